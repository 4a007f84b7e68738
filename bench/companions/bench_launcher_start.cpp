// Time from starting a book to the reader's window shown: through the launcher
// (`Ambrolinth book.kvr`, splash included) against the reader started directly with the
// launch token. Each start runs with no reader up; the reader is closed through its channel.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/ipc.h"
#include "platform/paths.h"

namespace {

std::string g_log;

bool LogShowsWindow() {
    std::ifstream in(g_log);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str().find("Main window shown") != std::string::npos;
}

void CloseReader() {
    platform::MessageChannel::Send("QuorvaneReader__", {1147, 0, {}}, 5000);
    for (int i = 0; i < 1000 && platform::NamedMutex::Exists("Palimorine_Flatleaf"); ++i)
        platform::SleepMs(10);
}

// Milliseconds until the reader's log says its window is shown; -1 when it never does.
double StartOnce(const std::vector<std::string>& args) {
    unlink(g_log.c_str());
    uint64_t start = platform::NowMs();
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) return -1;
    double result = -1;
    while (platform::NowMs() - start < 30000) {
        if (LogShowsWindow()) {
            result = static_cast<double>(platform::NowMs() - start);
            break;
        }
        platform::SleepMs(2);
    }
    CloseReader();
    // The launcher ends by itself; a reader started directly ends on the quit message.
    waitpid(pid, nullptr, 0);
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
    // Private folders, so a user's running reader is never met.
    setenv("QUORVANE_STATE_DIR", (tmp + "/state").c_str(), 1);
    setenv("QUORVANE_CONFIG_DIR", (tmp + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tmp + "/run").c_str(), 1);
    setenv("QUORVANE_IPC_NAMESPACE", "bench_launcher_start", 1);
    setenv("QUORVANE_NO_MODAL", "1", 1);
    platform::MakePrivateDir(tmp + "/run");
    platform::MakePrivateDir(tmp + "/state");
    g_log = tmp + "/state/quorvane.log";
    const std::string bin = platform::ProgramDir(), book = tmp + "/book.kvr";
    if (std::system((bin + "/kvrfixture shapes " + book + " --pages 4 >/dev/null").c_str()) != 0) return 1;
    const int runs = 7;
    double direct = Median({bin + "/QuorvaneReader", "quorvanereader", book}, runs);
    double launched = Median({bin + "/Ambrolinth", book}, runs);
    if (direct <= 0 || launched <= 0) {
        std::fprintf(stderr, "bench_launcher_start: the reader did not show its window\n");
        return 1;
    }
    std::printf("BENCH launcher_start_to_window %.1f ms ref=%.1f ratio=%.2f\n", launched, direct,
                launched / direct);
    std::system(("rm -rf " + tmp).c_str());
    return 0;
}
