/*
 * Sizes a picture to its text by measuring on a throwaway 1 by 1 surface, then draws the text into
 * a second surface.
 */
#include "players/model3d/viewer_font.h"

#include <cairo.h>

namespace model3d {

ViewerFont::ViewerFont(std::string family, int points, bool bold)
    : m_family(std::move(family)), m_points(points), m_bold(bold) {}

std::unique_ptr<gfx::Surface> ViewerFont::Render(const std::string& utf8, uint32_t argb) const {
    if (utf8.empty()) return nullptr;
    auto probe = gfx::Surface::create(1, 1);
    if (!probe) return nullptr;
    int width = 0, height = 0;
    probe->measure_text(utf8, m_family, PixelSize(), &width, &height, m_bold);
    // Both sides are at least 1, so text that measures zero still gets a surface.
    auto surface = gfx::Surface::create(std::max(width, 1), std::max(height, 1));
    if (!surface) return nullptr;
    surface->clear(0);
    surface->draw_text(utf8, m_family, PixelSize(), argb, 0, 0, m_bold);
    surface->flush();
    return surface;
}

}  // namespace model3d
