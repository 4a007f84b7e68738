#pragma once
// CLBFObject: one open KVR container on disk. The reader's loader thread opens it; the
// library's loaders then read page, thumbnail and text bytes through it, each read opening
// the file anew; the writers put annotations and the reading time back into the file.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "doclib/djvu_probe.h"
#include "doclib/kvr_parser.h"
#include "doclib/kvr_records.h"

namespace gfx {
class Picture;
}
namespace doclib::djvu {
class Context;
class Image;
}
namespace doclib {
struct MediaShared;
struct MediaJob;
class MediaReader;
}  // namespace doclib

// What the library would show in a message box. The library never touches a window: the
// reader registers a sink and shows the message on its UI thread.
struct LibraryMessage {
    enum Icon { Warning, Information, Error };
    unsigned stringId = 0;  // 0 for literal texts
    std::string text;
    std::string caption;
    Icon icon = Warning;
    // The book (path or address) the message is about, so a box can name it when several
    // books open at once; empty when it is about none.
    std::string document;
};
using LibraryMessageSink = std::function<void(const LibraryMessage&)>;

// The process-wide sink; without one, messages are only logged.
void SetLibraryMessageSink(LibraryMessageSink sink);

class CLBFObject {
public:
    explicit CLBFObject(int reserved = 0);
    virtual ~CLBFObject();
    CLBFObject(const CLBFObject&) = delete;
    CLBFObject& operator=(const CLBFObject&) = delete;

    // --- life --------------------------------------------------------------------------
    void Init();
    int Open(const std::u16string& path);
    virtual int Open(const char* path);  // UTF-8 path
    void SetFail() { m_stopped = true; }
    int IsStopped() const { return m_stopped ? 1 : 0; }
    int GetPercent() const { return m_percent; }
    void SetLoadingWnd(void* window) { m_loadingWnd = window; }
    // Sets the stopped flag and reports string `id` through the message sink.
    void ShowErrorMsg(unsigned id, void* owner = nullptr);
    void FreeLBF();
    // Pause between marker-table entries of an open. None by default: the loading window paces
    // its bar by the clock, so a pause would only hold the book back (tests slow an open down
    // to stop it in the middle).
    void SetOpenPause(int ms) { m_openPauseMs = ms; }
    // A sink of this object's own, in place of the process-wide one.
    void SetMessageSink(LibraryMessageSink sink) { m_sink = std::move(sink); }
    // The document's one DjVu context (made on first use): the open measures thumbnail 0 in
    // it and the decode manager builds the pages' documents in it.
    std::shared_ptr<doclib::djvu::Context> GetDjVuContext();

    // --- reading -----------------------------------------------------------------------
    virtual void Stop() { m_stopReads = true; }
    virtual int GetTextData(std::vector<uint8_t>& bytes);
    virtual int GetImageFromFile(unsigned page, std::vector<uint8_t>& bytes, int thumbnail);
    virtual int GetLowResImg(unsigned page, std::vector<uint8_t>& bytes);
    virtual tagSIZE GetImageSize(int page, int exact) const;
    virtual void SetThumbnailPartition(int first, int last) {}

