// The download thread against nginx and misbehaving servers on loopback: which address it
// takes, what it reports with which code, and what it leaves on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "companions/common/http_file_down_thread.h"
#include "res/resource_library.h"
#include "companions/tests/update_test_support.h"
#include "testing/kvrfixture/child_process.h"
#include "platform/clock.h"
#include "platform/tests/other_user.h"
#include "platform/ui_call.h"
#include "testing/testweb/fault_server.h"
#include "testing/testweb/nginx_server.h"
#include "testing/testweb/recording_server.h"

namespace fs = std::filesystem;
using updtest::ReadFile;
using updtest::WriteFile;

namespace {

// Runs real downloads against local servers and compares the reports, the status and the file left
// on disk with what is expected. Reports wait in a UI queue until the test drains it, and only
// then does Owner record them, so a test waits for a download by draining. A thread gets its temp
// folder, address and owner before Resume starts it. The servers and their files are shared by the
// whole suite, while the temp folder, queue, owner and collected messages are new for each test.
struct Owner : IDownloadOwner {
    std::vector<std::pair<unsigned, int>> reports;
    void OnDownloadReport(CHttpFileDownThread&, unsigned message, int code) override {
        reports.emplace_back(message, code);
    }
    // A started report alone does not count as an end. The list must be cleared before a second
    // thread runs in the same test, or the end of the first would stop the wait at once.
    bool Ended() const {
        return !reports.empty() &&
               (reports.back().first == WM_DOWNLOAD_FINISHED || reports.back().first == WM_DOWNLOAD_FAILED);
    }
};

// The port was found free and nothing here listens on it, so a connection is refused at once and
// does not run into a time-out.
std::string RefusedUrl(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(testweb::FreeLoopbackPort()) + "/" + path;
}

std::string Body(size_t size, char seed) {
    std::string s(size, '\0');
    // The remainder is taken before the seed is added: with 'p' (112) the bytes start 112, 119,
    // 126, and at i = 36 the step is 252 % 251 = 1, giving 113. Bodies with different seeds differ
    // from their first byte, so primary and fallback cannot be confused.
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
    return s;
}

class DownThread : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new kvrfixture::TempDir();
        WriteFile(root->path() + "/primary.bin", Body(3000, 'p'));
        WriteFile(root->path() + "/fallback.bin", Body(5000, 'f'));
        WriteFile(root->path() + "/big.bin", Body(4 << 20, 'b'));
        nginx = new testweb::NginxServer(testweb::NginxOptions {root->path()});
        // Serves the same folder as the first server. Tests that have to act while a transfer is
        // still running take their address from this one.
        slow = new testweb::NginxServer(testweb::NginxOptions {root->path(), true, "64k"});
    }
    static void TearDownTestSuite() {
        // Both servers read from the folder, so they go first and the folder last.
        delete slow;
        delete nginx;
        delete root;
    }
    void SetUp() override {
        temp = std::make_unique<kvrfixture::TempDir>();
        queue.Install();
        // Collects the texts that would otherwise be shown to the user. The function holds a
        // pointer to this fixture, so TearDown has to take it out again before the fixture is
        // gone.
        SetDownloadMessageBox([this](const std::string& text) { messages.push_back(text); });
    }
    void TearDown() override {
        SetDownloadMessageBox(nullptr);
        queue.Uninstall();
    }
    std::shared_ptr<CHttpFileDownThread> Make(const std::string& primary, const std::string& fallback, int choice) {
        auto thread = CHttpFileDownThread::Create();
        // The folder must be set before the address, because SetURL already works out the full
        // local path from it.
        thread->SetTempFolder(temp->path());
        // The second value is the bound for a stalled transfer, 1.5 seconds, which BrokenBodies
        // relies on for its time limit.
        thread->SetTimeouts(net::Timeouts {2000, 1500});
        thread->SetURL(primary, fallback, choice);
        thread->SetOwner(handle);
        return thread;
    }
    // Runs the thread and serves its reports until it ends.
    void RunToEnd(const std::shared_ptr<CHttpFileDownThread>& thread, int timeoutMs = 20000) {
        thread->Resume();
        ASSERT_TRUE(queue.DrainUntil([this] { return owner.Ended(); }, timeoutMs));
    }
    std::string AccessLog() const { return ReadFile(nginx->folder() + "/access.log"); }
    // nginx writes a request's line once it has ended, which may be a moment after the client
    // has the whole answer.
    std::string AccessLogWith(const std::string& text) const {
        std::string log;
        // Tries up to 200 times with 10 ms between, about two seconds. The log comes back even
        // when the text never appeared, so callers still have to check for it.
        for (int i = 0; i < 200 && (log = AccessLog()).find(text) == std::string::npos; ++i) platform::SleepMs(10);
        return log;
    }

    static kvrfixture::TempDir* root;
    static testweb::NginxServer* nginx;
    static testweb::NginxServer* slow;
    std::unique_ptr<kvrfixture::TempDir> temp;
    platform::UiQueue queue;
    Owner owner;
    // Declared after the owner it points to, so it is built later and destroyed earlier.
    DownloadOwnerHandle handle {&owner};
    std::vector<std::string> messages;
};
kvrfixture::TempDir* DownThread::root = nullptr;
testweb::NginxServer* DownThread::nginx = nullptr;
testweb::NginxServer* DownThread::slow = nullptr;

