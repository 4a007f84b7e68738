// The reflow column of view mode 8 in a real reader on a display of its own: a book with a
// text layer read as one scrolled column beside the strip of its page pictures, moved by
// keys, the wheel and the scroll bar, and by clicks in the strip.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/codec.h"
#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/test_env.h"

namespace {

using namespace frametest;
using kvrfixture::ReadFile;

class FrameColumn : public FrameWithBook {
protected:
    struct Column {
        int page = -1, pos = -1, max = -1, size = -1;
    };
    // What the column last reported: its page, scroll position and range.
    Column Last() {
        const auto lines = LinesWith(ReadFile(out), "reflow column: page ");
        Column c;
        if (lines.empty()) return c;
        const std::string& l = lines.back();
        std::sscanf(l.c_str() + l.find("reflow column: page "), "reflow column: page %d position %d of %d by %d",
                    &c.page, &c.pos, &c.max, &c.size);
        return c;
    }
    // Where the strip last drew item `index` (screen pixels); false when it did not.
    bool Item(int index, int& x, int& y, int& w, int& h) {
        const auto lines = LinesWith(ReadFile(out), "reflow strip: items ");
        if (lines.empty()) return false;
        std::istringstream in(lines.back().substr(lines.back().find("items ") + 6));
        std::string item;
        while (in >> item && item != "button") {
            int k = -1;
            if (std::sscanf(item.c_str(), "%d:%d,%d,%d,%d", &k, &x, &y, &w, &h) == 5 && k == index) return true;
        }
        return false;
    }
    int Framed() {
        const auto lines = LinesWith(ReadFile(out), "reflow strip: framed page ");
        if (lines.empty()) return -1;
        return std::stoi(lines.back().substr(lines.back().find("framed page ") + 12));
    }
    // Text pixels (dark) in a part of the window, every second pixel.
    int Ink(const gfx::Image& shot, int x0, int x1, int y0, int y1) {
        int ink = 0;
        for (int y = y0; y < y1; y += 2)
            for (int x = x0; x < x1; x += 2) {
                const uint32_t c = At(shot, x, y);
                ink += ((c >> 16) & 0xFF) < 110 && ((c >> 8) & 0xFF) < 110 && (c & 0xFF) < 110;
            }
        return ink;
    }
    // Pixels of the strip's frame colour in a part of the window.
    int FrameBlue(const gfx::Image& shot, int x0, int x1, int y0, int y1) {
        int blue = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) blue += Close(At(shot, x, y), 0x0064FF, 12);
        return blue;
    }
    void Keep(const gfx::Image& shot, const char* name) {
        (void)gfx::write_file(shot, kvrfixture::Env("QUORVANE_STATE_DIR") + "/" + name + ".png", gfx::ImageFormat::Png, {});
    }
};

TEST_F(FrameColumn, ReadsScrollsAndFollowsTheStrip) {
    book = kvrfixture::Env("QUORVANE_STATE_DIR") + "/column.kvr";
    ASSERT_TRUE(MakeBook(book, "variant mixed_scripts"));
    Start("BGFile=None\n", {book});
    ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);

    Command(32776);
    ASSERT_TRUE(WaitFor([&] { return Last().max > 0; }, 15000)) << ReadFile(out);
    // The strip frames the page the book was on, the column shows it.
    ASSERT_TRUE(WaitFor([&] { return Framed() >= 0 && Framed() == Last().page; }, 5000)) << ReadFile(out);
    // The strip takes the left third, the column the rest.
    const int stripRight = g.x + g.w / 3, columnLeft = stripRight + 10;
    gfx::Image shot;
    ASSERT_TRUE(WaitFor([&] {
        shot = Screen();
        return Ink(shot, columnLeft, g.x + g.w - 30, g.y + 80, g.y + g.h - 20) > 100 &&
               FrameBlue(shot, g.x, stripRight, g.y + 60, g.y + g.h) > 40;
    }, 10000)) << "text in the column and the framed page in the strip";
    Keep(shot, "column-first");

    // Page Down scrolls the column; the page controls follow the first visible object.
    const Column before = Last();
    Click(g.x + g.w * 2 / 3, g.y + g.h / 2);
    Key("Next");
    ASSERT_TRUE(WaitFor([&] { return Last().pos > before.pos; }, 5000)) << ReadFile(out);
    const Column paged = Last();

    // Three notches of the wheel scroll three lines (a line is an eighth of the page).
    Xdo({"mousemove", g.x + g.w * 2 / 3, g.y + g.h / 2});
    Xdo({"click", "--repeat", "3", "--delay", "50", "5"});
    const int line = paged.size / 8;
    ASSERT_GT(line, 0);
    EXPECT_TRUE(WaitFor([&] { return Last().pos == std::min(paged.pos + 3 * line, paged.max - paged.size + 1); }, 5000))
        << "three lines of " << line << " from " << paged.pos << "\n" << ReadFile(out);

    // Back to the top: the strip frames the first page; a click on another item frames it and
    // brings the column to that page.
    Key("Home");
    ASSERT_TRUE(WaitFor([&] { return Last().page == 0 && Last().pos <= 15 && Framed() == 0; }, 5000)) << ReadFile(out);
    // The strip's drawing after the move: its first item is the first page's.
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(WaitFor([&] { return Item(0, x, y, w, h) && Item(1, x, y, w, h); }, 5000)) << ReadFile(out);
    Wait(300);
    ASSERT_TRUE(Item(0, x, y, w, h) && Item(1, x, y, w, h)) << ReadFile(out);
    Click(x + w / 2, y + std::min(h / 2, 40));
    ASSERT_TRUE(WaitFor([&] { return Framed() == 1; }, 5000)) << ReadFile(out);
    EXPECT_TRUE(WaitFor([&] { return Last().page == 1 && Last().pos > 0; }, 5000)) << ReadFile(out);
    shot = Screen();
    Keep(shot, "column-strip-click");
    EXPECT_GT(FrameBlue(shot, x - 3, x + w + 3, y - 3, y + std::min(h, 200)), 40) << "the clicked item is framed";

    // The header button stands at the header band's right end (greyed while the frame has no
    // text settings dialog to open).
    const auto lines = LinesWith(ReadFile(out), "reflow strip: items ");
    ASSERT_FALSE(lines.empty());
    int bx = 0, by = 0, bw = 0, bh = 0;
    ASSERT_EQ(std::sscanf(lines.back().c_str() + lines.back().find(" button ") + 8, "%d,%d,%d,%d", &bx, &by, &bw, &bh), 4)
        << lines.back();
    EXPECT_EQ(bw, 26);
    EXPECT_LE(by + bh, y - 30) << "inside the header band";
    int face = 0;
    for (int py = by + 2; py < by + bh - 2; ++py)
        for (int px = bx + 2; px < bx + bw - 2; ++px) face += !Close(At(shot, px, py), 0xE7E7E7, 4);
    EXPECT_GT(face, bw * bh / 2) << "the button's face over the band";
}

}  // namespace
