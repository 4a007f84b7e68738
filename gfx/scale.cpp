/*
 * Resizes an image in two one-dimensional passes, across and then down. Before any pixel is
 * touched, a table of source indices and weights is built for each axis. The first pass turns the
 * needed source rows into float rows of output width, and the second blends those rows into the
 * bytes of the new image. A whole-image scale is the partial one with a part covering everything,
 * so both give the same pixels.
 */
#include "gfx/scale.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace gfx {
namespace {

double FilterRadius(ScaleFilter f) {
    switch (f) {
        case ScaleFilter::Box: return 0.5;
        case ScaleFilter::Bilinear: return 1.0;
        case ScaleFilter::Bicubic: return 2.0;
    }
    return 1.0;
}

double FilterWeight(ScaleFilter f, double x) {
    x = std::fabs(x);
    switch (f) {
        // A source pixel exactly on the border of two output boxes gives half its weight to each.
        // From 3 pixels to 2, the middle one lies at 0.5 from both centres, so the outputs weigh
        // their pixels 2/3, 1/3 and 1/3, 2/3.
        case ScaleFilter::Box: return x < 0.5 ? 1.0 : (x == 0.5 ? 0.5 : 0.0);
        case ScaleFilter::Bilinear: return x < 1.0 ? 1.0 - x : 0.0;
        case ScaleFilter::Bicubic: {
            constexpr double a = -0.5;
            if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
            // Negative between 1 and 2 (-0.0625 at 1.5), so bicubic sums can leave the range 0 to
            // 255 and must be clamped.
            if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
            return 0.0;
        }
    }
    return 0.0;
}

// For each output position, the first source index and the normalised weights.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;  // `stride` per output position
    int stride = 0;
};

// Taps of the output positions begin .. begin + count - 1 of a scale from `in` to `out`
// positions; entry k belongs to position begin + k.
Taps MakeTaps(int in, int out, int begin, int count, ScaleFilter filter) {
    const double ratio = static_cast<double>(in) / out;
    const double widen = std::max(1.0, ratio);
    const double radius = FilterRadius(filter) * widen;
    Taps t;
    if (in == out) {
        // Every filter weighs the pixel itself 1 and its whole-pixel neighbours 0: one tap.
        t.stride = 1;
        t.first.resize(static_cast<size_t>(count));
        t.count.assign(static_cast<size_t>(count), 1);
        t.weights.assign(static_cast<size_t>(count), 1.0f);
        for (int k = 0; k < count; ++k) t.first[static_cast<size_t>(k)] = begin + k;
        return t;
    }
    // A span of 2 * radius holds at most floor(2 * radius) + 1 whole positions, so the stride has
    // room to spare.
    t.stride = static_cast<int>(std::ceil(radius * 2.0)) + 2;
    t.first.resize(static_cast<size_t>(count));
    t.count.resize(static_cast<size_t>(count));
    t.weights.assign(static_cast<size_t>(count) * static_cast<size_t>(t.stride), 0.0f);
    for (int k = 0; k < count; ++k) {
        const int o = begin + k;
        // Pixel centres sit at half positions. Box from 4 to 2: output 0 has centre 0.5 * 2 - 0.5
        // = 0.5 and radius 1, so it takes pixels 0 and 1 at 0.5 each. Using `o` rather than `k`
        // gives a tile the same weights as the full scale.
        const double centre = (o + 0.5) * ratio - 0.5;
        int lo = static_cast<int>(std::ceil(centre - radius));
        int hi = static_cast<int>(std::floor(centre + radius));
        if (hi - lo + 1 > t.stride) hi = lo + t.stride - 1;
        double sum = 0;
        std::vector<double> w;
        w.reserve(static_cast<size_t>(hi - lo + 1));
        for (int i = lo; i <= hi; ++i) {
            const double v = FilterWeight(filter, (i - centre) / widen);
            w.push_back(v);
            sum += v;
        }
        // Taps outside the source fold onto the edge pixel.
        const int first = std::clamp(lo, 0, in - 1);
        const int last = std::clamp(hi, 0, in - 1);
        t.first[static_cast<size_t>(k)] = first;
        t.count[static_cast<size_t>(k)] = last - first + 1;
        float* dst = &t.weights[static_cast<size_t>(k) * static_cast<size_t>(t.stride)];
        if (sum == 0) sum = 1;
        for (int i = lo; i <= hi; ++i) {
            // Bilinear from 2 to 4: output 0 has centre -0.25 and taps -1 (0.25) and 0 (0.75).
            // Both land on pixel 0, which gets weight 1, hence the += here.
            const int s = std::clamp(i, 0, in - 1);
            dst[s - first] += static_cast<float>(w[static_cast<size_t>(i - lo)] / sum);
        }
    }
    return t;
}

inline uint8_t ToByte(float v) {
    // Rounded half up after the clamp: the same bytes as lround for every value in range,
    // without a library call per channel.
    return static_cast<uint8_t>(static_cast<int>(std::clamp(v, 0.0f, 255.0f) + 0.5f));
}

}  // namespace

