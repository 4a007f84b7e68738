// The feedback form without its window: the entry checks in their order, the golden body
// for a fixed clock, survey and addresses (in both language libraries), and the send against
// a loopback service that answers, refuses, talks nonsense, stalls or is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/encoding.h"
#include "platform/log.h"
#include "reader/common/reader_log.h"
#include "reader/common/reader_utils.h"
#include "reader/dialogs/feedback_core.h"
#include "reader/web/web_service_client.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/testweb/recording_server.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace feedback_core_tests {

using testweb::Answer;
using testweb::RecordingServer;

namespace {

// `tm_year` counts from 1900 and `tm_mon` from 0, so 126 and 2 come out as "2026-03" in the golden
// body. Day, hour, minute and second are single digits, so the expected "07 09:05:03" also pins
// the zero padding. The fields not set here stay zero.
std::tm FixedTime() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;  // March
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    return t;
}

// Spaces, "@", "/" and parentheses in these values stand unencoded in the golden body. `OsSp` and
// `VideoMemory` are empty so that the body must still carry their keys, as "&OsSp=&" and
// "&VideoMemory=&".
tagFeedbackSurvey FixedSurvey() {
    tagFeedbackSurvey s;
    s.CPU = "Test CPU @ 2.00GHz";
    s.Ram = "16384MB";
    s.OsMajor = "Debian GNU/Linux";
    s.OsMinor = "12 (bookworm)";
    s.OsLanguage = "South Korea";
    s.OsSp = "";
    s.OsBuildNo = "6.1.0-13-amd64";
    s.DxVersion = "4.5";
    s.GraphicCard = "llvmpipe (LLVM 15.0.6, 256 bits)";
    s.VideoMemory = "";
    s.Resolutions = "1920x1080";
    return s;
}

// Built from pointer and length, because the body ends in a zero byte; a string made from the
// pointer alone would stop there and hide it from the comparisons.
std::string Body(const std::vector<char>& bytes) { return std::string(bytes.data(), bytes.size()); }

// eth0 comes as two entries that share index 2, one with the MAC and one with the IPv4 address.
// eth1 stands first in the list and eth0's link entry last, yet the tests expect eth1's
// 525400090909, so the position in the list must not pick the adapter.
machine::InterfaceSource FakeInterfaces(int* calls = nullptr) {
    // The pointer is captured by value and written on each call, so the caller's counter must
    // outlive every client that holds this source.
    return [calls](std::vector<machine::InterfaceEntry>& out) {
        if (calls) ++*calls;
        machine::InterfaceEntry lo, eth0, eth1, inet;
        lo.name = "lo", lo.index = 1, lo.loopback = true, lo.link = true, lo.up = true;
        eth0.name = "eth0", eth0.index = 2, eth0.link = true, eth0.up = true, eth0.mac = {0x52, 0x54, 0, 1, 2, 3};
        eth1.name = "eth1", eth1.index = 3, eth1.link = true, eth1.up = true, eth1.mac = {0x52, 0x54, 0, 9, 9, 9};
        inet.name = "eth0", inet.index = 2, inet.up = true, inet.ipv4 = "10.20.30.40";
        out = {eth1, lo, inet, eth0};
        return true;
    };
}

machine::HostResolver DebianHostName() {
    return [](std::string& out) {
        out = "127.0.1.1";
        return true;
    };
}

}  // namespace

