#include "doclib/decode_mgr.h"

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "doclib/data_loader.h"
#include "doclib/djvu_convert.h"
#include "doclib/doc_loader.h"
#include "doclib/lbf_object.h"
#include "doclib/services.h"
#include "doclib/thumbnail_loader.h"
#include "gfx/scale.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"

// Everything the page-loading thread touches. Members go in reverse order: the instant
// loader first, then the data loader, the thumbnail loader, the page decoder, the document
// loader, and last the pages and the document object.
struct CDecodeMgr::Shared {
    std::shared_ptr<CLBFObject> document;
    std::shared_ptr<CLBFPage> pages;
    CDecodeMgr::Settings settings;
    std::shared_ptr<CDjVuDocLoader> docLoader;
    std::shared_ptr<CPageDecoder> decoder;
    std::shared_ptr<CThumbnailLoader> thumbs;
    std::shared_ptr<Dataloader> data;
    std::shared_ptr<InstantDocLoader> instant;

    std::atomic<bool> running{false};
    std::atomic<bool> busy{false};
    // The thread's leaving a request is told through this, so LoadPage's wait for it ends at
    // once rather than at its next poll.
    std::mutex idleMutex;
    std::condition_variable idle;
    std::atomic<bool> quit{false};
    // Raised by every new request; the thread abandons a request whose number is no longer
    // the latest (the new-request flag, without a hand-over race when LoadPage gives up waiting).
    std::atomic<uint64_t> latest{0};
    platform::Event event{false, false};
    platform::Thread thread;

    std::recursive_mutex queueLock;  // guards the request below
    std::list<int> queue;
    unsigned mode = 0;
    int kind = 0;
    uint64_t number = 0;
    std::function<void(int)> statusReadHook;  // for tests (SetStatusReadHook)

    // The reader's callback, for the render threads' notices (the decoder keeps its own).
    std::mutex callbackLock;  // held while the callback runs
    DecodeCallback callback = nullptr;
    void* callbackUser = nullptr;

    // Pictures asked at a size, made by the render threads. A key is a page, or -1 - index
    // for a cover. One request a key: a newer one replaces the queued one.
    struct RenderJob {
        int key = 0;
        int width = 0, height = 0;
        int force = 0;
        bool ahead = false;
    };
    mutable std::mutex renderLock;
    std::condition_variable renderWake;
    std::deque<RenderJob> renderQueue;
    std::vector<RenderJob> rendering;  // in work on a render thread
    // The figure copy's piece of a page: one ask at a time, made before the pages' pictures.
    struct PartJob {
        int page = 0;
        GRect part, all;
        bool thumbnailOnly = false;
        int width = 0, height = 0;  // the size the asker shows it at; 0: as made
        bool operator==(const PartJob&) const = default;
    };
    struct PartMade {
        PartJob job;
        int isThumbnail = 0;
        gfx::Image bitmap;
        PicturePtr picture;
    };
    std::optional<PartJob> partQueued;
    std::optional<PartJob> partRunning;
    std::optional<PartMade> partMade;
    bool renderQuit = false;
    int renderThreadsRunning = 0;
    std::condition_variable renderEnded;
    std::vector<platform::Thread> renderThreads;

    int PageCount() const { return static_cast<int>(pages->GetTotalPage()); }
};

