// The reader started without a book, as a user sees it: from the start to the last change of
// the screen before it stays still (the frame, its caption strip and floating bars, all in
// place), maximised on the 1920x1080 virtual display under a window manager, read back by the
// screen watcher; against the bare wx window of the same size read the same way, and against
// that window showing, once it has painted, two owned top-level windows where the reader's
// caption strip and main toolbar stand (the floor of a frame whose bars are windows of their
// own: each is one more round with the window manager). Five starts of each, in turn. Figures:
//   reader_empty_window_finished  start to the finished window (the medians), against the bare
//                                 window;
//   reader_empty_window_finished_vs_bars_floor  the same, against the bare window with its two
//                                 windows; and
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
    std::vector<std::string> bareWithBars = bare;
    bareWithBars.push_back("--bars");
    enum Who { kReader, kBare, kBareWithBars };
    std::vector<double> readerLast, readerFirst, bareLast, bareFirst, barsLast;
    for (int round = 0; round < 5; ++round) {
        for (Who who : {kReader, kBare, kBareWithBars}) {
            bench::Program program;
            const screenwatch::Watch w = screenbench::StartAndSettle(
                stage, program, who == kReader ? reader : who == kBare ? bare : bareWithBars);
            program.Stop();
            std::this_thread::sleep_for(500ms);  // the window gone before the next start
            if (!w.settled || w.firstChangeMs < 0) continue;
            if (who == kReader) {
                readerLast.push_back(w.lastChangeMs);
                readerFirst.push_back(w.firstChangeMs);
            } else if (who == kBare) {
                bareLast.push_back(w.lastChangeMs);
                bareFirst.push_back(w.firstChangeMs);
            } else {
                barsLast.push_back(w.lastChangeMs);
            }
        }
    }
    if (readerLast.empty() || bareLast.empty()) {
        bench::CannotMeasure(std::string(name) + " reader_empty_window_finished",
                             std::string(readerLast.empty() ? "the reader's" : "the bare window's") +
                                 " screen did not change and settle after its start");
        return 1;
    }
    screenbench::Line("reader_empty_window_finished", screenbench::Median(readerLast), "ms", screenbench::Median(bareLast));
    if (barsLast.empty())
        bench::CannotMeasure(std::string(name) + " reader_empty_window_finished_vs_bars_floor",
                             "the bare window with its two windows did not change and settle after its start");
    else
        screenbench::Line("reader_empty_window_finished_vs_bars_floor", screenbench::Median(readerLast), "ms",
                          screenbench::Median(barsLast));
    screenbench::Line("reader_empty_window_first", screenbench::Median(readerFirst), "ms", screenbench::Median(bareFirst));
    return 0;
}
