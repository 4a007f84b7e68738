/*
 * Carries out one blocking GET on a libcurl handle and reports how it ended. RunStream sets the
 * options and performs the transfer, during which libcurl calls OnHeader, OnBody and OnProgress;
 * all three share one Transfer on RunStream's stack. A callback that wants to stop first sets a
 * flag there and then returns an error to libcurl, and RunStream reads the flags afterwards to
 * tell the reasons apart. StreamGet wraps this with a handle of its own, while a session passes in
 * one that it keeps.
 */
#include "net/stream_get.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <string>

#include "net/curl_request.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

// Shared by all transfers of the process. Relaxed order is enough because no other data is
// published through this counter.
std::atomic<int64_t> g_received{0};

// The state of one request. The callbacks run inside curl_easy_perform on the calling thread, so
// the fields need no lock.
struct Transfer {
    const StreamRequest* request = nullptr;
    CURL* curl = nullptr;
    bool statusChecked = false;
    bool refused = false;
    bool sinkStopped = false;
    bool aborted = false;
    bool stalled = false;
    bool tooSlow = false;
    long status = 0;
    int64_t received = 0;
    AnswerHead head;
    Clock::time_point lastProgress = Clock::now();
    // The lowest rate's window: it starts with the answer's first head line.
    bool answerBegun = false;
    int64_t answerBytes = 0;  // head and body
    Clock::time_point windowStart;
    int64_t windowBytes = 0;

    // Asks the caller's two checks once, at the first body piece or after a transfer without a
    // body; later calls repeat the stored verdict. acceptHead is not asked when acceptStatus has
    // already refused.
    bool CheckStatus() {
        if (statusChecked) return !refused;
        statusChecked = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        head.status = status;
        if (request->acceptStatus && !request->acceptStatus(status)) refused = true;
        if (!refused && request->acceptHead && !request->acceptHead(head)) refused = true;
        return !refused;
    }
};

std::string Trimmed(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    return text.substr(a, b - a);
}

// Returning anything other than n makes libcurl end the transfer, so each early return first
// records its reason. The status is checked before the bytes are counted, which keeps a refused
// answer at 0 received bytes.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->lastProgress = Clock::now();
    if (!t->CheckStatus()) return CURL_WRITEFUNC_ERROR;
    if (t->request->abort && t->request->abort()) {
        t->aborted = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // An empty piece is no error, since 0 is then the full count; the sink is not called for it.
    if (n == 0) return 0;
    // Counted before the sink runs, so received includes the piece on which the sink stops.
    t->received += static_cast<int64_t>(n);
    t->answerBytes += static_cast<int64_t>(n);
    g_received.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
    if (t->request->sink && !t->request->sink(reinterpret_cast<const uint8_t*>(data), n)) {
        t->sinkStopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// A result other than 0 makes libcurl abort. Only head lines and body pieces move lastProgress, so
// time spent connecting or waiting for the first head line counts as idle too.
int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->request->abort && t->request->abort()) {
        t->aborted = true;
        return 1;
    }
    static_cast<void>(dlnow);
    const auto idle =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t->lastProgress);
    if (idle.count() > t->request->timeouts.stallMs) {
        t->stalled = true;
        return 1;
    }
    // The lowest rate, over each window as long as the stall time-out.
    const int minRate = t->request->timeouts.minBytesPerSecond;
    if (minRate > 0 && t->answerBegun) {
        const auto now = Clock::now();
        const int64_t windowMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - t->windowStart).count();
        if (windowMs >= std::max(1, t->request->timeouts.stallMs)) {
            const int64_t bytes = t->answerBytes - t->windowBytes;
            // With a lowest rate of 1000 and a window of 30000 ms, at least 30000 bytes must have
            // come: 29000 * 1000 is below 1000 * 30000 and ends the request. The measured windowMs
            // is used because the callback rarely falls exactly on the window's end.
            if (bytes * 1000 < static_cast<int64_t>(minRate) * windowMs) {
                t->tooSlow = true;
                return 1;
            }
            t->windowStart = now;
            t->windowBytes = t->answerBytes;
        }
    }
    return 0;
}

// Called once for each head line, which is not null-terminated and still has its line break;
// Trimmed removes that from the values. If a name comes twice in one head, the later value wins.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Head lines count as progress: a server that answers is not stalled.
    t->lastProgress = Clock::now();
    // Runs for the first head line only, so a redirect clears the head but does not restart the
    // rate window.
    if (!t->answerBegun) {
        t->answerBegun = true;
        t->windowStart = t->lastProgress;
        t->windowBytes = 0;
    }
    t->answerBytes += static_cast<int64_t>(n);
    const std::string line(data, n);
    // Each answer of a redirect chain starts over.
    if (line.rfind("HTTP/", 0) == 0) t->head = AnswerHead();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return n;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-range") t->head.contentRange = Trimmed(line.substr(colon + 1));
    if (name == "content-type") t->head.contentType = Trimmed(line.substr(colon + 1));
    if (name == "content-length") t->head.contentLength = Trimmed(line.substr(colon + 1));
    if (name == "content-encoding") t->head.contentEncoding = Trimmed(line.substr(colon + 1));
    return n;
}

}  // namespace

