// Writing annotations and the reading time back into a container.
//
// The annotation area is the last area of a container, so a save rewrites the file's tail.
// To keep a crash, a kill or a full disk from costing the book, a save first puts the old
// tail into a journal and flushes it; only then is the container changed. A journal found
// later (by the next open or save) puts the old tail back, so the container always opens
// with either its old or its new annotations.
//
// A save holds an exclusive advisory lock on the book, and on its journal, from the
// journal's first byte to its removal; recovery only happens under the book's lock, so a
// second process never replays a journal that a running save still needs. A journal names
// the book it was written for (its header and marker table, which a save never changes, and
// its length before and after the save) and is replayed only into that book; any other is
// set aside under another name. The journal also holds the new area the save was writing,
// and is replayed only when every byte of the book's tail is still the old byte or the new
// one (or the zero of room reserved for it): a copy of the same book put back from elsewhere,
// with annotations of its own, is never overwritten by a killed save's old tail. A book
// whose folder takes no journal keeps it in the state folder, under a name made from the
// book's real path.
//
// A save into the object's own book writes only over the area the open read or the last
// save wrote; an open elsewhere reads under a shared lock, so it never sees a torn area.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "doclib/lbf_object.h"
#include "doclib/services.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/byte_order.h"
#include "platform/paths.h"

namespace doclib {
void (*g_annotationSaveStageHook)(int stage) = nullptr;
void (*g_annotationReadWaitHook)() = nullptr;
}

using platform::PReadAll;
using platform::PWriteAll;

namespace {

void Stage(int stage) {
    if (doclib::g_annotationSaveStageHook) doclib::g_annotationSaveStageHook(stage);
}

constexpr char kJournalMagic[8] = {'Q', 'V', 'A', 'N', 'J', 'R', 'N', '3'};
// Journals of the earlier form, which do not hold the new area and so cannot be checked.
constexpr char kOldJournalMagic[8] = {'Q', 'V', 'A', 'N', 'J', 'R', 'N', '2'};
// How long a save waits for another save of the same book to end.
constexpr int kSaveLockWaitMs = 5000;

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
    void reset(int fd) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

void Put16(std::vector<uint8_t>& out, uint16_t v) { platform::AppendLe(out, v); }
void Put32(std::vector<uint8_t>& out, uint32_t v) { platform::AppendLe(out, v); }
void Put64(std::vector<uint8_t>& out, uint64_t v) { platform::AppendLe(out, v); }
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

// Takes an exclusive advisory lock, waiting at most waitMs for its holder.
bool LockExclusive(int fd, int waitMs) {
    const uint64_t end = platform::NowMs() + static_cast<uint64_t>(std::max(waitMs, 0));
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (platform::NowMs() >= end) return false;
        platform::SleepMs(10);
    }
}

// What names a book: its header and marker table, bytes a save never changes.
bool ReadIdentity(int fd, std::vector<uint8_t>& identity) {
    identity.assign(55, 0);
    if (!PReadAll(fd, identity.data(), identity.size(), 0)) return false;
    identity.resize(55 + 5 * static_cast<size_t>(identity[54]));
    return PReadAll(fd, identity.data() + 55, identity.size() - 55, 55);
}

// A journal: magic; u64 length before the save; u64 length after it; u64 tail offset;
// u64 tail length; u32 identity length and the identity of the book; the old tail; the new
// tail (newLength - tailOffset bytes); a CRC-32 of everything before it, so a torn journal
// is recognised and never applied.
struct Journal {
    uint64_t oldLength = 0;
    uint64_t newLength = 0;
    uint64_t tailOffset = 0;
    std::vector<uint8_t> identity;
    std::vector<uint8_t> tail;
    std::vector<uint8_t> newTail;
};
constexpr size_t kJournalFixed = sizeof kJournalMagic + 4 * 8 + 4;

