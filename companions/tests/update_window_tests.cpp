// The real updater with its window on a private display with a window manager, fetching a
// signed list from nginx on loopback for an install under the test's folder: the progress
// the window shows, the keys that must not close it, a download that stalls, and a run that
// goes through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "platform/clock.h"
#include "platform/ipc.h"
#include "platform/registry.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/testweb/back_office_server.h"
#include "testing/testweb/fault_server.h"
#include "testing/testweb/nginx_server.h"
#include "testing/testweb/recording_server.h"
#include "testing/window_test_support.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace update_window_tests {

namespace {

using kvrfixture::Env;
using kvrfixture::ReadFile;

std::string Bin() { return Env("QUORVANE_BIN_DIR"); }
std::string State() { return Env("QUORVANE_STATE_DIR"); }
std::string UpdaterLog() { return State() + "/QuorvaneUpdate.log"; }
std::string IniFile() { return Env("QUORVANE_CONFIG_DIR") + "/vs.ini"; }

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    return static_cast<bool>(
        wintest::WaitUntil(done, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(30)));
}

bool Logged(const std::string& text) { return ReadFile(UpdaterLog()).find(text) != std::string::npos; }

std::string Md5(const std::string& data) {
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

std::string Entry(const std::string& name, const std::string& content) {
    return "<file name=\"" + name + "\" size=\"" + std::to_string(content.size()) + "\" checksum=\"" + Md5(content) +
           "\" version=\"1\"/>";
}

// The updater, started by the test, its output in a file.
struct Updater {
    pid_t pid = -1;
    int status = -1;
    std::string out;

    // `program`: the test build's updater, or the one that ships.
    Updater(const std::vector<std::string>& env, std::vector<std::string> args,
            const std::string& program = "UpdaterTestKey") {
        static int n = 0;
        out = State() + "/updater-out-" + std::to_string(n++);
        pid = fork();
        if (pid == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            for (const std::string& e : env) putenv(strdup(e.c_str()));
            const std::string exe = Bin() + "/" + program;
            std::vector<char*> argv {const_cast<char*>(exe.c_str())};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
    }
    bool WaitExit(int timeoutMs) {
        if (pid <= 0) return true;
        const uint64_t until = platform::NowMs() + timeoutMs;
        for (;;) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return true;
            }
            if (platform::NowMs() >= until) return false;
            platform::SleepMs(20);
        }
    }
    bool Running() const { return pid > 0 && kill(pid, 0) == 0; }
    ~Updater() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
};

class UpdateWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display = new wintest::ManagedDisplay("1280x900x24");
        ASSERT_FALSE(display->Display().empty()) << display->Error();
        wintest::UseDisplayForPrograms(display->Display());
    }
    static void TearDownTestSuite() {
        delete display;
        display = nullptr;
    }

    void SetUp() override {
        install = dir.path() + "/install";
        www = dir.path() + "/www";
        home = dir.path() + "/home";
        for (const std::string& d : {install + "/bin", www + "/update/reader", www + "/install", home + "/data",
                                     home + "/config", home + "/Desktop", dir.path() + "/tmp"})
            ASSERT_EQ(std::system(("mkdir -p '" + d + "'").c_str()), 0);
        // The install: its launcher (which marks the folder as the product's), a file the
        // update replaces, the manual-setup prompt and a reader that only notes its start.
        Script("Ambrolinth", "exit 0");
        Script("Castelbrook", "printf '%s\\n' \"$@\" > '" + dir.path() + "/castelbrook-args'");
        Script("QuorvaneReader", "printf '%s\\n' \"$@\" > '" + dir.path() + "/reader-args'");
        std::ofstream(install + "/bin/Viewer.dll") << "old viewer";
        ASSERT_TRUE(registry.SetString(kKey, "InstallFolder", install));
        unlink(UpdaterLog().c_str());
    }
    void TearDown() override { registry.DeleteValue(kKey, "InstallFolder"); }

    void Script(const std::string& name, const std::string& body) {
        const std::string path = install + "/bin/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
    }

    // Serves the signed list from nginx (with `rate` as its speed limit) naming `entries` in
    // the install's "bin" folder, their files under `baseUrl` (nginx's own when empty).
    void Publish(const std::string& entries, const std::string& rate = "", std::string baseUrl = "",
                 uint64_t listSerial = 0) {
        testweb::NginxOptions options {www};
        options.limit_rate = rate;
        nginx = std::make_unique<testweb::NginxServer>(options);
        if (baseUrl.empty()) baseUrl = nginx->Url("files");
        static uint64_t serial = static_cast<uint64_t>(std::time(nullptr)) * 100;
        const std::string xml = "<?xml version=\"1.0\"?><update><baseurl location=\"" + baseUrl +
                                "\"/><updatetree><folder name=\"bin\">" + entries + "</folder></updatetree></update>";
        const std::string line = "serial=" + std::to_string(listSerial ? listSerial : ++serial) + "\n";
        std::ofstream(www + "/update/reader/update.xml") << xml;
        std::ofstream(dir.path() + "/signed") << line << xml;
        const std::string key = Bin() + "/../test-keys/update-test-private.pem";
        const std::string sign = "openssl pkeyutl -sign -rawin -inkey '" + key + "' -in '" + dir.path() +
                                 "/signed' -out '" + dir.path() + "/sig'";
        ASSERT_EQ(std::system(sign.c_str()), 0) << sign;
        std::ofstream(www + "/update/reader/update.xml.sig") << line << ReadFile(dir.path() + "/sig");
        // The list server is this nginx; failure reports go to the test's back office; the
        // portals refuse.
        std::ofstream(IniFile()) << "[Connect]\r\nUseAgentString=0\r\n[Update]\r\nListServer1=" << nginx->Url("")
                                 << "\r\nListServer2=http://127.0.0.1:1\r\nListServer3=http://127.0.0.1:1\r\n"
                                 << "Portal1=http://127.0.0.1:1\r\nPortal2=http://127.0.0.1:1\r\n"
                                 << "BackOffice1=" << office.Host() << "\r\nBackOffice2=" << office.Host() << "\r\n"
                                 << "NoticeServer=" << nginx->Url("") << "\r\n";
    }
    void FileOnServer(const std::string& name, const std::string& content) {
        ASSERT_EQ(std::system(("mkdir -p '" + www + "/files/bin'").c_str()), 0);
        std::ofstream(www + "/files/bin/" + name) << content;
    }

    std::unique_ptr<Updater> Start(std::vector<std::string> args = {"\"@app=QuorvaneReader.exe\"", "\"@test\""},
                                   const std::string& program = "UpdaterTestKey",
                                   const std::vector<std::string>& moreEnv = {}) {
        // The desktop's folders of the user, and of all users for a run as root.
        std::vector<std::string> env {"QUORVANE_RESOURCE_DIR=" + Bin(), "TMPDIR=" + dir.path() + "/tmp",
                                      "HOME=" + home, "XDG_DATA_HOME=" + home + "/data",
                                      "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_DIRS=" + home + "/data",
                                      "XDG_CONFIG_DIRS=" + home + "/config"};
        env.insert(env.end(), moreEnv.begin(), moreEnv.end());
        return std::make_unique<Updater>(env, std::move(args), program);
    }

    static std::string Window(const std::string& name) {
        const auto found = wintest::RunTool({"xdotool", "search", "--onlyvisible", "--name", name});
        return found.exit_code == 0 ? found.output.substr(0, found.output.find('\n')) : std::string();
    }
    // A window of that name other than `other`, visible now; empty when there is none.
    static std::string WindowOtherThan(const std::string& name, const std::string& other) {
        const auto found = wintest::RunTool({"xdotool", "search", "--onlyvisible", "--name", name});
        std::istringstream lines(found.output);
        for (std::string id; std::getline(lines, id);)
            if (!id.empty() && id != other) return id;
        return std::string();
    }
    static bool Geometry(const std::string& window, int& x, int& y, int& width, int& height) {
        const std::string shell = wintest::RunTool({"xdotool", "getwindowgeometry", "--shell", window}).output;
        const size_t at = shell.find("X=");
        return at != std::string::npos &&
               std::sscanf(shell.c_str() + at, "X=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &x, &y, &width, &height) == 4;
    }

    static constexpr const char* kKey = "SOFTWARE\\Brenhaven\\Quorvane KVR\\Reader";
    static wintest::ManagedDisplay* display;
    kvrfixture::TempDir dir;
    std::string install, www, home;
    platform::Registry registry;
    testweb::TestBackOffice office;
    std::unique_ptr<testweb::NginxServer> nginx;
};
wintest::ManagedDisplay* UpdateWindow::display = nullptr;

// The filled bars in the shot inside the window: bands of rows holding a run of the bars'
// colour at least `run` pixels long, each with the number of text strokes (bar-coloured
// pieces on the light empty part) to the right of its filled run.
struct BarBand {
    int top = 0, bottom = 0, strokes = 0;
};
std::vector<BarBand> FilledBars(const gfx::Image& shot, int x, int y, int width, int height, int run) {
    std::vector<BarBand> bands;
    for (int py = y; py < y + height; ++py) {
        int longest = 0, current = 0, runEnd = 0;
        for (int px = x; px < x + width; ++px) {
            current = wintest::Close(wintest::PixelAt(shot, px, py), 0x245EDC, 10) ? current + 1 : 0;
            if (current > longest) longest = current, runEnd = px;
        }
        if (longest < run) continue;
        int strokes = 0;
        bool inStroke = false;
        for (int px = runEnd + 3; px < x + width; ++px) {
            const bool bar = wintest::Distance(wintest::PixelAt(shot, px, py), 0x245EDC) < 60;
            strokes += bar && !inStroke;
            inStroke = bar;
        }
        if (!bands.empty() && bands.back().bottom == py - 1) {
            bands.back().bottom = py;
            bands.back().strokes += strokes;
        } else {
            bands.push_back({py, py, strokes});
        }
    }
    return bands;
}

// How far the bars are filled: the longest run of the bars' colour on a row of the window.
int FilledRun(const gfx::Image& shot, int x, int y, int width, int height) {
    int longest = 0;
    for (int py = y; py < y + height; ++py)
        for (int px = x, current = 0; px < x + width; ++px) {
            current = wintest::Close(wintest::PixelAt(shot, px, py), 0x245EDC, 10) ? current + 1 : 0;
            longest = std::max(longest, current);
        }
    return longest;
}

