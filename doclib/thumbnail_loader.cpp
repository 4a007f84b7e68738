/*
 * Loads page thumbnails in the background, a range of pages around the requested one at a time.
 * The partition arithmetic sizes those ranges from free memory and file size, and turns a page
 * into a partition and a sixth of it, then into a first and last page. LoadThumbnail signals the
 * running loader to stop and starts a new thread for the new range, which reads, decodes and
 * stores each thumbnail not yet present. Threads share a reference-counted State, so a late one
 * never touches a destroyed loader object. Where both locks are needed, requestLock is taken
 * before threadLock.
 */
#include "doclib/thumbnail_loader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "doclib/djvu_convert.h"
#include "doclib/doc_loader.h"
#include "doclib/lbf_object.h"
#include "doclib/lbf_page.h"
#include "doclib/services.h"
#include "platform/clock.h"
#include "platform/thread.h"

// --- partition rule ----------------------------------------------------------------------

ThumbnailPartitions ThumbnailPartitions::Compute(int pageCount, int64_t fileSize,
                                                 int64_t freeBytes) {
    const double n = std::max(0, pageCount);
    const double freeKb = static_cast<double>(std::max<int64_t>(0, freeBytes)) / 1024.0;
    const double fileKb = static_cast<double>(std::max<int64_t>(0, fileSize)) / 1024.0;
    // With 100 pages, a 10240 KB file and 131072 KB free this is 58297 / 2304, so 25 thumbnails a
    // partition. When memory is too short for a positive result, 12 is used.
    const double t = std::trunc((freeKb - (fileKb - 30.0 * n) - 65535.0) / 2304.0);
    // The upper bound keeps the cast to int defined for huge amounts of memory.
    const int perPartition = t > 0 ? static_cast<int>(std::min(t, 1e9)) : 12;
    // Used for the log line only.
    const double left = std::trunc(30.0 * n + (freeKb - fileKb) - 65536.0 - 768.0 * perPartition);
    ThumbnailPartitions p = WithPerPartition(pageCount, perPartition);
    WriteLog("OldFreeMem: %.0f OldTin = %d Partition=%d", left, perPartition, p.partitionCount);
    if (LogConsoleEcho()) std::printf("TOTAL Partition : %d\n", p.partitionCount);
    return p;
}

ThumbnailPartitions ThumbnailPartitions::WithPerPartition(int pageCount, int perPartition) {
    ThumbnailPartitions p;
    p.pageCount = std::max(0, pageCount);
    p.perPartition = std::max(1, perPartition);
    const int n = p.pageCount;
    // Rounded up: 100 pages at 25 give 4 partitions, 101 pages give 5.
    p.partitionCount = n <= p.perPartition ? 1 : (n + p.perPartition - 1) / p.perPartition;
    // Few thumbnails a partition would leave sixths of no page (a division by zero): take
    // fewer, larger partitions so each sixth holds a page.
    if (p.partitionCount > 1 && n / p.partitionCount < 6) p.partitionCount = std::max(1, n / 6);
    // Rounded down, so a few pages can be left over at the end. 20 pages at 4 each first give 5
    // partitions, cut to 3 above, with 6 pages each; pages 18 and 19 are left over.
    p.pagesPerPartition = n / p.partitionCount;
    p.pagesPerSixth = std::max(1, p.pagesPerPartition / 6);
    return p;
}

// Partitions and sixths both count from 1. With 25 pages a partition and 4 a sixth, page 30 is 5
// pages into partition 2, so the result is {2, 2}. A negative page falls into {1, 1}.
ThumbnailPartitions::Position ThumbnailPartitions::PositionOf(int page) const {
    const int b = pagesPerPartition;
    for (int i = 1; i <= partitionCount; ++i)
        if (page < i * b) {
            const int offset = std::max(0, page - (i - 1) * b);
            // Six sixths of 4 cover only 24 of 25 pages; the minimum puts the odd page into the
            // last sixth.
            return {i, std::min(6, offset / pagesPerSixth + 1)};
        }
    // Pages left over after the equal partitions belong to the end of the last one.
    return {partitionCount, 6};
}

