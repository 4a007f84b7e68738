/*
 * Runs DjVu page and cover decodes and turns their notices into page state and reader callbacks.
 * DecodePage waits for the page's document, claims the page, takes the single decode slot, then
 * stores and maps the image before starting it. Notices return through a CDecodePort to OnPage or
 * OnCover, which find the page or cover by the image's serial in m_fileMap. StopDecode leaves a
 * mark in m_stopList, and the end notice of a marked page deletes its image. A new decode clears
 * an old mark first, and the ports are detached before the maps are cleared.
 */
#include "doclib/page_decoder.h"

#include <algorithm>
#include <cstring>

#include "doclib/lbf_object.h"
#include "doclib/services.h"
#include "platform/clock.h"

using doclib::djvu::kDecoded;
using doclib::djvu::kFinalFlags;

// --- CDecodePort -------------------------------------------------------------------------

void CDecodePort::Notify(const DjVuImagePtr& source, int flags, const std::string& chunk) {
    if (flags != -1 && !(flags & (1 | 2 | 4 | 8))) return;
    // Held across the callback so that Detach waits for one in progress; recursive so that a
    // callback may detach its own port.
    std::lock_guard lock(m_mutex);
    if (m_callback) m_callback(source, m_user, flags, chunk.c_str());
}

void CDecodePort::Detach() {
    std::lock_guard lock(m_mutex);
    m_callback = nullptr;
}

// The lambda owns a reference, so an image that outlives the decoder still notifies a live port,
// which finds its callback null and does nothing.
doclib::djvu::Listener CDecodePort::ListenerFor(const std::shared_ptr<CDecodePort>& port) {
    return [port](const DjVuImagePtr& source, int flags, const std::string& chunk) {
        port->Notify(source, flags, chunk);
    };
}

// --- CPageDecoder ------------------------------------------------------------------------

CPageDecoder::CPageDecoder(CLBFObject* document, CLBFPage* pages) : m_document(document), m_pages(pages) {}

CPageDecoder::~CPageDecoder() {
    // Detached first: decodes still running then call nothing here.
    std::shared_ptr<CDecodePort> pagePort, coverPort;
    {
        std::lock_guard lock(m_portLock);
        pagePort = std::move(m_pagePort);
        coverPort = std::move(m_coverPort);
    }
    // Done outside m_portLock because Detach can wait for a running callback. The maps are cleared
    // only afterwards, since callbacks read them. A port that a caller passed to DecodePage is not
    // detached here.
    if (pagePort) pagePort->Detach();
    if (coverPort) coverPort->Detach();
    {
        std::lock_guard lock(m_mapLock);
        m_fileMap.clear();
    }
    std::lock_guard lock(m_stopLock);
    m_stopList.clear();
}

void CPageDecoder::SetCallback(DecodeCallback callback, void* user) {
    std::lock_guard lock(m_callbackLock);
    m_user = user;
    m_callback = callback;
}

void CPageDecoder::Report(int value, int status) {
    std::lock_guard lock(m_callbackLock);
    if (m_callback) m_callback(m_user, value, status);
}

void CPageDecoder::Close() {
    // Set before the images are stopped, so a DecodePage still waiting for its document sees the
    // close at its next slice and starts nothing.
    m_closed = true;
    if (!m_pages) return;
    for (int page : m_pages->GetDecodingList())
        if (DjVuImagePtr image = m_pages->GetDjVuImage(static_cast<unsigned>(page))) image->Stop();
}

// For example "BG44" gives the wavelet bit, "Sjbz" the shape bit through its first letter, and
// "TXTz" gives 0, as do null and empty ids.
unsigned CPageDecoder::ClassifyChunk(const char* chunk) {
    if (!chunk || !chunk[0]) return 0;
    if (!std::strncmp(chunk, "FG44", 4) || !std::strncmp(chunk, "BG44", 4) || !std::strncmp(chunk, "BM44", 4) ||
        !std::strncmp(chunk, "PM44", 4))
        return kChunkWavelet;
    if (chunk[0] == 'S' || !std::strncmp(chunk, "FGbz", 4)) return kChunkShape;
    if (!std::strncmp(chunk, "INFO", 4)) return kChunkInfo;
    return 0;
}

bool CPageDecoder::InStopList(int value) {
    std::lock_guard lock(m_stopLock);
    return std::find(m_stopList.begin(), m_stopList.end(), value) != m_stopList.end();
}

void CPageDecoder::RemoveFromStopList(int value) {
    std::lock_guard lock(m_stopLock);
    m_stopList.erase(std::remove(m_stopList.begin(), m_stopList.end(), value), m_stopList.end());
    // The flag stays up while other pages or covers still have a stop pending; OnPage and OnCover
    // read it first and search the list only when it is set.
    if (m_stopList.empty()) m_stopFlag = 0;
}

