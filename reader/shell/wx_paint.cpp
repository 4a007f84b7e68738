/*
 * Draws off-screen surfaces and copies them to a window through Cairo. A picture file is decoded
 * to premultiplied pixels, stretched over a surface as the background, and that surface is painted
 * onto a device context. Surfaces are kept between paints and replaced when size or scale changes;
 * the background is also redrawn when its picture changes. Callers get borrowed pointers, null
 * when there is no area to draw.
 */
#include "reader/shell/wx_paint.h"

#include <cairo.h>
#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/region.h>
#include <wx/window.h>

uint32_t RgbOf(const wxColour& colour) {
    return (uint32_t{colour.Red()} << 16) | (uint32_t{colour.Green()} << 8) | colour.Blue();
}

std::shared_ptr<gfx::Image> LoadPictureFile(const std::string& path) {
    wxLogNull quiet;  // an unreadable skin is no error box
    wxImage image;
    if (!image.LoadFile(wxString::FromUTF8(path)) || !image.IsOk()) return nullptr;
    const unsigned char* rgb = image.GetData();
    const unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
    auto made = gfx::Image::create(image.GetWidth(), image.GetHeight(),
                                   alpha ? gfx::PixelFormat::Argb32 : gfx::PixelFormat::Rgb24);
    if (!made) return nullptr;
    auto picture = std::make_shared<gfx::Image>(std::move(made).value());
    for (int y = 0; y < picture->height(); ++y) {
        uint32_t* row = picture->row(y);
        for (int x = 0; x < picture->width(); ++x) {
            const size_t i = static_cast<size_t>(y) * picture->width() + x;
            // Adding 127 before dividing by 255 rounds to nearest: alpha 128 turns 200 into 25727
            // / 255 = 100. Without an alpha plane a is 255 and colours pass through unchanged.
            const uint32_t a = alpha ? alpha[i] : 0xFF;
            // Cairo's ARGB32 is premultiplied.
            const auto pre = [a](unsigned char c) { return (uint32_t {c} * a + 127) / 255; };
            row[x] = (a << 24) | (pre(rgb[3 * i]) << 16) | (pre(rgb[3 * i + 1]) << 8) | pre(rgb[3 * i + 2]);
        }
    }
    return picture;
}

void RenderBackground(gfx::Surface& surface, const gfx::Image* picture) {
    surface.clear(0xFF969696);
    if (!picture || picture->empty()) return;
    surface.draw_pixels(picture->row(0), picture->width(), picture->height(),
                       static_cast<int>(picture->stride()), 0, 0, surface.width(), surface.height());
}

void PaintSurface(wxDC& dc, gfx::Surface& surface, bool opaque, const wxRegion* clip) {
    // A null clip means paint everything, while an empty region means paint nothing.
    if (clip && clip->IsEmpty()) return;
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    if (!gc) return;
    // The cast holds only where wxGraphicsContext is backed by Cairo, as on wxGTK.
    auto* cr = static_cast<cairo_t*>(gc->GetNativeContext());
    if (!cr) return;
    // Pending drawing must reach the surface before Cairo reads it as a source.
    surface.flush();
    cairo_save(cr);
    if (clip) {
        // The rectangles gather into one path, so the clip is their union; clipping inside the
        // loop would intersect them instead.
        for (wxRegionIterator it(*clip); it; ++it) cairo_rectangle(cr, it.GetX(), it.GetY(), it.GetW(), it.GetH());
        cairo_clip(cr);
    }
    cairo_set_source_surface(cr, surface.native(), 0, 0);
    // Blending a window-sized picture over the old one costs several times a copy.
    if (opaque) cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
}

double ContentScale(const wxWindow& window) {
    const double scale = window.GetContentScaleFactor();
    // Scales outside 1 to 8 fall back to 1: 1.5 is kept, 0.5 becomes 1.
    return scale >= 1.0 && scale <= 8.0 ? scale : 1.0;
}

gfx::Surface* BackBufferFor(std::unique_ptr<gfx::Surface>& buffer, int width, int height, double scale) {
    if (width <= 0 || height <= 0) return nullptr;
    // The buffer keeps ownership, so a pointer from an earlier call dangles once the size or scale
    // differs.
    if (!buffer || buffer->width() != width || buffer->height() != height || buffer->scale() != scale)
        buffer = gfx::Surface::create(width, height, scale);
    return buffer.get();
}

gfx::Surface* BackBufferFor(std::unique_ptr<gfx::Surface>& buffer, const wxWindow& window) {
    const wxSize size = window.GetClientSize();
    return BackBufferFor(buffer, size.x, size.y, ContentScale(window));
}

gfx::Surface* CSkinBackground::Render(const wxWindow& window, const gfx::Image* picture) {
    const wxSize size = window.GetClientSize();
    return Render(size.x, size.y, picture, ContentScale(window));
}

gfx::Surface* CSkinBackground::Render(int width, int height, const gfx::Image* picture, double scale) {
    // A replacement is created before the old surface is released, so its address differs and the
    // comparison below detects it.
    gfx::Surface* before = m_surface.get();
    gfx::Surface* surface = BackBufferFor(m_surface, width, height, scale);
    if (!surface) return nullptr;
    const uint8_t* pixels = picture ? picture->data() : nullptr;
    // A new picture may reuse the old one's address; its pixel block tells them apart.
    if (surface != before || picture != m_picture || pixels != m_pixels || !m_valid) {
        RenderBackground(*surface, picture);
        m_picture = picture;
        m_pixels = pixels;
        m_valid = true;
    }
    return surface;
}
