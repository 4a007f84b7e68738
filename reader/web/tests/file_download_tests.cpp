// Saving a copy of a book read from a server: the whole container is fetched into the target,
// and only a complete copy replaces what was there. Each server fault gives one failure report
// and leaves the earlier file as it was; a stop ends the transfer within a second, even on a
// server that stalls, and counts as neither done nor failed.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/ui_call.h"
#include "reader/common/reader_log.h"
#include "reader/web/file_download.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/testweb/fault_server.h"
#include "testing/testweb/nginx_server.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace file_download_tests {

namespace {

using testweb::Fault;
using testweb::FaultServer;

// Counts the reports instead of just noting them, so a test can tell one end report from two. The
// -1 marks counts that were never reported, which a reported 0 would not.
struct Reports : IDownloadReport {
    void OnDownloadProgress(int64_t received, int64_t total) override {
        ++progress;
        lastReceived = received;
        lastTotal = total;
    }
    void OnDownloadDone() override { ++done; }
    void OnDownloadFailed() override { ++failed; }
    int progress = 0, done = 0, failed = 0;
    int64_t lastReceived = -1, lastTotal = -1;
};

std::vector<uint8_t> Body(size_t size) {
    std::vector<uint8_t> body(size);
    // The product alone repeats every 256 bytes; the shifted part changes it every 512, so a block
    // lost or written at the wrong place shows up. Byte 1 is 131 and byte 512 is 1; the whole
    // pattern repeats after 131072 bytes.
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
    return body;
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    // Names that begin with a dot are left out, "." and ".." among them. A folder that cannot be
    // opened gives an empty list, which fails the tests' comparison with one expected name.
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the caller goes on.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReaderLog() { return kvrfixture::ReadFile(platform::log::LogPath("quorvane.log")); }

class FileDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue.Install();
        ASSERT_TRUE(WriteLog("Start Reader", true));
        target = folder.path() + "/copy.kvr";
        // Text that no served body equals, so a test can tell a target left alone from one that
        // was replaced.
        WriteFile(target, "the earlier copy");
    }
    void TearDown() override { queue.Uninstall(); }

    // Runs one download to its end: the worker's reports arrive through the UI queue.
    void Run(CFileDownload& download, Reports& reports, int boundMs = 10000) {
        platform::UiHandle<IDownloadReport> handle(&reports);
        download.Start(handle);
        // Either end report will do here; which one came, and how often, is for the caller to
        // check.
        queue.DrainUntil([&] { return reports.done + reports.failed > 0; }, boundMs);
        download.Join();
        // Once the worker has been joined it can post nothing more, so this last drain delivers
        // what is left, and a surplus end report would show in the counts.
        queue.Drain();
        // The reports object belongs to the caller, so the handle lets go of it before this
        // returns.
        handle.Clear();
    }

    // Plays the part of the UI thread: what the worker posts is run when a test drains the queue,
    // on the test's own thread.
    platform::UiQueue queue;
    kvrfixture::TempDir folder;
    std::string target;
};

}  // namespace

TEST(DownloadAddress, SchemeFromTheBookHostPortAndPathFromItsRecord) {
    struct Case {
        const char* book;
        const char* host;
        int port;
        const char* object;
        const char* url;
    } cases[] = {
        {"http://books.example/a/b.kvr", "books.example", 80, "a/b.kvr", "http://books.example:80/a/b.kvr"},
        {"http://127.0.0.1:8123/x.kvr", "127.0.0.1", 8123, "x.kvr", "http://127.0.0.1:8123/x.kvr"},
        {"https://h.example/p%20q.kvr?v=2", "h.example", 443, "p%20q.kvr?v=2", "https://h.example:443/p%20q.kvr?v=2"},
        {"http://user:pw@h.example/x.kvr", "h.example", 80, "x.kvr", "http://h.example:80/x.kvr"},
        {"not an address", "h.example", 80, "x.kvr", ""},
        {"http://h.example/x.kvr", "", 80, "x.kvr", ""},
    };
    // The port is written out even where it is the scheme's default, "%20" stays as it stands, and
    // "user:pw" is gone. The last two rows, an address that cannot be split and an empty host,
    // both expect an empty text.
    for (const Case& c : cases) EXPECT_EQ(DownloadUrl(c.book, c.host, c.port, c.object), c.url) << c.book;
}

