// A page turn cut short on the screen, under a window manager: whatever ends it (the focus
// going to another window, a zoom, a strip mode, a resize, the close), its 16 ms timer stops
// and the scroll bars shown are those of the view as it then stands.
#include <gtest/gtest.h>
#include <wx/scrolbar.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "reader/document/tests/doc_test_support.h"
#include "reader/pageview/tests/view_test_support.h"
#include "reader/pageview/tests/window_test_support.h"
#include "testing/window_test_support.h"

using namespace viewtest;
using pageview::kTimerTurn;

namespace {

// Its own display with openbox on it, started before wx: the focus moves as a window
// manager moves it.
ManagedDisplay* g_display = nullptr;
const auto* g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment("reader_page_turn_window_tests", [] {
    g_display = new ManagedDisplay("1280x900x24");
    ASSERT_FALSE(g_display->Display().empty()) << g_display->Error();
    setenv("DISPLAY", g_display->Display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
}));

constexpr uint32_t kSkin = 0x1EC81E;
constexpr int kViewW = 500, kViewH = 400;

struct Interruption {
    const char* what;
    std::function<void(BookWindow&)> interrupt;
    bool barsAfter;  // both bars shown once the turn is over (single page); a strip shows its own
};

// Whether the shot shows a bar (not the skin) down the view's right edge and along its foot,
// away from where a page fitted in the view lies.
bool BarDrawnRight(const gfx::Image& shot, int w, int h) { return Distance(At(shot, w - 7, h / 3), kSkin) > 30; }
bool BarDrawnFoot(const gfx::Image& shot, int w, int h) { return Distance(At(shot, 8, h - 7), kSkin) > 30; }

}  // namespace

