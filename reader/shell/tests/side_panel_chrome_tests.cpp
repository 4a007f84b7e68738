// The side panels' chrome painted into a surface and read back by pixel probes, and the rules
// of their title picture and resize strip.
#include <gtest/gtest.h>

#include "reader/shell/panels/side_panel_chrome.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace side_panel_chrome_tests {

namespace {

using panel_chrome::Box;

uint32_t Rgb(gfx::Surface& s, int x, int y) { return s.pixel(x, y) & 0xFFFFFF; }

bool Near(uint32_t a, uint32_t b, int tolerance = 3) {
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

// A 14 x 12 red picture whose top-left pixel is the key colour.
gfx::Image Picture() {
    gfx::Image image = std::move(gfx::Image::create(14, 12).value());
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 14; ++x) image.set_pixel(x, y, 0xFFFF0000);
    image.set_pixel(0, 0, 0xFFFF00FF);
    return image;
}

panel_chrome::Chrome Chrome(const gfx::Image* picture, std::string title = "Search") {
    panel_chrome::Chrome c;
    c.title = std::move(title);
    c.fontFamily = "Sans";
    c.fontPixels = 12;
    c.titleX = 20;
    c.picture = picture;
    c.framed = {{10, 35, 100, 20}};
    return c;
}

TEST(SidePanelChrome, PaintsGripBandLineFramesAndPicture) {
    const gfx::Image picture = Picture();
    auto surface = gfx::Surface::create(300, 200);
    ASSERT_TRUE(surface);
    EXPECT_TRUE(panel_chrome::Paint(*surface, Chrome(&picture)));
    const uint32_t grip[5] = {0xB9B9B9, 0xE7E7E7, 0xE7E7E7, 0xD4D4D4, 0xB9B9B9};
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(Rgb(*surface, x, 100), grip[x]) << "grip line " << x;
        EXPECT_EQ(Rgb(*surface, x, 5), grip[x]) << "grip line " << x << " beside the band";
    }
    EXPECT_EQ(Rgb(*surface, 150, 150), 0xEFEFEFu);             // the fill
    EXPECT_TRUE(Near(Rgb(*surface, 150, 0), 0xD0EFEF, 6));     // band top
    EXPECT_TRUE(Near(Rgb(*surface, 150, 22), 0xEFEFEF, 6));    // band bottom
    EXPECT_EQ(Rgb(*surface, 297, 10), 0xEFEFEFu);              // right of the band
    EXPECT_EQ(Rgb(*surface, 10, 23), 0xC8C8C8u);               // the line starts at x = 10
    EXPECT_EQ(Rgb(*surface, 294, 23), 0xC8C8C8u);
    EXPECT_NE(Rgb(*surface, 9, 23), 0xC8C8C8u);
    EXPECT_NE(Rgb(*surface, 295, 23), 0xC8C8C8u);
    // The frame one pixel outside the control, not on it.
    EXPECT_EQ(Rgb(*surface, 9, 34), 0x99A0A8u);
    EXPECT_EQ(Rgb(*surface, 110, 55), 0x99A0A8u);
    EXPECT_EQ(Rgb(*surface, 60, 34), 0x99A0A8u);
    EXPECT_NE(Rgb(*surface, 10, 35), 0x99A0A8u);
    // The picture at width - picture width - 8, y 7.
    const Box box = panel_chrome::TitlePictureBox(300, &picture);
    EXPECT_EQ(box.x, 300 - 14 - 8);
    EXPECT_EQ(box.y, 7);
    EXPECT_EQ(Rgb(*surface, box.x + 1, box.y), 0xFF0000u);
    EXPECT_TRUE(Near(Rgb(*surface, box.x, box.y), 0xE0EFEF, 12));  // the key shows the band
    EXPECT_EQ(Rgb(*surface, box.x + 13, box.y + 11), 0xFF0000u);
    EXPECT_NE(Rgb(*surface, box.x - 1, box.y), 0xFF0000u);
    // Dark title ink somewhere right of x = 19.
    bool ink = false;
    for (int y = 6; y < 22 && !ink; ++y)
        for (int x = 19; x < 100 && !ink; ++x) ink = (Rgb(*surface, x, y) & 0xFF) < 0x40;
    EXPECT_TRUE(ink);
}

