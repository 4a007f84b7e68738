// The web-service client against two loopback servers, the service host and the fallback
// host, that record every request whole: which answers come back as text, which give
// "OFFLINE", when the fallback host is asked and with which bytes, and how "urn://" links are
// resolved through it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "platform/log.h"
#include "reader/common/reader_log.h"
#include "reader/web/web_service_client.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/testweb/nginx_server.h"
#include "testing/testweb/recording_server.h"

using testweb::Answer;
using testweb::RecordingServer;

namespace {

using Clock = std::chrono::steady_clock;

// The buffer gets no closing zero byte, so Post relies on its separate length argument.
std::vector<char> Bytes(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }

std::string LogText() { return kvrfixture::ReadFile(platform::log::LogPath("quorvane.log")); }

// The servers are members, so requests pile up in them over one test and start empty in the next.
// That is why tests read back() or compare with a count taken earlier.
class WebServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        res::SetActive(res::ResourceLibrary::Load("Resource2DENG"));
        ASSERT_TRUE(WriteLog("Start Reader", true));
    }
    // A client of the two servers with short time-outs.
    std::unique_ptr<CWebServiceClient> Client(bool agent = false) {
        auto c = std::make_unique<CWebServiceClient>(service.Host(), fallback.Host(), agent);
        c->SetTimeouts(net::Timeouts{2000, 800}, 5000);
        return c;
    }
    RecordingServer service{Answer::Http(200, "from the service")};
    RecordingServer fallback{Answer::Http(200, "from the fallback")};
};

// Nothing is expected to listen on this port, so Post sees status 0 here, unlike a server that
// answers with an error.
std::string RefusedHost() { return "http://127.0.0.1:" + std::to_string(testweb::FreeLoopbackPort()); }

}  // namespace

