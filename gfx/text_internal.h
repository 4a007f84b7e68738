#pragma once
// The one Pango setup behind Surface's text calls and the Pango measurer (gfx only).
#include <cstdint>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "gfx/text.h"

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoFont PangoFont;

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

// One glyph of a character as a layout of that character alone draws it: its font and its
// place from the layout's top-left corner.
struct GlyphMask;
struct CharacterGlyph {
    ::PangoFont* font = nullptr;
    unsigned long glyph = 0;
    double dx = 0, dy = 0;
    // The drawn glyph last used for it (at `maskPhase`), while the thread's drawn glyphs are
    // still those of `maskEra` (see MaskEra).
    mutable const GlyphMask* mask = nullptr;
    mutable int maskPhase = -1;
    mutable uint64_t maskEra = 0;
};
// A character's glyphs; `viaLayout` when they are not drawn as plain glyphs (a missing
// glyph's box, right-to-left text), and the character goes through its layout.
struct CharacterGlyphs {
    bool viaLayout = false;
    std::vector<CharacterGlyph> glyphs;
};

// The glyphs of the characters of one font on surfaces of one transformation, found once
// each (by a layout of the character alone) and kept by the calling thread.
class FontGlyphs {
public:
    const CharacterGlyphs& Of(cairo_t* cr, uint32_t codePoint);
    size_t Size() const { return m_characters.size(); }

private:
    friend FontGlyphs* GlyphTableOf(cairo_t* cr, const PangoFont& font);
    PangoFont m_font;
    std::unordered_map<uint32_t, CharacterGlyphs> m_characters;
    // The characters of the first plane found again without hashing: 256 blocks of 256.
    std::vector<std::unique_ptr<std::array<const CharacterGlyphs*, 256>>> m_blocks;
};

// The calling thread's table for `font` drawn on `cr`; valid until the next call (the tables
// are dropped when they grow past a bound).
FontGlyphs* GlyphTableOf(cairo_t* cr, const PangoFont& font);

// Where a glyph may sit between whole pixels, in steps of 1/kGlyphPhases on each axis.
constexpr int kGlyphPhases = 16;

// A glyph's coverage as the graphics library draws it in grey, drawn once and kept by the
// calling thread: `width` x `height` coverage bytes whose top-left pixel lies (left, top)
// from the whole pixel the glyph's origin falls on. `plain` is false when the glyph is not a
// plain coverage (a colour glyph, subpixel smoothing, a font without outlines): such glyphs
// are drawn by the library every time.
struct GlyphMask {
    bool plain = false;
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> coverage;
};

// The calling thread's mask of `glyph` in `font` (a font held by the glyph tables, made for
// surfaces without scaling) at the given phases, found in the thread's own store, else in the
// store shared by all threads, else drawn now; valid until the thread drops its masks (see
// MaskEra).
const GlyphMask& GlyphMaskOf(::PangoFont* font, unsigned long glyph, int phaseX, int phaseY);
// Changes whenever the calling thread drops its drawn glyphs (masks found before are gone).
uint64_t MaskEra();

// The character starting at run[i] of a UTF-16 run; i steps past the second half of a pair. A
// lone half of a pair reads as the replacement character.
inline uint32_t NextCharacter(std::u16string_view run, size_t& i) {
    uint32_t c = run[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < run.size() && run[i + 1] >= 0xDC00 && run[i + 1] <= 0xDFFF)
        return 0x10000 + ((c - 0xD800) << 10) + (run[++i] - 0xDC00);
    return c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c;
}

}  // namespace gfx::detail
