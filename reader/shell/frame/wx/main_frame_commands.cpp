// The main frame's commands: one table of command ids with their handlers and update-UI
// rules. Also the operations that keep menus and bars in step with the active document.
#include <wx/colordlg.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <map>
#include <vector>

#include "platform/encoding.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "reader/dialogs/annotation_list_dlg.h"
#include "reader/dialogs/doc_info_sheet.h"
#include "reader/dialogs/download_dlg.h"
#include "reader/dialogs/find_in_files_dlg.h"
#include "reader/dialogs/feedback_dlg.h"
#include "reader/dialogs/export_dlg.h"
#include "reader/dialogs/export_option_dlg.h"
#include "reader/dialogs/image_size_dlg.h"
#include "reader/dialogs/small_dialogs.h"
#include "reader/dialogs/goto_page_dlg.h"
#include "reader/dialogs/meta_search_dlg.h"
#include "reader/dialogs/options_dlg.h"
#include "reader/dialogs/reflow_text_dlg.h"
#include "reader/dialogs/toc_dlg.h"
#include "reader/common/reader_log.h"
#include "reader/shell/frame/wx/caption_button.h"
#include "reader/common/reader_utils.h"
#include "reader/document/viewer_doc.h"
#include "reader/pageview/media_host.h"
#include "reader/pageview/wx/viewer_view.h"
#include "reader/document/reading_time.h"
#include "reader/shell/frame/wx/annotation_commands.h"
#include "reader/shell/frame/wx/child_frame.h"
#include "reader/records/document_files.h"
#include "reader/shell/app/wx/info_dialogs.h"
#include "reader/shell/frame/wx/main_frame.h"
#include "reader/shell/frame/wx/annotation_commands.h"
#include "reader/shell/frame/wx/mdi_client.h"
#include "reader/shell/bars/wx/page_slider.h"
#include "reader/ui/menu_ids.h"
#include "reader/ui/message_box.h"
#include "reader/records/messages.h"
#include "reader/shell/panels/wx/search_bar.h"
#include "reader/shell/panels/wx/folder_list_bar.h"
#include "reader/reflow/wx/discrete_reflow_view.h"
#include "reader/reflow/wx/reflow_column_views.h"
#include "reader/groupview/wx/group_view.h"
#include "reader/ui/wx_clipboard.h"
#include "reader/shell/app/wx/viewer_app.h"
#include "res/resource_library.h"
#include "res/text_format.h"

namespace {

// When a command may run, as its menu item and button show it.
enum class Rule {
    // For this rule ApplyUpdateRule returns false and leaves the event untouched, the same answer
    // it gives for an id that has no row at all.
    None,            // the handler decides; the item keeps the state it has
    DocsOpen,        // documents are open
    // Unlike ModeNot6to9 and ModeNot6to8, this rule also greys the command when books are open but
    // none is active; those two leave the item as it is in that case.
    ActiveNot9,      // an active document not in view mode 9
    ModeNot6to9,
    ModeNot6to8,
    ActiveDoc,
    LocalDoc,        // an active document read from a file (a web book cannot be written)
    HasAnnotations,
    MoreThanOneDoc,
    HistoryButton,   // the page toolbar's back / forward state, outside modes 6 to 8
    PageButton,      // the page toolbar's first / previous / next / last state
    Placement,       // modes 1 and 3
    DefaultZoom,
    Slider,          // modes 6 to 8, checked while the slider shows
    Copy,
    Reflow,          // reflow view enabled and a text layer
    ReflowShown,     // a reflowed view (modes 6 to 8) shown
    GroupUnits,      // mode 9 (the group view's units)
    Publisher,
    HelpAddress,     // the command's help address is set
    Always,
};

using Handler = void (CMainFrame::*)(int);

// One command: the id is both the event id that BindCommands binds and the key RowOf looks up. The
// handler may be null for a command handled elsewhere; its rule still applies, because
// ApplyUpdateRule looks only at the rule. A handler receives the id, so one method can serve a
// whole group of rows.
struct CommandRow {
    int id;
    Handler handler;
    Rule rule;
};

}  // namespace

// The table (a friend of the frame, whose handlers are its own business).
struct FrameCommandTable {
    // Hands out one shared table, built at the first call. RowOf keeps pointers to its elements,
    // so the table has to stay constant and must not be returned by value.
    static const std::vector<CommandRow>& Rows();
};

// clang-format off
const std::vector<CommandRow>& FrameCommandTable::Rows() {
    // Each id should stand here once: RowOf lets a later row replace an earlier one with the same
    // id, so the earlier row's handler and rule would no longer be reached. When adding a row,
    // check that the handler knows the new id, since several of them compute a table index from it
    // or treat it as the last "else" case.
    static const std::vector<CommandRow> rows = {
    // view modes
    {32772, &CMainFrame::OnViewMode, Rule::None},
    {32773, &CMainFrame::OnViewMode, Rule::None},
    {32774, &CMainFrame::OnViewMode, Rule::None},
    {32775, &CMainFrame::OnViewMode, Rule::None},
    {32776, &CMainFrame::OnViewMode, Rule::Reflow},
    {32899, &CMainFrame::OnViewMode, Rule::Reflow},
    {32900, &CMainFrame::OnViewMode, Rule::Reflow},
    {32902, &CMainFrame::OnViewMode, Rule::None},
    {32792, &CMainFrame::OnDefaultView, Rule::DocsOpen},
    // navigation
    {32788, &CMainFrame::OnNavigate, Rule::HistoryButton},
    {32783, &CMainFrame::OnNavigate, Rule::PageButton},
    {32784, &CMainFrame::OnNavigate, Rule::PageButton},
    {32785, &CMainFrame::OnNavigate, Rule::PageButton},
    {32787, &CMainFrame::OnNavigate, Rule::PageButton},
    {32789, &CMainFrame::OnNavigate, Rule::HistoryButton},
    {32786, &CMainFrame::OnGoToPage, Rule::ActiveDoc},
    {32846, &CMainFrame::OnContents, Rule::ActiveDoc},
    {32903, &CMainFrame::OnGroupUnit, Rule::GroupUnits},
    {32904, &CMainFrame::OnGroupUnit, Rule::GroupUnits},
    // zoom and placement
    {32798, &CMainFrame::OnPageViewCommand, Rule::ModeNot6to9},
    {32799, &CMainFrame::OnPageViewCommand, Rule::ModeNot6to9},
    {32797, &CMainFrame::OnPageViewCommand, Rule::ModeNot6to9},
    {32793, &CMainFrame::OnPageViewCommand, Rule::ModeNot6to9},
    {32794, &CMainFrame::OnPageViewCommand, Rule::ModeNot6to9},
    {32795, &CMainFrame::OnPageViewCommand, Rule::ModeNot6to9},
    {32800, &CMainFrame::OnZoomDialog, Rule::ModeNot6to9},
    {32796, &CMainFrame::OnPageViewCommand, Rule::DefaultZoom},
    {32858, &CMainFrame::OnPlacement, Rule::Placement},
    {32859, &CMainFrame::OnPlacement, Rule::Placement},
    {32860, &CMainFrame::OnPlacement, Rule::Placement},
    {32855, &CMainFrame::OnPlacement, Rule::Placement},
    {32856, &CMainFrame::OnPlacement, Rule::Placement},
    {32857, &CMainFrame::OnPlacement, Rule::Placement},
    {32865, &CMainFrame::OnTextFit, Rule::ModeNot6to9},
    {32866, &CMainFrame::OnTextFit, Rule::ModeNot6to9},
    {33000, &CMainFrame::OnTextFit, Rule::ModeNot6to9},
    // pointer modes and tools
    {32810, &CMainFrame::OnPointerMode, Rule::DocsOpen},
    {32808, &CMainFrame::OnPointerMode, Rule::ActiveNot9},
    {32809, &CMainFrame::OnPointerMode, Rule::ActiveNot9},
    {57642, &CMainFrame::OnSelectAll, Rule::ActiveNot9},
    {32820, &CMainFrame::OnTool, Rule::ActiveDoc},
    {32830, &CMainFrame::OnTool, Rule::ModeNot6to8},
    {32823, &CMainFrame::OnTool, Rule::ModeNot6to8},
    {32824, &CMainFrame::OnTool, Rule::ModeNot6to8},
    {32825, &CMainFrame::OnTool, Rule::ActiveDoc},
    {32831, &CMainFrame::OnTool, Rule::ModeNot6to8},
    {32839, &CMainFrame::OnPenWidth, Rule::None},
    {32840, &CMainFrame::OnPenWidth, Rule::None},
    {32841, &CMainFrame::OnPenWidth, Rule::None},
    {32842, &CMainFrame::OnPenWidth, Rule::None},
    {32837, &CMainFrame::OnAnnotationColour, Rule::ModeNot6to8},
    {32817, &CMainFrame::OnCapture, Rule::ModeNot6to8},
    {57634, &CMainFrame::OnPageViewCommand, Rule::Copy},  // the views copy
    // bars and panels
    {32887, &CMainFrame::OnBarToggle, Rule::None},
    {32888, &CMainFrame::OnBarToggle, Rule::None},
    {32889, &CMainFrame::OnBarToggle, Rule::None},
    {32882, &CMainFrame::OnBarHide, Rule::None},
    {32880, &CMainFrame::OnBarHide, Rule::None},
    {32885, &CMainFrame::OnBarHide, Rule::None},
    {32907, &CMainFrame::OnAllBars, Rule::Always},
    {32901, &CMainFrame::OnPageSlider, Rule::Slider},
    {32895, &CMainFrame::OnNextWindow, Rule::MoreThanOneDoc},
    {32811, nullptr, Rule::DocsOpen},        // bound with the side panels
    {32791, nullptr, Rule::DocsOpen},        // full screen
    // document commands
    {32812, &CMainFrame::OnExport, Rule::None},
    {32818, &CMainFrame::OnCopyPageImage, Rule::ModeNot6to8},
    {32813, &CMainFrame::OnSaveCopy, Rule::ActiveDoc},
    {32847, &CMainFrame::OnSaveAnnotations, Rule::LocalDoc},
    {32863, &CMainFrame::OnExportAnnotations, Rule::HasAnnotations},
    {32864, &CMainFrame::OnImportAnnotations, Rule::None},
    {32854, &CMainFrame::OnCloseAll, Rule::None},
    {32801, &CMainFrame::OnReflowTextSettings, Rule::ReflowShown},
    {32802, &CMainFrame::OnOptions, Rule::None},
    {32814, &CMainFrame::OnDocumentInfo, Rule::None},
    {32819, &CMainFrame::OnInfoTopics, Rule::None},
    {32828, &CMainFrame::OnMetaSearch, Rule::None},
    {32832, &CMainFrame::OnAnnotationList, Rule::None},
    {32844, &CMainFrame::OnFindInFiles, Rule::None},
    {32878, &CMainFrame::OnFeedback, Rule::None},
    {57607, &CMainFrame::OnPageViewCommand, Rule::ModeNot6to9},
    {32816, &CMainFrame::OnAbout, Rule::None},
    {57664, &CMainFrame::OnAbout, Rule::None},
    // help and web
    {32815, &CMainFrame::OnHelpFile, Rule::None},
    {32897, &CMainFrame::OnHelpFile, Rule::None},
    {32861, &CMainFrame::OnUrlDocument, Rule::HelpAddress},
    {32898, &CMainFrame::OnUrlDocument, Rule::HelpAddress},
    {32862, &CMainFrame::OnBrowserPage, Rule::HelpAddress},
    {32908, &CMainFrame::OnBrowserPage, Rule::Publisher},
    };
    return rows;
}
// clang-format on