TEST_F(DownThread, AddressTable) {
    // The messages as the Korean interface shows them.
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    // One expected message below is Korean, so the test needs this library and stops if it cannot
    // be loaded. Without the environment variable it is looked for in the current folder.
    res::SetActive(res::ResourceLibrary::Load("ResAgentKOR", bin ? bin : "."));
    ASSERT_TRUE(res::Active());
    // The -1 leaves out the Content-Length header. Such a download still finishes, with a total of
    // 0.
    testweb::RecordingServer noLength(testweb::Answer::Http(200, "no length given", -1));
    testweb::RecordingServer garbled(testweb::Answer::Raw("this is no HTTP at all\r\n\r\n"));
    struct Case {
        const char* name;
        std::string primary, fallback;
        int choice;
        unsigned last;
        int code;
        std::string body;      // the file's content when it finished
        uint32_t total;
        const char* message;   // a shown message's start, or null
    };
    // The codes seen here: 0 finished, 1 no primary address, 2 the fallback cannot be reached, 3
    // its answer has no status line, 4 it answers with an error such as 404. A missing primary
    // address fails even though the fallback is sound, and only the unreachable fallback shows a
    // message.
    const std::vector<Case> cases = {
        {"primary 404, fallback sound", nginx->Url("missing/primary.bin"), nginx->Url("fallback.bin"), 0,
         WM_DOWNLOAD_FINISHED, 0, Body(5000, 'f'), 5000, nullptr},
        {"primary sound", nginx->Url("primary.bin"), nginx->Url("fallback.bin"), 0, WM_DOWNLOAD_FINISHED, 0,
         Body(3000, 'p'), 3000, nullptr},
        {"primary refused, fallback sound", RefusedUrl("primary.bin"), nginx->Url("fallback.bin"), 0,
         WM_DOWNLOAD_FINISHED, 0, Body(5000, 'f'), 5000, nullptr},
        {"no Content-Length", noLength.Url("/a.bin"), noLength.Url("/a.bin"), 0, WM_DOWNLOAD_FINISHED, 0,
         "no length given", 0, nullptr},
        {"both 404", nginx->Url("nothing.bin"), nginx->Url("nothing2.bin"), 0, WM_DOWNLOAD_FAILED, 4, "", 0,
         nullptr},
        {"fallback unreachable", nginx->Url("nothing.bin"), RefusedUrl("x.bin"), 0, WM_DOWNLOAD_FAILED, 2, "", 0,
         "Error1:지정된 경로를 찾을 수 없습니다."},
        {"fallback without a status line", nginx->Url("nothing.bin"), garbled.Url("/x.bin"), 0, WM_DOWNLOAD_FAILED,
         3, "", 0, nullptr},
        {"no primary address", "", nginx->Url("fallback.bin"), 0, WM_DOWNLOAD_FAILED, 1, "", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner.reports.clear();
        messages.clear();
        auto thread = Make(c.primary, c.fallback, c.choice);
        RunToEnd(thread);
        EXPECT_EQ(owner.reports.back(), std::make_pair(c.last, c.code));
        EXPECT_EQ(thread->Status(), c.code);
        if (c.last == WM_DOWNLOAD_FINISHED) {
            // A finished download reports exactly twice, started and then finished. The failures
            // in this table happen before any content arrives, so they have a single report and no
            // start.
            ASSERT_EQ(owner.reports.size(), 2u);
            EXPECT_EQ(owner.reports.front().first, WM_DOWNLOAD_STARTED);
            EXPECT_TRUE(thread->Done());
            // The fallback's bytes under the primary's name.
            EXPECT_EQ(ReadFile(thread->LocalPath()), c.body);
            EXPECT_EQ(thread->Total(), c.total);
            // Received counts the bytes that really came and does not depend on a stated length:
            // for "no length given" it is 15 while the total is 0.
            EXPECT_EQ(thread->Received(), c.body.size());
        } else {
            EXPECT_EQ(owner.reports.size(), 1u);
            EXPECT_FALSE(thread->Done());
        }
        if (c.message) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], c.message);
        } else {
            EXPECT_TRUE(messages.empty()) << messages.front();
        }
    }
}

