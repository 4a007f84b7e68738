#pragma once
// What tests with wx windows of their own share: wx started once for the process, an event
// pump with bounded waits, screenshots of a window read back from the X server (with a
// variant that waits until a pixel shows), xdotool playing the user, and handing a window
// the keyboard focus through a busy window manager.
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "testing/window_test_support.h"

namespace wintest {

// Starts wx for this process under `name` and runs the application's start; false when wx
// could not start (no display).
bool StartWx(const char* name);

// Starts wx once for a test binary, with the image handlers and the UI dispatcher posting to
// wx's queue, and ends it after the last test; `before` runs first (a display of its own).
class WxEnvironment : public ::testing::Environment {
public:
    explicit WxEnvironment(std::string name, std::function<void()> before = {})
        : m_name(std::move(name)), m_before(std::move(before)) {}
    void SetUp() override;
    void TearDown() override;

private:
    std::string m_name;
    std::function<void()> m_before;
};

// Runs wx's events for `ms` milliseconds.
void Pump(int ms);
// Runs wx's events until `done` holds or `cap` has passed.
::testing::AssertionResult PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds cap);

// Runs wx's events until the program has caught up with the display and has nothing left to
// do: the X server has answered a round trip (so the events of every request sent before it,
// xdotool's input included, have arrived), and then no event from the display and none posted
// to wx has come for `quiet` (timers run meanwhile, but a timer firing is no work: tests poll
// by timers). Stands for "whatever the last step set off has happened": a state only a timer
// reaches later is waited for by PumpUntil on that state.
::testing::AssertionResult Settle(std::chrono::milliseconds cap = std::chrono::seconds(10),
                                  std::chrono::milliseconds quiet = std::chrono::milliseconds(40));

// Where the display has the window's top-left corner. A top-level window is asked of the X
// server: the toolkit's record of it can lag behind the window manager's first placement, and
// stay behind until something moves the window again.
wxPoint OnScreen(wxWindow* w);

// Whether the display shows the top-level window holding `w`, asked of the X server. The
// toolkit counts a window as shown as soon as it has asked for it; until the window manager
// has put it up, a click sent there falls on whatever lies beneath.
bool ShownOnDisplay(wxWindow* w);

// The display's pixels under a window, in device pixels (twice the window's size on a
// screen of content scale 2); empty when the read failed.
gfx::Image Shot(wxWindow* w);
// A shot taken once the window shows `want` at (x, y), or the last one tried after 15 s: a
// busy machine paints late, and the window is asked to paint again now and then since under
// load the first paint can come before the window is on the screen.
gfx::Image ShotWhen(wxWindow* w, int x, int y, uint32_t want, int tolerance = 3);

// xdotool on this process's display, then a settled program: the input has been handled. A
// failure of either is recorded.
void Xdo(std::initializer_list<Arg> args);

// Asks the window manager, again and again for up to 30 s, to activate and focus the window
// titled `title` (exactly) until `focused` holds.
::testing::AssertionResult FocusWindow(const std::string& title, const std::function<bool()>& focused);

// Answers every message box the program shows while a modal loop runs, with OK, and keeps
// what each said and its style.
class BoxAnswerer : public wxTimer {
public:
    BoxAnswerer() { Start(20); }
    void Notify() override {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* box = dynamic_cast<wxGenericMessageDialog*>(w); box && box->IsModal()) {
                texts.push_back(box->GetMessage().utf8_string());
                styles.push_back(box->GetMessageDialogStyle());
                box->EndModal(wxID_OK);
            }
    }
    std::vector<std::string> texts;
    std::vector<long> styles;
};

}  // namespace wintest
