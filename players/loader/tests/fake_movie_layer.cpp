// A stand-in for the movie layer's library: InitQT gives the answer it was built with, and
// both entry points count their calls for the loader's tests. A test may hold InitQT inside
// until it lets go, as a slow start of the real layer would.
#include <atomic>
#include <chrono>
#include <thread>

namespace {
int g_inits = 0;
int g_exits = 0;
std::atomic<bool> g_hold{false};
std::atomic<bool> g_inInit{false};
}  // namespace

extern "C" __attribute__((visibility("default"))) int InitQT() {
    ++g_inits;
    g_inInit = true;
    while (g_hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_inInit = false;
    return FAKE_INIT_ANSWER;
}
extern "C" __attribute__((visibility("default"))) void FakeHoldInit(int hold) { g_hold = hold != 0; }
extern "C" __attribute__((visibility("default"))) int FakeInInit() { return g_inInit ? 1 : 0; }
extern "C" __attribute__((visibility("default"))) void ExitQT() { ++g_exits; }
extern "C" __attribute__((visibility("default"))) int FakeInitCalls() { return g_inits; }
extern "C" __attribute__((visibility("default"))) int FakeExitCalls() { return g_exits; }
