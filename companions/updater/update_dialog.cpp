#include "companions/updater/update_dialog.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <wx/button.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "companions/common/companion_utils.h"
#include "companions/common/failure_report.h"
#include "companions/common/fetched_files.h"
#include "companions/common/install_record.h"
#include "companions/common/reader_processes.h"
#include "companions/common/shell_registration.h"
#include "companions/common/text_progress_bar.h"
#include "companions/common/update_log.h"
#include "companions/common/updater_utils.h"
#include "platform/ipc.h"
#include "platform/process.h"
#include "res/resource_library.h"

namespace {

constexpr int kAboutItem = 16;
constexpr int kStallTimerId = 100;
constexpr int kStalledWorkerTimerId = 101;
constexpr int kClosingTimerId = 102;
constexpr int kClosingTickMs = 50;
constexpr int kClosingTicks = 300;  // 15 s
constexpr uint32_t kBarColor = (220u << 16) | (94u << 8) | 36u;  // RGB(36, 94, 220) as 0x00BBGGRR
// How long the reader's channel may take to answer a plain "are you there".
constexpr int kAnswerMs = 2000;
// "May a description of this computer go with the report?"
constexpr int kStringMachineFactsQuestion = 170;

wxString Text(const std::string& text) { return wxString::FromUTF8(text); }

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits up to `ms` on a process descriptor; true when the process has ended.
bool WaitPidfd(int fd, int ms) {
    pollfd p {fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// True when no reader of the install runs, waiting up to `ms` for those that do.
bool WaitReadersGone(const std::string& install, int ms) {
    const int64_t deadline = SteadyMs() + ms;
    for (pid_t pid : FindReaderProcesses(install)) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) continue;
        const int64_t left = deadline - SteadyMs();
        WaitPidfd(fd, left > 0 ? static_cast<int>(left) : 0);
        ::close(fd);
    }
    return FindReaderProcesses(install).empty();
}

// Starts the window manager's move of the window from a press in its client area.
void BeginMoveDrag(wxWindow* window, const wxPoint& screen) {
    using MoveDrag = void (*)(void* window, int button, int x, int y, uint32_t time);
    using EventTime = uint32_t (*)();
    static const auto move = reinterpret_cast<MoveDrag>(dlsym(RTLD_DEFAULT, "gtk_window_begin_move_drag"));
    static const auto now = reinterpret_cast<EventTime>(dlsym(RTLD_DEFAULT, "gtk_get_current_event_time"));
    void* widget = window->GetHandle();
    if (widget && move && now) move(widget, 1, screen.x, screen.y, now());
}

// A string of the updater's as a message box, logged first (automated runs with
// QUORVANE_NO_MODAL=1 stop at the log line).
void ShowString(int id, wxDialog* parent, long style) {
    const std::string text = res::LoadString(id);
    UpdateLogPrintf("message %d: %s", id, text.c_str());
    const char* noModal = std::getenv("QUORVANE_NO_MODAL");
    if (noModal && std::string(noModal) == "1") return;
    wxMessageBox(Text(text), parent->GetTitle(), wxOK | style, parent);
}

// The question whether a description of this computer may go with failure reports, asked
// once (the answer is kept); automated runs (QUORVANE_NO_MODAL=1) are not asked and send none.
std::function<bool()> AskMachineFactsConsent(wxDialog* parent) {
    const char* noModal = std::getenv("QUORVANE_NO_MODAL");
    if (noModal && std::string(noModal) == "1") return nullptr;
    return [parent] {
        UpdateLogPrintf("message %d", kStringMachineFactsQuestion);
        wxMessageDialog box(parent, Text(res::LoadString(kStringMachineFactsQuestion)), parent->GetTitle(),
                            wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION | wxSTAY_ON_TOP);
        box.SetEscapeId(wxID_NO);
        return box.ShowModal() == wxID_YES;
    };
}

}  // namespace

CAboutDlg::CAboutDlg(wxWindow* parent) : wxDialog(parent, 100, Text(res::LoadString(101))) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* icon = new IconPicture(this, wxID_ANY, wxDefaultPosition, wxSize(78, 78));
    icon->LoadIcon(1011, 78, 78);
    sizer->Add(icon, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 10);
    const std::string version = GetOwnVersionString();
    sizer->Add(new wxStaticText(this, wxID_ANY, Text(AboutLine(version))), 0, wxALL, 10);
    sizer->Add(CreateStdDialogButtonSizer(wxOK), 0, wxALL | wxEXPAND, 10);
    SetSizerAndFit(sizer);
}

