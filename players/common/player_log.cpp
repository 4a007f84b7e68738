#include "players/common/player_log.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/encoding.h"
#include "platform/log.h"

namespace {

constexpr const char* kLogName = "quorvane.log";
// Between the existence test and the write, so a writer of this process never races another
// one into creating the file.
std::mutex g_logMutex;

bool LogExists() {
    struct stat st {};
    return lstat(platform::log::WrittenPath(kLogName).c_str(), &st) == 0;
}

std::string FormatCut(const char* format, va_list args) {
    char buf[kPlayerLogTextMax + 1 + 4];
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    if (n < 0) return {};
    return platform::CutUtf8(buf, kPlayerLogTextMax);
}

}  // namespace

bool WriteLogEntry(std::string_view text, bool create) {
    std::string line = platform::log::ReaderStamp(std::time(nullptr)) + " : ";
    line += text;
    std::lock_guard lock(g_logMutex);
    // Without create nothing is written, nor made, when the file is not there; the writer
    // decides that as it opens the file, so a file removed meanwhile is not made again.
    return platform::log::WriteLine(kLogName, line, create, line.size(), !create);
}

bool AppendLogLine(std::string_view text, bool create) {
    std::string debug(text);
    debug += '\n';
    platform::log::DebugOutput(debug);

    std::string line = platform::log::CtimeStamp(std::time(nullptr)) + " ";
    line += text;
    std::lock_guard lock(g_logMutex);
    const bool fresh = create || !LogExists();
    if (!platform::log::WriteLine(kLogName, line, fresh, kPlayerAppendLineMax)) {
        platform::log::DebugOutput(fresh ? "log 파일 생성 실패!\n" : "Log 쓰기 실패!\n");
        return false;
    }
    return true;
}

void LogMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatCut(format, args);
    va_end(args);
    WriteLogEntry(text, false);
}

void LogDeviceMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatCut(format, args);
    va_end(args);
    AppendLogLine(text, false);
}
