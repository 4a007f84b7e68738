// The installed product as the desktop sees it, and its removal: file types, desktop and
// menu entries, the registry's sections, and an uninstall that removes only what was
// installed. Every folder written lies in a temporary tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "companions/common/install_record.h"
#include "companions/common/md5.h"
#include "companions/common/agent_registration.h"
#include "companions/common/reader_processes.h"
#include "companions/common/shell_registration.h"
#include "companions/common/uninstaller.h"
#include "companions/tests/update_test_support.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/tests/other_user.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/child_process.h"

namespace fs = std::filesystem;

namespace {

using updtest::ReadFile;
using updtest::WriteFile;

// A std::string cannot be made from the null pointer getenv gives for an unset variable, so that
// case becomes an empty string.
std::string SourceDir() {
    const char* dir = std::getenv("QUORVANE_SOURCE_DIR");
    return dir ? dir : "";
}

// Makes a script that does nothing and succeeds, with its folders and its executable bits: enough
// wherever a test needs a program to be present but not to do any work.
void MakeProgram(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), 0755);
}

// A temporary tree holding every folder the desktop's files go to, for a user and for root
// alike, an install prefix and the registry.
class ShellTree : public ::testing::Test {
protected:
    // The variables are set before the data folder is asked for, because the answer follows from
    // them, as the assertion on readerData shows. Programs the tests run, such as xdg-mime and
    // gio, inherit them too. A test may call this again in its body to start over with a new tree.
    void SetUp() override {
        // The count gives every call its own folder, shell-1, then shell-2; what an earlier run
        // left under the same number is removed first.
        root = platform::JoinPath(platform::WorkDir(), "shell-" + std::to_string(++n));
        fs::remove_all(root);
        fs::create_directories(root + "/config");
        data = root + "/data";
        config = root + "/config";
        desktop = root + "/Desktop";
        prefix = root + "/prefix";
        // The user's variable and the system-wide one name the same folder, so the tests look in
        // one place whichever of the two the code writes to. The 1 replaces a value already set.
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS"}) setenv(name, data.c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) setenv(name, config.c_str(), 1);
        setenv("HOME", (root + "/home").c_str(), 1);
        // With a desktop named here, xdg-mime may turn to that desktop's own tools and lists, and
        // the results would depend on the session the tests run in.
        unsetenv("XDG_CURRENT_DESKTOP");
        WriteFile(config + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + desktop + "\"\n");
        // The registry's file goes before the install record is written, since the record is kept
        // in the registry, and no value of an earlier test may be seen.
        registry = platform::Registry();
        fs::remove(registry.Path());
        MakeProgram(prefix + "/bin/Ambrolinth");
        fs::create_directories(prefix + "/share/quorvane/icons");
        for (const char* type : {"KVR", "KVA", "KVN"})
            fs::copy_file(SourceDir() + "/packaging/type-icons/application-" + type + "-48.png",
                          prefix + "/share/quorvane/icons/application-" + type + "-48.png");
        readerData = ProductDataFolder(Product::Reader);
        ASSERT_EQ(readerData, data + "/Brenhaven/Quorvane KVR/Reader");
        // Registration finds the install by this record; FileTypesNeedAnInstallWithItsLauncher
        // empties it to show that nothing is registered without it.
        ASSERT_TRUE(WriteInstallRecord(Product::Reader, prefix, readerData));
    }
    // Removes the registry's file alone. The tree stays until a SetUp with the same number clears
    // it, and the variables stay set until the next SetUp replaces them.
    void TearDown() override { fs::remove(registry.Path()); }

    std::string Reg(const std::string& section, const std::string& name) {
        return registry.GetString(section, name).value_or("<none>");
    }
    std::string Group() { return data + "/applications/" + kReaderGroup; }
    // A missing folder gives the same empty set as an empty one; without the check the iterator
    // would throw. Folders below are named but not entered.
    std::set<std::string> Names(const std::string& folder) {
        std::set<std::string> names;
        if (fs::is_directory(folder))
            for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
        return names;
    }
    // The validator's own output goes into the failure message, since the exit code does not say
    // which rule was broken.
    void ExpectValid(const std::string& entry) {
        kvrfixture::ProgramResult r = kvrfixture::RunProgram({"desktop-file-validate", entry});
        EXPECT_EQ(r.exit_code, 0) << entry << ": " << r.output;
    }
    std::string KeyOf(const std::string& entry, const std::string& key) {
        const std::string text = ReadFile(entry);
        // The line break before the key and the equals sign after it keep Name from matching
        // GenericName= or a translated Name[de]=. A key on the very first line is not found, but
        // an entry starts with its group header.
        const size_t at = text.find("\n" + key + "=");
        if (at == std::string::npos) return "<none>";
        // Skips the line break, the key and the equals sign: for Exec found at 15 the value starts
        // at 15 + 4 + 2 = 21. Without a closing line break the length is still large enough to
        // reach the end of the text.
        const size_t start = at + key.size() + 2;
        return text.substr(start, text.find('\n', start) - start);
    }

    // Shared by the tests of one process, because gtest makes a new fixture object for each test
    // and a plain member would start at 0 again.
    static int n;
    std::string root, data, config, desktop, prefix, readerData;
    platform::Registry registry;
};
int ShellTree::n = 0;

