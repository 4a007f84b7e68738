// One start of the reader traced on one clock: every change of the screen (read back by the
// screen watcher) and every line of the reader's log (its debug output on a pipe), in
// milliseconds from the start, so the time from the start to the last change can be told
// apart. Not a figure: a tool for finding where a start spends its time.
//
//   trace_reader_start [--book] [--restored] [--shots FOLDER] [--runs N]
//
// Without --book the reader starts empty, as bench_reader_empty_window times it; with --book
// it opens the screen benchmarks' book (page-turn animation on); --restored starts a restored
// frame of 1000x700 at 200,100 instead of a maximised one. --shots keeps each distinct
// screen state as FOLDER/run<r>-<ms>.png.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_bound.h"
#include "bench/reader/screen_bench.h"
#include "gfx/codec.h"
#include "platform/paths.h"
#include "testing/screenwatch/screen_watcher.h"

namespace {

using namespace std::chrono_literals;
using screenwatch::Clock;

struct Event {
    double ms;
    std::string text;
};

// One start: its log lines and screen changes until the screen stayed still for 1.5 s.
void TraceOne(screenbench::Stage& stage, const std::vector<std::string>& argv, const std::string& shots, int run) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    setenv("QUORVANE_DEBUG_OUTPUT", "1", 1);
    screenwatch::ScreenWatcher& watcher = stage.Watcher();
    watcher.Read();
    uint64_t previous = watcher.Digest();
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (pid <= 0) {
        close(fds[0]);
        return;
    }
    bench::RememberChild(pid);
    std::mutex lock;
    std::vector<Event> events;
    std::thread reader([&] {
        std::string pending;
        char buf[4096];
        for (;;) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            const double ms = screenwatch::MsBetween(start, Clock::now());
            pending.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::lock_guard g(lock);
                events.push_back({ms, "log  " + pending.substr(0, nl)});
                pending.erase(0, nl + 1);
            }
        }
    });
    std::vector<std::pair<double, gfx::Image>> states;
    Clock::time_point lastChange = start;
    bool changed = false;
    while (Clock::now() - start < 30s) {
        if (changed && Clock::now() - lastChange >= 1500ms) break;
        if (!watcher.Read()) break;
        const Clock::time_point at = Clock::now();
        if (watcher.Digest() != previous) {
            previous = watcher.Digest();
            changed = true;
            lastChange = at;
            const double ms = screenwatch::MsBetween(start, at);
            {
                std::lock_guard g(lock);
                events.push_back({ms, "SCREEN change"});
            }
            if (!shots.empty()) states.emplace_back(ms, watcher.Shot());
        }
        std::this_thread::sleep_for(2ms);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    bench::ForgetChild(pid);
    reader.join();
    close(fds[0]);
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.ms < b.ms; });
    std::printf("=== run %d\n", run);
    for (const Event& e : events) std::printf("%8.1f %s\n", e.ms, e.text.c_str());
    std::fflush(stdout);
    for (const auto& [ms, image] : states) {
        char name[64];
        std::snprintf(name, sizeof name, "/run%d-%05d.png", run, static_cast<int>(ms));
        (void)gfx::write_file(image, shots + name, gfx::ImageFormat::Png);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bench::BoundRun("trace_reader_start", 280);
    bool book = false, restored = false;
    int runs = 1;
    std::string shots;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--book")) book = true;
        else if (!std::strcmp(argv[i], "--restored")) restored = true;
        else if (!std::strcmp(argv[i], "--shots") && i + 1 < argc) shots = argv[++i];
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
    }
    screenbench::Stage stage("trace_reader_start");
    if (!stage.Ok()) return 1;
    std::vector<std::string> args{platform::ProgramDir() + "/QuorvaneReader", "quorvanereader"};
    if (book) {
        const std::string kvr = stage.Work() + "/book.kvr";
        if (!screenbench::MakeBook(stage.Work(), kvr, "")) return 1;
        args = screenbench::ReaderArgs(kvr);
    }
    screenbench::WriteReaderSettings(stage.Work(), book);
    if (restored) {
        // A restored frame of 1000x700 at 200,100 instead of the maximised one.
        std::string ini = bench::ReadText(stage.Work() + "/config/vs.ini");
        const size_t from = ini.find("StartX="), to = ini.find("ViewMode=");
        if (from != std::string::npos && to != std::string::npos)
            ini.replace(from, to - from, "StartX=200\r\nStartY=100\r\nWidth=1000\r\nHeight=700\r\n");
        std::ofstream(stage.Work() + "/config/vs.ini") << ini;
    }
    for (int r = 0; r < runs; ++r) {
        TraceOne(stage, args, shots, r);
        std::this_thread::sleep_for(500ms);
    }
    return 0;
}
