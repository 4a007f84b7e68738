// A page that was not read ahead, as a user sees it: the reader settled on the first page of
// the book of 104 real DjVu pages (bench/reader/screen_bench.h) on the 1920x1080 virtual
// display, then two PageDowns at once, timed from the second key to the screen's last change
// before it stays still (the page two ahead sharp), against djview4 (whole pages) on the same
// keys in the same pages (a DjVu bundle) in a window of the same size:
//   reader_cold_page_sharp   the median of three jumps, each in a fresh start of either program.
// A figure that cannot be measured says why in one line; the run is bounded.
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_bound.h"
#include "bench/reader/screen_bench.h"
#include "testing/screenwatch/screen_watcher.h"

namespace {

using namespace std::chrono_literals;
using screenwatch::Watch;

// Key to sharp for one fresh start of the program: -1 when it did not settle or the jump
// changed nothing.
double Jump(screenbench::Stage& stage, const std::vector<std::string>& args) {
    bench::Program program;
    const Watch start = screenbench::StartAndSettle(stage, program, args);
    double ms = -1;
    if (start.settled) {
        std::this_thread::sleep_for(1500ms);  // whatever it reads ahead, read
        stage.Watcher().Key("Next");
        const Watch w = stage.Watcher().KeyAndWatch("Next", screenbench::kSettled, 30s);
        if (w.settled && w.firstChangeMs >= 0) ms = w.lastChangeMs;
    }
    program.Stop();
    std::this_thread::sleep_for(500ms);  // the window gone before the next start
    return ms;
}

}  // namespace

int main() {
    const char* name = "bench_reader_cold_page";
    bench::BoundRun(name, 240);
    screenbench::Stage stage(name);
    if (!stage.Ok()) return 1;
    const std::string work = stage.Work();
    const std::string kvr = work + "/book.kvr", djvu = work + "/book.djvu";
    try {
        if (!screenbench::MakeBook(work, kvr, djvu)) {
            bench::CannotMeasure(name, "the book could not be written (djvm)");
            return 1;
        }
    } catch (const std::exception& e) {
        bench::CannotMeasure(name, std::string("the pages could not be encoded: ") + e.what());
        return 1;
    }
    screenbench::WriteReaderSettings(work, false);
    const std::vector<std::string> reader = screenbench::ReaderArgs(kvr);
    const std::vector<std::string> djview{"djview4", "-qwindowgeometry", "1920x1080+0+0", "-page=1", "-zoom=page", djvu};
    // In turns, so that what else the machine does at a moment weighs on both alike.
    std::vector<double> ours, theirs;
    for (int round = 0; round < 3; ++round) {
        const double a = Jump(stage, reader);
        if (a >= 0) ours.push_back(a);
        const double b = Jump(stage, djview);
        if (b >= 0) theirs.push_back(b);
    }
    if (ours.empty() || theirs.empty()) {
        bench::CannotMeasure(name + std::string(" reader_cold_page_sharp"),
                             ours.empty() ? "the reader's screen did not change and settle on two PageDowns"
                                          : "djview4's screen did not change and settle on two PageDowns");
        return 1;
    }
    screenbench::Line("reader_cold_page_sharp", screenbench::Median(ours), "ms", screenbench::Median(theirs));
    return 0;
}
