/*
 * Sets up a private X11 desktop, generates a DjVu book and times how soon a started program
 * reaches a known picture. A Stage comes first: it creates the folders that settings and logs go
 * into and redirects this process's environment. Timing then takes two phases: SettledPicture runs
 * the program once and keeps the probe region, and StartToPicture starts it again and waits for
 * that region to match. FirstSharpPage joins the two. Both phases share the stage's one
 * ScreenWatcher and stop the program before the next start, so runs must not overlap.
 */
#include "bench/reader/screen_bench.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/paths.h"
#include "testing/kvrfixture/book.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/writer.h"

namespace screenbench {

using screenwatch::Clock;
using screenwatch::Watch;

// A reference of zero or less prints ratio 0.00 instead of dividing by it.
void Line(const char* name, double value, const char* unit, double ref) {
    std::printf("BENCH %s %.1f %s ref=%.1f ratio=%.2f\n", name, value, unit, ref, ref > 0 ? value / ref : 0.0);
    std::fflush(stdout);
}

// Sorts its own copy. An even count gives the upper of the two middle values, so {1, 2, 3, 4}
// gives 3.
double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double MiddleMean(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    // Rounds down: ten values drop two at each end and average the other six, while fewer than
    // four values drop none and give the plain mean.
    const size_t quarter = v.size() / 4;
    double sum = 0;
    for (size_t i = quarter; i < v.size() - quarter; ++i) sum += v[i];
    return sum / static_cast<double>(v.size() - 2 * quarter);
}

namespace {

// Polls about 10 s plus the time xprop takes. The shell reports grep's exit status, so an xprop
// that fails just counts as not ready yet.
bool WaitForWindowManager() {
    for (int i = 0; i < 500; ++i) {
        if (std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

bool WriteBytes(const std::string& path, const kvrfixture::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

Stage::Stage(const std::string& name) {
    // Each early return leaves m_ok false, and this one leaves m_watcher null, so callers must
    // check Ok() before calling Watcher().
    if (!m_work.Ok()) {
        bench::CannotMeasure(name, "no work folder under $TMPDIR");
        return;
    }
    const std::string& tmp = m_work.Path();
    for (const char* sub : {"/run", "/state", "/config", "/cache", "/home"}) platform::MakePrivateDir(tmp + sub);
    // Changes this process's own environment, replacing inherited values, and does so before the
    // watcher and openbox are created.
    setenv("QUORVANE_STATE_DIR", (tmp + "/state").c_str(), 1);
    setenv("QUORVANE_CONFIG_DIR", (tmp + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (tmp + "/run").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmp + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp + "/config").c_str(), 1);
    setenv("HOME", (tmp + "/home").c_str(), 1);
    // The process id keeps two runs of the same benchmark in separate namespaces.
    setenv("QUORVANE_IPC_NAMESPACE", (name + "-" + std::to_string(getpid())).c_str(), 1);
    setenv("QUORVANE_NO_MODAL", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);

    m_watcher = std::make_unique<screenwatch::ScreenWatcher>();
    // Ok() is tested first so that the size of a failed watcher is not consulted.
    if (!m_watcher->Ok() || m_watcher->Watched().width < 1920 || m_watcher->Watched().height < 1080) {
        bench::CannotMeasure(name, m_watcher->Ok() ? "the screen is smaller than 1920x1080" : m_watcher->Error());
        return;
    }
    m_wm = bench::Program({"openbox"}, tmp + "/openbox.log");
    if (!m_wm.Started() || !WaitForWindowManager()) {
        bench::CannotMeasure(name, "openbox did not take the display");
        return;
    }
    m_ok = true;
}

bool MakeBook(const std::string& work, const std::string& kvr, const std::string& djvu) {
    kvrfixture::Book b;
    b.document_id = "6D1F0B2E-3C4A-4B5D-9E8F-A1B2C3D4E5F6";
    std::vector<std::string> bundle{"djvm", "-c", djvu};
    for (int i = 0; i < kPages; ++i) {
        // Pages 0 to 59 are colour with seeds 1 to 4, the rest bilevel with seeds 11 and 12: page
        // 5 gets seed 2, page 61 gets seed 12.
        const bool colour = i < kColourPages;
        const kvrfixture::PageKind kind = colour ? kvrfixture::PageKind::kColour : kvrfixture::PageKind::kBilevel;
        // A few pictures of each kind, each its own DjVu file in the book.
        const uint32_t seed = colour ? 1 + static_cast<uint32_t>(i % 4) : 11 + static_cast<uint32_t>(i % 2);
        kvrfixture::Page page;
        page.djvu = kvrfixture::MakeDjvuPage(kPageW, kPageH, kind, seed);
        page.thumbnail = kvrfixture::MakeDjvuPage(kPageW / 8, kPageH / 8, kind, seed);
        page.width = kPageW;
        page.height = kPageH;
        if (!djvu.empty()) {
            // Counting from 1000 gives every name four digits, page1000 to page1103. The order
            // within the bundle comes from the argument list.
            const std::string file = work + "/page" + std::to_string(1000 + i) + ".djvu";
            if (!WriteBytes(file, page.djvu)) return false;
            bundle.push_back(file);
        }
        b.pages.push_back(std::move(page));
    }
    b.default_view = {1, kPageW, kPageH, 0x81, 1, 0, 0, {0, 0, 0}, {0, 0, 0}, 0, 0, 0};
    b.metadata_xml = kvrfixture::MetadataXml("Screen benchmark book", "bench_reader_screen");
    b.start_pages = {{1, 1}};
    if (!WriteBytes(kvr, kvrfixture::WriteKvr(b))) return false;
    if (djvu.empty()) return true;
    bench::Program djvm(bundle);
    // The output is opened as well, so a djvm that ends without leaving a bundle counts as a
    // failure.
    return djvm.WaitExit(120000) && std::ifstream(djvu).good();
}

void WriteReaderSettings(const std::string& work, bool animation) {
    // Fifteen little-endian ints and their byte sum: option 1 is the page-turn animation.
    int options[15] = {0, animation ? 1 : 0, 0, 0, 10, 0, 0, 0, 191, 1, 1, 1, 1, 0, 0};
    std::string hex;
    unsigned sum = 0;
    char byte[3];
    for (int v : options)
        for (int k = 0; k < 4; ++k) {
            // Takes the lowest byte first, so 10 becomes 0A000000 and 191 becomes BF000000.
            const unsigned b = (static_cast<unsigned>(v) >> (8 * k)) & 0xFF;
            sum += b;
            std::snprintf(byte, sizeof byte, "%02X", b);
            hex += byte;
        }
    // Only the low byte of the sum is kept. With the animation on the bytes add up to 206, written
    // CE; with it off, 205, written CD.
    std::snprintf(byte, sizeof byte, "%02X", sum & 0xFF);
    hex += byte;
    // The config folder must already exist. Keep StartX first and ViewMode last in this section:
    // trace_reader_start replaces everything between them to get a restored frame.
    std::ofstream(work + "/config/vs.ini") << "[Connect]\r\nUseAgentString=0\r\n[Flatleaf]\r\nStartX=0\r\nStartY=0\r\n"
                                              "Width=1920\r\nHeight=1080\r\nWndStatus=16777216\r\nViewMode="
                                           << hex << "\r\n";
}

std::vector<std::string> ReaderArgs(const std::string& book) {
    return {platform::ProgramDir() + "/QuorvaneReader", "quorvanereader", book};
}

// The program is handed back through the reference still running, so the caller can take its
// picture before stopping it.
Watch StartAndSettle(Stage& stage, bench::Program& program, const std::vector<std::string>& args) {
    stage.Watcher().Read();
    const Clock::time_point start = Clock::now();
    program = bench::Program(args, stage.ProgramLog());
    if (!program.Started()) return {};
    return stage.Watcher().WatchUntilStill(start, kSettled, 60s);
}

// The region spans 560 to 1360 across and 240 to 840 down, which fits the smallest screen Stage
// accepts. A failed copy gives an empty image.
gfx::Image ProbePart(const gfx::Image& screen) {
    auto part = screen.copy_rect({kProbe.x, kProbe.y, kProbe.width, kProbe.height});
    return part ? std::move(part).value() : gfx::Image();
}

gfx::Image SettledPicture(Stage& stage, const std::vector<std::string>& args, std::string& why) {
    bench::Program program;
    const Watch w = StartAndSettle(stage, program, args);
    // A screen that never changed is refused too, since its picture would show the desktop and not
    // the program.
    if (!w.settled || w.firstChangeMs < 0) {
        why = args[0] + " did not come to a still screen within 60 s";
        return {};
    }
    gfx::Image settled = ProbePart(stage.Watcher().Shot());
    program.Stop();
    std::this_thread::sleep_for(500ms);  // the window gone before the next start
    return settled;
}

double StartToPicture(Stage& stage, const std::vector<std::string>& args, const gfx::Image& settled) {
    stage.Watcher().Read();
    // The clock starts before the process is created, so launching counts towards the result.
    const Clock::time_point start = Clock::now();
    bench::Program program(args, stage.ProgramLog());
    if (!program.Started()) return -1;
    const double ms = stage.Watcher().WaitForPicture(start, kProbe, settled, kSame, 60s);
    // A window left over would already show the settled picture and could match the next start at
    // once.
    program.Stop();
    std::this_thread::sleep_for(500ms);  // the window gone before the next start
    return ms;
}

double FirstSharpPage(Stage& stage, const std::vector<std::string>& args, std::string& why) {
    const gfx::Image settled = SettledPicture(stage, args, why);
    if (settled.empty()) return -1;
    std::vector<double> times;
    // Failed starts are dropped, so the median may rest on fewer than three times; with two, it is
    // the slower one.
    for (int i = 0; i < 3; ++i) {
        const double ms = StartToPicture(stage, args, settled);
        if (ms >= 0) times.push_back(ms);
    }
    if (times.empty()) why = args[0] + " never showed its settled page again";
    return Median(times);
}

// The longest pause the reader's heartbeat file records ending inside [from, to] (monotonic
// ms); the timer's own period when there was none.
double LongestPause(const std::string& file, uint64_t from, uint64_t to) {
    std::istringstream in(bench::ReadText(file));
    unsigned long long end = 0, length = 0;
    // Also a floor: shorter pauses still report 5. For the range 1000 to 2000, the pairs "990 40"
    // and "1500 12" give 12, as the first ended too early.
    double longest = 5;
    while (in >> end >> length)
        if (end >= from && end <= to) longest = std::max(longest, static_cast<double>(length));
    return longest;
}

// The first two cores this benchmark may run on (all of a machine's, or those it was given),
// so that the reader never lands on cores kept for other work.
void PinToTwoCores(pid_t pid) {
    cpu_set_t own, set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof own, &own) != 0) return;
    // Allowed cores 4 to 7 give 4 and 5; if a single core is allowed, the set holds just that one.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &own)) {
            CPU_SET(cpu, &set);
            ++taken;
        }
    // Threads the reader starts later inherit the set.
    sched_setaffinity(pid, sizeof set, &set);
}

}  // namespace screenbench
