#pragma once
// The text rectangles of the paginated reflow view: one page (view mode 6) or the two pages
// of a spread (view mode 7) inside the client area, and the width of the book edge drawn
// beside them, which grows with the book's page count.
namespace reflow {

struct TextRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const TextRect&) const = default;
};

struct TextRectInput {
    int mode = 6;  // 7: a spread
    int clientWidth = 0, clientHeight = 0;
    int pageWidth = 0, pageHeight = 0;  // the layout size of page 0
    int dpi = 0;                        // of page 0
    int pageCount = 0;
};

struct TextRectResult {
    TextRect rect;
    float bookEdge = 0;   // pixels
    float areaRatio = 0;  // text area over the page's area
};

// `first`: the left page of a spread (ignored in mode 6). The book edge is held so the text
// rectangle keeps at least half its width, and is 0 for a page 0 without area.
TextRectResult GetTextRect(const TextRectInput& in, bool first);

}  // namespace reflow
