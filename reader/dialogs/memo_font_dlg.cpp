/*
 * Builds a small form around one combo box and keeps it open until the typed number can be used.
 * The constructor takes texts and choices from the active resource library, with English texts as
 * the fallback, and routes the OK button to TryOK. TryOK parses the box and stores the height for
 * the caller to read afterwards.
 */
#include "reader/dialogs/memo_font_dlg.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "platform/encoding.h"
#include "reader/dialogs/dialog_support.h"
#include "reader/pageview/memo_note_rules.h"
#include "res/menu_resource.h"
#include "res/resource_library.h"

CMemoFontSizeDlg::CMemoFontSizeDlg(wxWindow* parent, int height)
    : wxDialog(parent, IDD_MEMO_FONT_SIZE, "Font Size"), m_height(height) {
    std::optional<res::DialogTemplate> form;
    if (auto library = res::Active()) form = res::LoadDialog(*library, IDD_MEMO_FONT_SIZE);
    wxArrayString choices;
    wxString label = "Font size (pixels):";
    if (form) {
        if (!form->title.empty()) SetTitle(wxString::FromUTF8(form->title));
        // The last static text with a label wins. Without a form the list of choices stays empty,
        // but a height can still be typed.
        for (const res::DialogControl& c : form->controls) {
            if (c.cls == "wxStaticText" && !c.label.empty()) label = wxString::FromUTF8(c.label);
            if (c.id == IDC_MEMO_FONT_SIZE)
                for (const std::string& item : c.items) choices.Add(wxString::FromUTF8(item));
        }
    }
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    m_pCombo = new wxComboBox(this, IDC_MEMO_FONT_SIZE, wxString::Format("%d", height), wxDefaultPosition,
                              wxSize(90, -1), choices, wxCB_DROPDOWN);
    row->Add(m_pCombo, 1, wxALIGN_CENTER_VERTICAL);
    sizer->Add(row, 0, wxEXPAND | wxALL, 10);
    sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    LabelStockButtons(this);
    SetSizerAndFit(sizer);
    m_pCombo->SetFocus();
    // The event is not skipped, so wxDialog's own OK handling, which would end the dialog, does
    // not run after a refusal.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (TryOK()) EndModal(wxID_OK);
    }, wxID_OK);
}

bool CMemoFontSizeDlg::TryOK() {
    const std::optional<int> height =
        memonote::ParseFontHeight(platform::Utf8ToUtf16(m_pCombo->GetValue().utf8_string()));
    // A refusal leaves m_height as it was; selecting the text lets the next key replace it.
    if (!height) {
        wxBell();
        m_pCombo->SetFocus();
        m_pCombo->SelectAll();
        return false;
    }
    m_height = *height;
    return true;
}
