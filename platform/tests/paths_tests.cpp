#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/paths.h"

namespace {

std::string TempRoot() {
    char pattern[] = "/tmp/qv-paths-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

}  // namespace

TEST(Paths, EnvironmentOverridesAreHonoured) {
    std::string root = TempRoot();
    ASSERT_FALSE(root.empty());
    setenv("QUORVANE_STATE_DIR", (root + "/state/x").c_str(), 1);
    setenv("QUORVANE_CONFIG_DIR", (root + "/cfg").c_str(), 1);
    EXPECT_EQ(platform::StateDir(), root + "/state/x");
    EXPECT_EQ(platform::ConfigDir(), root + "/cfg");
    struct stat st {};
    ASSERT_EQ(stat((root + "/state/x").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Paths, XdgFoldersAreUsedWithoutOverride) {
    std::string root = TempRoot();
    unsetenv("QUORVANE_CONFIG_DIR");
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    EXPECT_EQ(platform::ConfigDir(), root + "/quorvane");
}

TEST(Paths, RuntimeFolderIsPrivateAndRefusesALink) {
    const std::string saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    std::string root = TempRoot();
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    std::string dir = platform::RuntimeDir();
    EXPECT_EQ(dir, root + "/quorvane");

    std::string other = TempRoot();
    std::string linked = TempRoot();
    ASSERT_EQ(symlink(other.c_str(), (linked + "/quorvane").c_str()), 0);
    setenv("XDG_RUNTIME_DIR", linked.c_str(), 1);
    EXPECT_EQ(platform::RuntimeDir(), "");
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);  // later tests take named mutexes there
}

TEST(Paths, WorkFolderIsPrivateAndStable) {
    std::string dir = platform::WorkDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(platform::WorkDir(), dir);
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Paths, PlainFileNames) {
    struct Case {
        const char* name;
        bool plain;
    } cases[] = {
        {"movie.avi", true}, {"Model.EX", true},    {"", false},        {".", false},
        {"..", false},       {"../x", false},       {"a/b", false},     {"a\\b", false},
        {"/etc/passwd", false}, {"c:evil", false},  {"x..y", false},    {"name with space", true},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::IsPlainFileName(c.name), c.plain) << c.name;
}

TEST(Paths, JoinPath) {
    EXPECT_EQ(platform::JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(platform::JoinPath("/a/", "/b"), "/a/b");
    EXPECT_EQ(platform::JoinPath("", "b"), "b");
}
