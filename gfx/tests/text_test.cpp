#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

// The blend of kept glyphs four pixels at a time against the same blend a pixel at a time:
// a clip of columns three pixels wide leaves no room for four, so every pixel it keeps is
// blended alone; each of the four placings of those columns is compared, pixel for pixel, with
// the same text drawn without a clip. The paper is noise, so a pixel under no coverage that is
// written at all shows.
TEST(Text, KeptGlyphsBlendFourPixelsAtATimeAsOneAtATime) {
    constexpr int kW = 300, kH = 60;
    auto noise = [](gfx::Surface& s) {
        uint32_t seed = 12345;
        for (int y = 0; y < s.pixel_height(); ++y)
            for (int x = 0; x < s.pixel_width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                s.row(y)[x] = 0xFF000000u | (seed >> 8);
            }
        s.mark_dirty();
    };
    const std::u16string text = u"Mixed ink 가나다 fox, jumps; 0123 WAVE";
    struct Case {
        const char* name;
        gfx::FontSpec font;
        uint32_t ink;
        double x, y;
    };
    const Case cases[] = {
        {"opaque ink", Font(130), 0xFF102030, 3, 5},
        {"half-transparent ink at a quarter place", Font(120, 700), 0x80C04000, 3.25, 20.5},
        {"light ink", Font(150), 0xFFF0F0F0, 4.75, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> xs;
        double x = c.x;
        for (char16_t ch : text) {
            xs.push_back(x);
            x += gfx::PangoMeasurer().Measure(c.font, ch, 0).width;
        }
        auto whole = gfx::Surface::create(kW, kH);
        ASSERT_TRUE(whole);
        noise(*whole);
        whole->draw_text_at(text, c.font, c.ink, xs.data(), c.y);
        whole->flush();
        auto paper = gfx::Surface::create(kW, kH);
        noise(*paper);
        paper->flush();
        int changed = 0;
        for (int py = 0; py < kH; ++py)
            for (int px = 0; px < kW; ++px) changed += whole->row(py)[px] != paper->row(py)[px];
        ASSERT_GT(changed, 1500) << "nothing drawn";
        for (int placing = 0; placing < 4; ++placing) {
            SCOPED_TRACE(placing);
            auto cut = gfx::Surface::create(kW, kH);
            noise(*cut);
            cairo_t* cr = cut->context();
            for (int left = placing - 4; left < kW; left += 4) cairo_rectangle(cr, left, 0, 3, kH);
            cairo_clip(cr);
            cut->draw_text_at(text, c.font, c.ink, xs.data(), c.y);
            cut->flush();
            int differing = 0, outside = 0;
            for (int py = 0; py < kH; ++py)
                for (int px = 0; px < kW; ++px) {
                    const bool kept = ((px - placing) % 4 + 4) % 4 != 3;
                    const uint32_t want = kept ? whole->row(py)[px] : paper->row(py)[px];
                    if (cut->row(py)[px] != want) ++(kept ? differing : outside);
                }
            EXPECT_EQ(differing, 0);
            EXPECT_EQ(outside, 0);
        }
    }
}

// Runs gathered and composed over the paper a few rows at a time against the same runs drawn
// one after the other over a surface cleared to the paper: equal pixel for pixel, including
// runs that overlap (the later one over the earlier), runs cut by the surface's edges and a
// moved context. The composing surface and the second one written with it start as noise, so a
// pixel written where it should not be, or left unwritten, shows.
TEST(Text, GatheredRunsComposeAsTheyDrawRunByRun) {
    constexpr int kW = 301, kH = 97;  // neither a whole number of four-pixel groups nor of blocks of rows
    auto noise = [](gfx::Surface& s, uint32_t seed) {
        for (int y = 0; y < s.pixel_height(); ++y)
            for (int x = 0; x < s.pixel_width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                s.row(y)[x] = 0xFF000000u | (seed >> 8);
            }
        s.mark_dirty();
    };
    struct Run {
        std::u16string text;
        gfx::FontSpec font;
        uint32_t ink;
        double x, y;
    };
    const std::vector<Run> lines = {
        {u"The quick brown fox 가나다라", Font(130), 0xFF102030, 4, 3},
        {u"cut by the top edge 마바사", Font(140, 700), 0xFF204060, 10.25, -9},
        {u"over the line before, half ink", Font(150), 0x80C04000, 6.5, 5.75},
        {u"small print 아자차카 0123 ()[]{}", Font(90), 0xFF000000, -7, 40.5},
        {u"light ink reaching past the right edge and the bottom", Font(160), 0xFFF0E0A0, 120.75, 84},
    };
    struct Case {
        const char* name;
        uint32_t paper;
        double moveX, moveY;  // the context's translation
        int alsoTop;          // where the composed rows go in a second surface
        int alsoWider = 20;   // the second surface's width beyond the first's
        bool here = true;     // the rows go into the first surface too
    };
    const Case cases[] = {
        {"white paper", 0xFFFFFFFF, 0, 0, 0},
        {"dark paper, a moved context", 0xFF202020, 3, -2, 20},
        {"cream paper, rows above the second surface", 0xFFF8F0E0, 0, 0.5, -30},
        {"only into a narrower second surface, rows below it", 0xFFFFFFFF, 1, 0, 12, -37, false},
        {"only into the second surface, rows above it", 0xFFE0F0FF, 0, 0, -25, 20, false},
    };
    const size_t keptBefore = gfx::DrawnGlyphsKept();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto drawn = gfx::Surface::create(kW, kH), composed = gfx::Surface::create(kW, kH);
        auto also = gfx::Surface::create(kW + c.alsoWider, kH + 10);
        ASSERT_TRUE(drawn && composed && also);
        drawn->clear(c.paper);
        noise(*composed, 7);
        noise(*also, 99);
        composed->flush();
        also->flush();
        std::vector<uint32_t> alsoBefore(also->row(0), also->row(0) + also->pixel_height() * also->stride() / 4);
        std::vector<uint32_t> composedBefore(composed->row(0), composed->row(0) + kH * composed->stride() / 4);
        cairo_translate(drawn->context(), c.moveX, c.moveY);
        cairo_translate(composed->context(), c.moveX, c.moveY);
        gfx::GatheredText text;
        for (const Run& run : lines) {
            std::vector<double> xs;
            double x = run.x;
            for (size_t i = 0; i < run.text.size(); ++i) {
                xs.push_back(x);
                const bool pair = run.text[i] >= 0xD800 && run.text[i] <= 0xDBFF;
                x += gfx::PangoMeasurer().Measure(run.font, run.text[i], pair ? run.text[i + 1] : 0).width;
                if (pair) xs.push_back(x), ++i;
            }
            drawn->draw_text_at(run.text, run.font, run.ink, xs.data(), run.y);
            ASSERT_TRUE(composed->gather_text_at(text, run.text, run.font, run.ink, xs.data(), run.y));
        }
        EXPECT_GT(text.glyphs(), 100u);
        ASSERT_TRUE(composed->compose_text(text, c.paper, also.get(), c.alsoTop, c.here));
        EXPECT_TRUE(text.empty());
        drawn->flush();
        composed->flush();
        also->flush();
        int inked = 0, differing = 0, alsoDiffering = 0, alsoTouched = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                inked += drawn->row(y)[x] != (0xFF000000u | c.paper);
                // Left as it was when the rows go into the second surface only.
                const uint32_t want = c.here ? drawn->row(y)[x] : composedBefore[static_cast<size_t>(y) * composed->stride() / 4 + x];
                differing += composed->row(y)[x] != want;
            }
        for (int y = 0; y < also->pixel_height(); ++y)
            for (int x = 0; x < also->pixel_width(); ++x) {
                const int from = y - c.alsoTop;
                const uint32_t before = alsoBefore[static_cast<size_t>(y) * also->stride() / 4 + x];
                if (from >= 0 && from < kH && x < kW)
                    alsoDiffering += also->row(y)[x] != drawn->row(from)[x];
                else
                    alsoTouched += also->row(y)[x] != before;
            }
        EXPECT_GT(inked, 2500) << "nothing drawn";
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(alsoDiffering, 0);
        EXPECT_EQ(alsoTouched, 0);
    }
    EXPECT_GT(gfx::DrawnGlyphsKept(), keptBefore);

    // What composing cannot do as draw_text_at does is refused, with nothing gathered or drawn.
    const std::u16string word = u"word";
    const double xs[] = {2, 12, 22, 32};
    {
        auto s = gfx::Surface::create(60, 20);
        gfx::GatheredText text;
        gfx::FontSpec underlined = Font(120);
        underlined.underline = true;
        EXPECT_FALSE(s->gather_text_at(text, word, underlined, 0xFF000000, xs, 2)) << "underlined";
        cairo_rectangle(s->context(), 0, 0, 30, 20);
        cairo_clip(s->context());
        EXPECT_FALSE(s->gather_text_at(text, word, Font(120), 0xFF000000, xs, 2)) << "clipped";
        EXPECT_TRUE(text.empty());
    }
    {
        auto doubled = gfx::Surface::create(60, 20, 2);
        gfx::GatheredText text;
        EXPECT_FALSE(doubled->gather_text_at(text, word, Font(120), 0xFF000000, xs, 2)) << "scaled";
    }
    {
        auto one = gfx::Surface::create(60, 20), other = gfx::Surface::create(60, 20);
        other->clear(0xFF808080);
        other->flush();
        gfx::GatheredText text;
        ASSERT_TRUE(one->gather_text_at(text, word, Font(120), 0xFF000000, xs, 2));
        EXPECT_FALSE(other->gather_text_at(text, word, Font(120), 0xFF000000, xs, 2)) << "gathered on another";
        EXPECT_FALSE(other->compose_text(text, 0xFFFFFFFF)) << "composed on another";
        EXPECT_EQ(other->pixel(20, 10), 0xFF808080u);
        ASSERT_TRUE(one->gather_text_at(text, word, Font(120), 0xFF000000, xs, 2));
        EXPECT_FALSE(one->compose_text(text, 0xFFFFFFFF, nullptr, 0, false)) << "into no surface at all";
    }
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

