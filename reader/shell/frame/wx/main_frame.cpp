#include "reader/shell/frame/wx/main_frame.h"

#include "reader/ui/menu_ids.h"

#include <wx/accel.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/panel.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <atomic>
#include <future>
#include <iterator>

#include "companions/common/install_record.h"
#include "desktop/desktop_session.h"
#include "platform/encoding.h"
#include "platform/process.h"
#include "platform/ui_call.h"
#include "doclib/web_lbf_object.h"
#include "reader/common/reader_log.h"
#include "reader/common/reader_utils.h"
#include "reader/dialogs/load_progress_dlg.h"
#include "reader/dialogs/notice_dialogs.h"
#include "reader/dialogs/small_dialogs.h"
#include "reader/dialogs/find_in_files_dlg.h"
#include "reader/document/viewer_doc.h"
#include "reader/pageview/wx/viewer_view.h"
#include "reader/ui/app_texts.h"
#include "reader/shell/frame/wx/caption_button.h"
#include "reader/shell/frame/wx/child_frame.h"
#include "reader/shell/panels/wx/search_bar.h"
#include "reader/shell/panels/wx/folder_list_bar.h"
#include "reader/shell/app/command_line.h"
#include "reader/shell/frame/wx/mdi_client.h"
#include "reader/ui/message_box.h"
#include "reader/records/messages.h"
#include "reader/shell/bars/wx/mini_frame.h"
#include "reader/shell/frame/wx/note_wnd.h"
#include "reader/shell/bars/wx/page_slider.h"
#include "reader/shell/bars/wx/toolbar_ex.h"
#include "reader/ui/reader_message.h"
#include "reader/shell/app/wx/viewer_app.h"
#include "reader/ui/gtk_bridge.h"
#include "reader/ui/wx_paint.h"
#include "reader/shell/app/wx/info_dialogs.h"
#include "res/menu_resource.h"
#include "res/resource_library.h"

