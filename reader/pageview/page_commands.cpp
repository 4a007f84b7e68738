// The page view's zoom commands, the zoom and view-option messages, the commands the frame
// routes to it and what it tells the frame when it becomes the active view.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "reader/common/reader_log.h"
#include "reader/document/view_rules.h"
#include "reader/pageview/page_view_core.h"

using namespace pageview;

namespace {

// Turns commands and messages into a new zoom for the page view and brings the frame into line
// with the view's state. A zoom step or a free factor first ends the opening zoom and is checked
// against the side limits. It then replaces m_fZoom and m_rcPage, with the scroll offsets scaled
// from the old page size. Scroll layout, page layout, bars and repaint follow in that order. The
// fixed choices 0 to 4 go to SetZoomChoice instead, while choice 5 marks a free factor.
constexpr int kCmdZoomFitHeight = 32793;
constexpr int kCmdZoomFitWidth = 32794;
constexpr int kCmdZoomActual = 32795;
constexpr int kCmdZoomDocument = 32796;
constexpr int kCmdZoomFitPage = 32797;
constexpr int kCmdZoomIn = 32798;
constexpr int kCmdZoomOut = 32799;
constexpr int kCmdCopy = 57634;
constexpr int kCmdSelectAll = 57642;

}  // namespace

// Direction 1 enlarges by a tenth, any other value shrinks by a tenth. Steps build on the current
// zoom, so one in and one out do not cancel: 1.0 becomes 1.1, then 0.99.
void CPageViewCore::ZoomStep(int direction) {
    FinishOpeningZoom();
    m_nZoomChoice = 5;
    m_nLastScrollPos = 0;
    int w = 0, h = 0;
    if (!LayoutSize(0, w, h)) return;
    const float old = m_fZoom;
    float zoom = old;
    if (direction == 1) {
        if (std::max(m_rcPage.Width(), m_rcPage.Height()) > kSideLimit) return;
        zoom = old * 1.1f;
        // Too large a step in is dropped, whereas too small a step out is raised until the shorter
        // side measures kMinSide.
        if (w * zoom > kSideLimit || h * zoom > kSideLimit) return;
    } else {
        zoom = old * 0.9f;
        if (w * zoom < kMinSide || h * zoom < kMinSide) zoom = static_cast<float>(kMinSide) / std::min(w, h);
    }
    // A zero side from LayoutSize would make the division above infinite; such a zoom must not
    // reach the scroll and page sizes.
    if (!std::isfinite(zoom) || zoom <= 0) return;
    // The old size has to be read before m_rcPage is replaced. The offsets grow with the page: at
    // 200 on a page 1000 wide, a new width of 1100 gives 220.
    const int oldW = m_rcPage.Width(), oldH = m_rcPage.Height();
    if (oldW > 0) m_nScrollX = static_cast<int>(static_cast<double>(m_nScrollX) * zoom * w / oldW);
    if (oldH > 0) m_nScrollY = static_cast<int>(static_cast<double>(m_nScrollY) * zoom * h / oldH);
    m_fZoom = zoom;
    m_rcPage = ViewBox{0, 0, static_cast<int>(w * zoom), static_cast<int>(h * zoom)};
    if (IsScrollMode()) {
        // The point in the middle of the view stays where it is.
        ScrollBarModel& strip = m_nViewMode == VIEWMODE_VSCROLL ? m_wndVScrollBar : m_wndHScrollBar;
        // Taken before RecalcScrollLayout, because nMax is read again afterwards as the new range.
        // With position 400, page 200 and a range going from 1000 to 1100, the middle 500 moves to
        // 550 and the position becomes 450.
        const int oldPos = strip.nPos, oldRange = strip.nMax, half = strip.nPage / 2;
        RecalcScrollLayout();
        if (oldRange > 0)
            strip.SetPos(static_cast<int>(std::floor(static_cast<double>(strip.nMax) / oldRange * (oldPos + half))) - half);
    } else {
        RecalcScrollLayout();
    }
    LayoutPages(direction == 1);
    BarsChanged();
    Invalidate();
    // Kind 0 is what OnDraw also asks for when pages show larger than thumbnails.
    if (m_pDocument) m_pDocument->RequestSinglePage(-1, 0);
}