namespace {

// Finds the row of a command id, or null for an id outside the table. The index is built once, at
// the first call, and points into the static vector of Rows(), whose elements do not move.
const CommandRow* RowOf(int id) {
    static const std::map<int, const CommandRow*> rows = [] {
        std::map<int, const CommandRow*> m;
        for (const CommandRow& row : FrameCommandTable::Rows()) m[row.id] = &row;
        return m;
    }();
    auto it = rows.find(id);
    return it == rows.end() ? nullptr : it->second;
}

// Annotation tools of the tool commands and their main toolbar slots.
struct ToolRow {
    // The tool number is what SetAnnotationTool takes, where 0 stands for no tool, so no row may
    // use 0. The slot is the button's index in the main toolbar's state: command 32823, for
    // example, is tool 3 on slot 14.
    int command, tool, slot;
};
constexpr ToolRow kTools[] = {
    {32820, 1, 11}, {32830, 2, 15}, {32823, 3, 14}, {32824, 4, 13}, {32825, 5, 12}, {32831, 6, 16},
};

// Gives -1 for an id that is not a pointer command. OnPointerMode stores the result unchecked, so
// only the three ids listed here may be routed to it.
int PointerModeOfCommand(int id) { return id == 32810 ? 0 : id == 32808 ? 1 : id == 32809 ? 2 : -1; }
// The reverse of PointerModeOfCommand: the index is the mode, so kPointerCommands[1] is 32808. The
// order has to match that function, and callers check for 0 to 2 before they index.
constexpr int kPointerCommands[] = {32810, 32808, 32809};

// The item of a command in a menu or any of its submenus.
wxMenuItem* ItemIn(wxMenu* menu, int command) {
    // Menus carry wxWidgets ids, which need not equal the command ids of the table, so the id is
    // translated first. FindItem also searches submenus; a null menu or an absent command gives
    // null.
    return menu ? menu->FindItem(WxIdForCommand(command)) : nullptr;
}

wxMenuItem* ItemAt(wxMenu* menu, size_t pos) {
    // The range check comes first because FindItemByPosition expects a valid position. Separators
    // count as positions too, so adding or removing one shifts the fixed positions used with this
    // function.
    return menu && pos < menu->GetMenuItemCount() ? menu->FindItemByPosition(pos) : nullptr;
}

// A menu as it shows: per position a command id ("c" checked, "g" greyed), a submenu in
// brackets (its contents, then its own flag) or "|" for a separator.
std::string MenuShownText(wxMenu* menu) {
    // Works through the positions in order and calls itself for a submenu. A checked 32887, a
    // separator and a greyed 32802 give "32887c | 32802g"; a submenu whose second item is checked
    // gives something like "[32772 32773c]". A null or empty menu gives an empty string.
    std::string out;
    for (size_t i = 0; menu && i < menu->GetMenuItemCount(); ++i) {
        wxMenuItem* item = menu->FindItemByPosition(i);
        if (!out.empty()) out += ' ';
        if (item->IsSeparator()) {
            out += '|';
            continue;
        }
        if (item->GetSubMenu()) out += "[" + MenuShownText(item->GetSubMenu()) + "]";
        else out += std::to_string(CommandForWxId(item->GetId()));
        // IsCheckable is asked first because the checked state has a meaning only for check and
        // radio items. Both flags can follow one item, always in the order "cg".
        if (item->IsCheckable() && item->IsChecked()) out += 'c';
        if (!item->IsEnabled()) out += 'g';
    }
    return out;
}

void EnableIn(wxMenu* menu, int command, bool enable) {
    // A command the menu does not hold is passed over silently, so callers can use one list of ids
    // without knowing which menu has which item.
    if (wxMenuItem* item = ItemIn(menu, command)) item->Enable(enable);
}

void CheckIn(wxMenu* menu, int command, bool check) {
    // Besides an absent item, a plain item is passed over too: wxWidgets allows Check only on
    // checkable items.
    if (wxMenuItem* item = ItemIn(menu, command); item && item->IsCheckable()) item->Check(check);
}

// The bars' fields of the view-mode settings: 9 main toolbar .. 12 page slider.
int* BarField(CMainFrame::BarSlot slot) {
    // The slot is added to 9, so the slots have to keep the order main, page, view mode, slider:
    // kPageToolBar leads to nOption[10], the field UpdateDocumentBars reads for that bar. The
    // pointer leads into the live settings, so writing through it changes them at once. Null when
    // there are no settings.
    tagViewModeSetting* setting = wxGetApp().GetViewModeSetting();
    return setting ? &setting->nOption[9 + slot] : nullptr;
}

}  // namespace

// Sends each row that has a handler to the single entry OnTableCommand. Rows with a null handler
// are left out here, so that whoever binds those commands gets their events; they still take their
// update rule from the table.
void CMainFrame::BindCommands() {
    for (const CommandRow& row : FrameCommandTable::Rows())
        if (row.handler) Bind(wxEVT_MENU, &CMainFrame::OnTableCommand, this, row.id);
    // Without this call the window is no drop target and the drop event bound below would not
    // arrive.
    DragAcceptFiles(true);
    Bind(wxEVT_DROP_FILES, &CMainFrame::OnDropFiles, this);
    // F1 is the help key wherever the focus is.
    Bind(wxEVT_HELP, [this](wxHelpEvent&) { OnHelpFile(32815); });
    // What a popped menu shows, once its items took their update-UI state (checked by the
    // window tests; the submenus' own opens are not logged again).
    Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& e) {
        // Skipping lets wxFrame's own handling of the menu-open event run as well; this handler
        // only looks on.
        e.Skip();
        wxMenu* menu = e.GetMenu();
        if (!menu || menu->GetParent()) return;
        // Put off until the event has been dealt with, so the text shows the item states after
        // their update. The captured pointer is only compared with the frame's own menus and read
        // once it equals one of them, so a popup menu destroyed in the meantime is not touched.
        CallAfter([menu, this] {
            for (wxMenu* shown : {m_pNoDocMenu.get(), m_pDocMenu.get(), m_pOpenDocsMenu.get()})
                if (shown == menu) LogPrintf("menu shown: %s", MenuShownText(menu).c_str());
        });
    });
}

// The one entry for the table's menu events: it looks the row up again by id, runs its handler and
// then logs the state the command left behind. PostCommand runs handlers without passing through
// here, so those runs write no such line.
void CMainFrame::OnTableCommand(wxCommandEvent& e) {
    const CommandRow* row = RowOf(e.GetId());
    if (!row || !row->handler) return;
    (this->*row->handler)(row->id);
    // A handler can bring about the closing of the frame. The state text reads menus, bars and the
    // active child, so it is not built once the frame is being deleted.
    if (!IsBeingDeleted()) LogPrintf("after command %d: %s", row->id, CommandStateText().c_str());
}

