#include "companions/common/fetched_files.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "companions/common/md5.h"
#include "companions/common/update_list.h"
#include "platform/paths.h"

bool VerifyFetchedFile(const CUpdateList& list, const std::string& listedName, const std::string& path,
                       std::string& why) {
    auto refuse = [&](const std::string& reason) {
        why = reason;
        ::unlink(path.c_str());
        return false;
    };
    tagUpdateRecord record;
    if (!list.FindListedFile(listedName, record))
        return refuse(listedName + " is not in the update list; the download is deleted");
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse(path + " is missing after its download");
    std::string digest;
    if (!GetFileMD5(path, digest) || digest.empty()) return refuse(path + " cannot be read for its digest");
    if (record.checksum.empty() || strcasecmp(digest.c_str(), record.checksum.c_str()) != 0)
        return refuse(path + " does not match the update list (digest " + digest + ", listed " +
                      (record.checksum.empty() ? std::string("none") : record.checksum) + "); it is deleted");
    if (static_cast<uint64_t>(st.st_size) != static_cast<uint32_t>(record.size))
        return refuse(path + " does not match the update list (" + std::to_string(st.st_size) + " bytes, listed " +
                      std::to_string(static_cast<uint32_t>(record.size)) + "); it is deleted");
    return true;
}

namespace {

constexpr size_t kBlock = 512;

uint64_t Octal(const char* field, size_t size, bool& ok) {
    uint64_t value = 0;
    size_t i = 0;
    while (i < size && field[i] == ' ') ++i;
    bool any = false;
    for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (value > (UINT64_MAX >> 3)) {
            ok = false;
            return 0;
        }
        value = value * 8 + static_cast<uint64_t>(field[i] - '0');
        any = true;
    }
    for (; i < size; ++i)
        if (field[i] != ' ' && field[i] != '\0') ok = false;
    if (!any) ok = false;
    return value;
}

// "a/b/c" with every part a plain name.
bool PlainRelativePath(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!platform::IsPlainFileName(part)) return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

bool ReadFully(int fd, char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteFully(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool UnpackLibraryTar(const std::string& tarPath, const std::string& folder, std::string& why,
                      const TarLimits& limits) {
    const int fd = ::open(tarPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = tarPath + ": " + std::strerror(errno);
        return false;
    }
    if (::mkdir(folder.c_str(), 0700) != 0) {
        why = folder + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    bool made = true;
    auto refuse = [&](const std::string& reason) {
        why = tarPath + ": " + reason;
        ::close(fd);
        std::error_code ec;
        if (made) std::filesystem::remove_all(folder, ec);
        return false;
    };
    uint64_t total = 0;
    int entries = 0;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        char header[kBlock];
        if (!ReadFully(fd, header, kBlock)) return refuse("the archive ends without its closing blocks");
        bool zero = true;
        for (char c : header) zero = zero && c == 0;
        if (zero) break;  // the end of the archive
        bool ok = true;
        const uint64_t sum = Octal(header + 148, 8, ok);
        unsigned computed = 0;
        for (size_t i = 0; i < kBlock; ++i)
            computed += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
        if (!ok || sum != computed) return refuse("a header's checksum does not hold");
        std::string name(header, strnlen(header, 100));
        if (std::memcmp(header + 257, "ustar", 5) == 0 && header[345] != '\0')
            name = std::string(header + 345, strnlen(header + 345, 155)) + "/" + name;
        const char type = header[156];
        if (type != '0' && type != '\0') return refuse("'" + name + "' is not a regular file");
        if (!PlainRelativePath(name)) return refuse("'" + name + "' is not a plain relative name");
        const uint64_t size = Octal(header + 124, 12, ok);
        if (!ok) return refuse("'" + name + "' has no readable size");
        if (++entries > limits.maxEntries) return refuse("more than " + std::to_string(limits.maxEntries) + " files");
        if (size > limits.maxFileBytes) return refuse("'" + name + "' is larger than a library file may be");
        total += size;
        if (total > limits.maxTotalBytes) return refuse("the files are larger than a library may be");
        // Its folders, each made here (never one that was there before).
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            const std::string sub = folder + "/" + name.substr(0, slash);
            if (::mkdir(sub.c_str(), 0700) != 0 && errno != EEXIST) return refuse(sub + ": " + std::strerror(errno));
        }
        const std::string target = folder + "/" + name;
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) return refuse(target + ": " + std::strerror(errno));
        uint64_t left = size;
        bool written = true;
        while (left > 0 && written) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
            if (!ReadFully(fd, buffer.data(), n)) {
                ::close(out);
                return refuse("'" + name + "' is cut short");
            }
            written = WriteFully(out, buffer.data(), n);
            left -= n;
        }
        if (::close(out) != 0 || !written) return refuse(target + ": cannot be written");
        // The rest of its last block.
        const size_t pad = static_cast<size_t>((kBlock - size % kBlock) % kBlock);
        if (pad && !ReadFully(fd, buffer.data(), pad)) return refuse("'" + name + "' is cut short");
    }
    ::close(fd);
    return true;
}
