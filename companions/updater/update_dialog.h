#pragma once
// The updater's window: it makes a running reader go, runs the update engine on a worker,
// shows the engine's progress in two bars, watches for a stalled download, and at the end
// takes the finish road of UpdateDialogCore on a thread of its own before it closes. Enter
// and Escape leave it open; the window's close button ends it.
#include <wx/dialog.h>
#include <wx/timer.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "companions/common/update_engine.h"
#include "companions/updater/update_dialog_core.h"
#include "companions/updater/updater_app_core.h"

class TextProgressBar;
class IconPicture;
class wxStaticText;

// The plain about box, opened from the window's menu.
class CAboutDlg : public wxDialog {
public:
    explicit CAboutDlg(wxWindow* parent);
};

class CUpdateDlg : public wxDialog, public IUpdateSink {
public:
    CUpdateDlg(wxWindow* parent, const tagUpdateDialogRequest& request);
    ~CUpdateDlg() override;

    // Lays out, loads the texts and starts the work; then runs modally until the finish road
    // (or the close button) ends it.
    int RunModal();

    void OnUpdateProgress() override;
    void OnUpdateDownloaded() override;
    void OnUpdateFinished() override;

    // How long the stall watch waits for a report, and how long a stalled worker is given to
    // end before the dialog goes on without it.
    static constexpr int kStallMs = 3000;
    static constexpr int kStalledWorkerMs = 10000;
    // How long a reader still on its way out when the window is closed is waited for before
    // it is started again.
    static constexpr int kClosedReaderGraceMs = 10000;

private:
    void OnInitDialog();
    void StartWorker();
    void WorkerMain();
    void StartFinishRoad();
    void OnStallTimer(wxTimerEvent& event);
    void OnStalledWorkerTimer(wxTimerEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnClosingTimer(wxTimerEvent& event);
    UpdateDialogHooks MakeHooks();

    tagUpdateDialogRequest m_request;
    UpdateDialogTexts m_texts;
    std::unique_ptr<UpdateDialogCore> m_core;
    std::mutex m_coreMutex;  // the worker and the window both reach the core
    ProgressSnapshot m_last;
    int m_screenWidth = 0, m_screenHeight = 0;

    IconPicture* m_icon = nullptr;
    TextProgressBar* m_currentBar = nullptr;
    TextProgressBar* m_totalBar = nullptr;
    wxStaticText* m_message = nullptr;
    wxStaticText* m_fileName = nullptr;
    wxStaticText* m_timeText = nullptr;

    wxTimer m_stallTimer;
    wxTimer m_stalledWorkerTimer;
    wxTimer m_closingTimer;  // a closed window waits for its worker while serving its reports
    int m_closingTicks = 0;
    std::thread m_worker, m_finisher;
    std::atomic<bool> m_cancelled {false}, m_stalled {false}, m_finishing {false}, m_downloaded {false};
    std::atomic<bool> m_workerDone {true};
    std::atomic<bool> m_runSucceeded {false};  // the engine's run went through
    std::atomic<int> m_pendingString {0};
    // Reaches this window from the worker and the finisher; cleared when it goes.
    std::shared_ptr<platform::UiHandle<CUpdateDlg>> m_self;
};