// Puts the state of the bars, menus and panels into one line of "name=value" pairs separated by
// spaces. Most texts that can be empty are written as "-", and the zoom text loses its spaces, so
// that the line can be split at the blanks.
std::string CMainFrame::CommandStateText() const {
    // Lists positions in the menu, not command ids: checked items at the first and third place
    // give "0,2". Separators count, and a missing menu gives "-".
    const auto checkedPositions = [](wxMenu* menu) {
        std::string out;
        for (size_t i = 0; menu && i < menu->GetMenuItemCount(); ++i) {
            wxMenuItem* item = menu->FindItemByPosition(i);
            if (item->IsCheckable() && item->IsChecked()) out += (out.empty() ? "" : ",") + std::to_string(i);
        }
        return out.empty() ? std::string("-") : out;
    };
    std::string slots;
    for (int i = 0; i < CMainToolBarState::kSlots; ++i)
        if (m_toolbars.main.Checked(i)) slots += (slots.empty() ? "" : ",") + std::to_string(i);
    std::string fields;
    // The four fields are written without separators and come out empty when there are no
    // settings. They are the saved wishes for the bars, while "bars" below tells what is shown
    // now. The two can differ: OnAllBars may set the slider's field while the slider itself stays
    // hidden.
    if (const tagViewModeSetting* setting = wxGetApp().GetViewModeSetting())
        for (int i = 9; i <= 12; ++i) fields += std::to_string(setting->nOption[i]);
    std::string bars;
    for (bool shown : m_barShown) bars += shown ? '1' : '0';
    // The page edit shows a string of the library or its own "page/total" text.
    const CPageToolBarState& page = m_toolbars.page;
    // A non-zero string id is written with a "#" in front, which tells it apart from a page text
    // the bar made itself.
    std::string pageText = page.PageTextId() ? "#" + std::to_string(page.PageTextId()) : page.PageText();
    std::string pageButtons;
    for (int i = 0; i < CPageToolBarState::kButtons; ++i) pageButtons += page.IsButtonEnabled(i) ? '1' : '0';
    std::string zoom = m_toolbars.main.ZoomText();
    // A zoom text such as "100 %" becomes "100_%", which keeps it one word in the line.
    std::replace(zoom.begin(), zoom.end(), ' ', '_');
    // The search panel: shown, busy, rows listed.
    char searchState[48];
    // An open panel that is not searching and lists 12 rows gives "1/0/12". A panel not created
    // yet counts as idle with no rows.
    std::snprintf(searchState, sizeof searchState, "%d/%d/%zu", SearchBarShown() ? 1 : 0,
                  m_pSearchBar && m_pSearchBar->IsBusy() ? 1 : 0,
                  m_pSearchBar ? m_pSearchBar->Session().Rows().size() : size_t{0});
    // The folder list: shown, busy, rows listed.
    char folderState[48];
    std::snprintf(folderState, sizeof folderState, "%d/%d/%zu", FolderListShown() ? 1 : 0,
                  m_pFolderList && m_pFolderList->Session().IsBusy() ? 1 : 0,
                  m_pFolderList ? m_pFolderList->Session().Rows().size() : size_t{0});
    // The help commands' web pages as their update rule shows them: 1 enabled, 0 greyed.
    std::string help;
    // Asks the same rule the menus use, with an event made up for the purpose, so the log cannot
    // drift away from what the user sees. The cast is needed only because ApplyUpdateRule is not
    // const; for these ids it changes nothing but the event.
    for (int id : {32861, 32898, 32862}) {
        wxUpdateUIEvent ask(id);
        const_cast<CMainFrame*>(this)->ApplyUpdateRule(id, ask);
        // An event on which nobody called Enable leaves an item as it is, and is written as
        // enabled here.
        help += !ask.GetSetEnabled() || ask.GetEnabled() ? '1' : '0';
    }
    // A longer line is cut at 799 characters instead of running over the buffer. The media text is
    // appended to the string afterwards, so the number of players does not use up this space.
    char line[800];
    std::snprintf(line, sizeof line,
                  "pointer=%d tool=%d capture=%d pen=%d slots=%s viewslot=%d fields=%s bars=%s "
                  "menu-mode=%s menu-place=%s menu-pen=%s menu-pointer=%s page=%s pagebuttons=%s zoom=%s search=%s "
                  "folder=%s help=%s media=",
                  m_nMouseMode, m_nAnnotationTool, m_bCaptureMode ? 1 : 0, m_toolbars.main.PenWidth(),
                  slots.empty() ? "-" : slots.c_str(), m_toolbars.viewMode.CheckedSlot(), fields.c_str(), bars.c_str(),
                  checkedPositions(DocumentSubMenu({2, 20})).c_str(), checkedPositions(DocumentSubMenu({2, 22})).c_str(),
                  checkedPositions(DocumentSubMenu({3, 7})).c_str(), checkedPositions(DocumentSubMenu({3, 0})).c_str(),
                  pageText.empty() ? "-" : pageText.c_str(), pageButtons.c_str(), zoom.empty() ? "-" : zoom.c_str(), searchState,
                  folderState, help.c_str());
    return std::string(line) + MediaStateText();
}

// Walks the document's media list and asks the page view's media host for the player of each item;
// items without a player or without a window are left out. A shown movie at its quarter point, 320
// x 240 in size with its corner at 100,80, gives "0:100,80,420,320:s:250". Entries are joined by
// ";", and "-" means there are none.
std::string CMainFrame::MediaStateText() const {
    // Each player of the page view's items: the item's number, its window's place on the
    // screen, shown (s), popped up (p), full screen (f), and a movie's position (0..1000).
    CChildFrame* child = ActiveChildFrame();
    C2DViewerDoc* doc = child ? child->GetDocument() : nullptr;
    C2DViewerView* view = child ? child->GetPageView() : nullptr;
    // Held by a shared pointer of its own, so the host lives until the loop is done.
    const std::shared_ptr<CMediaHost> host = view && view->Core() ? view->Core()->MediaHost() : nullptr;
    std::string out;
    for (size_t i = 0; host && doc && i < doc->GetMediaList().size(); ++i) {
        players::IHostedPlayer* player = host->PlayerOf(*doc->GetMediaList()[i]);
        if (!player || !player->HasWindow()) continue;
        const players::HostRect r = player->WindowRect();
        // A player that is a child of the view reports its place relative to the view, while one
        // in a window of its own already gives screen coordinates. Converting only the first kind
        // makes the entries comparable.
        const wxPoint at = player->IsChildOf(view) ? view->ClientToScreen(wxPoint(r.left, r.top)) : wxPoint(r.left, r.top);
        // Only movies have a position; other players fail the cast and are written with -1.
        const auto* movie = dynamic_cast<players::IHostedMovie*>(player);
        char entry[160];
        std::snprintf(entry, sizeof entry, "%s%zu:%d,%d,%d,%d:%s%s%s:%d", out.empty() ? "" : ";", i, at.x, at.y,
                      at.x + r.Width(), at.y + r.Height(), player->IsShown() ? "s" : "", player->IsPopupMode() ? "p" : "",
                      player->IsFullScreen() ? "f" : "", movie ? movie->GetCurPosition() : -1);
        out += entry;
    }
    return out.empty() ? "-" : out;
}

// Null when no child is active. That can also be so while books are open, which is why some update
// rules look at both the document count and this pointer.
C2DViewerDoc* CMainFrame::ActiveDocument() const {
    CChildFrame* child = ActiveChildFrame();
    return child ? child->GetDocument() : nullptr;
}

CChildFrame* CMainFrame::ActiveChildFrame() const { return m_pClient ? m_pClient->ActiveChild() : nullptr; }

// Follows positions down from the menu shown with an open document: {2, 20} takes the item at
// position 2, then the one at position 20 of its submenu, counting from 0 and including
// separators. The first step that is missing or has no submenu makes the result null, which ItemIn
// and ItemAt accept. Changing the layout of that menu means changing the paths used throughout
// this code, such as {2, 18}, {2, 22}, {3, 0} and {3, 7}.
wxMenu* CMainFrame::DocumentSubMenu(std::initializer_list<size_t> path) const {
    wxMenu* menu = m_pDocMenu.get();
    for (size_t pos : path) {
        wxMenuItem* item = ItemAt(menu, pos);
        menu = item ? item->GetSubMenu() : nullptr;
    }
    return menu;
}

// With no child the frame takes the focus itself. With a child that has no active view the focus
// stays where it is.
void CMainFrame::FocusActiveView() {
    if (CChildFrame* child = ActiveChildFrame()) {
        if (wxWindow* view = child->GetActiveView()) view->SetFocus();
    } else {
        SetFocus();
    }
}

// The caption strip and the bars can be top-level windows of their own beside the frame. The
// argument has to be such a top-level window, because it is compared by pointer and its parents
// are not searched; a control inside a bar must go through wxGetTopLevelParent first.
bool CMainFrame::IsSatelliteWindow(const wxWindow* top) const {
    if (!top) return false;
    if (m_pCaptionStrip && top == m_pCaptionStrip) return true;
    for (const wxWindow* bar : m_bars)
        if (bar && bar == top) return true;
    return false;
}

// Sees an event ahead of the frame's own handlers. A menu command sent by a window in the strip or
// a bar queues the return of the keyboard and then goes on to its handler as usual. An event whose
// source is not a window, or lies in the frame itself, is only passed on.
bool CMainFrame::TryBefore(wxEvent& event) {
    // The strip's menu buttons hand it back themselves, once their menu has gone.
    const bool popsMenu = event.GetId() == ID_CAPTION_MENU || event.GetId() == ID_WINDOW_MENU;
    if (event.GetEventType() == wxEVT_MENU && !popsMenu) {
        auto* from = dynamic_cast<wxWindow*>(event.GetEventObject());
        if (from && from != this && IsSatelliteWindow(wxGetTopLevelParent(from))) ReturnKeyboardToView();
    }
    return wxFrame::TryBefore(event);
}

// Gives the focus back to the book after work in the strip or a bar, unless something else has a
// better claim to it. With userWorkedTheFrame true, the test that the frame or one of its
// satellites is active is left out, so the frame may come forward from behind.
void CMainFrame::ReturnKeyboardToView(bool userWorkedTheFrame) {
    // Queued: a menu's command and a bar's click finish their own work (and open what they
    // open) first.
    CallAfter([this, userWorkedTheFrame] {
        // The call runs later from the event loop, and the frame may have begun to close by then.
        if (IsBeingDeleted()) return;
        bool satelliteActive = m_pCaptionStrip && m_pCaptionStrip->IsActive();
        for (wxWindow* w : m_bars)
            if (auto* top = dynamic_cast<wxTopLevelWindow*>(w)) satelliteActive = satelliteActive || top->IsActive();
        // A book closed from outside while the user works in another program leaves that
        // program the keyboard.
        if (!userWorkedTheFrame && !IsActive() && !satelliteActive) return;
        // A box or a dialog a command opened keeps the keyboard.
        for (wxWindow* w : wxTopLevelWindows) {
            // The frame and its satellites are left out of the search; otherwise an active bar
            // would count as a dialog and the keyboard would stay in it.
            auto* top = dynamic_cast<wxTopLevelWindow*>(w);
            if (top && top != this && !IsSatelliteWindow(top) && top->IsShown() && top->IsActive()) return;
        }
        // Three cases go on from here: nothing in this program has the focus, the frame itself has
        // it, or a control in the strip or a bar has it. A focus inside the frame belongs to a
        // top-level window that is no satellite, so it is left alone.
        wxWindow* focus = FindFocus();
        wxWindow* top = focus ? wxGetTopLevelParent(focus) : nullptr;
        // A control inside the frame that took the focus (a panel's edit) keeps it.
        if (focus && focus != this && !IsSatelliteWindow(top)) return;
        // The frame comes forward first, since a view gets the keys only while its top-level
        // window is active.
        if (!IsActive()) Raise();
        FocusActiveView();
    });
}

// --- operations other parts call -----------------------------------------------------------

