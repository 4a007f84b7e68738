#include <gtest/gtest.h>

#include <cstring>

#include "doclib/kvr_records.h"
#include "reader/print/print_annotations.h"

using namespace print;

namespace {

gfx::Image Filled(int w, int h, uint32_t colour) {
    gfx::Image image = std::move(*gfx::Image::create(w, h));
    image.fill(colour);
    return image;
}

std::shared_ptr<const gfx::Image> Picture(int w, int h, uint32_t colour) {
    return std::make_shared<const gfx::Image>(Filled(w, h, colour));
}

bool SamePixels(const gfx::Image& a, const gfx::Image& b) {
    return a.width() == b.width() && a.height() == b.height() && a.stride() == b.stride() &&
           std::memcmp(a.data(), b.data(), a.byte_size()) == 0;
}

gfx::Image Copy(const gfx::Image& image) {
    gfx::Image copy = Filled(image.width(), image.height(), 0);
    std::memcpy(copy.data(), image.data(), image.byte_size());
    return copy;
}

// Channel values of a pixel, the opaque top byte dropped.
struct Rgb {
    int r, g, b;
};
Rgb At(const gfx::Image& image, int x, int y) {
    const uint32_t p = image.pixel(x, y);
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}
::testing::AssertionResult Near(Rgb got, Rgb want, int tolerance = 3) {
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.r << "," << got.g << "," << got.b << ") instead of (" << want.r
                                         << "," << want.g << "," << want.b << ")";
}

PrintedAnnotation Stroke(int type, uint32_t colourRef, std::vector<POINT> points, int thickness = 4, float ratio = 1.0f) {
    PrintedAnnotation a;
    a.type = type;
    a.page = 3;
    a.colour = colourRef;
    a.ratio = ratio;
    a.thickness = thickness;
    a.points = std::move(points);
    return a;
}

PrintedAnnotation Memo(bool collapsed, std::u16string text, int w = 100, int h = 80) {
    PrintedAnnotation a;
    a.type = ANNOT_MEMO;
    a.page = 3;
    a.noteWidth = w;
    a.noteHeight = h;
    a.offset = {20, 30};
    a.collapsed = collapsed;
    a.text = std::move(text);
    a.fontHeight = 12;
    return a;
}

const MemoPictures& Pictures() {
    static const MemoPictures pictures{Picture(16, 16, 0xFF00C000), Picture(10, 10, 0xFFFF8000),
                                       Picture(10, 10, 0xFF8000FF), Picture(10, 10, 0xFF00FFFF)};
    return pictures;
}

const AnnotationScale kScale{200, 1.0f};  // layout width 200, zoom 1: a 200-pixel picture has D = t = 1

gfx::Image Drawn(const std::vector<PrintedAnnotation>& list, uint32_t page = 0xFFFFFFFF, int onPage = 3) {
    gfx::Image image = Filled(200, 200, page);
    DrawAnnotationsOnImage(image, list, onPage, 1.0f, kScale, Pictures());
    return image;
}

}  // namespace

