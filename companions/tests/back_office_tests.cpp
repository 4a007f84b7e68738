// The back-office exchanges against a loopback back office built with the same scrambler
// keys: the server handshake and each way it can go wrong, the form post's one retry on the
// second host, and the reachability probe.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>

#include "companions/common/back_office.h"
#include "companions/common/back_office_keys.h"
#include "companions/common/message_scrambler.h"
#include "companions/common/update_log.h"
#include "platform/log.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/testweb/back_office_server.h"
#include "testing/testweb/nginx_server.h"
#include "testing/testweb/recording_server.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace back_office_tests {

using testweb::TestBackOffice;
using Kind = testweb::TestBackOffice::Handshake;

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time in seconds as a double. The steady clock never steps back, so a change of system
// time during a test can't upset the time bounds.
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string UpdateLog() { return kvrfixture::ReadFile(platform::log::LogPath("QuorvaneUpdate.log")); }

std::vector<uint8_t> FormBytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A base address on a loopback port taken as free when asked, so that a connection there is
// refused rather than answered. Each call asks for a port again, so two calls need not give the
// same address.
std::string RefusedHost() { return "http://127.0.0.1:" + std::to_string(testweb::FreeLoopbackPort()); }

// A German number locale, made in the test's own folder when the system has none.
bool UseGermanNumbers() {
    // A successful setlocale has already switched the process to the comma, so this line is both
    // the test for the locale and the change itself.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return true;
    const char* state = std::getenv("QUORVANE_STATE_DIR");
    const std::string folder = std::string(state ? state : "/tmp") + "/locales";
    // The folder has to exist before localedef writes into it. The single quotes keep a path with
    // spaces in one piece, and the && makes a failed mkdir fail the whole command.
    const std::string make = "mkdir -p '" + folder + "' && localedef -i de_DE -f UTF-8 '" + folder +
                             "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return false;
    // The C library looks in LOCPATH when setlocale is called, so it must be set before the second
    // attempt or the freshly built locale would not be found.
    setenv("LOCPATH", folder.c_str(), 1);
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

}  // namespace

// Runs one full check per row against a single office whose behaviour is switched between rows.
// The results asserted are 0 for an accepted answer, 1 for a reply that arrived but was not
// accepted, and 2 when the exchange itself failed: an error status, a reset, a timeout or no host
// to ask.
TEST(ServerCheck, HandshakeOutcomes) {
    TestBackOffice office;
    struct Case {
        const char* name;
        Kind kind;
        int delayMs, status;
        int result;
        const char* logged;  // a line the update log must show, "" for none in particular
        double atLeast, atMost;
    } cases[] = {
        {"genuine", Kind::kGenuine, 0, 0, 0, "uc done", 0, 3},
        {"echo of the challenges", Kind::kEcho, 0, 0, 1, "uc done", 0, 3},
        {"first 8 characters", Kind::kFirstEight, 0, 0, 0, "uc done", 0, 3},
        {"another answer", Kind::kWrong, 0, 0, 1, "uc done", 0, 3},
        {"4 bytes", Kind::kShort4, 0, 0, 1, "uc return err 4", 0, 3},
        {"5 bytes", Kind::kShort5, 0, 0, 1, "uc done", 0, 3},
        {"no Content-Length", Kind::kNoLength, 0, 0, 1, "uc return err 0", 0, 3},
        {"in chunks", Kind::kChunked, 0, 0, 0, "uc done", 0, 3},
        {"lying length", Kind::kLyingLength, 0, 0, 0, "uc done", 0, 3},
        {"500", Kind::kStatus, 0, 500, 2, "uc status err 500", 0, 3},
        {"404", Kind::kStatus, 0, 404, 2, "gd3-404", 0, 3},
        {"reset", Kind::kReset, 0, 0, 2, "uc sendr off", 0, 3},
        {"answer after 6 s", Kind::kGenuine, 6000, 0, 2, "uc th die", 4.8, 6.0},
        {"never answered", Kind::kHeld, 0, 0, 2, "uc th die", 4.8, 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteUpdateLog("Start Updater", true));
        office.SetHandshake(c.kind, c.delayMs, c.status);
        const size_t before = office.RequestCount();
        CServerCheck check;
        const auto start = Clock::now();
        EXPECT_EQ(check.Check(office.Host() + "/updates/list.xml"), c.result);
        // The lower bound matters for the last two rows: the check must wait at least 4.8 s before
        // giving up. The upper bound of 6.0 s makes it return without waiting for the reply that
        // is delayed by 6 s.
        EXPECT_GE(Since(start), c.atLeast);
        EXPECT_LE(Since(start), c.atMost);
        // Exactly one request per check, so a failed handshake is not repeated. It is an ASSERT
        // because the lines below read the newest request, which would otherwise belong to an
        // earlier row.
        ASSERT_EQ(office.RequestCount(), before + 1);
        const testweb::RecordedRequest seen = office.Requests().back();
        EXPECT_EQ(seen.Path(), "/backoffice/usc.asp");
        // The challenges as sent, "%f" each.
        const std::string plain = TestBackOffice::Plain(seen);
        EXPECT_EQ(plain, "p1=" + FormatDouble(check.First()) + "&p2=" + FormatDouble(check.Second()));
        // 3 for "p1=", 8 for a number such as 0.333333, 4 for "&p2=" and 8 again make 23. A
        // locale-dependent or longer number format would show up here or in the line above.
        EXPECT_EQ(plain.size(), 23u);
        EXPECT_FALSE(seen.HasHeader("Expect"));
        EXPECT_FALSE(seen.HasHeader("Content-Type"));
        EXPECT_EQ(seen.Header("User-Agent"), backoffice::kBrowserAgent);  // UseAgentString is on by default
        EXPECT_NE(UpdateLog().find(c.logged), std::string::npos) << UpdateLog();
    }
    // The 5-byte reply is handed back as its plain text.
    office.SetHandshake(Kind::kShort5);
    // Both hosts given to the constructor refuse connections, so the reply below can only come
    // from the host passed to PostHandshake.
    CBackOfficeRequest request(RefusedHost(), RefusedHost(), 0);
    EXPECT_EQ(request.PostHandshake(office.Host(), "0.1", "0.2", 0), "0.123");
    EXPECT_FALSE(office.Requests().back().HasHeader("User-Agent"));
    office.SetHandshake(Kind::kShort4);
    EXPECT_EQ(request.PostHandshake(office.Host(), "0.1", "0.2", 0), "RESULT_ERR");
    // An address without a path after its host asks no one.
    const size_t before = office.RequestCount();
    CServerCheck check;
    // ExtractHost yields an empty host when no slash follows it, and the check then ends with 2
    // before anything is sent.
    EXPECT_EQ(check.Check(office.Host()), 2);
    EXPECT_EQ(office.RequestCount(), before);
    // An unreachable server.
    EXPECT_EQ(check.Check(RefusedHost() + "/list.xml"), 2);
}