int CPageDecoder::Lookup(uint64_t serial) {
    std::lock_guard lock(m_mapLock);
    auto it = m_fileMap.find(serial);
    // 0 means not followed, which is why the stored numbers are offset: page 0 is kept as 1.
    return it == m_fileMap.end() ? 0 : it->second;
}

void CPageDecoder::Forget(uint64_t serial) {
    std::lock_guard lock(m_mapLock);
    // Erasing an absent serial does nothing, so a failure path and an end notice may both forget
    // the same decode.
    m_fileMap.erase(serial);
}

void CPageDecoder::SetStartHook(std::function<void(int page)> hook) {
    std::lock_guard lock(m_hookLock);
    m_startHook = std::move(hook);
}

size_t CPageDecoder::TrackedDecodes() {
    std::lock_guard lock(m_mapLock);
    return m_fileMap.size();
}

void CPageDecoder::StopDecode(int page) {
    {
        std::lock_guard lock(m_stopLock);
        m_stopFlag = 1;
        if (std::find(m_stopList.begin(), m_stopList.end(), page) == m_stopList.end()) m_stopList.push_back(page);
    }
    // A running decode is asked at once; its end notice frees the pictures.
    if (page < 0 || !m_pages) return;
    DjVuImagePtr image = m_pages->GetDjVuImage(static_cast<unsigned>(page));
    // Only an image still in the map as this page is stopped; one whose decode has ended was
    // already forgotten.
    if (image && Lookup(image->Serial()) == page + 1) image->Stop();
}

int CPageDecoder::DecodePage(int page, const std::shared_ptr<CDecodePort>& port, int timeoutMs) {
    if (IsStopped(m_pages) || m_closed || page < 0 || static_cast<unsigned>(page) >= m_pages->GetTotalPage())
        return 0;
    std::shared_ptr<CDecodePort> usePort = port;
    if (!usePort) {
        std::lock_guard lock(m_portLock);
        if (!m_pagePort) m_pagePort = std::make_shared<CDecodePort>(&CPageDecoder::ImageDecodeCallback, this);
        usePort = m_pagePort;
    }
    // One deadline covers the document, the slot and the decode: with 60000 ms, a load that takes
    // 45000 leaves 15000 for the rest. A negative timeout counts as 0.
    const uint64_t deadline = platform::NowMs() + static_cast<uint64_t>(std::max(0, timeoutMs));
    auto remaining = [&] {
        const uint64_t now = platform::NowMs();
        return now >= deadline ? 0 : static_cast<int>(deadline - now);
    };

    // The page's document: wait while it loads, or until a loader claims it.
    DjVuDocumentPtr doc;
    for (;;) {
        if (IsStopped(m_pages) || m_closed) return 0;
        // In slices, so a close is seen while a slow load (a web page) runs.
        if (m_pages->GetDjVuDocument(static_cast<unsigned>(page), doc, std::min(remaining(), 500))) break;
        const int status = m_pages->GetDocStatus(static_cast<unsigned>(page));
        // A failed load returns kFailed, while running out of time returns 0.
        if (status == DOC_FAILED) {
            WriteLog("DecodePage - the document of page %d failed to load", page);
            return doclib::djvu::kFailed;
        }
        if (remaining() == 0) {
            WriteLog("DecodePage - no document for page %d in time", page);
            return 0;
        }
        if (status != DOC_LOADING) m_pages->WaitDocStatusChange(std::min(remaining(), 200));
    }

    // A stop asked for an earlier decode of the page is dropped before this decode is
    // requested, so a stop that comes after the request is never lost.
    RemoveFromStopList(page);
    // Only one caller can move the page from not decoded to requested; the others return 0. An
    // exit before the decode has started must set the status back, or later calls for the page
    // would be turned away here.
    if (!m_pages->CheckAndChangeDecodeStatus(static_cast<unsigned>(page), kDecodeNotDecoded, kDecodeRequested))
        return 0;

    {
        std::unique_lock slot(m_decodeSlotMutex);
        // The predicate guards against spurious wakeups and is tested even when no time remains,
        // so a free slot is still taken at the deadline.
        if (!m_decodeSlotFree.wait_for(slot, std::chrono::milliseconds(remaining()), [&] { return !m_decodeBusy; })) {
            slot.unlock();
            m_pages->CheckAndChangeDecodeStatus(static_cast<unsigned>(page), kDecodeRequested, kDecodeNotDecoded);
            WriteLog("DecodePage - another decode holds the decoder (page %d)", page);
            return 0;
        }
        m_decodeBusy = true;
    }
    // Frees the slot on every return below, and notifies after unlocking so the woken thread does
    // not run straight into a held mutex.
    struct SlotRelease {
        CPageDecoder* self;
        ~SlotRelease() {
            {
                std::lock_guard slot(self->m_decodeSlotMutex);
                self->m_decodeBusy = false;
            }
            self->m_decodeSlotFree.notify_one();
        }
    } release{this};
    std::function<void(int)> hook;
    {
        // Copied so the hook runs without m_hookLock; it may block or replace itself.
        std::lock_guard lock(m_hookLock);
        hook = m_startHook;
    }
    if (hook) hook(page);
    DjVuImagePtr image = doc->CreatePage(CDecodePort::ListenerFor(usePort));
    // The image and its serial must both be in place before Start: OnPage drops notices whose
    // serial is unknown or whose image the page does not hold.
    m_pages->SetDjVuImage(static_cast<unsigned>(page), image);
    {
        std::lock_guard lock(m_mapLock);
        m_fileMap[image->Serial()] = page + 1;
    }
    if (!image->Start()) {
        Forget(image->Serial());
        m_pages->SetDjVuImage(static_cast<unsigned>(page), nullptr);
        m_pages->CheckAndChangeDecodeStatus(static_cast<unsigned>(page), kDecodeRequested, kDecodeNotDecoded);
        WriteLog("DecodePage - DjVuLibre refused the decode of page %d", page);
        return doclib::djvu::kFailed;
    }
    // Bounded wait; a close stops the decode and leaves a short while for its end notice.
    uint64_t end = deadline;
    while (!image->WaitFinal(100)) {
        // StopRequested keeps this to one pass, so the end is not pushed out on each round. A
        // close with 40 s left cuts the wait to 2 s; with 1 s left it stays 1 s.
        if ((IsStopped(m_pages) || m_closed) && !image->StopRequested()) {
            image->Stop();
            end = std::min(end, platform::NowMs() + 2000);
        }
        // The serial stays in the map here, so a late end notice still reaches OnPage and is
        // cleaned up there.
        if (platform::NowMs() >= end) {
            image->Stop();
            WriteLog("DecodePage - decode of page %d did not end in time", page);
            return 0;
        }
    }
    WriteLog("decode = %d", page);
    return image->FinalFlags();
}

