// Annotation editing on the pages: the tools, placing bookmarks and memos, drawing strokes and
// underlines, the eraser, dragging bookmark tabs, the bookmark menu's commands, and painting
// every annotation of a page into the back buffer.
//
// Annotations keep the book's own page numbers; the view converts with RecordPage and
// ViewPageOfRecord. Their coordinates are relative to the page's slot, unzoomed, and reach
// the screen through the page's fit like the text layer and the links.
#include <algorithm>
#include <cmath>

#include <pango/pangocairo.h>

#include "platform/encoding.h"
#include "reader/common/reader_log.h"
#include "reader/document/annotation.h"
#include "reader/pageview/draw_util.h"
#include "reader/pageview/page_view_core.h"

using namespace pageview;

namespace {

constexpr int kCursorArrow = 13;
constexpr int kEraserHalf = 15;  // the eraser's box: the pointer plus and minus this
constexpr uint32_t kNewBookmarkColour = 0xFFFFFF;
// "Page %d already has a bookmark ...": why the bookmark tool added none.
constexpr int kStringPageHasBookmark = 61842;
constexpr uint32_t kBookmarkOutline = 0x7F000000;
constexpr double kLightPenWidth = 10.0;
constexpr double kUnderlineWidth = 2.0;

// A colour as stored (red in the low byte) with the given alpha, as 0xAARRGGBB.
uint32_t ArgbOf(uint32_t stored, uint32_t alpha) {
    // Swaps the red and blue bytes: stored 0x0000FF with alpha 0x80 becomes 0x80FF0000. The stored
    // top byte is dropped, so the high bit that painting sets on a bookmark's colour never reaches
    // the alpha.
    return alpha << 24 | (stored & 0xFF) << 16 | (stored & 0xFF00) | ((stored >> 16) & 0xFF);
}

// A stored coordinate placed on the screen: slot origin plus units times zoom, through the fit.
double ShownX(const PageFit& fit, double units, float zoom) {
    // Rounded to a whole slot pixel before the fit is applied. The clamp keeps a wild stored
    // coordinate within what an int can hold.
    const double slotX = fit.Slot().x + units * zoom;
    return fit.ShownX(static_cast<int>(std::lround(std::clamp(slotX, -1e9, 1e9))));
}
double ShownY(const PageFit& fit, double units, float zoom) {
    const double slotY = fit.Slot().y + units * zoom;
    return fit.ShownY(static_cast<int>(std::lround(std::clamp(slotY, -1e9, 1e9))));
}

bool InBox(double x, double y, double l, double t, double r, double b) { return x >= l && x <= r && y >= t && y <= b; }

// Whether the segment (x1, y1)-(x2, y2) meets the box (clipping the segment's parameter).
bool SegmentMeetsBox(double x1, double y1, double x2, double y2, double l, double t, double r, double b) {
    // Each box edge narrows the range [t0, t1] of the segment that is still inside. For (0,
    // 0)-(10, 0) and a box from x 4 to 6 around y 0, the left edge gives t0 = 0.4 and the right
    // edge t1 = 0.6, so they meet.
    double t0 = 0.0, t1 = 1.0;
    const double dx = x2 - x1, dy = y2 - y1;
    const double p[] = {-dx, dx, -dy, dy};
    const double q[] = {x1 - l, r - x1, y1 - t, b - y1};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this edge: it is either wholly outside, or the edge sets no
        // bound. A segment of zero length takes this branch four times and so becomes a point
        // test.
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
            continue;
        }
        const double u = q[i] / p[i];
        // A negative p means the segment enters across this edge, a positive one that it leaves.
        // Once the entry lies past the exit, nothing is left inside.
        if (p[i] < 0.0) t0 = std::max(t0, u);
        else t1 = std::min(t1, u);
        if (t0 > t1) return false;
    }
    return true;
}

