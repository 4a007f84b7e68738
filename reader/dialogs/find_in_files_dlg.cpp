/*
 * Fills a query from the controls, hands it to m_search, and shows what comes back in a list.
 * Search() starts the work, the sink methods CurrentFile, RowsFound and SearchEnded receive its
 * progress, and Open() passes a chosen hit to the viewer. The list control is the sole store of
 * hits in this class: Open reads path, page and ordinal back out of the selected row, so RowsFound
 * and Open must agree on the columns. Whether Stop is enabled doubles as the "searching" state,
 * which is why SetSearching is called before UpdateSearchButton.
 */
#include "reader/dialogs/find_in_files_dlg.h"

#include <wx/activityindicator.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dirdlg.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "platform/encoding.h"
#include "reader/common/reader_log.h"
#include "reader/dialogs/dialog_support.h"
#include "reader/document/doc_seams.h"
#include "reader/document/viewer_document.h"
#include "res/resource_library.h"

namespace {

// The search word as Open marks it: at most this many characters of the edit.
constexpr size_t kMarkedWordLimit = 127;
// Rows of a search written to the log (the list may hold many more).
constexpr int kLoggedRows = 50;

}  // namespace

// m_search receives this dialog as its sink before any control exists, so no search may start
// until the body below has made them all.
CFindInFilesDlg::CFindInFilesDlg(wxWindow* parent, Opener opener, foldersearch::TextSource source)
    : wxDialog(parent, IDD_FIND_IN_FILES, DialogText(IDD_FIND_IN_FILES * 100, "Find in Files"),
               wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_opener(std::move(opener)),
      m_search(*this, std::move(source)) {
    m_pFolder = new wxTextCtrl(this, IDC_SEARCH_FOLDER, "", wxDefaultPosition, wxSize(320, -1), wxTE_PROCESS_ENTER);
    m_pBrowse = new wxButton(this, IDC_SEARCH_BROWSE,
                             DialogText(IDD_FIND_IN_FILES * 100 + 1, "&Browse..."));
    m_pWord = new wxTextCtrl(this, IDC_SEARCH_WORD, "", wxDefaultPosition, wxSize(320, -1), wxTE_PROCESS_ENTER);
    m_pWord->SetMaxLength(foldersearch::kWordLimit);
    m_pSubfolders = new wxCheckBox(this, IDC_SEARCH_SUBFOLDERS,
                                   DialogText(IDD_FIND_IN_FILES * 100 + 2, "Include s&ubfolders"));
    m_pStart =
        new wxButton(this, IDC_SEARCH_START, DialogText(IDD_FIND_IN_FILES * 100 + 3, "&Search"));
    m_pStop = new wxButton(this, IDC_SEARCH_STOP, DialogText(IDD_FIND_IN_FILES * 100 + 4, "S&top"));
    m_pBusy = new wxActivityIndicator(this, IDC_SEARCH_BUSY);
    // A long path is shortened in the middle and the label keeps its width, so the changing file
    // names do not disturb the layout.
    m_pCurrent = new wxStaticText(this, IDC_SEARCH_CURRENT, "", wxDefaultPosition, wxSize(420, -1),
                                  wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
    m_pList = new wxListCtrl(this, IDC_SEARCH_LIST, wxDefaultPosition, wxSize(600, 260), wxLC_REPORT | wxLC_SINGLE_SEL);
    // The column order is relied on elsewhere: Open takes the page from column 1 and the path from
    // column 2, and ListText joins all three.
    m_pList->InsertColumn(0, LibraryText(61557), wxLIST_FORMAT_LEFT, 200);
    m_pList->InsertColumn(1, LibraryText(61528), wxLIST_FORMAT_LEFT, 80);
    m_pList->InsertColumn(2, LibraryText(61520), wxLIST_FORMAT_LEFT, 300);
    m_pOpen = new wxButton(this, IDC_SEARCH_OPEN, DialogText(IDD_FIND_IN_FILES * 100 + 5, "&Open"));
    auto* close =
        new wxButton(this, wxID_CANCEL, DialogText(IDD_FIND_IN_FILES * 100 + 6, "&Close"));

    auto* grid = new wxFlexGridSizer(3, 6, 8);
    grid->AddGrowableCol(1);
    grid->Add(new wxStaticText(this, wxID_ANY, DialogText(IDD_FIND_IN_FILES * 100 + 7, "Folder:")),
              0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_pFolder, 1, wxEXPAND);
    grid->Add(m_pBrowse, 0);
    grid->Add(new wxStaticText(this, wxID_ANY, DialogText(IDD_FIND_IN_FILES * 100 + 8, "Word:")), 0,
              wxALIGN_CENTER_VERTICAL);
    grid->Add(m_pWord, 1, wxEXPAND);
    grid->Add(m_pStart, 0);
    grid->AddSpacer(0);
    grid->Add(m_pSubfolders, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_pStop, 0);
    auto* status = new wxBoxSizer(wxHORIZONTAL);
    status->Add(m_pBusy, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    status->Add(m_pCurrent, 1, wxALIGN_CENTER_VERTICAL);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(m_pOpen, 0, wxRIGHT, 6);
    buttons->Add(close, 0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(grid, 0, wxEXPAND | wxALL, 10);
    sizer->Add(status, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    sizer->Add(m_pList, 1, wxEXPAND | wxALL, 10);
    sizer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    SetSizerAndFit(sizer);
    // Escape is turned into a click on the Close button and so runs the same hide handler.
    SetEscapeId(wxID_CANCEL);

    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Search(); }, IDC_SEARCH_START);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Stop(); }, IDC_SEARCH_STOP);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Browse(); }, IDC_SEARCH_BROWSE);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Open(); }, IDC_SEARCH_OPEN);
    Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateSearchButton(); }, IDC_SEARCH_WORD);
    // Enter: in the word as Search, in the folder as Browse; in the list (as a double click) Open.
    Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { CallAfter([this] { Search(); }); }, IDC_SEARCH_WORD);
    Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { Browse(); }, IDC_SEARCH_FOLDER);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { Open(); }, IDC_SEARCH_LIST);
    Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent&) { UpdateOpenButton(); }, IDC_SEARCH_LIST);
    Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) { UpdateOpenButton(); }, IDC_SEARCH_LIST);
    // Close and Escape stop a search and hide the dialog, which lives as long as the frame.
    const auto hide = [this] {
        // A search must not run on behind a hidden window, so it is stopped first.
        if (m_search.Busy()) Stop();
        Hide();
        LogPrintf("find in files: hidden");
    };
    Bind(wxEVT_BUTTON, [hide](wxCommandEvent&) { hide(); }, wxID_CANCEL);
    // The close event is neither skipped nor answered with Destroy, so the window object survives
    // with its folder, word and rows for the next time it is shown.
    Bind(wxEVT_CLOSE_WINDOW, [hide](wxCloseEvent&) { hide(); });

    // Both edits start empty, so there is nothing to search for yet; the disabled Stop also tells
    // UpdateSearchButton that no search is under way.
    m_pStart->Enable(false);
    m_pStop->Enable(false);
    m_pOpen->Enable(false);
    m_pBusy->Hide();
    m_pFolder->SetFocus();
    CentreOverParent(this);
}

