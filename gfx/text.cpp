#include "gfx/text.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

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
    // Drawn glyphs by font, glyph and phase (the fonts are among heldFonts); most of them are
    // also in the store shared by all threads, which names the fonts by `sharedFaces`.
    std::unordered_map<MaskKey, std::shared_ptr<const GlyphMask>, MaskKeyHash> masks;
    std::unordered_map<::PangoFont*, uint32_t> sharedFaces;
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
        sharedFaces.clear();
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
// Coverage bytes the store shared by all threads holds by default.
constexpr size_t kSharedMaskBytes = 24u << 20;

namespace {

// What a mask costs the stores besides its coverage.
size_t MaskBytes(const GlyphMask& mask) { return mask.coverage.size() + sizeof(GlyphMask) + 64; }

// A drawn glyph in the shared store: the font by the store's name for it (see FaceIdentity),
// the glyph and its phases.
struct SharedKey {
    uint32_t face;
    uint32_t phase;
    unsigned long glyph;
    bool operator==(const SharedKey&) const = default;
};
struct SharedKeyHash {
    size_t operator()(const SharedKey& k) const {
        uint64_t h = (static_cast<uint64_t>(k.face) << 40) ^ (static_cast<uint64_t>(k.phase) << 24) ^ k.glyph;
        h *= 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

// Drawn glyphs shared by every thread. A thread that needs a glyph it has not drawn looks here
// before drawing it, and helpers put the glyphs of text about to be shown here ahead of the
// paint. The masks never change once in; a thread that found one holds it (shared), so
// dropping it from here frees nothing under a reader. The store is split into shards, each
// with its own lock held only for a lookup or an insertion.
//
// Bound: past `bound` coverage bytes the masks asked for least recently are dropped until
// three quarters of the bound are left (a mask put in or found is "asked for").
class SharedGlyphStore {
public:
    std::shared_ptr<const GlyphMask> Find(const SharedKey& key) {
        Shard& shard = ShardOf(key);
        std::lock_guard lock(shard.lock);
        auto it = shard.entries.find(key);
        if (it == shard.entries.end()) return nullptr;
        it->second.used = ++m_clock;
        m_found.fetch_add(1, std::memory_order_relaxed);
        return it->second.mask;
    }

    // Puts `mask` in unless another thread was first; returns the mask kept.
    std::shared_ptr<const GlyphMask> Put(const SharedKey& key, std::shared_ptr<const GlyphMask> mask) {
        const size_t bytes = MaskBytes(*mask);
        {
            Shard& shard = ShardOf(key);
            std::lock_guard lock(shard.lock);
            auto [it, made] = shard.entries.try_emplace(key);
            it->second.used = ++m_clock;
            if (!made) return it->second.mask;
            it->second.mask = std::move(mask);
            it->second.bytes = bytes;
            m_made.fetch_add(1, std::memory_order_relaxed);
            m_count.fetch_add(1, std::memory_order_relaxed);
            if (m_bytes.fetch_add(bytes) + bytes <= m_bound.load()) return it->second.mask;
            mask = it->second.mask;
        }
        Evict();
        return mask;
    }

    // The store's name for a font identity; the same identity gets the same name in every
    // thread.
    uint32_t FaceName(const std::string& identity) {
        std::lock_guard lock(m_facesLock);
        auto [it, made] = m_faces.try_emplace(identity, static_cast<uint32_t>(m_faces.size() + 1));
        return it->second;
    }

    void SetBound(size_t bytes) {
        m_bound = bytes ? bytes : kSharedMaskBytes;
        if (m_bytes.load() > m_bound.load()) Evict();
    }

    SharedGlyphStats Stats() const {
        SharedGlyphStats out;
        out.glyphs = m_count.load();
        out.bytes = m_bytes.load();
        out.bound = m_bound.load();
        out.made = m_made.load();
        out.found = m_found.load();
        out.dropped = m_dropped.load();
        return out;
    }

private:
    static constexpr size_t kShards = 16;
    struct Entry {
        std::shared_ptr<const GlyphMask> mask;
        uint64_t used = 0;
        size_t bytes = 0;
    };
    struct Shard {
        std::mutex lock;
        std::unordered_map<SharedKey, Entry, SharedKeyHash> entries;
    };
    Shard& ShardOf(const SharedKey& key) { return m_shards[SharedKeyHash()(key) >> 7 & (kShards - 1)]; }

    // Drops the masks asked for least recently until three quarters of the bound are left. One
    // thread drops at a time; a thread that finds the store over its bound meanwhile waits for
    // it and drops more only if still needed.
    void Evict() {
        std::lock_guard evicting(m_evictLock);
        if (m_bytes.load() <= m_bound.load()) return;  // another thread dropped enough meanwhile
        struct Old {
            uint64_t used;
            size_t shard;
            SharedKey key;
        };
        std::vector<Old> all;
        for (size_t i = 0; i < kShards; ++i) {
            std::lock_guard lock(m_shards[i].lock);
            for (const auto& [key, entry] : m_shards[i].entries) all.push_back({entry.used, i, key});
        }
        std::sort(all.begin(), all.end(), [](const Old& a, const Old& b) { return a.used < b.used; });
        const size_t target = m_bound.load() / 4 * 3;
        for (const Old& old : all) {
            if (m_bytes.load() <= target) break;
            Shard& shard = m_shards[old.shard];
            std::lock_guard lock(shard.lock);
            auto it = shard.entries.find(old.key);
            // A mask asked for since the list was made stays.
            if (it == shard.entries.end() || it->second.used != old.used) continue;
            m_bytes.fetch_sub(it->second.bytes);
            m_count.fetch_sub(1, std::memory_order_relaxed);
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            shard.entries.erase(it);
        }
    }

    std::array<Shard, kShards> m_shards;
    std::atomic<uint64_t> m_clock{0};
    std::atomic<size_t> m_bytes{0}, m_count{0}, m_bound{kSharedMaskBytes};
    std::atomic<uint64_t> m_made{0}, m_found{0}, m_dropped{0};
    std::mutex m_evictLock;
    std::mutex m_facesLock;
    std::unordered_map<std::string, uint32_t> m_faces;
};

// Never destroyed: threads may still draw while the program ends.
SharedGlyphStore& SharedStore() {
    static SharedGlyphStore* store = new SharedGlyphStore;
    return *store;
}

// What decides how a font's glyphs are drawn, the same in every thread: the font file, face
// and everything the font's resolved pattern says (size, weight, synthetic bold and slant,
// hinting, smoothing), with the drawing's matrices and options. Empty when the font is not
// one the store can name (its glyphs stay with the thread).
std::string FaceIdentity(::PangoFont* font, cairo_scaled_font_t* scaled) {
    if (!PANGO_IS_FC_FONT(font)) return {};
    FcPattern* resolved = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
    if (!resolved) return {};
    FcPattern* pattern = FcPatternDuplicate(resolved);
    if (!pattern) return {};
    // The characters and languages the face covers add nothing to how a glyph looks.
    FcPatternDel(pattern, FC_CHARSET);
    FcPatternDel(pattern, FC_LANG);
    FcChar8* text = FcNameUnparse(pattern);
    FcPatternDestroy(pattern);
    if (!text) return {};
    std::string identity(reinterpret_cast<const char*>(text));
    std::free(text);
    cairo_matrix_t fm, ctm;
    cairo_scaled_font_get_font_matrix(scaled, &fm);
    cairo_scaled_font_get_ctm(scaled, &ctm);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_scaled_font_get_font_options(scaled, options);
    char drawn[512];
    const char* variations = cairo_font_options_get_variations(options);
    std::snprintf(drawn, sizeof drawn, "|%.17g %.17g %.17g %.17g|%.17g %.17g %.17g %.17g|%d %d %d %d|%s", fm.xx, fm.yx,
                  fm.xy, fm.yy, ctm.xx, ctm.yx, ctm.xy, ctm.yy, static_cast<int>(cairo_font_options_get_antialias(options)),
                  static_cast<int>(cairo_font_options_get_subpixel_order(options)),
                  static_cast<int>(cairo_font_options_get_hint_style(options)),
                  static_cast<int>(cairo_font_options_get_hint_metrics(options)), variations ? variations : "");
    cairo_font_options_destroy(options);
    return identity + drawn;
}

// The shared store's name for a font of the calling thread; 0 when it has none.
uint32_t SharedFaceOf(ThreadFonts& fonts, ::PangoFont* font, cairo_scaled_font_t* scaled) {
    auto [it, made] = fonts.sharedFaces.try_emplace(font, 0);
    if (made) {
        const std::string identity = FaceIdentity(font, scaled);
        if (!identity.empty()) it->second = SharedStore().FaceName(identity);
    }
    return it->second;
}

// Draws a glyph's mask on the calling thread (see GlyphMask).
std::shared_ptr<GlyphMask> MakeMask(ThreadFonts& fonts, cairo_scaled_font_t* scaled, unsigned long glyph, int phaseX,
                                    int phaseY) {
    auto out = std::make_shared<GlyphMask>();
    GlyphMask& mask = *out;
    // The library draws the glyph in pure red onto a clear block with room around its ink; the
    // block's alpha is the coverage when every pixel is red at its own alpha, and anything else
    // (colour, subpixel smoothing) leaves the glyph to the library.
    const double fx = static_cast<double>(phaseX) / kGlyphPhases, fy = static_cast<double>(phaseY) / kGlyphPhases;
    cairo_glyph_t one{glyph, 0, 0};
    cairo_text_extents_t ink;
    cairo_scaled_font_glyph_extents(scaled, &one, 1, &ink);
    if (ink.width <= 0 || ink.height <= 0) {
        mask.plain = true;  // nothing to draw (a space)
        return out;
    }
    const int left = static_cast<int>(std::floor(ink.x_bearing + fx)) - 2;
    const int top = static_cast<int>(std::floor(ink.y_bearing + fy)) - 2;
    const int width = static_cast<int>(std::ceil(ink.x_bearing + ink.width + fx)) + 2 - left;
    const int height = static_cast<int>(std::ceil(ink.y_bearing + ink.height + fy)) + 2 - top;
    if (width <= 0 || height <= 0 || width > 2048 || height > 2048) return out;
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
        return out;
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
        }
    }
    return out;
}

// A glyph's mask from the shared store, or drawn now by the calling thread (and put in the
// store when the font has a name there); `made` counts a mask drawn now.
std::shared_ptr<const GlyphMask> SharedMaskOf(ThreadFonts& fonts, ::PangoFont* font, unsigned long glyph, int phaseX,
                                              int phaseY, size_t* made = nullptr) {
    static const auto none = std::make_shared<const GlyphMask>();
    cairo_scaled_font_t* scaled = font ? pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font)) : nullptr;
    if (!scaled || cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) return none;
    const uint32_t face = SharedFaceOf(fonts, font, scaled);
    const SharedKey key{face, static_cast<uint32_t>(phaseX * kGlyphPhases + phaseY), glyph};
    if (face)
        if (auto found = SharedStore().Find(key)) return found;
    std::shared_ptr<const GlyphMask> mask = MakeMask(fonts, scaled, glyph, phaseX, phaseY);
    if (made) ++*made;
    return face ? SharedStore().Put(key, std::move(mask)) : mask;
}

