/*
 * Runs a metadata search from a form and fills a four-column list with the hits. Search() builds
 * the query and starts m_search, which reports back through RowsFound and SearchEnded. Stop() only
 * asks for an end, and so does Close() while a search is busy; m_closing then leaves the ending of
 * the dialog to SearchEnded. Open() reads the path back from the list, so the constructor,
 * RowsFound, Open() and ListText() must agree on the column order.
 */
#include "reader/dialogs/meta_search_dlg.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "platform/encoding.h"
#include "reader/common/reader_log.h"
#include "reader/dialogs/dialog_support.h"
#include "reader/dialogs/find_in_files_dlg.h"
#include "reader/ui/message_box.h"
#include "res/resource_library.h"

namespace {

// The Dublin Core elements the list offers, in the order the PDF export writes them.
constexpr const char* kElements[kCustomElementChoice] = {
    "dc:title",  "dc:creator", "dc:subject",    "dc:description", "dc:publisher", "dc:contributor", "dc:date",
    "dc:type",   "dc:format",  "dc:identifier", "dc:source",      "dc:language",  "dc:relation",    "dc:coverage",
};
// The list's entry for a name of the user's own.
constexpr int kCustomEntryString = 61831;
constexpr int kLoggedMetaRows = 50;
// Equal to the width the constructor first gives the columns.
constexpr int kValueColumnMin = 100;

}  // namespace

// The dialog hands itself to m_search as the sink before its controls exist, which works because a
// search starts only from Search(). Label ids are the dialog's number times 100 plus an index,
// such as 125201 for Browse.
CMetaSearchDlg::CMetaSearchDlg(wxWindow* parent, Opener opener, foldersearch::MetaSource source)
    : wxDialog(parent, IDD_META_SEARCH, DialogText(IDD_META_SEARCH * 100, "Metadata Search"),
               wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_opener(std::move(opener)),
      m_search(*this, std::move(source)) {
    m_pFolder = new wxTextCtrl(this, IDC_SEARCH_FOLDER, "", wxDefaultPosition, wxSize(320, -1));
    m_pBrowse =
        new wxButton(this, IDC_SEARCH_BROWSE, DialogText(IDD_META_SEARCH * 100 + 1, "&Browse..."));
    wxArrayString choices;
    for (const char* name : kElements) choices.Add(name);
    // Added after the 14 element names, this entry gets index 14. That must stay equal to
    // kCustomElementChoice, since Search() and ChooseElement recognise it by index alone.
    choices.Add(LibraryText(kCustomEntryString));
    m_pElement = new wxChoice(this, IDC_META_ELEMENT, wxDefaultPosition, wxDefaultSize, choices);
    m_pCustom = new wxTextCtrl(this, IDC_META_CUSTOM, "", wxDefaultPosition, wxSize(160, -1));
    m_pCustom->SetMaxLength(foldersearch::kWordLimit);
    m_pText = new wxTextCtrl(this, IDC_SEARCH_WORD, "", wxDefaultPosition, wxSize(320, -1));
    m_pText->SetMaxLength(foldersearch::kWordLimit);
    m_pSubfolders = new wxCheckBox(this, IDC_SEARCH_SUBFOLDERS,
                                   DialogText(IDD_META_SEARCH * 100 + 2, "Include s&ubfolders"));
    m_pStart =
        new wxButton(this, IDC_SEARCH_START, DialogText(IDD_META_SEARCH * 100 + 3, "&Search"));
    m_pStop = new wxButton(this, IDC_SEARCH_STOP, DialogText(IDD_META_SEARCH * 100 + 4, "S&top"));
    m_pList = new wxListCtrl(this, IDC_SEARCH_LIST, wxDefaultPosition, wxSize(640, 260), wxLC_REPORT | wxLC_SINGLE_SEL);
    // Each column goes in at position 0 and pushes the earlier ones right, so the ids stand here
    // in reverse: 61520 ends up as column 0 (file name) and 61519 as column 3 (the value).
    for (int id : {61519, 61518, 61521, 61520}) {
        m_pList->InsertColumn(0, LibraryText(id));
        m_pList->SetColumnWidth(0, 100);
    }
    m_pList->SetColumnWidth(1, 200);
    // The value column (the last) takes what the others leave of the list's width, as the
    // dialog is resized and as the user drags a column's edge.
    m_pList->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        FitValueColumn();
    });
    m_pList->Bind(wxEVT_LIST_COL_END_DRAG, [this](wxListEvent& e) {
        e.Skip();
        // Deferred until the drag event has been handled, so the fit does not change widths from
        // inside it.
        CallAfter([this] { FitValueColumn(); });
    });
    m_pOpen = new wxButton(this, IDC_SEARCH_OPEN, DialogText(IDD_META_SEARCH * 100 + 5, "&Open"));
    auto* close = new wxButton(this, wxID_CANCEL, DialogText(IDD_META_SEARCH * 100 + 6, "&Close"));

    auto* element = new wxBoxSizer(wxHORIZONTAL);
    element->Add(m_pElement, 1, wxRIGHT, 6);
    element->Add(m_pCustom, 1);
    auto* grid = new wxFlexGridSizer(3, 6, 8);
    grid->AddGrowableCol(1);
    grid->Add(new wxStaticText(this, wxID_ANY, DialogText(IDD_META_SEARCH * 100 + 7, "Folder:")), 0,
              wxALIGN_CENTER_VERTICAL);
    grid->Add(m_pFolder, 1, wxEXPAND);
    grid->Add(m_pBrowse, 0);
    grid->Add(new wxStaticText(this, wxID_ANY, DialogText(IDD_META_SEARCH * 100 + 8, "Element:")),
              0, wxALIGN_CENTER_VERTICAL);
    grid->Add(element, 1, wxEXPAND);
    grid->AddSpacer(0);
    grid->Add(new wxStaticText(this, wxID_ANY, DialogText(IDD_META_SEARCH * 100 + 9, "Text:")), 0,
              wxALIGN_CENTER_VERTICAL);
    grid->Add(m_pText, 1, wxEXPAND);
    grid->Add(m_pStart, 0);
    grid->AddSpacer(0);
    grid->Add(m_pSubfolders, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_pStop, 0);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(m_pOpen, 0, wxRIGHT, 6);
    buttons->Add(close, 0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(grid, 0, wxEXPAND | wxALL, 10);
    sizer->Add(m_pList, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(sizer);
    // Escape acts as a click on the Close button, so it too goes through Close() and waits for a
    // running search.
    SetEscapeId(wxID_CANCEL);

    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Search(); }, IDC_SEARCH_START);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Stop(); }, IDC_SEARCH_STOP);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Browse(); }, IDC_SEARCH_BROWSE);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Open(); }, IDC_SEARCH_OPEN);
    // Not skipped, so wxDialog's own cancel handling cannot end the dialog while the worker still
    // runs.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); }, wxID_CANCEL);
    // This is the class's own Close(), which hides wxWindow::Close; the base one would send
    // another close event.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Close(); });
    Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { ChooseElement(e.GetSelection()); }, IDC_META_ELEMENT);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { Open(); }, IDC_SEARCH_LIST);
    const auto updateOpen = [this](wxListEvent&) { m_pOpen->Enable(m_pList->GetSelectedItemCount() > 0); };
    Bind(wxEVT_LIST_ITEM_SELECTED, updateOpen, IDC_SEARCH_LIST);
    Bind(wxEVT_LIST_ITEM_DESELECTED, updateOpen, IDC_SEARCH_LIST);

    ChooseElement(0);
    m_pStop->Enable(false);
    m_pOpen->Enable(false);
    m_pFolder->SetFocus();
    CentreOverParent(this);
}

