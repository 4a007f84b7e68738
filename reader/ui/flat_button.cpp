/*
 * Puts the windowless button drawing into two wx controls, with a delayed tip popup and helpers
 * that build buttons from library pictures. Mouse and focus handlers change flags such as held and
 * over, then ask for a repaint; the paint handler calls Render, which turns the flags into a
 * finished back buffer that goes to the window in one step. A press captures the mouse, and its
 * release posts a button event to the parent. What lies beneath a button is fetched through a
 * callback and reused by later paints.
 */
#include "reader/ui/flat_button.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include "reader/common/reader_log.h"
#include "reader/common/reader_utils.h"
#include "reader/ui/menu_ids.h"
#include "reader/ui/wx_paint.h"
#include "res/resource_library.h"

namespace {


void PostCommand(wxWindow* from) {
    // Posted rather than handled here, so the parent's handler runs after the mouse handler has
    // returned. The window id was made with WxIdForCommand and is turned back for the event.
    wxCommandEvent event(wxEVT_BUTTON, CommandForWxId(from->GetId()));
    event.SetEventObject(from);
    if (wxWindow* parent = from->GetParent()) wxPostEvent(parent, event);
}

// Hover and tooltips follow the pointer only while it is inside this window.
bool PointerInside(wxWindow* w) {
    return wxRect(w->GetScreenPosition(), w->GetSize()).Contains(wxGetMousePosition());
}

}  // namespace

std::shared_ptr<gfx::Image> LoadLibraryPicture(int id) {
    auto library = res::Active();
    std::string path = library ? library->BitmapPath(id) : std::string();
    std::shared_ptr<gfx::Image> picture = path.empty() ? nullptr : LoadPictureFile(path);
    if (!picture) LogPrintf("button picture %d is missing", id);
    return picture;
}

CTipPopup::CTipPopup(wxWindow* owner) : m_owner(owner), m_timer() {
    m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        // Checked again on firing: the tip may have been switched off, emptied or left by the
        // pointer during the delay.
        if (m_active && !m_text.empty() && PointerInside(m_owner)) Show();
    });
    m_hideTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Hide(); });
}

CTipPopup::~CTipPopup() {
    m_timer.Stop();
    m_hideTimer.Stop();
    if (m_popup) m_popup->Destroy();
}

void CTipPopup::Activate(bool on) {
    m_active = on;
    if (!on) Hide();
}

void CTipPopup::SetTiming(int delayMs, int showMs) {
    // Negative times become 0, which means showing at once and, for showMs, staying until Hide.
    m_delayMs = std::max(0, delayMs);
    m_showMs = std::max(0, showMs);
}

void CTipPopup::OnEnter() {
    if (!m_active || m_text.empty() || Shown()) return;
    if (m_delayMs == 0) Show();
    else m_timer.StartOnce(m_delayMs);
}

void CTipPopup::ShowAtPointer() {
    if (m_active && !m_text.empty()) Show();
}

void CTipPopup::Show() {
    if (!m_popup) {
        m_popup = new wxPopupWindow(m_owner, wxBORDER_SIMPLE);
        m_popup->SetBackgroundColour(wxColour(255, 255, 225));
        new wxStaticText(m_popup, wxID_ANY, "", wxPoint(4, 2));
    }
    // The label must stay the popup's first child for this cast to hold.
    auto* label = static_cast<wxStaticText*>(m_popup->GetChildren().front());
    label->SetLabel(wxString::FromUTF8(m_text));
    // Wrap breaks the label just set into lines, so it has to come before the size is measured.
    label->Wrap(400);
    wxSize size = label->GetBestSize();
    // Adds twice the label's offset of (4, 2): a 100 by 16 label gives a popup of 108 by 20.
    m_popup->SetSize(size.x + 8, size.y + 4);
    m_popup->Position(wxGetMousePosition() + wxPoint(0, 20), wxSize(0, 0));
    m_popup->Show();
    if (m_showMs > 0) m_hideTimer.StartOnce(m_showMs);
}

void CTipPopup::Hide() {
    m_timer.Stop();
    m_hideTimer.Stop();
    if (m_popup) m_popup->Hide();
}

bool CTipPopup::Shown() const { return m_popup && m_popup->IsShown(); }

