#include "doclib/web_lbf_object.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "doclib/byte_source.h"
#include "doclib/kvr_parser.h"
#include "doclib/media_extract.h"
#include "doclib/services.h"
#include "doclib/web_timing.h"
#include "net/http.h"
#include "net/session.h"
#include "net/stream_get.h"
#include "net/url.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

std::mutex g_failMutex;
WebReadFailedHandler g_failHandler;

using Clock = std::chrono::steady_clock;

int64_t ElapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The time-outs of a request for `bytes` body bytes: its whole time is bounded by the floor
// and what the bytes take at the lowest rate.
net::Timeouts RequestTimeouts(const WebReadSettings& s, int64_t bytes) {
    net::Timeouts t{s.connectMs, s.stallMs};
    t.minBytesPerSecond = std::max(0, s.minBytesPerSecond);
    if (s.requestFloorMs > 0) {
        int64_t total = s.requestFloorMs;
        if (t.minBytesPerSecond > 0) total += std::max<int64_t>(0, bytes) * 1000 / t.minBytesPerSecond;
        t.totalMs = static_cast<int>(std::min<int64_t>(total, INT32_MAX));
    }
    return t;
}

// Why a partial answer's body cannot be the range it names: one encoded on the way is other
// bytes than the range's, and a Content-Length other than the range's length would cut or
// pad it. Empty when it can be.
std::string PartialAnswerFault(const net::AnswerHead& head) {
    std::string encoding = head.contentEncoding;
    for (char& c : encoding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!encoding.empty() && encoding != "identity")
        return "partial answer with Content-Encoding " + head.contentEncoding;
    int64_t first = 0, last = 0, total = 0;
    if (!head.contentLength.empty() && net::ParseContentRange(head.contentRange, first, last, total)) {
        char* end = nullptr;
        const long long length = std::strtoll(head.contentLength.c_str(), &end, 10);
        if (end == head.contentLength.c_str() || *end != '\0' || length != last - first + 1)
            return "partial answer of " + head.contentLength + " bytes for the range " + head.contentRange;
    }
    return {};
}

// Bytes of one area held in memory, seen at their place in the container.
class AreaSource final : public doclib::ByteSource {
public:
    AreaSource(int64_t size, int64_t start, const std::vector<uint8_t>& bytes)
        : m_size(size), m_start(start), m_bytes(bytes) {}
    int64_t Size() const override { return m_size; }
    bool ReadAt(int64_t offset, void* dst, size_t n) override {
        if (n == 0) return offset >= 0 && offset <= m_size;
        if (offset < m_start ||
            offset - m_start + static_cast<int64_t>(n) > static_cast<int64_t>(m_bytes.size()))
            return false;
        std::memcpy(dst, m_bytes.data() + (offset - m_start), n);
        return true;
    }

private:
    int64_t m_size;
    int64_t m_start;
    const std::vector<uint8_t>& m_bytes;
};

// Bytes of an area the open needs, counted from its marker byte, given what has arrived:
// the large areas (images, thumbnails, media, text) are read only up to their tables.
int64_t AreaBytesNeeded(uint8_t id, const std::vector<uint8_t>& got, int64_t areaLength,
                        uint16_t pages) {
    int64_t need = areaLength;
    switch (id) {
        case mkFileVersion:
        case mkTotalPage:
        case mkDefaultViewInfo:
        case mkCoverInfo:
        case mkImageSizeInfo:
        case mkFrustumTexture:
        case mkRasterImageInfo:
        case mkmetainfo:
        case mkStartPageIndexes:
        case mkTOCInfo:
        case mkMultimediaInfo:
        case mkLinkInfo:
        case mkAnnotationInfo:
            break;
        case mkRasterImage:
        case mkMultimediaContents:
            need = 9;
            break;
        case mkThumbnail:
            need = 1 + 4 + 4 * (static_cast<int64_t>(pages) + 1);
            break;
        case mkTextInfo:
            need = 11;
            if (got.size() >= 11) need += 128 * static_cast<int64_t>(got[9] | (got[10] << 8));
            break;
        default:
            need = 1;  // areas without a body the open reads: the marker byte only
    }
    return std::min(need, areaLength);
}

}  // namespace

void SetWebReadFailedHandler(WebReadFailedHandler handler) {
    std::lock_guard lock(g_failMutex);
    g_failHandler = std::move(handler);
}

namespace doclib {

// What every request of one web document needs; shared with its background threads.
struct WebLink {
    std::string url;  // the request address (path escaped)
    std::string agent;
    WebReadSettings settings;
    std::atomic<bool> webStop{false};
    void* owner = nullptr;  // for the failure report only
    WebReadFailedHandler handler;
    // Every request of the document goes over this session, on its kept connection.
    std::shared_ptr<net::Session> session = std::make_shared<net::Session>();
    // The server once let a request stall: later reads are not tried again and again.
    std::atomic<bool> stalled{false};
    // The server answered a multi-range request with something else than its parts.
    std::atomic<bool> noMultiRange{false};

    ~WebLink() { RecordIOCall(IDX_InternetCloseHandle, 0); }  // the session ends

    enum class Result { kOk, kNoRange, kReadFailed };
    using Sink = std::function<bool(const uint8_t*, size_t)>;  // false: enough has come

    std::vector<std::string> Headers(int64_t offset, int64_t length, bool reload) const {
        std::vector<std::string> lines = SplitLines(CWEBLBFObject::MakeExtHeader(offset, length));
        if (reload) {  // range reads bypass caches
            lines.push_back("Cache-Control: no-cache");
            lines.push_back("Pragma: no-cache");
        }
        return lines;
    }

    net::StreamRequest Request(std::vector<std::string> headers,
                               const std::function<bool()>& stop, int64_t bytes) {
        net::StreamRequest r;
        r.url = url;
        r.headers = std::move(headers);
        r.userAgent = agent;
        r.timeouts = RequestTimeouts(settings, bytes);
        r.abort = [this, stop] { return webStop.load() || (stop && stop()); };
        return r;
    }

    net::StreamResult Send(const net::StreamRequest& r) {
        const net::StreamResult res = session->Get(r);
        RecordWebCall(res.times, false);
        return res;
    }

    void ReportFailure() const {
        WebReadFailedHandler h = handler;
        if (!h) {
            std::lock_guard lock(g_failMutex);
            h = g_failHandler;
        }
        if (h) h(WM_WEBREADFAILED, owner, 0);
    }