void CMainFrame::ApplyActivation(C2DViewerDoc* doc, int mode, const ActivationPlan& plan) {
    // Carries out a finished plan and decides nothing itself. The document may be null only if the
    // plan sets neither hasRow nor showPage, because both of those parts use it without a test.
    m_toolbars.viewMode.EnableReflowButtons(plan.enableReflowButtons);
    UpdateNavigationTexts(mode, plan.navigationRightToLeft);
    if (plan.hasRow) {
        ShowBar(kPageSlider, plan.showSlider);
        m_toolbars.main.SetNonPageView(plan.nonPage);
        UpdateMenusForViewMode(mode, plan.menusPageView);
        doc->GetPageHistory().UpdateButtons(plan.historyWhich, plan.historyForce);
    }
    if (plan.showPage)
        m_toolbars.page.ShowPage(doc->GetCurrentPage(), doc->GetTotalPage(), mode, !doc->IsLeftToRight(mode),
                                 [doc](int page) { return doc->GetLogicalPage(page); });
    // A negative button and a menu command of 0 both mean "leave as it is".
    if (plan.viewModeButton >= 0) m_toolbars.viewMode.CheckButton(plan.viewModeButton);
    if (plan.viewModeMenuItem) CheckViewModeMenu(plan.viewModeMenuItem);
}

// Only sets a mark and does not clear the one before; for radio items wxWidgets takes the mark off
// the rest of the group.
void CMainFrame::CheckViewModeMenu(int command) {
    if (wxMenuItem* item = ItemIn(DocumentSubMenu({2, 20}), command)) item->Check(true);
}

// Sets the items that depend on the view mode. The argument pageView is true for the page view's
// modes and false for modes 6 to 9. It is applied to everything first, and mode 9 then takes some
// of that back, so the mode 9 block has to stay behind the general part.
void CMainFrame::UpdateMenusForViewMode(int mode, bool pageView) {
    wxMenu* annotate = DocumentSubMenu({3});
    for (int id : {32823, 32824, 32831, 32830, 32837, 32832, 32817, 32818}) EnableIn(annotate, id, pageView);
    if (wxMenuItem* pens = ItemAt(annotate, 7)) pens->Enable(pageView);
    wxMenu* view = DocumentSubMenu({2});
    for (int id : {32798, 32799, 32800, 33000, 32793, 32794, 32797, 32795}) EnableIn(view, id, pageView);
    C2DViewerDoc* doc = ActiveDocument();
    // Offered only if the book's default zoom kind is 4, the same condition Rule::DefaultZoom
    // applies when the menu updates.
    EnableIn(view, 32796, pageView && doc && doc->GetDefaultViewInfo().zoom == 4);
    // With no active document the texts are those for reading left to right.
    UpdateNavigationTexts(mode, doc && !doc->IsLeftToRight(1));
    wxMenuItem* placement = ItemAt(view, 22);
    if (placement) placement->Enable(mode == 1 || mode == 3);
    // The frame remembers the fit of mode 1 and the alignment of mode 3 separately, so coming back
    // to a mode marks its last choice again. The -1 leaves the other group's mark alone.
    if (mode == 1) CheckPlacementMenu(m_nFitChoice, -1);
    if (mode == 3) CheckPlacementMenu(-1, m_nAlignChoice);
    if (mode == 9) {
        for (int id : {32823, 32824, 32831, 32830, 32837, 32832}) EnableIn(annotate, id, true);
        if (wxMenuItem* pens = ItemAt(annotate, 7)) pens->Enable(true);
        // Nothing in this method turns the item on again in other modes; its update rule,
        // ActiveNot9, does that.
        EnableIn(DocumentSubMenu({1}), 57642, false);
    }
    EnableIn(DocumentSubMenu({0}), 57607, pageView);
    EnableIn(DocumentSubMenu({4}), 32853, true);
}

// Renames the four page-turning commands in the menu and on the page toolbar to suit the mode and
// the reading direction. When the new texts are no different, as "changed" tells, nothing is
// touched.
void CMainFrame::UpdateNavigationTexts(int mode, bool rightToLeft) {
    const NavigationTexts texts = NavigationTextsFor(mode, rightToLeft);
    if (!texts.changed) return;
    // The order has to match the texts, and the toolbar buttons one place further on: 32783 takes
    // texts.menu[0] and the tooltip of button 1, and 32787 takes texts.menu[3] and that of button
    // 4.
    static constexpr int kItems[] = {32783, 32784, 32785, 32787};
    wxMenu* turning = DocumentSubMenu({2, 18});
    for (int i = 0; i < 4; ++i) {
        // A string the library does not have leaves the old label in place, so the item does not
        // go blank.
        const std::string text = res::LoadString(texts.menu[i]);
        if (wxMenuItem* item = ItemIn(turning, kItems[i]); item && !text.empty())
            item->SetItemLabel(wxString::FromUTF8(text));
        m_toolbars.page.SetButtonTooltip(i + 1, texts.tooltips[i]);
    }
}

// Marks a fit, an alignment or both; a value outside 0 to 2, such as -1, leaves its group alone.
// The values do not run in menu order, hence the two tables: fit 1 stands at position 6 and fit 2
// at position 5. With OnPlacement's own tables this puts 32858, 32859 and 32860 at positions 4, 5
// and 6.
void CMainFrame::CheckPlacementMenu(int fit, int alignment) {
    static constexpr int kFitPositions[] = {4, 6, 5};
    static constexpr int kAlignPositions[] = {0, 2, 1};
    wxMenu* placement = DocumentSubMenu({2, 22});
    if (fit >= 0 && fit <= 2)
        if (wxMenuItem* item = ItemAt(placement, kFitPositions[fit])) item->Check(true);
    if (alignment >= 0 && alignment <= 2)
        if (wxMenuItem* item = ItemAt(placement, kAlignPositions[alignment])) item->Check(true);
}

// Shows a pointer mode on the main toolbar, where mode 0 is button 1, and in the menu. It also
// ends what excludes a pointer mode, the annotation tool and the area capture, even for a mode
// outside 0 to 2. It does not store the mode; callers set m_nMouseMode themselves. Without any
// document only the toolbar button changes.
void CMainFrame::UpdatePointerModeUI(int mode, C2DViewerDoc* doc) {
    if (mode >= 0 && mode <= 2) m_toolbars.main.CheckButton(mode + 1);
    if (!doc) doc = ActiveDocument();
    if (!doc) return;
    ClearAnnotationTool(doc);
    SetCaptureMode(false, doc);
    ResetReflowCapture(doc);
    if (mode >= 0 && mode <= 2)
        if (wxMenuItem* item = ItemIn(DocumentSubMenu({3, 0}), kPointerCommands[mode])) item->Check(true);
}

void CMainFrame::SetAnnotationTool(int tool) {
    m_nAnnotationTool = tool;
    // Every open book's views hear of it; only the active view keeps a tool.
    for (C2DViewerDoc* open : wxGetApp().m_docManager.Documents()) open->SetAnnotationTool(tool);
}

// The document only decides whether anything happens. The tool is then cleared for every open
// book, not just for this one.
void CMainFrame::ClearAnnotationTool(C2DViewerDoc* doc) {
    if (doc) SetAnnotationTool(0);
}

// Changes the flag and the menu mark only. Pressing the toolbar button is left to the caller, and
// the document argument is not read, so null is fine.
void CMainFrame::SetCaptureMode(bool on, C2DViewerDoc*) {
    m_bCaptureMode = on;
    CheckIn(DocumentSubMenu({3}), 32817, on);
}

void CMainFrame::ResetReflowCapture(C2DViewerDoc* doc) {
    // The paginated view's pointer follows the frame again (its capture cursor goes).
    CChildFrame* child = ActiveChildFrame();
    if (auto* discrete = child ? child->FindView<CDiscreteReflowView>(doc) : nullptr) discrete->Refresh(false);
}

// Runs the pointer command itself, with all its effects: an annotation tool and the capture end,
// and the focus goes to the view. A mode outside 0 to 2 is ignored.
void CMainFrame::RestorePointerMode(int mode) {
    if (mode >= 0 && mode <= 2) OnPointerMode(kPointerCommands[mode]);
}

// Puts a tool back without the toggling of OnTool. A number with no row, 0 included, changes
// nothing, so this method cannot be used to clear a tool.
void CMainFrame::RestoreAnnotationTool(int tool) {
    C2DViewerDoc* doc = ActiveDocument();
    if (!doc) return;
    for (const ToolRow& row : kTools) {
        if (row.tool != tool) continue;
        // The view's own tool again: its button goes in (a second press would take it out).
        m_toolbars.main.CheckButton(row.slot);
        SetCaptureMode(false, doc);
        SetAnnotationTool(row.tool);
        KeepModesInActiveView();
    }
}

// Only one of the reflow modes is set in the menu directly. The items of 32899 and 32900 follow
// through their update rule, Rule::Reflow.
void CMainFrame::EnableReflowCommands(bool enable) {
    EnableIn(DocumentSubMenu({2, 20}), 32776, enable);
    m_toolbars.viewMode.EnableReflowButtons(enable);
}

// Turns the pen on and marks its width in the menu: 3, 5 and 10 stand at positions 1, 2 and 3, and
// any other width marks position 0. OnTool does not toggle the pen, so choosing another width
// while drawing keeps it on.
void CMainFrame::SelectPenWidth(int width) {
    OnTool(32830);
    const int pos = width == 3 ? 1 : width == 5 ? 2 : width == 10 ? 3 : 0;
    if (wxMenuItem* item = ItemAt(DocumentSubMenu({3, 7}), pos)) item->Check(true);
}

// Records the wish first, even when the bar's window does not exist yet. Commands and the state
// line read m_barShown and not the window. Menu marks and saved settings are not touched here;
// callers that need them changed do so themselves.
void CMainFrame::ShowBar(BarSlot slot, bool show) {
    m_barShown[slot] = show;
    if (m_bars[slot]) {
        m_bars[slot]->Show(show);
        if (show) m_bars[slot]->Raise();
        // A bar coming up finds the frame as it stands now, and the bars already there.
        if (show && slot != kPageSlider) KeepBarsInFrame(RectOnScreen());
    } else if (show && m_hiddenBarsTimer.IsRunning()) {
        // Asked for while the hidden bars wait for the main toolbar's first picture.
        CallAfter([this] { CreateHiddenBarsAfterMainToolBar(); });
    }
}

// Shows the page and view-mode toolbars only while a book is open and the settings want them. The
// settings are read but not written, so bars hidden with the last book come back with the next
// one. The main toolbar and the slider are not handled here.
void CMainFrame::UpdateDocumentBars() {
    const bool open = wxGetApp().m_docManager.Count() > 0;
    const tagViewModeSetting* setting = wxGetApp().GetViewModeSetting();
    const bool page = open && setting && setting->nOption[10];
    const bool viewMode = open && setting && setting->nOption[11];
    ShowBar(kPageToolBar, page);
    ShowBar(kViewModeToolBar, viewMode);
    for (wxMenu* menu : {m_pNoDocMenu.get(), m_pDocMenu.get()}) {
        CheckIn(menu, 32888, page);
        CheckIn(menu, 32889, viewMode);
    }
}

