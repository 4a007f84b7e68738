/*
 * Runs the reader's top-level window: it hosts the document container, answers requests that other
 * processes send over a channel, and closes the reader down in order. A request arrives on the
 * channel's thread, is carried to the UI thread through a promise, and goes through
 * OnChannelMessage, where a command line is passed on to OnCopyData and from there to the app. The
 * ways to exit meet in OnClose, which settles the documents first, then saves the window state,
 * and gives up the channel and the instance mutex last.
 */
#include "reader/shell/main_frame.h"

#include <wx/accel.h>
#include <wx/sizer.h>

#include <chrono>
#include <future>

#include "desktop/desktop_session.h"
#include "platform/encoding.h"
#include "reader/common/reader_log.h"
#include "reader/common/reader_utils.h"
#include "reader/document/viewer_doc.h"
#include "reader/shell/app_texts.h"
#include "reader/shell/command_line.h"
#include "reader/shell/mdi_client.h"
#include "reader/shell/messages.h"
#include "reader/shell/viewer_app.h"

CMainFrame::CMainFrame(const RECT& rc)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(AppName()), wxPoint(rc.left, rc.top),
              wxSize(rc.right - rc.left, rc.bottom - rc.top)) {
    // Owned by this frame as its wx child window, so it is never deleted by hand.
    m_pClient = new CMDIClientWnd(this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pClient, 1, wxEXPAND);
    SetSizer(sizer);
    wxAcceleratorEntry keys[] = {{wxACCEL_CTRL, 'O', ID_FILE_OPEN}};
    SetAcceleratorTable(wxAcceleratorTable(1, keys));
    Bind(wxEVT_MENU, &CMainFrame::OnFileOpen, this, ID_FILE_OPEN);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnAppExit(); }, ID_APP_EXIT);
    // The ids form one unbroken range, and the distance from the first is the list index:
    // ID_FILE_MRU_FILE1 + 2 opens entry 2, counted from 0.
    Bind(
        wxEVT_MENU,
        [](wxCommandEvent& e) { wxGetApp().OnOpenRecentFile(static_cast<size_t>(e.GetId() - ID_FILE_MRU_FILE1)); },
        ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE1 + CRecentFileList::kDefaultSize - 1);
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    BindHandover();
}

CMainFrame::~CMainFrame() {
    // The channel's callback holds this frame, so the channel is closed before the members go.
    // After an ordinary close, OnClose has already done so, and Close therefore has to accept a
    // second call.
    m_channel.Close();
    LogPrintf("mainframe destructor");
}

bool CMainFrame::RegisterChannel() {
    return m_channel.Listen(kReaderWindowClass, [this](const platform::ChannelMessage& msg) {
        // Requests arrive on the channel's thread; the work is done on the UI thread, and a
        // UI that does not answer in time makes the request fail rather than hang.
        auto promise = std::make_shared<std::promise<int64_t>>();
        auto future = promise->get_future();
        // The promise is shared because the wait below may give up after four seconds while this
        // call is still queued. It then runs later and still needs a promise to set.
        CallAfter([this, msg, promise] { promise->set_value(OnChannelMessage(msg)); });
        if (future.wait_for(std::chrono::seconds(4)) != std::future_status::ready) return int64_t {0};
        return future.get();
    });
}

int64_t CMainFrame::OnChannelMessage(const platform::ChannelMessage& msg) {
    switch (msg.message) {
        case WM_COPYDATA_MSG:
            return OnCopyData(msg.param, msg.data);
        case WM_UPDATER_QUIT:
            // After the answer: closing stops the channel that carries it.
            CallAfter([this] { OnUpdaterQuit(); });
            return 1;
        case WM_HANDOVER_DONE:
            OnHandoverDone(msg.param, HandoverLParam(msg));
            return 1;
        case WM_COMMAND_MSG:
            if (wxGetApp().m_bStartedWithoutToken) return 0;
            // QueueEvent takes ownership of the event, and the 1 means the command was queued, not
            // that it has been carried out.
            QueueEvent(new wxCommandEvent(wxEVT_MENU, static_cast<int>(msg.param)));
            return 1;
        case WM_SHOW_READER:
            if (wxGetApp().m_bStartedWithoutToken) return 0;
            if (IsIconized()) Iconize(false);
            Show();
            Raise();
            return 1;
        case WM_STARTUP_ID: {
            if (wxGetApp().m_bStartedWithoutToken) return 0;
            const std::string id(msg.data.begin(), msg.data.end());
            LogPrintf("brought forward for the launch %s", id.c_str());
            desktop::PresentWindow(GetHandle(), id);
            return 1;
        }
        default:
            return 0;
    }
}

