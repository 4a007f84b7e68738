#pragma once
// Where toolbars live: CNZMiniFrameWnd, the captionless floating frame (a borderless tool
// window with a two-pixel frame around its dock bar), CDockBarEx, the strip along a frame
// edge (or inside a floating frame) that lays its bars out in their shape, and
// CCustomDockContext, the shapes a bar may take while it is dragged to dock.
#include <wx/frame.h>
#include <wx/panel.h>

#include <functional>
#include <memory>
#include <vector>

#include "reader/shell/bars/toolbar_layout.h"

class CToolBarEx;

// Dock bar alignment.
enum class DockSide { Top, Bottom, Left, Right };

class CDockBarEx : public wxPanel {
public:
    // The dock bar id of a floating frame.
    static constexpr int kFloatingDockBarId = 0xE81F;
    CDockBarEx(wxWindow* parent, DockSide side);
    DockSide Side() const { return m_side; }
    bool IsVertical() const { return m_side == DockSide::Left || m_side == DockSide::Right; }
    // Takes the bar in (re-parented) and lays the bars out; a vertical dock bar lays its
    // bars out as columns.
    void DockBar(CToolBarEx* bar);
    void RemoveBar(CToolBarEx* bar);
    size_t BarCount() const { return m_bars.size(); }
    // Places the bars one after the other along the side and takes their extent.
    void LayoutBars();

private:
    DockSide m_side;
    std::vector<CToolBarEx*> m_bars;
};

class CNZMiniFrameWnd : public wxFrame {
public:
    // Floats `bar` at `at` (screen) in a frame of `parent`; the bar's alignment style picks
    // the dock bar's side (left or right alignment: left, else top).
    CNZMiniFrameWnd(wxWindow* parent, CToolBarEx* bar, const wxPoint& at, bool leftAligned = false);
    CDockBarEx* DockBarWnd() const { return m_dockBar; }
    CToolBarEx* Bar() const { return m_bar; }
    // A frame that may not be resized answers its edges as plain client area.
    void SetResizable(bool on) { m_resizable = on; }
    bool Resizable() const { return m_resizable; }
    // Fits the frame around the bar: 4 pixels wider and higher than the dock bar.
    void FitToBar();

    // The window that takes the page-turning keys pressed in a floating bar: the active
    // document's view for its mode. Set by the main frame; none means the keys stay.
    static void SetViewSource(std::function<wxWindow*()> source);
    // Hands a key to the view when it is one of the view keys and the bar does not keep it
    // for its own control; true when it went.
    bool ForwardKey(int wxKeyCode, wxWindow* focus);
    // The virtual-key code of a wx key code (0 when it has none here).
    static int VirtualKeyOf(int wxKeyCode);

private:
    void OnPaint(wxPaintEvent&);
    void OnSize(wxSizeEvent&);
    void RememberOwnSize(const wxSize& size);
    void OnLeftDown(wxMouseEvent&);
    void OnMotion(wxMouseEvent&);
    void OnActivate(wxActivateEvent&);
    void OnCharHook(wxKeyEvent&);

    CToolBarEx* m_bar;
    CDockBarEx* m_dockBar;
    bool m_resizing = false;
    bool m_resizable = true;
    // The last sizes the frame gave itself, newest last: the display may still report them.
    static constexpr size_t kOwnSizesKept = 4;
    std::vector<wxSize> m_ownSizes;
};

// A key press handed to a view as if typed there.
void SendKeyToView(wxWindow* view, int wxKeyCode);

class CCustomDockContext {
public:
    explicit CCustomDockContext(CToolBarEx* bar);
    ~CCustomDockContext();
    CToolBarEx* Bar() const { return m_bar; }
    // The tracking shapes for a drag starting at `cursor` (screen).
    const DockTrackRects& StartDrag(POINT cursor);
    const DockTrackRects& Rects() const { return m_rects; }

private:
    CToolBarEx* m_bar;
    DockTrackRects m_rects{};
};
