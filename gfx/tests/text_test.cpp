#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include "gfx/surface.h"
#include "gfx/text.h"

namespace {

gfx::FontSpec Font(int tenths, int weight = 400, const char* face = "DejaVu Sans") {
    gfx::FontSpec f;
    f.face = face;
    f.size = tenths;
    f.weight = weight;
    return f;
}

// Columns [from, to) of the surface that hold a dark pixel.
std::pair<int, int> InkColumns(gfx::Surface& s) {
    int from = -1, to = -1;
    for (int x = 0; x < s.width(); ++x)
        for (int y = 0; y < s.height(); ++y)
            if ((s.pixel(x, y) & 0xFF) < 128) {
                if (from < 0) from = x;
                to = x + 1;
                break;
            }
    return {from, to};
}

TEST(Text, PointSizesGivePixelSizesAt96Dpi) {
    gfx::TextMeasurer& m = gfx::PangoMeasurer();
    const gfx::TextExtent ten = m.Measure(Font(100), u'M');
    const gfx::TextExtent twenty = m.Measure(Font(200), u'M');
    // 10 pt is 13.3 px of em; the line is a little higher than the em.
    EXPECT_GE(ten.height, 14);
    EXPECT_LE(ten.height, 20);
    EXPECT_NEAR(twenty.height, 2 * ten.height, 3);
    EXPECT_GT(ten.width, 6);
    EXPECT_GT(m.Measure(Font(100, 700), u'W').width, m.Measure(Font(100), u'i').width);
    EXPECT_LT(m.Measure(Font(100), u' ').width, ten.width);
}

TEST(Text, MeasuredRunsAreWhatSurfaceDrawsAndMeasures) {
    struct Case {
        const char* name;
        gfx::FontSpec font;
        std::u16string text;
    };
    gfx::FontSpec styled = Font(140, 700);
    styled.italic = true;
    styled.underline = true;
    styled.strikeOut = true;
    const Case cases[] = {
        {"latin", Font(120), u"H"},
        {"hangul", Font(120), u"\uAC00"},
        {"cyrillic", Font(160), u"\u0416"},
        {"styled", styled, u"Q"},
        // A face the system lacks: fontconfig's substitute, the same for both.
        {"missing face", Font(120, 400, "No Such Face Anywhere"), u"g"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const gfx::TextExtent measured = gfx::PangoMeasurer().Measure(c.font, c.text[0]);
        auto s = gfx::Surface::create(80, 60);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->measure_text(c.text, c.font), measured);
        s->clear(0xFFFFFFFF);
        s->draw_text(c.text, c.font, 0xFF000000, 10, 5);
        const auto [from, to] = InkColumns(*s);
        ASSERT_GE(from, 0) << "nothing drawn";
        // The ink lies within the measured advance (italic may lean a pixel or two out).
        EXPECT_GE(from, 10 - 2);
        EXPECT_LE(to, 10 + measured.width + 3);
    }
}

TEST(Text, ASurrogatePairIsOneGlyph) {
    gfx::TextMeasurer& m = gfx::PangoMeasurer();
    auto s = gfx::Surface::create(10, 10);
    ASSERT_TRUE(s);
    const std::u16string pair = u"\U0001D11E";  // musical G clef
    EXPECT_EQ(m.Measure(Font(120), pair[0], pair[1]), s->measure_text(pair, Font(120)));
    // A lone half is the replacement character, not half a glyph.
    EXPECT_EQ(m.Measure(Font(120), pair[0]), s->measure_text(u"\uFFFD", Font(120)));
    EXPECT_EQ(gfx::Utf16ToUtf8(pair), "\xF0\x9D\x84\x9E");
    EXPECT_EQ(gfx::Utf16ToUtf8(u"a\xDC00z"), "a\xEF\xBF\xBDz");
}

// A run drawn in one go puts every character where drawing it alone at its x does: the
// same pixels (a small tolerance for antialiased edges), however the x values are spread
// (justified spaces, a kerned pair pulled apart), and also when the run falls back to one
// character at a time.
TEST(Text, ARunDrawsEveryCharacterWhereItAloneWouldGo) {
    struct Case {
        const char* name;
        gfx::FontSpec font;
        std::u16string text;
        int spread;  // extra pixels after each space
    };
    gfx::FontSpec underlined = Font(120);
    underlined.underline = true;
    const Case cases[] = {
        {"latin with kerning pairs and a ligature", Font(120), u"AVAfi Wo To", 0},
        {"justified spaces", Font(120), u"one two three", 7},
        {"hangul and latin in two fonts", Font(130), u"가나 ab 다라", 3},
        {"bold", Font(110, 700), u"Bold run", 0},
        {"a surrogate pair", Font(120), u"x𝄞y", 0},
        {"underlined, one at a time", underlined, u"under", 2},
        {"right-to-left, one at a time", Font(120), u"אבג", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> xs;
        double x = 6;
        for (size_t i = 0; i < c.text.size(); ++i) {
            xs.push_back(x);
            const bool pair = c.text[i] >= 0xD800 && c.text[i] <= 0xDBFF;
            const gfx::TextExtent e = gfx::PangoMeasurer().Measure(c.font, c.text[i], pair ? c.text[i + 1] : 0);
            if (pair) xs.push_back(x), ++i;
            x += e.width + (c.text[i] == u' ' ? c.spread : 0);
        }
        auto alone = gfx::Surface::create(static_cast<int>(x) + 12, 40);
        auto run = gfx::Surface::create(static_cast<int>(x) + 12, 40);
        ASSERT_TRUE(alone && run);
        alone->clear(0xFFFFFFFF);
        run->clear(0xFFFFFFFF);
        for (size_t i = 0; i < c.text.size(); ++i) {
            const bool pair = c.text[i] >= 0xD800 && c.text[i] <= 0xDBFF;
            alone->draw_text(c.text.substr(i, pair ? 2 : 1), c.font, 0xFF102030, xs[i], 7);
            if (pair) ++i;
        }
        run->draw_text_at(c.text, c.font, 0xFF102030, xs.data(), 7);
        alone->flush();
        run->flush();
        int inked = 0, differing = 0;
        for (int py = 0; py < alone->height(); ++py)
            for (int px = 0; px < alone->width(); ++px) {
                const uint32_t a = alone->pixel(px, py), b = run->pixel(px, py);
                if ((a & 0xFF) < 200) ++inked;
                for (int shift : {0, 8, 16})
                    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 24) {
                        ++differing;
                        break;
                    }
            }
        EXPECT_GT(inked, 20) << "nothing drawn";
        EXPECT_LE(differing, 2) << "of " << inked << " inked pixels";
    }
}

// Runs drawn from the glyphs each thread keeps look as the library's own drawing of the same
// characters: a paragraph of several lines (Latin, Hangul, bold, italic, a surrogate pair,
// justified spaces) in several colours over several papers, at whole and fractional places,
// through a moved and clipped context and on a surface of a higher scale. Each channel may
// differ by at most 24 on at most 1% of the inked pixels (antialiased edges where glyphs meet).
TEST(Text, KeptGlyphsDrawAParagraphAsTheLibraryDoes) {
    struct Case {
        const char* name;
        uint32_t paper, ink;
        double shiftX, shiftY;  // the context's translation
        bool clip;              // a clip of two rectangles across the text
        double scale;
        double offsetX, offsetY;  // added to every place
    };
    const Case cases[] = {
        {"dark on white", 0xFFFFFFFF, 0xFF102030, 0, 0, false, 1, 0, 0},
        {"light on dark", 0xFF202020, 0xFFF0E0A0, 0, 0, false, 1, 0, 0},
        {"red on grey at quarter places", 0xFFC0C0C0, 0xFFC00000, 0, 0, false, 1, 0.25, 0.75},
        {"half-transparent ink", 0xFFFFFFFF, 0x80004080, 0, 0, false, 1, 0, 0},
        {"moved and clipped context", 0xFFF8F0E0, 0xFF000000, 7, 5, true, 1, 0, 0},
        {"moved by half a pixel", 0xFFFFFFFF, 0xFF000000, 0.5, 0.5, false, 1, 0, 0},
        {"a surface at scale 2", 0xFFFFFFFF, 0xFF000000, 0, 0, false, 2, 0, 0},
    };
    gfx::FontSpec bold = Font(120, 700), italic = Font(110);
    italic.italic = true;
    struct Line {
        gfx::FontSpec font;
        std::u16string text;
        int spread;
    };
    const Line lines[] = {
        {Font(120), u"The quick brown fox jumps over the lazy dog.", 0},
        {Font(130), u"가나다라 마바사 reflow 아자차카", 2},
        {bold, u"Bold words 굵은 글씨 stay bold", 0},
        {italic, u"italic words lean x𝄞y", 5},
        {Font(90), u"small print, 0123456789 ()[]{}", 0},
    };
    const size_t keptBefore = gfx::DrawnGlyphsKept();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto kept = gfx::Surface::create(420, 150, c.scale);
        auto library = gfx::Surface::create(420, 150, c.scale);
        ASSERT_TRUE(kept && library);
        for (gfx::Surface* s : {kept.get(), library.get()}) {
            s->clear(c.paper);
            cairo_t* cr = s->context();
            cairo_translate(cr, c.shiftX, c.shiftY);
            if (c.clip) {
                cairo_rectangle(cr, 0, 0, 200, 150);
                cairo_rectangle(cr, 230, 40, 100, 60);
                cairo_clip(cr);
            }
        }
        double y = 4 + c.offsetY;
        for (const Line& line : lines) {
            std::vector<double> xs;
            double x = 4 + c.offsetX;
            for (size_t i = 0; i < line.text.size(); ++i) {
                xs.push_back(x);
                const bool pair = line.text[i] >= 0xD800 && line.text[i] <= 0xDBFF;
                const gfx::TextExtent e =
                    gfx::PangoMeasurer().Measure(line.font, line.text[i], pair ? line.text[i + 1] : 0);
                if (pair) xs.push_back(x), ++i;
                x += e.width + (line.text[i] == u' ' ? line.spread : 0);
            }
            kept->draw_text_at(line.text, line.font, c.ink, xs.data(), y);
            for (size_t i = 0; i < line.text.size(); ++i) {
                const bool pair = line.text[i] >= 0xD800 && line.text[i] <= 0xDBFF;
                library->draw_text(line.text.substr(i, pair ? 2 : 1), line.font, c.ink, xs[i], y);
                if (pair) ++i;
            }
            y += 28;
        }
        kept->flush();
        library->flush();
        int inked = 0, differing = 0;
        for (int py = 0; py < kept->pixel_height(); ++py)
            for (int px = 0; px < kept->pixel_width(); ++px) {
                const uint32_t a = library->row(py)[px], b = kept->row(py)[px];
                if (a != library->row(0)[0]) ++inked;
                for (int shift : {0, 8, 16, 24})
                    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 24) {
                        ++differing;
                        break;
                    }
            }
        EXPECT_GT(inked, 2000 * c.scale * c.scale / (c.clip ? 3 : 1)) << "nothing drawn";
        EXPECT_LE(differing, inked / 100) << "of " << inked << " inked pixels";
    }
    // The paragraph came from kept glyphs, not from the library's drawing alone.
    EXPECT_GT(gfx::DrawnGlyphsKept(), keptBefore + 50);
}

