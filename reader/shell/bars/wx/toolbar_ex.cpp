/*
 * A toolbar panel paints its own buttons, hosts child controls and sends commands to a target
 * window, and a dialog lets the user rearrange it. The item list m_tools and the picture and text
 * list m_buttons run in step by index, and the layout's places follow the same index. A change of
 * items, icon size, text option or shape ends in RecalcLayout, which places the controls and sizes
 * the panel. Descriptors must be set before buttons, because SetButtons drops commands it finds no
 * descriptor for. The dialog holds no item list of its own but edits the bar's and reads it back.
 */
#include "reader/shell/bars/wx/toolbar_ex.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <algorithm>

#include "platform/ini.h"
#include "reader/common/reader_log.h"
#include "reader/ui/flat_button.h"
#include "reader/ui/gtk_bridge.h"
#include "reader/ui/menu_button.h"
#include "reader/ui/menu_ids.h"
#include "reader/shell/bars/wx/mini_frame.h"
#include "reader/records/settings.h"
#include "reader/ui/shell_controls.h"
#include "reader/ui/wx_paint.h"
#include "res/resource_library.h"
#include "res/text_format.h"

namespace {

// The customizing dialog's texts in the language library: kCustomizeTexts plus their number.
constexpr int kCustomizeTexts = 130000;
// Text n has the id 130000 + n, so "Separator" is 130015. Texts 1 and 16 are patterns with a place
// for a value, so their users go through res::FormatString instead.
wxString CustomizeText(int n, const char* fallback) {
    return wxString::FromUTF8(res::TextOr(kCustomizeTexts + n, fallback));
}

// Counts up for each bar built and is not lowered when one goes. The number names the section a
// bar saves its state under, so a bar finds its own state again only if bars are built in the same
// order on each run.
int g_constructed = 0;
// Every live toolbar, for the bar menu that lists a frame's bars.
std::vector<CToolBarEx*> g_bars;
// Entry i of the bar menu has the id 1000 + i, and the choice is turned back into an index by
// taking 1000 off.
constexpr int kBarMenuFirst = 1000;

// Takes 0xRRGGBB: 0x336699 gives red 0x33, green 0x66 and blue 0x99.
wxColour Colour(uint32_t rgb) { return wxColour(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Copies one part of an image, such as a single icon of a strip. The source's own alpha is not
// carried over: a pixel comes out either fully opaque or fully clear.
wxBitmap ToBitmap(const gfx::Image& image, const wxRect& part) {
    wxImage out(part.width, part.height);
    // A new wxImage has no alpha channel, and SetAlpha needs one.
    out.InitAlpha();
    for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < part.width; ++x) {
            const uint32_t p = image.pixel(part.x + x, part.y + y);
            const uint32_t rgb = gfx::rgb_of(p);
            out.SetRGB(x, y, rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF);
            // The strip's key colour shows the bar through.
            out.SetAlpha(x, y, rgb == kToolbarKey ? 0 : 255);
        }
    return wxBitmap(out);
}

// The right and bottom edges lie outside the rectangle, so the size is a plain difference: left 10
// and right 34 give a width of 24.
wxRect ToWxRect(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

}  // namespace

// Leaves the bar with no items. They come with SetButtonDescriptors or SetItems, and until then
// the drag handle made at the end stays hidden.
CToolBarEx::CToolBarEx(wxWindow* parent, int id, const wxString& title)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxCLIP_CHILDREN | wxWANTS_CHARS) {
    m_number = ++g_constructed;
    SetLabel(title);
    SetName(title.empty() ? wxString("toolbar") : title);
    // Tells wx not to erase the background first, which avoids flicker. In return OnPaint has to
    // cover the whole client area.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    ReadColours();
    // A starting size by the same rule as UpdateButtonSizes, which replaces it once items or
    // options are set.
    m_metrics.button = {kSmallIcon.cx + 7, kSmallIcon.cy + 7};
    g_bars.push_back(this);
    Bind(wxEVT_PAINT, &CToolBarEx::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CToolBarEx::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CToolBarEx::OnLeftUp, this);
    Bind(wxEVT_CONTEXT_MENU, &CToolBarEx::OnContextMenu, this);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &CToolBarEx::OnSysColourChanged, this);
    // Commands of the bar's own controls (a menu button's choices) go where the bar's go:
    // the floating frame is a window of its own, so they would stop there.
    Bind(wxEVT_MENU, [this](wxCommandEvent& e) {
        wxEvtHandler* target = CommandTarget();
        // Left to the normal route are events the bar sent itself, which SendCommand marks with
        // the bar as their object, and events whose target is missing or is this bar. Forwarding
        // those would gain nothing or send them round in a circle.
        if (e.GetEventObject() == this || !target || target == GetEventHandler()) {
            e.Skip();
            return;
        }
        wxCommandEvent forward(e);
        // Marks the copy as the bar's own, so that if it comes back up through this handler it is
        // not forwarded a second time. The original is not skipped and ends here, so the command
        // is handled once.
        forward.SetEventObject(this);
        target->ProcessEvent(forward);
    });
    // InsertControl finds no item for the handle yet, so it records the window and hides it.
    // SetItems shows it when the handle's item exists.
    AddDragHandle();
}

