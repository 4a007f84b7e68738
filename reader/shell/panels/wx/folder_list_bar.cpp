/*
 * Shows a library folder as a four-column list and turns buttons, keys and dialogs into calls on
 * the session. Control runs both ways: handlers gather the selected names and pass them to the
 * session, and it answers through the private panel interface, where ShowRows rebuilds the list
 * and the failure functions put up messages. Each list item carries its row's index as item data,
 * the link from a selected line back to a file name. The session is opened when the panel is
 * shown, not in the constructor, so m_documentsFolder has to be set before then.
 */
#include "reader/shell/panels/wx/folder_list_bar.h"

#include <wx/filedlg.h>

#include <algorithm>

#include "companions/common/companion_utils.h"
#include "reader/common/reader_log.h"
#include "reader/ui/flat_button.h"
#include "reader/ui/message_box.h"
#include "res/resource_library.h"

namespace {

constexpr uint32_t kButtonKey = 0xFF00FF;
constexpr int IDS_FILE_COLUMN = 61520;
constexpr int IDS_TITLE = 61543;  // also the title font's family
constexpr int IDS_SIZE_COLUMN = 61544;
constexpr int IDS_LIBRARY_NAME = 61545;
constexpr int IDS_TITLE_COLUMN = 61546;
constexpr int IDS_AUTHOR_COLUMN = 61547;
constexpr int IDS_ADD_FAILED = 61548;
constexpr int IDS_DELETE_QUESTION = 61549;
constexpr int IDS_OLD_LIBRARY_NAME = 61661;
constexpr int IDS_OPEN_NOT_DELETED = 61805;
constexpr int IDS_FOLDER_UNUSABLE = 61806;
constexpr int IDS_DELETE_FAILED = 61807;
constexpr int IDS_PANEL_FONT = 61494;
// Rows the log lists after each change of the list (what tests and bug reports read).
constexpr size_t kLoggedRows = 30;

wxString PanelText(int id) { return wxString::FromUTF8(res::LoadString(id)); }
// FromUTF8 gives an empty string for bytes that are not valid UTF-8, so file names and book data
// go through DisplayText before the conversion.
wxString ShownName(const std::string& bytes) { return wxString::FromUTF8(DisplayText(bytes)); }

// With no error the text comes back unchanged, so no bare label is left under it. "Failed" with
// "disk full" gives "Failed", an empty line, then " Error : disk full".
std::string WithError(const std::string& text, const std::string& error) {
    return error.empty() ? text : text + "\n\n Error : " + error;
}

}  // namespace

