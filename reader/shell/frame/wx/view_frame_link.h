#pragma once
// The page view's frame as the reader's main frame and settings serve it.
#include <memory>

#include "reader/document/page_history.h"
#include "reader/pageview/view_ports.h"

class wxWindow;
class C2DViewerView;
class CChildFrame;
class CMainFrame;

class CViewFrameLink : public IViewFrame, public IPageToolBar {
public:
    explicit CViewFrameLink(wxWindow* view) : m_view(view) {}
    void ShowMessage(int stringId, int argument, long type) override;
    // The page toolbar, the zoom box, the view-mode checks and the view switch follow this
    // view only while its document is the active one.
    void ShowPage(int page, int total, int viewMode, bool rightToLeft) override;
    void EnablePageButton(int button, bool enable) override;
    void UpdateDirectionTooltips(int viewMode) override;
    void CheckViewModeCommand(int commandId) override;
    void CheckViewModeButton(int button) override;
    void SetHistoryButtons(bool back, bool forward) override;
    void SetZoomText(const std::string& text) override;
    void SwitchViewMode(int viewMode) override;
    bool IsFrameMaximised() const override;
    bool IsFullScreen() const override;
    void LeaveFullScreen() override;
    void MonitorRect(int& width, int& height) const override;
    void SendFrameCommand(int commandId) override;
    void PostFrameCommand(int commandId) override;
    tagViewModeSetting GetViewModeSetting() const override;
    void StoreChildRect(int width, int height) override;
    void HidePageSlider() override;
    void UpdateMenusForViewMode(int viewMode) override;
    void SetNonPageView(bool nonPage) override;
    void UpdateNavigationTexts(int viewMode) override;
    void RestoreAnnotationTool(int tool) override;
    bool IsFrontBook() const override;
    void EnableReflowButtons(bool enable) override;
    void ShowPageSlider() override;
    void ShowSliderPages(int count, int page) override;
    void RebuildSliderMarkers() override;
    Skin CurrentSkin() const override;
    void ClearViewSetting(int field) override;
    int MouseMode() const override;
    int AnnotationTool() const override;
    bool IsCaptureMode() const override;
    void RestorePointerMode(int mode) override;
    void SetCopyEnabled(bool enabled) override;
    void PostCommand(int commandId) override;
    // Annotation editing: the main toolbar's tool buttons, the frame's tool and capture, its
    // colour and pen, and the bookmark dialog.
    bool IsToolButtonChecked(int slot) const override;
    void CheckToolButton(int slot) override;
    void SetAnnotationTool(int tool) override;
    void EndCaptureMode() override;
    uint32_t AnnotationColour() const override;
    int PenWidth() const override;
    bool RunBookmarkDialog(int page, std::u16string& text, uint32_t& colour, bool edit) override;
    // The document's history drives the page toolbar's buttons through this link, so a
    // book in the background leaves them to the one in front.
    IPageToolBar* HistoryToolBar() override { return this; }
    void DisableButton(int button, bool disable) override;

private:
    // The main frame when this view's document is its active one; null otherwise (another
    // book in front, no frame, or the frame going away).
    CMainFrame* ActiveFrame() const;
    // The document's child frame: the link's window or the one it lies in.
    CChildFrame* ChildFrame() const;

    wxWindow* m_view;  // the document's child frame, or a view inside it
};

// Gives the page view what its input needs of the reader: the frame's pointer mode, tool and
// capture, its copy state and menus, opening books and addresses, message boxes, settings.
void LinkViewInput(C2DViewerView* view);
