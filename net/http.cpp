/*
 * Finds the size of a web resource without downloading it, and holds the libcurl helpers shared by
 * the library's requests. QueryContentLength runs AskSize as a HEAD and, when that brings no size,
 * usually a second time as a GET of one byte. Each run makes and closes its own handle; OnHeadLine
 * notes the range total in a Head while the transfer runs, and the SizeResult is filled from the
 * handle afterwards. EnsureInitialised has to come before the first handle, and ReadCallTimes
 * after the transfer but before the handle is closed.
 */
#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "net/curl_request.h"

namespace net {
namespace {

// What a size request learns from the answer's head.
struct Head {
    int64_t rangeTotal = -1;  // the total of a "Content-Range: bytes a-b/total" line
};

// curl calls this once for each header line, status lines included. The data has no terminating
// null, hence the copy into a string, and returning anything but the full byte count would end the
// transfer.
size_t OnHeadLine(char* data, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    std::string line(data, n);
    // Each answer of a redirect chain starts over.
    if (line.rfind("HTTP/", 0) == 0) static_cast<Head*>(user)->rangeTotal = -1;
    std::string name = line.substr(0, line.find(':'));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-range") {
        const size_t slash = line.find('/');
        if (slash != std::string::npos && std::isdigit(static_cast<unsigned char>(line[slash + 1])))
            static_cast<Head*>(user)->rangeTotal = std::strtoll(line.c_str() + slash + 1, nullptr, 10);
    }
    return n;
}

// The body of the fallback GET is not wanted: the head has said it all.
size_t DropBody(char*, size_t, size_t, void*) { return 0; }

int OnSizeProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abort = static_cast<const std::function<bool()>*>(user);
    return (*abort)() ? 1 : 0;  // non-zero ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

// One request for the size: HEAD, or a GET of the first byte.
CURLcode AskSize(const std::string& url, const std::string& userAgent, const Timeouts& timeouts,
                 const std::function<bool()>& abort, bool rangedGet, SizeResult& result, Head& head) {
    const auto setupStart = std::chrono::steady_clock::now();
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = "cannot start a request";
        return CURLE_FAILED_INIT;
    }
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (rangedGet) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_RANGE, "0-0");
        // DropBody refuses the first body bytes, so a server that ignores the range and sends the
        // whole resource is cut off at once.
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DropBody);
    } else {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeadLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &head);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    detail::FollowRedirects(curl);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connectMs));
    // The answer's head is all that is read, so a stall is the whole request taking too long.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(timeouts.connectMs + timeouts.stallMs));
    if (!userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    // curl calls the progress function only when NOPROGRESS is 0. It gets the address of `abort`,
    // not a copy, so the function object has to outlive the transfer.
    if (abort) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnSizeProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abort);
    }
    result.times = CallTimes();
    result.times.setupMs = detail::MsSince(setupStart);

    const CURLcode rc = curl_easy_perform(curl);
    detail::ReadCallTimes(curl, false, result.times);
    result.status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    // The address string belongs to the handle and goes with it, so it is copied before the
    // cleanup below.
    char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        result.finalUrl = effective;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // A write error is the expected end of the ranged GET, caused by DropBody once the head is in,
    // so it is reported to the caller as CURLE_OK.
    const bool headDone = rc == CURLE_OK || (rangedGet && rc == CURLE_WRITE_ERROR);
    result.size = -1;
    if (!headDone) {
        result.error = errorText[0] ? errorText : curl_easy_strerror(rc);
    } else if (result.status < 200 || result.status >= 300) {
        result.error = "status " + std::to_string(result.status);
    } else if (rangedGet && result.status == 206) {
        // The Content-Length of a 206 covers just the part sent, so the total comes from
        // Content-Range. A 200 to the ranged GET means the range was ignored, and the next branch
        // takes its Content-Length as the full size.
        result.size = head.rangeTotal;
    } else if (length >= 0) {
        result.size = static_cast<int64_t>(length);
    }
    if (headDone && result.size < 0 && result.error.empty()) result.error = "no content length";
    const auto closeStart = std::chrono::steady_clock::now();
    curl_easy_cleanup(curl);
    result.times.closeMs = detail::MsSince(closeStart);
    return headDone ? CURLE_OK : rc;
}

}  // namespace

namespace detail {

int64_t MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

void ReadCallTimes(void* handle, bool bodyCame, CallTimes& times) {
    CURL* curl = static_cast<CURL*>(handle);
    long connects = 0;
    curl_off_t connected = 0, sent = 0, firstByte = 0, total = 0;
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
    curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &sent);
    curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME_T, &firstByte);
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &total);
    // curl counts microseconds from the start of the transfer.
    times.connectMs = connects > 0 ? connected / 1000 : -1;
    // With the request sent at 120000 and the first byte at 350000 microseconds this gives 230 ms.
    // The min keeps the difference from going below zero.
    times.requestMs = firstByte > 0 ? (firstByte - std::min(sent, firstByte)) / 1000 : -1;
    times.readMs = bodyCame && total >= firstByte ? (total - firstByte) / 1000 : -1;
}

void EnsureInitialised() {
    static std::once_flag once;
    // The result is not looked at: when libcurl cannot be loaded, curl_easy_init returns null and
    // the callers report that.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void FollowRedirects(void* handle) {
    CURL* curl = static_cast<CURL*>(handle);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

}  // namespace detail

SizeResult QueryContentLength(const std::string& url, const std::string& userAgent,
                              const Timeouts& timeouts, const std::function<bool()>& abort) {
    detail::EnsureInitialised();
    SizeResult result;
    Head head;
    if (abort && abort()) {
        result.error = "aborted";
        return result;
    }
    // Only a failed transfer stops here. A status such as 405 also comes back as CURLE_OK, with
    // size -1, and goes on to the ranged GET.
    if (AskSize(url, userAgent, timeouts, abort, false, result, head) != CURLE_OK) return result;
    if (result.size >= 0) return result;
    // HEAD refused, or no length named: the first byte's Content-Range tells the size. A
    // server that answered HEAD with "not found" is believed.
    if (result.status == 404 || result.status == 410) return result;
    // The second answer replaces the first entirely, errors included. Each request has its own
    // time bound, 40 s by default, so the two together can take 80 s.
    SizeResult ranged;
    Head rangedHead;
    AskSize(url, userAgent, timeouts, abort, true, ranged, rangedHead);
    return ranged;
}

}  // namespace net
