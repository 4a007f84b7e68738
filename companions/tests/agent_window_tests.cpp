// The link handler and the setup prompt as the desktop runs them, on a virtual display of
// their own: the agent registered as the "quorvane:" handler and reached through xdg-open
// (desktop folders under a temporary folder), and the setup prompt's window, its single
// instance and its Yes, with the desktop's opener replaced by a recording script.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "companions/common/agent_registration.h"
#include "companions/common/install_record.h"
#include "companions/common/md5.h"
#include "companions/tests/update_test_support.h"
#include "gfx/png_codec.h"
#include "platform/clock.h"
#include "platform/ipc.h"
#include "platform/registry.h"
#include "platform/tests/other_user.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/testweb/back_office_server.h"
#include "testing/testweb/nginx_server.h"
#include "testing/testweb/recording_server.h"
#include "testing/window_test_support.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <cstring>
#include <ctime>

namespace fs = std::filesystem;

namespace {

using kvrfixture::Env;
using kvrfixture::ReadFile;

std::string Bin() { return Env("QUORVANE_BIN_DIR"); }
std::string State() { return Env("QUORVANE_STATE_DIR"); }

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    return static_cast<bool>(wintest::WaitUntil(done, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(30)));
}

void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// A program started by the test, its standard output and error in a file.
struct Program {
    pid_t pid = -1;
    std::string out;
    int status = -1;

    // `asUser`: run as the unprivileged user when the test runs as root.
    Program(const std::string& exe, std::vector<std::string> args, std::vector<std::string> env = {},
            bool asUser = false) {
        static int n = 0;
        out = State() + "/out-" + std::to_string(getpid()) + "-" + std::to_string(n++);
        pid = fork();
        if (pid == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            if (asUser && platform_test::DropRootTo(platform_test::UnprivilegedUid(), platform_test::UnprivilegedGid()) != 0)
                _exit(126);
            for (auto& e : env) {
                if (e.find('=') == std::string::npos) unsetenv(e.c_str());
                else putenv(e.data());
            }
            std::vector<char*> argv {const_cast<char*>(exe.c_str())};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(exe.c_str(), argv.data());
            _exit(127);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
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
    int ExitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    std::string Output() const { return ReadFile(out); }
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
};

// Windows whose name is exactly `name`.
std::vector<std::string> WindowsNamed(const std::string& name, const std::string& display) {
    const std::string out = wintest::RunTool({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, display, std::chrono::seconds(20)).output;
    std::vector<std::string> ids;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) ids.push_back(line);
    return ids;
}

// An uncompressed ustar archive of a folder's files (names relative to it).
std::string TarOfFolder(const std::string& folder) {
    std::string out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = fs::relative(entry.path(), folder).string();
        const std::string content = ReadFile(entry.path().string());
        char h[512] = {};
        std::snprintf(h, 100, "%s", name.c_str());
        std::snprintf(h + 100, 8, "%07o", 0644);
        std::snprintf(h + 108, 8, "%07o", 0);
        std::snprintf(h + 116, 8, "%07o", 0);
        std::snprintf(h + 124, 12, "%011o", static_cast<unsigned>(content.size()));
        std::snprintf(h + 136, 12, "%011o", 0);
        std::memset(h + 148, ' ', 8);
        h[156] = '0';
        std::memcpy(h + 257, "ustar\0" "00", 8);
        unsigned sum = 0;
        for (unsigned char c : h) sum += c;
        std::snprintf(h + 148, 8, "%06o", sum);
        out.append(h, 512);
        out += content;
        out.append((512 - content.size() % 512) % 512, '\0');
    }
    out.append(1024, '\0');
    return out;
}

// The detached signature of a list by the build's own test key: its serial line, then the
// signature over that line and the list.
std::string SignWithBuildKey(const std::string& list, uint64_t serial) {
    const std::string pem = ReadFile(Bin() + "/../test-keys/update-test-private.pem");
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                          &EVP_PKEY_free);
    if (!key) return std::string();
    const std::string line = "serial=" + std::to_string(serial) + "\n", message = line + list;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char sig[64];
    size_t len = sizeof sig;
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        return std::string();
    return line + std::string(reinterpret_cast<char*>(sig), len);
}

std::string FileEntry(const std::string& name, const std::string& content) {
    return "<file name=\"" + name + "\" size=\"" + std::to_string(content.size()) + "\" checksum=\"" +
           MD5OfBuffer(content.data(), content.size()) + "\" version=\"1\"/>";
}

class AgentDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        display = new wintest::ManagedDisplay();
        ASSERT_FALSE(display->Display().empty()) << "no virtual display: " << display->Error();
        wintest::UseDisplayForPrograms(display->Display());
        // The desktop's folders of the test's own, with no desktop environment to ask.
        home = new kvrfixture::TempDir();
        setenv("XDG_DATA_HOME", (home->path() + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home->path() + "/xdg-config").c_str(), 1);
        setenv("XDG_DATA_DIRS", (home->path() + "/no-system-data").c_str(), 1);
        // A desktop whose opener reads desktop entries as their format says (quoted paths).
        setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
        unsetenv("DESKTOP_SESSION");
    }
    static void TearDownTestSuite() {
        delete home;
        delete display;
    }
    void SetUp() override {
        ASSERT_TRUE(WaitFor([] { return wintest::WindowManagerRunning(display->Display()); }, 30000));
        dir = std::make_unique<kvrfixture::TempDir>();
    }

    static wintest::ManagedDisplay* display;
    static kvrfixture::TempDir* home;
    std::unique_ptr<kvrfixture::TempDir> dir;
};

wintest::ManagedDisplay* AgentDesktop::display = nullptr;
kvrfixture::TempDir* AgentDesktop::home = nullptr;

}  // namespace

