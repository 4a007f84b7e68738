#include "testing/window_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "testing/kvrfixture/child_process.h"
#include "testing/screenwatch/screen_watcher.h"
#include "testing/kvrfixture/virtual_display.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>

extern char** environ;

namespace wintest {

namespace {

using Clock = std::chrono::steady_clock;

std::string Seconds(std::chrono::milliseconds span) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(span.count()) / 1000.0);
    return text;
}

// A file for a screenshot, in the test's own state folder, unique to this process.
// This process's environment with DISPLAY set to `display` (kept as it is when none is given),
// made before a child exists so that nothing but exec runs in the child.
std::vector<std::string> EnvironmentOn(const std::string& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (display.empty() || std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

::testing::AssertionResult NotWithin(std::chrono::milliseconds cap) {
    return ::testing::AssertionFailure() << "still not so after " << Seconds(cap);
}

bool WaitUntilScreenStill(std::chrono::milliseconds cap, const std::string& display) {
    std::string seen;
    auto changed = Clock::now();
    return static_cast<bool>(WaitUntil(
        [&] {
            const gfx::Image shot = ScreenShot(display);
            std::string now(reinterpret_cast<const char*>(shot.data()), shot.byte_size());
            if (shot.empty() || now != seen) {
                seen = std::move(now);
                changed = Clock::now();
            }
            return Clock::now() - changed >= 400ms;
        },
        cap, 30ms));
}

::testing::AssertionResult WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds cap,
                                     std::chrono::milliseconds step) {
    const auto until = Clock::now() + cap;
    while (Clock::now() < until) {
        if (done()) return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(step);
    }
    return done() ? ::testing::AssertionSuccess() : NotWithin(cap);
}

std::vector<std::string> ArgList(std::initializer_list<Arg> args) {
    std::vector<std::string> out;
    for (const Arg& a : args) out.insert(out.end(), a.parts.begin(), a.parts.end());
    return out;
}

RunResult RunTool(const std::vector<std::string>& argv, const std::string& display, std::chrono::milliseconds cap) {
    RunResult result;
    if (argv.empty()) return result;
    std::vector<std::string> env = EnvironmentOn(display), arguments = argv;
    std::vector<char*> envp = Pointers(env), args = Pointers(arguments);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return result;
    }
    kvrfixture::ChildProcess child(pid);
    const auto until = Clock::now() + cap;
    bool overran = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) {
            overran = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the program closed its output: it is ending
        result.output.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (overran || !child.WaitExit(static_cast<int>(std::max<long>(left.count(), 0)))) {
        child.Signal(SIGKILL);
        child.WaitExit(-1);
        return result;
    }
    result.exit_code = child.ExitCode();
    return result;
}

::testing::AssertionResult RunXdotool(std::initializer_list<Arg> args, const std::string& display) {
    std::vector<std::string> argv = {"xdotool"};
    const std::vector<std::string> rest = ArgList(args);
    argv.insert(argv.end(), rest.begin(), rest.end());
    const RunResult r = RunTool(argv, display);
    if (r.exit_code == 0) return ::testing::AssertionSuccess();
    std::string command;
    for (const std::string& a : argv) command += (command.empty() ? "" : " ") + a;
    return ::testing::AssertionFailure() << command << " ended with " << r.exit_code << ": " << r.output;
}

