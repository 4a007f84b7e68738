// The search panel in the reader on a display of its own: a book opened with a search word
// opens the panel searching; a word typed and Enter fill the list; a click on a hit turns the
// page and highlights it; the panel widens by its left strip and hides by its title picture.
// One reader session, as the user would go through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/test_env.h"

namespace {

using namespace frametest;
using kvrfixture::Env;
using kvrfixture::ReadFile;

// "shown/busy/rows" of the search panel as the frame reports it.
struct SearchState {
    bool shown = false, busy = false;
    int rows = -1;
};

SearchState ParseSearch(const std::string& field) {
    SearchState s;
    int shown = 0, busy = 0;
    if (std::sscanf(field.c_str(), "%d/%d/%d", &shown, &busy, &s.rows) != 3) return {};
    s.shown = shown;
    s.busy = busy;
    return s;
}

// The panel's left edge on the screen: its five grip lines on the row `y`.
int FindGrip(const gfx::Image& shot, int fromX, int toX, int y) {
    const uint32_t grip[5] = {0xB9B9B9, 0xE7E7E7, 0xE7E7E7, 0xD4D4D4, 0xB9B9B9};
    for (int x = fromX; x + 5 <= toX; ++x) {
        bool all = true;
        for (int i = 0; i < 5 && all; ++i) all = Close(At(shot, x + i, y) & 0xFFFFFF, grip[i], 2);
        if (all) return x;
    }
    return -1;
}

// Pixels of the search highlight (half-transparent blue over the page) in a rectangle.
int BluePixels(const gfx::Image& shot, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; y += 1)
        for (int x = x0; x < x1; x += 1) {
            const uint32_t p = At(shot, x, y);
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (b > 200 && r < 170 && g < 170 && b - r > 60) ++n;
        }
    return n;
}

class FrameSearch : public FrameWithBook {
protected:
    SearchState State() { return ParseSearch(Field(Command(32772), "search")); }
    // Waits for an idle panel that took a new search (its rows differ from `not`, or `rows`).
    bool WaitIdle(const std::function<bool(const SearchState&)>& want, SearchState* last) {
        return WaitFor([&] {
            *last = State();
            return last->shown && !last->busy && want(*last);
        }, 15000);
    }
    // Starts the reader on the sample book as `name`, searching for `word` from the start, and
    // waits for the panel's hits; then finds the panel's grip (x) and its top (y) on the screen.
    void StartSearching(const std::string& name, const std::string& word, int& px, int& py) {
        book = Env("QUORVANE_STATE_DIR") + "/" + name + ".kvr";
        ASSERT_TRUE(MakeBook(book, "sample"));
        Start("BGFile=None\n", {"/WORD=" + word, "/FILE=" + book});
        SearchState s;
        ASSERT_TRUE(WaitIdle([](const SearchState& st) { return st.rows > 0; }, &s)) << s.rows << "\n" << ReadFile(out);
        const gfx::Image shot = Screen();
        const int midY = g.y + g.h / 2;
        px = FindGrip(shot, g.x + g.w / 3, g.x + g.w, midY);
        ASSERT_GT(px, 0) << "no panel grip on the screen";
        py = midY;
        while (py > g.y && Close(At(shot, px, py - 1) & 0xFFFFFF, 0xB9B9B9, 2)) --py;
    }
    // Types `word` into the query box of the panel at (px, py), after clearing it, and Enter.
    void Query(int px, int py, const std::string& word) {
        Click(px + 60, py + 45);
        Key("ctrl+a BackSpace");
        wintest::RunTool(Words("xdotool type --delay 20 " + word), g_display);
        Key("Return");
    }
};

