/*
 * Runs other programs without a shell and reports how they ended. RunProgram sends a tool's output
 * to a file in a TempDir, waits, and reads the file back before the folder goes. StartTestAnew
 * spawns this same binary with an edited environment and hands the pid to a ChildProcess, and
 * RunTestAnew puts a time limit around that. A positive m_pid means there is a child still to be
 * reaped: Signal and WaitExit do nothing without one, and WaitExit clears it once the child is
 * gone.
 */
#include "testing/kvrfixture/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace kvrfixture {

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kvrfixture-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("cannot make a temporary folder: " + std::string(strerror(errno)));
    m_path = buf.data();
}

TempDir::~TempDir() {
    // With an error_code a failed removal is ignored rather than thrown out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

ProgramResult RunProgram(const std::vector<std::string>& argv) {
    if (argv.empty()) throw std::invalid_argument("no program given");
    TempDir dir;
    // A file takes output of any length, while a pipe that nobody reads during the wait would fill
    // up and stall the program.
    const std::string log = dir.path() + "/output";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Actions run in the order added, so descriptor 1 is already the log when 2 becomes its copy.
    // The two share one file offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    ProgramResult result;
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so rc and not errno goes to strerror.
    if (rc != 0) {
        result.output = "cannot start " + argv[0] + ": " + strerror(rc);
        return result;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) break;
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    std::ifstream in(log, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    result.output = ss.str();
    return result;
}

ChildProcess::~ChildProcess() {
    // A child that has ended but is not reaped still accepts the signal, so it is reaped here too.
    if (Signal(SIGKILL)) WaitExit(-1);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_status(other.m_status) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far has to be reaped before its pid is overwritten, as nothing else
        // here knows that pid.
        if (Signal(SIGKILL)) WaitExit(-1);
        m_pid = std::exchange(other.m_pid, -1);
        m_status = other.m_status;
    }
    return *this;
}

bool ChildProcess::Signal(int sig) {
    if (m_pid <= 0) return false;
    return ::kill(m_pid, sig) == 0;
}

// A negative timeoutMs blocks in waitpid, 0 looks once, and a positive one polls about every 10
// ms. After false the child is still owned, so the call can be repeated.
bool ChildProcess::WaitExit(int timeoutMs) {
    if (m_pid <= 0) return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (r == m_pid) {
            m_status = status;
            m_pid = -1;
            return true;
        }
        if (r < 0 && errno != EINTR) {  // not our child (any more): nothing left to wait for
            m_pid = -1;
            return true;
        }
        // Tested after waitpid, so a child that has already ended is reaped even with a timeout of
        // 0.
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= until) return false;
        if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int ChildProcess::ExitCode() const {
    return m_pid <= 0 && m_status >= 0 && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

ChildProcess StartTestAnew(const std::string& test, const std::vector<std::string>& env) {
    // The given names replace this run's; this run's shard would keep the test from running.
    auto dropped = [&](const char* entry) {
        const std::string_view e(entry);
        const std::string_view name = e.substr(0, e.find('='));
        if (name == "GTEST_TOTAL_SHARDS" || name == "GTEST_SHARD_INDEX" || name == "GTEST_SHARD_STATUS_FILE" ||
            name == "GTEST_OUTPUT")
            return true;
        // With "TMPDIR=/a" in env, an inherited "TMPDIR=/b" is dropped, so the name does not
        // appear twice.
        for (const std::string& given : env)
            if (std::string_view(given).substr(0, given.find('=')) == name) return true;
        return false;
    };
    std::vector<std::string> entries(env);
    for (char** e = environ; *e; ++e)
        if (!dropped(*e)) entries.emplace_back(*e);
    // Pointers are taken only when entries is complete, since growing the vector may move its
    // strings.
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    // /proc/self/exe finds the running binary whatever the current folder is. The filter alone
    // would still skip a DISABLED_ test, hence the extra flag.
    std::string self = "/proc/self/exe", disabled = "--gtest_also_run_disabled_tests",
                filter = "--gtest_filter=" + test;
    char* argv[] = {self.data(), disabled.data(), filter.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return ChildProcess();
    return ChildProcess(pid);
}

int RunTestAnew(const std::string& test, const std::vector<std::string>& env, int timeoutMs) {
    ChildProcess child = StartTestAnew(test, env);
    if (!child.Started() || !child.WaitExit(timeoutMs)) return -1;  // killed by its destructor
    const int status = child.Status();
    // A child ended by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace kvrfixture
