#include "wx_test_app.h"

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/timer.h>

#include <chrono>

#include "platform/ui_call.h"
#include "players/movie/mpeg_player.h"

// Last: GTK's headers bring Xlib's macros, which would clash with the names above.
#include <gdk/gdk.h>

namespace movie_test {
namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

wxEventLoopBase* g_loop = nullptr;

}  // namespace

bool StartWx() {
    static int argc = 1;
    static char name[] = "movie_player";
    static char* argv[] = {name, nullptr};
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv)) return false;
    wxTheApp->CallOnInit();
    g_loop = wxTheApp->GetTraits()->CreateEventLoop();
    wxEventLoopBase::SetActive(g_loop);
    platform::SetUiDispatcher([](platform::UiTask work) {
        if (wxTheApp) wxTheApp->CallAfter(std::move(work));
    });
    return true;
}

void StopWx() {
    // Nothing to end when the toolkit never started (no display): the tests were skipped.
    if (!g_loop) return;
    platform::SetUiDispatcher(nullptr);
    // What is still queued runs before the loop goes; a program still busy ends all the same.
    Settle();
    wxEventLoopBase::SetActive(nullptr);
    delete g_loop;
    g_loop = nullptr;
    wxTheApp->OnExit();
    wxEntryCleanup();
}

void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        // Sleeps in the loop until an event comes, so a waiting program costs no CPU.
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        if (loop) loop->DispatchTimeout(5);
        while (loop && loop->Pending()) loop->Dispatch();
        if (wxTheApp) {
            wxTheApp->ProcessPendingEvents();
            // Idle time deletes the windows destroyed meanwhile, as a program's loop does.
            wxTheApp->ProcessIdle();
        }
    }
}

bool Settle(int capMs, int quietMs) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(capMs);
    const auto quiet = std::chrono::milliseconds(quietMs);
    auto lastBusy = Clock::now();
    bool synced = false;
    while (Clock::now() < until) {
        if (!synced) {
            // Once per quiet spell: a round trip answered means every event of the requests
            // before it is in our queue.
            if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
            synced = true;
        }
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        bool busy = false;
        for (int i = 0; loop && i < 1000 && loop->Pending(); ++i) {
            loop->Dispatch();
            busy = true;
        }
        if (wxTheApp && wxTheApp->HasPendingEvents()) {
            wxTheApp->ProcessPendingEvents();
            busy = true;
        }
        // Idle time lays out, updates the controls' states and deletes windows destroyed
        // meanwhile, as a program's loop does; its wish for more idle time is no work.
        if (wxTheApp) wxTheApp->ProcessIdle();
        if (!busy && Clock::now() - lastBusy >= quiet) return true;
        // Asleep in the loop until something comes or a moment passes (a paint of the frame
        // clock comes within a frame), so the wait costs no CPU.
        if (!busy && loop) busy = loop->DispatchTimeout(2) > 0;
        if (busy) {
            lastBusy = Clock::now();
            synced = false;
        }
    }
    return false;
}

bool RunLoopUntil(const std::function<bool()>& done, int timeoutMs) {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (!loop) return PumpUntil(done, timeoutMs);
    // The pumped loop stands active between runs; Run makes it active again itself.
    wxEventLoopBase::SetActive(nullptr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (done() || std::chrono::steady_clock::now() >= end) loop->Exit();
    });
    timer.Start(50);
    if (!done()) loop->Run();
    timer.Stop();
    wxEventLoopBase::SetActive(loop);
    return done();
}

int OpenAndWait(CMpegPlayer& player, int timeoutMs) {
    if (player.OpenFile() != 1) return 0;
    PumpUntil([&] { return !player.IsOpening(); }, timeoutMs);
    return player.IsRenderCompleted() ? 1 : 0;
}

}  // namespace movie_test
