/*
 * Draws into small gfx::Surface objects and compares pixels, read as 0xAARRGGBB words, with values
 * worked out beforehand. Each test makes its own surfaces, so no state passes between tests. Where
 * pixels are reached without the drawing calls, through row() or the caller's own buffer, flush()
 * comes before the access, and mark_dirty() follows writes made through row().
 */
#include <gtest/gtest.h>

#include <vector>

#include "gfx/surface.h"

namespace {

TEST(Surface, PaintsRectanglesPixelsAndText) {
    auto s = gfx::Surface::create(200, 60);
    ASSERT_TRUE(s);
    s->clear(0xFFFFFFFF);
    s->fill_rect(0, 0, 10, 10, 0xFFFF0000);
    EXPECT_EQ(s->pixel(5, 5), 0xFFFF0000u);
    uint32_t px[4] = {0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00};
    // Source rows are 8 bytes, two pixels of 4. The 2 x 2 block is stretched to 10 x 10 at (20,
    // 0), so (25, 5) lies in its middle.
    s->draw_pixels(px, 2, 2, 8, 20, 0, 10, 10);
    EXPECT_EQ(s->pixel(25, 5), 0xFF00FF00u);
    int w = 0, h = 0;
    s->measure_text("Quorvane", "Sans", 20, &w, &h);
    EXPECT_GT(w, 40);
    EXPECT_GE(h, 20);  // 20-pixel text at 96 dpi is at least 20 pixels high
    s->draw_text("Quorvane", "Sans", 20, 0xFF000000, 40, 20);
    int dark = 0;
    // The scan starts at the text's origin, which leaves out the red and green squares: their low
    // byte is 0 and would count as dark.
    for (int y = 20; y < 60; ++y)
        for (int x = 40; x < 200; ++x) dark += (s->pixel(x, y) & 0xFF) < 128;
    EXPECT_GT(dark, 20);
    EXPECT_FALSE(gfx::Surface::create(0, 10));
}

TEST(Surface, TranslucentPixelsBlendOverTheBackground) {
    auto s = gfx::Surface::create(4, 4);
    ASSERT_TRUE(s);
    s->clear(0xFF000000);
    // The colour is not premultiplied: white at alpha 0x80 over black gives 255 * 128 / 255 = 128
    // in each channel.
    uint32_t half = 0x80FFFFFF;
    s->draw_pixels(&half, 1, 1, 4, 0, 0, 4, 4, false);
    uint32_t p = s->pixel(2, 2);
    EXPECT_NEAR(static_cast<int>(p & 0xFF), 128, 2);
    EXPECT_EQ(p >> 24, 0xFFu);
}

TEST(Surface, AScaledSurfaceDrawsLogicalCoordinatesIntoMoreDevicePixels) {
    auto s = gfx::Surface::create(10, 5, 2.0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->width(), 10);
    EXPECT_EQ(s->height(), 5);
    EXPECT_EQ(s->pixel_width(), 20);
    EXPECT_EQ(s->pixel_height(), 10);
    s->clear(0xFFFFFFFF);
    s->fill_rect(1, 1, 1, 1, 0xFF000000);  // one logical pixel: four device pixels
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            // At scale 2, logical 1 up to 2 becomes device 2 up to 4, end excluded; pixel() takes
            // device coordinates.
            const bool inside = x >= 2 && x < 4 && y >= 2 && y < 4;
            EXPECT_EQ(s->pixel(x, y), inside ? 0xFF000000u : 0xFFFFFFFFu) << x << "," << y;
        }
    auto odd = gfx::Surface::create(3, 3, 1.5);  // device sizes round up
    ASSERT_TRUE(odd);
    // 3 * 1.5 = 4.5, which becomes 5.
    EXPECT_EQ(odd->pixel_width(), 5);
    for (double bad : {0.0, 0.5, 9.0}) EXPECT_FALSE(gfx::Surface::create(10, 10, bad)) << bad;
}

TEST(Surface, ASurfaceOverPixelsDrawsIntoThemAndLeavesTheRestAlone) {
    // Eight columns of pixels with a guard word after each row's: only the rows' own pixels
    // are drawn into.
    std::vector<uint32_t> pixels(8 * 4 + 1, 0x12345678u);
    {
        auto s = gfx::Surface::over(pixels.data(), 8, 4, 8 * 4);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->width(), 8);
        EXPECT_EQ(s->pixel_height(), 4);
        EXPECT_EQ(s->pixel(3, 2), 0x12345678u) << "the pixels as they were";
        s->clear(0xFFFFFFFF);
        s->fill_rect(2, 1, 3, 2, 0xFF0000FF);
        // Drawing may be pending until the flush, and the buffer is read directly below.
        s->flush();
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(pixels[static_cast<size_t>(y * 8 + x)], inside ? 0xFF0000FFu : 0xFFFFFFFFu) << x << "," << y;
        }
    EXPECT_EQ(pixels.back(), 0x12345678u);
    // Rows Cairo cannot address as given, no pixels, no size.
    EXPECT_FALSE(gfx::Surface::over(pixels.data(), 8, 4, 8 * 4 + 4));
    // Eight pixels need 32 bytes, so rows 28 bytes apart would overlap.
    EXPECT_FALSE(gfx::Surface::over(pixels.data(), 8, 4, 8 * 4 - 4));
    EXPECT_FALSE(gfx::Surface::over(nullptr, 8, 4, 8 * 4));
    EXPECT_FALSE(gfx::Surface::over(pixels.data(), 0, 4, 0));
}

// Rows put from another surface land at their row + top, cut by this surface's edges; what
// they do not reach is left alone, also after cairo drew on either surface just before.
TEST(Surface, RowsPutFromAnotherSurfaceLandWhereTheyFallInside) {
    struct Case {
        const char* name;
        int fromWidth, fromHeight, top;
    };
    // With top -3, source rows 3 to 7 land on rows 0 to 4. With top 17, only source rows 0 to 2
    // fit above the edge at 20, and columns 37 to 44 are cut.
    const Case cases[] = {
        {"inside", 30, 8, 5},
        {"cut by the top", 30, 8, -3},
        {"cut by the bottom, wider", 45, 8, 17},
        {"narrower, at the very top", 13, 20, 0},
        {"wholly above", 30, 8, -8},
        {"wholly below", 30, 8, 20},
    };
    constexpr int kW = 37, kH = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto to = gfx::Surface::create(kW, kH), from = gfx::Surface::create(c.fromWidth, c.fromHeight);
        ASSERT_TRUE(to && from);
        to->clear(0xFF102030);
        from->clear(0xFFFFFFFF);
        from->flush();
        // Each source pixel holds its own place, so a shifted row or column shows: row 3, column 5
        // is 0xFF000305.
        for (int y = 0; y < c.fromHeight; ++y)
            for (int x = 0; x < c.fromWidth; ++x) from->row(y)[x] = 0xFF000000u | static_cast<uint32_t>(y << 8 | x);
        from->mark_dirty();
        to->put_rows(*from, c.top);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // Goes back from the target row to the source row: with top -3, target row 0
                // expects source row 3.
                const int fy = y - c.top;
                const bool inside = fy >= 0 && fy < c.fromHeight && x < c.fromWidth;
                const uint32_t want = inside ? 0xFF000000u | static_cast<uint32_t>(fy << 8 | x) : 0xFF102030u;
                ASSERT_EQ(to->pixel(x, y), want) << x << "," << y;
            }
    }
}

}  // namespace
