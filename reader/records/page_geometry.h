#pragma once
// Rectangles of the page views and where a page shows inside the slot laid out for it.
//
// Pages are laid out in slots of the book's reference size (its first page's). A page of
// another shape (a landscape plate among portrait pages, a square map) is drawn at its own
// aspect ratio, as large as the slot allows and centred in it; the view's background shows
// around it. What is stored about a page (its text layer, links, annotations, the .kva files)
// is in units of the slot, so every view maps it through the same PageFit to find where it
// shows, and maps a point on the screen back before looking it up.

// x, y, width, height.
struct ViewRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ViewRect&) const = default;
};
// left, top, right, bottom.
struct ViewBox {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const ViewBox&) const = default;
};

// A page's slot and the part of it the page's picture covers.
class PageFit {
public:
    PageFit() = default;
    // The page fills the slot (its size is unknown, or it is of the slot's shape).
    explicit PageFit(const ViewRect& slot) : m_slot(slot), m_shown(slot) {}
    // A page of pageWidth x pageHeight pixels in `slot`: fitted at its own aspect ratio and
    // centred. A page of the shape the slot was laid out for (layoutWidth x layoutHeight, the
    // first page's size) fills the slot even where the slot's rounding made it another shape;
    // so does one within a pixel of it, so a page only a little larger or smaller than the
    // first one is drawn as before.
    PageFit(const ViewRect& slot, int pageWidth, int pageHeight, int layoutWidth = 0, int layoutHeight = 0);

    const ViewRect& Slot() const { return m_slot; }
    const ViewRect& Shown() const { return m_shown; }
    bool FillsSlot() const { return m_shown == m_slot; }

    // A point laid out in the slot (slot origin + stored units x zoom, as the views place
    // the text layer, links and annotations) to where it shows on the page, and back.
    int ShownX(int slotX) const;
    int ShownY(int slotY) const;
    ViewRect ShownRect(const ViewRect& inSlot) const;
    int SlotX(int shownX) const;
    int SlotY(int shownY) const;

private:
    ViewRect m_slot, m_shown;
};
