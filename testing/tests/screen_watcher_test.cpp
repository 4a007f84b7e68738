// The screen watcher on a private display: a window of this test paints colours at known
// moments (on its own connection and thread), and the watcher must see the first change, the
// last change before the screen stays still, each distinct state, keys it types, and a
// picture appearing in a rectangle.
#include "testing/screenwatch/screen_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "testing/kvrfixture/virtual_display.h"

// Last: Xlib's macros (None, Status, Bool) would take the names above apart.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using screenwatch::Clock;
using screenwatch::Region;
using screenwatch::ScreenWatcher;

constexpr int kWinX = 20, kWinY = 30, kWinW = 320, kWinH = 240;

// A window at (kWinX, kWinY) on its own connection, driven by a thread of its own: `script`
// runs there once the window is mapped and painted white, with the connection and window.
class PaintingWindow {
public:
    using Script = std::function<void(Display*, Window)>;
    PaintingWindow(const std::string& display, Script script) {
        m_thread = std::thread([this, display, script] {
            Display* d = XOpenDisplay(display.c_str());
            if (!d) {
                m_ready = true;
                return;
            }
            const int screen = DefaultScreen(d);
            XSetWindowAttributes attrs{};
            attrs.override_redirect = True;  // no window manager here: placed where asked
            attrs.background_pixel = 0xFFFFFF;
            attrs.event_mask = KeyPressMask | ExposureMask;
            const Window w = XCreateWindow(d, RootWindow(d, screen), kWinX, kWinY, kWinW, kWinH, 0, CopyFromParent,
                                           InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask,
                                           &attrs);
            XMapRaised(d, w);
            XSync(d, False);
            XSetInputFocus(d, w, RevertToParent, CurrentTime);
            Fill(d, w, 0xFFFFFF);
            m_ok = true;
            m_ready = true;
            script(d, w);
            while (!m_stop) std::this_thread::sleep_for(5ms);
            XDestroyWindow(d, w);
            XCloseDisplay(d);
        });
        const auto until = Clock::now() + 10s;
        while (!m_ready && Clock::now() < until) std::this_thread::sleep_for(5ms);
    }
    ~PaintingWindow() {
        m_stop = true;
        m_thread.join();
    }
    bool Ok() const { return m_ok; }

    static void Fill(Display* d, Window w, unsigned long colour) {
        GC gc = XCreateGC(d, w, 0, nullptr);
        XSetForeground(d, gc, colour);
        XFillRectangle(d, w, gc, 0, 0, kWinW, kWinH);
        XFreeGC(d, gc);
        XSync(d, False);
    }
    // Waits (bounded) for a key press on the window.
    static bool WaitKey(Display* d, const std::atomic<bool>& stop) {
        const auto until = Clock::now() + 10s;
        while (!stop && Clock::now() < until) {
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == KeyPress) return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    const std::atomic<bool>& Stopping() const { return m_stop; }

private:
    std::thread m_thread;
    std::atomic<bool> m_ready{false}, m_ok{false}, m_stop{false};
};

class ScreenWatcherTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_display.Display().empty()) << m_display.Error(); }
    kvrfixture::VirtualDisplay m_display{"640x480x24"};
};

TEST_F(ScreenWatcherTest, SeesTheFirstChangeTheLastAndEachStateBetween) {
    ScreenWatcher watcher(m_display.Display(), {kWinX, kWinY, kWinW, kWinH});
    ASSERT_TRUE(watcher.Ok()) << watcher.Error();
    EXPECT_TRUE(watcher.SharedMemory());
    std::atomic<bool> go{false};
    // When each fill was sent (the clock read just before it), in ticks of the clock.
    std::atomic<Clock::rep> sent[3] = {};
    PaintingWindow window(m_display.Display(), [&](Display* d, Window w) {
        while (!go) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(150ms);
        int i = 0;
        for (unsigned long colour : {0xFF0000ul, 0x00FF00ul, 0x0000FFul}) {
            const Clock::time_point before = Clock::now();
            PaintingWindow::Fill(d, w, colour);
            sent[i++] = before.time_since_epoch().count();
            std::this_thread::sleep_for(100ms);
        }
    });
    ASSERT_TRUE(window.Ok());
    // The white window is up; nothing moves until the go.
    const screenwatch::Watch quiet = watcher.WatchUntilStill(Clock::now(), 100ms, 300ms);
    EXPECT_TRUE(quiet.settled);
    EXPECT_EQ(quiet.firstChangeMs, -1);
    EXPECT_EQ(quiet.states, 0);
    EXPECT_GT(quiet.reads, 10);

    ASSERT_TRUE(watcher.Read());
    const Clock::time_point start = Clock::now();
    go = true;
    const screenwatch::Watch w = watcher.WatchUntilStill(start, 400ms, 10s);
    EXPECT_TRUE(w.settled);
    // Times from the start, each change seen no sooner than its fill was sent: the first is
    // red's, the last blue's, sent two steps after it (a busy display may show any of them late).
    const auto sentMs = [&](int i) {
        return std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(sent[i].load())) - start)
            .count();
    };
    EXPECT_GE(w.firstChangeMs, 140);
    EXPECT_GE(w.firstChangeMs, sentMs(0) - 1);
    EXPECT_GE(w.lastChangeMs, sentMs(2) - 1);
    EXPECT_GE(sentMs(2) - sentMs(0), 200);
    EXPECT_EQ(w.states, 3);
    EXPECT_EQ(w.changes, 3);
    EXPECT_GE(w.endMs, w.lastChangeMs + 400);
    const gfx::Image shot = watcher.Shot();
    ASSERT_EQ(shot.width(), kWinW);
    ASSERT_EQ(shot.height(), kWinH);
    EXPECT_EQ(gfx::rgb_of(shot.pixel(kWinW / 2, kWinH / 2)), 0x0000FFu);
}

