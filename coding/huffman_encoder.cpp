/*
 * Compresses a memory file into a Huffman stream on disk. Encode writes the magic and length, then
 * encoding() counts bytes, builds the tree, turns it into a code table and emits the symbol set,
 * the codes, the data and an end symbol, in the order the decoder reads them. All bits pass
 * through PutBits, which gathers them in a 64-bit buffer, moves whole 32-bit words to m_out and
 * has FlushOut write that out in chunks. Write errors are remembered in m_bWriteFailed and
 * reported only when Encode finishes.
 */
#include "coding/huffman_encoder.h"

#include "coding/huffman_bitstream.h"
#include "coding/regular_file.h"

#include <algorithm>
#include <cstring>
#include <new>

using tarnquile_internal::kMagic;

namespace {

constexpr size_t kOutChunk = 1 << 20;

// Bit 0 is the last branch before the leaf and the highest used bit is the branch at the root. Bit
// 10 is bit 2 of byte 1.
bool CodeBit(const t_bin_val& code, int i) { return (code.bits[i >> 3] >> (i & 7)) & 1; }

// Bits [from, from + count) of the code as an integer, count <= 32.
uint32_t CodeSlice(const t_bin_val& code, int from, int count) {
    uint32_t v = 0;
    // Going from the top down leaves bit `from` lowest: bits 2, 1, 0 of 1, 1, 0 give 1, 3, then 6.
    // A count of 0 gives 0.
    for (int i = from + count - 1; i >= from; --i) v = (v << 1) | (CodeBit(code, i) ? 1u : 0u);
    return v;
}

// Heaviest first; equal weights keep their order, so the output is the same on every run.
void SortByWeight(std::vector<s_tree*>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const s_tree* a, const s_tree* b) { return a->weight > b->weight; });
}

}  // namespace

// The value must have no bits set above `count`, or they would corrupt bits already pending.
inline void CWinMemEncoder::PutBits(uint32_t value, int count) {
    // Keeps fewer than 32 bits pending, so a 32-bit value always fits the 64-bit buffer.
    m_nBitBuffer = (m_nBitBuffer << count) | value;
    m_nBitCount = static_cast<uint8_t>(m_nBitCount + count);
    if (m_nBitCount >= 32) {
        m_nBitCount -= 32;
        // With 30 bits pending, adding 5 makes 35: the oldest 32 go out and 3 stay. Written bits
        // linger above them in the buffer, but the cast drops them.
        const uint32_t w = static_cast<uint32_t>(m_nBitBuffer >> m_nBitCount);
        uint8_t* o = m_out.data() + m_nOutUsed;
        o[0] = static_cast<uint8_t>(w >> 24);
        o[1] = static_cast<uint8_t>(w >> 16);
        o[2] = static_cast<uint8_t>(w >> 8);
        o[3] = static_cast<uint8_t>(w);
        m_nOutUsed += 4;
        if (m_nOutUsed >= kOutChunk) FlushOut();
    }
}

CWinMemEncoder::CWinMemEncoder() = default;

CWinMemEncoder::~CWinMemEncoder() = default;

void CWinMemEncoder::Reset() {
    m_nBitCount = 0;
    m_nBitBuffer = 0;
    m_nOutUsed = 0;
    m_bWriteFailed = false;
}

void CWinMemEncoder::help() {}

