// The page view window's pointer, keys, cursors, tooltip, context menu and clipboard: wx
// events become the core's plain records, and what the core asks of a window is done here.
#include <wx/clipbrd.h>
#include <wx/menu.h>
#include <wx/popupwin.h>
#include <wx/stattext.h>
#include <wx/sizer.h>

#include <thread>

#include "reader/print/wx/print_wx.h"
#include "platform/clock.h"
#include "reader/common/reader_log.h"
#include "reader/document/viewer_doc.h"
#include "reader/pageview/wx/viewer_view.h"
#include "reader/ui/menu_ids.h"
#include "reader/ui/wx_clipboard.h"
#include "reader/web/web_service_client.h"
#include "res/menu_resource.h"
#include "res/resource_library.h"

namespace {

constexpr int kCopyStringId = 61553;
constexpr int kBookmarkFontStringId = 61481;
constexpr int kCoverStringId = 61484;

// Surrogate pairs become one wchar_t each, so this relies on a wchar_t wide enough for a whole
// code point (32 bits). The result is never longer than the input, which makes the reserve
// sufficient.
wxString FromUtf16(const std::u16string& text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // For D83D DE00: 0x3D << 10 is 0xF400, the low half adds 0x200, and with 0x10000 the
            // sum is U+1F600. The extra step of i then passes over the low half.
            out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            // A surrogate without its partner, including a high half at the very end of the text,
            // becomes the replacement character.
            out.push_back(L'\xFFFD');
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    }
    return wxString(out);
}

// Keypad keys are folded into their main counterparts, except plus and minus, which keep values of
// their own. Whatever is not listed becomes Other, which OnKey hands back to wx.
CPageViewCore::ViewKey KeyOf(const wxKeyEvent& e) {
    using K = CPageViewCore::ViewKey;
    switch (e.GetKeyCode()) {
    case WXK_RETURN: case WXK_NUMPAD_ENTER: return K::Enter;
    case WXK_SPACE: return K::Space;
    case WXK_PAGEUP: case WXK_NUMPAD_PAGEUP: return K::PageUp;
    case WXK_PAGEDOWN: case WXK_NUMPAD_PAGEDOWN: return K::PageDown;
    case WXK_HOME: case WXK_NUMPAD_HOME: return K::Home;
    case WXK_END: case WXK_NUMPAD_END: return K::End;
    case WXK_LEFT: case WXK_NUMPAD_LEFT: return K::Left;
    case WXK_RIGHT: case WXK_NUMPAD_RIGHT: return K::Right;
    case WXK_UP: case WXK_NUMPAD_UP: return K::Up;
    case WXK_DOWN: case WXK_NUMPAD_DOWN: return K::Down;
    case WXK_NUMPAD_ADD: return K::NumPlus;
    case WXK_NUMPAD_SUBTRACT: return K::NumMinus;
    case '=': case '+': return K::EqualsPlus;
    case '-': case '_': return K::Minus;
    case WXK_ESCAPE: return K::Escape;
    default: return K::Other;
    }
}

unsigned ModifiersOf(const wxKeyboardState& e) {
    // RawControlDown is the physical Ctrl key on each platform; ControlDown would mean Command on
    // macOS.
    return (e.ShiftDown() ? CPageViewCore::kModShift : 0u) | (e.RawControlDown() ? CPageViewCore::kModCtrl : 0u) |
           (e.AltDown() ? CPageViewCore::kModAlt : 0u);
}

}  // namespace

// A small text shown near the pointer for a while.
class C2DViewerView::TipPopup : public wxPopupWindow {
public:
    explicit TipPopup(wxWindow* parent) : wxPopupWindow(parent, wxBORDER_SIMPLE) {
        SetBackgroundColour(wxColour(255, 255, 225));
        m_text = new wxStaticText(this, wxID_ANY, wxString());
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(m_text, 0, wxALL, 3);
        SetSizer(sizer);
        // The timer is a member, so it stops when the popup is destroyed and cannot call Hide on a
        // dead window.
        m_hide.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Hide(); });
    }
    void ShowAt(const wxString& text, const wxPoint& at, int ms) {
        m_text->SetLabel(text);
        // The popup is fitted to the new text before it is placed, because Position uses the
        // window's size to keep it on the screen. Position takes screen coordinates; a pointer at
        // (100, 200) asks for the corner (112, 216).
        GetSizer()->Fit(this);
        Position(at + wxPoint(12, 16), wxSize(0, 0));
        Show();
        // Starting a running timer restarts it, so a second tip gets its full time. The lower
        // bound of 1 keeps zero or negative durations away from wx, where -1 means the previous
        // interval.
        m_hide.StartOnce(std::max(1, ms));
    }

