#pragma once
// Small services of the document library: its log, I/O statistics, remote file size, URL
// encoding, UUID strings, string resources, long-path names and the thread starter. The
// reader uses LogIOData and StartThread too.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/thread.h"

// Log file of the document library and the reader ("quorvane.log" in the state folder).
constexpr const char* kLibraryLogName = "quorvane.log";

// printf-style line into the log (cut to 1023 characters), and onto standard output when
// the console echo is on.
void WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteLog2(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Whether WriteLog also prints its lines on standard output (off by default: desktop
// programs keep it quiet); a console tool may turn it on.
void SetLogConsoleEcho(bool on);
bool LogConsoleEcho();
// Writes "<24-character date> <text>" as one line; newFile starts the file anew. 1 on success.
int AppendLogFile(const char* text, int newFile);
// Logs "<name> 시작Offset : 0X<pos> - <pos>" with the descriptor's current position.
void LogAreaOffset(const char* name, int fd);

// I/O statistics of the timed file and HTTP calls.
enum _IO_COUNTER {
    IDX_CreateFile,
    IDX_ReadFile,
    IDX_CloseHandle,
    IDX_SetFilePointer,
    IDX_InternetConnect,
    IDX_InternetOpen,
    IDX_HttpOpenRequest,
    IDX_InternetOpenUrl,
    IDX_HttpSendRequest,
    IDX_InternetReadFile,
    IDX_InternetCloseHandle,
    IDX_COUNT
};
// Starts timing a call; 0 when that counter is already running (only the first call counts).
int StartIOTimer(int counter);
void StopIOTimer(int counter);
// Counts one call of a counter's kind that took `ms` milliseconds, for calls whose layer
// measures them itself (the parts of an HTTP request).
void RecordIOCall(int counter, int64_t ms);
// Runs one file call timed under `counter` and gives its result.
template <typename Call>
auto TimedIO(int counter, Call call) {
    StartIOTimer(counter);
    auto result = call();
    StopIOTimer(counter);
    return result;
}
// One log line per counter: "<label> - cnt:<n>/tottime:<ms>/ <mean>".
void LogIOData();
// Clears the counters (tests).
void ResetIOData();

// The agent text sent when a caller asks for a browser-like agent.
constexpr const char* kBrowserAgent = "Mozilla/4.0+(compatible;+MSIE+6.0)";
// Content-Length of a URL, -1 on any failure (each failure is logged).
int GetHttpFileSize(const char* url, int useAgent);

// Percent-encodes the path of a URL (or of a bare path). Scheme, user info, host and port
// stay; in the path letters, digits and ". / : _" stay, a valid "%XX" escape stays, a lone
// "%" becomes "%25" and every other byte "%xx" (lower case); a query from "?" stays as it is.
std::string EncodeURL(const std::string& text);
// The same for a C string; a new string the caller frees with free(), null for null.
char* EncodeURL(const char* text);

// Writes a new random UUID's 36-character lower-case text into out (no terminator).
void MakeUUIDString(char* out);
std::string MakeUUIDString();

// String `id` of the active language library, cut to size - 1 bytes on a character boundary
// and terminated; an empty string when the library has none. Returns the bytes copied.
int LoadResString(int id, char* buffer, int size);

// This system never runs on the old 9x line.
int IsWindows9x();

// Long-path forms of a path ("\\?\" or "\\?\UNC\") for paths longer than the classic limits;
// pure string functions. 0 when the output would not fit.
int MakeLongPathA2W(char16_t* out, int capacity, const char* path);
int MakeLongPathW(char16_t* out, unsigned capacity, const char16_t* path);

// Starts a worker running proc(arg) and logs "StartThread = <id>". The caller owns the handle;
// dropping it lets the thread run on.
platform::Thread StartThread(unsigned (*proc)(void*), void* arg);
// The same for a body that carries its own state (shared with its starter).
platform::Thread StartThread(std::function<void()> body);
