#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/event.h"
#include "platform/tests/child_run.h"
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

// A thread let go while it still works is waited for when the process ends normally, up to a
// bound: a short job ends its work (here: writes its file) before the process goes, and a
// thread that never ends holds the end up by about a second, not for ever. Each case ends a
// new run of this program (ThreadChild.DISABLED_LetGoAndEnd) from its main thread.
TEST(Thread, ALetGoThreadIsWaitedForWithinABoundAtANormalEnd) {
    struct Case {
        const char* job;
        bool fileWritten;
    } cases[] = {{"short", true}, {"stuck", false}};
    const std::string dir = ::testing::TempDir() + "/let-go-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        const std::string file = dir + "/" + c.job;
        const auto start = std::chrono::steady_clock::now();
        const int status = childrun::RunTest("ThreadChild.DISABLED_LetGoAndEnd",
                                             {std::string("QUORVANE_TEST_LET_GO_JOB=") + c.job,
                                              "QUORVANE_TEST_LET_GO_FILE=" + file});
        ASSERT_NE(status, -1) << c.job << ": the run did not end";
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.job << ": status " << status;
        EXPECT_EQ(std::filesystem::exists(file), c.fileWritten) << c.job;
        EXPECT_LT(seconds, 10.0) << c.job;
    }
    std::filesystem::remove_all(dir);
}

// The run the test above starts: lets a thread go at once and ends from here.
TEST(ThreadChild, DISABLED_LetGoAndEnd) {
    const char* job = std::getenv("QUORVANE_TEST_LET_GO_JOB");
    const char* file = std::getenv("QUORVANE_TEST_LET_GO_FILE");
    if (!job || !file) _exit(1);
    const bool stuck = std::string(job) == "stuck";
    {
        Thread t([stuck, path = std::string(file)] {
            // The stuck job waits longer than the test waits for the run.
            std::this_thread::sleep_for(stuck ? std::chrono::seconds(60) : std::chrono::milliseconds(300));
            std::ofstream(path) << "ended";
        });
    }  // let go while it works
    std::exit(0);
}
