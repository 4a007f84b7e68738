#pragma once
// What the page view's core needs of the windows around it: the frames (toolbars, menus,
// message boxes, full screen) and a timer service. The wx shell serves both; tests give
// recording fakes and fire timers by hand.
#include <cstdint>
#include <string>

#include "reader/records/settings.h"

class IPageToolBar;

// The main frame and child frame as the page view drives them (UI thread only).
class IViewFrame {
public:
    virtual ~IViewFrame() = default;
    // A message box: a string of the language library formatted with one integer; `type` as
    // DoMessageBox.
    virtual void ShowMessage(int stringId, int argument, long type) = 0;
    // The page toolbar shows a page (ShowPage with count, view mode and direction).
    virtual void ShowPage(int page, int total, int viewMode, bool rightToLeft) = 0;
    // Enables page toolbar buttons (the last page of the single-page mode).
    virtual void EnablePageButton(int button, bool enable) { (void)button, (void)enable; }
    virtual void UpdateDirectionTooltips(int viewMode) { (void)viewMode; }
    // Radio check of the frame's view-mode menu item.
    virtual void CheckViewModeCommand(int commandId) { (void)commandId; }
    // The view-mode toolbar's checked button (0..3).
    virtual void CheckViewModeButton(int button) { (void)button; }
    // History buttons of the page toolbar.
    virtual void SetHistoryButtons(bool back, bool forward) { (void)back, (void)forward; }
    // The zoom box of the main toolbar.
    virtual void SetZoomText(const std::string& text) { (void)text; }
    // The child frame shown maximised.
    virtual void ShowChildMaximised() {}
    virtual bool IsFrameMaximised() const { return true; }
    virtual bool IsFullScreen() const { return false; }
    virtual void LeaveFullScreen() {}
    // The monitor rectangle the frame is on (the view's area in full screen).
    virtual void MonitorRect(int& width, int& height) const { width = height = 0; }
    virtual bool IsEmbedded() const { return false; }
    // Sends (sync) or posts a command to the main frame (1143 maximise, 32791 full screen).
    virtual void SendFrameCommand(int commandId) { (void)commandId; }
    virtual void PostFrameCommand(int commandId) { (void)commandId; }
    // The child frame's view switch (view modes shown by other views).
    virtual void SwitchViewMode(int viewMode) { (void)viewMode; }
    // The application's display options.
    virtual tagViewModeSetting GetViewModeSetting() const { return {}; }
    // Remembers the client rectangle as the child window rectangle of the settings.
    virtual void StoreChildRect(int width, int height) { (void)width, (void)height; }

    // What a view that becomes the active one sets right on the frame: the page slider out
    // of the way, the document menus and the zoom box for a page mode, the page-turn texts
    // for the mode and the book's direction, and the annotation tool it was left with (1..6).
    virtual void HidePageSlider() {}
    virtual void UpdateMenusForViewMode(int viewMode) { (void)viewMode; }
    virtual void SetNonPageView(bool nonPage) { (void)nonPage; }
    virtual void UpdateNavigationTexts(int viewMode) { (void)viewMode; }
    virtual void RestoreAnnotationTool(int tool) { (void)tool; }
    // The page toolbar's back and forward buttons as the document's page history drives
    // them; null: the history drives none.
    virtual IPageToolBar* HistoryToolBar() { return nullptr; }

    // Annotation editing. The main toolbar's check of a slot and a radio check of one; the
    // frame's tool handed to every open book's views (0: none); the end of the frame's
    // capture mode; the frame's annotation colour (red in the low byte) and pen width.
    virtual bool IsToolButtonChecked(int slot) const { (void)slot; return false; }
    virtual void CheckToolButton(int slot) { (void)slot; }
    virtual void SetAnnotationTool(int tool) { (void)tool; }
    virtual void EndCaptureMode() {}
    virtual uint32_t AnnotationColour() const { return 0; }
    virtual int PenWidth() const { return 1; }
    // The bookmark dialog for a page of the book: true on OK with the text and colour. With
    // `edit` it shows them first; a new bookmark starts with no text and white.
    virtual bool RunBookmarkDialog(int page, std::u16string& text, uint32_t& colour, bool edit) {
        (void)page, (void)text, (void)colour, (void)edit;
        return false;
    }
};

// Timers of the view's window by id; a timer fires until it is killed or started anew.
class ITimers {
public:
    virtual ~ITimers() = default;
    virtual void Start(int id, int ms) = 0;
    virtual void Kill(int id) = 0;
    // Milliseconds of a monotonic clock (the tick count the view measures speeds with).
    virtual uint64_t Now() const = 0;
};