namespace {

// How long the frame waits for a find-in-files worker when it closes.
constexpr int kSearchShutdownMs = 3000;

// Picture sets of the caption buttons: normal, over, pressed, disabled (0 none) and tooltip,
// for the restored and the maximised frame.
struct CaptionSet {
    int normal, over, pressed, disabled, tip;
};
struct CaptionRow {
    int command;
    CaptionSet restored, maximised;
};
const CaptionRow kCaptionRows[CMainFrame::kCapCount] = {
    {ID_CAPTION_MENU, {1330, 1329, 1332, 0, 61643}, {1467, 1468, 1469, 0, 61643}},
    {ID_CAPTION_COLLAPSE, {1374, 1369, 1376, 0, 61649}, {1455, 1452, 1453, 0, 61649}},
    {ID_MAXIMIZE_RESTORE, {1349, 1352, 1351, 0, 61641}, {1447, 1444, 1445, 0, 61642}},
    {ID_APP_EXIT, {1342, 1341, 1344, 0, 61640}, {1443, 1448, 1449, 0, 61640}},
    {ID_WINDOW_MENU, {1334, 1333, 1336, 1335, 61644}, {1459, 1464, 1465, 1466, 61644}},
    {ID_FILE_CLOSE, {1338, 1337, 1340, 1339, 61645}, {1463, 1460, 1461, 1462, 61645}},
};
// The collapse button while the strip is folded.
const CaptionSet kCollapsedRestored = {1370, 1373, 1372, 0, 61648};
const CaptionSet kCollapsedMaximised = {1451, 1456, 1457, 0, 61648};

RECT ToRect(const wxRect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }
wxRect ToWx(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

void AppendItems(wxMenu* menu, const res::MenuItem& popup) {
    for (const res::MenuItem& item : popup.items) {
        const wxString label = wxString::FromUTF8(item.label);
        switch (item.kind) {
            case res::MenuItem::Kind::Separator:
                menu->AppendSeparator();
                break;
            case res::MenuItem::Kind::Popup: {
                auto* sub = new wxMenu;
                AppendItems(sub, item);
                menu->AppendSubMenu(sub, label);
                break;
            }
            case res::MenuItem::Kind::Command: {
                const wxItemKind kind = item.radio ? wxITEM_RADIO : item.checkable ? wxITEM_CHECK : wxITEM_NORMAL;
                wxMenuItem* made = menu->Append(WxIdForCommand(item.id), label, wxEmptyString, kind);
                if (!item.enabled) made->Enable(false);
                break;
            }
        }
    }
}

// The first popup of a menu resource as a wx menu; an empty menu when the library lacks it.
std::unique_ptr<wxMenu> MenuFromLibrary(int id) {
    auto menu = std::make_unique<wxMenu>();
    auto library = res::Active();
    std::optional<res::MenuItem> loaded = library ? res::LoadMenu(*library, id) : std::nullopt;
    if (!loaded || loaded->items.empty() || loaded->items[0].kind != res::MenuItem::Kind::Popup) {
        LogPrintf("menu %d is missing", id);
        return menu;
    }
    AppendItems(menu.get(), loaded->items[0]);
    return menu;
}

wxMenu* SubMenuAt(wxMenu* menu, size_t pos) {
    if (!menu || pos >= menu->GetMenuItemCount()) return nullptr;
    return menu->FindItemByPosition(pos)->GetSubMenu();
}

}  // namespace

CMainFrame::CMainFrame(const RECT& rc)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(AppName()), wxPoint(rc.left, rc.top),
              wxSize(rc.right - rc.left, rc.bottom - rc.top),
              wxBORDER_NONE | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLIP_CHILDREN),
      m_captionPlaceTimer(this, 9002),
      m_startWindowsTimer(this, 9003),
      m_hiddenBarsTimer(this, 9004) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(wxSize(kFrameMinTrack, kFrameMinTrack));
    // The frame places its children itself (LayoutClient): the toolkit's own layout, which
    // this turns off, would stretch a lone child (the container, before a side panel is made)
    // over the frame's border.
    SetAutoLayout(true);
    // The document container; the folder list and the search panel are made when they are
    // first shown.
    m_pClient = new CMDIClientWnd(this);
    LoadMenus();
    m_bCopyEnabled = false;
    // The frame moves to its start rectangle; then the caption buttons, disabled where they
    // need a document.
    SetSize(ToWx(rc));
    CreateCaptionButtons();
    const RECT fitted = FitStartRect(rc, MonitorRects(false), MonitorRects(true), m_captions[0]->GetSize().x);
    if (!(fitted == rc)) {
        LogPrintf("start rectangle %d,%d,%d,%d fitted to the screen as %d,%d,%d,%d", rc.left, rc.top, rc.right,
                  rc.bottom, fitted.left, fitted.top, fitted.right, fitted.bottom);
        SetSize(ToWx(fitted));
    }
    m_captions[kCapWindows]->EnableButton(false);
    m_captions[kCapCloseDoc]->EnableButton(false);
    m_pOpenDocsMenu = std::make_unique<wxMenu>();
    m_rcSaved = GetRect();
    m_pNote = new CNoteWnd(this);
    m_pNote->SetAutoHide(true);
    m_pNote->Hide();
    if (tagViewModeSetting* mode = wxGetApp().GetViewModeSetting()) {
        m_nBarsAlpha = mode->nOption[8];
        // The notice popup, shown once the frame stands (ShowStartWindows).
        if (mode->nOption[13]) {
            m_pNoticePopup = new CNoticePopupDlg();
            if (m_pNoticePopup->CreatePopup(this)) {
                m_pNoticePopup->SetShowFlag(&mode->nOption[13]);
            } else {
                LogPrintf("the notice popup could not be made");
                delete m_pNoticePopup;
                m_pNoticePopup = nullptr;
            }
        }
    }
    SetBarsAlpha(m_nBarsAlpha);

    // The menus show these beside Open, Close and Print.
    wxAcceleratorEntry keys[] = {{wxACCEL_CTRL, 'O', ID_FILE_OPEN},
                                 {wxACCEL_CTRL, 'W', ID_FILE_CLOSE},
                                 {wxACCEL_CTRL, 'P', 57607 /* print */}};
    SetAcceleratorTable(wxAcceleratorTable(std::size(keys), keys));
    Bind(wxEVT_MENU, &CMainFrame::OnFileOpen, this, ID_FILE_OPEN);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnAppExit(); }, ID_APP_EXIT);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnMaximizeRestore(); }, ID_MAXIMIZE_RESTORE);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnToggleFullScreen(); }, ID_VIEW_FULLSCREEN);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { ToggleCaption(); }, ID_CAPTION_COLLAPSE);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) {
        wxMenu* menu = wxGetApp().m_docManager.Count() ? m_pDocMenu.get() : m_pNoDocMenu.get();
        UpdateRecentFilesMenu();
        PopupAtCaption(kCapMenu, menu);
    }, ID_CAPTION_MENU);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { PopupAtCaption(kCapWindows, m_pOpenDocsMenu.get()); },
         ID_WINDOW_MENU);
    Bind(wxEVT_MENU, [](wxCommandEvent&) {
        C2DViewerApp& app = wxGetApp();
        if (C2DViewerDoc* doc = app.m_docManager.ActiveDocument()) doc->OnFileClose();
    }, ID_FILE_CLOSE);
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
        auto it = m_docMenu.find(e.GetId());
        if (it != m_docMenu.end()) wxGetApp().m_docManager.Activate(it->second);
    }, CDocMenuIds::kFirst, CDocMenuIds::kLast);
    Bind(wxEVT_MENU, [](wxCommandEvent&) {
        C2DViewerApp& app = wxGetApp();
        if (C2DViewerDoc* next = app.m_docManager.NextDocument()) app.m_docManager.Activate(next);
    }, ID_NEXT_DOCUMENT);
    // Cascade and tile have no meaning for a container that shows one document at a time.
    Bind(wxEVT_MENU, [](wxCommandEvent&) {}, 57650, 57652);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) {
        if (!wxGetApp().m_docManager.Count()) return;
        if (!SearchBarShown()) ShowFolderList(true);
        HideSearchBar(SearchBarShown());
    }, ID_SEARCH_BAR);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) {
        if (!FolderListShown()) HideSearchBar(true);
        ShowFolderList(FolderListShown());
    }, ID_FOLDER_LIST);
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateUI, this);
    RouteStandInIds(this);
    Bind(
        wxEVT_MENU,
        [](wxCommandEvent& e) { wxGetApp().OnOpenRecentFile(static_cast<size_t>(e.GetId() - ID_FILE_MRU_FILE1)); },
        ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE1 + CRecentFileList::kDefaultSize - 1);
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    Bind(wxEVT_PAINT, &CMainFrame::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
    Bind(wxEVT_SIZE, &CMainFrame::OnSize, this);
    Bind(wxEVT_MOVE, &CMainFrame::OnMove, this);
    Bind(wxEVT_TIMER, &CMainFrame::OnCaptionPlaceTimer, this, m_captionPlaceTimer.GetId());
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        // No paint came: the frame stands as it is.
        m_bFrameStands = true;
        ShowStartWindows();
        ShowMainToolBarAtStart();
    }, m_startWindowsTimer.GetId());
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { CreateHiddenBarsAfterMainToolBar(); }, m_hiddenBarsTimer.GetId());
    Bind(wxEVT_LEFT_DOWN, &CMainFrame::OnMouse, this);
    Bind(wxEVT_MOTION, &CMainFrame::OnMouse, this);
    Bind(wxEVT_CHAR_HOOK, &CMainFrame::OnCharHook, this);
    Bind(EVT_READER_MESSAGE, &CMainFrame::OnReaderMessage, this);
    wxGetApp().m_docManager.m_onOpenClose = [this](C2DViewerDoc* doc, bool opened) {
        OnDocumentOpenClose(doc, opened);
    };
    // A close asked for while a book was opening comes now, once the open has unwound.
    wxGetApp().m_docManager.m_onOpenEnded = [this] {
        if (m_bCloseAfterOpen) CallAfter([this] { Close(m_bCloseAfterOpenForced); });
    };
    BindHandover();
    BindCommands();
    // Reports come on the library's threads; the frame looks at them on the UI thread.
    SetWebReadFailedHandler([](unsigned, void* object, long) {
        platform::UiPost([object] {
            if (CMainFrame* frame = wxGetApp().m_pMainFrame) frame->OnWebReadFailed(object);
        });
    });
}

CMainFrame::~CMainFrame() {
    SetWebReadFailedHandler(nullptr);
    CNZMiniFrameWnd::SetViewSource(nullptr);
    m_channel.Close();
    if (wxGetApp().m_docManager.m_onOpenClose) wxGetApp().m_docManager.m_onOpenClose = nullptr;
    wxGetApp().m_docManager.m_onOpenEnded = nullptr;
    LogPrintf("mainframe destructor");
}

void CMainFrame::LoadMenus() {
    m_pNoDocMenu = MenuFromLibrary(1306);
    m_pDocMenu = MenuFromLibrary(1307);
    // Pen width 1 is the first choice; the main toolbar starts shown in both menus.
    if (wxMenu* pens = SubMenuAt(SubMenuAt(m_pDocMenu.get(), 3), 7))
        if (pens->GetMenuItemCount()) pens->FindItemByPosition(0)->Check(true);
    for (wxMenu* menu : {m_pNoDocMenu.get(), m_pDocMenu.get()})
        if (wxMenuItem* item = menu->FindItem(WxIdForCommand(32887))) item->Check(true);
}

void CMainFrame::CreateCaptionButtons() {
    m_pCaptionStrip = new CCaptionStripWnd(this);
    m_pCaptionStrip->m_parentMaximised = [this] { return m_bMaximised; };
    for (int i = 0; i < kCapCount; ++i) {
        const CaptionSet& s = i == kCapCollapse ? kCollapsedRestored : kCaptionRows[i].restored;
        m_captions[i] = m_pCaptionStrip->AddButton(kCaptionRows[i].command, s.normal, s.over, s.pressed,
                                                   i == kCapCollapse ? 61649 : s.tip);
        m_captions[i]->SetBackground(s.disabled);
    }
}

