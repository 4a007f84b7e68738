// The players' loader: libraries opened at the first need only, InitQT asked once and its
// answer kept, ExitQT only after a yes, failures reported and not retried, and the loader's
// own thread for opening without waiting.
#include "players/loader/player_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using players::PlayerKind;
using players::PlayerLoader;

PlayerLoader::Names Names(const std::string& movieLayer) {
    return {movieLayer, "libno-such-movie-player.so", "libno-such-3d-viewer.so"};
}

// The fake's call counters; the library stays loaded for the whole test program, so the
// tests compare counts before and after.
struct Counts {
    int inits = 0, exits = 0;
};
// The fakes lie beside the test program. They have no soname, so an already loaded one is
// found by its path (a bare name would go through a search that a sanitizer's dlopen skips).
std::string BesideTheProgram(const std::string& library) {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    return path.substr(0, path.rfind('/') + 1) + library;
}

Counts CountsOf(const std::string& library) {
    void* lib = dlopen(BesideTheProgram(library).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return {-1, -1};
    using Fn = int (*)();
    auto inits = reinterpret_cast<Fn>(dlsym(lib, "FakeInitCalls"));
    auto exits = reinterpret_cast<Fn>(dlsym(lib, "FakeExitCalls"));
    Counts c{inits ? inits() : -1, exits ? exits() : -1};
    dlclose(lib);
    return c;
}

bool Mapped(const std::string& part) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream ss;
    ss << maps.rdbuf();
    return ss.str().find(part) != std::string::npos;
}

TEST(PlayerLoader, TheMediaNameChoosesThePlayer) {
    struct Case {
        const char* name;
        bool played;
        PlayerKind kind;
    } cases[] = {
        {"/work/m/intro.MPG", true, PlayerKind::Movie},
        {"note.txt", true, PlayerKind::Movie},
        {"http://host/clip.swf", false, PlayerKind::Movie},
        {"/work/m/Trailer.MOV", true, PlayerKind::MovieLayer},
        {"/work/m/engine.x", true, PlayerKind::Model3D},
        {"/work/m/engine.EX", true, PlayerKind::Model3D},
        // The extension of the last segment decides, not a part of the name anywhere.
        {"/work/m/engine.EXP", true, PlayerKind::Movie},
        {"/home/alex.xu/clip.mpg", true, PlayerKind::Movie},
        {"http://www.example.com/a.mpg", true, PlayerKind::Movie},
        {"http://host/t.mov?v=1.x", true, PlayerKind::MovieLayer},
        {"mms://host/stream", true, PlayerKind::Movie},
    };
    for (const Case& c : cases) {
        PlayerKind kind = PlayerKind::Movie;
        EXPECT_EQ(players::PlayerForMediaName(c.name, kind), c.played) << c.name;
        if (c.played) {
            EXPECT_EQ(kind, c.kind) << c.name;
        }
    }
}

TEST(PlayerLoader, OpensAtFirstNeedAsksInitOnceAndStopsOnlyAfterAYes) {
    const std::string yes = "libfake_movie_layer_yes.so";
    const bool loadedBefore = Mapped("libfake_movie_layer_yes");
    Counts before{0, 0};
    if (loadedBefore) before = CountsOf(yes);
    {
        PlayerLoader loader(Names(yes));
        EXPECT_FALSE(loader.IsOpen(PlayerKind::MovieLayer));
        if (!loadedBefore) {
            EXPECT_FALSE(Mapped("libfake_movie_layer_yes"));  // nothing opened by making it
        }
        EXPECT_EQ(loader.MovieLayerStarted(), 1);
        EXPECT_EQ(loader.MovieLayerStarted(), 1);
        void* lib = loader.Library(PlayerKind::MovieLayer);
        ASSERT_NE(lib, nullptr);
        EXPECT_EQ(loader.Library(PlayerKind::MovieLayer), lib);
        EXPECT_TRUE(loader.IsOpen(PlayerKind::MovieLayer));
        EXPECT_NE(loader.Symbol(PlayerKind::MovieLayer, "ExitQT"), nullptr);
        EXPECT_EQ(loader.Symbol(PlayerKind::MovieLayer, "NoSuchEntry"), nullptr);
        const Counts running = CountsOf(yes);
        EXPECT_EQ(running.inits - before.inits, 1);
        EXPECT_EQ(running.exits - before.exits, 0);
        loader.Shutdown();
        EXPECT_EQ(CountsOf(yes).exits - before.exits, 1);
        // Later requests open or start nothing, and a second Shutdown stops nothing again.
        EXPECT_EQ(loader.MovieLayerStarted(), 0);
    }  // the destructor's Shutdown
    const Counts after = CountsOf(yes);
    EXPECT_EQ(after.inits - before.inits, 1);
    EXPECT_EQ(after.exits - before.exits, 1);
}

