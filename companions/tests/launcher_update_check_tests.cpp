// The launcher's hidden updater fetch and its update check against nginx on loopback, with
// signed lists, an install under a temporary folder and the windows replaced by recorders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "companions/common/back_office.h"
#include "companions/common/fetched_files.h"
#include "companions/common/md5.h"
#include "companions/launcher/update_check.h"
#include "companions/launcher/updater_download.h"
#include "companions/tests/update_test_support.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/ui_call.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/testweb/back_office_server.h"
#include "testing/testweb/nginx_server.h"
#include "testing/testweb/recording_server.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace launcher_update_check_tests {

namespace fs = std::filesystem;
using updtest::ReadFile;
using updtest::WriteFile;

namespace {

// The single letter is the ustar type flag: '0' a regular file, '1' a hard link, '2' a symbolic
// link, '5' a folder, 'x' an extended header. The link text matters only for the two link types.
// The constructor lets an ordinary file be written as just a name and its content.
struct TarEntry {
    TarEntry(std::string n, std::string c, char t = '0', std::string l = {})
        : name(std::move(n)), content(std::move(c)), type(t), link(std::move(l)) {}
    std::string name;
    std::string content;
    char type;
    std::string link;
};

// An uncompressed ustar archive of the entries.
std::string Tar(const std::vector<TarEntry>& entries) {
    std::string out;
    for (const TarEntry& e : entries) {
        // Zero filling ends the text fields and leaves the fields not written below empty. A name
        // of 100 bytes or more would lose its tail, so entries here must keep to short names.
        char h[512] = {};
        std::strncpy(h, e.name.c_str(), 100);
        std::snprintf(h + 100, 8, "%07o", 0644);
        std::snprintf(h + 108, 8, "%07o", 0);
        std::snprintf(h + 116, 8, "%07o", 0);
        // Numbers in a tar header are octal text: the 10 bytes of "1\tEnglish\n" become
        // "00000000012".
        std::snprintf(h + 124, 12, "%011o", static_cast<unsigned>(e.content.size()));
        std::snprintf(h + 136, 12, "%011o", 0);
        // The checksum is defined over the header with its own field read as eight spaces. The
        // field must therefore be blanked first and the sum taken only after the name, type, link
        // and magic are in place.
        std::memset(h + 148, ' ', 8);
        h[156] = e.type;
        std::strncpy(h + 157, e.link.c_str(), 100);
        // The literal is in two halves because "\000" in one piece would be read as a single octal
        // escape. The eight bytes are "ustar", a NUL and the version "00".
        std::memcpy(h + 257, "ustar\0" "00", 8);
        unsigned sum = 0;
        for (unsigned char c : h) sum += c;
        // Six digits and a NUL cover the first seven bytes of the field, and the eighth keeps the
        // space put there above.
        std::snprintf(h + 148, 8, "%06o", sum);
        out.append(h, 512);
        out += e.content;
        // Content is padded to whole 512-byte blocks: 10 bytes get 502 more. The outer remainder
        // keeps 0 or exactly 512 bytes from gaining a needless block.
        out.append((512 - e.content.size() % 512) % 512, '\0');
    }
    // Two blocks of zeros mark the end of a tar archive.
    out.append(1024, '\0');
    return out;
}

std::string Md5(const std::string& s) { return MD5OfBuffer(s.data(), s.size()); }
// Size and checksum both come from the content passed in, so a test lists a file that differs from
// the served one by passing different bytes here. The name goes into the XML unescaped and must
// hold no markup characters.
std::string FileEntry(const std::string& name, const std::string& content) {
    return "<file name=\"" + name + "\" size=\"" + std::to_string(content.size()) + "\" checksum=\"" + Md5(content) +
           "\" version=\"1\"/>";
}
// Stands for a server that is down: the port is one picked as free, so a connection to it is
// expected to fail.
std::string RefusedHost() { return "http://127.0.0.1:" + std::to_string(testweb::FreeLoopbackPort()); }

// This is both the updater in the install and the default one that Publish lists and serves, so a
// plain Publish() makes the installed updater the current one.
const std::string kUpdater = "#!/bin/sh\necho updater\n";
const std::string kLibraryEng = Tar({{"strings.tsv", "1\tEnglish\n"}, {"bitmaps/1.png", "png"}});
const std::string kLibraryKor = Tar({{"strings.tsv", "1\t한국어\n"}});

class LauncherUpdate : public ::testing::Test {
protected:
    // One nginx serves the whole suite from one root folder. Tests stay apart because each Publish
    // writes into folders with new names under it.
    static void SetUpTestSuite() {
        root = new kvrfixture::TempDir();
        nginx = new testweb::NginxServer(testweb::NginxOptions {root->path()});
    }
    static void TearDownTestSuite() {
        // The server goes before the folder it serves from and logs into.
        delete nginx;
        delete root;
    }
    void SetUp() override {
        dir = std::make_unique<kvrfixture::TempDir>();
        install = dir->path() + "/install";
        fs::create_directories(install + "/bin");
        fs::create_directories(dir->path() + "/tmp");
        // These four files hold exactly what a plain Publish() lists. That leaves bin/extra.txt as
        // the only file due, which is what makes the check offer an update.
        WriteFile(install + "/bin/Ambrolinth", "launcher");
        WriteFile(install + "/bin/Updater", kUpdater);
        WriteFile(install + "/bin/ResUpdaterENG.tar", kLibraryEng);
        WriteFile(install + "/bin/ResUpdaterKOR.tar", kLibraryKor);
        // Both variables belong to the whole process, so each test sets them afresh and takes
        // nothing from the shell or an earlier test.
        setenv("QUORVANE_LANG", "ENG", 1);
        unsetenv("QUORVANE_RESOURCE_DIR");
        // Both servers record their requests, so a test can prove that one was asked or left
        // alone. The test server answers 404 unless testHost puts another address in its place.
        testServer = std::make_unique<testweb::RecordingServer>(testweb::Answer::Http(404, "none"));
        portal = std::make_unique<testweb::RecordingServer>(testweb::Answer::Http(200, "portal"));
        // The expected messages are read with res::LoadString, so a library has to be active
        // before a test compares any text.
        library = res::ResourceLibrary::Load("ResStartENG");
        ASSERT_TRUE(library);
        res::SetActive(library);
        queue.Install();
    }
    void TearDown() override {
        queue.Uninstall();
        res::SetActive(nullptr);
    }

