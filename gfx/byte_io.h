#pragma once
// Little-endian field readers and writers for the byte layouts gfx handles (DIB, BMP), over
// the platform's byte-order helpers. Readers check every access against the span; a short span gives nullopt, never a read
// past the end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/byte_order.h"

namespace gfx::bytes {

inline void put_u16(std::uint8_t* out, std::uint16_t v) { platform::StoreLe16(out, v); }
inline void put_u32(std::uint8_t* out, std::uint32_t v) { platform::StoreLe32(out, v); }
inline void put_i32(std::uint8_t* out, std::int32_t v) {
    put_u32(out, static_cast<std::uint32_t>(v));
}

inline std::optional<std::uint16_t> get_u16(std::span<const std::uint8_t> in, std::size_t at) {
    if (at > in.size() || in.size() - at < 2) return std::nullopt;
    return platform::LoadLe16(in.data() + at);
}
inline std::optional<std::uint32_t> get_u32(std::span<const std::uint8_t> in, std::size_t at) {
    if (at > in.size() || in.size() - at < 4) return std::nullopt;
    return platform::LoadLe32(in.data() + at);
}
inline std::optional<std::int32_t> get_i32(std::span<const std::uint8_t> in, std::size_t at) {
    auto v = get_u32(in, at);
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

}  // namespace gfx::bytes
