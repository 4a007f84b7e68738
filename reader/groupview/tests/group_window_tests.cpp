// The group view (view mode 9) in a real reader on a display of its own: a book of white
// pages with two text regions each is read unit by unit, the current region standing out
// undimmed, the neighbours beside the current page, the book's title on its generated cover,
// and an area copied in capture mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/test_env.h"

namespace {

using namespace frametest;
using kvrfixture::ReadFile;

class FrameGroup : public FrameWithBook {
protected:
    // The view's last state line: counters, page and the fitted page on the screen.
    struct State {
        int unit = -1, units = -1, region = -1, regions = -1, page = -99;
        int x = 0, y = 0, w = 0, h = 0;  // the fitted current page, screen pixels
        int viewX = 0, viewY = 0, contentW = 0, contentH = 0;
    };
    bool Last(State& s) {
        const auto lines = LinesWith(ReadFile(out), "group view: unit ");
        if (lines.empty()) return false;
        const std::string& l = lines.back();
        float zoom = 0;
        return std::sscanf(l.c_str() + l.find("group view: unit "),
                           "group view: unit %d / %d region %d / %d page %d fit %d,%d,%d,%d zoom %f at %d,%d content %dx%d",
                           &s.unit, &s.units, &s.region, &s.regions, &s.page, &s.x, &s.y, &s.w, &s.h, &zoom, &s.viewX,
                           &s.viewY, &s.contentW, &s.contentH) == 14;
    }
    ::testing::AssertionResult WaitForUnit(int unit, State& s, int ms = 8000) {
        if (WaitFor([&] { return Last(s) && s.unit == unit; }, ms)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "unit " << s.unit << " of " << s.units << ", wanted " << unit;
    }
    static int Grey(uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }
};

// Dimmed white over the view's ground: 255 at alpha 150/255 over 0x5A.
constexpr int kDimmedWhite = (255 * 150 + 0x5A * 105) / 255;

TEST_F(FrameGroup, ReadsUnitByUnitWithNeighboursCoverTitleAndAreaCopy) {
    book = kvrfixture::Env("QUORVANE_STATE_DIR") + "/regions.kvr";
    ASSERT_TRUE(MakeBook(book, "variant text_regions"));
    Start("BGFile=None\n", {book});
    ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);

    Command(32902);
    State s;
    // Covers, four pages and their eight regions.
    ASSERT_TRUE(WaitFor([&] { return Last(s) && s.units == 14; }, 15000)) << ReadFile(out);
    Command(32783);  // the first unit: the front cover
    ASSERT_TRUE(WaitForUnit(1, s));
    EXPECT_EQ(s.page, -1);
    EXPECT_EQ(s.region, 1);
    EXPECT_EQ(s.regions, 1);

    // The generated cover carries the title: black letters with white ones over them.
    gfx::Image shot;
    bool black = false, white = false;
    EXPECT_TRUE(WaitFor([&] {
        shot = Screen();
        black = white = false;
        for (int y = s.y + s.h / 5 - 4; y < s.y + s.h / 2; ++y)
            for (int x = s.x + 4; x < s.x + s.w - 4; ++x) {
                black = black || Close(At(shot, x, y), 0x000000, 20);
                white = white || Close(At(shot, x, y), 0xFFFFFF, 20);
            }
        return black && white;
    }, 8000)) << "the title on the cover: black " << black << " white " << white;

    // Page Down: page 0's page unit; its neighbour on the right (page 1) is drawn dimmed one
    // gap of 10 pixels away, the front cover at the left.
    Key("Next");
    ASSERT_TRUE(WaitForUnit(2, s));
    EXPECT_EQ(s.page, 0);
    EXPECT_TRUE(WaitFor([&] {
        shot = Screen();
        return Close(At(shot, s.x + s.w / 2, s.y + s.h / 2), 0xFFFFFF, 6);
    }, 10000)) << "the current page undimmed: " << std::hex << At(shot, s.x + s.w / 2, s.y + s.h / 2);
    const int rightX = s.x + s.w + 10 + 40;
    EXPECT_NEAR(Grey(At(shot, rightX, s.y + s.h / 2)), kDimmedWhite, 12) << "the right neighbour, dimmed";
    EXPECT_TRUE(Close(At(shot, s.x + s.w + 5, s.y + s.h / 2), 0x5A5A5A, 6)) << "the gap between them";
    EXPECT_TRUE(Close(At(shot, s.x + s.w, s.y + s.h / 2), 0x000000, 6)) << "the neighbour's frame";

