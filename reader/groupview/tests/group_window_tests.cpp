// The group view (view mode 9) in a real reader on a display of its own: a book of white
// pages with two text regions each is read unit by unit, the current region standing out
// undimmed, the neighbours beside the current page, the book's title on its generated cover,
// and an area copied in capture mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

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
        int markX = -1, markY = -1, markW = 0, markH = 0;  // the first bookmark mark drawn
    };
    bool Last(State& s) {
        const auto lines = LinesWith(ReadFile(out), "group view: unit ");
        if (lines.empty()) return false;
        const std::string& l = lines.back();
        float zoom = 0;
        return std::sscanf(l.c_str() + l.find("group view: unit "),
                           "group view: unit %d / %d region %d / %d page %d fit %d,%d,%d,%d zoom %f at %d,%d content %dx%d",
                           &s.unit, &s.units, &s.region, &s.regions, &s.page, &s.x, &s.y, &s.w, &s.h, &zoom, &s.viewX,
                           &s.viewY, &s.contentW, &s.contentH) == 14 &&
               (l.find(" mark ") == std::string::npos ||
                std::sscanf(l.c_str() + l.find(" mark "), " mark %d,%d,%d,%d", &s.markX, &s.markY, &s.markW, &s.markH) == 4);
    }
    ::testing::AssertionResult WaitForUnit(int unit, State& s, int ms = 8000) {
        if (WaitFor([&] { return Last(s) && s.unit == unit; }, ms)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "unit " << s.unit << " of " << s.units << ", wanted " << unit;
    }
    static int Grey(uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }
    // A drag as a hand makes it: pressed, moved in steps, released.
    void Drag(int x0, int y0, int x1, int y1) {
        Xdo({"mousemove", "--sync", std::to_string(x0), std::to_string(y0)});
        Xdo({"mousedown", "1"});
        ASSERT_TRUE(WaitForReaderAnswer());  // the press handled before the pointer moves
        for (int i = 1; i <= 12; ++i) {
            Xdo({"mousemove", "--sync", std::to_string(x0 + (x1 - x0) * i / 12), std::to_string(y0 + (y1 - y0) * i / 12)});
            ASSERT_TRUE(WaitForReaderAnswer());  // each step handled before the next
        }
        Xdo({"mouseup", "1"});
        WaitForIdleReader();  // the drag is taken and drawn
    }
    // Opens the book in view mode 9 at page 0's page unit.
    void OpenAtFirstPage(State& s) {
        Start("BGFile=None\n", {book});
        ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);
        Command(32902);
        ASSERT_TRUE(WaitFor([&] { return Last(s) && s.units == 14; }, 15000)) << ReadFile(out);
        Command(32783);
        ASSERT_TRUE(WaitForUnit(1, s));
        Key("Next");
        ASSERT_TRUE(WaitForUnit(2, s));
        ASSERT_TRUE(WaitFor([&] { return Close(At(Screen(), s.x + s.w / 2, s.y + s.h / 2), 0xFFFFFF, 6); }, 10000));
    }
    int Records(const std::string& kind) {
        const std::string json = wintest::RunTool({kvrfixture::Env("QUORVANE_BIN_DIR") + "/kvrdump", book}).output;
        const size_t at = json.find("\"" + kind + "\":");
        return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + kind.size() + 3);
    }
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
    // The unit counter along the bottom fills from the left in blue.
    EXPECT_TRUE(Close(At(shot, s.viewX + 4, s.viewY + s.contentH + 5), 0x0000FF, 40))
        << "the unit counter's bar: " << std::hex << At(shot, s.viewX + 4, s.viewY + s.contentH + 5);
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
    const auto [bx, by] = onScreen(300, 300);  // between the two lines of text
    const auto [lx, ly] = onScreen(30, 115);   // left of the region
    // The frame before the step showed the whole page white: the region is looked at once
    // the page around it shows dimmed.
    const auto dimmed = [](uint32_t c) { return std::abs(Grey(c) - kDimmedWhite) <= 12; };
    EXPECT_TRUE(WaitFor([&] {
        shot = Screen();
        return Close(At(shot, rx, ry), 0xFFFFFF, 6) && dimmed(At(shot, bx, by)) && dimmed(At(shot, lx, ly));
    }, 10000)) << "the region undimmed: " << std::hex << At(shot, rx, ry);
    // At the content's centre.
    EXPECT_NEAR(rx, s.viewX + s.contentW / 2, 2);
    EXPECT_NEAR(ry, s.viewY + s.contentH / 2, 2);
    EXPECT_TRUE(Close(At(shot, rx, ry), 0xFFFFFF, 6)) << "the region undimmed";
    EXPECT_NEAR(Grey(At(shot, bx, by)), kDimmedWhite, 12) << "the page outside the region";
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

