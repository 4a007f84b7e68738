#pragma once
// Text in a chosen font for any thread: a font description, a measurer of single characters
// (one UTF-16 unit, or a surrogate pair as one glyph) and the drawing of runs into a Surface
// (Surface::draw_text). The Pango measurer and Surface use the same font setup, one font map
// per thread and 96 dpi, so what is measured is what is drawn, and point sizes give the
// pixel sizes the reflow layouts expect (10 pt = 13.3 px).
//
// FixedTextMeasurer gives the same numbers on every machine, for tests of layouts.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gfx/gfx_export.h"

namespace gfx {

struct FontSpec {
    std::string face;    // family name (fontconfig substitutes missing ones); empty: "Sans"
    int size = 100;      // tenths of a point
    int weight = 400;    // 400 regular, 700 bold
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    bool operator==(const FontSpec&) const = default;
};

struct TextExtent {
    int width = 0;
    int height = 0;
    bool operator==(const TextExtent&) const = default;
};

// UTF-16 to UTF-8 (the platform's conversion); a lone surrogate becomes U+FFFD.
QUORVANE_GFX_API std::string Utf16ToUtf8(std::u16string_view text);

// One character's extent in the calling thread's Pango fonts: `unit`, or the surrogate pair
// (unit, low) as one glyph.
QUORVANE_GFX_API TextExtent MeasureCharacter(const FontSpec& font, char16_t unit, char16_t low = 0);

// How many drawn glyphs (a glyph's coverage at one position between pixels) the calling
// thread keeps for Surface::draw_text_at; for tests and diagnostics.
QUORVANE_GFX_API size_t DrawnGlyphsKept();

// Drawing ahead of the paint: makes the glyphs Surface::draw_text_at would draw for `run` at
// `xs` and `y` (on a surface at scale 1, moved by whole pixels) and puts them in the store of
// drawn glyphs shared by all threads, where a painting thread finds them instead of drawing
// them itself. Returns how many glyphs were drawn now (the others were in the store). For
// helper threads that know what the paint will show next.
QUORVANE_GFX_API size_t PrepareGlyphs(std::u16string_view run, const FontSpec& font, const double* xs, double y);

// The store of drawn glyphs shared by all threads. It keeps at most `bound` bytes of
// coverage: past it, the glyphs asked for least recently are dropped until three quarters of
// the bound are left. A thread keeps the glyphs it has used in its own store as well, so a
// glyph dropped here stays drawable where it is in use.
struct SharedGlyphStats {
    size_t glyphs = 0, bytes = 0, bound = 0;
    uint64_t made = 0;     // glyphs put in by the thread that drew them
    uint64_t found = 0;    // lookups answered from the store
    uint64_t dropped = 0;  // glyphs dropped to stay within the bound
};
QUORVANE_GFX_API SharedGlyphStats SharedGlyphs();
// A new bound in bytes (0: the default, 24 MB); glyphs past it are dropped now.
QUORVANE_GFX_API void SetSharedGlyphBound(size_t bytes);

// What measures characters for a layout: Pango, or a fixed table in tests. (Kept in this
// header: each module has its own copy of these small classes.)
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // The advance and line height of one character: `unit`, or the pair (unit, low) when
    // `low` is given. Safe from any thread.
    virtual TextExtent Measure(const FontSpec& font, char16_t unit, char16_t low = 0) = 0;
};

class PangoTextMeasurer final : public TextMeasurer {
public:
    TextExtent Measure(const FontSpec& font, char16_t unit, char16_t low = 0) override {
        return MeasureCharacter(font, unit, low);
    }
};

// The Pango measurer; it keeps no state of its own.
inline TextMeasurer& PangoMeasurer() {
    static PangoTextMeasurer measurer;
    return measurer;
}

// ASCII 8 x 16 pixels, a space 4 x 16, anything above U+007F 16 x 16 (a surrogate pair is
// one 16 x 16 glyph); the font does not matter. Counts its calls.
class FixedTextMeasurer final : public TextMeasurer {
public:
    TextExtent Measure(const FontSpec&, char16_t unit, char16_t low = 0) override {
        m_calls.fetch_add(1, std::memory_order_relaxed);
        if (low) return {16, 16};
        if (unit == u' ') return {4, 16};
        if (unit < 0x80) return {8, 16};
        return {16, 16};
    }
    int Calls() const { return m_calls.load(); }

private:
    std::atomic<int> m_calls{0};
};

}  // namespace gfx
