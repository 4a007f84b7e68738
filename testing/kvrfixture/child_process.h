#pragma once
// Running helper programs (DjVu encoders, dump tools) without a shell, and private
// temporary folders for their files.

#include <sys/types.h>

#include <string>
#include <vector>

namespace kvrfixture {

// A folder made with mkdtemp and removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

struct ProgramResult {
    int exit_code = -1;  // -1 when it could not start or died of a signal
    std::string output;  // standard output and standard error together
};

// Runs argv[0] (looked up in PATH) with the given arguments and waits for it.
ProgramResult RunProgram(const std::vector<std::string>& argv);

// A child process of this one, from fork() or posix_spawn(). It signals only that child:
// never a pid that is not positive (kill(-1) or kill(0) would reach every process of the
// machine or of the group) and never once the child has been reaped, when its pid may
// already belong to someone else. A child still running on destruction is killed and reaped.
class ChildProcess {
public:
    ChildProcess() = default;
    // Takes over the result of fork()/posix_spawn() in the parent; a failed start (-1 or 0)
    // leaves it empty.
    explicit ChildProcess(pid_t pid) : m_pid(pid > 0 ? pid : -1) {}
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // True while there is an unreaped child (running or just ended).
    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Sends sig to the child; false (and nothing sent) when there is none.
    bool Signal(int sig);
    // True when the child has ended within timeoutMs (it is reaped then); true at once when
    // there is no child.
    bool WaitExit(int timeoutMs);
    // The exit code of a child that exited normally, else -1.
    int ExitCode() const;
    // The wait status of the ended child.
    int Status() const { return m_status; }

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

// Runs one disabled test of this test program ("Suite.DISABLED_Name") in a new run of the
// program, with `env` ("NAME=value") added to its environment, and waits up to timeoutMs.
// Work a test wants in a process of its own (under a file-size limit, as another user) goes
// there rather than into a forked copy of the test: a copy of a process with threads holds
// every lock another thread held at the fork, and its first allocation or log line may wait
// forever. The new run gets none of this run's sharding, so the test always runs there.
// Its exit code, 128 + signal when a signal ended it, or -1 when it could not start or did
// not end in time (it is killed then). A test that was not found also exits with 0, so the
// test should end with an exit code of its own that tells what it saw.
int RunTestAnew(const std::string& test, const std::vector<std::string>& env, int timeoutMs = 60000);
// Starts it as RunTestAnew does and returns at once; empty when it could not start. The new
// run has this process's descriptors that are not marked close-on-exec, under their numbers.
ChildProcess StartTestAnew(const std::string& test, const std::vector<std::string>& env);

}  // namespace kvrfixture