// A bookmark placed with the bookmark tool through its dialog shows its mark with "(P1)";
// the mark's context menu goes to its page from a region of it.
TEST_F(FrameGroup, BookmarkMarkAndItsMenu) {
    book = kvrfixture::Env("QUORVANE_STATE_DIR") + "/bookmarked.kvr";
    ASSERT_TRUE(MakeBook(book, "variant text_regions"));
    State s;
    OpenAtFirstPage(s);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Field(Command(32820), "tool"), "1");
    Xdo({"mousemove", "--sync", std::to_string(s.x + s.w - 20), std::to_string(s.y + s.h / 3)});
    Xdo({"click", "1"});
    std::string dialog;
    ASSERT_TRUE(WaitFor([&] { return !(dialog = VisibleWindow("Bookmark")).empty(); }, 10000)) << ReadFile(out);
    WaitForStillScreen();  // the dialog is drawn
    Xdo({"windowactivate", "--sync", dialog});
    WaitFor([&] { return Shell("xdotool getwindowfocus") == dialog + "\n"; }, 5000);
    Xdo({"type", "--delay", 20, "Tab one"});
    WaitForStillScreen();  // the name shows in its field
    Xdo({"key", "Return"});
    ASSERT_TRUE(WaitFor([&] { return VisibleWindow("Bookmark").empty(); }, 5000));
    ASSERT_TRUE(WaitFor([&] { return Last(s) && s.markW > 0; }, 8000)) << ReadFile(out);
    // "(P1)" in black inside the mark.
    int dark = 0;
    EXPECT_TRUE(WaitFor([&] {
        const gfx::Image shot = Screen();
        dark = 0;
        for (int y = s.markY; y < s.markY + s.markH; ++y)
            for (int x = s.markX; x < s.markX + s.markW; ++x) dark += Grey(At(shot, x, y)) < 90;
        return dark > 5;
    }, 8000)) << "the mark's label: " << dark << " dark pixels";
    // No tool: Return goes to the first region; the mark's menu then goes back to its page.
    EXPECT_EQ(Field(Command(32820), "tool"), "0");
    Key("Return");
    ASSERT_TRUE(WaitForUnit(3, s));
    ASSERT_TRUE(WaitFor([&] { return Last(s) && s.markW > 0; }, 8000)) << ReadFile(out);
    Xdo({"mousemove", "--sync", std::to_string(s.markX + s.markW / 2), std::to_string(s.markY + s.markH / 2)});
    Xdo({"click", "3"});
    ASSERT_TRUE(WaitFor([&] { return ReadFile(out).find("group view: context menu, mark 1") != std::string::npos; }, 5000))
        << ReadFile(out);
    WaitForStillScreen();  // the menu is up
    Xdo({"key", "Down", "Down", "Down", "Return"});  // previous unit, next unit, (the line), go to
    EXPECT_TRUE(WaitForUnit(2, s)) << ReadFile(out);
    EXPECT_EQ(s.page, 0);
}

