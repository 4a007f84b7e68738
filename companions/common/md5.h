#pragma once
// MD5 digests as the update lists carry them: 32 lower-case hexadecimal characters.
#include <cstddef>
#include <cstdint>
#include <string>

class CMD5 {
public:
    virtual ~CMD5();
    // Digests the buffer (RFC 1321) and keeps its text. Always true.
    bool Compute(const void* data, size_t length);
    // The digest text, or null before a computation.
    const char* GetHex() const { return m_valid ? m_hex : nullptr; }

private:
    bool m_valid = false;
    uint8_t m_digest[16] = {};
    char m_hex[33] = {};
};

std::string MD5OfBuffer(const void* data, size_t length);

// A digest fed piece by piece, as a download arrives.
class Md5Stream {
public:
    Md5Stream();
    ~Md5Stream();
    Md5Stream(const Md5Stream&) = delete;
    Md5Stream& operator=(const Md5Stream&) = delete;
    void Update(const void* data, size_t length);
    // The digest text of everything fed; empty when the crypto library failed.
    std::string Hex();

private:
    struct Context;
    Context* m_ctx;
};

// The digest of a regular file, read in blocks. A missing or unreadable path, a folder or a
// FIFO gives false and an empty text, without blocking.
bool GetFileMD5(const std::string& path, std::string& out);