TEST_F(AgentDesktop, ALinkOpenedThroughTheDesktopReachesTheInstalledLauncherOnly) {
    // Registered as the scheme's handler.
    Program reg(Bin() + "/QuorvaneAgent", {"--register"});
    ASSERT_TRUE(reg.WaitExit(30000));
    ASSERT_EQ(reg.ExitCode(), 0) << reg.Output();
    // The user's applications folder (root's: the system data folder's, here the test's).
    const std::string entry = AgentApplicationsFolder() + "/quorvane-agent.desktop";
    ASSERT_EQ(AgentApplicationsFolder().rfind(home->path(), 0), 0u) << AgentApplicationsFolder();
    EXPECT_NE(ReadFile(entry).find("Exec=\"" + Bin() + "/QuorvaneAgent\" %u"), std::string::npos) << ReadFile(entry);
    EXPECT_NE(ReadFile(home->path() + "/xdg-config/mimeapps.list").find("x-scheme-handler/quorvane=quorvane-agent.desktop"),
              std::string::npos);

    // An install whose launcher records what it was given.
    const std::string install = dir->path() + "/install", args = dir->path() + "/launcher-args";
    fs::create_directories(install + "/bin");
    const std::string launcher = install + "/bin/Ambrolinth";
    WriteText(launcher, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + args + ".part && mv " + args + ".part " + args + "\n", 0755);
    ASSERT_TRUE(WriteInstallRecord(Product::Reader, install, dir->path() + "/data"));

    struct Case {
        std::string name, link;
        std::function<void()> before;
        std::string launcherGot;  // empty: the launcher must not start
        std::string says;         // what the agent's message holds
    };
    platform::NamedMutex updater;
    const Case cases[] = {
        {"book link", "quorvane:http%3A%2F%2F127.0.0.1%3A8123%2Fbook.kvr", nullptr, "http://127.0.0.1:8123/book.kvr\n", ""},
        {"updater running", "quorvane:http%3A%2F%2F127.0.0.1%3A8123%2Fbook.kvr",
         [&] { ASSERT_TRUE(updater.Create("Palimorine_ReaderUpdate")); }, "", "Palimorine: Quorvane Auto Updater is running."},
        {"quote and @test", "quorvane:http%3A%2F%2F127.0.0.1%3A8123%2Fbook.kvr%22%40test",
         [&] { updater.Close(); }, "", "Palimorine: This link is not a book address"},
        {"launcher removed", "quorvane:http%3A%2F%2F127.0.0.1%3A8123%2Fbook.kvr",
         [&] { fs::remove(launcher); }, "", "Palimorine: " + launcher + " The file was not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(args);
        if (c.before) c.before();
        // The opener hands the link on and may end before the agent does; the agent's lines
        // come into the opener's output.
        Program open("xdg-open", {c.link});
        ASSERT_TRUE(open.WaitExit(60000));
        EXPECT_EQ(open.ExitCode(), 0) << open.Output();
        if (!c.launcherGot.empty()) {
            ASSERT_TRUE(WaitFor([&] { return fs::exists(args); }, 30000)) << open.Output();
            EXPECT_EQ(ReadFile(args), c.launcherGot);
            EXPECT_EQ(open.Output().find("Palimorine:"), std::string::npos) << open.Output();
        } else {
            ASSERT_TRUE(WaitFor([&] { return open.Output().find(c.says) != std::string::npos; }, 30000)) << open.Output();
            EXPECT_FALSE(fs::exists(args)) << ReadFile(args);
        }
    }
    ASSERT_TRUE(WriteInstallRecord(Product::Reader, "", ""));

    Program unreg(Bin() + "/QuorvaneAgent", {"--unregister"});
    ASSERT_TRUE(unreg.WaitExit(30000));
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(AgentDesktop, TheSetupPromptShowsTheReadersIconOncePerProductAndYesOpensTheSetupAddress) {
    const std::string opened = dir->path() + "/opened";
    fs::create_directories(dir->path() + "/bin");
    WriteText(dir->path() + "/bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + opened + "\n", 0755);
    const std::string path = "PATH=" + dir->path() + "/bin:" + Env("PATH");
    WriteText(Env("QUORVANE_CONFIG_DIR") + "/vs.ini", "[Setup]\r\nHost=https://setup.example\r\n");
    const std::string items = "filename:http://127.0.0.1:1/u.exe|appname:reader|mode:install|";

    Program prompt(Bin() + "/Castelbrook", {items}, {path});
    std::vector<std::string> windows;
    ASSERT_TRUE(WaitFor([&] { return !(windows = WindowsNamed("Quorvane Reader Download", display->Display())).empty(); }, 60000))
        << prompt.Output();
    ASSERT_EQ(windows.size(), 1u);
    // It stays above other windows (the reader the failed update brought back among them).
    EXPECT_NE(wintest::RunTool({"xprop", "-id", windows[0], "_NET_WM_STATE"}, display->Display())
                  .output.find("_NET_WM_STATE_ABOVE"),
              std::string::npos);

    // The reader's icon at the dialog's top left, probed pixel by pixel where it is opaque.
    const std::string geometry =
        wintest::RunTool({"xdotool", "getwindowgeometry", "--shell", windows[0]}, display->Display()).output;
    int x = -1, y = -1;
    std::istringstream in(geometry);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
        if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
    }
    ASSERT_GE(x, 0) << geometry;
    const std::string iconBytes = ReadFile(Bin() + "/CastelbrookENG/bitmaps/130.png");
    auto icon = gfx::png::decode(std::span(reinterpret_cast<const uint8_t*>(iconBytes.data()), iconBytes.size()));
    ASSERT_TRUE(icon);
    // The window manager's idea of the client's corner may be off by its frame, so the icon
    // is looked for within 48 pixels of where the layout puts it.
    constexpr int kSlack = 48;
    int opaque = 0, matching = 0;
    ASSERT_TRUE(WaitFor([&] {
        const int left = x + 12 - kSlack, top = y + 12 - kSlack;
        const gfx::Image shot =
            wintest::RegionShot(left, top, icon->width() + 2 * kSlack, icon->height() + 2 * kSlack, display->Display());
        matching = 0;
        for (int dy = 0; dy <= 2 * kSlack; ++dy)
            for (int dx = 0; dx <= 2 * kSlack; ++dx) {
                int here = 0;
                opaque = 0;
                for (int py = 0; py < icon->height(); ++py)
                    for (int px = 0; px < icon->width(); ++px) {
                        const uint32_t want = icon->pixel(px, py);
                        if ((want >> 24) != 0xFF) continue;
                        ++opaque;
                        if (wintest::Close(wintest::PixelAt(shot, dx + px, dy + py), want & 0xFFFFFF, 8)) ++here;
                    }
                matching = std::max(matching, here);
            }
        return opaque > 100 && matching >= opaque * 95 / 100;
    }, 20000)) << matching << " of " << opaque << " icon pixels match; the dialog: " << [&] {
        const gfx::Image shot = wintest::RegionShot(x, y, 200, 120, display->Display());
        auto png = gfx::png::encode(shot);
        if (png) std::ofstream(State() + "/prompt.png", std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
        return State() + "/prompt.png, at " + std::to_string(x) + "," + std::to_string(y);
    }();

    // A second prompt for the reader ends without a window of its own.
    Program second(Bin() + "/Castelbrook", {items}, {path});
    ASSERT_TRUE(second.WaitExit(30000));
    EXPECT_EQ(second.ExitCode(), 0) << second.Output();
    EXPECT_EQ(WindowsNamed("Quorvane Reader Download", display->Display()).size(), 1u);

    // Yes is the default button.
    ASSERT_TRUE(wintest::RunXdotool({"windowactivate", "--sync", windows[0]}, display->Display()));
    ASSERT_TRUE(wintest::RunXdotool({"key", "--clearmodifiers", "Return"}, display->Display()));
    ASSERT_TRUE(prompt.WaitExit(30000)) << prompt.Output();
    EXPECT_EQ(prompt.ExitCode(), 0) << prompt.Output();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(opened); }, 20000));
    // The address the updater gave.
    EXPECT_EQ(ReadFile(opened), "http://127.0.0.1:1/u.exe\n");
    // The prompt's mutex went with it.
    EXPECT_FALSE(platform::NamedMutex::Exists("QuorvaneReader_Linker"));
    fs::remove(Env("QUORVANE_CONFIG_DIR") + "/vs.ini");
}

