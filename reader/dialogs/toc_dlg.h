#pragma once
// CTOCDlg: the book's contents as a tree. OK goes to the chosen entry's page and closes the
// dialog; a double click (or Enter) on an entry without entries under it goes there and the
// dialog stays open, so the reader can go on choosing; Cancel closes it. An entry whose
// anchor no page bears is reported (61564) and the dialog stays.
#include <wx/dialog.h>
#include <wx/treebase.h>

#include <vector>

#include "doclib/kvr_records.h"

class CNotifyTreeCtrl;
class IViewerDocument;
class wxButton;

constexpr int IDD_TOC = 167;
constexpr int IDC_TOC_TREE = 1066;

class CTOCDlg : public wxDialog {
public:
    explicit CTOCDlg(wxWindow* parent);

    // Before the dialog runs; not owned.
    void SetDocument(IViewerDocument* doc) { m_pDoc = doc; }
    // Without a document the dialog cancels at once; otherwise it fills, takes 400 x 500
    // centred over its parent and runs.
    int ShowModal() override;
    // The page the last OK looked up (-999 before one, or when no page bears the anchor).
    int GetPage() const { return m_nPage; }

    CNotifyTreeCtrl* Tree() const { return m_pTree; }
    // The tree item of contents entry `index`.
    wxTreeItemId ItemOf(size_t index) const { return index < m_items.size() ? m_items[index] : wxTreeItemId(); }
    void FillTree();
    // The OK button: goes to the chosen entry and, when it was found, ends the dialog (wxID_OK).
    void OnOK();
    // Goes to the chosen entry's page; false when nothing was gone to.
    bool GoToSelected();

private:
    void OnActivated(wxTreeEvent& e);
    // Buttons in the bottom-right corner, the tree above them (sides of 100 pixels or more).
    void PlaceControls(const wxSize& client);

    IViewerDocument* m_pDoc = nullptr;
    CNotifyTreeCtrl* m_pTree = nullptr;
    wxButton* m_pOK = nullptr;
    wxButton* m_pCancel = nullptr;
    std::vector<tagTOCInfo> m_entries;
    std::vector<wxTreeItemId> m_items;
    int m_nPage = -999;
    bool m_placed = false;
};