namespace {

bool PageModes(unsigned mode) { return mode <= 3; }

void ServeRequest(CDecodeMgr::Shared& s, const std::list<int>& queue, unsigned mode, int kind,
                  uint64_t number, const std::function<void(int)>& statusReadHook) {
    const bool reversed = s.document->IsPageReversed() != 0;
    const std::vector<int> order = CDecodeMgr::DecodeOrder(queue, mode, reversed);
    if (!PageModes(mode) && !order.empty()) WriteLog("Delay Load Page list");
    const bool web = s.document->IsWebObject() != 0;
    const int count = s.PageCount();
    for (int p : order) {
        if (p < 0 || p >= count) continue;
        if (s.quit.load()) return;
        if (s.latest.load() != number) return;  // a newer request replaces this one
        if (PageModes(mode)) WriteLog("decode - %d", p);
        if (web) {
            s.thumbs->LoadThumbnailNow(p);
            if (kind) continue;
        }
        const int status = s.pages->GetDocStatus(static_cast<unsigned>(p));
        bool decode;
        if (status == DOC_LOADED || status == DOC_LOADING) {
            decode = true;
        } else {
            if (statusReadHook) statusReadHook(p);
            // The instant loader reads the status again: a loader that took the page since the
            // read above leaves it loaded or loading, and the page is decoded as above. In page
            // modes a load just started is not waited for (the next request decodes the page);
            // in list modes the decode waits for it.
            const int asked = s.instant->Request(p);
            if (asked == InstantDocLoader::kLoadedOrLoading)
                decode = true;
            else
                decode = PageModes(mode) ? asked != InstantDocLoader::kStarted : asked == InstantDocLoader::kStarted;
        }
        if (decode) s.decoder->DecodePage(p, nullptr, s.settings.decodeTimeoutMs);
    }
}

void SetBusy(CDecodeMgr::Shared& s, bool busy) {
    {
        std::lock_guard lock(s.idleMutex);
        s.busy = busy;
    }
    if (!busy) s.idle.notify_all();
}

void LoadPageThread(const std::shared_ptr<CDecodeMgr::Shared>& shared) {
    CDecodeMgr::Shared& s = *shared;
    // Its decodes (and the decoding library's threads it starts) yield to the paint.
    platform::LowerThreadPriority(platform::kPageWorkNice);
    for (;;) {
        // Every request and the stop set the event, so the thread sleeps until one comes.
        const bool signalled = s.event.Wait(-1);
        if (s.quit.load()) {
            WriteLog("end loadpage thread");
            break;
        }
        if (!signalled) continue;
        SetBusy(s, true);
        std::list<int> queue;
        unsigned mode;
        int kind;
        uint64_t number;
        std::function<void(int)> statusReadHook;
        {
            std::lock_guard lock(s.queueLock);
            queue = s.queue;
            mode = s.mode;
            kind = s.kind;
            number = s.number;
            statusReadHook = s.statusReadHook;
        }
        ServeRequest(s, queue, mode, kind, number, statusReadHook);
        SetBusy(s, false);
    }
    SetBusy(s, false);
    s.quit = false;
    s.running = false;
}

void Notify(CDecodeMgr::Shared& s, int page, int status) {
    std::lock_guard lock(s.callbackLock);
    if (s.callback) s.callback(s.callbackUser, page, status);
}

// A page whose picture can be made: decoded, or decoding with shape or image data in.
bool Drawable(CLBFPage& pages, unsigned page) {
    const unsigned status = pages.GetDecodeStatus(page);
    if (status & 2) return true;
    return (status & (1 | kDecodeRequested)) && (pages.GetCompletedChunk(page) & (kChunkShape | kChunkWavelet));
}

int PartialImage(CDecodeMgr::Shared& s, int page, const GRect& part, const GRect& all, int& isThumbnail,
                 gfx::Image* bitmap, PicturePtr* picture) {
    if (picture) picture->reset();
    isThumbnail = 0;
    if (page < 0 || page >= s.PageCount()) return 0;
    const unsigned p = static_cast<unsigned>(page);
    const unsigned status = s.pages->GetDecodeStatus(p);
    if (status & (kDecodeNotDecoded | 1 | kDecodeRequested)) {
        isThumbnail = 1;
        if (bitmap) *bitmap = s.pages->GetPartialThumbnailImg(p, part, all);
        return 1;
    }
    if (status & 2) {
        if (picture) *picture = s.pages->GetPartialImage(p, part, all);
        return 1;
    }
    if (LogConsoleEcho())
        std::printf("error CDecodeMgr::GetImage : %d decodestatus %u\n", page, status);
    return 0;
}

// Makes the figure copy's piece; a piece made is kept for its asker and noticed.
void MakePart(CDecodeMgr::Shared& s, const CDecodeMgr::Shared::PartJob& job) {
    CDecodeMgr::Shared::PartMade made{job, 0, {}, nullptr};
    int ok = 0;
    if (!IsStopped(s.pages.get())) {
        try {
            if (job.thumbnailOnly) {
                made.bitmap = s.pages->GetPartialThumbnailImg(static_cast<unsigned>(job.page), job.part, job.all);
                made.isThumbnail = ok = 1;
            } else {
                ok = PartialImage(s, job.page, job.part, job.all, made.isThumbnail, &made.bitmap, &made.picture);
            }
        } catch (const std::exception&) {
            WriteLog("part of page %d failed", job.page);
            ok = 0;
        }
    }
    ok = ok && (!made.bitmap.empty() || made.picture);
    // At the asker's size here, so that the copy on the UI thread takes the pixels as they are.
    if (ok && job.width > 0 && job.height > 0) {
        gfx::Image source = std::move(made.bitmap);
        if (made.picture) {
            gfx::Result<gfx::Image> rows = made.picture->to_image(gfx::dib::RowOrder::TopDown);
            source = rows ? std::move(*rows) : gfx::Image();
            made.picture.reset();
        }
        if (!source.empty() && (source.width() != job.width || source.height() != job.height)) {
            gfx::Result<gfx::Image> sized = gfx::scale(source, job.width, job.height);
            source = sized ? std::move(*sized) : gfx::Image();
        }
        made.bitmap = std::move(source);
        ok = !made.bitmap.empty();
    }
    {
        // Ended before its notice goes: an ask that follows the notice is a new ask, to be put
        // in work, not taken for this one still running.
        std::lock_guard lock(s.renderLock);
        if (ok) s.partMade = std::move(made);
        s.partRunning.reset();
    }
    if (ok && !IsStopped(s.pages.get())) Notify(s, job.page, CDecodeMgr::kPartMade);
}

void RenderThread(const std::shared_ptr<CDecodeMgr::Shared>& shared) {
    CDecodeMgr::Shared& s = *shared;
    platform::LowerThreadPriority(platform::kPageWorkNice);
    for (;;) {
        CDecodeMgr::Shared::RenderJob job;
        uint64_t serial = 0;
        {
            std::unique_lock lock(s.renderLock);
            // A picture in work on the other thread is not made beside it: an ask for it again
            // waits for it, and finds it made unless the decode went on meanwhile.
            auto next = [&] {
                return std::find_if(s.renderQueue.begin(), s.renderQueue.end(), [&](const auto& queued) {
                    return std::none_of(s.rendering.begin(), s.rendering.end(), [&](const auto& r) {
                        return r.key == queued.key && r.width == queued.width && r.height == queued.height;
                    });
                });
            };
            s.renderWake.wait(lock, [&] { return s.renderQuit || s.partQueued || next() != s.renderQueue.end(); });
            if (s.renderQuit) break;
            if (s.partQueued) {
                const CDecodeMgr::Shared::PartJob part = *s.partQueued;
                s.partQueued.reset();
                s.partRunning = part;
                lock.unlock();
                MakePart(s, part);
                continue;
            }
            const auto taken = next();
            job = *taken;
            s.renderQueue.erase(taken);
            s.rendering.push_back(job);
            // Taken in the order the requests are handed out, whichever render ends first.
            serial = s.pages->NextRenderSerial();
        }
        bool made = false;
        if (!IsStopped(s.pages.get())) {
            const GRect rect(0, 0, job.width, job.height);
            try {
                if (job.key >= 0) {
                    const unsigned p = static_cast<unsigned>(job.key);
                    if (job.key < s.PageCount() && Drawable(*s.pages, p)) {
                        // Forced while a render of the whole decode was in work: that one
                        // serves, and its notice went.
                        bool exact = false;
                        int incomplete = 0;
                        const bool whole = job.force && s.pages->GetReadyImage(p, rect, exact, &incomplete) &&
                                           exact && !incomplete;
                        if (!whole) made = s.pages->GetImage(p, rect, job.force, &incomplete, serial) != nullptr;
                    }
                } else {
                    made = s.pages->GetCoverImage(-1 - job.key, &rect, job.force, serial) != nullptr;
                }
            } catch (const std::exception&) {
                WriteLog("render of %d at %dx%d failed", job.key, job.width, job.height);
            }
        }
        // Noticed before it leaves the work list, so that no request is seen ended before
        // its notice went.
        if (made && !IsStopped(s.pages.get())) Notify(s, job.key, CDecodeMgr::kPictureMade);
        std::lock_guard lock(s.renderLock);
        auto it = std::find_if(s.rendering.begin(), s.rendering.end(), [&](const auto& r) {
            return r.key == job.key && r.width == job.width && r.height == job.height;
        });
        if (it != s.rendering.end()) s.rendering.erase(it);
        if (!s.renderQueue.empty()) s.renderWake.notify_all();  // an ask that waited for this one
    }
    std::lock_guard lock(s.renderLock);
    --s.renderThreadsRunning;
    s.renderEnded.notify_all();
}

DjVuImagePtr DecodeDocument(const DjVuDocumentPtr& doc, int timeoutMs) {
    if (!doc || !doc->WaitInit(CDjVuDocLoader::kInitTimeoutMs)) return nullptr;
    return doc->DecodePageNow(timeoutMs);
}

// The same for the synchronous decodes of print and export: a page that decodes only in part
// is handed back with what was decoded of it.
DjVuImagePtr DecodeDocumentOrPart(const DjVuDocumentPtr& doc, int timeoutMs) {
    if (!doc || !doc->WaitInit(CDjVuDocLoader::kInitTimeoutMs)) return nullptr;
    return doc->DecodePageNowOrPart(timeoutMs);
}

void SetIncomplete(int* incomplete, const DjVuImagePtr& image) {
    if (incomplete) *incomplete = image && image->FinalFlags() == doclib::djvu::kDecoded ? 0 : 1;
}

}  // namespace

