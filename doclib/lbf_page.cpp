/*
 * Tracks each page of a DjVu book from its loaded document through the decode to the rendered
 * pictures, and keeps thumbnails, covers, resolution and text beside them. Init sizes the page
 * entries first; loader and decoder threads then report status changes, and GetImage renders from
 * the attached image and keeps the result until a delete drops it. Each group of fields has its
 * own mutex, and long renders run outside them. Where locks nest, the order is document before
 * stop, decode before chunk before dpi, and thumbnail before picture. Waiters sleep on two
 * condition variables, one for documents and one for decodes, and Stop wakes both.
 */
#include "doclib/lbf_page.h"

#include <algorithm>
#include <chrono>

#include "doclib/djvu_convert.h"
#include "doclib/services.h"
#include "platform/clock.h"

namespace {

// Removing a value that is not in the list does nothing, so callers need not test for it first.
void Remove(std::list<int>& list, int value) { list.remove(value); }
bool Contains(const std::list<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}
// Keeps the status lists free of duplicates, so a page reported twice as decoding is still stopped
// and waited for once.
void AddOnce(std::list<int>& list, int value) {
    if (!Contains(list, value)) list.push_back(value);
}

// Turns an empty picture into null, so a failed render needs only a pointer test. The const lets
// several holders share one picture without copying it.
PicturePtr Share(gfx::Picture picture) {
    if (picture.empty()) return nullptr;
    return std::make_shared<const gfx::Picture>(std::move(picture));
}

}  // namespace

CLBFPage::CLBFPage() = default;

// Stop(1) comes first so that waiters wake and running loads and decodes get a bounded time to end
// before the entries they report into are cleared.
CLBFPage::~CLBFPage() {
    WriteLog("lbfpage destructor");
    Stop(1);
    WriteLog("4f-a");
    {
        // Taking the three mutexes in one scoped_lock avoids a deadlock with code that nests two
        // of them, such as GetSubstituteImg.
        std::scoped_lock lock(m_decodeLock, m_pictureLock, m_thumbnailLock);
        for (auto& entry : m_pages) {
            // Stopped once more because the wait in Stop is bounded: a decode may still be running
            // here.
            if (entry.image) entry.image->Stop();
            entry = PageEntry();
        }
    }
    {
        std::lock_guard lock(m_coverLock);
        for (auto& slot : m_covers) slot = CoverSlot();
    }
    {
        std::lock_guard lock(m_textLock);
        m_textObjects.clear();
        m_text.clear();
    }
    // Moved out under the lock but shut down after it, so the shutdown does not run with
    // m_contextLock held. Only a context that GetDjVuContext created is shut down here.
    std::shared_ptr<doclib::djvu::Context> context;
    bool own;
    {
        std::lock_guard lock(m_contextLock);
        context = std::move(m_context);
        own = m_ownContext;
    }
    // A context taken from the document object goes with it.
    if (context && own) context->Shutdown();
    WriteLog("end deleting CLBFPage");
}

// Replaces all page entries and text objects with fresh ones. It takes no lock, so it has to
// finish before other threads use the pages.
void CLBFPage::Init(unsigned total) {
    WriteLog("LBFPage Init - tot:%u", total);
    m_pages.assign(total, PageEntry());
    m_text.assign(total, tagTEXT_PAGEOBJECT());
    m_total = total;
}

// Creates a private context only when UseDjVuContext has supplied none. A failed creation leaves
// m_context null, so the next call tries again.
std::shared_ptr<doclib::djvu::Context> CLBFPage::GetDjVuContext() {
    std::lock_guard lock(m_contextLock);
    if (!m_context) {
        m_context = doclib::djvu::Context::Create("quorvane-doc");
        m_ownContext = true;
        if (!m_context) WriteLog("LBFPage - no DjVu context");
    }
    return m_context;
}

// The first context wins: once one is in place, a later one is ignored. To share the document
// object's context, call this before the first GetDjVuContext.
void CLBFPage::UseDjVuContext(std::shared_ptr<doclib::djvu::Context> context) {
    std::lock_guard lock(m_contextLock);
    if (!m_context) m_context = std::move(context);
}

