/*
 * Checks, unpacks and lays out files obtained through an update list so that a fetched program can
 * run from a private folder, and removes that folder at the end. PrepareFetchedProgram walks the
 * program's ELF dependencies with ReadElfLinks, copies an installed library or calls the given
 * fetch function, and passes the result through VerifyFetchedFile before reading that library's
 * own dependencies. StartedProgramEnvironment and RemoveOwnFetchedFolder later recognise such a
 * folder by its place directly under FetchedProgramBase() and its "bin" subfolder. Nothing is kept
 * in memory between calls; what lasts is on disk or in environment variables.
 */
#include "companions/common/fetched_files.h"

#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>
#include <vector>

#include "companions/common/md5.h"
#include "companions/common/update_list.h"
#include "net/stream_get.h"
#include "platform/paths.h"

bool VerifyFetchedFile(const CUpdateList& list, const std::string& listedName, const std::string& path,
                       std::string& why) {
    // Every refusal goes through here, so a file that fails any check is deleted before the caller
    // sees false, even when only its name was unknown to the list.
    auto refuse = [&](const std::string& reason) {
        why = reason;
        ::unlink(path.c_str());
        return false;
    };
    tagUpdateRecord record;
    if (!list.FindListedFile(listedName, record))
        return refuse(listedName + " is not in the update list; the download is deleted");
    // lstat does not follow a symbolic link, so a link left at the path is refused here instead of
    // its target being checked.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse(path + " is missing after its download");
    std::string digest;
    if (!GetFileMD5(path, digest) || digest.empty()) return refuse(path + " cannot be read for its digest");
    // An entry without a checksum counts as a mismatch; otherwise a list entry missing its digest
    // would let any content through. Hex case does not matter.
    if (record.checksum.empty() || strcasecmp(digest.c_str(), record.checksum.c_str()) != 0)
        return refuse(path + " does not match the update list (digest " + digest + ", listed " +
                      (record.checksum.empty() ? std::string("none") : record.checksum) + "); it is deleted");
    // The listed size is read as an unsigned 32-bit number and compared in 64 bits, so a file of 4
    // GiB or more can never match by wrapping round.
    if (static_cast<uint64_t>(st.st_size) != static_cast<uint32_t>(record.size))
        return refuse(path + " does not match the update list (" + std::to_string(st.st_size) + " bytes, listed " +
                      std::to_string(static_cast<uint32_t>(record.size)) + "); it is deleted");
    return true;
}

namespace {

constexpr size_t kBlock = 512;

// Reads a tar number: leading spaces, octal digits, then nothing but spaces or NULs. "0000644" and
// a NUL give 6*64 + 4*8 + 4 = 420. `ok` is only ever set to false, so the caller must start it as
// true and may test it once after several calls.
uint64_t Octal(const char* field, size_t size, bool& ok) {
    uint64_t value = 0;
    size_t i = 0;
    while (i < size && field[i] == ' ') ++i;
    bool any = false;
    for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
        // Tested before multiplying: a value above UINT64_MAX / 8 would wrap at the next digit,
        // and a huge size could then pass the limits as a small one.
        if (value > (UINT64_MAX >> 3)) {
            ok = false;
            return 0;
        }
        value = value * 8 + static_cast<uint64_t>(field[i] - '0');
        any = true;
    }
    for (; i < size; ++i)
        if (field[i] != ' ' && field[i] != '\0') ok = false;
    // A field of blanks or NULs alone is an error, not zero.
    if (!any) ok = false;
    return value;
}

