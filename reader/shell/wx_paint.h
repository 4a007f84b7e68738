#pragma once
// The thin wx side of drawing: pictures from files, and painting a finished surface into a
// window's paint DC through the cairo context behind it.
#include <cstdint>
#include <memory>
#include <string>

#include "gfx/surface.h"
#include "gfx/image.h"

class wxColour;
class wxDC;
class wxRegion;
class wxWindow;

// A wx colour as 0xRRGGBB.
uint32_t RgbOf(const wxColour& colour);

// A picture file (JPEG, PNG, BMP, GIF) as a 32-bit picture (premultiplied alpha when the file
// has alpha); null when unreadable.
std::shared_ptr<gfx::Image> LoadPictureFile(const std::string& path);
// Renders the background skin stretched over a surface, or grey 150 without a picture.
void RenderBackground(gfx::Surface& surface, const gfx::Image* picture);
// Device pixels per logical pixel of the window's screen (1 on a normal screen, 2 at a
// desktop scale of 2).
double ContentScale(const wxWindow& window);
// The window's back buffer: its client size in logical pixels, at the window's content scale
// so that what is drawn into it is sharp on a HiDPI screen; made anew when the size or the
// scale changed. Null for an empty size or when no surface can be had.
gfx::Surface* BackBufferFor(std::unique_ptr<gfx::Surface>& buffer, const wxWindow& window);
// The same for a given logical size and scale (off-screen work, benchmarks).
gfx::Surface* BackBufferFor(std::unique_ptr<gfx::Surface>& buffer, int width, int height, double scale = 1.0);
// Paints the surface at the DC's origin, one device pixel of the surface to one of the
// screen when the surface was made at the window's scale. An opaque surface is copied, not
// blended over what the window had; `clip` (window coordinates) limits the paint.
void PaintSurface(wxDC& dc, gfx::Surface& surface, bool opaque = false, const wxRegion* clip = nullptr);

// The skin stretched to a size, kept until the size or the picture changes, so a repaint
// of the document container is one blit.
class CSkinBackground {
public:
    gfx::Surface* Render(int width, int height, const gfx::Image* picture, double scale = 1.0);
    // At the window's client size and content scale.
    gfx::Surface* Render(const wxWindow& window, const gfx::Image* picture);

private:
    std::unique_ptr<gfx::Surface> m_surface;
    const gfx::Image* m_picture = nullptr;
    const uint8_t* m_pixels = nullptr;
    bool m_valid = false;
};
