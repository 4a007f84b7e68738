// Page changes, zoom choices and keeping the text area in view.
#include <algorithm>
#include <cmath>

#include "reader/common/reader_log.h"
#include "reader/document/page_history.h"
#include "reader/pageview/page_view_core.h"

using namespace pageview;

// Every page change in this class passes through here: the target is clamped, animations are
// chosen, history is recorded, then layout, zoom and scrolling follow in that order. The history
// handlers pass recordHistory as false because they have already moved the entries themselves.
void CPageViewCore::GotoPage(int page, bool recordHistory) {
    if (m_onFocus) m_onFocus();
    // The page being left keeps the time spent on it (on the document's clock).
    if (m_docActions.accumulatePageTime && m_pDocument) m_docActions.accumulatePageTime(m_pDocument->ReadingNow());

    // The target, clamped to the book; a spread is addressed by its right-hand page.
    int target = page;
    if (m_nViewMode == VIEWMODE_SPREAD || m_nViewMode == VIEWMODE_SINGLE) {
        const int front = m_pDocument ? m_pDocument->GetFrontCoverIndex() : -1;
        const int back = m_pDocument ? m_pDocument->GetBackCoverIndex() : m_nTotalPage;
        if (target < front) target = front;
        // With a back cover index of 10, page 12 becomes 9 in single view and 11 in a spread.
        // Inside the book an even page in a spread moves up one, so 4 becomes 5.
        if (target >= back) target = m_nViewMode == VIEWMODE_SINGLE ? back - 1 : back + 1;
        else if (m_nViewMode == VIEWMODE_SPREAD && target % 2 == 0) ++target;
    } else {
        target = std::clamp(target, -1, m_nTotalPage);
    }
    UpdateReadingText(target);
    // Compared after clamping, so a request beyond the book while already at its end adds no
    // history and starts no animation.
    if (target == m_nCurPage) {
        ShowPageInToolbar(m_nCurPage);
        return;
    }
    if (!IsScrollMode()) HideMediaPlayers();

    if (m_nViewMode == VIEWMODE_SPREAD || m_nViewMode == VIEWMODE_SINGLE) {
        // An animation still playing ends here with all it holds (its timer, its frame count,
        // the bars it hid), so the next one starts afresh.
        EndAnimation();
        if (m_viewSetting.nOption[1]) {
            const int jump = std::abs(target - m_nCurPage);
            const bool forward = target > m_nCurPage;
            // A step of one page, or two in a spread, counts as a turn: 5 to 7 in a spread turns,
            // 5 to 9 jumps. A turn may lack two frames, so 8 of 10 are enough, but at least one
            // must be ready. Otherwise the page changes without animation.
            if (jump > (m_nViewMode == VIEWMODE_SPREAD ? 2 : 1)) m_bJumpAnimation = JumpAnimationAvailable();
            else if (ReadyTurnFrames(forward) >= m_nAniFrames - 2 && ReadyTurnFrames(forward) > 0)
                m_bTurnAnimation = true;
            if (m_bTurnAnimation || m_bJumpAnimation) {
                m_wndHScrollBar.visible = m_wndVScrollBar.visible = false;
                m_bHScrollVisible = m_bVScrollVisible = false;
                BarsChanged();
            }
        }
        m_nAniFrame = 0;
    }
    m_nPrevPage = m_nCurPage;
    m_nCurPage = target;
    m_lastRequest.clear();
    if (IsScrollMode()) {
        RecalcScrollLayout();
    } else if (recordHistory && m_pHistory) {
        // A fresh move makes the forward list meaningless. Going back or forward must not reach
        // this, or the entry just pushed would be lost.
        m_pHistory->Clear(CPageHistory::kForward);
        m_pHistory->Push(CPageHistory::kBack, m_nPrevPage);
    }
    m_mapPageRect.clear();
    LayoutPages(false);
    ShowPageInToolbar(m_nCurPage);
    if (m_nViewMode == VIEWMODE_SINGLE && m_nCurPage >= m_nTotalPage - 1 && m_pFrame) {
        m_pFrame->EnablePageButton(3, true);
        m_pFrame->EnablePageButton(4, true);
    }
    // The zoom is settled before ScrollToTextArea, which multiplies the text box by m_fZoom.
    if (m_bFirstPageReady && m_bTextFit) SetZoomChoice(m_nZoomChoice);
    if (m_viewSetting.nOption[0] == 1) ScrollToTextArea();
    if (!m_bJumpAnimation) {
        Invalidate();
    } else {
        LogPrintf("SetEvent m_hMakeAni2Event");
        WakeJumpMaker();
    }
    BarsChanged();
    // Pages cross to the document in the views' order; it mirrors where the book needs it.
    if (m_pDocument) {
        if (std::max(m_rcPage.Width(), m_rcPage.Height()) > m_pDocument->GetMaxLowResImgSize())
            m_pDocument->RequestPage(m_nCurPage);
        m_pDocument->LoadThumbnail(m_nCurPage);
    }
}