void CMainFrame::SetCaptionImages() {
    const bool maximised = m_bMaximised || m_bFullScreen;
    for (int i = 0; i < kCapCount; ++i) {
        if (!m_captions[i]) continue;
        CaptionSet s = maximised ? kCaptionRows[i].maximised : kCaptionRows[i].restored;
        if (i == kCapCollapse && !m_bCaptionExpanded) s = maximised ? kCollapsedMaximised : kCollapsedRestored;
        m_captions[i]->SetImages(s.tip, s.normal, s.over, s.pressed);
        m_captions[i]->SetBackground(s.disabled);
    }
}

void CMainFrame::StackCaptionButtons() {
    const wxRect frame = GetRect();
    StackCaptionButtonsAt(frame.x, frame.y);
    // Around the window manager's first placement the toolkit's record of where the frame
    // stands can lag behind the display, and the move that settles it may bring no event.
    // While the two disagree, or the manager has yet to map the frame, the display is asked
    // again, and a place it reports twice in a row is where the buttons go. Nothing runs once
    // they agree.
    int x = 0, y = 0;
    if (IsShown() && !m_captionPlaceTimer.IsRunning()) {
        const bool mapped = WindowOriginOnScreen(this, &x, &y);
        if (!mapped || wxPoint(x, y) != frame.GetPosition()) {
            m_captionPlaceSeen = mapped ? wxPoint(x, y) : wxDefaultPosition;
            m_nCaptionPlaceChecks = 0;
            m_captionPlaceTimer.StartOnce(100);
        }
    }
}

void CMainFrame::OnCaptionPlaceTimer(wxTimerEvent&) {
    int x = 0, y = 0;
    if (!IsShown()) return;
    if (!WindowOriginOnScreen(this, &x, &y)) {
        if (++m_nCaptionPlaceChecks < 50) m_captionPlaceTimer.StartOnce(100);
        return;
    }
    const wxPoint seen(x, y);
    if (seen == GetPosition() || seen == m_captionPlaceSeen) {
        StackCaptionButtonsAt(x, y);
        return;
    }
    m_captionPlaceSeen = seen;
    if (++m_nCaptionPlaceChecks < 50) m_captionPlaceTimer.StartOnce(100);
}

void CMainFrame::StackCaptionButtonsAt(int frameX, int frameY) {
    if (m_pCaptionStrip) m_pCaptionStrip->Place(frameX, frameY, m_bFullScreen);
    // The bars follow the frame from the same place, settled as the strip's is.
    MoveBarsWithFrame(wxRect(wxPoint(frameX, frameY), GetSize()));
}

void CMainFrame::ToggleCaption() {
    m_bCaptionExpanded = !m_bCaptionExpanded;
    for (int i : {kCapMaxRestore, kCapExit, kCapWindows, kCapCloseDoc}) m_captions[i]->Show(m_bCaptionExpanded);
    SetCaptionImages();
    StackCaptionButtons();
}

void CMainFrame::PopupAtCaption(int caption, wxMenu* menu) {
    if (!menu || !m_captions[caption]) return;
    const wxRect r = m_captions[caption]->GetScreenRect();
    PopupMenu(menu, ScreenToClient(wxPoint(r.GetRight() + 2, r.y)));
    // Chosen or cancelled, the keyboard leaves the caption button for the view.
    ReturnKeyboardToView();
}

void CMainFrame::UpdateCaptionButtons() {
    const bool open = wxGetApp().m_docManager.Count() > 0;
    for (int i : {kCapWindows, kCapCloseDoc})
        if (m_captions[i]) m_captions[i]->EnableButton(open);
}

int CMainFrame::AddOpenDocMenuItem(const std::string& name) {
    const int id = m_docMenuIds.Take();
    if (!id) {
        LogPrintf("no free document menu id for %s", name.c_str());
        return 0;
    }
    const wxString label = wxString::FromUTF8(MenuItemText(name));
    m_pOpenDocsMenu->Append(id, label);
    if (wxMenu* window = SubMenuAt(m_pDocMenu.get(), 4)) window->Append(id, label);
    return id;
}

void CMainFrame::RemoveOpenDocMenuItem(int id) {
    if (!m_docMenuIds.Holds(id)) return;
    m_docMenuIds.Release(id);
    m_pOpenDocsMenu->Destroy(id);
    if (wxMenu* window = SubMenuAt(m_pDocMenu.get(), 4))
        if (window->FindItem(id)) window->Destroy(id);
}

void CMainFrame::OnDocumentOpenClose(C2DViewerDoc* doc, bool opened) {
    if (opened) {
        std::string name = doc->GetTitle().empty() ? doc->GetFilePath() : doc->GetTitle();
        if (int id = AddOpenDocMenuItem(name)) {
            m_docMenu[id] = doc;
            // The book brings itself forward by its entry (a search hit of a book behind).
            doc->SetOpenDocMenuId(id);
        }
    } else {
        m_webFailReported.erase(doc);
        for (auto it = m_docMenu.begin(); it != m_docMenu.end(); ++it) {
            if (it->second != doc) continue;
            RemoveOpenDocMenuItem(it->first);
            m_docMenu.erase(it);
            break;
        }
        if (wxGetApp().m_docManager.Count() <= 1 && m_bFullScreen) OnExitFullScreen();
    }
    // The count is the new one only after the manager finishes; update after this event.
    CallAfter([this] {
        if (IsBeingDeleted()) return;  // documents also close while the frame goes
        UpdateCaptionButtons();
        RefreshSidePanels();
        UpdateDocumentBars();
        // The closed book's view had the keyboard: the next view, or the frame, takes it, so
        // Ctrl+O still reaches the frame once the last book is gone.
        ReturnKeyboardToView(false);
    });
}

void CMainFrame::UpdateRecentFilesMenu() {
    const CRecentFileList& recent = wxGetApp().GetRecentFiles();
    for (wxMenu* top : {m_pNoDocMenu.get(), m_pDocMenu.get()}) {
        wxMenu* holder = nullptr;
        for (int id = ID_FILE_MRU_FIRST; id <= ID_FILE_MRU_LAST && !holder; ++id)
            top->FindItem(WxIdForCommand(id), &holder);
        if (!holder) continue;
        for (int id = ID_FILE_MRU_FIRST; id <= ID_FILE_MRU_LAST; ++id)
            if (holder->FindItem(WxIdForCommand(id))) holder->Destroy(WxIdForCommand(id));
        if (recent.GetSize() == 0) {
            holder->Append(WxIdForCommand(ID_FILE_MRU_FIRST), "-")->Enable(false);
            continue;
        }
        for (size_t i = 0; i < recent.GetSize() && ID_FILE_MRU_FIRST + static_cast<int>(i) <= ID_FILE_MRU_LAST; ++i)
            holder->Append(WxIdForCommand(ID_FILE_MRU_FIRST + static_cast<int>(i)),
                           wxString::FromUTF8(recent.MenuText(i)));
    }
}

