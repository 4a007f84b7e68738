#include "platform/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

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

bool WriteLine(const std::string& fileName, std::string_view line, bool newFile,
               size_t maxBytes, bool onlyIfExists) {
    std::string data = CutUtf8(line, maxBytes);
    data += "\r\n";
    const std::string path = LogPath(fileName);
    int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    if (newFile) flags |= O_CREAT | O_TRUNC;
    else if (!onlyIfExists) flags |= O_CREAT;
    std::lock_guard lock(g_writeMutex);
    if (newFile) {
        // The previous session's log stays as "<name>.1", so a crash's log survives the next
        // start. Only a plain file moves: a link in its place is refused below as ever.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::rename(path.c_str(), (path + ".1").c_str());
    }
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data.data(), data.size());
    ::close(fd);
    return ok;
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
