// The reflow column's mouse and clipboard work: text drags with scrolling at the window's
// edges, picture picks, capture-mode area copies, select all, copy, the context menu and
// bookmark and memo placement.
#include <algorithm>
#include <cmath>

#include "reader/reflow/column_view_core.h"

namespace reflow {

ColumnCursor CReflowColumnCore::CursorFor() const {
    if (CaptureMode()) return ColumnCursor::Cross;
    switch (AnnotationTool()) {
    case 1: return ColumnCursor::Bookmark;
    case 5: return ColumnCursor::Memo;
    default: break;
    }
    switch (MouseMode()) {
    case 1: return ColumnCursor::IBeam;
    case 2: return ColumnCursor::Picture;
    default: return ColumnCursor::Browse;
    }
}

void CReflowColumnCore::SetModeCursor() {
    if (m_actions.setCursor) m_actions.setCursor(CursorFor());
}

void CReflowColumnCore::SetHasSelection(bool on) {
    if (m_actions.setHasSelection) m_actions.setHasSelection(on);
}

void CReflowColumnCore::StopAutoScroll() {
    if (m_bAutoScroll && m_pTimers) m_pTimers->Kill(kTimerColumnAutoScroll);
    m_bAutoScroll = false;
}

void CReflowColumnCore::OnLButtonDown(int x, int y) {
    m_nAnchorOffset = kNoAnchor;
    StopAutoScroll();
    // The reading-estimate panel's close box hides the panel and starts nothing.
    const ColumnRect& box = kColumnPanelCloseBox;
    if (ViewSetting().nOption[3] && x >= box.left && x <= box.right && y >= box.top && y <= box.bottom) {
        if (m_actions.clearViewSetting) m_actions.clearViewSetting(3);
        if (m_actions.invalidate) m_actions.invalidate();
        return;
    }
    if (m_actions.captureMouse) m_actions.captureMouse();
    m_dragStart = m_dragPrev = m_dragCur = {x, y};
    m_bDragging = true;
    if (!CaptureMode()) {
        const int tool = AnnotationTool();
        if (tool == 1 || tool == 5) {
            // The placing click drags nothing: the page view may ask in a dialog first, which
            // takes the button's release.
            m_bDragging = false;
            if (m_actions.releaseMouse) m_actions.releaseMouse();
            PlaceAnnotation(tool, x, y);
        }
    }
    SetModeCursor();
}

void CReflowColumnCore::PlaceAnnotation(int tool, int x, int y) {
    ColumnLayoutPtr set = m_layout->Published();
    if (!set || !m_actions.placeAnnotation) return;
    const int index = ColumnPlacementItem(*set, x, y, DrawingOffset(), m_nClientH);
    if (index < 0) return;
    const ColumnItem& item = set->items[static_cast<size_t>(index)];
    m_actions.placeAnnotation(tool, *item.object, item, m_scroll.pos);
}

void CReflowColumnCore::SelectByDrag() {
    m_selection.clear();
    ColumnLayoutPtr set = m_layout->Published();
    if (set) {
        if (m_nAnchorOffset == kNoAnchor) m_nAnchorOffset = DrawingOffset();
        for (int index : ColumnDragSelection(*set, m_dragStart, m_nAnchorOffset, m_dragCur, DrawingOffset(), m_nClientH))
            m_selection.push_back(set->items[static_cast<size_t>(index)].object);
    }
    m_nSelKind = m_selection.empty() ? 0 : 1;
}

void CReflowColumnCore::OnMouseMove(int x, int y) {
    SetModeCursor();
    m_dragPrev = m_dragCur;
    m_dragCur = {x, y};
    if (CaptureMode()) {
        // The paint draws the area from the drag start to here; the text selection stays.
        if (m_bDragging) {
            m_dragPrev = m_dragCur;
            if (m_actions.invalidate) m_actions.invalidate();
        }
        return;
    }
    if (!m_bDragging) return;
    const int mode = MouseMode();
    if (mode == 1) {
        SelectByDrag();
        if (ColumnAutoScrollStep(y, m_nClientH) != 0) {
            if (!m_bAutoScroll && m_pTimers) {
                m_pTimers->Start(kTimerColumnAutoScroll, kColumnAutoScrollMs);
                m_bAutoScroll = true;
            }
        } else {
            StopAutoScroll();
        }
    }
    if (mode != 0 && m_actions.invalidate) m_actions.invalidate();
}

void CReflowColumnCore::OnTimer(int id) {
    if (id == kTimerColumnAutoScroll) {
        if (!m_bDragging || MouseMode() != 1 || CaptureMode()) {
            StopAutoScroll();
            return;
        }
        const int step = ColumnAutoScrollStep(m_dragCur.y, m_nClientH);
        if (step == 0) {
            m_bAutoScroll = false;
            if (m_actions.invalidate) m_actions.invalidate();
            return;
        }
        // Scrolled (held to the range, the page controls and estimates following), then the
        // selection reaches to what the pointer is over now.
        OnVScroll(ColumnScroll::Track, m_scroll.pos + step);
        SelectByDrag();
        if (m_pTimers) m_pTimers->Start(kTimerColumnAutoScroll, kColumnAutoScrollMs);
        if (m_actions.invalidate) m_actions.invalidate();
        return;
    }
    if (id == kTimerColumnFigureCopy) {
        if (!m_copyFigure || TryFigureCopy() || !m_copyFigure) return;
        if (++m_nCopyTries >= kColumnFigureCopyTries) {
            EndFigureCopy();
            if (m_pFrame) m_pFrame->ShowMessage(kStringColumnFigureNotCopied, 0, kColumnMessageWarning);
            return;
        }
        if (m_pTimers) m_pTimers->Start(kTimerColumnFigureCopy, kColumnFigureCopyTryMs);
    }
}

void CReflowColumnCore::OnLButtonUp(int x, int y) {
    // The display need not report a motion to where the button comes up: a quick drag can
    // arrive as a press, a release elsewhere and nothing between. The drag reaches the release.
    if (m_bDragging && (x != m_dragCur.x || y != m_dragCur.y)) OnMouseMove(x, y);
    const bool wasDragging = m_bDragging;
    m_nAnchorOffset = kNoAnchor;
    StopAutoScroll();
    if (m_actions.releaseMouse) m_actions.releaseMouse();
    SetModeCursor();
    m_bDragging = false;
    if (CaptureMode()) {
        if (wasDragging) {
            // The next paint cuts the area from its finished picture.
            m_dragCur = {x, y};
            const ColumnRect area = ColumnDragArea(m_dragStart, m_dragCur, std::max(1, m_nClientW - kColumnScrollBarWidth),
                                                   m_nClientH);
            m_bAreaCopyPending = area.Width() > 0 && area.Height() > 0;
            if (m_actions.invalidate) m_actions.invalidate();
        }
        return;
    }
    if (m_actions.invalidate) m_actions.invalidate();
    if (!wasDragging) return;
    const int mode = MouseMode();
    if (mode != 0 && x == m_dragStart.x && y == m_dragStart.y) {
        m_selection.clear();
        m_nSelKind = 0;
    }
    if (mode == 2) {
        // A pick replaces what was selected by the pictures under the point.
        m_selection.clear();
        if (ColumnLayoutPtr set = m_layout->Published())
            for (int index : ColumnPicturesAt(*set, x, y, DrawingOffset(), m_nClientH))
                m_selection.push_back(set->items[static_cast<size_t>(index)].object);
        m_nSelKind = m_selection.empty() ? 0 : 2;
    }
    SetHasSelection(!m_selection.empty());
}

void CReflowColumnCore::OnCaptureLost() {
    if (!m_bDragging) return;
    m_bDragging = false;
    m_nAnchorOffset = kNoAnchor;
    StopAutoScroll();
    SetHasSelection(!m_selection.empty());
    if (m_actions.invalidate) m_actions.invalidate();
}

void CReflowColumnCore::OnRButtonUp(int x, int y) {
    if (MouseMode() != 0 && m_actions.showContextMenu) m_actions.showContextMenu(x, y, !m_selection.empty());
}

void CReflowColumnCore::SelectAll() {
    SetModeCursor();
    m_selection.clear();
    m_nSelKind = 0;
    if (m_actions.updatePointerModeUI) m_actions.updatePointerModeUI(1);
    ColumnLayoutPtr set = m_layout->Published();
    if (MouseMode() == 1 && set) {
        for (const ColumnItem& item : set->items) {
            const tagTEXT_OBJDATA& o = *item.object;
            if (o.flags & 0x10) continue;
            if ((ColumnObjectKind(o) == 1 && o.code != 0) || ColumnIsBreak(o)) m_selection.push_back(item.object);
        }
    }
    if (!m_selection.empty()) {
        m_nSelKind = 1;
        SetHasSelection(true);
    }
    if (m_actions.invalidate) m_actions.invalidate();
}

void CReflowColumnCore::ClearSelection() {
    m_selection.clear();
    m_nSelKind = 0;
    if (m_actions.invalidate) m_actions.invalidate();
    SetHasSelection(false);
}

bool CReflowColumnCore::Copy() {
    if (m_nSelKind == 1) {
        const std::u16string text = ColumnSelectionText(m_selection);
        // A clipboard that would not take the text keeps what it held; the selection stays.
        return !text.empty() && m_actions.putText && m_actions.putText(text);
    }
    if (m_nSelKind != 2) return false;
    auto figure = std::find_if(m_selection.begin(), m_selection.end(),
                               [](const tagTEXT_OBJDATA* o) { return o && ColumnObjectKind(*o) == 2; });
    if (figure == m_selection.end()) return false;
    const bool waiting = m_copyFigure != nullptr;
    m_copyFigure = *figure;
    m_nCopyTries = 1;
    if (TryFigureCopy()) return true;
    if (m_copyFigure && !waiting) {
        // The picture is being made: asked for again on the timer under the busy cursor.
        m_bCopyBusy = true;
        if (m_actions.beginWaitCursor) m_actions.beginWaitCursor();
        if (m_pTimers) m_pTimers->Start(kTimerColumnFigureCopy, kColumnFigureCopyTryMs);
    }
    return false;
}

bool CReflowColumnCore::TryFigureCopy() {
    const tagTEXT_OBJDATA* figure = m_copyFigure;
    if (!figure) return false;
    ColumnItem item;
    if (!ItemOf(figure, item) || item.width <= 0 || item.height <= 0) {
        EndFigureCopy();  // laid out anew without it
        return false;
    }
    gfx::Image picture;
    for (auto* kept : {&m_figuresShown, &m_figures})
        if (auto it = kept->find(figure); it != kept->end() && picture.empty())
            if (auto copy = it->second.clone()) picture = std::move(copy).value();
    if (picture.empty() && m_actions.figureImage) {
        picture = m_actions.figureImage(*figure);
        // Handed over once: the next paint draws it from here.
        if (!picture.empty())
            if (auto copy = picture.clone()) m_figures[figure] = std::move(copy).value();
    }
    if (picture.empty()) return false;
    EndFigureCopy();
    // A bitmap of the laid-out size takes the picture unscaled from its top-left corner.
    auto cut = gfx::Image::create(item.width, item.height);
    if (!cut) return false;
    cut->fill(0xFFFFFFFF);
    const int w = std::min(item.width, picture.width()), h = std::min(item.height, picture.height());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) cut->set_pixel(x, y, 0xFF000000u | picture.pixel(x, y));
    return m_actions.putImage && m_actions.putImage(*cut);
}

