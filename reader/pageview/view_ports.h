#pragma once
// What the page view's core needs of the windows around it: the frames (toolbars, menus,
// message boxes, full screen) and a timer service. The wx shell serves both; tests give
// recording fakes and fire timers by hand.
#include <cstdint>
#include <string>

#include "reader/records/settings.h"

class IPageToolBar;
namespace gfx {
class Image;
}

// The main frame and child frame as a book's views drive them (UI thread only). What a view
// sets on the frame's bars and menus takes effect only while its book is the one in front.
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
    // Radio check of the frame's view-mode menu item: the one of the mode the book then has.
    virtual void CheckViewModeCommand(int commandId) { (void)commandId; }
    // The view-mode toolbar's checked button (0..7, the toolbar's slots).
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
    // of the way, the document menus for its mode (the page view's zoom and annotation
    // commands only for the page view's own modes), the zoom box for a page mode, the page-turn texts
    // for the mode and the book's direction, and the annotation tool it was left with (1..6).
    virtual void HidePageSlider() {}
    virtual void UpdateMenusForViewMode(int viewMode) { (void)viewMode; }
    virtual void SetNonPageView(bool nonPage) { (void)nonPage; }
    virtual void UpdateNavigationTexts(int viewMode) { (void)viewMode; }
    virtual void RestoreAnnotationTool(int tool) { (void)tool; }
    // The page toolbar's back and forward buttons as the document's page history drives
    // them; null: the history drives none.
    virtual IPageToolBar* HistoryToolBar() { return nullptr; }
    // The view's book is the frame's active one.
    virtual bool IsFrontBook() const { return true; }
    // The reflow buttons of the view-mode toolbar.
    virtual void EnableReflowButtons(bool enable) { (void)enable; }
    // The page slider shown (the reflow views' setting asks for it), set to a page of the
    // view's own count (screen pages of a reflowed book, 1-based), its marks made anew after
    // an annotation was placed.
    virtual void ShowPageSlider() {}
    virtual void ShowSliderPages(int count, int page) { (void)count, (void)page; }
    virtual void RebuildSliderMarkers() {}
    // The skin drawn behind the pages: its picture (null: none) and its file's name, which
    // tells a view when to take the picture again.
    struct Skin {
        const gfx::Image* picture = nullptr;
        std::string file;
    };
    virtual Skin CurrentSkin() const { return {}; }
    // Clears a field (0..14) of the application's display options (a one-time hint shown).
    virtual void ClearViewSetting(int field) { (void)field; }

    // The frame's pointer state as a view's input reads it: its mouse mode, its annotation
    // tool (0: none) and whether its area capture runs; the pointer-mode buttons set to a
    // mode; whether its Copy has something to copy.
    virtual int MouseMode() const { return 0; }
    virtual int AnnotationTool() const { return 0; }
    virtual bool IsCaptureMode() const { return false; }
    virtual void RestorePointerMode(int mode) { (void)mode; }
    virtual void SetCopyEnabled(bool enabled) { (void)enabled; }
    // A menu command the frame runs once the current event is done, as if chosen there
    // (Select All, the text settings dialog).
    virtual void PostCommand(int commandId) { (void)commandId; }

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