// Number text must keep its decimal point whatever the process locale, since both sides of the
// handshake exchange numbers as text. With a comma, 0.5 would go out as "0,500000".
TEST(ServerCheck, NumbersReadTheSameUnderADecimalComma) {
    ASSERT_TRUE(UseGermanNumbers()) << "no de_DE locale could be made";
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
    EXPECT_EQ(FormatDouble(0.5), "0.500000");
    EXPECT_EQ(FormatDouble(1.0 / 3), "0.333333");
    EXPECT_DOUBLE_EQ(ParseDouble("0.250000"), 0.25);
    // Leading blanks are skipped and reading stops at the first character that can't belong to the
    // number. Text with no number at all gives 0.0, as the next line shows.
    EXPECT_DOUBLE_EQ(ParseDouble("  0.75xyz"), 0.75);
    EXPECT_DOUBLE_EQ(ParseDouble("junk"), 0.0);
    TestBackOffice office;
    CServerCheck check;
    // The whole handshake under the comma locale: formatting the challenges and judging the answer
    // must both hold up.
    EXPECT_EQ(check.Check(office.Host() + "/list.xml"), 0);
    // The locale belongs to the whole process, so leaving it set would carry the comma into tests
    // that run later.
    std::setlocale(LC_NUMERIC, "C");
}

TEST(ServerCheck, ChallengesAndHosts) {
    // Challenges lie in [0, 1] and are exactly what "%f" sends.
    CServerCheck check;
    for (int i = 0; i < 5; ++i) {
        check.MakeChallenge();
        for (double v : {check.First(), check.Second()}) {
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, 1.0);
            // Exact equality holds only if the stored challenge is already cut to six decimals. A
            // raw 1/3 would be sent as 0.333333 and read back as a different double, leaving the
            // two sides computing from different inputs.
            EXPECT_EQ(ParseDouble(FormatDouble(v)), v);
        }
    }
    // The answer is a smooth function: near values give near answers, and it is no echo.
    EXPECT_NEAR(CServerCheck::Answer(0.3, 0.6), CServerCheck::Answer(0.300001, 0.6), 1e-5);
    EXPECT_NE(FormatDouble(CServerCheck::Answer(0.3, 0.6)), "0.300000");
    struct HostCase {
        const char* url;
        const char* host;
    } hosts[] = {
        {"http://update.example/list.xml", "update.example"},
        {"HTTP://update.example:8080/a/b", "update.example:8080"},
        {"update.example/list.xml", "update.example"},
        {"http://update.example", ""},
        {"http://", ""},
    };
    // The scheme is optional and matched in either case, and a port stays part of the host.
    // Without a slash after the host the result is empty.
    for (const HostCase& h : hosts) EXPECT_EQ(ExtractHost(h.url), h.host) << h.url;
}

