/*
 * Joins a wx window to the group view core. Mouse, key, size and paint events go down to the core,
 * and the core calls back through the Actions set in the constructor for repaints, focus, cursors,
 * memo notes and media players. The core starts late: the first BuildUnits, Activate, Navigate or
 * GoToUnit runs InitialUpdate, which sets m_bInitialised, and the input handlers pass events on
 * only after that. DetachDocument ends the tie to the document and leaves m_pDocument null, so
 * code that reaches the document tests the pointer first.
 */
#include "reader/groupview/wx/group_view.h"

#include <wx/dcclient.h>
#include <wx/menu.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "reader/common/reader_log.h"
#include "reader/document/annotation.h"
#include "reader/document/viewer_doc.h"
#include "reader/pageview/page_view_core.h"
#include "reader/pageview/wx/memo_wnd.h"
#include "reader/pageview/media_host.h"
#include "reader/pageview/wx/view_frame.h"
#include "reader/pageview/wx/viewer_view.h"
#include "reader/pageview/wx/wx_view_timers.h"
#include "reader/records/toolbar_state.h"
#include "reader/records/view_mode_rules.h"
#include "reader/ui/menu_ids.h"
#include "reader/ui/shell_controls.h"
#include "reader/ui/wx_clipboard.h"
#include "reader/ui/wx_paint.h"
#include "res/menu_resource.h"
#include "res/resource_library.h"

using groupview::CGroupViewCore;
using groupview::GroupKey;

namespace {

// The page view's cursor kinds of each tool (0 none: the arrow): bookmark 1188, scribble 1214,
// light pen 1190, underline 1195, memo 1201, eraser 1215.
constexpr int kToolCursorKinds[] = {13, 3, 7, 4, 5, 6, 8};
// Shown while the frame is in capture mode, whatever tool is set.
constexpr int kCrossCursorKind = 11;
// The group view's sub-menu of menu 1147.
constexpr size_t kContextSubMenu = 4;

// Keypad keys give the same result as their main-block twins. Other is the answer for a key the
// view has no use for, and OnKey then passes the event on.
GroupKey GroupKeyOf(int code) {
    switch (code) {
    case WXK_RETURN: case WXK_NUMPAD_ENTER: return GroupKey::Enter;
    case WXK_SPACE: return GroupKey::Space;
    case WXK_PAGEUP: case WXK_NUMPAD_PAGEUP: return GroupKey::PageUp;
    case WXK_PAGEDOWN: case WXK_NUMPAD_PAGEDOWN: return GroupKey::PageDown;
    case WXK_HOME: case WXK_NUMPAD_HOME: return GroupKey::Home;
    case WXK_END: case WXK_NUMPAD_END: return GroupKey::End;
    case WXK_LEFT: case WXK_NUMPAD_LEFT: return GroupKey::Left;
    case WXK_RIGHT: case WXK_NUMPAD_RIGHT: return GroupKey::Right;
    case WXK_UP: case WXK_NUMPAD_UP: return GroupKey::Up;
    case WXK_DOWN: case WXK_NUMPAD_DOWN: return GroupKey::Down;
    default: return GroupKey::Other;
    }
}

}  // namespace

