/*
 * A panel that fills itself with white and answers navigation by logging it. When it navigates, it
 * registers with the document under its slot, and detaching or destruction withdraws that
 * registration.
 */
#include "reader/shell/view_placeholders.h"

#include <wx/dcclient.h>

#include "reader/common/reader_log.h"
#include "reader/document/viewer_doc.h"

CPlaceholderView::CPlaceholderView(wxWindow* parent, C2DViewerDoc* doc, const char* name, DocViewSlot slot,
                                   bool navigates)
    : wxPanel(parent, wxID_ANY), m_pDocument(doc), m_name(name), m_slot(slot), m_bNavigates(navigates) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CPlaceholderView::OnPaint, this);
    if (m_pDocument && m_bNavigates) m_pDocument->RegisterNavigator(m_slot, this);
}

CPlaceholderView::~CPlaceholderView() { DetachDocument(); }

void CPlaceholderView::DetachDocument() {
    // Same condition as in the constructor, so only a registered view unregisters. Clearing the
    // pointer afterwards makes a second call, such as the destructor's, do nothing.
    if (m_pDocument && m_bNavigates) m_pDocument->UnregisterNavigator(m_slot, this);
    m_pDocument = nullptr;
}

int CPlaceholderView::Navigate(int command, int value) {
    LogPrintf("%s: navigate %d %d", m_name, command, value);
    return 1;
}

void CPlaceholderView::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
}

