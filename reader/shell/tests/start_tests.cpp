// Starts the reader program on a virtual display of its own and watches what it does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/ipc.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/variants.h"
#include "testing/kvrfixture/writer.h"
#include "testing/kvrfixture/virtual_display.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/window_test_support.h"
#include "gfx/codec.h"

namespace {

using kvrfixture::Env;
using kvrfixture::ReadFile;

std::string Bin() { return Env("QUORVANE_BIN_DIR"); }
std::string LogFile() { return Env("QUORVANE_STATE_DIR") + "/quorvane.log"; }
std::string IniFile() { return Env("QUORVANE_CONFIG_DIR") + "/vs.ini"; }

// A text of the English language library.
std::string LibraryString(int id) {
    std::istringstream in(ReadFile(Bin() + "/Resource2DENG/strings.tsv"));
    std::string line, prefix = std::to_string(id) + "\t";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return "";
}

struct Reader {
    kvrfixture::ChildProcess process;
    std::string out;

    // `folder`: the working folder the reader starts in (the test's own when empty).
    explicit Reader(std::vector<std::string> args, std::vector<std::string> env = {}, const std::string& folder = {}) {
        static int n = 0;
        out = Env("QUORVANE_STATE_DIR") + "/reader-out-" + std::to_string(getpid()) + "-" +
              std::to_string(n++);
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
            for (auto& e : env) {
                if (e.back() == '=') unsetenv(e.substr(0, e.size() - 1).c_str());
                else putenv(e.data());
            }
            std::string exe = Bin() + "/QuorvaneReader";
            std::vector<char*> argv {exe.data()};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        process = kvrfixture::ChildProcess(pid);
    }
    // True when the process ended within timeoutMs.
    bool WaitExit(int timeoutMs) { return process.WaitExit(timeoutMs); }
    // Signals the reader while it has not been reaped; false when there is none.
    bool Signal(int sig) { return process.Signal(sig); }
    pid_t Pid() const { return process.Pid(); }
    int ExitCode() const { return process.ExitCode(); }
    std::string Output() const { return ReadFile(out); }
};

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    return static_cast<bool>(wintest::WaitUntil(done, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(30)));
}

bool LogHas(const std::string& text) { return ReadFile(LogFile()).find(text) != std::string::npos; }

class ReaderStart : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display = new kvrfixture::VirtualDisplay("1280x1024x24");
        ASSERT_FALSE(display->Display().empty()) << "no virtual display: " << display->Error();
        wintest::UseDisplayForPrograms(display->Display());
    }
    static void TearDownTestSuite() {
        delete display;
        display = nullptr;
    }
    void SetUp() override {
        unlink(LogFile().c_str());
        // A known place on the screen: left 100, top 80, right 900, bottom 680.
        std::ofstream(IniFile()) << "[Connect]\r\nUseAgentString=0\r\n[Flatleaf]\r\nStartX=100\r\n"
                                    "StartY=80\r\nWidth=900\r\nHeight=680\r\n"
                                 << kvrfixture::ViewModeWithoutTip() << "\r\n";
    }
    static kvrfixture::VirtualDisplay* display;
};
kvrfixture::VirtualDisplay* ReaderStart::display = nullptr;

