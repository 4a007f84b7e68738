/*
 * Implements two self-painted controls: a picture button that toggles on each press and can drop a
 * radio menu from a strip at its right edge, and a colour swatch. For the first, mouse handlers
 * update the pressed, hover and menu-open flags and request a repaint; the paint handler turns
 * those flags into one of four pictures and draws the label over it. A plain click runs the action
 * callback on release, while a menu choice goes as a menu event to the parent given at
 * construction. The swatch keeps one colour plus an automatic flag and paints from these.
 */
#include "reader/ui/menu_button.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include "reader/ui/flat_button.h"
#include "reader/ui/menu_ids.h"
#include "res/resource_library.h"

namespace {

// A picture with its key colour made see-through (what the mask does for the blit).
wxBitmap Keyed(const gfx::Image& image, uint32_t key) {
    // The alpha is all or nothing: a pixel equal to the key gets 0, any other 255. The key must
    // therefore match exactly, in 0xRRGGBB order; 0x123456 is split into 0x12, 0x34 and 0x56.
    wxImage out(image.width(), image.height());
    out.InitAlpha();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const uint32_t rgb = gfx::rgb_of(image.pixel(x, y));
            out.SetRGB(x, y, rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF);
            out.SetAlpha(x, y, rgb == key ? 0 : 255);
        }
    return wxBitmap(out);
}

}  // namespace

CMenuButton::CMenuButton(const wxString& text, const wxRect& rect, wxWindow* parent, int id)
    : wxControl(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE), m_target(parent) {
    SetLabel(text);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CMenuButton::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CMenuButton::OnLeftDown, this);
    // The second press of a quick pair arrives as a double click instead of a left-down, so
    // without this binding fast clicking would lose every other toggle.
    Bind(wxEVT_LEFT_DCLICK, &CMenuButton::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CMenuButton::OnLeftUp, this);
    Bind(wxEVT_MOTION, &CMenuButton::OnMotion, this);
    Bind(wxEVT_LEAVE_WINDOW, &CMenuButton::OnLeave, this);
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        m_hover = false;
        e.Skip();
    });
}

CMenuButton::~CMenuButton() = default;

bool CMenuButton::SetBitmaps(int normal, int pressed, int hover, int disabled, uint32_t key) {
    // Cleared before loading, so a failure leaves the button with no pictures rather than a mix of
    // old and new.
    m_pictures = {};
    m_key = key;
    // The array order differs from the parameter order: hover is 1 and pressed is 2, the indexes
    // OnPaint picks by. All four are required; an id of 0 counts as a failure.
    const int ids[4] = {normal, hover, pressed, disabled};
    std::array<std::shared_ptr<gfx::Image>, 4> loaded;
    for (int i = 0; i < 4; ++i) {
        loaded[i] = ids[i] ? LoadLibraryPicture(ids[i]) : nullptr;
        if (!loaded[i]) {
            Refresh();
            return false;
        }
    }
    m_pictures = loaded;
    SetSize(m_pictures[0]->width(), m_pictures[0]->height());
    SetMinSize(GetSize());
    Refresh();
    return true;
}

wxSize CMenuButton::DoGetBestSize() const {
    return m_pictures[0] ? wxSize(m_pictures[0]->width(), m_pictures[0]->height()) : wxSize(32, 28);
}

bool CMenuButton::AddMenuItem(int id, const wxString& text) {
    // Items appended one after another form a single radio group, so checking one unchecks the
    // rest. The item carries the mapped wx id, which is also the id the forwarded event bears.
    if (!m_menu.AppendRadioItem(WxIdForCommand(id), text)) return false;
    m_hasItems = true;
    return true;
}

void CMenuButton::SetRadioCheck(int position) {
    wxMenuItemList& items = m_menu.GetMenuItems();
    if (position < 0 || position >= static_cast<int>(items.size())) return;
    items[position]->Check(true);
}

// Gives the zero-based position of the checked item, or -1 when the menu is empty or nothing is
// checked.
int CMenuButton::RadioCheck() const {
    int position = 0;
    for (const wxMenuItem* item : m_menu.GetMenuItems()) {
        if (item->IsChecked()) return position;
        ++position;
    }
    return -1;
}

void CMenuButton::SetTooltip(int stringId) {
    // The popup is made on first use; a button without a tooltip has none, hence the null checks
    // in the mouse handlers.
    if (!m_tip) m_tip = std::make_unique<CTipPopup>(this);
    m_tip->SetText(res::LoadString(stringId));
    m_tip->Activate(true);
}

void CMenuButton::SetPressed(bool pressed) {
    m_pressed = pressed;
    Refresh();
}

bool CMenuButton::Enable(bool enable) {
    const bool changed = wxControl::Enable(enable);
    Refresh();
    return changed;
}

int CMenuButton::TrackMenu(wxMenu& menu, const wxPoint& at) { return GetPopupMenuSelectionFromUser(menu, at); }

