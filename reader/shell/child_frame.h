#pragma once
// CChildFrame: the always-maximised frame of one document inside the document container.
// This first version holds the page view only; the reflow and group views join it later.
#include <wx/panel.h>

class C2DViewerDoc;
class C2DViewerView;

class CChildFrame : public wxPanel {
public:
    CChildFrame(wxWindow* container, C2DViewerDoc* doc);
    C2DViewerView* GetActiveView() const { return m_pView; }
    C2DViewerDoc* GetDocument() const { return m_pDocument; }

private:
    C2DViewerDoc* m_pDocument;
    C2DViewerView* m_pView;
};
