#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "net/net_export.h"

namespace net {

// Time-outs of one request; connect 10 s and 30 s without progress unless given.
struct Timeouts {
    int connectMs = 10000;
    int stallMs = 30000;
    // The whole request, connect included; 0: no bound (streamed GETs only).
    int totalMs = 0;
    // The lowest rate once the answer has begun, in bytes a second over each stall time-out
    // (its head's and body's bytes); 0: none (streamed GETs only). A server that keeps a
    // request alive with a byte now and then ends it as one that stalls.
    int minBytesPerSecond = 0;
};

// How long the parts of one request took, in milliseconds; -1 for a part that did not happen.
struct CallTimes {
    int64_t setupMs = -1;    // the request's handle made and set up
    int64_t connectMs = -1;  // a new connection made (-1: an open one was used, or none came)
    int64_t requestMs = -1;  // from the request going out until the answer's head arrived
    int64_t readMs = -1;     // the body received (-1: no body byte came)
    int64_t closeMs = -1;    // the handle closed
};

struct SizeResult {
    int64_t size = -1;     // Content-Length, -1 when unknown or on failure
    long status = 0;       // HTTP status of the final answer, 0 when no answer came
    std::string error;     // what went wrong, empty on success
    std::string finalUrl;  // where the redirects ended (the address itself when none)
    CallTimes times;       // of the last request made
};

// Redirects followed by a request, at most, and only to http and https addresses.
constexpr long kMaxRedirects = 5;

// Asks the server for the size of a resource with a HEAD request, following redirects; a
// server that refuses HEAD or names no length is asked with a one-byte range GET and its
// Content-Range. `userAgent` empty sends no agent header. Every request follows the
// environment's proxy settings. `abort`, when given, is asked while the request waits (about
// every second, or at each byte) and ends it at once when it answers true.
QUORVANE_NET_API SizeResult QueryContentLength(const std::string& url, const std::string& userAgent,
                                               const Timeouts& timeouts = Timeouts(),
                                               const std::function<bool()>& abort = {});

}  // namespace net
