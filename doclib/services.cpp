/*
 * Shared helpers for logging, I/O statistics, HTTP size queries, URL encoding, UUID text, resource
 * strings, long Windows paths and thread starts. Log lines, including the statistics, go through
 * AppendLogFile. The counters in g_counters are filled either by a StartIOTimer and StopIOTimer
 * pair around a call or by RecordIOCall with a time already measured. GetHttpFileSize joins
 * several of these: it encodes the address, asks for the length, records the times and logs
 * failures.
 */
#include "doclib/services.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "doclib/web_timing.h"
#include "net/http.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "platform/log.h"
#include "res/resource_library.h"

namespace {

struct IOCounter {
    std::atomic<int> count{0};
    std::atomic<long> total{0};
    std::atomic<int> running{0};
    std::atomic<long> start{0};
};

IOCounter g_counters[IDX_COUNT];

// Must keep the order of the IDX_ constants, because LogIOData uses the same index for label and
// counter.
const char* const kCounterLabels[IDX_COUNT] = {
    "IDX_CreateFile",      "IDX_ReadFile",        "IDX_CloseHandle",
    "IDX_SetFilePointer",  "IDX_InternetConnect", "IDX_InternetOpen",
    "IDX_HttpOpenRequest", "IDX_InternetOpenUrl", "IDX_HttpSendRequest",
    "IDX_InternetReadFile", "IDX_InternetCloseHandle",
};

// Masked to 31 bits so that StartIOTimer can return the value as a non-negative int.
long Ticks() { return static_cast<long>(platform::NowMs() & 0x7FFFFFFF); }

// Off unless a console tool asks for it: desktop programs keep standard output quiet.
std::atomic<bool> g_consoleEcho{false};

void VWriteLog(const char* format, va_list args) {
    // Longer messages are cut to 1023 bytes plus the terminator.
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, format, args);
    AppendLogFile(buf, 0);
    if (!g_consoleEcho.load()) return;
    std::printf("%s\n", buf);
    std::fflush(stdout);
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

void WriteLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VWriteLog(format, args);
    va_end(args);
}

void WriteLog2(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VWriteLog(format, args);
    va_end(args);
}

int AppendLogFile(const char* text, int newFile) {
    const std::string body = text ? text : "";
    platform::log::DebugOutput(body + "\n");
    const std::string line = platform::log::CtimeStamp(std::time(nullptr)) + " " + body;
    if (!platform::log::WriteLine(kLibraryLogName, line, newFile != 0)) {
        // A failed write is reported to the debug output only; WriteLog would come straight back
        // into this function.
        platform::log::DebugOutput(newFile ? "log 파일 생성 실패!\n" : "Log 쓰기 실패!\n");
        return 0;
    }
    return 1;
}

void LogAreaOffset(const char* name, int fd) {
    // Moving by 0 from the current position reads the offset without changing it. On a descriptor
    // that cannot seek the logged value is -1.
    const long pos = static_cast<long>(lseek(fd, 0, SEEK_CUR));
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s 시작Offset : 0X%lx - %ld", name ? name : "", pos, pos);
    AppendLogFile(buf, 0);
}

int StartIOTimer(int counter) {
    if (counter < 0 || counter >= IDX_COUNT) return 0;
    IOCounter& c = g_counters[counter];
    int expected = 0;
    // Only the caller that flips the flag from 0 to 1 is timed. A call that overlaps it on the
    // same counter returns 0 and is not counted.
    if (!c.running.compare_exchange_strong(expected, 1)) return 0;
    const long now = Ticks();
    c.count.fetch_add(1);
    c.start.store(now);
    return static_cast<int>(now);
}

void StopIOTimer(int counter) {
    if (counter < 0 || counter >= IDX_COUNT) return;
    IOCounter& c = g_counters[counter];
    // A stop without a running timer adds nothing, so an unmatched call leaves the total alone.
    if (c.running.load() != 1) return;
    c.total.fetch_add(Ticks() - c.start.load());
    c.running.store(0);
}

