/*
 * Builds the DjVu documents of a book's pages, either in one background run or on a thread per
 * request. Both ways end in the static LoadDoc, where moving a page's status from DOC_NONE to
 * DOC_LOADING claims it, so a page that another thread holds is left alone. The threads capture a
 * State by shared_ptr and not the loader, and both destructors raise a flag first and then wait a
 * bounded time.
 */
#include "doclib/doc_loader.h"

#include <chrono>
#include <vector>

#include "doclib/lbf_object.h"
#include "doclib/lbf_page.h"
#include "doclib/services.h"
#include "platform/thread.h"

// --- CDjVuDocLoader ----------------------------------------------------------------------

struct CDjVuDocLoader::State {
    std::shared_ptr<CLBFObject> document;
    std::shared_ptr<CLBFPage> pages;
    std::atomic<int> count{0};
    // Once set it is not cleared, so a stopped loader refuses any later Start.
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{true};
    std::mutex mutex;  // serialises Start
};

CDjVuDocLoader::CDjVuDocLoader(std::shared_ptr<CLBFObject> document,
                               std::shared_ptr<CLBFPage> pages)
    : m_state(std::make_shared<State>()) {
    m_state->document = std::move(document);
    m_state->pages = std::move(pages);
}

CDjVuDocLoader::~CDjVuDocLoader() {
    Stop();
    // 20 waits of 50 ms make up the 1 s bound; finished is tested before each, so an ended or
    // never started run costs no wait.
    for (int i = 0; i < 20 && !m_state->finished.load(); ++i) m_thread.Wait(50);
    if (!m_state->finished.load())
        WriteLog("CDjVuDocLoader - the document loader did not end in 1 s; left to end alone");
    m_thread.Detach();
}

int CDjVuDocLoader::LoadDoc(CLBFObject* document, CLBFPage* pages, int page) {
    // The leading :: is needed because the member IsStopped() hides the free function of that
    // name.
    if (!document || ::IsStopped(pages) || page < 0) return 0;
    const unsigned p = static_cast<unsigned>(page);
    if (!pages->CheckAndChangeDocStatus(p, DOC_NONE, DOC_LOADING)) {
        const int status = pages->GetDocStatus(p);
        return status < 0 ? 0 : status;
    }
    std::vector<uint8_t> bytes;
    if (!document->GetImageFromFile(p, bytes, 0) || bytes.empty()) {
        WriteLog("LoadDoc - the bytes of page %d cannot be read", page);
        // The page can now only be claimed again if something sets it back to DOC_NONE; until then
        // later calls return the status from the branch above.
        pages->ChangeDocStatus(p, DOC_FAILED);
        return 0;
    }
    auto context = pages->GetDjVuContext();
    DjVuDocumentPtr doc = context ? context->OpenDocument(bytes.data(), bytes.size()) : nullptr;
    // Swapping with an empty vector gives the memory back before a wait of up to 10 s; clear()
    // would keep the capacity.
    std::vector<uint8_t>().swap(bytes);
    if (!doc || !doc->WaitInit(kInitTimeoutMs)) {
        WriteLog("DjVuDOC를 얻어오는데 오류가 발생했습니다.(%d)", page);
        pages->ChangeDocStatus(p, DOC_FAILED);
        return DOC_FAILED;
    }
    pages->SetDjVuDocument(p, doc);
    return DOC_LOADED;
}

int CDjVuDocLoader::LoadDoc(int page) {
    return LoadDoc(m_state->document.get(), m_state->pages.get(), page);
}

int CDjVuDocLoader::Start(int count) {
    std::lock_guard lock(m_state->mutex);
    // Tested and cleared under one lock, so of two Start calls at once only one begins a run.
    if (m_state->stop.load() || !m_state->finished.load()) return 0;
    m_state->finished = false;
    m_state->count = count;
    m_thread.Detach();
    std::shared_ptr<State> state = m_state;
    m_thread = StartThread([state] {
        // GetDjVuDoc_Thread
        platform::LowerThreadPriority(platform::kBookWorkNice);
        const int count = state->count.load();
        for (int page = 0; page < count; ++page) {
            if (state->stop.load() || ::IsStopped(state->pages.get())) break;
            LoadDoc(state->document.get(), state->pages.get(), page);
        }
        state->finished = true;
    });
    return 1;
}

bool CDjVuDocLoader::IsFinished() const { return m_state->finished.load(); }
bool CDjVuDocLoader::IsStopped() const { return m_state->stop.load(); }
void CDjVuDocLoader::Stop() { m_state->stop = true; }

// --- InstantDocLoader --------------------------------------------------------------------

struct InstantDocLoader::State {
    std::shared_ptr<CLBFObject> document;
    std::shared_ptr<CLBFPage> pages;
    mutable std::mutex mutex;
    mutable std::condition_variable idle;
    int running = 0;
    std::atomic<bool> closing{false};

    void CountOff() {
        {
            // Lowering the count under the mutex keeps a waiter from missing the wake-up between
            // testing the count and going to sleep.
            std::lock_guard lock(mutex);
            --running;
        }
        idle.notify_all();
    }
};

InstantDocLoader::InstantDocLoader(std::shared_ptr<CLBFObject> document,
                                   std::shared_ptr<CLBFPage> pages)
    : m_state(std::make_shared<State>()) {
    m_state->document = std::move(document);
    m_state->pages = std::move(pages);
}

InstantDocLoader::~InstantDocLoader() {
    m_state->closing = true;
    if (!WaitIdle(kCloseWaitMs))
        WriteLog("InstantDocLoader - loads still running; left to end alone");
}

int InstantDocLoader::Request(int page) {
    {
        std::lock_guard lock(m_state->mutex);
        // Counting comes before closing is read: a request is then either seen by the destructor's
        // wait or sees closing itself. Each way out from here must call CountOff once.
        ++m_state->running;
    }
    // A negative page becomes -1 here because the cast would turn it into a huge page number.
    const int status = page < 0 ? -1 : m_state->pages->GetDocStatus(static_cast<unsigned>(page));
    if (m_state->closing.load() || ::IsStopped(m_state->pages.get()) || status < 0) {
        m_state->CountOff();
        return 0;
    }
    if (status == DOC_LOADED || status == DOC_LOADING) {
        m_state->CountOff();
        return kLoadedOrLoading;
    }
    std::shared_ptr<State> state = m_state;
    StartThread([state, page] {
        platform::LowerThreadPriority(platform::kPageWorkNice);
        if (!::IsStopped(state->pages.get()))
            CDjVuDocLoader::LoadDoc(state->document.get(), state->pages.get(), page);
        state->CountOff();
    });  // the handle goes at once; the thread runs on
    return kStarted;
}

int InstantDocLoader::RunningRequests() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->running;
}

bool InstantDocLoader::WaitIdle(int timeoutMs) const {
    std::unique_lock lock(m_state->mutex);
    return m_state->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_state->running == 0; });
}
