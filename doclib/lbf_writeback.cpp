// Writing annotations and the reading time back into a container.
//
// The annotation area is the last area of a container, so a save rewrites the file's tail.
// To keep a crash, a kill or a full disk from costing the book, a save first puts the old
// tail into a journal beside the container and flushes it; only then is the container
// changed. A journal found later (by the next open or save) puts the old tail back, so the
// container always opens with either its old or its new annotations.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "doclib/lbf_object.h"
#include "doclib/services.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace doclib {
void (*g_annotationSaveStageHook)(int stage) = nullptr;
}

using platform::PReadAll;
using platform::PWriteAll;

namespace {

void Stage(int stage) {
    if (doclib::g_annotationSaveStageHook) doclib::g_annotationSaveStageHook(stage);
}

constexpr char kJournalMagic[8] = {'Q', 'V', 'A', 'N', 'J', 'R', 'N', '1'};

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutF32(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    Put32(out, bits);
}
// A stored text: its i16 byte length, then its UTF-16LE code units (longer texts are cut).
void PutText(std::vector<uint8_t>& out, const std::u16string& text) {
    const size_t units = std::min<size_t>(text.size(), 0x7FFF / 2);
    Put16(out, static_cast<uint16_t>(units * 2));
    for (size_t i = 0; i < units; ++i) Put16(out, text[i]);
}
void PutStroke(std::vector<uint8_t>& out, const tagStroke& s) {
    Put16(out, s.page);
    Put32(out, static_cast<uint32_t>(s.points.size()));
    for (const tagPoint16& p : s.points) {
        Put16(out, static_cast<uint16_t>(p.x));
        Put16(out, static_cast<uint16_t>(p.y));
    }
    PutF32(out, s.ratio);
    Put32(out, s.colour);
    Put32(out, static_cast<uint32_t>(s.thickness));
}

void SyncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

// The journal: magic, u64 old file length, u64 tail offset, u64 tail length, the tail, and a
// CRC-32 of everything before it, so a torn journal is recognised and ignored.
std::vector<uint8_t> BuildJournal(uint64_t oldLength, uint64_t tailOffset, const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> j(kJournalMagic, kJournalMagic + sizeof kJournalMagic);
    Put64(j, oldLength);
    Put64(j, tailOffset);
    Put64(j, tail.size());
    j.insert(j.end(), tail.begin(), tail.end());
    Put32(j, static_cast<uint32_t>(crc32(0L, j.data(), static_cast<uInt>(j.size()))));
    return j;
}

uint64_t Get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool WriteJournal(const std::string& journalPath, const std::vector<uint8_t>& journal) {
    Fd fd(::open(journalPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return false;
    if (!PWriteAll(fd.get(), journal.data(), journal.size(), 0) || ::fsync(fd.get()) != 0) {
        ::unlink(journalPath.c_str());
        return false;
    }
    SyncFolderOf(journalPath);
    return true;
}

// Puts the journal's tail back into the container and cuts it to its old length.
bool RestoreTail(int fd, uint64_t oldLength, uint64_t tailOffset, const uint8_t* tail, size_t tailLength) {
    return PWriteAll(fd, tail, tailLength, static_cast<int64_t>(tailOffset)) &&
           ::ftruncate(fd, static_cast<off_t>(oldLength)) == 0 && ::fsync(fd) == 0;
}

int64_t FindMarker(const std::vector<_markerinfo>& markers, uint8_t id) {
    for (const _markerinfo& m : markers)
        if (m.id == id) return m.offset;
    return -1;
}

// The marker table to use for a save: the object's own for its own container, else that
// file's own table, so a save never trusts offsets of a different layout.
bool MarkersFor(const std::string& path, const std::string& ownPath, const std::vector<_markerinfo>& own,
                std::vector<_markerinfo>& markers) {
    if (path == ownPath) {
        markers = own;
        return !markers.empty();
    }
    auto source = doclib::FileSource::Open(path);
    if (!source) return false;
    doclib::KvrHeader header;
    doclib::ParseError error;
    if (!doclib::ReadHeader(*source, header, error)) return false;
    markers = header.markers;
    return true;
}

}  // namespace

std::string AnnotationJournalPath(const std::string& path) { return path + ".journal"; }

bool RecoverAnnotationJournal(const std::string& path) {
    const std::string journalPath = AnnotationJournalPath(path);
    Fd jfd(::open(journalPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!jfd.valid()) return errno == ENOENT;
    struct stat st {};
    if (fstat(jfd.get(), &st) != 0) return false;
    std::vector<uint8_t> journal(static_cast<size_t>(st.st_size));
    const bool read = PReadAll(jfd.get(), journal.data(), journal.size(), 0);
    const size_t fixed = sizeof kJournalMagic + 24;
    bool valid = read && journal.size() >= fixed + 4 &&
                 std::memcmp(journal.data(), kJournalMagic, sizeof kJournalMagic) == 0;
    uint64_t oldLength = 0, tailOffset = 0, tailLength = 0;
    if (valid) {
        oldLength = Get64(journal.data() + 8);
        tailOffset = Get64(journal.data() + 16);
        tailLength = Get64(journal.data() + 24);
        valid = tailLength == journal.size() - fixed - 4;
    }
    if (valid) {
        const size_t body = journal.size() - 4;
        uint32_t stored = 0;
        for (int i = 3; i >= 0; --i) stored = (stored << 8) | journal[body + static_cast<size_t>(i)];
        valid = stored == static_cast<uint32_t>(crc32(0L, journal.data(), static_cast<uInt>(body)));
    }
    if (!valid) {
        // A torn journal: the container was not touched before the journal was complete.
        WriteLog("discarding an incomplete annotation journal: %s", journalPath.c_str());
        ::unlink(journalPath.c_str());
        return true;
    }
    Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid() || !RestoreTail(fd.get(), oldLength, tailOffset, journal.data() + fixed, tailLength)) {
        WriteLog("cannot restore annotations from %s", journalPath.c_str());
        return false;
    }
    WriteLog("restored the annotations of an interrupted save: %s", path.c_str());
    ::unlink(journalPath.c_str());
    SyncFolderOf(journalPath);
    return true;
}

int CLBFObject::SaveAnnotation(const std::vector<tagBookmark*>& bookmarks,
                               const std::vector<tagLightPen*>& lightPens,
                               const std::vector<tagScribble*>& scribbles,
                               const std::vector<tagLine*>& lines, const std::vector<tagMemo*>& memos,
                               const char* path) {
    return SaveAnnotation_1(bookmarks, lightPens, scribbles, lines, memos, path);
}

int CLBFObject::SaveAnnotation_1(const std::vector<tagBookmark*>& bookmarks,
                                 const std::vector<tagLightPen*>& lightPens,
                                 const std::vector<tagScribble*>& scribbles,
                                 const std::vector<tagLine*>& lines, const std::vector<tagMemo*>& memos,
                                 const char* path) {
    const std::string target = path ? std::string(path) : m_path;
    if (target.empty()) return 0;
    if (!RecoverAnnotationJournal(target)) return 0;
    Fd fd(::open(target.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid()) {
        WriteLog("file open error : %s", target.c_str());
        return 0;
    }
    std::vector<_markerinfo> markers;
    const int64_t offset = MarkersFor(target, m_path, m_markers, markers) ? FindMarker(markers, mkAnnotationInfo) : -1;
    if (offset < 0) {
        WriteLog("Annotation Marker에 대한 Offset이 존재하지 않음.");
        return 0;
    }
    uint8_t marker = 0;
    if (!PReadAll(fd.get(), &marker, 1, offset) || marker != mkAnnotationInfo) {
        WriteLog("offset: 0x%llx의 데이터가 mkAnnotationInfo와 다르다.", static_cast<unsigned long long>(offset));
        return 0;
    }
    // The save cuts the file after the block: an area lying behind it would be lost.
    for (const _markerinfo& m : markers)
        if (m.offset > offset) {
            WriteLog("annotation area is not the last area (0X%x lies behind it); not saved", m.id);
            return 0;
        }

    std::vector<uint8_t> block;
    Put32(block, static_cast<uint32_t>(scribbles.size()));
    Put32(block, static_cast<uint32_t>(lightPens.size()));
    Put32(block, static_cast<uint32_t>(lines.size()));
    Put32(block, static_cast<uint32_t>(memos.size()));
    Put32(block, static_cast<uint32_t>(bookmarks.size()));
    for (const tagScribble* s : scribbles) PutStroke(block, *s);
    for (const tagLightPen* s : lightPens) PutStroke(block, *s);
    for (const tagLine* l : lines) {
        Put16(block, l->page);
        for (int16_t v : {l->x1, l->y1, l->x2, l->y2}) Put16(block, static_cast<uint16_t>(v));
        PutF32(block, l->ratio);
        Put32(block, l->colour);
        Put32(block, static_cast<uint32_t>(l->lineValue));
    }
    for (const tagMemo* m : memos) {
        Put16(block, m->page);
        block.push_back(m->collapsed);
        PutText(block, m->text);
        for (int16_t v : {m->x, m->y, m->width, m->height}) Put16(block, static_cast<uint16_t>(v));
        PutF32(block, m->ratio);
        Put32(block, static_cast<uint32_t>(m->fontHeight));
        Put32(block, m->colour);
    }
    for (const tagBookmark* b : bookmarks) {
        Put16(block, b->page);
        PutText(block, b->text);
        for (int16_t v : b->rect) Put16(block, static_cast<uint16_t>(v));
        PutF32(block, b->ratio);
        Put32(block, static_cast<uint32_t>(b->value));
        Put32(block, b->colour);
        block.push_back(b->position);
    }
    std::vector<uint8_t> area;
    Put32(area, static_cast<uint32_t>(block.size()));
    area.insert(area.end(), block.begin(), block.end());

    // Keep the old tail in a flushed journal before touching the container.
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return 0;
    const uint64_t oldLength = static_cast<uint64_t>(st.st_size);
    const uint64_t tailOffset = static_cast<uint64_t>(offset) + 1;
    std::vector<uint8_t> tail(oldLength > tailOffset ? oldLength - tailOffset : 0);
    if (!tail.empty() && !PReadAll(fd.get(), tail.data(), tail.size(), static_cast<int64_t>(tailOffset))) return 0;
    const std::string journalPath = AnnotationJournalPath(target);
    if (!WriteJournal(journalPath, BuildJournal(oldLength, tailOffset, tail))) {
        WriteLog("cannot write the annotation journal %s (%s)", journalPath.c_str(), std::strerror(errno));
        return 0;
    }
    Stage(1);
    const uint64_t newLength = tailOffset + area.size();
    // Reserve the room first, so a full disk stops the save before anything changes.
    if (newLength > oldLength) {
        const int rc = posix_fallocate(fd.get(), static_cast<off_t>(oldLength), static_cast<off_t>(newLength - oldLength));
        if (rc != 0) {
            WriteLog("no room to save annotations (%s)", std::strerror(rc));
            ::ftruncate(fd.get(), static_cast<off_t>(oldLength));
            ::unlink(journalPath.c_str());
            return 0;
        }
    }
    const size_t half = area.size() / 2;
    bool written = PWriteAll(fd.get(), area.data(), half, static_cast<int64_t>(tailOffset));
    Stage(2);
    written = written &&
              PWriteAll(fd.get(), area.data() + half, area.size() - half, static_cast<int64_t>(tailOffset + half)) &&
              ::ftruncate(fd.get(), static_cast<off_t>(newLength)) == 0 && ::fsync(fd.get()) == 0;
    if (!written) {
        WriteLog("catch error : saving annotations failed (%s)", std::strerror(errno));
        if (RestoreTail(fd.get(), oldLength, tailOffset, tail.data(), tail.size())) ::unlink(journalPath.c_str());
        return 0;
    }
    Stage(3);
    ::unlink(journalPath.c_str());
    SyncFolderOf(journalPath);
    return 1;
}

namespace {

// Writes the 12-byte reading-time record after the 0xA4 marker of the file at `path`.
int WriteTimeRecord(const std::string& path, const std::string& ownPath, const std::vector<_markerinfo>& own,
                    const tagUserTimeInfo& info) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid()) {
        WriteLog("file open error : %s", path.c_str());
        return 0;
    }
    std::vector<_markerinfo> markers;
    if (!MarkersFor(path, ownPath, own, markers)) return 0;
    const int64_t offset = FindMarker(markers, mkUserTimeInfo);
    if (offset < 0) return 0;
    uint8_t marker = 0;
    if (!PReadAll(fd.get(), &marker, 1, offset) || marker != mkUserTimeInfo) {
        WriteLog("offset: 0x%llx의 데이터가 mkUserTimeInfo와 다르다.", static_cast<unsigned long long>(offset));
        return 0;
    }
    // An area that holds only its flag has no room for the record: writing it would
    // overwrite the next area and make the book unreadable.
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return 0;
    const int64_t room = doclib::AreaEnd(markers, offset, st.st_size) - offset - 1;
    if (room < 12) {
        WriteLog("reading-time area at 0x%llx has room for %lld bytes only; not written",
                 static_cast<unsigned long long>(offset), static_cast<long long>(room));
        return 0;
    }
    std::vector<uint8_t> record;
    Put16(record, info.present);
    Put32(record, static_cast<uint32_t>(info.firstTime));
    Put32(record, static_cast<uint32_t>(info.readingSeconds));
    Put16(record, static_cast<uint16_t>(info.lastPage));
    if (!PWriteAll(fd.get(), record.data(), record.size(), offset + 1) || ::fdatasync(fd.get()) != 0) return 0;
    return 1;
}

}  // namespace

int CLBFObject::SaveTimeInfo(long firstTime, long readingSeconds, short lastPage) {
    m_lbf.timeInfo.present = tagUserTimeInfo::kPresent;
    m_lbf.timeInfo.firstTime = static_cast<int32_t>(firstTime);
    m_lbf.timeInfo.readingSeconds = static_cast<int32_t>(readingSeconds);
    m_lbf.timeInfo.lastPage = lastPage;
    if (m_path.empty()) return 0;
    return WriteTimeRecord(m_path, m_path, m_markers, m_lbf.timeInfo);
}

int CLBFObject::ResetTimeInfo(const char* path) {
    if (!path) return 0;
    tagUserTimeInfo zero;
    zero.present = tagUserTimeInfo::kPresent;
    return WriteTimeRecord(path, m_path, m_markers, zero);
}
