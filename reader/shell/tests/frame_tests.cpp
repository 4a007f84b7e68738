// The reader's main frame on a display of its own with a window manager:
// its border, caption strip, maximise, full screen, drags and close, checked in screenshots
// by pixel probes. xdotool plays the user.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "companions/common/companion_utils.h"
#include "platform/ipc.h"
#include "reader/records/messages.h"
#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/screenwatch/screen_watcher.h"

namespace {

using namespace frametest;
using kvrfixture::Env;
using kvrfixture::ReadFile;

TEST_F(Frame, RestoredFrameLinesCaptionStripAndCollapse) {
    Start();
    EXPECT_EQ(g, (Geometry {200, 100, 800, 600}));
    // On a loaded machine the strip may still be on its way to the screen.
    WaitForCaptionStrip(g.x - kCaptionW, g.y, {1330, 1374, 1349, 1342, 1335, 1339}, 15000);
    gfx::Image shot = Screen();
    const uint32_t lines[] = {0x181E41, 0x384695, 0x7682C3, 0x2B3681};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(Close(At(shot, g.x + i, g.y + 300), lines[i])) << "left line " << i;
        EXPECT_TRUE(Close(At(shot, g.x + 400, g.y + g.h - 1 - i), lines[i])) << "bottom line " << i;
        EXPECT_TRUE(Close(At(shot, g.x + g.w - 1 - i, g.y + 300), lines[i])) << "right line " << i;
    }
    EXPECT_FALSE(Close(At(shot, g.x + 4, g.y + 300), lines[3])) << "the client starts inside the lines";
    // The strip hangs left of a restored frame; the document buttons show their disabled face.
    ExpectCaptionStrip(shot, g.x - kCaptionW, g.y, {1330, 1374, 1349, 1342, 1335, 1339});

    Click(g.x - kCaptionW / 2, g.y + kCaptionH + kCaptionH / 2);  // collapse
    WaitForCaptionStrip(g.x - kCaptionW, g.y, {1330, 1370});
    shot = Screen();
    ExpectCaptionStrip(shot, g.x - kCaptionW, g.y, {1330, 1370});
    EXPECT_LT(PictureMatch(shot, 1349, g.x - kCaptionW, g.y + 2 * kCaptionH), 50) << "folded away";
    // The strip shrinks to its two buttons: under them the screen shows as it does below the
    // strip's full length.
    for (int row : {2, 4})
        EXPECT_EQ(At(shot, g.x - kCaptionW / 2, g.y + row * kCaptionH + kCaptionH / 2),
                  At(shot, g.x - kCaptionW / 2, g.y + 8 * kCaptionH))
            << "the strip still covers row " << row;
    Click(g.x - kCaptionW / 2, g.y + kCaptionH + kCaptionH / 2);  // expand
    EXPECT_TRUE(WaitForStripBesideFrame({1330, 1374, 1349, 1342, 1335, 1339}));
}

// The frame carries every size of the program's icon for the desktop's task lists; the
// satellite windows (the caption strip, the floating bars), which no task list shows, carry
// only the smallest, which keeps their start cheap. The icon comes once the frame and its main
// toolbar stand, also to the windows shown before it.
TEST_F(Frame, OnlyTheFrameCarriesTheProgramsLargeIcons) {
    Start();
    ASSERT_TRUE(WaitFor([] { return !VisibleWindow("Main toolbar").empty(); }, 15000)) << ReadFile(out);
    // The numbers of _NET_WM_ICON: for each picture its width, its height, then its pixels.
    const auto iconWidths = [](const std::string& id) {
        std::istringstream in(Shell("xprop -id " + id + " -notype -len 100000000 32c _NET_WM_ICON"));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<long> numbers;
        for (size_t at = text.find('='); at != std::string::npos && at < text.size();) {
            char* end = nullptr;
            const long n = std::strtol(text.c_str() + at + 1, &end, 10);
            if (end == text.c_str() + at + 1) break;
            numbers.push_back(n);
            at = static_cast<size_t>(end - text.c_str());
            if (at < text.size() && text[at] != ',') break;
        }
        std::vector<long> widths;
        for (size_t i = 0; i + 1 < numbers.size(); i += 2 + static_cast<size_t>(numbers[i] * numbers[i + 1]))
            widths.push_back(numbers[i]);
        return widths;
    };
    std::vector<long> frame;
    ASSERT_TRUE(WaitFor([&] { return (frame = iconWidths(window)).size() >= 2; }, 15000)) << "the program's icons";
    EXPECT_EQ(*std::max_element(frame.begin(), frame.end()), 256);
    const long smallest = *std::min_element(frame.begin(), frame.end());
    std::istringstream shown(VisibleWindowsOf(reader));
    int satellites = 0;
    for (std::string id; std::getline(shown, id);) {
        if (id.empty() || id == window) continue;
        ++satellites;
        EXPECT_EQ(iconWidths(id), std::vector<long>{smallest}) << "window " << id;
    }
    EXPECT_GE(satellites, 2) << "the caption strip and the main toolbar";
}

