/*
 * Two modal dialogs collect the user's export choices and hand them to the caller through getters.
 * In the page dialog the controls hold the truth while it is open: radio and list events go
 * through ChooseOption and ChooseFormat, which keep the controls consistent, and TryOK copies the
 * state into the members. The format is the exception, stored as soon as it is chosen. Read the
 * getters after the dialog has ended with OK. The number dialog follows the same pattern: a key
 * filter while typing, then TryOK as the real check.
 */
#include "reader/dialogs/export_option_dlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "reader/common/reader_log.h"
#include "reader/dialogs/dialog_support.h"
#include "reader/export/export_rules.h"

// The page count, current page and spread flag are kept for the page rules at OK. Text ids are the
// dialog's id times 100 plus an offset, so "All pages" is 1175 * 100 + 1 = 117501.
CExportOptionDlg::CExportOptionDlg(wxWindow* parent, int total, int current, bool spread)
    : wxDialog(parent, IDD_EXPORT_OPTION, DialogText(IDD_EXPORT_OPTION * 100, "Export")),
      m_nTotal(total),
      m_nCurrent(current),
      m_bSpread(spread) {
    // wxRB_GROUP opens the group and the next two radio buttons join it by being created after it,
    // so keep the three together and in this order.
    m_pAll = new wxRadioButton(this, IDC_EXPORT_ALL,
                               DialogText(IDD_EXPORT_OPTION * 100 + 1, "All pages"),
                               wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_pCurrent = new wxRadioButton(this, IDC_EXPORT_CURRENT,
                                   DialogText(IDD_EXPORT_OPTION * 100 + 2, "Current page"));
    m_pRange = new wxRadioButton(this, IDC_EXPORT_RANGE,
                                 DialogText(IDD_EXPORT_OPTION * 100 + 3, "Pages:"));
    m_pEdit = new wxTextCtrl(this, IDC_EXPORT_RANGE_EDIT, "", wxDefaultPosition, wxSize(220, -1));
    m_apQualityLabels[0] = new wxStaticText(
        this, IDC_EXPORT_QUALITY_LABEL, DialogText(IDD_EXPORT_OPTION * 100 + 4, "JPEG quality"));
    m_pSlider = new wxSlider(this, IDC_EXPORT_QUALITY, 75, 0, 100, wxDefaultPosition, wxSize(220, -1),
                             wxSL_HORIZONTAL | wxSL_AUTOTICKS);
    m_pSlider->SetTickFreq(10);
    m_apQualityLabels[1] = new wxStaticText(this, IDC_EXPORT_QUALITY_LOW,
                                            DialogText(IDD_EXPORT_OPTION * 100 + 5, "Low"));
    m_apQualityLabels[2] = new wxStaticText(this, IDC_EXPORT_QUALITY_MID,
                                            DialogText(IDD_EXPORT_OPTION * 100 + 6, "Medium"));
    m_apQualityLabels[3] = new wxStaticText(this, IDC_EXPORT_QUALITY_HIGH,
                                            DialogText(IDD_EXPORT_OPTION * 100 + 7, "High"));
    // In the order of the format codes.
    const wxString formats[] = {"JPEG", "BMP", "PNG", "PDF",
                                DialogText(IDD_EXPORT_OPTION * 100 + 8, "Package (vask)")};
    // The index of the chosen entry is passed on as the format code: "PDF" is entry 3 and arrives
    // as format 3. A new entry also needs the count 5 raised.
    m_pFormat = new wxChoice(this, IDC_EXPORT_FORMAT, wxDefaultPosition, wxDefaultSize, 5, formats);
    m_pCovers = new wxCheckBox(this, IDC_EXPORT_COVERS,
                               DialogText(IDD_EXPORT_OPTION * 100 + 9, "Covers too"));

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pAll, 0, wxALL, 6);
    sizer->Add(m_pCurrent, 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);
    auto* range = new wxBoxSizer(wxHORIZONTAL);
    range->Add(m_pRange, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    range->Add(m_pEdit, 1);
    sizer->Add(range, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
    auto* format = new wxBoxSizer(wxHORIZONTAL);
    format->Add(
        new wxStaticText(this, wxID_ANY, DialogText(IDD_EXPORT_OPTION * 100 + 10, "Format")), 0,
        wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    format->Add(m_pFormat, 1);
    sizer->Add(format, 0, wxEXPAND | wxALL, 6);
    sizer->Add(m_apQualityLabels[0], 0, wxLEFT | wxRIGHT, 6);
    sizer->Add(m_pSlider, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
    auto* marks = new wxBoxSizer(wxHORIZONTAL);
    marks->Add(m_apQualityLabels[1]);
    marks->AddStretchSpacer();
    marks->Add(m_apQualityLabels[2]);
    marks->AddStretchSpacer();
    marks->Add(m_apQualityLabels[3]);
    sizer->Add(marks, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
    sizer->Add(m_pCovers, 0, wxALL, 6);
    sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    LabelStockButtons(this);
    SetSizerAndFit(sizer);

    for (int id : {IDC_EXPORT_ALL, IDC_EXPORT_CURRENT, IDC_EXPORT_RANGE})
        Bind(wxEVT_RADIOBUTTON, [this, id](wxCommandEvent&) { ChooseOption(id); }, id);
    // Moving into the edit picks the range option. The call is deferred with CallAfter so that the
    // options and the edit's state change after the focus change has finished, not in the middle
    // of it.
    m_pEdit->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        e.Skip();
        if (!m_pRange->GetValue()) CallAfter([this] { ChooseOption(IDC_EXPORT_RANGE); });
    });
    Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { ChooseFormat(e.GetSelection()); }, IDC_EXPORT_FORMAT);
    Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) { LogPrintf("export options: covers %d", e.IsChecked() ? 1 : 0); },
         IDC_EXPORT_COVERS);
    // The event is not skipped, so wxDialog's own OK handling does not run and a refused range
    // leaves the dialog open.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (TryOK()) EndModal(wxID_OK);
    }, wxID_OK);
    Bind(wxEVT_CHAR_HOOK, &CExportOptionDlg::OnCharHook, this);

    // Selecting from code sends no event, so ChooseFormat does not run here; entry 0 agrees with
    // the initial m_nFormat, and the quality controls start enabled.
    m_pFormat->SetSelection(0);
    ChooseOption(IDC_EXPORT_ALL);
    m_pCurrent->Enable(CurrentPageChoosable(m_nCurrent, m_nTotal));
    m_pAll->SetFocus();
    CentreOverParent(this);
}

