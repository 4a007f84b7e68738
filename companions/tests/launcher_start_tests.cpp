// Starts the launcher on a virtual display of its own, with the real reader behind it, and
// watches what both do.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "platform/clock.h"
#include "platform/ipc.h"
#include "platform/registry.h"
#include "testing/kvrfixture/virtual_display.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/testweb/back_office_server.h"
#include "testing/testweb/nginx_server.h"
#include "testing/window_test_support.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace launcher_start_tests {

namespace {

using kvrfixture::Env;
using kvrfixture::ReadFile;

std::string Bin() { return Env("QUORVANE_BIN_DIR"); }
std::string State() { return Env("QUORVANE_STATE_DIR"); }
std::string LauncherLog() { return State() + "/ambl.log"; }
std::string IniFile() { return Env("QUORVANE_CONFIG_DIR") + "/vs.ini"; }

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    return static_cast<bool>(wintest::WaitUntil(done, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(30)));
}

// A program started by the test, its output in a file. The reader a launcher starts writes
// into the launcher's output, which is how the test sees the reader.
struct Program {
    pid_t pid = -1;
    std::string out;
    int status = -1;

    // `folder`: the working folder the program starts in (the test's own when empty).
    Program(const std::string& exe, std::vector<std::string> args, std::vector<std::string> env = {},
            const std::string& folder = {}) {
        static int n = 0;
        out = State() + "/out-" + std::to_string(getpid()) + "-" + std::to_string(n++);
        pid = fork();
        if (pid == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
            for (auto& e : env) putenv(e.data());
            std::vector<char*> argv {const_cast<char*>(exe.c_str())};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
    }
    bool WaitExit(int timeoutMs) {
        if (pid <= 0) return true;
        uint64_t until = platform::NowMs() + timeoutMs;
        for (;;) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return true;
            }
            if (platform::NowMs() >= until) return false;
            platform::SleepMs(20);
        }
    }
    int ExitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    std::string Output() const { return ReadFile(out); }
    bool Says(const std::string& text) const { return Output().find(text) != std::string::npos; }
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
};

Program Launcher(std::vector<std::string> args, std::vector<std::string> env = {}) {
    return Program(Bin() + "/Ambrolinth", std::move(args), std::move(env));
}

// The readers the launchers of this test started. A launcher starts its reader through a
// process of its own that ends at once; the reader is then adopted by the nearest subreaper
// among its forebears, which this test makes itself (see SetUpTestSuite): they are the test's
// children named QuorvaneReader (a reader that has ended stays listed until it is reaped).
std::vector<pid_t> AdoptedReaders() {
    std::vector<pid_t> readers;
    DIR* proc = opendir("/proc");
    if (!proc) return readers;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        if (parent == getpid() && stat.substr(open + 1, close - open - 1) == "QuorvaneReader") readers.push_back(pid);
    }
    closedir(proc);
    return readers;
}

// Asks the running reader to close and waits until it has ended (its process reaped, its
// product mutex gone), so the next start finds none to hand its book to. A reader still
// starting on a loaded machine may not listen yet: the request is made again.
void CloseReader() {
    const auto gone = [] { return !platform::NamedMutex::Exists("Palimorine_Flatleaf"); };
    std::vector<pid_t> running;
    const auto ended = [&] {
        for (pid_t pid : AdoptedReaders())
            if (std::find(running.begin(), running.end(), pid) == running.end()) running.push_back(pid);
        for (pid_t& pid : running)
            if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
        return std::all_of(running.begin(), running.end(), [](pid_t pid) { return pid <= 0; });
    };
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (ended() && gone()) return;
        if (!gone()) platform::MessageChannel::Send("QuorvaneReader__", {1147, 0, {}}, 5000);
        if (WaitFor([&] { return ended() && gone(); }, 5000)) return;
    }
    ADD_FAILURE() << "the reader did not close";
}

// Whether every channel of the pixel is within `tolerance` of (r, g, b).
bool Near(uint32_t pixel, int r, int g, int b, int tolerance = 12) {
    return wintest::Close(pixel, static_cast<uint32_t>(r << 16 | g << 8 | b), tolerance);
}

// vs.ini's [Update] section that puts every update server, test server and portal on a
// loopback port nobody listens on.
std::string OfflineUpdateSettings() {
    std::string ini = "[Update]\r\n";
    for (const char* key : {"ListServer1", "ListServer2", "ListServer3", "TestServer", "Portal1", "Portal2",
                            "BackOffice1", "BackOffice2"})
        ini += std::string(key) + "=http://127.0.0.1:1\r\n";
    return ini;
}

int Red(uint32_t pixel) { return static_cast<int>((pixel >> 16) & 0xFF); }

class LauncherStart : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The readers the launchers start become this test's children, so a close can wait
        // for their end.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        display = new kvrfixture::VirtualDisplay("1280x1024x24");
        ASSERT_FALSE(display->Display().empty()) << "no virtual display: " << display->Error();
        wintest::UseDisplayForPrograms(display->Display());
        for (const char* name : {"book.kvr", "other book.kvr", "third.kvr"}) {
            std::string cmd = Bin() + "/kvrfixture shapes '" + State() + "/" + name + "' --pages 3 >/dev/null";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
    }
    static void TearDownTestSuite() {
        delete display;
        display = nullptr;
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    void SetUp() override {
        unlink(LauncherLog().c_str());
        // The update check that follows each start finds every server and portal refusing.
        std::ofstream(IniFile()) << "[Connect]\r\nUseAgentString=0\r\n[Viewer]\r\nType=1\r\n" << OfflineUpdateSettings();
    }
    void TearDown() override { CloseReader(); }
    static std::string Book(const char* name) { return State() + "/" + name; }
    static kvrfixture::VirtualDisplay* display;
};
kvrfixture::VirtualDisplay* LauncherStart::display = nullptr;

// A program folder of its own: a copy of the launcher whose reader starts two seconds late,
// so the splash can be looked at.
std::string SlowReaderFolder() {
    std::string dir = State() + "/slow-program";
    mkdir(dir.c_str(), 0700);
    std::string copy = "cp '" + Bin() + "/Ambrolinth' '" + dir + "/Ambrolinth'";
    if (std::system(copy.c_str()) != 0) return "";
    std::ofstream(dir + "/QuorvaneReader") << "#!/bin/sh\nsleep 2\nexec '" << Bin() << "/QuorvaneReader' \"$@\"\n";
    chmod((dir + "/QuorvaneReader").c_str(), 0755);
    return dir;
}

