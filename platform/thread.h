#pragma once
#include <functional>
#include <memory>

#include "platform/platform_export.h"

namespace platform {

// A running worker. Threads are never killed: an owner that gives up waiting detaches the
// handle and keeps whatever the worker still touches alive through shared ownership.
// Destroying a handle whose thread still runs detaches it (like closing a thread handle).
// A thread let go while it still ran is waited for (up to a second in all) when the process
// ends normally, so that it does not end among the program's static objects as they go.
class QUORVANE_PLATFORM_API Thread {
public:
    Thread() = default;
    explicit Thread(std::function<void()> body);
    Thread(Thread&&) noexcept;
    Thread& operator=(Thread&&) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    bool Valid() const { return m_state != nullptr; }
    // The kernel thread id of the worker (0 for an empty handle).
    long Id() const;
    bool Finished() const;
    // Waits up to timeoutMs (negative: for ever) for the body to return; joins on success.
    bool Wait(int timeoutMs);
    // Lets the thread run on alone.
    void Detach();

private:
    struct State;
    // Remembers a thread let go (detached) while it runs, so that the process's normal end
    // can wait for it; those that have ended are forgotten at the next let-go.
    static void KeepUntilEnd(std::shared_ptr<State> state);
    static void WaitForStragglersAtExit();
    std::shared_ptr<State> m_state;
};

// The kernel thread id of the calling thread.
QUORVANE_PLATFORM_API long CurrentThreadId();

// Puts the calling thread's work behind the UI thread's: background work (decodes, page
// pictures) runs at a lower scheduling priority (`steps` nice steps down), so that on a busy
// machine it takes the processors the paint leaves instead of stalling it. Threads the caller
// starts afterwards (the decoding library's own among them) inherit it. Once a thread; false
// when the system refused.
QUORVANE_PLATFORM_API bool LowerThreadPriority(int steps);
// The work the screen waits for next (the pages asked for and their pictures), and the work
// for the whole book (thumbnails, documents, text), which comes after it.
constexpr int kPageWorkNice = 5;
constexpr int kBookWorkNice = 10;

}  // namespace platform