void RecordIOCall(int counter, int64_t ms) {
    // A negative time marks a step that did not take place, so it adds neither a call nor time.
    if (counter < 0 || counter >= IDX_COUNT || ms < 0) return;
    g_counters[counter].count.fetch_add(1);
    g_counters[counter].total.fetch_add(static_cast<long>(ms));
}

void RecordWebCall(const net::CallTimes& t, bool sizeQuery) {
    if (sizeQuery) {
        // The size query opens the address in one call, as a session of its own.
        RecordIOCall(IDX_InternetOpen, t.setupMs);
        // Connect and request are one call here: 30 ms and 50 ms count once with 80. If just one
        // of them is negative it adds 0, and if both are, nothing is recorded.
        if (t.connectMs >= 0 || t.requestMs >= 0)
            RecordIOCall(IDX_InternetOpenUrl, std::max<int64_t>(t.connectMs, 0) + std::max<int64_t>(t.requestMs, 0));
    } else {
        RecordIOCall(IDX_HttpOpenRequest, t.setupMs);
        RecordIOCall(IDX_InternetConnect, t.connectMs);
        RecordIOCall(IDX_HttpSendRequest, t.requestMs);
        RecordIOCall(IDX_InternetReadFile, t.readMs);
    }
    RecordIOCall(IDX_InternetCloseHandle, t.closeMs);
}

void LogIOData() {
    for (int i = 0; i < IDX_COUNT; ++i) {
        const int count = g_counters[i].count.load();
        const long total = g_counters[i].total.load();
        // A counter that was never used shows a mean of 0 instead of dividing by zero; 4 calls in
        // 10 ms show 2.50.
        const double mean = count ? static_cast<double>(total) / count : 0.0;
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s - cnt:%d/tottime:%ld/ %10.2f", kCounterLabels[i], count,
                      total, mean);
        AppendLogFile(buf, 0);
    }
}

void ResetIOData() {
    for (IOCounter& c : g_counters) {
        c.count = 0;
        c.total = 0;
        // Clearing this drops a timer in progress: its later StopIOTimer finds nothing running and
        // adds no time.
        c.running = 0;
        c.start = 0;
    }
}

// Returns the length in bytes, or -1 on any failure. An empty resource gives 0, so callers must
// test for a negative value and not for zero.
int GetHttpFileSize(const char* url, int useAgent) {
    if (!url) {
        WriteLog("fail gethttpfilesize0");
        return -1;
    }
    const std::string encoded = EncodeURL(std::string(url));
    const net::SizeResult r = net::QueryContentLength(encoded, useAgent ? kBrowserAgent : "");
    RecordWebCall(r.times, true);
    if (r.size < 0) {
        // Separates a request that failed or got an error or redirect status from one that was
        // answered but gave no usable length.
        if (r.status == 0 || r.status >= 300) {
            WriteLog("fail gethttpfilesize1");
            WriteLog("err=%ld, errstr=%s", r.status, r.error.c_str());
        } else {
            WriteLog("fail gethttpfilesize2");
        }
        return -1;
    }
    if (r.size > 0x7FFFFFFF) {
        WriteLog("fail gethttpfilesize2");
        return -1;  // containers stay below 2 GB
    }
    return static_cast<int>(r.size);
}

std::string EncodeURL(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    size_t pathStart = 0;
    const size_t scheme = text.find("://");
    const size_t queryStart = text.find('?');
    // A "://" after the '?' belongs to a query value, so it is not taken for the scheme and
    // encoding starts at the first character.
    if (scheme != std::string::npos && (queryStart == std::string::npos || scheme < queryStart)) {
        pathStart = text.find('/', scheme + 3);
        if (pathStart == std::string::npos || (queryStart != std::string::npos && queryStart < pathStart))
            pathStart = queryStart == std::string::npos ? text.size() : queryStart;
    }
    const size_t pathEnd = queryStart == std::string::npos ? text.size() : queryStart;
    std::string out = text.substr(0, pathStart);
    for (size_t i = pathStart; i < pathEnd; ++i) {
        const char c = text[i];
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) && u < 0x80) {
            out += c;
        } else if (c == '.' || c == '/' || c == ':' || c == '_') {
            // The bound is the path's end, so a cut-off escape is not completed with characters
            // from the query; its '%' becomes "%25".
            out += c;
        } else if (c == '%' && i + 2 < pathEnd && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
            out.append(text, i, 3);
            i += 2;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        }
    }
    out.append(text, pathEnd, std::string::npos);
    return out;
}

