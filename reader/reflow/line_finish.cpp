#include "reader/reflow/line_finish.h"

#include <algorithm>

namespace reflow {

namespace {

void SideBySide(std::span<PlacedChar> line, int x) {
    for (PlacedChar& c : line) {
        c.x = x;
        x += c.width;
    }
}

void Justify(std::span<PlacedChar> line, int columnWidth) {
    size_t first = line.size(), last = 0;
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i].code != u' ') {
            if (first == line.size()) first = i;
            last = i;
        }
    if (first == line.size()) return;
    int interior = 0;
    long nonSpaceWidth = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i].code != u' ')
            nonSpaceWidth += line[i].width;
        else if (i > first && i < last)
            ++interior;
    }
    if (interior == 0) return;
    const long spare = std::max(0L, columnWidth - line[0].x - nonSpaceWidth);
    const long each = spare / interior;
    long extra = spare % interior;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i].code != u' ') continue;
        if (i < first || i > last) {
            line[i].width = 0;
        } else {
            line[i].width = static_cast<int>(each + (extra > 0 ? 1 : 0));
            if (extra > 0) --extra;
        }
    }
    SideBySide(line, line[0].x);
}

}  // namespace

void FinishLine(std::span<PlacedChar> line, int top, int height, int columnWidth, int align, bool last) {
    if (line.empty()) return;
    for (PlacedChar& c : line) c.y = top + height - c.height;
    long total = 0;
    for (const PlacedChar& c : line) total += c.width;
    switch (align) {
    case kAlignJustify:
        if (!last) Justify(line, columnWidth);
        break;
    case kAlignCentre:
        SideBySide(line, static_cast<int>((columnWidth - total) / 2));
        break;
    case kAlignRight:
        SideBySide(line, static_cast<int>(columnWidth - total));
        break;
    default:
        break;
    }
}

}  // namespace reflow
