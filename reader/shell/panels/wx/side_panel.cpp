#include "reader/shell/panels/wx/side_panel.h"

#include <wx/dcclient.h>

#include "reader/ui/flat_button.h"
#include "reader/ui/wx_paint.h"

CSidePanel::CSidePanel(wxWindow* parent, int id)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxCLIP_CHILDREN | wxTAB_TRAVERSAL) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(wxColour(0xE7, 0xE7, 0xE7));
    m_picture = LoadLibraryPicture(1168);
    m_chrome.picture = m_picture.get();
    Bind(wxEVT_PAINT, &CSidePanel::OnPaint, this);
    Bind(wxEVT_SIZE, &CSidePanel::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &CSidePanel::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CSidePanel::OnLeftUp, this);
    Bind(wxEVT_MOTION, &CSidePanel::OnMotion, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &CSidePanel::OnCaptureLost, this);
}

CSidePanel::~CSidePanel() {
    if (HasCapture()) ReleaseMouse();
}

panel_chrome::Box CSidePanel::PictureBox() const {
    return panel_chrome::TitlePictureBox(GetClientSize().x, m_picture.get());
}

void CSidePanel::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    gfx::Surface* surface = BackBufferFor(m_buffer, *this);
    if (!surface) return;
    m_chrome.framed = FramedControls();
    m_chrome.stamps = Stamps();
    m_pictureShown = panel_chrome::Paint(*surface, m_chrome);
    PaintSurface(dc, *surface, true);
}

void CSidePanel::OnSize(wxSizeEvent& e) {
    const wxSize size = GetClientSize();
    if (size.x <= panel_chrome::kMinWidth) return;
    LayoutControls(size.x, size.y);
    Refresh(false);
    e.Skip();
}

void CSidePanel::OnLeftDown(wxMouseEvent& e) {
    m_down = e.GetPosition();
    if (panel_chrome::InResizeStrip(m_down.x, m_down.y, GetClientSize().y)) {
        m_resizing = true;
        m_dragStartX = ClientToScreen(m_down).x;
        m_dragStartWidth = GetSize().x;
        if (!HasCapture()) CaptureMouse();
    }
}

void CSidePanel::OnMotion(wxMouseEvent& e) {
    if (panel_chrome::InResizeStrip(e.GetPosition().x, e.GetPosition().y, GetClientSize().y) || m_resizing)
        SetCursor(wxCursor(wxCURSOR_SIZEWE));
    else
        SetCursor(wxNullCursor);
    if (!m_resizing || !e.LeftIsDown()) return;
    ResizeToPointer();
}

void CSidePanel::ResizeToPointer() {
    // The pointer's place on the screen as the server has it now. A mouse event's position is
    // relative to where the panel stood when the event was made, and the panel moves as it
    // widens to the left: once it has moved, the later events of the same drag came out up to
    // a step's width off.
    const int dx = wxGetMousePosition().x - m_dragStartX;
    const int limit = GetParent() ? GetParent()->GetClientSize().x : m_dragStartWidth;
    const int width = panel_chrome::DraggedWidth(m_dragStartWidth, dx, limit);
    if (width == GetSize().x) return;
    SetSize(width, GetSize().y);
    if (m_onResized) m_onResized();
}

void CSidePanel::OnLeftUp(wxMouseEvent& e) {
    const wxPoint up = e.GetPosition();
    const bool wasResizing = m_resizing;
    // The drag ends where the button came up, whichever motions a busy moment merged away.
    if (wasResizing) ResizeToPointer();
    EndDrag();
    if (!wasResizing && panel_chrome::ClickHidesPanel(m_down.x, m_down.y, up.x, up.y, PictureBox(), m_pictureShown) &&
        m_onHide)
        m_onHide();
    m_down = wxPoint(-1, -1);
}

void CSidePanel::OnCaptureLost(wxMouseCaptureLostEvent&) { m_resizing = false; }

void CSidePanel::EndDrag() {
    m_resizing = false;
    if (HasCapture()) ReleaseMouse();
}
