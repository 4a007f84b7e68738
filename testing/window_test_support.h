#pragma once
// What window tests share, without wx: bounded waits, helper programs run from an argument
// list (xdotool, import, xprop) on a chosen display, screenshots read back from the X
// server, pixel probes, and a private display with a window manager.
//
// Every wait is bounded and reports how long it waited when it gives up. The caps callers
// pass are sized for a loaded two-core machine; keep them generous.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gfx/image.h"

namespace kvrfixture {
class ChildProcess;
class VirtualDisplay;
}  // namespace kvrfixture

namespace wintest {

using namespace std::chrono_literals;

// Polls `done` every `step`, sleeping between polls, until it holds or `cap` has passed.
// For tests that watch another process; tests with windows of their own pump instead.
::testing::AssertionResult WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds cap,
                                     std::chrono::milliseconds step = 50ms);

// The failure a bounded wait reports when `cap` passed first.
::testing::AssertionResult NotWithin(std::chrono::milliseconds cap);

// One or more arguments of a helper program: text, a number, or a point (its x and y).
struct Arg {
    Arg(const char* text) : parts{text} {}
    Arg(std::string text) : parts{std::move(text)} {}
    Arg(int number) : parts{std::to_string(number)} {}
    template <typename Point, typename = decltype(std::declval<const Point&>().x + std::declval<const Point&>().y)>
    Arg(const Point& p) : parts{std::to_string(p.x), std::to_string(p.y)} {}
    std::vector<std::string> parts;
};
std::vector<std::string> ArgList(std::initializer_list<Arg> args);

struct RunResult {
    int exit_code = -1;  // -1: it could not start, died of a signal or overran its cap
    std::string output;  // its standard output (standard error is dropped)
};

// Runs argv[0] (looked up in PATH) without a shell, on `display` when one is given (else on
// this process's own), and waits at most `cap` for it; one still running then is killed.
RunResult RunTool(const std::vector<std::string>& argv, const std::string& display = {},
              std::chrono::milliseconds cap = 60s);

// xdotool with these arguments; a failure names the command and what it said.
::testing::AssertionResult RunXdotool(std::initializer_list<Arg> args, const std::string& display = {});

// The whole screen, or the region of it with its top left at (x, y), read back from the X
// server; empty when the read failed.
gfx::Image ScreenShot(const std::string& display = {});
// Waits until the screen has not changed for 400 ms (what was shown is drawn), or `cap`
// passed; false when it was still changing then.
bool WaitUntilScreenStill(std::chrono::milliseconds cap = 8000ms, const std::string& display = {});
// The shown windows titled `title` exactly (with pid > 0: those of that process instead), one
// id a line in the order `xdotool search --onlyvisible` lists them; read through the kept
// connection without starting a program whenever the display is a local one.
std::string ShownWindows(const std::string& title, long pid = 0, const std::string& display = {});
gfx::Image RegionShot(int x, int y, int width, int height, const std::string& display = {});

// The colour (0xRRGGBB) of a pixel of a shot; kNoPixel outside it or in an empty shot.
constexpr uint32_t kNoPixel = 0xDEADBEEF;
uint32_t PixelAt(const gfx::Image& shot, int x, int y);
// The largest difference of the two colours' channels.
int Distance(uint32_t a, uint32_t b);
// Whether every channel of the two colours is within `tolerance`.
bool Close(uint32_t a, uint32_t b, int tolerance = 3);
// Whether the shot's pixel at (x, y) is `want` within `tolerance`; a failure says what is there.
::testing::AssertionResult Near(const gfx::Image& shot, int x, int y, uint32_t want, int tolerance = 3);

// Points this process and the programs it starts at `display`, in English, answering message
// boxes with their default and logging to standard error, with their resources beside them.
void UseDisplayForPrograms(const std::string& display);

// Whether a window manager has taken the display and manages its windows.
bool WindowManagerRunning(const std::string& display = {});

// A private Xvfb screen with openbox on it. Windows mapped before the window manager runs are
// adopted at a place of its own, so it is ready only once the manager has the display.
class ManagedDisplay {
public:
    // `screen` as "WxHxDEPTH"; the window manager writes into `wmLog` when one is given.
    explicit ManagedDisplay(const std::string& screen = "1280x900x24", const std::string& wmLog = {});
    ~ManagedDisplay();
    ManagedDisplay(const ManagedDisplay&) = delete;
    ManagedDisplay& operator=(const ManagedDisplay&) = delete;

    // ":N", or empty when it did not start (Error() says why).
    const std::string& Display() const { return m_name; }
    const std::string& Error() const { return m_error; }

private:
    void Start(const std::string& screen, const std::string& wmLog);
    void Stop();

    std::unique_ptr<kvrfixture::VirtualDisplay> m_display;
    std::unique_ptr<kvrfixture::ChildProcess> m_wm;
    std::string m_name, m_error;
};

// A process's user and system CPU time so far, in clock ticks (fields 14 and 15 of its /proc
// stat, counted after the command's closing parenthesis); 0 for this process; -1 when
// unreadable.
long long CpuTicksOf(int pid = 0);

}  // namespace wintest