// The port's user pointer must be the CPageDecoder itself, as it is for the default port made in
// DecodePage.
void CPageDecoder::ImageDecodeCallback(const DjVuImagePtr& source, void* decoder, int flags, const char* chunk) {
    static_cast<CPageDecoder*>(decoder)->OnPage(source, flags, chunk);
}

void CPageDecoder::CoverDecodeCallback(const DjVuImagePtr& source, void* decoder, int flags, const char* chunk) {
    static_cast<CPageDecoder*>(decoder)->OnCover(source, flags, chunk);
}

void CPageDecoder::OnPage(const DjVuImagePtr& source, int flags, const char* chunk) {
    const int value = Lookup(source->Serial());
    if (value <= 0) return;
    const int p = value - 1;
    // -1 has every bit set, so without the first test each chunk notice would look like the end of
    // the decode.
    const bool end = flags != -1 && (flags & kFinalFlags);
    // A notice of a decode the page no longer holds (deleted, or replaced by a newer
    // decode) must not touch the page.
    if (m_pages->GetDjVuImage(static_cast<unsigned>(p)) != source) {
        if (end) Forget(source->Serial());
        return;
    }
    if (m_stopFlag.load() && !end && InStopList(p)) {
        // Never a synchronous stop here: this runs on the thread that reports the decode.
        // The decode ends with a stopped notice, which frees the pictures.
        if (!source->StopRequested()) WriteLog("ImageDecodeCallback - stopdecode - %d", p);
        source->Stop();
        return;
    }
    if (flags == -1) {
        const unsigned bit = ClassifyChunk(chunk);
        if (!bit) return;
        m_pages->SetCompletedChunk(static_cast<unsigned>(p), bit);
        // INFO holds the page's dimensions, so the size can be set before any picture data is
        // decoded.
        if (bit == kChunkInfo) m_pages->SetImageSize(static_cast<unsigned>(p));
        return;
    }
    // Recorded before the reader is told, so its callback finds the new status already in the
    // page.
    m_pages->ChangeDecodeStatus(static_cast<unsigned>(p), static_cast<unsigned>(flags));
    if (!end) return;
    Forget(source->Serial());
    // Held over the check and the deletion so that StopDecode on another thread cannot add a mark
    // in between. The helpers lock it again, hence a recursive mutex. Report also runs under it,
    // so a slow reader callback would hold up StopDecode.
    std::lock_guard lock(m_stopLock);
    // A pending stop wins even over a decode that succeeded: the image is deleted and the reader
    // hears nothing.
    if (InStopList(p)) {
        WriteLog("ImageCallbackFunc - call deleteimage - %d", p);
        m_pages->DeleteImage(static_cast<unsigned>(p));
        RemoveFromStopList(p);
    } else if (flags & kDecoded) {
        WriteLog("Image Decode End : %d", p);
        Report(p, 1);
    } else if (flags & doclib::djvu::kFailed) {
        WriteLog("Image Decode Failed : %d", p);
    } else {
        WriteLog("Image Decode Stopped : %d", p);
    }
}