TEST(FeedbackEntries, CheckedInOrderAfterTrimming) {
    // Rows with more than one bad field pin the order: with all three blank the name is reported,
    // and "kim@example" with an empty opinion is reported as a bad mail. Message and control both
    // 0 mean the entries are accepted.
    struct Case {
        const char *name, *mail, *opinion;
        int message, control;
    } cases[] = {
        {"", "a@b.c", "x", IDS_FEEDBACK_NO_NAME, IDC_FEEDBACK_NAME},
        {"  \t ", "", "", IDS_FEEDBACK_NO_NAME, IDC_FEEDBACK_NAME},  // blanks alone are empty
        {"Kim", " ", "x", IDS_FEEDBACK_NO_MAIL, IDC_FEEDBACK_MAIL},
        {"Kim", "kim@example", "", IDS_FEEDBACK_BAD_MAIL, IDC_FEEDBACK_MAIL},  // no dot
        {"Kim", "kim.example.com", "", IDS_FEEDBACK_BAD_MAIL, IDC_FEEDBACK_MAIL},  // no "@"
        {"Kim", "kim@example.com", " \n ", IDS_FEEDBACK_NO_OPINION, IDC_FEEDBACK_OPINION},
        {" Kim ", " kim@example.com ", " fine \n", 0, 0},
    };
    for (const Case& c : cases) {
        tagFeedbackEntries e{c.name, c.mail, c.opinion, false};
        const FeedbackRefusal r = CheckFeedbackEntries(e);
        EXPECT_EQ(r.message, c.message) << c.name << "|" << c.mail << "|" << c.opinion;
        EXPECT_EQ(r.control, c.control) << c.name << "|" << c.mail << "|" << c.opinion;
    }
    // The check trims the caller's entries in place, so what is sent later is the trimmed text.
    // The bars in the joined string would show a blank left at either end of a field.
    tagFeedbackEntries e{" Kim ", " kim@example.com ", " fine \n", false};
    CheckFeedbackEntries(e);
    EXPECT_EQ(e.name + "|" + e.mail + "|" + e.opinion, "Kim|kim@example.com|fine");
}

TEST(FeedbackBody, GoldenBodyInBothCodePages) {
    FeedbackFacts facts{"1.2.3.4", "Quorvane Reader", "525400090909", "10.20.30.40"};
    // Unencoded, "&Mail=other" in the opinion would read as a second Mail field. "&", "=", "%",
    // "+" and the control byte become %26, %3D, %25, %2B and %01, while spaces stay as they are.
    tagFeedbackEntries entries{"Kim Lee", "kim@example.com", "x&Mail=other 100%+\x01 done", true};
    const std::string golden =
        "time=2026-03-07 09:05:03&Ver=1.2.3.4&Name=Kim Lee&Mail=kim@example.com"
        "&Opinion=x%26Mail%3Dother 100%25%2B%01 done&Mac=525400090909&Ip=10.20.30.40&ProgName=Quorvane Reader"
        "&CPU=Test CPU @ 2.00GHz&Ram=16384MB&OsMajor=Debian GNU/Linux&OsMinor=12 (bookworm)&OsLanguage=South Korea"
        "&OsSp=&OsBuildNo=6.1.0-13-amd64&DxVersion=4.5&GraphicCard=llvmpipe (LLVM 15.0.6, 256 bits)&VideoMemory="
        "&Resolutions=1920x1080&";
    std::vector<char> body = BuildFeedbackBody(FixedTime(), entries, FixedSurvey(), facts, "CP1252");
    ASSERT_EQ(body.size(), golden.size() + 1) << "the length counts the terminating zero";
    EXPECT_EQ(body.back(), '\0');
    EXPECT_EQ(Body(body), golden + '\0');

    // Without the box ticked both keys stay, empty.
    entries.shareAddresses = false;
    // `facts` still holds both addresses, so only the cleared flag can keep them out of this body.
    body = BuildFeedbackBody(FixedTime(), entries, FixedSurvey(), facts, "CP1252");
    EXPECT_NE(Body(body).find("&Mac=&Ip=&ProgName="), std::string::npos);
    EXPECT_EQ(Body(body).find("525400"), std::string::npos);
    EXPECT_EQ(Body(body).find("10.20.30.40"), std::string::npos);

    // A Korean name in code page 949; what that code page lacks (an emoji, a Cyrillic letter
    // in 1252) as its reference, whose "&" is then encoded like any other.
    const std::string korean = "\xEA\xB9\x80\xEB\xAF\xBC\xEC\x88\x98";  // 김민수
    // The emoji is code point 128512, so it becomes "&#128512;" and then "%26#128512;": one
    // reference for the whole character, with "#" and ";" left alone. Bytes the code page does
    // have, such as \xB1\xE8 or \xE9, go out raw and not percent-encoded.
    struct Case {
        std::string name, codePage, encoded;
    } cases[] = {
        {korean, "CP949", "\xB1\xE8\xB9\xCE\xBC\xF6"},
        {"A\xF0\x9F\x98\x80", "CP949", "A%26#128512;"},
        {korean, "CP1252", "%26#44608;%26#48124;%26#49688;"},
        {"Jos\xC3\xA9 \xD0\x96", "CP1252", "Jos\xE9 %26#1046;"},
    };
    for (const Case& c : cases) {
        entries.name = c.name;
        body = BuildFeedbackBody(FixedTime(), entries, FixedSurvey(), facts, c.codePage);
        // The keys on both sides bound the match, so the whole encoded name is compared and not
        // just a part of it.
        EXPECT_NE(Body(body).find("&Name=" + c.encoded + "&Mail="), std::string::npos) << c.codePage << " " << c.encoded;
    }
}