TEST_F(FileDownloadTest, ACompleteCopyReplacesTheTargetWithTheExactBytes) {
    // At no more than 131702 bytes a piece, this body needs at least 23 calls of the sink, so the
    // copy is put together from many writes.
    const std::vector<uint8_t> body = Body(3'000'000);
    for (bool agent : {true, false}) {
        SCOPED_TRACE(agent ? "with the agent" : "without an agent");
        // Serves as the healthy server here: the whole body comes with status 200, which is what
        // this download asks for.
        FaultServer server(body, Fault::kRangeIgnored);
        CFileDownload download(server.Url(), static_cast<int64_t>(body.size()), target, agent);
        Reports reports;
        Run(download, reports);
        EXPECT_EQ(reports.done, 1);
        EXPECT_EQ(reports.failed, 0);
        EXPECT_FALSE(download.Stopped());
        // Progress reports are merged, so their number depends on timing and only a lower bound
        // holds. The last counts are exact, because they come with the end report.
        EXPECT_GE(reports.progress, 1);
        EXPECT_EQ(reports.lastReceived, static_cast<int64_t>(body.size()));
        EXPECT_EQ(reports.lastTotal, static_cast<int64_t>(body.size()));
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of both files.
        EXPECT_TRUE(kvrfixture::ReadFile(target) == Text(body)) << "the copy differs from the served file";
        EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string> {"copy.kvr"});
        const std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u) << "one attempt, one request";
        EXPECT_EQ(requests[0].find("GET /book.kvr HTTP/1.1"), 0u) << requests[0];
        // One check for both rounds: whether the agent text is found must equal `agent`.
        EXPECT_EQ(requests[0].find("User-Agent: Mozilla/4.0+(compatible;+MSIE+6.0)") != std::string::npos, agent)
            << requests[0];
        // Without the setting no agent header may go out at all, not even some other text.
        if (!agent) {
            EXPECT_EQ(requests[0].find("User-Agent:"), std::string::npos) << requests[0];
        }
    }
}

