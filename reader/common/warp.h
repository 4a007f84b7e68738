#pragma once
// Perspective warps of 32-bit pictures: page-turn frames and 3-D cover pictures.
// Pictures are gfx::Image (32-bit, rows top-down, with their resolution).
#include <cstdint>
#include <vector>

#include "gfx/image.h"

// For destination column x and row y (x * H + y), the source pixel as source column * H +
// source row, or -1. Corners are fractions of W and H; P0 takes the source's top-left
// corner, P1 its bottom-left, P2 its bottom-right and P3 its top-right.
std::vector<int32_t> MakeQuadMappingTable(int W, int H, const double x[4], const double y[4]);

// A new picture of width x height from the table (transparent where the table says -1, so
// the result has alpha). The table's source height is the source's height.
gfx::Image RemapToNewBitmap(const gfx::Image& src, const std::vector<int32_t>& table, int width,
                            int height);
// A copy of the source whose region (x, y, width, height) is rewritten from the table, with
// `fill` where it says -1; srcHeight decodes the entries.
gfx::Image RemapIntoCopy(const gfx::Image& src, const std::vector<int32_t>& table, uint32_t fill,
                         int x, int width, int y, int height, int srcHeight);

// The source in perspective on a trapezoid (kinds 0-3); empty for a missing source.
gfx::Image WarpBitmap(const gfx::Image* src, int kind, int a, int b, int c, int d);

// The mapping WarpBitmap applies to a source of srcWidth x srcHeight: the picture it makes is
// width x height, and its pixel (col, row) takes, with px = col / srcWidth and
// py = row / srcHeight and w = G px + H py + I, the source row trunc(u srcHeight + 0.5) and
// column trunc(v srcWidth + 0.5) for u = (A px + B py + C) / w and v = (D px + E py + F) / w,
// or nothing (transparent) when w is 0 or the pixel lies outside the source. For callers that
// warp a picture they make as they go, without making it first.
struct WarpInverse {
    int width = 0, height = 0;
    int srcWidth = 0, srcHeight = 0;
    double A = 0, B = 0, C = 0, D = 0, E = 0, F = 0, G = 0, H = 0, I = 0;
};
// Empty (width 0) for a source of no size.
WarpInverse MakeWarpInverse(int srcWidth, int srcHeight, int kind, int a, int b, int c, int d);
// A copy whose region is replaced by the skewed picture; width and height 0 mean the
// bitmap's own. Empty for a missing source.
gfx::Image SkewBitmap(const gfx::Image* src, int kind, int x, int width, int y, int height);
