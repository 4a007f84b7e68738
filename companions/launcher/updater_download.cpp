/*
 * Fetches the files of one server in turn and makes a single blocking call out of the download
 * threads' reports. DoModal fills the queue, starts the first transfer and pumps until m_result
 * leaves 0. A finished report starts the next queued pair; an empty queue, a failure or a cancel
 * sets the result that ends the loop.
 */
#include "companions/launcher/updater_download.h"

#include <strings.h>

#include "platform/clock.h"

// Test mode ignores the server index. An index other than 1 or 2 gets server 0's row, whose ids
// are also the test fallbacks.
std::vector<std::pair<int, int>> UpdaterFetchStrings(int serverIndex, bool testMode) {
    if (testMode) return {{61464, 61453}, {61465, 61454}, {61490, 61487}};
    switch (serverIndex) {
        case 1:
            return {{61460, 61460}, {61461, 61461}, {61488, 61488}};
        case 2:
            return {{61483, 61483}, {61484, 61484}, {61489, 61489}};
        default:
            return {{61453, 61453}, {61454, 61454}, {61487, 61487}};
    }
}

CUpdaterDownloadDlg::CUpdaterDownloadDlg(int firstChoice, int serverIndex, bool testMode, LauncherAddressFn address)
    : m_nServerIndex(serverIndex),
      m_nFirstChoice(firstChoice),
      m_testMode(testMode),
      m_address(std::move(address)),
      m_handle(this) {}

CUpdaterDownloadDlg::~CUpdaterDownloadDlg() {
    // A download still running reports to nobody from now on.
    m_handle.Clear();
    if (m_pThread) m_pThread->Cancel();
}

int CUpdaterDownloadDlg::DoModal(const Pump& pump) {
    m_result = 0;
    OnInitDialog();
    uint64_t nextTick = 0;
    while (m_result == 0) {
        pump(10);
        if (m_timerRunning && platform::NowMs() >= nextTick) {
            // A nextTick of 0 means the timer has just started: that pass only sets the due time,
            // so the first tick comes a full period later.
            if (nextTick != 0) OnTimer();
            nextTick = platform::NowMs() + kProgressPeriodMs;
        } else if (!m_timerRunning) {
            nextTick = 0;
        }
    }
    return m_result;
}

void CUpdaterDownloadDlg::OnInitDialog() {
    m_nProgress = 0;
    m_queue.clear();
    for (const auto& [primary, fallback] : UpdaterFetchStrings(m_nServerIndex, m_testMode))
        m_queue.emplace_back(m_address(primary), m_address(fallback));
    StartDownload();
}

void CUpdaterDownloadDlg::StartDownload() {
    // Needs a non-empty queue, which both callers ensure. For server 0 the first pair taken is
    // 61487, the updater's 61453 the last.
    const auto [primary, fallback] = m_queue.back();
    m_queue.pop_back();
    m_pThread = CHttpFileDownThread::Create(CHttpFileDownThread::Kind::Launcher);
    if (!m_tempFolder.empty()) m_pThread->SetTempFolder(m_tempFolder);
    m_pThread->SetTimeouts(m_timeouts);
    m_strLastPath = m_pThread->SetURL(primary, fallback, m_nFirstChoice);
    // The listed name decides, before this system's name for the program replaces it.
    const size_t slash = primary.rfind('/');
    const std::string listed = slash == std::string::npos ? primary : primary.substr(slash + 1);
    if (listed.size() >= 4 && strcasecmp(listed.c_str() + listed.size() - 4, ".exe") == 0)
        m_strUpdaterPath = m_strLastPath;
    // Recorded before any data arrives, so a path here proves a complete file only once DoModal
    // has returned IDOK.
    if (!m_strLastPath.empty()) m_fetched.push_back(m_strLastPath);
    m_pThread->SetOwner(m_handle);
    // Resumed last, when folder, timeouts, addresses and owner are all set.
    m_pThread->Resume();
}

void CUpdaterDownloadDlg::OnTimer() {
    if (!m_pThread) return;
    const uint32_t total = m_pThread->Total();
    // 512 of 2048 bytes give 25. The double keeps the product from wrapping, as 32 bits would
    // beyond about 42 MB.
    m_nProgress = total == 0 ? 0 : static_cast<int>(static_cast<double>(m_pThread->Received()) * 100.0 / total);
}

void CUpdaterDownloadDlg::OnDownloadReport(CHttpFileDownThread& thread, unsigned message, int code) {
    static_cast<void>(code);
    if (m_result != 0 || &thread != m_pThread.get()) return;  // a download this fetch gave up
    switch (message) {
        case WM_DOWNLOAD_STARTED:
            m_timerRunning = true;
            break;
        case WM_DOWNLOAD_FINISHED:
            m_timerRunning = false;
            m_nProgress = 0;
            m_pThread.reset();
            if (!m_queue.empty()) StartDownload();
            else EndDialog(IDOK);
            break;
        case WM_DOWNLOAD_FAILED:
            m_timerRunning = false;
            m_pThread.reset();
            // Nobody can see or close this fetch: a failed file ends it like a cancel.
            EndDialog(IDCANCEL);
            break;
        default:
            break;
    }
}

void CUpdaterDownloadDlg::OnCancel() {
    if (m_pThread) m_pThread->Cancel();
    EndDialog(IDCANCEL);
}

// Only records the result; DoModal returns it once the current pump call is over.
void CUpdaterDownloadDlg::EndDialog(int result) {
    m_timerRunning = false;
    m_result = result;
}
