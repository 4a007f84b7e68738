#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/event.h"
#include "platform/clock.h"
#include "platform/thread.h"

using platform::Event;
using platform::WaitableTimer;

TEST(Event, ManualResetStaysSetUntilReset) {
    Event e(true, false);
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    EXPECT_FALSE(e.Wait(10));
}

TEST(Event, AutoResetReleasesOneWait) {
    Event e(false, true);
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(10));
}

TEST(Event, SetFromAnotherThreadWakesWaiter) {
    Event e;
    std::thread t([&] { e.Set(); });
    EXPECT_TRUE(e.Wait(5000));
    t.join();
}

TEST(WaitableTimer, FiresOnceAfterDueTime) {
    WaitableTimer t;
    EXPECT_FALSE(t.Wait(0));
    t.Set(300);
    EXPECT_FALSE(t.Wait(0));  // not yet due
    EXPECT_TRUE(t.Wait(5000));
    EXPECT_FALSE(t.Wait(0));  // a one-shot timer is consumed
}

TEST(WaitableTimer, ReArmingPostponesTheSignal) {
    WaitableTimer t;
    t.Set(0);
    t.Set(10000);  // a newer request replaces the due one
    EXPECT_FALSE(t.Wait(50));
    t.Cancel();
    EXPECT_FALSE(t.Wait(50));
}

TEST(WaitableTimer, PeriodicTimerFiresRepeatedly) {
    WaitableTimer t;
    t.Set(0, 5);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(t.Wait(5000));
    t.Cancel();
    EXPECT_FALSE(t.Wait(30));
}

TEST(WaitableTimer, ArmingFromAnotherThreadWakesAnInfiniteWait) {
    WaitableTimer t;
    std::atomic<bool> fired{false};
    std::thread waiter([&] { fired = t.Wait(Event::kInfinite); });
    t.Set(20);
    waiter.join();
    EXPECT_TRUE(fired);
}

TEST(WaitableTimer, OnAClockOfItsOwnItFiresWhenThatClockPassesTheDueTime) {
    std::atomic<uint64_t> now{1000};
    std::atomic<int> looks{0};
    WaitableTimer t([&] {
        ++looks;
        return now.load();
    });
    t.Set(600000);  // ten minutes of that clock: no real wait ends it
    now = 600999;
    EXPECT_FALSE(t.Wait(0));
    now = 1000;
    std::atomic<bool> fired{false};
    const int before = looks.load();
    platform::Thread waiter([&] { fired = t.Wait(Event::kInfinite); });
    // Once the waiter has looked at the clock it sleeps until told (it holds the timer's lock
    // from that look until it sleeps, so the notice below cannot come in between).
    const uint64_t until = platform::NowMs() + 5000;
    while (looks.load() == before && platform::NowMs() < until) std::this_thread::yield();
    now = 601000;
    t.ClockMoved();
    const bool woke = waiter.Wait(5000);
    EXPECT_TRUE(woke) << "the waiter slept on after its clock passed the due time";
    if (!woke) {
        t.Set(0);  // let it go before what it uses does
        waiter.Wait(-1);
    }
    EXPECT_TRUE(fired);
}
