#pragma once
// Little-endian byte building for the fixture writer. Kept apart from the document
// library on purpose: fixtures must describe the container independently of its readers.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kvrfixture {

using Bytes = std::vector<uint8_t>;

class ByteSink {
public:
    size_t size() const { return m_bytes.size(); }
    Bytes& bytes() { return m_bytes; }
    const Bytes& bytes() const { return m_bytes; }

    void U8(uint8_t v) { m_bytes.push_back(v); }
    void U16(uint16_t v) { Le(v, 2); }
    void I16(int16_t v) { Le(static_cast<uint16_t>(v), 2); }
    void U32(uint32_t v) { Le(v, 4); }
    void I32(int32_t v) { Le(static_cast<uint32_t>(v), 4); }
    void U64(uint64_t v) { Le(v, 8); }
    void F32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        U32(bits);
    }
    void Append(const Bytes& b) { m_bytes.insert(m_bytes.end(), b.begin(), b.end()); }
    void Ascii(std::string_view s) { m_bytes.insert(m_bytes.end(), s.begin(), s.end()); }
    void Zeros(size_t n) { m_bytes.insert(m_bytes.end(), n, 0); }
    // UTF-16LE code units, no length and no terminator.
    void Utf16(std::u16string_view s) {
        for (char16_t c : s) U16(static_cast<uint16_t>(c));
    }

    void PatchU16(size_t at, uint16_t v) { Patch(at, v, 2); }
    void PatchU32(size_t at, uint32_t v) { Patch(at, v, 4); }

private:
    void Le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Patch(size_t at, uint64_t v, int n) {
        if (at + n > m_bytes.size()) throw std::out_of_range("patch outside the buffer");
        for (int i = 0; i < n; ++i) m_bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    Bytes m_bytes;
};

// Overwrites n little-endian bytes of an already written file.
inline void PokeLe(Bytes& b, size_t at, uint64_t v, int n) {
    if (at + n > b.size()) throw std::out_of_range("poke outside the file");
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint64_t PeekLe(const Bytes& b, size_t at, int n) {
    if (at + n > b.size()) throw std::out_of_range("peek outside the file");
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
    return v;
}

}  // namespace kvrfixture
