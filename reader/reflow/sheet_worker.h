#pragma once
// A thread that composes pages off the UI thread, a job at a time in the order posted: the
// paginated view's smooth-text sheets, which take tens of milliseconds a page, and one page of
// a spread while the UI thread composes the other. Post, Cancel and Stop run on the UI
// thread. A job is told when it has been given up (a new layout comes, the view closes) and
// leaves its result unused then.
#include <atomic>
#include <functional>
#include <memory>

#include "platform/thread.h"

namespace reflow {

class CSheetWorker {
public:
    using Job = std::function<void(const std::atomic<bool>& givenUp)>;

    // A worker at a lower priority than the UI thread's, unless `uiPriority` (one the UI
    // thread waits for).
    explicit CSheetWorker(bool uiPriority = false);
    ~CSheetWorker();
    CSheetWorker(const CSheetWorker&) = delete;
    CSheetWorker& operator=(const CSheetWorker&) = delete;

    void Post(Job job);
    // Drops the jobs not begun and gives up the running one; true once the thread is idle
    // within `waitMs`.
    bool Cancel(int waitMs);
    // True once every job posted has run (or was dropped) within `waitMs`.
    bool WaitIdle(int waitMs);
    // Ends the thread after the running job; false when it did not end within `waitMs` (it is
    // then left to end on its own).
    bool Stop(int waitMs);

private:
    struct State;
    std::shared_ptr<State> m_state;
    platform::Thread m_thread;
};

}  // namespace reflow
