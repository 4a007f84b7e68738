#pragma once
// CNoteWnd: a small topmost popup showing one line of bold text on a yellow ground, sized to
// its text; with auto-hide it goes half a second after its last paint once the left button
// is up. The frame shows the window size in it while the user resizes.
#include <wx/popupwin.h>
#include <wx/timer.h>

#include <memory>
#include <string>

#include "gfx/surface.h"
#include "reader/shell/frame/frame_layout.h"

class CNoteWnd : public wxPopupWindow {
public:
    explicit CNoteWnd(wxWindow* parentFrame);
    void SetAutoHide(bool on) { m_autoHide.SetAutoHide(on); }
    void SetText(const std::string& text) { m_text = text; }
    const std::string& Text() const { return m_text; }
    // Sizes the popup around its text and moves it to (x, y) on the screen.
    void ShowAt(int x, int y);
    gfx::Surface* Render();

private:
    void OnPaint(wxPaintEvent&);
    std::string m_text;
    wxTimer m_timer;
    CNoteAutoHide m_autoHide;
    std::unique_ptr<gfx::Surface> m_buffer;
};