TEST_F(ReaderStart, ShowsTheSkinnedWindowAndWritesItsLog) {
    Reader reader({"quorvanereader"});
    ASSERT_TRUE(WaitFor([] { return LogHas("Main window shown"); }, 30000)) << reader.Output();
    wintest::WaitUntilScreenStill();
    const std::string ref = Env("QUORVANE_STATE_DIR") + "/skin.png";
    const gfx::Image screen = wintest::ScreenShot();
    ASSERT_EQ(wintest::RunTool({"convert", Bin() + "/Resource2DENG/bitmaps/1474.jpg", "-resize", "800x600!", "-depth", "8",
                            "png24:" + ref}).exit_code,
              0);
    auto skin = gfx::read_file(ref);
    ASSERT_TRUE(skin);
    ASSERT_EQ(screen.width(), 1280);
    ASSERT_EQ(skin->width(), 800);
    double diff = 0, mean = 0, var = 0;
    int samples = 0;
    for (int y = 10; y < 600; y += 23) {
        for (int x = 10; x < 800; x += 31) {
            const uint32_t s = wintest::PixelAt(screen, 100 + x, 80 + y), k = wintest::PixelAt(*skin, x, y);
            for (int shift : {16, 8, 0}) {
                const int sc = static_cast<int>((s >> shift) & 0xFF), kc = static_cast<int>((k >> shift) & 0xFF);
                diff += std::abs(sc - kc);
                mean += sc;
                var += double(sc) * sc;
            }
            ++samples;
        }
    }
    diff /= samples * 3.0;
    mean /= samples * 3.0;
    var = var / (samples * 3.0) - mean * mean;
    EXPECT_LT(diff, 12.0) << "the window does not show the skin picture";
    EXPECT_GT(std::sqrt(var), 20.0) << "the window is blank";
    EXPECT_EQ(wintest::PixelAt(screen, 1000, 900), 0x000000u);  // nothing drawn beside the window
    std::string log = ReadFile(LogFile());
    EXPECT_EQ(log.find("] : Start Reader\r\n"), 21u) << log;
    EXPECT_TRUE(reader.Signal(SIGTERM));
    EXPECT_TRUE(reader.WaitExit(20000));
    EXPECT_EQ(reader.ExitCode(), 0);
}

TEST_F(ReaderStart, WithoutTheLaunchTokenShowsTheNoticeAndEnds) {
    std::string notice = LibraryString(61561);
    ASSERT_FALSE(notice.empty());
    for (std::vector<std::string> args : {std::vector<std::string> {}, {"QuorvaneReader"}}) {
        unlink(LogFile().c_str());  // each start is judged by its own log
        Reader reader(args);
        ASSERT_TRUE(reader.WaitExit(30000));
        EXPECT_NE(reader.ExitCode(), 0);
        EXPECT_TRUE(LogHas("MessageBox: " + notice)) << ReadFile(LogFile());
    }
}

TEST_F(ReaderStart, AskedToEndWhileAModalBoxIsUpItEnds) {
    std::string notice = LibraryString(61561);
    ASSERT_FALSE(notice.empty());
    for (int sig : {SIGTERM, SIGHUP}) {
        unlink(LogFile().c_str());
        // Without the launch token the notice box comes up and waits for the user.
        Reader reader({}, {"QUORVANE_NO_MODAL="});
        ASSERT_TRUE(WaitFor([&] { return LogHas("MessageBox: " + notice); }, 30000)) << reader.Output();
        // The box is on the screen.
        EXPECT_TRUE(WaitFor([&] { return !wintest::ShownWindows({}, reader.Pid()).empty(); }, 10000));
        wintest::WaitUntilScreenStill();
        EXPECT_FALSE(reader.WaitExit(0)) << "the box did not wait";
        ASSERT_TRUE(reader.Signal(sig));
        EXPECT_TRUE(reader.WaitExit(10000)) << "the reader stayed behind its box after signal " << sig;
    }
}

// Context switches of each thread of a process so far, by thread id.
std::map<long, long long> ContextSwitches(pid_t pid) {
    std::map<long, long long> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::istringstream status(ReadFile(task.path().string() + "/status"));
        std::string line;
        long long total = 0;
        while (std::getline(status, line))
            if (line.find("ctxt_switches:") != std::string::npos) total += std::stoll(line.substr(line.find(':') + 1));
        threads[std::stol(task.path().filename().string())] = total;
    }
    return threads;
}

// How often the threads that are there at the end ran between two counts. A thread that
// ended meanwhile is not counted: it ran out (a library's idle pool thread ends once).
long long Woken(const std::map<long, long long>& before, const std::map<long, long long>& after) {
    long long woken = 0;
    for (const auto& [tid, switches] : after) {
        auto earlier = before.find(tid);
        woken += switches - (earlier == before.end() ? 0 : earlier->second);
    }
    return woken;
}

