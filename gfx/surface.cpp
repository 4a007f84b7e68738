#include "gfx/surface.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "gfx/text_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// A surface's size in device pixels; false for no size, a scale outside 1 to 8 or more than
// the drawing library takes.
bool DevicePixels(int width, int height, double scale, int& pw, int& ph) {
    if (width <= 0 || height <= 0 || !(scale >= 1.0 && scale <= 8.0)) return false;
    const double w = std::ceil(width * scale), h = std::ceil(height * scale);
    if (w > 32767 || h > 32767) return false;
    pw = static_cast<int>(w), ph = static_cast<int>(h);
    return true;
}

}  // namespace

std::unique_ptr<Surface> Surface::adopt(cairo_surface_t* s, int width, int height, double scale) {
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

std::unique_ptr<Surface> Surface::create(int width, int height, double scale) {
    int pw = 0, ph = 0;
    if (!DevicePixels(width, height, scale, pw, ph)) return nullptr;
    return adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph), width, height, scale);
}

std::unique_ptr<Surface> Surface::for_target(cairo_surface_t* target, int width, int height, double scale) {
    int pw = 0, ph = 0;
    if (!target || cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_XLIB || !DevicePixels(width, height, scale, pw, ph))
        return nullptr;
    cairo_surface_t* s = cairo_surface_create_similar_image(target, CAIRO_FORMAT_ARGB32, pw, ph);
    // The display's memory is an image surface like any other; anything else is no use here.
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS &&
        (cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE || !cairo_image_surface_get_data(s))) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    std::unique_ptr<Surface> out = adopt(s, width, height, scale);
    if (out) out->m_sharedWithTarget = true;
    return out;
}

std::unique_ptr<Surface> Surface::over(uint32_t* pixels, int width, int height, int stride) {
    if (!pixels || width <= 0 || height <= 0 || width > 32767 || height > 32767) return nullptr;
    if (stride != cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width)) return nullptr;
    return adopt(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32,
                                                     width, height, stride),
                 width, height, 1.0);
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

namespace {

// x * a / 255 on each byte of x, rounded as the library's compositor rounds.
inline uint32_t MulBytes(uint32_t x, uint32_t a) {
    uint32_t rb = (x & 0xFF00FFu) * a + 0x800080u;
    rb = ((rb + ((rb >> 8) & 0xFF00FFu)) >> 8) & 0xFF00FFu;
    uint32_t ag = ((x >> 8) & 0xFF00FFu) * a + 0x800080u;
    ag = (ag + ((ag >> 8) & 0xFF00FFu)) & 0xFF00FF00u;
    return rb | ag;
}

// The colour premultiplied, as the surface holds it.
uint32_t Premultiplied(uint32_t argb) {
    const uint32_t a = argb >> 24;
    return a == 255 ? argb : (MulBytes(argb | 0xFF000000u, a) & 0x00FFFFFFu) | (a << 24);
}

// Whole-pixel rectangles a glyph mask may be written into.
struct PixelBox {
    int left, top, right, bottom;
};

// The nearest whole number (halves upwards) of a value well within the range of long long.
inline long long RoundToWhole(double v) {
    const double up = v + 0.5;
    long long whole = static_cast<long long>(up);
    if (static_cast<double>(whole) > up) --whole;
    return whole;
}

// A kept glyph at (gx, gy) in glyph-phase units: the drawn mask of its phase (looked up again
// when the phase or the thread's drawn glyphs changed), the pixel the mask starts at, and the
// era of drawn glyphs the mask belongs to.
struct PlacedMask {
    const detail::GlyphMask* mask;
    long long ox, oy;
    uint64_t era;
};
PlacedMask PlaceKeptGlyph(const detail::CharacterGlyph& g, double gx, double gy, uint64_t era) {
    const long long qx = RoundToWhole(gx), qy = RoundToWhole(gy);
    const long long px = qx & (detail::kGlyphPhases - 1), py = qy & (detail::kGlyphPhases - 1);
    const int phase = static_cast<int>(px * detail::kGlyphPhases + py);
    if (!g.mask || g.maskPhase != phase || g.maskEra != era) {
        g.mask = &detail::GlyphMaskOf(g.font, g.glyph, static_cast<int>(px), static_cast<int>(py));
        g.maskPhase = phase;
        g.maskEra = detail::MaskEra();
    }
    return {g.mask, (qx - px) / detail::kGlyphPhases + g.mask->left, (qy - py) / detail::kGlyphPhases + g.mask->top,
            g.maskEra};
}

// The colour through coverage over one pixel (source over).
inline uint32_t OverPixel(uint32_t dst, uint32_t colour, uint32_t m) {
    const uint32_t src = m == 255 ? colour : MulBytes(colour, m);
    return src + MulBytes(dst, 255 - (src >> 24));
}

#if defined(__SSE2__)
// x * m / 255 on 16-bit lanes, rounded as MulBytes rounds: with t = x * m + 128,
// (t + (t >> 8)) >> 8 is the high half of t * 257 for every product of two bytes.
inline __m128i MulLanes(__m128i x, __m128i m) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, m), _mm_set1_epi16(0x80));
    return _mm_mulhi_epu16(t, _mm_set1_epi16(0x101));
}