std::vector<uint8_t> EncodeJournal(const Journal& j) {
    std::vector<uint8_t> out(kJournalMagic, kJournalMagic + sizeof kJournalMagic);
    Put64(out, j.oldLength);
    Put64(out, j.newLength);
    Put64(out, j.tailOffset);
    Put64(out, j.tail.size());
    Put32(out, static_cast<uint32_t>(j.identity.size()));
    out.insert(out.end(), j.identity.begin(), j.identity.end());
    out.insert(out.end(), j.tail.begin(), j.tail.end());
    out.insert(out.end(), j.newTail.begin(), j.newTail.end());
    Put32(out, static_cast<uint32_t>(crc32(0L, out.data(), static_cast<uInt>(out.size()))));
    return out;
}

bool DecodeJournal(const std::vector<uint8_t>& bytes, Journal& j) {
    if (bytes.size() < kJournalFixed + 4 ||
        std::memcmp(bytes.data(), kJournalMagic, sizeof kJournalMagic) != 0)
        return false;
    const size_t body = bytes.size() - 4;
    const uint32_t stored = platform::LoadLe32(bytes.data() + body);
    if (stored != static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(body)))) return false;
    const uint8_t* p = bytes.data() + sizeof kJournalMagic;
    j.oldLength = platform::LoadLe64(p);
    j.newLength = platform::LoadLe64(p + 8);
    j.tailOffset = platform::LoadLe64(p + 16);
    const uint64_t tailLength = platform::LoadLe64(p + 24);
    const uint32_t identityLength = platform::LoadLe32(p + 32);
    if (j.tailOffset == 0 || j.newLength < j.tailOffset) return false;
    const uint64_t newTailLength = j.newLength - j.tailOffset;
    const uint64_t room = body - kJournalFixed;
    if (identityLength > room || tailLength > room - identityLength ||
        newTailLength != room - identityLength - tailLength)
        return false;
    const auto identity = bytes.begin() + static_cast<std::ptrdiff_t>(kJournalFixed);
    const auto tail = identity + identityLength, newTail = tail + static_cast<std::ptrdiff_t>(tailLength);
    j.identity.assign(identity, tail);
    j.tail.assign(tail, newTail);
    j.newTail.assign(newTail, bytes.begin() + static_cast<std::ptrdiff_t>(body));
    return j.tailOffset + j.tail.size() == j.oldLength;
}

// The state folder's name for a book's journal: its file name and a hash of its real path.
std::string StateJournalPath(const std::string& book) {
    char* real = ::realpath(book.c_str(), nullptr);
    if (!real) return std::string();
    const std::string path = real;
    std::free(real);
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
    std::string name = path.substr(path.rfind('/') + 1).substr(0, 64);
    for (char& c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) c = '_';
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "-%016llx", static_cast<unsigned long long>(hash));
    return platform::JoinPath(platform::JoinPath(platform::StateDir(), "journals"),
                              name + suffix + ".journal");
}

std::vector<std::string> JournalPaths(const std::string& book) {
    std::vector<std::string> paths{AnnotationJournalPath(book)};
    const std::string state = StateJournalPath(book);
    if (!state.empty()) paths.push_back(state);
    return paths;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Puts a journal that is not this book's out of the way, under a name no open looks at.
void SetAside(const std::string& journalPath, const char* why) {
    const std::string aside = journalPath + ".unmatched-" + std::to_string(std::time(nullptr));
    if (::rename(journalPath.c_str(), aside.c_str()) == 0) {
        WriteLog("annotation journal %s %s; set aside as %s, not applied", journalPath.c_str(), why,
                 aside.c_str());
        SyncFolderOf(aside);
    } else {
        WriteLog("annotation journal %s %s; cannot set it aside (%s), not applied", journalPath.c_str(), why,
                 std::strerror(errno));
    }
}

// True when every byte of the book's tail is one the killed save started from or was
// writing there (room the save reserved past the old end reads as zeros until written).
bool TailIsFromThisSave(int fd, const Journal& j) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size != j.oldLength && size != j.newLength) return false;
    if (size < j.tailOffset) return false;
    std::vector<uint8_t> current(static_cast<size_t>(size - j.tailOffset));
    if (!current.empty() && !PReadAll(fd, current.data(), current.size(), static_cast<int64_t>(j.tailOffset)))
        return false;
    for (size_t i = 0; i < current.size(); ++i) {
        const uint8_t b = current[i];
        const bool old = i < j.tail.size() && b == j.tail[i];
        const bool written = i < j.newTail.size() && b == j.newTail[i];
        const bool reserved = i >= j.tail.size() && b == 0;
        if (!old && !written && !reserved) return false;
    }
    return true;
}

