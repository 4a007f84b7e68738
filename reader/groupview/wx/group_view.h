#pragma once
// CGroupView: the window of view mode 9. Its core (reader/groupview/group_view_core.h) keeps
// the units, fits them, decides and paints into a back buffer of the content size; this
// window feeds it wx events, blits the buffer, keeps the two counters at its right and bottom
// edges and serves what the core asks of the frame and the clipboard.
#include <wx/window.h>

#include <memory>
#include <string>

#include "reader/document/doc_seams.h"
#include "reader/groupview/group_view_core.h"
#include "reader/pageview/wx/view_cursors.h"

class C2DViewerDoc;
class CPageNoteHost;
class CTextProgressCtrl;
class WxViewTimers;

class CMediaHost;

class CGroupView : public wxWindow, public IViewNavigator, public IPageNoticeSink {
public:
    CGroupView(wxWindow* parent, C2DViewerDoc* doc);
    ~CGroupView() override;

    // Command 32902 showed this view: the units are built (provisionally while the text
    // layer is not ready).
    void BuildUnits();
    // The view became the frame's shown one (a switch to mode 9, or its book in front again).
    void Activate();
    void DetachDocument();
    void NextUnit();
    void PrevUnit();
    groupview::CGroupViewCore* Core() const { return m_core.get(); }
    CTextProgressCtrl* UnitCounter() const { return m_pUnitCounter; }
    CTextProgressCtrl* RegionCounter() const { return m_pRegionCounter; }

    // IViewNavigator
    int Navigate(int command, int value) override;
    void GoToUnit(const DocSearchHit& hit) override;
    void ShowSearchHit(int first, int count) override;
    void TakeFocus() override;
    void ClearSelection() override;
    // The frame's tool handed to every open book's views (0 none).
    void SetAnnotationTool(int tool) override;
    void RefreshView() override { Refresh(false); }
    // IPageNoticeSink
    void OnPageDecoded(int page, int status) override;
    void OnAnnotationRemoved(const CAnnotation* annotation) override;

private:
    void InitialUpdate();
    // Memos' page notes become windows over this view while it is shown; the page view takes
    // them back when it is shown again, and the document keeps them in memory when this view
    // goes while it holds them.
    void TakeNotes();
    void ReleaseNotes();
    void ApplyCounters();
    void PlaceCounters();
    void OnPaint(wxPaintEvent&);
    void OnSize(wxSizeEvent&);
    void OnMouse(wxMouseEvent&);
    void OnKey(wxKeyEvent&);
    void LogState();
    // The right button: the group view's sub-menu of menu 1147 at the pointer.
    void OnContextMenu(wxMouseEvent& e);
    void RunMenuCommand(int command);
    // Places the players of the media items on the drawn pages; hides or destroys the others.
    void ShowPageMedia(const std::vector<groupview::DrawnPage>& pages);
    void DropMediaPlayers();

    C2DViewerDoc* m_pDocument;
    std::unique_ptr<IViewFrame> m_frame;
    std::unique_ptr<WxViewTimers> m_timers;
    std::unique_ptr<groupview::CGroupViewCore> m_core;
    std::unique_ptr<CPageNoteHost> m_noteHost;
    std::shared_ptr<CMediaHost> m_media;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);  // read by late media answers
    CTextProgressCtrl* m_pUnitCounter = nullptr;
    CTextProgressCtrl* m_pRegionCounter = nullptr;
    groupview::CounterState m_shownUnit, m_shownRegion;
    PageViewCursors m_cursors;
    std::string m_skinName = "\x01";  // none taken yet
    std::string m_loggedState;
    bool m_bInitialised = false;
    int m_nCursorKind = 13;
};
