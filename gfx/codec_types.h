#pragma once
// Types shared by the image codecs.

#include <cstdint>

#include "gfx/image.h"

namespace gfx {

enum class ImageFormat { Jpeg, Png, Bmp };

struct DecodeOptions {
    // Files whose header declares more pixels are refused before anything is allocated.
    // Never above kMaxPixels, which applies in any case.
    std::int64_t max_pixels = kMaxPixels;
};

// Checks a declared size against the options and the global limits.
inline std::optional<Error> check_decode_size(std::int64_t width, std::int64_t height,
                                              const DecodeOptions& options) {
    if (auto error = check_image_size(width, height)) return error;
    if (width * height > options.max_pixels) {
        return Error{"image size " + std::to_string(width) + " x " + std::to_string(height) +
                     " is over the limit of " + std::to_string(options.max_pixels) + " pixels"};
    }
    return std::nullopt;
}

}  // namespace gfx
