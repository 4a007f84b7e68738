/*
 * Makes keyed, grey, darker and embossed copies of button pictures and paints a complete button
 * onto a surface, with no window involved. SetImageHandles fills up to three picture slots through
 * the pixel helpers; Render then asks ChooseImage for the slot that fits the state and lays down
 * background, frame, picture, text and focus frame in that order. Render changes no member: hover,
 * press and focus come in with the call, while checked state, colours and margins are kept in the
 * object.
 */
#include "reader/ui/button_draw.h"

#include <cairo.h>

#include <algorithm>

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

gfx::Image Blank(const gfx::Image& like) {
    auto made = gfx::Image::create(like.width(), like.height(), gfx::PixelFormat::Argb32);
    return made ? std::move(made).value() : gfx::Image();
}

// Applies `change` to every pixel that is not the key colour; key pixels become transparent.
template <typename Change>
gfx::Image MapPixels(const gfx::Image& source, uint32_t key, Change change) {
    if (source.empty()) return {};
    gfx::Image out = Blank(source);
    if (out.empty()) return out;
    for (int y = 0; y < source.height(); ++y) {
        const uint32_t* in = source.row(y);
        uint32_t* to = out.row(y);
        for (int x = 0; x < source.width(); ++x) {
            uint32_t rgb = gfx::rgb_of(in[x]);
            // The match is exact: with key 0xEFEFEF a pixel 0xEFEFEE stays and becomes opaque.
            // Alpha ends as 0 or 255, so the result is valid premultiplied data without any
            // multiplication; the source's own alpha is dropped.
            to[x] = rgb == (key & 0xFFFFFF) ? 0 : (kOpaque | change(rgb));
        }
    }
    return out;
}

uint32_t Grey(uint32_t rgb) {
    const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    const uint32_t l = static_cast<uint32_t>(0.299 * r + 0.587 * g + 0.114 * b);
    return (l << 16) | (l << 8) | l;
}

uint32_t Darker(uint32_t rgb) {
    // Integer division: 255 loses 63 and gives 192, while values below 4 stay as they are.
    const auto d = [](uint32_t c) { return c - c / 4; };
    return (d((rgb >> 16) & 0xFF) << 16) | (d((rgb >> 8) & 0xFF) << 8) | d(rgb & 0xFF);
}

double Channel(uint32_t rgb, int shift) { return ((rgb >> shift) & 0xFF) / 255.0; }

void SetColour(cairo_t* cr, uint32_t rgb) {
    cairo_set_source_rgb(cr, Channel(rgb, 16), Channel(rgb, 8), Channel(rgb, 0));
}

// A 1-pixel 3D frame: top and left in one colour, bottom and right in the other.
void Frame3D(cairo_t* cr, int x, int y, int w, int h, uint32_t topLeft, uint32_t bottomRight) {
    if (w <= 0 || h <= 0) return;
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    SetColour(cr, topLeft);
    // The first colour stops one pixel short, so the top right and bottom left corners belong to
    // the second: with x = 0 and w = 10 the top line covers columns 0 to 8.
    cairo_rectangle(cr, x, y, w - 1, 1);
    cairo_rectangle(cr, x, y, 1, h - 1);
    cairo_fill(cr);
    SetColour(cr, bottomRight);
    cairo_rectangle(cr, x + w - 1, y, 1, h);
    cairo_rectangle(cr, x, y + h - 1, w, 1);
    cairo_fill(cr);
    cairo_restore(cr);
}

}  // namespace

gfx::Image KeyedCopy(const gfx::Image& source, uint32_t key) {
    return MapPixels(source, key, [](uint32_t rgb) { return rgb; });
}

gfx::Image GreyVersion(const gfx::Image& source, uint32_t key) { return MapPixels(source, key, Grey); }

gfx::Image DarkerVersion(const gfx::Image& source, uint32_t key) { return MapPixels(source, key, Darker); }

gfx::Image EmbossedVersion(const gfx::Image& keyed) {
    if (keyed.empty()) return {};
    gfx::Image out = Blank(keyed);
    if (out.empty()) return out;
    const ButtonColours colours;
    // Needs the keyed copy: the alpha test keeps cut-out pixels, which are stored as 0 and would
    // pass for black, from counting as dark.
    const auto dark = [&](int x, int y) {
        uint32_t p = keyed.pixel(x, y);
        return (p >> 24) >= 0x80 && (Grey(gfx::rgb_of(p)) & 0xFF) < 0xC0;
    };
    for (int y = 0; y < keyed.height(); ++y)
        for (int x = 0; x < keyed.width(); ++x) {
            // A pixel's own darkness comes first: a lone dark pixel at (4, 4) gives shadow there
            // and highlight at (5, 5), but if (5, 5) is dark too it gets the shadow colour.
            if (dark(x, y)) out.set_pixel(x, y, kOpaque | colours.shadow);
            else if (x > 0 && y > 0 && dark(x - 1, y - 1)) out.set_pixel(x, y, kOpaque | colours.highlight);
        }
    return out;
}