void CPageViewCore::OnFirstPage() {
    if (!m_pDocument) return;
    GotoPage(m_pDocument->GetFrontCoverIndex(), true);
    BarsChanged();
}

void CPageViewCore::OnLastPage() {
    if (!m_pDocument) return;
    // The back cover index itself is at the upper limit, so GotoPage turns it into the last
    // position for the view mode.
    GotoPage(m_pDocument->GetBackCoverIndex(), true);
    BarsChanged();
}

void CPageViewCore::OnHistoryBack() {
    if (IsScrollMode() || !m_pHistory || m_pHistory->IsEmpty(CPageHistory::kBack)) return;
    // Pushed before GotoPage overwrites m_nCurPage. On page 12 with 3 and 8 behind, this goes to
    // 8, leaving 3 behind and 12 ahead.
    m_pHistory->Push(CPageHistory::kForward, m_nCurPage);
    GotoPage(m_pHistory->Pop(CPageHistory::kBack), false);
}

void CPageViewCore::OnHistoryForward() {
    if (IsScrollMode() || !m_pHistory || m_pHistory->IsEmpty(CPageHistory::kForward)) return;
    m_pHistory->Push(CPageHistory::kBack, m_nCurPage);
    GotoPage(m_pHistory->Pop(CPageHistory::kForward), false);
}

bool CPageViewCore::SetZoomChoice(int choice) {
    if (!ApplyZoomChoice(choice)) return false;
    // Negative choices are applied but not remembered, so GotoPage later reapplies the previous
    // one; a choice above 5 is remembered as 0.
    if (choice >= 0) m_nZoomChoice = choice <= 5 ? choice : 0;
    RecalcScrollLayout();
    BarsChanged();
    LayoutPages(false);
    Invalidate();
    return true;
}

