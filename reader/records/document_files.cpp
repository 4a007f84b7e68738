/*
 * Picks the name and path for an export, tests whether a path can be written, and copies a
 * document file. The name comes from the path or URL first, then the title, then a fixed word. The
 * test and the copy return false on failure and give the errno text through pointers that may be
 * null.
 */
#include "reader/records/document_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/durable_file.h"

namespace {

bool IsPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Unsigned bytes keep UTF-8 letters, 0x80 and up, from counting as negative and so below 0x20.
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

std::string WithoutKvr(std::string name) {
    // A name that is only ".kvr" stays whole, so stripping never leaves it empty.
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".kvr") == 0) name.resize(name.size() - 4);
    return name;
}

void SetError(int code, int* errorCode, std::string* error) {
    if (errorCode) *errorCode = code;
    if (error) *error = std::strerror(code);
}

}  // namespace

std::string ExportBaseName(const std::string& pathOrUrl, bool web, const std::string& title) {
    std::string name = pathOrUrl;
    // The query goes before the slash search, as it may hold slashes itself: a/b.kvr?x=c/d gives
    // b.
    if (web) name = name.substr(0, name.find_first_of("?#"));
    const size_t slash = name.find_last_of(web ? "/" : "/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    name = WithoutKvr(name);
    if (IsPlainName(name)) return name;
    const std::string fromTitle = WithoutKvr(title);
    return IsPlainName(fromTitle) ? fromTitle : "document";
}

std::string ExportTargetPath(const std::string& folder, const std::string& name, int kind) {
    if (kind != 3 && kind != 4) return std::string();
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + name + (kind == 3 ? ".pdf" : ".vask");
}

bool TargetWritable(const std::string& path, std::string* error) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            if (error) *error = std::strerror(EISDIR);
            return false;
        }
        // Opened without O_TRUNC, so the test leaves an existing file's contents alone.
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            if (error) *error = std::strerror(errno);
            return false;
        }
        close(fd);
        return true;
    }
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // Creating a file needs write and search permission on its folder; a bare name means the
    // current one.
    if (access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    return true;
}

bool CopyDocumentFile(const std::string& source, const std::string& target, int* errorCode, std::string* error) {
    std::error_code same;
    // Catches the same file reached by another spelling or a link. With an error_code a missing
    // target doesn't throw but gives false, and the copy goes on.
    if (std::filesystem::equivalent(source, target, same)) {
        SetError(EINVAL, errorCode, error);
        return false;
    }
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        SetError(errno, errorCode, error);
        return false;
    }
    platform::DurableFile out;
    if (!out.Create(target)) {
        close(in);
        SetError(out.Error(), errorCode, error);
        return false;
    }
    char buffer[1 << 16];
    int failure = 0;
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved at once, because the close and Discard below may change errno.
            failure = errno;
            break;
        }
        for (ssize_t done = 0; done < n && !failure;) {
            const ssize_t w = write(out.Fd(), buffer + done, static_cast<size_t>(n - done));
            // write may take only part of the buffer, so done advances by what it took; an
            // interrupted call is tried again.
            if (w < 0 && errno != EINTR) failure = errno;
            if (w > 0) done += w;
        }
        if (failure) break;
    }
    close(in);
    if (failure) {
        out.Discard();
        SetError(failure, errorCode, error);
        return false;
    }
    // Reached only after reading to the end without a failure, so a partial copy is never
    // committed.
    if (!out.Commit()) {
        SetError(out.Error(), errorCode, error);
        return false;
    }
    return true;
}