    // A read that ended without its bytes: logged, and reported unless the reader stopped it.
    Result Failed(const net::StreamResult& res, const char* why = nullptr) {
        if (res.end == net::StreamEnd::kAborted) {
            WriteLog("Stop Read Internet File");
            return Result::kReadFailed;
        }
        if (why) {
            WriteLog("%s", why);
        } else if (res.end == net::StreamEnd::kTimedOut) {
            WriteLog("fail to read");
            if (!res.error.empty()) WriteLog("%s", res.error.c_str());
        } else
            WriteLog("read err = %s", res.error.empty() ? "short body" : res.error.c_str());
        if (res.end == net::StreamEnd::kTimedOut) stalled = true;
        ReportFailure();
        return Result::kReadFailed;
    }

    // True when a 206 answer's Content-Range starts at `offset` and brings `length` bytes,
    // or every byte up to the end of the file.
    static bool RangeMatches(const std::string& contentRange, int64_t offset, int64_t length) {
        int64_t first = 0, last = 0, total = 0;
        if (!net::ParseContentRange(contentRange, first, last, total)) return false;
        return first == offset && (last == offset + length - 1 || (last < offset + length - 1 && last == total - 1));
    }

    // Positions a request at `offset` (up to `tries` requests until one gets status 206 for
    // the range asked) and reads up to `length` bytes of its body into the sink.
    Result Get(int64_t offset, int64_t length, const Sink& sink,
               const std::function<bool()>& stop = {}) {
        if (offset < 0 || length < 0) return Result::kNoRange;
        if (length == 0) return Result::kOk;
        long lastStatus = 0;
        const int tries = stalled ? 1 : settings.tries;
        for (int attempt = 0; attempt < tries; ++attempt) {
            if (webStop) {
                WriteLog("Stop Read Internet File");
                return Result::kReadFailed;
            }
            bool headAccepted = false;
            bool wrongRange = false;
            bool enough = false;
            bool tooLong = false;
            std::string badBody;
            // A body of no announced length is held back until it has ended: only then is it
            // known not to run on past its range.
            bool holdBack = false;
            std::vector<uint8_t> held;
            int64_t got = 0;
            net::StreamRequest r = Request(Headers(offset, length, true), stop, length);
            r.acceptHead = [&](const net::AnswerHead& head) {
                if (head.status != 206) return false;
                // Another range than the one asked would hand wrong bytes on as this one.
                if (!RangeMatches(head.contentRange, offset, length)) {
                    wrongRange = true;
                    return false;
                }
                // So would a body that is not the range's bytes as they stand.
                badBody = PartialAnswerFault(head);
                if (!badBody.empty()) return false;
                holdBack = head.contentLength.empty();
                return headAccepted = true;
            };
            r.sink = [&](const uint8_t* data, size_t n) {
                // The body is the range's bytes and no more: one that runs on past it is not
                // the range (a whole file under a range's head), and fails the read.
                if (static_cast<int64_t>(n) > length - got) {
                    tooLong = true;
                    return false;
                }
                got += static_cast<int64_t>(n);
                if (holdBack) {
                    held.insert(held.end(), data, data + n);
                    return true;
                }
                if (!sink(data, n)) enough = true;
                return !enough;
            };
            const net::StreamResult res = Send(r);
            if (headAccepted && !tooLong && (got == length || enough)) {
                stalled = false;
                if (!held.empty()) sink(held.data(), held.size());
                return Result::kOk;
            }
            if (wrongRange || !badBody.empty() || tooLong) {
                if (wrongRange)
                    WriteLog("range %lld-%lld answered as \"%s\"", static_cast<long long>(offset),
                             static_cast<long long>(offset + length - 1), res.head.contentRange.c_str());
                else if (tooLong)
                    WriteLog("range %lld-%lld answered with a longer body", static_cast<long long>(offset),
                             static_cast<long long>(offset + length - 1));
                else
                    WriteLog("range %lld-%lld refused: %s", static_cast<long long>(offset),
                             static_cast<long long>(offset + length - 1), badBody.c_str());
                ReportFailure();
                return Result::kReadFailed;
            }
            // The answer came but its body did not, the reader stopped the read, or the
            // server let it stall: trying again would only wait as long once more.
            if (headAccepted || res.end == net::StreamEnd::kAborted ||
                res.end == net::StreamEnd::kTimedOut)
                return Failed(res);
            lastStatus = res.status;
            WriteLog("MoveToOffset try %d: %s", attempt + 1,
                     res.error.empty() ? net::StreamEndName(res.end) : res.error.c_str());
        }
        WriteLog("statuscode err -%ld", lastStatus);
        ReportFailure();
        return Result::kNoRange;
    }

    bool ReadInto(int64_t offset, int64_t length, std::vector<uint8_t>& bytes,
                  Result* why = nullptr) {
        bytes.clear();
        try {
            bytes.reserve(static_cast<size_t>(length));
        } catch (const std::exception&) {
            return false;
        }
        const Result r = Get(offset, length, [&](const uint8_t* d, size_t n) {
            bytes.insert(bytes.end(), d, d + n);
            return true;
        });
        if (why) *why = r;
        if (r != Result::kOk || static_cast<int64_t>(bytes.size()) != length) {
            bytes.clear();
            return false;
        }
        return true;
    }

    struct Span {
        int64_t offset = 0;
        int64_t length = 0;
        int64_t End() const { return offset + length; }
    };
    using Store = std::function<void(int64_t offset, std::vector<uint8_t>&& bytes)>;

    // Reads several ranges: in one multi-range request where the server answers it with
    // their parts, else one request each (on the same connection). Parts are handed to
    // `store` only once the whole answer has been checked.
    Result GetSpans(const std::vector<Span>& spans, const Store& store) {
        std::vector<bool> done(spans.size(), false);
        if (spans.size() > 1 && !noMultiRange) {
            const Result r = GetMultiRange(spans, done, store);
            if (r != Result::kOk) return r;
        }
        for (size_t i = 0; i < spans.size(); ++i) {
            if (done[i]) continue;
            std::vector<uint8_t> bytes;
            Result why = Result::kOk;
            if (!ReadInto(spans[i].offset, spans[i].length, bytes, &why))
                return why == Result::kOk ? Result::kReadFailed : why;
            store(spans[i].offset, std::move(bytes));
        }
        return Result::kOk;
    }