TEST_F(ShellTree, FileTypesOpenCommandIconsAndUninstallEntry) {
    // SetUp makes the launcher but no uninstaller, which the uninstall entry names, so it is put
    // in place before the registration.
    MakeProgram(prefix + "/bin/uninstall");
    ASSERT_TRUE(RegisterShellEntries());
    // The quotes keep the path one word even if the prefix has spaces in it. They belong to the
    // stored value, so the comparisons below include them.
    const std::string launcher = "\"" + prefix + "/bin/Ambrolinth\"";
    // The name @ stands for a section's default value, the one without a name of its own.
    struct Value {
        const char* section;
        const char* name;
        std::string value;
    } values[] = {
        {"SOFTWARE\\Classes\\MIME\\Database\\Content Type\\application/KVR", "Extension", ".KVR"},
        {"SOFTWARE\\Classes\\.KVR", "@", "KVRfile"},
        {"SOFTWARE\\Classes\\.KVR", "Content Type", "application/KVR"},
        {"SOFTWARE\\Classes\\.KVA", "@", "KVAfile"},
        {"SOFTWARE\\Classes\\.KVA", "Content Type", "application/KVA"},
        {"SOFTWARE\\Classes\\KVRfile\\shell\\open\\command", "@", launcher + " %1"},
        {"SOFTWARE\\Classes\\KVRfile\\DefaultIcon", "@", launcher + ",1"},
        {"SOFTWARE\\Classes\\KVAfile\\DefaultIcon", "@", launcher + ",2"},
        {kUninstallKey, "DisplayIcon", prefix + "/bin/uninstall"},
        {kUninstallKey, "DisplayName", "Quorvane Reader"},
        {kUninstallKey, "UninstallString", prefix + "/bin/uninstall"},
    };
    for (const Value& v : values) EXPECT_EQ(Reg(v.section, v.name), v.value) << v.section << " " << v.name;

    // The open command: the launcher with the book as one argument, the default for the type.
    const std::string entry = data + "/applications/" + kReaderDesktopEntry;
    // The registry's command ends in %1 and the desktop entry's in %f, the entry format's code for
    // a single file.
    EXPECT_EQ(KeyOf(entry, "Exec"), launcher + " %f");
    // The semicolon belongs to the value: MimeType is a list, and the entry format ends its items
    // that way.
    EXPECT_EQ(KeyOf(entry, "MimeType"), "application/KVR;");
    ExpectValid(entry);
    const std::string uninstallEntry = data + "/applications/" + kUninstallDesktopEntry;
    EXPECT_EQ(KeyOf(uninstallEntry, "Name"), "Uninstall Quorvane Reader");
    EXPECT_EQ(KeyOf(uninstallEntry, "Exec"), "\"" + prefix + "/bin/uninstall\"");
    ExpectValid(uninstallEntry);
    // Asks the desktop's own tool instead of reading the defaults file, so the entry and the
    // default set for it must work together. The tool ends its answer with a line break.
    kvrfixture::ProgramResult query = kvrfixture::RunProgram({"xdg-mime", "query", "default", "application/KVR"});
    EXPECT_EQ(query.output, std::string(kReaderDesktopEntry) + "\n");
    // The packages and icons; the installed package is the one written here.
    EXPECT_EQ(ReadFile(data + "/mime/packages/" + kKvrMimePackage), ReadFile(SourceDir() + "/packaging/quorvane-kvr.xml"));
    EXPECT_NE(ReadFile(data + "/mime/packages/" + kKvaMimePackage).find("type=\"application/KVA\""), std::string::npos);
    // An icon for a type carries the type's name with the slash turned into a dash:
    // application/KVR becomes application-KVR. The files are compared by content.
    for (const char* type : {"KVR", "KVA"})
        EXPECT_EQ(ReadFile(data + "/icons/hicolor/48x48/mimetypes/application-" + type + ".png"),
                  ReadFile(prefix + "/share/quorvane/icons/application-" + type + "-48.png")) << type;
    // The desktop reads both spellings of the extension as a book.
    for (const char* name : {"a.kvr", "B.KVR"}) {
        // The content is a single letter and no book, so the type reported can only come from the
        // file's name.
        WriteFile(root + "/" + name, "x");
        kvrfixture::ProgramResult info =
            kvrfixture::RunProgram({"gio", "info", "-a", "standard::content-type", root + "/" + name});
        EXPECT_NE(info.output.find("standard::content-type: application/KVR"), std::string::npos) << info.output;
    }
}

TEST_F(ShellTree, LongRegistryValuesAreRefused) {
    SetRegValue(RegRoot::CurrentUser, "SOFTWARE\\Test", "fits", std::string(kMaxRegValueBytes, 'a'));
    // One byte over the limit: the value is refused whole and not cut to fit, so the name must be
    // absent afterwards. The limit itself still fits.
    SetRegValue(RegRoot::CurrentUser, "SOFTWARE\\Test", "long", std::string(kMaxRegValueBytes + 1, 'a'));
    EXPECT_EQ(Reg("SOFTWARE\\Test", "fits").size(), kMaxRegValueBytes);
    EXPECT_EQ(Reg("SOFTWARE\\Test", "long"), "<none>");
}