TEST_F(UpdateWindow, ShowsItsProgressAndOnlyItsCloseButtonEndsIt) {
    // About 40 s of download at this speed: the window is looked at meanwhile.
    const std::string big(2560 * 1024, 'v');
    FileOnServer("Viewer.dll", big);
    Publish(Entry("Viewer.dll", big), "64k");
    auto updater = Start();
    std::string window;
    ASSERT_TRUE(WaitFor([&] { return !(window = Window("Updating Quorvane Reader")).empty(); }, 30000))
        << ReadFile(UpdaterLog()) << ReadFile(updater->out);
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(Geometry(window, x, y, width, height));

    // Both bars fill as the file arrives, each with its text ("x KB / y KB" on the current
    // file's) drawn across its empty part in the bar colour.
    std::vector<BarBand> bars;
    ASSERT_TRUE(WaitFor(
        [&] {
            bars = FilledBars(wintest::ScreenShot(), x, y, width, height, 15);
            return bars.size() == 2 && bars[0].bottom - bars[0].top >= 10 && bars[1].bottom - bars[1].top >= 10;
        },
        30000))
        << ReadFile(UpdaterLog()) << " bands: " << bars.size();
    for (const BarBand& band : bars) EXPECT_GT(band.strokes, 20) << band.top;

    // Enter and Escape leave it open and working.
    for (const char* key : {"Return", "Escape", "KP_Enter"}) {
        EXPECT_TRUE(wintest::RunXdotool({"windowactivate", "--sync", window}));
        EXPECT_TRUE(wintest::RunXdotool({"key", key}));
    }
    // The window takes the keys it has been sent before it draws again, as a window's events
    // come before its drawing: once the bars have been drawn further twice after the keys
    // went (the first drawing may have been under way as they came), the keys were handled
    // and the window still works.
    for (int advance = 0; advance < 2; ++advance) {
        const int filled = FilledRun(wintest::ScreenShot(), x, y, width, height);
        ASSERT_TRUE(WaitFor([&] { return FilledRun(wintest::ScreenShot(), x, y, width, height) > filled; }, 30000))
            << "the bars stayed at " << filled << " px after the keys; " << ReadFile(UpdaterLog());
    }
    EXPECT_TRUE(updater->Running());
    EXPECT_FALSE(Window("Updating Quorvane Reader").empty());

    // The window manager's close (what its close button asks) ends it; nothing is replaced.
    EXPECT_TRUE(wintest::RunXdotool({"windowactivate", "--sync", window}));
    EXPECT_TRUE(wintest::RunXdotool({"key", "alt+F4"}));
    ASSERT_TRUE(updater->WaitExit(20000)) << ReadFile(UpdaterLog());
    EXPECT_TRUE(Logged("the update window was closed"));
    EXPECT_EQ(ReadFile(install + "/bin/Viewer.dll"), "old viewer");
}

