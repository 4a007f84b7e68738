#pragma once
// Perspective warps of 32-bit pictures: page-turn frames and 3-D cover pictures.
#include <cstdint>
#include <memory>
#include <vector>

// A 32-bit ARGB picture (0xAARRGGBB, rows top-down) with its resolution.
struct ArgbBitmap {
    int width = 0;
    int height = 0;
    double dpiX = 96;
    double dpiY = 96;
    std::vector<uint32_t> pixels;

    static std::unique_ptr<ArgbBitmap> Create(int width, int height);
    uint32_t& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// For destination column x and row y (x * H + y), the source pixel as source column * H +
// source row, or -1. Corners are fractions of W and H; P0 takes the source's top-left
// corner, P1 its bottom-left, P2 its bottom-right and P3 its top-right.
std::vector<int32_t> MakeQuadMappingTable(int W, int H, const double x[4], const double y[4]);

// A new picture of width x height from the table (transparent where the table says -1).
// The table's source height is the source's height.
std::unique_ptr<ArgbBitmap> RemapToNewBitmap(const ArgbBitmap& src, const std::vector<int32_t>& table,
                                             int width, int height);
// A copy of the source whose region (x, y, width, height) is rewritten from the table, with
// `fill` where it says -1; srcHeight decodes the entries.
std::unique_ptr<ArgbBitmap> RemapIntoCopy(const ArgbBitmap& src, const std::vector<int32_t>& table,
                                          uint32_t fill, int x, int width, int y, int height,
                                          int srcHeight);

// The source in perspective on a trapezoid (kinds 0-3); null for a missing source.
std::unique_ptr<ArgbBitmap> WarpBitmap(const ArgbBitmap* src, int kind, int a, int b, int c, int d);
// A copy whose region is replaced by the skewed picture; width and height 0 mean the
// bitmap's own. Null for a missing source.
std::unique_ptr<ArgbBitmap> SkewBitmap(const ArgbBitmap* src, int kind, int x, int width, int y,
                                       int height);