TEST_F(DownThread, ChoiceOtherThanZeroNeverAsksThePrimary) {
    auto thread = Make(nginx->Url("primary.bin?never"), nginx->Url("fallback.bin?only"), 1);
    RunToEnd(thread);
    EXPECT_EQ(owner.reports.back().first, WM_DOWNLOAD_FINISHED);
    // The file is named after the primary address, query text included, although that address was
    // not asked and the bytes are the fallback's.
    EXPECT_EQ(ReadFile(temp->path() + "/primary.bin?never"), Body(5000, 'f'));
    // A request to the primary would have come before the fallback's, so waiting for the
    // fallback's line gives it time to be logged as well. Both checks then read the same copy of
    // the log.
    const std::string log = AccessLogWith("fallback.bin?only");
    EXPECT_NE(log.find("fallback.bin?only"), std::string::npos);
    EXPECT_EQ(log.find("primary.bin?never"), std::string::npos);

    // An unreachable fallback fails at once, with no try of the primary.
    owner.reports.clear();
    auto other = Make(nginx->Url("primary.bin?never2"), RefusedUrl("x.bin"), 1);
    RunToEnd(other);
    EXPECT_EQ(owner.reports.back(), std::make_pair(WM_DOWNLOAD_FAILED, 2));
    EXPECT_EQ(AccessLog().find("never2"), std::string::npos);
}

TEST_F(DownThread, LocalNames) {
    auto thread = CHttpFileDownThread::Create();
    thread->SetTempFolder(temp->path());
    // The text after the last "/"; a program as this system names it; the whole address
    // when it has no "/".
    EXPECT_EQ(thread->SetURL("http://h/a/b/file.tar", "", 0), temp->path() + "/file.tar");
    // The program "updater.exe" is stored under its name on this system, "Updater", with a capital
    // letter and no extension.
    EXPECT_EQ(thread->SetURL("http://h/bin/updater.exe", "", 0), temp->path() + "/Updater");
    EXPECT_EQ(thread->SetURL("noslash.bin", "", 0), temp->path() + "/noslash.bin");

    // The system's folder is asked once by the launcher's kind, every time by the agent's.
    const char* old = std::getenv("TMPDIR");
    // Copied because the pointer from getenv may no longer be valid once setenv has changed the
    // variable. Afterwards the pointer only tells whether the variable existed, so that it is
    // either restored or removed.
    const std::string saved = old ? old : "";
    setenv("TMPDIR", "/first", 1);
    auto launcher = CHttpFileDownThread::Create(CHttpFileDownThread::Kind::Launcher);
    auto agent = CHttpFileDownThread::Create(CHttpFileDownThread::Kind::Agent);
    EXPECT_EQ(launcher->SetURL("http://h/x", "", 0), "/first/x");
    EXPECT_EQ(agent->SetURL("http://h/x"), "/first/x");
    // The launcher's kind keeps "/first" from its first SetURL, while the agent's kind reads the
    // variable again. The closing "/" of "/second/" does not lead to a double one in the path.
    setenv("TMPDIR", "/second/", 1);
    EXPECT_EQ(launcher->SetURL("http://h/y", "", 0), "/first/y");
    EXPECT_EQ(agent->SetURL("http://h/y"), "/second/y");
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
}

