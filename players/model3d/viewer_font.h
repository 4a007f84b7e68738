#pragma once
// A font of the 3D viewer's overlay: text rendered by Pango into a picture with alpha, which
// the overlay draws as a texture. No GL here; usable on any thread.
#include <memory>
#include <string>

#include "gfx/surface.h"

namespace model3d {

class ViewerFont {
public:
    ViewerFont(std::string family, int points, bool bold);
    const std::string& Family() const { return m_family; }
    int Points() const { return m_points; }
    bool Bold() const { return m_bold; }
    double PixelSize() const { return m_points * 96.0 / 72.0; }
    // The text on a transparent ground in argb (0xAARRGGBB); null for empty text.
    std::unique_ptr<gfx::Surface> Render(const std::string& utf8, uint32_t argb) const;

private:
    std::string m_family;
    int m_points;
    bool m_bold;
};

}  // namespace model3d