// Done in the destructor's body, while the controls and the sink overrides that m_search may still
// call exist.
CMetaSearchDlg::~CMetaSearchDlg() { m_search.Shutdown(-1); }

// With columns of 100, 200 and 100 pixels before it, the value column gets 240 of a 640 pixel
// client width; at 450 pixels the rest would be 50, so it stays at 100.
void CMetaSearchDlg::FitValueColumn() {
    const int last = m_pList->GetColumnCount() - 1;
    if (last < 1) return;
    int others = 0;
    for (int i = 0; i < last; ++i) others += m_pList->GetColumnWidth(i);
    // Never narrower than it was made, so a narrow dialog scrolls sideways instead.
    const int width = std::max(kValueColumnMin, m_pList->GetClientSize().x - others);
    if (m_pList->GetColumnWidth(last) != width) m_pList->SetColumnWidth(last, width);
}

// Serves both the choice event, where the selection is already set, and calls from code, where it
// has to be set first.
void CMetaSearchDlg::ChooseElement(int choice) {
    if (m_pElement->GetSelection() != choice) m_pElement->SetSelection(choice);
    m_pCustom->Enable(choice == kCustomElementChoice);
}

// The list and the Open button are left alone, so a book already found can be opened while the
// search goes on.
void CMetaSearchDlg::SetSearching(bool searching) {
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_pFolder, m_pStart, m_pSubfolders, m_pElement})
        w->Enable(!searching);
    m_pStop->Enable(searching);
}

