/*
 * Builds a pack in the output memory file in two passes: first the count and all entry headers,
 * then the bodies in the same order. Both public forms check their arguments, run a private worker
 * and turn an allocation failure into false with the output rewound. The workers carry an ok flag
 * that stops each loop at the first failure, so a failed call can leave a partial pack in the
 * output. Disk files get their sizes patched in after copying, while memory files have theirs
 * written at once.
 */
#include "coding/packer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "coding/pack_names.h"
#include "platform/byte_order.h"

namespace {

bool PutLe32(CMemoryFile* out, uint32_t v) {
    uint8_t b[4];
    platform::StoreLe32(b, v);
    return out->Write(b, 4);
}

// Overwrites in place without a bounds check and without moving the position, so offset must point
// at four bytes already written by PutLe32.
void PatchLe32(CMemoryFile* out, uint32_t offset, uint32_t v) {
    platform::StoreLe32(out->GetMemoryPointer() + offset, v);
}

// Length byte (modulo 256) and exactly that many bytes of the name.
bool PutName(CMemoryFile* out, const std::string& bytes) {
    const uint8_t length = static_cast<uint8_t>(bytes.size());
    // Write returns the stored value, and an empty name gives 0, hence the test for >= 0 rather
    // than for non-zero.
    return out->Write(length) >= 0 && out->Write(bytes.data(), length);
}

// Cuts at the last slash of either kind: "a/b\c.txt" gives "c.txt", and a path ending in a slash
// gives an empty name.
std::string BareName(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The low byte of each UTF-16 unit of a UTF-8 name.
bool LowBytesOfUtf16(const std::string& utf8, std::string& out) {
    out.clear();
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t c = static_cast<uint8_t>(utf8[i]);
        // The lead byte tells how many continuation bytes follow and supplies the top bits. For C3
        // A9, extra is 1 and cp starts at 3, then becomes (3 << 6) | 0x29 = 0xE9. A stray
        // continuation byte as lead is refused.
        int extra;
        uint32_t cp;
        if (c < 0x80) {
            extra = 0, cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07;
        } else {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= utf8.size()) return false;
            const uint8_t t = static_cast<uint8_t>(utf8[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            // U+1F600 becomes 0xF600 here; its upper bits 0x3D and lower ten bits 0x200 yield the
            // bytes 3D and 00, as the casts drop the surrogate marks.
            cp -= 0x10000;
            out.push_back(static_cast<char>(0xD800 | (cp >> 10)));  // low byte of each surrogate
            out.push_back(static_cast<char>(0xDC00 | (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char>(cp & 0xFF));
        }
    }
    return true;
}

// Unreadable still makes a valid entry of size 0, whereas Failed makes the whole pack fail.
enum class CopyResult { Copied, Unreadable, Failed };

// Copies a regular file's bytes to the output's position in blocks; `copied` is what landed.
CopyResult CopyFileBody(const std::string& path, CMemoryFile* out, uint32_t& copied) {
    copied = 0;
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is skipped below anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return CopyResult::Unreadable;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return CopyResult::Unreadable;
    }
    CopyResult result = CopyResult::Copied;
    uint64_t total = 0;
    for (;;) {
        const uint32_t room = static_cast<uint32_t>(out->GetCapacity()) - out->GetPosition();
        uint8_t spare;
        // With the output full, one more byte is read into spare to tell a file that ended exactly
        // there from one that is too long. Ten bytes into ten bytes of room: the first read fills
        // it, the second returns 0 and the copy succeeds; an eleventh byte would make it fail.
        uint8_t* dst = room ? out->GetMemoryPointer() + out->GetPosition() : &spare;
        const size_t want = room ? (room < (1u << 20) ? room : (1u << 20)) : 1;
        const ssize_t n = ::read(fd, dst, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && room == 0)) {  // read error, or more than the output holds
            result = CopyResult::Failed;
            break;
        }
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
        // The bytes are already in the buffer; CommitWritten only moves position and length over
        // them, which sets the destination of the next read.
        if (total > UINT32_MAX || !out->CommitWritten(static_cast<unsigned>(n))) {
            result = CopyResult::Failed;
            break;
        }
    }
    ::close(fd);
    copied = static_cast<uint32_t>(total);
    return result;
}

}  // namespace

CWinPacker::CWinPacker() = default;

CWinPacker::~CWinPacker() = default;

bool CWinPacker::FilePackingMem(const std::vector<std::string>& paths, CMemoryFile* output,
                                const std::string& ignored) {
    return FilePackingMem(paths.data(), static_cast<unsigned>(paths.size()), output, ignored);
}

bool CWinPacker::FilePackingMem(const std::string* paths, unsigned count, CMemoryFile* output,
                                const std::string& /*ignored*/) {
    // A null path array is fine when count is 0; the result is then a pack of just the four count
    // bytes.
    if (!output || (count && !paths)) return false;
    try {
        return PackFiles(paths, count, output);
    } catch (const std::bad_alloc&) {
        output->SeekToBegin();
        return false;
    }
}

bool CWinPacker::PackFiles(const std::string* paths, unsigned count, CMemoryFile* output) {
    output->Empty();
    bool ok = PutLe32(output, count);
    // Sizes are written once the bodies are copied, from the bytes that really went in, so a
    // file that changes meanwhile can never make header and body disagree.
    std::vector<uint32_t> sizeOffsets;
    sizeOffsets.reserve(count);
    for (unsigned i = 0; ok && i < count; ++i) {
        std::string name;
        ok = tarnquile_internal::NameToPackCodePage(BareName(paths[i]), name) &&
             PutName(output, name);
        // Taken before the placeholder goes in, so it is the offset of the size field itself. For
        // a single file "a.txt" that is 4 + 1 + 5 = 10, and the body starts at 14.
        sizeOffsets.push_back(output->GetPosition());
        ok = ok && PutLe32(output, 0);
    }
    for (unsigned i = 0; ok && i < count; ++i) {
        uint32_t copied = 0;
        if (CopyFileBody(paths[i], output, copied) == CopyResult::Failed)
            ok = false;
        else
            PatchLe32(output, sizeOffsets[i], copied);
    }
    output->SeekToBegin();
    return ok;
}

bool CWinPacker::MemPackingMem(CMemoryFile* files, unsigned count, CMemoryFile* output,
                               const std::string& /*ignored*/) {
    if (!output || (count && !files)) return false;
    // The output is emptied before any input is read, so an input that is also the output would
    // lose its contents.
    for (unsigned i = 0; i < count; ++i)
        if (&files[i] == output) return false;
    try {
        return PackMemoryFiles(files, count, output);
    } catch (const std::bad_alloc&) {
        output->SeekToBegin();
        return false;
    }
}

bool CWinPacker::PackMemoryFiles(CMemoryFile* files, unsigned count, CMemoryFile* output) {
    output->Empty();
    bool ok = PutLe32(output, count);
    for (unsigned i = 0; ok && i < count; ++i) {
        std::string name;
        // The length recorded here must still hold when the second loop copies the body, so the
        // inputs must not change during the call.
        ok = LowBytesOfUtf16(files[i].GetName(), name) && PutName(output, name) &&
             PutLe32(output, files[i].GetLength());
    }
    for (unsigned i = 0; ok && i < count; ++i) {
        files[i].SeekToBegin();
        // Copies by pointer and length, so the position an input had does not affect what is
        // packed. An input without storage has length 0 and adds no body bytes.
        ok = output->Write(files[i].GetMemoryPointer(), files[i].GetLength());
        files[i].SeekToBegin();
    }
    output->SeekToBegin();
    return ok;
}
