// Time from process start to the main window's first paint: the reader (its log says "Main
// window shown") against a bare wx program that shows one frame (it writes the same line into
// a file), both read the same way, every 2 ms. Warm runs only (each program starts once
// before timing); medians of 7.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_bound.h"
#include "platform/paths.h"

namespace {

constexpr int kCapMs = 30000;

// Milliseconds until `log` says the window is shown; -1 when it did not within the cap.
double StartOnce(const std::vector<std::string>& args, const std::string& log) {
    unlink(log.c_str());
    const auto start = std::chrono::steady_clock::now();
    bench::Program program(args);
    if (!program.Started()) return -1;
    const double ms = bench::WaitForText(log, "Main window shown", start, kCapMs, &program);
    program.Stop();
    return ms;
}

double Median(const std::vector<std::string>& args, const std::string& log, int runs) {
    if (StartOnce(args, log) < 0) return -1;  // warm-up; a program that never shows fails at once
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double t = StartOnce(args, log);
        if (t >= 0) times.push_back(t);
    }
    if (times.empty()) return -1;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    bench::BoundRun("bench_reader_start");
    bench::WorkFolder work;
    if (!work.Ok()) {
        bench::CannotMeasure("bench_reader_start", "no work folder under $TMPDIR");
        return 1;
    }
    const std::string tmp = work.Path();
    // A private state, config and runtime folder, so a user's running reader is never met.
    setenv("QUORVANE_STATE_DIR", (tmp + "/state").c_str(), 1);
    setenv("QUORVANE_CONFIG_DIR", (tmp + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tmp + "/run").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmp + "/cache").c_str(), 1);
    setenv("QUORVANE_IPC_NAMESPACE", ("bench_reader_start-" + std::to_string(getpid())).c_str(), 1);
    setenv("QUORVANE_NO_MODAL", "1", 1);
    for (const char* sub : {"/run", "/state", "/config", "/cache"}) platform::MakePrivateDir(tmp + sub);
    const std::string bin = platform::ProgramDir();
    const int runs = 7;
    const std::string bareLog = tmp + "/bare.log";
    const double bare = Median({bin + "/bare_wx_frame", "--log", bareLog}, bareLog, runs);
    const double reader = Median({bin + "/QuorvaneReader", "quorvanereader"}, tmp + "/state/quorvane.log", runs);
    if (bare <= 0 || reader <= 0) {
        bench::CannotMeasure("bench_reader_start", std::string(bare <= 0 ? "the bare wx program" : "the reader") +
                                                       " did not show its window within 30 s");
        return 1;
    }
    std::printf("BENCH reader_start_to_window %.1f ms ref=%.1f ratio=%.2f\n", reader, bare, reader / bare);
    return 0;
}
