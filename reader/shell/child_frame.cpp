#include "reader/shell/child_frame.h"

#include <wx/sizer.h>

#include "reader/pageview/view_frame_link.h"
#include "reader/pageview/viewer_view.h"
#include "reader/shell/viewer_app.h"

CChildFrame::CChildFrame(wxWindow* container, C2DViewerDoc* doc)
    : wxPanel(container, wxID_ANY), m_pDocument(doc) {
    m_pView = new C2DViewerView(this, doc, std::make_unique<CViewFrameLink>(this));
    m_pView->SetBackgroundSource([] {
        C2DViewerApp& app = wxGetApp();
        return C2DViewerView::Background{app.m_SkinImage.GetBackgroundImage(),
                                         app.m_pSettings ? app.m_pSettings->GetBackgroundFile() : std::string()};
    });
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pView, 1, wxEXPAND);
    SetSizer(sizer);
}

bool CChildFrame::CreateExtraViews(C2DViewerDoc*) {
    // The reflow pair (59649), the discrete reflow view (59650) and the group view (59651)
    // register themselves with the document once they are built.
    return true;
}

void CChildFrame::DetachDocument() {
    if (m_pView) m_pView->DetachDocument();
    m_pDocument = nullptr;
}
