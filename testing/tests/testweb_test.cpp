// The loopback web harness: nginx serving fixture books, and the fault server.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/variants.h"
#include "testing/kvrfixture/writer.h"
#include "testing/testweb/delay_proxy.h"
#include "testing/testweb/fault_server.h"
#include "testing/testweb/nginx_server.h"

using kvrfixture::Bytes;

namespace {

// What one transfer left behind. A status of 0 means no response status arrived, and a length of
// -1 means no Content-Length was known. The transfer's code is kept here instead of asserted,
// because the fault tests expect failures.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;
    curl_off_t length = -1;
};

// libcurl's callback for both body and headers; `out` is the string to append to. Returning a
// count other than size * n would make libcurl abort the transfer with a write error.
size_t Collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// The defaults give a server with range support and an empty rate; a test names only what it
// changes.
testweb::NginxOptions Options(const std::string& root, bool ranges = true, const char* rate = "") {
    testweb::NginxOptions o;
    o.root = root;
    o.ranges = ranges;
    o.limit_rate = rate;
    return o;
}

// Makes one blocking request on a handle of its own, so no connection is reused between calls; the
// delay proxy test counts on that when it expects two connections for two fetches. With `head`
// set, the request asks for headers alone.
Reply Fetch(const std::string& url, const char* range = nullptr, bool head = false,
            long timeout_ms = 5000) {
    Reply r;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // The "*" turns off any proxy named in the environment, which could not reach this machine's
    // loopback servers.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
    // A bound, so a stalled server ends the request instead of the test.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
    // The range is written without "bytes=", which libcurl adds. Both ends are inclusive:
    // "100-355" asks for 256 bytes, and "1000-" for everything from offset 1000.
    if (range) curl_easy_setopt(c, CURLOPT_RANGE, range);
    if (head) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    r.code = curl_easy_perform(c);
    // Read even after a failed transfer: a body cut short still leaves status 200 beside its error
    // code. It has to come before the cleanup, which frees the handle holding these values.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &r.length);
    curl_easy_cleanup(c);
    return r;
}

// Gives a test its own folder holding book.kvr, and keeps the same bytes in memory to compare
// replies against. The server is left to the test, since the options differ.
class NginxHarness : public ::testing::Test {
protected:
    void SetUp() override {
        // The stream closes when SetUp returns, so the book is fully on disk before a test starts
        // its server.
        m_book = kvrfixture::WriteKvr(kvrfixture::SmallBook());
        std::ofstream out(m_root.path() + "/book.kvr", std::ios::binary);
        out.write(reinterpret_cast<const char*>(m_book.data()),
                  static_cast<std::streamsize>(m_book.size()));
    }
    // Half-open, unlike an HTTP range: the reply to "100-355" equals Slice(100, 356). Needs from
    // <= to <= the book's size, as nothing is checked here.
    std::string Slice(size_t from, size_t to) const {
        return std::string(m_book.begin() + from, m_book.begin() + to);
    }
    kvrfixture::TempDir m_root;
    Bytes m_book;
};

}  // namespace

TEST_F(NginxHarness, RangeRequestsGet206AndHeadGetsTheLength) {
    testweb::NginxServer server(Options(m_root.path()));
    const Reply part = Fetch(server.Url("book.kvr"), "100-355");
    ASSERT_EQ(part.code, CURLE_OK) << server.ErrorLog();
    EXPECT_EQ(part.status, 206);
    EXPECT_NE(part.headers.find("206 Partial Content"), std::string::npos) << part.headers;
    EXPECT_NE(part.headers.find("Content-Range: bytes 100-355/" + std::to_string(m_book.size())),
              std::string::npos)
        << part.headers;
    EXPECT_EQ(part.body, Slice(100, 356));

    // Relies on the fixture book being longer than 1000 bytes.
    const Reply open_ended = Fetch(server.Url("book.kvr"), "1000-");
    EXPECT_EQ(open_ended.status, 206);
    EXPECT_EQ(open_ended.body, Slice(1000, m_book.size()));

    // A HEAD reply has no body, so the size can come only from the Content-Length header.
    const Reply head = Fetch(server.Url("book.kvr"), nullptr, true);
    EXPECT_EQ(head.code, CURLE_OK);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.length, static_cast<curl_off_t>(m_book.size()));
    EXPECT_TRUE(head.body.empty());

    EXPECT_EQ(Fetch(server.Url("missing.kvr")).status, 404);
}

