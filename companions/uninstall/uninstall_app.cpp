// The uninstaller. Started without arguments it asks, then starts itself again with the word
// "silent"; that run shows the status list while a worker removes the product, each step a
// line, and enables OK when it is done. Its texts, dialogs and icon come from the language
// library "ResKOR" or "ResENG".
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "companions/common/companion_utils.h"
#include "companions/common/install_record.h"
#include "companions/common/reader_processes.h"
#include "companions/common/uninstaller.h"
#include "companions/common/update_engine.h"
#include "companions/common/updater_utils.h"
#include "platform/ipc.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "res/resource_library.h"
#include "res/text_format.h"

namespace {

constexpr int kStatusTextId = 25000;
constexpr int kStatusListId = 25001;
constexpr int kAboutCommand = 16;
constexpr int kIconBitmap = 128;
constexpr int kAboutName = 120;     // the About box's product line
constexpr int kAboutVersion = 121;  // "%s": the version

std::vector<std::string> g_arguments;
int g_exitCode = 0;

wxString Text(int id) { return wxString::FromUTF8(res::LoadString(id)); }
wxString TextOr(int id, const char* fallback) { return wxString::FromUTF8(res::TextOr(id, fallback)); }

bool NoModal() {
    const char* value = std::getenv("QUORVANE_NO_MODAL");
    return value && std::string(value) == "1";
}

// A message box of the system's kind; automated runs print the text instead and take the
// answer from QUORVANE_UNINSTALL_ANSWER ("yes", else no).
int AskOrTell(const wxString& text, const wxString& caption, long style) {
    if (NoModal()) {
        std::fprintf(stderr, "%s\n", text.utf8_str().data());
        const char* answer = std::getenv("QUORVANE_UNINSTALL_ANSWER");
        return answer && std::string(answer) == "yes" ? wxYES : wxNO;
    }
    return wxMessageBox(text, caption, style);
}

wxIcon LibraryIcon() {
    wxIcon icon;
    const std::string path = res::Active() ? res::Active()->BitmapPath(kIconBitmap) : std::string();
    if (!path.empty()) {
        wxBitmap bitmap(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
        if (bitmap.IsOk()) icon.CopyFromBitmap(bitmap);
    }
    return icon;
}

// Template 25001: the program's icon, name and version.
class CAboutDlg : public wxDialog {
public:
    explicit CAboutDlg(wxWindow* parent) : wxDialog(parent, wxID_ANY, Text(kUninstallAboutItem)) {
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        const wxIcon icon = LibraryIcon();
        if (icon.IsOk()) sizer->Add(new wxStaticBitmap(this, wxID_ANY, icon), 0, wxALL, 12);
        auto* right = new wxBoxSizer(wxVERTICAL);
        right->Add(new wxStaticText(this, wxID_ANY, TextOr(kAboutName, "Uninstall Quorvane Reader")), 0, wxBOTTOM, 4);
        right->Add(new wxStaticText(this, wxID_ANY,
                                    wxString::FromUTF8(res::FormatString(kAboutVersion, "Version %s", {GetOwnVersionString()}))),
                   0, wxBOTTOM, 8);
        right->Add(new wxButton(this, wxID_OK), 0, wxALIGN_RIGHT);
        sizer->Add(right, 1, wxALL, 12);
        SetSizerAndFit(sizer);
        CentreOnParent();
    }
};

// Template 25000: the status text, the status list and OK.
class CUninstallDlg : public wxDialog {
public:
    CUninstallDlg()
        : wxDialog(nullptr, wxID_ANY, "Uninstall Quorvane Reader", wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE | wxMINIMIZE_BOX),
          m_alive(std::make_shared<std::atomic<bool>>(true)) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        m_status = new wxStaticText(this, kStatusTextId, wxEmptyString);
        sizer->Add(m_status, 0, wxEXPAND | wxALL, 10);
        m_list = new wxListBox(this, kStatusListId, wxDefaultPosition, wxSize(560, 300), 0, nullptr,
                               wxLB_SINGLE | wxLB_HSCROLL);
        sizer->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        // GTK gives a dialog no system menu for the about item: a button of its own shows it
        // (and a menu on the right button, where that menu would be).
        if (!res::LoadString(kUninstallAboutItem).empty()) {
            auto* about = new wxButton(this, wxID_ABOUT, Text(kUninstallAboutItem));
            about->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CAboutDlg(this).ShowModal(); });
            buttons->Add(about, 0, wxRIGHT, 10);
        }
        buttons->AddStretchSpacer();
        m_ok = new wxButton(this, wxID_OK);
        buttons->Add(m_ok, 0);
        sizer->Add(buttons, 0, wxEXPAND | wxALL, 10);
        SetSizerAndFit(sizer);
        // 1. The about item, the icons, OK disabled.
        if (!res::LoadString(kUninstallAboutItem).empty()) {
            auto showMenu = [this](wxMouseEvent&) {
                wxMenu menu;
                menu.Append(kAboutCommand, Text(kUninstallAboutItem));
                PopupMenu(&menu);
            };
            Bind(wxEVT_RIGHT_DOWN, showMenu);
            m_status->Bind(wxEVT_RIGHT_DOWN, showMenu);
            Bind(wxEVT_MENU, [this](wxCommandEvent&) { CAboutDlg(this).ShowModal(); }, kAboutCommand);
        }
        const wxIcon icon = LibraryIcon();
        if (icon.IsOk()) SetIcon(icon);
        m_ok->Disable();
        // 2.-3. The install folder; the work starts a second later.
        m_installFolder = FindInstallFolder();
        m_status->SetLabel(Text(kUninstallWorking));
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { StartWorker(); });
        m_timer.StartOnce(1000);
        // The removal cannot be left half way; the dialog closes once it is done.
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
            if (!m_done && event.CanVeto()) {
                event.Veto();
                return;
            }
            EndModal(wxID_OK);
        });
        CentreOnScreen();
    }

    ~CUninstallDlg() override {
        m_alive->store(false);
        if (m_worker.joinable()) m_worker.join();
    }

