/*
 * Shows one of up to three pictures and turns a press and release over it into a queued message.
 * SetButtons loads the pictures and takes the size from the normal one, which Locate then applies
 * together with the stored place. The mouse handlers move m_face, m_pressed and the pointer
 * capture together: hovering takes the capture so that the pointer is still seen once it leaves.
 * Two timers, told apart by id, drive the flashing and the tooltip.
 */
#include "players/movie/shape_button.h"

#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/utils.h>

#include <memory>
#include <mutex>

#include "players/movie/player_messages.h"
#include "players/movie/zenvo_sel.h"
#include "res/resource_library.h"

namespace movie {

namespace {
std::shared_ptr<res::ResourceLibrary> Library() {
    static std::once_flag once;
    static std::shared_ptr<res::ResourceLibrary> library;
    // The buttons share one library. A null result is kept as well, so a failed load is not tried
    // again for each picture.
    std::call_once(once, [] { library = res::ResourceLibrary::Load("MirovelleU"); });
    return library;
}

// The faces are PNG files; a host that has not added wx's PNG reader gets it here.
void EnsurePngHandler() {
    // wxImage takes ownership of the handler; checking first avoids adding a second one.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
}
}  // namespace

wxBitmap LoadFace(int id) {
    const auto library = Library();
    if (!library || id == 0) return {};
    const std::string path = library->BitmapPath(id);
    if (path.empty()) return {};
    EnsurePngHandler();
    wxImage image;
    if (!image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) return {};
    return wxBitmap(image);
}

wxCursor LoadCursor(int id) {
    const auto library = Library();
    const auto cursor = library ? library->Cursor(id) : std::nullopt;
    if (!cursor) return {};
    EnsurePngHandler();
    wxImage image;
    if (!image.LoadFile(wxString::FromUTF8(cursor->path), wxBITMAP_TYPE_PNG)) return {};
    // The hotspot has to be set on the image before the cursor is built, because the wxCursor
    // constructor reads it from there.
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, cursor->hotspotX);
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, cursor->hotspotY);
    return wxCursor(image);
}

}  // namespace movie

CShapeBtn::CShapeBtn()
    : m_font(wxFontInfo(wxSize(0, 12)).FaceName(wxString::FromUTF8("굴림")).Family(wxFONTFAMILY_SWISS)),
      m_flashTimer(this, kFlashTimerId),
      m_tooltipTimer(this, kTooltipTimerId) {
    // Every pixel is the face's: wx must not erase first.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CShapeBtn::OnPaint, this);
    Bind(wxEVT_MOTION, &CShapeBtn::OnMotion, this);
    Bind(wxEVT_LEFT_DOWN, &CShapeBtn::OnLeftDown, this);
    // wx reports the second press of a quick pair as a double click; without this binding that
    // press would be lost.
    Bind(wxEVT_LEFT_DCLICK, &CShapeBtn::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CShapeBtn::OnLeftUp, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &CShapeBtn::OnCaptureLost, this);
    Bind(wxEVT_TIMER, &CShapeBtn::OnTimer, this);
}

CShapeBtn::~CShapeBtn() {
    // The tooltip goes first: it holds the pointer above this button's hold, and releasing
    // it hands the pointer back down the stack.
    DestroyChildren();
    m_flashTimer.Stop();
    m_tooltipTimer.Stop();
    // wx does not allow a window to be destroyed while it holds the capture.
    if (HasCapture()) ReleaseMouse();
}

bool CShapeBtn::SetButtons(unsigned message, unsigned id, int normalId, int hoverId, int pressedId) {
    m_faces = {movie::LoadFace(normalId), wxBitmap(), wxBitmap()};
    // m_lastFace is the highest face asked for: 0 normal only, 1 hover, 2 pressed. It follows the
    // ids, not whether the pictures loaded; OnPaint covers a picture that did not.
    m_lastFace = 0;
    if (hoverId != 0) {
        m_faces[1] = movie::LoadFace(hoverId);
        m_lastFace = 1;
    }
    if (pressedId != 0) {
        m_faces[2] = movie::LoadFace(pressedId);
        m_lastFace = 2;
    }
    m_face = 0;
    m_pressed = false;
    m_message = message;
    m_id = id;
    m_faceWidth = m_faces[0].IsOk() ? m_faces[0].GetWidth() : 0;
    m_faceHeight = m_faces[0].IsOk() ? m_faces[0].GetHeight() : 0;
    return m_faces[0].IsOk();
}

void CShapeBtn::Locate() {
    // A new place or face size reaches the window only here, so SetPosition and SetButtons come
    // before it.
    wxWindow::SetSize(m_placeX, m_placeY, m_faceWidth, m_faceHeight);
    Refresh(false);
}

void CShapeBtn::SetText(const wxString& text, uint32_t, uint32_t, uint32_t) {
    m_text = text;
    Refresh(false);
}