// Shutdown runs in the destructor's body, while m_search and the child controls the sink methods
// write to still exist.
CFindInFilesDlg::~CFindInFilesDlg() { Shutdown(-1); }

void CFindInFilesDlg::Shutdown(int ms) {
    // The line below is logged only when m_search.Shutdown returns true; on false the call ends
    // without a word.
    if (!m_search.Shutdown(ms)) return;
    LogPrintf("find in files: worker ended");
}

// Needs both a word and a folder. While Stop is enabled it leaves the Search button as
// SetSearching left it, that is, disabled.
void CFindInFilesDlg::UpdateSearchButton() {
    if (m_pStop->IsEnabled()) return;  // searching
    m_pStart->Enable(!m_pWord->GetValue().empty() && !m_pFolder->GetValue().empty());
}

void CFindInFilesDlg::UpdateOpenButton() { m_pOpen->Enable(m_pList->GetSelectedItemCount() > 0); }

// Passing false enables Search without looking at the edits, so Stop and SearchEnded both call
// UpdateSearchButton right after it to switch it off again when a field is empty.
void CFindInFilesDlg::SetSearching(bool searching) {
    // The element type is spelled out because the pointers are of different control classes and a
    // bare braced list would have no common type to deduce.
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_pStart, m_pWord, m_pFolder, m_pSubfolders}) w->Enable(!searching);
    m_pStop->Enable(searching);
}

void CFindInFilesDlg::Search() {
    foldersearch::FindQuery query;
    query.subfolders = m_pSubfolders->GetValue();
    query.word = platform::Utf8ToUtf16(m_pWord->GetValue().utf8_string());
    query.folder = m_pFolder->GetValue().utf8_string();
    // Enter in the word edit comes here without passing through the Search button, so the button's
    // enabled state is no guarantee and the fields are checked again.
    if (query.word.empty() || query.folder.empty()) return;
    // The old rows are cleared only after Start has accepted the query; a refused start leaves
    // list and controls as they were.
    if (!m_search.Start(query)) {
        LogPrintf("find in files: no search for \"%s\" in %s", m_pWord->GetValue().utf8_string().c_str(),
                  query.folder.c_str());
        return;
    }
    LogPrintf("find in files: searching \"%s\" in %s%s", m_pWord->GetValue().utf8_string().c_str(), query.folder.c_str(),
              query.subfolders ? " and its subfolders" : "");
    SetSearching(true);
    m_pList->DeleteAllItems();
    m_pOpen->Enable(false);
    m_pBusy->Show();
    m_pBusy->Start();
    // The indicator was hidden and took no room in the sizer, so the row has to be laid out again
    // once it shows.
    Layout();
    // SetSearching has just disabled the word edit, so the focus is moved to a control that can
    // still take keys.
    m_pList->SetFocus();
}

