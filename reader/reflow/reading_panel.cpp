/*
 * Paints a picture at the surface's origin and up to three lines of black text over it, both at
 * one opacity; when no surface can be made for the picture, the texts are still drawn.
 */
#include "reader/reflow/reading_panel.h"

#include <cairo.h>

#include <algorithm>

#include "platform/encoding.h"

namespace reflow {

namespace {
constexpr int kPanelPixels = 12;  // 9 points at 96 dpi
// Indexed like the texts, so an empty text leaves its line blank and the others stay put.
constexpr int kLineTops[3] = {29, 57, 72};
}  // namespace

void DrawReadingPanel(gfx::Surface& s, const gfx::Image* picture, int alpha, const std::array<std::u16string, 3>& texts,
                      const std::string& face) {
    alpha = std::clamp(alpha, 0, 255);
    if (picture && !picture->empty()) {
        // The picture in a surface of its own, laid over at the panel's opacity.
        if (auto tmp = gfx::Surface::create(picture->width(), picture->height())) {
            tmp->draw_pixels(picture->row(0), picture->width(), picture->height(), static_cast<int>(picture->stride()), 0,
                             0, picture->width(), picture->height(), picture->format() != gfx::PixelFormat::Argb32);
            tmp->flush();
            cairo_t* cr = s.context();
            cairo_save(cr);
            cairo_set_source_surface(cr, tmp->native(), 0, 0);
            cairo_paint_with_alpha(cr, alpha / 255.0);
            cairo_restore(cr);
        }
    }
    // Black with the opacity in the top byte: alpha 128 gives 0x80000000.
    const uint32_t ink = static_cast<uint32_t>(alpha) << 24;
    for (size_t i = 0; i < texts.size(); ++i)
        if (!texts[i].empty()) s.draw_text(platform::Utf16ToUtf8(texts[i]), face, kPanelPixels, ink, 12, kLineTops[i]);
}

}  // namespace reflow