    int64_t GetPageOffset(unsigned index, int thumbnail) const;
    int GetTotalPage() const { return m_lbf.pageCount; }
    int IsPageReversed() const { return m_lbf.defaultView.pageReversed; }
    int IsReflowViewEnable() const { return m_lbf.defaultView.reflowAllowed; }
    int GetDefaultAngle() const { return m_lbf.defaultView.defaultAngle; }
    tagDefaultViewInfo GetDefaultViewInfo() const { return m_lbf.defaultView; }
    int GetDefaultViewMode() const { return m_lbf.defaultView.viewMode; }
    void SetIncAgentStr(int on) { m_useAgent = on; }
    int IsWebObject() const { return m_isWeb; }
    int GetLBFVersion(int position) const;
    std::string GetID() const { return m_lbf.documentId; }
    int GetMaxLowResImgSize() const { return m_maxLowResSide; }
    int ExistCoverPage() const { return m_hasCover; }
    const std::string& GetMMDir() const { return m_mediaFolderName; }
    // The media folder of this document (private work folder + name), made by the open.
    const std::string& GetMMPath() const { return m_mediaFolder; }
    int GetCoverImage(int index, const uint8_t*& bytes, int& size) const;
    int GetFrustumTextureImage(int index, const uint8_t*& bytes, int& size) const;
    // Makes decoded texture `index` (0 to 8) from its decoded image and frees its stored bytes.
    void SetFrustumTextureImage(const std::shared_ptr<doclib::djvu::Image>& image, int index);
    // Decoded texture `index`, null before the texture job has made it. Shared: it stays
    // valid for the holder whatever happens to the object.
    std::shared_ptr<const gfx::Picture> GetFrustumTextureImage(int index) const;
    // Size of the container in bytes (the server's size for a web document).
    int64_t GetFileSize() const { return m_fileSize; }
    int GetReflowFontCount() const { return static_cast<int>(m_lbf.fontNames.size()); }
    const std::vector<std::u16string>& GetReflowFontname() const { return m_lbf.fontNames; }
    const std::vector<tagTOCInfo>& GetTOCInfo() const { return m_lbf.toc; }
    const std::vector<tagLinkInfo>& GetLinkInfo() const { return m_lbf.links; }
    const std::vector<tagAnchorInfo>& GetAnchorInfo() const { return m_lbf.anchors; }
    // The anchor a contents or link target names (compared without stored terminators);
    // null when the book has none of that name.
    const tagAnchorInfo* FindAnchor(const std::u16string& target) const;
    // The records themselves; while an extraction runs, read names through GetMultimediaName.
    std::vector<tagMultimediaInfo>& GetMultimediaInfo() { return m_lbf.media; }
    const tagUserTimeInfo* GetTimeInfo() const { return &m_lbf.timeInfo; }
    // The metadata XML as UTF-16; its length in characters, 0 when there is none.
    int GetXmlMetaData(std::u16string& xml) const;
    int GetAnnotationCnt(int type) const;
    // Record i of an annotation type (a tagBookmark, tagScribble, tagLightPen, tagLine or
    // tagMemo), owned by the object; null for an unknown type or index.
    const void* GetAnnotation(int type, int i) const;
    const tagAnnotations& GetAnnotations() const { return m_lbf.annotations; }
    int GetLogicalPage(int page) const;
    int GetPhysicalPage(int logical, int current) const;
    const std::string& GetPath() const { return m_path; }
    const tagLBF& GetRecord() const { return m_lbf; }

    // The metadata XML or the inflated text layer of a container, without keeping an object.
    static int GetMetaDataFromFile(const std::u16string& path, std::u16string& xml, int agent = 0);
    static int GetTextDataFromFile(const std::u16string& path, std::vector<uint8_t>& text,
                                   int& pages, int agent = 0);

    // --- embedded media ----------------------------------------------------------------
    // Copies every embedded item into the media folder on a background thread.
    virtual void ExtractMM();
    // The same on the calling thread; 0 when the container cannot be opened or reached.
    virtual int ProcessExtract();
    // Asks the extraction to stop and waits up to 3 s; a thread still running then is left
    // to end alone and no longer touches this object.
    virtual void StopExtractMM();
    // Copies item `index` on a background thread unless an extraction runs.
    virtual void ExtractOneMMFile(int index);
    virtual void StopThread() { StopExtractMM(); }
    // Safe to call while an extraction runs (names change when an item is done).
    std::u16string GetMultimediaName(int index) const;
    int GetMultimediaResult(int index) const;
    std::vector<tagMultimediaInfo> GetMultimediaList() const;
    bool IsExtractingMedia() const;
    // Files made by media extraction, deleted when the object is destroyed.
    std::vector<std::string> GetTempFiles() const;
    // Steps of 100 ms that StopExtractMM waits (30).
    void SetExtractStopSteps(int steps) { m_extractStopSteps = steps; }

    // --- writing back ------------------------------------------------------------------
    // Rewrites the annotation area of the container at `path` (the object's own when null).
    int SaveAnnotation(const std::vector<tagBookmark*>& bookmarks,
                       const std::vector<tagLightPen*>& lightPens,
                       const std::vector<tagScribble*>& scribbles,
                       const std::vector<tagLine*>& lines, const std::vector<tagMemo*>& memos,
                       const char* path = nullptr);
    int SaveAnnotation_1(const std::vector<tagBookmark*>& bookmarks,
                         const std::vector<tagLightPen*>& lightPens,
                         const std::vector<tagScribble*>& scribbles,
                         const std::vector<tagLine*>& lines, const std::vector<tagMemo*>& memos,
                         const char* path = nullptr);
    // Without `flush` the record is written but reaches the disk only with the next flush
    // of the file (an annotation save's, which flushes the whole file).
    int SaveTimeInfo(long firstTime, long readingSeconds, short lastPage, bool flush = true);
    int ResetTimeInfo(const char* path);