// Two pixels' worth of OverPixel on 16-bit lanes: `m` holds each pixel's coverage in its four
// lanes, `colour` the colour in both halves.
inline __m128i OverLanes(__m128i dst, __m128i colour, __m128i m) {
    const __m128i src = MulLanes(colour, m);
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(src, 0xFF), 0xFF);
    return _mm_add_epi16(src, MulLanes(dst, _mm_sub_epi16(_mm_set1_epi16(255), alpha)));
}
#endif

// The colour through a glyph's coverage (`width` x `height` bytes, its top-left pixel at x0,
// y0) over the pixels (source over), within `box`; pixel row y lies at data + (y - rowBase) *
// stride.
void CompositeMask(unsigned char* data, int stride, int rowBase, const PixelBox& box, const uint8_t* coverage,
                   int width, int height, int x0, int y0, uint32_t colour) {
    const int left = std::max(box.left, x0), right = std::min(box.right, x0 + width);
    const int top = std::max(box.top, y0), bottom = std::min(box.bottom, y0 + height);
    if (left >= right || top >= bottom) return;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i colourLanes = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(colour)), zero);
    // Four pixels at x through their coverage bytes `four` (a pixel under no coverage keeps
    // its value exactly: x * 255 / 255 rounds back to x).
    auto overFour = [&](uint32_t* at, uint32_t four) {
        __m128i m = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), zero);
        m = _mm_unpacklo_epi16(m, m);
        const __m128i mLow = _mm_unpacklo_epi32(m, m), mHigh = _mm_unpackhi_epi32(m, m);
        const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i low = OverLanes(_mm_unpacklo_epi8(dst, zero), colourLanes, mLow);
        const __m128i high = OverLanes(_mm_unpackhi_epi8(dst, zero), colourLanes, mHigh);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(low, high));
    };
#endif
    for (int y = top; y < bottom; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y - rowBase) * stride);
        const uint8_t* cover = coverage + static_cast<size_t>(y - y0) * width;
        int x = left;
#if defined(__SSE2__)
        for (; x + 4 <= right; x += 4) {
            uint32_t four;
            std::memcpy(&four, cover + (x - x0), 4);
            if (four) overFour(row + x, four);
        }
        // The last pixels of the row go four at a time too, with no coverage past the glyph,
        // where the box has room for four.
        if (x < right && x + 4 <= box.right) {
            const uint8_t* c = cover + (x - x0);
            const int n = right - x;
            const uint32_t four = c[0] | (n > 1 ? uint32_t{c[1]} << 8 : 0u) | (n > 2 ? uint32_t{c[2]} << 16 : 0u);
            if (four) overFour(row + x, four);
            continue;
        }
#endif
        for (; x < right; ++x)
            if (const uint32_t m = cover[x - x0]) row[x] = OverPixel(row[x], colour, m);
    }
}