char* EncodeURL(const char* text) {
    if (!text) return nullptr;
    const std::string encoded = EncodeURL(std::string(text));
    // Allocated by strdup, so the caller must release it with free(). A null text gives null.
    return strdup(encoded.c_str());
}

// Writes exactly 36 characters and no terminator, so the caller provides the zero; the overload
// below does it with a cleared 37-byte buffer.
void MakeUUIDString(char* out) {
    unsigned char b[16];
    // A failed or short read is not used in part: all 16 bytes are then drawn from random_device.
    if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
        std::random_device rd;
        for (unsigned char& v : b) v = static_cast<unsigned char>(rd());
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 1
    static const char kHex[] = "0123456789abcdef";
    int pos = 0;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out[pos++] = '-';
        out[pos++] = kHex[b[i] >> 4];
        out[pos++] = kHex[b[i] & 0x0F];
    }
}

std::string MakeUUIDString() {
    char buf[37] = {0};
    MakeUUIDString(buf);
    return buf;
}

int LoadResString(int id, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    // One byte is kept back for the terminator. The copy below relies on CutUtf8 returning no more
    // than size - 1 bytes. The result counts the bytes without the terminator.
    const std::string text = platform::CutUtf8(res::LoadString(id), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return static_cast<int>(text.size());
}

int IsWindows9x() { return 0; }

namespace {

// Writes `text` with the long-path prefix when it is longer than `limit` characters.
int LongPathForm(char16_t* out, size_t capacity, const std::u16string& text, size_t limit) {
    std::u16string result = text;
    if (text.size() > limit) {
        // A network path swaps its first backslash for the prefix: \\server\share becomes
        // \\?\UNC\server\share, 6 characters longer. Other paths grow by 4.
        if (text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\')
            result = u"\\\\?\\UNC" + text.substr(1);
        else
            result = u"\\\\?\\" + text;
    }
    // Checked after the prefix is added, so a path that fits by itself can still fail; the output
    // then stays all zeros from the caller's fill.
    if (result.size() + 1 > capacity) return 0;
    std::copy(result.begin(), result.end(), out);
    return 1;
}

}  // namespace

int MakeLongPathA2W(char16_t* out, int capacity, const char* path) {
    if (!out || capacity <= 0) return 0;
    std::fill(out, out + capacity, u'\0');
    const std::string narrow = path ? path : "";
    // Allows two output units per input byte: a capacity of 520 takes up to 259 bytes. The limit
    // of 130 below counts UTF-16 units after conversion.
    if (2 * narrow.size() > static_cast<size_t>(capacity - 1)) return 0;
    return LongPathForm(out, static_cast<size_t>(capacity), platform::Utf8ToUtf16(narrow), 130);
}

int MakeLongPathW(char16_t* out, unsigned capacity, const char16_t* path) {
    if (!out || capacity == 0) return 0;
    std::fill(out, out + capacity, u'\0');
    const std::u16string text = path ? std::u16string(path) : std::u16string();
    if (text.size() > capacity - 1) return 0;
    return LongPathForm(out, capacity, text, 260);
}

platform::Thread StartThread(unsigned (*proc)(void*), void* arg) {
    // The value proc returns is discarded, and arg is passed on as a bare pointer, so what it
    // points to must stay valid for as long as proc uses it.
    return StartThread(std::function<void()>([proc, arg] { proc(arg); }));
}

void SetLogConsoleEcho(bool on) { g_consoleEcho = on; }
bool LogConsoleEcho() { return g_consoleEcho.load(); }

platform::Thread StartThread(std::function<void()> body) {
    // The worker names itself in the log: asking its id here would hold the starter until the
    // new thread is first scheduled, which on a busy machine costs milliseconds a thread.
    return platform::Thread([body = std::move(body)] {
        WriteLog("StartThread = %ld", platform::CurrentThreadId());
        body();
    });
}