// The session is handed this panel before any control exists, so it must not call back from its
// constructor; ShowRows needs the list and the buttons.
CFolderListBar::CFolderListBar(wxWindow* parent, int agent) : CSidePanel(parent, 1236), m_session(*this, agent) {
    m_chrome.title = res::LoadString(IDS_TITLE);
    m_chrome.fontFamily = m_chrome.title;
    m_chrome.fontPixels = 11;
    m_chrome.titleX = 15;

    // The place and size given here are placeholders: FitToImage sets the real size, which
    // LayoutControls later reads from the open button and applies to all three.
    const auto button = [this](int id, int normal, int over, int pressed) {
        auto* b = new CFlatButton(this, id, wxPoint(10, 10), wxSize(20, 20));
        b->SetImages(over, kButtonKey, normal, kButtonKey, pressed, kButtonKey);
        b->FitToImage();
        b->SetFocusFrame(true, false);
        return b;
    };
    m_open = button(kOpenId, 1247, 1238, 1249);
    m_add = button(kAddId, 1239, 1242, 1241);
    m_delete = button(kDeleteId, 1243, 1246, 1245);
    m_openOff = LoadLibraryPicture(1248);
    m_deleteOff = LoadLibraryPicture(1244);
    m_addOff = LoadLibraryPicture(1240);

    m_list = new wxListCtrl(this, kListId, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxBORDER_NONE);
    m_list->SetFont(wxFont(wxFontInfo(11).FaceName(PanelText(IDS_PANEL_FONT))));
    m_list->AppendColumn(PanelText(IDS_FILE_COLUMN), wxLIST_FORMAT_LEFT, 120);
    m_list->AppendColumn(PanelText(IDS_SIZE_COLUMN), wxLIST_FORMAT_RIGHT, 70);
    m_list->AppendColumn(PanelText(IDS_TITLE_COLUMN), wxLIST_FORMAT_LEFT, 100);
    m_list->AppendColumn(PanelText(IDS_AUTHOR_COLUMN), wxLIST_FORMAT_LEFT, 100);
    // There is no row to act on yet, so open and delete start hidden and their stamps are painted
    // instead.
    ShowItemButtons(false);

    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOpen(); }, kOpenId);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAdd(); }, kAddId);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDelete(); }, kDeleteId);
    // The two ids are a range, 3 to 5, which covers all three buttons. The event is answered
    // without Skip, so it does not travel on to the parent windows, and the buttons stay enabled
    // whatever a handler there would say.
    Bind(wxEVT_UPDATE_UI, [](wxUpdateUIEvent& e) { e.Enable(true); }, kOpenId, kDeleteId);
    Bind(wxEVT_SHOW, &CFolderListBar::OnShow, this);
    m_list->Bind(wxEVT_LIST_COL_CLICK, [this](wxListEvent& e) { m_session.Sort(e.GetColumn()); });
    // Enter never comes here (the key handler takes it): this is a double click.
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) {
        // With several rows selected a double click opens nothing, while Enter and the open button
        // open them all.
        if (m_list->GetSelectedItemCount() == 1) OnOpen();
    });
    // The rows are a child window of the list below its header; keys and clicks land there.
    for (wxWindow* part : m_list->GetChildren()) {
        // CallAfter puts the count off until the list has handled the mouse release itself;
        // counted right here, the selection could still be the old one.
        part->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
            e.Skip();
            CallAfter([this] { UpdateItemButtons(); });
        });
        // Before the frame's menu keys see it (Ctrl+A would select the book's text).
        part->Bind(wxEVT_CHAR_HOOK, &CFolderListBar::OnListKey, this);
    }
}

CFolderListBar::~CFolderListBar() = default;

CFlatButton* CFolderListBar::Button(int id) const {
    return id == kOpenId ? m_open : id == kAddId ? m_add : id == kDeleteId ? m_delete : nullptr;
}

// Buttons stand in a row from x 5 with one pixel between them, and the list fills the rest,
// leaving 5 pixels at the right and 20 at the bottom. With 20 by 20 buttons in a 300 by 400 panel
// they start at x 5, 26 and 47, bottom is 54, and the list is 285 by 316 at (10, 64). The lower
// bound of 1 keeps a tiny panel from giving the list a zero or negative size.
void CFolderListBar::LayoutControls(int width, int height) {
    if (!m_list) return;  // a size before the controls are made
    const wxSize size = m_open->GetSize();
    int x = 5;
    for (CFlatButton* b : {m_open, m_add, m_delete}) {
        b->SetSize(x, 34, size.x, size.y);
        x += size.x + 1;
    }
    const int bottom = 34 + size.y;
    m_list->SetSize(10, bottom + 10, std::max(1, width - 15), std::max(1, height - bottom - 30));
    const int widths[] = {120, 70, 100, 100};
    for (int i = 0; i < 4; ++i) m_list->SetColumnWidth(i, widths[i]);
}

std::vector<panel_chrome::Box> CFolderListBar::FramedControls() const {
    const wxRect r = m_list->GetRect();
    return {{r.x, r.y, r.width, r.height}};
}

std::vector<panel_chrome::Stamp> CFolderListBar::Stamps() const {
    std::vector<panel_chrome::Stamp> out;
    // A hidden window keeps its position, so the picture lands exactly where the button was laid
    // out. The stamps hold raw pointers, which stay good because the bar owns a share of each
    // image.
    const std::pair<const CFlatButton*, const gfx::Image*> hidden[] = {{m_open, m_openOff.get()},
                                                                       {m_delete, m_deleteOff.get()}};
    for (const auto& [button, picture] : hidden)
        if (!button->IsShown() && picture) out.push_back({picture, button->GetPosition().x, button->GetPosition().y});
    return out;
}