// Writes a row of pixels out past the cache: rows composed elsewhere are not read back, and the
// lines written are not fetched first.
void WriteRow(uint32_t* out, const uint32_t* in, int n) {
#if defined(__SSE2__)
    int i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(out + i) & 15); ++i) _mm_stream_si32(reinterpret_cast<int*>(out + i), static_cast<int>(in[i]));
    auto four = [&](int at) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)));
    };
    for (; i + 16 <= n; i += 16) four(i), four(i + 4), four(i + 8), four(i + 12);
    for (; i + 4 <= n; i += 4) four(i);
    for (; i < n; ++i) _mm_stream_si32(reinterpret_cast<int*>(out + i), static_cast<int>(in[i]));
#else
    std::memcpy(out, in, static_cast<size_t>(n) * 4);
#endif
}

// WriteRow, leaving `in` filled with `colour` for the next rows.
void WriteRowAndFill(uint32_t* out, uint32_t* in, int n, uint32_t colour) {
#if defined(__SSE2__)
    int i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(out + i) & 15); ++i) {
        _mm_stream_si32(reinterpret_cast<int*>(out + i), static_cast<int>(in[i]));
        in[i] = colour;
    }
    const __m128i fill = _mm_set1_epi32(static_cast<int>(colour));
    auto four = [&](int at) {
        auto* from = reinterpret_cast<__m128i*>(in + at);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + at), _mm_loadu_si128(from));
        _mm_storeu_si128(from, fill);
    };
    for (; i + 16 <= n; i += 16) four(i), four(i + 4), four(i + 8), four(i + 12);
    for (; i + 4 <= n; i += 4) four(i);
    for (; i < n; ++i) {
        _mm_stream_si32(reinterpret_cast<int*>(out + i), static_cast<int>(in[i]));
        in[i] = colour;
    }
#else
    std::memcpy(out, in, static_cast<size_t>(n) * 4);
    std::fill_n(in, n, colour);
#endif
}

// Rows composed at a time by Surface::compose_text: a block of a wide surface's rows that the
// processor's first-level cache holds beside the glyphs' coverage.
constexpr int kComposedRows = 4;

}  // namespace

void GatheredText::clear() {
    m_glyphs.clear();
    m_surface = nullptr;
    m_era = 0;
}