    Result GetMultiRange(const std::vector<Span>& spans, std::vector<bool>& done, const Store& store) {
        std::string ranges;
        int64_t asked = 0;
        for (const Span& s : spans) {
            ranges += (ranges.empty() ? "" : ",") + std::to_string(s.offset) + "-" +
                      std::to_string(s.End() - 1);
            asked += s.length;
        }
        std::vector<std::string> headers = Headers(spans[0].offset, spans[0].length, true);
        headers[0] = "Range: bytes=" + ranges;
        // The parts' heads come on top of their bytes; a longer answer is not what was asked.
        const int64_t bound = asked + 512 * static_cast<int64_t>(spans.size()) + 4096;
        std::vector<uint8_t> body;
        bool tooLong = false;
        net::StreamRequest r = Request(std::move(headers), {}, bound);
        // Only a partial answer is read: a whole file sent instead is never downloaded, nor
        // one whose body is not its parts as they stand.
        std::string badBody;
        r.acceptHead = [&badBody](const net::AnswerHead& head) {
            if (head.status != 206) return false;
            std::string encoding = head.contentEncoding;
            for (char& c : encoding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!encoding.empty() && encoding != "identity") badBody = "multi-range answer with Content-Encoding " + head.contentEncoding;
            return badBody.empty();
        };
        r.sink = [&](const uint8_t* d, size_t n) {
            if (static_cast<int64_t>(body.size() + n) > bound) {
                tooLong = true;
                return false;
            }
            body.insert(body.end(), d, d + n);
            return true;
        };
        const net::StreamResult res = Send(r);
        if (!badBody.empty()) return Failed(res, badBody.c_str());
        if (res.end == net::StreamEnd::kRefused) {
            // Not taken as a multi-range request: the ranges go one by one from now on.
            WriteLog("multi-range answered with status %ld; ranges asked one by one", res.status);
            noMultiRange = true;
            return Result::kOk;
        }
        if (tooLong) return Failed(res, "multi-range answer longer than asked");
        if (res.end != net::StreamEnd::kComplete) return Failed(res);

        std::vector<net::BytePart> parts;
        std::string error;
        if (res.head.contentType.rfind("multipart/", 0) != 0 &&
            res.head.contentType.rfind("Multipart/", 0) != 0) {
            // One range for all: taken only as the first range asked, the rest asked alone.
            net::BytePart part;
            int64_t total = 0;
            if (!net::ParseContentRange(res.head.contentRange, part.first, part.last, total))
                return Failed(res, "multi-range answer without a range");
            part.bytes = std::move(body);
            parts.push_back(std::move(part));
            noMultiRange = true;
        } else if (!net::ParseByteRanges(res.head.contentType, body, parts, error)) {
            const std::string why = "multi-range answer refused: " + error;
            return Failed(res, why.c_str());
        }
        // Every part must be one range asked, whole; any other answer is refused whole.
        std::vector<size_t> which(parts.size());
        for (size_t k = 0; k < parts.size(); ++k) {
            const net::BytePart& p = parts[k];
            size_t i = 0;
            while (i < spans.size() &&
                   !(p.first == spans[i].offset && p.last == spans[i].End() - 1 &&
                     static_cast<int64_t>(p.bytes.size()) == spans[i].length))
                ++i;
            if (i == spans.size()) {
                const std::string why = "multi-range part " + std::to_string(p.first) + "-" +
                                        std::to_string(p.last) + " was not asked for";
                return Failed(res, why.c_str());
            }
            which[k] = i;
        }
        for (size_t k = 0; k < parts.size(); ++k) {
            done[which[k]] = true;
            store(parts[k].first, std::move(parts[k].bytes));
        }
        stalled = false;
        return Result::kOk;
    }
};

// The downloaded thumbnails. A download writes a page's bytes only while that page has not
// arrived, under the write lock; readers take a page only once it has arrived, so they never
// see bytes being written.
struct ThumbnailBlock {
    std::mutex lock;       // the partition, the stop request and the start of a download
    std::mutex writeLock;  // held while a download writes into the block
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> offsets;  // P + 1, relative to the thumbnail base
    int64_t base = 0;
    std::unique_ptr<std::atomic<bool>[]> arrived;  // per page
    size_t pages = 0;
    std::atomic<int64_t> downloaded{0};
    std::atomic<bool> stopRequest{false};
    std::atomic<bool> done{true};
    std::atomic<int> first{-1};
    std::atomic<int> last{-1};
    std::atomic<uint64_t> generation{0};

    bool Arrived(size_t page) const {
        return page < pages && arrived[page].load(std::memory_order_acquire);
    }

    // The bytes of thumbnail `page` once they have arrived; false (bytes untouched) before.
    bool CopyArrived(size_t page, std::vector<uint8_t>& out) const {
        if (!Arrived(page)) return false;
        out.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offsets[page]),
                   bytes.begin() + static_cast<std::ptrdiff_t>(offsets[page + 1]));
        return true;
    }

    // Bytes [pos, pos + n) of the thumbnail area came in.
    void Store(int64_t pos, const uint8_t* data, size_t n) {
        const int64_t end = pos + static_cast<int64_t>(n);
        for (size_t k = 0; k < pages && pos < end; ++k) {
            const int64_t a = offsets[k], b = offsets[k + 1];
            if (b <= pos) continue;
            const int64_t from = std::max(a, pos), to = std::min(b, end);
            if (from < to && !Arrived(k) && to <= static_cast<int64_t>(bytes.size()))
                std::memcpy(bytes.data() + from, data + (from - pos),
                            static_cast<size_t>(to - from));
            if (to == b && from >= a) arrived[k].store(true, std::memory_order_release);
        }
    }
};

// Media items of a web document read over range requests.
class WebMediaReader final : public MediaReader {
public:
    explicit WebMediaReader(std::shared_ptr<WebLink> link) : m_link(std::move(link)) {}
    bool Begin() override {
        // The items are read over the book's session, whose connection the open made: nothing
        // is sent here. A request of its own would open a second connection while the first
        // page may still be coming, and tell nothing the first item's read does not.
        RecordIOCall(IDX_InternetConnect, 0);
        if (m_link->webStop) {
            WriteLog("Internet Connect Error");
            return false;
        }
        return true;
    }
    bool CopyTo(int64_t offset, int64_t size, int fd, platform::Event& stop,
                bool& stopped) override {
        bool writeFailed = false;
        const WebLink::Result r = m_link->Get(
            offset, size,
            [&](const uint8_t* d, size_t n) {
                while (n > 0) {
                    const ssize_t w = ::write(fd, d, n);
                    if (w <= 0) {
                        writeFailed = true;
                        return false;
                    }
                    d += w;
                    n -= static_cast<size_t>(w);
                }
                return true;
            },
            [&stop] { return stop.IsSet(); });
        if (r == WebLink::Result::kNoRange) {
            WriteLog("ExtractMMFileW - MoveToOffset Err");
            return false;
        }
        if (r != WebLink::Result::kOk || writeFailed) {
            if (stop.IsSet()) stopped = true;
            WriteLog("ExtractMMFileW - Read Err1");
            return false;
        }
        return true;
    }

private:
    std::shared_ptr<WebLink> m_link;
};

}  // namespace doclib

