#include "reader/shell/wx_paint.h"

#include <cairo.h>
#include <wx/dc.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/log.h>

std::shared_ptr<ArgbBitmap> LoadPictureFile(const std::string& path) {
    wxLogNull quiet;  // an unreadable skin is no error box
    wxImage image;
    if (!image.LoadFile(wxString::FromUTF8(path)) || !image.IsOk()) return nullptr;
    auto bmp = ArgbBitmap::Create(image.GetWidth(), image.GetHeight());
    if (!bmp) return nullptr;
    const unsigned char* rgb = image.GetData();
    const unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
    for (size_t i = 0; i < bmp->pixels.size(); ++i) {
        uint32_t a = alpha ? alpha[i] : 0xFF;
        bmp->pixels[i] = (a << 24) | (uint32_t {rgb[3 * i]} << 16) |
                         (uint32_t {rgb[3 * i + 1]} << 8) | rgb[3 * i + 2];
    }
    return bmp;
}

void RenderBackground(gfx::Surface& surface, const ArgbBitmap* picture) {
    surface.Clear(0xFF969696);
    if (!picture) return;
    surface.DrawPixels(picture->pixels.data(), picture->width, picture->height,
                       picture->width * 4, 0, 0, surface.Width(), surface.Height());
}

void PaintSurface(wxDC& dc, gfx::Surface& surface) {
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
    if (!gc) return;
    auto* cr = static_cast<cairo_t*>(gc->GetNativeContext());
    if (!cr) return;
    surface.Flush();
    cairo_save(cr);
    cairo_set_source_surface(cr, surface.Native(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

gfx::Surface* BackBufferFor(std::unique_ptr<gfx::Surface>& buffer, int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    if (!buffer || buffer->Width() != width || buffer->Height() != height)
        buffer = gfx::Surface::Create(width, height);
    return buffer.get();
}
