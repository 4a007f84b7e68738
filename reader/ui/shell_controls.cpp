/*
 * Small controls that bind their own events when constructed. The splitter and the progress bar
 * draw into a back buffer they keep, and their paint handlers copy it to the window. The progress
 * bar leaves its values and rules to its model and repaints when the model reports a change. The
 * page edit and the tree change nothing themselves on Enter or activation: they queue an event for
 * their parent, which acts after the current handler has returned.
 */
#include "reader/ui/shell_controls.h"

#include <cairo.h>
#include <wx/dcclient.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>

#include <cstdlib>
#include <cstring>

#include "reader/common/reader_log.h"
#include "reader/records/messages.h"
#include "reader/ui/reader_message.h"
#include "reader/ui/wx_paint.h"
#include "res/resource_library.h"

namespace {


// Forces full alpha and drops whatever the top byte held: 0x00D4D4D4 becomes 0xFFD4D4D4.
uint32_t Opaque(uint32_t rgb) { return 0xFF000000u | (rgb & 0xFFFFFF); }

}  // namespace

CDigitComboBox::CDigitComboBox(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size)
    : wxComboBox(parent, id, "", pos, size) {
    Bind(wxEVT_KEY_DOWN, [](wxKeyEvent& e) {
        if (KeyPasses(e.GetKeyCode())) e.Skip();  // others are eaten here
    });
}

bool CDigitComboBox::KeyPasses(int k) {
    switch (k) {
        case WXK_BACK: case WXK_TAB: case WXK_RETURN: case WXK_NUMPAD_ENTER: case WXK_END:
        case WXK_HOME: case WXK_LEFT: case WXK_UP: case WXK_RIGHT: case WXK_DOWN: case WXK_DELETE:
            return true;
        default:
            return (k >= '0' && k <= '9') || (k >= WXK_NUMPAD0 && k <= WXK_NUMPAD9);
    }
}

CPageEdit::CPageEdit(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size)
    : wxTextCtrl(parent, id, "", pos, size, wxTE_PROCESS_ENTER) {
    // The default warning. With QUORVANE_NO_MODAL=1 the text is logged and no box opens, so Submit
    // returns without waiting for anyone.
    m_warn = [this](const std::string& text, const std::string& caption) {
        const char* noModal = std::getenv("QUORVANE_NO_MODAL");
        if (noModal && std::strcmp(noModal, "1") == 0) {
            LogPrintf("%s", text.c_str());
            return;
        }
        wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK | wxICON_WARNING, this);
    };
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
        e.Skip();
        // Put off until the click has been fully handled, since the native control's own caret
        // handling would otherwise undo the selection.
        CallAfter([this] { SelectAll(); });
    });
    Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { Submit(); });
    // Leaving the field discards a number typed but not sent and puts back the page last shown.
    // For owner kind 1 ShowPage returns at once, so that text stays.
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        e.Skip();
        ShowPage(m_page, m_total, m_mode, false);
    });
}

// The values are kept for the focus handler, which shows them again. A nonzero string id takes
// precedence over the ready text.
void CPageEdit::ShowPage(int page, int total, int mode, bool rightToLeft) {
    if (m_ownerKind == 1) return;
    m_page = page, m_total = total, m_mode = mode;
    PageEditText text = PageEditTextFor(page, total, mode, rightToLeft);
    // ChangeValue sends no text event, so showing a page is not taken for typing.
    ChangeValue(wxString::FromUTF8(text.stringId ? res::LoadString(text.stringId) : text.text));
}

bool CPageEdit::Submit() {
    // The text is parsed as it stands. On failure it is left in the field and the focus returns to
    // it, so the user can correct it.
    PageInput input = ParsePageInput(GetValue().ToStdString(wxConvUTF8));
    if (!input.ok) {
        if (m_warn) m_warn(res::LoadString(IDS_PAGE_INPUT_BAD), res::LoadString(IDS_PAGE_INPUT_CAPTION));
        SetFocus();
        return false;
    }
    // The owner kind travels as wParam and tells the parent which edit spoke; the number is
    // lParam.
    PostReaderMessage(GetParent(), WM_GOTO_PAGE, m_ownerKind, input.number);
    return true;
}