// A stored rectangle larger than the screen (saved on a bigger or unscaled screen) is fitted
// into it with room for the strip, so the caption buttons stay on the screen.
TEST_F(Frame, AStartRectangleLargerThanTheScreenKeepsTheStripOnIt) {
    std::ofstream(ini) << "[Flatleaf]\nStartX=50\nStartY=50\nWidth=3000\nHeight=2000\n"
                       << kvrfixture::ViewModeWithoutTip() << "\n";
    writeIni = false;
    Start();
    EXPECT_TRUE(WaitForStripBesideFrame({1330, 1374, 1349, 1342, 1335, 1339}));
    EXPECT_GE(g.x, kCaptionW) << g;
    EXPECT_LE(g.x + g.w, 1280) << g;
    EXPECT_LE(g.y + g.h, 900) << g;
    EXPECT_GT(g.w, 1000) << "the frame still takes the screen's width" << g;
}

TEST_F(Frame, MaximiseOnItsOwnMonitorAndBack) {
    Start();
    Key("alt+Return");
    WaitForIdleReader();
    EXPECT_EQ(WindowGeometry(window), g) << "no full screen without a document";
    // A click is lost on a strip a loaded machine has not shown yet.
    WaitForCaptionStrip(g.x - kCaptionW, g.y, {1330, 1374, 1349, 1342, 1335, 1339}, 15000);
    Click(g.x - kCaptionW / 2, g.y + 2 * kCaptionH + kCaptionH / 2);
    ASSERT_TRUE(WaitFor([this] { return WindowGeometry(window) == Geometry {0, 0, 1280, 900}; }, 10000))
        << WindowGeometry(window);
    WaitForCaptionStrip(0, 0, {1467, 1455, 1447, 1443, 1466, 1462});
    gfx::Image shot = Screen();
    EXPECT_FALSE(Close(At(shot, 0, 450), 0x181E41)) << "no border while maximised";
    ExpectCaptionStrip(shot, 0, 0, {1467, 1455, 1447, 1443, 1466, 1462});
    Click(kCaptionW / 2, 2 * kCaptionH + kCaptionH / 2);  // restore
    ASSERT_TRUE(WaitFor([this] { return WindowGeometry(window) == g; }, 10000)) << WindowGeometry(window);
    WaitForCaptionStrip(g.x - kCaptionW, g.y, {1330, 1374, 1349, 1342});
    ExpectCaptionStrip(Screen(), g.x - kCaptionW, g.y, {1330, 1374, 1349, 1342});
}

TEST_F(Frame, BandDragMovesEdgeDragResizesWithTheSizeNote) {
    Start();
    // Left of the main toolbar, which floats over the top band from 30 pixels in.
    const int bx = g.x + 15, by = g.y + 1;
    // The pauses pace the drag as a hand does.
    Xdo({"mousemove", bx, by, "mousedown", 1});
    Wait(200);
    Xdo({"mousemove", bx + 50, by + 20});
    Wait(100);
    Xdo({"mousemove", bx + 100, by + 50, "mouseup", 1});
    ASSERT_TRUE(WaitFor([this] { return WindowGeometry(window) == Geometry {g.x + 100, g.y + 50, g.w, g.h}; }, 10000))
        << WindowGeometry(window);
    g = WindowGeometry(window);
    WaitForCaptionStrip(g.x - kCaptionW, g.y, {1330, 1374, 1349, 1342});
    ExpectCaptionStrip(Screen(), g.x - kCaptionW, g.y, {1330, 1374, 1349, 1342});  // the strip follows

    // A press on the empty document area moves the restored frame too.
    const int cx = g.x + 400, cy = g.y + 300;
    Xdo({"mousemove", cx, cy, "mousedown", 1});
    Wait(200);  // pacing, as above
    Xdo({"mousemove", cx - 20, cy - 10});
    Wait(100);
    Xdo({"mousemove", cx - 40, cy - 30, "mouseup", 1});
    ASSERT_TRUE(WaitFor([this] { return WindowGeometry(window) == Geometry {g.x - 40, g.y - 30, g.w, g.h}; }, 10000))
        << WindowGeometry(window);
    g = WindowGeometry(window);
    WaitForStillScreen();

    const int ex = g.x + g.w - 2, ey = g.y + g.h / 2;
    Xdo({"mousemove", ex, ey, "mousedown", 1});
    Wait(200);  // pacing, as above
    Xdo({"mousemove", ex + 30, ey});
    Wait(100);
    Xdo({"mousemove", ex + 60, ey});
    // The note shows while the button is held.
    gfx::Image held;
    WaitFor([&] { return Close(At(held = Screen(), ex + 73, ey + 5), 0xFEEA83); }, 10000);
    // The note hangs at the pointer + (10, 2): its yellow ground inside a black line.
    EXPECT_TRUE(Close(At(held, ex + 60 + 10 + 3, ey + 2 + 3), 0xFEEA83)) << std::hex << At(held, ex + 73, ey + 5);
    Xdo({"mouseup", 1});
    ASSERT_TRUE(WaitFor([this] { return WindowGeometry(window).w == g.w + 60; }, 10000)) << WindowGeometry(window);
    EXPECT_TRUE(WaitFor([&] { return !Close(At(Screen(), ex + 73, ey + 5), 0xFEEA83); }, 10000))
        << "hidden half a second after release";
    EXPECT_NE(ReadFile(ini).find("StartX=200"), std::string::npos) << "nothing written before close";
}

