#pragma once
// CFeedbackDlg: the user writes an opinion with a name and a mail address and sends it, with
// the machine survey the form shows, to the web service. The survey is gathered and the send
// made on a worker; while it is under way the form shows the wait cursor, keeps painting and
// takes no input. A refused entry or a failed send keeps every entry.
#include <wx/dialog.h>

#include <memory>

#include "platform/thread.h"
#include "platform/ui_call.h"
#include "reader/dialogs/feedback_core.h"

class wxButton;
class wxCheckBox;
class wxTextCtrl;

class CFeedbackDlg : public wxDialog {
public:
    // `factory` makes the web-service client of the send (the reader's settings' unless given).
    explicit CFeedbackDlg(wxWindow* parent, CFeedbackSession::ClientFactory factory = {});
    ~CFeedbackDlg() override;

    // OK: checks the entries and, when they may go, starts the send.
    void OnOK();
    bool Sending() const { return m_bSending; }

    wxTextCtrl* NameEdit() const { return m_pName; }
    wxTextCtrl* MailEdit() const { return m_pMail; }
    wxTextCtrl* OpinionEdit() const { return m_pOpinion; }
    wxTextCtrl* SurveyView() const { return m_pSurvey; }
    wxCheckBox* ShareBox() const { return m_pShare; }
    CFeedbackSession& Session() { return *m_session; }

private:
    void StartGathering();
    void ShowSurvey();
    void OnSendDone(bool sent);
    void SetBusy(bool busy);
    wxTextCtrl* EditOf(int id) const;

    std::shared_ptr<CFeedbackSession> m_session;
    platform::UiHandle<CFeedbackDlg> m_handle{this};
    platform::Thread m_worker;
    wxTextCtrl* m_pName = nullptr;
    wxTextCtrl* m_pMail = nullptr;
    wxTextCtrl* m_pOpinion = nullptr;
    wxTextCtrl* m_pSurvey = nullptr;
    wxCheckBox* m_pShare = nullptr;
    bool m_bSending = false;
    bool m_bBusyCursor = false;
    wxWindow* m_pFocusBefore = nullptr;
};