// --- handlers ------------------------------------------------------------------------------

void CMainFrame::OnViewMode(int id) {
    // Works in two parts. The page view's modes share one view, and choosing the current mode
    // again applies it afresh. Modes 6 to 9 each need a view of their own kind, so choosing the
    // current one does nothing and a failed switch ends early.
    C2DViewerDoc* doc = ActiveDocument();
    CChildFrame* child = ActiveChildFrame();
    if (!doc || !child) return;
    const int mode = ViewModeOfCommand(id);
    // Read before anything changes: the memo windows and the page mapping need both the old and
    // the new mode, and SetViewMode further down overwrites the old one.
    const int old = doc->GetViewMode();
    if (IsPageViewMode(mode)) {
        ShowBar(kPageSlider, false);
        doc->SwitchMemoWindows(old, mode);
        doc->RemapPageForViewMode(old, mode);
        doc->GetPageHistory().UpdateButtons(2, mode == 4 || mode == 5);
        CheckViewModeMenu(id);
        // Between the page view's own modes no view switches: the shown page view takes the mode.
        if (!child->SwitchView<C2DViewerView>(doc, mode) && child->GetPageView() &&
            child->GetActiveView() == child->GetPageView())
            child->GetPageView()->SetViewMode(mode);
        doc->SetViewMode(mode);
        // Presses the button of the remembered pointer mode again; as a side effect a tool or a
        // capture in progress ends with the change of view.
        UpdatePointerModeUI(m_nMouseMode, nullptr);
        UpdateMenusForViewMode(mode, true);
        m_toolbars.viewMode.CheckButton(CViewModeToolBarState::SlotOfMode(mode));
        m_toolbars.main.SetNonPageView(false);
        return;
    }
    if (old == mode) return;
    const bool reflow = mode >= 6 && mode <= 8;
    // A book without reflow cannot enter modes 6 to 8. Mode 9 has no such condition.
    if (reflow && !doc->IsReflowViewEnable()) return;
    // The reflow group and the group view lay out and build their units here.
    wxBusyCursor busy;
    tagViewModeSetting* setting = wxGetApp().GetViewModeSetting();
    const int animation = setting ? setting->nOption[1] : 0;
    // The animation field is set to 0 in the live settings, not in a copy, so it has to be put
    // back once the view is switched. Keep the restoring line ahead of every return that follows;
    // a return before it would leave the user's choice switched off.
    if (setting && (mode == 6 || mode == 7)) setting->nOption[1] = 0;  // no page turn while it switches
    doc->SwitchMemoWindows(old, mode);
    doc->RemapPageForViewMode(old, mode);
    doc->GetPageHistory().UpdateButtons(2, true);
    CheckViewModeMenu(id);
    bool switched = false;
    if (mode == 8) {
        switched = child->SwitchView<CReflowMain>(doc, mode);
        // The column takes the text settings over and lays the book out; the strip frames its page.
        if (CReflowMain* reflow = switched ? child->FindView<CReflowMain>(doc) : nullptr) reflow->Activate();
    }
    else if (mode == 9) switched = child->SwitchView<CGroupView>(doc, mode);
    else switched = child->SwitchView<CDiscreteReflowView>(doc, mode);
    if (setting && (mode == 6 || mode == 7)) setting->nOption[1] = animation;
    // Between modes 6 and 7 the paginated view stays and changes its own layout.
    const bool sameDiscreteView = (mode == 6 || mode == 7) && (old == 6 || old == 7);
    // Stays null for modes 8 and 9, which the tests on it below rely on.
    CDiscreteReflowView* discrete = mode == 6 || mode == 7 ? child->FindView<CDiscreteReflowView>(doc) : nullptr;
    // Going from 6 to 7, for example, the result of SwitchView does not matter, since the same
    // view stays in place; it gets the new mode together with the old one. In the other cases a
    // failed switch returns before the bars are changed.
    if (sameDiscreteView) {
        if (discrete) discrete->SetViewMode(mode, old);
        else doc->SetViewMode(mode);
    } else if (!switched) {
        return;
    } else if (discrete) {
        discrete->SetViewMode(mode, old);
    }
    // The view is activated after it took its mode, so that it comes up in the new layout.
    if (discrete) discrete->Activate();
    if (mode == 9)
        if (auto* group = child->FindView<CGroupView>(doc)) {
            // The units are built before the view is activated, so it has them when it comes up.
            group->BuildUnits();
            group->Activate();
        }
    m_toolbars.main.SetNonPageView(true);
    UpdatePointerModeUI(m_nMouseMode, nullptr);
    UpdateMenusForViewMode(mode, false);
    m_toolbars.viewMode.CheckButton(CViewModeToolBarState::SlotOfMode(mode));
}

// Goes back to the page view first, keeping a mode that view knows and taking mode 1 when coming
// from modes 6 to 9, and then lets the view apply the book's own defaults. The view may change the
// mode while doing so, so the toolbar button and the memo windows use the mode read afterwards.
void CMainFrame::OnDefaultView(int id) {
    C2DViewerDoc* doc = ActiveDocument();
    CChildFrame* child = ActiveChildFrame();
    if (!doc || !child) return;
    ShowBar(kPageSlider, false);
    const int old = doc->GetViewMode();
    child->SwitchView<C2DViewerView>(doc, IsPageViewMode(old) ? old : 1);
    // The page view shows the book as it opens: its view mode, zoom and window state.
    if (C2DViewerView* view = child->GetPageView(); view && child->GetActiveView() == view) view->OnViewCommand(id);
    m_toolbars.viewMode.CheckButton(CViewModeToolBarState::SlotOfMode(doc->GetViewMode()));
    doc->SwitchMemoWindows(old, doc->GetViewMode());
}

// Works only while the group view is the one shown: 32904 goes forward and 32903 back.
void CMainFrame::OnGroupUnit(int id) {
    CChildFrame* child = ActiveChildFrame();
    auto* group = child ? dynamic_cast<CGroupView*>(child->GetActiveView()) : nullptr;
    if (!group) return;
    if (id == 32904) group->NextUnit();
    else group->PrevUnit();
}

void CMainFrame::OnNavigate(int id) {
    if (C2DViewerDoc* doc = ActiveDocument()) doc->NavigateActiveView(id, 0);
}

// Passes a command to the view that is shown. The page view gets them all; the paginated view and
// the column take only the copy command, and any other command is dropped there without a message.
// A page view that exists but is not shown gets nothing.
void CMainFrame::OnPageViewCommand(int id) {
    CChildFrame* child = ActiveChildFrame();
    C2DViewerView* view = child ? child->GetPageView() : nullptr;
    if (view && child->GetActiveView() == view) view->OnViewCommand(id);
    else if (auto* discrete = child ? dynamic_cast<CDiscreteReflowView*>(child->GetActiveView()) : nullptr;
             discrete && id == ID_EDIT_COPY)
        discrete->Copy();
    else if (auto* column = child ? dynamic_cast<CReflowMain*>(child->GetActiveView()) : nullptr;
             column && id == ID_EDIT_COPY)
        column->TextView()->Copy();
}

// Runs a command's handler after the current event is finished, for callers that must not have it
// run inside their own work. The row is looked up when the call runs; an unknown id, a row without
// a handler or a frame being deleted makes it do nothing.
void CMainFrame::PostCommand(int id) {
    CallAfter([this, id] {
        const CommandRow* row = RowOf(id);
        if (row && row->handler && !IsBeingDeleted()) (this->*row->handler)(row->id);
    });
}

// The alignment ids 32855 to 32857 and the fit ids 32858 to 32860 follow each other, so the
// distance from the first id of a group is the index. For 32860 that is index 2 and fit 1:
// m_nFitChoice becomes 1, menu position 6 is marked and the page view gets the command. Any other
// id would read outside the tables.
void CMainFrame::OnPlacement(int id) {
    if (!ActiveDocument()) return;
    static constexpr int kFits[] = {0, 2, 1};    // 32858, 32859, 32860
    static constexpr int kAligns[] = {0, 2, 1};  // 32855, 32856, 32857
    int fit = -1, alignment = -1;
    if (id >= 32858) fit = kFits[id - 32858];
    else alignment = kAligns[id - 32855];
    if (fit >= 0) m_nFitChoice = fit;
    if (alignment >= 0) m_nAlignChoice = alignment;
    CheckPlacementMenu(fit, alignment);
    OnPageViewCommand(id);
}

void CMainFrame::OnTextFit(int id) {
    C2DViewerDoc* doc = ActiveDocument();
    if (!doc) return;
    wxMenuItem* item = ItemIn(DocumentSubMenu({2}), 33000);
    // The toggle command is turned into one of the two definite ones, so the page view below
    // receives 32865 or 32866 but not 33000.
    if (id == 33000) id = item && item->IsChecked() ? 32866 : 32865;
    const bool on = id == 32865;
    // Turning the fit on needs a text layer, turning it off does not. The test comes before the
    // button and the menu mark change, so a refusal leaves both as they were.
    if (on && !doc->IsReflowViewEnable()) return;
    m_toolbars.main.CheckButton(on ? MainSlot::kTextFitOn : MainSlot::kTextFitOff);
    if (item && item->IsCheckable()) item->Check(on);
    OnPageViewCommand(id);
    FocusActiveView();
}

// Tells the page view to fetch the frame's modes, even when another view is shown. Call it after
// the pointer mode, the tool and the capture flag have their new values.
void CMainFrame::KeepModesInActiveView() {
    if (CChildFrame* child = ActiveChildFrame())
        if (C2DViewerView* view = child->GetPageView()) view->TakeFrameState();
}

// Stores the mode, shows it, which also ends a tool or a capture, and then lets the page view
// fetch it. The command must be one of the three pointer commands.
void CMainFrame::OnPointerMode(int id) {
    const int mode = PointerModeOfCommand(id);
    m_nMouseMode = mode;
    UpdatePointerModeUI(mode, nullptr);
    KeepModesInActiveView();
    // Mode 0 takes the copy command away; Rule::Copy greys its item from this flag.
    if (id == 32810) m_bCopyEnabled = false;
    FocusActiveView();
}

