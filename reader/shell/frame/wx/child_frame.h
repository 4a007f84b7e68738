#pragma once
// CChildFrame: the always-maximised frame of one document inside the document container.
// It holds the document's four views — the page view, the reflow group, the paginated
// reflow view and the group view — and shows exactly one of them, the active view.
#include <wx/panel.h>
#include <wx/timer.h>

#include <vector>

#include "reader/document/doc_seams.h"

class C2DViewerDoc;
class C2DViewerView;

// Command the frame accepts and ignores.
constexpr int ID_CHILD_NOOP = 8888;

class CChildFrame : public wxPanel, public IDocViewHost {
public:
    CChildFrame(wxWindow* container, C2DViewerDoc* doc);
    // The views an open adds beside the page view.
    bool CreateExtraViews(C2DViewerDoc* doc) override;
    // The document goes before this window: its views stop using it now.
    void DetachDocument();
    wxWindow* GetActiveView() const { return m_pActiveView; }
    C2DViewerView* GetPageView() const { return m_pView; }
    C2DViewerDoc* GetDocument() const { return m_pDocument; }

    // The first of the document's views (in its view order) of class T or derived from it;
    // null for another document or one this frame lacks. `doc` null: this frame's.
    template <class T>
    T* FindView(C2DViewerDoc* doc = nullptr) const {
        if (doc && doc != m_pDocument) return nullptr;
        for (wxWindow* view : m_views)
            if (T* found = dynamic_cast<T*>(view)) return found;
        return nullptr;
    }
    // Makes the document's view of class T the shown one in view mode `mode`, at the page
    // the document was on. True when the view changed.
    template <class T>
    bool SwitchView(C2DViewerDoc* doc, int mode) {
        return SwitchTo(FindView<T>(doc), mode);
    }
    // WM_GOTO_PAGE: to the reflow group's text column in view mode 8, else to the page view.
    void OnGotoPage(long wParam, long lParam);
    // While 0 the next cursor change is swallowed (the page view keeps its own cursor).
    void SetCursorFlag(int flag) { m_nSetCursor = flag; }
    int CursorFlag() const { return m_nSetCursor; }

    // The frame became the active one: the bars and menus follow its document.
    void OnMDIActivate();
    // Another frame became the active one.
    void OnMDIDeactivate();
    // Asks the document; on yes, keeps the rectangle for the next start. False: it stays.
    bool OnClose();
    // The close of the document: the page view is shown (in the page mode it had, else mode 1)
    // and takes the default view.
    void SwitchToPageView(C2DViewerDoc* doc) override;
    void ApplyDefaultView(bool withoutFrame) override;
    // The page view zooms the book away (about a second) and then asks for the close again.
    // Should its steps stall (no paint reaches a hidden or minimised view), a bounded wait
    // finishes the close anyway.
    bool StartCloseTimer() override;
    // Keeps this frame's rectangle, in the main frame's client, for the next start.
    void StoreRect();

private:
    bool SwitchTo(wxWindow* view, int mode);
    C2DViewerDoc* m_pDocument;
    C2DViewerView* m_pView;
    wxWindow* m_pActiveView;
    std::vector<wxWindow*> m_views;  // the document's view order
    int m_nSetCursor = 1;
    wxTimer m_closeFallback;
};

// The book's child frame a window lies in (the window itself when it is one); null outside any.
CChildFrame* ChildFrameOf(wxWindow* window);
