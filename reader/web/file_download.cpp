/*
 * Fetches a web book's container over HTTP on a worker thread and writes it to a temporary file
 * that takes the target's place only when exactly the expected number of bytes has come. Start
 * launches DownloadThread, which calls FileDownload; the network layer hands that method the data
 * through a sink, and the outcome is posted to the UI thread. Worker and owner share a State of
 * atomics, held by shared pointer so that a progress report still queued can read it after the
 * download object is gone.
 */
#include "reader/web/file_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "doclib/services.h"
#include "net/stream_get.h"
#include "net/url.h"
#include "platform/durable_file.h"
#include "reader/common/reader_log.h"

namespace {
// 8,388,608 bytes, or 8 MiB.
constexpr int64_t kFlushStep = 8 << 20;
constexpr long kReadSize = 131702;  // bytes handed over at most per read
}  // namespace

std::string DownloadUrl(const std::string& bookUrl, const std::string& host, int port, const std::string& object) {
    net::UrlParts parts;
    if (host.empty() || !net::SplitUrl(bookUrl, parts)) return {};
    // A name and password in the book's address are not carried over into the download's.
    parts.user.clear();
    parts.password.clear();
    parts.host = host;
    // A port of 0 or less keeps the one from the book's address.
    if (port > 0) parts.port = port;
    // "p.kvr?v=2" gives the path "/p.kvr" and the query "v=2". Without a question mark the
    // position is npos, and append then takes the whole text.
    const size_t query = object.find('?');
    parts.path.assign(1, '/').append(object, 0, query);
    parts.query = query == std::string::npos ? std::string() : object.substr(query + 1);
    return net::JoinUrl(parts);
}

CFileDownload::CFileDownload(std::string url, int64_t size, std::string target, bool useAgent)
    : m_url(std::move(url)), m_size(size), m_target(std::move(target)), m_bUseAgent(useAgent) {}

// The thread uses this object, so it must have ended before the members go; without the Stop, Join
// would sit through the rest of the transfer.
CFileDownload::~CFileDownload() {
    Stop();
    Join();
}

void CFileDownload::Start(platform::UiHandle<IDownloadReport> report) {
    if (m_worker.Valid()) return;
    // Set before the thread starts, because the worker uses it without a lock.
    m_report = std::move(report);
    m_worker = StartThread([this] { DownloadThread(); });
}

void CFileDownload::Join() {
    if (m_worker.Valid()) m_worker.Wait(-1);
}

void CFileDownload::DownloadThread() {
    bool done = false;
    for (int attempt = 0; attempt < kMaxAttempts && !m_state->stop && !done; ++attempt) done = FileDownload();
    if (!done) LogPrintf("File을 Download 받지 못함");
}

void CFileDownload::ReportProgress(int64_t received) {
    m_state->received = received;
    // One report at a time is on its way; it shows the latest counts when it arrives.
    if (m_state->progressQueued.exchange(true)) return;
    std::shared_ptr<State> state = m_state;
    const int64_t total = m_size;
    m_report.Post([state, total](IDownloadReport& r) {
        // Cleared before the count is read: bytes that come in later find the flag clear and queue
        // another report, so the newest count is not lost.
        state->progressQueued = false;
        r.OnDownloadProgress(state->received, total);
    });
}

void CFileDownload::ReportDone() {
    const int64_t received = m_state->received, total = m_size;
    m_report.Post([received, total](IDownloadReport& r) {
        // The final counts travel with the end report, so the owner has them before it hears that
        // the download is over.
        r.OnDownloadProgress(received, total);
        r.OnDownloadDone();
    });
}

void CFileDownload::ReportFailed() {
    // The download ends with its first failed attempt: the owner hears of it once.
    m_state->stop = true;
    m_report.Post([](IDownloadReport& r) { r.OnDownloadFailed(); });
}

