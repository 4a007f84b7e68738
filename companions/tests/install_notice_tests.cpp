// The install run's notice from a server: nginx serving it soundly, and answers that lack a
// length, carry another status, are huge or are no UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "companions/common/install_notice.h"
#include "companions/tests/update_test_support.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/testweb/nginx_server.h"
#include "testing/testweb/recording_server.h"

namespace {

using testweb::Answer;

// Fetches notices with DownloadNotice from real local servers and compares the shown, setText and
// text fields it returns. A 200 with a usable body is shown, another status puts the caller's
// failure sentence in text, and an answer without a usable length or no answer at all leaves
// setText false. The recorded requests then tell which pair of flags sends the agent string.
const std::string kFailure = "The notice could not be loaded.";

TEST(InstallNotice, FromNginx) {
    kvrfixture::TempDir dir;
    // EC B4 88 is one valid three-byte UTF-8 character, so it must come back byte for byte.
    updtest::WriteFile(dir.path() + "/notice.html", "Welcome to the reader.\n\xEC\xB4\x88 ok");
    testweb::NginxOptions options;
    options.root = dir.path();
    testweb::NginxServer nginx(options);
    ASSERT_TRUE(nginx.running());
    NoticeResult got = DownloadNotice(nginx.Url("/notice.html"), true, false, kFailure);
    EXPECT_TRUE(got.shown);
    EXPECT_EQ(got.text, "Welcome to the reader.\n\xEC\xB4\x88 ok");
    got = DownloadNotice(nginx.Url("/missing.html"), true, false, kFailure);  // nginx's 404 page
    EXPECT_FALSE(got.shown);
    EXPECT_TRUE(got.setText);
    EXPECT_EQ(got.text, kFailure);
}

TEST(InstallNotice, AnswersTable) {
    // 3 << 20 is 3,145,728 bytes; the "huge" case tests the cut only while kMaxNoticeBytes is
    // below that.
    const std::string big(3 << 20, 'a');
    // In the "not UTF-8" case the lone E9 becomes the three bytes EF BF BD, so 12 bytes come back
    // as 14.
    struct Case {
        const char* name;
        Answer answer;
        bool shown, setText;
        std::string text;
    } cases[] = {
        {"no length", Answer::Http(200, "a notice without its length", -1), false, false, ""},
        {"too short", Answer::Http(200, "abcd"), false, false, ""},
        {"404 with a body", Answer::Http(404, "not here at all"), false, true, kFailure},
        {"not UTF-8", Answer::Http(200, "caf\xE9 au lait"), true, true, "caf\xEF\xBF\xBD au lait"},
        {"huge", Answer::Http(200, big), true, true, big.substr(0, kMaxNoticeBytes)},
    };
    for (const Case& c : cases) {
        // A fresh server for each case starts the request count at zero, so a count of one also
        // rules out a retry.
        testweb::RecordingServer server(c.answer);
        NoticeResult got = DownloadNotice(server.Url("/notice.html"), true, false, kFailure);
        EXPECT_EQ(got.shown, c.shown) << c.name;
        EXPECT_EQ(got.setText, c.setText) << c.name;
        EXPECT_EQ(got.text, c.text) << c.name;
        // The agent text goes with the first request only when the setting is on.
        ASSERT_EQ(server.RequestCount(), 1u) << c.name;
        EXPECT_EQ(server.Requests()[0].Header("User-Agent"), kNoticeAgentString) << c.name;
    }
    testweb::RecordingServer server(Answer::Http(200, "a fine notice"));
    // Of the flag pairs tried, only true, false in the loop above sends the header.
    DownloadNotice(server.Url("/n"), true, true, kFailure);
    DownloadNotice(server.Url("/n"), false, false, kFailure);
    ASSERT_EQ(server.RequestCount(), 2u);
    for (const testweb::RecordedRequest& r : server.Requests()) EXPECT_FALSE(r.HasHeader("User-Agent"));
}

TEST(InstallNotice, NoServerChangesNothing) {
    testweb::RecordingServer server(Answer::Reset());
    // Unlike the 404, a dropped connection does not ask for the failure sentence.
    NoticeResult got = DownloadNotice(server.Url("/n"), false, false, kFailure);
    EXPECT_FALSE(got.shown);
    EXPECT_FALSE(got.setText);
}

}  // namespace