// --- life --------------------------------------------------------------------------------

CDecodeMgr::CDecodeMgr(std::shared_ptr<CLBFObject> document, std::shared_ptr<CLBFPage> pages)
    : CDecodeMgr(std::move(document), std::move(pages), Settings()) {}

CDecodeMgr::CDecodeMgr(std::shared_ptr<CLBFObject> document, std::shared_ptr<CLBFPage> pages,
                       const Settings& settings)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->document = std::move(document);
    m_shared->pages = std::move(pages);
    m_shared->settings = settings;
    Init();
}

void CDecodeMgr::Init() {
    Shared& s = *m_shared;
    // One DjVu context a document: the pages work in the one the document object measured
    // its thumbnail in.
    s.pages->UseDjVuContext(s.document->GetDjVuContext());
    s.docLoader = std::make_shared<CDjVuDocLoader>(s.document, s.pages);
    s.thumbs =
        std::make_shared<CThumbnailLoader>(s.document, s.pages, s.settings.thumbnailFreeBytes);
    s.decoder = std::make_shared<CPageDecoder>(s.document.get(), s.pages.get());
    s.instant = std::make_shared<InstantDocLoader>(s.document, s.pages);
    s.data = std::make_shared<Dataloader>(s.document, s.pages);
    s.data->SetPageDecoder(s.decoder);
    StartLoadPageThread();
    StartRenderThreads();
}

