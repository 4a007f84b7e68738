/*
 * Wires the reflow mode of the reader to wx: a text column, a strip of pages beside it, and a
 * window holding both in a splitter. Layout, selection and scrolling are decided in two cores; the
 * windows here hand them sizes, keys, mouse and scroll events, and the cores answer through
 * callbacks in m_actions that repaint, move the scroll bar or reach the other pane. Column and
 * strip tell each other the current page. In each pane m_bInitialised keeps events from the core
 * until InitialUpdate has run, and DetachDocument clears it again.
 */
#include "reader/reflow/wx/reflow_column_views.h"

#include <wx/dcclient.h>
#include <wx/menu.h>
#include <wx/scrolbar.h>
#include <wx/utils.h>

#include <map>

#include "gfx/codec.h"
#include "reader/common/reader_log.h"
#include "reader/document/annotation.h"
#include "reader/document/viewer_doc.h"
#include "reader/pageview/media_host.h"
#include "reader/pageview/wx/memo_wnd.h"
#include "reader/pageview/wx/view_frame.h"
#include "reader/pageview/wx/viewer_view.h"
#include "reader/pageview/wx/wx_view_timers.h"
#include "reader/records/messages.h"
#include "reader/ui/flat_button.h"
#include "reader/ui/menu_ids.h"
#include "reader/ui/reader_message.h"
#include "reader/ui/shell_controls.h"
#include "reader/ui/wx_clipboard.h"
#include "reader/ui/wx_paint.h"
#include "res/menu_resource.h"
#include "res/resource_library.h"

using reflow::ColumnCursor;
using reflow::ColumnKey;
using reflow::ColumnScroll;
using reflow::ColumnScrollState;
using reflow::CReflowColumnCore;
using reflow::CReflowStripCore;

namespace column_wx {

constexpr int kScrollBarId = 1;
constexpr int kPngColumnPanel = 1235;
constexpr int kImageSettingsNormal = 1128;
constexpr int kImageSettingsPressed = 1127;
constexpr int kStringSettingsTip = 61480;
// Alpha, red, green and blue from the top byte down. CReflowMain::OnPaint shifts out the lower
// three, giving red 0x00, green 0x32 and blue 0xAA; the alpha byte is not used there.
constexpr uint32_t kFrameColour = 0xFF0032AA;
// The column's sub-menu of menu 1147 and its commands.
constexpr size_t kColumnContextSubMenu = 3;
// These are the reader's own command numbers. They are too large for wx ids, so menus carry
// WxIdForCommand(id) and the menu handler turns the id back with CommandForWxId before comparing.
constexpr int kCmdCopy = 57634;
constexpr int kCmdSelectAll = 57642;

// Number pad keys count as their main-block twins. Other tells OnKey to skip the event, so a key
// left out here stays available to the rest of the window chain.
ColumnKey ColumnKeyOf(int code) {
    switch (code) {
    case WXK_RETURN: case WXK_NUMPAD_ENTER: return ColumnKey::Enter;
    case WXK_SPACE: return ColumnKey::Space;
    case WXK_PAGEUP: case WXK_NUMPAD_PAGEUP: return ColumnKey::PageUp;
    case WXK_PAGEDOWN: case WXK_NUMPAD_PAGEDOWN: return ColumnKey::PageDown;
    case WXK_HOME: case WXK_NUMPAD_HOME: return ColumnKey::Home;
    case WXK_END: case WXK_NUMPAD_END: return ColumnKey::End;
    case WXK_UP: case WXK_NUMPAD_UP: return ColumnKey::Up;
    case WXK_DOWN: case WXK_NUMPAD_DOWN: return ColumnKey::Down;
    default: return ColumnKey::Other;
    }
}

// The scroll bar's event as a scroll request (the strip's core takes the same numbers).
int ScrollCodeOf(const wxScrollEvent& e) {
    const wxEventType t = e.GetEventType();
    if (t == wxEVT_SCROLL_LINEUP) return static_cast<int>(ColumnScroll::LineUp);
    if (t == wxEVT_SCROLL_LINEDOWN) return static_cast<int>(ColumnScroll::LineDown);
    if (t == wxEVT_SCROLL_PAGEUP) return static_cast<int>(ColumnScroll::PageUp);
    if (t == wxEVT_SCROLL_PAGEDOWN) return static_cast<int>(ColumnScroll::PageDown);
    // A drag sends THUMBTRACK events, and CHANGED comes once the bar has settled. Both carry a
    // position the column should follow, so they share one request.
    if (t == wxEVT_SCROLL_THUMBTRACK || t == wxEVT_SCROLL_CHANGED) return static_cast<int>(ColumnScroll::Track);
    if (t == wxEVT_SCROLL_TOP) return static_cast<int>(ColumnScroll::Top);
    if (t == wxEVT_SCROLL_BOTTOM) return static_cast<int>(ColumnScroll::Bottom);
    if (t == wxEVT_SCROLL_THUMBRELEASE) return static_cast<int>(ColumnScroll::ThumbPosition);
    // The nine event types BindScrollEvents binds are matched above. A type added there without a
    // line here would reach the core as EndScroll.
    return static_cast<int>(ColumnScroll::EndScroll);
}

// Each Bind keeps its own copy of the handler, so the caller may pass a temporary lambda. What the
// lambda captures must live as long as the bar does.
void BindScrollEvents(wxScrollBar* bar, const std::function<void(wxScrollEvent&)>& handler) {
    for (const wxEventTypeTag<wxScrollEvent>& t :
         {wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN, wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK,
          wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_CHANGED})
        bar->Bind(t, handler);
}

// Cursor kinds of the page view's set.
int ColumnCursorKind(ColumnCursor cursor) {
    // There is no default label, so a compiler can warn when a new ColumnCursor gets no case; a
    // value outside the listed ones falls through to kind 13.
    switch (cursor) {
    case ColumnCursor::Browse: return 0;    // 1093
    case ColumnCursor::Bookmark: return 3;  // 1188
    case ColumnCursor::Memo: return 6;      // 1201
    case ColumnCursor::Picture: return 9;   // 1203
    case ColumnCursor::Cross: return 11;
    case ColumnCursor::IBeam: return 12;
    }
    return 13;
}

// Null is a normal answer: no active resource library, no path for the picture, or a file that
// cannot be read. InitialUpdate hands the result to the core as it is.
std::shared_ptr<const gfx::Image> LoadPanelPicture() {
    auto library = res::Active();
    if (!library) return nullptr;
    const std::string path = library->BitmapPath(kPngColumnPanel);
    if (path.empty()) return nullptr;
    auto picture = gfx::read_file(path);
    if (!picture) return nullptr;
    return std::make_shared<gfx::Image>(std::move(*picture));
}

}  // namespace column_wx

