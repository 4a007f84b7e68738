// Internal: the bit-stream decoder shared by both Huffman decoders.
#pragma once

#include <cstddef>
#include <cstdint>

class CMemoryFile;

namespace tarnquile_internal {

constexpr char kMagic[10] = {'t', 'a', 'r', 'n', 'q', 'u', 'i', 'l', 'e', '1'};

// Hands out the stream's bytes in chunks; false when there are no more.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual bool Next(const uint8_t*& begin, const uint8_t*& end) = 0;
};

// Decodes one bit stream (symbol set, code table, data) into `out` from its start. `expected`
// is the recorded length, or -1 for a stream without one. On failure `out` is left empty.
bool DecodeBitStream(ByteSource& source, CMemoryFile& out, int64_t expected);

}  // namespace tarnquile_internal
