// The paginated reflow view (modes 6 and 7) in a real reader on a display of its own: a book
// whose text layer holds Korean and Latin text and a figure, read a screen page at a time,
// turned by keys, shown as a spread, and copied from to the clipboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/screenwatch/screen_watcher.h"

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
    // The reader on `book`, its display options as by default but for the page-turn
    // animation (option 1) and the reading-information panel (option 3).
    void StartReading(bool pageTurn, bool panel) {
        Start(std::string("BGFile=None\nViewMode=00000000") + (pageTurn ? "01000000" : "00000000") + "00000000" +
                  (panel ? "01000000" : "00000000") +
                  "0A000000000000000000000000000000"
                  "BF000000010000000100000001000000"
                  "010000000000000000000000CE\n",
              {book});
    }

    // Where the view last drew its pages, text and book edges, in screen pixels (its log).
    struct Box {
        int l = 0, t = 0, r = 0, b = 0;
        int W() const { return r - l; }
    };
    struct Edge {
        int side = -1;
        Box box;
        int u = 0, v = 0;
    };
    struct Geometry {
        Box page, text;
        float edge = 0;
        int pages = 0;
        std::vector<Edge> edges;
        const Edge* Side(int side) const {
            for (const Edge& e : edges)
                if (e.side == side) return &e;
            return nullptr;
        }
    };
    static bool ReadBox(std::istringstream& in, Box& box) {
        std::string word;
        in >> word;
        return std::sscanf(word.c_str(), "%d,%d,%d,%d", &box.l, &box.t, &box.r, &box.b) == 4;
    }
    bool Drawn(Geometry& geometry) {
        const std::string key = "reflow page view: page ";
        const auto lines = LinesWith(ReadFile(out), key);
        if (lines.empty()) return false;
        std::istringstream in(lines.back().substr(lines.back().find(key) + key.size() - 5));
        Geometry g;
        std::string word;
        while (in >> word) {
            if (word == "page" || word == "text") {
                if (!ReadBox(in, word == "page" ? g.page : g.text)) return false;
            } else if (word == "edge") {
                in >> g.edge;
            } else if (word == "pages") {
                in >> g.pages;
            } else if (word.rfind("side", 0) == 0) {
                Edge e;
                e.side = std::atoi(word.c_str() + 4);
                std::string u, v;
                if (!ReadBox(in, e.box) || !(in >> u >> v)) return false;
                e.u = std::atoi(u.c_str() + 1), e.v = std::atoi(v.c_str() + 1);
                g.edges.push_back(e);
            } else if (word == "right" || word == "second") {
                Box skip;
                ReadBox(in, skip);
            }
        }
        geometry = g;
        return g.page.W() > 0;
    }
    // Pixels of a box that are neither the window's background nor the paper.
    static int Drawing(const gfx::Image& shot, const Box& box, int fromY = -1) {
        int n = 0;
        for (int y = std::max(box.t, fromY); y < box.b; ++y)
            for (int x = box.l; x < box.r; ++x) {
                const uint32_t c = At(shot, x, y);
                n += !Close(c, 0x5A5A5A, 6) && !Close(c, 0xFFFFFF, 6);
            }
        return n;
    }
    // The document page (0-based) the view last reported, -1 before any.
    int DocPage() {
        const auto lines = LinesWith(ReadFile(out), "reflow page view: screen page ");
        const size_t at = lines.empty() ? std::string::npos : lines.back().find("(document page ");
        return at == std::string::npos ? -1 : std::atoi(lines.back().c_str() + at + 15);
    }
};

