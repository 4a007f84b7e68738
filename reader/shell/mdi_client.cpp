/*
 * Stacks the document windows and shows one at a time. Adding a child activates it, which hides
 * its siblings and fits it to the client area; a resize reaches the active child alone, so hidden
 * ones are fitted when their turn comes. Painting goes through a back buffer.
 */
#include "reader/shell/mdi_client.h"

#include <wx/dcclient.h>

#include "reader/shell/child_frame.h"
#include "reader/shell/viewer_app.h"
#include "reader/shell/wx_paint.h"

CMDIClientWnd::CMDIClientWnd(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CMDIClientWnd::OnPaint, this);
    Bind(wxEVT_SIZE, &CMDIClientWnd::OnSize, this);
}

void CMDIClientWnd::AddChild(CChildFrame* child) {
    child->SetSize(GetClientSize());
    Activate(child);
}

void CMDIClientWnd::RemoveChild(CChildFrame* child) {
    // Cleared before Destroy so that a later resize cannot reach the dying child; no sibling is
    // activated in its place.
    if (m_pActive == child) m_pActive = nullptr;
    child->Destroy();
    Refresh();
}

void CMDIClientWnd::Activate(CChildFrame* child) {
    for (wxWindow* w : GetChildren()) w->Show(w == child);
    m_pActive = child;
    if (child) {
        child->SetSize(GetClientSize());
        child->Raise();
        child->SetFocus();
    }
    Refresh();
}

void CMDIClientWnd::OnSize(wxSizeEvent& e) {
    if (m_pActive) m_pActive->SetSize(GetClientSize());
    Refresh();
    e.Skip();
}

void CMDIClientWnd::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    if (!BackBufferFor(m_backBuffer, size.x, size.y)) return;
    RenderBackground(*m_backBuffer, wxGetApp().m_SkinImage.GetBackgroundImage());
    PaintSurface(dc, *m_backBuffer);
    if (!m_painted) {
        m_painted = true;
        // Deferred until the paint event has returned.
        if (m_onFirstPaint) CallAfter([this] { m_onFirstPaint(); });
    }
}