CToolBarEx::~CToolBarEx() {
    // The list holds plain pointers, and ContextMenu calls methods on each of them, so a bar must
    // leave it before it is gone.
    g_bars.erase(std::remove(g_bars.begin(), g_bars.end(), this), g_bars.end());
}

int CToolBarEx::Constructed() { return g_constructed; }

void CToolBarEx::ReadColours() {
    m_colours.text = RgbOf(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    m_colours.shadow = RgbOf(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW));
    m_colours.face = RgbOf(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    m_colours.highlight = RgbOf(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT));
}

void CToolBarEx::OnSysColourChanged(wxSysColourChangedEvent& e) {
    ReadColours();
    // The strip was made with the former colours and has to be made again from its source. Sizes
    // do not depend on colours, so no new layout is asked for.
    if (!m_stripSource.empty()) SetIconOptions(m_iconOption < 0 ? kIconSmall : m_iconOption, false);
    Refresh();
    e.Skip();
}

// The handle is an ordinary placed control, 9 wide and 21 high. If its picture can't be loaded,
// the empty control is still added, so the bar can be dragged all the same.
void CToolBarEx::AddDragHandle() {
    wxBitmap picture;
    if (auto image = LoadLibraryPicture(kDragHandleBitmap)) picture = ToBitmap(*image, {0, 0, image->width(), image->height()});
    auto* handle = static_cast<wxStaticBitmap*>(
        AddControl(wxCLASSINFO(wxStaticBitmap), wxString(), wxRect(0, 0, 9, 21), kDragHandleId));
    if (handle && picture.IsOk()) handle->SetBitmap(picture);
}

// Replaces the whole item list. Command 0 is a separator 8 wide, and a command without a
// descriptor gets an empty button entry, so that both lists keep the same length. Check marks are
// not carried over. If two descriptors share a command, the later one wins.
void CToolBarEx::SetItems(const std::vector<int>& commands) {
    m_tools.clear();
    m_buttons.clear();
    for (int command : commands) {
        ToolItem item;
        item.command = command;
        item.separator = command == 0;
        item.width = command == 0 ? 8 : 0;
        m_tools.push_back(item);
        Button b;
        for (const ToolButtonDesc& d : m_descriptors)
            if (d.command == command && command != 0) b = {d.image, d.text, d.style, false};
        m_buttons.push_back(b);
    }
    // The new items know nothing of the controls, so each is inserted again to claim its item or
    // be hidden. The list is moved out first because InsertControl adds to m_controls while this
    // loop runs.
    const std::vector<PlacedControl> controls = std::move(m_controls);
    m_controls.clear();
    for (const PlacedControl& c : controls) InsertControl(c.window, c.rect, c.command);
    // Comes after the controls, since an item that holds one counts as a separator by now and
    // keeps the control's width.
    UpdateButtonSizes();
    RecalcLayout(m_maxWidth);
}

// Makes a child control of the wanted class and places it at the item of `command`. Null comes
// back for a missing class, one that is no window, or one that can't be created. Any kind of
// wxTextCtrl becomes a CPageEdit.
wxWindow* CToolBarEx::AddControl(const wxClassInfo* cls, const wxString& text, const wxRect& rect, int command,
                                 long style) {
    if (!cls || !cls->IsKindOf(wxCLASSINFO(wxWindow))) return nullptr;
    wxWindow* w = nullptr;
    const int id = WxIdForCommand(command);
    const wxPoint at = rect.GetPosition();
    const wxSize size = rect.GetSize();
    if (cls->IsKindOf(wxCLASSINFO(wxComboBox))) {
        w = new wxComboBox(this, id, text, at, size, 0, nullptr, style | wxCB_DROPDOWN);
    } else if (cls->IsKindOf(wxCLASSINFO(wxStaticBitmap))) {
        w = new wxStaticBitmap(this, id, wxNullBitmap, at, size, style);
    } else if (cls->IsKindOf(wxCLASSINFO(wxStaticText))) {
        w = new wxStaticText(this, id, text, at, size, style | wxST_NO_AUTORESIZE);
    } else if (cls->IsKindOf(wxCLASSINFO(wxTextCtrl))) {
        auto* edit = new CPageEdit(this, id, at, size);
        // ChangeValue sets the text without sending a text event, so the first value does not look
        // like typing.
        if (!text.empty()) edit->ChangeValue(text);
        w = edit;
    } else if (cls->IsKindOf(wxCLASSINFO(wxButton))) {
        w = new wxButton(this, id, text, at, size, style);
    } else {
        // Other classes are built in two steps from their class info: an empty object, then
        // Create. A class without dynamic creation gives null here and ends in the null return
        // below.
        wxObject* object = cls->CreateObject();
        auto* window = dynamic_cast<wxWindow*>(object);
        if (!window) {
            delete object;
            return nullptr;
        }
        if (!window->Create(this, id, at, size, style)) {
            delete window;
            return nullptr;
        }
        window->SetLabel(text);
        w = window;
    }
    if (w->IsKindOf(wxCLASSINFO(wxStaticBitmap)) || w->IsKindOf(wxCLASSINFO(wxStaticText))) {
        // Statics stand on the drag handle and the spacer beside it: a press there moves the bar.
        w->Bind(wxEVT_LEFT_DOWN, [this, w](wxMouseEvent& e) { BeginDrag(w->ClientToScreen(e.GetPosition())); });
    }
    InsertControl(w, rect, command);
    return w;
}

