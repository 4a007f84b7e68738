/*
 * Text is drawn three times too large on a scratch surface and shrunk back, so that glyph edges
 * blend with what lay behind them. DrawText chooses the road: direct drawing, a copy of kept
 * pixels, or the scratch surface handed to Reduce, which reads it through DDBToDIB, averages it in
 * the byte planes and writes through DrawDIB. Cairo and raw row access touch the same pixels, so a
 * flush comes before rows are read. The planes and kept blocks have no lock, so calls on one
 * object must not overlap.
 */
#include "reader/common/anti_alias_draw.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <optional>

#include "gfx/dib.h"
#include "gfx/surface.h"

namespace {

void SetSourceColour(cairo_t* cr, uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// Text at (x, y) of a surface; with `opaque` the text's cell is filled with `background`
// first, as an opaque text background does.
void DrawTextAt(gfx::Surface& surface, const std::string& text, double x, double y, int pixelHeight,
                const std::string& face, bool heavy, bool italic, bool opaque, uint32_t background,
                uint32_t colour) {
    cairo_t* cr = surface.context();
    cairo_save(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, face.empty() ? "Sans" : face.c_str());
    // An absolute size is in device units, not points, so the screen resolution has no say: 20 px
    // becomes 20 * 1024 = 20480. A height of zero or less is drawn as 1 px.
    pango_font_description_set_absolute_size(desc, std::max(1, pixelHeight) * static_cast<double>(PANGO_SCALE));
    pango_font_description_set_weight(desc, heavy ? PANGO_WEIGHT_HEAVY : PANGO_WEIGHT_BOLD);
    pango_font_description_set_style(desc, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout, desc);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    if (opaque) {
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        SetSourceColour(cr, background);
        cairo_rectangle(cr, x, y, w, h);
        cairo_fill(cr);
    }
    SetSourceColour(cr, colour);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(desc);
    g_object_unref(layout);
    cairo_restore(cr);
}

// The one colour of a box of the surface, or nothing when it holds more than one or is not
// wholly on the surface.
std::optional<uint32_t> PlainBox(gfx::Surface& s, int x, int y, int width, int height) {
    if (x < 0 || y < 0 || x + width > s.width() || y + height > s.height()) return std::nullopt;
    s.flush();
    // Reading the first pixel needs a box of at least 1 x 1; DrawText asks only for 3 x 3 and
    // more. The whole 32-bit value is compared, the top byte included.
    const uint32_t colour = s.row(y)[x];
    for (int r = y; r < y + height; ++r) {
        const uint32_t* row = s.row(r) + x;
        if (std::any_of(row, row + width, [colour](uint32_t p) { return p != colour; })) return std::nullopt;
    }
    return colour;
}

}  // namespace

CAntiAliasDraw::~CAntiAliasDraw() = default;

void CAntiAliasDraw::KeepBlocks(bool on) {
    m_keepBlocks = on;
    if (!on) m_blocks.clear();
}

void CAntiAliasDraw::AllocatePlanes() {
    if (!m_bNotAllocated) return;
    for (auto* plane : {&m_red, &m_green, &m_blue, &m_work}) plane->assign(static_cast<size_t>(kRows) * kRowBytes, 0);
    m_bNotAllocated = false;
}

void CAntiAliasDraw::DrawText(gfx::Surface& target, const std::string& text, int x, int y, int width, int height,
                              int fontHeight, const std::string& face, bool heavy, bool italic, uint32_t background,
                              uint32_t textColour) {
    if (width <= 0 || height <= 0) return;
    // The box grows by a fifth, rounded down: 100 x 40 becomes 120 x 48, so pixels outside the
    // caller's box can change.
    const int w = width + width / 5, h = height + height / 5;
    // A width of 166 grows to 199 and gives 597 px, which still fits; 167 grows to 200 and reaches
    // 600, so it is drawn directly.
    const int bigW = 3 * w, bigH = 3 * h;
    auto direct = [&] { DrawTextAt(target, text, x, y, fontHeight, face, heavy, italic, false, background, textColour); };
    // Large boxes are drawn directly; so are boxes too small to leave a block after the ring
    // is dropped (the averaged picture would have no pixel).
    if (bigW >= kRows || bigH >= kRows || w < 3 || h < 3) {
        direct();
        return;
    }
    // Over a plain background the drawn pixels depend on nothing but the text, the font, the
    // box and the colours: the ones kept for these are copied.
    std::string key;
    std::optional<uint32_t> plain;
    // The grown box is tested, because all of it is copied as the background of the scratch
    // picture.
    if (m_keepBlocks) plain = PlainBox(target, x, y, w, h);
    const bool keep = plain.has_value();
    if (keep) {
        // Both colours behind the text count: `background` fills the text's cell, *plain shows
        // around it. The position is left out, so a block serves anywhere.
        const int numbers[] = {w, h, fontHeight, heavy ? 1 : 0, italic ? 1 : 0, static_cast<int>(background),
                               static_cast<int>(textColour), static_cast<int>(*plain)};
        key.assign(reinterpret_cast<const char*>(numbers), sizeof numbers);
        key += face;
        // The zero byte parts face from text; without it face "ab" with text "c" and face "a" with
        // text "bc" would share a key.
        key += '\0';
        key += text;
    }
    if (keep) {
        if (auto kept = m_blocks.find(key); kept != m_blocks.end()) {
            const Block& block = kept->second;
            for (int r = 0; r < block.height; ++r)
                std::copy_n(block.pixels.data() + static_cast<size_t>(r) * block.width, block.width,
                            target.row(y + 1 + r) + x + 1);
            target.mark_dirty();
            ++m_blocksCopied;
            return;
        }
    }
    // Only the top left 3w x 3h of this surface is read back, so text running past it is cut off.
    auto memory = gfx::Surface::create(4 * w, 4 * h);
    if (!memory) {
        direct();
        return;
    }
    // The background, stretched pixel by pixel to three times its size.
    target.flush();
    cairo_t* cr = memory->context();
    cairo_save(cr);
    cairo_scale(cr, 3.0, 3.0);
    cairo_set_source_surface(cr, target.native(), -x, -y);
    // Nearest turns a target pixel into a hard 3 x 3 block, so untouched green and blue average
    // back unchanged (9v / 9 = v); a smoothing filter would blur the background.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    // The scale has to be undone here: DrawTextAt is given the tripled height itself and would
    // otherwise draw nine times too large.
    cairo_restore(cr);
    DrawTextAt(*memory, text, 0, 0, 3 * fontHeight, face, heavy, italic, true, background, textColour);
    // Reduce writes to the target only in its last step, so after a false the old background is
    // still there for the direct drawing.
    if (!Reduce(target, x, y, x + w, y + h, *memory, 0, 0, bigW, bigH)) {
        direct();
        return;
    }
    if (keep) {
        // The block Reduce drew: the box less its outer ring, at (x + 1, y + 1).
        if (m_blocks.size() >= kBlocksKept) m_blocks.clear();
        Block block;
        block.width = w - 2, block.height = h - 2;
        block.pixels.resize(static_cast<size_t>(block.width) * block.height);
        target.flush();
        for (int r = 0; r < block.height; ++r)
            std::copy_n(target.row(y + 1 + r) + x + 1, block.width, block.pixels.data() + static_cast<size_t>(r) * block.width);
        m_blocks.emplace(std::move(key), std::move(block));
    }
}

bool CAntiAliasDraw::Reduce(gfx::Surface& target, int x, int y, int right, int bottom, gfx::Surface& source, int sx,
                            int sy, int sw, int sh) {
    (void)right, (void)bottom;
    const int cx = sw / 3, cy = sh / 3;
    // Three blocks a side leave one pixel after the ring goes, and 600 is the largest side the
    // planes are used for.
    if (cx < 3 || cy < 3 || 3 * cx > kRows || 3 * cy > kRows) return false;
    const std::vector<uint8_t> dib = DDBToDIB(source, sx, sy, 3 * cx, 3 * cy);
    if (dib.empty()) return false;
    AllocatePlanes();
    const int cols = 3 * cx, rows = 3 * cy;
    // Unpacked top row first (the block is bottom-up), one byte per plane.
    const uint8_t* bits = dib.data() + gfx::dib::kHeaderSize;
    for (int r = 0; r < rows; ++r) {
        const uint8_t* row = bits + static_cast<size_t>(rows - 1 - r) * cols * 4;
        uint8_t* red = &m_red[static_cast<size_t>(r) * kRowBytes];
        uint8_t* green = &m_green[static_cast<size_t>(r) * kRowBytes];
        uint8_t* blue = &m_blue[static_cast<size_t>(r) * kRowBytes];
        for (int c = 0; c < cols; ++c) {
            blue[c] = row[4 * c];
            green[c] = row[4 * c + 1];
            red[c] = row[4 * c + 2];
        }
    }
    // The red plane alone is smoothed (1-2-1 in both directions).
    auto at = [](const std::vector<uint8_t>& plane, int r, int c) {
        return static_cast<int>(plane[static_cast<size_t>(r) * kRowBytes + c]);
    };
    // The filter skips the outermost rows and columns, so the work plane starts as a full copy and
    // they keep their values.
    for (int r = 0; r < rows; ++r) std::copy_n(&m_red[static_cast<size_t>(r) * kRowBytes], cols, &m_work[static_cast<size_t>(r) * kRowBytes]);
    for (int r = 1; r < rows - 1; ++r)
        for (int c = 1; c < cols - 1; ++c) {
            const int diagonal = at(m_red, r - 1, c - 1) + at(m_red, r - 1, c + 1) + at(m_red, r + 1, c - 1) + at(m_red, r + 1, c + 1);
            const int direct = at(m_red, r - 1, c) + at(m_red, r + 1, c) + at(m_red, r, c - 1) + at(m_red, r, c + 1);
            // The weights add up to 16, hence the shift: a lone 255 leaves 63 in place, 31 beside
            // it and 15 diagonally. Results go to the work plane, since writing into m_red would
            // feed smoothed values to the next pixels.
            m_work[static_cast<size_t>(r) * kRowBytes + c] = static_cast<uint8_t>((diagonal + 2 * direct + 4 * at(m_red, r, c)) >> 4);
        }
    for (int r = 0; r < rows; ++r) std::copy_n(&m_work[static_cast<size_t>(r) * kRowBytes], cols, &m_red[static_cast<size_t>(r) * kRowBytes]);

    // Block averages without the outer ring, as a bottom-up 32-bit block.
    const int outW = cx - 2, outH = cy - 2;
    std::vector<uint8_t> out(gfx::dib::kHeaderSize + static_cast<size_t>(outW) * outH * 4, 0);
    gfx::BitmapInfoHeader header;
    header.biWidth = outW;
    header.biHeight = outH;
    gfx::dib::write_header(header, out.data());
    for (int by = 1; by <= outH; ++by)
        for (int bx = 1; bx <= outW; ++bx) {
            int sum[3] = {0, 0, 0};
            // Block 1 covers samples 3 to 5; block 0 belongs to the dropped ring.
            for (int r = 3 * by; r < 3 * by + 3; ++r)
                for (int c = 3 * bx; c < 3 * bx + 3; ++c) {
                    sum[0] += at(m_blue, r, c);
                    sum[1] += at(m_green, r, c);
                    sum[2] += at(m_red, r, c);
                }
            uint8_t* px = out.data() + gfx::dib::kHeaderSize + (static_cast<size_t>(outH - by) * outW + (bx - 1)) * 4;
            // Nine samples sum to at most 2295, so the quotient fits a byte; three samples of 255
            // among zeros give 765 / 9 = 85.
            px[0] = static_cast<uint8_t>(sum[0] / 9);
            px[1] = static_cast<uint8_t>(sum[1] / 9);
            px[2] = static_cast<uint8_t>(sum[2] / 9);
        }
    return DrawDIB(target, x + 1, y + 1, out);
}

std::vector<uint8_t> DDBToDIB(gfx::Surface& surface, int x, int y, int width, int height) {
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > surface.width() || y + height > surface.height())
        return {};
    surface.flush();
    std::vector<uint8_t> block(gfx::dib::kHeaderSize + static_cast<size_t>(width) * height * 4);
    gfx::BitmapInfoHeader header;
    header.biWidth = width;
    header.biHeight = height;
    header.biSizeImage = static_cast<uint32_t>(width * height * 4);
    gfx::dib::write_header(header, block.data());
    for (int r = 0; r < height; ++r) {
        const uint32_t* src = surface.row(y + r) + x;
        uint8_t* dst = block.data() + gfx::dib::kHeaderSize + static_cast<size_t>(height - 1 - r) * width * 4;
        for (int c = 0; c < width; ++c) {
            dst[4 * c] = static_cast<uint8_t>(src[c]);
            dst[4 * c + 1] = static_cast<uint8_t>(src[c] >> 8);
            dst[4 * c + 2] = static_cast<uint8_t>(src[c] >> 16);
            dst[4 * c + 3] = 0;
        }
    }
    return block;
}