void CShapeBtn::SetNormalFace() {
    m_pressed = false;
    ShowFace(0);
}

int CShapeBtn::Flash(bool on) {
    if (m_lastFace == 0) return 0;
    if (on) {
        // The first change comes after one interval, as starting the timer leaves the face as it
        // is.
        m_flashTimer.Start(kFlashMs);
    } else {
        m_flashTimer.Stop();
        ShowFace(0);
    }
    return 1;
}

void CShapeBtn::ShowFace(int face) {
    // OnMotion asks for a face on many moves; returning early saves a repaint when nothing
    // changes.
    if (m_face == face) return;
    m_face = face;
    Refresh(false);
}

bool CShapeBtn::IsOver(const wxPoint& client) const {
    // While captured, the button also gets moves from outside its rectangle, hence the first test.
    // The second makes a spot covered by another window count as outside.
    return wxRect(GetClientSize()).Contains(client) && wxFindWindowAtPoint(ClientToScreen(client)) == this;
}

void CShapeBtn::Capture() {
    // wx keeps captures on a stack, so a second capture by the same window would need a second
    // release.
    if (!HasCapture()) CaptureMouse();
}

void CShapeBtn::Release() {
    if (HasCapture()) ReleaseMouse();
}

void CShapeBtn::OnMotion(wxMouseEvent& event) {
    const bool over = IsOver(event.GetPosition());
    // Each move over the button restarts the one-shot timer, so the wait counts from the last
    // movement.
    if (over) m_tooltipTimer.StartOnce(kTooltipMs);
    else m_tooltipTimer.Stop();
    // A button with only its normal face takes no capture on hover, but its tooltip timer has
    // already been handled above.
    if (m_lastFace == 0) return;
    if (HasCapture()) {
        if (!over) {
            ShowFace(0);
            m_hover = false;
            // A held press keeps the capture when the pointer leaves, so that the release is still
            // delivered here and ends the press.
            if (!m_pressed) Release();
        } else if (m_pressed) {
            // Coming back with the press held shows the pressed face, or the hover face when there
            // is no pressed one.
            ShowFace(m_lastFace);
        }
    } else if (over) {
        Capture();
        ShowFace(1);
        m_hover = true;
        if (m_cursorId != 0) {
            const wxCursor cursor = movie::LoadCursor(static_cast<int>(m_cursorId));
            if (cursor.IsOk()) SetCursor(cursor);
        }
    }
}

void CShapeBtn::OnLeftDown(wxMouseEvent&) {
    m_pressed = true;
    Capture();
    // With m_lastFace at 1 the hover face stays during the press.
    if (m_lastFace == 2) ShowFace(2);
    m_tooltipTimer.Stop();
    Refresh(false);
}

void CShapeBtn::OnLeftUp(wxMouseEvent& event) {
    // Tested before the state is cleared below. The message is only queued, so the target handles
    // it after this button has let go of the pointer and shows its normal face.
    if (m_pressed && IsOver(event.GetPosition()) && m_target) PostPlayerMessage(m_target, m_message, m_id, 0);
    m_pressed = false;
    m_hover = false;
    Release();
    ShowFace(0);
}

void CShapeBtn::OnCaptureLost(wxMouseCaptureLostEvent&) {
    // Another window took the pointer: a press ends without a click.
    m_pressed = false;
    m_hover = false;
    ShowFace(0);
}

void CShapeBtn::OnTimer(wxTimerEvent& event) {
    if (event.GetId() == kFlashTimerId) {
        ShowFace(m_face == 0 ? 1 : 0);
    } else if (event.GetId() == kTooltipTimerId) {
        m_tooltipTimer.Stop();
        ShowTooltip();
    }
}

void CShapeBtn::ShowTooltip() {
    // The timer may fire after the button or one of its parents was hidden.
    if (m_tooltip.empty() || !IsShownOnScreen()) return;
    auto* tip = new CZenvoSel();
    tip->Initialize();
    tip->AddEntry(m_tooltip, 0);
    const wxPoint pointer = wxGetMousePosition();
    // The popup is deleted here only when it was not shown; otherwise it lives on as a child of
    // the button.
    if (!tip->Show(this, 0, wxPoint(pointer.x, pointer.y + kTooltipBelow), wxSize(0, 0), true, false, 0, 1, 2, 1, 4))
        delete tip;
}

void CShapeBtn::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    // A hover or pressed picture that is absent or failed to load falls back to the normal one.
    const wxBitmap& face = m_faces[m_face].IsOk() ? m_faces[m_face] : m_faces[0];
    if (face.IsOk()) dc.DrawBitmap(face, 0, 0);
    if (!m_text.empty()) {
        dc.SetFont(m_font);
        dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
        dc.SetTextForeground(*wxWHITE);
        dc.DrawLabel(m_text, wxRect(0, 0, m_faceWidth, m_faceHeight), wxALIGN_CENTER);
    }
}