// Text in the tab's rectangle, cut with an ellipsis at its end; the line's height.
int DrawTabText(cairo_t* cr, const std::string& utf8, const std::string& face, int pixels, double x, double y,
                int width) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, face.c_str());
    pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, utf8.c_str(), -1);
    // Held at 0 or more, because Pango takes a negative width as no limit and would then not cut
    // the text.
    pango_layout_set_width(layout, std::max(0, width) * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    // Line breaks in a bookmark's text must not start new lines: the caller places the page label
    // right under the height returned here.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    // The layout keeps its own copy of the description, so both are released here.
    pango_font_description_free(font);
    g_object_unref(layout);
    return h;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tools

int CPageViewCore::ToolSlot(int tool) {
    static constexpr int kSlots[] = {11, 15, 14, 13, 12, 16};
    return tool >= 1 && tool <= 6 ? kSlots[tool - 1] : -1;
}

// The frame's button decides: the tool is set when its button is in, and tool 0 is set when it is
// out. An unknown tool number has no slot and changes nothing.
void CPageViewCore::OnToolCommand(int tool) {
    const int slot = ToolSlot(tool);
    if (slot < 0 || !m_pFrame) return;
    if (tool == 2) {
        // Choosing the pen always draws: it ends the capture and its button goes in.
        m_pFrame->EndCaptureMode();
        m_pFrame->CheckToolButton(slot);
    }
    // Read only after the pen's button was pushed in above, so choosing the pen can't switch it
    // off as the other tools' buttons can.
    const bool pressed = m_pFrame->IsToolButtonChecked(slot);
    m_bCaptureMode = false;
    m_pFrame->SetAnnotationTool(pressed ? tool : 0);
}

void CPageViewCore::SetAnnotationTool(int tool) {
    // A book behind keeps the tool it was left with: the frame gives it back when that book
    // comes to the front again.
    if (!m_bViewActive) return;
    if (tool == 0) {
        ClearAnnotationTool();
        return;
    }
    m_nAnnotationTool = tool;
    SetCursorKind(ToolCursor());
}

void CPageViewCore::ClearAnnotationTool() {
    if (m_nAnnotationTool == 0) return;
    m_nAnnotationTool = 0;
    // The annotation itself stays in the document; only the drag lets go of it, so a later move
    // can't extend it.
    m_pEditAnnotation = nullptr;
    SetCursorKind(ToolCursor());
}

// The view can have pages without a number of their own in the book; nothing may be placed on
// those.
bool CPageViewCore::IsAnnotationPage(int page) const {
    const int record = RecordPage(page);
    return record >= 0 && record < Total();
}

// ---------------------------------------------------------------------------------------------
// Placing

CAnnotation* CPageViewCore::StartAnnotation(int page, int x, int y) {
    // Adds an annotation for the current tool at a view point and returns it, or null when none
    // was added. The document owns the result. Strokes and underlines are only begun here:
    // ContinueToolDrag extends them through m_pEditAnnotation.
    if (!m_pDocument || m_pDocument->IsClosing() || !IsAnnotationPage(page)) return nullptr;
    auto it = m_mapPageRect.find(page);
    if (it == m_mapPageRect.end()) return nullptr;
    // A copy, since the bookmark dialog below runs its own loop and the layout's map may change
    // meanwhile.
    const ViewRect slot = it->second;
    const PageFit fit = FitOf(page, slot);
    // Undoes the page's fit, but the result still counts from the view's origin; that is why the
    // slot's corner is handed on along with the point.
    const int sx = fit.SlotX(x), sy = fit.SlotY(y);
    const int record = RecordPage(page);
    const float zoom = m_fZoom;

    switch (m_nAnnotationTool) {
    case ANNOT_BOOKMARK: {
        for (const auto& a : m_pDocument->GetAnnotations())
            if (a && a->m_type == ANNOT_BOOKMARK && a->m_nPage == record) {
                // One a page. The page's tab may lie under a bar: the user is told why nothing
                // was added (the page as the bookmark dialog numbers it).
                LogPrintf("page view: page %d has a bookmark already; none added", record);
                if (m_pFrame) m_pFrame->ShowMessage(kStringPageHasBookmark, record + 1, kMsgInformation);
                return nullptr;
            }
        std::u16string text;
        uint32_t colour = kNewBookmarkColour;
        if (!m_pFrame || !m_pFrame->RunBookmarkDialog(record, text, colour, false)) return nullptr;
        // The dialog ran its own loop: the book may be closing, the page gone from the layout.
        if (!m_pDocument || m_pDocument->IsClosing()) return nullptr;
        auto* bookmark = static_cast<CBookmarkAnnotation*>(m_pDocument->AddAnnotation(ANNOT_BOOKMARK));
        if (!bookmark) return nullptr;
        POINT point{sx, sy};
        // This RECT carries x, y, width and height, not right and bottom. DragBookmark passes the
        // same form to PlaceAt, and DrawAnnotations reads GetDisplayRect's result that way too.
        RECT rect{slot.x, slot.y, slot.width, slot.height};
        bookmark->Place(record, zoom, colour, point, rect);
        bookmark->SetText(text);
        Invalidate();
        return bookmark;
    }
    case ANNOT_SCRIBBLE:
    case ANNOT_LIGHTPEN: {
        // Both pens share the stroke class; only the scribble has a thickness of its own, while
        // the light pen is painted at kLightPenWidth.
        auto* stroke = static_cast<CStrokeAnnotation*>(m_pDocument->AddAnnotation(m_nAnnotationTool));
        if (!stroke) return nullptr;
        stroke->m_nPage = static_cast<int16_t>(record);
        stroke->m_colour = m_pFrame ? m_pFrame->AnnotationColour() : 0;
        if (m_nAnnotationTool == ANNOT_SCRIBBLE)
            static_cast<CScribbleAnnotation*>(stroke)->m_nThickness = m_pFrame ? std::max(1, m_pFrame->PenWidth()) : 1;
        // The zoom at which the stroke was made. Painting divides by it, so the pen's width grows
        // and shrinks with the page.
        stroke->m_fRatio = UsableRatio(zoom, "view zoom");
        stroke->AddPoint(sx, sy, slot.x, slot.y);
        stroke->SetPointsUnsmoothed();
        // From here on moves add points to this stroke. The drag must end with BuildCurve, called
        // either by FinishToolStroke or on leaving the page.
        m_pEditAnnotation = stroke;
        return stroke;
    }
    case ANNOT_LINE: {
        auto* line = static_cast<CUnderlineAnnotation*>(m_pDocument->AddAnnotation(ANNOT_LINE));
        if (!line) return nullptr;
        line->m_nPage = static_cast<int16_t>(record);
        line->m_colour = m_pFrame ? m_pFrame->AnnotationColour() : 0;
        line->m_fRatio = UsableRatio(zoom, "view zoom");
        // Only the start is known yet. Painting and the eraser check IsComplete, so a press
        // without a drag shows no line.
        line->SetStart(sx, sy, slot.x, slot.y);
        m_pEditAnnotation = line;
        return line;
    }
    case ANNOT_MEMO: {
        auto* memo = static_cast<CMemoAnnotation*>(m_pDocument->AddAnnotation(ANNOT_MEMO));
        if (!memo) return nullptr;
        memo->m_nPage = static_cast<int16_t>(record);
        memo->m_colour = kMemoColour;
        memo->m_fRatio = UsableRatio(zoom, "view zoom");
        if (!memo->CreateNoteWindow(sx, sy, slot.x, slot.y, slot.width, slot.height, m_pNoteHost)) {
            // A memo nobody can see or write in is not kept.
            LogPrintf("page view: no note window for a memo on page %d", record);
            m_pDocument->RemoveAnnotation(memo);
            return nullptr;
        }
        Invalidate();
        return memo;
    }
    default: return nullptr;
    }
}

// Places a bookmark or memo from a text position instead of a pointer position. The page index is
// used as the book's own number without conversion, and the coordinates are taken at zoom 1,
// relative to the page. Other tools place nothing.
CAnnotation* CPageViewCore::PlaceAnnotationAt(const tagTEXT_OBJDATA& record) {
    if (!m_pDocument || m_pDocument->IsClosing()) return nullptr;
    const int page = record.pageIndex;
    if (page < 0 || page >= Total()) return nullptr;
    // The frame's tool comes first when that callback is set; the view's own is only the fallback.
    const int tool = m_inputActions.frameTool ? m_inputActions.frameTool() : m_nAnnotationTool;
    tagSIZE size{};
    if (!m_pDocument->GetLayoutPageSize(page, size) || size.cx <= 0 || size.cy <= 0) return nullptr;
    if (tool == ANNOT_BOOKMARK) {
        for (const auto& a : m_pDocument->GetAnnotations())
            if (a && a->m_type == ANNOT_BOOKMARK && a->m_nPage == page) return nullptr;
        std::u16string text;
        uint32_t colour = kNewBookmarkColour;
        if (!m_pFrame || !m_pFrame->RunBookmarkDialog(page, text, colour, false)) return nullptr;
        if (!m_pDocument || m_pDocument->IsClosing()) return nullptr;
        auto* bookmark = static_cast<CBookmarkAnnotation*>(m_pDocument->AddAnnotation(ANNOT_BOOKMARK));
        if (!bookmark) return nullptr;
        POINT point{record.scaledX, record.scaledY};
        RECT rect{0, 0, size.cx, size.cy};
        // Zoom 1 and a rectangle starting at 0, 0 match the record's coordinates, which have no
        // slot offset in them.
        bookmark->Place(page, 1.0f, colour, point, rect);
        bookmark->SetText(text);
        return bookmark;
    }
    if (tool == ANNOT_MEMO) {
        auto* memo = static_cast<CMemoAnnotation*>(m_pDocument->AddAnnotation(ANNOT_MEMO));
        if (!memo) return nullptr;
        memo->m_nPage = static_cast<int16_t>(page);
        memo->m_colour = kMemoColour;
        memo->m_fRatio = 1.0f;
        const float zoom = UsableRatio(m_fZoom, "view zoom");
        // Multiplied as double and clamped, since a far coordinate times the zoom can pass the int
        // range.
        const int x = ClampToInt(record.scaledX * double(zoom)), y = ClampToInt(record.scaledY * double(zoom));
        if (!memo->CreateNoteWindow(x, y, 0, 0, size.cx, size.cy, m_pNoteHost)) {
            LogPrintf("page view: no note window for a memo on page %d", page);
            m_pDocument->RemoveAnnotation(memo);
            return nullptr;
        }
        return memo;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Dragging, erasing, releasing

void CPageViewCore::ContinueToolDrag(int x, int y) {
    // Carries a tool's drag on to the pointer's new place: strokes gain a point, underlines move
    // their end, and tool 6 erases what it touches. PageAtPoint's -999 means the pointer is on no
    // page.
    if (!m_pDocument) return;
    const int tool = m_nAnnotationTool;
    const int page = PageAtPoint(x, y);
    const bool onPage = page != -999 && IsAnnotationPage(page);
    if (tool == ANNOT_SCRIBBLE || tool == ANNOT_LIGHTPEN) {
        // Null when no annotation is being drawn or when it is of another kind, so the cast below
        // never mistakes an underline for a stroke.
        auto* stroke = dynamic_cast<CStrokeAnnotation*>(m_pEditAnnotation);
        if (onPage) {
            // A stroke that left the pages has ended, and coming back does not begin a new one. An
            // underline differs: it starts afresh when the pointer returns.
            if (!stroke) return;
            if (stroke->m_nPage == RecordPage(page)) {
                const ViewRect slot = m_mapPageRect[page];
                const PageFit fit = FitOf(page, slot);
                stroke->AddPoint(fit.SlotX(x), fit.SlotY(y), slot.x, slot.y);
                stroke->SetPointsUnsmoothed();
            } else {
                // Onto the facing page: this stroke ends and one begins there.
                stroke->BuildCurve();
                // Cleared first, because StartAnnotation can return null without touching it, and
                // the finished stroke must not gain more points.
                m_pEditAnnotation = nullptr;
                StartAnnotation(page, x, y);
            }
        } else {
            if (stroke) stroke->BuildCurve();
            m_pEditAnnotation = nullptr;
            SetCursorKind(kCursorArrow);
        }
        Invalidate();
    } else if (tool == ANNOT_LINE) {
        auto* line = dynamic_cast<CUnderlineAnnotation*>(m_pEditAnnotation);
        if (onPage) {
            // An underline stays on one page. On crossing to another page the old line keeps its
            // last end, and a new one starts at the pointer.
            if (!line || line->m_nPage != RecordPage(page)) {
                m_pEditAnnotation = nullptr;
                StartAnnotation(page, x, y);
            } else {
                const ViewRect slot = m_mapPageRect[page];
                const PageFit fit = FitOf(page, slot);
                // Replaces the end on every move, so the line stays straight however the pointer
                // wandered.
                line->SetEnd(fit.SlotX(x), fit.SlotY(y), slot.x, slot.y);
                Invalidate();
            }
        } else {
            m_pEditAnnotation = nullptr;
            SetCursorKind(kCursorArrow);
        }
    } else if (tool == 6) {
        if (page == -999) {
            SetCursorKind(kCursorArrow);
            return;
        }
        // In screen pixels, so the eraser looks the same size at any zoom: at (100, 100) it covers
        // 85 to 115 both ways.
        const double l = x - kEraserHalf, t = y - kEraserHalf, r = x + kEraserHalf, b = y + kEraserHalf;
        // Hits are gathered first and removed after the loop, since a removal makes the views drop
        // the annotation from the very list being walked.
        std::vector<CAnnotation*> hits;
        // DrawAnnotations fills this list with strokes and underlines alone, so bookmarks and
        // memos can't be erased.
        for (CAnnotation* a : m_vecDrawnAnnotations) {
            if (!a) continue;
            const int view = ViewPageOfRecord(a->m_nPage);
            auto it = m_mapPageRect.find(view);
            if (it == m_mapPageRect.end()) continue;
            const PageFit fit = FitOf(view, it->second);
            bool hit = false;
            if (a->m_type == ANNOT_SCRIBBLE || a->m_type == ANNOT_LIGHTPEN) {
                // One drawn point inside the box is enough. An underline has just two ends, which
                // may both lie outside, so its whole segment is tested instead.
                for (const POINT& p : static_cast<CStrokeAnnotation*>(a)->DrawnPoints())
                    if (InBox(ShownX(fit, p.x, m_fZoom), ShownY(fit, p.y, m_fZoom), l, t, r, b)) {
                        hit = true;
                        break;
                    }
            } else if (a->m_type == ANNOT_LINE) {
                const auto* line = static_cast<CUnderlineAnnotation*>(a);
                hit = line->IsComplete() &&
                      SegmentMeetsBox(ShownX(fit, line->m_ptStart.x, m_fZoom), ShownY(fit, line->m_ptStart.y, m_fZoom),
                                      ShownX(fit, line->m_ptEnd.x, m_fZoom), ShownY(fit, line->m_ptEnd.y, m_fZoom), l, t,
                                      r, b);
            }
            if (hit) hits.push_back(a);
        }
        // The document tells every view before it frees each one, so no list keeps it.
        for (CAnnotation* a : hits) m_pDocument->RemoveAnnotation(a);
        if (!hits.empty()) Invalidate();
    }
}

void CPageViewCore::FinishToolStroke() {
    // Underlines need no finishing, and with nothing being drawn the cast gives null.
    if (auto* stroke = dynamic_cast<CStrokeAnnotation*>(m_pEditAnnotation)) stroke->BuildCurve();
}

// Moves the bookmark that m_pMenuAnnotation points to. Its own page may not be on screen, so the
// position is taken against the shown page that carries its tab. False means there was nothing to
// move.
bool CPageViewCore::DragBookmark(int x, int y) {
    auto* bookmark = dynamic_cast<CBookmarkAnnotation*>(m_pMenuAnnotation);
    if (!bookmark) return false;
    const int c = m_nCurPage;
    int page = c, parity = 0;
    if (m_nViewMode == VIEWMODE_SPREAD) {
        const int b = ViewPageOfRecord(bookmark->m_nPage);
        // In a spread, later bookmarks hang on the current page and earlier ones on the page
        // before it. With current page 4, a bookmark on 7 uses page 4 with parity 1, and one on 1
        // uses page 3 with parity 0. Odd parity means the bookmark's own page falls on the other
        // side of a spread.
        if (b >= c) {
            page = c;
            parity = (b - c) % 2;
        } else {
            page = c - 1;
            parity = (c - 1 - b) % 2;
        }
    }
    auto it = m_mapPageRect.find(page);
    if (it == m_mapPageRect.end()) return false;
    const ViewRect slot = it->second;
    const PageFit fit = FitOf(page, slot);
    bookmark->PlaceAt(POINT{fit.SlotX(x) - slot.x, fit.SlotY(y) - slot.y}, RECT{slot.x, slot.y, slot.width, slot.height},
                      m_fZoom, parity != 0);
    Invalidate();
    return true;
}

// ---------------------------------------------------------------------------------------------
// The bookmark menu

void CPageViewCore::OnGotoAnnotation() {
    if (!m_pMenuAnnotation) return;
    GotoPage(ViewPageOfRecord(m_pMenuAnnotation->m_nPage), true);
}

void CPageViewCore::OnDeleteAnnotation() {
    CAnnotation* annotation = m_pMenuAnnotation;
    if (!annotation || !m_pDocument) return;
    // Cleared before the removal, so the menu's pointer never outlives the annotation.
    m_pMenuAnnotation = nullptr;
    m_pDocument->RemoveAnnotation(annotation);
    Invalidate();
}

void CPageViewCore::OnEditBookmark() {
    auto* bookmark = dynamic_cast<CBookmarkAnnotation*>(m_pMenuAnnotation);
    if (!bookmark || !m_pFrame) return;
    std::u16string text = bookmark->GetText();
    // Painting sets the top bit of the stored colour; the dialog gets the plain colour without it,
    // and the next paint sets it again.
    uint32_t colour = bookmark->m_colour & 0xFFFFFF;
    if (!m_pFrame->RunBookmarkDialog(bookmark->m_nPage, text, colour, true)) return;
    // The dialog ran its own loop: the bookmark may have gone meanwhile (then it was let go of).
    if (m_pMenuAnnotation != bookmark) return;
    bookmark->SetText(text);
    bookmark->m_colour = colour;
    Invalidate();
}

// The pointer may be stale by the time the message arrives, so it is only compared with the
// document's list and not followed until it is found there.
void CPageViewCore::OnDeleteAnnotationMessage(CAnnotation* annotation) {
    if (!annotation || !m_pDocument) return;
    for (const auto& a : m_pDocument->GetAnnotations())
        if (a.get() == annotation) {
            // Return at once afterwards: the removal changes the list this loop is walking.
            m_pDocument->RemoveAnnotation(annotation);
            Invalidate();
            return;
        }
}

// ---------------------------------------------------------------------------------------------
// Painting

void CPageViewCore::DrawAnnotations(gfx::Surface& g, int page, int kind) {
    // Paints one page's annotations and shows, moves or hides its memo windows. `kind` tells which
    // further bookmark tabs this call takes on: in a spread 0 takes earlier pages' and 1 later
    // pages', in single view 2 and 3 do the same. Bookmark areas and drawn annotations are
    // appended to the view's lists, which are not emptied here.
    if (!m_pDocument || m_nOpenZoomStep <= 4) return;
    // The page's slot: the page above the single page is drawn one page height higher.
    ViewRect slot;
    if (m_nViewMode == VIEWMODE_SINGLE && kind == 2) {
        auto it = m_mapPageRect.find(page + 1);
        if (it == m_mapPageRect.end()) return;
        slot = it->second;
        slot.y -= slot.height;
    } else {
        // A page without a slot does not return here, as the loop still has to hide the note
        // windows of pages that left the layout.
        auto it = m_mapPageRect.find(page);
        if (it != m_mapPageRect.end()) slot = it->second;
    }
    const PageFit fit = FitOf(page, slot);
    const ViewRect shown = fit.Shown();
    const bool hasRect = shown.width > 0 && shown.height > 0;
    const float zoom = m_fZoom;
    const bool closing = m_bClosingZoom;
    const int h = shown.height;
    // Text scales with the shown page: a height of 1000 gives 16 pixels. Under 62 it comes to 0,
    // and the tab is then painted without text.
    const int fontPixels = static_cast<int>(std::floor(h * 0.01625));
    cairo_t* cr = g.context();
    const bool spread = m_nViewMode == VIEWMODE_SPREAD;
    const int drawnRecord = RecordPage(page);

    for (const auto& owned : m_pDocument->GetAnnotations()) {
        CAnnotation* a = owned.get();
        if (!a) continue;
        if (a->m_type == ANNOT_MEMO) {
            auto* memo = static_cast<CMemoAnnotation*>(a);
            // Every memo gets the current zoom, also when its page is not the one painted now.
            memo->SetRatio(zoom);
            // Notes of pages drawn elsewhere are placed by that page's call.
            if (ViewPageOfRecord(a->m_nPage) != page || kind == 2) {
                // Hidden only if its page has no slot or the closing zoom runs. Hiding it whenever
                // another page is painted would undo what its own page's call showed.
                if (closing || !m_mapPageRect.count(ViewPageOfRecord(a->m_nPage))) memo->ShowNoteWindow(false);
                continue;
            }
            if (closing || !hasRect) {
                memo->ShowNoteWindow(false);
                continue;
            }
            memo->ShowNoteWindow(true);
            // Here the RECT does hold right and bottom, unlike the ones the bookmarks use.
            memo->SetViewRect(RECT{slot.x, slot.y, slot.x + slot.width, slot.y + slot.height});
            continue;
        }
        // A record outside the book's pages is passed over; memos were dealt with above and don't
        // reach this check.
        if (a->m_nPage < 0 || a->m_nPage >= Total()) continue;
        const int p = ViewPageOfRecord(a->m_nPage);
        bool paint = false;
        if (p == page) {
            paint = hasRect;
        } else if (a->m_type == ANNOT_BOOKMARK && hasRect) {
            // Bookmark tabs stay visible while other pages are shown. In a spread, a kind 1 call
            // for page 5 also paints the tab of page 9, and a kind 0 call for page 4 that of page
            // 2.
            if (spread) paint = (kind == 1 && p > page) || (kind == 0 && p < page);
            else if (m_nViewMode == VIEWMODE_SINGLE) paint = (kind == 2 && p < page) || (kind == 3 && p > page);
        }
        // Closing is tested only now, because memos had to be hidden even while the closing zoom
        // runs.
        if (!paint || closing) continue;

        if (a->m_type == ANNOT_BOOKMARK) {
            auto* bookmark = static_cast<CBookmarkAnnotation*>(a);
            // Stored with the bit set once painted (files written before rely on it).
            bookmark->m_colour |= 0x80000000u;
            RECT r{};
            bookmark->GetDisplayRect(shown.x, shown.y, shown.width, zoom, drawnRecord, spread, r);
            const ViewRect area{static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
                                static_cast<int>(r.bottom)};
            if (area.width <= 0 || area.height <= 0) continue;
            // Recorded in painting order and in screen coordinates. The entry does not own the
            // bookmark, so it must go when the document removes it.
            m_vecBookmarkAreas.emplace_back(bookmark, area);
            g.fill_rect(area.x, area.y, area.width, area.height, ArgbOf(bookmark->m_colour, 128));
            // Moved in by half a pixel so the one-pixel line falls on whole pixels instead of
            // blurring over two.
            g.stroke_rect(area.x + 0.5, area.y + 0.5, area.width - 1, area.height - 1, 1.0, kBookmarkOutline);
            if (fontPixels > 0) {
                // Saved so that the clip ends with this tab. The clip is needed because the second
                // line of text can reach below a low tab.
                cairo_save(cr);
                cairo_rectangle(cr, area.x, area.y, area.width, area.height);
                cairo_clip(cr);
                SetColour(cr, 0xFF000000);
                const int indent = static_cast<int>(std::floor(h * 0.01875));
                const double textX = area.x + indent, textY = area.y + 2;
                const int line = DrawTabText(cr, platform::Utf16ToUtf8(bookmark->GetText()), m_strBookmarkFont, fontPixels, textX,
                                             textY, area.width - indent);
                // The number is the bookmark's own page, counted from 1, even when its tab hangs
                // on another page: record 0 reads "(P1)".
                const std::string label = "(P" + std::to_string(a->m_nPage + 1) + ")";
                DrawTabText(cr, label, m_strBookmarkFont, fontPixels, textX, textY + line + 2, area.width - indent);
                cairo_restore(cr);
            }
        } else if (a->m_type == ANNOT_SCRIBBLE || a->m_type == ANNOT_LIGHTPEN) {
            auto* stroke = static_cast<CStrokeAnnotation*>(a);
            const std::vector<POINT>& points = stroke->DrawnPoints();
            // Listed before the checks that follow, so the eraser's list can hold strokes without
            // points; its loop simply finds no hit in them.
            m_vecDrawnAnnotations.push_back(a);
            if (points.empty()) continue;
            // The pen's width follows the zoom relative to the one it was drawn at: a light pen
            // stroke of width 10 made at ratio 2 is 5 wide at zoom 1.
            const double ratio = UsableRatio(a->m_fRatio, "stroke");
            const double width = (a->m_type == ANNOT_SCRIBBLE
                                      ? std::max(1, static_cast<CScribbleAnnotation*>(a)->m_nThickness)
                                      : kLightPenWidth) * zoom / ratio;
            cairo_save(cr);
            // The light pen is a translucent band, so the words it marks stay readable; one
            // path, so where the stroke crosses itself it is not darkened twice.
            SetColour(cr, ArgbOf(a->m_colour, a->m_type == ANNOT_LIGHTPEN ? 0x80 : 0xFF));
            // The limits keep an extreme zoom or stored ratio from giving an invisible or enormous
            // pen.
            cairo_set_line_width(cr, std::clamp(width, 0.1, 4096.0));
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_move_to(cr, ShownX(fit, points[0].x, zoom), ShownY(fit, points[0].y, zoom));
            for (size_t i = 1; i < points.size(); ++i)
                cairo_line_to(cr, ShownX(fit, points[i].x, zoom), ShownY(fit, points[i].y, zoom));
            // A single point is a dot of the pen's width.
            if (points.size() == 1) cairo_line_to(cr, ShownX(fit, points[0].x, zoom), ShownY(fit, points[0].y, zoom));
            cairo_stroke(cr);
            cairo_restore(cr);
        } else if (a->m_type == ANNOT_LINE) {
            auto* line = static_cast<CUnderlineAnnotation*>(a);
            m_vecDrawnAnnotations.push_back(a);
            // An underline begun but not yet dragged has no end to draw to.
            if (!line->IsComplete()) continue;
            cairo_save(cr);
            SetColour(cr, ArgbOf(a->m_colour, 0xFF));
            // Fixed in pixels: unlike the strokes, an underline keeps its thickness at every zoom.
            cairo_set_line_width(cr, kUnderlineWidth);
            cairo_move_to(cr, ShownX(fit, line->m_ptStart.x, zoom), ShownY(fit, line->m_ptStart.y, zoom));
            cairo_line_to(cr, ShownX(fit, line->m_ptEnd.x, zoom), ShownY(fit, line->m_ptEnd.y, zoom));
            cairo_stroke(cr);
            cairo_restore(cr);
        }
    }
}
