#pragma once
// CPageRangeDlg: asks which pages an operation covers, all of them or a typed list such as
// "1,3,5-9" (read by ParsePageRange).
#include <wx/dialog.h>

#include <vector>

class wxRadioButton;
class wxTextCtrl;

constexpr int IDD_PAGE_RANGE = 236;
constexpr int IDC_RANGE_EDIT = 1000;
constexpr int IDC_ALL_PAGES = 1038;
constexpr int IDC_PAGE_RANGE = 1040;

class CPageRangeDlg : public wxDialog {
public:
    explicit CPageRangeDlg(wxWindow* parent);

    // The highest page number allowed; set before the dialog runs.
    void SetPageCount(int count) { m_nPageCount = count; }
    // Empties `pages` and copies the chosen pages (1-based, in the order written) into it.
    void GetPages(std::vector<int>& pages) const { pages = m_pages; }

    // OK: true when the dialog closes with the pages chosen.
    bool TryOK();
    void SelectRange(bool range);
    wxTextCtrl* RangeEdit() const { return m_pEdit; }

private:
    std::vector<int> m_pages;
    int m_nPageCount = 0;
    wxTextCtrl* m_pEdit = nullptr;
    wxRadioButton* m_pAll = nullptr;
    wxRadioButton* m_pRange = nullptr;
};
