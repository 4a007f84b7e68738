#pragma once
#include <chrono>
// CGravimonApp: the 3D viewer's window on a page. The reader makes it in two steps (the object,
// then Create over the page's media rectangle), gives it the page's caption and the model, and
// activates it while the page shows. It holds the scene (CModelViewerApp) on a GL canvas that
// fills it, draws a frame at each paint while it has 3D and paints red without; every pointer,
// key, wheel and context-menu event goes to the scene first. The overlay's buttons send the
// window's two messages: full screen (a host window over the monitor, the main window hidden
// meanwhile) and popup (the window moves into its captioned frame, and back on docking).
#include <wx/timer.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <functional>
#include <memory>
#include <string>

#include "players/model3d/model_viewer_app.h"
#include "players/window/player_windows.h"

namespace model3d {

class CGravimonApp;
class ModelGlCanvas;

// The frame a popped-up viewer lives in: the players' popup frame, made once with the viewer
// and hidden while docked. Its client area is the viewer's; its close request docks.
class CPopupFrameWnd final : public players::PopupFrame {
public:
    explicit CPopupFrameWnd(std::function<void()> onClose);
    void SetOwner(CGravimonApp* owner) { m_owner = owner; }
    CGravimonApp* Owner() const { return m_owner; }

private:
    void OnSize(wxSizeEvent& event);

    CGravimonApp* m_owner = nullptr;
};

class CGravimonApp : public wxWindow {
public:
    // The warning boxes of the viewer; tests replace the handler (empty: the toolkit's box).
    using WarningHandler = std::function<void(const wxString& text)>;
    static void SetWarningHandler(WarningHandler handler);

    // The popup frame is made here, hidden; no window yet.
    CGravimonApp();
    ~CGravimonApp() override;

    // The window, named "XPlayerWnd", over `rect` of `parent`; creation activates it.
    bool Create(wxWindow* parent, const wxRect& rect);
    // The popup frame's caption: "논리적 페이지 : <logical> - 물리적 페이지 : <physical> - <title>".
    void SetWindowTitleInfo(const wxString& title, int logicalPage, int physicalPage);
    const wxString& Caption() const { return m_caption; }
    // Reads the model (folder + file name) and builds the 3D environment on the canvas; a
    // failure leaves the window red and deaf, and returns its code.
    HResult CreateGravimon(const std::string& fileName, const std::string& folder);

    // The frame clock and the window's frame timer run while active.
    void Activate();
    void Deactivate();
    bool IsActive() const { return m_timer.IsRunning(); }
    int IsPopupMode() const { return m_popup; }
    // 1 while the view covers its monitor: the reader neither moves nor resizes it then.
    int IsFullScreen() const { return m_bFullscreen; }
    bool Is3DAvailable() const { return m_3dAvailable != 0; }
    // What the red box of a model that could not be read says: its name, and on a line of its
    // own why, from the language library; empty while no read failed.
    wxString FailureText() const;

    // One frame: after a wait while the device is lost, nothing while the scene is paused.
    HResult RunGravimon();
    void PopUp();
    void Docking();
    void ToggleFullscreen();
    void OnTogglePopup();
    void SetFillSolid() { m_scene.SetFillMode(kFillSolid); }
    void SetFillWireFrame() { m_scene.SetFillMode(kFillWireframe); }
    void SetFillPoint() { m_scene.SetFillMode(kFillPoint); }
    // Builds the environment again (a failed build returns its code and leaves red).
    HResult SetWindowMode();
    // The window's messages (kToggleFullScreenMessage, kTogglePopupMessage), handled at once.
    void SendViewerMessage(int message);

    CModelViewerApp& Scene() { return m_scene; }
    ModelGlCanvas* Canvas() const { return m_canvas; }
    CPopupFrameWnd* PopupFrameWindow() const { return m_popupFrame.get(); }
    wxWindow* FullScreenHostWindow() const { return m_fullScreenHost.get(); }

private:
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnCanvasMouse(wxMouseEvent& event);
    void OnCanvasKey(wxKeyEvent& event);
    void OnCanvasContextMenu(wxContextMenuEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnDestroyWindow(wxWindowDestroyEvent& event);
    // Routes a message to the scene while 3D is there; true when the scene consumed it.
    bool Route(const ViewerMessage& message);
    void Set3DAvailable(bool available);
    void FitCanvas();
    // Resizes the device to the canvas, or leaves it for the frame timer while the canvas has
    // no window on the display (just moved to another parent).
    void ResizeToCanvas();
    void EnterFullScreen();
    void LeaveFullScreen();
    void Warn(const wxString& text);

    wxString m_caption;
    int m_popup = 0;
    CModelViewerApp m_scene;
    int m_bFullscreen = 0;
    wxRect m_savedRect;                 // in the parent, before full screen
    wxWeakRef<wxWindow> m_savedParent;  // before full screen
    wxWeakRef<wxWindow> m_dockParent;   // before the popup
    wxWeakRef<wxWindow> m_hiddenMain;   // the main window hidden while full screen
    int m_3dAvailable = 1;
    // Both may go before the view (the program ends and takes its top-level windows).
    wxWeakRef<players::FullScreenHost> m_fullScreenHost;
    wxWeakRef<CPopupFrameWnd> m_popupFrame;
    ModelGlCanvas* m_canvas = nullptr;
    wxTimer m_timer;
    // While the device is lost, a frame is tried again no sooner than this (the window never waits).
    std::chrono::steady_clock::time_point m_nextLostTry{};
    bool m_resizePending = false;  // the canvas changed size while it had no window
    bool m_changingMode = false;  // a re-parenting is under way; toggles wait for its end
    bool m_released = false;
};

}  // namespace model3d