TEST_F(LauncherStart, SplashThenTheReaderShowsTheBook) {
    std::string dir = SlowReaderFolder();
    ASSERT_FALSE(dir.empty());
    Program launcher(dir + "/Ambrolinth", {Book("book.kvr")},
                     {"LD_LIBRARY_PATH=" + Bin(), "QUORVANE_RESOURCE_DIR=" + Bin()});
    ASSERT_TRUE(WaitFor([] { return ReadFile(LauncherLog()).find("started ") != std::string::npos; }, 20000))
        << launcher.Output() << ReadFile(LauncherLog());
    // The 480 x 280 picture, centred: left 400, top 372; looked at once it shows with its
    // text line.
    const int left = 400, top = 372;
    WaitFor([&] {
        const gfx::Image shot = wintest::ScreenShot();
        int text = 0;
        for (int y = top + 280 - 47 - 16; y < top + 280 - 47; ++y)
            for (int x = left + 40; x < left + 440; ++x) text += Red(wintest::PixelAt(shot, x, y)) < 100;
        return Near(wintest::PixelAt(shot, left + 240, top + 20), 0x1F, 0x5F, 0x6B) && text > 40;
    }, 10000);
    const gfx::Image screen = wintest::ScreenShot();
    ASSERT_EQ(screen.width(), 1280);
    EXPECT_TRUE(Near(wintest::PixelAt(screen, left + 240, top + 20), 0x1F, 0x5F, 0x6B)) << "no picture";
    EXPECT_TRUE(Near(wintest::PixelAt(screen, left + 30, top + 200), 0xF4, 0xEE, 0xDC)) << "no picture";
    // The key-colour corners are cut away: the empty screen shows through.
    for (auto [x, y] : {std::pair {left + 1, top + 1}, {left + 478, top + 278}, {left + 1, top + 278}})
        EXPECT_TRUE(Near(wintest::PixelAt(screen, x, y), 0, 0, 0, 0)) << x << "," << y;
    EXPECT_FALSE(Near(wintest::PixelAt(screen, left + 240, top + 1), 0, 0, 0, 0));
    // The text line: dark pixels just above 47 pixels from the bottom, none below it.
    int textPixels = 0, below = 0;
    for (int y = top + 280 - 47 - 16; y < top + 280 - 47; ++y)
        for (int x = left + 40; x < left + 440; ++x) textPixels += Red(wintest::PixelAt(screen, x, y)) < 100;
    for (int y = top + 280 - 40; y < top + 270; ++y)
        for (int x = left + 40; x < left + 440; ++x) below += Red(wintest::PixelAt(screen, x, y)) < 100;
    EXPECT_GT(textPixels, 40) << "no text line";
    EXPECT_EQ(below, 0);

    ASSERT_TRUE(launcher.WaitExit(30000)) << launcher.Output();
    EXPECT_EQ(launcher.ExitCode(), 0);
    ASSERT_TRUE(WaitFor([&] { return launcher.Says("Open document " + Book("book.kvr")); }, 20000))
        << launcher.Output();
    std::string log = ReadFile(LauncherLog());
    std::regex stamped("([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} [^\r\n]*\r\n)+");
    EXPECT_TRUE(std::regex_match(log, stamped)) << log;
    EXPECT_EQ(log.find(" ambrolinth\r\n"), 24u) << log;
    EXPECT_NE(log.find("splash shown"), std::string::npos);
}

// Rows of the screen that cross a line of print: mostly white paper, broken by many dark
// strokes; counted as bands of such rows, top to bottom.
int LinesOfPrint(const gfx::Image& screen) {
    int bands = 0;
    bool inBand = false;
    for (int y = 0; y < screen.height(); ++y) {
        int paper = 0, strokes = 0;
        bool dark = false;
        for (int x = 0; x < screen.width(); ++x) {
            const uint32_t p = wintest::PixelAt(screen, x, y);
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            paper += r > 235 && g > 235 && b > 235;
            const bool now = (r * 299 + g * 587 + b * 114) / 1000 < 110;
            if (now && !dark) ++strokes;
            dark = now;
        }
        const bool print = strokes >= 12 && paper > screen.width() / 3;
        if (print && !inBand) ++bands;
        inBand = print;
    }
    return bands;
}

// The demo's start on a fresh set-up: the sample book as the demo makes it, handed to the
// launcher, comes up as pages of print (many lines of dark letters on white paper).
TEST_F(LauncherStart, TheDemoStartShowsTheSampleBooksPagesOfText) {
    const std::string sample = Book("sample.kvr");
    const std::string make = Bin() + "/kvrfixture sample '" + sample + "' --pages 7 >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    Program launcher = Launcher({sample});
    ASSERT_TRUE(WaitFor([&] { return launcher.Says("Open document " + sample); }, 30000)) << launcher.Output();
    int lines = 0;
    WaitFor([&] { return (lines = LinesOfPrint(wintest::ScreenShot())) >= 15; }, 20000);
    EXPECT_GE(lines, 15) << "lines of print on the screen\n" << launcher.Output();
}

TEST_F(LauncherStart, LaterStartsLandInTheRunningReader) {
    Program first = Launcher({Book("book.kvr")});
    ASSERT_TRUE(WaitFor([&] { return first.Says("Main window shown"); }, 30000)) << first.Output();
    ASSERT_TRUE(first.WaitExit(20000));
    std::string ini = ReadFile(IniFile());

    Program second = Launcher({Book("other book.kvr")});
    ASSERT_TRUE(second.WaitExit(20000));
    EXPECT_NE(ReadFile(LauncherLog()).find("command line handed to the reader"), std::string::npos);
    ASSERT_TRUE(WaitFor([&] { return first.Says("Open document " + Book("other book.kvr")); }, 10000))
        << first.Output();
    Program third = Launcher({"@TEST", Book("third.kvr")});
    ASSERT_TRUE(third.WaitExit(20000));
    ASSERT_TRUE(WaitFor([&] { return first.Says("Open document " + Book("third.kvr")); }, 10000))
        << first.Output();
    EXPECT_NE(first.Output().find("COPYDATA command line: @TEST " + Book("third.kvr")), std::string::npos);
    // One reader only: the later launchers' outputs hold no reader of their own.
    for (Program* p : {&second, &third}) EXPECT_FALSE(p->Says("Main window shown"));

    // The launcher alone raises the reader and leaves the settings alone.
    Program alone = Launcher({});
    ASSERT_TRUE(alone.WaitExit(20000));
    EXPECT_NE(ReadFile(LauncherLog()).find("reader brought to the front"), std::string::npos);
    EXPECT_EQ(ReadFile(IniFile()), ini);
}