CFlatSplitterWnd::CFlatSplitterWnd(wxWindow* parent, int id) : wxWindow(parent, id) {
    // The whole window is painted from the buffer, so the system must not erase it first, which
    // would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CFlatSplitterWnd::OnPaint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent&) { Layout2(); });
    Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
        const bool onBar = e.GetX() >= m_position && e.GetX() < m_position + kBar;
        SetCursor(onBar || m_dragging ? wxCursor(wxCURSOR_SIZEWE) : wxNullCursor);
        // The bar's left edge follows the pointer, and SetSashPosition keeps it inside the window.
        if (m_dragging) SetSashPosition(e.GetX());
    });
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
        if (e.GetX() >= m_position && e.GetX() < m_position + kBar) {
            m_dragging = true;
            // With the mouse captured, moves and the release still arrive here while the pointer
            // is over a pane or outside the window.
            CaptureMouse();
        }
    });
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
        if (HasCapture()) ReleaseMouse();
        m_dragging = false;
    });
    // wx demands a handler for a lost capture. The drag ends and the bar stays where it last was.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { m_dragging = false; });
}

void CFlatSplitterWnd::SplitVertically(wxWindow* left, wxWindow* right, int position) {
    m_left = left;
    m_right = right;
    SetSashPosition(position);
}

void CFlatSplitterWnd::SetSashPosition(int position) {
    const int width = GetClientSize().x;
    // The bar must fit whole: at a width of 200 the position runs from 0 to 195, and a window
    // narrower than the bar gives 0.
    m_position = std::max(0, std::min(position, std::max(0, width - kBar)));
    Layout2();
}

// A shrinking window pushes the bar left, and widening it again does not move it back. At width
// 300 and position 100 the left pane is 100 wide and the right one starts at 105 with 195. A pane
// that is null is passed over.
void CFlatSplitterWnd::Layout2() {
    const wxSize size = GetClientSize();
    if (m_position > size.x - kBar) m_position = std::max(0, size.x - kBar);
    if (m_left) m_left->SetSize(0, 0, m_position, size.y);
    if (m_right) m_right->SetSize(m_position + kBar, 0, std::max(0, size.x - m_position - kBar), size.y);
    Refresh();
}

gfx::Surface* CFlatSplitterWnd::Render() {
    const wxSize size = GetClientSize();
    // Compared with the pointer after BackBufferFor: a different one means a new buffer, which has
    // to be drawn whatever the size and position say.
    const gfx::Surface* before = m_buffer.get();
    gfx::Surface* s = BackBufferFor(m_buffer, *this);
    if (!s) return nullptr;
    // Drawn anew only when its size or the bar's place changed: every repaint of a pane
    // reaches this window too, and a window-sized clear each time cost more than the pane's.
    if (s == before && size == m_drawnSize && m_position == m_drawnPosition) return s;
    m_drawnSize = size;
    m_drawnPosition = m_position;
    s->clear(0xFFE7E7E7);  // RGB(231, 231, 231) where no pane covers
    // The bar: lines 0 and 4 darkest, 1 lighter, 2 and 3 the ground colour.
    const uint32_t lines[kBar] = {0xFFB9B9B9, 0xFFD4D4D4, 0xFFE7E7E7, 0xFFE7E7E7, 0xFFB9B9B9};
    // The bar leaves a row free at the top and two at the bottom: a height of 100 fills rows 1 to
    // 97.
    const int bottom = size.y - 2;
    for (int i = 0; i < kBar; ++i) s->fill_rect(m_position + i, 1, 1, std::max(0, bottom - 1), lines[i]);
    return s;
}

void CFlatSplitterWnd::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    const wxRegion update = GetUpdateRegion();
    if (gfx::Surface* s = Render()) PaintSurface(dc, *s, true, &update);
}

CTextProgressCtrl::CTextProgressCtrl(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size,
                                     bool vertical)
    : wxControl(parent, id, pos, size, wxBORDER_NONE), m_vertical(vertical) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CTextProgressCtrl::OnPaint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        m_model.SizeChanged();
        Refresh();
        e.Skip();
    });
}

long CTextProgressCtrl::SendMessage(unsigned msg, long wParam, long lParam, CTextProgressModel::Range* range) {
    bool repaint = false;
    const wxSize size = GetClientSize();
    // The model gets the length along which the bar grows, the height for a vertical bar and the
    // width otherwise.
    long result = m_model.Handle(msg, wParam, lParam, range, m_vertical ? size.y : size.x, &repaint);
    if (repaint) {
        Refresh();
        // Moves of the position are painted at once, so progress shows even while the caller works
        // without returning to the event loop.
        if (msg == PBM_SETPOS || msg == PBM_DELTAPOS || msg == PBM_STEPIT) Update();
    }
    return result;
}

void CTextProgressCtrl::SetShowText(bool show) {
    if (m_model.SetShowText(show)) Refresh();
}

