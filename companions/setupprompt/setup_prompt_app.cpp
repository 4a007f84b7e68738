// Castelbrook: the prompt that offers the setup program's download after an automatic update
// or installation failed. Its command line is one text of "key:value|" items; its texts and
// icons come from the language library "CastelbrookKOR" or "CastelbrookENG".
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "companions/common/companion_utils.h"
#include "companions/common/update_engine.h"
#include "companions/setupprompt/setup_prompt_core.h"
#include "desktop/desktop_session.h"
#include "platform/process.h"
#include "res/resource_library.h"

namespace {

std::vector<std::string> g_arguments;
int g_exitCode = 0;

wxString Text(int id) { return wxString::FromUTF8(res::LoadString(id)); }

wxBitmap LibraryBitmap(int id) {
    const std::string path = res::Active() ? res::Active()->BitmapPath(id) : std::string();
    if (path.empty()) return wxBitmap();
    return wxBitmap(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
}

// Template 102: the product's icon beside four lines, then Yes and No.
class CManualSetupDlg : public wxDialog {
public:
    explicit CManualSetupDlg(const setupprompt::PromptTexts& texts)
        : wxDialog(nullptr, wxID_ANY, wxString::FromUTF8(texts.caption), wxDefaultPosition, wxDefaultSize,
                   // Above the reader the failed update brings back, which would otherwise cover it.
                   wxDEFAULT_DIALOG_STYLE | wxSTAY_ON_TOP) {
        const wxBitmap dialogIcon = LibraryBitmap(setupprompt::kIconDialog);
        if (dialogIcon.IsOk()) {
            wxIcon icon;
            icon.CopyFromBitmap(dialogIcon);
            SetIcon(icon);
        }
        auto* top = new wxBoxSizer(wxVERTICAL);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        // The product's icon sits at the top left, a fixed distance from the edges.
        const wxBitmap product = texts.productIcon ? LibraryBitmap(texts.productIcon) : wxBitmap();
        if (product.IsOk()) row->Add(new wxStaticBitmap(this, 1000, product), 0, wxLEFT | wxTOP, kMargin);
        else row->AddSpacer(kMargin + 32);
        auto* lines = new wxBoxSizer(wxVERTICAL);
        lines->Add(new wxStaticText(this, 1001, wxString::FromUTF8(texts.firstLine)), 0, wxBOTTOM, 8);
        lines->Add(new wxStaticText(this, 1002, wxString::FromUTF8(texts.secondLine)), 0);
        lines->Add(new wxStaticText(this, 1004, Text(setupprompt::kStringManualLine)), 0, wxBOTTOM, 8);
        lines->Add(new wxStaticText(this, 1005, Text(setupprompt::kStringQuestionLine)), 0);
        row->Add(lines, 1, wxALL, kMargin);
        top->Add(row, 1, wxEXPAND);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        auto* yes = new wxButton(this, wxID_OK, Text(setupprompt::kStringYes));
        buttons->Add(yes, 0, wxRIGHT, 8);
        buttons->Add(new wxButton(this, wxID_CANCEL, Text(setupprompt::kStringNo)), 0);
        top->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, kMargin);
        SetSizerAndFit(top);
        yes->SetDefault();
        yes->SetFocus();
        CentreOnScreen();
        // The reader the failed update brought back raises itself as it comes up; the
        // prompt keeps the keyboard.
        desktop::HoldKeyboard(GetHandle());
    }
    static constexpr int kMargin = 12;
};

class CManualSetupApp : public wxApp {
public:
    bool OnInit() override {
        SetAppName("Castelbrook");
        wxInitAllImageHandlers();
        std::string commandLine;
        for (size_t i = 1; i < g_arguments.size(); ++i) commandLine += (i > 1 ? " " : "") + g_arguments[i];
        if (commandLine.empty()) return false;
        const std::string libName = res::DefaultLibraryName("Castelbrook");
        m_library = res::ResourceLibrary::Load(libName);
        if (!m_library) {
            std::fprintf(stderr, "No '%s'. Program will be terminated.\n", libName.c_str());
            wxMessageBox("No '" + wxString::FromUTF8(libName) + "'. Program will be terminated.", "Castelbrook",
                         wxOK | wxICON_ERROR);
            g_exitCode = 1;
            return false;
        }
        res::SetActive(m_library);
        setupprompt::PromptHooks hooks;
        hooks.runDialog = [](const setupprompt::PromptTexts& texts) {
            CManualSetupDlg dialog(texts);
            return dialog.ShowModal() == wxID_OK;
        };
        hooks.openUrl = [](const std::string& url) { return platform::OpenWithDesktop(url); };
        if (setupprompt::RunManualSetup(commandLine, hooks) == setupprompt::PromptOutcome::kOpenFailed) {
            std::fprintf(stderr, "the desktop's opener could not be started\n");
            g_exitCode = 1;
        }
        return false;
    }

    int OnExit() override {
        res::SetActive(nullptr);
        return wxApp::OnExit();
    }

private:
    std::shared_ptr<res::ResourceLibrary> m_library;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(CManualSetupApp);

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