// Kind 0 builds a new flat button and ignores `button`. Kind 1 dresses the given menu button, or
// builds one when `button` is null; a button of another class is placed as it is. Any other kind
// just places `button`, and null comes back when there is nothing to place.
wxWindow* CToolBarEx::AddImageButton(int kind, wxWindow* button, int command, const wxRect& rect, int bitmap1,
                                     int bitmap2, int bitmap3, int bitmap4, int tipStringId, bool checkStyle) {
    wxWindow* w = button;
    if (kind == 0) {
        CFlatButton* flat =
            CreateImageButtonEx(this, command, rect, bitmap1, bitmap2, bitmap3, tipStringId, checkStyle,
                                kToolbarKey);
        if (bitmap4 > 0)
            if (auto back = LoadLibraryPicture(bitmap4)) {
                // The disabled look; the button draws from it, the bar keeps it.
                flat->SetBackImage(back.get(), kToolbarKey);
                // Moving the owner leaves the image at the same address, so the pointer just given
                // to the button stays good for as long as m_pictures holds it.
                m_pictures.push_back(std::move(back));
            }
        w = flat;
    } else if (kind == 1) {
        auto* menuButton = dynamic_cast<CMenuButton*>(button);
        if (!menuButton && !button) menuButton = new CMenuButton(wxString(), rect, this, WxIdForCommand(command));
        if (menuButton) {
            menuButton->SetBitmaps(bitmap1, bitmap3, bitmap2, bitmap4, kToolbarKey);
            if (tipStringId > 0) menuButton->SetTooltip(tipStringId);
        }
        w = menuButton ? menuButton : button;
    }
    if (!w) return nullptr;
    InsertControl(w, rect, command);
    return w;
}

// Ties a control to the item with its command. The record is kept even when the bar has no such
// item, so the control reappears once SetItems brings the item in. A window already recorded keeps
// its first rectangle and command.
void CToolBarEx::InsertControl(wxWindow* control, const wxRect& rect, int command) {
    if (!control) return;
    if (std::none_of(m_controls.begin(), m_controls.end(), [&](const PlacedControl& c) { return c.window == control; }))
        m_controls.push_back({control, rect, command});
    auto it = std::find_if(m_tools.begin(), m_tools.end(), [&](const ToolItem& t) { return t.command == command; });
    if (it == m_tools.end()) {
        control->Hide();
        return;
    }
    // An item with a control passes for a separator, so hit testing, button sizing and the button
    // count all skip it. hasControl then keeps OnPaint from drawing a separator line there.
    it->separator = true;
    it->hasControl = true;
    it->width = rect.width;
    // The width is the one asked for, but the height is the control's real one where known, since
    // a combo box may choose its own.
    it->controlHeight = control->GetSize().y > 0 ? control->GetSize().y : rect.height;
    control->SetFont(GetFont());
    control->Show();
    RecalcLayout(m_maxWidth);
}

void CToolBarEx::SetButtonDescriptors(std::vector<ToolButtonDesc> descriptors, const gfx::Image& strip, int images) {
    m_descriptors = std::move(descriptors);
    // Cleared first, so that an empty strip or a failed copy leaves no pictures of the former set
    // behind.
    m_stripSource = gfx::Image();
    if (!strip.empty())
        if (auto copy = strip.clone()) m_stripSource = std::move(copy).value();
    m_images = images;
    // No layout is asked for here, as SetButtons below does it with the new items.
    SetIconOptions(m_iconOption < 0 ? kIconSmall : m_iconOption, false);
    std::vector<int> commands;
    for (const ToolButtonDesc& d : DefaultButtons(m_descriptors)) commands.push_back(d.command);
    SetButtons(commands);
}

std::vector<int> CToolBarEx::ItemCommands() const {
    std::vector<int> out;
    for (const ToolItem& t : m_tools) out.push_back(t.command);
    return out;
}

// Keeps separators, the drag handle and commands with a descriptor, and drops the rest. With
// descriptors for 5 and 6 only, the list 5, 0, 99, 6 becomes handle, 5, 0, 6.
void CToolBarEx::SetButtons(const std::vector<int>& commands) {
    std::vector<int> known;
    for (int c : commands)
        if (c == 0 || c == kDragHandleId ||
            std::any_of(m_descriptors.begin(), m_descriptors.end(), [c](const ToolButtonDesc& d) { return d.command == c; }))
            known.push_back(c);
    // The drag handle stays first however the user arranged the rest.
    known.erase(std::remove(known.begin(), known.end(), kDragHandleId), known.end());
    // Any handles in the list were just removed, so exactly one is left, in front.
    known.insert(known.begin(), kDragHandleId);
    SetItems(known);
}

