#include "reader/shell/tests/frame_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "companions/common/companion_utils.h"
#include "platform/ipc.h"
#include "reader/records/messages.h"
#include "reader/shell/app/command_line.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/screenwatch/screen_watcher.h"

namespace frametest {

using kvrfixture::Env;
using kvrfixture::ReadFile;

std::string g_display;

namespace {

// The display with its window manager, for one test suite at a time.
wintest::ManagedDisplay* g_screen = nullptr;

}  // namespace

pid_t Spawn(const std::vector<std::string>& args, const std::string& out, std::vector<std::string> env) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        for (auto& e : env) putenv(e.data());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void Stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(20000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
}

std::string Shell(const std::string& command) { return wintest::RunTool({"sh", "-c", command}, g_display).output; }

::testing::AssertionResult Xdo(std::initializer_list<wintest::Arg> args) { return wintest::RunXdotool(args, g_display); }

std::vector<std::string> Words(const std::string& first, const std::string& more) {
    std::vector<std::string> out;
    for (const std::string* text : {&first, &more}) {
        std::istringstream in(*text);
        for (std::string word; in >> word;) out.push_back(word);
    }
    return out;
}

std::string VisibleWindow(const std::string& title) {
    const std::string ids = wintest::ShownWindows(title, 0, g_display);
    return ids.substr(0, ids.find('\n'));
}

void Wait(int ms) { usleep(ms * 1000); }

bool WaitForStillScreen(int stillMs, int capMs) {
    using Clock = std::chrono::steady_clock;
    screenwatch::ScreenWatcher watcher(g_display);
    // Without the shared-memory watcher the screen is read back as screenshots instead.
    const bool watched = watcher.Ok() && watcher.Read();
    std::string shot;
    const auto read = [&]() -> bool {
        if (watched) return watcher.Read();
        const gfx::Image image = Screen();
        if (image.empty()) return false;
        shot.assign(reinterpret_cast<const char*>(image.data()), image.byte_size());
        return true;
    };
    const auto digest = [&] { return watched ? watcher.Digest() : std::hash<std::string> {}(shot); };
    const auto start = Clock::now(), cap = start + std::chrono::milliseconds(capMs);
    if (!watched) read();
    uint64_t seen = digest();
    auto changed = start;
    while (Clock::now() < cap) {
        usleep(25000);
        if (!read()) continue;
        if (digest() != seen) {
            seen = digest();
            changed = Clock::now();
        } else if (Clock::now() - changed >= std::chrono::milliseconds(stillMs)) {
            return true;
        }
    }
    return false;
}

bool WaitForStillFile(const std::string& path, int stillMs, int capMs) {
    using Clock = std::chrono::steady_clock;
    std::string seen = ReadFile(path);
    auto changed = Clock::now();
    return WaitFor(
        [&] {
            std::string now = ReadFile(path);
            if (now != seen) {
                seen = std::move(now);
                changed = Clock::now();
            }
            return Clock::now() - changed >= std::chrono::milliseconds(stillMs);
        },
        capMs);
}

std::ostream& operator<<(std::ostream& os, const Geometry& g) {
    return os << g.x << "," << g.y << " " << g.w << "x" << g.h;
}

Geometry WindowGeometry(const std::string& id) {
    Geometry g;
    std::istringstream in(wintest::RunTool({"xdotool", "getwindowgeometry", "--shell", id}, g_display).output);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        int v = std::atoi(line.c_str() + eq + 1);
        std::string key = line.substr(0, eq);
        if (key == "X") g.x = v;
        else if (key == "Y") g.y = v;
        else if (key == "WIDTH") g.w = v;
        else if (key == "HEIGHT") g.h = v;
    }
    return g;
}

Geometry ClientOrigin(const std::string& id) {
    Geometry g;
    std::istringstream in(wintest::RunTool({"xwininfo", "-id", id}, g_display).output);
    for (std::string line; std::getline(in, line);) {
        if (line.find("Absolute upper-left X:") != std::string::npos) g.x = std::atoi(line.c_str() + line.find(':') + 1);
        if (line.find("Absolute upper-left Y:") != std::string::npos) g.y = std::atoi(line.c_str() + line.find(':') + 1);
        if (line.find("Width:") != std::string::npos) g.w = std::atoi(line.c_str() + line.find(':') + 1);
        if (line.find("Height:") != std::string::npos) g.h = std::atoi(line.c_str() + line.find(':') + 1);
    }
    return g;
}

std::string VisibleWindowsOf(pid_t pid) {
    return wintest::ShownWindows({}, pid, g_display);
}

gfx::Image Screen() { return wintest::ScreenShot(g_display); }

uint32_t At(const gfx::Image& shot, int x, int y) {
    const uint32_t p = wintest::PixelAt(shot, x, y);
    return p == wintest::kNoPixel ? 0xFFFFFFFF : p;
}

bool Close(uint32_t a, uint32_t b, int tolerance) { return wintest::Close(a, b, tolerance); }

