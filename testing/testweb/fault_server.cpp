/*
 * Serves one fixed body over HTTP on loopback and spoils the answers in one chosen way, so that a
 * client's handling of bad servers can be exercised. The listener's thread calls Serve for one
 * connection at a time; Serve reads a single request head, then answers by itself or, for the
 * range faults, through ServeRanges. A connection ends either closed here or handed to the
 * listener's Hold, which leaves it open for the client to wait on. Request heads are shared with
 * other threads under m_mutex, while the fault offsets and the trickle pace are atomics, so they
 * can be changed while the server runs.
 */
#include "testing/testweb/fault_server.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <cstdlib>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testweb {

namespace {

// Compared before each read of at most 4096 bytes, so a head can grow to 65536 + 4096 bytes before
// it is refused.
constexpr size_t kMaxHead = 64 * 1024;

// The phrase goes into the status line and, for kWrongStatus, is the body too. A status not listed
// still gets a well-formed line, with a generic word.
const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// The ranges of a "Range: bytes=..." header, clamped to the body; empty when none is usable.
std::vector<std::pair<size_t, size_t>> AskedRanges(const std::string& head, size_t size) {
    std::vector<std::pair<size_t, size_t>> ranges;
    const size_t at = head.find("Range: bytes=");
    if (at == std::string::npos || size == 0) return ranges;
    // 13 is the length of "Range: bytes=", so p starts at the first number.
    const char* p = head.c_str() + at + 13;
    for (;;) {
        char* end = nullptr;
        const size_t first = std::strtoul(p, &end, 10);
        // A suffix range such as "-500" stops the parse here: strtoul takes the minus as a sign,
        // and no '-' follows the number. Ranges gathered before this point are kept.
        if (end == p || *end != '-') break;
        p = end + 1;
        size_t last = size - 1;
        // With a body of 1000 bytes, "900-2000" becomes 900 to 999, and the open "900-" gives the
        // same through the default above.
        if (std::isdigit(static_cast<unsigned char>(*p))) last = std::min<size_t>(std::strtoul(p, &end, 10), size - 1);
        else end = const_cast<char*>(p);
        // A range that starts past the end, or runs backwards, is left out without ending the
        // parse, so later ones still count.
        if (first <= last) ranges.emplace_back(first, last);
        if (*end != ',') break;
        p = end + 1;
    }
    return ranges;
}

// `data` gzipped, as a server's "Content-Encoding: gzip" sends it.
std::string Gzipped(const uint8_t* data, size_t n) {
    z_stream z{};
    // Window bits of 31 are 15 for the largest window plus 16, which makes zlib write a gzip
    // header and trailer instead of its own.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives the worst case for this input, so one deflate call with Z_FINISH can
    // write everything; the string is cut to the real size afterwards.
    std::string out(deflateBound(&z, static_cast<uLong>(n)), '\0');
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a new Fault
// without a name. The "?" is for values outside the enum.
const char* FaultName(Fault f) {
    switch (f) {
        case Fault::kTruncatedBody:
            return "truncated_body";
        case Fault::kReset:
            return "reset";
        case Fault::kStall:
            return "stall";
        case Fault::kWrongStatus:
            return "wrong_status";
        case Fault::kRangeIgnored:
            return "range_ignored";
        case Fault::kStallMidBody:
            return "stall_mid_body";
        case Fault::kRangesCloseEach:
            return "ranges_close_each";
        case Fault::kMultiBadBoundary:
            return "multi_bad_boundary";
        case Fault::kMultiPartOutside:
            return "multi_part_outside";
        case Fault::kMultiStall:
            return "multi_stall";
        case Fault::kWrongRangeFrom:
            return "wrong_range_from";
        case Fault::kStallFrom:
            return "stall_from";
        case Fault::kRedirectFrom:
            return "redirect_from";
        case Fault::kLongRangeFrom:
            return "long_range_from";
        case Fault::kLongRangeLengthFrom:
            return "long_range_length_from";
        case Fault::kEncodedRangeFrom:
            return "encoded_range_from";
        case Fault::kTrickleFrom:
            return "trickle_from";
    }
    return "?";
}

// The callback keeps a pointer to this object, which holds because the class can be neither copied
// nor moved.
FaultServer::FaultServer(std::vector<uint8_t> body, Fault fault, int status)
    : m_body(std::move(body)),
      m_fault(fault),
      m_status(status),
      m_listener("fault server", [this](int fd) { Serve(fd); }) {}

FaultServer::~FaultServer() { Stop(); }

std::string FaultServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_listener.port()) + "/" + path;
}

