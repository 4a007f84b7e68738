#include "players/model3d/wx/gravimon_app.h"

#include <wx/app.h>
#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/msgdlg.h>

#include <chrono>

#include "players/common/player_log.h"
#include "players/model3d/gl/gl_scene_renderer.h"
#include "players/model3d/wx/model_gl_canvas.h"
#include "res/text_format.h"

namespace model3d {
namespace {

constexpr int kFrameTimerId = 1000;
// The frame timer asks for 10 ms; timers run at 16 ms at the fastest.
constexpr int kFrameTimerMs = 16;
constexpr int kStrFullScreenRefused = 40040;

CGravimonApp::WarningHandler& Warnings() {
    static CGravimonApp::WarningHandler handler;
    return handler;
}

PointerMessage::Kind PointerKind(const wxMouseEvent& event) {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_DCLICK) return PointerMessage::LeftDown;
    if (type == wxEVT_LEFT_UP) return PointerMessage::LeftUp;
    if (type == wxEVT_RIGHT_DOWN || type == wxEVT_RIGHT_DCLICK) return PointerMessage::RightDown;
    if (type == wxEVT_RIGHT_UP) return PointerMessage::RightUp;
    if (type == wxEVT_MOTION) return PointerMessage::Move;
    return PointerMessage::Other;
}

}  // namespace

// ---- the popup frame

CPopupFrameWnd::CPopupFrameWnd(std::function<void()> onClose)
    : players::PopupFrame(wxEmptyString, wxRect(0, 0, 1, 1), true, std::move(onClose)) {
    Bind(wxEVT_SIZE, &CPopupFrameWnd::OnSize, this);
}

void CPopupFrameWnd::OnSize(wxSizeEvent& event) {
    event.Skip();
    if (m_owner && m_owner->GetParent() == this) m_owner->SetSize(GetClientSize());
}

// ---- the viewer

void CGravimonApp::SetWarningHandler(WarningHandler handler) { Warnings() = std::move(handler); }

CGravimonApp::CGravimonApp() : m_scene(std::make_unique<GlSceneRenderer>()), m_timer(this, kFrameTimerId) {
    m_popupFrame = new CPopupFrameWnd([this] {
        // The frame's close request: the view comes back to its page, nothing is destroyed.
        if (m_popup) Docking();
    });
    m_scene.SetWindowRequest([this](int message) { SendViewerMessage(message); });
}

CGravimonApp::~CGravimonApp() {
    m_timer.Stop();
    if (m_bFullscreen) {
        // Closed while covering the monitor (its book went): the main window comes back.
        if (m_fullScreenHost) m_fullScreenHost->Detach();
        if (m_hiddenMain) players::ShowMainAgain(m_hiddenMain);
        m_hiddenMain = nullptr;
    }
    if (!m_released) {
        m_released = true;
        if (m_canvas && m_scene.DeviceExists()) m_canvas->MakeCurrentToRelease();
        m_scene.ReleaseEnvironment();
    }
    if (m_canvas) m_canvas->SetPaintHandler({});
    if (m_popupFrame) {
        m_popupFrame->SetOwner(nullptr);
        if (!m_popupFrame->IsBeingDeleted()) m_popupFrame->Destroy();
    }
    // The host goes with the view it was made for.
    if (m_fullScreenHost && !m_fullScreenHost->IsBeingDeleted()) m_fullScreenHost->Destroy();
}