uint32_t CTextProgressCtrl::SetBarColor(uint32_t colour) {
    uint32_t old = m_model.SetBarColour(colour);
    Refresh();
    return old;
}

uint32_t CTextProgressCtrl::SetBkColor(uint32_t colour) {
    uint32_t old = m_model.SetBackColour(colour);
    Refresh();
    return old;
}

uint32_t CTextProgressCtrl::SetTextColor(uint32_t colour) {
    return static_cast<uint32_t>(SendMessage(PBM_SETTEXTCOLOUR, 0, static_cast<long>(colour)));
}

bool CTextProgressCtrl::SetTextAlign(int align) {
    bool ok = m_model.SetTextAlign(align);
    if (ok) Refresh();
    return ok;
}

void CTextProgressCtrl::SetLabel(const wxString& text) {
    if (m_model.SetText(text.ToStdString(wxConvUTF8))) Refresh();
}

gfx::Surface* CTextProgressCtrl::Render() {
    const wxSize size = GetClientSize();
    gfx::Surface* s = BackBufferFor(m_buffer, *this);
    if (!s) return nullptr;
    // Read at each drawing, so a bar with default colours follows a changed system theme at its
    // next paint.
    const uint32_t highlight = RgbOf(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
    const uint32_t window = RgbOf(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    const uint32_t bar = m_model.BarColour() == CLR_DEFAULT ? highlight : m_model.BarColour();
    const uint32_t back = m_model.BackColour() == CLR_DEFAULT ? window : m_model.BackColour();
    s->clear(Opaque(back));
    if (!m_model.Paints()) return s;  // an empty or reversed range paints nothing
    wxRect filled;
    if (m_vertical) {
        const int h = m_model.FilledHeight(size.y);
        // A vertical bar grows from the bottom: 30 filled of 100 starts at y 70.
        filled = wxRect(0, size.y - h, size.x, h);
    } else {
        filled = wxRect(0, 0, m_model.FilledWidth(size.x), size.y);
    }
    s->fill_rect(filled.x, filled.y, filled.width, filled.height, Opaque(bar));
    if (!m_model.ShowText() || m_vertical) return s;
    const std::string text = m_model.BarText();
    int tw = 0, th = 0;
    const double px = 12;
    s->measure_text(text, "Sans", px, &tw, &th);
    // 0 is left, 2 is right, anything else centred. For a text 40 wide in a bar of 200, x is 2,
    // 158 or 80.
    const int x = m_model.TextAlign() == 0 ? 2 : m_model.TextAlign() == 2 ? size.x - tw - 2 : (size.x - tw) / 2;
    const int y = (size.y - th) / 2;
    // The text twice, inverted against the bar by default.
    const uint32_t onBar = m_model.TextColour() == CLR_DEFAULT ? back : m_model.TextColour();
    const uint32_t onRest = m_model.TextColour() == CLR_DEFAULT ? bar : m_model.TextColour();
    cairo_t* cr = s->context();
    // Both passes draw the text at the same place under different clips, so a letter crossing the
    // bar's edge changes colour there. Without the restore the second clip would be intersected
    // with the first and nothing would show.
    cairo_save(cr);
    cairo_rectangle(cr, filled.x, filled.y, filled.width, filled.height);
    cairo_clip(cr);
    s->draw_text(text, "Sans", px, Opaque(onBar), x, y);
    cairo_restore(cr);
    cairo_save(cr);
    // GetRight is the last column inside the bar, hence the 1: with 60 of 200 filled, the rest
    // starts at 60 and is 140 wide.
    cairo_rectangle(cr, filled.GetRight() + 1, 0, size.x - filled.width, size.y);
    cairo_clip(cr);
    s->draw_text(text, "Sans", px, Opaque(onRest), x, y);
    cairo_restore(cr);
    return s;
}

void CTextProgressCtrl::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    if (gfx::Surface* s = Render()) PaintSurface(dc, *s);
}

CNotifyTreeCtrl::CNotifyTreeCtrl(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style)
    : wxTreeCtrl(parent, id, pos, size, style) {
    Bind(wxEVT_TREE_ITEM_ACTIVATED, [this](wxTreeEvent&) {
        // The double click presses the dialog's OK button.
        wxWindow* dialog = GetParent();
        if (!dialog) return;
        // The press is made up as a button event and posted, so the dialog handles it only after
        // the tree has finished with the activation.
        wxCommandEvent press(wxEVT_BUTTON, wxID_OK);
        press.SetEventObject(dialog->FindWindow(wxID_OK));
        wxPostEvent(dialog, press);
    });
}