TEST_F(FileDownloadTest, EveryServerFaultIsOneFailureAndTheEarlierFileStays) {
    const std::vector<uint8_t> body = Body(200'000);
    const int64_t size = static_cast<int64_t>(body.size());
    // The last three rows serve the same healthy 200,000 bytes and vary only the recorded size: 10
    // less makes the sink refuse the surplus, 10 more leaves a complete answer too short, and 0
    // fails before a request is made.
    struct Case {
        const char* name;
        Fault fault;
        int status;
        int64_t recordSize;  // what the book's web record says the container holds
        const char* logged;
    } cases[] = {
        {"404", Fault::kWrongStatus, 404, size, "FileDownload - SendRequest Error (status 404)"},
        {"500", Fault::kWrongStatus, 500, size, "FileDownload - SendRequest Error (status 500)"},
        {"truncated body", Fault::kTruncatedBody, 0, size, "FileDownload - read error"},
        {"reset", Fault::kReset, 0, size, "Cannot Connect"},
        {"a longer body", Fault::kRangeIgnored, 0, size - 10, "the server sent more than"},
        {"a shorter body", Fault::kRangeIgnored, 0, size + 10, "FileDownload - read error"},
        {"a container of size 0", Fault::kRangeIgnored, 0, 0, "the container's size is unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteLog("Start Reader", true));
        // A 0 in the table marks a row without a status of its own; the server is then handed 500
        // to fill the argument.
        FaultServer server(body, c.fault, c.status == 0 ? 500 : c.status);
        CFileDownload download(server.Url(), c.recordSize, target, true);
        Reports reports;
        Run(download, reports);
        EXPECT_EQ(reports.failed, 1);
        EXPECT_EQ(reports.done, 0);
        EXPECT_TRUE(download.Stopped()) << "a failure ends the download";
        // At most one and not exactly one, because the row with size 0 ends before the server is
        // asked.
        EXPECT_LE(server.Requests().size(), 1u) << "one attempt";
        EXPECT_EQ(kvrfixture::ReadFile(target), "the earlier copy");
        EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string> {"copy.kvr"}) << "no partial file";
        // The row's text comes from the failed attempt in FileDownload, the line checked after it
        // from DownloadThread once its loop has ended.
        EXPECT_NE(ReaderLog().find(c.logged), std::string::npos) << ReaderLog();
        EXPECT_NE(ReaderLog().find("File을 Download 받지 못함"), std::string::npos);
    }
}

TEST_F(FileDownloadTest, ARefusedPortAndAnUncreatableTargetFailOnce) {
    // Nothing is expected to listen on a port just found free, so the connection is refused at
    // once.
    const std::string refused = "http://127.0.0.1:" + std::to_string(testweb::FreeLoopbackPort()) + "/book.kvr";
    // In the second row the missing folder makes the file's creation fail first, so its refused
    // address is never tried and the log names the file, not the connection.
    struct Case {
        std::string url, target;
        const char* logged;
    } cases[] = {
        {refused, target, "Cannot Connect"},
        {refused, folder.path() + "/no such folder/copy.kvr", "FileDownload - cannot create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        CFileDownload download(c.url, 1000, c.target, true);
        Reports reports;
        Run(download, reports);
        EXPECT_EQ(reports.failed, 1);
        EXPECT_EQ(reports.done, 0);
        EXPECT_NE(ReaderLog().find(c.logged), std::string::npos) << ReaderLog();
        // This is the fixture's file, not the row's target: the earlier copy must survive both
        // rows.
        EXPECT_EQ(kvrfixture::ReadFile(target), "the earlier copy");
    }
}

TEST_F(FileDownloadTest, AStopEndsAStalledTransferWithinASecondAndLeavesTheTargetAsItWas) {
    const std::vector<uint8_t> body = Body(100'000);
    // The first fault gives the test no event to wait for, so a condition that is never true turns
    // DrainUntil into a plain wait of 300 ms, time for the request to get under way. The second is
    // known to have stalled once 64 bytes are reported.
    for (Fault fault : {Fault::kStall, Fault::kStallMidBody}) {
        SCOPED_TRACE(testweb::FaultName(fault));
        FaultServer server(body, fault);
        CFileDownload download(server.Url(), static_cast<int64_t>(body.size()), target, true);
        Reports reports;
        platform::UiHandle<IDownloadReport> handle(&reports);
        download.Start(handle);
        // Mid-body the first 64 bytes arrive; before the body nothing does.
        if (fault == Fault::kStallMidBody)
            ASSERT_TRUE(queue.DrainUntil([&] { return reports.lastReceived == 64; }, 10000));
        else
            queue.DrainUntil([] { return false; }, 300);
        const uint64_t stopped = platform::NowMs();
        download.Stop();
        // The wait allows 5000 ms, far more than the limit checked next, so a stop that is merely
        // slow fails with its measured time and not as a missing report.
        ASSERT_TRUE(queue.DrainUntil([&] { return reports.done + reports.failed > 0; }, 5000));
        EXPECT_LT(platform::NowMs() - stopped, 1500u);
        download.Join();
        handle.Clear();
        EXPECT_EQ(reports.done, 1) << "a stop is reported as the end, not as a failure";
        EXPECT_EQ(reports.failed, 0);
        EXPECT_TRUE(download.Stopped());
        EXPECT_EQ(kvrfixture::ReadFile(target), "the earlier copy");
        EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string> {"copy.kvr"});
    }
}

TEST_F(FileDownloadTest, AnOwnerThatHasGoneHearsNothingAndTheWorkerStillEnds) {
    const std::vector<uint8_t> body = Body(100'000);
    FaultServer server(body, Fault::kStallMidBody);
    // Declared outside the block, so the counts can still be read after the handle and the
    // download are gone.
    Reports reports;
    {
        platform::UiHandle<IDownloadReport> handle(&reports);
        // Declared after the handle and so destroyed before it: at the end of the block its
        // destructor stops and joins the stalled worker.
        CFileDownload download(server.Url(), static_cast<int64_t>(body.size()), target, true);
        download.Start(handle);
        // Waits until a report has come through, which proves that the handle worked before it was
        // cleared.
        ASSERT_TRUE(queue.DrainUntil([&] { return reports.progress > 0; }, 10000));
        handle.Clear();  // the dialog goes first; the download's end stops and joins its worker
    }
    // The end report posted during the stop may still be queued; running it now must reach nobody,
    // as the handle no longer leads to `reports`.
    queue.Drain();
    EXPECT_EQ(reports.done + reports.failed, 0);
    EXPECT_EQ(kvrfixture::ReadFile(target), "the earlier copy");
}

TEST_F(FileDownloadTest, ABookFromNginxIsCopiedWhole) {
    const std::vector<uint8_t> body = Body(5'000'000);
    kvrfixture::TempDir root;
    // The file's name holds a space while the address asks for "%20", so the escape has to reach
    // the server intact for the book to be found.
    WriteFile(root.path() + "/big book.kvr", Text(body));
    testweb::NginxServer server(testweb::NginxOptions {root.path(), true, ""});
    CFileDownload download(server.Url("big%20book.kvr"), static_cast<int64_t>(body.size()), target, true);
    Reports reports;
    // Twice the usual bound, for a larger body served by a real web server.
    Run(download, reports, 20000);
    EXPECT_EQ(reports.done, 1);
    EXPECT_EQ(reports.failed, 0);
    EXPECT_TRUE(kvrfixture::ReadFile(target) == Text(body));
}

}  // namespace file_download_tests
