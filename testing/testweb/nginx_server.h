#pragma once
// A private nginx on a free loopback port serving a folder of fixtures, for tests of
// HTTP reading. The server runs as the current user from a temporary folder that holds
// its config, pid, logs and temp files, and it is stopped on destruction.

#include <sys/types.h>

#include <memory>
#include <string>

namespace kvrfixture {
class TempDir;
}

namespace testweb {

struct NginxOptions {
    std::string root;        // folder to serve (absolute path)
    bool ranges = true;      // false: "max_ranges 0", ranges are answered with 200
    std::string limit_rate = "";  // e.g. "16k" for a slow server; empty for none
    // More "location" blocks of the server, as nginx reads them (redirects, refused methods).
    std::string locations = "";
    std::string nginx = "/usr/sbin/nginx";
    int max_ranges = -1;  // above 0: requests with more ranges are answered with 200
    // Serves https with a certificate made for the run and signed by nothing this machine
    // trusts (Url gives https addresses).
    bool untrusted_tls = false;
};

// The server is killed with the thread that started it (PR_SET_PDEATHSIG), so even a
// crashing test leaves none behind: start it from the thread that outlives its use.
class NginxServer {
public:
    // Starts the server and waits (bounded) until it accepts connections.
    // Throws std::runtime_error with the server's error log when it does not come up.
    explicit NginxServer(NginxOptions options);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:PORT/" + path (path without a leading slash).
    std::string Url(const std::string& path) const;
    // The server's folder (config, logs) and its error log's text.
    const std::string& folder() const;
    std::string ErrorLog() const;
    bool running() const { return m_pid > 0; }
    // Stops the server and waits for it; safe to call more than once.
    void Stop();

private:
    bool StartOnce();
    NginxOptions m_options;
    std::unique_ptr<kvrfixture::TempDir> m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
};

// A port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

// True once a TCP connection to 127.0.0.1:port succeeds.
bool CanConnect(int port);

}  // namespace testweb
