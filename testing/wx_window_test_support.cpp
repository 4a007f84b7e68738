#include "testing/wx_window_test_support.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <cstdio>
#include <string>

#include "platform/ui_call.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace wintest {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

bool StartWx(const char* name) {
    // wx keeps the arguments for the process's whole life.
    static std::string program;
    static char* argv[2] = {nullptr, nullptr};
    static int argc = 1;
    program = name;
    argv[0] = program.data();
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) return false;
    return wxTheApp->CallOnInit();
}

void WxEnvironment::SetUp() {
    if (m_before) m_before();
    ASSERT_TRUE(StartWx(m_name.c_str()));
    wxInitAllImageHandlers();
    platform::SetUiDispatcher([](platform::UiTask task) { wxTheApp->CallAfter(std::move(task)); });
}

void WxEnvironment::TearDown() {
    platform::SetUiDispatcher(nullptr);
    wxEntryCleanup();
}

void Pump(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        usleep(10000);
    }
}

::testing::AssertionResult PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds cap) {
    const auto until = Clock::now() + cap;
    while (Clock::now() < until) {
        if (done()) return ::testing::AssertionSuccess();
        Pump(20);
    }
    return done() ? ::testing::AssertionSuccess() : NotWithin(cap);
}

namespace {

// Whether the display has sent events this process has not handled yet.
bool DisplayEventsWaiting(GdkDisplay* display) {
    if (!display) return false;
    if (gdk_display_has_pending(display)) return true;
    return GDK_IS_X11_DISPLAY(display) && XPending(GDK_DISPLAY_XDISPLAY(display)) > 0;
}

}  // namespace

::testing::AssertionResult Settle(std::chrono::milliseconds cap, std::chrono::milliseconds quiet) {
    const auto until = Clock::now() + cap;
    auto lastBusy = Clock::now();
    bool synced = false;
    GdkDisplay* display = gdk_display_get_default();
    while (Clock::now() < until) {
        if (!synced) {
            // Once per quiet spell: a round trip answered means every event of the requests
            // before it is in our queue.
            if (display) gdk_display_sync(display);
            synced = true;
        }
        // Work is an event from the display or one posted to wx. A timer firing is none: a
        // test's own pollers tick all the time, and a state only a timer reaches is waited
        // for on that state. Timers, paints and replies still run here, as in a main loop.
        bool busy = DisplayEventsWaiting(display);
        for (int i = 0; i < 1000 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
        if (wxTheApp->HasPendingEvents()) {
            wxTheApp->ProcessPendingEvents();
            busy = true;
        }
        // Idle time lays out, updates the controls' states and deletes windows destroyed
        // meanwhile, as a program's loop does; its wish for more idle time is no work.
        wxTheApp->ProcessIdle();
        const auto now = Clock::now();
        if (busy) {
            lastBusy = now;
            synced = false;
        } else if (now - lastBusy >= quiet) {
            return ::testing::AssertionSuccess();
        } else {
            // Looks again soon (a paint of the frame clock comes within a frame) without spinning.
            usleep(2000);
        }
    }
    return ::testing::AssertionFailure() << "the program was still busy after " << cap.count() << " ms";
}

wxPoint OnScreen(wxWindow* w) {
    if (!w->IsTopLevel()) return w->GetScreenPosition();  // asked of the server already
    GdkWindow* window = w->IsShown() ? gtk_widget_get_window(static_cast<GtkWidget*>(w->GetHandle())) : nullptr;
    if (!window) return w->GetScreenPosition();
    wxPoint at;
    gdk_window_get_root_origin(window, &at.x, &at.y);
    return at;
}

bool ShownOnDisplay(wxWindow* w) {
    wxWindow* top = wxGetTopLevelParent(w);
    GdkWindow* window = top && top->IsShown() ? gtk_widget_get_window(static_cast<GtkWidget*>(top->GetHandle())) : nullptr;
    if (!window || !GDK_IS_X11_WINDOW(window)) return false;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &attributes) &&
           attributes.map_state == IsViewable;
}

gfx::Image Shot(wxWindow* w) {
    const double scale = w->GetContentScaleFactor();
    const wxPoint at = OnScreen(w) * scale;
    const wxSize size = w->GetSize() * scale;
    return RegionShot(at.x, at.y, size.x, size.y);
}

gfx::Image ShotWhen(wxWindow* w, int x, int y, uint32_t want, int tolerance) {
    gfx::Image shot;
    const auto until = Clock::now() + 15s;
    int tries = 0;
    do {
        if (++tries % 20 == 0) w->Refresh();
        Pump(100);
        shot = Shot(w);
        if (PixelAt(shot, x, y) != kNoPixel && Close(PixelAt(shot, x, y), want, tolerance)) return shot;
    } while (Clock::now() < until);
    // Where the display has the windows, beside the toolkit's record, for the failure that follows.
    const wxPoint at = OnScreen(w), record = w->GetScreenPosition();
    fprintf(stderr, "ShotWhen gave up: the window at %d,%d (the toolkit's record %d,%d) size %dx%d, shown %d; the display's windows:\n%s\n",
            at.x, at.y, record.x, record.y, w->GetSize().x, w->GetSize().y, w->IsShownOnScreen(),
            RunTool({"xwininfo", "-root", "-tree"}).output.c_str());
    return shot;
}

void Xdo(std::initializer_list<Arg> args) {
    EXPECT_TRUE(RunXdotool(args));
    EXPECT_TRUE(Settle());
}

::testing::AssertionResult FocusWindow(const std::string& title, const std::function<bool()>& focused) {
    // The toolkit names a control given the focus in an inactive window as the focused one at
    // once, before the display moves its keyboard there: keys sent then go to another window.
    // So the window that holds the control must be the active one too.
    const auto ready = [&] {
        if (!focused()) return false;
        wxWindow* focus = wxWindow::FindFocus();
        auto* top = focus ? dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(focus)) : nullptr;
        return top && top->IsActive();
    };
    // The window manager may still be busy with an earlier click: ask again until it obliges.
    for (int attempt = 0; attempt < 10 && !ready(); ++attempt) {
        RunXdotool({"search", "--sync", "--name", "^" + title + "$", "windowactivate", "--sync", "windowfocus", "--sync"});
        PumpUntil(ready, 3s);
    }
    if (ready()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "\"" << title << "\" did not get the focus within 30 s; ";
    wxWindow* focus = wxWindow::FindFocus();
    if (!focus)
        return failure << "no window of this process has it (the display's focus: \""
                       << RunTool({"xdotool", "getwindowfocus", "getwindowname"}).output << "\"; the last ask: "
                       << RunXdotool({"search", "--name", "^" + title + "$"}).message() << ")";
    wxWindow* top = wxGetTopLevelParent(focus);
    failure << "a " << focus->GetClassInfo()->GetClassName() << " in \""
            << (top ? top->GetLabel().ToStdString() : std::string("?")) << "\" has it";
    if (focused()) failure << ", but that window is not the active one";
    return failure;
}

}  // namespace wintest