using doclib::ThumbnailBlock;
using doclib::WebLink;

CWEBLBFObject::CWEBLBFObject() : CLBFObject(0) {
    m_isWeb = 1;
    m_port = 80;
}

CWEBLBFObject::~CWEBLBFObject() {
    EndMediaExtraction();
    FreeData();
    m_markers.clear();
}

std::string CWEBLBFObject::MakeExtHeader(int64_t offset, int64_t length) {
    // A closed range where the length is known: with an open one the server goes on sending
    // to the end of the file after the reader has taken what it needs.
    std::string end = length > 0 ? std::to_string(offset + length - 1) : std::string();
    return "Range: bytes=" + std::to_string(offset) + "-" + end + "\nAccept: */*" +
           "\nContent-Type: application/x-www-form-urlencoded";
}

std::shared_ptr<ThumbnailBlock> CWEBLBFObject::Block() const {
    std::lock_guard lock(m_blockMutex);
    return m_block;
}

bool CWEBLBFObject::ParseURL(const std::string& address) {
    net::UrlParts parts;
    if (!net::SplitUrl(address, parts) || (parts.scheme != "http" && parts.scheme != "https"))
        return false;
    m_host = parts.host;
    m_port = parts.port > 0 ? parts.port : 80;
    std::string path = parts.path;
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    const std::string encoded = EncodeURL(path);
    m_objectName = parts.query.empty() ? encoded : encoded + "?" + parts.query;
    parts.path = "/" + encoded;
    m_requestUrl = net::JoinUrl(parts);
    return true;
}

// The container's first 256 bytes, and how the request that brought them ended.
struct CWEBLBFObject::HeadRead {
    std::vector<uint8_t> bytes;
    net::StreamResult result;
    bool refused = false;  // an answer other than 1xx-2xx
    bool partial = false;  // answered with status 206
};

CWEBLBFObject::HeadRead CWEBLBFObject::ReadHead() {
    HeadRead h;
    // A closed range: the server would otherwise send on after the head is read.
    net::StreamRequest r;
    r.url = m_link->url;
    r.headers = SplitLines(MakeExtHeader(0, 256));
    r.userAgent = m_link->agent;
    r.timeouts = RequestTimeouts(m_settings, 256);
    // A reader that gives the open up (its loading window closed) ends this wait too.
    r.abort = [this] { return m_stopReads.load() || m_link->webStop.load(); };
    r.acceptStatus = [&h](long status) { return !(h.refused = status < 1 || status > 299); };
    std::string badBody;
    bool tooLong = false;
    r.acceptHead = [&h, &badBody](const net::AnswerHead& answer) {
        h.partial = answer.status == 206;
        // A partial answer's body must be the range's bytes as they stand.
        if (h.partial) badBody = PartialAnswerFault(answer);
        return badBody.empty();
    };
    r.sink = [&h, &tooLong](const uint8_t* d, size_t n) {
        const size_t take = std::min<size_t>(n, 256 - h.bytes.size());
        h.bytes.insert(h.bytes.end(), d, d + take);
        // The 256-byte range read to its end keeps the connection; a whole file is cut off.
        // A partial answer running on past its range is not the range.
        if (h.partial && take != n) tooLong = true;
        return h.partial ? take == n : h.bytes.size() < 256;
    };
    h.result = m_link->session->Get(r);
    RecordWebCall(h.result.times, false);
    if (!badBody.empty() || tooLong) {
        WriteLog("the first 256 bytes refused: %s",
                 tooLong ? "partial answer longer than its range" : badBody.c_str());
        h.bytes.clear();
    }
    return h;
}

