/*
 * Shows the feedback form and runs its slow work on a worker thread. Opening the form starts a
 * gathering that fills the preview; OK checks the entries, locks the form and starts a worker that
 * sends, and the result comes back through m_handle to OnSendDone. The workers hold the session by
 * shared pointer and the form by handle, not by this, so they can outlive the window. m_bSending
 * marks a send under way and blocks a second OK, keys and ordinary closing.
 */
#include "reader/dialogs/feedback_dlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gdicmn.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <ctime>

#include "reader/common/reader_log.h"
#include "reader/dialogs/dialog_support.h"
#include "reader/ui/message_box.h"
#include "res/resource_library.h"

namespace {

// Keeps a control's text within `limit` characters as the user types or pastes.
void LimitLength(wxTextCtrl* edit, size_t limit) {
    // The toolkit limits single-line controls itself; the event cuts what a paste brings
    // into the others.
    if (edit->IsSingleLine()) edit->SetMaxLength(static_cast<unsigned long>(limit));
    // ChangeValue sends no text event, so the cut does not call this handler again. It can move
    // the cursor, hence the saved position: with a limit of 500, a cursor at 620 after a paste
    // goes to 500 and one at 30 stays there. The end of the text is what gets cut.
    edit->Bind(wxEVT_TEXT, [edit, limit](wxCommandEvent& e) {
        e.Skip();
        const wxString value = edit->GetValue();
        if (value.length() <= limit) return;
        const long at = edit->GetInsertionPoint();
        edit->ChangeValue(value.Left(limit));
        edit->SetInsertionPoint(std::min<long>(at, static_cast<long>(limit)));
    });
}

std::string Utf8(const wxTextCtrl* edit) { return edit->GetValue().utf8_string(); }

}  // namespace

CFeedbackDlg::CFeedbackDlg(wxWindow* parent, CFeedbackSession::ClientFactory factory)
    : wxDialog(parent, IDD_FEEDBACK, LibraryText(IDD_FEEDBACK)),
      m_session(std::make_shared<CFeedbackSession>(std::move(factory))) {
    m_pName = new wxTextCtrl(this, IDC_FEEDBACK_NAME, "", wxDefaultPosition, wxSize(320, -1));
    m_pMail = new wxTextCtrl(this, IDC_FEEDBACK_MAIL, "", wxDefaultPosition, wxSize(320, -1));
    m_pOpinion = new wxTextCtrl(this, IDC_FEEDBACK_OPINION, "", wxDefaultPosition, wxSize(320, 120), wxTE_MULTILINE);
    LimitLength(m_pName, kFeedbackNameChars);
    LimitLength(m_pMail, kFeedbackMailChars);
    LimitLength(m_pOpinion, kFeedbackOpinionChars);
    m_pShare = new wxCheckBox(this, wxID_ANY, LibraryText(1248));
    m_pSurvey = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(320, 110),
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);

    auto* grid = new wxFlexGridSizer(2, 6, 8);
    grid->AddGrowableCol(1);
    grid->Add(new wxStaticText(this, wxID_ANY, LibraryText(1245)), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_pName, 1, wxEXPAND);
    grid->Add(new wxStaticText(this, wxID_ANY, LibraryText(1246)), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_pMail, 1, wxEXPAND);
    grid->Add(new wxStaticText(this, wxID_ANY, LibraryText(1247)), 0, wxALIGN_TOP);
    grid->Add(m_pOpinion, 1, wxEXPAND);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(grid, 1, wxEXPAND | wxALL, 10);
    sizer->Add(new wxStaticText(this, wxID_ANY, LibraryText(1249)), 0, wxLEFT | wxRIGHT, 10);
    sizer->Add(m_pSurvey, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    sizer->Add(m_pShare, 0, wxALL, 10);
    auto* buttons = new wxStdDialogButtonSizer();
    buttons->AddButton(new wxButton(this, wxID_OK, "&OK"));
    buttons->AddButton(new wxButton(this, wxID_CANCEL));
    buttons->Realize();
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(sizer);

    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); }, wxID_OK);
    Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { ShowSurvey(); }, m_pShare->GetId());
    // Showing the dialog initialises it after the constructor has run, so the focus is set again
    // at that point.
    Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& e) {
        e.Skip();
        m_pName->SetFocus();
    });
    // Nothing closes the form while its send is under way but the reader's own end.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (m_bSending && e.CanVeto()) e.Veto();
        else e.Skip();
    });
    // While sending, keys are dropped before any control sees them. The survey field stays enabled
    // and can hold the focus, so Esc could otherwise still cancel the form.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (!m_bSending) e.Skip();
    });

    // Comes after the controls are built, since the finished gathering calls ShowSurvey, which
    // uses the survey field and the box.
    StartGathering();
    CentreOverParent(this);
    m_pName->SetFocus();
}

CFeedbackDlg::~CFeedbackDlg() {
    // A send still under way ends through its abort check; its answer finds no form.
    m_handle.Clear();
    // The handle is cleared before this, so a send that stops because of the abort has no form to
    // report to.
    m_session->Abort();
    // Ends a busy cursor that a running send had begun; it belongs to the whole application and
    // would outlast the form.
    SetBusy(false);
    // Detached instead of joined, so closing does not wait for the network. The worker's shared
    // pointer keeps the session alive until it is done.
    m_worker.Detach();
}