// Works out one common button size for the bar, and a width for each button with a label. Those
// without a label get 0, which stands for no width of their own.
void CToolBarEx::UpdateButtonSizes() {
    const ToolSize icon = m_iconOption == kIconLarge ? kLargeIcon : kSmallIcon;
    int textHeight = 0;
    std::vector<int> textWidths(m_tools.size(), 0);
    for (size_t i = 0; i < m_tools.size(); ++i) {
        if (m_tools[i].separator || m_buttons[i].text.empty()) continue;
        const ButtonText t = TextForOption(m_textOption, true, HasButtonText(m_tools[i].command));
        if (!t.labelled) continue;
        wxCoord w = 0, h = 0;
        GetTextExtent(wxString::FromUTF8(m_buttons[i].text), &w, &h);
        textWidths[i] = w;
        // Only labels below the picture make the buttons higher; one on the right sits beside it.
        if (!t.rightOfImage) textHeight = std::max<int>(textHeight, h);
    }
    // A size given through SetButtonSize beats the computed one, and a width of 0 or less there
    // goes back to computing it. Labelled items still get their own widths either way.
    m_metrics.button = m_fixedButton.cx > 0 ? m_fixedButton
                                            : ToolSize{icon.cx + 7, icon.cy + 7 + (textHeight ? textHeight + 2 : 0)};
    for (size_t i = 0; i < m_tools.size(); ++i) {
        if (m_tools[i].separator) continue;
        if (!textWidths[i]) {
            m_tools[i].width = 0;
            continue;
        }
        const bool right = m_textOption == kTextSelectiveRight;
        // With a 16-pixel icon and a 40-pixel label, the text on the right gives 16 + 7 + 40 + 4 =
        // 67, and the text below gives the larger of 23 and 46. The margins must leave room for
        // the offsets OnPaint draws at.
        m_tools[i].width = right ? icon.cx + 7 + textWidths[i] + 4 : std::max(icon.cx + 7, textWidths[i] + 6);
    }
}

void CToolBarEx::SetButtonSize(ToolSize size) {
    m_fixedButton = size;
    UpdateButtonSizes();
    RecalcLayout(m_maxWidth);
}

// With `recalc` false the sizes change but the places do not, so the caller has to lay the bar out
// itself, as ToolbarChanged does.
void CToolBarEx::SetTextOptions(int option, bool recalc) {
    m_textOption = option;
    UpdateButtonSizes();
    if (recalc) RecalcLayout(m_maxWidth);
    Refresh();
}

void CToolBarEx::SetIconOptions(int option, bool recalc) {
    m_iconOption = option;
    const ToolSize icon = option == kIconLarge ? kLargeIcon : kSmallIcon;
    // Made from the kept source each time and not from the last strip, so changing sizes back and
    // forth does not wear the pictures down.
    m_strip = ToolbarStrip(m_stripSource, m_images, icon, m_colours);
    UpdateButtonSizes();
    if (recalc) RecalcLayout(m_maxWidth);
    Refresh();
}

void CToolBarEx::SetShape(BarShape shape) {
    m_shape = shape;
    RecalcLayout(shape == BarShape::Floating ? m_maxWidth : INT_MAX);
}

// Computes the places, then moves and shows the controls, then fits the panel to the result. The
// width counts only for a floating bar, but it is remembered in any case for later calls. Controls
// are moved, not resized.
wxSize CToolBarEx::RecalcLayout(int maxWidth) {
    m_maxWidth = maxWidth;
    m_layout = m_shape == BarShape::Vertical ? LayoutColumn(m_tools, m_metrics)
                                             : LayoutRows(m_tools, m_metrics, m_shape == BarShape::Floating ? maxWidth : INT_MAX);
    for (const PlacedControl& c : m_controls) {
        auto it = std::find_if(m_tools.begin(), m_tools.end(), [&](const ToolItem& t) { return t.command == c.command; });
        if (it == m_tools.end()) {
            c.window->Hide();
            continue;
        }
        const ToolPlace& place = m_layout.places[it - m_tools.begin()];
        // Two conditions must hold: the layout has a place for the control in this shape, and its
        // item is not hidden.
        c.window->Show(place.controlShown && !it->hidden);
        if (place.controlShown) c.window->Move(place.control.x, place.control.y);
    }
    const wxSize size(m_layout.size.cx, m_layout.size.cy);
    SetSize(size);
    SetMinSize(size);
    Refresh();
    // Has to come last, so that a dock arranging its bars finds this one at its new size.
    ParentFits();
    return size;
}

void CToolBarEx::ParentFits() {
    if (auto* dock = dynamic_cast<CDockBarEx*>(GetParent())) dock->LayoutBars();
}

// Empty when the command is not on the bar or its item is hidden. Command 0 gives the first
// separator that is not hidden.
wxRect CToolBarEx::ItemRect(int command) const {
    for (size_t i = 0; i < m_tools.size() && i < m_layout.places.size(); ++i)
        if (m_tools[i].command == command && !m_tools[i].hidden) return ToWxRect(m_layout.places[i].rect);
    return {};
}

// Finds the control even while it is hidden for want of an item.
wxWindow* CToolBarEx::Control(int command) const {
    for (const PlacedControl& c : m_controls)
        if (c.command == command) return c.window;
    return nullptr;
}

// Tries the target set for the bar, then the window that owns the bar's top-level window, which
// for a floating bar is the frame behind it. A bar inside a window without an owner sends to its
// parent, and command events climb from there.
wxEvtHandler* CToolBarEx::CommandTarget() const {
    if (m_target) return m_target;
    wxWindow* top = wxGetTopLevelParent(const_cast<CToolBarEx*>(this));
    return top && top->GetParent() ? top->GetParent()->GetEventHandler() : GetParent()->GetEventHandler();
}

