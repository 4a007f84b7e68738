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
    const size_t n = line.size();
    // Spaces stand at unpredictable places in running text, so the sums and the justified
    // widths are worked out without a branch on whether a box is one.
    long total = 0, spaceWidth = 0, spaces = 0;
    for (const Box& b : line) {
        const long w = Access::Width(b);
        const long space = Access::Code(b) == u' ';
        total += w;
        spaceWidth += w & -space;
        spaces += space;
    }
    const long nonSpace = total - spaceWidth;
    // The first and the last non-space; the spaces between them are the interior ones.
    size_t first = 0, lastInk = n - 1;
    while (first < n && Access::Code(line[first]) == u' ') ++first;
    long interior = 0;
    if (first < n) {
        while (Access::Code(line[lastInk]) == u' ') --lastInk;
        interior = spaces - static_cast<long>(first) - static_cast<long>(n - 1 - lastInk);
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
        // Spaces before the first and after the last non-space get width 0.
        const long spare = std::max(0L, columnWidth - Access::X(line[0]) - nonSpace);
        const long each = spare / interior;
        long extra = spare % interior;
        long x = Access::X(line[0]);
        for (size_t i = 0; i < n; ++i) {
            Box& b = line[i];
            Access::SetY(b, top + height - Access::Height(b));
            const long space = Access::Code(b) == u' ';
            const long inside = space & static_cast<long>(i > first) & static_cast<long>(i < lastInk);
            const long plus = inside & static_cast<long>(extra > 0);
            extra -= plus;
            const long w = (Access::Width(b) & (space - 1)) + inside * (each + plus);
            Access::SetWidth(b, static_cast<int>(w));
            Access::SetX(b, static_cast<int>(x));
            x += w;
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