// Runs Post against pairs of answers. A second attempt is expected after status 404, after a 200
// answer that is not whole and after no HTTP answer; status 500 and an accepted 200 end the call
// on the service. The table also pins "OFFLINE" against the empty text that a 200 answer without a
// length gives.
TEST_F(WebServiceTest, AnswersAndTheOneRetryOnTheFallbackHost) {
    const std::string body = "Name=a&Opinion=b";
    // The third argument of Answer::Http is the length the header claims: -1 leaves it out, and
    // 100 on the five bytes of "short" makes the answer end too early. The 2 MiB bodies are twice
    // kMaxAnswer, 1 << 20 bytes, so they fail although their status is 200.
    struct Case {
        const char* name;
        Answer serviceAnswer, fallbackAnswer;
        std::string result;
        size_t serviceRequests, fallbackRequests;
        // A status is logged even when the body is refused, so the truncated pair gives "200 200";
        // a reset, a stall or bytes that are no HTTP leave status 0 and no line.
        const char* logged;  // the "result" lines in order
    } cases[] = {
        {"200", Answer::Http(200, "TRUE 1"), Answer::Http(200, "-"), "TRUE 1", 1, 0, "200"},
        {"500: no retry", Answer::Http(500, "down"), Answer::Http(200, "-"), "OFFLINE", 1, 0, "500"},
        {"404, then 200", Answer::Http(404, "x"), Answer::Http(200, "second"), "second", 1, 1, "404 200"},
        {"404 twice", Answer::Http(404, "x"), Answer::Http(404, "y"), "OFFLINE", 1, 1, "404 404"},
        {"404, then 500", Answer::Http(404, "x"), Answer::Http(500, "y"), "OFFLINE", 1, 1, "404 500"},
        {"no Content-Length", Answer::Http(200, "not counted", -1), Answer::Http(200, "-"), "", 1, 0, "200"},
        {"garbage text of a 200", Answer::Http(200, "<<\x01garbage>>"), Answer::Http(200, "-"), "<<\x01garbage>>",
         1, 0, "200"},
        {"up to a zero byte", Answer::Http(200, std::string("text\0rest", 9)), Answer::Http(200, "-"), "text", 1,
         0, "200"},
        {"no HTTP at all", Answer::Raw("garbage bytes\r\n\r\n"), Answer::Raw("more garbage\r\n\r\n"), "OFFLINE", 1,
         1, ""},
        {"2 MiB", Answer::Http(200, std::string(2 << 20, 'x')), Answer::Http(200, std::string(2 << 20, 'y')),
         "OFFLINE", 1, 1, "200 200"},
        {"truncated", Answer::Http(200, "short", 100), Answer::Http(200, "short", 100), "OFFLINE", 1, 1,
         "200 200"},
        {"truncated, then sound", Answer::Http(200, "short", 100), Answer::Http(200, "whole"), "whole", 1, 1,
         "200 200"},
        {"reset", Answer::Reset(), Answer::Reset(), "OFFLINE", 1, 1, ""},
        {"stall, then 200", Answer::Held(), Answer::Http(200, "late"), "late", 1, 1, "200"},
        {"stall twice", Answer::Held(), Answer::Held(), "OFFLINE", 1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These hide the fixture's servers of the same names, so counts and request lists start at
        // zero for each case.
        RecordingServer service(c.serviceAnswer), fallback(c.fallbackAnswer);
        CWebServiceClient client(service.Host(), fallback.Host(), false);
        client.SetTimeouts(net::Timeouts{2000, 800}, 5000);
        // The result lines are gathered from the whole log below, so it must hold none of the case
        // before.
        ASSERT_TRUE(WriteLog("Start Reader", true));
        const auto start = Clock::now();
        EXPECT_EQ(client.Post("/service/form.asp", Bytes(body), body.size()), c.result);
        // Two attempts running to their 5000 ms total would take about 10 s; staying under 6 s
        // shows that the stalled pair ends through the shorter time-outs.
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 6.0);
        const auto first = service.Requests(), second = fallback.Requests();
        ASSERT_EQ(first.size(), c.serviceRequests);
        ASSERT_EQ(second.size(), c.fallbackRequests);
        EXPECT_EQ(first[0].Path(), "/service/form.asp");
        EXPECT_EQ(first[0].body, body);
        if (!second.empty()) {
            // The very bytes and length of the first attempt, to the same page.
            EXPECT_EQ(second[0].Path(), "/service/form.asp");
            EXPECT_EQ(second[0].body, first[0].body);
            EXPECT_EQ(second[0].Header("Content-Length"), first[0].Header("Content-Length"));
        }
        std::string logged;
        std::istringstream lines(LogText());
        for (std::string line; std::getline(lines, line);) {
            // The searched text is nine characters long, so the three status digits begin at at +
            // 9.
            const size_t at = line.find("result : ");
            if (at != std::string::npos) logged += (logged.empty() ? "" : " ") + line.substr(at + 9, 3);
        }
        EXPECT_EQ(logged, c.logged);
    }
}

// Covers hosts that give no HTTP answer and a call stopped by its abort check. The former lead on
// to the fallback host, the latter does not.
TEST_F(WebServiceTest, UnreachableHostsGoToTheFallbackAndEndOffline) {
    // A refused service port: the fallback answers.
    CWebServiceClient refused(RefusedHost(), fallback.Host(), false);
    EXPECT_EQ(refused.Post("/p", Bytes("a=1"), 3), "from the fallback");
    EXPECT_EQ(fallback.Requests().at(0).body, "a=1");
    // Both down.
    CWebServiceClient down(RefusedHost(), RefusedHost(), false);
    EXPECT_EQ(down.Post("/p", Bytes("a=1"), 3), "OFFLINE");
    // The service answers 404 and the fallback is unreachable.
    service.SetHandler([](const testweb::RecordedRequest&) { return Answer::Http(404, ""); });
    CWebServiceClient noFallback(service.Host(), RefusedHost(), false);
    EXPECT_EQ(noFallback.Post("/p", Bytes("a=1"), 3), "OFFLINE");
    // A host that is no web address at all counts as unreachable.
    CWebServiceClient ftp("ftp://example.org", fallback.Host(), false);
    // PageUrl gives an empty address for the ftp scheme, so the first attempt opens no connection
    // and Post goes on as after status 0.
    EXPECT_EQ(ftp.Post("/p", Bytes("b=2"), 3), "from the fallback");
    // An abort check that answers true ends the call with "OFFLINE" without the second try.
    service.SetHandler([](const testweb::RecordedRequest&) { return Answer::Held(); });
    // The fallback has already answered the refused and the ftp client, so its count is compared
    // with this value and not with zero.
    const size_t before = fallback.RequestCount();
    CWebServiceClient stopped(service.Host(), fallback.Host(), false);
    // Post asks the check again after the failed transfer, and that second look is what keeps the
    // fallback from being asked.
    stopped.SetAbortCheck([] { return true; });
    EXPECT_EQ(stopped.Post("/p", Bytes("a=1"), 3), "OFFLINE");
    EXPECT_EQ(fallback.RequestCount(), before);
}