private:
    // The worker's reports reach the dialog only while it is there.
    template <typename F>
    void Post(F&& work) {
        std::weak_ptr<std::atomic<bool>> alive = m_alive;
        wxTheApp->CallAfter([alive, work = std::forward<F>(work)] {
            if (auto token = alive.lock(); token && token->load()) work();
        });
    }

    void StartWorker() {
        m_worker = std::thread([this] {
            UninstallReport report;
            report.addStatusLine = [this](const std::string& line) {
                Post([this, line] { AddStatusLine(line); });
            };
            // Every line of something left behind is made with the "could not remove" text.
            bool leftovers = false;
            report.text = [&leftovers](int id) {
                if (id == kUninstallCannotRemove) leftovers = true;
                return res::LoadString(id);
            };
            UninstallThreadProc(m_installFolder, report);
            Post([this, leftovers] { FinishUninstall(leftovers); });
        });
    }

    void AddStatusLine(const std::string& line) {
        const int index = m_list->Append(wxString::FromUTF8(DisplayText(line)));
        m_list->SetSelection(index);
        m_list->EnsureVisible(index);
        m_list->Refresh();
    }

    void FinishUninstall(bool leftovers) {
        m_done = true;
        // The user is not told all went when the list says otherwise.
        m_status->SetLabel(Text(leftovers ? kUninstallDoneWithLeftovers : kUninstallDone));
        m_ok->Enable();
        m_ok->SetFocus();
    }

    wxStaticText* m_status = nullptr;
    wxListBox* m_list = nullptr;
    wxButton* m_ok = nullptr;
    wxTimer m_timer;
    std::string m_installFolder;
    std::thread m_worker;
    bool m_done = false;
    std::shared_ptr<std::atomic<bool>> m_alive;
};

class CUninstallApp : public wxApp {
public:
    bool OnInit() override {
        SetAppName("quorvane-uninstall");
        InitInstance();
        return false;
    }

    int OnExit() override {
        res::SetActive(nullptr);
        return wxApp::OnExit();
    }

private:
    void InitInstance() {
        // 1. The language library.
        const bool korean = res::UserPrefersKorean();
        const std::string libName = korean ? "ResKOR" : "ResENG";
        auto library = res::ResourceLibrary::Load(libName);
        if (!library) {
            char text[512];
            if (korean)
                std::snprintf(text, sizeof text, "%s 파일이 존재하지 않습니다.\n프로그램을 종료합니다.", libName.c_str());
            else
                std::snprintf(text, sizeof text, "No '%s'. Program will be terminated.", libName.c_str());
            AskOrTell(wxString::FromUTF8(text), "Uninstall Quorvane Reader", wxOK | wxICON_ERROR);
            g_exitCode = 1;
            return;
        }
        res::SetActive(library);
        wxInitAllImageHandlers();
        // 2. Programs of the product still running: asked, then closed.
        const std::string install = FindInstallFolder();
        if (platform::NamedMutex::Exists("Palimorine_Flatleaf") || platform::NamedMutex::Exists("Palimorine_Solidleaf") ||
            platform::NamedMutex::Exists("Palimorine_Ambrolinth")) {
            if (AskOrTell(Text(kUninstallProgramsRunning), "Error", wxYES_NO | wxICON_WARNING) != wxYES) return;
            if (install.empty() || !TerminateProductProcesses(install)) {
                AskOrTell(Text(kUninstallCannotClose), "Uninstall Quorvane Reader", wxOK | wxICON_ERROR);
                g_exitCode = 1;
                return;
            }
        }
        // 4. The second run does the work.
        std::string commandLine;
        for (size_t i = 1; i < g_arguments.size(); ++i) commandLine += (i > 1 ? " " : "") + g_arguments[i];
        if (commandLine.find("silent") != std::string::npos) {
            CUninstallDlg dialog;
            dialog.ShowModal();
            return;
        }
        // 5. The first run asks and starts the second; a running program may remove its own
        // file, so it needs no copy of itself elsewhere.
        if (AskOrTell(Text(kUninstallQuestion), "Uninstall Quorvane Reader", wxYES_NO | wxICON_WARNING) != wxYES)
            return;
        const std::string self = platform::GetModuleFolder() + "/uninstall";
        if (platform::StartProcess({self, "silent"}) <= 0) {
            AskOrTell(Text(kUninstallCannotStart), "Uninstall Quorvane Reader", wxOK | wxICON_ERROR);
            g_exitCode = 1;
        }
    }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(CUninstallApp);

int main(int argc, char** argv) {
    // An update cut off midway is made whole before anything reads the install.
    RecoverInterruptedUpdateAtStart();
    setenv("GDK_BACKEND", "x11", 0);
    g_arguments.assign(argv, argv + argc);
    std::vector<char*> args = TextArguments(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    wxEntry(count, args.data());
    return g_exitCode;
}
