// The reader as a user sees it: a book of 104 real DjVu pages (60 colour scans and 44 bilevel
// text pages, 2500x3500 pixels each, made by DjVuLibre's encoders) on the 1920x1080 virtual
// display under a window manager, read back from the X server by the screen watcher. Each
// figure has a reference measured in the same run:
//   reader_first_sharp_page       start to the first page on the screen as it ends up (sharp),
//                                 against djview4 started on the same page of the same pages
//                                 (a DjVu bundle) in a window of the same size;
//   reader_zoom_first_real_page   start to the opening zoom's first frame on the screen that
//                                 shows the page's own picture (not the grey stand-in): the
//                                 first change of the screen after the reader logs that step,
//                                 against djview4's sharp page as above;
//   reader_next_page_key_to_still PageDown to a still screen on prefetched pages with the
//                                 page-turn animation off, against the bare wx window showing a
//                                 ready picture of the reader's own next screen on the same key
//                                 (the mean of the middle half of 15 turns each, in three
//                                 alternating rounds);
//   reader_turn_states_per_s      distinct screen states a second during an animated turn, and
//   reader_turn_length            the turn's length, against the bare window playing as many
//                                 ready frames on a 16 ms timer;
//   reader_paging_longest_stall   the UI thread's longest pause (its heartbeat) while paging 20
//                                 colour pages at the opening zoom on 2 cores, against paging
//                                 back and forth between two ready pages.
// A figure that cannot be measured says why in one line; the run is bounded.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_bound.h"
#include "bench/reader/screen_bench.h"
#include "gfx/codec.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "testing/screenwatch/screen_watcher.h"

namespace {

using namespace std::chrono_literals;
using screenbench::Line;
using screenbench::LongestPause;
using screenbench::Median;
using screenbench::PinToTwoCores;
using screenbench::ReaderArgs;
using screenbench::Stage;
using screenwatch::Clock;
using screenwatch::ScreenWatcher;
using screenwatch::Watch;

std::string g_tmp, g_bin;

void WriteSettings(bool animation) { screenbench::WriteReaderSettings(g_tmp, animation); }

std::vector<std::string> DjviewArgs(const std::string& book) {
    return {"djview4", "-qwindowgeometry", "1920x1080+0+0", "-page=1", book};
}

bool SavePng(const gfx::Image& image, const std::string& path) {
    return !image.empty() && gfx::write_file(image, path, gfx::ImageFormat::Png).ok();
}

// Milliseconds from a start of the reader until the screen first changes after its log says
// the opening zoom showed the pages; the median of three starts, -1 when none came within 60 s.
double ZoomFirstRealPage(Stage& stage, const std::vector<std::string>& args, std::string& why) {
    ScreenWatcher& watcher = stage.Watcher();
    const std::string log = g_tmp + "/state/quorvane.log";
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        std::remove(log.c_str());
        watcher.Read();
        uint64_t shown = watcher.Digest();
        const Clock::time_point start = Clock::now();
        bench::Program program(args, stage.ProgramLog());
        if (!program.Started()) break;
        bool logged = false;
        double ms = -1;
        while (screenwatch::MsBetween(start, Clock::now()) < 60000 && program.Running()) {
            // The log is read before the screen: a change read after the line was seen came
            // with or after the step's paint.
            if (!logged) logged = bench::ReadText(log).find("shows the pages") != std::string::npos;
            if (!watcher.Read()) break;
            const bool changed = watcher.Digest() != shown;
            shown = watcher.Digest();
            if (logged && changed) {
                ms = screenwatch::MsBetween(start, Clock::now());
                break;
            }
            std::this_thread::sleep_for(2ms);
        }
        program.Stop();
        std::this_thread::sleep_for(500ms);  // the window gone before the next start
        if (ms >= 0) times.push_back(ms);
    }
    if (times.empty()) why = "the reader's opening zoom never showed the pages on the screen";
    return Median(times);
}

struct TurnFigures {
    double keyToStill = -1;        // animation off: median of the turns
    double states = -1, lengthMs = -1;  // animation on: medians of the turns
};