// The factor counts only with choice 5. Bad arguments are refused before the opening zoom is
// ended, so they leave the view untouched.
bool CPageViewCore::OnSetZoom(int choice, float factor) {
    if (choice < 0 || choice > 5) {
        LogPrintf("zoom choice %d refused", choice);
        return false;
    }
    // NaN compares false with everything, so the test for <= 0 alone would let it through.
    if (choice == 5 && (!std::isfinite(factor) || factor <= 0)) {
        LogPrintf("zoom factor refused");
        return false;
    }
    FinishOpeningZoom();
    if (choice != 5) return SetZoomChoice(choice);
    int w = 0, h = 0;
    // The current page can equal the page count, as on the filler of an odd left-to-right spread,
    // so the page before it is measured.
    const int page = m_nCurPage >= m_nTotalPage ? m_nCurPage - 1 : m_nCurPage;
    if (!LayoutSize(std::max(0, page), w, h)) return false;
    const int longer = std::max(w, h);
    // The message names the largest percentage that fits: if the limit were 10000 and the longer
    // side 800, it would say 1250.
    if (static_cast<double>(longer) * factor > kSideLimit) {
        if (m_pFrame)
            m_pFrame->ShowMessage(kStringZoomTooLarge, static_cast<int>(static_cast<double>(kSideLimit) / longer * 100),
                                  kMsgInformation);
        return false;
    }
    m_nZoomChoice = 5;
    m_nLastScrollPos = 0;
    float zoom = factor;
    // A tiny factor is raised, not refused, so the zoom set can be larger than the one asked for.
    if (w * zoom < kMinSide || h * zoom < kMinSide) zoom = static_cast<float>(kMinSide) / std::min(w, h);
    const int oldW = m_rcPage.Width(), oldH = m_rcPage.Height();
    if (oldW > 0) m_nScrollX = static_cast<int>(static_cast<double>(m_nScrollX) * zoom * w / oldW);
    if (oldH > 0) m_nScrollY = static_cast<int>(static_cast<double>(m_nScrollY) * zoom * h / oldH);
    m_fZoom = zoom;
    m_rcPage = ViewBox{0, 0, static_cast<int>(w * zoom), static_cast<int>(h * zoom)};
    RecalcScrollLayout();
    LayoutPages(true);
    BarsChanged();
    Invalidate();
    return true;
}

void CPageViewCore::OnViewOptionsChanged() {
    if (m_pFrame) m_viewSetting = m_pFrame->GetViewModeSetting();
    // One option sets both gaps, and a negative value counts as no gap. They are set before the
    // layout calls below.
    m_nGapV = m_nGapH = std::max(0, m_viewSetting.nOption[4]);
    ApplyZoomChoice(-1);
    RecalcScrollLayout();
    LayoutPages(false);
    BarsChanged();
    Invalidate();
}

CPageViewCore::PrintRequest CPageViewCore::PrintRequestNow() const {
    // Asks the frame afresh, so the answer does not depend on OnViewOptionsChanged having run;
    // m_viewSetting serves only without a frame.
    const tagViewModeSetting setting = m_pFrame ? m_pFrame->GetViewModeSetting() : m_viewSetting;
    const int bookPage = m_pDocument ? view_rules::ReadBookPage(m_nCurPage, m_nTotalPage, m_nViewMode,
                                                                m_pDocument->IsLeftToRight(1))
                                     : -1;
    return {m_fZoom, setting.nOption[5] != 0, setting.nOption[6] != 0, bookPage};
}

