#include "platform/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/encoding.h"
#include "platform/file_io.h"
#include "platform/paths.h"

namespace platform::log {
namespace {

std::mutex g_writeMutex;

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string LogPath(const std::string& fileName) { return JoinPath(StateDir(), fileName); }

namespace {

// An open log file. A line costs one write: the file stays open, and whether it is still the
// file at its path (a user or a rotation may have moved or deleted it) is looked at once a
// second, when it is reopened if not.
struct OpenLog {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t checkedMs = 0;
};

// Lines may come until the process ends: a worker finishing during exit logs after the
// static destructors have begun. So the log's own state is never destroyed.
std::map<std::string, OpenLog>& g_open = *new std::map<std::string, OpenLog>;  // by path, under g_writeMutex

// The state folder, made when first asked for (or when `remake`), not for every line; asked
// again when the variables that place it change. Under g_writeMutex.
std::string StateFolder(bool remake) {
    static std::string& key = *new std::string;
    static std::string& dir = *new std::string;
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    std::string now = env("QUORVANE_STATE_DIR") + '\n' + env("XDG_STATE_HOME") + '\n' + env("HOME");
    if (remake || dir.empty() || now != key) {
        dir = StateDir();
        key = std::move(now);
    }
    return dir;
}

void Close(OpenLog& log) {
    if (log.fd >= 0) ::close(log.fd);
    log = OpenLog();
}

bool Reopen(const std::string& path, OpenLog& log, bool truncate, bool create = true) {
    Close(log);
    int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    if (truncate) flags |= O_TRUNC;
    if (truncate || create) flags |= O_CREAT;
    log.fd = ::open(path.c_str(), flags, 0600);
    if (log.fd < 0) return false;
    struct stat st {};
    if (::fstat(log.fd, &st) == 0) {
        log.dev = st.st_dev;
        log.ino = st.st_ino;
    }
    log.checkedMs = NowMs();
    return true;
}

// True when the file at `path` is still the one open.
bool StillThere(const std::string& path, const OpenLog& log) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_dev == log.dev && st.st_ino == log.ino;
}

// The previous session's log stays as "<name>.1", so a crash's log survives the next start.
// Only a plain file moves: a link in its place is refused when the new file is opened.
void KeepPreviousSession(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::rename(path.c_str(), (path + ".1").c_str());
}

}  // namespace

std::string WrittenPath(const std::string& fileName) {
    std::lock_guard lock(g_writeMutex);
    return JoinPath(StateFolder(false), fileName);
}

bool WriteLine(const std::string& fileName, std::string_view line, bool newFile,
               size_t maxBytes, bool onlyIfExists) {
    std::string data = CutUtf8(line, maxBytes);
    data += "\r\n";
    const bool create = newFile || !onlyIfExists;
    std::lock_guard lock(g_writeMutex);
    const std::string path = JoinPath(StateFolder(false), fileName);
    OpenLog& log = g_open[path];
    const uint64_t now = NowMs();
    if (log.fd < 0 || newFile) {
        if (newFile) KeepPreviousSession(path);
        // A missing folder is made again (once) before giving up, unless nothing may be made.
        if (!Reopen(path, log, newFile, create) &&
            (!create || StateFolder(true).empty() || !Reopen(path, log, newFile, create)))
            return false;
    } else if (!create || now - log.checkedMs >= 1000) {
        // A writer that may not create the file asks every time whether it is still there.
        log.checkedMs = now;
        if (!StillThere(path, log) && !Reopen(path, log, false, create)) return false;
    }
    if (WriteAll(log.fd, data.data(), data.size())) return true;
    // The file may have gone bad (a full disk, a removed folder): once more on a fresh one.
    if (!Reopen(path, log, false, create)) return false;
    return WriteAll(log.fd, data.data(), data.size());
}

std::string CtimeStamp(std::time_t when) {
    std::tm tm {};
    localtime_r(&when, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", kDays[tm.tm_wday % 7],
                  kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_year + 1900);
    return buf;
}

std::string ReaderStamp(std::time_t when) {
    std::tm tm {};
    localtime_r(&when, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "[%04d.%s.%02d %02d:%02d:%02d]", tm.tm_year + 1900,
                  kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

void DebugOutput(std::string_view text) {
    static const bool enabled = std::getenv("QUORVANE_DEBUG_OUTPUT") != nullptr;
    if (!enabled) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace platform::log
