// The user marks a real book in the reader: every tool chosen from the main toolbar, a
// scribble, a light-pen stroke and an underline drawn, a bookmark placed through its dialog,
// a memo placed; the marks found on the screen by pixel probes, the book closed and opened
// again with every mark back in its place, a stroke erased, and the bookmark edited and
// deleted from its menu. xdotool plays the user; one session covers it all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/test_env.h"

namespace {

using namespace frametest;
using kvrfixture::Env;
using kvrfixture::ReadFile;

struct Point {
    int x, y;
};

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

int Luma(uint32_t rgb) { return (((rgb >> 16) & 0xFF) * 3 + ((rgb >> 8) & 0xFF) * 6 + (rgb & 0xFF)) / 10; }

class FrameMarking : public FrameWithBook {
protected:
    // The book in the single-page mode at its first page (after the front cover).
    void Open() {
        Start("BGFile=None\n", {book});
        ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);
        Command(32783);
        Command(32785);
        Xdo({"mousemove", 1270, 890});
        WaitForStillScreen(400, 8000);  // the opening zoom's last step and the page at its full size
        FindPage();
    }
    // The page of the single-page mode: along the middle row of the window, the run that is
    // not the view's plain background.
    void FindPage() {
        const gfx::Image shot = Screen();
        const int y = g.y + g.h / 2;
        const uint32_t background = At(shot, g.x + 40, y);
        int left = -1, right = -1;
        for (int x = g.x + 40; x < g.x + g.w - 40; ++x) {
            if (Close(At(shot, x, y), background, 8)) continue;
            if (left < 0) left = x;
            right = x;
        }
        ASSERT_GT(right - left, 100) << "no page on the screen";
        int top = y, bottom = y;
        const int mx = (left + right) / 2;
        while (top > g.y && !Close(At(shot, mx, top - 1), background, 8)) --top;
        while (bottom < g.y + g.h - 1 && !Close(At(shot, mx, bottom + 1), background, 8)) ++bottom;
        page = {left, top, right - left + 1, bottom - top + 1};
        ASSERT_GT(page.h, 150) << page.x << "," << page.y << " " << page.w << "x" << page.h;
    }
    Point On(double fx, double fy) const {
        return {page.x + static_cast<int>(page.w * fx), page.y + static_cast<int>(page.h * fy)};
    }
    // A tool's button on the main toolbar, found by its picture, pressed; the frame reports the
    // tool it now holds.
    void ChooseTool(int picture, int command, int tool) {
        if (!buttons.count(picture)) {
            // Found in its normal look (a pressed button looks otherwise: the place is kept).
            const gfx::Image shot = Screen();
            int bestX = -1, bestY = -1, best = 0;
            // The main toolbar floats over the frame's top band; in a frame narrower than its
            // one row it wraps, its rows growing upwards from there.
            for (int y = std::max(0, g.y - 100); y < g.y + 60 && best < 100; ++y)
                for (int x = g.x; x < g.x + g.w + 400 && best < 100; ++x) {
                    const int match = PictureMatch(shot, picture, x, y);
                    if (match > best) best = match, bestX = x, bestY = y;
                }
            ASSERT_GE(best, 90) << "button of command " << command;
            buttons[picture] = {bestX, bestY};
        }
        const int bestX = buttons[picture].x, bestY = buttons[picture].y;
        const size_t before = LinesWith(ReadFile(out), "after command " + std::to_string(command) + ":").size();
        Xdo({"mousemove", bestX + 8, bestY + 8, "click", 1});
        std::string line;
        ASSERT_TRUE(WaitFor([&] {
            const auto lines = LinesWith(ReadFile(out), "after command " + std::to_string(command) + ":");
            if (lines.size() > before) line = lines.back();
            return !line.empty();
        }, 5000)) << command;
        EXPECT_EQ(Field(line, "tool"), std::to_string(tool)) << line;
        Xdo({"mousemove", 1270, 890});
        WaitForStillScreen();  // the button's hover face went
    }
    void Drag(Point from, Point to) {
        // The pauses pace the stroke as a hand does.
        Xdo({"mousemove", from.x, from.y, "mousedown", 1});
        Wait(100);
        for (int i = 1; i <= 12; ++i) {
            Xdo({"mousemove", from.x + (to.x - from.x) * i / 12, from.y + (to.y - from.y) * i / 12});
            Wait(30);
        }
        Xdo({"mouseup", 1});
        WaitForIdleReader();  // the stroke is taken and drawn
    }
    void ClickAt(Point p) {
        Xdo({"mousemove", p.x, p.y, "click", 1});
        WaitForStillScreen();
    }
    // How many probes show a mark of the frame's black where the book's page was light: the
    // darkest pixel from a pixel above to one below each probe, darker than the clean page by
    // a third at least (a one-pixel line falls between two rows at half strength); probes over
    // dark parts of the page do not count. Out of `eligible` probes.
    int Marked(const gfx::Image& clean, const gfx::Image& shot, const std::vector<Point>& probes, int* eligible = nullptr) {
        int marked = 0, light = 0;
        for (const Point& p : probes) {
            if (Luma(At(clean, p.x, p.y)) < 100) continue;
            ++light;
            int drop = 0;
            for (int dy = -1; dy <= 1; ++dy)
                drop = std::max(drop, Luma(At(clean, p.x, p.y + dy)) - Luma(At(shot, p.x, p.y + dy)));
            marked += drop >= 50;
        }
        if (eligible) *eligible = light;
        return marked;
    }
    std::vector<Point> Along(Point from, Point to, int n = 8) {
        std::vector<Point> out;
        for (int i = 1; i < n; ++i) out.push_back({from.x + (to.x - from.x) * i / n, from.y + (to.y - from.y) * i / n});
        return out;
    }
    std::string Dump() { return wintest::RunTool({Env("QUORVANE_BIN_DIR") + "/kvrdump", book}).output; }
    int Records(const std::string& json, const std::string& kind) {
        const size_t at = json.find("\"" + kind + "\":");
        return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + kind.size() + 3);
    }
    void CloseReader() {
        ASSERT_TRUE(SendCommand(57665));
        ASSERT_TRUE(WaitExit(20000)) << ReadFile(out);
    }
    void WaitForDialog(int count) {
        ASSERT_TRUE(WaitFor([&] { return Count(ReadFile(out), "bookmark dialog for page") >= count; }, 5000))
            << ReadFile(out);
        std::string dialog;
        ASSERT_TRUE(WaitFor([&] { return !(dialog = VisibleWindow("Bookmark")).empty(); }, 10000));
        WaitForStillScreen();
        Xdo({"windowactivate", "--sync", dialog});
        WaitFor([&] { return Shell("xdotool getwindowfocus") == dialog + "\n"; }, 5000);
    }

    struct {
        int x, y, w, h;
    } page{};
    std::map<int, Point> buttons;
};

