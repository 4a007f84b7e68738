#include "testing/testweb/delay_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

namespace testweb {
namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point due;
    std::string data;  // empty: the sender closed its side
    size_t sent = 0;
};

// One direction of a connection: bytes read from `from`, held, then written to `to`.
struct Pipe {
    int from = -1;
    int to = -1;
    std::deque<Chunk> held;
    bool readEnded = false;  // `from` closed its side (or failed)
    bool done = false;       // the end was passed on
};

struct Link {
    Pipe up;    // client to server
    Pipe down;  // server to client
    bool firstSent = false;
    bool broken = false;
};

// Non-blocking, and every chunk sent as soon as it is due: with Nagle's rule on, a chunk
// following one the peer has not acknowledged yet would wait for the peer's delayed
// acknowledgement (40 ms here), a wait no link and no keep-alive server (nginx sets
// TCP_NODELAY) adds.
void PrepareSocket(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int ConnectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    PrepareSocket(fd);
    return fd;
}

// Reads what has come on the pipe's source into a held chunk; false when the link broke.
bool ReadInto(Pipe& p, int delayMs) {
    char buf[65536];
    const ssize_t n = recv(p.from, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    const auto due = Clock::now() + std::chrono::milliseconds(delayMs);
    if (n <= 0) {
        p.readEnded = true;
        p.held.push_back(Chunk{due, std::string(), 0});
        return n == 0;
    }
    p.held.push_back(Chunk{due, std::string(buf, static_cast<size_t>(n)), 0});
    return true;
}

// Writes the chunks that are due; false when the link broke.
bool WriteDue(Pipe& p, Clock::time_point now) {
    while (!p.held.empty() && p.held.front().due <= now) {
        Chunk& c = p.held.front();
        if (c.data.empty()) {
            shutdown(p.to, SHUT_WR);
            p.done = true;
            p.held.pop_front();
            continue;
        }
        const ssize_t n = send(p.to, c.data.data() + c.sent, c.data.size() - c.sent, MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        c.sent += static_cast<size_t>(n);
        if (c.sent < c.data.size()) return true;
        p.held.pop_front();
    }
    return true;
}

}  // namespace

DelayProxy::DelayProxy(int targetPort, DelayOptions options)
    : m_target(targetPort), m_options(options) {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0 || pipe2(m_wake, O_CLOEXEC) != 0) throw std::runtime_error("proxy socket failed");
    const int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listen, 64) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(m_listen);
        close(m_wake[0]);
        close(m_wake[1]);
        throw std::runtime_error("proxy cannot listen");
    }
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Run(); });
}

DelayProxy::~DelayProxy() { Stop(); }

void DelayProxy::Stop() {
    if (!m_thread.joinable()) return;
    char c = 1;
    (void)!write(m_wake[1], &c, 1);
    m_thread.join();
    close(m_listen);
    close(m_wake[0]);
    close(m_wake[1]);
}

void DelayProxy::Run() {
    std::list<Link> links;
    for (;;) {
        const auto now = Clock::now();
        // Pass on what is due, and drop the links that are over.
        for (auto it = links.begin(); it != links.end();) {
            Link& l = *it;
            if (!l.broken && !l.firstSent && !l.up.held.empty()) {
                // The first bytes also wait for the handshake's round trip.
                l.up.held.front().due += std::chrono::milliseconds(m_options.firstByteMs);
                l.firstSent = true;
            }
            if (!l.broken) l.broken = !WriteDue(l.up, now) || !WriteDue(l.down, now);
            if (l.broken || (l.up.done && l.down.done)) {
                close(l.up.from);
                close(l.up.to);
                it = links.erase(it);
            } else {
                ++it;
            }
        }
        std::vector<pollfd> fds = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        std::vector<std::pair<Link*, bool>> owners;  // link and whether the fd is the client's
        auto next = Clock::time_point::max();
        for (Link& l : links) {
            for (Pipe* p : {&l.up, &l.down}) {
                // A chunk the peer had no room for is tried again a moment later.
                if (!p->held.empty()) next = std::min(next, p->held.front().due);
                // A source that has ended is not watched: it would report its end again and again.
                fds.push_back({p->readEnded ? -1 : p->from, POLLIN, 0});
                owners.emplace_back(&l, p == &l.up);
            }
        }
        int timeout = -1;
        if (next != Clock::time_point::max())
            timeout = static_cast<int>(std::max<int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1));
        const int r = poll(fds.data(), fds.size(), timeout);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (fds[1].revents & POLLIN)) break;
        if (fds[0].revents & POLLIN) {
            const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                ++m_connections;
                const int server = ConnectTo(m_target);
                if (server < 0) {
                    close(client);
                } else {
                    PrepareSocket(client);
                    Link l;
                    l.up.from = client;
                    l.up.to = server;
                    l.down.from = server;
                    l.down.to = client;
                    links.push_back(std::move(l));
                }
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Link& l = *owners[i - 2].first;
            Pipe& p = owners[i - 2].second ? l.up : l.down;
            if (!p.readEnded && !l.broken)
                l.broken = !ReadInto(p, owners[i - 2].second ? m_options.upMs : m_options.downMs);
        }
    }
    for (Link& l : links) {
        close(l.up.from);
        close(l.up.to);
    }
}

}  // namespace testweb