TEST_F(ScreenWatcherTest, TypesKeysAndTimesWhatFollows) {
    ScreenWatcher watcher(m_display.Display());
    ASSERT_TRUE(watcher.Ok()) << watcher.Error();
    EXPECT_EQ(watcher.Watched().width, 640);
    std::atomic<int> keys{0};
    PaintingWindow window(m_display.Display(), [&](Display* d, Window w) {
        for (unsigned long colour : {0x202020ul, 0x808080ul}) {
            if (!PaintingWindow::WaitKey(d, window.Stopping())) return;
            ++keys;
            std::this_thread::sleep_for(50ms);
            PaintingWindow::Fill(d, w, colour);
        }
    });
    ASSERT_TRUE(window.Ok());
    const screenwatch::Watch first = watcher.KeyAndWatch("Next", 300ms, 10s);
    EXPECT_TRUE(first.settled);
    EXPECT_GE(first.firstChangeMs, 45);
    EXPECT_EQ(first.states, 1);
    const screenwatch::Watch second = watcher.KeyAndWatch("ctrl+w", 300ms, 10s);
    EXPECT_GE(second.firstChangeMs, 45);
    EXPECT_EQ(second.states, 1);
    EXPECT_EQ(keys, 2);
    EXPECT_EQ(gfx::rgb_of(watcher.Shot().pixel(kWinX + 5, kWinY + 5)), 0x808080u);
    EXPECT_FALSE(watcher.Key("NoSuchKeyName"));
    EXPECT_FALSE(watcher.Key("ctrl+NoSuchKeyName"));
}

TEST_F(ScreenWatcherTest, TellsWhenARectangleShowsAPicture) {
    // A picture with detail in every channel, and a second one a little unlike it.
    auto made = gfx::Image::create(200, 150);
    ASSERT_TRUE(made);
    gfx::Image picture = std::move(made).value();
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.set_pixel(x, y, 0xFF000000u | static_cast<uint32_t>((x * 255 / 200) << 16 | (y * 255 / 150) << 8 | ((x ^ y) & 0xFF)));
    gfx::Image other = std::move(picture.clone()).value();
    other.fill({0, 0, 200, 40}, 0xFF000000u);

    ScreenWatcher watcher(m_display.Display(), {kWinX, kWinY, kWinW, kWinH});
    ASSERT_TRUE(watcher.Ok()) << watcher.Error();
    std::atomic<bool> go{false};
    PaintingWindow window(m_display.Display(), [&](Display* d, Window w) {
        while (!go) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(200ms);
        std::vector<uint32_t> pixels(200 * 150);
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 200; ++x) pixels[static_cast<size_t>(y) * 200 + static_cast<size_t>(x)] = gfx::rgb_of(picture.pixel(x, y));
        XImage* image = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0,
                                     reinterpret_cast<char*>(pixels.data()), 200, 150, 32, 200 * 4);
        GC gc = XCreateGC(d, w, 0, nullptr);
        XPutImage(d, w, gc, image, 0, 0, 10, 20, 200, 150);
        XFreeGC(d, gc);
        XSync(d, False);
        image->data = nullptr;  // the vector's
        XDestroyImage(image);
    });
    ASSERT_TRUE(window.Ok());
    const Region rect{10, 20, 200, 150};
    ASSERT_TRUE(watcher.Read());
    EXPECT_GT(watcher.Difference(rect, picture), 0.2);  // white so far
    const Clock::time_point start = Clock::now();
    go = true;
    const double shown = watcher.WaitForPicture(start, rect, picture, 0.01, 10s);
    EXPECT_GE(shown, 190);
    EXPECT_LT(watcher.Difference(rect, picture), 0.001);
    EXPECT_GT(watcher.Difference(rect, other), 0.05);
    EXPECT_LT(watcher.Difference(rect, other, 45), 0.001);  // the unlike band lies in the margin
    // A picture that never comes: the cap ends the wait.
    const Clock::time_point again = Clock::now();
    EXPECT_EQ(watcher.WaitForPicture(again, rect, other, 0.01, 300ms), -1);
    EXPECT_LT(Clock::now() - again, 5s);
}

TEST(ScreenWatcher, SaysWhatFailed) {
    ScreenWatcher none(":997");
    EXPECT_FALSE(none.Ok());
    EXPECT_NE(none.Error().find(":997"), std::string::npos) << none.Error();
    EXPECT_FALSE(none.Read());
    EXPECT_FALSE(none.Key("Next"));
    EXPECT_TRUE(none.Shot().empty());
    EXPECT_EQ(none.WatchUntilStill(Clock::now(), 10ms, 50ms).reads, 0);

    kvrfixture::VirtualDisplay display("320x200x24");
    ASSERT_FALSE(display.Display().empty()) << display.Error();
    ScreenWatcher outside(display.Display(), {400, 300, 50, 50});
    EXPECT_FALSE(outside.Ok());
    EXPECT_FALSE(outside.Error().empty());
    ScreenWatcher clipped(display.Display(), {300, 190, 100, 100});
    ASSERT_TRUE(clipped.Ok()) << clipped.Error();
    EXPECT_EQ(clipped.Watched().width, 20);
    EXPECT_EQ(clipped.Watched().height, 10);
    ASSERT_TRUE(clipped.Read());
    EXPECT_EQ(clipped.Shot().width(), 20);
}

}  // namespace
