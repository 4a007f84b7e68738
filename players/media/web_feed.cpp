#include "players/media/web_feed.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "net/session.h"
#include "net/stream_get.h"
#include "platform/thread.h"

namespace movie {

struct WebFeed::State {
    std::string url;
    WebFeedOptions options;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;

    // What the first answer said.
    bool answered = false;
    bool ranges = false;
    int64_t size = -1;

    // Bytes [start, start + held) waiting for the reader, held from `head` in `bytes`.
    uint64_t start = 0;
    std::vector<uint8_t> bytes;
    size_t head = 0;
    // Moves with every seek that drops what is held; a transfer of an older one stops.
    uint64_t generation = 0;
    bool ended = false;   // the body's last byte is held
    bool failed = false;  // the transfer broke off and cannot go on
    bool timedOut = false;
    std::string error;

    size_t Held() const { return bytes.size() - head; }
    uint64_t FetchFrom() const { return start + Held(); }

    void Drop(size_t n) {
        head += n;
        start += n;
        if (head == bytes.size()) {
            bytes.clear();
            head = 0;
        } else if (head > (1u << 20) && head > bytes.size() / 2) {
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
    }

    // A server serving ranges is asked for more once the reader has taken half the window;
    // one that does not is read once, without pause.
    bool WantsTransfer(bool firstDone) const {
        if (stopped || ended || failed) return false;
        if (!ranges) return !firstDone;
        return Held() <= options.window / 2;
    }

    void Fail(const std::string& why) {
        failed = true;
        error = why;
    }

    void Run();
    // One transfer from FetchFrom(); called with the lock held, returns with it held.
    void Transfer(std::unique_lock<std::mutex>& lock);
};

namespace {

std::string Describe(const net::StreamResult& r) {
    if (r.end == net::StreamEnd::kRefused) return "the server answered " + std::to_string(r.status);
    return r.error.empty() ? std::string(net::StreamEndName(r.end)) : r.error;
}

}  // namespace

void WebFeed::State::Transfer(std::unique_lock<std::mutex>& lock) {
    const uint64_t from = FetchFrom();
    const uint64_t myGeneration = generation;
    const bool first = !answered;
    bool rangeRefused = false;
    lock.unlock();

    net::StreamRequest request;
    request.url = url;
    // The first request asks for the whole body as a range: a 206 tells that the server
    // serves ranges, in one round trip with the body's first bytes.
    request.headers.push_back("Range: bytes=" + std::to_string(from) + "-");
    request.timeouts = options.timeouts;
    request.bufferSize = 64 * 1024;
    request.abort = [this, myGeneration] {
        std::lock_guard guard(mutex);
        return stopped || generation != myGeneration;
    };
    request.acceptStatus = [](long status) { return status == 200 || status == 206; };
    request.acceptHead = [&, this](const net::AnswerHead& answer) {
        std::lock_guard guard(mutex);
        if (generation != myGeneration) return false;
        int64_t firstByte = -1, lastByte = -1, total = -1;
        const bool partial =
            answer.status == 206 &&
            net::ParseContentRange(answer.contentRange, firstByte, lastByte, total);
        if (first) {
            answered = true;
            ranges = partial && firstByte == 0;
            if (ranges) {
                size = total;
            } else if (answer.status == 200 && !answer.contentLength.empty()) {
                size = std::strtoll(answer.contentLength.c_str(), nullptr, 10);
            }
            if (answer.status == 206 && !ranges) {
                rangeRefused = true;
                return false;
            }
            changed.notify_all();
            return true;
        }
        // Later requests go on where the held bytes end, and only a range answer does.
        if (!partial || static_cast<uint64_t>(firstByte) != from) {
            rangeRefused = true;
            return false;
        }
        return true;
    };
    request.sink = [this, myGeneration](const uint8_t* data, size_t n) {
        std::lock_guard guard(mutex);
        if (stopped || generation != myGeneration) return false;
        bytes.insert(bytes.end(), data, data + n);
        changed.notify_all();
        if (!ranges && Held() > options.wholeBodyLimit) {
            Fail("the body is longer than " + std::to_string(options.wholeBodyLimit) +
                 " bytes and the server serves no ranges");
            return false;
        }
        // Enough read ahead: the rest is asked for when the reader needs it.
        return !ranges || Held() < options.window;
    };

    const net::StreamResult result = net::StreamGet(request);
    lock.lock();
    if (stopped || generation != myGeneration || failed) return;
    const uint64_t reached = FetchFrom();
    if (size >= 0 && reached >= static_cast<uint64_t>(size)) {
        // The last byte came, also when the window filled with it.
        ended = true;
        return;
    }
    switch (result.end) {
        case net::StreamEnd::kComplete:
            if (size < 0 || reached >= static_cast<uint64_t>(size)) {
                ended = true;
            } else if (!ranges || result.received == 0) {
                Fail("the body ended at byte " + std::to_string(reached) + " of " +
                     std::to_string(size));
            }
            // A range answer cut short goes on from where it stopped at the next transfer.
            break;
        case net::StreamEnd::kStopped:
            break;  // the window is full
        case net::StreamEnd::kRefused:
            Fail(rangeRefused
                     ? "the server did not answer the range from byte " + std::to_string(from)
                     : Describe(result));
            break;
        case net::StreamEnd::kTimedOut:
            if (first && !answered) timedOut = true;
            Fail(Describe(result));
            break;
        default:
            // A broken connection after some bytes of a ranged body is asked again from there;
            // one that brought nothing new, or a body that cannot be asked again, ends the feed.
            if (!ranges || result.received == 0) Fail(Describe(result));
            break;
    }
}

void WebFeed::State::Run() {
    std::unique_lock lock(mutex);
    bool firstDone = false;
    while (!stopped) {
        if (!WantsTransfer(firstDone)) {
            changed.wait(lock);
            continue;
        }
        Transfer(lock);
        firstDone = true;
        changed.notify_all();
    }
}

WebFeed::WebFeed(std::string url, WebFeedOptions options) : m_state(std::make_shared<State>()) {
    m_state->url = std::move(url);
    m_state->options = options;
}

WebFeed::~WebFeed() { Stop(); }

bool WebFeed::Open(int waitMs) {
    std::shared_ptr<State> state = m_state;
    platform::Thread worker([state] { state->Run(); });
    // The thread holds the state; a feed gone while it waits on a server leaves it to end.
    worker.Detach();
    std::unique_lock lock(state->mutex);
    const bool settled =
        state->changed.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)),
                                [&] { return state->answered || state->failed || state->stopped; });
    if (state->answered) return true;
    if (!settled) {
        state->timedOut = true;
        state->Fail("no answer within " + std::to_string(waitMs) + " ms");
        state->stopped = true;
        state->changed.notify_all();
    }
    if (state->error.empty()) state->error = "stopped";
    return false;
}

