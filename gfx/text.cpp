#include "gfx/text.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "gfx/text_internal.h"
#include "platform/encoding.h"

namespace gfx {
namespace detail {
namespace {

// Pango's font maps are not shared between threads: each thread gets its own, with a context
// at 96 dpi, and a 1 x 1 surface to measure on.
struct ThreadFonts {
    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;
    cairo_surface_t* probeSurface = nullptr;
    cairo_t* probe = nullptr;
    ThreadFonts() {
        map = pango_cairo_font_map_new();
        context = pango_font_map_create_context(map);
        pango_cairo_context_set_resolution(context, 96.0);
        probeSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        probe = cairo_create(probeSurface);
    }
    ~ThreadFonts() {
        cairo_destroy(probe);
        cairo_surface_destroy(probeSurface);
        g_object_unref(context);
        g_object_unref(map);
    }
    ThreadFonts(const ThreadFonts&) = delete;
    ThreadFonts& operator=(const ThreadFonts&) = delete;
};

ThreadFonts& Fonts() {
    thread_local ThreadFonts fonts;
    return fonts;
}

}  // namespace

PangoFont FromSpec(const FontSpec& spec) {
    PangoFont font;
    font.family = spec.face;
    // Tenths of a point at 96 dpi: pixels = points x 96 / 72.
    const double pixels = std::clamp(spec.size, 1, 100000) / 10.0 * 96.0 / 72.0;
    font.absoluteSize = static_cast<int>(std::lround(pixels * PANGO_SCALE));
    font.weight = spec.weight >= 600 ? 700 : 400;
    font.italic = spec.italic;
    font.underline = spec.underline;
    font.strikeOut = spec.strikeOut;
    return font;
}

PangoFont FromPixels(const std::string& family, double pixelSize, bool bold) {
    PangoFont font;
    font.family = family;
    font.absoluteSize = static_cast<int>(std::lround(std::max(pixelSize, 0.1) * PANGO_SCALE));
    font.weight = bold ? 700 : 400;
    return font;
}

PangoLayout* MakeLayout(cairo_t* cr, const std::string& utf8, const PangoFont& font) {
    ThreadFonts& fonts = Fonts();
    pango_cairo_update_context(cr ? cr : fonts.probe, fonts.context);
    PangoLayout* layout = pango_layout_new(fonts.context);
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font.family.empty() ? "Sans" : font.family.c_str());
    pango_font_description_set_absolute_size(desc, font.absoluteSize);
    pango_font_description_set_weight(desc, font.weight >= 600 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    if (font.underline || font.strikeOut) {
        PangoAttrList* attrs = pango_attr_list_new();
        if (font.underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (font.strikeOut) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    return layout;
}

}  // namespace detail

std::string Utf16ToUtf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

TextExtent MeasureCharacter(const FontSpec& font, char16_t unit, char16_t low) {
    const char16_t pair[2] = {unit, low};
    const std::string utf8 = Utf16ToUtf8(std::u16string_view(pair, low ? 2 : 1));
    PangoLayout* layout = detail::MakeLayout(nullptr, utf8, detail::FromSpec(font));
    TextExtent e;
    pango_layout_get_pixel_size(layout, &e.width, &e.height);
    g_object_unref(layout);
    return e;
}

}  // namespace gfx