int CWEBLBFObject::Init(const std::string& address, HeadRead& head) {
    CLBFObject::Init();
    if (!ParseURL(address)) {
        // An address no request can be made from: its size cannot be asked for.
        WriteLog("InternetOpen Err - not a usable address: %s", address.c_str());
        ShowErrorMsg(doclib::IDS_NO_SERVER_SIZE);
        return 0;
    }
    const std::string agent = m_useAgent ? kBrowserAgent : "";
    auto link = std::make_shared<WebLink>();
    link->url = m_requestUrl;
    link->agent = agent;
    link->settings = m_settings;
    link->owner = this;
    link->handler = m_failHandler;
    {
        // Stop() may come from another thread (a reader whose loading window was closed).
        std::lock_guard lock(m_blockMutex);
        link->webStop = m_stopReads.load();
        m_link = link;
    }
    RecordIOCall(IDX_InternetOpen, 0);  // the session the book's requests share

    // The first range read of the head also tells the size: its Content-Range names the total.
    head = ReadHead();
    if (m_stopReads || head.result.end == net::StreamEnd::kAborted) {
        WriteLog("Stop Read Internet File");
        m_stopped = true;
        return 0;
    }
    if (head.result.untrustedCertificate) {
        // Said as it is: asking for the size would meet the same certificate.
        WriteLog("SendRequest Error");
        WriteLog("%s", head.result.error.c_str());
        m_stopped = true;
        char format[256];
        LoadResString(static_cast<int>(doclib::IDS_UNTRUSTED_CERTIFICATE), format, sizeof format);
        std::string text = format;
        const size_t at = text.find("%s");
        if (at != std::string::npos) text.replace(at, 2, m_host);
        Report(LibraryMessage{doclib::IDS_UNTRUSTED_CERTIFICATE, text, kLibraryCaption, LibraryMessage::Error, {}});
        return 0;
    }
    int64_t first = 0, last = 0, size = -1;
    std::string finalUrl = head.result.finalUrl;
    if (head.result.status == 206 &&
        net::ParseContentRange(head.result.head.contentRange, first, last, size) && first == 0 &&
        size > 0) {
        // Known from the head's answer.
    } else if (head.result.status == 0 && head.result.end == net::StreamEnd::kTimedOut) {
        // The server took the request and never answered: asking again would wait as long.
        WriteLog("fail gethttpfilesize1");
        WriteLog("err=0, errstr=%s", head.result.error.c_str());
        ShowErrorMsg(doclib::IDS_NO_SERVER_SIZE);
        return 0;
    } else {
        // No partial answer with a total: the size is asked for on its own.
        const net::SizeResult asked = net::QueryContentLength(
            m_requestUrl, agent, net::Timeouts{m_settings.connectMs, m_settings.stallMs},
            [this] { return m_stopReads.load(); });
        RecordWebCall(asked.times, true);
        if (m_stopReads) {
            WriteLog("Stop Read Internet File");
            m_stopped = true;
            return 0;
        }
        if (asked.status >= 300) {
            // The server answered, but not with the book (after following its redirects).
            WriteLog("file not exist = %ld", asked.status);
            ShowErrorMsg(doclib::IDS_NOT_ON_SERVER);
            return 0;
        }
        if (asked.size < 0) {
            WriteLog("fail gethttpfilesize1");
            WriteLog("err=%ld, errstr=%s", asked.status, asked.error.c_str());
            ShowErrorMsg(doclib::IDS_NO_SERVER_SIZE);
            return 0;
        }
        size = asked.size;
        finalUrl = asked.finalUrl;
        // A whole answer's first bytes are the head as well; anything else is asked again.
        const bool headUsable = !head.refused && head.bytes.size() == 256 &&
                                head.result.finalUrl == asked.finalUrl;
        if (!headUsable) {
            if (!finalUrl.empty()) link->url = finalUrl;
            head = ReadHead();
        }
    }
    if (size > 0x7FFFFFFF) {
        WriteLog("fail gethttpfilesize1");
        WriteLog("size %lld above the largest container", static_cast<long long>(size));
        ShowErrorMsg(doclib::IDS_NO_SERVER_SIZE);
        return 0;
    }
    m_fileSize = size;
    // Every later request goes where the redirects ended.
    if (!finalUrl.empty() && finalUrl != m_requestUrl) {
        WriteLog("redirected to %s", finalUrl.c_str());
        m_requestUrl = finalUrl;
    }
    link->url = m_requestUrl;
    return 1;
}

int CWEBLBFObject::Open(const char* address) {
    if (!address) return CLBFObject::Open(static_cast<const char*>(nullptr));
    m_reportDocument = address;
    return OpenURL(address);
}

int CWEBLBFObject::OpenURL(const std::string& address) {
    HeadRead read;
    if (!Init(address, read)) return 0;
    const std::vector<uint8_t>& head = read.bytes;
    const net::StreamResult& res = read.result;
    if (res.end == net::StreamEnd::kAborted) {
        // Given up by the reader: nothing to tell the user.
        WriteLog("Stop Read Internet File");
        m_stopped = true;
        return 0;
    }
    if (res.status == 0) {
        WriteLog("SendRequest Error");
        WriteLog("%s", res.error.c_str());
        m_stopped = true;
        return 0;
    }
    if (read.refused) {
        m_stopped = true;
        WriteLog("file not exist = %ld", res.status);
        ShowErrorMsg(doclib::IDS_NOT_ON_SERVER);
        return 0;
    }
    if (head.size() < 256) {
        WriteLog("the first 256 bytes did not arrive (%zu came): %s", head.size(),
                 res.error.empty() ? net::StreamEndName(res.end) : res.error.c_str());
        m_stopped = true;
        char text[256];
        LoadResString(static_cast<int>(doclib::IDS_HEAD_NOT_READ), text, sizeof text);
        Report(LibraryMessage{doclib::IDS_HEAD_NOT_READ, text, kLibraryCaption, LibraryMessage::Error, {}});
        return 0;
    }
    const std::string version(head.begin(), head.begin() + 16);
    if (version.compare(0, 3, "KVR") != 0) {
        FreeData();
        WriteLog("ERROR not KVR");
        ShowErrorMsg(doclib::IDS_NOT_KVR_ON_SERVER);
        return 0;
    }
    if (doclib::VersionNumber(version) == 0.0f) {
        FreeData();
        WriteLog("ERROR KVR version str - %s", version.c_str());
        ShowErrorMsg(doclib::IDS_BAD_VERSION);
        return 0;
    }
    try {
        return OpenURL_1(address, head);
    } catch (const std::exception& e) {
        WriteLog("Error %s", e.what());
        m_markers.clear();
        FreeData();
        ShowErrorMsg(doclib::IDS_OPEN_FAILED);
        return 0;
    }
}

namespace {

// Bytes the open has read, kept until it ends.
class OpenCache {
public:
    void Add(int64_t offset, std::vector<uint8_t>&& bytes) {
        m_pieces.push_back(Piece{offset, std::move(bytes)});
    }
    bool Has(int64_t offset, int64_t length) const { return Find(offset, length) != nullptr; }
    // Appends [offset, offset + length) to `out` when one piece holds it all.
    bool CopyTo(int64_t offset, int64_t length, std::vector<uint8_t>& out) const {
        const Piece* p = Find(offset, length);
        if (!p) return false;
        const auto from = p->bytes.begin() + static_cast<std::ptrdiff_t>(offset - p->offset);
        out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(length));
        return true;
    }

private:
    struct Piece {
        int64_t offset;
        std::vector<uint8_t> bytes;
    };
    const Piece* Find(int64_t offset, int64_t length) const {
        for (const Piece& p : m_pieces)
            if (offset >= p.offset &&
                offset + length <= p.offset + static_cast<int64_t>(p.bytes.size()))
                return &p;
        return nullptr;
    }
    std::vector<Piece> m_pieces;
};

// Ranges this far apart or nearer are read as one, the bytes between dropped: a round trip
// saved for at most 64 KiB, and never more than a 64th of the book.
int64_t MergeGap(int64_t fileSize) { return std::min<int64_t>(64 * 1024, fileSize / 64); }
// What the first request for an area's table reads of it before its length is known: the
// thumbnail table of up to 4,000 pages (when the page table does not tell), the fonts of the
// text layer.
constexpr int64_t kThumbnailTableGuess = 16 * 1024;
constexpr int64_t kTextTableGuess = 4 * 1024;
// A first page larger than this is left to the page road.
constexpr int64_t kFirstPageAheadLimit = 8 << 20;