// A book named relative to the folder the launcher was started in is that folder's book, also
// when a reader started elsewhere takes it over.
TEST_F(LauncherStart, ARelativeBookIsTheOneInTheCallersFolder) {
    Program first = Launcher({Book("book.kvr")});
    ASSERT_TRUE(WaitFor([&] { return first.Says("Open document " + Book("book.kvr")); }, 30000)) << first.Output();
    ASSERT_TRUE(first.WaitExit(20000));
    const std::string caller = State() + "/caller";
    mkdir(caller.c_str(), 0700);
    const std::string cmd = Bin() + "/kvrfixture shapes '" + caller + "/x.kvr' --pages 2 >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Program second(Bin() + "/Ambrolinth", {"x.kvr"}, {}, caller);
    ASSERT_TRUE(second.WaitExit(20000));
    EXPECT_NE(ReadFile(LauncherLog()).find("command line handed to the reader"), std::string::npos);
    ASSERT_TRUE(WaitFor([&] { return first.Says("Open document " + caller + "/x.kvr"); }, 10000)) << first.Output();
    EXPECT_FALSE(first.Says("MessageBox")) << first.Output();
}

// The reader gets the environment a launcher with its toolkit running hands on, however early
// it starts: the desktop's launch-feedback id stays the launcher's own, and file names are
// declared UTF-8.
TEST_F(LauncherStart, TheReaderStartsWithoutTheLaunchersFeedbackId) {
    Program launcher = Launcher({Book("book.kvr")}, {"DESKTOP_STARTUP_ID=launch-7_TIME1000", "G_FILENAME_ENCODING="});
    ASSERT_TRUE(WaitFor([&] { return launcher.Says("Main window shown"); }, 30000)) << launcher.Output();
    const std::vector<pid_t> readers = AdoptedReaders();
    ASSERT_EQ(readers.size(), 1u);
    ASSERT_GT(readers[0], 0);
    // The environment the reader was started with, one NUL-ended entry after another.
    const std::string block = ReadFile("/proc/" + std::to_string(readers[0]) + "/environ");
    std::vector<std::string> environment;
    for (size_t at = 0; at < block.size();) {
        const size_t end = std::min(block.find('\0', at), block.size());
        environment.push_back(block.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_FALSE(environment.empty());
    for (const std::string& entry : environment) EXPECT_NE(entry.rfind("DESKTOP_STARTUP_ID=", 0), 0u) << entry;
    EXPECT_NE(std::find(environment.begin(), environment.end(), "G_FILENAME_ENCODING=UTF-8"), environment.end());
    ASSERT_TRUE(launcher.WaitExit(30000)) << launcher.Output();
}

TEST_F(LauncherStart, EndsAtOnceWhileTheUpdaterRuns) {
    platform::NamedMutex updater;
    ASSERT_TRUE(updater.Create("Palimorine_ReaderUpdate"));
    Program launcher = Launcher({Book("book.kvr")});
    ASSERT_TRUE(launcher.WaitExit(10000));
    std::string log = ReadFile(LauncherLog());
    EXPECT_EQ(log.find("\r\n"), log.size() - 2) << log;  // the first line only
    EXPECT_NE(log.find(" ambrolinth\r\n"), std::string::npos);
    EXPECT_FALSE(platform::NamedMutex::Exists("Palimorine_Flatleaf"));
}

TEST_F(LauncherStart, AReaderThatNeverAnswersIsNotWaitedForLong) {
    // A "reader" that holds the mutex and listens, but answers nothing in time.
    platform::NamedMutex mutex;
    ASSERT_TRUE(mutex.Create("Palimorine_Flatleaf"));
    platform::MessageChannel silent;
    std::atomic<uint64_t> asked {0};
    ASSERT_TRUE(silent.Listen("QuorvaneReader__", [&asked](const platform::ChannelMessage&) {
        asked = platform::NowMs();
        platform::SleepMs(5500);
        return int64_t {1};
    }));
    Program launcher = Launcher({Book("book.kvr")});
    ASSERT_TRUE(launcher.WaitExit(20000));
    // Measured from the hand-over, so a slow start on a loaded machine does not count.
    ASSERT_NE(asked.load(), 0u) << "the launcher handed nothing over";
    EXPECT_LT(platform::NowMs() - asked.load(), 8000u);
    EXPECT_NE(ReadFile(LauncherLog()).find("the reader did not answer the hand-over"), std::string::npos)
        << ReadFile(LauncherLog());
}

TEST_F(LauncherStart, MissingPiecesAreLoggedAndTheStartGoesOn) {
    // A program folder without a reader, and a language library without its picture.
    std::string dir = State() + "/bare-program", res = State() + "/bare-resources";
    mkdir(dir.c_str(), 0700);
    mkdir(res.c_str(), 0700);
    mkdir((res + "/ResStartENG").c_str(), 0700);
    ASSERT_EQ(std::system(("cp '" + Bin() + "/Ambrolinth' '" + dir + "/'").c_str()), 0);
    std::ofstream(res + "/ResStartENG/strings.tsv") << "61457\tStarting\n61459\tOpening\n";
    Program launcher(dir + "/Ambrolinth", {Book("book.kvr")},
                     {"LD_LIBRARY_PATH=" + Bin(), "QUORVANE_RESOURCE_DIR=" + res});
    ASSERT_TRUE(launcher.WaitExit(20000));
    EXPECT_EQ(launcher.ExitCode(), 0);
    std::string log = ReadFile(LauncherLog());
    EXPECT_NE(log.find("splash picture 2001 missing"), std::string::npos) << log;
    EXPECT_NE(log.find(dir + "/QuorvaneReader could not be started"), std::string::npos) << log;

    // Without its language library the launcher says so and starts nothing.
    Program bare = Launcher({Book("book.kvr")}, {"QUORVANE_RESOURCE_DIR=/nonexistent"});
    ASSERT_TRUE(bare.WaitExit(20000));
    log = ReadFile(LauncherLog());
    EXPECT_NE(log.find("MessageBox: ResStartENG is missing."), std::string::npos) << log;
    EXPECT_EQ(log.find("started "), std::string::npos);
}

std::vector<uint8_t> Le64(uint64_t v) {
    std::vector<uint8_t> out(8);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}

TEST_F(LauncherStart, DocumentsGoToThe3DReaderAndTheReaderCloses) {
    // The 3D reader is outside the product: this test plays it. Its program must exist beside
    // the reader's, in a program folder of this run's own (the build's is shared by every run
    // and test in the tree), with the reader and the launcher linked in from the build.
    const std::string folder = State() + "/program";
    mkdir(folder.c_str(), 0700);
    for (const char* program : {"QuorvaneReader", "Ambrolinth"}) {
        const std::string from = Bin() + "/" + program, to = folder + "/" + program;
        if (access(to.c_str(), X_OK) != 0) ASSERT_EQ(link(from.c_str(), to.c_str()), 0) << to;
    }
    const std::string solid = folder + "/Solidleaf";
    std::ofstream(solid) << "#!/bin/sh\n";
    chmod(solid.c_str(), 0755);
    // The user stopped the notice before the switch long ago.
    std::ofstream(IniFile(), std::ios::app) << "[Flatleaf]\r\nToggleDlg=0\r\n";
    Program reader(folder + "/QuorvaneReader", {"quorvanereader", Book("book.kvr")},
                   {"LD_LIBRARY_PATH=" + Bin(), "QUORVANE_RESOURCE_DIR=" + Bin()});
    ASSERT_TRUE(WaitFor([&] { return reader.Says("Open document " + Book("book.kvr")); }, 30000))
        << reader.Output();
    // A reader still busy with its book refuses a command it has not come round to in time
    // (and never carries it out later): sent again until it is taken.
    ASSERT_TRUE(WaitFor([] { return platform::MessageChannel::Send("QuorvaneReader__", {0x0111, 32771, {}}, 5000).value_or(0) == 1; },
                        30000))
        << reader.Output();

    platform::NamedSemaphore sem;
    platform::SharedBlock block;
    ASSERT_TRUE(WaitFor([&] { return sem.Open("PalimorineSem_Toggle") && block.Open("Palimorine_MF"); }, 10000));
    ASSERT_EQ(block.Size(), 65536u);
    const uint8_t* d = block.Data();
    EXPECT_EQ(d[0] | d[1] << 8 | d[2] << 16 | d[3] << 24, reader.pid);
    size_t n = d[4] | d[5] << 8;
    std::string text;
    for (size_t i = 0; i < n; ++i) text += static_cast<char>(d[6 + 2 * i]);  // ASCII paths
    EXPECT_EQ(text, Book("book.kvr") + "//");
    // Meanwhile the launcher it started hands "toggle_solidleaf" over and the reader answers.
    ASSERT_TRUE(WaitFor([] { return ReadFile(LauncherLog()).find("command line handed to the reader") != std::string::npos; }, 15000))
        << ReadFile(LauncherLog()) << reader.Output();
    block.Close();
    sem.Release();
    ASSERT_TRUE(WaitFor([&] { return reader.Says("the 3D reader took the hand-over block"); }, 5000));
    // The 3D reader reports back: the reader closes and is a 3D-reader user from now on.
    EXPECT_TRUE(WaitFor([] {
        return platform::MessageChannel::Send("QuorvaneReader__", {1125, 47993, Le64(1)}, 5000).value_or(0) == 1;
    }, 30000));
    ASSERT_TRUE(reader.WaitExit(20000)) << reader.Output();
    EXPECT_EQ(reader.ExitCode(), 0);
    EXPECT_NE(ReadFile(IniFile()).find("[Viewer]\r\nType=2\r\n"), std::string::npos) << ReadFile(IniFile());
}

TEST_F(LauncherStart, HandOverFromThe3DReaderWithoutItsBlockEndsQuietly) {
    platform::SharedBlock::Unlink("Palimorine_MF");
    platform::NamedSemaphore::Unlink("PalimorineSem_Toggle");
    Program reader(Bin() + "/QuorvaneReader", {"quorvanereader", "toggle_flatleaf"});
    ASSERT_TRUE(reader.WaitExit(30000)) << reader.Output();
    EXPECT_NE(reader.ExitCode(), 0);
    EXPECT_FALSE(reader.Says("MessageBox"));
    // With its block the same start opens every path of it, and lets the 3D reader go on.
    platform::NamedSemaphore sem;
    ASSERT_TRUE(sem.Create("PalimorineSem_Toggle", 0));
    platform::SharedBlock block;
    std::string paths = Book("book.kvr") + "//" + Book("third.kvr") + "//";
    ASSERT_TRUE(block.Create("Palimorine_MF", 65536));
    block.Data()[0] = static_cast<uint8_t>(paths.size());
    block.Data()[1] = static_cast<uint8_t>(paths.size() >> 8);
    for (size_t i = 0; i < paths.size(); ++i) block.Data()[2 + 2 * i] = static_cast<uint8_t>(paths[i]);
    Program second(Bin() + "/QuorvaneReader", {"quorvanereader", "toggle_flatleaf"});
    ASSERT_TRUE(sem.Wait(20000)) << second.Output();
    ASSERT_TRUE(WaitFor([&] { return second.Says("Open document " + Book("third.kvr")); }, 20000))
        << second.Output();
    EXPECT_TRUE(second.Says("Open document " + Book("book.kvr")));
    block.Close();
    platform::SharedBlock::Unlink("Palimorine_MF");
    platform::NamedSemaphore::Unlink("PalimorineSem_Toggle");
}

// An update cut off midway left its journal in the install the record names: the launcher
// puts the old file back before anything else.
TEST_F(LauncherStart, AnInterruptedUpdateIsRolledBackFirst) {
    const std::string prefix = State() + "/recorded-install";
    ASSERT_EQ(std::system(("rm -rf '" + prefix + "' && mkdir -p '" + prefix + "/bin' '" + prefix + "/lib'").c_str()), 0);
    std::ofstream(prefix + "/bin/Ambrolinth") << "#!/bin/sh\n";
    std::ofstream(prefix + "/lib/data.txt") << "new data";
    std::ofstream(prefix + "/lib/.data.txt.quorvane-old") << "old data";
    std::ofstream(prefix + "/.quorvane-update.journal")
        << "quorvane-update-journal 1\nfile\t1\t" << prefix << "/lib/data.txt\nend\n";
    const char* key = "SOFTWARE\\Brenhaven\\Quorvane KVR\\Reader";
    platform::Registry registry;
    ASSERT_TRUE(registry.SetString(key, "InstallFolder", prefix));
    Program launcher = Launcher({Book("book.kvr")});
    ASSERT_TRUE(WaitFor([] { return ReadFile(LauncherLog()).find("an interrupted update was rolled back") != std::string::npos; },
                        20000))
        << ReadFile(LauncherLog());
    EXPECT_EQ(ReadFile(prefix + "/lib/data.txt"), "old data");
    EXPECT_NE(access((prefix + "/lib/.data.txt.quorvane-old").c_str(), F_OK), 0);
    EXPECT_NE(access((prefix + "/.quorvane-update.journal").c_str(), F_OK), 0);
    ASSERT_TRUE(WaitFor([&] { return launcher.Says("Main window shown"); }, 30000)) << launcher.Output();
    EXPECT_TRUE(launcher.WaitExit(20000));
    registry.DeleteValue(key, "InstallFolder");
}

// An update due for an install under the test's folder: a list signed with the test build's
// key, served by nginx as the test server, naming one file the install lacks.
class LauncherUpdateDue : public LauncherStart {
protected:
    void SetUp() override {
        LauncherStart::SetUp();
        install = dir.path() + "/install";
        www = dir.path() + "/www";
        temp = dir.path() + "/tmp";
        for (const std::string& d : {install + "/bin", www + "/update/reader/bin", temp})
            ASSERT_EQ(std::system(("mkdir -p '" + d + "'").c_str()), 0);
        std::ofstream(install + "/bin/Ambrolinth") << "#!/bin/sh\n";
        ASSERT_EQ(std::system(("cp '" + Bin() + "/Updater' '" + install + "/bin/Updater'").c_str()), 0);
        ASSERT_TRUE(registry.SetString(kKey, "InstallFolder", install));
        // nginx serves the lists and files, and hands the handshake page to the back office.
        testweb::NginxOptions options {www};
        options.locations = "location /backoffice/ { proxy_pass " + office.Host() + "; }";
        nginx = std::make_unique<testweb::NginxServer>(options);
        // The test server and server 0 are this nginx; every other server and portal still
        // refuses.
        std::string ini = ReadFile(IniFile());
        for (const std::string key : {"TestServer=", "ListServer1="}) {
            const std::string refused = key + "http://127.0.0.1:1";
            ini.replace(ini.find(refused), refused.size(), key + nginx->Url(""));
        }
        std::ofstream(IniFile()) << ini;
    }
    void TearDown() override {
        // An updater that Yes started ends by itself (and may start the reader again); the
        // next start would find it running and end at once, so it is waited for.
        // The installed updater is the shipped one, which takes no list over plain http: it
        // says so in a box (the test's real boxes are its too), which is answered here.
        EXPECT_TRUE(WaitFor(
            [] {
                if (!platform::NamedMutex::Exists("Palimorine_ReaderUpdate")) return true;
                const std::string box = Window("^Quorvane Updater$");
                if (!box.empty()) {
                    wintest::RunXdotool({"windowactivate", box});
                    wintest::RunXdotool({"windowfocus", box});
                    wintest::RunXdotool({"key", "Return"});
                }
                return false;
            },
            60000))
            << "the updater did not end";
        registry.DeleteValue(kKey, "InstallFolder");
        LauncherStart::TearDown();
    }
    static std::string Md5(const std::string& data) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
        std::string hex;
        char two[3];
        for (unsigned int i = 0; i < size; ++i) {
            std::snprintf(two, sizeof two, "%02x", digest[i]);
            hex += two;
        }
        return hex;
    }
    static std::string Entry(const std::string& name, const std::string& content) {
        return "<file name=\"" + name + "\" size=\"" + std::to_string(content.size()) + "\" checksum=\"" +
               Md5(content) + "\" version=\"1\"/>";
    }
    // The list and its signature file ("serial=N\n", then the signature of that line and
    // the list), signed with the build's private test key.
    void PublishList(const std::string& entries) {
        // The launcher keeps the last serial it accepted in the state folder across runs.
        static uint64_t serial = static_cast<uint64_t>(std::time(nullptr)) * 100;
        const std::string xml = "<?xml version=\"1.0\"?><update><baseurl location=\"" + nginx->Url("files") +
                                "\"/><updatetree><folder name=\"bin\">" + entries + "</folder></updatetree></update>";
        const std::string line = "serial=" + std::to_string(++serial) + "\n";
        std::ofstream(www + "/update/reader/update.xml") << xml;
        std::ofstream(dir.path() + "/signed") << line << xml;
        const std::string key = Env("QUORVANE_BIN_DIR") + "/../test-keys/update-test-private.pem";
        const std::string sign = "openssl pkeyutl -sign -rawin -inkey '" + key + "' -in '" + dir.path() +
                                 "/signed' -out '" + dir.path() + "/sig'";
        ASSERT_EQ(std::system(sign.c_str()), 0) << sign;
        std::ofstream(www + "/update/reader/update.xml.sig") << line << ReadFile(dir.path() + "/sig");
    }
    Program TestLauncher(std::vector<std::string> args) {
        // The question is a real box here; the rest of the environment as the other tests.
        return Program(Bin() + "/AmbrolinthTestKey", std::move(args),
                       {"QUORVANE_NO_MODAL=0", "TMPDIR=" + temp, "LD_LIBRARY_PATH=" + Bin(),
                        "QUORVANE_RESOURCE_DIR=" + Bin()});
    }
    void QuestionOverTheReaderAndYes(bool testMode);
    // Types `key` into the box until the launcher has ended (bounded): the box takes the
    // keyboard only once the toolkit has handled the focus, so the key is given again.
    static bool AnswerBox(Program& launcher, const std::string& box, const char* key) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            wintest::RunXdotool({"windowfocus", "--sync", box});
            wintest::RunXdotool({"key", key});
            if (launcher.WaitExit(3000)) return true;
        }
        return launcher.WaitExit(10000);
    }
    static std::string Window(const std::string& name) {
        const auto found = wintest::RunTool({"xdotool", "search", "--onlyvisible", "--name", name});
        return found.exit_code == 0 ? found.output.substr(0, found.output.find('\n')) : std::string();
    }

    static constexpr const char* kKey = "SOFTWARE\\Brenhaven\\Quorvane KVR\\Reader";
    testweb::TestBackOffice office;
    kvrfixture::TempDir dir;
    std::string install, www, temp;
    platform::Registry registry;
    std::unique_ptr<testweb::NginxServer> nginx;
};

