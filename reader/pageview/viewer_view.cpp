/*
 * Paints one document's page panel: the skin's background and the document's title go into a back
 * buffer, which is then put on the window. The constructor registers the view with the document
 * and DetachDocument undoes that, after which only the skin is painted.
 */
#include "reader/pageview/viewer_view.h"

#include <wx/dcbuffer.h>

#include "reader/document/viewer_doc.h"
#include "reader/shell/viewer_app.h"
#include "reader/shell/wx_paint.h"

C2DViewerView::C2DViewerView(wxWindow* parent, C2DViewerDoc* doc)
    : wxPanel(parent, wxID_ANY), m_pDocument(doc) {
    if (m_pDocument) m_pDocument->RegisterView(DocViewSlot::Page, this);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &C2DViewerView::OnPaint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        Refresh();
        e.Skip();
    });
}

C2DViewerView::~C2DViewerView() { DetachDocument(); }

void C2DViewerView::DetachDocument() {
    if (m_pDocument) m_pDocument->UnregisterView(DocViewSlot::Page, this);
    m_pDocument = nullptr;
}

void C2DViewerView::OnPageDecoded(int, int) { Refresh(false); }

void C2DViewerView::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    if (!BackBufferFor(m_backBuffer, *this)) return;
    RenderBackground(*m_backBuffer, wxGetApp().m_SkinImage.GetBackgroundImage());
    if (m_pDocument) {
        std::string text = m_pDocument->GetTitle();
        // RequestedPage counts from 0, so page 0 shows as (1); a negative value leaves the number
        // out.
        if (m_pDocument->RequestedPage() >= 0)
            text += "  (" + std::to_string(m_pDocument->RequestedPage() + 1) + ")";
        m_backBuffer->draw_text(text, "Sans", 16, 0xFFFFFFFF, 20, 20, true);
    }
    PaintSurface(dc, *m_backBuffer);
}
