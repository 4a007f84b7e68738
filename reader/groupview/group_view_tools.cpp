// The group view's annotation tools: strokes, underlines and the eraser drawn across the pages
// of the row, bookmarks and memos placed on them, and the commands on a bookmark's mark.
#include <algorithm>
#include <cstdlib>

#include "reader/document/annotation.h"
#include "reader/groupview/group_view_core.h"

namespace groupview {

namespace {

// Turns pointer moves and mark commands into changes to the document's annotations, with one tool
// in m_nTool and at most one stroke or underline in progress in m_pCurrent. TrackTool finds the
// page under the pointer and extends m_pCurrent, or has CreateAnnotationAt begin another;
// EndStroke then smooths it, keeps it or drops it. Erase works on strokes already drawn, asking
// EraserHits which ones to remove. OnMarkCommand acts on m_pSelectedMark, so OnRButtonUp has to
// pick a mark first.
constexpr uint32_t kNewBookmarkColour = 0xFFFFFF;
constexpr int kEraserHalf = 10;

struct Box {
    int left, top, right, bottom;  // right and bottom: the edges of the 20 x 20 box
};

// A stroke is hit when one of its points lies in the box, right and bottom edges excluded.
bool PointIn(const Box& box, int x, int y) { return x >= box.left && x < box.right && y >= box.top && y < box.bottom; }

// The segment (x1, y1)-(x2, y2) against the box. A sloped segment by its y at the box's left
// edge, else its right edge, else (lying between them) at its left end. A horizontal or
// vertical one (no slope to follow) is hit when it passes through the box.
bool SegmentHits(const Box& box, int x1, int y1, int x2, int y2) {
    // Both coordinates swap together, so the segment stays the same while x1 <= x2 holds for the
    // range tests below.
    if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
    // Taking x1 == x2 out here also keeps yAt from dividing by zero.
    if (x1 == x2 || y1 == y2) {
        const int top = std::min(y1, y2), bottom = std::max(y1, y2);
        return x2 >= box.left && x1 <= box.right && bottom >= box.top && top <= box.bottom;
    }
    auto yAt = [&](int x) { return y1 + static_cast<double>(y2 - y1) * (x - x1) / (x2 - x1); };
    auto within = [&](double y) { return y >= box.top && y <= box.bottom; };
    // The first edge within the segment's span decides alone. For a box of 90 to 110 both ways,
    // the segment (80, 0)-(100, 200) has y = 200 * 10 / 20 = 100 at x = 90, a hit.
    if (box.left >= x1 && box.left <= x2) return within(yAt(box.left));
    if (box.right >= x1 && box.right <= x2) return within(yAt(box.right));
    // With neither edge in its span, the segment lies wholly between the edges or wholly to one
    // side.
    if (x1 >= box.left && x2 <= box.right) return within(y1);
    return false;
}

}  // namespace

// Works in view pixels: stored units are scaled by the zoom and moved by the page's corner, so 100
// units at zoom 0.5 on a page at x = 300 land at 350. Types other than strokes and underlines are
// never hit.
bool EraserHits(const CAnnotation& a, float zoom, const GroupRect& page, int x, int y) {
    const Box box{x - kEraserHalf, y - kEraserHalf, x + kEraserHalf, y + kEraserHalf};
    auto sx = [&](int units) { return static_cast<int>(units * zoom) + page.x; };
    auto sy = [&](int units) { return static_cast<int>(units * zoom) + page.y; };
    if (a.m_type == ANNOT_SCRIBBLE || a.m_type == ANNOT_LIGHTPEN) {
        for (const POINT& p : static_cast<const CStrokeAnnotation&>(a).DrawnPoints())
            if (PointIn(box, sx(p.x), sy(p.y))) return true;
        return false;
    }
    if (a.m_type == ANNOT_LINE) {
        const auto& line = static_cast<const CUnderlineAnnotation&>(a);
        if (!line.IsComplete()) return false;
        return SegmentHits(box, sx(line.m_ptStart.x), sy(line.m_ptStart.y), sx(line.m_ptEnd.x), sy(line.m_ptEnd.y));
    }
    return false;
}

void CGroupViewCore::ToggleAnnotationTool(int tool) {
    // The main toolbar's slot of each tool 1 to 6.
    static constexpr int kSlots[] = {0, 11, 15, 14, 13, 12, 16};
    // Tools count from 1, so entry 0 of kSlots is only a filler and is never read.
    if (tool < 1 || tool > 6 || !m_pFrame) return;
    m_pFrame->EndCaptureMode();
    if (tool == ANNOT_SCRIBBLE) m_pFrame->CheckToolButton(kSlots[tool]);
    m_pFrame->SetAnnotationTool(m_pFrame->IsToolButtonChecked(kSlots[tool]) ? tool : 0);
}

void CGroupViewCore::SetAnnotationTool(int tool) {
    if (tool < 0 || tool > 6) return;
    if (tool == 0) {
        ClearAnnotationTool();
        return;
    }
    // Choosing the tool already in use leaves the stroke in progress open.
    if (tool != m_nTool) EndStroke();
    m_nTool = tool;
    if (m_actions.setCursor) m_actions.setCursor(tool);
}

void CGroupViewCore::ClearAnnotationTool() {
    if (m_nTool) EndStroke();
    m_nTool = 0;
    if (m_actions.setCursor) m_actions.setCursor(0);
}

// Closes whatever m_pCurrent points to; calling it with nothing in progress is harmless. The
// member is cleared first, so the calls below already see no stroke under way.
void CGroupViewCore::EndStroke() {
    CAnnotation* current = m_pCurrent;
    m_pCurrent = nullptr;
    if (!current || !m_pDocument) return;
    if (current->m_type == ANNOT_SCRIBBLE || current->m_type == ANNOT_LIGHTPEN) {
        static_cast<CStrokeAnnotation*>(current)->BuildCurve();
        Invalidate();
    } else if (current->m_type == ANNOT_LINE && !static_cast<CUnderlineAnnotation*>(current)->IsComplete()) {
        // An underline without its end is not kept half-made.
        OnAnnotationRemoved(current);
        // OnAnnotationRemoved goes before the removal, while the annotation is still in the
        // document. Erase and OnMarkCommand keep the same order.
        m_pDocument->RemoveAnnotation(current);
        Invalidate();
    }
}

void CGroupViewCore::FinishStroke() {
    EndStroke();
    m_bPressed = false;
    m_pSelectedMark = nullptr;
}

// Adds an annotation of the current tool's type to the document and returns it, or null if the
// page is not laid out, the dialog is declined or the document adds nothing. The eraser and "no
// tool" end in the default case.
CAnnotation* CGroupViewCore::CreateAnnotationAt(int page, int x, int y) {
    if (!Ready()) return nullptr;
    auto found = m_pageRects.find(page);
    if (found == m_pageRects.end() || page < 0 || page >= PageCount()) return nullptr;
    // A copy, so the rectangle stays usable even if m_pageRects changes while the bookmark dialog
    // runs.
    const GroupRect r = found->second;
    const float zoom = UsableRatio(m_fit.zoom, "group view zoom");
    switch (m_nTool) {
    case ANNOT_BOOKMARK: {
        for (const auto& a : m_pDocument->GetAnnotations())
            if (a && a->m_type == ANNOT_BOOKMARK && a->m_nPage == page) return nullptr;  // one a page
        std::u16string text;
        uint32_t colour = kNewBookmarkColour;
        if (!m_pFrame || !m_pFrame->RunBookmarkDialog(page, text, colour, false)) return nullptr;
        // The dialog ran its own loop: the book may be closing by now.
        if (!Ready()) return nullptr;
        auto* bookmark = static_cast<CBookmarkAnnotation*>(m_pDocument->AddAnnotation(ANNOT_BOOKMARK));
        if (!bookmark) return nullptr;
        POINT point{x, y};
        RECT rect{r.x, r.y, r.width, r.height};
        bookmark->Place(page, zoom, colour, point, rect);
        bookmark->SetText(text);
        Invalidate();
        return bookmark;
    }
    case ANNOT_SCRIBBLE:
    case ANNOT_LIGHTPEN: {
        auto* stroke = static_cast<CStrokeAnnotation*>(m_pDocument->AddAnnotation(m_nTool));
        if (!stroke) return nullptr;
        stroke->m_nPage = static_cast<int16_t>(page);
        stroke->m_colour = m_pFrame ? m_pFrame->AnnotationColour() : 0;
        // Only the scribble has a thickness to set, and it is kept at 1 or more.
        if (m_nTool == ANNOT_SCRIBBLE)
            static_cast<CScribbleAnnotation*>(stroke)->m_nThickness = m_pFrame ? std::max(1, m_pFrame->PenWidth()) : 1;
        stroke->m_fRatio = zoom;
        stroke->AddPoint(x, y, r.x, r.y);
        // The points stay as drawn while the stroke grows; EndStroke builds the curve.
        stroke->SetPointsUnsmoothed();
        return stroke;
    }
    case ANNOT_LINE: {
        auto* line = static_cast<CUnderlineAnnotation*>(m_pDocument->AddAnnotation(ANNOT_LINE));
        if (!line) return nullptr;
        line->m_nPage = static_cast<int16_t>(page);
        line->m_colour = m_pFrame ? m_pFrame->AnnotationColour() : 0;
        line->m_fRatio = zoom;
        line->SetStart(x, y, r.x, r.y);
        return line;
    }
    case ANNOT_MEMO: {
        auto* memo = static_cast<CMemoAnnotation*>(m_pDocument->AddAnnotation(ANNOT_MEMO));
        if (!memo) return nullptr;
        memo->m_nPage = static_cast<int16_t>(page);
        memo->m_colour = kMemoColour;
        memo->m_fRatio = zoom;
        // A missing createNote callback counts as a failure too, and the memo just added is taken
        // out again.
        if (!m_actions.createNote || !m_actions.createNote(memo, x, y, r)) {
            // A memo nobody can see or write in is not kept.
            Log("no note window for a memo on page " + std::to_string(page));
            m_pDocument->RemoveAnnotation(memo);
            return nullptr;
        }
        Invalidate();
        return memo;
    }
    default: return nullptr;
    }
}

void CGroupViewCore::TrackTool(int x, int y) {
    if (!Ready()) return;
    // HitPage gives -999 off the pages; any other result must be a key of m_pageRects, or at()
    // throws.
    const int page = HitPage(x, y);
    const GroupRect* r = page != -999 ? &m_pageRects.at(page) : nullptr;
    switch (m_nTool) {
    case ANNOT_SCRIBBLE:
    case ANNOT_LIGHTPEN: {
        auto* stroke = m_pCurrent && (m_pCurrent->m_type == ANNOT_SCRIBBLE || m_pCurrent->m_type == ANNOT_LIGHTPEN)
                           ? static_cast<CStrokeAnnotation*>(m_pCurrent)
                           : nullptr;
        if (!r) {
            // Leaving the pages ends the stroke but keeps m_nTool, so coming back onto a page
            // starts a new one.
            EndStroke();
            if (m_actions.setCursor) m_actions.setCursor(0);
            return;
        }
        if (stroke && stroke->m_nPage == page) {
            stroke->AddPoint(x, y, r->x, r->y);
            stroke->SetPointsUnsmoothed();
        } else {
            // Onto another page: the stroke so far is finished, a new one starts there.
            EndStroke();
            m_pCurrent = CreateAnnotationAt(page, x, y);
        }
        Invalidate();
        return;
    }
    case ANNOT_LINE: {
        auto* line = m_pCurrent && m_pCurrent->m_type == ANNOT_LINE ? static_cast<CUnderlineAnnotation*>(m_pCurrent) : nullptr;
        if (!r) {
            EndStroke();
            if (m_actions.setCursor) m_actions.setCursor(0);
            return;
        }
        if (line && line->m_nPage == page) {
            line->SetEnd(x, y, r->x, r->y);
        } else {
            // Crossing to another page closes the underline here, and EndStroke removes it if it
            // is still incomplete.
            EndStroke();
            m_pCurrent = CreateAnnotationAt(page, x, y);
        }
        Invalidate();
        return;
    }
    case 6:
        if (!r) {
            if (m_actions.setCursor) m_actions.setCursor(0);
            return;
        }
        Erase(x, y);
        return;
    default: return;
    }
}

void CGroupViewCore::Erase(int x, int y) {
    // Hits are gathered first, so nothing is removed while m_drawnStrokes is being walked.
    std::vector<CAnnotation*> hits;
    for (CAnnotation* a : m_drawnStrokes) {
        auto page = m_pageRects.find(a->m_nPage);
        if (page != m_pageRects.end() && EraserHits(*a, m_fit.zoom, page->second, x, y)) hits.push_back(a);
    }
    for (CAnnotation* a : hits) {
        OnAnnotationRemoved(a);
        m_pDocument->RemoveAnnotation(a);
    }
    if (!hits.empty()) Invalidate();
}

// Returns true once a command is recognised, even if its dialog is declined; false means no mark
// is selected, the view is not ready or the command is not one of these three.
bool CGroupViewCore::OnMarkCommand(int command) {
    CBookmarkAnnotation* mark = m_pSelectedMark;
    if (!mark || !Ready()) return false;
    switch (command) {
    case 32829:
        m_pSelectedMark = nullptr;
        Navigate(kCmdGotoPage, mark->m_nPage);
        return true;
    case 32821: {
        std::u16string text = mark->GetText();
        uint32_t colour = mark->m_colour;
        if (!m_pFrame || !m_pFrame->RunBookmarkDialog(mark->m_nPage, text, colour, true)) return true;
        // The dialog ran its own loop: the mark may have gone meanwhile.
        if (m_pSelectedMark != mark || !Ready()) return true;
        mark->SetText(text);
        mark->m_colour = colour;
        Invalidate();
        return true;
    }
    case 32822:
        OnAnnotationRemoved(mark);
        m_pDocument->RemoveAnnotation(mark);
        Invalidate();
        return true;
    default: return false;
    }
}

// Where marks overlap, the first in m_bookmarkMarks wins. A click on none clears the selection, so
// OnMarkCommand then does nothing.
void CGroupViewCore::OnRButtonUp(int x, int y) {
    m_pSelectedMark = nullptr;
    for (const auto& [mark, r] : m_bookmarkMarks)
        if (r.Contains(x, y)) {
            m_pSelectedMark = mark;
            break;
        }
}

}  // namespace groupview
