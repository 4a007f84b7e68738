#pragma once
// A private X server (Xvfb) for tests that show windows.

#include <string>

#include "testing/kvrfixture/child_process.h"

namespace kvrfixture {

class VirtualDisplay {
public:
    // Starts Xvfb with the screen size given as "WxHxDEPTH"; Display() is empty on failure.
    explicit VirtualDisplay(const std::string& screen = "1280x1024x24");
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& Display() const { return m_display; }
    // Why the start failed.
    const std::string& Error() const { return m_error; }

private:
    ChildProcess m_server;
    // The server writes its display number into this pipe and dies when it finds the pipe
    // closed, so the read end stays open for the server's whole life.
    int m_numberFd = -1;
    std::string m_display;
    std::string m_error;
};

}  // namespace kvrfixture