CFlatButton::CFlatButton(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, bool checkBox)
    : wxControl(parent, WxIdForCommand(id), pos, size, wxBORDER_NONE), m_tip(this) {
    // OnPaint covers the whole window, so wx need not erase it first, which would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    m_core.SetCheckMode(checkBox);
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
    for (int i = 0; i < 3; ++i) SetColours(i, RgbOf(face), RgbOf(text));
    m_core.m_colours.face = RgbOf(face);
    Bind(wxEVT_PAINT, &CFlatButton::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CFlatButton::OnLeftDown, this);
    // A double click is a second press: two clicks give two commands.
    Bind(wxEVT_LEFT_DCLICK, &CFlatButton::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CFlatButton::OnLeftUp, this);
    Bind(wxEVT_MOTION, &CFlatButton::OnMotion, this);
    Bind(wxEVT_ENTER_WINDOW, &CFlatButton::OnMotion, this);
    Bind(wxEVT_LEAVE_WINDOW, &CFlatButton::OnLeave, this);
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        EndHover();
        e.Skip();
    });
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) {
        // The button-up may no longer arrive here, so the press ends without a command.
        m_held = false;
        EndHover();
    });
}

CFlatButton::~CFlatButton() {
    // wx requires a window to give up the mouse before it is destroyed.
    if (HasCapture()) ReleaseMouse();
}

int CFlatButton::SetImages(int over, uint32_t overKey, int normal, uint32_t normalKey, int pressed,
                           uint32_t pressedKey) {
    // An id of 0 loads nothing. A normal id of -2 or -3 is no picture but asks the core for a grey
    // or darker version of the first.
    std::shared_ptr<gfx::Image> o = over ? LoadLibraryPicture(over) : nullptr;
    const bool derived = normal == kGreyOfFirst || normal == kDarkerOfFirst;
    std::shared_ptr<gfx::Image> n = normal > 0 ? LoadLibraryPicture(normal) : nullptr;
    std::shared_ptr<gfx::Image> p = pressed > 0 ? LoadLibraryPicture(pressed) : nullptr;
    // The core makes its own keyed copies, so the loaded pictures may go at the end of this call.
    return SetImageHandles(o.get(), overKey, n.get(), derived ? normal : 0, normalKey, p.get(), pressedKey);
}

int CFlatButton::SetImageHandles(const gfx::Image* over, uint32_t overKey, const gfx::Image* normal,
                                 int normalDerived, uint32_t normalKey, const gfx::Image* pressed,
                                 uint32_t pressedKey) {
    int code = m_core.SetImageHandles({over, 0, overKey}, {normal, normalDerived, normalKey},
                                      {pressed, 0, pressedKey});
    if (code == 0) Refresh();
    return code;
}

void CFlatButton::FitToImage() {
    m_core.SetMargins(0, 0);
    if (const gfx::Image* first = m_core.Image(kSlotOver)) {
        SetSize(first->width(), first->height());
        SetMinSize(wxSize(first->width(), first->height()));
    }
}

wxSize CFlatButton::DoGetBestSize() const {
    if (const gfx::Image* first = m_core.Image(kSlotOver)) return {first->width(), first->height()};
    return {24, 24};
}

int CFlatButton::SetImagePlacement(unsigned placement, bool redraw) {
    int code = m_core.SetImagePlacement(placement);
    if (code == 0 && redraw) Refresh();
    return code;
}

int CFlatButton::SetPressShift(unsigned kind, bool redraw) {
    int code = m_core.SetPressShift(kind);
    if (code == 0 && redraw) Refresh();
    return code;
}

void CFlatButton::SetBorderOnHover(bool on, bool redraw) {
    m_core.m_borderOnHover = on;
    if (redraw) Refresh();
}

void CFlatButton::SetFocusFrame(bool on, bool redraw) {
    m_core.m_focusFrame = on;
    if (redraw) Refresh();
}

void CFlatButton::SetChecked(bool checked, bool redraw) {
    m_core.SetChecked(checked);
    if (redraw) Refresh();
}

void CFlatButton::SetBackImage(const gfx::Image* image, uint32_t key) {
    if (!m_core.SetBackImage(image, key)) LogPrintf("button back picture could not be made");
    Refresh();
}

void CFlatButton::SetSeeThrough(BackgroundSource source, bool redraw) {
    m_core.m_seeThrough = true;
    m_backgroundSource = std::move(source);
    m_underCaptured = false;  // taken again at the next drawing
    if (redraw) Refresh();
}

void CFlatButton::SetColours(int pair, uint32_t back, uint32_t fore) {
    if (pair < 0 || pair > 2) return;
    m_core.m_back[pair] = back;
    m_core.m_fore[pair] = fore;
}

