#pragma once
// CDecodeMgr: the one object through which the reader asks the document library for the
// pictures of an open document. It owns the background loaders, the page decoder and the
// page-loading thread; it takes page requests, decodes the pages around the requested one in
// reading order, stops decodes that left the keep window, and hands out pictures: shared
// library pictures (PicturePtr, or a PictureLock that holds the thumbnail lock for
// substitutes), new pictures and new images that the caller owns by value.
//
// The document object and the pages are shared with the manager and its threads: a thread
// that is still ending when the manager goes keeps them alive, so a close in the middle of a
// decode never leaves a thread touching freed memory. No thread is ever ended by force.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "doclib/djvu_context.h"
#include "doclib/djvu_probe.h"
#include "doclib/lbf_page.h"
#include "doclib/page_decoder.h"
#include "gfx/dib.h"
#include "gfx/image.h"

class CLBFObject;
class CDjVuDocLoader;
class InstantDocLoader;
class Dataloader;
class CThumbnailLoader;

class CDecodeMgr {
public:
    // Bounds of the manager's waits; the defaults are the library's own.
    struct Settings {
        int loadPageWaitMs = 5000;        // LoadPage's wait for the page-loading thread
        int stopWaitMs = 2000;            // the destructor's wait for the page-loading thread
        int decodeTimeoutMs = 60000;      // one page decode (its document's load included)
        int syncDecodeTimeoutMs = 30000;  // the synchronous GetDecoded* decodes
        int64_t thumbnailFreeBytes = -1;  // memory for the thumbnail partitions; < 0 reads it
    };

    // Creates the loaders, the page decoder and the page-loading thread. `pages` must be
    // initialised for the document's page count.
    CDecodeMgr(std::shared_ptr<CLBFObject> document, std::shared_ptr<CLBFPage> pages);
    CDecodeMgr(std::shared_ptr<CLBFObject> document, std::shared_ptr<CLBFPage> pages,
               const Settings& settings);
    // Silences the callback, stops the page-loading thread (bounded) and lets the loaders go.
    ~CDecodeMgr();
    CDecodeMgr(const CDecodeMgr&) = delete;
    CDecodeMgr& operator=(const CDecodeMgr&) = delete;

    // (user, page, 1) when a page decoded; (user, cover position, 0) when cover data arrived;
    // (user, page, kPictureMade) when a picture asked of RequestImage is made (for a cover:
    // (user, -1 - cover index, kPictureMade)). Runs on the DjVu pump thread and on the render
    // threads: it must only post or invalidate, never call LoadPage. Once this returns no
    // earlier callback runs any more.
    void SetDecodeCallback(DecodeCallback callback, void* user);
    static constexpr int kPictureMade = 0x10;

    // --- requests (any thread but the callback's) ----------------------------------------
    // Decodes around `page` in the reader's view mode `mode` (0 to 3); kind != 0 fetches only
    // thumbnails of a web document. Frees pictures outside the keep window and stops their
    // decodes, then replaces the running request: at once when `page` is decoded or being
    // decoded, else once the thread has left the page it is on (a bounded wait).
    void LoadPage(int page, unsigned mode, int kind);
    // Decodes the listed pages in their order.
    void LoadPage(const std::list<int>& pages, int kind);
    void LoadThumbnail(unsigned page);
    void LoadText();
    void LoadCover();
    void LoadFrustumTexture();
    // Builds every page's DjVu document in the background (once a document).
    void LoadDjvuDoc();
    // Decodes page 0 on the caller's thread and records its DPI.
    void LoadZeroPage();

    // --- pictures (caller's thread) --------------------------------------------------------
    // The picture to draw `page` at rect's size. A substitute (isSubstitute 1: the previous
    // picture or the thumbnail) comes with the thumbnail lock held until the PictureLock is
    // unlocked or goes; empty when there is nothing to draw.
    CLBFPage::PictureLock GetImage(int page, GRect rect, int force, unsigned mode,
                                   int& isSubstitute, int* incomplete);
    // What can be drawn for `page` at rect's size without a decode or a render on the
    // caller's thread: the picture at that size when it is made (isSubstitute 0), else the
    // best one there is (a picture of another size, the previous picture, the thumbnail;
    // isSubstitute 1, or 2 while nothing of the page is decoded), and then the picture at
    // that size is asked of the render threads
    // (RequestImage). `force` asks for it anew even when one is made (the decode went on).
    PicturePtr GetReadyImage(int page, GRect rect, int force, int& isSubstitute, int* incomplete,
                             bool ahead = false);
    // The same for a cover (CLBFPage's cover index); `known` false when the book has no such
    // cover image.
    PicturePtr GetReadyCoverImage(int index, const GRect& rect, int force, bool& exact, bool& known);
    // Asks the render threads for the page's picture at rect's size; it replaces a queued
    // request for the same page (a zoom or resize makes the older one useless). `ahead`
    // requests (pages not on screen yet) wait behind the others. A page with nothing decoded
    // is skipped: its decode notice brings the asker back. The callback tells when it is made.
    void RequestImage(int page, GRect rect, int force, bool ahead = false);
    void RequestCoverImage(int index, GRect rect, int force);
    // Drops the queued requests of pages not listed (covers stay); a render already running
    // ends, its picture kept.
    void KeepImageRequests(const std::vector<int>& pages);
    // Requests queued or running, pieces for the figure copy with them (for tests).
    size_t PendingImageRequests() const;

