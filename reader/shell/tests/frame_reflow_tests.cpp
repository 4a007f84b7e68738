// The paginated reflow view (modes 6 and 7) in a real reader on a display of its own: a book
// whose text layer holds Korean and Latin text and a figure, read a screen page at a time,
// turned by keys, shown as a spread, and copied from to the clipboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/test_env.h"

namespace {

using namespace frametest;
using kvrfixture::ReadFile;

class FrameReflow : public FrameWithBook {
protected:
    // The screen page the view last reported, with the count: {current (1-based), count}.
    std::pair<int, int> ScreenPage() {
        const auto lines = LinesWith(ReadFile(out), "reflow page view: screen page ");
        if (lines.empty()) return {-1, -1};
        int current = -1, count = -1;
        const std::string& l = lines.back();
        if (std::sscanf(l.c_str() + l.find("screen page "), "screen page %d of %d", &current, &count) != 2) return {-1, -1};
        return {current, count};
    }
    bool WaitForScreenPage(int current, int ms = 8000) {
        return WaitFor([&] { return ScreenPage().first == current; }, ms);
    }
    // Dark (text) pixels in the window's client between x0 and x1, every second pixel.
    int Ink(const gfx::Image& shot, int x0, int x1) {
        int ink = 0;
        for (int y = g.y + 40; y < g.y + g.h - 40; y += 2)
            for (int x = x0; x < x1; x += 2) {
                const uint32_t c = At(shot, x, y);
                const int r = (c >> 16) & 0xFF, gr = (c >> 8) & 0xFF, b = c & 0xFF;
                ink += r < 110 && gr < 110 && b < 110 && !Close(c, 0x5A5A5A, 12);
            }
        return ink;
    }
    // Coloured pixels (not grey, not white) in the middle half of the window, every second one.
    int Colour(const gfx::Image& shot) {
        int colour = 0;
        for (int y = g.y + 40; y < g.y + g.h - 40; y += 2)
            for (int x = g.x + g.w / 4; x < g.x + 3 * g.w / 4; x += 2) {
                const uint32_t c = At(shot, x, y);
                const int r = (c >> 16) & 0xFF, gr = (c >> 8) & 0xFF, b = c & 0xFF;
                colour += std::max({r, gr, b}) - std::min({r, gr, b}) > 40;
            }
        return colour;
    }
    std::string Clipboard() { return Shell("xclip -selection clipboard -o 2>/dev/null"); }
};

// One session: the book opens in mode 6 with text in its column; Page Down, End, Home and
// the wheel land on the screen pages they name; the figure shows its picture; mode 7 shows two columns of text; select all and copy
// puts the Korean and the Latin text on the clipboard, and a drag then copy only a part.
TEST_F(FrameReflow, ReadsTurnsShowsASpreadAndCopies) {
    book = kvrfixture::Env("QUORVANE_STATE_DIR") + "/mixed.kvr";
    ASSERT_TRUE(MakeBook(book, "variant mixed_scripts"));
    Start("BGFile=None\n", {book});
    ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);

    Command(32899);
    ASSERT_TRUE(WaitForScreenPage(1, 15000)) << ReadFile(out);
    const int count = ScreenPage().second;
    ASSERT_GE(count, 3) << "a few screen pages of text";
    gfx::Image first;
    ASSERT_TRUE(WaitFor([&] {
        first = Screen();
        return Ink(first, g.x + 8, g.x + g.w - 8) > 200;
    }, 10000)) << "text in the column";

    Key("Next");
    ASSERT_TRUE(WaitForScreenPage(2)) << ReadFile(out);
    Wait(400);
    const gfx::Image second = Screen();
    int differ = 0;
    for (int y = g.y + 40; y < g.y + g.h - 40; y += 3)
        for (int x = g.x + 8; x < g.x + g.w - 8; x += 3) differ += !Close(At(first, x, y), At(second, x, y), 8);
    EXPECT_GT(differ, 100) << "the next screen page shows other text";

