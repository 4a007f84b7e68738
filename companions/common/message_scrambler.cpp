/*
 * Provides a byte stream of fixed capacity in memory and a keyed XOR transform that rewrites such
 * a stream in place. The transform reads from the start, masks each byte with values picked by two
 * keys, collects the result in a second stream and copies it back. The mask depends on the keys,
 * the mode and the byte's position, not on the data, so running it again with the same arguments
 * restores the input.
 */
#include "companions/common/message_scrambler.h"

#include <algorithm>
#include <cctype>

#include "companions/common/back_office_keys.h"

CMemoryStream::CMemoryStream(size_t capacity) : m_data(capacity) {}

CMemoryStream::~CMemoryStream() = default;

// Clamps to the capacity, not to the written length. Beyond that length reads and single-byte
// writes give -1 and Write does nothing, so no gap of unwritten bytes can form.
void CMemoryStream::Seek(size_t position) { m_nPosition = std::min(position, m_data.size()); }

int CMemoryStream::GetByte() {
    if (m_nPosition >= m_nLength) return -1;
    return m_data[m_nPosition++];
}

int CMemoryStream::PutByte(int value) {
    if (m_nPosition > m_nLength || m_nPosition >= m_data.size()) return -1;
    // Just the low byte is stored, though the caller gets its value back whole: 0x1FF stores 0xFF
    // and returns 0x1FF.
    m_data[m_nPosition++] = static_cast<uint8_t>(value);
    m_nLength = std::max(m_nLength, m_nPosition);
    return value;
}

void CMemoryStream::Write(const uint8_t* bytes, size_t count) {
    if (!bytes || m_nPosition > m_nLength) return;
    // What does not fit is dropped without a sign: with capacity 10 and position 8, a write of 5
    // bytes stores 2.
    const size_t n = std::min(count, m_data.size() - m_nPosition);
    std::copy(bytes, bytes + n, m_data.begin() + static_cast<std::ptrdiff_t>(m_nPosition));
    m_nPosition += n;
    m_nLength = std::max(m_nLength, m_nPosition);
}

uint8_t* CMemoryStream::Reallocate(size_t size) {
    // The old contents are zeroed while the length survives up to the new size, and the position
    // is not moved; callers must rewind and write again.
    m_data.assign(size, 0);
    m_nLength = std::min(m_nLength, size);
    return m_data.data();
}

int PutByteToStream(int value, CMemoryStream* stream) { return stream ? stream->PutByte(value) : -1; }

namespace {

// A digit's count: "0" to "9" 0 to 9, "A" to "Z" 10 to 35, anything else 0.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 0;
}

}  // namespace

bool CMessageScrambler::Scramble(CMemoryStream* stream, const std::string& keyA, const std::string& passphrase,
                                 const std::string& keyB, int mode) const {
    // Every refusal comes before the stream is touched, so false means it is unchanged.
    if (!stream || passphrase != backoffice::kScramblePassphrase) return false;
    const uint32_t* table = nullptr;
    switch (mode) {
    case 1:
    case 2: table = backoffice::kScrambleTable1; break;
    case 3: table = backoffice::kScrambleTable2; break;
    case 4: table = backoffice::kScrambleTable3; break;
    default: return false;
    }
    std::string digits;
    for (char c : keyA)
        if (c != '{' && c != '}' && c != '-') digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int index[64];
    for (int i = 0; i < 64; ++i) {
        const size_t at = static_cast<size_t>(i % 32);
        // A key that is no GUID could point past the table: its indexes wrap round it.
        index[i] = ((at < digits.size() ? DigitValue(digits[at]) : 0) + (i >= 32 ? 16 : 0)) % 32;
    }
    int key[32];
    // Missing characters count as 0 and leave the data as it is. Sign extension has no effect,
    // since only the low byte of the result is kept.
    for (size_t i = 0; i < 32; ++i) key[i] = i < keyB.size() ? static_cast<signed char>(keyB[i]) : 0;

    CMemoryStream out(stream->GetLength());
    out.m_strName = stream->m_strName;
    stream->Rewind();
    // The two counters run apart. Byte 0 takes all 64 table picks, byte 63 only the last, byte 64
    // none, and byte 65 starts over; the key counter does the same every 33 bytes. The combined
    // mask therefore repeats after 65 * 33 = 2145 bytes.
    int p = 0, q = 0;
    for (int b = stream->GetByte(); b != -1; b = stream->GetByte()) {
        uint32_t v = static_cast<uint32_t>(b);
        if (p < 64) {
            for (int j = p; j < 64; ++j) v ^= table[index[j]];
            ++p;
        } else {
            p = 0;
        }
        if (q < 32) {
            for (int j = q; j < 32; ++j) v ^= static_cast<uint32_t>(key[j]);
            ++q;
        } else {
            q = 0;
        }
        out.PutByte(static_cast<int>(v & 0xFF));
    }
    out.Rewind();
    stream->Reallocate(out.GetLength());
    // Reading left the position at the end, where Write would find no room.
    stream->Rewind();
    stream->Write(out.GetData(), out.GetLength());
    stream->Rewind();
    return true;
}

// The stream is as large as the buffer, so no byte is cut, and a second pass over the result gives
// the original bytes.
std::vector<uint8_t> ScrambleBuffer(std::vector<uint8_t> bytes) {
    CMemoryStream stream(bytes.size());
    stream.Write(bytes.data(), bytes.size());
    CMessageScrambler().Scramble(&stream, backoffice::kScrambleKeyA, backoffice::kScramblePassphrase,
                                 backoffice::kScrambleKeyB, 1);
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetLength());
}
