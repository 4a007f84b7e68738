#pragma once
// A small HTTP server on 127.0.0.1 that misbehaves on purpose, for the faults nginx
// cannot be made to show. It serves one body at every path, on its own thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testweb {

enum class Fault {
    kTruncatedBody,  // full Content-Length announced, half the body sent, then close
    kReset,          // the request is read, then the connection is reset (RST)
    kStall,          // accepted, never answered; held open until Stop
    kWrongStatus,    // every request gets the configured status and a short body
    kRangeIgnored,   // range requests get 200 and the whole body
    kStallMidBody,   // HEAD answered; a GET gets its headers and 64 body bytes, then nothing
                     // more, held open until Stop
};

const char* FaultName(Fault f);

class FaultServer {
public:
    // Starts listening on a free loopback port at once. status is used by kWrongStatus.
    FaultServer(std::vector<uint8_t> body, Fault fault, int status = 500);
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    int port() const { return m_port; }
    std::string Url(const std::string& path = "book.kvr") const;
    // Request heads received so far (request line and headers).
    std::vector<std::string> Requests() const;
    // Closes every connection and the listener and joins the thread; idempotent.
    void Stop();

private:
    void Run();
    void Serve(int fd);
    bool ReadRequest(int fd, std::string& head);

    std::vector<uint8_t> m_body;
    Fault m_fault;
    int m_status;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::vector<int> m_held;  // stalled connections, closed on Stop
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

}  // namespace testweb