void Surface::draw_text_at(std::u16string_view run, const FontSpec& spec, uint32_t argb, const double* xs, double y) {
    if (run.empty() || !xs) return;
    const detail::PangoFont font = detail::FromSpec(spec);
    detail::FontGlyphs* table = spec.underline || spec.strikeOut ? nullptr : detail::GlyphTableOf(m_cr, font);
    // Plain glyphs come from the thread's drawn glyphs, written straight into the pixels, when
    // the context only moves what it draws (no scaling, no group, source over) and its clip is
    // whole-pixel rectangles; otherwise, and for glyphs that are not plain coverage, the
    // library draws them.
    std::vector<PixelBox> boxes;
    double tx = 0, ty = 0;
    bool stored = false;
    if (table && m_scale == 1.0 && cairo_get_target(m_cr) == m_surface &&
        cairo_get_operator(m_cr) == CAIRO_OPERATOR_OVER) {
        cairo_matrix_t m;
        cairo_get_matrix(m_cr, &m);
        if (m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0 && std::isfinite(m.x0) && std::isfinite(m.y0)) {
            tx = m.x0, ty = m.y0;
            cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(m_cr);
            stored = clip->status == CAIRO_STATUS_SUCCESS;
            const int pw = pixel_width(), ph = pixel_height();
            for (int i = 0; stored && i < clip->num_rectangles; ++i) {
                const cairo_rectangle_t& r = clip->rectangles[i];
                const double l = r.x + tx, t = r.y + ty, rr = l + r.width, b = t + r.height;
                auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
                if (!whole(l) || !whole(t) || !whole(rr) || !whole(b)) {
                    stored = false;
                    break;
                }
                const PixelBox box{std::max(0, static_cast<int>(std::lround(std::max(l, -1.0)))),
                                   std::max(0, static_cast<int>(std::lround(std::max(t, -1.0)))),
                                   std::min(pw, static_cast<int>(std::lround(std::min(rr, 1e9)))),
                                   std::min(ph, static_cast<int>(std::lround(std::min(b, 1e9))))};
                if (box.left < box.right && box.top < box.bottom) boxes.push_back(box);
            }
            cairo_rectangle_list_destroy(clip);
        }
    }
    const uint32_t colour = Premultiplied(argb);
    unsigned char* data = stored ? cairo_image_surface_get_data(m_surface) : nullptr;
    const int stride = stored ? cairo_image_surface_get_stride(m_surface) : 0;
    stored = stored && data;
    uint64_t era = stored ? detail::MaskEra() : 0;
    // Direct writes and the library's drawing take turns: the library's pending work is
    // finished before pixels are written, and it is told of the written ones before it draws.
    bool libraryDrew = true, written = false;
    auto beforeLibrary = [&] {
        if (written) cairo_surface_mark_dirty(m_surface);
        written = false;
        libraryDrew = true;
    };
    std::vector<cairo_glyph_t> glyphs;
    glyphs.reserve(run.size());
    PangoFont* current = nullptr;
    cairo_save(m_cr);
    auto flush = [&] {
        if (glyphs.empty()) return;
        beforeLibrary();
        if (cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(current))) {
            SetColour(m_cr, argb);
            cairo_set_scaled_font(m_cr, scaled);
            cairo_show_glyphs(m_cr, glyphs.data(), static_cast<int>(glyphs.size()));
        }
        glyphs.clear();
    };
    // The characters' glyphs are found first, and what each draw reads is fetched a few
    // characters ahead: the kept glyphs are spread over memory that painting has just
    // streamed through.
    struct Character {
        const detail::CharacterGlyphs* glyphs;
        size_t at;
        bool pair;
    };
    thread_local std::vector<Character> characters;
    characters.clear();
    for (size_t i = 0; i < run.size(); ++i) {
        const size_t at = i;
        const uint32_t c = detail::NextCharacter(run, i);
        const detail::CharacterGlyphs* character = table ? &table->Of(m_cr, c) : nullptr;
        if (character) __builtin_prefetch(character);
        characters.push_back({character, at, i != at});
    }
    const int pixelWidth = pixel_width(), pixelHeight = pixel_height();
    auto fetchAhead = [&](size_t k) {
        if (!stored) return;
        if (k + 6 < characters.size())
            if (const detail::CharacterGlyphs* ahead = characters[k + 6].glyphs)
                if (!ahead->glyphs.empty()) __builtin_prefetch(ahead->glyphs.data());
        if (k + 3 < characters.size())
            if (const detail::CharacterGlyphs* ahead = characters[k + 3].glyphs)
                if (!ahead->glyphs.empty()) {
                    const detail::CharacterGlyph& g = ahead->glyphs.front();
                    if (g.mask && g.maskEra == era && !g.mask->coverage.empty()) {
                        const detail::GlyphMask& mask = *g.mask;
                        const uint8_t* cover = mask.coverage.data();
                        const size_t size = mask.coverage.size();
                        for (size_t line = 0; line < size; line += 64) __builtin_prefetch(cover + line);
                        // The pixels it will be written over: the right end of each of its rows
                        // (what lies to the left the glyphs before it mostly brought in).
                        const double gx = xs[characters[k + 3].at] + g.dx + tx, gy = y + g.dy + ty;
                        if (std::abs(gx) < 65536 && std::abs(gy) < 65536) {
                            const int right = static_cast<int>(gx) + mask.left + mask.width - 1;
                            const int top = static_cast<int>(gy) + mask.top;
                            const int rows = std::min(top + mask.height, pixelHeight) - std::max(top, 0);
                            if (right >= 0 && right < pixelWidth)
                                for (int r = std::max(top, 0), end = r + rows; r < end; ++r)
                                    __builtin_prefetch(data + static_cast<ptrdiff_t>(r) * stride + right * 4, 1);
                        }
                    }
                }
    };
    for (size_t k = 0; k < characters.size(); ++k) {
        fetchAhead(k);
        const detail::CharacterGlyphs* character = characters[k].glyphs;
        const size_t at = characters[k].at;
        if (!character || character->viaLayout) {
            flush();
            beforeLibrary();
            DrawLayout(m_cr, Utf16ToUtf8(run.substr(at, characters[k].pair ? 2 : 1)), font, argb, xs[at], y);
            continue;
        }
        for (const detail::CharacterGlyph& g : character->glyphs) {
            const double gx = (xs[at] + g.dx + tx) * detail::kGlyphPhases, gy = (y + g.dy + ty) * detail::kGlyphPhases;
            if (stored && std::abs(gx) < 1e12 && std::abs(gy) < 1e12) {
                const PlacedMask placed = PlaceKeptGlyph(g, gx, gy, era);
                era = placed.era;
                const detail::GlyphMask& mask = *placed.mask;
                if (mask.plain) {
                    if (mask.width == 0) continue;
                    const long long ox = placed.ox, oy = placed.oy;
                    if (ox < -4096 || oy < -4096 || ox > 65536 || oy > 65536) continue;
                    flush();
                    if (libraryDrew) cairo_surface_flush(m_surface);
                    libraryDrew = false;
                    for (const PixelBox& box : boxes)
                        CompositeMask(data, stride, 0, box, mask.coverage.data(), mask.width, mask.height,
                                      static_cast<int>(ox), static_cast<int>(oy), colour);
                    written = true;
                    continue;
                }
            }
            if (g.font != current) {
                flush();
                current = g.font;
            }
            glyphs.push_back({g.glyph, xs[at] + g.dx, y + g.dy});
        }
    }
    flush();
    if (written) cairo_surface_mark_dirty(m_surface);
    cairo_restore(m_cr);
}

