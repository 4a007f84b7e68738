// A stand-in for the 3D viewer's library: its factory makes nothing, and its preparation
// counts its calls and keeps the thread that ran the last, for the media host's tests.
#include <atomic>
#include <thread>

namespace players {
class IHostedModel;
}

namespace {
std::atomic<int> g_prepares{0};
std::thread::id g_preparedOn;
}  // namespace

extern "C" __attribute__((visibility("default"))) players::IHostedModel* QuorvaneCreateHostedModel() { return nullptr; }
extern "C" __attribute__((visibility("default"))) void QuorvanePrepareHostedModel() {
    g_preparedOn = std::this_thread::get_id();
    ++g_prepares;
}
extern "C" __attribute__((visibility("default"))) int FakePrepareCalls() { return g_prepares.load(); }
extern "C" __attribute__((visibility("default"))) std::thread::id* FakePreparedOn() { return &g_preparedOn; }