void CToolBarEx::SendCommand(int command) {
    wxCommandEvent e(wxEVT_MENU, WxIdForCommand(command));
    e.SetEventObject(this);
    CommandTarget()->ProcessEvent(e);
}

bool CToolBarEx::IsChecked(int command) const {
    for (size_t i = 0; i < m_tools.size(); ++i)
        if (m_tools[i].command == command) return m_buttons[i].checked;
    return false;
}

// A command that is not on the bar changes nothing but still causes a repaint.
void CToolBarEx::SetChecked(int command, bool checked) {
    for (size_t i = 0; i < m_tools.size(); ++i)
        if (m_tools[i].command == command) m_buttons[i].checked = checked;
    Refresh();
}

bool CToolBarEx::KeepsKey(wxWindow*) const { return false; }
bool CToolBarEx::HasButtonText(int) const { return true; }
wxColour CToolBarEx::GetBackgroundBrush() const { return GetBackgroundColour(); }

// Paints the separator places that lie under visible controls. Each control is tested against all
// separators and not just its own item, since it can reach over a neighbouring one.
void CToolBarEx::FillControlBackgrounds(wxDC& dc, const wxRect& area) {
    const wxColour brush = GetBackgroundBrush();
    if (!brush.IsOk()) return;
    dc.SetBrush(wxBrush(brush));
    dc.SetPen(*wxTRANSPARENT_PEN);
    for (const PlacedControl& c : m_controls) {
        if (!c.window->IsShown()) continue;
        const wxRect under = c.window->GetRect();
        for (size_t i = 0; i < m_tools.size(); ++i) {
            if (!m_tools[i].separator) continue;
            wxRect sep = ToWxRect(m_layout.places[i].rect);
            if (!sep.Intersects(under)) continue;
            sep.Intersect(area);
            if (!sep.IsEmpty()) dc.DrawRectangle(sep);
        }
    }
}

void CToolBarEx::OnPaint(wxPaintEvent&) {
    // A paint handler must create its wxPaintDC on every call, or the system may go on asking for
    // a repaint.
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBrush(wxBrush(GetBackgroundBrush()));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 0, size.x, size.y);
    FillControlBackgrounds(dc, wxRect(size));
    const ToolSize icon = m_iconOption == kIconLarge ? kLargeIcon : kSmallIcon;
    dc.SetFont(GetFont());
    for (size_t i = 0; i < m_tools.size() && i < m_layout.places.size(); ++i) {
        const ToolItem& t = m_tools[i];
        const wxRect r = ToWxRect(m_layout.places[i].rect);
        // An item without an area is not drawn, apart from a separator at which a row ends.
        if (t.hidden || r.IsEmpty()) {
            if (t.separator && !t.hasControl && m_layout.places[i].wrap) {
                // A row-ending separator: a line between the rows.
                dc.SetPen(wxPen(Colour(m_colours.shadow)));
                dc.DrawLine(m_metrics.borders.left, r.y + 2, size.x - m_metrics.borders.right, r.y + 2);
                dc.SetPen(*wxTRANSPARENT_PEN);
            }
            continue;
        }
        if (t.separator) {
            if (!t.hasControl && m_shape != BarShape::Vertical) {
                dc.SetPen(wxPen(Colour(m_colours.shadow)));
                dc.DrawLine(r.x + r.width / 2, r.y + 2, r.x + r.width / 2, r.GetBottom() - 1);
                dc.SetPen(*wxTRANSPARENT_PEN);
            }
            continue;
        }
        const Button& b = m_buttons[i];
        // Checked and held-down buttons look the same. Pen and brush are put back afterwards
        // because the following items rely on them.
        if (b.checked || static_cast<int>(i) == m_pressed) {
            dc.SetPen(wxPen(Colour(m_colours.shadow)));
            dc.SetBrush(wxBrush(Colour(m_colours.highlight)));
            dc.DrawRectangle(r);
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.SetBrush(wxBrush(GetBackgroundBrush()));
        }
        const ButtonText text = TextForOption(m_textOption, !b.text.empty(), HasButtonText(t.command));
        // The picture is centred, or stands 3 pixels in when the label is on its right. In a
        // button 46 wide, a 16-pixel icon starts 15 from the left.
        int imageX = r.x + (text.labelled && text.rightOfImage ? 3 : (r.width - icon.cx) / 2);
        // The icons stand side by side in the strip, so with 16-pixel icons image 2 starts at x =
        // 32. An index outside the strip draws no picture, and the label still appears.
        if (b.image >= 0 && b.image < m_images && !m_strip.empty())
            dc.DrawBitmap(ToBitmap(m_strip, {b.image * icon.cx, 0, icon.cx, icon.cy}), imageX, r.y + 3, true);
        if (text.labelled) {
            dc.SetTextForeground(Colour(m_colours.text));
            const wxString label = wxString::FromUTF8(b.text);
            const wxSize ext = dc.GetTextExtent(label);
            if (text.rightOfImage)
                dc.DrawText(label, imageX + icon.cx + 3, r.y + (r.height - ext.y) / 2);
            else
                dc.DrawText(label, r.x + (r.width - ext.x) / 2, r.y + 3 + icon.cy + 3);
        }
    }
    // Comes last, so that what a derived bar draws lies on top of the buttons.
    PaintOver(dc);
}

