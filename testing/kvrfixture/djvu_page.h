#pragma once
// Single-page DjVu images made by DjVuLibre's own encoders from pictures drawn here.

#include <cstdint>

#include "testing/kvrfixture/byte_sink.h"

namespace kvrfixture {

enum class PageKind {
    kColour,   // IW44 colour (c44 from a PPM)
    kGrey,     // IW44 grey (c44 from a PGM)
    kBilevel,  // JB2 bilevel (cjb2 from a PBM)
};

// A picture of width x height pixels: a background that depends on the seed, a few
// shapes or text-like lines, and the number (seed % 10000) drawn in big block digits.
// Results are cached by their parameters for the life of the process.
// Throws std::runtime_error when the encoder is missing or fails.
Bytes MakeDjvuPage(int width, int height, PageKind kind, uint32_t seed);

// A blank page as scanned books carry it: a DjVu file (made by djvumake) that holds only
// the page's size and resolution, 34 bytes, with no layer to draw.
Bytes MakeBlankDjvuPage(int width, int height, int dpi = 300);

// The picture itself as a netpbm file (P6, P5 or P4), for checks and tools.
Bytes MakeNetpbm(int width, int height, PageKind kind, uint32_t seed);

}  // namespace kvrfixture
