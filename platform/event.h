#pragma once
#include <condition_variable>
#include <mutex>

namespace platform {

// A signal between threads. A manual-reset event stays set until Reset(); an auto-reset
// event releases one waiter and clears itself.
class Event {
public:
    static constexpr int kInfinite = -1;

    explicit Event(bool manualReset = false, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when the event was set within timeoutMs (kInfinite waits for ever).
    bool Wait(int timeoutMs = kInfinite);
    bool IsSet() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_manualReset;
    bool m_set;
};

// A timer that becomes signalled when its due time passes, then again every period when one
// is given. A wait consumes the signal (a synchronisation timer).
class WaitableTimer {
public:
    WaitableTimer() = default;
    WaitableTimer(const WaitableTimer&) = delete;
    WaitableTimer& operator=(const WaitableTimer&) = delete;

    // Arms the timer dueMs from now; a periodMs above 0 re-arms it after each signal.
    void Set(int dueMs, int periodMs = 0);
    void Cancel();
    // True when the timer fired within timeoutMs. Cancel() wakes no waiter.
    bool Wait(int timeoutMs = Event::kInfinite);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_armed = false;
    unsigned long long m_dueMs = 0;
    int m_periodMs = 0;
};

}  // namespace platform
