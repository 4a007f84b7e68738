#pragma once
// Windows the players share: the captioned frame a player's window moves into when it leaves
// its page, and the borderless window that shows a player's picture over a whole monitor.
// A toolkit child window cannot become a top-level window by a change of style, so the
// player's window itself is moved (re-parented) into the frame and back.
#include <wx/frame.h>
#include <wx/string.h>

#include <functional>

namespace players {

// The caption of a popped-up player: "논리적 페이지 : <logical> - 물리적 페이지 : <physical> - <title>".
wxString PopupCaption(const wxString& title, int logicalPage, int physicalPage);

class PopupFrame : public wxFrame {
public:
    // A captioned frame whose client area is `clientRect` (screen), with a sizing border when
    // asked. A close request (the caption's button, the window manager) is vetoed and reported
    // to `onClose`: the owner decides, and the player in the frame is never destroyed with it.
    PopupFrame(const wxString& caption, const wxRect& clientRect, bool resizable, std::function<void()> onClose);

    // Moves `content` into the frame, filling its client area, and shows the frame above the
    // main window `content` leaves.
    void Adopt(wxWindow* content);
    // Hands `content` back to `parent`, hidden; the frame is destroyed afterwards.
    void GiveBack(wxWindow* content, wxWindow* parent);

    // Moves the frame with the pointer from `screen` while the left button stays down; the
    // grip window keeps the pointer meanwhile. Esc or a lost pointer ends the drag.
    void BeginDrag(wxWindow* grip, const wxPoint& screen);
    bool IsDragging() const { return m_grip != nullptr; }
    void EndDrag();

private:
    void OnClose(wxCloseEvent& event);
    void OnGripMotion(wxMouseEvent& event);
    void OnGripUp(wxMouseEvent& event);
    void OnGripLost(wxMouseCaptureLostEvent& event);

    std::function<void()> m_onClose;
    wxWindow* m_grip = nullptr;
    wxPoint m_dragOffset;
};

// The whole rectangle of the monitor nearest to `window` (the first monitor when it is on
// none).
wxRect NearestMonitorRect(const wxWindow* window);

// Hands a key the player `player` does not use to the page its window stands on (its parent,
// unless that is a popup or full-screen window), as a key press queued for the page; false
// when it has no page now. Queued, not sent: the page may take the player down for the key.
bool PassKeyToPage(wxWindow* player, const wxKeyEvent& event);

// Shows `main` again after a full screen hid it, with the windows that float on it (its bars)
// back above it: while it was hidden the window manager forgot they belong to it, and would
// stack it over them from then on.
void ShowMainAgain(wxWindow* main);

// A borderless window on top of the others covering the monitor nearest to `near`. It reports
// Esc, a click, the loss of the focus or a change of the monitors to `onLeave` once; the owner
// then destroys it. With `escapeOnly` (a player filling it takes the clicks) only Esc, from
// whichever of its windows has the keys, is reported.
class FullScreenHost : public wxFrame {
public:
    FullScreenHost(const wxWindow* near, std::function<void()> onLeave, bool escapeOnly = false);
    ~FullScreenHost() override;
    // Stops reporting (the owner is leaving already).
    void Detach() { m_onLeave = nullptr; }
    // Gives the host the keys (a host showing a picture of its own, with no player in it).
    void TakeKeys();

protected:
    void Leave();

private:
    std::function<void()> m_onLeave;
    wxWindow* m_keys = nullptr;
};

}  // namespace players
