// Time from starting a book to the reader's window shown: through the launcher
// (`Ambrolinth book.kvr`, splash included) against the reader started directly with the
// launch token. Each start runs with no reader up; the reader is closed through its channel.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_bound.h"
#include "platform/clock.h"
#include "platform/ipc.h"
#include "platform/paths.h"

namespace {

constexpr int kCapMs = 30000;
std::string g_log;

void CloseReader() {
    platform::MessageChannel::Send("QuorvaneReader__", {1147, 0, {}}, 5000);
    for (int i = 0; i < 1000 && platform::NamedMutex::Exists("Palimorine_Flatleaf"); ++i)
        platform::SleepMs(10);
}

// Milliseconds until the reader's log says its window is shown; -1 when it never does.
double StartOnce(const std::vector<std::string>& args) {
    unlink(g_log.c_str());
    const auto start = std::chrono::steady_clock::now();
    bench::Program program(args);
    if (!program.Started()) return -1;
    const double result = bench::WaitForText(g_log, "Main window shown", start, kCapMs);
    CloseReader();
    // The launcher ends by itself once it has started the reader; a reader started directly
    // ends on the quit message. Either is stopped when it has not ended in time.
    if (!program.WaitExit(10000)) program.Stop();
    return result;
}

double Median(const std::vector<std::string>& args, int runs) {
    if (StartOnce(args) < 0) return -1;  // warm-up; a start that never shows fails at once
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
    bench::BoundRun("bench_launcher_start");
    bench::WorkFolder work;
    if (!work.Ok()) {
        bench::CannotMeasure("bench_launcher_start", "no work folder under $TMPDIR");
        return 1;
    }
    const std::string tmp = work.Path();
    // Private folders, so a user's running reader is never met.
    setenv("QUORVANE_STATE_DIR", (tmp + "/state").c_str(), 1);
    setenv("QUORVANE_CONFIG_DIR", (tmp + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tmp + "/run").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmp + "/cache").c_str(), 1);
    setenv("QUORVANE_IPC_NAMESPACE", ("bench_launcher_start-" + std::to_string(getpid())).c_str(), 1);
    setenv("QUORVANE_NO_MODAL", "1", 1);
    for (const char* sub : {"/run", "/state", "/config", "/cache"}) platform::MakePrivateDir(tmp + sub);
    // The launcher's update check after each start finds every server refusing on loopback.
    {
        std::ofstream ini(tmp + "/config/vs.ini");
        ini << "[Update]\r\n";
        for (const char* key : {"ListServer1", "ListServer2", "ListServer3", "TestServer", "Portal1", "Portal2",
                                "BackOffice1", "BackOffice2"})
            ini << key << "=http://127.0.0.1:1\r\n";
    }
    g_log = tmp + "/state/quorvane.log";
    const std::string bin = platform::ProgramDir(), book = tmp + "/book.kvr";
    if (std::system((bin + "/kvrfixture shapes " + book + " --pages 4 >/dev/null").c_str()) != 0) {
        bench::CannotMeasure("bench_launcher_start", "kvrfixture could not write the sample book");
        return 1;
    }
    const int runs = 7;
    double direct = Median({bin + "/QuorvaneReader", "quorvanereader", book}, runs);
    double launched = direct > 0 ? Median({bin + "/Ambrolinth", book}, runs) : -1;
    if (direct <= 0 || launched <= 0) {
        bench::CannotMeasure("bench_launcher_start",
                             std::string(direct <= 0 ? "the reader started directly" : "the reader started by the launcher") +
                                 " did not log its window within 30 s");
        return 1;
    }
    std::printf("BENCH launcher_start_to_window %.1f ms ref=%.1f ratio=%.2f\n", launched, direct,
                launched / direct);
    return 0;
}
