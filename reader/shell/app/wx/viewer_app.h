#pragma once
// C2DViewerApp: the reader's application object. It runs the start-up (log, single instance
// and hand-over, movie layer, language library, settings, main frame, command line) and
// undoes it at exit.
#include <wx/app.h>
#include <wx/timer.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ipc.h"
#include "reader/shell/frame/wx/doc_manager.h"
#include "reader/shell/app/recent_files.h"
#include "reader/records/settings.h"
#include "reader/shell/app/skin_image.h"

class C2DViewerDoc;
class CMainFrame;
namespace res {
class ResourceLibrary;
}

class C2DViewerApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

    bool InitInstance();
    int ExitInstance();

    C2DViewerDoc* OpenDocumentFile(const std::string& path);
    bool OpenDocumentAt(const std::string& path, int page, const std::string& word,
                        const std::string& title);
    void OpenIfExists(const std::string& path);
    void OpenUrlDocument(const std::string& url);
    void OnFileOpen();
    // The File menu's recent-document commands (ID_FILE_MRU_FILE1 + index); the menu shows
    // GetRecentFiles().MenuText(index) for each entry.
    bool OnOpenRecentFile(size_t index);
    const CRecentFileList& GetRecentFiles() const { return m_recentFiles; }
    tagViewModeSetting* GetViewModeSetting();
    void SetChildWndRect(const RECT* rc);
    RECT* GetChildWndRect();
    void ReleaseInstanceMutex() { m_instanceMutex.Close(); }

    // Fields of the application object.
    platform::NamedMutex m_instanceMutex;
    CSkinImage m_SkinImage;
    std::unique_ptr<CSettingsHolder> m_pSettings;
    int m_nUseAgentString = 1;
    std::shared_ptr<res::ResourceLibrary> m_hResource;
    int m_bStartedWithoutToken = 0;
    CDocManager m_docManager;
    CRecentFileList m_recentFiles;
    CMainFrame* m_pMainFrame = nullptr;

    // Closes the reader for a termination signal: modal boxes end first, and the close
    // cannot be vetoed.
    void CloseOnSignal();

private:
    bool IsAlreadyRunning();
    void HandOverToRunningReader();
    bool ProcessCommandLine();
    bool OpenToggledDocuments();

    std::vector<std::string> m_argv;
    wxTimer m_signalTimer;
    // The UI thread's heartbeat, started only when a benchmark names its file
    // (QUORVANE_HEARTBEAT_FILE): each beat that comes later than the timer's 5 ms period is
    // appended there as "<monotonic ms at its end> <its length in ms>". Every late beat is
    // kept: a floor any higher would read a reference run's real pauses below it as none.
    void StartHeartbeat();
    // Gives the toolkit its texts in the user's language, once they are read (and logs the
    // locale); before the first dialog or standard button of the toolkit's.
    void UseToolkitTexts();
    wxTimer m_heartbeat;
    int m_heartbeatFd = -1;
    uint64_t m_lastBeat = 0;
    bool m_exited = false;
    bool m_bUserLocale = false;    // the toolkit took the user's locale
    bool m_bToolkitTexts = false;  // and its texts are given to it
};

wxDECLARE_APP(C2DViewerApp);