using namespace column_wx;

namespace {

// The column's players: the book's media host over the column window. A player lies over its
// item's block in the column, moved up by the scroll offset.
class ColumnMediaPlayers final : public reflow::IColumnMediaHost {
public:
    ColumnMediaPlayers(wxWindow* view, C2DViewerDoc* doc)
        : m_view(view), m_doc(doc), m_alive(std::make_shared<bool>(true)) {}
    // The flag goes down before the players are destroyed, because the repaint closures made by
    // Frame() may be held elsewhere and must no longer touch the view by then.
    ~ColumnMediaPlayers() override {
        *m_alive = false;
        if (m_host) m_host->DestroyPlayersOf(m_view);
    }

    // Returns the items for which the host did show a player, so the caller can tell them from
    // items off screen or refused. Blocks are in column coordinates: with an offset of 600, a
    // block from 500 to 620 lands at -100 to 20 and still counts as visible.
    std::vector<const tagMediaObject*> ShowPageMedia(const reflow::ColumnLayoutSet& set, int offset, int width,
                                                     int height) override {
        std::vector<const tagMediaObject*> shown;
        if (!m_doc) return shown;
        // The host is fetched at the first call that has a document, so until then both HidePlayer
        // and the destructor must cope with a null m_host.
        if (!m_host) m_host = CMediaHost::ForDocument(*m_doc, &C2DViewerView::ReaderMediaServices);
        const CMediaHost::TextFrame frame = Frame();
        for (const auto& [item, place] : set.media) {
            const players::HostRect r{place.column.left, place.column.top - offset, place.column.right,
                                      place.column.bottom - offset};
            // Edges that only touch the window do not count: at offset 620 the block ending at 620
            // gets a bottom of 0 and is passed over, as is one whose top equals the window height.
            if (!item || r.right <= 0 || r.bottom <= 0 || r.left >= width || r.top >= height) continue;
            // The book's list owns its items; the host writes their players and names.
            if (m_host->ShowTextItem(*m_doc, const_cast<tagMediaObject&>(*item), r, frame)) shown.push_back(item);
        }
        return shown;
    }
    void HidePlayer(const tagMediaObject& item) override {
        if (m_host) m_host->HideTextItem(const_cast<tagMediaObject&>(item), Frame());
    }

private:
    // The closures capture the view pointer and the shared flag, not this object. They can
    // therefore be called after the object is gone, when the flag reads false and nothing happens.
    CMediaHost::TextFrame Frame() const {
        CMediaHost::TextFrame f;
        f.kind = CMediaHost::TextView::Reflow;
        f.view = m_view;
        wxWindow* view = m_view;
        std::shared_ptr<bool> alive = m_alive;
        f.repaint = [view, alive] {
            if (*alive) view->Refresh(false);
        };
        f.invalidateView = f.repaint;
        return f;
    }

    wxWindow* m_view;
    C2DViewerDoc* m_doc;
    // Shared with every closure handed out by Frame(); it outlives this object for as long as one
    // of them is kept.
    std::shared_ptr<bool> m_alive;
    std::shared_ptr<CMediaHost> m_host;
};

}  // namespace

// --- the column ----------------------------------------------------------------------------------------

