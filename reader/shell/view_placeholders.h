#pragma once
// The stand-in view: it paints its background and shows nothing else; it takes the navigation
// of its view modes and logs it, so the child frame's switching works end to end for a view
// before the real one replaces it. The reflow group of view mode 8 (page strip and text
// column) is reader/reflow/wx.
#include <wx/panel.h>

#include "reader/document/doc_seams.h"
#include "reader/reflow/wx/reflow_column_views.h"

class C2DViewerDoc;

class CPlaceholderView : public wxPanel, public IViewNavigator {
public:
    CPlaceholderView(wxWindow* parent, C2DViewerDoc* doc, const char* name, DocViewSlot slot, bool navigates);
    ~CPlaceholderView() override;
    int Navigate(int command, int value) override;
    void DetachDocument();
    const char* ViewName() const { return m_name; }

private:
    void OnPaint(wxPaintEvent&);
    C2DViewerDoc* m_pDocument;
    const char* m_name;
    DocViewSlot m_slot;
    bool m_bNavigates;
};