Result<Image> scale(const Image& source, int width, int height, ScaleFilter filter) {
    return scale_part(source, width, height, Rect{0, 0, width, height}, filter);
}

Result<Image> scale_part(const Image& source, int width, int height, const Rect& part, ScaleFilter filter) {
    if (source.empty()) return Error{"scale: empty source"};
    // Subtracting the part's size, instead of adding it to x or y, cannot overflow; a part larger
    // than the image makes the right side negative and is refused too.
    if (width <= 0 || height <= 0 || part.width <= 0 || part.height <= 0 || part.x < 0 || part.y < 0 ||
        part.x > width - part.width || part.y > height - part.height)
        return Error{"scale: the part lies outside the scaled image"};
    // Unfilled is enough because the vertical pass writes every pixel of the part.
    auto made = Image::create_unfilled(part.width, part.height, source.format());
    if (!made) return made.error();
    Image& out = *made;
    const int sw = source.width();
    const int sh = source.height();
    const Taps tx = MakeTaps(sw, width, part.x, part.width, filter);
    const Taps ty = MakeTaps(sh, height, part.y, part.height, filter);
    // Only the source rows the part's rows reach go through the horizontal pass.
    int rowLo = sh, rowHi = 0;
    // rowHi is exclusive. The part has at least one row, so both starting values get replaced.
    for (int y = 0; y < part.height; ++y) {
        rowLo = std::min(rowLo, ty.first[static_cast<size_t>(y)]);
        rowHi = std::max(rowHi, ty.first[static_cast<size_t>(y)] + ty.count[static_cast<size_t>(y)]);
    }
    const int ow = part.width;

    // Horizontal pass into floats (4 channels), then the vertical pass into bytes.
    // Every value is written by the horizontal pass, so the buffer is not cleared first.
    std::unique_ptr<float[]> mid(new float[static_cast<size_t>(ow) * static_cast<size_t>(rowHi - rowLo) * 4]);
    for (int y = rowLo; y < rowHi; ++y) {
        const uint32_t* row = source.row(y);
        float* m = &mid[static_cast<size_t>(y - rowLo) * static_cast<size_t>(ow) * 4];
        for (int x = 0; x < ow; ++x) {
            const int f = tx.first[static_cast<size_t>(x)];
            const int n = tx.count[static_cast<size_t>(x)];
            const float* w = &tx.weights[static_cast<size_t>(x) * static_cast<size_t>(tx.stride)];
            float c[4] = {0, 0, 0, 0};
            for (int i = 0; i < n; ++i) {
                const uint32_t p = row[f + i];
                // Channels are kept in the order alpha, red, green, blue.
                c[0] += w[i] * static_cast<float>((p >> 24) & 0xFF);
                c[1] += w[i] * static_cast<float>((p >> 16) & 0xFF);
                c[2] += w[i] * static_cast<float>((p >> 8) & 0xFF);
                c[3] += w[i] * static_cast<float>(p & 0xFF);
            }
            std::copy(c, c + 4, m + static_cast<size_t>(x) * 4);
        }
    }
    const bool opaque = source.format() == PixelFormat::Rgb24;
    for (int y = 0; y < part.height; ++y) {
        const int f = ty.first[static_cast<size_t>(y)] - rowLo;
        const int n = ty.count[static_cast<size_t>(y)];
        const float* w = &ty.weights[static_cast<size_t>(y) * static_cast<size_t>(ty.stride)];
        uint32_t* dst = out.row(y);
        for (int x = 0; x < ow; ++x) {
            float c[4] = {0, 0, 0, 0};
            for (int i = 0; i < n; ++i) {
                const float* m = &mid[(static_cast<size_t>(f + i) * static_cast<size_t>(ow) + static_cast<size_t>(x)) * 4];
                for (int k = 0; k < 4; ++k) c[k] += w[i] * m[k];
            }
            uint8_t a = opaque ? 0xFF : ToByte(c[0]);
            uint8_t r = ToByte(c[1]), g = ToByte(c[2]), b = ToByte(c[3]);
            if (!opaque) {  // premultiplied: no channel above alpha
                // Negative weights can push a colour past alpha. With opaque white at 0.5625,
                // opaque black at -0.0625 and the rest transparent, red comes to 143 but alpha to
                // 128, so red is cut to 128.
                r = std::min(r, a);
                g = std::min(g, a);
                b = std::min(b, a);
            }
            dst[x] = (uint32_t{a} << 24) | (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
        }
    }
    if (source.dpi()) {
        Dpi d = *source.dpi();
        // Uses the full scaled size, not the part's, so a tile carries the DPI of the whole: 100
        // pixels at 96 DPI scaled to 50 give 48.
        d.x = d.x * width / sw;
        d.y = d.y * height / sh;
        out.set_dpi(d);
    }
    return made;
}

}  // namespace gfx