bool Surface::gather_text_at(GatheredText& text, std::u16string_view run, const FontSpec& spec, uint32_t argb,
                             const double* xs, double y) {
    if (text.m_surface && text.m_surface != this) return false;
    if (spec.underline || spec.strikeOut || m_scale != 1.0 || cairo_get_target(m_cr) != m_surface ||
        cairo_get_operator(m_cr) != CAIRO_OPERATOR_OVER)
        return false;
    cairo_matrix_t m;
    cairo_get_matrix(m_cr, &m);
    if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0 || !std::isfinite(m.x0) || !std::isfinite(m.y0)) return false;
    const double tx = m.x0, ty = m.y0;
    if (!text.m_surface) {
        // The clip is looked at once: it must leave the whole surface.
        cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(m_cr);
        bool whole = clip->status == CAIRO_STATUS_SUCCESS && clip->num_rectangles == 1;
        if (whole) {
            const cairo_rectangle_t& r = clip->rectangles[0];
            whole = r.x + tx <= 0 && r.y + ty <= 0 && r.x + tx + r.width >= pixel_width() &&
                    r.y + ty + r.height >= pixel_height();
        }
        cairo_rectangle_list_destroy(clip);
        if (!whole || !cairo_image_surface_get_data(m_surface)) return false;
        text.m_surface = this;
        text.m_era = detail::MaskEra();
    }
    if (run.empty() || !xs) return true;
    if (detail::MaskEra() != text.m_era) return false;
    detail::FontGlyphs* table = detail::GlyphTableOf(m_cr, detail::FromSpec(spec));
    const uint32_t colour = Premultiplied(argb);
    const size_t mark = text.m_glyphs.size();
    auto refuse = [&] {
        text.m_glyphs.resize(mark);
        return false;
    };
    // As draw_text_at: the characters' glyphs are found first, and what each glyph reads is
    // fetched a few characters ahead.
    struct Character {
        const detail::CharacterGlyphs* glyphs;
        size_t at;
    };
    thread_local std::vector<Character> charactersOfThread;
    std::vector<Character>& characters = charactersOfThread;  // the thread's own looked up once
    characters.clear();
    for (size_t i = 0; i < run.size(); ++i) {
        const size_t at = i;
        const detail::CharacterGlyphs* character = &table->Of(m_cr, detail::NextCharacter(run, i));
        __builtin_prefetch(character);
        characters.push_back({character, at});
    }
    if (detail::MaskEra() != text.m_era) return false;
    const uint64_t era = text.m_era;
    for (size_t k = 0; k < characters.size(); ++k) {
        if (k + 6 < characters.size() && !characters[k + 6].glyphs->glyphs.empty())
            __builtin_prefetch(characters[k + 6].glyphs->glyphs.data());
        if (k + 3 < characters.size() && !characters[k + 3].glyphs->glyphs.empty())
            if (const detail::GlyphMask* ahead = characters[k + 3].glyphs->glyphs.front().mask) __builtin_prefetch(ahead);
        const detail::CharacterGlyphs& character = *characters[k].glyphs;
        const size_t at = characters[k].at;
        if (character.viaLayout) return refuse();
        for (const detail::CharacterGlyph& g : character.glyphs) {
            const double gx = (xs[at] + g.dx + tx) * detail::kGlyphPhases, gy = (y + g.dy + ty) * detail::kGlyphPhases;
            if (!(std::abs(gx) < 1e12 && std::abs(gy) < 1e12)) return refuse();
            const PlacedMask placed = PlaceKeptGlyph(g, gx, gy, era);
            // The glyphs gathered before are gone with the ones the thread let go of.
            if (placed.era != era) return refuse();
            const detail::GlyphMask& mask = *placed.mask;
            if (!mask.plain) return refuse();
            if (mask.width == 0) continue;
            const long long ox = placed.ox, oy = placed.oy;
            if (ox < -4096 || oy < -4096 || ox > 65536 || oy > 65536) continue;
            const uint8_t* cover = mask.coverage.data();
            for (size_t line = 0; line < mask.coverage.size(); line += 64) __builtin_prefetch(cover + line);
            text.m_glyphs.push_back({cover, static_cast<int>(ox), static_cast<int>(oy), mask.width, mask.height, colour});
        }
    }
    return true;
}

