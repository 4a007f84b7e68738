// Update lists served by nginx on loopback, signed with the test's own keys, compared with
// install trees in temporary folders.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "companions/common/md5.h"
#include "companions/common/update_list.h"
#include "companions/tests/update_test_support.h"
#include "platform/paths.h"
#include "testing/testweb/fault_server.h"
#include "testing/testweb/nginx_server.h"

namespace {

// SetUp relies on this creating missing parents too: it asks for "tree-1/install" without ever
// making "tree-1" itself.
void MakeDirs(const std::string& path) { platform::MakePrivateDir(path); }

using updtest::KeyPair;
using updtest::ReadFile;
using updtest::WriteFile;

// One nginx server and its document root are shared by the whole suite, while gtest builds a new
// fixture, and so a new key pair and an empty log, for each test. A test publishes a list into the
// shared root, loads it through a CUpdateList pointed at its own install and data folders, then
// checks the records and the collected log lines. File names in the root must therefore differ
// between tests, or one would overwrite another's list.
class UpdateListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = platform::JoinPath(platform::WorkDir(), "served");
        MakeDirs(root);
        // Opens the folder for reading and traversal by other accounts, since nginx workers may
        // run as a different user from the test.
        chmod(root.c_str(), 0755);
        // Owned by the suite through a raw static pointer; TearDownTestSuite deletes it, and no
        // test may use it after that.
        server = new testweb::NginxServer(testweb::NginxOptions {root});
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // The counter is static, so it keeps rising across tests and each one gets folders of its
        // own (tree-1, tree-2 and so on). Files installed by one test can't make an entry look
        // current in the next.
        const std::string base = platform::JoinPath(platform::WorkDir(), "tree-" + std::to_string(++n));
        install = base + "/install";
        data = base + "/data";
        MakeDirs(install);
        MakeDirs(data);
    }
    // Serves the list and its signature; returns the list's address.
    std::string Publish(const std::string& name, const std::string& xml, const KeyPair& signer, uint64_t serial = 1) {
        WriteFile(root + "/" + name, xml);
        // The signature sits beside the list under the same name plus ".sig". It covers the serial
        // as well as the XML, so neither can be altered on its own; RefusedLists checks both.
        WriteFile(root + "/" + name + ".sig", signer.SignatureFile(xml, serial));
        return server->Url(name);
    }
    // The lists come from nginx on loopback, over plain http.
    CUpdateList::LoadOptions Options() const {
        CUpdateList::LoadOptions o;
        o.publicKeyPem = keys.PublicPem();
        // Keeps the stalling server in RefusedLists from holding up the run.
        o.timeouts = {2000, 1500};
        // Without this the loopback address would be refused for its scheme before anything else
        // could be tested, as the httpsOnly case shows.
        o.allowHttp = true;
        return o;
    }
    // The returned logger holds a pointer to this fixture, so a list using it must not outlive the
    // test. Lines pile up across loads until a test clears them.
    CUpdateList::Logger Collect() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    // The body is pasted in unescaped, so callers must pass well-formed XML. The base address is
    // only compared as text; nothing is downloaded from it.
    std::string Tree(const std::string& body) const {
        return "<?xml version=\"1.0\"?><update><baseurl location=\"http://files.test/r\"/><updatetree>" + body +
               "</updatetree></update>";
    }
    // Size and checksum are strings so that a test can pass an empty or wrong value. Whatever is
    // in extra lands inside the tag as further attributes.
    static std::string File(const std::string& name, const std::string& size, const std::string& sum,
                            const std::string& extra = "") {
        return "<file name=\"" + name + "\" size=\"" + size + "\" checksum=\"" + sum + "\" version=\"1.0\" " + extra + "/>";
    }
    // Looks at the name alone, not the folder, and returns the first match. Null means the entry
    // got no record, which is how the tests recognise a file that is already current or was
    // refused. The pointer is borrowed from the list and must not be kept beyond it.
    const tagUpdateRecord* Find(const CUpdateList& list, const std::string& name) const {
        for (const auto& r : list.Records())
            if (r->name == name) return r.get();
        return nullptr;
    }
    bool Logged(const std::string& text) const {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    static std::string root;
    static testweb::NginxServer* server;
    static int n;
    KeyPair keys;
    std::string install, data;
    std::vector<std::string> lines;
};
std::string UpdateListTest::root;
testweb::NginxServer* UpdateListTest::server = nullptr;
int UpdateListTest::n = 0;