// A text field that has the focus takes the command for itself, so the book's selection does not
// change while the user types in a panel. Otherwise the frame goes to pointer mode 1, which drops
// any tool, before the shown view selects its text.
void CMainFrame::OnSelectAll(int id) {
    if (auto* edit = dynamic_cast<wxTextCtrl*>(FindFocus())) {
        edit->SelectAll();
        return;
    }
    CChildFrame* child = ActiveChildFrame();
    if (!child || !child->GetActiveView()) return;
    UpdatePointerModeUI(1, nullptr);
    m_nMouseMode = 1;
    if (child->GetActiveView() == child->GetPageView()) OnPageViewCommand(id);
    else if (auto* discrete = dynamic_cast<CDiscreteReflowView*>(child->GetActiveView())) discrete->SelectAll();
    else if (auto* column = dynamic_cast<CReflowMain*>(child->GetActiveView())) column->TextView()->SelectAll();
    else LogPrintf("command %d: the view shown has no text to select", id);
}

void CMainFrame::OnTool(int id) {
    // Changes the tool's button first and works out the tool from it. With 32823, the first press
    // puts slot 14 in and gives tool 3; the second takes it out and gives tool 0. The order
    // matters, because the page view reads the button to learn whether the tool goes on or off.
    C2DViewerDoc* doc = ActiveDocument();
    if (!doc) return;
    for (const ToolRow& row : kTools) {
        if (row.command != id) continue;
        // A tool's button goes in, or out when it was in; the pen's always goes in.
        if (row.tool != 2 && m_toolbars.main.IsButtonChecked(row.slot)) m_toolbars.main.UncheckButton(row.slot);
        else m_toolbars.main.CheckButton(row.slot);
        SetCaptureMode(false, doc);
        CChildFrame* child = ActiveChildFrame();
        C2DViewerView* view = child ? child->GetPageView() : nullptr;
        if (view && child->GetActiveView() == view) {
            // The page view reads the button and hands its tool back to every book's views.
            view->OnToolCommand(row.tool);
        } else {
            // Outside the page view nobody else reads the button, so the frame passes the result
            // on to the open books itself.
            SetAnnotationTool(m_toolbars.main.IsButtonChecked(row.slot) ? row.tool : 0);
            // The column drops an area copy still waiting for its paint.
            if (auto* column = child ? dynamic_cast<CReflowMain*>(child->GetActiveView()) : nullptr)
                column->TextView()->CancelAreaCopy();
        }
        // Comes after both branches, when the tool is settled either way.
        KeepModesInActiveView();
        FocusActiveView();
    }
}

// The ids 32839 to 32842 give menu positions 0 to 3 by subtraction. A width of 0 from the toolbar
// means there is none to select, and the pen is then not turned on here. The child needs to have a
// page view, though that view need not be the one shown.
void CMainFrame::OnPenWidth(int id) {
    CChildFrame* child = ActiveChildFrame();
    if (!child || !child->GetPageView()) return;
    if (wxMenuItem* item = ItemAt(DocumentSubMenu({3, 7}), static_cast<size_t>(id - 32839))) item->Check(true);
    const int width = m_toolbars.main.SelectPenCommand(id);
    if (width) SelectPenWidth(width);
    SetCaptureMode(false, nullptr);
    FocusActiveView();
}

void CMainFrame::OnAnnotationColour(int) {
    C2DViewerDoc* doc = ActiveDocument();
    if (!doc || doc->GetViewMode() == 8) return;
    wxColourData data;
    // The colour is packed with red in the lowest byte, then green, then blue: red 255, green 128
    // and blue 0 make 0x0080FF. Unpacking here and packing after the dialog have to keep the same
    // order.
    const uint32_t current = m_toolbars.main.AnnotationColor();
    data.SetColour(wxColour(current & 0xFF, (current >> 8) & 0xFF, (current >> 16) & 0xFF));
    wxColourDialog dialog(this, &data);
    if (dialog.ShowModal() == wxID_OK) {
        const wxColour c = dialog.GetColourData().GetColour();
        m_toolbars.main.SetAnnotationColor(static_cast<uint32_t>(c.Red()) | c.Green() << 8 | c.Blue() << 16);
    }
    FocusActiveView();
}

// Capture and annotation tools exclude each other: this sets the tool to 0 and the flag on, while
// OnTool turns the flag off again. The page view fetches both at the end.
void CMainFrame::OnCapture(int) {
    if (!ActiveDocument()) return;
    m_toolbars.main.CheckButton(MainSlot::kCapture);
    m_nAnnotationTool = 0;
    SetCaptureMode(true, nullptr);
    ResetReflowCapture(nullptr);
    KeepModesInActiveView();
}

// Switches one bar over from its recorded state. The main toolbar works without a book; the others
// are refused then. The mark is set in both menus, because either may be popped up next, and the
// new state goes into the settings.
void CMainFrame::OnBarToggle(int id) {
    const BarSlot slot = id == 32887 ? kMainToolBar : id == 32888 ? kPageToolBar : kViewModeToolBar;
    const bool documents = wxGetApp().m_docManager.Count() > 0;
    if (slot != kMainToolBar && !documents) return;
    const bool show = !m_barShown[slot];
    ShowBar(slot, show);
    for (wxMenu* menu : {m_pNoDocMenu.get(), m_pDocMenu.get()}) CheckIn(menu, id, show);
    if (int* field = BarField(slot)) *field = show;
    FocusActiveView();
}

// Hides a bar whatever its state and takes the mark off its toggle item, so 32882 unmarks 32887.
// For the page and view-mode toolbars the settings remember this; the main toolbar's field is left
// as it was, so there the hiding is not recorded.
void CMainFrame::OnBarHide(int id) {
    const BarSlot slot = id == 32882 ? kMainToolBar : id == 32880 ? kPageToolBar : kViewModeToolBar;
    const int item = id == 32882 ? 32887 : id == 32880 ? 32888 : 32889;
    ShowBar(slot, false);
    for (wxMenu* menu : {m_pNoDocMenu.get(), m_pDocMenu.get()}) CheckIn(menu, item, false);
    if (slot != kMainToolBar)
        if (int* field = BarField(slot)) *field = 0;
}

void CMainFrame::OnAllBars(int) {
    // One shown bar is enough to make this command hide them all; only when none is shown does it
    // show them. This has to be worked out before the loop, since ShowBar changes the flags it
    // reads.
    const bool anyShown = m_barShown[kMainToolBar] || m_barShown[kPageToolBar] || m_barShown[kViewModeToolBar] ||
                          m_barShown[kPageSlider];
    const bool documents = wxGetApp().m_docManager.Count() > 0;
    C2DViewerDoc* doc = ActiveDocument();
    const int mode = doc ? doc->GetViewMode() : 0;
    const bool sliderMode = mode >= 6 && mode <= 8;
    for (int slot = kMainToolBar; slot <= kPageSlider; ++slot) {
        // A bar comes up only where it can be used, but its field is set regardless. With no book
        // open and all bars hidden, only the main toolbar appears, while the page and view-mode
        // fields become 1, and UpdateDocumentBars shows those two bars once a book is open.
        bool show = !anyShown;
        if (slot == kPageToolBar || slot == kViewModeToolBar) show = show && documents;
        if (slot == kPageSlider) show = show && documents && sliderMode;
        ShowBar(static_cast<BarSlot>(slot), show);
        // Showing sets every field; the slider's too, so it comes back in its modes.
        if (int* field = BarField(static_cast<BarSlot>(slot))) *field = !anyShown;
    }
    for (wxMenu* menu : {m_pNoDocMenu.get(), m_pDocMenu.get()}) {
        CheckIn(menu, 32887, m_barShown[kMainToolBar]);
        CheckIn(menu, 32888, m_barShown[kPageToolBar]);
        CheckIn(menu, 32889, m_barShown[kViewModeToolBar]);
        CheckIn(menu, 32901, m_barShown[kPageSlider]);
    }
    FocusActiveView();
}

// Repeats the condition of its update rule, since a handler can also be reached without a menu,
// for instance through PostCommand. Only the menu for open documents is marked, because the slider
// needs a book.
void CMainFrame::OnPageSlider(int) {
    C2DViewerDoc* doc = ActiveDocument();
    if (!doc || doc->GetViewMode() < 6 || doc->GetViewMode() > 8) return;
    FocusActiveView();
    const bool show = !m_barShown[kPageSlider];
    ShowBar(kPageSlider, show);
    CheckIn(m_pDocMenu.get(), 32901, show);
    if (int* field = BarField(kPageSlider)) *field = show;
}

void CMainFrame::OnNextWindow(int) {
    C2DViewerApp& app = wxGetApp();
    if (C2DViewerDoc* next = app.m_docManager.NextDocument()) app.m_docManager.Activate(next);
    FocusActiveView();
}

