/*
 * Runs GETs over pooled libcurl handles so that later requests can reuse open connections, and
 * takes apart answers that carry byte ranges. Get borrows a handle, lets detail::RunStream carry
 * out the transfer, gives the handle back and then adds the result to the counters. The pool and
 * the counters each have a mutex, and neither is held during a transfer, so requests from several
 * threads run side by side. The two parsers need no session: ParseByteRanges works on a body
 * already held whole and relies on ParseContentRange to learn how long each part is.
 */
#include "net/session.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "net/curl_request.h"

namespace net {

struct Session::Impl {
    std::mutex poolMutex;
    // Handles between requests, each with its own kept connections (no share object: libcurl
    // cannot share one connection cache between threads); the last one given back is taken
    // first, so requests made one after the other go out on the same connection.
    std::vector<CURL*> idle;
    mutable std::mutex statsMutex;
    SessionStats stats;

    // A popped handle belongs to the caller alone until Give returns it, because libcurl forbids
    // using one handle from two threads at once. The pool has no limit of its own: it grows to the
    // largest number of requests that ran at the same time.
    CURL* Take() {
        {
            std::lock_guard lock(poolMutex);
            if (!idle.empty()) {
                CURL* curl = idle.back();
                idle.pop_back();
                curl_easy_reset(curl);  // keeps the connections, drops the last request's options
                return curl;
            }
        }
        return curl_easy_init();
    }
    void Give(CURL* curl) {
        std::lock_guard lock(poolMutex);
        idle.push_back(curl);
    }
};

// Get creates handles before RunStream makes its own EnsureInitialised call, so the call has to be
// made here first.
Session::Session() : m_impl(std::make_unique<Impl>()) { detail::EnsureInitialised(); }

// Frees only the handles that are back in the pool, so no Get may still be running when the
// session is destroyed.
Session::~Session() {
    for (CURL* curl : m_impl->idle) curl_easy_cleanup(curl);
    m_impl->idle.clear();
}

// Makes at most two passes. A first attempt that finds its connection closed adds 1 to requests
// and 1 to retries and goes round again; the second result is returned whatever it is, adding
// another 1 to requests.
StreamResult Session::Get(const StreamRequest& request) {
    for (int attempt = 0;; ++attempt) {
        const auto setupStart = std::chrono::steady_clock::now();
        CURL* curl = m_impl->Take();
        if (!curl) {
            StreamResult result;
            result.error = "cannot start a request";
            return result;
        }
        const int64_t setupMs = detail::MsSince(setupStart);
        StreamResult result = detail::RunStream(curl, request);
        result.times.setupMs += setupMs;
        result.times.closeMs = 0;  // the handle stays open for the next request
        m_impl->Give(curl);
        // A kept connection the server had closed: nothing came on it, so the request is
        // made once more, on a new connection.
        const bool closedUnderUs = result.end == StreamEnd::kFailed && result.status == 0 &&
                                   result.received == 0 && result.connects == 0;
        {
            std::lock_guard lock(m_impl->statsMutex);
            ++m_impl->stats.requests;
            m_impl->stats.connections += result.connects;
            m_impl->stats.bytes += result.received;
            if (closedUnderUs && attempt == 0) ++m_impl->stats.retries;
        }
        if (!closedUnderUs || attempt > 0) return result;
    }
}

SessionStats Session::Stats() const {
    std::lock_guard lock(m_impl->statsMutex);
    return m_impl->stats;
}

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Leaves pos on the first character that is not a digit and fails when there was no digit at all.
// The check comes before the multiplication, so value cannot overflow: the largest number accepted
// is 9223372036854775799, slightly below INT64_MAX.
bool ReadNumber(const std::string& text, size_t& pos, int64_t& value) {
    const size_t start = pos;
    value = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        if (value > (INT64_MAX - 9) / 10) return false;
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    return pos > start;
}

}  // namespace

