// The streamed GET against servers that answer badly: every way a transfer can end.
#include <gtest/gtest.h>

#include <atomic>

#include "net/stream_get.h"
#include "net/url.h"
#include "testing/testweb/fault_server.h"

namespace {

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
        EXPECT_EQ(r.received, static_cast<int64_t>(body.size()));
        if (c.fault == testweb::Fault::kRangeIgnored) {
            EXPECT_EQ(body, content);
        }
        if (c.fault == testweb::Fault::kTruncatedBody) {
            EXPECT_EQ(body.size(), content.size() / 2);
        }
    }
}

TEST(StreamGet, CallerEndsTheTransfer) {
    const std::vector<uint8_t> content(300000, 'z');
    testweb::FaultServer server(content, testweb::Fault::kRangeIgnored);
    std::vector<uint8_t> body;

    net::StreamRequest refuse = Request(server.Url(), body);
    refuse.acceptStatus = [](long status) { return status == 206; };
    EXPECT_EQ(net::StreamGet(refuse).end, net::StreamEnd::kRefused);
    EXPECT_TRUE(body.empty());  // nothing of a refused answer reaches the sink

    net::StreamRequest enough = Request(server.Url(), body);
    enough.sink = [&body](const uint8_t* d, size_t n) {
        body.insert(body.end(), d, d + n);
        return body.size() < 1000;
    };
    EXPECT_EQ(net::StreamGet(enough).end, net::StreamEnd::kStopped);
    EXPECT_LT(body.size(), content.size());

    std::atomic<bool> stop{true};
    net::StreamRequest aborted = Request(server.Url(), body);
    aborted.abort = [&stop] { return stop.load(); };
    EXPECT_EQ(net::StreamGet(aborted).end, net::StreamEnd::kAborted);

    testweb::FaultServer stalled(content, testweb::Fault::kStall);
    net::StreamRequest stalledAbort = Request(stalled.Url(), body);
    stalledAbort.timeouts.stallMs = 60000;  // only the stop flag can end it
    stalledAbort.abort = [&stop] { return stop.load(); };
    EXPECT_EQ(net::StreamGet(stalledAbort).end, net::StreamEnd::kAborted);
}

TEST(Url, PartsAsRequestsUseThem) {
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
    ASSERT_TRUE(net::SplitUrl("http://u:p@h:81/d/a%20b?q=1", p));
    EXPECT_EQ(net::JoinUrl(p), "http://u:p@h:81/d/a%20b?q=1");
    EXPECT_FALSE(net::SplitUrl("not an address", p));
}
