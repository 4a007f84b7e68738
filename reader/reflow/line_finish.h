#pragma once
// Finishing a laid-out line of characters: every box is set on the line's bottom, then the
// line is justified, left-aligned, centred or right-aligned in its column. The paginated
// reflow layout and the text settings dialog's preview both use it.
#include <cstdint>
#include <span>

namespace reflow {

// One measured and placed character (or figure) of a line.
struct PlacedChar {
    int x = 0, y = 0, width = 0, height = 0;
    char16_t code = 0;
};

enum ReflowAlign { kAlignJustify = 0, kAlignLeft = 1, kAlignCentre = 2, kAlignRight = 3 };

// `top` and `height` are the line's; `last` marks a line ended by a break, a media block or
// the end of the text (never justified). Justifying shares the room left after the first
// box's x and the non-space widths among the spaces between non-spaces (the first ones a
// pixel more) and gives spaces before the first and after the last non-space width 0; a
// line without such spaces stays as placed.
void FinishLine(std::span<PlacedChar> line, int top, int height, int columnWidth, int align, bool last);

}  // namespace reflow