void DrawImage(gfx::Surface& target, const gfx::Image& image, int x, int y) {
    if (image.empty()) return;
    const cairo_format_t format =
        image.format() == gfx::PixelFormat::Argb32 ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
    // cairo reads the pixels in place without a copy, so the image must stay alive and unchanged
    // until the paint below is done. As a source it is only read, hence the const_cast.
    cairo_surface_t* src = cairo_image_surface_create_for_data(
        const_cast<uint8_t*>(image.data()), format, image.width(), image.height(),
        static_cast<int>(image.stride()));
    cairo_t* cr = target.context();
    cairo_save(cr);
    cairo_set_source_surface(cr, src, x, y);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(src);
}

void CFlatButtonCore::FreeImages() {
    for (auto& image : m_images) image = gfx::Image();
}

const gfx::Image* CFlatButtonCore::Image(int slot) const {
    if (slot < 0 || slot > 2 || m_images[slot].empty()) return nullptr;
    return &m_images[slot];
}

int CFlatButtonCore::FirstImageWidth() const { return m_images[0].width(); }
int CFlatButtonCore::FirstImageHeight() const { return m_images[0].height(); }

int CFlatButtonCore::SetImageHandles(const Source& over, const Source& normal, const Source& pressed) {
    // The old pictures go first, so a call without a first picture simply clears the button and
    // returns 0.
    FreeImages();
    const auto fail = [this](int code) {
        FreeImages();
        return code;
    };
    const auto take = [&](int slot, const Source& s) -> int {
        if (s.image->width() <= 0 || s.image->height() <= 0) return 1;
        m_images[slot] = KeyedCopy(*s.image, s.key);
        return m_images[slot].empty() ? 2 : 0;
    };
    if (!over.image) return 0;
    if (int code = take(kSlotOver, over)) return fail(code);
    // Built from the source rather than from slot 0, where key pixels are already 0 and would turn
    // into opaque black.
    if (normal.derived == kGreyOfFirst || normal.derived == kDarkerOfFirst) {
        // The version takes the first picture's key colour.
        m_images[kSlotNormal] = normal.derived == kGreyOfFirst ? GreyVersion(*over.image, over.key)
                                                               : DarkerVersion(*over.image, over.key);
        if (m_images[kSlotNormal].empty()) return fail(2);
    } else if (normal.image) {
        if (int code = take(kSlotNormal, normal)) return fail(code);
    } else {
        return 0;
    }
    if (pressed.image)
        if (int code = take(kSlotPressed, pressed)) return fail(code);
    return 0;
}

int CFlatButtonCore::SetImagePlacement(unsigned placement) {
    if (placement > 3) return 4;
    m_placement = static_cast<int>(placement);
    return 0;
}

int CFlatButtonCore::SetPressShift(unsigned kind) {
    switch (kind) {
        case 0: m_shiftX = 1, m_shiftY = 1; return 0;
        case 1: m_shiftX = 0, m_shiftY = 2; return 0;
        case 2: m_shiftX = 0, m_shiftY = 0; return 0;
        default: return 6;
    }
}

bool CFlatButtonCore::SetBackImage(const gfx::Image* image, uint32_t key) {
    // Null removes the picture and counts as success.
    m_back_image = image ? KeyedCopy(*image, key) : gfx::Image();
    return !image || !m_back_image.empty();
}

// Slot 0 stands in for a missing picture. A check box with only two pictures shows slot 0 when
// checked, so hovering it unchecked keeps slot 1; otherwise it would look checked under the
// pointer. With a third picture, checked has its own look and hover may use slot 0.
int CFlatButtonCore::ChooseImage(bool held, bool over) const {
    const bool has[3] = {HasImage(kSlotOver), HasImage(kSlotNormal), HasImage(kSlotPressed)};
    int slot;
    if (held || (m_checkMode && m_checked)) slot = has[kSlotPressed] ? kSlotPressed : kSlotOver;
    else if (!m_checkMode) slot = over ? kSlotOver : (has[kSlotNormal] ? kSlotNormal : kSlotOver);
    else slot = over && has[kSlotPressed] ? kSlotOver : (has[kSlotNormal] ? kSlotNormal : kSlotOver);
    return has[slot] ? slot : -1;
}

