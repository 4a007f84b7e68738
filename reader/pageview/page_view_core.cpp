/*
 * Turns the view's window events, timers and document notices into a current page, a zoom factor
 * and a rectangle for each page shown. A change of size or mode runs in a fixed order:
 * ApplyZoomChoice sets m_fZoom and m_rcPage, RecalcScrollLayout follows, then LayoutPages fills
 * m_mapPageRect, and a repaint is asked for last. The opening and closing zooms form a loop:
 * AfterPaint arms a timer, OnTimer calls ApplyDefaultView for one step, and the repaint it causes
 * leads back to AfterPaint. Page numbers depend on the mode in right-to-left books, so SetViewMode
 * converts m_nCurPage between numberings. DetachDocument clears the document pointer, and the
 * methods test for that.
 */
#include "reader/pageview/page_view_core.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "reader/common/reader_log.h"
#include "reader/document/page_history.h"

using namespace pageview;

namespace {

// Float division by a zero side gives infinity or NaN instead of an error, and infinity would pass
// a plain "> 0" test. Zoom results go through here before they are stored.
bool Usable(float zoom) { return std::isfinite(zoom) && zoom > 0.0f; }

}  // namespace

// Any of the three pointers may be null; the methods here test them before use. Without timers the
// clock reads 0 and neither zoom effect runs.
CPageViewCore::CPageViewCore(IViewerDocument* doc, IViewFrame* frame, ITimers* timers)
    : m_pDocument(doc), m_pFrame(frame), m_pTimers(timers) {
    LogPrintf("start view");
}

// DetachDocument stops the makers too, so after a detach this is a second call, and StopMakers has
// to bear it.
CPageViewCore::~CPageViewCore() {
    StopMakers();
    LogPrintf("Exit View destructor");
}

// ---------------------------------------------------------------------------------------------
// The document, guarded

int CPageViewCore::Total() const { return m_pDocument ? std::max(0, m_pDocument->GetTotalPage()) : 0; }

bool CPageViewCore::LeftToRight(int mode) const { return !m_pDocument || m_pDocument->IsLeftToRight(mode); }

int CPageViewCore::Dpi0() const { return m_pDocument ? std::max(0, m_pDocument->GetDPI(0)) : 0; }

// Both sides are zeroed first, so a caller that ignores the result, as TextBox does, works with 0
// x 0 and not with stale numbers. A side of zero or less counts as failure, which keeps
// ApplyZoomChoice from dividing by it.
bool CPageViewCore::LayoutSize(int page, int& width, int& height) const {
    width = height = 0;
    tagSIZE size;
    if (!m_pDocument || !m_pDocument->GetLayoutPageSize(page, size) || size.cx <= 0 || size.cy <= 0) return false;
    width = size.cx;
    height = size.cy;
    return true;
}

// Falls back to the whole page when there is no text record, the record number is out of range, or
// its box is empty or inverted. Callers can therefore join two boxes without asking whether either
// page has text.
ViewBox CPageViewCore::TextBox(int page) const {
    int w = 0, h = 0;
    LayoutSize(page, w, h);
    ViewBox whole{0, 0, w, h};
    if (!m_pDocument) return whole;
    // Text records are kept in the book's order.
    const int record = RecordPage(page);
    ViewBox box = whole;
    // The four numbers are copied out inside the callback, so no reference into the layer is held
    // once it returns.
    m_pDocument->WithTextLayer([&](const DocTextLayer& layer) {
        if (record < 0 || record >= static_cast<int>(layer.pages.size())) return;
        const tagTEXT_PAGEOBJECT& r = layer.pages[record];
        if (r.scaledRight > r.scaledLeft && r.scaledBottom > r.scaledTop)
            box = ViewBox{r.scaledLeft, r.scaledTop, r.scaledRight, r.scaledBottom};
    });
    return box;
}

// A spread shows pages c - 1 and c, so c may equal the page count: in a 10-page book c = 10 has
// page 9 on the left and an empty slot on the right. The other modes stop at the last page, 9.
bool CPageViewCore::TextFitApplies() const {
    if (!m_bFirstPageReady || !m_bTextFit) return false;
    const int total = Total();
    if (m_nViewMode == VIEWMODE_SPREAD) return m_nCurPage >= 0 && m_nCurPage <= total;
    return m_nCurPage >= 0 && m_nCurPage < total;
}

void CPageViewCore::Invalidate() {
    if (m_onInvalidate) m_onInvalidate();
}

// An empty rectangle asks for nothing. Without a handler for partial repaints the whole view is
// repainted, so the change still reaches the screen.
void CPageViewCore::InvalidateRect(const ViewRect& r) {
    if (r.width <= 0 || r.height <= 0) return;
    if (m_onInvalidateRect) m_onInvalidateRect(r);
    else Invalidate();
}

void CPageViewCore::BarsChanged() {
    if (m_onBarsChanged) m_onBarsChanged();
}

uint64_t CPageViewCore::Now() const { return m_pTimers ? m_pTimers->Now() : 0; }

void CPageViewCore::UpdateReadingText(int page) {
    if (m_docActions.readingEstimate) m_szReadingText = m_docActions.readingEstimate(page);
}

void CPageViewCore::ShowPageInToolbar(int page) {
    if (m_pFrame) m_pFrame->ShowPage(page, m_nTotalPage, m_nViewMode, !LeftToRight(VIEWMODE_SPREAD));
}

// ---------------------------------------------------------------------------------------------
// Window life

