// The update dialog's roads without its window: the quit road, the progress display, the
// stall and failure roads, the finish road with its restart, and the install-folder choice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "companions/updater/install_dialogs_core.h"
#include "companions/updater/update_dialog_core.h"
#include "companions/common/update_log.h"
#include "platform/ini.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/test_env.h"
#include "res/resource_library.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace update_dialog_flow_tests {

namespace {

std::string Text(int id) {
    auto library = res::ResourceLibrary::Load("ResUpdaterENG");
    return library ? library->String(id).value_or("") : std::string();
}

class Flow : public ::testing::Test {
protected:
    void SetUp() override {
        auto library = res::ResourceLibrary::Load("ResUpdaterENG");
        ASSERT_TRUE(library);
        res::SetActive(library);
    }

    // A recording system: every hook leaves a line in `calls`.
    struct Fake {
        std::vector<std::string> calls;
        int64_t clock = 0;
        bool running = true;
        int goneAfterMs = -1;      // the reader ends this long after the quit request; -1 never
        int answersForMs = 1 << 30;  // the reader answers its channel this long
        int64_t quitAt = -1;
        bool elevated = false;
        bool startWorks = true;

        UpdateDialogHooks Hooks() {
            UpdateDialogHooks h;
            h.readerRunning = [this] { return running; };
            h.sendQuit = [this] {
                calls.push_back("quit");
                quitAt = clock;
                return true;
            };
            h.readerAnswers = [this] { return quitAt < 0 || clock - quitAt < answersForMs; };
            h.waitReadersGone = [this](int ms) {
                if (goneAfterMs >= 0 && quitAt >= 0 && clock + ms >= quitAt + goneAfterMs) {
                    clock = std::max(clock, quitAt + goneAfterMs);
                    running = false;
                }
                if (running) clock += ms;
                return !running;
            };
            h.terminateFirstReader = [this](int ms) {
                calls.push_back("terminate first after " + std::to_string(clock - quitAt) + " ms, wait " +
                                std::to_string(ms));
                running = false;
                return true;
            };
            h.terminateOtherReaders = [this] { calls.push_back("terminate others"); };
            h.nowMs = [this] { return clock; };
            h.registerShellEntries = [this] {
                calls.push_back("shell entries");
                return true;
            };
            h.createReaderShortcuts = [this] { calls.push_back("reader shortcuts"); };
            h.registerPublisherShell = [this] { calls.push_back("publisher shell"); };
            h.openDocument = [this](const std::string& path) { calls.push_back("open " + path); };
            h.writeInstallRecord = [this] { calls.push_back("install record"); };
            h.releaseMutexes = [this] { calls.push_back("release"); };
            h.elevated = [this] { return elevated; };
            h.startProgram = [this](const std::string& program, const std::vector<std::string>& args) {
                std::string line = "start " + program;
                for (const std::string& a : args) line += " [" + a + "]";
                calls.push_back(line);
                return startWorks;
            };
            h.waitForMutex = [this](const std::string& name) {
                calls.push_back("wait " + name);
                return true;
            };
            h.showString = [this](int id) { calls.push_back("string " + std::to_string(id)); };
            h.sendFailureReport = [this](const std::string& errors, const std::string& stall) {
                calls.push_back("report [" + errors + "] [" + stall + "]");
            };
            return h;
        }
    };
};

TEST_F(Flow, QuitRoadWaitsForAReaderThatAnswers) {
    struct Case {
        const char* name;
        const char* app;
        bool running;
        int goneAfterMs;
        int answersForMs;
        bool proceeds;
        std::vector<std::string> calls;
        const char* logged;  // the log's last word on the reader
    } cases[] = {
        {"no reader", "Flatleaf.exe", false, -1, 1 << 30, true, {}, ""},
        {"not the reader's mode", "Solidleaf.exe", true, -1, 1 << 30, true, {}, ""},
        // Saving and a question to the user take 20 s: no one is ended meanwhile.
        {"closes in its own time", "QuorvaneReader.exe", true, 20000, 1 << 30, true, {"quit"},
         "the reader has closed"},
        {"hangs", "Flatleaf.exe", true, -1, 1000, true,
         {"quit", "terminate first after 5000 ms, wait 4000", "terminate others"},
         "the reader does not answer; it is ended after 4000 ms"},
        {"answers but stays", "Flatleaf.exe", true, -1, 1 << 30, false, {"quit"},
         "the reader still runs after 60000 ms; nothing is updated"},
        // A reader on its way out closes its channel before its process ends: it is let go.
        {"ends after it stopped answering", "Flatleaf.exe", true, 3000, 1000, true, {"quit", "terminate others"},
         "the reader has closed"},
    };
    const std::string log = platform::log::LogPath("QuorvaneUpdate.log");
    for (const Case& c : cases) {
        WriteUpdateLog("Updater start", true);
        Fake fake;
        fake.running = c.running;
        fake.goneAfterMs = c.goneAfterMs;
        fake.answersForMs = c.answersForMs;
        UpdateDialogCore core(c.app, "quorvanereader ", false, "/inst", fake.Hooks());
        EXPECT_EQ(core.QuitReader(60000, 4000, 250), c.proceeds) << c.name;
        EXPECT_EQ(fake.calls, c.calls) << c.name;
        EXPECT_LE(fake.clock, 60000 + 4000) << c.name;
        const std::string text = kvrfixture::ReadFile(log);
        const size_t last = text.rfind("the reader");
        if (*c.logged) {
            ASSERT_NE(last, std::string::npos) << c.name << "\n" << text;
            EXPECT_EQ(text.substr(last, text.find_first_of("\r\n", last) - last), c.logged) << c.name;
        } else {
            EXPECT_EQ(last, std::string::npos) << c.name << "\n" << text;
        }
        if (std::string(c.name) == "answers but stays") {
            EXPECT_GE(fake.clock, 60000) << c.name;
        }
    }
    // A reader that stays ends the update before anything is replaced.
    Fake fake;
    UpdateDialogCore core("Flatleaf.exe", "quorvanereader ", false, "/inst", fake.Hooks());
    ASSERT_FALSE(core.QuitReader(60000, 4000, 250));
    fake.calls.clear();
    core.ReaderStays();
    EXPECT_EQ(fake.calls, (std::vector<std::string> {"release", "string 132"}));
    EXPECT_FALSE(core.Succeeded());
    EXPECT_FALSE(Text(132).empty());
}

TEST_F(Flow, FinishRoadByModeAndOutcome) {
    struct Case {
        const char* app;
        std::string command;
        bool install, failed, elevated;
        std::vector<std::string> calls;
    } cases[] = {
        {"Flatleaf.exe", "quorvanereader ", false, false, false,
         {"reader shortcuts", "release", "start /inst/bin/QuorvaneReader [quorvanereader] [/openlastkvr=y]",
          "wait Palimorine_Flatleaf"}},
        // A failed run still brings the user's reader back, but makes no shortcuts.
        {"QuorvaneReader.exe", "quorvanereader ", false, true, false,
         {"release", "start /inst/bin/QuorvaneReader [quorvanereader] [/openlastkvr=y]", "wait Palimorine_Flatleaf"}},
        {"Solidleaf.exe", "quorvanereader ", false, false, false,
         {"reader shortcuts", "release", "start /inst/bin/Solidleaf [quorvanereader] [/openlastkvr=y]",
          "wait Palimorine_Solidleaf"}},
        // An install from a web page: the launcher with the page's address.
        {"Ambrolinth.exe", "quorvane://book/7", true, false, false,
         {"install record", "shell entries", "reader shortcuts", "release",
          "start /inst/bin/Ambrolinth [quorvane://book/7] [/openlastkvr=y]", "wait Palimorine_Ambrolinth"}},
        {"Ambrolinth.exe", "quorvane://book/7", true, true, false,
         {"shell entries", "release", "start /inst/bin/Ambrolinth [quorvane://book/7] [/openlastkvr=y]",
          "wait Palimorine_Ambrolinth"}},
        {"Publisher.exe", "quorvanepublisher ", false, false, false,
         {"publisher shell", "open /inst/Quorvane KVR Publisher Release Note.txt", "release",
          "start /inst/bin/Publisher [quorvanepublisher] [/openlastkvr=y]", "wait QuorvanePublisher"}},
        // Run as root nothing is started; the user is told after success.
        {"Flatleaf.exe", "quorvanereader ", false, false, true, {"reader shortcuts", "release", "string 131"}},
        {"Flatleaf.exe", "quorvanereader ", false, true, true, {"release"}},
    };
    for (const Case& c : cases) {
        Fake fake;
        fake.elevated = c.elevated;
        UpdateDialogCore core(c.app, c.command, c.install, "/inst", fake.Hooks());
        if (c.failed) core.OnRunEnded(false, "x : 다운로드 실패", "");
        fake.calls.clear();
        core.Finish();
        EXPECT_EQ(fake.calls, c.calls) << c.app << (c.failed ? " failed" : "") << (c.elevated ? " root" : "");
    }
}

TEST_F(Flow, StallAndFailureReportAndManualSetup) {
    const std::string readerSetup = Text(57356);
    ASSERT_FALSE(readerSetup.empty());
    {
        Fake fake;
        UpdateDialogCore core("Flatleaf.exe", "quorvanereader ", false, "/inst", fake.Hooks());
        core.OnStall("Viewer.dll", 1024, 2048);
        EXPECT_EQ(core.StallErrors(), "Viewer.dll : 다운로드 응답 없음 (1024/2048) / ");
        // The window tells the user in the user's language, not with the report's text.
        EXPECT_EQ(core.StallMessage(), Text(kStringStalled));
        EXPECT_FALSE(core.StallMessage().empty());
        EXPECT_EQ(core.StallMessage().find("다운로드"), std::string::npos);
        // The worker's run comes back aborted; a stalled run is never a success.
        core.OnRunEnded(true, "", "/tmp/castelbrook_reader");
        EXPECT_FALSE(core.Succeeded());
        EXPECT_EQ(fake.calls,
                  (std::vector<std::string> {"report [] [Viewer.dll : 다운로드 응답 없음 (1024/2048) / ]",
                                             "start /tmp/castelbrook_reader [filename:" + readerSetup +
                                                 "|appname:reader|mode:update|]",
                                             "string 133"}));
    }
    {
        // Without a fetched prompt the install's own is started, in install mode with its mode.
        Fake fake;
        UpdateDialogCore core("Ambrolinth.exe", "u", true, "/inst", fake.Hooks());
        core.OnRunEnded(false, "a.dll : 체크섬 오류", "");
        EXPECT_EQ(fake.calls, (std::vector<std::string> {"report [a.dll : 체크섬 오류] []",
                                                         "start /inst/bin/Castelbrook [filename:" + readerSetup +
                                                             "|appname:reader|mode:install|]",
                                                         "string 135"}));
    }
    {
        // A disk without room: the prompt is told so (it asks for some space first), and so
        // is the user.
        Fake fake;
        UpdateDialogCore core("Flatleaf.exe", "quorvanereader ", false, "/inst", fake.Hooks());
        core.OnRunEnded(false, "Viewer.dll : 다운로드 실패", "/tmp/castelbrook_reader", true);
        EXPECT_FALSE(core.Succeeded());
        EXPECT_EQ(fake.calls, (std::vector<std::string> {"report [Viewer.dll : 다운로드 실패] []",
                                                         "start /tmp/castelbrook_reader [filename:" + readerSetup +
                                                             "|appname:reader|mode:update|reason:nospace|]",
                                                         "string 134"}));
    }
    {
        // The setup pages are settings; the language library's pages are their defaults.
        platform::IniFile::Update(platform::JoinPath(platform::ConfigDir(), "vs.ini"), [](platform::IniFile& f) {
            f.SetString("Setup", "ReaderPage", "https://pages.example/reader-linux");
        });
        Fake fake;
        UpdateDialogCore core("Ambrolinth.exe", "u", true, "/inst", fake.Hooks());
        core.OnRunEnded(false, "a.dll : 체크섬 오류", "");
        EXPECT_EQ(fake.calls[1], "start /inst/bin/Castelbrook [filename:https://pages.example/reader-linux|appname:reader|"
                                 "mode:install|]");
        EXPECT_EQ(SetupPageAddress(true), Text(57357));
        platform::IniFile::Update(platform::JoinPath(platform::ConfigDir(), "vs.ini"),
                                  [](platform::IniFile& f) { f.Remove("Setup", "ReaderPage"); });
    }
    // Every failure's text is there in both languages.
    for (const char* language : {"ResUpdaterENG", "ResUpdaterKOR"}) {
        auto library = res::ResourceLibrary::Load(language);
        ASSERT_TRUE(library);
        for (int id : {kStringStalled, kStringNoSpace, kStringUpdateFailed})
            EXPECT_FALSE(library->String(id).value_or("").empty()) << language << " " << id;
    }
    {
        // A run that went well sends nothing and offers nothing.
        Fake fake;
        UpdateDialogCore core("Flatleaf.exe", "quorvanereader ", false, "/inst", fake.Hooks());
        core.OnRunEnded(true, "", "");
        EXPECT_TRUE(core.Succeeded());
        EXPECT_TRUE(fake.calls.empty());
    }
}

// The user closes the window in the middle of the run: the reader the run made go comes back
// (as after any other end), unless it still runs; a run that had gone through keeps its
// shortcuts.
TEST_F(Flow, ClosedWindowBringsTheReaderBack) {
    const std::string restart = "start /inst/bin/QuorvaneReader [quorvanereader] [/openlastkvr=y]";
    struct Case {
        const char* name;
        bool running;     // a reader of the install runs at the close
        int goneAfterMs;  // it goes this long after the quit request; -1 never
        bool runSucceeded, elevated;
        std::vector<std::string> calls;
    } cases[] = {
        {"reader gone, download aborted", false, -1, false, false, {"release", restart, "wait Palimorine_Flatleaf"}},
        {"reader still on its way out", true, 3000, false, false, {"release", restart, "wait Palimorine_Flatleaf"}},
        {"reader stays", true, -1, false, false, {"release"}},
        {"run had gone through", false, -1, true, false,
         {"reader shortcuts", "release", restart, "wait Palimorine_Flatleaf"}},
        // Run as root nothing is started, as on every other end.
        {"root", false, -1, false, true, {"release"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fake fake;
        fake.running = c.running;
        fake.goneAfterMs = c.goneAfterMs;
        fake.quitAt = 0;
        fake.elevated = c.elevated;
        UpdateDialogCore core("Flatleaf.exe", "quorvanereader ", false, "/inst", fake.Hooks());
        core.OnClosed(c.runSucceeded, 10000);
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_EQ(core.Succeeded(), c.runSucceeded);
        EXPECT_LE(fake.clock, 10000);
    }
}

TEST_F(Flow, ProgressDisplayAndTexts) {
    const UpdateDialogTexts normal = LoadUpdateDialogTexts(false), install = LoadUpdateDialogTexts(true);
    EXPECT_EQ(normal.caption, Text(125));
    EXPECT_EQ(install.caption, Text(124));
    EXPECT_EQ(normal.heading, Text(127));
    EXPECT_EQ(install.heading, Text(126));
    EXPECT_EQ(normal.message, Text(109));
    EXPECT_EQ(install.message, Text(121));
    EXPECT_EQ(install.total, Text(110));
    EXPECT_EQ(normal.units[3], Text(115));
    EXPECT_EQ(normal.waiting, Text(117));

    UpdateDialogTexts t = normal;
    t.units[0] = "d", t.units[1] = "h", t.units[2] = "min", t.units[3] = "s";
    struct Case {
        ProgressSnapshot s;
        int current, total;
        bool showName;
        std::string currentText, timeText, totalText;
    } cases[] = {
        // A file that has just begun: its name shows, its size is not known yet.
        {{"a.dll", 100, 100, 0, 0, 0, 0}, 0, 0, true, t.waiting, "0s / 0s", ""},
        {{"a.dll", 100, 110, 1024 * 1024, 4 * 1024 * 1024, 1024 * 1024, 2 * 1024 * 1024}, 500, 500, false,
         "1,024 KB / 2,048 KB", "11s / 20s", "2.00 MB / 4.00 MB"},
        {{"b.dll", 100, 200, 2 * 1024 * 1024, 4 * 1024 * 1024, 0, 2 * 1024 * 1024}, 0, 500, true, "0 KB / 2,048 KB",
         "1min 41s / 3min 20s", "2.00 MB / 4.00 MB"},
    };
    for (const Case& c : cases) {
        const ProgressView v = ProgressViewOf(c.s, t);
        EXPECT_EQ(v.currentPos, c.current) << c.s.received;
        EXPECT_EQ(v.totalPos, c.total) << c.s.received;
        EXPECT_EQ(v.showName, c.showName) << c.s.received;
        if (c.showName) {
            EXPECT_EQ(v.name, c.s.name);
        }
        EXPECT_EQ(v.currentText, c.currentText) << c.s.received;
        EXPECT_EQ(v.timeText, c.timeText) << c.s.received;
        EXPECT_EQ(v.setTotalText, !c.totalText.empty()) << c.s.received;
        EXPECT_EQ(v.totalText, c.totalText) << c.s.received;
    }
}

// The About box's line in each language: the version in it, and in the Korean interface no
// English word but the product's name.
TEST_F(Flow, TheAboutLineIsInTheInterfacesLanguage) {
    struct Case {
        const char* library;
        const char* want;  // the whole line; empty: checked by its words
    } cases[] = {{"ResUpdaterENG", "Quorvane Updater 3.1.0.7"}, {"ResUpdaterKOR", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        auto library = res::ResourceLibrary::Load(c.library);
        ASSERT_TRUE(library);
        res::SetActive(library);
        const std::string line = AboutLine("3.1.0.7");
        if (*c.want) {
            EXPECT_EQ(line, c.want);
            continue;
        }
        EXPECT_NE(line.find("3.1.0.7"), std::string::npos) << line;
        EXPECT_EQ(line.find("Updater"), std::string::npos) << line;
        EXPECT_NE(line.find("업데이터"), std::string::npos) << line;
    }
}

TEST_F(Flow, InstallFolderChoice) {
    EXPECT_EQ(InstallBaseFolders(false, "/home/u"), (std::vector<std::string> {"/home/u/.local"}));
    EXPECT_EQ(InstallBaseFolders(true, "/root"), (std::vector<std::string> {"/opt", "/usr/local"}));
    EXPECT_EQ(InstallFolderFor(Text(119), "/opt"), "/opt/Quorvane Reader");
    EXPECT_EQ(InstallNoticeUrl("https://a.example/install/notice.html", ""), "https://a.example/install/notice.html");
    EXPECT_EQ(InstallNoticeUrl("https://a.example/install/notice.html", "http://127.0.0.1:8080/"),
              "http://127.0.0.1:8080/install/notice.html");

    kvrfixture::TempDir dir;
    const std::string base = dir.path();
    std::ofstream(base + "/file") << "in the way";
    struct Case {
        std::string typed;
        bool ok;
        std::string folder;
    } cases[] = {
        {"  " + base + "/a/b/c ", true, base + "/a/b/c"},
        {base + "/file/sub", false, base + "/file/sub"},
        {base + "/file", false, base + "/file"},
        {"relative/folder", false, "relative/folder"},
        {"   ", false, ""},
    };
    // A relative text, were it taken, would land under the test's own folder.
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(base.c_str()), 0);
    for (const Case& c : cases) {
        std::string folder;
        EXPECT_EQ(AcceptInstallFolder(c.typed, folder), c.ok) << c.typed;
        EXPECT_EQ(folder, c.folder) << c.typed;
        struct stat st {};
        EXPECT_EQ(::stat(c.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode), c.ok) << c.typed;
    }
    ASSERT_EQ(::chdir(previous), 0);
    // A read-only parent, for a user who is not root (root writes anywhere).
    ::mkdir((base + "/locked").c_str(), 0555);
    ::chmod(base.c_str(), 0755);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        std::string folder;
        _exit(AcceptInstallFolder(base + "/locked/new", folder) ? 4 : 0);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::chmod((base + "/locked").c_str(), 0755);

    // The notice is asked for again without the agent text only when the setting is on.
    for (bool agent : {false, true}) {
        std::vector<bool> attempts;
        EXPECT_FALSE(ShowInstallNotice(agent, [&](bool withoutAgent) {
            attempts.push_back(withoutAgent);
            return false;
        }));
        EXPECT_EQ(attempts, agent ? std::vector<bool>({false, true}) : std::vector<bool>({false}));
    }
}

}  // namespace

}  // namespace update_dialog_flow_tests