// The flag is set before the notices, since the waiters test it when they wake. Notifying under
// m_docLock closes the gap in which a waiter has tested the flag but is not asleep yet. Without
// `wait` the call returns while loads and decodes may still be running.
void CLBFPage::Stop(int wait) {
    {
        std::lock_guard lock(m_stopLock);
        m_stopped = true;
    }
    {
        std::lock_guard lock(m_docLock);
        m_docChanged.notify_all();
    }
    NotifyDecodeChange();
    if (wait) {
        StopLoadingDOC();
        StopDecodingAll();
    }
}

// Waits up to 2.5 s for m_loading to empty. After a stop CheckAndChangeDocStatus refuses all
// changes, so a loader has to report its end through SetDjVuDocument or ChangeDocStatus to leave
// the list. A timeout is only logged.
void CLBFPage::StopLoadingDOC() {
    std::unique_lock lock(m_docLock);
    const bool done = m_docChanged.wait_for(lock, std::chrono::milliseconds(2500), [&] { return m_loading.empty(); });
    if (!done) WriteLog("erpsld");
}

void CLBFPage::StopDecodingAll() {
    // Stops are asynchronous: the decodes end on their own threads and report it; this
    // waits (bounded) without holding any lock their reports need.
    std::vector<DjVuImagePtr> images;
    {
        std::lock_guard lock(m_decodeLock);
        // The copied pointers keep the images alive after the lock is released, even if a decode's
        // report resets the page's own pointer meanwhile.
        for (int page : m_decoding)
            if (m_pages[static_cast<size_t>(page)].image) images.push_back(m_pages[static_cast<size_t>(page)].image);
    }
    // All images are told to stop before the first wait, so they wind down side by side and share
    // one limit of 2 s. If the first takes 1500 ms, the others have 500 ms left between them.
    for (auto& image : images) image->Stop();
    const uint64_t deadline = platform::NowMs() + 2000;
    for (auto& image : images) {
        const uint64_t now = platform::NowMs();
        // The deadline is tested first because the times are unsigned: past the deadline the
        // subtraction would wrap to a huge wait.
        if (now >= deadline || !image->WaitFinal(static_cast<int>(deadline - now))) {
            WriteLog("StopDecodingAll - a decode did not end in time");
            break;
        }
    }
}

// --- document status -------------------------------------------------------------------

int CLBFPage::CheckAndChangeDocStatus(unsigned page, _DOCSTATUS expected, _DOCSTATUS next) {
    if (!Valid(page)) return 0;
    // Test and change happen under one hold of the lock, so when several threads try to take a
    // page from the same status to DOC_LOADING, one gets 1 and the others get 0.
    std::lock_guard lock(m_docLock);
    auto& e = m_pages[page];
    {
        // Stop sets the flag before it takes m_docLock, which is held here until the change is
        // done. A load that passed this test is therefore already in m_loading when StopLoadingDOC
        // looks.
        std::lock_guard stop(m_stopLock);
        if (e.docStatus != expected || m_stopped) return 0;
    }
    // m_loading mirrors the pages in DOC_LOADING; StopLoadingDOC waits on the list, so status and
    // list must change together.
    if (next == DOC_LOADING)
        AddOnce(m_loading, static_cast<int>(page));
    else
        Remove(m_loading, static_cast<int>(page));
    e.docStatus = next;
    m_docChanged.notify_all();
    return 1;
}

int CLBFPage::CheckDocStatus(unsigned page, _DOCSTATUS status) {
    if (!Valid(page)) return 0;
    std::lock_guard lock(m_docLock);
    return m_pages[page].docStatus == status ? 1 : 0;
}

// Sets the status whatever it was and also works after a stop, unlike CheckAndChangeDocStatus.
// Returns 0 without waking anyone when the status is already the wanted one.
int CLBFPage::ChangeDocStatus(unsigned page, _DOCSTATUS status) {
    if (!Valid(page)) return 0;
    std::lock_guard lock(m_docLock);
    auto& e = m_pages[page];
    if (e.docStatus == status) return 0;
    if (status == DOC_LOADING)
        AddOnce(m_loading, static_cast<int>(page));
    else
        Remove(m_loading, static_cast<int>(page));
    e.docStatus = status;
    m_docChanged.notify_all();
    return 1;
}

int CLBFPage::GetDocStatus(unsigned page) {
    if (!Valid(page)) return -1;
    std::lock_guard lock(m_docLock);
    return m_pages[page].docStatus;
}

