/*
 * Shows a popup list of text rows, placed beside an anchor point and unfolded in steps. Entries,
 * centring and shift have to be set before Show, which creates the window, measures the texts,
 * places the list and captures the pointer. SetWindowSize fills a list of rectangles that
 * UnfoldStep applies on a timer, while OnPaint copies the matching part of the full list. With the
 * pointer captured, the mouse handlers also see movement outside the window; they report a choice
 * or hand the event to the owner, and closing goes through ClosePopup.
 */
#include "players/movie/zenvo_sel.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/display.h>

#include <algorithm>

#include "players/movie/player_messages.h"

namespace {

const wxColour kRowColour(150, 150, 200);

// A point on no display falls back to the first one. GetRight and GetBottom name the last pixel
// inside, so one is added to get exclusive edges: a display 1920 wide at x 0 gives right = 1919 +
// 1 = 1920.
movie::PopupRect DesktopAt(const wxPoint& point) {
    int index = wxDisplay::GetFromPoint(point);
    if (index == wxNOT_FOUND) index = 0;
    const wxRect r = wxDisplay(static_cast<unsigned>(index)).GetGeometry();
    return {r.x, r.y, r.GetRight() + 1, r.GetBottom() + 1};
}

}  // namespace

CZenvoSel::CZenvoSel() : m_unfoldTimer(this) { Initialize(); }

// Covers a list deleted without ClosePopup: neither the timer nor the pointer capture may outlast
// the window.
CZenvoSel::~CZenvoSel() {
    m_unfoldTimer.Stop();
    Release();
}

// Resets layout and row state but leaves m_texts and m_ids alone, so entries survive a later call.
void CZenvoSel::Initialize() {
    m_hoverRow = -1;
    m_pressedRow = -1;
    m_listWidth = 0;
    m_rowHeight = 0;
    m_fixedSize = false;
    m_centerH = m_centerV = false;
    m_shift = -999;
    m_font = wxFont(wxFontInfo(wxSize(6, 12)).FaceName(wxString::FromUTF8("굴림")).Family(wxFONTFAMILY_SWISS));
}

// Both vectors grow together, because a row's index picks its text in one and its id in the other.
void CZenvoSel::AddEntry(const wxString& text, unsigned id) {
    m_texts.push_back(text);
    m_ids.push_back(id);
}

bool CZenvoSel::Show(wxWindow* parent, unsigned message, const wxPoint& point, const wxSize& size, bool closeOnLeave,
                     bool selectable, int leaveMargin, int anchorMode, int unfoldMode, int unfoldDelayMs,
                     int unfoldStep, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
    m_owner = parent;
    m_message = message;
    m_anchorX = point.x;
    m_anchorY = point.y;
    // Width 0 leaves both measures to SetWindowSize; any other width takes the row height from
    // size.y as well.
    m_fixedSize = size.x != 0;
    if (m_fixedSize) {
        m_listWidth = size.x;
        m_rowHeight = size.y;
    }
    m_closeOnLeave = closeOnLeave;
    m_selectable = selectable;
    m_leaveMargin = leaveMargin;
    m_anchorMode = std::clamp(anchorMode, 0, 3);
    m_unfoldMode = unfoldMode;
    // A delay of 5 ms becomes 16, and a step below 1 becomes 1.
    m_unfoldDelay = std::max(unfoldDelayMs, kMinUnfoldMs);
    m_unfoldStep = std::max(unfoldStep, 1);
    if (!Create(parent, wxBORDER_NONE)) return false;
    // OnPaint covers the whole client area, so the background need not be erased first, which
    // would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CZenvoSel::OnPaint, this);
    Bind(wxEVT_MOTION, &CZenvoSel::OnMotion, this);
    Bind(wxEVT_LEFT_DOWN, &CZenvoSel::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CZenvoSel::OnLeftUp, this);
    Bind(wxEVT_KILL_FOCUS, &CZenvoSel::OnFocusLost, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &CZenvoSel::OnCaptureLost, this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { UnfoldStep(); });
    // Comes before the window is shown, so that it appears at its first unfolding step.
    SetWindowSize();
    // A popup window never takes the focus from the window under it.
    wxPopupWindow::Show(true);
    CaptureMouse();
    return true;
}