TEST_F(FrameSearch, TypedWordListsHitsAClickTurnsToOneAndThePanelResizesAndHides) {
    // Opened with a search word, the book shows the panel searching for it.
    int px = 0, py = 0;
    ASSERT_NO_FATAL_FAILURE(StartSearching("searchbook", "gatherings", px, py));
    const int midY = g.y + g.h / 2;
    SearchState s;
    gfx::Image shot;

    // A word the book does not hold, then one it does: typed into the query box, Enter.
    Query(px, py, "zqxjw");
    ASSERT_TRUE(WaitIdle([](const SearchState& st) { return st.rows == 0; }, &s)) << s.rows;
    Query(px, py, "mould");
    ASSERT_TRUE(WaitIdle([](const SearchState& st) { return st.rows > 0; }, &s)) << s.rows;

    // A click on the first hit (the selected row) turns to its page and marks the word.
    const std::string before = Field(Command(32772), "page");
    // The list may be painted a moment after its rows are counted.
    int rowY = -1;
    WaitFor([&] {
        shot = Screen();
        for (int y = py + 80; y < py + 200 && rowY < 0; ++y) {
            const uint32_t p = At(shot, px + 40, y);
            const int r = (p >> 16) & 0xFF, b = p & 0xFF;
            if (std::abs(b - r) > 40) rowY = y + 4;  // the selection's colour
        }
        return rowY > 0;
    }, 10000);
    ASSERT_GT(rowY, 0) << "no selected row in the list";
    Click(px + 40, rowY);
    std::string page;
    EXPECT_TRUE(WaitFor([&] {
        page = Field(Command(32772), "page");
        return page != before && !page.empty() && page[0] != '#';
    }, 10000)) << before << " -> " << page;
    int blue = 0;
    EXPECT_TRUE(WaitFor([&] {
        blue = BluePixels(Screen(), g.x + 10, g.y + 60, px - 10, g.y + g.h - 10);
        return blue > 30;
    }, 10000)) << "highlight pixels: " << blue;

    // The left strip dragged 100 pixels to the left widens the panel.
    Xdo({"mousemove", px + 2, midY, "mousedown", 1});
    Xdo({"mousemove", px - 40, midY});
    Xdo({"mousemove", px - 98, midY});
    Xdo({"mousemove", px - 98, midY, "mouseup", 1});
    WaitForReaderAnswer();  // the drag was taken
    int moved = -1;
    EXPECT_TRUE(WaitFor([&] {
        moved = FindGrip(Screen(), g.x + 10, g.x + g.w, midY);
        return std::abs(moved - (px - 98)) <= 2;
    }, 5000)) << "grip at " << moved << ", wanted " << px - 98;

    // A drag that starts on the title picture keeps the panel; a click on it hides it.
    shot = Screen();
    int picX = -1, best = 0, bestX = 0, bestY = 0;
    for (int y = py; y < py + 14; ++y)
        for (int x = moved; x < g.x + g.w; ++x) {
            const int match = PictureMatch(shot, 1168, x, y);
            if (match > best) best = match, bestX = x, bestY = y;
        }
    if (best >= 95) picX = bestX;
    ASSERT_GT(picX, 0) << "no title picture; best " << best << "% at " << bestX << "," << bestY << ", panel top " << py;
    EXPECT_NEAR(bestY, py + 7, 2);
    Xdo({"mousemove", picX + 6, py + 12, "mousedown", 1});
    Xdo({"mousemove", picX - 60, py + 12});
    Xdo({"mousemove", picX - 60, py + 12, "mouseup", 1});
    WaitForIdleReader();
    EXPECT_TRUE(State().shown);
    Click(picX + 6, py + 12);
    EXPECT_TRUE(WaitFor([&] { return !State().shown; }, 5000));
}

