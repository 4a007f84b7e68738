#include "reader/shell/app/wx/viewer_app.h"

#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/stockitem.h>
#include <wx/uilocale.h>
#include <wx/weakref.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "companions/common/update_engine.h"
#include "desktop/desktop_session.h"
#include "doclib/lbf_object.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "platform/paths.h"
#include "platform/ui_call.h"
#include "players/loader/player_loader.h"
#include "reader/common/reader_log.h"
#include "reader/common/reader_utils.h"
#include "reader/dialogs/feedback_dlg.h"
#include "reader/document/viewer_doc.h"
#include "reader/ui/app_texts.h"
#include "reader/shell/app/command_line.h"
#include "reader/shell/app/wx/info_dialogs.h"
#include "reader/shell/frame/wx/main_frame.h"
#include "reader/shell/frame/wx/mdi_client.h"
#include "reader/ui/message_box.h"
#include "reader/ui/pictures_ahead.h"
#include "reader/records/messages.h"
#include "reader/ui/wx_paint.h"
#include "res/resource_library.h"

wxIMPLEMENT_APP_NO_MAIN(C2DViewerApp);

namespace {

// Runs on the UI thread: wx turns the signal into an event of its loop, so nothing polls.
void OnTerminateSignal(int) {
    if (wxTheApp) wxGetApp().CloseOnSignal();
}

// How long a second start looks for the first reader's window while that one is starting.
constexpr int kFindWindowMs = 10000;

constexpr int IDS_DOCUMENT_MISSING = 61721;
constexpr int IDS_HANDOVER_TOO_LONG = 61790;

// The arguments as main received them: file names are bytes, and one that is no UTF-8 (an
// old archive's legacy name) must reach the open as it is.
std::vector<std::string> g_programArguments;

}  // namespace

bool C2DViewerApp::OnInit() {
    // wx gives its windows the X class (application name, display name); the shown name
    // of the application is set after it.
    SetAppName(kDesktopInstanceName);
    SetAppDisplayName(kDesktopClassName);
    desktop::SetProgramIdentity(kDesktopInstanceName, kDesktopClassName, kDesktopDisplayName);
    // Work from library and player threads reaches the windows through the event loop.
    platform::SetUiDispatcher([](platform::UiTask task) {
        if (wxTheApp) wxTheApp->CallAfter(std::move(task));
    });
    // The About box's button opens the feedback form, as command 32878 does.
    CAboutDlg::s_openFeedback = [](wxWindow* parent) {
        CFeedbackDlg dialog(parent);
        dialog.ShowModal();
    };
    // The library's messages are shown on the UI thread, once each.
    SetLibraryMessageSink([](const LibraryMessage& m) {
        platform::UiPost([m] {
            long icon = m.icon == LibraryMessage::Error         ? MB_ICONERROR
                        : m.icon == LibraryMessage::Information ? MB_ICONINFORMATION
                                                                : MB_ICONEXCLAMATION;
            // Several books may open at once: the second line names the one it is about.
            const std::string text = m.document.empty() ? m.text : m.text + "\n" + ShortDisplayText(m.document);
            DoMessageBox(text, MB_OK | icon, wxGetApp().m_pMainFrame);
        });
    });
    if (!g_programArguments.empty()) m_argv = g_programArguments;
    else
        for (int i = 0; i < argc; ++i) m_argv.push_back(argv[i].ToStdString(wxConvUTF8));
    bool ok = InitInstance();
    if (!ok) ExitInstance();  // wx runs no OnExit after a refused start
    return ok;
}

int C2DViewerApp::OnExit() {
    ExitInstance();
    return wxApp::OnExit();
}