// The whole road, in the normal mode (server 0 proves itself through the back office) and in
// test mode (the test server's list, no handshake).
void LauncherUpdateDue::QuestionOverTheReaderAndYes(bool testMode) {
    PublishList(Entry("Updater", ReadFile(install + "/bin/Updater")) + Entry("extra.txt", "new"));
    std::vector<std::string> args {Book("book.kvr")};
    if (testMode) args.insert(args.begin(), "@test");
    Program launcher = TestLauncher(args);
    ASSERT_TRUE(WaitFor([&] { return launcher.Says("Open document " + Book("book.kvr")); }, 30000))
        << launcher.Output();
    std::string box;
    ASSERT_TRUE(WaitFor([&] { return !(box = Window("Quorvane Reader update")).empty(); }, 30000))
        << ReadFile(LauncherLog());
    // Kept above the reader: asked to stay above other windows, which the window manager
    // honours (this display runs none, so where it lies depends on which window came last).
    EXPECT_NE(wintest::RunTool({"xprop", "-id", box, "_NET_WM_STATE"}).output.find("_NET_WM_STATE_ABOVE"),
              std::string::npos);
    const std::string geometry = wintest::RunTool({"xdotool", "getwindowgeometry", "--shell", box}).output;
    int x = 0, y = 0, width = 0, height = 0;
    std::sscanf(geometry.substr(geometry.find("X=")).c_str(), "X=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &x, &y, &width,
                &height);
    ASSERT_GT(width, 50);
    ASSERT_GT(height, 30);
    // Yes is the box's default button: a Return typed into it answers Yes.
    ASSERT_TRUE(AnswerBox(launcher, box, "Return")) << ReadFile(LauncherLog());

    // Yes started the installed updater with exactly its parameters, one argument.
    const std::string log = ReadFile(LauncherLog());
    EXPECT_NE(log.find("start updater " + install + "/bin/Updater \"@cmd=" + Book("book.kvr") +
                       "\"\"@app=QuorvaneReader.exe\"" + (testMode ? " \"@test\"\r\n" : "\r\n")),
              std::string::npos)
        << log;
    // Only the test mode skips the handshake.
    EXPECT_EQ(office.RequestCount() > 0, !testMode);
    const std::string updaterLog = State() + "/QuorvaneUpdate.log";
    EXPECT_TRUE(WaitFor([&] { return ReadFile(updaterLog).find("appname=QuorvaneReader.exe") != std::string::npos; },
                        20000))
        << ReadFile(updaterLog);
    // The mode is logged just after the name, once the updater reads its next argument.
    if (testMode)
        EXPECT_TRUE(WaitFor([&] { return ReadFile(updaterLog).find("Use Test Server.") != std::string::npos; }, 20000))
            << ReadFile(updaterLog);
    else
        EXPECT_EQ(ReadFile(updaterLog).find("Use Test Server."), std::string::npos) << ReadFile(updaterLog);
}

