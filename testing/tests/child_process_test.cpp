// The child-process helper of the tests signals its own child and nothing else.
#include "testing/kvrfixture/child_process.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int WaitCode(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs inside a PID namespace of its own, as its init: a signal sent to "every process"
// there reaches only the bystander, never the machine's processes.
int SignalAfterTheChildEnded() {
    const pid_t bystander = fork();
    if (bystander == 0) {
        for (;;) pause();
    }
    if (bystander < 0) return 10;
    int code = 0;
    {
        const pid_t pid = fork();
        if (pid == 0) _exit(7);
        kvrfixture::ChildProcess quick(pid);
        if (!quick.Started()) return 11;
        if (!quick.WaitExit(5000))
            code = 12;
        else if (quick.ExitCode() != 7)
            code = 13;
        else if (quick.Signal(SIGTERM))
            code = 14;  // nothing left to signal
        else if (quick.Signal(SIGKILL))
            code = 15;
    }  // the destructor signals nothing either
    usleep(100 * 1000);
    int status = 0;
    if (code == 0 && waitpid(bystander, &status, WNOHANG) != 0) code = 16;  // it was hit
    kill(bystander, SIGKILL);
    waitpid(bystander, &status, 0);
    return code;
}

}  // namespace

TEST(ChildProcess, AChildThatEndedIsNotSignalledAndNothingElseIs) {
    const pid_t outer = fork();
    if (outer == 0) {
        const int flags = CLONE_NEWPID | (geteuid() == 0 ? 0 : CLONE_NEWUSER);
        if (unshare(flags) != 0) _exit(20);
        const pid_t init = fork();
        if (init == 0) _exit(SignalAfterTheChildEnded());
        _exit(init < 0 ? 21 : WaitCode(init));
    }
    ASSERT_GT(outer, 0);
    EXPECT_EQ(WaitCode(outer), 0);
}

TEST(ChildProcess, FailedStartsAndRunningChildren) {
    for (pid_t failed : {pid_t{-1}, pid_t{0}}) {
        kvrfixture::ChildProcess none(failed);
        EXPECT_FALSE(none.Started());
        EXPECT_FALSE(none.Signal(SIGTERM));
        EXPECT_TRUE(none.WaitExit(0));
        EXPECT_EQ(none.ExitCode(), -1);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        for (;;) pause();
    }
    kvrfixture::ChildProcess sleeper(pid);
    ASSERT_TRUE(sleeper.Started());
    EXPECT_FALSE(sleeper.WaitExit(50));
    EXPECT_TRUE(sleeper.Signal(SIGTERM));
    ASSERT_TRUE(sleeper.WaitExit(5000));
    EXPECT_TRUE(WIFSIGNALED(sleeper.Status()));
    EXPECT_EQ(WTERMSIG(sleeper.Status()), SIGTERM);
    EXPECT_FALSE(sleeper.Signal(SIGTERM));
}
