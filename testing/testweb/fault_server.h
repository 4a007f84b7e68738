#pragma once
// A small HTTP server on 127.0.0.1 that misbehaves on purpose, for the faults nginx
// cannot be made to show. It serves one body at every path, on its own thread.

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "testing/testweb/loopback_listener.h"

namespace testweb {

enum class Fault {
    kTruncatedBody,  // full Content-Length announced, half the body sent, then close
    kReset,          // the request is read, then the connection is reset (RST)
    kStall,          // accepted, never answered; held open until Stop
    kWrongStatus,    // every request gets the configured status and a short body
    kRangeIgnored,   // range requests get 200 and the whole body
    kStallMidBody,   // HEAD answered; a GET gets its headers and 64 body bytes, then nothing
                     // more, held open until Stop
    // The faults below answer ranges ("bytes=a-b,c-d", multipart/byteranges for several) as
    // a sound server does, except where they say; each closes the connection after its
    // answer without announcing it.
    kRangesCloseEach,       // nothing else wrong
    kMultiBadBoundary,      // a multi-range answer's parts use another boundary than announced
    kMultiPartOutside,      // a multi-range answer's first part starts one byte later than asked
    kMultiStall,            // a multi-range answer stops after its first part, held open
    kWrongRangeFrom,        // a single range from the fault offset on: bytes and Content-Range
                            // of the range 16 bytes further
    kStallFrom,             // requests for ranges from the fault offset on are never answered
    kRedirectFrom,          // requests for ranges from the fault offset on are sent (302) to
                            // /moved.kvr, which is served soundly
    kLongRangeFrom,         // a single range from the fault offset on: its Content-Range, no
                            // Content-Length, and the whole file as the body
    kLongRangeLengthFrom,   // as kLongRangeFrom with the whole file's Content-Length
    kEncodedRangeFrom,      // a single range from the fault offset on: its Content-Range and
                            // Content-Length, "Content-Encoding: gzip" and the range's bytes
                            // gzipped, cut or padded with zeros to the range's length
    kTrickleFrom,           // answers from the fault offset on come whole and right, their
                            // bodies a few bytes at a time (SetTrickle)
};

const char* FaultName(Fault f);

class FaultServer {
public:
    // Starts listening on a free loopback port at once. status is used by kWrongStatus.
    FaultServer(std::vector<uint8_t> body, Fault fault, int status = 500);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    int port() const { return m_listener.port(); }
    // The "...From" faults hit requests whose first range starts in [from, to) of the body;
    // every request unless set.
    void SetFaultRange(size_t from, size_t to = SIZE_MAX) {
        m_faultFrom = from;
        m_faultTo = to;
    }
    // kTrickleFrom sends `bytes` body bytes every `intervalMs` (2 every second unless set).
    void SetTrickle(size_t bytes, int intervalMs) {
        m_trickleBytes = bytes;
        m_trickleMs = intervalMs;
    }
    std::string Url(const std::string& path = "book.kvr") const;
    // Request heads received so far (request line and headers).
    std::vector<std::string> Requests() const;
    // Closes every connection and the listener and joins the thread; idempotent.
    void Stop();

private:
    void Serve(int fd);
    // Answers a range request by the range faults; false when the connection is held.
    bool ServeRanges(int fd, const std::string& head);
    bool ReadRequest(int fd, std::string& head);
    // Sends a body, a few bytes at a time when `trickle`; false once the client went away or
    // the server stops.
    bool SendBody(int fd, const void* data, size_t n, bool trickle);

    std::vector<uint8_t> m_body;
    Fault m_fault;
    int m_status;
    std::atomic<size_t> m_faultFrom{0};
    std::atomic<size_t> m_faultTo{SIZE_MAX};
    std::atomic<size_t> m_trickleBytes{2};
    std::atomic<int> m_trickleMs{1000};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    LoopbackListener m_listener;  // last: it serves from its thread as soon as it is made
};

}  // namespace testweb
