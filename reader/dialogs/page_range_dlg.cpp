/*
 * Lets the user choose all pages or type a list, and keeps the result as page numbers.
 * SetPageCount has to come before the dialog runs, because TryOK uses the count both to list all
 * pages and as the limit for the typed ones. TryOK rebuilds the list at each press of OK, and
 * GetPages hands it out after the dialog has closed with OK.
 */
#include "reader/dialogs/page_range_dlg.h"

#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "reader/common/reader_log.h"
#include "reader/dialogs/dialog_support.h"
#include "reader/document/page_range.h"
#include "reader/ui/message_box.h"
#include "res/text_format.h"

CPageRangeDlg::CPageRangeDlg(wxWindow* parent)
    : wxDialog(parent, IDD_PAGE_RANGE, DialogText(IDD_PAGE_RANGE * 100, "Pages")) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // wxRB_GROUP starts the group that the second button joins, so choosing one clears the other.
    m_pAll =
        new wxRadioButton(this, IDC_ALL_PAGES, DialogText(IDD_PAGE_RANGE * 100 + 1, "All pages"),
                          wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_pRange =
        new wxRadioButton(this, IDC_PAGE_RANGE, DialogText(IDD_PAGE_RANGE * 100 + 2, "Pages:"));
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
    // SetValue sends no radio button event, so SelectRange does not run here and the edit is
    // disabled by hand.
    m_pEdit->Enable(false);
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SelectRange(false); }, IDC_ALL_PAGES);
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SelectRange(true); }, IDC_PAGE_RANGE);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (TryOK()) EndModal(wxID_OK);
    }, wxID_OK);
}

void CPageRangeDlg::SelectRange(bool range) {
    // Both buttons are set here, so a call from code leaves the same state as a click.
    m_pAll->SetValue(!range);
    m_pRange->SetValue(range);
    m_pEdit->Enable(range);
    if (range) m_pEdit->SetFocus();
}

bool CPageRangeDlg::TryOK() {
    m_pages.clear();
    if (m_pAll->GetValue()) {
        // With a count of 3 this gives 1, 2, 3; with 0 the list stays empty and the method returns
        // false below.
        for (int p = 1; p <= m_nPageCount; ++p) m_pages.push_back(p);
    } else {
        const std::string text = m_pEdit->GetValue().utf8_string();
        const bool read = ParsePageRange(text, m_pages, m_nPageCount);
        // Two refusals meet here: a text that cannot be parsed, and one that parses but leaves no
        // page. The message tells them apart by `read`.
        if (!read || m_pages.empty()) {
            // A refused text stays for the user to mend, with what is wrong with it.
            LogPrintf("page range: \"%s\" refused (%s)", text.c_str(),
                      read ? "no page of the book" : "unreadable");
            // Numbers parsed before the failure must not be left for GetPages.
            m_pages.clear();
            DoMessageBox(
                read ? res::FormatString(
                           IDD_PAGE_RANGE * 100 + 4,
                           "None of these pages is in the book, which has pages 1 to %d.",
                           {m_nPageCount})
                     : DialogText(
                           IDD_PAGE_RANGE * 100 + 3,
                           "The pages could not be read. Type page numbers and ranges separated by "
                           "commas, such as 1,3,5-9.")
                           .utf8_string(),
                MB_OK | MB_ICONEXCLAMATION, this);
            m_pEdit->SetFocus();
            m_pEdit->SelectAll();
            return false;
        }
    }
    return !m_pages.empty();
}
