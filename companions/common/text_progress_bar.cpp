/*
 * Paints a two-colour bar with its text through cairo, and a small picture window beside it. The
 * bar's setters go to the core, which calls back through its repaint hook; the paint handler then
 * asks it for a plan and draws that off screen. The size handler keeps the core's dimensions equal
 * to the client area, because the plan's rectangles are computed from them.
 */
#include "companions/common/text_progress_bar.h"

#include <wx/dcbuffer.h>
#include <wx/image.h>
#include <wx/settings.h>

#include <cairo.h>

#include <memory>

#include "gfx/surface.h"
#include "res/resource_library.h"

namespace {

uint32_t ColorRef(const wxColour& c) { return BarRgb(c.Red(), c.Green(), c.Blue()); }

// 0x00BBGGRR as the surface's opaque 0xAARRGGBB.
uint32_t Argb(uint32_t colorRef) {
    // Swaps red and blue and sets full alpha: 0x006C5432 (red 50, green 84, blue 108) becomes
    // 0xFF32546C.
    return 0xFF000000u | (colorRef & 0xFF) << 16 | (colorRef & 0xFF00) | (colorRef >> 16 & 0xFF);
}

}  // namespace

TextProgressBar::TextProgressBar(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                 bool vertical)
    : wxWindow(parent, id, pos, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);  // nothing erased: the paint covers every pixel
    const wxSize client = GetClientSize();
    m_core.SetWindow(true, client.x, client.y, vertical);
    // Refresh only marks the window; Update paints it at once, so progress shows even while the
    // caller keeps the event loop busy.
    m_core.repaint = [this] {
        Refresh();
        Update();
    };
    Bind(wxEVT_PAINT, &TextProgressBar::OnPaint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        const wxSize s = GetClientSize();
        m_core.Resized(s.x, s.y);
        event.Skip();
    });
}

void TextProgressBar::OnPaint(wxPaintEvent&) {
    // Constructed before the early returns, since wxWidgets requires a paint DC in every paint
    // handler.
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    const TextProgressBarCore::Plan plan =
        m_core.MakePlan(ColorRef(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)),
                        ColorRef(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
    if (!plan.paint || size.x <= 0 || size.y <= 0) return;
    std::unique_ptr<gfx::Surface> surface = gfx::Surface::create(size.x, size.y);
    if (!surface) return;
    surface->fill_rect(plan.filled.left, plan.filled.top, plan.filled.Width(), plan.filled.Height(),
                       Argb(plan.barColor));
    surface->fill_rect(plan.empty.left, plan.empty.top, plan.empty.Width(), plan.empty.Height(),
                       Argb(plan.background));
    if (plan.drawText) {
        // The parent's font, centred on one line; drawn once clipped to each part.
        const wxFont font = GetParent() ? GetParent()->GetFont() : GetFont();
        const std::string family = font.GetFaceName().utf8_string();
        // Without a pixel height, points are converted at 96 dots per inch: 9 points give 12
        // pixels.
        const double pixels = font.GetPixelSize().y > 0 ? font.GetPixelSize().y : font.GetPointSize() * 96.0 / 72.0;
        int w = 0, h = 0;
        surface->measure_text(plan.text, family, pixels, &w, &h);
        const double x = (size.x - w) / 2.0, y = (size.y - h) / 2.0;
        cairo_t* cr = surface->context();
        // Both passes draw the same text at the same place, so a letter crossing the boundary
        // changes colour exactly there.
        for (const auto& [part, color] : {std::pair {plan.filled, plan.textOnFilled}, std::pair {plan.empty, plan.textOnEmpty}}) {
            if (part.Width() <= 0 || part.Height() <= 0) continue;
            // Clips only ever shrink, so without the save and restore the second part would be cut
            // to the first one's area and show no text.
            cairo_save(cr);
            cairo_rectangle(cr, part.left, part.top, part.Width(), part.Height());
            cairo_clip(cr);
            surface->draw_text(plan.text, family, pixels, Argb(color), x, y);
            cairo_restore(cr);
        }
    }
    // Pending cairo drawing must reach the memory before the rows are read directly.
    surface->flush();
    // Left uncleared, as the loop writes every byte.
    wxImage image(size.x, size.y, false);
    unsigned char* rgb = image.GetData();
    for (int row = 0; row < size.y; ++row) {
        const uint32_t* line = surface->row(row);
        for (int col = 0; col < size.x; ++col, rgb += 3) {
            rgb[0] = static_cast<unsigned char>(line[col] >> 16);
            rgb[1] = static_cast<unsigned char>(line[col] >> 8);
            rgb[2] = static_cast<unsigned char>(line[col]);
        }
    }
    dc.DrawBitmap(wxBitmap(image), 0, 0);
}

IconPicture::IconPicture(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxWindow(parent, id, pos, size, wxBORDER_NONE) {
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxPaintDC dc(this);
        if (m_icon.IsOk()) dc.DrawBitmap(m_icon, 0, 0, true);
    });
}

// A failure before the assignment leaves the earlier picture in place. Loading needs wxWidgets'
// PNG handler to be registered.
bool IconPicture::LoadIcon(int id, int width, int height) {
    const auto library = res::Active();
    const std::string path = library ? library->BitmapPath(id & 0xFFFF) : std::string();
    if (path.empty()) return false;
    wxImage image;
    if (!image.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG) || !image.IsOk()) return false;
    if (image.GetWidth() != width || image.GetHeight() != height) image.Rescale(width, height, wxIMAGE_QUALITY_HIGH);
    m_icon = wxBitmap(image);
    Refresh(false);
    return m_icon.IsOk();
}

bool IconPicture::Enable(bool enable) {
    // Only marks the window, so the paint comes after the state has changed.
    Refresh(false);
    return wxWindow::Enable(enable);
}
