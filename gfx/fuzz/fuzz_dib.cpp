// DIB blocks from untrusted bytes: both readings of a positive height.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gfx/dib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto bottom_up = gfx::dib::decode(bytes, gfx::dib::PositiveHeight::BottomUp);
    auto top_down = gfx::dib::decode(bytes, gfx::dib::PositiveHeight::TopDown);
    if (bottom_up.ok() != top_down.ok()) __builtin_trap();
    if (bottom_up.ok()) {
        // What was read must write back into a picture of the same size.
        auto picture = gfx::Picture::from_image(*bottom_up, gfx::dib::RowOrder::BottomUp);
        if (!picture ||
            picture->size() != 40 + 4 * std::size_t(bottom_up->width()) * bottom_up->height()) {
            __builtin_trap();
        }
    }
    return 0;
}