// Puts the journal's tail back into the container and cuts it to its old length.
bool RestoreTail(int fd, uint64_t oldLength, uint64_t tailOffset, const std::vector<uint8_t>& tail) {
    return PWriteAll(fd, tail.data(), tail.size(), static_cast<int64_t>(tailOffset)) &&
           ::ftruncate(fd, static_cast<off_t>(oldLength)) == 0 && ::fsync(fd) == 0;
}

// Handles one journal of the book open (and locked) as bookFd. False while the journal is
// still in the way: a save elsewhere holds it, or it could not be applied.
bool RecoverOne(int bookFd, const std::string& book, const std::string& journalPath) {
    Fd jfd(platform::OpenRegularFile(journalPath.c_str(), O_RDONLY | O_NOFOLLOW));
    if (!jfd.valid()) {
        if (errno == ENOENT || errno == ENOTDIR) return true;
        if (errno == EINVAL || errno == ELOOP) {
            SetAside(journalPath, "is not a file");
            return !Exists(journalPath);
        }
        WriteLog("cannot read the annotation journal %s (%s)", journalPath.c_str(), std::strerror(errno));
        return false;
    }
    // Held by a running save (of a file that had this book's name): not ours to touch.
    if (::flock(jfd.get(), LOCK_EX | LOCK_NB) != 0) {
        WriteLog("annotation journal %s belongs to a running save; left alone", journalPath.c_str());
        return false;
    }
    struct stat st {};
    if (::fstat(jfd.get(), &st) != 0) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    Journal journal;
    const bool read = PReadAll(jfd.get(), bytes.data(), bytes.size(), 0);
    if (read && bytes.size() >= sizeof kOldJournalMagic &&
        std::memcmp(bytes.data(), kOldJournalMagic, sizeof kOldJournalMagic) == 0) {
        SetAside(journalPath, "is of an older form that cannot be checked against the book");
        return !Exists(journalPath);
    }
    if (!read || !DecodeJournal(bytes, journal)) {
        // A torn journal: the container was not touched before the journal was complete.
        WriteLog("discarding an incomplete annotation journal: %s", journalPath.c_str());
        ::unlink(journalPath.c_str());
        SyncFolderOf(journalPath);
        return true;
    }
    std::vector<uint8_t> identity;
    struct stat bookStat {};
    const bool sameBook = ReadIdentity(bookFd, identity) && identity == journal.identity &&
                          ::fstat(bookFd, &bookStat) == 0 &&
                          (static_cast<uint64_t>(bookStat.st_size) == journal.oldLength ||
                           static_cast<uint64_t>(bookStat.st_size) == journal.newLength);
    if (!sameBook) {
        SetAside(journalPath, ("does not belong to " + book).c_str());
        return !Exists(journalPath);
    }
    if (!TailIsFromThisSave(bookFd, journal)) {
        SetAside(journalPath, ("does not match the annotations now in " + book).c_str());
        return !Exists(journalPath);
    }
    if (!RestoreTail(bookFd, journal.oldLength, journal.tailOffset, journal.tail)) {
        WriteLog("cannot restore annotations from %s", journalPath.c_str());
        return false;
    }
    WriteLog("restored the annotations of an interrupted save: %s", book.c_str());
    ::unlink(journalPath.c_str());
    SyncFolderOf(journalPath);
    return true;
}

