#include "reader/shell/child_frame.h"

#include <wx/sizer.h>

#include "reader/pageview/viewer_view.h"

CChildFrame::CChildFrame(wxWindow* container, C2DViewerDoc* doc)
    : wxPanel(container, wxID_ANY), m_pDocument(doc) {
    m_pView = new C2DViewerView(this, doc);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pView, 1, wxEXPAND);
    SetSizer(sizer);
}
