#pragma once
// What the requests of this library share: libcurl's set-up, the redirect bounds and the
// timing of a finished request. Used inside the library only.
#include <chrono>
#include <cstdint>

#include "net/http.h"
#include "net/stream_get.h"

namespace net::detail {

// Sets up libcurl once per process; every net call does it on its own.
void EnsureInitialised();

// Sets a request up to follow at most kMaxRedirects redirects, only to http and https.
void FollowRedirects(void* curl);

// Fills the connect, request and read parts from the finished handle.
void ReadCallTimes(void* curl, bool bodyCame, CallTimes& times);
int64_t MsSince(std::chrono::steady_clock::time_point start);

// Runs one streamed GET on a handle the caller made (fresh, or reset after an earlier
// request); the handle is left open, its connection kept in its cache.
StreamResult RunStream(void* curl, const StreamRequest& request);

}  // namespace net::detail