class FeedbackSend : public ::testing::Test {
protected:
    void SetUp() override {
        res::SetActive(res::ResourceLibrary::Load("Resource2DENG"));
        ASSERT_TRUE(WriteLog("Start Reader", true));
    }
    std::shared_ptr<CFeedbackSession> Session(int* enumerations = nullptr) {
        // The session gets a factory and not a finished client. The factory reads the fixture's
        // servers through `this`, so the session must not build a client after the fixture is
        // gone.
        auto session = std::make_shared<CFeedbackSession>([this, enumerations] {
            auto client = std::make_unique<CWebServiceClient>(service.Host(), fallback.Host(), false);
            client->SetTimeouts(net::Timeouts{2000, 800}, 4000);
            client->SetNetworkSources(FakeInterfaces(enumerations), DebianHostName());
            return client;
        });
        // These values replace the real graphics query: 3 and 3 become "DxVersion=3.3", and the
        // two strings become `GraphicCard` and `VideoMemory` in the body.
        session->SetGraphicsProbe([](machine::GraphicsFacts& f) {
            f = {3, 3, "Probe Card", "512MB"};
            return true;
        });
        return session;
    }
    RecordingServer service{Answer::Http(200, "TRUE")};
    RecordingServer fallback{Answer::Http(200, "FALSE")};
    tagFeedbackEntries entries{"Kim", "kim@example.com", "a&b=c", false};
};