void CMetaSearchDlg::Search() {
    foldersearch::MetaQuery query;
    query.text = platform::Utf8ToUtf16(m_pText->GetValue().utf8_string());
    query.folder = m_pFolder->GetValue().utf8_string();
    query.subfolders = m_pSubfolders->GetValue();
    const int choice = m_pElement->GetSelection();
    const std::string element =
        choice == kCustomElementChoice ? m_pCustom->GetValue().utf8_string() : m_pElement->GetStringSelection().utf8_string();
    query.element = platform::Utf8ToUtf16(element);
    // A negative choice means nothing is selected. An empty name can also come from the custom
    // edit.
    if (query.text.empty() || query.folder.empty() || element.empty() || choice < 0) {
        LogPrintf("meta search: nothing to search for");
        return;
    }
    if (!m_search.Start(query)) {
        LogPrintf("meta search: no search for %s in %s", element.c_str(), query.folder.c_str());
        return;
    }
    LogPrintf("meta search: searching %s for \"%s\" in %s", element.c_str(), m_pText->GetValue().utf8_string().c_str(),
              query.folder.c_str());
    // The old rows go only after Start has accepted the query, so a refused search leaves the
    // previous results standing. This relies on Start not delivering rows before it returns.
    SetSearching(true);
    m_pList->DeleteAllItems();
    m_pOpen->Enable(false);
}

// The controls stay in their searching state until SearchEnded arrives.
void CMetaSearchDlg::Stop() {
    if (!m_search.Busy()) return;
    m_search.Stop();
    LogPrintf("meta search: stop");
}

void CMetaSearchDlg::Close() {
    if (!m_search.Busy()) {
        LogPrintf("meta search: closed");
        if (IsModal()) EndModal(wxID_CANCEL);
        else Hide();
        return;
    }
    // Set before Stop, so that SearchEnded finds the flag however soon it comes.
    m_closing = true;
    m_search.Stop();
    LogPrintf("meta search: closing once the search has ended");
}

void CMetaSearchDlg::Browse() {
    wxDirDialog dialog(this, LibraryText(61517), m_pFolder->GetValue(), wxDD_DEFAULT_STYLE | wxDD_NEW_DIR_BUTTON);
    if (dialog.ShowModal() == wxID_OK) m_pFolder->ChangeValue(dialog.GetPath());
}

void CMetaSearchDlg::Open() {
    const long row = m_pList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0 || !m_opener) return;
    // Column 1 holds the path as RowsFound stored it, so the text shown there must remain the full
    // path.
    const std::string path = m_pList->GetItemText(row, 1).utf8_string();
    if (path.empty()) return;
    LogPrintf("meta search: open %s", path.c_str());
    m_opener(path);
}

// Appends a batch, as rows may come in several calls during one search. Freezing the list spares a
// repaint for each row. File name and path are already UTF-8, while element and text are converted
// from UTF-16.
void CMetaSearchDlg::RowsFound(std::vector<foldersearch::MetaRow>&& rows) {
    m_pList->Freeze();
    for (const foldersearch::MetaRow& row : rows) {
        const long at = m_pList->InsertItem(m_pList->GetItemCount(), wxString::FromUTF8(row.fileName));
        m_pList->SetItem(at, 1, wxString::FromUTF8(row.path));
        m_pList->SetItem(at, 2, wxString::FromUTF8(platform::Utf16ToUtf8(row.element)));
        m_pList->SetItem(at, 3, wxString::FromUTF8(platform::Utf16ToUtf8(row.text)));
    }
    m_pList->Thaw();
    FitValueColumn();  // a scroll bar may have come
}

void CMetaSearchDlg::SearchEnded(bool completed) {
    const int count = m_pList->GetItemCount();
    LogPrintf("meta search: ended %s, %d rows", completed ? "complete" : "stopped", count);
    const std::string text = ListText();
    int logged = 0;
    // ListText ends each row with a newline, so find succeeds on each pass; with npos, end + 1
    // would wrap to 0 and the loop would log the first row again.
    for (size_t at = 0; at < text.size() && logged < kLoggedMetaRows; ++logged) {
        const size_t end = text.find('\n', at);
        LogPrintf("meta search: row %s", text.substr(at, end - at).c_str());
        at = end + 1;
    }
    // A close was waiting for this end, so the dialog goes without the message about an empty
    // result.
    if (m_closing) {
        m_closing = false;
        LogPrintf("meta search: closed");
        if (IsModal()) EndModal(wxID_CANCEL);
        else Hide();
        return;
    }
    // Depends only on the row count, so a search stopped before its first hit shows the message
    // too.
    if (count == 0) DoMessageBox(res::LoadString(61516), MB_OK | MB_ICONINFORMATION, this, res::LoadString(128));
    SetSearching(false);
}

std::string CMetaSearchDlg::ListText() const {
    std::string out;
    for (int i = 0; i < m_pList->GetItemCount(); ++i)
        out += m_pList->GetItemText(i, 0).utf8_string() + "|" + m_pList->GetItemText(i, 1).utf8_string() + "|" +
               m_pList->GetItemText(i, 2).utf8_string() + "|" + m_pList->GetItemText(i, 3).utf8_string() + "\n";
    return out;
}
