#pragma once
// Work handed to a program's UI thread from other threads. A program registers one
// dispatcher at start: the wx programs one that runs each call through CallAfter, tests a
// UiQueue they drain. Without a dispatcher a post is dropped (and logged) and a synchronous
// call fails, so a library thread never runs UI work on itself by accident.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/platform_export.h"

namespace platform {

using UiTask = std::function<void()>;
// Queues `task` for the UI thread and returns at once.
using UiDispatcher = std::function<void(UiTask task)>;

// Registers the program's dispatcher (an empty one unregisters). The UI thread is the
// calling thread.
QUORVANE_PLATFORM_API void SetUiDispatcher(UiDispatcher dispatcher);
QUORVANE_PLATFORM_API bool HasUiDispatcher();
QUORVANE_PLATFORM_API bool IsUiThread();

// Queues `task` for the UI thread; false when no dispatcher is registered.
QUORVANE_PLATFORM_API bool UiPost(UiTask task);
// Runs `task` on the UI thread and waits up to timeoutMs (negative: for ever) for it to end.
// On the UI thread itself the task runs at once. False when nothing ran in time (no
// dispatcher, or the UI did not come round): the task may still run later, so whatever it
// touches must outlive the wait. Never call it from a worker the UI thread is waiting for.
QUORVANE_PLATFORM_API bool UiCallSync(const UiTask& task, int timeoutMs = -1);

// A target reached from other threads through a handle that outlives it: the owner clears
// the handle when the target goes, after which posts to it are dropped. Clear() waits for a
// call that is running on it right now, so the target never goes under a caller's feet.
template <class T>
class UiHandle {
public:
    explicit UiHandle(T* target = nullptr) : m_state(std::make_shared<State>()) {
        m_state->target = target;
    }
    void Set(T* target) {
        std::lock_guard lock(m_state->mutex);
        m_state->target = target;
    }
    void Clear() { Set(nullptr); }
    bool Alive() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->target != nullptr;
    }
    // Runs fn(target) on the calling thread while the target is there; false when it is gone.
    bool With(const std::function<void(T&)>& fn) const {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->target) return false;
        fn(*m_state->target);
        return true;
    }
    // Queues fn(target) for the UI thread; dropped there when the target has gone meanwhile.
    bool Post(std::function<void(T&)> fn) const {
        std::shared_ptr<State> state = m_state;
        return UiPost([state, fn = std::move(fn)] {
            std::lock_guard lock(state->mutex);
            if (state->target) fn(*state->target);
        });
    }

private:
    struct State {
        std::recursive_mutex mutex;
        T* target = nullptr;
    };
    std::shared_ptr<State> m_state;
};

// A dispatcher for tests and tools without an event loop: calls wait in a queue until the
// owner's thread runs them. A worker may still hold the dispatcher when the queue goes; what
// it pushes then lands in the queue's detached state and is dropped with it.
class QUORVANE_PLATFORM_API UiQueue {
public:
    UiQueue();
    ~UiQueue();
    UiQueue(const UiQueue&) = delete;
    UiQueue& operator=(const UiQueue&) = delete;
    // Registers this queue as the process's dispatcher, the calling thread as the UI thread.
    void Install();
    // Unregisters it when it is the one registered; queued calls are dropped.
    void Uninstall();
    void Push(UiTask task);
    // Runs what is queued (and what those calls queue) until the queue is empty; the count.
    int Drain();
    // Runs queued calls until pred() holds or timeoutMs passes; the last answer of pred.
    bool DrainUntil(const std::function<bool()>& pred, int timeoutMs);
    size_t Pending() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace platform