// wxWANTS_CHARS lets Enter and the arrow keys reach OnKey instead of being taken for moving
// between controls. The core gets plain pointers to the frame and the timers, which this window
// owns, so both are made before it. The document may be null; nothing is registered with it then.
CGroupView::CGroupView(wxWindow* parent, C2DViewerDoc* doc)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS),
      m_pDocument(doc),
      m_frame(MakeViewFrame(parent)),
      m_timers(std::make_unique<WxViewTimers>(
          [this](int id) {
              // The timers are made before the core, so a tick has to test that the core is there.
              if (m_core) m_core->OnTimer(id);
          },
          WxViewTimers::Mode::Repeat)) {
    m_core = std::make_unique<CGroupViewCore>(doc, m_frame.get(), m_timers.get());
    CGroupViewCore::Actions& a = m_core->m_actions;
    // The counters are child windows with their own painting, so their new values are handed over
    // here and not in OnPaint.
    a.invalidate = [this] {
        ApplyCounters();
        Refresh(false);
    };
    // A view that is not on the screen must not pull the focus away from the one that is.
    a.takeFocus = [this] {
        if (IsShownOnScreen()) SetFocus();
    };
    a.captureMode = [this] { return m_frame->IsCaptureMode(); };
    a.putImage = [](const gfx::Image& area) { return WxPictureClipboard().PutImage(area); };
    // A null page means the memo has no place on the screen, so its note is hidden. Otherwise the
    // page's place is turned from a size into edges: x 20 and width 300 give left 20 and right
    // 320. The zoom is set in both cases.
    a.placeMemo = [](CAnnotation* annotation, float zoom, const groupview::GroupRect* page) {
        auto* memo = static_cast<CMemoAnnotation*>(annotation);
        memo->SetRatio(zoom);
        if (!page) {
            memo->ShowNoteWindow(false);
            return;
        }
        memo->ShowNoteWindow(true);
        memo->SetViewRect(RECT{page->x, page->y, page->x + page->width, page->y + page->height});
    };
    // A memo made here gets its note over this view, at the press within its page.
    a.createNote = [this](CAnnotation* annotation, int x, int y, const groupview::GroupRect& page) {
        // False tells the core that no note was made. TakeNotes runs first so that the document's
        // page notes belong to this view before a new one joins them.
        if (!m_pDocument || !m_noteHost) return false;
        TakeNotes();
        auto* memo = static_cast<CMemoAnnotation*>(annotation);
        if (!memo->CreateNoteWindow(x, y, page.x, page.y, page.width, page.height, m_noteHost.get())) return false;
        memo->ShowNoteWindow(true);
        if (NoteWindow* note = memo->GetNoteWindow()) note->SetFocusToEdit();
        LogPrintf("group view: memo on page %d at %d,%d", memo->m_nPage, x, y);
        return true;
    };
    a.showMessage = [this](int id) {
        // Not from inside the paint that made the copy.
        CallAfter([this, id] {
            if (m_frame) m_frame->ShowMessage(id, 0, 0);
        });
    };
    // The clamp keeps the index inside the seven cursor kinds: tool 9 takes the last one, 8, and
    // tool -1 takes the first, 13.
    a.setCursor = [this](int tool) {
        m_nCursorKind = kToolCursorKinds[std::clamp(tool, 0, 6)];
        SetCursor(m_cursors.ForKind(m_nCursorKind));
    };
    a.log = [](const std::string& line) { LogPrintf("group view: %s", line.c_str()); };
    a.showPageMedia = [this](const std::vector<groupview::DrawnPage>& pages) { ShowPageMedia(pages); };
    const std::string bookmarkFace = res::LoadString(groupview::kStringBookmarkFace);
    m_core->SetFaces("Arial", "Tahoma", bookmarkFace.empty() ? "Sans" : bookmarkFace);

    // The region counter runs down the right edge, the unit counter along the bottom.
    m_pRegionCounter = new CTextProgressCtrl(this, groupview::kRegionCounterId, wxPoint(0, 0), wxSize(10, 10), true);
    m_pUnitCounter = new CTextProgressCtrl(this, groupview::kUnitCounterId, wxPoint(0, 0), wxSize(10, 10), false);

    if (m_pDocument) {
        // A note's delete button removes its memo after the button's own event, and only if
        // the memo is still the document's by then.
        m_noteHost = std::make_unique<CPageNoteHost>(
            this, [this] { return m_pDocument ? &m_pDocument->GetAnnotations() : nullptr; },
            [this](CMemoAnnotation* memo) {
                // The memo is only compared by address until a live annotation matches it, because
                // it may have been deleted before this deferred call runs. It must not be
                // dereferenced before the match.
                CallAfter([this, memo] {
                    if (!m_pDocument || m_pDocument->IsClosing()) return;
                    for (const auto& a : m_pDocument->GetAnnotations())
                        if (a.get() == memo) {
                            LogPrintf("group view: memo on page %d deleted", memo->m_nPage);
                            // The loop must end here, since the removal may change the list it is
                            // walking.
                            m_pDocument->RemoveAnnotation(memo);
                            Refresh(false);
                            return;
                        }
                });
            });
        // The document now holds this window under two roles. DetachDocument has to undo both
        // before the window goes.
        m_pDocument->RegisterView(DocViewSlot::Group, this);
        m_pDocument->RegisterNavigator(DocViewSlot::Group, this);
    }
    // Tells wx that OnPaint draws the whole background, so every path through OnPaint has to cover
    // the window, also when there is no picture yet.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CGroupView::OnPaint, this);
    Bind(wxEVT_SIZE, &CGroupView::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &CGroupView::OnMouse, this);
    Bind(wxEVT_LEFT_UP, &CGroupView::OnMouse, this);
    Bind(wxEVT_MOTION, &CGroupView::OnMouse, this);
    Bind(wxEVT_MOUSEWHEEL, &CGroupView::OnMouse, this);
    Bind(wxEVT_RIGHT_UP, &CGroupView::OnContextMenu, this);
    // A drag taken away by another window ends its stroke there.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) {
        if (m_core) m_core->FinishStroke();
    });
    // The kind is worked out afresh at each request, so capture mode shows the cross even while
    // m_nCursorKind still holds the tool's cursor. Before the first update wx picks the cursor
    // itself.
    Bind(wxEVT_SET_CURSOR, [this](wxSetCursorEvent& e) {
        if (!m_bInitialised || !m_core) {
            e.Skip();
            return;
        }
        const int kind = m_frame->IsCaptureMode() ? kCrossCursorKind
                                                  : kToolCursorKinds[std::clamp(m_core->GetAnnotationTool(), 0, 6)];
        e.SetCursor(m_cursors.ForKind(kind));
    });
    // Menu ids are turned back into the program's command numbers here, the reverse of
    // WxIdForCommand in OnContextMenu.
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) { RunMenuCommand(CommandForWxId(e.GetId())); });
    Bind(wxEVT_KEY_DOWN, &CGroupView::OnKey, this);
}

