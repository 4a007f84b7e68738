/*
 * Copies a document's strokes, underlines and memos into plain records, then paints those of one
 * page with cairo and Pango. SnapshotAnnotations has to run first; the drawing functions work from
 * its vector and never go back to the document. Painting onto a surface and painting into an image
 * both end in DrawOn, which chooses a painter by type. Strokes and underlines follow the caller's
 * scale, while memos are sized from the drawn page width against the layout width and the view's
 * zoom. MemoTextIsCut shares its layout code with the memo painter, so both break and shorten text
 * by the same rules.
 */
#include "reader/print/print_annotations.h"

#include <algorithm>
#include <cmath>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "platform/encoding.h"
#include "reader/common/reader_log.h"
#include "reader/document/annotation.h"
#include "reader/document/viewer_document.h"

namespace print {

namespace {

// The memo box's colours.
constexpr uint32_t kBoxFill = 0xFF9AAACD;    // RGB(154, 170, 205)
constexpr uint32_t kBandFill = 0xFF2C3C69;   // RGB(44, 60, 105)
constexpr uint32_t kBandLine = 0xFF152145;   // RGB(21, 33, 69)
// In pixels of the note window, like the other fixed memo sizes; DrawMemo multiplies it by t.
constexpr double kBandHeight = 17.0;
constexpr const char* kMemoFace = "Gulim";

void SetSource(cairo_t* cr, uint32_t argb) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          ((argb >> 24) & 0xFF) / 255.0);
}

// A stored COLORREF as 0xAARRGGBB with the given alpha.
uint32_t StrokeColour(uint32_t colourRef, uint32_t alpha) {
    // COLORREF 0x000000FF (red) with alpha 128 gives 0x80FF0000: the red and blue bytes change
    // places and green stays.
    return alpha << 24 | (colourRef & 0xFF) << 16 | (colourRef & 0xFF00) | ((colourRef >> 16) & 0xFF);
}

float Usable(float ratio, const char* what) {
    if (std::isfinite(ratio) && ratio > 0.0f) return ratio;
    LogPrintf("print: %s %g cannot be used; 1.0 taken", what, static_cast<double>(ratio));
    return 1.0f;
}

// The fraction is dropped after the origin is added: origin 10, scale 1.5 and value 7 give 20.5,
// hence 20. Points therefore land on whole pixels.
int Mapped(int origin, float scale, int value) { return static_cast<int>(origin + static_cast<double>(scale) * value); }

void DrawStroke(cairo_t* cr, const PrintedAnnotation& a, int x, int y, float scale, double width) {
    if (a.points.empty()) return;
    cairo_save(cr);
    SetSource(cr, StrokeColour(a.colour, 128));
    cairo_set_line_width(cr, width);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, Mapped(x, scale, a.points[0].x), Mapped(y, scale, a.points[0].y));
    // A path with only a move_to strokes nothing. The zero-length segment together with the round
    // cap turns a single point into a dot.
    if (a.points.size() == 1) cairo_rel_line_to(cr, 0, 0);
    for (size_t i = 1; i < a.points.size(); ++i)
        cairo_line_to(cr, Mapped(x, scale, a.points[i].x), Mapped(y, scale, a.points[i].y));
    // One path, so crossings of the stroke are not darkened twice.
    cairo_stroke(cr);
    cairo_restore(cr);
}

void DrawPicture(cairo_t* cr, const gfx::Image* picture, double x, double y, double width, double height) {
    // Zero sizes must not get as far as cairo_scale: a scale of 0 cannot be inverted and would
    // leave the caller's context in an error state.
    if (!picture || picture->empty() || width <= 0 || height <= 0) return;
    // The surface borrows the picture's pixels without copying them, so the picture must outlive
    // it; it is destroyed before returning. The const_cast is only for cairo's signature, as the
    // surface serves purely as a source.
    cairo_surface_t* source = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(picture->data()),
        picture->format() == gfx::PixelFormat::Argb32 ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, picture->width(),
        picture->height(), static_cast<int>(picture->stride()));
    cairo_save(cr);
    cairo_translate(cr, x, y);
    // From here on units are picture pixels: a picture 20 wide drawn 50 wide is scaled by 2.5, and
    // the rectangle below is given in the picture's own size.
    cairo_scale(cr, width / picture->width(), height / picture->height());
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_rectangle(cr, 0, 0, picture->width(), picture->height());
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(source);
}