// Sets the three buttons explicitly, so it works for a click and for a call from code alike.
// SetValue sends no radio event, so the handlers do not call back into this method.
void CExportOptionDlg::ChooseOption(int id) {
    LogPrintf("export options: option %d", id);
    m_pAll->SetValue(id == IDC_EXPORT_ALL);
    m_pCurrent->SetValue(id == IDC_EXPORT_CURRENT);
    m_pRange->SetValue(id == IDC_EXPORT_RANGE);
    // Read-only rather than disabled: the edit must still be able to take the focus, because that
    // is what switches to the range option.
    m_pEdit->SetEditable(id == IDC_EXPORT_RANGE);
    // The range button is already set by now, so the focus handler that this call triggers finds
    // nothing to do. When the edit's own focus event led here, the focus is left alone.
    if (id == IDC_EXPORT_RANGE && FindFocus() != m_pEdit) m_pEdit->SetFocus();
}

// Expects a list index from 0 to 4. Setting the selection again changes nothing after a user's
// choice, but keeps the list in step when the method is called from code.
bool CExportOptionDlg::ChooseFormat(int format) {
    m_nFormat = format;
    m_pFormat->SetSelection(format);
    LogPrintf("export options: kind %d", format);
    // Only JPEG (and the kinds made of JPEG pictures) has a quality.
    const bool quality = format == kExportJpeg || format == kExportPdf || format == kExportPackage;
    // A disabled slider keeps its position, so TryOK still stores a quality for BMP or PNG, and
    // going back to JPEG shows the earlier value.
    m_pSlider->Enable(quality);
    for (wxStaticText* label : m_apQualityLabels) label->Enable(quality);
    return true;
}

// The character hook sees Tab before the normal focus traversal. From "All pages" or "Current
// page" it jumps to the covers box, past the range edit, the slider and the format list; from a
// chosen range option it enters the edit. Shift+Tab and other keys are skipped on to the usual
// handling.
void CExportOptionDlg::OnCharHook(wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_TAB && !e.ShiftDown()) {
        const wxWindow* focus = FindFocus();
        if (focus == m_pAll || focus == m_pCurrent) {
            m_pCovers->SetFocus();
            return;
        }
        if (focus == m_pRange && m_pRange->GetValue()) {
            m_pEdit->SetFocus();
            return;
        }
    }
    e.Skip();
}