const char* StreamEndName(StreamEnd end) {
    switch (end) {
        case StreamEnd::kComplete:
            return "complete";
        case StreamEnd::kStopped:
            return "stopped";
        case StreamEnd::kRefused:
            return "refused";
        case StreamEnd::kAborted:
            return "aborted";
        case StreamEnd::kTimedOut:
            return "timed out";
        case StreamEnd::kFailed:
            return "failed";
    }
    return "?";
}

namespace detail {

// The handle must be new or reset, because the agent and the buffer size are set only when the
// request names them and would otherwise stay from an earlier request.
StreamResult RunStream(void* handle, const StreamRequest& request) {
    EnsureInitialised();
    StreamResult result;
    Transfer t;
    t.request = &request;
    const auto setupStart = Clock::now();
    t.curl = static_cast<CURL*>(handle);
    CURL* curl = t.curl;
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for its time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    detail::FollowRedirects(curl);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.timeouts.connectMs));
    // Our own stall check has millisecond bounds; curl's low-speed check is the backstop.
    const long stallSeconds =
        std::max(1L, static_cast<long>((request.timeouts.stallMs + 999) / 1000));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Rounded up and one second longer, so the check in OnProgress comes first: 1500 ms gives 2,
    // and curl waits 3 seconds.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds + 1);
    // The whole request's bound (0 clears one an earlier request of the handle set).
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(0, request.timeouts.totalMs)));
    if (request.bufferSize > 0) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, request.bufferSize);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    // libcurl does not call the progress function by default; without this line the abort, stall
    // and rate checks there would not run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    if (!request.userAgent.empty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());

    result.times.setupMs = detail::MsSince(setupStart);
    // Restarted here so that the setup above does not count as silence.
    t.lastProgress = Clock::now();
    const CURLcode rc = curl_easy_perform(curl);
    detail::ReadCallTimes(curl, t.received > 0, result.times);
    if (rc == CURLE_OK) t.CheckStatus();  // a body-less answer never reached OnBody
    result.status = t.status;
    // Covers a transfer that failed after its head but before any body byte, when CheckStatus
    // never ran.
    if (result.status == 0) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    result.received = t.received;
    result.head = t.head;
    result.head.status = result.status;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &result.connects);
    char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        result.finalUrl = effective;

    // The flags come before rc, because a stop from a callback also reaches rc as an error and
    // would otherwise be reported as kFailed.
    if (t.refused) {
        result.end = StreamEnd::kRefused;
        result.error = "status " + std::to_string(result.status);
    } else if (t.sinkStopped) {
        result.end = StreamEnd::kStopped;
    } else if (t.aborted) {
        result.end = StreamEnd::kAborted;
        result.error = "stopped";
    } else if (t.tooSlow) {
        result.end = StreamEnd::kTimedOut;
        result.error = "slower than " + std::to_string(request.timeouts.minBytesPerSecond) +
                       " bytes a second";
    } else if (t.stalled || rc == CURLE_OPERATION_TIMEDOUT) {
        result.end = StreamEnd::kTimedOut;
        result.error = errorText[0] && !t.stalled ? errorText : "no data within the time-out";
    } else if (rc == CURLE_OK) {
        result.end = StreamEnd::kComplete;
    } else {
        result.end = StreamEnd::kFailed;
        result.error = errorText[0] ? errorText : curl_easy_strerror(rc);
        result.untrustedCertificate = rc == CURLE_PEER_FAILED_VERIFICATION;
    }
    // The handle outlives this request in a session: nothing may point at this frame.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    // libcurl keeps the list's address and makes no copy, so it is freed only after the transfer,
    // once the handle has let go of it.
    curl_slist_free_all(headers);
    return result;
}

}  // namespace detail

// Uses a new handle for each call, so no connection is kept for the next one. If no handle can be
// made, the result keeps its default end, kFailed.
StreamResult StreamGet(const StreamRequest& request) {
    detail::EnsureInitialised();
    CURL* curl = curl_easy_init();
    if (!curl) {
        StreamResult result;
        result.error = "cannot start a request";
        return result;
    }
    StreamResult result = detail::RunStream(curl, request);
    const auto closeStart = Clock::now();
    curl_easy_cleanup(curl);
    result.times.closeMs = detail::MsSince(closeStart);
    return result;
}

// Includes transfers made through a Session, since they run through the same OnBody.
int64_t StreamBytesReceived() { return g_received.load(std::memory_order_relaxed); }

}  // namespace net