// The cases show two layers of escaping. Quoting puts a backslash before a double quote, a dollar
// sign, a backtick or a backslash, and the string rule of desktop entries then doubles each
// backslash. So a dollar sign comes out behind two backslashes, and a single backslash comes out
// as four. A percent sign is doubled because a single one would begin a field code such as %f.
TEST_F(ShellTree, ExecArgumentsAreQuotedByTheEntryRules) {
    struct Case {
        std::string argument, quoted;
    } cases[] = {
        {"/opt/a b/Ambrolinth", "\"/opt/a b/Ambrolinth\""},
        {"http://h/support/Quorvane Reader Manual.kvr", "\"http://h/support/Quorvane Reader Manual.kvr\""},
        {"a\"b$c`d\\e", "\"a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\""},
        {"100%", "\"100%%\""},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(QuoteExecArgument(c.argument, out)) << c.argument;
        EXPECT_EQ(out, c.quoted) << c.argument;
    }
    std::string out;
    // A value in a desktop entry ends with its line, so an argument with a line break in it cannot
    // be written and is refused.
    EXPECT_FALSE(QuoteExecArgument("a\nb", out));
}

// The rows of the reader's group, each with the files that make it apply.
TEST_F(ShellTree, ReaderShortcutRows) {
    // The addresses come from the product's own functions, so the rows check how the command is
    // put together and not the address itself.
    const std::string manualExec = "\"" + prefix + "/bin/Ambrolinth\" \"" + ReaderManualUrl() + "\"";
    const std::string quickExec = "\"" + prefix + "/bin/Ambrolinth\" \"" + ReaderQuickReferenceUrl() + "\"";
    // A row lists what lies on the disk and the complete set of entries that must come of it. An
    // empty map means that no new entry may appear.
    struct Row {
        const char* name;
        std::vector<std::string> present;  // files made before the run ("-launcher": none)
        std::map<std::string, std::string> entries;  // group entry → its Exec or URL
    } rows[] = {
        {"no launcher, nothing", {"-launcher"}, {}},
        {"launcher",
         {},
         {{"Quorvane Reader", "\"" + prefix + "/bin/Ambrolinth\""},
          {"Quorvane Reader Manual", manualExec},
          {"Quorvane Reader Quick Reference", quickExec}}},
        // Without its launcher no install is found, so nothing would start the reference.
        {"quick reference without launcher", {"-launcher", "data:Quorvane Reader 2D Quick Reference.kvr"}, {}},
        {"2D release note, uninstaller and tutorial",
         {"prefix:Quorvane Reader 2D Release Note.txt", "prefix:bin/uninstall", "prefix:Quorvane Reader Tutorial.url"},
         {{"Quorvane Reader", "\"" + prefix + "/bin/Ambrolinth\""},
          {"Quorvane Reader Manual", manualExec},
          {"Quorvane Reader Quick Reference", quickExec},
          {"Quorvane Reader Release Note", "file://" + prefix + "/Quorvane%20Reader%20Release%20Note.txt"},
          {"Uninstall Quorvane Reader", "\"" + prefix + "/bin/uninstall\""},
          {"Quorvane Reader Tutorial", "file://" + prefix + "/Quorvane%20Reader%20Tutorial.url"}}},
    };
    // Data, desktop and prefix are built anew for each row, while the registry is left alone: the
    // install record written by SetUp names the same prefix throughout.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(data);
        fs::remove_all(desktop);
        fs::remove_all(prefix);
        MakeProgram(prefix + "/bin/Ambrolinth");
        fs::create_directories(readerData);
        // Old names the rows replace.
        fs::create_directories(Group());
        for (const char* old : {"Quorvane Reader 2D Manual", "Quorvane Reader 2D Quick Reference",
                                "Quorvane Reader 2D Release Note"})
            WriteFile(Group() + "/" + old + ".desktop", "[Desktop Entry]\n");
        // The word before the colon chooses the folder: data: is the reader's data folder, 5
        // characters to skip, and prefix: the install, 7 characters. The uninstaller is made as a
        // program and the other files as plain text; -launcher takes away the program made just
        // above.
        for (const std::string& file : row.present) {
            if (file == "-launcher") fs::remove(prefix + "/bin/Ambrolinth");
            else if (file.rfind("data:", 0) == 0) WriteFile(readerData + "/" + file.substr(5), "x");
            else if (file == "prefix:bin/uninstall") MakeProgram(prefix + "/bin/uninstall");
            else WriteFile(prefix + "/" + file.substr(7), "x");
        }
        // Without the launcher the install is found by nothing; the record still names it.
        CreateReaderShortcuts();
        std::set<std::string> expected;
        for (const auto& [name, target] : row.entries) {
            expected.insert(name + ".desktop");
            const std::string entry = Group() + "/" + name + ".desktop";
            // An entry of type Link carries a URL and one that starts a program an Exec line, so
            // the single target of a row is compared with whichever applies.
            const std::string type = KeyOf(entry, "Type");
            EXPECT_EQ(type == "Link" ? KeyOf(entry, "URL") : KeyOf(entry, "Exec"), target) << name;
            EXPECT_EQ(KeyOf(entry, "Name"), name);
            ExpectValid(entry);
        }
        if (row.entries.count("Quorvane Reader Manual")) {
            EXPECT_EQ(KeyOf(Group() + "/Quorvane Reader Manual.desktop", "Icon"), "application-KVR");
            EXPECT_EQ(KeyOf(Group() + "/Quorvane Reader Quick Reference.desktop", "Icon"), "application-KVR");
        }
        // Every old name went with the row that replaces it; the others stay.
        std::set<std::string> left = Names(Group());
        for (const char* old : {"Quorvane Reader 2D Manual.desktop", "Quorvane Reader 2D Quick Reference.desktop",
                                "Quorvane Reader 2D Release Note.desktop"}) {
            // Drops the three characters of " 2D": Quorvane Reader 2D Manual.desktop gives
            // Quorvane Reader Manual.desktop. If that name is not among the row's entries, the old
            // one must still be there. In the launcher row the manual and the quick reference are
            // replaced, and the old release note stays.
            const std::string replacement = std::string(old).replace(std::string(old).find(" 2D"), 3, "");
            if (!expected.count(replacement)) expected.insert(old);
        }
        // The sets must be equal, so an entry too many fails the row just as a missing one does.
        EXPECT_EQ(left, expected);
        // The menu shows the group with what is in it.
        const std::string menu = ReadFile(config + "/menus/applications-merged/" + kReaderMenuFile);
        // A menu names an entry by its desktop file ID, which is the path below the applications
        // folder with its slashes turned into dashes; hence the long front part.
        for (const auto& [name, target] : row.entries)
            EXPECT_NE(menu.find("<Filename>Brenhaven-Quorvane KVR-Reader-" + name + ".desktop</Filename>"),
                      std::string::npos) << name;
        EXPECT_TRUE(fs::exists(data + "/desktop-directories/brenhaven-quorvane-kvr-reader.directory"));
    }
}