private:
    wxStaticText* m_text;
    wxTimer m_hide;
};

// Needs m_core to exist, and must run once per view: a second call would bind each handler again
// and every event would be handled twice. The actions capture this, so the core must not call them
// after the view is gone.
void C2DViewerView::BindInput() {
    CPageViewCore::InputActions& a = m_core->m_inputActions;
    a.setCursor = [this](int kind) { SetCursor(m_cursors.ForKind(kind)); };
    a.captureMouse = [this] {
        // wx stacks captures, so the check keeps this window from holding more than one. The
        // matching check on release matters too, since wx asserts when a window without the
        // capture releases it.
        if (!HasCapture()) CaptureMouse();
    };
    a.releaseMouse = [this] {
        if (HasCapture()) ReleaseMouse();
    };
    a.showTip = [this](const std::string& text, int x, int y, int ms) {
        // Made on first use and kept for later tips. As a child of the view it is destroyed by wx
        // along with it, so nothing here deletes it.
        if (!m_tip) m_tip = new TipPopup(this);
        m_tip->ShowAt(wxString::FromUTF8(text), wxPoint(x, y), ms);
    };
    a.hideTip = [this] {
        if (m_tip) m_tip->Hide();
    };
    a.trackMenu = [this](const CPageViewCore::ContextMenu& menu, int x, int y) { TrackContextMenu(menu, x, y); };
    a.putText = [](const std::u16string& text) {
        // The locker closes the clipboard on every way out. False tells the core that the
        // clipboard could not be opened or did not take the text.
        wxClipboardLocker lock(wxTheClipboard);
        if (!lock) return false;
        wxTheClipboard->Clear();
        // The clipboard takes ownership of the data object, so it must not be deleted here. Flush
        // then lets the text outlive the program where the platform supports it.
        const bool put = wxTheClipboard->SetData(new wxTextDataObject(FromUtf16(text)));
        if (put) wxTheClipboard->Flush();
        return put;
    };
    a.putImage = [](const gfx::Image& picture) { return WxPictureClipboard().PutImage(picture); };
    // The bookmark tabs' face, from the language library.
    const std::string bookmarkFace = res::LoadString(kBookmarkFontStringId);
    // An empty result leaves the core's own font name in place.
    if (!bookmarkFace.empty()) m_core->m_strBookmarkFont = bookmarkFace;
    a.resolveLink = [this](const std::string& target, std::function<void(bool, const std::string&)> done) {
        ResolveLink(target, std::move(done));
    };
    m_core->m_strCoverLabel = res::LoadString(kCoverStringId);
    if (m_core->m_strCoverLabel.empty()) m_core->m_strCoverLabel = "Cover";
    // Without a frame callback the core's current mode is reported back to it, so the view also
    // works outside a frame.
    a.frameMouseMode = [this] { return m_frameState ? m_frameState().mouseMode : m_core->m_nPointerMode; };
    a.frameTool = [this] { return m_frameState ? m_frameState().tool : m_core->m_nAnnotationTool; };

    Bind(wxEVT_LEFT_DOWN, &C2DViewerView::OnMouse, this);
    Bind(wxEVT_LEFT_UP, &C2DViewerView::OnMouse, this);
    Bind(wxEVT_LEFT_DCLICK, &C2DViewerView::OnMouse, this);
    Bind(wxEVT_RIGHT_DOWN, &C2DViewerView::OnMouse, this);
    Bind(wxEVT_RIGHT_UP, &C2DViewerView::OnMouse, this);
    Bind(wxEVT_MOTION, &C2DViewerView::OnMouse, this);
    Bind(wxEVT_MOUSEWHEEL, &C2DViewerView::OnMouse, this);
    // wx requires a window that captures the mouse to handle this event. The capture is already
    // gone by now, so the core is only told to end what it was doing.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) {
        if (m_core) m_core->OnCaptureLost();
        SyncScrollBars();
    });
    Bind(wxEVT_KEY_DOWN, &C2DViewerView::OnKey, this);
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        if (m_core) m_core->OnSetFocus();
        e.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        if (m_core) m_core->OnKillFocus();
        e.Skip();
    });
    // Bound without an id, so it receives every menu choice that reaches this window.
    // CommandForWxId turns the wx id back into the command that TrackContextMenu put in the menu.
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) { RunMenuCommand(CommandForWxId(e.GetId())); });
}