// The updater served is the one an install holds: it looks for the product's libraries in
// "../lib/quorvane" beside its own folder first. Run from a shared temporary folder, that is
// a folder any account can make: a library planted there would run inside it.
TEST_F(AgentDesktop, AFirstInstallWaitsOutASilentServerAndStartsTheVerifiedUpdaterFromTheNext) {
    Program reg(Bin() + "/QuorvaneAgentTestKey", {"--register"});
    ASSERT_TRUE(reg.WaitExit(30000));
    ASSERT_EQ(reg.ExitCode(), 0) << reg.Output();
    ASSERT_TRUE(WriteInstallRecord(Product::Reader, "", ""));

    // Server 1 serves the updater, its language libraries and the product's libraries it
    // loads, with a list signed by the build's key.
    kvrfixture::TempDir served;
    const std::string bin = served.path() + "/s1/update/reader/bin", libs = served.path() + "/s1/files/lib/quorvane";
    fs::create_directories(bin);
    fs::create_directories(libs);
    const std::string updater = updtest::InstalledForm(ReadFile(Bin() + "/Updater"));
    ASSERT_FALSE(updater.empty());
    std::string libraryEntries;
    std::vector<std::string> libraryNames;
    for (const auto& entry : fs::directory_iterator(Bin())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("libquorvane-", 0) != 0 || name.size() < 6 || name.compare(name.size() - 5, 5, ".so.1") != 0 ||
            name.find("test") != std::string::npos)
            continue;
        const std::string library = updtest::InstalledForm(ReadFile(entry.path().string()));
        ASSERT_FALSE(library.empty()) << name;
        WriteText(libs + "/" + name, library);
        libraryEntries += FileEntry(name, library);
        libraryNames.push_back(name);
    }
    const std::string kor = TarOfFolder(Bin() + "/ResUpdaterKOR"), eng = TarOfFolder(Bin() + "/ResUpdaterENG");
    WriteText(bin + "/updater.exe", updater);
    WriteText(bin + "/ResUpdaterKOR.tar", kor);
    WriteText(bin + "/ResUpdaterENG.tar", eng);
    testweb::NginxServer nginx(testweb::NginxOptions {served.path()});
    const std::string xml = "<?xml version=\"1.0\"?><update><baseurl location=\"" + nginx.Url("s1/files") +
                            "\"/><updatetree><folder name=\"bin\">" + FileEntry("Updater", updater) +
                            FileEntry("ResUpdaterKOR.tar", kor) + FileEntry("ResUpdaterENG.tar", eng) +
                            "</folder><folder name=\"lib\"><folder name=\"quorvane\">" + libraryEntries +
                            "</folder></folder></updatetree></update>";
    WriteText(served.path() + "/s1/update/reader/update.xml", xml);
    const std::string signature = SignWithBuildKey(xml, static_cast<uint64_t>(std::time(nullptr)));
    ASSERT_FALSE(signature.empty());
    WriteText(served.path() + "/s1/update/reader/update.xml.sig", signature);
    testweb::RecordingServer silent(testweb::Answer::Held());
    const std::string refused = "http://127.0.0.1:" + std::to_string(testweb::FreeLoopbackPort());
    WriteText(Env("QUORVANE_CONFIG_DIR") + "/vs.ini", "[Update]\r\nListServer1=" + silent.Host() + "\r\nListServer2=" +
                                                          nginx.Url("s1") + "\r\nListServer3=" + refused + "\r\nPortal1=" +
                                                          refused + "\r\nPortal2=" + refused + "\r\nNoticeServer=" +
                                                          refused + "\r\n");
    const std::string log = State() + "/QuorvaneUpdate.log";
    const std::string tmp = dir->path() + "/tmp", cache = dir->path() + "/cache", marker = dir->path() + "/planted";
    fs::create_directories(tmp + "/lib/quorvane");
    fs::copy_file(Bin() + "/libquorvane-test-planted.so", tmp + "/lib/quorvane/libEGL.so.1");
    const std::vector<std::string> env {"TMPDIR=" + tmp, "XDG_CACHE_HOME=" + cache, "QUORVANE_PLANTED_MARKER=" + marker,
                                        "LD_LIBRARY_PATH"};

    // The planted library does run in this updater where it ran before: beside it in a folder
    // of the shared temporary folder, its libraries next to it.
    {
        const std::string old = tmp + "/quorvane-updater-old";
        fs::create_directories(old);
        WriteText(old + "/Updater", updater, 0700);
        for (const std::string& name : libraryNames) fs::copy_file(libs + "/" + name, old + "/" + name);
        Program control(old + "/Updater", {}, env);
        ASSERT_TRUE(control.WaitExit(60000)) << control.Output();
        EXPECT_EQ(ReadFile(marker), "planted library loaded\n") << control.Output();
        fs::remove_all(old);
        fs::remove(marker);
    }
    fs::remove(log);

    Program open("xdg-open", {"quorvane:http%3A%2F%2F127.0.0.1%3A9%2Fbook.kvr"}, env);
    // The download window shows while the silent server is waited for.
    EXPECT_TRUE(WaitFor([&] { return !WindowsNamed("Downloading the Quorvane installer...", display->Display()).empty(); },
                        30000)) << open.Output();
    // The updater starts, with no library search path given, and nothing planted ran in it.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("appname=Ambrolinth.exe") != std::string::npos; }, 90000))
        << open.Output() << ReadFile(log);
    EXPECT_FALSE(fs::exists(marker)) << ReadFile(marker);
    // It runs from the agent's folder in the user's cache, its libraries in it.
    const std::string folder = cache + "/quorvane/quorvane-agent-" + std::to_string(::geteuid());
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const std::string& name : libraryNames)
        EXPECT_EQ(ReadFile(folder + "/lib/quorvane/" + name), ReadFile(libs + "/" + name)) << name;
    // The updater runs as an install: its notice window comes (the notice itself cannot be
    // fetched here), and Escape there ends the run before anything is installed.
    std::vector<std::string> notice;
    EXPECT_TRUE(WaitFor([&] { return !(notice = WindowsNamed("Installing Quorvane Reader", display->Display())).empty(); },
                        30000)) << ReadFile(log);
    EXPECT_TRUE(WaitFor([&] { return ReadFile(log).find("notice from ") != std::string::npos; }, 30000))
        << ReadFile(log);
    if (!notice.empty()) {
        wintest::RunTool({"xdotool", "windowactivate", "--sync", notice.front()}, display->Display());
        wintest::RunTool({"xdotool", "key", "Escape"}, display->Display());
        EXPECT_TRUE(WaitFor([&] { return WindowsNamed("Installing Quorvane Reader", display->Display()).empty(); }, 20000));
    }
    EXPECT_EQ(ReadFile(log).find("install folder"), std::string::npos) << ReadFile(log);
    EXPECT_TRUE(WaitFor([&] { return WindowsNamed("Downloading the Quorvane installer...", display->Display()).empty(); }, 30000));
    // Server 0 was only probed; every file and the list came from server 1.
    EXPECT_EQ(silent.RequestCount(), 1u);
    const std::string access = ReadFile(nginx.folder() + "/access.log");
    std::vector<std::string> paths {"/s1/update/reader/bin/updater.exe", "/s1/update/reader/bin/ResUpdaterKOR.tar",
                                    "/s1/update/reader/bin/ResUpdaterENG.tar", "/s1/update/reader/update.xml"};
    for (const std::string& name : libraryNames) paths.push_back("/s1/files/lib/quorvane/" + name);
    for (const std::string& path : paths) EXPECT_NE(access.find(path), std::string::npos) << path << "\n" << access;
    // The updater's folder goes with its end.
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(folder); }, 30000));
    EXPECT_FALSE(fs::exists(marker));

    fs::remove(Env("QUORVANE_CONFIG_DIR") + "/vs.ini");
    Program unreg(Bin() + "/QuorvaneAgentTestKey", {"--unregister"});
    ASSERT_TRUE(unreg.WaitExit(30000));
}