CUpdateDlg::CUpdateDlg(wxWindow* parent, const tagUpdateDialogRequest& request)
    : wxDialog(parent, 102, wxString(), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX),
      m_request(request),
      m_texts(LoadUpdateDialogTexts(request.installMode)),
      m_stallTimer(this, kStallTimerId),
      m_stalledWorkerTimer(this, kStalledWorkerTimerId),
      m_closingTimer(this, kClosingTimerId),
      m_self(std::make_shared<platform::UiHandle<CUpdateDlg>>(this)) {
    m_core = std::make_unique<UpdateDialogCore>(request.appName, request.command, request.installMode,
                                                request.installFolder, MakeHooks());
    const wxRect screen = wxDisplay(0u).GetGeometry();
    m_screenWidth = screen.width;
    m_screenHeight = screen.height;
    // Neither Enter nor Escape ends the window; its close button does.
    SetEscapeId(wxID_NONE);
    SetAffirmativeId(wxID_NONE);
    Bind(wxEVT_CHAR_HOOK, &CUpdateDlg::OnCharHook, this);
    Bind(wxEVT_TIMER, &CUpdateDlg::OnStallTimer, this, kStallTimerId);
    Bind(wxEVT_TIMER, &CUpdateDlg::OnStalledWorkerTimer, this, kStalledWorkerTimerId);
    Bind(wxEVT_TIMER, &CUpdateDlg::OnClosingTimer, this, kClosingTimerId);
    Bind(wxEVT_CLOSE_WINDOW, &CUpdateDlg::OnClose, this);
    Bind(wxEVT_CONTEXT_MENU, &CUpdateDlg::OnContextMenu, this);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { CAboutDlg(this).ShowModal(); }, kAboutItem);
}

CUpdateDlg::~CUpdateDlg() {
    m_self->Clear();
    m_request.sink.Clear();
    m_cancelled = true;
    if (m_request.engine) m_request.engine->Abort();
    m_stallTimer.Stop();
    m_stalledWorkerTimer.Stop();
    m_closingTimer.Stop();
    if (m_worker.joinable()) m_worker.join();
    if (m_finisher.joinable()) m_finisher.join();
}

UpdateDialogHooks CUpdateDlg::MakeHooks() {
    UpdateDialogHooks h;
    const std::string install = m_request.installFolder;
    h.readerRunning = [install] { return !FindReaderProcesses(install).empty(); };
    h.sendQuit = [] { return SendQuitToReader(); };
    h.readerAnswers = [this] {
        if (m_cancelled) return false;
        return platform::MessageChannel::Send(kReaderWindowClass, {0, 0, {}}, kAnswerMs).has_value();
    };
    h.waitReadersGone = [install](int ms) { return WaitReadersGone(install, ms); };
    h.terminateFirstReader = [install](int ms) {
        const int fd = TerminateFirstReaderProcess(install);
        if (fd < 0) return false;
        const bool gone = WaitPidfd(fd, ms);
        ::close(fd);
        return gone;
    };
    h.terminateOtherReaders = [install] { TerminateReaderProcesses(install); };
    h.nowMs = [this] { return m_cancelled ? INT64_MAX / 2 : SteadyMs(); };
    h.registerShellEntries = [] { return RegisterShellEntries(); };
    h.createReaderShortcuts = [] { CreateReaderShortcuts(); };
    h.registerPublisherShell = [] { RegisterPublisherShell(); };
    h.openDocument = [](const std::string& path) { platform::OpenWithDesktop(path); };
    h.writeInstallRecord = [this] {
        const Product product = m_core->Mode() == 3 ? Product::Publisher : Product::Reader;
        if (!WriteInstallRecord(product, m_request.installFolder, ProductDataFolder(product)))
            UpdateLogPrintf("the install record could not be written");
    };
    h.releaseMutexes = [this] {
        if (m_request.releaseMutexes) m_request.releaseMutexes();
    };
    h.elevated = [] { return updater::IsVistaOrLater(); };
    h.startProgram = [](const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> argv {program};
        argv.insert(argv.end(), args.begin(), args.end());
        // The product finds its own language libraries, not the ones of this run's folder.
        const int error = SpawnInOwnSession(argv, StartedProgramEnvironment());
        if (error != 0) UpdateLogPrintf("%s could not be started: %s", program.c_str(), std::strerror(error));
        return error == 0;
    };
    h.waitForMutex = [](const std::string& name) { return !name.empty() && platform::WaitForProductMutex(name); };
    // Shown by the window once the road that asked for it has ended.
    h.showString = [this](int id) { m_pendingString = id; };
    h.sendFailureReport = [this](const std::string& errors, const std::string& stall) {
        tagFailureReport report;
        report.productIndex = m_core->Mode() < 0 ? 1 : m_core->Mode();
        report.appName = m_request.appName;
        report.errors = errors;
        report.stallText = stall;
        report.installFolder = m_request.installFolder;
        SendFailureReport(report, m_screenWidth, m_screenHeight, AskMachineFactsConsent(this));
    };
    return h;
}