bool CMainFrame::RegisterChannel() {
    return m_channel.Listen(kReaderWindowClass, [this](const platform::ChannelMessage& msg) {
        // Requests arrive on the channel's thread; the work is done on the UI thread, and a
        // UI that does not come round in time makes the request fail rather than hang. A
        // request that failed is never carried out later: whichever side claims it first,
        // the UI thread or the time-out, decides. A hand-over (a book to open, the reader to
        // come forward) is the exception: it stays queued, the sender hears it was taken,
        // and it is carried out once the UI thread comes round.
        struct Request {
            std::promise<int64_t> answer;
            std::atomic<bool> claimed {false};
        };
        const bool keptWhenLate = (msg.message == WM_COPYDATA_MSG && msg.param == COPYDATA_COMMAND_LINE) ||
                                  msg.message == WM_SHOW_READER;
        auto request = std::make_shared<Request>();
        auto future = request->answer.get_future();
        CallAfter([this, msg, request, keptWhenLate] {
            if (request->claimed.exchange(true)) {
                if (!keptWhenLate) {
                    LogPrintf("channel message %u came after its time-out and was dropped", msg.message);
                    return;
                }
                LogPrintf("channel message %u came after its time-out and is carried out now", msg.message);
                OnChannelMessage(msg);
                return;
            }
            request->answer.set_value(OnChannelMessage(msg));
        });
        if (future.wait_for(std::chrono::seconds(4)) != std::future_status::ready &&
            !request->claimed.exchange(true)) {
            if (keptWhenLate) {
                LogPrintf("channel message %u waits for the busy reader; it is carried out when the reader comes round",
                          msg.message);
                return int64_t {1};
            }
            return int64_t {0};
        }
        return future.get();
    });
}

int64_t CMainFrame::OnChannelMessage(const platform::ChannelMessage& msg) {
    switch (msg.message) {
        case WM_COPYDATA_MSG:
            return OnCopyData(msg.param, msg.data);
        case WM_UPDATER_QUIT:
            // After the answer: closing stops the channel that carries it.
            CallAfter([this] { OnUpdaterQuit(); });
            return 1;
        case WM_START_UPDATER:
            CallAfter([this] { OnStartUpdater(); });
            return 1;
        case WM_HANDOVER_DONE:
            OnHandoverDone(msg.param, HandoverLParam(msg));
            return 1;
        case WM_COMMAND_MSG:
            if (wxGetApp().m_bStartedWithoutToken) return 0;
            QueueEvent(new wxCommandEvent(wxEVT_MENU, static_cast<int>(msg.param)));
            return 1;
        case WM_SHOW_READER:
            if (wxGetApp().m_bStartedWithoutToken) return 0;
            if (IsIconized()) Iconize(false);
            Show();
            Raise();
            return 1;
        case WM_STARTUP_ID: {
            if (wxGetApp().m_bStartedWithoutToken) return 0;
            const std::string id(msg.data.begin(), msg.data.end());
            LogPrintf("brought forward for the launch %s", id.c_str());
            desktop::PresentWindow(GetHandle(), id);
            return 1;
        }
        default:
            return 0;
    }
}

int64_t CMainFrame::OnCopyData(uint64_t dwData, const std::vector<uint8_t>& data) {
    C2DViewerApp& app = wxGetApp();
    if (app.m_bStartedWithoutToken) return 0;
    if (dwData == COPYDATA_PROBE) return 1;
    if (dwData != COPYDATA_COMMAND_LINE) return 0;
    std::u16string text = platform::Utf16LeBytesToString(data.data(), data.size() & ~size_t {1});
    size_t nul = text.find(u'\0');
    if (nul != std::u16string::npos) text.resize(nul);
    LogPrintf("COPYDATA command line: %s", platform::WithoutPassword(platform::Utf16ToUtf8(text)).c_str());
    CommandRequest req = ParseCopyDataCommandLine(data.data(), data.size());
    // The open comes after the answer: its loading window and any box about the book run
    // in the main loop, never inside the channel's call, and the sender is not kept waiting.
    // Another extension goes on to the library, which says why it is no book. A text that
    // ran on past the limit names no path that was meant: it is refused in a box.
    if (req.cut) {
        LogPrintf("the handed-over command line runs past %zu characters; nothing opens", kCopyDataMaxChars);
        const std::string text = FormatText(res::LoadString(61791), ShortDisplayText(req.path));
        CallAfter([this, text] { DoMessageBox(text, MB_OK, this); });
    } else if (!req.path.empty())
        CallAfter([req] { wxGetApp().OpenDocumentAt(req.path, req.page, req.word, req.title); });
    if (IsIconized()) Iconize(false);
    Show();
    Raise();
    return 1;
}

void CMainFrame::PlaceAtStart(bool stripNow) {
    m_nSavedShowCmd = m_bMaximised ? 3 : 1;
    SetCaptionImages();
    StackCaptionButtons();
    // The caption strip and the bars are toplevel windows of their own, each one more round
    // with the toolkit and the window manager: they come once the frame has painted (the
    // container's first paint asks), so the frame's first picture does not wait for them;
    // a start that opens something holds them until its book shows (HoldStartWindows). A
    // frame that gets no paint for a second (one started under another window) is not left
    // without them.
    // A minimised frame paints only once restored: its main toolbar does not wait for that.
    if (IsIconized()) m_bFrameStands = true;
    if (stripNow) ShowStartWindows();
    else m_startWindowsTimer.StartOnce(1000);
}

void CMainFrame::OnFirstPaint() {
    m_bFrameStands = true;
    ShowStartWindows();
    ShowMainToolBarAtStart();
}

void CMainFrame::HoldStartWindows() {
    if (!m_bStartWindowsShown) m_bStartWindowsHeld = true;
}

void CMainFrame::ReleaseStartWindows() {
    if (!m_bStartWindowsHeld || m_bClosed) return;
    m_bStartWindowsHeld = false;
    if (!m_bStartWindowsAsked) return;  // the frame's first paint (or the timer) brings them
    // The opened book's first picture goes first: the windows follow its view's first paint.
    if (wxWindow* view = ActiveModeView()) {
        m_pFirstPaintView = view;
        view->Bind(wxEVT_PAINT, &CMainFrame::OnViewFirstPaint, this);
        view->Refresh();
        m_startWindowsTimer.StartOnce(1000);
        return;
    }
    ShowStartWindows();
    ShowMainToolBarAtStart();
}