// Rows are matched by the index stored as item data, not by their position, so the list and the
// session's rows may stand in different orders. An item whose index is no longer among the rows is
// left out.
std::vector<std::string> CFolderListBar::SelectedNames() const {
    std::vector<std::string> out;
    const auto& rows = m_session.Rows();
    for (long item = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); item >= 0;
         item = m_list->GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        const auto index = static_cast<int>(m_list->GetItemData(item));
        const auto row = std::find_if(rows.begin(), rows.end(), [index](const auto& r) { return r.index == index; });
        if (row != rows.end()) out.push_back(row->name);
    }
    return out;
}

void CFolderListBar::OnShow(wxShowEvent& e) {
    e.Skip();
    if (!e.IsShown()) return;
    // Later shows find the session opened and keep its rows; only the focus is set again.
    if (!m_session.Opened()) {
        const std::string documents = m_documentsFolder ? m_documentsFolder() : std::string();
        LogPrintf("folder list: documents folder %s", documents.c_str());
        m_session.Open(documents, res::LoadString(IDS_LIBRARY_NAME), res::LoadString(IDS_OLD_LIBRARY_NAME));
    }
    m_list->SetFocus();
}

// Runs ahead of normal key handling. A return without Skip swallows the key; whatever reaches the
// end goes on to the list and the frame.
void CFolderListBar::OnListKey(wxKeyEvent& e) {
    switch (e.GetKeyCode()) {
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
            OnOpen();
            return;  // swallowed
        case WXK_DELETE:
        case WXK_NUMPAD_DELETE:
            OnDelete();
            return;
        case 'A':
            // Alt is excluded because AltGr can arrive as Ctrl with Alt. The buttons are shown by
            // hand, since UpdateItemButtons runs only after a mouse release.
            if (e.RawControlDown() && !e.AltDown()) {
                for (long i = 0; i < m_list->GetItemCount(); ++i)
                    m_list->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
                ShowItemButtons(true);
                return;
            }
            break;
        default: break;
    }
    e.Skip();
}

void CFolderListBar::OnOpen() {
    // The names are copied before the first document opens, so a change of the rows or the
    // selection during the loop cannot disturb it.
    const std::vector<std::string> names = SelectedNames();
    for (const std::string& name : names) {
        LogPrintf("folder list: open %s", name.c_str());
        // Folder and name are joined without a separator, so the session's folder has to end with
        // one.
        if (m_openDocument) m_openDocument(m_session.Folder() + name);
    }
}

