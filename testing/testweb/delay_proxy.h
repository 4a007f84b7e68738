#pragma once
// A TCP proxy on 127.0.0.1 that holds every chunk it passes on for a set time in each
// direction, so a loopback server behaves like one at the far end of a slow link: a request
// and its answer cost a round trip, and a new connection costs one more before its first
// byte reaches the server (standing in for the handshake). Bandwidth is not limited.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

namespace testweb {

struct DelayOptions {
    int upMs = 0;         // client to server, per chunk
    int downMs = 0;       // server to client, per chunk
    int firstByteMs = 0;  // more before a connection's first bytes go to the server
};

class DelayProxy {
public:
    // Listens on a free loopback port at once and forwards to 127.0.0.1:targetPort.
    DelayProxy(int targetPort, DelayOptions options);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    int port() const { return m_port; }
    // Connections accepted so far.
    int Connections() const { return m_connections.load(); }
    // Closes every connection and the listener and joins the thread; idempotent.
    void Stop();

private:
    void Run();

    int m_target;
    DelayOptions m_options;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

}  // namespace testweb