bool CGravimonApp::Create(wxWindow* parent, const wxRect& rect) {
    if (!wxWindow::Create(parent, wxID_ANY, rect.GetPosition(), rect.GetSize(),
                          wxCLIP_CHILDREN | wxFULL_REPAINT_ON_RESIZE | wxWANTS_CHARS, "XPlayerWnd"))
        return false;
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CGravimonApp::OnPaint, this);
    Bind(wxEVT_SIZE, &CGravimonApp::OnSize, this);
    Bind(wxEVT_TIMER, &CGravimonApp::OnTimer, this, kFrameTimerId);
    m_canvas = ModelGlCanvas::Create(this, wxID_ANY, wxPoint(0, 0), rect.GetSize());
    if (m_canvas) {
        m_canvas->SetPaintHandler([this] {
            if (m_3dAvailable) RunGravimon();
        });
        for (const wxEventTypeTag<wxMouseEvent>& type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP,
                                 wxEVT_RIGHT_DCLICK, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP, wxEVT_MOTION, wxEVT_MOUSEWHEEL})
            m_canvas->Bind(type, &CGravimonApp::OnCanvasMouse, this);
        m_canvas->Bind(wxEVT_KEY_DOWN, &CGravimonApp::OnCanvasKey, this);
        m_canvas->Bind(wxEVT_KEY_UP, &CGravimonApp::OnCanvasKey, this);
        m_canvas->Bind(wxEVT_CONTEXT_MENU, &CGravimonApp::OnCanvasContextMenu, this);
        m_canvas->Bind(wxEVT_MOUSE_CAPTURE_LOST, &CGravimonApp::OnCaptureLost, this);
        // Shown once a model is there; the view paints red meanwhile.
        m_canvas->Hide();
    }
    Activate();
    return true;
}

void CGravimonApp::SetWindowTitleInfo(const wxString& title, int logicalPage, int physicalPage) {
    m_caption = players::PopupCaption(title, logicalPage, physicalPage);
}

HResult CGravimonApp::CreateGravimon(const std::string& fileName, const std::string& folder) {
    m_scene.SetModelFile(fileName, folder);
    HResult result = kNoDevice;
    if (m_canvas) {
        m_canvas->Show();
        FitCanvas();
        const wxSize size = m_canvas->DeviceSize();
        result = m_scene.CreateEnvironment(m_canvas, size.x, size.y);
    }
    if (result < 0) LogMessage("3D viewer: no 3D for %s (0x%x)", fileName.c_str(), static_cast<unsigned>(result));
    Set3DAvailable(result >= 0);
    return result;
}

void CGravimonApp::Set3DAvailable(bool available) {
    m_3dAvailable = available ? 1 : 0;
    const bool showCanvas = available && m_scene.DeviceExists();
    if (m_canvas && m_canvas->IsShown() != showCanvas) m_canvas->Show(showCanvas);
    Refresh(false);
}

void CGravimonApp::FitCanvas() {
    if (m_canvas) m_canvas->SetSize(0, 0, GetClientSize().x, GetClientSize().y);
}

void CGravimonApp::Activate() {
    m_scene.Run();
    m_timer.Start(kFrameTimerMs);
}

void CGravimonApp::Deactivate() {
    m_scene.Stop();
    m_timer.Stop();
}

HResult CGravimonApp::RunGravimon() {
    if (m_scene.IsDeviceLost()) {
        // A lost device is tried again every 100 ms, skipping the ticks between.
        const auto now = std::chrono::steady_clock::now();
        if (now < m_nextLostTry) return kOk;
        m_nextLostTry = now + std::chrono::milliseconds(100);
    }
    if (m_scene.PauseCount() > 0) return kOk;
    return m_scene.Render();
}

HResult CGravimonApp::SetWindowMode() {
    const HResult result = m_scene.SetWindowMode();
    Set3DAvailable(result >= 0);
    return result;
}

void CGravimonApp::SendViewerMessage(int message) {
    // Toggles that come while a window is moving between parents (events run meanwhile) are
    // dropped: the mode change under way finishes first.
    if (m_changingMode) return;
    if (message == kToggleFullScreenMessage) ToggleFullscreen();
    else if (message == kTogglePopupMessage) OnTogglePopup();
}

void CGravimonApp::OnTogglePopup() {
    if (m_popup) Docking();
    else PopUp();
}

void CGravimonApp::PopUp() {
    if (m_popupFrame && !m_popup && !m_bFullscreen && !m_changingMode) {
        m_changingMode = true;
        m_popup = 1;
        m_scene.SetPopup(true);
        m_dockParent = GetParent();
        wxRect screen = GetScreenRect();
        if (screen.width <= 0 || screen.height <= 0) screen.SetSize(wxSize(320, 240));
        m_popupFrame->SetTitle(m_caption);
        m_popupFrame->SetClientSize(screen.GetSize());
        m_popupFrame->Move(screen.GetPosition());
        m_popupFrame->SetOwner(this);
        m_popupFrame->Adopt(this);
        m_changingMode = false;
    }
    SetFocus();
}

