#pragma once
// PNG through libpng. Library errors end the call with an Error.

#include <cstdint>
#include <span>
#include <vector>

#include "gfx/codec_types.h"
#include "gfx/gfx_export.h"
#include "gfx/image.h"
#include "gfx/result.h"

namespace gfx::png {

// Rgb24 images become 8-bit RGB, Argb32 images 8-bit RGBA (straight alpha). The image's
// DPI goes into pHYs as pixels per metre. `level` is zlib's compression level (0 to 9;
// -1 for libpng's default).
QUORVANE_GFX_API Result<std::vector<std::uint8_t>> encode(const Image& image, int level = -1);

// Decodes any PNG (palette, grey, 16-bit, interlaced; 16-bit samples are scaled to 8).
// Files with an alpha channel or a transparent colour give a premultiplied Argb32 image,
// the others Rgb24. The DPI comes from pHYs when its unit is the metre.
QUORVANE_GFX_API Result<Image> decode(std::span<const std::uint8_t> bytes,
                                      const DecodeOptions& options = {});

}  // namespace gfx::png