// Two: the two pages of a spread are made side by side.
constexpr int kRenderThreads = 2;

void CDecodeMgr::StartRenderThreads() {
    Shared& s = *m_shared;
    std::shared_ptr<Shared> shared = m_shared;
    std::lock_guard lock(s.renderLock);
    for (int i = 0; i < kRenderThreads; ++i) {
        ++s.renderThreadsRunning;
        s.renderThreads.push_back(StartThread([shared] { RenderThread(shared); }));
    }
}

void CDecodeMgr::StopRenderThreads() {
    Shared& s = *m_shared;
    std::vector<platform::Thread> threads;
    {
        std::unique_lock lock(s.renderLock);
        s.renderQuit = true;
        s.renderQueue.clear();
        s.partQueued.reset();
        s.renderWake.notify_all();
        // A render in work ends on its own (it holds what it draws); the wait is bounded.
        const bool ended = s.renderEnded.wait_for(lock, std::chrono::milliseconds(std::max(0, s.settings.stopWaitMs)),
                                                  [&] { return s.renderThreadsRunning == 0; });
        if (!ended) WriteLog("CDecodeMgr - a render did not end in %d ms; left to end alone", s.settings.stopWaitMs);
        threads = std::move(s.renderThreads);
    }
    for (auto& thread : threads) {
        thread.Wait(100);
        thread.Detach();
    }
}

CDecodeMgr::~CDecodeMgr() {
    WriteLog("CDecodeMgr Destructor");
    // The reader's callback may belong to an object that goes with the manager.
    SetDecodeCallback(nullptr, nullptr);
    m_shared->decoder->Close();
    StopRenderThreads();
    StopThread();
    // The loaders go now in the order of Shared's members, or with the last thread that
    // still holds them.
    m_shared.reset();
    WriteLog("end DecodeMgr Destructor");
}

void CDecodeMgr::StartLoadPageThread() {
    Shared& s = *m_shared;
    if (s.running.load()) return;
    s.quit = false;
    s.running = true;
    std::shared_ptr<Shared> shared = m_shared;
    s.thread = StartThread([shared] { LoadPageThread(shared); });
}

void CDecodeMgr::StopThread() {
    Shared& s = *m_shared;
    s.quit = true;
    s.event.Set();
    const int steps = std::max(1, s.settings.stopWaitMs / 100);
    for (int i = 0; i < steps && s.running.load(); ++i) s.thread.Wait(100);
    if (s.running.load())
        WriteLog("CDecodeMgr - the page-loading thread did not end in %d ms; left to end alone",
                 s.settings.stopWaitMs);
    else
        s.thread.Wait(100);
    s.thread.Detach();
}

void CDecodeMgr::SetDecodeCallback(DecodeCallback callback, void* user) {
    m_shared->decoder->SetCallback(callback, user);
    std::lock_guard lock(m_shared->callbackLock);
    m_shared->callback = callback;
    m_shared->callbackUser = user;
}

// --- requests ----------------------------------------------------------------------------