void CGravimonApp::Docking() {
    if (m_changingMode) return;
    if (m_bFullscreen) LeaveFullScreen();
    m_changingMode = true;
    if (m_popupFrame) m_popupFrame->Hide();
    const bool wasPopup = m_popup != 0;
    m_popup = 0;
    m_scene.SetPopup(false);
    wxWindow* home = m_dockParent.get();
    if (wasPopup && home && !home->IsBeingDeleted() && GetParent() != home) Reparent(home);
    // Placed by the reader on its next layout pass.
    SetSize(0, 0, 0, 0);
    Show();
    m_changingMode = false;
}

void CGravimonApp::ToggleFullscreen() {
    if (m_changingMode) return;
    if (m_bFullscreen) LeaveFullScreen();
    else EnterFullScreen();
}

void CGravimonApp::EnterFullScreen() {
    m_changingMode = true;
    m_bFullscreen = 1;
    wxWindow* main = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    if (main && main->IsBeingDeleted()) main = nullptr;
    const wxRect monitor = players::NearestMonitorRect(main ? main : this);
    // Kept in the parent's coordinates: the main window may be put back elsewhere on the screen.
    m_savedRect = GetRect();
    m_savedParent = GetParent();
    // The view leaves by its own button, or by Esc.
    wxWeakRef<CGravimonApp> self(this);
    m_fullScreenHost = new players::FullScreenHost(
        main ? main : this,
        [self] {
            if (self && self->m_bFullscreen) self->ToggleFullscreen();
        },
        true);
    Reparent(m_fullScreenHost.get());
    m_fullScreenHost->Show();
    m_fullScreenHost->Raise();
    SetSize(0, 0, monitor.width, monitor.height);
    Show();
    m_changingMode = false;
    if (m_3dAvailable) {
        if (main && main != m_fullScreenHost.get() && main->IsShown()) {
            main->Hide();
            m_hiddenMain = main;
        }
        m_scene.SetFullScreen(true);
    } else {
        // The device would not take the monitor's size: back where it was, with a word why.
        m_3dAvailable = 1;
        LeaveFullScreen();
        Warn(wxString::FromUTF8(
            res::TextOr(kStrFullScreenRefused,
                        "The full screen cannot start: the system lacks the resources for it.")));
    }
    SetFocus();
}

void CGravimonApp::LeaveFullScreen() {
    m_changingMode = true;
    m_bFullscreen = 0;
    // The main window is back before the view is placed in it: the device is resized only
    // on a window the display shows.
    if (m_hiddenMain) players::ShowMainAgain(m_hiddenMain);
    m_hiddenMain = nullptr;
    m_scene.SetFullScreen(false);
    wxWindow* parent = m_savedParent.get();
    if (parent && !parent->IsBeingDeleted()) Reparent(parent);
    if (m_fullScreenHost) {
        m_fullScreenHost->Detach();
        m_fullScreenHost->Destroy();
        m_fullScreenHost = nullptr;
    }
    if (parent) SetSize(m_savedRect);
    m_savedParent = nullptr;
    m_changingMode = false;
    if (m_popup && m_popupFrame) {
        m_popupFrame->Raise();
        m_popupFrame->SetFocus();
    }
    SetFocus();
}

void CGravimonApp::Warn(const wxString& text) {
    if (Warnings()) Warnings()(text);
    else wxMessageBox(text, wxEmptyString, wxOK | wxICON_WARNING, wxGetTopLevelParent(this));
}

// ---- window handling

wxString CGravimonApp::FailureText() const {
    const model3d::ModelScene& scene = m_scene.Scene();
    if (scene.LoadFailure().empty()) return wxString();
    return wxString::FromUTF8(scene.FileName()) + "\n" +
           wxString::FromUTF8(model3d::LoadFailureText(scene.LoadFailureCode()));
}

