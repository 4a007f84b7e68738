#pragma once
// The reading-information panel both reflow views draw over their top left corner: its
// picture and the three lines of the reading estimate, at the display options' opacity.
#include <array>
#include <string>

#include "gfx/image.h"
#include "gfx/surface.h"

namespace reflow {

// `alpha` 0-255; a missing or empty picture leaves only the texts.
void DrawReadingPanel(gfx::Surface& s, const gfx::Image* picture, int alpha, const std::array<std::u16string, 3>& texts,
                      const std::string& face);

}  // namespace reflow