TEST_F(ReaderStart, AnIdleReaderWithABookOpenDoesNotWakeUp) {
    const std::string book = Env("QUORVANE_STATE_DIR") + "/idle-book.kvr";
    ASSERT_EQ(std::system(("'" + Env("QUORVANE_BIN_DIR") + "/kvrfixture' shapes '" + book + "' >/dev/null").c_str()), 0);
    // A recent-file list of its own: the desktop's shared one changes whenever any other
    // program opens a file, and the reader is told of every change.
    const std::string data = Env("QUORVANE_STATE_DIR") + "/idle-data";
    std::filesystem::remove_all(data);
    Reader reader({"quorvanereader", book}, {"XDG_DATA_HOME=" + data});
    ASSERT_TRUE(WaitFor([&] { return reader.Output().find("Open document " + book) != std::string::npos; }, 30000))
        << reader.Output();
    // Nothing polls: the signal, the hand-over channel, the decode pump, the page-loading and
    // the page-request threads sleep until something happens. First the start settles (the
    // pages around the first decode and draw, the desktop's recent-file list notices its new
    // entry): up to six windows of 2.5 s until one is quiet. Then the reader must not wake
    // at all for longer than any periodic look one of its threads ever took (10 s).
    long long woken = -1;
    for (int window = 0; window < 6 && woken != 0; ++window) {
        const auto before = ContextSwitches(reader.Pid());
        platform::SleepMs(2500);  // the span measured, not a wait for a state
        woken = Woken(before, ContextSwitches(reader.Pid()));
    }
    ASSERT_EQ(woken, 0) << "the reader did not come to rest after its start";
    const auto before = ContextSwitches(reader.Pid());
    platform::SleepMs(10500);  // the span measured, not a wait for a state
    EXPECT_EQ(Woken(before, ContextSwitches(reader.Pid())), 0) << "context switches of an idle reader in 10.5 s";
    EXPECT_TRUE(reader.Signal(SIGTERM));
    EXPECT_TRUE(reader.WaitExit(20000));
    EXPECT_EQ(reader.ExitCode(), 0);
}

// The players' libraries are opened when a page first shows a media item: on a book without
// media, once its first page is on the screen, neither GStreamer nor a player nor what they
// bring (Mesa, LLVM, Assimp) is mapped into the reader.
TEST_F(ReaderStart, ABookWithoutMediaMapsNoPlayerLibrary) {
    kvrfixture::Book sample = kvrfixture::SampleBook(4);
    sample.media.clear();
    const std::string book = Env("QUORVANE_STATE_DIR") + "/no-media.kvr";
    const kvrfixture::Bytes bytes = kvrfixture::WriteKvr(sample);
    std::ofstream(book, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    Reader reader({"quorvanereader", book});
    ASSERT_TRUE(WaitFor([] { return LogHas("first page ready"); }, 30000)) << reader.Output();
    wintest::WaitUntilScreenStill();  // the page's paint and what follows it
    ASSERT_TRUE(reader.process.Started());
    const std::string maps = ReadFile("/proc/" + std::to_string(reader.Pid()) + "/maps");
    ASSERT_NE(maps.find("libwx_gtk3u_core"), std::string::npos) << "the maps were not read";
    for (const char* library : {"libgstreamer-1.0", "libgstvideo", "libQuorvaneQTU", "libMirovelleU", "libmodel3d_core",
                                "libassimp", "_mesa", "libgallium", "_dri.so", "libLLVM", "libGL.so"})
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped";
    EXPECT_FALSE(LogHas("movie layer started"));
    EXPECT_TRUE(reader.Signal(SIGTERM));
    EXPECT_TRUE(reader.WaitExit(20000));
    EXPECT_EQ(reader.ExitCode(), 0);
}

TEST_F(ReaderStart, TitleComesFromTheLanguageLibraryAndTheFileSizeSignalIsIgnored) {
    namespace fs = std::filesystem;
    // A copy of the English library under another application title.
    const fs::path resources = fs::path(Env("QUORVANE_STATE_DIR")) / "title-resources";
    fs::remove_all(resources);
    fs::create_directories(resources);
    fs::copy(Bin() + "/Resource2DENG", resources / "Resource2DENG", fs::copy_options::recursive);
    const std::string table = (resources / "Resource2DENG" / "strings.tsv").string();
    std::string text = ReadFile(table);
    const size_t at = text.find("\n57344\t");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, text.find('\n', at + 1) - at, "\n57344\tLibrary Named Reader");
    std::ofstream(table, std::ios::trunc) << text;

    Reader reader({"quorvanereader"}, {"QUORVANE_RESOURCE_DIR=" + resources.string()});
    ASSERT_TRUE(WaitFor([] { return LogHas("Main window shown"); }, 30000)) << reader.Output();
    std::string tree;
    WaitFor([&] {
        tree = wintest::RunTool({"xwininfo", "-root", "-tree"}).output;
        return tree.find("\"Library Named Reader\"") != std::string::npos;
    }, 5000);
    EXPECT_NE(tree.find("\"Library Named Reader\""), std::string::npos) << tree;

    // A write past "ulimit -f" must fail with EFBIG for the save to report it, not kill the
    // reader: the signal is ignored from the start.
    std::istringstream status(ReadFile("/proc/" + std::to_string(reader.Pid()) + "/status"));
    std::string line;
    unsigned long long ignored = 0;
    while (std::getline(status, line))
        if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_NE(ignored & (1ULL << (SIGXFSZ - 1)), 0u) << std::hex << ignored;
    EXPECT_TRUE(reader.Signal(SIGTERM));
    EXPECT_TRUE(reader.WaitExit(20000));
    fs::remove_all(resources);
}

