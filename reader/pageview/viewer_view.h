#pragma once
// C2DViewerView: the page view of one document. This first version paints the skin and the
// document's title; pages arrive with the page view's own work.
#include <wx/panel.h>

#include <memory>

#include "gfx/surface.h"

class C2DViewerDoc;

class C2DViewerView : public wxPanel {
public:
    C2DViewerView(wxWindow* parent, C2DViewerDoc* doc);
    C2DViewerDoc* GetDocument() const { return m_pDocument; }

private:
    void OnPaint(wxPaintEvent&);
    C2DViewerDoc* m_pDocument;
    std::unique_ptr<gfx::Surface> m_backBuffer;
};
