/*
 * Tests the process helpers with real programs and real named mutexes: starting a program from an
 * argument list, refusing programs that cannot run, refusing addresses that are not for the web,
 * and polling for a mutex by name. A started program is no child of the test, so what it did is
 * read back from a file that StateFile names.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/clock.h"
#include "platform/command_text.h"
#include "platform/ipc.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

std::string StateFile(const std::string& name) {
    const char* dir = std::getenv("QUORVANE_STATE_DIR");
    return std::string(dir ? dir : "/tmp") + "/" + name;
}

TEST(StartProcess, StartsWithArgvAndLeavesNoChildBehind) {
    const std::string out = StateFile("started.txt");
    // A file left by an earlier run would end the poll below at once, with an old pid in it.
    unlink(out.c_str());
    // Arguments reach the program as they are: no shell splits or expands them.
    pid_t pid = platform::StartProcess(
        {"/bin/sh", "-c", "printf '%s|%s' \"$$\" \"$1\" > \"$2\"", "sh", "a b; $HOME \"q\"", out});
    ASSERT_GT(pid, 0);
    std::string text;
    // The program runs on its own, so the file is polled up to 200 times, 10 ms apart, about two
    // seconds in all.
    for (int i = 0; i < 200 && text.empty(); ++i) {
        platform::SleepMs(10);
        std::ifstream in(out);
        std::getline(in, text);
    }
    // The shell writes its own $$, so this also checks that the returned pid is the program's.
    EXPECT_EQ(text, std::to_string(pid) + "|a b; $HOME \"q\"");
    // The program was never this process's child, so it can never linger as our zombie.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(StartProcess, MissingOrUnrunnableProgramsFail) {
    const std::string plain = StateFile("not-executable");
    // A stream creates the file without execute permission, so it exists but cannot be run.
    std::ofstream(plain) << "text";
    for (const std::string& program : {std::string("/nonexistent/program"), plain, std::string()})
        EXPECT_EQ(platform::StartProcess({program}), -1) << program;
    EXPECT_EQ(platform::StartProcess({}), -1);
    EXPECT_EQ(platform::StartProcess({"no-such-program-on-path-q"}), -1);
}

TEST(OpenWithDesktop, OnlyWebAddressesAreHandedOn) {
    for (const char* url : {"file:///etc/passwd", "/etc/passwd", "javascript:x", "", "ftp://a"})
        EXPECT_FALSE(platform::OpenWithDesktop(url)) << url;
}

TEST(WaitForProductMutex, StopsAtTheFirstProbeThatFindsIt) {
    platform::NamedMutex held;
    ASSERT_TRUE(held.Create("product-up"));
    int sleeps = 0;
    auto count = [&](int ms) { ++sleeps; platform::SleepMs(ms); };
    EXPECT_TRUE(platform::WaitForProductMutex("product-up", 30, 5, count));
    // The mutex is already held, yet one sleep is counted: each probe comes after a sleep.
    EXPECT_EQ(sleeps, 1);
    sleeps = 0;
    EXPECT_FALSE(platform::WaitForProductMutex("product-not-up", 7, 1, count));
    EXPECT_EQ(sleeps, 7);
    sleeps = 0;
    EXPECT_FALSE(platform::WaitForProductMutex("", 4, 1, count));  // an empty name never exists
    EXPECT_EQ(sleeps, 4);
}

}  // namespace
