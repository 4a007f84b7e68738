// Where a page of its own shape shows inside its slot, and the mapping between the two.
#include "reader/records/page_geometry.h"

#include <algorithm>
#include <cmath>

namespace {

int Round(double v) { return static_cast<int>(std::lround(v)); }
// Down to the whole pixel, but not below one that a product's rounding error only just missed.
int Truncate(double v) { return static_cast<int>(v + 1e-6); }

// `v` measured from `from` with `fromLength`, to the same place measured from `to` with
// `toLength`.
int Map(int v, int from, int fromLength, int to, int toLength) {
    if (fromLength <= 0 || fromLength == toLength) return to + (v - from);
    return to + Round(static_cast<double>(v - from) * toLength / fromLength);
}

}  // namespace

PageFit::PageFit(const ViewRect& slot, int pageWidth, int pageHeight, int layoutWidth, int layoutHeight)
    : m_slot(slot), m_shown(slot) {
    if (slot.width <= 0 || slot.height <= 0 || pageWidth <= 0 || pageHeight <= 0) return;
    {
        // Of the laid-out page's shape (or, without one, the slot's), within a pixel: the page
        // fills its slot, whatever the slot's rounding.
        const bool layout = layoutWidth > 0 && layoutHeight > 0;
        const double boxW = layout ? layoutWidth : slot.width, boxH = layout ? layoutHeight : slot.height;
        const double scale = std::min(boxW / pageWidth, boxH / pageHeight);
        if (slot.width - Round(slot.width * (pageWidth * scale / boxW)) <= 1 &&
            slot.height - Round(slot.height * (pageHeight * scale / boxH)) <= 1)
            return;
    }
    const double scale = std::min(static_cast<double>(slot.width) / pageWidth, static_cast<double>(slot.height) / pageHeight);
    // Truncated, as every zoomed page size is (and as a page is rendered at a width).
    const int w = std::clamp(Truncate(pageWidth * scale), 1, slot.width);
    const int h = std::clamp(Truncate(pageHeight * scale), 1, slot.height);
    m_shown = ViewRect{slot.x + (slot.width - w) / 2, slot.y + (slot.height - h) / 2, w, h};
}

int PageFit::ShownX(int slotX) const { return Map(slotX, m_slot.x, m_slot.width, m_shown.x, m_shown.width); }
int PageFit::ShownY(int slotY) const { return Map(slotY, m_slot.y, m_slot.height, m_shown.y, m_shown.height); }
int PageFit::SlotX(int shownX) const { return Map(shownX, m_shown.x, m_shown.width, m_slot.x, m_slot.width); }
int PageFit::SlotY(int shownY) const { return Map(shownY, m_shown.y, m_shown.height, m_slot.y, m_slot.height); }

ViewRect PageFit::ShownRect(const ViewRect& inSlot) const {
    const int l = ShownX(inSlot.x), t = ShownY(inSlot.y);
    return ViewRect{l, t, ShownX(inSlot.x + inSlot.width) - l, ShownY(inSlot.y + inSlot.height) - t};
}
