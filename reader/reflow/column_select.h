#pragma once
// The rules of selecting in the reflow column that need no window: which laid-out objects a
// drag between two points selects, how far a drag held near the window's edges scrolls each
// tick, which object a bookmark or memo click lands on, which pictures a click picks, the text
// a selection copies and the area a capture drag cuts. The column's view core applies them to
// its published layout; tests check them as tables.
#include <string>
#include <vector>

#include "doclib/kvr_records.h"
#include "reader/reflow/column_layout.h"

namespace reflow {

// The drag held near an edge scrolls on a one-shot timer re-armed every tick.
constexpr int kTimerColumnAutoScroll = 1501;
constexpr int kColumnAutoScrollMs = 50;
// Within this many pixels of the client area's top or bottom a drag scrolls.
constexpr int kColumnAutoScrollBand = 25;
// A picture copy asks again for the figure's picture every 10 ms, at most 200 times.
constexpr int kTimerColumnFigureCopy = 1502;
constexpr int kColumnFigureCopyTryMs = 10;
constexpr int kColumnFigureCopyTries = 200;
// The message after the last try: nothing was copied.
constexpr int kStringColumnFigureNotCopied = 61795;
constexpr long kColumnMessageWarning = 0x30;

struct ColumnPoint {
    int x = 0, y = 0;
    bool operator==(const ColumnPoint&) const = default;
};

inline int ColumnObjectKind(const tagTEXT_OBJDATA& o) { return o.flags & 0x07; }
inline bool ColumnIsBreak(const tagTEXT_OBJDATA& o) {
    return ColumnObjectKind(o) == 5 || (ColumnObjectKind(o) == 1 && o.code == 10);
}

// How far one tick of a drag held at client y scrolls: the distance past the band's inner
// line (positive downwards, negative upwards), 0 between the two lines (inclusive).
int ColumnAutoScrollStep(int y, int clientHeight);

// The items a text drag selects, in column order. `start` is the window point where the drag
// began, shown from drawing offset `anchorOffset`; `current` the pointer's window point, shown
// from `currentOffset`. The upper of the two column points is matched to the nearest character
// by the distance to its edges, the lower by the distance to its centre; every character and
// line break between the two matches is selected. Both are looked for among the objects of the
// windows the drag was shown in at either end (from the first line at the upper offset to the
// last object shown at the lower one), so a drag from A to B selects what one from B to A
// selects, however far it scrolled in between.
std::vector<int> ColumnDragSelection(const ColumnLayoutSet& set, ColumnPoint start, int anchorOffset,
                                     ColumnPoint current, int currentOffset, int clientHeight);

// The item a bookmark or memo click at window point (x, y) lands on, the column shown from
// `offset`: the first item from the first visible line on whose bottom lies below y and that
// reaches right of x or starts below y, looking while items start within the window; without
// one the last visible item. -1 for an empty column.
int ColumnPlacementItem(const ColumnLayoutSet& set, int x, int y, int offset, int clientHeight);

// The shown inline pictures (not kept out of reflow) under window point (x, y), the column
// shown from `offset`.
std::vector<int> ColumnPicturesAt(const ColumnLayoutSet& set, int x, int y, int offset, int clientHeight);

// The text of selected objects in their order: characters as they are, line breaks as one LF;
// pictures and objects without a character give nothing.
std::u16string ColumnSelectionText(const std::vector<const tagTEXT_OBJDATA*>& objects);

// The rectangle of two drag points, normalised and clipped to a client area of width x height
// (right and bottom excluded); empty (zero width or height) when nothing of it remains.
ColumnRect ColumnDragArea(ColumnPoint a, ColumnPoint b, int width, int height);

}  // namespace reflow
