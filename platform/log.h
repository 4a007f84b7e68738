#pragma once
#include <ctime>
#include <string>
#include <string_view>

#include "platform/platform_export.h"

namespace platform::log {

// Diagnostic log files live in the state folder ("quorvane.log", "ambl.log", ...).
QUORVANE_PLATFORM_API std::string LogPath(const std::string& fileName);

// The path WriteLine writes `fileName` to: the state folder as found once, not made or
// looked at again for each call (LogPath makes the folder when it is missing).
QUORVANE_PLATFORM_API std::string WrittenPath(const std::string& fileName);

// The longest line, stamp included, in bytes (UTF-8, cut on a character boundary).
constexpr size_t kMaxLineBytes = 511;

// Appends one line and "\r\n" to the log file as one write, so lines of concurrent writers,
// in this process or another, never mix. `newFile` starts a new file; the previous one is
// kept as "<fileName>.1". The file is
// opened without following links. False when it cannot be opened or written.
// maxBytes replaces the line limit for writers whose lines may be longer. onlyIfExists
// (without newFile) writes nothing, and creates nothing, when the file is not there.
QUORVANE_PLATFORM_API bool WriteLine(const std::string& fileName, std::string_view line,
                                     bool newFile = false, size_t maxBytes = kMaxLineBytes,
                                     bool onlyIfExists = false);

// "Thu Jul 09 10:15:02 2009": the 24-character stamp of the document library's lines.
QUORVANE_PLATFORM_API std::string CtimeStamp(std::time_t when);
// "[2009.Jul.09 10:15:02]": the stamp of the reader's lines.
QUORVANE_PLATFORM_API std::string ReaderStamp(std::time_t when);

// Debug output (a debugger's view on other systems): standard error when
// QUORVANE_DEBUG_OUTPUT is set, otherwise nothing.
QUORVANE_PLATFORM_API void DebugOutput(std::string_view text);

}  // namespace platform::log