void CFlatButtonCore::Render(gfx::Surface& target, const State& s, const std::string& text,
                             const gfx::Image* under) const {
    cairo_t* cr = target.context();
    const int w = target.width(), h = target.height();
    const bool held = s.held || (m_checkMode && m_checked);
    const bool over = m_flat && s.over && !s.disabled;
    int x = 0, y = 0, cw = w, ch = h;
    const int pair = over || held ? 0 : (s.focused ? 2 : 1);

    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    if (m_seeThrough && under) {
        target.clear(0xFF000000u | m_back[pair]);
        DrawImage(target, *under, 0, 0);
    } else {
        if (!m_flat && (s.focused || m_defaultButton)) {
            // The black fill survives as a one-pixel ring because the face and frames are inset: a
            // 24 by 24 button has its face at (1, 1), 22 by 22.
            target.clear(0xFF000000u);
            x = y = 1, cw -= 2, ch -= 2;
        }
        SetColour(cr, m_back[pair]);
        cairo_rectangle(cr, x, y, cw, ch);
        cairo_fill(cr);
    }
    const ButtonColours& c = m_colours;
    if (held && !m_checkMode) {
        if (!m_flat) Frame3D(cr, x, y, cw, ch, c.shadow, c.shadow);
        else if (m_borderOnHover) Frame3D(cr, x, y, cw, ch, c.shadow, c.highlight);
    } else if (held && m_borderOnHover) {
        Frame3D(cr, x, y, cw, ch, c.shadow, c.highlight);
    } else if (!held) {
        if (!m_flat) {
            Frame3D(cr, x, y, cw, ch, c.light, c.darkShadow);
            Frame3D(cr, x + 1, y + 1, cw - 2, ch - 2, c.highlight, c.shadow);
        } else if (over && m_borderOnHover) {
            Frame3D(cr, x, y, cw, ch, c.highlight, c.shadow);
        }
    }
    cairo_restore(cr);

    // A check box keeps its content in place, or it would stay displaced for as long as it is
    // checked.
    const int shiftX = held && !m_checkMode ? m_shiftX : 0;
    const int shiftY = held && !m_checkMode ? m_shiftY : 0;
    int slot = ChooseImage(held, over);
    const gfx::Image* image = slot >= 0 ? &m_images[slot] : nullptr;
    int tw = 0, th = 0;
    const double textSize = 12;
    if (!text.empty()) target.measure_text(text, "Sans", textSize, &tw, &th);
    int ix = 0, iy = 0, tx = (w - tw) / 2, ty = (h - th) / 2;
    if (image) {
        const int iw = image->width(), ih = image->height();
        switch (m_placement) {
            case 0:
                // With text, the picture sits at the margin and the text is centred in what
                // remains: w 100, iw 20, tw 40 and margin 3 give ix 3 and tx 23 + 37 / 2 = 41.
                ix = text.empty() ? (w - iw) / 2 : m_marginX;
                iy = (h - ih) / 2;
                if (!text.empty()) tx = ix + iw + (w - ix - iw - tw) / 2;
                break;
            case 1:
                ix = (w - iw) / 2;
                iy = text.empty() ? (h - ih) / 2 : m_marginY;
                if (!text.empty()) ty = iy + ih + (h - iy - ih - th) / 2;
                break;
            case 2:
                ix = text.empty() ? (w - iw) / 2 : w - iw - m_marginX;
                iy = (h - ih) / 2;
                if (!text.empty()) tx = (ix - tw) / 2;
                break;
            default:
                // The picture stays at the origin and the text is still centred on the whole
                // button, so text may be drawn over the picture.
                break;
        }
        if (!s.disabled) {
            DrawImage(target, *image, ix + shiftX, iy + shiftY);
        } else if (const gfx::Image* back = BackImage()) {
            DrawImage(target, *back, ix, iy);
        } else {
            gfx::Image embossed = EmbossedVersion(*image);
            DrawImage(target, embossed, ix, iy);
        }
    }
    if (!text.empty()) {
        const uint32_t fore = 0xFF000000u | m_fore[pair];
        if (s.disabled) {
            // Highlight first, so that the shadow copy up and left of it stays whole and the text
            // looks engraved.
            target.draw_text(text, "Sans", textSize, 0xFF000000u | c.highlight, tx + 1, ty + 1);
            target.draw_text(text, "Sans", textSize, 0xFF000000u | c.shadow, tx, ty);
        } else {
            target.draw_text(text, "Sans", textSize, fore, tx + shiftX, ty + shiftY);
        }
    }
    if (s.focused && m_focusFrame && w > 4 && h > 4) {
        cairo_save(cr);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        const double dash[] = {1.0};
        cairo_set_dash(cr, dash, 1, 0);
        SetColour(cr, 0);
        cairo_set_line_width(cr, 1);
        // Half-pixel coordinates centre the line on whole pixels: at w = 24 it runs from 2.5 to
        // 21.5, covering columns 2 and 21. The size test above keeps w - 5 from going negative.
        cairo_rectangle(cr, 2.5, 2.5, w - 5, h - 5);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
}

int ChooseBmpImage(bool disabled, bool held, bool checked, bool over) {
    // The first match wins, so a checked button keeps its pressed picture under the pointer, and a
    // disabled one shows neither.
    if (disabled) return kBmpDisabled;
    if (held || checked) return kBmpPressed;
    if (over) return kBmpOver;
    return kBmpNormal;
}
