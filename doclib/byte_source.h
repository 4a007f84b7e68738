#pragma once
// Bounds-checked little-endian reading of container bytes, from memory or from a file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace doclib {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual int64_t Size() const = 0;
    // Reads exactly n bytes at offset; false when any of them lies outside or cannot be read.
    virtual bool ReadAt(int64_t offset, void* dst, size_t n) = 0;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    explicit MemorySource(const std::vector<uint8_t>& bytes) : MemorySource(bytes.data(), bytes.size()) {}
    int64_t Size() const override { return static_cast<int64_t>(m_size); }
    bool ReadAt(int64_t offset, void* dst, size_t n) override;

private:
    const uint8_t* m_data;
    size_t m_size;
};

// Reads a file through a small window, so that parsing many small fields costs few reads.
class FileSource final : public ByteSource {
public:
    // Null when the file cannot be opened; errno tells why.
    static std::unique_ptr<FileSource> Open(const std::string& path);
    ~FileSource() override;
    int64_t Size() const override { return m_size; }
    bool ReadAt(int64_t offset, void* dst, size_t n) override;
    // Takes a shared advisory lock on the file (a save holds an exclusive one), waiting at
    // most waitMs; `waiting` is called once when the lock is held elsewhere. The size is
    // measured again under the lock. The lock goes with the source.
    bool LockShared(int waitMs, void (*waiting)() = nullptr);
    void Unlock();

private:
    FileSource(int fd, int64_t size) : m_fd(fd), m_size(size) {}
    int m_fd;
    int64_t m_size;
    std::vector<uint8_t> m_window;
    int64_t m_windowStart = 0;
};

// A cursor over [begin, end) of a source. Any read past end, or failing, makes the reader
// fail for good and return zeros, so a parser checks ok() once after a group of fields.
class AreaReader {
public:
    AreaReader(ByteSource& source, int64_t begin, int64_t end);

    bool ok() const { return m_ok; }
    void Fail() { m_ok = false; }
    int64_t pos() const { return m_pos; }
    int64_t end() const { return m_end; }
    int64_t remaining() const { return m_ok ? m_end - m_pos : 0; }
    // True when n more bytes are there; fails the reader otherwise.
    bool Need(int64_t n);

    uint8_t U8();
    uint16_t U16();
    int16_t I16() { return static_cast<int16_t>(U16()); }
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64();
    float F32();
    bool Skip(int64_t n);
    bool Bytes(int64_t n, std::vector<uint8_t>& out);
    // n bytes of UTF-16LE text; an odd n fails the reader.
    std::u16string Text(int64_t n);
    // A reader over the next n bytes; this one moves past them.
    AreaReader Sub(int64_t n);

private:
    bool Read(void* dst, size_t n);
    ByteSource* m_source;
    int64_t m_pos;
    int64_t m_end;
    bool m_ok = true;
};

}  // namespace doclib