TEST_F(LauncherUpdateDue, TheQuestionComesOverTheReaderAndYesStartsTheUpdater) { QuestionOverTheReaderAndYes(false); }
TEST_F(LauncherUpdateDue, InTestModeTheSameWithTheTestToken) { QuestionOverTheReaderAndYes(true); }

TEST_F(LauncherUpdateDue, AMessageComesOverTheReaderAndTakesTheKeyboard) {
    // The update server does not prove itself: the launcher says so once the reader is up.
    office.SetHandshake(testweb::TestBackOffice::Handshake::kWrong);
    PublishList(Entry("extra.txt", "new"));
    Program launcher = TestLauncher({Book("book.kvr")});
    ASSERT_TRUE(WaitFor([&] { return launcher.Says("Open document " + Book("book.kvr")); }, 30000))
        << launcher.Output();
    std::string box;
    ASSERT_TRUE(WaitFor([&] { return !(box = Window("^Ambrolinth$")).empty(); }, 30000)) << ReadFile(LauncherLog());
    EXPECT_NE(ReadFile(LauncherLog()).find("MessageBox: The update server could not be verified"), std::string::npos);
    // Asked to stay above other windows, which the window manager honours (this display runs
    // none, so where it lies depends on which window came last: the reader may map after it).
    EXPECT_NE(wintest::RunTool({"xprop", "-id", box, "_NET_WM_STATE"}).output.find("_NET_WM_STATE_ABOVE"),
              std::string::npos);
    // Its OK answers a Return.
    EXPECT_TRUE(AnswerBox(launcher, box, "Return")) << ReadFile(LauncherLog());
}