int CWinMemEncoder::Encode(CMemoryFile* input, const std::string& outputPath,
                           const std::string& /*ignored*/) {
    if (!input) return -1;
    Reset();
    input->SeekToBegin();
    try {
        // Allocated before the file is opened, so running out of memory doesn't truncate an
        // existing file. The 64 spare bytes take the overshoot past kOutChunk: the 14-byte header
        // makes the first flush come at kOutChunk + 2.
        m_out.resize(kOutChunk + 64);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    m_pOutput = coding_detail::OpenRegularStream(outputPath, O_WRONLY | O_CREAT | O_TRUNC, "wb");
    if (!m_pOutput) return -1;
    m_pInput = input;

    uint32_t length = input->GetLength();
    std::memcpy(m_out.data(), kMagic, sizeof kMagic);
    // Lowest byte first: a length of 300 is stored as 2C 01 00 00. An empty input produces just
    // these 14 bytes.
    for (int i = 0; i < 4; ++i) m_out[10 + i] = static_cast<uint8_t>(length >> (8 * i));
    m_nOutUsed = 14;

    bool ok = encoding();
    FlushOut();
    // Closing writes out what stdio still buffers, so a full disk may show up only here.
    if (std::fclose(m_pOutput) != 0) ok = false;
    m_pOutput = nullptr;
    ok = ok && !m_bWriteFailed;
    input->SeekToBegin();
    m_pInput = nullptr;
    // Swapping with an empty vector releases the buffer; clear() would keep its capacity.
    std::vector<uint8_t>().swap(m_out);
    // A failed file is left as it is: removing a path we were handed could remove something
    // that is not ours (a device, a file another program also writes).
    return ok ? 0 : -1;
}

// Returns false only when the tree can't be built. Empty input must leave early, because the steps
// below need at least one byte value beside the end symbol.
bool CWinMemEncoder::encoding() {
    const uint32_t length = m_pInput->GetLength();
    if (length == 0) return true;

    s_tree* tree = build_tree_encoding();
    if (!tree) return false;
    t_bin_val table[257];
    create_codes_table(tree, table);
    // The table holds copies of the codes, so the tree is no longer needed.
    suppress_tree(tree);
    write_header(table);
    m_pInput->SeekToBegin();

    // Codes of up to 32 bits go out whole; longer ones (only for very skewed data) in slices.
    uint32_t fast_code[257];
    int fast_len[257];
    for (int s = 0; s < 257; ++s) {
        fast_len[s] = table[s].bit_count;
        fast_code[s] = fast_len[s] <= 32 ? CodeSlice(table[s], 0, fast_len[s]) : 0;
    }
    const uint8_t* data = m_pInput->GetMemoryPointer();
    for (uint32_t i = 0; i < length; ++i) {
        const int s = data[i];
        if (fast_len[s] <= 32) {
            PutBits(fast_code[s], fast_len[s]);
        } else {
            write_bin_val(table[s]);
        }
    }
    write_bin_val(table[kEndSymbol]);
    fill_encoding();
    m_pInput->SeekToEnd();
    return true;
}

s_tree* CWinMemEncoder::build_tree_encoding() {
    // Every node made so far hangs below one of the items, so a failure frees them all.
    std::vector<s_tree*> items;
    try {
        // Room for 256 byte values and the end symbol. The later push_back calls never reallocate,
        // so they can't throw and leak a leaf.
        items.reserve(257);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    auto fail = [this, &items]() -> s_tree* {
        for (s_tree* n : items) suppress_tree(n);
        return nullptr;
    };

    uint32_t counts[256] = {};
    const uint8_t* data = m_pInput->GetMemoryPointer();
    const uint32_t length = m_pInput->GetLength();
    for (uint32_t i = 0; i < length; ++i) ++counts[data[i]];

    // The end symbol's weight of 1 keeps it through the trimming below. With non-empty input at
    // least two leaves remain, so the root is never a leaf and every used symbol gets a code of at
    // least one bit.
    for (int s = 0; s <= kEndSymbol; ++s) {
        auto* leaf =
            new (std::nothrow) s_tree{s, s == kEndSymbol ? 1u : counts[s], nullptr, nullptr};
        if (!leaf) return fail();
        items.push_back(leaf);
    }
    SortByWeight(items);
    while (!items.empty() && items.back()->weight == 0) {
        delete items.back();
        items.pop_back();
    }

    // The two lightest items sit at the back and are joined until one root is left. Weights 5, 2,
    // 1 become 5, 3 and then 8, giving codes of 1, 2 and 2 bits.
    while (items.size() > 1) {
        s_tree* lightest = items[items.size() - 1];
        s_tree* next = items[items.size() - 2];
        auto* node = new (std::nothrow)
            s_tree{kInteriorSymbol, lightest->weight + next->weight, lightest, next};
        if (!node) return fail();
        // The new node takes its child's slot only after its allocation succeeded, so a failure
        // finds each node reachable exactly once and frees it once.
        items[items.size() - 2] = node;
        items.pop_back();
        SortByWeight(items);
    }
    return items.front();
}

void CWinMemEncoder::create_codes_table(s_tree* tree, t_bin_val* table) {
    // A bit_count of 0 marks a symbol that does not occur; write_header relies on it.
    for (int s = 0; s < 257; ++s) table[s] = t_bin_val{{}, 0};
    t_bin_val current{{}, 0};
    encode_codes_table(tree, table, &current);
}

void CWinMemEncoder::encode_codes_table(s_tree* tree, t_bin_val* table, t_bin_val* current) {
    if (!tree->left && !tree->right) {
        table[tree->symbol] = *current;
        return;
    }
    // Appending a bit shifts the 256-bit code left by one: the root's bit stays most significant.
    for (int bit = 1; bit >= 0; --bit) {
        s_tree* child = bit ? tree->left : tree->right;
        t_bin_val next{{}, current->bit_count + 1};
        unsigned carry = static_cast<unsigned>(bit);
        // The top bit of each byte moves into the next: appending 1 to a byte 0 of 0x80 leaves
        // 0x01 there and carries 1 into byte 1. At most 257 leaves means at most 256 levels, which
        // the 32 bytes can hold.
        for (int i = 0; i < 32; ++i) {
            unsigned b = current->bits[i];
            next.bits[i] = static_cast<uint8_t>((b << 1) | carry);
            carry = b >> 7;
        }
        encode_codes_table(child, table, &next);
    }
}

void CWinMemEncoder::write_header(const t_bin_val* table) {
    int present = 0;
    for (int s = 0; s < 256; ++s) present += table[s].bit_count > 0;
    // A list costs 6 + 8n bits and the bitmap 257: 31 symbols take 254 bits as a list, 32 would
    // take 262.
    if (present > 31) {
        PutBits(1, 1);
        for (int s = 0; s < 256; ++s) PutBits(table[s].bit_count > 0, 1);
    } else {
        PutBits(0, 1);
        // Stored less one, as there is always at least one byte value. The list below ascends, and
        // the decoder rejects any other order.
        PutBits(static_cast<uint32_t>(present - 1), 5);
        for (int s = 0; s < 256; ++s)
            if (table[s].bit_count > 0) PutBits(static_cast<uint32_t>(s), 8);
    }
    // Codes follow in symbol order with the end symbol last, so the decoder can match them to the
    // set without repeated symbol numbers.
    for (int s = 0; s <= kEndSymbol; ++s) {
        const int len = table[s].bit_count;
        if (len == 0) continue;
        // Lengths are stored less one: 5 goes out as a 0 bit and 4 in 5 bits, 40 as a 1 bit and 39
        // in 8 bits.
        if (len > 32) {
            PutBits(1, 1);
            PutBits(static_cast<uint32_t>(len - 1), 8);
        } else {
            PutBits(0, 1);
            PutBits(static_cast<uint32_t>(len - 1), 5);
        }
        write_bin_val(table[s]);
    }
}

void CWinMemEncoder::write_bin_val(const t_bin_val& code) {
    int left = code.bit_count;
    while (left > 0) {
        const int n = left < 32 ? left : 32;
        // The root end goes first: a 40-bit code is sent as bits 8 to 39, then bits 0 to 7.
        PutBits(CodeSlice(code, left - n, n), n);
        left -= n;
    }
}

void CWinMemEncoder::fill_encoding() {
    // Zero bits complete the last byte: 13 pending bits become 16, or two bytes. If padding
    // reaches 32, PutBits emits the word itself and the loop finds nothing.
    if (m_nBitCount % 8) PutBits(0, 8 - m_nBitCount % 8);
    while (m_nBitCount >= 8) {
        m_nBitCount -= 8;
        m_out[m_nOutUsed++] = static_cast<uint8_t>(m_nBitBuffer >> m_nBitCount);
    }
}

void CWinMemEncoder::suppress_tree(s_tree* tree) {
    if (!tree) return;
    suppress_tree(tree->left);
    suppress_tree(tree->right);
    delete tree;
}

void CWinMemEncoder::FlushOut() {
    if (m_nOutUsed == 0 || !m_pOutput) return;
    // The flag stays set until the next Reset. The buffer is emptied even after a failed write, so
    // encoding can run on without overrunning m_out.
    if (std::fwrite(m_out.data(), 1, m_nOutUsed, m_pOutput) != m_nOutUsed) m_bWriteFailed = true;
    m_nOutUsed = 0;
}
