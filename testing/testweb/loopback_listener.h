#pragma once
// The socket side the test servers share: a listener on a free loopback port and a thread
// that takes connections one after another and hands each to its server. Stop wakes the
// thread (and any wait on WakeFd) and closes every connection the server chose to hold.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testweb {

class LoopbackListener {
public:
    using Serve = std::function<void(int fd)>;
    // Listens at once; `what` names the server in the error thrown when it cannot. The
    // server owns the descriptor it is given: it closes it or hands it to Hold.
    LoopbackListener(const std::string& what, Serve serve);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return m_port; }
    // Readable once Stop has begun; poll it beside a connection to give up in time.
    int WakeFd() const { return m_wake[0]; }
    bool Stopping() const { return m_stop; }
    // Keeps a connection open, unanswered, until Stop. Only from the serving thread.
    void Hold(int fd) { m_held.push_back(fd); }
    // Closes the held connections and the listener and joins the thread; idempotent.
    void Stop();

private:
    void Run();

    Serve m_serve;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::vector<int> m_held;
    std::thread m_thread;
};

// Sends every byte unless the peer goes away; false then.
bool SendAll(int fd, const void* data, size_t n);

}  // namespace testweb