TEST_F(AgentDesktop, ABookLinkOpensTheWebBookInTheInstalledReader) {
    Program reg(Bin() + "/QuorvaneAgent", {"--register"});
    ASSERT_TRUE(reg.WaitExit(30000));
    ASSERT_EQ(reg.ExitCode(), 0) << reg.Output();
    // The install is this build's programs; its launcher finds the reader beside itself.
    const std::string install = dir->path() + "/install";
    fs::create_directories(install + "/bin");
    ASSERT_EQ(::symlink((Bin() + "/Ambrolinth").c_str(), (install + "/bin/Ambrolinth").c_str()), 0);
    ASSERT_TRUE(WriteInstallRecord(Product::Reader, install, dir->path() + "/data"));
    // Nothing to update: every server and portal is a port nobody listens on.
    std::string ini = "[Update]\r\n";
    for (const char* key : {"ListServer1", "ListServer2", "ListServer3", "TestServer", "Portal1", "Portal2",
                            "BackOffice1", "BackOffice2"})
        ini += std::string(key) + "=http://127.0.0.1:1\r\n";
    WriteText(Env("QUORVANE_CONFIG_DIR") + "/vs.ini", ini);

    kvrfixture::TempDir served;
    Program make(Bin() + "/kvrfixture", {"shapes", served.path() + "/web book.kvr", "--pages", "2", "--no-covers"});
    ASSERT_TRUE(make.WaitExit(60000));
    ASSERT_EQ(make.ExitCode(), 0) << make.Output();
    testweb::NginxServer nginx(testweb::NginxOptions {served.path()});
    const std::string url = nginx.Url("web%20book.kvr");

    Program open("xdg-open", {"quorvane:" + [&] {
                     std::string escaped;
                     for (unsigned char c : url) {
                         char hex[4];
                         std::snprintf(hex, sizeof hex, "%%%02X", c);
                         escaped += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
                     }
                     return escaped;
                 }()});
    // The reader the launcher started opens the address itself, from the server.
    EXPECT_TRUE(WaitFor([&] { return open.Output().find("Open document " + url) != std::string::npos; }, 60000))
        << open.Output();
    EXPECT_TRUE(WaitFor([&] { return open.Output().find("openfile end") != std::string::npos; }, 60000)) << open.Output();
    EXPECT_NE(ReadFile(nginx.folder() + "/access.log").find("/web%20book.kvr"), std::string::npos);
    EXPECT_TRUE(WaitFor([&] {
        return !wintest::RunTool({"xdotool", "search", "--onlyvisible", "--classname", "quorvanereader"}, display->Display())
                    .output.empty();
    }, 30000));
    EXPECT_EQ(open.Output().find("Palimorine:"), std::string::npos) << open.Output();
    // The book's front cover is on the screen: its dark brown fills a large part of it
    // (nothing else the reader shows has that colour).
    int brown = 0;
    EXPECT_TRUE(WaitFor([&] {
        const gfx::Image shot = wintest::ScreenShot(display->Display());
        brown = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const uint32_t p = wintest::PixelAt(shot, x, y);
                const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                if (r >= 0x30 && r <= 0x70 && g >= 0x10 && g <= 0x40 && b >= 0x08 && b <= 0x30 && r > g && g > b) ++brown;
            }
        return brown >= 100000;
    }, 30000)) << brown << " cover pixels";

    // The reader is no child of the test: it is asked to end through its channel.
    platform::MessageChannel::Send("QuorvaneReader__", {1147, 0, {}}, 5000);
    EXPECT_TRUE(WaitFor([] { return !platform::NamedMutex::Exists("Palimorine_Flatleaf"); }, 30000));
    ASSERT_TRUE(WriteInstallRecord(Product::Reader, "", ""));
    fs::remove(Env("QUORVANE_CONFIG_DIR") + "/vs.ini");
    Program unreg(Bin() + "/QuorvaneAgent", {"--unregister"});
    ASSERT_TRUE(unreg.WaitExit(30000));
}