TEST_F(WebServiceTest, HeadersHostsAndTheBodyLength) {
    // No agent without UseAgentString, the browser text with it; no content type or
    // "Expect" on a 2 KiB body.
    const std::string big(2048, 'k');
    for (bool agent : {false, true}) {
        SCOPED_TRACE(agent);
        EXPECT_EQ(Client(agent)->Post("/p", Bytes(big), big.size()), "from the service");
        const testweb::RecordedRequest seen = service.Requests().back();
        EXPECT_EQ(seen.body, big);
        EXPECT_EQ(seen.head.substr(0, seen.head.find("\r\n")), "POST /p HTTP/1.1");
        EXPECT_FALSE(seen.HasHeader("Content-Type"));
        EXPECT_FALSE(seen.HasHeader("Expect"));
        EXPECT_FALSE(seen.HasHeader("Accept"));
        // An empty agent text must leave the header out altogether; the value alone would not tell
        // an absent header from an empty one.
        EXPECT_EQ(seen.HasHeader("User-Agent"), agent);
        EXPECT_EQ(seen.Header("User-Agent"), agent ? CWebServiceClient::kBrowserAgent : "");
    }
    // Only `length` bytes of the buffer go out.
    EXPECT_EQ(Client()->Post("/p", Bytes("guid=ABC\0\0"), 8), "from the service");
    EXPECT_EQ(service.Requests().back().body, "guid=ABC");
    // Host forms.
    EXPECT_EQ(CWebServiceClient::PageUrl("service.example", "/a"), "http://service.example/a");
    // The closing slash of the host goes and the missing one of the page is added, so a single
    // slash joins them.
    EXPECT_EQ(CWebServiceClient::PageUrl("service.example:8080/", "a"), "http://service.example:8080/a");
    EXPECT_EQ(CWebServiceClient::PageUrl("https://service.example:8443", "/a"), "https://service.example:8443/a");
    EXPECT_EQ(CWebServiceClient::PageUrl("file:///etc", "/a"), "");
    EXPECT_EQ(CWebServiceClient::PageUrl("", "/a"), "");
}

TEST_F(WebServiceTest, HostsComeFromTheLanguageLibraryAndTheSettings) {
    // A settings folder of this test's own.
    kvrfixture::TempDir config;
    // The variable belongs to the whole process, so its value is kept here and put back at the
    // end.
    const std::string before = kvrfixture::Env("QUORVANE_CONFIG_DIR");
    setenv("QUORVANE_CONFIG_DIR", config.path().c_str(), 1);
    const std::string ini = config.path() + "/vs.ini";
    {
        // The new folder has no vs.ini yet, so the fallback host takes its default and the two
        // hosts are equal.
        CWebServiceClient client;
        EXPECT_EQ(client.ServiceHost(), res::LoadString(61502));
        EXPECT_EQ(client.ServiceHost().rfind("https://", 0), 0u);
        EXPECT_EQ(client.FallbackHost(), client.ServiceHost());
    }
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the next client reads it.
    std::ofstream(ini) << "[Connect]\r\nUseAgentString=0\r\nFallbackHost=" << fallback.Host() << "\r\n";
    // The constructor reads the settings once, so seeing the new file takes a new client. The post
    // below passes useFallback as true, which skips the host of the language library and stays on
    // the loopback.
    CWebServiceClient client;
    EXPECT_EQ(client.FallbackHost(), fallback.Host());
    // The second attempt of a client made from the settings reaches the fallback without an agent.
    EXPECT_EQ(client.Post("/p", Bytes("x=1"), 3, true), "from the fallback");
    EXPECT_FALSE(fallback.Requests().back().HasHeader("User-Agent"));
    setenv("QUORVANE_CONFIG_DIR", before.c_str(), 1);
}