// Gives the index into m_tools, or -1 when no button is there. Separators never match, and so
// neither do items that hold a control.
int CToolBarEx::ItemAt(const wxPoint& at) const {
    for (size_t i = 0; i < m_tools.size() && i < m_layout.places.size(); ++i)
        if (!m_tools[i].separator && !m_tools[i].hidden && ToWxRect(m_layout.places[i].rect).Contains(at))
            return static_cast<int>(i);
    return -1;
}

// Moves the floating frame as if its caption had been pressed. Inside any other top-level window
// nothing happens.
void CToolBarEx::BeginDrag(const wxPoint& screen) {
    if (auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(this)))
        if (dynamic_cast<CNZMiniFrameWnd*>(top)) BeginWindowDrag(top, FrameHit::Caption, screen.x, screen.y);
}

void CToolBarEx::OnLeftDown(wxMouseEvent& e) {
    if (InDragHandle(m_tools, m_layout, e.GetX(), e.GetY())) {
        BeginDrag(ClientToScreen(e.GetPosition()));
        return;
    }
    m_pressed = ItemAt(e.GetPosition());
    if (m_pressed >= 0) {
        // With the mouse captured, the release arrives even outside the bar, and the pressed look
        // can't get stuck.
        CaptureMouse();
        Refresh();
    }
}

void CToolBarEx::OnLeftUp(wxMouseEvent& e) {
    if (HasCapture()) ReleaseMouse();
    const int pressed = m_pressed;
    // Cleared before the command goes out, so a repaint caused by its handler no longer shows the
    // button held down.
    m_pressed = -1;
    if (pressed < 0) return;
    Refresh();
    // Letting go over another place cancels the click.
    if (ItemAt(e.GetPosition()) != pressed) return;
    Button& b = m_buttons[pressed];
    // The mark changes before the command is sent, so the command's handler already reads the new
    // state from IsChecked.
    if (b.style & kButtonCheck) b.checked = !b.checked;
    SendCommand(m_tools[pressed].command);
}

void CToolBarEx::OnContextMenu(wxContextMenuEvent& e) {
    if (ContextMenu(e.GetPosition(), e.GetEventObject() == this) == ToolbarMenuAction::Default) e.Skip();
}

// Items with controls are not counted as buttons. The menu is shown for BarMenu alone; other
// actions go back to the caller, and OnContextMenu passes the event on for Default.
ToolbarMenuAction CToolBarEx::ContextMenu(const wxPoint&, bool onThisBar) {
    size_t buttons = 0;
    for (const ToolItem& t : m_tools)
        if (!t.separator) ++buttons;
    const ToolbarMenuAction action = ContextMenuAction(onThisBar, buttons, m_descriptors.size());
    if (action != ToolbarMenuAction::BarMenu) return action;
    wxMenu menu;
    std::vector<CToolBarEx*> bars;
    // Bars that send their commands to the same place belong to the same frame, and only these are
    // listed.
    for (CToolBarEx* bar : g_bars)
        if (bar->CommandTarget() == CommandTarget()) bars.push_back(bar);
    for (size_t i = 0; i < bars.size(); ++i) {
        wxString label = bars[i]->GetLabel();
        if (label.empty()) label = wxString::FromUTF8(res::FormatString(kCustomizeTexts + 16, "Toolbar %d", {bars[i]->Number()}));
        menu.AppendCheckItem(kBarMenuFirst + static_cast<int>(i), label);
        menu.Check(kBarMenuFirst + static_cast<int>(i), wxGetTopLevelParent(bars[i])->IsShown());
    }
    menu.AppendSeparator();
    menu.Append(kCustomizeMenuId, "&Customize...");
    // A menu closed without a choice gives an id that matches neither branch, so nothing changes.
    const int chosen = TrackBarMenu(menu);
    if (chosen == kCustomizeMenuId) {
        Customize();
    } else if (chosen >= kBarMenuFirst && chosen < kBarMenuFirst + static_cast<int>(bars.size())) {
        wxWindow* top = wxGetTopLevelParent(bars[chosen - kBarMenuFirst]);
        top->Show(!top->IsShown());
    }
    return action;
}

int CToolBarEx::TrackBarMenu(wxMenu& menu) { return GetPopupMenuSelectionFromUser(menu); }

void CToolBarEx::RunCustomizeDialog(CCustomizeDialog& dialog) { dialog.ShowModal(); }

// Text options and button changes take effect while the dialog is open, but a new icon size only
// after it closes. The state is saved however the dialog was closed.
void CToolBarEx::Customize() {
    CCustomizeDialog dialog(this);
    RunCustomizeDialog(dialog);
    if (dialog.IconOption() != m_iconOption) SetIconOptions(dialog.IconOption(), true);
    SaveState();
}

// The dock context and the site are set on the first call. Later calls change only the style, even
// if the bar has a new parent by then.
void CToolBarEx::EnableDocking(unsigned style) {
    m_dockStyle = style;
    if (!m_dockContext) m_dockContext = std::make_unique<CCustomDockContext>(this);
    if (!m_dockSite) m_dockSite = GetParent();
}

// Values outside 0 to 255 are brought to the nearer end, so 300 becomes 255. The value is
// remembered even when the screen can't show it, and it applies to the whole window around the
// bar.
void CToolBarEx::SetBarAlpha(int alpha) {
    m_alpha = std::clamp(alpha, 0, 255);
    wxWindow* top = wxGetTopLevelParent(this);
    if (top && top != this && ScreenIsComposited()) top->SetTransparent(static_cast<wxByte>(m_alpha));
}