// The annotation tools over the group view: a scribble drawn across page 0 shows in its
// colour at half strength, the eraser takes it away, and the book keeps exactly the stroke
// left when it is closed.
TEST_F(FrameGroup, ScribbleEraseAndTheBookKeepsWhatIsLeft) {
    book = kvrfixture::Env("QUORVANE_STATE_DIR") + "/marked.kvr";
    ASSERT_TRUE(MakeBook(book, "variant text_regions"));
    State s;
    OpenAtFirstPage(s);
    ASSERT_FALSE(HasFatalFailure());
    Command(32842);  // a pen 10 pixels wide
    EXPECT_EQ(Field(Command(32830), "tool"), "2");
    const int y = s.y + s.h / 2, x0 = s.x + s.w / 5, x1 = s.x + 4 * s.w / 5;
    Drag(x0, y, x1, y);
    // The frame's black at alpha 0x80 over the white page.
    const int mx = (x0 + x1) / 2;
    gfx::Image shot;
    EXPECT_TRUE(WaitFor([&] {
        shot = Screen();
        return Close(At(shot, mx, y), 0x7F7F7F, 8);
    }, 8000)) << std::hex << At(shot, mx, y);
    EXPECT_TRUE(Close(At(shot, mx, y - 12), 0xFFFFFF, 6)) << "the page above the stroke";

    // The eraser along the same line takes it away.
    EXPECT_EQ(Field(Command(32831), "tool"), "6");
    Drag(x0, y, x1, y);
    EXPECT_TRUE(WaitFor([&] {
        shot = Screen();
        return Close(At(shot, mx, y), 0xFFFFFF, 6);
    }, 8000)) << std::hex << At(shot, mx, y);

    // A second stroke stays; the book holds exactly it after the reader closes.
    EXPECT_EQ(Field(Command(32830), "tool"), "2");
    const int y2 = s.y + s.h / 4;
    Drag(x0, y2, x1, y2);
    EXPECT_TRUE(WaitFor([&] { return Close(At(Screen(), mx, y2), 0x7F7F7F, 8); }, 8000));
    ASSERT_TRUE(SendCommand(57665));
    ASSERT_TRUE(WaitExit(20000)) << ReadFile(out);
    EXPECT_EQ(Records("scribbles"), 1);
}

// Memos over the group view: the memo tool places a note at the press on the current page,
// the note takes the keyboard, its delete button takes another one away, and the book keeps
// the memo written in; opened again in view mode 9, the note is back at its place with its
// text.
TEST_F(FrameGroup, MemosArePlacedWrittenDeletedAndKept) {
    constexpr uint32_t kTitleBand = 0x2C3C69, kEditGround = 0x9AAACD;
    book = kvrfixture::Env("QUORVANE_STATE_DIR") + "/memos.kvr";
    ASSERT_TRUE(MakeBook(book, "variant text_regions"));
    State s;
    OpenAtFirstPage(s);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Field(Command(32825), "tool"), "5");
    const int ax = s.x + s.w / 8, ay = s.y + s.h / 8;
    const int bx = ax, by = s.y + s.h / 2;
    const auto noteAt = [&](const gfx::Image& shot, int x, int y) {
        return Close(At(shot, x + 60, y + 8), kTitleBand) && Close(At(shot, x + 60, y + 100), kEditGround);
    };
    Xdo({"mousemove", "--sync", std::to_string(ax), std::to_string(ay)});
    Xdo({"click", "1"});
    ASSERT_TRUE(WaitFor([&] { return noteAt(Screen(), ax, ay); }, 8000)) << "a note at the press\n" << ReadFile(out);
    Xdo({"type", "--delay", 30, "Group note"});
    // Its first line now holds dark strokes.
    EXPECT_TRUE(WaitFor([&] {
        const gfx::Image shot = Screen();
        int dark = 0;
        for (int y = ay + 18; y < ay + 40; ++y)
            for (int x = ax + 2; x < ax + 140; ++x) dark += Grey(At(shot, x, y)) < 80;
        return dark > 10;
    }, 5000)) << "the typed words in the note";

    // A second note, taken away again by its delete button (the right one of the three).
    Xdo({"mousemove", "--sync", std::to_string(bx), std::to_string(by)});
    Xdo({"click", "1"});
    ASSERT_TRUE(WaitFor([&] { return noteAt(Screen(), bx, by); }, 8000)) << "a second note\n" << ReadFile(out);
    Xdo({"mousemove", "--sync", std::to_string(bx + 150 - 7 - 10 + 5), std::to_string(by + 9)});
    Xdo({"click", "1"});
    ASSERT_TRUE(WaitFor([&] { return ReadFile(out).find("group view: memo on page 0 deleted") != std::string::npos; }, 8000))
        << ReadFile(out);
    EXPECT_TRUE(WaitFor([&] { return !noteAt(Screen(), bx, by); }, 5000)) << "the second note gone";
    EXPECT_TRUE(noteAt(Screen(), ax, ay)) << "the first note stays";

    ASSERT_TRUE(SendCommand(57665));
    ASSERT_TRUE(WaitExit(20000)) << ReadFile(out);
    EXPECT_EQ(Records("memos"), 1);
    std::string words;
    for (char c : std::string("Group note")) words += {c, '\0'};
    EXPECT_NE(ReadFile(book).find(words), std::string::npos) << "the memo's text in the book";

    // Opened again and shown in view mode 9: the note at its place.
    OpenAtFirstPage(s);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(WaitFor([&] { return noteAt(Screen(), ax, ay); }, 8000)) << "the kept note back at its place";
}

}  // namespace

