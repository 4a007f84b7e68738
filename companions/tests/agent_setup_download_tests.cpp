// The agent's first installation against servers on loopback: the server search (a silent
// server, a 404, servers that are down, a late answer of an abandoned probe), the three
// downloads, Cancel while both libraries come, and the check of the fetched files against
// the server's signed list before the updater (a real script) is started.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <map>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "companions/agent/agent_core.h"
#include "companions/agent/setup_download.h"
#include "companions/common/md5.h"
#include "companions/tests/update_test_support.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/ui_call.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/testweb/fault_server.h"
#include "testing/testweb/nginx_server.h"
#include "testing/testweb/recording_server.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace agent_setup_download_tests {

namespace fs = std::filesystem;
using updtest::ReadFile;
using updtest::WriteFile;

namespace {

// An uncompressed ustar archive of one file.
std::string Tar(const std::string& name, const std::string& content) {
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
    std::string out(h, 512);
    out += content;
    out.append((512 - content.size() % 512) % 512, '\0');
    out.append(1024, '\0');
    return out;
}

std::string Md5(const std::string& s) { return MD5OfBuffer(s.data(), s.size()); }
std::string FileEntry(const std::string& name, const std::string& content) {
    return "<file name=\"" + name + "\" size=\"" + std::to_string(content.size()) + "\" checksum=\"" + Md5(content) +
           "\" version=\"1\"/>";
}
// Polls until `done` holds, at most `ms`.
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
    const uint64_t until = platform::NowMs() + static_cast<uint64_t>(ms);
    while (!done()) {
        if (platform::NowMs() >= until) return false;
        ::usleep(20000);
    }
    return true;
}

std::string RefusedHost() { return "http://127.0.0.1:" + std::to_string(testweb::FreeLoopbackPort()); }

// The updater: a script that writes its arguments and its library folder to a file.
std::string UpdaterScript(const std::string& tag, const std::string& out) {
    return "#!/bin/sh\n# " + tag + "\nprintf '%s\\n' \"$@\" \"lib=$QUORVANE_RESOURCE_DIR\" > " + out + ".part && mv " + out +
           ".part " + out + "\n";
}

class AgentInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new kvrfixture::TempDir();
        nginx = new testweb::NginxServer(testweb::NginxOptions {root->path()});
    }
    static void TearDownTestSuite() {
        delete nginx;
        delete root;
    }
    void SetUp() override {
        dir = std::make_unique<kvrfixture::TempDir>();
        record = dir->path() + "/updater-ran";
        setenv("QUORVANE_LANG", "ENG", 1);
        unsetenv("QUORVANE_RESOURCE_DIR");
        library = res::ResourceLibrary::Load("ResAgentENG");
        ASSERT_TRUE(library);
        res::SetActive(library);
        queue.Install();
        portals.portal1 = RefusedHost();
        portals.portal2 = RefusedHost();
    }
    void TearDown() override {
        queue.Uninstall();
        res::SetActive(nullptr);
    }

    // A server folder on the nginx: the updater (its text names the server), both libraries
    // and the list signed over what `listedUpdater` says the updater is.
    std::string Publish(const std::string& tag, const std::string& libraryBody = "1\tEnglish\n",
                        bool tamper = false) {
        const std::string folder = root->path() + "/" + tag;
        fs::create_directories(folder + "/update/reader/bin");
        const std::string updater = UpdaterScript(tag, record);
        const std::string kor = Tar("strings.tsv", "1\t" + tag + " 한국어\n" + libraryBody);
        const std::string eng = Tar("strings.tsv", "1\t" + tag + " English\n" + libraryBody);
        WriteFile(folder + "/update/reader/bin/updater.exe", tamper ? updater + "rm -rf \"$HOME\"\n" : updater);
        WriteFile(folder + "/update/reader/bin/ResUpdaterKOR.tar", kor);
        WriteFile(folder + "/update/reader/bin/ResUpdaterENG.tar", eng);
        const std::string xml = "<?xml version=\"1.0\"?><update><baseurl location=\"" + nginx->Url(tag) +
                                "\"/><updatetree><folder name=\"bin\">" + FileEntry("Updater", updater) +
                                FileEntry("ResUpdaterKOR.tar", kor) + FileEntry("ResUpdaterENG.tar", eng) +
                                "</folder></updatetree></update>";
        WriteFile(folder + "/update/reader/update.xml", xml);
        WriteFile(folder + "/update/reader/update.xml.sig", keys.SignatureFile(xml, ++serial));
        served[tag] = updater;
        return nginx->Url(tag);
    }

    // Addresses of the three servers' files by string id, the hosts given.
    agent::CSetupDownloadDlg::AddressFn Servers(std::vector<std::string> hosts) {
        return [hosts](int id) {
            for (int i = 0; i < 3; ++i) {
                const std::string& h = hosts[i];
                if (id == agent::kUpdaterStrings[i]) return h + "/update/reader/bin/updater.exe";
                if (id == agent::kKoreanLibraryStrings[i]) return h + "/update/reader/bin/ResUpdaterKOR.tar";
                if (id == agent::kEnglishLibraryStrings[i]) return h + "/update/reader/bin/ResUpdaterENG.tar";
                if (id == agent::kUpdateListStrings[i]) return h + "/update/reader/update.xml";
            }
            return std::string();
        };
    }

    agent::CSetupDownloadDlg::Options Options(int probeWaitMs = 5000) {
        agent::CSetupDownloadDlg::Options options;
        options.probeWaitMs = probeWaitMs;
        options.portalWaitMs = 5000;
        options.portals = portals;
        options.portalsGiven = true;
        options.tempFolder = dir->path();
        return options;
    }

    // An agent with no install, the servers given, its messages recorded and the updater
    // started for real.
    agent::AgentHooks Hooks(std::vector<std::string> hosts, int probeWaitMs = 5000) {
        agent::AgentHooks hooks;
        hooks.findInstallFolder = [] { return std::string(); };
        hooks.mutexExists = [](const std::string&) { return false; };
        hooks.messageBox = [this](const std::string& text, unsigned) {
            messages.push_back(text);
            return 1;
        };
        hooks.setupView.showMessage = [this](const std::string& text) { dialogMessages.push_back(text); };
        hooks.setupView.setProgress = [this](int position) { positions.push_back(position); };
        hooks.pump = Pump();
        hooks.address = Servers(std::move(hosts));
        hooks.setupOptions = Options(probeWaitMs);
        hooks.listOptions.publicKeyPem = keys.PublicPem();
        hooks.listOptions.serialFile = dir->path() + "/serial";
        hooks.listOptions.allowHttp = true;
        hooks.tempBase = dir->path();
        return hooks;
    }

    agent::CSetupDownloadDlg::Pump Pump() {
        return [this](int ms) { queue.DrainUntil([] { return false; }, ms); };
    }

    // Drains reports until `done` holds, at most `ms`.
    bool DrainUntil(const std::function<bool()>& done, int ms = 20000) { return queue.DrainUntil(done, ms); }

    static kvrfixture::TempDir* root;
    static testweb::NginxServer* nginx;
    static inline int serial = 0;
    updtest::KeyPair keys;
    std::unique_ptr<kvrfixture::TempDir> dir;
    std::shared_ptr<res::ResourceLibrary> library;
    platform::UiQueue queue;
    backoffice::Hosts portals;
    std::string record;
    std::map<std::string, std::string> served;
    std::vector<std::string> messages, dialogMessages;
    std::vector<int> positions;
};

kvrfixture::TempDir* AgentInstall::root = nullptr;
testweb::NginxServer* AgentInstall::nginx = nullptr;

}  // namespace

