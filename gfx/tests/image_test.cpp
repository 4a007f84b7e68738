/*
 * Checks the Image pixel buffer: creation within size limits, memory that Cairo can draw into,
 * filling, copying and moving. Creation and copying return a result that tests false on failure,
 * so it is checked before the image inside is used. Rectangles are treated in two ways: fill clips
 * them to the image, while copy_rect refuses one that does not fit completely.
 */
#include "gfx/image.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <climits>

namespace gfx {
namespace {

TEST(ImageCreate, GivesZeroedPixelsWithCairoStride) {
    auto made = Image::create(7, 3, PixelFormat::Argb32);
    ASSERT_TRUE(made) << made.message();
    const Image& image = *made;
    EXPECT_EQ(image.width(), 7);
    EXPECT_EQ(image.height(), 3);
    EXPECT_EQ(image.format(), PixelFormat::Argb32);
    EXPECT_EQ(image.stride(),
              static_cast<std::size_t>(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, 7)));
    // Resolution is optional and stays unset until set_dpi is called.
    EXPECT_FALSE(image.dpi().has_value());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(image.pixel(x, y), 0u);
}

// Cairo draws into our memory as it is and we read its colours back as 0xAARRGGBB.
TEST(ImageCreate, MemoryIsWhatCairoDrawsInto) {
    Image image = std::move(*Image::create(4, 2));
    // The surface borrows the image's memory without owning it, so the image has to outlive it.
    // Width, height and stride must describe that same buffer.
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(image.data(), CAIRO_FORMAT_RGB24, image.width(),
                                            image.height(), static_cast<int>(image.stride()));
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1.0, 0.0, 0.0);
    cairo_rectangle(cr, 0, 1, 4, 1);  // bottom row only
    cairo_fill(cr);
    cairo_destroy(cr);
    // Cairo may hold back drawing, so it has to be flushed before the pixels are read directly.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    // Cairo leaves the top byte of RGB24 pixels unused, so only the colour part is compared.
    EXPECT_EQ(rgb_of(image.pixel(0, 0)), 0x000000u);
    EXPECT_EQ(rgb_of(image.pixel(3, 1)), 0xFF0000u);
}

struct SizeCase {
    long long width, height;
};

class ImageCreateRefuses : public ::testing::TestWithParam<SizeCase> {};

// Each size goes through both create and check_image_size, which must agree on refusing it.
TEST_P(ImageCreateRefuses, WithAMessageAndNoAbort) {
    const auto [w, h] = GetParam();
    auto made = Image::create(static_cast<int>(w), static_cast<int>(h));
    ASSERT_FALSE(made);
    EXPECT_FALSE(made.message().empty());
    // nullopt means the size is accepted, so a refusal has to hold a value.
    EXPECT_FALSE(check_image_size(w, h) == std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(AbsurdSizes, ImageCreateRefuses,
                         ::testing::Values(SizeCase{0, 5}, SizeCase{5, 0}, SizeCase{-1, 5},
                                           SizeCase{5, -3}, SizeCase{kMaxSide + 1, 1},
                                           SizeCase{1, kMaxSide + 1},
                                           // each side fine, product over kMaxPixels
                                           SizeCase{16385, 16384}, SizeCase{INT_MAX, INT_MAX},
                                           SizeCase{INT_MIN, INT_MIN}));

TEST(ImageCreate, AcceptsTheLimitsExactly) {
    // The limits are inclusive. Asking check_image_size avoids allocating the 1 GiB that 2^28
    // pixels of 4 bytes would take.
    EXPECT_EQ(check_image_size(16384, 16384), std::nullopt);  // 2^28 pixels
    EXPECT_EQ(check_image_size(kMaxSide, 1), std::nullopt);
    // One more row adds 16384 pixels and passes the limit, though each side alone is allowed.
    EXPECT_NE(check_image_size(16384, 16385), std::nullopt);
}

TEST(ImageFill, RectangleIsClippedToTheImage) {
    Image image = std::move(*Image::create(4, 3));
    image.fill(0xFF000000u);
    // The rectangle ends before column 12 and row 2 (-5 + 7), and clipping cuts it to the image on
    // the top and right.
    image.fill(Rect{2, -5, 10, 7}, 0xFF123456u);  // covers columns 2-3, rows 0-1
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            const bool inside = x >= 2 && y <= 1;
            EXPECT_EQ(image.pixel(x, y), inside ? 0xFF123456u : 0xFF000000u) << x << "," << y;
        }
    }
    image.fill(Rect{-10, -10, 5, 5}, 0u);  // entirely outside: nothing changes
    EXPECT_EQ(image.pixel(0, 0), 0xFF000000u);
}

TEST(ImageCopy, CloneIsIndependentAndKeepsFormatAndDpi) {
    Image image = std::move(*Image::create(3, 2, PixelFormat::Argb32));
    image.fill(0x80402010u);
    image.set_dpi(Dpi{300, 150});
    auto copy = image.clone();
    ASSERT_TRUE(copy);
    // Changing the source after cloning shows that the copy has its own pixels.
    image.set_pixel(1, 1, 0u);
    EXPECT_EQ(copy->pixel(1, 1), 0x80402010u);
    EXPECT_EQ(copy->format(), PixelFormat::Argb32);
    EXPECT_EQ(copy->dpi(), (Dpi{300, 150}));
    // An empty image has nothing to clone, so the result is a failure.
    EXPECT_FALSE(Image().clone());
}

TEST(ImageCopy, SubRectangleTakesThoseRows) {
    Image image = std::move(*Image::create(5, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) image.set_pixel(x, y, static_cast<std::uint32_t>(y * 16 + x));
    auto part = image.copy_rect(Rect{1, 2, 3, 2});
    ASSERT_TRUE(part) << part.message();
    ASSERT_EQ(part->width(), 3);
    ASSERT_EQ(part->height(), 2);
    // Each pixel holds y * 16 + x, so its hex digits read as row and column. The part starts at
    // column 1, row 2, giving 0x21, and its last pixel is column 3, row 3, giving 0x33.
    EXPECT_EQ(part->pixel(0, 0), 0x21u);
    EXPECT_EQ(part->pixel(2, 1), 0x33u);
}

TEST(ImageCopy, RectangleOutsideIsRefused) {
    Image image = std::move(*Image::create(5, 4));
    // In turn: starts left of the image, wider than the image, runs past the right edge (4 + 2 = 6
    // > 5), has no width, and has a right edge of 1 + INT_MAX, which does not fit in an int.
    for (Rect r : {Rect{-1, 0, 2, 2}, Rect{0, 0, 6, 1}, Rect{4, 3, 2, 1}, Rect{0, 0, 0, 1},
                   Rect{1, 1, INT_MAX, 1}}) {
        EXPECT_FALSE(image.copy_rect(r)) << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
}

TEST(ImageMove, LeavesTheSourceEmpty) {
    Image a = std::move(*Image::create(2, 2));
    // Moving hands over the pixels and must leave the source empty, a state callers can test.
    Image b = std::move(a);
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from state is defined
    EXPECT_FALSE(b.empty());
}

}  // namespace
}  // namespace gfx
