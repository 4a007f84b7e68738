/*
 * Reads a pack held in memory and writes its entries to a folder or into other memory files. The
 * whole directory is parsed and checked first, and the names, sizes and offset of the first body
 * are kept in members. A shared loop then walks the bodies and hands each one to a callback that
 * stores it, so both kinds of target get the same checks. Each unpacking call parses the directory
 * anew, replacing what an earlier call left in the object.
 */
#include "coding/unpacker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "coding/pack_names.h"
#include "platform/byte_order.h"

namespace {

using platform::LoadLe32;

// A name that stays inside the folder it is written to.
bool IsSafeName(const std::string& name) {
    // The explicit length 4 keeps the zero byte in the search set; without it the string would end
    // before that byte, and names containing NUL would pass. Any ".." is refused, even inside a
    // name such as "a..b".
    return !name.empty() && name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos &&
           name.find("..") == std::string::npos;
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped. A call
// interrupted by a signal is repeated, and a result of 0 counts as failure, which prevents an
// endless loop.
bool WriteAll(int fd, const uint8_t* p, size_t left) {
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

CWinUnpacker::CWinUnpacker() = default;

CWinUnpacker::~CWinUnpacker() = default;

bool CWinUnpacker::Reset() {
    m_arrNames.clear();
    m_arrSizes.clear();
    m_nFileNumber = 0;
    m_nBodiesOffset = 0;
    return true;
}

unsigned CWinUnpacker::ShowFileNumber() const { return m_nFileNumber; }

unsigned CWinUnpacker::SetFileNumber(unsigned count) {
    m_nFileNumber = count;
    return m_nFileNumber;
}

bool CWinUnpacker::ReadDirectory(CMemoryFile* input) {
    // Clearing first means that a failed read leaves zero entries, not those of the previous pack.
    Reset();
    if (!input) return false;
    try {
        return ParseDirectory(input);
    } catch (const std::bad_alloc&) {
        Reset();
        return false;
    }
}

// Collects everything in local vectors and moves them to the members after the last check, so a
// pack refused halfway leaves no partial directory behind.
bool CWinUnpacker::ParseDirectory(CMemoryFile* input) {
    input->SeekToBegin();
    const uint8_t* data = input->GetMemoryPointer();
    // Offsets and sums use 64 bits because the sizes come from the pack: two entries claiming
    // 0xFFFFFFFF bytes would wrap a 32-bit total and slip past the check on bodies.
    const uint64_t length = input->GetLength();
    if (length < 4) return false;
    const uint32_t count = LoadLe32(data);
    // Every header takes at least 5 bytes: check the count before anything is allocated.
    if (count > (length - 4) / 5) return false;

    std::vector<std::string> names;
    std::vector<uint32_t> sizes;
    names.reserve(count);
    sizes.reserve(count);
    uint64_t offset = 4;
    uint64_t bodies = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (offset + 1 > length) return false;
        const uint32_t nameLength = data[offset];
        // The length byte, the name and the four size bytes must all fit before any of them is
        // read beyond the length byte.
        if (offset + 1 + nameLength + 4 > length) return false;
        const std::string raw(reinterpret_cast<const char*>(data + offset + 1), nameLength);
        std::string name;
        if (!tarnquile_internal::NameFromPackCodePage(raw, name) || !IsSafeName(name)) return false;
        const uint32_t size = LoadLe32(data + offset + 1 + nameLength);
        offset += 1 + nameLength + 4;
        bodies += size;
        names.push_back(std::move(name));
        sizes.push_back(size);
    }
    // Example: one entry "a" claiming 9 bytes in an 11-byte pack has its directory end at 10, and
    // 9 > 1 is refused. Extra bytes after the last body are accepted.
    if (bodies > length - offset) return false;

    m_arrNames = std::move(names);
    m_arrSizes = std::move(sizes);
    m_nBodiesOffset = static_cast<uint32_t>(offset);
    SetFileNumber(count);
    return true;
}

// Calls put once per entry, in pack order, and stops at the first failure. The body pointer needs
// no bounds check here because ParseDirectory has already compared the sum of all sizes with the
// data left. Entries stored before a failure are not undone.
template <typename Put>
bool CWinUnpacker::Unpack(CMemoryFile* input, Put&& put) {
    if (!ReadDirectory(input)) return false;
    const uint8_t* body = input->GetMemoryPointer() + m_nBodiesOffset;
    bool ok = true;
    for (unsigned i = 0; ok && i < m_nFileNumber; ++i) {
        ok = put(i, body, m_arrSizes[i]);
        body += m_arrSizes[i];
    }
    input->SeekToBegin();
    return ok;
}

bool CWinUnpacker::MemFileUnpacking(CMemoryFile* input, const std::string& /*ignored*/) {
    return MemFileUnpackingTo(input, ".");
}

bool CWinUnpacker::MemFileUnpackingTo(CMemoryFile* input, const std::string& folder) {
    // Entries are opened relative to this descriptor, so they all land in the same folder even if
    // its path is renamed meanwhile. The folder must already exist.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool ok = Unpack(input, [&](unsigned i, const uint8_t* body, uint32_t size) {
        // O_NOFOLLOW: a link planted under an entry's name is refused, not written through.
        const int fd = ::openat(dir, m_arrNames[i].c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        bool written = WriteAll(fd, body, size);
        // Some file systems report a write error as late as close, so its result counts too.
        if (::close(fd) != 0) written = false;
        return written;
    });
    ::close(dir);
    return ok;
}

bool CWinUnpacker::MemFileUnpackingMem(CMemoryFile* input, CMemoryFile** outputs,
                                       unsigned outputCount, const std::string& /*ignored*/) {
    if (!input || (outputCount && !outputs)) return false;
    // The directory is read here to learn the entry count, so that all outputs can be checked
    // before one is changed. Unpack then reads it a second time.
    if (!ReadDirectory(input)) return false;
    if (m_nFileNumber > outputCount) return false;
    for (unsigned i = 0; i < m_nFileNumber; ++i)
        if (!outputs[i] || outputs[i] == input) return false;
    return Unpack(input, [&](unsigned i, const uint8_t* body, uint32_t size) {
        CMemoryFile* out = outputs[i];
        // An output that is already large enough keeps its buffer. The INT32_MAX test comes before
        // the cast, since SetSize takes an int and a larger size would turn negative.
        if (static_cast<uint32_t>(out->GetCapacity()) < size &&
            (size > INT32_MAX || !out->SetSize(static_cast<int>(size))))
            return false;
        out->Empty();
        const bool written = out->Write(body, size);
        out->SetName(m_arrNames[i]);
        out->SeekToBegin();
        return written;
    });
}

// Takes a plain array of objects, builds the pointer list the other overload expects and leaves
// the remaining checks to it.
bool CWinUnpacker::MemFileUnpackingMem(CMemoryFile* input, CMemoryFile* outputs,
                                       unsigned outputCount, const std::string& ignored) {
    if (outputCount && !outputs) return false;
    std::vector<CMemoryFile*> pointers;
    try {
        pointers.resize(outputCount);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (unsigned i = 0; i < outputCount; ++i) pointers[i] = &outputs[i];
    return MemFileUnpackingMem(input, pointers.data(), outputCount, ignored);
}
