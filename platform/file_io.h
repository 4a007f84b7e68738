#pragma once
// Whole reads and writes on file descriptors: loops over short transfers and EINTR.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform_export.h"

namespace platform {

// Opens `path` only when it names a regular file, and never waits doing so: a FIFO without
// a peer, a device or a folder under a book's or a package's name is refused at once (-1,
// errno EISDIR for a folder, EINVAL for anything else). The descriptor is close-on-exec and
// blocking, as a plain open would give it.
QUORVANE_PLATFORM_API int OpenRegularFile(const char* path, int flags, mode_t mode = 0);

// Writes all n bytes at the file position; false on any error.
QUORVANE_PLATFORM_API bool WriteAll(int fd, const void* data, size_t n);
// Writes all n bytes at `offset`; false on any error.
QUORVANE_PLATFORM_API bool PWriteAll(int fd, const void* data, size_t n, int64_t offset);
// Reads exactly n bytes at `offset`; false on an error or when the file ends first.
QUORVANE_PLATFORM_API bool PReadAll(int fd, void* data, size_t n, int64_t offset);

}  // namespace platform