CReflowView::CReflowView(wxWindow* parent, C2DViewerDoc* doc)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(100, 100), wxWANTS_CHARS),
      m_pDocument(doc),
      m_frame(MakeViewFrame(this)) {
    // The core receives a bare pointer to the frame adapter, so m_frame has to exist before it and
    // must not go while the core is in use.
    m_core = std::make_unique<CReflowColumnCore>(doc, m_frame.get());
    if (doc) {
        m_media = std::make_unique<ColumnMediaPlayers>(this, doc);
        m_core->SetMediaHost(m_media.get());
    }
    m_bar = new wxScrollBar(this, kScrollBarId, wxPoint(0, 0), wxSize(10, 10), wxSB_VERTICAL);
    m_bar->Hide();
    CReflowColumnCore::Actions& a = m_core->m_actions;
    a.invalidate = [this] { Refresh(false); };
    // With max 999 and page 200 the bar gets a range of 1000 and a thumb of 200, so the last
    // reachable position is 800. The lower limits of 1 keep the range and thumb valid for an empty
    // column. The final false holds back the redraw, which Refresh does after the bar is shown or
    // hidden.
    a.applyScrollBar = [this](const ColumnScrollState& s) {
        // wx counts the range one past the last value and keeps the thumb inside it.
        m_bar->SetScrollbar(s.pos, std::max(1, s.page), std::max(1, s.max + 1), std::max(1, s.page), false);
        m_bar->Show(s.shown);
        m_bar->Refresh();
        LogState();
    };
    a.focusOnReflowPanes = [this] {
        wxWindow* focus = wxWindow::FindFocus();
        return focus && (focus == this || focus == m_pStrip);
    };
    // The strip is joined by SetStrip after this constructor has run, so it may still be null when
    // the core calls.
    a.stripSetCurrentPage = [this](int page) {
        LogState();
        if (m_pStrip && m_pStrip->Core()) m_pStrip->Core()->SetCurrentPage(page);
    };
    a.sliderSetCurrentPage = [this](int page) {
        if (m_pDocument) m_frame->ShowSliderPages(m_pDocument->GetTotalPage(), page);
    };
    a.placeMemoWindows = [this](int offset) { PlaceMemoWindows(offset); };
    a.figureImage = [this](const tagTEXT_OBJDATA& o) {
        if (!m_pDocument) return gfx::Image();
        DocFigure f;
        const int n = m_pDocument->GetTotalPage();
        // In a right-to-left book the object's index counts from the other end: with 10 pages,
        // index 2 asks for page 7. GetLayoutPageSize below takes the index unturned.
        f.page = m_pDocument->IsLeftToRight(reflow::kColumnViewMode) ? o.pageIndex : n - 1 - o.pageIndex;
        f.x = o.x, f.y = o.y, f.width = o.width, f.height = o.height;
        tagSIZE size{};
        // The reference size is the page size the object's rectangle was measured against. If it
        // cannot be had, the figure keeps its default reference size.
        if (m_pDocument->GetLayoutPageSize(o.pageIndex, size)) f.refWidth = size.cx, f.refHeight = size.cy;
        bool fromThumbnail = false;
        return m_pDocument->GetFigureImage(f, false, &fromThumbnail);
    };
    a.viewSetting = [this] { return m_frame->GetViewModeSetting(); };
    // Selection, copy and annotation placement.
    m_timers = std::make_unique<WxViewTimers>(
        [this](int id) {
            // A timer may fire after DetachDocument, when the core has been replaced by one
            // without a document; the flag keeps it from being driven then.
            if (m_core && m_bInitialised) m_core->OnTimer(id);
            LogSelection();
        },
        WxViewTimers::Mode::Once);
    m_core->SetTimers(m_timers.get());
    // wx asserts when a window captures the mouse twice or releases a capture it does not hold, so
    // both callbacks ask HasCapture first. The core may then call them without keeping count.
    a.captureMouse = [this] {
        if (!HasCapture()) CaptureMouse();
    };
    a.releaseMouse = [this] {
        if (HasCapture()) ReleaseMouse();
    };
    a.beginWaitCursor = [] { wxBeginBusyCursor(); };
    // wxEndBusyCursor must be matched by an earlier begin; the test lets the core end a wait that
    // is no longer running.
    a.endWaitCursor = [] {
        if (wxIsBusy()) wxEndBusyCursor();
    };
    a.setCursor = [this](ColumnCursor c) { SetCursor(m_cursors.ForKind(ColumnCursorKind(c))); };
    a.putText = [](const std::u16string& text) { return PutClipboardText(text); };
    a.putImage = [](const gfx::Image& picture) { return WxPictureClipboard().PutImage(picture); };
    a.mouseMode = [this] { return m_frame->MouseMode(); };
    a.annotationTool = [this] { return m_frame->AnnotationTool(); };
    a.captureMode = [this] { return m_frame->IsCaptureMode(); };
    a.setHasSelection = [this](bool on) { m_frame->SetCopyEnabled(on); };
    a.updatePointerModeUI = [this](int mode) { m_frame->RestorePointerMode(mode); };
    a.clearViewSetting = [this](int field) { m_frame->ClearViewSetting(field); };
    a.placeAnnotation = [this](int tool, const tagTEXT_OBJDATA& object, const reflow::ColumnItem& item, int scrollPos) {
        PlaceAnnotation(tool, object, item, scrollPos);
    };
    a.showContextMenu = [this](int x, int y, bool copyEnabled) { ShowContextMenu(x, y, copyEnabled); };
    // The note host gets closures instead of values, so each question is answered from the present
    // state: after a detach the list of annotations is null and a removal does nothing.
    m_noteHost = std::make_unique<CReflowNoteHost>(CReflowNoteHost::View{
        this, [this] { return m_pDocument ? &m_pDocument->GetAnnotations() : nullptr; },
        [this](CMemoAnnotation* memo) {
            if (m_pDocument) m_pDocument->RemoveAnnotation(memo);
        },
        [this] { return m_core ? m_core->DrawingOffset() : 0; }, [this] { return GetClientSize().y; }});

    if (m_pDocument) {
        m_pDocument->RegisterView(DocViewSlot::Reflow, this);
        m_pDocument->RegisterNavigator(DocViewSlot::Reflow, this);
        // Memos' reflow notes become windows on this column; those made before it came take
        // theirs now.
        m_pDocument->SetNoteWindowHosts(m_pDocument->PageNoteHost(), m_noteHost.get());
        m_pDocument->AnnotationList().MoveReflowNotes(m_noteHost.get());
    }
    // With this style wx does not erase the background before a paint, which avoids flicker but
    // obliges OnPaint to cover the whole client area, also when there is no surface.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CReflowView::OnPaint, this);
    Bind(wxEVT_SIZE, &CReflowView::OnSize, this);
    Bind(wxEVT_KEY_DOWN, &CReflowView::OnKey, this);
    Bind(wxEVT_MOUSEWHEEL, &CReflowView::OnWheel, this);
    Bind(wxEVT_LEFT_DOWN, &CReflowView::OnMouse, this);
    Bind(wxEVT_LEFT_UP, &CReflowView::OnMouse, this);
    Bind(wxEVT_MOTION, &CReflowView::OnMouse, this);
    Bind(wxEVT_RIGHT_UP, &CReflowView::OnMouse, this);
    // wx requires a window that captures the mouse to handle this event. The capture is already
    // gone here, so the core is only told to end its drag.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) {
        if (m_bInitialised) m_core->OnCaptureLost();
    });
    Bind(wxEVT_SET_CURSOR, &CReflowView::OnSetCursor, this);
    // Receives the choices of the context menu. Copy is done here, select all goes through the
    // frame as it does for Ctrl+A, and other commands are skipped on to the parents.
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
        const int command = CommandForWxId(e.GetId());
        if (command == kCmdCopy) Copy();
        else if (command != kCmdSelectAll) e.Skip();
        else m_frame->PostCommand(kCmdSelectAll);
    });
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        if (m_bInitialised) m_core->OnSetFocus();
        e.Skip();
    });
    BindScrollEvents(m_bar, [this](wxScrollEvent& e) { OnScroll(e); });
    Bind(EVT_READER_MESSAGE, [this](CReaderMessageEvent& e) {
        if (e.Message() == WM_GOTO_PAGE) GoToPage(static_cast<int>(e.WParam()));
        else e.Skip();
    });
}

