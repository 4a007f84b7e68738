// The streamed GET against servers that answer badly: every way a transfer can end.
#include <gtest/gtest.h>

#include <atomic>

#include <fstream>

#include "net/session.h"
#include "net/stream_get.h"
#include "net/url.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/testweb/fault_server.h"
#include "testing/testweb/nginx_server.h"

namespace {

// These tests drive StreamGet, Session and the URL and range parsers, mostly with answers made by
// a local FaultServer that misbehaves in one chosen way. Request builds the common request: short
// time-outs and a sink that appends each piece to the caller's body and returns true to go on. The
// sink holds body by reference, so body must outlive the transfer, and a body reused for a second
// request keeps what the first one left. Each test then changes single fields of that request and
// compares the reported end, status and byte counts with what the sink collected.
net::StreamRequest Request(const std::string& url, std::vector<uint8_t>& body) {
    net::StreamRequest r;
    r.url = url;
    r.timeouts = net::Timeouts{2000, 600};
    r.sink = [&body](const uint8_t* d, size_t n) {
        body.insert(body.end(), d, d + n);
        return true;
    };
    return r;
}

}  // namespace

TEST(StreamGet, EndsAsTheServerBehaves) {
    const std::vector<uint8_t> content(200000, 'q');
    // The status is kept even when the transfer fails later: the truncated body still reports 200,
    // while the reset and the stall are expected to report 0.
    struct Case {
        testweb::Fault fault;
        net::StreamEnd end;
        long status;
    } cases[] = {
        {testweb::Fault::kRangeIgnored, net::StreamEnd::kComplete, 200},
        {testweb::Fault::kTruncatedBody, net::StreamEnd::kFailed, 200},
        {testweb::Fault::kReset, net::StreamEnd::kFailed, 0},
        {testweb::Fault::kStall, net::StreamEnd::kTimedOut, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testweb::FaultName(c.fault));
        testweb::FaultServer server(content, c.fault);
        std::vector<uint8_t> body;
        const net::StreamResult r = net::StreamGet(Request(server.Url(), body));
        EXPECT_EQ(r.end, c.end) << net::StreamEndName(r.end) << " " << r.error;
        EXPECT_EQ(r.status, c.status);
        // The count must match what the sink was given however the transfer ended, so a caller can
        // tell how much it holds after a failure too.
        EXPECT_EQ(r.received, static_cast<int64_t>(body.size()));
        if (c.fault == testweb::Fault::kRangeIgnored) {
            EXPECT_EQ(body, content);
        }
        if (c.fault == testweb::Fault::kTruncatedBody) {
            // The server cuts the body at half: 100000 of the 200000 bytes must have reached the
            // sink before the failure is reported.
            EXPECT_EQ(body.size(), content.size() / 2);
        }
    }
}

TEST(StreamGet, CallerEndsTheTransfer) {
    const std::vector<uint8_t> content(300000, 'z');
    testweb::FaultServer server(content, testweb::Fault::kRangeIgnored);
    std::vector<uint8_t> body;

    net::StreamRequest refuse = Request(server.Url(), body);
    // The server ignores ranges and answers 200, so a filter that takes only 206 turns the answer
    // down.
    refuse.acceptStatus = [](long status) { return status == 206; };
    EXPECT_EQ(net::StreamGet(refuse).end, net::StreamEnd::kRefused);
    EXPECT_TRUE(body.empty());  // nothing of a refused answer reaches the sink

    net::StreamRequest enough = Request(server.Url(), body);
    enough.sink = [&body](const uint8_t* d, size_t n) {
        body.insert(body.end(), d, d + n);
        // Returning false from the sink ends the transfer as kStopped. The body is still empty
        // here, so that happens with the piece that brings it to 1000 bytes or more; how far past
        // 1000 depends on the piece sizes, hence the loose check against the full 300000.
        return body.size() < 1000;
    };
    EXPECT_EQ(net::StreamGet(enough).end, net::StreamEnd::kStopped);
    EXPECT_LT(body.size(), content.size());

    // The flag is set before either request starts, so no second thread is needed and the outcome
    // does not depend on timing. This server would otherwise deliver the whole content, so
    // kAborted can only come from the flag.
    std::atomic<bool> stop{true};
    net::StreamRequest aborted = Request(server.Url(), body);
    aborted.abort = [&stop] { return stop.load(); };
    EXPECT_EQ(net::StreamGet(aborted).end, net::StreamEnd::kAborted);

    // A stalled server sends nothing that would prompt a look at the flag, so this holds only if
    // abort is also asked while the transfer is waiting.
    testweb::FaultServer stalled(content, testweb::Fault::kStall);
    net::StreamRequest stalledAbort = Request(stalled.Url(), body);
    stalledAbort.timeouts.stallMs = 60000;  // only the stop flag can end it
    stalledAbort.abort = [&stop] { return stop.load(); };
    EXPECT_EQ(net::StreamGet(stalledAbort).end, net::StreamEnd::kAborted);
}