void CPageViewCore::OnInitialUpdate() {
    LogPrintf("in0");
    if (m_pDocument) m_pDocument->GetThumbnailSize(0, m_szThumb);
    LogPrintf("in1-%d,%d", m_szThumb.cx, m_szThumb.cy);
    m_nTotalPage = Total();
    if (m_pFrame) {
        m_viewSetting = m_pFrame->GetViewModeSetting();
        m_nGapV = m_nGapH = m_viewSetting.nOption[4];
    }
    if (m_pDocument) {
        m_pHistory = &m_pDocument->GetPageHistory();
        m_pHistory->Attach(m_pFrame ? m_pFrame->HistoryToolBar() : nullptr);
    }
    // A page set before this call is kept. Otherwise the document's own current page is used, and
    // if that is -1 too, the cover at the reading end: the front index for left-to-right books,
    // the back index for right-to-left ones. The choice is written back so that document and view
    // agree.
    if (m_nCurPage == -1 && m_pDocument) {
        m_nCurPage = m_pDocument->GetCurrentPage();
        if (m_nCurPage == -1) {
            m_nCurPage = LeftToRight(VIEWMODE_SPREAD) ? m_pDocument->GetFrontCoverIndex()
                                                      : m_pDocument->GetBackCoverIndex();
            m_pDocument->SetCurrentPage(m_nCurPage);
        }
    }
    ApplyDefaultView(false);
    ShowPageInToolbar(m_nCurPage);
    // LayoutStrip measures scrolling speed from this tick, so from here on its first interval
    // counts from the opening and not from zero.
    m_dwLastPageTick = m_dwOpenTick = Now();
    if (m_onFocus) m_onFocus();
    GotoPage(m_nCurPage, false);
    m_mapSelection.clear();
    if (m_pTimers) m_pTimers->Start(kTimerFirstPage, 1000);
    StartMakers();
    if (m_pFrame) {
        // The button numbers are not the mode constants: spread is 1, horizontal scroll 2,
        // vertical scroll 3 and any other mode 0.
        const int button = m_nViewMode == VIEWMODE_SPREAD ? 1 : m_nViewMode == VIEWMODE_VSCROLL ? 3
                                                                : m_nViewMode == VIEWMODE_HSCROLL ? 2 : 0;
        m_pFrame->CheckViewModeButton(button);
    }
}

void CPageViewCore::DetachDocument() {
    // The players are destroyed through m_pMediaHost, so this must come before the reset;
    // afterwards the call would find no host and do nothing. m_pDocument is cleared last, so the
    // steps before it can still reach the document.
    DestroyMediaPlayers();
    m_pMediaHost.reset();
    EndAnimation(false);
    StopMakers();
    // The history stays with the document; the toolbar it drove goes with this view.
    if (m_pHistory) m_pHistory->Attach(nullptr);
    m_pHistory = nullptr;
    m_pDocument = nullptr;
}

void CPageViewCore::OnSize(int width, int height) {
    SetClientSize(width, height);
    // The size is stored even when it is too small or the book is not open yet, but nothing is
    // laid out then. A view of 100 x 600 stops here, one of 101 x 600 goes on.
    if (width <= 100 || height <= 100) return;
    if (!m_pDocument || (m_docActions.isOpenDone && !m_docActions.isOpenDone())) return;
    if (!m_pBackBuffer || m_pBackBuffer->width() != width || m_pBackBuffer->height() != height ||
        m_pBackBuffer->scale() != m_fContentScale) {
        // The cached background belongs to the old size and scale, so its picture, key and
        // rectangle go together with the back buffer; a key left behind could match a picture that
        // is gone.
        m_pBackBuffer.reset();
        m_pBgCache.reset();
        m_strBgCache.clear();
        m_rcBgCache = ViewRect{};
        m_pBackBuffer = gfx::Surface::create(width, height, m_fContentScale);
    }
    // -1 applies the current zoom choice again, so a fitted page follows the new size. The scroll
    // layout needs the resulting page size, and LayoutPages needs the bars, hence the order.
    ApplyZoomChoice(-1);
    RecalcScrollLayout();
    // The pages are placed for the new size before the repaint: a side panel that narrows
    // the view would otherwise leave them where the wider view had them.
    LayoutPages(false);
    BarsChanged();
    Invalidate();
    if (m_pFrame) m_pFrame->StoreChildRect(width, height);
}

int CPageViewCore::OnGotoPageMessage(long wParam) {
    // The page is the low 16 bits read as a signed number, so 0xFFFF is page -1 and not 65535. The
    // highest page that can arrive this way is 32767.
    const int page = static_cast<int16_t>(static_cast<uint16_t>(wParam & 0xFFFF));
    GotoPage(page, true);
    return 0;
}

int CPageViewCore::OnRefreshImg(int page, int status) {
    if (!m_pDocument || m_pDocument->IsClosing()) return 0;
    // A figure copy waiting for its picture looks again at every page notice.
    if (m_pendingFigure && (status == 1 || status == kPagePictureMade || status == kFigurePictureMade))
        TryFigureCopy();
    if (status == kFigurePictureMade) return 0;
    if (status == kPagePictureMade) {
        // A picture asked at a size is made: a repaint shows it, if its page is on screen.
        if (page == kCoverPictureNotice || PageShown(page) || IsScrollMode()) Invalidate();
        return 0;
    }
    if (page < -1 || page > m_nTotalPage + 1) return 0;
    {
        // The braces end the lock before the log call and the repaint, so the invalidate handler
        // does not run while the mutex is held.
        std::lock_guard lock(m_csRefresh);
        m_mapRefresh[page] = 1;
        m_setRedo.insert(page);
    }
    LogPrintf("OnRefreshImg - %d", page);
    // A decoded page off the screen changes nothing there; its picture is asked for when it
    // shows. Cover data (status 0) may be any cover's.
    const bool pageModes = m_nViewMode == VIEWMODE_SPREAD || m_nViewMode == VIEWMODE_SINGLE;
    if (status != 1 || !pageModes || PageShown(page)) Invalidate();
    // A neighbour decoded off the screen: its picture is asked for now, so the turn finds it
    // made (the pages on screen are not painted again for it).
    else if (!m_bTurnAnimation && !m_bJumpAnimation && m_pBackBuffer) PreparePagesAhead(m_pBackBuffer->scale());
    return 0;
}

// A spread moves by two because it shows the pair c - 1 and c; an odd c stays odd. The target is
// not checked against the ends of the book here.
void CPageViewCore::OnPrevPage() { GotoPage(m_nCurPage - (m_nViewMode == VIEWMODE_SPREAD ? 2 : 1), true); }

void CPageViewCore::OnNextPage() { GotoPage(m_nCurPage + (m_nViewMode == VIEWMODE_SPREAD ? 2 : 1), true); }