bool C2DViewerApp::InitInstance() {
    // The menu and desktop entries and the file types are kept by the updater after every
    // install and update (CreateReaderShortcuts, RegisterShellEntries), not by the reader;
    // the user's locale is never changed (the system's language choice comes from the
    // environment).
    // Only the reader that goes on running starts a fresh log; a start that just hands its
    // command line over appends, so the running reader's log is kept.
    const bool handOver = IsAlreadyRunning();
    WriteLog("Start Reader", !handOver);
    // Dialogs and standard buttons of the toolkit in the user's language (the reader's own
    // texts come from its language library). A start that goes on reads the toolkit's texts
    // while its frame is made; they are taken before it shows anything of the toolkit's.
    m_bUserLocale = desktop::UseUserLocale(!handOver);
    if (!m_bUserLocale) LogPrintf("the toolkit does not know the user's locale; it keeps the C locale");

    if (handOver) {
        UseToolkitTexts();
        LogPrintf("Already Exist");
        HandOverToRunningReader();
        return false;
    }
    // Embedded media of readers that ended without their clean-up (killed, crashed).
    if (int stale = platform::RemoveStaleWorkDirs()) LogPrintf("removed %d old work folders", stale);

    // The players' libraries (GStreamer with them) are opened when a page first shows a
    // media item; the movie layer's InitQT runs then.
    players::PlayerLoader::Instance().SetLog([](const std::string& line) { LogPrintf("%s", line.c_str()); });

    const std::string libName = res::DefaultLibraryName("Resource2D");
    m_hResource = res::ResourceLibrary::Load(libName);
    if (!m_hResource) {
        UseToolkitTexts();
        char text[512];
        if (res::UserPrefersKorean())
            std::snprintf(text, sizeof text,
                          "%s 파일이 존재하지 않습니다.\r\n프로그램을 종료합니다.", libName.c_str());
        else
            std::snprintf(text, sizeof text, "No '%s'. Program will be terminated.",
                          libName.c_str());
        DoMessageBox(text, MB_OK, nullptr);
        return false;
    }
    res::SetActive(m_hResource);
    platform::SetLegacyCodePage(m_hResource->LegacyCodePage());

    m_nUseAgentString = ReadUseAgentString();
    m_recentFiles.ReadList();

    wxRect screen = wxDisplay(0u).GetGeometry();
    m_pSettings = std::make_unique<CSettingsHolder>(screen.width, screen.height);
    if (!m_pSettings->Load()) return false;
    wxInitAllImageHandlers();
    m_SkinImage.Configure([this] { return m_pSettings->GetBackgroundFile(); }, LoadPictureFile);
    // The background picture is read on a worker while the frame is built, and stretched to
    // the document container's size there too, so the first paint only copies it.
    m_SkinImage.LoadBackgroundAhead();
    // The library's small pictures (caption strip, bars, buttons) are read on a worker while
    // the frame is built; each window takes its own ready.
    std::vector<std::string> pictures;
    for (const std::string& name : CPicturesAhead::PngNamesIn(platform::JoinPath(m_hResource->Folder(), "bitmaps")))
        pictures.push_back(platform::JoinPath(m_hResource->Folder(), "bitmaps/" + name));
    StartPictures().Start(std::move(pictures), ReadPictureFile);

    m_pMainFrame = new CMainFrame(*m_pSettings->GetStartRect());
    if (!m_pMainFrame->RegisterChannel()) LogPrintf("hand-over channel could not be opened");
    m_docManager.SetContainer(m_pMainFrame->GetClient());
    SetTopWindow(m_pMainFrame);
    m_pMainFrame->GetClient()->m_onFirstPaint = [] {
        LogPrintf("Main window shown");
        LogPrintf("start pictures: %zu read ahead, %zu read by their windows", StartPictures().TakenReady(),
                  StartPictures().LeftToCallers());
    };

    StartShow show = ShowStateFromWndStatus(m_pSettings->Settings().m_nWndStatus);
    if (show == StartShow::Maximised) m_pMainFrame->MaximiseOnOwnMonitor();
    // The container takes its place in the frame now rather than at the first size event,
    // so the background is stretched ahead for the size it will be painted at.
    m_pMainFrame->LayoutClient();
    m_pMainFrame->GetClient()->PrepareBackground(m_SkinImage.PictureAhead());
    m_pMainFrame->Show(true);
    UseToolkitTexts();
    if (show == StartShow::Minimised) m_pMainFrame->Iconize(true);
    m_pMainFrame->Update();
    // Only the program's name and its launch token: nothing opens at start.
    const bool plainStart = m_argv.size() == 2 && HasLaunchToken(m_argv);
    m_pMainFrame->PlaceAtStart(show == StartShow::Minimised);
    if (!plainStart) m_pMainFrame->HoldStartWindows();

    // SIGTERM, SIGINT and SIGHUP close the reader as its exit command does.
    m_signalTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { CloseOnSignal(); });
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) SetSignalHandler(sig, &OnTerminateSignal);

    StartHeartbeat();

    // A close asked while the book opened (a signal, the updater's quit) may have ended the
    // frame by the time the open returns.
    wxWeakRef<CMainFrame> frame(m_pMainFrame);
    if (!ProcessCommandLine()) {
        m_pMainFrame->Destroy();
        m_pMainFrame = nullptr;
        return false;
    }
    if (frame && !frame->IsClosed()) frame->ReleaseStartWindows();
    return true;
}

