#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "reader/ui/pictures_ahead.h"

namespace {

using namespace std::chrono_literals;

// A loader whose reads are recorded, each picture as wide as its path is long, and whose
// reads of the held paths wait until the test lets them go.
struct GatedLoader {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> reads;
    std::set<std::string> held, unreadable;

    CPicturesAhead::Loader Loader() {
        return [this](const std::string& path) -> std::shared_ptr<gfx::Image> {
            std::unique_lock l(lock);
            reads.push_back(path);
            changed.notify_all();
            changed.wait(l, [&] { return !held.count(path); });
            if (unreadable.count(path)) return nullptr;
            return std::make_shared<gfx::Image>(gfx::Image::create(static_cast<int>(path.size()), 1).value());
        };
    }
    // Waits (bounded) until `path` has been asked for.
    bool WaitRead(const std::string& path) {
        std::unique_lock l(lock);
        return changed.wait_for(l, 10s, [&] { return std::find(reads.begin(), reads.end(), path) != reads.end(); });
    }
    void Release(const std::string& path) {
        std::lock_guard l(lock);
        held.erase(path);
        changed.notify_all();
    }
    std::vector<std::string> Reads() {
        std::lock_guard l(lock);
        return reads;
    }
};

int WidthOf(const std::optional<std::shared_ptr<gfx::Image>>& taken) {
    return taken && *taken ? (*taken)->width() : -1;
}

}  // namespace

// Each picture is read once: by the worker, and every window that asks gets its own copy; or,
// when a window asks before the worker came to it, by that window, and the worker passes it
// by. A window asking for the one being read waits for that read only.
TEST(PicturesAhead, EachPictureIsReadOnceByTheWorkerOrByItsWindow) {
    GatedLoader files;
    files.held = {"bb"};
    files.unreadable = {"eeeee"};
    CPicturesAhead ahead;
    ahead.Start({"a", "bb", "ccc", "dddd", "eeeee", "a"}, files.Loader());
    ASSERT_TRUE(files.WaitRead("bb"));

    auto first = ahead.Take("a"), second = ahead.Take("a");
    EXPECT_EQ(WidthOf(first), 1);
    EXPECT_EQ(WidthOf(second), 1);
    EXPECT_NE(first->get(), second->get()) << "each window owns its picture";
    EXPECT_FALSE(ahead.Take("ccc")) << "not read yet: the window reads it";
    EXPECT_FALSE(ahead.Take("other")) << "not in the run";

    auto waiting = std::async(std::launch::async, [&] { return WidthOf(ahead.Take("bb")); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << "the read under way is waited for";
    files.Release("bb");
    EXPECT_EQ(waiting.get(), 2);

    ASSERT_TRUE(files.WaitRead("eeeee"));
    EXPECT_EQ(WidthOf(ahead.Take("dddd")), 4);
    // An unreadable picture is left to the window, whose own read says why.
    EXPECT_FALSE(ahead.Take("eeeee"));
    ahead.Stop();
    EXPECT_EQ(files.Reads(), (std::vector<std::string>{"a", "bb", "dddd", "eeeee"}));
    EXPECT_EQ(ahead.TakenReady(), 4u);
    EXPECT_EQ(ahead.LeftToCallers(), 1u);
}

// Stopping waits for the picture being read, reads nothing more and drops what nobody took;
// a new run starts afresh.
TEST(PicturesAhead, StopEndsTheWorkerAndDropsWhatNobodyTook) {
    GatedLoader files;
    files.held = {"x"};
    CPicturesAhead ahead;
    ahead.Start({"x", "yy", "zzz"}, files.Loader());
    ASSERT_TRUE(files.WaitRead("x"));
    auto stopping = std::async(std::launch::async, [&] { ahead.Stop(); });
    EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout) << "the read under way ends first";
    files.Release("x");
    stopping.get();
    EXPECT_EQ(files.Reads(), (std::vector<std::string>{"x"}));
    for (const char* path : {"x", "yy", "zzz"}) EXPECT_FALSE(ahead.Take(path)) << path;

    ahead.Start({"yy"}, files.Loader());
    ASSERT_TRUE(files.WaitRead("yy"));
    ahead.Stop();
    EXPECT_FALSE(ahead.Take("yy")) << "dropped at the stop";
    ahead.Start({"zzz"}, files.Loader());
    ASSERT_TRUE(files.WaitRead("zzz"));
    EXPECT_EQ(WidthOf(ahead.Take("zzz")), 3);
}

TEST(PicturesAhead, TheLibraryFoldersPngFilesInNumberOrder) {
    char pattern[] = "/tmp/pictures-ahead-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    for (const char* name : {"10.png", "9.png", "1200.PNG", "cover.png", "1474.jpg", "png"}) std::ofstream(dir + "/" + name) << "x";
    mkdir((dir + "/sub.png.d").c_str(), 0700);
    EXPECT_EQ(CPicturesAhead::PngNamesIn(dir), (std::vector<std::string>{"cover.png", "9.png", "10.png", "1200.PNG"}));
    EXPECT_TRUE(CPicturesAhead::PngNamesIn(dir + "/missing").empty());
    std::system(("rm -rf " + dir).c_str());
}