void CPageViewCore::ScrollToTextArea() {
    auto moveBar = [this](ScrollBarModel& bar, int pos, int& offset) {
        m_bScrollDrag = true;
        if (m_bPageScrollMode) StopPageScrollMode(false);
        const int old = bar.nPos;
        // Offset and bar run in opposite directions: moving the bar from 100 to 160 lowers the
        // offset by 60. Using the value SetPos returns keeps both in step if it differs from the
        // request.
        offset += old - bar.SetPos(pos);
    };
    // An offset turned into a bar position as the scroll layout does it.
    auto centreBar = [](ScrollBarModel& bar, int& offset) {
        // Offset 0 is the middle of the bar's range. With nMax 999 and nPage 400, half is 300, so
        // offset 50 asks for position 250 and offset 400 is cut to 300, position 0. A negative
        // half would give std::clamp reversed limits.
        const int half = (bar.nMax - bar.nPage + 1) / 2;
        if (half < 0) return;
        offset = std::clamp(offset, -half, half);
        const int requested = half - offset;
        offset += requested - bar.SetPos(requested);
    };
    const int total = m_nTotalPage;
    const int c = m_nCurPage;
    const bool ltr = LeftToRight(VIEWMODE_SPREAD);
    // A spread may stand at c equal to total, where only its left-hand page is within the count.
    // Scroll modes are not valid here and go to the start of the page.
    const bool valid = m_nViewMode == VIEWMODE_SINGLE ? c >= 0 && c < total
                       : m_nViewMode == VIEWMODE_SPREAD ? c >= 0 && c <= total : false;
    if (!m_bFirstPageReady || !m_bTextFit || !valid) {
        if (m_bVScrollVisible) moveBar(m_wndVScrollBar, 0, m_nScrollY);
        if (m_bHScrollVisible) moveBar(m_wndHScrollBar, ltr ? 0 : m_wndHScrollBar.MaxPos(), m_nScrollX);
    } else if (m_nViewMode == VIEWMODE_SINGLE) {
        int wc = 0, hc = 0;
        LayoutSize(c, wc, hc);
        const ViewBox box = TextBox(c);
        const float t = BookThickness(m_fZoom);
        // The thickness is split by progress: 20 at page index 49 of 200 gives 5 read and 15
        // unread. Subtracting keeps the sum equal to the whole after rounding.
        const int read = total > 0 ? static_cast<int>(std::floor(t * (c + 1) / total)) : 0;
        const int unread = static_cast<int>(std::floor(t)) - read;
        const int s = m_nAlignPlacement == 0 ? unread : 0;
        if (m_bVScrollVisible) moveBar(m_wndVScrollBar, static_cast<int>(box.top * m_fZoom), m_nScrollY);
        if (m_bHScrollVisible) {
            // Right-to-left text is measured back from the far end: a width of 600 with the text
            // ending at 550 backs off 100 at zoom 2.
            const int pos = ltr ? static_cast<int>(box.left * m_fZoom) + s / 2
                                : m_wndHScrollBar.nMax - m_wndHScrollBar.nPage - 1 + m_nMarginX + s / 2 -
                                      static_cast<int>((wc - box.right) * m_fZoom);
            moveBar(m_wndHScrollBar, pos, m_nScrollX);
        }
    } else {
        int wc = 0, hc = 0, wp = 0, hp = 0;
        LayoutSize(c, wc, hc);
        // A left page with no layout size borrows the right one's, so the spread keeps its
        // two-page width.
        if (!LayoutSize(c - 1, wp, hp)) wp = wc, hp = hc;
        const ViewBox cur = TextBox(c);
        const ViewBox left = c - 1 >= 0 ? TextBox(c - 1) : cur;
        const float t = BookThickness(m_fZoom);
        const int read = total > 0 ? static_cast<int>(std::floor(t * (c + 1) / total)) : 0;
        const int stack = std::max(read, static_cast<int>(std::floor(t)) - read);
        const int a = m_nFitPlacement == 0 ? stack : m_nFitPlacement == 2 ? -stack : 0;
        const ViewRect view = GetViewRect(false);
        if (m_bVScrollVisible) {
            m_bScrollDrag = true;
            if (m_bPageScrollMode) StopPageScrollMode(false);
            const float tallest = std::max(hp, hc) * m_fZoom;
            // The higher of the two text tops is used so neither page loses its first lines. A
            // height of 1200 in a view of 800, margin 10, no stack shift and a scaled top of 120
            // give 200 + 10 - 120 = 90.
            m_nScrollY = static_cast<int>((tallest - view.height) / 2) + a / 2 + m_nMarginY -
                         static_cast<int>(std::min(left.top, cur.top) * m_fZoom);
            centreBar(m_wndVScrollBar, m_nScrollY);
        }
        if (m_bHScrollVisible) {
            m_bScrollDrag = true;
            if (m_bPageScrollMode) StopPageScrollMode(false);
            const int v = view.width - (m_bVScrollVisible ? kBarThickness : 0);
            // Left-to-right brings the left page's text start to the view's left edge;
            // right-to-left brings the right page's text end to the right edge, hence the negative
            // offset.
            m_nScrollX = ltr ? static_cast<int>(((wp + wc) * m_fZoom - v) / 2) + m_nMarginX -
                                   static_cast<int>(left.left * m_fZoom)
                             : -(static_cast<int>(cur.right * m_fZoom) + v / 2 - v + m_nMarginX);
            centreBar(m_wndHScrollBar, m_nScrollX);
        }
    }
    LayoutPages(false);
    Invalidate();
}