// One session: the book opens in mode 6 with text in its column; Page Down, End, Home and
// the wheel land on the screen pages they name; the figure shows its picture; mode 7 shows two columns of text; select all and copy
// puts the Korean and the Latin text on the clipboard, and a drag then copy only a part.
TEST_F(FrameReflow, ReadsTurnsShowsASpreadAndCopies) {
    book = kvrfixture::Env("QUORVANE_STATE_DIR") + "/mixed.kvr";
    ASSERT_TRUE(MakeBook(book, "variant mixed_scripts"));
    StartReading(false, true);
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

    // The panel over the view's top left corner closes by its box.
    Geometry drawn;
    ASSERT_TRUE(WaitFor([&] { return Drawn(drawn); }, 5000)) << ReadFile(out);
    const int viewLeft = drawn.page.l - 3, viewTop = drawn.page.t - 22;
    const Box panel{viewLeft, viewTop, viewLeft + 410, viewTop + 90};
    Xdo({"mousemove", "--sync", std::to_string(viewLeft + 385), std::to_string(viewTop + 6)});
    Xdo({"click", "1"});
    Xdo({"mousemove", "--sync", std::to_string(g.x + g.w / 2), std::to_string(g.y + g.h / 2)});
    gfx::Image closed;
    int changed = 0;
    EXPECT_TRUE(WaitFor([&] {
        closed = Screen();
        changed = 0;
        for (int y = panel.t; y < panel.b; ++y)
            for (int x = panel.l; x < panel.r; ++x) changed += !Close(At(first, x, y), At(closed, x, y), 24);
        return changed > 2000;
    }, 5000)) << "the panel's pixels changed: " << changed;
    first = std::move(closed);

    // The footer's number right-aligned 15 pixels below the text; the edge of the pages
    // still to read beside the page, that of the pages read beside the strip above it.
    ASSERT_GT(drawn.edge, 1.0f);
    const Edge* remaining = drawn.Side(3);
    const Edge* read = drawn.Side(0);
    ASSERT_TRUE(remaining && read) << ReadFile(out);
    ASSERT_GT(remaining->box.W(), 0);
    EXPECT_GT(Drawing(first, {drawn.text.r - 20, drawn.text.b + 15, drawn.text.r, drawn.text.b + 28}), 3)
        << "the footer's number";
    EXPECT_GT(Drawing(first, remaining->box), remaining->box.W() * 100) << "the remaining pages' edge";
    const int readPixels = Drawing(first, read->box, viewTop);

    Key("Next");
    ASSERT_TRUE(WaitForScreenPage(2)) << ReadFile(out);
    WaitForStillScreen();
    const gfx::Image second = Screen();
    int differ = 0;
    for (int y = g.y + 40; y < g.y + g.h - 40; y += 3)
        for (int x = g.x + 8; x < g.x + g.w - 8; x += 3) differ += !Close(At(first, x, y), At(second, x, y), 8);
    EXPECT_GT(differ, 100) << "the next screen page shows other text";

    Key("End");
    EXPECT_TRUE(WaitForScreenPage(count)) << "End: the last screen page; " << ScreenPage().first;
    // On the last page the read edge is wider and the footer shows another number.
    Geometry atEnd;
    EXPECT_TRUE(WaitFor([&] { return Drawn(atEnd) && atEnd.Side(0) && atEnd.Side(0)->box.W() > read->box.W(); }, 5000))
        << ReadFile(out);
    WaitForStillScreen();
    const gfx::Image last = Screen();
    if (atEnd.Side(0)) {
        EXPECT_GT(Drawing(last, atEnd.Side(0)->box, viewTop), readPixels) << "the read edge widens";
    }
    int numberDiffers = 0;
    for (int y = drawn.text.b + 15; y < drawn.text.b + 28; ++y)
        for (int x = drawn.text.r - 20; x < drawn.text.r; ++x) numberDiffers += !Close(At(first, x, y), At(last, x, y), 30);
    EXPECT_GT(numberDiffers, 3) << "the footer numbers the page";
    Key("Home");
    EXPECT_TRUE(WaitForScreenPage(1)) << "Home: the first screen page; " << ScreenPage().first;

    // A click on the remaining edge goes to the page it stands for: the distance d from the
    // edge's outer end, taken back through the texture's slant, counts pages from the end.
    {
        const Box& e = remaining->box;
        const int x = e.l + e.W() / 3, y = (e.t + e.b) / 2;
        int d = e.r - x - 1;
        if (remaining->v > 0) d = std::max(0, (d * remaining->u - (remaining->u - remaining->v) * e.W()) / remaining->v);
        int want = static_cast<int>(static_cast<float>(drawn.pages) * (drawn.edge - static_cast<float>(d)) / drawn.edge);
        want = std::clamp(want, 0, drawn.pages - 1);
        ASSERT_GT(want, 0) << "a click that goes somewhere";
        Xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
        Xdo({"click", "1"});
        int page = -1;
        EXPECT_TRUE(WaitFor([&] { return (page = DocPage()) == want; }, 5000)) << "edge click: page " << page << ", wanted " << want;
        Xdo({"mousemove", "--sync", std::to_string(g.x + g.w / 2), std::to_string(g.y + g.h / 2)});
        Key("Home");
        EXPECT_TRUE(WaitForScreenPage(1)) << ScreenPage().first;
    }

    // The figure shows its picture: one screen page has coloured pixels where a text page
    // has none. (The jump home rolls the pages: the look waits for the roll to end.)
    WaitForStillScreen();
    const int plain = Colour(Screen());
    int most = 0, figurePage = -1;
    // The picture comes from the render threads: each page is looked at for a while, and
    // longer on a second pass when a loaded machine made it late on the first. The look ends
    // on the page that shows it.
    for (int look : {400, 4000}) {
        for (int n = 2; n <= count && most <= 400; ++n) {
            Key("Next");
            EXPECT_TRUE(WaitForScreenPage(n)) << ScreenPage().first;
            WaitFor([&] {
                const int colour = Colour(Screen());
                if (colour > most) most = colour, figurePage = n;
                return most > 400;
            }, look);
        }
        if (most > 400) break;
        Key("Home");
        EXPECT_TRUE(WaitForScreenPage(1)) << ScreenPage().first;
    }
    EXPECT_LT(plain, 20) << "the first screen page is text only";
    EXPECT_GT(most, 400) << "the figure's colours";

    // The figure picked with the area pointer and copied: the clipboard holds a picture of
    // the figure's laid-out size (its coloured sheet lies inside it, with the figure's
    // margins around it) that shows more than paper.
    if (figurePage > 0) {
        ASSERT_TRUE(WaitForScreenPage(figurePage)) << ScreenPage().first;  // where the look ended
        WaitForStillScreen();
        const gfx::Image shot = Screen();
        Box sheet{1 << 20, 1 << 20, -1, -1};
        for (int y = g.y + 40; y < g.y + g.h - 40; ++y)
            for (int x = g.x + 8; x < g.x + g.w - 8; ++x) {
                const uint32_t c = At(shot, x, y);
                const int r = (c >> 16) & 0xFF, gr = (c >> 8) & 0xFF, b = c & 0xFF;
                if (std::max({r, gr, b}) - std::min({r, gr, b}) > 40 && x < drawn.page.r)
                    sheet = {std::min(sheet.l, x), std::min(sheet.t, y), std::max(sheet.r, x + 1), std::max(sheet.b, y + 1)};
            }
        ASSERT_GT(sheet.W(), 20) << "the figure's sheet on the screen";
        Command(32809);  // the area pointer
        Xdo({"mousemove", "--sync", std::to_string((sheet.l + sheet.r) / 2), std::to_string((sheet.t + sheet.b) / 2)});
        Xdo({"click", "1"});
        WaitForReaderAnswer();  // the figure is picked
        Key("ctrl+c");
        const std::string png = kvrfixture::Env("QUORVANE_STATE_DIR") + "/figure.png";
        gfx::Result<gfx::Image> picture = gfx::Error{"none"};
        EXPECT_TRUE(WaitFor([&] {
            Shell("xclip -selection clipboard -t image/png -o > " + png + " 2>/dev/null");
            picture = gfx::read_file(png);
            return picture && !picture->empty();
        }, 5000)) << "no picture on the clipboard";
        if (picture && !picture->empty()) {
            const int sheetH = sheet.b - sheet.t;
            EXPECT_GE(picture->width(), sheet.W()) << picture->width() << "x" << picture->height();
            EXPECT_LE(picture->width(), sheet.W() * 3 / 2 + 4);
            EXPECT_GE(picture->height(), sheetH);
            EXPECT_LE(picture->height(), sheetH * 3 / 2 + 4);
            int shown = 0;
            for (int y = 0; y < picture->height(); ++y)
                for (int x = 0; x < picture->width(); ++x) shown += !Close(picture->row(y)[x] & 0xFFFFFF, 0xFFFFFF, 16);
            EXPECT_GT(shown, 100) << "the figure's picture, not a white box";
        }
        Command(32810);  // the hand again
    }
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
    // Back to mode 6: its new layout has ended once the layout says it is ready again. (The view
    // names its screen page only when that changes: when the spread's layout was left before it
    // ended, mode 6 comes back to the page it named before.)
    const size_t readyBefore = LinesWith(ReadFile(out), "Ready!").size();
    Command(32899);
    ASSERT_TRUE(WaitFor([&] {
        return LinesWith(ReadFile(out), "Ready!").size() > readyBefore && ScreenPage().first == 1;
    }, 15000)) << ReadFile(out);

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
    // Each step once the reader has come round to the one before (as Click does): a press
    // that reaches the view before the pointer's arrival is no drag from that spot.
    Xdo({"mousemove", "--sync", std::to_string(left), std::to_string(top + 6)});
    WaitForReaderAnswer(5000);
    WaitForStillScreen(100, 2000);
    Xdo({"mousedown", "1"});
    WaitForReaderAnswer(5000);
    Xdo({"mousemove", "--sync", std::to_string((left + right) / 2), std::to_string(top + 40)});
    WaitForReaderAnswer(5000);
    Xdo({"mousemove", "--sync", std::to_string(right), std::to_string(top + 80)});
    WaitForReaderAnswer(5000);
    Xdo({"mouseup", "1"});
    WaitForReaderAnswer();  // the selection is taken
    Key("ctrl+c");
    std::string part;
    EXPECT_TRUE(WaitFor([&] { part = Clipboard(); return !part.empty() && part != all; }, 5000)) << part;
    EXPECT_LT(part.size(), all.size()) << part;
    EXPECT_NE(all.find(part.substr(0, std::min<size_t>(part.size(), 6))), std::string::npos) << part;
}