// Where a glyph's origin at x, y (pixels) falls in steps of 1/kGlyphPhases, and its phases.
inline long long RoundToWhole(double v) {
    const double up = v + 0.5;
    long long whole = static_cast<long long>(up);
    if (static_cast<double>(whole) > up) --whole;
    return whole;
}

}  // namespace

const GlyphMask& GlyphMaskOf(::PangoFont* font, unsigned long glyph, int phaseX, int phaseY) {
    ThreadFonts& fonts = Fonts();
    if (fonts.maskBytes > kMaskBytesKept) fonts.DropMasks();
    auto [it, made] = fonts.masks.try_emplace(MaskKey{font, glyph, phaseX, phaseY});
    if (made) {
        it->second = SharedMaskOf(fonts, font, glyph, phaseX, phaseY);
        fonts.maskBytes += MaskBytes(*it->second);
    }
    return *it->second;
}

size_t PrepareGlyphs(std::u16string_view run, const FontSpec& spec, const double* xs, double y) {
    if (run.empty() || !xs || spec.underline || spec.strikeOut) return 0;
    ThreadFonts& fonts = Fonts();
    FontGlyphs* table = GlyphTableOf(nullptr, FromSpec(spec));
    size_t made = 0;
    for (size_t i = 0; i < run.size(); ++i) {
        const size_t at = i;
        const CharacterGlyphs& character = table->Of(nullptr, NextCharacter(run, i));
        if (character.viaLayout) continue;
        for (const CharacterGlyph& g : character.glyphs) {
            const double gx = (xs[at] + g.dx) * kGlyphPhases, gy = (y + g.dy) * kGlyphPhases;
            if (!(std::abs(gx) < 1e12 && std::abs(gy) < 1e12)) continue;
            const int px = static_cast<int>(RoundToWhole(gx) & (kGlyphPhases - 1));
            const int py = static_cast<int>(RoundToWhole(gy) & (kGlyphPhases - 1));
            SharedMaskOf(fonts, g.font, g.glyph, px, py, &made);
        }
    }
    return made;
}

uint64_t MaskEra() { return Fonts().maskEra; }

size_t MasksKept() { return Fonts().masks.size(); }

}  // namespace detail

size_t DrawnGlyphsKept() { return detail::MasksKept(); }

size_t PrepareGlyphs(std::u16string_view run, const FontSpec& font, const double* xs, double y) {
    return detail::PrepareGlyphs(run, font, xs, y);
}

SharedGlyphStats SharedGlyphs() { return detail::SharedStore().Stats(); }

void SetSharedGlyphBound(size_t bytes) { detail::SharedStore().SetBound(bytes); }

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
