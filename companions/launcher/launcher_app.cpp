#include "companions/launcher/launcher_app.h"

#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/msgdlg.h>

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "companions/common/companion_utils.h"
#include "companions/common/http_file_down_thread.h"
#include "companions/common/install_record.h"
#include "companions/common/update_engine.h"
#include "companions/launcher/launcher_log.h"
#include "companions/launcher/splash_screen.h"
#include "companions/launcher/update_check.h"
#include "desktop/desktop_session.h"
#include "platform/clock.h"
#include "platform/command_text.h"
#include "platform/ini.h"
#include "platform/ipc.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/ui_call.h"
#include "res/resource_library.h"

wxIMPLEMENT_APP_NO_MAIN(CLauncherApp);

std::atomic<int> g_bTestMode {0};

namespace {

// The process's exit status: the launcher's work ends in its start-up, which the framework
// counts as a failed start whatever happened. A framework that cannot start (no display)
// leaves it at 1.
int g_exitCode = 1;

// An interrupted update was finished before the toolkit started.
bool g_recoveredAtStart = false;

// The arguments as main received them: a file name that is no UTF-8 is handed on as its bytes.
std::vector<std::string> g_programArguments;

constexpr int kSplashBitmap = 2001;
constexpr int kStringStarting = 61457;
constexpr int kStringLaunching = 61459;
constexpr int kStringHandOverTooLong = 61470;
constexpr int kFindWindowAttempts = 40;
constexpr int kFindWindowSleepMs = 50;
// A reader that takes longer than this to answer a hand-over is given up on.
constexpr int kHandOverTimeoutMs = 5000;
#ifdef QUORVANE_LAUNCHER_TEST_KEY
#include "companions/launcher_test_key.h"
#endif
#ifndef QUORVANE_HOME_PAGE
#define QUORVANE_HOME_PAGE "https://www.quorvane.example/"
#endif

bool NoModal() {
    const char* noModal = std::getenv("QUORVANE_NO_MODAL");
    return noModal && std::string(noModal) == "1";
}

// The home page a click on the splash opens: vs.ini [Connect] HomePage, else the build's.
std::string HomePage() {
    platform::IniFile ini(platform::JoinPath(platform::ConfigDir(), "vs.ini"));
    ini.Load();
    return ini.GetString("Connect", "HomePage", QUORVANE_HOME_PAGE);
}

// Shows a box of the launcher: it keeps the keyboard against the reader the launcher has just
// started or raised, which takes it while it comes up.
int ShowBox(wxMessageDialog& box) {
    desktop::HoldKeyboardOfShownWindows hold;
    box.Raise();
    return box.ShowModal();
}

bool UpdaterRunning() { return platform::NamedMutex::Exists("Palimorine_ReaderUpdate"); }

bool ReaderRunning() {
    return platform::NamedMutex::Exists("Palimorine_Flatleaf") || platform::NamedMutex::Exists("Palimorine_Solidleaf");
}

// A reader the launcher started, to wait for: its program file and its product mutex; no
// mutex when it could not be started.
struct StartedReader {
    std::string program;
    std::string mutex;
};

// Starts the reader (kind 2) or the 3D reader (kind 1) with the launch token and `arguments`,
// and logs whether it started.
StartedReader StartReaderProgram(int kind, const std::vector<std::string>& arguments) {
    StartedReader started;
    std::string mutex;
    if (kind == 2) {
        started.program = ProgramFileName("QuorvaneReader.exe");
        mutex = "Palimorine_Flatleaf";
    } else if (kind == 1) {
        started.program = ProgramFileName("Solidleaf.exe");
        mutex = "Palimorine_Solidleaf";
    } else {
        return started;
    }
    std::string path = platform::JoinPath(platform::GetModuleFolder(), started.program);
    pid_t pid = platform::StartProcess(ReaderArguments(path, arguments));
    if (pid <= 0) {
        LauncherLogf("%s could not be started", path.c_str());
        return started;
    }
    LauncherLogf("started %s", path.c_str());
    started.mutex = mutex;
    return started;
}

// The environment a program started before the toolkit has started gets as it would after:
// the launch-feedback id stays the launcher's own (the toolkit takes it off the environment
// for the launcher's windows), and file names are UTF-8 as the toolkit declares them. Put
// back as it was on destruction; only while the launcher runs one thread.
class ToolkitChildEnvironment {
public:
    ToolkitChildEnvironment() {
        if (const char* id = std::getenv("DESKTOP_STARTUP_ID")) m_startupId = std::string(id);
        unsetenv("DESKTOP_STARTUP_ID");
        if (const char* encoding = std::getenv("G_FILENAME_ENCODING")) m_encoding = std::string(encoding);
        const std::string first = m_encoding ? m_encoding->substr(0, m_encoding->find(',')) : std::string();
        if (first.empty() || strcasecmp(first.c_str(), "@locale") == 0) setenv("G_FILENAME_ENCODING", "UTF-8", 1);
    }
    ~ToolkitChildEnvironment() {
        if (m_startupId) setenv("DESKTOP_STARTUP_ID", m_startupId->c_str(), 1);
        if (m_encoding) setenv("G_FILENAME_ENCODING", m_encoding->c_str(), 1);
        else unsetenv("G_FILENAME_ENCODING");
    }
    ToolkitChildEnvironment(const ToolkitChildEnvironment&) = delete;
    ToolkitChildEnvironment& operator=(const ToolkitChildEnvironment&) = delete;

private:
    std::optional<std::string> m_startupId, m_encoding;
};

// A start that only starts a new reader needs no window before the reader runs: with no
// updater and no reader running, a display to show on and the language library there, the
// launcher starts the reader before its toolkit starts, and its splash shows while the
// reader comes up. Any other start (a hand-over, a missing library's message) goes through
// the toolkit first, as the whole start-up does.
struct EarlyStart {
    bool taken = false;
    LauncherCommandLine commandLine;
    std::shared_ptr<res::ResourceLibrary> library;
    int useAgentString = 1;
    StartedReader reader;
};
EarlyStart g_early;

void StartReaderBeforeToolkit(const std::vector<std::string>& arguments) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || UpdaterRunning() || ReaderRunning()) return;
    auto library = res::ResourceLibrary::Load(res::DefaultLibraryName("ResStart"));
    if (!library) return;
    g_early.taken = true;
    g_early.commandLine = SplitLauncherCommandLine(arguments, platform::WorkingFolder());
    WriteLauncherLog("ambrolinth", true);
    if (g_early.commandLine.testMode) g_bTestMode = 1;
    if (g_recoveredAtStart || RecoverInterruptedUpdateAtStart()) LauncherLogf("an interrupted update was rolled back");
    g_early.useAgentString = ReadUseAgentString();
    g_early.library = std::move(library);
    res::SetActive(g_early.library);
    ToolkitChildEnvironment environment;
    g_early.reader = StartReaderProgram(2, g_early.commandLine.working);
}

}  // namespace