// Gives the controls back at once and then tells the search to stop. The busy indicator and the
// file name are left as they are here; SearchEnded clears them.
void CFindInFilesDlg::Stop() {
    if (!m_search.Busy()) return;
    SetSearching(false);
    UpdateSearchButton();
    m_search.Stop();
    LogPrintf("find in files: stop");
}

void CFindInFilesDlg::Browse() {
    wxDirDialog dialog(this, LibraryText(61517), m_pFolder->GetValue(), wxDD_DEFAULT_STYLE | wxDD_NEW_DIR_BUTTON);
    if (dialog.ShowModal() != wxID_OK) return;
    // A chosen folder alone does not enable Search; a change of the word does.
    m_pFolder->ChangeValue(dialog.GetPath());
}

void CFindInFilesDlg::Open() {
    // Starting at -1 looks from the top of the list; the result is -1 when no row is selected.
    const long row = m_pList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0) return;
    const std::string path = m_pList->GetItemText(row, 2).utf8_string();
    if (path.empty() || !m_opener) return;
    // RowsFound pads the number with blanks, which wxAtoi skips: "  7" gives 7, and the navigation
    // below is sent 6 because its page argument is one less than the number shown.
    const int page = wxAtoi(m_pList->GetItemText(row, 1));
    const int ordinal = static_cast<int>(m_pList->GetItemData(row));
    const std::u16string word = platform::Utf8ToUtf16(m_pWord->GetValue().utf8_string());
    // The length counts UTF-16 units, not characters: a plain five-letter word gives 5, a
    // character outside the basic plane counts as 2, and anything above 127 is cut to 127.
    const int length = static_cast<int>(std::min(word.size(), kMarkedWordLimit));
    LogPrintf("find in files: open %s at page %d, item %d", path.c_str(), page, ordinal);
    IViewerDocument* doc = m_opener(path);
    if (!doc) return;
    // ShowSearchHitAt is told the ordinal and length but no page, so the view has to be brought to
    // the page first.
    doc->NavigateActiveView(kCmdGotoPage, page - 1);
    doc->ShowSearchHitAt(ordinal, length);
}

void CFindInFilesDlg::CurrentFile(const std::string& path) { m_pCurrent->SetLabel(wxString::FromUTF8(path)); }

// Appends one batch below the rows already there, so a search can deliver its hits in several
// calls. Freeze and Thaw hold back repainting until the whole batch is in.
void CFindInFilesDlg::RowsFound(std::vector<foldersearch::FindRow>&& rows) {
    m_pList->Freeze();
    for (const foldersearch::FindRow& row : rows) {
        const long at = m_pList->InsertItem(m_pList->GetItemCount(), wxString::FromUTF8(platform::Utf16ToUtf8(row.context)));
        // No column shows the ordinal; it travels as the row's item data, and Open reads it from
        // there.
        m_pList->SetItemData(at, row.ordinal);
        m_pList->SetItem(at, 1, wxString::Format("%3d", row.page));
        m_pList->SetItem(at, 2, wxString::FromUTF8(row.path));
    }
    m_pList->Thaw();
}

void CFindInFilesDlg::SearchEnded(bool completed) {
    m_pBusy->Stop();
    m_pBusy->Hide();
    m_pCurrent->SetLabel("");
    SetSearching(false);
    UpdateSearchButton();
    const int count = m_pList->GetItemCount();
    // Only a search that ran to its end moves the selection and focus. After a stopped one the
    // user keeps the row and the control they were on.
    if (completed) {
        if (count > 0) {
            m_pList->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                  wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            m_pList->SetFocus();
        } else {
            m_pWord->SetFocus();
        }
    }
    // With no row selected there is no selection event to set the Open button, so it is set here
    // in every case.
    UpdateOpenButton();
    LogPrintf("find in files: ended %s, %d rows; search %s, stop %s", completed ? "complete" : "stopped", count,
              m_pStart->IsEnabled() ? "on" : "off", m_pStop->IsEnabled() ? "on" : "off");
    const std::string text = ListText();
    int logged = 0;
    // ListText ends each row with a newline, so find always has a match inside the loop and end +
    // 1 is either the next row's start or the end of the text. An empty list logs no rows.
    for (size_t at = 0; at < text.size() && logged < kLoggedRows; ++logged) {
        const size_t end = text.find('\n', at);
        LogPrintf("find in files: row %s", text.substr(at, end - at).c_str());
        at = end + 1;
    }
}

// Reads the rows back from the control, with the ordinal as a fourth field after the path, for
// example "some words|  7|/books/a|2". An empty list gives an empty string.
std::string CFindInFilesDlg::ListText() const {
    std::string out;
    for (int i = 0; i < m_pList->GetItemCount(); ++i)
        out += m_pList->GetItemText(i, 0).utf8_string() + "|" + m_pList->GetItemText(i, 1).utf8_string() + "|" +
               m_pList->GetItemText(i, 2).utf8_string() + "|" + std::to_string(m_pList->GetItemData(i)) + "\n";
    return out;
}