void CMainFrame::OnExport(int) {
    C2DViewerDoc* doc = ActiveDocument();
    if (!doc) return;
    // Pages count from 0 in the document and from 1 in the dialog, so current page 0 is passed as
    // 1.
    CExportOptionDlg options(this, doc->GetTotalPage(), doc->GetCurrentPage() + 1, doc->GetViewMode() == 1);
    if (options.ShowModal() != wxID_OK) return;
    ExportSettings settings;
    options.GetPages(settings.pages);
    settings.format = options.GetFormat();
    settings.quality = options.GetQuality();
    settings.covers = options.GetCovers();

    // Opened on the home folder: without one the toolkit's chooser starts on its recent
    // places, where a typed location is not gone to.
    wxDirDialog folder(this, wxString::FromUTF8(res::LoadString(61517)), wxGetHomeDir(),
                       wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (folder.ShowModal() != wxID_OK) return;
    settings.folder = folder.GetPath().utf8_string();
    LogPrintf("export: folder %s", settings.folder.c_str());

    if (settings.format == kExportPdf || settings.format == kExportPackage) {
        // One file for the whole book: an existing one is replaced only when the user says so
        // and it can be written, and only by a whole new one (the export writes under a name of
        // its own and moves it into place): a later Cancel or a failure leaves it as it was.
        const std::string target =
            ExportTargetPath(settings.folder, ExportBaseName(doc->IsWebDocument() ? doc->GetFilePath() : doc->GetFileBaseName(),
                                                             doc->IsWebDocument(), doc->GetDocTitle()),
                             settings.format);
        // The question comes before the write test, so the user learns of a problem with the old
        // file only after agreeing to replace it. Either way out returns before the export dialog
        // is created.
        if (access(target.c_str(), F_OK) == 0) {
            const std::string question =
                res::FormatString(61618, "%s already exists. Do you want to replace it?", {target});
            if (DoMessageBox(question, MB_YESNO | MB_ICONQUESTION, this) != IDYES) return;
            std::string error;
            if (!TargetWritable(target, &error)) {
                DoMessageBox(error.substr(0, 512), MB_ICONEXCLAMATION, this);
                return;
            }
        }
        // Only this format needs a size, so the number dialog appears for it alone; cancelling it
        // ends the export with nothing written.
        if (settings.format == kExportPackage) {
            CNumberDlg number(this);
            if (number.ShowModal() != wxID_OK) return;
            settings.largestSide = number.GetNumber();
        }
    }
    CExportDlg dialog(this, doc, settings);
    dialog.ShowModal();
}

void CMainFrame::OnCopyPageImage(int) {
    C2DViewerDoc* doc = ActiveDocument();
    if (!doc) return;
    CPageImageSaveDlg dialog(this);
    dialog.SetDocument(doc);
    dialog.SetTotalPages(doc->GetTotalPage());
    if (dialog.ShowModal() != wxID_OK) return;
    // The dialog counts pages from 1 and the document from 0: choosing page 5 copies page 4, and
    // the message below adds the 1 again. A negative current page is taken as the first one.
    const int page = dialog.GetPage() == kCurrentPageChoice ? std::max(doc->GetCurrentPage(), 0) : dialog.GetPage() - 1;
    WxPictureClipboard clipboard;
    // The document is lent a local object, so it has to be taken back below before this method
    // ends; otherwise the document would keep a pointer to an object that is gone.
    doc->SetClipboard(&clipboard);
    bool copied = false;
    {
        wxBusyCursor busy;
        copied = doc->CopyPageToClipboard(page, dialog.GetWidth(), dialog.GetHeight());
    }
    doc->SetClipboard(nullptr);
    LogPrintf("page image: page %d at %d x %d %s", page, dialog.GetWidth(), dialog.GetHeight(),
              copied ? "copied" : "not copied");
    if (copied)
        DoMessageBox(res::FormatString(40101, "Page %d was copied to the clipboard as a picture of %d x %d pixels.",
                                       {page + 1, dialog.GetWidth(), dialog.GetHeight()}),
                     MB_OK | MB_ICONINFORMATION, this);
    else
        DoMessageBox(res::TextOr(40102, "The page picture could not be copied to the clipboard."),
                     MB_OK | MB_ICONEXCLAMATION, this);
}

void CMainFrame::OnSaveCopy(int id) {
    C2DViewerDoc* doc = ActiveDocument();
    if (!doc) return;
    // A local book takes its annotations first, so that the file copied below already holds them
    // if that worked. A web book has no file to write to.
    if (!doc->IsWebDocument()) OnSaveAnnotations(id);
    wxFileDialog dialog(this, wxString::FromUTF8(res::TextOr(40103, "Save a copy")), wxEmptyString,
                        wxString::FromUTF8(doc->GetFileBaseName()) + ".kvr",
                        "Quorvane KVR File(*.kvr)|*.kvr", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return;
    const std::string target = dialog.GetPath().utf8_string();
    if (doc->IsWebDocument()) {
        // A book read from a server is fetched whole; anything but OK is a failed copy.
        CDownloadDlg download(this);
        download.SetDocument(doc);
        download.SetTargetPath(target);
        const int answer = download.ShowModal();
        // The download dialog runs its own event loop, in which the book may be closed. Its
        // pointer is therefore looked up among the open documents before it is used again; the
        // comparison itself does not touch the object.
        const std::vector<C2DViewerDoc*> open = wxGetApp().m_docManager.Documents();
        if (answer != wxID_OK || std::find(open.begin(), open.end(), doc) == open.end()) return;
    } else {
        int code = 0;
        std::string error;
        if (!CopyDocumentFile(doc->GetFilePath(), target, &code, &error)) {
            DoMessageBox(res::FormatString(61452, "Error %d: %s", {code, error}), MB_ICONEXCLAMATION, this);
            return;
        }
    }
    // The copy holds the annotations as they are now, whether or not the book took them.
    if (!doc->SaveAnnotations(target.c_str())) {
        LogPrintf("annotations not written into the copy %s", target.c_str());
        DoMessageBox(res::LoadString(61768), MB_ICONEXCLAMATION, this);
    }
    // The copy starts its own reading record.
    if (auto book = doc->GetLBFObject()) CReadingTime::ResetTimeInfo(*book, target);
}

// A failure is only logged, without a message box, and OnSaveCopy goes on with its copy after it.
void CMainFrame::OnSaveAnnotations(int) {
    C2DViewerDoc* doc = ActiveDocument();
    if (!doc || doc->IsWebDocument()) return;
    if (!doc->SaveAnnotationsIntoBook()) LogPrintf("annotations of %s were not saved", doc->GetTitle().c_str());
}

void CMainFrame::OnExportAnnotations(int) { OnExportAnnotationsCommand(); }

void CMainFrame::OnImportAnnotations(int) { OnImportAnnotationsCommand(this); }

void CMainFrame::OnCloseAll(int) {
    C2DViewerApp& app = wxGetApp();
    // A false answer stops the command before any book is closed; PrepareCloseAll must have agreed
    // before CloseAll runs.
    if (!app.m_docManager.PrepareCloseAll()) return;
    app.m_docManager.CloseAll();
    ShowBar(kPageSlider, false);
}

void CMainFrame::OnAbout(int) {
    CAboutDlg dialog(this);
    dialog.ShowModal();
}

void CMainFrame::OnFeedback(int) {
    CFeedbackDlg dialog(this);
    dialog.ShowModal();
}

void CMainFrame::OnHelpFile(int id) {
    // The guide and the release notes stand in the language library of the interface, and
    // open in the desktop's own programs for them.
    const bool help = id == 32815;
    // The active language library's folder comes first; without an active library the program's
    // own folder is used.
    const std::string folder = res::Active() ? res::Active()->Folder() : platform::GetModuleFolder();
    const std::string path =
        folder + (help ? "/help/QuorvaneReader.html" : "/help/Quorvane Reader Release Note.txt");
    // A positive result only tells that xdg-open was started, not that a program showed the file.
    // A missing file or a failed start ends in the message box, which shows the path itself if the
    // library has no text for it.
    if (platform::FileExists(path) && platform::StartProcess({"xdg-open", path}) > 0) {
        LogPrintf("command %d: opened %s", id, path.c_str());
        return;
    }
    const std::string text = res::LoadString(help ? 61559 : 61650);
    DoMessageBox(text.empty() ? path : text, MB_ICONEXCLAMATION, this);
}

void CMainFrame::OnUrlDocument(int id) {
    const std::string url = HelpAddressFor(id);
    if (url.empty()) {
        LogPrintf("command %d: no address", id);
        return;
    }
    wxGetApp().OpenUrlDocument(url);
}

void CMainFrame::OnBrowserPage(int id) {
    // Stays empty for an id other than the two below, for a missing address and for a missing
    // document; all of these end in the log line saying that no page was opened.
    std::string url;
    if (id == 32862) url = HelpAddressFor(id);
    if (id == 32908) {
        C2DViewerDoc* doc = ActiveDocument();
        url = doc ? FeedbackPageFor(doc) : std::string();
    }
    if (url.empty() || !platform::OpenWithDesktop(url)) LogPrintf("command %d: no web page opened", id);
    else LogPrintf("command %d: opened %s", id, url.c_str());
}

// An empty result means there is no address or no settings. Rule::HelpAddress greys the command on
// the same answer, so the menu and the handlers agree.
std::string CMainFrame::HelpAddressFor(int id) const {
    const C2DViewerApp& app = wxGetApp();
    return app.m_pSettings ? app.m_pSettings->Settings().HelpAddressFor(id) : std::string();
}

// Empty when the document or the settings are missing. Rule::Publisher calls it each time the item
// updates, so it should stay cheap and free of side effects.
std::string CMainFrame::FeedbackPageFor(const C2DViewerDoc* doc) const {
    const C2DViewerApp& app = wxGetApp();
    if (!doc || !app.m_pSettings) return {};
    return FeedbackPageUrl(app.m_pSettings->Settings().m_strPublisherAddress, doc->GetDocumentID());
}

void CMainFrame::OnGoToPage(int) {
    C2DViewerDoc* doc = ActiveDocument();
    if (!doc) return;
    CGoToPageDlg dialog(this);
    dialog.SetTotalPages(doc->GetTotalPage());
    dialog.SetDocument(doc);
    if (dialog.ShowModal() != wxID_OK) return;
    // The dialog ran its own loop: the book may have closed meanwhile.
    if (ActiveDocument() == doc) doc->NavigateActiveView(dialog.GetPage() - 1);
}

void CMainFrame::OnContents(int) {
    C2DViewerDoc* doc = ActiveDocument();
    if (!doc) return;
    // OK goes to the entry's page and ends the dialog; a double click goes there and it stays.
    CTOCDlg dialog(this);
    dialog.SetDocument(doc);
    dialog.ShowModal();
}

void CMainFrame::OnAnnotationList(int) {
    C2DViewerDoc* doc = ActiveDocument();
    if (!doc) return;
    CAnnotationListDlg dialog(doc, this);
    dialog.ShowModal();
    // The slider is rebuilt whatever the dialog's outcome, since annotations may have changed
    // while it was open.
    if (auto* slider = dynamic_cast<CPageSlider*>(Bar(kPageSlider))) slider->RebuildMarkers();
    // The pointer is compared first and only then used, because the book may have closed during
    // the dialog. The callback may also be unset.
    if (ActiveDocument() == doc && doc->m_onChanged) doc->m_onChanged();
}

void CMainFrame::OnDocumentInfo(int) {
    CDocInfoSheet sheet(res::LoadString(IDS_INFO_CAPTION), this, ActiveDocument());
    sheet.ShowModal();
}

void CMainFrame::OnInfoTopics(int) {
    CInfoTopicDlg dialog(this);
    dialog.ShowModal();
}

void CMainFrame::OnZoomDialog(int) {
    CChildFrame* child = ActiveChildFrame();
    C2DViewerView* view = child ? child->GetPageView() : nullptr;
    if (!view || child->GetActiveView() != view) return;
    CZoomDlg dialog(this);
    dialog.SetPercent(m_toolbars.main.GetZoomValue());
    // The zoom goes to the page view at OK; one the view refuses keeps the dialog open.
    dialog.m_accept = [this, child, view](float percent) {
        // The dialog runs its own event loop, so the child or its page view may have changed since
        // it opened. The pointers are only compared here, and a mismatch counts as a refusal.
        if (ActiveChildFrame() != child || child->GetPageView() != view) return false;
        // The dialog works in percent and the view in a factor, so 150 becomes 1.5. The event
        // carries the address of this local variable, which holds only because ProcessEvent
        // returns after the view has handled it; a queued event would find the variable gone.
        float factor = percent * 0.01f;
        wxCommandEvent zoom(EVT_PAGE_VIEW_MESSAGE, static_cast<int>(pageview::WM_SET_ZOOM));
        zoom.SetInt(5);
        zoom.SetClientData(&factor);
        zoom.SetEventObject(this);
        view->GetEventHandler()->ProcessEvent(zoom);
        // The view answers through the event: 1 means it took the zoom, anything else is a
        // refusal.
        const bool taken = zoom.GetExtraLong() == 1;
        LogPrintf("zoom dialog: %.2f %s by the page view (zoom %.2f)", factor, taken ? "taken" : "refused",
                  view->Core()->m_fZoom);
        return taken;
    };
    if (dialog.ShowModal() == wxID_OK) FocusActiveView();
}

// The dialogs open a hit's book the way the frame opens any book.
static IViewerDocument* OpenForSearch(const std::string& path) { return wxGetApp().OpenDocumentFile(path); }

void CMainFrame::OnFindInFiles(int) {
    // Created at the first use and then kept, so showing it again brings back the same dialog. It
    // is not modal, and as a child window of the frame it is destroyed with it. The meta search,
    // by contrast, is a modal dialog made anew each time.
    if (!m_pFindInFiles) m_pFindInFiles = new CFindInFilesDlg(this, OpenForSearch);
    m_pFindInFiles->Show();
    m_pFindInFiles->Raise();
}

void CMainFrame::OnMetaSearch(int) {
    CMetaSearchDlg dialog(this, OpenForSearch);
    dialog.ShowModal();
    LogPrintf("meta search: dialog gone");
}

void CMainFrame::OnOptions(int) {
    C2DViewerApp& app = wxGetApp();
    // The callbacks let the dialog act on the frame while it is open. They capture the frame,
    // which outlives the dialog because this method waits for it.
    OptionsHost host;
    host.block = app.GetViewModeSetting();
    host.settings = app.m_pSettings.get();
    host.coverFolder = platform::JoinPath(platform::DataDir(), "Cover");
    host.backgroundFolder = platform::JoinPath(platform::DataDir(), "Background");
    host.setBarsAlpha = [this](int alpha) { SetBarsAlpha(alpha); };
    host.showNoticePopup = [this] { ShowNoticePopup(); };
    host.repaintMainWindow = [this] {
        Refresh();
        m_pClient->Refresh();
    };
    host.repaintActiveView = [this] {
        if (wxWindow* view = ActiveModeView()) view->Refresh(false);
    };
    COptionsDlg dialog(this, host);
    const bool ok = dialog.ShowModal() == wxID_OK;
    const tagViewModeSetting* block = app.GetViewModeSetting();
    LogPrintf("options %s: bar alpha %d, field 8 %d", ok ? "taken" : "cancelled", m_nBarsAlpha,
              block ? block->nOption[8] : -1);
    // Only OK refreshes all the open books; after a cancel the method ends here.
    if (!ok) return;
    // Every open book follows the new options.
    for (C2DViewerDoc* doc : app.m_docManager.Documents()) doc->RefreshAllViews();
}

void CMainFrame::OnReflowTextSettings(int) {
    C2DViewerApp& app = wxGetApp();
    C2DViewerDoc* active = ActiveDocument();
    const tagReflowSetting* record = active ? active->GetReflowSetting() : nullptr;
    // Without a face or style of the record's own, the boxes show the book's first face (the
    // reader's reflow face when it names none) in its regular style.
    CReflowTextDlg::Shown shown;
    shown.style = 0;
    if (active) {
        int count = 0;
        // Takes the first face with a name: a list of an empty name, "A" and "B" gives "A". If all
        // are empty, the library's face is used below.
        for (const std::u16string& face : active->GetReflowFonts(count))
            if (!face.empty()) {
                shown.face = face;
                break;
            }
    }
    if (shown.face.empty()) shown.face = platform::Utf8ToUtf16(res::LoadString(61481));
    CReflowTextDlg dialog(record, this, shown);
    if (dialog.ShowModal() != wxID_OK) return;
    // The books open now: one may have closed while the dialog was up.
    std::vector<C2DViewerDoc*> targets = app.m_docManager.Documents();
    // Without the choice for all documents only the book that was active when the dialog opened is
    // kept. It is compared by pointer, so if it has been closed meanwhile the list becomes empty
    // and nothing is changed.
    if (!dialog.m_bAllDocuments)
        targets.erase(std::remove_if(targets.begin(), targets.end(), [active](C2DViewerDoc* d) { return d != active; }),
                      targets.end());
    if (targets.empty()) LogPrintf("reflow text settings: no book to take them");
    for (C2DViewerDoc* doc : targets) {
        // Each book has a record of its own to fill. It is written first and then applied, since
        // ApplyTextSetting takes no values itself. A book without a record is passed over.
        tagReflowSetting* own = doc->GetReflowSetting();
        if (!own) continue;
        dialog.GetSetting(own);
        doc->ApplyTextSetting();
        LogPrintf("reflow text settings applied to %s: size %d style %d gap %d indent %d align %d fixed %d smooth %d",
                  doc->GetFilePath().c_str(), own->nFontSize, own->nFontStyle, own->nLineGap, own->nIndent, own->nAlign,
                  own->bFixedSize, own->bSmoothText);
    }
    FocusActiveView();
}

// Opens the dropped files one after the other, in the order the event gives them. The results are
// not looked at, so a file that fails to open does not keep the next ones from being tried.
void CMainFrame::OnDropFiles(wxDropFilesEvent& e) {
    if (wxGetApp().m_bStartedWithoutToken) return;
    for (int i = 0; i < e.GetNumberOfFiles(); ++i) {
        const std::string path = e.GetFiles()[i].utf8_string();
        LogPrintf("dropped %s", path.c_str());
        wxGetApp().OpenDocumentFile(path);
    }
}

// --- update-UI -------------------------------------------------------------------------------

bool CMainFrame::ApplyUpdateRule(int id, wxUpdateUIEvent& e) {
    // Sets the state of one command from its rule. The result tells whether the table was in
    // charge: false for an id without a row or with Rule::None, true otherwise, even in the cases
    // that leave the event as it is.
    const CommandRow* row = RowOf(id);
    if (!row) return false;
    C2DViewerApp& app = wxGetApp();
    const size_t count = app.m_docManager.Count();
    C2DViewerDoc* doc = ActiveDocument();
    // Without a document the mode counts as 0, which lies in none of the ranges tested below.
    const int mode = doc ? doc->GetViewMode() : 0;
    const bool nonPage6to8 = mode >= 6 && mode <= 8;
    switch (row->rule) {
        case Rule::None:
            return false;
        case Rule::Always:
            e.Enable(true);
            break;
        case Rule::DocsOpen:
            e.Enable(count > 0);
            break;
        case Rule::ActiveNot9:
            e.Enable(count > 0 && doc && mode != 9);
            break;
        case Rule::ModeNot6to9:
            // Books are open but none is active, so the item keeps its state instead of being
            // greyed for that moment. With no book at all the rule goes on and greys it.
            if (count && !doc) return true;
            e.Enable(doc && !(mode >= 6 && mode <= 9));
            break;
        case Rule::ModeNot6to8:
            if (count && !doc) return true;
            e.Enable(doc && !nonPage6to8);
            break;
        case Rule::ActiveDoc:
            e.Enable(doc != nullptr);
            break;
        case Rule::LocalDoc:
            e.Enable(doc != nullptr && !doc->IsWebDocument());
            break;
        case Rule::HasAnnotations:
            if (count && !doc) return true;
            e.Enable(doc && doc->GetAnnotationCount() > 0);
            break;
        case Rule::MoreThanOneDoc:
            e.Enable(count > 1);
            break;
        case Rule::HistoryButton:
            // In modes 6 to 8 history is greyed whatever the toolbar says, while the page buttons
            // below follow the toolbar's state in every mode.
            e.Enable(doc && !nonPage6to8 && m_toolbars.page.IsButtonEnabled(CPageToolBarState::ButtonOfCommand(id)));
            break;
        case Rule::PageButton:
            e.Enable(doc && m_toolbars.page.IsButtonEnabled(CPageToolBarState::ButtonOfCommand(id)));
            break;
        case Rule::Placement:
            e.Enable(doc && (mode == 1 || mode == 3));
            break;
        case Rule::DefaultZoom:
            // Enabled without a document; with one it is greyed in modes above 5 and otherwise
            // depends on the book's default zoom kind being 4.
            e.Enable(!doc ? true : mode > 5 ? false : doc->GetDefaultViewInfo().zoom == 4);
            break;
        case Rule::Slider:
            e.Enable(doc && nonPage6to8);
            // The mark follows the recorded state even while the item is greyed, so it is right as
            // soon as a reflowed view is shown.
            e.Check(m_barShown[kPageSlider]);
            break;
        case Rule::Copy:
            e.Enable(m_bCopyEnabled);
            break;
        case Rule::Reflow:
            e.Enable(doc && doc->IsReflowViewEnable());
            break;
        case Rule::ReflowShown:
            e.Enable(doc && nonPage6to8 && doc->IsReflowViewEnable());
            break;
        case Rule::GroupUnits:
            e.Enable(doc && mode == 9);
            break;
        case Rule::Publisher:
            e.Enable(doc && IsPageViewMode(mode) && !FeedbackPageFor(doc).empty());
            break;
        case Rule::HelpAddress:
            e.Enable(!HelpAddressFor(id).empty());
            break;
    }
    return true;
}
