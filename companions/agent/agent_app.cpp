// QuorvaneAgent: the handler of "quorvane:" links. The desktop starts it with the link as its
// one argument; it opens the book in the installed reader, or installs the reader first.
// "--register" makes this program the scheme's handler, "--unregister" removes that entry.
// Its texts come from the language library "ResAgentKOR" or "ResAgentENG".
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "companions/agent/agent_core.h"
#include "companions/common/agent_registration.h"
#include "companions/common/companion_utils.h"
#include "companions/common/update_engine.h"
#include "platform/paths.h"
#include "platform/clock.h"
#include "platform/ui_call.h"
#include "res/resource_library.h"

#ifdef QUORVANE_AGENT_TEST_KEY
#include "companions/launcher_test_key.h"
#endif

namespace {

std::vector<std::string> g_arguments;
int g_exitCode = 0;

bool EnvIs(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::string(v) == value;
}

// Automated runs never wait on a box: the text goes to standard error and the default
// button answers.
int AgentBox(const std::string& text, const std::string& caption, unsigned style) {
    if (EnvIs("QUORVANE_NO_MODAL", "1")) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return (style & agent::MB_YESNO) ? agent::IDNO : 1;
    }
    long wxStyle = (style & agent::MB_YESNO) ? wxYES_NO | wxNO_DEFAULT : wxOK;
    if ((style & 0xF0) == agent::MB_ICONQUESTION) wxStyle |= wxICON_QUESTION;
    else if ((style & 0xF0) == agent::MB_ICONINFORMATION) wxStyle |= wxICON_INFORMATION;
    else if ((style & 0xF0) == agent::MB_ICONWARNING) wxStyle |= wxICON_WARNING;
    const int answer = wxMessageBox(wxString::FromUTF8(DisplayText(text)), wxString::FromUTF8(caption), wxStyle);
    return answer == wxYES ? agent::IDYES : answer == wxNO ? agent::IDNO : 1;
}

// Template 201: the caption, a progress bar 1..100 and Cancel.
class CSetupDownloadWnd : public wxDialog {
public:
    explicit CSetupDownloadWnd(agent::CSetupDownloadDlg& core)
        : wxDialog(nullptr, wxID_ANY, wxString::FromUTF8(res::LoadString(agent::kStringSetupCaption)), wxDefaultPosition,
                   wxDefaultSize, wxCAPTION),
          m_core(core) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        m_gauge = new wxGauge(this, 201, 100, wxDefaultPosition, wxSize(320, -1));
        sizer->Add(m_gauge, 0, wxALL | wxEXPAND, 12);
        auto* cancel = new wxButton(this, wxID_CANCEL, wxString::FromUTF8(res::LoadString(agent::kStringSetupCancel)));
        sizer->Add(cancel, 0, wxALIGN_CENTER | wxLEFT | wxRIGHT | wxBOTTOM, 12);
        SetSizerAndFit(sizer);
        cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_core.OnCancel(); });
        // Closing the window is a cancel too.
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { m_core.OnCancel(); });
        CentreOnScreen();
    }
    void SetProgress(int position) { m_gauge->SetValue(std::max(0, std::min(100, position))); }

private:
    agent::CSetupDownloadDlg& m_core;
    wxGauge* m_gauge = nullptr;
};

class CQuorvaneAgentApp : public wxApp {
public:
    bool OnInit() override {
        SetAppName("QuorvaneAgent");
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        const std::string libName = res::DefaultLibraryName("ResAgent");
        m_library = res::ResourceLibrary::Load(libName);
        if (!m_library) {
            AgentBox("No '" + libName + "'. Program will be terminated.", agent::kAgentCaption, agent::MB_ICONWARNING);
            g_exitCode = 1;
            return false;
        }
        res::SetActive(m_library);
        platform::SetUiDispatcher([](platform::UiTask task) { wxTheApp->CallAfter(std::move(task)); });
        SetDownloadMessageBox([](const std::string& text) { AgentBox(text, agent::kAgentCaption, agent::MB_ICONWARNING); });
        Run();
        SetDownloadMessageBox(nullptr);
        platform::SetUiDispatcher(nullptr);
        return false;
    }

    int OnExit() override {
        res::SetActive(nullptr);
        return wxApp::OnExit();
    }

private:
    void Run() {
        std::shared_ptr<CSetupDownloadWnd*> window = std::make_shared<CSetupDownloadWnd*>(nullptr);
        agent::AgentHooks hooks;
        hooks.messageBox = [](const std::string& text, unsigned style) {
            return AgentBox(text, agent::kAgentCaption, style);
        };
        hooks.pump = [this](int ms) { Pump(ms); };
        hooks.setupView.setProgress = [window](int position) {
            if (*window) (*window)->SetProgress(position);
        };
        hooks.setupView.showMessage = [](const std::string& text) { AgentBox(text, "QuorvaneAgent", agent::MB_OK); };
        hooks.runSetupDialog = [this, window](agent::CSetupDownloadDlg& dialog) {
            auto* wnd = new CSetupDownloadWnd(dialog);
            *window = wnd;
            wnd->Show();
            wnd->Raise();
            const int result = dialog.DoModal([this](int ms) { Pump(ms); });
            *window = nullptr;
            wnd->Destroy();
            Pump(0);
            return result;
        };
        hooks.log = [](const std::string& line) {
            if (EnvIs("QUORVANE_DEBUG_OUTPUT", "1")) std::fprintf(stderr, "agent: %s\n", line.c_str());
        };
#ifdef QUORVANE_AGENT_TEST_KEY
        hooks.listOptions.publicKeyPem = kLauncherTestKeyPem;
        // Test programs serve their lists from loopback over plain http.
        hooks.listOptions.allowHttp = true;
        hooks.listOptions.serialFloor = kTestListSerialFloor;
#endif
        agent::CQuorvaneAgent agent(hooks);
        agent.HandleLink(g_arguments.size() > 1 ? g_arguments[1] : std::string());
    }

    void Pump(int ms) {
        const uint64_t until = platform::NowMs() + static_cast<uint64_t>(ms < 0 ? 0 : ms);
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        for (;;) {
            const uint64_t now = platform::NowMs();
            if (loop) {
                while (loop->Pending()) loop->Dispatch();
                // Calls queued for this thread (download reports) run here too.
                ProcessPendingEvents();
            }
            if (now >= until) break;
            platform::SleepMs(static_cast<int>(std::min<uint64_t>(until - now, 10)));
        }
    }

    std::shared_ptr<res::ResourceLibrary> m_library;
};

// The path of this program, for its desktop entry.
std::string OwnPath() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(CQuorvaneAgentApp);

int main(int argc, char** argv) {
    // The update lists it reads are kept in its work folder, which goes with it.
    platform::RemoveWorkDirAtExit();
    // An update cut off midway is made whole before anything reads the install.
    RecoverInterruptedUpdateAtStart();
    g_arguments.assign(argv, argv + argc);
    if (argc == 2 && std::string(argv[1]) == "--register") return RegisterActiveX(OwnPath().c_str()) ? 0 : 1;
    if (argc == 2 && std::string(argv[1]) == "--unregister") return UnregisterAgent() ? 0 : 1;
    setenv("GDK_BACKEND", "x11", 0);
    std::vector<char*> args = TextArguments(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    wxEntry(count, args.data());
    return g_exitCode;
}
