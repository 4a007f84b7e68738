// The web agent's decisions without a display or a server: which links it takes, what it
// starts and with which arguments, the messages of a failed start; and the setup prompt's
// command line, texts and single instance.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "companions/agent/agent_core.h"
#include "companions/common/install_record.h"
#include "companions/setupprompt/setup_prompt_core.h"
#include "platform/ipc.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/child_process.h"

namespace fs = std::filesystem;

namespace {

// Base for fixtures whose expected texts are read with res::LoadString: the code under test and
// the expectations then draw on the same active library.
class WithLibrary : public ::testing::Test {
protected:
    void UseLibrary(const std::string& name) {
        // Language and resource folder are pinned, so values left in the environment do not decide
        // which library loads.
        setenv("QUORVANE_LANG", "ENG", 1);
        unsetenv("QUORVANE_RESOURCE_DIR");
        library = res::ResourceLibrary::Load(name);
        // A fatal failure here leaves only this helper, but as it is called from SetUp, gtest then
        // skips the test body.
        ASSERT_TRUE(library) << name;
        res::SetActive(library);
    }
    // The active library is global state; clearing it keeps one test's texts out of the next.
    void TearDown() override { res::SetActive(nullptr); }
    std::shared_ptr<res::ResourceLibrary> library;
};

// One recorded startProgram call; the program's path is the first element of argv.
struct Started {
    std::vector<std::string> argv, env;
};

// An agent whose program starts, messages and dialog are recorded.
struct RecordingAgent {
    std::vector<Started> started;
    std::vector<std::pair<std::string, unsigned>> messages;
    int dialogs = 0;
    // Makes mutexExists report the updater's mutex, and no other name, as present.
    bool updaterRuns = false;
    // What findInstallFolder reports; a test clears it to act as a machine without an install.
    std::string install = "/opt/quorvane";
    // The errno value startProgram returns, 0 for a successful start. The call is recorded in
    // either case.
    int startError = 0;

    // The lambdas capture this object by pointer, so it must stay in place and outlive the agent
    // built from them. That is why the tests declare the recorder before the agent.
    agent::AgentHooks Hooks() {
        agent::AgentHooks hooks;
        hooks.mutexExists = [this](const std::string& name) { return updaterRuns && name == agent::kUpdaterMutex; };
        hooks.findInstallFolder = [this] { return install; };
        hooks.startProgram = [this](const std::vector<std::string>& argv, const std::vector<std::string>& env) {
            started.push_back({argv, env});
            return startError;
        };
        hooks.messageBox = [this](const std::string& text, unsigned style) {
            messages.emplace_back(text, style);
            return 1;
        };
        // Counts the dialog and cancels it at once, so no test using this hook gets as far as a
        // download.
        hooks.runSetupDialog = [this](agent::CSetupDownloadDlg&) {
            ++dialogs;
            return agent::IDCANCEL;
        };
        return hooks;
    }
};

}  // namespace