TEST(SidePanelChrome, StampsGoOverTheFramesWithTheirKeySeeThrough) {
    const gfx::Image picture = Picture();
    auto surface = gfx::Surface::create(300, 200);
    ASSERT_TRUE(surface);
    panel_chrome::Chrome c = Chrome(nullptr);
    c.stamps = {{&picture, 105, 50}, {nullptr, 0, 0}};
    panel_chrome::Paint(*surface, c);
    EXPECT_EQ(Rgb(*surface, 110, 55), 0xFF0000u) << "over the frame";
    EXPECT_EQ(Rgb(*surface, 118, 61), 0xFF0000u);
    EXPECT_EQ(Rgb(*surface, 105, 50), 0xEFEFEFu) << "the key shows the panel";
    EXPECT_EQ(Rgb(*surface, 119, 55), 0xEFEFEFu) << "nothing right of the picture";
}

TEST(SidePanelChrome, PictureOnlyWhereTheTitleLeavesRoom) {
    const gfx::Image picture = Picture();
    const std::string longTitle(31, 'W');
    const int titleWidth = panel_chrome::TitleWidth(Chrome(&picture, longTitle));
    ASSERT_GT(titleWidth, 100);
    // Just wide enough, then one pixel too narrow.
    const int roomy = 20 + titleWidth + 1 + 14 + 8;
    auto wide = gfx::Surface::create(roomy, 100);
    EXPECT_TRUE(panel_chrome::Paint(*wide, Chrome(&picture, longTitle)));
    auto narrow = gfx::Surface::create(roomy - 1, 100);
    EXPECT_FALSE(panel_chrome::Paint(*narrow, Chrome(&picture, longTitle)));
    EXPECT_NE(Rgb(*narrow, roomy - 1 - 22, 7), 0xFF0000u);
    // At most 31 characters are drawn.
    EXPECT_EQ(panel_chrome::TitleWidth(Chrome(&picture, longTitle + "WWWW")), titleWidth);
    // Without a picture there is none to show.
    auto plain = gfx::Surface::create(300, 100);
    EXPECT_FALSE(panel_chrome::Paint(*plain, Chrome(nullptr)));
}

TEST(SidePanelChrome, ClickOnPictureHidesDragDoesNot) {
    const Box picture{270, 7, 14, 12};
    struct Case {
        const char* name;
        int dx, dy, ux, uy;
        bool shown, hides;
    } cases[] = {
        {"click on the picture", 275, 10, 275, 10, true, true},
        {"drag that starts on it", 275, 10, 200, 10, true, false},
        {"drag that ends on it", 200, 10, 275, 10, true, false},
        {"click beside it", 269, 10, 269, 10, true, false},
        {"picture not drawn", 275, 10, 275, 10, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(panel_chrome::ClickHidesPanel(c.dx, c.dy, c.ux, c.uy, picture, c.shown), c.hides) << c.name;
}

TEST(SidePanelChrome, StripDragKeepsMoreThanTwentyPixels) {
    EXPECT_TRUE(panel_chrome::InResizeStrip(0, 50, 100));
    EXPECT_TRUE(panel_chrome::InResizeStrip(4, 50, 100));
    EXPECT_FALSE(panel_chrome::InResizeStrip(5, 50, 100));
    EXPECT_EQ(panel_chrome::DraggedWidth(300, -50, 1000), 350);  // dragged left: wider
    EXPECT_EQ(panel_chrome::DraggedWidth(300, 100, 1000), 200);
    EXPECT_EQ(panel_chrome::DraggedWidth(300, 279, 1000), 21);
    EXPECT_EQ(panel_chrome::DraggedWidth(300, 280, 1000), 300);  // 20 would be too narrow
    EXPECT_EQ(panel_chrome::DraggedWidth(300, -900, 1000), 1000);  // never wider than the frame
}

}  // namespace

}  // namespace side_panel_chrome_tests
