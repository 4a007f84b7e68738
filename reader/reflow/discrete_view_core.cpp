/*
 * Decides what the paginated view shows and how it answers input, working from the layout's
 * tables. Keys, the wheel, clicks, commands and the layout's own port calls end in ShowScreenPage,
 * which sets the current screen page, the reader's place, the document page and the turn
 * animation, then asks for a repaint. Two numberings meet here: screen pages, which change with
 * every layout, and document pages, which are mirrored for right-to-left books. Selection and
 * figure copying hold indices into the layout's object table, so that code tests Ready() first.
 * Threads that read the tables are halted through BeforeLayoutChange before a new layout, and
 * ended by Shutdown.
 */
#include "reader/reflow/discrete_view_core.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "reader/common/reader_log.h"
#include "reader/common/reader_utils.h"

namespace reflow {

// The layout gets this view as its port and keeps `doc` as a pointer and `measurer` as a
// reference, so both must outlive the view.
CDiscreteReflowViewCore::CDiscreteReflowViewCore(IViewerDocument* doc, IViewFrame* frame, ITimers* timers,
                                                 gfx::TextMeasurer& measurer, CDiscreteReflowLayout::LogFn log)
    : m_pDocument(doc),
      m_pFrame(frame),
      m_pTimers(timers),
      m_layout(std::make_unique<CDiscreteReflowLayout>(doc, this, measurer, std::move(log))) {
    m_smoothText.KeepBlocks(true);
    m_workerSmoothText.KeepBlocks(true);
}

CDiscreteReflowViewCore::~CDiscreteReflowViewCore() { Shutdown(); }

// Runs once: the destructor's call after an explicit shutdown returns at the flag. `waitMs` bounds
// the wait for the layout worker alone; the sheet, compose and pre-render threads have limits of
// their own, so the whole call can take longer than `waitMs`.
void CDiscreteReflowViewCore::Shutdown(int waitMs) {
    if (m_bShutDown) return;
    // Set before anything is torn down, so that ComposeSmoothTextAhead creates no new sheet worker
    // and TryFigureCopy drops its request instead of touching the tables.
    m_bShutDown = true;
    // The threads read the layout and this view: they end (or lose their renderer) first.
    if (m_sheetWorker && !m_sheetWorker->Stop(4000)) LogPrintf("reflow page view: the smooth-text sheet thread did not end");
    if (m_composeHelper && !m_composeHelper->Stop(4000)) LogPrintf("reflow page view: the sheet compose thread did not end");
    m_alive.reset();
    if (m_prerender) m_prerender->Stop(4000);
    // Has to run while the timers and actions can still be called, because it stops the copy's
    // timer and takes back the wait cursor.
    EndFigureCopy();
    StopAnimation();
    {
        std::lock_guard lock(m_backLock);
        m_background.reset();
        m_backBuffer.reset();
    }
    {
        std::lock_guard lock(m_sheetLock);
        m_sheets.clear();
    }
    m_warpedEdges.clear();
    m_infoPicture.reset();
    // A layout worker that outlasts the wait is left to end on its own; it touches nothing of the
    // layout object, so destruction may go on.
    if (m_layout) m_layout->StopWorker(waitMs);
    if (m_pTimers) m_pTimers->Kill(kTimerPrerender);
}

// --- small helpers ----------------------------------------------------------------------------------

bool CDiscreteReflowViewCore::Ready() const { return m_layout->IsLayoutReady() && !m_layout->Objects().empty(); }

// Gives 0 without a document. Callers therefore clamp to max(0, n - 1), since std::clamp needs an
// upper bound that is not below the lower one.
int CDiscreteReflowViewCore::PageCount() const { return m_pDocument ? m_pDocument->GetTotalPage() : 0; }

// When true, page p of n is counted as n - 1 - p in the layout's order. The answer depends on the
// view mode, so it is asked anew each time and not kept.
bool CDiscreteReflowViewCore::RightToLeft() const { return m_pDocument && !m_pDocument->IsLeftToRight(m_nViewMode); }

tagViewModeSetting CDiscreteReflowViewCore::ViewSetting() const {
    return m_pFrame ? m_pFrame->GetViewModeSetting() : tagViewModeSetting{};
}

void CDiscreteReflowViewCore::SetHasSelection(bool on) {
    if (m_actions.setHasSelection) m_actions.setHasSelection(on);
}

// Kind 0 is no selection, 1 a range of text objects with both ends included, 2 a single figure.
// This resets the fields only; the owner learns of the change through SetHasSelection.
void CDiscreteReflowViewCore::ClearSelection() {
    m_nSelFirst = m_nSelLast = -1;
    m_nSelKind = 0;
}

// Gives the half-open range [first, end) of a screen page. With starts {0, 40, 95} and 120
// objects, page 1 is 40 to 95 and page 2, having no successor, is 95 to 120. Page -1 or 3 gives
// the empty range 0, 0, so callers may pass the left page of a spread unchecked.
void CDiscreteReflowViewCore::ScreenPageObjects(int n, int& first, int& end) const {
    first = end = 0;
    const auto& starts = m_layout->ScreenPageStarts();
    const int objects = static_cast<int>(m_layout->Objects().size());
    if (n < 0 || n >= static_cast<int>(starts.size())) return;
    first = std::clamp(starts[static_cast<size_t>(n)], 0, objects);
    // Clamping from `first` upward keeps the end from falling before the start, so loops over the
    // range run zero times at worst.
    end = n + 1 < static_cast<int>(starts.size()) ? std::clamp(starts[static_cast<size_t>(n) + 1], first, objects) : objects;
}

void CDiscreteReflowViewCore::FormatInfo(int layoutPage) {
    if (!m_pDocument) return;
    m_infoTexts = m_pDocument->FormatReadingEstimate(std::max(0, layoutPage));
}

// --- the layout's port --------------------------------------------------------------------------------

void CDiscreteReflowViewCore::StartTimer(int id, int ms) {
    if (m_pTimers) m_pTimers->Start(id, ms);
}
void CDiscreteReflowViewCore::KillTimer(int id) {
    if (m_pTimers) m_pTimers->Kill(id);
}
// The -1 stands for the document's current page, which ShowScreenPage resolves through the page
// tables.
void CDiscreteReflowViewCore::GoToDocPage() { GoToScreenPage(-1, true); }
void CDiscreteReflowViewCore::GoToPlace(int screenPage, int object) { TryShowScreenPage(screenPage, true, object); }
void CDiscreteReflowViewCore::EndWaitCursor() {
    if (m_actions.endWaitCursor) m_actions.endWaitCursor();
}
// Called on the UI thread before tables or page sizes change, because the sheet and pre-render
// threads read them. Both waits are bounded: a thread that stays busy is logged and the layout
// change goes ahead.
void CDiscreteReflowViewCore::BeforeLayoutChange() {
    if (m_sheetWorker) {
        if (!m_sheetWorker->Cancel(2000))
            LogPrintf("reflow page view: the smooth-text sheet thread is still busy before a new layout");
        std::lock_guard lock(m_sheetLock);
        m_sheetsAsked.clear();  // the jobs dropped never ran
    }
    if (!m_prerender) return;
    if (!m_prerender->Reset(2000)) LogPrintf("reflow page view: the page-turn pre-render thread is still busy before a new layout");
}

// Switching off cancels the queued work but keeps the worker, so switching on again reuses it. The
// worker is created at the first switch on, and a call that changes nothing returns at once.
void CDiscreteReflowViewCore::ComposeSmoothTextAhead(bool on) {
    if (on == m_smoothAhead || m_bShutDown) return;
    m_smoothAhead = on;
    if (on) {
        if (!m_sheetWorker) m_sheetWorker = std::make_unique<CSheetWorker>();
    } else if (m_sheetWorker) {
        m_sheetWorker->Cancel(2000);
        std::lock_guard lock(m_sheetLock);
        m_sheetsAsked.clear();
    }
}

// True at once when no sheet worker was ever made, as there is nothing to wait for.
bool CDiscreteReflowViewCore::WaitSmoothSheets(int waitMs) { return !m_sheetWorker || m_sheetWorker->WaitIdle(waitMs); }
void CDiscreteReflowViewCore::Invalidate() {
    if (m_actions.invalidate) m_actions.invalidate();
}

// --- life ------------------------------------------------------------------------------------------------

void CDiscreteReflowViewCore::OnInitialUpdate(int mode) {
    m_nViewMode = mode == 7 ? 7 : 6;
    // The guard keeps a repeated initial update from starting a second pre-render thread.
    if (!m_prerender) {
        m_prerender = std::make_unique<CCurlPrerenderer>(static_cast<ICurlPageRenderer*>(this));
        m_prerender->Start();
    }
    // Settings, mode and client size must be in place before StartCalcThread, because the worker
    // sees only the copy taken when it starts.
    m_layout->InitialUpdate();
    m_layout->SetViewMode(m_nViewMode);
    m_layout->SetClientSize(m_nClientW, m_nClientH);
    // Remembers the size the latest run was asked for; OnActivateView compares it with the client
    // size to tell whether another run is due.
    m_nLayoutW = m_nClientW, m_nLayoutH = m_nClientH;
    m_layout->SetGoToDocPage(true);
    if (m_actions.beginWaitCursor) m_actions.beginWaitCursor();
    m_layout->StartCalcThread(0);
}

// Empty sizes are ignored, so the last usable size and its layout stay in force until a real size
// arrives.
void CDiscreteReflowViewCore::OnSize(int width, int height, bool activeDocument) {
    if (width <= 0 || height <= 0 || !m_pDocument) return;
    // Must compare before the members are overwritten below. The threads are halted only for a
    // real change of size.
    if (width != m_nClientW || height != m_nClientH) BeforeLayoutChange();  // the pages change size
    m_nClientW = width, m_nClientH = height;
    {
        std::lock_guard lock(m_backLock);
        // The back buffer survives a call with an unchanged size, while the background is dropped
        // each time.
        if (m_backBuffer && (m_backBuffer->width() != width || m_backBuffer->height() != height)) m_backBuffer.reset();
        m_background.reset();
    }
    m_layout->SetClientSize(width, height);
    // Text sizes do not depend on the window, so a position run is enough. An inactive document
    // only records the size: laid out at 800 x 600 and resized to 1000 x 700, it keeps m_nLayoutW
    // at 800, and OnActivateView sees the difference and starts the run.
    if (activeDocument && m_layout->IsSized()) {
        m_nLayoutW = width, m_nLayoutH = height;
        m_layout->StartCalcThread(1);
    }
    Invalidate();
}

// Each timer handled here is killed first, so it acts as a one-shot; ids this view does not know
// go on to the layout.
void CDiscreteReflowViewCore::OnTimer(int id) {
    if (id == kTimerFigureCopy) {
        KillTimer(kTimerFigureCopy);
        // The request is tested again after the try because TryFigureCopy may have dropped it
        // itself, for instance when the figure is gone after a new layout. The message is shown
        // only for a request that is still waiting when its time runs out.
        if (m_pendingCopy && !TryFigureCopy() && m_pendingCopy) {
            EndFigureCopy();
            LogPrintf("reflow page view: the figure's picture did not come; nothing copied");
            if (m_pFrame) m_pFrame->ShowMessage(kStringFigureNotCopied, 0, kMessageWarning);
        }
        return;
    }
    if (id == kTimerRoll || id == kTimerCurl) {
        KillTimer(id);
        // A tick that arrives after StopAnimation finds both flags clear and is ignored.
        if (!m_bRoll && !m_bCurl) return;
        // Past the last frame the animation ends, and the repaint below then draws the plain page.
        if (++m_nAniFrame > kRollLastFrame) StopAnimation();
        Invalidate();
        return;
    }
    if (id == kTimerPrerender) {
        KillTimer(kTimerPrerender);
        OnPrerenderTimer();
        return;
    }
    m_layout->OnTimer(id);
}

// --- modes and navigation ------------------------------------------------------------------------------

void CDiscreteReflowViewCore::SetViewMode(int mode, int previousMode) {
    m_nViewMode = mode == 7 ? 7 : 6;
    m_layout->SetViewMode(m_nViewMode);
    m_layout->SetGoToDocPage(true);
    // Read before the document takes the new mode two lines down; afterwards the old mode could no
    // longer be told.
    const int previous = previousMode >= 0 ? previousMode : m_pDocument ? m_pDocument->GetViewMode() : 0;
    if (m_pDocument) m_pDocument->SetViewMode(m_nViewMode);
    // Between modes 6 and 7 the measured sizes stay valid, so only positions are computed anew,
    // and the reader's place is kept by switching off the jump to the document's page. Coming from
    // another mode, or before the sizes exist, the place is forgotten and both phases run.
    if ((previous == 6 || previous == 7) && m_layout->IsSized()) {
        m_layout->SetGoToDocPage(false);
        m_layout->StartCalcThread(1);
    } else {
        m_nCurScreenPage = -1;
        // This clears the reader's place too, as the layout sets both indices together.
        m_layout->SetFirstShownObject(-1);
        m_layout->ApplyTextSetting(false);
        m_layout->StartCalcThread(0);
    }
    m_nLayoutW = m_nClientW, m_nLayoutH = m_nClientH;
    if (m_actions.takeFocus) m_actions.takeFocus();
}

// Returns 1 for a code it handles, else 0. Code 1146 takes a page in the layout's order, while
// 1126 takes one that GoToDocPage mirrors for right-to-left books.
int CDiscreteReflowViewCore::Navigate(int code, int page) {
    const int n = PageCount();
    const bool rtl = RightToLeft();
    switch (code) {
    case 1146: GoToReflowPage(page); break;
    case 1126: GoToDocPage(page); break;
    case 32783: GoToDocPage(rtl ? n - 1 : 0); break;
    // The argument is mirrored here because GoToDocPage mirrors it back. With 10 pages, right to
    // left, and layout page 3 current, 10 - 3 = 7 is passed on and becomes 10 - 1 - 7 = 2, the
    // page before. Left to right on page 0, the result -1 is ignored there.
    case 32784: GoToDocPage(rtl ? n - m_nCurDocPage : m_nCurDocPage - 1); break;
    case 32785: GoToDocPage(rtl ? n - 1 - (m_nCurDocPage + 1) : m_nCurDocPage + 1); break;
    case 32787: GoToDocPage(rtl ? 0 : n - 1); break;
    case kCmdNextScreenPage: NextScreenPage(); break;
    case kCmdPrevScreenPage: PrevScreenPage(); break;
    default: return 0;
    }
    return 1;
}

// Clamps twice, to the document's pages and to the table, which can be shorter than the document.
// Gives 0 while there is no table, so the result serves for display and not as a test for a
// layout.
int CDiscreteReflowViewCore::PageToScreenPage(int page) const {
    const auto& table = m_layout->PageScreenPage();
    if (table.empty()) return 0;
    page = std::clamp(page, 0, std::max(0, PageCount() - 1));
    page = std::min(page, static_cast<int>(table.size()) - 1);
    return table[static_cast<size_t>(page)];
}

void CDiscreteReflowViewCore::GoToScreenPage(int n, bool setDocPage) { TryShowScreenPage(n, setDocPage, -1); }

// Keeps exceptions from reaching the layout's posted calls and the input handlers. Members that
// ShowScreenPage had already set keep their new values, so the view is repainted to match them.
void CDiscreteReflowViewCore::TryShowScreenPage(int n, bool setDocPage, int place) {
    try {
        ShowScreenPage(n, setDocPage, place);
    } catch (const std::exception&) {
        LogPrintf("dismae");
        Invalidate();
        if (m_actions.takeFocus) m_actions.takeFocus();
    }
}

// Turns an object's page into the order m_nCurDocPage uses. In a right-to-left book of 10 pages,
// pageIndex 2 gives 7. An index outside the table gives -1, which matches no page.
int CDiscreteReflowViewCore::LayoutPageOf(int object) const {
    const auto& objects = m_layout->Objects();
    if (object < 0 || object >= static_cast<int>(objects.size())) return -1;
    const int n = PageCount();
    const int page = objects[static_cast<size_t>(object)]->pageIndex;
    return std::clamp(RightToLeft() ? n - 1 - page : page, 0, std::max(0, n - 1));
}

// Gives the first object of a page in the layout's order, or -1 when the table has no entry for
// the page or the entry is outside the object table. Callers then fall back on the page's screen
// page.
int CDiscreteReflowViewCore::PlaceOfDocPage(int page) const {
    const auto& firsts = m_layout->PageFirstObject();
    const int objects = static_cast<int>(m_layout->Objects().size());
    if (page < 0 || page >= static_cast<int>(firsts.size())) return -1;
    const int first = firsts[static_cast<size_t>(page)];
    return first >= 0 && first < objects ? first : -1;
}

// `n` is a screen page, or -1 for the document's current page. `place` is the object to keep as
// the reader's place, or -1 to let the first object shown become it. Without a layout nothing
// changes.
void CDiscreteReflowViewCore::ShowScreenPage(int n, bool setDocPage, int place) {
    const auto& objects = m_layout->Objects();
    const int screenPages = m_layout->GetScreenPages();
    if (n < -1 || objects.empty() || screenPages <= 0) return;
    int docPage = -1;  // the document page landed on, when it is known
    if (n == -1) {
        const auto& table = m_layout->PageScreenPage();
        int p = m_pDocument ? m_pDocument->GetCurrentPage() : 0;
        p = std::clamp(p, 0, std::max(0, PageCount() - 1));
        if (p >= static_cast<int>(table.size())) {
            Invalidate();
            return;
        }
        n = table[static_cast<size_t>(p)];
        if (n >= screenPages) return;
        if (n < 0) {
            Invalidate();
            return;
        }
        // The page's first text is the reader's place: the screen page holding it (the page
        // may begin at the foot of the one before), and the page stays the document's page.
        place = PlaceOfDocPage(p);
        if (place >= 0) n = ScreenPageOfObject(place, m_layout->ScreenPageStarts());
        docPage = p;
    } else if (place >= static_cast<int>(objects.size())) {
        // An index past the table is dropped, so that the first object shown decides the place and
        // the page instead.
        place = -1;
    }
    // A page past the end (the slider, the command line) shows the last one.
    const int landing = LandingScreenPage(m_nViewMode, n, screenPages);
    if (landing < 0) {
        Invalidate();
        return;
    }
    // Both are saved before being overwritten: the animation needs the screen page left, and the
    // roll also the document page left.
    const int from = m_nCurScreenPage, fromDocPage = m_nCurDocPage;
    m_nPrevScreenPage = m_nCurScreenPage;
    m_nCurScreenPage = landing;
    const int first = FirstShownObjectOf(m_nViewMode, landing, m_layout->ScreenPageStarts(), static_cast<int>(objects.size()));
    // Must come before SetPlaceObject, because it sets the place as well. The other way round, the
    // place would be lost to the first object shown, which in a spread is on the left page.
    m_layout->SetFirstShownObject(first);
    if (place >= 0) m_layout->SetPlaceObject(place);
    // The document page comes from the page asked for, else from the place, else from the first
    // object shown. Without setDocPage the value set by the caller stands, as GoToReflowPage
    // relies on.
    if (setDocPage && docPage >= 0) m_nCurDocPage = docPage;
    else if (setDocPage && (place >= 0 || first >= 0)) m_nCurDocPage = LayoutPageOf(place >= 0 ? place : first);
    UpdatePageControls();
    if (m_pDocument) m_pDocument->SetCurrentPage(m_nCurDocPage);
    FormatInfo(m_nCurDocPage);
    // The animation: none after a mode switch or a new layout (the page indices changed), a
    // roll for a jump, a curl for a step when its frames were made from the page left.
    const bool sameLayout = m_nShownMode == m_nViewMode && m_shownTables == m_layout->TablesVersion();
    // Recorded after the comparison above. The tables' version is part of it because screen page
    // 12 of one layout and of the next may hold different text.
    m_nShownMode = m_nViewMode;
    m_shownTables = m_layout->TablesVersion();
    // Has to precede the choice below: it clears the roll and curl flags, the roll pictures and
    // the edge page that a new animation sets.
    StopAnimation();
    const TurnAnimation animation =
        sameLayout && from != landing ? ChooseTurnAnimation(m_nViewMode, from, landing, ViewSetting().nOption[1] != 0)
                                      : TurnAnimation::None;
    if (animation == TurnAnimation::Roll) {
        m_bRoll = true;
        m_nRollEdgePage = fromDocPage;
        StartRoll(from, landing);
    } else if (animation == TurnAnimation::Curl && m_prerender &&
               m_prerender->Complete(landing > from, from, m_nViewMode)) {
        m_bCurl = true;
        m_bCurlForward = landing > from;
        LogPrintf("reflow page view: curl %s from screen page %d", m_bCurlForward ? "forward" : "backward", from);
    }
    // Told after both flags are settled, since StopAnimation above has just reported that nothing
    // is moving.
    if (m_prerender) m_prerender->SetAnimating(m_bRoll || m_bCurl);
    Invalidate();
    if (m_actions.takeFocus) m_actions.takeFocus();
}

// Returns the animation to its idle state from any point and frees the two roll pictures. It does
// not repaint; callers that need the plain page drawn call Invalidate themselves.
void CDiscreteReflowViewCore::StopAnimation() {
    KillTimer(kTimerCurl);
    KillTimer(kTimerRoll);
    m_nAniFrame = 0;
    m_bRoll = false;
    m_bCurl = false;
    if (m_prerender) m_prerender->SetAnimating(false);
    m_rollOld.reset();
    m_rollNew.reset();
    m_nRollEdgePage = -1;
}

// Losing the focus cuts short a roll only; a curl runs on to its last frame.
void CDiscreteReflowViewCore::OnKillFocus() {
    if (!m_bRoll) return;
    StopAnimation();
    Invalidate();
}

void CDiscreteReflowViewCore::UpdatePageControls() {
    const int n = PageCount();
    // The slider counts from 1, so screen page 0 is shown as 1, and 0 means that no screen page is
    // current.
    if (m_actions.showSliderPages) m_actions.showSliderPages(m_layout->GetScreenPages(), m_nCurScreenPage + 1);
    if (m_pFrame) {
        m_pFrame->ShowPage(m_nCurDocPage, n, 8, RightToLeft());
        // Buttons 0 and 1 go off on the first page, 2 and 3 on the last. In a book of one page
        // both tests hold and all four are off.
        const bool last = m_nCurDocPage >= n - 1, first = m_nCurDocPage <= 0;
        m_pFrame->EnablePageButton(2, !last);
        m_pFrame->EnablePageButton(3, !last);
        m_pFrame->EnablePageButton(0, !first);
        m_pFrame->EnablePageButton(1, !first);
    }
}

void CDiscreteReflowViewCore::GoToDocPage(int page) {
    if (page < 0) return;
    const int n = PageCount();
    // With 10 pages, page 12 gives 9 left to right. Right to left, page 3 gives 6, and page 12
    // gives -3, which the next line raises to 0.
    page = RightToLeft() ? n - 1 - page : std::min(page, n - 1);
    GoToReflowPage(std::max(0, page));
}

// Takes a page in the layout's order. The page is stored first and shown with setDocPage off,
// because the screen page may begin with text of the page before, which would otherwise become the
// current page.
void CDiscreteReflowViewCore::GoToReflowPage(int page) {
    if (page < 0) return;
    page = std::clamp(page, 0, std::max(0, PageCount() - 1));
    m_nCurDocPage = page;
    const auto& table = m_layout->PageScreenPage();
    // The page's first text is the reader's place (kept through new layouts).
    const int place = PlaceOfDocPage(page);
    if (place >= 0)
        TryShowScreenPage(ScreenPageOfObject(place, m_layout->ScreenPageStarts()), false, place);
    else if (page < static_cast<int>(table.size()))
        GoToScreenPage(table[static_cast<size_t>(page)], false);
    else
        m_nCurScreenPage = -1;
}

void CDiscreteReflowViewCore::NextScreenPage() {
    if (!Ready()) return;
    // With no screen page current, the document's page is resolved first, and the step is then
    // taken from there. A missing or out-of-range table entry leaves everything as it was.
    if (m_nCurScreenPage == -1) {
        const auto& table = m_layout->PageScreenPage();
        const int p = std::clamp(m_pDocument ? m_pDocument->GetCurrentPage() : 0, 0, std::max(0, PageCount() - 1));
        if (p >= static_cast<int>(table.size())) return;
        const int n = table[static_cast<size_t>(p)];
        if (n < 0 || n >= m_layout->GetScreenPages()) return;
        m_nCurScreenPage = n;
    }
    // Runs before the turn, so the time is booked while the document is still on the page being
    // left; it also runs on the last screen page, where no turn follows.
    if (m_pDocument) m_pDocument->AccumulatePageTime(m_pDocument->ReadingNow());
    // In mode 7 the current screen page is the right half of the spread: 3 means that 2 and 3 are
    // shown, and a step goes to 5, showing 4 and 5. An overshoot is brought back by
    // ShowScreenPage.
    if (m_nCurScreenPage < m_layout->GetScreenPages() - 1)
        GoToScreenPage(m_nCurScreenPage + (m_nViewMode == 7 ? 2 : 1), true);
}

void CDiscreteReflowViewCore::PrevScreenPage() {
    if (!Ready() || m_nCurScreenPage == -1) return;
    if (m_nViewMode == 7) {
        // On the first spread the current page is 1, below 2, so there is nowhere to step back to.
        if (m_nCurScreenPage >= 2) GoToScreenPage(m_nCurScreenPage - 2, true);
    } else if (m_nCurScreenPage > 0) {
        GoToScreenPage(m_nCurScreenPage - 1, true);
    }
    Invalidate();
}

// --- selection and copy ----------------------------------------------------------------------------------

void CDiscreteReflowViewCore::SetHighlight(int first, int count) {
    // `first` and `count` refer to the text layer's objects; HighlightRange translates them into
    // indices of the layout's table, whose order can differ. The starts table must cover the
    // screen pages, as the target page is looked up in it.
    if (!Ready() || static_cast<int>(m_layout->ScreenPageStarts().size()) < m_layout->GetScreenPages()) return;
    ClearSelection();
    int selFirst = -1, selLast = -1;
    bool found = false;
    if (m_pDocument)
        m_pDocument->WithTextLayer([&](const DocTextLayer& layer) {
            found = HighlightRange(layer.objects, first, count, m_layout->Objects(), selFirst, selLast);
        });
    if (!found) {
        Invalidate();
        return;
    }
    m_nSelFirst = selFirst, m_nSelLast = selLast, m_nSelKind = 1;
    SetHasSelection(true);
    const auto& starts = m_layout->ScreenPageStarts();
    // Finds the first start beyond the object; the screen page holding it is the one before. With
    // starts {0, 40, 95}, object 50 stops at 95, index 2, which gives page 1. Object 100 reaches
    // the end and gives the last page.
    auto it = std::upper_bound(starts.begin(), starts.end(), selFirst);
    int target;
    if (it == starts.end())
        target = m_layout->GetScreenPages() - 1;
    else
        target = std::max(0, static_cast<int>(it - starts.begin()) - 1);
    GoToScreenPage(target, true);
}

void CDiscreteReflowViewCore::SelectAll() {
    if (m_actions.updatePointerModeUI) m_actions.updatePointerModeUI(1);
    // Asked again after the request for mode 1, so nothing is selected when the owner did not
    // switch.
    const int mode = m_actions.mouseMode ? m_actions.mouseMode() : 1;
    if (mode != 1 || !Ready()) return;
    m_nSelFirst = 0;
    m_nSelLast = static_cast<int>(m_layout->Objects().size()) - 1;
    m_nSelKind = 1;
    SetHasSelection(true);
    Invalidate();
}

// Returns true only when something reached the clipboard during this call. A figure whose picture
// has yet to come gives false, although the copy may still be completed by a later notice.
bool CDiscreteReflowViewCore::Copy() {
    if (!Ready() || m_nSelKind == 0 || m_nSelFirst < 0) return false;
    const auto& objects = m_layout->Objects();
    // A new layout may hold fewer objects than the one the selection was made in, so the end is
    // cut to the current table.
    const int last = std::min(m_nSelLast, static_cast<int>(objects.size()) - 1);
    if (m_nSelKind == 1) {
        std::u16string text;
        for (int i = m_nSelFirst; i <= last; ++i) {
            const tagTEXT_OBJDATA& o = *objects[static_cast<size_t>(i)];
            // Kind 5 objects and characters with code 10 become line breaks; figures inside the
            // range add nothing to the text.
            if (ObjectKind(o) == 5 || (ObjectKind(o) == 1 && o.code == 10))
                text += u'\n';
            else if (ObjectKind(o) == 1)
                text += static_cast<char16_t>(o.code);
        }
        // Only spaces and figures: nothing goes to the clipboard.
        if (text.find_first_not_of(u" ") == std::u16string::npos) return false;
        return m_actions.putText && m_actions.putText(text);
    }
    if (m_nSelFirst > last) return false;
    const tagTEXT_OBJDATA& figure = *objects[static_cast<size_t>(m_nSelFirst)];
    if (ObjectKind(figure) != 2 || !m_actions.figureImage) return false;
    // The picture comes from the render threads: at once when it is kept or made, else the
    // copy waits for the figure-picture notice.
    const bool waiting = m_pendingCopy.has_value();
    // TryFigureCopy works from this member, so it is set first. A second copy during a wait
    // replaces the figure asked for but keeps the timer and wait cursor already running, which is
    // why `waiting` was read beforehand.
    m_pendingCopy = PendingCopy{&figure, m_nSelFirst};
    if (TryFigureCopy()) return true;
    if (m_pendingCopy && !waiting) {
        m_bCopyBusy = true;
        if (m_actions.beginWaitCursor) m_actions.beginWaitCursor();
        if (m_pTimers) m_pTimers->Start(kTimerFigureCopy, kFigureCopyWaitMs);
    }
    return false;
}

// There are three outcomes: the request is dropped, it stays pending for another notice, or it is
// ended and the picture handed to the clipboard. Only a successful hand-over returns true, so
// callers look at m_pendingCopy to tell the others apart.
bool CDiscreteReflowViewCore::TryFigureCopy() {
    if (!m_pendingCopy) return false;
    if (m_bShutDown || !m_pDocument || m_pDocument->IsClosing()) {
        EndFigureCopy();
        return false;
    }
    if (!Ready()) return false;  // a layout runs: its end brings a notice or the bound ends it
    const auto& objects = m_layout->Objects();
    const int index = m_pendingCopy->index;
    // After a new layout the same index may name another object. The stored pointer is compared
    // first and dereferenced only once it matches an entry of the current table.
    if (index < 0 || index >= static_cast<int>(objects.size()) ||
        objects[static_cast<size_t>(index)] != m_pendingCopy->object) {
        EndFigureCopy();  // laid out anew: the figure asked for is gone
        return false;
    }
    const tagTEXT_OBJDATA& figure = *m_pendingCopy->object;
    gfx::Image picture;
    // A clone is used so that the picture kept for painting stays in the map.
    if (auto kept = m_figures.find(&figure); kept != m_figures.end()) {
        auto copy = kept->second.clone();
        if (copy) picture = std::move(copy).value();
    }
    if (picture.empty()) {
        picture = m_actions.figureImage(figure);
        if (picture.empty()) return false;
        // Handed over once: the next paint draws it from here.
        if (auto copy = picture.clone()) m_figures[&figure] = std::move(copy).value();
    }
    // Ended before cutting and handing over, so a failure further down is final and no later
    // notice repeats the copy.
    EndFigureCopy();
    // Cut at the laid-out size from the top-left corner.
    const int w = std::min(+figure.layoutWidth, picture.width()), h = std::min(+figure.layoutHeight, picture.height());
    // A picture of 800 x 600 laid out at 640 x 600 is cut to its left 640 columns, not scaled. A
    // figure without a laid-out area has nothing to copy.
    if (w <= 0 || h <= 0) return false;
    gfx::Image cut;
    if (w == picture.width() && h == picture.height()) {
        cut = std::move(picture);
    } else {
        auto made = picture.copy_rect({0, 0, w, h});
        if (!made) return false;
        cut = std::move(made).value();
    }
    return m_actions.putImage && m_actions.putImage(cut);
}

// May be called without a pending copy. The wait cursor is taken back only if the copy put it up,
// so that of a running layout is left alone.
void CDiscreteReflowViewCore::EndFigureCopy() {
    if (!m_pendingCopy) return;
    m_pendingCopy.reset();
    if (m_pTimers) m_pTimers->Kill(kTimerFigureCopy);
    if (m_bCopyBusy && m_actions.endWaitCursor) m_actions.endWaitCursor();
    m_bCopyBusy = false;
}

void CDiscreteReflowViewCore::OnPageNotice(int page, int status) {
    (void)page;
    // A figure copy waiting for its picture looks again at every notice that may bring it.
    if (m_pendingCopy && (status == 1 || status == kPagePictureMade || status == kFigurePictureMade)) TryFigureCopy();
    // Repaints for every notice, whether or not a copy was waiting.
    Invalidate();
}

// --- activation and focus ------------------------------------------------------------------------------------

void CDiscreteReflowViewCore::OnActivateView() {
    StopAnimation();
    const tagViewModeSetting setting = ViewSetting();
    if (m_pFrame) {
        m_pFrame->CheckViewModeCommand(m_nViewMode == 7 ? 32900 : 32899);
        m_pFrame->CheckViewModeButton(m_nViewMode == 7 ? 6 : 5);
        m_pFrame->SetNonPageView(true);
    }
    (void)setting;
    // The document's page is already in this mode's order (the frame remapped it).
    const int n = PageCount();
    int p = m_pDocument ? m_pDocument->GetCurrentPage() : 0;
    p = std::clamp(p, 0, std::max(0, n - 1));
    m_nCurDocPage = p;
    if (Ready()) {
        const auto& table = m_layout->PageScreenPage();
        if (p < static_cast<int>(table.size())) {
            int first = 0, end = 0;
            // The place is read before SetFirstShownObject overwrites it, then put back if it
            // still lies on the document's page; otherwise the page's first object takes over.
            ScreenPageObjects(table[static_cast<size_t>(p)], first, end);
            // The place stays where it is when it is still on the document's page.
            const int place = m_layout->GetPlaceObject();
            const int kept = LayoutPageOf(place) == p ? place : PlaceOfDocPage(p);
            m_layout->SetFirstShownObject(first);
            if (kept >= 0) m_layout->SetPlaceObject(kept);
        }
    }
    UpdatePageControls();
    // Comes after the place is stored, so that a layout started here returns to it.
    m_layout->ApplyTextSetting(false);
    // Catches up with a resize that happened while the document was inactive, when OnSize recorded
    // the size without starting a run.
    if ((m_nClientW != m_nLayoutW || m_nClientH != m_nLayoutH) && m_layout->IsSized()) {
        m_nLayoutW = m_nClientW, m_nLayoutH = m_nClientH;
        m_layout->StartCalcThread(1);
    }
    if (m_pFrame) m_pFrame->UpdateNavigationTexts(6);
    Invalidate();
}

void CDiscreteReflowViewCore::OnSetFocus() {
    int page = 0;
    if (Ready() && m_nCurScreenPage >= 0) {
        int first = 0, end = 0;
        ScreenPageObjects(m_nCurScreenPage, first, end);
        // The reading estimate goes by the last object of the screen page, so a page that spans
        // two document pages counts as the later one.
        if (end > first) page = m_layout->Objects()[static_cast<size_t>(end - 1)]->pageIndex;
        if (RightToLeft()) page = PageCount() - 1 - page;
    }
    FormatInfo(page);
}

// --- keys and wheel -------------------------------------------------------------------------------------------

void CDiscreteReflowViewCore::OnKeyDown(ReflowKey key) {
    // The arrow keys follow the order of screen pages whatever the book's reading direction. Home
    // and End test Ready() here; the next and previous steps do so themselves.
    switch (key) {
    case ReflowKey::Enter:
    case ReflowKey::Space:
    case ReflowKey::PageDown:
    case ReflowKey::Right:
    case ReflowKey::Down: NextScreenPage(); break;
    case ReflowKey::PageUp:
    case ReflowKey::Left:
    case ReflowKey::Up: PrevScreenPage(); break;
    case ReflowKey::Home:
        if (Ready()) GoToScreenPage(HomeScreenPage(m_nViewMode), true);
        break;
    case ReflowKey::End:
        if (Ready()) GoToScreenPage(EndScreenPage(m_nViewMode, m_layout->GetScreenPages()), true);
        break;
    default: break;
    }
}

// Only the sign counts: a delta of -120 and one of -360 both turn a single step, and 0 does
// nothing.
void CDiscreteReflowViewCore::OnMouseWheel(int delta) {
    if (delta < 0)
        NextScreenPage();
    else if (delta > 0)
        PrevScreenPage();
}

// --- pointer ----------------------------------------------------------------------------------------------------

namespace {
// Right and bottom are excluded, so two rectangles sharing an edge never both claim a point, and
// an empty one contains none.
bool Inside(const TextRect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }
}  // namespace

bool CDiscreteReflowViewCore::OverPage(int x, int y) const {
    if (m_nViewMode == 7) return Inside(m_pages.left, x, y) || Inside(m_pages.right, x, y);
    return Inside(m_pages.page, x, y) || Inside(m_pages.previous, x, y);
}

int CDiscreteReflowViewCore::HitTestBookEdge(int x, int y) const {
    // The qualifier picks the namespace's function; unqualified, the name would find this member.
    // A negative result means the point is not on the book edge.
    return reflow::HitTestBookEdge(m_edges, x, y, PageCount(), m_layout->GetBookEdge());
}

// Finds the object an annotation attaches to: the one under the point or the next in reading
// order. In mode 7 the point must be on one of the pages; in mode 6 the client area counts, less
// the book edge at its foot.
int CDiscreteReflowViewCore::ObjectAtForPlacement(int x, int y) const {
    int screenPage = m_nCurScreenPage;
    TextRect text = m_textFirst;
    if (m_nViewMode == 7) {
        if (Inside(m_pages.left, x, y)) {
            screenPage = m_nCurScreenPage - 1;
        } else if (Inside(m_pages.right, x, y) && m_nCurScreenPage < m_layout->GetScreenPages()) {
            text = m_textSecond;
        } else {
            return -1;
        }
    } else {
        const TextRect area{-3, -2, m_nClientW + 3, m_nClientH + 2 - static_cast<int>(m_layout->GetBookEdge())};
        if (!Inside(area, x, y)) return -1;
    }
    int first = 0, end = 0;
    ScreenPageObjects(screenPage, first, end);
    if (end <= first) return -1;
    const int px = x - text.left, py = y - text.top;
    const auto& objects = m_layout->Objects();
    for (int i = first; i < end; ++i) {
        const tagTEXT_OBJDATA& o = *objects[static_cast<size_t>(i)];
        // Takes the first object that ends below the point and either ends to its right or starts
        // below it. At (150, 30), an object spanning x 100 to 140 and y 20 to 40 is passed over
        // and its neighbour at 140 to 160 is taken. Beyond the end of that line, the next line's
        // first object at y 45 is taken.
        if (o.layoutY + o.layoutHeight > py && (o.layoutX + o.layoutWidth > px || o.layoutY > py)) return i;
    }
    // Below the last line no object matches, so the page's last one is used.
    return end - 1;
}

// Unlike the other searches, this accepts points away from any page, so a drag into the margin
// still extends the selection. In mode 7 the window's middle decides which page is searched.
int CDiscreteReflowViewCore::NearestObject(int x, int y) const {
    int screenPage = m_nCurScreenPage;
    TextRect text = m_textFirst;
    if (m_nViewMode == 7) {
        if (x < m_nClientW / 2)
            screenPage = m_nCurScreenPage - 1;
        else
            text = m_textSecond;
    }
    int first = 0, end = 0;
    ScreenPageObjects(screenPage, first, end);
    if (end <= first) return -1;
    const POINT pt{x - text.left, y - text.top};
    const auto& objects = m_layout->Objects();
    float best = 99999.0f;
    int found = -1;
    for (int i = first; i < end; ++i) {
        const tagTEXT_OBJDATA& o = *objects[static_cast<size_t>(i)];
        const RECT rc{o.layoutX, o.layoutY, o.layoutX + o.layoutWidth, o.layoutY + o.layoutHeight};
        if (pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom) return i;
        const float d = DistanceToRect(pt, rc, false);
        // The strict comparison leaves a tie with the object that comes first in reading order.
        if (d < best) best = d, found = i;
    }
    return found;
}

// Requires a hit inside the figure's own box and never picks a neighbour. In a spread the left
// page is looked at first; a left page of -1 gives an empty range and finds nothing.
int CDiscreteReflowViewCore::FigureAt(int x, int y) const {
    const auto& objects = m_layout->Objects();
    auto look = [&](int screenPage, const TextRect& text) {
        int first = 0, end = 0;
        ScreenPageObjects(screenPage, first, end);
        for (int i = first; i < end; ++i) {
            const tagTEXT_OBJDATA& o = *objects[static_cast<size_t>(i)];
            const TextRect box{text.left + o.layoutX, text.top + o.layoutY, text.left + o.layoutX + o.layoutWidth,
                               text.top + o.layoutY + o.layoutHeight};
            if (ObjectKind(o) == 2 && Inside(box, x, y)) return i;
        }
        return -1;
    };
    if (m_nViewMode == 7) {
        const int left = look(m_nCurScreenPage - 1, m_textFirst);
        return left >= 0 ? left : look(m_nCurScreenPage, m_textSecond);
    }
    return look(m_nCurScreenPage, m_textFirst);
}

void CDiscreteReflowViewCore::OnLButtonDown(int x, int y) {
    const tagViewModeSetting setting = ViewSetting();
    // The box reacts only while option 3 is on, with all its borders included. Returning before
    // m_bPressed is set keeps the release from counting as a click on the page beneath.
    if (setting.nOption[3] && x >= kInfoCloseBox.left && x <= kInfoCloseBox.right && y >= kInfoCloseBox.top &&
        y <= kInfoCloseBox.bottom) {
        if (m_actions.clearViewSetting) m_actions.clearViewSetting(3);
        Invalidate();
        return;
    }
    if (m_actions.captureMouse) m_actions.captureMouse();
    // The anchor for two later tests: OnLButtonUp takes a release at exactly this point as a
    // click, and OnMouseMove selects from here to the pointer.
    m_ptPressedX = x, m_ptPressedY = y;
    m_bPressed = true;
    const int tool = m_actions.annotationTool ? m_actions.annotationTool() : 0;
    if ((tool == 1 || tool == 5) && Ready()) {
        const int index = ObjectAtForPlacement(x, y);
        if (index >= 0 && m_actions.placeAnnotation) {
            const tagTEXT_OBJDATA* o = m_layout->Objects()[static_cast<size_t>(index)];
            // The page is passed in the layout's order, like m_nCurDocPage, while the object keeps
            // its own pageIndex.
            const int page = RightToLeft() ? PageCount() - 1 - o->pageIndex : o->pageIndex;
            m_actions.placeAnnotation(tool, page, o);
        }
    }
    m_bOverPage = OverPage(x, y);
    const int mode = m_actions.mouseMode ? m_actions.mouseMode() : 0;
    if (m_bOverPage && mode == 0 && m_actions.setCursor) m_actions.setCursor(ReflowCursor::Hand);
}

void CDiscreteReflowViewCore::OnLButtonUp(int x, int y) {
    // Kept because the member is cleared at once; a release without a press in this view must not
    // act as a click.
    const bool wasPressed = m_bPressed;
    m_bPressed = false;
    if (m_actions.releaseMouse) m_actions.releaseMouse();
    const bool atPress = wasPressed && x == m_ptPressedX && y == m_ptPressedY;
    const int tool = m_actions.annotationTool ? m_actions.annotationTool() : 0;
    if (Ready() && tool != 1 && tool != 5 && wasPressed) {
        const int mode = m_actions.mouseMode ? m_actions.mouseMode() : 0;
        if (mode == 1) {
            if (atPress) {
                ClearSelection();
                Invalidate();
            }
        } else if (mode == 2) {
            if (atPress) {
                ClearSelection();
                const int figure = FigureAt(x, y);
                if (figure >= 0) {
                    m_nSelFirst = m_nSelLast = figure;
                    m_nSelKind = 2;
                    SetHasSelection(true);
                }
                Invalidate();
            }
        } else if (mode == 0 && atPress) {
            if (m_nViewMode == 7) {
                if (Inside(m_pages.left, x, y))
                    PrevScreenPage();
                else if (Inside(m_pages.right, x, y))
                    NextScreenPage();
            } else if (Inside(m_pages.page, x, y)) {
                NextScreenPage();
            } else if (Inside(m_pages.previous, x, y)) {
                PrevScreenPage();
            }
        }
    }
    // Reports an empty selection however it came about, whether cleared by this click or never
    // made.
    if (m_nSelKind == 0 || m_nSelFirst < 0 || m_nSelLast < m_nSelFirst) SetHasSelection(false);
    m_bOverPage = OverPage(x, y);
    if (atPress && Ready()) {
        const int page = HitTestBookEdge(x, y);
        if (page >= 0) GoToReflowPage(page);
    }
}

void CDiscreteReflowViewCore::OnMouseMove(int x, int y) {
    if (!Ready()) return;
    if (!m_bPressed) {
        const int page = HitTestBookEdge(x, y);
        if (page >= 0) {
            // The tip is shown again only when the pointer has really moved, so repeated move
            // messages at one point leave it alone. Its text is the screen page counted from 1.
            if (!m_bEdgeTipShown || x != m_tipX || y != m_tipY) {
                m_tipX = x, m_tipY = y;
                m_bEdgeTipShown = true;
                if (m_actions.showTip) m_actions.showTip(std::to_string(PageToScreenPage(page) + 1), x + 10, y + 10);
            }
            // Leaves m_bOverPage as it was; CursorFor does not look at it while the tip is shown.
            return;
        }
        if (m_bEdgeTipShown && m_actions.hideTip) m_actions.hideTip();
        m_bEdgeTipShown = false;
        m_bOverPage = OverPage(x, y);
        return;
    }
    const int mode = m_actions.mouseMode ? m_actions.mouseMode() : 0;
    const int tool = m_actions.annotationTool ? m_actions.annotationTool() : 0;
    if (mode != 1 || tool == 1 || tool == 5) return;
    // Dragging back to the press point undoes the selection, in line with a click there.
    if (x == m_ptPressedX && y == m_ptPressedY) {
        ClearSelection();
        Invalidate();
        return;
    }
    const int a = NearestObject(m_ptPressedX, m_ptPressedY), b = NearestObject(x, y);
    if (a < 0 || b < 0) return;
    // Sorting the ends makes the direction of the drag irrelevant: pressed at object 57 and now at
    // 42, the selection is 42 to 57, both included.
    m_nSelFirst = std::min(a, b), m_nSelLast = std::max(a, b), m_nSelKind = 1;
    SetHasSelection(true);
    Invalidate();
}

// The first match wins: capture mode, then an annotation tool, then the pointer mode over a page.
// Over the book edge, where the tip is shown, the plain arrow stays.
ReflowCursor CDiscreteReflowViewCore::CursorFor() const {
    if (m_actions.captureMode && m_actions.captureMode()) return ReflowCursor::Cross;
    const int tool = m_actions.annotationTool ? m_actions.annotationTool() : 0;
    if (tool == 1) return ReflowCursor::Bookmark;
    if (tool == 5) return ReflowCursor::Memo;
    if (!m_bEdgeTipShown && m_bOverPage) {
        switch (m_actions.mouseMode ? m_actions.mouseMode() : 0) {
        case 0: return ReflowCursor::Hand;
        case 1: return ReflowCursor::IBeam;
        case 2: return ReflowCursor::Area;
        default: break;
        }
    }
    return ReflowCursor::Arrow;
}

}  // namespace reflow