// Escape on the update question answers No: no updater starts and the install stays as it
// was. (This display runs no window manager, so its close cannot be asked for here.)
TEST_F(LauncherUpdateDue, EscapeOnTheQuestionStartsNoUpdater) {
    PublishList(Entry("Updater", ReadFile(install + "/bin/Updater")) + Entry("extra.txt", "new"));
    Program launcher = TestLauncher({Book("book.kvr")});
    std::string box;
    ASSERT_TRUE(WaitFor([&] { return !(box = Window("Quorvane Reader update")).empty(); }, 40000))
        << ReadFile(LauncherLog());
    ASSERT_TRUE(AnswerBox(launcher, box, "Escape")) << ReadFile(LauncherLog());
    const std::string log = ReadFile(LauncherLog());
    EXPECT_NE(log.find("question:"), std::string::npos) << log;
    EXPECT_EQ(log.find("start updater"), std::string::npos) << log;
    EXPECT_NE(access((install + "/bin/extra.txt").c_str(), F_OK), 0);
}

TEST_F(LauncherUpdateDue, ATamperedUpdaterOnTheServerIsNeverOffered) {
    const std::string genuine = "#!/bin/sh\necho the publisher's updater\n";
    std::ofstream(www + "/update/reader/bin/updater.exe") << "#!/bin/sh\necho somebody else's\n";
    std::ofstream(www + "/update/reader/bin/ResUpdaterENG.tar") << "eng";
    std::ofstream(www + "/update/reader/bin/ResUpdaterKOR.tar") << "kor";
    PublishList(Entry("Updater", genuine) + Entry("ResUpdaterENG.tar", "eng") + Entry("ResUpdaterKOR.tar", "kor"));
    Program launcher = TestLauncher({"@test", Book("book.kvr")});
    ASSERT_TRUE(launcher.WaitExit(40000)) << ReadFile(LauncherLog());
    const std::string log = ReadFile(LauncherLog());
    EXPECT_NE(log.find("fetched file refused"), std::string::npos) << log;
    EXPECT_EQ(log.find("question:"), std::string::npos) << log;
    EXPECT_EQ(log.find("start updater"), std::string::npos) << log;
    // Nothing fetched is left in the temporary folder.
    const std::string left = wintest::RunTool({"find", temp, "-name", "quorvane-updater-*"}).output;
    EXPECT_EQ(left, "") << left;
}

