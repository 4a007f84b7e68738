// The reflow column (view mode 8) as a user pages it: the reader on a printed book of 40 pages
// with a text layer (testing/kvrfixture's sample) on the 1920x1080 virtual display, pinned to
// 2 cores with its UI thread's heartbeat on, the column chosen by the view-mode bar's button:
//   reader_column_paging_longest_stall   the UI thread's longest pause while paging 10
//                                        screens of the column onward, each key waiting for a
//                                        still screen, against paging back and forth between
//                                        two screens of the column shown before.
// A figure that cannot be measured says why in one line; the run is bounded.
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/bench_bound.h"
#include "bench/reader/screen_bench.h"
#include "platform/clock.h"
#include "testing/kvrfixture/variants.h"
#include "testing/kvrfixture/writer.h"
#include "testing/screenwatch/screen_watcher.h"

namespace {

using namespace std::chrono_literals;
using screenwatch::Clock;
using screenwatch::ScreenWatcher;

// Where the view-mode bar's last button (the reflow column) stands on the maximised window.
constexpr int kColumnButtonX = 687, kColumnButtonY = 1023;

bool ColumnPagingStalls(screenbench::Stage& stage, double& paging, double& ready, std::string& why) {
    ScreenWatcher& watcher = stage.Watcher();
    const std::string& work = stage.Work();
    screenbench::WriteReaderSettings(work, false);
    const std::string book = work + "/column.kvr";
    {
        const kvrfixture::Bytes bytes = kvrfixture::WriteKvr(kvrfixture::PrintedSampleBook(40));
        std::ofstream out(book, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) return why = "the printed book could not be written", false;
    }
    const std::string beats = work + "/heartbeat.txt";
    setenv("QUORVANE_HEARTBEAT_FILE", beats.c_str(), 1);
    bench::Program program;
    watcher.Read();
    const Clock::time_point start = Clock::now();
    program = bench::Program(screenbench::ReaderArgs(book), stage.ProgramLog());
    unsetenv("QUORVANE_HEARTBEAT_FILE");
    if (!program.Started()) return why = "the reader did not start", false;
    screenbench::PinToTwoCores(program.Pid());
    if (!watcher.WatchUntilStill(start, screenbench::kSettled, 60s).settled)
        return why = "the reader did not come to a still screen on 2 cores", false;
    bench::Program click({"xdotool", "mousemove", std::to_string(kColumnButtonX), std::to_string(kColumnButtonY),
                          "click", "1"});
    click.WaitExit(10000);
    watcher.WatchUntilStill(Clock::now(), screenbench::kSettled, 30s);
    // The column logs its page and position once it shows.
    if (bench::ReadText(work + "/state/quorvane.log").find("reflow column: page") == std::string::npos)
        return why = "the view-mode bar's button did not show the reflow column", false;
    // Two screens of the column shown once each.
    watcher.KeyAndWatch("Next", screenbench::kSettled, 15s);
    watcher.KeyAndWatch("Prior", screenbench::kSettled, 15s);
    uint64_t from = platform::NowMs();
    for (int i = 0; i < 10; ++i) watcher.KeyAndWatch(i % 2 ? "Prior" : "Next", screenbench::kSettled, 15s);
    ready = screenbench::LongestPause(beats, from, platform::NowMs());
    // Onward through the book, one screen after the other once it has settled.
    from = platform::NowMs();
    for (int i = 0; i < 10; ++i) watcher.KeyAndWatch("Next", screenbench::kSettled, 15s);
    paging = screenbench::LongestPause(beats, from, platform::NowMs());
    program.Stop();
    return true;
}

}  // namespace

int main() {
    const char* name = "bench_reader_column_stall";
    bench::BoundRun(name, 240);
    screenbench::Stage stage(name);
    if (!stage.Ok()) return 1;
    double paging = -1, ready = -1;
    std::string why;
    if (!ColumnPagingStalls(stage, paging, ready, why)) {
        bench::CannotMeasure(name + std::string(" reader_column_paging_longest_stall"), why);
        return 1;
    }
    screenbench::Line("reader_column_paging_longest_stall", paging, "ms", ready);
    return 0;
}
