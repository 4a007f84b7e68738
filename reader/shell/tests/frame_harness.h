#pragma once
// The reader on a display of its own with a window manager, for the window tests of its
// frame: a private Xvfb and openbox per test suite, the reader started as a separate
// process with its vs.ini, screenshots read back by pixel probes, xdotool playing the user
// and the reader's own channel carrying commands in.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "gfx/codec.h"
#include "testing/window_test_support.h"

namespace frametest {

extern std::string g_display;

pid_t Spawn(const std::vector<std::string>& args, const std::string& out, std::vector<std::string> env = {});
// Ends a child this test started: SIGTERM, then SIGKILL after two seconds.
void Stop(pid_t& pid);
// A command on the test display; its standard output.
std::string Shell(const std::string& command);
// xdotool with these arguments on the test display, without a shell.
::testing::AssertionResult Xdo(std::initializer_list<wintest::Arg> args);
// The words of `first`, then those of `more`: a command's arguments, split at blanks.
std::vector<std::string> Words(const std::string& first, const std::string& more = {});
// The first shown window titled `title` (exactly) on the test display; empty when none is.
std::string VisibleWindow(const std::string& title);
// The shown windows of a process on the test display, one id a line.
std::string VisibleWindowsOf(pid_t pid);
void Wait(int ms);
// Waits until the screen has not changed for `stillMs` (windows placed, pages drawn, an
// opening zoom ended), or `capMs` passed; false when the screen was still changing then.
bool WaitForStillScreen(int stillMs = 400, int capMs = 4000);
// Waits until the file at `path` (a program's log) has not changed for `stillMs`, or `capMs`
// passed; false when it was still growing then.
bool WaitForStillFile(const std::string& path, int stillMs, int capMs);

template <typename F>
bool WaitFor(F done, int ms) {
    return static_cast<bool>(wintest::WaitUntil(done, std::chrono::milliseconds(ms)));
}

struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Geometry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Geometry& g);
Geometry WindowGeometry(const std::string& id);
// Where a window's client area stands on the screen and its size, as the X server has them
// (for a window the window manager framed, WindowGeometry adds the client's offset in the
// frame once more).
Geometry ClientOrigin(const std::string& id);

gfx::Image Screen();
uint32_t At(const gfx::Image& shot, int x, int y);
bool Close(uint32_t a, uint32_t b, int tolerance = 3);
// How many of a library picture's non-key pixels match the screen at (x, y), in percent.
int PictureMatch(const gfx::Image& shot, int id, int x, int y);

constexpr int kCaptionW = 22, kCaptionH = 20;

// A menu command from outside, as the channel delivers it; true when the reader took it.
bool SendCommand(int id);
// Waits (bounded) until the reader's UI thread has answered a probe sent now, so the input
// given before it (keys, clicks) has been handled; false when no answer came.
bool WaitForReaderAnswer(int ms = 15000);
// The same, and then until the screen is still. For checks that something did not happen.
bool WaitForIdleReader(int ms = 15000);
std::vector<std::string> LinesWith(const std::string& text, const std::string& what);
// The value after "key=" in a state line, up to the next blank.
std::string Field(const std::string& line, const std::string& key);
// Makes a fixture book at `path`; true when it was written.
bool MakeBook(const std::string& path, const std::string& kind = "shapes");

class Frame : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override { Stop(reader); }

    // Starts the reader at (200, 100)-(1000, 700) (unless told to keep the last vs.ini) and
    // finds its window.
    void Start(const std::string& extraIni = "", std::vector<std::string> args = {});
    // A click, then the pointer goes out of the way so no button shows its hover face.
    void Click(int x, int y);
    void Key(const std::string& keys);
    // Each shown caption button shows its picture at its place in the strip.
    void ExpectCaptionStrip(const gfx::Image& shot, int left, int top, const std::vector<int>& pictures);
    // Waits (bounded) until the screen shows those caption buttons: a busy display repaints late.
    bool WaitForCaptionStrip(int left, int top, const std::vector<int>& pictures, int ms = 10000);
    // Waits (bounded) until those caption buttons show left of wherever the frame stands now
    // (a loaded machine's window manager may still be settling it) and takes that place as g.
    // On failure the message says where the frame and each of the reader's windows stood.
    ::testing::AssertionResult WaitForStripBesideFrame(const std::vector<int>& pictures, int ms = 15000);
    // Waits (bounded) for the reader to end; true when it did.
    bool WaitExit(int ms = 15000);

    std::string ini, out, window;
    pid_t reader = -1;
    Geometry g;
    std::vector<std::string> extraEnv;  // more environment for the next Start
    std::string program;                // another copy of the reader to start; empty: the built one
    bool writeIni = true;               // false: Start keeps the vs.ini the last run left
};

class FrameWithBook : public Frame {
protected:
    void StartWithBook(const std::string& name, const std::string& extraIni = "BGFile=None\n");
    // Sends a command and waits for its state line (or, for commands that change nothing
    // the frame reports, a short while).
    std::string Command(int id);
    std::string book;
};

}  // namespace frametest