// A server that keeps a request alive with a few bytes now and then: the lowest rate ends it,
// and so does the bound on the whole request, each on its own.
TEST(StreamGet, TricklingAnswersEndAtTheirBounds) {
    const std::vector<uint8_t> content(20000, 't');
    testweb::FaultServer server(content, testweb::Fault::kTrickleFrom);
    server.SetTrickle(2, 50);  // more often than the stall time-out
    // Each case sets one bound and leaves the other at 0, so the expected message shows which of
    // the two ended the transfer.
    struct Case {
        const char* what;
        int totalMs;
        int minBytesPerSecond;
        // A piece of the message, looked up with find. "imed out" leaves off its first letter so
        // that "Timed out" and "timed out" both match.
        const char* error;
    } cases[] = {
        {"lowest rate", 0, 1000, "slower than 1000 bytes a second"},
        {"whole time", 1500, 0, "imed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> body;
        net::StreamRequest r = Request(server.Url(), body);
        // Both ends of a range are included, so 0-19999 asks for all 20000 bytes. The 206 below
        // therefore stands for the whole content, and a shorter body proves the transfer was cut
        // off after its head had arrived.
        r.headers = {"Range: bytes=0-19999"};
        r.timeouts.totalMs = c.totalMs;
        r.timeouts.minBytesPerSecond = c.minBytesPerSecond;
        const net::StreamResult res = net::StreamGet(r);
        EXPECT_EQ(res.end, net::StreamEnd::kTimedOut) << net::StreamEndName(res.end) << " " << res.error;
        EXPECT_NE(res.error.find(c.error), std::string::npos) << res.error;
        EXPECT_EQ(res.status, 206);
        EXPECT_LT(body.size(), content.size());
    }
}

// The head of the answer names how its body was encoded.
TEST(StreamGet, TheAnswersEncodingIsTold) {
    const std::vector<uint8_t> content(5000, 'e');
    testweb::FaultServer server(content, testweb::Fault::kEncodedRangeFrom);
    std::vector<uint8_t> body;
    net::StreamRequest r = Request(server.Url(), body);
    // 100-1099 names 1099 - 100 + 1 = 1000 bytes. Content-Length and the sink must agree on that
    // number, which counts the bytes as they were sent.
    r.headers = {"Range: bytes=100-1099"};
    const net::StreamResult res = net::StreamGet(r);
    EXPECT_EQ(res.end, net::StreamEnd::kComplete) << res.error;
    EXPECT_EQ(res.head.contentEncoding, "gzip");
    EXPECT_EQ(res.head.contentLength, "1000");
    EXPECT_EQ(body.size(), 1000u);
}

TEST(Url, PartsAsRequestsUseThem) {
    // The rows pin down what is easily misread: a colon after the first slash belongs to the path
    // and not to a port, a missing port becomes 80 for http, a missing path becomes "/", and
    // escapes stay as written, so %41 is not turned into "A".
    struct Case {
        const char* url;
        const char* user;
        const char* host;
        int port;
        const char* path;
        const char* query;
    } cases[] = {
        {"http://host:8080/books/a.kvr", "", "host", 8080, "/books/a.kvr", ""},
        {"http://host/a:b.kvr", "", "host", 80, "/a:b.kvr", ""},
        {"http://user:pw@host:81/x.kvr?id=3&y=%41", "user", "host", 81, "/x.kvr", "id=3&y=%41"},
        {"http://host/a%20b.kvr", "", "host", 80, "/a%20b.kvr", ""},
        {"http://host/a b.kvr", "", "host", 80, "/a b.kvr", ""},
        {"http://host", "", "host", 80, "/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        net::UrlParts p;
        ASSERT_TRUE(net::SplitUrl(c.url, p));
        EXPECT_EQ(p.user, c.user);
        EXPECT_EQ(p.host, c.host);
        EXPECT_EQ(p.port, c.port);
        EXPECT_EQ(p.path, c.path);
        EXPECT_EQ(p.query, c.query);
    }
    net::UrlParts p;
    // The table does not compare the password; this round trip covers it, since JoinUrl can only
    // give the same text back if SplitUrl kept it.
    ASSERT_TRUE(net::SplitUrl("http://u:p@h:81/d/a%20b?q=1", p));
    EXPECT_EQ(net::JoinUrl(p), "http://u:p@h:81/d/a%20b?q=1");
    // Spaces alone do not make an address fail, as "/a b.kvr" above shows; this text has no scheme
    // or host.
    EXPECT_FALSE(net::SplitUrl("not an address", p));
}

TEST(ContentRange, ReadsOnlyWellFormedRanges) {
    struct Case {
        const char* text;
        bool ok;
        // Positions count from 0 and last is included, so 5-5/6 is the final byte of six and 0-6/6
        // goes one too far. A total of "*" is reported as -1. The 20-digit start does not fit into
        // int64_t and must be refused, not wrapped.
        int64_t first, last, total;
    } cases[] = {
        {"bytes 0-255/4096", true, 0, 255, 4096},
        {" bytes 10-19/*", true, 10, 19, -1},
        {"Bytes 5-5/6\r\n", true, 5, 5, 6},
        {"bytes 5-4/6", false, 0, 0, 0},     // ends before it starts
        {"bytes 0-6/6", false, 0, 0, 0},     // past the total
        {"bytes */6", false, 0, 0, 0},       // the unsatisfied form names no range
        {"bytes 0-1/6 junk", false, 0, 0, 0},
        {"items 0-1/6", false, 0, 0, 0},
        {"bytes 99999999999999999999-1/6", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t first = 0, last = 0, total = 0;
        ASSERT_EQ(net::ParseContentRange(c.text, first, last, total), c.ok);
        // The outputs are compared only after a successful parse; for a refused text only the
        // return value is checked.
        if (!c.ok) continue;
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(total, c.total);
    }
}

TEST(ByteRanges, PartsAreCutByTheirRangesAndBoundary) {
    auto body = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    // The second part's bytes hold the boundary itself: only the range tells where it ends.
    const std::string good =
        "\r\n--B42\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 0-3/100\r\n\r\n"
        "abcd\r\n--B42\r\nContent-Range: bytes 50-59/100\r\n\r\n\r\n--B42\r\nx\r\n--B42--\r\n";
    std::vector<net::BytePart> parts;
    std::string error;
    ASSERT_TRUE(net::ParseByteRanges("multipart/byteranges; boundary=B42", body(good), parts, error)) << error;
    ASSERT_EQ(parts.size(), 2u);
    // The range 0-3 covers four bytes, "abcd". The Content-Type line ahead of it shows that other
    // part headers are passed over.
    EXPECT_EQ(parts[0].first, 0);
    EXPECT_EQ(parts[0].last, 3);
    EXPECT_EQ(std::string(parts[0].bytes.begin(), parts[0].bytes.end()), "abcd");
    EXPECT_EQ(parts[1].first, 50);
    // The range 50-59 covers ten bytes: line break 2, "--B42" 5, line break 2, "x" 1. A parser
    // that searched for the boundary would end this part at once with no bytes.
    EXPECT_EQ(std::string(parts[1].bytes.begin(), parts[1].bytes.end()), "\r\n--B42\r\nx");
    ASSERT_TRUE(net::ParseByteRanges("multipart/byteranges; boundary=\"B42\"", body(good), parts, error));

    // In the length cases the part holds the three bytes "abc", while 0-1 promises two and 0-5
    // promises six. The last case stops before the blank line that ends the part's headers.
    struct Bad {
        const char* why;
        std::string type;
        std::string text;
    } bad[] = {
        {"another boundary", "multipart/byteranges; boundary=B43", good},
        {"no boundary", "multipart/byteranges", good},
        {"not multipart", "application/octet-stream", good},
        {"part longer than its range", "multipart/byteranges; boundary=B",
         "--B\r\nContent-Range: bytes 0-1/9\r\n\r\nabc\r\n--B--\r\n"},
        {"part shorter than its range", "multipart/byteranges; boundary=B",
         "--B\r\nContent-Range: bytes 0-5/9\r\n\r\nabc\r\n--B--\r\n"},
        {"part without a range", "multipart/byteranges; boundary=B",
         "--B\r\nContent-Type: text/plain\r\n\r\nabc\r\n--B--\r\n"},
        {"no parts", "multipart/byteranges; boundary=B", "--B--\r\n"},
        {"cut off", "multipart/byteranges; boundary=B", "--B\r\nContent-Range: bytes 0-2/9\r\n"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.why);
        EXPECT_FALSE(net::ParseByteRanges(b.type, body(b.text), parts, error));
        // The parse before this loop succeeded, so an empty list shows that a failed parse does
        // not leave earlier parts behind.
        EXPECT_TRUE(parts.empty());
        EXPECT_FALSE(error.empty());
    }
}

TEST(Session, RequestsShareOneConnectionAndOutliveClosedOnes) {
    std::vector<uint8_t> content(100000);
    // Because 7 is odd, the pattern repeats only after 256 bytes, and the five ranges start at
    // different places in it, so bytes from another request's range would not compare equal.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
    kvrfixture::TempDir root;
    {
        // The inner block closes the file, and so writes out its buffer, before nginx is asked to
        // serve it.
        std::ofstream out(root.path() + "/c.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    testweb::NginxServer nginx(testweb::NginxOptions{root.path(), true, ""});
    testweb::FaultServer closing(content, testweb::Fault::kRangesCloseEach);
    for (const std::string& url : {nginx.Url("c.bin"), closing.Url("c.bin")}) {
        SCOPED_TRACE(url);
        // A fresh session for each server, so the counts below belong to that server's five
        // requests alone.
        net::Session session;
        for (int k = 0; k < 5; ++k) {
            std::vector<uint8_t> body;
            net::StreamRequest r = Request(url, body);
            // For k = 3 this asks for bytes 3000-3099, which is 100 bytes because the last
            // position is included; the slice of content below ends at 3100 because its end is
            // not.
            const size_t at = 1000 * static_cast<size_t>(k);
            r.headers = {"Range: bytes=" + std::to_string(at) + "-" + std::to_string(at + 99)};
            const net::StreamResult res = session.Get(r);
            ASSERT_EQ(res.end, net::StreamEnd::kComplete) << res.error;
            EXPECT_EQ(res.status, 206);
            EXPECT_EQ(res.head.contentRange, "bytes " + std::to_string(at) + "-" + std::to_string(at + 99) + "/100000");
            EXPECT_EQ(body, std::vector<uint8_t>(content.begin() + static_cast<std::ptrdiff_t>(at),
                                                 content.begin() + static_cast<std::ptrdiff_t>(at + 100)));
        }
        const net::SessionStats stats = session.Stats();
        EXPECT_EQ(stats.bytes, 500);
        // nginx keeps the connection; the closing server makes each request open a new one.
        EXPECT_EQ(stats.connections, url == nginx.Url("c.bin") ? 1 : 5);
        // Each retry counts as a request of its own. How many retries occur is left open; only the
        // sum must add up.
        EXPECT_EQ(stats.requests, 5 + stats.retries);
    }
    // nginx's own count of the requests each connection carried goes up on the kept one.
    nginx.Stop();
    std::ifstream log(nginx.folder() + "/access.log");
    std::vector<std::string> counts;
    // Takes the last space-separated field of the line. Without a space rfind gives npos, and npos
    // + 1 wraps to 0, so the whole line is taken.
    for (std::string line; std::getline(log, line);) counts.push_back(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(counts, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}
