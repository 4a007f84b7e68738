#pragma once
// CSidePanel: the frame's side panel as a window. It paints the shared chrome (side_panel_chrome.h)
// into a back buffer and blits it, hides itself on a click on its title picture, and widens or
// narrows itself when its left strip is dragged (then the frame lays its client out again).
#include <wx/panel.h>

#include <functional>
#include <memory>

#include "gfx/surface.h"
#include "reader/shell/panels/side_panel_chrome.h"

class CSidePanel : public wxPanel {
public:
    CSidePanel(wxWindow* parent, int id);
    ~CSidePanel() override;

    // A click on the title picture.
    std::function<void()> m_onHide;
    // The panel changed its own width; the frame lays out its client around it.
    std::function<void()> m_onResized;

    bool PictureShown() const { return m_pictureShown; }
    panel_chrome::Box PictureBox() const;

protected:
    // Places the controls for a client size wider than 20 pixels.
    virtual void LayoutControls(int width, int height) = 0;
    // The controls framed one pixel outside, in client coordinates.
    virtual std::vector<panel_chrome::Box> FramedControls() const = 0;
    // Pictures painted over the chrome (those standing for hidden buttons).
    virtual std::vector<panel_chrome::Stamp> Stamps() const { return {}; }
    panel_chrome::Chrome m_chrome;
    std::shared_ptr<gfx::Image> m_picture;

private:
    void OnPaint(wxPaintEvent&);
    void OnSize(wxSizeEvent&);
    void OnLeftDown(wxMouseEvent&);
    void OnLeftUp(wxMouseEvent&);
    void OnMotion(wxMouseEvent&);
    void OnCaptureLost(wxMouseCaptureLostEvent&);
    void EndDrag();
    // Sets the width the drag gives for where the pointer is now.
    void ResizeToPointer();

    std::unique_ptr<gfx::Surface> m_buffer;
    bool m_pictureShown = false;
    wxPoint m_down{-1, -1};
    bool m_resizing = false;
    int m_dragStartX = 0;  // screen
    int m_dragStartWidth = 0;
};