std::vector<int> CDecodeMgr::DecodeOrder(const std::list<int>& queue, unsigned mode,
                                         bool reversed) {
    if (queue.empty()) return {};
    if (PageModes(mode)) {
        const int c = queue.front();
        // A right-to-left spread is asked for by its right-hand page, the one read first, so
        // its pair and the next spread come after it in the book.
        if (mode <= 1 && reversed) return {c, c + 1, c + 2, c + 3, c - 1};
        if (mode >= 2) return {c, c - 1, c + 1};
        return {c, c - 1, c + 1, c + 2, c - 2};
    }
    if (mode <= 10) return std::vector<int>(queue.begin(), queue.end());
    return {};
}

void CDecodeMgr::QueueRequest(const std::function<void(std::list<unsigned>&)>& keep,
                              std::list<int> queue, unsigned mode, int kind) {
    Shared& s = *m_shared;
    // The new-request flag first: the thread decides page by page whether to go on, so a
    // page it starts after this is one the keep step below already sees as requested.
    const uint64_t number = ++s.latest;
    std::list<unsigned> stillDecoding;
    keep(stillDecoding);
    for (unsigned p : stillDecoding) s.decoder->StopDecode(static_cast<int>(p));
    // A page already decoded, or the one being decoded, is not waited for: the thread leaves
    // the old request at its next page and takes this one. Otherwise the caller waits
    // (bounded) until the thread has left the page it is on.
    const int first = queue.empty() ? -1 : queue.front();
    const bool ready = first >= 0 && first < s.PageCount() &&
                       (s.pages->GetDecodeStatus(static_cast<unsigned>(first)) & (1 | 2 | kDecodeRequested));
    if (!ready) {
        std::unique_lock lock(s.idleMutex);
        const bool left = s.idle.wait_for(lock, std::chrono::milliseconds(std::max(0, s.settings.loadPageWaitMs)),
                                          [&] { return !s.busy.load() || s.latest.load() != number; });
        if (!left)
            WriteLog(
                "LoadPage - the page-loading thread is still on a page after %d ms; the request waits "
                "for it",
                s.settings.loadPageWaitMs);
    }
    {
        std::lock_guard lock(s.queueLock);
        if (s.latest.load() != number) return;  // an even newer request came meanwhile
        s.queue = std::move(queue);
        s.mode = mode;
        s.kind = kind;
        s.number = number;
    }
    s.event.Set();
}

void CDecodeMgr::LoadPage(int page, unsigned mode, int kind) {
    Shared& s = *m_shared;
    WriteLog("Delay Load - %d", page);
    // The page is the book's own (the reader turns its view pages into the book's order).
    QueueRequest(
        [&](std::list<unsigned>& stillDecoding) {
            if (page >= 0) s.pages->DeleteUselessImage(static_cast<unsigned>(page), stillDecoding);
        },
        {page}, mode, kind);
}

void CDecodeMgr::LoadPage(const std::list<int>& pages, int kind) {
    Shared& s = *m_shared;
    WriteLog("Delay Load Page list");
    if (!pages.empty()) {
        const int highest = *std::max_element(pages.begin(), pages.end());
        if (highest >= 0) s.thumbs->LoadThumbnail(static_cast<unsigned>(highest));
    }
    QueueRequest(
        [&](std::list<unsigned>& stillDecoding) {
            s.pages->DeleteUselessImage(pages, stillDecoding);
        },
        pages, 5, kind);
}

void CDecodeMgr::LoadThumbnail(unsigned page) { m_shared->thumbs->LoadThumbnail(page); }
void CDecodeMgr::LoadText() { m_shared->data->Request(Dataloader::kText); }
void CDecodeMgr::LoadCover() { m_shared->data->Request(Dataloader::kCovers); }
void CDecodeMgr::LoadFrustumTexture() { m_shared->data->Request(Dataloader::kTextures); }

void CDecodeMgr::LoadDjvuDoc() {
    if (!m_shared->docLoader->IsStopped()) m_shared->docLoader->Start(m_shared->PageCount());
}

void CDecodeMgr::LoadZeroPage() {
    Shared& s = *m_shared;
    if (s.PageCount() <= 0) return;
    const int status = s.pages->GetDocStatus(0);
    if (status != DOC_LOADED && status != DOC_LOADING)
        CDjVuDocLoader::LoadDoc(s.document.get(), s.pages.get(), 0);
    DjVuDocumentPtr doc;
    if (!s.pages->GetDjVuDocument(0, doc, s.settings.syncDecodeTimeoutMs)) return;
    // The DPI is the page's INFO chunk, which the document's directory gives without a decode
    // (the decoded picture was never kept); only a page whose INFO cannot be had that way is
    // decoded for it.
    doclib::djvu::PageInfo info;
    if (doc->GetPageInfo(info, s.settings.syncDecodeTimeoutMs)) {
        s.pages->SetDpi(0, info.dpi);
        return;
    }
    DjVuImagePtr image = DecodeDocument(doc, s.settings.syncDecodeTimeoutMs);
    if (image && image->GetInfo(info)) s.pages->SetDpi(0, info.dpi);
}

