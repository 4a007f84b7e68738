// Selecting and copying in the reflow column of view mode 8, in a real reader on a display of
// its own: the reading panel closed by its box, drags over lines copied as text, select all,
// a drag held below the window that scrolls the column, the context menu, a figure picked
// and copied as a picture, and an area copied in capture mode; the clipboard read with xclip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gfx/codec.h"
#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/test_env.h"

namespace {

using namespace frametest;
using kvrfixture::ReadFile;

constexpr int kCmdColumn = 32776, kCmdTextPointer = 32808, kCmdPicturePointer = 32809, kCmdHand = 32810;
constexpr int kCmdCapture = 32817, kCmdCopy = 57634, kCmdSelectAll = 57642, kCmdBookmarkTool = 32820;

bool Dark(uint32_t c) { return ((c >> 16) & 0xFF) < 110 && ((c >> 8) & 0xFF) < 110 && (c & 0xFF) < 110; }
bool Coloured(uint32_t c) {
    const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return std::max({r, g, b}) - std::min({r, g, b}) > 40;
}

class FrameColumnSelect : public FrameWithBook {
protected:
    struct Client {
        int x = 0, y = 0, w = 0, h = 0;
    };
    struct Line {
        int top = 0, bottom = 0, left = 0, right = 0;
        int Middle() const { return (top + bottom) / 2; }
    };
    // Where the column's client area stands (screen pixels), from its log.
    bool ColumnClient(Client& c) {
        const auto lines = LinesWith(ReadFile(out), "reflow column: client at ");
        if (lines.empty()) return false;
        const std::string& l = lines.back();
        return std::sscanf(l.c_str() + l.find("client at "), "client at %d,%d size %dx%d", &c.x, &c.y, &c.w, &c.h) == 4 &&
               c.w > 100;
    }
    int Position() {
        const auto lines = LinesWith(ReadFile(out), "reflow column: page ");
        int page = -1, pos = -1;
        if (!lines.empty())
            std::sscanf(lines.back().c_str() + lines.back().find("reflow column: page "), "reflow column: page %d position %d",
                        &page, &pos);
        return pos;
    }
    // The last selection the column reported: objects and, for a picture, its laid-out size.
    int SelectedObjects(int* pictureW = nullptr, int* pictureH = nullptr) {
        const auto lines = LinesWith(ReadFile(out), "reflow column: selection kind ");
        if (lines.empty()) return -1;
        int kind = 0, objects = -1;
        const std::string& l = lines.back();
        const char* at = l.c_str() + l.find("selection kind ");
        std::sscanf(at, "selection kind %d, %d objects", &kind, &objects);
        if (pictureW && pictureH) {
            const size_t p = l.find("picture ");
            if (p == std::string::npos || std::sscanf(l.c_str() + p, "picture %dx%d", pictureW, pictureH) != 2)
                *pictureW = *pictureH = -1;
        }
        return objects;
    }
    // Lines of text in the column (rows with ink, every pixel), top down.
    std::vector<Line> TextLines(const gfx::Image& shot, const Client& c) {
        std::vector<Line> found;
        bool open = false;
        Line line;
        for (int y = c.y + 2; y < c.y + c.h - 2; ++y) {
            int left = -1, right = -1;
            for (int x = c.x + 2; x < c.x + c.w - 20; ++x)
                if (Dark(At(shot, x, y))) {
                    if (left < 0) left = x;
                    right = x;
                }
            if (left >= 0) {
                if (!open) line = {y, y + 1, left, right}, open = true;
                line.bottom = y + 1, line.left = std::min(line.left, left), line.right = std::max(line.right, right);
            } else if (open) {
                found.push_back(line);
                open = false;
            }
        }
        return found;
    }
    std::string Clipboard() { return Shell("xclip -selection clipboard -o 2>/dev/null"); }
    // The clipboard's picture, empty when it holds none.
    gfx::Image ClipboardPicture() {
        const std::string png = kvrfixture::Env("QUORVANE_STATE_DIR") + "/clip.png";
        std::remove(png.c_str());
        Shell("xclip -selection clipboard -t image/png -o > " + png + " 2>/dev/null");
        auto picture = gfx::read_file(png);
        return picture ? std::move(*picture) : gfx::Image();
    }
    // Pacing as a hand does: its presses at one place come further apart than the toolkit's
    // double-click time (400 ms), or the second would make a double click.
    void HandsPause() { Wait(500); }
    void Drag(int x0, int y0, int x1, int y1) {
        HandsPause();
        Xdo({"mousemove", "--sync", x0, y0});
        Xdo({"mousedown", "1"});
        Xdo({"mousemove", "--sync", (x0 + x1) / 2, (y0 + y1) / 2});
        Xdo({"mousemove", "--sync", x1, y1});
        Xdo({"mouseup", "1"});
    }
    void Keep(const gfx::Image& shot, const char* name) {
        (void)gfx::write_file(shot, kvrfixture::Env("QUORVANE_STATE_DIR") + "/" + name + ".png", gfx::ImageFormat::Png, {});
    }
};

TEST_F(FrameColumnSelect, SelectsCopiesPicksAndCaptures) {
    book = kvrfixture::Env("QUORVANE_STATE_DIR") + "/column-select.kvr";
    ASSERT_TRUE(MakeBook(book, "variant mixed_scripts"));
    // The reading panel shown (display option 3).
    Start("BGFile=None\nViewMode=000000000000000000000000010000000A000000000000000000000000000000"
          "BF000000010000000100000001000000010000000000000000000000CE\n",
          {book});
    ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);
    Command(kCmdColumn);
    Client c;
    ASSERT_TRUE(WaitFor([&] { return Position() >= 0 && ColumnClient(c); }, 15000)) << ReadFile(out);
    Click(c.x + c.w / 2, c.y + c.h / 2);
    Key("Home");
    ASSERT_TRUE(WaitFor([&] { return Position() == 0; }, 5000)) << ReadFile(out);

