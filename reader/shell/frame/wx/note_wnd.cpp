/*
 * Draws the note popup and drives its hiding. ShowAt measures the text and sizes the window, the
 * paint handler renders into a buffer and copies it to the screen, and a paint that has text then
 * reports to the auto-hide, whose one-shot timer leads back to Hide.
 */
#include "reader/shell/frame/wx/note_wnd.h"

#include <wx/dcclient.h>
#include <wx/utils.h>

#include "reader/common/reader_log.h"
#include "reader/ui/wx_paint.h"

namespace {
constexpr const char* kNoteFont = "Sans";
constexpr double kNotePixels = 12;
}  // namespace

CNoteWnd::CNoteWnd(wxWindow* parentFrame)
    : wxPopupWindow(parentFrame, wxBORDER_NONE),
      m_autoHide({[this](int ms) { m_timer.StartOnce(ms); }, [this] { m_timer.Stop(); },
                  [] { return wxGetMouseState().LeftIsDown(); }, [this] { Hide(); }}) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CNoteWnd::OnPaint, this);
    m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { m_autoHide.OnTimer(); });
}

void CNoteWnd::ShowAt(int x, int y) {
    int w = 0, h = 0;
    // A 1 by 1 surface is enough to measure on. If none can be created, w and h stay 0.
    if (auto probe = gfx::Surface::create(1, 1)) probe->measure_text(m_text, kNoteFont, kNotePixels, &w, &h, true);
    SetSize(x, y, NoteWidthFor(w), NoteHeightFor(h));
    Refresh();
}

gfx::Surface* CNoteWnd::Render() {
    const wxSize size = GetClientSize();
    gfx::Surface* s = BackBufferFor(m_buffer, *this);
    if (!s) return nullptr;
    s->clear(0xFF000000);
    // Inset by one pixel so the black just cleared remains as a border: a 100 by 20 client gets a
    // 98 by 18 fill.
    s->fill_rect(1, 1, size.x - 2, size.y - 2, 0xFFFEEA83);  // RGB(254, 234, 131)
    int w = 0, h = 0;
    s->measure_text(m_text, kNoteFont, kNotePixels, &w, &h, true);
    if (w > 0 && h > 0) {
        s->draw_text(m_text, kNoteFont, kNotePixels, 0xFF000000, (size.x - w) / 2, (size.y - h) / 2, true);
    }
    return s;
}

void CNoteWnd::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    gfx::Surface* s = Render();
    if (s) PaintSurface(dc, *s);
    if (m_text.empty()) {
        LogPrintf("ernw:str=%s,x=%d,y=%d", m_text.c_str(), 0, 0);
        return;
    }
    m_autoHide.OnPainted();
}