// With the page-turn animation on, a step to the next screen page plays the curl on the
// screen from frames made while the page was read: the screen passes through the leaf's
// frames before it settles on the new page.
TEST_F(FrameReflow, AStepCurlsTheLeafOnTheScreen) {
    book = kvrfixture::Env("QUORVANE_STATE_DIR") + "/curl.kvr";
    ASSERT_TRUE(MakeBook(book, "variant mixed_scripts"));
    StartReading(true, false);
    ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);
    // From the book's first page, so the step below also turns to the next document page (its
    // book edges change with the leaf's frames).
    Command(32783);
    Command(32899);
    ASSERT_TRUE(WaitForScreenPage(1, 15000)) << ReadFile(out);
    ASSERT_GE(ScreenPage().second, 3);
    ASSERT_TRUE(WaitFor([&] { return !LinesWith(ReadFile(out), "page-turn frames made for screen page 0 (5 forward").empty(); },
                        15000))
        << ReadFile(out);
    Geometry drawn;
    ASSERT_TRUE(WaitFor([&] { return Drawn(drawn); }, 5000)) << ReadFile(out);
    WaitForStillScreen(300, 3000);
    const gfx::Image before = Screen();

    Xdo({"windowactivate", "--sync", window});
    screenwatch::ScreenWatcher watcher(g_display, {drawn.page.l, drawn.page.t, drawn.page.W(), drawn.page.b - drawn.page.t});
    ASSERT_TRUE(watcher.Ok()) << watcher.Error();
    const screenwatch::Watch watch =
        watcher.KeyAndWatch("Next", std::chrono::milliseconds(500), std::chrono::milliseconds(8000));
    ASSERT_TRUE(WaitForScreenPage(2)) << ReadFile(out);
    EXPECT_FALSE(LinesWith(ReadFile(out), "curl forward from screen page 0").empty()) << ReadFile(out);
    EXPECT_TRUE(watch.settled);
    // The page left, the leaf's frames and the page turned to: more states than a plain change.
    EXPECT_GE(watch.states, 4) << "first change " << watch.firstChangeMs << " ms, last " << watch.lastChangeMs << " ms";
    const gfx::Image after = Screen();
    int differ = 0;
    for (int y = drawn.text.t; y < drawn.text.b; y += 3)
        for (int x = drawn.text.l; x < drawn.text.r; x += 3) differ += !Close(At(before, x, y), At(after, x, y), 8);
    EXPECT_GT(differ, 100) << "the screen settled on the next page's text";
}

