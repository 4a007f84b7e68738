// The reader started without a book, as a user sees it: from the start to the last change of
// the screen before it stays still (the frame, its caption strip and floating bars, all in
// place), maximised on the 1920x1080 virtual display under a window manager, read back by the
// screen watcher; against the bare wx window of the same size read the same way. Five starts
// of each, in turn. Figures:
//   reader_empty_window_finished  start to the finished window (the medians), and
//   reader_empty_window_first     start to its first change on the screen.
// A figure that cannot be measured says why in one line; the run is bounded.
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_bound.h"
#include "bench/reader/screen_bench.h"
#include "platform/paths.h"
#include "testing/screenwatch/screen_watcher.h"

int main() {
    using namespace std::chrono_literals;
    const char* name = "bench_reader_empty_window";
    bench::BoundRun(name, 295);
    screenbench::Stage stage(name);
    if (!stage.Ok()) return 1;
    screenbench::WriteReaderSettings(stage.Work(), false);
    const std::vector<std::string> reader{platform::ProgramDir() + "/QuorvaneReader", "quorvanereader"};
    const std::vector<std::string> bare{platform::ProgramDir() + "/bare_wx_frame", "--size", "1920x1080"};
    std::vector<double> readerLast, readerFirst, bareLast, bareFirst;
    for (int round = 0; round < 5; ++round) {
        for (bool ours : {true, false}) {
            bench::Program program;
            const screenwatch::Watch w = screenbench::StartAndSettle(stage, program, ours ? reader : bare);
            program.Stop();
            std::this_thread::sleep_for(500ms);  // the window gone before the next start
            if (!w.settled || w.firstChangeMs < 0) continue;
            (ours ? readerLast : bareLast).push_back(w.lastChangeMs);
            (ours ? readerFirst : bareFirst).push_back(w.firstChangeMs);
        }
    }
    if (readerLast.empty() || bareLast.empty()) {
        bench::CannotMeasure(std::string(name) + " reader_empty_window_finished",
                             std::string(readerLast.empty() ? "the reader's" : "the bare window's") +
                                 " screen did not change and settle after its start");
        return 1;
    }
    screenbench::Line("reader_empty_window_finished", screenbench::Median(readerLast), "ms", screenbench::Median(bareLast));
    screenbench::Line("reader_empty_window_first", screenbench::Median(readerFirst), "ms", screenbench::Median(bareFirst));
    return 0;
}