void CMainFrame::OnViewFirstPaint(wxPaintEvent& e) {
    e.Skip();  // the view paints as always
    if (m_pFirstPaintView) m_pFirstPaintView->Unbind(wxEVT_PAINT, &CMainFrame::OnViewFirstPaint, this);
    m_pFirstPaintView = nullptr;
    CallAfter([this] {
        ShowStartWindows();
        ShowMainToolBarAtStart();
    });
}

void CMainFrame::ShowStartWindows() {
    // A call queued before a close comes after it: the frame is going, with its windows.
    if (m_bStartWindowsShown || m_bClosed) return;
    if (m_bStartWindowsHeld) {
        m_bStartWindowsAsked = true;
        return;
    }
    if (m_pFirstPaintView) {
        m_pFirstPaintView->Unbind(wxEVT_PAINT, &CMainFrame::OnViewFirstPaint, this);
        m_pFirstPaintView = nullptr;
    }
    m_bStartWindowsShown = true;
    m_startWindowsTimer.Stop();
    m_pCaptionStrip->Show();
    StackCaptionButtons();
    // The floating bars come once the frame stands where the window manager put it: windows
    // owned by a frame that is not mapped yet can make the manager place the frame anew.
    if (!m_bars[kMainToolBar]) CreateBars();
    Raise();
    // After the toolkit's own set-up of the shown frame and of the windows it owns, which
    // allows no resize without a border.
    CallAfter([this] { AllowWindowResize(this); });
    if (m_pNoticePopup) ShowNoticePopup();
    // The start-up tip, centred on the frame, while the settings ask for it.
    tagViewModeSetting* setting = wxGetApp().GetViewModeSetting();
    if (setting && setting->nOption[14] && !m_pTipDlg) {
        m_pTipDlg = new CTipDlg(this);
        m_pTipDlg->SetShowFlag(&setting->nOption[14]);
        m_pTipDlg->SetOnClosed([this] { ReturnKeyboardToView(); });
        m_pTipDlg->Show();
        LogPrintf("tip shown");
    }
}

void CMainFrame::OnFileOpen(wxCommandEvent&) { wxGetApp().OnFileOpen(); }

void CMainFrame::OnUpdaterQuit() {
    LogPrintf("the quit message came from updater.exe");
    m_bQuitByUpdater = true;
    OnAppExit();
}

void CMainFrame::OnStartUpdater() {
    {
        // A step a second; tests may ask for quicker steps.
        const char* period = std::getenv("QUORVANE_COUNTDOWN_MS");
        CUpdateCountdownDlg countdown(this, period && std::atoi(period) > 0 ? std::atoi(period) : 1000);
        const int result = countdown.ShowModal();
        LogPrintf("update countdown ended (%s)", result == wxID_OK ? "OK" : "closed");
    }
    if (IsBeingDeleted()) return;
    // The updater of the installation, not of this program's folder; it takes the reader by
    // its one quoted token.
    const std::string updater = ProductProgramPath(FindInstallFolder(), "Updater.exe");
    if (updater.empty() || platform::StartProcess({updater, "\"@app=Flatleaf.exe\""}) <= 0) {
        LogPrintf("the updater could not start from \"%s\"; the reader stays", updater.c_str());
        return;
    }
    Close();
}

void CMainFrame::OnWebReadFailed(const void* object) {
    LogPrintf("oh badbad");
    for (C2DViewerDoc* doc : wxGetApp().m_docManager.Documents()) {
        if (doc->GetLBFObject().get() != object || doc->IsClosing()) continue;
        if (!m_webFailReported.insert(doc).second) return;
        DoMessageBox(res::LoadString(61621), MB_ICONEXCLAMATION, this);
        return;
    }
}

void CMainFrame::OnAppExit(bool force) {
    C2DViewerApp& app = wxGetApp();
    if (C2DViewerDoc* doc = app.m_docManager.ActiveDocument()) {
        app.m_pSettings->Settings().SetLastPath(doc->GetFilePath());
        app.m_pSettings->Settings().SetLastTitle(doc->GetTitle());
    }
    Close(force);
}

int CMainFrame::BorderWidth() const { return m_bMaximised || m_bFullScreen ? 0 : kFrameBorder; }

std::vector<RECT> CMainFrame::MonitorRects(bool workAreas) const {
    std::vector<RECT> out;
    for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) {
        wxDisplay display(i);
        out.push_back(ToRect(workAreas ? display.GetClientArea() : display.GetGeometry()));
    }
    return out;
}

void CMainFrame::MaximiseOnOwnMonitor() {
    if (m_bMaximised) return;
    m_rcBeforeMaximise = RectOnScreen();
    m_bMaximised = true;
    SetSize(ToWx(MaximisedRect(ToRect(m_rcBeforeMaximise), MonitorRects(false), MonitorRects(true))));
    SetCaptionImages();
    LayoutClient();
    StackCaptionButtons();
    Refresh();
}

void CMainFrame::RestoreFromOwnMaximise() {
    if (!m_bMaximised) return;
    m_bMaximised = false;
    SetSize(m_rcBeforeMaximise);
    SetCaptionImages();
    LayoutClient();
    StackCaptionButtons();
    Refresh();
}

void CMainFrame::OnMaximizeRestore() {
    if (m_bFullScreen) return;
    if (m_bMaximised) RestoreFromOwnMaximise();
    else MaximiseOnOwnMonitor();
}

void CMainFrame::OnToggleFullScreen() {
    if (m_bFullScreen) {
        OnExitFullScreen();
        return;
    }
    if (!wxGetApp().m_docManager.ActiveDocument()) return;
    m_nSavedShowCmd = m_bMaximised ? 3 : 1;
    if (m_nSavedShowCmd == 1) m_rcSaved = RectOnScreen();
    m_bFullScreen = true;
    if (m_bMaximised) {
        m_bMaximised = false;
        m_rcSaved = m_rcBeforeMaximise;
    }
    ShowFullScreen(true, wxFULLSCREEN_ALL);
    SetCaptionImages();
    LayoutClient();
    StackCaptionButtons();
    Refresh();
}

void CMainFrame::OnExitFullScreen() {
    if (!m_bFullScreen) return;
    m_bFullScreen = false;
    ShowFullScreen(false);
    SetSize(m_rcSaved);
    if (m_nSavedShowCmd == 3) MaximiseOnOwnMonitor();
    SetCaptionImages();
    LayoutClient();
    StackCaptionButtons();
    Refresh();
}

CSearchBar* CMainFrame::MakeSearchBar() {
    if (m_pSearchBar) return m_pSearchBar;
    m_pSearchBar = new CSearchBar(this);
    m_pSearchBar->m_activeDocument = []() -> IViewerDocument* { return wxGetApp().m_docManager.ActiveDocument(); };
    m_pSearchBar->m_onHide = [this] { HideSearchBar(true); };
    m_pSearchBar->m_onResized = [this] {
        LayoutClient();
        Refresh();
    };
    m_pSearchBar->Hide();
    // It starts 300 pixels wide at the right, as the folder list does.
    const wxSize client = GetClientSize();
    m_pSearchBar->SetSize(client.x - 300, 0, 300, client.y);
    return m_pSearchBar;
}