// The mouse is given back first, as wx does not allow a window to go while it holds the capture.
// DetachDocument has to run while the core still stands, because it calls into it.
CGroupView::~CGroupView() {
    if (HasCapture()) ReleaseMouse();
    *m_alive = false;
    DetachDocument();
    DropMediaPlayers();
    m_timers.reset();
    m_core.reset();
}

// May be called more than once; later calls return at the first test. The pointer is cleared last
// because the steps before need the document: ReleaseNotes reads its annotations, and destroying a
// player writes to the media item it belongs to.
void CGroupView::DetachDocument() {
    if (!m_pDocument) return;
    ReleaseNotes();
    m_pDocument->UnregisterNavigator(DocViewSlot::Group, this);
    m_pDocument->UnregisterView(DocViewSlot::Group, this);
    if (m_core) m_core->Detach();
    DropMediaPlayers();
    m_pDocument = nullptr;
}

// Does nothing when this view already holds the notes, so callers need not check. The setter takes
// both hosts at once, so the reflow host is read and passed back unchanged. The new host is set
// before the existing notes are moved to it.
void CGroupView::TakeNotes() {
    if (!m_pDocument || !m_noteHost || m_pDocument->PageNoteHost() == m_noteHost.get()) return;
    m_pDocument->SetNoteWindowHosts(m_noteHost.get(), m_pDocument->ReflowNoteHost());
    MovePageNotes(m_pDocument->GetAnnotations(), m_noteHost.get());
}

