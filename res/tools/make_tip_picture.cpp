// Draws the start-up tip picture (1486) of a language library from a text file: the first line
// is the card's heading, every further line one tip, set with Pango in the given font family.
// Run by the build for each language library:
//     make_tip_picture TIPS.txt FONT-FAMILY OUT.png
// It refuses (and the build fails) when the font lacks a letter of the text, so a missing
// Hangul font never gives a card of empty boxes, and when the tips do not fit on the card.

#include <pango/pangocairo.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/codec.h"
#include "gfx/image.h"
#include "gfx/surface.h"

namespace {

// The card keeps the size the tip dialog is laid out around (its OK button ends at x = 360).
constexpr int kWidth = 340;
constexpr int kHeight = 200;
constexpr int kBorder = 3;
constexpr int kMargin = 14;
constexpr uint32_t kFrameColour = 0xFF2B3681;
constexpr uint32_t kGroundColour = 0xFFFAF8E8;
constexpr double kHeadingSize = 15;  // pixels
constexpr double kTipSize = 11.5;

struct Fail {
    std::string what;
};

struct LayoutDeleter {
    void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using Layout = std::unique_ptr<PangoLayout, LayoutDeleter>;

// A paragraph of Pango markup-free text, wrapped at `width` pixels, its later lines indented
// by `hanging` pixels (for the bullet).
Layout MakeLayout(cairo_t* cr, const std::string& text, const std::string& family, double pixels, bool bold,
                  int width, int hanging) {
    Layout layout(pango_cairo_create_layout(cr));
    pango_cairo_context_set_resolution(pango_layout_get_context(layout.get()), 96.0);
    pango_layout_context_changed(layout.get());
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, family.c_str());
    pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    pango_layout_set_width(layout.get(), width * PANGO_SCALE);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_indent(layout.get(), -hanging * PANGO_SCALE);
    pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
    if (pango_layout_get_unknown_glyphs_count(layout.get()) > 0)
        throw Fail{"the font \"" + family + "\" has no letters for \"" + text + "\" (is it installed?)"};
    return layout;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw Fail{"cannot read " + path};
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    if (lines.size() < 2) throw Fail{path + " holds no tips (a heading line, then one line per tip)"};
    for (const std::string& line : lines)
        if (!g_utf8_validate(line.c_str(), static_cast<gssize>(line.size()), nullptr))
            throw Fail{path + " is not UTF-8"};
    return lines;
}

void Draw(const std::vector<std::string>& lines, const std::string& family, const std::string& out) {
    std::unique_ptr<gfx::Surface> surface = gfx::Surface::create(kWidth, kHeight);
    if (!surface) throw Fail{"no memory for the picture"};
    surface->clear(kFrameColour);
    surface->fill_rect(kBorder, kBorder, kWidth - 2 * kBorder, kHeight - 2 * kBorder, kGroundColour);
    cairo_t* cr = surface->context();
    const int width = kWidth - 2 * kMargin;
    double y = kMargin - 2;

    Layout heading = MakeLayout(cr, lines[0], family, kHeadingSize, true, width, 0);
    cairo_set_source_rgb(cr, 0x2B / 255.0, 0x36 / 255.0, 0x81 / 255.0);
    cairo_move_to(cr, kMargin, y);
    pango_cairo_show_layout(cr, heading.get());
    int w = 0, h = 0;
    pango_layout_get_pixel_size(heading.get(), &w, &h);
    y += h + 4;
    cairo_set_source_rgb(cr, 0.80, 0.62, 0.25);
    cairo_rectangle(cr, kMargin, y, width, 1.5);
    cairo_fill(cr);
    y += 7;

    Layout bullet = MakeLayout(cr, "\u2022 ", family, kTipSize, false, width, 0);
    int bulletWidth = 0;
    pango_layout_get_pixel_size(bullet.get(), &bulletWidth, &h);
    cairo_set_source_rgb(cr, 0.13, 0.14, 0.18);
    for (size_t i = 1; i < lines.size(); ++i) {
        Layout tip = MakeLayout(cr, "\u2022 " + lines[i], family, kTipSize, false, width, bulletWidth);
        pango_layout_get_pixel_size(tip.get(), &w, &h);
        // A negative indent hangs: the bullet's line starts at the margin, the later lines
        // under the tip's first word.
        cairo_move_to(cr, kMargin, y);
        pango_cairo_show_layout(cr, tip.get());
        y += h + 3;
    }
    if (y > kHeight - kBorder - 2)
        throw Fail{"the tips need " + std::to_string(static_cast<int>(y)) + " pixels; the card has " +
                   std::to_string(kHeight)};

    surface->flush();
    auto image = gfx::Image::create(kWidth, kHeight, gfx::PixelFormat::Rgb24);
    if (!image.ok()) throw Fail{image.message()};
    for (int row = 0; row < kHeight; ++row)
        for (int x = 0; x < kWidth; ++x) image->set_pixel(x, row, surface->pixel(x, row) | 0xFF000000u);
    const gfx::Status written = gfx::write_file(*image, out, gfx::ImageFormat::Png);
    if (!written.ok()) throw Fail{"cannot write " + out + ": " + written.message()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_tip_picture TIPS.txt FONT-FAMILY OUT.png\n");
        return 2;
    }
    try {
        Draw(ReadLines(argv[1]), argv[2], argv[3]);
    } catch (const Fail& f) {
        std::fprintf(stderr, "make_tip_picture: %s: %s\n", argv[1], f.what.c_str());
        return 1;
    }
    return 0;
}