TEST_F(Frame, FullScreenAndBackWithADocument) {
    const std::string book = Env("QUORVANE_STATE_DIR") + "/frame book.kvr";
    ASSERT_TRUE(MakeBook(book));
    Start("", {book});
    Key("alt+Return");
    ASSERT_TRUE(WaitFor([this] { return WindowGeometry(window) == Geometry {0, 0, 1280, 900}; }, 10000))
        << WindowGeometry(window);
    // A busy machine repaints the new size a while after the window manager gave it.
    gfx::Image shot;
    WaitFor([&] {
        shot = Screen();
        return !Close(At(shot, 0, 450), 0x181E41) && PictureMatch(shot, 1467, 0, 0) >= 95;
    }, 10000);
    EXPECT_FALSE(Close(At(shot, 0, 450), 0x181E41)) << "no border while full screen";
    // Full screen keeps the strip at the left edge, the document buttons enabled.
    ExpectCaptionStrip(shot, 0, 0, {1467, 1455, 1447, 1443, 1459, 1463});
    Key("alt+Return");
    EXPECT_TRUE(WaitFor([this] { return WindowGeometry(window) == g; }, 10000)) << WindowGeometry(window);
}

// The sample book, as the demo opens it, shows pages of text: rows of dark letters on white
// paper in the frame, where it was last read (its first chapter beside the title page).
TEST_F(Frame, SampleBookOpensOnPagesOfText) {
    const std::string book = Env("QUORVANE_STATE_DIR") + "/sample book.kvr";
    ASSERT_TRUE(MakeBook(book, "sample"));
    Start("BGFile=None\n", {book});
    // Rows of the frame's client that cross a line of print: mostly paper, broken by many
    // dark strokes. Counted as bands of such rows, top to bottom.
    const auto linesOfPrint = [this](const gfx::Image& shot) {
        int bands = 0;
        bool inBand = false;
        for (int y = g.y + 40; y < g.y + g.h - 40; ++y) {
            int paper = 0, strokes = 0;
            bool dark = false;
            for (int x = g.x + 8; x < g.x + g.w - 8; ++x) {
                const uint32_t p = At(shot, x, y);
                const int r = (p >> 16) & 0xFF, gr = (p >> 8) & 0xFF, b = p & 0xFF;
                const int luma = (r * 299 + gr * 587 + b * 114) / 1000;
                paper += r > 235 && gr > 235 && b > 235;
                if (luma < 110 && !dark) ++strokes;
                dark = luma < 110;
            }
            const bool print = strokes >= 12 && paper > (g.w - 16) / 3;
            if (print && !inBand) ++bands;
            inBand = print;
        }
        return bands;
    };
    gfx::Image shot;
    int lines = 0;
    WaitFor([&] {
        shot = Screen();
        return (lines = linesOfPrint(shot)) >= 15;
    }, 20000);
    EXPECT_GE(lines, 15) << "lines of print in the frame at " << g << "\n" << ReadFile(out);
}

