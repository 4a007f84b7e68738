#pragma once
// A back office on loopback for the updater's tests: it answers the handshake page
// "/backoffice/usc.asp" by unscrambling the challenges, computing the answer and scrambling
// its "%f" text, or misbehaves as told; other pages are form pages, answered with the status
// told (their scrambled bodies recorded). Built with the programs' own scrambler keys.
#include <mutex>
#include <string>
#include <vector>

#include "testing/testweb/recording_server.h"

namespace testweb {

class TestBackOffice {
public:
    enum class Handshake {
        kGenuine,     // the answer's "%f" text
        kEcho,        // the request's own bytes back
        kFirstEight,  // the answer's first 8 characters, then other text
        kWrong,       // a well-formed answer of other challenges
        kShort4,      // 4 bytes
        kShort5,      // 5 bytes: "0.123"
        kNoLength,    // the genuine answer without Content-Length
        kChunked,     // the genuine answer in chunks
        kLyingLength, // the genuine answer announced as 64 MiB
        kStatus,      // the status given, with a short body
        kHeld,        // accepted, never answered
        kReset,       // reset after the request
    };
    TestBackOffice();
    // The handshake's behaviour, answered after delayMs.
    void SetHandshake(Handshake kind, int delayMs = 0, int status = 500);
    // Form pages: the status given (0: never answered) and, for 200, this plain reply.
    void SetForm(int status, const std::string& reply = "TRUE");

    std::string Host() const { return m_server.Host(); }
    int port() const { return m_server.port(); }
    std::vector<RecordedRequest> Requests() const { return m_server.Requests(); }
    size_t RequestCount() const { return m_server.RequestCount(); }
    // A request's body unscrambled.
    static std::string Plain(const RecordedRequest& request);
    void Stop() { m_server.Stop(); }

private:
    Answer Serve(const RecordedRequest& request);
    mutable std::mutex m_mutex;
    Handshake m_handshake = Handshake::kGenuine;
    int m_delayMs = 0, m_status = 500, m_formStatus = 200;
    std::string m_formReply = "TRUE";
    RecordingServer m_server;
};

}  // namespace testweb
