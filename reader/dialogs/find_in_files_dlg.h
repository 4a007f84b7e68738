#pragma once
// CFindInFilesDlg: finds a word in the text layers of every book in a folder (and its
// subfolders on request) and opens a hit at its page with the word marked. Modeless; the main
// frame makes it once and keeps it. The search itself is CFindInFilesSearch (folder_search.h)
// on a worker; this window only reads the controls and shows what arrives.
#include <wx/dialog.h>

#include <functional>
#include <string>

#include "reader/search/folder_search.h"

class IViewerDocument;
class wxActivityIndicator;
class wxButton;
class wxCheckBox;
class wxListCtrl;
class wxListEvent;
class wxStaticText;
class wxTextCtrl;

constexpr int IDD_FIND_IN_FILES = 1205;
constexpr int IDC_SEARCH_CURRENT = 1074;
constexpr int IDC_SEARCH_BUSY = 1073;
constexpr int IDC_SEARCH_FOLDER = 1051;
constexpr int IDC_SEARCH_WORD = 1048;
constexpr int IDC_SEARCH_LIST = 1054;
constexpr int IDC_SEARCH_SUBFOLDERS = 1052;
constexpr int IDC_SEARCH_START = 1056;
constexpr int IDC_SEARCH_STOP = 1057;
constexpr int IDC_SEARCH_BROWSE = 1058;
constexpr int IDC_SEARCH_OPEN = 1055;

class CFindInFilesDlg : public wxDialog, private foldersearch::ISearchSink<foldersearch::FindRow> {
public:
    // Opens a book by its path for Open; null when it did not open.
    using Opener = std::function<IViewerDocument*(const std::string& path)>;
    CFindInFilesDlg(wxWindow* parent, Opener opener,
                    foldersearch::TextSource source = foldersearch::LibraryTextSource());
    ~CFindInFilesDlg() override;

    // The buttons, as a click on them does.
    void Search();
    void Stop();
    void Browse();
    void Open();
    // The frame going: stops the worker and waits up to `ms` for it (logged when it does not end).
    void Shutdown(int ms);

    bool Searching() const { return m_search.Busy(); }
    // The list as it shows, a row a line: context|page|path.
    std::string ListText() const;

private:
    void CurrentFile(const std::string& path) override;
    void RowsFound(std::vector<foldersearch::FindRow>&& rows) override;
    void SearchEnded(bool completed) override;
    void SetSearching(bool searching);
    void UpdateSearchButton();
    void UpdateOpenButton();

    Opener m_opener;
    foldersearch::CFindInFilesSearch m_search;
    wxStaticText* m_pCurrent = nullptr;
    wxActivityIndicator* m_pBusy = nullptr;
    wxTextCtrl* m_pFolder = nullptr;
    wxTextCtrl* m_pWord = nullptr;
    wxListCtrl* m_pList = nullptr;
    wxCheckBox* m_pSubfolders = nullptr;
    wxButton* m_pStart = nullptr;
    wxButton* m_pStop = nullptr;
    wxButton* m_pBrowse = nullptr;
    wxButton* m_pOpen = nullptr;
};
