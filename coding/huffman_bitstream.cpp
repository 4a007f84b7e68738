#include "coding/huffman_bitstream.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "coding/memory_file.h"

namespace tarnquile_internal {
namespace {

constexpr int kEndSymbol = 256;
constexpr int kTableBits = 11;  // codes up to this long resolve in one lookup

// Bits are taken most significant first. `hold` keeps the next `bits` stream bits at its top;
// the bits below them are either zero or the true stream bits that follow, so loading a byte
// again over them changes nothing.
class BitReader {
public:
    explicit BitReader(ByteSource& source) : m_source(source) {}

    void Refill() {
        if (m_bits > 56) return;
        if (m_end - m_p >= 8) {
            uint64_t v;
            std::memcpy(&v, m_p, 8);
            v = __builtin_bswap64(v);
            m_hold |= v >> m_bits;
            m_p += (63 - m_bits) >> 3;
            m_bits |= 56;
            return;
        }
        while (m_bits <= 56) {
            if (m_p == m_end) {
                if (m_done || !m_source.Next(m_p, m_end)) {
                    m_done = true;
                    m_p = m_end = nullptr;
                    return;
                }
                if (m_end - m_p >= 8) return Refill();
                continue;
            }
            m_hold |= static_cast<uint64_t>(*m_p++) << (56 - m_bits);
            m_bits += 8;
        }
    }

    // The next n bits (1..32); false at the end of the input.
    bool Get(int n, uint32_t& value) {
        if (m_bits < n) Refill();
        if (m_bits < n) return false;
        value = static_cast<uint32_t>(m_hold >> (64 - n));
        Skip(n);
        return true;
    }

    void Skip(int n) {
        m_hold <<= n;
        m_bits -= n;
    }

    uint64_t m_hold = 0;
    int m_bits = 0;
    const uint8_t* m_p = nullptr;
    const uint8_t* m_end = nullptr;

private:
    ByteSource& m_source;
    bool m_done = false;
};

struct Node {
    int32_t child[2] = {-1, -1};  // [1] is the left branch (bit 1), [0] the right (bit 0)
    int32_t symbol = -1;          // -1 for an interior node
};

// A byte leaf is kind 0, so the hot loop needs one test to know it may take the entry as is.
enum : uint8_t { kLeaf, kEndLeaf, kDeeper, kInvalid };

struct Entry {
    uint16_t value;  // symbol (kLeaf, kEndLeaf) or node to go on from (kDeeper)
    uint8_t length;  // bits consumed
    uint8_t kind;
};

class Decoder {
public:
    explicit Decoder(ByteSource& source) : m_in(source) {}

    bool ReadHeader() {
        uint32_t form;
        if (!m_in.Get(1, form)) return false;
        int symbols[257];
        int count = 0;
        if (form) {
            for (int s = 0; s < 256; ++s) {
                uint32_t present;
                if (!m_in.Get(1, present)) return false;
                if (present) symbols[count++] = s;
            }
        } else {
            uint32_t p;
            if (!m_in.Get(5, p)) return false;
            for (uint32_t i = 0; i <= p; ++i) {
                uint32_t s;
                if (!m_in.Get(8, s)) return false;
                // The list is strictly ascending; anything else is not a stream of ours.
                if (count > 0 && static_cast<int>(s) <= symbols[count - 1]) return false;
                symbols[count++] = static_cast<int>(s);
            }
        }
        symbols[count++] = kEndSymbol;

        m_nodes.reserve(2 * 257);
        m_nodes.emplace_back();
        for (int i = 0; i < count; ++i) {
            uint32_t longForm, length;
            if (!m_in.Get(1, longForm)) return false;
            if (!m_in.Get(longForm ? 8 : 5, length)) return false;
            if (!AddCode(symbols[i], static_cast<int>(length) + 1)) return false;
        }
        BuildTable(0, 0, 0);
        return true;
    }