void CReflowColumnCore::EndFigureCopy() {
    m_copyFigure = nullptr;
    m_nCopyTries = 0;
    if (m_pTimers) m_pTimers->Kill(kTimerColumnFigureCopy);
    if (m_bCopyBusy && m_actions.endWaitCursor) m_actions.endWaitCursor();
    m_bCopyBusy = false;
}

// --- painting -----------------------------------------------------------------------------------------

void CReflowColumnCore::DrawSelection(gfx::Surface& s, const ColumnLayoutSet& set) {
    if (m_selection.empty() || MouseMode() == 0) return;
    std::vector<int> items;
    ColumnItem unused;
    for (const tagTEXT_OBJDATA* o : m_selection)
        if (ItemOf(o, unused)) items.push_back(m_itemIndex[o]);
    DrawRuns(s, set, items);
}

void CReflowColumnCore::DrawDragArea(gfx::Surface& s) {
    if (!m_bDragging || !CaptureMode()) return;
    const ColumnRect r = ColumnDragArea(m_dragStart, m_dragCur, s.width(), s.height());
    if (r.Width() <= 0 || r.Height() <= 0) return;
    s.stroke_rect(r.left + 0.5, r.top + 0.5, r.Width() - 1, r.Height() - 1, 1.0, 0xFF000000u);
}

void CReflowColumnCore::CopyPendingArea(gfx::Surface& s) {
    if (!m_bAreaCopyPending) return;
    m_bAreaCopyPending = false;
    const ColumnRect r = ColumnDragArea(m_dragStart, m_dragCur, s.width(), s.height());
    // The back buffer's own pixels (never the screen's), at its scale.
    const double scale = s.scale();
    const int left = static_cast<int>(std::lround(r.left * scale)), top = static_cast<int>(std::lround(r.top * scale));
    const int right = std::min(s.pixel_width(), static_cast<int>(std::lround(r.right * scale)));
    const int bottom = std::min(s.pixel_height(), static_cast<int>(std::lround(r.bottom * scale)));
    if (right <= left || bottom <= top) return;
    auto area = gfx::Image::create(right - left, bottom - top);
    if (!area) return;
    for (int y = top; y < bottom; ++y) {
        const uint32_t* row = s.row(y);
        for (int x = left; x < right; ++x) area->set_pixel(x - left, y - top, 0xFF000000u | row[x]);
    }
    if (m_actions.putImage) m_actions.putImage(*area);
}

}  // namespace reflow