bool CMainFrame::SearchBarShown() const { return m_pSearchBar && m_pSearchBar->IsShown(); }

void CMainFrame::HideSearchBar(bool hide) {
    if (hide) {
        if (!SearchBarShown()) return;
        m_pSearchBar->Reset();
        m_pSearchBar->Hide();
        LayoutClient();
        if (m_pClient) m_pClient->SetFocus();
        return;
    }
    MakeSearchBar();
    if (!m_pSearchBar->IsShown()) m_pSearchBar->Show();
    const int b = BorderWidth();
    const wxSize size = GetSize();
    const int width = size.x - 2 * b, height = size.y - 2 * b;
    const int barWidth = m_pSearchBar->GetSize().x > 1 ? m_pSearchBar->GetSize().x : 0;
    PanelLayout layout = SearchBarLayout(width, height, barWidth);
    m_pClient->SetSize(b, b, layout.clientWidth, height);
    m_pSearchBar->SetSize(b + layout.panel.left, b, layout.panel.right - layout.panel.left, height);
    Refresh();
}

wxWindow* CMainFrame::SearchBar() const { return m_pSearchBar; }

wxWindow* CMainFrame::FolderList() const { return m_pFolderList; }

bool CMainFrame::FolderListShown() const { return m_pFolderList && m_pFolderList->IsShown(); }

CFolderListBar* CMainFrame::MakeFolderList() {
    if (m_pFolderList) return m_pFolderList;
    m_pFolderList = new CFolderListBar(this, wxGetApp().m_nUseAgentString);
    m_pFolderList->m_documentsFolder = [] { return wxStandardPaths::Get().GetDocumentsDir().utf8_string(); };
    m_pFolderList->m_openDocument = [](const std::string& path) { wxGetApp().OpenDocumentFile(path); };
    m_pFolderList->m_isOpen = [](const std::string& path) { return wxGetApp().m_docManager.FindOpen(path) != nullptr; };
    m_pFolderList->m_onHide = [this] { ShowFolderList(true); };
    m_pFolderList->m_onResized = [this] {
        LayoutClient();
        Refresh();
    };
    m_pFolderList->Hide();
    // It starts 300 pixels wide at the right, as the search panel does.
    const wxSize client = GetClientSize();
    m_pFolderList->SetSize(client.x - 300, 0, 300, client.y);
    return m_pFolderList;
}

void CMainFrame::SearchText(IViewerDocument* doc, const std::string& text) {
    HideSearchBar(false);
    m_pSearchBar->SearchFor(doc, wxString::FromUTF8(text));
}

void CMainFrame::ShowFolderList(bool hide) {
    if (hide) {
        if (!FolderListShown()) return;
        m_pFolderList->Hide();
        LayoutClient();
        return;
    }
    MakeFolderList();
    if (m_pFolderList->IsShown()) return;
    m_pFolderList->Show();
    const int b = BorderWidth();
    const wxSize size = GetSize();
    const int listWidth = m_pFolderList->GetSize().x > 1 ? m_pFolderList->GetSize().x : 300;
    PanelLayout layout = FolderListLayout(size.x - 2 * b, size.y - 2 * b, listWidth);
    m_pClient->SetSize(b, b, layout.clientWidth, size.y - 2 * b);
    m_pFolderList->SetSize(b + layout.panel.left, m_bFullScreen ? 0 : b, listWidth, size.y - 2 * b);
    Refresh();
}

void CMainFrame::LayoutClient() {
    if (!m_pClient) return;
    const int b = BorderWidth();
    const wxSize size = GetSize();
    const int width = std::max(0, size.x - 2 * b), height = std::max(0, size.y - 2 * b);
    wxWindow* panel = SearchBarShown() ? static_cast<wxWindow*>(m_pSearchBar)
                      : FolderListShown() ? static_cast<wxWindow*>(m_pFolderList)
                                                 : nullptr;
    const int panelWidth = panel ? panel->GetSize().x : 0;
    const int clientWidth = ClientWidthBeside(width, panelWidth);
    m_pClient->SetSize(b, b, clientWidth, height);
    if (panel) panel->SetSize(b + width - panelWidth, b, panelWidth, height);
}

void CMainFrame::RefreshSidePanels() {
    if (SearchBarShown()) {
        m_pSearchBar->Show();
        if (m_pFolderList) m_pFolderList->Hide();
    } else if (FolderListShown()) {
        if (m_pSearchBar) m_pSearchBar->Hide();
        m_pFolderList->Show();
    }
    LayoutClient();
}

BarPlaces CMainFrame::StartBarPlaces() const {
    POINT m, p, v, s;
    wxGetApp().m_pSettings->GetBarPositions(&m, &p, &v, &s);
    return PlaceBars({m, p, v, s}, ToRect(RectOnScreen()), MonitorRects(false));
}

void CMainFrame::MoveBarsWithFrame(const wxRect& now) {
    if (m_rcBarsFollow.IsEmpty() || IsIconized()) return;  // no bars yet, or nothing on the screen
    if (now == m_rcBarsFollow || now.IsEmpty()) return;
    const std::vector<RECT> works = MonitorRects(!m_bFullScreen);  // full screen covers the panels too
    const int monitor = NearestMonitor(ToRect(now), works);
    const RECT screen = monitor >= 0 ? works[monitor] : ToRect(now);
    for (size_t i = 0; i < m_bars.size(); ++i) {
        wxWindow* bar = m_bars[i];
        if (!bar) continue;
        BarFollow& follow = m_barFollow[i];
        wxRect r = bar->GetScreenRect();
        // A bar the user has dragged since it was last placed is anchored where it now stands
        // (as the display has it: the toolkit's record can lag behind). A bar's place alone
        // cannot say so: while the window manager has yet to carry out our own last move of
        // it, the display still shows the old place.
        if (!follow.anchored || TakeUserDragged(bar)) {
            int x = 0, y = 0;
            if (auto* top = dynamic_cast<wxTopLevelWindow*>(bar);
                top && WindowOriginOnScreen(top, &x, &y) && (x != 0 || y != 0))
                r.SetPosition({x, y});
            follow.anchor = AnchorBar(ToRect(r), ToRect(m_rcBarsFollow));
            follow.anchored = true;
        }
        // Wrapped or unwrapped for the new width before it is placed at its anchor; a bar the
        // user put off the frame keeps its own rows.
        WrapBarToFrame(static_cast<int>(i), r.Intersects(m_rcBarsFollow) ? now.width : INT_MAX);
        r.SetSize(bar->GetSize());
        const POINT at = PlaceAnchoredBar(follow.anchor, r.width, r.height, ToRect(now), screen);
        bar->Move(at.x, at.y);
    }
    KeepBarsInFrame(now);
    // Sizes change seldom (maximise, full screen, a resize); a bar left behind is told from them.
    if (now.GetSize() != m_rcBarsFollow.GetSize())
        LogPrintf("bars follow the frame to %d,%d %dx%d", now.x, now.y, now.width, now.height);
    m_rcBarsFollow = now;
    // The notice popup stands on the frame's bottom-left corner wherever the frame goes (the
    // window manager may place the frame only after the popup showed).
    if (m_pNoticePopup && m_pNoticePopup->IsShown()) m_pNoticePopup->PlaceOnParent();
}