TEST(AgentLinks, OnlyWebAddressesAreTakenAndWrittenAgain) {
    const std::string longPath(agent::kMaxLinkBytes, 'a');
    struct Case {
        std::string argument;
        bool taken;
        std::string address;
    };
    // Accepted rows show the rewriting: the scheme goes to lower case, http's default port 80 is
    // dropped, the host keeps its case, and the quorvane: prefix is optional. Refused rows hold
    // other schemes, quotes, spaces or control characters once decoded (%22, %20, %0A, %09),
    // broken escapes such as %2 and %zz, or no host.
    const Case cases[] = {
        {"quorvane:http%3A%2F%2F127.0.0.1%3A8080%2Fbook.kvr", true, "http://127.0.0.1:8080/book.kvr"},
        {"QUORVANE:https%3A%2F%2Fbooks.example%2Fa%2Fb.kvr%3Fp%3D2", true, "https://books.example/a/b.kvr?p=2"},
        {"quorvane:HTTP://Books.Example/x.kvr", true, "http://Books.Example/x.kvr"},
        {"quorvane:http%3A%2F%2Fhost%3A80%2Fx.kvr", true, "http://host/x.kvr"},
        {"http://books.example/plain.kvr", true, "http://books.example/plain.kvr"},
        // Escapes inside the address stay escapes after the one decoding round.
        {"quorvane:http%3A%2F%2Fbooks.example%2Fa%2520b.kvr", true, "http://books.example/a%20b.kvr"},
        {"quorvane:", false, ""},
        {"", false, ""},
        {"quorvane:file%3A%2F%2F%2Fetc%2Fpasswd", false, ""},
        {"quorvane:ftp%3A%2F%2Fhost%2Fbook.kvr", false, ""},
        {"quorvane:%40test", false, ""},
        {"quorvane:%2FFILE%3D%2Fetc%2Fpasswd", false, ""},
        {"quorvane:http%3A%2F%2Fhost%2Fbook.kvr%22%40test", false, ""},
        {"quorvane:http%3A%2F%2Fhost%2Fbook.kvr%22%22%40app%3DPublisher.exe", false, ""},
        {"quorvane:http%3A%2F%2Fhost%2Fa%0Ab.kvr", false, ""},
        {"quorvane:http%3A%2F%2Fhost%2Fa%20b.kvr", false, ""},
        {"quorvane:http%3A%2F%2Fhost%2Fa%09b.kvr", false, ""},
        {"quorvane:http%3A%2F%2Fhost%2Fa'b.kvr", false, ""},
        {"quorvane:http%3A%2F%2Fhost%2Fbad%2", false, ""},
        {"quorvane:http%3A%2F%2Fhost%2Fbad%zz", false, ""},
        {"quorvane:http%3A%2F%2F", false, ""},
        {"quorvane:http://host/" + longPath, false, ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand so that a refusal has to clear the output; an untouched string would
        // fail the comparison with "".
        std::string address = "left over";
        // Cut to 80 characters to keep the overlong row from flooding a failure report.
        EXPECT_EQ(agent::AcceptBookAddress(c.argument, address), c.taken) << c.argument.substr(0, 80);
        EXPECT_EQ(address, c.address) << c.argument.substr(0, 80);
    }
}

TEST(AgentLinks, ParametersAndMessageStyles) {
    EXPECT_EQ(agent::QuoteArgument("a b"), "\"a b\"");
    // The three parts are quoted one by one and joined without a space, giving a single parameter
    // string.
    EXPECT_EQ(agent::InstallParameters("http://h/b.kvr"), "\"@cmd=http://h/b.kvr\"\"@install\"\"@app=Ambrolinth.exe\"");
    // EACCES and EPERM share one text. 0 and EIO have none and give 0, which StartReader must take
    // as nothing to show.
    const std::pair<int, int> errors[] = {{ENOENT, 204}, {ENOTDIR, 205}, {EACCES, 203}, {EPERM, 203},
                                          {ENOMEM, 206}, {ENOEXEC, 202}, {0, 0},        {EIO, 0}};
    for (const auto& [error, id] : errors) EXPECT_EQ(agent::StartErrorString(error), id) << error;
    // A yes/no question gets the question icon and the second button, No, as default. An
    // information style passes unchanged, and plain MB_OK becomes exactly the warning icon that
    // the refusal tests expect.
    EXPECT_EQ(agent::AgentMessageStyle(agent::MB_YESNO), agent::MB_YESNO | agent::MB_ICONQUESTION | agent::MB_DEFBUTTON2);
    EXPECT_EQ(agent::AgentMessageStyle(agent::MB_ICONINFORMATION), agent::MB_ICONINFORMATION);
    EXPECT_EQ(agent::AgentMessageStyle(agent::MB_OK), agent::MB_ICONWARNING);
}

class AgentStart : public WithLibrary {
protected:
    void SetUp() override { UseLibrary("ResAgentENG"); }
};

// The whole argv is compared, so an extra argument would fail too. Port 9 stays in the address
// because it is not the default, and nothing is contacted since the start is only recorded.
TEST_F(AgentStart, AnInstalledReaderGetsTheAddressAsItsOneArgument) {
    RecordingAgent rec;
    agent::CQuorvaneAgent agent(rec.Hooks());
    agent.HandleLink("quorvane:http%3A%2F%2F127.0.0.1%3A9%2Fbook.kvr");
    ASSERT_EQ(rec.started.size(), 1u);
    EXPECT_EQ(rec.started[0].argv, (std::vector<std::string> {"/opt/quorvane/bin/Ambrolinth", "http://127.0.0.1:9/book.kvr"}));
    EXPECT_TRUE(rec.messages.empty());
    EXPECT_EQ(rec.dialogs, 0);
}

TEST_F(AgentStart, RefusalsStartNothing) {
    struct Case {
        std::string argument;
        bool updaterRuns;
        int messageId;
    };
    // The first two rows fail on the link itself; the third has a good link and is stopped only by
    // the updater's mutex.
    const Case cases[] = {
        {"quorvane:http%3A%2F%2Fhost%2Fbook.kvr%22%40test", false, agent::kStringNotBookAddress},
        {"quorvane:", false, agent::kStringNotBookAddress},
        {"quorvane:http%3A%2F%2Fhost%2Fbook.kvr", true, agent::kStringUpdaterRunning},
    };
    for (const Case& c : cases) {
        // A new recorder for each case, so the counts below start from zero.
        RecordingAgent rec;
        rec.updaterRuns = c.updaterRuns;
        agent::CQuorvaneAgent agent(rec.Hooks());
        agent.HandleLink(c.argument);
        EXPECT_TRUE(rec.started.empty()) << c.argument;
        EXPECT_EQ(rec.dialogs, 0) << c.argument;
        ASSERT_EQ(rec.messages.size(), 1u) << c.argument;
        const std::string text = res::LoadString(c.messageId);
        // Only the first 20 characters are compared; what the message says after them is left open
        // here.
        EXPECT_EQ(rec.messages[0].first.substr(0, 20), text.substr(0, 20)) << c.argument;
        EXPECT_EQ(rec.messages[0].second, agent::MB_ICONWARNING);
    }
}

// Calls StartReader directly, past the link check. The expected message is the launcher's path, a
// space and the text for the errno value; the ids are written as numbers, so the test also pins
// the table.
TEST_F(AgentStart, ALauncherThatCannotStartIsNamedWithTheReason) {
    for (const auto& [error, id] : std::vector<std::pair<int, int>> {{ENOENT, 204}, {EACCES, 203}, {ENOEXEC, 202}}) {
        RecordingAgent rec;
        rec.startError = error;
        agent::CQuorvaneAgent agent(rec.Hooks());
        agent.StartReader("http://host/book.kvr");
        ASSERT_EQ(rec.messages.size(), 1u);
        EXPECT_EQ(rec.messages[0].first, "/opt/quorvane/bin/Ambrolinth " + res::LoadString(id));
    }
    // An error the table has no line for shows nothing.
    RecordingAgent rec;
    // StartErrorString gives 0 for EIO, so the start fails without a message.
    rec.startError = EIO;
    agent::CQuorvaneAgent(rec.Hooks()).StartReader("http://host/book.kvr");
    EXPECT_TRUE(rec.messages.empty());
}

TEST_F(AgentStart, ARecordedInstallWithoutItsLauncherIsStillTheInstall) {
    // A real start of a launcher that was deleted: the record names the folder, the start
    // finds no file.
    kvrfixture::TempDir dir;
    // The bin folder exists but stays empty, so the failure comes from the missing launcher alone.
    fs::create_directories(dir.path() + "/bin");
    ASSERT_TRUE(WriteInstallRecord(Product::Reader, dir.path(), dir.path() + "/data"));
    EXPECT_EQ(agent::FindAgentInstallFolder(), dir.path());
    RecordingAgent rec;
    agent::AgentHooks hooks = rec.Hooks();
    // With these two hooks unset the agent uses its own record lookup and a real process start;
    // messages and the dialog are still recorded.
    hooks.findInstallFolder = nullptr;
    hooks.startProgram = nullptr;
    agent::CQuorvaneAgent agent(hooks);
    agent.StartReader("http://host/book.kvr");
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0].first, dir.path() + "/bin/Ambrolinth " + res::LoadString(agent::kStringFileNotFound));
    // A recorded install whose launcher is gone is reported to the user, not taken as a reason to
    // offer the download.
    EXPECT_EQ(rec.dialogs, 0);
    // The record lives outside this test's folder, so it is emptied; a later lookup would
    // otherwise find this path.
    ASSERT_TRUE(WriteInstallRecord(Product::Reader, "", ""));
}

