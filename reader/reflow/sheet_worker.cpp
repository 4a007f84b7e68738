/*
 * Runs posted jobs one at a time on a thread of its own. The thread and the worker object share a
 * State, whose lock guards the queue and the flags; wake tells the thread of new jobs or a stop,
 * idle tells waiters that a job has ended.
 */
#include "reader/reflow/sheet_worker.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace reflow {

struct CSheetWorker::State {
    std::mutex lock;
    std::condition_variable wake, idle;
    std::deque<Job> jobs;
    bool stop = false, running = false;
    std::atomic<bool> givenUp{false};
};

CSheetWorker::CSheetWorker(bool uiPriority) : m_state(std::make_shared<State>()) {
    m_thread = platform::Thread([state = m_state, uiPriority] {
        if (!uiPriority) platform::LowerThreadPriority(platform::kPageWorkNice);
        std::unique_lock lock(state->lock);
        for (;;) {
            state->wake.wait(lock, [&] { return state->stop || !state->jobs.empty(); });
            if (state->stop) break;
            Job job = std::move(state->jobs.front());
            state->jobs.pop_front();
            // Set under the same lock hold as the pop, so waiters never see an empty queue with
            // the job not yet counted.
            state->running = true;
            state->givenUp = false;
            lock.unlock();
            job(state->givenUp);
            // Releases what the job captured before the thread reports itself idle.
            job = nullptr;
            lock.lock();
            state->running = false;
            state->idle.notify_all();
        }
        state->running = false;
        state->idle.notify_all();
    });
}

CSheetWorker::~CSheetWorker() { Stop(2000); }

void CSheetWorker::Post(Job job) {
    {
        std::lock_guard lock(m_state->lock);
        if (m_state->stop) return;
        m_state->jobs.push_back(std::move(job));
    }
    m_state->wake.notify_one();
}

bool CSheetWorker::Cancel(int waitMs) {
    std::unique_lock lock(m_state->lock);
    m_state->jobs.clear();
    // Cleared again when the next job starts, so a cancel with nothing running does not affect
    // later jobs.
    m_state->givenUp = true;
    return m_state->idle.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return !m_state->running; });
}

bool CSheetWorker::WaitIdle(int waitMs) {
    std::unique_lock lock(m_state->lock);
    return m_state->idle.wait_for(lock, std::chrono::milliseconds(waitMs),
                                  [&] { return !m_state->running && m_state->jobs.empty(); });
}

bool CSheetWorker::Stop(int waitMs) {
    if (!m_thread.Valid()) return true;
    {
        std::lock_guard lock(m_state->lock);
        m_state->stop = true;
        m_state->jobs.clear();
        m_state->givenUp = true;
    }
    m_state->wake.notify_all();
    if (m_thread.Wait(waitMs)) {
        m_thread = platform::Thread();
        return true;
    }
    // The detached thread keeps the state alive through its own shared pointer.
    m_thread.Detach();
    return false;
}

}  // namespace reflow