void CMainFrame::WrapBarToFrame(int slot, int frameWidth) {
    auto* floating = dynamic_cast<CNZMiniFrameWnd*>(slot <= kViewModeToolBar ? m_bars[slot] : nullptr);
    CToolBarEx* bar = floating ? floating->Bar() : nullptr;
    if (!bar || bar->Shape() != BarShape::Floating) return;
    const int own = m_barOwnRowWidth[slot] ? m_barOwnRowWidth[slot] : bar->MaxWidth();
    const int rows = RowWidthInFrame(bar->Items(), bar->Metrics(), own, frameWidth);
    if (rows != bar->MaxWidth()) {
        bar->RecalcLayout(rows);
        LogPrintf("bar rows: %s %s", bar->GetName().utf8_string().c_str(), rows == own ? "own width" : "frame width");
    }
    m_barOwnRowWidth[slot] = rows == own ? 0 : own;
}

void CMainFrame::KeepBarsInFrame(const wxRect& frame) {
    if (frame.IsEmpty()) return;
    std::vector<RECT> shown;
    std::vector<wxWindow*> bars;
    for (int i = kMainToolBar; i <= kViewModeToolBar; ++i) {
        wxWindow* floating = m_bars[i];
        if (!floating) continue;
        // Only bars over the frame are fitted to it: one the user put beside it stays as it is.
        const bool overFrame = floating->GetScreenRect().Intersects(frame);
        WrapBarToFrame(i, overFrame ? frame.width : INT_MAX);
        if (!overFrame || !floating->IsShown()) continue;
        wxRect r = floating->GetScreenRect();
        // A bar that starts over the frame but runs past its right edge comes back over it as
        // far as it fits; one the user hung out past the left edge stays there.
        if (r.x >= frame.x && r.GetRight() > frame.GetRight()) r.x = std::max(frame.x, frame.GetRight() + 1 - r.width);
        // A bar that stands above the frame's top grows upwards when it wraps, so its rows
        // stay off the pages as its one row did.
        const BarAnchor& anchor = m_barFollow[i].anchor;
        auto* bar = static_cast<CNZMiniFrameWnd*>(floating)->Bar();
        if (m_barFollow[i].anchored && m_barOwnRowWidth[i] && !anchor.fromBottom && !anchor.onFrameY && anchor.dy < 0) {
            const int oneRow = MiniFrameSizeFor(LayoutRows(bar->Items(), bar->Metrics(), m_barOwnRowWidth[i]).size).cy;
            const std::vector<RECT> works = MonitorRects(!m_bFullScreen);
            const int monitor = NearestMonitor(ToRect(frame), works);
            const int screenTop = monitor >= 0 ? works[monitor].top : frame.y;
            r.y = std::max(screenTop, std::max(screenTop, frame.y + anchor.dy) - (r.height - oneRow));
        }
        shown.push_back(ToRect(r));
        bars.push_back(floating);
    }
    const std::vector<POINT> at = SeparateBars(shown, ToRect(frame));
    for (size_t i = 0; i < bars.size(); ++i)
        if (bars[i]->GetScreenPosition() != wxPoint(at[i].x, at[i].y)) bars[i]->Move(at[i].x, at[i].y);
}

void CMainFrame::SetBarsAlpha(int alpha) {
    m_nBarsAlpha = alpha;
    for (wxWindow* bar : m_bars) {
        if (auto* floating = dynamic_cast<CNZMiniFrameWnd*>(bar)) floating->Bar()->SetBarAlpha(alpha);
        else if (auto* slider = dynamic_cast<CPageSlider*>(bar)) slider->SetAlpha(alpha);
        if (bar) LogPrintf("bar alpha: %s %d", bar->GetName().utf8_string().c_str(), alpha);
    }
    if (m_pCaptionStrip) m_pCaptionStrip->SetAlpha(alpha);
    if (m_pNoticePopup) m_pNoticePopup->SetAlpha(alpha);
}

void CMainFrame::ShowNoticePopup() {
    if (!m_pNoticePopup) {
        auto popup = std::make_unique<CNoticePopupDlg>();
        if (!popup->CreatePopup(this)) {
            LogPrintf("the notice popup could not be made");
            return;
        }
        m_pNoticePopup = popup.release();
        if (tagViewModeSetting* mode = wxGetApp().GetViewModeSetting()) m_pNoticePopup->SetShowFlag(&mode->nOption[13]);
    }
    m_pNoticePopup->SetAlpha(m_nBarsAlpha);
    m_pNoticePopup->PlaceOnParent();
    m_pNoticePopup->Show();
    m_pNoticePopup->Raise();
    LogPrintf("notice popup shown");
}