// The shortcuts are created twice on purpose: the second run must find its own entry and leave
// one, not two. The user's file beside it must survive both runs.
TEST_F(ShellTree, TheDesktopEntryReplacesTheOldNameAndStaysOne) {
    fs::create_directories(desktop);
    WriteFile(desktop + "/Quorvane Reader.desktop", "[Desktop Entry]\n");
    WriteFile(desktop + "/notes.txt", "the user's");
    CreateReaderShortcuts();
    CreateReaderShortcuts();
    EXPECT_EQ(Names(desktop), (std::set<std::string> {"KVR Reader.desktop", "notes.txt"}));
    const std::string entry = desktop + "/KVR Reader.desktop";
    EXPECT_EQ(KeyOf(entry, "Exec"), "\"" + prefix + "/bin/Ambrolinth\"");
    // Many desktops start an entry lying on the desktop only if it is executable, so the owner's
    // bit is checked as well as the text.
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    ExpectValid(entry);
    // Without user-dirs.dirs the desktop is ~/Desktop.
    fs::remove(config + "/user-dirs.dirs");
    // HOME points to the tree's home folder. The removal must show in the very next call, so the
    // folder found before must not be kept in use.
    EXPECT_EQ(CurrentShellFolders().desktop, root + "/home/Desktop");
}

// Works through the publisher's registration in a prefix of its own beside the reader's. The
// record, icon, documents and old link must be in place before RegisterPublisherShell runs, since
// the files present decide which entries the group gets.
TEST_F(ShellTree, PublisherTenSteps) {
    const std::string install = root + "/publisher";
    MakeProgram(install + "/bin/Scrivenbay");
    const std::string pdata = ProductDataFolder(Product::Publisher);
    ASSERT_TRUE(WriteInstallRecord(Product::Publisher, install, pdata));
    fs::create_directories(install + "/share/quorvane/icons");
    fs::copy_file(prefix + "/share/quorvane/icons/application-KVN-48.png", install + "/share/quorvane/icons/application-KVN-48.png");
    fs::create_directories(pdata);
    // These two lie in the data folder, while the release note, tutorial and quick reference below
    // lie in the install folder.
    for (const char* file : {"Quorvane KVR Publisher Manual.kvr", "Publisher Guide.kvr"}) WriteFile(pdata + "/" + file, "x");
    for (const char* file : {"Quorvane KVR Publisher Release Note.txt", "QuorvaneKVRPublisher.swf",
                             "Quorvane KVR Publisher QuickReference.doc"})
        WriteFile(install + "/" + file, "x");
    const std::string group = data + "/applications/" + kPublisherGroup;
    fs::create_directories(group);
    // The link an older install would have left: it has to be gone from the group afterwards, and
    // its document from the install folder.
    WriteFile(group + "/Quorvane KVR Publisher QuickReference.desktop", "[Desktop Entry]\n");
    // Entry names come from the active string resources. The assertion below makes sure the
    // expected text is loaded, so that a missing library shows here and not as a wrong file name
    // later.
    res::SetActive(res::ResourceLibrary::Load("ResUpdaterENG", std::getenv("QUORVANE_BIN_DIR")));
    ASSERT_EQ(res::LoadString(61490), "Publisher Guide");

    RegisterPublisherShell();
    // 1. The desktop; 3., 5., 8.-10. the group (the quick reference is not there: no link).
    EXPECT_EQ(KeyOf(desktop + "/Quorvane KVR Publisher.desktop", "Exec"), "\"" + install + "/bin/Scrivenbay\"");
    EXPECT_EQ(Names(group), (std::set<std::string> {"Quorvane KVR Publisher.desktop",
                                                    "Quorvane KVR Publisher Manual.desktop",
                                                    "Quorvane KVR Publisher Release Note.desktop",
                                                    "Quorvane KVR Publisher Tutorial.desktop", "Publisher Guide.desktop"}));
    std::string pdataUrl = "file://" + pdata + "/Publisher%20Guide.kvr";
    // The folder's own path may have spaces too. The loop replaces one at a time and ends because
    // %20 has no space in it.
    for (size_t at; (at = pdataUrl.find(' ')) != std::string::npos;) pdataUrl.replace(at, 1, "%20");
    EXPECT_EQ(KeyOf(group + "/Publisher Guide.desktop", "URL"), pdataUrl);
    // Goes by what is really in the group, so an entry not thought of above would be validated as
    // well.
    for (const std::string& name : Names(group)) ExpectValid(group + "/" + name);
    // 4. KVN: a type with its icon, opened by nothing; 7. the old quick reference is gone.
    EXPECT_EQ(Reg("SOFTWARE\\Classes\\.KVN", "@"), "KVNfile");
    EXPECT_EQ(Reg("SOFTWARE\\Classes\\KVNfile\\DefaultIcon", "@"), "\"" + install + "/bin/Scrivenbay\",1");
    EXPECT_EQ(Reg("SOFTWARE\\Classes\\KVNfile\\shell\\open\\command", "@"), "<none>");
    EXPECT_TRUE(fs::exists(data + "/icons/hicolor/48x48/mimetypes/application-KVN.png"));
    EXPECT_NE(ReadFile(data + "/mime/packages/" + kKvnMimePackage).find("<icon name=\"application-KVN\"/>"),
              std::string::npos);
    // Goes through the whole applications tree, but looks at the entries alone. None may mention
    // KVN, as that would offer a program for a type nothing opens.
    for (const auto& e : fs::recursive_directory_iterator(data + "/applications")) {
        if (e.path().extension() == ".desktop") {
            EXPECT_EQ(ReadFile(e.path()).find("KVN"), std::string::npos) << e.path();
        }
    }
    EXPECT_FALSE(fs::exists(install + "/Quorvane KVR Publisher QuickReference.doc"));
    // The active library is shared state, so it is taken back before the test returns and other
    // tests do not pick up these strings.
    res::SetActive(nullptr);
}

