#pragma once
// Little-endian fields of file formats and wire messages, read and written byte by byte so
// alignment and the host's byte order never matter.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

template <typename T>
inline T LoadLe(const void* at) {
    const auto* p = static_cast<const uint8_t*>(at);
    uint64_t v = 0;
    for (size_t i = sizeof(T); i-- > 0;) v = (v << 8) | p[i];
    return static_cast<T>(v);
}

template <typename T>
inline void StoreLe(void* at, T value) {
    auto* p = static_cast<uint8_t*>(at);
    const auto v = static_cast<uint64_t>(value);
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Appends the value's bytes to a growing record.
template <typename T>
inline void AppendLe(std::vector<uint8_t>& out, T value) {
    const size_t at = out.size();
    out.resize(at + sizeof(T));
    StoreLe(out.data() + at, value);
}

inline uint16_t LoadLe16(const void* at) { return LoadLe<uint16_t>(at); }
inline uint32_t LoadLe32(const void* at) { return LoadLe<uint32_t>(at); }
inline uint64_t LoadLe64(const void* at) { return LoadLe<uint64_t>(at); }
inline void StoreLe16(void* at, uint16_t v) { StoreLe(at, v); }
inline void StoreLe32(void* at, uint32_t v) { StoreLe(at, v); }
inline void StoreLe64(void* at, uint64_t v) { StoreLe(at, v); }

}  // namespace platform