TEST_F(FrameMarking, EveryToolMarksTheBookAndTheMarksComeBackFromTheFile) {
    // The sample book: its first page comes with a memo, a scribble and an underline of its
    // own, and its last page with a bookmark.
    book = Env("QUORVANE_STATE_DIR") + "/marked by hand.kvr";
    ASSERT_TRUE(MakeBook(book));
    const std::string first = Dump();
    const int bookmarks = Records(first, "bookmarks"), scribbles = Records(first, "scribbles");
    const int lightPens = Records(first, "lightPens"), lines = Records(first, "lines"), memos = Records(first, "memos");
    Open();
    const gfx::Image clean = Screen();

    // Scribble (the pen's button), light pen and underline, each along a row of its own,
    // clear of the player the page's media item (at 0.75 to 0.80 of its height) shows.
    const Point s0 = On(0.10, 0.25), s1 = On(0.70, 0.25);
    const Point l0 = On(0.10, 0.70), l1 = On(0.70, 0.70);
    const Point u0 = On(0.30, 0.83), u1 = On(0.80, 0.83);
    ChooseTool(1207, 32830, 2);
    Drag(s0, s1);
    ChooseTool(1184, 32823, 3);
    Drag(l0, l1);
    ChooseTool(1192, 32824, 4);
    Drag(u0, u1);

    // A bookmark at the page's right edge, named in its dialog; a second click on that page
    // opens none.
    ChooseTool(1179, 32820, 1);
    const Point tabAt = On(0.97, 0.60);
    ClickAt(tabAt);
    WaitForDialog(1);
    Xdo({"type", "--delay", 20, "Tab one"});
    WaitForStillScreen();  // the name shows in its field
    Xdo({"key", "Return"});
    ASSERT_TRUE(WaitFor([&] { return VisibleWindow("Bookmark").empty(); }, 5000));
    WaitForIdleReader();  // the dialog's loop has ended
    ClickAt(On(0.5, 0.9));
    WaitForIdleReader();
    EXPECT_EQ(Count(ReadFile(out), "bookmark dialog for page"), 1) << "one bookmark a page";

    // A memo near the page's foot: its note (150 x 150 from the click down) covers none of the
    // rows probed here.
    ChooseTool(1198, 32825, 5);
    ClickAt(On(0.05, 0.86));
    // The eraser chosen and given back: its button comes out and the tool goes.
    ChooseTool(1211, 32831, 6);
    ChooseTool(1211, 32831, 0);
    WaitForIdleReader();

    const gfx::Image marked = Screen();
    int eligible = 0;
    const auto scribblePath = Along(s0, s1), penPath = Along(l0, l1), linePath = Along(u0, u1);
    EXPECT_EQ(Marked(clean, marked, scribblePath, &eligible), eligible) << "the scribble along its path";
    EXPECT_GE(eligible, 4);
    EXPECT_EQ(Marked(clean, marked, penPath, &eligible), eligible) << "the light pen along its path";
    EXPECT_GE(eligible, 4);
    EXPECT_EQ(Marked(clean, marked, linePath, &eligible), eligible) << "the underline along its path";
    EXPECT_GE(eligible, 4);
    // The light pen is wide, the scribble (pen width 1) is not.
    const std::vector<Point> penSide = {{(l0.x + l1.x) / 2, l0.y + 4}}, scribbleSide = {{(s0.x + s1.x) / 2, s0.y + 4}};
    EXPECT_EQ(Marked(clean, marked, penSide), 1) << "4 px off the light pen's path";
    EXPECT_EQ(Marked(clean, marked, scribbleSide), 0) << "4 px off the scribble's path";
    // The tab: white at half alpha over the view's background, right of the page's edge
    // (clear of its text).
    const Point tab{page.x + page.w + 42, tabAt.y + 8};
    const uint32_t before = At(clean, tab.x, tab.y), after = At(marked, tab.x, tab.y);
    EXPECT_NEAR(Luma(after), (Luma(before) + 255) / 2, 12) << std::hex << before << " " << after;

    // Closed and opened again: the file holds every mark, and the screen shows them in place.
    CloseReader();
    const std::string json = Dump();
    EXPECT_EQ(Records(json, "bookmarks"), bookmarks + 1) << json;
    EXPECT_EQ(Records(json, "scribbles"), scribbles + 1) << json;
    EXPECT_EQ(Records(json, "lightPens"), lightPens + 1) << json;
    EXPECT_EQ(Records(json, "lines"), lines + 1) << json;
    EXPECT_EQ(Records(json, "memos"), memos + 1) << json;
    Open();
    const gfx::Image again = Screen();
    EXPECT_EQ(Marked(clean, again, scribblePath, &eligible), eligible) << "the scribble back";
    EXPECT_EQ(Marked(clean, again, penPath, &eligible), eligible) << "the light pen back";
    EXPECT_EQ(Marked(clean, again, linePath, &eligible), eligible) << "the underline back";
    EXPECT_NEAR(Luma(At(again, tab.x, tab.y)), Luma(after), 6) << "the tab back";

    // The eraser down through the scribble (clear of the book's own one above it): it goes,
    // the light pen stays.
    ChooseTool(1211, 32831, 6);
    for (double fx : {0.45, 0.6}) Drag(On(fx, 0.23), On(fx, 0.30));
    ChooseTool(1211, 32831, 0);
    WaitForIdleReader();
    const gfx::Image erased = Screen();
    EXPECT_EQ(Marked(clean, erased, scribblePath), 0) << "the scribble went";
    EXPECT_EQ(Marked(clean, erased, penPath, &eligible), eligible) << "the light pen stayed";

    // The tab's menu: edit (its dialog again), then delete.
    const int dialogs = Count(ReadFile(out), "bookmark dialog for page");
    Xdo({"mousemove", tab.x, tab.y, "click", 3});
    ASSERT_TRUE(WaitFor([&] { return ReadFile(out).find("page view: context menu 2") != std::string::npos; }, 5000))
        << ReadFile(out);
    WaitForStillScreen();  // the menu is up
    Xdo({"key", "Down", "Down", "Return"});
    WaitForDialog(dialogs + 1);
    Xdo({"key", "ctrl+a"});
    Xdo({"type", "--delay", 20, "Renamed"});
    Xdo({"key", "Return"});
    ASSERT_TRUE(WaitFor([&] { return VisibleWindow("Bookmark").empty(); }, 5000));
    WaitForIdleReader();  // the dialog's loop has ended
    Xdo({"mousemove", tab.x, tab.y, "click", 3});
    ASSERT_TRUE(WaitFor([&] { return Count(ReadFile(out), "page view: context menu 2") == 2; }, 5000)) << ReadFile(out);
    WaitForStillScreen();  // the menu is up
    Xdo({"key", "Down", "Down", "Down", "Return"});
    Xdo({"mousemove", 1270, 890});
    WaitForIdleReader();
    EXPECT_NEAR(Luma(At(Screen(), tab.x, tab.y)), Luma(before), 6) << "the tab went";
    CloseReader();
    const std::string last = Dump();
    EXPECT_EQ(Records(last, "bookmarks"), bookmarks) << last;
    EXPECT_EQ(Records(last, "scribbles"), scribbles) << last;
    EXPECT_EQ(Records(last, "lightPens"), lightPens + 1) << last;
    EXPECT_EQ(Records(last, "lines"), lines + 1) << last;
    EXPECT_EQ(Records(last, "memos"), memos + 1) << last;
}

