/*
 * Checks how work reaches the UI thread: posts from workers queue up and run when the thread that
 * installed the queue drains it, synchronous calls wait for that, and both are refused while no
 * dispatcher is registered. The thread running the tests plays the UI thread, because installing a
 * queue records its caller. The dispatcher is shared by the whole process, so the fixture
 * uninstalls its queue after each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"
#include "platform/ui_call.h"

using platform::UiCallSync;
using platform::UiHandle;
using platform::UiPost;
using platform::UiQueue;

namespace {

struct UiQueueTest : ::testing::Test {
    UiQueue queue;
    void SetUp() override { queue.Install(); }
    void TearDown() override { queue.Uninstall(); }
};

}  // namespace

TEST(UiCall, WithoutDispatcherPostsAreRefused) {
    EXPECT_FALSE(platform::HasUiDispatcher());
    bool ran = false;
    EXPECT_FALSE(UiPost([&] { ran = true; }));
    std::thread t([&] { EXPECT_FALSE(UiCallSync([&] { ran = true; }, 100)); });
    t.join();
    EXPECT_FALSE(ran);
}

TEST_F(UiQueueTest, PostsRunOnTheDrainingThreadInOrder) {
    std::vector<int> order;
    std::thread::id ranOn;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) UiPost([&, i] {
                order.push_back(i);
                ranOn = std::this_thread::get_id();
            });
    });
    // With the worker ended before the drain, an empty list proves that posting alone runs
    // nothing.
    worker.join();
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(queue.Drain(), 3);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(platform::IsUiThread());
}

TEST_F(UiQueueTest, SyncCallWaitsForTheUiThread) {
    std::atomic<bool> returned{false};
    int value = 0;
    std::thread worker([&] {
        EXPECT_TRUE(UiCallSync([&] { value = 42; }));
        returned = true;
    });
    // This thread has to drain while the worker is blocked; joining first would leave nobody to
    // run the call.
    EXPECT_TRUE(queue.DrainUntil([&] { return returned.load(); }, 5000));
    worker.join();
    EXPECT_EQ(value, 42);
}

TEST_F(UiQueueTest, SyncCallOnTheUiThreadRunsAtOnce) {
    int value = 0;
    // Even a zero timeout succeeds here, since the task runs directly and never enters the queue.
    EXPECT_TRUE(UiCallSync([&] { value = 7; }, 0));
    EXPECT_EQ(value, 7);
    EXPECT_EQ(queue.Pending(), 0u);
}

TEST_F(UiQueueTest, SyncCallGivesUpWhenTheUiDoesNotComeRound) {
    auto counter = std::make_shared<std::atomic<int>>(0);
    // Giving up after 50 ms does not take the task out of the queue, so the drain below still
    // finds and runs it.
    std::thread worker([counter] { EXPECT_FALSE(UiCallSync([counter] { ++*counter; }, 50)); });
    worker.join();
    // The call ran late without harm: it owns what it touches.
    EXPECT_EQ(queue.Drain(), 1);
    EXPECT_EQ(counter->load(), 1);
}

TEST_F(UiQueueTest, PostToAGoneTargetIsDropped) {
    struct Target {
        int hits = 0;
    } target;
    UiHandle<Target> handle(&target);
    std::thread worker([handle] {
        handle.Post([](Target& t) { ++t.hits; });
        handle.Post([](Target& t) { ++t.hits; });
    });
    worker.join();
    queue.Drain();
    EXPECT_EQ(target.hits, 2);
    // Posted while the target is still there but drained after Clear, so the hit count stays at 2.
    handle.Post([](Target& t) { ++t.hits; });
    handle.Clear();
    EXPECT_FALSE(handle.Alive());
    queue.Drain();
    EXPECT_EQ(target.hits, 2);
    EXPECT_FALSE(handle.With([](Target& t) { ++t.hits; }));
}

TEST_F(UiQueueTest, UninstallDropsQueuedCalls) {
    bool ran = false;
    UiPost([&] { ran = true; });
    // The fixture's TearDown uninstalls once more, which does nothing for a queue no longer
    // installed.
    queue.Uninstall();
    EXPECT_EQ(queue.Drain(), 0);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(UiPost([&] { ran = true; }));
}

// A queue that goes (a test's fixture ending) takes its dispatcher with it, and a call it
// drops may post again as it goes without meeting the queue half torn down.
TEST(UiQueueLife, AGoneQueueTakesItsDispatcherAlong) {
    {
        UiQueue queue;
        queue.Install();
        EXPECT_TRUE(UiPost([] {}));
    }
    EXPECT_FALSE(platform::HasUiDispatcher());
    EXPECT_FALSE(UiPost([] {}));

    // The last holder of `guard` is the queued call; its going posts once more.
    auto answers = std::make_shared<std::atomic<int>>(0);
    UiQueue queue;
    queue.Install();
    // The deleter records the answer to a post made while the queue drops its calls: 1 for
    // accepted, 10 for refused.
    std::shared_ptr<int> guard(new int(0), [answers](int* p) {
        delete p;
        *answers += UiPost([] {}) ? 1 : 10;
    });
    UiPost([guard] {});
    guard.reset();
    queue.Uninstall();
    EXPECT_EQ(answers->load(), 10);  // refused: the queue is no longer there
}
