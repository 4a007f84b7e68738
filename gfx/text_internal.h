#pragma once
// The one Pango setup behind Surface's text calls and the Pango measurer (gfx only).
#include <string>

#include "gfx/text.h"

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

namespace gfx::detail {

// A font by family and size in Pango units of absolute (pixel) size.
struct PangoFont {
    std::string family;
    int absoluteSize = 0;
    int weight = 400;
    bool italic = false, underline = false, strikeOut = false;
};
PangoFont FromSpec(const FontSpec& spec);
PangoFont FromPixels(const std::string& family, double pixelSize, bool bold);

// A layout of `utf8` for drawing into (or measuring on) `cr`, made in the calling thread's
// own font map at 96 dpi; the caller unrefs it.
PangoLayout* MakeLayout(cairo_t* cr, const std::string& utf8, const PangoFont& font);

}  // namespace gfx::detail
