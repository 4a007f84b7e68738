#pragma once
// The group view's rules without a window: the unit list a book is read in (front cover,
// every page followed by its text regions, back cover), how a unit is fitted into the content
// area, the row of pages drawn around the current one with the pages kept cached beside it,
// and which pages are drawn dimmed. Everything here is a plain function of its arguments.
#include <cstdint>
#include <string>
#include <vector>

#include "reader/document/viewer_document.h"

namespace groupview {

// A unit's kind. The record is tagged: a region's own fields never double as a kind.
enum class UnitKind { Start, Page, Region, End };

struct GroupRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const GroupRect&) const = default;
    bool Contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

struct GroupUnit {
    UnitKind kind = UnitKind::Page;
    int page = 0;  // the page shown; -1 or the page count for a cover
    // A region: its block's place in the page's text entry, the index of its first object in
    // the document's text-object list, its object count and its box scaled to the page's pixels
    // (left, top, right, bottom).
    int block = -1;
    int firstObject = -1;
    int objectCount = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const GroupUnit&) const = default;
};

struct UnitList {
    std::vector<GroupUnit> units;  // in reading order
    std::vector<int> pageStart;    // by page index: the index of its page unit
};

// Covers and pages only (the text layer is not ready, or there is none).
UnitList BuildPageUnits(int pageCount, bool leftToRight);
// Covers, pages and the regions of every page whose block is not hidden, whose unscaled right
// and bottom are above 0 and whose scaled box lies inside the page (`pageWidth` x `pageHeight`).
UnitList BuildRegionUnits(const DocTextLayer& layer, int pageCount, bool leftToRight, int pageWidth, int pageHeight);

// The unit of a page (covers included) in `list`; -1 when there is none.
int UnitOfPage(const UnitList& list, int page);

// A fitted unit: the zoom, where the fitted page's top-left lies in the content area, and the
// fitted page's size.
struct UnitFit {
    float zoom = 1.0f;
    int offsetX = 0, offsetY = 0;
    int width = 0, height = 0;
    bool operator==(const UnitFit&) const = default;
};

// The longest side a drawn page may have, and the picture asked for the current page.
constexpr int kMaxDrawnSide = 2560;

// A whole page of (pageWidth x pageHeight) into a content area of (cw x ch). A page of no size
// fills the content area less a margin of 5 at zoom 1.
UnitFit FitPage(int cw, int ch, int pageWidth, int pageHeight);
// A region (scaled box) of such a page, its centre on the content area's centre.
UnitFit FitRegion(int cw, int ch, int pageWidth, int pageHeight, const GroupUnit& region);

// The two counters at the window's edges: range, position and text.
struct CounterState {
    int low = 0, high = 1, pos = 0;
    std::string text;
    bool operator==(const CounterState&) const = default;
};
// "%d / %d".
std::string CounterText(int k, int n);

// A page drawn in a paint: its index and where.
struct DrawnPage {
    int page = 0;
    GroupRect rect;
    bool operator==(const DrawnPage&) const = default;
};

// The row of one paint: the drawn pages (the current one first, then the left ones from the
// nearest outwards, then the right ones), and the kept pages in the order they join: the
// current page, the left pages, the real page beyond the leftmost, the right pages, the real
// page beyond the rightmost.
struct PageRow {
    std::vector<DrawnPage> drawn;
    std::vector<int> kept;
};
PageRow PlanRow(int currentPage, const GroupRect& current, int gap, int contentWidth, int pageCount);

// The kind of a page request for the row: 1 (thumbnails only) when the current page is drawn
// no longer than the thumbnail along the thumbnail's longer side, else 0 (decoded pages), as in
// the page views: a page drawn larger than its thumbnail would otherwise stay blurred.
int RequestKind(int thumbnailWidth, int thumbnailHeight, const GroupRect& current);

// What a drawn page shows: dimmed whole (a neighbour, or the current page on a region unit),
// and whether the current region is drawn again undimmed over it.
struct DimChoice {
    bool dimmed = false;
    bool undimRegion = false;
    bool operator==(const DimChoice&) const = default;
};
DimChoice ChooseDim(int page, int currentPage, bool currentIsRegion);

}  // namespace groupview