bool CLauncherApp::OnInit() {
    // wx gives its windows the X class (application name, display name); the shown name
    // of the application is set after it.
    SetAppName(kDesktopInstanceName);
    SetAppDisplayName(kDesktopClassName);
    desktop::SetProgramIdentity(kDesktopInstanceName, kDesktopClassName, kDesktopDisplayName);
    desktop::UseProgramIcons();
    // This line comes before the run's first line, which empties the log; a run that started
    // its reader before the toolkit has written its first line already and leaves it out, so
    // its log reads as any other run's.
    if (!desktop::UseUserLocale() && !g_early.taken)
        LauncherLogf("the toolkit does not know the user's locale; it keeps the C locale");
    // Yields inside the start-up need an active loop; there is no main loop to run.
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    // Download workers reach the launcher's thread through the loop.
    platform::SetUiDispatcher([](platform::UiTask task) { wxTheApp->CallAfter(std::move(task)); });
    SetDownloadMessageBox([this](const std::string& text) { ShowLauncherMessage(text); });
    std::vector<std::string> args;
    if (!g_programArguments.empty()) args = g_programArguments;
    else
        for (int i = 0; i < argc; ++i) args.push_back(argv[i].ToStdString(wxConvUTF8));
    m_commandLine = SplitLauncherCommandLine(args, platform::WorkingFolder());
    g_exitCode = 0;
    bool ok = InitInstance();
    ExitInstance();
    SetDownloadMessageBox(nullptr);
    platform::SetUiDispatcher(nullptr);
    return ok;
}

void CLauncherApp::Pump(int ms) {
    uint64_t until = platform::NowMs() + static_cast<uint64_t>(ms < 0 ? 0 : ms);
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    for (;;) {
        uint64_t now = platform::NowMs();
        if (loop) {
            while (loop->Pending()) loop->Dispatch();
            // Calls queued for this thread (download reports) run here too.
            ProcessPendingEvents();
        }
        if (now >= until) break;
        platform::SleepMs(static_cast<int>(std::min<uint64_t>(until - now, 10)));
    }
}