    // The panel over the column's top left corner closes by its box.
    gfx::Image shot;
    ASSERT_TRUE(WaitFor([&] {
        shot = Screen();
        return TextLines(shot, c).size() > 3;
    }, 10000)) << "text in the column";
    Keep(shot, "column-select-panel");
    Xdo({"mousemove", "--sync", c.x + 385, c.y + 6});
    Xdo({"click", "1"});
    Xdo({"mousemove", "--sync", c.x + c.w / 2, c.y + c.h - 40});
    int changed = 0;
    gfx::Image closed;
    EXPECT_TRUE(WaitFor([&] {
        closed = Screen();
        changed = 0;
        for (int y = c.y; y < c.y + 60; ++y)
            for (int x = c.x; x < c.x + 400; ++x) changed += !Close(At(shot, x, y), At(closed, x, y), 24);
        return changed > 1000;
    }, 5000)) << "the panel's pixels changed: " << changed;
    WaitForStillScreen();
    shot = Screen();
    Keep(shot, "column-select-text");

    // Select all, then copy: the whole text with its paragraphs as single line feeds.
    Command(kCmdTextPointer);
    Command(kCmdSelectAll);
    Command(kCmdCopy);
    std::string all;
    ASSERT_TRUE(WaitFor([&] { return (all = Clipboard()).find("Paper begins") != std::string::npos; }, 5000)) << all;
    EXPECT_NE(all.find("종이는 처음에"), std::string::npos) << all;
    EXPECT_EQ(all.find('\r'), std::string::npos);
    EXPECT_EQ(all.find("\n\n"), std::string::npos) << "one line feed a break";
    const size_t firstBreak = all.find('\n');
    ASSERT_NE(firstBreak, std::string::npos) << all;

    // A drag from left of the first line to the end of the line after the first break, then
    // Ctrl+C: exactly the characters from the first to there, one line feed at the break.
    const std::vector<Line> lines = TextLines(shot, c);
    ASSERT_GT(lines.size(), 4u);
    std::string two;
    for (size_t j = 1; j < 4 && two.find('\n') == std::string::npos; ++j) {
        Drag(c.x + 20, lines[0].Middle(), lines[j].right + 3, lines[j].Middle());
        WaitForReaderAnswer();  // the selection is taken
        Key("ctrl+c");
        const std::string before = two;
        EXPECT_TRUE(WaitFor([&] { two = Clipboard(); return two != all && two != before && !two.empty(); }, 5000)) << two;
    }
    EXPECT_EQ(all.substr(0, two.size()), two) << "the characters from the first on";
    EXPECT_EQ(two.find('\n'), firstBreak) << two;
    EXPECT_EQ(std::count(two.begin(), two.end(), '\n'), 1) << two;
    const int twoObjects = SelectedObjects();
    ASSERT_GT(twoObjects, 3);

