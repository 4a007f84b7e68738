#pragma once
// JPEG through libjpeg-turbo. Errors inside the library never leave it by exit() or by
// a crash: they end the call with an Error.

#include <cstdint>
#include <span>
#include <vector>

#include "gfx/codec_types.h"
#include "gfx/gfx_export.h"
#include "gfx/image.h"
#include "gfx/result.h"

namespace gfx::jpeg {

struct EncodeOptions {
    int quality = 90;          // 0 to 100; values outside are clamped
    bool progressive = false;  // progressive scans instead of one baseline scan
    bool grey = false;         // one grey channel (luma of the colours)
};

// Encodes the image's colours (alpha is dropped: an Argb32 pixel gives its colour over
// black). The JFIF density is the image's DPI in dots per inch, rounded to whole dots and
// kept within 1 to 65535; without DPI the density is an aspect ratio of 1:1.
QUORVANE_GFX_API Result<std::vector<std::uint8_t>> encode(const Image& image,
                                                          const EncodeOptions& options = {});

// Decodes baseline and progressive JPEGs, colour or grey, into an Rgb24 image. CMYK and
// YCCK files are converted to RGB (ink values inverted when an Adobe marker says so, as
// such files are written). The DPI comes from a JFIF density in dots per inch or per cm.
// A file that ends early or whose data runs into a marker is refused, not filled with grey.
QUORVANE_GFX_API Result<Image> decode(std::span<const std::uint8_t> bytes,
                                      const DecodeOptions& options = {});

}  // namespace gfx::jpeg