TEST(PlayerLoader, NoExitWhenInitSaidNoOrNeverRan) {
    const std::string no = "libfake_movie_layer_no.so", yes = "libfake_movie_layer_yes.so";
    {
        PlayerLoader loader(Names(no));
        EXPECT_EQ(loader.MovieLayerStarted(), 0);
        const Counts c = CountsOf(no);
        loader.Shutdown();
        EXPECT_EQ(CountsOf(no).exits, c.exits);
        EXPECT_EQ(CountsOf(no).inits, c.inits);
    }
    PlayerLoader unused(Names(yes));
    const Counts c = CountsOf(yes);  // -1s when no other test loaded it: nothing to count
    unused.Shutdown();
    const Counts d = CountsOf(yes);
    EXPECT_EQ(d.inits, c.inits);
    EXPECT_EQ(d.exits, c.exits);
}

TEST(PlayerLoader, AMissingLibraryIsReportedOnceAndNeverTriedAgain) {
    std::vector<std::string> log;
    PlayerLoader loader(Names("libno-such-movie-layer.so"));
    loader.SetLog([&](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(loader.MovieLayerStarted(), 0);
    EXPECT_EQ(loader.Library(PlayerKind::MovieLayer), nullptr);
    EXPECT_EQ(loader.Symbol(PlayerKind::Model3D, "Anything"), nullptr);
    EXPECT_EQ(loader.Library(PlayerKind::Model3D), nullptr);
    EXPECT_FALSE(loader.IsOpen(PlayerKind::MovieLayer));
    EXPECT_NE(loader.Error(PlayerKind::MovieLayer).find("libno-such-movie-layer.so"), std::string::npos)
        << loader.Error(PlayerKind::MovieLayer);
    EXPECT_NE(loader.Error(PlayerKind::Model3D).find("3D viewer"), std::string::npos);
    EXPECT_TRUE(loader.Error(PlayerKind::Movie).empty());  // never asked
    ASSERT_EQ(log.size(), 2u);  // one line per library, however often asked
    EXPECT_EQ(log[0], loader.Error(PlayerKind::MovieLayer));
}

TEST(PlayerLoader, PrepareOpensOnTheLoadersThreadAndManyAskersShareOneStart) {
    const std::string yes = "libfake_movie_layer_yes.so";
    PlayerLoader loader(Names(yes));
    const int initsBefore = std::max(0, CountsOf(yes).inits);
    loader.Prepare(PlayerKind::MovieLayer);
    std::vector<std::thread> askers;
    for (int i = 0; i < 4; ++i)
        askers.emplace_back([&] {
            loader.Prepare(PlayerKind::MovieLayer);
            EXPECT_EQ(loader.MovieLayerStarted(), 1);
        });
    for (std::thread& t : askers) t.join();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!loader.IsOpen(PlayerKind::MovieLayer) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(loader.IsOpen(PlayerKind::MovieLayer));
    EXPECT_EQ(CountsOf(yes).inits - initsBefore, 1);
    loader.Shutdown();
    loader.Prepare(PlayerKind::Model3D);  // after the end: nothing started
    EXPECT_FALSE(loader.IsOpen(PlayerKind::Model3D));
    EXPECT_TRUE(loader.Error(PlayerKind::Model3D).empty());
}

// The movie layer's start can take seconds (GStreamer reads its plugins on a busy machine).
// A Prepare meanwhile, as the page view's paint makes one, returns without waiting for it.
TEST(PlayerLoader, PrepareReturnsWhileAStartIsUnderway) {
    const std::string yes = "libfake_movie_layer_yes.so";
    void* fake = dlopen(BesideTheProgram(yes).c_str(), RTLD_NOW);
    ASSERT_NE(fake, nullptr) << dlerror();
    auto hold = reinterpret_cast<void (*)(int)>(dlsym(fake, "FakeHoldInit"));
    auto inInit = reinterpret_cast<int (*)()>(dlsym(fake, "FakeInInit"));
    ASSERT_TRUE(hold && inInit);
    auto waitFor = [](const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    PlayerLoader loader(Names(yes));
    hold(1);
    std::thread starter([&] { loader.MovieLayerStarted(); });
    const bool started = waitFor([&] { return inInit() == 1; });
    std::atomic<bool> returned{false};
    std::thread asker([&] {
        loader.Prepare(PlayerKind::Movie);
        loader.Prepare(PlayerKind::Model3D);
        returned = true;
    });
    EXPECT_TRUE(started) << "the start never reached InitQT";
    EXPECT_TRUE(waitFor([&] { return returned.load(); })) << "Prepare waited for the movie layer's start";
    hold(0);
    starter.join();
    asker.join();
    EXPECT_EQ(loader.MovieLayerStarted(), 1);
    loader.Shutdown();
    dlclose(fake);
}

#ifdef QUORVANE_REAL_MOVIE_LAYER
// The program's own movie layer: GStreamer is mapped once the layer is asked for, not before.
TEST(PlayerLoader, TheRealMovieLayerMapsGStreamerOnlyWhenAsked) {
    ASSERT_FALSE(Mapped("libgstreamer-1.0"));
    PlayerLoader loader;
    EXPECT_FALSE(Mapped("libgstreamer-1.0"));
    EXPECT_FALSE(Mapped("libQuorvaneQTU"));
    EXPECT_EQ(loader.MovieLayerStarted(), 1) << loader.Error(PlayerKind::MovieLayer);
    EXPECT_TRUE(Mapped("libQuorvaneQTU"));
    EXPECT_TRUE(Mapped("libgstreamer-1.0"));
    loader.Shutdown();
}
#endif

}  // namespace