TEST(PrintedAnnotations, StrokesAreDrawnInTheirColourAtHalfAlpha) {
    // A red scribble over white and over black: half of the red shows on each.
    const auto red = Stroke(ANNOT_SCRIBBLE, 0x0000FF, {{10, 50}, {150, 50}});
    EXPECT_TRUE(Near(At(Drawn({red}), 80, 50), {255, 127, 127}));
    EXPECT_TRUE(Near(At(Drawn({red}, 0xFF000000), 80, 50), {128, 0, 0}));
    // Its width is thickness x scale / ratio: 4 pixels wide, 2 on each side.
    EXPECT_TRUE(Near(At(Drawn({red}), 80, 53), {255, 255, 255}));
    const auto wide = Stroke(ANNOT_SCRIBBLE, 0x0000FF, {{10, 50}, {150, 50}}, 4, 0.5f);
    EXPECT_TRUE(Near(At(Drawn({wide}), 80, 53), {255, 127, 127}));
    // A ratio that cannot be divided by counts as 1.
    const auto zero = Stroke(ANNOT_SCRIBBLE, 0x0000FF, {{10, 50}, {150, 50}}, 4, 0.0f);
    EXPECT_TRUE(SamePixels(Drawn({zero}), Drawn({red})));
    // The light pen is 10 wide whatever the thickness; the colour keeps its channels (blue here).
    const auto pen = Stroke(ANNOT_LIGHTPEN, 0xFF0000, {{10, 100}, {150, 100}}, 1);
    EXPECT_TRUE(Near(At(Drawn({pen}), 80, 104), {127, 127, 255}));
    EXPECT_TRUE(Near(At(Drawn({pen}), 80, 107), {255, 255, 255}));
    // An underline is 2 wide, drawn only once its end is set.
    auto line = Stroke(ANNOT_LINE, 0x00FF00, {});
    line.start = {10, 150};
    line.end = {150, 150};
    EXPECT_TRUE(Near(At(Drawn({line}), 80, 150), {127, 255, 127}));
    line.end = {-1, -1};
    EXPECT_TRUE(SamePixels(Drawn({line}), Filled(200, 200, 0xFFFFFFFF)));
    // A stroke without points draws nothing.
    EXPECT_TRUE(SamePixels(Drawn({Stroke(ANNOT_SCRIBBLE, 0x0000FF, {})}), Filled(200, 200, 0xFFFFFFFF)));
}

TEST(PrintedAnnotations, APageWithoutAnnotationsIsLeftAsItWas) {
    gfx::Image page = Filled(200, 200, 0xFF336699);
    page.set_pixel(7, 7, 0xFF010203);
    const gfx::Image before = Copy(page);
    const auto other = Stroke(ANNOT_SCRIBBLE, 0x0000FF, {{10, 50}, {150, 50}});
    EXPECT_FALSE(DrawAnnotationsOnImage(page, {other}, 4, 1.0f, kScale, Pictures()));
    EXPECT_FALSE(DrawAnnotationsOnImage(page, {}, 3, 1.0f, kScale, Pictures()));
    EXPECT_TRUE(SamePixels(page, before));
    // The surface road draws nothing into an all-zero target either.
    auto surface = gfx::Surface::create(50, 50);
    ASSERT_TRUE(surface);
    surface->clear(0xFFFFFFFF);
    const auto across = Stroke(ANNOT_SCRIBBLE, 0x0000FF, {{5, 10}, {45, 10}});
    DrawAnnotations(*surface, {across}, 3, 0, 0, 0, 0, 1.0f, kScale, Pictures());
    surface->flush();
    EXPECT_EQ(surface->pixel(30, 10) | 0xFF000000u, 0xFFFFFFFFu);
    DrawAnnotations(*surface, {across}, 3, 0, 0, 50, 50, 1.0f, kScale, Pictures());
    EXPECT_NE(surface->pixel(30, 10) | 0xFF000000u, 0xFFFFFFFFu);
}

