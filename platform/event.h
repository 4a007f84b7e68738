#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/platform_export.h"

namespace platform {

// A signal between threads. A manual-reset event stays set until Reset(); an auto-reset
// event releases one waiter and clears itself.
class QUORVANE_PLATFORM_API Event {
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

// Milliseconds of some clock that never goes back.
using MsClock = std::function<uint64_t()>;

// A timer that becomes signalled when its due time passes, then again every period when one
// is given. A wait consumes the signal (a synchronisation timer).
class QUORVANE_PLATFORM_API WaitableTimer {
public:
    WaitableTimer() = default;
    // A timer on a clock of its own (tests drive time by hand): due times and time-outs are
    // in that clock's milliseconds, and whoever moves the clock calls ClockMoved().
    explicit WaitableTimer(MsClock clock);
    WaitableTimer(const WaitableTimer&) = delete;
    WaitableTimer& operator=(const WaitableTimer&) = delete;

    // Arms the timer dueMs from now; a periodMs above 0 re-arms it after each signal.
    void Set(int dueMs, int periodMs = 0);
    void Cancel();
    // True when the timer fired within timeoutMs. Cancel() wakes no waiter.
    bool Wait(int timeoutMs = Event::kInfinite);
    // The timer's own clock moved on: a waiter looks at it again.
    void ClockMoved();

private:
    uint64_t Now() const;

    MsClock m_clock;  // empty: the monotonic clock
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_armed = false;
    unsigned long long m_dueMs = 0;
    int m_periodMs = 0;
};

}  // namespace platform