namespace {

std::string XmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// The update tree of a folder: its files (links as the files they name) and folders, nested.
std::string TreeOf(const std::string& folder) {
    std::string files, folders;
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(folder)) entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& p : entries) {
        const std::string name = XmlText(p.filename().string());
        if (fs::is_directory(p)) folders += "<folder name=\"" + name + "\">" + TreeOf(p.string()) + "</folder>";
        else files += FileEntry(p.filename().string(), ReadFile(p.string())).replace(12, p.filename().string().size(), name);
    }
    return folders + files;
}

// Every folder and file below the folders, files with their digest.
std::map<std::string, std::string> Registrations(const std::vector<std::string>& folders) {
    std::map<std::string, std::string> out;
    for (const std::string& folder : folders) {
        if (!fs::exists(folder)) continue;
        out[folder] = "folder";
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
            const std::string path = it->path().string();
            // The desktop's list of recent files is the user's history.
            if (it->path().filename() == "recently-used.xbel") continue;
            out[path] = it->is_symlink() ? "-> " + fs::read_symlink(it->path()).string()
                        : it->is_directory() ? "folder"
                                             : MD5OfBuffer(ReadFile(path).data(), ReadFile(path).size());
        }
    }
    return out;
}

}  // namespace

// The whole road from a web page on a machine without the reader: the agent fetches the
// updater, which installs the product into the folder the user gives, registers its real
// programs (the open command names the installed launcher), writes its desktop entry and its
// list of installed files, and brings up the reader with the book the page asked for. The
// uninstaller then leaves the user's folders as they were before the agent came.
TEST_F(AgentDesktop, AWebInstallRegistersTheInstalledProgramsOpensTheBookAndUninstallsCleanly) {
    // The road runs as a user (an install by root is told to start the reader by hand), in
    // folders of the user's alone, as they are before anything of the product.
    ::chmod(dir->path().c_str(), 0755);
    const std::string user = dir->path() + "/user";
    for (const char* sub : {"", "/data", "/xdg-config", "/state", "/config", "/run", "/cache", "/tmp", "/home", "/books"}) {
        fs::create_directories(user + sub);
        ::chmod((user + sub).c_str(), std::string(sub) == "/run" ? 0700 : 0755);
    }
    WriteText(user + "/xdg-config/mimeapps.list", "[Default Applications]\ntext/plain=editor.desktop\n");
    for (const auto& e : fs::recursive_directory_iterator(user)) platform_test::GiveToUnprivileged(e.path());
    platform_test::GiveToUnprivileged(user);
    const std::map<std::string, std::string> pristine = Registrations({user + "/data", user + "/xdg-config"});
    const std::vector<std::string> userEnv {
        "XDG_DATA_HOME=" + user + "/data", "XDG_CONFIG_HOME=" + user + "/xdg-config", "XDG_DATA_DIRS",
        "QUORVANE_STATE_DIR=" + user + "/state", "QUORVANE_CONFIG_DIR=" + user + "/config",
        "XDG_RUNTIME_DIR=" + user + "/run", "HOME=" + user + "/home", "XDG_CACHE_HOME=" + user + "/cache",
        "TMPDIR=" + user + "/tmp", "QUORVANE_NO_MODAL=1", "QUORVANE_RESOURCE_DIR", "LD_LIBRARY_PATH"};

    // The product as an install target lays it out, served with a signed list of every file it
    // installs; its updater is the one that trusts the build's test key.
    kvrfixture::TempDir served;
    const std::string staged = dir->path() + "/staged", files = served.path() + "/s1/files";
    {
        Program install("cmake", {"--install", Bin() + "/..", "--prefix", staged});
        ASSERT_TRUE(install.WaitExit(300000));
        ASSERT_EQ(install.ExitCode(), 0) << install.Output();
    }
    std::istringstream listed(ReadFile(staged + "/share/quorvane/installed-files"));
    size_t count = 0;
    for (std::string rel; std::getline(listed, rel);) {
        if (rel.empty() || rel == "share/quorvane/installed-files") continue;
        fs::create_directories(fs::path(files + "/" + rel).parent_path());
        fs::copy_file(staged + "/" + rel, files + "/" + rel);  // links as the files they name
        ++count;
    }
    ASSERT_GT(count, 600u);
    const std::string updater = ReadFile(Bin() + "/UpdaterTestKey");
    ASSERT_NE(updater.find(updtest::kInstalledSearchPath + '\0'), std::string::npos);
    WriteText(files + "/bin/Updater", updater, 0755);
    const std::string kor = TarOfFolder(Bin() + "/ResUpdaterKOR"), eng = TarOfFolder(Bin() + "/ResUpdaterENG");
    WriteText(files + "/bin/ResUpdaterKOR.tar", kor);
    WriteText(files + "/bin/ResUpdaterENG.tar", eng);
    const std::string setup = served.path() + "/s1/update/reader/bin";
    fs::create_directories(setup);
    WriteText(setup + "/updater.exe", updater);
    WriteText(setup + "/ResUpdaterKOR.tar", kor);
    WriteText(setup + "/ResUpdaterENG.tar", eng);
    Program make(Bin() + "/kvrfixture", {"shapes", served.path() + "/web book.kvr", "--pages", "2", "--no-covers"});
    ASSERT_TRUE(make.WaitExit(60000));
    ASSERT_EQ(make.ExitCode(), 0) << make.Output();
    // The handshake page of the list server's host is the test's back office.
    testweb::TestBackOffice office;
    testweb::NginxOptions options {served.path()};
    options.locations = "location /backoffice/ { proxy_pass " + office.Host() + "; }\n";
    testweb::NginxServer nginx(options);
    const std::string xml = "<?xml version=\"1.0\"?><update><baseurl location=\"" + nginx.Url("s1/files") +
                            "\"/><updatetree>" + TreeOf(files) + "</updatetree></update>";
    WriteText(served.path() + "/s1/update/reader/update.xml", xml);
    const std::string signature = SignWithBuildKey(xml, static_cast<uint64_t>(std::time(nullptr)));
    ASSERT_FALSE(signature.empty());
    WriteText(served.path() + "/s1/update/reader/update.xml.sig", signature);
    const std::string refused = "http://127.0.0.1:" + std::to_string(testweb::FreeLoopbackPort());
    WriteText(user + "/config/vs.ini",
              "[Connect]\r\nUseAgentString=0\r\n[Update]\r\nListServer1=" + nginx.Url("s1") + "\r\nListServer2=" + refused +
                  "\r\nListServer3=" + refused + "\r\nTestServer=" + refused + "\r\nPortal1=" + refused +
                  "\r\nPortal2=" + refused + "\r\nBackOffice1=" + office.Host() + "\r\nBackOffice2=" + office.Host() +
                  "\r\nNoticeServer=" + nginx.Url("") + "\r\n");

    platform_test::GiveToUnprivileged(user + "/config/vs.ini");
    Program reg(Bin() + "/QuorvaneAgentTestKey", {"--register"}, userEnv, true);
    ASSERT_TRUE(reg.WaitExit(30000));
    ASSERT_EQ(reg.ExitCode(), 0) << reg.Output();

    const std::string log = user + "/state/QuorvaneUpdate.log";
    const std::string url = nginx.Url("web%20book.kvr");
    std::string link = "quorvane:";
    for (unsigned char c : url) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        link += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    Program open("xdg-open", {link}, userEnv, true);

    // The notice, then the folder the user gives.
    auto press = [&](const std::string& window, const std::string& key) {
        wintest::RunTool({"xdotool", "windowactivate", "--sync", window}, display->Display());
        wintest::RunTool({"xdotool", "key", "--clearmodifiers", key}, display->Display());
    };
    std::vector<std::string> notice;
    ASSERT_TRUE(WaitFor([&] { return !(notice = WindowsNamed("Installing Quorvane Reader", display->Display())).empty(); },
                        120000)) << open.Output() << ReadFile(log);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("notice from ") != std::string::npos; }, 30000)) << ReadFile(log);
    const std::string install = user + "/home/Quorvane Reader";
    std::vector<std::string> folderDialog;
    ASSERT_TRUE(WaitFor([&] {
        folderDialog = WindowsNamed("Installing Quorvane Reader", display->Display());
        if (!folderDialog.empty() && folderDialog.front() == notice.front()) {
            press(notice.front(), "Return");
            return false;
        }
        return !folderDialog.empty();
    }, 30000)) << ReadFile(log);
    wintest::RunTool({"xdotool", "windowactivate", "--sync", folderDialog.front()}, display->Display());
    wintest::RunTool({"xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"}, display->Display());
    wintest::RunTool({"xdotool", "type", "--delay", "5", install}, display->Display());
    press(folderDialog.front(), "Return");

    // The install runs to its end and registers the programs it put there.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("start " + install + "/bin/Ambrolinth again") != std::string::npos; },
                        120000)) << ReadFile(log);
    EXPECT_NE(ReadFile(log).find("register the file types for " + install + "\r\n"), std::string::npos) << ReadFile(log);
    EXPECT_NE(ReadFile(user + "/config/registry.ini").find("\"" + install + "/bin/Ambrolinth\" %1"), std::string::npos)
        << ReadFile(user + "/config/registry.ini");
    const std::string entry = user + "/data/applications/quorvane-reader.desktop";
    EXPECT_NE(ReadFile(entry).find("Exec=\"" + install + "/bin/Ambrolinth\" %f"), std::string::npos) << ReadFile(entry);
    const std::string installedList = ReadFile(install + "/share/quorvane/installed-files");
    for (const char* rel : {"bin/Ambrolinth\n", "bin/QuorvaneReader\n", "bin/uninstall\n", "share/quorvane/installed-files\n"})
        EXPECT_NE(installedList.find(rel), std::string::npos) << rel;

    // The launcher it started brings up the reader with the book, with its own libraries.
    EXPECT_TRUE(WaitFor([&] {
        return (open.Output() + ReadFile(user + "/state/quorvane.log")).find("Open document " + url) != std::string::npos;
    }, 120000)) << open.Output() << ReadFile(log) << ReadFile(user + "/state/quorvane.log");
    EXPECT_EQ(open.Output().find("is missing"), std::string::npos) << open.Output();
    EXPECT_TRUE(WaitFor([&] {
        return !wintest::RunTool({"xdotool", "search", "--onlyvisible", "--classname", "quorvanereader"}, display->Display())
                    .output.empty();
    }, 60000));
    // The reader is the user's, reached through the user's channel.
    {
        Program quit(Bin() + "/ipc_peer", {"send", "QuorvaneReader__", "1147", "0", ""}, userEnv, true);
        EXPECT_TRUE(quit.WaitExit(30000));
    }
    EXPECT_TRUE(WaitFor([&] {
        return wintest::RunTool({"xdotool", "search", "--onlyvisible", "--classname", "quorvanereader"}, display->Display())
            .output.empty();
    }, 30000));

    // The uninstall's second phase, its status list confirmed once every file went.
    {
        Program uninstall(install + "/bin/uninstall", {"silent"}, userEnv, true);
        std::vector<std::string> status;
        EXPECT_TRUE(WaitFor([&] {
            return !fs::exists(install + "/bin/uninstall") &&
                   !(status = WindowsNamed("Uninstall Quorvane Reader", display->Display())).empty();
        }, 60000)) << uninstall.Output();
        if (!status.empty()) {
            EXPECT_TRUE(WaitFor([&] {
                press(status.front(), "Return");
                return uninstall.WaitExit(1000);
            }, 30000)) << uninstall.Output();
        }
    }
    EXPECT_FALSE(fs::exists(install)) << [&] {
        std::string left;
        for (const auto& e : fs::recursive_directory_iterator(install)) left += e.path().string() + "\n";
        return left;
    }();
    EXPECT_EQ(Registrations({user + "/data", user + "/xdg-config"}), pristine);

}