// The worker captures copies and not this, so it can outlast the view. The answer travels through
// the core's handle instead of being called from the worker, and if the factory yields no client,
// done is posted with false and an empty address.
void C2DViewerView::ResolveLink(const std::string& target, std::function<void(bool, const std::string&)> done) {
    // The thread owns what it uses; a view closed meanwhile stops its request and drops the
    // answer.
    std::thread([target, done = std::move(done), handle = m_coreHandle, stop = m_stopResolving,
                 factory = m_webClientFactory] {
        std::unique_ptr<CWebServiceClient> client = factory ? factory() : std::make_unique<CWebServiceClient>();
        std::string address;
        bool resolved = false;
        if (client) {
            client->SetAbortCheck([stop] { return stop->load(); });
            resolved = ResolveUrnLink(*client, target, address);
        }
        handle.Post([done, resolved, address](CPageViewCore&) { done(resolved, address); });
    }).detach();
}

bool C2DViewerView::AcceptsInput() const {
    // The order counts: the document is tested for null before it is asked whether it is closing.
    return m_core && m_pDocument && !m_pDocument->IsClosing() && m_bInitialised;
}

void C2DViewerView::OnMouse(wxMouseEvent& e) {
    const wxEventType type = e.GetEventType();
    if (!AcceptsInput()) {
        // A closing book takes no input; a capture taken before is given back.
        if (type == wxEVT_LEFT_UP && HasCapture()) ReleaseMouse();
        e.Skip();
        return;
    }
    CPageViewCore& core = *m_core;
    // The frame's tool and capture state are refreshed before each event, but the pointer mode
    // only on a left press, so a drag keeps the mode it began with even if the frame's mode
    // changes meanwhile.
    if (m_frameState) {
        const FrameInputState state = m_frameState();
        core.m_nAnnotationTool = state.tool;
        core.m_bCaptureMode = state.capture;
        if (type == wxEVT_LEFT_DOWN) core.m_nPointerMode = state.mouseMode;
    }
    CPageViewCore::PointerEvent p;
    p.x = e.GetX();
    p.y = e.GetY();
    p.buttons = (e.LeftIsDown() ? CPageViewCore::kButtonLeft : 0u) | (e.RightIsDown() ? CPageViewCore::kButtonRight : 0u) |
                (e.MiddleIsDown() ? CPageViewCore::kButtonMiddle : 0u);
    p.modifiers = ModifiersOf(e);
    p.time = platform::NowMs();
    const wxPoint screen = ClientToScreen(e.GetPosition());
    p.screenX = screen.x;
    p.screenY = screen.y;
    if (type == wxEVT_LEFT_DOWN) core.OnLButtonDown(p);
    else if (type == wxEVT_LEFT_UP) core.OnLButtonUp(p);
    else if (type == wxEVT_LEFT_DCLICK) core.OnLButtonDblClk(p);
    else if (type == wxEVT_RIGHT_DOWN) core.OnRButtonDown(p);
    else if (type == wxEVT_RIGHT_UP) core.OnRButtonUp(p);
    else if (type == wxEVT_MOTION) core.OnMouseMove(p);
    else if (type == wxEVT_MOUSEWHEEL) core.OnMouseWheel(e.GetWheelRotation(), p.modifiers);
    SyncScrollBars();
}

void C2DViewerView::OnKey(wxKeyEvent& e) {
    const CPageViewCore::ViewKey key = KeyOf(e);
    // Skipping lets wx go on with the key, for instance to produce a character event. Keys the
    // core receives are not skipped and end here.
    if (!AcceptsInput() || key == CPageViewCore::ViewKey::Other) {
        e.Skip();
        return;
    }
    m_core->OnKeyDown(key, ModifiersOf(e));
    SyncScrollBars();
}