// The side panels come up through the caption menu: the folder list under File, the search
// bar under Edit. Each takes the right 300 pixels of the client; at most one is shown.
TEST_F(Frame, SidePanelsFromTheCaptionMenu) {
    const std::string book = Env("QUORVANE_STATE_DIR") + "/panel book.kvr";
    ASSERT_TRUE(MakeBook(book));
    Start("BGFile=None\n", {book});
    const int inner = g.w - 8;
    const int listX = g.x + 4 + inner - 150, y = g.y + 300;
    // The document area is one colour once the loading window has left the screen.
    gfx::Image before;
    WaitFor([&] {
        before = Screen();
        return At(before, listX - 170, y) == At(before, g.x + 100, y);
    }, 5000);
    // A loaded machine can be slow to show a panel: each step waits (bounded) until the pixel
    // it is about shows the change, then the checks below judge the whole picture.
    const auto menu = [this](const std::string& keys, const std::function<bool(const gfx::Image&)>& shown) {
        Click(g.x - kCaptionW / 2, g.y + kCaptionH / 2);
        wintest::RunTool(Words("xdotool key", keys), g_display);
        WaitFor([&] { return shown(Screen()); }, 10000);
        WaitForStillScreen();
        return Screen();
    };
    // File > Library
    gfx::Image list = menu("Down Right Down Down Return", [&](const gfx::Image& s) {
        return At(s, listX, y) != At(before, listX, y) && At(s, listX - 170, y) != At(s, listX, y);
    });
    EXPECT_NE(At(list, listX, y), At(before, listX, y)) << "the folder list covers the right";
    EXPECT_EQ(At(list, listX, y), At(list, listX + 100, y + 200)) << "one plain panel";
    // Left of it the document, laid out anew for the narrower area, shows no panel.
    EXPECT_NE(At(list, g.x + 100, y), At(list, listX, y)) << "the document stays left of it";
    EXPECT_NE(At(list, listX - 170, y), At(list, listX, y)) << "300 pixels wide";

    // Edit > Search
    gfx::Image search = menu("Down Down Right Down Return", [&](const gfx::Image& s) {
        return At(s, listX, y) != At(list, listX, y);
    });
    EXPECT_NE(At(search, listX, y), At(before, listX, y)) << "the search bar takes the right";
    EXPECT_EQ(At(search, listX, y), At(search, listX + 100, y + 100));
    EXPECT_NE(At(search, listX - 170, y), At(search, listX, y)) << "300 pixels wide";
    EXPECT_NE(At(search, listX - 170, y), At(list, listX, y)) << "and the list went";
    // Edit > Search again hides it
    gfx::Image none = menu("Down Down Right Down Return", [&](const gfx::Image& s) {
        return At(s, listX, y) == At(before, listX, y);
    });
    EXPECT_EQ(At(none, listX, y), At(before, listX, y)) << "no panel: the document takes the whole width";
}

TEST_F(Frame, SkinOrGrey) {
    Start("BGFile=None\n");
    gfx::Image shot = Screen();
    EXPECT_TRUE(Close(At(shot, g.x + 100, g.y + 100), 0x969696)) << "no skin: grey 150";
    EXPECT_TRUE(Close(At(shot, g.x + 700, g.y + 500), 0x969696));
    Stop(reader);
    Start();
    shot = Screen();
    EXPECT_FALSE(Close(At(shot, g.x + 100, g.y + 100), 0x969696)) << "the default skin";
    EXPECT_FALSE(Close(At(shot, g.x + 100, g.y + 100), 0x000000));
}

// A floating bar's window by its title; an empty geometry while it is not shown.
Geometry BarGeometry(const std::string& title) {
    const std::string id = VisibleWindow(title);
    return id.empty() ? Geometry {} : WindowGeometry(id);
}

// Little-endian ints in hex and their bytes' sum, as the settings store structures.
std::string IntsLine(const std::vector<int>& values) {
    std::string out;
    unsigned sum = 0;
    char hex[4];
    for (int v : values)
        for (int i = 0; i < 4; ++i) {
            const unsigned byte = (static_cast<unsigned>(v) >> (8 * i)) & 0xFF;
            std::snprintf(hex, sizeof hex, "%02X", byte);
            out += hex;
            sum += byte;
        }
    std::snprintf(hex, sizeof hex, "%02X", sum & 0xFF);
    return out + hex;
}

// The best match of a library picture near (x, y): the bars lay out by their own rules.
int PictureNear(const gfx::Image& shot, int id, int x, int y) {
    int best = -1;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) best = std::max(best, PictureMatch(shot, id, x + dx, y + dy));
    return best;
}

TEST_F(Frame, CloseWritesWindowStateAndBarPlaces) {
    // (7, 8) as the settings store a point: two little-endian ints in hex and their byte sum.
    Start("MainToolBar=07000000080000000F\n");
    // The main toolbar stands at the place read, as far as the window manager let it.
    Geometry bar;
    ASSERT_TRUE(WaitFor([&] { return (bar = BarGeometry("Main toolbar")).w > 0; }, 15000));
    EXPECT_LE(std::abs(bar.x - 7) + std::abs(bar.y - 8), 8) << bar;
    const Geometry read = bar;
    Xdo({"windowmove", window, 240, 130});
    ASSERT_TRUE(WaitFor([this] { return WindowGeometry(window).x == 240; }, 10000));
    // The bars follow the frame's move.
    EXPECT_TRUE(WaitFor([&] {
        bar = BarGeometry("Main toolbar");
        return std::abs(bar.x - read.x - (240 - g.x)) + std::abs(bar.y - read.y - (130 - g.y)) <= 4;
    }, 10000)) << bar << " read at " << read << ", frame from " << g;
    WaitForStillScreen();
    bar = BarGeometry("Main toolbar");
    Click(240 - kCaptionW / 2, 130 + 3 * kCaptionH + kCaptionH / 2);  // exit
    int status = 0;
    ASSERT_TRUE(WaitFor([&] { return waitpid(reader, &status, WNOHANG) == reader; }, 15000)) << ReadFile(out);
    reader = -1;
    const std::string text = ReadFile(ini);
    EXPECT_NE(text.find("StartX=240"), std::string::npos) << text;
    EXPECT_NE(text.find("StartY=130"), std::string::npos) << text;
    EXPECT_NE(text.find("Width=1040"), std::string::npos) << text;
    EXPECT_NE(text.find("WndStatus=0"), std::string::npos) << text;
    EXPECT_NE(text.find("MainToolBar=" + IntsLine({bar.x, bar.y})), std::string::npos) << "where the main toolbar stood";
    EXPECT_NE(text.find("PageSlider"), std::string::npos) << text;
    const std::string log = ReadFile(out);
    EXPECT_NE(log.find("destroy"), std::string::npos);
}