// Acts only while this view is the one holding the notes. If another view has taken them since,
// clearing the host would take them away from that view.
void CGroupView::ReleaseNotes() {
    if (!m_pDocument || !m_noteHost || m_pDocument->PageNoteHost() != m_noteHost.get()) return;
    m_pDocument->SetNoteWindowHosts(nullptr, m_pDocument->ReflowNoteHost());
    // The host is read again after the change, so the notes go to whatever the document names now.
    MovePageNotes(m_pDocument->GetAnnotations(), m_pDocument->PageNoteHost());
}

// The media host is shared by the document's views, so only the players made for this window are
// destroyed. It compares views as void pointers, and this class has several bases, so the cast to
// wxWindow has to be the same here and in ShowPageMedia.
void CGroupView::DropMediaPlayers() {
    if (m_media) m_media->DestroyPlayersOf(static_cast<wxWindow*>(this));
    m_media.reset();
}

// Goes through all the document's media items and not just those on the drawn pages, because an
// item whose page is no longer drawn may still have a player to hide.
void CGroupView::ShowPageMedia(const std::vector<groupview::DrawnPage>& pages) {
    if (!m_pDocument || !m_core) return;
    if (!m_media) m_media = CMediaHost::ForDocument(*m_pDocument, &C2DViewerView::ReaderMediaServices);
    CMediaHost::TextFrame f;
    f.kind = CMediaHost::TextView::Group;
    f.view = static_cast<wxWindow*>(this);
    f.currentPage = pages.empty() ? 0 : pages.front().page;  // the first drawn page is the current one
    // The repaint callback can be kept by a link lookup or a model read that ends after this view
    // has gone. It holds its own share of the flag, so it can read it then without touching the
    // window.
    std::shared_ptr<bool> alive = m_alive;
    f.repaint = [this, alive] {
        if (*alive) Refresh(false);
    };
    f.invalidateView = f.repaint;
    const double zoom = m_core->Fit().zoom;
    const wxSize client = GetClientSize();
    for (const auto& owned : m_pDocument->GetMediaList()) {
        tagMediaObject* item = owned.get();
        if (!item) continue;
        auto page = std::find_if(pages.begin(), pages.end(), [item](const groupview::DrawnPage& p) { return p.page == item->page; });
        bool shown = false;
        if (page != pages.end()) {
            // Item edges are scaled, cut to whole pixels and moved to the page's place. With zoom
            // 1.5 and the page at 20,10, an item at left 100, top 50 lands at 170,85.
            const players::HostRect r{static_cast<int>(item->left * zoom) + page->rect.x,
                                      static_cast<int>(item->top * zoom) + page->rect.y,
                                      static_cast<int>(item->right * zoom) + page->rect.x,
                                      static_cast<int>(item->bottom * zoom) + page->rect.y};
            // An item that only touches the window's edge counts as outside: in a client area 800
            // wide, a left edge of 800 is hidden and 799 is shown.
            if (r.right > 0 && r.bottom > 0 && r.left < client.x && r.top < client.y)
                shown = m_media->ShowTextItem(*m_pDocument, *item, r, f);
        }
        // Reached also when ShowTextItem refused an item on a drawn page, for example a link
        // without an answer. For an item without a player it does nothing.
        if (!shown) m_media->HideTextItem(*item, f);
    }
}

// Runs its body once. While the document is closing or gone it leaves the flag unset, so callers
// must test m_bInitialised afterwards. The flag is set before the core starts, so a nested call
// returns at once.
void CGroupView::InitialUpdate() {
    if (m_bInitialised || !m_pDocument || m_pDocument->IsClosing()) return;
    m_bInitialised = true;
    for (CTextProgressCtrl* counter : {m_pUnitCounter, m_pRegionCounter}) {
        counter->SetShowText(false);
        counter->SetTextAlign(1);
    }
    // Blue bars (the counters take 0xRRGGBB), the region counter's bar white on blue.
    m_pUnitCounter->SetBarColor(0x0000FF);
    m_pRegionCounter->SetBkColor(0x0000FF);
    m_pRegionCounter->SetBarColor(0xFFFFFF);
    m_cursors.Load(res::Active().get());
    m_core->OnInitialUpdate();
    m_core->SetAnnotationTool(m_frame->AnnotationTool());
    const wxSize size = GetClientSize();
    // The window may have no size yet, so the core gets at least 1 by 1. PlaceCounters skips an
    // empty window, and OnSize places the counters once there is a real size.
    m_core->OnSize(std::max(1, size.x), std::max(1, size.y), true);
    PlaceCounters();
}

