/*
 * Checks the settings reader and writer, and the registry kept in the same file format, against
 * real files on disk. Each test works on one path in a temporary folder that is made before it and
 * removed after it. Most write raw bytes, let the platform code load, change and save them, then
 * compare the bytes on disk or load them again through a second object. Where file permissions
 * matter, the body runs as an unprivileged user, because root passes permission checks, and hands
 * back a number that names the step that failed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/tests/other_user.h"

namespace {

class IniTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters
        // in place.
        char pattern[] = "/tmp/qv-ini-XXXXXX";
        dir = mkdtemp(pattern);
        path = dir + "/vs.ini";
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    // The temporary stream is closed at the end of the statement, so the bytes are on file before
    // the next step of the test loads them.
    void Write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // Gives the file's bytes unchanged, so CR and LF can be told apart; a file that can't be
    // opened reads as an empty string.
    std::string Read() {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string dir, path;
};

// A key goes with every key below it; a sibling whose name only begins the same way stays.
TEST_F(IniTest, KeyTreeGoesWithTheKeysBelowIt) {
    // Section headers serve as key paths. The third header differs in case and must still count as
    // lying below KVRfile, and the note inside the deleted key goes with it.
    Write("top=1\n[SOFTWARE\\Classes\\.KVR]\n@=\"KVRfile\"\n[SOFTWARE\\Classes\\KVRfile]\n"
          "x=1\n; its note\n[software\\classes\\kvrfile\\shell\\open\\command]\n@=\"a\"\n"
          "[SOFTWARE\\Classes\\KVRfileOld]\ny=2\n[SOFTWARE\\Classes\\.KVA]\n@=\"KVAfile\"\n");
    platform::Registry registry(path);
    EXPECT_TRUE(registry.DeleteKeyTree("SOFTWARE\\Classes\\KVRfile"));
    std::string text = Read();
    std::erase(text, '\r');  // the file is written with CRLF line ends
    EXPECT_EQ(text, "top=1\n[SOFTWARE\\Classes\\.KVR]\n@=\"KVRfile\"\n"
                      "[SOFTWARE\\Classes\\KVRfileOld]\ny=2\n[SOFTWARE\\Classes\\.KVA]\n@=\"KVAfile\"\n");
    EXPECT_EQ(registry.GetString("SOFTWARE\\Classes\\.KVA", "@").value_or(""), "KVAfile");
    // Deleting a key that isn't there counts as success, and so does a file that isn't there,
    // which must not be created by the attempt.
    EXPECT_TRUE(registry.DeleteKeyTree("SOFTWARE\\Classes\\None"));
    EXPECT_TRUE(platform::Registry(dir + "/missing.ini").DeleteKeyTree("SOFTWARE"));
    EXPECT_FALSE(platform::FileExists(dir + "/missing.ini"));
}

TEST_F(IniTest, ReadsValuesWithoutCaseAndKeepsUnknownLines) {
    // Mixes what a hand-edited file may hold: spaces around a key and its value, a quoted string,
    // a line with no equals sign and bytes that aren't text. Loading must cope with them and
    // saving must keep them.
    Write("; comment\r\n[Connect]\r\nUseAgentString=0\r\n\r\n[flatleaf]\r\n StartX = -32000 \r\n"
          "CoverFile=\"My Cover\"\r\ngarbage line without equals\r\n\x01\xff binary\r\n");
    platform::IniFile ini(path);
    ASSERT_EQ(ini.Load(), platform::IniFile::LoadResult::Loaded);
    EXPECT_EQ(ini.GetInt("connect", "USEAGENTSTRING", 1), 0);
    EXPECT_EQ(ini.GetInt("Flatleaf", "StartX", 5), -32000);
    EXPECT_EQ(ini.GetString("Flatleaf", "CoverFile", ""), "My Cover");
    EXPECT_EQ(ini.GetInt("Flatleaf", "Missing", 7), 7);
    // One change to an existing key and one to a section that doesn't exist yet, to cover both
    // ways a save can alter the file.
    ini.SetInt("Flatleaf", "StartX", 36);
    ini.SetInt("Viewer", "Type", 2);
    ASSERT_TRUE(ini.Save());
    std::string text = Read();
    EXPECT_NE(text.find("; comment\r\n"), std::string::npos);
    EXPECT_NE(text.find("UseAgentString=0"), std::string::npos);
    EXPECT_NE(text.find("garbage line without equals"), std::string::npos);
    EXPECT_NE(text.find("\x01\xff binary"), std::string::npos);
    EXPECT_NE(text.find("StartX=36"), std::string::npos);
    // The old value has to be gone: a second StartX line added beside the first would pass the
    // search above.
    EXPECT_EQ(text.find("-32000"), std::string::npos);
    EXPECT_NE(text.find("[Viewer]\r\nType=2"), std::string::npos);
    // A new key joins its own section, not the end of the file.
    EXPECT_LT(text.find("StartX=36"), text.find("garbage"));
}

TEST_F(IniTest, IntegersParseLikeTheProfileReader) {
    // Digits are read up to the first other character, so 12abc gives 12. With no leading digits
    // the default 99 comes back, and numbers beyond the int range stop at its ends. The lowest int
    // is written as a subtraction because the literal 2147483648 doesn't fit an int.
    struct Case {
        const char* value;
        int expected;
    } cases[] = {{"12abc", 12}, {"-5", -5}, {"+7", 7}, {"abc", 99}, {"", 99},
                 {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
    for (const Case& c : cases) {
        Write(std::string("[S]\nK=") + c.value + "\n");
        platform::IniFile ini(path);
        ini.Load();
        EXPECT_EQ(ini.GetInt("S", "K", 99), c.expected) << c.value;
    }
}

TEST_F(IniTest, StructsCarryAChecksumAndTheirLength) {
    uint8_t data[5] = {1, 2, 0xAB, 0xFF, 0};
    platform::IniFile ini(path);
    // Stored as two hex digits for each byte plus one checksum byte, the low byte of the sum: 1 +
    // 2 + 0xAB + 0xFF + 0 = 0x1AD, so AD ends the line.
    ini.SetStruct("S", "Block", data, sizeof data);
    ASSERT_TRUE(ini.Save());
    EXPECT_NE(Read().find("Block=0102ABFF00AD"), std::string::npos);  // sum 0x1AD
    platform::IniFile back(path);
    back.Load();
    auto got = back.GetStruct("S", "Block", 5);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 5), *got);
    EXPECT_FALSE(back.GetStruct("S", "Block", 4));  // wrong length
    Write("[S]\nBlock=0102ABFF00AE\nOdd=0Z\n");      // checksum off by one, bad digit
    // Loads into the same object again; a Block kept from the first load would still have a good
    // checksum and fail the next check.
    back.Load();
    EXPECT_FALSE(back.GetStruct("S", "Block", 5));
    // For a length of 0 the two characters would be the checksum alone, so the length fits and the
    // digit Z is what must be refused.
    EXPECT_FALSE(back.GetStruct("S", "Odd", 0));
}

TEST_F(IniTest, UnreadableFileIsNeverReplaced) {
    Write("[Connect]\nUseAgentString=0\n");
    chmod(path.c_str(), 0);
    // That user gets the folder too and could put a new file in place of the old one, so the
    // refusal has to come from Save itself.
    ASSERT_TRUE(platform_test::GiveToUnprivileged(dir));
    ASSERT_TRUE(platform_test::GiveToUnprivileged(path));
    const int result = platform_test::RunUnprivileged([&] {
        platform::IniFile ini(path);
        if (ini.Load() != platform::IniFile::LoadResult::Unreadable) return 1;
        // The file says 0, so getting the default 1 shows that nothing was taken from it.
        if (ini.GetInt("Connect", "UseAgentString", 1) != 1) return 2;
        ini.SetInt("Viewer", "Type", 2);
        if (ini.Save()) return 3;
        return 0;
    });
    EXPECT_EQ(result, 0);
    // Gives the read permission back, or Read would return an empty string.
    chmod(path.c_str(), 0600);
    EXPECT_EQ(Read(), "[Connect]\nUseAgentString=0\n");
}

TEST_F(IniTest, ALinkIsFollowedOnlyInAPrivateFolderToTheUsersOwnFile) {
    // Dotfile managers keep the settings elsewhere and link them in.
    std::string target = dir + "/elsewhere";
    std::ofstream(target) << "[X]\nA=1\n";
    symlink(target.c_str(), path.c_str());
    platform::IniFile ini(path);
    ASSERT_EQ(ini.Load(), platform::IniFile::LoadResult::Loaded);
    EXPECT_EQ(ini.GetInt("X", "A", 0), 1);
    ini.SetInt("X", "A", 2);
    ASSERT_TRUE(ini.Save());
    struct stat st {};
    // lstat looks at the link itself, where stat would describe the file it leads to.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    EXPECT_TRUE(platform::IniFile::Update(path, [](platform::IniFile& i) { i.SetInt("X", "B", 3); }));
    // Reads the target by its own name, so the text shows that the save went through the link.
    auto text = [&] {
        std::ifstream in(target);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    // A comes from Save and B from Update; the line ends, written as LF above, have become CRLF.
    EXPECT_EQ(text(), "[X]\r\nA=2\r\nB=3\r\n");

    // In a folder others may enter, or to a file of another user, a link is left alone.
    struct Case {
        // Each case spoils just one condition: the first opens the folder but keeps the owner, the
        // second keeps the folder private but changes the owner.
        const char* what;
        mode_t folderMode;
        uid_t owner;
    } cases[] = {{"shared folder", 0755, geteuid()}, {"other user's file", 0700, 65534}};
    for (const Case& c : cases) {
        if (c.owner != geteuid() && geteuid() != 0) continue;  // only root can give a file away
        // Written with LF, so even a rewrite that kept the value would show up as CRLF in the last
        // comparison.
        std::ofstream(target) << "[X]\nA=1\n";
        chmod(dir.c_str(), c.folderMode);
        EXPECT_EQ(chown(target.c_str(), c.owner, static_cast<gid_t>(-1)), 0) << c.what;
        platform::IniFile other(path);
        EXPECT_EQ(other.Load(), platform::IniFile::LoadResult::Unreadable) << c.what;
        other.SetInt("X", "A", 2);
        EXPECT_FALSE(other.Save()) << c.what;
        // Uses 5 where Save used 2, so a wrong result tells which of the two got through.
        EXPECT_FALSE(platform::IniFile::Update(path, [](platform::IniFile& i) { i.SetInt("X", "A", 5); }));
        // Folder mode and owner are put back before the text is read and the next case starts.
        chmod(dir.c_str(), 0700);
        EXPECT_EQ(chown(target.c_str(), geteuid(), static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(text(), "[X]\nA=1\n") << c.what;
    }
    unlink(path.c_str());
}

TEST_F(IniTest, FailedWriteKeepsTheOldFile) {
    Write("[X]\nA=1\n");
    ASSERT_TRUE(platform_test::GiveToUnprivileged(dir));
    ASSERT_TRUE(platform_test::GiveToUnprivileged(path));
    // Mode 0500 still lets the file be found and read, so Load works and only the save can fail.
    chmod(dir.c_str(), 0500);  // no temporary file can be made beside it
    const int result = platform_test::RunUnprivileged([&] {
        platform::IniFile ok(path);
        if (ok.Load() != platform::IniFile::LoadResult::Loaded) return 1;
        ok.SetInt("X", "A", 2);
        return ok.Save() ? 2 : 0;
    });
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Read(), "[X]\nA=1\n");
}

TEST_F(IniTest, ValuesStayOnOneLine) {
    platform::IniFile ini(path);
    // If the breaks were written as they are, the text after them would start a section of its own
    // on the next load. They become spaces instead.
    ini.SetString("S", "Title", "two\nlines\r[Evil]");
    ASSERT_TRUE(ini.Save());
    platform::IniFile back(path);
    back.Load();
    EXPECT_EQ(back.GetString("S", "Title", ""), "two lines [Evil]");
    EXPECT_FALSE(back.Has("Evil", "x"));
    // The last argument limits the length: 3 characters of the value are returned.
    EXPECT_EQ(back.GetString("S", "Title", "", 3), "two");
}

TEST_F(IniTest, ProgramsSavingAtOnceKeepEachOthersKeys) {
    // Each process adds its own keys, one save at a time, while the others do the same.
    constexpr int kProcesses = 4, kSaves = 25;
    Write("[Shared]\nKeep=1\n");
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        // Zero must pass here as well, since the child runs this line too.
        ASSERT_GT(pid, -1);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < kSaves; ++i) {
                // Update stands before && so that it still runs after an earlier save has failed.
                ok = platform::IniFile::Update(path, [&](platform::IniFile& ini) {
                    ini.SetInt("P" + std::to_string(p), "K" + std::to_string(i), i);
                }) && ok;
            }
            // Leaves without returning to the test framework, whose TearDown would delete the
            // folder while the other processes still use it.
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    platform::IniFile back(path);
    ASSERT_EQ(back.Load(), platform::IniFile::LoadResult::Loaded);
    EXPECT_EQ(back.GetInt("Shared", "Keep", 0), 1);
    // Counts lost keys among the 4 x 25 = 100 written. An absent key reads as -1, which no stored
    // value equals. Keys would be lost if one process saved a copy loaded before another's save.
    int missing = 0;
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kSaves; ++i)
            missing += back.GetInt("P" + std::to_string(p), "K" + std::to_string(i), -1) != i;
    EXPECT_EQ(missing, 0);
}

TEST_F(IniTest, UpdateLeavesAFolderUntouched) {
    auto change = [](platform::IniFile& ini) { ini.SetInt("X", "A", 2); };
    // A folder stands where the settings file should be, so the update has nothing to load and
    // must not remove it to make room.
    mkdir(path.c_str(), 0700);
    EXPECT_FALSE(platform::IniFile::Update(path, change));
    struct stat st {};
    EXPECT_TRUE(lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

}  // namespace
