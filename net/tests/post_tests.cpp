// The form POST against a loopback server that records each request whole: what goes out
// (the body byte for byte, only the headers we mean) and how each kind of answer comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "net/post.h"
#include "testing/testweb/nginx_server.h"
#include "testing/testweb/recording_server.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace post_tests {

using testweb::Answer;
using testweb::RecordingServer;

namespace {

using Clock = std::chrono::steady_clock;

// The body is only a view, so the string behind it must live until Post returns. The tests pass
// literals or a local string that outlives the call.
net::PostRequest Request(const std::string& url, std::string_view body) {
    net::PostRequest r;
    r.url = url;
    r.body = body;
    r.timeouts = net::Timeouts{2000, 3000};
    return r;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// Sends the same body without and with an agent, then an empty one, and compares what the server
// recorded with what was meant to go out.
TEST(Post, SendsTheBodyAsItStandsWithOnlyItsOwnHeaders) {
    RecordingServer server(Answer::Http(200, "fine"));
    // 2 KiB with every byte value, zeros included: curl would add "Expect" above 1 KiB.
    std::string body;
    // Gives the values 0 to 255 eight times over. The first byte is already a zero, so code that
    // measured the body as a C string would send nothing.
    for (int i = 0; i < 2048; ++i) body.push_back(static_cast<char>(i % 256));
    for (const std::string agent : {"", "Test agent/1.0"}) {
        SCOPED_TRACE("agent '" + agent + "'");
        net::PostRequest r = Request(server.Url("/service/page.asp"), body);
        r.userAgent = agent;
        const net::PostResult result = net::Post(r);
        EXPECT_TRUE(result.Whole()) << result.error;
        EXPECT_EQ(result.status, 200);
        EXPECT_EQ(std::string(result.body.begin(), result.body.end()), "fine");
        EXPECT_EQ(result.contentLength, 4);
        // The server keeps every request, so the last entry is the one just made.
        const testweb::RecordedRequest seen = server.Requests().back();
        EXPECT_EQ(seen.head.substr(0, seen.head.find("\r\n")), "POST /service/page.asp HTTP/1.1");
        EXPECT_EQ(seen.body, body);
        EXPECT_EQ(seen.Header("Content-Length"), "2048");
        for (const char* absent : {"Content-Type", "Expect", "Accept", "Referer", "Transfer-Encoding"})
            EXPECT_FALSE(seen.HasHeader(absent)) << absent << " in\n" << seen.head;
        EXPECT_EQ(seen.Header("Cache-Control"), "no-cache");
        EXPECT_EQ(seen.Header("Pragma"), "no-cache");
        EXPECT_EQ(seen.HasHeader("User-Agent"), !agent.empty());
        // For the empty agent this expects an empty value; the line before it tells a missing
        // header from one sent empty.
        EXPECT_EQ(seen.Header("User-Agent"), agent);
    }
    // An empty body still goes out as a POST of length 0.
    const net::PostResult empty = net::Post(Request(server.Url("/"), {}));
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(server.Requests().back().Method(), "POST");
    EXPECT_EQ(server.Requests().back().Header("Content-Length"), "0");
    // Two requests from the loop and the empty one: a POST sent twice by a retry would show up
    // here.
    EXPECT_EQ(server.RequestCount(), 3u);
}

// Runs each kind of answer against a server of its own and checks the status, the announced
// length, the kept bytes and the flags together.
TEST(Post, ReadsWhatArrivesUpToTheBoundAndTellsShortAndLongBodiesApart) {
    // A contentLength of -1 stands for an answer that announces no length; received is the number
    // of bytes kept, not the number the server sent.
    struct Case {
        const char* name;
        Answer answer;
        size_t maxBody;
        long status;
        int64_t contentLength;
        size_t received;
        bool whole, shortBody, overBound;
    } cases[] = {
        {"sound", Answer::Http(200, "0123456789"), 100, 200, 10, 10, true, false, false},
        {"announced 0", Answer::Http(200, ""), 100, 200, 0, 0, true, false, false},
        {"no length", Answer::Http(200, "until the end", -1), 100, 200, -1, 13, true, false, false},
        {"other status", Answer::Http(404, "gone"), 100, 404, 4, 4, true, false, false},
        // A lying length allocates nothing of its size: the ten bytes and "short".
        {"lying length", Answer::Http(200, "0123456789", 64ll << 20), 1 << 20, 200, 64ll << 20, 10, false, true, false},
        {"past the bound", Answer::Http(200, std::string(5000, 'x')), 1000, 200, 5000, 1000, false, false, true},
        {"past the bound, no length", Answer::Http(200, std::string(5000, 'x'), -1), 1000, 200, -1, 1000, false, false,
         true},
        {"exactly the bound", Answer::Http(200, std::string(1000, 'x')), 1000, 200, 1000, 1000, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServer server(c.answer);
        net::PostRequest r = Request(server.Url("/a"), "x=1");
        r.maxBody = c.maxBody;
        const net::PostResult result = net::Post(r);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.contentLength, c.contentLength);
        EXPECT_EQ(result.body.size(), c.received);
        // Leaves room for a buffer that doubles as it grows, plus 16 KB. In the "lying length" row
        // the limit is 2113536 bytes, while 67108864 are announced, so reserving the announced
        // size would fail here.
        EXPECT_LT(result.body.capacity(), 2 * c.maxBody + 16384u);
        // Whole judges the transfer and not the status, which is why the 404 row also expects
        // true.
        EXPECT_EQ(result.Whole(), c.whole) << result.error;
        EXPECT_EQ(result.shortBody, c.shortBody);
        EXPECT_EQ(result.overBound, c.overBound);
        // The error text must be there exactly when the answer is not whole, so callers can rely
        // on either sign.
        EXPECT_EQ(result.error.empty(), c.whole);
        EXPECT_FALSE(result.chunked);
    }
    // A body in chunks: whole, with no announced length.
    RecordingServer chunks(Answer::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                       "5\r\nhello\r\n3\r\n!!!\r\n0\r\n\r\n"));
    const net::PostResult chunked = net::Post(Request(chunks.Url("/"), "x"));
    EXPECT_TRUE(chunked.Whole()) << chunked.error;
    EXPECT_TRUE(chunked.chunked);
    EXPECT_EQ(chunked.contentLength, -1);
    // Only the 5 and 3 data bytes of the chunks are left; the size lines and the closing empty
    // chunk are not part of the body.
    EXPECT_EQ(std::string(chunked.body.begin(), chunked.body.end()), "hello!!!");
}

// Covers answers that never become a valid head, so status stays 0 in every case, and checks that
// each one ends in time and with an error text.
TEST(Post, FailuresEndWithinTheirBounds) {
    struct Case {
        const char* name;
        Answer answer;
        net::StreamEnd end;
        double atMost;  // seconds
    } cases[] = {
        {"garbage", Answer::Raw(std::string("\x01\x02 no answer at all\r\n\r\nxx", 25)), net::StreamEnd::kFailed, 5},
        {"reset", Answer::Reset(), net::StreamEnd::kFailed, 5},
        {"stall", Answer::Held(), net::StreamEnd::kTimedOut, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServer server(c.answer);
        net::PostRequest r = Request(server.Url("/a"), "x=1");
        // Lowered so that the held answer runs into the stall time-out well inside its 5 seconds.
        r.timeouts.stallMs = 800;
        const auto start = Clock::now();
        const net::PostResult result = net::Post(r);
        EXPECT_LT(SecondsSince(start), c.atMost);
        EXPECT_EQ(result.end, c.end) << net::StreamEndName(result.end) << ": " << result.error;
        EXPECT_EQ(result.status, 0);
        EXPECT_FALSE(result.Whole());
        EXPECT_FALSE(result.error.empty());
    }
    // A refused port.
    const int port = testweb::FreeLoopbackPort();
    const net::PostResult refused = net::Post(Request("http://127.0.0.1:" + std::to_string(port) + "/", "x"));
    EXPECT_EQ(refused.end, net::StreamEnd::kFailed);
    EXPECT_EQ(refused.status, 0);
    // An answer slower than the whole request may take: its bound ends it, although the
    // stall time-out is far away.
    RecordingServer slow(Answer::Held());
    net::PostRequest r = Request(slow.Url("/"), "x");
    r.timeouts.stallMs = 60000;
    // With the stall time-out at 60 s, only this bound can end the request within the 3 seconds
    // allowed below.
    r.totalMs = 700;
    const auto start = Clock::now();
    const net::PostResult limited = net::Post(r);
    EXPECT_EQ(limited.end, net::StreamEnd::kTimedOut) << limited.error;
    EXPECT_LT(SecondsSince(start), 3.0);
}

// Both time-outs are 60 s here, so an end after about half a second can only come from the abort
// check.
TEST(Post, TheAbortCheckEndsAStalledTransfer) {
    RecordingServer server(Answer::Held());
    // Atomic because the stopper thread writes it while the abort check reads it during Post.
    std::atomic<bool> stop{false};
    net::PostRequest r = Request(server.Url("/"), "x");
    r.timeouts.stallMs = 60000;
    r.abort = [&stop] { return stop.load(); };
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop = true;
    });
    const auto start = Clock::now();
    const net::PostResult result = net::Post(r);
    // Joined before the checks: the thread refers to the local stop, and destroying a thread that
    // was not joined ends the program.
    stopper.join();
    EXPECT_EQ(result.end, net::StreamEnd::kAborted);
    EXPECT_LT(SecondsSince(start), 3.0);
    // The clock starts after the thread does, so slightly less than 0.5 s may be measured; 0.4
    // allows for that and still shows that the request waited for the flag.
    EXPECT_GE(SecondsSince(start), 0.4);
}

}  // namespace post_tests