void CGroupView::BuildUnits() {
    InitialUpdate();
    if (m_bInitialised) m_core->BuildUnits();
}

// Runs when the view is shown, also for a book that is not in front. The notes, size, counters and
// document's view mode are brought up to date in both cases, but the frame's menus, buttons and
// tools are shared between books and follow only the front one.
void CGroupView::Activate() {
    InitialUpdate();
    if (!m_bInitialised || !m_pDocument || m_pDocument->IsClosing()) return;
    const bool front = m_frame->IsFrontBook();
    if (front) {
        if (m_frame->IsCaptureMode()) {
            m_frame->SendFrameCommand(pageview::kCmdCaptureMode);
        } else {
            m_frame->RestorePointerMode(0);
            if (const int tool = m_frame->AnnotationTool()) m_frame->RestoreAnnotationTool(tool);
        }
    }
    TakeNotes();
    const wxSize size = GetClientSize();
    // An empty client area is not passed on, so the core keeps its last usable size.
    if (size.x > 0 && size.y > 0) m_core->OnSize(size.x, size.y, false);
    m_core->OnActivateView();
    PlaceCounters();
    m_pDocument->SetViewMode(groupview::kViewMode);
    if (front) {
        m_frame->UpdateMenusForViewMode(groupview::kViewMode);
        m_frame->EnableReflowButtons(m_pDocument->IsReflowViewEnable() && m_pDocument->HasTextLayer());
        m_frame->CheckViewModeButton(CViewModeToolBarState::SlotOfMode(groupview::kViewMode));
        m_frame->SetNonPageView(true);
        m_frame->HidePageSlider();
        m_frame->CheckViewModeCommand(ID_VIEW_GROUP);
        m_frame->UpdateNavigationTexts(groupview::kViewMode);
    }
    ApplyCounters();
    TakeFocus();
    Refresh(false);
}

void CGroupView::SetAnnotationTool(int tool) {
    if (m_core) m_core->SetAnnotationTool(tool);
}

// The core gets the right click first, because HasSelectedMark, which decides below what the menu
// offers, depends on what lies under the pointer. The chosen command comes back through the
// wxEVT_MENU binding to RunMenuCommand.
void CGroupView::OnContextMenu(wxMouseEvent& e) {
    if (!m_bInitialised || !m_pDocument || m_pDocument->IsClosing()) return;
    m_core->OnRButtonUp(e.GetX(), e.GetY());
    std::shared_ptr<res::ResourceLibrary> library = res::Active();
    std::optional<res::MenuItem> loaded = library ? res::LoadMenu(*library, 1147) : std::nullopt;
    // The sub-menu is taken by index 4, so the menu needs at least five entries.
    if (!loaded || loaded->items.size() <= kContextSubMenu) {
        LogPrintf("group view: menu 1147 has no sub-menu %zu", kContextSubMenu);
        return;
    }
    wxMenu menu;
    for (const res::MenuItem& item : loaded->items[kContextSubMenu].items) {
        if (item.kind == res::MenuItem::Kind::Separator) {
            menu.AppendSeparator();
            continue;
        }
        if (item.kind != res::MenuItem::Kind::Command) continue;
        menu.Append(WxIdForCommand(item.id), wxString::FromUTF8(item.label));
        // The mark's commands act on the mark under the pointer.
        const bool markItem = item.id == 32829 || item.id == 32821 || item.id == 32822;
        if (markItem && !m_core->HasSelectedMark()) menu.Enable(WxIdForCommand(item.id), false);
    }
    LogPrintf("group view: context menu, mark %d", m_core->HasSelectedMark() ? 1 : 0);
    PopupMenu(&menu, e.GetPosition());
}