// The document is stored before the status says DOC_LOADED, so a waiter woken by the change finds
// it in place. The lock is released in between because ChangeDocStatus takes it itself. A null
// document puts the page back to DOC_NONE.
void CLBFPage::SetDjVuDocument(unsigned page, const DjVuDocumentPtr& doc) {
    if (!Valid(page)) return;
    {
        std::lock_guard lock(m_docLock);
        m_pages[page].document = doc;
    }
    ChangeDocStatus(page, doc ? DOC_LOADED : DOC_NONE);
}

int CLBFPage::GetDjVuDocument(unsigned page, DjVuDocumentPtr& doc, int timeoutMs) {
    // Cleared first, so each failing return leaves the caller with a null document.
    doc.reset();
    if (!Valid(page)) return 0;
    std::unique_lock lock(m_docLock);
    auto& e = m_pages[page];
    // Waits only while the page is loading: a page in DOC_NONE fails at once, as nobody is working
    // on it. A negative timeout counts as 0, which makes this a single check.
    const bool settled = m_docChanged.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                               [&] { return e.docStatus != DOC_LOADING || m_stopped.load(); });
    if (!settled) {
        WriteLog("GetDjVuDocument - page %u still loading", page);
        return 0;
    }
    if (e.docStatus == DOC_LOADING) return 0;  // stopped
    if (e.docStatus != DOC_LOADED) return 0;
    doc = e.document;
    return doc ? 1 : 0;
}

void CLBFPage::WaitDocStatusChange(int timeoutMs) {
    std::unique_lock lock(m_docLock);
    // There is no condition here: a notice for another page, a spurious wake-up or the timeout
    // ends the wait alike, so the caller has to check the status again.
    m_docChanged.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)));
}

// --- decode status ---------------------------------------------------------------------

int CLBFPage::CheckAndChangeDecodeStatus(unsigned page, unsigned mask, unsigned next) {
    if (!Valid(page)) return 0;
    std::lock_guard lock(m_decodeLock);
    auto& e = m_pages[page];
    // One shared bit is enough: with mask 1 | 2 a page passes whether it is decoding or decoded. A
    // status of 0 matches no mask.
    if (!(e.decodeStatus & mask)) return 0;
    const int p = static_cast<int>(page);
    // Bit 1 puts the page into m_decoding and bit 2 moves it on to m_decoded; other values only
    // take it out of m_decoding. The lists and decodeStatus have to agree, since the clean-up
    // walks the lists.
    if (next & 1) {
        AddOnce(m_decoding, p);
    } else if (next & 2) {
        Remove(m_decoding, p);
        AddOnce(m_decoded, p);
    } else {
        Remove(m_decoding, p);
    }
    e.decodeStatus = next;
    ++m_decodeGeneration;
    m_decodeChanged.notify_all();
    return 1;
}

int CLBFPage::ChangeDecodeStatus(unsigned page, unsigned flags) {
    if (!Valid(page)) return 0;
    std::lock_guard lock(m_decodeLock);
    auto& e = m_pages[page];
    // A repeated report is ignored: if the page already has one of the given bits, nothing changes
    // and no waiter wakes.
    if (flags & e.decodeStatus) return 0;
    const int p = static_cast<int>(page);
    if (flags & (4 | 8)) {
        // Kept apart from decodeStatus because the reset below wipes the failure. A page in
        // m_decoding that reports 4 ends with status kDecodeNotDecoded, while GetLastDecodeEnd
        // still returns 4.
        e.lastEnd = flags & (4 | 8);
        if (Contains(m_decoding, p)) {
            // Failed or stopped: back to not decoded so the next request tries again.
            Remove(m_decoding, p);
            e.image.reset();
            {
                std::lock_guard chunk(m_chunkLock);
                e.chunks = 0;
            }
            e.decodeStatus = kDecodeNotDecoded;
        } else {
            // A page that was not in m_decoding keeps the failure bits as its status and is not
            // reset.
            e.decodeStatus = flags;
        }
    } else if (flags & 2) {
        e.lastEnd = 2;
        Remove(m_decoding, p);
        AddOnce(m_decoded, p);
        e.decodeStatus = flags;
    } else if (flags & 1) {
        AddOnce(m_decoding, p);
        e.decodeStatus = flags;
    } else {
        Remove(m_decoding, p);
        e.decodeStatus = flags;
    }
    ++m_decodeGeneration;
    m_decodeChanged.notify_all();
    return 1;
}