TEST_F(ReaderStart, SecondStartHandsItsCommandLineToTheFirst) {
    Reader first({"quorvanereader"});
    ASSERT_TRUE(WaitFor([] { return LogHas("Main window shown"); }, 30000));
    std::string book = Env("QUORVANE_STATE_DIR") + "/My Book.kvr";
    ASSERT_EQ(std::system(("'" + Env("QUORVANE_BIN_DIR") + "/kvrfixture' shapes '" + book + "' >/dev/null").c_str()), 0);
    Reader second({"quorvanereader", "/page=3", book});
    ASSERT_TRUE(second.WaitExit(30000));
    EXPECT_NE(second.ExitCode(), 0);
    EXPECT_NE(second.Output().find("Already Exist"), std::string::npos);
    // The hand-over appends to the running reader's log instead of starting it anew.
    EXPECT_TRUE(LogHas("Main window shown"));
    ASSERT_TRUE(WaitFor([&] { return first.Output().find("Go to page 3") != std::string::npos; }, 10000))
        << first.Output();
    std::string out = first.Output();
    EXPECT_NE(out.find("COPYDATA command line: quorvanereader /page=3 \"" + book + "\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Open document " + book), std::string::npos);
    // The same book again is activated, not opened twice.
    Reader third({"quorvanereader", "/page=5", book});
    ASSERT_TRUE(third.WaitExit(30000));
    ASSERT_TRUE(WaitFor([&] { return first.Output().find("Go to page 5") != std::string::npos; }, 10000));
    out = first.Output();
    EXPECT_EQ(out.find("Open document"), out.rfind("Open document"));
    EXPECT_TRUE(first.Signal(SIGTERM));
    EXPECT_TRUE(first.WaitExit(20000));
}