// Each switch shows its view (the page view over the grey ground, a placeholder as white, the
// reflow group's page strip under its light header band beside the column's white paper, the
// paginated reflow view's white paper with its grey window ground at the right, the group view's
// pages over its grey ground) and asks the document
// once for the page it was on; a switch to the view shown (the page view serves modes 1 and
// 3 alike) asks nothing.
TEST_F(FrameWithBook, ViewSwitchesShowTheViewAndNavigateOnce) {
    StartWithBook("switch book");
    const int cx = g.x + g.w / 2, cy = g.y + g.h / 2, stripX = g.x + 40;
    Command(32772);  // start from the single page
    enum Shown { PageView, Placeholder, Paginated, Group, ReflowGroup };
    struct Step {
        int command;
        bool switches;
        int navigation;
        Shown shown;
    } steps[] = {
        {32773, false, 0, PageView},    // 3 -> 1: the page view shows both
        {32776, true, 1126, ReflowGroup},   // 1 -> 8
        {32772, true, 1126, PageView},  // 8 -> 3: the reflow group leaves as a whole
        {32899, true, 1146, Paginated},   // 3 -> 6
        {32900, false, 0, Paginated},     // 6 -> 7: the paginated view stays
        {32899, false, 0, Paginated},     // 7 -> 6
        {32902, true, 1126, Group},   // -> 9
        {32902, false, 0, Group},     // the view shown already
        {32772, true, 1126, PageView},
        {32772, false, 0, PageView},
    };
    std::string page;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "command " << step.command);
        const size_t before = LinesWith(ReadFile(out), "switch view:").size();
        Command(step.command);
        const auto lines = LinesWith(ReadFile(out), "switch view:");
        ASSERT_EQ(lines.size(), before + (step.switches ? 1 : 0)) << ReadFile(out);
        if (step.switches) {
            const std::string& line = lines.back();
            EXPECT_NE(line.find("navigate " + std::to_string(step.navigation) + " "), std::string::npos) << line;
            std::string at = line.substr(line.find("to page "));
            // A page not yet set (-1) is the first page once the paginated view has shown it.
            if (at == "to page -1") at = "to page 0";
            if (page.empty()) page = at;
            EXPECT_EQ(at, page) << "the page the document was on";
        }
        // Each view's look is waited for (bounded): a loaded machine may paint the switch late.
        const auto paperAt = [&](const gfx::Image& shot) {
            int paper = 0, samples = 0;
            for (int x = g.x + 8; x < g.x + g.w - 8; x += 4, ++samples) paper += Close(At(shot, x, cy), 0xFFFFFF);
            return paper * 2 > samples;
        };
        const auto groundNear = [&](const gfx::Image& shot, int from, int to) {
            for (int x = from; x < to; ++x)
                if (Close(At(shot, x, cy), 0x5A5A5A)) return true;
            return false;
        };
        gfx::Image shot;
        const auto looks = [&] {
            shot = Screen();
            switch (step.shown) {
                case ReflowGroup:
                    return Close(At(shot, stripX, g.y + 12), 0xE7E7E7) && Close(At(shot, g.x + g.w - 30, cy), 0xFFFFFF);
                case Paginated: return paperAt(shot) && groundNear(shot, g.x + g.w - 40, g.x + g.w);
                case Group: return groundNear(shot, g.x + 8, g.x + g.w - 8) && !Close(At(shot, stripX, cy), 0xFFFFFF);
                default:
                    return Close(At(shot, cx, cy), 0xFFFFFF) == (step.shown == Placeholder) &&
                           Close(At(shot, stripX, cy), 0xFFFFFF) == (step.shown == Placeholder);
            }
        };
        WaitForStillScreen();
        if (WaitFor(looks, 8000)) continue;
        // Not within the bound: what the screen shows, in the terms of the view expected.
        if (step.shown == ReflowGroup) {
            ADD_FAILURE() << "the strip's header band " << std::hex << At(shot, stripX, g.y + 12)
                          << ", the column's paper right of its lines " << At(shot, g.x + g.w - 30, cy);
        } else if (step.shown == Paginated) {
            EXPECT_TRUE(paperAt(shot)) << "the paper";
            EXPECT_TRUE(groundNear(shot, g.x + g.w - 40, g.x + g.w)) << "the window ground beside the pages";
        } else if (step.shown == Group) {
            EXPECT_TRUE(groundNear(shot, g.x + 8, g.x + g.w - 8)) << "the view's ground beside the fitted page";
            EXPECT_FALSE(Close(At(shot, stripX, cy), 0xFFFFFF)) << std::hex << At(shot, stripX, cy);
        } else {
            for (int x : {cx, stripX})
                EXPECT_EQ(Close(At(shot, x, cy), 0xFFFFFF), step.shown == Placeholder) << std::hex << At(shot, x, cy)
                                                                                      << " at x " << x;
        }
    }
}

