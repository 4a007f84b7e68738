#include "platform/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

struct Thread::State {
    std::mutex mutex;
    std::condition_variable cond;
    bool finished = false;
    bool idKnown = false;
    long id = 0;
    std::thread thread;
};

namespace {

// The threads let go while they ran, with the process that keeps them (a forked copy has
// none of them). Never destroyed: the exit handler that reads it runs among the static
// objects' destructors.
struct Stragglers {
    std::mutex mutex;
    std::atomic<pid_t> owner{0};  // read without the lock by a forked copy's end
    bool handlerSet = false;
    std::vector<std::shared_ptr<void>> states;  // Thread::State, which only Thread's members name
};

Stragglers& TheStragglers() {
    static Stragglers* stragglers = new Stragglers;
    return *stragglers;
}

// How long a normal end waits for all of them together.
constexpr auto kExitWait = std::chrono::milliseconds(1000);

}  // namespace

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
    state->thread = std::thread([state, body = std::move(body)]() mutable {
        {
            std::lock_guard lock(state->mutex);
            state->id = CurrentThreadId();
            state->idKnown = true;
        }
        state->cond.notify_all();
        body();
        // What the body holds goes before the thread counts as finished: a wait for the end
        // then also waits for that.
        body = nullptr;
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
        else {
            m_state->thread.detach();
            KeepUntilEnd(std::move(m_state));
        }
    }
    m_state.reset();
}

void Thread::KeepUntilEnd(std::shared_ptr<State> state) {
    Stragglers& all = TheStragglers();
    std::lock_guard lock(all.mutex);
    if (all.owner != getpid()) {
        // Those of the process this one was forked from: not here, and their states may have
        // been in any hand at the fork, so they are left as they are.
        if (!all.states.empty()) new std::vector<std::shared_ptr<void>>(std::move(all.states));
        all.states.clear();
        all.owner = getpid();
    }
    std::erase_if(all.states, [](const std::shared_ptr<void>& kept) {
        State& s = *static_cast<State*>(kept.get());
        std::lock_guard stateLock(s.mutex);
        return s.finished;
    });
    all.states.push_back(std::move(state));
    if (!all.handlerSet) {
        all.handlerSet = true;
        std::atexit(WaitForStragglersAtExit);
    }
}

void Thread::WaitForStragglersAtExit() {
    Stragglers& all = TheStragglers();
    if (all.owner != getpid()) return;  // a forked copy's end: the threads are its parent's
    std::vector<std::shared_ptr<void>> states;
    {
        std::lock_guard lock(all.mutex);
        states = all.states;
    }
    // One still running after the wait is left to the process's end.
    const auto deadline = std::chrono::steady_clock::now() + kExitWait;
    for (const std::shared_ptr<void>& kept : states) {
        State& s = *static_cast<State*>(kept.get());
        std::unique_lock lock(s.mutex);
        if (!s.cond.wait_until(lock, deadline, [&] { return s.finished; })) break;
    }
}

}  // namespace platform