int CLBFPage::CheckDecodeStatus(unsigned page, unsigned bits) {
    if (!Valid(page)) return 0;
    std::lock_guard lock(m_decodeLock);
    return static_cast<int>(bits & m_pages[page].decodeStatus);
}

unsigned CLBFPage::GetDecodeStatus(unsigned page) {
    // An invalid page reads as 4, one of the two bits that mark a decode ended without a result,
    // so callers do not take it for a page worth waiting for.
    if (!Valid(page)) return 4;
    std::lock_guard lock(m_decodeLock);
    return m_pages[page].decodeStatus;
}

unsigned CLBFPage::GetLastDecodeEnd(unsigned page) {
    if (!Valid(page)) return 0;
    std::lock_guard lock(m_decodeLock);
    return m_pages[page].lastEnd;
}

void CLBFPage::SetDjVuImage(unsigned page, const DjVuImagePtr& image) {
    if (!Valid(page)) return;
    std::lock_guard lock(m_decodeLock);
    m_pages[page].image = image;
}

DjVuImagePtr CLBFPage::GetDjVuImage(unsigned page) {
    if (!Valid(page)) return nullptr;
    std::lock_guard lock(m_decodeLock);
    return m_pages[page].image;
}

// Returns a copy, so the caller can walk it without the lock; pages may have changed status by
// then.
std::list<int> CLBFPage::GetDecodingList() {
    std::lock_guard lock(m_decodeLock);
    return m_decoding;
}

std::list<int> CLBFPage::GetDecodedList() {
    std::lock_guard lock(m_decodeLock);
    return m_decoded;
}

void CLBFPage::SetCompletedChunk(unsigned page, unsigned bits) {
    if (!Valid(page)) return;
    SetChunkBits(page, bits);
    NotifyDecodeChange();  // after the chunk lock, which is never held around the decode lock
}

void CLBFPage::SetChunkBits(unsigned page, unsigned bits) {
    // Fetched before the chunk lock because GetDjVuImage takes the decode lock, which has to come
    // first. Only a call with exactly kChunkInfo goes on to read the resolution.
    const DjVuImagePtr image = bits == kChunkInfo ? GetDjVuImage(page) : nullptr;
    std::lock_guard lock(m_chunkLock);
    m_pages[page].chunks |= bits;
    if (bits != kChunkInfo || !image) return;
    // A resolution already recorded is kept; a recorded 0 counts as unknown and is replaced. The
    // inner block releases m_dpiLock because SetDpi takes it again.
    bool known;
    {
        std::lock_guard dpi(m_dpiLock);
        auto it = m_dpi.find(static_cast<int>(page));
        known = it != m_dpi.end() && it->second != 0;
    }
    doclib::djvu::PageInfo info;
    if (!known && image->GetInfo(info)) SetDpi(static_cast<int>(page), info.dpi);
}

// Read this before looking at a page's status and pass it to WaitDecodeChange. If it was 7 and a
// decode ends before the wait starts, the counter is 8 and the wait returns at once instead of
// missing the change.
uint64_t CLBFPage::GetDecodeGeneration() {
    std::lock_guard lock(m_decodeLock);
    return m_decodeGeneration;
}

void CLBFPage::NotifyDecodeChange() {
    std::lock_guard lock(m_decodeLock);
    ++m_decodeGeneration;
    m_decodeChanged.notify_all();
}

// Returns false only on a timeout. True can also mean a stop or a change on another page, so the
// caller has to look at the page again.
bool CLBFPage::WaitDecodeChange(uint64_t seen, int timeoutMs) {
    std::unique_lock lock(m_decodeLock);
    return m_decodeChanged.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                    [&] { return m_decodeGeneration != seen || m_stopped.load(); });
}

unsigned CLBFPage::GetCompletedChunk(unsigned page) {
    if (!Valid(page)) return 0;
    std::lock_guard lock(m_chunkLock);
    return m_pages[page].chunks;
}

// Copies the size into the entry, 16 bits a side, where it outlasts the image: DeleteImage does
// not clear it. Waiters are woken even when the image could not give its size.
void CLBFPage::SetImageSize(unsigned page) {
    if (!Valid(page)) return;
    std::lock_guard lock(m_decodeLock);
    auto& e = m_pages[page];
    doclib::djvu::PageInfo info;
    if (e.image && e.image->GetInfo(info)) {
        e.width = static_cast<uint16_t>(info.width & 0xFFFF);
        e.height = static_cast<uint16_t>(info.height & 0xFFFF);
    }
    ++m_decodeGeneration;
    m_decodeChanged.notify_all();
}