// --- pictures ----------------------------------------------------------------------------

CLBFPage::PictureLock CDecodeMgr::GetImage(int page, GRect rect, int force, unsigned mode,
                                           int& isSubstitute, int* incomplete) {
    (void)mode;
    Shared& s = *m_shared;
    isSubstitute = 0;
    if (page < 0 || page >= s.PageCount()) return {};
    const unsigned p = static_cast<unsigned>(page);
    const int big = std::max(rect.width(), rect.height());
    if (big < s.document->GetMaxLowResImgSize()) {
        isSubstitute = 1;
        return s.pages->GetThumbnailImg(p);
    }
    const unsigned status = s.pages->GetDecodeStatus(p);
    if (status & kDecodeNotDecoded) {
        // substitute
    } else if (status & (1 | kDecodeRequested)) {
        // Drawable once shape or image data has arrived.
        if (s.pages->GetCompletedChunk(p) & (kChunkShape | kChunkWavelet))
            if (PicturePtr picture = s.pages->GetImage(p, rect, force, incomplete))
                return CLBFPage::PictureLock(std::move(picture));
    } else if (status & 2) {
        return CLBFPage::PictureLock(s.pages->GetImage(p, rect, force, nullptr));
    } else {
        return {};
    }
    isSubstitute = 1;
    return s.pages->GetSubstituteImg(p);
}

PicturePtr CDecodeMgr::GetReadyImage(int page, GRect rect, int force, int& isSubstitute, int* incomplete,
                                     bool ahead) {
    Shared& s = *m_shared;
    isSubstitute = 1;
    if (incomplete) *incomplete = 0;
    if (page < 0 || page >= s.PageCount() || rect.width() <= 0 || rect.height() <= 0) return nullptr;
    const unsigned p = static_cast<unsigned>(page);
    // Pages drawn as small as a thumbnail are drawn from it.
    if (std::max(rect.width(), rect.height()) < s.document->GetMaxLowResImgSize())
        return s.pages->GetThumbnailImg(p).Picture();
    bool exact = false;
    int partly = 0;
    PicturePtr ready = s.pages->GetReadyImage(p, rect, exact, &partly);
    if (incomplete) *incomplete = partly;
    if (exact) isSubstitute = 0;
    else if (!Drawable(*s.pages, p)) isSubstitute = 2;
    // A forced ask means the page's decode went on since its picture was made; a picture made
    // of the whole decode has nothing more to show.
    if (!exact || (force && partly)) RequestImage(page, rect, force, ahead);
    return ready;
}

PicturePtr CDecodeMgr::GetReadyCoverImage(int index, const GRect& rect, int force, bool& exact, bool& known) {
    PicturePtr ready = m_shared->pages->GetReadyCoverImage(index, &rect, exact, known);
    if (known && (!exact || force)) RequestCoverImage(index, rect, force);
    return ready;
}

namespace {

void QueueRender(CDecodeMgr::Shared& s, const CDecodeMgr::Shared::RenderJob& job) {
    if (job.width <= 0 || job.height <= 0) return;
    std::lock_guard lock(s.renderLock);
    if (s.renderQuit) return;
    auto same = [&](const CDecodeMgr::Shared::RenderJob& r) {
        return r.key == job.key && r.width == job.width && r.height == job.height;
    };
    // The same picture in work already comes (unless the decode went on since).
    if (!job.force && std::any_of(s.rendering.begin(), s.rendering.end(), same)) return;
    auto queued = std::find_if(s.renderQueue.begin(), s.renderQueue.end(),
                               [&](const auto& r) { return r.key == job.key; });
    if (queued != s.renderQueue.end()) {
        if (same(*queued) && queued->ahead == job.ahead) {
            queued->force |= job.force;
            return;
        }
        s.renderQueue.erase(queued);
    }
    if (job.ahead) {
        s.renderQueue.push_back(job);
    } else {
        // Before the pages asked ahead, after the other pages on screen.
        auto at = std::find_if(s.renderQueue.begin(), s.renderQueue.end(), [](const auto& r) { return r.ahead; });
        s.renderQueue.insert(at, job);
    }
    s.renderWake.notify_one();
}

}  // namespace

void CDecodeMgr::RequestImage(int page, GRect rect, int force, bool ahead) {
    if (page < 0 || page >= m_shared->PageCount()) return;
    QueueRender(*m_shared, Shared::RenderJob{page, rect.width(), rect.height(), force, ahead});
}