// Example of a measured list: three texts, the widest 80 and the highest 12 pixels, give a width
// of 90, rows of 18 and a height of 3 * 18 + 1 = 55.
void CZenvoSel::SetWindowSize() {
    if (!m_fixedSize) {
        wxClientDC dc(this);
        dc.SetFont(m_font);
        int widest = 0, high = 0;
        for (const wxString& text : m_texts) {
            const wxSize extent = dc.GetTextExtent(text);
            widest = std::max(widest, extent.x);
            high = std::max(high, extent.y);
        }
        if (high == 0) high = dc.GetCharHeight();
        m_listWidth = widest + 10;
        m_rowHeight = high + 6;
    }
    movie::PopupRequest request;
    request.anchorX = m_anchorX;
    request.anchorY = m_anchorY;
    request.width = m_listWidth;
    // The extra pixel holds the bottom border of the last row, since OnPaint draws each row one
    // pixel taller than the row pitch.
    request.height = m_rowHeight * static_cast<int>(m_texts.size()) + 1;
    request.rowHeight = m_rowHeight;
    request.anchorMode = m_anchorMode;
    request.centerHorizontally = m_centerH;
    request.centerVertically = m_centerV;
    request.shift = m_shift;
    const movie::PopupPlace place = movie::PlacePopup(request, DesktopAt(wxPoint(m_anchorX, m_anchorY)));
    m_rect = place.rect;
    // The adjusted anchor replaces the requested one, so a second call starts from it.
    m_anchorX = place.anchorX;
    m_anchorY = place.anchorY;
    if (m_centerV) m_shift = -999;

    // Unfolds a step at a time on a timer, so each step reaches the screen.
    m_steps = movie::UnfoldSteps(m_rect, m_anchorMode, m_unfoldMode, m_unfoldStep);
    m_step = 0;
    UnfoldStep();
}

// With three steps, the direct call from SetWindowSize applies the first and starts the timer; two
// ticks apply the others, and the last stops it.
void CZenvoSel::UnfoldStep() {
    if (m_step >= m_steps.size()) {
        m_unfoldTimer.Stop();
        return;
    }
    const movie::PopupRect& r = m_steps[m_step++];
    SetSize(r.left, r.top, r.Width(), r.Height());
    Refresh(false);
    if (m_step < m_steps.size()) {
        if (!m_unfoldTimer.IsRunning()) m_unfoldTimer.Start(m_unfoldDelay);
    } else {
        m_unfoldTimer.Stop();
    }
}

void CZenvoSel::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    const int height = m_rect.Height();
    if (m_listWidth <= 0 || height <= 0) return;
    wxBitmap picture(m_listWidth, height);
    {
        // The inner scope ends this DC before the next one selects the bitmap, which can be in
        // only one memory DC at a time.
        wxMemoryDC mem(picture);
        mem.SetFont(m_font);
        mem.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
        mem.SetPen(*wxBLACK_PEN);
        for (size_t i = 0; i < m_texts.size(); ++i) {
            const int top = static_cast<int>(i) * m_rowHeight;
            const wxRect row(0, top, m_listWidth, m_rowHeight + 1);
            // The chosen row has its own brush and colour; both are the list's.
            mem.SetBrush(wxBrush(kRowColour));
            mem.SetTextForeground(*wxBLACK);
            mem.DrawRectangle(row);
            wxRect text = row;
            text.Offset(0, 2);
            mem.DrawLabel(m_texts[i], text, wxALIGN_CENTER);
        }
    }
    // The part next to the anchor corner that the window's size shows now.
    const wxSize client = GetClientSize();
    // During unfolding the window is smaller than the picture. A list 90 wide in a window of 30,
    // anchored at the right, is copied from x = 60, so its right edge stays in view.
    const bool fromRight = m_anchorMode == 2 || m_anchorMode == 3;
    const bool fromBottom = m_anchorMode == 0 || m_anchorMode == 2;
    const int sx = fromRight ? std::max(0, m_listWidth - client.x) : 0;
    const int sy = fromBottom ? std::max(0, height - client.y) : 0;
    wxMemoryDC source(picture);
    dc.Blit(0, 0, client.x, client.y, &source, sx, sy);
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, client.x, client.y);
}