// Returns false past the last descriptor and leaves `out` as it was, so callers can count up until
// it fails.
bool CToolBarEx::GetButtonInfo(size_t index, ToolButtonDesc& out) const {
    if (index >= m_descriptors.size()) return false;
    out = m_descriptors[index];
    return true;
}

bool CToolBarEx::QueryDelete(size_t itemIndex) const {
    if (itemIndex >= m_tools.size()) return false;
    return MayDeleteButton(m_tools[itemIndex].command, m_tools[itemIndex].hidden);
}

// Setting the dialog's choices sends no event, so the text option is also applied to the bar here.
// The icon size is left to Customize, which compares it when the dialog closes.
void CToolBarEx::ResetButtons(CCustomizeDialog* dialog) {
    std::vector<int> commands;
    for (const ToolButtonDesc& d : DefaultButtons(m_descriptors)) commands.push_back(d.command);
    SetButtons(commands);
    if (dialog) {
        dialog->SetTextOption(kTextNone);
        dialog->SetIconOption(kIconSmall);
    }
    SetTextOptions(kTextNone, true);
}

// The sizes must be brought up to date before the layout that uses them.
void CToolBarEx::ToolbarChanged() {
    SetTextOptions(m_textOption, false);
    RecalcLayout(m_maxWidth);
}

// The saved list includes the drag handle and the separators. A failure to write is only logged,
// and the bar carries on.
void CToolBarEx::SaveState() const {
    const std::vector<uint8_t> block = EncodeToolbarState({m_iconOption, m_textOption, ItemCommands()});
    const std::string section = ToolbarStateSection(m_number);
    if (!platform::IniFile::Update(SettingsFilePath(), [&](platform::IniFile& ini) {
            ini.SetStruct(section, "State", block.data(), block.size());
        }))
        LogPrintf("toolbar %d: its state could not be saved", m_number);
}

// Changes nothing unless the whole state could be read and decoded. The descriptors must already
// be set, or SetButtons would drop every saved command but the separators and the handle.
bool CToolBarEx::RestoreState() {
    platform::IniFile ini(SettingsFilePath());
    if (ini.Load() != platform::IniFile::LoadResult::Loaded) return false;
    const std::string text = ini.GetString(ToolbarStateSection(m_number), "State", "", 1 << 16);
    if (text.size() < 18) return false;
    // Each byte takes two characters, and two more at the end are not part of the data: 18
    // characters give 8 bytes.
    const auto bytes = platform::IniFile::DecodeStruct(text, (text.size() - 2) / 2);
    if (!bytes) return false;
    const auto state = DecodeToolbarState(*bytes);
    if (!state) return false;
    // Set first, because SetIconOptions works out the button sizes from it.
    m_textOption = state->textOption;
    SetIconOptions(state->iconOption < 0 ? kIconSmall : state->iconOption, false);
    // The strip needs a real size, but the stored option is put back as it was, so a negative
    // value is saved again unchanged.
    m_iconOption = state->iconOption;
    SetButtons(state->commands);
    return true;
}

// --- Customize dialog ---

namespace {
// A button without a text, or a command without a descriptor, is shown by its number, so no row in
// the lists is blank.
std::string DescriptorText(const CToolBarEx* bar, int command) {
    if (command == 0) return CustomizeText(15, "Separator").utf8_string();
    for (const ToolButtonDesc& d : bar->Descriptors())
        if (d.command == command) return d.text.empty() ? std::to_string(command) : d.text;
    return std::to_string(command);
}
}  // namespace

