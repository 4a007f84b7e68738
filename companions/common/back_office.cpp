/*
 * Posts requests to update servers, the back office and two portals, and reduces what comes back
 * to a reply text or a small number. CServerCheck makes two random numbers, sends them through
 * CBackOfficeRequest to the server that holds the update list, and accepts that server when its
 * answer matches the one computed here. This exchange runs on a worker thread that shares its
 * state with the caller, so the caller can stop waiting; PostForm and the portal probe block the
 * thread that calls them.
 */
#include "companions/common/back_office.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <thread>

#include "companions/common/back_office_keys.h"
#include "companions/common/companion_utils.h"
#include "companions/common/message_scrambler.h"
#include "companions/common/update_log.h"
#include "net/post.h"
#include "net/url.h"
#include "platform/ini.h"
#include "platform/paths.h"

namespace backoffice {

namespace {

// The address of a page on a host given as "name", "name:port" or "scheme://name[:port]".
std::string PageAddress(const std::string& host, const std::string& page) {
    // An empty result means there is no usable address, and the callers then send nothing. Host
    // "name:81/" with page "x" becomes "name:81/x" behind the default http scheme.
    if (host.empty()) return {};
    std::string url = host.find("://") == std::string::npos ? "http://" + host : host;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += page.empty() || page[0] != '/' ? "/" + page : page;
    net::UrlParts parts;
    if (!net::SplitUrl(url, parts) || parts.host.empty() || (parts.scheme != "http" && parts.scheme != "https"))
        return {};
    return url;
}

// Reply bytes as text: up to a zero byte, at most `length` bytes.
std::string ReplyText(const std::vector<uint8_t>& bytes, size_t length) {
    // The five bytes "OK", zero, "zz" give "OK". Without a zero byte find returns npos, and substr
    // then takes the whole text.
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min(length, bytes.size()));
    return std::string(text.substr(0, text.find('\0')));
}

// The end of a handshake: the reply set and the waiting caller told.
struct Waiter {
    std::mutex mutex;
    std::condition_variable ended;
    // Guarded by the mutex, this flag keeps the outcome when the worker finishes before the caller
    // starts to wait; the notification alone would be lost.
    bool done = false;
};

}  // namespace

Hosts Hosts::FromSettings() {
    platform::IniFile ini(platform::JoinPath(platform::ConfigDir(), "vs.ini"));
    ini.Load();
    Hosts h;
    h.backOffice1 = ini.GetString("Update", "BackOffice1", kDefaultBackOffice1);
    h.backOffice2 = ini.GetString("Update", "BackOffice2", kDefaultBackOffice2);
    h.portal1 = ini.GetString("Update", "Portal1", kDefaultPortal1);
    h.portal2 = ini.GetString("Update", "Portal2", kDefaultPortal2);
    return h;
}

// Each exit sets the block's reply, and RunTimed reads it only after joining the worker, so the
// field needs no lock.
int RequestThreadProc(const std::shared_ptr<RequestBlock>& block) {
    RequestBlock& b = *block;
    const std::string url = PageAddress(b.host, b.page);
    const std::vector<uint8_t> scrambled = ScrambleBuffer(std::move(b.body));
    b.body.clear();
    UpdateLogPrintf("uc openr b");
    if (url.empty()) {
        UpdateLogPrintf("uc sendr off");
        b.reply = kOffline;
        return 1;
    }
    net::PostRequest request;
    request.url = url;
    request.body = std::string_view(reinterpret_cast<const char*>(scrambled.data()), scrambled.size());
    request.userAgent = b.useAgentString && !b.plainAgent ? kBrowserAgent : "";
    request.timeouts = b.timeouts;
    request.totalMs = b.totalMs;
    request.maxBody = kMaxReply;
    // Capturing the shared pointer keeps the flag alive for the request even after RunTimed has
    // stopped waiting and returned.
    request.abort = [block] { return block->abort.load(); };
    const net::PostResult answer = net::Post(request);
    if (answer.status == 0) {
        // No answer came: the request could not be sent.
        UpdateLogPrintf("uc sendr off");
        b.reply = kOffline;
        return 1;
    }
    UpdateLogPrintf("gd3-%d", static_cast<int>(answer.status));
    // Check turns OFFLINE into 2 and RESULT_ERR into 1, so an error status counts as a server out
    // of reach, not as one refused.
    if (answer.status != 200) {
        UpdateLogPrintf("uc status err %d", static_cast<int>(answer.status));
        b.reply = kOffline;
        return 1;
    }
    if (answer.overBound || (answer.end != net::StreamEnd::kComplete && !answer.shortBody)) {
        // The answer broke off, or would not end, after its head.
        UpdateLogPrintf("uc sendr except");
        UpdateLogPrintf("%d: %.1000s", answer.code, answer.error.c_str());
        b.reply = kOffline;
        return 1;
    }
    // The reply's length is what arrived; an answer without Content-Length counts as short
    // unless it came in chunks, which are judged by what they held.
    const size_t length = answer.contentLength < 0 && !answer.chunked ? 0 : answer.body.size();
    // A 4-byte answer fails here, and so does a 20-byte one that had no Content-Length and was not
    // chunked, because its length was set to 0.
    if (length < 5) {
        UpdateLogPrintf("uc return err %d", static_cast<int>(length));
        b.reply = kResultError;
        return 1;
    }
    // The same ScrambleBuffer call that encoded the request body decodes the reply.
    std::vector<uint8_t> plain = ScrambleBuffer(answer.body);
    b.reply = ReplyText(plain, length);
    UpdateLogPrintf("uc done");
    return 0;
}

}  // namespace backoffice