// Command 32801: the text settings dialog over the book in front. Esc after a change leaves
// the record; with "every open book" ticked, OK gives both open books the new record.
TEST_F(FrameReflow, TextSettingsDialogEditsTheBooksRecords) {
    book = kvrfixture::Env("QUORVANE_STATE_DIR") + "/settings one.kvr";
    const std::string second = kvrfixture::Env("QUORVANE_STATE_DIR") + "/settings two.kvr";
    ASSERT_TRUE(MakeBook(book, "variant mixed_scripts"));
    ASSERT_TRUE(MakeBook(second, "variant mixed_scripts"));
    Start("BGFile=None\n", {book});
    ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);
    pid_t starter = Spawn({kvrfixture::Env("QUORVANE_BIN_DIR") + "/QuorvaneReader", "quorvanereader", second},
                          kvrfixture::Env("QUORVANE_STATE_DIR") + "/settings-second.out",
                          {"DISPLAY=" + g_display, "GDK_BACKEND=x11", "QUORVANE_NO_MODAL=1"});
    ASSERT_GT(starter, 0);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(out).find("Open document " + second) != std::string::npos; }, 30000))
        << ReadFile(out);
    Stop(starter);
    WaitForStillScreen(400, 8000);  // the loading window leaves the screen

    // Opens the dialog; where its controls stand on the screen, by id. The dialog logs their
    // places in its client area as it shows; where that area stands on the screen is asked of
    // the display, once the window manager has framed and placed the dialog: the dialog's own
    // look at its origin can come before that, from where it stood unframed.
    std::string dialog;
    std::map<std::string, frametest::Geometry> parts;
    auto open = [&] {
        const size_t before = LinesWith(ReadFile(out), "reflow text settings layout:").size();
        ASSERT_TRUE(SendCommand(32801));
        ASSERT_TRUE(WaitFor([&] { return LinesWith(ReadFile(out), "reflow text settings layout:").size() > before; }, 10000))
            << ReadFile(out);
        // Shown means mapped by the window manager, which frames and places a window first.
        ASSERT_TRUE(WaitFor([&] { return !(dialog = VisibleWindow("Text settings")).empty(); }, 10000));
        const frametest::Geometry d = ClientOrigin(dialog);
        const auto lines = LinesWith(ReadFile(out), "reflow text settings layout:");
        const std::string& last = lines.back();
        std::istringstream in(last.substr(last.find(':') + 1));
        parts.clear();
        for (std::string part; in >> part;) {
            const size_t eq = part.find('=');
            frametest::Geometry at;
            if (std::sscanf(part.c_str() + eq + 1, "%d,%d,%d,%d", &at.x, &at.y, &at.w, &at.h) != 4) continue;
            parts[part.substr(0, eq)] = frametest::Geometry {d.x + at.x, d.y + at.y, at.w, at.h};
        }
        ASSERT_EQ(parts.size(), 12u) << last;
    };
    // The press waits until the reader has come round to the move and the box's hover face
    // is drawn: a press that comes with the move itself can reach the toolkit before it has
    // seen the pointer enter the box, and the box then lets the click go. The box's new state
    // is waited for after the click.
    auto clickOn = [&](const std::string& id) {
        const frametest::Geometry at = parts.at(id);
        const std::string toggled = "reflow text settings box " + id + ":";
        const size_t before = LinesWith(ReadFile(out), toggled).size();
        ASSERT_TRUE(Xdo({"mousemove", "--sync", at.x + 8, at.y + at.h / 2}));
        ASSERT_TRUE(WaitForReaderAnswer());
        WaitForStillScreen(100, 2000);  // the box's hover face drawn
        ASSERT_TRUE(Xdo({"click", 1}));
        ASSERT_TRUE(WaitFor([&] { return LinesWith(ReadFile(out), toggled).size() > before; }, 10000))
            << "the click on box " << id << " at " << at.x + 8 << "," << at.y + at.h / 2 << " did not reach it\n"
            << ReadFile(out);
    };
    auto keys = [&](const std::string& sequence) {
        ASSERT_TRUE(Xdo({"windowactivate", "--sync", dialog}));
        ASSERT_EQ(wintest::RunTool(Words("xdotool key --clearmodifiers --delay 80", sequence), g_display).exit_code, 0);
    };

    open();
    if (HasFatalFailure()) return;
    EXPECT_NE(LinesWith(ReadFile(out), "reflow text settings opened:").back().find("gap 15 indent 10"), std::string::npos);
    clickOn("1105");
    if (HasFatalFailure()) return;
    keys("Escape");
    ASSERT_TRUE(WaitFor([&] { return ReadFile(out).find("reflow text settings cancelled:") != std::string::npos; }, 10000))
        << ReadFile(out);
    EXPECT_NE(LinesWith(ReadFile(out), "reflow text settings cancelled:").back().find("smooth 1"), std::string::npos)
        << "the change was live";
    EXPECT_TRUE(LinesWith(ReadFile(out), "reflow text settings applied to").empty());
    ASSERT_TRUE(WaitFor([&] { return VisibleWindow("Text settings").empty(); }, 10000)) << "the dialog left";

    // Opened again, the record still has its gap; every open book takes the new one.
    open();
    if (HasFatalFailure()) return;
    EXPECT_NE(LinesWith(ReadFile(out), "reflow text settings opened:").back().find("smooth 0"), std::string::npos)
        << LinesWith(ReadFile(out), "reflow text settings opened:").back();
    for (const char* box : {"1035", "1105", "1099"}) {
        clickOn(box);
        if (HasFatalFailure()) return;
    }
    keys("Return");
    ASSERT_TRUE(WaitFor([&] { return LinesWith(ReadFile(out), "reflow text settings applied to").size() >= 2; }, 10000))
        << ReadFile(out);
    const auto applied = LinesWith(ReadFile(out), "reflow text settings applied to");
    ASSERT_EQ(applied.size(), 2u);
    bool one = false, two = false;
    for (const std::string& line : applied) {
        EXPECT_NE(line.find("gap 15 indent 10 align 0 fixed 1 smooth 1"), std::string::npos) << line;
        one = one || line.find("settings one") != std::string::npos;
        two = two || line.find("settings two") != std::string::npos;
    }
    EXPECT_TRUE(one && two) << applied[0] << "\n" << applied[1];
    EXPECT_TRUE(WaitFor([&] { return VisibleWindow("Text settings").empty(); }, 10000)) << "the dialog left";
}

