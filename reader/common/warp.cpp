#include "reader/common/warp.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

struct Projective {
    double a, b, c, d, e, f, g, h;
};

// The mapping that carries the unit square onto the quadrilateral P0..P3.
Projective SquareToQuad(const double x[4], const double y[4]) {
    Projective m {};
    double sx = x[0] - x[1] + x[2] - x[3];
    double sy = y[0] - y[1] + y[2] - y[3];
    if (sx == 0 && sy == 0) {
        m = {x[1] - x[0], x[2] - x[1], x[0], y[1] - y[0], y[2] - y[1], y[0], 0, 0};
        return m;
    }
    double dx1 = x[1] - x[2], dx2 = x[3] - x[2], dy1 = y[1] - y[2], dy2 = y[3] - y[2];
    double den = dx1 * dy2 - dx2 * dy1;
    if (den == 0) den = 1e-12;  // degenerate quadrilateral: keep the numbers finite
    m.g = (sx * dy2 - dx2 * sy) / den;
    m.h = (dx1 * sy - sx * dy1) / den;
    m.a = x[1] - x[0] + m.g * x[1];
    m.b = x[3] - x[0] + m.h * x[3];
    m.c = x[0];
    m.d = y[1] - y[0] + m.g * y[1];
    m.e = y[3] - y[0] + m.h * y[3];
    m.f = y[0];
    return m;
}

}  // namespace

std::vector<int32_t> MakeQuadMappingTable(int W, int H, const double x[4], const double y[4]) {
    std::vector<int32_t> table;
    if (W <= 0 || H <= 0) return table;
    table.assign(static_cast<size_t>(W) * H, -1);
    Projective m = SquareToQuad(x, y);
    // Adjugate of [[a b c] [d e f] [g h 1]]: the inverse up to a scale.
    double A = m.e - m.f * m.h, B = m.c * m.h - m.b, C = m.b * m.f - m.c * m.e;
    double D = m.f * m.g - m.d, E = m.a - m.c * m.g, F = m.c * m.d - m.a * m.f;
    double G = m.d * m.h - m.e * m.g, Hh = m.b * m.g - m.a * m.h, I = m.a * m.e - m.b * m.d;
    for (int col = 0; col < W; ++col) {
        double px = static_cast<double>(col) / W;
        for (int row = 0; row < H; ++row) {
            double py = static_cast<double>(row) / H;
            double w = G * px + Hh * py + I;
            if (w == 0) continue;
            double u = (A * px + B * py + C) / w;
            double v = (D * px + E * py + F) / w;
            // Rounded by truncation toward zero first, then checked: a point up to one pixel
            // above or left of the source still takes its edge pixel, so the warped picture
            // has no transparent fringe on its top and left edges.
            double sr = std::trunc(u * H + 0.5), sc = std::trunc(v * W + 0.5);
            if (!(sr >= 0 && sr < H) || !(sc >= 0 && sc < W)) continue;  // NaN fails too
            int srcRow = static_cast<int>(sr), srcCol = static_cast<int>(sc);
            table[static_cast<size_t>(col) * H + row] = srcCol * H + srcRow;
        }
    }
    return table;
}

gfx::Image RemapToNewBitmap(const gfx::Image& src, const std::vector<int32_t>& table, int width,
                            int height) {
    auto made = gfx::Image::create(width, height, gfx::PixelFormat::Argb32);
    if (!made || src.empty()) return gfx::Image();
    gfx::Image out = std::move(made).value();
    out.set_dpi(src.dpi());
    const uint32_t opaque = src.format() == gfx::PixelFormat::Rgb24 ? 0xFF000000u : 0u;
    const int H = src.height();
    const size_t cols = H > 0 ? table.size() / static_cast<size_t>(H) : 0;
    for (int x = 0; x < width && static_cast<size_t>(x) < cols; ++x) {
        for (int y = 0; y < height && y < H; ++y) {
            int32_t e = table[static_cast<size_t>(x) * H + y];
            if (e < 0) continue;
            int sc = e / H, sr = e % H;
            if (sc < src.width()) out.set_pixel(x, y, src.pixel(sc, sr) | opaque);
        }
    }
    return out;
}

gfx::Image RemapIntoCopy(const gfx::Image& src, const std::vector<int32_t>& table, uint32_t fill,
                         int x, int width, int y, int height, int srcHeight) {
    // The fill may be transparent, so the copy carries alpha; an opaque source stays opaque.
    auto made = gfx::Image::create(src.width(), src.height(), gfx::PixelFormat::Argb32);
    if (!made || src.empty()) return gfx::Image();
    gfx::Image out = std::move(made).value();
    out.set_dpi(src.dpi());
    const uint32_t opaque = src.format() == gfx::PixelFormat::Rgb24 ? 0xFF000000u : 0u;
    for (int row = 0; row < src.height(); ++row)
        for (int col = 0; col < src.width(); ++col) out.set_pixel(col, row, src.pixel(col, row) | opaque);
    if (srcHeight <= 0) return out;
    // Region pixels outside the picture are skipped; table entries naming pixels outside it
    // take the fill, so a region larger than the picture reads nothing out of bounds.
    for (int cx = 0; cx < width; ++cx) {
        for (int cy = 0; cy < height; ++cy) {
            int dx = x + cx, dy = y + cy;
            if (dx < 0 || dy < 0 || dx >= out.width() || dy >= out.height()) continue;
            size_t idx = static_cast<size_t>(cx) * srcHeight + cy;
            int32_t e = idx < table.size() ? table[idx] : -1;
            uint32_t value = fill;
            if (e >= 0) {
                int sc = x + e / srcHeight, sr = y + e % srcHeight;
                if (sc >= 0 && sr >= 0 && sc < src.width() && sr < src.height())
                    value = src.pixel(sc, sr) | opaque;
            }
            out.set_pixel(dx, dy, value);
        }
    }
    return out;
}