// Every journal of the book, which the caller holds locked; true when none is left.
bool RecoverLocked(int bookFd, const std::string& book) {
    bool clear = true;
    for (const std::string& journal : JournalPaths(book))
        if (!RecoverOne(bookFd, book, journal)) clear = false;
    return clear;
}

// A written, flushed and locked journal; removed by Remove once the save is through.
class JournalFile {
public:
    // Beside the book, else in the state folder; false when neither takes it.
    bool Create(const std::string& book, const std::vector<uint8_t>& bytes) {
        for (const std::string& candidate : JournalPaths(book)) {
            if (candidate != AnnotationJournalPath(book)) {
                const size_t slash = candidate.rfind('/');
                if (!platform::MakePrivateDir(candidate.substr(0, slash))) continue;
            }
            m_fd.reset(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!m_fd.valid()) {
                WriteLog("cannot make the annotation journal %s (%s)", candidate.c_str(), std::strerror(errno));
                continue;
            }
            if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) == 0 && PWriteAll(m_fd.get(), bytes.data(), bytes.size(), 0) &&
                ::fsync(m_fd.get()) == 0) {
                m_path = candidate;
                SyncFolderOf(m_path);
                return true;
            }
            WriteLog("cannot write the annotation journal %s (%s)", candidate.c_str(), std::strerror(errno));
            ::unlink(candidate.c_str());
            m_fd.reset(-1);
        }
        return false;
    }
    void Remove() {
        if (m_path.empty()) return;
        ::unlink(m_path.c_str());
        SyncFolderOf(m_path);
        m_path.clear();
        m_fd.reset(-1);  // the lock goes with the last byte of the journal
    }
    ~JournalFile() { m_fd.reset(-1); }

private:
    Fd m_fd;
    std::string m_path;
};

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

std::string AnnotationStateJournalPath(const std::string& path) { return StateJournalPath(path); }

bool AnnotationJournalPending(const std::string& path) {
    const std::vector<std::string> journals = JournalPaths(path);
    return std::any_of(journals.begin(), journals.end(), Exists);
}

