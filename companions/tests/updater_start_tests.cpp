// The updater's start-up against real servers on loopback: signed lists served by nginx from
// three server folders, a test back office per server for the handshake, portals that answer
// or are gone, an install prefix under a temporary folder, and fakes for the windows (message
// boxes, the install dialogs, the update dialog) and for program starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "companions/common/back_office.h"
#include "companions/common/install_record.h"
#include "companions/common/md5.h"
#include "companions/common/update_log.h"
#include "companions/tests/update_test_support.h"
#include "companions/updater/updater_app_core.h"
#include "platform/ipc.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/testweb/back_office_server.h"
#include "testing/testweb/nginx_server.h"
#include "testing/testweb/recording_server.h"

namespace fs = std::filesystem;
using testweb::TestBackOffice;
using updtest::WriteFile;

namespace {

// Each test prepares servers, settings and an installed product, runs CUpdaterApp::InitInstance in
// this process, and then compares the log, the recorded hook calls and the servers' request counts
// with what it expects. Publish has to run before Settings, because Settings writes the addresses
// that Publish stores in `bases`. Hooks routes every window, handshake and program start back into
// the fixture, where `seen` collects them for the assertions. One nginx and its access log serve
// the whole suite, while the install folders, keys, back offices and portal are new for each test.
std::string UpdateLog() { return kvrfixture::ReadFile(platform::log::LogPath("QuorvaneUpdate.log")); }
// Only picks a port and starts nothing on it, so a connection there is expected to fail. Each call
// asks for a port again, so two calls need not give the same address.
std::string RefusedHost() { return "http://127.0.0.1:" + std::to_string(testweb::FreeLoopbackPort()); }

// A refusing server answers with a wrong handshake, while an offline one cannot be reached. The
// updater treats them differently: a refusal ends the run with a message, but an unreachable
// server makes it try the next one.
enum class Server { kGenuine, kRefuses, kOffline };

// Filled by the hooks while the updater runs. Tests that run several updaters assign a fresh Seen
// before each, otherwise the counts of an earlier run would add up.
struct Seen {
    std::vector<std::string> messages;
    std::vector<tagUpdateDialogRequest> dialogs;
    std::vector<std::vector<std::string>> starts;
    int quitRequests = 0;
    std::vector<std::string> checked;  // list addresses handshaken
};

class UpdaterStart : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder comes first because nginx is given its path. Teardown goes the other way
        // round, so the server is gone before the folder it serves from.
        root = new kvrfixture::TempDir();
        nginx = new testweb::NginxServer(testweb::NginxOptions{root->path()});
    }
    static void TearDownTestSuite() {
        delete nginx;
        delete root;
        nginx = nullptr;
        root = nullptr;
    }
    void SetUp() override {
        dir = std::make_unique<kvrfixture::TempDir>();
        install = dir->path() + "/reader";
        publisher = dir->path() + "/publisher";
        fs::create_directories(install + "/bin");
        fs::create_directories(publisher + "/bin");
        // These exact bytes matter: Publish computes size and checksum from the same text, which
        // is what makes the installed launcher count as up to date. Changing the text here alone
        // would make an update due in every case.
        WriteFile(install + "/bin/Ambrolinth", "launcher");
        WriteFile(install + "/bin/QuorvaneReader", "reader");
        WriteFile(publisher + "/bin/Scrivenbay", "publisher launcher");
        WriteFile(publisher + "/bin/Publisher", "publisher");
        // Points the data home at the same folder that the two install records below are written
        // under.
        setenv("XDG_DATA_HOME", (dir->path() + "/data").c_str(), 1);
        ASSERT_TRUE(WriteInstallRecord(Product::Reader, install, dir->path() + "/data"));
        ASSERT_TRUE(WriteInstallRecord(Product::Publisher, publisher, dir->path() + "/data"));
        for (auto& office : offices) office = std::make_unique<TestBackOffice>();
        portal = std::make_unique<testweb::RecordingServer>(testweb::Answer::Http(200, "portal"));
        setenv("QUORVANE_LANG", "ENG", 1);
        // A value inherited from the environment would send the library lookup elsewhere, and the
        // message texts could not be loaded.
        unsetenv("QUORVANE_RESOURCE_DIR");
    }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }

    // Publishes a signed list in each server folder: the installed files as they are, and
    // with `due` one more file the install lacks. Returns the servers' base addresses.
    void Publish(bool due, const std::string& product = "reader") {
        // The number names the folders and also goes into the signature. It is static because
        // nginx and its log outlive a single test: a new name such as run4s0 has no earlier
        // requests in the log, so ListRequests counts from zero after each Publish.
        ++serial;
        for (int i = 0; i < 3; ++i) {
            const std::string tag = "run" + std::to_string(serial) + "s" + std::to_string(i);
            const std::string folder = root->path() + "/" + tag;
            fs::create_directories(folder + "/update/" + product);
            fs::create_directories(folder + "/files/bin");
            // Must equal what SetUp wrote for the launcher of this product, 8 bytes for the reader
            // and 18 for the publisher. The other installed program is left out of the list.
            const std::string launcher = product == "reader" ? "launcher" : "publisher launcher";
            const std::string launcherName = product == "reader" ? "Ambrolinth" : "Scrivenbay";
            std::string entries = "<file name=\"" + launcherName + "\" size=\"" + std::to_string(launcher.size()) +
                                  "\" checksum=\"" + MD5OfBuffer(launcher.data(), launcher.size()) + "\" version=\"1\"/>";
            if (due) {
                // The text is 8 bytes long, and the size in the entry below is written out as 8,
                // so both have to change together.
                const std::string extra = "new file";
                WriteFile(folder + "/files/bin/extra.txt", extra);
                entries += "<file name=\"extra.txt\" size=\"8\" checksum=\"" + MD5OfBuffer(extra.data(), extra.size()) +
                           "\" version=\"1\"/>";
            }
            const std::string xml = "<?xml version=\"1.0\"?><update><baseurl location=\"" +
                                    nginx->Url(tag + "/files") + "\"/><updatetree><folder name=\"bin\">" + entries +
                                    "</folder></updatetree></update>";
            WriteFile(folder + "/update/" + product + "/update.xml", xml);
            // Signs the very string written as update.xml. Editing the list after this step would
            // leave a signature that no longer fits it.
            WriteFile(folder + "/update/" + product + "/update.xml.sig", keys.SignatureFile(xml, serial));
            bases[i] = nginx->Url(tag);
        }
    }
    // vs.ini: the list servers on nginx, the back office and the portals.
    void Settings(bool portalUp) {
        // Opening the stream empties the file, so each call replaces the settings of the previous
        // case. The stream closes at the end of the function, before any updater reads the file.
        std::ofstream ini(platform::JoinPath(platform::ConfigDir(), "vs.ini"));
        ini << "[Update]\r\n";
        for (int i = 0; i < 3; ++i) ini << "ListServer" << i + 1 << "=" << bases[i] << "\r\n";
        // Both portals share one address, so the request count of the single recording server
        // covers the two of them.
        const std::string portals = portalUp ? portal->Host() : RefusedHost();
        ini << "Portal1=" << portals << "\r\nPortal2=" << portals << "\r\n";
        // Handshakes go through the serverCheck hook to `offices`, so these two entries
        // deliberately lead nowhere.
        ini << "BackOffice1=" << RefusedHost() << "\r\nBackOffice2=" << RefusedHost() << "\r\n";
    }
    void Servers(Server a, Server b, Server c) {
        const Server kinds[3] = {a, b, c};
        for (int i = 0; i < 3; ++i) {
            // An offline server keeps a running back office set to genuine. The flag makes
            // serverCheck go to a refused address instead, which is why its handshake count stays
            // at zero.
            offline[i] = kinds[i] == Server::kOffline;
            offices[i]->SetHandshake(kinds[i] == Server::kRefuses ? TestBackOffice::Handshake::kWrong
                                                                   : TestBackOffice::Handshake::kGenuine);
        }
    }
    // The lambdas capture the fixture and read its flags and addresses when they are called, not
    // when the hooks are built. The fixture must therefore outlive the updater, as it does for one
    // declared in a test body.
    UpdaterHooks Hooks() {
        UpdaterHooks h;
        h.showMessage = [this](const std::string& text) { seen.messages.push_back(text); };
        h.installNotice = [this] { return noticeOK; };
        h.installFolder = [this](std::string& folder) {
            // The folder is filled in even when the dialog is set to be cancelled, so only the
            // returned flag tells the updater to stop.
            folder = install;
            return folderOK;
        };
        h.askReadersToQuit = [this] { ++seen.quitRequests; };
        h.runUpdateDialog = [this](const tagUpdateDialogRequest& r) { seen.dialogs.push_back(r); };
        h.startProgram = [this](const std::string& program, const std::vector<std::string>& args) {
            std::vector<std::string> line{program};
            line.insert(line.end(), args.begin(), args.end());
            seen.starts.push_back(line);
            // The started product takes its mutex, as the publisher does at its start.
            productMutex = std::make_unique<platform::NamedMutex>();
            // The fixture keeps the mutex, so it still exists after this hook returns, when the
            // updater looks for it.
            productMutex->Create("QuorvanePublisher");
            return true;
        };
        // The handshake of server i goes to its own back office (or nowhere when offline).
        h.serverCheck = [this](const std::string& url) {
            seen.checked.push_back(url);
            // Matches by prefix, since the address passed in may continue past the base. The bases
            // cannot be confused with each other because each ends in its one-digit server index,
            // as in run4s0 and run4s1.
            for (int i = 0; i < 3; ++i)
                if (url.rfind(bases[i], 0) == 0) {
                    CServerCheck check;
                    check.Request().SetTimeouts(net::Timeouts{1500, 1500}, 3000, 3000);
                    const std::string host = offline[i] ? RefusedHost() : offices[i]->Host();
                    return check.Check(host + "/update/list.xml");
                }
            return 2;
        };
        // The public half of the pair Publish signs with. The pair belongs to the fixture, so
        // lists from another test would not verify.
        h.listOptions.publicKeyPem = keys.PublicPem();
        h.listOptions.timeouts = {2000, 2000};
        // Lies in the test's own folder, so no serial is carried over from another test, while
        // runs within one test share the file.
        h.listOptions.serialFile = dir->path() + "/serial";
        h.listOptions.allowHttp = true;
        h.probeConnectMs = 1500;
        h.probeTotalMs = 3000;
        h.mutexProbeMs = 20;
        return h;
    }
    // Requests nginx saw for a server's list since the start of the case.
    int ListRequests(int server) const {
        const std::string log = kvrfixture::ReadFile(nginx->folder() + "/access.log");
        // Keeps the last path part with its slash, for example /run4s0. The search for
        // /run4s0/update/ then counts the list and its signature, giving 2 for a full fetch, and
        // skips downloads under /files/.
        const std::string tag = bases[server].substr(bases[server].rfind('/'));
        int n = 0;
        for (size_t at = log.find(tag + "/update/"); at != std::string::npos; at = log.find(tag + "/update/", at + 1)) ++n;
        return n;
    }
    // Counts since SetUp, not since the last case, because the back offices live for the whole
    // test. A test with several cases has to subtract an earlier reading.
    int Handshakes(int server) const { return static_cast<int>(offices[server]->RequestCount()); }

    static kvrfixture::TempDir* root;
    static testweb::NginxServer* nginx;
    static int serial;
    std::unique_ptr<kvrfixture::TempDir> dir;
    std::string install, publisher;
    std::string bases[3];
    bool offline[3] = {false, false, false};
    std::unique_ptr<TestBackOffice> offices[3];
    std::unique_ptr<testweb::RecordingServer> portal;
    std::unique_ptr<platform::NamedMutex> productMutex;
    updtest::KeyPair keys;
    bool noticeOK = true, folderOK = true;
    Seen seen;
};
kvrfixture::TempDir* UpdaterStart::root = nullptr;
testweb::NginxServer* UpdaterStart::nginx = nullptr;
int UpdaterStart::serial = 0;

