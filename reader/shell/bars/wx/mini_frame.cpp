#include "reader/shell/bars/wx/mini_frame.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

#include <algorithm>

#include "reader/ui/gtk_bridge.h"
#include "reader/shell/bars/wx/toolbar_ex.h"
#include "reader/ui/wx_paint.h"

namespace {
std::function<wxWindow*()> g_viewSource;
}

// --- CDockBarEx ---

CDockBarEx::CDockBarEx(wxWindow* parent, DockSide side)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), m_side(side) {}

void CDockBarEx::DockBar(CToolBarEx* bar) {
    if (!bar || std::find(m_bars.begin(), m_bars.end(), bar) != m_bars.end()) return;
    if (auto* dock = dynamic_cast<CDockBarEx*>(bar->GetParent()); dock && dock != this) dock->RemoveBar(bar);
    if (bar->GetParent() != this) bar->Reparent(this);
    m_bars.push_back(bar);
    const bool floating = dynamic_cast<CNZMiniFrameWnd*>(GetParent()) != nullptr;
    bar->SetShape(floating ? BarShape::Floating : IsVertical() ? BarShape::Vertical : BarShape::Horizontal);
    LayoutBars();
}

void CDockBarEx::RemoveBar(CToolBarEx* bar) {
    auto it = std::find(m_bars.begin(), m_bars.end(), bar);
    if (it == m_bars.end()) return;
    m_bars.erase(it);
    LayoutBars();
}

void CDockBarEx::LayoutBars() {
    int along = 0, across = 0;
    for (CToolBarEx* bar : m_bars) {
        const wxSize size = bar->GetSize();
        if (IsVertical()) {
            bar->Move(along, 0);
            along += size.x;
            across = std::max(across, size.y);
        } else {
            bar->Move(0, along);
            along += size.y;
            across = std::max(across, size.x);
        }
    }
    SetSize(IsVertical() ? wxSize(along, across) : wxSize(across, along));
    if (auto* frame = dynamic_cast<CNZMiniFrameWnd*>(GetParent())) frame->FitToBar();
}

// --- CNZMiniFrameWnd ---

CNZMiniFrameWnd::CNZMiniFrameWnd(wxWindow* parent, CToolBarEx* bar, const wxPoint& at, bool leftAligned)
    : wxFrame(parent, wxID_ANY, wxString(), at, wxSize(10, 10),
              wxFRAME_TOOL_WINDOW | wxFRAME_NO_TASKBAR | wxFRAME_FLOAT_ON_PARENT | wxBORDER_NONE | wxWANTS_CHARS),
      m_bar(bar) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    UseSmallIcon(this);
    m_dockBar = new CDockBarEx(this, leftAligned ? DockSide::Left : DockSide::Top);
    m_dockBar->Move(kMiniFrameEdge, kMiniFrameEdge);
    Bind(wxEVT_PAINT, &CNZMiniFrameWnd::OnPaint, this);
    Bind(wxEVT_SIZE, &CNZMiniFrameWnd::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &CNZMiniFrameWnd::OnLeftDown, this);
    Bind(wxEVT_MOTION, &CNZMiniFrameWnd::OnMotion, this);
    Bind(wxEVT_CHAR_HOOK, &CNZMiniFrameWnd::OnCharHook, this);
    Bind(wxEVT_ACTIVATE, &CNZMiniFrameWnd::OnActivate, this);
    // The window manager's close (Alt+F4 once a click made the bar its active window) is the
    // reader's: the bar's own close box hides it, and its frame never goes on its own.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (e.CanVeto()) e.Veto();
        if (wxWindow* owner = GetParent()) owner->Close();
    });
    if (bar) m_dockBar->DockBar(bar);
    FitToBar();
}

void CNZMiniFrameWnd::FitToBar() {
    if (m_resizing || !m_dockBar) return;
    m_resizing = true;
    const wxSize bar = m_dockBar->GetSize();
    const ToolSize outer = MiniFrameSizeFor({bar.x, bar.y});
    m_dockBar->Move(kMiniFrameEdge, kMiniFrameEdge);
    if (GetSize() != wxSize(outer.cx, outer.cy)) {
        SetSize(outer.cx, outer.cy);
        RememberOwnSize(GetSize());
    }
    Refresh();
    m_resizing = false;
}

void CNZMiniFrameWnd::RememberOwnSize(const wxSize& size) {
    m_ownSizes.erase(std::remove(m_ownSizes.begin(), m_ownSizes.end(), size), m_ownSizes.end());
    m_ownSizes.push_back(size);
    if (m_ownSizes.size() > kOwnSizesKept) m_ownSizes.erase(m_ownSizes.begin());
}

void CNZMiniFrameWnd::OnSize(wxSizeEvent& e) {
    // Not skipped: a frame's own handling would stretch the dock bar over the two-pixel edge.
    const wxSize size = e.GetSize();
    if (m_resizing || size.x <= 0 || size.y <= 0 || !m_bar) return;
    // A size this frame gave itself comes back from the display late when the machine is
    // busy, after newer ones: it is no resize from outside, and the frame takes its own
    // size again instead of wrapping the bar to a width it has left.
    if (std::find(m_ownSizes.begin(), m_ownSizes.end(), size) != m_ownSizes.end()) {
        FitToBar();
        return;
    }
    // Resized from outside (an edge drag): the bar wraps its rows to the new width, and the
    // frame takes the height that needs.
    if (m_bar->Shape() == BarShape::Floating) m_bar->RecalcLayout(size.x - 2 * kMiniFrameEdge);
    FitToBar();
}