void C2DViewerApp::UseToolkitTexts() {
    if (!m_bUserLocale || m_bToolkitTexts) return;
    m_bToolkitTexts = true;
    desktop::UseToolkitTexts();
    LogPrintf("toolkit locale %s (%s)", wxUILocale::GetCurrent().GetName().utf8_str().data(),
              wxGetStockLabel(wxID_CANCEL, wxSTOCK_NOFLAGS).utf8_str().data());
}

void C2DViewerApp::StartHeartbeat() {
    const char* path = std::getenv("QUORVANE_HEARTBEAT_FILE");
    if (!path || !*path) return;
    m_heartbeatFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (m_heartbeatFd < 0) {
        LogPrintf("the heartbeat file %s cannot be opened (%d)", path, errno);
        return;
    }
    m_heartbeat.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        const uint64_t now = platform::NowMs();
        if (m_lastBeat && now - m_lastBeat > 5) {
            char line[64];
            const int n = std::snprintf(line, sizeof line, "%llu %llu\n", static_cast<unsigned long long>(now),
                                        static_cast<unsigned long long>(now - m_lastBeat));
            if (n > 0 && write(m_heartbeatFd, line, static_cast<size_t>(n)) != n) m_heartbeat.Stop();
        }
        m_lastBeat = now;
    });
    m_heartbeat.Start(5);
}

void C2DViewerApp::CloseOnSignal() {
    // A modal box runs a loop of its own that closing the frame would not end: answer the
    // box first (as its Cancel), and close the frame a moment later, outside its loop.
    if (EndModalDialogs()) {
        m_signalTimer.StartOnce(50);
        return;
    }
    if (m_pMainFrame) m_pMainFrame->OnAppExit(true);
}

int C2DViewerApp::ExitInstance() {
    if (m_exited) return 0;
    m_exited = true;
    SetLibraryMessageSink(nullptr);
    platform::SetUiDispatcher(nullptr);
    m_signalTimer.Stop();
    m_heartbeat.Stop();
    if (m_heartbeatFd >= 0) close(m_heartbeatFd);
    m_heartbeatFd = -1;
    // ExitQT only when InitQT ran and said yes.
    players::PlayerLoader::Instance().Shutdown();
    m_SkinImage.FreeImage();
    // Its worker reads with the toolkit's image readers, which end with the toolkit.
    StartPictures().Stop();
    m_instanceMutex.Close();
    m_hResource.reset();
    m_pSettings.reset();
    platform::RemoveWorkDir();
    return 0;
}

bool C2DViewerApp::IsAlreadyRunning() {
    bool existed = false;
    if (!m_instanceMutex.Create("Palimorine_Flatleaf", &existed)) {
        if (existed) return true;
        return false;  // no mutex could be made at all: run rather than refuse to start
    }
    // The 3D reader is only probed: a probe must not create what it looks for.
    if (!platform::NamedMutex::Exists("Palimorine_Solidleaf") || IsToggleFlatleaf(m_argv))
        return false;
    m_instanceMutex.Close();
    return true;
}