bool ParseContentRange(const std::string& value, int64_t& first, int64_t& last, int64_t& total) {
    const std::string text = Lower(value);
    size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (text.compare(pos, 6, "bytes ") != 0) return false;
    pos += 6;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (!ReadNumber(text, pos, first) || pos >= text.size() || text[pos++] != '-') return false;
    if (!ReadNumber(text, pos, last) || pos >= text.size() || text[pos++] != '/') return false;
    if (pos < text.size() && text[pos] == '*') {
        total = -1;
        ++pos;
    } else if (!ReadNumber(text, pos, total)) {
        return false;
    }
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos != text.size() || last < first) return false;
    return total < 0 || last < total;
}

bool ParseByteRanges(const std::string& contentType, const std::vector<uint8_t>& body,
                     std::vector<BytePart>& parts, std::string& error) {
    parts.clear();
    const std::string type = Lower(contentType);
    if (type.rfind("multipart/byteranges", 0) != 0) {
        error = "not a multipart/byteranges answer";
        return false;
    }
    // Lower changes no lengths, so a position found in the lower-case copy is also right in
    // contentType.
    const size_t at = type.find("boundary=");
    if (at == std::string::npos) {
        error = "no boundary";
        return false;
    }
    // The boundary keeps its case: taken from the original text.
    std::string boundary = contentType.substr(at + 9);
    if (!boundary.empty() && boundary.front() == '"') {
        const size_t close = boundary.find('"', 1);
        boundary = close == std::string::npos ? std::string() : boundary.substr(1, close - 1);
    } else {
        const size_t end = boundary.find_first_of("; \t");
        if (end != std::string::npos) boundary.resize(end);
    }
    if (boundary.empty() || boundary.size() > 200) {
        error = "no boundary";
        return false;
    }
    const std::string delimiter = "--" + boundary;
    const std::string text(body.begin(), body.end());
    // Clears parts on every failure from here on, so a caller never gets the parts read before a
    // bad one.
    auto fail = [&](const std::string& why) {
        parts.clear();
        error = why;
        return false;
    };
    // The preamble before the first delimiter is ignored.
    size_t pos = text.find(delimiter);
    if (pos == std::string::npos) return fail("boundary not found");
    // At the top of each pass pos stands on a delimiter. What follows it decides: "--" ends the
    // body, a line break opens another part.
    for (;;) {
        pos += delimiter.size();
        if (text.compare(pos, 2, "--") == 0) break;  // the closing delimiter
        if (text.compare(pos, 2, "\r\n") != 0) return fail("bad boundary line");
        pos += 2;
        const size_t headEnd = text.find("\r\n\r\n", pos);
        if (headEnd == std::string::npos) return fail("part head not ended");
        BytePart part;
        bool ranged = false;
        int64_t total = 0;
        // The last head line ends at headEnd itself, so the bound is headEnd + 2 to take that line
        // in as well.
        for (size_t line = pos; line < headEnd + 2;) {
            const size_t lineEnd = text.find("\r\n", line);
            const std::string header = text.substr(line, lineEnd - line);
            const size_t colon = header.find(':');
            if (colon != std::string::npos && Lower(header.substr(0, colon)) == "content-range")
                ranged = ParseContentRange(header.substr(colon + 1), part.first, part.last, total);
            line = lineEnd + 2;
        }
        if (!ranged) return fail("part without a valid Content-Range");
        pos = headEnd + 4;
        const int64_t length = part.last - part.first + 1;
        // Checked before the copy, so a range that claims more bytes than are left cannot carry
        // the iterators past the end of body.
        if (length > static_cast<int64_t>(text.size() - pos)) return fail("part shorter than its range");
        part.bytes.assign(body.begin() + static_cast<std::ptrdiff_t>(pos),
                          body.begin() + static_cast<std::ptrdiff_t>(pos + static_cast<size_t>(length)));
        pos += static_cast<size_t>(length);
        // The bytes end where the range says: the next delimiter follows at once.
        if (text.compare(pos, 2 + delimiter.size(), "\r\n" + delimiter) != 0)
            return fail("part longer than its range");
        // Skips only the line break, which leaves pos on the delimiter for the next pass.
        pos += 2;
        parts.push_back(std::move(part));
    }
    if (parts.empty()) return fail("no parts");
    return true;
}

}  // namespace net
