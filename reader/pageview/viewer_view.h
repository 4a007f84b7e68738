#pragma once
// C2DViewerView: the page view of one document. This first version paints the skin and the
// document's title; pages arrive with the page view's own work.
#include <wx/panel.h>

#include <memory>

#include "gfx/surface.h"
#include "reader/document/doc_seams.h"

class C2DViewerDoc;

class C2DViewerView : public wxPanel, public IPageNoticeSink {
public:
    C2DViewerView(wxWindow* parent, C2DViewerDoc* doc);
    ~C2DViewerView() override;
    C2DViewerDoc* GetDocument() const { return m_pDocument; }
    // WM_PAGE_DECODED: a page has decoded; repaint.
    void OnPageDecoded(int page, int status) override;
    void DetachDocument();

private:
    void OnPaint(wxPaintEvent&);
    C2DViewerDoc* m_pDocument;
    std::unique_ptr<gfx::Surface> m_backBuffer;
};
