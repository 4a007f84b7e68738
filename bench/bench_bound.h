#pragma once
// What every benchmark that starts programs shares: a bound on its whole run, children it
// signals only by their own checked pids, a private work folder under $TMPDIR, and one line
// saying why a figure could not be measured.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

// The children running now; the bound's alarm ends them before the benchmark ends.
inline pid_t g_children[16] = {};
inline const char* g_boundName = "bench";

inline void RememberChild(pid_t pid) {
    for (pid_t& slot : g_children)
        if (slot <= 0) {
            slot = pid;
            return;
        }
}
inline void ForgetChild(pid_t pid) {
    for (pid_t& slot : g_children)
        if (slot == pid) slot = 0;
}

// Prints the one line a benchmark gives when it cannot measure (scripts/bench keeps it).
inline void CannotMeasure(const std::string& name, const std::string& why) {
    std::printf("bench: %s could not measure: %s\n", name.c_str(), why.c_str());
    std::fflush(stdout);
}

inline void OnBoundAlarm(int) {
    for (pid_t pid : g_children)
        if (pid > 0) kill(pid, SIGKILL);
    char line[200];
    const int n = std::snprintf(line, sizeof line, "bench: %s could not measure: it ran past its bound\n", g_boundName);
    if (n > 0) (void)!write(1, line, static_cast<size_t>(n));
    _exit(3);
}

// Ends the benchmark (and the programs it started) after `seconds`, saying so.
inline void BoundRun(const char* name, unsigned seconds = 290) {
    g_boundName = name;
    signal(SIGALRM, &OnBoundAlarm);
    alarm(seconds);
}

// A folder of this run under $TMPDIR (else /tmp), removed with everything in it on destruction.
class WorkFolder {
public:
    WorkFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvane-bench-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) m_path = buf.data();
    }
    ~WorkFolder() {
        if (m_path.empty()) return;
        pid_t pid = -1;
        const char* argv[] = {"rm", "-rf", "--", m_path.c_str(), nullptr};
        if (posix_spawnp(&pid, "rm", nullptr, nullptr, const_cast<char**>(argv), environ) == 0 && pid > 0)
            waitpid(pid, nullptr, 0);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    bool Ok() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// A program started with its output going to `output` (else nowhere); signalled only while
// it is this benchmark's unreaped child.
class Program {
public:
    Program() = default;
    explicit Program(const std::vector<std::string>& argv, const std::string& output = "/dev/null") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        if (!argv.empty() && posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0 && pid > 0) {
            m_pid = pid;
            RememberChild(pid);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() { Stop(); }
    Program(Program&& other) noexcept : m_pid(other.m_pid) { other.m_pid = -1; }
    Program& operator=(Program&& other) noexcept {
        if (this != &other) {
            Stop();
            m_pid = other.m_pid;
            other.m_pid = -1;
        }
        return *this;
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Whether it is still running.
    bool Running() {
        if (m_pid <= 0) return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            Reaped();
            return false;
        }
        return true;
    }
    // Waits up to `ms` for it to end by itself; true when it has.
    bool WaitExit(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Running()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Asks it to end (SIGTERM), and kills it when it has not ended within `graceMs`.
    void Stop(int graceMs = 5000) {
        if (!Running()) return;
        kill(m_pid, SIGTERM);
        if (WaitExit(graceMs)) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        Reaped();
    }

private:
    void Reaped() {
        ForgetChild(m_pid);
        m_pid = -1;
    }
    pid_t m_pid = -1;
};

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes `size` bytes (a whole number of MiB) of a pattern no compressor shortens much into
// `path`; false when they did not all reach the file.
inline bool WriteLargeFile(const std::string& path, size_t size) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t done = 0; done < size; done += block.size()) {
        for (size_t i = 0; i < block.size(); i += 64) block[i] = static_cast<char>(done / block.size() + i);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return static_cast<bool>(out);
}

inline double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Milliseconds from `start` until the file at `path` holds `text`, read every 2 ms; -1 when
// `capMs` passed first or `program` ended before.
inline double WaitForText(const std::string& path, const std::string& text, std::chrono::steady_clock::time_point start,
                          int capMs, Program* program = nullptr) {
    while (MsSince(start) < capMs) {
        if (ReadText(path).find(text) != std::string::npos) return MsSince(start);
        if (program && !program->Running()) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

}  // namespace bench
