#pragma once
// The rules of the paginated reflow view that need no window: where its pages and book edges
// lie, which page a book-edge point stands for, which screen page a jump lands on, the gutter
// shade, the footer's cut title and the selection's rectangles. The view core and its
// painter use them; tests check them as tables.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "doclib/kvr_records.h"
#include "reader/reflow/text_rect.h"

namespace gfx {
class Surface;
}

namespace reflow {

// --- pages --------------------------------------------------------------------------------------

// The page rectangles of a client area of w x h with a book edge of `bookEdge` pixels. Mode 6:
// the page and the strip of the previous page above it (same x and size, ending where the page
// begins); mode 7: the left and the right page. No rectangle has a negative size.
struct PageRects {
    TextRect page, previous;  // mode 6
    TextRect left, right;     // mode 7
};
PageRects ComputePageRects(int mode, int w, int h, float bookEdge);

// --- book edges ---------------------------------------------------------------------------------

// Width of the pages-read edge for the current page p of N (p held to the book); the remaining
// edge is bookEdge minus it, truncated.
int ReadEdgeWidth(int page, int pageCount, float bookEdge);
int RemainingEdgeWidth(int page, int pageCount, float bookEdge);

// The hit lengths of an edge texture of texW x texH drawn on an edge of `bookEdge`: u is the
// texture's length at the edge's scale, v the same less the twelfths cut off for the slant.
// Both 0 without a texture.
struct EdgeLengths {
    int u = 0, v = 0;
    bool operator==(const EdgeLengths&) const = default;
};
EdgeLengths ComputeEdgeLengths(int texW, int texH, float bookEdge);

// One book edge as painted: its rectangle, which side of which page (0 beside the previous
// page's strip, 3 beside the page in mode 6; 1 left of the left page, 2 right of the right
// page in mode 7), whether it shows the pages read, the texture it is drawn with and u, v.
struct BookEdge {
    TextRect rect;
    int side = 0;
    bool read = false;
    int texture = 0;
    EdgeLengths lengths;
    bool operator==(const BookEdge&) const = default;
};

// The texture kind of a side (4, 5, 8, 9).
int EdgeTexture(int side);
// The edge beside `pageRect` on `side` for the current page; width 0 gives an empty rect.
BookEdge PlaceBookEdge(const TextRect& pageRect, int side, int page, int pageCount, float bookEdge);

// The document page (layout order) a point on one of the edges stands for, -1 when the point
// is on none (or there is no edge).
int HitTestBookEdge(const std::vector<BookEdge>& edges, int x, int y, int pageCount, float bookEdge);

// --- screen pages ---------------------------------------------------------------------------------

// The screen page a jump to n lands on, held to the table: mode 6 n itself, mode 7 the odd
// (right) index of n's spread. Past the last screen page it lands on the last one (mode 7 the
// last odd index); -1 for a negative n or an empty table.
int LandingScreenPage(int mode, int n, int screenPages);
// The first object shown for that landing (the first of its even page in mode 7), held to
// the last object; -1 without objects.
int FirstShownObjectOf(int mode, int landing, const std::vector<int>& screenPageStart, int objectCount);
// The screen page holding object `index` (the last one whose start is not past it).
int ScreenPageOfObject(int index, const std::vector<int>& screenPageStart);
// Keys' targets: Home and End.
int HomeScreenPage(int mode);
int EndScreenPage(int mode, int screenPages);

// --- page-turn animation ------------------------------------------------------------------------------

// Which animation a change of screen page plays with the page-turn option on: a jump (mode 6:
// more than one screen page; mode 7: more than two) rolls, a step curls.
enum class TurnAnimation { None, Curl, Roll };
TurnAnimation ChooseTurnAnimation(int mode, int from, int to, bool pageTurnOption);

constexpr int kRollLastFrame = 6;
// One piece of a roll frame: a rectangle of the picture of the page(s) left (old) or of the
// target (new), in that picture's pixels, drawn into a rectangle of the view, scaled when the
// sizes differ. A squeezed band is outlined.
struct RollPiece {
    bool fromNew = false;
    TextRect source, dest;
    bool outlined = false;
    bool operator==(const RollPiece&) const = default;
};
// The band of frame k: trunc(0.33333334 x n x extent) for n = 3 - k (frames 0-3) or k - 3
// (frames 4-6).
int RollBand(int frame, int extent);
// The pieces of roll frame `frame` (0-6). Mode 6: `first` is the page, bound at its top;
// mode 7: `first` and `second` are the left and right pages, bound at the gutter. Both
// pictures cover `area` (the page, or the union of both pages), so a page's part of a picture
// is its rectangle less the area's corner. Pieces of no size are left out.
std::vector<RollPiece> RollFrame(int mode, bool forward, int frame, const TextRect& first, const TextRect& second,
                                 const TextRect& area);

// A curl: the leaf lifts from the binding (mode 6: the page's top edge; mode 7: the gutter),
// stands edge-on at frame 3 and lands on the other side. Frames 1, 2, 4, 5 and 6 have a leaf
// picture, made ahead from a page picture warped into a band across the binding.
constexpr int kCurlLastFrame = 6;
inline bool CurlFrameHasLeaf(int frame) { return frame == 1 || frame == 2 || (frame >= 4 && frame <= 6); }
struct CurlLeaf {
    enum class Picture { Current, Target, Blank };
    Picture picture = Picture::Blank;
    bool leftPage = false;  // mode 7: the picture is its spread's left page
    int kind = 0;           // the warp kind
    bool operator==(const CurlLeaf&) const = default;
};
// The leaf of a frame with one (CurlFrameHasLeaf).
CurlLeaf CurlLeafOf(int mode, bool forward, int frame);
// The leaf's extent across the binding: 2/3 and 1/3 of the page's extent at frames 1 and 2,
// 1/3, 2/3 and all of it at frames 4 to 6, truncated.
inline int CurlBand(int frame, int extent) { return RollBand(frame, extent); }
// How far the leaf's binding side is shortened at each end by the perspective.
inline int CurlInset(int extent, int band) { return std::max(0, (extent - band) / 12); }
// Where a leaf picture of `across` x `along` pixels (across and along the binding) with that
// inset is drawn for `page` (mode 7: the page it lies on): scaled by s so that the shortened
// binding side covers the page's extent, the binding side on the binding, starting 2 pixels
// past the page edge less s x inset.
struct CurlPlacement {
    double scale = 1;
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const CurlPlacement&) const = default;
};
CurlPlacement PlaceCurlLeaf(int kind, const TextRect& page, int across, int along, int inset);
// Whether a frame's leaf has the shadow lines outside its free side as well.
inline bool CurlShadowOnFreeSide(bool forward, int frame) {
    return forward ? (frame == 1 || frame == 2) : (frame == 4 || frame == 5);
}

