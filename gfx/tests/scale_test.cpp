// The scaler against pictures whose scaled form is known without running a scaler.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "gfx/scale.h"

namespace {

gfx::Image Make(int w, int h, uint32_t (*f)(int, int)) {
    auto img = gfx::Image::create(w, h);
    EXPECT_TRUE(img.ok());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img->set_pixel(x, y, 0xFF000000u | f(x, y));
    return std::move(*img);
}

int Channel(uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }

struct Case {
    const char* name;
    gfx::ScaleFilter filter;
};

class ScaleTest : public ::testing::TestWithParam<Case> {};

// A flat colour stays that colour at any size and with any filter (weights sum to one,
// edges fold inward).
TEST_P(ScaleTest, FlatColourStaysFlat) {
    const gfx::Image src = Make(7, 5, [](int, int) { return 0x336699u; });
    for (auto [w, h] : {std::pair{3, 2}, {7, 5}, {20, 13}, {1, 1}}) {
        auto out = gfx::scale(src, w, h, GetParam().filter);
        ASSERT_TRUE(out.ok());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(out->pixel(x, y), 0xFF336699u) << w << "x" << h;
    }
}

// Halving a fine checkerboard averages each 2x2 block to mid grey: the filter is widened
// when shrinking instead of picking every other pixel.
TEST_P(ScaleTest, ShrinkAveragesInsteadOfSkipping) {
    const gfx::Image src = Make(64, 64, [](int x, int y) { return ((x + y) & 1) ? 0xFFFFFFu : 0u; });
    auto out = gfx::scale(src, 32, 32, GetParam().filter);
    ASSERT_TRUE(out.ok());
    for (int y = 2; y < 30; ++y)
        for (int x = 2; x < 30; ++x) EXPECT_NEAR(Channel(out->pixel(x, y), 8), 128, 3) << x << "," << y;
}

// A horizontal ramp stays a ramp: enlarged, values grow monotonically and track the
// source position.
TEST_P(ScaleTest, RampStaysMonotonic) {
    const gfx::Image src = Make(16, 4, [](int x, int) { return static_cast<uint32_t>(x * 16) * 0x010101u; });
    auto out = gfx::scale(src, 64, 4, GetParam().filter);
    ASSERT_TRUE(out.ok());
    int prev = -1;
    for (int x = 0; x < 64; ++x) {
        const int v = Channel(out->pixel(x, 1), 0);
        EXPECT_GE(v, prev) << x;
        prev = v;
        const double src_pos = (x + 0.5) / 4.0 - 0.5;
        if (GetParam().filter != gfx::ScaleFilter::Box && src_pos > 0 && src_pos < 15) {
            EXPECT_NEAR(v, src_pos * 16, 3) << x;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, ScaleTest,
                         ::testing::Values(Case{"box", gfx::ScaleFilter::Box},
                                           Case{"bilinear", gfx::ScaleFilter::Bilinear},
                                           Case{"bicubic", gfx::ScaleFilter::Bicubic}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Scale, BoxShrinkByWholeFactorIsTheBlockMean) {
    const gfx::Image src = Make(6, 3, [](int x, int y) { return static_cast<uint32_t>((x * 40 + y * 10) & 0xFF); });
    auto out = gfx::scale(src, 2, 1, gfx::ScaleFilter::Box);
    ASSERT_TRUE(out.ok());
    for (int bx = 0; bx < 2; ++bx) {
        double sum = 0;
        for (int y = 0; y < 3; ++y)
            for (int x = bx * 3; x < bx * 3 + 3; ++x) sum += Channel(src.pixel(x, y), 0);
        EXPECT_NEAR(Channel(out->pixel(bx, 0), 0), sum / 9, 0.51);
    }
}

TEST(Scale, KeepsFormatAndScalesDpiRefusesBadSizes) {
    auto src = gfx::Image::create(10, 20, gfx::PixelFormat::Argb32);
    ASSERT_TRUE(src.ok());
    src->fill(0x80402010u);
    src->set_dpi(gfx::Dpi{100, 200});
    auto out = gfx::scale(*src, 20, 10);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->format(), gfx::PixelFormat::Argb32);
    EXPECT_EQ(out->pixel(5, 5), 0x80402010u);
    ASSERT_TRUE(out->dpi().has_value());
    EXPECT_DOUBLE_EQ(out->dpi()->x, 200);
    EXPECT_DOUBLE_EQ(out->dpi()->y, 100);
    EXPECT_FALSE(gfx::scale(*src, 0, 5).ok());
    EXPECT_FALSE(gfx::scale(gfx::Image(), 5, 5).ok());
}

}  // namespace

// A part of a scale is exactly that part of the whole scale, enlarging and shrinking, and a
// part outside the scaled size is refused.
TEST_P(ScaleTest, PartIsThePartOfTheWhole) {
    const gfx::Image src = Make(40, 30, [](int x, int y) { return static_cast<uint32_t>((x * 37 + y * 91) & 0xFFFFFF); });
    for (auto [w, h] : {std::pair{97, 61}, std::pair{13, 9}}) {
        auto whole = gfx::scale(src, w, h, GetParam().filter);
        ASSERT_TRUE(whole.ok());
        const gfx::Rect part{w / 3, h / 4, w / 2, h / 2};
        auto piece = gfx::scale_part(src, w, h, part, GetParam().filter);
        ASSERT_TRUE(piece.ok());
        ASSERT_EQ(piece->width(), part.width);
        ASSERT_EQ(piece->height(), part.height);
        for (int y = 0; y < part.height; ++y)
            for (int x = 0; x < part.width; ++x)
                ASSERT_EQ(piece->pixel(x, y), whole->pixel(part.x + x, part.y + y)) << w << " " << x << "," << y;
    }
    EXPECT_FALSE(gfx::scale_part(src, 20, 20, gfx::Rect{15, 0, 10, 5}, GetParam().filter).ok());
    EXPECT_FALSE(gfx::scale_part(src, 20, 20, gfx::Rect{-1, 0, 5, 5}, GetParam().filter).ok());
}