// One-shot timers are killed before their work is done, so a Start made by that work, such as the
// first-page check arming itself again, is not cancelled. True means the id was handled; ids not
// known here go to OnInputTimer.
bool CPageViewCore::OnTimer(int id) {
    switch (id) {
    case kTimerPageScroll: {
        if (m_pTimers) m_pTimers->Kill(id);
        // While a fling runs or the button is held, the strip moves one more page in the last
        // direction. Once neither holds, page-scroll mode ends.
        if (m_bFling || m_bLButtonDown) {
            const int code = m_bScrollForward ? SB_PAGEDOWN : SB_PAGEUP;
            if (m_nViewMode == VIEWMODE_VSCROLL) OnVScroll(code, 0);
            else if (m_nViewMode == VIEWMODE_HSCROLL) OnHScroll(code, 0);
        } else if (m_bPageScrollMode) {
            StopPageScrollMode(false);
        }
        return true;
    }
    case kTimerRefresh:
        if (m_pTimers) m_pTimers->Kill(id);
        Invalidate();
        return true;
    case kTimerTurn:
    case kTimerJump:
        OnAnimationTimer(id);
        return true;
    case kTimerMaker:
        if (m_pTimers) m_pTimers->Kill(id);
        if (m_pDocument && m_pDocument->IsClosing()) return true;
        WakeTurnMaker();
        return true;
    case kTimerFirstPage:
        if (m_pTimers) m_pTimers->Kill(id);
        if (m_pDocument && m_pDocument->HasTextLayer()) {
            LogPrintf("first page ready");
            OnFirstPageReady();  // also tells the frame whether reflow views are possible
        } else if (m_pTimers) {
            m_pTimers->Start(kTimerFirstPage, 1000);
        }
        return true;
    case kTimerOpenZoom:
        if (m_pTimers) m_pTimers->Kill(id);
        // Clearing the timed step lets AfterPaint arm the next timer. The pending flag makes
        // ApplyZoomChoice take exactly one step, and the count rises only afterwards because that
        // step's size is worked out from it.
        m_openZoomTimedStep = -1;
        m_bZoomStepPending = true;
        ApplyDefaultView(false);
        ++m_nOpenZoomStep;
        return true;
    case kTimerFigureCopy:
        if (m_pTimers) m_pTimers->Kill(id);
        // This is the last try. If it fails the request is dropped, so a page notice arriving much
        // later does not carry out a copy the reader has given up on.
        if (m_pendingFigure && !TryFigureCopy()) {
            m_pendingFigure.reset();
            LogPrintf("copy: the figure's picture did not come");
        }
        return true;
    case kTimerCloseZoom:
        if (m_pTimers) m_pTimers->Kill(id);
        // The count runs from 5 down: 5 draws at full size, 4 at 0.8, on to 1 at 0.2, and 0 closes
        // the book. After closeDocument the method returns at once and touches no member, as the
        // view's book is gone by then.
        if (m_nCloseZoomStep <= 0) {
            LogPrintf("closing zoom done");
            // Only this view's own book closes, whichever book is active meanwhile.
            if (m_docActions.closeDocument) m_docActions.closeDocument();
            return true;
        }
        if (m_pTimers && m_nCloseZoomStep == 5) m_closeZoomStart = m_pTimers->Now();
        LogPrintf("closing zoom step %d at %llu ms", m_nCloseZoomStep,
                  static_cast<unsigned long long>(m_pTimers ? m_pTimers->Now() - m_closeZoomStart : 0));
        m_bClosingZoom = true;
        m_bZoomStepPending = true;
        // True ignores the stored window state, so a closing book neither maximises the frame nor
        // enters full screen. The count falls only after the call, since ApplyZoomChoice derives
        // the factor from it.
        ApplyDefaultView(true);
        --m_nCloseZoomStep;
        return true;
    default:
        return OnInputTimer(id);
    }
}

void CPageViewCore::AfterPaint() {
    if (!m_pDocument || m_pDocument->IsClosing() || m_bCaptureMode || !m_pTimers) return;
    if (m_nCloseZoomStep < 5) {
        // As the opening zoom's, each step falls due a period after the one before it, counted
        // from the closing zoom's first step and timed once: paints that come closer together
        // than a step (the pictures of a large zoom still arriving) cannot put the close off.
        if (m_closeZoomTimedStep != m_nCloseZoomStep) {
            const uint64_t now = m_pTimers->Now();
            // After the first step the count is 4, so the next is due one period after the start;
            // at count 0 the close is due after five. A time already past becomes a delay of 0,
            // which also keeps the unsigned subtraction from wrapping.
            const uint64_t due = m_closeZoomStart + static_cast<uint64_t>(5 - m_nCloseZoomStep) * kOpenZoomPeriodMs;
            m_pTimers->Start(kTimerCloseZoom, due > now ? static_cast<int>(due - now) : 0);
            m_closeZoomTimedStep = m_nCloseZoomStep;
        }
        return;
    }
    if (m_nOpenZoomStep <= 4) {
        // Each step is due a period after the one before it, counted from the zoom's first
        // paint rather than from the paint that showed the step: the paints' own time does not
        // add up over the steps. Timed once per step, so the paints a page's picture brings
        // between two steps do not push the next one back; a step already due runs at once.
        const uint64_t now = m_pTimers->Now();
        // Zero stands for "not started", so the first paint that gets here fixes the start for the
        // whole zoom.
        if (!m_openZoomStart) m_openZoomStart = now;
        if (m_openZoomTimedStep != m_nOpenZoomStep) {
            const uint64_t due = m_openZoomStart + static_cast<uint64_t>(m_nOpenZoomStep + 1) * kOpenZoomPeriodMs;
            m_pTimers->Start(kTimerOpenZoom, due > now ? static_cast<int>(due - now) : 0);
            m_openZoomTimedStep = m_nOpenZoomStep;
        }
    } else if (m_nOpenZoomStep == 5) {
        // No step is pending now, so this pass sets the book's own zoom and not a fraction of it.
        // The count then becomes 6; without that, the repaint this call causes would bring the
        // same branch round again.
        ApplyDefaultView(false);
        ++m_nOpenZoomStep;
        LogPrintf("opening zoom done");
    }
}

// Cuts the opening zoom short. The pending flag must be false before ApplyDefaultView, or the page
// would be left at a fraction of its size. A count of 6 marks the zoom as over, so later calls
// return at once.
void CPageViewCore::FinishOpeningZoom() {
    if (m_nOpenZoomStep > 5 || !m_pDocument || m_pDocument->IsClosing()) return;
    if (m_pTimers) m_pTimers->Kill(kTimerOpenZoom);
    m_openZoomTimedStep = -1;
    m_bZoomStepPending = false;
    ApplyDefaultView(false);
    m_nOpenZoomStep = 6;
    LogPrintf("opening zoom done");
}

void CPageViewCore::OnViewModeCommand(int mode) {
    // Finishing the zoom applies the book's stored view mode, so it has to come before
    // SetViewMode; the other way round it would undo the reader's command.
    FinishOpeningZoom();
    SetViewMode(mode);
}

void CPageViewCore::StartClosingEffect() {
    EndAnimation();
    if (m_pTimers) m_pTimers->Start(kTimerCloseZoom, 0);
}

// ---------------------------------------------------------------------------------------------
// Geometry