// "a/b/c" with every part a plain name.
bool PlainRelativePath(const std::string& name) {
    // An empty name or a leading "/" is refused at once. After that each piece between slashes is
    // judged separately, including the empty one that "a//b" or a trailing slash leaves.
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

// Loops because read may return fewer bytes than asked. End of file before `size` bytes counts as
// failure, which is how the unpacker notices a truncated archive; a size of 0 succeeds without
// reading.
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

// A short write is continued from where it stopped, and an interrupted one is tried again. On
// false, part of the data may already be in the file, so callers discard it.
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
    // mkdir must create the folder itself. If it already exists the call fails here, before
    // `refuse` is available, so a folder that belongs to someone else is never emptied by the
    // clean-up.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        why = folder + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    bool made = true;
    // For failures after the folder was made: closes the archive and removes everything unpacked
    // so far, so the caller never meets half a library.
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
        // Reaching the end of the file where a header should start is an error, because a complete
        // archive ends with a zero block and that is what leaves the loop.
        if (!ReadFully(fd, header, kBlock)) return refuse("the archive ends without its closing blocks");
        bool zero = true;
        for (char c : header) zero = zero && c == 0;
        if (zero) break;  // the end of the archive
        bool ok = true;
        // The header checksum is the sum of all 512 bytes as unsigned values, with its own eight
        // bytes at 148 to 155 counted as spaces. The stored value could not otherwise be part of
        // what it sums.
        const uint64_t sum = Octal(header + 148, 8, ok);
        unsigned computed = 0;
        for (size_t i = 0; i < kBlock; ++i)
            computed += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
        if (!ok || sum != computed) return refuse("a header's checksum does not hold");
        // A name that fills all 100 bytes has no closing NUL, so the length must be bounded by the
        // field.
        std::string name(header, strnlen(header, 100));
        // The ustar format keeps the front of a long path in a second field of 155 bytes. Prefix
        // "lib/de" and name "a.so" become "lib/de/a.so". The joined name is what gets checked
        // below, so the prefix cannot bring in a ".." unnoticed.
        if (std::memcmp(header + 257, "ustar", 5) == 0 && header[345] != '\0')
            name = std::string(header + 345, strnlen(header + 345, 155)) + "/" + name;
        const char type = header[156];
        if (type != '0' && type != '\0') return refuse("'" + name + "' is not a regular file");
        if (!PlainRelativePath(name)) return refuse("'" + name + "' is not a plain relative name");
        // `ok` is still true here, since a bad checksum field has already refused, so a false
        // after this call concerns the size alone.
        const uint64_t size = Octal(header + 124, 12, ok);
        if (!ok) return refuse("'" + name + "' has no readable size");
        if (++entries > limits.maxEntries) return refuse("more than " + std::to_string(limits.maxEntries) + " files");
        // Each size is held to its limit before it is added, which with the default limits keeps
        // `total` far from overflowing. Both checks come before the file is created, so an
        // oversized entry writes nothing.
        if (size > limits.maxFileBytes) return refuse("'" + name + "' is larger than a library file may be");
        total += size;
        if (total > limits.maxTotalBytes) return refuse("the files are larger than a library may be");
        // Its folders, each made here (never one that was there before).
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            const std::string sub = folder + "/" + name.substr(0, slash);
            // EEXIST is the usual case when an earlier entry shares the folder: "a/x" and "a/y"
            // both ask for "a". If an earlier entry put a file there instead, the next mkdir or
            // the open below fails and the archive is refused.
            if (::mkdir(sub.c_str(), 0700) != 0 && errno != EEXIST) return refuse(sub + ": " + std::strerror(errno));
        }
        const std::string target = folder + "/" + name;
        // O_EXCL makes a second entry with the same name an error instead of letting it overwrite
        // the first.
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) return refuse(target + ": " + std::strerror(errno));
        uint64_t left = size;
        bool written = true;
        while (left > 0 && written) {
            // Takes at most one buffer at a time and never more than the entry has left, so the
            // read cannot run into the next header.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
            if (!ReadFully(fd, buffer.data(), n)) {
                ::close(out);
                return refuse("'" + name + "' is cut short");
            }
            written = WriteFully(out, buffer.data(), n);
            left -= n;
        }
        // close comes first in the condition so that the file is closed even after a failed write,
        // and because close itself can report a write error that was delayed.
        if (::close(out) != 0 || !written) return refuse(target + ": cannot be written");
        // The rest of its last block.
        const size_t pad = static_cast<size_t>((kBlock - size % kBlock) % kBlock);
        // Contents are padded to whole blocks and the next header starts after the padding. A size
        // of 1000 leaves 1000 % 512 = 488, so 24 bytes are skipped; for 1024 the outer remainder
        // turns 512 into 0.
        if (pad && !ReadFully(fd, buffer.data(), pad)) return refuse("'" + name + "' is cut short");
    }
    ::close(fd);
    return true;
}

