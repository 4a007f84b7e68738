/*
 * Decides how the fake back office answers a request that its recording server hands over. Serve
 * first splits form pages from the handshake page; for the latter it unscrambles the body, works
 * out the right answer from the two challenges, then sends it or a chosen distortion of it. The
 * setters and Serve share the settings under one mutex, so a test can change the behaviour between
 * requests.
 */
#include "testing/testweb/back_office_server.h"

#include <cstdio>

#include "companions/common/back_office.h"
#include "companions/common/back_office_keys.h"
#include "companions/common/message_scrambler.h"

namespace testweb {

namespace {

// Plain makes this same call to unscramble, so the transform has to be its own inverse.
std::string Scrambled(const std::string& text) {
    const std::vector<uint8_t> bytes = ScrambleBuffer(std::vector<uint8_t>(text.begin(), text.end()));
    return std::string(bytes.begin(), bytes.end());
}

// The value of "name=" in a form body, "" when missing.
std::string Field(const std::string& body, const std::string& name) {
    // A match counts only at the start or after '&': for "p1" in "xp1=5&p1=7" the hit at 1 is
    // skipped and the one at 6 gives "7".
    size_t at = body.find(name + "=");
    while (at != std::string::npos && at != 0 && body[at - 1] != '&') at = body.find(name + "=", at + 1);
    if (at == std::string::npos) return {};
    const size_t start = at + name.size() + 1;
    // For the last field find gives npos, and substr stops at the end of the body.
    return body.substr(start, body.find('&', start) - start);
}

}  // namespace

// m_server is declared last, so the settings Serve reads exist before it starts and outlive it.
TestBackOffice::TestBackOffice() : m_server([this](const RecordedRequest& r) { return Serve(r); }) {}

void TestBackOffice::SetHandshake(Handshake kind, int delayMs, int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handshake = kind;
    m_delayMs = delayMs;
    m_status = status;
}

void TestBackOffice::SetForm(int status, const std::string& reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_formStatus = status;
    m_formReply = reply;
}

std::string TestBackOffice::Plain(const RecordedRequest& request) {
    const std::vector<uint8_t> bytes = ScrambleBuffer(std::vector<uint8_t>(request.body.begin(), request.body.end()));
    return std::string(bytes.begin(), bytes.end());
}

// Holds the mutex throughout, so it must not call the setters.
Answer TestBackOffice::Serve(const RecordedRequest& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (request.Path() != backoffice::kHandshakePage) {
        if (m_formStatus == 0) return Answer::Held();
        return Answer::Http(m_formStatus, m_formStatus == 200 ? Scrambled(m_formReply) : "no");
    }
    const std::string plain = Plain(request);
    const double p1 = ParseDouble(Field(plain, "p1")), p2 = ParseDouble(Field(plain, "p2"));
    const std::string answer = FormatDouble(backoffice::HandshakeAnswer(p1, p2));
    Answer a;
    switch (m_handshake) {
    case Handshake::kGenuine: a = Answer::Http(200, Scrambled(answer)); break;
    case Handshake::kEcho: a = Answer::Http(200, request.body); break;
    case Handshake::kFirstEight: a = Answer::Http(200, Scrambled(answer.substr(0, 8) + "|other")); break;
    case Handshake::kWrong:
        // The added 0.01 keeps the answer wrong even when p1 equals p2.
        a = Answer::Http(200, Scrambled(FormatDouble(backoffice::HandshakeAnswer(p2, p1) + 0.01)));
        break;
    case Handshake::kShort4: a = Answer::Http(200, Scrambled(answer.substr(0, 4))); break;
    case Handshake::kShort5: a = Answer::Http(200, Scrambled("0.123")); break;
    case Handshake::kNoLength: a = Answer::Http(200, Scrambled(answer), -1); break;
    case Handshake::kChunked: {
        const std::string body = Scrambled(answer);
        char size[16];
        // Chunk sizes are hexadecimal: 20 bytes are announced as "14".
        snprintf(size, sizeof size, "%zx", body.size());
        a = Answer::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                        std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n");
        break;
    }
    case Handshake::kLyingLength: a = Answer::Http(200, Scrambled(answer), 64ll << 20); break;
    case Handshake::kStatus: a = Answer::Http(m_status, "error"); break;
    case Handshake::kHeld: return Answer::Held();
    case Handshake::kReset: return Answer::Reset();
    }
    // Held and reset answers return earlier, and form pages too, so the delay applies to none of
    // them.
    a.delayMs = m_delayMs;
    return a;
}

}  // namespace testweb