TEST_F(FeedbackSend, TheAnswerDecidesAndTheAddressesGoOnlyWhenTicked) {
    struct Case {
        const char* name;
        Answer service, fallback;
        bool share, sent;
        // The fallback is asked after an unreadable reply or a 404, but not after FALSE or a 500.
        // The 500 row has TRUE in both bodies, so it would pass as sent if the status were ignored
        // or the fallback asked.
        size_t fallbackRequests;
    } cases[] = {
        {"TRUE", Answer::Http(200, "result=TRUE"), Answer::Http(200, "-"), false, true, 0},
        {"TRUE, addresses ticked", Answer::Http(200, "TRUE"), Answer::Http(200, "-"), true, true, 0},
        {"FALSE", Answer::Http(200, "FALSE"), Answer::Http(200, "-"), false, false, 0},
        {"garbage", Answer::Raw("\x01\x02 no http\r\n\r\n"), Answer::Raw("x\r\n\r\n"), false, false, 1},
        {"500", Answer::Http(500, "TRUE"), Answer::Http(200, "TRUE"), false, false, 0},
        {"404 then the fallback's TRUE", Answer::Http(404, ""), Answer::Http(200, "TRUE"), false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.SetHandler([&](const testweb::RecordedRequest&) { return c.service; });
        fallback.SetHandler([&](const testweb::RecordedRequest&) { return c.fallback; });
        // Both servers keep counting across the cases, so each case compares against the counts
        // taken before its own send.
        const size_t before = service.RequestCount(), fallbackBefore = fallback.RequestCount();
        auto session = Session();
        entries.shareAddresses = c.share;
        EXPECT_EQ(session->SendFeedback(entries, FixedTime()), c.sent);
        // Stops the test here if nothing arrived, since `back()` on an empty request list is
        // undefined.
        ASSERT_EQ(service.RequestCount(), before + 1);
        EXPECT_EQ(fallback.RequestCount(), fallbackBefore + c.fallbackRequests);
        const testweb::RecordedRequest request = service.Requests().back();
        EXPECT_EQ(request.Path(), res::LoadString(IDS_FEEDBACK_PATH));
        // The declared length includes the terminating zero, which the next check finds at the end
        // of the received body.
        EXPECT_EQ(request.Header("Content-Length"), std::to_string(request.body.size()));
        EXPECT_EQ(request.body.back(), '\0');
        EXPECT_NE(request.body.find("&Opinion=a%26b%3Dc&"), std::string::npos);
        // The last adapter, and the first up interface's address in place of 127.0.1.1.
        const char* addresses = c.share ? "&Mac=525400090909&Ip=10.20.30.40&" : "&Mac=&Ip=&";
        EXPECT_NE(request.body.find(addresses), std::string::npos) << request.body;
        EXPECT_NE(request.body.find("&DxVersion=3.3&GraphicCard=Probe Card&VideoMemory=512MB&"), std::string::npos);
    }
    EXPECT_NE(kvrfixture::ReadFile(platform::log::LogPath("quorvane.log")).find("datetime : time=2026-03-07 09:05:03"),
              std::string::npos);
}

TEST_F(FeedbackSend, StoppedServicesFailAndAStallEndsOnAbort) {
    auto session = Session();
    service.Stop();
    fallback.Stop();
    EXPECT_FALSE(session->SendFeedback(entries, FixedTime()));

    RecordingServer stalling{Answer::Held()};
    // Both hosts are the same server, so a retry on the fallback would show up as a second request
    // in `stalling`.
    auto stalled = std::make_shared<CFeedbackSession>([&] {
        auto client = std::make_unique<CWebServiceClient>(stalling.Host(), stalling.Host(), false);
        client->SetTimeouts(net::Timeouts{2000, 60000}, 120000);  // only the abort can end it soon
        client->SetNetworkSources(FakeInterfaces(), DebianHostName());
        return client;
    });
    // The graphics probe fails here, and the request must still go out: missing graphics facts do
    // not hold back a send.
    stalled->SetGraphicsProbe([](machine::GraphicsFacts&) { return false; });
    // -1 means the send has not returned, 0 that it returned false and 1 that it returned true. It
    // is atomic because the worker writes it while this thread reads it.
    std::atomic<int> result{-1};
    std::thread worker([&] { result = stalled->SendFeedback(entries, FixedTime()) ? 1 : 0; });
    // Waits up to 500 times 20 ms, ten seconds, for the request to reach the server, so that the
    // abort meets a send already waiting for its answer.
    for (int i = 0; i < 500 && stalling.RequestCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(stalling.RequestCount(), 1u);
    EXPECT_EQ(result.load(), -1) << "the stalled send is still waiting";
    // Taken just before the abort, so the ten-second limit measures only how long the abort takes
    // to end the send, well short of the client's own timeouts.
    const auto start = std::chrono::steady_clock::now();
    stalled->Abort();
    worker.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(stalling.RequestCount(), 1u) << "an aborted send is not repeated on the fallback host";
}

TEST_F(FeedbackSend, TheSurveyIsGatheredOnceInTheFormsOrder) {
    int enumerations = 0;
    auto session = Session(&enumerations);
    session->Gather(1280, 900);
    // Remembers the count after the first gathering instead of a fixed number, so the test does
    // not depend on how often one gathering lists the interfaces.
    const int once = enumerations;
    // A different size on purpose: if the second call gathered again, `Resolutions` would read
    // 640x480 and not 1280x900.
    session->Gather(640, 480);
    const tagFeedbackSurvey survey = session->Survey();
    EXPECT_EQ(survey.Resolutions, "1280x900");
    EXPECT_EQ(survey.DxVersion, "3.3");
    // These three come from the machine running the test, so only their presence can be checked.
    EXPECT_FALSE(survey.CPU.empty());
    EXPECT_FALSE(survey.Ram.empty());
    EXPECT_FALSE(survey.OsMajor.empty());
    EXPECT_EQ(enumerations, once) << "the second gathering asks nothing again";
    // The text has one "key=value" line per field. The flag only decides whether the addresses are
    // shown, so the same session gives them empty here and filled in the next check, without
    // another `Gather`.
    EXPECT_NE(session->SurveyText(false).find("Mac=\nIp=\n"), std::string::npos);
    EXPECT_NE(session->SurveyText(true).find("Mac=525400090909\nIp=10.20.30.40\n"), std::string::npos);
    EXPECT_NE(session->SurveyText(true).find("Resolutions=1280x900\n"), std::string::npos);
}

}  // namespace feedback_core_tests
