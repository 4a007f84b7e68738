#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/file_io.h"

namespace platform {
namespace {

std::string RandomSuffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::string s;
    for (int i = 0; i < 8; ++i) s += kChars[rd() % (sizeof kChars - 1)];
    return s;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the folder's entries (the new name, the removed temporary one) durable.
bool SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Some file systems cannot flush a folder (EINVAL); their entries are durable already.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

}  // namespace

DurableFile::~DurableFile() { Discard(); }

bool DurableFile::Create(const std::string& target, unsigned mode) {
    Discard();
    m_error = 0;
    m_target = target;
    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    struct stat st {};
    if (base.empty() || (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        m_error = EISDIR;
        return false;
    }
    const std::string prefix = target.substr(0, target.size() - base.size());
    for (int attempt = 0; attempt < 16; ++attempt) {
        m_temp = prefix + "." + base + "." + RandomSuffix() + ".tmp";
        m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      static_cast<mode_t>(mode));
        if (m_fd >= 0 || errno != EEXIST) break;
    }
    if (m_fd < 0) {
        m_error = errno;
        m_temp.clear();
        return false;
    }
    return true;
}

bool DurableFile::Commit() {
    if (m_fd < 0) {
        if (!m_error) m_error = EBADF;
        return false;
    }
    const std::string folder = FolderOf(m_target);
    if (::fsync(m_fd) != 0) m_error = errno;
    // close() is where a delayed write error (a full disk on NFS) can still show.
    if (::close(m_fd) != 0 && !m_error) m_error = errno;
    m_fd = -1;
    // The contents are on the disk before the name moves; the folder is flushed once, after
    // the rename, which makes the new name durable (the temporary name never needs to be).
    if (!m_error && ::rename(m_temp.c_str(), m_target.c_str()) != 0) m_error = errno;
    if (m_error) {
        Discard();
        return false;
    }
    m_temp.clear();
    SyncFolder(folder);  // the new contents are in place whether or not this reaches the disk
    return true;
}

void DurableFile::Discard() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty()) ::unlink(m_temp.c_str());
    m_temp.clear();
}

int WriteFileDurably(const std::string& path, std::string_view bytes, unsigned mode) {
    DurableFile file;
    if (!file.Create(path, mode)) return file.Error();
    if (!WriteAll(file.Fd(), bytes.data(), bytes.size())) {
        const int error = errno ? errno : EIO;
        file.Discard();
        return error;
    }
    return file.Commit() ? 0 : file.Error();
}

}  // namespace platform