int CUpdateDlg::RunModal() {
    OnInitDialog();
    return ShowModal();
}

void CUpdateDlg::OnInitDialog() {
    // 1.-3. Icon, texts and controls.
    SetTitle(Text(m_texts.caption));
    const std::string iconPath = res::Active() ? res::Active()->BitmapPath(128) : std::string();
    if (!iconPath.empty()) SetIcon(wxIcon(Text(iconPath), wxBITMAP_TYPE_PNG));

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    m_icon = new IconPicture(this, 1014, wxDefaultPosition, wxSize(78, 78));
    m_icon->LoadIcon(1011, 78, 78);
    top->Add(m_icon, 0, wxALL, 10);
    auto* right = new wxBoxSizer(wxVERTICAL);
    right->Add(new wxStaticText(this, 1016, Text(m_texts.heading)), 0, wxBOTTOM, 4);
    m_message = new wxStaticText(this, 1015, Text(m_texts.message));
    m_message->Wrap(380);
    right->Add(m_message, 0, wxBOTTOM, 8);
    auto* totalRow = new wxBoxSizer(wxHORIZONTAL);
    totalRow->Add(new wxStaticText(this, 1011, Text(m_texts.total)), 0, wxRIGHT, 6);
    right->Add(totalRow, 0, wxEXPAND);
    m_totalBar = new TextProgressBar(this, 1007, wxDefaultPosition, wxSize(380, 20));
    right->Add(m_totalBar, 0, wxEXPAND | wxBOTTOM, 8);
    auto* currentRow = new wxBoxSizer(wxHORIZONTAL);
    currentRow->Add(new wxStaticText(this, 1012, Text(m_texts.current)), 0, wxRIGHT, 6);
    m_fileName = new wxStaticText(this, 1009, wxString());
    currentRow->Add(m_fileName, 1);
    right->Add(currentRow, 0, wxEXPAND);
    m_currentBar = new TextProgressBar(this, 1006, wxDefaultPosition, wxSize(380, 20));
    right->Add(m_currentBar, 0, wxEXPAND | wxBOTTOM, 8);
    auto* timeRow = new wxBoxSizer(wxHORIZONTAL);
    timeRow->Add(new wxStaticText(this, 1013, Text(m_texts.timeLeft)), 0, wxRIGHT, 6);
    m_timeText = new wxStaticText(this, 1008, wxString());
    timeRow->Add(m_timeText, 1);
    right->Add(timeRow, 0, wxEXPAND);
    top->Add(right, 1, wxALL | wxEXPAND, 10);
    SetSizerAndFit(top);

    // The window is dragged by any press on its face, the bars and texts included.
    Bind(wxEVT_LEFT_DOWN, &CUpdateDlg::OnLeftDown, this);
    for (wxWindow* child : GetChildren()) {
        child->Bind(wxEVT_LEFT_DOWN, &CUpdateDlg::OnLeftDown, this);
        child->Bind(wxEVT_CONTEXT_MENU, &CUpdateDlg::OnContextMenu, this);
    }

    // 5. The bars.
    for (TextProgressBar* bar : {m_currentBar, m_totalBar}) {
        bar->SetBarColor(kBarColor);
        bar->SetShowText(true);
        bar->SetRange32(0, 1000);
    }
    // 6.
    CentreOnScreen();
    Raise();
    SetFocus();
    // 7.-8. The worker makes the reader go, then runs the engine.
    m_request.sink.Set(this);
    StartWorker();
}

