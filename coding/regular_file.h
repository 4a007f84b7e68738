#pragma once
// Files the coding library opens by name: only regular files, and the open never waits (a
// FIFO without its other end, a device), so a bad name fails at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace coding_detail {

// A descriptor for `path`, or -1 when it cannot be opened or is no regular file.
inline int OpenRegular(const std::string& path, int flags, mode_t mode = 0) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The same as a stdio stream ("rb" for O_RDONLY, "wb" for O_WRONLY).
inline FILE* OpenRegularStream(const std::string& path, int flags, const char* mode) {
    const int fd = OpenRegular(path, flags, 0666);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, mode);
    if (!f) ::close(fd);
    return f;
}

}  // namespace coding_detail