// Reads the English library to match the language set in SetUp. A missing library or string gives
// an empty text.
std::string Text(int id) {
    auto library = res::ResourceLibrary::Load("ResUpdaterENG");
    return library ? library->String(id).value_or("") : std::string();
}

}  // namespace

TEST_F(UpdaterStart, OutcomesByCommandLineAndServers) {
    // The rows trace how far a run gets. With server 0 offline and server 1 genuine, lists are {0,
    // 2, 0} and handshakes {0, 1, 0}: server 1 supplies list and signature, and server 2 is never
    // asked. In test mode the list comes from server 0 although every server would refuse, because
    // no handshake is made.
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        bool due;
        Server servers[3];
        bool portalUp;
        const char* logged;      // a line the run logs ("" none)
        const char* dialogCommand;  // the update dialog's command, or null when it does not run
        int message;             // the message shown (0 none)
        int lists[3];            // list requests per server
        int handshakes[3];
        // Tells whether a request reached the recording server. It is therefore false in the row
        // with the portals down, where the settings name a refused address.
        bool probed = false;     // whether the portals were asked (only once every server failed)
    } cases[] = {
        {"nothing to update", {"Updater", "\"@app=Flatleaf.exe\""}, false,
         {Server::kGenuine, Server::kGenuine, Server::kGenuine}, true, "nothing to update", nullptr, 0, {2, 0, 0},
         {1, 0, 0}},
        {"update due", {"Updater", "\"@cmd=/FILE=a.kvr\"", "\"@app=Flatleaf.exe\""}, true,
         {Server::kGenuine, Server::kGenuine, Server::kGenuine}, true, "Found update file",
         "quorvanereader /FILE=a.kvr", 0, {2, 0, 0}, {1, 0, 0}},
        {"server 0 refuses", {"Updater", "\"@app=Flatleaf.exe\""}, true,
         {Server::kRefuses, Server::kGenuine, Server::kGenuine}, true, "", nullptr, 153, {0, 0, 0}, {1, 0, 0}},
        {"server 0 offline, server 1 genuine", {"Updater", "\"@app=Flatleaf.exe\""}, true,
         {Server::kOffline, Server::kGenuine, Server::kGenuine}, true, "Found update file", "quorvanereader ", 0,
         {0, 2, 0}, {0, 1, 0}},
        {"all fail, portal up", {"Updater", "\"@app=Flatleaf.exe\""}, true,
         {Server::kOffline, Server::kOffline, Server::kOffline}, true, "", nullptr, 171, {0, 0, 0}, {0, 0, 0}, true},
        {"all fail, portal down", {"Updater", "\"@app=Flatleaf.exe\""}, true,
         {Server::kOffline, Server::kOffline, Server::kOffline}, false, "", nullptr, 0, {0, 0, 0}, {0, 0, 0}},
        {"test mode", {"Updater", "\"@app=Flatleaf.exe\"", "\"@TEST\""}, true,
         {Server::kRefuses, Server::kRefuses, Server::kRefuses}, true, "Use Test Server.", "quorvanereader ", 0,
         {2, 0, 0}, {0, 0, 0}},
        {"unknown program", {"Updater", "\"@app=Other.exe\""}, true,
         {Server::kGenuine, Server::kGenuine, Server::kGenuine}, true, "appname=Other.exe", nullptr, 128, {0, 0, 0},
         {0, 0, 0}},
        {"keys in any case", {"Updater", "\"@APP=flatleaf.exe\"", "\"@Cmd=/PAGE=3\""}, true,
         {Server::kGenuine, Server::kGenuine, Server::kGenuine}, true, "Found update file", "quorvanereader /PAGE=3",
         0, {2, 0, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen = Seen();
        Publish(c.due);
        Servers(c.servers[0], c.servers[1], c.servers[2]);
        Settings(c.portalUp);
        int handshakesBefore[3];
        for (int i = 0; i < 3; ++i) handshakesBefore[i] = Handshakes(i);
        const size_t portalBefore = portal->RequestCount();
        CUpdaterApp app(Hooks());
        // InitInstance returns false in every row, also when the update dialog ran, so the result
        // says nothing about the outcome.
        EXPECT_FALSE(app.InitInstance(c.argv));
        const std::string log = UpdateLog();
        // Both searches take the first hit, so this ties the first bracketed prefix to the start
        // line. With the bracket at 20, the text must begin at 24, three characters after it.
        EXPECT_EQ(log.find("Updater start"), log.find(']') + 4) << "the log starts anew";
        if (*c.logged) EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        if (c.dialogCommand) {
            // Asserts instead of expecting because the next lines index the first element. A
            // failure here ends the whole test, not just this row.
            ASSERT_EQ(seen.dialogs.size(), 1u) << log;
            EXPECT_EQ(seen.dialogs[0].command, c.dialogCommand);
            EXPECT_NE(seen.dialogs[0].engine, nullptr);
        } else {
            EXPECT_TRUE(seen.dialogs.empty()) << log;
        }
        if (c.message) {
            ASSERT_EQ(seen.messages.size(), 1u) << log;
            // For the unknown program the expected text begins with a blank, as no product name
            // stands in front of it. Other messages must equal the library's string unchanged.
            EXPECT_EQ(seen.messages[0], c.message == 128 ? " is not installed on this computer, so it cannot be updated."
                                                          : Text(c.message));
        } else {
            EXPECT_TRUE(seen.messages.empty()) << (seen.messages.empty() ? "" : seen.messages[0]);
        }
        EXPECT_EQ(portal->RequestCount() > portalBefore, c.probed);
        EXPECT_TRUE(seen.starts.empty()) << "a reader product is never started here";
        EXPECT_EQ(seen.quitRequests, 0) << "readers are asked to quit only in install mode, here by the update dialog";
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(ListRequests(i), c.lists[i]) << "server " << i;  // the list and its signature
            EXPECT_EQ(Handshakes(i) - handshakesBefore[i], c.handshakes[i]) << "server " << i;
        }
        app.ExitInstance();
    }
}

