#include "reader/web/web_service_client.h"

#include <strings.h>

#include <cstring>
#include <string_view>
#include <utility>

#include "net/post.h"
#include "net/url.h"
#include "platform/encoding.h"
#include "platform/ini.h"
#include "reader/common/reader_log.h"
#include "reader/records/settings.h"
#include "res/resource_library.h"

namespace {

constexpr int kStringServiceHost = 61502;
constexpr int kStringResolvePath = 61563;

// The size is tested first, so the comparison does not run past a view, which need not end in a
// zero byte.
bool StartsWithNoCase(std::string_view s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return s.size() >= n && ::strncasecmp(s.data(), prefix, n) == 0;
}

// Only web addresses with a host count as a resolution.
bool IsWebAddress(const std::string& text) {
    if (!StartsWithNoCase(text, "http://") && !StartsWithNoCase(text, "https://")) return false;
    net::UrlParts parts;
    return net::SplitUrl(text, parts) && !parts.host.empty();
}

}  // namespace

CWebServiceClient::CWebServiceClient() {
    m_strServiceHost = res::LoadString(kStringServiceHost);
    platform::IniFile ini(SettingsFilePath());
    ini.Load();
    // The service host must be loaded before this line, as it is the default here.
    m_strFallbackHost = ini.GetString("Connect", "FallbackHost", m_strServiceHost);
    m_bUseAgentString = ini.GetInt("Connect", "UseAgentString", 1) != 0;
}

CWebServiceClient::CWebServiceClient(std::string serviceHost, std::string fallbackHost, bool useAgentString)
    : m_strServiceHost(std::move(serviceHost)),
      m_strFallbackHost(std::move(fallbackHost)),
      m_bUseAgentString(useAgentString) {}

CWebServiceClient::~CWebServiceClient() = default;

// The limits apply to one attempt; a call that goes on to the fallback host can take twice
// totalMs, 120 s with the default of 60000.
void CWebServiceClient::SetTimeouts(const net::Timeouts& timeouts, int totalMs) {
    m_timeouts = timeouts;
    m_totalMs = totalMs;
}

// Addresses already found are kept, so new sources count only for an address that is still empty.
void CWebServiceClient::SetNetworkSources(machine::InterfaceSource interfaces, machine::HostResolver resolver) {
    m_interfaces = std::move(interfaces);
    m_resolver = std::move(resolver);
}

std::string CWebServiceClient::GetMacAddress() {
    if (!m_strMacAddress.empty()) return m_strMacAddress;
    machine::NetworkSurvey survey(m_interfaces, m_resolver);
    std::vector<std::string> adapters;
    if (survey.Adapters(adapters) && !adapters.empty()) m_strMacAddress = adapters.back();
    return m_strMacAddress;
}

std::string CWebServiceClient::GetIPAddress() {
    if (!m_strIPAddress.empty()) return m_strIPAddress;
    machine::NetworkSurvey survey(m_interfaces, m_resolver);
    m_strIPAddress = survey.Host();
    return m_strIPAddress;
}

// Post keeps the caller's length after this call, so another transform must return at least that
// many bytes.
std::vector<char> CWebServiceClient::TransformPayload(std::vector<char> payload) { return payload; }

std::string CWebServiceClient::PageUrl(const std::string& host, const std::string& path) {
    if (host.empty()) return {};
    std::string url = host.find("://") == std::string::npos ? "http://" + host : host;
    if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) return {};
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += path.empty() || path[0] != '/' ? "/" + path : path;
    net::UrlParts parts;
    if (!net::SplitUrl(url, parts) || parts.host.empty()) return {};
    return url;
}