const std::string kContent = "installed program bytes";

// Each entry is set up to reach one outcome of the comparison between list and disk. Five must end
// up as records: two in folders that don't exist yet, one missing file, one with another size and
// one with another digest. The other five are current and must leave no record.
TEST_F(UpdateListTest, EntryTable) {
    const std::string sum = MD5OfBuffer(kContent.data(), kContent.size());
    std::string upper = sum;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string size = std::to_string(kContent.size());
    // missing.dll is left out on purpose, so that its entry finds nothing on disk.
    for (const char* name : {"same.dll", "samedigest.dll", "otherdigest.dll", "upper.dll", "QuorvaneAgent", "nosum.dll"})
        WriteFile(install + "/" + name, kContent);
    MakeDirs(install + "/folder.dll");  // cannot be digested; its size is the folder's
    struct stat st {};
    // A folder's size depends on the file system, so it is read here and put in the list rather
    // than written as a constant.
    stat((install + "/folder.dll").c_str(), &st);
    // samedigest.dll has the right digest but a listed size of 999, and otherdigest.dll the right
    // size but a foreign digest, so each differs in one property only. upper.dll shows that the
    // digest comparison ignores case, and nosum.dll that an empty checksum leaves the decision to
    // the size.
    std::string xml = Tree(
        "<folder name=\"a\"><folder name=\"b\">" + File("x.dll", "7", sum) + "</folder></folder>"
        "<folder name=\"EncProfiles\">" + File("p.dat", "3", sum) + "</folder>" +
        File("missing.dll", "5", sum, "date1=\"-1\" date2=\"4294967297\" date3=\"12\" date4=\"x\"") +
        File("same.dll", size, sum) + File("samedigest.dll", "999", sum) +
        File("otherdigest.dll", size, std::string(32, 'e')) + File("upper.dll", size, upper) +
        File("QuorvaneAgent", size, sum) + File("nosum.dll", size, "") +
        File("folder.dll", std::to_string(st.st_size), std::string(32, 'e')));
    CUpdateList list(install, data, CUpdateList::Policy::Updater, Collect());
    // True before anything has been loaded, so it can't be used to tell whether a list has
    // arrived.
    EXPECT_TRUE(list.HasDocument());
    // The streamed text is evaluated only when the load fails, and then counts on Load having
    // logged a reason.
    ASSERT_TRUE(list.Load(Publish("entries.xml", xml, keys), Options())) << lines.back();
    ASSERT_TRUE(list.Parse());
    EXPECT_EQ(list.GetBaseUrl(), "http://files.test/r");

    const tagUpdateRecord* x = Find(list, "x.dll");
    ASSERT_TRUE(x);
    // The url is built from the enclosing folder names and is relative to the base address, while
    // localFolder is an absolute path without the file name.
    EXPECT_EQ(x->url, "/a/b/x.dll");
    EXPECT_EQ(x->localFolder, install + "/a/b");
    EXPECT_EQ(x->existed, 0);
    const tagUpdateRecord* p = Find(list, "p.dat");
    ASSERT_TRUE(p);
    // Under the updater's policy the EncProfiles folder is placed below the data folder, unlike
    // a/b above, which goes below install.
    EXPECT_EQ(p->localFolder, data + "/EncProfiles");
    const tagUpdateRecord* missing = Find(list, "missing.dll");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->existed, 0);
    // Dates are reduced to 32 bits: "-1" becomes 0xFFFFFFFF, and "4294967297", which is 2^32 + 1,
    // becomes 1. Text that is no number, like "x", gives 0.
    EXPECT_EQ(missing->creationHigh, 0xFFFFFFFFu);
    EXPECT_EQ(missing->creationLow, 1u);
    EXPECT_EQ(missing->writeHigh, 12u);
    EXPECT_EQ(missing->writeLow, 0u);
    const tagUpdateRecord* sizeOnly = Find(list, "samedigest.dll");
    ASSERT_TRUE(sizeOnly);
    // existed is 1 when an old file is there to be replaced and 0 when the file is new.
    EXPECT_EQ(sizeOnly->existed, 1);
    ASSERT_TRUE(Find(list, "otherdigest.dll"));
    EXPECT_EQ(Find(list, "otherdigest.dll")->existed, 1);
    for (const char* current : {"same.dll", "upper.dll", "QuorvaneAgent", "nosum.dll", "folder.dll"})
        EXPECT_FALSE(Find(list, current)) << current;
    EXPECT_EQ(list.GetFileCount(), 5);
    // Sums the listed sizes of the five records: 7 + 3 + 5 + 999 + 23 = 1037. Current files add
    // nothing.
    EXPECT_EQ(list.GetTotalBytes(), 7 + 3 + 5 + 999 + static_cast<int>(kContent.size()));
    // The Korean text asks whether the path must be updated; the answer is "no" for the current
    // file and "yes" for the missing one.
    EXPECT_TRUE(Logged(install + "/same.dll는 업데이트 해야 하는가? 아니오"));
    EXPECT_TRUE(Logged(install + "/missing.dll는 업데이트 해야 하는가? 예"));
    EXPECT_TRUE(Logged("Activex 등록여부 : 실패"));
    std::string agentPath, agentDigest;
    list.GetAgentInfo(agentPath, agentDigest);
    // The agent is current and has no record, yet its path and digest are still reported.
    EXPECT_EQ(agentPath, install + "/QuorvaneAgent");
    EXPECT_EQ(agentDigest, sum);
}