// A printed book of 115 pages read from its middle: the spread's page stays in the page box
// into mode 7, through resizes in steps (as a dragged border gives them, each ending in a new
// layout) and back, into mode 6 and out to mode 7 again.
TEST_F(FrameReflow, TheReadersPageStaysThroughModeSwitchesAndResizes) {
    book = kvrfixture::Env("QUORVANE_STATE_DIR") + "/place.kvr";
    ASSERT_EQ(wintest::RunTool({kvrfixture::Env("QUORVANE_BIN_DIR") + "/kvrfixture", "sample", book, "--pages", "115"})
                  .exit_code,
              0);
    StartReading(false, false);
    ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);
    for (int i = 0; i < 48; ++i) Command(32785);
    const auto pageBox = [&] { return Field(Command(32810), "page"); };
    const auto readies = [&] { return LinesWith(ReadFile(out), "Ready!").size(); };
    // A command or a resize, then its new layout's end.
    const auto laidOut = [&](const std::function<void()>& change) {
        const size_t before = readies();
        change();
        return WaitFor([&] { return readies() > before; }, 15000);
    };
    Command(32773);
    const std::string spread = pageBox();
    ASSERT_EQ(spread.substr(spread.find('/')), "/115") << spread;
    const auto resizeInSteps = [&](const char* mode) {
        for (int step : {1, 2, 3, 4, 3, 2, 1, 0}) {
            SCOPED_TRACE(std::string(mode) + ", resize step " + std::to_string(step));
            ASSERT_TRUE(laidOut([&] {
                Xdo({"windowsize", window, std::to_string(800 + 60 * step), std::to_string(600 + 35 * step)});
            })) << ReadFile(out);
            EXPECT_EQ(pageBox(), spread);
        }
    };
    ASSERT_TRUE(laidOut([&] { Command(32900); })) << ReadFile(out);
    EXPECT_EQ(pageBox(), spread) << "into mode 7";
    resizeInSteps("mode 7");
    ASSERT_TRUE(laidOut([&] { Command(32899); })) << ReadFile(out);
    EXPECT_EQ(pageBox(), spread) << "into mode 6";
    resizeInSteps("mode 6");
    ASSERT_TRUE(laidOut([&] { Command(32900); })) << ReadFile(out);
    EXPECT_EQ(pageBox(), spread) << "into mode 7 again";
}

