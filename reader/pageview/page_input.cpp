// The page view's pointer and keys: presses, drags with their axis locks, the inertial scroll
// after a quick drag, the press-and-hold page turn, the book edges' page picking, the wheel
// and the key table. Handlers take plain records, so they run without a window.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "reader/common/reader_log.h"
#include "reader/document/annotation.h"
#include "reader/pageview/page_view_core.h"

using namespace pageview;

namespace {

// Cursor numbers handed to the setCursor action. The gap from 3 to 8 belongs to the annotation
// tools, whose numbers stand only in ToolCursor's table.
constexpr int kCursorOpenHand = 0;
constexpr int kCursorClosedHand = 1;
constexpr int kCursorFigure = 9;
constexpr int kCursorLink = 10;
constexpr int kCursorCapture = 11;
constexpr int kCursorText = 12;
constexpr int kCursorArrow = 13;

// A press must be shorter than this for its release to start a fling. OnCaptureLost adds the same
// value to the press time so that its made-up release is too late for one.
constexpr int kQuickFlickMs = 450;
// The gap must be larger than this, so exactly 15 pixels on both axes starts nothing.
constexpr int kFlingThreshold = 15;
// The hold timer waits this long before the first turn; OnInputTimer then restarts it with the
// shorter repeat time for as long as the button stays down.
constexpr int kHoldFirstMs = 2000;
constexpr int kHoldRepeatMs = 100;

// The right and bottom sides are outside, so two boxes that touch never both claim a point. An
// empty box holds no point, which lets unset edge boxes be tested without a check beforehand.
bool Inside(const ViewRect& r, int x, int y) {
    return r.width > 0 && r.height > 0 && x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

// Unlike Inside, this takes left, top, right and bottom, and counts all four sides as part of the
// box.
bool InBox(int x, int y, int l, int t, int r, int b) { return x >= l && x <= r && y >= t && y <= b; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cursors and panels

int CPageViewCore::ToolCursor() const {
    // The order is the priority: area capture beats a chosen tool, and a tool beats the pointer
    // mode.
    if (m_bCaptureMode) return kCursorCapture;
    // Tools 1-6 (bookmark, scribble, light pen, underline, memo, eraser) and their cursor
    // pictures, which come in another order.
    static constexpr int kToolCursors[] = {3, 7, 4, 5, 6, 8};
    // The range check keeps the index within the table. Tool 2 reads entry 1 and gets cursor 7;
    // tool 5 reads entry 4 and gets cursor 6.
    if (m_nAnnotationTool >= 1 && m_nAnnotationTool <= 6) return kToolCursors[m_nAnnotationTool - 1];
    // The frame's own answer goes first when its hook is set; the view's stored mode is only the
    // fallback.
    const int mode = m_inputActions.frameMouseMode ? m_inputActions.frameMouseMode() : m_nPointerMode;
    if (mode == 1) return kCursorText;
    if (mode == 2) return kCursorFigure;
    // Arrow and link cursors come from hovering over something, so they fall back to the open hand
    // here and do not stick once the pointer has left. Other kinds, such as the closed hand, stay.
    return m_nCursorKind == kCursorArrow || m_nCursorKind == kCursorLink ? kCursorOpenHand : m_nCursorKind;
}

// The kind is remembered even when no setCursor hook is set, because ToolCursor and the hover code
// read m_nCursorKind back to decide what comes next.
void CPageViewCore::SetCursorKind(int kind) {
    m_nCursorKind = kind;
    if (m_inputActions.setCursor) m_inputActions.setCursor(kind);
}

namespace {

// Which panel box a point is on: 1 the reading panel's close box, 2 its expand box, 3 the
// estimate panel's close box, 0 none.
int PanelBoxAt(const tagViewModeSetting& setting, int clientWidth, int x, int y) {
    // The boxes are measured from the right side and overlap, so the order of the tests matters.
    // With a client width of 1000 the close box spans x 959 to 990 and the expand box 939 to 970;
    // a point at 965 lies in both and closes the panel.
    if (setting.nOption[2]) {
        const int right = clientWidth;
        if (InBox(x, y, right - 41, 4, right - 10, 20)) return 1;
        if (InBox(x, y, right - 61, 4, right - 30, 20)) return 2;
    }
    // This box stands at a fixed place from the left, whatever the client width. It is tested
    // last, so in a narrow window the reading panel's boxes win where they overlap it.
    if (setting.nOption[3] && InBox(x, y, 388, 4, 404, 20)) return 3;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pages under the pointer

int CPageViewCore::PageAtPoint(int x, int y) {
    // Besides returning the page, the lookup leaves in m_nHoldTurn the way a hold at this point
    // would turn: 2 next, 1 previous, 0 not at all. The hold timer and the click code read it
    // afterwards, so even a call made only to find a page changes it. A miss returns -999, since
    // small negative numbers can be real page positions.
    const int c = m_nCurPage;
    auto rectOf = [this](int page, ViewRect& r) {
        auto it = m_mapPageRect.find(page);
        if (it == m_mapPageRect.end()) return false;
        r = it->second;
        return true;
    };
    ViewRect r;
    if (m_nViewMode == VIEWMODE_SPREAD) {
        // The comma expression stores the turn direction and then returns the page.
        if (rectOf(c, r) && Inside(r, x, y)) return m_nHoldTurn = 2, c;
        // In a spread the current page is one half and c - 1 the facing one. At position -2 the
        // facing half is not looked up.
        if (c != -2 && rectOf(c - 1, r) && Inside(r, x, y)) return m_nHoldTurn = 1, c - 1;
    } else if (m_nViewMode == VIEWMODE_SINGLE) {
        if (rectOf(c, r) && Inside(r, x, y)) return m_nHoldTurn = 2, c;
    } else if (IsScrollMode()) {
        // In the scroll modes a hit on any laid-out page counts as forward, so a hold there goes
        // on to the next page.
        for (const auto& [page, rc] : m_mapPageRect)
            if (Inside(rc, x, y)) return m_nHoldTurn = 2, page;
    }
    m_nHoldTurn = 0;
    return -999;
}

// Turns a point on the stack of page edges into a page number: first the depth d into the stack in
// pixels, then a correction for the slant, then a scaling to the pages that stack stands for. Edge
// 1 is the right stack, from the current page to the end; the other is the left one, from page 0
// to the current page. The answer is -999 when nothing can be picked.
int CPageViewCore::EdgePageAt(int x, int y, int edge) const {
    const ViewRect& rc = edge == 1 ? m_rcEdgeRight : m_rcEdgeLeft;
    const int stack = edge == 1 ? m_nEdgeRightW : m_nEdgeLeftW;
    // No edge pictures, or a book too thin to have a stack on this side: nothing to pick.
    if (stack <= 0 || rc.width <= 0 || rc.height <= 0) return -999;
    // Depth is counted from the side where the stack's lowest page lies, and that side depends on
    // the placement. For a spread, placement 1 measures along x, while 0 and 2 measure along y in
    // opposite directions; for a single page it is the other way round, with 1 along y and 0 and 2
    // along x.
    const int left = rc.x, top = rc.y, right = rc.x + rc.width, bottom = rc.y + rc.height;
    const bool spread = m_nViewMode == VIEWMODE_SPREAD;
    const int placement = spread ? m_nFitPlacement : m_nAlignPlacement;
    int d = 0;
    if (spread) {
        switch (placement) {
        case 0: d = edge == 1 ? bottom - y : y - top; break;
        case 1: d = x - left; break;
        default: d = edge == 1 ? y - top : bottom - y; break;
        }
    } else if (m_nViewMode == VIEWMODE_SINGLE) {
        switch (placement) {
        case 0: d = edge == 1 ? right - x : x - left; break;
        case 1: d = y - top; break;
        default: d = edge == 1 ? x - left : right - x; break;
        }
    } else {
        // The scroll modes have no stacks to pick from.
        return -999;
    }
    const int c = m_nCurPage, total = m_nTotalPage;
    // The lift applies only to the right stack of a spread with placement 1. It is added just
    // before rounding down, in both the slant correction and the final scaling, so there a
    // fraction of 0.445 or more goes up to the next whole number.
    const double lift = spread && placement == 1 && edge == 1 ? 0.555 : 0.0;
    const EdgeGeometry& geo = edge == 1 ? m_edgeRight : m_edgeLeft;
    const double length = geo.length, reduced = geo.reduced;
    double dd = d;
    // A shorter side below 1 would make the division meaningless, so the plain depth is used then.
    // With length 200, reduced 100 and stack 20, a depth of 15 becomes (3000 - 2000) / 100 = 10,
    // while the full depth of 20 stays 20.
    if (reduced >= 1 && d >= 1) {
        // The band is slanted: the same page lies further in where the band is longer.
        const double corrected = std::floor((length * d - stack * (length - reduced)) / reduced + lift);
        // Points at or before the corrected start belong to the stack's first page: the current
        // page on the right, page 0 on the left.
        if (corrected <= 0) return edge == 1 ? c : 0;
        dd = corrected;
    }
    // With c 100, total 299, stack 20 and no lift, a depth of 10 gives 100 + 10 * 200 / 20 = 200.
    // The full depth gives 300, one past the total, and the tooltip shows such numbers with the
    // cover label. Nothing is clamped here.
    if (edge == 1) return c + static_cast<int>(std::floor(dd * (total - c + 1) / stack + lift));
    // The left stack spreads pages 0 to c over its width: with c 100 and stack 20, a depth of 5
    // gives page 25.
    return static_cast<int>(std::floor(dd * c / stack));
}

// Serves both hovering and clicking. With turn set, the point and edge are ignored and the view
// goes to m_nTipPage, so the caller must have stored the wanted page there first, as OnLButtonUp
// does.
void CPageViewCore::PickEdgePage(int x, int y, int screenX, int screenY, int edge, bool turn) {
    if (turn) {
        GotoPage(m_nTipPage, true);
        return;
    }
    const int page = EdgePageAt(x, y, edge);
    if (page == -999) return;
    if (m_pTimers) m_pTimers->Kill(kTimerEdgeTip);
    // The tooltip is shown later from the timer, so its place is kept here, in screen coordinates.
    m_ptTipX = screenX;
    m_ptTipY = screenY;
    if (page != m_nTipPage) {
        m_nTipPage = page;
        if (m_pTimers) m_pTimers->Start(kTimerEdgeTip, 40);
    }
}

// The view keeps plain pointers to annotations in these four places, and an annotation that goes
// away must leave all of them. Only the address is compared; the annotation itself is not read.
void CPageViewCore::ForgetAnnotation(const CAnnotation* annotation) {
    if (m_pMenuAnnotation == annotation) m_pMenuAnnotation = nullptr;
    if (m_pEditAnnotation == annotation) m_pEditAnnotation = nullptr;
    std::erase(m_vecDrawnAnnotations, annotation);
    std::erase_if(m_vecBookmarkAreas, [annotation](const auto& area) { return area.first == annotation; });
}

// ---------------------------------------------------------------------------------------------
// Presses, moves and releases

void CPageViewCore::OnLButtonDown(const PointerEvent& e) {
    SetCursorKind(ToolCursor());
    if (m_onFocus) m_onFocus();
    if (m_inputActions.captureMouse) m_inputActions.captureMouse();
    // Leftovers of an earlier press must go first: OnMouseMove takes a set m_pMenuAnnotation as a
    // bookmark being dragged, and OnLButtonUp would act on either pointer.
    m_pEditAnnotation = nullptr;
    m_pMenuAnnotation = nullptr;

    // A press on a panel box is used up here, before m_bLButtonDown is set, so the moves that
    // follow do not become a drag of the page under the panel.
    if (const int box = PanelBoxAt(m_viewSetting, m_nClientW, e.x, e.y)) {
        if (box == 2) {
            m_bPanelExpanded = !m_bPanelExpanded;
        } else {
            // Box 1 belongs to option 2 and box 3 to option 3, matching the checks in PanelBoxAt.
            // The frame is told as well, so that its copy of the setting can follow.
            const int field = box == 1 ? 2 : 3;
            m_viewSetting.nOption[field] = 0;
            if (m_inputActions.clearViewSetting) m_inputActions.clearViewSetting(field);
        }
        Invalidate();
        return;
    }

    // All the points start at the press. The down point stays put for the click test and as the
    // fixed corner of a selection, the last point gives the drag its step, and the capture point
    // is the moving corner.
    m_ptDownX = m_ptLastX = m_ptCapturePrevX = m_ptCaptureX = e.x;
    m_ptDownY = m_ptLastY = m_ptCapturePrevY = m_ptCaptureY = e.y;
    m_bLButtonDown = true;
    m_bPressOnPage = false;
    if (m_bCaptureMode) {
        SetCursorKind(kCursorCapture);
        return;
    }
    const int frameMode = m_inputActions.frameMouseMode ? m_inputActions.frameMouseMode() : m_nPointerMode;
    // In the text and figure modes a press only begins a selection, so it ends before links,
    // bookmarks, the hold timer and the fling setup. The press page is kept for text only, where
    // it is the start of the range.
    if ((frameMode == 1 || frameMode == 2) && m_nAnnotationTool == 0) {
        SetCursorKind(ToolCursor());
        if (frameMode == 1) m_nPressPage = PageAtPoint(e.x, e.y);
        return;
    }
    if (m_bPageScrollMode) {
        if (m_bFling) {
            if (m_pTimers) m_pTimers->Kill(kTimerFling);
        } else {
            if (m_pTimers) m_pTimers->Kill(kTimerPageScroll);
            StopPageScrollMode(false);
        }
    }
    // A press during a fling catches the page. The flag makes the release count as a catch, so the
    // same click does not also turn a page.
    if (m_bFling) {
        m_bFling = false;
        m_bFlingStopped = true;
        if (m_pTimers) m_pTimers->Kill(kTimerFling);
    }
    // The press time and this filter serve the fling test on release. The filter starts at the
    // press point and is fed by drag moves; the gap between it and the release point is the
    // strength of the throw.
    m_tDown = e.time;
    m_motionFilter.Init(e.x, e.y, 1.0, 0.005, 15.0);

    const int page = PageAtPoint(e.x, e.y);
    m_bPressOnPage = page != -999;
    // Tools 2 to 4 are drawn by dragging, so their annotation starts now. Tools 1 and 5 are placed
    // by a click and wait for OnLButtonUp.
    if (m_bPressOnPage) {
        if (m_nAnnotationTool == 0) SetCursorKind(kCursorClosedHand);
        else if (m_nAnnotationTool >= 2 && m_nAnnotationTool <= 4) StartAnnotation(page, e.x, e.y);
        else SetCursorKind(ToolCursor());
    }
    // A link only opens on release at the same point. Returning here also keeps the hold timer
    // from starting, so holding a link does not turn pages.
    if (HitTestLink(e.x, e.y)) {
        SetCursorKind(kCursorArrow);
        return;
    }
    // The first bookmark under the point is remembered: a drag then moves it, and a release
    // without moving goes to its page. The box changes from position and size to four sides, so
    // 10, 20 with size 30 by 40 becomes 10, 20, 40, 60.
    for (const auto& [annotation, area] : m_vecBookmarkAreas) {
        if (!Inside(area, e.x, e.y)) continue;
        m_pMenuAnnotation = annotation;
        m_rcBookmarkHit = ViewBox{area.x, area.y, area.x + area.width, area.y + area.height};
        SetCursorKind(kCursorLink);
        break;
    }
    // The direction of the hold was left in m_nHoldTurn by the PageAtPoint call above.
    if (m_bPressOnPage && m_nAnnotationTool == 0 && m_pTimers) m_pTimers->Start(kTimerHoldTurn, kHoldFirstMs);
}

void CPageViewCore::OnMouseMove(const PointerEvent& e) {
    // The right button sets m_bLButtonDown too, so the flag alone does not mean a left drag; the
    // event's own button state has to agree.
    const bool held = m_bLButtonDown && (e.buttons & kButtonLeft);
    // Leaving the press point ends the hold. A move reported at the same point does not, so a
    // still pointer keeps its timer.
    if (m_bLButtonDown && (e.x != m_ptDownX || e.y != m_ptDownY) && m_pTimers) m_pTimers->Kill(kTimerHoldTurn);
    if (PanelBoxAt(m_viewSetting, m_nClientW, e.x, e.y)) {
        SetCursorKind(kCursorArrow);
        return;
    }
    // The order of these branches decides who owns the drag: tool, then bookmark, then area
    // capture, then selection. What is left scrolls or zooms further down.
    if (held && m_nAnnotationTool != 0) {
        ContinueToolDrag(e.x, e.y);
        return;
    }
    if (held && m_pMenuAnnotation) {
        DragBookmark(e.x, e.y);
        SetCursorKind(kCursorLink);
        return;
    }
    if (held) {
        if (m_bCaptureMode) {
            m_ptCapturePrevX = m_ptCaptureX, m_ptCapturePrevY = m_ptCaptureY;
            m_ptCaptureX = e.x, m_ptCaptureY = e.y;
            Invalidate();
            return;
        }
        if (m_nPointerMode == 1 || m_nPointerMode == 2) {
            // A repeated move at the same point would only build the same selection again.
            if (e.x == m_ptCaptureX && e.y == m_ptCaptureY) return;
            m_ptCapturePrevX = m_ptCaptureX, m_ptCapturePrevY = m_ptCaptureY;
            m_ptCaptureX = e.x, m_ptCaptureY = e.y;
            // The selection is rebuilt on each move from the press point to the pointer, so it
            // shrinks as well as grows.
            m_mapSelection.clear();
            if (m_nPointerMode == 1) {
                // A single page view uses the current page for both ends, so the range holds even
                // when the pointer is off the page. In the other views the end page can be -999
                // between pages.
                const int endPage = m_nViewMode == VIEWMODE_SINGLE ? m_nCurPage : PageAtPoint(e.x, e.y);
                const int startPage = m_nViewMode == VIEWMODE_SINGLE ? m_nCurPage : m_nPressPage;
                SelectTextRange(startPage, endPage, m_ptDownX, m_ptDownY, e.x, e.y, 1);
                m_nSelectKind = 1;
                // Past the view's edge the view follows the pointer.
                const ViewRect view = GetViewRect(true);
                bool moved = false;
                // The bar may stop short of the request, so the offset follows the real movement,
                // with the opposite sign. From 100 with an overshoot of 12 the bar goes to 112 and
                // the offset drops by 12; if the bar ends at 105, it drops by 5. Along a strip's
                // own scroll axis the offset is left alone.
                auto follow = [&](ScrollBarModel& bar, int overshoot, int& offset, bool keepsOffset) {
                    if (!overshoot) return;
                    const int old = bar.nPos;
                    const int now = bar.SetPos(old + overshoot);
                    if (keepsOffset) offset += old - now;
                    moved = moved || now != old;
                };
                if (m_bHScrollVisible) {
                    const int over = e.x > view.x + view.width ? e.x - (view.x + view.width) : e.x < view.x ? e.x - view.x : 0;
                    follow(m_wndHScrollBar, over, m_nScrollX, m_nViewMode != VIEWMODE_HSCROLL);
                }
                if (m_bVScrollVisible) {
                    const int over = e.y > view.y + view.height ? e.y - (view.y + view.height) : e.y < view.y ? e.y - view.y : 0;
                    follow(m_wndVScrollBar, over, m_nScrollY, m_nViewMode != VIEWMODE_VSCROLL);
                }
                // Once the bar stands at its end, a pointer kept outside the view no longer causes
                // a new layout.
                if (moved) {
                    m_nZoomChoice = 5;
                    LayoutPages(false);
                    BarsChanged();
                }
            } else {
                // A figure drag only moves the corner; what is selected is decided on release.
                m_nSelectKind = 2;
            }
            Invalidate();
            return;
        }
    }
    // This is the starting cursor; the checks below replace it when the pointer is over something
    // special. It also clears an arrow or link cursor left by the last move.
    SetCursorKind(ToolCursor());

    if (!held && m_nPointerMode == 0) {
        if (const CPageLink* link = HitTestLink(e.x, e.y)) {
            if (m_pTimers) m_pTimers->Kill(kTimerLinkTip);
            SetCursorKind(kCursorLink);
            if (e.screenX != m_ptTipX || e.screenY != m_ptTipY) {
                m_ptTipX = e.screenX, m_ptTipY = e.screenY;
                // The target as stored: "urn://" addresses are not resolved just by hovering.
                m_strTip = link->m_strTarget.substr(0, 512);
                if (m_pTimers) m_pTimers->Start(kTimerLinkTip, 50);
            }
            // Ending here keeps the page and edge checks below from replacing the link cursor.
            return;
        }
    }

    // What the pointer is over.
    const int c = m_nCurPage;
    // A page that is not laid out has no box and counts as not under the pointer.
    auto over = [this, &e](int page) {
        auto it = m_mapPageRect.find(page);
        return it != m_mapPageRect.end() && Inside(it->second, e.x, e.y);
    };
    // Index 0 is the left stack and 1 the right, as in EdgePageAt. The first stack hit offers its
    // page for the tooltip, and the result tells the caller not to hide it.
    auto overEdges = [&] {
        for (int edge = 0; edge < 2; ++edge) {
            if (!Inside(edge == 1 ? m_rcEdgeRight : m_rcEdgeLeft, e.x, e.y)) continue;
            PickEdgePage(e.x, e.y, e.screenX, e.screenY, edge, false);
            if (m_nCursorKind != kCursorArrow) SetCursorKind(kCursorArrow);
            return true;
        }
        return false;
    };
    const int hand = held ? kCursorClosedHand : kCursorOpenHand;
    if (m_nViewMode == VIEWMODE_SPREAD || m_nViewMode == VIEWMODE_SINGLE) {
        bool onPage = over(c) || (m_nViewMode == VIEWMODE_SPREAD && c != -2 && over(c - 1));
        if (!onPage && m_nViewMode == VIEWMODE_SINGLE) {
            auto it = m_mapPageRect.find(c);
            if (it != m_mapPageRect.end()) {
                // In the single page view the area of one page height above the page stands for
                // the previous page. A page at y 300 with height 400 gives a band from -100 up to
                // 299. OnLButtonUp uses the same band to turn back, so both must change together.
                ViewRect above = it->second;
                above.y -= above.height;
                onPage = Inside(above, e.x, e.y);
            }
        }
        if (onPage) {
            if (m_nAnnotationTool == 0 && m_nPointerMode == 0 && !m_bCaptureMode) SetCursorKind(hand);
        } else if (!overEdges()) {
            // Off the pages and the edges alike, a pending tooltip is dropped and a visible one
            // hidden.
            if (m_pTimers) m_pTimers->Kill(kTimerEdgeTip);
            if (m_inputActions.hideTip) m_inputActions.hideTip();
        }
    } else if (IsScrollMode() && m_nAnnotationTool == 0 && m_nPointerMode == 0 && !m_bCaptureMode) {
        bool onPage = false;
        for (const auto& [page, rc] : m_mapPageRect) onPage = onPage || Inside(rc, e.x, e.y);
        if (onPage) SetCursorKind(hand);
        else if (m_nCursorKind != kCursorArrow) SetCursorKind(kCursorArrow);
    }
    if (m_bPageScrollMode) return;
    // Bookmarks are checked after the pages, so their cursor wins over the hand.
    for (const auto& [annotation, area] : m_vecBookmarkAreas)
        if (Inside(area, e.x, e.y)) {
            SetCursorKind(kCursorLink);
            break;
        }

    if (held) {
        // The fling test on release needs this flag, so a press without a drag move cannot throw
        // the page.
        m_bDragScrolling = true;
        const int page = PageAtPoint(e.x, e.y);
        const bool shift = e.modifiers & kModShift, ctrl = e.modifiers & kModCtrl, alt = e.modifiers & kModAlt;
        if (!shift) {
            // Alt alone leaves only the horizontal axis, Ctrl alone only the vertical, both
            // together lock the two, and neither leaves both free. OnLButtonUp applies the same
            // locks to the fling.
            const bool vertical = !(alt && !ctrl) && !(ctrl && alt);
            const bool horizontal = !(ctrl && !alt) && !(ctrl && alt);
            bool moved = false;
            if (page != -999 && vertical && m_bVScrollVisible && e.y != m_ptLastY) {
                const int old = m_wndVScrollBar.nPos;
                // The content follows the pointer: moving from y 200 to 190 raises the bar by 10
                // and lowers the offset by 10. At the end of the bar the offset changes only by
                // what the bar really moved.
                const int now = m_wndVScrollBar.SetPos(old + m_ptLastY - e.y);
                if (m_nViewMode != VIEWMODE_VSCROLL) m_nScrollY += old - now;
                moved = true;
            }
            if (page != -999 && horizontal && m_bHScrollVisible && e.x != m_ptLastX) {
                const int old = m_wndHScrollBar.nPos;
                const int now = m_wndHScrollBar.SetPos(old + m_ptLastX - e.x);
                if (m_nViewMode != VIEWMODE_HSCROLL) m_nScrollX += old - now;
                moved = true;
            }
            if (moved) {
                m_nZoomChoice = 5;
                LayoutPages(false);
                BarsChanged();
                Invalidate();
            }
        } else if (!ctrl && !alt && page != -999 &&
                   (m_nViewMode == VIEWMODE_SPREAD || m_nViewMode == VIEWMODE_SINGLE)) {
            // With Shift the drag zooms one step for each move reported, up for larger and down
            // for smaller, however far that move went.
            if (e.y < m_ptLastY) ZoomStep(1);
            else if (e.y > m_ptLastY) ZoomStep(2);
        }
        m_motionFilter.Update(e.x, e.y);
        // The last point moves on even when nothing scrolled, so a pointer that leaves the page
        // and comes back continues from there without a jump.
        m_ptLastX = e.x, m_ptLastY = e.y;
        m_dwPrevMoveTick = m_dwMoveTick;
        m_dwMoveTick = e.time;
    } else if ((e.buttons & kButtonRight) && m_bLButtonDown) {
        // A right-button move only records the points; it never scrolls.
        m_ptCapturePrevX = m_ptLastX, m_ptCapturePrevY = m_ptLastY;
        m_ptLastX = e.x, m_ptLastY = e.y;
    }
}

void CPageViewCore::OnLButtonUp(const PointerEvent& e) {
    // The hold timer goes first, so no further page turns once the button is up.
    if (m_pTimers) m_pTimers->Kill(kTimerHoldTurn);
    if (m_inputActions.releaseMouse) m_inputActions.releaseMouse();
    auto endPress = [this] {
        m_bDragScrolling = m_bLButtonDown = m_bFlingStopped = false;
        m_bHoldTurned = false;
    };
    if (m_bCaptureMode && m_bLButtonDown) {
        m_bLButtonDown = false;
        // The area stays in the down and capture points; this flag marks it as finished. A lost
        // capture leaves the flag unset.
        m_bCaptureDone = true;
        SetCursorKind(ToolCursor());
        Invalidate();
        return;
    }
    // A click means the very same pixel as the press; a move of one pixel already makes it a drag.
    const bool atPress = e.x == m_ptDownX && e.y == m_ptDownY;
    if (atPress && m_bLButtonDown && m_nPointerMode == 0 && m_nAnnotationTool == 0 && HitTestLink(e.x, e.y)) {
        // The press ends here too: a link opened in another window must not leave a drag behind.
        endPress();
        OpenLinkAt(e.x, e.y);
        return;
    }
    if (atPress && m_bLButtonDown) {
        // A click turns no page if it caught a fling, belongs to a selection mode, or ended a hold
        // that had already turned.
        const bool clickTurns = !m_bFlingStopped && m_nPointerMode == 0 && !m_bHoldTurned;
        if (m_pEditAnnotation && m_pEditAnnotation->m_type == 3 && m_pDocument) {
            // A click with the light pen draws no dot.
            CAnnotation* stroke = m_pEditAnnotation;
            // The pointer is cleared before the document removes the stroke, so the view does not
            // keep it beyond that.
            m_pEditAnnotation = nullptr;
            m_pDocument->RemoveAnnotation(stroke);
        } else if (m_pMenuAnnotation && m_pMenuAnnotation->m_type == 1) {
            // A bookmark stores its page as a record number, which has to be translated to a view
            // page before the jump.
            GotoPage(ViewPageOfRecord(m_pMenuAnnotation->m_nPage), true);
        } else if (m_nViewMode == VIEWMODE_SPREAD || m_nViewMode == VIEWMODE_SINGLE) {
            const int page = PageAtPoint(e.x, e.y);
            const int c = m_nCurPage;
            const bool placeTool = m_nAnnotationTool == 1 || m_nAnnotationTool == 5;
            int turn = 0;  // 1 next, -1 previous
            bool onPage = false;
            // PageAtPoint has just set m_nHoldTurn again, and 2 means the current page itself was
            // hit. Going forward ends one past the back cover's index.
            if (page != -999 && page == c && m_nHoldTurn == 2 && c < m_pDocument->GetBackCoverIndex() + 1) {
                onPage = true;
                turn = 1;
            } else if (m_nViewMode == VIEWMODE_SPREAD && page != -999 && page == c - 1 && c != -1) {
                onPage = true;
                turn = -1;
            } else if (m_nViewMode == VIEWMODE_SINGLE) {
                // This is the band above the page described in OnMouseMove. PageAtPoint knows
                // nothing of it and answers -999 there.
                auto it = m_mapPageRect.find(c);
                if (it != m_mapPageRect.end()) {
                    ViewRect above = it->second;
                    above.y -= above.height;
                    if (Inside(above, e.x, e.y)) onPage = true, turn = -1;
                }
            }
            if (onPage) {
                // In the band above a single page there is a turn but no page, so a placing tool
                // puts nothing there.
                if (placeTool && page != -999) {
                    StartAnnotation(page, e.x, e.y);
                } else if (m_nAnnotationTool == 0) {
                    SetCursorKind(kCursorOpenHand);
                    if (clickTurns) {
                        if (turn > 0) OnNextPage();
                        else OnPrevPage();
                    }
                }
            } else if (m_nAnnotationTool == 0 && m_nPointerMode == 0) {
                for (int edge = 0; edge < 2; ++edge) {
                    if (!Inside(edge == 1 ? m_rcEdgeRight : m_rcEdgeLeft, e.x, e.y)) continue;
                    // The page under the pointer now, whether or not its tooltip came up.
                    const int offered = EdgePageAt(e.x, e.y, edge);
                    if (offered == -999) break;
                    // The turning call reads only m_nTipPage, so the page has to be stored before
                    // it.
                    m_nTipPage = offered;
                    PickEdgePage(e.x, e.y, e.screenX, e.screenY, edge, true);
                    // A tooltip still waiting would otherwise come up after the jump.
                    if (m_pTimers) m_pTimers->Kill(kTimerEdgeTip);
                    if (m_inputActions.hideTip) m_inputActions.hideTip();
                    break;
                }
            }
        } else if (IsScrollMode() && !m_bFlingStopped) {
            // In the scroll modes a click brings the page under the pointer into place instead of
            // turning.
            const int page = PageAtPoint(e.x, e.y);
            if (page != -999) {
                if (m_nAnnotationTool == 1 || m_nAnnotationTool == 5) {
                    StartAnnotation(page, e.x, e.y);
                } else if (m_nAnnotationTool == 0 && m_nPointerMode == 0 && !m_bHoldTurned) {
                    GotoPage(page, true);
                    BarsChanged();
                }
            }
        }
    }
    m_bHoldTurned = false;

    // With a tool active the release ends here and reaches neither the selection nor the fling.
    if (m_nAnnotationTool != 0) {
        m_bDragScrolling = m_bLButtonDown = m_bFlingStopped = false;
        if (m_nAnnotationTool == 2 || m_nAnnotationTool == 3) {
            FinishToolStroke();
            Invalidate();
        }
        m_pEditAnnotation = nullptr;
        m_pMenuAnnotation = nullptr;
        SetCursorKind(ToolCursor());
        return;
    }
    if ((m_nPointerMode == 1 && m_bLButtonDown) || m_nPointerMode == 2) {
        m_bLButtonDown = false;
        m_pMenuAnnotation = nullptr;
        if (m_nPointerMode == 1) {
            if (atPress) {
                // A click without a drag in text mode drops the selection.
                ClearSelection();
            } else if (e.x != m_ptCaptureX || e.y != m_ptCaptureY) {
                // The release point ends the range even when no move reached it.
                m_mapSelection.clear();
                const int endPage = m_nViewMode == VIEWMODE_SINGLE ? m_nCurPage : PageAtPoint(e.x, e.y);
                const int startPage = m_nViewMode == VIEWMODE_SINGLE ? m_nCurPage : m_nPressPage;
                SelectTextRange(startPage, endPage, m_ptDownX, m_ptDownY, e.x, e.y, 1);
            }
            m_nSelectKind = 1;
        } else {
            ClearSelection();
            m_nSelectKind = 2;
            std::vector<int> pages;
            // The facing page is tried first in a spread. The order matters because the search
            // stops at the first page that yields something.
            if (m_nViewMode == VIEWMODE_SPREAD) pages = {m_nCurPage - 1, m_nCurPage};
            else if (m_nViewMode == VIEWMODE_SINGLE) pages = {m_nCurPage};
            else
                for (const auto& [page, rc] : m_mapPageRect) pages.push_back(page);
            for (int page : pages) {
                if (!m_mapPageRect.count(page)) continue;
                // A box of one pixel at the release point finds what lies under the pointer.
                SelectTextInRect(page, e.x, e.y, e.x + 1, e.y + 1, 2, false);
                if (!m_mapSelection.empty()) break;
            }
        }
        // Copy is offered only when something was really selected.
        if (m_inputActions.setCopyEnabled) m_inputActions.setCopyEnabled(!m_mapSelection.empty());
        SetCursorKind(ToolCursor());
        Invalidate();
        return;
    }

    // A quick drag goes on by itself. The monotonic clock measures it: process time would
    // make every drag of an idle program quick.
    if (e.time < m_tDown || e.time - m_tDown >= static_cast<uint64_t>(kQuickFlickMs)) {
        m_motionFilter.Init(e.x, e.y, 1.0, 0.005, 15.0);
        endPress();
        return;
    }
    int dx = e.x - m_motionFilter.GetX(), dy = e.y - m_motionFilter.GetY();
    const bool shift = e.modifiers & kModShift, ctrl = e.modifiers & kModCtrl, alt = e.modifiers & kModAlt;
    // Shift zooms, and Ctrl with Alt locks both axes, so neither throws anything. Alt keeps the
    // horizontal part and Ctrl the vertical, as in the drag.
    if (shift || (ctrl && alt)) dx = dy = 0;
    else if (alt) dy = 0;
    else if (ctrl) dx = 0;
    // One axis over the threshold is enough, and the other is then thrown with it. A gap of 30 by
    // 3 gives steps of 20 and 2.
    if (m_bPressOnPage && m_bDragScrolling && (std::abs(dx) > kFlingThreshold || std::abs(dy) > kFlingThreshold)) {
        m_bFling = true;
        m_nFlingDX = dx * 2 / 3;
        m_nFlingDY = dy * 2 / 3;
        m_nFlingInterval = 100;
        if (m_pTimers) m_pTimers->Start(kTimerFling, 100);
    }
    endPress();
    SetCursorKind(m_nCursorKind);
}

void CPageViewCore::OnCaptureLost() {
    // Without a running press there is nothing to end, so a loss of capture after a normal release
    // does nothing.
    if (!m_bLButtonDown) return;
    PointerEvent e;
    e.x = m_bCaptureMode ? m_ptCaptureX : m_ptLastX;
    e.y = m_bCaptureMode ? m_ptCaptureY : m_ptLastY;
    // Never a click: the press is over, but nothing it would start happens.
    if (e.x == m_ptDownX && e.y == m_ptDownY) ++e.x;
    e.time = m_tDown + kQuickFlickMs;  // and never a fling
    const bool capture = m_bCaptureMode;
    if (capture) {
        // The area drag was cut short: nothing is copied.
        m_bLButtonDown = false;
        if (m_pTimers) m_pTimers->Kill(kTimerHoldTurn);
        Invalidate();
        return;
    }
    // Going through the normal release finishes tool strokes and selections in the same way as a
    // real one.
    OnLButtonUp(e);
}

void CPageViewCore::OnRButtonDown(const PointerEvent& e) {
    m_bFling = false;
    m_ptLastX = m_ptDownX = e.x;
    m_ptLastY = m_ptDownY = e.y;
    // The flag is shared with the left button; OnMouseMove tells the two apart by the event's
    // button state. The down point set above is what ContextMenuAt compares with.
    m_bLButtonDown = true;
    if (m_pTimers) m_pTimers->Kill(kTimerFling);
    Invalidate();
}

void CPageViewCore::OnRButtonUp(const PointerEvent& e) {
    m_bLButtonDown = false;
    ContextMenu menu;
    if (ContextMenuAt(e.x, e.y, menu) && m_inputActions.trackMenu) m_inputActions.trackMenu(menu, e.x, e.y);
}

bool CPageViewCore::ContextMenuAt(int x, int y, ContextMenu& menu) {
    // The menu opens only if the right button was released where it went down. On refusal the
    // caller's menu is left untouched.
    if (x != m_ptDownX || y != m_ptDownY || !m_pDocument) return false;
    menu = ContextMenu{};
    for (const auto& [annotation, area] : m_vecBookmarkAreas)
        if (Inside(area, x, y)) {
            // The bookmark is kept so that the menu's commands know which one is meant.
            m_pMenuAnnotation = annotation;
            menu.subMenu = 2;
            return true;
        }
    menu.swapFirstTwo = !LeftToRight(-1);
    const int frameMode = m_inputActions.frameMouseMode ? m_inputActions.frameMouseMode() : m_nPointerMode;
    bool any = false;
    // The map can hold pages with an empty selection, so its size alone would not show that there
    // is something to copy.
    for (const auto& [page, objects] : m_mapSelection) any = any || !objects.empty();
    menu.withCopy = frameMode != 0 && any;
    return true;
}

void CPageViewCore::OnLButtonDblClk(const PointerEvent& e) {
    SetCursorKind(m_nCursorKind);
    if (HitTestLink(e.x, e.y)) SetCursorKind(kCursorArrow);
}

void CPageViewCore::OnSetFocus() { Invalidate(); }

void CPageViewCore::OnKillFocus() {
    // A view without the focus must not keep moving, so the fling and the page animation both
    // stop.
    if (m_pTimers) m_pTimers->Kill(kTimerFling);
    m_bFling = false;
    EndAnimation();
}

// ---------------------------------------------------------------------------------------------
// Timers of the pointer

bool CPageViewCore::OnInputTimer(int id) {
    // Timers repeat until killed, so each case kills its own on arrival. The result tells the
    // caller whether the id was one of the pointer's.
    switch (id) {
    case kTimerFling: {
        if (m_pTimers) m_pTimers->Kill(id);
        if (!m_bFling) return true;
        // The throw slows down by a fifth a tick (at least a pixel) and stops at an end; an
        // axis without a bar has nothing to throw.
        auto step = [](bool shown, ScrollBarModel& bar, int& delta, int& offset, bool keepsOffset) {
            // Takes one step on one axis. A delta of 20 moves the bar from 100 to 80, raises the
            // offset by 20 and leaves 20 - 4 = 16 for the next step. Below 5 the division gives 0,
            // so the fixed loss of one pixel brings it to rest. If the bar stops short, say at 0
            // instead of -10, the end is reached and the delta becomes 0.
            if (!shown || !bar.visible) delta = 0;
            if (delta == 0) return;
            const int old = bar.nPos;
            const int now = bar.SetPos(old - delta);
            if (keepsOffset) offset += old - now;
            if (now != old - delta) delta = 0;
            else delta -= delta > 0 ? std::max(1, delta / 5) : std::min(-1, delta / 5);
        };
        step(m_bHScrollVisible, m_wndHScrollBar, m_nFlingDX, m_nScrollX, m_nViewMode != VIEWMODE_HSCROLL);
        step(m_bVScrollVisible, m_wndVScrollBar, m_nFlingDY, m_nScrollY, m_nViewMode != VIEWMODE_VSCROLL);
        if (m_nFlingDX == 0 && m_nFlingDY == 0) {
            m_bFling = false;
            return true;
        }
        LayoutPages(false);
        BarsChanged();
        Invalidate();
        if (m_pDocument) m_pDocument->RequestSinglePage(-1, 0);
        return true;
    }
    case kTimerEdgeTip: {
        if (m_pTimers) m_pTimers->Kill(id);
        // Pages count from 0 but are shown from 1. With 300 pages, index 299 reads "300", while
        // 300 and negative indexes get the cover label.
        const std::string label = m_nTipPage < 0 || m_nTipPage >= m_nTotalPage ? m_strCoverLabel
                                                                                : std::to_string(m_nTipPage + 1);
        if (m_inputActions.showTip) m_inputActions.showTip(label, m_ptTipX, m_ptTipY, 1000);
        return true;
    }
    case kTimerHoldTurn: {
        if (m_pTimers) m_pTimers->Kill(id);
        // The button may have come up before this tick was handled.
        if (!m_bLButtonDown) return true;
        m_bHoldTurned = false;
        if (m_nHoldTurn == 2) OnNextPage();
        else if (m_nHoldTurn == 1) OnPrevPage();
        // This tells the release that the hold has done its work, so it does not count as a click
        // and turn one page more. It is set even when m_nHoldTurn was 0.
        m_bHoldTurned = true;
        if (m_pTimers) m_pTimers->Start(kTimerHoldTurn, kHoldRepeatMs);
        BarsChanged();
        return true;
    }
    case kTimerLinkTip:
        if (m_pTimers) m_pTimers->Kill(id);
        if (m_inputActions.showTip) m_inputActions.showTip(m_strTip, m_ptTipX, m_ptTipY, 1000);
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Wheel and keys

void CPageViewCore::OnMouseWheel(int delta, unsigned modifiers) {
    if (m_nViewMode != VIEWMODE_SPREAD && m_nViewMode != VIEWMODE_SINGLE && !IsScrollMode()) return;
    // With a modifier held the wheel does nothing.
    if (modifiers & (kModShift | kModCtrl | kModAlt)) return;
    // The wheel zooms; it never scrolls the page view.
    ZoomStep(delta > 0 ? 1 : 2);
}

void CPageViewCore::OnKeyDown(ViewKey key, unsigned modifiers) {
    // The first key during a page scroll only stops it and is used up, so it has no other effect.
    if (m_bPageScrollMode) {
        StopPageScrollMode(false);
        return;
    }
    const bool ctrl = modifiers & kModCtrl;
    const bool shift = modifiers & kModShift;
    const int mode = m_nViewMode;
    const bool pages = mode == VIEWMODE_SPREAD || mode == VIEWMODE_SINGLE;
    // Keys follow the reading direction. In a right-to-left book going forward calls OnPrevPage,
    // and in a horizontal strip it scrolls a page toward the start of the bar.
    const bool ltr = LeftToRight(-1);
    const bool rtlStrip = mode == VIEWMODE_HSCROLL && !ltr;
    auto forward = [&] {
        if (pages) ltr ? OnNextPage() : OnPrevPage();
        else if (mode == VIEWMODE_VSCROLL) OnVScroll(SB_PAGEDOWN, 0);
        else if (mode == VIEWMODE_HSCROLL) OnHScroll(rtlStrip ? SB_PAGEUP : SB_PAGEDOWN, 0);
        BarsChanged();
    };
    auto backward = [&] {
        if (pages) ltr ? OnPrevPage() : OnNextPage();
        else if (mode == VIEWMODE_VSCROLL) OnVScroll(SB_PAGEUP, 0);
        else if (mode == VIEWMODE_HSCROLL) OnHScroll(rtlStrip ? SB_PAGEDOWN : SB_PAGEUP, 0);
        BarsChanged();
    };
    auto line = [&](bool vertical, int code) {
        if (vertical) OnVScroll(code, 0);
        else OnHScroll(code, 0);
        BarsChanged();
    };
    switch (key) {
    case ViewKey::Enter:
    case ViewKey::Space:
    case ViewKey::PageDown:
        if (!ctrl) forward();
        break;
    case ViewKey::PageUp:
        if (!ctrl) backward();
        break;
    case ViewKey::Home:
        // Home means the beginning of the reading, which is the last page when the book runs right
        // to left; End mirrors this.
        if (!ctrl) ltr ? OnFirstPage() : OnLastPage();
        break;
    case ViewKey::End:
        if (!ctrl) ltr ? OnLastPage() : OnFirstPage();
        break;
    case ViewKey::Left:
    case ViewKey::Right: {
        const bool left = key == ViewKey::Left;
        if (ctrl) {
            if (mode == VIEWMODE_SINGLE) {
                // The placement stays within 0 to 2, so Ctrl+Left at 0 remains at 0. The -1 in the
                // calls stands for the other placement, which this key does not change.
                const int align = std::clamp(m_nAlignPlacement + (left ? -1 : 1), 0, 2);
                if (m_inputActions.checkPlacementMenu) m_inputActions.checkPlacementMenu(-1, align);
                SetPagePlacement(-1, align);
            }
            break;
        }
        if (!m_bHScrollVisible) break;
        // In a spread the key does nothing once the bar stands at that end; the other modes pass
        // the step on to OnHScroll.
        if (mode == VIEWMODE_SPREAD && (left ? m_wndHScrollBar.AtStart() : m_wndHScrollBar.AtEnd())) break;
        line(false, left ? SB_LINEUP : SB_LINEDOWN);
        break;
    }
    case ViewKey::Up:
    case ViewKey::Down: {
        const bool up = key == ViewKey::Up;
        if (ctrl) {
            // Ctrl with Up or Down moves a spread's placement, zooms in the scroll modes and does
            // nothing for a single page.
            if (mode == VIEWMODE_SPREAD) {
                const int fit = std::clamp(m_nFitPlacement + (up ? -1 : 1), 0, 2);
                if (m_inputActions.checkPlacementMenu) m_inputActions.checkPlacementMenu(fit, -1);
                SetPagePlacement(fit, -1);
            } else if (IsScrollMode()) {
                ZoomStep(up ? 1 : 2);
            }
            break;
        }
        if (!m_bVScrollVisible) break;
        // Here the end check is for the single page view, where the horizontal keys have it for
        // the spread.
        if (mode == VIEWMODE_SINGLE && (up ? m_wndVScrollBar.AtStart() : m_wndVScrollBar.AtEnd())) break;
        line(true, up ? SB_LINEUP : SB_LINEDOWN);
        break;
    }
    case ViewKey::NumPlus:
        if (pages || IsScrollMode()) ZoomStep(1);
        break;
    case ViewKey::EqualsPlus:
        // This key means plus only together with Shift; the minus keys need no such check.
        if (shift && (pages || IsScrollMode())) ZoomStep(1);
        break;
    case ViewKey::NumMinus:
    case ViewKey::Minus:
        if (pages || IsScrollMode()) ZoomStep(2);
        break;
    case ViewKey::Escape:
        if (m_inputActions.closeMemo) m_inputActions.closeMemo();
        break;
    case ViewKey::Other:
        break;
    }
}
