// The updater's ways of making a reader go: the quit message to a real reader on a virtual
// display of the test's own, and the ending of reader processes of the install folder only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "companions/common/reader_processes.h"
#include "companions/tests/update_test_support.h"
#include "platform/clock.h"
#include "platform/ipc.h"
#include "platform/paths.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/kvrfixture/virtual_display.h"
#include "testing/window_test_support.h"

namespace {

namespace fs = std::filesystem;
using kvrfixture::Env;

// Starts `program` with its arguments, output into `out`; the child, by its pid.
kvrfixture::ChildProcess Start(const std::string& program, const std::vector<std::string>& args,
                               const std::string& out = "/dev/null") {
    // Both processes go on from here. The child, which sees 0, must end in execv or _exit so that
    // it never runs on into the test framework; the parent goes straight to the return.
    pid_t pid = ::fork();
    if (pid == 0) {
        // One open file serves standard output and standard error, so the two share a write
        // position and do not overwrite each other. An earlier run's text is cut away.
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char*> argv {const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // A failed fork arrives here as well, with -1, which is why the tests ask Started() before
    // they use the child.
    return kvrfixture::ChildProcess(pid);
}

TEST(ReaderProcesses, OnlyTheInstalledReaderIsEnded) {
    const std::string base = platform::JoinPath(platform::WorkDir(), "procs");
    const std::string install = base + "/install", other = base + "/other";
    // Two copies of sleep under the reader's name: nothing but the folder tells them apart, and a
    // copy left over by a failed test ends by itself after 60 seconds.
    for (const std::string& prefix : {install, other}) {
        fs::create_directories(prefix + "/bin");
        fs::copy_file("/bin/sleep", prefix + "/bin/QuorvaneReader");
        ::chmod((prefix + "/bin/QuorvaneReader").c_str(), 0755);
    }
    kvrfixture::ChildProcess installed = Start(install + "/bin/QuorvaneReader", {"60"});
    kvrfixture::ChildProcess elsewhere = Start(other + "/bin/QuorvaneReader", {"60"});
    ASSERT_TRUE(installed.Started());
    ASSERT_TRUE(elsewhere.Started());
    // Seen once the program has replaced the forked test.
    ASSERT_TRUE(wintest::WaitUntil([&] { return FindReaderProcesses(install).size() == 1; }, std::chrono::seconds(5),
                                   std::chrono::milliseconds(20)));
    // The pid, not just the count, shows that the process found is the installed copy.
    EXPECT_EQ(FindReaderProcesses(install), std::vector<pid_t> {installed.Pid()});

    EXPECT_TRUE(TerminateReaderProcesses(install));
    ASSERT_TRUE(installed.WaitExit(5000));
    // Left alone, sleep would end with an exit code after its 60 seconds; an end by signal shows
    // the call did it.
    EXPECT_TRUE(WIFSIGNALED(installed.Status()));
    EXPECT_FALSE(elsewhere.WaitExit(300));  // the same name elsewhere runs on
    // The child has been waited for by now, so the install has no reader left and the same call
    // answers false.
    EXPECT_FALSE(TerminateReaderProcesses(install));

    // The first one's descriptor becomes readable when it has gone.
    kvrfixture::ChildProcess again = Start(install + "/bin/QuorvaneReader", {"60"});
    ASSERT_TRUE(wintest::WaitUntil([&] { return !FindReaderProcesses(install).empty(); }, std::chrono::seconds(5),
                                   std::chrono::milliseconds(20)));
    // The caller owns the descriptor and closes it; -1, as further down, means there was no reader
    // to end.
    const int fd = TerminateFirstReaderProcess(install);
    ASSERT_GE(fd, 0);
    pollfd p {fd, POLLIN, 0};
    // poll gives 1 when its single descriptor has something to report and 0 when the five seconds
    // run out.
    EXPECT_EQ(::poll(&p, 1, 5000), 1);
    ::close(fd);
    EXPECT_TRUE(again.WaitExit(5000));
    EXPECT_EQ(TerminateFirstReaderProcess(install), -1);
    EXPECT_FALSE(elsewhere.WaitExit(0));
}

TEST(SendQuitToReader, GivesUpAfterAboutTwoSeconds) {
    // With a reader's channel present the message could be delivered, and the wait measured below
    // would not take place.
    ASSERT_FALSE(platform::MessageChannel::Exists("QuorvaneReader__"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendQuitToReader());
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Giving up at once would miss the lower bound; the upper one leaves about four seconds over
    // for a busy machine.
    EXPECT_GE(waited.count(), 1900);
    EXPECT_LT(waited.count(), 6000);
}

TEST(SendQuitToReader, ARealReaderClosesInOrder) {
    kvrfixture::VirtualDisplay display("1280x1024x24");
    ASSERT_FALSE(display.Display().empty()) << display.Error();
    wintest::UseDisplayForPrograms(display.Display());
    // Removed before the start, so that a line left by an earlier reader cannot satisfy the search
    // at the end.
    const std::string log = Env("QUORVANE_STATE_DIR") + "/quorvane.log";
    ::unlink(log.c_str());
    kvrfixture::ChildProcess reader = Start(Env("QUORVANE_BIN_DIR") + "/QuorvaneReader", {"quorvanereader"}, Env("QUORVANE_STATE_DIR") + "/reader.out");
    ASSERT_TRUE(reader.Started());
    // The quit goes out once the reader's channel exists, which can take a while after the process
    // starts. If it never appears, the failure prints the log.
    ASSERT_TRUE(wintest::WaitUntil([] { return platform::MessageChannel::Exists("QuorvaneReader__"); },
                                   std::chrono::seconds(60), std::chrono::milliseconds(50)))
        << updtest::ReadFile(log);
    EXPECT_TRUE(SendQuitToReader());
    ASSERT_TRUE(reader.WaitExit(30000)) << updtest::ReadFile(log);
    // A reader ended by a signal would have no exit code of its own; 0 shows it closed by itself.
    EXPECT_EQ(reader.ExitCode(), 0);
    // Its log (the file, and its copy on standard error) shows it took the updater's quit.
    const std::string said = updtest::ReadFile(log) + updtest::ReadFile(Env("QUORVANE_STATE_DIR") + "/reader.out");
    EXPECT_NE(said.find("the quit message came from updater.exe"), std::string::npos) << said;
}

}  // namespace