ViewRect CPageViewCore::GetViewRect(bool withoutBars) const {
    ViewRect rc{0, 0, m_nClientW, m_nClientH};
    // In full screen the monitor's size replaces the client size, but only when the frame reports
    // a usable one.
    if (m_pFrame && m_pFrame->IsFullScreen()) {
        int w = 0, h = 0;
        m_pFrame->MonitorRect(w, h);
        if (w > 0 && h > 0) rc.width = w, rc.height = h;
    }
    if (withoutBars) {
        if (m_bHScrollVisible) rc.height -= kBarThickness;
        if (m_bVScrollVisible) rc.width -= kBarThickness;
    }
    return rc;
}

bool CPageViewCore::GetZoomedPageRect(int page, ViewBox& box) const {
    int w = 0, h = 0;
    if (!LayoutSize(page, w, h)) return false;
    // Fractions are cut off, not rounded: a side of 601 at zoom 0.5 becomes 300. On failure the
    // box is left untouched, and the layout code then uses m_rcPage.
    box = ViewBox{0, 0, static_cast<int>(w * m_fZoom), static_cast<int>(h * m_fZoom)};
    return true;
}

void CPageViewCore::RefuseZoom(int maxSide) const {
    if (!m_pFrame || maxSide <= 0) return;
    // The percentage shown is the largest zoom the page allows: if the limit is twice the page's
    // longer side, the message says 200.
    const int percent = static_cast<int>(static_cast<double>(kSideLimit) / maxSide * 100.0);
    m_pFrame->ShowMessage(kStringZoomTooLarge, percent, kMsgInformation);
}

// Finds the zoom that makes the text, not the page, fill the view: choice 1 by height, 2 by width,
// others by the tighter of the two. On success the caller gets a factor already held to the side
// limit, where the page fits in ApplyZoomChoice refuse instead. False leaves the caller's view as
// it was.
bool CPageViewCore::TextFitZoom(int choice, int pw, int ph, float& zoom) const {
    const int total = Total();
    const int c = m_nCurPage;
    const bool ltr = LeftToRight(VIEWMODE_SPREAD);
    int r = c == total ? c - 1 : c;
    ViewBox box;
    float tw = 0, th = 0;
    if (m_nViewMode == VIEWMODE_SPREAD) {
        if (!ltr) r = c;  // TextBox finds the book page of a right-to-left spread's slot
        const int e = ltr ? c - 1 : r - 1;
        box = TextBox(r);
        if (e >= 0) {
            const ViewBox earlier = TextBox(e);
            const int top = std::min(box.top, earlier.top), bottom = std::max(box.bottom, earlier.bottom);
            int ew = 0, eh = 0;
            LayoutSize(choice == 2 ? c : e, ew, eh);
            // The width runs from the left page's first text column across the fold to the right
            // page's last. With pages 600 wide, text starting at 50 on the left and ending at 560
            // on the right, that is 600 - 50 + 560 = 1110.
            tw = static_cast<float>(ew - earlier.left + box.right);
            th = static_cast<float>(bottom - top);
        } else {
            // With no earlier page, this page's own text box stands in for both sides of the
            // spread.
            tw = static_cast<float>(pw - box.left + box.right);
            th = static_cast<float>(box.Height());
        }
    } else {
        box = TextBox(r);
        tw = static_cast<float>(box.Width());
        th = static_cast<float>(box.Height());
    }
    if (tw <= 0 || th <= 0) {  // nothing usable: the page is fitted whole
        tw = static_cast<float>(pw);
        th = static_cast<float>(ph);
    }
    const ViewRect view = GetViewRect(false);
    const float availW = static_cast<float>(view.width - 10 - (m_nViewMode == VIEWMODE_VSCROLL ? 15 : 0));
    const float availH = static_cast<float>(view.height);
    if (choice == 1) zoom = availH / th;
    else if (choice == 2) zoom = availW / tw;
    else zoom = std::min(availH / th, availW / tw);
    const int maxSide = std::max(pw, ph);
    if (zoom * maxSide > kSideLimit) zoom = static_cast<float>(kSideLimit) / maxSide;
    return Usable(zoom);
}

