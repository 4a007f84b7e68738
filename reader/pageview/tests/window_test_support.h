#pragma once
// What the page view's window tests share: a fixture book opened in a view window (taken
// down again even when a check stops the test early), the waits for what such a window does
// first, and the book's own rendering of a page to compare the screen with. Starting wx,
// pumping, screenshots and pixel probes come from the shared window-test support.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/settings.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "gfx/codec.h"
#include "reader/dialogs/load_progress_dlg.h"
#include "reader/document/tests/doc_test_support.h"
#include "reader/document/viewer_doc.h"
#include "reader/pageview/wx/viewer_view.h"
#include "testing/wx_window_test_support.h"

namespace viewtest {

using namespace wintest;

inline uint32_t At(const gfx::Image& shot, int x, int y) { return PixelAt(shot, x, y); }

// Runs events until the toolkit's double-click time has passed since `clicked` (taken once
// the click was sent), so that a press after it is a press of its own and not the second of
// a double click: paces input as a hand does.
inline void PastDoubleClickTime(std::chrono::steady_clock::time_point clicked) {
    int ms = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC);
    if (ms <= 0) ms = 500;
    const auto past = clicked + std::chrono::milliseconds(ms + 50);
    EXPECT_TRUE(PumpUntil([&] { return std::chrono::steady_clock::now() >= past; }, std::chrono::milliseconds(ms + 1000)));
}

// A display of the test's own with its window manager, made before wx starts and taken down
// after it (environments end in reverse order): register it first.
class ManagedScreen : public ::testing::Environment {
public:
    void SetUp() override {
        m_display = std::make_unique<ManagedDisplay>("1280x900x24");
        ASSERT_FALSE(m_display->Display().empty()) << m_display->Error();
        setenv("DISPLAY", m_display->Display().c_str(), 1);
        setenv("GDK_BACKEND", "x11", 1);
    }
    void TearDown() override { m_display.reset(); }

private:
    std::unique_ptr<ManagedDisplay> m_display;
};

// A book opened from a file into a view that fills a borderless frame at (40, 40).
class BookWindow {
public:
    BookWindow() = default;
    BookWindow(const BookWindow&) = delete;
    BookWindow& operator=(const BookWindow&) = delete;
    ~BookWindow() {
        if (view) view->DetachDocument();
        if (frame) frame->Destroy();
        EXPECT_TRUE(Settle()) << "the window's destruction did not end";  // deleted at idle time
        if (doc) doc->OnCloseDocument();
    }

    // Opens the book and makes the window (not shown yet); `viewFrame` is what the view
    // reports to, when the test watches it.
    ::testing::AssertionResult Open(const std::string& path, const char* title, wxSize size,
                                    std::unique_ptr<IViewFrame> viewFrame = nullptr) {
        doc = std::make_unique<C2DViewerDoc>(docFrame, nullptr);
        if (readingClock) doc->SetReadingClock(readingClock);
        doc->SetLoadWindowFactory([](std::shared_ptr<LoadProgressLink> link) {
            return std::make_unique<CLoadProgressDlg>(nullptr, std::move(link));
        });
        if (!doc->OnOpenDocument(path)) {
            doc.reset();
            return ::testing::AssertionFailure() << "cannot open " << path;
        }
        frame = new wxFrame(nullptr, wxID_ANY, title, wxPoint(40, 40), size, wxBORDER_NONE);
        view = new C2DViewerView(frame, doc.get(), std::move(viewFrame));
        view->SetSize(0, 0, size.x, size.y);
        return ::testing::AssertionSuccess();
    }

    // The view's background: a skin of one colour.
    void UseSkin(uint32_t colour, const char* name) {
        skin = gfx::Image::create(8, 8).value();
        skin.fill(0xFF000000u | colour);
        view->SetBackgroundSource([this, name] { return C2DViewerView::Background{&skin, name, nullptr}; });
    }