// The main bar's search button opens the panel beside a spread fitted to the window: the
// document area narrows and the page view lays the spread out anew for it at once, whole and
// in its middle (not left where the wider view had it, cut by the panel, until something
// else lays the pages out).
TEST_F(FrameSearch, OpeningThePanelLaysTheSpreadOutForTheNarrowerArea) {
    StartWithBook("narrowed book");
    ASSERT_EQ(Field(Command(32773), "viewslot"), "1");  // two pages side by side
    Command(32785);                                       // two pages, not the cover alone
    Command(32797);                                       // fitted to the window
    ASSERT_TRUE(WaitForStillScreen(400, 8000));
    // On the frame's middle row, between the view's ground at its left edge and `end` (the
    // view's end): where the pages begin and end. The ground is the view's plain colour.
    const int cy = g.y + g.h / 2;
    struct Row {
        int viewLeft = -1, left = -1, right = -1;
        int Middle() const { return (left + right) / 2; }
    };
    const auto ground = [](uint32_t p) { return Close(p, 0x5A5A5A, 8); };
    const auto row = [&](const gfx::Image& shot, int end) {
        Row r;
        for (int x = g.x; x < end && r.viewLeft < 0; ++x)
            if (ground(At(shot, x, cy))) r.viewLeft = x;
        for (int x = std::max(r.viewLeft, g.x); x < end; ++x)
            if (!ground(At(shot, x, cy))) {
                if (r.left < 0) r.left = x;
                r.right = x;
            }
        return r;
    };
    gfx::Image first;
    int viewEnd = -1;  // one past the view's last column: its last ground pixel on the row
    Row wide;
    ASSERT_TRUE(WaitFor([&] {
        first = Screen();
        for (viewEnd = g.x + g.w; viewEnd > g.x && !ground(At(first, viewEnd - 1, cy));) --viewEnd;
        wide = row(first, viewEnd);
        return wide.viewLeft > 0 && wide.left > wide.viewLeft && std::abs(wide.Middle() - (wide.viewLeft + viewEnd) / 2) <= 4;
    }, 10000)) << "pages on the middle row " << wide.left << ".." << wide.right << " in the view " << wide.viewLeft
               << ".." << viewEnd;

    // The search button of the main bar (its picture 1283), where the user finds it.
    const std::string bar = VisibleWindow("Main toolbar");
    ASSERT_FALSE(bar.empty());
    const Geometry at = ClientOrigin(bar);
    int bx = -1, by = -1;
    for (int y = at.y; y < at.y + at.h && bx < 0; ++y)
        for (int x = at.x; x < at.x + at.w && bx < 0; ++x)
            if (PictureMatch(first, 1283, x, y) >= 95) bx = x, by = y;
    ASSERT_GE(bx, 0) << "no search button on the main bar at " << at;
    ASSERT_TRUE(Xdo({"mousemove", bx + 8, by + 8, "click", 1}));
    // Only the screen is asked from here on: a command would lay the pages out itself.
    int px = -1;
    ASSERT_TRUE(WaitFor([&] { return (px = FindGrip(Screen(), g.x + g.w / 3, g.x + g.w, cy)) > 0; }, 10000))
        << "no panel grip on the screen";
    Row narrow;
    EXPECT_TRUE(WaitFor([&] {
        narrow = row(Screen(), px);
        return narrow.left > narrow.viewLeft && narrow.right < px - 1 &&
               std::abs(narrow.Middle() - (narrow.viewLeft + px) / 2) <= 4;
    }, 10000)) << "pages on the middle row " << narrow.left << ".." << narrow.right << " in the view "
               << narrow.viewLeft << ".." << px << "; before the panel " << wide.left << ".." << wide.right << " in "
               << wide.viewLeft << ".." << viewEnd;
    EXPECT_LT(narrow.right - narrow.left, wide.right - wide.left) << "the fitted spread is smaller";
}

}  // namespace

// With two books open, a hit of the book behind (searched while it was in front) brings that
// book forward and turns it to the hit; the book in front is not the one left showing.
TEST_F(FrameSearch, AHitOfTheBookBehindBringsItForward) {
    int px = 0, py = 0;
    ASSERT_NO_FATAL_FAILURE(StartSearching("searched book", "gatherings", px, py));
    SearchState s;
    Query(px, py, "mould");
    ASSERT_TRUE(WaitIdle([](const SearchState& st) { return st.rows > 0; }, &s)) << s.rows;
    const std::string searchedPage = Field(Command(32772), "page");

    // A second book, handed over by a second start, opens in front.
    const std::string second = Env("QUORVANE_STATE_DIR") + "/front book.kvr";
    ASSERT_TRUE(MakeBook(second, "shapes"));
    pid_t starter = Spawn({Env("QUORVANE_BIN_DIR") + "/QuorvaneReader", "quorvanereader", second},
                          Env("QUORVANE_STATE_DIR") + "/second-start.out",
                          {"DISPLAY=" + g_display, "GDK_BACKEND=x11", "QUORVANE_NO_MODAL=1"});
    ASSERT_GT(starter, 0);
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Open document " + second); }, 30000)) << ReadFile(out);
    Stop(starter);
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "first page ready"); }, 15000)) << ReadFile(out);
    Command(32787);  // the book in front at its last page: its page is its own
    const std::string frontPage = Field(Command(32772), "page");
    ASSERT_NE(frontPage, searchedPage) << "the second book is not in front";

    // The searched book's hits are still listed; a click on the selected one.
    int rowY = -1;
    WaitFor([&] {
        const gfx::Image shot = Screen();
        for (int y = py + 80; y < py + 200 && rowY < 0; ++y) {
            const uint32_t p = At(shot, px + 40, y);
            const int r = (p >> 16) & 0xFF, b = p & 0xFF;
            if (std::abs(b - r) > 40) rowY = y + 4;
        }
        return rowY > 0;
    }, 10000);
    ASSERT_GT(rowY, 0) << "no selected row in the list";
    Click(px + 40, rowY);
    std::string page;
    EXPECT_TRUE(WaitFor([&] {
        page = Field(Command(32772), "page");
        return page != frontPage && !page.empty() && page[0] != '#';
    }, 10000)) << "the front book's page stayed: " << frontPage << " -> " << page;
    EXPECT_NE(page, searchedPage) << "the searched book did not turn to its hit";
}