// Only a 404 or a stalled first host leads to the second one; a 500 ends the attempt at once. Both
// servers live through all rows, so requests are counted as differences from the start of each
// row.
TEST(BackOfficeForm, OneRetryOnTheSecondHost) {
    TestBackOffice first, second;
    const std::string form = "Version=1.0&Error=disk full";
    struct Case {
        const char* name;
        int firstStatus, secondStatus;
        std::string result;
        size_t secondRequests;
    } cases[] = {
        {"200", 200, 200, "TRUE", 0},
        {"404, then 200", 404, 200, "TRUE", 1},
        {"404 twice", 404, 404, "OFFLINE", 1},
        {"500: no retry", 500, 200, "OFFLINE", 0},
        {"stalled first host", 0, 200, "TRUE", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteUpdateLog("Start Updater", true));
        first.SetForm(c.firstStatus);
        second.SetForm(c.secondStatus);
        const size_t firstBefore = first.RequestCount(), secondBefore = second.RequestCount();
        CBackOfficeRequest request(first.Host(), second.Host(), 1);
        // Limits short enough for the stalled row to give up on the first host and still get its
        // answer from the second within the 4 s checked below.
        request.SetTimeouts(net::Timeouts{2000, 1000}, 5000);
        const auto start = Clock::now();
        EXPECT_EQ(request.PostForm("/backoffice/report.asp", FormBytes(form)), c.result);
        EXPECT_LT(Since(start), 4.0);
        ASSERT_EQ(first.RequestCount(), firstBefore + 1);
        ASSERT_EQ(second.RequestCount(), secondBefore + c.secondRequests);
        const testweb::RecordedRequest sent = first.Requests().back();
        EXPECT_EQ(TestBackOffice::Plain(sent), form);
        EXPECT_NE(sent.body, form);  // scrambled on the wire
        EXPECT_FALSE(sent.HasHeader("User-Agent"));
        EXPECT_FALSE(sent.HasHeader("Content-Type"));
        if (c.secondRequests) {
            // The retry resends the body already scrambled for the first host, byte for byte.
            EXPECT_EQ(second.Requests().back().body, sent.body);  // the same bytes
        }
        // A stalled host, written as status 0 in the table, never gives a status, so no result
        // line is asked for in that row.
        if (c.firstStatus != 0) {
            EXPECT_NE(UpdateLog().find("result : " + std::to_string(c.firstStatus)), std::string::npos);
        }
    }
    // Both hosts unreachable.
    CBackOfficeRequest down(RefusedHost(), RefusedHost(), 0);
    EXPECT_EQ(down.PostForm("/p", FormBytes("a=1")), "OFFLINE");
}

// The portal replies 405 to everything, yet counts as reachable: the probe asks whether a server
// answered, not whether it liked the request. The failing rows cover a refused port and names
// under .invalid, which is reserved and never resolves.
TEST(InternetProbe, AnyAnswerCountsAsOnline) {
    testweb::RecordingServer portal(testweb::Answer::Http(405, "no POST here"));
    struct Case {
        const char* name;
        std::string portal1, portal2;
        int first, second;
    } cases[] = {
        {"both up", portal.Host(), portal.Host(), 1, 1},
        {"one refused", RefusedHost(), portal.Host(), 0, 1},
        {"neither resolves", "http://portal.invalid", "portal-two.invalid:80", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteUpdateLog("Start Updater", true));
        backoffice::Hosts hosts;
        hosts.portal1 = c.portal1;
        hosts.portal2 = c.portal2;
        auto results = std::make_shared<ProbeResults>();
        const auto start = Clock::now();
        // Called directly rather than on a thread of its own, so the shared results can be read as
        // soon as it returns.
        EXPECT_EQ(ProbeInternetThread(results, hosts, net::Timeouts{3000, 3000}, 8000), 0);
        EXPECT_LT(Since(start), 20.0);
        EXPECT_TRUE(results->done);
        EXPECT_EQ(results->first, c.first);
        EXPECT_EQ(results->second, c.second);
        // For the row with one refused portal this looks for "con D : 0 N : 1", the first portal's
        // result before the second's.
        EXPECT_NE(UpdateLog().find("con D : " + std::to_string(c.first) + " N : " + std::to_string(c.second)),
                  std::string::npos);
    }
    // What a portal saw: a POST to "/" without a body.
    const testweb::RecordedRequest seen = portal.Requests().at(0);
    EXPECT_EQ(seen.Method(), "POST");
    EXPECT_EQ(seen.Path(), "/");
    // The empty body is announced with an explicit length of 0 instead of leaving the header out.
    EXPECT_EQ(seen.Header("Content-Length"), "0");
}

}  // namespace back_office_tests
