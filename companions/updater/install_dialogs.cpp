/*
 * Builds and runs two modal windows, leaving the choice of address and folders to plain functions
 * that know no window. The notice window is filled from a detached thread, which never touches a
 * control itself: it posts each text through a shared handle to the dialog. The folder window
 * keeps the visible text and m_folder side by side; picking a base or browsing writes both, and OK
 * settles m_folder from whatever the text then holds. Each Run blocks in ShowModal until its
 * window ends.
 */
#include "companions/updater/install_dialogs.h"

#include <unistd.h>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <thread>

#include "companions/common/install_notice.h"
#include "companions/common/update_log.h"
#include "companions/updater/install_dialogs_core.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "res/resource_library.h"

namespace {
wxString FolderText(const std::string& text) { return wxString::FromUTF8(text); }
}  // namespace

CInstallNoticeDlg::CInstallNoticeDlg(wxWindow* parent, bool testMode, bool useAgentString)
    : wxDialog(parent, 1000, FolderText(res::LoadString(124)), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_testMode(testMode),
      m_useAgentString(useAgentString),
      m_self(std::make_shared<platform::UiHandle<CInstallNoticeDlg>>(this)) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_notice = new wxTextCtrl(this, 1001, wxString(), wxDefaultPosition, wxSize(460, 260),
                              wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
    sizer->Add(m_notice, 1, wxALL | wxEXPAND, 10);
    sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxALL | wxEXPAND, 10);
    SetSizerAndFit(sizer);
    // Command 1005 is taken and does nothing.
    Bind(wxEVT_BUTTON, [](wxCommandEvent&) {}, 1005);
}

// The download thread is never joined and may outlive the window. It holds its own reference to
// the handle, so clearing the handle here is what keeps a late post away from a destroyed dialog.
CInstallNoticeDlg::~CInstallNoticeDlg() { m_self->Clear(); }

bool CInstallNoticeDlg::Run() {
    platform::IniFile ini(platform::JoinPath(platform::ConfigDir(), "vs.ini"));
    ini.Load();
    const std::string url =
        InstallNoticeUrl(res::LoadString(m_testMode ? 143 : 108), ini.GetString("Update", "NoticeServer", ""));
    const std::string failure = res::LoadString(118);
    const bool useAgent = m_useAgentString;
    // The thread gets copies of everything it needs and no `this`, since the dialog may be
    // destroyed while a download is still running.
    auto self = m_self;
    // The notice arrives while the dialog is up; a dialog already gone drops it.
    std::thread([self, url, failure, useAgent] {
        // The value returned by the lambda decides on a second attempt: with the agent setting on,
        // a first attempt that shows nothing is followed by one with withoutAgent true; with it
        // off, there is just one.
        ShowInstallNotice(useAgent, [&](bool withoutAgent) {
            const NoticeResult result = DownloadNotice(url, useAgent, withoutAgent, failure);
            UpdateLogPrintf("notice from %s: %s", url.c_str(),
                            result.shown ? "shown" : result.setText ? "failure text" : "nothing shown");
            // A failed attempt can carry text too, so setText is tested and not shown. SetValue
            // replaces the content, so text from a second attempt overwrites that of the first.
            if (result.setText)
                self->Post([text = result.text](CInstallNoticeDlg& dlg) { dlg.m_notice->SetValue(FolderText(text)); });
            return result.shown;
        });
    }).detach();
    CentreOnScreen();
    return ShowModal() == wxID_OK;
}

CInstallFolderDlg::CInstallFolderDlg(wxWindow* parent)
    : wxDialog(parent, 1001, FolderText(res::LoadString(124)), wxDefaultPosition, wxDefaultSize) {
    const char* home = std::getenv("HOME");
    wxArrayString choices;
    // Without HOME a user other than root gets no bases: the list and the folder text start empty,
    // and the folder must be typed or browsed for.
    for (const std::string& base : InstallBaseFolders(::geteuid() == 0, home ? home : ""))
        choices.Add(FolderText(base));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_bases = new wxComboBox(this, 1017, wxString(), wxDefaultPosition, wxDefaultSize, choices, wxCB_READONLY);
    sizer->Add(m_bases, 0, wxALL | wxEXPAND, 10);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_folderText = new wxTextCtrl(this, 1002, wxString(), wxDefaultPosition, wxSize(360, -1));
    row->Add(m_folderText, 1, wxRIGHT, 6);
    row->Add(new wxButton(this, 1003, "..."), 0);
    sizer->Add(row, 0, wxLEFT | wxRIGHT | wxEXPAND, 10);
    sizer->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxALL | wxEXPAND, 10);
    SetSizerAndFit(sizer);
    m_bases->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { OnBaseChosen(); });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); }, 1003);
    // This handler does not skip the event, so the stock OK handling of wxDialog never runs and a
    // refused folder keeps the window open.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, wxID_OK);
    if (!choices.empty()) {
        // SetSelection sends no combo box event, so the folder text has to be filled by a direct
        // call.
        m_bases->SetSelection(0);
        OnBaseChosen();
    }
    // The folder text is where a user types; OK (the default) takes it.
    m_folderText->SetFocus();
}

bool CInstallFolderDlg::Run() {
    CentreOnScreen();
    return ShowModal() == wxID_OK;
}

void CInstallFolderDlg::OnBaseChosen() {
    m_folder = InstallFolderFor(res::LoadString(119), m_bases->GetValue().utf8_string());
    m_folderText->SetValue(FolderText(m_folder));
}

void CInstallFolderDlg::OnBrowse() {
    wxDirDialog browser(this, wxString(), wxString(), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (browser.ShowModal() != wxID_OK) return;
    m_folder = browser.GetPath().utf8_string();
    m_folderText->SetValue(FolderText(m_folder));
}

void CInstallFolderDlg::OnOk() {
    // m_folder receives the trimmed text even when the folder is refused, so it names a usable
    // folder only after Run has returned true.
    if (AcceptInstallFolder(m_folderText->GetValue().utf8_string(), m_folder)) {
        UpdateLogPrintf("install folder %s", m_folder.c_str());
        EndModal(wxID_OK);
        return;
    }
    UpdateLogPrintf("install folder %s cannot be made", m_folder.c_str());
    const std::string text = res::LoadString(120);
    UpdateLogPrintf("message 120: %s", text.c_str());
    // Automated runs (QUORVANE_NO_MODAL=1) stop at the log line; the dialog stays either way.
    const char* noModal = std::getenv("QUORVANE_NO_MODAL");
    if (noModal && std::string(noModal) == "1") return;
    wxMessageBox(FolderText(text), GetTitle(), wxOK | wxICON_EXCLAMATION, this);
}
