#pragma once
// The one form POST of this library: the body goes out byte for byte with its length and
// nothing else a browser would add (no content type, no "Expect", no accepted types, no
// referrer), and the answer is read into a buffer bounded by the caller, never by what the
// server announces.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"
#include "net/net_export.h"
#include "net/stream_get.h"

namespace net {

struct PostRequest {
    std::string url;        // http or https; redirects are not followed
    std::string_view body;  // sent as it stands, with exactly this length; may be empty
    std::string userAgent;  // empty: no agent header
    // Connect 10 s and 30 s without progress unless lowered, and the whole request 60 s.
    Timeouts timeouts;
    int totalMs = 60000;
    // Answer bytes kept at most; a longer body ends the transfer as "over the bound".
    size_t maxBody = 1 << 20;
    // Asked while the request runs (at least about once a second); true ends it.
    std::function<bool()> abort;
};

struct PostResult {
    StreamEnd end = StreamEnd::kFailed;  // kStopped: the body ran past maxBody
    long status = 0;                     // 0 when no answer's head arrived
    int64_t contentLength = -1;          // as announced; -1 when the answer named none
    std::vector<uint8_t> body;           // the bytes received, at most maxBody
    bool overBound = false;              // the body ran past maxBody (only maxBody bytes kept)
    bool shortBody = false;              // the body ended before its announced length
    bool chunked = false;                // the body came in chunks (its length was not announced)
    int code = 0;                        // the transfer library's error number, 0 when none
    std::string error;                   // what went wrong, empty when the answer came whole

    // An answer that arrived whole: a status, every announced byte and no more than the bound.
    bool Whole() const { return end == StreamEnd::kComplete && status != 0 && !overBound && !shortBody; }
};

// Posts the body and reads the answer. Every request follows the environment's proxy
// settings and asks caches along the way for a fresh answer.
QUORVANE_NET_API PostResult Post(const PostRequest& request);

}  // namespace net
