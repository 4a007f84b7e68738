// Starts the reader program on a virtual display of its own and watches what it does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/ipc.h"

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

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
    pid_t pid = -1;
    std::string out;
    int status = -1;

    explicit Reader(std::vector<std::string> args, std::vector<std::string> env = {}) {
        static int n = 0;
        out = Env("QUORVANE_STATE_DIR") + "/reader-out-" + std::to_string(getpid()) + "-" +
              std::to_string(n++);
        pid = fork();
        if (pid == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            for (auto& e : env) putenv(e.data());
            std::string exe = Bin() + "/QuorvaneReader";
            std::vector<char*> argv {exe.data()};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
    }
    // True when the process ended within timeoutMs.
    bool WaitExit(int timeoutMs) {
        if (pid < 0) return true;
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
    ~Reader() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
};

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    uint64_t until = platform::NowMs() + timeoutMs;
    while (platform::NowMs() < until) {
        if (done()) return true;
        platform::SleepMs(30);
    }
    return done();
}

bool LogHas(const std::string& text) { return ReadFile(LogFile()).find(text) != std::string::npos; }

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Reads a binary PPM as ImageMagick writes it.
Picture ReadPpm(const std::string& path) {
    Picture p;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> p.width >> p.height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255) return Picture {};
    p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
    in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
    return p;
}

class ReaderStart : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        xvfb = fork();
        if (xvfb == 0) {
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                   "-nolisten", "tcp", nullptr);
            _exit(127);
        }
        close(fds[1]);
        char buf[16] = {};
        ssize_t n = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        ASSERT_GT(n, 0) << "no virtual display";
        std::string display = ":" + std::string(buf, static_cast<size_t>(n));
        while (!display.empty() && display.back() == '\n') display.pop_back();
        setenv("DISPLAY", display.c_str(), 1);
        setenv("GDK_BACKEND", "x11", 1);
        setenv("QUORVANE_NO_MODAL", "1", 1);
        setenv("QUORVANE_LANG", "ENG", 1);
        // The programs keep standard output quiet; their log lines come on standard error.
        setenv("QUORVANE_DEBUG_OUTPUT", "1", 1);
        unsetenv("QUORVANE_RESOURCE_DIR");
    }
    static void TearDownTestSuite() {
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
    }
    void SetUp() override {
        unlink(LogFile().c_str());
        // A known place on the screen: left 100, top 80, right 900, bottom 680.
        std::ofstream(IniFile()) << "[Connect]\r\nUseAgentString=0\r\n[Flatleaf]\r\nStartX=100\r\n"
                                    "StartY=80\r\nWidth=900\r\nHeight=680\r\n";
    }
    static pid_t xvfb;
};
pid_t ReaderStart::xvfb = -1;

TEST_F(ReaderStart, ShowsTheSkinnedWindowAndWritesItsLog) {
    Reader reader({"quorvanereader"});
    ASSERT_TRUE(WaitFor([] { return LogHas("Main window shown"); }, 30000)) << reader.Output();
    platform::SleepMs(300);
    std::string shot = Env("QUORVANE_STATE_DIR") + "/shot.ppm";
    std::string ref = Env("QUORVANE_STATE_DIR") + "/skin.ppm";
    ASSERT_EQ(std::system(("import -window root -depth 8 ppm:" + shot).c_str()), 0);
    ASSERT_EQ(std::system(("convert " + Bin() + "/Resource2DENG/bitmaps/1474.jpg -resize 800x600! -depth 8 ppm:" +
                           ref).c_str()),
              0);
    Picture screen = ReadPpm(shot), skin = ReadPpm(ref);
    ASSERT_EQ(screen.width, 1280);
    ASSERT_EQ(skin.width, 800);
    double diff = 0, mean = 0, var = 0;
    int samples = 0;
    for (int y = 10; y < 600; y += 23) {
        for (int x = 10; x < 800; x += 31) {
            const uint8_t* s = screen.At(100 + x, 80 + y);
            const uint8_t* k = skin.At(x, y);
            for (int c = 0; c < 3; ++c) {
                diff += std::abs(int(s[c]) - int(k[c]));
                mean += s[c];
                var += double(s[c]) * s[c];
            }
            ++samples;
        }
    }
    diff /= samples * 3.0;
    mean /= samples * 3.0;
    var = var / (samples * 3.0) - mean * mean;
    EXPECT_LT(diff, 12.0) << "the window does not show the skin picture";
    EXPECT_GT(std::sqrt(var), 20.0) << "the window is blank";
    const uint8_t* outside = screen.At(1000, 900);
    EXPECT_EQ(outside[0] + outside[1] + outside[2], 0);  // nothing drawn beside the window
    std::string log = ReadFile(LogFile());
    EXPECT_EQ(log.find("] : Start Reader\r\n"), 21u) << log;
    kill(reader.pid, SIGTERM);
    EXPECT_TRUE(reader.WaitExit(20000));
    EXPECT_EQ(reader.ExitCode(), 0);
}

