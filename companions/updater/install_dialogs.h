#pragma once
// The two dialogs of an install run: the notice fetched from the update server, and the
// choice of the install folder. Leaving either with anything but OK ends the run.
#include <wx/dialog.h>

#include <memory>
#include <string>

#include "platform/ui_call.h"

class wxTextCtrl;
class wxComboBox;

class CInstallNoticeDlg : public wxDialog {
public:
    // `testMode` takes the test server's notice (string 143) instead of string 108.
    CInstallNoticeDlg(wxWindow* parent, bool testMode, bool useAgentString);
    ~CInstallNoticeDlg() override;
    // Shows the dialog and fetches the notice on a worker meanwhile; true on OK.
    bool Run();
    const wxTextCtrl* Notice() const { return m_notice; }

private:
    bool m_testMode, m_useAgentString;
    wxTextCtrl* m_notice = nullptr;
    std::shared_ptr<platform::UiHandle<CInstallNoticeDlg>> m_self;
};

class CInstallFolderDlg : public wxDialog {
public:
    explicit CInstallFolderDlg(wxWindow* parent);
    // Shows the dialog; true when it ended with OK and the folder exists.
    bool Run();
    std::string GetFolder() const { return m_folder; }

private:
    void OnBaseChosen();
    void OnBrowse();
    void OnOk();

    wxComboBox* m_bases = nullptr;
    wxTextCtrl* m_folderText = nullptr;
    std::string m_folder;
};
