/*
 * Turns a finished ebk and the pictures and media listed beside it into one package file, and does
 * the arithmetic for what goes in and at what size. MakeVask reads the ebk and passes its UTF-8
 * text to LoadXML, which writes a fresh copy into the work folder and appends it to the pack list;
 * PublishPackage then packs the whole list in memory and writes the result. Pictures and media
 * must therefore be added before MakeVask is called. With `hold`, the written package waits in
 * m_held for CommitPackage. The functions after the class keep no state.
 */
#include "reader/export/package_export.h"

#include <fcntl.h>
#include <pugixml.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "coding/memory_file.h"
#include "coding/packer.h"
#include "platform/encoding.h"
#include "reader/common/reader_log.h"
#include "reader/export/ebk_writer.h"
#include "res/resource_library.h"

namespace {

std::string Lower(std::string s) {
    // The lambda takes unsigned char because tolower is undefined for a negative char, which a
    // UTF-8 byte would otherwise be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string FileName(const std::string& path) {
    // Either kind of slash ends the folder part; a path without one is returned whole.
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

namespace {

// Writes all `size` bytes at `data` to `fd`; 0, or the errno of the failure.
int WriteAllTo(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        // A signal may interrupt a write before any byte went out, so the same range is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno and would loop for ever, so it is turned into EIO.
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

// O_EXCL makes the open fail on a name that already exists, so the unlink on failure can only
// remove the file this call created.
int WriteNewExportFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Closing can report a write error that came late; an earlier error is kept, since it is the
    // first cause.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) ::unlink(path.c_str());
    return error;
}

// --- the file list -----------------------------------------------------------------------------

CTempFileList::CTempFileList(std::string folder) : m_folder(std::move(folder)) {
    // The empty test must come first: back() on an empty string is undefined.
    if (m_folder.empty() || m_folder.back() != '/') m_folder += '/';
    m_destination = m_folder;
}

// Deletes only what was added as temporary, the re-written ebk included, whether or not the
// package succeeded. ENOENT is passed over because a file may already be gone, for instance when
// its path was added twice.
CTempFileList::~CTempFileList() {
    for (const std::string& path : m_temporaries)
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) LogPrintf("package: %s not deleted: %s", path.c_str(), std::strerror(errno));
    m_temporaries.clear();
    m_packList.clear();
}

void CTempFileList::SetDestination(std::string folder) {
    m_destination = std::move(folder);
    if (m_destination.empty() || m_destination.back() != '/') m_destination += '/';
}

// Keeps the order of the calls and does not look for duplicates: a path added twice is listed
// twice.
bool CTempFileList::Add(const std::string& path, int temporary) {
    if (path.empty()) return false;
    m_packList.push_back(path);
    if (temporary) m_temporaries.push_back(path);
    return true;
}

bool CTempFileList::MakeVask(const std::string& ebkPath, const std::string& packageName, bool hold) {
    try {
        // Set before LoadXML, which derives the name of the re-written ebk from it.
        m_packageName = packageName;
        LogPrintf("mbm1");
        const int fd = ::open(ebkPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            LogPrintf("%s Open Error", ebkPath.c_str());
            m_failure = ebkPath + ": " + std::strerror(errno);
            return false;
        }
        LogPrintf("mbm2");
        std::string bytes;
        char block[65536];
        for (;;) {
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ::close(fd);
                LogPrintf("errcb");
                m_failure = ebkPath + ": " + std::strerror(errno);
                return false;
            }
            if (n == 0) break;
            bytes.append(block, static_cast<size_t>(n));
        }
        ::close(fd);
        LogPrintf("mbm3");
        // The text ends at its first zero byte.
        const size_t zero = bytes.find('\0');
        // The ebk text carries zero bytes at its end; they are cut here so that neither the
        // conversion nor the parser sees them.
        if (zero != std::string::npos) bytes.resize(zero);
        std::string text;
        if (!platform::LegacyToUtf8(bytes, text)) {
            LogPrintf("ercub");
            return false;
        }
        if (!LoadXML(text)) {
            LogPrintf("XmlLoad Return FALSE");
            return false;
        }
        return PublishPackage(m_destination + m_packageName, hold);
    } catch (const std::exception& e) {
        LogPrintf("MakeVask FileException Err: %s", e.what());
    } catch (...) {
        LogPrintf("MakeVask FileException Err_gen");
    }
    return false;
}

// Needs m_packageName, so MakeVask sets it first. A second run for the same package name fails
// with EEXIST while the first one's ebk is still in the folder, because WriteNewExportFile never
// overwrites.
bool CTempFileList::LoadXML(const std::string& xmlText) {
    try {
        LogPrintf("LoadXML S");
        pugi::xml_document doc;
        // Its declaration is kept; no document type is read and only XML's own entities.
        const pugi::xml_parse_result parsed =
            doc.load_buffer(xmlText.data(), xmlText.size(), pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
        if (!parsed) {
            LogPrintf("%s", XmlParseErrorText(parsed.description(), parsed.offset, xmlText).c_str());
            return false;
        }
        LogPrintf("LoadXML E");
        // Only the last extension goes: "atlas.v2.vask" gives "atlas.v2.ebk". Without a dot
        // find_last_of returns npos, and substr then takes the whole name.
        const size_t dot = m_packageName.find_last_of('.');
        const std::string output = m_folder + m_packageName.substr(0, dot) + ".ebk";
        std::ostringstream serialised;
        // Raw output adds no indentation or line breaks, which would become part of the book's
        // text. The flag only stops pugixml from adding a default declaration; one that was parsed
        // is a node of the document and is still written.
        doc.save(serialised, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
        const std::string utf8 = serialised.str();
        if (utf8.empty()) {
            LogPrintf("mbxmlen");
            return false;
        }
        std::string bytes = CEbkWriter::ToLegacy(utf8);
        // The text, its zero and two more zero bytes.
        bytes.append(3, '\0');
        if (bytes.size() > static_cast<size_t>(INT_MAX)) {
            LogPrintf("mbxmlcb, len=%zu", bytes.size());
            return false;
        }
        const int error = WriteNewExportFile(output, bytes);
        if (error != 0) {
            LogPrintf("package: %s not written: %s", output.c_str(), std::strerror(error));
            m_failure = output + ": " + std::strerror(error);
            return false;
        }
        // Listed only once it is written, so a file that was already there under this name is
        // never deleted by the destructor.
        Add(output, 1);
        LogPrintf("%s", output.c_str());
        return true;
    } catch (...) {
        LogPrintf("LoadX2 EXCEPTION_OCCURRED");
    }
    return false;
}

bool CTempFileList::PublishPackage(const std::string& path, bool hold) {
    // A package still held from an earlier call is dropped before a new one is begun.
    m_held.reset();
    LogPrintf("Publishing");
    if (m_packList.empty()) {
        LogPrintf("Error : Memory File List Size = 0\n");
        return false;
    }
    uint64_t total = 0;
    // The pack's count, then per entry its name length, name and size.
    uint64_t needed = 4;
    for (const std::string& file : m_packList) {
        LogPrintf("file = %s\n", file.c_str());
        needed += 5 + FileName(file).size();
        // O_NONBLOCK keeps the open from hanging on a named pipe. A file that cannot be opened or
        // is not regular adds no size, though its entry's name is already counted.
        const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        ::close(fd);
        if (!regular) continue;
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        LogPrintf("File Add: %s, %llubytes", file.c_str(), static_cast<unsigned long long>(size));
        if (size > UINT32_MAX) {
            LogPrintf("package: %s is 4 GiB or more, which a package cannot hold", file.c_str());
            m_failure = file + ": too large for a package";
            return false;
        }
        total += size;
    }
    needed += total;
    // Twice the files, never less than the pack; a memory file holds at most INT_MAX bytes.
    if (needed > static_cast<uint64_t>(INT_MAX)) {
        LogPrintf("package: %llu bytes to pack pass what one package holds", static_cast<unsigned long long>(needed));
        m_failure = path + ": the chosen pages make a package too large";
        return false;
    }
    const uint64_t capacity = std::min<uint64_t>(std::max<uint64_t>(2 * total, needed), static_cast<uint64_t>(INT_MAX));
    LogPrintf("Packing");
    bool ok = false;
    {
        CMemoryFile memory(static_cast<int>(capacity));
        // The cast is sound because `needed` was checked against INT_MAX above. A capacity below
        // `needed` means that the memory was not obtained.
        if (memory.GetCapacity() < static_cast<int>(needed)) {
            LogPrintf("package: no memory for %llu bytes", static_cast<unsigned long long>(capacity));
            m_failure = path + ": " + std::strerror(ENOMEM);
            return false;
        }
        CWinPacker packer;
        if (!packer.FilePackingMem(m_packList, &memory)) {
            LogPrintf("package: the files could not be packed");
            return false;
        }
        // A partial package is no package, and an older one of the name stays until the new
        // one is whole.
        auto file = std::make_unique<platform::DurableFile>();
        errno = 0;
        int error = 0;
        // EIO stands in when the file object reports no error number, since an `error` of 0 would
        // count as success below.
        if (!file->Create(path)) error = file->Error() ? file->Error() : EIO;
        else error = WriteAllTo(file->Fd(), memory.GetMemoryPointer(), memory.GetLength());
        if (error == 0 && !hold && !file->Commit()) error = file->Error() ? file->Error() : EIO;
        ok = error == 0;
        if (!ok) {
            LogPrintf("package: %s not written: %s", path.c_str(), std::strerror(error));
            m_failure = path + ": " + std::strerror(error);
            // Drops the partly written file, so that `path` keeps whatever it had.
            file->Discard();
        } else if (hold) {
            m_held = std::move(file);
        }
    }
    if (ok) LogPrintf(hold ? "%s File Completed, waiting to replace the name" : "%s File Completed", path.c_str());
    return ok;
}

bool CTempFileList::CommitPackage() {
    if (!m_held) return false;
    // Taken out of m_held before the commit, so a held package gets one attempt: after a failure a
    // second call finds nothing to commit.
    std::unique_ptr<platform::DurableFile> file = std::move(m_held);
    const std::string path = file->Target();
    if (file->Commit()) return true;
    const int error = file->Error() ? file->Error() : EIO;
    LogPrintf("package: %s not written: %s", path.c_str(), std::strerror(error));
    m_failure = path + ": " + std::strerror(error);
    return false;
}

// --- the arithmetic ------------------------------------------------------------------------

bool IsWebMediaPath(const std::string& path) {
    const std::string head = Lower(path.substr(0, 8));
    return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

bool IsOutsideMediaPath(const std::string& path) {
    const std::string lower = Lower(path);
    if (lower.rfind("mms:", 0) == 0 || lower.rfind("urn:", 0) == 0) return true;
    const size_t scheme = lower.find("://");
    // A path that starts with "://" has no scheme and counts as local.
    if (scheme == std::string::npos || scheme == 0) return false;
    return std::all_of(lower.begin(), lower.begin() + static_cast<long>(scheme),
                       [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

bool PackageKeepsMedia(const std::string& path) {
    std::string lower = Lower(path);
    if (IsOutsideMediaPath(lower)) lower = lower.substr(0, lower.find_first_of("?#"));
    // Reduced to the file name first, so that a dot in a folder or host name is not taken for an
    // extension.
    lower = FileName(lower);
    const size_t dot = lower.find_last_of('.');
    if (dot == std::string::npos) return true;
    const std::string extension = lower.substr(dot);
    return extension != ".mov" && extension != ".exe" && extension != ".x";
}

std::string PackageMediaEntryName(const std::string& path) { return Lower(FileName(path)); }

PackageSize PackageCoverSize(int width, int height, int largestSide) {
    double factor = 1;
    if (largestSide > 0) {
        // Only ever shrinks: 800 x 600 with a largest side of 400 gives the factor 0.5 and 400 x
        // 300. A square page takes the height branch.
        if (height < width && largestSide < width) factor = static_cast<double>(largestSide) / width;
        else if (height >= width && largestSide < height) factor = static_cast<double>(largestSide) / height;
    }
    return {static_cast<int>(width * factor), static_cast<int>(height * factor)};
}

double PackagePageScale(int width, int height) {
    const int longer = std::max(width, height);
    return longer > 2560 ? 2560.0 / longer : 1.0;
}

PackageSize PackageFigureSize(int width, int height, double scale, int largestSide) {
    double u = 1;
    if (largestSide > 0 && width != 0 && height != 0) {
        // The limit applies to the figure as decoded, not to its full size. For 1000 x 500 at
        // scale 0.5 and a limit of 400, m is 500, u is 0.8 and the result is 400 x 200.
        const int m = static_cast<int>(std::max(width * scale, height * scale));
        if (m > largestSide) u = static_cast<double>(largestSide) / m;
    }
    PackageSize size{static_cast<int>(u * width * scale), static_cast<int>(u * height * scale)};
    // Truncation can bring a thin figure to 0: 1000 x 1 limited to 100 gives a height of 0.1,
    // which becomes 1.
    if (width != 0) size.width = std::max(size.width, 1);
    if (height != 0) size.height = std::max(size.height, 1);
    return size;
}

// Runs from 0 to 30 in whole numbers: item 3 of 4 gives 90 / 4 = 22.
int PackageMediaPercent(int item, int items) { return items > 0 ? item * 30 / items : 0; }

int PackageStepPercent(int p0, int step, int items) {
    if (items <= 0) return p0;
    // Spreads the steps over what lies between p0 and 80: from 30, step 1 of 4 adds 12.5,
    // truncated to 12, and gives 42. The last step gives 80.
    return p0 + static_cast<int>(static_cast<double>(step) / items * (80 - p0));
}

std::string XmlParseErrorText(const std::string& reason, std::int64_t offset, const std::string& text) {
    int line = 1, column = 1;
    const std::int64_t end = std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(text.size()));
    for (std::int64_t i = 0; i < end; ++i) {
        if (text[static_cast<size_t>(i)] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    char out[512];
    std::snprintf(out, sizeof out, "%s (filepos:%lld, line:%d, linepos:%d)", reason.c_str(), static_cast<long long>(offset),
                  line, column);
    return out;
}

std::string PackageErrorText(const std::string& reason) {
    // The English text is used when the resource string comes back empty, so the message always
    // says something.
    std::string text = res::LoadString(118214);
    if (text.empty()) text = "An error occurred while making the vask file.";
    if (!reason.empty()) text += "\n" + reason;
    return text;
}