bool CFileDownload::FileDownload() {
    // Without a size, a cut-off or overlong answer could not be told from a whole one.
    if (m_size <= 0) {
        LogPrintf("FileDownload - the container's size is unknown");
        ReportFailed();
        return false;
    }
    platform::DurableFile file;
    if (!file.Create(m_target, 0644)) {
        LogPrintf("FileDownload - cannot create %s: %s", m_target.c_str(), std::strerror(file.Error()));
        ReportFailed();
        return false;
    }
    m_state->received = 0;
    int64_t received = 0, flushedTo = 0;
    bool tooLong = false;
    int writeError = 0;
    net::StreamRequest request;
    request.url = m_url;
    request.userAgent = m_bUseAgent ? kAgent : "";
    request.timeouts = m_timeouts;
    request.bufferSize = kReadSize;
    request.abort = [this] { return m_state->stop.load(); };
    // Only the whole container counts: an error page is not a book.
    request.acceptStatus = [](long status) { return status == 200; };
    // Takes each piece as it arrives; returning false ends the transfer, and the reason is left in
    // `tooLong` or `writeError` for the checks after StreamGet.
    request.sink = [&](const uint8_t* data, size_t size) {
        // Never more than the book's container: a longer answer is another file.
        if (received + static_cast<int64_t>(size) > m_size) {
            tooLong = true;
            return false;
        }
        for (size_t written = 0; written < size;) {
            // A write may take fewer bytes than asked, so the loop goes on from where it ended. An
            // interrupted call is repeated, and a result of 0, which sets no errno, is reported as
            // a full disk.
            const ssize_t n = ::write(file.Fd(), data + written, size - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                writeError = n < 0 ? errno : ENOSPC;
                return false;
            }
            written += static_cast<size_t>(n);
        }
        received += static_cast<int64_t>(size);
        // The disk starts on what has come while more arrives, so the flush that makes the
        // copy durable at the end has little left to wait for.
        if (received - flushedTo >= kFlushStep) {
            ::sync_file_range(file.Fd(), flushedTo, received - flushedTo, SYNC_FILE_RANGE_WRITE);
            flushedTo = received;
        }
        ReportProgress(received);
        return true;
    };
    const net::StreamResult result = net::StreamGet(request);

    // Looked at before the errors, since a stop also cuts the stream short and would otherwise be
    // logged as a read error.
    if (m_state->stop) {
        // Stopped by the user: the temporary file goes with `file`, the target stays as it was.
        LogPrintf("FileDownload - stopped after %lld of %lld bytes", static_cast<long long>(received),
                  static_cast<long long>(m_size));
        ReportDone();
        return true;
    }
    // The sink's own reasons come first, because its refusal also ends the stream early and the
    // result alone would hide the cause. Commit is tried last, after status, end and length have
    // passed; on the other branches `file` goes uncommitted and the target stays.
    if (writeError) {
        LogPrintf("FileDownload - cannot write %s: %s", m_target.c_str(), std::strerror(writeError));
    } else if (tooLong) {
        LogPrintf("FileDownload - the server sent more than the book's %lld bytes", static_cast<long long>(m_size));
    } else if (result.status == 0) {
        LogPrintf("Cannot Connect (%s)", result.error.c_str());
    } else if (result.end == net::StreamEnd::kRefused) {
        LogPrintf("FileDownload - SendRequest Error (status %ld)", result.status);
    } else if (result.end != net::StreamEnd::kComplete || received != m_size) {
        LogPrintf("FileDownload - read error after %lld of %lld bytes (%s)", static_cast<long long>(received),
                  static_cast<long long>(m_size), result.error.empty() ? net::StreamEndName(result.end) : result.error.c_str());
    } else if (!file.Commit()) {
        LogPrintf("FileDownload - cannot write %s: %s", m_target.c_str(), std::strerror(file.Error()));
    } else {
        ReportDone();
        return true;
    }
    ReportFailed();
    return false;
}
