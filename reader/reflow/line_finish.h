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

// The room the boxes of a line take, and the height of its tallest box.
struct LineExtent {
    int width = 0, height = 0;
};

// The tallest box of a line (0 for none).
template <class Box, class Access>
int TallestOf(std::span<Box> boxes) {
    int tallest = 0;
    for (const Box& b : boxes) tallest = std::max(tallest, Access::Height(b));
    return tallest;
}

// Moves the last word of a line to the start of the next one: the boxes keep their spacing
// and start at `startX`; returns where they end and their tallest box.
template <class Box, class Access>
LineExtent CarryToLineStart(std::span<Box> boxes, int startX) {
    LineExtent extent;
    if (boxes.empty()) return {startX, 0};
    const int shift = startX - Access::X(boxes.front());
    for (Box& b : boxes) {
        Access::SetX(b, Access::X(b) + shift);
        extent.height = std::max(extent.height, Access::Height(b));
    }
    extent.width = Access::X(boxes.back()) + Access::Width(boxes.back());
    return extent;
}

// The same over any line of boxes: Access gives X, Y, Width, Height and Code of a box and
// sets its X, Y and Width (the layout's text objects are packed records).
template <class Box, class Access>
void FinishLineOf(std::span<Box> line, int top, int height, int columnWidth, int align, bool last) {
    if (line.empty()) return;
    const size_t n = line.size();
    auto settle = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) Access::SetY(line[i], top + height - Access::Height(line[i]));
    };
    auto sideBySide = [&](long x) {
        for (Box& b : line) {
            Access::SetX(b, static_cast<int>(x));
            x += Access::Width(b);
        }
    };
    if (align == kAlignCentre || align == kAlignRight) {
        settle(0, n);
        long total = 0;
        for (const Box& b : line) total += Access::Width(b);
        sideBySide(align == kAlignCentre ? (columnWidth - total) / 2 : columnWidth - total);
        return;
    }
    // The first and the last non-space; the spaces between them are the interior ones.
    size_t first = 0, lastInk = n - 1;
    if (align == kAlignJustify && !last) {
        while (first < n && Access::Code(line[first]) == u' ') ++first;
        if (first < n)
            while (Access::Code(line[lastInk]) == u' ') --lastInk;
    }
    if (align != kAlignJustify || last || first == n) {
        settle(0, n);
        return;
    }
    // Spaces stand at unpredictable places in running text, so the sums and the justified
    // widths are worked out without a branch on whether a box is one.
    long nonSpace = 0, interior = 0;
    for (size_t i = first; i <= lastInk; ++i) {
        const long space = Access::Code(line[i]) == u' ';
        nonSpace += Access::Width(line[i]) & (space - 1);
        interior += space;
    }
    if (interior == 0) {
        settle(0, n);
        return;
    }
    // The room left after the first box's x and the non-space widths goes to the interior
    // spaces, the first ones a pixel more; spaces before the first and after the last
    // non-space get width 0.
    const long spare = std::max(0L, columnWidth - Access::X(line[0]) - nonSpace);
    const long each = spare / interior;
    long extra = spare % interior;
    long x = Access::X(line[0]);
    auto outside = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            Box& b = line[i];
            Access::SetY(b, top + height - Access::Height(b));
            Access::SetWidth(b, 0);
            Access::SetX(b, static_cast<int>(x));
        }
    };
    outside(0, first);
    for (size_t i = first; i <= lastInk; ++i) {
        Box& b = line[i];
        Access::SetY(b, top + height - Access::Height(b));
        const bool space = Access::Code(b) == u' ';
        const long plus = space & (extra > 0);
        extra -= plus;
        const long w = space ? each + plus : Access::Width(b);
        Access::SetWidth(b, static_cast<int>(w));
        Access::SetX(b, static_cast<int>(x));
        x += w;
    }
    outside(lastInk + 1, n);
}

}  // namespace reflow