// The updater that ships accepts no list over plain http, whatever the build's options: only
// the test build's updater does. And a state folder that remembers no serial (a fresh install,
// another user, a cleared folder) still refuses a list older than the one the program was
// built with.
TEST_F(UpdateWindow, PlainHttpAndListsOlderThanTheReleaseAreRefused) {
    FileOnServer("Viewer.dll", "new viewer");
    Publish(Entry("Viewer.dll", "new viewer"));
    auto shipped = Start({"\"@app=QuorvaneReader.exe\"", "\"@test\""}, "Updater");
    ASSERT_TRUE(shipped->WaitExit(60000)) << ReadFile(UpdaterLog()) << ReadFile(shipped->out);
    EXPECT_TRUE(Logged("update.xml refused: not an https address")) << ReadFile(UpdaterLog());
    EXPECT_EQ(ReadFile(install + "/bin/Viewer.dll"), "old viewer");

    const std::string fresh = dir.path() + "/fresh-state";
    ASSERT_EQ(std::system(("mkdir -p '" + fresh + "'").c_str()), 0);
    const std::string freshLog = fresh + "/QuorvaneUpdate.log";
    struct Case {
        uint64_t serial;
        bool accepted;
    } cases[] = {{999999, false}, {1000000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        ::unlink((fresh + "/update-list-serial").c_str());
        Publish(Entry("Viewer.dll", "new viewer"), "", "", c.serial);
        auto updater = Start({"\"@app=QuorvaneReader.exe\"", "\"@test\""}, "UpdaterTestKey",
                             {"QUORVANE_STATE_DIR=" + fresh});
        ASSERT_TRUE(updater->WaitExit(60000)) << ReadFile(freshLog) << ReadFile(updater->out);
        const std::string log = ReadFile(freshLog);
        EXPECT_EQ(log.find("serial 999999 is older than the release's list 1000000") != std::string::npos, !c.accepted)
            << log;
        EXPECT_EQ(log.find("xml open ok") != std::string::npos, c.accepted) << log;
    }
    EXPECT_EQ(ReadFile(install + "/bin/Viewer.dll"), "new viewer");
}

// A file server that sends half of a file and then nothing, and one that never answers.
TEST_F(UpdateWindow, AStalledDownloadIsReportedAndTheManualSetupOffered) {
    struct Case {
        const char* name;
        bool answers;
        const char* stall;
    } cases[] = {
        {"half a file", true, "Viewer.dll : 다운로드 응답 없음 (1024/2048) / "},
        {"no answer", false, "Viewer.dll : 다운로드 응답 없음 (0/2048) / "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(UpdaterLog().c_str());
        unlink((dir.path() + "/castelbrook-args").c_str());
        testweb::Answer half = testweb::Answer::Raw("HTTP/1.1 200 OK\r\nContent-Length: 2048\r\n\r\n" +
                                                    std::string(1024, 'h'));
        half.holdAfter = true;
        testweb::RecordingServer files(c.answers ? half : testweb::Answer::Held());
        const size_t reportsBefore = office.RequestCount();
        Publish(Entry("Viewer.dll", std::string(2048, 'n')), "", files.Host() + "/files");
        const uint64_t started = platform::NowMs();
        auto updater = Start();
        ASSERT_TRUE(WaitFor([&] { return Logged(c.stall); }, 30000)) << ReadFile(UpdaterLog());
        // Caught by the window's watch, not by the transfer's own much longer limit.
        EXPECT_LT(platform::NowMs() - started, 25000u);
        ASSERT_TRUE(WaitFor([&] { return office.RequestCount() > reportsBefore; }, 30000));
        const auto requests = office.Requests();
        EXPECT_NE(requests.back().Path().find("AddReaderUserOpinion.asp"), std::string::npos)
            << requests.back().Path();
        ASSERT_TRUE(WaitFor([&] { return !ReadFile(dir.path() + "/castelbrook-args").empty(); }, 30000))
            << ReadFile(UpdaterLog());
        const std::string args = ReadFile(dir.path() + "/castelbrook-args");
        EXPECT_EQ(args.find("filename:"), 0u) << args;
        EXPECT_NE(args.find("|appname:reader|mode:update|\n"), std::string::npos) << args;
        EXPECT_EQ(args.find('\n'), args.size() - 1) << "one argument: " << args;
        ASSERT_TRUE(updater->WaitExit(30000)) << ReadFile(UpdaterLog());
        EXPECT_EQ(ReadFile(install + "/bin/Viewer.dll"), "old viewer");
        // The user is told in the window's language, not with the report's text.
        EXPECT_TRUE(Logged("message 133: The update server stopped answering")) << ReadFile(UpdaterLog());
        files.Stop();
    }
}

// CI runs as root, the elevated road: the files are replaced, the user is told to start the
// reader, and nothing is started.
TEST_F(UpdateWindow, AnElevatedRunReplacesTheFilesAndStartsNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "the elevated road needs root";
    FileOnServer("Viewer.dll", "new viewer");
    Publish(Entry("Viewer.dll", "new viewer"));
    auto updater = Start();
    ASSERT_TRUE(updater->WaitExit(60000)) << ReadFile(UpdaterLog());
    EXPECT_EQ(ReadFile(install + "/bin/Viewer.dll"), "new viewer");
    EXPECT_TRUE(Logged("message 131")) << ReadFile(UpdaterLog());
    EXPECT_EQ(access((dir.path() + "/reader-args").c_str(), F_OK), -1);
    EXPECT_EQ(access((dir.path() + "/castelbrook-args").c_str(), F_OK), -1);
}

// An install from a web page: the notice from the update server, a folder typed by the user,
// the files fetched into it, the install record naming it and the desktop's entries made.
TEST_F(UpdateWindow, AnInstallRunShowsTheNoticeAndInstallsIntoTheTypedFolder) {
    registry.DeleteValue(kKey, "InstallFolder");
    std::string notice;
    for (int i = 0; i < 40; ++i) notice += "NOTICE MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM\n";
    std::ofstream(www + "/install/notice.html") << notice;
    // The product's programs come with the install; the desktop's entries start them.
    const std::string launcher = "#!/bin/sh\nexit 0\n", reader = "#!/bin/sh\nexit 0\n";
    FileOnServer("Viewer.dll", "new viewer");
    FileOnServer("Ambrolinth", launcher);
    FileOnServer("QuorvaneReader", reader);
    Publish(Entry("Viewer.dll", "new viewer") + Entry("Ambrolinth", launcher) + Entry("QuorvaneReader", reader));
    const std::string chosen = dir.path() + "/chosen place/Quorvane";
    const std::vector<std::string> args {"\"@cmd=quorvane://book/7\"", "\"@install\"", "\"@app=Ambrolinth.exe\"",
                                         "\"@test\""};
    auto updater = Start(args);
    std::string window;
    ASSERT_TRUE(WaitFor([&] { return !(window = Window("Installing Quorvane Reader")).empty(); }, 30000))
        << ReadFile(UpdaterLog());
    ASSERT_TRUE(WaitFor([] { return Logged("notice.html: shown"); },
                        30000))
        << ReadFile(UpdaterLog());
    // The notice's lines of text fill the notice control: many dark pixels in the dialog.
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(Geometry(window, x, y, width, height));
    int dark = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            const gfx::Image shot = wintest::ScreenShot();
            dark = 0;
            for (int py = y; py < y + height * 3 / 4; ++py)
                for (int px = x; px < x + width; ++px) dark += (wintest::PixelAt(shot, px, py) & 0xFFFFFF) < 0x404040;
            return dark > 2000;
        },
        10000))
        << dark;
    EXPECT_TRUE(wintest::RunXdotool({"windowactivate", "--sync", window}));
    EXPECT_TRUE(wintest::RunXdotool({"key", "Return"}));

    // The folder dialog: a folder that cannot be made (a file stands in its way) keeps it open
    // with its message; then the typed folder wins over the offered one.
    std::string folderWindow;
    ASSERT_TRUE(WaitFor([&] { return !(folderWindow = WindowOtherThan("Installing Quorvane Reader", window)).empty(); },
                        20000))
        << ReadFile(UpdaterLog());
    std::ofstream(dir.path() + "/in the way") << "a file";
    EXPECT_TRUE(wintest::RunXdotool({"windowactivate", "--sync", folderWindow}));
    EXPECT_TRUE(wintest::RunXdotool({"key", "ctrl+a"}));
    EXPECT_TRUE(wintest::RunXdotool({"type", "--delay", "5", dir.path() + "/in the way/Quorvane"}));
    EXPECT_TRUE(wintest::RunXdotool({"key", "Return"}));
    ASSERT_TRUE(WaitFor([] { return Logged("message 120: "); }, 10000)) << ReadFile(UpdaterLog());
    // Whatever the refused folder set off has been drawn: the folder dialog stays.
    EXPECT_TRUE(wintest::WaitUntilScreenStill());
    EXPECT_EQ(WindowOtherThan("Installing Quorvane Reader", window), folderWindow);
    EXPECT_FALSE(Window("Installing Quorvane Reader").empty());
    EXPECT_TRUE(updater->Running());
    EXPECT_TRUE(wintest::RunXdotool({"windowactivate", "--sync", folderWindow}));
    EXPECT_TRUE(wintest::RunXdotool({"key", "ctrl+a"}));
    EXPECT_TRUE(wintest::RunXdotool({"type", "--delay", "5", chosen}));
    EXPECT_TRUE(wintest::RunXdotool({"key", "Return"}));

    ASSERT_TRUE(updater->WaitExit(60000)) << ReadFile(UpdaterLog());
    EXPECT_TRUE(Logged("install folder " + chosen)) << ReadFile(UpdaterLog());
    EXPECT_EQ(ReadFile(chosen + "/bin/Viewer.dll"), "new viewer");
    EXPECT_EQ(platform::Registry().GetString(kKey, "InstallFolder").value_or(""), chosen);
    const auto entries = wintest::RunTool({"find", home, "-name", "*.desktop"}).output;
    EXPECT_NE(entries.find("/applications/"), std::string::npos) << entries;
}

