#pragma once
// CAnnotationListDlg: the book's annotations in a list, a row a page and kind (a row a memo),
// with kind filters, Go to (the dialog stays open) and Delete. The rows, filters and pages are
// decided in annotation_rows.h; this window shows them and carries out the user's choices.
#include <wx/dialog.h>

#include <memory>
#include <vector>

#include "reader/dialogs/annotation_rows.h"

class IViewerDocument;
class wxButton;
class wxCheckBox;
class wxImageList;
class wxListCtrl;
class wxKeyEvent;
class wxListEvent;

constexpr int IDD_ANNOTATION_LIST = 163;

class CAnnotationListDlg : public wxDialog {
public:
    // `doc` is not owned and outlives the dialog.
    CAnnotationListDlg(IViewerDocument* doc, wxWindow* parent);
    ~CAnnotationListDlg() override;

    // Rebuilds the rows from the check boxes.
    void FitColumns();
    void FillList();

    wxListCtrl* List() const { return m_pList; }
    // The row shown at list position `item`.
    const AnnotationRow* RowAt(long item) const;
    const AnnotationSort& Sort() const { return m_sort; }

    // The commands, as their buttons and keys run them.
    void OnGoTo();
    void OnDelete();
    void SelectAll();

private:
    void OnFilter(int id);
    void OnColumnClick(wxListEvent& e);
    void OnKeyDown(wxKeyEvent& e);
    void UpdateButtons();
    std::vector<long> SelectedItems() const;

    IViewerDocument* m_pDoc;
    wxListCtrl* m_pList = nullptr;
    wxButton* m_pGoTo = nullptr;
    wxButton* m_pDelete = nullptr;
    std::unique_ptr<wxImageList> m_images;
    AnnotationFilter m_filter;
    AnnotationSort m_sort;
    std::vector<AnnotationRow> m_rows;  // the list's item data indexes this
};