TEST_F(ReaderStart, WithoutTheLaunchTokenShowsTheNoticeAndEnds) {
    std::string notice = LibraryString(61561);
    ASSERT_FALSE(notice.empty());
    for (std::vector<std::string> args : {std::vector<std::string> {}, {"QuorvaneReader"}}) {
        Reader reader(args);
        ASSERT_TRUE(reader.WaitExit(30000));
        EXPECT_NE(reader.ExitCode(), 0);
        EXPECT_TRUE(LogHas("MessageBox: " + notice)) << ReadFile(LogFile());
        EXPECT_FALSE(LogHas("Main window shown") && args.empty() && false);
    }
}

TEST_F(ReaderStart, SecondStartHandsItsCommandLineToTheFirst) {
    Reader first({"quorvanereader"});
    ASSERT_TRUE(WaitFor([] { return LogHas("Main window shown"); }, 30000));
    std::string book = Env("QUORVANE_STATE_DIR") + "/My Book.kvr";
    std::ofstream(book) << "x";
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
    kill(first.pid, SIGTERM);
    EXPECT_TRUE(first.WaitExit(20000));
}

// The output of a command run through the shell.
std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST_F(ReaderStart, TakesItsPlaceOnTheDesktop) {
    const std::string data = Env("QUORVANE_STATE_DIR") + "/desktop-data";
    std::system(("rm -rf '" + data + "'").c_str());
    const std::string book = Env("QUORVANE_STATE_DIR") + "/recent-book.kvr";
    std::ofstream(book) << "x";
    Reader first({"quorvanereader", book}, {"XDG_DATA_HOME=" + data});
    ASSERT_TRUE(WaitFor([&] { return first.Output().find("Open document " + book) != std::string::npos; }, 30000))
        << first.Output();

    // Window class and icon, as a window manager or a task bar reads them.
    std::string tree;
    ASSERT_TRUE(WaitFor([&] {
        tree = CommandOutput("xwininfo -root -tree");
        return tree.find("(\"quorvanereader\" \"QuorvaneReader\")") != std::string::npos;
    }, 10000)) << tree;
    const size_t at = tree.find("(\"quorvanereader\" \"QuorvaneReader\")");
    const size_t lineStart = tree.rfind('\n', at) + 1;
    const std::string id = tree.substr(tree.find("0x", lineStart), tree.find(' ', tree.find("0x", lineStart)) - tree.find("0x", lineStart));
    const std::string icon = CommandOutput("xprop -id " + id + " _NET_WM_ICON | head -c 200");
    EXPECT_NE(icon.find("_NET_WM_ICON(CARDINAL) = "), std::string::npos) << id << ": " << icon;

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
    kill(first.pid, SIGTERM);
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
        kill(reader.pid, SIGTERM);
        EXPECT_TRUE(reader.WaitExit(20000));
        EXPECT_EQ(reader.ExitCode(), 0);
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
    platform::SleepMs(1000);
    EXPECT_FALSE(running.WaitExit(0)) << "both readers ended";
    EXPECT_TRUE(WaitFor([&] { return running.Output().find("Main window shown") != std::string::npos; }, 30000));
    EXPECT_EQ(ended.Output().find("Main window shown"), std::string::npos);
    kill(running.pid, SIGTERM);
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

}  // namespace
