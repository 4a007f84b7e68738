#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "reader/ui/app_texts.h"
#include "reader/shell/app/recent_files.h"
#include "res/resource_library.h"

namespace fs = std::filesystem;

namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RecentFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        res::SetActive(res::ResourceLibrary::Load("Resource2DENG"));
        char pattern[] = "/tmp/qv-recent-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    platform::Registry Registry() const { return platform::Registry(dir + "/registry.ini"); }
    std::string Book(const std::string& name) {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << "x";
        return path;
    }
    std::string dir;
};

}  // namespace

TEST_F(RecentFilesTest, FourMostRecentFirstKeptThroughTheRegistry) {
    CRecentFileList list(Registry());
    list.ReadList();
    EXPECT_EQ(list.GetSize(), 0u);
    for (const char* p : {"/b/1.kvr", "/b/2.kvr", "/b/3.kvr", "/b/4.kvr", "/b/5.kvr", "/b/3.kvr"})
        list.Add(p);
    EXPECT_EQ(list.Items(),
              (std::vector<std::string>{"/b/3.kvr", "/b/5.kvr", "/b/4.kvr", "/b/2.kvr"}));

    CRecentFileList again(Registry());  // what the next start reads
    again.ReadList();
    EXPECT_EQ(again.Items(), list.Items());
    platform::Registry reg = Registry();
    EXPECT_EQ(reg.GetString(CRecentFileList::kRegistryKey, "File1").value_or(""), "/b/3.kvr");
    EXPECT_EQ(reg.GetString(CRecentFileList::kRegistryKey, "File4").value_or(""), "/b/2.kvr");

    again.Remove(1);
    again.Remove(9);  // no such entry: nothing happens
    CRecentFileList third(Registry());
    third.ReadList();
    EXPECT_EQ(third.Items(), (std::vector<std::string>{"/b/3.kvr", "/b/4.kvr", "/b/2.kvr"}));
    EXPECT_FALSE(reg.GetString(CRecentFileList::kRegistryKey, "File4").has_value());
}

TEST_F(RecentFilesTest, PathsComeBackAsTheyWereAndBadEntriesAreSkipped) {
    platform::Registry reg = Registry();
    const std::string odd = "/b/ \"quoted\" name & more.kvr ";
    ASSERT_TRUE(reg.SetString(CRecentFileList::kRegistryKey, "File1", odd));
    ASSERT_TRUE(reg.SetString(CRecentFileList::kRegistryKey, "File2", ""));
    ASSERT_TRUE(reg.SetString(CRecentFileList::kRegistryKey, "File3", odd));  // a repeat
    ASSERT_TRUE(reg.SetString(CRecentFileList::kRegistryKey, "File4", "http://host/b.kvr"));
    CRecentFileList list(Registry());
    list.ReadList();
    EXPECT_EQ(list.Items(), (std::vector<std::string>{odd, "http://host/b.kvr"}));
    EXPECT_EQ(list.MenuText(0), "&1  \"quoted\" name && more.kvr ");
    EXPECT_EQ(list.MenuText(1), "&2 b.kvr");
}

// The list is a plain file: an address is kept without its password, once.
TEST_F(RecentFilesTest, AnAddressIsListedWithoutItsPassword) {
    CRecentFileList list(Registry());
    list.Add("http://reader:secret@host/b.kvr");
    list.Add("http://reader:other@host/b.kvr");
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"http://reader@host/b.kvr"}));
    EXPECT_EQ(ReadWhole(dir + "/registry.ini").find("secret"), std::string::npos);
}

TEST_F(RecentFilesTest, AMissingBookIsRemovedWithItsMessage) {
    CRecentFileList list(Registry());
    const std::string kept = Book("kept.kvr"), gone = Book("gone.kvr"), broken = Book("broken.kvr");
    list.Add(kept);
    list.Add(broken);
    list.Add(gone);
    fs::remove(gone);
    std::vector<std::string> opened, told;
    auto open = [&](const std::string& p) {
        opened.push_back(p);
        return p != broken;
    };
    auto tell = [&](const std::string& text) { told.push_back(text); };

    EXPECT_FALSE(OpenRecentFile(list, 0, open, tell));
    EXPECT_TRUE(opened.empty());  // never handed to the document library
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "The document \"" + gone +
                           "\" no longer exists. It is removed from the recent documents.");
    EXPECT_EQ(list.Items(), (std::vector<std::string>{broken, kept}));

    EXPECT_FALSE(OpenRecentFile(list, 0, open, tell));  // fails to open: the opener told why
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(list.Items(), (std::vector<std::string>{kept}));

    EXPECT_TRUE(OpenRecentFile(list, 0, open, tell));
    EXPECT_FALSE(OpenRecentFile(list, 5, open, tell));
    EXPECT_EQ(opened, (std::vector<std::string>{broken, kept}));
    CRecentFileList stored(Registry());
    stored.ReadList();
    EXPECT_EQ(stored.Items(), (std::vector<std::string>{kept}));
}

TEST_F(RecentFilesTest, ShellTextsComeFromTheLanguageLibrary) {
    EXPECT_EQ(AppName(), "Quorvane Reader");
    EXPECT_EQ(FileOpenFilter(), "Quorvane KVR File(*.kvr)|*.kvr");
    const std::string typed = dir + "/novel";
    EXPECT_EQ(WithDefaultExtension(typed), typed + ".kvr");
    EXPECT_EQ(WithDefaultExtension(dir + "/a.b.kvr"), dir + "/a.b.kvr");
    const std::string plain = Book("noext");  // an existing file is taken as it is
    EXPECT_EQ(WithDefaultExtension(plain), plain);
    res::SetActive(nullptr);  // no library: the program's own name, books alone
    EXPECT_EQ(AppName(), "reader_shell_tests");
    EXPECT_EQ(FileOpenFilter(), "*.kvr|*.kvr");
    res::SetActive(res::ResourceLibrary::Load("Resource2DENG"));
}