// Every file below a folder with its digest, for a before-and-after comparison.
std::map<std::string, std::string> Listing(const std::string& folder) {
    std::map<std::string, std::string> out;
    // The iterator does not enter folders through links, so a linked folder appears as one line
    // and its contents are left out.
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().string();
        // Links are asked for first because is_regular_file follows them: a link to a file would
        // otherwise be listed with the digest of its target, and a changed link could go
        // unnoticed.
        if (it->is_symlink()) out[path] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) {
            std::string md5;
            GetFileMD5(path, md5);
            out[path] = md5;
        } else {
            out[path] = "folder";
        }
    }
    return out;
}

// Collects the status lines of an uninstall. The callbacks made by Report hold a pointer to this
// object, so it must stay alive and in place until the uninstall is done.
struct Collected {
    std::vector<std::string> lines;
    UninstallReport Report() {
        UninstallReport r;
        r.addStatusLine = [this](const std::string& line) { lines.push_back(line); };
        // Stands in for the product's texts, so the checks need no resource library: text 105
        // becomes "T105 " and the path follows it. The text for a failed removal has two places,
        // one for the path and one for the reason.
        r.text = [](int id) { return id == kUninstallCannotRemove ? std::string("X %s: %s") : "T" + std::to_string(id) + " "; };
        return r;
    }
};

