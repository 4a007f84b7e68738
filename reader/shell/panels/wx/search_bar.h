#pragma once
// CSearchBar: the frame's search panel. A query box, a search button that gives way to a stop
// button while a search runs, and the list of hits (excerpt, page, kind). The search itself
// runs in search::CSearchSession; this window only shows what it is told and passes on what
// the user does.
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include <functional>
#include <memory>

#include "reader/search/search_core.h"
#include "reader/shell/panels/wx/side_panel.h"

class CFlatButton;
class CSearchBar;
class wxImageList;

// The result list: a virtual report list reading its rows from the session.
class CSearchList : public wxListCtrl {
public:
    CSearchList(CSearchBar* bar, wxWindow* parent);
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemImage(long) const override { return -1; }

private:
    CSearchBar* m_bar;
};

class CSearchBar : public CSidePanel, private search::ISearchPanel {
public:
    enum : int { kQueryId = 1000, kListId = 1001, kSearchId = 1002, kStopId = 1003 };

    explicit CSearchBar(wxWindow* parent);
    ~CSearchBar() override;

    // The book the search command searches (the active one); null without books.
    std::function<IViewerDocument*()> m_activeDocument;

    void OnSearch();
    void SearchFor(IViewerDocument* doc, const wxString& text);
    void OnStop();
    void StopSearch();
    void OnDocumentClosed(const IViewerDocument* doc);
    void ClearResults();
    void Reset();
    void ShowSelectedHit();
    bool IsBusy() const { return m_session.IsBusy(); }

    const search::CSearchSession& Session() const { return m_session; }
    wxTextCtrl* QueryEdit() const { return m_query; }
    wxListCtrl* ResultList() const { return m_list; }
    CFlatButton* SearchButton() const { return m_search; }
    CFlatButton* StopButton() const { return m_stop; }
    // The text a list row shows in a column.
    wxString RowText(long row, long column) const;

protected:
    void LayoutControls(int width, int height) override;
    std::vector<panel_chrome::Box> FramedControls() const override;

private:
    // search::ISearchPanel
    void SetBusy(bool busy) override;
    void ClearList() override;
    void RowsAdded(size_t first) override;
    void ShowNothingFound() override;
    void SelectFirstRow() override;

    void OnQueryKey(wxKeyEvent& e);

    wxTextCtrl* m_query = nullptr;
    CFlatButton* m_search = nullptr;
    CFlatButton* m_stop = nullptr;
    CSearchList* m_list = nullptr;
    std::unique_ptr<wxImageList> m_images;
    bool m_nothingFound = false;
    wxString m_kindTexts[3];
    wxString m_nothingText;
    search::CSearchSession m_session{*this};
};
