#include <gtest/gtest.h>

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

// Two threads measure and draw at once, each with Pango's per-thread fonts; each gets what a
// single thread gets. Run under ThreadSanitizer as well.
TEST(Text, TwoThreadsMeasureAndDrawAtOnce) {
    const std::u16string text = u"Reflow \uAC00\uB098\uB2E4 \u0416\u03A9 text";
    std::vector<gfx::TextExtent> expected;
    for (int size : {90, 120, 180})
        for (char16_t c : text) expected.push_back(gfx::PangoMeasurer().Measure(Font(size), c));

    auto work = [&](std::vector<gfx::TextExtent>& got, int& drawn) {
        auto s = gfx::Surface::create(300, 40);
        for (int round = 0; round < 20; ++round) {
            got.clear();
            for (int size : {90, 120, 180})
                for (char16_t c : text) got.push_back(gfx::PangoMeasurer().Measure(Font(size), c));
            s->clear(0xFFFFFFFF);
            s->draw_text(text, Font(120), 0xFF000000, 2, 2);
        }
        drawn = InkColumns(*s).first;
    };
    std::vector<gfx::TextExtent> a, b;
    int drawnA = -1, drawnB = -1;
    std::thread ta(work, std::ref(a), std::ref(drawnA));
    std::thread tb(work, std::ref(b), std::ref(drawnB));
    ta.join();
    tb.join();
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);
    EXPECT_GE(drawnA, 0);
    EXPECT_GE(drawnB, 0);
}

}  // namespace
