#pragma once
// The updater's diagnostic log "QuorvaneUpdate.log" in the state folder: lines
// "[2009.Jul.09 10:15:02] : text". Only the updater's start begins the file; every other
// line goes into an existing file only, so a log deleted during a run stays away.

// One line; `startAnew` empties (or creates) the file first. False when it cannot be written
// or, without startAnew, when there is no file.
bool WriteUpdateLog(const char* text, bool startAnew);
// printf-style line of at most 3000 bytes, never starting the file anew.
void UpdateLogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