WarpInverse MakeWarpInverse(int W, int H, int kind, int a, int b, int c, int d) {
    WarpInverse m;
    if (W <= 0 || H <= 0) return m;
    double x[4] = {0, 0, 0, 0}, y[4] = {0, 0, 0, 0};
    int outW = W, outH = H;
    switch (kind) {
        case 0:
            x[0] = a, y[0] = b, x[1] = a, y[1] = H - b, x[2] = c - 1, y[2] = H - 1, x[3] = c - 1;
            y[3] = 0;
            break;
        case 1:
            x[0] = a, y[0] = 0, x[1] = 0, y[1] = d - 1, x[2] = W - 1, y[2] = d - 1;
            x[3] = W - a - 1, y[3] = 0;
            break;
        case 2:
            x[0] = 0, y[0] = 0, x[1] = 0, y[1] = H - 1, x[2] = c - 1, y[2] = H - b - 1;
            x[3] = c - 1, y[3] = b;
            outW = std::min(c, W), outH = std::min(d, H);
            break;
        case 3:
            x[0] = 0, y[0] = 0, x[1] = a, y[1] = d - 1, x[2] = W - a - 1, y[2] = d - 1;
            x[3] = W - 1, y[3] = 0;
            outW = std::min(c, W), outH = std::min(d, H);
            break;
        default:
            break;
    }
    for (int i = 0; i < 4; ++i) {
        x[i] /= W;
        y[i] /= H;
    }
    const Projective p = SquareToQuad(x, y);
    m.width = outW, m.height = outH, m.srcWidth = W, m.srcHeight = H;
    m.A = p.e - p.f * p.h, m.B = p.c * p.h - p.b, m.C = p.b * p.f - p.c * p.e;
    m.D = p.f * p.g - p.d, m.E = p.a - p.c * p.g, m.F = p.c * p.d - p.a * p.f;
    m.G = p.d * p.h - p.e * p.g, m.H = p.b * p.g - p.a * p.h, m.I = p.a * p.e - p.b * p.d;
    return m;
}

gfx::Image WarpBitmap(const gfx::Image* src, int kind, int a, int b, int c, int d) {
    if (!src || src->empty()) return gfx::Image();
    const int W = src->width(), H = src->height();
    const WarpInverse m = MakeWarpInverse(W, H, kind, a, b, c, d);
    // The table and the remap fused, row by row: the same source pixel for each destination
    // pixel as MakeQuadMappingTable gives, without a table of W x H entries and without
    // dividing every entry apart again.
    // Every pixel is written below (transparent where the mapping names none), so the picture
    // is not cleared first.
    auto made = gfx::Image::create_unfilled(m.width, m.height, gfx::PixelFormat::Argb32);
    if (!made) return gfx::Image();
    gfx::Image out = std::move(made).value();
    out.set_dpi(src->dpi());
    const uint32_t opaque = src->format() == gfx::PixelFormat::Rgb24 ? 0xFF000000u : 0u;
    const int rows = std::min(m.height, H), cols = std::min(m.width, W);
    for (int row = 0; row < rows; ++row) {
        const double py = static_cast<double>(row) / H;
        uint32_t* dst = out.row(row);
        for (int col = 0; col < cols; ++col) {
            const double px = static_cast<double>(col) / W;
            dst[col] = 0;
            const double w = m.G * px + m.H * py + m.I;
            if (w == 0) continue;
            const double u = (m.A * px + m.B * py + m.C) / w;
            const double v = (m.D * px + m.E * py + m.F) / w;
            const double sr = std::trunc(u * H + 0.5), sc = std::trunc(v * W + 0.5);
            if (!(sr >= 0 && sr < H) || !(sc >= 0 && sc < W)) continue;
            dst[col] = src->row(static_cast<int>(sr))[static_cast<int>(sc)] | opaque;
        }
    }
    return out;
}

gfx::Image SkewBitmap(const gfx::Image* src, int kind, int x, int width, int y, int height) {
    if (!src || src->empty()) return gfx::Image();
    const int W = width ? width : src->width();
    const int H = height ? height : src->height();
    if (W <= 0 || H <= 0) return gfx::Image();
    int s = (kind == 0 || kind == 2) ? static_cast<int>(W * 0.083333336f)
                                     : static_cast<int>(H * 0.083333336f);
    int k = s >= 2 ? 3 : 1;
    double px[4] = {0, 0, 0, 0}, py[4] = {0, 0, 0, 0};
    switch (kind) {
        case 0:
            px[0] = 0, py[0] = s, px[1] = 0, py[1] = H - s - 1, px[2] = W - 1, py[2] = H - 1;
            px[3] = W - 1, py[3] = k;
            break;
        case 1:
            px[0] = s, py[0] = 0, px[1] = k, py[1] = H, px[2] = W, py[2] = H, px[3] = W - s;
            py[3] = 0;
            break;
        case 2:
            px[0] = 0, py[0] = k, px[1] = 0, py[1] = H, px[2] = W, py[2] = H - s, px[3] = W;
            py[3] = s;
            break;
        case 3:
            px[0] = k, py[0] = 0, px[1] = s, py[1] = H, px[2] = W - s, py[2] = H, px[3] = W;
            py[3] = 0;
            break;
        default:
            break;
    }
    for (int i = 0; i < 4; ++i) {
        px[i] /= W;
        py[i] /= H;
    }
    std::vector<int32_t> table = MakeQuadMappingTable(W, H, px, py);
    return RemapIntoCopy(*src, table, 0, x, W, y, H, H);
}