// A window must not be destroyed while it holds the mouse. DetachDocument leaves an idle core
// behind, which is dropped here while the members its callbacks use still exist.
CReflowView::~CReflowView() {
    if (HasCapture()) ReleaseMouse();
    DetachDocument();
    m_core.reset();
}

// Can be called more than once: the first call clears m_pDocument, so the destructor finds nothing
// left to do after an explicit detach. The document must still be alive during that first call.
void CReflowView::DetachDocument() {
    if (!m_pDocument) return;
    // Only the host the document currently uses may be withdrawn. If the paginated view has taken
    // the notes over, they are no longer this column's windows and stay where they are.
    if (m_noteHost && m_pDocument->ReflowNoteHost() == m_noteHost.get()) {
        // The notes are this column's children: the document keeps them in memory from here.
        m_pDocument->SetNoteWindowHosts(m_pDocument->PageNoteHost(), nullptr);
        m_pDocument->AnnotationList().MoveReflowNotes(m_pDocument->ReflowNoteHost());
    }
    m_pDocument->UnregisterNavigator(DocViewSlot::Reflow, this);
    m_pDocument->UnregisterView(DocViewSlot::Reflow, this);
    // The worker is stopped with the core (a bounded wait) before the document goes; the
    // players docked here go with it.
    m_core.reset();
    // The core was given a bare pointer to the players in the constructor, so they may go only
    // after it.
    m_media.reset();
    // An idle core keeps m_core non-null for code that uses it without asking m_bInitialised. Its
    // m_actions are not wired again, and the cleared flag keeps events from it.
    m_core = std::make_unique<CReflowColumnCore>(nullptr, m_frame.get());
    m_pDocument = nullptr;
    m_bInitialised = false;
}

void CReflowView::LogState() {
    // The page and scroll position whenever either changed: what a report of a column that
    // showed the wrong page needs.
    if (!m_core) return;
    const ColumnScrollState& s = m_core->Scroll();
    // Both values must be unchanged to stay silent. A change of the range or page size alone
    // writes nothing.
    if (s.pos == m_nLoggedPos && m_core->GetCurrentPage() == m_nLoggedPage) return;
    m_nLoggedPos = s.pos;
    m_nLoggedPage = m_core->GetCurrentPage();
    LogPrintf("reflow column: page %d position %d of %d by %d", m_nLoggedPage, s.pos, s.max, s.page);
}

// Runs its body once, at the first Activate with an open document, not in the constructor. A
// closing document leaves the view uninitialised.
void CReflowView::InitialUpdate() {
    if (m_bInitialised || !m_pDocument || m_pDocument->IsClosing()) return;
    // Set before the core is called, so that events and callbacks raised during the first layout
    // find the view ready, and a nested call returns at once.
    m_bInitialised = true;
    const std::string face = res::LoadString(reflow::kStringDefaultFace);
    const std::string panel = res::LoadString(reflow::kStringColumnPanelFace);
    m_core->SetInfoPicture(LoadPanelPicture());
    m_cursors.Load(res::Active().get());
    m_core->OnInitialUpdate(face, panel);
    // OnSize withheld earlier sizes from the core because the flag was not set, so the present one
    // is passed on here, after the faces are known.
    const wxSize size = GetClientSize();
    m_core->OnSize(size.x, size.y);
}

void CReflowView::Activate() {
    InitialUpdate();
    if (!m_bInitialised) return;
    // The notes come back under the column from the paginated view that held them.
    if (m_pDocument && m_noteHost && m_pDocument->ReflowNoteHost() != m_noteHost.get()) {
        m_pDocument->SetNoteWindowHosts(m_pDocument->PageNoteHost(), m_noteHost.get());
        m_pDocument->AnnotationList().MoveReflowNotes(m_noteHost.get());
    }
    // The text settings may have changed while another mode was shown. Applying them returns the
    // column's page, which the strip then frames so that the two agree.
    const int page = m_core->ApplyTextSetting();
    if (m_pStrip && m_pStrip->Core()) m_pStrip->Core()->SetCurrentPage(page);
    m_core->OnActivateView();
}

void CReflowView::GoToPage(int page) {
    if (m_bInitialised) m_core->GoToPage(page);
}

int CReflowView::Navigate(int command, int value) {
    // The strip is the mode's navigation entry.
    return m_pStrip ? m_pStrip->Navigate(command, value) : 0;
}

void CReflowView::ShowSearchHit(int first, int count) {
    if (m_bInitialised) m_core->SetHighlight(first, count);
}

// A hidden column does not pull the keyboard focus away from the view that is on screen.
void CReflowView::TakeFocus() {
    if (IsShownOnScreen()) SetFocus();
}

void CReflowView::ClearSelection() {
    if (!m_bInitialised) return;
    m_core->ClearSelection();
    LogSelection();
}

void CReflowView::SelectAll() {
    if (!m_bInitialised) return;
    m_core->SelectAll();
    LogSelection();
}

// False does not always mean failure: a figure copy whose picture has not arrived yet also returns
// false, and the log tells the two apart through IsFigureCopyPending.
bool CReflowView::Copy() {
    if (!m_bInitialised) return false;
    const bool copied = m_core->Copy();
    LogPrintf("reflow column: copy of kind %d %s", m_core->SelectionKind(),
              copied ? "placed on the clipboard" : m_core->IsFigureCopyPending() ? "waits for the picture" : "placed nothing");
    return copied;
}

void CReflowView::CancelAreaCopy() {
    if (m_core) m_core->CancelAreaCopy();
}

void CReflowView::LogSelection() {
    // The selection whenever it changed: what a report of a wrong copy needs.
    if (!m_core) return;
    std::string line = "kind " + std::to_string(m_core->SelectionKind()) + ", " +
                       std::to_string(m_core->Selection().size()) + " objects";
    reflow::ColumnItem item;
    // Kind 2 is a picture selection and is taken to hold at least one object, since front() is
    // read directly. The kind is tested first so that an empty selection of another kind never
    // gets that far.
    if (m_core->SelectionKind() == 2 && m_core->ItemOf(m_core->Selection().front(), item))
        line += ", picture " + std::to_string(item.width) + "x" + std::to_string(item.height);
    if (line == m_loggedSelection) return;
    m_loggedSelection = line;
    LogPrintf("reflow column: selection %s", line.c_str());
}

