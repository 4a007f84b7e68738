#include "gfx/text.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/text_internal.h"
#include "platform/encoding.h"

namespace gfx {
namespace detail {
namespace {

// Pango's font maps are not shared between threads: each thread gets its own, with a context
// at 96 dpi, and a 1 x 1 surface to measure on.
using GlyphTableKey = std::tuple<std::string, int, int, bool, double, double, double, double>;

struct MaskKey {
    ::PangoFont* font;
    unsigned long glyph;
    int phaseX, phaseY;
    bool operator==(const MaskKey&) const = default;
};
struct MaskKeyHash {
    size_t operator()(const MaskKey& k) const {
        size_t h = std::hash<const void*>()(k.font);
        h ^= std::hash<unsigned long>()(k.glyph) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        return h ^ (static_cast<size_t>(k.phaseX) << 8 | static_cast<size_t>(k.phaseY));
    }
};

struct ThreadFonts {
    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;
    cairo_surface_t* probeSurface = nullptr;
    cairo_t* probe = nullptr;
    // Characters' glyphs by font and transformation; the fonts they name are held here.
    std::map<GlyphTableKey, FontGlyphs> glyphTables;
    std::vector<::PangoFont*> heldFonts;
    size_t glyphCharacters = 0;
    // Drawn glyphs by font, glyph and phase (the fonts are among heldFonts).
    std::unordered_map<MaskKey, GlyphMask, MaskKeyHash> masks;
    size_t maskBytes = 0;
    uint64_t maskEra = 1;
    // Where glyphs are drawn to find their coverage.
    cairo_surface_t* scratch = nullptr;
    cairo_t* scratchCr = nullptr;
    int scratchWidth = 0, scratchHeight = 0;
    void DropScratch() {
        if (scratchCr) cairo_destroy(scratchCr);
        if (scratch) cairo_surface_destroy(scratch);
        scratchCr = nullptr;
        scratch = nullptr;
    }
    void DropMasks() {
        masks.clear();
        maskBytes = 0;
        ++maskEra;
    }
    ThreadFonts() {
        map = pango_cairo_font_map_new();
        context = pango_font_map_create_context(map);
        pango_cairo_context_set_resolution(context, 96.0);
        probeSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        probe = cairo_create(probeSurface);
    }
    void DropGlyphs() {
        DropMasks();
        glyphTables.clear();
        for (::PangoFont* font : heldFonts) g_object_unref(font);
        heldFonts.clear();
        glyphCharacters = 0;
    }
    ~ThreadFonts() {
        DropGlyphs();
        DropScratch();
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

// Characters kept over all fonts of a thread before the tables start again.
constexpr size_t kGlyphCharactersKept = 60000;

FontGlyphs* GlyphTableOf(cairo_t* cr, const PangoFont& font) {
    ThreadFonts& fonts = Fonts();
    if (fonts.glyphCharacters > kGlyphCharactersKept) fonts.DropGlyphs();
    cairo_matrix_t m;
    cairo_get_matrix(cr ? cr : fonts.probe, &m);
    const GlyphTableKey key{font.family, font.absoluteSize, font.weight, font.italic, m.xx, m.xy, m.yx, m.yy};
    auto [it, made] = fonts.glyphTables.try_emplace(key);
    if (made) it->second.m_font = font;
    return &it->second;
}

const CharacterGlyphs& FontGlyphs::Of(cairo_t* cr, uint32_t codePoint) {
    if (codePoint < 0x10000 && (codePoint >> 8) < m_blocks.size())
        if (const auto& block = m_blocks[codePoint >> 8])
            if (const CharacterGlyphs* known = (*block)[codePoint & 0xFF]) return *known;
    if (auto found = m_characters.find(codePoint); found != m_characters.end()) return found->second;
    ThreadFonts& fonts = Fonts();
    CharacterGlyphs& out = m_characters[codePoint];
    if (codePoint < 0x10000) {
        if (m_blocks.empty()) m_blocks.resize(256);
        auto& block = m_blocks[codePoint >> 8];
        if (!block) block = std::make_unique<std::array<const CharacterGlyphs*, 256>>();
        (*block)[codePoint & 0xFF] = &out;
    }
    ++fonts.glyphCharacters;
    char utf8[4];
    gunichar c = codePoint;
    const int length = g_unichar_to_utf8(c, utf8);
    PangoLayout* layout = MakeLayout(cr, std::string(utf8, static_cast<size_t>(length)), m_font);
    // Where the layout's renderer puts each glyph: runs along the first line from its left
    // edge, glyphs along each run, on the line's baseline.
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    PangoRectangle line;
    pango_layout_iter_get_line_extents(iter, nullptr, &line);
    const double baseline = static_cast<double>(pango_layout_iter_get_baseline(iter)) / PANGO_SCALE;
    int x = line.x;
    PangoLayoutLine* first = pango_layout_get_line_readonly(layout, 0);
    for (GSList* l = first ? first->runs : nullptr; l && !out.viaLayout; l = l->next) {
        const auto* run = static_cast<const PangoGlyphItem*>(l->data);
        if ((run->item->analysis.level & 1) || !run->item->analysis.font) {
            out.viaLayout = true;
            break;
        }
        for (int g = 0; g < run->glyphs->num_glyphs; ++g) {
            const PangoGlyphInfo& info = run->glyphs->glyphs[g];
            if (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG) {
                out.viaLayout = true;
                break;
            }
            if (info.glyph != PANGO_GLYPH_EMPTY) {
                ::PangoFont* glyphFont = run->item->analysis.font;
                if (std::find(fonts.heldFonts.begin(), fonts.heldFonts.end(), glyphFont) == fonts.heldFonts.end())
                    fonts.heldFonts.push_back(static_cast<::PangoFont*>(g_object_ref(glyphFont)));
                out.glyphs.push_back({glyphFont, info.glyph,
                                      static_cast<double>(x + info.geometry.x_offset) / PANGO_SCALE,
                                      baseline + static_cast<double>(info.geometry.y_offset) / PANGO_SCALE});
            }
            x += info.geometry.width;
        }
    }
    if (pango_layout_get_line_count(layout) != 1) out.viaLayout = true;
    if (out.viaLayout) out.glyphs.clear();
    pango_layout_iter_free(iter);
    g_object_unref(layout);
    return out;
}

// Coverage bytes kept by a thread before its drawn glyphs start again.
constexpr size_t kMaskBytesKept = 8u << 20;

const GlyphMask& GlyphMaskOf(::PangoFont* font, unsigned long glyph, int phaseX, int phaseY) {
    ThreadFonts& fonts = Fonts();
    if (fonts.maskBytes > kMaskBytesKept) fonts.DropMasks();
    auto [it, made] = fonts.masks.try_emplace(MaskKey{font, glyph, phaseX, phaseY});
    GlyphMask& mask = it->second;
    if (!made) return mask;
    cairo_scaled_font_t* scaled = font ? pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font)) : nullptr;
    if (!scaled || cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) return mask;
    // The library draws the glyph in pure red onto a clear block with room around its ink; the
    // block's alpha is the coverage when every pixel is red at its own alpha, and anything else
    // (colour, subpixel smoothing) leaves the glyph to the library.
    const double fx = static_cast<double>(phaseX) / kGlyphPhases, fy = static_cast<double>(phaseY) / kGlyphPhases;
    cairo_glyph_t one{glyph, 0, 0};
    cairo_text_extents_t ink;
    cairo_scaled_font_glyph_extents(scaled, &one, 1, &ink);
    if (ink.width <= 0 || ink.height <= 0) {
        mask.plain = true;  // nothing to draw (a space)
        return mask;
    }
    const int left = static_cast<int>(std::floor(ink.x_bearing + fx)) - 2;
    const int top = static_cast<int>(std::floor(ink.y_bearing + fy)) - 2;
    const int width = static_cast<int>(std::ceil(ink.x_bearing + ink.width + fx)) + 2 - left;
    const int height = static_cast<int>(std::ceil(ink.y_bearing + ink.height + fy)) + 2 - top;
    if (width <= 0 || height <= 0 || width > 2048 || height > 2048) return mask;
    // The block is the top-left corner of the thread's scratch surface, cleared first.
    if (!fonts.scratch || fonts.scratchWidth < width || fonts.scratchHeight < height) {
        fonts.DropScratch();
        fonts.scratchWidth = std::max({fonts.scratchWidth, width, 64});
        fonts.scratchHeight = std::max({fonts.scratchHeight, height, 64});
        fonts.scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, fonts.scratchWidth, fonts.scratchHeight);
        fonts.scratchCr = cairo_create(fonts.scratch);
        cairo_set_source_rgb(fonts.scratchCr, 1, 0, 0);
    }
    if (cairo_surface_status(fonts.scratch) != CAIRO_STATUS_SUCCESS) {
        fonts.DropScratch();
        return mask;
    }
    cairo_t* cr = fonts.scratchCr;
    cairo_surface_t* block = fonts.scratch;
    const int stride = cairo_image_surface_get_stride(block);
    cairo_surface_flush(block);
    unsigned char* pixels = cairo_image_surface_get_data(block);
    for (int y = 0; pixels && y < height; ++y) std::memset(pixels + static_cast<size_t>(y) * stride, 0, static_cast<size_t>(width) * 4);
    cairo_surface_mark_dirty_rectangle(block, 0, 0, width, height);
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_clip(cr);
    cairo_set_scaled_font(cr, scaled);
    one.x = fx - left;
    one.y = fy - top;
    cairo_show_glyphs(cr, &one, 1);
    cairo_restore(cr);
    cairo_surface_flush(block);
    const unsigned char* data = pixels;
    bool plain = data != nullptr;
    int inkLeft = width, inkTop = height, inkRight = 0, inkBottom = 0;
    for (int y = 0; plain && y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const uint32_t p = row[x];
            if (((p >> 16) & 0xFF) != (p >> 24) || (p & 0xFFFF) != 0) {
                plain = false;
                break;
            }
            if (p) {
                inkLeft = std::min(inkLeft, x), inkRight = std::max(inkRight, x + 1);
                inkTop = std::min(inkTop, y), inkBottom = std::max(inkBottom, y + 1);
            }
        }
    }
    if (plain) {
        mask.plain = true;
        if (inkRight > inkLeft) {
            mask.left = left + inkLeft;
            mask.top = top + inkTop;
            mask.width = inkRight - inkLeft;
            mask.height = inkBottom - inkTop;
            mask.coverage.resize(static_cast<size_t>(mask.width) * mask.height);
            for (int y = 0; y < mask.height; ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(inkTop + y) * stride);
                for (int x = 0; x < mask.width; ++x)
                    mask.coverage[static_cast<size_t>(y) * mask.width + x] = static_cast<uint8_t>(row[inkLeft + x] >> 24);
            }
            fonts.maskBytes += mask.coverage.size() + sizeof(GlyphMask);
        }
    }
    return mask;
}

uint64_t MaskEra() { return Fonts().maskEra; }

size_t MasksKept() { return Fonts().masks.size(); }

}  // namespace detail

size_t DrawnGlyphsKept() { return detail::MasksKept(); }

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
