#pragma once
#include <cstdint>

namespace platform {

// Milliseconds of a monotonic clock: for elapsed times and time-outs, never wall time.
uint64_t NowMs();

void SleepMs(int ms);

}  // namespace platform