void CFlatButton::SetTipText(const std::string& text, bool activate) {
    m_tip.SetText(text);
    m_tip.Activate(activate);
}

void CFlatButton::SetTipText(int stringId, bool activate) {
    std::string text = res::LoadString(stringId);
    // A missing string leaves the former tip and its state alone.
    if (!text.empty()) SetTipText(text, activate);
}

void CFlatButton::EnableTip(bool activate) {
    if (!m_tip.Text().empty()) m_tip.Activate(activate);
}

bool CFlatButton::Enable(bool enable) {
    if (!enable) {
        if (HasFocus() && GetParent()) GetParent()->SetFocus();
        // With m_held cleared, a later OnLeftUp gives back the capture but posts no command.
        m_held = false;
        EndHover();
    }
    // The window's UI update asks again at every idle time: only a change is drawn, or each
    // ask would repaint the button and the window under it, and the idle time after that
    // paint ask again.
    const bool changed = wxControl::Enable(enable);
    if (changed) Refresh();
    return changed;
}

gfx::Surface* CFlatButton::Render() {
    gfx::Surface* surface = BackBufferFor(m_buffer, *this);
    if (!surface) return nullptr;
    // Fetched before the first drawing and marked as taken even when the result is empty, so the
    // callback is not asked at each paint; SetSeeThrough clears the mark. GetRect is in the
    // parent's coordinates.
    if (m_core.m_seeThrough && !m_underCaptured && m_backgroundSource) {
        m_under = m_backgroundSource(GetRect());
        m_underCaptured = true;
    }
    CFlatButtonCore::State state;
    state.held = m_held;
    state.over = m_over;
    state.focused = HasFocus();
    state.disabled = !IsEnabled();
    m_core.Render(*surface, state, GetLabel().ToStdString(wxConvUTF8), m_under.empty() ? nullptr : &m_under);
    return surface;
}

void CFlatButton::OnPaint(wxPaintEvent&) {
    // Made even if nothing is drawn: a paint event needs its paint DC for the area to count as
    // repainted.
    wxPaintDC dc(this);
    if (gfx::Surface* surface = Render()) PaintSurface(dc, *surface);
}

void CFlatButton::OnLeftDown(wxMouseEvent&) {
    m_tip.Hide();
    m_held = true;
    // Capture brings the release here even when it happens outside the window. A double click
    // arrives as another press, hence the test.
    if (!HasCapture()) CaptureMouse();
    Refresh();
}

void CFlatButton::OnLeftUp(wxMouseEvent&) {
    if (HasCapture()) ReleaseMouse();
    // A release without a press of our own, or after Enable(false) or a lost capture, sends
    // nothing.
    if (!m_held) return;
    m_held = false;
    // Hover is worked out afresh, since the pointer may have left while the mouse was captured.
    m_over = m_core.m_flat && PointerInside(this);
    Refresh();
    // The command goes out wherever the pointer is now.
    PostCommand(this);
}

void CFlatButton::OnMotion(wxMouseEvent& e) {
    e.Skip();
    if (!m_core.m_flat || !IsEnabled()) return;
    const bool inside = PointerInside(this);
    // A drag with the left button down does not start hover, so a press begun elsewhere leaves
    // this button unlit.
    if (inside && !m_over && !e.LeftIsDown()) {
        m_over = true;
        m_tip.OnEnter();
        Refresh();
    } else if (!inside && m_over) {
        EndHover();
    }
}

void CFlatButton::OnLeave(wxMouseEvent& e) {
    e.Skip();
    EndHover();
}

void CFlatButton::EndHover() {
    // Comes before the test because ShowAtPointer can show a tip without hover.
    m_tip.Hide();
    if (!m_over) return;
    m_over = false;
    Refresh();
}

CFlatButton* CreateImageButton(wxWindow* parent, int id, const wxRect& rect, int normal, int over,
                               int pressed, const std::string& tip, bool checkBox, uint32_t key) {
    auto* button = new CFlatButton(parent, id, rect.GetPosition(), rect.GetSize(), checkBox);
    // SetImages takes the over picture first, unlike this function. It has to run before
    // FitToImage, which takes the size from that picture; if it failed to load, the size from rect
    // stays.
    button->SetImages(over, key, normal, key, pressed, key);
    button->FitToImage();
    // The window is now exactly as large as its first picture, so the picture goes to the origin,
    // and the default press shift of (1, 1), which would cut off its last row and column, is
    // turned off.
    button->SetImagePlacement(3, false);
    button->SetPressShift(2, false);
    button->SetBorderOnHover(false, false);
    if (!tip.empty()) button->SetTipText(tip, true);
    return button;
}