// The companions' boxes over a running reader on a display with a window manager, which
// keeps its own stacking order of the windows it manages and gives the keyboard to one of
// them: each box must come up above the reader and take the keyboard.
namespace stacking {

// A window's id as a number, from xdotool's decimal or xprop's hexadecimal text; 0 when none.
unsigned long WindowId(const std::string& text) { return std::strtoul(text.c_str(), nullptr, 0); }

// The windows of one of the root's window-list properties, in its order.
std::vector<unsigned long> RootWindows(const char* property) {
    const std::string out = wintest::RunTool({"xprop", "-root", property}).output;
    std::vector<unsigned long> ids;
    const size_t hash = out.find('#');
    if (hash == std::string::npos) return ids;
    std::istringstream in(out.substr(hash + 1));
    for (std::string id; std::getline(in, id, ',');)
        if (unsigned long n = WindowId(id)) ids.push_back(n);
    return ids;
}

// The managed windows from the bottom of the window manager's stack to its top.
std::vector<unsigned long> Stacking() { return RootWindows("_NET_CLIENT_LIST_STACKING"); }

// The window the window manager has given the keyboard; 0 when none.
unsigned long ActiveWindow() {
    const std::vector<unsigned long> active = RootWindows("_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active.front();
}

// The process a window says it belongs to; -1 when it does not say.
long WindowPid(unsigned long window) {
    const std::string out = wintest::RunTool({"xprop", "-id", std::to_string(window), "_NET_WM_PID"}).output;
    const size_t at = out.find("= ");
    return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 2);
}

std::string Describe(const std::vector<unsigned long>& stack, unsigned long box, unsigned long active) {
    std::ostringstream text;
    text << "stack (bottom to top):";
    for (unsigned long id : stack) text << ' ' << id << "(pid " << WindowPid(id) << ")";
    text << "; box " << box << "; active " << active;
    return text.str();
}

// Whether `box` is the top of the managed windows, above a shown window of another process
// (the reader's), and has the keyboard.
bool OnTopWithTheKeyboard(unsigned long box, long boxPid) {
    const std::vector<unsigned long> stack = Stacking();
    if (stack.empty() || stack.back() != box || ActiveWindow() != box) return false;
    for (size_t i = 0; i + 1 < stack.size(); ++i)
        if (WindowPid(stack[i]) != boxPid) return true;
    return false;
}

}  // namespace stacking