// Closing a document keeps its frame's rectangle (in the main frame's client) for the next start.
TEST_F(FrameWithBook, ClosingADocumentKeepsItsRectangle) {
    extraEnv = {"QUORVANE_COUNTDOWN_MS=20"};  // the countdown before the updater, quickly
    StartWithBook("close book");
    // Asked to start the updater when the installation has none: it says so and stays.
    platform::ChannelMessage update;
    update.message = 1138;
    // Sent again while a busy reader refuses it.
    ASSERT_TRUE(WaitFor([&] { return platform::MessageChannel::Send(kReaderWindowClass, update, 5000).value_or(0) == 1; }, 30000));
    ASSERT_TRUE(WaitFor([this] { return ReadFile(out).find("the updater could not start") != std::string::npos; }, 5000));
    WaitForIdleReader();
    EXPECT_EQ(waitpid(reader, nullptr, WNOHANG), 0) << "the reader stays";
    ASSERT_TRUE(SendCommand(57602));
    // The page view zooms the book away before the close goes on.
    ASSERT_TRUE(WaitFor([this] { return ReadFile(out).find("Close document ") != std::string::npos; }, 20000))
        << ReadFile(out);
    ASSERT_TRUE(SendCommand(57665));
    int status = 0;
    ASSERT_TRUE(WaitFor([&] { return waitpid(reader, &status, WNOHANG) == reader; }, 15000)) << ReadFile(out);
    reader = -1;
    const std::string text = ReadFile(ini);
    const auto lines = LinesWith(text, "ChildWndRect=");
    ASSERT_EQ(lines.size(), 1u) << text;
    // Four little-endian ints in hex: the container stands inside the 4-pixel border.
    EXPECT_EQ(lines[0].substr(std::string("ChildWndRect=").size(), 16), "0400000004000000") << lines[0];
}

// Commands through the frame's command path, each checked in the state the frame reports
// after it: pointer mode, tool, capture, pen, checked main toolbar slots, the view-mode
// toolbar's slot, the bar fields and the radio positions of the document menu.
TEST_F(FrameWithBook, CommandsChangeTheirState) {
    StartWithBook("command book");
    struct Case {
        int command;
        const char* expected;  // key=value pairs
    } cases[] = {
        // Slot 5 (text fit off) is checked since the book's view became the active one.
        {32808, "pointer=1 slots=2,5 menu-pointer=1"},
        {32809, "pointer=2 slots=3,5 menu-pointer=2"},
        {32810, "pointer=0 slots=1,5 menu-pointer=0"},
        {32820, "tool=1 slots=5,11"},
        {32825, "tool=5 slots=5,12"},
        {32824, "tool=4 slots=5,13"},
        {32823, "tool=3 slots=5,14"},
        {32831, "tool=6 slots=5,16"},
        {32817, "capture=1 tool=0 slots=5,17"},
        {32842, "pen=10 slots=5,15 menu-pen=3 capture=0 tool=2"},
        {32840, "pen=3 menu-pen=1"},
        {32773, "viewslot=1 menu-mode=0"},
        {32858, "menu-place=0,4"},
        {32859, "menu-place=0,5"},
        {32860, "menu-place=0,6"},
        {32772, "viewslot=0 menu-mode=1"},
        {32856, "menu-place=1,6"},
        {32857, "menu-place=2,6"},
        {32855, "menu-place=0,6"},
        {32774, "viewslot=3 menu-mode=2"},
        {32775, "viewslot=2 menu-mode=3"},
        {32907, "fields=0000 bars=0000"},
        {32907, "fields=1111 bars=1110"},  // no slider outside the reflow modes
        {32888, "fields=1011 bars=1010"},
        {32888, "fields=1111 bars=1110"},
        {32880, "fields=1011 bars=1010"},
        {32901, "fields=1011"},            // the slider only in the reflow modes
    };
    for (const Case& c : cases) {
        const std::string line = Command(c.command);
        std::istringstream pairs(c.expected);
        std::string pair;
        while (pairs >> pair) {
            const size_t eq = pair.find('=');
            EXPECT_EQ(Field(line, pair.substr(0, eq)), pair.substr(eq + 1)) << c.command << ": " << line;
        }
    }
    // 32907 off: the bar fields reach vs.ini at close.
    Command(32907);
    ASSERT_TRUE(SendCommand(57665));
    int status = 0;
    ASSERT_TRUE(WaitFor([&] { return waitpid(reader, &status, WNOHANG) == reader; }, 15000)) << ReadFile(out);
    reader = -1;
    const auto lines = LinesWith(ReadFile(ini), "ViewMode=");
    ASSERT_EQ(lines.size(), 1u);
    // Fields 9 to 12 are bytes 36 to 51 of the block.
    EXPECT_EQ(lines[0].substr(std::string("ViewMode=").size() + 72, 32), std::string(32, '0')) << lines[0];
}


