#pragma once
// The byte scrambler of the back office's messages: every byte is combined by exclusive or
// with terms that depend only on its place in the message, so the same operation scrambles a
// plain body and unscrambles a scrambled reply. It is no protection (its keystream is fixed
// and ships with every program); it only keeps the exchange's form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A byte buffer of fixed capacity with a read and write position.
class CMemoryStream {
public:
    explicit CMemoryStream(size_t capacity);
    virtual ~CMemoryStream();
    CMemoryStream(const CMemoryStream&) = delete;
    CMemoryStream& operator=(const CMemoryStream&) = delete;

    void Rewind() { m_nPosition = 0; }
    // Moves the position (0 to the capacity; further is taken as the capacity).
    void Seek(size_t position);
    size_t GetPosition() const { return m_nPosition; }
    // The byte at the position (0 to 255) and moves past it; -1 at the end.
    int GetByte();
    // At the end, appends the value's low byte; inside the data, overwrites the byte at the
    // position; either way moves past it and returns the value. -1, with nothing written,
    // when the position lies beyond the length or the capacity is full.
    int PutByte(int value);
    // Writes from the position on (overwriting, then appending), never past the capacity;
    // nothing when the position lies beyond the length.
    void Write(const uint8_t* bytes, size_t count);
    size_t GetLength() const { return m_nLength; }
    size_t GetCapacity() const { return m_data.size(); }
    const uint8_t* GetData() const { return m_data.data(); }
    // A new buffer of `size` bytes in place of the old; position and length stay (the length
    // cut to the new capacity), the content is zero until written.
    uint8_t* Reallocate(size_t size);

    std::string m_strName;  // carried along by the scrambler

private:
    std::vector<uint8_t> m_data;
    size_t m_nPosition = 0;
    size_t m_nLength = 0;
};

int PutByteToStream(int value, CMemoryStream* stream);

class CMessageScrambler {
public:
    virtual ~CMessageScrambler() = default;
    // Scrambles the stream in place with the given key material and table mode (1 and 2 the
    // first table, 3 the second, 4 the third). False, the stream unchanged, for a passphrase
    // other than the build's, another mode or no stream.
    bool Scramble(CMemoryStream* stream, const std::string& keyA, const std::string& passphrase,
                  const std::string& keyB, int mode) const;
};

// Scrambles (or unscrambles) bytes with the build's keys, mode 1.
std::vector<uint8_t> ScrambleBuffer(std::vector<uint8_t> bytes);