bool DrawDIB(gfx::Surface& target, int x, int y, const std::vector<uint8_t>& dib) {
    auto header = gfx::dib::read_header(dib);
    if (!header) return false;
    const gfx::BitmapInfoHeader& h = header.value();
    // A negative height, which marks top-down rows, is refused, so the row arithmetic below may
    // count from the end.
    if (h.biBitCount != 32 || h.biCompression != 0 || h.biWidth <= 0 || h.biHeight <= 0) return false;
    // Pixels start after the size the header names, and widening before the multiplication keeps
    // the product out of int.
    const size_t need = h.biSize + static_cast<size_t>(h.biWidth) * h.biHeight * 4;
    if (dib.size() < need) return false;
    target.flush();
    const uint8_t* bits = dib.data() + h.biSize;
    for (int r = 0; r < h.biHeight; ++r) {
        const int ty = y + r;
        if (ty < 0 || ty >= target.height()) continue;
        const uint8_t* row = bits + static_cast<size_t>(h.biHeight - 1 - r) * h.biWidth * 4;
        uint32_t* dst = target.row(ty);
        for (int c = 0; c < h.biWidth; ++c) {
            const int tx = x + c;
            // Clipping goes pixel by pixel, so a block hanging over an edge is drawn in part, and
            // one wholly outside still gives true.
            if (tx < 0 || tx >= target.width()) continue;
            dst[tx] = 0xFF000000u | (uint32_t{row[4 * c + 2]} << 16) | (uint32_t{row[4 * c + 1]} << 8) | row[4 * c];
        }
    }
    target.mark_dirty();
    return true;
}