void CReflowView::OnMouse(wxMouseEvent& e) {
    const wxEventType type = e.GetEventType();
    if (!m_bInitialised || !m_pDocument || m_pDocument->IsClosing()) {
        // The document may begin to close in the middle of a drag. The button's release then still
        // has to free the mouse, although the core hears nothing of it.
        if (type == wxEVT_LEFT_UP && HasCapture()) ReleaseMouse();
        if (type == wxEVT_LEFT_DOWN) SetFocus();
        e.Skip();
        return;
    }
    if (type == wxEVT_LEFT_DOWN) {
        SetFocus();
        m_core->OnLButtonDown(e.GetX(), e.GetY());
    } else if (type == wxEVT_LEFT_UP) {
        m_core->OnLButtonUp(e.GetX(), e.GetY());
        LogSelection();
    } else if (type == wxEVT_MOTION) {
        // A release the window never saw (another window took it) ends the drag.
        if (m_core->IsDragging() && !e.LeftIsDown()) {
            // The capture is given back before the core ends the drag, so the move passed on below
            // is handled with no button held.
            if (HasCapture()) ReleaseMouse();
            m_core->OnCaptureLost();
        }
        m_core->OnMouseMove(e.GetX(), e.GetY());
    } else if (type == wxEVT_RIGHT_UP) {
        m_core->OnRButtonUp(e.GetX(), e.GetY());
    }
    // Skipping lets wx do its default handling of the click as well.
    e.Skip();
}

// wx asks for the cursor on its own whenever the pointer moves in the window, so the answer is
// taken fresh from the core each time. The setCursor callback changes it between such moves.
void CReflowView::OnSetCursor(wxSetCursorEvent& e) {
    if (!m_bInitialised) {
        e.Skip();
        return;
    }
    e.SetCursor(m_cursors.ForKind(ColumnCursorKind(m_core->CursorFor())));
}

void CReflowView::ShowContextMenu(int x, int y, bool copyEnabled) {
    std::shared_ptr<res::ResourceLibrary> library = res::Active();
    std::optional<res::MenuItem> loaded = library ? res::LoadMenu(*library, 1147) : std::nullopt;
    // The index is zero-based: sub-menu 3 needs at least four entries in menu 1147. A missing
    // library or menu ends here too, and no empty menu pops up.
    if (!loaded || loaded->items.size() <= kColumnContextSubMenu) {
        LogPrintf("reflow column: menu 1147 has no sub-menu %zu", kColumnContextSubMenu);
        return;
    }
    wxMenu menu;
    for (const res::MenuItem& item : loaded->items[kColumnContextSubMenu].items) {
        if (item.kind == res::MenuItem::Kind::Separator) {
            menu.AppendSeparator();
            continue;
        }
        // Only separators and commands are carried over; nested sub-menus are left out.
        if (item.kind != res::MenuItem::Kind::Command) continue;
        menu.Append(WxIdForCommand(item.id), wxString::FromUTF8(item.label));
        if (item.id == kCmdCopy && !copyEnabled) menu.Enable(WxIdForCommand(item.id), false);
    }
    LogPrintf("reflow column: context menu, copy %s", copyEnabled ? "enabled" : "greyed");
    // PopupMenu returns after the menu has closed, so the menu can live on the stack. The choice
    // arrives at the wxEVT_MENU handler bound in the constructor.
    PopupMenu(&menu, x, y);
}

// Places a bookmark or memo at a clicked object. The page view's core does the placing; around it
// the memo windows change views, so the notes' positions are saved first and put back afterwards.
// For tool 5 a note is then opened under the object.
void CReflowView::PlaceAnnotation(int tool, const tagTEXT_OBJDATA& object, const reflow::ColumnItem& item,
                                  int scrollPos) {
    // The page view places bookmarks and memos; the memo windows move to it meanwhile.
    auto* pageView = m_pDocument ? dynamic_cast<C2DViewerView*>(m_pDocument->GetView(DocViewSlot::Page)) : nullptr;
    if (!pageView) {
        LogPrintf("reflow column: no page view to place tool %d", tool);
        return;
    }
    LogPrintf("reflow column: place tool %d on page %d", tool, object.pageIndex);
    // The switches below place every note anew: those already placed keep their places.
    std::map<const CReflowMemoWnd*, POINT> places;
    for (const auto& a : m_pDocument->GetAnnotations())
        if (a && a->m_type == ANNOT_MEMO)
            if (auto* note = dynamic_cast<CReflowMemoWnd*>(static_cast<CMemoAnnotation*>(a.get())->GetReflowNoteWindow()))
                places[note] = note->DocumentPosition();
    // Restores only notes recorded above. A note window created by the switch or the placing is
    // not in the map and keeps whatever position it was given.
    const auto keepPlaces = [&] {
        for (const auto& a : m_pDocument->GetAnnotations()) {
            if (!a || a->m_type != ANNOT_MEMO) continue;
            auto* note = dynamic_cast<CReflowMemoWnd*>(static_cast<CMemoAnnotation*>(a.get())->GetReflowNoteWindow());
            const auto kept = note ? places.find(note) : places.end();
            if (kept != places.end()) note->SetPlacement(kept->second.x, kept->second.y, scrollPos);
        }
    };
    m_pDocument->SwitchMemoWindows(reflow::kColumnViewMode, 0);
    CAnnotation* placed = pageView->Core()->PlaceAnnotationAt(object);
    if (tool != 5) {
        keepPlaces();
        m_frame->RebuildSliderMarkers();
        return;
    }
    m_pDocument->SwitchMemoWindows(0, reflow::kColumnViewMode);
    keepPlaces();
    // The placing may yield nothing or another kind of annotation; the cast below holds only for a
    // memo.
    if (!placed || placed->m_type != ANNOT_MEMO) return;
    // The new memo's window stands under the clicked object.
    auto* memo = static_cast<CMemoAnnotation*>(placed);
    // The switch back to column mode may already have made the window, so one is created only when
    // it is absent.
    if (!memo->GetReflowNoteWindow()) memo->CreateReflowNoteWindow(m_noteHost.get());
    if (auto* note = dynamic_cast<CReflowMemoWnd*>(memo->GetReflowNoteWindow())) {
        // A negative x is what PlaceMemoWindows reads as not yet placed. MoveTo follows at once
        // with the object's left edge and bottom, so the default placing is not needed for this
        // note.
        note->SetPlacement(-1, -1, scrollPos);
        note->MoveTo(scrollPos, item.x, item.Bottom());
        static_cast<NoteWindow*>(note)->Show(true);
        // The reader writes in the new note straight away: once the click has been handled,
        // as the press would take the focus back to the column.
        note->SetFocusToEdit();
        // The memo can be deleted before this runs. The note pointer is therefore only compared
        // with the windows of the living annotations, and used once it has been found among them.
        CallAfter([this, note] {
            if (!m_pDocument) return;
            for (const auto& a : m_pDocument->GetAnnotations())
                if (a && a->m_type == ANNOT_MEMO &&
                    static_cast<CMemoAnnotation*>(a.get())->GetReflowNoteWindow() == note)
                    note->SetFocusToEdit();
        });
    }
}

