/*
 * Stamps each update-log line with the current time and hands it to the platform log. One function
 * takes finished text and may begin the file, the other formats printf arguments and never does.
 */
#include "companions/common/update_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/log.h"

namespace {
constexpr const char* kUpdateLog = "QuorvaneUpdate.log";
constexpr size_t kTextMax = 3000;
}  // namespace

bool WriteUpdateLog(const char* text, bool startAnew) {
    std::string line = platform::log::ReaderStamp(std::time(nullptr)) + " : " + text;
    return platform::log::WriteLine(kUpdateLog, line, startAnew, line.size(), !startAnew);
}

void UpdateLogPrintf(const char* format, ...) {
    // Formatted whole, then cut by the log on a character boundary.
    va_list args, again;
    va_start(args, format);
    // The measuring call uses up args, so the second vsnprintf needs its own copy.
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    std::string line = platform::log::ReaderStamp(std::time(nullptr)) + " : ";
    // The stamp is not counted against the 3000 bytes of text.
    const size_t limit = line.size() + kTextMax;
    line += text;
    platform::log::WriteLine(kUpdateLog, line, false, limit, true);
}
