// The page view's core against a book in memory: zoom choices, view-mode switches, page
// rectangles, both scroll bars, the strip and its page-scroll mode, page changes, and the
// opening and closing zoom steps on hand-fired timers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reader/document/page_history.h"
#include "reader/document/view_rules.h"
#include "reader/print/print_rules.h"
#include "reader/pageview/page_view_core.h"
#include "reader/pageview/tests/view_test_support.h"

using namespace pageview;

namespace {

struct View {
    TestBook book;
    RecordingFrame frame;
    ManualTimers timers;
    std::unique_ptr<CPageViewCore> core;

    explicit View(int mode = 3, int total = 10) {
        book.total = total;
        book.viewMode = book.prevViewMode = mode;
        core = std::make_unique<CPageViewCore>(&book, &frame, &timers);
        core->SetClientSize(1000, 800);
        core->m_nTotalPage = total;
        core->m_nViewMode = mode;
        core->m_nCurPage = 3;
        core->m_bZoomStepPending = false;
        core->m_nOpenZoomStep = 6;
    }
    CPageViewCore& operator*() { return *core; }
    CPageViewCore* operator->() { return core.get(); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Zoom choices

TEST(PageViewZoom, ChoicesByModeAndBook) {
    struct Case {
        const char* name;
        int mode, choice, pageW, pageH, total, dpi, fit, align;
        float zoom;
        int width, height;
    };
    const Case cases[] = {
        {"single fit page", 3, 0, 600, 800, 10, 0, 1, 1, 0.9375f, 562, 750},
        {"single fit page, edge above", 3, 0, 600, 800, 100, 254, 1, 1, 750.0f * 800 / 840 / 800, 535, 714},
        {"single fit page, edge beside", 3, 0, 600, 800, 100, 635, 1, 0, 0.9375f, 562, 750},
        {"spread fit page", 1, 0, 600, 800, 10, 0, 1, 1, 0.825f, 495, 660},
        {"spread fit page, edge beside", 1, 0, 600, 800, 100, 635, 1, 1, 495.0f * 600 / 650 / 600, 456, 609},
        {"spread fit page, edge below", 1, 0, 600, 800, 100, 635, 0, 1, 0.825f, 495, 660},
        {"spread fit page, tall edge below", 1, 0, 600, 800, 1000, 635, 2, 1, 790.0f * 800 / 1300 / 800, 364, 486},
        {"strip fit width", 4, 2, 600, 800, 10, 0, 1, 1, 1.625f, 975, 1300},
        {"spread fit height", 1, 1, 600, 800, 10, 0, 1, 1, 0.9875f, 592, 790},
        {"single fit height", 3, 1, 600, 800, 10, 0, 1, 1, 0.9375f, 562, 750},
        {"actual size", 3, 3, 600, 800, 10, 0, 1, 1, 1.0f, 600, 800},
        {"actual size over the side limit", 3, 3, 3000, 2000, 10, 0, 1, 1, 2560.0f / 3000, 2560, 1706},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View v(c.mode, c.total);
        v.book.pageW = c.pageW, v.book.pageH = c.pageH, v.book.dpi = c.dpi;
        v->m_nFitPlacement = c.fit;
        v->m_nAlignPlacement = c.align;
        ASSERT_TRUE(v->ApplyZoomChoice(c.choice));
        EXPECT_NEAR(v->m_fZoom, c.zoom, 1e-4);
        EXPECT_EQ(v->m_rcPage, (ViewBox{0, 0, c.width, c.height}));
        EXPECT_EQ(v->m_nZoomChoice, c.choice);
        EXPECT_TRUE(v.frame.messages.empty());
    }
}

TEST(PageViewZoom, RefusedChoiceKeepsThePreviousZoomAndSaysWhy) {
    View v(1);
    v.book.pageW = 2000, v.book.pageH = 200;  // fitting the height makes it 7900 px wide
    v->m_fZoom = 0.5f;
    v->m_rcPage = ViewBox{0, 0, 1000, 100};
    EXPECT_FALSE(v->ApplyZoomChoice(1));
    EXPECT_FALSE(v->SetZoomChoice(1));
    EXPECT_FLOAT_EQ(v->m_fZoom, 0.5f);
    EXPECT_EQ(v->m_rcPage.right, 1000);
    ASSERT_EQ(v.frame.messages.size(), 2u);
    EXPECT_EQ(v.frame.messages[0].id, kStringZoomTooLarge);
    EXPECT_EQ(v.frame.messages[0].argument, 128);
}

TEST(PageViewZoom, DocumentSizeAndBadInput) {
    View v(3);
    v->m_nDocDisplayW = 800, v->m_nDocDisplayH = 600;
    ASSERT_TRUE(v->ApplyZoomChoice(4));
    EXPECT_NEAR(v->m_fZoom, 800.0f / 600, 1e-5);
    EXPECT_EQ(v->m_rcPage, (ViewBox{0, 0, 800, 600}));
    // Sizes out of range or missing fall back to the page's own size.
    for (auto [w, h] : {std::pair{3000, 10}, std::pair{0, 0}, std::pair{-5, 400}}) {
        v->m_nDocDisplayW = w, v->m_nDocDisplayH = h;
        ASSERT_TRUE(v->ApplyZoomChoice(4));
        EXPECT_FLOAT_EQ(v->m_fZoom, 1.0f);
        EXPECT_EQ(v->m_rcPage, (ViewBox{0, 0, 600, 800}));
    }
    // A page without a layout size, or a window too small to hold a page: nothing changes.
    v->m_fZoom = 0.7f;
    v.book.pageW = 0;
    for (int choice = 0; choice <= 5; ++choice) EXPECT_FALSE(v->ApplyZoomChoice(choice));
    v.book.pageW = 600;
    v->SetClientSize(5, 5);
    for (int choice : {0, 1, 2}) EXPECT_FALSE(v->ApplyZoomChoice(choice));
    EXPECT_FLOAT_EQ(v->m_fZoom, 0.7f);
    // Any other value is the whole page.
    v->SetClientSize(1000, 800);
    ASSERT_TRUE(v->ApplyZoomChoice(77));
    EXPECT_EQ(v->m_nZoomChoice, 0);
    EXPECT_NEAR(v->m_fZoom, 0.9375f, 1e-5);
}

TEST(PageViewZoom, TextFit) {
    struct Case {
        const char* name;
        int mode, choice;
        bool box;  // page 3 has a text box (100,100)-(500,500); else no record at all
        int boxRight, boxBottom;
        float zoom;
    };
    const Case cases[] = {
        {"no text record: the whole page", 3, 0, false, 0, 0, 1.0f},
        {"box", 3, 0, true, 500, 500, 2.0f},
        {"box, height", 3, 1, true, 500, 500, 2.0f},
        {"box, width", 3, 2, true, 500, 500, 990.0f / 400},
        {"tiny box: the side limit", 3, 0, true, 150, 120, 2560.0f / 800},
        {"inverted box: the whole page", 3, 0, true, 50, 50, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View v(c.mode);
        v->m_bFirstPageReady = v->m_bTextFit = true;
        v.book.SetTextBox(0, 0, 0, 600, 800);  // fewer records than pages
        if (c.box) v.book.SetTextBox(3, 100, 100, c.boxRight, c.boxBottom);
        ASSERT_TRUE(v->ApplyZoomChoice(c.choice));
        EXPECT_TRUE(std::isfinite(v->m_fZoom));
        EXPECT_NEAR(v->m_fZoom, c.zoom, 1e-4);
        EXPECT_LE(std::max(v->m_rcPage.right, v->m_rcPage.bottom), kSideLimit);
        EXPECT_TRUE(v.frame.messages.empty());
    }
    // A spread whose right page's record is upside down: both pages fitted whole.
    View upside(1);
    upside->m_bFirstPageReady = upside->m_bTextFit = true;
    upside.book.SetTextBox(3, 100, 500, 500, 100);
    ASSERT_TRUE(upside->ApplyZoomChoice(2));
    EXPECT_NEAR(upside->m_fZoom, 990.0f / 1200, 1e-5);
    // An empty text layer in the spread: still a finite zoom of the whole spread.
    View spread(1);
    spread->m_bFirstPageReady = spread->m_bTextFit = true;
    spread.book.SetTextBox(9, 0, 0, 0, 0);
    for (int choice : {0, 1, 2}) {
        ASSERT_TRUE(spread->ApplyZoomChoice(choice));
        EXPECT_TRUE(std::isfinite(spread->m_fZoom) && spread->m_fZoom > 0);
    }
}

// ---------------------------------------------------------------------------------------------
// View modes

TEST(PageViewModes, RenumberingBetweenModes) {
    struct Case {
        int total;
        bool ltr;
        int from, to, page, expected;
    };
    const Case cases[] = {
        // right to left, even count
        {10, false, 3, 1, 3, 7}, {10, false, 3, 1, 4, 5}, {10, false, 4, 1, 3, 7}, {10, false, 5, 1, 3, 3},
        {10, false, 1, 3, 3, 7}, {10, false, 5, 3, 3, 6}, {10, false, 4, 3, 3, 3}, {10, false, 3, 5, 3, 6},
        {10, false, 4, 5, 3, 6}, {10, false, 1, 5, 3, 2}, {10, false, 5, 4, 3, 6}, {10, false, 1, 4, 3, 7},
        {10, false, 3, 4, 3, 3}, {10, false, 1, 1, 4, 5}, {10, false, 1, 3, 11, -1},
        // right to left, odd count
        {9, false, 3, 1, 3, 7}, {9, false, 4, 1, 3, 7}, {9, false, 5, 1, 3, 5}, {9, false, 1, 3, 3, 7},
        {9, false, 5, 3, 3, 5}, {9, false, 4, 3, 3, 3}, {9, false, 3, 5, 3, 5}, {9, false, 4, 5, 3, 5},
        {9, false, 1, 5, 3, 1}, {9, false, 5, 4, 3, 5}, {9, false, 1, 4, 3, 7}, {9, false, 3, 4, 3, 3},
        // left to right: the spread takes the odd page, single page stops at the last page
        {10, true, 3, 1, 4, 5}, {10, true, 4, 1, 3, 3}, {9, true, 5, 1, 6, 7}, {10, true, 1, 3, 5, 5},
        {10, true, 1, 4, 5, 5}, {9, true, 1, 5, 5, 5}, {10, true, 4, 3, 10, 9}, {9, true, 5, 4, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << (c.ltr ? " ltr " : " rtl ") << c.from << "->" << c.to
                                        << " page " << c.page);
        View v(c.from, c.total);
        v.book.leftToRight = c.ltr;
        v->m_nCurPage = c.page;
        v->SetViewMode(c.to);
        EXPECT_EQ(v->m_nCurPage, c.expected);
        EXPECT_EQ(v->m_nViewMode, c.to);
        EXPECT_EQ(v.book.viewMode, c.to);
        EXPECT_EQ(v.book.currentPage, c.expected);
    }
}

// A book's stored display size under the zoom floor grows to it, keeping its shape; sizes the
// zoom commands reach, and missing ones, stay.
TEST(PageViewZoom, StoredDisplaySizeIsHeldToTheZoomFloor) {
    struct Case {
        int w, h, heldW, heldH;
        bool held;
    } cases[] = {
        {48, 64, 48, 64, false}, {30, 30, 30, 30, false}, {3000, 10, 9000, 30, true},
        {1, 1, 30, 30, true},    {10, 20, 30, 60, true},  {29, 2900, 30, 3000, true},
        {0, 0, 0, 0, false},     {-5, 400, -5, 400, false},
    };
    for (const Case& c : cases) {
        int w = c.w, h = c.h;
        EXPECT_EQ(HoldStoredDisplaySize(w, h), c.held) << c.w << "x" << c.h;
        EXPECT_EQ(w, c.heldW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.heldH) << c.w << "x" << c.h;
    }
    // Opened with choice 4, a 2x3 stored size shows the page at 30x45.
    View v(3);
    v.book.defaultView.zoom = 4;
    v.book.defaultView.width = 2, v.book.defaultView.height = 3;
    ASSERT_TRUE(v->ApplyDefaultView(false));
    EXPECT_EQ(v->m_rcPage, (ViewBox{0, 0, 30, 45}));
}

TEST(PageViewModes, DefaultView) {
    struct Case {
        int stored, zoom, mode, choice;
    };
    const Case cases[] = {{0, 0, 1, 0}, {1, 1, 1, 1}, {2, 2, 3, 2}, {3, 3, 3, 3}, {4, 0, 4, 0},
                          {5, 0, 5, 0}, {7, 0, 1, 0}, {9, 0, 1, 0}, {15, 200, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        View v(1);
        v->m_nViewMode = -1;
        v.book.defaultView.viewMode = static_cast<uint8_t>(c.stored);
        v.book.defaultView.zoom = static_cast<uint8_t>(c.zoom);
        EXPECT_TRUE(v->ApplyDefaultView(false));
        EXPECT_EQ(v->m_nViewMode, c.mode);
        EXPECT_EQ(v->m_nZoomChoice, c.choice);
        EXPECT_TRUE(v.frame.switchedModes.empty());
    }
    // Mode 8 is shown by another view; the page view keeps a page mode behind it.
    View reflow(3);
    reflow.book.defaultView.viewMode = 8;
    reflow->ApplyDefaultView(false);
    EXPECT_EQ(reflow.frame.switchedModes, std::vector<int>{8});
    EXPECT_EQ(reflow->m_nViewMode, 3);
    // Frame states: maximise when not maximised, full screen posted, ignored when asked to.
    View state(3);
    state.frame.maximised = false;
    state.book.defaultView.windowState = 1;
    state->ApplyDefaultView(false);
    EXPECT_EQ(state.frame.sentCommands, std::vector<int>{kCmdMaximise});
    state.book.defaultView.windowState = 2;
    state->ApplyDefaultView(true);
    EXPECT_TRUE(state.frame.postedCommands.empty());
    state->ApplyDefaultView(false);
    EXPECT_EQ(state.frame.postedCommands, std::vector<int>{kCmdFullScreen});
}

// ---------------------------------------------------------------------------------------------
// Page rectangles

TEST(PageViewLayout, PageRectanglesAndBookEdges) {
    struct Case {
        int mode, placement;
        bool vbar;
        ViewRect left, right;  // mode 3: right only
    };
    const Case cases[] = {
        {1, 1, false, {200, 200, 300, 400}, {500, 200, 300, 400}},
        {1, 0, false, {200, 224, 300, 400}, {500, 224, 300, 400}},
        {1, 2, false, {200, 176, 300, 400}, {500, 176, 300, 400}},
        {1, 1, true, {193, 200, 300, 400}, {493, 200, 300, 400}},
        {3, 0, false, {}, {398, 200, 300, 400}},
        {3, 1, false, {}, {350, 152, 300, 400}},
        {3, 2, false, {}, {302, 200, 300, 400}},
        {3, 1, true, {}, {342, 152, 300, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " placement " << c.placement << " bar " << c.vbar);
        View v(c.mode, 100);
        v.book.dpi = 635;
        v->m_fZoom = 0.5f;
        v->m_nFitPlacement = v->m_nAlignPlacement = c.placement;
        v->m_bVScrollVisible = c.vbar;
        ASSERT_TRUE(v->LayoutPages(false));
        if (c.mode == 1) {
            ASSERT_EQ(v->m_mapPageRect.size(), 2u);
            EXPECT_EQ(v->m_mapPageRect[2], c.left);
        } else {
            ASSERT_EQ(v->m_mapPageRect.size(), 1u);
        }
        EXPECT_EQ(v->m_mapPageRect[3], c.right);
        EXPECT_EQ(v.frame.zoomText, "   50.00%");
    }
}

TEST(PageViewLayout, DroppingPicturesMarksPagesForRepaint) {
    View v(1);
    std::vector<int> released;
    v->m_docActions.releaseDecodedPicture = [&](int page) { released.push_back(page); };
    v->m_nCurPage = 1;  // front cover pages 0 and 1
    v->LayoutPages(true);
    EXPECT_EQ(released, (std::vector<int>{0, 1}));
    EXPECT_EQ(v->m_mapRefresh[0], 1);
    v->m_nCurPage = -1;  // only the front cover: nothing to release
    released.clear();
    v->LayoutPages(true);
    EXPECT_TRUE(released.empty());
}

// ---------------------------------------------------------------------------------------------
// Scroll layout

TEST(PageViewScroll, BarsShowPastTheWindowAndHideAtFitPage) {
    View v(3);
    v->m_nZoomChoice = 5;
    v->m_fZoom = 2.0f;  // 1200 x 1600 in a 1000 x 800 window
    v->m_rcPage = ViewBox{0, 0, 1200, 1600};
    v->m_nScrollX = 500;  // beyond the half: limited
    v->RecalcScrollLayout();
    ASSERT_TRUE(v->m_bHScrollVisible && v->m_bVScrollVisible);
    // content 600*2 + 2*5 wide, 1600 + 10 high; each bar 15 px shorter for the other
    EXPECT_EQ(v->m_wndHScrollBar.nMax, 1210);
    EXPECT_EQ(v->m_wndHScrollBar.nPage, 985);
    EXPECT_EQ(v->m_wndVScrollBar.nMax, 1610);
    EXPECT_EQ(v->m_wndVScrollBar.nPage, 785);
    EXPECT_EQ(v->m_nScrollX, 113);
    EXPECT_EQ(v->m_wndHScrollBar.nPos, 0);
    EXPECT_EQ(v->m_wndVScrollBar.nPos, (1610 - 785 + 1) / 2);
    ViewRect vbar, hbar;
    v->PlaceScrollBars(ViewRect{0, 0, 1000, 800}, vbar, hbar);
    EXPECT_EQ(vbar, (ViewRect{985, 0, 15, 785}));
    EXPECT_EQ(hbar, (ViewRect{0, 785, 985, 15}));

    // Fit page: no bar, offsets back to 0.
    ASSERT_TRUE(v->SetZoomChoice(0));
    EXPECT_FALSE(v->m_bHScrollVisible || v->m_bVScrollVisible);
    EXPECT_EQ(v->m_nScrollX, 0);
    EXPECT_EQ(v->m_nScrollY, 0);
    v->PlaceScrollBars(ViewRect{0, 0, 1000, 800}, vbar, hbar);
    EXPECT_EQ(vbar, ViewRect{});
    EXPECT_EQ(hbar, ViewRect{});
}

TEST(PageViewScroll, FitCorrectionsByBarNeed) {
    // Spread, fit width: the pair fills the width less the vertical bar; in a window as
    // high as the pages then are, no bar is left.
    View v(1);
    v->m_nZoomChoice = 2;
    v->m_fZoom = 2.0f;
    v->m_rcPage = ViewBox{0, 0, 1200, 1600};
    v->RecalcScrollLayout();
    EXPECT_FALSE(v->m_bHScrollVisible || v->m_bVScrollVisible);
    EXPECT_NEAR(v->m_fZoom, (1000 - 10 - 15) * 0.5f / 600, 1e-4);
    EXPECT_EQ(v->m_rcPage.right, 487);
    // In a low window the second pass fits the width beside the vertical bar.
    v->SetClientSize(1000, 400);
    v->m_fZoom = 2.0f;
    v->RecalcScrollLayout();
    EXPECT_NEAR(v->m_fZoom, 488.0f / 600, 1e-4);
    EXPECT_TRUE(v->m_bVScrollVisible);
    EXPECT_FALSE(v->m_bHScrollVisible);
    // Single page, fit height with a page taller than the window: the height less the bar.
    View s(3);
    s->m_nZoomChoice = 1;
    s->m_fZoom = 2.0f;
    s->RecalcScrollLayout();
    EXPECT_NEAR(s->m_fZoom, (800 - 10 - 15 - 0) / 800.0f, 1e-4);
    EXPECT_FALSE(s->m_bVScrollVisible);
    // Text fit, fit page in the single page: the 2560 rule, and a text box centred.
    View t(3);
    t->m_bFirstPageReady = t->m_bTextFit = true;
    t.book.SetTextBox(3, 290, 390, 300, 400);
    t->m_nZoomChoice = 0;
    t->RecalcScrollLayout();
    EXPECT_NEAR(t->m_fZoom, 2560.0f / 800, 1e-4);
    EXPECT_TRUE(t->m_bHScrollVisible && t->m_bVScrollVisible);
}

TEST(PageViewScroll, StripBarsAndZoom) {
    View v(4, 20);
    v->m_nCurPage = 0;
    v->m_nZoomChoice = 0;
    v->RecalcScrollLayout();
    // fit page from page 0 with the strip bar reserved: min(960/600, 790/800)
    EXPECT_NEAR(v->m_fZoom, 0.9875f, 1e-5);
    EXPECT_EQ(v->m_rcPage, (ViewBox{0, 0, 592, 790}));
    EXPECT_EQ(v->m_wndVScrollBar.nMax, 800 * 22);
    EXPECT_EQ(v->m_wndVScrollBar.nPage, 800);
    EXPECT_EQ(v->m_wndVScrollBar.nPos, 800 - 5);
    EXPECT_TRUE(v->m_bVScrollVisible);
    EXPECT_FALSE(v->m_bHScrollVisible);
    // The 2560 rule in a very wide window.
    v->SetClientSize(3000, 800);
    v->m_nZoomChoice = 2;
    v->RecalcScrollLayout();
    EXPECT_NEAR(v->m_fZoom, 2560.0f / 800, 1e-5);
    EXPECT_EQ(v->m_rcPage, (ViewBox{0, 0, 1920, 2560}));
    EXPECT_FALSE(v->m_bHScrollVisible);  // 1920 px wide in 2985
    // Mode 5: fit width without text fit keeps the zoom it had.
    View h(5, 20);
    h->m_nZoomChoice = 2;
    h->m_fZoom = 0.7f;
    h->m_rcPage = ViewBox{0, 0, 420, 560};
    h->RecalcScrollLayout();
    EXPECT_FLOAT_EQ(h->m_fZoom, 0.7f);
    EXPECT_EQ(h->m_wndHScrollBar.nMax, (420 + 10) * 22);
}

TEST(PageViewScroll, BarRequests) {
    View v(3);
    v->m_nZoomChoice = 5;
    v->m_fZoom = 2.0f;
    v->m_rcPage = ViewBox{0, 0, 1200, 1600};
    v->RecalcScrollLayout();
    ScrollBarModel& hb = v->m_wndHScrollBar;
    ScrollBarModel& vb = v->m_wndVScrollBar;
    // A line is a tenth of the page; the offset follows the accepted position.
    const int x0 = v->m_nScrollX, pos0 = hb.nPos;
    v->OnHScroll(SB_LINEDOWN, 0);
    EXPECT_EQ(hb.nPos, pos0 + 98);
    EXPECT_EQ(v->m_nScrollX, x0 - 98);
    hb.SetPos(hb.MaxPos() - 3);
    v->m_nScrollX = 0;
    v->OnHScroll(SB_LINEDOWN, 0);
    EXPECT_EQ(hb.nPos, hb.MaxPos());
    EXPECT_EQ(v->m_nScrollX, -3);
    // At the end nothing moves; other codes move nothing either.
    v->OnHScroll(SB_PAGEDOWN, 0);
    EXPECT_EQ(v->m_nScrollX, -3);
    for (int code : {int(SB_THUMBPOSITION), int(SB_TOP), int(SB_BOTTOM), int(SB_ENDSCROLL), 42, -7}) {
        v->OnVScroll(code, 300);
        v->OnHScroll(code, 300);
    }
    EXPECT_EQ(v->m_nScrollX, -3);
    vb.SetPos(0);
    const int y0 = v->m_nScrollY;
    v->OnVScroll(SB_LINEUP, 0);
    EXPECT_EQ(v->m_nScrollY, y0);
    v->OnVScroll(SB_THUMBTRACK, 100);
    EXPECT_EQ(vb.nPos, 100);
    EXPECT_EQ(v->m_nScrollY, y0 - 100);
    EXPECT_TRUE(v->m_bScrollDrag);
    // The vertical bar asks for the current page every time.
    EXPECT_EQ(v.book.singleRequests.size(), 8u);
    EXPECT_EQ(v.book.singleRequests.back(), (std::pair<int, int>{-1, 0}));
}

// ---------------------------------------------------------------------------------------------
// Strip layout and the page-scroll mode

// Entering a strip from another page mode, the page toolbar shows the page the strip stands
// at: the one its layout and its scrolling report (the page over the view's middle).
TEST(PageViewStrip, EnteringAStripShowsThePageItStandsAt) {
    for (int from : {1, 3, 4, 5})
        for (int mode : {VIEWMODE_VSCROLL, VIEWMODE_HSCROLL})
            for (bool leftToRight : {true, false}) {
                if (from == mode) continue;
                SCOPED_TRACE(::testing::Message() << "from " << from << " to " << mode << (leftToRight ? " ltr" : " rtl"));
                View v(from, 20);
                v.book.leftToRight = leftToRight;
                v->m_nCurPage = 7;
                v->SetViewMode(mode);
                ASSERT_FALSE(v.frame.shownPages.empty());
                const int stands = v->m_nCurPage;
                EXPECT_EQ(v.frame.shownPages.back(), stands);
                // A fresh layout finds the same page over the middle.
                v->m_mapPageRect.clear();
                v->LayoutPages(false);
                EXPECT_EQ(v->m_nCurPage, stands);
                EXPECT_EQ(v.frame.shownPages.back(), stands);
            }
}

TEST(PageViewStrip, SlotsAndCandidatePage) {
    View v(4, 20);
    v->m_nCurPage = 0;
    v->RecalcScrollLayout();
    v->LayoutPages(false);
    // slot 800: page -1 ends above the view, page 0 covers the middle
    ASSERT_TRUE(v->m_mapPageRect.count(0));
    EXPECT_EQ(v->m_mapPageRect[0], (ViewRect{196, 15, 592, 790}));
    EXPECT_EQ(v->m_mapPageRect[-1].y, -785);
    EXPECT_EQ(v->m_nCurPage, 0);
    // Moving the bar by a page makes page 1 the current one, asked for with its thumbnail.
    v->OnVScroll(SB_PAGEDOWN, 0);
    EXPECT_EQ(v->m_nCurPage, 1);
    ASSERT_FALSE(v.frame.shownPages.empty());
    EXPECT_EQ(v.frame.shownPages.back(), 1) << "the page toolbar shows the page the strip stands at";
    EXPECT_EQ(v.book.singleRequests.front(), (std::pair<int, int>{1, 0}));
    EXPECT_EQ(v.book.thumbRequests.back(), 1);
    EXPECT_EQ(v.book.currentPage, 1);
    // Unknown page size and no gap: slots of at least one pixel, nothing divides by zero.
    View bad(4, 20);
    bad.book.pageW = 0;
    bad->m_nGapV = 0;
    bad->m_wndVScrollBar.Set(0, 0, 0, 0);
    EXPECT_TRUE(bad->LayoutPages(false));
    bad->RecalcScrollLayout();
    EXPECT_TRUE(bad->LayoutPages(false));
    // A book without pages.
    View empty(5, 0);
    empty->m_nCurPage = -1;
    empty->RecalcScrollLayout();
    EXPECT_TRUE(empty->LayoutPages(false));
}

TEST(PageViewStrip, FastScrollingSwitchesToThumbnails) {
    View v(4, 20);
    v->m_nCurPage = 0;
    v->RecalcScrollLayout();
    v->LayoutPages(false);
    v.timers.now += 1000;
    v->OnVScroll(SB_PAGEDOWN, 0);  // the first change only records where the scroll was
    ASSERT_EQ(v->m_nCurPage, 1);
    EXPECT_FALSE(v->m_bPageScrollMode);
    // A slow page: no switch.
    v.timers.now += 1000;
    v->OnVScroll(SB_PAGEDOWN, 0);
    EXPECT_FALSE(v->m_bPageScrollMode);
    // 800 px in 100 ms, but the thumbnail size is unknown: the switch waits.
    v.book.thumbKnown = false;
    v.timers.now += 100;
    v->OnVScroll(SB_PAGEDOWN, 0);
    EXPECT_EQ(v->m_nCurPage, 3);
    EXPECT_FALSE(v->m_bPageScrollMode);
    EXPECT_TRUE(v->m_bPageScrollSwitchPending);
    v.book.thumbKnown = true;
    v->LayoutPages(false);
    ASSERT_TRUE(v->m_bPageScrollMode);
    EXPECT_NEAR(v->m_fZoom, 60.0f / 600, 1e-5);
    EXPECT_FALSE(v->m_bVScrollVisible);
    EXPECT_TRUE(v.timers.IsRunning(kTimerPageScroll));
    // Timer 1002 with neither a fling nor the button down ends the mode: the zoom comes back.
    v->OnTimer(kTimerPageScroll);
    EXPECT_FALSE(v->m_bPageScrollMode);
    EXPECT_NEAR(v->m_fZoom, 0.9875f, 1e-5);
    EXPECT_TRUE(v->m_bVScrollVisible);
}

TEST(PageViewStrip, PageScrollModeEndsAtTheBarsEnd) {
    View v(4, 20);
    v->m_nCurPage = 20;
    v->RecalcScrollLayout();
    v->m_bPageScrollMode = true;
    v->m_bScrollForward = true;
    v->m_savedScroll = CPageViewCore::SavedScroll{0, 0, 0.9875f, ViewBox{0, 0, 592, 790}};
    v->m_wndVScrollBar.SetPos(v->m_wndVScrollBar.MaxPos());
    v->OnVScroll(SB_LINEDOWN, 0);
    EXPECT_FALSE(v->m_bPageScrollMode);
    EXPECT_EQ(v->m_wndVScrollBar.nPos, v->m_wndVScrollBar.MaxPos());
}

// ---------------------------------------------------------------------------------------------
// Page changes

TEST(PageViewGoto, ClampsByModeAndCovers) {
    struct Case {
        int mode, total;
        bool ltr;
        int target, expected;
    };
    const Case cases[] = {
        {1, 10, true, 4, 5}, {1, 10, true, 10, 11}, {1, 10, true, 500, 11}, {1, 10, true, -9, -1},
        {1, 9, true, 8, 9},  {1, 9, true, 10, 11},  {3, 10, true, 10, 9},   {3, 10, true, -3, -1},
        {3, 10, true, 6, 6}, {4, 10, true, 50, 10}, {4, 10, true, -7, -1},  {5, 10, false, 50, 10},
        {5, 10, false, -7, -1}, {5, 10, true, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " target " << c.target);
        View v(c.mode, c.total);
        v.book.leftToRight = c.ltr;
        std::vector<int> estimated;
        v->m_docActions.readingEstimate = [&](int page) {
            estimated.push_back(page);
            return std::u16string(300, u' ');
        };
        v->m_nCurPage = 2;
        v->RecalcScrollLayout();
        v->GotoPage(c.target, true);
        EXPECT_EQ(v->m_nCurPage, c.expected);
        ASSERT_FALSE(estimated.empty());
        EXPECT_EQ(estimated.front(), c.expected);
        EXPECT_EQ(v->m_nPrevPage, 2);
    }
}

TEST(PageViewGoto, HistoryRequestsAndTheCurrentPage) {
    View v(3);
    v.book.leftToRight = false;
    v->m_pHistory = &v.book.history;
    v->m_fZoom = 1.0f;
    v->m_rcPage = ViewBox{0, 0, 600, 800};  // above the low-resolution limit
    v->GotoPage(6, true);
    EXPECT_EQ(v.book.history.Size(CPageHistory::kBack), 1u);
    EXPECT_EQ(v.book.history.At(CPageHistory::kBack, 0), 3);
    // Requests go in the view's order: the document mirrors.
    EXPECT_EQ(v.book.fullRequests, std::vector<int>{6});
    EXPECT_EQ(v.book.thumbRequests, std::vector<int>{6});
    v->GotoPage(2, false);
    EXPECT_EQ(v.book.history.Size(CPageHistory::kBack), 1u);
    // Going to the current page only refreshes the page toolbar.
    const size_t shown = v.frame.shownPages.size();
    v->GotoPage(2, true);
    EXPECT_EQ(v.frame.shownPages.size(), shown + 1);
    EXPECT_EQ(v.book.thumbRequests.size(), 2u);
    // Small pages are not asked for in full resolution.
    v->m_rcPage = ViewBox{0, 0, 300, 400};
    v->GotoPage(5, true);
    EXPECT_EQ(v.book.fullRequests.size(), 2u);
    EXPECT_EQ(v.book.thumbRequests.size(), 3u);
}

// The print command's "Current page": the page the view stands at, given to the print dialog
// by its number there, is the page the print run then draws (the run asks for the book page's
// picture in the view's order), in every single-page mode and reading direction; with a cover
// shown there is none.
TEST(PageViewPrint, TheCurrentPageIsThePagePrinted) {
    struct Case {
        int mode;
        bool ltr;
        int page;  // the view's current page
    } cases[] = {
        {3, true, 0}, {3, true, 6}, {3, false, 6}, {4, true, 9}, {4, false, 2},
        {5, true, 4}, {5, false, 4}, {5, false, 0}, {3, false, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " ltr " << c.ltr << " page " << c.page);
        View v(c.mode, 10);
        v.book.leftToRight = c.ltr;
        v->m_nCurPage = c.page;
        const int book = v->PrintRequestNow().bookPage;
        const int number = print::DialogPageOfBook(book, 10, v.book.IsLeftToRight(-1));
        ASSERT_GE(number, 1);
        const std::vector<int> printed = print::PrintOrder({number, number}, 10, v.book.IsLeftToRight(-1));
        ASSERT_EQ(printed.size(), 1u);
        EXPECT_EQ(view_rules::FromBookOrder(printed[0], 10, c.mode, v.book.IsLeftToRight(1)), c.page);
    }
    // A cover: no page of the book is read.
    View cover(3, 10);
    cover->m_nCurPage = -1;
    EXPECT_EQ(cover->PrintRequestNow().bookPage, -1);
    EXPECT_EQ(print::DialogPageOfBook(cover->PrintRequestNow().bookPage, 10, true), 0);
}

TEST(PageViewGoto, WindowMessagesTakeAnyInteger) {
    struct Case {
        long value;
        int expected;
    };
    for (const Case& c : {Case{0x12345, 9}, Case{0xFFFF, -1}, Case{0x10003, 3}, Case{-2, -1}, Case{7, 7},
                          Case{0x7FFFFFFF, -1}}) {
        SCOPED_TRACE(c.value);
        View v(3);
        v->m_nCurPage = 5;
        EXPECT_EQ(v->OnGotoPageMessage(c.value), 0);
        EXPECT_EQ(v->m_nCurPage, c.expected);
    }
    View v(3);
    EXPECT_EQ(v->OnRefreshImg(99, 1), 0);
    EXPECT_TRUE(v->m_mapRefresh.empty());
    v->OnRefreshImg(4, 1);
    EXPECT_EQ(v->m_mapRefresh[4], 1);
}

// ---------------------------------------------------------------------------------------------
// Window life

TEST(PageViewLife, SmallSizesAreIgnored) {
    View v(3);
    v->m_docActions.isOpenDone = [] { return true; };
    v->m_fZoom = 0.3f;
    v->OnSize(100, 600);
    EXPECT_FLOAT_EQ(v->m_fZoom, 0.3f);
    EXPECT_FALSE(v->m_pBackBuffer);
    v->OnSize(800, 600);
    ASSERT_TRUE(v->m_pBackBuffer);
    EXPECT_EQ(v->m_pBackBuffer->width(), 800);
    // fit page, then the layout's fit into 800 x 600 less proportional margins
    EXPECT_NEAR(v->m_fZoom, 589.0f / 800, 1e-5);
    // Not opened yet: nothing.
    v->m_docActions.isOpenDone = [] { return false; };
    v->OnSize(1000, 800);
    EXPECT_EQ(v->m_pBackBuffer->width(), 800);
}

// A resize lays the pages out for the new size at once, as a view made at that size has
// them: a window narrowed by a side panel shows its spread in its own middle, not where the
// wider window had it, whether the zoom fits the window or is a free factor.
TEST(PageViewLife, AResizeLaysThePagesOutForTheNewSize) {
    for (const int mode : {VIEWMODE_SPREAD, VIEWMODE_SINGLE})
        for (const bool fitted : {true, false}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << (fitted ? " fitted" : " at half size"));
            const auto zoom = [fitted](View& v) { return fitted ? v->SetZoomChoice(0) : v->OnSetZoom(5, 0.5f); };
            View v(mode);
            v->m_docActions.isOpenDone = [] { return true; };
            v->OnSize(1000, 800);
            ASSERT_TRUE(zoom(v));
            v->OnSize(600, 800);
            View made(mode);
            made->SetClientSize(600, 800);
            ASSERT_TRUE(zoom(made));
            ASSERT_FALSE(made->m_mapPageRect.empty());
            EXPECT_EQ(v->m_mapPageRect, made->m_mapPageRect);
            EXPECT_EQ(v->m_fZoom, made->m_fZoom);
        }
}

TEST(PageViewLife, OpeningAndClosingZoomSteps) {
    View fitted(3);
    ASSERT_TRUE(fitted->SetZoomChoice(0));
    View active(3);
    View v(3);
    v->m_nCurPage = -1;
    v->m_bZoomStepPending = true;
    v->m_nOpenZoomStep = 0;
    v.book.currentPage = 2;
    v.book.defaultView.viewMode = 3;
    int closedOwn = 0, closedActive = 0;
    v->m_docActions.closeDocument = [&] { ++closedOwn; };
    active->m_docActions.closeDocument = [&] { ++closedActive; };
    v->OnInitialUpdate();
    EXPECT_EQ(v->m_nCurPage, 2);
    // 20 % of the fit-page zoom, growing every 200 ms, until the layout's own fit.
    const float base = 0.9375f;
    std::vector<float> zooms{v->m_fZoom};
    for (int paint = 0; paint < 8; ++paint) {
        v->AfterPaint();
        if (!v.timers.IsRunning(kTimerOpenZoom)) break;
        EXPECT_EQ(v.timers.running[kTimerOpenZoom], 200);
        v.timers.now += 200;
        v->OnTimer(kTimerOpenZoom);
        if (std::abs(v->m_fZoom - zooms.back()) > 1e-5) zooms.push_back(v->m_fZoom);
    }
    // The paint after the last step applies the default view once more, unscaled.
    zooms.push_back(v->m_fZoom);
    ASSERT_EQ(zooms.size(), 6u);
    for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(zooms[i], base * 0.2f * (i + 1), 1e-4);
    EXPECT_NEAR(zooms[5], fitted->m_fZoom, 1e-5);
    EXPECT_EQ(v->m_nZoomChoice, 0);
    EXPECT_EQ(v->m_nOpenZoomStep, 6);
    EXPECT_FALSE(v.timers.IsRunning(kTimerOpenZoom));

    // Closing shrinks through 100, 80, 60, 40 and 20 % and then closes this view's book.
    v->StartClosingEffect();
    std::vector<float> ratios;
    for (int tick = 0; tick < 10 && v.timers.IsRunning(kTimerCloseZoom); ++tick) {
        v->OnTimer(kTimerCloseZoom);
        if (closedOwn) break;
        ratios.push_back(v->m_fZoom / base);
        v->AfterPaint();
    }
    ASSERT_EQ(ratios.size(), 5u);
    for (size_t i = 0; i < ratios.size(); ++i) EXPECT_NEAR(ratios[i], 1.0f - 0.2f * i, 1e-4);
    EXPECT_TRUE(v->m_bClosingZoom);
    EXPECT_EQ(closedOwn, 1);
    EXPECT_EQ(closedActive, 0);
    EXPECT_TRUE(v.frame.sentCommands.empty());
}

// Every step of the opening zoom draws the page from the picture asked at the unstepped size
// (the default view's view mode, set after each step's size, keeps the step), so no picture
// is made at a size only one step shows; the paints between two steps keep the steps' pace.
TEST(PageViewLife, OpeningZoomStepsAskForThePageAtItsFinalSize) {
    for (int mode : {3, 1}) {
        SCOPED_TRACE(mode);
        auto opened = [mode](View& v) {
            v->m_nCurPage = -1;
            v.book.currentPage = 3;
            v.book.defaultView.viewMode = mode;
            v->m_pBackBuffer = gfx::Surface::create(1000, 800);
        };
        View v(mode);
        opened(v);
        v->m_bZoomStepPending = true;
        v->m_nOpenZoomStep = 0;
        v->OnInitialUpdate();
        std::vector<std::map<int, std::pair<int, int>>> asked;  // by step
        while (v->m_nOpenZoomStep <= 6) {
            v.book.askedSizes.clear();
            ASSERT_TRUE(v->OnDraw());
            asked.push_back(v.book.askedSizes);
            // Nor are the neighbours asked for at a step's size.
            if (v->m_nOpenZoomStep < 5) {
                EXPECT_TRUE(v.book.aheadPictures.empty()) << "step " << v->m_nOpenZoomStep;
            }
            if (v->m_nOpenZoomStep == 6) break;
            // Repaints before the step's timer fires (pictures arriving) do not start it again.
            const int started = v.timers.starts[kTimerOpenZoom];
            for (int paint = 0; paint < 3; ++paint) v->AfterPaint();
            if (v->m_nOpenZoomStep <= 4) {
                EXPECT_EQ(v.timers.starts[kTimerOpenZoom], started + 1);
            }
            if (v.timers.IsRunning(kTimerOpenZoom)) v->OnTimer(kTimerOpenZoom);
            ASSERT_LT(asked.size(), 10u);
        }
        // Five steps and the paint that ends them, then the page at its size.
        ASSERT_EQ(asked.size(), 7u);
        ASSERT_FALSE(asked.back().empty());
        // One size through the steps; in the spread it is the size the page ends at (in the
        // single page the layout's own fit comes after the zoom's last step).
        for (size_t step = 1; step + 1 < asked.size(); ++step) EXPECT_EQ(asked[step], asked[0]) << "step " << step;
        if (mode == 1) {
            EXPECT_EQ(asked[0], asked.back());
        }
    }
}

// Once the opening zoom has ended, the pages a turn shows next are asked for ahead at the very
// sizes the turn draws them, also from the front cover's spread, whose left half is empty.
TEST(PageViewLife, TheFirstTurnAfterTheOpeningZoomFindsItsPagesAskedAhead) {
    struct Case {
        int mode, start;  // the view mode and the page the book opens at (-1: the front cover)
    };
    for (const Case& c : {Case{1, -1}, Case{1, 3}, Case{3, -1}, Case{3, 3}}) {
        SCOPED_TRACE(c.mode * 100 + c.start);
        View v(c.mode);
        v->m_nCurPage = -1;
        v.book.currentPage = c.start;
        v.book.defaultView.viewMode = c.mode;
        v->m_pBackBuffer = gfx::Surface::create(1000, 800);
        v->m_bZoomStepPending = true;
        v->m_nOpenZoomStep = 0;
        v->OnInitialUpdate();
        for (int paint = 0; paint < 10 && v->m_nOpenZoomStep <= 5; ++paint) {
            ASSERT_TRUE(v->OnDraw());
            v->AfterPaint();
            if (v.timers.IsRunning(kTimerOpenZoom)) v->OnTimer(kTimerOpenZoom);
        }
        ASSERT_EQ(v->m_nOpenZoomStep, 6);
        // The paint that shows the zoom's end; nothing else comes before the key.
        ASSERT_TRUE(v->OnDraw());
        const std::vector<std::pair<int, int>> ahead = v.book.aheadPictures;
        v->OnNextPage();
        v.book.askedSizes.clear();
        ASSERT_TRUE(v->OnDraw());
        ASSERT_FALSE(v.book.askedSizes.empty());
        for (const auto& [page, size] : v.book.askedSizes) {
            if (page == v.book.GetFrontCoverIndex() || page == v.book.GetBackCoverIndex()) continue;
            EXPECT_NE(std::find(ahead.begin(), ahead.end(), std::make_pair(page, size.first)), ahead.end())
                << "page " << page << " at width " << size.first << " was not asked for ahead";
        }
    }
}

// The opening zoom's steps fall due 200 ms apart counted from its first paint, so the time
// each step's paint takes does not add up: with paints shorter than a step the zoom ends
// 1000 ms after its first paint; a paint longer than a step runs the next step at once.
TEST(PageViewLife, OpeningZoomKeepsItsPaceWhateverThePaintsTake) {
    struct Case {
        int paintMs;                 // from a step's timer to the end of the paint it brings
        std::vector<uint64_t> fired;  // the steps' timers, ms after the first paint
    };
    const Case cases[] = {
        {0, {200, 400, 600, 800, 1000}},
        {60, {200, 400, 600, 800, 1000}},
        {190, {200, 400, 600, 800, 1000}},
        {250, {200, 450, 700, 950, 1200}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.paintMs);
        View v(3);
        v->m_nCurPage = -1;
        v->m_bZoomStepPending = true;
        v->m_nOpenZoomStep = 0;
        v.book.defaultView.viewMode = 3;
        v->OnInitialUpdate();
        const uint64_t first = v.timers.now;
        std::vector<uint64_t> fired;
        for (int step = 0; step < 8; ++step) {
            v->AfterPaint();
            if (!v.timers.IsRunning(kTimerOpenZoom)) break;
            const uint64_t due = v.timers.now + static_cast<uint64_t>(v.timers.running[kTimerOpenZoom]);
            // A picture arriving meanwhile repaints the step; that paint moves nothing.
            v->AfterPaint();
            v.timers.now = due;
            fired.push_back(v.timers.now - first);
            v->OnTimer(kTimerOpenZoom);
            v.timers.now += static_cast<uint64_t>(k.paintMs);
        }
        EXPECT_EQ(fired, k.fired);
        EXPECT_EQ(v->m_nOpenZoomStep, 6);
    }
}

// The closing zoom keeps the opening zoom's pace, whatever the zoom the page was shown at:
// its steps fall due 200 ms apart counted from its first step, each timed once, so paints
// that come closer together than a step (the pictures of a large zoom still arriving) do not
// put the close off, and a paint longer than a step runs the next step at once.
TEST(PageViewLife, ClosingZoomKeepsItsPaceHoweverOftenItPaints) {
    struct Case {
        bool largest;                 // at the largest zoom of the page (else the fit)
        int paintEveryMs;             // a paint this often, from the first step on
        std::vector<uint64_t> fired;  // the close timer's firings, ms after the first step
    };
    const Case cases[] = {
        {false, 200, {0, 200, 400, 600, 800, 1000}},
        {false, 50, {0, 200, 400, 600, 800, 1000}},
        {true, 50, {0, 200, 400, 600, 800, 1000}},
        {true, 30, {0, 200, 400, 600, 800, 1000}},
        {true, 250, {0, 250, 500, 750, 1000, 1250}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << (k.largest ? "largest" : "fit") << ", a paint every " << k.paintEveryMs);
        View v(3);
        v.book.defaultView.viewMode = 1;
        int closed = 0;
        v->m_docActions.closeDocument = [&] { ++closed; };
        ASSERT_TRUE(v->SetZoomChoice(0));
        if (k.largest) {
            for (float last = 0; std::abs(v->m_fZoom - last) > 1e-6f;) {
                last = v->m_fZoom;
                v->ZoomStep(1);
            }
            ASSERT_GE(std::max(v->m_rcPage.Width(), v->m_rcPage.Height()), kSideLimit * 9 / 10);
        }
        const uint64_t first = v.timers.now;
        v->StartClosingEffect();
        std::vector<uint64_t> fired;
        int seen = 0;
        uint64_t startedAt = 0;
        for (uint64_t t = 0; t <= 3000 && !closed; t += 10) {
            v.timers.now = first + t;
            if (t > 0 && t % static_cast<uint64_t>(k.paintEveryMs) == 0) v->AfterPaint();
            if (v.timers.starts[kTimerCloseZoom] != seen) {
                seen = v.timers.starts[kTimerCloseZoom];
                startedAt = t;
            }
            if (v.timers.IsRunning(kTimerCloseZoom) &&
                t >= startedAt + static_cast<uint64_t>(v.timers.running[kTimerCloseZoom])) {
                fired.push_back(t);
                v->OnTimer(kTimerCloseZoom);
            }
        }
        EXPECT_EQ(fired, k.fired);
        EXPECT_EQ(closed, 1);
        EXPECT_EQ(v->m_nCloseZoomStep, 0);
    }
}

// A zoom or view-mode choice made while the opening zoom still grows is the one that stays:
// the opening zoom's remaining steps apply the book's own view and would undo it.
TEST(PageViewLife, ChoicesDuringTheOpeningZoomStay) {
    View fitted(3);
    ASSERT_TRUE(fitted->SetZoomChoice(0));
    View widthFitted(3);
    ASSERT_TRUE(widthFitted->SetZoomChoice(2));
    struct Case {
        const char* what;
        std::function<void(CPageViewCore&)> choose;
        int zoomChoice, viewMode;
        float zoom;
    };
    const Case cases[] = {
        {"zoom in", [](CPageViewCore& c) { c.ZoomStep(1); }, 5, VIEWMODE_SINGLE, fitted->m_fZoom * 1.1f},
        {"fit width", [](CPageViewCore& c) { c.OnViewCommand(32794); }, 2, VIEWMODE_SINGLE, widthFitted->m_fZoom},
        {"typed percentage", [](CPageViewCore& c) { c.OnSetZoom(5, 0.5f); }, 5, VIEWMODE_SINGLE, 0.5f},
        {"view mode", [](CPageViewCore& c) { c.OnViewModeCommand(VIEWMODE_VSCROLL); }, 0, VIEWMODE_VSCROLL, 0},
    };
    for (const Case& k : cases) {
        View v(3);
        v->m_nCurPage = -1;
        v->m_bZoomStepPending = true;
        v->m_nOpenZoomStep = 0;
        v.book.defaultView.viewMode = 3;
        v->OnInitialUpdate();
        v->AfterPaint();
        v->OnTimer(kTimerOpenZoom);  // a step or two into the growth
        v->AfterPaint();
        ASSERT_LT(v->m_fZoom, fitted->m_fZoom * 0.7f) << k.what;
        k.choose(*v);
        for (int paint = 0; paint < 8 && v.timers.IsRunning(kTimerOpenZoom); ++paint) {
            v->OnTimer(kTimerOpenZoom);
            v->AfterPaint();
        }
        v->AfterPaint();
        EXPECT_EQ(v->m_nOpenZoomStep, 6) << k.what;
        EXPECT_FALSE(v.timers.IsRunning(kTimerOpenZoom)) << k.what;
        EXPECT_EQ(v->m_nZoomChoice, k.zoomChoice) << k.what;
        EXPECT_EQ(v->m_nViewMode, k.viewMode) << k.what;
        if (k.zoom > 0) {
            EXPECT_NEAR(v->m_fZoom, k.zoom, 1e-4) << k.what;
        }
    }
}

TEST(PageViewGoto, KeepingTheTextAreaInView) {
    auto zoomed = [](View& v) {
        v->m_nZoomChoice = 5;
        v->m_fZoom = 2.0f;
        v->m_rcPage = ViewBox{0, 0, 1200, 1600};
        v->RecalcScrollLayout();
        ASSERT_TRUE(v->m_bHScrollVisible && v->m_bVScrollVisible);
    };
    // Text fit: each bar brings the text box's corner in; the offsets follow the bars.
    View v(3);
    zoomed(v);
    v->m_bFirstPageReady = v->m_bTextFit = true;
    v.book.SetTextBox(3, 100, 200, 500, 600);
    const int x0 = v->m_nScrollX, hpos = v->m_wndHScrollBar.nPos;
    v->ScrollToTextArea();
    EXPECT_EQ(v->m_wndVScrollBar.nPos, 400);
    EXPECT_EQ(v->m_wndHScrollBar.nPos, 200);
    EXPECT_EQ(v->m_nScrollX, x0 + hpos - 200);
    EXPECT_TRUE(v->m_bScrollDrag);
    // Without text fit the bars go to their start; a right-to-left book's horizontal bar to its end.
    for (bool ltr : {true, false}) {
        View w(3);
        w.book.leftToRight = ltr;
        zoomed(w);
        w->ScrollToTextArea();
        EXPECT_EQ(w->m_wndVScrollBar.nPos, 0);
        EXPECT_EQ(w->m_wndHScrollBar.nPos, ltr ? 0 : w->m_wndHScrollBar.MaxPos());
    }
}

TEST(PageViewModes, PageToolbarAndHistoryButtonsFollowTheMode) {
    View v(1);
    v->m_pHistory = &v.book.history;
    v.book.history.Push(CPageHistory::kBack, 1);
    std::vector<std::pair<bool, bool>> buttons;
    struct Frame : RecordingFrame {
        std::vector<std::pair<bool, bool>>* out = nullptr;
        void SetHistoryButtons(bool back, bool forward) override { out->emplace_back(back, forward); }
    };
    Frame frame;
    frame.out = &buttons;
    v->m_pFrame = &frame;
    v->m_nCurPage = 4;
    v->SetViewMode(4);  // left to right: the toolbar shows the page itself
    v->SetViewMode(3);
    v->SetViewMode(3);  // no change: the toolbar is not told again
    EXPECT_EQ(frame.shownPages, (std::vector<int>{4, 4}));
    EXPECT_EQ(buttons, (std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {true, false}}));
}

TEST(PageViewGoto, CoversAndHistoryCommands) {
    View v(1);
    v->m_pHistory = &v.book.history;
    v->OnLastPage();
    EXPECT_EQ(v->m_nCurPage, 11);  // the spread after the back cover's index
    v->OnFirstPage();
    EXPECT_EQ(v->m_nCurPage, -1);
    v->GotoPage(5, true);
    v->OnHistoryBack();
    EXPECT_EQ(v->m_nCurPage, -1);
    v->OnHistoryForward();
    EXPECT_EQ(v->m_nCurPage, 5);
    v->OnHistoryForward();  // nothing left forward
    EXPECT_EQ(v->m_nCurPage, 5);
    // The strips keep no history.
    View s(4);
    s->m_pHistory = &s.book.history;
    s.book.history.Push(CPageHistory::kBack, 7);
    s->OnHistoryBack();
    EXPECT_EQ(s->m_nCurPage, 3);
}

// ---------------------------------------------------------------------------------------------
// Becoming the active view

namespace {

// Records, in order, what the view tells the frame when it becomes the active one.
struct ActivationFrame : RecordingFrame, IPageToolBar {
    std::vector<std::string> calls;
    std::vector<std::pair<int, bool>> historyButtons;
    void Note(const std::string& call) { calls.push_back(call); }
    void ShowPage(int page, int total, int mode, bool rightToLeft) override {
        RecordingFrame::ShowPage(page, total, mode, rightToLeft);
        Note("page " + std::to_string(page));
    }
    void SetZoomText(const std::string& text) override { Note("zoom " + text); }
    void CheckViewModeCommand(int id) override { Note("menu " + std::to_string(id)); }
    void CheckViewModeButton(int button) override { Note("button " + std::to_string(button)); }
    void SendFrameCommand(int id) override { Note("send " + std::to_string(id)); }
    void PostFrameCommand(int id) override { Note("post " + std::to_string(id)); }
    void HidePageSlider() override { Note("slider"); }
    void UpdateMenusForViewMode(int mode) override { Note("menus " + std::to_string(mode)); }
    void SetNonPageView(bool nonPage) override { Note(nonPage ? "nonpage" : "page view"); }
    void UpdateNavigationTexts(int mode) override { Note("texts " + std::to_string(mode)); }
    void RestoreAnnotationTool(int tool) override { Note("tool " + std::to_string(tool)); }
    IPageToolBar* HistoryToolBar() override { return this; }
    void DisableButton(int button, bool disable) override { historyButtons.emplace_back(button, disable); }
};

// The first page's timer starts the command line's search once, and only for a book opened
// with a search word.
TEST(PageViewFirstPage, SearchWordStartsTheFramesSearchOnce) {
    for (const std::string word : {"", "gathering"}) {
        View v(3);
        v.book.textPages.resize(1);
        v.book.searchWord = word;
        std::vector<std::string> searched;
        v->m_inputActions.searchText = [&](const std::string& w) { searched.push_back(w); };
        v->OnTimer(kTimerFirstPage);
        v->OnFirstPageReady();
        EXPECT_EQ(searched, word.empty() ? std::vector<std::string>{} : std::vector<std::string>{word});
    }
}

}  // namespace

TEST(PageViewActivation, TheFrameFollowsTheViewInOrder) {
    struct Case {
        const char* name;
        int mode;
        bool leftToRight, capture, textFit, firstPageReady;
        int pointerMode, tool, docPage;
        std::vector<std::string> expected;
        std::vector<bool> reflow;  // what the reflow commands were told
    } cases[] = {
        {"one page, text pointer with a pen", 3, true, false, false, true, 1, 3, 4,
         {"slider", "pointer 1", "tool 3", "menu 32772", "button 0", "menus 3", "page view", "zoom", "page 4",
          "zoom", "slider", "post 32866", "texts 3"},
         {true}},
        {"spread of a right-to-left book: an even page becomes the odd one", 1, false, false, true, false, 0, 0, 4,
         {"slider", "pointer 0", "menu 32773", "button 1", "menus 1", "page view", "zoom", "page 5", "zoom",
          "slider", "post 32865", "texts 1"},
         {}},
        {"area capture: the capture command instead of the pointer and tool", 4, true, true, false, true, 2, 5, 7,
         {"slider", "send 32817", "menu 32774", "button 3", "menus 4", "page view", "zoom", "page 7", "zoom",
          "slider", "post 32866", "texts 4"},
         {true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        View v(c.mode);
        v.book.leftToRight = c.leftToRight;
        v.book.currentPage = c.docPage;
        v.book.textPages.resize(1);
        if (c.mode == 4) {
            // The strip's current page is the one its bar stands at.
            v->RecalcScrollLayout();
            v->GotoPage(c.docPage, false);
        }
        ActivationFrame frame;
        v->m_pFrame = &frame;
        std::vector<bool> reflow;
        v->m_inputActions.restorePointerMode = [&](int mode) { frame.Note("pointer " + std::to_string(mode)); };
        v->m_inputActions.enableReflowCommands = [&](bool on) { reflow.push_back(on); };
        v->m_bCaptureMode = c.capture;
        v->m_bTextFit = c.textFit;
        v->m_bFirstPageReady = c.firstPageReady;
        v->m_nPointerMode = c.pointerMode;
        v->m_nAnnotationTool = c.tool;
        v->OnActivateView(true);
        EXPECT_TRUE(v->m_bViewActive);
        EXPECT_EQ("page " + std::to_string(v->m_nCurPage), c.expected[c.expected.size() - 5]);
        // The zoom box gets the view's own zoom.
        std::vector<std::string> calls = frame.calls;
        for (std::string& call : calls)
            if (call.rfind("zoom ", 0) == 0) {
                char text[32];
                std::snprintf(text, sizeof text, "%8.02f%%", v->m_fZoom * 100.0);
                EXPECT_EQ(call, std::string("zoom ") + text);
                call = "zoom";
            }
        EXPECT_EQ(calls, c.expected);
        EXPECT_EQ(reflow, c.reflow);
    }
    // Losing the activation tells the frame nothing.
    View v(3);
    ActivationFrame frame;
    v->m_pFrame = &frame;
    v->m_bViewActive = true;
    v->OnActivateView(false);
    EXPECT_FALSE(v->m_bViewActive);
    EXPECT_TRUE(frame.calls.empty());
}

// The first update shows the page the view opens at, in either reading direction, and hands
// the document's history the page toolbar's buttons, both greyed.
TEST(PageViewActivation, FirstUpdateShowsTheOpeningPageAndAttachesTheHistory) {
    struct Case {
        int mode;
        bool leftToRight;
        int docPage, shown;
    } cases[] = {
        {3, true, 4, 4}, {3, false, 4, 4}, {1, true, 3, 3}, {1, false, 3, 3},
        // No page kept: the front cover, which a right-to-left book has after its last page.
        {1, true, -1, -1}, {1, false, -1, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << (c.leftToRight ? " ltr" : " rtl") << " page " << c.docPage);
        View v(c.mode);
        v.book.viewMode = c.mode;
        v.book.defaultView.viewMode = c.mode;
        v.book.leftToRight = c.leftToRight;
        v.book.currentPage = c.docPage;
        v.book.history.Push(CPageHistory::kBack, 2);
        ActivationFrame frame;
        v->m_pFrame = &frame;
        v->m_nCurPage = -1;
        v->OnInitialUpdate();
        EXPECT_EQ(v->m_nCurPage, c.shown);
        ASSERT_FALSE(frame.shownPages.empty());
        for (int page : frame.shownPages) EXPECT_EQ(page, c.shown);
        EXPECT_TRUE(v.book.history.IsEmpty(CPageHistory::kBack)) << "a new view starts a new history";
        EXPECT_EQ(frame.historyButtons, (std::vector<std::pair<int, bool>>{{0, true}, {5, true}}));
        // A jump now empties the forward list and enables the back button through the frame.
        frame.historyButtons.clear();
        v->GotoPage(c.shown >= 4 ? c.shown - 4 : c.shown + 4, true);
        EXPECT_EQ(frame.historyButtons, (std::vector<std::pair<int, bool>>{{5, true}, {0, false}}));
        // A view that lets its book go no longer drives the frame's buttons.
        v->DetachDocument();
        frame.historyButtons.clear();
        v.book.history.Push(CPageHistory::kForward, 1);
        EXPECT_TRUE(frame.historyButtons.empty());
    }
}