void CUpdateDlg::StartWorker() {
    m_workerDone = false;
    m_worker = std::thread([this] {
        WorkerMain();
        m_workerDone = true;
    });
}

void CUpdateDlg::WorkerMain() {
    auto self = m_self;
    if (m_core->Mode() == 1 && !m_core->QuitReader()) {
        if (m_cancelled) return;
        // The reader stays: nothing is replaced.
        self->Post([](CUpdateDlg& dlg) {
            dlg.m_core->ReaderStays();
            const int id = dlg.m_pendingString.exchange(0);
            if (id) ShowString(id, &dlg, wxICON_EXCLAMATION);
            dlg.EndModal(wxID_CANCEL);
        });
        return;
    }
    if (m_cancelled) return;
    if (m_core->Mode() == 1) UpdateLogPrintf("executes updating quorvane reader");
    // The stall watch runs from the start, so a server that never sends a byte is caught.
    self->Post([](CUpdateDlg& dlg) { dlg.m_stallTimer.StartOnce(kStallMs); });
    const int32_t result = m_request.engine ? m_request.engine->Run() : 0;
    m_runSucceeded = result == 1;
    self->Post([](CUpdateDlg& dlg) { dlg.m_stallTimer.Stop(); });
    // A window closed meanwhile, or a stalled run the window has finished without this worker.
    if (m_cancelled || m_finishing) return;
    {
        std::lock_guard lock(m_coreMutex);
        m_core->OnRunEnded(result == 1, m_request.engine ? m_request.engine->GetErrors() : std::string(),
                           m_request.engine ? m_request.engine->GetSetupPromptPath() : std::string(),
                           m_request.engine && m_request.engine->NoSpace());
    }
    if (m_request.engine) m_request.engine->NotifyFinished();
}

void CUpdateDlg::OnUpdateProgress() {
    if (m_stalled) return;
    m_stallTimer.StartOnce(kStallMs);
    const CUpdateEngine& e = *m_request.engine;
    m_last.name = e.GetCurrentName();
    m_last.startTime = e.GetStartTime();
    m_last.now = e.GetLastProgressTime();
    m_last.finishedBefore = static_cast<uint32_t>(e.GetBytesAtProgress());
    m_last.total = static_cast<uint32_t>(e.GetTotalBytes());
    m_last.received = e.GetProgress();
    m_last.size = e.GetProgressMax();
    const ProgressView v = ProgressViewOf(m_last, m_texts);
    m_currentBar->SetPos(v.currentPos);
    m_totalBar->SetPos(v.totalPos);
    if (v.showName) m_fileName->SetLabel(Text(v.name));
    m_currentBar->SetText(v.currentText);
    m_timeText->SetLabel(Text(v.timeText));
    if (v.setTotalText) m_totalBar->SetText(v.totalText);
}

void CUpdateDlg::OnUpdateDownloaded() {
    m_downloaded = true;
    m_stallTimer.Stop();
}

void CUpdateDlg::OnUpdateFinished() {
    m_stalledWorkerTimer.Stop();
    StartFinishRoad();
}

void CUpdateDlg::StartFinishRoad() {
    if (m_finishing.exchange(true)) return;
    m_stallTimer.Stop();
    // Shell entries, the restart and the wait for the product touch the disk and may take
    // seconds: the window keeps painting meanwhile.
    auto self = m_self;
    m_finisher = std::thread([this, self] {
        {
            std::lock_guard lock(m_coreMutex);
            m_core->Finish();
        }
        self->Post([](CUpdateDlg& dlg) {
            const int id = dlg.m_pendingString.exchange(0);
            if (id) ShowString(id, &dlg, dlg.m_core->Succeeded() ? wxICON_INFORMATION : wxICON_EXCLAMATION);
            dlg.EndModal(dlg.m_core->Succeeded() ? wxID_OK : wxID_CANCEL);
        });
    });
}