TEST_F(NginxHarness, WithoutRangeSupportTheWholeBookComesWith200) {
    testweb::NginxServer server(Options(m_root.path(), false));
    // The same request as in the range test, now answered in full: the status alone tells a client
    // that its offsets do not apply to this body.
    const Reply r = Fetch(server.Url("book.kvr"), "100-355");
    ASSERT_EQ(r.code, CURLE_OK) << server.ErrorLog();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, Slice(0, m_book.size()));
}

TEST_F(NginxHarness, RateLimitedServerStillDeliversEverything) {
    // At 256 KiB a second, Fetch's default bound of 5 s leaves room for about 1.25 MiB; a larger
    // fixture book would need a longer timeout.
    testweb::NginxServer server(Options(m_root.path(), true, "256k"));
    const Reply r = Fetch(server.Url("book.kvr"));
    ASSERT_EQ(r.code, CURLE_OK) << server.ErrorLog();
    EXPECT_EQ(r.body, Slice(0, m_book.size()));
    // The limit is checked in the generated configuration, not by timing, so a small book or a
    // loaded machine cannot sway the result.
    std::ifstream conf(server.folder() + "/nginx.conf");
    const std::string text((std::istreambuf_iterator<char>(conf)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("limit_rate 256k;"), std::string::npos);
}

TEST_F(NginxHarness, StopEndsTheServerAndItsFolder) {
    std::string folder;
    int port = 0;
    {
        testweb::NginxServer server(Options(m_root.path()));
        // Copied out because the folder is looked for after the server object is gone.
        folder = server.folder();
        port = server.port();
        // Shows the port was open first; without this, the refusal after Stop would prove nothing.
        ASSERT_TRUE(testweb::CanConnect(port));
        server.Stop();
        EXPECT_FALSE(server.running());
        EXPECT_FALSE(testweb::CanConnect(port));
        server.Stop();  // a second stop is harmless
    }
    EXPECT_FALSE(std::ifstream(folder + "/nginx.conf").good()) << "private folder removed";
}

TEST(FaultServer, ProducesEachFault) {
    const Bytes body(5000, 0x42);
    struct Case {
        testweb::Fault fault;
        const char* range;
        std::vector<CURLcode> codes;  // what libcurl may report for it
        long status;                  // 0: no status expected
        size_t body_size;
    };
    // The body has 5000 bytes, so the truncated case delivers half, 2500. A reset may surface as
    // either of two codes, depending on when libcurl notices it. Cases without a status line
    // expect status 0.
    const std::vector<Case> cases = {
        {testweb::Fault::kTruncatedBody, nullptr, {CURLE_PARTIAL_FILE}, 200, 2500},
        {testweb::Fault::kReset, nullptr, {CURLE_RECV_ERROR, CURLE_GOT_NOTHING}, 0, 0},
        {testweb::Fault::kStall, nullptr, {CURLE_OPERATION_TIMEDOUT}, 0, 0},
        {testweb::Fault::kWrongStatus, "0-99", {CURLE_OK}, 503, 20},
        {testweb::Fault::kRangeIgnored, "0-99", {CURLE_OK}, 200, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testweb::FaultName(c.fault));
        testweb::FaultServer server(body, c.fault, 503);
        const bool stall = c.fault == testweb::Fault::kStall;
        // A stall always runs into the timeout, so it gets 300 ms to keep the test short; the
        // others keep 5 s so that a slow machine is not mistaken for a fault.
        const Reply r = Fetch(server.Url(), c.range, false, stall ? 300 : 5000);
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), r.code), c.codes.end())
            << curl_easy_strerror(r.code);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body.size(), c.body_size);
        // Confirms the Range header really went out, so a 200 with all 5000 bytes is the server's
        // doing and not a missing header.
        if (c.range) {
            const auto requests = server.Requests();
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_NE(requests[0].find(std::string("Range: bytes=") + c.range), std::string::npos);
        }
        server.Stop();
        EXPECT_FALSE(testweb::CanConnect(server.port()));
    }
}

