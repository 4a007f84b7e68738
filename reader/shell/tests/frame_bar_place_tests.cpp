// The floating bars against the frame's size, read from the windows' real geometry: each bar
// within the frame's width, none over another, and each back at its place once the frame
// comes back from filling the screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/test_env.h"

namespace {

using namespace frametest;
using kvrfixture::ReadFile;

const char* const kBars[] = {"Main toolbar", "Page toolbar", "View-mode toolbar"};

class FrameBars : public FrameWithBook {
protected:
    std::vector<Geometry> Bars() {
        std::vector<Geometry> out;
        for (const char* title : kBars) {
            const std::string id = VisibleWindow(title);
            out.push_back(id.empty() ? Geometry {} : ClientOrigin(id));
        }
        return out;
    }
    static std::string Describe(const std::vector<Geometry>& bars) {
        std::ostringstream s;
        for (size_t i = 0; i < bars.size(); ++i) s << kBars[i] << " " << bars[i] << "; ";
        return s.str();
    }
    // Each bar shown, within the frame's width, and none over another.
    ::testing::AssertionResult BarsKeepApartWithin(const Geometry& frame, const std::vector<Geometry>& bars) {
        for (size_t i = 0; i < bars.size(); ++i) {
            const Geometry& b = bars[i];
            if (b.w == 0) return ::testing::AssertionFailure() << kBars[i] << " not shown";
            if (b.x < frame.x || b.x + b.w > frame.x + frame.w)
                return ::testing::AssertionFailure() << kBars[i] << " sticks out of the frame " << frame << ": "
                                                     << Describe(bars);
            if (i > 0 && (b.y < frame.y || b.y + b.h > frame.y + frame.h))
                return ::testing::AssertionFailure() << kBars[i] << " leaves the frame " << frame << ": "
                                                     << Describe(bars);
            for (size_t j = 0; j < i; ++j) {
                const Geometry& o = bars[j];
                if (b.x < o.x + o.w && o.x < b.x + b.w && b.y < o.y + o.h && o.y < b.y + b.h)
                    return ::testing::AssertionFailure() << kBars[i] << " lies over " << kBars[j] << ": "
                                                         << Describe(bars);
            }
        }
        return ::testing::AssertionSuccess();
    }
    // Resizes the frame and waits until the bars have followed it (a still screen).
    void ResizeFrame(int w, int h) {
        ASSERT_TRUE(Xdo({"windowsize", "--sync", window, w, h}));
        ASSERT_TRUE(WaitFor([&] { return WindowGeometry(window).w == w; }, 10000)) << WindowGeometry(window);
        WaitForStillScreen(500, 5000);
        g = WindowGeometry(window);
    }
};

TEST_F(FrameBars, BarsKeepInsideAShrunkFrameWithoutCoveringEachOther) {
    StartWithBook("bar place book");
    WaitForStillScreen(500, 5000);
    EXPECT_TRUE(BarsKeepApartWithin(g, Bars())) << "at start";
    for (const auto& [w, h] : {std::pair {800, 600}, std::pair {500, 400}, std::pair {640, 480}}) {
        ResizeFrame(w, h);
        std::vector<Geometry> bars;
        EXPECT_TRUE(WaitFor([&] { return BarsKeepApartWithin(g, bars = Bars()); }, 5000))
            << BarsKeepApartWithin(g, bars).message() << " in a frame of " << w << "x" << h;
    }
}

// Filling the screen and coming back, by full screen or by the caption's maximise button,
// puts every bar back where it stood.
TEST_F(FrameBars, BarsComeBackFromAFrameThatFilledTheScreen) {
    StartWithBook("bar back book");
    WaitForStillScreen(500, 5000);
    const std::vector<Geometry> before = Bars();
    const std::function<void()> roads[] = {
        [&] { Key("alt+Return"); },
        [&] { Click(g.x - kCaptionW / 2, g.y + 2 * kCaptionH + kCaptionH / 2); },
    };
    const std::function<void()> back[] = {
        [&] { Key("alt+Return"); },
        [&] { Click(kCaptionW / 2, 2 * kCaptionH + kCaptionH / 2); },
    };
    for (int road = 0; road < 2; ++road) {
        SCOPED_TRACE(road == 0 ? "full screen" : "maximised");
        ASSERT_TRUE(WaitForStripBesideFrame({1330, 1374, 1349, 1342}));
        roads[road]();
        ASSERT_TRUE(WaitFor([this] { return WindowGeometry(window) == Geometry {0, 0, 1280, 900}; }, 10000))
            << WindowGeometry(window);
        WaitForStillScreen(500, 5000);
        EXPECT_TRUE(BarsKeepApartWithin({0, 0, 1280, 900}, Bars())) << "filling the screen";
        back[road]();
        ASSERT_TRUE(WaitFor([this] { return WindowGeometry(window) == g; }, 10000)) << WindowGeometry(window);
        // The window manager may have put a bar a few pixels off the place the reader gave it
        // at start; the reader's own moves land where it says.
        const auto near = [](const std::vector<Geometry>& a, const std::vector<Geometry>& b) {
            for (size_t i = 0; i < a.size(); ++i)
                if (std::abs(a[i].x - b[i].x) > 4 || std::abs(a[i].y - b[i].y) > 4 || a[i].w != b[i].w || a[i].h != b[i].h)
                    return false;
            return a.size() == b.size();
        };
        std::vector<Geometry> after;
        EXPECT_TRUE(WaitFor([&] { return near(after = Bars(), before); }, 8000))
            << "before: " << Describe(before) << "\nafter: " << Describe(after);
    }
}

// A reader that starts filling the screen puts its bars there; restored, the main toolbar
// stands above the frame's top as at a restored start, not over the pages.
TEST_F(FrameBars, ARestoredFrameThatStartedMaximisedKeepsTheMainToolbarOffThePages) {
    // 16777216 is the maximised state as the reader stores it.
    StartWithBook("bar maximised book", "BGFile=None\nWndStatus=16777216\n");
    ASSERT_TRUE(WaitFor([this] { return WindowGeometry(window) == Geometry {0, 0, 1280, 900}; }, 10000))
        << WindowGeometry(window);
    WaitForStillScreen(500, 5000);
    ASSERT_TRUE(WaitForCaptionStrip(0, 0, {1467}, 10000));
    Click(kCaptionW / 2, 2 * kCaptionH + kCaptionH / 2);  // restore
    ASSERT_TRUE(WaitFor([this] { return WindowGeometry(window) == Geometry {200, 100, 800, 600}; }, 10000))
        << WindowGeometry(window);
    g = WindowGeometry(window);
    std::vector<Geometry> bars;
    // Above the frame's top band, as the bar stands at a restored start (30 above the frame).
    EXPECT_TRUE(WaitFor([&] {
        bars = Bars();
        return bars[0].w > 0 && bars[0].y + bars[0].h <= g.y + 10 && BarsKeepApartWithin(g, bars);
    }, 8000)) << Describe(bars) << BarsKeepApartWithin(g, bars).message();
}

}  // namespace

// In the Korean interface the floating bars' windows carry Korean titles, and no window of
// the reader keeps an English bar title (the page slider's included, when it shows).
TEST_F(FrameBars, TheBarsWindowTitlesAreInTheInterfacesLanguage) {
    extraEnv = {"QUORVANE_LANG=KOR"};
    StartWithBook("korean bar book");
    WaitForStillScreen(500, 5000);
    for (const char* title : {"주 도구 모음", "페이지 도구 모음", "보기 모드 도구 모음"})
        EXPECT_TRUE(WaitFor([&] { return !VisibleWindow(title).empty(); }, 10000)) << title << "\n" << ReadFile(out);
    std::istringstream ids(VisibleWindowsOf(reader));
    int windows = 0;
    for (std::string id; ids >> id; ++windows) {
        const std::string name = wintest::RunTool({"xdotool", "getwindowname", id}, g_display).output;
        for (const char* english : {"Main toolbar", "Page toolbar", "View-mode toolbar", "Page slider"})
            EXPECT_EQ(name.find(english), std::string::npos) << "window " << id << ": " << name;
    }
    EXPECT_GE(windows, 4) << "the frame and its three bars";
}