using namespace backoffice;

CBackOfficeRequest::CBackOfficeRequest() {
    const Hosts hosts = Hosts::FromSettings();
    m_strFirstHost = hosts.backOffice1;
    m_strSecondHost = hosts.backOffice2;
    m_nUseAgentString = companions::ReadUseAgentString();
}

CBackOfficeRequest::CBackOfficeRequest(std::string firstHost, std::string secondHost, int useAgentString)
    : m_strFirstHost(std::move(firstHost)), m_strSecondHost(std::move(secondHost)), m_nUseAgentString(useAgentString) {}

CBackOfficeRequest::~CBackOfficeRequest() = default;

// The first two bounds go to the network request, the third limits how long RunTimed waits for its
// worker. With the defaults of 60000 and 5000 ms the caller gives up long before the request's own
// total runs out.
void CBackOfficeRequest::SetTimeouts(const net::Timeouts& timeouts, int totalMs, int handshakeWaitMs) {
    m_timeouts = timeouts;
    m_totalMs = totalMs;
    m_waitMs = handshakeWaitMs;
}

// The values go in unescaped, which suits the digits and point that FormatDouble gives; an "&" in
// one would start a new field.
std::string CBackOfficeRequest::PostHandshake(const std::string& host, const std::string& first,
                                              const std::string& second, int plainAgent) {
    const std::string body = "p1=" + first + "&p2=" + second;
    return RunTimed(host, kHandshakePage, std::vector<uint8_t>(body.begin(), body.end()), plainAgent);
}

std::string CBackOfficeRequest::RunTimed(const std::string& host, const std::string& page,
                                         std::vector<uint8_t> body, int plainAgent) {
    auto block = std::make_shared<RequestBlock>();
    block->host = host;
    block->page = page;
    block->body = std::move(body);
    block->plainAgent = plainAgent;
    block->useAgentString = m_nUseAgentString;
    block->timeouts = m_timeouts;
    block->totalMs = m_totalMs;
    auto waiter = std::make_shared<Waiter>();
    // The worker owns the block and the waiter with its caller: one it outlives ends on its
    // own (its request stopped by the abort flag) and touches nothing else.
    std::thread worker([block, waiter] {
        RequestThreadProc(block);
        std::lock_guard<std::mutex> lock(waiter->mutex);
        waiter->done = true;
        waiter->ended.notify_all();
    });
    std::unique_lock<std::mutex> lock(waiter->mutex);
    // The predicate is checked before sleeping and after each wake-up, so an early finish or a
    // spurious wake-up is handled.
    if (!waiter->ended.wait_for(lock, std::chrono::milliseconds(m_waitMs), [&] { return waiter->done; })) {
        lock.unlock();
        UpdateLogPrintf("uc th die");
        // The abort flag tells the request to stop, and the detached worker may still write the
        // reply, so the reply is not read on this path.
        block->abort = true;
        worker.detach();
        return kOffline;
    }
    lock.unlock();
    worker.join();
    return block->reply;
}

std::string CBackOfficeRequest::PostForm(const std::string& page, std::vector<uint8_t> body, int attempt) {
    // The first attempt scrambles; the second sends those very bytes again.
    if (attempt == 0) body = ScrambleBuffer(std::move(body));
    const std::string& host = attempt == 0 ? m_strFirstHost : m_strSecondHost;
    net::PostRequest request;
    request.url = PageAddress(host, page);
    request.body = std::string_view(reinterpret_cast<const char*>(body.data()), body.size());
    request.timeouts = m_timeouts;
    request.totalMs = m_totalMs;
    request.maxBody = kMaxReply;
    net::PostResult answer;
    if (!request.url.empty()) answer = net::Post(request);
    if (answer.status != 0) UpdateLogPrintf("result : %d", static_cast<int>(answer.status));
    // A 500 ends the exchange at once; the second host is tried only after other failures of the
    // first attempt.
    if (answer.status == 500) return kOffline;
    if (answer.status == 200 && answer.Whole()) {
        // An answer without a length gives an empty text, which callers must tell apart from
        // OFFLINE.
        if (answer.contentLength < 0 && !answer.chunked) return {};
        return ReplyText(ScrambleBuffer(answer.body), answer.body.size());
    }
    // The body is already scrambled here, and attempt 1 skips that step, so both hosts get
    // identical bytes. Passing 1 also ends the recursion after one retry.
    if (attempt == 0) return PostForm(page, std::move(body), 1);
    return kOffline;
}

