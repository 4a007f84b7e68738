#pragma once
// The reader's diagnostic log: lines "[2009.Jul.09 10:15:02] : text" in "quorvane.log" of the
// state folder, which the document library writes too. Reader lines are serialised by one
// process-wide lock so lines of different threads never mix.
#include <string>
#include <string_view>

// Writes one entry. newFile starts the file anew (the start of a run); otherwise the entry
// is appended only when the file already exists. True when the line reached the file.
bool WriteLog(std::string_view text, bool newFile);

// printf-style entry (cut to 1023 bytes on a character boundary) into the log.
void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The longest entry text in bytes.
constexpr size_t kLogTextMax = 1023;