// The spans that cover every wanted range not yet read, near ones merged; those holding a
// range of `first` go first, so their bytes come before the rest.
std::vector<WebLink::Span> PlanSpans(const std::vector<WebLink::Span>& wants,
                                     const std::vector<WebLink::Span>& first,
                                     const OpenCache& cache, int64_t mergeGap) {
    std::vector<WebLink::Span> open;
    for (const WebLink::Span& w : wants)
        if (w.length > 0 && !cache.Has(w.offset, w.length)) open.push_back(w);
    std::sort(open.begin(), open.end(),
              [](const WebLink::Span& a, const WebLink::Span& b) { return a.offset < b.offset; });
    std::vector<WebLink::Span> spans;
    for (const WebLink::Span& w : open) {
        if (!spans.empty() && w.offset <= spans.back().End() + mergeGap)
            spans.back().length = std::max(spans.back().End(), w.End()) - spans.back().offset;
        else
            spans.push_back(w);
    }
    std::stable_partition(spans.begin(), spans.end(), [&](const WebLink::Span& s) {
        for (const WebLink::Span& f : first)
            if (f.offset < s.End() && s.offset < f.End()) return true;
        return false;
    });
    return spans;
}

// Areas the first page needs before it can be drawn: the page count and sizes, the view, the
// covers, and the tables that place the pages and thumbnails.
bool FirstPageArea(uint8_t id) {
    switch (id) {
        case mkFileVersion:
        case mkTotalPage:
        case mkDefaultViewInfo:
        case mkCoverInfo:
        case mkImageSizeInfo:
        case mkRasterImageInfo:
        case mkRasterImage:
        case mkThumbnail:
        case mkStartPageIndexes:
            return true;
        default:
            return false;
    }
}

}  // namespace

