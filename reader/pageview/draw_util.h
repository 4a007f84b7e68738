#pragma once
// Small drawing helpers shared by the page view's paint and its page-turn frames.
#include <algorithm>
#include <cstdint>

#include <cairo.h>

#include "reader/pageview/page_view_core.h"

namespace pageview {

inline void SetColour(cairo_t* cr, uint32_t argb) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          ((argb >> 24) & 0xFF) / 255.0);
}

// The common part of two rectangles; empty when they do not overlap.
inline ViewRect Intersect(const ViewRect& a, const ViewRect& b) {
    const int l = std::max(a.x, b.x), t = std::max(a.y, b.y);
    const int r = std::min(a.x + a.width, b.x + b.width), btm = std::min(a.y + a.height, b.y + b.height);
    if (r <= l || btm <= t) return ViewRect{};
    return ViewRect{l, t, r - l, btm - t};
}

}  // namespace pageview