// The force flag is not consulted: the settings are applied at each call, and the strip is given
// the page the column ends up on.
void CReflowView::ApplyTextSetting(bool) {
    if (!m_bInitialised) return;
    const int page = m_core->ApplyTextSetting();
    if (m_pStrip && m_pStrip->Core()) m_pStrip->Core()->SetCurrentPage(page);
}

void CReflowView::OnPageDecoded(int, int) { Refresh(false); }

void CReflowView::OnSize(wxSizeEvent& e) {
    e.Skip();
    const wxSize size = GetClientSize();
    m_bar->SetSize(std::max(0, size.x - reflow::kColumnScrollBarWidth), 0, reflow::kColumnScrollBarWidth,
                   std::max(1, size.y));
    // The bar is placed even before initialisation, but the core gets a new size only when it is
    // ready and the column is shown, as a size may cost a new layout.
    if (m_bInitialised && IsShown()) m_core->OnSize(size.x, size.y);
}

void CReflowView::OnPaint(wxPaintEvent&) {
    // The paint DC is created even when there is nothing to draw, because wx needs it to mark the
    // area as painted; without it some platforms would send the event again and again.
    wxPaintDC dc(this);
    gfx::Surface* surface = m_bInitialised ? m_core->Paint(ContentScale(*this)) : nullptr;
    if (!surface) {
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        return;
    }
    PaintSurface(dc, *surface, true);
    LogClient();
}

void CReflowView::LogClient() {
    // Where the column's client area stands on the screen, when it moved: what a report of a
    // misplaced click or copied area needs.
    const wxPoint at = ClientToScreen(wxPoint(0, 0));
    const wxSize size = GetClientSize();
    const std::string line = std::to_string(at.x) + "," + std::to_string(at.y) + " size " + std::to_string(size.x) + "x" +
                             std::to_string(size.y);
    if (line == m_loggedClient) return;
    m_loggedClient = line;
    LogPrintf("reflow column: client at %s", line.c_str());
}

void CReflowView::OnScroll(wxScrollEvent& e) {
    if (!m_bInitialised) return;
    // The request travels as an int because the strip's core takes it that way; here it is turned
    // back into the enumeration.
    m_core->OnVScroll(static_cast<ColumnScroll>(ScrollCodeOf(e)), e.GetPosition());
}

void CReflowView::OnKey(wxKeyEvent& e) {
    // Ctrl+A is the frame's Select All; Ctrl+C copies the selection.
    if (m_bInitialised && e.RawControlDown() && (e.GetKeyCode() == 'A' || e.GetKeyCode() == 'a')) {
        m_frame->PostCommand(kCmdSelectAll);
        return;
    }
    if (m_bInitialised && e.RawControlDown() && (e.GetKeyCode() == 'C' || e.GetKeyCode() == 'c')) {
        Copy();
        return;
    }
    const ColumnKey key = ColumnKeyOf(e.GetKeyCode());
    // Any modifier, Shift included, leaves the key to others, so Shift+Down does not scroll the
    // column.
    if (key == ColumnKey::Other || !m_bInitialised || e.HasAnyModifiers()) {
        e.Skip();
        return;
    }
    m_core->OnKeyDown(key);
}

void CReflowView::OnWheel(wxMouseEvent& e) {
    if (m_bInitialised) m_core->OnMouseWheel(e.GetWheelRotation());
}

// Called by the core with the scroll offset. Makes missing note windows, gives a default position
// to those that have none, and moves every note along with the text.
void CReflowView::PlaceMemoWindows(int offset) {
    if (!m_pDocument) return;
    reflow::ColumnLayoutPtr set = m_core->Layout().Published();
    const int n = m_pDocument->GetTotalPage();
    const bool rtl = !m_pDocument->IsLeftToRight(1);
    int unplaced = 0;
    for (const auto& a : m_pDocument->GetAnnotations()) {
        if (!a || a->m_type != ANNOT_MEMO) continue;
        auto* memo = static_cast<CMemoAnnotation*>(a.get());
        if (!memo->GetReflowNoteWindow() && !memo->CreateReflowNoteWindow(m_noteHost.get())) continue;
        auto* note = dynamic_cast<CReflowMemoWnd*>(memo->GetReflowNoteWindow());
        if (!note) continue;
        // Without a published layout there is nothing to place against; the note then stays
        // unplaced, and a later call with a layout settles it.
        if (note->DocumentPosition().x < 0 && set) {
            int x = 0, y = 0;
            // The layout counts pages from the other end in a right-to-left book: with 10 pages, a
            // memo on page 2 is looked up at 7.
            const int page = rtl ? n - 1 - memo->m_nPage : memo->m_nPage;
            // The running number differs for each note placed in this pass, 0 for the first and 1
            // for the second, so the placing can tell them apart.
            CReflowColumnCore::PlaceMemoDefault(*set, page, unplaced++, x, y);
            note->SetPlacement(x, y, offset);
        }
        note->ScrollTo(offset);
    }
}

// --- the strip -----------------------------------------------------------------------------------------