void CLBFPage::GetImageSize(unsigned page, unsigned& width, unsigned& height) {
    width = height = 0;
    if (!Valid(page)) return;
    std::lock_guard lock(m_decodeLock);
    width = m_pages[page].width;
    height = m_pages[page].height;
}

// Asks the attached image itself, so unlike GetImageSize it fails once the image has been dropped
// or before one is set.
int CLBFPage::GetImageSizeFromDjVuInfo(unsigned page, unsigned& width, unsigned& height) {
    width = height = 0;
    const DjVuImagePtr image = GetDjVuImage(page);
    doclib::djvu::PageInfo info;
    if (!image || !image->GetInfo(info)) return 0;
    width = static_cast<unsigned>(info.width);
    height = static_cast<unsigned>(info.height);
    return 1;
}

// --- pictures --------------------------------------------------------------------------

PicturePtr CLBFPage::GetImage(unsigned page, GRect rect, int force, int* incomplete, uint64_t serial) {
    const DjVuImagePtr image = GetDjVuImage(page);
    if (!image) return nullptr;
    {
        std::lock_guard lock(m_pictureLock);
        auto& e = m_pages[page];
        int w, h;
        // A kept picture is reused only when both sides match; the rectangle's xmax and ymax are
        // taken as width and height. `force` skips this and renders again.
        if (!force && e.current && GetPictureSize(*e.current, w, h) && w == rect.xmax && h == rect.ymax) {
            if (incomplete) *incomplete = image->FinalFlags() == doclib::djvu::kDecoded ? 0 : 1;
            return e.current;
        }
    }
    // Rendered without the picture lock: a render takes long, and the lock is wanted by the
    // paint and by the pages' clean-up, which runs on the threads that carry decode notices.
    const GRect size(0, 0, rect.xmax, rect.ymax);
    BeforeRender(static_cast<int>(page), size);
    // Drawn before the render starts, so serials follow the order of requests, not of completion.
    // If render 11 finishes before render 10, currentSerial is 11 and the late picture goes to its
    // caller but is not kept.
    if (!serial) serial = NextRenderSerial();
    int partly = 0;
    PicturePtr made = Share(MakeDIBFromDjVuImage(image, &size, &partly, nullptr));
    if (incomplete) *incomplete = partly;
    std::lock_guard lock(m_pictureLock);
    auto& e = m_pages[page];
    // A failed render falls back on the kept picture, which may have another size or be null.
    if (!made) return e.current;
    // A page deleted while it was drawn keeps no picture of the image it had, and a render
    // handed out before the kept picture's is outdated.
    if (image->Serial() < e.deleteMark || serial < e.currentSerial) return made;
    e.currentSerial = serial;
    WriteLog("alloc img = %u, %p", page, static_cast<const void*>(made.get()));
    e.current = made;
    e.currentIncomplete = partly != 0;
    // Pictures never change once made, so the previous one can share the same block; a
    // picture of a page still decoding is no page to fall back on.
    e.previous = partly ? nullptr : made;
    return made;
}

// Gives the paint something at once and never renders. The order is the exact size, a complete
// picture of another size, the previous one, an incomplete one, then the thumbnail. `exact` is
// true for the first alone, and `incomplete` is set only with it.
PicturePtr CLBFPage::GetReadyImage(unsigned page, GRect rect, bool& exact, int* incomplete) {
    exact = false;
    if (incomplete) *incomplete = 0;
    if (!Valid(page)) return nullptr;
    {
        std::lock_guard lock(m_pictureLock);
        const auto& e = m_pages[page];
        int w, h;
        if (e.current && GetPictureSize(*e.current, w, h) && w == rect.xmax && h == rect.ymax) {
            exact = true;
            if (incomplete) *incomplete = e.currentIncomplete ? 1 : 0;
            return e.current;
        }
        if (e.current && !e.currentIncomplete) return e.current;
        if (e.previous) return e.previous;
        if (e.current) return e.current;
    }
    // Taken after the picture lock is released: GetSubstituteImg takes the thumbnail lock first
    // and the picture lock inside it, so nesting them the other way here could deadlock.
    std::lock_guard lock(m_thumbnailLock);
    return m_pages[page].thumbnail;
}