// A book named relative to the folder of whoever starts the reader is that folder's book:
// on a first start, and handed over by a second start from another folder. The recent list
// and the last book's record keep where it lies, so a reader started elsewhere finds it.
TEST_F(ReaderStart, RelativePathsNameTheCallersBook) {
    namespace fs = std::filesystem;
    const std::string base = Env("QUORVANE_STATE_DIR") + "/relative";
    fs::remove_all(base);
    const std::string a = base + "/a", b = base + "/b";
    for (const std::string& book : {a + "/x.kvr", a + "/books/s7.kvr", b + "/x.kvr"}) {
        fs::create_directories(fs::path(book).parent_path());
        ASSERT_EQ(std::system(("'" + Env("QUORVANE_BIN_DIR") + "/kvrfixture' shapes '" + book + "' >/dev/null").c_str()), 0);
    }
    const std::string registry = Env("QUORVANE_CONFIG_DIR") + "/registry.ini";
    unlink(registry.c_str());
    Reader first({"quorvanereader", "books/s7.kvr"}, {}, a);
    ASSERT_TRUE(WaitFor([&] { return first.Output().find("Open document ") != std::string::npos; }, 30000))
        << first.Output();
    EXPECT_NE(first.Output().find("Open document " + a + "/books/s7.kvr"), std::string::npos) << first.Output();

    Reader second({"quorvanereader", "/page=2", "x.kvr"}, {}, b);
    ASSERT_TRUE(second.WaitExit(30000));
    ASSERT_TRUE(WaitFor([&] { return first.Output().find("Go to page 2") != std::string::npos; }, 10000))
        << first.Output();
    EXPECT_NE(first.Output().find("Open document " + b + "/x.kvr"), std::string::npos) << first.Output();
    EXPECT_EQ(first.Output().find("Open document " + a + "/x.kvr"), std::string::npos) << first.Output();
    EXPECT_EQ(first.Output().find("MessageBox"), std::string::npos) << first.Output();

    const std::string recent = ReadFile(registry);
    EXPECT_NE(recent.find("File1=\"" + b + "/x.kvr\""), std::string::npos) << recent;
    EXPECT_NE(recent.find("File2=\"" + a + "/books/s7.kvr\""), std::string::npos) << recent;
    EXPECT_TRUE(first.Signal(SIGTERM));
    ASSERT_TRUE(first.WaitExit(20000));
    const std::string ini = ReadFile(IniFile());
    EXPECT_NE(ini.find("LastKVRPath=" + b + "/x.kvr\r\n"), std::string::npos) << ini;
    fs::remove_all(base);
}

// The output of a command run through the shell.
std::string CommandOutput(const std::string& command) { return wintest::RunTool({"sh", "-c", command}).output; }

TEST_F(ReaderStart, TakesItsPlaceOnTheDesktop) {
    const std::string data = Env("QUORVANE_STATE_DIR") + "/desktop-data";
    std::system(("rm -rf '" + data + "'").c_str());
    const std::string book = Env("QUORVANE_STATE_DIR") + "/recent-book.kvr";
    ASSERT_EQ(std::system(("'" + Env("QUORVANE_BIN_DIR") + "/kvrfixture' shapes '" + book + "' >/dev/null").c_str()), 0);
    Reader first({"quorvanereader", book}, {"XDG_DATA_HOME=" + data});
    ASSERT_TRUE(WaitFor([&] { return first.Output().find("Open document " + book) != std::string::npos; }, 30000))
        << first.Output();

    // Window class and icon, as a window manager or a task bar reads them. Windows of the
    // class come and go while the book opens (its progress box), so every one is looked at.
    const std::string classes = "(\"quorvanereader\" \"QuorvaneReader\")";
    std::string tree, icon;
    EXPECT_TRUE(WaitFor([&] {
        tree = CommandOutput("xwininfo -root -tree");
        for (size_t at = tree.find(classes); at != std::string::npos; at = tree.find(classes, at + 1)) {
            const size_t id = tree.find("0x", tree.rfind('\n', at) + 1);
            icon = CommandOutput("xprop -id " + tree.substr(id, tree.find(' ', id) - id) + " _NET_WM_ICON 2>&1 | head -c 200");
            if (icon.find("_NET_WM_ICON(CARDINAL) = ") != std::string::npos) return true;
        }
        return false;
    }, 10000)) << tree << "\n" << icon;

    // The book joins the desktop's recent documents.
    const std::string recent = data + "/recently-used.xbel";
    EXPECT_TRUE(WaitFor([&] { return ReadFile(recent).find("file://" + book) != std::string::npos; }, 10000))
        << ReadFile(recent);
    EXPECT_NE(ReadFile(recent).find("application/KVR"), std::string::npos);

    // A later start hands over the desktop's launch id with its command line.
    Reader second({"quorvanereader"}, {"DESKTOP_STARTUP_ID=launch-42_TIME1000"});
    ASSERT_TRUE(second.WaitExit(30000));
    EXPECT_TRUE(WaitFor([&] {
        return first.Output().find("brought forward for the launch launch-42_TIME1000") != std::string::npos;
    }, 10000)) << first.Output();
    EXPECT_TRUE(first.Signal(SIGTERM));
    EXPECT_TRUE(first.WaitExit(20000));
}