void CUpdateDlg::OnStallTimer(wxTimerEvent&) {
    if (m_downloaded || m_finishing || m_stalled.exchange(true)) return;
    {
        std::lock_guard lock(m_coreMutex);
        uint64_t received = m_last.received;
        if (m_request.engine) received = std::max<uint64_t>(received, m_request.engine->GetReceivedSoFar());
        m_core->OnStall(m_last.name, static_cast<int64_t>(received), static_cast<int64_t>(m_last.size));
        // The stall text itself goes to the log and the report; the user reads what happened.
        m_message->SetLabel(Text(m_core->StallMessage()));
        m_message->Wrap(380);
        Fit();
    }
    // The download ends at the engine's next look at its flag; the worker then sends the
    // report and offers the manual setup, and its end takes the finish road.
    if (m_request.engine) m_request.engine->Abort();
    m_stalledWorkerTimer.StartOnce(kStalledWorkerMs);
}

void CUpdateDlg::OnStalledWorkerTimer(wxTimerEvent&) {
    if (m_finishing) return;
    // The worker did not come back in time: its later reports are dropped, and the report and
    // the manual setup run on a thread of their own before the finish road.
    UpdateLogPrintf("the stalled worker did not end in time");
    m_request.sink.Clear();
    m_finishing = true;
    auto self = m_self;
    m_finisher = std::thread([this, self] {
        {
            std::lock_guard lock(m_coreMutex);
            m_core->OnRunEnded(false, std::string(), std::string());
            m_core->Finish();
        }
        self->Post([](CUpdateDlg& dlg) {
            const int id = dlg.m_pendingString.exchange(0);
            if (id) ShowString(id, &dlg, wxICON_EXCLAMATION);
            dlg.EndModal(wxID_CANCEL);
        });
    });
    // The worker is joined when the window goes; whatever it still reports is dropped.
}

void CUpdateDlg::OnCharHook(wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
        case WXK_ESCAPE:
            return;  // dropped
        default:
            event.Skip();
    }
}

void CUpdateDlg::OnLeftDown(wxMouseEvent& event) {
    wxWindow* source = static_cast<wxWindow*>(event.GetEventObject());
    BeginMoveDrag(this, source->ClientToScreen(event.GetPosition()));
}

void CUpdateDlg::OnContextMenu(wxContextMenuEvent&) {
    const std::string about = res::LoadString(101);
    if (about.empty()) return;
    wxMenu menu;
    menu.Append(kAboutItem, Text(about));
    PopupMenu(&menu);
}

void CUpdateDlg::OnClose(wxCloseEvent& event) {
    if (m_finishing && event.CanVeto()) {
        // The finish road ends the window itself, in a moment.
        event.Veto();
        return;
    }
    if (m_cancelled) return;  // already closing
    UpdateLogPrintf("the update window was closed");
    m_cancelled = true;
    m_request.sink.Clear();
    if (m_request.engine) m_request.engine->Abort();
    m_stallTimer.Stop();
    m_stalledWorkerTimer.Stop();
    // The worker ends at the engine's next look at its flag; a report it is sending right now
    // is still served meanwhile, so neither side waits on the other.
    m_closingTicks = 0;
    m_closingTimer.Start(kClosingTickMs);
}

void CUpdateDlg::OnClosingTimer(wxTimerEvent&) {
    if (!m_workerDone && ++m_closingTicks < kClosingTicks) return;
    m_closingTimer.Stop();
    if (!m_workerDone) UpdateLogPrintf("the update worker did not end in time");
    // Once the worker is done, the reader the run made go comes back (on the finish road's
    // thread: it waits for the reader's start); a worker still busy may yet touch the install.
    if (!m_workerDone || m_finishing.exchange(true)) {
        if (IsModal()) EndModal(wxID_CANCEL);
        else Destroy();
        return;
    }
    auto self = m_self;
    m_finisher = std::thread([this, self] {
        {
            std::lock_guard lock(m_coreMutex);
            m_core->OnClosed(m_runSucceeded, kClosedReaderGraceMs);
        }
        self->Post([](CUpdateDlg& dlg) {
            const int id = dlg.m_pendingString.exchange(0);
            if (id) ShowString(id, &dlg, wxICON_INFORMATION);
            if (dlg.IsModal()) dlg.EndModal(wxID_CANCEL);
            else dlg.Destroy();
        });
    });
}