// Returns false for an id it does not handle. Cases that break hand the focus back through
// m_onFocus; those that return true directly leave it alone.
bool CPageViewCore::OnViewCommand(int id) {
    auto focus = [this] {
        if (m_onFocus) m_onFocus();
    };
    // Relies on the five fixed zoom ids being consecutive. Zoom in and out lie outside the range
    // because ZoomStep ends the opening zoom itself.
    if (id >= kCmdZoomFitHeight && id <= kCmdZoomFitPage) FinishOpeningZoom();
    switch (id) {
    case kCmdZoomIn: ZoomStep(1); break;
    case kCmdZoomOut: ZoomStep(2); break;
    case kCmdZoomFitPage: SetZoomChoice(0); break;
    case kCmdZoomDocument: SetZoomChoice(4); break;
    case kCmdZoomFitHeight: SetZoomChoice(1); break;
    case kCmdZoomActual: SetZoomChoice(3); break;
    case kCmdZoomFitWidth: SetZoomChoice(2); break;
    case kCmdDefaultView:
        FinishOpeningZoom();
        OnDefaultView();
        break;
    // Placement: (fit, alignment), -1 unchanged.
    case 32855: SetPagePlacement(-1, 0); break;
    // The ids do not run in step with the values: 32856 gives 2 and 32857 gives 1, so the value
    // cannot be computed from the id.
    case 32856: SetPagePlacement(-1, 2); break;
    case 32857: SetPagePlacement(-1, 1); break;
    case 32858: SetPagePlacement(0, -1); break;
    case 32859: SetPagePlacement(2, -1); break;
    case 32860: SetPagePlacement(1, -1); break;
    case kCmdTextFitOn: SetTextFit(true); return true;
    case kCmdTextFitOff: SetTextFit(false); return true;
    case kCmdCopy: CopySelection(); return true;
    case kCmdSelectAll: SelectAllText(); return true;
    // The bookmark tab's menu.
    case 32829: OnGotoAnnotation(); return true;
    case 32822: OnDeleteAnnotation(); return true;
    case 32821: OnEditBookmark(); return true;
    default: return false;
    }
    focus();
    return true;
}

void CPageViewCore::OnActivateView(bool active) {
    // Recorded even when the view is deactivated or has no document; the rest needs both an active
    // view and a document.
    m_bViewActive = active;
    if (!active || !m_pDocument) return;
    if (m_pFrame) m_pFrame->HidePageSlider();
    // The frame's pointer mode, tool and capture are this book's again. The pointer mode
    // clears the frame's tool, so the tool is read before.
    const int tool = m_nAnnotationTool;
    if (m_bCaptureMode) {
        if (m_pFrame) m_pFrame->SendFrameCommand(kCmdCaptureMode);
    } else {
        if (m_inputActions.restorePointerMode) m_inputActions.restorePointerMode(m_nPointerMode);
        if (tool != 0 && m_pFrame) m_pFrame->RestoreAnnotationTool(tool);
    }
    CheckViewModeCommand(m_nViewMode);
    if (m_pFrame) {
        const int button = m_nViewMode == VIEWMODE_SPREAD ? 1 : m_nViewMode == VIEWMODE_SINGLE ? 0
                           : m_nViewMode == VIEWMODE_VSCROLL ? 3 : 2;
        m_pFrame->CheckViewModeButton(button);
    }
    // The document keeps the page between activations: AfterBlit stores m_nCurPage there after a
    // paint.
    int page = m_pDocument->GetCurrentPage();
    if (m_bFirstPageReady && m_inputActions.enableReflowCommands)
        m_inputActions.enableReflowCommands(m_pDocument->IsReflowViewEnable());
    if (m_pFrame) {
        m_pFrame->UpdateMenusForViewMode(m_nViewMode);
        m_pFrame->SetNonPageView(false);
    }
    // A spread shows m_nCurPage - 1 and m_nCurPage, and read right to left its current page is
    // odd. Page 4 becomes 5, so 4 and 5 show together; 5 stays as it is.
    if (m_nViewMode == VIEWMODE_SPREAD && !LeftToRight(-1) && page % 2 == 0) ++page;
    m_nCurPage = page;
    LayoutPages(false);
    LogPrintf("view active: mode %d, page %d, zoom choice %d", m_nViewMode, m_nCurPage, m_nZoomChoice);
    ShowPageInToolbar(m_nCurPage);
    char zoom[32];
    // Padded to eight characters before the percent sign: a zoom of 1.25 gives two spaces and then
    // 125.00%.
    std::snprintf(zoom, sizeof zoom, "%8.02f%%", m_fZoom * 100.0);
    if (m_pFrame) {
        m_pFrame->SetZoomText(zoom);
        m_pFrame->HidePageSlider();
        m_pFrame->PostFrameCommand(m_bTextFit ? kCmdTextFitOn : kCmdTextFitOff);
        m_pFrame->UpdateNavigationTexts(m_nViewMode);
    }
    Invalidate();
}
