/*
 * Holds the reader's place in the unit list and turns keys, wheel, mouse and page commands into
 * moves of m_nCurUnit. Each move goes through FitUnit, which works out the fit and the counters
 * and hands them to ApplyFit, and that asks for a repaint and tells the frame the page. The list
 * comes in two stages: BuildUnits makes a provisional one of covers and pages while the text layer
 * is missing, and the timer retries until the regions can be added. The picture cache is touched
 * under m_csCache, and Detach lets go of the document while the object lives on.
 */
#include "reader/groupview/group_view_core.h"

#include <algorithm>
#include <cstdlib>

#include "reader/document/annotation.h"

namespace groupview {

CGroupViewCore::CGroupViewCore(IViewerDocument* doc, IViewFrame* frame, ITimers* timers)
    : m_pDocument(doc), m_pFrame(frame), m_pTimers(timers) {}

CGroupViewCore::~CGroupViewCore() {
    std::lock_guard lock(m_csCache);
    m_cache.clear();
}

void CGroupViewCore::Detach() {
    // The timer goes first so that no build follows, and the stroke is finished while m_pDocument
    // is still set. The pointers to annotations are dropped before the document is let go.
    if (m_pTimers) m_pTimers->Kill(kTimerBuild);
    FinishStroke();
    {
        std::lock_guard lock(m_csCache);
        m_cache.clear();
    }
    m_scaled.clear();
    m_bookmarkMarks.clear();
    m_drawnStrokes.clear();
    m_pSelectedMark = nullptr;
    m_pDocument = nullptr;
}

// A closing document counts as not ready although its pointer is still set.
bool CGroupViewCore::Ready() const { return m_pDocument && !m_pDocument->IsClosing(); }
int CGroupViewCore::PageCount() const { return m_pDocument ? std::max(m_pDocument->GetTotalPage(), 0) : 0; }
bool CGroupViewCore::LeftToRight() const { return !m_pDocument || m_pDocument->IsLeftToRight(1); }

int CGroupViewCore::CurrentPage() const {
    // Before any list exists the document's own page is used. With a list the result may be a
    // cover's number, -1 or the page count, so callers must not index pages with it unchecked.
    if (m_units.units.empty()) return m_pDocument ? m_pDocument->GetCurrentPage() : -1;
    const int i = std::clamp(m_nCurUnit, 0, static_cast<int>(m_units.units.size()) - 1);
    return m_units.units[static_cast<size_t>(i)].page;
}

void CGroupViewCore::Invalidate() {
    if (m_actions.invalidate) m_actions.invalidate();
}
void CGroupViewCore::TakeFocus() {
    if (m_actions.takeFocus) m_actions.takeFocus();
}
void CGroupViewCore::Log(const std::string& line) const {
    if (m_actions.log) m_actions.log(line);
}

// --- life ----------------------------------------------------------------------------------------

void CGroupViewCore::OnInitialUpdate() {
    tagSIZE size{};
    if (m_pDocument && m_pDocument->GetLayoutPageSize(0, size)) m_nRefW = size.cx, m_nRefH = size.cy;
    tagSIZE thumb{};
    if (m_pDocument && m_pDocument->GetThumbnailSize(0, thumb)) m_nThumbW = thumb.cx, m_nThumbH = thumb.cy;
}

void CGroupViewCore::OnSize(int clientWidth, int clientHeight, bool activeDocument) {
    if (clientWidth <= 0 || clientHeight <= 0) return;
    if (!activeDocument) {
        // Taken when the view is the active one again.
        m_bSizePending = clientWidth != m_nClientW || clientHeight != m_nClientH;
        // A repeated notice of the same size clears the flag, as the size is already stored;
        // OnActivateView therefore also compares the back buffer with the content area.
        if (m_bSizePending) m_nClientW = clientWidth, m_nClientH = clientHeight;
        return;
    }
    // The buffer is compared as well as the client size, because a size stored while the view was
    // inactive would otherwise look already handled.
    const bool same = m_backBuffer && clientWidth == m_nClientW && clientHeight == m_nClientH &&
                      m_backBuffer->width() == ContentWidth() && m_backBuffer->height() == ContentHeight();
    m_nClientW = clientWidth, m_nClientH = clientHeight;
    m_bSizePending = false;
    if (same) return;
    m_backBuffer.reset();
    if (ContentWidth() > 0 && ContentHeight() > 0) m_backBuffer = gfx::Surface::create(ContentWidth(), ContentHeight());
    m_background.reset();
    m_backgroundFor = "\x01";
    FitUnit();
}

void CGroupViewCore::OnActivateView() {
    // A size that changed while another book was in front.
    const bool stale = !m_backBuffer || m_backBuffer->width() != ContentWidth() || m_backBuffer->height() != ContentHeight();
    if (m_bSizePending || stale) {
        const int w = m_nClientW, h = m_nClientH;
        // Zeroed so that OnSize cannot find the size unchanged and return before it makes a new
        // buffer.
        m_nClientW = m_nClientH = 0;
        OnSize(w, h, true);
    }
    if (m_pDocument && !m_units.units.empty())
        if (m_pFrame) m_pFrame->ShowPage(CurrentPage(), PageCount(), kViewMode, !LeftToRight());
}

void CGroupViewCore::OnTimer(int id) {
    if (id != kTimerBuild) return;
    if (!Ready()) {
        if (m_pTimers) m_pTimers->Kill(kTimerBuild);
        return;
    }
    // BuildUnits starts or kills the timer itself; the extra repaint is asked for once, when the
    // full list first appears.
    const bool wasBuilt = m_bBuilt;
    BuildUnits();
    if (m_bBuilt && !wasBuilt) Invalidate();
}

void CGroupViewCore::BuildUnits() {
    if (!Ready() || m_bBuilt) return;
    const int n = PageCount();
    const bool ltr = LeftToRight();
    const bool hadUnits = !m_units.units.empty();
    // The place is remembered as a page, taken before the list is replaced, because indices shift
    // when regions join. Left to right, page 2 is unit 3 in the provisional list, but unit 5 once
    // page 0 has gained two regions.
    const int page = hadUnits ? CurrentPage() : m_pDocument->GetCurrentPage();
    if (!m_pDocument->HasTextLayer()) {
        // The provisional list is made once; later retries only restart the timer, so they don't
        // pull the focus back or refit the view.
        if (!m_bProvisional) {
            m_pDocument->SetViewMode(kViewMode);
            m_units = BuildPageUnits(n, ltr);
            const int unit = UnitOfPage(m_units, page);
            m_nCurUnit = unit >= 0 ? unit : 0;
            m_bProvisional = true;
            FitUnit();
            TakeFocus();
        }
        if (m_pTimers) m_pTimers->Start(kTimerBuild, kBuildRetryMs);
        return;
    }
    m_pDocument->SetViewMode(kViewMode);
    tagSIZE size{};
    m_pDocument->GetLayoutPageSize(0, size);
    // Filled aside and moved in after a successful read, so a failed one leaves the list in use
    // untouched. The regions of each page are checked against the size of page 0.
    UnitList built;
    const bool read = m_pDocument->WithTextLayer(
        [&](const DocTextLayer& layer) { built = BuildRegionUnits(layer, n, ltr, size.cx, size.cy); });
    if (!read) {
        if (m_pTimers) m_pTimers->Start(kTimerBuild, kBuildRetryMs);
        return;
    }
    m_units = std::move(built);
    // The page that was current keeps its place: its page unit, not whatever unit now has
    // the old index.
    const int unit = UnitOfPage(m_units, page);
    m_nCurUnit = unit >= 0 ? unit : 0;
    // The highlighted unit is an index into the old list and means nothing in the new one.
    m_nHighlightUnit = -1;
    m_highlight.clear();
    m_bProvisional = false;
    m_bBuilt = true;
    if (m_pTimers) m_pTimers->Kill(kTimerBuild);
    FitUnit();
    TakeFocus();
}

void CGroupViewCore::OnPageDecoded(int page, int status) {
    if (!Ready()) return;
    const int n = PageCount();
    // The cover's notice number is let past the range check that follows.
    const bool cover = status == kPagePictureMade && page == kCoverPictureNotice;
    if (!cover && (page < -1 || page > n + 1)) return;
    // A page decoded further: its cached picture (if not complete) is asked for anew.
    if (status == 1) {
        m_redo[page] = true;
        // Each further decode renews the allowance of late retries; the branch below spends it, so
        // a picture that stays incomplete isn't requested forever.
        m_redoAfterEnd[page] = kRedosAfterDecodeEnd;
    } else if (status == kPagePictureMade) {
        // A picture that comes after the decode's end while the kept one is still incomplete
        // may itself have been drawn before the end: the page is asked for once more.
        auto left = m_redoAfterEnd.find(page);
        std::lock_guard lock(m_csCache);
        auto cached = m_cache.find(page);
        if (left != m_redoAfterEnd.end() && left->second > 0 && cached != m_cache.end() && !cached->second.complete) {
            --left->second;
            m_redo[page] = true;
        }
    }
    Invalidate();
}

void CGroupViewCore::OnAnnotationRemoved(const CAnnotation* annotation) {
    if (!annotation) return;
    // Clears each raw pointer kept here to the annotation. Only addresses are compared, but this
    // must run before the object's address can be reused.
    std::erase_if(m_bookmarkMarks, [annotation](const auto& mark) { return mark.first == annotation; });
    std::erase(m_drawnStrokes, annotation);
    if (m_pSelectedMark == annotation) m_pSelectedMark = nullptr;
    if (m_pCurrent == annotation) m_pCurrent = nullptr;
}

// --- fitting ---------------------------------------------------------------------------------------

void CGroupViewCore::ApplyFit(const UnitFit& fit, int page) {
    m_fit = fit;
    const int count = static_cast<int>(m_units.units.size());
    m_unitCounter.low = 0;
    m_unitCounter.high = count;
    // The text counts in reading order either way, while the position is mirrored for right to
    // left: index 2 of 10 units reads "3 / 10" with position 3 or 7.
    m_unitCounter.pos = LeftToRight() ? m_nCurUnit + 1 : count - (m_nCurUnit + 1);
    m_unitCounter.text = CounterText(m_nCurUnit + 1, count);
    Invalidate();
    if (m_pFrame && m_pDocument) m_pFrame->ShowPage(page, PageCount(), kViewMode, !LeftToRight());
}

void CGroupViewCore::FitPage(int page) {
    if (!m_pDocument) return;
    tagSIZE size{};
    const int n = PageCount();
    // A cover borrows the size of the nearest real page: -1 becomes 0 and n becomes n - 1. With no
    // pages the size stays zero and the fit is the placeholder.
    if (n > 0) m_pDocument->GetLayoutPageSize(std::clamp(page, 0, n - 1), size);
    m_regionCounter = CounterState{0, 1, 0, CounterText(1, 1)};
    // The qualified name picks the free function; a plain FitPage here would mean this method.
    ApplyFit(groupview::FitPage(ContentWidth(), ContentHeight(), size.cx, size.cy), page);
}

void CGroupViewCore::FitUnit() {
    if (!m_pDocument || m_units.units.empty()) return;
    // Clamped before indexing, since the list may have changed since the index was set.
    m_nCurUnit = std::clamp(m_nCurUnit, 0, static_cast<int>(m_units.units.size()) - 1);
    const GroupUnit& unit = m_units.units[static_cast<size_t>(m_nCurUnit)];
    if (unit.kind != UnitKind::Region) {
        FitPage(unit.page);
        return;
    }
    tagSIZE size{};
    m_pDocument->GetLayoutPageSize(std::max(unit.page, 0), size);
    int n = 0, k = 0;
    // Numbers the regions of this page from 1. On the second of five, k is 2 and n is 5, so the
    // position is 3 and the text "2 / 5".
    for (size_t i = 0; i < m_units.units.size(); ++i) {
        const GroupUnit& u = m_units.units[i];
        if (u.kind != UnitKind::Region || u.page != unit.page) continue;
        ++n;
        if (static_cast<int>(i) == m_nCurUnit) k = n;
    }
    m_regionCounter = CounterState{0, n, n - k, CounterText(k, n)};
    ApplyFit(FitRegion(ContentWidth(), ContentHeight(), size.cx, size.cy, unit), unit.page);
}

// --- navigation ------------------------------------------------------------------------------------

void CGroupViewCore::GoTo(int unit) {
    // The inner maximum keeps the upper bound at 0 for an empty list, as clamp needs bounds in
    // order. A unit of -1 from a failed lookup becomes the first unit.
    m_nCurUnit = std::clamp(unit, 0, std::max(static_cast<int>(m_units.units.size()) - 1, 0));
    FitUnit();
    m_highlight.clear();
    TakeFocus();
}

int CGroupViewCore::Navigate(int command, int page) {
    if (!Ready()) return 0;
    // A command may come before the first build, so the list is made on demand; if that yields
    // nothing the command is reported as not handled.
    if (m_units.units.empty()) BuildUnits();
    if (m_units.units.empty()) return 0;
    m_pDocument->AccumulatePageTime(m_pDocument->ReadingNow());
    const int n = PageCount();
    const bool ltr = LeftToRight();
    const int last = static_cast<int>(m_units.units.size()) - 1;
    // Here first is the unit of page -1 and end that of page n. Right to left the list runs n, n -
    // 1, ..., 0, -1, so the two swap ends.
    const int first = ltr ? 0 : last, end = ltr ? last : 0;
    switch (command) {
        case kCmdGotoPage: {
            // A number out of range lands on a cover rather than being refused.
            const int p = std::clamp(page, -1, n);
            if (p == n) GoTo(ltr ? last : 0);
            else if (p == -1) GoTo(ltr ? 0 : last);
            else GoTo(UnitOfPage(m_units, p));
            return 1;
        }
        case kCmdFirstPage: GoTo(first); return 1;
        case kCmdLastPage: GoTo(end); return 1;
        case kCmdPrevPage: {
            // Steps by page, not by unit, so from a region it skips the page's other regions. On
            // cover -1 it stays where it is.
            int p = CurrentPage();
            if (p > -1) --p;
            GoTo(p == -1 ? first : UnitOfPage(m_units, p));
            return 1;
        }
        case kCmdNextPage: {
            int p = CurrentPage();
            if (p < n) ++p;
            GoTo(p == n ? (ltr ? last : 0) : UnitOfPage(m_units, p));
            return 1;
        }
        default: return 0;
    }
}

void CGroupViewCore::NextUnit() {
    if (m_units.units.empty()) return;
    // The list is already in reading order, so forward is +1 in both directions; at the last unit
    // the index stays and the unit is fitted again.
    if (m_nCurUnit + 1 < static_cast<int>(m_units.units.size())) ++m_nCurUnit;
    FitUnit();
    m_highlight.clear();
}

void CGroupViewCore::PrevUnit() {
    if (m_units.units.empty()) return;
    if (m_nCurUnit > 0) --m_nCurUnit;
    FitUnit();
    m_highlight.clear();
}

void CGroupViewCore::GoToUnit(const DocSearchHit& hit) {
    if (!Ready()) return;
    if (m_units.units.empty()) BuildUnits();
    const int start = UnitOfPage(m_units, hit.page);
    if (start < 0) return;
    int found = -1;
    // A page's regions directly follow its page unit, so the first unit of another kind or page
    // ends the search. A hit at object 7 falls in a region that starts at 5 with 3 objects (5 to
    // 7).
    for (int i = start + 1; i < static_cast<int>(m_units.units.size()); ++i) {
        const GroupUnit& u = m_units.units[static_cast<size_t>(i)];
        if (u.kind != UnitKind::Region || u.page != hit.page) break;
        if (hit.first >= u.firstObject && hit.first < u.firstObject + u.objectCount) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        // The hit's block is not a unit (hidden, outside its page): its page is shown.
        m_nCurUnit = start;
        FitUnit();
        return;
    }
    m_nCurUnit = found;
    m_nHighlightUnit = found;
    // The hit and the regions' firstObject both count in the document's object list, so no
    // conversion is needed.
    SetHighlight(hit.first, hit.count);
    FitUnit();
}

void CGroupViewCore::SetHighlight(int first, int count) {
    m_highlight.clear();
    if (m_pDocument && first >= 0 && count > 0) {
        m_pDocument->WithTextLayer([&](const DocTextLayer& layer) {
            const int size = static_cast<int>(layer.objects.size());
            // Pictures and objects without a character do not count; the list's end stops it.
            for (int i = first; i < size && static_cast<int>(m_highlight.size()) < count; ++i) {
                const tagTEXT_OBJDATA* o = layer.objects[static_cast<size_t>(i)];
                if (!o || (o->flags & 7) == 2 || o->code == 0) continue;
                m_highlight.push_back(i);
            }
        });
    }
    Invalidate();
}

// --- input -------------------------------------------------------------------------------------------

void CGroupViewCore::OnKeyDown(GroupKey key) {
    // Arrows follow the list, which already has the reading direction. The page commands count in
    // page numbers, so they are swapped right to left, where PageDown must lower the number to go
    // forward and Home must reach page n, the list's start.
    const bool ltr = LeftToRight();
    switch (key) {
        case GroupKey::Enter:
        case GroupKey::Space:
        case GroupKey::Right:
        case GroupKey::Down: NextUnit(); break;
        case GroupKey::Left:
        case GroupKey::Up: PrevUnit(); break;
        case GroupKey::PageUp: Navigate(ltr ? kCmdPrevPage : kCmdNextPage, 0); break;
        case GroupKey::PageDown: Navigate(ltr ? kCmdNextPage : kCmdPrevPage, 0); break;
        case GroupKey::Home: Navigate(ltr ? kCmdFirstPage : kCmdLastPage, 0); break;
        case GroupKey::End: Navigate(ltr ? kCmdLastPage : kCmdFirstPage, 0); break;
        default: break;
    }
}

void CGroupViewCore::OnMouseWheel(int delta) {
    if (delta < 0) NextUnit();
    else PrevUnit();
}

int CGroupViewCore::HitPage(int x, int y) const {
    for (const auto& [page, r] : m_pageRects)
        if (r.Contains(x, y)) return page;
    // The value for no page must lie outside the real range, where -1 is already a cover.
    return -999;
}

void CGroupViewCore::OnLButtonDown(int x, int y) {
    if (!Ready()) return;
    m_bPressed = true;
    m_pressX = x, m_pressY = y;
    m_lastMove = m_pTimers ? m_pTimers->Now() : 0;
    m_pCurrent = nullptr;
    m_pSelectedMark = nullptr;
    // Area capture takes the press before any tool sees it, so no annotation is made and no
    // bookmark is picked.
    if (m_actions.captureMode && m_actions.captureMode()) {
        SetCaptureDrag(true, x, y, x, y);
        return;
    }
    const int page = HitPage(x, y);
    if (page != -999) {
        // These tools create their annotation at the press, so that later moves can extend it;
        // tools 1 and 5 wait for a click's release in OnLButtonUp.
        if (m_nTool == 2 || m_nTool == 3 || m_nTool == 4) m_pCurrent = CreateAnnotationAt(page, x, y);
        if (m_actions.setCursor) m_actions.setCursor(m_nTool);
    }
    // The mark is only remembered here; it is followed on release, and only if the pointer has not
    // moved.
    for (const auto& [mark, r] : m_bookmarkMarks)
        if (r.Contains(x, y)) {
            m_pSelectedMark = mark;
            break;
        }
}

void CGroupViewCore::OnMouseMove(int x, int y, bool buttonDown) {
    if (!m_bPressed || !buttonDown || !Ready()) return;
    m_lastMove = m_pTimers ? m_pTimers->Now() : 0;
    if (m_bDragging) SetCaptureDrag(true, m_drag[0], m_drag[1], x, y);
    else if (m_nTool) TrackTool(x, y);
}

void CGroupViewCore::OnLButtonUp(int x, int y) {
    if (!m_bPressed) return;
    m_bPressed = false;
    // The document may have begun to close between press and release; the pointers are then
    // dropped without being used.
    if (!Ready()) {
        m_pCurrent = nullptr;
        m_pSelectedMark = nullptr;
        return;
    }
    if (m_bDragging) {
        SetCaptureDrag(false, m_drag[0], m_drag[1], x, y);
        // A drag without width or without height covers no area, so nothing is copied.
        if (m_drag[0] != m_drag[2] && m_drag[1] != m_drag[3]) RequestAreaCopy();
        Invalidate();
        return;
    }
    if (x == m_pressX && y == m_pressY) {
        if (m_pCurrent) {
            // A stroke or underline made by a click alone is not kept; nothing touches it again.
            CAnnotation* made = m_pCurrent;
            // Our own pointers are cleared before the document removes the annotation, so none of
            // them is left referring to it.
            m_pCurrent = nullptr;
            OnAnnotationRemoved(made);
            m_pDocument->RemoveAnnotation(made);
            Invalidate();
        } else if (CBookmarkAnnotation* mark = m_pSelectedMark) {
            m_pSelectedMark = nullptr;
            Navigate(kCmdGotoPage, mark->m_nPage);
            // Returns here because with tool 0 the click would otherwise also step to the next
            // unit.
            return;
        }
        const int page = HitPage(x, y);
        if (page != -999) {
            if (m_nTool == 1 || m_nTool == 5) CreateAnnotationAt(page, x, y);
            else if (m_nTool == 0) NextUnit();
        }
    } else if (m_nTool == 0) {
        // A flick.
        const uint64_t now = m_pTimers ? m_pTimers->Now() : 0;
        // The time runs from the last move, not from the press, so a drag held still before
        // release is no flick.
        if (now - m_lastMove < kFlickMs) {
            const int dx = x - m_pressX;
            // Left to right, dragging left goes forward, as if pushing the page away; right to
            // left the signs swap. The distance must be exceeded, not just reached.
            const bool forward = LeftToRight() ? dx < -kFlickDistance : dx > kFlickDistance;
            const bool back = LeftToRight() ? dx > kFlickDistance : dx < -kFlickDistance;
            if (forward) NextUnit();
            else if (back) PrevUnit();
        }
    }
    if (m_nTool) {
        // Reached after clicks and drags alike while a tool is set, except when a bookmark was
        // followed.
        EndStroke();
        if (m_actions.setCursor) m_actions.setCursor(0);
    }
    m_pSelectedMark = nullptr;
}

void CGroupViewCore::SetCaptureDrag(bool dragging, int x0, int y0, int x1, int y1) {
    m_bDragging = dragging;
    m_drag[0] = x0, m_drag[1] = y0, m_drag[2] = x1, m_drag[3] = y1;
    Invalidate();
}

std::map<int, bool> CGroupViewCore::CachedPictures() const {
    // Returns a copy made under the lock, so the caller can read it while the cache changes. The
    // value tells whether the page's picture is complete.
    std::lock_guard lock(m_csCache);
    std::map<int, bool> pages;
    for (const auto& [page, cached] : m_cache) pages[page] = cached.complete;
    return pages;
}

}  // namespace groupview