TEST_F(UpdaterStart, APublisherWithNothingToUpdateIsStartedAgain) {
    Publish(false, "publisher");
    Servers(Server::kGenuine, Server::kGenuine, Server::kGenuine);
    Settings(true);
    CUpdaterApp app(Hooks());
    // The command carries its own quotes inside the outer pair. Both layers must be gone later,
    // with the blank in the file name kept, so that the publisher receives one argument and not
    // two.
    app.InitInstance({"Updater", "\"@cmd=\"/FILE=my book.kvr\"\"", "\"@app=Publisher.exe\""});
    EXPECT_EQ(app.ProductKind(), 2);
    EXPECT_NE(UpdateLog().find("nothing to update"), std::string::npos) << UpdateLog();
    ASSERT_EQ(seen.starts.size(), 1u);
    // The program path comes from the publisher's install record, followed by the product word and
    // then the command passed in.
    EXPECT_EQ(seen.starts[0], (std::vector<std::string>{publisher + "/bin/Publisher", "quorvanepublisher",
                                                        "/FILE=my book.kvr"}));
    EXPECT_NE(UpdateLog().find("QuorvanePublisher is there"), std::string::npos) << "its mutex was waited for";
    app.ExitInstance();
}

TEST_F(UpdaterStart, ASecondUpdaterOfEitherProductEndsWithoutAWindow) {
    Publish(true);
    Servers(Server::kGenuine, Server::kGenuine, Server::kGenuine);
    Settings(true);
    for (const char* app : {"\"@app=Ambrolinth.exe\"", "\"@app=Publisher.exe\""}) {
        SCOPED_TRACE(app);
        seen = Seen();
        const bool publisherApp = std::string(app).find("Publisher") != std::string::npos;
        // Declared inside the loop, so the mutex of one product is gone before the other product's
        // turn.
        platform::NamedMutex first;
        ASSERT_TRUE(first.Create(publisherApp ? kPublisherUpdateMutex : kReaderUpdateMutex));
        CUpdaterApp second(Hooks());
        second.InitInstance({"Updater", app});
        EXPECT_TRUE(seen.messages.empty());
        EXPECT_TRUE(seen.dialogs.empty());
        EXPECT_TRUE(seen.starts.empty());
        // An update is published and the servers are genuine, so zero requests show that the run
        // ended at the mutex, before asking for a list.
        EXPECT_EQ(ListRequests(0), 0);
        EXPECT_NE(UpdateLog().find("another updater runs"), std::string::npos);
    }
}