TEST_F(DownThread, CancelMidTransferKeepsThePartialFile) {
    auto thread = CHttpFileDownThread::Create();
    thread->SetTempFolder(temp->path());
    thread->SetURL(slow->Url("big.bin"), slow->Url("big.bin"), 0);
    thread->SetOwner(handle);
    thread->Resume();
    // Cancelling only after more than 65536 bytes makes sure that the transfer is under way and
    // that the file has content.
    ASSERT_TRUE(queue.DrainUntil([&] { return thread->Received() > 64 * 1024; }, 20000));
    thread->Cancel();
    ASSERT_TRUE(queue.DrainUntil([this] { return owner.Ended(); }, 5000));
    EXPECT_EQ(owner.reports.back(), std::make_pair(WM_DOWNLOAD_FAILED, 6));
    const auto size = fs::file_size(thread->LocalPath());
    EXPECT_GT(size, 0u);
    EXPECT_LT(size, 4u << 20);
    // The counter matches the bytes on disk even after a cancel, so what is reported as received
    // has also been written.
    EXPECT_EQ(size, thread->Received());
}

TEST_F(DownThread, CancelReachesARequestThatWaits) {
    testweb::RecordingServer held(testweb::Answer::Held());
    auto thread = Make(held.Url("/a.bin"), held.Url("/a.bin"), 0);
    // Far longer than the five seconds allowed below, so an end within that time can only come
    // from Cancel and not from a time-out.
    thread->SetTimeouts(net::Timeouts {30000, 30000});
    const uint64_t start = platform::NowMs();
    thread->Resume();
    // Waits until the server has the request, so that the cancel meets a thread waiting for an
    // answer and not one still connecting.
    ASSERT_TRUE(queue.DrainUntil([&] { return held.RequestCount() > 0; }, 5000));
    thread->Cancel();
    ASSERT_TRUE(queue.DrainUntil([this] { return owner.Ended(); }, 5000));
    EXPECT_LT(platform::NowMs() - start, 5000u);
    EXPECT_EQ(owner.reports.back(), std::make_pair(WM_DOWNLOAD_FAILED, 6));
    held.Stop();
}

TEST_F(DownThread, BrokenBodies) {
    const std::vector<uint8_t> bytes(64 * 1024, 'x');
    for (testweb::Fault fault : {testweb::Fault::kStallMidBody, testweb::Fault::kTruncatedBody}) {
        SCOPED_TRACE(testweb::FaultName(fault));
        owner.reports.clear();
        messages.clear();
        testweb::FaultServer server(bytes, fault);
        auto thread = Make(server.Url("a.bin"), server.Url("a.bin"), 0);
        const uint64_t start = platform::NowMs();
        RunToEnd(thread);
        // Within the stall bound (1.5 s) and some slack, not the system's time-outs.
        EXPECT_LT(platform::NowMs() - start, 6000u);
        ASSERT_EQ(owner.reports.size(), 2u);
        // The start is reported because the answer's headers arrived intact; only the body breaks
        // off. Hence the "Error2:" message, where an unreachable address or a file that cannot be
        // created gives "Error1:".
        EXPECT_EQ(owner.reports[0].first, WM_DOWNLOAD_STARTED);
        EXPECT_EQ(owner.reports[1].first, WM_DOWNLOAD_FAILED);
        EXPECT_FALSE(thread->Done());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind("Error2:", 0), 0u) << messages[0];
        server.Stop();
    }
}

