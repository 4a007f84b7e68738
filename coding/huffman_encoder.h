// CWinMemEncoder: static (two-pass) Huffman coder of a memory file into a disk file.
//
// Stream layout: "tarnquile1" (10 bytes), the source length (u32 little-endian), then a bit
// stream packed most significant bit first: the symbol set, the code table, the codes of the
// data and of the end symbol 256, zero bits to the byte boundary. For an empty source the
// stream ends after the length. The decoders are in huffman_decoder.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "coding/memory_file.h"

// Encoder tree node: symbol 0..255 a byte, 256 the end symbol, 257 an interior node.
struct s_tree {
    int symbol;
    uint32_t weight;
    s_tree* left;   // branch bit 1
    s_tree* right;  // branch bit 0
};

// A code: its bit_count low bits of a 256-bit integer stored least significant byte first;
// the most significant of those bits goes first on the wire.
struct t_bin_val {
    uint8_t bits[32];
    int bit_count;
};

class CWinMemEncoder {
public:
    CWinMemEncoder();
    virtual ~CWinMemEncoder();

    CWinMemEncoder(const CWinMemEncoder&) = delete;
    CWinMemEncoder& operator=(const CWinMemEncoder&) = delete;

    // Codes the whole input (rewound before and after) into the file at outputPath, which is
    // replaced. 0 on success; -1 when the file cannot be opened or written, or memory runs out
    // (what was written stays; the result tells it is incomplete).
    int Encode(CMemoryFile* input, const std::string& outputPath, const std::string& ignored = {});

    static constexpr int kEndSymbol = 256;
    static constexpr int kInteriorSymbol = 257;

protected:
    bool encoding();
    s_tree* build_tree_encoding();
    void create_codes_table(s_tree* tree, t_bin_val* table);
    void encode_codes_table(s_tree* tree, t_bin_val* table, t_bin_val* current);
    void write_header(const t_bin_val* table);
    void write_bin_val(const t_bin_val& code);
    void fill_encoding();
    void suppress_tree(s_tree* tree);
    void Reset();
    void help();

private:
    void PutBits(uint32_t value, int count);  // count <= 32
    void FlushOut();

    CMemoryFile* m_pInput = nullptr;
    FILE* m_pOutput = nullptr;
    bool m_bWriteFailed = false;
    uint8_t m_nBitCount = 0;  // bits held in m_nBitBuffer
    uint64_t m_nBitBuffer = 0;
    std::vector<uint8_t> m_out;  // bytes waiting for fwrite
    size_t m_nOutUsed = 0;
};
