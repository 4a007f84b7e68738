/*
 * Opens a KVR container, keeps its parsed areas in one tagLBF record and answers queries for
 * images, text, covers, metadata, annotations and page numbers from it. Open recovers a leftover
 * journal, takes a shared lock, parses, fingerprints what it read and then lets the file go. Page,
 * thumbnail and text-layer bytes stay on disk: the record holds only their positions, and a
 * request reopens the stored path to read its range. The static functions work without an open
 * document, parsing just the areas they need into a record of their own. Failures raise m_stopped,
 * which the parse polls between areas, and reach the user through a message sink.
 */
#include "doclib/lbf_object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "doclib/djvu_convert.h"
#include "doclib/media_extract.h"
#include "doclib/services.h"
#include "doclib/text_extract.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "res/resource_library.h"

namespace {

// Guards g_sink. Report copies the sink under this mutex and calls the copy after releasing it, so
// a sink may itself call SetLibraryMessageSink without deadlocking.
std::mutex g_sinkMutex;
LibraryMessageSink g_sink;

// zlib never expands data by more than about 1032 times, so a stored inflated size beyond
// that is a lie and must not size a buffer.
uint64_t InflateBound(uint64_t compressed) { return compressed * 1032 + 1024; }

// Inflates into a buffer of outSize bytes. A size of zero or above the bound is refused before
// allocation: 100 compressed bytes allow at most 100 * 1032 + 1024 = 104224. On failure `out` is
// empty, and tooSmall tells the caller whether a larger buffer could help.
bool Inflate(const std::vector<uint8_t>& in, uint64_t outSize, std::vector<uint8_t>& out, bool& tooSmall) {
    tooSmall = false;
    out.clear();
    if (outSize == 0 || outSize > InflateBound(in.size())) return false;
    out.resize(static_cast<size_t>(outSize));
    uLongf length = static_cast<uLongf>(out.size());
    const int rc = uncompress(out.data(), &length, in.data(), static_cast<uLong>(in.size()));
    if (rc != Z_OK) {
        tooSmall = rc == Z_BUF_ERROR && length == out.size();
        out.clear();
        return false;
    }
    // A stream that ends early is still a success; the buffer shrinks to what was really produced.
    out.resize(length);
    return true;
}

// The most bytes the metadata may inflate to, whatever the container's size: the metadata
// of a real book is a few kilobytes, so more is a bomb and the book goes without it.
constexpr uint64_t kMaxMetadataBytes = 32ull << 20;

// Inflates the metadata and turns its UTF-8 text into UTF-16.
bool InflateMetadata(const tagMetaInfo& meta, std::u16string& xml) {
    xml.clear();
    if (meta.inflatedSize == 0 || meta.compressed.empty()) return false;
    const auto tooLarge = [&meta] {
        WriteLog("the metadata inflates beyond %llu bytes (%zu bytes, %u said); it is left out",
                 static_cast<unsigned long long>(kMaxMetadataBytes), meta.compressed.size(), meta.inflatedSize);
        return false;
    };
    // Checked on the stored size, before a buffer of that size is allocated.
    if (meta.inflatedSize > kMaxMetadataBytes) return tooLarge();
    std::vector<uint8_t> out;
    bool tooSmall = false;
    if (!Inflate(meta.compressed, meta.inflatedSize, out, tooSmall)) {
        if (!tooSmall) return false;
        // The stored size may be too low, so one retry runs with double the room, capped at the
        // limit: 3000 becomes 6000, while 20 MiB becomes 32 MiB rather than 40.
        const uint64_t again = std::min<uint64_t>(2ull * meta.inflatedSize, kMaxMetadataBytes);
        // Only a buffer that was already at the cap and still overflowed proves the metadata too
        // large; other failures return false without that log line.
        if (!Inflate(meta.compressed, again, out, tooSmall))
            return tooSmall && again == kMaxMetadataBytes ? tooLarge() : false;
    }
    xml = platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
    return true;
}

bool EndsWithKvr(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    // The unsigned char parameter matters: tolower is undefined for negative values, which the
    // bytes of a UTF-8 name can be where char is signed.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".kvr";
}

// Reads [offset, offset + size) of a file into bytes, timing the calls.
bool ReadRange(const std::string& path, int64_t offset, int64_t size, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (offset < 0 || size < 0) return false;
    StartIOTimer(IDX_CreateFile);
    const int fd = platform::OpenRegularFile(path.c_str(), O_RDONLY);
    StopIOTimer(IDX_CreateFile);
    if (fd < 0) {
        platform::log::DebugOutput("파일 열수가 없었음.\n");
        return false;
    }
    bool ok = true;
    // Running out of memory counts as a failed read, so control still reaches the close below and
    // the descriptor does not leak.
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    StartIOTimer(IDX_ReadFile);
    ok = ok && platform::PReadAll(fd, bytes.data(), bytes.size(), offset);
    StopIOTimer(IDX_ReadFile);
    StartIOTimer(IDX_CloseHandle);
    ::close(fd);
    StopIOTimer(IDX_CloseHandle);
    if (!ok) bytes.clear();
    return ok;
}

// Opens a container just far enough for the statics: header, table and the wanted areas.
bool ReadAreasOf(const std::u16string& path16, std::initializer_list<uint8_t> ids, tagLBF& lbf) {
    const std::string path = platform::Utf16ToUtf8(path16);
    auto source = doclib::FileSource::Open(path);
    if (!source) return false;
    doclib::KvrHeader header;
    doclib::ParseError error;
    // The last argument also admits "KVR Version 0.99", which Open refuses because it leaves the
    // default in place.
    if (!doclib::ReadHeader(*source, header, error, true)) {
        WriteLog("%s", error.log.c_str());
        return false;
    }
    for (uint8_t id : ids) {
        auto it = std::find_if(header.markers.begin(), header.markers.end(),
                               [id](const _markerinfo& m) { return m.id == id; });
        // ParseArea expects a marker that has already been checked, so the offset must lie inside
        // the file and the byte there must repeat the id. One wanted area that is absent fails the
        // whole call; if an id occurs twice, the first entry is used.
        if (it == header.markers.end() || it->offset < 0 || it->offset >= source->Size()) return false;
        uint8_t stored = 0;
        if (!source->ReadAt(it->offset, &stored, 1) || stored != id) return false;
        if (!doclib::ParseArea(*source, id, it->offset,
                               doclib::AreaEnd(header.markers, it->offset, source->Size()), lbf, error))
            return false;
    }
    return true;
}

}  // namespace

