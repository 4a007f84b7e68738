// The web feed against a loopback nginx (with and without byte ranges) and a server that
// misbehaves on purpose.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "players/media/web_feed.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/testweb/fault_server.h"
#include "testing/testweb/nginx_server.h"

namespace {

using movie::WebFeed;
using movie::WebFeedOptions;
using Clock = std::chrono::steady_clock;

std::vector<uint8_t> Body(size_t size) {
    std::vector<uint8_t> body(size);
    std::mt19937 random(7);
    for (uint8_t& b : body) b = static_cast<uint8_t>(random());
    return body;
}

// Reads, in pieces smaller than the window, until the feed ends or fails; the bytes read are
// appended to `out`.
WebFeed::ReadEnd ReadAll(WebFeed& feed, std::vector<uint8_t>& out) {
    std::vector<uint8_t> piece;
    for (;;) {
        const WebFeed::ReadEnd end = feed.ReadSome(10000, piece);
        if (end != WebFeed::ReadEnd::kData) return end;
        out.insert(out.end(), piece.begin(), piece.end());
    }
}

// A window much smaller than the body, so that a server serving ranges is asked again and
// again as the reader goes, and a seek can go past what is held.
WebFeedOptions SmallWindow() {
    WebFeedOptions options;
    options.window = 64 * 1024;
    return options;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& body, size_t from) {
    return std::vector<uint8_t>(body.begin() + static_cast<std::ptrdiff_t>(from), body.end());
}

class WebFeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir.path() + "/clip.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(body.data()),
                   static_cast<std::streamsize>(body.size()));
    }
    kvrfixture::TempDir dir;
    const std::vector<uint8_t> body = Body(1300000);
};

// Both kinds of server hand out the whole body in order; a small window makes a server that
// serves ranges be asked again and again as the reader goes.
TEST_F(WebFeedTest, EveryServerGivesTheWholeBody) {
    for (const bool ranges : {true, false}) {
        SCOPED_TRACE(ranges ? "ranges" : "no ranges");
        testweb::NginxOptions options;
        options.root = dir.path();
        options.ranges = ranges;
        testweb::NginxServer server(options);
        WebFeed feed(server.Url("clip.bin"), SmallWindow());
        ASSERT_TRUE(feed.Open(5000)) << feed.Error();
        EXPECT_EQ(feed.ServesRanges(), ranges);
        EXPECT_EQ(feed.Size(), static_cast<int64_t>(body.size()));
        std::vector<uint8_t> got;
        EXPECT_EQ(ReadAll(feed, got), WebFeed::ReadEnd::kEnd) << feed.Error();
        EXPECT_TRUE(got == body) << got.size();
    }
}

TEST_F(WebFeedTest, SeeksGoWhereTheServerCanServe) {
    testweb::NginxOptions options;
    options.root = dir.path();
    testweb::NginxServer withRanges(options);
    {
        WebFeed feed(withRanges.Url("clip.bin"), SmallWindow());
        ASSERT_TRUE(feed.Open(5000)) << feed.Error();
        // Forward past what is held, back to the start, and to the very end.
        for (const size_t to : {size_t{900001}, size_t{10}, size_t{1299990}}) {
            ASSERT_TRUE(feed.Seek(to)) << to;
            EXPECT_EQ(feed.Position(), to);
            std::vector<uint8_t> got;
            EXPECT_EQ(ReadAll(feed, got), WebFeed::ReadEnd::kEnd) << to << ": " << feed.Error();
            EXPECT_TRUE(got == Slice(body, to)) << to << ": " << got.size();
        }
        EXPECT_TRUE(feed.Seek(body.size()));
        std::vector<uint8_t> none;
        EXPECT_EQ(feed.ReadSome(10, none), WebFeed::ReadEnd::kEnd);
        EXPECT_FALSE(feed.Seek(body.size() + 1));
    }

    options.ranges = false;
    testweb::NginxServer withoutRanges(options);
    WebFeed feed(withoutRanges.Url("clip.bin"), SmallWindow());
    ASSERT_TRUE(feed.Open(5000)) << feed.Error();
    std::vector<uint8_t> first;
    ASSERT_EQ(feed.ReadSome(1000, first), WebFeed::ReadEnd::kData);
    // Bytes given out cannot be asked for again; bytes still held can be skipped to.
    EXPECT_FALSE(feed.Seek(0));
    EXPECT_TRUE(feed.Seek(first.size() + 10));
    std::vector<uint8_t> rest;
    EXPECT_EQ(ReadAll(feed, rest), WebFeed::ReadEnd::kEnd) << feed.Error();
    EXPECT_TRUE(rest == Slice(body, first.size() + 10)) << rest.size();
}

