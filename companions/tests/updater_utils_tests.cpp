// The updater's small services: its command line, folder chains, the product version our
// programs carry, and where the install is found.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "companions/common/install_record.h"
#include "companions/common/updater_utils.h"
#include "companions/tests/update_test_support.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/kvrfixture/child_process.h"

namespace {

using updtest::WriteFile;

// An unset variable gives an empty string, so paths built from it start at the root, as in
// "/update_engine_runner", and the checks that need a built program fail instead of being skipped.
std::string BinDir() {
    const char* dir = std::getenv("QUORVANE_BIN_DIR");
    return dir ? dir : "";
}

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be read
// counts as no folder.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A token opens at a quote directly followed by "@". Text before the first such pair is dropped,
// so a line with a bare @app=x.exe and a quoted "a" yields no tokens at all. Letter case is kept
// as typed.
TEST(SplitCommandLine, Table) {
    struct Case {
        std::string line;
        std::vector<std::string> tokens;
    } cases[] = {
        {R"("@cmd=a b" "@app=QuorvaneReader.exe")", {"@cmd=a b", "@app=QuorvaneReader.exe"}},
        // A quoted search word that starts with "@" stays inside its token, which keeps the
        // word's opening quote and loses its closing one.
        {R"("@cmd=/WORD="@word" "@app=Flatleaf.exe")", {"@cmd=/WORD=\"@word", "@app=Flatleaf.exe"}},
        {R"("@cmd=/word="@w""@app=Flatleaf.exe")", {"@cmd=/word=\"@w", "@app=Flatleaf.exe"}},
        {R"("@CMD=x""@App=Ambrolinth.exe""@INSTALL""@Test")", {"@CMD=x", "@App=Ambrolinth.exe", "@INSTALL", "@Test"}},
        {R"("@install"   )", {"@install"}},
        {R"(x "@test)", {"@tes"}},  // the last character goes whether it is a quote or not
        {R"(@app=x.exe "a" b)", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.tokens) << c.line;
}

TEST(CreateFolderChain, MakesEveryLevel) {
    const std::string base = platform::JoinPath(platform::WorkDir(), "chain");
    // Only the base is made here, so the three levels checked below can come only from the call
    // under test.
    ASSERT_TRUE(platform::MakePrivateDir(base));
    const std::string deep = base + "/one/two/three";
    EXPECT_TRUE(CreateFolderChain(deep));
    for (const char* level : {"/one", "/one/two", "/one/two/three"}) EXPECT_TRUE(IsFolder(base + level)) << level;
    EXPECT_TRUE(CreateFolderChain(deep));  // there already
    WriteFile(base + "/file", "x");
    // An existing path is not enough for success: a plain file fails both as the last level and as
    // a parent.
    EXPECT_FALSE(CreateFolderChain(base + "/file"));
    EXPECT_FALSE(CreateFolderChain(base + "/file/below"));
    EXPECT_FALSE(CreateFolderChain(""));
}

TEST(SystemTests, AnswersOfThisSystem) {
    EXPECT_TRUE(updater::IsNT4OrLater());
    // The expected answer follows the effective user, so the test holds for root and for an
    // ordinary user alike.
    EXPECT_EQ(updater::IsVistaOrLater(), ::geteuid() == 0);
    EXPECT_EQ(DupCStringBuffer("text"), "text");
}

TEST(VersionNote, ProgramsCarryTheProjectVersion) {
    for (const char* program : {"QuorvaneReader", "Ambrolinth"})
        EXPECT_EQ(GetFileVersionString(BinDir() + "/" + program), QUORVANE_PROJECT_VERSION) << program;
    // A program without the note, a missing file and a file with only the ELF magic all give the
    // same empty string, so a caller cannot tell these cases apart.
    EXPECT_EQ(GetFileVersionString("/bin/true"), "");
    EXPECT_EQ(GetFileVersionString(BinDir() + "/missing"), "");
    const std::string text = platform::JoinPath(platform::WorkDir(), "text");
    // The literal is split because a hex escape takes every hex digit after it: joined, the "E" of
    // "ELF" would become part of the escape.
    WriteFile(text, "\x7f" "ELF but not really");
    EXPECT_EQ(GetFileVersionString(text), "");
    // The runner carries no note; its own answer is that of its file.
    kvrfixture::ProgramResult own = kvrfixture::RunProgram({BinDir() + "/update_engine_runner", "version"});
    EXPECT_EQ(own.output, "version=\n");
}

class InstallRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a new fixture object, so the counter is static; the folders become
        // record-1, record-2 and so on, and no test sees another's files.
        base = platform::JoinPath(platform::WorkDir(), "record-" + std::to_string(++n));
        ASSERT_TRUE(platform::MakePrivateDir(base + "/prefix/bin"));
        WriteFile(base + "/prefix/bin/Ambrolinth", "#!/bin/sh\n");
        ASSERT_TRUE(platform::MakePrivateDir(base + "/bare/bin"));
        // The record lives outside the fixture and child processes read it too, so a value left by
        // an earlier run would change what is found.
        registry.DeleteValue(kReaderRecordKey, "InstallFolder");
    }
    void TearDown() override { registry.DeleteValue(kReaderRecordKey, "InstallFolder"); }
    // What a program found, started from `program` (a link to the runner).
    std::string FoundBy(const std::string& program) {
        // The search depends on where the running executable lies, which the test process cannot
        // change for itself, so a child started from the wanted place does the search.
        kvrfixture::ProgramResult r = kvrfixture::RunProgram({program, "find-install"});
        return r.output;
    }

    static int n;
    std::string base;
    platform::Registry registry;
};
int InstallRecordTest::n = 0;

TEST_F(InstallRecordTest, FromTheRecord) {
    // The folder is written with a trailing slash and must come back without it.
    ASSERT_TRUE(WriteInstallRecord(Product::Reader, base + "/prefix/", base + "/data"));
    EXPECT_EQ(FindInstallFolder(), base + "/prefix");
    EXPECT_EQ(registry.GetString(kReaderRecordKey, "DataFolder").value_or(""), base + "/data");
    EXPECT_EQ(FindPublisherInstallFolder(), "");  // no record, not run from an install
}

TEST_F(InstallRecordTest, RecordWithoutTheLauncherIsRefused) {
    // The three cases are a folder with an empty bin, a folder that does not exist and a relative
    // path. Writing succeeds for each; the refusal comes when the record is read.
    for (const std::string& folder : {base + "/bare", base + "/none", std::string("relative/prefix")}) {
        ASSERT_TRUE(WriteInstallRecord(Product::Reader, folder, base + "/data"));
        EXPECT_EQ(FindInstallFolder(), "") << folder;
    }
}

TEST_F(InstallRecordTest, FromTheRunningInstalledPrefix) {
    // The runner started from <prefix>/bin: an installed prefix only once its list is there.
    const std::string program = base + "/prefix/bin/update_engine_runner";
    // A hard link has no target to resolve, so the program's own path stays inside the prefix. It
    // needs the build folder and the work folder on one filesystem.
    ASSERT_EQ(::link((BinDir() + "/update_engine_runner").c_str(), program.c_str()), 0);
    // The child inherits this, so the loader also looks for shared libraries in the build folder
    // although the program starts elsewhere.
    setenv("LD_LIBRARY_PATH", BinDir().c_str(), 1);
    EXPECT_EQ(FoundBy(program), "install=\n");
    ASSERT_TRUE(platform::MakePrivateDir(base + "/prefix/share/quorvane"));
    WriteFile(base + "/prefix/" + kInstalledFilesList, "bin/Ambrolinth\n");
    EXPECT_EQ(FoundBy(program), "install=" + base + "/prefix\n");
    // A valid record wins over the running prefix.
    ASSERT_TRUE(platform::MakePrivateDir(base + "/other/bin"));
    WriteFile(base + "/other/bin/Ambrolinth", "#!/bin/sh\n");
    // This folder has the launcher but no list of installed files, so a record does not need that
    // list to be valid.
    ASSERT_TRUE(WriteInstallRecord(Product::Reader, base + "/other", base + "/data"));
    EXPECT_EQ(FoundBy(program), "install=" + base + "/other\n");
    unsetenv("LD_LIBRARY_PATH");
}

TEST(ProductPaths, ProgramsAndDataFolders) {
    EXPECT_EQ(ProductProgramPath("/opt/q", "Ambrolinth.exe"), "/opt/q/bin/Ambrolinth");
    EXPECT_EQ(ProductProgramPath("/opt/q", "uninstall.exe"), "/opt/q/bin/uninstall");
    // The name is matched without regard to case, but the result carries the spelling of the file
    // on disk, which matters on a case-sensitive filesystem.
    EXPECT_EQ(ProductProgramPath("/opt/q", "CASTELBROOK.EXE"), "/opt/q/bin/Castelbrook");
    EXPECT_EQ(ProductProgramPath("/opt/q", "other.exe"), "");
    const std::string home = platform::JoinPath(platform::WorkDir(), "xdg-home");
    const std::string dirs = platform::JoinPath(platform::WorkDir(), "xdg-dirs");
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    // Of the two entries only the first is expected in the result, and only for root; other users
    // get the home folder.
    setenv("XDG_DATA_DIRS", (dirs + ":/usr/share").c_str(), 1);
    const std::string expected = (::geteuid() == 0 ? dirs : home) + "/Brenhaven/Quorvane KVR";
    EXPECT_EQ(DataBaseFolder(), expected);
    EXPECT_EQ(ProductDataFolder(Product::Reader), expected + "/Reader");
    EXPECT_EQ(ProductDataFolder(Product::Publisher), expected + "/Publisher");
    if (::geteuid() == 0) {
        // With the variable unset, root falls back to /usr/local/share.
        unsetenv("XDG_DATA_DIRS");
        EXPECT_EQ(DataBaseFolder(), "/usr/local/share/Brenhaven/Quorvane KVR");
    }
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_DIRS");
}

}  // namespace