TEST_F(UpdateWindow, AMissingNoticeShowsItsFailureTextAndCancelEndsTheRun) {
    registry.DeleteValue(kKey, "InstallFolder");
    FileOnServer("Viewer.dll", "new viewer");
    Publish(Entry("Viewer.dll", "new viewer"));
    auto updater = Start({"\"@cmd=quorvane://book/7\"", "\"@install\"", "\"@app=Ambrolinth.exe\"", "\"@test\""});
    std::string window;
    ASSERT_TRUE(WaitFor([&] { return !(window = Window("Installing Quorvane Reader")).empty(); }, 30000))
        << ReadFile(UpdaterLog());
    ASSERT_TRUE(WaitFor([] { return Logged("notice.html: failure text"); }, 30000)) << ReadFile(UpdaterLog());
    EXPECT_TRUE(wintest::RunXdotool({"windowactivate", "--sync", window}));
    EXPECT_TRUE(wintest::RunXdotool({"key", "Escape"}));
    ASSERT_TRUE(updater->WaitExit(20000)) << ReadFile(UpdaterLog());
    EXPECT_FALSE(Logged("install folder")) << ReadFile(UpdaterLog());
    EXPECT_EQ(wintest::RunTool({"find", home, "-name", "*.desktop"}).output, "");
}

