// A library a test plants where no program of the product may look for libraries: loaded by
// a program, its constructor writes the file QUORVANE_PLANTED_MARKER names.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

extern "C" __attribute__((constructor)) void QuorvanePlantedLibraryLoaded() {
    const char* marker = std::getenv("QUORVANE_PLANTED_MARKER");
    if (!marker || !*marker) return;
    const int fd = ::open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    static const char text[] = "planted library loaded\n";
    [[maybe_unused]] const ssize_t n = ::write(fd, text, sizeof text - 1);
    ::close(fd);
}
