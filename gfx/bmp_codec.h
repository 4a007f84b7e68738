#pragma once
// BMP files: a 14-byte file header followed by a DIB block (see dib.h).

#include <cstdint>
#include <span>
#include <vector>

#include "gfx/codec_types.h"
#include "gfx/gfx_export.h"
#include "gfx/image.h"
#include "gfx/result.h"

namespace gfx::bmp {

inline constexpr std::size_t kFileHeaderSize = 14;

// Writes a bottom-up, uncompressed BMP of 24 or 32 bits per pixel (the fourth byte is 0;
// alpha is dropped). Pels per metre come from the image's DPI (0 without one).
QUORVANE_GFX_API Result<std::vector<std::uint8_t>> encode(const Image& image, int bit_count = 24);

// Reads uncompressed BMPs of 8 (paletted), 24 or 32 bits, either row order: what encode
// writes and the common plain files. Compressed and bit-field BMPs are refused.
QUORVANE_GFX_API Result<Image> decode(std::span<const std::uint8_t> bytes,
                                      const DecodeOptions& options = {});

}  // namespace gfx::bmp
