#pragma once
// Finishing a laid-out line of characters: every box is set on the line's bottom, then the
// line is justified, left-aligned, centred or right-aligned in its column. The paginated
// reflow layout and the text settings dialog's preview both use it.
#include <algorithm>
#include <cstddef>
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

// The same over any line of boxes: Access gives X, Y, Width, Height and Code of a box and
// sets its X, Y and Width (the layout's text objects are packed records).
template <class Box, class Access>
void FinishLineOf(std::span<Box> line, int top, int height, int columnWidth, int align, bool last) {
    if (line.empty()) return;
    long total = 0, nonSpace = 0, interior = 0, spacesSinceInk = 0;
    size_t first = line.size();
    for (size_t i = 0; i < line.size(); ++i) {
        const Box& b = line[i];
        const int w = Access::Width(b);
        total += w;
        if (Access::Code(b) != u' ') {
            nonSpace += w;
            if (first == line.size()) first = i;
            interior += spacesSinceInk;  // spaces between two non-spaces
            spacesSinceInk = 0;
        } else if (first != line.size()) {
            ++spacesSinceInk;
        }
    }
    const bool justify = align == kAlignJustify && !last && interior > 0;
    if (!justify) {
        for (Box& b : line) Access::SetY(b, top + height - Access::Height(b));
    }
    auto sideBySide = [&](long x) {
        for (Box& b : line) {
            Access::SetX(b, static_cast<int>(x));
            x += Access::Width(b);
        }
    };
    switch (align) {
    case kAlignJustify: {
        if (!justify) return;
        // Spaces after the last non-space are the trailing ones: width 0, like leading ones.
        size_t lastInk = line.size() - 1;
        while (Access::Code(line[lastInk]) == u' ') --lastInk;
        const long spare = std::max(0L, columnWidth - Access::X(line[0]) - nonSpace);
        const long each = spare / interior;
        long extra = spare % interior;
        long x = Access::X(line[0]);
        for (size_t i = 0; i < line.size(); ++i) {
            Box& b = line[i];
            Access::SetY(b, top + height - Access::Height(b));
            if (Access::Code(b) == u' ') {
                long w = 0;
                if (i > first && i < lastInk) {
                    w = each + (extra > 0 ? 1 : 0);
                    if (extra > 0) --extra;
                }
                Access::SetWidth(b, static_cast<int>(w));
            }
            Access::SetX(b, static_cast<int>(x));
            x += Access::Width(b);
        }
        break;
    }
    case kAlignCentre:
        sideBySide((columnWidth - total) / 2);
        break;
    case kAlignRight:
        sideBySide(columnWidth - total);
        break;
    default:
        break;
    }
}

}  // namespace reflow