bool Surface::compose_text(GatheredText& text, uint32_t paper, Surface* also, int alsoTop, bool here) {
    struct Emptied {
        GatheredText& text;
        ~Emptied() { text.clear(); }
    } emptied{text};
    if ((text.m_surface && text.m_surface != this) || (paper >> 24) != 0xFF || also == this || (!here && !also))
        return false;
    if (!text.m_glyphs.empty() && text.m_era != detail::MaskEra()) return false;
    flush();
    unsigned char* data = cairo_image_surface_get_data(m_surface);
    if (!data) return false;
    const int width = pixel_width(), height = pixel_height(), stride = this->stride();
    unsigned char* alsoData = nullptr;
    int alsoWidth = 0, alsoHeight = 0, alsoStride = 0;
    if (also) {
        also->flush();
        alsoData = cairo_image_surface_get_data(also->m_surface);
        alsoWidth = std::min(width, also->pixel_width());
        alsoHeight = also->pixel_height();
        alsoStride = also->stride();
    }
    // The glyphs each block of rows meets, in the order they were gathered: what a pixel goes
    // through is what draw_text_at would have put it through.
    const int blocks = (height + kComposedRows - 1) / kComposedRows;
    struct Scratch {
        std::vector<uint32_t> starts, order, next, buffer;
    };
    thread_local Scratch scratchOfThread;
    Scratch& scratch = scratchOfThread;  // the thread's own looked up once
    std::vector<uint32_t>& starts = scratch.starts;
    std::vector<uint32_t>& order = scratch.order;
    std::vector<uint32_t>& buffer = scratch.buffer;
    starts.assign(static_cast<size_t>(blocks) + 1, 0);
    const auto& glyphs = text.m_glyphs;
    auto rowsOf = [&](const GatheredText::Glyph& g, int& first, int& last) {
        const int top = std::max(0, g.y), bottom = std::min(height, g.y + g.height);
        if (top >= bottom || g.x >= width || g.x + g.width <= 0) return false;
        first = top / kComposedRows, last = (bottom - 1) / kComposedRows;
        return true;
    };
    int first = 0, last = 0;
    for (const GatheredText::Glyph& g : glyphs)
        if (rowsOf(g, first, last))
            for (int b = first; b <= last; ++b) ++starts[static_cast<size_t>(b) + 1];
    for (int b = 0; b < blocks; ++b) starts[static_cast<size_t>(b) + 1] += starts[static_cast<size_t>(b)];
    order.resize(starts.back());
    {
        std::vector<uint32_t>& next = scratch.next;
        next.assign(starts.begin(), starts.end() - 1);
        for (size_t i = 0; i < glyphs.size(); ++i)
            if (rowsOf(glyphs[i], first, last))
                for (int b = first; b <= last; ++b) order[next[static_cast<size_t>(b)]++] = static_cast<uint32_t>(i);
    }
    // The block starts as paper, and each row goes back to paper once written out.
    buffer.assign(static_cast<size_t>(width) * kComposedRows, paper);
    const int bufferStride = width * 4;
    auto* block = reinterpret_cast<unsigned char*>(buffer.data());
    for (int b = 0; b < blocks; ++b) {
        const int top = b * kComposedRows, bottom = std::min(height, top + kComposedRows);
        const PixelBox box{0, top, width, bottom};
        // The coverage the next block reads is fetched while this one is composed.
        if (b + 1 < blocks) {
            const int nextTop = bottom;
            for (uint32_t i = starts[static_cast<size_t>(b) + 1]; i < starts[static_cast<size_t>(b) + 2]; ++i) {
                const GatheredText::Glyph& g = glyphs[order[i]];
                const uint8_t* from = g.coverage + static_cast<size_t>(std::max(0, nextTop - g.y)) * g.width;
                __builtin_prefetch(from);
                __builtin_prefetch(from + static_cast<size_t>(g.width) * kComposedRows - 1);
            }
        }
        const uint32_t* firstGlyph = order.data() + starts[static_cast<size_t>(b)];
        const uint32_t* endGlyph = order.data() + starts[static_cast<size_t>(b) + 1];
        for (const uint32_t* i = firstGlyph; i != endGlyph; ++i) {
            const GatheredText::Glyph& g = glyphs[*i];
            CompositeMask(block, bufferStride, top, box, g.coverage, g.width, g.height, g.x, g.y, g.colour);
        }
        // The row goes back to paper as it is written out for the last time.
        for (int y = top; y < bottom; ++y) {
            uint32_t* composed = buffer.data() + static_cast<size_t>(y - top) * width;
            const int alsoY = y + alsoTop;
            uint32_t* alsoRow = alsoData && alsoY >= 0 && alsoY < alsoHeight
                                    ? reinterpret_cast<uint32_t*>(alsoData + static_cast<ptrdiff_t>(alsoY) * alsoStride)
                                    : nullptr;
            if (here) {
                if (alsoRow) WriteRow(alsoRow, composed, alsoWidth);
                WriteRowAndFill(reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride), composed, width,
                                paper);
            } else if (alsoRow) {
                // What lies past `also` on the right is written nowhere: left as it is.
                WriteRowAndFill(alsoRow, composed, alsoWidth, paper);
            } else {
                std::fill(composed, composed + width, paper);
            }
        }
    }
#if defined(__SSE2__)
    _mm_sfence();
#endif
    if (here) mark_dirty();
    if (also) also->mark_dirty();
    return true;
}

void Surface::put_rows(Surface& from, int top) {
    if (&from == this) return;
    from.flush();
    flush();
    const unsigned char* in = cairo_image_surface_get_data(from.m_surface);
    unsigned char* out = cairo_image_surface_get_data(m_surface);
    if (!in || !out) return;
    const int width = std::min(pixel_width(), from.pixel_width());
    const int first = std::max(0, -top), end = std::min(from.pixel_height(), pixel_height() - top);
    for (int y = first; y < end; ++y)
        WriteRow(reinterpret_cast<uint32_t*>(out + static_cast<ptrdiff_t>(y + top) * stride()),
                 reinterpret_cast<const uint32_t*>(in + static_cast<ptrdiff_t>(y) * from.stride()), width);
#if defined(__SSE2__)
    _mm_sfence();
#endif
    mark_dirty();
}

TextExtent Surface::measure_text(std::u16string_view run, const FontSpec& font) {
    return MeasureLayout(m_cr, Utf16ToUtf8(run), detail::FromSpec(font));
}

}  // namespace gfx
