#include "pdfwriter/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pdfwriter {

namespace {

constexpr size_t kBufferSize = 64 * 1024;
// How much written data waits before its writing to the disk is started.
constexpr uint64_t kWritebackStep = uint64_t{1} << 20;

}  // namespace

OutputFile::~OutputFile() { Discard(); }

void OutputFile::SetError(const std::string& what, int err) {
    if (m_error.empty()) m_error = what + ": " + std::strerror(err);
}

bool OutputFile::Open(const std::string& targetPath) {
    Discard();
    m_error.clear();
    m_offset = 0;
    m_written = m_writebackStart = 0;
    m_target = targetPath;
    if (!m_file.Create(targetPath)) {
        if (m_file.Error() == EISDIR) SetError("cannot write " + targetPath, EISDIR);
        else SetError("cannot create a file in the folder of " + targetPath, m_file.Error());
        return false;
    }
    m_buffer.reserve(kBufferSize);
    return true;
}

void OutputFile::WriteAll(const char* data, size_t size) {
    while (size > 0 && !Failed()) {
        const ssize_t n = ::write(m_file.Fd(), data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetError("cannot write " + m_target, errno);
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
        m_written += static_cast<uint64_t>(n);
    }
    StartWriteback();
}

// Asks the kernel to start writing each finished stretch of the file to the disk while the
// next pages are copied, so the single flush of Commit() waits only for the last stretch
// instead of for the whole file. It only starts the writes; Commit() still flushes everything
// and reports any failure.
void OutputFile::StartWriteback() {
    if (m_written - m_writebackStart < kWritebackStep) return;
    ::sync_file_range(m_file.Fd(), static_cast<off_t>(m_writebackStart),
                      static_cast<off_t>(m_written - m_writebackStart), SYNC_FILE_RANGE_WRITE);
    m_writebackStart = m_written;
}

void OutputFile::Flush() {
    if (!m_buffer.empty()) WriteAll(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

void OutputFile::Write(std::string_view bytes) {
    if (!m_file.IsOpen() || Failed()) return;
    if (m_buffer.size() + bytes.size() > kBufferSize) Flush();
    if (bytes.size() >= kBufferSize) {
        WriteAll(bytes.data(), bytes.size());
    } else {
        m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    }
    m_offset += bytes.size();
}

void OutputFile::WriteBlock(const void* data, size_t size) {
    if (!m_file.IsOpen() || Failed()) return;
    if (!m_buffer.empty()) {
        // The buffered dictionary and the block leave in one call.
        iovec parts[2] = {{m_buffer.data(), m_buffer.size()}, {const_cast<void*>(data), size}};
        const size_t total = m_buffer.size() + size;
        ssize_t n;
        do n = ::writev(m_file.Fd(), parts, 2);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            SetError("cannot write " + m_target, errno);
            return;
        }
        m_written += static_cast<uint64_t>(n);
        // Whatever a short write left over goes out the ordinary way.
        size_t done = static_cast<size_t>(n);
        const size_t buffered = m_buffer.size();
        if (done < buffered) {
            WriteAll(m_buffer.data() + done, buffered - done);
            done = buffered;
        }
        m_buffer.clear();
        WriteAll(static_cast<const char*>(data) + (done - buffered), total - done);
    } else {
        WriteAll(static_cast<const char*>(data), size);
    }
    m_offset += size;
}

bool OutputFile::Commit() {
    if (!m_file.IsOpen()) return false;
    Flush();
    if (Failed()) {
        m_file.Discard();
        return false;
    }
    if (!m_file.Commit()) {
        SetError("cannot write " + m_target, m_file.Error());
        return false;
    }
    return true;
}

void OutputFile::Discard() {
    m_file.Discard();
    m_buffer.clear();
}

}  // namespace pdfwriter
