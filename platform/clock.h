#pragma once
#include <cstdint>

#include "platform/platform_export.h"

namespace platform {

// Milliseconds of a monotonic clock: for elapsed times and time-outs, never wall time.
QUORVANE_PLATFORM_API uint64_t NowMs();

QUORVANE_PLATFORM_API void SleepMs(int ms);

}  // namespace platform