TEST_F(ReaderStart, ToolkitSpeaksTheUsersLanguage) {
    // German locale data of our own, as a user's system has it.
    const std::string locales = Env("QUORVANE_STATE_DIR") + "/locales";
    mkdir(locales.c_str(), 0700);
    ASSERT_LE(std::system(("localedef -i de_DE -f UTF-8 '" + locales + "/de_DE.UTF-8' 2>/dev/null").c_str()) >> 8, 1);
    struct Case {
        const char* lang;
        const char* expected;
    } cases[] = {{"de_DE.UTF-8", "(Abbrechen)"},
                 {"xx_YY.UTF-8", "the toolkit does not know the user's locale; it keeps the C locale"}};
    for (const Case& c : cases) {
        unlink(LogFile().c_str());
        Reader reader({"quorvanereader"}, {"LOCPATH=" + locales, std::string("LANG=") + c.lang, "LC_ALL=", "LANGUAGE="});
        ASSERT_TRUE(WaitFor([] { return LogHas("Main window shown"); }, 30000)) << reader.Output();
        EXPECT_TRUE(LogHas(c.expected)) << ReadFile(LogFile());
        EXPECT_TRUE(reader.Signal(SIGTERM));
        EXPECT_TRUE(reader.WaitExit(20000));
        EXPECT_EQ(reader.ExitCode(), 0);
    }
}