    // Each server's folder: the signed list (the install as it is, one due file, and the
    // updater's three files as `listed` gives them) and the three files as served.
    // `libraries` (name, listed content, served content) are listed in lib/quorvane and served
    // from the list's base address.
    void Publish(const std::string& served = kUpdater, const std::string& listedUpdater = kUpdater,
                 const std::string& servedKor = kLibraryKor,
                 const std::vector<std::array<std::string, 3>>& libraries = {}) {
        // The number grows over the whole suite and is never reused. It names the folders, such as
        // r7s0 to r7s2 for the seventh call, and is signed with the list, so a later list in a
        // test carries a higher serial than an earlier one.
        ++serial;
        for (int i = 0; i < 3; ++i) {
            const std::string tag = "r" + std::to_string(serial) + "s" + std::to_string(i);
            const std::string folder = root->path() + "/" + tag;
            fs::create_directories(folder + "/update/reader/bin");
            WriteFile(folder + "/update/reader/bin/updater.exe", served);
            WriteFile(folder + "/update/reader/bin/ResUpdaterENG.tar", kLibraryEng);
            // The Korean archive is listed below from these same bytes, so even a hostile one
            // matches its digest and gets as far as the unpacking. Only the updater and the extra
            // libraries can be made to differ from the list.
            WriteFile(folder + "/update/reader/bin/ResUpdaterKOR.tar", servedKor);
            const std::string xml = "<?xml version=\"1.0\"?><update><baseurl location=\"" + nginx->Url(tag) +
                                    "\"/><updatetree><folder name=\"bin\">" + FileEntry("Ambrolinth", "launcher") +
                                    FileEntry("extra.txt", "new") + FileEntry("Updater", listedUpdater) +
                                    FileEntry("ResUpdaterENG.tar", kLibraryEng) +
                                    FileEntry("ResUpdaterKOR.tar", servedKor) + "</folder>" + [&] {
                                        // Builds the list's library entries and writes the files
                                        // to serve in the same pass. With no libraries it yields
                                        // an empty string, and the list then has no "lib" folder
                                        // at all.
                                        std::string entries;
                                        for (const auto& [name, listed, content] : libraries) {
                                            // Size and digest come from the listed bytes while the
                                            // file written below holds the served ones, so passing
                                            // two different strings gives a library that fails its
                                            // check.
                                            entries += FileEntry(name, listed);
                                            fs::create_directories(folder + "/lib/quorvane");
                                            WriteFile(folder + "/lib/quorvane/" + name, content);
                                        }
                                        return entries.empty() ? entries
                                                               : "<folder name=\"lib\"><folder name=\"quorvane\">" +
                                                                     entries + "</folder></folder>";
                                    }() + "</updatetree></update>";
            WriteFile(folder + "/update/reader/update.xml", xml);
            WriteFile(folder + "/update/reader/update.xml.sig", keys.SignatureFile(xml, serial));
            // Replaces whatever a test had put into bases. Settings() has to follow, because the
            // settings file keeps its own copy of the addresses.
            bases[i] = nginx->Url(tag);
        }
    }
    // Writes the addresses as they are at this moment. A test that changes bases or testHost
    // afterwards must call this again, or the code under test goes on using the old ones.
    void Settings(bool portalUp = false) {
        std::ofstream ini(platform::JoinPath(platform::ConfigDir(), "vs.ini"));
        ini << "[Update]\r\n";
        for (int i = 0; i < 3; ++i) ini << "ListServer" << i + 1 << "=" << bases[i] << "\r\n";
        ini << "TestServer=" << (testHost.empty() ? testServer->Host() : testHost) << "\r\n";
        // Both portal entries get the same host, so the portals are either both up or both
        // unreachable.
        const std::string portals = portalUp ? portal->Host() : RefusedHost();
        ini << "Portal1=" << portals << "\r\nPortal2=" << portals << "\r\n";
    }
    CUpdaterDownloadDlg::Pump Pump() {
        // The condition never holds, so the time limit is what ends each drain and the dialog's
        // queued calls run meanwhile.
        return [this](int ms) { queue.DrainUntil([] { return false; }, ms); };
    }
    UpdateCheckHooks Hooks() {
        // The recorders append to the fixture's own members, which outlive a single check. A test
        // that runs several checks clears them in between or counts the entries of all of them.
        UpdateCheckHooks h;
        h.serverCheck = [this](const std::string& url) {
            checked.push_back(url);
            // The address is matched by its beginning, so a path after the base still finds its
            // server. An address that belongs to none of the three counts as offline.
            for (int i = 0; i < 3; ++i)
                if (url.rfind(bases[i], 0) == 0) return kinds[i];
            return 2;
        };
        h.showMessage = [this](const std::string& text) { messages.push_back(text); };
        h.askYesNo = [this](const std::string& text, const std::string& caption) {
            // The caption is put first, so an expected question reads as caption, colon, text.
            questions.push_back(caption + ": " + text);
            return answerYes;
        };
        h.startProgram = [this](const std::vector<std::string>& argv, const std::vector<std::string>& env) {
            starts.push_back(argv);
            envs.push_back(env);
            return startWorks;
        };
        h.pump = Pump();
        h.log = [this](const std::string& line) { log += line + "\n"; };
        // Publish signs with the private half of this same pair. A test that swaps in another
        // public key makes every signature fail.
        h.listOptions.publicKeyPem = keys.PublicPem();
        // The file lies in the test's own folder and is shared by all checks of that test, but by
        // no other test.
        h.listOptions.serialFile = dir->path() + "/serial";
        // The lists come over plain http from loopback here.
        h.listOptions.allowHttp = true;
        h.probeConnectMs = 1000;
        h.probeTotalMs = 3000;
        h.downloadTimeouts = net::Timeouts {2000, 2000};
        // The install and the temporary folder are both inside the test's own folder, so nothing
        // real is touched and leftovers of a refused fetch can be looked for.
        h.installFolder = install;
        h.tempBase = dir->path() + "/tmp";
        return h;
    }
    std::string AccessLog() const { return ReadFile(nginx->folder() + "/access.log"); }
    // nginx writes a request's line once it has ended, which may be a moment after the client
    // has the whole answer: waits (bounded) until `count` lines hold `text`.
    std::string AccessLogWith(const std::string& text, size_t count, size_t from = 0) const {
        std::string log;
        // At most 200 rounds of 10 ms, about two seconds. When the time is up the log is returned
        // as it stands, and the caller's own expectation then fails with the text at hand.
        for (int i = 0; i < 200; ++i) {
            log = AccessLog().substr(from);
            if (Count(log, text) >= count) break;
            platform::SleepMs(10);
        }
        return log;
    }
    size_t Count(const std::string& text, const std::string& what) const {
        size_t n = 0;
        // The search moves on by one character, so overlapping matches count too.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    static kvrfixture::TempDir* root;
    static testweb::NginxServer* nginx;
    updtest::KeyPair keys;
    inline static uint64_t serial = 0;
    std::unique_ptr<kvrfixture::TempDir> dir;
    std::string install;
    std::string bases[3];
    // What the handshake recorder answers for each server: 0 for one that answers, 1 for one that
    // refuses, 2 for one that is offline.
    int kinds[3] = {0, 0, 0};
    std::unique_ptr<testweb::RecordingServer> testServer, portal;
    platform::UiQueue queue;
    std::vector<std::string> checked, messages, questions;
    std::vector<std::vector<std::string>> starts, envs;
    bool answerYes = true, startWorks = true;
    std::string log;
    // When set, it replaces the recording test server in the settings.
    std::string testHost;
    std::shared_ptr<res::ResourceLibrary> library;
};
kvrfixture::TempDir* LauncherUpdate::root = nullptr;
testweb::NginxServer* LauncherUpdate::nginx = nullptr;

TEST_F(LauncherUpdate, FetchTakesTheServersOwnAddressesLastFirst) {
    Publish();
    for (int index : {0, 1, 2}) {
        SCOPED_TRACE(index);
        // Only the server of the index answers; the others would 404 into the recorder.
        testweb::RecordingServer others(testweb::Answer::Http(404, "no"));
        // The real addresses are kept for reading the access log below and for restoring bases at
        // the end of the round.
        std::string saved[3] = {bases[0], bases[1], bases[2]};
        for (int i = 0; i < 3; ++i)
            if (i != index) bases[i] = others.Host();
        Settings();
        const std::string tmp = dir->path() + "/tmp/i" + std::to_string(index);
        fs::create_directories(tmp);
        // The access log is shared by the whole suite, so only what is added after this length
        // belongs to this round.
        const size_t before = AccessLog().size();
        CUpdaterDownloadDlg dialog(0, index, false, LauncherAddress);
        dialog.SetTempFolder(tmp);
        EXPECT_EQ(dialog.DoModal(Pump()), IDOK);
        EXPECT_EQ(dialog.GetUpdaterPath(), tmp + "/Updater");
        // The file is served as updater.exe but saved as Updater.
        EXPECT_EQ(ReadFile(tmp + "/Updater"), kUpdater);
        EXPECT_EQ(ReadFile(tmp + "/ResUpdaterKOR.tar"), kLibraryKor);
        const std::string log = AccessLogWith("GET ", 3, before);
        // The part from the last slash is the server's own folder, such as "/r7s1", which ties the
        // first request to the server of this index.
        const size_t kor = log.find(saved[index].substr(saved[index].rfind('/')) + "/update/reader/bin/ResUpdaterKOR.tar");
        const size_t eng = log.find("/update/reader/bin/ResUpdaterENG.tar");
        const size_t exe = log.find("/update/reader/bin/updater.exe");
        ASSERT_NE(kor, std::string::npos) << log;
        EXPECT_LT(kor, eng);
        EXPECT_LT(eng, exe);
        // The count is needed besides the order: a missing updater.exe gives npos, the largest
        // value, and would pass the comparison above.
        EXPECT_EQ(Count(log, "GET "), 3u) << log;
        EXPECT_EQ(others.RequestCount(), 0u);
        for (int i = 0; i < 3; ++i) bases[i] = saved[i];
    }
}

TEST_F(LauncherUpdate, TestModeFallsBackToServerZero) {
    Publish();
    Settings();
    // Index 2 is passed on purpose: the requests below must fall back to server 0's folder and not
    // to the one the index names.
    CUpdaterDownloadDlg dialog(0, 2, true, LauncherAddress);
    dialog.SetTempFolder(dir->path() + "/tmp");
    EXPECT_EQ(dialog.DoModal(Pump()), IDOK);
    std::vector<std::string> asked;
    for (const auto& r : testServer->Requests()) asked.push_back(r.Path());
    // The test server answers 404 to each of the three, and the next file is still asked for, so
    // the fallback works file by file.
    EXPECT_EQ(asked, (std::vector<std::string> {"/update/reader/bin/ResUpdaterKOR.tar",
                                                "/update/reader/bin/ResUpdaterENG.tar",
                                                "/update/reader/bin/updater.exe"}));
    const std::string server0 = bases[0].substr(bases[0].rfind('/'));
    EXPECT_EQ(Count(AccessLogWith(server0 + "/update/reader/bin/", 3), server0 + "/update/reader/bin/"), 3u);
}

TEST_F(LauncherUpdate, FetchEnds) {
    Publish();
    Settings();
    // No ".exe" among the listed names: still IDOK, no updater.
    CUpdaterDownloadDlg noExe(0, 0, false, [this](int id) {
        // The updater's address is replaced by that of an archive that exists, so every download
        // succeeds and only the ".exe" name is lacking. The comparison is by address, so any other
        // id that gives the same address is replaced as well.
        return LauncherAddress(id) == LauncherAddress(61453) ? bases[0] + "/update/reader/bin/ResUpdaterENG.tar"
                                                             : LauncherAddress(id);
    });
    noExe.SetTempFolder(dir->path() + "/tmp");
    EXPECT_EQ(noExe.DoModal(Pump()), IDOK);
    EXPECT_EQ(noExe.GetUpdaterPath(), "");

    // A failed item ends the fetch with IDCANCEL before the next one starts.
    bases[0] = RefusedHost();
    Settings();
    CUpdaterDownloadDlg failed(0, 0, false, LauncherAddress);
    failed.SetTempFolder(dir->path() + "/tmp");
    EXPECT_EQ(failed.DoModal(Pump()), IDCANCEL);
    // The one path is that of the item that failed, so the list counts files begun and not files
    // received. A second path would mean that the next item had been started.
    EXPECT_EQ(failed.FetchedPaths().size(), 1u);
}

TEST_F(LauncherUpdate, UpdaterCurrentStartsTheInstalledOne) {
    Publish();
    Settings();
    const size_t before = AccessLog().size();
    CLauncherUpdateCheck check(Hooks());
    EXPECT_TRUE(check.CheckForUpdate(false, "book.kvr"));
    // Server 0 answered, so the other two are not tried.
    EXPECT_EQ(checked.size(), 1u);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], res::LoadString(61486) + ": " + res::LoadString(61485));
    ASSERT_EQ(starts.size(), 1u);
    // All the parameters travel as one argument with the quotes inside it, not as separate ones.
    EXPECT_EQ(starts[0], (std::vector<std::string> {install + "/bin/Updater",
                                                    "\"@cmd=book.kvr\"\"@app=QuorvaneReader.exe\""}));
    // The installed updater runs in the launcher's own environment; only a fetched one gets
    // changes to it.
    EXPECT_TRUE(envs[0].empty());
    EXPECT_EQ(Count(AccessLog().substr(before), "updater.exe"), 0u);
    EXPECT_NE(log.find("success getting server xml"), std::string::npos);

