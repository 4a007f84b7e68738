#include "players/window/player_windows.h"

#include <gtk/gtk.h>
#include <wx/display.h>

#include "res/text_format.h"

namespace players {

namespace {
constexpr int kStrPopupCaption = 40010;  // the logical page, the physical page, the title
}

wxString PopupCaption(const wxString& title, int logicalPage, int physicalPage) {
    return wxString::FromUTF8(res::FormatString(kStrPopupCaption,
                                                "Logical page : %d - Physical page : %d - %s",
                                                {logicalPage, physicalPage, title.utf8_string()}));
}

PopupFrame::PopupFrame(const wxString& caption, const wxRect& clientRect, bool resizable,
                       std::function<void()> onClose)
    : wxFrame(nullptr, wxID_ANY, caption, clientRect.GetPosition(), wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | (resizable ? wxRESIZE_BORDER : 0) | wxFRAME_NO_TASKBAR),
      m_onClose(std::move(onClose)) {
    SetClientSize(clientRect.GetSize());
    Move(clientRect.GetPosition());
    Bind(wxEVT_CLOSE_WINDOW, &PopupFrame::OnClose, this);
}

void PopupFrame::Adopt(wxWindow* content) {
    // The frame stays above the main window the content comes from, as its window manager
    // keeps a transient window above its owner; the main window does not own it, so the
    // player in it never goes with the main window's children.
    wxWindow* owner = content->GetParent() ? wxGetTopLevelParent(content->GetParent()) : nullptr;
    GtkWidget* self = GetHandle();
    if (owner && owner != this && self && GTK_IS_WINDOW(self) && owner->GetHandle() && GTK_IS_WINDOW(owner->GetHandle()))
        gtk_window_set_transient_for(GTK_WINDOW(self), GTK_WINDOW(owner->GetHandle()));
    content->Reparent(this);
    content->SetSize(GetClientSize());
    content->Move(0, 0);
    content->Show();
    Show();
}

void PopupFrame::GiveBack(wxWindow* content, wxWindow* parent) {
    EndDrag();
    content->Hide();
    if (parent) content->Reparent(parent);
}

void PopupFrame::OnClose(wxCloseEvent& event) {
    if (!event.CanVeto()) {
        // Closed for good (the program ends): the owner takes its window back first, so the
        // frame never takes the player down with it.
        std::function<void()> onClose = std::move(m_onClose);
        m_onClose = nullptr;
        if (onClose) onClose();
        Destroy();
        return;
    }
    event.Veto();
    // Reported after the close request has returned: the owner destroys this frame.
    if (m_onClose) CallAfter([this] {
        if (m_onClose) m_onClose();
    });
}

void PopupFrame::BeginDrag(wxWindow* grip, const wxPoint& screen) {
    EndDrag();
    m_grip = grip;
    m_dragOffset = screen - GetPosition();
    grip->Bind(wxEVT_MOTION, &PopupFrame::OnGripMotion, this);
    grip->Bind(wxEVT_LEFT_UP, &PopupFrame::OnGripUp, this);
    grip->Bind(wxEVT_MOUSE_CAPTURE_LOST, &PopupFrame::OnGripLost, this);
    if (!grip->HasCapture()) grip->CaptureMouse();
}

void PopupFrame::EndDrag() {
    wxWindow* grip = m_grip;
    if (!grip) return;
    m_grip = nullptr;
    grip->Unbind(wxEVT_MOTION, &PopupFrame::OnGripMotion, this);
    grip->Unbind(wxEVT_LEFT_UP, &PopupFrame::OnGripUp, this);
    grip->Unbind(wxEVT_MOUSE_CAPTURE_LOST, &PopupFrame::OnGripLost, this);
    if (grip->HasCapture()) grip->ReleaseMouse();
}

void PopupFrame::OnGripMotion(wxMouseEvent& event) {
    if (!m_grip || !event.LeftIsDown()) return;
    Move(m_grip->ClientToScreen(event.GetPosition()) - m_dragOffset);
}

void PopupFrame::OnGripUp(wxMouseEvent& event) {
    EndDrag();
    event.Skip();
}

void PopupFrame::OnGripLost(wxMouseCaptureLostEvent&) {
    // The capture is gone already; only the handlers go.
    wxWindow* grip = m_grip;
    m_grip = nullptr;
    if (!grip) return;
    grip->Unbind(wxEVT_MOTION, &PopupFrame::OnGripMotion, this);
    grip->Unbind(wxEVT_LEFT_UP, &PopupFrame::OnGripUp, this);
    grip->Unbind(wxEVT_MOUSE_CAPTURE_LOST, &PopupFrame::OnGripLost, this);
}

wxRect NearestMonitorRect(const wxWindow* window) {
    int index = window ? wxDisplay::GetFromWindow(window) : wxNOT_FOUND;
    if (index == wxNOT_FOUND && window) index = wxDisplay::GetFromPoint(window->GetScreenRect().GetPosition());
    if (index == wxNOT_FOUND || index >= static_cast<int>(wxDisplay::GetCount())) index = 0;
    return wxDisplay(static_cast<unsigned>(index)).GetGeometry();
}

bool PassKeyToPage(wxWindow* player, const wxKeyEvent& event) {
    wxWindow* page = player ? player->GetParent() : nullptr;
    if (!page || page->IsBeingDeleted() || dynamic_cast<PopupFrame*>(page) || dynamic_cast<FullScreenHost*>(page))
        return false;
    auto* key = new wxKeyEvent(wxEVT_KEY_DOWN, event);
    key->SetEventObject(page);
    key->SetId(page->GetId());
    page->GetEventHandler()->QueueEvent(key);
    return true;
}

void ShowMainAgain(wxWindow* main) {
    if (!main || main->IsBeingDeleted()) return;
    main->Show();
    GtkWidget* owner = main->GetHandle();
    if (!owner || !GTK_IS_WINDOW(owner)) return;
    for (wxWindow* child : main->GetChildren()) {
        if (!child->IsTopLevel() || !child->IsShown() || child->IsBeingDeleted()) continue;
        GtkWidget* widget = child->GetHandle();
        if (!widget || !GTK_IS_WINDOW(widget)) continue;
        GtkWindow* window = GTK_WINDOW(widget);
        // Said again, so the window manager ties the bar to the frame it now knows.
        if (gtk_window_get_transient_for(window) == GTK_WINDOW(owner)) {
            gtk_window_set_transient_for(window, nullptr);
            gtk_window_set_transient_for(window, GTK_WINDOW(owner));
        }
        // Raised without being activated: the keys stay with the frame.
        if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_raise(gdk);
    }
}

FullScreenHost::FullScreenHost(const wxWindow* near, std::function<void()> onLeave, bool escapeOnly)
    : wxFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
              wxBORDER_NONE | wxSTAY_ON_TOP | wxFRAME_NO_TASKBAR),
      m_onLeave(std::move(onLeave)) {
    SetBackgroundColour(*wxBLACK);
    SetSize(NearestMonitorRect(near));
    // The frame's own area never has the keys: a window of a pixel takes them, unless a
    // player put in the host takes them itself.
    m_keys = new wxWindow(this, wxID_ANY, wxPoint(0, 0), wxSize(1, 1), wxWANTS_CHARS | wxBORDER_NONE);
    m_keys->SetBackgroundColour(*wxBLACK);
    // Not the frame's one child that fills it: the pixel stays a pixel; a player put in the
    // host is sized by its owner.
    Bind(wxEVT_SIZE, [](wxSizeEvent&) {});
    // Esc reaches the host from any of its windows that has the keys.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE) Leave();
        else event.Skip();
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        if (event.CanVeto()) event.Veto();
        Leave();
    });
    if (escapeOnly) return;
    Bind(wxEVT_KEY_UP, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE) Leave();
        else event.Skip();
    });
    for (wxWindow* window : {static_cast<wxWindow*>(this), m_keys}) {
        window->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { Leave(); });
        window->Bind(wxEVT_RIGHT_DOWN, [this](wxMouseEvent&) { Leave(); });
        window->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
            event.Skip();
            // The focus moving between the host's own windows is no loss.
            wxWindow* to = event.GetWindow();
            if (to && (to == this || to == m_keys)) return;
            Leave();
        });
    }
    Bind(wxEVT_DISPLAY_CHANGED, [this](wxDisplayChangedEvent& event) {
        event.Skip();
        Leave();
    });
}

FullScreenHost::~FullScreenHost() { m_onLeave = nullptr; }

void FullScreenHost::TakeKeys() {
    if (m_keys) m_keys->SetFocus();
}

void FullScreenHost::Leave() {
    // Reported once, after the event that asked has returned.
    if (!m_onLeave) return;
    std::function<void()> leave = std::move(m_onLeave);
    m_onLeave = nullptr;
    CallAfter([leave] { leave(); });
}

}  // namespace players
