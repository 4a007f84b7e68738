#pragma once
// Stand-ins for the views that re-lay a book's text (the reflow group with its page strip and
// text column). Each paints its background
// and shows nothing else; it takes the navigation of its view modes and logs it, so the
// child frame's switching works end to end before the real views replace these classes.
#include <wx/panel.h>

#include "reader/document/doc_seams.h"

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

// The reflow group's page strip (it takes the navigation of view mode 8).
class CReflowLeftView : public CPlaceholderView {
public:
    CReflowLeftView(wxWindow* parent, C2DViewerDoc* doc);
};

// The reflow group's scrolled text column.
class CReflowView : public CPlaceholderView {
public:
    CReflowView(wxWindow* parent, C2DViewerDoc* doc);
};

// The reflow group: the page strip beside the text column, shown and hidden as one.
class CReflowMain : public wxPanel {
public:
    CReflowMain(wxWindow* parent, C2DViewerDoc* doc);
    CReflowLeftView* LeftView() const { return m_pLeft; }
    CReflowView* TextView() const { return m_pText; }
    void DetachDocument();

private:
    CReflowLeftView* m_pLeft;
    CReflowView* m_pText;
};
