/*
 * Runs the setup download as a modal loop that needs no window. OnInitDialog probes three servers
 * in order and starts the updater's download from the first that answers; OnDownloadReport then
 * starts the two libraries and ends the dialog at the third finish. Every waiting loop pumps
 * events and watches m_result, which EndDialog sets, so a cancel is noticed during the probes too.
 * The probe threads are detached and own shares of their results, so they can outlive the dialog.
 */
#include "companions/agent/setup_download.h"

#include <strings.h>

#include <algorithm>
#include <thread>

#include "companions/common/companion_utils.h"
#include "net/stream_get.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "res/resource_library.h"

namespace agent {

namespace {

// Finds the server, 0 to 2, by looking the id up in the four address tables. -1 marks a string
// that is no server address, which AgentAddress returns unchanged.
int ServerOfString(int id) {
    for (int i = 0; i < 3; ++i)
        if (id == kUpdaterStrings[i] || id == kKoreanLibraryStrings[i] || id == kEnglishLibraryStrings[i] ||
            id == kUpdateListStrings[i])
            return i;
    return -1;
}

std::string ListedName(const std::string& url) {
    const size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

}  // namespace

std::string AgentAddress(int id) {
    const std::string url = res::LoadString(id);
    const int server = ServerOfString(id);
    if (server < 0) return url;
    platform::IniFile ini(platform::JoinPath(platform::ConfigDir(), "vs.ini"));
    ini.Load();
    // The settings count from 1: server index 0 reads "ListServer1".
    return ReplaceHost(url, ini.GetString("Update", "ListServer" + std::to_string(server + 1), ""));
}

CSetupDownloadDlg::CSetupDownloadDlg(AddressFn address, Options options, View view)
    : m_address(std::move(address)), m_options(std::move(options)), m_view(std::move(view)), m_handle(this) {}

CSetupDownloadDlg::~CSetupDownloadDlg() {
    // Downloads still running report to nobody from now on, and stop.
    m_handle.Clear();
    for (const auto& thread : m_running) thread->Cancel();
}

int CSetupDownloadDlg::DoModal(const Pump& pump) {
    m_result = 0;
    OnInitDialog(pump);
    uint64_t nextTick = 0;
    // OnInitDialog pumps events as well, so the result may be set already and this loop may not
    // run at all.
    while (m_result == 0) {
        pump(10);
        // The first pass with the timer running only sets nextTick, so OnTimer comes a full period
        // later. When the timer stops, nextTick goes back to 0 and a restart waits a full period
        // again.
        if (m_timerRunning && platform::NowMs() >= nextTick) {
            if (nextTick != 0) OnTimer();
            nextTick = platform::NowMs() + kProgressPeriodMs;
        } else if (!m_timerRunning) {
            nextTick = 0;
        }
    }
    return m_result;
}

void CSetupDownloadDlg::OnInitDialog(const Pump& pump) {
    SetProgress(0);
    // The portal probe only tells an offline machine apart; it ends by itself, bounded.
    m_portal = std::make_shared<ProbeResults>();
    const backoffice::Hosts hosts = m_options.portalsGiven ? m_options.portals : backoffice::Hosts::FromSettings();
    const int portalMs = m_options.portalWaitMs;
    // Everything the thread needs is captured by value, with no pointer to this dialog, because
    // nobody joins it.
    std::thread([portal = m_portal, hosts, portalMs] {
        ProbeInternetThread(portal, hosts, net::Timeouts {portalMs, portalMs}, portalMs);
    }).detach();

    for (int index = 0; index < 3 && m_result == 0; ++index) {
        if (ProbeServer(index, pump)) {
            m_nServerIndex = index;
            StartDownload(m_address(kUpdaterStrings[index]));
            // No result is set here: DoModal goes on pumping until the download reports end the
            // dialog.
            return;
        }
    }
    if (m_result != 0) return;  // cancelled while a server was probed
    // A negative wait would turn into a huge unsigned number in the cast, so it is raised to 0
    // first.
    const uint64_t until = platform::NowMs() + static_cast<uint64_t>(std::max(0, m_options.portalWaitMs));
    while (!m_portal->done.load() && m_result == 0 && platform::NowMs() < until) pump(10);
    if (m_result != 0) return;
    if (m_view.showMessage) m_view.showMessage(res::LoadString(kStringOnlineInstallFailed));
    EndDialog(IDOK);
}

bool CSetupDownloadDlg::ProbeServer(int index, const Pump& pump) {
    const std::string url = m_address(kUpdaterStrings[index]);
    if (url.empty()) return false;
    auto probe = std::make_shared<ServerProbe>();
    const int waitMs = std::max(1, m_options.probeWaitMs);
    std::thread([probe, url, waitMs] {
        net::StreamRequest request;
        request.url = url;
        request.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
        request.timeouts = net::Timeouts {waitMs, waitMs};
        request.abort = [probe] { return probe->abandoned.load(); };
        // The status line decides; the body is never read.
        request.acceptStatus = [probe](long status) {
            // The answer travels in reachable alone. Even a 200 is turned down here to end the
            // transfer, so the result of StreamGet says nothing and is ignored.
            if (status == 200) probe->reachable = true;
            return false;
        };
        request.sink = [](const uint8_t*, size_t) { return false; };
        net::StreamGet(request);
        // Set last, so that a waiter who sees done also sees the final value of reachable.
        probe->done = true;
    }).detach();
    const uint64_t until = platform::NowMs() + static_cast<uint64_t>(waitMs);
    while (!probe->done.load() && m_result == 0 && platform::NowMs() < until) pump(10);
    if (!probe->done.load()) {
        // Given up: the worker ends at its next abort check and writes only its own result.
        probe->abandoned = true;
        return false;
    }
    // A cancel during the probe counts as unreachable, which keeps OnInitDialog from starting a
    // download.
    return m_result == 0 && probe->reachable.load();
}

void CSetupDownloadDlg::StartDownload(const std::string& url) {
    auto thread = CHttpFileDownThread::Create(CHttpFileDownThread::Kind::Agent);
    if (!m_options.tempFolder.empty()) thread->SetTempFolder(m_options.tempFolder);
    thread->SetTimeouts(m_options.downloadTimeouts);
    // The returned path is where the file will be stored; it is kept in m_fetched for the later
    // check against the list.
    m_strLastPath = thread->SetURL(url);
    // The listed name decides, before this system's name for the program replaces it.
    const std::string listed = ListedName(url);
    if (listed.size() >= 4 && strcasecmp(listed.c_str() + listed.size() - 4, ".exe") == 0)
        m_strUpdaterPath = m_strLastPath;
    m_fetched.push_back({listed, m_strLastPath});
    thread->SetOwner(m_handle);
    m_running.push_back(thread);
    // Resume comes last: OnDownloadReport drops reports from a thread that is not yet in
    // m_running.
    thread->Resume();
}

void CSetupDownloadDlg::OnTimer() {
    uint64_t total = 0, received = 0;
    for (const auto& thread : m_running) {
        total += thread->Total();
        received += thread->Received();
    }
    // The total can still be 0, hence the guard. With 30 of 100 bytes and 30 of 140 received, the
    // bar shows 60 * 100 / 240 = 25.
    SetProgress(total == 0 ? 0 : static_cast<int>(static_cast<double>(received) * 100.0 / static_cast<double>(total)));
}

void CSetupDownloadDlg::SetProgress(int position) {
    m_nProgress = position;
    if (m_view.setProgress) m_view.setProgress(position);
}

void CSetupDownloadDlg::OnDownloadReport(CHttpFileDownThread& thread, unsigned message, int code) {
    static_cast<void>(code);
    const auto it = std::find_if(m_running.begin(), m_running.end(),
                                 [&](const auto& running) { return running.get() == &thread; });
    if (m_result != 0 || it == m_running.end()) return;  // a download this dialog gave up
    switch (message) {
        case WM_DOWNLOAD_STARTED:
            m_timerRunning = true;
            break;
        case WM_DOWNLOAD_FINISHED:
            // The erase may release the last reference to the thread, so neither it nor thread may
            // be used after this line.
            m_running.erase(it);
            m_timerRunning = !m_running.empty();
            SetProgress(0);
            ++m_nFinished;
            // The first finish can only be the updater's, since nothing else is started before it.
            if (m_nFinished == 1 && m_nServerIndex >= 0) {
                // The updater is there: both libraries come side by side.
                StartDownload(m_address(kKoreanLibraryStrings[m_nServerIndex]));
                StartDownload(m_address(kEnglishLibraryStrings[m_nServerIndex]));
            }
            // Three finishes are the updater and both libraries. One failed download keeps the
            // count below 3.
            if (m_nFinished == 3) EndDialog(IDOK);
            break;
        case WM_DOWNLOAD_FAILED:
            m_running.erase(it);
            m_timerRunning = !m_running.empty();
            // The dialog stays; the user ends it with Cancel.
            m_failed = true;
            break;
        default:
            break;
    }
}

void CSetupDownloadDlg::OnCancel() {
    for (const auto& thread : m_running) thread->Cancel();
    EndDialog(IDCANCEL);
}

void CSetupDownloadDlg::EndDialog(int result) {
    m_timerRunning = false;
    // The first result stands: a cancel after IDOK changes nothing.
    if (m_result == 0) m_result = result;
}

}  // namespace agent