    // A piece of a page for the figure copy, made on a render thread: `part` of the page at
    // `all` as GetPartialImage makes it (with `thumbnailOnly`, as GetPartialThumbnailImg).
    // True with the result once it is made for exactly this ask (handed over once); else it
    // is asked for, replacing an older ask, and the callback's (page, kPartMade) tells when it
    // is made. A piece that cannot be made (the page in no known state) brings no notice.
    // With a `width` and `height`, the render thread also scales the piece to that size and
    // hands it over as `bitmap` (top-down rows).
    bool GetReadyPartialImage(int page, const GRect& part, const GRect& all, bool thumbnailOnly,
                              int& isThumbnail, gfx::Image* bitmap, PicturePtr* picture, int width = 0,
                              int height = 0);
    static constexpr int kPartMade = 0x20;

    // Part of a page: a scaled piece of the thumbnail (isThumbnail 1) while the page is not
    // decoded, else a rendered part. 0 for a page in no known state.
    int GetPartialImage(int page, const GRect& part, const GRect& all, int& isThumbnail,
                        gfx::Image* bitmap, PicturePtr* picture);
    int GetPartialThumbnailImg(int page, const GRect& part, const GRect& all, gfx::Image* bitmap);
    // Synchronous decodes on the caller's thread, apart from the picture cache. Empty results
    // (or 0) when the page's document cannot be had or nothing of the page decodes. A page
    // that decodes only in part gives what was decoded of it, and `incomplete` (when given)
    // gets 1 for it, 0 for a page decoded completely.
    gfx::Picture GetDecodedImage(int page, const GRect& rect, int& dpi, int* incomplete = nullptr);
    gfx::Image GetDecodedImage(int page, const GRect& rect, int* incomplete = nullptr);
    int GetDecodedImage(int page, const GRect& rect, gfx::Picture* picture, int* incomplete = nullptr);
    int GetDecodedPartImg(int page, const GRect& part, const GRect& all, gfx::Picture* picture,
                          int* incomplete = nullptr);
    gfx::Image GetDecodedCoverImage(int index, int* dpi);
    void RemovePageImage(unsigned page);
    // The page's size once its INFO chunk is decoded; with `wait` puts the page in work and
    // waits for its status to change (bounded, about 13 s).
    int GetPageSize(int page, tagSIZE& size, int wait);

    // The pages a request decodes, in order (pages outside the document are skipped later).
    static std::vector<int> DecodeOrder(const std::list<int>& queue, unsigned mode, bool reversed);

    // For tools and tests.
    CPageDecoder& GetPageDecoder();
    CThumbnailLoader& GetThumbnailLoader();
    Dataloader& GetDataLoader();
    CDjVuDocLoader& GetDocLoader();
    bool IsLoadPageThreadRunning() const;
    // True while the page-loading thread works on a request.
    bool IsBusy() const;
    // For tests: called on the page-loading thread with a page whose document it found neither
    // loaded nor loading, before it asks the instant loader for it, so a test can have another
    // loader take the page in between. Takes effect from the next request on.
    void SetStatusReadHook(std::function<void(int page)> hook);

    struct Shared;

private:
    void Init();
    void StartLoadPageThread();
    void StartRenderThreads();
    void StopRenderThreads();
    void StopThread();
    // Raises the new-request flag, frees pictures outside the new keep window and stops their
    // decodes (`keep` lists them), waits (bounded) for the thread and hands it the request.
    void QueueRequest(const std::function<void(std::list<unsigned>&)>& keep, std::list<int> queue,
                      unsigned mode, int kind);
    DjVuImagePtr DecodeNow(int page);
    void StartDecodeInBackground(int page);

    std::shared_ptr<Shared> m_shared;
};