void CLBFPage::SetRenderHook(std::function<void(int, int, int)> hook) {
    std::lock_guard lock(m_pictureLock);
    m_renderHook = std::move(hook);
}

// The hook is copied under the lock and called without it, so it may itself use methods that take
// the picture lock. The key is the page number for pages and -1 - index for covers, that is -1 to
// -6.
void CLBFPage::BeforeRender(int key, const GRect& size) {
    std::function<void(int, int, int)> hook;
    {
        std::lock_guard lock(m_pictureLock);
        hook = m_renderHook;
    }
    if (hook) hook(key, size.width(), size.height());
}

PicturePtr CLBFPage::GetOldImage(unsigned page) {
    if (!Valid(page)) return nullptr;
    std::lock_guard lock(m_pictureLock);
    return m_pages[page].previous;
}

// Drops the current picture only. The previous one stays as a fallback, and deleteMark is
// untouched, so a render under way can still store its result.
void CLBFPage::RemoveImage(unsigned page) {
    if (!Valid(page)) return;
    std::lock_guard lock(m_pictureLock);
    auto& e = m_pages[page];
    if (e.current) WriteLog("deleteimg = %u, %p", page, static_cast<const void*>(e.current.get()));
    e.current.reset();
}

// The result is not kept, so each call renders the part anew.
PicturePtr CLBFPage::GetPartialImage(unsigned page, const GRect& part, const GRect& all) {
    const DjVuImagePtr image = GetDjVuImage(page);
    if (!image) return nullptr;
    return Share(MakePartialDIBFromDjVuImage(image, part, all));
}

void CLBFPage::SetThumbnailImg(unsigned page, PicturePtr picture) {
    if (!Valid(page)) return;
    std::lock_guard lock(m_thumbnailLock);
    int w, h;
    if (picture && GetPictureSize(*picture, w, h)) WriteLog("Thumb[%u] - %d,%d", page, w, h);
    m_pages[page].thumbnail = std::move(picture);
}

// A result with a picture also holds m_thumbnailLock until it is destroyed, which keeps
// SetThumbnailImg on other threads waiting, so hold it briefly. An empty result holds no lock.
CLBFPage::PictureLock CLBFPage::GetThumbnailImg(unsigned page) {
    PictureLock result;
    if (!Valid(page)) return result;
    std::unique_lock lock(m_thumbnailLock);
    if (!m_pages[page].thumbnail) return result;
    result.m_picture = m_pages[page].thumbnail;
    result.m_lock = std::move(lock);
    return result;
}

CLBFPage::PictureLock CLBFPage::GetSubstituteImg(unsigned page) {
    PictureLock result;
    if (!Valid(page)) return result;
    std::unique_lock lock(m_thumbnailLock);
    PicturePtr previous;
    {
        std::lock_guard pictures(m_pictureLock);
        previous = m_pages[page].previous;
    }
    // The thumbnail lock travels with the result even when the picture is the previous page
    // picture.
    result.m_picture = previous ? previous : m_pages[page].thumbnail;
    if (result.m_picture) result.m_lock = std::move(lock);
    return result;
}

gfx::Image CLBFPage::GetPartialThumbnailImg(unsigned page, const GRect& part, const GRect& all) {
    if (!Valid(page)) return {};
    PicturePtr thumbnail;
    {
        std::lock_guard lock(m_thumbnailLock);
        thumbnail = m_pages[page].thumbnail;
    }
    // The bitmap is made after the lock is released; the shared pointer keeps the thumbnail alive
    // if it is replaced meanwhile.
    if (!thumbnail) return {};
    return MakePartialThumbnailBitmap(*thumbnail, part, all);
}

int CLBFPage::GetThumbnailSize(unsigned page, int& width, int& height) {
    width = height = 0;
    if (!Valid(page)) return 0;
    std::lock_guard lock(m_thumbnailLock);
    const auto& t = m_pages[page].thumbnail;
    return t && GetPictureSize(*t, width, height) ? 1 : 0;
}

