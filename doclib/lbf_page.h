#pragma once
// CLBFPage: what the document library knows about the pages of one open container while
// it is read: per page its DjVu document's load status, its decode status and decoded
// chunks, its DjVu document and image, thumbnail, current and previous pictures and size;
// besides that six covers, the DPI of each page and the reflow text tables. Every part
// has its own lock because the reader's threads, the decode manager's threads, the
// loaders and the DjVu pump use it at the same time.
//
// Pictures are shared and immutable: one handed out stays valid for as long as the caller
// holds it, whatever another thread frees meanwhile. The calls that return with a lock
// held (GetThumbnailImg, GetSubstituteImg, LockTextData) return scoped objects that release
// it when they go.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "doclib/djvu_context.h"
#include "doclib/kvr_records.h"
#include "gfx/dib.h"
#include "gfx/image.h"

using PicturePtr = std::shared_ptr<const gfx::Picture>;
using DjVuDocumentPtr = doclib::djvu::DocumentPtr;
using DjVuImagePtr = doclib::djvu::ImagePtr;

enum _DOCSTATUS { DOC_NONE = 0, DOC_LOADING = 1, DOC_LOADED = 2, DOC_FAILED = 3 };

// Decode status values besides the notified DjVu flags (1, 2, 4, 8).
constexpr unsigned kDecodeNotDecoded = 0x2000;
constexpr unsigned kDecodeRequested = 0x4000;

// Completed-chunk bits.
constexpr unsigned kChunkInfo = 1;
constexpr unsigned kChunkShape = 2;
constexpr unsigned kChunkWavelet = 4;

class CLBFPage {
public:
    // A picture handed out with a lock held; the lock goes with the object.
    class PictureLock {
    public:
        PictureLock() = default;
        // A picture handed out without a lock (shared pictures need none to stay valid).
        explicit PictureLock(PicturePtr picture) : m_picture(std::move(picture)) {}
        PictureLock(PictureLock&&) noexcept = default;
        PictureLock& operator=(PictureLock&&) noexcept = default;
        explicit operator bool() const { return m_picture != nullptr; }
        const PicturePtr& Picture() const { return m_picture; }
        const gfx::Picture* operator->() const { return m_picture.get(); }
        // True while the thumbnail lock is held (substitute pictures).
        bool HoldsLock() const { return m_lock.owns_lock(); }
        // Releases the lock (and drops the picture) before the object goes.
        void Unlock() {
            m_picture.reset();
            if (m_lock.owns_lock()) m_lock.unlock();
        }

    private:
        friend class CLBFPage;
        std::unique_lock<std::recursive_mutex> m_lock;
        PicturePtr m_picture;
    };

    // The reflow text tables, with the text lock held.
    class TextLock {
    public:
        TextLock() = default;
        TextLock(TextLock&&) noexcept = default;
        TextLock& operator=(TextLock&&) noexcept = default;
        explicit operator bool() const { return m_pages != nullptr; }
        // One entry a page.
        std::vector<tagTEXT_PAGEOBJECT>& Pages() const { return *m_pages; }
        // Every text object of the document in page order (pointers into Pages()).
        std::vector<tagTEXT_OBJDATA*>& Objects() const { return *m_objects; }
        void Unlock() {
            m_pages = nullptr;
            m_objects = nullptr;
            if (m_lock.owns_lock()) m_lock.unlock();
        }

    private:
        friend class CLBFPage;
        std::unique_lock<std::recursive_mutex> m_lock;
        std::vector<tagTEXT_PAGEOBJECT>* m_pages = nullptr;
        std::vector<tagTEXT_OBJDATA*>* m_objects = nullptr;
    };

    CLBFPage();
    virtual ~CLBFPage();
    CLBFPage(const CLBFPage&) = delete;
    CLBFPage& operator=(const CLBFPage&) = delete;

    // --- life --------------------------------------------------------------------------
    // Allocates the page table for `total` pages. Called once, before any thread uses the
    // object.
    void Init(unsigned total);
    unsigned GetTotalPage() const { return m_total; }
    // The DjVu context of this document: loaders build the pages' documents in it. The
    // decode manager hands over the document object's context; pages used without one make
    // their own on first use.
    std::shared_ptr<doclib::djvu::Context> GetDjVuContext();
    // Takes the document's context, unless the pages already work in one.
    void UseDjVuContext(std::shared_ptr<doclib::djvu::Context> context);
    // Sets the stop flag; with `wait` waits (bounded) for loads and stops every decode.
    void Stop(int wait);
    int IsStopped() const { return m_stopped.load() ? 1 : 0; }