    // Shows the window on top, waits until the display has it (a click sent before would
    // fall on the desktop beneath), and until its first paint is done.
    void Show() {
        frame->Show();
        frame->Raise();
        EXPECT_TRUE(PumpUntil([this] { return wintest::ShownOnDisplay(frame); }, 10s));
        EXPECT_TRUE(Settle());
    }

    // Shows the window and waits for the opening zoom to end where it ends.
    ::testing::AssertionResult ShowOpened() {
        Show();
        if (auto ended = OpeningZoomEnds(); !ended) return ended;
        if (Core().m_nOpenZoomStep != 6)
            return ::testing::AssertionFailure() << "the opening zoom ended at step " << Core().m_nOpenZoomStep;
        return ::testing::AssertionSuccess();
    }

    CPageViewCore& Core() { return *view->Core(); }

    // The opening zoom grows on the view's own timers and ends at step 6.
    ::testing::AssertionResult OpeningZoomEnds() {
        return PumpUntil([this] { return Core().m_nOpenZoomStep >= 6; }, 15s);
    }
    // The loader fetches the thumbnails of the first `pages` pages in the background.
    ::testing::AssertionResult ThumbnailsIn(int pages) {
        return PumpUntil([this, pages] {
            for (int p = 0; p < pages; ++p)
                if (!doc->GetThumbnailImage(p)) return false;
            return true;
        }, 15s);
    }
    // The page is drawn from its own decoded picture at its size, not a stand-in.
    bool DrawnSharp(int page) {
        CPageViewCore& core = Core();
        std::lock_guard lock(core.m_csRefresh);
        auto it = core.m_mapRefresh.find(page);
        return core.m_mapDrawnPages.count(page) && it != core.m_mapRefresh.end() && it->second == 0;
    }
    ::testing::AssertionResult ShowsSharp(int page) {
        return PumpUntil([this, page] { return DrawnSharp(page); }, 15s);
    }

    gfx::Image skin;
    ReadingClock readingClock;  // the document's clock when set before Open
    std::shared_ptr<doctest::RecordingFrame> docFrame = std::make_shared<doctest::RecordingFrame>();
    std::unique_ptr<C2DViewerDoc> doc;
    wxFrame* frame = nullptr;
    C2DViewerView* view = nullptr;
};

// The book's own rendering of `page` at `width` pixels, written into `folder`; empty when
// the rendering failed.
inline gfx::Image RenderPage(const std::string& book, int page, int width, const std::string& folder) {
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    if (!bin) return {};
    const std::string out = folder + "/render" + std::to_string(page) + "-" + std::to_string(width) + ".png";
    if (RunTool({std::string(bin) + "/kvrdump", book, "--render", std::to_string(page), "--width", std::to_string(width),
             "--out", out}).exit_code != 0)
        return {};
    auto rendered = gfx::read_file(out);
    return rendered ? std::move(rendered).value() : gfx::Image();
}

struct PageComparison {
    double rms = 1.0;  // root mean square of the channels' differences, 0-1
    long samples = 0;  // channel values compared
};

// Compares the page shown at `r` with its rendering over the page's part inside `area`, less
// `margin` at each side (clear of the fold shade and the outline), every second pixel.
inline PageComparison ComparePage(const gfx::Image& shot, const gfx::Image& rendered, const ViewRect& r,
                                  const ViewRect& area, int margin) {
    double sum = 0;
    PageComparison c;
    for (int y = std::max(r.y, area.y) + margin; y < std::min(r.y + r.height, area.y + area.height) - margin; y += 2)
        for (int x = std::max(r.x, area.x) + margin; x < std::min(r.x + r.width, area.x + area.width) - margin; x += 2) {
            const int px = x - r.x, py = y - r.y;
            if (px >= rendered.width() || py >= rendered.height()) continue;
            const uint32_t a = At(shot, x, y), b = gfx::rgb_of(rendered.pixel(px, py));
            for (int shift : {16, 8, 0}) {
                const double d = (static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) / 255.0;
                sum += d * d;
                ++c.samples;
            }
        }
    if (c.samples) c.rms = std::sqrt(sum / static_cast<double>(c.samples));
    return c;
}

}  // namespace viewtest
