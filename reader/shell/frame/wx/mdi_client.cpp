#include "reader/shell/frame/wx/mdi_client.h"

#include <wx/dcclient.h>

#include "reader/common/reader_log.h"
#include "reader/shell/frame/wx/child_frame.h"
#include "reader/shell/frame/wx/main_frame.h"
#include "reader/ui/gtk_bridge.h"
#include "reader/shell/app/wx/viewer_app.h"
#include "reader/ui/wx_paint.h"

CMDIClientWnd::CMDIClientWnd(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CMDIClientWnd::OnPaint, this);
    Bind(wxEVT_SIZE, &CMDIClientWnd::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &CMDIClientWnd::OnLeftDown, this);
}

void CMDIClientWnd::PrepareBackground(std::shared_future<std::shared_ptr<gfx::Image>> picture) {
    const wxSize size = GetClientSize();
    const double scale = ContentScale(*this);
    // Stretched straight into memory the display reads: the first paint sends it as it lies,
    // and the worker, not the paint, first touches its pages.
    m_background.Prepare(size.x, size.y, scale, std::move(picture), DisplaySharedSurface(size.x, size.y, scale));
}

void CMDIClientWnd::OnLeftDown(wxMouseEvent& e) {
    // A press on the empty background moves a restored frame, as its caption would.
    auto* frame = dynamic_cast<CMainFrame*>(GetParent());
    if (!frame || frame->IsOwnMaximised() || frame->IsFullScreenMode()) return;
    const wxPoint screen = ClientToScreen(e.GetPosition());
    BeginWindowDrag(frame, FrameHit::Caption, screen.x, screen.y);
}


void CMDIClientWnd::AddChild(CChildFrame* child) {
    child->SetSize(GetClientSize());
    Activate(child);
}

void CMDIClientWnd::RemoveChild(CChildFrame* child) {
    if (m_pActive == child) m_pActive = nullptr;
    child->Destroy();
    Refresh();
}

void CMDIClientWnd::Activate(CChildFrame* child) {
    if (m_pActive && m_pActive != child) m_pActive->OnMDIDeactivate();
    for (wxWindow* w : GetChildren()) w->Show(w == child);
    m_pActive = child;
    if (child) {
        child->SetSize(GetClientSize());
        child->Raise();
        child->SetFocus();
        child->OnMDIActivate();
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
    // Only what no shown child covers: a book's view fills the client, and its every repaint
    // would otherwise blit the whole background under it first.
    wxRegion bare = GetUpdateRegion();
    for (wxWindow* child : GetChildren())
        if (child->IsShown()) bare.Subtract(child->GetRect());
    if (!bare.IsEmpty())
        if (gfx::Surface* background = m_background.Render(*this, wxGetApp().m_SkinImage.GetBackgroundImage()))
            PaintSurface(dc, *background, true, &bare);
    if (!m_painted) {
        m_painted = true;
        LogPrintf("first background %s", m_background.TookPrepared() ? "stretched ahead" : "stretched in the paint");
        if (m_onFirstPaint) CallAfter([this] { m_onFirstPaint(); });
        // Queued behind the call above, on the same window, so it runs after it.
        if (auto* frame = dynamic_cast<CMainFrame*>(GetParent())) CallAfter([frame] { frame->OnFirstPaint(); });
    }
}