// The bars float at their default places beside the frame on a first start, move by their
// handles, close by their own buttons, and come back where they were left, as shown or
// hidden as they were, with the opacity the settings give.
TEST_F(FrameWithBook, BarsFloatAtTheirPlacesAndComeBackAfterARestart) {
    StartWithBook("bars book");
    Geometry main, page, modes;
    ASSERT_TRUE(WaitFor([&] {
        main = BarGeometry("Main toolbar");
        page = BarGeometry("Page toolbar");
        modes = BarGeometry("View-mode toolbar");
        return main.w && page.w && modes.w;
    }, 15000)) << ReadFile(out);
    // The main toolbar, wider than this frame in one row, wraps into rows within the frame's
    // width; its rows grow upwards from the one row's place, so they end where it would
    // (6 pixels into the frame's top band) and leave the pages free.
    EXPECT_EQ(main.x, g.x + 30);
    EXPECT_LE(main.x + main.w, g.x + g.w);
    EXPECT_EQ(main.y + main.h, g.y - 30 + 36);
    EXPECT_EQ(page.x, g.x + 30);
    EXPECT_EQ(page.y, g.y + g.h - 30);
    EXPECT_EQ(modes.x, g.x + 440);
    EXPECT_EQ(modes.y, g.y + g.h - 30);
    EXPECT_EQ(BarGeometry("Page slider").w, 0) << "no slider in the page view";
    // The open button after the handle, its spacer and the close button; the single-page
    // button likewise on the view-mode bar.
    gfx::Image shot;
    WaitFor([&] { return PictureNear(shot = Screen(), 1019, main.x + 54, main.y + 4) >= 95; }, 10000);
    EXPECT_GE(PictureNear(shot, 1019, main.x + 54, main.y + 4), 95);
    EXPECT_GE(PictureNear(shot, 1346, main.x + 4 + 32 + 5, main.y + 4 + 7), 95) << "the close button";
    const int modeShown = PictureNear(shot, 1043, modes.x + 61, modes.y + 4);  // checked when in mode 3
    EXPECT_GE(std::max(modeShown, PictureNear(shot, 1042, modes.x + 61, modes.y + 4)), 95);
    for (const char* bar : {"Main toolbar", "Page toolbar", "View-mode toolbar", "Page slider"})
        EXPECT_NE(ReadFile(out).find(std::string("bar alpha: ") + bar + " 191"), std::string::npos) << bar;

    // The main toolbar moves by its handle, in its first row.
    const int hx = main.x + 19, hy = main.y + 18;
    // The pauses pace the drag as a hand does.
    Xdo({"mousemove", hx, hy, "mousedown", 1});
    Wait(300);
    Xdo({"mousemove", hx - 30, hy + 70});
    Wait(200);
    Xdo({"mousemove", hx - 60, hy + 150, "mouseup", 1});
    ASSERT_TRUE(WaitFor([&] { return BarGeometry("Main toolbar").x == main.x - 60; }, 15000))
        << BarGeometry("Main toolbar");
    const Geometry moved = BarGeometry("Main toolbar");
    EXPECT_EQ(moved.y, main.y + 150);
    EXPECT_TRUE(WaitFor([&] { return PictureNear(Screen(), 1019, moved.x + 54, moved.y + 4) >= 95; }, 10000))
        << "the bar drew itself there";

    // The page toolbar closes by its own button, the rightmost item.
    Click(page.x + page.w - 4 - 7, page.y + page.h / 2);
    ASSERT_TRUE(WaitFor([&] { return BarGeometry("Page toolbar").w == 0; }, 15000));
    ASSERT_TRUE(SendCommand(57665));
    ASSERT_TRUE(WaitExit()) << ReadFile(out);
    const std::string saved = ReadFile(ini);
    EXPECT_NE(saved.find("MainToolBar=" + IntsLine({moved.x, moved.y})), std::string::npos) << saved;
    EXPECT_NE(saved.find("VMToolBar=" + IntsLine({modes.x, modes.y})), std::string::npos) << saved;
    const auto modeLines = LinesWith(saved, "ViewMode=");
    ASSERT_EQ(modeLines.size(), 1u) << saved;
    // Fields 9 to 12 (main, page, view-mode toolbar, slider) from byte 36 on: the page
    // toolbar's went off.
    EXPECT_EQ(modeLines[0].substr(std::string("ViewMode=").size() + 72, 32),
              "01000000" "00000000" "01000000" "01000000") << modeLines[0];

    // Again, with the places read back and another opacity.
    std::string places;
    for (const char* key : {"MainToolBar=", "PageToolBar=", "VMToolBar=", "PageSlider="})
        for (const std::string& line : LinesWith(saved, key)) places += line + "\n";
    const std::vector<int> fields = {0, 1, 0, 0, 10, 0, 0, 0, 128, 1, 0, 1, 1, 0, 0};
    std::remove(out.c_str());  // the new run's log only
    Start(places + "BGFile=None\nViewMode=" + IntsLine(fields) + "\n", {book});
    ASSERT_TRUE(WaitFor([&] { return BarGeometry("Main toolbar").w && BarGeometry("View-mode toolbar").w; }, 15000));
    const Geometry again = BarGeometry("Main toolbar");
    EXPECT_EQ(again.x, moved.x);
    EXPECT_EQ(again.y, moved.y);
    EXPECT_EQ(BarGeometry("View-mode toolbar").x, modes.x);
    WaitForIdleReader();
    EXPECT_EQ(BarGeometry("Page toolbar").w, 0) << "left closed";
    EXPECT_TRUE(WaitFor([&] { return PictureNear(Screen(), 1019, again.x + 54, again.y + 4) >= 95; }, 10000));
    for (const char* bar : {"Main toolbar", "Page toolbar", "View-mode toolbar", "Page slider"})
        EXPECT_NE(ReadFile(out).find(std::string("bar alpha: ") + bar + " 128"), std::string::npos) << bar;
}

