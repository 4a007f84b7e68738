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

// Shared with the thread, which may outlive the releaser when an exit gives up on it.
struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<std::shared_ptr<void>>> batches;
    unsigned long long handedOver = 0;  // batches, under mutex
    unsigned long long released = 0;    // batches, under mutex
    bool quit = false;
};

void Run(const std::shared_ptr<Queue>& q) {
    std::unique_lock lock(q->mutex);
    for (;;) {
        // Sleeps until there is work: a reader at rest never wakes here.
        q->changed.wait(lock, [&q] { return q->quit || !q->batches.empty(); });
        if (q->batches.empty()) return;  // quit, with nothing left
        std::vector<std::shared_ptr<void>> batch = std::move(q->batches.front());
        q->batches.pop_front();
        lock.unlock();
        for (std::shared_ptr<void>& object : batch) object.reset();
        lock.lock();
        ++q->released;
        q->changed.notify_all();
    }
}

class Releaser {
public:
    ~Releaser() {
        {
            std::lock_guard lock(m_queue->mutex);
            m_queue->quit = true;
        }
        m_queue->changed.notify_all();
        if (m_thread.Valid() && !m_thread.Wait(kExitWaitMs)) {
            LogPrintf("library objects still being released at exit; left behind");
            m_thread.Detach();
        }
    }

    void Add(std::vector<std::shared_ptr<void>> objects) {
        std::lock_guard lock(m_queue->mutex);
        if (!m_thread.Valid()) {
            std::shared_ptr<Queue> q = m_queue;
            m_thread = platform::Thread([q] { Run(q); });
        }
        m_queue->batches.push_back(std::move(objects));
        ++m_queue->handedOver;
        m_queue->changed.notify_all();
    }

    bool WaitReleased(int timeoutMs) {
        std::unique_lock lock(m_queue->mutex);
        const unsigned long long target = m_queue->handedOver;
        return m_queue->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                         [&] { return m_queue->released >= target; });
    }

private:
    std::shared_ptr<Queue> m_queue = std::make_shared<Queue>();
    platform::Thread m_thread;  // started with the first release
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
