#pragma once
// CHttpFileDownThread: downloads one address into the temporary folder on a worker thread of
// its own and tells its owner when the transfer starts, fails (with a code) and finishes. The
// owner polls the two byte counters for its progress. Each report runs on the owner's (UI)
// thread while the worker waits for it, and reaches the owner through a revocable handle: an
// owner that has gone meanwhile simply gets nothing. The worker keeps the object alive until
// its run ends, so an owner may drop its reference at any time.
//
// The launcher's kind tries a primary address and then a fallback one; the agent's kind takes
// one address and asks for its size with a request of its own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/http.h"
#include "platform/ui_call.h"

constexpr unsigned WM_DOWNLOAD_STARTED = 1125;
constexpr unsigned WM_DOWNLOAD_FAILED = 1126;
constexpr unsigned WM_DOWNLOAD_FINISHED = 1127;

// Failure codes, sent with WM_DOWNLOAD_FAILED.
enum DownloadFailure : int {
    kDownloadNoAddress = 1,
    kDownloadCannotOpen = 2,
    kDownloadNoStatus = 3,
    kDownloadBadStatus = 4,
    kDownloadCannotCreate = 5,
    kDownloadCancelled = 6,
};

class CHttpFileDownThread;

// The side of an owner that hears a download's reports, on the UI thread.
class IDownloadOwner {
public:
    virtual ~IDownloadOwner() = default;
    // message: one of the three WM_DOWNLOAD_* values; code: the failure code, else 0.
    virtual void OnDownloadReport(CHttpFileDownThread& thread, unsigned message, int code) = 0;
};
using DownloadOwnerHandle = platform::UiHandle<IDownloadOwner>;

// The message a download shows: a box on the UI thread in the programs (the worker waits for
// it); QUORVANE_NO_MODAL=1 makes it a log line. Registered once by the program; without one the
// text goes to standard error.
using DownloadMessageBox = std::function<void(const std::string& text)>;
void SetDownloadMessageBox(DownloadMessageBox box);

// The system's temporary folder with its trailing "/": $TMPDIR when it is an absolute path,
// else "/tmp/".
std::string SystemTempFolder();

class CHttpFileDownThread : public std::enable_shared_from_this<CHttpFileDownThread> {
public:
    enum class Kind { Launcher, Agent };
    static constexpr size_t kBlockSize = 512;

    static std::shared_ptr<CHttpFileDownThread> Create(Kind kind = Kind::Launcher);
    ~CHttpFileDownThread();
    CHttpFileDownThread(const CHttpFileDownThread&) = delete;
    CHttpFileDownThread& operator=(const CHttpFileDownThread&) = delete;

    // Stores the addresses and the choice (0: the primary first; else the fallback only) and
    // gives the local path: the temporary folder + the primary address's text after its last
    // "/" (the whole address when it has none), named as this system names a listed program.
    // Empty, and nothing changed, when there is no temporary folder. The launcher's kind asks
    // for the folder once; the agent's kind on every call.
    std::string SetURL(const std::string& primary, const std::string& fallback, int firstChoice);
    // The agent's kind: one address.
    std::string SetURL(const std::string& url);
    // Files go here instead of the system's temporary folder (a private folder of the caller).
    void SetTempFolder(const std::string& folder);
    void SetOwner(const DownloadOwnerHandle& owner) { m_owner = owner; }
    void SetTimeouts(const net::Timeouts& timeouts) { m_timeouts = timeouts; }
    // Starts the worker. The thread object stays alive until Run returns.
    void Resume();
    // Ends the transfer: a read that waits for the server is given up at once, and no block
    // is written after it.
    void Cancel() { m_nCancel = 1; }
    // The transfer on the calling thread: 0 on success, -1 otherwise.
    int Run();

    uint32_t Total() const { return m_dwTotal.load(); }
    uint32_t Received() const { return m_dwReceived.load(); }
    bool Done() const { return m_nDone.load() != 0; }
    int Status() const { return m_nStatus.load(); }
    const std::string& LocalPath() const { return m_strLocalPath; }
    const std::string& PrimaryUrl() const { return m_strURL; }
    Kind GetKind() const { return m_kind; }

private:
    explicit CHttpFileDownThread(Kind kind) : m_kind(kind) {}
    // One attempt on one address; what became of it.
    enum class Attempt { kDone, kNotOpened, kNoStatus, kBadStatus, kFailed };
    Attempt Fetch(const std::string& url);
    void Report(unsigned message, int code);
    void ShowMessage(const std::string& text);
    bool Write(const uint8_t* data, size_t size);

    const Kind m_kind;
    std::atomic<uint32_t> m_dwTotal {0};
    std::atomic<uint32_t> m_dwReceived {0};
    std::atomic<int> m_nDone {0};
    std::string m_strLocalPath;
    std::string m_strURL;
    std::atomic<int> m_nStatus {0};
    std::string m_strFallbackURL;
    std::string m_strTempFolder;
    std::atomic<int> m_nCancel {0};
    int m_nFirstChoice = 0;

    DownloadOwnerHandle m_owner;
    net::Timeouts m_timeouts;
    int m_fd = -1;
    int m_writeError = 0;
    bool m_started = false;
    bool m_tempFixed = false;
};