void CMenuButton::OnLeftDown(wxMouseEvent& e) {
    if (m_tip) m_tip->Hide();
    if (m_menuOpen) {
        // The press only ends the menu's turn.
        m_menuOpen = false;
        Refresh();
        return;
    }
    if (m_hasItems && e.GetX() >= GetClientSize().x - kArrowWidth) {
        m_menuOpen = true;
        SetFocus();
        Refresh();
        // Paints the pressed look at once, because TrackMenu blocks until the menu closes.
        Update();
        const int chosen = TrackMenu(m_menu, wxPoint(0, GetClientSize().y));
        // The popup call returns the selection instead of sending a menu event, so the check mark
        // and the event are both handled here. A dismissed menu gives wxID_NONE and changes no
        // item.
        if (chosen != wxID_NONE) {
            // The choice goes to the window that made the button.
            wxMenuItem* item = m_menu.FindItem(chosen);
            if (item) item->Check(true);
            wxCommandEvent forward(wxEVT_MENU, chosen);
            forward.SetEventObject(this);
            m_target->GetEventHandler()->ProcessEvent(forward);
        }
        m_pressed = true;
        if (wxWindow* view = m_focusTarget ? m_focusTarget() : nullptr) view->SetFocus();
    } else {
        m_pressed = !m_pressed;
    }
    Refresh();
    // Capture brings the release here even if the pointer has left the button. It is skipped after
    // a menu, since m_menuOpen is still set then, and when the press toggled the button up.
    if (m_pressed && !m_menuOpen && !HasCapture()) CaptureMouse();
}

void CMenuButton::OnLeftUp(wxMouseEvent&) {
    if (HasCapture()) ReleaseMouse();
    // A release that belongs to the menu clears its flag and does not run the action.
    if (m_menuOpen) {
        m_menuOpen = false;
        Refresh();
        return;
    }
    if (m_action) m_action();
}

void CMenuButton::OnMotion(wxMouseEvent& e) {
    if (m_tip) m_tip->OnEnter();
    // Repaints only on the first move over the button, not on each one.
    if (!m_hover) {
        m_hover = true;
        Refresh();
    }
    e.Skip();
}

void CMenuButton::OnLeave(wxMouseEvent& e) {
    if (m_tip) m_tip->Hide();
    m_hover = false;
    Refresh();
    e.Skip();
}

void CMenuButton::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxRect all(GetClientSize());
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(all);
    // Disabled wins over pressed, and pressed over hover; an open menu counts as pressed.
    int which = 0;
    if (!IsEnabled()) which = 3;
    else if (m_pressed || m_menuOpen) which = 2;
    else if (m_hover) which = 1;
    if (m_pictures[which]) dc.DrawBitmap(Keyed(*m_pictures[which], m_key), 0, 0, true);
    const wxString text = GetLabel();
    if (text.empty()) return;
    // Keeps the label clear of the arrow strip: a 100 by 28 button gives a box at (6, 4), 20 high
    // and 90 - kArrowWidth wide.
    wxRect box = wxRect(all).Deflate(4);
    box.x += 2;
    box.width -= kArrowWidth + 2;
    if (m_pressed && !m_menuOpen) box.Offset(1, 1);
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // Disabled text is drawn twice, a light copy one pixel down and right first, so the grey text
    // lies on top and looks engraved.
    if (!IsEnabled()) {
        dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
        wxRect shadow = box;
        shadow.Offset(1, 1);
        dc.DrawLabel(text, shadow, wxALIGN_CENTER);
        dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    } else {
        dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    }
    dc.DrawLabel(text, box, wxALIGN_CENTER);
}

// --- CColorButton ---

CColorButton::CColorButton(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size)
    : wxControl(parent, id, pos, size, wxBORDER_NONE) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CColorButton::OnPaint, this);
    // The dotted frame depends on HasFocus, so gaining or losing focus needs a repaint.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        Refresh();
        e.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        Refresh();
        e.Skip();
    });
}

void CColorButton::SetColor(long colour) {
    // -1 means automatic and is tested before masking, as its low 24 bits are the same 0xFFFFFF as
    // plain white.
    m_automatic = colour == -1;
    m_colour = m_automatic ? 0xFFFFFF : static_cast<uint32_t>(colour) & 0xFFFFFF;
}

bool CColorButton::Enable(bool enable) {
    const bool changed = wxControl::Enable(enable);
    Refresh();
    return changed;
}

void CColorButton::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxRect all(GetClientSize());
    if (!IsEnabled()) {
        // What the parent shows here, framed light grey: no reading back of the screen.
        dc.SetBrush(wxBrush(GetParent()->GetBackgroundColour()));
        dc.SetPen(wxPen(wxColour(192, 192, 192)));
        dc.DrawRectangle(all);
        return;
    }
    // COLORREF keeps red in its low byte.
    dc.SetBrush(wxBrush(wxColour(m_colour & 0xFF, (m_colour >> 8) & 0xFF, (m_colour >> 16) & 0xFF)));
    dc.SetPen(*wxBLACK_PEN);
    dc.DrawRectangle(all);
    if (m_automatic) {
        wxFont font(wxFontInfo(9).FaceName(wxString::FromUTF8(res::LoadString(61481))));
        dc.SetFont(font);
        dc.SetTextForeground(*wxBLACK);
        dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
        dc.DrawLabel("Auto", all, wxALIGN_CENTER);
    }
    if (HasFocus()) {
        // The transparent brush keeps the dotted frame from filling over the colour and the text
        // already drawn.
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_DOT));
        dc.DrawRectangle(wxRect(all.x + 2, all.y + 2, all.width - 5, all.height - 5));
    }
}