void CDecodeMgr::RequestCoverImage(int index, GRect rect, int force) {
    if (index < 0 || index >= 6) return;
    QueueRender(*m_shared, Shared::RenderJob{-1 - index, rect.width(), rect.height(), force, false});
}

void CDecodeMgr::KeepImageRequests(const std::vector<int>& pages) {
    Shared& s = *m_shared;
    std::lock_guard lock(s.renderLock);
    std::erase_if(s.renderQueue, [&](const auto& r) {
        return r.key >= 0 && std::find(pages.begin(), pages.end(), r.key) == pages.end();
    });
}

size_t CDecodeMgr::PendingImageRequests() const {
    std::lock_guard lock(m_shared->renderLock);
    return m_shared->renderQueue.size() + m_shared->rendering.size() + (m_shared->partQueued ? 1 : 0) +
           (m_shared->partRunning ? 1 : 0);
}

int CDecodeMgr::GetPartialImage(int page, const GRect& part, const GRect& all, int& isThumbnail,
                                gfx::Image* bitmap, PicturePtr* picture) {
    return PartialImage(*m_shared, page, part, all, isThumbnail, bitmap, picture);
}

int CDecodeMgr::GetPartialThumbnailImg(int page, const GRect& part, const GRect& all,
                                       gfx::Image* bitmap) {
    if (bitmap && page >= 0)
        *bitmap = m_shared->pages->GetPartialThumbnailImg(static_cast<unsigned>(page), part, all);
    return 1;
}

bool CDecodeMgr::GetReadyPartialImage(int page, const GRect& part, const GRect& all, bool thumbnailOnly,
                                      int& isThumbnail, gfx::Image* bitmap, PicturePtr* picture, int width,
                                      int height) {
    Shared& s = *m_shared;
    isThumbnail = 0;
    if (picture) picture->reset();
    if (page < 0 || page >= s.PageCount() || part.isempty() || all.isempty()) return false;
    if (width <= 0 || height <= 0) width = height = 0;
    const Shared::PartJob job{page, part, all, thumbnailOnly, width, height};
    std::lock_guard lock(s.renderLock);
    if (s.partMade && s.partMade->job == job) {
        isThumbnail = s.partMade->isThumbnail;
        if (bitmap) *bitmap = std::move(s.partMade->bitmap);
        if (picture) *picture = std::move(s.partMade->picture);
        s.partMade.reset();
        return true;
    }
    if (s.renderQuit || s.partRunning == job) return false;
    s.partMade.reset();
    s.partQueued = job;
    s.renderWake.notify_one();
    return false;
}

DjVuImagePtr CDecodeMgr::DecodeNow(int page) {
    Shared& s = *m_shared;
    if (page < 0 || page >= s.PageCount() || IsStopped(s.pages.get())) return nullptr;
    const unsigned p = static_cast<unsigned>(page);
    const int status = s.pages->GetDocStatus(p);
    if (status != DOC_LOADED && status != DOC_LOADING)
        CDjVuDocLoader::LoadDoc(s.document.get(), s.pages.get(), page);
    DjVuDocumentPtr doc;
    if (!s.pages->GetDjVuDocument(p, doc, s.settings.syncDecodeTimeoutMs)) return nullptr;
    return DecodeDocumentOrPart(doc, s.settings.syncDecodeTimeoutMs);
}

gfx::Picture CDecodeMgr::GetDecodedImage(int page, const GRect& rect, int& dpi, int* incomplete) {
    DjVuImagePtr image = DecodeNow(page);
    if (!image) return {};
    doclib::djvu::PageInfo info;
    if (image->GetInfo(info)) dpi = info.dpi;
    const GRect size(0, 0, rect.xmax, rect.ymax);
    gfx::Picture picture = MakeDIBFromDjVuImage(image, &size, nullptr, nullptr);
    if (!picture.empty()) SetIncomplete(incomplete, image);
    return picture;
}

gfx::Image CDecodeMgr::GetDecodedImage(int page, const GRect& rect, int* incomplete) {
    DjVuImagePtr image = DecodeNow(page);
    if (!image) return {};
    gfx::Image made = GetImageFromDjvuImg(image, &rect);
    if (!made.empty()) SetIncomplete(incomplete, image);
    return made;
}

int CDecodeMgr::GetDecodedImage(int page, const GRect& rect, gfx::Picture* picture, int* incomplete) {
    int dpi = 0;
    gfx::Picture made = GetDecodedImage(page, rect, dpi, incomplete);
    const int ok = made.empty() ? 0 : 1;
    if (picture) *picture = std::move(made);
    return ok;
}