// Picks the pages to load around a position, reaching into the neighbouring partition when the
// position is near its edge. An empty book gives {0, -1}, a range of no pages.
std::pair<int, int> ThumbnailPartitions::RangeFor(const Position& position) const {
    if (partitionCount <= 1) return {0, pageCount - 1};
    const int i = position.partition, last = partitionCount;
    // The range runs from sixth r of partition p to the end of sixth s of partition q. The start
    // values mean the first half of the position's own partition.
    int p = i, r = 1, q = i, s = 3;
    switch (position.sixth) {
        case 1:
            if (i > 1) p = i - 1, r = 4;
            break;
        case 2:
            break;
        case 3:
        case 4:
            s = 6;
            break;
        case 5:
            r = 4, s = 6;
            break;
        default:
            r = 4;
            if (i < last)
                q = i + 1, s = 3;
            else
                s = 6;
            break;
    }
    // With 25 pages a partition and 4 a sixth, {2, 1} gives pages 12 to 36, {2, 2} gives 25 to 36
    // and {2, 6} gives 37 to 61.
    const int b = pagesPerPartition, six = pagesPerSixth;
    const int firstPage = b * (p - 1) + six * (r - 1);
    // A range that reaches the end of the last partition takes the left-over pages with it.
    const int lastPage = (q == last && s == 6) ? pageCount - 1 : b * (q - 1) + six * s - 1;
    return {firstPage, std::min(lastPage, pageCount - 1)};
}

int64_t AvailableMemoryBytes() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    int64_t value = 0;
    std::string unit;
    while (in >> key >> value) {
        // Discards the unit after the number, which the next read would otherwise take for a key.
        std::getline(in, unit);
        if (key == "MemAvailable:") return value * 1024;
    }
    // A missing entry or unreadable file counts as no free memory, which leads Compute to its
    // fallback of 12.
    return 0;
}

// --- loader ------------------------------------------------------------------------------

struct CThumbnailLoader::State {
    std::shared_ptr<CLBFObject> document;
    std::shared_ptr<CLBFPage> pages;
    int pageCount = 0;
    mutable std::recursive_mutex requestLock;
    mutable std::recursive_mutex threadLock;
    mutable std::condition_variable_any threadsGone;  // with threadLock
    ThumbnailPartitions partitions;                   // under requestLock
    ThumbnailPartitions::Position current;            // under requestLock
    std::atomic<bool> stopWork{false};
    uint64_t nextId = 1;
    std::map<uint64_t, std::shared_ptr<platform::Event>> threads;  // under threadLock

    // The last thing a loader thread does with the shared state; it wakes a StopThreads that waits
    // for the map to empty.
    void Unregister(uint64_t id) {
        std::lock_guard lock(threadLock);
        threads.erase(id);
        threadsGone.notify_all();
    }
};

namespace {

// A thumbnail's picture from its bytes; 0 when the image is missing, -1 on a DjVu error.
int DecodeThumbnail(CLBFPage& pages, const std::vector<uint8_t>& bytes, PicturePtr& picture) {
    // The picture is set only when the result is 1. A document that cannot be opened or
    // initialised gives -1; a page that yields no image or an empty picture gives 0.
    auto context = pages.GetDjVuContext();
    DjVuDocumentPtr doc = context ? context->OpenDocument(bytes.data(), bytes.size()) : nullptr;
    if (!doc || !doc->WaitInit(CDjVuDocLoader::kInitTimeoutMs)) return -1;
    DjVuImagePtr image = doc->DecodePageNow(30000);
    if (!image) return 0;
    gfx::Picture made = MakeDIBFromDjVuImage(image, nullptr, nullptr, nullptr);
    if (made.empty()) return 0;
    picture = std::make_shared<const gfx::Picture>(std::move(made));
    return 1;
}

bool HasThumbnail(CLBFPage& pages, int page) {
    int w, h;
    return pages.GetThumbnailSize(static_cast<unsigned>(page), w, h) != 0;
}

void LoadPartition(CThumbnailLoader::State& s, ThumbnailPartitions partitions,
                   ThumbnailPartitions::Position position, uint64_t id,
                   const platform::Event& stopEvent);

}  // namespace

