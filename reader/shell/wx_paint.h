#pragma once
// The thin wx side of drawing: pictures from files, and painting a finished surface into a
// window's paint DC through the cairo context behind it.
#include <memory>
#include <string>

#include "gfx/surface.h"
#include "gfx/image.h"

class wxDC;
class wxWindow;

// A picture file (JPEG, PNG, BMP, GIF) as a 32-bit picture (premultiplied alpha when the file
// has alpha); null when unreadable.
std::shared_ptr<gfx::Image> LoadPictureFile(const std::string& path);
// Renders the background skin stretched over a surface, or grey 150 without a picture.
void RenderBackground(gfx::Surface& surface, const gfx::Image* picture);
// The window's back buffer at `width` x `height`, made anew when the size changed; null
// for an empty size or when no surface can be had.
gfx::Surface* BackBufferFor(std::unique_ptr<gfx::Surface>& buffer, int width, int height);
// Paints the surface at the DC's origin.
void PaintSurface(wxDC& dc, gfx::Surface& surface);

// The skin stretched to a size, kept until the size or the picture changes, so a repaint
// of the document container is one blit.
class CSkinBackground {
public:
    gfx::Surface* Render(int width, int height, const gfx::Image* picture);

private:
    std::unique_ptr<gfx::Surface> m_surface;
    const gfx::Image* m_picture = nullptr;
    const uint8_t* m_pixels = nullptr;
    bool m_valid = false;
};