int CDecodeMgr::GetDecodedPartImg(int page, const GRect& part, const GRect& all,
                                  gfx::Picture* picture, int* incomplete) {
    DjVuImagePtr image = DecodeNow(page);
    gfx::Picture made = image ? MakePartialDIBFromDjVuImage(image, part, all) : gfx::Picture();
    const int ok = made.empty() ? 0 : 1;
    if (ok) SetIncomplete(incomplete, image);
    if (picture) *picture = std::move(made);
    return ok;
}

gfx::Image CDecodeMgr::GetDecodedCoverImage(int index, int* dpi) {
    Shared& s = *m_shared;
    if (IsStopped(s.pages.get())) return {};
    DjVuImagePtr image = s.decoder->DecodeCoverNow(index, s.settings.syncDecodeTimeoutMs);
    if (!image) return {};
    doclib::djvu::PageInfo info;
    if (dpi && image->GetInfo(info)) *dpi = info.dpi;
    return GetImageFromDjvuImg(image, nullptr);
}

void CDecodeMgr::RemovePageImage(unsigned page) { m_shared->pages->RemoveImage(page); }

void CDecodeMgr::StartDecodeInBackground(int page) {
    Shared& s = *m_shared;
    const int status = s.pages->GetDocStatus(static_cast<unsigned>(page));
    if (status == DOC_NONE) {
        s.instant->Request(page);
        return;
    }
    std::shared_ptr<Shared> shared = m_shared;
    StartThread([shared, page] {
        platform::LowerThreadPriority(platform::kPageWorkNice);
        shared->decoder->DecodePage(page, nullptr, shared->settings.decodeTimeoutMs);
    });
}

int CDecodeMgr::GetPageSize(int page, tagSIZE& size, int wait) {
    Shared& s = *m_shared;
    size = tagSIZE{};
    const int count = s.PageCount();
    if (page >= count) page = count - 1;
    if (page < 0) return 0;
    const unsigned p = static_cast<unsigned>(page);
    auto known = [&] {
        unsigned w = 0, h = 0;
        if (s.pages->GetCompletedChunk(p) & kChunkInfo) {
            s.pages->GetImageSize(p, w, h);
        } else if (!s.pages->GetImageSizeFromDjVuInfo(p, w, h)) {
            return false;
        }
        if (!w || !h) return false;
        size = tagSIZE{static_cast<int32_t>(w), static_cast<int32_t>(h)};
        return true;
    };
    if (known()) return 1;
    if (!wait) return 0;
    if (s.pages->GetDecodeStatus(p) & kDecodeNotDecoded) StartDecodeInBackground(page);
    // 750 ms first; a page still not decoded then is put in work once more with 12.5 s
    // more; a decode that runs is followed up to the same overall bound. The wait ends as
    // soon as the page's state changes.
    constexpr uint64_t kFirstMs = 750, kMoreMs = 12500;
    const uint64_t start = platform::NowMs();
    uint64_t end = start + kFirstMs;
    bool extended = false, again = false;
    for (;;) {
        const uint64_t seen = s.pages->GetDecodeGeneration();
        if (IsStopped(s.pages.get()) || s.pages->GetDocStatus(p) == DOC_FAILED) break;
        if (known()) return 1;
        if (s.pages->GetLastDecodeEnd(p) & (4 | 8)) break;
        const uint64_t now = platform::NowMs();
        if (now >= end) {
            if (extended) break;
            const unsigned status = s.pages->GetDecodeStatus(p);
            if ((status & kDecodeNotDecoded) && !again) {
                again = true;
                StartDecodeInBackground(page);
            }
            if (!again && !(status & (1 | kDecodeRequested))) break;
            extended = true;
            end = start + kFirstMs + kMoreMs;
            continue;
        }
        // Document loads are not decode changes; they are looked at every 50 ms.
        s.pages->WaitDecodeChange(seen, static_cast<int>(std::min<uint64_t>(end - now, 50)));
    }
    size = tagSIZE{};
    return 0;
}

// --- for tools and tests -----------------------------------------------------------------

CPageDecoder& CDecodeMgr::GetPageDecoder() { return *m_shared->decoder; }
CThumbnailLoader& CDecodeMgr::GetThumbnailLoader() { return *m_shared->thumbs; }
Dataloader& CDecodeMgr::GetDataLoader() { return *m_shared->data; }
CDjVuDocLoader& CDecodeMgr::GetDocLoader() { return *m_shared->docLoader; }
bool CDecodeMgr::IsLoadPageThreadRunning() const { return m_shared->running.load(); }
bool CDecodeMgr::IsBusy() const { return m_shared->busy.load(); }
void CDecodeMgr::SetStatusReadHook(std::function<void(int page)> hook) {
    std::lock_guard lock(m_shared->queueLock);
    m_shared->statusReadHook = std::move(hook);
}