// The download runs as the unprivileged user in a new run of this program: a forked copy of
// this one, with its threads, could wait forever on a lock another thread held at the fork.
TEST_F(DownThread, UnwritableTempFolderGivesCodeFive) {
    const std::string locked = temp->path() + "/locked";
    // Mode 0555 lets nobody create files in the folder, not even its owner, except root, who is
    // not bound by the mode. That is why the download has to run as another user.
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
    ASSERT_TRUE(platform_test::GiveToUnprivileged(temp->path()));
    ASSERT_TRUE(platform_test::GiveToUnprivileged(locked));
    ::chmod(temp->path().c_str(), 0755);
    EXPECT_EQ(kvrfixture::RunTestAnew("DownThreadChild.DISABLED_DownloadIntoLockedFolder",
                                      {"QV_DOWN_URL=" + nginx->Url("primary.bin"), "QV_DOWN_LOCKED=" + locked}),
              10);
}

// The run the test above starts: exits with 10 when all held, else with the number of the
// first check that failed (120 and up: the rights could not be given up).
TEST(DownThreadChild, DISABLED_DownloadIntoLockedFolder) {
    const char* url = std::getenv("QV_DOWN_URL");
    const char* locked = std::getenv("QV_DOWN_LOCKED");
    if (!url || !locked) GTEST_SKIP() << "run by UnwritableTempFolderGivesCodeFive only";
    // The rights are given up before the queue and the download thread exist, so everything that
    // follows runs as the unprivileged user.
    if (const int failed = platform_test::DropRootTo(platform_test::UnprivilegedUid(), platform_test::UnprivilegedGid()))
        _exit(failed);
    // The checks sit in a function of their own so that an early return still destroys the thread,
    // owner and queue before the process exits with the number.
    const int code = [&] {
        platform::UiQueue queue;
        queue.Install();
        std::vector<std::string> shown;
        SetDownloadMessageBox([&](const std::string& text) { shown.push_back(text); });
        Owner owner;
        DownloadOwnerHandle handle(&owner);
        // No temp folder is set on the thread here, so SetURL takes the locked one from this
        // variable.
        setenv("TMPDIR", locked, 1);
        auto thread = CHttpFileDownThread::Create();
        if (thread->SetURL(url, url, 0) != std::string(locked) + "/primary.bin") return 2;
        thread->SetOwner(handle);
        thread->Resume();
        if (!queue.DrainUntil([&] { return owner.Ended(); }, 20000)) return 3;
        if (owner.reports.back() != std::make_pair(WM_DOWNLOAD_FAILED, 5)) return 4;
        // The system's own English text appears because this run loads no resource library, unlike
        // AddressTable with its Korean message.
        if (shown.size() != 1 || shown[0] != "Error1:Permission denied") return 5;
        if (fs::exists(std::string(locked) + "/primary.bin")) return 6;
        SetDownloadMessageBox(nullptr);
        queue.Uninstall();
        return 10;
    }();
    _exit(code);
}

TEST_F(DownThread, AReportToAGoneOwnerIsDropped) {
    auto thread = Make(slow->Url("fallback.bin"), slow->Url("fallback.bin"), 0);
    thread->Resume();
    // Clearing right after the start is early enough: reports are delivered only while this thread
    // drains the queue, which it has not done yet.
    handle.Clear();
    // The worker's reports are served, and land nowhere.
    ASSERT_TRUE(queue.DrainUntil([&] { return thread->Done() || thread->Status() != 0; }, 20000));
    queue.Drain();
    EXPECT_TRUE(owner.reports.empty());
    EXPECT_TRUE(thread->Done());
}

}  // namespace
