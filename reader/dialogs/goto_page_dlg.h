#pragma once
// CGoToPageDlg: goes to a page by its index or by the number printed on it. The check of what
// was typed is CheckGoToPage (navigation_rules.h); a refused entry is reported (61467) and the
// dialog stays open.
#include <wx/dialog.h>

class IViewerDocument;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

constexpr int IDD_GOTO_PAGE = 1087;
constexpr int IDC_GOTO_INDEX = 1016;
constexpr int IDC_GOTO_PRINTED = 1017;
constexpr int IDC_GOTO_BY_INDEX = 1064;
constexpr int IDC_GOTO_BY_PRINTED = 1039;
constexpr int IDC_GOTO_TOTAL = 1029;

class CGoToPageDlg : public wxDialog {
public:
    explicit CGoToPageDlg(wxWindow* parent);

    // Before the dialog runs: the page count (shown as "/ count") and the book (not owned),
    // whose printed numbers the second way looks up.
    void SetTotalPages(int count);
    void SetDocument(IViewerDocument* doc) { m_pDoc = doc; }
    // After OK: the chosen page counted from 1; 0 is the front cover.
    int GetPage() const { return m_nPage; }

    // Radio 1064 (true) or 1039 chosen, as a click on it does.
    void ChooseByIndex(bool byIndex);
    // OK: true when the dialog closes.
    bool TryOK();
    wxTextCtrl* IndexEdit() const { return m_pIndex; }
    wxTextCtrl* PrintedEdit() const { return m_pPrinted; }

private:
    void OnCharHook(wxKeyEvent& e);

    IViewerDocument* m_pDoc = nullptr;
    wxTextCtrl* m_pIndex = nullptr;
    wxTextCtrl* m_pPrinted = nullptr;
    wxRadioButton* m_pByIndex = nullptr;
    wxRadioButton* m_pByPrinted = nullptr;
    wxStaticText* m_pTotal = nullptr;
    int m_nTotal = 0;
    int m_nPage = 0;
};
