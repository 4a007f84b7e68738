/*
 * Serves bounds-checked reads of container bytes from memory or from a file, and decodes
 * little-endian fields on top of them. An AreaReader keeps a position and an end over a borrowed
 * source, and its field methods go through Need and Read, which turn a short or failed read into
 * zeros and a lasting failure. FileSource answers small reads from one buffered window that ReadAt
 * refills, so even reading changes its state and one object must not be read by two threads at
 * once. LockShared drops that window and measures the size again, so take the lock before building
 * readers, which fix their end when constructed.
 */
#include "doclib/byte_source.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "doclib/services.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/file_io.h"

namespace doclib {
namespace {
constexpr size_t kWindowSize = 64 * 1024;
}

bool MemorySource::ReadAt(int64_t offset, void* dst, size_t n) {
    // Subtracting from the size, instead of adding offset and n, keeps a huge n from wrapping
    // round and passing the test.
    if (offset < 0 || static_cast<uint64_t>(offset) > m_size || n > m_size - static_cast<size_t>(offset))
        return false;
    if (n) std::memcpy(dst, m_data + offset, n);
    return true;
}

std::unique_ptr<FileSource> FileSource::Open(const std::string& path) {
    const int fd = TimedIO(IDX_CreateFile, [&] { return platform::OpenRegularFile(path.c_str(), O_RDONLY); });
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        // close may overwrite errno, which the caller reads to learn why Open failed.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    return std::unique_ptr<FileSource>(new FileSource(fd, static_cast<int64_t>(st.st_size)));
}

bool FileSource::LockShared(int waitMs, void (*waiting)()) {
    const uint64_t end = platform::NowMs() + static_cast<uint64_t>(std::max(waitMs, 0));
    bool told = false;
    for (;;) {
        // The lock is polled without blocking so that the deadline holds. It is tried before the
        // clock is checked, so a waitMs of 0 or less still makes one attempt.
        if (::flock(m_fd, LOCK_SH | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (!told && waiting) waiting();
        told = true;
        if (platform::NowMs() >= end) return false;
        platform::SleepMs(10);
    }
    // What was read before the lock may be from before a save: read it again.
    struct stat st {};
    if (fstat(m_fd, &st) != 0) {
        Unlock();
        return false;
    }
    m_size = static_cast<int64_t>(st.st_size);
    m_window.clear();
    m_windowStart = 0;
    return true;
}

void FileSource::Unlock() { ::flock(m_fd, LOCK_UN); }

FileSource::~FileSource() {
    TimedIO(IDX_CloseHandle, [this] { return ::close(m_fd); });
}

bool FileSource::ReadAt(int64_t offset, void* dst, size_t n) {
    if (offset < 0 || offset > m_size || static_cast<int64_t>(n) > m_size - offset) return false;
    auto* out = static_cast<uint8_t*>(dst);
    // A read of a full window or more goes straight to the caller's buffer and leaves the window
    // as it was.
    if (n >= kWindowSize) {
        size_t done = 0;
        while (done < n) {
            const ssize_t r = TimedIO(IDX_ReadFile, [&] {
                return ::pread(m_fd, out + done, n - done, offset + static_cast<int64_t>(done));
            });
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            done += static_cast<size_t>(r);
        }
        return true;
    }
    const int64_t windowEnd = m_windowStart + static_cast<int64_t>(m_window.size());
    // The new window starts at the requested offset. In a 100000-byte file with window [0, 65536),
    // reading 4 bytes at 65534 would end at 65538, so 34466 bytes are loaded from 65534.
    if (offset < m_windowStart || offset + static_cast<int64_t>(n) > windowEnd) {
        m_window.resize(static_cast<size_t>(std::min<int64_t>(kWindowSize, m_size - offset)));
        size_t done = 0;
        while (done < m_window.size()) {
            const ssize_t r = TimedIO(IDX_ReadFile, [&] {
                return ::pread(m_fd, m_window.data() + done, m_window.size() - done,
                               offset + static_cast<int64_t>(done));
            });
            if (r < 0 && errno == EINTR) continue;
            // An early end or error is not yet a failure: the bytes that did arrive may still
            // cover the request.
            if (r <= 0) break;
            done += static_cast<size_t>(r);
        }
        m_window.resize(done);
        m_windowStart = offset;
        if (done < n) return false;  // the file shrank under us
    }
    if (n) std::memcpy(out, m_window.data() + (offset - m_windowStart), n);
    return true;
}

AreaReader::AreaReader(ByteSource& source, int64_t begin, int64_t end)
    : m_source(&source), m_pos(begin), m_end(std::min(end, source.Size())) {
    if (begin < 0 || begin > m_end) m_ok = false;
}

bool AreaReader::Need(int64_t n) {
    if (!m_ok || n < 0 || n > m_end - m_pos) m_ok = false;
    return m_ok;
}

bool AreaReader::Read(void* dst, size_t n) {
    if (!Need(static_cast<int64_t>(n)) || !m_source->ReadAt(m_pos, dst, n)) {
        m_ok = false;
        // The number readers pass uninitialised buffers and ignore the result, so this is what
        // makes them return zero.
        std::memset(dst, 0, n);
        return false;
    }
    m_pos += static_cast<int64_t>(n);
    return true;
}

uint8_t AreaReader::U8() {
    uint8_t b = 0;
    Read(&b, 1);
    return b;
}

uint16_t AreaReader::U16() {
    uint8_t b[2];
    Read(b, 2);
    return platform::LoadLe16(b);
}

uint32_t AreaReader::U32() {
    uint8_t b[4];
    Read(b, 4);
    return platform::LoadLe32(b);
}

uint64_t AreaReader::U64() {
    // Separate statements fix the order: the low half comes first in the file.
    uint64_t lo = U32();
    uint64_t hi = U32();
    return lo | (hi << 32);
}

float AreaReader::F32() {
    uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

bool AreaReader::Skip(int64_t n) {
    if (!Need(n)) return false;
    m_pos += n;
    return true;
}

bool AreaReader::Bytes(int64_t n, std::vector<uint8_t>& out) {
    out.clear();
    // Checked before resizing, so a corrupt length cannot allocate more than the area holds.
    if (!Need(n)) return false;
    out.resize(static_cast<size_t>(n));
    return Read(out.data(), out.size());
}

std::u16string AreaReader::Text(int64_t n) {
    if (n % 2 != 0 || !Need(n)) {
        m_ok = false;
        return std::u16string();
    }
    std::vector<uint8_t> raw;
    if (!Bytes(n, raw)) return std::u16string();
    std::u16string text(raw.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(platform::LoadLe16(&raw[2 * i]));
    return text;
}

AreaReader AreaReader::Sub(int64_t n) {
    if (!Need(n)) {
        AreaReader failed(*m_source, 0, 0);
        failed.m_ok = false;
        return failed;
    }
    AreaReader sub(*m_source, m_pos, m_pos + n);
    // The parent moves past the whole part however much of it the sub-reader consumes, and a later
    // failure there does not reach the parent.
    m_pos += n;
    return sub;
}

}  // namespace doclib