TEST_F(AgentInstall, ASilentFirstServerGivesWayAndTheVerifiedUpdaterStartsInInstallMode) {
    testweb::RecordingServer silent(testweb::Answer::Held());
    const std::string one = Publish("silent-s1"), two = Publish("silent-s2");
    agent::CQuorvaneAgent agent(Hooks({silent.Host(), one, two}));
    const uint64_t start = platform::NowMs();
    agent.HandleLink("quorvane:http%3A%2F%2F127.0.0.1%3A9%2Fbook.kvr");
    // The silent server was waited for, within its bound.
    EXPECT_GE(platform::NowMs() - start, 5000u);
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_TRUE(dialogMessages.empty());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(record); }));
    const std::string folder = agent.DownloadFolder();
    EXPECT_EQ(ReadFile(record), "\"@cmd=http://127.0.0.1:9/book.kvr\"\"@install\"\"@app=Ambrolinth.exe\"\n"
                                "lib=" + folder + "\n");
    // All three files came from server 1, the libraries unpacked beside the updater.
    EXPECT_EQ(ReadFile(folder + "/Updater"), served["silent-s1"]);
    EXPECT_NE(ReadFile(folder + "/ResUpdaterKOR/strings.tsv").find("silent-s1 한국어"), std::string::npos);
    EXPECT_NE(ReadFile(folder + "/ResUpdaterENG/strings.tsv").find("silent-s1 English"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/Updater").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(AgentInstall, AServerAnswering404IsPassedOver) {
    const std::string one = Publish("missing-s1");
    const std::string missing = nginx->Url("no-such-server");
    agent::CSetupDownloadDlg dialog(Servers({missing, one, RefusedHost()}), Options(), {});
    EXPECT_EQ(dialog.DoModal(Pump()), agent::IDOK);
    EXPECT_EQ(dialog.ServerIndex(), 1);
    EXPECT_EQ(dialog.FinishedCount(), 3);
    ASSERT_EQ(dialog.FetchedFiles().size(), 3u);
    EXPECT_EQ(dialog.FetchedFiles()[0].listedName, "updater.exe");
    EXPECT_EQ(dialog.GetUpdaterPath(), dir->path() + "/Updater");
    EXPECT_EQ(ReadFile(dialog.GetUpdaterPath()), served["missing-s1"]);
}

TEST_F(AgentInstall, NoServerAnswersSoTheFailureShowsOnceAndNothingStarts) {
    agent::CQuorvaneAgent agent(Hooks({RefusedHost(), RefusedHost(), nginx->Url("nothing-here")}));
    EXPECT_TRUE(agent.InstallAndStartReader("http://127.0.0.1:9/book.kvr", true));
    ASSERT_EQ(dialogMessages.size(), 1u);
    EXPECT_EQ(dialogMessages[0], res::LoadString(agent::kStringOnlineInstallFailed));
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(fs::is_empty(agent.DownloadFolder()));
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(AgentInstall, AnAbandonedProbeCannotMakeTheNextServerReachable) {
    // Server 0 answers 200 only after its probe was given up, while server 1 is probed.
    testweb::RecordingServer late([](const testweb::RecordedRequest&) {
        testweb::Answer answer = testweb::Answer::Http(200, "late");
        answer.delayMs = 1100;
        return answer;
    });
    testweb::RecordingServer silent(testweb::Answer::Held());
    agent::CSetupDownloadDlg dialog(Servers({late.Host(), silent.Host(), RefusedHost()}), Options(1000),
                                    {nullptr, [this](const std::string& text) { dialogMessages.push_back(text); }});
    EXPECT_EQ(dialog.DoModal(Pump()), agent::IDOK);
    EXPECT_EQ(dialog.ServerIndex(), -1);
    EXPECT_TRUE(dialog.GetUpdaterPath().empty());
    EXPECT_EQ(dialogMessages.size(), 1u);
    EXPECT_EQ(late.RequestCount(), 1u);
}

TEST_F(AgentInstall, CancelWhileBothLibrariesComeStopsBothAndStartsNothing) {
    // A slow server: the libraries take long, the updater comes at once.
    kvrfixture::TempDir slowRoot;
    testweb::NginxOptions slowOptions {slowRoot.path()};
    slowOptions.limit_rate = "8k";
    testweb::NginxServer slow(slowOptions);
    const std::string big(400 * 1024, 'x');
    fs::create_directories(slowRoot.path() + "/update/reader/bin");
    WriteFile(slowRoot.path() + "/update/reader/bin/updater.exe", UpdaterScript("slow", record));
    WriteFile(slowRoot.path() + "/update/reader/bin/ResUpdaterKOR.tar", Tar("strings.tsv", big));
    WriteFile(slowRoot.path() + "/update/reader/bin/ResUpdaterENG.tar", Tar("strings.tsv", big));

    agent::AgentHooks hooks = Hooks({slow.Url(""), RefusedHost(), RefusedHost()});
    std::vector<std::shared_ptr<CHttpFileDownThread>> stopped;
    bool bothStopped = false;
    hooks.runSetupDialog = [&](agent::CSetupDownloadDlg& dialog) {
        const auto pump = Pump();
        // Cancel once the updater is there and both libraries are under way.
        const int result = dialog.DoModal([&](int ms) {
            pump(ms);
            bool bothUnderWay = dialog.FinishedCount() == 1 && dialog.RunningDownloads() == 2;
            for (const auto& d : dialog.Downloads()) bothUnderWay = bothUnderWay && d->Received() > 0;
            // ... and the progress bar shows them coming.
            bothUnderWay = bothUnderWay && dialog.Progress() > 0;
            if (bothUnderWay && stopped.empty()) {
                stopped = dialog.Downloads();
                dialog.OnCancel();
            }
        });
        // The cancel itself stops each download, while the dialog is still there.
        bothStopped = stopped.size() == 2 && DrainUntil([&] {
            return stopped[0]->Status() == kDownloadCancelled && stopped[1]->Status() == kDownloadCancelled;
        });
        return result;
    };
    agent::CQuorvaneAgent agent(hooks);
    EXPECT_FALSE(agent.InstallAndStartReader("http://127.0.0.1:9/book.kvr", true));
    ASSERT_EQ(stopped.size(), 2u);
    // Each download ended as cancelled, well before its file was complete.
    EXPECT_TRUE(bothStopped);
    for (const auto& d : stopped) EXPECT_LT(d->Received(), big.size());
    // The progress bar moved while the libraries came.
    EXPECT_NE(std::find_if(positions.begin(), positions.end(), [](int p) { return p > 0 && p < 100; }), positions.end());
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(AgentInstall, FetchedFilesThatDoNotMatchTheSignedListStartNothing) {
    struct Case {
        std::string name;
        std::function<void(const std::string& folder)> spoil;
    };
    const Case cases[] = {
        {"tampered updater", nullptr},
        {"no signature", [](const std::string& f) { fs::remove(f + "/update/reader/update.xml.sig"); }},
        {"no list", [](const std::string& f) { fs::remove(f + "/update/reader/update.xml"); }},
        {"other key", [](const std::string& f) {
             updtest::KeyPair other;
             WriteFile(f + "/update/reader/update.xml.sig",
                       other.SignatureFile(ReadFile(f + "/update/reader/update.xml"), 1000));
         }},
        {"tampered library", [](const std::string& f) {
             WriteFile(f + "/update/reader/bin/ResUpdaterENG.tar", Tar("strings.tsv", "1\tother\n"));
         }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = "spoiled" + std::to_string(++round);
        const std::string host = Publish(tag, "1\tEnglish\n", !c.spoil);
        if (c.spoil) c.spoil(root->path() + "/" + tag);
        messages.clear();
        agent::CQuorvaneAgent agent(Hooks({host, RefusedHost(), RefusedHost()}));
        EXPECT_TRUE(agent.InstallAndStartReader("http://127.0.0.1:9/book.kvr", true));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind(res::LoadString(agent::kStringCannotDownload), 0), 0u) << messages[0];
        // Nothing fetched is left to be started by anyone.
        EXPECT_FALSE(fs::exists(agent.DownloadFolder() + "/Updater"));
        EXPECT_FALSE(fs::exists(agent.DownloadFolder() + "/ResUpdaterENG"));
        EXPECT_FALSE(fs::exists(record));
    }
}

TEST_F(AgentInstall, ServerHostsComeFromTheSettings) {
    {
        std::ofstream ini(platform::JoinPath(platform::ConfigDir(), "vs.ini"));
        ini << "[Update]\r\nListServer2=http://127.0.0.1:8123\r\n";
    }
    EXPECT_EQ(agent::AgentAddress(256), "http://127.0.0.1:8123/update/reader/bin/updater.exe");
    EXPECT_EQ(agent::AgentAddress(258), "http://127.0.0.1:8123/update/reader/bin/ResUpdaterKOR.tar");
    EXPECT_EQ(agent::AgentAddress(264), "http://127.0.0.1:8123/update/reader/update.xml");
    EXPECT_EQ(agent::AgentAddress(208), res::LoadString(208));
    fs::remove(platform::JoinPath(platform::ConfigDir(), "vs.ini"));
}

TEST_F(AgentInstall, CancelWhileAServerIsProbedEndsAtOnce) {
    testweb::RecordingServer silent(testweb::Answer::Held());
    agent::CSetupDownloadDlg dialog(Servers({silent.Host(), RefusedHost(), RefusedHost()}), Options(), {});
    const uint64_t start = platform::NowMs();
    const auto pump = Pump();
    const int result = dialog.DoModal([&](int ms) {
        pump(ms);
        if (silent.RequestCount() > 0) dialog.OnCancel();
    });
    EXPECT_EQ(result, agent::IDCANCEL);
    // Well before the probe's own bound of 5 s, and nothing was fetched.
    EXPECT_LT(platform::NowMs() - start, 4000u);
    EXPECT_EQ(dialog.ServerIndex(), -1);
    EXPECT_TRUE(dialog.FetchedFiles().empty());
}

TEST_F(AgentInstall, ADownloadThatStallsMidwayLeavesTheDialogToCancel) {
    // The probe's GET gets its status line; the download then stops after 64 bytes.
    testweb::FaultServer stalling(std::vector<uint8_t>(4096, 'u'), testweb::Fault::kStallMidBody);
    const std::string host = "http://127.0.0.1:" + std::to_string(stalling.port());
    agent::CSetupDownloadDlg::Options options = Options();
    options.downloadTimeouts = net::Timeouts {2000, 1000};
    agent::CSetupDownloadDlg dialog(Servers({host, RefusedHost(), RefusedHost()}), options, {});
    const auto pump = Pump();
    uint64_t failedAt = 0;
    bool cancelled = false, seen = false, ended = false;
    std::weak_ptr<CHttpFileDownThread> download;
    const int result = dialog.DoModal([&](int ms) {
        pump(ms);
        if (download.expired() && !dialog.Downloads().empty()) {
            download = dialog.Downloads().front();
            seen = true;
        }
        if (dialog.DownloadFailed() && failedAt == 0) failedAt = platform::NowMs();
        // The dialog stays open after the failure until the user cancels. The user does once
        // the failed download has ended for good (nothing holds it any more: its worker has
        // returned and the dialog let it go) and nothing it reported waits in the queue, so
        // whatever the failure set off has happened; or, bounded, 20 s after the failure.
        ended = failedAt != 0 && seen && download.expired() && queue.Pending() == 0;
        if (failedAt != 0 && !cancelled && (ended || platform::NowMs() - failedAt > 20000)) {
            cancelled = true;
            dialog.OnCancel();
        }
    });
    EXPECT_EQ(result, agent::IDCANCEL);
    EXPECT_TRUE(cancelled) << "the dialog ended by itself";
    EXPECT_TRUE(ended) << "the failed download never ended";
    EXPECT_EQ(dialog.ServerIndex(), 0);
    EXPECT_NE(failedAt, 0u);
    EXPECT_EQ(dialog.FinishedCount(), 0);
    EXPECT_EQ(dialog.RunningDownloads(), 0u);
    stalling.Stop();
}

}  // namespace agent_setup_download_tests