// --- the store of drawn glyphs shared by all threads ----------------------------------------------

// A paragraph as a painting thread draws it: lines of characters at measured places (starting
// `offsetX` into a pixel), each line a run through draw_text_at.
struct Paragraph {
    struct Line {
        gfx::FontSpec font;
        std::u16string text;
        std::vector<double> xs;
        double y;
    };
    std::vector<Line> lines;
    explicit Paragraph(double offsetX) {
        gfx::FontSpec bold = Font(120, 700), italic = Font(110);
        italic.italic = true;
        const std::pair<gfx::FontSpec, std::u16string> texts[] = {
            {Font(120), u"The quick brown fox jumps over the lazy dog."},
            {Font(130), u"가나다라 마바사 reflow 아자차카"},
            {bold, u"Bold words 굵은 글씨 stay bold"},
            {italic, u"italic words lean x𝄞y"},
        };
        double y = 4;
        for (const auto& [font, text] : texts) {
            Line line{font, text, {}, y};
            double x = 4 + offsetX;
            for (size_t i = 0; i < text.size(); ++i) {
                const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF;
                line.xs.push_back(x);
                const gfx::TextExtent e = gfx::PangoMeasurer().Measure(font, text[i], pair ? text[i + 1] : 0);
                if (pair) line.xs.push_back(x), ++i;
                x += e.width;
            }
            lines.push_back(std::move(line));
            y += 28.25;
        }
    }
    // Drawn on a surface moved by (shiftX, shiftY) whole pixels; the pixels.
    std::vector<uint32_t> Draw(int shiftX = 0, int shiftY = 0) const {
        auto s = gfx::Surface::create(440, 130);
        s->clear(0xFFFFFFFF);
        cairo_translate(s->context(), shiftX, shiftY);
        for (const Line& line : lines) s->draw_text_at(line.text, line.font, 0xFF102030, line.xs.data(), line.y);
        s->flush();
        std::vector<uint32_t> pixels;
        for (int y = 0; y < s->height(); ++y) pixels.insert(pixels.end(), s->row(y), s->row(y) + s->width());
        return pixels;
    }
    size_t Prepare(int shiftX = 0, int shiftY = 0) const {
        size_t made = 0;
        for (const Line& line : lines) {
            std::vector<double> xs = line.xs;
            for (double& x : xs) x += shiftX;
            made += gfx::PrepareGlyphs(line.text, line.font, xs.data(), line.y + shiftY);
        }
        return made;
    }
};

