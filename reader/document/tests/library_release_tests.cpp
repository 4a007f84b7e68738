/*
 * Checks that library_release drops references to objects in the order given, away from the
 * calling thread, and finishes before the process ends. Test objects note their own destruction in
 * a shared log or a marker file. A gate holds the first one back, so the tests can observe the
 * waiting state before letting it go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "reader/document/library_release.h"
#include "testing/kvrfixture/test_env.h"

namespace {

// Notes where and in which order the holders end.
struct Log {
    // The holders end on another thread while the test reads the lists, so both sides take this
    // lock.
    std::mutex mutex;
    std::vector<std::string> ends;
    std::vector<long> threads;
};

std::shared_ptr<void> Holder(std::shared_ptr<Log> log, std::string name, platform::Event* gate = nullptr) {
    struct Noting {
        std::shared_ptr<Log> log;
        std::string name;
        platform::Event* gate = nullptr;
        ~Noting() {
            // The wait comes before the lock, so the test can read the log while a holder is held
            // up.
            if (gate) gate->Wait(20000);
            std::lock_guard lock(log->mutex);
            log->ends.push_back(name);
            log->threads.push_back(platform::CurrentThreadId());
        }
    };
    auto holder = std::make_shared<Noting>();
    holder->log = std::move(log);
    holder->name = std::move(name);
    holder->gate = gate;
    return holder;
}

}  // namespace

TEST(LibraryRelease, ObjectsEndInTheirOrderOnAThreadOfTheirOwnAfterEarlierOnes) {
    auto log = std::make_shared<Log>();
    platform::Event gate(true, false);
    std::vector<std::shared_ptr<void>> first;
    first.push_back(Holder(log, "manager", &gate));
    first.push_back(Holder(log, "pages"));
    library_release::ReleaseLater(std::move(first));
    // Handed over while the first batch is still held up: it waits its turn.
    std::vector<std::shared_ptr<void>> second;
    second.push_back(Holder(log, "book"));
    library_release::ReleaseLater(std::move(second));
    std::shared_ptr<void> kept = Holder(log, "kept elsewhere");
    // The batch gets a copy of the reference, so its release leaves the object alive and "kept
    // elsewhere" stays out of the log.
    library_release::ReleaseLater(std::vector<std::shared_ptr<void>>(1, kept));
    // The gate is still closed, so this short wait must run out.
    EXPECT_FALSE(library_release::WaitReleased(50));
    {
        std::lock_guard lock(log->mutex);
        EXPECT_TRUE(log->ends.empty());  // nothing ends on the caller's thread
    }
    gate.Set();
    ASSERT_TRUE(library_release::WaitReleased(20000));
    // Declared after kept, so it is unlocked before kept is destroyed; that destructor takes the
    // same mutex and would otherwise block.
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->ends, (std::vector<std::string>{"manager", "pages", "book"}));
    for (long tid : log->threads) EXPECT_NE(tid, platform::CurrentThreadId());
    EXPECT_EQ(kept.use_count(), 1);  // a reference held elsewhere keeps its object
}

TEST(LibraryRelease, WhatIsLeftAtExitIsReleasedBeforeTheProcessEnds) {
    // The child runs this test again from its start, alone: it has no thread of earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string mark = kvrfixture::Env("QUORVANE_STATE_DIR") + "/released-at-exit";
    // A mark left by an earlier run would let the final check pass without any release.
    std::filesystem::remove(mark);
    EXPECT_EXIT(
        {
            struct Slow {
                std::string mark;
                ~Slow() {
                    // Much longer than the child takes to reach std::exit, so the mark appears
                    // only if the exit waits for the release.
                    platform::SleepMs(300);
                    std::ofstream(mark) << "released";
                }
            };
            std::vector<std::shared_ptr<void>> batch;
            batch.push_back(std::make_shared<Slow>());
            static_cast<Slow*>(batch.back().get())->mark = mark;
            library_release::ReleaseLater(std::move(batch));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(std::filesystem::exists(mark)) << "the process ended before its objects did";
}