std::string ExtractHost(const std::string& url) {
    std::string rest = url;
    if (rest.size() >= 7 && ::strncasecmp(rest.c_str(), "http://", 7) == 0) rest = rest.substr(7);
    const size_t slash = rest.find('/');
    return slash == std::string::npos ? std::string() : rest.substr(0, slash);
}

std::string FormatDouble(double value) {
    // The largest double has 309 digits before the point; with sign, point and six decimals that
    // is 317 characters, so 400 are enough.
    char text[400];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return r.ec == std::errc() ? std::string(text, r.ptr) : std::string();
}

double ParseDouble(const std::string& text) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    // from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand.
    if (*p == '+') ++p;
    double value = 0;
    const auto r = std::from_chars(p, text.c_str() + text.size(), value);
    // Text without a number, or a number out of range, gives 0.0; anything after a valid number is
    // ignored.
    return r.ec == std::errc() ? value : 0.0;
}

void CServerCheck::MakeChallenge() {
    // A 15-bit generator of our own (the C library's range differs between systems).
    uint32_t state = static_cast<uint32_t>(std::time(nullptr));
    auto next = [&state] {
        // The unsigned state wraps modulo 2^32 by design, and bits 16 to 30 give a value from 0 to
        // 32767.
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    };
    // Going through the text rounds the number to the six decimals the server will see, so both
    // sides compute from the same value: 1/32767 is sent as "0.000031" and kept as 0.000031.
    m_dFirst = ParseDouble(FormatDouble(next() / 32767.0));
    m_dSecond = ParseDouble(FormatDouble(next() / 32767.0));
}

double CServerCheck::Answer(double first, double second) { return backoffice::HandshakeAnswer(first, second); }

int CServerCheck::Check(const std::string& listUrl) {
    MakeChallenge();
    // The list's own scheme, host and port, when its address has a host and a path.
    std::string host;
    net::UrlParts parts;
    // If the address fails this test, host stays empty, PageAddress yields nothing and the
    // handshake ends as OFFLINE, so Check returns 2.
    if (!ExtractHost(listUrl).empty() && net::SplitUrl(listUrl, parts))
        host = parts.scheme + "://" + parts.host + ":" + std::to_string(parts.port);
    m_reason.clear();
    const std::string reply = m_request.PostHandshake(host, FormatDouble(m_dFirst), FormatDouble(m_dSecond), 0);
    if (::strcasecmp(reply.c_str(), kResultError) == 0) {
        // A server that answers short, or without a length, cannot prove itself either.
        m_reason = "the answer was shorter than 5 bytes or named no length (RESULT_ERR)";
        return 1;
    }
    if (::strcasecmp(reply.c_str(), kOffline) == 0) return 2;
    const std::string expected = FormatDouble(Answer(m_dFirst, m_dSecond));
    // Eight characters cover "0.123456" in full, but only five decimals of "12.345678". A reply of
    // 5 to 7 bytes passes the worker's length test and is refused here.
    if (reply.size() >= 8 && expected.size() >= 8 && ::strncasecmp(reply.c_str(), expected.c_str(), 8) == 0) return 0;
    m_reason = "the answer does not fit the challenge";
    return 1;
}

int ProbeInternetThread(const std::shared_ptr<ProbeResults>& results, const Hosts& hosts,
                        const net::Timeouts& timeouts, int totalMs) {
    int found[2] = {0, 0};
    const std::string* portals[2] = {&hosts.portal1, &hosts.portal2};
    for (int i = 0; i < 2; ++i) {
        net::PostRequest request;
        request.url = PageAddress(*portals[i], "/");
        request.timeouts = timeouts;
        request.totalMs = totalMs;
        request.maxBody = kMaxReply;
        // A portal without a usable address is skipped and stays at 0, as if it had not answered.
        if (request.url.empty()) continue;
        // Any answer proves the way out; its status and body do not matter.
        found[i] = net::Post(request).status != 0 ? 1 : 0;
    }
    UpdateLogPrintf("con D : %d N : %d", found[0], found[1]);
    results->first = found[0];
    results->second = found[1];
    // Set last, so that whoever sees done as true also sees both final results.
    results->done = true;
    return 0;
}