// The document is tested again because it may have begun closing while the menu was open. Commands
// other than the two unit steps are offered to the core, which returns false for those it does not
// know.
void CGroupView::RunMenuCommand(int command) {
    if (!m_bInitialised || !m_pDocument || m_pDocument->IsClosing()) return;
    if (command == 32903) m_core->PrevUnit();
    else if (command == 32904) m_core->NextUnit();
    else if (!m_core->OnMarkCommand(command)) LogPrintf("group view: command %d is not handled here", command);
}

void CGroupView::NextUnit() {
    if (m_bInitialised) m_core->NextUnit();
}

void CGroupView::PrevUnit() {
    if (m_bInitialised) m_core->PrevUnit();
}

// Navigation may come before the view was ever shown, so this and GoToUnit start the core
// themselves. Zero is returned when it could not start.
int CGroupView::Navigate(int command, int value) {
    InitialUpdate();
    return m_bInitialised ? m_core->Navigate(command, value) : 0;
}

void CGroupView::GoToUnit(const DocSearchHit& hit) {
    InitialUpdate();
    if (m_bInitialised) m_core->GoToUnit(hit);
}

void CGroupView::ShowSearchHit(int first, int count) {
    if (m_bInitialised) m_core->SetHighlight(first, count);
}

void CGroupView::TakeFocus() {
    if (IsShownOnScreen()) SetFocus();
}

// A start of -1 with a count of 0 stands for no highlight.
void CGroupView::ClearSelection() {
    if (m_bInitialised) m_core->SetHighlight(-1, 0);
}

void CGroupView::OnPageDecoded(int page, int status) {
    if (m_bInitialised) m_core->OnPageDecoded(page, status);
}

// Unlike the calls around it, this one goes through before the first update as well, so the core
// hears of every removal while it exists.
void CGroupView::OnAnnotationRemoved(const CAnnotation* annotation) {
    if (m_core) m_core->OnAnnotationRemoved(annotation);
}

// Each counter is touched only when its state differs from the one last shown. This runs at every
// invalidate, so without that test the counters would be redrawn each time the page is.
void CGroupView::ApplyCounters() {
    if (!m_core) return;
    auto apply = [](CTextProgressCtrl* counter, const groupview::CounterState& state, groupview::CounterState& shown) {
        if (!counter || state == shown) return;
        shown = state;
        counter->SetRange(state.low, state.high);
        counter->SetPos(state.pos);
        counter->SetLabel(wxString::FromUTF8(state.text));
        counter->Refresh(false);
    };
    apply(m_pUnitCounter, m_core->UnitCounter(), m_shownUnit);
    apply(m_pRegionCounter, m_core->RegionCounter(), m_shownRegion);
}

// In a window of 800 by 600 with thickness t, the region counter stands at x 800 - t with height
// 600 - t, and the unit counter at y 600 - t with width 800 - t. The corner square where they
// would meet is left free.
void CGroupView::PlaceCounters() {
    const wxSize size = GetClientSize();
    const int t = groupview::kCounterThickness;
    if (size.x <= 0 || size.y <= 0) return;
    m_pRegionCounter->SetSize(std::max(size.x - t, 0), 0, t, std::max(size.y - t, 1));
    m_pUnitCounter->SetSize(0, std::max(size.y - t, 0), std::max(size.x - t, 1), t);
    m_pRegionCounter->Show();
    m_pUnitCounter->Show();
}

// The skin's picture is copied only when its file name changes, while the view setting is handed
// over at every paint. Until the core has a surface, the window is filled with plain grey.
void CGroupView::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    const IViewFrame::Skin skin = m_frame->CurrentSkin();
    if (m_core && skin.file != m_skinName) {
        m_skinName = skin.file;
        m_core->SetBackgroundImage(CopySkinPicture(skin), skin.file);
    }
    if (m_core) m_core->SetViewSetting(m_frame->GetViewModeSetting());
    gfx::Surface* surface = m_bInitialised ? m_core->Paint() : nullptr;
    if (!surface) {
        dc.SetBackground(wxBrush(wxColour(0x5A, 0x5A, 0x5A)));
        dc.Clear();
        return;
    }
    PaintSurface(dc, *surface, true);
    LogState();
}

