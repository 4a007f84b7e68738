#include "pdfwriter/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace pdfwriter {

namespace {

constexpr size_t kBufferSize = 64 * 1024;

std::string RandomSuffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::string s;
    for (int i = 0; i < 8; ++i) s += kChars[rd() % (sizeof kChars - 1)];
    return s;
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

void OutputFile::SetError(const std::string& what, int err) {
    if (m_error.empty()) m_error = what + ": " + std::strerror(err);
}

bool OutputFile::Open(const std::string& targetPath) {
    Discard();
    m_error.clear();
    m_offset = 0;
    m_target = targetPath;
    struct stat st {};
    if (::stat(targetPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        SetError("cannot write " + targetPath, EISDIR);
        return false;
    }
    const size_t slash = targetPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : targetPath.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? targetPath : targetPath.substr(slash + 1);
    for (int attempt = 0; attempt < 16; ++attempt) {
        m_temp = folder + "." + base + "." + RandomSuffix() + ".part";
        m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (m_fd >= 0) break;
        if (errno != EEXIST) break;
    }
    if (m_fd < 0) {
        SetError("cannot create a file in the folder of " + targetPath, errno);
        m_temp.clear();
        return false;
    }
    m_buffer.reserve(kBufferSize);
    return true;
}

void OutputFile::WriteAll(const char* data, size_t size) {
    while (size > 0 && !Failed()) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetError("cannot write " + m_target, errno);
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void OutputFile::Flush() {
    if (!m_buffer.empty()) WriteAll(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

void OutputFile::Write(std::string_view bytes) {
    if (m_fd < 0 || Failed()) return;
    if (m_buffer.size() + bytes.size() > kBufferSize) Flush();
    if (bytes.size() >= kBufferSize) {
        WriteAll(bytes.data(), bytes.size());
    } else {
        m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    }
    m_offset += bytes.size();
}

void OutputFile::WriteBlock(const void* data, size_t size) {
    if (m_fd < 0 || Failed()) return;
    if (!m_buffer.empty()) {
        // The buffered dictionary and the block leave in one call.
        iovec parts[2] = {{m_buffer.data(), m_buffer.size()}, {const_cast<void*>(data), size}};
        const size_t total = m_buffer.size() + size;
        ssize_t n;
        do n = ::writev(m_fd, parts, 2);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            SetError("cannot write " + m_target, errno);
            return;
        }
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
    if (m_fd < 0) return false;
    Flush();
    // close() is where a delayed write error (a full disk on NFS) can still show.
    if (::close(m_fd) != 0) SetError("cannot write " + m_target, errno);
    m_fd = -1;
    if (!Failed() && ::rename(m_temp.c_str(), m_target.c_str()) != 0)
        SetError("cannot replace " + m_target, errno);
    if (Failed()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
        return false;
    }
    m_temp.clear();
    return true;
}

void OutputFile::Discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
    m_buffer.clear();
}

}  // namespace pdfwriter