bool C2DViewerView::OnViewCommand(int id) {
    // InitialUpdate goes first because AcceptsInput refuses everything until m_bInitialised is
    // set. SetViewMode and ShowSearchHit keep the same order.
    InitialUpdate();
    if (!AcceptsInput()) return false;
    if (id == kPrintCommand) {
        OnFilePrint();
        return true;
    }
    const bool done = m_core->OnViewCommand(id);
    SyncScrollBars();
    return done;
}

void C2DViewerView::OnFilePrint() {
    // Checked by hand rather than with AcceptsInput, so this path does not depend on
    // m_bInitialised.
    if (!m_pDocument || !m_core || m_pDocument->IsClosing()) return;
    // Zoom, page, annotations and covers are taken in one request, so the whole print run uses the
    // same state of the view.
    const CPageViewCore::PrintRequest request = m_core->PrintRequestNow();
    print::CPrintJob job(m_pDocument, request.zoom);
    const int total = m_pDocument->GetTotalPage();
    print::PrintDocument(job, this, total, print::DialogPageOfBook(request.bookPage, total, m_pDocument->IsLeftToRight(-1)),
                         request.annotations, request.covers, m_pDocument->GetFileBaseName());
}

void C2DViewerView::SetViewMode(int mode) {
    InitialUpdate();
    if (!AcceptsInput()) return;
    m_core->OnViewModeCommand(mode);
    SyncScrollBars();
}

void C2DViewerView::ShowSearchHit(int first, int count) {
    InitialUpdate();
    if (!AcceptsInput()) return;
    m_core->ShowSearchHits(first, count);
    SyncScrollBars();
}

void C2DViewerView::ClearSelection() {
    // Asks only for a core, so a selection can still be cleared while the document is closing.
    if (m_core) m_core->ClearSelection();
}

void C2DViewerView::TrackContextMenu(const CPageViewCore::ContextMenu& shape, int x, int y) {
    std::shared_ptr<res::ResourceLibrary> library = res::Active();
    std::optional<res::MenuItem> loaded = library ? res::LoadMenu(*library, 1147) : std::nullopt;
    if (!loaded || static_cast<int>(loaded->items.size()) <= shape.subMenu) {
        LogPrintf("page view: menu 1147 is missing");
        return;
    }
    std::vector<res::MenuItem> items = loaded->items[shape.subMenu].items;
    bool enableSecond = false;
    if (shape.swapFirstTwo && items.size() >= 2) {
        std::swap(items[0], items[1]);
        // The item now in second place was first in the resource and may be disabled there. With A
        // greyed, [A, B] becomes [B, A] and A is enabled by the test in the loop.
        enableSecond = true;
    }
    wxMenu menu;
    if (shape.withCopy) {
        menu.Append(WxIdForCommand(57634), wxString::FromUTF8(res::LoadString(kCopyStringId)));
        menu.AppendSeparator();
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const res::MenuItem& item = items[i];
        if (item.kind == res::MenuItem::Kind::Separator) {
            menu.AppendSeparator();
            continue;
        }
        // Anything that is neither a separator nor a command, such as a nested submenu, is left
        // out.
        if (item.kind != res::MenuItem::Kind::Command) continue;
        menu.Append(WxIdForCommand(item.id), wxString::FromUTF8(item.label));
        // The bookmark tab's menu acts on the tab under it.
        const bool bookmarkItem = shape.subMenu == 2 && (item.id == 32829 || item.id == 32822 || item.id == 32821);
        if (!item.enabled && !(enableSecond && i == 1) && !bookmarkItem) menu.Enable(WxIdForCommand(item.id), false);
    }
    LogPrintf("page view: context menu %d", shape.subMenu);
    // The call returns after the menu has closed, so a menu on the stack lives long enough. The
    // choice arrives as wxEVT_MENU and goes on to RunMenuCommand.
    PopupMenu(&menu, x, y);
}

void C2DViewerView::RunMenuCommand(int command) {
    if (!AcceptsInput()) return;
    // Navigate has the first say, and its 0 means the command was not a navigation it carried out.
    // Only then is the core asked, and a command refused by both is logged.
    if (Navigate(command, 0) == 0 && !m_core->OnViewCommand(command))
        LogPrintf("page view: command %d is not handled here", command);
    SyncScrollBars();
}