// --- shade ----------------------------------------------------------------------------------------

constexpr int kShadeBand = 19;
// The gutter darkening of one channel c of a pixel whose largest channel is m, `i` columns or
// rows from the edge.
int ShadeChannel(int c, int m, int i);
// Kinds 0 (shadow along the bottom) and 1 (along the right side) are gradient bands; 2 (the
// gutter along the left side) and 3 (along the top) darken 19 columns or rows pixel by pixel.
void DrawShade(gfx::Surface& surface, const TextRect& rect, int kind);

// --- footer -----------------------------------------------------------------------------------------

// The title as the footer shows it in `width` pixels: whole when it fits, cut to the characters
// that fit less two and followed by "..." when it does not, empty when at most one character
// fits. A surrogate pair counts as one character.
std::u16string CutFooterTitle(const std::u16string& title, int width,
                              const std::function<int(std::u16string_view)>& measure);

// --- selection -------------------------------------------------------------------------------------

// The rectangles (text-rectangle coordinates) of a text selection first..last painted on the
// objects shown, from..to (to excluded): runs of selected objects sharing a bottom line, from
// the run's first object's left to its last's right and from its smallest top to that line.
// Spaces and breaks start no run. A figure selection (kind 2) fills the figure's box.
std::vector<TextRect> SelectionRects(const std::vector<tagTEXT_OBJDATA*>& objects, int from, int to,
                                     int first, int last, int kind);

// The selection a search hit makes: `count` objects from entry `first` of the document's text
// objects, as indices into the laid-out objects. The hit's first object that is laid out (not
// excluded, not of kind 3) is looked up; the selection reaches as far as the hit's remaining
// objects do, held to the last laid-out object. False when the hit is outside the list or its
// object is not laid out.
bool HighlightRange(const std::vector<tagTEXT_OBJDATA*>& documentObjects, int first, int count,
                    const std::vector<tagTEXT_OBJDATA*>& laidOut, int& selFirst, int& selLast);

// Object kinds of the text layer.
inline int ObjectKind(const tagTEXT_OBJDATA& o) { return o.flags & 7; }
inline bool IsExcluded(const tagTEXT_OBJDATA& o) { return (o.flags & 0x10) != 0; }

}  // namespace reflow
