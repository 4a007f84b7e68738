#pragma once
// CDiscreteReflowView: the window of view modes 6 (one re-laid page) and 7 (a spread). Its
// core (reader/reflow/discrete_view_core.h) lays out, decides and paints into a back
// buffer; this window feeds it wx events, blits the buffer and serves what it asks of the
// frame, the clipboard and the page view.
#include <wx/window.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "reader/document/doc_seams.h"
#include "reader/pageview/wx/view_cursors.h"
#include "reader/reflow/discrete_view_core.h"

class C2DViewerDoc;
class WxViewTimers;
class wxPopupWindow;
class wxStaticText;

class CMediaHost;
class CReflowNoteHost;

class CDiscreteReflowView : public wxWindow, public IViewNavigator, public IPageNoticeSink {
public:
    CDiscreteReflowView(wxWindow* parent, C2DViewerDoc* doc);
    ~CDiscreteReflowView() override;

    // The frame's switch to mode 6 or 7 (32899, 32900); the first one lays the book out.
    void SetViewMode(int mode, int previousMode);
    // The view became the frame's shown one.
    void Activate();
    void DetachDocument();
    // The page slider in screen-page counting.
    int ScreenPageOf(int page) const { return m_core ? m_core->PageToScreenPage(page) : page; }
    void GoToScreenPage(int screenPage);
    // Select all and copy of the frame (57642, 57634).
    void SelectAll();
    bool Copy();
    reflow::CDiscreteReflowViewCore* Core() const { return m_core.get(); }

    // IViewNavigator
    int Navigate(int command, int value) override;
    void ShowSearchHit(int first, int count) override;
    void TakeFocus() override;
    void ApplyTextSetting(bool force) override;
    void RefreshView() override { Refresh(false); }
    // IPageNoticeSink: a decoded page repaints (figures get sharper) and brings a waiting
    // figure copy its picture.
    void OnPageDecoded(int page, int status) override;

private:
    void InitialUpdate();
    void OnPaint(wxPaintEvent&);
    void OnSize(wxSizeEvent&);
    void OnMouse(wxMouseEvent&);
    void OnKey(wxKeyEvent&);
    void OnSetCursor(wxSetCursorEvent&);
    void LogGeometry();
    // Places the players of the media items on the shown screen pages; hides the others.
    void ShowPageMedia();
    void DropMediaPlayers();
    // The memos' reflow notes on the shown screen page(s), each under the first object of its
    // page; the others hidden. The notes become this view's windows first.
    void PlaceMemoWindows();

    C2DViewerDoc* m_pDocument;
    std::unique_ptr<IViewFrame> m_frame;
    std::unique_ptr<WxViewTimers> m_timers;
    std::unique_ptr<reflow::CDiscreteReflowViewCore> m_core;
    std::shared_ptr<CMediaHost> m_media;
    std::unique_ptr<CReflowNoteHost> m_noteHost;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);  // read by late media answers
    PageViewCursors m_cursors;
    wxPopupWindow* m_tip = nullptr;
    wxStaticText* m_tipText = nullptr;
    // The screen page (count, 1-based current) and the document page last written to the log.
    std::tuple<int, int, int> m_loggedScreenPages{-1, -1, -1};
    std::string m_loggedGeometry;
    std::string m_skinName = "\x01";  // none taken yet
    int m_nMode = 6;
    bool m_bInitialised = false;
    bool m_bFreshLayout = false;   // the first layout runs; a mode change now adds nothing
    bool m_bNotesPending = false;  // a placing of the notes waits for the paint to end
    wxSize m_sizeLaidOut;          // the size the last size event laid the pages out for
};
