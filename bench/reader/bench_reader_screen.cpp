// The reader as a user sees it: a book of 104 real DjVu pages (60 colour scans and 44 bilevel
// text pages, 2500x3500 pixels each, made by DjVuLibre's encoders) on the 1920x1080 virtual
// display under a window manager, read back from the X server by the screen watcher. Each
// figure has a reference measured in the same run:
//   reader_first_sharp_page       start to the first page on the screen as it ends up (sharp),
//                                 against djview4 started on the same page of the same pages
//                                 (a DjVu bundle) in a window of the same size;
//   reader_next_page_key_to_still PageDown to a still screen on prefetched pages with the
//                                 page-turn animation off, against the bare wx window showing a
//                                 ready picture of the reader's own next screen on the same key;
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
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_bound.h"
#include "gfx/codec.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "testing/kvrfixture/book.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/writer.h"
#include "testing/screenwatch/screen_watcher.h"

namespace {

using namespace std::chrono_literals;
using screenwatch::Clock;
using screenwatch::ScreenWatcher;
using screenwatch::Watch;

constexpr int kPages = 104, kColourPages = 60, kPageW = 2500, kPageH = 3500;
// A screen that has not changed for this long has settled.
constexpr auto kSettled = 1500ms;
// The part of the screen the start probe compares: the middle, inside the page of either program.
constexpr screenwatch::Region kProbe{560, 240, 800, 600};
// Largest difference (root mean square of the channels, 0-1) for "the same picture".
constexpr double kSame = 0.004;

std::string g_tmp, g_bin;

void Line(const char* name, double value, const char* unit, double ref) {
    std::printf("BENCH %s %.1f %s ref=%.1f ratio=%.2f\n", name, value, unit, ref, ref > 0 ? value / ref : 0.0);
    std::fflush(stdout);
}

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool WriteBytes(const std::string& path, const kvrfixture::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The book as KVR for the reader and as a DjVu bundle of the same page files for djview4.
bool MakeBooks(const std::string& kvr, const std::string& djvu) {
    kvrfixture::Book b;
    b.document_id = "6D1F0B2E-3C4A-4B5D-9E8F-A1B2C3D4E5F6";
    std::vector<std::string> bundle{"djvm", "-c", djvu};
    for (int i = 0; i < kPages; ++i) {
        const bool colour = i < kColourPages;
        const kvrfixture::PageKind kind = colour ? kvrfixture::PageKind::kColour : kvrfixture::PageKind::kBilevel;
        // A few pictures of each kind, each its own DjVu file in the book.
        const uint32_t seed = colour ? 1 + static_cast<uint32_t>(i % 4) : 11 + static_cast<uint32_t>(i % 2);
        kvrfixture::Page page;
        page.djvu = kvrfixture::MakeDjvuPage(kPageW, kPageH, kind, seed);
        page.thumbnail = kvrfixture::MakeDjvuPage(kPageW / 8, kPageH / 8, kind, seed);
        page.width = kPageW;
        page.height = kPageH;
        const std::string file = g_tmp + "/page" + std::to_string(1000 + i) + ".djvu";
        if (!WriteBytes(file, page.djvu)) return false;
        bundle.push_back(file);
        b.pages.push_back(std::move(page));
    }
    b.default_view = {1, kPageW, kPageH, 0x81, 1, 0, 0, {0, 0, 0}, {0, 0, 0}, 0, 0, 0};
    b.metadata_xml = kvrfixture::MetadataXml("Screen benchmark book", "bench_reader_screen");
    b.start_pages = {{1, 1}};
    if (!WriteBytes(kvr, kvrfixture::WriteKvr(b))) return false;
    bench::Program djvm(bundle);
    return djvm.WaitExit(120000) && std::ifstream(djvu).good();
}

// The reader's settings: maximised, no tip, the page-turn animation on or off.
void WriteSettings(bool animation) {
    // Fifteen little-endian ints and their byte sum: option 1 is the page-turn animation.
    int options[15] = {0, animation ? 1 : 0, 0, 0, 10, 0, 0, 0, 191, 1, 1, 1, 1, 0, 0};
    std::string hex;
    unsigned sum = 0;
    char byte[3];
    for (int v : options)
        for (int k = 0; k < 4; ++k) {
            const unsigned b = (static_cast<unsigned>(v) >> (8 * k)) & 0xFF;
            sum += b;
            std::snprintf(byte, sizeof byte, "%02X", b);
            hex += byte;
        }
    std::snprintf(byte, sizeof byte, "%02X", sum & 0xFF);
    hex += byte;
    std::ofstream(g_tmp + "/config/vs.ini") << "[Connect]\r\nUseAgentString=0\r\n[Flatleaf]\r\nStartX=0\r\nStartY=0\r\n"
                                               "Width=1920\r\nHeight=1080\r\nWndStatus=16777216\r\nViewMode="
                                            << hex << "\r\n";
}

std::vector<std::string> ReaderArgs(const std::string& book) {
    return {g_bin + "/QuorvaneReader", "quorvanereader", book};
}

std::vector<std::string> DjviewArgs(const std::string& book) {
    return {"djview4", "-qwindowgeometry", "1920x1080+0+0", "-page=1", book};
}

// Starts a program with the screen read just before, and watches until the screen settles.
Watch StartAndSettle(ScreenWatcher& watcher, bench::Program& program, const std::vector<std::string>& args) {
    watcher.Read();
    const Clock::time_point start = Clock::now();
    program = bench::Program(args, g_tmp + "/programs.log");
    if (!program.Started()) return {};
    return watcher.WatchUntilStill(start, kSettled, 60s);
}

// Milliseconds from start until the probe shows `settled` (the screen the program ends with).
double StartToPicture(ScreenWatcher& watcher, const std::vector<std::string>& args, const gfx::Image& settled) {
    watcher.Read();
    const Clock::time_point start = Clock::now();
    bench::Program program(args, g_tmp + "/programs.log");
    if (!program.Started()) return -1;
    const double ms = watcher.WaitForPicture(start, kProbe, settled, kSame, 60s);
    program.Stop();
    std::this_thread::sleep_for(500ms);  // the window gone before the next start
    return ms;
}

// The probe's part of the whole screen the watcher read last.
gfx::Image ProbePart(const gfx::Image& screen) {
    auto part = screen.copy_rect({kProbe.x, kProbe.y, kProbe.width, kProbe.height});
    return part ? std::move(part).value() : gfx::Image();
}

// Start to the first sharp page: the settled screen of a first start is the picture the later
// starts are timed to; medians of three.
double FirstSharpPage(ScreenWatcher& watcher, const std::vector<std::string>& args, std::string& why) {
    gfx::Image settled;
    {
        bench::Program program;
        const Watch w = StartAndSettle(watcher, program, args);
        if (!w.settled || w.firstChangeMs < 0) {
            why = args[0] + " did not come to a still screen within 60 s";
            return -1;
        }
        settled = ProbePart(watcher.Shot());
        program.Stop();
        std::this_thread::sleep_for(500ms);
    }
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        const double ms = StartToPicture(watcher, args, settled);
        if (ms >= 0) times.push_back(ms);
    }
    if (times.empty()) why = args[0] + " never showed its settled page again";
    return Median(times);
}

bool SavePng(const gfx::Image& image, const std::string& path) {
    return !image.empty() && gfx::write_file(image, path, gfx::ImageFormat::Png).ok();
}

struct TurnFigures {
    double keyToStill = -1;        // animation off: median of the turns
    double states = -1, lengthMs = -1;  // animation on: medians of the turns
};

// The reader on the book, settled, its neighbours given time to be made; `turns` PageDowns,
// each timed from the key to a still screen. The screens before and after the first turn are
// kept for the bare window.
std::vector<Watch> ReaderTurns(ScreenWatcher& watcher, const std::string& book, bool animation, int turns,
                               const std::string& before, const std::string& after) {
    WriteSettings(animation);
    bench::Program program;
    const Watch start = StartAndSettle(watcher, program, ReaderArgs(book));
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

std::vector<Watch> BareTurns(ScreenWatcher& watcher, const std::string& before, const std::string& after, int frames,
                             int turns) {
    std::vector<std::string> args{g_bin + "/bare_wx_frame", "--size", "1920x1080", "--pictures", before, after};
    if (frames > 0) args.insert(args.end(), {"--frames", std::to_string(frames)});
    bench::Program program;
    const Watch start = StartAndSettle(watcher, program, args);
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

// The longest pause the reader's heartbeat file records ending inside [from, to] (monotonic
// ms); the timer's own period when there was none.
double LongestPause(const std::string& file, uint64_t from, uint64_t to) {
    std::istringstream in(bench::ReadText(file));
    unsigned long long end = 0, length = 0;
    double longest = 5;
    while (in >> end >> length)
        if (end >= from && end <= to) longest = std::max(longest, static_cast<double>(length));
    return longest;
}

void PinToTwoCores(pid_t pid) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    CPU_SET(1, &set);
    // Threads the reader starts later inherit the set.
    sched_setaffinity(pid, sizeof set, &set);
}

// Paging on 2 cores with the heartbeat on: back and forth between two ready spreads (the
// reference), then 20 pages onward through the colour pages. Each key waits for the screen to
// settle as a start does, so every spread is made sharp before the next key (a shorter wait
// would turn pages on stand-ins, and no sharp page would be made while the clock runs).
bool PagingStalls(ScreenWatcher& watcher, const std::string& book, double& paging, double& ready) {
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
    if (!watcher.WatchUntilStill(start, kSettled, 60s).settled) return false;
    // Two spreads made ready: the first and the next, visited once and given time.
    watcher.KeyAndWatch("Next", 500ms, 15s);
    std::this_thread::sleep_for(1500ms);
    watcher.KeyAndWatch("Prior", 500ms, 15s);
    std::this_thread::sleep_for(1500ms);
    uint64_t from = platform::NowMs();
    for (int i = 0; i < 10; ++i) watcher.KeyAndWatch(i % 2 ? "Prior" : "Next", kSettled, 15s);
    ready = LongestPause(beats, from, platform::NowMs());
    // Onward through the colour pages, one spread after the other once it has settled.
    from = platform::NowMs();
    for (int i = 0; i < 10; ++i) watcher.KeyAndWatch("Next", kSettled, 15s);
    paging = LongestPause(beats, from, platform::NowMs());
    program.Stop();
    return true;
}

bool WaitForWindowManager() {
    for (int i = 0; i < 500; ++i) {
        if (std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace

int main() {
    const char* name = "bench_reader_screen";
    bench::BoundRun(name, 295);
    bench::WorkFolder work;
    if (!work.Ok()) {
        bench::CannotMeasure(name, "no work folder under $TMPDIR");
        return 1;
    }
    g_tmp = work.Path();
    g_bin = platform::ProgramDir();
    // Private folders for the reader and djview4, so nothing of the user's is met or changed.
    for (const char* sub : {"/run", "/state", "/config", "/cache", "/home"}) platform::MakePrivateDir(g_tmp + sub);
    setenv("QUORVANE_STATE_DIR", (g_tmp + "/state").c_str(), 1);
    setenv("QUORVANE_CONFIG_DIR", (g_tmp + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (g_tmp + "/run").c_str(), 1);
    setenv("XDG_CACHE_HOME", (g_tmp + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_tmp + "/config").c_str(), 1);
    setenv("HOME", (g_tmp + "/home").c_str(), 1);
    setenv("QUORVANE_IPC_NAMESPACE", ("bench_reader_screen-" + std::to_string(getpid())).c_str(), 1);
    setenv("QUORVANE_NO_MODAL", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);

    ScreenWatcher watcher;
    if (!watcher.Ok() || watcher.Watched().width < 1920 || watcher.Watched().height < 1080) {
        bench::CannotMeasure(name, watcher.Ok() ? "the screen is smaller than 1920x1080" : watcher.Error());
        return 1;
    }
    bench::Program wm({"openbox"}, g_tmp + "/openbox.log");
    if (!wm.Started() || !WaitForWindowManager()) {
        bench::CannotMeasure(name, "openbox did not take the display");
        return 1;
    }
    const std::string kvr = g_tmp + "/book.kvr", djvu = g_tmp + "/book.djvu";
    try {
        if (!MakeBooks(kvr, djvu)) {
            bench::CannotMeasure(name, "the book could not be written (djvm)");
            return 1;
        }
    } catch (const std::exception& e) {
        bench::CannotMeasure(name, std::string("the pages could not be encoded: ") + e.what());
        return 1;
    }

    // Start to the first sharp page, against djview4.
    {
        std::string why;
        WriteSettings(true);
        const double reader = FirstSharpPage(watcher, ReaderArgs(kvr), why);
        const double djview = reader >= 0 ? FirstSharpPage(watcher, DjviewArgs(djvu), why) : -1;
        if (reader >= 0 && djview >= 0) Line("reader_first_sharp_page", reader, "ms", djview);
        else bench::CannotMeasure(name + std::string(" reader_first_sharp_page"), why);
    }

    // A prefetched next page, animation off, against the bare window on the same key.
    const std::string before = g_tmp + "/before.png", after = g_tmp + "/after.png";
    {
        std::vector<double> reader, bare;
        for (const Watch& w : ReaderTurns(watcher, kvr, false, 5, before, after)) reader.push_back(w.lastChangeMs);
        for (const Watch& w : BareTurns(watcher, before, after, 0, 5)) bare.push_back(w.lastChangeMs);
        if (!reader.empty() && !bare.empty())
            Line("reader_next_page_key_to_still", Median(reader), "ms", Median(bare));
        else
            bench::CannotMeasure(name + std::string(" reader_next_page_key_to_still"),
                                 reader.empty() ? "the reader's screen did not change and settle on PageDown"
                                                : "the bare window did not change and settle on PageDown");
    }

    // An animated turn against as many ready frames on a 16 ms timer.
    {
        std::vector<double> states, lengths;
        for (const Watch& w : ReaderTurns(watcher, kvr, true, 3, {}, {})) {
            states.push_back(w.states);
            lengths.push_back(w.lastChangeMs - w.firstChangeMs);
        }
        const int frames = static_cast<int>(Median(states));
        std::vector<double> bareStates, bareLengths;
        if (frames > 1)
            for (const Watch& w : BareTurns(watcher, before, after, frames, 3)) {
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
    {
        double paging = -1, ready = -1;
        if (PagingStalls(watcher, kvr, paging, ready))
            Line("reader_paging_longest_stall", paging, "ms", ready);
        else
            bench::CannotMeasure(name + std::string(" reader_paging_longest_stall"),
                                 "the reader did not come to a still screen on 2 cores");
    }
    return 0;
}