void CGravimonApp::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    // The canvas draws the frames; what shows of the view itself is the red of no 3D.
    if (m_canvas && m_canvas->IsShown()) return;
    dc.SetBackground(wxBrush(wxColour(255, 0, 0)));
    dc.Clear();
    // A model that could not be read says which and why, in white over the upper half.
    const wxString failure = FailureText();
    const wxSize size = GetClientSize();
    if (failure.empty() || size.x < 16 || size.y < 24) return;
    const wxRect area(4, 4, size.x - 8, size.y / 2 - 8);
    dc.SetClippingRegion(area);
    dc.SetFont(wxFont(wxFontInfo(9).Family(wxFONTFAMILY_SWISS)));
    dc.SetTextForeground(*wxWHITE);
    const wxString text = wxControl::Ellipsize(failure.BeforeFirst('\n'), dc, wxELLIPSIZE_MIDDLE, area.width) + "\n" +
                          wxControl::Ellipsize(failure.AfterFirst('\n'), dc, wxELLIPSIZE_END, area.width);
    dc.DrawLabel(text, area, wxALIGN_CENTER);
    dc.DestroyClippingRegion();
}

void CGravimonApp::OnSize(wxSizeEvent& event) {
    event.Skip();
    FitCanvas();
    ResizeToCanvas();
}

void CGravimonApp::ResizeToCanvas() {
    m_resizePending = false;
    if (!m_canvas || !m_scene.DeviceExists()) return;
    const wxSize size = m_canvas->DeviceSize();
    // The canvas hides while the view has no 3D; the device needs it on the screen.
    if (size.x > 0 && size.y > 0) m_canvas->Show();
    if (size.x > 0 && size.y > 0 && m_canvas->IsShown() && m_canvas->SurfaceId() == 0) {
        // Moved to another parent, the canvas gets its window back with the next layout: the
        // device keeps its state until then rather than the view falling to no 3D.
        m_resizePending = true;
        return;
    }
    Set3DAvailable(m_scene.ResizeDevice(size.x, size.y) != 0);
}

void CGravimonApp::OnTimer(wxTimerEvent&) {
    if (m_resizePending && m_canvas && m_canvas->SurfaceId() != 0) ResizeToCanvas();
    if (m_canvas && m_canvas->IsShown()) m_canvas->Refresh(false);
    else Refresh(false);
}

bool CGravimonApp::Route(const ViewerMessage& message) {
    if (!m_3dAvailable || !m_scene.DeviceExists()) return false;
    return m_scene.HandleMessage(message);
}

void CGravimonApp::OnCanvasMouse(wxMouseEvent& event) {
    event.Skip();
    ViewerMessage message;
    if (event.GetEventType() == wxEVT_MOUSEWHEEL) {
        message.kind = ViewerMessage::Wheel;
    } else {
        message.kind = ViewerMessage::Pointer;
        message.pointer.kind = PointerKind(event);
        message.pointer.x = event.GetX();
        message.pointer.y = event.GetY();
        message.pointer.left = event.LeftIsDown();
        message.pointer.right = event.RightIsDown();
        message.pointer.ctrl = event.ControlDown();
    }
    if (message.kind == ViewerMessage::Pointer && message.pointer.kind == PointerMessage::Move)
        m_canvas->SetCursor(wxNullCursor);
    const bool leftDown = message.pointer.kind == PointerMessage::LeftDown;
    const bool leftUp = message.pointer.kind == PointerMessage::LeftUp;
    if (leftDown) m_canvas->SetFocus();
    if (leftDown && !m_canvas->HasCapture()) m_canvas->CaptureMouse();
    // The release comes before the click's action, which may move the view to another parent.
    if (leftUp && m_canvas->HasCapture()) m_canvas->ReleaseMouse();
    Route(message);
}

void CGravimonApp::OnCanvasKey(wxKeyEvent& event) {
    event.Skip();
    if (event.GetEventType() != wxEVT_KEY_DOWN) return;
    // The keys the viewer does not use go to the page it stands on.
    if (!IsViewerKey(event.GetKeyCode()) && players::PassKeyToPage(this, event)) return;
    ViewerMessage message;
    message.kind = ViewerMessage::KeyDown;
    message.keyCode = event.GetKeyCode();
    Route(message);
}

void CGravimonApp::OnCanvasContextMenu(wxContextMenuEvent& event) {
    ViewerMessage message;
    message.kind = ViewerMessage::ContextMenu;
    if (!Route(message)) event.Skip();
}

void CGravimonApp::OnCaptureLost(wxMouseCaptureLostEvent&) {}

}  // namespace model3d
