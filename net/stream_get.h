#pragma once
// A GET whose body is handed to the caller piece by piece as it arrives, so that a range
// read can end as soon as enough bytes have come, a stop flag can end it at any moment,
// and a silent server cannot hold it for longer than its time-outs.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/http.h"
#include "net/net_export.h"

namespace net {

// What the answer's head said, once it has all arrived.
struct AnswerHead {
    long status = 0;
    std::string contentRange;  // the Content-Range value, empty when none
    std::string contentType;   // the Content-Type value, empty when none
    std::string contentLength; // the Content-Length value as sent, empty when none
    std::string contentEncoding; // the Content-Encoding value as sent, empty when none
};

struct StreamRequest {
    std::string url;
    std::vector<std::string> headers;  // "Name: value" lines, sent as they stand
    std::string userAgent;             // empty: no agent header
    Timeouts timeouts;
    // The most body bytes handed to the sink at once; 0 keeps curl's own (16 KB). A long
    // transfer into a file makes fewer, larger writes with more.
    long bufferSize = 0;
    // Polled while the request runs (at least about once a second); true ends it.
    std::function<bool()> abort;
    // Called once with the status before any body byte; false ends the request there.
    std::function<bool(long status)> acceptStatus;
    // Called once with the whole head of the final answer before any body byte (after
    // acceptStatus); false ends the request there as refused.
    std::function<bool(const AnswerHead& head)> acceptHead;
    // Body bytes as they arrive; false ends the transfer (enough has come, or the caller failed).
    std::function<bool(const uint8_t* data, size_t size)> sink;
};

enum class StreamEnd {
    kComplete,  // the whole body arrived
    kStopped,   // the sink asked to stop
    kRefused,   // acceptStatus refused the status
    kAborted,   // the abort check asked to stop
    kTimedOut,  // no connection within the connect time-out, no byte within the stall time-out,
                // slower than the lowest rate, or longer than the whole request's bound
    kFailed,    // connection refused or reset, body shorter than announced, ...
};

struct StreamResult {
    StreamEnd end = StreamEnd::kFailed;
    long status = 0;       // 0 when no answer's head arrived
    int64_t received = 0;  // body bytes handed to the sink
    std::string error;     // what went wrong, empty on success
    CallTimes times;
    AnswerHead head;        // of the final answer
    std::string finalUrl;   // where the redirects ended (the address itself when none)
    long connects = 0;      // new connections made (0: an open one was used)
    // The server's certificate was not trusted by this machine (the request failed).
    bool untrustedCertificate = false;
};

// Every request follows the environment's proxy settings, like QueryContentLength.
QUORVANE_NET_API StreamResult StreamGet(const StreamRequest& request);

// Body bytes every StreamGet of this process has received so far (for measurements).
QUORVANE_NET_API int64_t StreamBytesReceived();

QUORVANE_NET_API const char* StreamEndName(StreamEnd end);

}  // namespace net
