#include "reader/dialogs/page_range_dlg.h"

#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "reader/dialogs/dialog_support.h"
#include "reader/document/page_range.h"

CPageRangeDlg::CPageRangeDlg(wxWindow* parent) : wxDialog(parent, IDD_PAGE_RANGE, DialogText(IDD_PAGE_RANGE * 100, "Pages")) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_pAll = new wxRadioButton(this, IDC_ALL_PAGES, DialogText(IDD_PAGE_RANGE * 100 + 1, "All pages"), wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_pRange = new wxRadioButton(this, IDC_PAGE_RANGE, DialogText(IDD_PAGE_RANGE * 100 + 2, "Pages:"));
    m_pEdit = new wxTextCtrl(this, IDC_RANGE_EDIT, "", wxDefaultPosition, wxSize(220, -1));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(m_pRange, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    row->Add(m_pEdit, 1);
    sizer->Add(m_pAll, 0, wxALL, 8);
    sizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    LabelStockButtons(this);
    SetSizerAndFit(sizer);

    m_pAll->SetValue(true);
    m_pEdit->Enable(false);
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SelectRange(false); }, IDC_ALL_PAGES);
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SelectRange(true); }, IDC_PAGE_RANGE);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (TryOK()) EndModal(wxID_OK);
    }, wxID_OK);
}

void CPageRangeDlg::SelectRange(bool range) {
    m_pAll->SetValue(!range);
    m_pRange->SetValue(range);
    m_pEdit->Enable(range);
    if (range) m_pEdit->SetFocus();
}

bool CPageRangeDlg::TryOK() {
    m_pages.clear();
    if (m_pAll->GetValue()) {
        for (int p = 1; p <= m_nPageCount; ++p) m_pages.push_back(p);
    } else if (!ParsePageRange(m_pEdit->GetValue().ToStdString(wxConvUTF8), m_pages, m_nPageCount)) {
        // A refused text stays for the user to mend.
        m_pEdit->SetFocus();
        m_pEdit->SelectAll();
        return false;
    }
    return !m_pages.empty();
}