CFlatButton* CreateImageButtonEx(wxWindow* parent, int id, const wxRect& rect, int normal, int over,
                                 int pressed, int tipStringId, bool checkBox, uint32_t key) {
    // An empty string here means a button without a tip.
    return CreateImageButton(parent, id, rect, normal, over, pressed, res::LoadString(tipStringId), checkBox, key);
}

CBmpButton::CBmpButton(wxWindow* parent, int id, const wxPoint& pos)
    : wxControl(parent, WxIdForCommand(id), pos, wxSize(1, 1), wxBORDER_NONE) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CBmpButton::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CBmpButton::OnLeftDown, this);
    Bind(wxEVT_LEFT_DCLICK, &CBmpButton::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CBmpButton::OnLeftUp, this);
    Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent&) {
        m_over = true;
        Refresh();
    });
    Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent&) {
        m_over = false;
        Refresh();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        e.Skip();
        m_held = m_over = false;
        Refresh();
    });
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { m_held = false; });
    Show();
}

void CBmpButton::SetImages(int normal, int pressed, int over, int disabled, bool png) {
    std::array<std::shared_ptr<gfx::Image>, 4> images;
    // This order matches BmpSlot, so i is both the id's position and the slot; an id of 0 leaves
    // its slot empty.
    const int ids[4] = {normal, pressed, over, disabled};
    for (int i = 0; i < 4; ++i) {
        if (!ids[i]) continue;
        if (png) {
            std::string path = ImageResourcePath(ids[i], "PNG");
            images[i] = path.empty() ? nullptr : LoadPictureFile(path);
            if (!images[i]) LogPrintf("button picture %d is missing", ids[i]);
        } else {
            images[i] = LoadLibraryPicture(ids[i]);
        }
    }
    SetImageHandles(std::move(images));
}

void CBmpButton::SetImageHandles(std::array<std::shared_ptr<gfx::Image>, 4> images) {
    m_images = std::move(images);
    const gfx::Image* normal = m_images[kBmpNormal].get();
    // Without a normal picture the button has no area, and BackBufferFor then returns null, so
    // nothing is painted.
    SetSize(normal ? normal->width() : 0, normal ? normal->height() : 0);
    Refresh();
}

void CBmpButton::ReleaseBackground() {
    // A checked button keeps its background; otherwise the next Render fetches a new one.
    if (m_checked) return;
    m_background = gfx::Image();
    m_backgroundSaved = false;
}

void CBmpButton::ResetCheck() {
    m_checked = false;
    m_over = false;
    Refresh();
}

bool CBmpButton::Enable(bool enable) {
    // Asked at every idle time by the UI update, as CFlatButton: only a change is drawn.
    const bool changed = wxControl::Enable(enable);
    if (changed) Refresh();
    return changed;
}

gfx::Surface* CBmpButton::Render() {
    gfx::Surface* surface = BackBufferFor(m_buffer, *this);
    if (!surface) return nullptr;
    if (!m_backgroundSaved && m_backgroundSource) {
        m_background = m_backgroundSource(GetRect());
        m_backgroundSaved = true;
    }
    // An opaque base comes first, so transparent parts of the background and the picture have the
    // parent's colour beneath them.
    surface->clear(0xFF000000u | RgbOf(GetParent()->GetBackgroundColour()));
    if (!m_background.empty()) DrawImage(*surface, m_background, 0, 0);
    const int slot = ChooseBmpImage(!IsEnabled(), m_held, m_checked, m_over);
    // No other picture stands in here: a state without one shows the bare background.
    if (const gfx::Image* image = m_images[slot].get()) DrawImage(*surface, *image, 0, 0);
    return surface;
}

void CBmpButton::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    if (gfx::Surface* surface = Render()) PaintSurface(dc, *surface);
}

void CBmpButton::OnLeftDown(wxMouseEvent&) {
    m_held = true;
    if (!HasCapture()) CaptureMouse();
    Refresh();
}

void CBmpButton::OnLeftUp(wxMouseEvent&) {
    if (HasCapture()) ReleaseMouse();
    if (!m_held) return;
    m_held = false;
    // Flipped before the command is posted, so the parent's handler finds the new state: one click
    // checks, the next unchecks.
    m_checked = !m_checked;
    Refresh();
    PostCommand(this);
}