// The real reader, run from the install, holds a book when the update starts: the updater asks
// it to quit and replaces the files once it has gone. A reader that no longer answers (stopped
// here) is ended after its grace time instead.
TEST_F(UpdateWindow, TheInstallsReaderGoesBeforeItsFilesAreReplaced) {
    const std::string book = dir.path() + "/book.kvr";
    const std::string make = Bin() + "/kvrfixture shapes '" + book + "' --pages 3 >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    ASSERT_EQ(std::system(("cp '" + Bin() + "/QuorvaneReader' '" + install + "/bin/QuorvaneReader'").c_str()), 0);
    const std::string readerLog = State() + "/quorvane.log";
    for (const bool hangs : {false, true}) {
        SCOPED_TRACE(hangs ? "a reader that hangs" : "a reader that answers");
        unlink(readerLog.c_str());
        unlink(UpdaterLog().c_str());
        std::ofstream(install + "/bin/Viewer.dll") << "old viewer";
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open((State() + "/reader.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            setenv("QUORVANE_RESOURCE_DIR", Bin().c_str(), 1);
            setenv("LD_LIBRARY_PATH", Bin().c_str(), 1);
            const std::string exe = install + "/bin/QuorvaneReader";
            execl(exe.c_str(), exe.c_str(), "quorvanereader", book.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        kvrfixture::ChildProcess reader(pid);
        ASSERT_TRUE(reader.Started());
        ASSERT_TRUE(WaitFor([&] { return ReadFile(readerLog).find("Open document") != std::string::npos; }, 60000))
            << ReadFile(readerLog) << ReadFile(State() + "/reader.out");
        if (hangs) {
            ASSERT_TRUE(reader.Signal(SIGSTOP));
        }
        FileOnServer("Viewer.dll", "new viewer");
        Publish(Entry("Viewer.dll", "new viewer"));
        auto updater = Start();
        ASSERT_TRUE(updater->WaitExit(90000)) << ReadFile(UpdaterLog());
        ASSERT_TRUE(reader.WaitExit(10000));
        const std::string log = ReadFile(UpdaterLog());
        EXPECT_NE(log.find("send the quit message to quorvane reader"), std::string::npos) << log;
        if (hangs) {
            EXPECT_TRUE(WIFSIGNALED(reader.Status()));
            EXPECT_NE(log.find("the reader does not answer"), std::string::npos) << log;
        } else {
            EXPECT_EQ(reader.ExitCode(), 0);
            EXPECT_NE(ReadFile(readerLog).find("the quit message came from updater.exe"), std::string::npos);
            EXPECT_NE(log.find("the reader has closed"), std::string::npos) << log;
        }
        // The files were replaced only after the reader had gone.
        EXPECT_LT(log.find("the reader"), log.find("Updated : "));
        EXPECT_EQ(ReadFile(install + "/bin/Viewer.dll"), "new viewer");
    }
}

// A reader whose book cannot take its new bookmark asks the user about it while it closes and
// keeps answering meanwhile: the updater waits its bound, then says the reader could not be
// closed and changes nothing. (The book's folder is mounted read-only for the reader alone,
// which needs root.)
TEST_F(UpdateWindow, AReaderThatCannotCloseKeepsTheInstallAsItWas) {
    const std::string folder = dir.path() + "/read-only";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    const std::string book = folder + "/marked.kvr", kva = dir.path() + "/one bookmark.kva";
    const std::string make = Bin() + "/kvrfixture shapes '" + book + "' --pages 3 >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    std::ofstream(kva) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Annotation>\n"
                          "<Bookmark page=\"0\" color=\"65280\" ratio=\"1.000000\" position=\"0\" "
                          "size=\"-30,120,30,20\" >kept</Bookmark>\n</Annotation>\n";
    if (geteuid() != 0 ||
        wintest::RunTool({"unshare", "-m", "--propagation", "private", "sh", "-c",
                          "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\"", folder})
                .exit_code != 0)
        GTEST_SKIP() << "no private read-only mount here (needs root)";
    ASSERT_EQ(std::system(("cp '" + Bin() + "/QuorvaneReader' '" + install + "/bin/QuorvaneReader'").c_str()), 0);
    const std::string wrapper = dir.path() + "/read-only-reader";
    std::ofstream(wrapper) << "#!/bin/sh\n"
                              "exec unshare -m --propagation private sh -c 'mount --bind \"$QV_RO\" \"$QV_RO\" && "
                              "mount -o remount,bind,ro \"$QV_RO\" && exec \"$QV_READER\" \"$@\"' sh \"$@\"\n";
    chmod(wrapper.c_str(), 0755);
    const std::string readerLog = State() + "/quorvane.log";
    unlink(readerLog.c_str());
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open((State() + "/reader.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        setenv("QV_RO", folder.c_str(), 1);
        setenv("QV_READER", (install + "/bin/QuorvaneReader").c_str(), 1);
        // The question on the way out stays up until someone answers it.
        setenv("QUORVANE_NO_MODAL", "0", 1);
        setenv("QUORVANE_RESOURCE_DIR", Bin().c_str(), 1);
        setenv("LD_LIBRARY_PATH", Bin().c_str(), 1);
        execl(wrapper.c_str(), wrapper.c_str(), "quorvanereader", book.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    kvrfixture::ChildProcess reader(pid);
    ASSERT_TRUE(reader.Started());
    ASSERT_TRUE(WaitFor([&] { return ReadFile(readerLog).find("Open document") != std::string::npos; }, 60000))
        << ReadFile(readerLog) << ReadFile(State() + "/reader.out");
    // A bookmark the book cannot take: imported through the reader's dialog.
    ASSERT_TRUE(platform::MessageChannel::Send("QuorvaneReader__", {0x0111, 32864, {}}, 15000).value_or(0) == 1);
    std::string dialog;
    ASSERT_TRUE(WaitFor([&] { return !(dialog = Window("Import Annotations")).empty(); }, 15000));
    // Each step waits for the dialog to have drawn what the one before brought up.
    wintest::WaitUntilScreenStill();
    EXPECT_TRUE(wintest::RunXdotool({"windowactivate", "--sync", dialog}));
    EXPECT_TRUE(wintest::RunXdotool({"key", "--clearmodifiers", "ctrl+l"}));
    wintest::WaitUntilScreenStill();
    EXPECT_TRUE(wintest::RunXdotool({"type", "--delay", "10", kva}));
    wintest::WaitUntilScreenStill();
    EXPECT_TRUE(wintest::RunXdotool({"key", "Return"}));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(readerLog).find("annotations imported from " + kva) != std::string::npos; },
                        15000))
        << ReadFile(readerLog);

    FileOnServer("Viewer.dll", "new viewer");
    Publish(Entry("Viewer.dll", "new viewer"));
    const std::string before = ReadFile(install + "/bin/Viewer.dll");
    auto updater = Start({"\"@app=Flatleaf.exe\"", "\"@test\""});
    ASSERT_TRUE(WaitFor([&] { return ReadFile(readerLog).find("cannot save annotation") != std::string::npos; }, 30000))
        << ReadFile(readerLog) << ReadFile(UpdaterLog());
    ASSERT_TRUE(updater->WaitExit(120000)) << ReadFile(UpdaterLog());
    const std::string log = ReadFile(UpdaterLog());
    EXPECT_NE(log.find("message 132: The reader could not be closed"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Updated : "), std::string::npos) << log;
    EXPECT_EQ(ReadFile(install + "/bin/Viewer.dll"), before);
    EXPECT_FALSE(reader.WaitExit(0));  // still there, still asking
    std::filesystem::remove_all(State() + "/recovery");
}

// The usual install belongs to the user, who runs the updater without rights of others: the
// reader with a new bookmark is asked to quit, saves it into its book and goes; the files are
// replaced while the window shows both bars; the reader comes back on its last book; the
// window is gone. Run here as an unprivileged user in children of the test (CI runs as root).
class UsersUpdate : public UpdateWindow {
protected:
    void SetUp() override {
        UpdateWindow::SetUp();
        user = dir.path() + "/user";
        for (const char* d : {"/state", "/config", "/run", "/home/data", "/home/config", "/home/.cache",
                                     "/tmp", "/books", "/install/bin"})
            ASSERT_EQ(std::system(("mkdir -p '" + user + d + "'").c_str()), 0);
        chmod(dir.path().c_str(), 0755);
        chmod((user + "/run").c_str(), 0700);
    }
    // Everything under the user's folder becomes the user's.
    void HandOver() {
        if (geteuid() == 0) {
            ASSERT_EQ(std::system(("chown -R 65534:65534 '" + user + "'").c_str()), 0);
        }
    }
    void UserEnvironment() const {
        setenv("QUORVANE_STATE_DIR", (user + "/state").c_str(), 1);
        setenv("QUORVANE_CONFIG_DIR", (user + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (user + "/run").c_str(), 1);
        setenv("XDG_CACHE_HOME", (user + "/home/.cache").c_str(), 1);
        setenv("HOME", (user + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (user + "/home/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (user + "/home/config").c_str(), 1);
        setenv("TMPDIR", (user + "/tmp").c_str(), 1);
        setenv("QUORVANE_RESOURCE_DIR", Bin().c_str(), 1);
        setenv("LD_LIBRARY_PATH", Bin().c_str(), 1);
        unsetenv("XDG_DATA_DIRS");
    }
    static bool DropRights() {
        if (geteuid() != 0) return true;
        return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
    }
    // A program started as the user, its output into `out`.
    kvrfixture::ChildProcess StartAsUser(const std::string& exe, const std::vector<std::string>& args,
                                         const std::string& out) const {
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            if (!DropRights()) _exit(126);
            UserEnvironment();
            std::vector<char*> argv {const_cast<char*>(exe.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        return kvrfixture::ChildProcess(pid);
    }
    // Runs `work` as the user in a child; its exit code (0 for success).
    int AsUser(const std::function<int()>& work) const {
        const pid_t pid = fork();
        if (pid == 0) {
            if (!DropRights()) _exit(126);
            UserEnvironment();
            _exit(work());
        }
        kvrfixture::ChildProcess child(pid);
        if (!child.WaitExit(60000)) return -1;
        return child.ExitCode();
    }
    // The bookmarks a book holds, as the dump tool reads them; -1 when it cannot tell.
    static int Bookmarks(const std::string& path) {
        const std::string json = wintest::RunTool({Bin() + "/kvrdump", path}).output;
        const size_t at = json.find("\"bookmarks\":");
        return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + 12);
    }
    std::string user;
};

// The user closes the window while a file still downloads: nothing is replaced, the reader
// the update made go comes back on its last book, and the run's private work folder goes
// with the updater.
TEST_F(UsersUpdate, ClosingTheWindowBringsTheReaderBackAndLeavesNoWorkFolder) {
    const std::string install = user + "/install", started = user + "/state/reader-args";
    for (const char* name : {"Ambrolinth", "Castelbrook"}) {
        std::ofstream(install + "/bin/" + name) << "#!/bin/sh\nexit 0\n";
        chmod((install + "/bin/" + name).c_str(), 0755);
    }
    std::ofstream(install + "/bin/QuorvaneReader") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << started << "'\n";
    chmod((install + "/bin/QuorvaneReader").c_str(), 0755);
    std::ofstream(install + "/bin/Viewer.dll") << "old viewer";
    ASSERT_TRUE(platform::Registry(user + "/config/registry.ini").SetString(kKey, "InstallFolder", install));
    // About 40 s at this speed: the window is closed long before the file is there.
    const std::string viewer(2560 * 1024, 'n');
    FileOnServer("Viewer.dll", viewer);
    Publish(Entry("Viewer.dll", viewer), "64k");
    ASSERT_EQ(std::system(("cp '" + IniFile() + "' '" + user + "/config/vs.ini'").c_str()), 0);
    HandOver();

    const std::string updaterOut = user + "/state/updater.out", updaterLog = user + "/state/QuorvaneUpdate.log";
    kvrfixture::ChildProcess updater =
        StartAsUser(Bin() + "/UpdaterTestKey", {"\"@app=Flatleaf.exe\"", "\"@test\""}, updaterOut);
    std::string window;
    ASSERT_TRUE(WaitFor([&] { return !(window = Window("Updating Quorvane Reader")).empty(); }, 60000))
        << ReadFile(updaterLog) << ReadFile(updaterOut);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(updaterLog).find("download from update server") != std::string::npos; },
                        30000))
        << ReadFile(updaterLog);
    // The run's work folder is there while it downloads.
    const std::string cache = user + "/home/.cache/quorvane";
    auto workFolders = [&] {
        int count = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(cache, ec))
            count += e.path().filename().string().find("quorvane-work-") != std::string::npos;
        return count;
    };
    EXPECT_EQ(workFolders(), 1);
    EXPECT_TRUE(wintest::RunXdotool({"windowactivate", "--sync", window}));
    EXPECT_TRUE(wintest::RunXdotool({"key", "alt+F4"}));
    ASSERT_TRUE(updater.WaitExit(60000)) << ReadFile(updaterLog);
    const std::string log = ReadFile(updaterLog);
    EXPECT_NE(log.find("the update window was closed"), std::string::npos) << log;
    EXPECT_EQ(ReadFile(install + "/bin/Viewer.dll"), "old viewer");
    EXPECT_EQ(ReadFile(started), "quorvanereader\n/openlastkvr=y\n") << log;
    EXPECT_EQ(workFolders(), 0);
    EXPECT_TRUE(Window("Updating Quorvane Reader").empty());
}

TEST_F(UsersUpdate, TheReaderSavesItsBookmarkAndComesBackOnItsLastBook) {
    const std::string install = user + "/install", book = user + "/books/book.kvr", kva = user + "/books/mark.kva";
    const std::string make = Bin() + "/kvrfixture shapes '" + book + "' --pages 3 >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    std::ofstream(kva) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Annotation>\n"
                          "<Bookmark page=\"0\" color=\"65280\" ratio=\"1.000000\" position=\"0\" "
                          "size=\"-30,120,30,20\" >kept</Bookmark>\n</Annotation>\n";
    const int bookmarksBefore = Bookmarks(book);
    ASSERT_GE(bookmarksBefore, 0);
    ASSERT_EQ(std::system(("cp '" + Bin() + "/QuorvaneReader' '" + install + "/bin/QuorvaneReader'").c_str()), 0);
    for (const char* name : {"Ambrolinth", "Castelbrook"}) {
        std::ofstream(install + "/bin/" + name) << "#!/bin/sh\nexit 0\n";
        chmod((install + "/bin/" + name).c_str(), 0755);
    }
    std::ofstream(install + "/bin/Viewer.dll") << "old viewer";
    ASSERT_TRUE(platform::Registry(user + "/config/registry.ini").SetString(kKey, "InstallFolder", install));
    // Slow enough for the window to be looked at while it works.
    const std::string viewer(768 * 1024, 'n');
    FileOnServer("Viewer.dll", viewer);
    Publish(Entry("Viewer.dll", viewer), "128k");
    ASSERT_EQ(std::system(("cp '" + IniFile() + "' '" + user + "/config/vs.ini'").c_str()), 0);
    HandOver();

    const std::string readerLog = user + "/state/quorvane.log", readerOut = user + "/state/reader.out";
    kvrfixture::ChildProcess reader =
        StartAsUser(install + "/bin/QuorvaneReader", {"quorvanereader", book}, readerOut);
    ASSERT_TRUE(reader.Started());
    ASSERT_TRUE(WaitFor([&] { return ReadFile(readerLog).find("Open document " + book) != std::string::npos; }, 60000))
        << ReadFile(readerOut);
    // A new bookmark, through the reader's import dialog.
    EXPECT_EQ(AsUser([] {
                  const auto answer = platform::MessageChannel::Send("QuorvaneReader__", {0x0111, 32864, {}}, 15000);
                  return answer && *answer == 1 ? 0 : 1;
              }),
              0);
    std::string dialog;
    ASSERT_TRUE(WaitFor([&] { return !(dialog = Window("Import Annotations")).empty(); }, 15000));
    // Each step waits for the dialog to have drawn what the one before brought up.
    wintest::WaitUntilScreenStill();
    EXPECT_TRUE(wintest::RunXdotool({"windowactivate", "--sync", dialog}));
    EXPECT_TRUE(wintest::RunXdotool({"key", "--clearmodifiers", "ctrl+l"}));
    wintest::WaitUntilScreenStill();
    EXPECT_TRUE(wintest::RunXdotool({"type", "--delay", "10", kva}));
    wintest::WaitUntilScreenStill();
    EXPECT_TRUE(wintest::RunXdotool({"key", "Return"}));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(readerLog).find("annotations imported from " + kva) != std::string::npos; },
                        15000))
        << ReadFile(readerLog);

    // The reader starts the updater the way it does, with its one quoted token.
    const std::string updaterOut = user + "/state/updater.out";
    kvrfixture::ChildProcess updater =
        StartAsUser(Bin() + "/UpdaterTestKey", {"\"@app=Flatleaf.exe\"", "\"@test\""}, updaterOut);
    const std::string updaterLog = user + "/state/QuorvaneUpdate.log";
    std::string window;
    ASSERT_TRUE(WaitFor([&] { return !(window = Window("Updating Quorvane Reader")).empty(); }, 60000))
        << ReadFile(updaterLog);
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(Geometry(window, x, y, width, height));
    std::vector<BarBand> bars;
    EXPECT_TRUE(WaitFor(
        [&] {
            bars = FilledBars(wintest::ScreenShot(), x, y, width, height, 15);
            return bars.size() == 2 && bars[0].strokes > 20 && bars[1].strokes > 20;
        },
        30000))
        << ReadFile(updaterLog);

    ASSERT_TRUE(updater.WaitExit(120000)) << ReadFile(updaterLog);
    ASSERT_TRUE(reader.WaitExit(10000));
    EXPECT_EQ(reader.ExitCode(), 0);
    EXPECT_NE(ReadFile(readerOut).find("the quit message came from updater.exe"), std::string::npos);
    EXPECT_EQ(ReadFile(install + "/bin/Viewer.dll"), viewer);
    // The bookmark reached the book before the reader went.
    EXPECT_EQ(Bookmarks(book), bookmarksBefore + 1);
    // The reader came back (its output goes where the updater's went) on its last book.
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::string out = ReadFile(updaterOut);
            const size_t restart = out.find("quorvanereader /openlastkvr=y");
            return restart != std::string::npos && out.find("Open document " + book, restart) != std::string::npos;
        },
        60000))
        << ReadFile(updaterOut) << ReadFile(updaterLog);
    EXPECT_TRUE(Window("Updating Quorvane Reader").empty());
    // The reader that came back is no child of the test: it is asked to go as the user.
    EXPECT_EQ(AsUser([] {
                  platform::MessageChannel::Send("QuorvaneReader__", {1147, 0, {}}, 5000);
                  for (int i = 0; i < 400; ++i) {
                      if (!platform::NamedMutex::Exists("Palimorine_Flatleaf")) return 0;
                      platform::SleepMs(50);
                  }
                  return 1;
              }),
              0);
}

}  // namespace

}  // namespace update_window_tests