void C2DViewerApp::HandOverToRunningReader() {
    // The first reader takes its mutex before its window exists; give it time to open its
    // channel instead of dropping this start's request.
    uint64_t until = platform::NowMs() + kFindWindowMs;
    bool found = FindReaderWindow();
    while (!found && platform::NowMs() < until) {
        platform::SleepMs(50);
        found = FindReaderWindow();
    }
    if (!found) return;
    if (m_argv.size() >= 2) {
        platform::ChannelMessage msg;
        msg.message = WM_COPYDATA_MSG;
        msg.param = COPYDATA_COMMAND_LINE;
        // The running reader reads a relative path against its own working folder: the
        // path goes over made absolute against this start's.
        auto data = MakeCopyDataCommandLine(
            JoinCommandLine(platform::WithAbsoluteBookPath(m_argv, 2, platform::WorkingFolder()), 1));
        if (!data) {
            // Cut, the line would name another path or none: say so instead. This start has
            // no language library yet.
            LogPrintf("the command line is longer than %zu characters; it is not handed over",
                      kCopyDataMaxChars);
            if (!res::Active()) res::SetActive(res::ResourceLibrary::Load(res::DefaultLibraryName("Resource2D")));
            DoMessageBox(FormatText(res::LoadString(IDS_HANDOVER_TOO_LONG), ShortDisplayText(ParseCommandLine(m_argv).path)),
                         MB_OK, nullptr);
            return;
        }
        msg.data = std::move(*data);
        platform::MessageChannel::Send(kReaderWindowClass, msg, 5000);
    } else {
        platform::MessageChannel::Send(kReaderWindowClass, {WM_SHOW_READER, 0, {}}, 5000);
    }
    const std::string& id = desktop::StartupId();
    if (!id.empty())
        platform::MessageChannel::Send(kReaderWindowClass, {WM_STARTUP_ID, 0, {id.begin(), id.end()}}, 5000);
}

bool C2DViewerApp::ProcessCommandLine() {
    if (!m_pMainFrame) return false;
    if (!HasLaunchToken(m_argv)) {
        m_bStartedWithoutToken = 1;
        desktop::UseProgramIcons();  // the box is all this start shows
        DoMessageBox(res::LoadString(61561), MB_ICONINFORMATION, m_pMainFrame);
        return false;
    }
    if (m_argv.size() == 2) return true;
    // A hand-over from the 3D reader whose block is gone has nothing to show.
    if (IsToggleFlatleaf(m_argv)) return OpenToggledDocuments();
    std::string line = JoinCommandLine(m_argv, 1);
    LogPrintf("%s", platform::WithoutPassword(line).c_str());
    CommandRequest req = ParseCommandLine(m_argv);
    if (req.openLast && req.path.empty()) {
        req.path = m_pSettings->Settings().GetLastPath();
        req.title = m_pSettings->Settings().GetLastTitle();
        m_pSettings->Settings().SetLastPath("");
        m_pSettings->Settings().SetLastTitle("");
    }
    // Another extension goes on to the library, which says why it is no book.
    if (!req.path.empty()) OpenDocumentAt(req.path, req.page, req.word, req.title);
    return true;
}

bool C2DViewerApp::OpenToggledDocuments() {
    platform::NamedSemaphore sem;
    if (!sem.Open("PalimorineSem_Toggle")) return false;
    platform::SharedBlock block;
    if (!block.Open("Palimorine_MF")) return false;
    for (const std::string& path : ReadToggleBlock(block.Data(), block.Size())) OpenIfExists(path);
    block.Close();
    sem.Release();
    return true;
}

C2DViewerDoc* C2DViewerApp::OpenDocumentFile(const std::string& given) {
    // The book keeps where it lies whatever folder the reader runs in later: its path, the
    // recent list and the last book's record are absolute.
    const std::string path = platform::AbsoluteBookPath(given, platform::WorkingFolder());
    C2DViewerDoc* doc = m_docManager.OpenDocumentFile(path);
    if (doc) {
        m_recentFiles.Add(path);
        // The desktop's recent documents list the book too; web books are not files.
        if (path.find("://") == std::string::npos) desktop::AddRecentFile(path, "application/KVR");
    }
    return doc;
}

