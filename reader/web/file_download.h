#pragma once
// A copy of a web book's whole container into a local file, made on a worker thread: the
// bytes go to a temporary file beside the target that replaces it only once every byte the
// book's web record announces has come, so a failure or a stop leaves whatever was at the
// target as it was and no partial file. The worker reports to its owner on the UI thread
// through a handle that outlives the owner.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "net/http.h"
#include "platform/thread.h"
#include "platform/ui_call.h"

// What the owner hears, always on the UI thread.
class IDownloadReport {
public:
    virtual ~IDownloadReport() = default;
    // The latest counts; progress reports are merged, so a fast transfer sends few.
    virtual void OnDownloadProgress(int64_t received, int64_t total) = 0;
    // The copy is complete at the target, or it was stopped (Stopped() tells which).
    virtual void OnDownloadDone() = 0;
    // An attempt failed; the download is over (the stop flag is set).
    virtual void OnDownloadFailed() = 0;
};

// Where a book read from a server is fetched from: the address it was opened with gives the
// scheme; the web record gives host, port and object path. Empty when they make no address.
std::string DownloadUrl(const std::string& bookUrl, const std::string& host, int port, const std::string& object);

class CFileDownload {
public:
    // The agent text sent when [Connect] UseAgentString is set.
    static constexpr const char* kAgent = "Mozilla/4.0+(compatible;+MSIE+6.0)";
    static constexpr int kMaxAttempts = 20;

    CFileDownload(std::string url, int64_t size, std::string target, bool useAgent);
    ~CFileDownload();  // stops and waits for the worker
    CFileDownload(const CFileDownload&) = delete;
    CFileDownload& operator=(const CFileDownload&) = delete;

    // Starts the worker (once); its reports go to `report` while the handle is set.
    void Start(platform::UiHandle<IDownloadReport> report);
    // Asks the worker to stop; a transfer in progress ends within about a second.
    void Stop() { m_state->stop = true; }
    bool Stopped() const { return m_state->stop; }
    // Waits for the worker to end.
    void Join();

    // The worker's body: attempts while the stop flag is clear, at most kMaxAttempts.
    void DownloadThread();
    // One attempt; true when the transfer ended normally (complete, or stopped by the user).
    bool FileDownload();

    void SetTimeouts(const net::Timeouts& timeouts) { m_timeouts = timeouts; }
    const std::string& Url() const { return m_url; }

private:
    struct State {
        std::atomic<bool> stop {false};
        std::atomic<int64_t> received {0};
        std::atomic<bool> progressQueued {false};
    };
    void ReportProgress(int64_t received);
    void ReportDone();
    void ReportFailed();

    const std::string m_url;
    const int64_t m_size;
    const std::string m_target;
    const bool m_bUseAgent;
    net::Timeouts m_timeouts;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    platform::UiHandle<IDownloadReport> m_report;
    platform::Thread m_worker;
};