// Checks three things per row: the result, the out string and what reached the service. Rows such
// as "no Valid" and "no URL" leave out one part of a good answer, so a lost check in the parser
// shows up by name.
TEST_F(WebServiceTest, UrnLinksResolveThroughTheService) {
    const std::string path = res::LoadString(61563);
    ASSERT_FALSE(path.empty());
    struct Case {
        const char* name;
        std::string link;
        std::string answer;  // of the service, as a 200 answer
        bool resolved;
        std::string out;
        // In the row with form characters the id has ten bytes, five of them special. Those grow
        // to three bytes each, which makes 5 + 15 = 20, and 25 with "guid=" in front.
        std::string body;  // what the service saw, "" for no request
    } cases[] = {
        {"resolved", "urn://ABC", "Valid=\"Y\" URL=\"http://h/x.mp4\"", true, "http://h/x.mp4", "guid=ABC"},
        {"upper-case prefix", "URN://ABC", "Valid=\"y\" URL=\"https://h/y\"", true, "https://h/y", "guid=ABC"},
        {"around other text", "urn://k", "<r>Valid=\"Y\" Name=\"n\" URL=\"http://h/z\" more</r>", true,
         "http://h/z", "guid=k"},
        {"plain address", "http://example.org/a", "-", true, "http://example.org/a", ""},
        {"relative name", "movie.mp4", "-", true, "movie.mp4", ""},
        {"offline", "urn://ABC", "OFFLINE", false, "", "guid=ABC"},
        {"offline, any case", "urn://ABC", "offline", false, "", "guid=ABC"},
        {"not valid", "urn://ABC", "Valid=\"N\" URL=\"http://h/x\"", false, "", "guid=ABC"},
        {"no Valid", "urn://ABC", "URL=\"http://h/x\"", false, "", "guid=ABC"},
        {"Valid without quotes", "urn://ABC", "Valid=Y URL=\"http://h/x\"", false, "", "guid=ABC"},
        {"no URL", "urn://ABC", "Valid=\"Y\"", false, "", "guid=ABC"},
        {"URL only before Valid", "urn://ABC", "URL=\"http://h/x\" Valid=\"Y\"", false, "", "guid=ABC"},
        {"missing closing quote", "urn://ABC", "Valid=\"Y\" URL=\"http://h/x", false, "", "guid=ABC"},
        {"local file", "urn://ABC", "Valid=\"Y\" URL=\"file:///etc/passwd\"", false, "", "guid=ABC"},
        {"local path", "urn://ABC", "Valid=\"Y\" URL=\"/etc/passwd\"", false, "", "guid=ABC"},
        {"empty value", "urn://ABC", "Valid=\"Y\" URL=\"\"", false, "", "guid=ABC"},
        {"empty answer", "urn://ABC", "", false, "", "guid=ABC"},
        // A crafted id adds no fields to the request.
        {"id with form characters", "urn://a&b=c+d%e\x01", "Valid=\"Y\" URL=\"http://h/q\"", true, "http://h/q",
         "guid=a%26b%3Dc%2Bd%25e%01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = c.answer;
        // The lambda owns a copy of the text, because the server keeps the handler after this
        // round's variables are gone.
        service.SetHandler([answer](const testweb::RecordedRequest&) { return Answer::Http(200, answer); });
        const size_t before = service.RequestCount();
        // Starting from a filled string shows whether a failed call clears it.
        std::string out = "stale";
        EXPECT_EQ(ResolveUrnLink(*Client(), c.link, out), c.resolved);
        EXPECT_EQ(out, c.out);
        const auto seen = service.Requests();
        // An empty body marks a link that must be answered without asking the service; requests of
        // earlier rows stay in the list, hence the comparison with the count before.
        if (c.body.empty()) {
            EXPECT_EQ(seen.size(), before);
        } else {
            ASSERT_EQ(seen.size(), before + 1);
            EXPECT_EQ(seen.back().body, c.body);
            EXPECT_EQ(seen.back().Header("Content-Length"), std::to_string(c.body.size()));
            EXPECT_EQ(seen.back().Path(), path);
        }
    }
    // Both hosts down: false and "".
    CWebServiceClient down(RefusedHost(), RefusedHost(), false);
    std::string out = "stale";
    EXPECT_FALSE(ResolveUrnLink(down, "urn://ABC", out));
    EXPECT_EQ(out, "");
    // The id goes out in the legacy code page.
    platform::SetLegacyCodePage("CP949");
    service.SetHandler([](const testweb::RecordedRequest&) { return Answer::Http(200, "Valid=\"Y\" URL=\"http://h/k\""); });
    // The three UTF-8 bytes become two in CP949, and as both are above 0x7F EncodeFormValue passes
    // them on unescaped.
    EXPECT_TRUE(ResolveUrnLink(*Client(), "urn://\xEB\xAC\xB8", out));  // U+BB38
    EXPECT_EQ(service.Requests().back().body, "guid=\xB9\xAE");
    platform::SetLegacyCodePage("CP1252");
}

// The two addresses of the survey: the last adapter and the host's address instead of a
// loopback one, each found once per client; none found gives empty and is asked again.
TEST_F(WebServiceTest, AddressesAreTheLastAdapterAndAnAddressOfTheHost) {
    // Declared before the client, since the lambda given to it holds a reference to this counter.
    int listed = 0;
    auto client = Client();
    client->SetNetworkSources(
        [&](std::vector<machine::InterfaceEntry>& out) {
            ++listed;
            machine::InterfaceEntry a, b, lo, inet;
            a.index = 2, a.link = true, a.mac = {0x02, 0, 0, 0, 0, 0x0a};
            b.index = 3, b.link = true, b.mac = {0x02, 0, 0, 0, 0, 0x0b};
            lo.index = 1, lo.link = true, lo.loopback = true, lo.mac = {0x02, 0, 0, 0, 0, 0x01};
            inet.index = 3, inet.up = true, inet.ipv4 = "192.168.1.9";
            // The entries stand out of index order: a comes after b here, yet b with index 3 is
            // expected as the last adapter, and lo is passed over as a loopback.
            out = {b, lo, a, inet};
            return true;
        },
        [](std::string& out) {
            // This is a loopback address, so the IPv4 address of the interface entry is expected
            // instead.
            out = "127.0.1.1";
            return true;
        });
    EXPECT_EQ(client->GetMacAddress(), "02000000000b");
    EXPECT_EQ(client->GetMacAddress(), "02000000000b");
    // Checked before GetIPAddress, which builds a survey of its own and may list the adapters
    // again.
    EXPECT_EQ(listed, 1) << "a second call does not list the adapters again";
    EXPECT_EQ(client->GetIPAddress(), "192.168.1.9");

    auto none = Client();
    int asked = 0;
    none->SetNetworkSources(
        [&](std::vector<machine::InterfaceEntry>&) {
            ++asked;
            return false;
        },
        [](std::string&) { return false; });
    EXPECT_EQ(none->GetMacAddress(), "");
    EXPECT_EQ(none->GetMacAddress(), "");
    EXPECT_EQ(asked, 2) << "an empty answer is not kept";
    EXPECT_EQ(none->GetIPAddress(), "");
}
