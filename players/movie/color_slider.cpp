/*
 * Draws a horizontal slider and turns mouse, wheel and key input into a position from m_min to
 * m_max. Input that moves the thumb goes through SetPos, which clamps and repaints, while Notify
 * queues a message that carries a code but no position. The thumb's rectangle is worked out from
 * the position whenever it is needed, so painting, hit tests and dragging agree. m_dragging holds
 * from button down until button up or loss of the mouse capture. Without a notify target the
 * slider still moves but reports nothing.
 */
#include "players/movie/color_slider.h"

#include <wx/dcbuffer.h>
#include <wx/image.h>
#include <wx/settings.h>

#include <algorithm>

#include "players/movie/bar_rules.h"
#include "players/movie/player_messages.h"

namespace {


}  // namespace

bool CColorSliderCtrl::Create(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size) {
    if (!wxControl::Create(parent, id, pos, size, wxBORDER_NONE | wxWANTS_CHARS)) return false;
    // wxAutoBufferedPaintDC in OnPaint requires this background style.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CColorSliderCtrl::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CColorSliderCtrl::OnLeftDown, this);
    // The second press of a quick pair arrives as a double click instead of a button down;
    // unbound, that press would be lost.
    Bind(wxEVT_LEFT_DCLICK, &CColorSliderCtrl::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CColorSliderCtrl::OnLeftUp, this);
    Bind(wxEVT_MOTION, &CColorSliderCtrl::OnMotion, this);
    Bind(wxEVT_KEY_DOWN, &CColorSliderCtrl::OnKeyDown, this);
    Bind(wxEVT_MOUSEWHEEL, &CColorSliderCtrl::OnWheel, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &CColorSliderCtrl::OnCaptureLost, this);
    Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& e) { m_hot = GetThumbRect().Contains(e.GetPosition()); Refresh(false); e.Skip(); });
    Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) { m_hot = false; Refresh(false); e.Skip(); });
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) { Refresh(false); e.Skip(); });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) { Refresh(false); e.Skip(); });
    return true;
}

CColorSliderCtrl::~CColorSliderCtrl() {
    // wxWidgets does not allow a window to be destroyed while it still holds the mouse capture.
    if (HasCapture()) ReleaseMouse();
}

void CColorSliderCtrl::SetRange(int minimum, int maximum) {
    m_min = minimum;
    // A maximum below the minimum is raised to it, because std::clamp in SetPos needs its bounds
    // in order. The position is then brought into the new range.
    m_max = std::max(minimum, maximum);
    SetPos(m_pos);
}

// Sends no report itself, so code that sets the position from outside does not get its own change
// back as user input.
void CColorSliderCtrl::SetPos(int pos) {
    pos = std::clamp(pos, m_min, m_max);
    if (pos == m_pos) return;
    m_pos = pos;
    Refresh(false);
}

// The shades are worked out once here and kept for painting. For 0xFF0000 the light one is
// 0xFFFFFF and the dark one 0x550000.
void CColorSliderCtrl::SetThumbColor(uint32_t rgb) {
    m_thumb = rgb;
    m_light = movie::AdjustLuminance(rgb, 500);
    m_dark = movie::AdjustLuminance(rgb, -333);
    Refresh(false);
}

wxRect CColorSliderCtrl::GetThumbRect() const {
    const wxSize client = GetClientSize();
    const int span = std::max(0, client.x - kThumbWidth);
    const int range = m_max - m_min;
    // With a client 210 wide the thumb has 200 pixels to travel, so position 25 of 0 to 100 puts
    // its left edge at 50. An empty range keeps it at the left end.
    const int left = range > 0 ? static_cast<int>(static_cast<int64_t>(span) * (m_pos - m_min) / range) : 0;
    return {left, 2, kThumbWidth, std::max(0, client.y - 4)};
}

// The inverse of GetThumbRect: with the same 210 pixels, a left edge of 50 gives 25. A left edge
// dragged past either end gives a value out of range, which SetPos clamps. The span is at least 1
// to avoid dividing by zero.
int CColorSliderCtrl::PosForThumbLeft(int left) const {
    const int span = std::max(1, GetClientSize().x - kThumbWidth);
    return m_min + static_cast<int>(static_cast<int64_t>(left) * (m_max - m_min) / span);
}

void CColorSliderCtrl::Notify(int code) {
    // Queued: the player reads the position once the thumb has moved.
    if (m_target) PostPlayerMessage(m_target, m_message, static_cast<uintptr_t>(code), 0);
}

void CColorSliderCtrl::MoveBy(int delta) { SetPos(m_pos + delta); }

void CColorSliderCtrl::OnLeftDown(wxMouseEvent& event) {
    m_dragging = true;
    if (AcceptsFocus()) SetFocus();
    const wxPoint p = event.GetPosition();
    wxRect thumb = GetThumbRect();
    if (wxRect(GetClientSize()).Contains(p) && !thumb.Contains(p)) {
        SetPos(m_min + movie::SliderClickPosition(p.x, thumb.x, thumb.width, GetClientSize().x, m_max));
        Update();
        Notify(PLAYER_SLIDER_JUMP);
        // Read again because the thumb has jumped. With a client 110 wide, range 0 to 100 and
        // position 0, a click at 60 moves the thumb to 59 and m_grab becomes 1; the old rectangle
        // would give 10, and the first drag would pull the thumb back to 50.
        thumb = GetThumbRect();
    }
    // The thumb is held where it was taken (or where it jumped to) until the button is let go.
    m_grab = std::clamp(p.x - thumb.x, 0, thumb.width);
    // Captured so that movement and the button's release still arrive when the pointer leaves the
    // slider.
    if (!HasCapture()) CaptureMouse();
    Refresh(false);
}