// Takes three listings: pristine before the registration, before just ahead of the uninstall, and
// after. Outside the prefix the end must equal pristine; inside it, the difference between before
// and after must be exactly the expected set.
TEST_F(ShellTree, UninstallRemovesOnlyWhatWasInstalled) {
    MakeProgram(prefix + "/bin/uninstall");
    // The user's folders as they were before the install: a desktop, a data folder, and a
    // list of defaults of the user's own.
    fs::create_directories(desktop);
    // The data and desktop folders exist before the registration and so belong to the pristine
    // state: an uninstall that tidied them away as empty would fail the comparison.
    fs::create_directories(data);
    WriteFile(config + "/mimeapps.list", "[Default Applications]\ntext/plain=editor.desktop\n");
    std::map<std::string, std::string> pristine = Listing(root);
    // rfind with position 0 can match at the start alone, so this asks whether the path begins
    // with the prefix.
    std::erase_if(pristine, [&](const auto& e) { return e.first.rfind(prefix, 0) == 0; });
    RegisterShellEntries();
    CreateReaderShortcuts();
    // Gives the KVA type an open command, as the agent would have. The type's sections must
    // outlive the reader's uninstall.
    registry.SetString("SOFTWARE\\Classes\\KVAfile\\shell\\open\\command", "@", "agent");
    // The agent as the update registers it: its copy with a link to the install's libraries,
    // its handler entry and the scheme's default.
    fs::create_directories(prefix + "/lib/quorvane");
    MakeProgram(RegisteredAgentPath());
    // Two steps up from the program's file, past its own folder, to the place where the lib folder
    // belongs.
    fs::create_directories(fs::path(RegisteredAgentPath()).parent_path().parent_path() / "lib");
    fs::create_symlink(prefix + "/lib/quorvane", fs::path(RegisteredAgentPath()).parent_path().parent_path() / "lib/quorvane");
    ASSERT_TRUE(RegisterActiveX(RegisteredAgentPath().c_str()));
    // Checked ahead of the uninstall, so that the absence found afterwards means removal and not
    // that it was never there.
    ASSERT_NE(ReadFile(config + "/mimeapps.list").find("x-scheme-handler/quorvane=quorvane-agent.desktop"), std::string::npos);
    ASSERT_TRUE(fs::exists(data + "/mime/mime.cache"));
    // The install: listed files, a listed link to a file outside, a folder of the user's
    // inside, and a list that tries to leave the prefix.
    fs::create_directories(prefix + "/share/quorvane/ResENG");
    fs::create_directories(prefix + "/lib/quorvane");
    fs::create_directories(root + "/outside");
    WriteFile(root + "/outside/keep.txt", "mine");
    WriteFile(prefix + "/share/quorvane/ResENG/strings.tsv", "1\tx\n");
    WriteFile(prefix + "/lib/quorvane/libx.so.1", "elf");
    // The link is in the list but its target is not: deleting must take the link itself and leave
    // keep.txt as it was.
    fs::create_symlink(root + "/outside/keep.txt", prefix + "/lib/quorvane/libx.so");
    fs::create_directories(prefix + "/share/quorvane/mine");
    WriteFile(prefix + "/share/quorvane/mine/notes.txt", "the user's");
    // A listed path below a link to a folder outside is never reached through it.
    fs::create_symlink(root + "/outside", prefix + "/share/linked");
    // Paths are relative to the prefix, one to a line. Three of them must have no effect: one
    // leads through a link, one climbs out with two dots and one is absolute. The list also names
    // itself, so it goes with the rest.
    WriteFile(prefix + "/" + kInstalledFilesList,
              "bin/Ambrolinth\nbin/uninstall\nlib/quorvane/libx.so.1\nlib/quorvane/libx.so\n"
              "share/quorvane/ResENG/strings.tsv\nshare/quorvane/icons/application-KVR-48.png\n"
              "share/quorvane/icons/application-KVA-48.png\nshare/quorvane/icons/application-KVN-48.png\n"
              "share/linked/keep.txt\n../outside/keep.txt\n/etc/hostname\nshare/quorvane/installed-files\n");
    fs::create_directories(readerData);
    // Not in the list: the reader's data folder goes as a whole and needs no naming file by file.
    WriteFile(readerData + "/Quorvane Reader Quick Reference.kvr", "x");
    std::map<std::string, std::string> before = Listing(root);

    Collected c;
    UninstallThreadProc(prefix, c.Report());

    // Gone: every listed path, the data folder, the registrations; the user's folder stays, so
    // do its parents and the prefix, each reported.
    std::map<std::string, std::string> after = Listing(root);
    // Outside the prefix everything is as it was before the install: registrations, caches,
    // the agent, folders and the user's defaults.
    std::map<std::string, std::string> outside = after;
    // The folder named outside was made after the pristine listing, so it has to be left out here;
    // its file is checked separately further down.
    std::erase_if(outside, [&](const auto& e) { return e.first.rfind(prefix, 0) == 0 || e.first.rfind(root + "/outside", 0) == 0; });
    EXPECT_EQ(outside, pristine);
    // Keeps the two places the uninstall clears, the prefix and the reader's data folder.
    std::erase_if(before, [&](const auto& e) { return e.first.rfind(prefix, 0) != 0 && e.first.rfind(readerData, 0) != 0; });
    std::set<std::string> gone;
    // A path is shortened to the part below the tree, the slash included, so the expected names do
    // not depend on the tree's number. What is still there must have kept its digest or link
    // target.
    for (const auto& [path, sum] : before)
        if (!after.count(path)) gone.insert(path.substr(root.size() + 1));
        else EXPECT_EQ(after[path], sum) << path;
    // Folders are not in the list but go once they are empty, such as prefix/bin.
    // prefix/share/quorvane stays because of the user's folder, and with it prefix/share, which
    // also holds the link to the outside folder.
    std::set<std::string> expectedGone = {
        "prefix/bin", "prefix/bin/Ambrolinth", "prefix/bin/uninstall", "prefix/lib", "prefix/lib/quorvane",
        "prefix/lib/quorvane/libx.so.1", "prefix/lib/quorvane/libx.so", "prefix/share/quorvane/ResENG",
        "prefix/share/quorvane/ResENG/strings.tsv", "prefix/share/quorvane/icons",
        "prefix/share/quorvane/icons/application-KVR-48.png", "prefix/share/quorvane/icons/application-KVA-48.png",
        "prefix/share/quorvane/icons/application-KVN-48.png", "prefix/share/quorvane/installed-files",
        "data/Brenhaven/Quorvane KVR/Reader",
        "data/Brenhaven/Quorvane KVR/Reader/Quorvane Reader Quick Reference.kvr"};
    EXPECT_EQ(gone, expectedGone);
    EXPECT_EQ(ReadFile(root + "/outside/keep.txt"), "mine");
    EXPECT_TRUE(fs::exists(prefix + "/share/quorvane/mine/notes.txt"));
    // One line per entry; the folders left hold something of the user's.
    const std::string deleted = "T105 ";
    EXPECT_NE(std::find(c.lines.begin(), c.lines.end(), deleted + prefix + "/bin/Ambrolinth"), c.lines.end());
    EXPECT_NE(std::find(c.lines.begin(), c.lines.end(), deleted + prefix + "/lib/quorvane"), c.lines.end());
    // The data folder is reported with a text of its own, number 107, where the listed entries
    // have 105.
    EXPECT_NE(std::find(c.lines.begin(), c.lines.end(), "T107 " + readerData), c.lines.end());
    // The words after the colon are the system's text for a folder that still has something in it.
    EXPECT_NE(std::find(c.lines.begin(), c.lines.end(), "X " + prefix + "/share: Directory not empty"), c.lines.end());
    EXPECT_NE(std::find(c.lines.begin(), c.lines.end(), "X " + prefix + ": Directory not empty"), c.lines.end());
    // The registry: the product's sections gone, KVA's and the agent's stay.
    for (const char* section : {"SOFTWARE\\Classes\\MIME\\Database\\Content Type\\application/KVR", "SOFTWARE\\Classes\\.KVR",
                                "SOFTWARE\\Classes\\KVRfile\\shell\\open\\command", "SOFTWARE\\Classes\\KVRfile\\DefaultIcon"})
        EXPECT_EQ(Reg(section, "@") + Reg(section, "Extension"), "<none><none>") << section;
    EXPECT_EQ(Reg(kUninstallKey, "DisplayName"), "<none>");
    // The install record has to go too, or a later registration would still find this install.
    EXPECT_EQ(Reg(kReaderRecordKey, "InstallFolder"), "<none>");
    EXPECT_EQ(Reg("SOFTWARE\\Classes\\.KVA", "@"), "KVAfile");
    EXPECT_EQ(Reg("SOFTWARE\\Classes\\KVAfile\\DefaultIcon", "@"), "\"" + prefix + "/bin/Ambrolinth\",2");
    kvrfixture::ProgramResult query = kvrfixture::RunProgram({"xdg-mime", "query", "default", "application/KVR"});
    // Another program on the machine may answer for the type, or none at all, so the test asks
    // just that the reader's entry is not named.
    EXPECT_EQ(query.output.find(kReaderDesktopEntry), std::string::npos) << query.output;
}

