/*
 * Lets threads wait for a signal or for a due time, each object pairing a mutex with a condition
 * variable. Event keeps one flag that Set raises and Wait tests again under the lock, so a signal
 * given before the wait is not lost. WaitableTimer keeps a due time instead; Set, Cancel and
 * ClockMoved wake its waiters, and each one recomputes under the lock how long to sleep.
 */
#include "platform/event.h"

#include <chrono>

#include "platform/clock.h"

namespace platform {

Event::Event(bool manualReset, bool initiallySet) : m_manualReset(manualReset), m_set(initiallySet) {}

void Event::Set() {
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    if (m_manualReset)
        m_cond.notify_all();
    else
        m_cond.notify_one();
}

void Event::Reset() {
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool Event::IsSet() const {
    std::lock_guard lock(m_mutex);
    return m_set;
}

bool Event::Wait(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    auto ready = [this] { return m_set; };
    if (timeoutMs < 0) {
        m_cond.wait(lock, ready);
    } else if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return false;
    }
    // Cleared under the lock that saw the flag set, so one Set of an auto-reset event releases one
    // waiter.
    if (!m_manualReset) m_set = false;
    return true;
}

WaitableTimer::WaitableTimer(MsClock clock) : m_clock(std::move(clock)) {}

uint64_t WaitableTimer::Now() const { return m_clock ? m_clock() : NowMs(); }

void WaitableTimer::ClockMoved() {
    // Under the lock, so a waiter between its look at the clock and its sleep hears it.
    std::lock_guard lock(m_mutex);
    m_cond.notify_all();
}

void WaitableTimer::Set(int dueMs, int periodMs) {
    {
        std::lock_guard lock(m_mutex);
        m_armed = true;
        m_dueMs = Now() + static_cast<unsigned long long>(dueMs > 0 ? dueMs : 0);
        m_periodMs = periodMs > 0 ? periodMs : 0;
    }
    m_cond.notify_all();
}

void WaitableTimer::Cancel() {
    {
        std::lock_guard lock(m_mutex);
        m_armed = false;
    }
    m_cond.notify_all();
}

bool WaitableTimer::Wait(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    const unsigned long long deadline =
        timeoutMs < 0 ? ~0ULL : Now() + static_cast<unsigned long long>(timeoutMs);
    for (;;) {
        const unsigned long long now = Now();
        // The due time is tested before the deadline, so a zero timeout still collects a timer
        // already due.
        if (m_armed && now >= m_dueMs) {
            // The period is added to the old due time, not to now: due 1000, period 100, a wait at
            // 1250 leaves 1100, so later waits return at once until they catch up.
            if (m_periodMs > 0)
                m_dueMs += static_cast<unsigned long long>(m_periodMs);
            else
                m_armed = false;
            return true;
        }
        if (now >= deadline) return false;
        unsigned long long until = deadline;
        if (m_armed && m_dueMs < until) until = m_dueMs;
        // Set and Cancel wake the waiter, so it sleeps until the due time or its deadline;
        // an idle process does not wake up for nothing.
        if (until == ~0ULL)
            m_cond.wait(lock);
        else
            m_cond.wait_for(lock, std::chrono::milliseconds(until - now));
    }
}

}  // namespace platform
