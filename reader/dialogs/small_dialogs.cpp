/*
 * Builds three small wxWidgets dialogs in code and handles their input. The topic dialog swaps one
 * read-only text between two radio buttons. The countdown dialog lets a timer step an
 * UpdateCountdown and closes when the steps run out, with every way out passing through End. The
 * zoom dialog filters keys on their way to its edit, and TryOK turns the text into a percentage,
 * asks the m_accept callback when one is set, and closes the dialog or shows a warning.
 */
#include "reader/dialogs/small_dialogs.h"

#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "reader/common/reader_log.h"
#include "reader/dialogs/dialog_support.h"
#include "res/resource_library.h"

// --- information topics ------------------------------------------------------------------------

CInfoTopicDlg::CInfoTopicDlg(wxWindow* parent)
    : wxDialog(parent, IDD_INFO_TOPIC, DialogText(IDD_INFO_TOPIC * 100, "Information")) {
    // wxRB_GROUP starts a new radio group that the second button joins, so wxWidgets keeps just
    // one of them set.
    m_pFirst = new wxRadioButton(this, IDC_TOPIC_FIRST, DialogText(IDD_INFO_TOPIC * 100 + 1, "&Reading books"),
                                 wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_pSecond = new wxRadioButton(this, IDC_TOPIC_SECOND, DialogText(IDD_INFO_TOPIC * 100 + 2, "&Annotations"));
    m_pText = new wxTextCtrl(this, IDC_TOPIC_TEXT, wxEmptyString, wxDefaultPosition, wxSize(420, 200),
                             wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
    auto* ok = new wxButton(this, IDC_TOPIC_OK, DialogText(IDD_INFO_TOPIC * 100 + 3, "OK"));
    auto* radios = new wxBoxSizer(wxHORIZONTAL);
    radios->Add(m_pFirst, 0, wxRIGHT, 16);
    radios->Add(m_pSecond, 0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(radios, 0, wxALL, 10);
    sizer->Add(m_pText, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    sizer->Add(ok, 0, wxALIGN_RIGHT | wxALL, 10);
    LabelStockButtons(this);
    SetSizerAndFit(sizer);
    ok->SetDefault();
    // With the same button as affirmative and escape id, wxWidgets closes the dialog for the
    // button, Esc and the window's close box alike, so no handler is bound for it.
    SetAffirmativeId(IDC_TOPIC_OK);
    SetEscapeId(IDC_TOPIC_OK);
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SelectTopic(0); }, IDC_TOPIC_FIRST);
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SelectTopic(1); }, IDC_TOPIC_SECOND);
    // Fills the text and sets the radio buttons through the same path a click takes, so the dialog
    // opens with both in agreement.
    SelectTopic(0);
    ok->SetFocus();
    CentreOverParent(this);
}

void CInfoTopicDlg::SelectTopic(int topic) {
    // Anything other than 1 counts as the first topic, so m_nTopic is 0 or 1 for the choices
    // below.
    m_nTopic = topic == 1 ? 1 : 0;
    m_pFirst->SetValue(m_nTopic == 0);
    m_pSecond->SetValue(m_nTopic == 1);
    m_pText->SetValue(wxString::FromUTF8(res::LoadString(m_nTopic == 0 ? IDS_TOPIC_FIRST : IDS_TOPIC_SECOND)));
    LogPrintf("information topic %d: %s", m_nTopic, m_pText->GetValue().utf8_string().substr(0, 40).c_str());
}

// --- update countdown ----------------------------------------------------------------------------

CUpdateCountdownDlg::CUpdateCountdownDlg(wxWindow* parent, int periodMs)
    : wxDialog(parent, IDD_UPDATE_COUNTDOWN, DialogText(IDD_UPDATE_COUNTDOWN * 100, "Update")), m_timer(this, 1) {
    auto* note = new wxStaticText(this, wxID_ANY,
                                  DialogText(IDD_UPDATE_COUNTDOWN * 100 + 1, "The reader closes and the update starts in"));
    // The fixed width with wxST_NO_AUTORESIZE keeps the label's size when "10" becomes "9", so the
    // layout does not shift at a tick.
    m_pCount = new wxStaticText(this, IDC_COUNTDOWN_TEXT, wxEmptyString, wxDefaultPosition, wxSize(40, -1),
                                wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    m_pCount->SetFont(m_pCount->GetFont().Larger().Larger().Bold());
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(note, 0, wxALL, 12);
    sizer->Add(m_pCount, 0, wxALIGN_CENTRE_HORIZONTAL | wxLEFT | wxRIGHT, 12);
    sizer->Add(CreateButtonSizer(wxOK), 0, wxEXPAND | wxALL, 10);
    LabelStockButtons(this);
    SetSizerAndFit(sizer);
    // The id 1 must match the one given to m_timer in the initialiser list, or the ticks would not
    // reach OnTick.
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnTick(); }, 1);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { End(wxID_OK); }, wxID_OK);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { End(wxID_CANCEL); });
    // The first text is set before the timer starts, so "10" stands for one full period. With a
    // period of 1000 ms, "0" appears after 10 seconds and the dialog closes after 11.
    const std::string first = m_countdown.Start();
    m_pCount->SetLabel(first);
    LogPrintf("update countdown: %s", first.c_str());
    // Held to at least 1 ms, because wxTimer does not take zero or a negative number as a new
    // interval.
    m_timer.Start(std::max(1, periodMs));
    CentreOverParent(this);
}

CUpdateCountdownDlg::~CUpdateCountdownDlg() { m_timer.Stop(); }

void CUpdateCountdownDlg::OnTick() {
    const std::optional<std::string> step = m_countdown.Tick();
    if (!step) {
        // Running out gives the same result as pressing OK; only closing the window gives
        // wxID_CANCEL.
        End(wxID_OK);
        return;
    }
    m_pCount->SetLabel(*step);
    LogPrintf("update countdown: %s", m_pCount->GetLabel().utf8_string().c_str());
}

