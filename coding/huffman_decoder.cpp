/*
 * Decodes a Huffman stream from memory or from a C stream into a memory file. Each Decode looks
 * for the magic and the recorded length, wraps the remaining bytes in a ByteSource and leaves the
 * bit-level work to DecodeBitStream, which pulls chunks through Next. GetOriginalSize reads the
 * same 14-byte header without decoding. The decoder objects keep no state between calls, and the
 * path overloads only open, delegate and close.
 */
#include "coding/huffman_decoder.h"

#include <cstring>
#include <new>
#include <vector>

#include "coding/huffman_bitstream.h"
#include "coding/regular_file.h"
#include "platform/byte_order.h"

using tarnquile_internal::ByteSource;
using tarnquile_internal::DecodeBitStream;
using tarnquile_internal::kMagic;

namespace {

// Korean for "An error occurred while reading the file."
constexpr const char* kReadError = "파일을 읽는 도중에 오류가 발생했습니다.";

using platform::LoadLe32;

class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t* begin, const uint8_t* end) : m_begin(begin), m_end(end) {}
    bool Next(const uint8_t*& begin, const uint8_t*& end) override {
        // The whole range goes out as one chunk, so the second call reports the end; an empty
        // range reports it at once.
        if (m_given || m_begin == m_end) return false;
        m_given = true;
        begin = m_begin;
        end = m_end;
        return true;
    }

private:
    const uint8_t* m_begin;
    const uint8_t* m_end;
    bool m_given = false;
};

// Reads the stream in blocks; bytes already read while looking for the magic come first.
class FileSource : public ByteSource {
public:
    FileSource(FILE* file, const uint8_t* prefix, size_t prefixLength)
        : m_file(file), m_prefix(prefix, prefix + prefixLength) {}
    bool Next(const uint8_t*& begin, const uint8_t*& end) override {
        if (!m_prefix.empty() && !m_prefixGiven) {
            m_prefixGiven = true;
            begin = m_prefix.data();
            end = begin + m_prefix.size();
            return true;
        }
        // The 64 KiB block is allocated on the first real read and reused by later ones, so a
        // chunk is valid only until the next call.
        if (m_block.empty()) m_block.resize(1 << 16);
        size_t n = std::fread(m_block.data(), 1, m_block.size(), m_file);
        // A read error ends the input just as end of file does; if the end symbol has not been
        // reached by then, the decode fails.
        if (n == 0) return false;
        begin = m_block.data();
        end = begin + n;
        return true;
    }

private:
    FILE* m_file;
    std::vector<uint8_t> m_prefix;
    bool m_prefixGiven = false;
    std::vector<uint8_t> m_block;
};

}  // namespace

// ---- CWinMemDecoderMem

CWinMemDecoderMem::CWinMemDecoderMem() = default;

CWinMemDecoderMem::~CWinMemDecoderMem() = default;

void CWinMemDecoderMem::Reset() {}

void CWinMemDecoderMem::aide() { std::fprintf(stderr, "%s\n", kReadError); }

int CWinMemDecoderMem::Decode(CMemoryFile* input, CMemoryFile* output,
                              const std::string& /*ignored*/) {
    // Input and output must differ because DecodeBitStream empties the output before it reads any
    // input.
    if (!input || !output || input == output) return -1;
    Reset();
    input->SeekToBegin();
    output->SeekToBegin();
    const uint8_t* data = input->GetMemoryPointer();
    const size_t length = input->GetLength();
    size_t start = 0;
    // -1 means no recorded length: the output's capacity is then the only limit, and the end
    // symbol alone marks the end.
    int64_t expected = -1;
    // With the magic present, 10 to 13 bytes means the length field is cut, so the stream is
    // refused. Without it, bit data starts at byte 0.
    if (length >= 10 && std::memcmp(data, kMagic, 10) == 0) {
        if (length < 14) {
            output->Empty();
            return -1;
        }
        expected = LoadLe32(data + 10);
        start = 14;
    }
    MemorySource source(data + start, data + length);
    const bool ok = DecodeBitStream(source, *output, expected);
    input->SeekToBegin();
    output->SeekToBegin();
    return ok ? 0 : -1;
}

int CWinMemDecoderMem::GetOriginalSize(CMemoryFile* input, const std::string& /*ignored*/) {
    if (!input) return 0;
    input->SeekToBegin();
    uint8_t header[14];
    if (input->Read(header, 14) == 14 && std::memcmp(header, kMagic, 10) == 0)
        return static_cast<int>(LoadLe32(header + 10));
    input->SeekToBegin();
    return 0;
}

// ---- CWinDecoderMem

CWinDecoderMem::CWinDecoderMem() = default;

CWinDecoderMem::~CWinDecoderMem() = default;

void CWinDecoderMem::Reset() {}

void CWinDecoderMem::aide() { std::fprintf(stderr, "%s\n", kReadError); }

int CWinDecoderMem::Decode(FILE* input, CMemoryFile* output, const std::string& /*ignored*/) {
    if (!input || !output) return -1;
    Reset();
    output->SeekToBegin();
    // From the beginning, so an earlier GetOriginalSize on the same stream changes nothing.
    std::fseek(input, 0, SEEK_SET);
    uint8_t header[14];
    // Only the 10 magic bytes are read at first. If they don't match they are already stream data,
    // and FileSource replays them, so no second seek is needed. A 7-byte stream gives a prefix of
    // 7.
    size_t got = std::fread(header, 1, 10, input);
    int64_t expected = -1;
    size_t prefix = got;
    if (got == 10 && std::memcmp(header, kMagic, 10) == 0) {
        if (std::fread(header + 10, 1, 4, input) != 4) {
            output->Empty();
            return -1;
        }
        expected = LoadLe32(header + 10);
        // The header is consumed, so nothing is replayed and the next read starts at byte 14.
        prefix = 0;
    }
    bool ok = false;
    try {
        FileSource source(input, header, prefix);
        ok = DecodeBitStream(source, *output, expected);
    } catch (const std::bad_alloc&) {
        // DecodeBitStream handles its own allocation failures; this one comes from copying the
        // prefix, before the output has been emptied.
        output->Empty();
    }
    output->SeekToBegin();
    return ok ? 0 : -1;
}

int CWinDecoderMem::Decode(const std::string& path, CMemoryFile* output,
                           const std::string& ignored) {
    FILE* f = coding_detail::OpenRegularStream(path, O_RDONLY, "rb");
    if (!f) return -1;
    const int result = Decode(f, output, ignored);
    std::fclose(f);
    return result;
}

uint32_t CWinDecoderMem::GetOriginalSize(FILE* input, const std::string& /*ignored*/) {
    if (!input) return 0;
    std::fseek(input, 0, SEEK_SET);
    uint8_t header[14];
    if (std::fread(header, 1, 14, input) == 14 && std::memcmp(header, kMagic, 10) == 0)
        return LoadLe32(header + 10);
    // Fewer than 14 bytes or another magic: rewinding undoes the partial read.
    std::fseek(input, 0, SEEK_SET);
    return 0;
}

uint32_t CWinDecoderMem::GetOriginalSize(const std::string& path, const std::string& ignored) {
    FILE* f = coding_detail::OpenRegularStream(path, O_RDONLY, "rb");
    if (!f) return 0xFFFFFFFFu;
    const uint32_t result = GetOriginalSize(f, ignored);
    std::fclose(f);
    return result;
}
