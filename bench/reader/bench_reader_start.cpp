// Time from process start to the main window's first paint: the reader against a bare wx
// program that shows one frame. Warm runs only (each program starts once before timing).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"

namespace {

std::string BinDir() {
    return platform::ProgramDir();
}

// Milliseconds until the program prints "Main window shown"; -1 on failure.
double StartOnce(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    uint64_t start = platform::NowMs();
    pid_t pid = fork();
    if (pid < 0) {  // never go on to signal pid -1, which reaches every process
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string seen;
    char buf[512];
    double result = -1;
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
        if (seen.find("Main window shown") != std::string::npos) {
            result = static_cast<double>(platform::NowMs() - start);
            break;
        }
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    return result;
}

double Median(const std::vector<std::string>& args, int runs) {
    StartOnce(args);  // warm-up
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        double t = StartOnce(args);
        if (t >= 0) times.push_back(t);
    }
    if (times.empty()) return -1;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    std::string tmp = platform::WorkDir();
    if (tmp.empty()) return 1;
    // A private state, config and runtime folder, so a user's running reader is never met.
    setenv("QUORVANE_STATE_DIR", (tmp + "/state").c_str(), 1);
    setenv("QUORVANE_CONFIG_DIR", (tmp + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tmp + "/run").c_str(), 1);
    setenv("QUORVANE_IPC_NAMESPACE", "bench_reader_start", 1);
    setenv("QUORVANE_NO_MODAL", "1", 1);
    platform::MakePrivateDir(tmp + "/run");
    const int runs = 7;
    double bare = Median({BinDir() + "/bare_wx_frame"}, runs);
    double reader = Median({BinDir() + "/QuorvaneReader", "quorvanereader"}, runs);
    if (bare <= 0 || reader <= 0) {
        std::fprintf(stderr, "bench_reader_start: a program did not show its window\n");
        return 1;
    }
    std::printf("BENCH reader_start_to_window %.1f ms ref=%.1f ratio=%.2f\n", reader, bare,
                reader / bare);
    std::system(("rm -rf " + tmp).c_str());
    return 0;
}
