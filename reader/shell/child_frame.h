#pragma once
// CChildFrame: the always-maximised frame of one document inside the document container.
// This first version holds the page view only; the reflow and group views join it later.
#include <wx/panel.h>

#include "reader/document/doc_seams.h"

class C2DViewerDoc;
class C2DViewerView;

class CChildFrame : public wxPanel, public IDocViewHost {
public:
    CChildFrame(wxWindow* container, C2DViewerDoc* doc);
    // The views an open adds beside the page view (placeholders until those views exist).
    bool CreateExtraViews(C2DViewerDoc* doc) override;
    // The document goes before this window: its views stop using it now.
    void DetachDocument();
    C2DViewerView* GetActiveView() const { return m_pView; }
    C2DViewerDoc* GetDocument() const { return m_pDocument; }

private:
    C2DViewerDoc* m_pDocument;
    C2DViewerView* m_pView;
};
