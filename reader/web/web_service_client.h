#pragma once
// The reader's one client of its web service: a form body is posted to a page of the
// service and the answer comes back as text, or as "OFFLINE" when no usable answer came. A
// first attempt that fails other than by status 500 is made once more on the fallback host.
// The call blocks; its callers choose the thread.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "net/http.h"
#include "sysinfo/machine_info.h"

class CWebServiceClient {
public:
    static constexpr const char* kOffline = "OFFLINE";
    // The agent text sent when [Connect] UseAgentString is set.
    static constexpr const char* kBrowserAgent =
        "Mozilla/4.0+(compatible;+MSIE+7.0;+Windows+NT+5.1;+Mozilla/4.0+(compatible;+MSIE+6.0;+Windows+NT+5.1;+SV1))";
    // The longest answer read; a longer one is a failed answer.
    static constexpr size_t kMaxAnswer = 1 << 20;

    // The service host from the language library, the fallback host and the agent choice
    // from the settings file ([Connect] FallbackHost, default the service host; UseAgentString).
    CWebServiceClient();
    // A host is "name" (http, port 80), "name:port" or "scheme://name[:port]".
    CWebServiceClient(std::string serviceHost, std::string fallbackHost, bool useAgentString);
    virtual ~CWebServiceClient();
    CWebServiceClient(const CWebServiceClient&) = delete;
    CWebServiceClient& operator=(const CWebServiceClient&) = delete;

    // Posts the first `length` bytes of body to `path` and returns the text of a status 200
    // answer (in the legacy code page, none when the answer names no length) or "OFFLINE".
    // useFallback is set only by the client's own second attempt.
    std::string Post(const std::string& path, std::vector<char> body, size_t length, bool useFallback = false);

    // Asked during every transfer; true ends it (the call then gives "OFFLINE").
    void SetAbortCheck(std::function<bool()> abort) { m_abort = std::move(abort); }
    void SetTimeouts(const net::Timeouts& timeouts, int totalMs);

    // The transform of outgoing bodies and incoming answers, one operation both ways: the
    // identity, kept as one function so that another can take its place.
    static std::vector<char> TransformPayload(std::vector<char> payload);

    // The machine's network adapter address ("%02x" x 6; of several, the last one) and the
    // host's address, each found once per client and kept; empty when none is found (and
    // then looked for again at the next call).
    std::string GetMacAddress();
    std::string GetIPAddress();
    // Where the two come from: the system's interface list and host name unless replaced.
    void SetNetworkSources(machine::InterfaceSource interfaces, machine::HostResolver resolver);

    const std::string& ServiceHost() const { return m_strServiceHost; }
    const std::string& FallbackHost() const { return m_strFallbackHost; }
    // The address of a page on a host ("" when the host is no http or https address).
    static std::string PageUrl(const std::string& host, const std::string& path);

private:
    std::string m_strServiceHost;
    std::string m_strFallbackHost;
    bool m_bUseAgentString = true;
    std::function<bool()> m_abort;
    net::Timeouts m_timeouts;
    int m_totalMs = 60000;
    std::string m_strMacAddress;
    std::string m_strIPAddress;
    machine::InterfaceSource m_interfaces = machine::ListInterfaces;
    machine::HostResolver m_resolver = machine::ResolveHostName;
};

// Resolves a link: a target that does not start with "urn://" (in any case) comes back as
// it is, with true. An "urn://" target is asked of the service; its answer must say
// Valid="Y" and give an http or https URL="...", else the result is false and "".
bool ResolveUrnLink(CWebServiceClient& client, const std::string& link, std::string& out);
// The same with a client of the reader's settings.
bool ResolveUrnLink(const std::string& link, std::string& out);

// The id of an "urn://" link as it goes into the form body: "%", "&", "=", "+" and control
// bytes percent-encoded, so that no id can add fields to the request.
std::string EncodeFormValue(const std::string& bytes);
