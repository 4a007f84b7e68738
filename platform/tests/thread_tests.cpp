#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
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

// Background work yields to the UI thread: the worker's own priority drops (once, however often
// it asks), the threads it starts inherit it, and the thread that started it keeps its own.
TEST(Thread, LowerPriorityIsTheCallingThreadsAndItsChildrens) {
    auto niceOf = [](long tid) {
        errno = 0;
        return getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    };
    const int mine = niceOf(platform::CurrentThreadId());
    if (mine + platform::kBookWorkNice > 19) GTEST_SKIP() << "this process already runs at nice " << mine;
    std::atomic<int> worker{-100}, again{-100}, child{-100};
    Thread t([&] {
        EXPECT_TRUE(platform::LowerThreadPriority(platform::kBookWorkNice));
        worker = niceOf(platform::CurrentThreadId());
        EXPECT_TRUE(platform::LowerThreadPriority(platform::kBookWorkNice));
        again = niceOf(platform::CurrentThreadId());
        Thread inner([&] { child = niceOf(platform::CurrentThreadId()); });
        EXPECT_TRUE(inner.Wait(5000));
    });
    ASSERT_TRUE(t.Wait(5000));
    EXPECT_EQ(worker.load(), mine + platform::kBookWorkNice);
    EXPECT_EQ(again.load(), worker.load());
    EXPECT_EQ(child.load(), worker.load());
    EXPECT_EQ(niceOf(platform::CurrentThreadId()), mine);
}
