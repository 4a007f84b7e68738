// JPEG, PNG and BMP decoders from untrusted bytes. The first byte picks the decoder so
// that each sees inputs that are not its own format too.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gfx/bmp_codec.h"
#include "gfx/codec.h"
#include "gfx/jpeg_codec.h"
#include "gfx/png_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    // A smaller limit than the library's keeps the fuzzer inside its memory bound.
    gfx::DecodeOptions options;
    options.max_pixels = std::int64_t{1} << 22;
    gfx::Result<gfx::Image> image = gfx::Error{};
    switch (data[0] % 4) {
        case 0:
            image = gfx::jpeg::decode(bytes, options);
            break;
        case 1:
            image = gfx::png::decode(bytes, options);
            break;
        case 2:
            image = gfx::bmp::decode(bytes, options);
            break;
        default:
            image = gfx::decode(bytes, options);
            break;
    }
    if (image.ok()) {
        const gfx::Image& img = image.value();
        if (img.empty() || std::int64_t{img.width()} * img.height() > options.max_pixels)
            __builtin_trap();
        volatile std::uint32_t sink = img.pixel(img.width() - 1, img.height() - 1);
        (void)sink;
    }
    return 0;
}
