/*
 * Sends one HTTP POST and gathers the answer in memory, up to a byte bound. Post sets up a handle
 * whose three callbacks share one PostExchange: they record the announced length, collect the
 * body, and watch for an abort or a stall. A callback that ends the transfer sets a flag first,
 * because curl's return code alone would not tell the causes apart; Post then turns flags and code
 * into one StreamEnd. Redirects are not followed, and a status such as 500 still counts as a
 * complete exchange.
 */
#include "net/post.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "net/curl_request.h"

namespace net {
namespace {

using PostClock = std::chrono::steady_clock;

// The state the callbacks of one transfer share. Both pointers are borrowed from Post, whose
// request and result outlive the transfer; `sent` is the upload count last seen, kept to notice
// movement.
struct PostExchange {
    const PostRequest* request = nullptr;
    PostResult* result = nullptr;
    bool aborted = false;
    bool stalled = false;
    curl_off_t sent = 0;
    PostClock::time_point lastProgress = PostClock::now();
};

// Reads the announced length of the answer; a new status line (an interim "100 Continue")
// starts over.
size_t OnPostHeader(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<PostExchange*>(user);
    const size_t n = size * count;
    x->lastProgress = PostClock::now();
    const std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) x->result->contentLength = -1, x->result->chunked = false;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return n;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "transfer-encoding") {
        std::string value = line.substr(colon + 1);
        for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A substring test, so a list such as "gzip, chunked" counts too.
        x->result->chunked = value.find("chunked") != std::string::npos;
        return n;
    }
    if (name != "content-length") return n;
    const char* p = line.c_str() + colon + 1;
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(p, &end, 10);
    // The first character has to be a digit, which rules out the signs strtoll would accept. A
    // number too large for long long sets errno and is ignored, leaving the length as it was.
    const bool digits = end != p && std::isdigit(static_cast<unsigned char>(*p));
    if (digits && errno == 0 && value >= 0) x->result->contentLength = value;
    return n;
}

size_t OnPostBody(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<PostExchange*>(user);
    const size_t n = size * count;
    x->lastProgress = PostClock::now();
    if (x->request->abort && x->request->abort()) {
        x->aborted = true;
        return CURL_WRITEFUNC_ERROR;
    }
    std::vector<uint8_t>& body = x->result->body;
    // With maxBody 10 and 8 bytes held, a piece of 5 has room for 2: those are kept, and the
    // transfer ends as over the bound. An answer of exactly maxBody bytes passes.
    const size_t room = x->request->maxBody - std::min(body.size(), x->request->maxBody);
    body.insert(body.end(), data, data + std::min(n, room));
    if (n > room) {
        x->result->overBound = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// Sending counts as progress too: a large body going out slowly is not a stall.
int OnPostProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* x = static_cast<PostExchange*>(user);
    if (x->request->abort && x->request->abort()) {
        x->aborted = true;
        return 1;
    }
    // curl calls this even while nothing moves, so only a changed count is progress; received data
    // is noted by the other two callbacks. Connecting counts as idle time, so a stallMs below
    // connectMs can end a slow connect first.
    if (sent != x->sent) x->sent = sent, x->lastProgress = PostClock::now();
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(PostClock::now() - x->lastProgress);
    if (idle.count() > x->request->timeouts.stallMs) {
        x->stalled = true;
        return 1;
    }
    return 0;
}

}  // namespace

PostResult Post(const PostRequest& request) {
    detail::EnsureInitialised();
    PostResult result;
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = "cannot start a request";
        return result;
    }
    PostExchange x;
    x.request = &request;
    x.result = &result;
    char errorText[CURL_ERROR_SIZE] = {0};
    // Empty values take curl's own headers away; the cache lines are those of a forced reload.
    curl_slist* headers = nullptr;
    // Without the empty "Expect:" curl could hold a larger body back while it waits for a "100
    // Continue".
    for (const char* h : {"Content-Type:", "Expect:", "Accept:", "Cache-Control: no-cache", "Pragma: no-cache"})
        headers = curl_slist_append(headers, h);

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl does not copy the body, so the request has to stay unchanged until the transfer ends. A
    // null pointer here would make curl ask its read callback for the data, hence the "" for an
    // empty body. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connectMs));
    if (request.totalMs > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalMs));
    // Our own stall check has millisecond bounds; curl's low-speed check is the backstop.
    const long stallSeconds = std::max(1L, static_cast<long>((request.timeouts.stallMs + 999) / 1000));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The extra second lets the finer check fire first: a stallMs of 1500 rounds up to 2 s and
    // gives 3 s here.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds + 1);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnPostBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnPostHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnPostProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &x);
    if (!request.userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());

    // Restarted so that the set-up above does not count as idle time.
    x.lastProgress = PostClock::now();
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    result.code = static_cast<int>(rc);
    // Judged whatever way the transfer ended, so an aborted answer with 40 of 100 announced bytes
    // is marked short too. Past the bound the body was cut here, which says nothing about the
    // server.
    if (result.contentLength >= 0 && !result.overBound)
        result.shortBody = static_cast<int64_t>(result.body.size()) < result.contentLength;

    // The flags are tested before the code, since a callback's stop reaches us only as a general
    // curl error.
    if (result.overBound) {
        result.end = StreamEnd::kStopped;
        result.error = "the answer is longer than " + std::to_string(request.maxBody) + " bytes";
    } else if (x.aborted) {
        result.end = StreamEnd::kAborted;
        result.error = "stopped";
    } else if (x.stalled || rc == CURLE_OPERATION_TIMEDOUT) {
        result.end = StreamEnd::kTimedOut;
        // After a stall curl's own text would speak of a callback abort, so the fixed message is
        // used instead.
        result.error = errorText[0] && !x.stalled ? errorText : "no data within the time-out";
    } else if (rc == CURLE_OK) {
        result.end = StreamEnd::kComplete;
    } else {
        result.end = StreamEnd::kFailed;
        result.error = errorText[0] ? errorText : curl_easy_strerror(rc);
    }
    if (result.end == StreamEnd::kComplete && result.shortBody)
        result.error = "the answer ended before its announced length";
    curl_easy_cleanup(curl);
    // The handle refers to this list without copying it, so the list is freed only after the
    // handle.
    curl_slist_free_all(headers);
    return result;
}

}  // namespace net