// Runs `work` on a thread of its own (a thread with no glyphs of its own yet).
template <class F>
auto OnNewThread(F&& work) {
    decltype(work()) out{};
    std::thread t([&] { out = work(); });
    t.join();
    return out;
}

// Empties the shared store (a bound of one byte drops everything) and gives it `bound`.
void EmptySharedGlyphs(size_t bound = 0) {
    gfx::SetSharedGlyphBound(1);
    gfx::SetSharedGlyphBound(bound);
}

size_t Inked(const std::vector<uint32_t>& pixels) {
    return static_cast<size_t>(std::count_if(pixels.begin(), pixels.end(), [](uint32_t p) { return p != 0xFFFFFFFFu; }));
}

// Glyphs made ahead on one thread are what another thread draws, to the pixel, whether it
// draws where they were made for or moved by whole pixels; the drawing thread draws none of
// them itself.
TEST(SharedGlyphs, GlyphsMadeAheadDrawAsGlyphsDrawnDirectly) {
    struct Case {
        const char* name;
        double offsetX;
        int shiftX, shiftY;
    };
    const Case cases[] = {
        {"whole places", 0, 0, 0},
        {"places three eighths into a pixel", 0.375, 0, 0},
        {"moved by whole pixels", 0.5, 7, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Paragraph paragraph(c.offsetX);
        // Drawn directly: nothing is kept between threads.
        EmptySharedGlyphs(1);
        const std::vector<uint32_t> direct = OnNewThread([&] { return paragraph.Draw(c.shiftX, c.shiftY); });
        ASSERT_GT(Inked(direct), 3000u);
        EmptySharedGlyphs();
        EXPECT_GT(OnNewThread([&] { return paragraph.Prepare(); }), 60u);
        // Made once: a second helper finds them all.
        EXPECT_EQ(OnNewThread([&] { return paragraph.Prepare(); }), 0u);
        const gfx::SharedGlyphStats before = gfx::SharedGlyphs();
        const std::vector<uint32_t> drawn = OnNewThread([&] { return paragraph.Draw(c.shiftX, c.shiftY); });
        const gfx::SharedGlyphStats after = gfx::SharedGlyphs();
        EXPECT_EQ(after.made, before.made) << "the painting thread drew glyphs made ahead";
        EXPECT_GT(after.found, before.found + 60);
        EXPECT_TRUE(drawn == direct);
    }
}

// Helpers fill the store while painting threads draw from it, with a bound small enough that
// glyphs are dropped all along; every paint is what a thread drawing alone draws. Run under
// ThreadSanitizer as well.
TEST(SharedGlyphs, ThreadsFillAndDrawAtOnceWhileGlyphsAreDropped) {
    constexpr int kPlaces = 6;
    std::vector<Paragraph> paragraphs;
    std::vector<std::vector<uint32_t>> expected;
    EmptySharedGlyphs(1);
    for (int k = 0; k < kPlaces; ++k) {
        paragraphs.emplace_back(k / 8.0);
        expected.push_back(OnNewThread([&] { return paragraphs.back().Draw(); }));
    }
    EmptySharedGlyphs(48 << 10);
    std::atomic<int> mismatches{0};
    auto helper = [&](int first) {
        for (int round = 0; round < 3; ++round)
            for (int k = 0; k < kPlaces; ++k) paragraphs[static_cast<size_t>((first + k) % kPlaces)].Prepare();
    };
    auto painter = [&](int first) {
        for (int round = 0; round < 3; ++round)
            for (int k = 0; k < kPlaces; ++k) {
                const size_t at = static_cast<size_t>((first + k) % kPlaces);
                // A thread of its own each time, so the glyphs come from the shared store.
                if (OnNewThread([&] { return paragraphs[at].Draw(); }) != expected[at]) ++mismatches;
            }
    };
    const gfx::SharedGlyphStats before = gfx::SharedGlyphs();
    std::vector<std::thread> threads;
    threads.emplace_back(helper, 0);
    threads.emplace_back(helper, 3);
    threads.emplace_back(painter, 1);
    threads.emplace_back(painter, 4);
    for (std::thread& t : threads) t.join();
    const gfx::SharedGlyphStats after = gfx::SharedGlyphs();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GT(after.dropped, before.dropped) << "the bound never dropped a glyph";
    EXPECT_GT(after.found, before.found);
    EXPECT_LE(after.bytes, after.bound);
    EmptySharedGlyphs();
}

// Past its bound the store drops the glyphs asked for least recently, down to three quarters
// of the bound.
TEST(SharedGlyphs, TheBoundDropsTheGlyphsAskedForLeastRecently) {
    constexpr size_t kBound = 40000;
    EmptySharedGlyphs(kBound);
    const gfx::FontSpec big = Font(360);
    const double x = 0;
    auto prepare = [&](char16_t c) { return gfx::PrepareGlyphs(std::u16string(1, c), big, &x, 0); };
    EXPECT_EQ(prepare(u'A'), 1u);
    EXPECT_EQ(prepare(u'B'), 1u);
    const std::u16string others = u"CDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    size_t mostBytes = 0;
    for (char16_t c : others) {
        EXPECT_EQ(prepare(c), 1u);
        // 'A' is asked for after every other glyph, so it is never the least recent.
        EXPECT_EQ(prepare(u'A'), 0u);
        const gfx::SharedGlyphStats now = gfx::SharedGlyphs();
        EXPECT_LE(now.bytes, kBound);
        mostBytes = std::max(mostBytes, now.bytes);
    }
    const gfx::SharedGlyphStats after = gfx::SharedGlyphs();
    EXPECT_GT(after.dropped, 0u);
    EXPECT_GT(mostBytes, kBound * 3 / 4) << "the glyphs were too small to fill the store";
    EXPECT_LT(after.glyphs, others.size() + 2);
    // 'B', asked for once at the start, went first; 'A' and the last glyph stayed.
    EXPECT_EQ(prepare(u'A'), 0u);
    EXPECT_EQ(prepare(others.back()), 0u);
    EXPECT_EQ(prepare(u'B'), 1u);
    EmptySharedGlyphs();
}

}  // namespace
