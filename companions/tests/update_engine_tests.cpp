// The update engine against nginx on loopback with signed lists, installing into temporary
// prefixes: what a finished update leaves, that a failed one changes nothing installed, and
// that an update killed at any step is rolled back by the next start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "companions/common/agent_registration.h"
#include "companions/common/fetched_files.h"
#include "companions/common/install_record.h"
#include "companions/common/md5.h"
#include "companions/common/update_engine.h"
#include "companions/common/update_journal.h"
#include "companions/common/update_list.h"
#include "companions/common/update_log.h"
#include "companions/tests/update_test_support.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/ui_call.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/testweb/fault_server.h"
#include "testing/testweb/nginx_server.h"

namespace {

// Starts the engine's runner (argv, with `env` set in it when given), waits until it says it
// paused at its stop, and kills it there.
void KillWhenPaused(const std::vector<std::string>& argv, const std::string& env = std::string()) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        if (!env.empty()) ::putenv(const_cast<char*>(env.c_str()));
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    kvrfixture::ChildProcess child(pid);
    ::close(out[1]);
    ASSERT_TRUE(child.Started());
    std::string said;
    char buf[256];
    for (ssize_t got; said.find("paused") == std::string::npos && (got = ::read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<size_t>(got));
    ::close(out[0]);
    ASSERT_NE(said.find("paused"), std::string::npos) << said;
    ASSERT_TRUE(child.Signal(SIGKILL));
    ASSERT_TRUE(child.WaitExit(5000));
}

namespace fs = std::filesystem;
using updtest::KeyPair;
using updtest::ReadFile;
using updtest::WriteFile;

struct Listed {
    std::string folder;  // "" or one folder name
    std::string name;
    std::string content;
    std::string sum = "";    // empty: the content's digest
    bool served = true;      // false: the server answers 404
    long long size = -1;     // -1: the content's size
    uint64_t writeTime = 0;  // FILETIME of date3/date4, 0: none
};

// Every path below a folder with its bytes and mode ("/" marks a folder).
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = e.path().string().substr(root.size());
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        const std::string mode = std::to_string(st.st_mode & 07777);
        out[rel] = S_ISDIR(st.st_mode) ? "/ " + mode : ReadFile(e.path().string()) + " " + mode;
    }
    return out;
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

uint64_t FiletimeOf(time_t unixTime) { return uint64_t(unixTime) * 10000000ull + 116444736000000000ull; }

class UpdateEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = platform::JoinPath(platform::WorkDir(), "served");
        platform::MakePrivateDir(root);
        ::chmod(root.c_str(), 0755);
        server = new testweb::NginxServer(testweb::NginxOptions {root});
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        tag = "case" + std::to_string(++n);
        base = platform::JoinPath(platform::WorkDir(), tag);
        install = base + "/install";
        data = base + "/data";
        ASSERT_TRUE(platform::MakePrivateDir(install + "/bin"));
        ASSERT_TRUE(platform::MakePrivateDir(data));
        ::chmod(install.c_str(), 0755);
        // The data folders, for the user and for root.
        setenv("XDG_DATA_HOME", (base + "/xdg").c_str(), 1);
        setenv("XDG_DATA_DIRS", (base + "/xdg").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        ASSERT_TRUE(WriteUpdateLog("Updater start", true));
    }
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_DATA_DIRS");
        unsetenv("XDG_CONFIG_HOME");
    }
    void Install(const std::string& rel, const std::string& content, unsigned mode = 0644) {
        fs::create_directories(fs::path(install + "/" + rel).parent_path());
        WriteFile(install + "/" + rel, content);
        ::chmod((install + "/" + rel).c_str(), mode);
    }
    // Serves the files and their signed list; the list's address. `baseUrl` replaces the
    // address the files are listed under.
    std::string Publish(const std::vector<Listed>& files, std::string baseUrl = "") {
        const std::string served = root + "/" + tag;
        if (baseUrl.empty()) baseUrl = server->Url(tag + "/files");
        std::map<std::string, std::string> folders;
        for (const Listed& f : files) {
            const std::string rel = (f.folder.empty() ? "" : f.folder + "/") + f.name;
            if (f.served) {
                fs::create_directories(fs::path(served + "/files/" + rel).parent_path());
                WriteFile(served + "/files/" + rel, f.content);
            }
            std::string entry = "<file name=\"" + f.name + "\" size=\"" +
                                std::to_string(f.size >= 0 ? f.size : static_cast<long long>(f.content.size())) +
                                "\" checksum=\"" + (f.sum.empty() ? MD5OfBuffer(f.content.data(), f.content.size()) : f.sum) +
                                "\" version=\"2\"";
            if (f.writeTime)
                entry += " date3=\"" + std::to_string(f.writeTime >> 32) + "\" date4=\"" +
                         std::to_string(f.writeTime & 0xffffffffu) + "\"";
            folders[f.folder] += entry + "/>";
        }
        std::string tree;
        for (const auto& [folder, entries] : folders)
            tree += folder.empty() ? entries : "<folder name=\"" + folder + "\">" + entries + "</folder>";
        const std::string xml = "<?xml version=\"1.0\"?><update><baseurl location=\"" + baseUrl +
                                "\"/><updatetree>" + tree + "</updatetree></update>";
        fs::create_directories(served);
        WriteFile(served + "/list.xml", xml);
        WriteFile(served + "/list.xml.sig", keys.SignatureFile(xml));
        return server->Url(tag + "/list.xml");
    }
    CUpdateList::LoadOptions Options() const {
        CUpdateList::LoadOptions o;
        o.publicKeyPem = keys.PublicPem();
        o.timeouts = {2000, 1500};
        o.serialFile = base + "/serial";
        o.allowHttp = true;
        return o;
    }
    // Loads the list and runs an engine of the reader product on it.
    int Run(const std::string& listUrl, std::string* errors = nullptr, std::string* setup = nullptr,
            bool* noSpace = nullptr, bool firstInstall = false) {
        CUpdateList list(install, data, CUpdateList::Policy::Updater);
        if (!list.Load(listUrl, Options()) || !list.Parse()) return -1;
        CUpdateEngine engine(UpdateSinkHandle(), 0, &list);
        engine.SetWritesInstalledList(firstInstall);
        engine.SetTimeouts({2000, 1500});
        const int result = engine.Run();
        if (errors) *errors = engine.GetErrors();
        if (setup) *setup = engine.GetSetupPromptPath();
        if (noSpace) *noSpace = engine.NoSpace();
        return result;
    }
    std::string Log() const { return ReadFile(platform::log::LogPath("QuorvaneUpdate.log")); }
    // Downloads of a run left behind in the temporary folder.
    int TempLeftovers() const {
        int count = 0;
        for (const auto& e : fs::directory_iterator(platform::WorkDir()))
            count += e.path().filename().string().rfind("update-", 0) == 0;
        return count;
    }
    // Staged copies, backups or a journal left in the install.
    int InstallLeftovers() const {
        int count = 0;
        for (const auto& e : fs::recursive_directory_iterator(install)) {
            const std::string name = e.path().filename().string();
            count += name.find(".quorvane-") != std::string::npos;
        }
        return count;
    }

    static std::string root;
    static testweb::NginxServer* server;
    static int n;
    KeyPair keys;
    std::string tag, base, install, data;
};
std::string UpdateEngineTest::root;
testweb::NginxServer* UpdateEngineTest::server = nullptr;
int UpdateEngineTest::n = 0;