bool CLauncherApp::InitInstance() {
    if (g_early.taken) {
        // The checks are made and the reader runs already.
        m_nUseAgentString = g_early.useAgentString;
        m_agentStringRead = true;
        m_hResource = std::move(g_early.library);
        ShowSplash();
        if (m_pSplash) m_pSplash->SetText(wxString::FromUTF8(res::LoadString(kStringLaunching)));
        WaitForReader(g_early.reader.program, g_early.reader.mutex);
        FinishStart();
        return false;
    }
    WriteLauncherLog("ambrolinth", true);
    if (m_commandLine.testMode) g_bTestMode = 1;

    if (IsUpdaterRunning()) return false;
    // An update cut off midway left its journal: the install is made whole (old) first.
    if (g_recoveredAtStart || RecoverInterruptedUpdateAtStart()) LauncherLogf("an interrupted update was rolled back");
    if (IsReaderRunning()) {
        if (SendCommandLineToReader(m_commandLine.working.empty() && !m_commandLine.testMode))
            return false;
        LauncherLogf("no reader window answered; starting a reader");
    }

    m_nUseAgentString = ReadUseAgentString();
    m_agentStringRead = true;

    const std::string libName = res::DefaultLibraryName("ResStart");
    m_hResource = res::ResourceLibrary::Load(libName);
    if (!m_hResource) {
        char text[512];
        if (res::UserPrefersKorean())
            std::snprintf(text, sizeof text, "%s 파일이 존재하지 않습니다.\n프로그램을 종료합니다.",
                          libName.c_str());
        else
            std::snprintf(text, sizeof text, "%s is missing.\nThe program will end.", libName.c_str());
        LauncherLogf("language library %s missing", libName.c_str());
        ShowLauncherMessage(text);
        g_exitCode = 1;
        return false;
    }
    res::SetActive(m_hResource);

    ShowSplash();
    LaunchReader(2, m_commandLine.working);
    FinishStart();
    return false;
}

void CLauncherApp::ShowSplash() {
    wxInitAllImageHandlers();
    m_pSplash = new CSplashScreenEx;
    if (m_pSplash->Create(nullptr, "", 0, CSS_FADEIN | CSS_FADEOUT | CSS_SHADOW | CSS_CENTERSCREEN)) {
        m_pSplash->SetHomePage(HomePage());
        m_pSplash->SetText(wxString::FromUTF8(res::LoadString(kStringStarting)));
        if (!m_pSplash->SetBitmap(kSplashBitmap, 255, 0, 255))
            LauncherLogf("splash picture %d missing", kSplashBitmap);
        m_pSplash->Show([this](int ms) { Pump(ms); });
        LauncherLogf("splash shown");
    } else {
        m_pSplash->Destroy();
        m_pSplash = nullptr;
    }
}

void CLauncherApp::FinishStart() {
    if (m_pSplash) m_pSplash->Hide([this](int ms) { Pump(ms); });
    m_pSplash = nullptr;
    Pump(500);
    CheckForUpdate();
}

bool CLauncherApp::CheckForUpdate() {
    UpdateCheckHooks hooks;
    hooks.showMessage = [this](const std::string& text) { ShowLauncherMessage(text); };
    hooks.askYesNo = [](const std::string& text, const std::string& caption) {
        LauncherLogf("question: %s", text.c_str());
        // Automated runs never wait on a box: they are taken as a No.
        if (NoModal()) return false;
        wxMessageDialog box(nullptr, wxString::FromUTF8(text), wxString::FromUTF8(caption),
                            wxYES_NO | wxICON_QUESTION | wxSTAY_ON_TOP | wxCENTRE);
        return ShowBox(box) == wxID_YES;
    };
    hooks.pump = [this](int ms) { Pump(ms); };
    hooks.log = [](const std::string& line) { LauncherLogf("%s", line.c_str()); };
#ifdef QUORVANE_LAUNCHER_TEST_KEY
    hooks.listOptions.publicKeyPem = kLauncherTestKeyPem;
    // Test programs serve their lists from loopback over plain http.
    hooks.listOptions.allowHttp = true;
    hooks.listOptions.serialFloor = kTestListSerialFloor;
#endif
    CLauncherUpdateCheck check(std::move(hooks));
    return check.CheckForUpdate(g_bTestMode != 0, m_commandLine.raw, GetOSMajorVersion());
}

int CLauncherApp::ExitInstance() {
    if (m_agentStringRead) WriteUseAgentString(m_nUseAgentString);
    m_agentStringRead = false;
    res::SetActive(nullptr);
    m_hResource.reset();
    return 0;
}

