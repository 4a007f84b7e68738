#pragma once
// The launcher's log "ambl.log" in the state folder: each line is the 24-character local time
// stamp ("Thu Jul 09 10:15:02 2009"), one blank and the text. Every line also goes to the
// debug output.

// Writes one line. `truncate`, or a missing file, starts the file anew. False when the file
// cannot be opened or written; the start-up goes on regardless.
bool WriteLauncherLog(const char* text, bool truncate);
// printf-style line (cut to 1023 bytes), appended.
void LauncherLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));
