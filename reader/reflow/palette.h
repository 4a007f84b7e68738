#pragma once
// The colours of text objects: a colour index of the text layer to 0xRRGGBB.
#include <cstdint>

namespace reflow {

// Indices 0-215 are a 6 x 6 x 6 cube with the levels 0, 43, 86, 129, 172 and 215 (red
// slowest, blue fastest); 216-255 continue the same formula, red kept to 8 bits.
uint32_t PaletteColor(int index);

}  // namespace reflow