// The screen size is read here, on the interface thread, and passed to the worker as plain
// numbers. The preview is refreshed by a posted call, because controls may be touched on the
// interface thread only.
void CFeedbackDlg::StartGathering() {
    const wxSize screen = wxGetDisplaySize();
    std::shared_ptr<CFeedbackSession> session = m_session;
    const platform::UiHandle<CFeedbackDlg> handle = m_handle;
    m_worker = platform::Thread([session, handle, w = screen.GetWidth(), h = screen.GetHeight()] {
        session->Gather(w, h);
        handle.Post([](CFeedbackDlg& dlg) { dlg.ShowSurvey(); });
    });
}

// Runs when the gathering is done and at each click on the box, so the preview follows the box. A
// click before the end shows the values found so far.
void CFeedbackDlg::ShowSurvey() {
    m_pSurvey->ChangeValue(wxString::FromUTF8(m_session->SurveyText(m_pShare->GetValue())));
}

// An id other than name or mail gives the opinion field.
wxTextCtrl* CFeedbackDlg::EditOf(int id) const {
    return id == IDC_FEEDBACK_NAME ? m_pName : id == IDC_FEEDBACK_MAIL ? m_pMail : m_pOpinion;
}

void CFeedbackDlg::OnOK() {
    if (m_bSending) return;
    tagFeedbackEntries entries;
    entries.name = Utf8(m_pName);
    entries.mail = Utf8(m_pMail);
    entries.opinion = Utf8(m_pOpinion);
    entries.shareAddresses = m_pShare->GetValue();
    // The check trims this copy; the fields on the form keep what the user typed.
    const FeedbackRefusal refusal = CheckFeedbackEntries(entries);
    if (refusal.message) {
        LogPrintf("feedback: refused with %d", refusal.message);
        DoMessageBox(res::LoadString(refusal.message), MB_OK, this);
        EditOf(refusal.control)->SetFocus();
        return;
    }
    // The time is that of the click. Taken in the worker, it would shift by however long the
    // gathering still needs.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    LogPrintf("feedback: sending, addresses %s", entries.shareAddresses ? "included" : "left out");
    SetBusy(true);
    std::shared_ptr<CFeedbackSession> session = m_session;
    const platform::UiHandle<CFeedbackDlg> handle = m_handle;
    const wxSize screen = wxGetDisplaySize();
    // Gather goes first with the real screen size, because SendFeedback passes zeros. If the
    // gathering from the opening is still running, this waits for it. Entries and time are copied
    // in, so the worker reads nothing from the form.
    m_worker = platform::Thread([session, handle, entries, local, w = screen.GetWidth(), h = screen.GetHeight()] {
        session->Gather(w, h);
        const bool sent = session->SendFeedback(entries, local);
        handle.Post([sent](CFeedbackDlg& dlg) { dlg.OnSendDone(sent); });
    });
}

// The form is released before the message box appears, so the busy cursor is gone while the user
// reads it. After a failure the form stays open with its text, ready for another try.
void CFeedbackDlg::OnSendDone(bool sent) {
    SetBusy(false);
    LogPrintf("feedback: %s", sent ? "sent" : "not sent");
    // A send that arrived is good news; one that did not is a warning.
    DoMessageBox(res::LoadString(sent ? IDS_FEEDBACK_SENT : IDS_FEEDBACK_FAILED),
                 MB_OK | (sent ? MB_ICONINFORMATION : MB_ICONEXCLAMATION), this);
    if (!sent) return;
    // EndModal is valid only for a dialog shown modally; one shown without that is hidden instead.
    if (IsModal()) EndModal(wxID_OK);
    else Hide();
}

// Can be called twice with the same value, as the destructor may do. The focus is noted only when
// a send begins, and before the fields are disabled, because disabling the focused one can move
// the focus.
void CFeedbackDlg::SetBusy(bool busy) {
    // The field the user was in gets the keyboard back afterwards.
    if (busy && !m_bSending) m_pFocusBefore = FindFocus();
    const bool wasBusy = m_bSending;
    m_bSending = busy;
    for (wxWindow* child : GetChildren()) child->Enable(!busy);
    // The survey stays readable; it takes no input anyway.
    if (m_pSurvey) m_pSurvey->Enable(true);
    // wxWidgets counts busy cursor calls, so each begin needs exactly one end; m_bBusyCursor keeps
    // them paired.
    if (busy && !m_bBusyCursor) wxBeginBusyCursor();
    if (!busy && m_bBusyCursor) wxEndBusyCursor();
    m_bBusyCursor = busy;
    // Runs only when a send has just ended, and after the fields are enabled again, since a
    // disabled one cannot take the focus.
    if (wasBusy && !busy && !IsBeingDeleted()) {
        // If nothing had the focus, or a window that is not a direct child of this form, the name
        // field gets it.
        wxWindow* focus = m_pFocusBefore && m_pFocusBefore->GetParent() == this ? m_pFocusBefore : m_pName;
        focus->SetFocus();
    }
}