// Covers and quality are stored before the page check, so they change even when the range is
// refused. The return value alone tells whether the choices may be used.
bool CExportOptionDlg::TryOK() {
    m_bCovers = m_pCovers->GetValue();
    m_nQuality = m_pSlider->GetValue();
    // The radio group has one button set, so when neither of the first two is, the range is meant.
    const ExportPageChoice choice = m_pAll->GetValue()       ? ExportPageChoice::All
                                    : m_pCurrent->GetValue() ? ExportPageChoice::Current
                                                             : ExportPageChoice::Range;
    const std::string text = m_pEdit->GetValue().utf8_string();
    if (!ChooseExportPages(choice, text, m_nTotal, m_nCurrent, m_bSpread, m_pages)) {
        LogPrintf("export options: page range \"%s\" refused", text.c_str());
        // With the whole text selected, the next key typed replaces the refused range.
        m_pEdit->SetFocus();
        m_pEdit->SelectAll();
        return false;
    }
    LogPrintf("export options: %zu page(s), kind %d, quality %d, covers %d", m_pages.size(), m_nFormat, m_nQuality,
              m_bCovers ? 1 : 0);
    return true;
}

// --- CNumberDlg ----------------------------------------------------------------------------

CNumberDlg::CNumberDlg(wxWindow* parent)
    : wxDialog(parent, IDD_NUMBER, DialogText(IDD_NUMBER * 100, "Largest picture side")) {
    m_pEdit = new wxTextCtrl(this, IDC_NUMBER_EDIT, "", wxDefaultPosition, wxSize(120, -1));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(
        new wxStaticText(
            this, wxID_ANY,
            DialogText(IDD_NUMBER * 100 + 1,
                       "Largest side of the pictures in pixels (0 to 10240, 0: their own size)")),
        0, wxALL, 8);
    sizer->Add(m_pEdit, 0, wxLEFT | wxRIGHT, 8);
    sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    LabelStockButtons(this);
    SetSizerAndFit(sizer);
    // A key that is not skipped stops here and does not reach the edit. Pasted text does not pass
    // this filter digit by digit, so TryOK has to check the whole text again.
    m_pEdit->Bind(wxEVT_CHAR, [](wxKeyEvent& e) {
        if (KeyPasses(e.GetKeyCode())) e.Skip();
    });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (TryOK()) EndModal(wxID_OK);
    }, wxID_OK);
    // Clears the number so that a cancelled dialog gives 0. Since 0 is also a valid entry, the
    // caller has to tell the two apart by the dialog's return code.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        m_nNumber = 0;
        EndModal(wxID_CANCEL);
    }, wxID_CANCEL);
    m_pEdit->SetFocus();
    CentreOverParent(this);
}

// Judges single keys, not the number: a dot passes here and ReadLargestSide has the last word.
// Keypad digits have codes of their own, hence the second range. Ctrl+V arrives as 22 and passes
// through the default case, while "a" (97) is dropped.
bool CNumberDlg::KeyPasses(int key) {
    if (key >= '0' && key <= '9') return true;
    if (key >= WXK_NUMPAD0 && key <= WXK_NUMPAD9) return true;
    switch (key) {
        case WXK_BACK: case WXK_RETURN: case WXK_NUMPAD_ENTER: case WXK_ESCAPE: case WXK_HOME: case WXK_END:
        case WXK_LEFT: case WXK_RIGHT: case WXK_DELETE: case WXK_NUMPAD_DELETE: case WXK_TAB:
        case WXK_NUMPAD_DECIMAL: case WXK_DECIMAL: case '.':
            return true;
        default:
            // Control keys (cut, copy, paste, select all) edit the text the same way.
            return key > 0 && key < 32;
    }
}

// m_nNumber is written only after the text was accepted; a refusal keeps the old number and
// returns the user to the edit.
bool CNumberDlg::TryOK() {
    int number = 0;
    if (!ReadLargestSide(m_pEdit->GetValue().utf8_string(), number)) {
        m_pEdit->SetFocus();
        return false;
    }
    m_nNumber = number;
    return true;
}