// Works on local copies and writes m_fZoom, m_rcPage and m_nZoomChoice only after the checks have
// passed, so a false return leaves the old zoom in place. -1 means the stored choice; anything
// outside 1 to 5 becomes 0, the whole page.
bool CPageViewCore::ApplyZoomChoice(int choice) {
    if (choice == -1) choice = m_nZoomChoice;
    const ViewRect view = GetViewRect(false);
    const int cw = view.width, ch = view.height;
    int pw = 0, ph = 0;
    if (!LayoutSize(m_nCurPage, pw, ph)) return false;
    const int maxSide = std::max(pw, ph);
    float zoom = m_fZoom;
    int width = m_rcPage.right, height = m_rcPage.bottom;
    // The opening or closing zoom shows a step (its size is m_rcPage) and no new one is due.
    const bool stepShown = choice == 5 && !m_bZoomStepPending && m_szSteppedFrom.Width() > 0;
    bool sized = false;  // width and height set by the branch itself
    const bool textFit = TextFitApplies();
    const int mode = m_nViewMode;
    if (choice < 1 || choice > 5) choice = 0;

    // Thickness of the whole stack of page edges in page units: 635 pages at 100 DPI give 100.
    // BookThickness uses the same divisor, and the two must stay in step or the edges would no
    // longer fit beside the page.
    const float edge = m_nTotalPage > 0 ? static_cast<float>(m_nTotalPage) * Dpi0() / 635.0f : 0.0f;
    const int margin = m_nMarginY + (mode == VIEWMODE_SINGLE ? 20 : 0);
    const int aw0 = mode == VIEWMODE_SPREAD ? (cw - 10) / 2 : cw - 10 - (mode == VIEWMODE_VSCROLL ? 15 : 0);
    const int ah0 = ch - 2 * margin;

    switch (choice) {
    case 0:
        if (textFit) {
            if (!TextFitZoom(0, pw, ph, zoom)) return false;
            break;
        } else {
            float aw = static_cast<float>(aw0), ah = static_cast<float>(ah0);
            if (mode == VIEWMODE_SPREAD) {
                // Shrinks the room so that page and visible edge fit together. With 500 pixels, a
                // page 600 wide and an edge of 50, the room is 500 * 600 / 625 = 480 and the zoom
                // 0.8; the page takes 480 and half the edge 20, together 500.
                if (m_nFitPlacement == 1) aw = aw * pw / (pw + edge / 2);
                else ah = ah * ph / (ph + edge / 2);
            } else if (mode == VIEWMODE_SINGLE) {
                if (m_nAlignPlacement == 1) ah = ah * ph / (ph + edge);
                else aw = aw * pw / (pw + edge);
            }
            zoom = std::min(aw / pw, ah / ph);
            if (!Usable(zoom)) return false;
            if (zoom * maxSide > kSideLimit) {
                RefuseZoom(maxSide);
                return false;
            }
        }
        break;
    case 1:
        if (textFit) {
            if (!TextFitZoom(1, pw, ph, zoom)) return false;
            break;
        }
        zoom = static_cast<float>(ah0) / ph;
        if (!Usable(zoom)) return false;
        if (zoom * maxSide > kSideLimit) {
            RefuseZoom(maxSide);
            return false;
        }
        break;
    case 2:
        if (textFit) {
            if (!TextFitZoom(2, pw, ph, zoom)) return false;
            break;
        }
        zoom = static_cast<float>(aw0) / pw;
        if (!Usable(zoom)) return false;
        if (aw0 > kSideLimit || ph * zoom > kSideLimit) {
            RefuseZoom(maxSide);
            return false;
        }
        break;
    case 4:
        // The stored display size is used only when both sides are positive and within the limit;
        // otherwise the page is shown at its own size by the next case. The factor comes from the
        // width alone, while m_rcPage keeps both stored sides.
        if (m_nDocDisplayW > 0 && m_nDocDisplayH > 0 && std::max(m_nDocDisplayW, m_nDocDisplayH) <= kSideLimit) {
            width = m_nDocDisplayW;
            height = m_nDocDisplayH;
            zoom = static_cast<float>(m_nDocDisplayW) / pw;
            sized = true;
            break;
        }
        [[fallthrough]];
    case 3:
        zoom = 1.0f;
        width = pw;
        height = ph;
        if (maxSide > kSideLimit) {
            zoom = static_cast<float>(kSideLimit) / maxSide;
            // The longer side is set to the limit directly, because multiplying by the rounded
            // factor and cutting off the fraction could end one pixel short.
            width = pw == maxSide ? kSideLimit : static_cast<int>(pw * zoom);
            height = ph == maxSide ? kSideLimit : static_cast<int>(ph * zoom);
        }
        sized = true;
        break;
    case 5:
        // The caller set factor and size; only the opening and closing steps scale them, from
        // the factor before any step so they do not compound. A step's size applied again
        // stays as the step made it.
        if (m_bZoomStepPending && m_fUnsteppedZoom > 0) zoom = m_fUnsteppedZoom;
        if (!stepShown) {
            width = static_cast<int>(pw * zoom);
            height = static_cast<int>(ph * zoom);
        }
        sized = true;
        break;
    }
    if (!Usable(zoom)) return false;
    if (!sized) {
        width = static_cast<int>(pw * zoom);
        height = static_cast<int>(ph * zoom);
    }
    m_fZoom = zoom;
    m_rcPage = ViewBox{0, 0, width, height};
    m_nZoomChoice = choice;

    float step = 0;
    // Opening counts 0 to 3 give 0.2, 0.4, 0.6 and 0.8. At opening count 4 the second test
    // decides: with the closing count still at 5 the factor is 1.0, so the last opening step is
    // the full size.
    if (m_nOpenZoomStep < 4 && m_bZoomStepPending) step = (m_nOpenZoomStep + 1) * 0.2f;
    else if (m_nCloseZoomStep > 0 && m_bZoomStepPending) step = m_nCloseZoomStep * 0.2f;
    // The opening and closing zoom's steps draw from the picture made at the unstepped size,
    // also when a step is applied again (the view mode set after it, a resize).
    if (!stepShown) m_szSteppedFrom = step > 0 ? ViewBox{0, 0, m_rcPage.Width(), m_rcPage.Height()} : ViewBox{};
    if (step > 0) {
        m_fUnsteppedZoom = m_fZoom;
        m_fZoom *= step;
        m_rcPage.right = static_cast<int>(m_rcPage.right * step);
        m_rcPage.bottom = static_cast<int>(m_rcPage.bottom * step);
        // Choice 5 makes the step survive. ApplyDefaultView goes on to SetViewMode, which applies
        // the stored choice again; any other choice would fit the page afresh and lose the step.
        // Clearing the flag afterwards limits each timer call to one step.
        m_nZoomChoice = 5;
        m_bZoomStepPending = false;
    }
    return true;
}

// Raises a stored size whose shorter side is under kMinSide, keeping its proportions; true means
// the size was changed. If kMinSide were 200, 100 x 150 would become 200 x 300. The shorter side
// is assigned, not computed, so rounding cannot leave it below the floor.
bool HoldStoredDisplaySize(int& width, int& height) {
    if (width <= 0 || height <= 0) return false;  // no size: the choice shows the page's own
    const int shorter = std::min(width, height);
    if (shorter >= kMinSide) return false;
    const double grow = static_cast<double>(kMinSide) / shorter;
    if (width <= height) {
        height = static_cast<int>(std::lround(height * grow));
        width = kMinSide;
    } else {
        width = static_cast<int>(std::lround(width * grow));
        height = kMinSide;
    }
    return true;
}