const std::string kElf = std::string("\x7f" "ELF", 4) + std::string(60, '\1');

TEST_F(UpdateEngineTest, AllFilesNew) {
    Install("share/quorvane/installed-files", "bin/Ambrolinth\n");
    const time_t when = 1600000000;
    // Listed digests compare without case.
    std::string upper = MD5OfBuffer(kElf.data(), kElf.size());
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string url = Publish({{"bin", "QuorvaneReader", "#!/bin/sh\necho new\n"},
                                     {"bin", "libthing.so", kElf, upper},
                                     {"lib", "readme.txt", "text", "", true, -1, FiletimeOf(when)},
                                     {"", "guide.kvr", "a book"}});
    std::string errors;
    ASSERT_EQ(Run(url, &errors), 1) << errors;
    EXPECT_EQ(errors, "");
    // Times from the list (before anything reads the file).
    struct stat st {};
    ASSERT_EQ(::stat((install + "/lib/readme.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, when);
    EXPECT_EQ(st.st_atime, when);
    EXPECT_EQ(ReadFile(install + "/bin/QuorvaneReader"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(ReadFile(install + "/bin/libthing.so"), kElf);
    EXPECT_EQ(ReadFile(install + "/lib/readme.txt"), "text");
    // New files: programs and scripts executable, the rest not.
    EXPECT_EQ(ModeOf(install + "/bin/QuorvaneReader"), 0755u);
    EXPECT_EQ(ModeOf(install + "/bin/libthing.so"), 0755u);
    EXPECT_EQ(ModeOf(install + "/lib/readme.txt"), 0644u);
    EXPECT_EQ(ModeOf(install + "/guide.kvr"), 0644u);
    // The book also lies in the product's data folder.
    EXPECT_EQ(ReadFile(ProductDataFolder(Product::Reader) + "/guide.kvr"), "a book");
    // The list of installed files names the new ones.
    EXPECT_EQ(ReadFile(install + "/share/quorvane/installed-files"),
              "bin/Ambrolinth\nbin/QuorvaneReader\nbin/libthing.so\nlib/readme.txt\nguide.kvr\n");
    const std::string log = Log();
    EXPECT_NE(log.find("update 4 files, " + std::to_string(19 + kElf.size() + 4 + 6) + "Byte"), std::string::npos) << log;
    EXPECT_NE(log.find("Updated : " + install + "/lib/readme.txt"), std::string::npos);
    EXPECT_EQ(InstallLeftovers(), 0);
    EXPECT_EQ(TempLeftovers(), 0);
}

// An install from a web page puts its files into a folder without a list: the list it writes
// names every file it put there and itself, so the uninstaller finds them; an update without
// that road leaves a folder without a list alone.
TEST_F(UpdateEngineTest, AFirstInstallListsEveryFileItPutsIntoTheFolder) {
    struct Case {
        const char* name;
        bool firstInstall;
        const char* before;  // an existing file of the folder, or none
        const char* list;    // the list afterwards; null: none
    } cases[] = {
        {"first install", true, nullptr,
         "bin/Ambrolinth\nbin/NEWS\nshare/strings.tsv\nshare/quorvane/installed-files\n"},
        {"first install over a file", true, "bin/NEWS",
         "bin/Ambrolinth\nbin/NEWS\nshare/strings.tsv\nshare/quorvane/installed-files\n"},
        {"update of a folder without a list", false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install);
        fs::create_directories(install);
        if (c.before) Install(c.before, "old");
        tag += "x";
        const std::string url = Publish({{"bin", "Ambrolinth", kElf}, {"bin", "NEWS", "news"},
                                         {"share", "strings.tsv", "1\tx\n"}});
        std::string errors;
        ASSERT_EQ(Run(url, &errors, nullptr, nullptr, c.firstInstall), 1) << errors;
        EXPECT_EQ(ReadFile(install + "/bin/NEWS"), "news");
        const std::string list = install + "/share/quorvane/installed-files";
        if (c.list) EXPECT_EQ(ReadFile(list), c.list);
        else EXPECT_FALSE(fs::exists(list));
        EXPECT_EQ(InstallLeftovers(), 0);
    }
}

TEST_F(UpdateEngineTest, ChangedReadOnlyFileKeepsItsMode) {
    Install("bin/tool", "old tool", 0555);
    Install("lib/conf.txt", "old conf", 0444);
    Install("lib/same.txt", "same");
    const std::string url = Publish({{"bin", "tool", "new tool"}, {"lib", "conf.txt", "new conf"}, {"lib", "same.txt", "same"}});
    ASSERT_EQ(Run(url), 1);
    EXPECT_EQ(ReadFile(install + "/bin/tool"), "new tool");
    EXPECT_EQ(ReadFile(install + "/lib/conf.txt"), "new conf");
    EXPECT_EQ(ModeOf(install + "/bin/tool"), 0555u);
    EXPECT_EQ(ModeOf(install + "/lib/conf.txt"), 0444u);
    EXPECT_NE(Log().find("update 2 files"), std::string::npos);  // the same file is not listed
    EXPECT_EQ(InstallLeftovers(), 0);
}

TEST_F(UpdateEngineTest, FailuresChangeNothingInstalled) {
    testweb::FaultServer stall(std::vector<uint8_t>(4096, 'x'), testweb::Fault::kStallMidBody);
    testweb::FaultServer cut(std::vector<uint8_t>(4096, 'x'), testweb::Fault::kTruncatedBody);
    const std::string x4096(4096, 'x');
    struct Case {
        const char* what;
        std::vector<Listed> files;
        std::string baseUrl;
        std::string error;  // "<install>" stands for the install folder
    } cases[] = {
        {"second digest wrong", {{"bin", "tool", "new tool"}, {"lib", "b.txt", "b", std::string(32, 'e')}}, "",
         "b.txt : 체크섬 오류"},
        {"second size wrong", {{"bin", "tool", "new tool"}, {"lib", "b.txt", "b", "", true, 2}}, "", "b.txt : 체크섬 오류"},
        {"404", {{"bin", "tool", "new tool"}, {"lib", "b.txt", "b", "", false}}, "", "b.txt : 다운로드 실패"},
        {"folder in the way", {{"bin", "tool", "new tool"}, {"lib", "dir", "d"}}, "",
         "<install>/lib/dir : 임시 다운로드된 파일을 설치 폴더로 복사 실패 / "},
        {"stalled", {{"bin", "tool", x4096}}, stall.Url("files"), "tool : 다운로드 실패"},
        {"truncated", {{"bin", "tool", x4096}}, cut.Url("files"), "tool : 다운로드 실패"},
        {"not http", {{"bin", "tool", "new tool"}}, "ftp://127.0.0.1/files", "tool : 다운로드 실패"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Install("bin/tool", "old tool", 0555);
        Install("lib/dir/inside", "kept");
        Install("share/quorvane/installed-files", "bin/tool\n");
        const auto before = Snapshot(install);
        std::string errors;
        bool noSpace = true;
        const std::string url = Publish(c.files, c.baseUrl);
        EXPECT_EQ(Run(url, &errors, nullptr, &noSpace), 0);
        EXPECT_FALSE(noSpace) << "only a full disk makes the setup useless";
        std::string expected = c.error;
        if (expected.rfind("<install>", 0) == 0) expected = install + expected.substr(9);
        EXPECT_EQ(errors, expected);
        EXPECT_EQ(Snapshot(install), before);
        EXPECT_EQ(TempLeftovers(), 0);
        ++n;
        SetUp();
    }
}

// A server that sends far more than the listed size (here 64 MB of a sparse file for a
// listed 1000 bytes, as good as endless) is cut off one byte past the size: the work folder
// never fills with it, and nothing installed changes.
TEST_F(UpdateEngineTest, ABodyLongerThanListedStopsOneBytePastTheSize) {
    Install("bin/tool", "old tool", 0755);
    const auto before = Snapshot(install);
    const std::string listed(1000, 't');
    const std::string url = Publish({{"bin", "tool", listed}});
    fs::resize_file(root + "/" + tag + "/files/bin/tool", uint64_t {64} << 20);
    CUpdateList list(install, data, CUpdateList::Policy::Updater);
    ASSERT_TRUE(list.Load(url, Options()));
    ASSERT_TRUE(list.Parse());
    CUpdateEngine engine(UpdateSinkHandle(), 0, &list);
    engine.SetTimeouts({2000, 1500});
    EXPECT_EQ(engine.Run(), 0);
    EXPECT_EQ(engine.GetReceivedSoFar(), 1001u);
    EXPECT_EQ(engine.GetErrors(), "tool : 다운로드 실패");
    EXPECT_NE(Log().find("failed: more than the listed 1000 bytes"), std::string::npos) << Log();
    EXPECT_EQ(Snapshot(install), before);
    EXPECT_EQ(TempLeftovers(), 0);
}

TEST_F(UpdateEngineTest, FailedRunFetchesTheSetupProgram) {
    const std::string setup = "#!/bin/sh\necho setup\n";
    const std::string url = Publish({{"bin", "castelbrook.exe", setup}, {"lib", "b.txt", "b", std::string(32, 'e')}});
    std::string errors, path;
    EXPECT_EQ(Run(url, &errors, &path), 0);
    EXPECT_EQ(errors, "b.txt : 체크섬 오류");
    EXPECT_EQ(path, platform::JoinPath(platform::WorkDir(), "castelbrook_reader"));
    EXPECT_EQ(ReadFile(path), setup);
    EXPECT_NE(Log().find("castelbrook download ok"), std::string::npos);
    EXPECT_FALSE(platform::FileExists(install + "/bin/castelbrook.exe"));
}

// The dialog's thread gets each report while the worker waits; a dialog that went first gets
// none, and the worker does not wait for it.
TEST_F(UpdateEngineTest, ReportsReachTheDialogWhileItLives) {
    struct Sink : IUpdateSink {
        std::atomic<int> progress {0}, downloaded {0}, finished {0};
        void OnUpdateProgress() override { ++progress; }
        void OnUpdateDownloaded() override { ++downloaded; }
        void OnUpdateFinished() override { ++finished; }
    };
    const std::string url = Publish({{"lib", "a.txt", std::string(300000, 'a')}});
    for (bool gone : {false, true}) {
        platform::UiQueue queue;
        queue.Install();
        Sink sink;
        UpdateSinkHandle handle(&sink);
        CUpdateList list(install, data);
        ASSERT_TRUE(list.Load(url, Options()));
        ASSERT_TRUE(list.Parse());
        CUpdateEngine engine(handle, 3, &list);
        if (gone) handle.Clear();
        std::atomic<int> result {-1};
        std::thread worker([&] {
            result = engine.Run();
            engine.NotifyFinished();
        });
        EXPECT_TRUE(queue.DrainUntil([&] { return result >= 0 && queue.Pending() == 0; }, 20000));
        worker.join();
        queue.Uninstall();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(sink.downloaded, gone ? 0 : 1);
        EXPECT_EQ(sink.finished, gone ? 0 : 1);
        EXPECT_EQ(sink.progress > 0, !gone);
        fs::remove(install + "/lib/a.txt");
    }
}

// The engine is killed at each step of the replacement; the next start rolls back what it did
// (or, once committed, keeps the new files) and the installed reader still starts.
TEST_F(UpdateEngineTest, KilledAtEachStepTheNextStartRepairs) {
    const std::string bin = std::getenv("QUORVANE_BIN_DIR") ? std::getenv("QUORVANE_BIN_DIR") : "";
    const std::string runner = bin + "/update_engine_runner";
    struct Point {
        const char* step;
        int index;
    } points[] = {{"journal", -1}, {"staged", 0},    {"staged", 3},    {"backup", 0},   {"installed", 0},
                  {"backup", 1},   {"installed", 1}, {"installed", 2}, {"installed", 3}, {"committed", -1}};
    for (const Point& p : points) {
        SCOPED_TRACE(std::string(p.step) + " " + std::to_string(p.index));
        Install("bin/QuorvaneReader", "#!/bin/sh\necho reader old\n", 0755);
        Install("lib/data.txt", "old data", 0600);
        Install("share/quorvane/installed-files", "bin/QuorvaneReader\nlib/data.txt\n");
        const auto before = Snapshot(install);
        const std::string url = Publish({{"bin", "QuorvaneReader", "#!/bin/sh\necho reader new\n"},
                                         {"lib", "data.txt", "new data"},
                                         {"lib2", "added.txt", "added"}});
        WriteFile(base + "/key.pem", keys.PublicPem());
        ASSERT_NO_FATAL_FAILURE(KillWhenPaused({runner, "run", url, base + "/key.pem", install, data, base + "/serial",
                                                p.step, std::to_string(p.index)}));
        EXPECT_TRUE(platform::FileExists(UpdateJournal::PathIn(install)));

        kvrfixture::ProgramResult recovered = kvrfixture::RunProgram({runner, "recover", install});
        EXPECT_EQ(recovered.exit_code, 0) << recovered.output;
        const bool committed = std::string(p.step) == "committed";
        if (committed) {
            EXPECT_EQ(ReadFile(install + "/lib/data.txt"), "new data");
            EXPECT_EQ(ReadFile(install + "/lib2/added.txt"), "added");
            EXPECT_EQ(ModeOf(install + "/lib/data.txt"), 0600u);
        } else {
            EXPECT_EQ(Snapshot(install), before);
        }
        EXPECT_EQ(InstallLeftovers(), 0);
        kvrfixture::ProgramResult reader = kvrfixture::RunProgram({install + "/bin/QuorvaneReader"});
        EXPECT_EQ(reader.output, committed ? "reader new\n" : "reader old\n");
        // Nothing left to do at the start after that.
        EXPECT_EQ(kvrfixture::RunProgram({runner, "recover", install}).exit_code, 3);
        ++n;
        SetUp();
    }
}

// The replacement is killed between each pair of its renames (a test build stops it there from
// the environment): the launcher is there at every such instant, the install is found without
// it, and the next start of any program of the product repairs the install before anything
// else (the programs run without a display, so each ends right after that).
TEST_F(UpdateEngineTest, KilledBetweenItsRenamesTheNextStartOfAnyProgramRepairs) {
    const std::string bin = std::getenv("QUORVANE_BIN_DIR") ? std::getenv("QUORVANE_BIN_DIR") : "";
    const std::string runner = bin + "/update_engine_runner";
    const std::vector<std::string> programs = {"Ambrolinth", "Updater", "QuorvaneAgent", "Castelbrook", "uninstall",
                                               "QuorvaneReader"};
    for (const std::string& p : programs)
        if (!platform::FileExists(bin + "/" + p)) GTEST_SKIP() << "a tree without the programs with windows";
    struct Point {
        const char* step;
        int index;
    } points[] = {{"backup", 0}, {"installed", 0}, {"backup", 1}, {"installed", 1},
                  {"backup", 2}, {"installed", 2}, {"committed", -1}};
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    for (size_t k = 0; k < std::size(points); ++k) {
        const Point& p = points[k];
        const std::string program = programs[k % programs.size()];
        SCOPED_TRACE(std::string(p.step) + " " + std::to_string(p.index) + ", repaired by " + program);
        Install("bin/Ambrolinth", "#!/bin/sh\necho launcher old\n", 0755);
        Install("lib/data.txt", "old data", 0600);
        Install("share/quorvane/installed-files", "bin/Ambrolinth\nlib/data.txt\n");
        ASSERT_TRUE(WriteInstallRecord(Product::Reader, install, data));
        const auto before = Snapshot(install);
        const std::string url = Publish({{"bin", "Ambrolinth", "#!/bin/sh\necho launcher new\n"},
                                         {"lib", "data.txt", "new data"},
                                         {"lib2", "added.txt", "added"}});
        WriteFile(base + "/key.pem", keys.PublicPem());
        const std::string stop = std::string(p.step) + ":" + std::to_string(p.index);
        ASSERT_NO_FATAL_FAILURE(KillWhenPaused(
            {runner, "run", url, base + "/key.pem", install, data, base + "/serial"}, "QUORVANE_TEST_UPDATE_STOP=" + stop));
        ASSERT_TRUE(platform::FileExists(UpdateJournal::PathIn(install)));
        // The launcher was never without its file.
        EXPECT_EQ(kvrfixture::RunProgram({install + "/bin/Ambrolinth"}).exit_code, 0);
        // The install is found by its journal too, without the launcher.
        if (k == 0) {
            ASSERT_EQ(::rename((install + "/bin/Ambrolinth").c_str(), (base + "/launcher-aside").c_str()), 0);
            EXPECT_EQ(kvrfixture::RunProgram({runner, "find-install"}).output, "install=" + install + "\n");
            ASSERT_EQ(::rename((base + "/launcher-aside").c_str(), (install + "/bin/Ambrolinth").c_str()), 0);
        }

        const kvrfixture::ProgramResult started = kvrfixture::RunProgram({bin + "/" + program});
        EXPECT_FALSE(platform::FileExists(UpdateJournal::PathIn(install))) << started.output;
        const bool committed = std::string(p.step) == "committed";
        if (committed) {
            EXPECT_EQ(ReadFile(install + "/lib/data.txt"), "new data");
            EXPECT_EQ(ReadFile(install + "/lib2/added.txt"), "added");
        } else {
            EXPECT_EQ(Snapshot(install), before);
        }
        EXPECT_EQ(InstallLeftovers(), 0);
        EXPECT_EQ(kvrfixture::RunProgram({install + "/bin/Ambrolinth"}).output,
                  committed ? "launcher new\n" : "launcher old\n");
        ++n;
        SetUp();
    }
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    ASSERT_TRUE(WriteInstallRecord(Product::Reader, "", ""));
}

// A fetched updater runs outside any install: it takes the install it was fetched for, on the
// terms a recorded install folder is taken on, before the record.
TEST_F(UpdateEngineTest, AFetchedUpdaterFindsTheInstallItWasFetchedFor) {
    const std::string runner = std::string(std::getenv("QUORVANE_BIN_DIR") ? std::getenv("QUORVANE_BIN_DIR") : "") +
                               "/update_engine_runner";
    Install("bin/Ambrolinth", "#!/bin/sh\n", 0755);
    const std::string recorded = base + "/recorded";
    fs::create_directories(recorded + "/bin");
    WriteFile(recorded + "/bin/Ambrolinth", "#!/bin/sh\n");
    fs::create_directories(base + "/empty");
    ASSERT_TRUE(WriteInstallRecord(Product::Reader, recorded, data));
    struct Row {
        std::string fetchedFor;
        std::string found;
    };
    const std::vector<Row> rows = {
        {install, install},
        {install + "/", install},
        {base + "/empty", recorded},  // no launcher, no journal: not an install
        {"relative/install", recorded},
        {"", recorded},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fetchedFor);
        setenv(kFetchedForInstallVariable, r.fetchedFor.c_str(), 1);
        EXPECT_EQ(kvrfixture::RunProgram({runner, "find-install"}).output, "install=" + r.found + "\n");
    }
    unsetenv(kFetchedForInstallVariable);
    ASSERT_TRUE(WriteInstallRecord(Product::Reader, "", ""));
}

// What a fetched updater passes on to the product it starts again: the language libraries of
// its own folder (which goes with it) are not the product's, and the install it was fetched for
// is its own; an updater run from anywhere else (an install, a test's folder) passes its
// libraries on as they are.
TEST_F(UpdateEngineTest, TheProductAFetchedUpdaterStartsFindsItsOwnLibraries) {
    const std::string fetched = base + "/cache/quorvane";
    fs::create_directories(fetched + "/quorvane-updater-abc123/bin");
    fs::create_directories(fetched + "/deeper/quorvane-updater-x/bin");
    fs::create_directories(base + "/install/bin");
    fs::create_symlink(fetched + "/quorvane-updater-abc123", base + "/linked");
    struct Row {
        std::string programDir;
        bool removesLibraries;
    } rows[] = {
        {fetched + "/quorvane-updater-abc123/bin", true},
        {base + "/linked/bin", true},
        {fetched + "/deeper/quorvane-updater-x/bin", false},
        {base + "/install/bin", false},
        {fetched + "/missing/bin", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.programDir);
        std::vector<std::string> want {kFetchedForInstallVariable};
        if (r.removesLibraries) want.push_back("QUORVANE_RESOURCE_DIR");
        EXPECT_EQ(StartedProgramEnvironment(r.programDir, fetched), want);
    }
    // This test runs from no fetched folder.
    EXPECT_EQ(StartedProgramEnvironment(), std::vector<std::string> {kFetchedForInstallVariable});
}

// A damaged or planted journal names paths outside the install and the data folders: the
// start that finds it leaves every one of them alone, says so in the log, and still rolls back
// what it names inside the install.
TEST_F(UpdateEngineTest, AJournalNamingPathsOutsideTheInstallIsIgnoredAndLogged) {
    const std::string outside = base + "/outside";
    fs::create_directories(outside + "/empty");
    WriteFile(outside + "/victim", "precious");
    WriteFile(outside + "/.victim.quorvane-old", "planted");
    WriteFile(outside + "/kept", "kept");
    Install("bin/x", "new x");
    Install("bin/.x.quorvane-old", "old x");
    const std::string dataFile = DataBaseFolder() + "/Reader/profile";
    fs::create_directories(fs::path(dataFile).parent_path());
    WriteFile(dataFile, "added by the update");
    struct Row {
        const char* kind;
        std::string path;
        bool ours;
    };
    const std::vector<Row> rows = {
        {"dir", outside + "/empty", false},
        {"file\t1", outside + "/victim", false},
        {"file\t0", outside + "/kept", false},
        {"file\t0", install + "/../outside/kept", false},
        {"file\t0", install, false},
        {"file\t0", install + "x/kept", false},
        {"file\t1", install + "/bin/x", true},
        {"file\t0", dataFile, true},
    };
    std::string journal = "quorvane-update-journal 1\n";
    for (const Row& r : rows) journal += std::string(r.kind) + "\t" + r.path + "\n";
    WriteFile(UpdateJournal::PathIn(install), journal + "end\n");
    const auto before = Snapshot(outside);

    std::string log;
    EXPECT_TRUE(UpdateJournal::Recover(install, [&](const std::string& line) { log += line + "\n"; }));
    EXPECT_EQ(Snapshot(outside), before);
    EXPECT_TRUE(fs::exists(install));
    for (const Row& r : rows) {
        const std::string line = r.path + " lies outside the install and data folders; ignored";
        EXPECT_EQ(log.find(line) != std::string::npos, !r.ours) << r.path << "\n" << log;
    }
    // Inside, the roll-back goes on: the old file is back, the added one gone.
    EXPECT_EQ(ReadFile(install + "/bin/x"), "old x");
    EXPECT_FALSE(fs::exists(dataFile));
    EXPECT_FALSE(fs::exists(UpdateJournal::PathIn(install)));
}

std::string SchemeHandler() {
    return kvrfixture::RunProgram({"xdg-mime", "query", "default", "x-scheme-handler/quorvane"}).output;
}

// The default handler as the desktop's own library sees it. (xdg-mime looks past a default
// whose Exec path is quoted, and then names any handler it finds.)
bool DesktopDefaultIsTheAgent() {
    const std::string said = kvrfixture::RunProgram({"gio", "mime", "x-scheme-handler/quorvane"}).output;
    const std::string first = said.substr(0, said.find('\n'));  // "Default application for ...: <id>"
    const std::string id = ": quorvane-agent.desktop";
    return first.size() > id.size() && first.compare(first.size() - id.size(), id.size(), id) == 0;
}

TEST_F(UpdateEngineTest, AgentRegistersAsTheSchemeHandler) {
    const std::string program = base + "/my agent/QuorvaneAgent";
    fs::create_directories(base + "/my agent");
    WriteFile(program, "#!/bin/sh\n");
    ::chmod(program.c_str(), 0755);
    // Another handler of the scheme: ours must be made the default, not merely one of them.
    fs::create_directories(AgentApplicationsFolder());
    WriteFile(AgentApplicationsFolder() + "/aaa-rival.desktop",
              "[Desktop Entry]\nType=Application\nName=Rival\nExec=/bin/true %u\nMimeType=x-scheme-handler/quorvane;\n");
    ASSERT_TRUE(RegisterActiveX(program.c_str()));
    const std::string entry = AgentApplicationsFolder() + "/quorvane-agent.desktop";
    const std::string text = ReadFile(entry);
    EXPECT_NE(text.find("\nExec=\"" + program + "\" %u\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/quorvane;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nNoDisplay=true\n"), std::string::npos) << text;
    EXPECT_EQ(kvrfixture::RunProgram({"desktop-file-validate", entry}).exit_code, 0);
    EXPECT_TRUE(DesktopDefaultIsTheAgent()) << kvrfixture::RunProgram({"gio", "mime", "x-scheme-handler/quorvane"}).output;
    // Unregistering removes that entry and nothing else.
    WriteFile(AgentApplicationsFolder() + "/other.desktop", "[Desktop Entry]\n");
    EXPECT_TRUE(UnregisterAgent());
    EXPECT_FALSE(platform::FileExists(entry));
    EXPECT_TRUE(platform::FileExists(AgentApplicationsFolder() + "/other.desktop"));
    // No program at the path: nothing is written.
    EXPECT_FALSE(RegisterActiveX((base + "/missing").c_str()));
    EXPECT_FALSE(platform::FileExists(entry));
    EXPECT_NE(Log().find("fail register activex : LoadLibrary err"), std::string::npos);
}

// After a reader update the registered agent is the listed one: a current copy is only
// registered again, a stale one is replaced first.
TEST_F(UpdateEngineTest, AgentIsBroughtUpToDate) {
    const std::string agent = "#!/bin/sh\necho agent 2\n";
    struct Case {
        const char* what;
        std::string copy;  // the registered copy before the update
        bool replaced;
    } cases[] = {{"current", agent, false}, {"stale", "#!/bin/sh\necho agent 1\n", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string registered = RegisteredAgentPath();
        const std::string entry = AgentApplicationsFolder() + "/quorvane-agent.desktop";
        fs::create_directories(fs::path(registered).parent_path());
        WriteFile(registered, c.copy);
        ::chmod(registered.c_str(), 0755);
        ::unlink(entry.c_str());
        struct stat before {};
        ::stat(registered.c_str(), &before);
        ASSERT_TRUE(WriteUpdateLog("Updater start", true));
        const std::string url = Publish({{"bin", "QuorvaneAgent", agent}});
        std::string errors;
        EXPECT_EQ(Run(url, &errors), 1) << errors;
        EXPECT_EQ(ReadFile(install + "/bin/QuorvaneAgent"), agent);
        EXPECT_EQ(ReadFile(registered), agent);
        EXPECT_EQ(ModeOf(registered), 0755u);
        struct stat after {};
        ::stat(registered.c_str(), &after);
        EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
        EXPECT_NE(ReadFile(entry).find("Exec=\"" + registered + "\" %u"), std::string::npos);
        EXPECT_EQ(SchemeHandler(), "quorvane-agent.desktop\n");
        const std::string log = Log();
        EXPECT_EQ(log.find("not need to update ocx file") != std::string::npos, !c.replaced) << log;
        EXPECT_NE(log.find("Activex 등록여부 : 성공"), std::string::npos) << log;
        ++n;
        SetUp();
    }
}

// The registered copy of an installed agent (the programs look for the product's libraries
// in "../lib/quorvane" beside their folder) starts and finds its libraries, with no library
// search path given, both when the update replaces it and when it was current already.
TEST_F(UpdateEngineTest, TheAgentsRegisteredCopyFindsItsLibraries) {
    const std::string bin = std::getenv("QUORVANE_BIN_DIR") ? std::getenv("QUORVANE_BIN_DIR") : "";
    if (!platform::FileExists(bin + "/QuorvaneAgent")) GTEST_SKIP() << "a tree without the programs with windows";
    const std::string agent = updtest::InstalledForm(ReadFile(bin + "/QuorvaneAgent"));
    ASSERT_FALSE(agent.empty());
    const char* libraryPath = std::getenv("LD_LIBRARY_PATH");
    const std::string savedPath = libraryPath ? libraryPath : "";
    unsetenv("LD_LIBRARY_PATH");
    for (const char* round : {"replaced", "current"}) {
        SCOPED_TRACE(round);
        for (const auto& e : fs::directory_iterator(bin)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("libquorvane-", 0) != 0 || name.size() < 6 || name.compare(name.size() - 5, 5, ".so.1") != 0)
                continue;
            const std::string library = updtest::InstalledForm(ReadFile(e.path().string()));
            ASSERT_FALSE(library.empty()) << name;
            Install("lib/quorvane/" + name, library, 0644);
        }
        if (std::string(round) == "current") {
            const std::string registered = RegisteredAgentPath();
            fs::create_directories(fs::path(registered).parent_path());
            WriteFile(registered, agent);
            ::chmod(registered.c_str(), 0755);
        }
        const std::string url = Publish({{"bin", "QuorvaneAgent", agent}});
        std::string errors;
        ASSERT_EQ(Run(url, &errors), 1) << errors;
        const std::string registered = RegisteredAgentPath();
        ASSERT_EQ(ReadFile(registered), agent);
        kvrfixture::ProgramResult started = kvrfixture::RunProgram({registered, "--unregister"});
        EXPECT_EQ(started.exit_code, 0) << started.output;
        EXPECT_EQ(started.output.find("cannot open shared object"), std::string::npos) << started.output;
        ++n;
        SetUp();
    }
    if (libraryPath) setenv("LD_LIBRARY_PATH", savedPath.c_str(), 1);
}

// The agent's copy fails between the install and the registered copy: the result is 0 with
// the log line of the failure, the registered copy stays as it was and no half copy is left.
TEST_F(UpdateEngineTest, AgentCopyFailuresLeaveTheRegisteredCopy) {
    const std::string agent = "#!/bin/sh\necho agent 2\n", stale = "#!/bin/sh\necho agent 1\n";
    struct Case {
        const char* what;
        std::string installed;  // the install's agent when the copy starts; empty: none
        bool folderBlocked;     // a file stands where the registered copy's folder goes
        bool copyIsFolder;      // a folder stands at the registered copy's name
        std::string line;
    } cases[] = {
        {"install copy changed after its check", "#!/bin/sh\necho tampered\n", false, false, "Invalid checksum: ocx"},
        {"install copy gone", "", false, false, "fail copy ocx : " + std::to_string(ENOENT)},
        {"folder cannot be made", agent, true, false, "fail copy ocx : " + std::to_string(EEXIST)},
        {"rename onto a folder", agent, false, true, "fail copy ocx : " + std::to_string(EISDIR)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string registered = RegisteredAgentPath();
        const std::string folder = fs::path(registered).parent_path().string();
        if (c.folderBlocked) {
            fs::create_directories(fs::path(folder).parent_path());
            WriteFile(folder, "in the way");
        } else if (c.copyIsFolder) {
            fs::create_directories(registered);
            WriteFile(registered + "/inside", "kept");
        } else {
            fs::create_directories(folder);
            WriteFile(registered, stale);
            ::chmod(registered.c_str(), 0755);
        }
        const std::string url = Publish({{"bin", "QuorvaneAgent", agent}});
        CUpdateList list(install, data, CUpdateList::Policy::Updater);
        ASSERT_TRUE(list.Load(url, Options()));
        ASSERT_TRUE(list.Parse());
        std::string control, digest;
        list.GetAgentInfo(control, digest);
        ASSERT_EQ(control, install + "/bin/QuorvaneAgent");
        if (!c.installed.empty()) {
            WriteFile(control, c.installed);
            ::chmod(control.c_str(), 0755);
        }
        ASSERT_TRUE(WriteUpdateLog("Updater start", true));
        CUpdateEngine engine(UpdateSinkHandle(), 0, &list);
        EXPECT_EQ(engine.UpdateAgentControl(), 0);
        const std::string log = Log();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("Activex 등록여부"), std::string::npos) << log;
        if (c.folderBlocked) {
            EXPECT_EQ(ReadFile(folder), "in the way");
        } else if (c.copyIsFolder) {
            EXPECT_EQ(ReadFile(registered + "/inside"), "kept");
        } else {
            EXPECT_EQ(ReadFile(registered), stale);
            EXPECT_EQ(ModeOf(registered), 0755u);
        }
        EXPECT_FALSE(platform::FileExists(registered + ".new"));
        EXPECT_FALSE(platform::FileExists(AgentApplicationsFolder() + "/quorvane-agent.desktop"));
        ++n;
        SetUp();
    }
}

// A disk that takes no more bytes (the file size limit gives the same write failure as a
// full disk): the download fails, nothing installed changes, and its temporary file goes.
TEST_F(UpdateEngineTest, AFullDiskChangesNothing) {
    const std::string runner = std::string(std::getenv("QUORVANE_BIN_DIR") ? std::getenv("QUORVANE_BIN_DIR") : "") +
                               "/update_engine_runner";
    Install("bin/tool", "old tool", 0755);
    Install("lib/small.txt", "old small");
    const auto before = Snapshot(install);
    const std::string url = Publish({{"lib", "small.txt", "new small"}, {"bin", "tool", std::string(256 << 10, 't')}});
    WriteFile(base + "/key.pem", keys.PublicPem());
    const std::string out = base + "/runner.out";
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit {64 << 10, 64 << 10};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::execl(runner.c_str(), runner.c_str(), "run", url.c_str(), (base + "/key.pem").c_str(), install.c_str(),
                data.c_str(), (base + "/serial").c_str(), nullptr);
        ::_exit(127);
    }
    kvrfixture::ChildProcess child(pid);
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitExit(60000));
    const std::string said = ReadFile(out);
    EXPECT_NE(said.find("result 0\nerrors tool : 다운로드 실패\nno space 1\n"), std::string::npos) << said;
    EXPECT_EQ(Snapshot(install), before);
    EXPECT_NE(said.find("\nlisted\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("left update-"), std::string::npos) << said;
}

TEST(UpdateEngineNames, TemporaryNamesFitOrFail) {
    CUpdateList list("/nonexistent", "/nonexistent");
    CUpdateEngine engine(UpdateSinkHandle(), 0, &list);
    char name[64];
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(engine.MakeTempFileName(name, sizeof name));
        const std::string text = name;
        EXPECT_GT(text.size(), 4u);
        EXPECT_EQ(text.substr(text.size() - 4), ".tmp");
        EXPECT_EQ(text.find_first_not_of("0123456789"), text.size() - 4) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 20u);
    const size_t needed = std::strlen(name) + 1;
    char tight[64];
    EXPECT_FALSE(engine.MakeTempFileName(tight, 8));
    EXPECT_FALSE(engine.MakeTempFileName(tight, 1));
    EXPECT_TRUE(engine.MakeTempFileName(tight, needed + 4));
}

}  // namespace