void CColorSliderCtrl::OnLeftUp(wxMouseEvent&) {
    // A release whose press did not start here sends no end report.
    if (m_dragging) Notify(PLAYER_SLIDER_END);
    m_dragging = false;
    if (HasCapture()) ReleaseMouse();
    Refresh(false);
}

void CColorSliderCtrl::OnMotion(wxMouseEvent& event) {
    const bool hot = GetThumbRect().Contains(event.GetPosition());
    if (hot != m_hot) {
        m_hot = hot;
        Refresh(false);
    }
    const bool onlyLeft = event.LeftIsDown() && !event.MiddleIsDown() && !event.RightIsDown();
    if (!m_dragging || !onlyLeft) return;
    Notify(PLAYER_SLIDER_MOVE);
    SetPos(PosForThumbLeft(event.GetPosition().x - m_grab));
}

void CColorSliderCtrl::OnKeyDown(wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
    case WXK_LEFT:
    case WXK_UP:
        Notify(PLAYER_SLIDER_MOVE);
        MoveBy(-m_lineSize);
        break;
    case WXK_RIGHT:
    case WXK_DOWN:
        Notify(PLAYER_SLIDER_MOVE);
        MoveBy(m_lineSize);
        break;
    case WXK_PAGEUP:
        MoveBy(-m_pageSize);
        break;
    case WXK_PAGEDOWN:
        MoveBy(m_pageSize);
        break;
    case WXK_HOME:
        SetPos(m_min);
        break;
    case WXK_END:
        SetPos(m_max);
        break;
    default:
        event.Skip();
        break;
    }
}

void CColorSliderCtrl::OnWheel(wxMouseEvent& event) {
    Notify(PLAYER_SLIDER_MOVE);
    // Whole notches: a rotation of 240 with a delta of 120 is 2.
    const int delta = event.GetWheelDelta() > 0 ? event.GetWheelRotation() / event.GetWheelDelta() : 0;
    // Turning the wheel away from the user moves the thumb back, as the arrow keys up do.
    MoveBy(-delta * m_lineSize);
}

void CColorSliderCtrl::OnCaptureLost(wxMouseCaptureLostEvent&) {
    // The capture is already gone, so the drag ends as on a release but without ReleaseMouse.
    if (m_dragging) Notify(PLAYER_SLIDER_END);
    m_dragging = false;
}

void CColorSliderCtrl::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize client = GetClientSize();
    dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    dc.Clear();
    // The channel: a sunken groove along the middle.
    const int mid = client.y / 2;
    // The groove starts and ends half a thumb in, where the thumb's centre stands at the two ends
    // of the range: 5 and 105 in a client 110 wide.
    const int left = kThumbWidth / 2, right = client.x - kThumbWidth / 2;
    if (right > left) {
        dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
        dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
        dc.DrawRectangle(left, mid - 2, right - left, 4);
    }
    const wxRect t = GetThumbRect();
    // A client 6 pixels high or less leaves no interior to draw, and possibly no height for the
    // image.
    if (t.width <= 2 || t.height <= 2) return;
    const int l = t.x, top = t.y, r = t.x + t.width, b = t.y + t.height;
    // The thumb is the rectangle with its corners cut: the polygon (l+1, t), (l, t+1),
    // (l, b-2), (l+1, b-1), (r-2, b-1), (r-1, b-2), (r-1, t+1), (r-2, t), outlined in the light
    // colour. Inside it is solid, or while marked a fine check whose rows alternate 0x55 and
    // 0xAA in the thumb and dark colours, with its origin at the thumb's right and top edges.
    const bool marked = m_hot || m_dragging || HasFocus();
    wxImage picture(t.width, t.height);
    picture.InitAlpha();
    for (int y = top; y < b; ++y)
        for (int x = l; x < r; ++x) {
            const bool left = x == l, right = x == r - 1, upper = y == top, lower = y == b - 1;
            const int ix = x - l, iy = y - top;
            if ((left || right) && (upper || lower)) {
                picture.SetAlpha(ix, iy, 0);  // a cut corner
                continue;
            }
            uint32_t c = m_thumb;
            if (left || right || upper || lower) {
                c = m_light;
            } else if (marked) {
                // The second modulo keeps px and py within 0 to 7 for pixels before the pattern's
                // origin: with r = 13, x = 4 gives 7 rather than -1.
                const int px = ((x - r % 8) % 8 + 8) % 8, py = ((y - top % 8) % 8 + 8) % 8;
                const unsigned bits = py % 2 == 0 ? 0x55 : 0xAA;
                c = (bits >> (7 - px)) & 1 ? m_thumb : m_dark;
            }
            picture.SetRGB(ix, iy, c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF);
            picture.SetAlpha(ix, iy, 255);
        }
    dc.DrawBitmap(wxBitmap(picture), l, top, true);
}