    // What the last save into the object's own container met. A save writes only over the
    // annotation area the open read (or the last save wrote): another writer's area is not
    // overwritten but reported as AreaChanged, with its records, for the caller to merge into
    // and save again after AcceptChangedArea. Another file now at the path is never written.
    enum class SaveOutcome { Saved, Failed, BookReplaced, AreaChanged, AreaUnreadable };
    SaveOutcome GetLastSaveOutcome() const { return m_lastSave; }
    // The system's error of the last failed save (errno: EACCES or EROFS for a book that may
    // not be written, ENOSPC or EFBIG for no room), 0 when none is known.
    int GetLastSaveError() const { return m_lastSaveError; }
    // The document id of the book as the open read it (36 characters), empty when unknown.
    std::string GetDocumentId() const;
    // The records found in the book by a save that met AreaChanged.
    const tagAnnotations& GetChangedAreaRecords() const { return m_changedArea; }
    // Takes the area a save met (AreaChanged) as the one the next save writes over.
    void AcceptChangedArea() { m_area = m_seenArea; }
    // How long an open waits for a save elsewhere to end before it gives up (ms).
    void SetAreaLockWait(int ms) { m_areaLockWaitMs = ms; }

    // The fingerprint of an annotation area's bytes (from its length field to the end).
    struct AreaPrint {
        bool known = false;
        uint64_t length = 0;
        uint64_t hash = 0;
        uint32_t crc = 0;
        bool operator==(const AreaPrint& o) const {
            return known == o.known && length == o.length && hash == o.hash && crc == o.crc;
        }
        bool operator!=(const AreaPrint& o) const { return !(*this == o); }
    };
    static AreaPrint PrintOf(const uint8_t* bytes, size_t size);

protected:
    void Report(const LibraryMessage& message);
    // The byte range [begin, end) of page `page`'s image or thumbnail, checked against the
    // page count and the file; false (with a log line naming `who` for a bad index) otherwise.
    bool ImageRange(unsigned page, int thumbnail, const char* who, int64_t& begin, int64_t& end) const;
    // Where media extraction reads item bytes from (the container file here).
    virtual std::shared_ptr<doclib::MediaReader> MakeMediaReader();
    std::shared_ptr<doclib::MediaJob> MakeMediaJob(int only);
    void StartMediaThread(std::shared_ptr<doclib::MediaJob> job, bool one);
    // Stops extraction, cuts its threads off this object and deletes the temporary files.
    void EndMediaExtraction();
    void MakeMediaFolder();
    // Keeps the book's identity, annotation area and reading-time record as just read.
    void RememberLoadedState(doclib::ByteSource& source);

    tagLBF m_lbf;
    std::vector<_markerinfo> m_markers;
    int64_t m_fileSize = 0;
    std::string m_path;
    std::string m_reportDocument;  // what messages name: set by the open, before any worker runs
    std::string m_mediaFolderName;
    std::string m_mediaFolder;
    int m_maxLowResSide = 512;
    int m_hasCover = 0;
    int m_isWeb = 0;
    int m_useAgent = 1;
    int m_reserved = 0;
    int m_openPauseMs = 0;
    void* m_loadingWnd = nullptr;
    std::atomic<int> m_percent{0};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_stopReads{false};
    LibraryMessageSink m_sink;
    std::shared_ptr<doclib::MediaShared> m_media;  // shared with extraction threads
    mutable std::mutex m_textureLock;               // stored texture bytes and decoded textures
    std::shared_ptr<const gfx::Picture> m_texturePictures[9];
    int m_extractStopSteps = 30;
    std::mutex m_djvuLock;
    std::shared_ptr<doclib::djvu::Context> m_djvu;
    // The book as the open read it: its header and marker table, its annotation area and
    // its reading-time record; a save compares them with the book before it writes.
    std::vector<uint8_t> m_bookIdentity;
    int m_lastSaveError = 0;
    AreaPrint m_area;
    AreaPrint m_seenArea;
    tagUserTimeInfo m_loadedTime;
    int64_t m_timeCounted = 0;  // the reader's seconds the book's record holds
    tagAnnotations m_changedArea;
    SaveOutcome m_lastSave = SaveOutcome::Saved;
    int m_areaLockWaitMs = 15000;
};

// The caption of the library's messages.
constexpr const char* kLibraryCaption = "Quorvane Reader(TM)";

// Undoes an annotation save that a crash interrupted: a journal of this very book puts the
// old annotation area back; a journal that names another book is set aside, never applied.
// Only done when no save holds the book. Called by the open and by each save; true when
// nothing is left to recover.
bool RecoverAnnotationJournal(const std::string& path);
// The journal's file name beside a container, and in the state folder (used when the
// container's folder takes no file; empty when the container's real path is unknown).
std::string AnnotationJournalPath(const std::string& path);
std::string AnnotationStateJournalPath(const std::string& path);
// True when a journal of the book is there (beside it or in the state folder).
bool AnnotationJournalPending(const std::string& path);

namespace doclib {
// Called at the steps of an annotation save (1 journal flushed, 2 half the area written,
// 3 area flushed), so tests can stop a save there as a crash would.
extern void (*g_annotationSaveStageHook)(int stage);
// Called when an open finds the book held by a save and starts waiting for it.
extern void (*g_annotationReadWaitHook)();
}