    // Return: the first region, enlarged around the content's centre and undimmed there,
    // while its page's other pixels are dimmed.
    Key("Return");
    ASSERT_TRUE(WaitForUnit(3, s));
    EXPECT_EQ(s.page, 0);
    EXPECT_EQ(s.region, 1);
    EXPECT_EQ(s.regions, 2);
    // The region's box in the page: x 60 to 540, y 100 to 130 (24 characters of 20 x 30).
    const auto onScreen = [&](int px, int py) {
        return std::make_pair(s.x + px * s.w / 600, s.y + py * s.h / 800);
    };
    const auto [rx, ry] = onScreen(300, 115);
    EXPECT_TRUE(WaitFor([&] {
        shot = Screen();
        return Close(At(shot, rx, ry), 0xFFFFFF, 6);
    }, 10000)) << "the region undimmed: " << std::hex << At(shot, rx, ry);
    // At the content's centre.
    EXPECT_NEAR(rx, s.viewX + s.contentW / 2, 2);
    EXPECT_NEAR(ry, s.viewY + s.contentH / 2, 2);
    // The same page beside the region (between the two lines of text) is dimmed.
    const auto [bx, by] = onScreen(300, 300);
    EXPECT_NEAR(Grey(At(shot, bx, by)), kDimmedWhite, 12) << "the page outside the region";
    const auto [lx, ly] = onScreen(30, 115);
    EXPECT_NEAR(Grey(At(shot, lx, ly)), kDimmedWhite, 12) << "the page left of the region";

    // Page Down from a region: the next page's page unit.
    Key("Next");
    ASSERT_TRUE(WaitForUnit(5, s));
    EXPECT_EQ(s.page, 1);
    EXPECT_EQ(s.regions, 1);

    // Capture mode: a dragged area goes to the clipboard and the reader says so.
    Command(32817);
    const int x0 = s.x + 20, y0 = s.y + 20;
    Xdo({"mousemove", "--sync", std::to_string(x0), std::to_string(y0)});
    Xdo({"mousedown", "1"});
    Xdo({"mousemove", "--sync", std::to_string(x0 + 60), std::to_string(y0 + 30)});
    Xdo({"mousemove", "--sync", std::to_string(x0 + 120), std::to_string(y0 + 50)});
    Xdo({"mouseup", "1"});
    // The picture on the clipboard is the dragged area of the view: 120 x 50 pixels of the
    // page's white.
    EXPECT_TRUE(WaitFor([&] { return ReadFile(out).find("MessageBox: The selected area was copied") != std::string::npos; },
                        8000)) << ReadFile(out);
    Key("Return");
    const std::string png = kvrfixture::Env("QUORVANE_STATE_DIR") + "/area.png";
    gfx::Result<gfx::Image> picture = gfx::Error{"none"};
    EXPECT_TRUE(WaitFor([&] {
        Shell("xclip -selection clipboard -t image/png -o > " + png + " 2>/dev/null");
        picture = gfx::read_file(png);
        return picture && !picture->empty();
    }, 5000)) << "no picture on the clipboard";
    if (picture && !picture->empty()) {
        EXPECT_EQ(picture->width(), 120);
        EXPECT_EQ(picture->height(), 50);
        EXPECT_TRUE(Close(picture->row(25)[60] & 0xFFFFFF, 0xFFFFFF, 6)) << std::hex << picture->row(25)[60];
    }
}

}  // namespace
