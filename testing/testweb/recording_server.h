#pragma once
// A loopback HTTP server that records every request whole (head and body) and answers each
// as the test says: a sound answer, bytes as they stand (a lying length, no HTTP at all),
// after a delay, never, or with a reset. Requests are served one after another on the
// server's own thread; each answer closes its connection.

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testing/testweb/loopback_listener.h"

namespace testweb {

struct RecordedRequest {
    std::string head;  // request line and headers, without the blank line
    std::string body;  // exactly the bytes its Content-Length announced

    std::string Method() const { return head.substr(0, head.find(' ')); }
    std::string Path() const;
    // The value of a header (name in any case), trimmed; empty when the request has none.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

struct Answer {
    std::string bytes;  // sent as they stand
    int delayMs = 0;    // waited before sending (a Stop ends the wait)
    bool hold = false;  // never answered; the connection stays open until Stop
    bool reset = false; // the connection is reset (RST) instead of answered
    bool holdAfter = false;  // the bytes are sent, then the connection stays open until Stop

    // "HTTP/1.1 <status>" with the body, its Content-Length unless told otherwise (a
    // negative length leaves the header out) and "Connection: close".
    static Answer Http(int status, std::string body, long long announcedLength = -2,
                       const std::string& extraHeaders = {});
    static Answer Raw(std::string bytes);
    static Answer Held();
    static Answer Reset();
};

class RecordingServer {
public:
    using Handler = std::function<Answer(const RecordedRequest&)>;
    // Starts listening on a free loopback port at once.
    explicit RecordingServer(Handler handler);
    explicit RecordingServer(Answer answer);
    ~RecordingServer();
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    int port() const { return m_listener.port(); }
    // "http://127.0.0.1:PORT" (no slash), and that with a path.
    std::string Host() const;
    std::string Url(const std::string& path) const;
    // Replaces the answers from now on.
    void SetHandler(Handler handler);
    std::vector<RecordedRequest> Requests() const;
    size_t RequestCount() const;
    // Closes every connection and the listener and joins the thread; idempotent.
    void Stop();

private:
    void Serve(int fd);
    bool Read(int fd, RecordedRequest& request);
    bool Wait(int ms);  // false when stopped meanwhile

    Handler m_handler;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
    LoopbackListener m_listener;  // last: it serves from its thread as soon as it is made
};

}  // namespace testweb