// The reader on the book, settled, its neighbours given time to be made; `turns` PageDowns,
// each timed from the key to a still screen. The screens before and after the first turn are
// kept for the bare window.
std::vector<Watch> ReaderTurns(Stage& stage, const std::string& book, bool animation, int turns,
                               const std::string& before, const std::string& after) {
    ScreenWatcher& watcher = stage.Watcher();
    WriteSettings(animation);
    bench::Program program;
    const Watch start = screenbench::StartAndSettle(stage, program, ReaderArgs(book));
    std::vector<Watch> watches;
    if (!start.settled) return watches;
    for (int i = 0; i < turns; ++i) {
        std::this_thread::sleep_for(1500ms);  // the neighbours prefetched
        if (i == 0 && !before.empty()) SavePng(watcher.Shot(), before);
        const Watch w = watcher.KeyAndWatch("Next", 500ms, 15s);
        if (!w.settled || w.firstChangeMs < 0) break;
        watches.push_back(w);
        if (i == 0 && !after.empty()) SavePng(watcher.Shot(), after);
    }
    program.Stop();
    std::this_thread::sleep_for(500ms);
    return watches;
}

std::vector<Watch> BareTurns(Stage& stage, const std::string& before, const std::string& after, int frames,
                             int turns) {
    ScreenWatcher& watcher = stage.Watcher();
    std::vector<std::string> args{g_bin + "/bare_wx_frame", "--size", "1920x1080", "--pictures", before, after};
    if (frames > 0) args.insert(args.end(), {"--frames", std::to_string(frames)});
    bench::Program program;
    const Watch start = screenbench::StartAndSettle(stage, program, args);
    std::vector<Watch> watches;
    if (!start.settled) return watches;
    for (int i = 0; i < turns; ++i) {
        std::this_thread::sleep_for(300ms);
        const Watch w = watcher.KeyAndWatch("Next", 500ms, 15s);
        if (!w.settled || w.firstChangeMs < 0) break;
        watches.push_back(w);
    }
    program.Stop();
    std::this_thread::sleep_for(500ms);
    return watches;
}

// Paging on 2 cores with the heartbeat on: back and forth between two ready spreads (the
// reference), then 20 pages onward through the colour pages. Each key waits for the screen to
// settle as a start does, so every spread is made sharp before the next key (a shorter wait
// would turn pages on stand-ins, and no sharp page would be made while the clock runs).
bool PagingStalls(Stage& stage, const std::string& book, double& paging, double& ready) {
    ScreenWatcher& watcher = stage.Watcher();
    WriteSettings(false);
    const std::string beats = g_tmp + "/heartbeat.txt";
    setenv("QUORVANE_HEARTBEAT_FILE", beats.c_str(), 1);
    bench::Program program;
    watcher.Read();
    const Clock::time_point start = Clock::now();
    program = bench::Program(ReaderArgs(book), g_tmp + "/programs.log");
    unsetenv("QUORVANE_HEARTBEAT_FILE");
    if (!program.Started()) return false;
    PinToTwoCores(program.Pid());
    if (!watcher.WatchUntilStill(start, screenbench::kSettled, 60s).settled) return false;
    // Two spreads made ready: the first and the next, visited once and given time.
    watcher.KeyAndWatch("Next", 500ms, 15s);
    std::this_thread::sleep_for(1500ms);
    watcher.KeyAndWatch("Prior", 500ms, 15s);
    std::this_thread::sleep_for(1500ms);
    uint64_t from = platform::NowMs();
    for (int i = 0; i < 10; ++i) watcher.KeyAndWatch(i % 2 ? "Prior" : "Next", screenbench::kSettled, 15s);
    ready = LongestPause(beats, from, platform::NowMs());
    // Onward through the colour pages, one spread after the other once it has settled.
    from = platform::NowMs();
    for (int i = 0; i < 10; ++i) watcher.KeyAndWatch("Next", screenbench::kSettled, 15s);
    paging = LongestPause(beats, from, platform::NowMs());
    program.Stop();
    return true;
}

