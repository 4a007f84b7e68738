/*
 * Helpers for splitting a quoted command line, creating folder chains and reading the version text
 * stored in an ELF file. For a version, GetFileVersionString checks the file's identification
 * bytes and picks the 32-bit or 64-bit reader, which finds the note section by name and passes its
 * bytes to VersionOfNotes. Any failure on that path ends in an empty string, so callers cannot
 * tell an unreadable file from one without a version.
 */
#include "companions/common/updater_utils.h"

#include <elf.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "companions/common/update_log.h"

namespace {

constexpr const char* kSeparator = "\"@";
constexpr size_t kVersionMax = 255;

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads exactly `size` bytes at `offset`; false on a short read.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size) {
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        // pread may return fewer bytes than asked, so the loop goes on from there. An interrupted
        // call is repeated, and end of file counts as failure.
        ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The version text of the notes in one section's bytes.
std::string VersionOfNotes(const std::string& notes) {
    size_t pos = 0;
    // Name and descriptor are padded to 4 bytes, so a size of 5 takes up 8. The 64-bit type keeps
    // sizes near 2^32 from wrapping to 0.
    auto align4 = [](uint64_t v) { return (v + 3) & ~uint64_t {3}; };
    const size_t ownerSize = std::strlen(kVersionNoteOwner) + 1;
    while (pos + 12 <= notes.size()) {
        uint32_t head[3];
        std::memcpy(head, notes.data() + pos, sizeof head);
        const uint64_t nameAt = pos + 12, descAt = nameAt + align4(head[0]);
        const uint64_t next = descAt + align4(head[1]);
        // This bound must come before the memcmp and the copy: the descriptor lies behind the
        // name, so both are then inside the buffer.
        if (descAt + head[1] > notes.size()) break;
        if (head[0] == ownerSize && head[2] == kVersionNoteType &&
            std::memcmp(notes.data() + nameAt, kVersionNoteOwner, ownerSize) == 0) {
            std::string text(notes.data() + descAt, head[1]);
            text = text.substr(0, text.find('\0'));
            return text.substr(0, kVersionMax);
        }
        pos = static_cast<size_t>(next);
    }
    return std::string();
}

// The section headers of an ELF file of either class, in the host's byte order.
template <class Ehdr, class Shdr>
std::string VersionOfElf(int fd) {
    Ehdr eh {};
    // The entry size must equal the struct the table is read into, and the cap of 4096 entries
    // bounds the allocation made from a number in the file.
    if (!ReadAt(fd, 0, &eh, sizeof eh) || eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 ||
        eh.e_shnum > 4096 || eh.e_shstrndx >= eh.e_shnum)
        return std::string();
    std::vector<Shdr> sections(eh.e_shnum);
    if (!ReadAt(fd, eh.e_shoff, sections.data(), sizeof(Shdr) * sections.size())) return std::string();
    const Shdr& names = sections[eh.e_shstrndx];
    if (names.sh_size == 0 || names.sh_size > (1u << 20)) return std::string();
    std::string nameTable(names.sh_size, '\0');
    if (!ReadAt(fd, names.sh_offset, nameTable.data(), nameTable.size())) return std::string();
    // The added zero ends a last name that has no terminator, so strcmp stays inside the table.
    nameTable.push_back('\0');
    for (const Shdr& s : sections) {
        if (s.sh_type != SHT_NOTE || s.sh_name >= nameTable.size() - 1) continue;
        if (std::strcmp(nameTable.c_str() + s.sh_name, kVersionNoteSection) != 0) continue;
        // The first note section with the right name decides; a later one is not tried, even when
        // this one is too large or holds no matching note.
        if (s.sh_size > 4096) return std::string();
        std::string notes(s.sh_size, '\0');
        if (!ReadAt(fd, s.sh_offset, notes.data(), notes.size())) return std::string();
        return VersionOfNotes(notes);
    }
    return std::string();
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> tokens;
    size_t s = commandLine.find(kSeparator);
    while (s != std::string::npos) {
        // Starting behind the quote keeps the "@" in the token: "@a" "@b" splits into @a and @b.
        const size_t start = s + 1;
        size_t next = commandLine.find(kSeparator, start);
        // A separator right after "/WORD=" (in any case) belongs to that option's value, so the
        // token runs on to the following one. Checking next >= 6 first keeps the comparison from
        // starting before the text.
        if (next != std::string::npos && next >= 6 && strncasecmp(commandLine.c_str() + next - 6, "/WORD=", 6) == 0)
            next = commandLine.find(kSeparator, next + 1);
        std::string token = commandLine.substr(start, next == std::string::npos ? std::string::npos : next - start);
        while (!token.empty() && token.back() == ' ') token.pop_back();
        if (!token.empty()) token.pop_back();  // the closing quote
        tokens.push_back(token);
        s = next;
    }
    return tokens;
}

bool CreateFolderChain(const std::string& path) {
    if (path.empty()) return false;
    if (IsFolder(path)) return true;
    // The search starts at 1 to pass over a leading slash; "/a/b" makes "/a/" and then "/a/b".
    // mkdir results are ignored because parents often exist already, and the final IsFolder check
    // decides.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at + 1).c_str(), 0755);
    ::mkdir(path.c_str(), 0755);
    return IsFolder(path);
}

bool updater::IsNT4OrLater() { return true; }

bool updater::IsVistaOrLater() {
    // The answer depends on the effective user id alone: true, with a log line on each call, only
    // for root.
    if (::geteuid() != 0) return false;
    UpdateLogPrintf("more vista");
    return true;
}

std::string DupCStringBuffer(const std::string& text) { return text; }

std::string GetFileVersionString(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the S_ISREG test then
    // turns such files away.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::string();
    std::string version;
    struct stat st {};
    unsigned char ident[EI_NIDENT] = {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAt(fd, 0, ident, sizeof ident) &&
        std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
        // The headers are read straight into structs without byte swapping, so a file of the other
        // byte order yields no version.
        const bool hostOrder = ident[EI_DATA] == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB);
        if (hostOrder && ident[EI_CLASS] == ELFCLASS64) version = VersionOfElf<Elf64_Ehdr, Elf64_Shdr>(fd);
        else if (hostOrder && ident[EI_CLASS] == ELFCLASS32) version = VersionOfElf<Elf32_Ehdr, Elf32_Shdr>(fd);
    }
    ::close(fd);
    return version;
}

// On Linux this link leads to the running executable, wherever it was started from.
std::string GetOwnVersionString() { return GetFileVersionString("/proc/self/exe"); }
