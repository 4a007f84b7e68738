#include "platform/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

struct Thread::State {
    std::mutex mutex;
    std::condition_variable cond;
    bool finished = false;
    bool idKnown = false;
    long id = 0;
    std::thread thread;
};

long CurrentThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

bool LowerThreadPriority(int steps) {
    thread_local bool lowered = false;
    if (lowered) return true;
    // On Linux the nice value is a thread's own: `who` names the thread, not the process.
    const id_t self = static_cast<id_t>(CurrentThreadId());
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, self);
    if (now == -1 && errno != 0) return false;
    if (setpriority(PRIO_PROCESS, self, std::min(19, now + std::max(0, steps))) != 0) return false;
    lowered = true;
    return true;
}

Thread::Thread(std::function<void()> body) : m_state(std::make_shared<State>()) {
    std::shared_ptr<State> state = m_state;
    state->thread = std::thread([state, body = std::move(body)] {
        {
            std::lock_guard lock(state->mutex);
            state->id = CurrentThreadId();
            state->idKnown = true;
        }
        state->cond.notify_all();
        body();
        {
            std::lock_guard lock(state->mutex);
            state->finished = true;
        }
        state->cond.notify_all();
    });
}

Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        Detach();
        m_state = std::move(other.m_state);
    }
    return *this;
}

Thread::~Thread() { Detach(); }

long Thread::Id() const {
    if (!m_state) return 0;
    std::unique_lock lock(m_state->mutex);
    m_state->cond.wait(lock, [this] { return m_state->idKnown; });
    return m_state->id;
}

bool Thread::Finished() const {
    if (!m_state) return true;
    std::lock_guard lock(m_state->mutex);
    return m_state->finished;
}

bool Thread::Wait(int timeoutMs) {
    if (!m_state) return true;
    {
        std::unique_lock lock(m_state->mutex);
        auto done = [this] { return m_state->finished; };
        if (timeoutMs < 0)
            m_state->cond.wait(lock, done);
        else if (!m_state->cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), done))
            return false;
    }
    if (m_state->thread.joinable()) m_state->thread.join();
    return true;
}

void Thread::Detach() {
    if (!m_state) return;
    if (m_state->thread.joinable()) {
        if (m_state->thread.get_id() == std::this_thread::get_id())
            m_state->thread.detach();
        else if (Finished())
            m_state->thread.join();
        else
            m_state->thread.detach();
    }
    m_state.reset();
}

}  // namespace platform
