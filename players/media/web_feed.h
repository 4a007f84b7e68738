#pragma once
// The bytes of a movie at a web address, read ahead on a thread of the feed's own through the
// program's HTTP client and handed to the media graph in order, from any offset it asks for.
// A server that serves byte ranges is read a window at a time (a paused movie holds no
// connection open) and can be sought; one that does not is read once, from its start.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/http.h"

namespace movie {

struct WebFeedOptions {
    net::Timeouts timeouts;
    // Bytes read ahead of the reader; a server that serves ranges is asked again for the rest
    // once half of them are read.
    size_t window = 4u << 20;
    // The most bytes held of a server that serves no ranges, whose body cannot be asked for
    // again: a longer body fails the feed once so much is waiting.
    size_t wholeBodyLimit = 256u << 20;
};

class WebFeed {
public:
    WebFeed(std::string url, WebFeedOptions options = {});
    // Ends the transfer; the feed's thread finishes on its own.
    ~WebFeed();
    WebFeed(const WebFeed&) = delete;
    WebFeed& operator=(const WebFeed&) = delete;

    // Begins reading at the start and waits up to waitMs for the server's answer. False, with
    // Error() saying why, when it refused, failed or did not answer in time.
    bool Open(int waitMs);
    bool ServesRanges() const;
    // The body's length, -1 when the server did not say.
    int64_t Size() const;
    std::string Error() const;
    // True when Open gave up waiting (the server did not answer in time).
    bool TimedOut() const;

    // Moves the read position. False when the server cannot serve it (no ranges, and the
    // bytes are not held) or it lies past the end.
    bool Seek(uint64_t offset);
    // The offset of the next byte ReadSome hands out.
    uint64_t Position() const;

    enum class ReadEnd { kData, kEnd, kFailed, kInterrupted };
    // Up to `max` bytes from the read position into `out`, waiting until some have come, the
    // body has ended, the feed failed or stopped, or `interrupted` (asked every few
    // milliseconds while it waits) answers true.
    ReadEnd ReadSome(size_t max, std::vector<uint8_t>& out,
                     const std::function<bool()>& interrupted = {});

    // Ends the transfer and every wait; reads answer kInterrupted from then on.
    void Stop();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace movie