    Key("End");
    EXPECT_TRUE(WaitForScreenPage(count)) << "End: the last screen page; " << ScreenPage().first;
    Key("Home");
    EXPECT_TRUE(WaitForScreenPage(1)) << "Home: the first screen page; " << ScreenPage().first;

    // The figure shows its picture: one screen page has coloured pixels where a text page
    // has none.
    const int plain = Colour(Screen());
    int most = 0;
    // The picture comes from the render threads: each page is looked at for a while, and
    // longer on a second pass when a loaded machine made it late on the first.
    for (int look : {400, 4000}) {
        for (int n = 2; n <= count && most <= 400; ++n) {
            Key("Next");
            EXPECT_TRUE(WaitForScreenPage(n)) << ScreenPage().first;
            WaitFor([&] { return (most = std::max(most, Colour(Screen()))) > 400; }, look);
        }
        if (most > 400) break;
        Key("Home");
        EXPECT_TRUE(WaitForScreenPage(1)) << ScreenPage().first;
    }
    EXPECT_LT(plain, 20) << "the first screen page is text only";
    EXPECT_GT(most, 400) << "the figure's colours";
    Key("Home");
    EXPECT_TRUE(WaitForScreenPage(1)) << ScreenPage().first;

    // The wheel turns a screen page each notch: down to the next, up back again.
    Xdo({"mousemove", "--sync", std::to_string(g.x + g.w / 2), std::to_string(g.y + g.h / 2)});
    Xdo({"click", "5"});
    EXPECT_TRUE(WaitForScreenPage(2)) << "wheel down: the next screen page; " << ScreenPage().first;
    Xdo({"click", "4"});
    EXPECT_TRUE(WaitForScreenPage(1)) << "wheel up: back; " << ScreenPage().first;

    // Mode 7: a spread, text in both halves.
    Command(32900);
    const int mid = g.x + g.w / 2;
    EXPECT_TRUE(WaitFor([&] {
        const gfx::Image s = Screen();
        return Ink(s, g.x + 8, mid - 20) > 200 && Ink(s, mid + 20, g.x + g.w - 8) > 200;
    }, 10000)) << "two columns of text";
    Command(32899);
    ASSERT_TRUE(WaitForScreenPage(1)) << ReadFile(out);

    // Select all, copy: the Korean opening and the Latin text (the display's clipboard starts
    // empty).
    Command(57642);
    Command(57634);
    std::string all;
    EXPECT_TRUE(WaitFor([&] { return (all = Clipboard()).find("Paper begins") != std::string::npos; }, 5000)) << all;
    EXPECT_NE(all.find("종이는 처음에"), std::string::npos) << all;

    // A drag across part of the column, then Ctrl+C: some of that text, not all of it.
    int top = -1, left = -1, right = -1;
    const gfx::Image shot = Screen();
    for (int y = g.y + 40; y < g.y + g.h - 40 && top < 0; ++y)
        for (int x = g.x + 8; x < g.x + g.w - 8; ++x) {
            const uint32_t c = At(shot, x, y);
            if (((c >> 16) & 0xFF) < 110 && ((c >> 8) & 0xFF) < 110 && (c & 0xFF) < 110 && !Close(c, 0x5A5A5A, 12)) {
                if (left < 0) left = x;
                right = x;
                top = top < 0 ? y : top;
            }
        }
    ASSERT_GT(top, 0) << "a line of text to drag over";
    Xdo({"mousemove", "--sync", std::to_string(left), std::to_string(top + 6)});
    Xdo({"mousedown", "1"});
    Xdo({"mousemove", "--sync", std::to_string((left + right) / 2), std::to_string(top + 40)});
    Xdo({"mousemove", "--sync", std::to_string(right), std::to_string(top + 80)});
    Xdo({"mouseup", "1"});
    Wait(300);
    Key("ctrl+c");
    std::string part;
    EXPECT_TRUE(WaitFor([&] { part = Clipboard(); return !part.empty() && part != all; }, 5000)) << part;
    EXPECT_LT(part.size(), all.size()) << part;
    EXPECT_NE(all.find(part.substr(0, std::min<size_t>(part.size(), 6))), std::string::npos) << part;
}

}  // namespace