    // --- document status ----------------------------------------------------------------
    int CheckAndChangeDocStatus(unsigned page, _DOCSTATUS expected, _DOCSTATUS next);
    int CheckDocStatus(unsigned page, _DOCSTATUS status);
    int ChangeDocStatus(unsigned page, _DOCSTATUS status);
    int GetDocStatus(unsigned page);
    void SetDjVuDocument(unsigned page, const DjVuDocumentPtr& doc);
    // Waits while the page's document is loading (at most timeoutMs; 0 at once when
    // stopped); 1 with the document when it is loaded.
    int GetDjVuDocument(unsigned page, DjVuDocumentPtr& doc, int timeoutMs = 60000);
    // Waits up to timeoutMs for any document-status change or the stop.
    void WaitDocStatusChange(int timeoutMs);

    // --- decode status -------------------------------------------------------------------
    int CheckAndChangeDecodeStatus(unsigned page, unsigned mask, unsigned next);
    int ChangeDecodeStatus(unsigned page, unsigned flags);
    int CheckDecodeStatus(unsigned page, unsigned bits);
    unsigned GetDecodeStatus(unsigned page);
    // The flags that ended the page's last decode (2, 4 or 8; 0 before any end). The decode
    // status itself returns to not decoded after a failure so the page can be tried again.
    unsigned GetLastDecodeEnd(unsigned page);
    void SetDjVuImage(unsigned page, const DjVuImagePtr& image);
    DjVuImagePtr GetDjVuImage(unsigned page);
    void SetCompletedChunk(unsigned page, unsigned bits);
    unsigned GetCompletedChunk(unsigned page);
    void SetImageSize(unsigned page);
    void GetImageSize(unsigned page, unsigned& width, unsigned& height);
    int GetImageSizeFromDjVuInfo(unsigned page, unsigned& width, unsigned& height);
    std::list<int> GetDecodingList();
    std::list<int> GetDecodedList();
    // A number that changes with every change of a page's decode status, chunks or size, and
    // with the stop. WaitDecodeChange waits (up to timeoutMs) until it differs from `seen`;
    // a waiter reads it before it looks at the state it waits for, so no change is missed.
    uint64_t GetDecodeGeneration();
    bool WaitDecodeChange(uint64_t seen, int timeoutMs);

    // --- pictures ------------------------------------------------------------------------
    // The page rendered at rect.xmax by rect.ymax, cached while that size stays (force 0).
    // `serial` orders the renders of a page (NextRenderSerial, taken when the render is
    // handed out); 0 takes the next one now.
    PicturePtr GetImage(unsigned page, GRect rect, int force, int* incomplete, uint64_t serial = 0);
    // Renders run side by side and end in any order: a picture is kept only over one whose
    // serial is lower, so a size asked before a zoom never replaces the size asked after it.
    uint64_t NextRenderSerial() { return ++m_renderSerial; }
    // What can be drawn for the page now, never rendering: the picture at rect.xmax by
    // rect.ymax when one is made (`exact` true; `incomplete` as it was made), else the best
    // stand-in there is (the picture of another size, the previous one, the thumbnail).
    PicturePtr GetReadyImage(unsigned page, GRect rect, bool& exact, int* incomplete);
    PicturePtr GetOldImage(unsigned page);
    void RemoveImage(unsigned page);
    // For tests: runs on the rendering thread before each page or cover render (key: the
    // page, or -1 - cover index).
    void SetRenderHook(std::function<void(int key, int width, int height)> hook);
    // A new picture of `part` of the page rendered at `all` (top row first).
    PicturePtr GetPartialImage(unsigned page, const GRect& part, const GRect& all);
    void SetThumbnailImg(unsigned page, PicturePtr picture);
    // The thumbnail with the thumbnail lock held; empty (lock released) without one.
    PictureLock GetThumbnailImg(unsigned page);
    // The previous picture, else the thumbnail, with the thumbnail lock held (the
    // substitute the decode manager draws while a page is not decoded).
    PictureLock GetSubstituteImg(unsigned page);
    // `part` of the thumbnail scaled (bicubic) to `all`; empty without a thumbnail.
    gfx::Image GetPartialThumbnailImg(unsigned page, const GRect& part, const GRect& all);
    int GetThumbnailSize(unsigned page, int& width, int& height);
    void DeleteImage(unsigned page);
    // Frees decoded pages outside current - 3 .. current + 2 and lists the decoding ones.
    void DeleteUselessImage(unsigned current, std::list<unsigned>& stillDecoding);
    void DeleteUselessImage(const std::list<int>& keep, std::list<unsigned>& stillDecoding);

