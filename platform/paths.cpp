#include "platform/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace platform {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string();
}

// $HOME, else the user's home folder in the password database; empty when neither names an
// absolute folder (then no per-user folder is made rather than one in a shared place).
std::string Home() {
    std::string home = Env("HOME");
    if (!home.empty() && home.front() == '/') return home;
    std::vector<char> buf(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

// An XDG base folder: the variable when it holds an absolute path (relative values are
// invalid and ignored, as the XDG rules say), else the fallback below the home folder.
std::string XdgBase(const char* xdg, const char* fallback) {
    std::string base = Env(xdg);
    if (!base.empty() && base.front() == '/') return base;
    std::string home = Home();
    return home.empty() ? std::string() : JoinPath(home, fallback);
}

std::string XdgFolder(const char* override, const char* xdg, const char* fallback) {
    std::string dir = Env(override);
    if (dir.empty()) {
        std::string base = XdgBase(xdg, fallback);
        if (base.empty()) return std::string();
        dir = JoinPath(base, "quorvane");
    }
    MakePrivateDir(dir);
    return dir;
}

}  // namespace

std::string JoinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    if (a.back() == '/') return b.front() == '/' ? a + b.substr(1) : a + b;
    return b.front() == '/' ? a + b : a + "/" + b;
}

bool MakePrivateDir(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    // Parents first, with the ordinary mode.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        std::string parent = path.substr(0, pos);
        if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    return true;
}

std::string ProgramDir() {
    static const std::string dir = [] {
        std::vector<char> buf(PATH_MAX + 1);
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
        if (n <= 0) return std::string(".");
        std::string exe(buf.data(), static_cast<size_t>(n));
        size_t slash = exe.rfind('/');
        return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    }();
    return dir;
}

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string DataDir() {
    static const std::string dir = [] {
        const std::string own = JoinPath(ProgramDir(), QUORVANE_BIN_TO_DATA);
        if (!IsDirectory(own)) return ProgramDir();
        std::vector<std::string> bases;
        bases.push_back(XdgBase("XDG_DATA_HOME", ".local/share"));
        std::string dirs = Env("XDG_DATA_DIRS");
        if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
        for (size_t start = 0; start <= dirs.size();) {
            size_t colon = dirs.find(':', start);
            if (colon == std::string::npos) colon = dirs.size();
            bases.push_back(dirs.substr(start, colon - start));
            start = colon + 1;
        }
        for (const std::string& base : bases) {
            // Relative entries are invalid and ignored, as the XDG rules say.
            if (base.empty() || base.front() != '/') continue;
            const std::string candidate = JoinPath(base, "quorvane");
            if (IsDirectory(candidate)) return candidate;
        }
        return own;
    }();
    return dir;
}

std::string StateDir() { return XdgFolder("QUORVANE_STATE_DIR", "XDG_STATE_HOME", ".local/state"); }

std::string ConfigDir() { return XdgFolder("QUORVANE_CONFIG_DIR", "XDG_CONFIG_HOME", ".config"); }

std::string RuntimeDir() {
    std::string base = Env("XDG_RUNTIME_DIR");
    std::string dir = base.empty() || base.front() != '/'
                          ? "/tmp/quorvane-" + std::to_string(geteuid())
                          : JoinPath(base, "quorvane");
    if (!MakePrivateDir(dir)) return std::string();
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || (st.st_mode & 077) != 0) return std::string();
    return dir;
}

namespace {

// Work folders are "quorvane-work-XXXXXX" under the base; each holds a lock file that its
// process keeps locked for its whole life, so a folder whose lock can be taken belongs to a
// process that no longer runs.
constexpr char kWorkPrefix[] = "quorvane-work-";
constexpr char kWorkLock[] = ".lock";

std::mutex g_workMutex;
std::string g_workDir;
int g_workLockFd = -1;
pid_t g_workOwner = 0;

// Only the process that made the folder removes it at its end: a forked child that exits
// leaves its parent's folder alone.
void RemoveOwnWorkDir() {
    bool own = false;
    {
        std::lock_guard lock(g_workMutex);
        own = !g_workDir.empty() && g_workOwner == ::getpid();
    }
    if (own) RemoveWorkDir();
}

// Extracted movies and models can be large: they go to the user's cache, not to the small
// runtime file system. Empty when the folder cannot be made as the user's own.
std::string WorkBase() {
    const std::string cache = XdgBase("XDG_CACHE_HOME", ".cache");
    if (cache.empty()) return std::string();
    const std::string base = JoinPath(cache, "quorvane");
    return MakePrivateDir(base) ? base : std::string();
}

}  // namespace

std::string CacheDir() { return WorkBase(); }

namespace {

// True when `path` is a work folder of this user whose owner no longer runs (its lock can be
// taken, or it has none). A folder of another user or a link is never touched.
bool IsStaleWorkDir(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    const int fd = ::open(JoinPath(path, kWorkLock).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

}  // namespace

std::string WorkDir() {
    std::lock_guard lock(g_workMutex);
    if (!g_workDir.empty()) return g_workDir;
    const std::string base = WorkBase();
    if (base.empty()) return std::string();
    // Made under a name the clean-up ignores and locked before it takes its real name, so no
    // other process ever finds it unlocked.
    std::string pattern = JoinPath(base, std::string(".") + kWorkPrefix + "XXXXXX");
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return std::string();  // mode 0700
    const std::string made = buf.data();
    const int fd = ::open(JoinPath(made, kWorkLock).c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const std::string final = JoinPath(base, kWorkPrefix + made.substr(made.size() - 6));
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) != 0) {
        if (fd >= 0) ::close(fd);
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
        return std::string();
    }
    g_workLockFd = fd;
    g_workDir = final;
    g_workOwner = ::getpid();
    return g_workDir;
}

void RemoveWorkDirAtExit() {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(RemoveOwnWorkDir); });
}

void RemoveWorkDir() {
    std::lock_guard lock(g_workMutex);
    if (g_workDir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(g_workDir, ec);  // links inside are removed, not followed
    ::close(g_workLockFd);
    g_workLockFd = -1;
    g_workDir.clear();
}

int RemoveStaleWorkDirs() {
    const std::string base = WorkBase();
    if (base.empty()) return 0;
    std::string own;
    {
        std::lock_guard lock(g_workMutex);
        own = g_workDir;
    }
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        const std::string path = entry.path().string();
        if (name.rfind(kWorkPrefix, 0) != 0 || path == own || !IsStaleWorkDir(path)) continue;
        std::error_code removeError;
        if (std::filesystem::remove_all(path, removeError) > 0 && !removeError) ++removed;
    }
    return removed;
}

bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    // With no separator allowed, ".." can only be the whole name: "intro..final.mpg" is plain.
    return !(name.size() >= 2 && name[1] == ':');
}

}  // namespace platform
