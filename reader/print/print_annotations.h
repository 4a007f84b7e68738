#pragma once
// The reader's annotations on paper. The annotation model lives on the UI thread (its strokes
// smooth themselves on first use, its memos read their note windows), so a print run takes a
// copy of what it needs when it starts, and the print thread draws from that copy alone.
//
// Coordinates are page units (unzoomed); a memo's size is its note window's client size at
// the view's zoom when printing started. Bookmarks never reach paper and are not copied.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "gfx/surface.h"
#include "reader/common/reader_utils.h"

class IViewerDocument;

namespace print {

struct PrintedAnnotation {
    int type = 0;          // ANNOT_SCRIBBLE, ANNOT_LIGHTPEN, ANNOT_LINE or ANNOT_MEMO
    int page = -1;         // book order
    uint32_t colour = 0;   // COLORREF (red in the low byte)
    float ratio = 1.0f;    // the zoom the coordinates were taken at
    int thickness = 1;     // scribble pen
    std::vector<POINT> points;  // stroke's drawn points
    POINT start{}, end{-1, -1};  // underline
    // memo
    int noteWidth = 0, noteHeight = 0;  // the note window's client size
    POINT offset{};                     // its corner on the page
    bool collapsed = false;
    std::u16string text;
    int fontHeight = 12;
};

// The memo box's pictures: the title icon (PNG 139) and the band's three buttons (131, 134,
// 137). A missing one is left out of the box.
struct MemoPictures {
    std::shared_ptr<const gfx::Image> icon, button131, button134, button137;
};

// A copy of the document's printable annotations (UI thread). `iconWidth`/`iconHeight` are the
// collapsed note's client size (its title picture).
std::vector<PrintedAnnotation> SnapshotAnnotations(const IViewerDocument& doc, int iconWidth, int iconHeight);

// What DrawAnnotations needs besides the annotations: the layout page width W and the
// view's zoom when printing started (ratios of 0, negative or not finite are taken as 1.0).
struct AnnotationScale {
    int layoutWidth = 0;
    float zoom = 1.0f;
};

// Draws the annotations of book page `page` onto the surface, the page's picture occupying
// (x, y, width, height) and `scale` turning page units into surface pixels. Nothing is drawn
// when the target rectangle is all zero.
void DrawAnnotations(gfx::Surface& surface, const std::vector<PrintedAnnotation>& annotations, int page, int x,
                     int y, int width, int height, float scale, const AnnotationScale& view,
                     const MemoPictures& pictures);

// The same drawn straight into a page picture (the print thread's road): the picture is its
// own target rectangle. False, and the picture untouched, when the page has no annotation.
bool DrawAnnotationsOnImage(gfx::Image& picture, const std::vector<PrintedAnnotation>& annotations, int page,
                            float scale, const AnnotationScale& view, const MemoPictures& pictures);

// Whether a memo's text in a box of (width x height) text pixels ends in an ellipsis.
bool MemoTextIsCut(const std::u16string& text, double pixelSize, int width, int height);

bool HasAnnotationsOn(const std::vector<PrintedAnnotation>& annotations, int page);

}  // namespace print
