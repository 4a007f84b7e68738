#include "doclib/djvu_context.h"

#include <fcntl.h>
#include <libdjvu/ddjvuapi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "doclib/services.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace doclib::djvu {

namespace {

std::atomic<uint64_t> g_nextPageFile{1};

// DjVuLibre reads a document it opens by name from the file itself. A document fed by stream
// writes instead runs the library's data triggers on the writing thread while the library's
// own threads make and drop the pools those triggers belong to, and now and then a trigger ran
// for a pool already gone: a crash seen with several books opening at once. So each page's
// bytes become a file of this process's work folder, named once in the process's life (the
// library keeps the pools of files it has read by their names). Empty when no file can be
// written (no work folder, a full disk): the caller falls back to stream writes.
std::string WritePageFile(const uint8_t* bytes, size_t length) {
    if (!bytes || length == 0) return std::string();
    const std::string dir = platform::WorkDir();
    if (dir.empty()) return std::string();
    // Page files are this process's alone: a program that reads pages leaves no folder behind.
    platform::RemoveWorkDirAtExit();
    const std::string path = platform::JoinPath(dir, "page-" + std::to_string(g_nextPageFile++) + ".djvu");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::string();
    const bool written = platform::WriteAll(fd, bytes, length);
    if (::close(fd) != 0 || !written) {
        ::unlink(path.c_str());
        return std::string();
    }
    return path;
}

// A page's decoding status. DjVuLibre reads a page's size record before it reads the page
// file's flags, and calls a page whose file has decoded without that record a failure: a decode
// that ends between the two reads is reported as failed though it succeeded (seen now and then
// on a loaded machine, with no error message from the library). A failure is therefore asked
// again: once the decode has ended the second answer is the true one.
ddjvu_status_t PageStatus(ddjvu_page_t* page) {
    const ddjvu_status_t st = ddjvu_page_decoding_status(page);
    if (st != DDJVU_JOB_FAILED) return st;
    const ddjvu_status_t again = ddjvu_page_decoding_status(page);
    if (again != st) WriteLog("DjVu page status %d on a second look", static_cast<int>(again));
    return again;
}

// The smallest page there is: a 1x1 page holding only its size.
constexpr uint8_t kTinyPage[] = {'A', 'T', '&', 'T', 'F', 'O', 'R', 'M', 0, 0, 0, 22, 'D', 'J', 'V',
                                 'U', 'I', 'N', 'F', 'O', 0, 0, 0, 10, 0, 1, 0, 1, 24, 0, 100, 0, 22, 1};

// Waits (bounded) for a document of a context without a message hook to end its
// initialisation.
void AwaitInit(ddjvu_context_t* ctx, ddjvu_document_t* doc) {
    const uint64_t deadline = platform::NowMs() + 2000;
    while (ddjvu_document_decoding_status(doc) < DDJVU_JOB_OK && platform::NowMs() < deadline) {
        while (ddjvu_message_peek(ctx)) ddjvu_message_pop(ctx);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// DjVuLibre's context creation sets the process locale and, the first time, builds its
// message tables: neither is safe on two threads at once. Its first document also makes the
// process-wide router of its messages without a lock; two books opened at once on new
// contexts each made one, and routes kept in the lost one went nowhere. Its registers of
// files read by name and of their open streams are made, unlocked too, by the first document
// read from a file.
std::mutex g_contextMutex;

ddjvu_context_t* CreateContext(const char* name) {
    static std::once_flag prepared;
    std::lock_guard lock(g_contextMutex);
    std::call_once(prepared, [] {
        // The one-time set-up runs on a context and documents made and dropped for it.
        if (ddjvu_context_t* first = ddjvu_context_create("quorvane")) {
            if (ddjvu_document_t* doc = ddjvu_document_create(first, nullptr, 0)) {
                ddjvu_stream_close(doc, 0, 1);
                ddjvu_document_release(doc);
            }
            const std::string file = WritePageFile(kTinyPage, sizeof kTinyPage);
            if (!file.empty()) {
                if (ddjvu_document_t* doc = ddjvu_document_create_by_filename_utf8(first, file.c_str(), 0)) {
                    AwaitInit(first, doc);
                    ddjvu_document_release(doc);
                }
                ::unlink(file.c_str());
            }
            while (ddjvu_message_peek(first)) ddjvu_message_pop(first);
            ddjvu_context_release(first);
        }
    });
    return ddjvu_context_create(name);
}

void ReleaseContext(ddjvu_context_t* ctx) {
    std::lock_guard lock(g_contextMutex);
    ddjvu_context_release(ctx);
}

}  // namespace

// What the pump, the decoding threads' message hook and the waiters share.
struct Core {
    ddjvu_context_t* ctx = nullptr;

    // Message hook and pump wake-up.
    std::mutex wakeMutex;
    std::condition_variable wake;
    uint64_t posted = 0;
    bool quit = false;

    // Waiters for decode ends and document initialisation.
    std::mutex waitMutex;
    std::condition_variable changed;

    // Routing of page messages to Images; `live` holds the started Images not yet ended.
    std::mutex routeMutex;
    std::map<ddjvu_page_t*, std::weak_ptr<Image>> routes;
    std::vector<std::weak_ptr<Image>> live;

    std::atomic<long> pumpThread{0};
    std::atomic<bool> anyLive{false};  // some started Image has not ended

    ~Core() {
        if (!ctx) return;
        ddjvu_message_set_callback(ctx, nullptr, nullptr);
        while (ddjvu_message_peek(ctx)) ddjvu_message_pop(ctx);
        ReleaseContext(ctx);
    }

    static void OnMessage(ddjvu_context_t*, void* closure) {
        auto* core = static_cast<Core*>(closure);
        {
            std::lock_guard lock(core->wakeMutex);
            ++core->posted;
        }
        core->wake.notify_one();
    }

    void NotifyWaiters() {
        std::lock_guard lock(waitMutex);
        changed.notify_all();
    }

    ImagePtr Lookup(ddjvu_page_t* page) {
        if (!page) return nullptr;
        std::lock_guard lock(routeMutex);
        auto it = routes.find(page);
        return it == routes.end() ? nullptr : it->second.lock();
    }

    void Pump() {
        pumpThread = platform::CurrentThreadId();
        std::unique_lock lock(wakeMutex);
        // Messages posted before this thread ran (a document opened at once on a new context)
        // are looked at first: counted as seen, the first of them would wake no one, and its
        // waiter would only look again after a 20 ms slice.
        uint64_t seen = 0;
        while (!quit) {
            // A decode's end comes with a message; while one runs the pump also looks every
            // 20 ms, in case DjVuLibre marks a page done after its last message. With no
            // decode running only a message (or a new decode, or the quit) wakes the pump, so
            // an idle reader stays asleep.
            const auto woken = [&] { return quit || posted != seen; };
            if (anyLive.load())
                wake.wait_for(lock, std::chrono::milliseconds(20), woken);
            else
                wake.wait(lock, woken);
            if (quit) break;
            seen = posted;
            lock.unlock();
            Cycle();
            NotifyWaiters();
            lock.lock();
        }
    }

    // Hands every queued message to its Image, in queue order.
    void Drain() {
        while (ddjvu_message_t* msg = ddjvu_message_peek(ctx)) {
            const ddjvu_message_tag_t tag = msg->m_any.tag;
            ImagePtr image = Lookup(msg->m_any.page);
            std::string text;
            if (tag == DDJVU_CHUNK && msg->m_chunk.chunkid) text = msg->m_chunk.chunkid;
            if (tag == DDJVU_ERROR) {
                WriteLog("DjVu error - %s", msg->m_error.message ? msg->m_error.message : "?");
            }
            ddjvu_message_pop(ctx);
            if (!image || image->m_final.load()) continue;
            if (tag == DDJVU_CHUNK && !text.empty()) {
                if (!image->m_sentDecoding) image->Notify(kDecoding, std::string());
                image->m_chunksSeen.insert(text);
                image->Notify(-1, text);
            }
        }
    }

    void Cycle() {
        Drain();
        std::vector<ImagePtr> images;
        {
            std::lock_guard lock(routeMutex);
            auto out = live.begin();
            for (auto& w : live) {
                if (auto p = w.lock()) {
                    images.push_back(std::move(p));
                    *out++ = w;
                }
            }
            live.erase(out, live.end());
            anyLive = !live.empty();
        }
        std::vector<std::pair<ImagePtr, ddjvu_status_t>> ending;
        for (auto& image : images) {
            if (image->m_final.load()) continue;
            const ddjvu_status_t st = PageStatus(image->m_page.load());
            if (st >= DDJVU_JOB_OK) {
                ending.emplace_back(image, st);
            } else if (st == DDJVU_JOB_STARTED && !image->m_sentDecoding) {
                image->Notify(kDecoding, std::string());
            }
        }
        if (ending.empty()) return;
        // Chunk notices queued before the end was seen are delivered before the end.
        Drain();
        for (auto& [image, st] : ending) {
            if (!image->m_sentDecoding) image->Notify(kDecoding, std::string());
            const bool stopped = image->m_stopRequested.load();
            if (st == DDJVU_JOB_OK && !stopped) {
                // Small files may be decoded before the page is watched: their chunks are
                // taken from the file itself.
                for (const auto& id : image->m_document->m_chunks)
                    if (image->m_chunksSeen.insert(id).second) image->Notify(-1, id);
            }
            const int flags = stopped ? kStopped : st == DDJVU_JOB_OK ? kDecoded : st == DDJVU_JOB_FAILED ? kFailed : kStopped;
            image->Notify(flags, std::string());
            image->m_final.store(flags);
            std::lock_guard lock(routeMutex);
            live.erase(std::remove_if(live.begin(), live.end(),
                                      [ended = image](const std::weak_ptr<Image>& w) { return w.lock() == ended; }),
                       live.end());
            anyLive = !live.empty();
        }
    }

    // Waits up to `ms` for `done` to hold, looking again after every pump cycle. `done` is
    // asked under the waiters' lock, so a cycle that ends between a look and the wait is not
    // missed.
    template <class Done>
    void WaitChange(int ms, Done done) {
        std::unique_lock lock(waitMutex);
        changed.wait_for(lock, std::chrono::milliseconds(ms), done);
    }
};

namespace {

std::atomic<uint64_t> g_nextSerial{1};

// How long a page's start waits for its document's initialisation.
constexpr int kInitWaitMs = 10000;

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

std::vector<std::string> ListPageChunks(const uint8_t* bytes, size_t length) {
    std::vector<std::string> ids;
    if (!bytes || length < 16) return ids;
    size_t pos = 0;
    if (std::equal(bytes, bytes + 4, "AT&T")) pos = 4;
    if (length - pos < 12 || !std::equal(bytes + pos, bytes + pos + 4, "FORM")) return ids;
    const size_t formSize = Be32(bytes + pos + 4);
    if (!std::equal(bytes + pos + 8, bytes + pos + 12, "DJVU")) return ids;
    const size_t end = std::min(length, pos + 8 + formSize);
    pos += 12;
    while (pos + 8 <= end) {
        const size_t size = Be32(bytes + pos + 4);
        ids.emplace_back(reinterpret_cast<const char*>(bytes + pos), 4);
        if (size > end - pos - 8) break;
        pos += 8 + size + (size & 1);
    }
    return ids;
}

// --- Context -------------------------------------------------------------------------

std::shared_ptr<Context> Context::Create(const char* name) {
    auto core = std::make_shared<Core>();
    core->ctx = CreateContext(name ? name : "quorvane");
    if (!core->ctx) return nullptr;
    ddjvu_message_set_callback(core->ctx, &Core::OnMessage, core.get());
    std::shared_ptr<Context> context(new Context());
    context->m_core = core;
    context->m_pump = platform::Thread([core] { core->Pump(); });
    return context;
}

Context::~Context() { Shutdown(); }

bool Context::OnPumpThread() const {
    return m_core && m_core->pumpThread.load() == platform::CurrentThreadId();
}

void Context::Shutdown() {
    if (!m_core || !m_pump.Valid()) return;
    {
        std::lock_guard lock(m_core->wakeMutex);
        m_core->quit = true;
    }
    m_core->wake.notify_all();
    if (OnPumpThread() || !m_pump.Wait(2000)) {
        WriteLog("djvu pump still busy at shutdown");
        m_pump.Detach();
    }
    m_pump = platform::Thread();
    m_core->NotifyWaiters();
}

DocumentPtr Context::OpenDocument(const uint8_t* bytes, size_t length) {
    if (!m_core) return nullptr;
    if (!bytes) length = 0;
    DocumentPtr doc(new Document());
    doc->m_core = m_core;
    doc->m_chunks = ListPageChunks(bytes, length);
    doc->m_file = WritePageFile(bytes, length);
    if (!doc->m_file.empty()) {
        doc->m_doc = ddjvu_document_create_by_filename_utf8(m_core->ctx, doc->m_file.c_str(), 0);
        if (doc->m_doc) return doc;
        ::unlink(doc->m_file.c_str());
        doc->m_file.clear();
    }
    doc->m_doc = ddjvu_document_create(m_core->ctx, nullptr, 0);
    if (!doc->m_doc) return nullptr;
    if (length > 0)
        ddjvu_stream_write(doc->m_doc, 0, reinterpret_cast<const char*>(bytes), static_cast<unsigned long>(length));
    ddjvu_stream_close(doc->m_doc, 0, 0);
    return doc;
}

// --- Document ------------------------------------------------------------------------

Document::~Document() {
    if (m_doc) ddjvu_document_release(m_doc);
    // DjVuLibre may still hold the file open; it reads on from the open file.
    if (!m_file.empty()) ::unlink(m_file.c_str());
}

int Document::InitStatus() const {
    const ddjvu_status_t st = ddjvu_document_decoding_status(m_doc);
    if (st == DDJVU_JOB_OK) return kDecoded;
    if (st >= DDJVU_JOB_FAILED) return kFailed;
    return 0;
}

bool Document::WaitInit(int timeoutMs) {
    const uint64_t deadline = platform::NowMs() + static_cast<uint64_t>(std::max(0, timeoutMs));
    for (;;) {
        const int st = InitStatus();
        if (st) return st == kDecoded;
        const uint64_t now = platform::NowMs();
        if (now >= deadline) return false;
        m_core->WaitChange(static_cast<int>(std::min<uint64_t>(deadline - now, 20)), [&] { return InitStatus() != 0; });
    }
}

bool Document::GetPageInfo(PageInfo& info, int timeoutMs) {
    info = PageInfo();
    const uint64_t deadline = platform::NowMs() + static_cast<uint64_t>(std::max(0, timeoutMs));
    // DjVuLibre's page queries may only follow the document's initialisation: made while its
    // init thread still names the document's files, they race with it.
    if (!WaitInit(timeoutMs)) return false;
    for (;;) {
        ddjvu_pageinfo_t pi{};
        const ddjvu_status_t st = ddjvu_document_get_pageinfo(m_doc, 0, &pi);
        if (st == DDJVU_JOB_OK) {
            info.width = pi.width;
            info.height = pi.height;
            info.dpi = pi.dpi;
            return pi.width > 0 && pi.height > 0;
        }
        if (st >= DDJVU_JOB_FAILED) return false;
        const uint64_t now = platform::NowMs();
        if (now >= deadline) return false;
        m_core->WaitChange(static_cast<int>(std::min<uint64_t>(deadline - now, 20)), [&] {
            ddjvu_pageinfo_t again{};
            return ddjvu_document_get_pageinfo(m_doc, 0, &again) >= DDJVU_JOB_OK;
        });
    }
}

ImagePtr Document::CreatePage(Listener listener) {
    ImagePtr image(new Image());
    image->m_core = m_core;
    image->m_document = shared_from_this();
    image->m_listener = std::move(listener);
    image->m_serial = g_nextSerial.fetch_add(1);
    return image;
}

ImagePtr Document::DecodePageNow(int timeoutMs) {
    ImagePtr image = CreatePage();
    if (!image->Start()) return nullptr;
    if (!image->WaitFinal(timeoutMs)) {
        image->Stop();
        return nullptr;
    }
    return image->FinalFlags() == kDecoded ? image : nullptr;
}

ImagePtr Document::DecodePageNowOrPart(int timeoutMs) {
    ImagePtr image = CreatePage();
    if (!image->Start()) return nullptr;
    if (!image->WaitFinal(timeoutMs)) {
        image->Stop();
        return nullptr;
    }
    if (image->FinalFlags() == kDecoded) return image;
    PageInfo info;
    return image->FinalFlags() == kFailed && image->GetInfo(info) ? image : nullptr;
}

// --- Image ---------------------------------------------------------------------------

uint64_t Image::NextSerial() { return g_nextSerial.load(); }

Image::~Image() {
    ddjvu_page_t* page = m_page.load();
    if (!page) return;
    {
        std::lock_guard lock(m_core->routeMutex);
        m_core->routes.erase(page);
    }
    if (!m_final.load()) ddjvu_job_stop(ddjvu_page_job(page));
    ddjvu_page_release(page);
}

bool Image::Start() {
    if (m_started.exchange(true)) return m_page.load() != nullptr;
    // A page is made only once the document's initialisation has ended: DjVuLibre's page
    // creation and its initialisation thread take two of its locks in opposite orders when the
    // document reads a file (seen as a hang of both). The wait is bounded; a document whose
    // initialisation failed gets a page that fails.
    m_document->WaitInit(kInitWaitMs);
    ddjvu_page_t* page = nullptr;
    {
        // Held while the page is created so the pump cannot see its first messages before
        // they can be routed. DjVuLibre's message hook takes another lock.
        std::lock_guard lock(m_core->routeMutex);
        page = ddjvu_page_create_by_pageno(m_document->m_doc, 0);
        if (page) {
            m_core->routes[page] = weak_from_this();
            m_core->live.push_back(weak_from_this());
            m_core->anyLive = true;
            m_page.store(page);
        }
    }
    if (!page) {
        m_final.store(kFailed);
        return false;
    }
    Core::OnMessage(nullptr, m_core.get());  // let the pump look at it even without messages
    return true;
}

void Image::Stop() {
    if (m_stopRequested.exchange(true)) return;
    ddjvu_page_t* page = m_page.load();
    if (page && !m_final.load()) ddjvu_job_stop(ddjvu_page_job(page));
}

int Image::Flags() const {
    if (int f = m_final.load()) return f;
    ddjvu_page_t* page = m_page.load();
    if (!page) return 0;
    const ddjvu_status_t st = PageStatus(page);
    return st == DDJVU_JOB_NOTSTARTED ? 0 : kDecoding;
}

bool Image::WaitFinal(int timeoutMs) {
    if (m_final.load()) return true;
    if (!m_page.load()) return false;
    if (m_core->pumpThread.load() == platform::CurrentThreadId()) return false;  // would wait for itself
    std::unique_lock lock(m_core->waitMutex);
    return m_core->changed.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                                    [&] { return m_final.load() != 0; });
}

void Image::Notify(int flags, const std::string& chunk) {
    if (flags == kDecoding) m_sentDecoding = true;
    if (m_listener) m_listener(shared_from_this(), flags, chunk);
}

bool Image::GetInfo(PageInfo& info) const {
    info = PageInfo();
    // Known once: the size never changes, and asking for it must not wait for a render of
    // the page (the pump asks while it records the page's size).
    if (const int w = m_infoWidth.load(std::memory_order_acquire); w > 0) {
        info.width = w;
        info.height = m_infoHeight.load(std::memory_order_relaxed);
        info.dpi = m_infoDpi.load(std::memory_order_relaxed);
        return true;
    }
    ddjvu_page_t* page = m_page.load();
    if (!page) return false;
    const int w = ddjvu_page_get_width(page);
    const int h = ddjvu_page_get_height(page);
    if (w <= 0 || h <= 0) return false;
    info.width = w;
    info.height = h;
    info.dpi = ddjvu_page_get_resolution(page);
    m_infoHeight.store(h, std::memory_order_relaxed);
    m_infoDpi.store(info.dpi, std::memory_order_relaxed);
    m_infoWidth.store(w, std::memory_order_release);
    return true;
}

bool Image::IsBilevel() const {
    ddjvu_page_t* page = m_page.load();
    return page && ddjvu_page_get_type(page) == DDJVU_PAGETYPE_BITONAL;
}

bool Image::Render(const GRect& whole, const GRect& part, uint32_t* pixels, size_t rowBytes, Rows rows,
                   Alpha alpha) const {
    ddjvu_page_t* page = m_page.load();
    if (!page || !pixels || whole.isempty() || part.isempty()) return false;
    if (part.xmin < whole.xmin || part.ymin < whole.ymin || part.xmax > whole.xmax || part.ymax > whole.ymax)
        return false;
    ddjvu_rect_t prect{whole.xmin, whole.ymin, static_cast<unsigned>(whole.width()),
                       static_cast<unsigned>(whole.height())};
    ddjvu_rect_t rrect{part.xmin, part.ymin, static_cast<unsigned>(part.width()),
                       static_cast<unsigned>(part.height())};
    // Red, green and blue masks of 0xAARRGGBB; the fourth value is xor-ed into every pixel,
    // which sets the top byte of opaque pixels. Bilevel pages come out as greys in the same
    // layout, so every page takes this one pass.
    unsigned int masks[4] = {0xFF0000u, 0x00FF00u, 0x0000FFu, alpha == Alpha::Opaque ? 0xFF000000u : 0u};
    ddjvu_format_t* format = ddjvu_format_create(DDJVU_FORMAT_RGBMASK32, 4, masks);
    if (!format) return false;
    ddjvu_format_set_row_order(format, rows == Rows::TopDown ? 1 : 0);
    ddjvu_format_set_y_direction(format, 1);
    int ok = 0;
    {
        std::lock_guard lock(m_renderMutex);
        ok = ddjvu_page_render(page, DDJVU_RENDER_COLOR, &prect, &rrect, format, static_cast<unsigned long>(rowBytes),
                               reinterpret_cast<char*>(pixels));
    }
    ddjvu_format_release(format);
    if (ok) return true;
    // A page that decoded completely and still draws nothing has no layer at all: white.
    if (PageStatus(page) != DDJVU_JOB_OK) return false;
    const uint32_t white = alpha == Alpha::Opaque ? 0xFFFFFFFFu : 0x00FFFFFFu;
    const size_t w = static_cast<size_t>(part.width());
    for (int y = 0; y < part.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + rowBytes * static_cast<size_t>(y));
        std::fill(row, row + w, white);
    }
    return true;
}

}  // namespace doclib::djvu
