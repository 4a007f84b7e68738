#pragma once
// Image files by format: encoding to memory or to a file, decoding from memory or from a
// file with the format told by the content.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "gfx/codec_types.h"
#include "gfx/gfx_export.h"
#include "gfx/image.h"
#include "gfx/result.h"

namespace gfx {

struct EncodeOptions {
    int jpeg_quality = 90;  // JPEG only, 0 to 100
    bool jpeg_progressive = false;
    bool jpeg_grey = false;
    int bmp_bit_count = 24;  // BMP only, 24 or 32
    int png_level = -1;      // PNG only: zlib level 0 to 9, -1 for the default
};

// "image/jpeg", "image/png", "image/bmp" (case-insensitive).
QUORVANE_GFX_API std::optional<ImageFormat> format_from_mime(std::string_view mime);
// ".jpg"/".jpeg", ".png", ".bmp" (case-insensitive, with the dot).
QUORVANE_GFX_API std::optional<ImageFormat> format_from_extension(std::string_view extension);
// From the first bytes of a file.
QUORVANE_GFX_API std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> bytes);

QUORVANE_GFX_API Result<std::vector<std::uint8_t>> encode(const Image& image, ImageFormat format,
                                                          const EncodeOptions& options = {});

// Encodes and writes the file. The bytes go to a temporary file in the same folder that
// replaces `path` only once completely written and flushed, so a failure (full disk,
// unwritable folder) leaves no partial file and keeps an existing file as it was.
QUORVANE_GFX_API Status write_file(const Image& image, const std::filesystem::path& path,
                                   ImageFormat format, const EncodeOptions& options = {});

// Writes `bytes` to `path` the same all-or-nothing way.
QUORVANE_GFX_API Status write_file_atomically(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes);

// Decodes JPEG, PNG or BMP, told apart by their content.
QUORVANE_GFX_API Result<Image> decode(std::span<const std::uint8_t> bytes,
                                      const DecodeOptions& options = {});
QUORVANE_GFX_API Result<Image> read_file(const std::filesystem::path& path,
                                         const DecodeOptions& options = {});

}  // namespace gfx