TEST_F(UpdaterStart, InstallModeAsksReadersToQuitOnlyAfterBothDialogs) {
    Publish(true);
    Servers(Server::kGenuine, Server::kGenuine, Server::kGenuine);
    Settings(true);
    struct Case {
        bool notice, folder;
        int quits;
        size_t dialogs;
    } cases[] = {{false, true, 0, 0}, {true, false, 0, 0}, {true, true, 1, 1}};
    for (const Case& c : cases) {
        seen = Seen();
        noticeOK = c.notice;
        folderOK = c.folder;
        CUpdaterApp app(Hooks());
        app.InitInstance({"Updater", "\"@install\"", "\"@cmd=http://host/book.kvr\"", "\"@app=Flatleaf.exe\""});
        EXPECT_EQ(seen.quitRequests, c.quits);
        ASSERT_EQ(seen.dialogs.size(), c.dialogs);
        if (c.dialogs) {
            EXPECT_EQ(seen.dialogs[0].command, "http://host/book.kvr") << "no prefix in install mode";
            EXPECT_TRUE(seen.dialogs[0].installMode);
        }
        app.ExitInstance();
    }
}

TEST_F(UpdaterStart, BadStartsEndQuietly) {
    // Nothing is published and no settings are written in this test, since these runs are expected
    // to end before they need a server.
    CUpdaterApp empty(Hooks());
    empty.InitInstance({"Updater"});
    EXPECT_NE(UpdateLog().find("cmd empty"), std::string::npos);
    CUpdaterApp noApp(Hooks());
    noApp.InitInstance({"Updater", "\"@cmd=x\"", "\"@test\""});
    EXPECT_NE(UpdateLog().find("app name empty()"), std::string::npos);
    // Without its language library the run ends after its first line.
    kvrfixture::TempDir noLibraries;
    // An empty folder makes the language library impossible to find. The variable is removed right
    // after the run so that later loads are not affected.
    setenv("QUORVANE_RESOURCE_DIR", noLibraries.path().c_str(), 1);
    CUpdaterApp noLibrary(Hooks());
    noLibrary.InitInstance({"Updater", "\"@app=Flatleaf.exe\""});
    unsetenv("QUORVANE_RESOURCE_DIR");
    const std::string log = UpdateLog();
    EXPECT_NE(log.find("Updater start"), std::string::npos);
    // The unknown-program case shows that a run which gets further logs this text, so its absence
    // places the end before the program name is handled.
    EXPECT_EQ(log.find("appname="), std::string::npos) << log;
    EXPECT_TRUE(seen.messages.empty());
    // The reader's one argument, quotes included.
    EXPECT_EQ(UpdaterTokens({"Updater", "\"@app=Flatleaf.exe\""}), (std::vector<std::string>{"@app=Flatleaf.exe"}));
    // Blanks separate the parts except inside quotes, and the quotes themselves are dropped: the
    // quoted file argument stays whole, giving three parts and not four.
    EXPECT_EQ(SplitProductCommand("quorvanereader \"/FILE=a b.kvr\" /PAGE=2"),
              (std::vector<std::string>{"quorvanereader", "/FILE=a b.kvr", "/PAGE=2"}));
}
