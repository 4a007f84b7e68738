#pragma once
// The loaders that turn a page's stored bytes into its one-page DjVu document:
// CDjVuDocLoader runs over all pages in page order on a thread of its own; InstantDocLoader
// loads one page at once on a short-lived thread when the page-loading thread needs it.
//
// Threads never end by force. Each thread holds the loader's shared state (and through it the
// document object and the pages), so a thread that outlives its loader's bounded wait still
// touches only live objects and ends at its next stop check.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/thread.h"

class CLBFObject;
class CLBFPage;

class CDjVuDocLoader {
public:
    CDjVuDocLoader(std::shared_ptr<CLBFObject> document, std::shared_ptr<CLBFPage> pages);
    // Stops the run and waits up to 1 s for it; a run still going then ends on its own.
    ~CDjVuDocLoader();
    CDjVuDocLoader(const CDjVuDocLoader&) = delete;
    CDjVuDocLoader& operator=(const CDjVuDocLoader&) = delete;

    // Builds page `page`'s document: 2 when built here, 3 when it failed here, 0 when the
    // pages are missing or stopped or the bytes cannot be read, else the page's current
    // document status (another thread claimed it). The one place where a document is built.
    static int LoadDoc(CLBFObject* document, CLBFPage* pages, int page);
    int LoadDoc(int page);

    // Starts one run over pages 0 to count - 1 unless the loader is stopped or a run is
    // active. 1 when a run was started.
    int Start(int count);
    // True when no run is active.
    bool IsFinished() const;
    bool IsStopped() const;
    // Asks a running run to end (it ends before its next page).
    void Stop();

    // Bound of a document's initialisation.
    static constexpr int kInitTimeoutMs = 10000;

private:
    struct State;
    std::shared_ptr<State> m_state;
    platform::Thread m_thread;
};

class InstantDocLoader {
public:
    InstantDocLoader(std::shared_ptr<CLBFObject> document, std::shared_ptr<CLBFPage> pages);
    // Sets the closing flag and waits (bounded, 50 ms steps) until no request runs.
    ~InstantDocLoader();
    InstantDocLoader(const InstantDocLoader&) = delete;
    InstantDocLoader& operator=(const InstantDocLoader&) = delete;

    // Starts loading `page`'s document on a thread of its own: kStarted when a load was
    // started; kLoadedOrLoading when the page's document is loaded or another loader has it
    // (nothing to start, the page can be decoded); 0 when closing, the pages are stopped, or
    // there is no such page.
    int Request(int page);
    static constexpr int kStarted = 1;
    static constexpr int kLoadedOrLoading = 2;
    int RunningRequests() const;
    // Waits up to timeoutMs until no request runs; true when none runs.
    bool WaitIdle(int timeoutMs) const;

    // Bound of the destructor's wait (the loads end quickly once the pages are stopped).
    static constexpr int kCloseWaitMs = 5000;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