// Reads the book's stored view afresh on each call, so every zoom step starts from the book's own
// choice and not from the previous step. An exception on the way, a failed back buffer among them,
// is logged and ends in false.
bool CPageViewCore::ApplyDefaultView(bool ignoreFrameState) {
    try {
        if (!m_pDocument) return false;
        const tagDefaultViewInfo info = m_pDocument->GetDefaultViewInfo();
        m_nZoomChoice = info.zoom <= 5 ? info.zoom : 0;
        if (info.zoom > 5 && m_nOpenZoomStep == 0)
            LogPrintf("the book's zoom choice %d is none of 0 to 5: it opens at the whole page", info.zoom);
        if (m_pFrame) m_pFrame->ShowChildMaximised();
        const int state = ignoreFrameState ? 0 : info.windowState;
        bool wantFull = false;
        if (m_pFrame && state == 1) {
            if (m_pFrame->IsFullScreen()) m_pFrame->LeaveFullScreen();
            if (!m_pFrame->IsFrameMaximised()) m_pFrame->SendFrameCommand(kCmdMaximise);
        } else if (state == 2) {
            wantFull = true;
        }
        int displayW = info.width, displayH = info.height;
        // This method runs for every zoom step, so the line is logged only when the held size
        // differs from the one already stored.
        if (HoldStoredDisplaySize(displayW, displayH) && (displayW != m_nDocDisplayW || displayH != m_nDocDisplayH))
            LogPrintf("the book's display size %dx%d is under the %d-pixel zoom floor: held at %dx%d", info.width,
                      info.height, kMinSide, displayW, displayH);
        m_nDocDisplayW = displayW;
        m_nDocDisplayH = displayH;
        int mode = VIEWMODE_SPREAD;
        switch (info.viewMode) {
        case 2:
        case 3: mode = VIEWMODE_SINGLE; break;
        case 4:
        case 5:
        case 8: mode = info.viewMode; break;
        default: mode = VIEWMODE_SPREAD; break;
        }
        if (mode == VIEWMODE_REFLOW_SCROLL) {
            // Another view shows that mode; this one keeps a page mode behind it.
            if (m_pFrame) m_pFrame->SwitchViewMode(mode);
            mode = m_nViewMode > 0 ? m_nViewMode : VIEWMODE_SPREAD;
        }
        // The zoom is worked out for the mode the book opens in; the switch then starts
        // from the mode shown, so the page toolbar follows a change of mode.
        const int shownMode = m_nViewMode;
        // ApplyZoomChoice measures the room by m_nViewMode, so the new mode is set for that call
        // alone. The shown mode is then put back, because SetViewMode compares the two to decide
        // whether the toolbar needs the page again.
        m_nViewMode = mode;
        if (!m_pBackBuffer && m_nClientW > 0 && m_nClientH > 0) {
            m_pBackBuffer = gfx::Surface::create(m_nClientW, m_nClientH, m_fContentScale);
            if (!m_pBackBuffer) throw std::bad_alloc();
        }
        ApplyZoomChoice(m_nZoomChoice);
        m_nViewMode = shownMode;
        SetViewMode(mode);
        // Posted last and not sent, so the switch to full screen comes after the page has been
        // laid out.
        if (wantFull && m_pFrame && !m_pFrame->IsFullScreen()) m_pFrame->PostFrameCommand(kCmdFullScreen);
        return true;
    } catch (...) {
        LogPrintf("Fail DV");
        return false;
    }
}

void CPageViewCore::CheckViewModeCommand(int mode) {
    int command = 0;
    switch (mode) {
    case VIEWMODE_SPREAD: command = 32773; break;
    case VIEWMODE_SINGLE: command = 32772; break;
    case VIEWMODE_VSCROLL: command = 32774; break;
    case VIEWMODE_HSCROLL: command = 32775; break;
    default: return;
    }
    if (m_pFrame) m_pFrame->CheckViewModeCommand(command);
}

// Converts the current page to the new mode's numbering, then lays everything out again. c becomes
// the new m_nCurPage; reference is the number shown in the toolbar, and the two differ in some
// spread cases. Right-to-left books count spreads and the horizontal strip from the other end,
// which is why most formulas below subtract from n.
void CPageViewCore::SetViewMode(int mode) {
    // A turn of the old mode ends here; the layout below is the new mode's.
    EndAnimation(false);
    m_mapPageRect.clear();
    const int oldMode = m_nViewMode;
    m_nViewMode = mode;
    NoteViewModeForTurns(mode);
    CheckViewModeCommand(mode);
    if (m_pDocument) m_pDocument->SetViewMode(mode);
    const bool ltr = LeftToRight(VIEWMODE_SPREAD);
    const int prev = m_pDocument ? m_pDocument->GetPrevViewMode() : oldMode;
    const int n = m_nTotalPage;
    const bool nOdd = n % 2 != 0;
    int c = m_nCurPage;
    auto even = [](int v) { return v % 2 == 0; };
    if (m_pFrame && m_pHistory) {
        const bool pageModes = mode == VIEWMODE_SPREAD || mode == VIEWMODE_SINGLE;
        m_pFrame->SetHistoryButtons(pageModes && !m_pHistory->IsEmpty(CPageHistory::kBack),
                                    pageModes && !m_pHistory->IsEmpty(CPageHistory::kForward));
    }
    int reference = c;
    if (mode == VIEWMODE_SPREAD) {
        if (ltr || prev == VIEWMODE_SPREAD) {
            // The current page of a spread is its right-hand slot and must be odd: page 4 becomes
            // 5, which shows 4 and 5. -1 is already odd and stays.
            if (c >= -1 && even(c)) ++c;
            reference = c - (nOdd && !ltr ? 1 : 0);
        } else if (prev == VIEWMODE_SINGLE) {
            if (c < -1) c = -1;
            // Mirrors the page and makes the result odd. With n = 10, page 3 gives 10 - 3 = 7 and
            // page 4 gives 10 - 1 - 4 = 5; with n = 11, page 4 gives 1 + 11 - 1 - 4 = 7.
            c = (nOdd ? 1 : 0) + n - (even(c) ? 1 : 0) - c;
            reference = static_cast<int>(std::floor(c / 2.0)) * 2;
        } else if (prev == VIEWMODE_VSCROLL) {
            c = nOdd ? n - c + (even(n - c) ? 1 : 0) : n - c - 1;
            if (even(c)) ++c;
            reference = c;
        } else if (prev == VIEWMODE_HSCROLL) {
            if (nOdd) c = c + 1 + (even(c + 1) ? 1 : 0);
            else if (even(c)) ++c;
            reference = c;
        }
    } else if (mode == VIEWMODE_SINGLE && prev != VIEWMODE_SINGLE) {
        if (!ltr) {
            // Undoes the spread's mirroring: with n = 10, slot 7 is page 3 again. Pages 4 and 5
            // share slot 5, so a trip from page 4 through the spread ends on page 5.
            if (prev == VIEWMODE_SPREAD) c = n + (nOdd ? 1 : 0) - c;
            else if (prev == VIEWMODE_HSCROLL) c = n - c - 1;
            if (c < -1) c = -1;
        }
        // A spread may stand one past the last page; a single page may not.
        c = std::min(c, n - 1);
        reference = c;
    } else if (mode == VIEWMODE_HSCROLL && prev != VIEWMODE_HSCROLL) {
        if (!ltr) {
            // The strip is a plain mirror: with n = 10, page 3 stands at 6. The spread branch
            // below agrees, since page 3 is slot 7 there and 7 - 0 - 1 is 6 as well.
            if (prev == VIEWMODE_VSCROLL || prev == VIEWMODE_SINGLE) c = n - c - 1;
            else if (prev == VIEWMODE_SPREAD) c = c - (nOdd ? 1 : 0) - (even(c) ? 0 : 1);
        }
        m_mapPageRect.clear();
        // The page the strip stands at, as its layout and scrolling show it.
        reference = c;
    } else if (mode == VIEWMODE_VSCROLL && prev != VIEWMODE_VSCROLL) {
        m_mapPageRect.clear();
        if (ltr || prev == VIEWMODE_SINGLE) {
            reference = c;
        } else if (prev == VIEWMODE_HSCROLL) {
            c = n - c - 1;
            reference = c;
        } else if (prev == VIEWMODE_SPREAD) {
            c = n + (nOdd ? 1 : 0) - c;
            reference = c;
        } else {
            reference = c + 1;
        }
    }
    m_nCurPage = c;
    m_bFling = false;
    if (m_pTimers) m_pTimers->Kill(kTimerFling);
    if (mode != oldMode) ShowPageInToolbar(reference);
    ApplyZoomChoice(-1);
    RecalcScrollLayout();
    LayoutPages(false);
    BarsChanged();
    Invalidate();
    if (m_pFrame) m_pFrame->UpdateDirectionTooltips(mode);
    if (m_onFocus) m_onFocus();
}