    // Decodes into out[0..limit); the end symbol must come with pos == expected (when >= 0).
    bool DecodeData(uint8_t* out, size_t limit, int64_t expected, size_t& written) {
        size_t pos = 0;
        for (;;) {
            FastLoop(out, limit, pos);
            const int symbol = NextSymbol();
            if (symbol < 0) return false;
            if (symbol == kEndSymbol) {
                written = pos;
                return expected < 0 || static_cast<int64_t>(pos) == expected;
            }
            if (pos >= limit) return false;  // more data than recorded or than fits
            out[pos++] = static_cast<uint8_t>(symbol);
        }
    }

private:
    // The hot path: whole 8-byte loads and five table lookups per load, with the reader's
    // state in locals (stores through the output pointer could alias the members). Stops,
    // with every decoded symbol taken, near the end of a block or of the output, or at any
    // entry that is not a plain byte.
    void FastLoop(uint8_t* out, size_t limit, size_t& posRef) {
        BitReader& in = m_in;
        if (in.m_bits > 56) return;
        uint64_t hold = in.m_hold;
        int bits = in.m_bits;
        const uint8_t* p = in.m_p;
        const uint8_t* const end = in.m_end;
        size_t pos = posRef;
        const Entry* const table = m_table;
        while (end - p >= 8 && limit - pos >= 5) {
            uint64_t v;
            std::memcpy(&v, p, 8);
            hold |= __builtin_bswap64(v) >> bits;
            p += (63 - bits) >> 3;
            bits |= 56;
            for (int k = 0; k < 5; ++k) {
                const Entry e = table[hold >> (64 - kTableBits)];
                if (e.kind != kLeaf) goto done;
                hold <<= e.length;
                bits -= e.length;
                out[pos++] = static_cast<uint8_t>(e.value);
            }
        }
    done:
        in.m_hold = hold;
        in.m_bits = bits;
        in.m_p = p;
        posRef = pos;
    }

    bool AddCode(int symbol, int length) {
        int32_t node = 0;
        for (int i = 0; i < length; ++i) {
            uint32_t bit;
            if (!m_in.Get(1, bit)) return false;
            if (m_nodes[node].symbol >= 0) return false;  // path runs through a leaf
            int32_t next = m_nodes[node].child[bit];
            if (next < 0) {
                next = static_cast<int32_t>(m_nodes.size());
                m_nodes.emplace_back();
                m_nodes[node].child[bit] = next;
            }
            node = next;
        }
        // The code must end on a fresh node: not a prefix of, nor equal to, another code.
        const Node& n = m_nodes[node];
        if (n.symbol >= 0 || n.child[0] >= 0 || n.child[1] >= 0) return false;
        m_nodes[node].symbol = symbol;
        return true;
    }

    void BuildTable(int32_t node, int depth, uint32_t prefix) {
        const uint32_t first = prefix << (kTableBits - depth);
        const uint32_t span = 1u << (kTableBits - depth);
        Entry e;
        if (node < 0) {
            e = Entry{0, 0, kInvalid};
        } else if (m_nodes[node].symbol >= 0) {
            const int symbol = m_nodes[node].symbol;
            e = Entry{static_cast<uint16_t>(symbol), static_cast<uint8_t>(depth),
                      symbol == kEndSymbol ? kEndLeaf : kLeaf};
        } else if (depth == kTableBits) {
            e = Entry{static_cast<uint16_t>(node), kTableBits, kDeeper};
        } else {
            BuildTable(m_nodes[node].child[0], depth + 1, prefix << 1);
            BuildTable(m_nodes[node].child[1], depth + 1, (prefix << 1) | 1);
            return;
        }
        for (uint32_t i = 0; i < span; ++i) m_table[first + i] = e;
    }

    // One symbol, for every case the fast loop leaves: long codes, the end of the input and
    // bad paths. -1 on a truncated or corrupt stream.
    int NextSymbol() {
        int32_t node = 0;
        if (m_in.m_bits < kTableBits) m_in.Refill();
        if (m_in.m_bits >= kTableBits) {
            const Entry e = m_table[m_in.m_hold >> (64 - kTableBits)];
            if (e.kind == kInvalid) return -1;
            m_in.Skip(e.length);
            if (e.kind != kDeeper) return e.value;
            node = e.value;
        }
        for (;;) {
            uint32_t bit;
            if (!m_in.Get(1, bit)) return -1;
            node = m_nodes[node].child[bit];
            if (node < 0) return -1;
            if (m_nodes[node].symbol >= 0) return m_nodes[node].symbol;
        }
    }

    BitReader m_in;
    std::vector<Node> m_nodes;
    Entry m_table[1u << kTableBits];
};

}  // namespace

bool DecodeBitStream(ByteSource& source, CMemoryFile& out, int64_t expected) {
    out.Empty();
    if (expected == 0) return true;  // an empty source has no bit stream
    const size_t capacity = static_cast<size_t>(out.GetCapacity());
    if (expected > 0 && static_cast<uint64_t>(expected) > capacity) return false;
    const size_t limit = expected > 0 ? static_cast<size_t>(expected) : capacity;

    size_t written = 0;
    try {
        std::unique_ptr<Decoder> decoder(new Decoder(source));
        if (!decoder->ReadHeader() ||
            !decoder->DecodeData(out.GetMemoryPointer(), limit, expected, written))
            return false;
    } catch (const std::bad_alloc&) {
        return false;  // out of memory is a failed decode, never the end of the process
    }
    return out.CommitWritten(static_cast<unsigned>(written));
}

}  // namespace tarnquile_internal