void CMainFrame::OnPaint(wxPaintEvent&) {
    const int b = BorderWidth();
    const wxSize size = GetSize();
    if (!b || !PaintReachesEdge(GetUpdateRegion(), size.x, size.y, 4)) return;
    wxPaintDC dc(this);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    for (int i = 0; i < 4; ++i) {
        const uint32_t c = kFrameLineColours[i];
        dc.SetPen(wxPen(wxColour((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF), 1));
        dc.DrawRectangle(i, i, size.x - 2 * i, size.y - 2 * i);
    }
}

void CMainFrame::OnSize(wxSizeEvent& e) {
    LayoutClient();
    StackCaptionButtons();
    Refresh();
    if (m_bResizing) ShowSizeNote();
    e.Skip();
}

void CMainFrame::OnMove(wxMoveEvent& e) {
    StackCaptionButtons();
    e.Skip();
}

void CMainFrame::ShowSizeNote() {
    if (!m_pNote) return;
    const wxSize size = GetSize();
    m_pNote->SetText(SizeNoteText(size.x, size.y));
    const wxPoint at = wxGetMousePosition() + wxPoint(kNoteOffsetX, kNoteOffsetY);
    m_pNote->ShowAt(at.x, at.y);
    if (!m_pNote->IsShown()) m_pNote->Show();
}

void CMainFrame::OnMouse(wxMouseEvent& e) {
    const wxSize size = GetSize();
    const FrameHit hit = FrameHitTest(size.x, size.y, e.GetX(), e.GetY(), BorderWidth() > 0);
    if (e.Moving() || e.Dragging()) {
        switch (hit) {
            case FrameHit::Caption: SetCursor(wxCursor(wxCURSOR_SIZING)); break;
            case FrameHit::Left: case FrameHit::Right: SetCursor(wxCursor(wxCURSOR_SIZEWE)); break;
            case FrameHit::Bottom: SetCursor(wxCursor(wxCURSOR_SIZENS)); break;
            case FrameHit::TopLeft: case FrameHit::BottomRight: SetCursor(wxCursor(wxCURSOR_SIZENWSE)); break;
            case FrameHit::TopRight: case FrameHit::BottomLeft: SetCursor(wxCursor(wxCURSOR_SIZENESW)); break;
            default: SetCursor(wxNullCursor); break;
        }
        return;
    }
    if (!e.LeftDown() || hit == FrameHit::Client) {
        e.Skip();
        return;
    }
    const wxPoint screen = ClientToScreen(e.GetPosition());
    if (hit != FrameHit::Caption) m_bResizing = true;
    BeginWindowDrag(this, hit, screen.x, screen.y);
}

void CMainFrame::OnCharHook(wxKeyEvent& e) {
    const int key = e.GetKeyCode();
    if (e.AltDown() && !e.ControlDown() && (key == WXK_RETURN || key == WXK_NUMPAD_ENTER)) {
        if (m_bFullScreen) OnExitFullScreen();
        else OnToggleFullScreen();
        return;
    }
    // The start-up tip answers Escape and Enter while it is up, even when the window manager
    // left the keyboard with the frame: they close the box and turn no page behind it.
    const bool closesTip = key == WXK_ESCAPE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER;
    if (closesTip && !e.HasAnyModifiers() && m_pTipDlg && m_pTipDlg->IsShown()) {
        if (key == WXK_ESCAPE) m_pTipDlg->Dismiss();
        else m_pTipDlg->OnOK();
        return;
    }
    if (key == WXK_F1 && !e.HasAnyModifiers()) {
        OnHelpFile(32815);
        return;
    }
    if (e.RawControlDown() && !e.AltDown() && (key == 'A' || key == 'C')) {
        if (auto* edit = dynamic_cast<wxTextCtrl*>(FindFocus())) {
            // In an edit both keys act on the edit's own text.
            if (key == 'A') edit->SelectAll();
            else edit->Copy();
            return;
        }
        wxCommandEvent command(wxEVT_MENU, key == 'A' ? ID_EDIT_SELECT_ALL : ID_EDIT_COPY);
        ProcessWindowEvent(command);
        return;
    }
    e.Skip();
}

void CMainFrame::OnUpdateUI(wxUpdateUIEvent& e) {
    const int id = e.GetId();
    if (CommandForWxId(id) != id) {  // a stand-in: answered under its command id
        e.Skip();
        return;
    }
    if (ApplyUpdateRule(id, e)) return;
    if (id == ID_SEARCH_BAR) e.Check(SearchBarShown());
    else if (id == ID_FOLDER_LIST) e.Check(FolderListShown());
    else if (id >= 20000 && id <= 21000) e.Enable(true);
    e.Skip();
}

void CMainFrame::OnReaderMessage(CReaderMessageEvent& e) {
    switch (e.Message()) {
        case WM_EXIT_FULLSCREEN:
            OnExitFullScreen();
            break;
        default:
            e.Skip();
            break;
    }
}

int CMainFrame::ShowCommand() {
    if (IsIconized()) return 2;
    if (m_bMaximised) return 3;
    return 1;
}

void CMainFrame::RestoreFromMaximised() {
    wxCommandEvent command(wxEVT_MENU, ID_MAXIMIZE_RESTORE);
    ProcessWindowEvent(command);
}

void CMainFrame::RestoreFromMinimised() { Iconize(false); }

RECT CMainFrame::WindowRect() { return ToRect(RectOnScreen()); }

// The toolkit's record of where the frame stands can lag behind the window manager's placement
// (it can read 0,0 for a frame elsewhere until the frame moves again), so the place is asked
// of the display; the size is the toolkit's. A frame the window manager has not placed yet
// reads 0,0 on the display while the record holds the place asked for, so 0,0 from the
// display is not taken over the record.
wxRect CMainFrame::RectOnScreen() const {
    wxRect r = GetRect();
    int x = 0, y = 0;
    if (WindowOriginOnScreen(this, &x, &y) && (x != 0 || y != 0)) r.SetPosition({x, y});
    return r;
}

void CMainFrame::OnClose(wxCloseEvent& event) {
    C2DViewerApp& app = wxGetApp();
    // A book is opening, inside its loading window's loop: the frame and the book's window
    // stay until the open has ended (its road still uses them), and the close follows then.
    if (app.m_docManager.IsOpening()) {
        if (!m_bCloseAfterOpen) LogPrintf("close asked while a book opens; it follows the open");
        m_bCloseAfterOpen = true;
        m_bCloseAfterOpenForced = m_bCloseAfterOpenForced || !event.CanVeto();
        // The open is given up (a slow or stalled server would hold the close for as long as
        // its bounds): its loading window goes, as when the user closes it.
        if (wxWindow* loading = wxWindow::FindWindowById(IDD_LOAD_PROGRESS)) {
            LogPrintf("the open is given up for the close");
            loading->Close();
        }
        if (event.CanVeto()) event.Veto();
        return;
    }
    m_bCloseAfterOpen = false;
    if (!app.m_docManager.PrepareCloseAll()) {
        if (event.CanVeto()) {
            event.Veto();
            return;
        }
    }
    if (m_bFullScreen) OnToggleFullScreen();
    // The bars' places; an empty slot keeps the stored place.
    POINT stored[4];
    app.m_pSettings->GetBarPositions(&stored[0], &stored[1], &stored[2], &stored[3]);
    // (0, 0) is what the toolkit reports for a floating window it has not been told the place
    // of since it was mapped: the display is asked then. (0, 0) also means "default place",
    // so a place still unknown keeps the place read.
    for (int i = 0; i < 4; ++i) {
        if (!m_bars[i]) continue;
        wxPoint at = m_bars[i]->GetPosition();
        if (at == wxPoint(0, 0) && m_bars[i]->IsTopLevel())
            WindowOriginOnScreen(static_cast<wxTopLevelWindow*>(m_bars[i]), &at.x, &at.y);
        if (at != wxPoint(0, 0)) stored[i] = {at.x, at.y};
    }
    app.m_pSettings->SetBarPositions(stored[0].x, stored[0].y, stored[1].x, stored[1].y, stored[2].x, stored[2].y,
                                     stored[3].x, stored[3].y);
    app.m_pSettings->SaveWindowState(*this);
    Iconize(true);
    // Documents save into their files on close; the instance mutex goes only after that, so
    // a new reader never opens a book this one is still writing.
    // A search of the find-in-files dialog ends before the frame goes.
    if (m_pFindInFiles) m_pFindInFiles->Shutdown(kSearchShutdownMs);
    app.m_docManager.CloseAll();
    m_channel.Close();
    app.ReleaseInstanceMutex();
    m_bClosed = true;
    if (m_pCaptionStrip) m_pCaptionStrip->Destroy();
    m_pCaptionStrip = nullptr;
    m_captions.fill(nullptr);
    LogPrintf("destroy");
    Destroy();
}