// A plain start shows its frame before it makes the caption strip and the bars, which come
// right after; a start that opens a book makes them once the book is open, not while its
// loading window shows.
TEST_F(ReaderStart, StripAndBarsFollowTheFirstPaintOrTheOpenedBook) {
    const std::string book = Env("QUORVANE_STATE_DIR") + "/Order.kvr";
    ASSERT_EQ(std::system(("'" + Bin() + "/kvrfixture' shapes '" + book + "' >/dev/null").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string first, then;
    } cases[] = {{{"quorvanereader"}, "Main window shown", "bars at main"},
                 {{"quorvanereader", book}, "Open document ", "bars at main"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() == 1 ? "plain start" : "start with a book");
        unlink(LogFile().c_str());
        Reader reader(c.args);
        ASSERT_TRUE(WaitFor([&] { return LogHas(c.first) && LogHas(c.then) && LogHas("Main window shown"); }, 30000))
            << ReadFile(LogFile());
        const std::string log = ReadFile(LogFile());
        EXPECT_LT(log.find(c.first), log.find(c.then)) << log;
        EXPECT_TRUE(reader.Signal(SIGTERM));
        EXPECT_TRUE(reader.WaitExit(20000));
    }
}

TEST_F(ReaderStart, TwoStartsAtOnceOpenOneReader) {
    Reader a({"quorvanereader"});
    Reader b({"quorvanereader"});
    bool aEnded = false, bEnded = false;
    ASSERT_TRUE(WaitFor([&] { return (aEnded = a.WaitExit(0)) || (bEnded = b.WaitExit(0)); }, 30000))
        << a.Output() << "\n--\n" << b.Output();
    Reader& running = aEnded ? b : a;
    Reader& ended = aEnded ? a : b;
    EXPECT_NE(ended.Output().find("Already Exist"), std::string::npos);
    EXPECT_TRUE(WaitFor([&] { return running.Output().find("Main window shown") != std::string::npos; }, 30000));
    EXPECT_FALSE(running.WaitExit(0)) << "both readers ended";
    EXPECT_EQ(ended.Output().find("Main window shown"), std::string::npos);
    EXPECT_TRUE(running.Signal(SIGTERM));
    EXPECT_TRUE(running.WaitExit(20000));
}

TEST_F(ReaderStart, MissingLanguageLibraryEndsTheStart) {
    Reader reader({"quorvanereader"}, {"QUORVANE_RESOURCE_DIR=/nonexistent-resources"});
    ASSERT_TRUE(reader.WaitExit(30000));
    EXPECT_NE(reader.ExitCode(), 0);
    EXPECT_TRUE(LogHas("MessageBox: No 'Resource2DENG'. Program will be terminated.")) << ReadFile(LogFile());
    EXPECT_FALSE(platform::NamedMutex::Exists("Palimorine_Flatleaf"));
}

TEST_F(ReaderStart, ExitStoresWindowStateAndRectangle) {
    Reader reader({"quorvanereader"});
    ASSERT_TRUE(WaitFor([] { return LogHas("Main window shown"); }, 30000));
    std::ofstream(IniFile(), std::ios::app) << "[Launcher]\r\nKeep=1\r\n";  // written meanwhile
    auto answer = platform::MessageChannel::Send("QuorvaneReader__", {74, 2313, {0, 0}}, 5000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, 1);  // the probe
    answer = platform::MessageChannel::Send("QuorvaneReader__", {1147, 0, {}}, 5000);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(reader.WaitExit(20000));
    EXPECT_EQ(reader.ExitCode(), 0);
    EXPECT_TRUE(LogHas("the quit message came from updater.exe"));
    std::string ini = ReadFile(IniFile());
    for (const char* line : {"WndStatus=0\r\n", "StartX=100\r\n", "StartY=80\r\n", "Width=900\r\n",
                             "Height=680\r\n", "UseAgentString=0\r\n", "Keep=1\r\n", "Type=2\r\n"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << ini;
    EXPECT_FALSE(platform::NamedMutex::Exists("Palimorine_Flatleaf"));
}

// Leaving the reader closes its book the way the exit command does: the reading time goes
// into the book, the annotations it did not change stay as they were stored, byte for byte.
TEST_F(ReaderStart, ExitKeepsTheReadingTimeAndLeavesUnchangedAnnotationsAlone) {
    kvrfixture::Book sample = kvrfixture::SampleBook(6);
    sample.reading_time.present = 18;
    sample.reading_time.first_time = 1700000000;
    sample.reading_time.seconds = 600;
    sample.reading_time.last_page = 1;
    kvrfixture::Layout layout;
    const kvrfixture::Bytes bytes = kvrfixture::WriteKvr(sample, &layout);
    const std::string book = Env("QUORVANE_STATE_DIR") + "/Closing Book.kvr";
    std::ofstream(book, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    size_t record = 0;
    for (const kvrfixture::AreaPlace& area : layout.areas)
        if (area.id == 0xA4) record = area.offset + 1;
    ASSERT_GT(record, 0u);

    const int64_t started_at = static_cast<int64_t>(std::time(nullptr));
    Reader reader({"quorvanereader", book});
    ASSERT_TRUE(WaitFor([] { return LogHas("Open document "); }, 30000)) << ReadFile(LogFile());
    // The page view draws the book.
    ASSERT_TRUE(WaitFor([] { return LogHas("first page ready"); }, 30000)) << ReadFile(LogFile());
    // The book was opened no later than this second of the wall clock; the reader counts whole
    // seconds of it, so the reading lasts until two more have begun.
    const int64_t opened_by = static_cast<int64_t>(std::time(nullptr));
    wintest::WaitUntilScreenStill();
    ASSERT_TRUE(WaitFor([opened_by] { return static_cast<int64_t>(std::time(nullptr)) >= opened_by + 2; }, 10000));
    EXPECT_TRUE(reader.Signal(SIGTERM));
    ASSERT_TRUE(reader.WaitExit(20000));
    EXPECT_EQ(reader.ExitCode(), 0);
    const int64_t closed_by = static_cast<int64_t>(std::time(nullptr));

    const std::string after = ReadFile(book);
    ASSERT_EQ(after.size(), bytes.size());
    const std::string before(bytes.begin(), bytes.end());
    // Everything but the 12 bytes of the reading-time record is as it was.
    EXPECT_EQ(after.substr(0, record), before.substr(0, record));
    EXPECT_EQ(after.substr(record + 12), before.substr(record + 12));
    auto field = [&after, record](size_t at, size_t n) {
        int64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= static_cast<int64_t>(static_cast<uint8_t>(after[record + at + i])) << (8 * i);
        return v;
    };
    EXPECT_EQ(field(0, 2), 18);
    EXPECT_EQ(field(2, 4), 1700000000);
    EXPECT_GE(field(6, 4), 602) << "the seconds of this reading are added";
    EXPECT_LE(field(6, 4), 600 + (closed_by - started_at)) << "no more than the reader ran";
    EXPECT_EQ(field(10, 2), 1) << "reading resumes where it stopped";
}

}  // namespace
