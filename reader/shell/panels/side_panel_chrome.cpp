/*
 * Draws the frame of a side panel with cairo and Pango, from the grip stripes and title band to
 * the framed controls and stamped images. Paint returns whether the title picture was shown, which
 * ClickHidesPanel needs to know before it accepts a click. TitleWidth and Paint build the title
 * through the same TitleLayout, so the measured and the drawn text agree.
 */
#include "reader/shell/panels/side_panel_chrome.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>

namespace panel_chrome {

namespace {

constexpr uint32_t kPictureKey = 0xFF00FF;

void SetColour(cairo_t* cr, uint32_t argb) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                          ((argb >> 24) & 0xFF) / 255.0);
}

// The first 31 characters (not bytes) of a UTF-8 title.
std::string CutTitle(const std::string& title) {
    // Cutting at a byte count could split a multi-byte character. The minimum keeps the offset
    // within shorter titles.
    const char* end = g_utf8_offset_to_pointer(title.c_str(),
                                               std::min<glong>(g_utf8_strlen(title.c_str(), -1), kTitleLimit));
    return std::string(title.c_str(), end);
}

// The picture as a cairo surface; in an opaque picture the key colour 0xFF00FF lets the band
// show through.
cairo_surface_t* PictureSurface(const gfx::Image& picture) {
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width(), picture.height());
    // Cairo requires a flush before its pixels are written directly and mark_dirty afterwards.
    cairo_surface_flush(out);
    uint8_t* data = cairo_image_surface_get_data(out);
    const int stride = cairo_image_surface_get_stride(out);
    const bool opaque = picture.format() == gfx::PixelFormat::Rgb24;
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        const uint32_t* from = picture.row(y);
        for (int x = 0; x < picture.width(); ++x) {
            const uint32_t p = from[x];
            // Pictures with alpha are copied unchanged. In opaque ones the top byte is ignored:
            // 0x00FF00FF becomes 0, fully transparent, and 0x00123456 becomes 0xFF123456.
            row[x] = !opaque ? p : (p & 0xFFFFFF) == kPictureKey ? 0 : (p | 0xFF000000);
        }
    }
    cairo_surface_mark_dirty(out);
    return out;
}

// The caller owns the layout and must release it with g_object_unref.
PangoLayout* TitleLayout(cairo_t* cr, const Chrome& chrome) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, chrome.fontFamily.c_str());
    pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_font_description_set_absolute_size(font, chrome.fontPixels * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    const std::string title = CutTitle(chrome.title);
    pango_layout_set_text(layout, title.c_str(), static_cast<int>(title.size()));
    return layout;
}

}  // namespace

Box TitlePictureBox(int width, const gfx::Image* picture) {
    if (!picture || picture->width() <= 0) return {};
    // Leaves 8 pixels free at the right: in a panel 200 wide, a picture 16 wide starts at 176 and
    // ends at 192.
    return {width - picture->width() - 8, kPictureY, picture->width(), picture->height()};
}

bool ClickHidesPanel(int downX, int downY, int upX, int upY, const Box& picture, bool pictureShown) {
    // Press and release must be at the same point, so moving by even one pixel is no click.
    return pictureShown && downX == upX && downY == upY && picture.Contains(upX, upY);
}

int DraggedWidth(int width, int dx, int maxWidth) {
    // Moving left (negative dx) widens the panel: width 200, dx -30 and a maximum of 220 give 220.
    // A result at or below kMinWidth keeps the old width instead of being clamped to the minimum.
    const int wanted = std::min(width - dx, std::max(maxWidth, 0));
    return wanted <= kMinWidth ? width : wanted;
}

int TitleWidth(const Chrome& chrome) {
    // Pango needs a cairo context to measure with; nothing is drawn on this one.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    PangoLayout* layout = TitleLayout(cr, chrome);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    return w;
}

bool Paint(gfx::Surface& surface, const Chrome& chrome) {
    cairo_t* cr = surface.context();
    const int width = surface.width(), height = surface.height();
    cairo_save(cr);
    // SOURCE replaces whatever the surface held, alpha included; OVER then lets the later parts
    // blend.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    SetColour(cr, kFill);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    for (int x = 0; x < 5; ++x) {
        SetColour(cr, kGrip[x]);
        cairo_rectangle(cr, x, 0, 1, height);
        cairo_fill(cr);
    }
    // The title band and the line under it.
    const int bandWidth = std::max(0, width - 10);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 0, kBandHeight);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0xD0 / 255.0, 0xEF / 255.0, 0xEF / 255.0);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0xEF / 255.0, 0xEF / 255.0, 0xEF / 255.0);
    cairo_rectangle(cr, 5, 0, bandWidth, kBandHeight);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
    // Keeps the line's width positive. At width 200 it runs from 10 to 195, ending where the band
    // ends.
    if (width - 5 > 10) {
        SetColour(cr, kBandLine);
        cairo_rectangle(cr, 10, kBandHeight - 1, width - 15, 1);
        cairo_fill(cr);
    }
    // The title, white first, then black one pixel up and left.
    PangoLayout* layout = TitleLayout(cr, chrome);
    int titleWidth = 0, titleHeight = 0;
    pango_layout_get_pixel_size(layout, &titleWidth, &titleHeight);
    SetColour(cr, 0xFFFFFFFF);
    cairo_move_to(cr, chrome.titleX, kPictureY);
    pango_cairo_show_layout(cr, layout);
    SetColour(cr, 0xFF000000);
    cairo_move_to(cr, chrome.titleX - 1, kPictureY - 1);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    // The title picture, only where the title leaves room for it.
    const Box pictureBox = TitlePictureBox(width, chrome.picture);
    // With titleX 10, a title 100 wide and the picture at 176, 110 < 176 shows it; a title that
    // reaches 176 hides it.
    const bool pictureShown = !pictureBox.Empty() && chrome.titleX + titleWidth < pictureBox.x;
    if (pictureShown) {
        cairo_surface_t* source = PictureSurface(*chrome.picture);
        cairo_set_source_surface(cr, source, pictureBox.x, pictureBox.y);
        cairo_paint(cr);
        // Cairo holds its own reference while the surface is the source, so this one can go.
        cairo_surface_destroy(source);
    }
    for (const Box& box : chrome.framed) {
        SetColour(cr, kControlFrame);
        cairo_set_line_width(cr, 1);
        // The half pixels make the one-pixel stroke fill whole pixels just outside the box: with x
        // 20 and width 100 it covers columns 19 and 120.
        cairo_rectangle(cr, box.x - 0.5, box.y - 0.5, box.width + 1, box.height + 1);
        cairo_stroke(cr);
    }
    for (const Stamp& stamp : chrome.stamps) {
        if (!stamp.image || stamp.image->width() <= 0) continue;
        cairo_surface_t* source = PictureSurface(*stamp.image);
        cairo_set_source_surface(cr, source, stamp.x, stamp.y);
        cairo_paint(cr);
        cairo_surface_destroy(source);
    }
    cairo_restore(cr);
    surface.flush();
    return pictureShown;
}

}  // namespace panel_chrome