void CUpdateCountdownDlg::End(int result) {
    // The timer is stopped first, so no later tick can end the dialog a second time.
    m_timer.Stop();
    // EndModal is valid only while the dialog runs modally; shown any other way it is just hidden,
    // and its owner still has to destroy it.
    if (IsModal()) EndModal(result);
    else Hide();
}

// --- zoom ----------------------------------------------------------------------------------------

CZoomDlg::CZoomDlg(wxWindow* parent) : wxDialog(parent, IDD_ZOOM, DialogText(IDD_ZOOM * 100, "Zoom")) {
    auto* label = new wxStaticText(this, wxID_ANY, DialogText(IDD_ZOOM * 100 + 1, "Zoom (%):"));
    m_pEdit = new wxTextCtrl(this, IDC_ZOOM_EDIT, wxEmptyString, wxDefaultPosition, wxSize(90, -1));
    // Laid out with the longer of its two texts, so either fits.
    const wxString tooLarge =
        DialogText(IDD_ZOOM * 100 + 3, "The page cannot be shown this large. Type a smaller zoom.");
    const wxString noZoom = DialogText(IDD_ZOOM * 100 + 2, "Type a zoom above 0.");
    m_pWarning = new wxStaticText(this, IDC_ZOOM_WARNING,
                                  tooLarge.length() > noZoom.length() ? tooLarge : noZoom);
    m_pWarning->SetForegroundColour(wxColour(255, 0, 0));
    m_pWarning->Hide();
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    row->Add(m_pEdit, 0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(row, 0, wxLEFT | wxRIGHT | wxTOP, 12);
    // The warning's place is kept while it is hidden, so showing it moves nothing.
    sizer->Add(m_pWarning, 0, wxLEFT | wxRIGHT | wxTOP | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 12);
    sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 10);
    LabelStockButtons(this);
    SetSizerAndFit(sizer);
    // The longer text was needed only for measuring. The label is set back after the fit, so the
    // size already found stays.
    m_pWarning->SetLabel(noZoom);
    // The event is not skipped, so the default OK handling does not run and a refused number keeps
    // the dialog open.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (TryOK()) EndModal(wxID_OK);
    }, wxID_OK);
    Bind(wxEVT_CHAR_HOOK, &CZoomDlg::OnCharHook, this);
    // The whole number is chosen whenever the edit takes the focus, so typing replaces it.
    m_pEdit->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        // Skipping lets the edit do its own focus handling. The selection is queued to run
        // afterwards, as that handling could otherwise replace it with a caret.
        e.Skip();
        CallAfter([this] { m_pEdit->SelectAll(); });
    });
    SetPercent(m_fPercent);
    CentreOverParent(this);
}

void CZoomDlg::SetPercent(float percent) {
    m_fPercent = percent;
    // ChangeValue sets the text without sending a text event, unlike SetValue.
    m_pEdit->ChangeValue(wxString::FromUTF8(ZoomDialogText(percent)));
    m_pEdit->SetFocus();
    m_pEdit->SelectAll();
}

// Digits, the point and the editing keys pass, and so do Enter and Esc, which the dialog's buttons
// need. A comma or a minus does not, in keeping with a number read without regard to locale and
// above 0.
bool CZoomDlg::KeyPasses(int code) {
    switch (code) {
        case WXK_BACK: case WXK_RETURN: case WXK_NUMPAD_ENTER: case WXK_ESCAPE:
        case WXK_END: case WXK_HOME: case WXK_LEFT: case WXK_RIGHT: case WXK_DELETE:
        case WXK_NUMPAD_END: case WXK_NUMPAD_HOME: case WXK_NUMPAD_LEFT: case WXK_NUMPAD_RIGHT:
        case WXK_NUMPAD_DELETE: case WXK_NUMPAD_DECIMAL: case '.':
            return true;
        default:
            return (code >= '0' && code <= '9') || (code >= WXK_NUMPAD0 && code <= WXK_NUMPAD9);
    }
}

// The dialog sees a key here before the focused control does. Skip sends it on; returning without
// Skip swallows it.
void CZoomDlg::OnCharHook(wxKeyEvent& e) {
    if (KeyPasses(e.GetKeyCode())) {
        e.Skip();
        return;
    }
    LogPrintf("zoom dialog: key %d kept from the edit", e.GetKeyCode());
}

bool CZoomDlg::TryOK() {
    const std::string text = m_pEdit->GetValue().utf8_string();
    const float percent = ZoomDialogPercent(text);
    // A number the page view refuses is too large for the page (the view says its limit);
    // anything else is no zoom at all.
    const bool number = percent > 0;
    // Without a callback any percentage above 0 is taken. The callback is not asked about a 0,
    // which stands for text that is no usable number.
    if (number && (!m_accept || m_accept(percent))) {
        // Stored only on success, so after a refusal m_fPercent still holds the last value set or
        // taken.
        m_fPercent = percent;
        m_pWarning->Hide();
        LogPrintf("zoom dialog: \"%s\" taken", text.c_str());
        return true;
    }
    LogPrintf("zoom dialog: \"%s\" refused", text.c_str());
    m_pWarning->SetLabel(
        number ? DialogText(IDD_ZOOM * 100 + 3,
                            "The page cannot be shown this large. Type a smaller zoom.")
               : DialogText(IDD_ZOOM * 100 + 2, "Type a zoom above 0."));
    m_pWarning->Show();
    // The label may have changed to a text of another length, so the sizer places it again within
    // the present window size.
    Layout();
    m_pEdit->SetFocus();
    m_pEdit->SelectAll();
    return false;
}