bool CLauncherApp::IsUpdaterRunning() { return UpdaterRunning(); }

bool CLauncherApp::IsReaderRunning() { return ReaderRunning(); }

bool CLauncherApp::SendCommandLineToReader(bool noArguments) {
    for (int attempt = 0; attempt < kFindWindowAttempts; ++attempt) {
        if (!FindReaderWindow()) {
            Pump(kFindWindowSleepMs);
            continue;
        }
        platform::ChannelMessage msg;
        if (noArguments) {
            msg.message = kShowReaderMessage;
        } else {
            msg.message = platform::kWmCopyData;
            msg.param = platform::kCopyDataCommandLine;
            auto data = platform::MakeCopyDataCommandLine(m_commandLine.raw);
            if (!data) {
                // A cut line would open another path or none: the user hears why instead.
                // A new reader would only hand the same line over again.
                RefuseLongHandOver();
                return true;
            }
            msg.data = std::move(*data);
        }
        // The answer is not used; a reader that does not answer in time is not waited for.
        if (!platform::MessageChannel::Send(kReaderWindowClass, msg, kHandOverTimeoutMs)) {
            LauncherLogf("the reader did not answer the hand-over");
            return true;
        }
        LauncherLogf(noArguments ? "reader brought to the front" : "command line handed to the reader");
        // The desktop's launch feedback for this start ends when the reader comes forward.
        const std::string& id = desktop::StartupId();
        if (!id.empty())
            platform::MessageChannel::Send(kReaderWindowClass, {kStartupIdMessage, 0, {id.begin(), id.end()}},
                                           kHandOverTimeoutMs);
        return true;
    }
    return false;
}

void CLauncherApp::LaunchReader(int kind, const std::vector<std::string>& arguments) {
    if (m_pSplash) m_pSplash->SetText(wxString::FromUTF8(res::LoadString(kStringLaunching)));
    const StartedReader started = StartReaderProgram(kind, arguments);
    WaitForReader(started.program, started.mutex);
}

void CLauncherApp::WaitForReader(const std::string& program, const std::string& mutex) {
    if (mutex.empty()) return;
    if (!platform::WaitForProductMutex(mutex, 30, 200, [this](int ms) { Pump(ms); }))
        LauncherLogf("%s did not come up", program.c_str());
}

void CLauncherApp::RefuseLongHandOver() {
    LauncherLogf("the command line is longer than %zu characters; it is not handed to the reader",
                 platform::kCopyDataMaxChars);
    if (!m_hResource) {
        m_hResource = res::ResourceLibrary::Load(res::DefaultLibraryName("ResStart"));
        if (m_hResource) res::SetActive(m_hResource);
    }
    std::string format = m_hResource ? res::LoadString(kStringHandOverTooLong) : std::string();
    if (format.empty())
        format = "The command line is longer than the running reader can take (999 characters), "
                 "so it was not handed over:\n%s\nClose the reader, then open the book again.";
    ShowLauncherMessage(FormatText(format, ShortDisplayText(NamedBook(m_commandLine.working))));
    g_exitCode = 1;
}

void CLauncherApp::ShowLauncherMessage(const std::string& text) {
    if (m_pSplash) {
        m_pSplash->Hide();
        m_pSplash = nullptr;
    }
    LauncherLogf("MessageBox: %s", text.c_str());
    // Automated runs never wait on a box.
    if (NoModal()) return;
    // Kept above the reader the launcher has just started or raised, which would otherwise
    // cover it while the launcher waits on it unseen.
    wxMessageDialog box(nullptr, wxString::FromUTF8(text), "Ambrolinth", wxOK | wxICON_WARNING | wxSTAY_ON_TOP | wxCENTRE);
    ShowBox(box);
}

int main(int argc, char** argv) {
    // The update check keeps its downloads in the launcher's work folder, which goes with it.
    platform::RemoveWorkDirAtExit();
    // An update cut off midway is made whole before anything reads the install (the log says
    // so once it has started).
    g_recoveredAtStart = RecoverInterruptedUpdateAtStart();
    // The splash is a shaped, centred window: X11 allows both.
    setenv("GDK_BACKEND", "x11", 0);
    desktop::TakeStartupId();
    g_programArguments.assign(argv, argv + argc);
    StartReaderBeforeToolkit(g_programArguments);
    std::vector<char*> readable = TextArguments(argc, argv);
    int readableCount = static_cast<int>(readable.size()) - 1;
    wxEntry(readableCount, readable.data());
    return g_exitCode;
}