// Alt+F4 after a click on a floating toolbar (which the window manager then takes for the
// active window) closes the reader as it would from its own window: the bar's frame stays,
// and the reader ends without a fault.
TEST_F(FrameWithBook, AltF4AfterAToolbarClickClosesTheReader) {
    StartWithBook("alt f4 book");
    Geometry main;
    ASSERT_TRUE(WaitFor([&] { return (main = BarGeometry("Main toolbar")).w > 0; }, 15000)) << ReadFile(out);
    // A press on the bar's grip hands the window manager a move, which the release ends. The
    // bar is moved a little and let go once it has followed: a release the window manager saw
    // before it took the move would leave it moving the bar.
    const std::string bar = VisibleWindow("Main toolbar");
    const int gx = main.x + 6, gy = main.y + 18;  // the grip, in the bar's first row
    Xdo({"mousemove", "--sync", gx, gy, "mousedown", 1});
    int step = 0;
    ASSERT_TRUE(WaitFor([&] {
        Xdo({"mousemove", gx, gy + 10 + (++step % 2) * 10});
        return BarGeometry("Main toolbar").y != main.y;
    }, 10000)) << "the bar follows its grip";
    Xdo({"mouseup", 1});
    const auto active = [] { return Shell("xdotool getactivewindow"); };
    ASSERT_TRUE(WaitFor([&] { return active() == bar + "\n"; }, 5000)) << "the bar is the active window: " << active();
    // Alt+F4 is the window manager's close of its active window. The request goes to the
    // window manager itself: right after a move the window manager here now and then hands the
    // key on to the window instead of acting on it.
    screenwatch::ScreenWatcher watcher(g_display);
    ASSERT_TRUE(watcher.AskWindowManagerToClose(std::stoul(bar))) << watcher.Error();
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return waitpid(reader, &status, WNOHANG) == reader; }, 20000))
        << "the reader still runs; main toolbar " << BarGeometry("Main toolbar") << "\n" << ReadFile(out);
    reader = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// The updater's quit coming while the book still opens behind its loading window (a start
// with a book, asked to quit as soon as its window shows): the close waits for the open and
// the reader ends cleanly.
TEST_F(Frame, AQuitWhileTheBookOpensEndsTheReaderCleanly) {
    const std::string book = Env("QUORVANE_STATE_DIR") + "/quit while opening.kvr";
    ASSERT_TRUE(MakeBook(book));
    out = Env("QUORVANE_STATE_DIR") + "/frame-reader.out";
    std::ofstream(out, std::ios::trunc).close();  // an earlier start's lines would answer the wait
    const std::vector<std::string> args = {Env("QUORVANE_BIN_DIR") + "/QuorvaneReader", "quorvanereader", book};
    reader = Spawn(args, out, {"DISPLAY=" + g_display, "GDK_BACKEND=x11", "QUORVANE_NO_MODAL=1", "QUORVANE_DEBUG_OUTPUT=1"});
    ASSERT_GT(reader, 0);
    ASSERT_TRUE(WaitFor([this] { return ReadFile(out).find("Main window shown") != std::string::npos; }, 30000))
        << ReadFile(out);
    platform::ChannelMessage quit;
    quit.message = WM_UPDATER_QUIT;
    ASSERT_TRUE(platform::MessageChannel::Send(kReaderWindowClass, quit, 15000).has_value());
    int status = -1;
    ASSERT_TRUE(WaitFor([&] { return waitpid(reader, &status, WNOHANG) == reader; }, 30000)) << ReadFile(out);
    reader = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << ReadFile(out);
    EXPECT_NE(ReadFile(out).find("the quit message came from updater.exe"), std::string::npos) << ReadFile(out);
}

}  // namespace
