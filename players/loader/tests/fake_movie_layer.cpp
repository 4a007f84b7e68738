// A stand-in for the movie layer's library: InitQT gives the answer it was built with, and
// both entry points count their calls for the loader's tests.
namespace {
int g_inits = 0;
int g_exits = 0;
}  // namespace

extern "C" __attribute__((visibility("default"))) int InitQT() {
    ++g_inits;
    return FAKE_INIT_ANSWER;
}
extern "C" __attribute__((visibility("default"))) void ExitQT() { ++g_exits; }
extern "C" __attribute__((visibility("default"))) int FakeInitCalls() { return g_inits; }
extern "C" __attribute__((visibility("default"))) int FakeExitCalls() { return g_exits; }
