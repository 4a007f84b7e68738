/*
 * Splits an address with curl's URL parser and joins the parts again by plain concatenation.
 * SplitUrl reads each part through one helper and adds defaults for port and path; JoinUrl escapes
 * nothing, so its input must already be escaped.
 */
#include "net/url.h"

#include <curl/curl.h>

#include <memory>

#include "net/curl_request.h"

namespace net {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// A missing part and a failed read both give an empty string. The text belongs to curl, so it is
// copied and then released with curl_free.
std::string Part(CURLU* u, CURLUPart what, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(u, what, &text, flags) != CURLUE_OK || !text) return {};
    std::string out = text;
    curl_free(text);
    return out;
}

}  // namespace

bool SplitUrl(const std::string& url, UrlParts& parts) {
    detail::EnsureInitialised();
    // Cleared first, so an address that curl refuses leaves no old parts behind.
    parts = UrlParts();
    UrlHandle u(curl_url());
    if (!u) return false;
    // Spaces and other raw bytes in a typed address are taken as they are; the caller escapes.
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(),
                     CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    parts.scheme = Part(u.get(), CURLUPART_SCHEME);
    parts.user = Part(u.get(), CURLUPART_USER);
    parts.password = Part(u.get(), CURLUPART_PASSWORD);
    parts.host = Part(u.get(), CURLUPART_HOST);
    // Gives the scheme's default when no port was written; a scheme without a known default ends
    // as 0, which JoinUrl leaves out.
    const std::string port = Part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    parts.port = port.empty() ? 0 : std::stoi(port);
    parts.path = Part(u.get(), CURLUPART_PATH);
    if (parts.path.empty()) parts.path = "/";
    parts.query = Part(u.get(), CURLUPART_QUERY);
    return !parts.host.empty();
}

std::string JoinUrl(const UrlParts& parts) {
    std::string out = parts.scheme + "://";
    if (!parts.user.empty()) {
        out += parts.user;
        if (!parts.password.empty()) out += ":" + parts.password;
        out += "@";
    }
    // A colon in the host means a bare IPv6 address; without brackets, "::1" and port 80 would run
    // together as "::1:80".
    const bool ipv6 = parts.host.find(':') != std::string::npos && parts.host.front() != '[';
    out += ipv6 ? "[" + parts.host + "]" : parts.host;
    if (parts.port > 0) out += ":" + std::to_string(parts.port);
    out += parts.path.empty() || parts.path.front() != '/' ? "/" + parts.path : parts.path;
    if (!parts.query.empty()) out += "?" + parts.query;
    return out;
}

}  // namespace net
