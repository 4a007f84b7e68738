/*
 * Asks for a page in one of two ways and keeps the answer for the caller. ChooseByIndex decides
 * which of the two edits is live, and TryOK reads only that one, has CheckGoToPage judge it and
 * stores the page on success. The caller sets the page count and the book before running the
 * dialog, since both feed that check, and reads GetPage after OK.
 */
#include "reader/dialogs/goto_page_dlg.h"

#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "reader/common/reader_log.h"
#include "reader/dialogs/dialog_support.h"
#include "reader/dialogs/navigation_rules.h"
#include "reader/document/viewer_document.h"
#include "reader/ui/message_box.h"
#include "res/resource_library.h"
#include "res/text_format.h"

CGoToPageDlg::CGoToPageDlg(wxWindow* parent)
    : wxDialog(parent, IDD_GOTO_PAGE, wxString::FromUTF8(res::LoadString(61469))) {
    m_pByIndex =
        new wxRadioButton(this, IDC_GOTO_BY_INDEX, DialogText(IDD_GOTO_PAGE * 100 + 1, "Page"),
                          wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_pIndex = new wxTextCtrl(this, IDC_GOTO_INDEX, "", wxDefaultPosition, wxSize(80, -1));
    m_pTotal = new wxStaticText(this, IDC_GOTO_TOTAL, "/ 0");
    m_pByPrinted = new wxRadioButton(this, IDC_GOTO_BY_PRINTED,
                                     DialogText(IDD_GOTO_PAGE * 100 + 2, "Printed page number"));
    m_pPrinted = new wxTextCtrl(this, IDC_GOTO_PRINTED, "", wxDefaultPosition, wxSize(80, -1));

    auto* grid = new wxFlexGridSizer(3, 6, 8);
    grid->Add(m_pByIndex, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_pIndex, 0);
    grid->Add(m_pTotal, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_pByPrinted, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_pPrinted, 0);
    grid->AddSpacer(0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(grid, 0, wxALL, 10);
    sizer->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    LabelStockButtons(this);
    SetSizerAndFit(sizer);

    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { ChooseByIndex(true); }, IDC_GOTO_BY_INDEX);
    Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { ChooseByIndex(false); }, IDC_GOTO_BY_PRINTED);
    // This handler does not skip the event, so the dialog's default OK handling does not run and a
    // refused entry cannot close it.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (TryOK()) EndModal(wxID_OK);
    }, wxID_OK);
    Bind(wxEVT_CHAR_HOOK, &CGoToPageDlg::OnCharHook, this);

    // Sets the radio buttons, the enabled edit and the focus in one go, so the dialog opens in the
    // same state a click on the first way would give.
    ChooseByIndex(true);
    CentreOverParent(this);
}

void CGoToPageDlg::SetTotalPages(int count) {
    m_nTotal = count;
    m_pTotal->SetLabel(wxString::Format("/ %d", count));
    // A longer count such as "/ 1250" needs more room than the initial "/ 0", so the dialog is
    // sized anew.
    Fit();
}

// Keeps exactly one way active: one radio button on and its edit enabled, the other edit disabled.
// Setting a radio button from code raises no radio event, so the handlers that call this are not
// entered again.
void CGoToPageDlg::ChooseByIndex(bool byIndex) {
    m_pByIndex->SetValue(byIndex);
    m_pByPrinted->SetValue(!byIndex);
    wxTextCtrl* on = byIndex ? m_pIndex : m_pPrinted;
    wxTextCtrl* off = byIndex ? m_pPrinted : m_pIndex;
    // The edit has to be enabled before it is given the focus, as a disabled control cannot take
    // it.
    on->Enable(true);
    off->Enable(false);
    on->SetFocus();
    on->SelectAll();
}

void CGoToPageDlg::OnCharHook(wxKeyEvent& e) {
    // The arrows move between the two ways as between two fields.
    const wxWindow* focus = FindFocus();
    if (e.GetKeyCode() == WXK_DOWN && focus == m_pByIndex) {
        m_pByPrinted->SetFocus();
        return;
    }
    if (e.GetKeyCode() == WXK_UP && focus == m_pByPrinted) {
        m_pByIndex->SetFocus();
        return;
    }
    // The hook sees keys before the focused control does; without Skip, typing, Enter and Escape
    // would go no further.
    e.Skip();
}

bool CGoToPageDlg::TryOK() {
    const bool byPrinted = m_pByPrinted->GetValue();
    const std::string text = (byPrinted ? m_pPrinted : m_pIndex)->GetValue().utf8_string();
    IViewerDocument* doc = m_pDoc;
    // The lookup receives the typed number together with the displayed number of the current page.
    // It can be called without a book, in which case it answers -999 instead of touching the null
    // pointer.
    const GoToPageAnswer answer = CheckGoToPage(text, byPrinted, m_nTotal, [doc](int n) {
        return doc ? doc->GetPhysicalPage(n, doc->GetDisplayPageNumber(doc->GetCurrentPage())) : -999;
    });
    if (!answer.ok) {
        LogPrintf("go to page: \"%s\" refused", text.c_str());
        // An entry outside the book gets a message naming the range, so with 250 pages it reads
        // "pages 0 to 250"; any other fault gets the general text 61467.
        const std::string why =
            answer.fault == GoToPageAnswer::kOutsideBook
                ? res::FormatString(IDD_GOTO_PAGE * 100 + 3,
                                    "This book has pages 0 to %d (0 is the front cover). Type a "
                                    "page number in that range.",
                                    {m_nTotal})
                : res::LoadString(61467);
        DoMessageBox(why, MB_OK | MB_ICONEXCLAMATION, this, res::LoadString(61468));
        (byPrinted ? m_pPrinted : m_pIndex)->SetFocus();
        return false;
    }
    // Written only on success, so a refused entry leaves the earlier result in GetPage.
    m_nPage = answer.page;
    LogPrintf("go to page: \"%s\" gives page %d", text.c_str(), m_nPage);
    return true;
}