// With arguments, only the figures whose names contain one of them are measured.
bool Wanted(int argc, char** argv, const char* figure) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
        if (std::strstr(figure, argv[i])) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const char* name = "bench_reader_screen";
    bench::BoundRun(name, 295);
    Stage stage(name);
    if (!stage.Ok()) return 1;
    g_tmp = stage.Work();
    g_bin = platform::ProgramDir();
    const std::string kvr = g_tmp + "/book.kvr", djvu = g_tmp + "/book.djvu";
    try {
        if (!screenbench::MakeBook(g_tmp, kvr, djvu)) {
            bench::CannotMeasure(name, "the book could not be written (djvm)");
            return 1;
        }
    } catch (const std::exception& e) {
        bench::CannotMeasure(name, std::string("the pages could not be encoded: ") + e.what());
        return 1;
    }

    // Start to the first sharp page, and to the opening zoom's first frame with the page's
    // own picture, both against djview4's sharp page.
    const bool sharpWanted = Wanted(argc, argv, "reader_first_sharp_page");
    const bool zoomWanted = Wanted(argc, argv, "reader_zoom_first_real_page");
    if (sharpWanted || zoomWanted) {
        std::string why, zoomWhy;
        WriteSettings(true);
        const double reader = sharpWanted ? screenbench::FirstSharpPage(stage, ReaderArgs(kvr), why) : 0;
        const double zoom = zoomWanted ? ZoomFirstRealPage(stage, ReaderArgs(kvr), zoomWhy) : 0;
        const double djview =
            reader >= 0 || zoom >= 0 ? screenbench::FirstSharpPage(stage, DjviewArgs(djvu), why) : -1;
        if (sharpWanted) {
            if (reader >= 0 && djview >= 0) Line("reader_first_sharp_page", reader, "ms", djview);
            else bench::CannotMeasure(name + std::string(" reader_first_sharp_page"), why);
        }
        if (zoomWanted) {
            if (zoom >= 0 && djview >= 0) Line("reader_zoom_first_real_page", zoom, "ms", djview);
            else bench::CannotMeasure(name + std::string(" reader_zoom_first_real_page"), zoom < 0 ? zoomWhy : why);
        }
    }

    // A prefetched next page, animation off, against the bare window on the same key.
    const std::string before = g_tmp + "/before.png", after = g_tmp + "/after.png";
    if (Wanted(argc, argv, "reader_next_page_key_to_still") || Wanted(argc, argv, "reader_turn_")) {
        // Three rounds of five turns, the reader's and the bare window's in turn, so that what
        // else the machine does at a moment weighs on both alike (one round each left the
        // figure to whichever side met a busier moment). The first round keeps the screens.
        std::vector<double> reader, bare;
        for (int round = 0; round < 3; ++round) {
            const std::string keepBefore = round ? std::string() : before, keepAfter = round ? std::string() : after;
            for (const Watch& w : ReaderTurns(stage, kvr, false, 5, keepBefore, keepAfter)) reader.push_back(w.lastChangeMs);
            if (reader.empty()) break;
            for (const Watch& w : BareTurns(stage, before, after, 0, 5)) bare.push_back(w.lastChangeMs);
        }
        if (!reader.empty() && !bare.empty())
            Line("reader_next_page_key_to_still", screenbench::MiddleMean(reader), "ms", screenbench::MiddleMean(bare));
        else
            bench::CannotMeasure(name + std::string(" reader_next_page_key_to_still"),
                                 reader.empty() ? "the reader's screen did not change and settle on PageDown"
                                                : "the bare window did not change and settle on PageDown");
    }

    // An animated turn against as many ready frames on a 16 ms timer (the bare window shows
    // the screens the key-to-still figure kept).
    if (Wanted(argc, argv, "reader_turn_")) {
        std::vector<double> states, lengths;
        for (const Watch& w : ReaderTurns(stage, kvr, true, 3, {}, {})) {
            states.push_back(w.states);
            lengths.push_back(w.lastChangeMs - w.firstChangeMs);
        }
        const int frames = static_cast<int>(Median(states));
        std::vector<double> bareStates, bareLengths;
        if (frames > 1)
            for (const Watch& w : BareTurns(stage, before, after, frames, 3)) {
                bareStates.push_back(w.states);
                bareLengths.push_back(w.lastChangeMs - w.firstChangeMs);
            }
        const double length = Median(lengths), bareLength = Median(bareLengths);
        if (frames > 1 && length > 0 && bareLength > 0) {
            Line("reader_turn_states_per_s", frames * 1000.0 / length, "states/s", Median(bareStates) * 1000.0 / bareLength);
            Line("reader_turn_length", length, "ms", bareLength);
        } else {
            bench::CannotMeasure(name + std::string(" reader_turn_states_per_s"),
                                 frames > 1 ? "the bare window's frames did not reach the screen"
                                            : "the reader's animated turn showed fewer than two screen states");
        }
    }

    // The UI thread's longest pause while paging colour pages, against two ready pages.
    if (Wanted(argc, argv, "reader_paging_longest_stall")) {
        double paging = -1, ready = -1;
        if (PagingStalls(stage, kvr, paging, ready))
            Line("reader_paging_longest_stall", paging, "ms", ready);
        else
            bench::CannotMeasure(name + std::string(" reader_paging_longest_stall"),
                                 "the reader did not come to a still screen on 2 cores");
    }
    return 0;
}