namespace {

// The X server a local display name (":N" or ":N.S") stands for now: the process in its lock
// file, while it runs; 0 when there is none.
pid_t ServerOf(const std::string& display) {
    if (display.size() < 2 || display[0] != ':') return 0;
    const int number = std::atoi(display.c_str() + 1);
    std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
    long pid = 0;
    if (!(lock >> pid) || pid <= 0) return 0;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM ? static_cast<pid_t>(pid) : 0;
}

// One reader of the whole screen kept per thread for the display last shot: a new connection
// and shared segment for each shot cost the test and the server more than the shot itself.
// It is never destroyed at exit (its server may have ended by then, and a word to a dead
// server ends the process).
struct KeptScreen {
    std::string display;
    pid_t server = 0;
    std::unique_ptr<screenwatch::ScreenWatcher> watcher;
};
thread_local KeptScreen* t_kept = nullptr;

screenwatch::ScreenWatcher* KeptWatcher(const std::string& requested) {
    const char* fromEnv = std::getenv("DISPLAY");
    const std::string display = requested.empty() ? std::string(fromEnv ? fromEnv : "") : requested;
    const pid_t server = ServerOf(display);
    if (!t_kept) t_kept = new KeptScreen;
    KeptScreen& kept = *t_kept;
    if (kept.watcher && (kept.display != display || kept.server != server)) {
        if (ServerOf(kept.display) != kept.server) kept.watcher->Abandon();
        kept.watcher.reset();
    }
    if (!server) return nullptr;
    if (!kept.watcher) {
        auto made = std::make_unique<screenwatch::ScreenWatcher>(display);
        if (!made->Ok()) return nullptr;
        kept = {display, server, std::move(made)};
    }
    return kept.watcher.get();
}

}  // namespace

// Read straight from the server: a shot through a screenshot program costs the best part of
// a second, and the waits that poll the screen take many.
gfx::Image ScreenShot(const std::string& display) {
    if (screenwatch::ScreenWatcher* kept = KeptWatcher(display)) return kept->Read() ? kept->Shot() : gfx::Image();
    screenwatch::ScreenWatcher watcher(display);
    return watcher.Read() ? watcher.Shot() : gfx::Image();
}

std::string ShownWindows(const std::string& title, long pid, const std::string& display) {
    if (screenwatch::ScreenWatcher* kept = KeptWatcher(display)) {
        std::string ids;
        for (unsigned long id : kept->ViewableWindows(title, pid)) ids += std::to_string(id) + "\n";
        return ids;
    }
    if (pid > 0) return RunTool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, display).output;
    std::string pattern = "^";
    for (char c : title) {
        if (std::strchr(".[]()*+?{}|^$\\", c)) pattern += '\\';
        pattern += c;
    }
    return RunTool({"xdotool", "search", "--onlyvisible", "--name", pattern + "$"}, display).output;
}

gfx::Image RegionShot(int x, int y, int width, int height, const std::string& display) {
    if (width <= 0 || height <= 0) return {};
    screenwatch::ScreenWatcher watcher(display, screenwatch::Region{x, y, width, height});
    return watcher.Read() ? watcher.Shot() : gfx::Image();
}

uint32_t PixelAt(const gfx::Image& shot, int x, int y) {
    if (shot.empty() || x < 0 || y < 0 || x >= shot.width() || y >= shot.height()) return kNoPixel;
    return gfx::rgb_of(shot.pixel(x, y));
}

int Distance(uint32_t a, uint32_t b) {
    int most = 0;
    for (int shift : {16, 8, 0})
        most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return most;
}

bool Close(uint32_t a, uint32_t b, int tolerance) { return Distance(a, b) <= tolerance; }

::testing::AssertionResult Near(const gfx::Image& shot, int x, int y, uint32_t want, int tolerance) {
    const uint32_t got = PixelAt(shot, x, y);
    if (got == kNoPixel) return ::testing::AssertionFailure() << "no pixel at " << x << "," << y;
    if (Close(got, want, tolerance)) return ::testing::AssertionSuccess();
    char text[80];
    std::snprintf(text, sizeof text, "pixel %d,%d is %06X, expected %06X", x, y, got, want);
    return ::testing::AssertionFailure() << text;
}

void UseDisplayForPrograms(const std::string& display) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("QUORVANE_NO_MODAL", "1", 1);
    setenv("QUORVANE_LANG", "ENG", 1);
    // The programs keep standard output quiet; their log lines come on standard error.
    setenv("QUORVANE_DEBUG_OUTPUT", "1", 1);
    unsetenv("QUORVANE_RESOURCE_DIR");
}

