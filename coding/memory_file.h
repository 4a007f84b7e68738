// CMemoryFile: a small sequential file over a byte buffer whose capacity is chosen once.
//
// The buffer never grows. Unlike the file it replaces, it records its capacity: a write that
// would pass it is refused, so a decoder or unpacker writing into it stops at the capacity
// instead of overrunning the heap. A failed allocation leaves a file without storage
// (capacity 0) rather than ending the process.
#pragma once

#include <cstdint>
#include <string>

class CMemoryFile {
public:
    // A buffer of `size` bytes (zero-filled), empty name, position 0, length 0. A negative size
    // or a failed allocation gives a file without storage (GetCapacity() == 0).
    explicit CMemoryFile(int size);
    CMemoryFile();  // 10-byte buffer
    virtual ~CMemoryFile();

    CMemoryFile(const CMemoryFile&) = delete;
    CMemoryFile& operator=(const CMemoryFile&) = delete;
    CMemoryFile(CMemoryFile&& other) noexcept;
    CMemoryFile& operator=(CMemoryFile&& other) noexcept;

    // Byte at the position (0..255), advancing by one; -1 at or past the end.
    int Read();
    // Copies min(count, length - position) bytes and advances; 0 at or past the end.
    unsigned Read(void* buffer, unsigned count);

    // At position == length appends the low byte, at position < length overwrites it; returns
    // the value. -1 (nothing written) when position > length or the capacity is full.
    int Write(int value);
    // Appends or overwrites `count` bytes from the position on; the length becomes the larger
    // of the old length and the new position. Writes nothing and returns false when
    // position > length or the bytes would pass the capacity.
    bool Write(const void* buffer, unsigned count);
    // Takes `count` bytes that the caller placed through GetMemoryPointer() from the position
    // on as written, exactly as Write would; false (nothing changes) where Write would refuse.
    bool CommitWritten(unsigned count);

    // Origin 0: from the start, 1: from the position, 2: from the end (only negative offsets
    // whose magnitude is below the length). Returns the new position, or -1 leaving it as it is.
    long Seek(long offset, unsigned origin);
    void SeekToBegin();
    uint32_t SeekToEnd();
    uint32_t GetPosition() const;
    uint32_t GetLength() const;
    bool IsEnd() const;

    // Lends the buffer (null when the file has no storage); the file keeps ownership.
    uint8_t* GetMemoryPointer() const;
    // Bytes the buffer holds; writes never pass it.
    int GetCapacity() const;

    // Replaces the buffer with a new zero-filled one of `size` bytes; the old contents are lost.
    // Name is kept; position and length are kept but cut to the new capacity so that reads stay
    // inside the buffer. Returns false (no storage) when the allocation fails.
    bool SetSize(int size);
    // Drops the last n bytes when 0 < n < length; the position is not changed.
    void ReduceSize(int n);
    // Frees the buffer, empties the name, position and length 0. Always true.
    bool Reset();
    // Releases the buffer and empties the name; returns 0.
    int Close();
    // Position and length 0, keeping the storage and the name.
    void Empty();

    // Writes the first length bytes into the file at `path` (created or truncated). False when
    // the file cannot be created or not every byte reached it. The position is not changed.
    bool Flush(const std::string& path, const std::string& ignored = {});

    const std::string& GetName() const { return m_strName; }
    void SetName(const std::string& name) { m_strName = name; }

private:
    void Release();

    std::string m_strName;
    uint8_t* m_pBuffer = nullptr;
    int32_t m_nPosition = 0;
    int32_t m_nLength = 0;
    int32_t m_nCapacity = 0;
};