TEST(PrintedAnnotations, AnOpenMemoIsABoxWithItsBandButtonsAndText) {
    const gfx::Image image = Drawn({Memo(false, u"")});
    // Box (20, 30)-(120, 110): fill, one-pixel black frame, band of 17 and its bottom line.
    EXPECT_TRUE(Near(At(image, 60, 100), {154, 170, 205}, 0));
    EXPECT_TRUE(Near(At(image, 20, 80), {0, 0, 0}, 0));
    EXPECT_TRUE(Near(At(image, 119, 80), {0, 0, 0}, 0));
    EXPECT_TRUE(Near(At(image, 60, 109), {0, 0, 0}, 0));
    EXPECT_TRUE(Near(At(image, 72, 45), {44, 60, 105}, 0));
    EXPECT_TRUE(Near(At(image, 72, 47), {21, 33, 69}, 0));
    // Outside the box the page is untouched.
    EXPECT_TRUE(Near(At(image, 125, 80), {255, 255, 255}, 0));
    // The icon at the band's left corner; buttons 131, 134, 137 from the right edge, 4 apart.
    EXPECT_TRUE(Near(At(image, 25, 35), {0, 192, 0}, 0));
    EXPECT_TRUE(Near(At(image, 111, 38), {255, 128, 0}, 0));
    EXPECT_TRUE(Near(At(image, 97, 38), {128, 0, 255}, 0));
    EXPECT_TRUE(Near(At(image, 83, 38), {0, 255, 255}, 0));
    // "memo" in white in the band, from 21 to the right of the box's left edge.
    int white = 0;
    for (int y = 31; y < 46; ++y)
        for (int x = 41; x < 75; ++x) white += At(image, x, y).r > 200 && At(image, x, y).b > 200;
    EXPECT_GT(white, 5);

    // The note's text in black inside the box below the band.
    const gfx::Image text = Drawn({Memo(false, u"quorvane notes on paper")});
    int dark = 0;
    for (int y = 49; y < 108; ++y)
        for (int x = 22; x < 118; ++x) dark += At(text, x, y).r < 80 && At(text, x, y).b < 80;
    EXPECT_GT(dark, 20);
}

TEST(PrintedAnnotations, AFoldedMemoIsItsBandAndIconOnly) {
    const gfx::Image image = Drawn({Memo(true, u"hidden text", 16, 16)});
    EXPECT_TRUE(Near(At(image, 25, 35), {0, 192, 0}, 0));  // the icon
    EXPECT_TRUE(Near(At(image, 40, 40), {255, 255, 255}, 0));  // nothing past the folded box
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            const Rgb p = At(image, x, y);
            ASSERT_FALSE(p.r == 255 && p.g == 128 && p.b == 0) << "a band button at " << x << "," << y;
        }
}

TEST(PrintedAnnotations, ALongMemoTextEndsInAnEllipsis) {
    std::u16string longText;
    while (longText.size() < 20000) longText += u"word ";
    EXPECT_TRUE(MemoTextIsCut(longText, 12, 98, 61));
    EXPECT_FALSE(MemoTextIsCut(u"short", 12, 98, 61));
    EXPECT_FALSE(MemoTextIsCut(u"", 12, 98, 61));
    // Drawing it stays inside the box.
    const gfx::Image image = Drawn({Memo(false, longText)});
    EXPECT_TRUE(Near(At(image, 125, 80), {255, 255, 255}, 0));
    EXPECT_TRUE(Near(At(image, 60, 115), {255, 255, 255}, 0));
}

TEST(PrintedAnnotations, MemoBoxesScaleWithThePictureAndTheZoom) {
    // Printed at twice the layout width from a view at zoom 2: D = 2, t = 1, the box 100 x 80
    // note pixels / 2 x 2, its corner at the offset x 2.
    gfx::Image image = Filled(400, 400, 0xFFFFFFFF);
    DrawAnnotationsOnImage(image, {Memo(false, u"")}, 3, 2.0f, {200, 2.0f}, Pictures());
    EXPECT_TRUE(Near(At(image, 40, 100), {0, 0, 0}, 0));   // left frame at 2 x 20
    EXPECT_TRUE(Near(At(image, 139, 100), {0, 0, 0}, 0));  // right frame at 40 + 100 - 1
    EXPECT_TRUE(Near(At(image, 145, 100), {255, 255, 255}, 0));
    // A zoom that cannot be divided by is taken as 1 rather than shrinking the box to nothing.
    gfx::Image zero = Filled(400, 400, 0xFFFFFFFF);
    DrawAnnotationsOnImage(zero, {Memo(false, u"")}, 3, 2.0f, {200, 0.0f}, Pictures());
    EXPECT_TRUE(Near(At(zero, 40, 100), {0, 0, 0}, 0));
    EXPECT_TRUE(Near(At(zero, 239, 100), {0, 0, 0}, 0));
}