void CPageDecoder::OnCover(const DjVuImagePtr& source, int flags, const char* chunk) {
    const int value = Lookup(source->Serial());
    if (value == 0) return;
    // Position 0 is stored as 10, which keeps it apart from the 0 Lookup gives for an unknown
    // serial.
    const int q = value - 10;
    WriteLog("imgcallback - %d", q);
    const bool end = flags != -1 && (flags & kFinalFlags);
    if (end) Forget(source->Serial());
    if (m_stopFlag.load() && !end && InStopList(q)) {
        WriteLog("ImageDecodeCallback - stopdecode - %d", q);
        source->Stop();
        RemoveFromStopList(q);
        return;
    }
    if (flags == -1) {
        // The stop mark was removed when the stop was issued, so this test is what silences chunks
        // that still arrive afterwards.
        if (source->StopRequested()) return;
        // INFO alone shows nothing and is not reported. Each shape or wavelet chunk reports again,
        // so the reader may hear of one cover several times.
        if (ClassifyChunk(chunk) & (kChunkShape | kChunkWavelet))
            Report(q, 0);
        return;
    }
    if (!(flags & 1)) RemoveFromStopList(q);
}

DjVuDocumentPtr CPageDecoder::OpenCover(int index, int timeoutMs) {
    const uint8_t* bytes = nullptr;
    int size = 0;
    if (!m_document || !m_document->GetCoverImage(index, bytes, size) || !bytes || size <= 0) return nullptr;
    auto context = m_pages->GetDjVuContext();
    DjVuDocumentPtr doc = context ? context->OpenDocument(bytes, static_cast<size_t>(size)) : nullptr;
    // Opening and decoding each get the full timeout, so DecodeCover and DecodeCoverNow can take
    // up to twice the bound they were given.
    if (!doc || !doc->WaitInit(timeoutMs)) return nullptr;
    return doc;
}

int CPageDecoder::DecodeCover(int position, int index, int timeoutMs) {
    if (IsStopped(m_pages) || index < 0 || index >= 6) return 0;
    std::shared_ptr<CDecodePort> port;
    {
        std::lock_guard lock(m_portLock);
        if (!m_coverPort) m_coverPort = std::make_shared<CDecodePort>(&CPageDecoder::CoverDecodeCallback, this);
        port = m_coverPort;
    }
    RemoveFromStopList(position);
    const uint8_t* bytes = nullptr;
    int size = 0;
    // A cover without bytes returns 0 with no log line; the failures below are logged.
    if (!m_document || !m_document->GetCoverImage(index, bytes, size) || !bytes || size <= 0) return 0;
    const char* failure = "Cover Djvu image를 얻어오는데 오류가 발생했습니다.";
    DjVuDocumentPtr doc = OpenCover(index, timeoutMs);
    if (!doc) {
        WriteLog("%s", failure);
        return 0;
    }
    // Covers 3 to 5 decode synchronously and give no callback.
    const bool followed = index < 3;
    DjVuImagePtr image = doc->CreatePage(followed ? CDecodePort::ListenerFor(port) : doclib::djvu::Listener());
    if (followed) {
        // Mapped before Start, as for pages, or the first notices would be dropped by OnCover.
        std::lock_guard lock(m_mapLock);
        m_fileMap[image->Serial()] = position + 10;
    }
    m_pages->SetCoverImage(doc, image, index);
    // The flags must equal kDecoded exactly; a timeout, a failure or a stop all lead to the
    // clean-up below, which also takes the cover back out of the pages.
    const bool ok = image->Start() && image->WaitFinal(timeoutMs) && image->FinalFlags() == kDecoded;
    if (!ok) {
        image->Stop();
        Forget(image->Serial());
        m_pages->SetCoverImage(nullptr, nullptr, index);
        WriteLog("%s", failure);
        return 0;
    }
    return 1;
}

// Uses neither the file map nor the stop list, so StopDecode has no effect on it and the reader
// gets no callback.
DjVuImagePtr CPageDecoder::DecodeCoverNow(int index, int timeoutMs) {
    if (IsStopped(m_pages)) return nullptr;
    const uint8_t* bytes = nullptr;
    int size = 0;
    if (!m_document || !m_document->GetCoverImage(index, bytes, size) || !bytes || size <= 0) return nullptr;
    DjVuDocumentPtr doc = OpenCover(index, timeoutMs);
    DjVuImagePtr image = doc ? doc->DecodePageNow(timeoutMs) : nullptr;
    if (!image) WriteLog("ec1");
    return image;
}