CReflowLeftView::CReflowLeftView(wxWindow* parent, C2DViewerDoc* doc)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(100, 100), wxWANTS_CHARS),
      m_pDocument(doc),
      m_frame(MakeViewFrame(this)) {
    m_core = std::make_unique<CReflowStripCore>(doc, m_frame.get());
    m_bar = new wxScrollBar(this, kScrollBarId, wxPoint(0, 0), wxSize(10, 10), wxSB_VERTICAL);
    m_bar->Hide();
    CReflowStripCore::Actions& a = m_core->m_actions;
    a.invalidate = [this] { Refresh(false); };
    // Unlike the column's bar, this one is also positioned here, since the strip's OnSize does not
    // touch it. In a client area 200 pixels wide its right edge stands at 197, and it begins one
    // pixel below the header.
    a.applyScrollBar = [this](const reflow::StripGeometry& g, int pos) {
        if (!g.barShown) {
            m_bar->Hide();
            return;
        }
        m_bar->SetScrollbar(pos, std::max(1, g.scrollPage), std::max(1, g.scrollMax + 1), std::max(1, g.scrollPage),
                            false);
        const wxSize size = GetClientSize();
        m_bar->SetSize(std::max(0, size.x - 3 - reflow::kStripScrollBarWidth), reflow::kStripHeader + 1,
                       reflow::kStripScrollBarWidth, std::max(1, size.y - reflow::kStripHeader - 1));
        m_bar->Show();
        m_bar->Refresh();
    };
    // Together with the column's stripSetCurrentPage this closes the circle between the panes: a
    // page chosen in the strip moves the column, and a page reached in the column comes back to
    // the strip's core.
    a.columnGoToPage = [this](int page) {
        if (m_pColumn) m_pColumn->GoToPage(page);
    };
    a.focusColumn = [this] {
        if (m_pColumn && m_pColumn->IsShownOnScreen()) m_pColumn->SetFocus();
    };
    a.focusStrip = [this] {
        if (IsShownOnScreen()) SetFocus();
    };
    a.sliderSetCurrentPage = [this](int page) {
        if (m_pDocument) m_frame->ShowSliderPages(m_pDocument->GetTotalPage(), page);
    };
    // The rectangle's position is provisional: OnSize moves the button to the right end of the
    // header.
    m_button = CreateImageButtonEx(this, reflow::kCmdReflowTextSettings, wxRect(0, 0, 10, 10), kImageSettingsNormal,
                                   kImageSettingsNormal, kImageSettingsPressed, kStringSettingsTip, false, 0xFF00FF);
    // The button's click comes here as its command; the text settings dialog is the frame's.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        LogPrintf("reflow strip: text settings asked");
        m_frame->PostCommand(reflow::kCmdReflowTextSettings);
    }, reflow::kCmdReflowTextSettings);
    if (m_pDocument) {
        m_pDocument->RegisterView(DocViewSlot::ReflowLeft, this);
        m_pDocument->RegisterNavigator(DocViewSlot::ReflowLeft, this);
    }
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CReflowLeftView::OnPaint, this);
    Bind(wxEVT_SIZE, &CReflowLeftView::OnSize, this);
    Bind(wxEVT_KEY_DOWN, &CReflowLeftView::OnKey, this);
    Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) {
        if (m_bInitialised) m_core->OnMouseWheel(e.GetWheelRotation());
    });
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
        if (m_bInitialised) m_core->OnLButtonDown(e.GetX(), e.GetY());
    });
    BindScrollEvents(m_bar, [this](wxScrollEvent& e) { OnScroll(e); });
}

CReflowLeftView::~CReflowLeftView() { DetachDocument(); }

void CReflowLeftView::DetachDocument() {
    if (!m_pDocument) return;
    m_pDocument->UnregisterNavigator(DocViewSlot::ReflowLeft, this);
    m_pDocument->UnregisterView(DocViewSlot::ReflowLeft, this);
    // An idle core stays in place because the column calls SetCurrentPage on the strip's core
    // without asking whether the strip is initialised.
    m_core = std::make_unique<CReflowStripCore>(nullptr, m_frame.get());
    m_pDocument = nullptr;
    m_bInitialised = false;
}

// CReflowMain::Activate calls this before it activates the column, because the column sends its
// page to this core during its own activation.
void CReflowLeftView::InitialUpdate() {
    if (m_bInitialised || !m_pDocument || m_pDocument->IsClosing()) return;
    m_bInitialised = true;
    m_core->OnInitialUpdate(res::LoadString(reflow::kStringDefaultFace));
    const wxSize size = GetClientSize();
    m_core->OnSize(size.x, size.y);
}

void CReflowLeftView::Activate() {
    InitialUpdate();
    if (m_bInitialised) m_core->OnActivateView();
}

int CReflowLeftView::Navigate(int command, int value) {
    // A navigation command can arrive before the strip was ever activated, so the core is
    // initialised on demand. Without an open document the answer is 0.
    InitialUpdate();
    if (!m_bInitialised) return 0;
    const int result = m_core->Navigate(command, value);
    if (m_core->GetFramedPage() != m_nLoggedFramed) {
        m_nLoggedFramed = m_core->GetFramedPage();
        LogPrintf("reflow strip: framed page %d", m_nLoggedFramed);
    }
    return result;
}

void CReflowLeftView::TakeFocus() {
    // The focus asked of the strip goes to the column, where reading keys and Ctrl+C are handled.
    if (m_pColumn && m_pColumn->IsShownOnScreen()) m_pColumn->SetFocus();
}

void CReflowLeftView::OnPageDecoded(int, int) { Refresh(false); }

void CReflowLeftView::OnSize(wxSizeEvent& e) {
    e.Skip();
    const wxSize size = GetClientSize();
    if (m_button) {
        const wxSize b = m_button->GetSize();
        // Three pixels from the right edge and centred in the header: a button 20 pixels wide in a
        // strip of 200 stands at x 177.
        m_button->Move(size.x - b.x - 3, (reflow::kStripHeader - b.y) / 2);
    }
    if (m_bInitialised && IsShown()) m_core->OnSize(size.x, size.y);
}