TEST_F(AgentStart, AnOldUpdaterThatCannotBeDeletedStopsTheInstall) {
    kvrfixture::TempDir dir;
    RecordingAgent rec;
    // With no install folder the agent takes the installation path.
    rec.install.clear();
    agent::AgentHooks hooks = rec.Hooks();
    hooks.tempBase = dir.path();
    agent::CQuorvaneAgent agent(hooks);
    // Only the name is needed yet: the folder must not exist at this point, or creating the link
    // under that name would throw.
    const std::string folder = agent.DownloadFolder();
    // Somebody else's folder (or a link) in its place is never used.
    fs::create_directories(fs::path(folder).parent_path());
    // The link leads to a folder of the test itself, so the refusal has to come from its being a
    // link, not from a foreign owner.
    fs::create_directory_symlink(dir.path(), folder);
    EXPECT_FALSE(agent.InstallAndStartReader("http://host/book.kvr", true));
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_NE(rec.messages[0].first.find(res::LoadString(agent::kStringCannotDownload)), std::string::npos);
    EXPECT_EQ(rec.dialogs, 0);
    // Removes the link only; its target, the test's own folder, stays.
    fs::remove(folder);
    // An old updater is removed before the dialog runs; a cancelled dialog starts nothing.
    fs::create_directory(folder);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // install looks for it.
    std::ofstream(folder + "/Updater") << "old";
    // False again, but this time because of the cancel: the dialog count of 1 below shows that the
    // folder was accepted.
    EXPECT_FALSE(agent.InstallAndStartReader("http://host/book.kvr", true));
    EXPECT_FALSE(fs::exists(folder + "/Updater"));
    EXPECT_EQ(rec.dialogs, 1);
    EXPECT_TRUE(rec.started.empty());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The test made the folder with the process's default rights, normally wider, so 0700 shows
    // that the agent narrowed them. The mask drops the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SetupPrompt, CommandFields) {
    struct Case {
        std::string text, key, value;
    };
    // A missing key and an empty value both read as "" and cannot be told apart. In
    // "|||appname:||reader|" the separator right behind the key ends the value, so "reader" is
    // never reached.
    const Case cases[] = {
        {"filename:http://h/u.exe|appname:reader|mode:install|", "appname:", "reader"},
        {"filename:http://h/u.exe|appname:reader|mode:install|", "mode:", "install"},
        {"filename:http://h/u.exe|appname:reader|mode:install|", "filename:", "http://h/u.exe"},
        // The product written last with nothing behind it reads as empty.
        {"filename:x|mode:update|appname:reader", "appname:", ""},
        {"mode:install|", "appname:", ""},
        // Keys are found with case, anywhere.
        {"APPNAME:reader|", "appname:", ""},
        {"xxappname:publisher|", "appname:", "publisher"},
        {"appname:|", "appname:", ""},
        {"appname:a||b|", "appname:", "a"},
        {"|||appname:||reader|", "appname:", ""},
        {"mode:in|stall|", "mode:", "in"},
        {"", "mode:", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(setupprompt::GetCommandField(c.text, c.key, "|"), c.value) << c.text << " " << c.key;
}

// MakePromptTexts reads its strings from the active library, so the prompt's own library has to be
// loaded first.
class SetupPromptTexts : public WithLibrary {
protected:
    void SetUp() override { UseLibrary("CastelbrookENG"); }
};

TEST_F(SetupPromptTexts, ModeAndProductChooseTheTexts) {
    struct Case {
        std::string mode, app;
        int firstLine, caption, icon;
        std::string name;
        // Rows that leave this out have an empty reason, and the mode alone picks the first line.
        std::string reason = {};
    };
    // The ids are plain numbers, so a changed constant in the header shows up here. "installx"
    // gets the update text because the mode is compared as a whole, not by its beginning.
    const Case cases[] = {
        {"install", "reader", 106, 102, 130, "Quorvane Reader"},
        {"INSTALL", "Reader", 106, 102, 130, "Quorvane Reader"},
        {"update", "Publisher", 105, 103, 131, "Quorvane KVR Publisher"},
        {"", "", 105, 0, 0, ""},
        {"installx", "other", 105, 0, 0, ""},
        // A full disk is told apart from a failed download, in either mode.
        {"update", "reader", 107, 102, 130, "Quorvane Reader", "nospace"},
        {"install", "reader", 107, 102, 130, "Quorvane Reader", "NoSpace"},
        {"install", "reader", 106, 102, 130, "Quorvane Reader", "other"},
    };
    for (const Case& c : cases) {
        const setupprompt::PromptTexts t = setupprompt::MakePromptTexts(c.mode, c.app, c.reason);
        EXPECT_EQ(t.firstLine, res::LoadString(c.firstLine)) << c.mode;
        // 0 stands for no caption here; the library is not asked for that id.
        EXPECT_EQ(t.caption, c.caption ? res::LoadString(c.caption) : std::string()) << c.app;
        EXPECT_EQ(t.productIcon, c.icon) << c.app;
        EXPECT_EQ(t.productName, c.name) << c.app;
        // The text ends in a space after the name, so rows without a product expect two spaces in
        // a row.
        EXPECT_EQ(t.secondLine, "The setup file of the latest " + c.name + " ") << c.app;
    }
    // The trailing slash of the host must not be doubled, and an empty product name falls to the
    // publisher's page.
    EXPECT_EQ(setupprompt::SetupAddress("READER", "https://h.example/"), "https://h.example/download/QuorvaneReaderSetup");
    EXPECT_EQ(setupprompt::SetupAddress("", "https://h.example"), "https://h.example/download/QuorvanePublisherSetup");
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    EXPECT_EQ(setupprompt::SetupHost().rfind("https://", 0), 0u);
}

TEST_F(SetupPromptTexts, OnePromptPerProductAndYesOpensTheSetupAddress) {
    std::vector<std::string> opened;
    std::vector<setupprompt::PromptTexts> shown;
    // Captured by reference, so changing it later changes the dialog's answer without new hooks.
    bool answer = true;
    setupprompt::PromptHooks hooks;
    hooks.host = [] { return std::string("https://setup.example"); };
    hooks.openUrl = [&](const std::string& url) {
        opened.push_back(url);
        return true;
    };
    // Gets one entry for each dialog shown, five in the end: two reader prompts, the one without a
    // product (false), the reader answered No, and the publisher's. That last one is true only
    // because the test itself holds the reader's mutex by then.
    std::vector<bool> readerMutexShown;
    hooks.runDialog = [&](const setupprompt::PromptTexts& texts) {
        shown.push_back(texts);
        readerMutexShown.push_back(platform::NamedMutex::Exists(setupprompt::kReaderPromptMutex));
        return answer;
    };
    using setupprompt::PromptOutcome;
    // Returns before the dialog hook, so it adds nothing to the recorded prompts.
    EXPECT_EQ(setupprompt::RunManualSetup("", hooks), PromptOutcome::kEmptyCommandLine);
    // The address the updater gives is the one opened; without a web address there, the
    // product's download page on the setup host.
    EXPECT_EQ(setupprompt::RunManualSetup("filename:https://get.example/reader/linux|appname:reader|mode:install|", hooks),
              PromptOutcome::kYes);
    // "x" is no web address, so the reader's page on the hook's host is opened instead.
    EXPECT_EQ(setupprompt::RunManualSetup("filename:x|appname:reader|mode:install|", hooks), PromptOutcome::kYes);
    // The last item lacks its "|", so the product reads as empty: no mutex, no caption, and the
    // publisher's page is opened.
    EXPECT_EQ(setupprompt::RunManualSetup("filename:x|mode:install|appname:reader", hooks), PromptOutcome::kYes);
    answer = false;
    // The dialog is shown but nothing is opened, so the list below stays at three addresses.
    EXPECT_EQ(setupprompt::RunManualSetup("appname:Reader|", hooks), PromptOutcome::kNo);
    EXPECT_EQ(opened, (std::vector<std::string> {"https://get.example/reader/linux",
                                                 "https://setup.example/download/QuorvaneReaderSetup",
                                                 "https://setup.example/download/QuorvanePublisherSetup"}));
    ASSERT_EQ(shown.size(), 4u);
    // With the first prompt dropped, index 1 is the third one shown, the prompt without a product.
    shown.erase(shown.begin());
    EXPECT_EQ(shown[1].caption, "");
    // A second reader prompt while one shows ends at once; the mutex is gone afterwards.
    platform::NamedMutex first;
    // Plays the part of another running reader prompt.
    ASSERT_TRUE(first.Create(setupprompt::kReaderPromptMutex));
    EXPECT_EQ(setupprompt::RunManualSetup("appname:reader|", hooks), PromptOutcome::kAlreadyShown);
    // The publisher's mutex has another name, so a held reader mutex does not stop its prompt.
    EXPECT_EQ(setupprompt::RunManualSetup("appname:publisher|", hooks), PromptOutcome::kNo);
    first.Close();
    EXPECT_FALSE(platform::NamedMutex::Exists(setupprompt::kReaderPromptMutex));
    // Three were left after the erase; the refused reader prompt added none and the publisher's
    // added one.
    EXPECT_EQ(shown.size(), 4u);
    // The reader's prompt holds its mutex while it shows; a prompt without a product takes none.
    EXPECT_EQ(readerMutexShown, (std::vector<bool> {true, true, false, true, true}));
}

// Loads each library directly and never makes one active, so the order of the tests does not
// matter here.
TEST(AgentLibraries, BothLanguagesHoldEveryTextAndTheSameAddresses) {
    unsetenv("QUORVANE_RESOURCE_DIR");
    struct Pair {
        std::string base;
        std::vector<int> ids;
        std::vector<int> sameInBoth;  // addresses and names that do not depend on the language
        std::vector<int> withFormat;  // texts with one "%s"
    };
    // Eleven single ids, and the loop adds the 13 from 256 to 268.
    std::vector<int> agentIds {202, 203, 204, 205, 206, 208, 209, 212, 214, 215, 216};
    for (int id = 256; id <= 268; ++id) agentIds.push_back(id);
    const Pair pairs[] = {
        {"ResAgent", agentIds, {208, 209, 212, 256, 257, 258, 259, 260, 261, 262, 263, 264, 265}, {216}},
        {"Castelbrook", {1, 2, 102, 103, 104, 105, 106, 107, 1004, 1005}, {102, 103}, {104}},
    };
    for (const Pair& pair : pairs) {
        auto kor = res::ResourceLibrary::Load(pair.base + "KOR"), eng = res::ResourceLibrary::Load(pair.base + "ENG");
        ASSERT_TRUE(kor && eng) << pair.base;
        for (int id : pair.ids) {
            const auto k = kor->String(id), e = eng->String(id);
            EXPECT_TRUE(k && !k->empty()) << pair.base << " KOR " << id;
            EXPECT_TRUE(e && !e->empty()) << pair.base << " ENG " << id;
        }
        // Two missing strings would also compare as equal; the loop above has already demanded
        // each of these ids in both libraries.
        for (int id : pair.sameInBoth) EXPECT_EQ(kor->String(id), eng->String(id)) << pair.base << " " << id;
        for (int id : pair.withFormat)
            for (const auto& lib : {kor, eng}) {
                const std::string text = lib->String(id).value_or("");
                EXPECT_NE(text.find("%s"), std::string::npos) << pair.base << " " << id;
                // The first "%s" must also be the last percent sign, so a second format or a stray
                // % fails: in "a %s b %s" the positions are 2 and 7.
                EXPECT_EQ(text.find("%s"), text.rfind('%')) << pair.base << " " << id;
            }
    }
    // The addresses of the three servers share their paths; only the hosts differ.
    auto eng = res::ResourceLibrary::Load("ResAgentENG");
    // Each column holds the ids of one file's address, one id for each of the three servers.
    for (const auto& column : {agent::kUpdaterStrings, agent::kKoreanLibraryStrings, agent::kEnglishLibraryStrings,
                               agent::kUpdateListStrings}) {
        auto path = [&](int id) {
            const std::string url = eng->String(id).value_or("");
            return url.substr(url.find('/', url.find("://") + 3));
        };
        EXPECT_EQ(path(column[0]), path(column[1]));
        EXPECT_EQ(path(column[0]), path(column[2]));
        EXPECT_EQ(eng->String(column[0])->rfind("https://", 0), 0u);
    }
}
