#pragma once
// A drawing surface: a Cairo image surface (32-bit ARGB, premultiplied) with Pango text laid
// out at 96 dpi; text sizes are given in pixels. Usable on any thread; a window's paint handler
// only paints the finished surface.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/gfx_export.h"
#include "gfx/text.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace gfx {

class Surface;

// Plain text runs gathered on a surface, to be composed over a paper colour later (see
// Surface::gather_text_at and Surface::compose_text). Belongs to the thread that gathers.
class QUORVANE_GFX_API GatheredText {
public:
    GatheredText() = default;
    GatheredText(const GatheredText&) = delete;
    GatheredText& operator=(const GatheredText&) = delete;

    void clear();
    bool empty() const { return m_glyphs.empty(); }
    size_t glyphs() const { return m_glyphs.size(); }

private:
    friend class Surface;
    // A glyph's coverage (`width` x `height` bytes, kept by the calling thread) with its
    // top-left pixel at (x, y), in a premultiplied colour.
    struct Glyph {
        const uint8_t* coverage;
        int x, y, width, height;
        uint32_t colour;
    };
    std::vector<Glyph> m_glyphs;
    const Surface* m_surface = nullptr;
    uint64_t m_era = 0;
};

// Sizes and drawing coordinates are logical pixels. A surface made for a screen of a higher
// content scale holds `scale` device pixels for each logical one (Cairo's device scale), so
// text and pictures drawn into it are sharp there; row() and pixel() address device pixels.
class QUORVANE_GFX_API Surface {
public:
    // Null for a size of zero or below, a scale outside 1 to 8, or when memory runs out.
    static std::unique_ptr<Surface> create(int width, int height, double scale = 1.0);
    // A surface drawing straight into pixels it does not own (32-bit, rows `stride` bytes
    // apart, read and written as premultiplied ARGB), which must outlive it: a picture drawn
    // where it is kept, without a copy. Null when the stride does not suit Cairo (it must be
    // the width's own, width x 4 bytes) or the size is of no size or too large.
    static std::unique_ptr<Surface> over(uint32_t* pixels, int width, int height, int stride);
    // A surface in memory that `target` (a window's surface on an X display) reads without a
    // copy: painting it there hands the server its pixels as they lie (shared memory) instead
    // of converting them into a buffer of their own first. Null for any other target or when
    // the display offers no such memory. It talks to the display: only the thread that paints
    // the window may use it, and flush() waits while the server may still be reading it.
    static std::unique_ptr<Surface> for_target(cairo_surface_t* target, int width, int height, double scale = 1.0);
    // Whether the surface came from for_target.
    bool shared_with_target() const { return m_sharedWithTarget; }
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    double scale() const { return m_scale; }
    int pixel_width() const;
    int pixel_height() const;
    int stride() const;
    // Device pixels after flush(); call mark_dirty() after writing them directly.
    uint32_t* row(int y);
    uint32_t pixel(int x, int y);
    void flush();
    void mark_dirty();

    cairo_surface_t* native() const { return m_surface; }
    cairo_t* context() const { return m_cr; }

    // Colours are 0xAARRGGBB (not premultiplied).
    void clear(uint32_t argb);
    void fill_rect(double x, double y, double w, double h, uint32_t argb);
    void stroke_rect(double x, double y, double w, double h, double lineWidth, uint32_t argb);
    // Draws a block of 0xAARRGGBB pixels (rows `stride` bytes apart) scaled into the target
    // rectangle. Opaque pixels are drawn as they are.
    void draw_pixels(const uint32_t* pixels, int width, int height, int stride, double x, double y,
                     double targetWidth, double targetHeight, bool opaque = true);
    // Text in a font family at a pixel size; returns the text's width and height.
    void draw_text(const std::string& utf8, const std::string& family, double pixelSize,
                   uint32_t argb, double x, double y, bool bold = false);
    void measure_text(const std::string& utf8, const std::string& family, double pixelSize,
                      int* width, int* height, bool bold = false);
    // A run of UTF-16 text in a font (gfx/text.h) with its top-left corner at (x, y), and its
    // extent; the same setup the Pango measurer uses, so drawn runs match measured ones.
    void draw_text(std::u16string_view run, const FontSpec& font, uint32_t argb, double x, double y);
    TextExtent measure_text(std::u16string_view run, const FontSpec& font);
    // A run of UTF-16 text in one font with its top at y and each character's left edge at
    // its own x (`xs` holds one per UTF-16 unit; a low surrogate's entry is not read): one
    // shaping and one glyph draw for the whole run, every character where drawing it alone at
    // its x puts it. Runs that do not map onto their glyphs character by character (right-to-
    // left text, clusters of several characters, missing glyphs, underlined or struck fonts)
    // are drawn a character at a time. Plain glyphs come from the coverage the calling thread
    // keeps of each glyph (drawn once by the library, in grey, at each sixteenth of a pixel it
    // is asked for) and are blended straight into the pixels; colour glyphs, scaled surfaces,
    // transformed contexts and clips other than whole-pixel rectangles leave them to the library.
    void draw_text_at(std::u16string_view run, const FontSpec& font, uint32_t argb, const double* xs, double y);
    // The run as draw_text_at would draw it here, gathered into `text` for compose_text. False,
    // with nothing gathered, when draw_text_at would leave any of its glyphs to the library or
    // the surface's clip is not the whole surface. The context must stay as it is until the
    // text is composed.
    bool gather_text_at(GatheredText& text, std::u16string_view run, const FontSpec& font, uint32_t argb,
                        const double* xs, double y);
    // What clear(paper) (an opaque colour) and then draw_text_at for each gathered run leave,
    // pixel for pixel, composed a few rows at a time in a buffer that stays in the processor's
    // cache: each row is written out once, into this surface and, when `also` is given, into
    // `also` at that row + alsoTop (where it falls inside it, as many pixels as both have).
    // False, with nothing drawn, when the gathering was made on another surface or the calling
    // thread has let go of glyphs gathered since (see draw_text_at). With `here` false the rows
    // go into `also` only and this surface keeps what it held (it only gave the gathering its
    // place); false then without `also`. Empties `text`.
    bool compose_text(GatheredText& text, uint32_t paper, Surface* also = nullptr, int alsoTop = 0, bool here = true);

    // The device pixels of `from` (an opaque surface) into this surface, its top row at device
    // row `top` here, where they fall inside it (as many pixels a row as both have): written
    // out past the cache as compose_text writes its rows.
    void put_rows(Surface& from, int top);

private:
    Surface() = default;
    // Takes `s` over (destroyed when it is in error: null then) with its device scale.
    static std::unique_ptr<Surface> adopt(cairo_surface_t* s, int width, int height, double scale);
    cairo_surface_t* m_surface = nullptr;
    cairo_t* m_cr = nullptr;
    int m_width = 0;
    int m_height = 0;
    double m_scale = 1.0;
    bool m_sharedWithTarget = false;
};

}  // namespace gfx