void CReflowLeftView::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    gfx::Surface* surface = m_bInitialised ? m_core->Paint(ContentScale(*this)) : nullptr;
    if (!surface) {
        dc.SetBackground(wxBrush(wxColour(0xEF, 0xEF, 0xEF)));
        dc.Clear();
        return;
    }
    PaintSurface(dc, *surface, true);
    // The framed page can also change without Navigate, through a click or the column's page, so
    // the paint checks it against the same logged value.
    if (m_core->GetFramedPage() != m_nLoggedFramed) {
        m_nLoggedFramed = m_core->GetFramedPage();
        LogPrintf("reflow strip: framed page %d", m_nLoggedFramed);
    }
    // Where the items were drawn (screen pixels), when it changed: what a report of a click
    // that framed the wrong page needs.
    const wxPoint at = ClientToScreen(wxPoint(0, 0));
    std::string items;
    // The hit map is in client coordinates; adding the client origin gives the screen position of
    // each item.
    for (const auto& [index, r] : m_core->HitMap())
        items += " " + std::to_string(index) + ":" + std::to_string(at.x + r.left) + "," + std::to_string(at.y + r.top) +
                 "," + std::to_string(r.Width()) + "," + std::to_string(r.Height());
    if (m_button) {
        const wxPoint b = m_button->GetScreenPosition();
        const wxSize bs = m_button->GetSize();
        items += " button " + std::to_string(b.x) + "," + std::to_string(b.y) + "," + std::to_string(bs.x) + "," +
                 std::to_string(bs.y);
    }
    if (items != m_loggedItems) {
        m_loggedItems = items;
        LogPrintf("reflow strip: items%s", items.c_str());
    }
}

void CReflowLeftView::OnScroll(wxScrollEvent& e) {
    if (m_bInitialised) m_core->OnVScroll(ScrollCodeOf(e), e.GetPosition());
}

void CReflowLeftView::OnKey(wxKeyEvent& e) {
    CReflowStripCore::Key key = CReflowStripCore::Key::Other;
    switch (e.GetKeyCode()) {
    case WXK_PAGEUP: key = CReflowStripCore::Key::PageUp; break;
    case WXK_PAGEDOWN: key = CReflowStripCore::Key::PageDown; break;
    case WXK_HOME: key = CReflowStripCore::Key::Home; break;
    case WXK_END: key = CReflowStripCore::Key::End; break;
    case WXK_UP: key = CReflowStripCore::Key::Up; break;
    case WXK_DOWN: key = CReflowStripCore::Key::Down; break;
    // Only the keys listed here belong to the strip. Skipping the others keeps them alive, while a
    // listed key is consumed even before the strip is initialised.
    default: e.Skip(); return;
    }
    if (m_bInitialised) m_core->OnKeyDown(key);
}

// --- the frame view --------------------------------------------------------------------------------------

CReflowMain::CReflowMain(wxWindow* parent, C2DViewerDoc* doc)
    : wxWindow(parent, wxID_ANY), m_pDocument(doc), m_frame(MakeViewFrame(this)) {
    // wx takes window ids below 32767 only: the splitter has an id of its own.
    m_pSplitter = new CFlatSplitterWnd(this, wxID_ANY);
    m_pLeft = new CReflowLeftView(m_pSplitter, doc);
    m_pText = new CReflowView(m_pSplitter, doc);
    // The panes can be joined only once both exist, which is why each of them tests its pointer to
    // the other before use.
    m_pLeft->SetColumn(m_pText);
    m_pText->SetStrip(m_pLeft);
    m_pSplitter->SplitVertically(m_pLeft, m_pText, 50);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_SIZE, &CReflowMain::OnSize, this);
    Bind(wxEVT_PAINT, &CReflowMain::OnPaint, this);
    // The container itself has nothing to type into, so any focus it gets is passed to the text
    // column.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent&) { m_pText->SetFocus(); });
}

void CReflowMain::OnSize(wxSizeEvent& e) {
    e.Skip();
    const wxSize size = GetClientSize();
    // Inside the one-pixel frame.
    m_pSplitter->SetSize(1, 1, std::max(1, size.x - 2), std::max(1, size.y - 2));
    // The sash is set once, at the first real width, and later sizes leave the reader's own
    // position alone. A width of 900 gives the strip 300; a width of 120 would give 40, which is
    // raised to 50.
    if (!m_bFirstWidthSet && size.x > 0) {
        m_bFirstWidthSet = true;
        m_pSplitter->SetSashPosition(std::max(50, static_cast<int>(size.x * 0.33333334f)));
    }
}

void CReflowMain::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetPen(wxPen(wxColour((kFrameColour >> 16) & 0xFF, (kFrameColour >> 8) & 0xFF, kFrameColour & 0xFF)));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, size.x, size.y);
}

// Brings the mode up in a fixed order: the document's page is corrected first, since the panes
// read their state after it, then the strip's core is made ready, then the column is activated,
// and last the strip, which by then knows the column's page.
void CReflowMain::Activate() {
    if (!m_pDocument) return;
    // With an odd page count the back cover of a spread becomes the last page.
    const int count = m_pDocument->GetTotalPage();
    int page = m_pDocument->GetCurrentPage();
    if (count % 2 == 1 && page == count && m_pDocument->GetPrevViewMode() == 1) page = count - 1;
    else if (page >= count) page = count - 1;
    // Pages count from 0, so page 7 of 7 has become 6 here. An empty document gives -1, which must
    // not be written back.
    if (page != m_pDocument->GetCurrentPage() && page >= 0) m_pDocument->SetCurrentPage(page);
    if (m_frame->GetViewModeSetting().nOption[12]) m_frame->ShowPageSlider();
    m_frame->UpdateNavigationTexts(reflow::kColumnViewMode);
    m_pLeft->InitialUpdate();
    m_pText->Activate();
    m_pLeft->Activate();
    LogPrintf("reflow column shown: page %d of %d", m_pText->Core()->GetCurrentPage(), count);
    m_pText->SetFocus();
}

void CReflowMain::DetachDocument() {
    // Both panes let go before this window forgets the document; afterwards Activate returns at
    // once.
    m_pLeft->DetachDocument();
    m_pText->DetachDocument();
    m_pDocument = nullptr;
}