    // No: nothing starts.
    answerYes = false;
    starts.clear();
    CLauncherUpdateCheck no(Hooks());
    // The result is still true after a No, so true does not mean that an updater was started.
    EXPECT_TRUE(no.CheckForUpdate(false, "book.kvr"));
    EXPECT_TRUE(starts.empty());

    // An updater that cannot start: the message, once.
    answerYes = true;
    startWorks = false;
    CLauncherUpdateCheck broken(Hooks());
    EXPECT_TRUE(broken.CheckForUpdate(false, "book.kvr"));
    // Nothing cleared the messages since the test began, so this also shows that the two earlier
    // checks raised none.
    EXPECT_EQ(messages, (std::vector<std::string> {res::LoadString(61452)}));
}

// The fetched updater is an installed program: the product's libraries it loads are put into
// its own folder, the installed ones where they are the listed ones and the server's where they
// are not, each checked against the list; an updater that would look for libraries outside its
// folder, or needs one the list does not name, is never offered.
TEST_F(LauncherUpdate, TheFetchedUpdaterGetsEveryLibraryItLoadsIntoItsOwnFolder) {
    const std::string bin = kvrfixture::Env("QUORVANE_BIN_DIR");
    // The real program is needed here, since the libraries it loads are what is examined; a shell
    // script has none.
    if (!platform::FileExists(bin + "/Updater")) GTEST_SKIP() << "a tree without the programs with windows";
    const std::string updater = updtest::InstalledForm(ReadFile(bin + "/Updater"));
    ASSERT_FALSE(updater.empty());
    std::vector<std::array<std::string, 3>> libraries;
    for (const auto& e : fs::directory_iterator(bin)) {
        const std::string name = e.path().filename().string();
        // Takes names such as libquorvane-net.so.1 and leaves out libquorvane-net.so and the files
        // of other products.
        if (name.rfind("libquorvane-", 0) != 0 || name.size() < 6 || name.compare(name.size() - 5, 5, ".so.1") != 0) continue;
        const std::string library = updtest::InstalledForm(ReadFile(e.path().string()));
        ASSERT_FALSE(library.empty()) << name;
        libraries.push_back({name, library, library});
    }
    // Keeps the cases below from passing on an empty or nearly empty folder.
    ASSERT_GE(libraries.size(), 3u);
    struct Case {
        std::string name;
        std::string updater;           // as served and listed
        int installedDiffers;          // index of the library the install holds another copy of; -1: none
        int unlisted;                  // index of the library the list leaves out; -1: none
        int tampered;                  // index of the library the server sends other bytes for; -1: none
        std::string logged;            // empty: the updater is offered
    };
    const std::string net = "libquorvane-net.so.1";
    int netIndex = -1;
    // The order of a directory listing is not fixed, so the position has to be looked up.
    for (size_t i = 0; i < libraries.size(); ++i)
        if (libraries[i][0] == net) netIndex = static_cast<int>(i);
    ASSERT_GE(netIndex, 0);
    // The case with the wrong bytes on the server also needs a differing installed copy. With a
    // current one the library would be taken from the install and the server never asked for it.
    const std::vector<Case> cases = {
        {"installed libraries current", updater, -1, -1, -1, ""},
        {"one installed library differs", updater, netIndex, -1, -1, ""},
        {"the server's library is not the listed one", updater, netIndex, -1, netIndex, "does not match the update list"},
        {"a library the list does not name", updater, -1, netIndex, -1, "which the update list does not name"},
        {"a search path in the working folder", updtest::WorkingFolderForm(updater), -1, -1, -1, "outside its own folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::array<std::string, 3>> listed;
        for (size_t i = 0; i < libraries.size(); ++i) {
            const int at = static_cast<int>(i);
            fs::create_directories(install + "/lib/quorvane");
            // Every library is written again for each case, which also repairs the "older" copy
            // left by the case before.
            WriteFile(install + "/lib/quorvane/" + libraries[i][0], at == c.installedDiffers ? "older" : libraries[i][1]);
            // The skip comes after the write above, so the library is in the install but not in
            // the list: being installed does not make up for being unlisted.
            if (at == c.unlisted) continue;
            std::string served = libraries[i][2];
            // Flipping the lowest bit of the last byte keeps the size, so only the digest can tell
            // the two apart.
            if (at == c.tampered) served.back() ^= 1;
            listed.push_back({libraries[i][0], libraries[i][1], served});
        }
        Publish(c.updater, c.updater, kLibraryKor, listed);
        Settings();
        starts.clear();
        envs.clear();
        questions.clear();
        log.clear();
        const size_t before = AccessLog().size();
        CLauncherUpdateCheck check(Hooks());
        const bool offered = check.CheckForUpdate(false, "book.kvr");
        // Refusal shows in four ways: a false result, nothing started, the reason in the log and
        // no fetched folder left behind.
        if (!c.logged.empty()) {
            EXPECT_FALSE(offered);
            EXPECT_TRUE(starts.empty());
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
            EXPECT_FALSE(fs::exists(check.FetchFolder()));
            continue;
        }
        ASSERT_EQ(starts.size(), 1u) << log;
        const std::string folder = check.FetchFolder();
        EXPECT_EQ(starts[0][0], folder + "/bin/Updater");
        for (const auto& [name, content, served] : libraries)
            EXPECT_EQ(ReadFile(folder + "/lib/quorvane/" + name), content) << name;
        // Only the library the install does not hold as listed came from the server.
        const std::string access = AccessLogWith("GET ", 4, before);
        // With -1 no index matches, so each library must show no request. With netIndex that one
        // library must show exactly one and the rest none.
        for (size_t i = 0; i < libraries.size(); ++i)
            EXPECT_EQ(Count(access, "/lib/quorvane/" + libraries[i][0]), static_cast<int>(i) == c.installedDiffers ? 1u : 0u)
                << libraries[i][0] << "\n" << access;
    }
}

TEST_F(LauncherUpdate, NewUpdaterIsFetchedVerifiedAndStartedWithItsLibraries) {
    // Served and listed alike but different from the updater in the install, which is what makes a
    // fetch necessary.
    const std::string newer = kUpdater + "# newer\n";
    Publish(newer, newer);
    kinds[0] = 2;  // server 0 offline: server 1's files
    Settings();
    CLauncherUpdateCheck check(Hooks());
    EXPECT_TRUE(check.CheckForUpdate(false, "book.kvr"));
    ASSERT_EQ(starts.size(), 1u) << log;
    // A folder of its own laid out as an install is, the updater in its "bin".
    const std::string folder = check.FetchFolder() + "/bin";
    EXPECT_EQ(check.ServerIndex(), 1);
    EXPECT_EQ(starts[0], (std::vector<std::string> {folder + "/Updater", "\"@cmd=book.kvr\"\"@app=QuorvaneReader.exe\""}));
    // Its language libraries beside it, the install it was fetched for, and none of the
    // launcher's library search paths.
    EXPECT_EQ(envs[0], (std::vector<std::string> {"QUORVANE_RESOURCE_DIR=" + folder, "LD_LIBRARY_PATH", "LD_PRELOAD",
                                                  "QUORVANE_FETCHED_FOR=" + install}));
    EXPECT_EQ(ReadFile(folder + "/Updater"), newer);
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/Updater").c_str(), &st), 0);
    // The owner needs the execute bit to start a downloaded file, and nobody else may read or
    // replace it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(check.FetchFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Each archive is unpacked into a folder named after it without ".tar".
    EXPECT_EQ(ReadFile(folder + "/ResUpdaterENG/strings.tsv"), "1\tEnglish\n");
    EXPECT_EQ(ReadFile(folder + "/ResUpdaterENG/bitmaps/1.png"), "png");
    EXPECT_EQ(ReadFile(folder + "/ResUpdaterKOR/strings.tsv"), "1\t한국어\n");
    const std::string server1 = bases[1].substr(bases[1].rfind('/'));
    EXPECT_EQ(Count(AccessLogWith(server1 + "/update/reader/bin/", 3), server1 + "/update/reader/bin/"), 3u);

    // No, or an updater that cannot start: its folder goes at once.
    for (const bool works : {true, false}) {
        answerYes = !works;
        startWorks = works;
        CLauncherUpdateCheck declined(Hooks());
        EXPECT_TRUE(declined.CheckForUpdate(false, "book.kvr"));
        // The name stays readable after the folder is gone, which lets the next line test that
        // very path.
        EXPECT_FALSE(declined.FetchFolder().empty());
        EXPECT_FALSE(fs::exists(declined.FetchFolder())) << works;
    }
}

TEST_F(LauncherUpdate, TestModeTakesTheTestListWithoutHandshake) {
    Publish();
    // The test list's string points at the test server; here it is server 0's folder.
    testHost = bases[0];
    Settings();
    CLauncherUpdateCheck check(Hooks());
    EXPECT_TRUE(check.CheckForUpdate(true, "@test  book.kvr"));
    // No server was put through the handshake: test mode goes straight to the list.
    EXPECT_TRUE(checked.empty());
    ASSERT_EQ(starts.size(), 1u);
    // The "@test" mark and the spaces after it are cut from the command and come back as a
    // parameter of their own at the end.
    EXPECT_EQ(starts[0][1], "\"@cmd=book.kvr\"\"@app=QuorvaneReader.exe\" \"@test\"");
}

TEST_F(LauncherUpdate, ServersThatFail) {
    Publish();
    // Server 0 refuses: the message once, nobody else asked.
    kinds[0] = 1;
    Settings();
    {
        CLauncherUpdateCheck check(Hooks());
        EXPECT_TRUE(check.CheckForUpdate(false, "book.kvr"));
        EXPECT_EQ(checked.size(), 1u);
        EXPECT_EQ(messages, (std::vector<std::string> {res::LoadString(61467)}));
        EXPECT_TRUE(questions.empty());
        // The newline straight after "false" matters: server 0's refusal is logged without an
        // address, unlike server 1's below.
        EXPECT_NE(log.find("check server - false\n"), std::string::npos);
    }
    // Server 1 refuses after server 0 was offline: its address is logged.
    kinds[0] = 2;
    kinds[1] = 1;
    checked.clear();
    messages.clear();
    log.clear();
    {
        CLauncherUpdateCheck check(Hooks());
        EXPECT_TRUE(check.CheckForUpdate(false, "book.kvr"));
        EXPECT_EQ(checked.size(), 2u);
        EXPECT_NE(log.find("check server - false : " + bases[1]), std::string::npos);
    }
    // All offline and no portal: silent.
    kinds[1] = kinds[2] = 2;
    messages.clear();
    {
        CLauncherUpdateCheck check(Hooks());
        // The false result comes with no message at all, whereas the refusals above return true
        // after telling the user.
        EXPECT_FALSE(check.CheckForUpdate(false, "book.kvr"));
        EXPECT_TRUE(messages.empty());
        EXPECT_TRUE(questions.empty());
    }
    // All offline, a portal answers: the servers are down, and the user hears that they
    // could not be reached (no word of trust).
    Settings(true);
    log.clear();
    {
        CLauncherUpdateCheck check(Hooks());
        EXPECT_TRUE(check.CheckForUpdate(false, "book.kvr"));
        EXPECT_EQ(messages, (std::vector<std::string> {res::LoadString(61471)}));
        EXPECT_NE(log.find("all server xml error && success CP"), std::string::npos);
        EXPECT_GT(portal->RequestCount(), 0u) << "the probe was asked";
    }
    // The servers answer but no list is reached (every list address is missing): the same.
    kinds[0] = kinds[1] = kinds[2] = 0;
    std::string saved[3] = {bases[0], bases[1], bases[2]};
    // The text is joined on without a slash, so "/r7s0" turns into "/r7s0missing/", a folder that
    // was never published. The handshake recorder still matches, because it compares with the
    // changed bases.
    for (std::string& base : bases) base += "missing/";
    Settings(true);
    messages.clear();
    {
        CLauncherUpdateCheck check(Hooks());
        EXPECT_TRUE(check.CheckForUpdate(false, "book.kvr"));
        EXPECT_EQ(messages, (std::vector<std::string> {res::LoadString(61471)}));
    }
    for (int i = 0; i < 3; ++i) bases[i] = saved[i];
    // Every list arrives but its signature does not hold: that is a matter of trust, said at
    // once, without the probe.
    Settings(true);
    messages.clear();
    // The portal was already asked in the steps above, so its count is compared with this value
    // and not with zero.
    const size_t probed = portal->RequestCount();
    {
        // The lists stay signed with the fixture's key and are checked against this other one, so
        // they arrive whole but their signature cannot hold.
        updtest::KeyPair stranger;
        UpdateCheckHooks hooks = Hooks();
        hooks.listOptions.publicKeyPem = stranger.PublicPem();
        CLauncherUpdateCheck check(std::move(hooks));
        EXPECT_TRUE(check.CheckForUpdate(false, "book.kvr"));
        EXPECT_EQ(messages, (std::vector<std::string> {res::LoadString(61467)}));
        EXPECT_EQ(portal->RequestCount(), probed);
    }
}

TEST_F(LauncherUpdate, ThePortalsAreAskedOnlyWhenEveryServerFailed) {
    Publish();
    Settings(true);
    answerYes = false;
    CLauncherUpdateCheck check(Hooks());
    EXPECT_TRUE(check.CheckForUpdate(false, "book.kvr"));
    EXPECT_FALSE(questions.empty()) << "the list was read and an update offered";
    // The portals are up here, so a count of zero means that they were not asked, not that they
    // could not be reached.
    EXPECT_EQ(portal->RequestCount(), 0u);
}

TEST_F(LauncherUpdate, AShortHandshakeAnswerIsARefusalWithItsReason) {
    testweb::TestBackOffice office;
    office.SetHandshake(testweb::TestBackOffice::Handshake::kNoLength);
    Publish();
    // Publish filled this entry, so it can be replaced only afterwards, and before Settings writes
    // it out.
    bases[0] = office.Host();
    Settings();
    UpdateCheckHooks hooks = Hooks();
    hooks.serverCheck = nullptr;  // the real handshake
    CLauncherUpdateCheck check(std::move(hooks));
    EXPECT_TRUE(check.CheckForUpdate(false, "book.kvr"));
    EXPECT_EQ(messages, (std::vector<std::string> {res::LoadString(61467)}));
    EXPECT_NE(log.find("handshake refused: the answer was shorter than 5 bytes or named no length"), std::string::npos)
        << log;
}

TEST_F(LauncherUpdate, FetchedFilesThatAreNotThePublishersAreNeverStarted) {
    const std::string newer = kUpdater + "# newer\n";
    // Served and listed concern the updater alone; the Korean archive is listed as served, so the
    // two archive cases must be refused while unpacking and not by the digest.
    struct Case {
        const char* name;
        std::string served, listed, kor;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"tampered updater", kUpdater + "# evil\n", newer, kLibraryKor, "does not match the update list"},
        {"library with a way out", newer, newer, Tar({{"../x", "out"}}), "not a plain relative name"},
        {"library with a link", newer, newer, Tar({{"strings.tsv", "", '2', "/etc/passwd"}}), "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Publish(c.served, c.listed, c.kor);
        Settings();
        starts.clear();
        questions.clear();
        log.clear();
        CLauncherUpdateCheck check(Hooks());
        // False here, unlike a declined offer: the fetch was refused before the user was asked
        // anything.
        EXPECT_FALSE(check.CheckForUpdate(false, "book.kvr"));
        EXPECT_TRUE(questions.empty());
        EXPECT_TRUE(starts.empty());
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        // Nothing of the refused fetch is left to start.
        EXPECT_FALSE(fs::exists(check.FetchFolder()));
        EXPECT_FALSE(fs::exists(dir->path() + "/tmp/x"));
    }
    // A failed download: no question either.
    Publish(newer, newer);
    // The file is removed from all three servers, so no fallback can supply it, while the lists
    // still name the newer updater.
    for (const std::string& base : bases)
        fs::remove(root->path() + base.substr(base.rfind('/')) + "/update/reader/bin/updater.exe");
    Settings();
    log.clear();
    CLauncherUpdateCheck failed(Hooks());
    EXPECT_FALSE(failed.CheckForUpdate(false, "book.kvr"));
    EXPECT_TRUE(questions.empty());
    EXPECT_NE(log.find("the updater's download failed"), std::string::npos) << log;
}

TEST(LibraryTar, Table) {
    kvrfixture::TempDir dir;
    struct Case {
        const char* name;
        std::string tar;
        bool ok;
    };
    std::string badSum = Tar({{"strings.tsv", "x"}});
    // The name changes after the checksum was taken: 's' to 'S' lowers the true sum by 32, and the
    // stored one no longer fits.
    badSum[0] = 'S';
    std::string cut = Tar({{"strings.tsv", std::string(2000, 'x')}});
    cut.resize(1024);
    TarLimits small;
    // Small enough that the "too large" case needs only 101 bytes, one over the limit.
    small.maxFileBytes = 100;
    const std::vector<Case> cases = {
        {"plain files", Tar({{"strings.tsv", "a"}, {"bitmaps/2.png", "b"}}), true},
        {"absolute", Tar({{"/tmp/x", "a"}}), false},
        {"dot dot", Tar({{"bitmaps/../../x", "a"}}), false},
        {"empty part", Tar({{"bitmaps//x", "a"}}), false},
        {"symbolic link", Tar({{"x", "", '2', "/etc"}}), false},
        {"hard link", Tar({{"x", "", '1', "strings.tsv"}}), false},
        {"folder entry", Tar({{"bitmaps/", "", '5'}}), false},
        {"extended header", Tar({{"pax", "30 path=x\n", 'x'}}), false},
        {"bad checksum", badSum, false},
        {"cut short", cut, false},
        {"too large", Tar({{"big", std::string(101, 'x')}}), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tar = dir.path() + "/t" + std::to_string(n) + ".tar";
        // The number moves on here, after the archive's name has used it, so tN.tar and oN belong
        // to the same case.
        const std::string out = dir.path() + "/o" + std::to_string(n++);
        WriteFile(tar, c.tar);
        std::string why;
        EXPECT_EQ(UnpackLibraryTar(tar, out, why, small), c.ok) << why;
        // The target folder exists only after success; a refused archive leaves none, not even a
        // partly filled one.
        EXPECT_EQ(fs::exists(out), c.ok);
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
        }
    }
    EXPECT_EQ(ReadFile(dir.path() + "/o0/bitmaps/2.png"), "b");
    // This is where "bitmaps/../../x" would land: from the case's own folder, one step down and
    // two up lead to the folder that holds them all.
    EXPECT_FALSE(fs::exists(dir.path() + "/x"));
}

TEST(FetchedFiles, EachMustBeTheListedOne) {
    kvrfixture::TempDir dir;
    CUpdateList list(dir.path(), dir.path(), CUpdateList::Policy::Launcher, [](const std::string&) {});
    // The list is loaded without a signature, so this test needs no keys and looks at the file
    // check alone.
    ASSERT_TRUE(list.LoadUncheckedForFuzzing(
        "<update><updatetree><folder name=\"bin\"><folder name=\"deep\">" + FileEntry("Updater", "program") +
        "</folder>" + FileEntry("ResUpdaterKOR.tar", "kor") + "<file name=\"nodigest.tar\" size=\"3\"/>" +
        "</folder></updatetree></update>"));
    struct Case {
        const char* name;
        std::string listed, content;
        bool ok;
        const char* why;
    };
    // "program" and "PROGRAM" are both seven bytes, so that case can fail only by its digest. The
    // entry with a size but no checksum is refused even for a file of the right three bytes.
    const std::vector<Case> cases = {
        {"listed, nested two deep", "Updater", "program", true, ""},
        {"any case", "resupdaterkor.TAR", "kor", true, ""},
        {"other bytes of the same size", "Updater", "PROGRAM", false, "does not match"},
        {"one byte more", "ResUpdaterKOR.tar", "kor!", false, "does not match"},
        {"not in the list", "Other", "program", false, "is not in the update list"},
        {"listed without a digest", "nodigest.tar", "abc", false, "listed none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name on disk plays no part, since the name to look up is passed separately. All
        // cases can share one path because each writes it anew.
        const std::string path = dir.path() + "/fetched";
        WriteFile(path, c.content);
        std::string why;
        EXPECT_EQ(VerifyFetchedFile(list, c.listed, path, why), c.ok);
        // The passing cases expect an empty text, which is found in any string, so this line tests
        // only the refusals.
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        // A refused file is gone.
        EXPECT_EQ(fs::exists(path), c.ok);
    }
}

TEST(LauncherUpdateText, CommandLines) {
    EXPECT_EQ(WorkingCommandLine("@test book.kvr"), "book.kvr");
    // The mark is recognised in any case, and both the tab and the space after it go, while the
    // space inside the rest stays.
    EXPECT_EQ(WorkingCommandLine("@TEST\t /FILE=a b"), "/FILE=a b");
    EXPECT_EQ(WorkingCommandLine("@test"), "");
    EXPECT_EQ(WorkingCommandLine("book.kvr"), "book.kvr");
    EXPECT_EQ(UpdaterParameters("a b.kvr", false), "\"@cmd=a b.kvr\"\"@app=QuorvaneReader.exe\"");
    // An empty command still gives an empty "@cmd=" part, and test mode adds its mark after a
    // space, while the first two parts touch.
    EXPECT_EQ(UpdaterParameters("", true), "\"@cmd=\"\"@app=QuorvaneReader.exe\" \"@test\"");
    // For this index test mode replaces only the first of the three string numbers; the other two
    // stay the same.
    EXPECT_EQ(UpdateListStrings(5, false), (std::vector<int> {61456, 61463, 61482}));
    EXPECT_EQ(UpdateListStrings(5, true), (std::vector<int> {61466, 61463, 61482}));
    EXPECT_EQ(UpdateListStrings(0, true), (std::vector<int> {61455, 61462, 61481}));
}

}  // namespace

}  // namespace launcher_update_check_tests