int64_t CMainFrame::OnCopyData(uint64_t dwData, const std::vector<uint8_t>& data) {
    C2DViewerApp& app = wxGetApp();
    if (app.m_bStartedWithoutToken) return 0;
    // A probe only learns that a reader is answering; no window is raised.
    if (dwData == COPYDATA_PROBE) return 1;
    if (dwData != COPYDATA_COMMAND_LINE) return 0;
    // The mask drops an odd last byte: 7 bytes become 6, or three UTF-16 units. This text is only
    // for the log, and the parser below gets the raw bytes.
    std::u16string text = platform::Utf16LeBytesToString(data.data(), data.size() & ~size_t {1});
    size_t nul = text.find(u'\0');
    if (nul != std::u16string::npos) text.resize(nul);
    LogPrintf("COPYDATA command line: %s", platform::Utf16ToUtf8(text).c_str());
    CommandRequest req = ParseCopyDataCommandLine(data.data(), data.size());
    // A path that fails the test opens nothing, but the window still comes forward and the answer
    // is still 1.
    if (IsKvrPath(req.path)) app.OpenDocumentAt(req.path, req.page, req.word, req.title);
    if (IsIconized()) Iconize(false);
    Show();
    Raise();
    return 1;
}

void CMainFrame::PlaceAtStart() { Raise(); }

void CMainFrame::OnFileOpen(wxCommandEvent&) { wxGetApp().OnFileOpen(); }

void CMainFrame::OnUpdaterQuit() {
    LogPrintf("the quit message came from updater.exe");
    // Set before OnAppExit because Close runs the close handler before it returns.
    m_bQuitByUpdater = true;
    OnAppExit();
}

void CMainFrame::OnAppExit() {
    C2DViewerApp& app = wxGetApp();
    // The last book is noted here because OnClose closes the documents, after which there would be
    // no active one to ask.
    if (C2DViewerDoc* doc = app.m_docManager.ActiveDocument()) {
        app.m_pSettings->Settings().SetLastPath(doc->GetFilePath());
        app.m_pSettings->Settings().SetLastTitle(doc->GetTitle());
    }
    Close();
}

int CMainFrame::ShowCommand() {
    // Minimised is tested first, so a window that is both minimised and maximised reports 2.
    if (IsIconized()) return 2;
    if (IsMaximized()) return 3;
    return 1;
}

void CMainFrame::RestoreFromMaximised() { Maximize(false); }
void CMainFrame::RestoreFromMinimised() { Iconize(false); }

RECT CMainFrame::WindowRect() {
    wxRect r = GetRect();
    // Turns a position and size into edges: x 100 with width 800 gives a right edge of 900.
    return {r.x, r.y, r.x + r.width, r.y + r.height};
}

void CMainFrame::OnClose(wxCloseEvent& event) {
    C2DViewerApp& app = wxGetApp();
    if (!app.m_docManager.PrepareCloseAll()) {
        // A refusal from the documents stops the close only if the event allows a veto; a forced
        // close carries on below.
        if (event.CanVeto()) {
            event.Veto();
            return;
        }
    }
    // Full screen, bar positions: the bars arrive with the frame's later work.
    if (IsFullScreen()) ShowFullScreen(false);
    POINT m, p, v, s;
    app.m_pSettings->GetBarPositions(&m, &p, &v, &s);
    app.m_pSettings->SetBarPositions(m.x, m.y, p.x, p.y, v.x, v.y, s.x, s.y);
    // Done after full screen is left and before Destroy, since it reads the state from the window
    // itself.
    app.m_pSettings->SaveWindowState(*this);
    // Documents save into their files on close; the instance mutex goes only after that, so
    // a new reader never opens a book this one is still writing.
    app.m_docManager.CloseAll();
    // Closed before the mutex is released, so this reader has stopped answering on the channel by
    // the time another can take the mutex.
    m_channel.Close();
    app.ReleaseInstanceMutex();
    LogPrintf("destroy");
    Destroy();
}
