#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/event.h"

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
