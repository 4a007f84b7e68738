#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/paths.h"
#include "platform/tests/child_run.h"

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

TEST(Paths, RelativeXdgValuesAndAMissingHomeFallBackSafely) {
    const char* savedHome = std::getenv("HOME");
    const std::string saved = savedHome ? savedHome : "";
    std::string root = TempRoot();
    unsetenv("QUORVANE_CONFIG_DIR");
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", "relative/config", 1);  // invalid: the default takes its place
    EXPECT_EQ(platform::ConfigDir(), root + "/.config/quorvane");
    setenv("HOME", saved.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");

    // Without $HOME the password database names the home, never a shared folder. Run as a
    // user whose home cannot be written, so nothing is made in a real home.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        unsetenv("HOME");
        const passwd* user = getpwuid(geteuid());
        if (!user) _exit(3);
        _exit(platform::ConfigDir() == std::string(user->pw_dir) + "/.config/quorvane" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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

TEST(Paths, WorkFoldersOfEndedProcessesGoAtStartAndOursAtExit) {
    namespace fs = std::filesystem;
    const std::string own = platform::WorkDir();
    ASSERT_FALSE(own.empty());
    const fs::path base = fs::path(own).parent_path();
    platform::RemoveStaleWorkDirs();  // what earlier runs of the tests left
    std::ofstream(own + "/media.mpg") << "x";
    auto folder = [&](const std::string& name, bool withLock) {
        fs::create_directory(base / name);
        std::ofstream((base / name / "left.mpg").string()) << "x";
        if (withLock) std::ofstream((base / name / ".lock").string());
        return (base / name).string();
    };
    const std::string ended = folder("quorvane-work-ended1", true);
    const std::string noLock = folder("quorvane-work-nolock", false);
    const std::string live = folder("quorvane-work-alive1", true);
    const std::string unrelated = folder("quorvane-other", false);
    const std::string target = folder("kept-target", false);
    fs::create_directory_symlink(target, base / "quorvane-work-link");

    // A running process holds the lock of its folder.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        int fd = open((live + "/.lock").c_str(), O_RDWR);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        (void)!write(ready[1], "r", 1);
        pause();
        _exit(0);
    }
    ASSERT_GT(holder, 0);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);

    EXPECT_EQ(platform::RemoveStaleWorkDirs(), 2);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_FALSE(fs::exists(noLock));
    EXPECT_TRUE(fs::exists(live + "/left.mpg"));
    EXPECT_TRUE(fs::exists(own + "/media.mpg"));
    EXPECT_TRUE(fs::exists(unrelated + "/left.mpg"));
    EXPECT_TRUE(fs::exists(target + "/left.mpg"));  // a link is never followed
    EXPECT_TRUE(fs::is_symlink(base / "quorvane-work-link"));

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(platform::RemoveStaleWorkDirs(), 1);  // its process ended
    EXPECT_FALSE(fs::exists(live));

    platform::RemoveWorkDir();
    EXPECT_FALSE(fs::exists(own));
    const std::string next = platform::WorkDir();
    EXPECT_FALSE(next.empty());
    EXPECT_NE(next, own);
    EXPECT_EQ(platform::RemoveStaleWorkDirs(), 0);  // a live process's own folder stays
    EXPECT_TRUE(fs::exists(next));
    fs::remove_all(unrelated);
    fs::remove_all(target);
    fs::remove(base / "quorvane-work-link");
}

// A forked copy of a process that ends normally leaves the work folder to the process that
// made it. The fork happens in a new run of this program (PathsChild.DISABLED_ForkAndEnd),
// which has no other thread whose locks the copy could inherit.
TEST(Paths, AForkedCopyEndingNormallyLeavesTheWorkFolder) {
    const int status = childrun::RunTest("PathsChild.DISABLED_ForkAndEnd");
    ASSERT_NE(status, -1) << "the run did not end";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 10);
}

// The run the test above starts: exits with 10 when its folder outlived the copy's end.
TEST(PathsChild, DISABLED_ForkAndEnd) {
    const std::string own = platform::WorkDir();
    if (own.empty()) _exit(1);
    platform::RemoveWorkDirAtExit();
    const pid_t copy = fork();
    if (copy == 0) std::exit(0);
    if (copy < 0) _exit(2);
    int status = -1;
    if (waitpid(copy, &status, 0) != copy || !WIFEXITED(status)) _exit(3);
    if (!std::filesystem::exists(own)) _exit(4);
    std::exit(10);  // this process's own end removes the folder
}

TEST(Paths, PlainFileNames) {
    struct Case {
        const char* name;
        bool plain;
    } cases[] = {
        {"movie.avi", true}, {"Model.EX", true},    {"", false},        {".", false},
        {"..", false},       {"../x", false},       {"a/b", false},     {"a\\b", false},
        {"/etc/passwd", false}, {"c:evil", false},  {"x..y", true},    {"name with space", true},
        {"intro..final.mpg", true}, {"...", true},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::IsPlainFileName(c.name), c.plain) << c.name;
}

TEST(Paths, JoinPath) {
    EXPECT_EQ(platform::JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(platform::JoinPath("/a/", "/b"), "/a/b");
    EXPECT_EQ(platform::JoinPath("", "b"), "b");
}