// The caller must pass a valid page. The image is moved into `released`, so its last reference is
// not dropped under the decode lock.
void CLBFPage::DeleteImageLocked(unsigned page, std::vector<DjVuImagePtr>& released) {
    // Called with the decode-status lock held; the pictures go afterwards (DropPictures),
    // since the picture lock is never taken under this one.
    auto& e = m_pages[page];
    {
        std::lock_guard chunk(m_chunkLock);
        e.decodeStatus = kDecodeNotDecoded;
        e.chunks = 0;
        if (e.image) e.image->Stop();
        if (e.image) released.push_back(std::move(e.image));
    }
    const int p = static_cast<int>(page);
    if (Contains(m_decoding, p))
        Remove(m_decoding, p);
    else
        Remove(m_decoded, p);
    ++m_decodeGeneration;
    m_decodeChanged.notify_all();
}

void CLBFPage::DropPictures(const std::vector<unsigned>& pages, uint64_t mark) {
    if (pages.empty()) return;
    std::lock_guard lock(m_pictureLock);
    for (unsigned page : pages) {
        auto& e = m_pages[page];
        // Pictures of every image the page had until the delete; a decode started since
        // then draws into pictures of its own.
        e.deleteMark = std::max(e.deleteMark, mark);
        if (e.current) WriteLog("DeleteImg : %u, %p", page, static_cast<const void*>(e.current.get()));
        if (e.previous) WriteLog("DeleteImgOld : %u, %p", page, static_cast<const void*>(e.previous.get()));
        e.current.reset();
        e.previous.reset();
    }
}

void CLBFPage::DeleteImage(unsigned page) {
    if (!Valid(page)) return;
    uint64_t mark;
    std::vector<DjVuImagePtr> released;  // let go after the lock
    {
        std::lock_guard lock(m_decodeLock);
        DeleteImageLocked(page, released);
        // Drawn under the decode lock, right after the image was detached. With mark 20, a late
        // render of image 17 is not kept, while a new image with serial 23 stores its pictures
        // normally.
        mark = doclib::djvu::Image::NextSerial();
    }
    DropPictures({page}, mark);
}

void CLBFPage::DeleteUselessImage(unsigned current, std::list<unsigned>& stillDecoding) {
    // Keeps three pages before the current one and two after it: for page 10 that is 7 to 12.
    // Signed arithmetic lets page 0 give -3 to 2 without wrapping.
    const long lo = static_cast<long>(current) - 3;
    const long hi = static_cast<long>(current) + 2;
    auto outside = [&](int p) { return p < lo || p > hi; };
    std::vector<unsigned> deleted;
    std::vector<DjVuImagePtr> released;  // let go after the lock
    uint64_t mark;
    {
        std::lock_guard lock(m_decodeLock);
        // Walks a copy because DeleteImageLocked removes pages from m_decoded.
        const std::list<int> decoded = m_decoded;
        for (int p : decoded) {
            if (!outside(p)) continue;
            WriteLog("DeleteUselessImage(UINT) - call deleteimage - %d", p);
            DeleteImageLocked(static_cast<unsigned>(p), released);
            deleted.push_back(static_cast<unsigned>(p));
        }
        // Pages still decoding are not deleted here but appended to the list, for the caller to
        // stop.
        for (int p : m_decoding)
            if (outside(p)) stillDecoding.push_back(static_cast<unsigned>(p));
        AddRequested(stillDecoding, [&](int p) { return outside(p); });
        mark = doclib::djvu::Image::NextSerial();
    }
    DropPictures(deleted, mark);
}

void CLBFPage::DeleteUselessImage(const std::list<int>& keep, std::list<unsigned>& stillDecoding) {
    std::string line;
    for (int p : keep)
        if (p >= 0 && static_cast<unsigned>(p) < m_total) line += std::to_string(p) + ",";
    WriteLog("%s", line.c_str());
    std::vector<unsigned> deleted;
    std::vector<DjVuImagePtr> released;  // let go after the lock
    uint64_t mark;
    {
        std::lock_guard lock(m_decodeLock);
        const std::list<int> decoded = m_decoded;
        for (int p : decoded) {
            // Page numbers outside the book simply match nothing, and an empty `keep` drops all
            // decoded pages.
            if (Contains(keep, p)) continue;
            WriteLog("DeleteUselessImage(list) - call deleteimage - %d", p);
            DeleteImageLocked(static_cast<unsigned>(p), released);
            deleted.push_back(static_cast<unsigned>(p));
        }
        for (int p : m_decoding)
            if (!Contains(keep, p)) stillDecoding.push_back(static_cast<unsigned>(p));
        AddRequested(stillDecoding, [&](int p) { return !Contains(keep, p); });
        mark = doclib::djvu::Image::NextSerial();
    }
    DropPictures(deleted, mark);
}