// The memo's text laid out as it is drawn: its face at a pixel size, wrapped by words within
// the width and, with a height, cut there with an ellipsis. The caller frees it.
PangoLayout* MemoLayout(cairo_t* cr, const std::string& utf8, double pixelSize, double width, double height,
                        bool wrap) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, kMemoFace);
    pango_font_description_set_weight(font, PANGO_WEIGHT_NORMAL);
    // An absolute size is in device units, not points, so the font resolution has no effect. Pango
    // counts in 1/PANGO_SCALE (1/1024), so 12 pixels are passed as 12288.
    pango_font_description_set_absolute_size(font, pixelSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    if (wrap) {
        // Lines break between words, and inside a word only when it does not fit on a line by
        // itself.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        // A positive height limits the layout only when ellipsizing is on, so the two settings
        // belong together.
        pango_layout_set_height(layout, static_cast<int>(height * PANGO_SCALE));
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    } else {
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        // A height of -1 means one line per paragraph, so the text is shortened at the width
        // instead of wrapped.
        pango_layout_set_height(layout, -1);
    }
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    pango_font_description_free(font);
    return layout;
}

void DrawText(cairo_t* cr, const std::string& utf8, double pixelSize, double x, double y, double width,
              double height, bool wrap) {
    if (utf8.empty() || pixelSize <= 0 || width <= 0 || height <= 0) return;
    PangoLayout* layout = MemoLayout(cr, utf8, pixelSize, width, height, wrap);
    cairo_save(cr);
    // The clip is still needed with a height limit, since Pango lays out at least one line however
    // small the height is. The restore takes the clip off again.
    cairo_rectangle(cr, x, y, width, height);
    cairo_clip(cr);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

void DrawMemo(cairo_t* cr, const PrintedAnnotation& a, int x, int y, double d, float zoom,
              const MemoPictures& pictures) {
    // d is output pixels per page unit and t output pixels per note-window pixel. A page laid out
    // 600 wide and drawn 1200 wide has d = 2; at zoom 1.5, t is 1.33 and a note 300 wide becomes
    // 300 / 1.5 * 2 = 400. The offset is in page units already and is multiplied by d alone.
    const double t = d / zoom;
    const int w = static_cast<int>(a.noteWidth / static_cast<double>(zoom) * d);
    const int h = static_cast<int>(a.noteHeight / static_cast<double>(zoom) * d);
    if (w <= 0 || h <= 0) return;
    const double left = x + static_cast<int>(a.offset.x * d), top = y + static_cast<int>(a.offset.y * d);
    cairo_save(cr);
    cairo_translate(cr, left, top);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    SetSource(cr, kBoxFill);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    SetSource(cr, 0xFF000000);
    cairo_set_line_width(cr, 1);
    // The half-pixel inset centres the one-pixel line on the outermost pixels. On the edge itself,
    // half of it would fall outside the clip.
    cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
    cairo_stroke(cr);
    const int band = static_cast<int>(kBandHeight * t);
    SetSource(cr, kBandFill);
    // Painted after the border, so the band covers the border's upper part.
    cairo_rectangle(cr, 0, 0, w, band);
    cairo_fill(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    if (pictures.icon)
        DrawPicture(cr, pictures.icon.get(), 0, 0, static_cast<int>(pictures.icon->width() * t),
                    static_cast<int>(pictures.icon->height() * t));
    // A folded memo ends with its icon; the title, buttons and text belong to open ones.
    if (!a.collapsed) {
        SetSource(cr, 0xFFFFFFFF);
        DrawText(cr, "memo", 12 * t, static_cast<int>(21 * t), static_cast<int>(2 * t), w, band, false);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        SetSource(cr, kBandLine);
        cairo_rectangle(cr, 0, band, w, 1);
        cairo_fill(cr);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        // The third button's size is used for all three, so without it none is drawn. If one of
        // the others is missing, its slot stays empty.
        if (pictures.button137) {
            const int bw = static_cast<int>(pictures.button137->width() * t);
            const int bh = static_cast<int>(pictures.button137->height() * t);
            const int step = static_cast<int>(4 * t);
            int right = w - step;
            // Placed from the right edge inwards. With t = 1, w = 300 and buttons 12 wide, they
            // start at x = 284, 268 and 252.
            for (const auto& button : {pictures.button131, pictures.button134, pictures.button137}) {
                DrawPicture(cr, button.get(), right - bw, step, bw, bh);
                right -= bw + step;
            }
        }
        SetSource(cr, 0xFF000000);
        // The text starts below the band's line with a margin of one pixel. In a box too low for
        // that the height is zero or less, and DrawText draws nothing.
        DrawText(cr, platform::Utf16ToUtf8(a.text), a.fontHeight * t, 1, band + 1, w - 2, h - band - 2, true);
    }
    cairo_restore(cr);
}

}  // namespace

std::vector<PrintedAnnotation> SnapshotAnnotations(const IViewerDocument& doc, int iconWidth, int iconHeight) {
    std::vector<PrintedAnnotation> out;
    // A memo has separate note state for reflow mode, so the view mode at the time of the copy
    // decides which text, size and fold state are printed.
    const bool reflow = IsReflowMode(doc.GetViewMode());
    for (const auto& owned : doc.GetAnnotations()) {
        const CAnnotation* a = owned.get();
        if (!a || a->m_type == ANNOT_BOOKMARK || a->m_nPage < 0) continue;
        PrintedAnnotation p;
        p.type = a->m_type;
        p.page = a->m_nPage;
        p.colour = a->m_colour;
        p.ratio = a->m_fRatio;
        switch (a->m_type) {
        case ANNOT_SCRIBBLE:
            p.thickness = static_cast<const CScribbleAnnotation*>(a)->m_nThickness;
            // A scribble is a stroke with a thickness of its own; its points are copied by the
            // light pen's case.
            [[fallthrough]];
        case ANNOT_LIGHTPEN: p.points = static_cast<const CStrokeAnnotation*>(a)->DrawnPoints(); break;
        case ANNOT_LINE: {
            const auto* line = static_cast<const CUnderlineAnnotation*>(a);
            // This continue belongs to the loop, not the switch, so an unfinished underline is
            // never added to the result.
            if (!line->IsComplete()) continue;
            p.start = line->m_ptStart;
            p.end = line->m_ptEnd;
            break;
        }
        case ANNOT_MEMO: {
            const auto* memo = static_cast<const CMemoAnnotation*>(a);
            p.collapsed = memo->NoteCollapsed(reflow);
            const RECT note = memo->NoteRect(reflow);
            // A folded note's window is its title picture.
            p.noteWidth = p.collapsed ? iconWidth : note.right - note.left;
            p.noteHeight = p.collapsed ? iconHeight : note.bottom - note.top;
            p.offset = memo->m_ptTopLeft;
            p.text = memo->NoteText(reflow);
            p.fontHeight = memo->NoteFontHeight(reflow);
            break;
        }
        default: continue;
        }
        out.push_back(std::move(p));
    }
    return out;
}

namespace {

void DrawOn(cairo_t* cr, const std::vector<PrintedAnnotation>& annotations, int page, int x, int y, int width,
            float scale, const AnnotationScale& view, const MemoPictures& pictures) {
    const float zoom = Usable(view.zoom, "zoom");
    // Without a layout width there is no ratio; d is then 0 and memos are skipped, while strokes
    // and underlines are still drawn.
    const double d = view.layoutWidth > 0 ? static_cast<double>(width) / view.layoutWidth : 0.0;
    for (const PrintedAnnotation& a : annotations) {
        if (a.page != page) continue;
        switch (a.type) {
        case ANNOT_SCRIBBLE:
            // The thickness was set at the annotation's own zoom, so it is divided by that ratio
            // before scaling: 6 at ratio 1.5 and scale 2 gives 8 pixels. The points are not
            // divided.
            DrawStroke(cr, a, x, y, scale, a.thickness * static_cast<double>(scale) / Usable(a.ratio, "scribble ratio"));
            break;
        case ANNOT_LIGHTPEN:
            DrawStroke(cr, a, x, y, scale, static_cast<double>(scale) * 10 / Usable(a.ratio, "light pen ratio"));
            break;
        case ANNOT_LINE: {
            // (-1, -1) is the record's default end and stands for an underline without one.
            if (a.end.x == -1 && a.end.y == -1) break;
            cairo_save(cr);
            SetSource(cr, StrokeColour(a.colour, 128));
            // A fixed width, unlike the strokes: underlines do not get thicker with the scale.
            cairo_set_line_width(cr, 2);
            cairo_move_to(cr, Mapped(x, scale, a.start.x), Mapped(y, scale, a.start.y));
            cairo_line_to(cr, Mapped(x, scale, a.end.x), Mapped(y, scale, a.end.y));
            cairo_stroke(cr);
            cairo_restore(cr);
            break;
        }
        case ANNOT_MEMO:
            if (d > 0) DrawMemo(cr, a, x, y, d, zoom, pictures);
            break;
        default: break;
        }
    }
}

}  // namespace

bool MemoTextIsCut(const std::u16string& text, double pixelSize, int width, int height) {
    if (text.empty() || pixelSize <= 0 || width <= 0 || height <= 0) return false;
    // Nothing is painted here; the 1x1 surface only provides the cairo context that Pango needs
    // for measuring.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    PangoLayout* layout = MemoLayout(cr, platform::Utf16ToUtf8(text), pixelSize, width, height, true);
    const bool cut = pango_layout_is_ellipsized(layout);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    return cut;
}

bool HasAnnotationsOn(const std::vector<PrintedAnnotation>& annotations, int page) {
    return std::any_of(annotations.begin(), annotations.end(), [page](const PrintedAnnotation& a) { return a.page == page; });
}

void DrawAnnotations(gfx::Surface& surface, const std::vector<PrintedAnnotation>& annotations, int page, int x,
                     int y, int width, int height, float scale, const AnnotationScale& view,
                     const MemoPictures& pictures) {
    (void)height;  // the page picture's height plays no part: memos scale with its width
    // Only a rectangle of four zeros is refused. A zero width at another position goes on, and
    // DrawOn then leaves out just the memos.
    if ((x == 0 && y == 0 && width == 0 && height == 0) || !surface.context()) return;
    DrawOn(surface.context(), annotations, page, x, y, width, scale, view, pictures);
    surface.flush();
}

bool DrawAnnotationsOnImage(gfx::Image& picture, const std::vector<PrintedAnnotation>& annotations, int page,
                            float scale, const AnnotationScale& view, const MemoPictures& pictures) {
    // Tested before a surface is made, so a page without annotations costs only the search.
    if (picture.empty() || !HasAnnotationsOn(annotations, page)) return false;
    cairo_surface_t* target = cairo_image_surface_create_for_data(
        picture.data(), picture.format() == gfx::PixelFormat::Argb32 ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24,
        picture.width(), picture.height(), static_cast<int>(picture.stride()));
    // cairo reports failure, such as an unsuitable stride, through an error surface and not a null
    // pointer. That surface may be destroyed like any other.
    if (cairo_surface_status(target) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(target);
        return false;
    }
    cairo_t* cr = cairo_create(target);
    DrawOn(cr, annotations, page, 0, 0, picture.width(), scale, view, pictures);
    cairo_destroy(cr);
    // Finishes pending drawing, so the picture's own buffer holds the result before the caller
    // reads it.
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    return true;
}

}  // namespace print
