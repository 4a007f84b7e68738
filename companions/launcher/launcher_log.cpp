/*
 * Stamps each launcher message and sends it to the log file and the debug output; LauncherLogf
 * formats its text first, then hands it to WriteLauncherLog as plain text.
 */
#include "companions/launcher/launcher_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/log.h"
#include "platform/process.h"

namespace {
constexpr const char* kLogFile = "ambl.log";
}

bool WriteLauncherLog(const char* text, bool truncate) {
    platform::log::DebugOutput(text);
    const bool fresh = truncate || !platform::FileExists(platform::log::LogPath(kLogFile));
    std::string line = platform::log::CtimeStamp(std::time(nullptr)) + " " + text;
    if (platform::log::WriteLine(kLogFile, line, fresh)) return true;
    // Goes to the debug output alone, as the log itself has just failed.
    platform::log::DebugOutput(fresh ? "log file could not be created" : "log could not be written");
    return false;
}

void LauncherLogf(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    WriteLauncherLog(text, false);
}
