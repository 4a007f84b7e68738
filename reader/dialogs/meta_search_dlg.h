#pragma once
// CMetaSearchDlg: finds the books in a folder (and its subfolders on request) whose Dublin Core
// element of a chosen name holds a text, and opens one. Modal; the search is CMetaSearch
// (folder_search.h) on a worker. Closing the dialog during a search stops it and waits, with
// the dialog still handling its events, until the worker has ended.
#include <wx/dialog.h>

#include <functional>
#include <string>

#include "reader/search/folder_search.h"

class IViewerDocument;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxListCtrl;
class wxTextCtrl;

constexpr int IDD_META_SEARCH = 1252;
constexpr int IDC_META_CUSTOM = 1053;
constexpr int IDC_META_ELEMENT = 1050;
// The element list's last choice stands for the name typed into the custom edit.
constexpr int kCustomElementChoice = 14;

class CMetaSearchDlg : public wxDialog, private foldersearch::ISearchSink<foldersearch::MetaRow> {
public:
    using Opener = std::function<IViewerDocument*(const std::string& path)>;
    CMetaSearchDlg(wxWindow* parent, Opener opener,
                   foldersearch::MetaSource source = foldersearch::LibraryMetaSource());
    ~CMetaSearchDlg() override;

    // The buttons, as a click on them does.
    void Search();
    void Stop();
    void Browse();
    void Open();
    // Cancel or the window's close: ends the dialog now, or once a running search has ended.
    void Close();
    void ChooseElement(int choice);

    bool Searching() const { return m_search.Busy(); }
    // The list as it shows, a row a line: file name|path|element|text.
    std::string ListText() const;

private:
    void CurrentFile(const std::string&) override {}
    void RowsFound(std::vector<foldersearch::MetaRow>&& rows) override;
    void SearchEnded(bool completed) override;
    void SetSearching(bool searching);
    // The value column's width: the rest of the list's width, at least its first 100 pixels.
    void FitValueColumn();

    Opener m_opener;
    foldersearch::CMetaSearch m_search;
    wxTextCtrl* m_pCustom = nullptr;
    wxTextCtrl* m_pFolder = nullptr;
    wxTextCtrl* m_pText = nullptr;
    wxChoice* m_pElement = nullptr;
    wxListCtrl* m_pList = nullptr;
    wxCheckBox* m_pSubfolders = nullptr;
    wxButton* m_pStart = nullptr;
    wxButton* m_pStop = nullptr;
    wxButton* m_pBrowse = nullptr;
    wxButton* m_pOpen = nullptr;
    bool m_closing = false;  // Close came during a search: end once it has
};