TEST_F(NginxHarness, TheDelayProxyHoldsEachWayAndPassesEveryByte) {
    testweb::NginxServer server(Options(m_root.path()));
    struct Case {
        testweb::DelayOptions delay;
        // The sum of the three delays: 50 + 50 + 100 = 200, and 0 + 120 + 0 = 120.
        long minMs;  // a new connection: the handshake's stand-in, then one round trip
    } cases[] = {
        {{0, 0, 0}, 0},
        {{50, 50, 100}, 200},
        {{0, 120, 0}, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minMs);
        testweb::DelayProxy proxy(server.port(), c.delay);
        const std::string url = "http://127.0.0.1:" + std::to_string(proxy.port()) + "/book.kvr";
        const auto start = std::chrono::steady_clock::now();
        const Reply whole = Fetch(url);
        const long took = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count());
        ASSERT_EQ(whole.code, CURLE_OK);
        EXPECT_EQ(whole.body, Slice(0, m_book.size()));
        EXPECT_GE(took, c.minMs);
        // One second of slack for a busy machine; the 200 ms case must finish in 200 to 1199 ms.
        EXPECT_LT(took, c.minMs + 1000);
        const Reply part = Fetch(url, "100-355");
        EXPECT_EQ(part.status, 206);
        EXPECT_EQ(part.body, Slice(100, 356));
        EXPECT_EQ(proxy.Connections(), 2);
    }
    // A server that goes away closes the client's connection too.
    testweb::DelayProxy proxy(server.port(), {20, 20, 0});
    // Stopped after the proxy is set up, so the proxy points at a port that no longer answers. The
    // exact error is left open.
    server.Stop();
    EXPECT_NE(Fetch("http://127.0.0.1:" + std::to_string(proxy.port()) + "/book.kvr").code, CURLE_OK);
}

// A server that answers each request in two writes a moment apart (a head, then its body, as
// nginx writes a multi-range answer): through the proxy without delay, the second write must
// not wait for the client's delayed acknowledgement of the first (40 ms), which is what
// Nagle's rule on the proxy's sockets made of it.
TEST(DelayProxy, PassesAnAnswerWrittenInTwoPartsWithoutAWaitOfItsOwn) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 from the zeroed address, so bind picks a free one and getsockname writes
    // it back into addr, where the proxy and client code read it.
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    constexpr int kExchanges = 12;
    std::thread server([listener] {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        const int one = 1;  // as nginx on a kept connection: the server adds no wait of its own
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char c;
        const std::string head(300, 'h'), body(900, 'b');
        // A request is one byte. The loop ends after 12 exchanges, or earlier when the peer closes
        // and recv no longer returns 1.
        for (int i = 0; i < kExchanges && recv(fd, &c, 1, 0) == 1; ++i) {
            (void)!send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            (void)!send(fd, body.data(), body.size(), MSG_NOSIGNAL);
        }
        close(fd);
    });
    std::vector<long> took;
    {
        testweb::DelayProxy proxy(ntohs(addr.sin_port), {0, 0, 0});
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = addr;
        to.sin_port = htons(static_cast<uint16_t>(proxy.port()));
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        // Without this bound a lost reply would block recv for good; with it, recv fails after 5 s
        // and the assertion below names the exchange.
        timeval bound{5, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        char buf[2048];
        for (int i = 0; i < kExchanges; ++i) {
            const auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(send(client, "?", 1, MSG_NOSIGNAL), 1);
            size_t got = 0;
            // TCP keeps no write boundaries, so pieces are added up until the 300-byte head and
            // 900-byte body, 1200 in all, have arrived.
            while (got < 1200) {
                const ssize_t n = recv(client, buf, sizeof buf, 0);
                ASSERT_GT(n, 0) << "exchange " << i << " after " << got << " bytes";
                got += static_cast<size_t>(n);
            }
            took.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count()));
        }
        close(client);
    }
    server.join();
    close(listener);
    // The median exchange: the server's own 3 ms and the loopback, far from a delayed ACK.
    std::sort(took.begin(), took.end());
    // With 12 sorted times this is index 6, the seventh smallest, so up to five slow exchanges on
    // a busy machine do not fail the test.
    EXPECT_LT(took[took.size() / 2], 25) << "slowest " << took.back() << " ms";
}
