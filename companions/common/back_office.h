#pragma once
// The updater's exchanges with its back office: the handshake an update server answers to
// prove itself (CServerCheck), form posts to the back office itself with one retry on its
// second host, and the probe that tells an offline machine from failing servers. Bodies and
// replies pass through the message scrambler; every request is a net::Post, bounded in time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/http.h"

namespace backoffice {

inline constexpr const char* kOffline = "OFFLINE";
inline constexpr const char* kResultError = "RESULT_ERR";
inline constexpr const char* kHandshakePage = "/backoffice/usc.asp";
// The agent text of requests when UseAgentString is on.
inline constexpr const char* kBrowserAgent =
    "Mozilla/4.0+(compatible;+MSIE+7.0;+Windows+NT+5.1;+Mozilla/4.0+(compatible;+MSIE+6.0;+Windows+NT+5.1;+SV1))";
// How long a handshake is waited for, and the longest reply read.
inline constexpr int kHandshakeWaitMs = 5000;
inline constexpr size_t kMaxReply = 64 * 1024;

// The hosts of vs.ini [Update], else the build's.
struct Hosts {
    std::string backOffice1, backOffice2, portal1, portal2;
    static Hosts FromSettings();
};

// What one handshake's worker owns with its caller; a worker that outlives the caller's
// wait keeps it alive and finds `abort` set.
struct RequestBlock {
    std::string host;  // "scheme://name:port" (or a bare name: http, port 80)
    std::string page;
    std::vector<uint8_t> body;
    int plainAgent = 0;
    int useAgentString = 1;
    net::Timeouts timeouts;
    int totalMs = 60000;
    std::string reply;
    std::atomic<bool> abort{false};
};

// The worker of a handshake: 0 after a complete exchange, 1 otherwise; the block's reply is
// the plain text, "OFFLINE" or "RESULT_ERR".
int RequestThreadProc(const std::shared_ptr<RequestBlock>& block);

}  // namespace backoffice

class CBackOfficeRequest {
public:
    // Back-office hosts from the settings; UseAgentString from vs.ini.
    CBackOfficeRequest();
    CBackOfficeRequest(std::string firstHost, std::string secondHost, int useAgentString);
    virtual ~CBackOfficeRequest();

    // "p1=<first>&p2=<second>" to the handshake page of `host`, waited for 5000 ms.
    std::string PostHandshake(const std::string& host, const std::string& first, const std::string& second,
                              int plainAgent);
    std::string RunTimed(const std::string& host, const std::string& page, std::vector<uint8_t> body,
                         int plainAgent);
    // A form to a page of the back office: attempt 0 the first host (the body scrambled
    // first), attempt 1 the second (the body as it comes). The reply's text, or "OFFLINE".
    std::string PostForm(const std::string& page, std::vector<uint8_t> body, int attempt = 0);

    // Shorter bounds, for tests.
    void SetTimeouts(const net::Timeouts& timeouts, int totalMs, int handshakeWaitMs = backoffice::kHandshakeWaitMs);

private:
    std::string m_strFirstHost, m_strSecondHost;
    int m_nUseAgentString = 1;
    net::Timeouts m_timeouts;
    int m_totalMs = 60000;
    int m_waitMs = backoffice::kHandshakeWaitMs;
};

class CServerCheck {
public:
    virtual ~CServerCheck() = default;
    // New challenges from our own 15-bit generator, seeded from the time, as sent ("%f").
    void MakeChallenge();
    // 0 genuine, 1 refused, 2 offline.
    int Check(const std::string& listUrl);
    // Why the last Check refused the server (empty after any other result).
    const std::string& RefusalReason() const { return m_reason; }
    static double Answer(double first, double second);
    double First() const { return m_dFirst; }
    double Second() const { return m_dSecond; }
    // The request object Check uses (tests shorten its bounds).
    CBackOfficeRequest& Request() { return m_request; }

private:
    double m_dFirst = 0, m_dSecond = 0;
    CBackOfficeRequest m_request;
    std::string m_reason;
};

// The host of an "http://" address: the text before the first "/" after the scheme; "" when
// no "/" follows.
std::string ExtractHost(const std::string& url);
// "%f" and reading it back, in the C locale whatever the user's.
std::string FormatDouble(double value);
double ParseDouble(const std::string& text);

// What the reachability probe found; owned by its caller and the probe together.
struct ProbeResults {
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    std::atomic<bool> done{false};
};
// POSTs nothing to "/" of both portals; any HTTP answer counts as reachable. Logs
// "con D : %d N : %d". Returns 0.
int ProbeInternetThread(const std::shared_ptr<ProbeResults>& results, const backoffice::Hosts& hosts,
                        const net::Timeouts& timeouts = net::Timeouts(), int totalMs = 60000);