class CompanionBoxOverTheReader : public LauncherUpdateDue {
protected:
    static void SetUpTestSuite() {
        managed = new wintest::ManagedDisplay("1280x1024x24");
        ASSERT_FALSE(managed->Display().empty()) << "no managed display: " << managed->Error();
        wintest::UseDisplayForPrograms(managed->Display());
        const std::string cmd = Bin() + "/kvrfixture shapes '" + State() + "/book.kvr' --pages 3 >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    static void TearDownTestSuite() {
        delete managed;
        managed = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(WaitFor([] { return wintest::WindowManagerRunning(); }, 30000));
        LauncherUpdateDue::SetUp();
    }
    // Waits until the box titled `title` of the process `pid` is up, the reader's start over
    // (its window shown and its bars made, which raise it), and the box the top of the stack
    // with the keyboard; a failure shows the stack.
    ::testing::AssertionResult BoxOnTop(const std::string& title, long pid, const Program& readerOutput,
                                        std::string& box) {
        if (!WaitFor([&] { return readerOutput.Says("Main window shown") && readerOutput.Says("bars at main"); }, 60000))
            return ::testing::AssertionFailure() << "the reader did not show its window: " << readerOutput.Output();
        if (!WaitFor([&] { return !(box = Window("^" + title + "$")).empty(); }, 60000))
            return ::testing::AssertionFailure() << "no box \"" << title << "\": " << ReadFile(LauncherLog());
        const unsigned long id = stacking::WindowId(box);
        if (WaitFor([&] { return stacking::OnTopWithTheKeyboard(id, pid); }, 20000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << stacking::Describe(stacking::Stacking(), id, stacking::ActiveWindow());
    }
    static wintest::ManagedDisplay* managed;
};
wintest::ManagedDisplay* CompanionBoxOverTheReader::managed = nullptr;

// Each box the launcher shows after it started the reader: the update server's refusal, a
// server that cannot be reached while the machine is online, and the update question.
TEST_F(CompanionBoxOverTheReader, TheLaunchersBoxesComeAboveTheReaderWithTheKeyboard) {
    struct Case {
        const char* name;
        std::function<void()> serve;
        const char* title;
        const char* logged;  // the launcher's log line of the box
        const char* answer;
    };
    const Case cases[] = {
        {"server not verified",
         [&] {
             office.SetHandshake(testweb::TestBackOffice::Handshake::kWrong);
             PublishList(Entry("extra.txt", "new"));
         },
         "Ambrolinth", "MessageBox: The update server could not be verified", "Return"},
        {"server not reached",
         [&] {
             // No list server answers; a portal does, so the machine is online.
             std::string ini = ReadFile(IniFile());
             const std::string first = "ListServer1=" + nginx->Url(""), portal = "Portal1=http://127.0.0.1:1";
             ini.replace(ini.find(first), first.size(), "ListServer1=http://127.0.0.1:1");
             ini.replace(ini.find(portal), portal.size(), "Portal1=" + nginx->Url(""));
             std::ofstream(IniFile()) << ini;
         },
         "Ambrolinth", "MessageBox: The update server could not be reached", "Return"},
        {"update question",
         [&] { PublishList(Entry("Updater", ReadFile(install + "/bin/Updater")) + Entry("extra.txt", "new")); },
         "Quorvane Reader update", "question: A new version", "Escape"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(LauncherLog().c_str());
        office.SetHandshake(testweb::TestBackOffice::Handshake::kGenuine);
        std::ofstream(IniFile()) << "[Connect]\r\nUseAgentString=0\r\n[Viewer]\r\nType=1\r\n" << OfflineUpdateSettings();
        {
            std::string ini = ReadFile(IniFile());
            for (const std::string key : {"TestServer=", "ListServer1="}) {
                const std::string refused = key + "http://127.0.0.1:1";
                ini.replace(ini.find(refused), refused.size(), key + nginx->Url(""));
            }
            std::ofstream(IniFile()) << ini;
        }
        c.serve();
        Program launcher = TestLauncher({Book("book.kvr")});
        std::string box;
        EXPECT_TRUE(BoxOnTop(c.title, launcher.pid, launcher, box));
        EXPECT_NE(ReadFile(LauncherLog()).find(c.logged), std::string::npos) << ReadFile(LauncherLog());
        if (!box.empty()) {
            EXPECT_TRUE(AnswerBox(launcher, box, c.answer)) << ReadFile(LauncherLog());
        }
        EXPECT_EQ(ReadFile(LauncherLog()).find("start updater"), std::string::npos);
        CloseReader();
    }
}

// The setup prompt a failed update starts comes up over the reader that update brought back.
TEST_F(CompanionBoxOverTheReader, TheSetupPromptComesAboveTheReaderWithTheKeyboard) {
    Program reader(Bin() + "/QuorvaneReader", {"quorvanereader", Book("book.kvr")},
                   {"LD_LIBRARY_PATH=" + Bin(), "QUORVANE_RESOURCE_DIR=" + Bin()});
    // The reader's start is over once its bars are made (they come after its book shows).
    ASSERT_TRUE(WaitFor([&] { return reader.Says("bars at main"); }, 60000)) << reader.Output();
    // Its Yes would open the setup address: the desktop's opener only notes it here.
    const std::string opened = dir.path() + "/opened";
    ASSERT_EQ(std::system(("mkdir -p '" + dir.path() + "/opener'").c_str()), 0);
    std::ofstream(dir.path() + "/opener/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened << "'\n";
    chmod((dir.path() + "/opener/xdg-open").c_str(), 0755);
    Program prompt(Bin() + "/Castelbrook", {"filename:http://127.0.0.1:1/u.exe|appname:reader|mode:update|"},
                   {"LD_LIBRARY_PATH=" + Bin(), "QUORVANE_RESOURCE_DIR=" + Bin(),
                    "PATH=" + dir.path() + "/opener:" + Env("PATH")});
    std::string box;
    EXPECT_TRUE(BoxOnTop("Quorvane Reader Download", prompt.pid, reader, box)) << prompt.Output();
    // The keyboard is the prompt's: Escape answers No and it ends, opening nothing.
    if (!box.empty()) {
        EXPECT_TRUE(wintest::RunXdotool({"key", "Escape"}));
        EXPECT_TRUE(prompt.WaitExit(20000)) << prompt.Output();
    }
    EXPECT_NE(access(opened.c_str(), F_OK), 0);

    // The prompt holds the keyboard against the reader only: a user who clicks into the reader
    // keeps it there while the prompt stays above.
    Program again(Bin() + "/Castelbrook", {"filename:http://127.0.0.1:1/u.exe|appname:reader|mode:update|"},
                  {"LD_LIBRARY_PATH=" + Bin(), "QUORVANE_RESOURCE_DIR=" + Bin(),
                   "PATH=" + dir.path() + "/opener:" + Env("PATH")});
    ASSERT_TRUE(BoxOnTop("Quorvane Reader Download", again.pid, reader, box)) << again.Output();
    const std::vector<unsigned long> stack = stacking::Stacking();
    ASSERT_FALSE(stack.empty());
    const unsigned long frame = stack.front();  // the reader's main window, under its bars
    ASSERT_EQ(stacking::WindowPid(frame), reader.pid);
    EXPECT_TRUE(wintest::RunXdotool({"mousemove", "--window", std::to_string(frame), "300", "300", "click", "1"}));
    EXPECT_TRUE(WaitFor([&] { return stacking::WindowPid(stacking::ActiveWindow()) == reader.pid; }, 20000))
        << stacking::Describe(stacking::Stacking(), stacking::WindowId(box), stacking::ActiveWindow());
    // The prompt asks for the keyboard back at once when it would; it must not within a while.
    EXPECT_FALSE(wintest::WaitUntil([&] { return stacking::ActiveWindow() == stacking::WindowId(box); }, std::chrono::milliseconds(2000)))
        << "the prompt took the keyboard back from the user";
    EXPECT_EQ(stacking::Stacking().back(), stacking::WindowId(box));
    EXPECT_TRUE(wintest::RunXdotool({"windowactivate", "--sync", box}));
    EXPECT_TRUE(wintest::RunXdotool({"key", "Escape"}));
    EXPECT_TRUE(again.WaitExit(20000)) << again.Output();
    EXPECT_NE(access(opened.c_str(), F_OK), 0);
}

}  // namespace

}  // namespace launcher_start_tests
