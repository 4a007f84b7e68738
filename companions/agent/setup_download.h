#pragma once
// CSetupDownloadDlg: on a machine without the reader, finds a reachable update server among
// three and fetches the updater and its two language libraries from it into the agent's
// private download folder, the updater first and then both libraries side by side. The core
// has no window: its view (progress bar, message box) is a pair of hooks, and DoModal turns
// the caller's event loop until the fetch ends.
//
// Every download that runs is tracked, so a cancel stops each of them and a late report of
// one that was given up touches nothing. Each server probe owns its result, so a probe that
// was abandoned after its wait cannot make the next server look reachable, and the wait for
// the portal probe at the end is bounded.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "companions/common/back_office.h"
#include "companions/common/http_file_down_thread.h"

namespace agent {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// String ids of the three files on the servers 0, 1 and 2, and of the servers' signed lists.
constexpr int kUpdaterStrings[3] = {208, 256, 257};
constexpr int kKoreanLibraryStrings[3] = {209, 258, 259};
constexpr int kEnglishLibraryStrings[3] = {260, 261, 262};
constexpr int kUpdateListStrings[3] = {263, 264, 265};
// "The online installation failed; install by hand."
constexpr int kStringOnlineInstallFailed = 266;
constexpr int kStringSetupCaption = 267;
constexpr int kStringSetupCancel = 268;

// The address of an agent string as vs.ini [Update] ListServer1..3 place it: the setting
// replaces the scheme and host of its server's addresses.
std::string AgentAddress(int id);

class CSetupDownloadDlg : public IDownloadOwner {
public:
    // Runs the caller's event loop for about `ms` milliseconds.
    using Pump = std::function<void(int ms)>;
    using AddressFn = std::function<std::string(int id)>;
    static constexpr int kProgressTimer = 900;
    static constexpr int kProgressPeriodMs = 100;

    struct Options {
        // How long one server probe is waited for.
        int probeWaitMs = 5000;
        // How long the portal probe is waited for when no server answered.
        int portalWaitMs = 15000;
        net::Timeouts downloadTimeouts;
        // Where the files go; the system's temporary folder when empty.
        std::string tempFolder;
        // Hosts of the portal probe; vs.ini's (or the build's) when empty.
        backoffice::Hosts portals;
        bool portalsGiven = false;
    };
    // What the window shows: the progress bar's position (1..100; 0 while nothing is known)
    // and a message box with OK.
    struct View {
        std::function<void(int position)> setProgress;
        std::function<void(const std::string& text)> showMessage;
    };

    CSetupDownloadDlg(AddressFn address, Options options, View view);
    ~CSetupDownloadDlg() override;
    CSetupDownloadDlg(const CSetupDownloadDlg&) = delete;
    CSetupDownloadDlg& operator=(const CSetupDownloadDlg&) = delete;

    // IDOK when the three files arrived or when no server was reachable (the updater path is
    // then empty); IDCANCEL when the user cancelled.
    int DoModal(const Pump& pump);
    // The Cancel button: every download still running is told to stop.
    void OnCancel();

    std::string GetUpdaterPath() const { return m_strUpdaterPath; }
    // The server the files come from; -1 when none answered.
    int ServerIndex() const { return m_nServerIndex; }
    // Listed name (the address's last part) and local path of each download started.
    struct Fetched {
        std::string listedName, localPath;
    };
    const std::vector<Fetched>& FetchedFiles() const { return m_fetched; }
    int FinishedCount() const { return m_nFinished; }
    size_t RunningDownloads() const { return m_running.size(); }
    // The downloads that ran when the dialog ended (a cancel leaves them here, told to stop).
    const std::vector<std::shared_ptr<CHttpFileDownThread>>& Downloads() const { return m_running; }
    int Progress() const { return m_nProgress; }
    // True once a download failed: the dialog then waits for Cancel.
    bool DownloadFailed() const { return m_failed; }

    void OnDownloadReport(CHttpFileDownThread& thread, unsigned message, int code) override;

private:
    // What one server probe shares with its worker; the worker keeps it alive.
    struct ServerProbe {
        std::atomic<bool> reachable {false};
        std::atomic<bool> done {false};
        std::atomic<bool> abandoned {false};
    };

    void OnInitDialog(const Pump& pump);
    // True when the server answered 200 within the wait; false too when cancelled meanwhile.
    bool ProbeServer(int index, const Pump& pump);
    void StartDownload(const std::string& url);
    void OnTimer();
    void SetProgress(int position);
    void EndDialog(int result);

    AddressFn m_address;
    Options m_options;
    View m_view;

    int m_nServerIndex = -1;
    int m_nFinished = 0;
    std::string m_strUpdaterPath;
    std::string m_strLastPath;
    int m_nProgress = 0;
    std::vector<std::shared_ptr<CHttpFileDownThread>> m_running;
    std::vector<Fetched> m_fetched;
    std::shared_ptr<ProbeResults> m_portal;
    bool m_failed = false;
    bool m_timerRunning = false;
    int m_result = 0;
    DownloadOwnerHandle m_handle;
};

}  // namespace agent