int PictureMatch(const gfx::Image& shot, int id, int x, int y) {
    auto picture = gfx::read_file(Env("QUORVANE_BIN_DIR") + "/Resource2DENG/bitmaps/" + std::to_string(id) + ".png");
    if (!picture) return -1;
    int total = 0, same = 0;
    for (int py = 0; py < picture->height(); ++py)
        for (int px = 0; px < picture->width(); ++px) {
            uint32_t p = gfx::rgb_of(picture->pixel(px, py));
            if (p == 0xFF00FF) continue;
            ++total;
            if (Close(p, At(shot, x + px, y + py))) ++same;
        }
    return total ? 100 * same / total : -1;
}

bool SendCommand(int id) {
    platform::ChannelMessage msg;
    msg.message = 0x0111;
    msg.param = static_cast<uint64_t>(id);
    // The answer comes once the command has run on the reader's UI thread (a page turn's
    // frames included), which a loaded machine can stretch well past a few seconds.
    auto answer = platform::MessageChannel::Send(kReaderWindowClass, msg, 15000);
    return answer && *answer == 1;
}

bool WaitForReaderAnswer(int ms) {
    platform::ChannelMessage probe;
    probe.message = WM_COPYDATA_MSG;
    probe.param = COPYDATA_PROBE;
    // The reader answers a request its UI thread has not come round to in 4 seconds with a
    // refusal: the probe goes again until the bound.
    const bool answered = WaitFor(
        [&] {
            auto answer = platform::MessageChannel::Send(kReaderWindowClass, probe, 5000);
            return answer && *answer == 1;
        },
        ms);
    return answered;
}

bool WaitForIdleReader(int ms) {
    const bool answered = WaitForReaderAnswer(ms);
    return WaitForStillScreen() && answered;
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& what) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.find(what) != std::string::npos) out.push_back(line);
    return out;
}

std::string Field(const std::string& line, const std::string& key) {
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "?";
    const size_t from = at + key.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}

bool MakeBook(const std::string& path, const std::string& kind) {
    // Each kind is made once a run, into a file no test opens; a test gets a copy of its own
    // (the reader writes into the books it closes).
    static kvrfixture::TempDir kept;
    static std::map<std::string, std::string> made;
    auto it = made.find(kind);
    if (it == made.end()) {
        const std::string pristine = kept.path() + "/" + std::to_string(made.size()) + ".kvr";
        // A kind may come in words ("variant empty_optional_areas"): each is an argument.
        std::vector<std::string> argv = Words(Env("QUORVANE_BIN_DIR") + "/kvrfixture", kind);
        argv.push_back(pristine);
        if (wintest::RunTool(argv).exit_code != 0) return false;
        it = made.emplace(kind, pristine).first;
    }
    std::ifstream in(it->second, std::ios::binary);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    return in.good() && out.good();
}

void Frame::SetUpTestSuite() {
    g_screen = new wintest::ManagedDisplay("1280x900x24", Env("QUORVANE_STATE_DIR") + "/openbox.log");
    ASSERT_FALSE(g_screen->Display().empty()) << g_screen->Error();
    g_display = g_screen->Display();
}

void Frame::TearDownTestSuite() {
    delete g_screen;
    g_screen = nullptr;
    g_display.clear();
}

void Frame::SetUp() {
    ini = Env("QUORVANE_CONFIG_DIR") + "/vs.ini";
    std::remove(ini.c_str());
}