// Returns a copy taken under the lock, since the serving thread may append to the list at the same
// time.
std::vector<std::string> FaultServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void FaultServer::Stop() { m_listener.Stop(); }

// Reads up to the blank line that ends the request head; false when the client went
// away, the head is too long or the server is stopping.
bool FaultServer::ReadRequest(int fd, std::string& head) {
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > kMaxHead) return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_listener.WakeFd(), POLLIN, 0}};
        // The five seconds apply to each wait, not to the whole head. Running out of them counts
        // as failure, like a client that left.
        int r = poll(fds, 2, 5000);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (fds[1].revents & POLLIN)) return false;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        head.append(buf, static_cast<size_t>(n));
    }
    // Drops the blank line and whatever was read after it, so a logged head ends with its last
    // header's text. Only complete heads are logged.
    head.resize(head.find("\r\n\r\n"));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(head);
    return true;
}

void FaultServer::Serve(int fd) {
    // Comes before ReadRequest, so these connections add nothing to Requests().
    if (m_fault == Fault::kStall) {
        m_listener.Hold(fd);  // never read, never answered
        return;
    }
    std::string head;
    if (!ReadRequest(fd, head)) {
        close(fd);
        return;
    }
    const bool is_head = head.compare(0, 5, "HEAD ") == 0;
    // Relies on the order of the enum: a fault declared from kRangesCloseEach on goes to
    // ServeRanges, an earlier one needs its own case in the switch below.
    if (m_fault >= Fault::kRangesCloseEach) {
        if (!ServeRanges(fd, head)) {
            m_listener.Hold(fd);
            return;
        }
        shutdown(fd, SHUT_WR);
        close(fd);
        return;
    }
    std::string reply;
    const std::string length = std::to_string(m_body.size());
    switch (m_fault) {
        case Fault::kReset: {
            linger l{1, 0};  // close with RST instead of FIN
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            close(fd);
            return;
        }
        case Fault::kTruncatedBody:
            reply =
                "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                length + "\r\nConnection: close\r\n\r\n";
            SendAll(fd, reply.data(), reply.size());
            // A body of 1001 bytes is announced as 1001 and stops after 500. A HEAD request gets
            // the headers alone, which is a complete answer.
            if (!is_head) SendAll(fd, m_body.data(), m_body.size() / 2);
            break;
        case Fault::kWrongStatus: {
            const std::string text = std::string(Reason(m_status)) + "\n";
            reply =
                "HTTP/1.1 " + std::to_string(m_status) + " " + Reason(m_status) +
                "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
                "\r\nConnection: close\r\n\r\n";
            if (!is_head) reply += text;
            SendAll(fd, reply.data(), reply.size());
            break;
        }
        case Fault::kRangeIgnored:
            reply =
                "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                length + "\r\nConnection: close\r\n\r\n";
            SendAll(fd, reply.data(), reply.size());
            if (!is_head) SendAll(fd, m_body.data(), m_body.size());
            break;
        case Fault::kStallMidBody: {
            // A range "bytes=N-" is answered from N, as a server that then stops sending.
            size_t from = 0;
            const size_t range = head.find("Range: bytes=");
            // strtoul stops at the '-', so the end asked for is ignored: of 1000 bytes,
            // "bytes=100-199" is answered as 100-999/1000 with a length of 900, and 64 bytes are
            // sent.
            if (range != std::string::npos) from = std::strtoul(head.c_str() + range + 13, nullptr, 10);
            // Keeps the unsigned subtraction below from wrapping and the body pointer within the
            // data.
            if (from > m_body.size()) from = m_body.size();
            const size_t rest = m_body.size() - from;
            reply = (range != std::string::npos ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                                      std::to_string(from) + "-" +
                                                      std::to_string(m_body.size() - 1) + "/" + length + "\r\n"
                                                : std::string("HTTP/1.1 200 OK\r\n")) +
                    "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(rest) +
                    "\r\n\r\n";
            SendAll(fd, reply.data(), reply.size());
            if (is_head) break;
            SendAll(fd, m_body.data() + from, std::min<size_t>(rest, 64));
            m_listener.Hold(fd);  // the rest never comes
            return;
        }
        case Fault::kStall:
            break;
        default:  // the range faults, answered above
            break;
    }
    shutdown(fd, SHUT_WR);
    close(fd);
}

