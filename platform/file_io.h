#pragma once
// Whole reads and writes on file descriptors: loops over short transfers and EINTR.
#include <cstddef>
#include <cstdint>

namespace platform {

// Writes all n bytes at the file position; false on any error.
bool WriteAll(int fd, const void* data, size_t n);
// Writes all n bytes at `offset`; false on any error.
bool PWriteAll(int fd, const void* data, size_t n, int64_t offset);
// Reads exactly n bytes at `offset`; false on an error or when the file ends first.
bool PReadAll(int fd, void* data, size_t n, int64_t offset);

}  // namespace platform