// A single page shows the whole stack on one side and counts double: 635 pages at 100 DPI and zoom
// 1 give 100 pixels in a spread and 200 for a single page. LayoutPages moves the page by half of
// this at most, which matches the room ApplyZoomChoice sets aside.
float CPageViewCore::BookThickness(float zoom) const {
    if (m_nTotalPage <= 0) return 0.0f;
    const float perPage = m_nViewMode == VIEWMODE_SINGLE ? 2.0f / 635.0f : 1.0f / 635.0f;
    return static_cast<float>(m_nTotalPage) * Dpi0() * perPage * zoom;
}

bool CPageViewCore::LayoutPages(bool dropPictures) {
    const ViewRect view = GetViewSize();
    const int w = view.width, h = view.height;
    const int c = m_nCurPage;
    auto box = [this](int page) {
        ViewBox b;
        // Slots without a page of their own take the current page's size, so the layout still has
        // a rectangle to place there.
        if (!GetZoomedPageRect(page, b)) b = m_rcPage;
        return b;
    };
    const int back = m_pDocument ? m_pDocument->GetBackCoverIndex() : m_nTotalPage;
    if (m_nViewMode == VIEWMODE_SPREAD) {
        const ViewBox left = box(c - 1), right = box(c);
        // The 7 added here cancels the 7 subtracted below when no bar shows. In a view 1000 wide
        // and not scrolled, hx is 507 and the fold lies at 500; with a vertical bar it moves to
        // 493, clear of the bar.
        const int hx = w / 2 + (m_bVScrollVisible ? 0 : 7) + m_nScrollX;
        const int hy = h + (m_bHScrollVisible ? 0 : 7);
        m_fEdgeThickness = BookThickness(m_fZoom);
        const float e = m_fEdgeThickness;
        // The stack is split by reading position. With 99 pages, c = 49 and a thickness of 20,
        // each side gets 10, and the pages move by half the thicker side, 5 pixels.
        const float lp = m_nTotalPage > 0 ? e * (c + 1) / m_nTotalPage : 0.0f;
        const float rp = e - lp;
        const float m = std::max(lp, rp);
        const int shift = m_nFitPlacement == 0 ? static_cast<int>(m / 2) : m_nFitPlacement == 2 ? -static_cast<int>(m / 2) : 0;
        m_mapPageRect.clear();
        if (c - 1 >= -1 && c - 1 <= back)
            m_mapPageRect[c - 1] = ViewRect{hx - left.Width() - 7, (hy - left.Height() - 7) / 2 + m_nScrollY + shift,
                                            left.Width(), left.Height()};
        if (c >= -1 && c <= back)
            m_mapPageRect[c] = ViewRect{hx - 7, (hy - right.Height() - 7) / 2 + m_nScrollY + shift, right.Width(),
                                        right.Height()};
    } else if (m_nViewMode == VIEWMODE_SINGLE) {
        const ViewBox page = box(c);
        ViewRect rc{(w - (m_bVScrollVisible ? kBarThickness : 0) - page.Width()) / 2 + m_nScrollX,
                    (h - (m_bHScrollVisible ? kBarThickness : 0) - page.Height()) / 2 + m_nScrollY, page.Width(),
                    page.Height()};
        m_fEdgeThickness = BookThickness(m_fZoom);
        const float e = m_fEdgeThickness;
        const float s = m_nTotalPage > 0 ? e * (c + 1) / m_nTotalPage : 0.0f;
        // The offset shrinks as the book is read and reaches 0 on the last page, where s equals e.
        const int shift = static_cast<int>((e - s) / 2);
        if (m_nAlignPlacement == 0) rc.x += shift;
        else if (m_nAlignPlacement == 1) rc.y -= shift;
        else rc.x -= shift;
        m_mapPageRect.clear();
        m_mapPageRect[c] = rc;
    } else if (IsScrollMode()) {
        LayoutStrip(view);
    }
    if (dropPictures && !IsScrollMode()) {
        for (const auto& [page, rc] : m_mapPageRect) {
            if (page < 0) continue;
            if (m_docActions.releaseDecodedPicture) m_docActions.releaseDecodedPicture(page);
            // Taken after the release callback, so that callback does not run under the lock.
            std::lock_guard lock(m_csRefresh);
            m_mapRefresh[page] = 1;
        }
    }
    if (m_pDocument) m_pDocument->SetCurrentPage(std::max(-1, m_nCurPage));
    if (m_pFrame && m_fZoom > 0 && m_fZoom < 5000) {
        char text[32];
        std::snprintf(text, sizeof text, "%8.02f%%", m_fZoom * 100.0);
        m_pFrame->SetZoomText(text);
    }
    return true;
}