bool FaultServer::SendBody(int fd, const void* data, size_t n, bool trickle) {
    if (!trickle) return SendAll(fd, data, n);
    const auto* bytes = static_cast<const char*>(data);
    for (size_t done = 0; done < n;) {
        // At least one byte goes out each round, so a pace of 0 still makes progress. Five bytes
        // at a pace of 2 go as 2, 2 and 1, with no wait after the last.
        const size_t piece = std::min(n - done, std::max<size_t>(1, m_trickleBytes.load()));
        if (!SendAll(fd, bytes + done, piece)) return false;
        done += piece;
        if (done == n) break;
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_listener.WakeFd(), POLLIN, 0}};
        // The poll is also the pause between pieces: a timeout is the normal case and leads to the
        // next piece. The listener's thread stays here meanwhile, so other connections wait.
        const int r = poll(fds, 2, m_trickleMs.load());
        // The server stops, or the client closed its side (it sends nothing more on a
        // connection it waits on).
        if (r < 0 && errno != EINTR) return false;
        if (r > 0 && ((fds[1].revents & POLLIN) || (fds[0].revents & (POLLIN | POLLHUP | POLLERR))))
            return false;
    }
    return true;
}

bool FaultServer::ServeRanges(int fd, const std::string& head) {
    const bool is_head = head.compare(0, 5, "HEAD ") == 0;
    const std::string length = std::to_string(m_body.size());
    std::vector<std::pair<size_t, size_t>> ranges = AskedRanges(head, m_body.size());
    // Only the first range decides, and the upper bound is excluded: with offsets 1000 and 2000, a
    // range starting at 1000 is hit, one starting at 999 or 2000 is not.
    const bool late =
        !ranges.empty() && ranges[0].first >= m_faultFrom.load() && ranges[0].first < m_faultTo.load();
    std::string reply;
    if (m_fault == Fault::kStallFrom && late) return false;
    // The spaces tie the match to the target in the request line. Without this test the redirected
    // request, which asks for the same range, would be redirected again without end.
    if (m_fault == Fault::kRedirectFrom && late && head.find(" /moved.kvr ") == std::string::npos) {
        reply = "HTTP/1.1 302 Found\r\nLocation: /moved.kvr\r\nContent-Length: 0\r\n\r\n";
        SendAll(fd, reply.data(), reply.size());
        return true;
    }
    const bool trickle = m_fault == Fault::kTrickleFrom && late;
    // Also the way out for a range header with no usable range, which gets 200 and the whole body
    // rather than an error.
    if (ranges.empty()) {
        reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                length + "\r\n\r\n";
        SendAll(fd, reply.data(), reply.size());
        if (!is_head) SendAll(fd, m_body.data(), m_body.size());
        return true;
    }
    if (ranges.size() == 1) {
        auto [a, b] = ranges[0];
        if (m_fault == Fault::kWrongRangeFrom && late) {
            // The header below is built from the moved values, so the answer agrees with itself
            // but not with the request: 100-199 becomes 116-215. Near the end both clamp, so
            // 990-999 of 1000 bytes becomes 999-999.
            a = std::min(a + 16, m_body.size() - 1);
            b = std::min(b + 16, m_body.size() - 1);
        }
        const std::string range = "Content-Range: bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" + length;
        const bool longBody = late && (m_fault == Fault::kLongRangeFrom || m_fault == Fault::kLongRangeLengthFrom);
        if (longBody) {
            // The range named, the whole file sent; the end of the body is the connection's.
            reply = "HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n" + range + "\r\n" +
                    (m_fault == Fault::kLongRangeLengthFrom ? "Content-Length: " + length + "\r\n" : std::string()) +
                    "Connection: close\r\n\r\n";
            SendAll(fd, reply.data(), reply.size());
            if (!is_head) SendAll(fd, m_body.data(), m_body.size());
            return true;
        }
        if (m_fault == Fault::kEncodedRangeFrom && late) {
            // The length of the bytes before they were encoded, as a proxy that compresses
            // and keeps the length sends it.
            std::string encoded = Gzipped(m_body.data() + a, b - a + 1);
            // Short or dense ranges grow when gzipped and are cut here; ranges that shrink are
            // padded. Either way the body has exactly the announced length.
            encoded.resize(b - a + 1, '\0');
            reply = "HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n" + range +
                    "\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(encoded.size()) + "\r\n\r\n";
            SendAll(fd, reply.data(), reply.size());
            if (!is_head) SendAll(fd, encoded.data(), encoded.size());
            return true;
        }
        reply = "HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n" + range +
                "\r\nContent-Length: " + std::to_string(b - a + 1) + "\r\n\r\n";
        SendAll(fd, reply.data(), reply.size());
        if (!is_head) SendBody(fd, m_body.data() + a, b - a + 1, trickle);
        return true;
    }
    const std::string boundary = "00000000000000000042";
    // Differs from the announced boundary in its last digit only. Having the same length, it
    // leaves the size sums below unchanged.
    const std::string used = m_fault == Fault::kMultiBadBoundary ? "00000000000000000043" : boundary;
    std::string body;
    for (size_t i = 0; i < ranges.size(); ++i) {
        auto [a, b] = ranges[i];
        if (m_fault == Fault::kMultiPartOutside && i == 0) {
            // Moves the part's bytes and its Content-Range together, 100-199 becoming 101-199. A
            // one-byte range has no room to move and stays as asked.
            a = std::min(a + 1, b);
        }
        body += "\r\n--" + used + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
                std::to_string(a) + "-" + std::to_string(b) + "/" + length + "\r\n\r\n";
        body.append(reinterpret_cast<const char*>(m_body.data()) + a, b - a + 1);
        if (m_fault == Fault::kMultiStall && i == 0) break;
    }
    // The 8 covers the closing delimiter's two line breaks and two pairs of dashes, which is 28
    // bytes with the 20-character boundary. The stall announces 1000 bytes that never follow, so
    // the client keeps waiting.
    const size_t announced = m_fault == Fault::kMultiStall ? body.size() + 1000 : body.size() + used.size() + 8;
    if (m_fault != Fault::kMultiStall) body += "\r\n--" + used + "--\r\n";
    reply = "HTTP/1.1 206 Partial Content\r\nContent-Type: multipart/byteranges; boundary=" + boundary +
            "\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n";
    SendAll(fd, reply.data(), reply.size());
    if (!is_head) SendBody(fd, body.data(), body.size(), trickle);
    // A HEAD answer is already complete without a body, so even the stall lets that connection
    // close.
    return m_fault != Fault::kMultiStall || is_head;
}

}  // namespace testweb