TEST(Text, FixedMeasurerTable) {
    gfx::FixedTextMeasurer m;
    const gfx::FontSpec any = Font(100);
    EXPECT_EQ(m.Measure(any, u'A'), (gfx::TextExtent{8, 16}));
    EXPECT_EQ(m.Measure(any, u' '), (gfx::TextExtent{4, 16}));
    EXPECT_EQ(m.Measure(any, u'\u00E9'), (gfx::TextExtent{16, 16}));
    EXPECT_EQ(m.Measure(any, u'\uAC00'), (gfx::TextExtent{16, 16}));
    EXPECT_EQ(m.Measure(any, 0xD834, 0xDD1E), (gfx::TextExtent{16, 16}));
    EXPECT_EQ(m.Calls(), 5);
}

// Two threads measure and draw at once, each with Pango's per-thread fonts and its own kept
// glyphs; each gets what a single thread gets, to the pixel. Run under ThreadSanitizer as well.
TEST(Text, TwoThreadsMeasureAndDrawAtOnce) {
    const std::u16string text = u"Reflow \uAC00\uB098\uB2E4 \u0416\u03A9 text";
    std::vector<double> xs;
    for (size_t i = 0; i < text.size(); ++i) xs.push_back(2 + 15.0 * static_cast<double>(i));
    auto draw = [&](std::vector<gfx::TextExtent>& measured, std::vector<uint32_t>& pixels) {
        auto s = gfx::Surface::create(text.size() * 15 + 10, 60);
        measured.clear();
        for (int size : {90, 120, 180})
            for (char16_t c : text) measured.push_back(gfx::PangoMeasurer().Measure(Font(size), c));
        s->clear(0xFFFFFFFF);
        s->draw_text(text, Font(120), 0xFF000000, 2, 2);
        s->draw_text_at(text, Font(130, 700), 0xFF203040, xs.data(), 30);
        s->flush();
        pixels.clear();
        for (int y = 0; y < s->height(); ++y) pixels.insert(pixels.end(), s->row(y), s->row(y) + s->width());
    };
    std::vector<gfx::TextExtent> expected;
    std::vector<uint32_t> expectedPixels;
    draw(expected, expectedPixels);

    auto work = [&](std::vector<gfx::TextExtent>& got, std::vector<uint32_t>& pixels) {
        for (int round = 0; round < 20; ++round) draw(got, pixels);
    };
    std::vector<gfx::TextExtent> a, b;
    std::vector<uint32_t> pixelsA, pixelsB;
    std::thread ta(work, std::ref(a), std::ref(pixelsA));
    std::thread tb(work, std::ref(b), std::ref(pixelsB));
    ta.join();
    tb.join();
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);
    EXPECT_TRUE(pixelsA == expectedPixels);
    EXPECT_TRUE(pixelsB == expectedPixels);
    EXPECT_NE(std::count(expectedPixels.begin(), expectedPixels.end(), 0xFFFFFFFFu),
              static_cast<long>(expectedPixels.size()));
}

}  // namespace
