#include "gfx/surface.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <vector>

#include "gfx/text_internal.h"

namespace gfx {
namespace {

void SetColour(cairo_t* cr, uint32_t argb) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                          (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}


void DrawLayout(cairo_t* cr, const std::string& utf8, const detail::PangoFont& font, uint32_t argb,
                double x, double y) {
    PangoLayout* layout = detail::MakeLayout(cr, utf8, font);
    SetColour(cr, argb);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

TextExtent MeasureLayout(cairo_t* cr, const std::string& utf8, const detail::PangoFont& font) {
    PangoLayout* layout = detail::MakeLayout(cr, utf8, font);
    TextExtent e;
    pango_layout_get_pixel_size(layout, &e.width, &e.height);
    g_object_unref(layout);
    return e;
}

}  // namespace

std::unique_ptr<Surface> Surface::create(int width, int height, double scale) {
    if (width <= 0 || height <= 0 || !(scale >= 1.0 && scale <= 8.0)) return nullptr;
    const double pw = std::ceil(width * scale), ph = std::ceil(height * scale);
    if (pw > 32767 || ph > 32767) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(pw), static_cast<int>(ph));
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_set_device_scale(s, scale, scale);
    std::unique_ptr<Surface> out(new Surface);
    out->m_surface = s;
    out->m_cr = cairo_create(s);
    out->m_width = width;
    out->m_height = height;
    out->m_scale = scale;
    return out;
}

std::unique_ptr<Surface> Surface::over(uint32_t* pixels, int width, int height, int stride) {
    if (!pixels || width <= 0 || height <= 0 || width > 32767 || height > 32767) return nullptr;
    if (stride != cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width)) return nullptr;
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32, width, height, stride);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    std::unique_ptr<Surface> out(new Surface);
    out->m_surface = s;
    out->m_cr = cairo_create(s);
    out->m_width = width;
    out->m_height = height;
    return out;
}

int Surface::pixel_width() const { return cairo_image_surface_get_width(m_surface); }
int Surface::pixel_height() const { return cairo_image_surface_get_height(m_surface); }

Surface::~Surface() {
    if (m_cr) cairo_destroy(m_cr);
    if (m_surface) cairo_surface_destroy(m_surface);
}

int Surface::stride() const { return cairo_image_surface_get_stride(m_surface); }

uint32_t* Surface::row(int y) {
    return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(m_surface) +
                                       static_cast<size_t>(stride()) * y);
}

uint32_t Surface::pixel(int x, int y) {
    flush();
    return row(y)[x];
}

void Surface::flush() { cairo_surface_flush(m_surface); }
void Surface::mark_dirty() { cairo_surface_mark_dirty(m_surface); }

void Surface::clear(uint32_t argb) {
    cairo_save(m_cr);
    cairo_set_operator(m_cr, CAIRO_OPERATOR_SOURCE);
    SetColour(m_cr, argb);
    cairo_paint(m_cr);
    cairo_restore(m_cr);
}

void Surface::fill_rect(double x, double y, double w, double h, uint32_t argb) {
    SetColour(m_cr, argb);
    cairo_rectangle(m_cr, x, y, w, h);
    cairo_fill(m_cr);
}

void Surface::stroke_rect(double x, double y, double w, double h, double lineWidth, uint32_t argb) {
    SetColour(m_cr, argb);
    cairo_set_line_width(m_cr, lineWidth);
    cairo_rectangle(m_cr, x, y, w, h);
    cairo_stroke(m_cr);
}