void CZenvoSel::Release() {
    if (HasCapture()) ReleaseMouse();
}

// With a margin the list's own area counts, grown on all sides; without one it is the owner's
// rectangle, or the list's when there is no owner.
bool CZenvoSel::Outside(const wxPoint& screen) const {
    wxRect area;
    if (m_leaveMargin != 0) {
        area = wxRect(GetScreenPosition(), GetClientSize()).Inflate(m_leaveMargin);
    } else if (m_owner) {
        area = m_owner->GetScreenRect();
    } else {
        area = GetScreenRect();
    }
    return !area.Contains(screen);
}

void CZenvoSel::PassToParent(wxEventType type, const wxPoint& screen) {
    if (!m_owner) return;
    // QueueEvent takes ownership of the event and delivers it later, hence the heap object.
    auto* event = new wxMouseEvent(type);
    const wxPoint client = m_owner->ScreenToClient(screen);
    event->SetPosition(client);
    event->SetEventObject(m_owner);
    if (type == wxEVT_LEFT_DOWN) event->SetLeftDown(true);
    m_owner->GetEventHandler()->QueueEvent(event);
}

// The flag stops a second close set off by hiding or by losing the capture or focus. The handlers
// call this last, as the list must not be used afterwards.
void CZenvoSel::ClosePopup() {
    if (m_closing) return;
    m_closing = true;
    m_unfoldTimer.Stop();
    Release();
    Hide();
    Destroy();
}

void CZenvoSel::OnMotion(wxMouseEvent& event) {
    const wxPoint screen = ClientToScreen(event.GetPosition());
    if (m_selectable) {
        const wxPoint p = event.GetPosition();
        int row = -1;
        if (wxRect(GetClientSize()).Contains(p) && m_rowHeight > 0) {
            row = p.y / m_rowHeight;
            // The extra bottom pixel belongs to no row: with three rows of 18, y = 54 gives 3,
            // which becomes -1.
            if (row >= static_cast<int>(m_texts.size())) row = -1;
        }
        if (row != m_hoverRow) {
            m_hoverRow = row;
            Refresh(false);
        }
    }
    if (m_closeOnLeave && Outside(screen)) {
        Release();
        PassToParent(wxEVT_MOTION, screen);
        ClosePopup();
    }
}

// A list without selection gives the press to its owner, so the control under a tooltip still gets
// the click.
void CZenvoSel::OnLeftDown(wxMouseEvent& event) {
    m_pressedRow = m_hoverRow;
    if (!m_selectable) {
        Release();
        PassToParent(wxEVT_LEFT_DOWN, ClientToScreen(event.GetPosition()));
        ClosePopup();
    }
}

void CZenvoSel::OnLeftUp(wxMouseEvent& event) {
    const bool over = wxRect(GetClientSize()).Contains(event.GetPosition());
    // The press must have begun on a row, but the row under the pointer at release is the one
    // reported. A release outside just closes the list.
    if (over && m_pressedRow >= 0 && m_pressedRow < static_cast<int>(m_ids.size()) && m_hoverRow >= 0 && m_owner) {
        PostPlayerMessage(m_owner, m_message, m_ids[static_cast<size_t>(m_hoverRow)], 0);
    }
    ClosePopup();
}

void CZenvoSel::OnFocusLost(wxFocusEvent&) {
    Release();
    // A focus event carries no position, so the pointer's is asked for.
    PassToParent(wxEVT_MOTION, wxGetMousePosition());
    ClosePopup();
}

void CZenvoSel::OnCaptureLost(wxMouseCaptureLostEvent&) {
    // Whoever took the pointer ends the list.
    ClosePopup();
}