    // --- covers --------------------------------------------------------------------------
    void SetCoverImage(const DjVuDocumentPtr& doc, const DjVuImagePtr& image, int index);
    PicturePtr GetCoverImage(int index, const GRect* rect, int rebuild, uint64_t serial = 0);
    // The cover's picture as made last, never rendering; `exact` when it fits `rect` (as
    // GetCoverImage keeps it), `known` when the cover's image is there to be made.
    PicturePtr GetReadyCoverImage(int index, const GRect* rect, bool& exact, bool& known);

    // --- DPI and text --------------------------------------------------------------------
    void SetDpi(int page, int dpi);
    int GetDPI(unsigned page);
    TextLock LockTextData();
    int GetDefaultTextMinSize() const { return m_textMinSize.load(); }
    void SetDefaultTextMinSize(int size) { m_textMinSize = size; }
    int IsAvailableReflowView() const { return m_reflowView.load(); }
    void SetReflowView(int on) { m_reflowView = on; }
    void GetStatus() {}

private:
    struct PageEntry {
        int docStatus = DOC_NONE;
        unsigned decodeStatus = kDecodeNotDecoded;
        unsigned lastEnd = 0;
        unsigned chunks = 0;
        DjVuImagePtr image;
        DjVuDocumentPtr document;
        PicturePtr thumbnail;
        PicturePtr current;
        PicturePtr previous;
        bool currentIncomplete = false;  // `current` was made before the decode ended
        uint64_t currentSerial = 0;      // the render serial `current` was made with
        uint16_t width = 0;
        uint16_t height = 0;
        // Image serials below this one belong to decodes the page has deleted: their
        // pictures are not kept (picture lock).
        uint64_t deleteMark = 0;
    };
    struct CoverSlot {
        DjVuDocumentPtr document;
        DjVuImagePtr image;
        PicturePtr picture;
        uint64_t pictureSerial = 0;
    };

    bool Valid(unsigned page) const { return page < m_total; }
    void StopLoadingDOC();
    void StopDecodingAll();
    // Called under the decode-status lock; the page's decoded image goes to `released`, to be
    // let go (DjVuLibre frees its decoded layers then) after the lock.
    void DeleteImageLocked(unsigned page, std::vector<DjVuImagePtr>& released);
    // Frees the current and previous pictures of deleted pages (without the decode lock).
    void DropPictures(const std::vector<unsigned>& pages, uint64_t mark);
    void SetChunkBits(unsigned page, unsigned bits);
    void NotifyDecodeChange();
    // Adds the requested pages that `drop` accepts (decode-status lock held).
    void AddRequested(std::list<unsigned>& stillDecoding, const std::function<bool(int)>& drop);

    std::atomic<uint64_t> m_renderSerial{0};
    std::function<void(int, int, int)> m_renderHook;  // m_pictureLock
    // Calls the render hook, if any (no lock held).
    void BeforeRender(int key, const GRect& size);
    std::atomic<int> m_reflowView{0};
    mutable std::recursive_mutex m_docLock;
    mutable std::recursive_mutex m_decodeLock;
    mutable std::recursive_mutex m_chunkLock;
    mutable std::recursive_mutex m_stopLock;
    mutable std::recursive_mutex m_pictureLock;
    mutable std::recursive_mutex m_coverLock;
    mutable std::recursive_mutex m_thumbnailLock;
    mutable std::recursive_mutex m_textLock;
    mutable std::recursive_mutex m_dpiLock;
    std::condition_variable_any m_docChanged;     // with m_docLock
    std::condition_variable_any m_decodeChanged;  // with m_decodeLock
    uint64_t m_decodeGeneration = 0;              // m_decodeLock

    std::vector<PageEntry> m_pages;
    unsigned m_total = 0;
    std::list<int> m_decoded;
    std::list<int> m_decoding;
    std::list<int> m_loading;
    CoverSlot m_covers[6];
    std::atomic<bool> m_stopped{false};
    std::map<int, int> m_dpi;
    std::vector<tagTEXT_PAGEOBJECT> m_text;
    std::vector<tagTEXT_OBJDATA*> m_textObjects;
    std::atomic<int> m_textMinSize{0};
    std::mutex m_contextLock;
    std::shared_ptr<doclib::djvu::Context> m_context;
    bool m_ownContext = false;
};

// A null object counts as stopped (the loaders hold a pointer that may be null).
inline int IsStopped(const CLBFPage* pages) { return !pages || pages->IsStopped(); }
