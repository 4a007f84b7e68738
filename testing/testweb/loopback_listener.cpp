/*
 * Listens on a free loopback port and passes each accepted connection to a callback on one
 * background thread, so connections are served in turn. The port is ready before the thread
 * starts. Stop sets a flag and writes to a pipe, whose unread byte ends the accept loop's poll,
 * then joins the thread before closing the descriptors it used.
 */
#include "testing/testweb/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace testweb {

LoopbackListener::LoopbackListener(const std::string& what, Serve serve) : m_serve(std::move(serve)) {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) throw std::runtime_error(what + " cannot make its socket: " + strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0, so bind picks a free one and getsockname reads it back.
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listen, 16) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || pipe2(m_wake, O_CLOEXEC) != 0) {
        // Copied first because close may change errno.
        const std::string why = strerror(errno);
        close(m_listen);
        throw std::runtime_error(what + " cannot listen: " + why);
    }
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Run(); });
}

LoopbackListener::~LoopbackListener() { Stop(); }

void LoopbackListener::Stop() {
    if (!m_thread.joinable()) return;
    m_stop = true;
    char c = 1;
    (void)!write(m_wake[1], &c, 1);
    m_thread.join();
    for (int fd : m_held) close(fd);
    m_held.clear();
    close(m_listen);
    close(m_wake[0]);
    close(m_wake[1]);
}

void LoopbackListener::Run() {
    while (!m_stop) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int r = poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[1].revents & POLLIN)) break;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        timeval limit{2, 0};  // a client that stops reading cannot hold the thread past Stop
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // The callback takes over fd; this loop does not close it.
        m_serve(fd);
    }
}

bool SendAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        // A send that outlasts the two-second limit set in Run also ends here, as a failure.
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace testweb
