#pragma once
// The players' diagnostic log: lines in "quorvane.log" of the state folder, the file the reader
// and the document library write too. The movie player's lines (and most of the 3D viewer's)
// go only into a file that already exists, so a user turns the log on by creating the file.
#include <string_view>

// Longest message of the printf-style front ends, in bytes (cut on a character boundary).
constexpr size_t kPlayerLogTextMax = 1023;
// Longest line of AppendLogLine, stamp included.
constexpr size_t kPlayerAppendLineMax = 511;

// "[2009.Jul.09 10:15:02] : text". create starts the file anew; otherwise the line is written
// only when the file exists. True when the line reached the file.
bool WriteLogEntry(std::string_view text, bool create);

// "Thu Jul 09 10:15:02 2009 text", cut to 511 bytes. Unlike WriteLogEntry it creates the file
// when it is missing. Failure texts go to the debug output.
bool AppendLogLine(std::string_view text, bool create);

// printf-style front end of WriteLogEntry (create = false).
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style front end of AppendLogLine (create = false), used by the 3D device layer for its
// start-up markers.
void LogDeviceMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