// The checks run in a forked child, where a gtest failure would be recorded only in the child's
// memory. Each step therefore has its own exit code, from 3 to 6, and the parent expects 0.
TEST(UpdateListFiles, UnreadableFileOfTheRightSizeIsCurrent) {
    // Runs as an unprivileged user in a child: root reads any file.
    char dirTemplate[] = "/tmp/quorvane-unreadable-XXXXXX";
    // mkdtemp writes the final name into its argument, which is why the template is a writable
    // array and not a pointer to a literal.
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate, path = dir + "/locked.dll";
    // mkdtemp creates the folder for its owner only. The child must still be able to reach the
    // file by path and see its size after giving up root.
    chmod(dir.c_str(), 0755);
    WriteFile(path, kContent);
    chmod(path.c_str(), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to be changed first: once the user id is no longer root, setgid would be
        // denied.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        // Starts non-empty so the next check also proves that a failed digest clears the string.
        std::string digest = "x";
        if (GetFileMD5(path, digest) || !digest.empty()) _exit(4);  // really unreadable
        CUpdateList list(dir, dir, CUpdateList::Policy::Launcher, [](const std::string&) {});
        tagUpdateRecord record;
        record.checksum = std::string(32, 'e');
        record.size = static_cast<int32_t>(kContent.size());
        if (list.NeedsUpdate(record, path)) _exit(5);  // the size alone decides: current
        // One byte more than the 23 on disk, so the sizes now differ and the update is due even
        // though the file can't be read.
        record.size += 1;
        if (!list.NeedsUpdate(record, path)) _exit(6);
        // _exit skips the exit handlers and buffered output inherited from the parent, which would
        // otherwise run twice.
        _exit(0);
    }
    ASSERT_GT(child, 0);
    // If waitpid failed, this start value would not count as a normal exit, and the test would
    // fail instead of passing on a stale zero.
    int status = -1;
    waitpid(child, &status, 0);
    // Cleaned up before the assertions, because a failing ASSERT returns at once and would leave
    // the folder in /tmp.
    unlink(path.c_str());
    rmdir(dir.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Parse returns false both when every file is current and when the list has no tree, although both
// lists load properly. Only the log tells the two apart.
TEST_F(UpdateListTest, NothingToDoOrNoTree) {
    const std::string sum = MD5OfBuffer(kContent.data(), kContent.size());
    WriteFile(install + "/same.dll", kContent);
    CUpdateList list(install, data, CUpdateList::Policy::Updater, Collect());
    ASSERT_TRUE(list.Load(Publish("current.xml", Tree(File("same.dll", std::to_string(kContent.size()), sum)), keys),
                          Options()));
    EXPECT_FALSE(list.Parse());
    lines.clear();
    ASSERT_TRUE(list.Load(Publish("notree.xml", "<update><baseurl location=\"x\"/></update>", keys), Options()));
    EXPECT_FALSE(list.Parse());
    EXPECT_TRUE(Logged("without updatetree"));
}

// The launcher's policy differs from the updater's: the file count stays 0 despite two records,
// and parsing logs nothing. One list object is reloaded several times, which also shows that each
// new list replaces the earlier answer of ListHoldsUpdater.
TEST_F(UpdateListTest, LauncherPolicy) {
    const std::string sum = MD5OfBuffer(kContent.data(), kContent.size());
    MakeDirs(data + "/EncProfiles");
    WriteFile(data + "/EncProfiles/p.dat", kContent);  // current where the updater keeps it
    std::string xml = Tree("<folder name=\"EncProfiles\">" + File("p.dat", std::to_string(kContent.size()), sum) +
                           "</folder>" + File("Updater", "10", sum) + File("ResUpdaterENG", "20", sum));
    CUpdateList list(install, data, CUpdateList::Policy::Launcher, Collect());
    ASSERT_TRUE(list.Load(Publish("launcher.xml", xml, keys), Options()));
    ASSERT_TRUE(list.Parse());
    EXPECT_EQ(list.Records().size(), 2u);
    EXPECT_FALSE(Find(list, "p.dat"));
    // 10 for Updater plus 20 for ResUpdaterENG; the current p.dat is not counted.
    EXPECT_EQ(list.GetTotalBytes(), 30);
    EXPECT_EQ(list.GetFileCount(), 0);
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_TRUE(list.ListHoldsUpdater());

    ASSERT_TRUE(list.Load(Publish("launcher2.xml", Tree(File("ResUpdaterENG", "20", sum)), keys), Options()));
    ASSERT_TRUE(list.Parse());
    // ResUpdaterENG alone doesn't count as the updater, so the true above came from the Updater
    // entry. ResUpdaterKOR, tried next, does count.
    EXPECT_FALSE(list.ListHoldsUpdater());
    ASSERT_TRUE(list.Load(Publish("launcher3.xml", Tree(File("ResUpdaterKOR", "20", sum)), keys), Options()));
    ASSERT_TRUE(list.Parse());
    EXPECT_TRUE(list.ListHoldsUpdater());
    ASSERT_TRUE(list.Load(Publish("launcher4.xml", Tree(""), keys), Options()));
    EXPECT_FALSE(list.Parse());
    // The preceding list set this to true, so an empty tree must reset it.
    EXPECT_FALSE(list.ListHoldsUpdater());
}

TEST_F(UpdateListTest, NamesNeverLeaveTheirFolder) {
    const std::string sum = std::string(32, 'e');
    // Covers parent steps, an absolute path, backslashes as separators, an empty name, a missing
    // name attribute and a folder that climbs out. good.dll comes last to show that a refused
    // entry doesn't stop the rest of the list.
    std::string xml = Tree(File("..", "1", sum) + File("../x", "1", sum) + File("/etc/x", "1", sum) +
                           File("a\\..\\b", "1", sum) + File("", "1", sum) + "<file size=\"1\"/>" +
                           "<folder name=\"..\">" + File("inside.dll", "1", sum) + "</folder>" +
                           File("good.dll", "1", sum));
    CUpdateList list(install, data, CUpdateList::Policy::Updater, Collect());
    ASSERT_TRUE(list.Load(Publish("names.xml", xml, keys), Options()));
    ASSERT_TRUE(list.Parse());
    ASSERT_EQ(list.Records().size(), 1u);
    EXPECT_EQ(list.Records()[0]->name, "good.dll");
    int refusals = 0;
    for (const std::string& l : lines) refusals += l.find("refused") != std::string::npos;
    // Five bad file names, one file without a name and one bad folder. inside.dll adds no line of
    // its own, since refusing a folder drops everything in it.
    EXPECT_EQ(refusals, 7);
}

TEST_F(UpdateListTest, RefusedLists) {
    const std::string xml = Tree(File("a.dll", "1", std::string(32, 'e')));
    KeyPair other;
    const std::string good = Publish("good.xml", xml, keys);
    // The control: this list loads with the same keys and options, so each refusal below comes
    // from the one thing its case changes.
    ASSERT_TRUE(CUpdateList(install, data).Load(good, Options()));

    WriteFile(root + "/nosig.xml", xml);
    WriteFile(root + "/short.xml", xml);
    const std::string sig = keys.SignatureFile(xml);
    // The file is a serial line followed by a 64-byte signature, so dropping the last byte leaves
    // 63 and the extra "x" below makes 65. Both lengths appear in the expected reasons.
    WriteFile(root + "/short.xml.sig", sig.substr(0, sig.size() - 1));
    WriteFile(root + "/long.xml", xml);
    WriteFile(root + "/long.xml.sig", sig + "x");
    Publish("otherkey.xml", xml, other);
    // A trailing space keeps the XML valid but changes the signed bytes.
    WriteFile(root + "/changed.xml", xml + " ");
    WriteFile(root + "/changed.xml.sig", sig);
    WriteFile(root + "/swapped.xml", xml);
    // A genuine signature by the right key, but made for a different list.
    WriteFile(root + "/swapped.xml.sig", keys.SignatureFile(Tree("")));
    // The signature alone, or a serial it does not sign.
    WriteFile(root + "/noserial.xml", xml);
    WriteFile(root + "/noserial.xml.sig", keys.Sign(xml));
    WriteFile(root + "/otherserial.xml", xml);
    // Swaps only the first line for another serial and keeps the signature bytes as they were.
    WriteFile(root + "/otherserial.xml.sig", "serial=9\n" + sig.substr(sig.find('\n') + 1));
    // Correctly signed, so the refusal must come from the XML check and not from the signature.
    Publish("notxml.xml", "this is no list <", keys);
    // The 5000-byte XML comment pushes the list over the 4096-byte limit used in its case.
    std::string big = Tree(File("a.dll", "1", std::string(32, 'e')) + "<!--" + std::string(5000, 'p') + "-->");
    Publish("big.xml", big, keys);
    testweb::FaultServer stall(std::vector<uint8_t>(xml.begin(), xml.end()), testweb::Fault::kStall);
    testweb::FaultServer cut(std::vector<uint8_t>(xml.begin(), xml.end()), testweb::Fault::kTruncatedBody);

    CUpdateList::LoadOptions noKey = Options();
    noKey.publicKeyPem.clear();  // the build carries no key in tests
    CUpdateList::LoadOptions small = Options();
    small.maxBytes = 4096;
    CUpdateList::LoadOptions httpsOnly = Options();
    httpsOnly.allowHttp = false;
    struct Case {
        std::string url;
        CUpdateList::LoadOptions options;
        // Text expected somewhere in the first log line. For the two faulty servers it only names
        // the refused list, so the wording of the transfer error is left open.
        const char* reason;
    } cases[] = {
        {server->Url("nosig.xml"), Options(), "HTTP status 404"},
        {server->Url("short.xml"), Options(), "signature of 63 bytes"},
        {server->Url("noserial.xml"), Options(), "without a serial number"},
        {server->Url("otherserial.xml"), Options(), "does not match"},
        {good, httpsOnly, "not an https address"},
        {server->Url("long.xml"), Options(), "signature of 65 bytes"},
        {server->Url("otherkey.xml"), Options(), "does not match"},
        {server->Url("changed.xml"), Options(), "does not match"},
        {server->Url("swapped.xml"), Options(), "does not match"},
        {server->Url("notxml.xml"), Options(), "not XML"},
        {server->Url("big.xml"), small, "larger than 4096 bytes"},
        {server->Url("none.xml"), Options(), "HTTP status 404"},
        {good, noKey, "no publisher key"},
        {"file://" + root + "/good.xml", Options(), "not an http(s) address"},
        {"ftp://127.0.0.1/good.xml", Options(), "not an http(s) address"},
        {stall.Url("list.xml"), Options(), "list.xml refused"},
        {cut.Url("list.xml"), Options(), "list.xml refused"},
    };
    for (const Case& c : cases) {
        lines.clear();
        CUpdateList list(install, data, CUpdateList::Policy::Updater, Collect());
        EXPECT_FALSE(list.Load(c.url, c.options)) << c.url;
        // Parse after a failed load must return false and add exactly one line of its own.
        EXPECT_FALSE(list.Parse());
        ASSERT_EQ(lines.size(), 2u) << c.url;  // the reason, then Parse's "nothing loaded"
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        EXPECT_TRUE(list.Records().empty());
    }
    // The server saw lists and signatures only: nothing else was ever fetched.
    std::istringstream access(ReadFile(server->folder() + "/access.log"));
    std::string line;
    int requests = 0;
    while (std::getline(access, line)) {
        ++requests;
        EXPECT_TRUE(line.find(".xml HTTP") != std::string::npos || line.find(".xml.sig HTTP") != std::string::npos)
            << line;
    }
    // Guards the loop above: with an empty or missing log it would check nothing and still pass.
    EXPECT_GT(requests, 10);
}

// An old list the publisher once signed stays valid for ever: served again after a newer one
// (a man in the middle on plain http), it must not roll the install back.
TEST_F(UpdateListTest, OlderSerialIsRefused) {
    // Three bytes, matching the listed size, but with a different digest. The entry is thus always
    // due, and Parse returns true whenever the list was accepted.
    WriteFile(install + "/a.dll", "old");
    const std::string xml = Tree(File("a.dll", "3", std::string(32, 'e')));
    CUpdateList::LoadOptions options = Options();
    // Resolves to the test's own tree folder, beside install, so no other test sees this serial.
    options.serialFile = install + "/../serial";
    const std::string v7 = Publish("serial7.xml", xml, keys, 7);
    const std::string v6 = Publish("serial6.xml", xml, keys, 6);
    struct Step {
        std::string url;
        bool accepted;
    } steps[] = {{v6, true}, {v7, true}, {v7, true}, {v6, false}};
    for (const Step& step : steps) {
        lines.clear();
        // A new object for each step, so the last serial can only be remembered through the file.
        CUpdateList list(install, data, CUpdateList::Policy::Updater, Collect());
        EXPECT_EQ(list.Load(step.url, options), step.accepted) << step.url;
        EXPECT_EQ(list.Parse(), step.accepted);
        if (!step.accepted) {
            ASSERT_FALSE(lines.empty());
            EXPECT_NE(lines[0].find("serial 6 is older than the last accepted 7"), std::string::npos) << lines[0];
        }
    }
    // The refused list must not have lowered the stored serial.
    EXPECT_EQ(ReadFile(options.serialFile), "7\n");
}

// Where no serial was kept (a fresh install, another user, a cleared state folder), the floor
// the program was built with still refuses older lists; a serial file that is there but
// damaged refuses every list instead of reading as "nothing accepted yet".
TEST_F(UpdateListTest, FloorAndDamagedSerialFileRefuseOldLists) {
    WriteFile(install + "/a.dll", "old");
    const std::string xml = Tree(File("a.dll", "3", std::string(32, 'e')));
    const std::string v3 = Publish("floor3.xml", xml, keys, 3);
    const std::string v5 = Publish("floor5.xml", xml, keys, 5);
    const std::string v9 = Publish("floor9.xml", xml, keys, 9);
    // The floor itself is allowed: with a floor of 5, serial 5 passes and 3 doesn't. When both a
    // floor and a kept serial exist, the higher one decides, so 3 is refused although only 2 was
    // kept. The damaged rows offer serial 9 with no floor, so nothing but the file can cause their
    // refusal.
    struct Case {
        const char* name;
        // Being optional separates a missing file, which is a fresh start, from an empty one,
        // which counts as damaged.
        std::optional<std::string> kept;  // the serial file's bytes before the load; none: no file
        uint64_t floor;
        std::string url;
        const char* reason;  // nullptr: accepted
        std::string keptAfter;
    } cases[] = {
        {"fresh state, old list", std::nullopt, 5, v3, "serial 3 is older than the release's list 5", ""},
        {"fresh state, the release's list", std::nullopt, 5, v5, nullptr, "5\n"},
        {"fresh state, newer list", std::nullopt, 5, v9, nullptr, "9\n"},
        {"kept below the floor", "2\n", 5, v3, "serial 3 is older than the release's list 5", "2\n"},
        {"kept and newer", "4\n", 0, v5, nullptr, "5\n"},
        {"empty file", "", 0, v9, "cannot be read", ""},
        {"cut short", "1", 0, v9, "cannot be read", "1"},
        {"no number", "garbage\n", 0, v9, "cannot be read", "garbage\n"},
        {"zeros of a crash", std::string(4, '\0'), 0, v9, "cannot be read", std::string(4, '\0')},
        {"too long", "123456789012345678901\n", 0, v9, "cannot be read", "123456789012345678901\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        CUpdateList::LoadOptions options = Options();
        // A separate file for each row, so what one case stores can't affect the next.
        options.serialFile = install + "/../serial-" + std::to_string(++n);
        options.serialFloor = c.floor;
        if (c.kept) WriteFile(options.serialFile, *c.kept);
        CUpdateList list(install, data, CUpdateList::Policy::Updater, Collect());
        EXPECT_EQ(list.Load(c.url, options), c.reason == nullptr);
        EXPECT_EQ(list.Parse(), c.reason == nullptr);
        if (c.reason) {
            ASSERT_FALSE(lines.empty());
            EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        }
        // A refused load leaves the file's bytes as they were, damaged or not, so a later load
        // would be refused as well.
        EXPECT_EQ(ReadFile(options.serialFile), c.keptAfter);
    }
    // A folder where the file belongs cannot be read either.
    lines.clear();
    CUpdateList::LoadOptions options = Options();
    options.serialFile = install + "/../serial-folder";
    MakeDirs(options.serialFile);
    CUpdateList list(install, data, CUpdateList::Policy::Updater, Collect());
    EXPECT_FALSE(list.Load(v9, options));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("cannot be read"), std::string::npos) << lines[0];
}

// Folders nested past the bound refuse the whole list rather than exhausting the stack.
TEST_F(UpdateListTest, DeepListIsRefused) {
    // Puts top.dll before the nested folders and deep.dll in the innermost one, so an accepted
    // list has two records, one from each end.
    auto nested = [&](int depth) {
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            open += "<folder name=\"d\">";
            close += "</folder>";
        }
        return Tree(File("top.dll", "1", std::string(32, 'e')) + open + File("deep.dll", "1", std::string(32, 'e')) + close);
    };
    struct Case {
        int depth;
        bool parsed;
    } cases[] = {{64, true}, {65, false}, {1000, false}};
    // 64 is the deepest nesting accepted and 65 the first refused; 1000 goes far past the limit.
    for (const Case& c : cases) {
        lines.clear();
        CUpdateList list(install, data, CUpdateList::Policy::Updater, Collect());
        // Loading succeeds at every depth, because the limit is applied only by Parse.
        ASSERT_TRUE(list.Load(Publish("deep" + std::to_string(c.depth) + ".xml", nested(c.depth), keys), Options()));
        EXPECT_EQ(list.Parse(), c.parsed) << c.depth;
        // top.dll comes before the nesting, so a count of 0 shows that no partial result is kept
        // from a refused list.
        EXPECT_EQ(list.Records().size(), c.parsed ? 2u : 0u) << c.depth;
        EXPECT_EQ(Logged("nested deeper than 64"), !c.parsed) << c.depth;
    }
}

}  // namespace
