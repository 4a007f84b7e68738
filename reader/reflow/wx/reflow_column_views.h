#pragma once
// The windows of view mode 8: CReflowMain holds the page strip (CReflowLeftView) and the
// text column (CReflowView) side by side in the shell's flat splitter. Each window feeds
// its core (reader/reflow/column_view_core.h, strip_core.h) wx events, blits the back
// buffer the core paints and serves what the core asks of the frame and the document.
#include <wx/window.h>

#include <memory>
#include <string>

#include "reader/document/doc_seams.h"
#include "reader/pageview/wx/view_cursors.h"
#include "reader/reflow/column_view_core.h"
#include "reader/reflow/strip_core.h"

class C2DViewerDoc;
class CFlatSplitterWnd;
class CReflowNoteHost;
class wxScrollBar;
class wxScrollEvent;
class CReflowLeftView;
class WxViewTimers;

// The text column.
class CReflowView : public wxWindow, public IViewNavigator, public IPageNoticeSink {
public:
    CReflowView(wxWindow* parent, C2DViewerDoc* doc);
    ~CReflowView() override;

    void SetStrip(CReflowLeftView* strip) { m_pStrip = strip; }
    // Mode 8 was chosen: the first update, the text settings taken over, the strip framed.
    void Activate();
    void DetachDocument();
    void GoToPage(int page);
    reflow::CReflowColumnCore* Core() const { return m_core.get(); }
    // Select all and copy of the frame (57642, 57634); the area copy a capture drag left for
    // the next paint dropped (an annotation tool was chosen).
    void SelectAll();
    bool Copy();
    void CancelAreaCopy();

    // IViewNavigator: the document's text-setting, search-hit, selection and focus calls.
    int Navigate(int command, int value) override;
    void ShowSearchHit(int first, int count) override;
    void TakeFocus() override;
    void ClearSelection() override;
    void ApplyTextSetting(bool force) override;
    void RefreshView() override { Refresh(false); }
    // IPageNoticeSink: only repaints.
    void OnPageDecoded(int page, int status) override;

private:
    void InitialUpdate();
    void OnMouse(wxMouseEvent&);
    void OnSetCursor(wxSetCursorEvent&);
    void ShowContextMenu(int x, int y, bool copyEnabled);
    void PlaceAnnotation(int tool, const tagTEXT_OBJDATA& object, const reflow::ColumnItem& item, int scrollPos);
    void LogSelection();
    void LogClient();
    void OnPaint(wxPaintEvent&);
    void OnSize(wxSizeEvent&);
    void OnScroll(wxScrollEvent&);
    void OnKey(wxKeyEvent&);
    void OnWheel(wxMouseEvent&);
    void PlaceMemoWindows(int offset);
    void LogState();

    C2DViewerDoc* m_pDocument;
    CReflowLeftView* m_pStrip = nullptr;
    std::unique_ptr<IViewFrame> m_frame;
    std::unique_ptr<reflow::CReflowColumnCore> m_core;
    std::unique_ptr<reflow::IColumnMediaHost> m_media;
    std::unique_ptr<CReflowNoteHost> m_noteHost;
    std::unique_ptr<WxViewTimers> m_timers;
    PageViewCursors m_cursors;
    wxScrollBar* m_bar = nullptr;
    bool m_bInitialised = false;
    int m_nLoggedPage = -1, m_nLoggedPos = -1;
    std::string m_loggedSelection, m_loggedClient;
};

// The page strip: the view mode's navigation entry.
class CReflowLeftView : public wxWindow, public IViewNavigator, public IPageNoticeSink {
public:
    CReflowLeftView(wxWindow* parent, C2DViewerDoc* doc);
    ~CReflowLeftView() override;

    void SetColumn(CReflowView* column) { m_pColumn = column; }
    void InitialUpdate();
    void Activate();
    void DetachDocument();
    reflow::CReflowStripCore* Core() const { return m_core.get(); }

    int Navigate(int command, int value) override;
    void TakeFocus() override;
    void RefreshView() override { Refresh(false); }
    void OnPageDecoded(int page, int status) override;

private:
    void OnPaint(wxPaintEvent&);
    void OnSize(wxSizeEvent&);
    void OnScroll(wxScrollEvent&);
    void OnKey(wxKeyEvent&);

    C2DViewerDoc* m_pDocument;
    CReflowView* m_pColumn = nullptr;
    std::unique_ptr<IViewFrame> m_frame;
    std::unique_ptr<reflow::CReflowStripCore> m_core;
    wxScrollBar* m_bar = nullptr;
    wxWindow* m_button = nullptr;
    bool m_bInitialised = false;
    int m_nLoggedFramed = -1;
    std::string m_loggedItems;
};

// The view of mode 8: the strip (a third of the width at first, at least 50) beside the
// column, in a one-pixel frame.
class CReflowMain : public wxWindow {
public:
    CReflowMain(wxWindow* parent, C2DViewerDoc* doc);
    CReflowLeftView* LeftView() const { return m_pLeft; }
    CReflowView* TextView() const { return m_pText; }
    // Mode 8 was chosen: both panes updated, the frame's controls set, the focus on the column.
    void Activate();
    void DetachDocument();

private:
    void OnSize(wxSizeEvent&);
    void OnPaint(wxPaintEvent&);

    C2DViewerDoc* m_pDocument;
    std::unique_ptr<IViewFrame> m_frame;
    CFlatSplitterWnd* m_pSplitter = nullptr;
    CReflowLeftView* m_pLeft = nullptr;
    CReflowView* m_pText = nullptr;
    bool m_bFirstWidthSet = false;
};