int CWEBLBFObject::OpenURL_1(const std::string& address, const std::vector<uint8_t>& head) {
    auto fail = [this](const char* log, bool box = true) {
        if (log) WriteLog("%s", log);
        m_markers.clear();
        FreeData();
        if (box) ShowErrorMsg(doclib::IDS_OPEN_FAILED);
        return 0;
    };
    // The table must end within the first 256 bytes (at most 40 entries).
    doclib::MemorySource first(head);
    doclib::KvrHeader header;
    doclib::ParseError error;
    if (!doclib::ReadHeader(first, header, error)) return fail(error.log.c_str());
    m_lbf.versionString = header.version;
    m_lbf.documentId = header.id;
    m_lbf.version = doclib::VersionNumber(header.version);

    // What the open reads of each area (a large area's table only), asked for together: first
    // what the first page needs, then the first page itself with the rest of the areas.
    auto skipped = [](uint8_t id) { return id == mkUserTimeInfo || id == mkReserved || id == mkUnusedB2; };
    // The page table's length (8 bytes a page) tells how long the thumbnail table will be.
    int64_t pageGuess = -1;
    for (const _markerinfo& m : header.markers)
        if (m.id == mkRasterImageInfo && m.offset >= 0 && m.offset < m_fileSize)
            pageGuess = (doclib::AreaEnd(header.markers, m.offset, m_fileSize) - m.offset) / 8;
    std::vector<WebLink::Span> early, late;
    for (const _markerinfo& m : header.markers) {
        if (skipped(m.id) || m.offset < 0 || m.offset >= m_fileSize) continue;
        const int64_t length = doclib::AreaEnd(header.markers, m.offset, m_fileSize) - m.offset;
        int64_t want = AreaBytesNeeded(m.id, {}, length, 0);
        if (m.id == mkThumbnail)
            want = std::max(want, std::min(length, pageGuess >= 0 ? 9 + 4 * (pageGuess + 1) : kThumbnailTableGuess));
        if (m.id == mkTextInfo) want = std::max(want, std::min(length, kTextTableGuess));
        (FirstPageArea(m.id) ? early : late).push_back(WebLink::Span{m.offset, want});
    }
    OpenCache cache;
    const auto store = [&cache](int64_t offset, std::vector<uint8_t>&& bytes) {
        cache.Add(offset, std::move(bytes));
    };
    if (m_link->GetSpans(PlanSpans(early, {}, cache, MergeGap(m_fileSize)), store) != WebLink::Result::kOk)
        return fail("fail read - first areas");

    // Where the first page and its thumbnail lie, from a trial parse of the tables that place
    // them; the areas are parsed for good below, in their order.
    std::vector<WebLink::Span> firstPage;
    {
        tagLBF trial;
        for (const _markerinfo& m : header.markers) {
            if (m.id != mkTotalPage && m.id != mkRasterImage && m.id != mkRasterImageInfo &&
                m.id != mkThumbnail)
                continue;
            if (m.offset < 0 || m.offset >= m_fileSize) break;
            const int64_t areaEnd = doclib::AreaEnd(header.markers, m.offset, m_fileSize);
            std::vector<uint8_t> bytes;
            const int64_t need = AreaBytesNeeded(m.id, bytes, areaEnd - m.offset, trial.pageCount);
            if (!cache.CopyTo(m.offset, need, bytes)) break;
            AreaSource source(m_fileSize, m.offset, bytes);
            doclib::ParseError ignored;
            if (!doclib::ParseArea(source, m.id, m.offset, areaEnd, trial, ignored)) break;
        }
        if (trial.pageCount > 0 && trial.pages.size() > 1 && trial.pageEntryCount == trial.pageCount) {
            const int64_t begin = trial.imageBase + static_cast<int64_t>(trial.pages[0].offset);
            const int64_t end = trial.imageBase + static_cast<int64_t>(trial.pages[1].offset);
            if (begin >= 0 && end > begin && end <= m_fileSize && end - begin <= kFirstPageAheadLimit)
                firstPage.push_back(WebLink::Span{begin, end - begin});
        }
        if (trial.hasThumbnails && trial.thumbnailOffsets.size() > 1) {
            const int64_t begin = trial.thumbnailBase + trial.thumbnailOffsets[0];
            const int64_t end = trial.thumbnailBase + trial.thumbnailOffsets[1];
            if (begin >= 0 && end > begin && end <= m_fileSize)
                firstPage.push_back(WebLink::Span{begin, end - begin});
        }
    }
    std::vector<WebLink::Span> rest = firstPage;
    rest.insert(rest.end(), late.begin(), late.end());
    if (m_link->GetSpans(PlanSpans(rest, firstPage, cache, MergeGap(m_fileSize)), store) != WebLink::Result::kOk)
        return fail("fail read - areas");

    const size_t count = header.markers.size();
    for (size_t i = 0; i < count; ++i) {
        m_percent = static_cast<int>((i + 1) * 90 / count);
        if (m_stopped) return fail(nullptr, false);  // SetFail
        const _markerinfo& m = header.markers[i];
        if (skipped(m.id)) continue;
        if (m.offset < 0 || m.offset >= m_fileSize) {
            WriteLog("ERR markeroffset > filesize.(marker=0X%x,offset=0X%x)", m.id,
                     static_cast<unsigned>(m.offset));
            return fail(nullptr);
        }
        const int64_t areaEnd = doclib::AreaEnd(header.markers, m.offset, m_fileSize);
        const int64_t areaLength = areaEnd - m.offset;
        // Exactly what the open reads of the area (a large area's table), from what has come,
        // or with a closed range request of its own where it has not.
        std::vector<uint8_t> bytes;
        WebLink::Result r = WebLink::Result::kOk;
        for (int64_t need = AreaBytesNeeded(m.id, bytes, areaLength, m_lbf.pageCount);
             r == WebLink::Result::kOk && static_cast<int64_t>(bytes.size()) < need;
             need = AreaBytesNeeded(m.id, bytes, areaLength, m_lbf.pageCount)) {
            const int64_t have = static_cast<int64_t>(bytes.size());
            if (cache.CopyTo(m.offset + have, need - have, bytes)) continue;
            r = m_link->Get(m.offset + have, need - have, [&](const uint8_t* d, size_t n) {
                bytes.insert(bytes.end(), d, d + n);
                return true;
            });
        }
        if (r != WebLink::Result::kOk ||
            static_cast<int64_t>(bytes.size()) <
                AreaBytesNeeded(m.id, bytes, areaLength, m_lbf.pageCount)) {
            WriteLog("fail read - 0X%x", m.id);
            return fail(nullptr);
        }
        if (bytes.empty() || bytes[0] != m.id) {
            WriteLog("marker offset이 틀렸습니다. marker - 0X%x, offset - 0X%x", m.id,
                     static_cast<unsigned>(m.offset));
            return fail(nullptr);
        }
        AreaSource source(m_fileSize, m.offset, bytes);
        if (!doclib::ParseArea(source, m.id, m.offset, areaEnd, m_lbf, error)) {
            // A negative cover size and a bad page table end the open without a message.
            return fail(error.log.c_str(), m.id != mkCoverInfo && m.id != mkRasterImageInfo);
        }
    }
    // Checked as on the local road: page entries that do not match the page count would
    // give pages without an image range.
    if (m_lbf.pageEntryCount != m_lbf.pageCount) {
        WriteLog("Image 갯수(%u)와 TotalPage(%u)가 다릅니다.", m_lbf.pageEntryCount,
                 static_cast<unsigned>(m_lbf.pageCount));
        return fail(nullptr);
    }
    if (m_lbf.pages.size() < static_cast<size_t>(m_lbf.pageCount) + 1)
        m_lbf.pages.resize(static_cast<size_t>(m_lbf.pageCount) + 1);
    m_markers = header.markers;
    m_hasCover = m_lbf.coverFlag != 0 ? 1 : 0;
    m_path = address;
    MakeMediaFolder();

    if (m_lbf.hasThumbnails) {
        auto block = std::make_shared<ThumbnailBlock>();
        try {
            block->bytes.assign(m_lbf.thumbnailEnd, 0);
        } catch (const std::exception&) {
            return fail("cannot allocate the thumbnail block");
        }
        block->offsets = m_lbf.thumbnailOffsets;
        block->base = m_lbf.thumbnailBase;
        block->pages = m_lbf.pageCount;
        block->arrived = std::make_unique<std::atomic<bool>[]>(block->pages + 1);
        std::vector<uint8_t> thumb;
        const int64_t begin = GetPageOffset(0, 1), end = GetPageOffset(1, 1);
        if (m_lbf.pageCount > 0) {
            if (begin < 0 || end < begin ||
                !(cache.CopyTo(begin, end - begin, thumb) || m_link->ReadInto(begin, end - begin, thumb)))
                return fail("cannot read thumbnail 0");
            block->Store(begin - block->base, thumb.data(), thumb.size());
            const tagSIZE size = GetDjVuImageSize(GetDjVuContext().get(), thumb.data(), static_cast<int>(thumb.size()));
            m_maxLowResSide = std::max(size.cx, size.cy);
        }
        std::lock_guard lock(m_blockMutex);
        m_block = block;
    }
    // The first page came with the areas: its decode needs no request of its own.
    int64_t begin = 0, end = 0;
    std::vector<uint8_t> page;
    if (m_lbf.pageCount > 0 && ImageRange(0, 0, "CWEBLBFObject", begin, end) &&
        cache.CopyTo(begin, end - begin, page)) {
        std::lock_guard lock(m_blockMutex);
        m_firstPage = std::move(page);
        m_hasFirstPage = true;
    }
    return 1;
}

bool CWEBLBFObject::ReadRange(int64_t offset, int64_t size, std::vector<uint8_t>& bytes) {
    if (!m_link) return false;
    return m_link->ReadInto(offset, size, bytes);
}

WebRequestCounts CWEBLBFObject::WebRequestStats() const {
    std::shared_ptr<WebLink> link;
    {
        std::lock_guard lock(m_blockMutex);
        link = m_link;
    }
    if (!link) return {};
    const net::SessionStats s = link->session->Stats();
    return WebRequestCounts{s.requests, s.connections, s.bytes};
}

void CWEBLBFObject::Stop() {
    CLBFObject::Stop();
    std::lock_guard lock(m_blockMutex);
    if (m_link) m_link->webStop = true;
}

int CWEBLBFObject::GetImageFromFile(unsigned page, std::vector<uint8_t>& bytes, int thumbnail) {
    if (m_localCopy) return CLBFObject::GetImageFromFile(page, bytes, thumbnail);
    bytes.clear();
    int64_t begin = 0, end = 0;
    if (!ImageRange(page, thumbnail, "CWEBLBFObject", begin, end)) return 0;
    if (!thumbnail) {
        if (page == 0 && m_link && !m_link->webStop) {
            std::lock_guard lock(m_blockMutex);
            if (m_hasFirstPage) {
                bytes = m_firstPage;
                return 1;
            }
        }
        return ReadRange(begin, end - begin, bytes) ? 1 : 0;
    }

    const std::shared_ptr<ThumbnailBlock> block = Block();
    if (!block) return 0;
    // Wait while the running download is bringing this page; bounded by the download's own
    // time-outs and by the thumbnail wait.
    const auto start = Clock::now();
    while (!block->Arrived(page)) {
        const bool coming = !block->done && static_cast<int>(page) >= block->first &&
                            static_cast<int>(page) <= block->last;
        if (!coming || m_link->webStop || ElapsedMs(start) > m_settings.thumbnailWaitMs) break;
        platform::SleepMs(20);
    }
    if (block->CopyArrived(page, bytes)) return 1;
    // Not downloaded: fetched on its own rather than handed out as zeros.
    return ReadRange(begin, end - begin, bytes) ? 1 : 0;
}