// View > Text settings: the menu item at the foot of the View menu opens the dialog in each
// of the reflowed views (the strip's button is not the only way to it).
TEST_F(FrameReflow, TextSettingsComeFromTheViewMenuInEveryReflowedView) {
    book = kvrfixture::Env("QUORVANE_STATE_DIR") + "/settings menu.kvr";
    ASSERT_TRUE(MakeBook(book, "variant mixed_scripts"));
    Start("BGFile=None\n", {book});
    ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);
    for (const int mode : {32899, 32900, 32776}) {
        SCOPED_TRACE(mode);
        Command(mode);
        WaitForStillScreen(400, 8000);
        const size_t before = LinesWith(ReadFile(out), "reflow text settings opened").size();
        // The caption menu, the third menu (View), its last item.
        Click(g.x - kCaptionW / 2, g.y + kCaptionH / 2);
        wintest::RunTool(Words("xdotool key", "Down Down Down Right Up Return"), g_display);
        std::string dialog;
        ASSERT_TRUE(WaitFor([&] { return !(dialog = VisibleWindow("Text settings")).empty(); }, 10000)) << ReadFile(out);
        EXPECT_GT(LinesWith(ReadFile(out), "reflow text settings opened").size(), before);
        // The key goes to the dialog: the frame cannot take the focus while it is up.
        ASSERT_TRUE(Xdo({"windowactivate", "--sync", dialog}));
        ASSERT_EQ(wintest::RunTool(Words("xdotool key --clearmodifiers", "Escape"), g_display).exit_code, 0);
        ASSERT_TRUE(WaitFor([&] { return VisibleWindow("Text settings").empty(); }, 10000)) << "the dialog left";
    }
}

}  // namespace