TEST(PageTurnWindow, EveryInterruptionStopsTheTurnAndShowsTheBarsOfTheViewAsItStands) {
    kvrfixture::TempDir dir;
    kvrfixture::Book book = doctest::SmallPagesBook(8, 300, 400);
    book.default_view.flags = 3;  // single page, fit page
    const std::string path = doctest::WriteBook(dir, "turn.kvr", book);

    wxFrame* other = nullptr;  // the window the focus goes to
    const Interruption cases[] = {
        {"focus loss",
         [&](BookWindow& w) {
             other = new wxFrame(nullptr, wxID_ANY, "elsewhere", wxPoint(900, 600), wxSize(200, 150));
             other->Show();
             other->Raise();
             other->SetFocus();
             EXPECT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() != w.view; }, 5s)) << "the view kept the focus";
         },
         true},
        {"zoom to fit", [](BookWindow& w) { w.Core().SetZoomChoice(0); }, false},
        {"switch to a strip", [](BookWindow& w) { w.Core().SetViewMode(VIEWMODE_VSCROLL); }, false},
        {"resize past the page",
         [](BookWindow& w) {
             w.frame->SetSize(1270, 890);
             w.view->SetSize(0, 0, 1270, 890);
         },
         false},
    };
    for (const Interruption& c : cases) {
        SCOPED_TRACE(c.what);
        BookWindow window;
        ASSERT_TRUE(window.Open(path, "turn", wxSize(kViewW, kViewH), std::make_unique<RecordingFrame>()));
        C2DViewerView* view = window.view;
        window.UseSkin(kSkin, "green");
        ASSERT_TRUE(window.ShowOpened());
        CPageViewCore& core = window.Core();
        auto* vbar = dynamic_cast<wxScrollBar*>(view->FindWindow(pageview::kVScrollBarId));
        auto* hbar = dynamic_cast<wxScrollBar*>(view->FindWindow(pageview::kHScrollBarId));
        ASSERT_TRUE(vbar && hbar);
        core.m_viewSetting.nOption[1] = 1;  // turns are animated
        view->SetFocus();
        ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == view; }, 10s));
        core.m_fZoom = 1.8f;  // larger than the view (not the screen): both bars
        ASSERT_TRUE(core.SetZoomChoice(5));
        ASSERT_TRUE(PumpUntil([&] { return vbar->IsShown() && hbar->IsShown(); }, 10s));
        // The makers prepare the turn of the page on screen once it has painted.
        ASSERT_TRUE(PumpUntil([&] { return core.ReadyTurnFrames(true) >= 4; }, 15s));

        core.GotoPage(core.m_nCurPage + 1, false);
        ASSERT_TRUE(core.m_bTurnAnimation);
        // Its timer starts with the first frame on the screen.
        ASSERT_TRUE(PumpUntil([&] { return view->IsTimerRunning(kTimerTurn); }, 5s));
        ASSERT_TRUE(core.m_bTurnAnimation) << "the turn ended before it was cut short";
        EXPECT_FALSE(vbar->IsShown() || hbar->IsShown()) << "a turn plays without bars";

        c.interrupt(window);
        ASSERT_TRUE(PumpUntil([&] { return !core.m_bTurnAnimation && !view->IsTimerRunning(kTimerTurn); }, 10s))
            << "the turn or its timer outlived it";
        ASSERT_TRUE(Settle());  // whatever the interruption set off has run
        EXPECT_FALSE(view->IsTimerRunning(kTimerTurn)) << "the turn's timer came back";

        // The bars shown are the layout's as the view stands now, and laying it out again
        // changes nothing.
        const bool h = core.m_bHScrollVisible, v = core.m_bVScrollVisible;
        if (core.m_nViewMode == VIEWMODE_SINGLE) {
            EXPECT_EQ(h, c.barsAfter);
            EXPECT_EQ(v, c.barsAfter);
        } else {
            EXPECT_TRUE(v) << "the strip's own bar";
        }
        EXPECT_EQ(hbar->IsShown(), h);
        EXPECT_EQ(vbar->IsShown(), v);
        core.RecalcScrollLayout();
        EXPECT_EQ(core.m_bHScrollVisible, h);
        EXPECT_EQ(core.m_bVScrollVisible, v);

        // And on the screen: a bar where the layout has one, the skin where it has none.
        const wxSize size = view->GetClientSize();
        view->Refresh();
        view->Update();
        ASSERT_TRUE(Settle());  // the paint is on the screen
        const gfx::Image shot = Shot(view);
        ASSERT_FALSE(shot.empty());
        EXPECT_EQ(BarDrawnRight(shot, size.x, size.y), v) << std::hex << At(shot, size.x - 7, size.y / 3);
        if (core.m_nViewMode == VIEWMODE_SINGLE) {
            EXPECT_EQ(BarDrawnFoot(shot, size.x, size.y), h) << std::hex << At(shot, 8, size.y - 7);
        }
        if (other) {
            other->Destroy();
            other = nullptr;
            EXPECT_TRUE(Settle());  // the other frame deleted
        }
    }
}

// The close during a turn: the timer stops with the view's document gone, and the view
// paints on without it.
TEST(PageTurnWindow, AClosedBookStopsItsTurn) {
    kvrfixture::TempDir dir;
    kvrfixture::Book book = doctest::SmallPagesBook(8, 300, 400);
    book.default_view.flags = 3;
    const std::string path = doctest::WriteBook(dir, "close.kvr", book);
    BookWindow window;
    ASSERT_TRUE(window.Open(path, "turn", wxSize(kViewW, kViewH), std::make_unique<RecordingFrame>()));
    C2DViewerView* view = window.view;
    window.UseSkin(kSkin, "green");
    ASSERT_TRUE(window.ShowOpened());
    CPageViewCore& core = window.Core();
    core.m_viewSetting.nOption[1] = 1;
    ASSERT_TRUE(PumpUntil([&] { return core.ReadyTurnFrames(true) >= 4; }, 15s));
    core.GotoPage(core.m_nCurPage + 1, false);
    ASSERT_TRUE(core.m_bTurnAnimation);
    ASSERT_TRUE(PumpUntil([&] { return view->IsTimerRunning(kTimerTurn); }, 5s));
    ASSERT_TRUE(core.m_bTurnAnimation);
    view->DetachDocument();
    EXPECT_FALSE(core.m_bTurnAnimation);
    EXPECT_FALSE(view->IsTimerRunning(kTimerTurn));
    view->Refresh();
    ASSERT_TRUE(Settle());  // painted without the document
    EXPECT_FALSE(view->IsTimerRunning(kTimerTurn)) << "the turn's timer came back";
}
