// The size of a remote container, asked of a real web server on the loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "doclib/services.h"
#include "doclib/tests/test_support.h"
#include "platform/log.h"
#include "testing/kvrfixture/variants.h"
#include "testing/testweb/fault_server.h"
#include "testing/testweb/nginx_server.h"

namespace {

// Opens the log afresh on each call, so lines added since the last call are seen. A log that does
// not exist yet gives an empty string.
std::string LogText() {
    std::ifstream in(platform::log::LogPath(kLibraryLogName), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(GetHttpFileSize, AnswersFromARealServer) {
    kvrfixture::TempDir root;
    const std::vector<uint8_t> book = kvrfixture::WriteKvr(kvrfixture::SmallBook());
    doclib_test::WriteFile(root.path() + "/book.kvr", book);
    // The same bytes under a name with a space and a Hangul syllable, so every successful request
    // below expects the same size.
    doclib_test::WriteFile(root.path() + "/a b 책.kvr", book);
    testweb::NginxOptions options;
    options.root = root.path();
    testweb::NginxServer server(options);

    EXPECT_EQ(GetHttpFileSize(server.Url("book.kvr").c_str(), 1), static_cast<int>(book.size()));
    // The query must be left out of the file's name but must not spoil the request.
    EXPECT_EQ(GetHttpFileSize(server.Url("book.kvr?id=7&x=1").c_str(), 0), static_cast<int>(book.size()));
    // Names that need escaping reach the right file.
    EXPECT_EQ(GetHttpFileSize(server.Url("a b 책.kvr").c_str(), 1), static_cast<int>(book.size()));
    // This URL is already escaped and must not be escaped again: %20 turned into %2520 would ask
    // for another name and end in a 404.
    EXPECT_EQ(GetHttpFileSize(server.Url("a%20b%20%EC%B1%85.kvr").c_str(), 1), static_cast<int>(book.size()));

    AppendLogFile("missing", 1);
    EXPECT_EQ(GetHttpFileSize(server.Url("missing.kvr").c_str(), 1), -1);  // a 404 page is no size
    EXPECT_NE(LogText().find("fail gethttpfilesize1"), std::string::npos);
    EXPECT_NE(LogText().find("err=404"), std::string::npos);
}

TEST(GetHttpFileSize, SendsTheAgentOnlyWhenAsked) {
    testweb::FaultServer server(std::vector<uint8_t>(1000, 'k'), testweb::Fault::kTruncatedBody);
    // The body is cut short, yet the full 1000 is expected, so the size has to come from the
    // length the server announces and not from counting received bytes.
    EXPECT_EQ(GetHttpFileSize(server.Url().c_str(), 1), 1000);
    EXPECT_EQ(GetHttpFileSize(server.Url().c_str(), 0), 1000);
    const auto requests = server.Requests();
    // Guards the two indexes below; request 0 belongs to the call with the agent, request 1 to the
    // call without it.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("User-Agent: Mozilla/4.0+(compatible;+MSIE+6.0)"), std::string::npos) << requests[0];
    EXPECT_EQ(requests[1].find("User-Agent"), std::string::npos) << requests[1];
}

TEST(GetHttpFileSize, ServerFaultsGiveMinusOne) {
    for (testweb::Fault fault : {testweb::Fault::kReset, testweb::Fault::kWrongStatus}) {
        SCOPED_TRACE(testweb::FaultName(fault));
        testweb::FaultServer server(std::vector<uint8_t>(10, 'x'), fault, 503);
        // An answer of 10 would mean that the length of a failed reply was taken for the file's
        // size.
        EXPECT_EQ(GetHttpFileSize(server.Url().c_str(), 1), -1);
    }
}
