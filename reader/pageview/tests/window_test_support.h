#pragma once
// What the page view's window tests share: wx started once for the binary, an event pump,
// screenshots read back from the X server, pixel comparisons and a teardown of the window
// and its book.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/utils.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "gfx/codec.h"
#include "platform/clock.h"
#include "platform/ui_call.h"
#include "reader/document/viewer_doc.h"
#include "reader/pageview/viewer_view.h"

namespace viewtest {

// Starts wx once for the binary; `before` runs first (a display of the test's own).
class WxEnvironment : public ::testing::Environment {
public:
    explicit WxEnvironment(std::function<void()> before = {}) : m_before(std::move(before)) {}
    void SetUp() override {
        if (m_before) m_before();
        static int argc = 1;
        static char name[] = "reader_pageview_window_tests";
        static char* argv[] = {name, nullptr};
        wxApp::SetInstance(new wxApp());
        ASSERT_TRUE(wxEntryStart(argc, argv));
        wxTheApp->CallOnInit();
        platform::SetUiDispatcher([](platform::UiTask task) { wxTheApp->CallAfter(std::move(task)); });
    }
    void TearDown() override {
        platform::SetUiDispatcher(nullptr);
        wxEntryCleanup();
    }

private:
    std::function<void()> m_before;
};

inline void Pump(int ms) {
    const uint64_t until = platform::NowMs() + ms;
    while (platform::NowMs() < until) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        usleep(10000);
    }
}

// Pumps until `done` holds or `ms` pass; whether it held.
inline bool PumpUntil(const std::function<bool()>& done, int ms) {
    const uint64_t until = platform::NowMs() + ms;
    while (!done()) {
        if (platform::NowMs() >= until) return false;
        Pump(20);
    }
    return true;
}

// The display's pixels under a window, read back from the X server (in device pixels: twice
// the window's size on a screen of content scale 2).
inline gfx::Image Shot(wxWindow* w) {
    const double scale = w->GetContentScaleFactor();
    const wxPoint at = w->GetScreenPosition() * scale;
    const wxSize size = w->GetSize() * scale;
    const char* folder = std::getenv("QUORVANE_STATE_DIR");
    const std::string file = std::string(folder ? folder : "/tmp") + "/pageview-shot-" + std::to_string(getpid()) + ".png";
    const std::string command = "import -window root -crop " + std::to_string(size.x) + "x" + std::to_string(size.y) +
                                "+" + std::to_string(at.x) + "+" + std::to_string(at.y) + " +repage " + file;
    if (std::system(command.c_str()) != 0) return {};
    auto image = gfx::read_file(file);
    return image ? std::move(image).value() : gfx::Image();
}

inline int Distance(uint32_t a, uint32_t b) {
    int most = 0;
    for (int shift : {16, 8, 0})
        most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return most;
}

inline uint32_t At(const gfx::Image& shot, int x, int y) {
    return shot.empty() || x >= shot.width() || y >= shot.height() ? 0xDEADBEEF : gfx::rgb_of(shot.pixel(x, y));
}

// Takes the window and the book down even when a check stops the test early.
struct Teardown {
    C2DViewerView* view;
    wxFrame* frame;
    C2DViewerDoc* doc;
    ~Teardown() {
        view->DetachDocument();
        frame->Destroy();
        Pump(100);
        doc->OnCloseDocument();
    }
};

}  // namespace viewtest