// A negative freeBytes asks for the system's own figure. The document and page count must be set
// before SetFreeMemory, which computes the partitions from them.
CThumbnailLoader::CThumbnailLoader(std::shared_ptr<CLBFObject> document,
                                   std::shared_ptr<CLBFPage> pages, int64_t freeBytes)
    : m_state(std::make_shared<State>()) {
    m_state->document = std::move(document);
    m_state->pages = std::move(pages);
    m_state->pageCount = m_state->pages ? static_cast<int>(m_state->pages->GetTotalPage()) : 0;
    SetFreeMemory(freeBytes < 0 ? AvailableMemoryBytes() : freeBytes);
}

// Waits a limited time for the loaders. One that runs on longer still holds its own reference to
// State.
CThumbnailLoader::~CThumbnailLoader() {
    m_state->stopWork = true;
    WriteLog("stop thumbnailloader");
    StopThreads(1);
}

void CThumbnailLoader::SetFreeMemory(int64_t freeBytes) {
    const int64_t fileSize = m_state->document ? m_state->document->GetFileSize() : 0;
    const ThumbnailPartitions p =
        ThumbnailPartitions::Compute(m_state->pageCount, fileSize, freeBytes);
    // A position means nothing under another table, so both are replaced under one lock. A loader
    // already running keeps its own copy of the old table.
    std::lock_guard lock(m_state->requestLock);
    m_state->partitions = p;
    m_state->current = {};
}

ThumbnailPartitions CThumbnailLoader::Partitions() const {
    std::lock_guard lock(m_state->requestLock);
    return m_state->partitions;
}

ThumbnailPartitions::Position CThumbnailLoader::CurrentPosition() const {
    std::lock_guard lock(m_state->requestLock);
    return m_state->current;
}

// Requests are handled one at a time under requestLock. The lock covers only the choice and start
// of a loader; the pages are loaded on the new thread.
void CThumbnailLoader::LoadThumbnail(unsigned page) {
    std::lock_guard lock(m_state->requestLock);
    if (page >= static_cast<unsigned>(m_state->pageCount)) return;
    const ThumbnailPartitions partitions = m_state->partitions;
    const ThumbnailPartitions::Position position = partitions.PositionOf(static_cast<int>(page));
    if (position == m_state->current) return;
    // Neighbouring sixths often load the same pages (the whole book when it is one
    // partition): a loader already on them goes on, or has finished. Pages of a book on the
    // web may come later, so there a new position always looks again.
    if (m_state->current.partition > 0 && m_state->document && !m_state->document->IsWebObject() &&
        partitions.RangeFor(position) == partitions.RangeFor(m_state->current)) {
        m_state->current = position;
        return;
    }
    // Signals without waiting, so the old loader may still be finishing a page when the new one
    // starts. That is why threads are kept by id, each with its own event.
    StopThreads(0);
    if (m_state->stopWork.load()) {
        WriteLog("bStopWork");
        return;
    }
    m_state->current = position;
    // The stop event is registered before the thread starts, so the next request can always
    // signal it.
    auto stopEvent = std::make_shared<platform::Event>(false, false);
    uint64_t id;
    {
        std::lock_guard threads(m_state->threadLock);
        id = m_state->nextId++;
        m_state->threads[id] = stopEvent;
    }
    // The thread captures the state and copies of the table and position, not this, so it can
    // outlive the loader object.
    std::shared_ptr<State> state = m_state;
    StartThread([state, partitions, position, id, stopEvent] {
        // GetThumbnail_Thread
        platform::LowerThreadPriority(platform::kBookWorkNice);
        LoadPartition(*state, partitions, position, id, *stopEvent);
        state->Unregister(id);
    });
}