    // A drag held below the window scrolls the column on and extends the selection.
    const int top = Position();
    HandsPause();
    Xdo({"mousemove", "--sync", c.x + 20, lines[0].Middle()});
    Xdo({"mousedown", "1"});
    Xdo({"mousemove", "--sync", c.x + c.w / 2, c.y + c.h / 2});
    Xdo({"mousemove", "--sync", c.x + c.w / 2, c.y + c.h + 10});
    // A held hand is never quite still: the pointer below the window moves a pixel now and
    // then, as a hand's would. A drag's single jump there could go unseen by the toolkit
    // (seen about once in twenty runs side by side: no motion came until the release).
    int first = -1, second = -1, polls = 0;
    EXPECT_TRUE(WaitFor([&] {
        if (++polls % 10 == 0) Xdo({"mousemove", "--sync", c.x + c.w / 2 + (polls / 10) % 2, c.y + c.h + 10});
        return (first = Position()) > top + 20;
    }, 5000)) << ReadFile(out);
    const gfx::Image scrolling = Screen();
    EXPECT_TRUE(WaitFor([&] { return (second = Position()) > first + 20; }, 5000)) << first;
    // The screen shows the new position at the column's next paint, which a busy machine may
    // give a moment later; the drag, still held, scrolls on meanwhile.
    int differ = 0;
    WaitFor([&] {
        const gfx::Image further = Screen();
        differ = 0;
        for (int y = c.y + 10; y < c.y + c.h - 10; y += 3)
            for (int x = c.x + 10; x < c.x + c.w - 30; x += 3) differ += !Close(At(scrolling, x, y), At(further, x, y), 8);
        return differ > 50;
    }, 5000);
    Xdo({"mouseup", "1"});
    EXPECT_GT(differ, 50) << "the two screenshots show other lines";
    EXPECT_TRUE(WaitFor([&] { return SelectedObjects() > twoObjects; }, 5000)) << ReadFile(out);
    Key("ctrl+c");
    std::string longer;
    EXPECT_TRUE(WaitFor([&] { longer = Clipboard(); return longer.size() > two.size(); }, 5000)) << longer;
    EXPECT_EQ(all.substr(0, longer.size()), longer);

    // A click without moving empties the selection: the context menu greys Copy.
    Key("Home");
    ASSERT_TRUE(WaitFor([&] { return Position() == 0; }, 5000)) << ReadFile(out);
    Xdo({"mousemove", "--sync", c.x + c.w / 2, c.y + c.h / 2});
    Xdo({"click", "1"});
    EXPECT_TRUE(WaitFor([&] { return SelectedObjects() == 0; }, 5000)) << ReadFile(out);
    const gfx::Image beforeMenu = Screen();
    Xdo({"click", "3"});
    EXPECT_TRUE(WaitFor([&] { return !LinesWith(ReadFile(out), "reflow column: context menu, copy greyed").empty(); }, 5000))
        << ReadFile(out);
    int menu = 0;
    EXPECT_TRUE(WaitFor([&] {
        const gfx::Image s = Screen();
        menu = 0;
        for (int y = c.y + c.h / 2; y < std::min(c.y + c.h / 2 + 60, g.y + g.h); ++y)
            for (int x = c.x + c.w / 2; x < c.x + c.w / 2 + 80; ++x) menu += !Close(At(beforeMenu, x, y), At(s, x, y), 8);
        return menu > 500;
    }, 5000)) << "the menu on the screen: " << menu;
    Key("Escape");
    WaitForIdleReader();  // the menu has gone