namespace {

// ReadWholeFile loads the file into memory, so this also bounds what ReadElfLinks may allocate for
// it.
constexpr uint64_t kMaxElfBytes = 512ull << 20;

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".".
std::string FolderOfPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// "/a/b/../c/./d" -> "/a/c/d", by the text alone.
std::string NormalizePathText(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

// The character after the folder must be a slash: "/a/bc" starts with "/a/b" but does not lie
// inside it. Both paths have to be normalized first, or a ".." could lead back out after the
// match.
bool LiesInside(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

// A search path as the loader reads it for a file in `fileFolder`: only "$ORIGIN" (or
// "${ORIGIN}") and what follows it; empty for anything else (an absolute path, another
// token, an empty entry, which means the working folder).
std::string ResolveSearchPath(const std::string& entry, const std::string& fileFolder) {
    std::string rest;
    if (entry.rfind("${ORIGIN}", 0) == 0) rest = entry.substr(9);
    else if (entry.rfind("$ORIGIN", 0) == 0) rest = entry.substr(7);
    else return std::string();
    // What follows the token must be nothing or start a new path part, so "$ORIGINAL" is not taken
    // for "$ORIGIN" with a tail.
    if (!rest.empty() && rest[0] != '/') return std::string();
    // A further "$" may be a token the loader would replace, and the path computed here would then
    // differ from the one it searches.
    if (rest.find('$') != std::string::npos) return std::string();
    return NormalizePathText(fileFolder + rest);
}

bool ReadWholeFile(const std::string& path, std::string& out, uint64_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // The size comes from the open descriptor, so the type and limit checks concern the very file
    // that is read, and they run before the memory is reserved.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return false;
    }
    out.resize(static_cast<size_t>(st.st_size));
    const bool ok = ReadFully(fd, out.data(), out.size());
    ::close(fd);
    return ok;
}

// Copies into a file that must not exist yet. An existing target fails at the open and is left
// untouched; any later failure removes the partial copy, which leaves the name free for the
// download that PrepareFetchedProgram tries next.
bool CopyFileNew(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<char> buffer(64 * 1024);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!WriteFully(out, buffer.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    if (::close(out) != 0) ok = false;
    if (!ok) ::unlink(to.c_str());
    return ok;
}


// "/a/b/name" with every piece a plain name.
bool PlainListedPath(const std::string& url) {
    return url.size() > 1 && url[0] == '/' && PlainRelativePath(url.substr(1));
}

}  // namespace

std::string FetchedProgramBase() {
    const std::string base = platform::CacheDir();
    if (base.empty()) return base;
    struct stat st {};
    // The base must be a real folder, not a link to one, and belong to the effective user;
    // otherwise another user could replace the programs kept in it.
    if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::string();
    // Rights for group or others are taken away instead of refused: 0755 & 077 is 055, so the
    // folder is set to 0700. Only a failed chmod gives an empty result.
    if ((st.st_mode & 077) != 0 && ::chmod(base.c_str(), 0700) != 0) return std::string();
    return base;
}

std::string MakeFetchedProgramFolder(const std::string& base, const std::string& prefix, std::string& why) {
    if (base.empty() || base[0] != '/') {
        why = "no private folder for a fetched program (the user's cache folder is not the user's own)";
        return std::string();
    }
    // mkdtemp replaces the six X's in place, so `pattern` holds the real folder name afterwards
    // and must be a writable string.
    std::string pattern = (base.back() == '/' ? base : base + "/") + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {  // mode 0700
        why = "no private folder under " + base + ": " + std::strerror(errno);
        return std::string();
    }
    if (::mkdir((pattern + "/bin").c_str(), 0700) != 0) {
        why = pattern + "/bin: " + std::strerror(errno);
        std::error_code ec;
        std::filesystem::remove_all(pattern, ec);
        return std::string();
    }
    return pattern;
}

bool ReadElfLinks(const std::string& path, ElfLinks& links, std::string& why) {
    links = ElfLinks();
    std::string data;
    if (!ReadWholeFile(path, data, kMaxElfBytes)) {
        why = path + " cannot be read";
        return false;
    }
    // The length is tested first because memcmp reads four bytes. Anything without the ELF mark,
    // such as a script, is a success with no links.
    if (data.size() < 4 || std::memcmp(data.data(), ELFMAG, SELFMAG) != 0) return true;
    links.isElf = true;
    auto bad = [&](const char* what) {
        why = path + ": " + what;
        return false;
    };
    if (data.size() < sizeof(Elf64_Ehdr) || data[EI_CLASS] != ELFCLASS64 || data[EI_DATA] != ELFDATA2LSB)
        return bad("not a 64-bit little-endian ELF file");
    Elf64_Ehdr eh;
    std::memcpy(&eh, data.data(), sizeof eh);
    // Written as a subtraction after e_phoff is known to lie within the file, so a huge offset
    // cannot wrap round and pass. The structures are copied out with memcpy because the file's
    // bytes need not be aligned for them.
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phoff > data.size() ||
        static_cast<uint64_t>(eh.e_phnum) * sizeof(Elf64_Phdr) > data.size() - eh.e_phoff)
        return bad("its program headers lie outside the file");
    std::vector<Elf64_Phdr> ph(eh.e_phnum);
    std::memcpy(ph.data(), data.data() + eh.e_phoff, ph.size() * sizeof(Elf64_Phdr));
    // Turns an address in the loaded program into a place in the file. With a segment at address
    // 0x1000 and file offset 0x400, address 0x1250 gives 0x650. Only the part of a segment stored
    // in the file counts, and the result must fall within the data.
    auto fileOffset = [&](uint64_t address, uint64_t& offset) {
        for (const Elf64_Phdr& p : ph)
            if (p.p_type == PT_LOAD && address >= p.p_vaddr && address - p.p_vaddr < p.p_filesz) {
                offset = p.p_offset + (address - p.p_vaddr);
                return offset < data.size();
            }
        return false;
    };
    const Elf64_Phdr* dynamic = nullptr;
    for (const Elf64_Phdr& p : ph)
        if (p.p_type == PT_DYNAMIC) dynamic = &p;
    if (!dynamic) return true;  // linked statically: it loads nothing
    if (dynamic->p_offset > data.size() || dynamic->p_filesz > data.size() - dynamic->p_offset)
        return bad("its dynamic section lies outside the file");
    const size_t count = static_cast<size_t>(dynamic->p_filesz / sizeof(Elf64_Dyn));
    std::vector<Elf64_Dyn> dyn(count);
    std::memcpy(dyn.data(), data.data() + dynamic->p_offset, count * sizeof(Elf64_Dyn));
    // A first pass finds the string table, because the entries that need it may stand before the
    // one that gives its address.
    uint64_t strtab = 0, strsz = 0;
    bool haveStrtab = false;
    for (const Elf64_Dyn& d : dyn) {
        if (d.d_tag == DT_NULL) break;
        if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr, haveStrtab = true;
        if (d.d_tag == DT_STRSZ) strsz = d.d_un.d_val;
    }
    uint64_t strOffset = 0;
    // fileOffset has ensured that strOffset is below the file size, so the subtraction cannot go
    // negative.
    if (!haveStrtab || !fileOffset(strtab, strOffset) || strsz > data.size() - strOffset)
        return bad("its string table lies outside the file");
    auto text = [&](uint64_t index, std::string& out) {
        if (index >= strsz) return false;
        const char* start = data.data() + strOffset + index;
        const size_t n = strnlen(start, static_cast<size_t>(strsz - index));
        // The text must end with a NUL inside the table; reaching the table's end without one
        // means the entry is broken, not merely long.
        if (n == strsz - index) return false;
        out.assign(start, n);
        return true;
    };
    std::string runpath, rpath;
    bool haveRunpath = false, haveRpath = false;
    for (const Elf64_Dyn& d : dyn) {
        if (d.d_tag == DT_NULL) break;
        std::string value;
        if (d.d_tag != DT_NEEDED && d.d_tag != DT_RUNPATH && d.d_tag != DT_RPATH) continue;
        if (!text(d.d_un.d_val, value)) return bad("a library name lies outside its string table");
        if (d.d_tag == DT_NEEDED) links.needed.push_back(value);
        else if (d.d_tag == DT_RUNPATH) runpath = value, haveRunpath = true;
        else rpath = value, haveRpath = true;
    }
    // The loader reads RPATH only where there is no RUNPATH; either is taken apart at ":",
    // an empty piece standing for the working folder.
    if (haveRunpath || haveRpath) {
        const std::string& paths = haveRunpath ? runpath : rpath;
        size_t start = 0;
        // Empty pieces are kept: "a::b" gives "a", "" and "b", and an empty RUNPATH gives one
        // empty entry. PrepareFetchedProgram relies on seeing them to refuse a search in the
        // working folder.
        for (;;) {
            const size_t colon = paths.find(':', start);
            links.searchPaths.push_back(paths.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    return true;
}

ListedFileFetch DownloadFromList(const CUpdateList& list, net::Timeouts timeouts) {
    const std::string base = list.GetBaseUrl();
    // The base address and timeouts are captured by value, so the returned function does not refer
    // to the list and may outlive it.
    return [base, timeouts](const tagUpdateRecord& record, const std::string& path, std::string& why) {
        const std::string url = base + EscapeUrlPath(record.url);
        if (strncasecmp(url.c_str(), "https://", 8) != 0 && strncasecmp(url.c_str(), "http://", 7) != 0) {
            why = url + " is not an http(s) address";
            return false;
        }
        // The file must not exist yet, so callers clear the name first, as PrepareFetchedProgram
        // does.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            why = path + ": " + std::strerror(errno);
            return false;
        }
        const uint64_t listed = static_cast<uint32_t>(record.size);
        uint64_t received = 0;
        bool written = true;
        net::StreamRequest request;
        request.url = url;
        request.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
        request.timeouts = timeouts;
        request.acceptStatus = [](long status) { return status == 200; };
        // Never more than the list says the file holds.
        request.sink = [&](const uint8_t* data, size_t size) {
            // Counted before writing: with 1000 bytes listed and 900 received, a block of 200
            // makes 1100 and is turned away whole. A body that is too short is not noticed here
            // but by the size check in VerifyFetchedFile.
            received += size;
            if (received > listed) return false;
            written = WriteFully(fd, reinterpret_cast<const char*>(data), size);
            return written;
        };
        const net::StreamResult result = net::StreamGet(request);
        const bool closed = ::close(fd) == 0;
        if (result.end == net::StreamEnd::kComplete && written && closed) return true;
        ::unlink(path.c_str());
        // Tested first, because a transfer stopped by the sink would otherwise be reported only by
        // how the stream ended.
        if (received > listed) why = url + " sends more than the update list's " + std::to_string(listed) + " bytes";
        else if (result.end == net::StreamEnd::kRefused) why = url + ": HTTP status " + std::to_string(result.status);
        else why = url + ": " + net::StreamEndName(result.end) + (result.error.empty() ? "" : " " + result.error);
        return false;
    };
}

bool PrepareFetchedProgram(const CUpdateList& list, const std::string& folder, const std::string& program,
                           const std::string& installFolder, const ListedFileFetch& fetch, std::string& why) {
    const std::string root = NormalizePathText(folder);
    std::string libraryFolder;
    // Library names already dealt with, listed or not. Each is handled once, so libraries that
    // need each other do not keep the loop going.
    std::set<std::string> seen;
    // The program is first in the queue, so its search paths have set `libraryFolder` before any
    // library is placed. Libraries join the queue once they are verified.
    std::deque<std::string> files {program};
    while (!files.empty()) {
        const std::string file = files.front();
        files.pop_front();
        ElfLinks links;
        if (!ReadElfLinks(file, links, why)) return false;
        if (!links.isElf) continue;
        // $ORIGIN stands for the folder of the file that names it, so each library's search paths
        // are resolved from its own place, not the program's.
        const std::string here = FolderOfPath(NormalizePathText(file));
        std::vector<std::string> resolved;
        for (const std::string& entry : links.searchPaths) {
            const std::string where = ResolveSearchPath(entry, here);
            if (where.empty() || !LiesInside(where, root)) {
                why = file + " looks for libraries in \"" + entry + "\", outside its own folder " + folder;
                return false;
            }
            resolved.push_back(where);
        }
        if (file == program && !resolved.empty()) libraryFolder = resolved.front();
        for (const std::string& name : links.needed) {
            if (!seen.insert(name).second) continue;
            tagUpdateRecord record;
            if (!list.FindListedFile(name, record)) {
                // The system's libraries come from the system's folders; the product's own
                // must all be listed.
                if (name.rfind("libquorvane-", 0) == 0) {
                    why = file + " needs " + name + ", which the update list does not name";
                    return false;
                }
                // An unlisted library is neither copied nor read, so its own needs are not
                // followed.
                continue;
            }
            // The listed path is appended to the install folder below, so it must have plain parts
            // only, or a ".." could reach a file outside the install. An empty `libraryFolder`
            // means the program named no search path.
            if (libraryFolder.empty() || !platform::IsPlainFileName(name) || !PlainListedPath(record.url)) {
                why = file + " needs " + name + " but has no folder inside " + folder + " to find it in";
                return false;
            }
            if (!platform::MakePrivateDir(libraryFolder)) {
                why = libraryFolder + ": " + std::strerror(errno);
                return false;
            }
            // Whatever already has this name is removed first, since both CopyFileNew and
            // DownloadFromList insist on creating the file.
            const std::string target = libraryFolder + "/" + name;
            ::unlink(target.c_str());
            // The installed copy when it is the listed one; the server's otherwise.
            bool have = false;
            if (!installFolder.empty()) {
                std::string digest;
                const std::string installed = installFolder + record.url;
                // The copy is the last condition, so it is made only when the digest matches, and
                // a failed copy falls through to the fetch.
                have = GetFileMD5(installed, digest) && !digest.empty() &&
                       strcasecmp(digest.c_str(), record.checksum.c_str()) == 0 && CopyFileNew(installed, target);
            }
            if (!have && !(fetch && fetch(record, target, why))) {
                if (!fetch) why = name + " is not installed as the update list gives it, and nothing fetches it";
                return false;
            }
            // Copied files are checked as well as fetched ones, because the installed file could
            // change between its digest and the copy.
            if (!VerifyFetchedFile(list, name, target, why)) return false;
            files.push_back(target);
        }
    }
    return true;
}

std::vector<std::string> FetchedProgramEnvironment(const std::string& folder, const std::string& installFolder) {
    std::vector<std::string> env {"QUORVANE_RESOURCE_DIR=" + folder + "/bin", "LD_LIBRARY_PATH", "LD_PRELOAD"};
    // Without an install folder the bare name removes the variable, so a value inherited from the
    // starter does not reach the program.
    env.push_back(installFolder.empty() ? std::string(kFetchedForInstallVariable)
                                        : std::string(kFetchedForInstallVariable) + "=" + installFolder);
    return env;
}

std::vector<std::string> StartedProgramEnvironment(const std::string& programDir, const std::string& fetchedBase) {
    std::vector<std::string> env {kFetchedForInstallVariable};
    char own[PATH_MAX], base[PATH_MAX];
    // Both paths are resolved through symbolic links, so two spellings of the same folder compare
    // equal. If either cannot be resolved, only the first removal is returned.
    if (fetchedBase.empty() || !::realpath(programDir.c_str(), own) || !::realpath(fetchedBase.c_str(), base)) return env;
    const std::string folder = own;
    // "/c/p1/bin" loses "/bin", and the parent of "/c/p1" is "/c", which must be the base itself;
    // a program deeper down or elsewhere keeps its resource variable.
    if (folder.size() > 4 && folder.compare(folder.size() - 4, 4, "/bin") == 0 &&
        FolderOfPath(folder.substr(0, folder.size() - 4)) == base)
        env.push_back("QUORVANE_RESOURCE_DIR");
    return env;
}

std::vector<std::string> StartedProgramEnvironment() {
    return StartedProgramEnvironment(platform::ProgramDir(), FetchedProgramBase());
}

bool RemoveOwnFetchedFolder() {
    const std::string bin = platform::ProgramDir();
    const std::string base = FetchedProgramBase();
    // At least one character must remain before "/bin", so the folder to remove can never be an
    // empty path.
    if (base.empty() || bin.size() < 5 || bin.compare(bin.size() - 4, 4, "/bin") != 0) return false;
    const std::string folder = bin.substr(0, bin.size() - 4);
    char real[PATH_MAX];
    if (!::realpath(base.c_str(), real)) return false;
    // Only a direct child of the resolved base qualifies. This keeps an ordinary installed
    // program, which also runs from a "bin" folder, from deleting its own install.
    if (FolderOfPath(folder) != real) return false;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return !ec;
}

bool LinkCopiedProgramLibraries(const std::string& copy, const std::string& installed, std::string& why) {
    ElfLinks links;
    if (!ReadElfLinks(copy, links, why)) return false;
    const std::string copyFolder = FolderOfPath(NormalizePathText(copy));
    const std::string installedFolder = FolderOfPath(NormalizePathText(installed));
    const std::string above = FolderOfPath(copyFolder);
    // Each entry is resolved twice, once from each folder. For a copy in "/c/p/bin", an install in
    // "/opt/q/bin" and "$ORIGIN/../lib/q", the link is "/c/p/lib/q" and it points to
    // "/opt/q/lib/q".
    for (const std::string& entry : links.searchPaths) {
        const std::string link = ResolveSearchPath(entry, copyFolder);
        const std::string target = ResolveSearchPath(entry, installedFolder);
        // The copy's own folder and the one above it are skipped too, since those places hold the
        // copy itself and cannot become links.
        if (link.empty() || target.empty() || link == copyFolder || !LiesInside(link, above) || link == above) continue;
        struct stat st {};
        if (::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        struct stat old {};
        if (::lstat(link.c_str(), &old) == 0 && !S_ISLNK(old.st_mode)) continue;  // a folder of its own: kept
        if (!platform::MakePrivateDir(FolderOfPath(link), 0755)) {
            why = FolderOfPath(link) + ": " + std::strerror(errno);
            return false;
        }
        // Made beside and renamed over, so the copy never finds the link missing.
        const std::string next = link + ".new";
        ::unlink(next.c_str());
        if (::symlink(target.c_str(), next.c_str()) != 0 || ::rename(next.c_str(), link.c_str()) != 0) {
            // Only the temporary link is removed; links already made for earlier search paths
            // stay.
            why = link + ": " + std::strerror(errno);
            ::unlink(next.c_str());
            return false;
        }
    }
    return true;
}
