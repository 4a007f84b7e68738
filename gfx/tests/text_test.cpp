#include <gtest/gtest.h>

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