namespace {

// Of the side-by-side pixel pairs in a box of the screen, the share whose green differs by
// more than 100: decoded text has many such edges, a thumbnail blown up to the page's size
// next to none.
double Edges(const gfx::Image& shot, int x0, int y0, int x1, int y1) {
    long pairs = 0, edges = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x + 1 < x1; ++x) {
            ++pairs;
            edges += std::abs(static_cast<int>((At(shot, x, y) >> 8) & 0xFF) -
                              static_cast<int>((At(shot, x + 1, y) >> 8) & 0xFF)) > 100;
        }
    return pairs ? static_cast<double>(edges) / pairs : 0;
}

constexpr double kSharp = 0.01;

}  // namespace

// A text book in a window whose pages are drawn no larger than 800 pixels: the group view's
// current page and the horizontal strip's pages after a page-down (the first of them only
// partly in view) come sharp, not left as their thumbnails.
TEST_F(FrameGroup, PagesComeSharpInTheGroupViewAndTheHorizontalStrip) {
    book = kvrfixture::Env("QUORVANE_STATE_DIR") + "/sharp text.kvr";
    ASSERT_TRUE(MakeBook(book, "sample"));
    Start("BGFile=None\n", {book});
    ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);

    Command(32902);
    State s;
    ASSERT_TRUE(WaitFor([&] { return Last(s) && s.units > 2; }, 15000)) << ReadFile(out);
    Command(32783);
    ASSERT_TRUE(WaitForUnit(1, s));
    Key("Next");
    ASSERT_TRUE(WaitForUnit(2, s));
    ASSERT_EQ(s.page, 0);
    ASSERT_LE(std::max(s.w, s.h), 800);
    double sharp = 0;
    EXPECT_TRUE(WaitFor([&] {
        sharp = Edges(Screen(), s.x + s.w / 10, s.y + s.h / 10, s.x + s.w * 9 / 10, s.y + s.h * 9 / 10);
        return sharp > kSharp;
    }, 25000)) << "the group view's page stays blurred: edges " << sharp;

    // The horizontal strip, a page on: every page in view (runs of page between the ground's
    // gaps along the middle row), the partly shown first one too.
    Command(32775);
    WaitForStillScreen(400, 8000);
    Key("Next");
    const int row = g.y + g.h / 2;
    std::vector<std::pair<int, int>> pages;
    std::vector<double> found;
    const bool allSharp = WaitFor([&] {
        const gfx::Image shot = Screen();
        pages.clear();
        found.clear();
        int start = -1;
        for (int x = g.x + 2; x <= g.x + g.w - 2; ++x) {
            const bool ground = x == g.x + g.w - 2 || Close(At(shot, x, row), 0x5A5A5A, 8);
            if (!ground && start < 0) start = x;
            if (ground && start >= 0) {
                if (x - start >= 60) pages.emplace_back(start, x);
                start = -1;
            }
        }
        if (pages.size() < 2) return false;
        bool all = true;
        for (const auto& [l, r] : pages) {
            found.push_back(Edges(shot, l + 4, g.y + g.h / 4, r - 4, g.y + g.h * 3 / 4));
            all = all && found.back() > kSharp;
        }
        return all;
    }, 25000);
    std::string seen;
    for (size_t i = 0; i < pages.size() && i < found.size(); ++i)
        seen += " [" + std::to_string(pages[i].first) + "," + std::to_string(pages[i].second) + "] " + std::to_string(found[i]);
    EXPECT_TRUE(allSharp) << "pages in view and their edges:" << seen;
    EXPECT_GE(pages.size(), 2u) << seen;
}