// Called at the end of every successful paint, so the line is compared with the last one and
// written only when something moved or changed.
void CGroupView::LogState() {
    // What a report of a misplaced page or a wrong count needs: the counters, the page and
    // where the fitted page lies on the screen.
    const groupview::UnitFit& fit = m_core->Fit();
    const wxPoint at = ClientToScreen(wxPoint(0, 0));
    char line[256];
    std::snprintf(line, sizeof line, "group view: unit %s region %s page %d fit %d,%d,%d,%d zoom %.4f at %d,%d content %dx%d",
                  m_core->UnitCounter().text.c_str(), m_core->RegionCounter().text.c_str(), m_core->CurrentPage(),
                  at.x + fit.offsetX, at.y + fit.offsetY, fit.width, fit.height, fit.zoom, at.x, at.y, m_core->ContentWidth(),
                  m_core->ContentHeight());
    // The marks are added to a string and not to the fixed buffer, so a long list of them is not
    // cut off.
    std::string state = line;
    // The bookmark marks drawn, on the screen.
    for (const auto& [mark, r] : m_core->BookmarkMarks())
        state += " mark " + std::to_string(at.x + r.x) + "," + std::to_string(at.y + r.y) + "," + std::to_string(r.width) +
                 "," + std::to_string(r.height);
    if (state == m_loggedState) return;
    m_loggedState = state;
    LogPrintf("%s", state.c_str());
}

// Skipping the event lets wx do its own work on the resize as well.
void CGroupView::OnSize(wxSizeEvent& event) {
    const wxSize size = GetClientSize();
    if (m_bInitialised && size.x > 0 && size.y > 0) {
        // A book behind another keeps its size until it is in front again.
        m_core->OnSize(size.x, size.y, m_frame->IsFrontBook() && IsShown());
        PlaceCounters();
    }
    Refresh(false);
    event.Skip();
}

void CGroupView::OnMouse(wxMouseEvent& e) {
    if (!m_bInitialised || !m_pDocument || m_pDocument->IsClosing()) {
        // A button released while the document closes must still give the mouse back, or this
        // window would go on receiving all mouse input.
        if (e.GetEventType() == wxEVT_LEFT_UP && HasCapture()) ReleaseMouse();
        e.Skip();
        return;
    }
    const wxEventType type = e.GetEventType();
    if (type == wxEVT_LEFT_DOWN) {
        SetFocus();
        // The capture keeps a drag coming here after the pointer leaves the window. The test keeps
        // captures and releases in pairs.
        if (!HasCapture()) CaptureMouse();
        m_core->OnLButtonDown(e.GetX(), e.GetY());
    } else if (type == wxEVT_LEFT_UP) {
        // The mouse is given back before the core acts, so whatever it opens in answer does not
        // meet a held mouse.
        if (HasCapture()) ReleaseMouse();
        m_core->OnLButtonUp(e.GetX(), e.GetY());
    } else if (type == wxEVT_MOTION) {
        m_core->OnMouseMove(e.GetX(), e.GetY(), e.LeftIsDown());
    } else if (type == wxEVT_MOUSEWHEEL) {
        m_core->OnMouseWheel(e.GetWheelRotation());
    }
}

// A key with any modifier, Shift included, is passed on, so combinations stay free for shortcuts.
// A key handled here is not skipped and goes no further.
void CGroupView::OnKey(wxKeyEvent& e) {
    const GroupKey key = GroupKeyOf(e.GetKeyCode());
    if (!m_bInitialised || key == GroupKey::Other || e.HasAnyModifiers()) {
        e.Skip();
        return;
    }
    m_core->OnKeyDown(key);
}
