#include "reader/common/reader_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/encoding.h"
#include "platform/log.h"

namespace {
constexpr const char* kLogName = "quorvane.log";
std::mutex g_logMutex;
}  // namespace

bool WriteLog(std::string_view text, bool newFile) {
    std::string debug(text);
    if (debug.empty() || debug.back() != '\n') debug += '\n';
    platform::log::DebugOutput(debug);

    std::string line = platform::log::ReaderStamp(std::time(nullptr)) + " : ";
    line += text;
    std::lock_guard lock(g_logMutex);
    // A line on the page-turn road costs the write and one look at the file: the writer keeps
    // the file open and the state folder it found, and makes neither for a later line.
    return platform::log::WriteLine(kLogName, line, newFile, line.size(), !newFile);
}

void LogPrintf(const char* format, ...) {
    char buf[kLogTextMax + 1 + 4];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0) return;
    std::string text = platform::CutUtf8(buf, kLogTextMax);
    WriteLog(text, false);
}
