/*
 * Applies the FinishLineOf template to PlacedChar records: PlacedAccess maps the accessors the
 * template calls to plain fields, so that placing, aligning and justifying are worked out in the
 * template alone and this caller adds no arithmetic.
 */
#include "reader/reflow/line_finish.h"

namespace reflow {

namespace {

struct PlacedAccess {
    static int X(const PlacedChar& c) { return c.x; }
    static int Width(const PlacedChar& c) { return c.width; }
    static int Height(const PlacedChar& c) { return c.height; }
    static char16_t Code(const PlacedChar& c) { return c.code; }
    static void SetX(PlacedChar& c, int v) { c.x = v; }
    static void SetY(PlacedChar& c, int v) { c.y = v; }
    static void SetWidth(PlacedChar& c, int v) { c.width = v; }
};

}  // namespace

void FinishLine(std::span<PlacedChar> line, int top, int height, int columnWidth, int align, bool last) {
    FinishLineOf<PlacedChar, PlacedAccess>(line, top, height, columnWidth, align, last);
}

}  // namespace reflow