bool C2DViewerApp::OnOpenRecentFile(size_t index) {
    return OpenRecentFile(
        m_recentFiles, index, [this](const std::string& path) { return OpenDocumentFile(path) != nullptr; },
        [this](const std::string& text) { DoMessageBox(text, MB_OK, m_pMainFrame); });
}

bool C2DViewerApp::OpenDocumentAt(const std::string& given, int page, const std::string& word,
                                  const std::string& title) {
    const std::string path = platform::AbsoluteBookPath(given, platform::WorkingFolder());
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t b = lower.find_first_not_of(' ');
    if (b == std::string::npos) return false;
    if (lower.find("http://") == std::string::npos && !FileExists(path)) {
        DoMessageBox(FormatText(res::LoadString(IDS_DOCUMENT_MISSING), ShortDisplayText(path)), MB_OK, m_pMainFrame);
        return false;
    }
    m_SkinImage.ClearOpenTitle();
    if (!title.empty()) m_SkinImage.SetOpenTitle(path, title);
    if (C2DViewerDoc* open = m_docManager.FindOpen(path)) {
        m_docManager.Activate(open);
        if (page != -1) open->NavigateActiveView(page - 1);
        return true;
    }
    C2DViewerDoc* doc = OpenDocumentFile(path);
    if (!doc) return false;
    bool applied = false;
    if (page != -1) {
        doc->NavigateActiveView(page - 1);
        applied = true;
    }
    if (!word.empty()) {
        doc->SetSearchWord(word);
        applied = true;
    }
    return applied;
}

void C2DViewerApp::OpenIfExists(const std::string& path) {
    size_t b = path.find_first_not_of(' '), e = path.find_last_not_of(' ');
    if (b == std::string::npos) return;
    std::string p = path.substr(b, e - b + 1);
    if (FileExists(p)) OpenDocumentFile(p);
}

void C2DViewerApp::OpenUrlDocument(const std::string& url) {
    if (!OpenDocumentFile(url) || !m_pMainFrame) return;
    m_pMainFrame->Raise();
    m_pMainFrame->SetFocus();
    m_pMainFrame->Show();
}

void C2DViewerApp::OnFileOpen() {
    if (!m_pMainFrame) return;
    wxFileDialog dlg(m_pMainFrame, wxString::FromUTF8(res::LoadString(61440)), "", "",
                     wxString::FromUTF8(FileOpenFilter()), wxFD_OPEN);
    if (dlg.ShowModal() == wxID_OK && !dlg.GetPath().empty())
        OpenDocumentFile(WithDefaultExtension(dlg.GetPath().ToStdString(wxConvUTF8)));
    m_pMainFrame->SetFocus();
}

tagViewModeSetting* C2DViewerApp::GetViewModeSetting() {
    return m_pSettings ? &m_pSettings->Settings().m_ViewMode : nullptr;
}

void C2DViewerApp::SetChildWndRect(const RECT* rc) {
    if (m_pSettings) m_pSettings->SetChildWndRect(rc);
}

RECT* C2DViewerApp::GetChildWndRect() { return m_pSettings ? m_pSettings->GetChildWndRect() : nullptr; }

int main(int argc, char** argv) {
    // A write past the file-size limit (ulimit -f) then fails with EFBIG, which every save
    // reports, instead of killing the reader in the middle of writing a book.
    signal(SIGXFSZ, SIG_IGN);
    // An update cut off midway is made whole before anything reads the install.
    RecoverInterruptedUpdateAtStart();
    // Floating bars are placed at absolute positions, which only X11 allows.
    setenv("GDK_BACKEND", "x11", 0);
    // Nothing of the reader draws through the toolkit's GL; without this GTK opens the GL
    // library at start to choose visuals for it, which maps Mesa and LLVM before the window.
    setenv("GDK_GL", "disable", 0);
    desktop::TakeStartupId();
    g_programArguments.assign(argv, argv + argc);
    // The toolkit sees only the arguments it can read as text (its own options among them);
    // it would warn about the others, which the reader takes from g_programArguments.
    std::vector<char*> readable = TextArguments(argc, argv);
    int readableCount = static_cast<int>(readable.size()) - 1;
    return wxEntry(readableCount, readable.data());
}