bool WebFeed::ServesRanges() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->ranges;
}

int64_t WebFeed::Size() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->size;
}

std::string WebFeed::Error() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->error;
}

bool WebFeed::TimedOut() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->timedOut;
}

uint64_t WebFeed::Position() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->start;
}

bool WebFeed::Seek(uint64_t offset) {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    if (s.size >= 0 && offset > static_cast<uint64_t>(s.size)) return false;
    if (offset >= s.start && offset <= s.FetchFrom()) {
        // Within what is held (or where the next bytes come): the transfer goes on.
        s.Drop(static_cast<size_t>(offset - s.start));
        return true;
    }
    if (!s.ranges) return false;
    ++s.generation;
    s.bytes.clear();
    s.head = 0;
    s.start = offset;
    s.ended = s.size >= 0 && offset == static_cast<uint64_t>(s.size);
    s.failed = false;
    s.error.clear();
    s.changed.notify_all();
    return true;
}

WebFeed::ReadEnd WebFeed::ReadSome(size_t max, std::vector<uint8_t>& out,
                                   const std::function<bool()>& interrupted) {
    State& s = *m_state;
    out.clear();
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.stopped) return ReadEnd::kInterrupted;
        if (s.Held() > 0) {
            const size_t n = std::min(max, s.Held());
            out.assign(s.bytes.begin() + static_cast<std::ptrdiff_t>(s.head),
                       s.bytes.begin() + static_cast<std::ptrdiff_t>(s.head + n));
            s.Drop(n);
            s.changed.notify_all();
            return ReadEnd::kData;
        }
        if (s.ended) return ReadEnd::kEnd;
        if (s.failed) return ReadEnd::kFailed;
        if (interrupted && interrupted()) return ReadEnd::kInterrupted;
        s.changed.wait_for(lock, std::chrono::milliseconds(interrupted ? 10 : 1000));
    }
}

void WebFeed::Stop() {
    std::lock_guard lock(m_state->mutex);
    m_state->stopped = true;
    m_state->changed.notify_all();
}

}  // namespace movie
