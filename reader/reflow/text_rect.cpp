/*
 * Works out where text stands on one reflow page or on either page of a spread, and how wide the
 * book edge beside it is. The client area loses a small border, the edge is taken from what
 * remains, and fixed margins come off last, so the ratio and the cap are measured before the
 * margins.
 */
#include "reader/reflow/text_rect.h"

#include <algorithm>
#include <cmath>

namespace reflow {

namespace {

constexpr double kEdgePerPage = 0.0015748031496062994;  // 1/635

void Shrink(TextRect& r, int left, int top, int right, int bottom) {
    r.left += left;
    r.top += top;
    r.right -= right;
    r.bottom -= bottom;
}

}  // namespace

TextRectResult GetTextRect(const TextRectInput& in, bool first) {
    TextRectResult out;
    TextRect r{3, 2, in.clientWidth - 3, in.clientHeight - 2};
    const int rw = r.Width(), rh = r.Height();
    const double pageArea = static_cast<double>(in.pageWidth) * in.pageHeight;
    const bool spread = in.mode == 7;
    const double area = spread ? static_cast<double>(static_cast<long long>(rh) * rw / 2)
                               : static_cast<double>(rh) * rw;
    double c = 0;
    if (pageArea > 0 && rh > 0) {
        out.areaRatio = static_cast<float>(area / pageArea);
        // The height cancels out, leaving pageCount * dpi / 635 * rw / pageWidth, halved for a
        // spread. In mode 6, 127 pages at 100 dpi with rw 800 and pageWidth 1600 give 20 * 0.5 =
        // 10, so bookEdge is 20.
        c = in.pageCount * static_cast<double>(in.dpi) * kEdgePerPage *
            (static_cast<double>(in.pageHeight) / rh) * out.areaRatio;
        // Mode 6 loses 2c of its width, each half of a spread c of its own: either way at
        // most a quarter of the whole width keeps half the text width.
        const double cap = std::max(0, rw) / 4.0;
        c = std::clamp(c, 0.0, cap);
    }
    if (!spread) {
        out.bookEdge = static_cast<float>(2 * c);
        r.right = static_cast<int>(r.right - 2 * c);
        Shrink(r, 32, 52, 32, 43);
    } else {
        out.bookEdge = static_cast<float>(c);
        if (first) {
            r.left = static_cast<int>(c + 3);
            r.right = (rw + 6) / 2;
            Shrink(r, 32, 32, 37, 43);
        } else {
            // Both halves meet at (rw + 6) / 2, the middle of the client width.
            r.left = (rw + 6) / 2;
            r.right = static_cast<int>(in.clientWidth - 3 - 3 - c);
            Shrink(r, 32, 32, 32, 43);
        }
    }
    out.rect = r;
    return out;
}

}  // namespace reflow
