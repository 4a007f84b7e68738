#pragma once
// Resampling of gfx::Image: box, bilinear and bicubic (Catmull-Rom) filters, separable,
// with the filter widened when shrinking so every source pixel counts (as high-quality
// scalers do). Pure C++; usable on any thread.

#include "gfx/gfx_export.h"
#include "gfx/image.h"
#include "gfx/result.h"

namespace gfx {

enum class ScaleFilter {
    Box,       // area average; exact for whole-number shrinks
    Bilinear,  // triangle filter
    Bicubic,   // Catmull-Rom cubic
};

// New image of width x height holding `source` scaled to that size. The result keeps the
// source's format; the DPI is scaled with the picture. Fails for an empty source or a size
// refused by Image::create.
QUORVANE_GFX_API Result<Image> scale(const Image& source, int width, int height,
                                     ScaleFilter filter = ScaleFilter::Bicubic);

// The pixels of `part` of `source` scaled to width x height, the same as cutting `part` out
// of scale()'s result, but working only on that part: a small tile of a large scale costs
// what the tile costs. `part` must lie inside the scaled size.
QUORVANE_GFX_API Result<Image> scale_part(const Image& source, int width, int height,
                                          const Rect& part,
                                          ScaleFilter filter = ScaleFilter::Bicubic);

}  // namespace gfx
