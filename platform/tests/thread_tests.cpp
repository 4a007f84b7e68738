#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/event.h"
#include "platform/thread.h"

using platform::Event;
using platform::Thread;

TEST(Thread, RunsBodyAndReportsItsOwnId) {
    std::atomic<long> seen{0};
    Thread t([&] { seen = platform::CurrentThreadId(); });
    EXPECT_TRUE(t.Wait(5000));
    EXPECT_TRUE(t.Finished());
    EXPECT_NE(t.Id(), 0);
    EXPECT_EQ(t.Id(), seen.load());
    EXPECT_NE(t.Id(), platform::CurrentThreadId());
}

TEST(Thread, BoundedWaitGivesUpAndDetachLeavesWorkerSafe) {
    // The worker owns what it touches, so dropping the handle while it runs is safe.
    auto release = std::make_shared<Event>(true);
    auto done = std::make_shared<Event>(true);
    {
        Thread t([release, done] {
            release->Wait(5000);
            done->Set();
        });
        EXPECT_FALSE(t.Wait(20));
        EXPECT_FALSE(t.Finished());
    }  // handle destroyed while the worker still runs
    release->Set();
    EXPECT_TRUE(done->Wait(5000));
}

TEST(Thread, EmptyHandleIsHarmless) {
    Thread t;
    EXPECT_FALSE(t.Valid());
    EXPECT_TRUE(t.Wait(0));
    EXPECT_EQ(t.Id(), 0);
}
