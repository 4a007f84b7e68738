/*
 * Works out selection, click and capture results from a ColumnLayoutSet and plain numbers, with no
 * state between calls. Window points become column points by adding the drawing offset, or items
 * become window positions by subtracting it. The scans begin at FirstVisibleIndex and end with the
 * window or the drag, and their answers are item indexes in column order, which stay meaningful
 * only for the set they came from.
 */
#include "reader/reflow/column_select.h"

#include <algorithm>
#include <utility>

#include "reader/common/reader_utils.h"

namespace reflow {

namespace {

// An object with this bit can neither end a drag, join a selection nor be picked as a picture.
bool SelHidden(const tagTEXT_OBJDATA& o) { return (o.flags & 0x10) != 0; }

// A character the pointer can land on: shown, not a line break.
bool SelLandable(const tagTEXT_OBJDATA& o) { return ColumnObjectKind(o) == 1 && !ColumnIsBreak(o) && !SelHidden(o); }

RECT SelRectOf(const ColumnItem& item) { return {item.x, item.y, item.x + item.width, item.y + item.height}; }

// The landable item in [from, end) nearest `p` (to the edges or to the centre); the first at
// distance 0 ends the search. -1 when there is none.
int SelNearest(const ColumnLayoutSet& set, int from, int end, ColumnPoint p, bool toCentre) {
    // Also the reach of the search: an item 99999 or farther away is not found. The strict
    // comparison below lets the earlier of two equally near items win.
    float best = 99999;
    int found = -1;
    for (int i = std::max(0, from); i < end; ++i) {
        const ColumnItem& item = set.items[static_cast<size_t>(i)];
        if (!SelLandable(*item.object)) continue;
        const float d = DistanceToRect(POINT{p.x, p.y}, SelRectOf(item), toCentre);
        if (d < best) {
            best = d;
            found = i;
            if (d == 0) break;
        }
    }
    return found;
}

}  // namespace

int ColumnAutoScrollStep(int y, int clientHeight) {
    // With a client height of 600 the lines are 25 and 575: y = 580 gives 5, y = 10 gives -15.
    const int top = kColumnAutoScrollBand, bottom = clientHeight - kColumnAutoScrollBand;
    if (y > bottom) return y - bottom;
    if (y < top) return y - top;
    return 0;
}

std::vector<int> ColumnDragSelection(const ColumnLayoutSet& set, ColumnPoint start, int anchorOffset,
                                     ColumnPoint current, int currentOffset, int clientHeight) {
    std::vector<int> selected;
    const int count = set.ItemCount();
    if (count == 0) return selected;
    ColumnPoint upper{start.x, start.y + anchorOffset}, lower{current.x, current.y + currentOffset};
    // Order is judged in column coordinates, because the window may have scrolled: a start at y
    // 100 with offset 0 stays above a pointer at y 50 with offset 400, which is column y 450.
    if (upper.y > lower.y || (upper.y == lower.y && upper.x > lower.x)) std::swap(upper, lower);
    // The objects shown at either end of the drag and everything between them.
    const int from = FirstVisibleIndex(set, std::min(anchorOffset, currentOffset));
    const int last = std::min(count - 1, LastVisibleIndex(set, std::max(anchorOffset, currentOffset) + kColumnTop,
                                                          clientHeight));
    if (last < 0) return selected;
    const int first = SelNearest(set, from, last, upper, false);
    const int end = SelNearest(set, from, last + 1, lower, true);
    if (first < 0 || end < 0) return selected;
    // The two ends are matched by different distances, so the lower point's item can come before
    // the upper point's.
    for (int i = std::min(first, end); i <= std::max(first, end); ++i) {
        const tagTEXT_OBJDATA& o = *set.items[static_cast<size_t>(i)].object;
        if ((ColumnObjectKind(o) == 1 || ColumnIsBreak(o)) && !SelHidden(o)) selected.push_back(i);
    }
    return selected;
}

int ColumnPlacementItem(const ColumnLayoutSet& set, int x, int y, int offset, int clientHeight) {
    const int count = set.ItemCount();
    if (count == 0) return -1;
    for (int i = FirstVisibleIndex(set, offset); i < count; ++i) {
        const ColumnItem& item = set.items[static_cast<size_t>(i)];
        const int top = item.y - offset;
        if (top >= clientHeight) break;
        if (item.Bottom() - offset > y && (item.x + item.width > x || top > y)) return i;
    }
    // The clamp turns a negative result into item 0, so a column with items never answers -1.
    return std::clamp(LastVisibleIndex(set, offset + kColumnTop, clientHeight), 0, count - 1);
}

std::vector<int> ColumnPicturesAt(const ColumnLayoutSet& set, int x, int y, int offset, int clientHeight) {
    std::vector<int> pictures;
    for (int i = FirstVisibleIndex(set, offset); i < set.ItemCount(); ++i) {
        const ColumnItem& item = set.items[static_cast<size_t>(i)];
        const int top = item.y - offset;
        if (top >= clientHeight) break;
        if (ColumnObjectKind(*item.object) != 2 || SelHidden(*item.object)) continue;
        // The 1 x 1 rectangle at the point meets the picture's.
        if (x >= item.x && x < item.x + item.width && y >= top && y < top + item.height) pictures.push_back(i);
    }
    return pictures;
}

std::u16string ColumnSelectionText(const std::vector<const tagTEXT_OBJDATA*>& objects) {
    std::u16string text;
    for (const tagTEXT_OBJDATA* o : objects) {
        // Null entries are passed over. A surrogate pair held by two objects is joined again by
        // appending both halves in order.
        if (!o) continue;
        if (ColumnIsBreak(*o))
            text += u'\n';
        else if (ColumnObjectKind(*o) == 1 && o->code != 0)
            text += static_cast<char16_t>(o->code);
    }
    return text;
}

ColumnRect ColumnDragArea(ColumnPoint a, ColumnPoint b, int width, int height) {
    ColumnRect r{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    // Points (-20, 10) and (130, 50) in a width of 100 give left 0 and right 100. The inner max
    // keeps std::clamp's bounds in order when a size is negative.
    r.left = std::clamp(r.left, 0, std::max(0, width));
    r.right = std::clamp(r.right, 0, std::max(0, width));
    r.top = std::clamp(r.top, 0, std::max(0, height));
    r.bottom = std::clamp(r.bottom, 0, std::max(0, height));
    return r;
}

}  // namespace reflow