// A server that refuses, says nothing, breaks the body off or answers a range with other bytes
// fails the feed with its reason, and never hands out a wrong byte.
TEST_F(WebFeedTest, BadServersFailWithTheirReason) {
    testweb::NginxOptions options;
    options.root = dir.path();
    testweb::NginxServer server(options);
    {
        WebFeed feed(server.Url("nothing-here.bin"));
        EXPECT_FALSE(feed.Open(5000));
        EXPECT_FALSE(feed.TimedOut());
        EXPECT_NE(feed.Error().find("404"), std::string::npos) << feed.Error();
    }
    {
        testweb::FaultServer stall(body, testweb::Fault::kStall);
        WebFeed feed(stall.Url("clip.bin"));
        const auto start = Clock::now();
        EXPECT_FALSE(feed.Open(300));
        EXPECT_TRUE(feed.TimedOut());
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));  // a hang guard
        stall.Stop();
    }
    {
        testweb::FaultServer cut(body, testweb::Fault::kTruncatedBody);
        WebFeed feed(cut.Url("clip.bin"));
        ASSERT_TRUE(feed.Open(5000)) << feed.Error();
        std::vector<uint8_t> got;
        EXPECT_EQ(ReadAll(feed, got), WebFeed::ReadEnd::kFailed);
        EXPECT_LT(got.size(), body.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), body.begin()));
        EXPECT_FALSE(feed.Error().empty());
    }
    {
        testweb::FaultServer wrong(body, testweb::Fault::kWrongRangeFrom);
        wrong.SetFaultRange(500000);
        WebFeed feed(wrong.Url("clip.bin"), SmallWindow());
        ASSERT_TRUE(feed.Open(5000)) << feed.Error();
        ASSERT_TRUE(feed.ServesRanges());
        ASSERT_TRUE(feed.Seek(600000));
        std::vector<uint8_t> got;
        EXPECT_EQ(ReadAll(feed, got), WebFeed::ReadEnd::kFailed);
        EXPECT_TRUE(got.empty());
        EXPECT_NE(feed.Error().find("range from byte 600000"), std::string::npos) << feed.Error();
    }
}

// A read waiting on a server that has gone quiet ends when the feed stops or the caller's
// check says so, and a feed can be let go while its transfer waits.
TEST_F(WebFeedTest, AWaitingReadEndsWhenAsked) {
    testweb::FaultServer quiet(body, testweb::Fault::kStallMidBody);
    {
        WebFeed feed(quiet.Url("clip.bin"));
        ASSERT_TRUE(feed.Open(5000)) << feed.Error();
        std::vector<uint8_t> got;
        ASSERT_EQ(feed.ReadSome(1000, got), WebFeed::ReadEnd::kData);  // the bytes it sent
        const auto asked = Clock::now() + std::chrono::milliseconds(200);
        EXPECT_EQ(feed.ReadSome(1000, got, [&] { return Clock::now() > asked; }),
                  WebFeed::ReadEnd::kInterrupted);

        std::thread stopper([&] {
            std::this_thread::sleep_until(Clock::now() + std::chrono::milliseconds(200));
            feed.Stop();
        });
        const auto start = Clock::now();
        EXPECT_EQ(feed.ReadSome(1000, got), WebFeed::ReadEnd::kInterrupted);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));  // a hang guard
        stopper.join();
    }
    const auto start = Clock::now();
    {
        WebFeed feed(quiet.Url("clip.bin"));
        ASSERT_TRUE(feed.Open(5000)) << feed.Error();
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    quiet.Stop();
}

}  // namespace