void CPageViewCore::LayoutStrip(const ViewRect& view) {
    const bool vertical = m_nViewMode == VIEWMODE_VSCROLL;
    const ScrollBarModel& bar = vertical ? m_wndVScrollBar : m_wndHScrollBar;
    const int gap = vertical ? m_nGapV : m_nGapH;
    const int slots = m_nTotalPage + 2;
    // The bar's range is shared equally among the pages and one extra slot at each end. With nMax
    // 1200 and 10 pages a slot is 100, so position 250 starts at page 1, pushed 50 pixels above or
    // left of the gap. The lower bounds of 1 prevent a division by zero.
    const int slot = std::max(1, bar.nMax / std::max(1, slots));
    const int pos = bar.nPos;
    const int length = vertical ? view.height : view.width;
    const int middle = length / 2;
    int index = pos / slot - 1;
    int offset = gap - pos % slot;
    int candidate = -999;
    {
        std::lock_guard lock(m_csLayout);
        m_mapPageRect.clear();
        while (offset < length && index <= m_nTotalPage) {
            ViewBox page;
            if (!GetZoomedPageRect(index, page)) page = m_rcPage;
            ViewRect rc;
            if (vertical) {
                rc = ViewRect{(view.width - kBarThickness - page.Width()) / 2 + m_nScrollX, offset, page.Width(),
                              page.Height()};
            } else {
                rc = ViewRect{offset, (view.height - kBarThickness - page.Height()) / 2 + m_nScrollY, page.Width(),
                              page.Height()};
            }
            if (index >= -1) m_mapPageRect[index] = rc;
            const int extent = vertical ? page.Height() : page.Width();
            // The page lying across the middle of the view, its following gap included, becomes
            // the current one; if none does, the current page stays.
            if (index >= -1 && candidate == -999 && middle >= offset && middle < offset + extent + gap) candidate = index;
            // Advances by at least one pixel, so a page without extent cannot hold the loop in
            // place.
            offset += std::max(1, extent + gap);
            ++index;
        }
    }
    if (candidate == -999) return;
    if (candidate == m_nCurPage && !m_bPageScrollSwitchPending) {
        UpdateReadingText(candidate);
        return;
    }
    if (candidate != m_nCurPage) {
        if (m_pDocument) {
            m_pDocument->RequestSinglePage(candidate, 0);
            m_pDocument->LoadThumbnail(candidate);
        }
        const bool forward = candidate > m_nCurPage;
        // Zeroing the last position makes the speed test below skip one round, so a change of
        // direction is not taken for fast scrolling.
        if (forward != m_bScrollForward) m_nLastScrollPos = 0;
        m_bScrollForward = forward;
        m_nCurPage = candidate;
    }
    const uint64_t now = Now();
    const uint64_t elapsed = std::max<uint64_t>(1, now - m_dwLastPageTick);
    // Speed is in scroll units per second: 300 units in 200 ms are 1500, which is over the
    // vertical limit of 1200 but not over the horizontal one of 1500. Elapsed time is held to at
    // least 1 ms to avoid dividing by zero.
    const double speed = std::abs(static_cast<double>(pos) - m_nLastScrollPos) * 1000.0 / static_cast<double>(elapsed);
    m_bPageScrollSwitchPending = false;
    if (!m_bScrollDrag && !m_bPageScrollMode && m_nLastScrollPos != 0 && speed > (vertical ? 1200 : 1500)) {
        tagSIZE thumb;
        const bool known = m_pDocument && m_pDocument->GetThumbnailSize(candidate, thumb) && thumb.cx > 0 && thumb.cy > 0;
        if (!known) {
            // The switch waits for a later layout; the UI thread never sleeps for it.
            m_bPageScrollSwitchPending = true;
            // Returns before the tick and position are updated, so the later layout still measures
            // from the same start. The pending flag gets that layout past the early return for an
            // unchanged page.
            return;
        }
        int pw = 0, ph = 0;
        // The switch to thumbnail size is made only if the page is drawn at least that large in
        // one direction; a smaller page would be enlarged by it.
        if ((m_rcPage.Width() >= thumb.cx || m_rcPage.Height() >= thumb.cy) && LayoutSize(candidate, pw, ph)) {
            if (m_pTimers) m_pTimers->Kill(kTimerFling);
            m_bPageScrollMode = true;
            // Saved before the next lines overwrite the offsets, the factor and the page size with
            // those of the thumbnail.
            m_savedScroll = SavedScroll{m_nScrollX, m_nScrollY, m_fZoom, m_rcPage};
            m_nScrollX = m_nScrollY = 0;
            m_fZoom = static_cast<float>(thumb.cx) / pw;
            m_rcPage = ViewBox{0, 0, static_cast<int>(pw * m_fZoom), static_cast<int>(ph * m_fZoom)};
            RecalcScrollLayout();
            (vertical ? m_wndVScrollBar : m_wndHScrollBar).visible = false;
            (vertical ? m_bVScrollVisible : m_bHScrollVisible) = false;
            if (m_pTimers) m_pTimers->Start(kTimerPageScroll, 50);
        }
    }
    m_dwLastPageTick = now;
    m_nLastScrollPos = pos;
    ShowPageInToolbar(m_nCurPage);
    m_bScrollDrag = false;
    UpdateReadingText(candidate);
    BarsChanged();
}

void CPageViewCore::ShowPageMedia() {
    if (!m_pDocument) return;
    if (m_makeMediaServices) {
        if (!m_pMediaHost) m_pMediaHost = CMediaHost::ForDocument(*m_pDocument, m_makeMediaServices);
        CMediaHost::PageFrame f;
        f.view = m_pMediaView;
        f.viewMode = m_nViewMode;
        f.leftToRightSpread = LeftToRight(-1);
        f.leftToRightSingle = LeftToRight(1);
        f.totalPages = m_nTotalPage;
        f.currentPage = m_nCurPage;
        f.zoom = m_fZoom;
        // The host gets a pointer to the live map, not a copy, so the layout must not be rebuilt
        // while it is reading.
        f.pageRects = &m_mapPageRect;
        f.drawn = [this](int index) {
            auto it = m_mapDrawnPages.find(index);
            return it != m_mapDrawnPages.end() && it->second.drawn;
        };
        f.turning = m_bTurnAnimation || m_bJumpAnimation;
        f.repaint = m_onMediaAnswer ? m_onMediaAnswer : m_onInvalidate;
        m_pMediaHost->ShowPageMedia(*m_pDocument, f);
    }
    if (!m_pPlayerLoader) return;
    // One bit per kind: three kinds would give binary 111. Once all bits are set, the walk over
    // the media list is skipped on later paints.
    constexpr unsigned kAll = (1u << players::kPlayerKinds) - 1;
    if (m_nPlayersAsked == kAll) return;
    for (const auto& item : m_pDocument->GetMediaList()) {
        players::PlayerKind kind;
        if (!item || !m_mapDrawnPages.count(item->page) || !m_pDocument->IsMediaReady(*item) ||
            !players::PlayerForMediaName(item->name, kind))
            continue;
        const unsigned bit = 1u << static_cast<int>(kind);
        if (m_nPlayersAsked & bit) continue;
        // Set before Prepare, so each kind is asked for once however many items or paints need it.
        m_nPlayersAsked |= bit;
        m_pPlayerLoader->Prepare(kind);
    }
}

// Names this view's own media window to the host; before a host exists there is nothing to hide.
void CPageViewCore::HideMediaPlayers() {
    if (m_pMediaHost) m_pMediaHost->HideMediaPlayers(m_pMediaView);
}

void CPageViewCore::DestroyMediaPlayers() {
    if (m_pMediaHost) m_pMediaHost->DestroyPlayersOf(m_pMediaView);
}
