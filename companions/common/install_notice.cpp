/*
 * Fetches a short text over HTTP and turns the outcome into what the caller should display. The
 * head callback vets the announced length, the sink gathers the body up to a cap, and after the
 * transfer the refusal flag, the status and the way the stream ended choose between no change, the
 * failure text and the received text.
 */
#include "companions/common/install_notice.h"

#include "companions/common/companion_utils.h"
#include "companions/common/update_log.h"
#include "net/stream_get.h"

NoticeResult DownloadNotice(const std::string& url, bool useAgentString, bool withoutAgent,
                            const std::string& failureText) {
    NoticeResult result;
    net::StreamRequest request;
    request.url = url;
    request.userAgent = useAgentString && !withoutAgent ? kNoticeAgentString : "";
    request.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
    bool tooShort = false;
    std::string body;
    request.acceptHead = [&](const net::AnswerHead& head) {
        // Too short or of unknown length: nothing is shown.
        const std::string& length = head.contentLength;
        const bool number = !length.empty() && length.find_first_not_of("0123456789") == std::string::npos;
        // The size test runs first, so stoi sees at most two digits and a huge number cannot make
        // it throw: "4" is refused, "12" passes.
        if (!number || (length.size() < 3 && std::stoi(length) < 5)) {
            tooShort = true;
            return false;
        }
        return true;
    };
    request.sink = [&](const uint8_t* data, size_t size) {
        const size_t room = kMaxNoticeBytes - body.size();
        body.append(reinterpret_cast<const char*>(data), size < room ? size : room);
        return body.size() < kMaxNoticeBytes;
    };
    const net::StreamResult got = net::StreamGet(request);
    if (tooShort) return result;
    if (got.status != 0 && got.status != 200) {
        result.setText = true;
        result.text = failureText;
        return result;
    }
    // A body that reaches the cap makes the sink return false; kStopped is accepted so that the
    // cut text is still shown.
    if (got.status == 200 && (got.end == net::StreamEnd::kComplete || got.end == net::StreamEnd::kStopped)) {
        result.shown = result.setText = true;
        result.text = DisplayText(body);
        return result;
    }
    // Reached with status 0, when no HTTP answer was had, or when a 200 answer broke off midway;
    // the partial body is discarded.
    UpdateLogPrintf("%d: %.1000s", static_cast<int>(got.end), got.error.c_str());
    return result;
}