bool RecoverAnnotationJournal(const std::string& path) {
    const std::vector<std::string> journals = JournalPaths(path);
    if (std::none_of(journals.begin(), journals.end(), Exists)) return true;
    Fd fd(platform::OpenRegularFile(path.c_str(), O_RDWR));
    if (!fd.valid()) {
        WriteLog("cannot open %s to recover its annotations (%s)", path.c_str(), std::strerror(errno));
        return false;
    }
    // A save that holds the book still needs its journal: leave it alone.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        WriteLog("a save of %s is running; its journal is left alone", path.c_str());
        return false;
    }
    return RecoverLocked(fd.get(), path);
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
    m_lastSave = SaveOutcome::Failed;
    m_lastSaveError = 0;
    const std::string target = path ? std::string(path) : m_path;
    if (target.empty()) return 0;
    Fd fd(platform::OpenRegularFile(target.c_str(), O_RDWR));
    if (!fd.valid()) {
        m_lastSaveError = errno;
        WriteLog("file open error : %s (%s)", target.c_str(), std::strerror(errno));
        return 0;
    }
    // One save of a book at a time; the lock stays until the journal is gone.
    if (!LockExclusive(fd.get(), kSaveLockWaitMs)) {
        WriteLog("file open error : %s (another save holds it)", target.c_str());
        return 0;
    }
    if (!RecoverLocked(fd.get(), target)) {
        WriteLog("annotations not saved: an earlier journal of %s is in the way", target.c_str());
        return 0;
    }
    // Into the book this object read: only over what it read.
    const bool ownBook = target == m_path && !m_bookIdentity.empty();
    if (ownBook) {
        std::vector<uint8_t> identity;
        if (!ReadIdentity(fd.get(), identity) || identity != m_bookIdentity) {
            WriteLog("annotations not saved: %s is no longer the book that was opened", target.c_str());
            m_lastSave = SaveOutcome::BookReplaced;
            return 0;
        }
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

    if (ownBook && m_area.known) {
        AreaPrint now;
        std::vector<uint8_t> current;
        struct stat cs {};
        if (::fstat(fd.get(), &cs) == 0 && cs.st_size > offset) {
            current.resize(static_cast<size_t>(cs.st_size - offset - 1));
            if (PReadAll(fd.get(), current.data(), current.size(), offset + 1))
                now = PrintOf(current.data(), current.size());
        }
        if (!now.known) return 0;
        if (now != m_area) {
            // Another writer saved since this object read the book: hand its records over.
            doclib::MemorySource source(current);
            doclib::AreaReader reader(source, 0, source.Size());
            const uint32_t length = reader.U32();
            m_changedArea = tagAnnotations();
            bool parsed = reader.ok();
            if (parsed && length > 0) {
                doclib::AreaReader records = reader.Sub(length);
                parsed = records.ok() && doclib::ParseAnnotationBlock(records, m_changedArea);
            }
            m_seenArea = now;
            m_lastSave = parsed ? SaveOutcome::AreaChanged : SaveOutcome::AreaUnreadable;
            WriteLog("annotations not saved: the annotations of %s were changed by another writer%s", target.c_str(),
                     parsed ? "" : ", and cannot be read");
            return 0;
        }
    }

    // Keep the old tail in a flushed journal before touching the container.
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return 0;
    Journal journal;
    journal.oldLength = static_cast<uint64_t>(st.st_size);
    journal.tailOffset = static_cast<uint64_t>(offset) + 1;
    journal.newLength = journal.tailOffset + area.size();
    journal.newTail = area;
    const uint64_t oldLength = journal.oldLength, tailOffset = journal.tailOffset, newLength = journal.newLength;
    std::vector<uint8_t>& tail = journal.tail;
    tail.resize(oldLength > tailOffset ? oldLength - tailOffset : 0);
    if (!tail.empty() && !PReadAll(fd.get(), tail.data(), tail.size(), static_cast<int64_t>(tailOffset))) return 0;
    if (!ReadIdentity(fd.get(), journal.identity)) return 0;
    JournalFile journalFile;
    if (!journalFile.Create(target, EncodeJournal(journal))) {
        m_lastSaveError = errno;
        WriteLog("annotations not saved: no journal can be written for %s", target.c_str());
        return 0;
    }
    Stage(1);
    // Reserve the room first, so a full disk stops the save before anything changes.
    if (newLength > oldLength) {
        const int rc = posix_fallocate(fd.get(), static_cast<off_t>(oldLength), static_cast<off_t>(newLength - oldLength));
        if (rc != 0) {
            m_lastSaveError = rc;
            WriteLog("no room to save annotations (%s)", std::strerror(rc));
            ::ftruncate(fd.get(), static_cast<off_t>(oldLength));
            journalFile.Remove();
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
        m_lastSaveError = errno;
        WriteLog("catch error : saving annotations failed (%s)", std::strerror(errno));
        if (RestoreTail(fd.get(), oldLength, tailOffset, tail)) journalFile.Remove();
        return 0;
    }
    Stage(3);
    journalFile.Remove();
    if (ownBook) m_area = PrintOf(area.data(), area.size());
    m_lastSave = SaveOutcome::Saved;
    return 1;
}

namespace {

// The object's own book as it was read, for a reading-time save into it: the record is
// written only into that book, and as the seconds added on top of the record it holds now.
struct OwnTimeRecord {
    const std::vector<uint8_t>* identity = nullptr;
    const tagUserTimeInfo* loaded = nullptr;  // as read or last written
    int64_t counted = 0;                      // the caller's seconds that record already holds
};

// Writes the 12-byte reading-time record after the 0xA4 marker of the file at `path`;
// `info` gets what was written.
int WriteTimeRecord(const std::string& path, const std::string& ownPath, const std::vector<_markerinfo>& own,
                    tagUserTimeInfo& info, bool flush, const OwnTimeRecord* ownBook = nullptr) {
    Fd fd(platform::OpenRegularFile(path.c_str(), O_RDWR));
    if (!fd.valid()) {
        WriteLog("file open error : %s (%s)", path.c_str(), std::strerror(errno));
        return 0;
    }
    // Readers of the area take the shared lock; a writer waits for them and other writers.
    if (!LockExclusive(fd.get(), kSaveLockWaitMs)) {
        WriteLog("file open error : %s (another save holds it)", path.c_str());
        return 0;
    }
    if (!RecoverLocked(fd.get(), path)) {
        WriteLog("reading time not saved: an earlier journal of %s is in the way", path.c_str());
        return 0;
    }
    if (ownBook && ownBook->identity && !ownBook->identity->empty()) {
        std::vector<uint8_t> identity;
        if (!ReadIdentity(fd.get(), identity) || identity != *ownBook->identity) {
            WriteLog("reading time not saved: %s is no longer the book that was opened", path.c_str());
            return 0;
        }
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
    if (ownBook && ownBook->loaded) {
        // Another reader of the book may have saved its own time since the open: add ours.
        uint8_t stored[12];
        if (!PReadAll(fd.get(), stored, sizeof stored, offset + 1)) return 0;
        tagUserTimeInfo now;
        now.present = platform::LoadLe16(stored);
        now.firstTime = static_cast<int32_t>(platform::LoadLe32(stored + 2));
        now.readingSeconds = static_cast<int32_t>(platform::LoadLe32(stored + 6));
        now.lastPage = static_cast<int16_t>(platform::LoadLe16(stored + 10));
        const tagUserTimeInfo& loaded = *ownBook->loaded;
        const bool changed = now.present != loaded.present || now.firstTime != loaded.firstTime ||
                             now.readingSeconds != loaded.readingSeconds || now.lastPage != loaded.lastPage;
        if (changed && now.present == tagUserTimeInfo::kPresent) {
            const int64_t added = std::max<int64_t>(0, int64_t{info.readingSeconds} - ownBook->counted);
            info.readingSeconds = static_cast<int32_t>(
                std::min<int64_t>(INT32_MAX, std::max<int64_t>(0, now.readingSeconds) + added));
            if (now.firstTime != 0 && (info.firstTime == 0 || now.firstTime < info.firstTime))
                info.firstTime = now.firstTime;
            WriteLog("reading time of %s changed elsewhere; %lld seconds added to its %d", path.c_str(),
                     static_cast<long long>(added), now.readingSeconds);
        }
    }
    std::vector<uint8_t> record;
    Put16(record, info.present);
    Put32(record, static_cast<uint32_t>(info.firstTime));
    Put32(record, static_cast<uint32_t>(info.readingSeconds));
    Put16(record, static_cast<uint16_t>(info.lastPage));
    if (!PWriteAll(fd.get(), record.data(), record.size(), offset + 1) || (flush && ::fdatasync(fd.get()) != 0))
        return 0;
    return 1;
}

}  // namespace

int CLBFObject::SaveTimeInfo(long firstTime, long readingSeconds, short lastPage, bool flush) {
    m_lbf.timeInfo.present = tagUserTimeInfo::kPresent;
    m_lbf.timeInfo.firstTime = static_cast<int32_t>(firstTime);
    m_lbf.timeInfo.readingSeconds = static_cast<int32_t>(readingSeconds);
    m_lbf.timeInfo.lastPage = lastPage;
    if (m_path.empty()) return 0;
    tagUserTimeInfo written = m_lbf.timeInfo;
    const OwnTimeRecord own{&m_bookIdentity, &m_loadedTime, m_timeCounted};
    if (!WriteTimeRecord(m_path, m_path, m_markers, written, flush, &own)) return 0;
    // The next save adds only what is read from now on.
    m_loadedTime = written;
    m_timeCounted = readingSeconds;
    return 1;
}

int CLBFObject::ResetTimeInfo(const char* path) {
    if (!path) return 0;
    tagUserTimeInfo zero;
    zero.present = tagUserTimeInfo::kPresent;
    return WriteTimeRecord(path, m_path, m_markers, zero, true);
}