bool WindowManagerRunning(const std::string& display) {
    // The manager names itself on the root early in its start; it manages windows only once
    // it has put up its client list and work area, and a window mapped before that is adopted
    // at a place of its own.
    const std::string root =
        RunTool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST", "_NET_WORKAREA"}, display).output;
    for (const char* shown : {"_NET_SUPPORTING_WM_CHECK(WINDOW): window id", "_NET_CLIENT_LIST(WINDOW)", "_NET_WORKAREA("})
        if (root.find(shown) == std::string::npos) return false;
    return true;
}

namespace {

// Whether the window manager of `display` answers a question within `cap`: asked for the
// frame it would give an unmapped window of ours, it puts _NET_FRAME_EXTENTS on the window.
bool WindowManagerAnswers(const std::string& display, std::chrono::milliseconds cap) {
    ::Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
    const ::Window probe = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(x, probe, PropertyChangeMask);
    const Atom extents = XInternAtom(x, "_NET_FRAME_EXTENTS", False);
    XEvent ask {};
    ask.xclient.type = ClientMessage;
    ask.xclient.window = probe;
    ask.xclient.message_type = XInternAtom(x, "_NET_REQUEST_FRAME_EXTENTS", False);
    ask.xclient.format = 32;
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureNotifyMask | SubstructureRedirectMask, &ask);
    XFlush(x);
    bool answered = false;
    const auto until = Clock::now() + cap;
    while (!answered && Clock::now() < until) {
        while (!answered && XPending(x) > 0) {
            XEvent event;
            XNextEvent(x, &event);
            answered = event.type == PropertyNotify && event.xproperty.window == probe &&
                       event.xproperty.atom == extents && event.xproperty.state == PropertyNewValue;
        }
        // Until the server has more to say, or a tenth of a second for the cap to be looked at.
        pollfd ready {ConnectionNumber(x), POLLIN, 0};
        if (!answered) poll(&ready, 1, 100);
    }
    XDestroyWindow(x, probe);
    XCloseDisplay(x);
    return answered;
}

}  // namespace

ManagedDisplay::ManagedDisplay(const std::string& screen, const std::string& wmLog) {
    // A window manager that cannot open a fresh display (seen now and then on a loaded
    // machine) ends at once; a new display is tried then, a few times.
    for (int attempt = 0; attempt < 3 && m_name.empty(); ++attempt) {
        if (attempt > 0) Stop();
        Start(screen, wmLog);
    }
}

void ManagedDisplay::Start(const std::string& screen, const std::string& wmLog) {
    m_display = std::make_unique<kvrfixture::VirtualDisplay>(screen);
    if (m_display->Display().empty()) {
        m_error = m_display->Error();
        return;
    }
    const std::string name = m_display->Display();
    std::vector<std::string> env = EnvironmentOn(name);
    std::vector<char*> envp = Pointers(env);
    char program[] = "openbox";
    char* argv[] = {program, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!wmLog.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, wmLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_error = std::string("cannot start openbox: ") + std::strerror(rc);
        return;
    }
    m_wm = std::make_unique<kvrfixture::ChildProcess>(pid);
    bool wmEnded = false;
    if (!WaitUntil([&] { return WindowManagerRunning(name) || (wmEnded = m_wm->WaitExit(0)); }, 30s, 100ms)) {
        m_error = "the window manager did not take the display within 30 s";
        return;
    }
    if (wmEnded) {
        m_error = "the window manager ended at its start";
        return;
    }
    // The manager answers from its event loop alone: once it has, its start is over and each
    // window mapped from then on is managed as it comes.
    if (!WindowManagerAnswers(name, 30s)) {
        m_error = "the window manager did not answer within 30 s";
        return;
    }
    m_name = name;
    m_error.clear();
}

void ManagedDisplay::Stop() {
    // The window manager goes before its display.
    if (m_wm && m_wm->Signal(SIGTERM) && !m_wm->WaitExit(2000)) m_wm->Signal(SIGKILL);
    m_wm.reset();
    m_display.reset();
}

ManagedDisplay::~ManagedDisplay() { Stop(); }

long long CpuTicksOf(int pid) {
    if (pid < 0) return -1;
    std::ifstream in(pid == 0 ? std::string("/proc/self/stat") : "/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = -1, stime = -1;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

}  // namespace wintest
