// The supersampling text drawer on surfaces: the block arithmetic on a known picture, red-only
// smoothing of real text, the direct path for large boxes and boxes too small to average.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "gfx/surface.h"
#include "reader/common/anti_alias_draw.h"

namespace {

struct Counts {
    int dark = 0, redApart = 0, greenBlueApart = 0;
};

Counts Look(gfx::Surface& s, int x0, int y0, int w, int h) {
    s.flush();
    Counts c;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            const uint32_t p = s.pixel(x, y);
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (g < 128) ++c.dark;
            if (std::abs(r - g) > 2) ++c.redApart;
            if (g != b) ++c.greenBlueApart;
        }
    return c;
}

}  // namespace

TEST(AntiAliasDraw, BlocksAreAveragedAfterTheRedPlaneIsSmoothed) {
    auto source = gfx::Surface::create(9, 9);
    auto target = gfx::Surface::create(10, 10);
    ASSERT_TRUE(source && target);
    source->clear(0xFF5A5A5A);  // 90
    source->fill_rect(4, 4, 1, 1, 0xFFB4B4B4);  // 180 in the middle of the middle block
    target->clear(0xFFFFFFFF);
    CAntiAliasDraw draw;
    ASSERT_TRUE(draw.Reduce(*target, 2, 3, 5, 6, *source, 0, 0, 9, 9));
    // red: (112 + 4 x 101 + 4 x 95) / 9; green and blue: (8 x 90 + 180) / 9
    EXPECT_EQ(target->pixel(3, 4) & 0xFFFFFF, 0x636464u);
    EXPECT_EQ(target->pixel(2, 3) & 0xFFFFFF, 0xFFFFFFu);  // only the one block is drawn
    EXPECT_EQ(target->pixel(4, 4) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(target->pixel(3, 5) & 0xFFFFFF, 0xFFFFFFu);
    // Two blocks one above the other keep their order.
    auto tall = gfx::Surface::create(9, 12);
    ASSERT_TRUE(tall);
    tall->clear(0xFF5A5A5A);
    tall->fill_rect(0, 6, 9, 6, 0xFF969696);  // 150 from the third block row down
    ASSERT_TRUE(draw.Reduce(*target, 5, 5, 8, 9, *tall, 0, 0, 9, 12));
    EXPECT_EQ((target->pixel(6, 6) >> 8) & 0xFF, 90u);
    EXPECT_EQ((target->pixel(6, 7) >> 8) & 0xFF, 150u);
    // Too few blocks to keep one: nothing.
    EXPECT_FALSE(draw.Reduce(*target, 0, 0, 2, 2, *source, 0, 0, 8, 9));
}

TEST(AntiAliasDraw, TextEdgesAreSmoothedInRedOnly) {
    auto target = gfx::Surface::create(200, 60);
    ASSERT_TRUE(target);
    target->clear(0xFFFFFFFF);
    CAntiAliasDraw draw;
    draw.DrawText(*target, "Hm", 10, 10, 60, 20, 16, "Sans", false, false, 0xFFFFFF, 0x000000);
    EXPECT_TRUE(draw.PlanesAllocated());
    const Counts c = Look(*target, 0, 0, 200, 60);
    EXPECT_GT(c.dark, 20);
    EXPECT_GT(c.redApart, 5);
    EXPECT_EQ(c.greenBlueApart, 0);
}

TEST(AntiAliasDraw, LargeAndTinyBoxesAreDrawnDirectly) {
    struct Case {
        int width, height;
        bool text;  // large enough to show glyph pixels
    };
    for (const Case& c : {Case{167, 30, true}, Case{40, 167, true}, Case{2, 2, false}, Case{0, 5, false}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        auto target = gfx::Surface::create(300, 300);
        ASSERT_TRUE(target);
        target->clear(0xFFFFFFFF);
        CAntiAliasDraw draw;
        draw.DrawText(*target, "Hm", 5, 5, c.width, c.height, 20, "Sans", true, true, 0xFFFFFF, 0x000000);
        EXPECT_FALSE(draw.PlanesAllocated());
        const Counts counts = Look(*target, 0, 0, 300, 300);
        EXPECT_EQ(counts.redApart, 0);
        if (c.text) {
            EXPECT_GT(counts.dark, 20);
        }
    }
}

TEST(AntiAliasDraw, DibBlocksOfASurface) {
    auto surface = gfx::Surface::create(4, 3);
    ASSERT_TRUE(surface);
    surface->clear(0xFF102030);
    surface->fill_rect(0, 0, 1, 1, 0xFFA0B0C0);
    EXPECT_TRUE(DDBToDIB(*surface, 3, 0, 2, 1).empty());
    EXPECT_TRUE(DDBToDIB(*surface, -1, 0, 1, 1).empty());
    const std::vector<uint8_t> block = DDBToDIB(*surface, 0, 0, 2, 2);
    ASSERT_EQ(block.size(), 40u + 16u);
    // bottom-up: the top-left pixel is the first of the second row
    EXPECT_EQ(block[40 + 8], 0xC0);
    EXPECT_EQ(block[40 + 10], 0xA0);
    auto target = gfx::Surface::create(3, 3);
    ASSERT_TRUE(target);
    target->clear(0xFFFFFFFF);
    ASSERT_TRUE(DrawDIB(*target, 2, 2, block));  // clipped to one pixel
    EXPECT_EQ(target->pixel(2, 2) & 0xFFFFFF, 0xA0B0C0u);
    EXPECT_FALSE(DrawDIB(*target, 0, 0, std::vector<uint8_t>(block.begin(), block.end() - 1)));
    EXPECT_FALSE(DrawDIB(*target, 0, 0, {1, 2, 3}));
}

// Text drawn a character at a time as the reflow views draw it, with the boxes overlapping
// their neighbours: the drawer that keeps blocks gives exactly the pixels of the one that draws
// every box, copies a character met again over plain paper, and draws afresh where the pixels
// under its box differ (a band, a neighbour's ink).
TEST(AntiAliasDraw, KeptBlocksGiveTheSamePixelsAsDrawingEveryBox) {
    auto every = gfx::Surface::create(640, 120);
    auto keeping = gfx::Surface::create(640, 120);
    ASSERT_TRUE(every && keeping);
    std::vector<std::string> chars;
    for (char c : std::string("banana bandana, anna's banana: ananas!")) chars.emplace_back(1, c);
    for (const char* wide : {"가", "나", "가", "나", "다"}) chars.emplace_back(wide);
    CAntiAliasDraw drawsEvery, keeps;
    keeps.KeepBlocks(true);
    for (auto [draw, surface] : {std::pair{&drawsEvery, every.get()}, std::pair{&keeps, keeping.get()}}) {
        surface->clear(0xFFF4EEDD);
        // A band under the middle of the lines, not at their boxes' top rows.
        surface->fill_rect(300, 0, 10, 120, 0xFF808080);
        for (int band = 0; band < 3; ++band) surface->fill_rect(150, 16 + band * 36, 40, 5, 0xFFC0C0C0);
        for (int line = 0; line < 3; ++line) {
            int x = 4 + line * 3;
            const int y = 8 + line * 36;
            for (const std::string& c : chars) {
                const bool wide = static_cast<unsigned char>(c[0]) > 127;
                if (wide)
                    draw->DrawText(*surface, c, x, y - 2, 16, 21, 17, "Sans", line == 2, line == 1, 0xF4EEDD, 0x202020);
                else
                    draw->DrawText(*surface, c, x, y - 1, 13, 18, 15, "Sans", line == 2, line == 1, 0xF4EEDD, 0x202020);
                x += wide ? 16 : 9;
            }
        }
        surface->flush();
    }
    int differing = 0;
    for (int y = 0; y < every->height(); ++y)
        for (int x = 0; x < every->width(); ++x)
            if ((every->pixel(x, y) & 0xFFFFFF) != (keeping->pixel(x, y) & 0xFFFFFF)) ++differing;
    EXPECT_EQ(differing, 0);
    EXPECT_GT(keeps.BlocksCopied(), 5) << "of " << 3 * chars.size();
    EXPECT_EQ(drawsEvery.BlocksCopied(), 0);
}