namespace {

void LoadPartition(CThumbnailLoader::State& s, ThumbnailPartitions partitions,
                   ThumbnailPartitions::Position position, uint64_t id,
                   const platform::Event& stopEvent) {
    (void)id;
    WriteLog("CThumbnailLoader Start");
    const auto [first, last] = partitions.RangeFor(position);
    const uint64_t t0 = platform::NowMs();
    // The document is told the range before any of its images are read.
    s.document->SetThumbnailPartition(first, last);
    WriteLog("Start downloading Thumbnail data -- %d", static_cast<int>(platform::NowMs() - t0));
    WriteLog("Start downloading Thumbnail data from %d to %d", first, last);
    // Pages are kept in reading order whichever way the book reads, so the first come first.
    const int count = last - first + 1;
    for (int k = 0; k < count; ++k) {
        const int page = first + k;
        if (page < 0 || page >= s.pageCount) {
            WriteLog("Thumbnail Loader StopEvent!!");
            return;
        }
        // Tested once a page, so a signalled loader can still finish the page it is on.
        if (stopEvent.IsSet()) {
            WriteLog("Thumbnail Loader StopEvent!!");
            return;
        }
        if (::IsStopped(s.pages.get())) {
            WriteLog("Thumbnail Stopped - %d(%d-%d)", page, first, last);
            return;
        }
        // Ranges overlap, so pages loaded for an earlier position are passed over cheaply.
        if (HasThumbnail(*s.pages, page)) continue;
        std::vector<uint8_t> bytes;
        if (!s.document->GetImageFromFile(static_cast<unsigned>(page), bytes, 1) || bytes.empty()) {
            WriteLog("err no img thumb - %d", page);
            continue;
        }
        PicturePtr picture;
        const int made = DecodeThumbnail(*s.pages, bytes, picture);
        // Reading and decoding take time, so the stop state is looked at again before the picture
        // is stored.
        if (::IsStopped(s.pages.get())) return;
        if (made > 0)
            s.pages->SetThumbnailImg(static_cast<unsigned>(page), std::move(picture));
        else if (made == 0)
            WriteLog("err no img thumb - %d", page);
        else
            WriteLog("low res img err.(%d)", page);  // a damaged thumbnail: the next one is tried
    }
}

}  // namespace

// Fetches one low-resolution thumbnail on the caller's thread, for web books only. It takes
// neither lock and leaves the current position and running loaders alone.
void CThumbnailLoader::LoadThumbnailNow(int page) {
    State& s = *m_state;
    if (!s.document || !s.document->IsWebObject()) return;
    if (::IsStopped(s.pages.get()) || page < 0 || page >= s.pageCount ||
        HasThumbnail(*s.pages, page))
        return;
    std::vector<uint8_t> bytes;
    if (!s.document->GetLowResImg(static_cast<unsigned>(page), bytes) || bytes.empty()) {
        WriteLog("getimgdata err - %d", page);
        return;
    }
    PicturePtr picture;
    const int made = DecodeThumbnail(*s.pages, bytes, picture);
    if (made < 0) {
        WriteLog("go_low res img err.(%d)", page);
    } else if (made == 0) {
        WriteLog("go_err no img thumb - %d", page);
    } else if (!::IsStopped(s.pages.get())) {
        // Not reached once the pages are stopped; the decoded picture is then dropped without a
        // log line.
        s.pages->SetThumbnailImg(static_cast<unsigned>(page), std::move(picture));
        WriteLog("end got - %d", page);
    }
}

// Signals every registered loader and, when wait is not 0, gives them up to two seconds to
// unregister. The wait releases threadLock, which Unregister needs; a caller already holding this
// recursive lock would keep it and block them.
void CThumbnailLoader::StopThreads(int wait) {
    WriteLog("StopThread Thumbnail - bwait : %d", wait);
    std::unique_lock lock(m_state->threadLock);
    for (auto& [id, event] : m_state->threads) event->Set();
    if (!wait) return;
    if (!m_state->threadsGone.wait_for(lock, std::chrono::milliseconds(2000),
                                       [&] { return m_state->threads.empty(); }))
        WriteLog("erthlst");
}

// Includes loaders that were told to stop but have not ended yet.
int CThumbnailLoader::RunningThreads() const {
    std::lock_guard lock(m_state->threadLock);
    return static_cast<int>(m_state->threads.size());
}
