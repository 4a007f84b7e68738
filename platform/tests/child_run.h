#pragma once
// Runs one test of this program in a new run of it (its own process, started clean, with no
// other thread whose locks it could inherit) and waits for it, bounded.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace childrun {

// The wait status of the run of `test` (a disabled test's full name) with `extraEnv`
// ("NAME=value") before this process's environment; -1 when it could not be started or did
// not end within `capMs` (it is then killed).
inline int RunTest(const std::string& test, std::vector<std::string> extraEnv = {}, int capMs = 30000) {
    std::string self = "/proc/self/exe", disabled = "--gtest_also_run_disabled_tests", filter = "--gtest_filter=" + test;
    char* argv[] = {self.data(), disabled.data(), filter.data(), nullptr};
    std::vector<char*> envp;
    for (std::string& e : extraEnv) envp.push_back(e.data());
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0 || child <= 0) return -1;
    int status = -1;
    for (int waited = 0; waited < capMs / 10 && waitpid(child, &status, WNOHANG) == 0; waited++) usleep(10000);
    if (status == -1) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return status;
}

}  // namespace childrun