int CWEBLBFObject::GetLowResImg(unsigned page, std::vector<uint8_t>& bytes) {
    if (m_localCopy) return CLBFObject::GetLowResImg(page, bytes);
    bytes.clear();
    if (page >= m_lbf.pageCount) return 0;
    // A thumbnail the open or the download has brought is not asked for again (the open
    // holds the first one: the first page's decode would otherwise wait a round trip for it).
    if (const std::shared_ptr<ThumbnailBlock> block = Block(); block && block->CopyArrived(page, bytes)) return 1;
    const int64_t begin = GetPageOffset(page, 1);
    const int64_t end = GetPageOffset(page + 1, 1);
    if (begin < 0 || end < begin || end > m_fileSize) return 0;
    return ReadRange(begin, end - begin, bytes) ? 1 : 0;
}

int CWEBLBFObject::GetTextData(std::vector<uint8_t>& bytes) {
    if (m_localCopy) return CLBFObject::GetTextData(bytes);
    bytes.clear();
    if (m_lbf.textCompressedSize <= 0 || !m_link) return 0;
    WebLink::Result why = WebLink::Result::kOk;
    if (!m_link->ReadInto(m_lbf.textPosition, m_lbf.textCompressedSize, bytes, &why)) {
        WriteLog(why == WebLink::Result::kNoRange ? "GetTextData - MoveToOffset Error"
                                                  : "fail read text data");
        return 0;
    }
    return 1;
}

void CWEBLBFObject::SetThumbnailPartition(int first, int last) {
    if (m_localCopy) return;
    const std::shared_ptr<ThumbnailBlock> block = Block();
    if (!block || !m_link) return;
    std::lock_guard lock(block->lock);
    if (m_link->webStop) {
        block->stopRequest = true;
        return;
    }
    first = std::max(first, 0);
    last = std::min(last, static_cast<int>(block->pages) - 1);
    if (first > last) return;
    if (first == block->first && last == block->last) return;
    if (!block->done) {
        block->stopRequest = true;
        const auto start = Clock::now();
        while (!block->done && ElapsedMs(start) < m_settings.partitionSwitchWaitMs)
            platform::SleepMs(20);
        if (!block->done) WriteLog("thumbnail download did not stop; left to end alone");
    }
    const uint64_t generation = ++block->generation;  // a late download no longer writes
    block->done = false;
    block->first = first;
    block->last = last;
    block->downloaded = 0;
    block->stopRequest = false;

    std::shared_ptr<WebLink> link = m_link;
    platform::Thread thread = StartThread([block, link, generation, first, last] {
        auto current = [&] { return block->generation.load() == generation; };
        auto finish = [&](bool complete) {
            std::lock_guard write(block->writeLock);
            if (!current()) return;
            if (!complete) {
                block->first = -1;
                block->last = -1;
            }
            block->done = true;
        };
        if (link->webStop || block->stopRequest) return finish(false);
        const int64_t start = block->offsets[static_cast<size_t>(first)];
        const int64_t end = block->offsets[static_cast<size_t>(last) + 1];
        int64_t pos = start;
        if (start == end) block->Store(start, nullptr, 0);
        const WebLink::Result r = link->Get(
            block->base + start, end - start,
            [&](const uint8_t* d, size_t n) {
                std::lock_guard write(block->writeLock);
                if (!current()) return false;
                block->Store(pos, d, n);
                pos += static_cast<int64_t>(n);
                block->downloaded += static_cast<int64_t>(n);
                return true;
            },
            [&] { return block->stopRequest.load() || !current(); });
        if (r != WebLink::Result::kOk)
            WriteLog("thumbnail download ended short (%d-%d)", first, last);
        finish(r == WebLink::Result::kOk && pos == end);
    });
    thread.Detach();
}

void CWEBLBFObject::StopDownload(int waitMs, const char* logWhenLate) {
    const std::shared_ptr<ThumbnailBlock> block = Block();
    if (!block) return;
    std::lock_guard lock(block->lock);
    block->stopRequest = true;
    const auto start = Clock::now();
    while (!block->done && ElapsedMs(start) < waitMs) platform::SleepMs(100);
    if (!block->done) {
        WriteLog("%s", logWhenLate);
        ++block->generation;  // the download runs on alone and no longer writes
    }
}

void CWEBLBFObject::StopThread() {
    StopExtractMM();
    StopDownload(m_settings.stopThreadWaitMs, "erwth");
}

void CWEBLBFObject::FreeData() {
    FreeLBF();
    StopDownload(m_settings.freeDataWaitMs, "erfdth");
    {
        std::lock_guard lock(m_blockMutex);
        m_block.reset();  // a late download keeps its own reference
        m_firstPage.clear();
        m_hasFirstPage = false;
    }
    m_host.clear();
    m_objectName.clear();
}

void CWEBLBFObject::SetLocalFile(const char* path) {
    if (!path) return;
    m_path = std::string(path).substr(0, 258);
    m_localCopy = true;
}

std::pair<int, int> CWEBLBFObject::GetThumbnailPartition() const {
    const std::shared_ptr<ThumbnailBlock> block = Block();
    if (!block) return {-1, -1};
    return {block->first.load(), block->last.load()};
}

bool CWEBLBFObject::IsThumbnailDownloadDone() const {
    const std::shared_ptr<ThumbnailBlock> block = Block();
    return !block || block->done;
}

bool CWEBLBFObject::HasThumbnail(unsigned page) const {
    const std::shared_ptr<ThumbnailBlock> block = Block();
    return block && block->Arrived(page);
}

std::shared_ptr<doclib::MediaReader> CWEBLBFObject::MakeMediaReader() {
    if (m_localCopy || !m_link) return doclib::MakeFileMediaReader(m_path);
    return std::make_shared<doclib::WebMediaReader>(m_link);
}