    // The picture pointer: a click on the figure, Ctrl+C, a picture of its laid-out size.
    Command(kCmdPicturePointer);
    {
        int figureX = -1, figureY = -1;
        for (int page = 0; page < 30 && figureX < 0; ++page) {
            if (page > 0) WaitForIdleReader();  // the page turned and drawn
            const gfx::Image s = Screen();
            int l = 1 << 20, t = 1 << 20, r = -1, b = -1;
            // Above the page slider that floats over the column's bottom.
            const int bottom = c.y + c.h - 100;
            for (int y = c.y + 2; y < bottom; ++y)
                for (int x = c.x + 2; x < c.x + c.w - 20; ++x)
                    if (Coloured(At(s, x, y))) l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
            if (r - l > 20 && b - t > 20 && t > c.y + 5 && b < bottom - 5) {
                figureX = (l + r) / 2, figureY = (t + b) / 2;
                break;
            }
            Key("Next");
        }
        ASSERT_GE(figureX, 0) << "the figure on the screen";
        Xdo({"mousemove", "--sync", figureX, figureY});
        Xdo({"click", "1"});
        int w = -1, h = -1;
        EXPECT_TRUE(WaitFor([&] { return SelectedObjects(&w, &h) == 1 && w > 0; }, 5000)) << ReadFile(out);
        Key("ctrl+c");
        gfx::Image picture;
        EXPECT_TRUE(WaitFor([&] { picture = ClipboardPicture(); return !picture.empty(); }, 5000)) << "a picture";
        if (!picture.empty()) {
            EXPECT_EQ(picture.width(), w);
            EXPECT_EQ(picture.height(), h);
            int shown = 0;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x) shown += Coloured(picture.pixel(x, y));
            EXPECT_GT(shown, 100) << "the figure's picture, not a blank box";
        }
    }

    // Capture mode: a dragged area (upwards and to the left) reads back as the column's pixels.
    Command(kCmdHand);
    Key("Home");
    ASSERT_TRUE(WaitFor([&] { return Position() == 0; }, 5000)) << ReadFile(out);
    Command(kCmdCapture);
    WaitForStillScreen();
    const int ax = c.x + 40, ay = c.y + 20, aw = 220, ah = 90;
    Drag(ax + aw, ay + ah, ax, ay);
    gfx::Image area;
    EXPECT_TRUE(WaitFor([&] { area = ClipboardPicture(); return area.width() == aw && area.height() == ah; }, 5000))
        << area.width() << "x" << area.height();
    Xdo({"mousemove", "--sync", c.x + c.w / 2, c.y + c.h + 40});
    WaitForStillScreen();
    const gfx::Image now = Screen();
    Keep(now, "column-select-capture");
    if (area.width() == aw && area.height() == ah) {
        int probed = 0, equal = 0, ink = 0;
        for (int y = 1; y < ah; y += 7)
            for (int x = 1; x < aw; x += 5) {
                ++probed;
                equal += Close(area.pixel(x, y), At(now, ax + x, ay + y), 8);
                ink += Dark(area.pixel(x, y));
            }
        EXPECT_EQ(equal, probed) << "probed pixels equal the column's";
        EXPECT_GT(ink, 5) << "the area holds text";
    }
    Command(kCmdHand);

    // The bookmark tool: a click on a character of the first page asks the page view to place
    // a bookmark on that page, which asks for it in its dialog (dismissed here).
    Key("Home");
    ASSERT_TRUE(WaitFor([&] { return Position() == 0; }, 5000)) << ReadFile(out);
    Command(kCmdBookmarkTool);
    Xdo({"mousemove", "--sync", lines[0].left + 3, lines[0].Middle()});
    Xdo({"click", "1"});
    EXPECT_TRUE(WaitFor([&] { return !LinesWith(ReadFile(out), "reflow column: place tool 1 on page 0").empty(); }, 5000))
        << ReadFile(out);
    EXPECT_TRUE(WaitFor([&] { return !LinesWith(ReadFile(out), "bookmark dialog for page 0").empty(); }, 5000))
        << ReadFile(out);
    WaitFor([] { return !VisibleWindow("Bookmark").empty(); }, 10000);
    WaitForStillScreen();  // the dialog is up
    Key("Escape");
}

}  // namespace
