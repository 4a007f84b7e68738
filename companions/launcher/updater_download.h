#pragma once
// CUpdaterDownloadDlg: fetches the updater and its two language libraries into a temporary
// folder before the launcher asks the user, one file after the other, the last queued first.
// The user never sees it, so it has no window: DoModal turns the caller's event loop until
// the fetch ends, with IDOK when all three files arrived and IDCANCEL when one failed or the
// fetch was cancelled.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "companions/common/http_file_down_thread.h"

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// The address of one of the launcher's address strings, as the settings place it.
using LauncherAddressFn = std::function<std::string(int id)>;

// The string ids of the three (primary, fallback) pairs, in queue order: the updater, its
// English library, its Korean library. Normal mode: the server's own addresses twice; test
// mode: the test server's, then server 0's.
std::vector<std::pair<int, int>> UpdaterFetchStrings(int serverIndex, bool testMode);

class CUpdaterDownloadDlg : public IDownloadOwner {
public:
    // Runs the caller's event loop for about `ms` milliseconds.
    using Pump = std::function<void(int ms)>;
    static constexpr int kProgressTimer = 900;
    static constexpr int kProgressPeriodMs = 100;

    CUpdaterDownloadDlg(int firstChoice, int serverIndex, bool testMode, LauncherAddressFn address);
    ~CUpdaterDownloadDlg() override;
    CUpdaterDownloadDlg(const CUpdaterDownloadDlg&) = delete;
    CUpdaterDownloadDlg& operator=(const CUpdaterDownloadDlg&) = delete;

    // Where the files go (a private folder of the caller; the system's temporary folder when
    // unset) and the transfers' bounds.
    void SetTempFolder(const std::string& folder) { m_tempFolder = folder; }
    void SetTimeouts(const net::Timeouts& timeouts) { m_timeouts = timeouts; }

    int DoModal(const Pump& pump);
    void OnCancel();
    // The downloaded file whose listed name ends in ".exe"; empty when none did.
    std::string GetUpdaterPath() const { return m_strUpdaterPath; }
    // Local paths of the files whose download started, in the order they were fetched.
    const std::vector<std::string>& FetchedPaths() const { return m_fetched; }
    // The progress value 1..100 (0 while nothing is known).
    int Progress() const { return m_nProgress; }

    void OnDownloadReport(CHttpFileDownThread& thread, unsigned message, int code) override;

private:
    void OnInitDialog();
    void StartDownload();
    void OnTimer();
    void EndDialog(int result);

    int m_nServerIndex;
    std::shared_ptr<CHttpFileDownThread> m_pThread;
    std::vector<std::pair<std::string, std::string>> m_queue;
    int m_nFirstChoice;
    std::string m_strUpdaterPath;
    std::string m_strLastPath;
    int m_nProgress = 0;

    bool m_testMode;
    LauncherAddressFn m_address;
    std::string m_tempFolder;
    net::Timeouts m_timeouts;
    std::vector<std::string> m_fetched;
    bool m_timerRunning = false;
    int m_result = 0;
    DownloadOwnerHandle m_handle;
};
