/*
 * Splits a colour index into base-6 digits times 43; index 255 wraps red 301 to 45.
 */
#include "reader/reflow/palette.h"

namespace reflow {

uint32_t PaletteColor(int index) {
    const unsigned i = static_cast<unsigned>(index) & 0xFF;
    const unsigned r = ((i / 36) * 43) & 0xFF;
    const unsigned g = ((i % 36) / 6) * 43;
    const unsigned b = (i % 6) * 43;
    return (r << 16) | (g << 8) | b;
}

}  // namespace reflow
