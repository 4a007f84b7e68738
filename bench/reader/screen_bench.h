#pragma once
// What the benchmarks of the reader on the screen share: a stage (a private work folder and
// home for the programs, the screen watcher on the 1920x1080 virtual display, openbox), the
// book of real DjVu pages they read, the reader's settings and command line, and the timing
// of a start to the picture the program settles on.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_bound.h"
#include "gfx/image.h"
#include "testing/screenwatch/screen_watcher.h"

namespace screenbench {

using namespace std::chrono_literals;

// The book: 104 real DjVu pages (60 colour scans, then 44 bilevel text pages), 2500x3500
// pixels each, made by DjVuLibre's encoders.
constexpr int kPages = 104, kColourPages = 60, kPageW = 2500, kPageH = 3500;
// A screen that has not changed for this long has settled.
constexpr auto kSettled = 1500ms;
// The part of the screen the start probe compares: the middle, inside the page of either program.
constexpr screenwatch::Region kProbe{560, 240, 800, 600};
// Largest difference (root mean square of the channels, 0-1) for "the same picture".
constexpr double kSame = 0.004;

// One figure line: BENCH <name> <value> <unit> ref=<ref> ratio=<value/ref>.
void Line(const char* name, double value, const char* unit, double ref);
// The middle value; -1 for none.
double Median(std::vector<double> v);
// The mean of the middle half of the values (the quarter at each end left out); -1 for none.
// Steadier than the median for times read off a screen polled every few milliseconds, which
// fall into a few steps a read apart: the median of a handful jumps from one step to the next.
double MiddleMean(std::vector<double> v);

// Where a benchmark runs its programs: its own work folder under $TMPDIR with private
// state, config, cache, runtime and home folders (so nothing of the user's is met or
// changed), the watcher on a screen of at least 1920x1080, and openbox on the display.
class Stage {
public:
    // Prints the benchmark's "could not measure" line when something is missing.
    explicit Stage(const std::string& name);
    bool Ok() const { return m_ok; }
    const std::string& Work() const { return m_work.Path(); }
    screenwatch::ScreenWatcher& Watcher() { return *m_watcher; }
    // Where the programs started write their output.
    std::string ProgramLog() const { return Work() + "/programs.log"; }

private:
    bench::WorkFolder m_work;
    std::unique_ptr<screenwatch::ScreenWatcher> m_watcher;
    bench::Program m_wm;
    bool m_ok = false;
};

// Writes the book as KVR to `kvr` and, unless `djvu` is empty, a DjVu bundle of the same
// page files to `djvu` (through djvm, with the page files in `work`). Throws what the
// encoders throw.
bool MakeBook(const std::string& work, const std::string& kvr, const std::string& djvu);

// The reader's settings in the stage's config folder: maximised, no tip, the page-turn
// animation on or off.
void WriteReaderSettings(const std::string& work, bool animation);
// The reader of this build started by hand on `book` (a path or an address).
std::vector<std::string> ReaderArgs(const std::string& book);

// Starts a program with the screen read just before, and watches until the screen settles.
screenwatch::Watch StartAndSettle(Stage& stage, bench::Program& program, const std::vector<std::string>& args);
// The probe's part of a whole-screen shot.
gfx::Image ProbePart(const gfx::Image& screen);
// Starts the program, waits until its screen settles and gives the probe's part of it (the
// picture it ends up showing), then stops it; empty, with `why` set, when it never settled.
gfx::Image SettledPicture(Stage& stage, const std::vector<std::string>& args, std::string& why);
// Milliseconds from a start of the program until the probe shows `settled`; -1 when it did
// not within 60 s. The program is stopped after.
double StartToPicture(Stage& stage, const std::vector<std::string>& args, const gfx::Image& settled);
// Start to the first sharp page: the settled screen of a first start is the picture the later
// starts are timed to; the median of three.
double FirstSharpPage(Stage& stage, const std::vector<std::string>& args, std::string& why);

// The longest pause the reader's heartbeat file (QUORVANE_HEARTBEAT_FILE) records ending
// inside [from, to] (monotonic ms); the timer's own period when there was none.
double LongestPause(const std::string& file, uint64_t from, uint64_t to);
// Puts a started program on the first two cores this benchmark may run on (all of a
// machine's, or those it was given); threads it starts later inherit them.
void PinToTwoCores(pid_t pid);

}  // namespace screenbench