void CFolderListBar::OnAdd() {
    wxFileDialog dialog(this, wxFileSelectorPromptStr, wxEmptyString, wxEmptyString, "Quorvane KVR File(*.kvr)|*.kvr",
                        wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    wxArrayString paths;
    dialog.GetPaths(paths);
    // The paths are converted to UTF-8, the form this panel's std::string texts use, and the whole
    // batch goes to the session in one call.
    std::vector<std::string> sources;
    for (const wxString& path : paths) sources.push_back(path.utf8_string());
    LogPrintf("folder list: adding %zu files", sources.size());
    m_session.Add(std::move(sources));
}

// Asks first, then splits the names into those to remove and those to keep. The user is told of
// the kept ones, one name per line, before the rest is deleted. Without a selection nothing is
// asked.
void CFolderListBar::OnDelete() {
    const std::vector<std::string> names = SelectedNames();
    if (names.empty()) return;
    if (DoMessageBox(res::LoadString(IDS_DELETE_QUESTION), MB_YESNO | MB_ICONQUESTION, this) == IDYES) {
        // A book the reader has open stays: its next page and its annotations are read from it.
        const folderlist::DeletePlan plan = folderlist::PlanDelete(m_session.Folder(), names, m_isOpen);
        if (!plan.keep.empty()) {
            std::string list;
            for (const std::string& name : plan.keep) list += (list.empty() ? "" : "\n") + DisplayText(name);
            DoMessageBox(FormatText(res::LoadString(IDS_OPEN_NOT_DELETED), list), MB_OK | MB_ICONEXCLAMATION, this);
        }
        LogPrintf("folder list: deleting %zu books, %zu open ones kept", plan.remove.size(), plan.keep.size());
        m_session.Delete(plan.remove);
    }
    // The message boxes took the focus; it returns to the list after either answer, so the keys
    // work there again.
    m_list->SetFocus();
}

void CFolderListBar::ShowRows(const std::vector<folderlist::FolderRow>& rows, folderlist::RowsChange change) {
    // A sort keeps the selection; a new listing starts at the first row.
    std::vector<std::string> selected;
    // This has to come before DeleteAllItems, because the selection lives only in the list items.
    // It is kept as names, since positions change with the sort.
    if (change == folderlist::RowsChange::Sorted) selected = SelectedNames();
    m_list->Freeze();
    m_list->DeleteAllItems();
    std::string logged;
    for (size_t i = 0; i < rows.size(); ++i) {
        const folderlist::FolderRow& row = rows[i];
        const long item = m_list->InsertItem(static_cast<long>(i), ShownName(row.name));
        m_list->SetItem(item, folderlist::kSizeColumn, row.Text(folderlist::kSizeColumn));
        m_list->SetItem(item, folderlist::kTitleColumn, ShownName(row.title));
        m_list->SetItem(item, folderlist::kAuthorColumn, ShownName(row.author));
        // SelectedNames depends on this value; an item without it would lead to the wrong file or
        // to none.
        m_list->SetItemData(item, row.index);
        if (std::find(selected.begin(), selected.end(), row.name) != selected.end())
            m_list->SetItemState(item, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        // The cap limits only the listing: with 50 rows the log gives the count 50 and the first
        // 30 rows.
        if (i < kLoggedRows)
            logged += (i ? "; " : "") + DisplayText(row.name) + "|" + row.Text(folderlist::kSizeColumn) + "|" +
                      DisplayText(row.title) + "|" + DisplayText(row.author);
    }
    m_list->Thaw();
    LogPrintf("folder list: %zu rows: %s", rows.size(), logged.c_str());
    // The same names are selected again after a sort, so focus and buttons can stay as they are.
    if (change == folderlist::RowsChange::Sorted) return;
    // The first row is selected after a deletion too. The buttons stay hidden then, but Enter and
    // Delete act on that row all the same, as the key handler does not look at the buttons.
    if (!rows.empty()) {
        m_list->SetFocus();
        m_list->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    }
    // After a deletion the buttons that act on rows wait for a new selection.
    ShowItemButtons(!rows.empty() && change != folderlist::RowsChange::Deleted);
}

void CFolderListBar::ShowFolderError(const std::string& folder, const std::string& error) {
    DoMessageBox(WithError(FormatText(res::LoadString(IDS_FOLDER_UNUSABLE), DisplayText(folder)), error),
                 MB_OK | MB_ICONEXCLAMATION, this);
}

void CFolderListBar::ShowAddFailure(const std::string& lastError) {
    DoMessageBox(WithError(res::LoadString(IDS_ADD_FAILED), lastError), MB_OK | MB_ICONEXCLAMATION, this);
}

void CFolderListBar::ShowDeleteFailure(const std::string& name, const std::string& error) {
    DoMessageBox(WithError(FormatText(res::LoadString(IDS_DELETE_FAILED), DisplayText(name)), error),
                 MB_OK | MB_ICONEXCLAMATION, this);
}

// The panel paints the stamps in place of hidden buttons, so each change needs a repaint. Passing
// false leaves out the background erase, which avoids flicker. The add button is not touched,
// because it needs no selection.
void CFolderListBar::ShowItemButtons(bool shown) {
    m_open->Show(shown);
    m_delete->Show(shown);
    Refresh(false);
}

void CFolderListBar::UpdateItemButtons() { ShowItemButtons(m_list->GetSelectedItemCount() > 0); }