// Must be called with the decode lock held, since it reads the status of all pages. The search
// before adding avoids listing a page twice.
void CLBFPage::AddRequested(std::list<unsigned>& stillDecoding, const std::function<bool(int)>& drop) {
    // A page whose decode was asked for but has not reported its start yet is not in the
    // decoding list; it must be stopped all the same.
    for (unsigned p = 0; p < m_total; ++p)
        if ((m_pages[p].decodeStatus & kDecodeRequested) && drop(static_cast<int>(p)) &&
            std::find(stillDecoding.begin(), stillDecoding.end(), p) == stillDecoding.end())
            stillDecoding.push_back(p);
}

// --- covers ----------------------------------------------------------------------------

void CLBFPage::SetCoverImage(const DjVuDocumentPtr& doc, const DjVuImagePtr& image, int index) {
    if (index < 0 || index >= 6) return;
    std::lock_guard lock(m_coverLock);
    m_covers[index].document = doc;
    m_covers[index].image = image;
    // Without this reset the picture of the old cover could be returned for the new image.
    m_covers[index].picture.reset();
}

namespace {

// A cover picture is kept for a size when one of its sides matches.
bool CoverFits(const PicturePtr& picture, const GRect* rect) {
    int w, h;
    // Without a rectangle any picture will do. For a rectangle of 300 by 500, a kept picture of
    // 300 by 400 fits because the widths match.
    return picture && (!rect || (GetPictureSize(*picture, w, h) && (w == rect->xmax || h == rect->ymax)));
}

}  // namespace

PicturePtr CLBFPage::GetCoverImage(int index, const GRect* rect, int rebuild, uint64_t serial) {
    if (index < 0 || index >= 6) return nullptr;
    DjVuImagePtr image;
    {
        std::lock_guard lock(m_coverLock);
        auto& slot = m_covers[index];
        if (!slot.image) return nullptr;
        if (!rebuild && CoverFits(slot.picture, rect)) return slot.picture;
        image = slot.image;
    }
    // Rendered without the cover lock, which the paint takes to find what is ready.
    const GRect size = rect ? GRect(0, 0, rect->xmax, rect->ymax) : GRect();
    BeforeRender(-1 - index, size);
    if (!serial) serial = NextRenderSerial();
    PicturePtr made = Share(MakeDIBFromDjVuImage(image, rect ? &size : nullptr, nullptr, nullptr));
    std::lock_guard lock(m_coverLock);
    auto& slot = m_covers[index];
    // The slot may have received another image during the render; then the picture is returned but
    // not kept. The serial test likewise stops an older render from replacing a newer one.
    if (slot.image == image && serial > slot.pictureSerial) {
        slot.picture = made;
        slot.pictureSerial = serial;
    }
    return made;
}

// Never renders. `known` tells whether the slot has an image to render from; the picture returned
// may have another size, with `exact` false, or be null.
PicturePtr CLBFPage::GetReadyCoverImage(int index, const GRect* rect, bool& exact, bool& known) {
    exact = known = false;
    if (index < 0 || index >= 6) return nullptr;
    std::lock_guard lock(m_coverLock);
    const auto& slot = m_covers[index];
    known = slot.image != nullptr;
    exact = known && CoverFits(slot.picture, rect);
    return known ? slot.picture : nullptr;
}

// --- DPI and text ----------------------------------------------------------------------

void CLBFPage::SetDpi(int page, int dpi) {
    std::lock_guard lock(m_dpiLock);
    m_dpi[page] = dpi;
}

int CLBFPage::GetDPI(unsigned page) {
    if (!Valid(page)) return 0;
    std::lock_guard lock(m_dpiLock);
    auto it = m_dpi.find(static_cast<int>(page));
    // An unknown or zero resolution is answered with 300, so a caller scaling a valid page by it
    // does not get the 0 that an invalid page gives.
    if (it == m_dpi.end() || it->second == 0) {
        WriteLog("nDPI is zero");
        return 300;
    }
    return it->second;
}

// The returned object owns m_textLock, and its pointers lead straight into this object's text
// data. Use them only while it lives; other threads that want the text wait until then.
CLBFPage::TextLock CLBFPage::LockTextData() {
    TextLock t;
    t.m_lock = std::unique_lock(m_textLock);
    t.m_pages = &m_text;
    t.m_objects = &m_textObjects;
    return t;
}