// Registration before the install is recorded (or of an install without its launcher) would
// make books open with an empty program: nothing is registered then.
TEST_F(ShellTree, FileTypesNeedAnInstallWithItsLauncher) {
    struct Case {
        const char* name;
        // The function returns nothing because ASSERT_TRUE leaves the function it stands in with a
        // plain return, which in the first case is the lambda and not the test.
        std::function<void()> arrange;
    } cases[] = {
        {"no install record", [&] { ASSERT_TRUE(WriteInstallRecord(Product::Reader, "", "")); }},
        {"no launcher", [&] { fs::remove(prefix + "/bin/Ambrolinth"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Run by hand so that each case gets a new tree and nothing the case before did can show.
        // The lambdas read prefix when they are called, so they act on the new tree.
        SetUp();
        c.arrange();
        EXPECT_FALSE(RegisterShellEntries());
        EXPECT_EQ(Reg("SOFTWARE\\Classes\\KVRfile\\shell\\open\\command", "@"), "<none>");
        EXPECT_FALSE(fs::exists(data + "/applications/" + std::string(kReaderDesktopEntry)));
        EXPECT_FALSE(fs::exists(data + "/mime/packages/" + std::string(kKvrMimePackage)));
    }
}

TEST_F(ShellTree, AnInstallWithoutItsListIsRefused) {
    // SetUp writes no list of installed files. Without one the uninstaller cannot tell the
    // product's files from others, so nothing below the prefix may change.
    WriteFile(prefix + "/bin/other", "x");
    std::map<std::string, std::string> before = Listing(prefix);
    Collected c;
    UninstallThreadProc(prefix, c.Report());
    EXPECT_EQ(Listing(prefix), before);
    ASSERT_EQ(c.lines.size(), 1u);
    // Compares the beginning of the line alone; what follows the colon's text is left open and
    // printed if the check fails.
    EXPECT_EQ(c.lines[0].rfind("X " + prefix + ": no list of installed files", 0), 0u) << c.lines[0];
    // The registrations are the product's own and go all the same.
    EXPECT_EQ(Reg(kReaderRecordKey, "InstallFolder"), "<none>");
}

// An entry the user may not delete is reported, and the rest goes on.
TEST_F(ShellTree, AnEntryThatCannotBeDeletedIsReported) {
    // In a folder the unprivileged user can reach.
    kvrfixture::TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);
    const std::string install = tmp.path() + "/user-install";
    fs::create_directories(install + "/share/quorvane");
    fs::create_directories(install + "/locked");
    fs::create_directories(install + "/free");
    WriteFile(install + "/locked/a", "x");
    WriteFile(install + "/free/b", "x");
    // Two files in two folders, the locked one first: the failure on it must not keep the second
    // from being removed.
    WriteFile(install + "/" + kInstalledFilesList, "locked/a\nfree/b\n");
    // The files are created by the user running the tests, so they are handed over first;
    // otherwise the removals in the free folder would fail too.
    for (const auto& e : fs::recursive_directory_iterator(install)) platform_test::GiveToUnprivileged(e.path());
    platform_test::GiveToUnprivileged(install);
    platform_test::GiveToUnprivileged(tmp.path());
    ::chmod((install + "/locked").c_str(), 0555);
    // Beside the install and not in it, so the report is neither removed nor counted as something
    // left over. The folder above belongs to the unprivileged user by now, who can therefore
    // create it.
    const std::string out = tmp.path() + "/lines";
    // Permission bits do not hold root back, so the uninstall has to run as an ordinary user to
    // meet the refusal. Its lines come back through a file, so the body need not share memory with
    // the test.
    const int rc = platform_test::RunUnprivileged([&] {
        Collected c;
        UninstallThreadProc(install, c.Report());
        std::string text;
        for (const std::string& line : c.lines) text += line + "\n";
        WriteFile(out, text);
        return 0;
    });
    ::chmod((install + "/locked").c_str(), 0755);
    ASSERT_EQ(rc, 0);
    const std::string text = ReadFile(out);
    // Deleting needs write permission on the folder, not on the file, so locked/a stays. That
    // leaves locked not empty and, in turn, the install. In the other folder b goes, and then the
    // emptied folder itself.
    for (const std::string& line : {"X " + install + "/locked/a: Permission denied", "T105 " + install + "/free/b",
                                    "T105 " + install + "/free", "X " + install + "/locked: Directory not empty",
                                    "X " + install + ": Directory not empty"})
        EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << " in\n" << text;
    EXPECT_TRUE(fs::exists(install + "/locked/a"));
}

TEST(SystemErrorText, OneLineOfTheSystemsText) {
    EXPECT_EQ(GetSystemErrorText(ENOENT), "No such file or directory");
    // Set right before the call, since nearly any call in between could change it; without an
    // argument the function takes the current errno.
    errno = EACCES;
    EXPECT_EQ(GetSystemErrorText(), "Permission denied");
    EXPECT_EQ(FormatTwo("Could not remove %s: %s", "/a", "b"), "Could not remove /a: b");
    // With a single place in the format the first text fills it and the second is dropped.
    EXPECT_EQ(FormatTwo("%s", "/a", "b"), "/a");
}

// The product's programs of this install go (the one that ignores the request is killed);
// the same program elsewhere stays.
TEST(TerminateProductProcesses, OnlyTheInstallsProgramsOfThisUser) {
    const std::string install = platform::JoinPath(platform::WorkDir(), "terminate");
    fs::remove_all(install);
    fs::create_directories(install + "/bin");
    // The copies are of bash because they have to run a script, and the stubborn one must be able
    // to ignore a signal.
    fs::copy_file("/bin/bash", install + "/bin/QuorvaneReader");
    fs::copy_file("/bin/bash", install + "/bin/Ambrolinth");
    const std::string elsewhere = install + "/bash";
    fs::copy_file("/bin/bash", elsewhere);
    // Opened with <> the fifo does not block on opening and never comes to its end, so read waits
    // although nothing writes. The waiting is done by bash itself, with no further process to be
    // found or left behind.
    const std::string fifo = install + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto start = [&](const std::string& program, const std::string& script) {
        pid_t pid = fork();
        if (pid == 0) {
            // The list of arguments ends with a null pointer, which needs the cast because
            // variable arguments carry no type.
            execl(program.c_str(), program.c_str(), "-c", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return kvrfixture::ChildProcess(pid);
    };
    // Each says when it is ready (the stubborn one once it ignores the request).
    auto ready = [&](const char* name) { return "echo > " + install + "/" + name + "; read x <> " + fifo; };
    kvrfixture::ChildProcess reader = start(install + "/bin/QuorvaneReader", ready("r1"));
    // The empty trap makes bash ignore SIGTERM. It is set before the ready file is written, so the
    // request cannot arrive too early.
    kvrfixture::ChildProcess stubborn = start(install + "/bin/Ambrolinth", "trap '' TERM; " + ready("r2"));
    kvrfixture::ChildProcess other = start(elsewhere, ready("r3"));
    ASSERT_TRUE(reader.Started() && stubborn.Started() && other.Started());
    // Waits at most 250 times 20 milliseconds, five seconds. If a file is still missing the loop
    // ends all the same, and the count below decides.
    for (int i = 0; i < 250 && !(fs::exists(install + "/r1") && fs::exists(install + "/r2") && fs::exists(install + "/r3")); ++i)
        ::usleep(20000);
    // The names are given with .exe although the files have no extension; the two programs in bin
    // are found and the copy of bash is not.
    ASSERT_EQ(FindProductProcesses(install, {"QuorvaneReader.exe", "Ambrolinth.exe"}).size(), 2u);
    EXPECT_TRUE(TerminateProductProcesses(install, 500));
    ASSERT_TRUE(reader.WaitExit(2000));
    // The signal's number has a meaning only if a signal ended the process, hence the order of the
    // two conditions.
    EXPECT_TRUE(WIFSIGNALED(reader.Status()) && WTERMSIG(reader.Status()) == SIGTERM);
    ASSERT_TRUE(stubborn.WaitExit(2000));
    EXPECT_TRUE(WIFSIGNALED(stubborn.Status()) && WTERMSIG(stubborn.Status()) == SIGKILL);
    EXPECT_FALSE(other.WaitExit(300));
    // Having nothing to end counts as success here, whereas TerminateReaderProcesses answers false
    // when there is no reader.
    EXPECT_TRUE(TerminateProductProcesses(install, 500));  // none left
}

}  // namespace