void Frame::Start(const std::string& extraIni, std::vector<std::string> args) {
    const bool tipChosen = extraIni.find("ViewMode=") != std::string::npos;
    if (writeIni)
        std::ofstream(ini) << "[Flatleaf]\nStartX=200\nStartY=100\nWidth=1000\nHeight=700\n"
                           << (tipChosen ? "" : std::string(kvrfixture::ViewModeWithoutTip()) + "\n") << extraIni;
    out = Env("QUORVANE_STATE_DIR") + "/frame-reader.out";
    std::vector<std::string> argv = {program.empty() ? Env("QUORVANE_BIN_DIR") + "/QuorvaneReader" : program,
                                     "quorvanereader"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"DISPLAY=" + g_display, "GDK_BACKEND=x11", "QUORVANE_NO_MODAL=1",
                                    "QUORVANE_DEBUG_OUTPUT=1"};
    // The user's documents folder (where the folder list keeps its books) lies in the test's
    // own folder, unless the test names another desktop configuration.
    if (std::none_of(extraEnv.begin(), extraEnv.end(), [](const std::string& e) { return e.rfind("XDG_CONFIG_HOME=", 0) == 0; })) {
        const std::string xdg = Env("QUORVANE_STATE_DIR") + "/xdg-config", documents = Env("QUORVANE_STATE_DIR") + "/documents";
        mkdir(xdg.c_str(), 0700);
        mkdir(documents.c_str(), 0700);
        std::ofstream(xdg + "/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << documents << "\"\n";
        env.push_back("XDG_CONFIG_HOME=" + xdg);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // The last start's log goes first: its lines would otherwise answer the waits below
    // before this reader has written anything.
    std::ofstream(out, std::ios::trunc).close();
    reader = Spawn(argv, out, env);
    ASSERT_TRUE(WaitFor([this] { return ReadFile(out).find("Main window shown") != std::string::npos; }, 30000))
        << ReadFile(out);
    // A book given opens behind its loading window; the frame is looked at once it is open
    // and its bars, which come after the book's first picture, are made.
    if (!args.empty()) {
        ASSERT_TRUE(WaitFor([this] {
            const std::string log = ReadFile(out);
            return log.find("Open document ") != std::string::npos && log.find("bars at main") != std::string::npos;
        }, 30000)) << ReadFile(out);
    }
    ASSERT_TRUE(WaitFor([this] { return !(window = VisibleWindow("Quorvane Reader")).empty(); }, 10000));
    // The loading window leaves, the window manager places the frame and the pages come.
    WaitForStillScreen();
    g = WindowGeometry(window);
}

void Frame::Click(int x, int y) {
    // The press comes once the reader has come round to the pointer's move and the screen
    // is still (a hover face drawn, if the spot has one): a press that comes with the move can
    // reach the toolkit before it has seen the pointer enter a button or box, which then lets
    // the click go.
    Xdo({"mousemove", "--sync", x, y});
    WaitForReaderAnswer(5000);
    WaitForStillScreen(100, 2000);
    Xdo({"click", 1});
    // Pacing as a hand does: it rests on what it clicked a moment before it leaves.
    Wait(300);
    Xdo({"mousemove", 1270, 890});
    // The click's effect and the hover face's end reach the screen.
    WaitForStillScreen();
}

void Frame::Key(const std::string& keys) {
    Xdo({"windowactivate", "--sync", window});
    // The keys go where the X server sends them: to the frame once it holds the focus, and
    // once the reader has come round to what its activation set going.
    WaitFor([this] { return Shell("xdotool getwindowfocus") == window + "\n"; }, 5000);
    WaitForReaderAnswer();
    wintest::RunTool(Words("xdotool key --clearmodifiers", keys), g_display);
}

void Frame::ExpectCaptionStrip(const gfx::Image& shot, int left, int top, const std::vector<int>& pictures) {
    for (size_t i = 0; i < pictures.size(); ++i)
        EXPECT_GE(PictureMatch(shot, pictures[i], left, top + static_cast<int>(i) * kCaptionH), 95)
            << "caption button " << i << " (picture " << pictures[i] << ") at " << left << ","
            << top + static_cast<int>(i) * kCaptionH;
}

::testing::AssertionResult Frame::WaitForStripBesideFrame(const std::vector<int>& pictures, int ms) {
    const auto shown = [&] {
        g = WindowGeometry(window);
        const gfx::Image shot = Screen();
        for (size_t i = 0; i < pictures.size(); ++i)
            if (PictureMatch(shot, pictures[i], g.x - kCaptionW, g.y + static_cast<int>(i) * kCaptionH) < 95)
                return false;
        return true;
    };
    if (WaitFor(shown, ms)) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "no caption strip left of the frame at " << g << "; the reader's windows:";
    std::istringstream ids(VisibleWindowsOf(reader));
    for (std::string id; ids >> id;) failure << " " << id << "=" << WindowGeometry(id);
    return failure;
}

bool Frame::WaitForCaptionStrip(int left, int top, const std::vector<int>& pictures, int ms) {
    return WaitFor(
        [&] {
            const gfx::Image shot = Screen();
            for (size_t i = 0; i < pictures.size(); ++i)
                if (PictureMatch(shot, pictures[i], left, top + static_cast<int>(i) * kCaptionH) < 95) return false;
            return true;
        },
        ms);
}

bool Frame::WaitExit(int ms) {
    int status = 0;
    if (!WaitFor([&] { return waitpid(reader, &status, WNOHANG) == reader; }, ms)) return false;
    reader = -1;
    return true;
}

void FrameWithBook::StartWithBook(const std::string& name, const std::string& extraIni) {
    book = Env("QUORVANE_STATE_DIR") + "/" + name + ".kvr";
    ASSERT_TRUE(MakeBook(book));
    Start(extraIni, {book});
    // A loaded machine may take a moment before the open book's frame is the active one.
    ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);
}

std::string FrameWithBook::Command(int id) {
    // The reader may be writing the line while it is read: only whole lines count.
    const auto written = [this] {
        std::string text = ReadFile(out);
        const size_t end = text.rfind('\n');
        text.resize(end == std::string::npos ? 0 : end + 1);
        return text;
    };
    const size_t before = LinesWith(written(), "after command " + std::to_string(id) + ":").size();
    // The reader refuses a request its UI thread has not come round to in 4 seconds, which
    // a heavily loaded machine can cause during a page turn: the request is made again.
    bool taken = false;
    for (int attempt = 0; attempt < 3 && !taken; ++attempt) taken = SendCommand(id);
    EXPECT_TRUE(taken) << id;
    std::string line;
    WaitFor([&] {
        auto lines = LinesWith(written(), "after command " + std::to_string(id) + ":");
        if (lines.size() > before) line = lines.back();
        return !line.empty();
    }, 5000);
    return line;
}

}  // namespace frametest
