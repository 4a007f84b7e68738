/*
 * Reads elapsed milliseconds from the standard steady clock and sleeps the calling thread,
 * returning at once for zero or negative waits.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace platform {

uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace platform