void Surface::draw_pixels(const uint32_t* pixels, int width, int height, int stride, double x,
                         double y, double targetWidth, double targetHeight, bool opaque) {
    if (!pixels || width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0) return;
    cairo_format_t format = opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
    int cairoStride = cairo_format_stride_for_width(format, width);
    std::vector<uint8_t> copy;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(pixels);
    if (cairoStride != stride || !opaque) {
        copy.resize(static_cast<size_t>(cairoStride) * height);
        for (int r = 0; r < height; ++r) {
            const uint32_t* in = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(stride) * r);
            uint32_t* out = reinterpret_cast<uint32_t*>(copy.data() + static_cast<size_t>(cairoStride) * r);
            for (int c = 0; c < width; ++c) {
                uint32_t p = in[c];
                if (!opaque) {  // premultiply for Cairo
                    uint32_t a = p >> 24;
                    auto mul = [a](uint32_t v) { return (v * a + 127) / 255; };
                    p = (a << 24) | (mul((p >> 16) & 0xFF) << 16) | (mul((p >> 8) & 0xFF) << 8) |
                        mul(p & 0xFF);
                }
                out[c] = p;
            }
        }
        data = copy.data();
    }
    cairo_surface_t* src = cairo_image_surface_create_for_data(
        const_cast<uint8_t*>(data), format, width, height, cairoStride);
    cairo_save(m_cr);
    cairo_translate(m_cr, x, y);
    cairo_scale(m_cr, targetWidth / width, targetHeight / height);
    cairo_set_source_surface(m_cr, src, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(m_cr), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(m_cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(m_cr, 0, 0, width, height);
    cairo_fill(m_cr);
    cairo_restore(m_cr);
    cairo_surface_destroy(src);
}

void Surface::draw_text(const std::string& utf8, const std::string& family, double pixelSize,
                       uint32_t argb, double x, double y, bool bold) {
    DrawLayout(m_cr, utf8, detail::FromPixels(family, pixelSize, bold), argb, x, y);
}

void Surface::measure_text(const std::string& utf8, const std::string& family, double pixelSize,
                          int* width, int* height, bool bold) {
    const TextExtent e = MeasureLayout(m_cr, utf8, detail::FromPixels(family, pixelSize, bold));
    if (width) *width = e.width;
    if (height) *height = e.height;
}

void Surface::draw_text(std::u16string_view run, const FontSpec& font, uint32_t argb, double x, double y) {
    DrawLayout(m_cr, Utf16ToUtf8(run), detail::FromSpec(font), argb, x, y);
}

void Surface::draw_text_at(std::u16string_view run, const FontSpec& spec, uint32_t argb, const double* xs, double y) {
    if (run.empty() || !xs) return;
    const detail::PangoFont font = detail::FromSpec(spec);
    detail::FontGlyphs* table = spec.underline || spec.strikeOut ? nullptr : detail::GlyphTableOf(m_cr, font);
    std::vector<cairo_glyph_t> glyphs;
    glyphs.reserve(run.size());
    PangoFont* current = nullptr;
    cairo_save(m_cr);
    auto flush = [&] {
        if (glyphs.empty()) return;
        if (cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(current))) {
            SetColour(m_cr, argb);
            cairo_set_scaled_font(m_cr, scaled);
            cairo_show_glyphs(m_cr, glyphs.data(), static_cast<int>(glyphs.size()));
        }
        glyphs.clear();
    };
    for (size_t i = 0; i < run.size(); ++i) {
        const size_t at = i;
        uint32_t c = run[i];
        const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < run.size() && run[i + 1] >= 0xDC00 && run[i + 1] <= 0xDFFF;
        if (pair) c = 0x10000 + ((c - 0xD800) << 10) + (run[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        const detail::CharacterGlyphs* character = table ? &table->Of(m_cr, c) : nullptr;
        if (!character || character->viaLayout) {
            flush();
            DrawLayout(m_cr, Utf16ToUtf8(run.substr(at, pair ? 2 : 1)), font, argb, xs[at], y);
            continue;
        }
        for (const detail::CharacterGlyph& g : character->glyphs) {
            if (g.font != current) {
                flush();
                current = g.font;
            }
            glyphs.push_back({g.glyph, xs[at] + g.dx, y + g.dy});
        }
    }
    flush();
    cairo_restore(m_cr);
}

TextExtent Surface::measure_text(std::u16string_view run, const FontSpec& font) {
    return MeasureLayout(m_cr, Utf16ToUtf8(run), detail::FromSpec(font));
}

}  // namespace gfx