void CNZMiniFrameWnd::OnPaint(wxPaintEvent&) {
    const wxSize size = GetClientSize();
    // The bar covers all but the two edge lines: its own repaints need nothing from here.
    if (!PaintReachesEdge(GetUpdateRegion(), size.x, size.y, kMiniFrameEdge)) return;
    wxPaintDC dc(this);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_MENU)));
    dc.DrawRectangle(0, 0, size.x, size.y);
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_SCROLLBAR)));
    dc.DrawRectangle(1, 1, size.x - 2, size.y - 2);
}

void CNZMiniFrameWnd::OnLeftDown(wxMouseEvent& e) {
    const wxSize size = GetClientSize();
    const FrameHit hit = m_resizable ? MiniFrameHitTest(size.x, size.y, e.GetX(), e.GetY()) : FrameHit::Client;
    const wxPoint screen = ClientToScreen(e.GetPosition());
    if (hit != FrameHit::Client) BeginWindowDrag(this, hit, screen.x, screen.y);
}

void CNZMiniFrameWnd::OnMotion(wxMouseEvent& e) {
    const wxSize size = GetClientSize();
    const FrameHit hit = m_resizable ? MiniFrameHitTest(size.x, size.y, e.GetX(), e.GetY()) : FrameHit::Client;
    wxStockCursor cursor = wxCURSOR_ARROW;
    switch (hit) {
        case FrameHit::Left: case FrameHit::Right: cursor = wxCURSOR_SIZEWE; break;
        case FrameHit::Top: case FrameHit::Bottom: cursor = wxCURSOR_SIZENS; break;
        case FrameHit::TopLeft: case FrameHit::BottomRight: cursor = wxCURSOR_SIZENWSE; break;
        case FrameHit::TopRight: case FrameHit::BottomLeft: cursor = wxCURSOR_SIZENESW; break;
        default: break;
    }
    SetCursor(wxCursor(cursor));
}

void CNZMiniFrameWnd::SetViewSource(std::function<wxWindow*()> source) { g_viewSource = std::move(source); }

int CNZMiniFrameWnd::VirtualKeyOf(int code) {
    switch (code) {
        case WXK_RETURN: case WXK_NUMPAD_ENTER: return 13;
        case WXK_SPACE: return 32;
        case WXK_PAGEUP: case WXK_NUMPAD_PAGEUP: return 33;
        case WXK_PAGEDOWN: case WXK_NUMPAD_PAGEDOWN: return 34;
        case WXK_END: case WXK_NUMPAD_END: return 35;
        case WXK_HOME: case WXK_NUMPAD_HOME: return 36;
        case WXK_LEFT: case WXK_NUMPAD_LEFT: return 37;
        case WXK_UP: case WXK_NUMPAD_UP: return 38;
        case WXK_RIGHT: case WXK_NUMPAD_RIGHT: return 39;
        case WXK_DOWN: case WXK_NUMPAD_DOWN: return 40;
        default: return 0;
    }
}

bool CNZMiniFrameWnd::ForwardKey(int code, wxWindow* focus) {
    if (!IsViewKey(VirtualKeyOf(code))) return false;
    if (m_bar && focus && m_bar->KeepsKey(focus)) return false;
    wxWindow* view = g_viewSource ? g_viewSource() : nullptr;
    if (!view) return false;
    SendKeyToView(view, code);
    return true;
}

void SendKeyToView(wxWindow* view, int code) {
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = code;
    key.SetEventObject(view);
    key.SetId(view->GetId());
    view->GetEventHandler()->ProcessEvent(key);
}

void CNZMiniFrameWnd::OnActivate(wxActivateEvent& e) {
    e.Skip();
    if (!e.GetActive()) return;
    // A window manager can hand this frame the keyboard before anything inside it ever had the
    // focus; the toolkit then has no window to send keys to and the page keys would be lost.
    // Once the activation has settled, the bar takes the focus when nothing of ours has it.
    CallAfter([this] {
        wxWindow* focus = FindFocus();
        if (m_bar && IsActive() && (!focus || wxGetTopLevelParent(focus) != this)) m_bar->SetFocus();
    });
}

void CNZMiniFrameWnd::OnCharHook(wxKeyEvent& e) {
    if (!ForwardKey(e.GetKeyCode(), FindFocus())) e.Skip();
}

// --- CCustomDockContext ---

CCustomDockContext::CCustomDockContext(CToolBarEx* bar) : m_bar(bar) {}

CCustomDockContext::~CCustomDockContext() {
    if (auto* dock = dynamic_cast<CDockBarEx*>(m_bar->GetParent())) dock->RemoveBar(m_bar);
}

const DockTrackRects& CCustomDockContext::StartDrag(POINT cursor) {
    const wxPoint origin = m_bar->GetScreenPosition();
    wxWindow* top = wxGetTopLevelParent(m_bar);
    const int floatingWidth =
        dynamic_cast<CNZMiniFrameWnd*>(top) ? top->GetSize().x : MiniFrameSizeFor(LayoutRows(m_bar->Items(), m_bar->Metrics()).size).cx;
    m_rects = TrackRects(m_bar->Items(), m_bar->Metrics(), {origin.x, origin.y}, cursor, floatingWidth);
    return m_rects;
}
