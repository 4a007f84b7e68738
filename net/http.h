#pragma once
#include <cstdint>
#include <string>

namespace net {

// Time-outs of one request; connect 10 s and 30 s without progress unless given.
struct Timeouts {
    int connectMs = 10000;
    int stallMs = 30000;
};

struct SizeResult {
    int64_t size = -1;     // Content-Length, -1 when unknown or on failure
    long status = 0;       // HTTP status, 0 when no answer came
    std::string error;     // what went wrong, empty on success
};

// Asks the server for the size of a resource with a HEAD request. `userAgent` empty sends
// no agent header. Every request follows the environment's proxy settings.
SizeResult QueryContentLength(const std::string& url, const std::string& userAgent,
                              const Timeouts& timeouts = Timeouts());

// Sets up libcurl once per process; every net call does it on its own.
void EnsureInitialised();

}  // namespace net
