#include "reader/document/library_release.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/thread.h"
#include "reader/common/reader_log.h"

namespace library_release {
namespace {

// A release stuck past this at exit is left behind; the process ends anyway.
constexpr int kExitWaitMs = 10000;
// A thread that has left its loop only returns; waiting for that is a formality.
constexpr int kEndedThreadWaitMs = 1000;

// Shared with the thread, which may outlive the releaser when an exit gives up on it.
struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<std::shared_ptr<void>>> batches;
    unsigned long long handedOver = 0;  // batches, under mutex
    unsigned long long released = 0;    // batches, under mutex
    bool running = false;               // a thread works through the batches; under mutex
};

// Works through the batches and ends when there are none: a reader at rest keeps no
// thread for this.
void Run(const std::shared_ptr<Queue>& q) {
    std::unique_lock lock(q->mutex);
    while (!q->batches.empty()) {
        std::vector<std::shared_ptr<void>> batch = std::move(q->batches.front());
        q->batches.pop_front();
        lock.unlock();
        for (std::shared_ptr<void>& object : batch) object.reset();
        lock.lock();
        ++q->released;
        q->changed.notify_all();
    }
    q->running = false;
}

class Releaser {
public:
    ~Releaser() {
        platform::Thread thread;
        {
            std::lock_guard lock(m_queue->mutex);
            thread = std::move(m_thread);
        }
        if (thread.Valid() && !thread.Wait(kExitWaitMs)) {
            LogPrintf("library objects still being released at exit; left behind");
            thread.Detach();
        }
    }

    void Add(std::vector<std::shared_ptr<void>> objects) {
        platform::Thread ended;
        {
            std::lock_guard lock(m_queue->mutex);
            m_queue->batches.push_back(std::move(objects));
            ++m_queue->handedOver;
            if (m_queue->running) return;  // the running thread takes it
            m_queue->running = true;
            ended = std::move(m_thread);
            std::shared_ptr<Queue> q = m_queue;
            m_thread = platform::Thread([q] { Run(q); });
        }
        if (ended.Valid()) ended.Wait(kEndedThreadWaitMs);
    }

    bool WaitReleased(int timeoutMs) {
        platform::Thread ended;
        {
            std::unique_lock lock(m_queue->mutex);
            const unsigned long long target = m_queue->handedOver;
            if (!m_queue->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                           [&] { return m_queue->released >= target; }))
                return false;
            if (!m_queue->running) ended = std::move(m_thread);
        }
        // Nothing of the release runs on once this returns (a child forked now inherits no
        // lock of it).
        return !ended.Valid() || ended.Wait(kEndedThreadWaitMs);
    }

private:
    std::shared_ptr<Queue> m_queue = std::make_shared<Queue>();
    platform::Thread m_thread;  // the latest thread; under m_queue->mutex
};

// Made at the first release, after everything the library set up for opening books, so at
// exit it ends before those go.
Releaser& TheReleaser() {
    static Releaser releaser;
    return releaser;
}

}  // namespace

void ReleaseLater(std::vector<std::shared_ptr<void>> objects) { TheReleaser().Add(std::move(objects)); }

bool WaitReleased(int timeoutMs) { return TheReleaser().WaitReleased(timeoutMs); }

}  // namespace library_release
