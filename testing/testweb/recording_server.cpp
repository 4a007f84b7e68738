/*
 * Reads one HTTP request from each connection, records it and plays back the answer a handler
 * chooses. The listener's thread calls Serve, which has Read collect the head and body, stores the
 * request, asks the handler and then sends, delays, resets or holds. The test's threads share
 * m_requests and m_handler with that thread, both under m_mutex. Read and Wait also watch the
 * listener's wake descriptor, so that Stop need not sit out their timeouts.
 */
#include "testing/testweb/recording_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace testweb {

namespace {

constexpr size_t kMaxRecordedHead = 64 * 1024;
constexpr size_t kMaxRecordedBody = 64 << 20;

std::string TrimValue(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

}  // namespace

// The second word of the request line, query included: "GET /a?b=1 HTTP/1.1" gives "/a?b=1".
std::string RecordedRequest::Path() const {
    const size_t a = head.find(' ');
    if (a == std::string::npos) return {};
    const size_t b = head.find(' ', a + 1);
    return head.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

// Tells a header with an empty value from a missing one, which Header cannot. The colon must
// follow the name directly, so "Content" does not match "Content-Length: 5".
bool RecordedRequest::HasHeader(const std::string& name) const {
    size_t at = head.find("\r\n");
    while (at != std::string::npos) {
        const size_t start = at + 2;
        if (head.size() > start + name.size() && head[start + name.size()] == ':' &&
            strncasecmp(head.c_str() + start, name.c_str(), name.size()) == 0)
            return true;
        at = head.find("\r\n", start);
    }
    return false;
}

std::string RecordedRequest::Header(const std::string& name) const {
    size_t at = head.find("\r\n");
    while (at != std::string::npos) {
        const size_t start = at + 2;
        // The stored head has no final line break, so for the last header this is npos: its value
        // runs to the end of the head and the loop stops after it.
        const size_t end = head.find("\r\n", start);
        if (head.size() > start + name.size() && head[start + name.size()] == ':' &&
            strncasecmp(head.c_str() + start, name.c_str(), name.size()) == 0)
            return TrimValue(head.substr(start + name.size() + 1,
                                    end == std::string::npos ? std::string::npos : end - start - name.size() - 1));
        at = end;
    }
    return {};
}

// With the body "abc", the default -2 announces 3, a given 10 announces 10 though three bytes
// follow, and -1 leaves the header out. Each line in extraHeaders must bring its own "\r\n",
// because "Connection: close" is appended right behind.
Answer Answer::Http(int status, std::string body, long long announcedLength, const std::string& extraHeaders) {
    Answer a;
    a.bytes = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Status") + "\r\n";
    if (announcedLength == -2) announcedLength = static_cast<long long>(body.size());
    if (announcedLength >= 0) a.bytes += "Content-Length: " + std::to_string(announcedLength) + "\r\n";
    a.bytes += extraHeaders + "Connection: close\r\n\r\n" + body;
    return a;
}

Answer Answer::Raw(std::string bytes) {
    Answer a;
    a.bytes = std::move(bytes);
    return a;
}

Answer Answer::Held() {
    Answer a;
    a.hold = true;
    return a;
}

Answer Answer::Reset() {
    Answer a;
    a.reset = true;
    return a;
}

RecordingServer::RecordingServer(Answer answer)
    : RecordingServer([answer](const RecordedRequest&) { return answer; }) {}

RecordingServer::RecordingServer(Handler handler)
    : m_handler(std::move(handler)), m_listener("recording server", [this](int fd) { Serve(fd); }) {}

RecordingServer::~RecordingServer() { Stop(); }

std::string RecordingServer::Host() const { return "http://127.0.0.1:" + std::to_string(m_listener.port()); }

std::string RecordingServer::Url(const std::string& path) const {
    return Host() + (path.empty() || path[0] != '/' ? "/" : "") + path;
}

// A request whose handler was already copied by Serve is still answered by the old one.
void RecordingServer::SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

std::vector<RecordedRequest> RecordingServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t RecordingServer::RequestCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

void RecordingServer::Stop() { m_listener.Stop(); }

bool RecordingServer::Wait(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        // Less than a whole millisecond left rounds down to 0 and counts as done.
        if (left <= 0) return !m_listener.Stopping();
        pollfd wake{m_listener.WakeFd(), POLLIN, 0};
        const int r = poll(&wake, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        // A timeout goes round again to measure the time left; anything else, normally the wake
        // descriptor turning readable, ends the wait as stopped.
        if (r != 0) return false;
    }
}

// Returns false when the request is too large, the peer closes or fails early, nothing arrives for
// five seconds, or Stop begins. Serve then closes the connection and records nothing.
bool RecordingServer::Read(int fd, RecordedRequest& request) {
    std::string data;
    char buf[16384];
    size_t headEnd = std::string::npos;
    size_t want = 0;
    for (;;) {
        if (headEnd == std::string::npos) {
            headEnd = data.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                // The head is stored first because Header searches it for the length. Without a
                // Content-Length the body counts as empty.
                request.head = data.substr(0, headEnd);
                const std::string length = request.Header("Content-Length");
                want = length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10);
                if (want > kMaxRecordedBody) return false;
            } else if (data.size() > kMaxRecordedHead) {
                return false;
            }
        }
        // The 4 is the blank line's "\r\n\r\n": a head of 100 bytes announcing 20 is complete at
        // 124.
        if (headEnd != std::string::npos && data.size() >= headEnd + 4 + want) break;
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_listener.WakeFd(), POLLIN, 0}};
        // The five seconds start anew with each read, so they limit silence and not the whole
        // request.
        const int r = poll(fds, 2, 5000);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (fds[1].revents & POLLIN)) return false;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<size_t>(n));
    }
    request.body = data.substr(headEnd + 4, want);
    return true;
}

// Every way out must either close fd or pass it to Hold, since the listener leaves the descriptor
// to this method.
void RecordingServer::Serve(int fd) {
    RecordedRequest request;
    if (!Read(fd, request)) {
        close(fd);
        return;
    }
    Handler handler;
    {
        // The lock covers only the recording and the copy of the handler. The handler runs without
        // it, so it may itself call Requests or SetHandler. Recording comes before answering, so a
        // client that has its answer finds the request already counted.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        handler = m_handler;
    }
    const Answer answer = handler ? handler(request) : Answer::Http(404, "");
    // Checked first, so a held answer ignores its delay, reset and bytes; a reset further down
    // still waits out its delay.
    if (answer.hold) {
        m_listener.Hold(fd);
        return;
    }
    if (answer.delayMs > 0 && !Wait(answer.delayMs)) {
        close(fd);
        return;
    }
    if (answer.reset) {
        linger l{1, 0};  // close with RST instead of FIN
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(fd);
        return;
    }
    SendAll(fd, answer.bytes.data(), answer.bytes.size());
    if (answer.holdAfter) {
        m_listener.Hold(fd);
        return;
    }
    // Ending the stream tells the client where a body sent without a Content-Length stops.
    shutdown(fd, SHUT_WR);
    close(fd);
}

}  // namespace testweb