std::string CWebServiceClient::Post(const std::string& path, std::vector<char> body, size_t length,
                                    bool useFallback) {
    if (length > body.size()) {
        LogPrintf("web service: a body of %zu bytes cannot send %zu", body.size(), length);
        // The request views length bytes of the buffer, so a larger value would read past its end.
        length = body.size();
    }
    // The first attempt goes out transformed; the second sends those very bytes again.
    if (!useFallback) body = TransformPayload(std::move(body));
    const std::string& host = useFallback ? m_strFallbackHost : m_strServiceHost;

    net::PostRequest request;
    request.url = PageUrl(host, path);
    // Only a view: body must stay untouched until net::Post returns, and it is moved on only after
    // that.
    request.body = std::string_view(body.data(), length);
    request.userAgent = m_bUseAgentString ? kBrowserAgent : "";
    request.timeouts = m_timeouts;
    request.totalMs = m_totalMs;
    request.maxBody = kMaxAnswer;
    request.abort = m_abort;

    net::PostResult answer;
    // With no address nothing is sent and status stays 0, so a bad host is handled like an
    // unreachable one.
    if (request.url.empty()) answer.error = "the host \"" + host + "\" is no web address";
    else answer = net::Post(request);
    if (answer.status != 0) LogPrintf("result : %d", static_cast<int>(answer.status));
    if (answer.status == 500) return kOffline;
    // A cut or overlong answer fails Whole() and falls through to the second attempt despite its
    // status 200.
    if (answer.status == 200 && answer.Whole()) {
        if (answer.contentLength < 0) return {};
        std::vector<char> bytes(answer.body.begin(), answer.body.end());
        bytes = TransformPayload(std::move(bytes));
        // As text: up to a zero byte, in the legacy code page.
        std::string_view text(bytes.data(), bytes.size());
        // Without a zero byte find gives npos and the whole text stays.
        text = text.substr(0, text.find('\0'));
        std::string out;
        if (!platform::ConvertCodePage(text, platform::LegacyCodePage().c_str(), "UTF-8", out, "?"))
            out.clear();
        return out;
    }
    if (answer.status == 0 || !answer.error.empty())
        LogPrintf("web service: no usable answer from %s: %s", host.c_str(),
                  answer.error.empty() ? "no answer" : answer.error.c_str());
    // An aborted transfer looks like any other failure, so the check is asked again before the
    // fallback is tried.
    if (m_abort && m_abort()) return kOffline;
    if (!useFallback) return Post(path, std::move(body), length, true);
    return kOffline;
}

std::string EncodeFormValue(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : bytes) {
        // Where char is signed, a byte such as 0xB9 would be negative, pass the test below 0x20
        // and index kHex out of range.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '%' || c == '&' || c == '=' || c == '+') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// link and out must be different strings, because out is cleared before link is read.
bool ResolveUrnLink(CWebServiceClient& client, const std::string& link, std::string& out) {
    out.clear();
    if (!StartsWithNoCase(link, "urn://")) {
        out = link;
        return true;
    }
    std::string id;
    if (!platform::Utf8ToLegacy(link.substr(6), id)) {
        LogPrintf("link: the id of an urn link has characters the service cannot take");
        return false;
    }
    const std::string form = "guid=" + EncodeFormValue(id);
    const std::string answer =
        client.Post(res::LoadString(kStringResolvePath), std::vector<char>(form.begin(), form.end()), form.size());
    if (::strcasecmp(answer.c_str(), CWebServiceClient::kOffline) == 0) return false;
    const size_t valid = answer.find("Valid");
    // Valid="Y" takes nine characters, so this makes the three indexes below exist.
    if (valid == std::string::npos || answer.size() < valid + 9) return false;
    if (answer[valid + 6] != '"' || (answer[valid + 7] != 'Y' && answer[valid + 7] != 'y') ||
        answer[valid + 8] != '"')
        return false;
    const size_t url = answer.find("URL", valid + 9);
    if (url == std::string::npos || answer.size() < url + 5) return false;
    const size_t end = answer.find('"', url + 5);
    if (end == std::string::npos) return false;
    std::string address = answer.substr(url + 5, end - url - 5);
    if (!IsWebAddress(address)) {
        LogPrintf("link: the service resolved an urn link to no web address");
        return false;
    }
    out = std::move(address);
    return true;
}

// Plain links return before a client is made, which spares them reading the settings file.
bool ResolveUrnLink(const std::string& link, std::string& out) {
    if (!StartsWithNoCase(link, "urn://")) {
        out = link;
        return true;
    }
    CWebServiceClient client;
    return ResolveUrnLink(client, link, out);
}
