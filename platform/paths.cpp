#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace platform {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string();
}

std::string Home() {
    std::string home = Env("HOME");
    return home.empty() ? std::string("/tmp") : home;
}

std::string XdgFolder(const char* override, const char* xdg, const char* fallback) {
    std::string dir = Env(override);
    if (dir.empty()) {
        std::string base = Env(xdg);
        if (base.empty()) base = JoinPath(Home(), fallback);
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
        std::string home = Env("XDG_DATA_HOME");
        bases.push_back(!home.empty() && home.front() == '/' ? home : JoinPath(Home(), ".local/share"));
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
    std::string dir = base.empty() ? "/tmp/quorvane-" + std::to_string(geteuid())
                                   : JoinPath(base, "quorvane");
    if (!MakePrivateDir(dir)) return std::string();
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || (st.st_mode & 077) != 0) return std::string();
    return dir;
}

std::string WorkDir() {
    static std::mutex mutex;
    static std::string dir;
    std::lock_guard lock(mutex);
    if (!dir.empty()) return dir;
    std::string base = Env("XDG_RUNTIME_DIR");
    if (base.empty()) base = Env("TMPDIR");
    if (base.empty()) base = "/tmp";
    std::string pattern = JoinPath(base, "quorvane-work-XXXXXX");
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) dir = buf.data();  // mkdtemp makes it mode 0700
    return dir;
}

bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    return name.find("..") == std::string::npos;
}

}  // namespace platform