// The memo record that holds `text` in the book file (UTF-16, after its byte count, before its
// terminator and its place, size, ratio and font height); its font height, or -1 when no record
// holds the text.
int MemoFontHeightInFile(const std::string& file, const std::u16string& text) {
    std::string bytes;
    for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    const size_t at = file.find(bytes);
    if (at == std::string::npos || at < 2) return -1;
    const auto u16 = [&](size_t i) { return static_cast<uint8_t>(file[i]) | static_cast<uint8_t>(file[i + 1]) << 8; };
    if (u16(at - 2) != static_cast<int>(2 * (text.size() + 1))) return -1;  // the count takes the terminator
    const size_t height = at + bytes.size() + 2 + 4 * 2 + 4;
    if (height + 4 > file.size()) return -1;
    return static_cast<int>(u16(height) | u16(height + 2) << 16);
}

// A memo placed with the memo tool, written in, given another font height through its dialog
// and folded comes back when the book is opened again: at its place, open at its size (books
// keep their notes open), with its text and font height.
TEST_F(FrameMarking, AMemoWrittenInComesBackWithItsTextAndFontHeight) {
    constexpr uint32_t kTitleBand = 0x2C3C69, kEditGround = 0x9AAACD;
    book = Env("QUORVANE_STATE_DIR") + "/memo by hand.kvr";
    ASSERT_TRUE(MakeBook(book));
    Open();
    ASSERT_TRUE(Xdo({"windowactivate", "--sync", window}));
    ChooseTool(1198, 32825, 5);
    const Point at = On(0.5, 0.4);
    ClickAt(at);
    const auto noteAt = [&](const gfx::Image& shot) {
        return Close(At(shot, at.x + 60, at.y + 8), kTitleBand) && Close(At(shot, at.x + 60, at.y + 100), kEditGround);
    };
    ASSERT_TRUE(WaitFor([&] { return noteAt(Screen()); }, 5000)) << "a note at the click";

    // The new note has the keyboard.
    Xdo({"type", "--delay", 30, "Kept words"});
    // Its font button (left of the fold and delete buttons): the dialog takes a height.
    ClickAt({at.x + 150 - 7 - 10 - 2 * 14 + 5, at.y + 9});
    std::string dialog;
    ASSERT_TRUE(WaitFor([&] { return !(dialog = VisibleWindow("Font Size")).empty(); }, 10000)) << ReadFile(out);
    WaitForStillScreen();
    Xdo({"windowactivate", "--sync", dialog});
    Xdo({"key", "--clearmodifiers", "ctrl+a"});
    Xdo({"type", "--delay", 30, "20"});
    Xdo({"key", "Return"});
    ASSERT_TRUE(WaitFor([&] { return VisibleWindow("Font Size").empty(); }, 5000)) << "the dialog took 20";
    // Folded by its middle button: only the title picture is left of the note.
    ClickAt({at.x + 150 - 7 - 10 - 14 + 5, at.y + 9});
    ASSERT_TRUE(WaitFor([&] { return !Close(At(Screen(), at.x + 60, at.y + 100), kEditGround); }, 5000))
        << "the note folded";

    CloseReader();
    const std::string file = ReadFile(book);
    EXPECT_EQ(MemoFontHeightInFile(file, u"Kept words"), 20) << "the text and its font height in the book";

    Open();
    gfx::Image shot;
    ASSERT_TRUE(WaitFor([&] { return noteAt(shot = Screen()); }, 10000)) << "the note back at its place";
    EXPECT_TRUE(Close(At(shot, at.x + 140, at.y + 140), kEditGround)) << "open at its whole size";
    // Its text: dark strokes in the edit's first line, none in its lower half.
    const auto strokes = [&](int top, int bottom) {
        int dark = 0;
        for (int y = at.y + top; y < at.y + bottom; ++y)
            for (int x = at.x + 2; x < at.x + 140; ++x) dark += Luma(At(shot, x, y)) < 80;
        return dark;
    };
    EXPECT_GT(strokes(18, 44), 20) << "the text shows";
    EXPECT_EQ(strokes(90, 140), 0);
    CloseReader();
}

}  // namespace