// A negative option on the bar means none was chosen, so the dialog starts with no text labels or
// small icons in its place.
CCustomizeDialog::CCustomizeDialog(CToolBarEx* bar)
    : wxDialog(wxGetTopLevelParent(bar), wxID_ANY,
               bar->GetLabel().empty() ? CustomizeText(0, "Customize Toolbar")
                                        : wxString::FromUTF8(res::FormatString(kCustomizeTexts + 1, "Customize Toolbar - %s",
                                                                               {bar->GetLabel().utf8_string()}))),
      m_bar(bar),
      m_textOption(bar->TextOption() < 0 ? kTextNone : bar->TextOption()),
      m_iconOption(bar->IconOption() < 0 ? kIconSmall : bar->IconOption()) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* lists = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxVERTICAL);
    left->Add(new wxStaticText(this, wxID_ANY, CustomizeText(2, "A&vailable toolbar buttons:")));
    m_available = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(180, 200));
    left->Add(m_available, 1, wxEXPAND);
    auto* middle = new wxBoxSizer(wxVERTICAL);
    auto* add = new wxButton(this, wxID_ANY, CustomizeText(3, "&Add ->"));
    auto* remove = new wxButton(this, wxID_ANY, CustomizeText(4, "<- &Remove"));
    middle->Add(add, 0, wxBOTTOM, 6);
    middle->Add(remove);
    auto* right = new wxBoxSizer(wxVERTICAL);
    right->Add(new wxStaticText(this, wxID_ANY, CustomizeText(5, "&Toolbar buttons:")));
    m_current = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(180, 200));
    right->Add(m_current, 1, wxEXPAND);
    auto* side = new wxBoxSizer(wxVERTICAL);
    auto* close = new wxButton(this, wxID_OK, CustomizeText(6, "&Close"));
    auto* reset = new wxButton(this, wxID_ANY, CustomizeText(7, "R&eset"));
    side->Add(close, 0, wxBOTTOM, 6);
    side->Add(reset);
    lists->Add(left, 1, wxEXPAND | wxALL, 6);
    lists->Add(middle, 0, wxALIGN_CENTER_VERTICAL | wxALL, 6);
    lists->Add(right, 1, wxEXPAND | wxALL, 6);
    lists->Add(side, 0, wxALL, 6);
    top->Add(lists, 1, wxEXPAND);

    auto* options = new wxFlexGridSizer(2, 6, 6);
    options->Add(new wxStaticText(this, wxID_ANY, CustomizeText(8, "Te&xt options:")), 0, wxALIGN_CENTER_VERTICAL);
    // The position in this list is used directly as the text option, so the order must match the
    // option values. The icon list below works the same way.
    const wxString texts[] = {CustomizeText(9, "Show Text Labels"), CustomizeText(10, "Selective Text on Right"),
                              CustomizeText(11, "No Text Labels")};
    m_text = new wxChoice(this, kTextCombo, wxDefaultPosition, wxDefaultSize, 3, texts);
    options->Add(m_text);
    options->Add(new wxStaticText(this, wxID_ANY, CustomizeText(12, "Ico&n options:")), 0, wxALIGN_CENTER_VERTICAL);
    const wxString icons[] = {CustomizeText(13, "Small Icons"), CustomizeText(14, "Large Icons")};
    m_icon = new wxChoice(this, kIconCombo, wxDefaultPosition, wxDefaultSize, 2, icons);
    options->Add(m_icon);
    top->Add(options, 0, wxALL, 8);
    SetSizerAndFit(top);

    m_text->SetSelection(m_textOption);
    m_icon->SetSelection(m_iconOption);
    // Applied to the bar at once, so the user sees the labels change behind the dialog.
    m_text->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        m_textOption = m_text->GetSelection();
        m_bar->SetTextOptions(m_textOption, true);
    });
    // Only noted here; Customize applies it after the dialog has closed.
    m_icon->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { m_iconOption = m_icon->GetSelection(); });
    add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AddAvailable(m_available->GetSelection()); });
    remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RemoveCurrent(m_current->GetSelection()); });
    reset->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Reset(); });
    Refill();
}

void CCustomizeDialog::SetTextOption(int option) {
    m_textOption = option;
    if (m_text) m_text->SetSelection(option);
}

void CCustomizeDialog::SetIconOption(int option) {
    m_iconOption = option;
    if (m_icon) m_icon->SetSelection(option);
}

// Fills both lists from the bar. Row i on the right is item i of the bar, and row i on the left is
// entry i of m_availableCommands, and adding and removing rely on that.
void CCustomizeDialog::Refill() {
    m_current->Clear();
    for (int command : m_bar->ItemCommands())
        m_current->Append(wxString::FromUTF8(command == kDragHandleId ? "(handle)" : DescriptorText(m_bar, command)));
    m_available->Clear();
    // Row 0 on the left is the separator, which stays on offer because a bar may have several. A
    // button already on the bar is left out.
    m_availableCommands = {0};
    m_available->Append(CustomizeText(15, "Separator"));
    ToolButtonDesc d;
    const std::vector<int> on = m_bar->ItemCommands();
    for (size_t i = 0; m_bar->GetButtonInfo(i, d); ++i) {
        if (d.command == 0 || std::find(on.begin(), on.end(), d.command) != on.end()) continue;
        m_availableCommands.push_back(d.command);
        m_available->Append(wxString::FromUTF8(DescriptorText(m_bar, d.command)));
    }
}

void CCustomizeDialog::AddAvailable(int availableIndex) {
    if (availableIndex < 0 || availableIndex >= static_cast<int>(m_availableCommands.size())) return;
    if (!m_bar->QueryInsert(static_cast<size_t>(availableIndex))) return;
    std::vector<int> commands = m_bar->ItemCommands();
    const int at = m_current->GetSelection();
    // Goes in before the selected row, or at the end when none is selected. With the handle
    // selected, C is put in front of it, but SetButtons moves the handle back, so handle, A, B
    // becomes handle, C, A, B.
    commands.insert(at >= 0 ? commands.begin() + at : commands.end(), m_availableCommands[availableIndex]);
    m_bar->SetButtons(commands);
    m_bar->ToolbarChanged();
    Refill();
}

bool CCustomizeDialog::RemoveCurrent(int currentIndex) {
    std::vector<int> commands = m_bar->ItemCommands();
    // Row 0 is the drag handle, which must stay, and -1 means no row is selected.
    if (currentIndex <= 0 || currentIndex >= static_cast<int>(commands.size())) return false;
    if (!m_bar->QueryDelete(static_cast<size_t>(currentIndex))) return false;
    commands.erase(commands.begin() + currentIndex);
    m_bar->SetButtons(commands);
    m_bar->ToolbarChanged();
    Refill();
    return true;
}

void CCustomizeDialog::Reset() {
    // Passing the dialog lets the bar reset the two option lists as well as its buttons.
    m_bar->ResetButtons(this);
    Refill();
}