void SetLibraryMessageSink(LibraryMessageSink sink) {
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

CLBFObject::CLBFObject(int reserved)
    : m_reserved(reserved), m_media(std::make_shared<doclib::MediaShared>()) {
    // Points at the vector inside m_lbf. Resets assign a fresh tagLBF to the same member, so the
    // address stays good while the contents change.
    m_media->records = &m_lbf.media;
    Init();
}

CLBFObject::~CLBFObject() {
    // Must come before FreeLBF, because the shared media state points at m_lbf.media, which
    // FreeLBF empties.
    EndMediaExtraction();
    FreeLBF();
    // The media folder goes with the document once nothing is left in it.
    if (!m_mediaFolder.empty()) ::rmdir(m_mediaFolder.c_str());
}

// Creates the context on first use; the lock makes concurrent first callers share one. A creation
// that yields null is tried again on the next call.
std::shared_ptr<doclib::djvu::Context> CLBFObject::GetDjVuContext() {
    std::lock_guard lock(m_djvuLock);
    if (!m_djvu) m_djvu = doclib::djvu::Context::Create("quorvane-doc");
    return m_djvu;
}

void CLBFObject::Init() { m_lbf = tagLBF(); }

void CLBFObject::Report(const LibraryMessage& message) {
    LibraryMessage named = message;
    if (named.document.empty()) named.document = m_reportDocument;
    WriteLog("message %u: %s", message.stringId, message.text.c_str());
    // A sink set on this object takes precedence over the library-wide one. With neither, the
    // message is only logged.
    LibraryMessageSink sink = m_sink;
    if (!sink) {
        std::lock_guard lock(g_sinkMutex);
        sink = g_sink;
    }
    if (sink) sink(named);
}

void CLBFObject::ShowErrorMsg(unsigned id, void* owner) {
    // Raised before the message goes out, so the object already counts as stopped while the sink
    // runs.
    m_stopped = true;
    char text[256];
    LoadResString(static_cast<int>(id), text, sizeof text);
    Report(LibraryMessage{id, text, kLibraryCaption, LibraryMessage::Warning, {}});
}

// Empties the record under both locks. Pointers handed out by GetCoverImage, GetAnnotation and
// FindAnchor lead into that record, so callers must not use them after this.
void CLBFObject::FreeLBF() {
    m_stopped = true;
    std::lock_guard lock(m_media->mutex);  // an extraction may be publishing a name
    std::lock_guard textures(m_textureLock);
    m_lbf = tagLBF();
}

int CLBFObject::Open(const std::u16string& path) { return Open(platform::Utf16ToUtf8(path).c_str()); }

int CLBFObject::Open(const char* path) {
    if (!path) {
        m_stopped = true;
        Report(LibraryMessage{0, "파일명 오류", "Quorvane Reader", LibraryMessage::Information, {}});
        return 0;
    }
    const std::string file = path;
    // Set before anything can fail, so that messages from this open name the right file.
    m_reportDocument = file;
    std::unique_ptr<doclib::FileSource> source;
    // The book is read under a shared lock, so a save elsewhere (which holds it exclusively)
    // is never seen half-written. A save that died leaves a journal: it is put back first.
    for (int attempt = 0;; ++attempt) {
        RecoverAnnotationJournal(file);
        source = doclib::FileSource::Open(file);
        if (!source) {
            m_stopped = true;
            WriteLog("KVR Open Failed - %s, %s", path, std::strerror(errno));
            ShowErrorMsg(doclib::IDS_OPEN_FAILED);
            return 0;
        }
        if (!source->LockShared(m_areaLockWaitMs, doclib::g_annotationReadWaitHook)) {
            WriteLog("KVR Open Failed - %s is held by a save elsewhere for more than %d ms", path,
                     m_areaLockWaitMs);
            ShowErrorMsg(doclib::IDS_BOOK_BEING_SAVED);
            return 0;
        }
        // A journal seen while holding the lock means a save died between the recovery above and
        // the lock. The source is dropped, which gives up the lock, and the loop recovers again.
        // The third pass goes on even if a journal is still pending, so the loop ends.
        if (!AnnotationJournalPending(file) || attempt == 2) break;
        source.reset();  // a save died while this open waited: recover, then read again
    }
    // Tested after the file was opened, so a path that cannot be opened reports the open failure
    // and not the wrong name.
    if (!EndsWithKvr(file)) {
        WriteLog("KVR Open Failed2 - %s,%s", path, "not a .kvr name");
        ShowErrorMsg(doclib::IDS_NOT_KVR_NAME);
        return 0;
    }
    m_fileSize = source->Size();

    doclib::ParseOptions options;
    options.beforeArea = [this](size_t i, size_t count) {
        // Parsing accounts for the first 90 percent: with 20 areas the first call gives 1 * 90 /
        // 20 = 4 and the last gives 90. The stop flag is read after the pause, so a stop requested
        // during the pause takes effect before the next area.
        m_percent = static_cast<int>((i + 1) * 90 / count);
        platform::SleepMs(m_openPauseMs);
        return !m_stopped.load();
    };
    doclib::ParseError error;
    doclib::KvrHeader header;
    // The header is read here for its marker table, since ParseContainer does not hand one back. A
    // stringId of 0 on failure means that beforeArea stopped the parse.
    if (!doclib::ReadHeader(*source, header, error) ||
        !doclib::ParseContainer(*source, m_lbf, error, options)) {
        m_markers.clear();
        if (!error.log.empty()) WriteLog("%s", error.log.c_str());
        if (error.stringId != 0)
            ShowErrorMsg(error.stringId);
        else
            m_stopped = true;  // stopped by SetFail: no message
        return 0;
    }
    m_markers = header.markers;
    m_hasCover = m_lbf.coverFlag != 0 ? 1 : 0;
    // Set only after a successful parse; GetTextData takes an empty path as no document.
    m_path = file;
    // Has to run while the source is still locked, so that the fingerprints describe the same
    // bytes that were just parsed.
    RememberLoadedState(*source);
    source.reset();  // the lock is not needed for the page bytes

    // Thumbnail 0 sets the largest side thumbnails are decoded at.
    if (m_lbf.hasThumbnails) {
        std::vector<uint8_t> thumb;
        const int64_t begin = GetPageOffset(0, 1);
        const int64_t end = GetPageOffset(1, 1);
        if (begin < 0 || end < begin || !ReadRange(m_path, begin, end - begin, thumb)) {
            WriteLog("cannot read thumbnail 0");
            // Undoes the assignments above, so that later queries find no pages instead of a
            // half-opened book.
            m_path.clear();
            m_markers.clear();
            m_lbf = tagLBF();
            ShowErrorMsg(doclib::IDS_OPEN_FAILED);
            return 0;
        }
        const tagSIZE size = GetDjVuImageSize(GetDjVuContext().get(), thumb.data(), static_cast<int>(thumb.size()));
        m_maxLowResSide = std::max(size.cx, size.cy);
    }
    MakeMediaFolder();
    return 1;
}

void CLBFObject::RememberLoadedState(doclib::ByteSource& source) {
    m_loadedTime = m_lbf.timeInfo;
    m_timeCounted = m_lbf.timeInfo.readingSeconds;
    m_area = AreaPrint();
    // Keeps the 55 header bytes and the marker table at 5 bytes per entry (id and 32-bit offset):
    // 20 markers make 155 bytes. If the read fails it stays empty, and GetDocumentId then returns
    // an empty string.
    m_bookIdentity.assign(55 + 5 * m_markers.size(), 0);
    if (!source.ReadAt(0, m_bookIdentity.data(), m_bookIdentity.size())) m_bookIdentity.clear();
    for (const _markerinfo& m : m_markers) {
        if (m.id != mkAnnotationInfo) continue;
        // The fingerprint runs from the byte after the marker to the end of the file, not to the
        // next marker: offset 9000 in a 9500-byte file gives 499 bytes from 9001.
        const int64_t begin = m.offset + 1, size = source.Size() - begin;
        std::vector<uint8_t> tail;
        // An offset beyond the end makes the size negative, and more than 2 GiB is not loaded for
        // a fingerprint. In both cases m_area keeps its default value.
        if (size < 0 || size > (int64_t{1} << 31)) break;
        tail.resize(static_cast<size_t>(size));
        if (source.ReadAt(begin, tail.data(), tail.size())) m_area = PrintOf(tail.data(), tail.size());
        break;
    }
}

CLBFObject::AreaPrint CLBFObject::PrintOf(const uint8_t* bytes, size_t size) {
    AreaPrint print;
    print.known = true;
    print.length = size;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    print.hash = hash;
    // crc32 takes a 32-bit length; RememberLoadedState passes at most 2^31 bytes, so the cast
    // loses nothing.
    print.crc = static_cast<uint32_t>(crc32(0L, bytes, static_cast<uInt>(size)));
    return print;
}

// Failure here is only logged and does not fail the open. Without a work folder m_mediaFolder is
// left as it was, and the destructor skips an empty name.
void CLBFObject::MakeMediaFolder() {
    m_mediaFolderName = MakeUUIDString();
    const std::string work = platform::WorkDir();
    if (work.empty()) {
        WriteLog("cannot create tmp dir = %s,%d", "(work folder)", errno);
        return;
    }
    m_mediaFolder = platform::JoinPath(work, m_mediaFolderName);
    if (::mkdir(m_mediaFolder.c_str(), 0700) != 0 && errno != EEXIST)
        WriteLog("cannot create dir = %s,%d", m_mediaFolder.c_str(), errno);
}

// An index equal to the page count is valid, because the tables hold one extra entry that marks
// the end of the last page: a 10-page book accepts 0 to 10. With a base of 5000 and a stored
// offset of 1200 the result is 6200; -1 means no such entry.
int64_t CLBFObject::GetPageOffset(unsigned index, int thumbnail) const {
    if (index > m_lbf.pageCount) return -1;
    if (thumbnail) {
        if (index >= m_lbf.thumbnailOffsets.size()) return -1;
        return m_lbf.thumbnailBase + m_lbf.thumbnailOffsets[index];
    }
    if (index >= m_lbf.pages.size()) return -1;
    return m_lbf.imageBase + static_cast<int64_t>(m_lbf.pages[index].offset);
}

// An image ends where the next one begins, so the page must be strictly below the page count for
// page + 1 to exist. The end is checked against the file size taken at open; an empty range
// passes.
bool CLBFObject::ImageRange(unsigned page, int thumbnail, const char* who, int64_t& begin,
                            int64_t& end) const {
    if (page >= m_lbf.pageCount) {
        WriteLog("%s::GetImageFromFile - 잘못된 index = %u", who, page);
        return false;
    }
    begin = GetPageOffset(page, thumbnail);
    end = GetPageOffset(page + 1, thumbnail);
    return begin >= 0 && end >= begin && end <= m_fileSize;
}

int CLBFObject::GetImageFromFile(unsigned page, std::vector<uint8_t>& bytes, int thumbnail) {
    bytes.clear();
    if (m_stopReads) return 0;
    int64_t begin = 0, end = 0;
    if (!ImageRange(page, thumbnail, "CLBFObject", begin, end)) return 0;
    return ReadRange(m_path, begin, end - begin, bytes) ? 1 : 0;
}

int CLBFObject::GetLowResImg(unsigned page, std::vector<uint8_t>& bytes) {
    return GetImageFromFile(page, bytes, 1);
}

tagSIZE CLBFObject::GetImageSize(int page, int exact) const {
    if (m_lbf.pages.empty()) return tagSIZE{};
    // Without `exact`, or for a page out of range, page 0 answers for the whole book. The bound is
    // the page count and not pages.size(), which includes the closing entry.
    if (!exact || page < 0 || page >= m_lbf.pageCount) page = 0;
    return tagSIZE{m_lbf.pages[static_cast<size_t>(page)].width, m_lbf.pages[static_cast<size_t>(page)].height};
}

// Delivers the text layer still compressed, as stored; GetTextDataFromFile is the one that
// inflates it.
int CLBFObject::GetTextData(std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (m_lbf.textCompressedSize <= 0 || m_path.empty()) return 0;
    return ReadRange(m_path, m_lbf.textPosition, m_lbf.textCompressedSize, bytes) ? 1 : 0;
}

// Returns the digit at one position of the four-character file version. For "1.02", position 0
// gives 1 and position 3 gives 2; the point at position 1 gives 0, as does a position out of
// range.
int CLBFObject::GetLBFVersion(int position) const {
    if (position < 0 || position >= static_cast<int>(m_lbf.fileVersion.size())) return 0;
    const char c = m_lbf.fileVersion[static_cast<size_t>(position)];
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

// A valid index returns 1 even when that cover is absent, so callers must test `bytes` for null.
// The bytes still belong to the record.
int CLBFObject::GetCoverImage(int index, const uint8_t*& bytes, int& size) const {
    bytes = nullptr;
    size = 0;
    if (index < 0 || index >= 6) return 0;
    const auto& cover = m_lbf.covers[static_cast<size_t>(index)];
    bytes = cover.empty() ? nullptr : cover.data();
    size = static_cast<int>(cover.size());
    return 1;
}

int CLBFObject::GetFrustumTextureImage(int index, const uint8_t*& bytes, int& size) const {
    bytes = nullptr;
    size = 0;
    if (index < 0 || index >= 9) return 0;
    // Held only for the lookup. The pointer ends when SetFrustumTextureImage replaces this texture
    // or the record is cleared.
    std::lock_guard lock(m_textureLock);
    const auto& texture = m_lbf.textures[static_cast<size_t>(index)];
    bytes = texture.empty() ? nullptr : texture.data();
    size = static_cast<int>(texture.size());
    return 1;
}

void CLBFObject::SetFrustumTextureImage(const std::shared_ptr<doclib::djvu::Image>& image, int index) {
    if (index < 0 || index >= 9) return;
    // Decoded before the lock is taken, so that readers of other textures do not wait for it.
    gfx::Picture picture = image ? MakeDIBFromDjVuImage(image, nullptr, nullptr, nullptr) : gfx::Picture();
    std::lock_guard lock(m_textureLock);
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    // From here on the texture exists only as a picture, or not at all if the image was null or
    // decoded to nothing.
    std::vector<uint8_t>().swap(m_lbf.textures[static_cast<size_t>(index)]);
    m_texturePictures[index] =
        picture.empty() ? nullptr : std::make_shared<const gfx::Picture>(std::move(picture));
}

// The returned pointer shares ownership, so the picture outlives a later replacement.
std::shared_ptr<const gfx::Picture> CLBFObject::GetFrustumTextureImage(int index) const {
    if (index < 0 || index >= 9) return nullptr;
    std::lock_guard lock(m_textureLock);
    return m_texturePictures[index];
}

// Returns the length in UTF-16 units, not a plain 1, and 0 when there is no usable metadata.
int CLBFObject::GetXmlMetaData(std::u16string& xml) const {
    if (!InflateMetadata(m_lbf.meta, xml)) return 0;
    return static_cast<int>(xml.size());
}

int CLBFObject::GetAnnotationCnt(int type) const {
    const tagAnnotations& a = m_lbf.annotations;
    switch (type) {
        case ANNOT_BOOKMARK: return static_cast<int>(a.bookmarks.size());
        case ANNOT_SCRIBBLE: return static_cast<int>(a.scribbles.size());
        case ANNOT_LIGHTPEN: return static_cast<int>(a.lightPens.size());
        case ANNOT_LINE: return static_cast<int>(a.lines.size());
        case ANNOT_MEMO: return static_cast<int>(a.memos.size());
        default: return 0;
    }
}

// The index counts within one type, and the caller must cast the result to that type's record,
// such as tagLine for ANNOT_LINE. An unknown type has a count of 0 and so yields null.
const void* CLBFObject::GetAnnotation(int type, int i) const {
    if (i < 0 || i >= GetAnnotationCnt(type)) return nullptr;
    const tagAnnotations& a = m_lbf.annotations;
    const size_t k = static_cast<size_t>(i);
    switch (type) {
        case ANNOT_BOOKMARK: return &a.bookmarks[k];
        case ANNOT_SCRIBBLE: return &a.scribbles[k];
        case ANNOT_LIGHTPEN: return &a.lightPens[k];
        case ANNOT_LINE: return &a.lines[k];
        case ANNOT_MEMO: return &a.memos[k];
        default: return nullptr;
    }
}

// Names are compared up to their terminating zero, so a target stored with one matches an anchor
// stored without. Among duplicates the first stored anchor wins.
const tagAnchorInfo* CLBFObject::FindAnchor(const std::u16string& target) const {
    for (const tagAnchorInfo& anchor : m_lbf.anchors)
        if (SameStoredName(anchor.name, target)) return &anchor;
    return nullptr;
}

int CLBFObject::GetLogicalPage(int page) const {
    // The keys are 16 bits wide; without this check 65537 would wrap to page 1. A result of 0
    // means the page has no entry.
    if (page < 0 || page > 0xFFFF) return 0;
    auto it = m_lbf.startPages.find(static_cast<uint16_t>(page));
    return it == m_lbf.startPages.end() ? 0 : it->second;
}

// Several pages may carry the same logical number, so the nearest match after `current` is
// preferred and the search otherwise wraps to the first. If pages 3 and 9 both carry 1, current 5
// gives 9 and current 9 gives 3. -999 means no page.
int CLBFObject::GetPhysicalPage(int logical, int current) const {
    if (!m_lbf.hasStartPageMap) return -999;
    int smallest = -1, smallestAbove = -1;
    for (const auto& [page, value] : m_lbf.startPages) {
        if (value != logical) continue;
        if (smallest < 0 || page < smallest) smallest = page;
        if (page > current && (smallestAbove < 0 || page < smallestAbove)) smallestAbove = page;
    }
    if (smallestAbove >= 0) return smallestAbove;
    if (smallest >= 0) return smallest;
    // A page without an entry of its own goes by its physical number; one mapped to another number
    // must not be found this way.
    if (logical >= 1 && logical <= m_lbf.pageCount && GetLogicalPage(logical) == 0) return logical;
    return -999;
}

int CLBFObject::GetMetaDataFromFile(const std::u16string& path, std::u16string& xml, int) {
    xml.clear();
    tagLBF lbf;
    if (!ReadAreasOf(path, {mkmetainfo}, lbf)) {
        WriteLog("GetMetaData - cannot read %s", platform::Utf16ToUtf8(path).c_str());
        return 0;
    }
    return InflateMetadata(lbf.meta, xml) ? 1 : 0;
}

int CLBFObject::GetTextDataFromFile(const std::u16string& path, std::vector<uint8_t>& text, int& pages, int) {
    text.clear();
    pages = 0;
    tagLBF lbf;
    // The page-count area is read only to fill `pages`.
    if (!ReadAreasOf(path, {mkTotalPage, mkTextInfo}, lbf)) return 0;
    if (lbf.textCompressedSize <= 0) return 0;
    std::vector<uint8_t> compressed;
    if (!ReadRange(platform::Utf16ToUtf8(path), lbf.textPosition, lbf.textCompressedSize, compressed)) return 0;
    // Refused before Inflate allocates the stored size. Unlike the metadata, a text layer whose
    // stored size is too low gets no second try.
    if (lbf.textInflatedSize > doclib::kMaxTextLayerBytes) {
        WriteLog("GetTextData - the text layer inflates beyond %llu bytes (%u said)",
                 static_cast<unsigned long long>(doclib::kMaxTextLayerBytes), lbf.textInflatedSize);
        return 0;
    }
    bool tooSmall = false;
    if (!Inflate(compressed, lbf.textInflatedSize, text, tooSmall)) return 0;
    pages = lbf.pageCount;
    return 1;
}

std::string CLBFObject::GetDocumentId() const {
    // The header: "KVR Version x.xx", two zero bytes, the 36-character id, the marker count.
    constexpr size_t kIdOffset = 18, kIdLength = 36;
    // The id occupies bytes 18 to 53, so at least 54 bytes must have been kept by
    // RememberLoadedState; before a successful open there are none.
    if (m_bookIdentity.size() < kIdOffset + kIdLength) return {};
    return std::string(m_bookIdentity.begin() + kIdOffset, m_bookIdentity.begin() + kIdOffset + kIdLength);
}
