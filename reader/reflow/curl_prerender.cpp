#include "reader/reflow/curl_prerender.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "platform/event.h"
#include "reader/common/reader_log.h"
#include "reader/common/warp.h"
#include "reader/reflow/discrete_view_rules.h"

namespace reflow {

namespace {
// Four channels of 8 bits at once: the red and blue, or the alpha and green, channels of a
// pixel as two 16-bit lanes.
constexpr uint32_t kLanes = 0x00FF00FFu;
}  // namespace

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVANE_HALVE_AVX2 1
// Eight pixels at a time where the processor has AVX2: the same sums and rounding as below.
// Returns the pixels done.
__attribute__((target("avx2"))) int HalveRowPairAvx2(const uint32_t* a, const uint32_t* b, uint32_t* dst, int w) {
    const __m256i zero = _mm256_setzero_si256(), two = _mm256_set1_epi16(2);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        __m256i mean[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 2 * x + 8 * h));
            const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2 * x + 8 * h));
            // Per 128-bit lane: pixels 0 and 1, and 2 and 3, of its four, both rows added.
            const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(va, zero), _mm256_unpacklo_epi8(vb, zero));
            const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(va, zero), _mm256_unpackhi_epi8(vb, zero));
            const __m256i tl = _mm256_add_epi16(lo, _mm256_srli_si256(lo, 8));
            const __m256i th = _mm256_add_epi16(hi, _mm256_srli_si256(hi, 8));
            mean[h] = _mm256_srli_epi16(_mm256_add_epi16(_mm256_unpacklo_epi64(tl, th), two), 2);
        }
        // The packs come lane by lane: outputs 0-1, 4-5, 2-3, 6-7, put back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(mean[0], mean[1]), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), packed);
    }
    return x;
}
#endif

void HalveRowPair(const uint32_t* a, const uint32_t* b, uint32_t* dst, int w) {
    int x = 0;
#if defined(QUORVANE_HALVE_AVX2)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) x = HalveRowPairAvx2(a, b, dst, w);
#endif
#if defined(__SSE2__)
    // Two pixels at a time, each channel widened to 16 bits: the same sums and rounding.
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    for (; x + 2 <= w; x += 2) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * x));
        const __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
        const __m128i s1 = _mm_add_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
        const __m128i t0 = _mm_add_epi16(s0, _mm_srli_si128(s0, 8));
        const __m128i t1 = _mm_add_epi16(s1, _mm_srli_si128(s1, 8));
        const __m128i mean = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(t0, t1), two), 2);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(mean, mean));
    }
#endif
    for (; x < w; ++x) {
        const uint32_t p = a[2 * x], q = a[2 * x + 1], r = b[2 * x], t = b[2 * x + 1];
        // Each lane sums four bytes (at most 1020) and is rounded to the nearest.
        const uint32_t low = (p & kLanes) + (q & kLanes) + (r & kLanes) + (t & kLanes) + 0x00020002u;
        const uint32_t high = ((p >> 8) & kLanes) + ((q >> 8) & kLanes) + ((r >> 8) & kLanes) + ((t >> 8) & kLanes) +
                              0x00020002u;
        dst[x] = ((low >> 2) & kLanes) | (((high >> 2) & kLanes) << 8);
    }
}

// Named rather than unnamed: the leaves of a wake, a member of the pre-renderer, hold these.
namespace curl_leaves {
constexpr size_t kSlots = 6;
constexpr int kLeafFrames[] = {1, 2, 4, 5, 6};
constexpr int kLeafReduction = 2;
// Leaf pictures of the maps dropped, drawn over by the next leaves of their size: a map of
// each direction.
constexpr size_t kSpareLeaves = 2 * std::size(kLeafFrames);

// `out` made ready for the picture at half its width and height (made again only when its
// size differs; an odd last row or column is dropped), its rows not filled yet; false for a
// picture too small to halve.
bool SizeHalf(const gfx::Image& picture, gfx::Image& out) {
    const int w = picture.width() / 2, h = picture.height() / 2;
    if (w <= 0 || h <= 0) return false;
    if (out.width() != w || out.height() != h || out.format() != picture.format()) {
        auto made = gfx::Image::create_unfilled(w, h, picture.format());
        if (!made) return false;
        out = std::move(made).value();
    }
    std::optional<gfx::Dpi> dpi = picture.dpi();
    if (dpi) {
        dpi->x /= 2;
        dpi->y /= 2;
    }
    out.set_dpi(dpi);
    return true;
}

// Rows [first, end) of the half made ready by SizeHalf.
void HalveRows(const gfx::Image& picture, gfx::Image& out, int first, int end) {
    for (int y = first; y < end; ++y) HalveRowPair(picture.row(2 * y), picture.row(2 * y + 1), out.row(y), out.width());
}

// A resize of `in` samples to `out` by their areas: output sample o covers the input span
// [o in / out, (o + 1) in / out), and each input sample it touches weighs its share of that
// span, in 256ths that sum to 256.
struct BoxTaps {
    std::vector<int> first, count;
    std::vector<uint16_t> weights;  // `stride` per output sample
    int stride = 0;
};

BoxTaps MakeBoxTaps(int in, int out) {
    BoxTaps t;
    const double ratio = static_cast<double>(in) / out;
    t.stride = static_cast<int>(std::ceil(ratio)) + 1;
    t.first.resize(static_cast<size_t>(out));
    t.count.resize(static_cast<size_t>(out));
    t.weights.assign(static_cast<size_t>(out) * static_cast<size_t>(t.stride), 0);
    for (int o = 0; o < out; ++o) {
        const double lo = o * ratio, hi = std::min<double>(in, (o + 1) * ratio);
        const int first = std::clamp(static_cast<int>(std::floor(lo)), 0, in - 1);
        const int end = std::clamp(static_cast<int>(std::ceil(hi)), first + 1, std::min(in, first + t.stride));
        uint16_t* w = &t.weights[static_cast<size_t>(o) * static_cast<size_t>(t.stride)];
        // Rounded as running sums, so the weights add up to 256 exactly.
        double covered = 0;
        int given = 0;
        for (int i = first; i < end; ++i) {
            covered += std::max(0.0, std::min<double>(hi, i + 1) - std::max<double>(lo, i));
            const int upTo = i + 1 == end ? 256 : static_cast<int>(std::lround(covered / (hi - lo) * 256));
            w[i - first] = static_cast<uint16_t>(std::clamp(upTo, given, 256) - given);
            given += w[i - first];
        }
        t.first[static_cast<size_t>(o)] = first;
        t.count[static_cast<size_t>(o)] = end - first;
    }
    return t;
}

// The weighted sum of n pixels `step` pixels apart (weights in 256ths summing to 256). A lane
// holds at most 255 x 256 plus the rounding, so no channel spills into the next.
inline uint32_t Mix(const uint32_t* p, ptrdiff_t step, const uint16_t* w, int n) {
    uint32_t low = 0x00800080u, high = 0x00800080u;
    for (int k = 0; k < n; ++k) {
        const uint32_t q = p[k * step];
        low += (q & kLanes) * w[k];
        high += ((q >> 8) & kLanes) * w[k];
    }
    return ((low >> 8) & kLanes) | (high & ~kLanes);
}

// Mix of a count known when compiled: the loop unrolled, nothing to mispredict.
template <int N>
inline uint32_t MixOf(const uint32_t* p, const uint16_t* w) {
    uint32_t low = 0x00800080u, high = 0x00800080u;
    for (int k = 0; k < N; ++k) {
        const uint32_t q = p[k];
        low += (q & kLanes) * w[k];
        high += ((q >> 8) & kLanes) * w[k];
    }
    return ((low >> 8) & kLanes) | (high & ~kLanes);
}

// A leaf to warp into `out` (pictureW x pictureH, Argb32): the flat leaf is `source` resized
// to pictureW x pictureH (by areas across the binding, to the nearest along it), or white
// without a source, and the warp takes each of its pixels from it as WarpBitmap takes them
// from a picture made first. `acrossX`: the binding is upright (the leaf's across is its
// width). Worked out once; its rows are then warped in any order, by any thread.
struct LeafWarp {
    const gfx::Image* source = nullptr;
    bool acrossX = false;
    WarpInverse m;
    BoxTaps across;
    std::vector<int> along;
    std::shared_ptr<gfx::Image> out;
    // A leaf's outline has two parallel sides, so one of the perspective's terms is the same
    // down each column (sides upright) or along each row (sides level). Worked out once per
    // column: the reciprocal of the perspective's divisor, the source column (-1: nothing in
    // that column) and the column's part of the source row (sides upright); or the column's
    // part of the source column (sides level). Each value is the one the pixel-by-pixel sum
    // gives, to the last bit.
    enum class Sides { Other, Upright, Level } sides = Sides::Other;
    std::vector<double> colR, colPart;
    std::vector<int> colSource;
    // Sides upright and every column with the same divisor and part of the source row (a leaf
    // without perspective): each row of the leaf then takes a single row of the flat leaf,
    // and is warped as a row.
    bool rowsShared = false;
    // With rowsShared, the leaf's columns in runs: columns [from, to) take the pixels from
    // `at` on of the flat leaf's row one for one (each a single tap), or have nothing (at -1),
    // or each mix their taps (at -2).
    struct Run {
        int from = 0, to = 0, at = -1;
    };
    std::vector<Run> sharedRuns;
    // The source row of each row of the flat leaf (binding upright).
    std::vector<const uint32_t*> alongRows;
    // Where it goes once made.
    bool forward = false;
    int frame = 0;
    CurlFrame made;
    std::atomic<bool> dropped{false};
};

std::unique_ptr<LeafWarp> PlanLeaf(const gfx::Image* source, bool acrossX, int kind, int inset,
                                   std::shared_ptr<gfx::Image> out) {
    auto leaf = std::make_unique<LeafWarp>();
    const int W = out->width(), H = out->height();
    switch (kind) {
    case 0: leaf->m = MakeWarpInverse(W, H, 0, 0, inset, W, H); break;
    case 1: leaf->m = MakeWarpInverse(W, H, 1, inset, 0, W, H); break;
    case 2: leaf->m = MakeWarpInverse(W, H, 2, 0, inset, W, H); break;
    default: leaf->m = MakeWarpInverse(W, H, 3, inset, 0, W, H); break;
    }
    leaf->source = source;
    leaf->acrossX = acrossX;
    if (source) {
        leaf->across = acrossX ? MakeBoxTaps(source->width(), W) : MakeBoxTaps(source->height(), H);
        const int in = acrossX ? source->height() : source->width(), n = acrossX ? H : W;
        leaf->along.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            leaf->along[static_cast<size_t>(i)] =
                std::min(in - 1, static_cast<int>((2 * static_cast<int64_t>(i) + 1) * in / (2 * n)));
        if (acrossX) {
            leaf->alongRows.resize(leaf->along.size());
            for (size_t i = 0; i < leaf->along.size(); ++i) leaf->alongRows[i] = source->row(leaf->along[i]);
        }
    }
    const WarpInverse& m = leaf->m;
    const double toX = 1.0 / W;
    const int cols = std::min(m.width, W);
    if (m.H == 0 && m.E == 0) {
        // The divisor and the source column are those of row 0, in every row.
        leaf->sides = LeafWarp::Sides::Upright;
        leaf->colR.assign(static_cast<size_t>(std::max(cols, 0)), 0);
        leaf->colPart.assign(leaf->colR.size(), 0);
        leaf->colSource.assign(leaf->colR.size(), -1);
        for (int col = 0; col < cols; ++col) {
            const double px = col * toX;
            const double w = m.G * px + m.I;
            if (w == 0) continue;
            const double r = 1.0 / w;
            const double sc = (m.D * px + m.F) * r * W + 0.5;
            if (!(sc > -1 && sc < W)) continue;  // NaN fails too
            const size_t k = static_cast<size_t>(col);
            leaf->colR[k] = r;
            leaf->colPart[k] = m.A * px;
            leaf->colSource[k] = static_cast<int>(sc);
        }
        // (Only a leaf resized across its width takes its columns' taps along a row.)
        int firstCol = -1;
        leaf->rowsShared = acrossX && source;
        for (int col = 0; col < cols && leaf->rowsShared; ++col) {
            const size_t k = static_cast<size_t>(col);
            if (leaf->colSource[k] < 0) continue;
            if (firstCol < 0) firstCol = col;
            leaf->rowsShared = leaf->colR[k] == leaf->colR[static_cast<size_t>(firstCol)] &&
                               leaf->colPart[k] == leaf->colPart[static_cast<size_t>(firstCol)];
        }
        if (leaf->rowsShared) {
            const BoxTaps& across = leaf->across;
            for (int col = 0; col < cols; ++col) {
                const int sc = leaf->colSource[static_cast<size_t>(col)];
                int at = -1;
                if (sc >= 0) {
                    const size_t t = static_cast<size_t>(sc);
                    const bool whole = across.count[t] == 1 && across.weights[t * static_cast<size_t>(across.stride)] == 256;
                    at = whole ? across.first[t] : -2;
                }
                std::vector<LeafWarp::Run>& runs = leaf->sharedRuns;
                if (!runs.empty() && runs.back().to == col &&
                    (at < 0 ? runs.back().at == at : runs.back().at >= 0 && runs.back().at + (col - runs.back().from) == at))
                    runs.back().to = col + 1;
                else
                    runs.push_back(LeafWarp::Run{col, col + 1, at});
            }
        }
    } else if (m.G == 0 && m.A == 0) {
        // The divisor and the source row are the same all along a row.
        leaf->sides = LeafWarp::Sides::Level;
        leaf->colPart.resize(static_cast<size_t>(std::max(cols, 0)));
        for (int col = 0; col < cols; ++col) leaf->colPart[static_cast<size_t>(col)] = m.D * (col * toX);
    }
    leaf->out = std::move(out);
    return leaf;
}

// Rows [first, rows) of a leaf bound upright and resized across its width, a column at a
// time: a column's source column, taps and divisor are the same all the way down, so each
// pixel is an unrolled sum of a fixed number of taps. The rows go in blocks whose output
// lines stay in the cache while their columns are filled.
template <int N>
void WarpUprightColumn(const LeafWarp& leaf, int col, const double* uy, uint32_t* const* dst, int count) {
    const int H = leaf.out->height();
    const size_t k = static_cast<size_t>(col);
    const size_t sc = static_cast<size_t>(leaf.colSource[k]);
    const BoxTaps& across = leaf.across;
    const uint16_t* w = &across.weights[sc * static_cast<size_t>(across.stride)];
    const int firstTap = across.first[sc], n = across.count[sc];
    const double part = leaf.colPart[k], r = leaf.colR[k];
    // One tap weighs the whole: the mix is the pixel itself.
    const bool whole = N == 1 && w[0] == 256;
    int i = 0;
#if defined(__SSE2__)
    if constexpr (N > 0) {
        // Two rows at a time: the same sums in the same order, each channel of both pixels in
        // a 16-bit lane (at most 255 x 256 plus the rounding, so nothing spills).
        const __m128d vPart = _mm_set1_pd(part), vR = _mm_set1_pd(r), vH = _mm_set1_pd(H), vHalf = _mm_set1_pd(0.5),
                      vLow = _mm_set1_pd(-1.0);
        const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(0x80);
        __m128i weight[N];
        for (int t = 0; t < N; ++t) weight[t] = _mm_set1_epi16(static_cast<short>(w[t]));
        for (; i + 2 <= count; i += 2) {
            const __m128d sr = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(_mm_add_pd(vPart, _mm_loadu_pd(uy + i)), vR), vH), vHalf);
            const int inside = _mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(sr, vLow), _mm_cmplt_pd(sr, vH)));
            if (inside != 3) {
                for (int j = i; j < i + 2; ++j) {
                    const double one = (part + uy[j]) * r * H + 0.5;
                    uint32_t value = 0;
                    if (one > -1 && one < H)
                        value = MixOf<N>(leaf.alongRows[static_cast<size_t>(static_cast<int>(one))] + firstTap, w) | 0xFF000000u;
                    dst[j][col] = value;
                }
                continue;
            }
            const __m128i rowsAt = _mm_cvttpd_epi32(sr);
            const uint32_t* p0 = leaf.alongRows[static_cast<size_t>(_mm_cvtsi128_si32(rowsAt))] + firstTap;
            const uint32_t* p1 = leaf.alongRows[static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(rowsAt, 4)))] + firstTap;
            if (whole) {
                dst[i][col] = p0[0] | 0xFF000000u;
                dst[i + 1][col] = p1[0] | 0xFF000000u;
                continue;
            }
            __m128i sum = round;
            for (int t = 0; t < N; ++t) {
                const __m128i two = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(p0[t])),
                                                       _mm_cvtsi32_si128(static_cast<int>(p1[t])));
                sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_unpacklo_epi8(two, zero), weight[t]));
            }
            const __m128i mixed = _mm_or_si128(_mm_packus_epi16(_mm_srli_epi16(sum, 8), zero), _mm_set1_epi32(static_cast<int>(0xFF000000u)));
            dst[i][col] = static_cast<uint32_t>(_mm_cvtsi128_si32(mixed));
            dst[i + 1][col] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(mixed, 4)));
        }
    }
#endif
    for (; i < count; ++i) {
        const double sr = (part + uy[i]) * r * H + 0.5;
        uint32_t value = 0;
        if (sr > -1 && sr < H) {
            const uint32_t* p = leaf.alongRows[static_cast<size_t>(static_cast<int>(sr))] + firstTap;
            value = (N > 0 ? MixOf<N>(p, w) : Mix(p, 1, w, n)) | 0xFF000000u;
        }
        dst[i][col] = value;
    }
}

// Rows [first, rows) of a leaf whose rows each take one row of the flat leaf (rowsShared):
// the row's sum worked out once, then its pixels along the row, as the columns would take
// them.
void WarpSharedRows(const LeafWarp& leaf, int first, int rows, int cols) {
    const WarpInverse& m = leaf.m;
    const int H = leaf.out->height();
    const double toY = 1.0 / H;
    const BoxTaps& across = leaf.across;
    size_t firstCol = 0;
    while (firstCol < leaf.colSource.size() && leaf.colSource[firstCol] < 0) ++firstCol;
    const double part = firstCol < leaf.colPart.size() ? leaf.colPart[firstCol] : 0;
    const double r = firstCol < leaf.colR.size() ? leaf.colR[firstCol] : 0;
    for (int row = first; row < rows; ++row) {
        uint32_t* dst = leaf.out->row(row);
        const double uy = m.B * (row * toY) + m.C;
        const double sr = (part + uy) * r * H + 0.5;
        if (!(sr > -1 && sr < H)) {
            std::fill(dst, dst + cols, 0u);
            continue;
        }
        const uint32_t* p = leaf.alongRows[static_cast<size_t>(static_cast<int>(sr))];
        for (const LeafWarp::Run& run : leaf.sharedRuns) {
            const int to = std::min(run.to, cols);
            if (run.at >= 0) {
                const uint32_t* q = p + run.at;
                uint32_t* d = dst + run.from;
                const int n = to - run.from;
                int x = 0;
#if defined(__SSE2__)
                const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
                for (; x + 4 <= n; x += 4)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                                     _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + x)), opaque));
#endif
                for (; x < n; ++x) d[x] = q[x] | 0xFF000000u;
            } else if (run.at == -1) {
                std::fill(dst + std::min(run.from, to), dst + to, 0u);
            } else {
                for (int x = run.from; x < to; ++x) {
                    const size_t k = static_cast<size_t>(leaf.colSource[static_cast<size_t>(x)]);
                    dst[x] = Mix(p + across.first[k], 1, &across.weights[k * static_cast<size_t>(across.stride)], across.count[k]) |
                             0xFF000000u;
                }
            }
        }
    }
}

void WarpColumnsAcross(const LeafWarp& leaf, int first, int rows, int cols);

void WarpUprightAcross(const LeafWarp& leaf, int first, int rows, int cols) {
    if (leaf.rowsShared)
        WarpSharedRows(leaf, first, rows, cols);
    else
        WarpColumnsAcross(leaf, first, rows, cols);
}

void WarpColumnsAcross(const LeafWarp& leaf, int first, int rows, int cols) {
    constexpr int kBlock = 32;
    const WarpInverse& m = leaf.m;
    const double toY = 1.0 / leaf.out->height();
    double uy[kBlock];
    uint32_t* dst[kBlock];
    for (int top = first; top < rows; top += kBlock) {
        const int count = std::min(kBlock, rows - top);
        for (int i = 0; i < count; ++i) {
            uy[i] = m.B * ((top + i) * toY) + m.C;
            dst[i] = leaf.out->row(top + i);
        }
        for (int col = 0; col < cols; ++col) {
            if (leaf.colSource[static_cast<size_t>(col)] < 0) {
                for (int i = 0; i < count; ++i) dst[i][col] = 0;
                continue;
            }
            switch (leaf.across.count[static_cast<size_t>(leaf.colSource[static_cast<size_t>(col)])]) {
            case 1: WarpUprightColumn<1>(leaf, col, uy, dst, count); break;
            case 2: WarpUprightColumn<2>(leaf, col, uy, dst, count); break;
            case 3: WarpUprightColumn<3>(leaf, col, uy, dst, count); break;
            case 4: WarpUprightColumn<4>(leaf, col, uy, dst, count); break;
            case 5: WarpUprightColumn<5>(leaf, col, uy, dst, count); break;
            case 6: WarpUprightColumn<6>(leaf, col, uy, dst, count); break;
            default: WarpUprightColumn<0>(leaf, col, uy, dst, count); break;
            }
        }
    }
}

// Rows [first, end) of the warped leaf.
template <bool kAcrossX>
void WarpLeafRows(const LeafWarp& leaf, int first, int end) {
    gfx::Image& out = *leaf.out;
    const gfx::Image* source = leaf.source;
    const WarpInverse& m = leaf.m;
    const BoxTaps& across = leaf.across;
    const int W = out.width(), H = out.height();
    const ptrdiff_t rowStep = source ? static_cast<ptrdiff_t>(source->stride() / 4) : 0;
    const auto sample = [&](int sc, int sr) -> uint32_t {
        if (!source) return 0xFFFFFFFFu;
        const size_t k = static_cast<size_t>(kAcrossX ? sc : sr);
        const uint16_t* w = &across.weights[k * static_cast<size_t>(across.stride)];
        const uint32_t* p = kAcrossX ? source->row(leaf.along[static_cast<size_t>(sr)]) + across.first[k]
                                     : source->row(across.first[k]) + leaf.along[static_cast<size_t>(sc)];
        return Mix(p, kAcrossX ? 1 : rowStep, w, across.count[k]) | 0xFF000000u;
    };
    const double toX = 1.0 / W, toY = 1.0 / H;
    const int rows = std::min({m.height, H, end}), cols = std::min(m.width, W);
    if (kAcrossX && source && leaf.sides == LeafWarp::Sides::Upright) {
        WarpUprightAcross(leaf, first, rows, cols);
        return;
    }
    if (leaf.sides == LeafWarp::Sides::Upright) {
        for (int row = first; row < rows; ++row) {
            const double uy = m.B * (row * toY) + m.C;
            uint32_t* dst = out.row(row);
            for (int col = 0; col < cols; ++col) {
                const size_t k = static_cast<size_t>(col);
                const int sc = leaf.colSource[k];
                dst[col] = 0;
                if (sc < 0) continue;
                const double sr = (leaf.colPart[k] + uy) * leaf.colR[k] * H + 0.5;
                if (!(sr > -1 && sr < H)) continue;
                dst[col] = sample(sc, static_cast<int>(sr));
            }
        }
        return;
    }
    if (leaf.sides == LeafWarp::Sides::Level) {
        for (int row = first; row < rows; ++row) {
            const double py = row * toY;
            const double w = m.H * py + m.I;
            uint32_t* dst = out.row(row);
            const double r = w == 0 ? 0 : 1.0 / w;
            const double sr = (m.B * py + m.C) * r * H + 0.5;
            if (w == 0 || !(sr > -1 && sr < H)) {
                std::fill(dst, dst + cols, 0u);
                continue;
            }
            const int srcRow = static_cast<int>(sr);
            const double vy = m.E * py + m.F;
            for (int col = 0; col < cols; ++col) {
                const double sc = (leaf.colPart[static_cast<size_t>(col)] + vy) * r * W + 0.5;
                dst[col] = !(sc > -1 && sc < W) ? 0 : sample(static_cast<int>(sc), srcRow);
            }
        }
        return;
    }
    for (int row = first; row < rows; ++row) {
        const double py = row * toY;
        const double wy = m.H * py + m.I, uy = m.B * py + m.C, vy = m.E * py + m.F;
        uint32_t* dst = out.row(row);
        for (int col = 0; col < cols; ++col) {
            const double px = col * toX;
            const double w = m.G * px + wy;
            dst[col] = 0;
            if (w == 0) continue;
            const double r = 1.0 / w;
            // Truncated toward zero as WarpBitmap truncates: a point within a pixel above or
            // left of the flat leaf takes its edge pixel. Checked before the conversion.
            const double sr = (m.A * px + uy) * r * H + 0.5, sc = (m.D * px + vy) * r * W + 0.5;
            if (!(sr > -1 && sr < H) || !(sc > -1 && sc < W)) continue;  // NaN fails too
            dst[col] = sample(static_cast<int>(sc), static_cast<int>(sr));
        }
    }
}

void WarpLeafRows(const LeafWarp& leaf, int first, int end) {
    if (leaf.acrossX)
        WarpLeafRows<true>(leaf, first, end);
    else
        WarpLeafRows<false>(leaf, first, end);
}

// Rows of a leaf warped at a time (a share of a white back's rows, a block of a page's leaf).
constexpr int kRowsPerShare = 32;
// Rows of a half page made at a time at least, before the leaf rows that read them.
constexpr int kHalfRowsAtOnce = 16;

// The last row of the leaf's source that rows [top, end) of the leaf read, or more (never
// less): its source can then be made ready up to there before those rows are warped. Down a
// column of a leaf bound upright the flat row follows the leaf's row along a straight line,
// so the rows at the ends of the range bound it (one row more for the rounding of the sums).
// Other leaves are bounded by the source's last row.
int LastSourceRow(const LeafWarp& leaf, int top, int end) {
    const int last = leaf.source->height() - 1;
    if (!leaf.acrossX || leaf.sides != LeafWarp::Sides::Upright) return last;
    const WarpInverse& m = leaf.m;
    const int H = leaf.out->height(), cols = std::min<int>(m.width, leaf.out->width());
    const double toY = 1.0 / H;
    end = std::min({end, m.height, H});
    if (end <= top) return -1;
    int flat = -1;
    for (int row : {top, end - 1}) {
        const double uy = m.B * (row * toY) + m.C;
        for (int col = 0; col < cols; ++col) {
            const size_t k = static_cast<size_t>(col);
            if (leaf.colSource[k] < 0) continue;
            const double sr = (leaf.colPart[k] + uy) * leaf.colR[k] * H + 0.5;
            if (sr >= H || sr != sr) return leaf.along.empty() ? last : leaf.along.back();
            if (sr > -1) flat = std::max(flat, static_cast<int>(sr));
        }
    }
    if (flat < 0) return -1;
    return leaf.along[static_cast<size_t>(std::min(flat + 1, H - 1))];
}
// Threads that draw pages and warp leaves beside the pre-render thread.
constexpr int kHelpers = 3;
}  // namespace curl_leaves
using namespace curl_leaves;

struct CCurlPrerenderer::State {
    // Held shared while the renderer is called (renders run on several threads at once); the
    // view takes it whole to take the renderer away.
    std::shared_mutex renderLock;
    ICurlPageRenderer* renderer = nullptr;

    mutable std::mutex stateLock;
    std::condition_variable idleChanged;
    bool idle = false, cancel = false, animating = false, stop = false;
    CurlJob job;
    platform::Event wake{false, false};
    platform::Event done{false, false};

    mutable std::mutex frameLock;
    CurlMap forward, backward;
    int page = -1, mode = -1;
    struct Slot {
        int mode = 6, screenPage = -1;
        bool left = false;
        int width = 0, height = 0;
        std::shared_ptr<gfx::Image> picture;
        uint64_t used = 0;
        bool drawing = false;  // taken by the build going on, not drawn yet
    };
    std::vector<Slot> slots;
    // Page pictures no slot holds any more, drawn over by the next pages of their size.
    std::vector<std::shared_ptr<gfx::Image>> spare;
    // Leaf pictures of maps dropped, likewise (oldest first).
    std::vector<std::shared_ptr<gfx::Image>> spareLeaves;
    uint64_t clock = 0;
    // The halved pages of a build, their memory kept for the next one (the pre-render
    // thread's and its helpers').
    std::vector<gfx::Image> halves;

    std::atomic<int> renders{0};
    std::thread thread;

    bool Cancelled() {
        std::lock_guard lock(stateLock);
        return cancel || stop;
    }
    bool Closing() {
        std::shared_lock lock(renderLock);
        return !renderer || renderer->Closing();
    }
    // Empties the maps; their leaf pictures nobody else holds wait for the next leaves of
    // their size. Under the frame lock: while it is held nobody can take a new hold of them.
    void ClearMapsLocked() {
        for (CurlMap* map : {&forward, &backward}) {
            for (auto& [frame, leaf] : *map) {
                std::shared_ptr<gfx::Image> picture = std::const_pointer_cast<gfx::Image>(std::move(leaf.picture));
                if (!picture || picture.use_count() != 1) continue;
                // The last other holder's reads of its pixels come before the next leaf's writes.
                std::atomic_thread_fence(std::memory_order_acquire);
                Keep(spareLeaves, std::move(picture), kSpareLeaves);
            }
            map->clear();
        }
    }
    void ClearMaps() {
        std::lock_guard lock(frameLock);
        ClearMapsLocked();
    }
    // The newest `most` are kept: after a resize the pictures of the old size give way.
    static void Keep(std::vector<std::shared_ptr<gfx::Image>>& pool, std::shared_ptr<gfx::Image> picture, size_t most) {
        pool.push_back(std::move(picture));
        if (pool.size() > most) pool.erase(pool.begin());
    }
    // A picture of that size from `pool` (under the frame lock), or null.
    static std::shared_ptr<gfx::Image> Take(std::vector<std::shared_ptr<gfx::Image>>& pool, int width, int height) {
        auto found = std::find_if(pool.begin(), pool.end(), [&](const std::shared_ptr<gfx::Image>& p) {
            return p->width() == width && p->height() == height;
        });
        if (found == pool.end()) return nullptr;
        std::shared_ptr<gfx::Image> picture = std::move(*found);
        pool.erase(found);
        return picture;
    }
};

// The pre-render thread's helpers, kept while it runs (each keeps the glyphs it has drawn from
// one build to the next). Work is posted as tasks; urgent ones (the page draws the rest waits
// for) go before the others. The pre-render thread runs tasks too while it waits for a build's.
class CCurlPrerenderer::Crew {
public:
    Crew() {
        for (int i = 0; i < kHelpers; ++i) m_threads.emplace_back([this] { Help(); });
    }
    ~Crew() {
        {
            std::lock_guard lock(m_lock);
            m_ending = true;
        }
        m_more.notify_all();
        for (std::thread& t : m_threads) t.join();
    }
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

    void Post(std::function<void()> task, bool urgent) {
        {
            std::lock_guard lock(m_lock);
            (urgent ? m_urgent : m_queue).push_back(std::move(task));
            ++m_pending;
        }
        m_more.notify_one();
        m_settled.notify_all();  // the pre-render thread, when it waits in Drain
    }
    // Runs tasks on the calling thread until every task posted (and every task they post) has
    // ended.
    void Drain() {
        std::unique_lock lock(m_lock);
        for (;;) {
            if (!RunOneLocked(lock)) {
                if (m_pending == 0) return;
                m_settled.wait(lock, [&] { return m_pending == 0 || !m_urgent.empty() || !m_queue.empty(); });
            }
        }
    }

private:
    void Help() {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_more.wait(lock, [&] { return m_ending || !m_urgent.empty() || !m_queue.empty(); });
            if (m_ending) return;
            RunOneLocked(lock);
        }
    }
    // Takes the next task and runs it without the lock; false when none waits.
    bool RunOneLocked(std::unique_lock<std::mutex>& lock) {
        std::deque<std::function<void()>>& from = !m_urgent.empty() ? m_urgent : m_queue;
        if (from.empty()) return false;
        std::function<void()> task = std::move(from.front());
        from.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
        if (--m_pending == 0) m_settled.notify_all();
        return true;
    }

    std::mutex m_lock;
    std::condition_variable m_more, m_settled;
    std::deque<std::function<void()>> m_urgent, m_queue;
    int m_pending = 0;
    bool m_ending = false;
    std::vector<std::thread> m_threads;
};

// One build: the pages both steps show, each drawn once (pages kept from before are not drawn
// again), and the leaves of both maps. The pages shown now are drawn first, side by side;
// their neighbours follow once they are done. As soon as a page is drawn, the thread that drew
// it halves it and warps its leaves, band by band, while other pages are still being drawn
// (a page shown is halved as it is copied from the window's sheet). The leaves go into the
// maps only once all are made, by the pre-render thread; a cancel drops them.
struct CCurlPrerenderer::Build {
    Build(State& state, const CurlJob& j, Crew& c) : s(state), job(j), crew(c) {}
    Build(const Build&) = delete;
    Build& operator=(const Build&) = delete;
    ~Build() { Finish(false); }

    // Plans the pages and leaves of the steps that exist, takes the pages' slots and starts
    // the work.
    void Start(bool forward, bool backward) {
        const bool spread = job.mode == 7;
        const int step = spread ? 2 : 1, e = job.screenPage;
        // Every page the frames show: the leaf's and the ones under it, and the first and last
        // frames' whole pages; the pages shown now first.
        const auto add = [&](int n, bool shown) {
            AddPage(n, false, shown);
            if (spread) AddPage(n - 1, true, shown);
        };
        add(e, true);
        if (forward) add(e + step, false);
        if (backward) add(e - step, false);
        if (forward) AddLeaves(e, e + step, true);
        if (backward) AddLeaves(e, e - step, false);
        for (const Page& page : pages)
            if (!page.kept && page.shown) ++shownLeft;
        const bool noneShown = shownLeft == 0;
        for (Page& page : pages)
            if (page.kept && !page.leaves.empty()) crew.Post([this, &page] { LeavesOf(page); }, true);
        for (Leaf& leaf : leafPlans)
            if (leaf.page < 0) crew.Post([this, &leaf] { Blank(leaf); }, false);
        if (noneShown)
            PostNeighbours();
        else
            PostDraws(true);
    }

    // Works beside the helpers until everything is made.
    void Run() { crew.Drain(); }

    // Puts the leaves made into the maps (with `keep`; a cancel seen by a share leaves its
    // leaf out). The memory of the halves and of leaves not kept is kept for the next build;
    // slots whose pages were not drawn are given up.
    void Finish(bool keep) {
        if (finished) return;
        finished = true;
        if (!keep) abandoned = true;
        crew.Drain();
        std::lock_guard lock(s.frameLock);
        for (auto& leaf : warps) {
            if (keep && !leaf->dropped.load()) {
                leaf->made.picture = std::move(leaf->out);
                (leaf->forward ? s.forward : s.backward)[leaf->frame] = std::move(leaf->made);
            } else {
                State::Keep(s.spareLeaves, std::move(leaf->out), kSpareLeaves);
            }
        }
        warps.clear();
        for (Page& page : pages) {
            if (page.halved) s.halves.push_back(std::move(page.half));
            if (page.drawn) continue;
            auto slot = std::find_if(s.slots.begin(), s.slots.end(), [&](const State::Slot& k) { return IsSlotOf(k, page); });
            if (slot != s.slots.end()) s.slots.erase(slot);
        }
        pages.clear();
    }

private:
    struct Page {
        int screenPage = -1;
        bool left = false, shown = false;
        int width = 0, height = 0;
        std::shared_ptr<gfx::Image> picture;
        bool kept = false;   // drawn before this build (set before its work starts)
        bool drawn = false;  // kept, or drawn by this build
        std::vector<size_t> leaves;
        gfx::Image half;
        bool halfTried = false, halved = false;  // the half has the page's half size
        bool halfMade = false;                   // its rows were made with the page's
    };
    struct Leaf {
        bool forward = false;
        int frame = 0, kind = 0;
        int page = -1;  // its picture's page (-1: the leaf's white back)
        int pictureW = 0, pictureH = 0, pictureInset = 0;
        CurlFrame made;
    };

    // The slot taken for a page this build draws (under the frame lock).
    bool IsSlotOf(const State::Slot& slot, const Page& page) const {
        return slot.drawing && slot.mode == job.mode && slot.screenPage == page.screenPage && slot.left == page.left &&
               slot.width == page.width && slot.height == page.height;
    }

    // A page of the build (once), with its slot: the picture kept for it, or one to draw it
    // into, taken now in the order the pages are planned.
    void AddPage(int screenPage, bool left, bool shown) {
        const TextRect& rect = job.mode == 7 ? (left ? job.left : job.right) : job.page;
        const int width = rect.Width(), height = rect.Height();
        if (screenPage < 0 || width <= 0 || height <= 0) return;
        for (const Page& page : pages)
            if (page.screenPage == screenPage && page.left == left) return;
        Page& page = pages.emplace_back();
        page.screenPage = screenPage, page.left = left, page.shown = shown, page.width = width, page.height = height;
        std::lock_guard lock(s.frameLock);
        for (State::Slot& slot : s.slots)
            if (!slot.drawing && slot.mode == job.mode && slot.screenPage == screenPage && slot.left == left &&
                slot.width == width && slot.height == height) {
                slot.used = ++s.clock;
                page.picture = slot.picture;
                page.kept = page.drawn = true;
                return;
            }
        // The pages a step from here can want: the shown one(s) and the neighbours'.
        const int e = job.screenPage, step = job.mode == 7 ? 2 : 1;
        const auto wanted = [&](const State::Slot& slot) {
            if (slot.mode != job.mode) return false;
            for (int k : {e - step, e, e + step})
                if (slot.screenPage == k || (job.mode == 7 && slot.screenPage == k - 1)) return true;
            return false;
        };
        // With every slot taken, the least recently used one goes (one this job has no use for
        // first; never one this build draws), and its picture is drawn over when nobody else
        // holds it: fresh memory costs more to fill than the page costs to draw.
        std::shared_ptr<gfx::Image> picture;
        if (s.slots.size() >= kSlots) {
            auto victim = s.slots.end();
            for (auto it = s.slots.begin(); it != s.slots.end(); ++it) {
                if (it->drawing) continue;
                if (victim == s.slots.end()) {
                    victim = it;
                    continue;
                }
                const bool aw = wanted(*it), bw = wanted(*victim);
                if (aw != bw ? !aw : it->used < victim->used) victim = it;
            }
            if (victim != s.slots.end()) {
                if (victim->picture && victim->picture.use_count() == 1 && victim->picture->width() == width &&
                    victim->picture->height() == height)
                    picture = std::move(victim->picture);
                s.slots.erase(victim);
            }
        }
        if (!picture) picture = State::Take(s.spare, width, height);
        if (!picture) {
            // Made by the thread that draws it.
            s.slots.push_back(State::Slot{job.mode, screenPage, left, width, height, nullptr, ++s.clock, true});
            return;
        }
        page.picture = picture;
        s.slots.push_back(State::Slot{job.mode, screenPage, left, width, height, std::move(picture), ++s.clock, true});
    }

    // The leaves of a step, each tied to the page it shows.
    void AddLeaves(int from, int to, bool forward) {
        const bool spread = job.mode == 7;
        for (int frame : kLeafFrames) {
            const CurlLeaf kindOf = CurlLeafOf(job.mode, forward, frame);
            const TextRect& page = spread ? (kindOf.kind == 0 ? job.right : job.left) : job.page;
            const int across = spread ? page.Width() : page.Height();
            const int along = spread ? page.Height() : page.Width();
            const int band = CurlBand(frame, across);
            if (band <= 0 || along <= 0) continue;
            const int inset = CurlInset(across, band);
            // The leaf's box, and its picture at half the resolution: a frame shows for a
            // moment and is stretched to its box when drawn.
            const int flatW = spread ? band : along, flatH = spread ? along : band;
            Leaf leaf;
            leaf.forward = forward, leaf.frame = frame, leaf.kind = kindOf.kind;
            leaf.pictureW = std::max(1, flatW / kLeafReduction), leaf.pictureH = std::max(1, flatH / kLeafReduction);
            leaf.pictureInset = inset / kLeafReduction;
            leaf.made = CurlFrame{nullptr, flatW, flatH, 0, inset};
            if (kindOf.picture != CurlLeaf::Picture::Blank) {
                const int n = (kindOf.picture == CurlLeaf::Picture::Current ? from : to) - (spread && kindOf.leftPage ? 1 : 0);
                const bool left = spread && kindOf.leftPage;
                auto found = std::find_if(pages.begin(), pages.end(), [&](const Page& p) { return p.screenPage == n && p.left == left; });
                if (found == pages.end()) continue;  // no page to show: that frame is left out
                leaf.page = static_cast<int>(found - pages.begin());
                found->leaves.push_back(leafPlans.size());
            }
            leafPlans.push_back(leaf);
        }
    }

    // The draws of the pages shown now or of the neighbours' pages, those whose leaves wait for
    // them first.
    void PostDraws(bool shown) {
        for (bool withLeaves : {true, false})
            for (Page& page : pages)
                if (!page.kept && page.shown == shown && page.leaves.empty() != withLeaves)
                    crew.Post([this, &page] { Draw(page); }, true);
    }
    // The neighbours' pages, once the pages shown are drawn.
    void PostNeighbours() { PostDraws(false); }

    bool GivenUp() { return abandoned.load() || s.Cancelled(); }

    void Draw(Page& page) {
        const bool ok = DrawPage(page);
        if (page.shown) {
            std::lock_guard lock(lock_);
            if (--shownLeft == 0) PostNeighbours();
        }
        if (ok && !page.leaves.empty()) LeavesOf(page);
    }

    // Draws the page into its slot's picture; false (the slot is given up by Finish) when it
    // cannot be drawn or the build gives up.
    bool DrawPage(Page& page) {
        if (GivenUp() || s.Closing()) return false;
        if (!page.picture) {
            auto made = gfx::Image::create_unfilled(page.width, page.height);
            if (!made) return false;
            page.picture = std::make_shared<gfx::Image>(std::move(made).value());
            std::lock_guard lock(s.frameLock);
            for (State::Slot& slot : s.slots)
                if (IsSlotOf(slot, page)) slot.picture = page.picture;
        }
        // A page with leaves may be halved as it is made.
        gfx::Image* half = !page.leaves.empty() && ReadyHalf(page) ? &page.half : nullptr;
        bool drawn = false, halved = false;
        {
            std::shared_lock lock(s.renderLock);
            if (!s.renderer) return false;
            drawn = s.renderer->RenderPage(page.screenPage, page.left, *page.picture, half, halved);
        }
        page.halfMade = drawn && half && halved;
        ++s.renders;
        if (!drawn) return false;
        std::lock_guard lock(s.frameLock);
        for (State::Slot& slot : s.slots)
            if (IsSlotOf(slot, page)) slot.drawing = false;
        page.drawn = true;
        return true;
    }

    // The page at half its size, into the memory of an earlier build's halves, and the leaves
    // that show it, all on this thread: the half is made a band of rows at a time, and the
    // leaves' rows that read no further are warped at once, while the rows they read are still
    // in the cache (the page's leaves take one pass over the page together). The page is held
    // by its slot's picture until Finish.
    void LeavesOf(Page& page) {
        if (GivenUp()) return;
        ReadyHalf(page);
        const gfx::Image* source = page.halved ? &page.half : page.picture.get();
        struct Next {
            LeafWarp* leaf;
            int row = 0;     // the first row not warped yet
            int need = -2;   // the last source row its block reads (-2: not worked out yet)
        };
        std::vector<Next> next;
        for (size_t k : page.leaves)
            if (LeafWarp* leaf = Plan(leafPlans[k], source)) next.push_back(Next{leaf});
        const int height = source->height();
        int ready = page.halved && !page.halfMade ? 0 : height;  // the source's rows made so far
        for (;;) {
            int wanted = -1;  // the last source row the first block waiting reads
            for (Next& n : next) {
                const int rows = n.leaf->out->height();
                while (n.row < rows) {
                    if (ready < height && n.need == -2) n.need = LastSourceRow(*n.leaf, n.row, n.row + kRowsPerShare);
                    if (ready < height && n.need >= ready) {
                        wanted = wanted < 0 ? n.need : std::min(wanted, n.need);
                        break;
                    }
                    WarpLeafRows(*n.leaf, n.row, n.row + kRowsPerShare);
                    n.row += kRowsPerShare;
                    n.need = -2;
                }
            }
            if (wanted < 0) return;
            if (GivenUp()) {
                for (Next& n : next) n.leaf->dropped = true;
                return;
            }
            const int upTo = std::min(height, std::max(wanted + 1, ready + kHalfRowsAtOnce));
            HalveRows(*page.picture, page.half, ready, upTo);
            ready = upTo;
        }
    }

    // The page's half made ready for its rows, in the memory of an earlier build's halves
    // (once); false when the page is too small to halve.
    bool ReadyHalf(Page& page) {
        if (page.halfTried) return page.halved;
        page.halfTried = true;
        {
            std::lock_guard lock(s.frameLock);
            if (!s.halves.empty()) {
                page.half = std::move(s.halves.back());
                s.halves.pop_back();
            }
        }
        page.halved = SizeHalf(*page.picture, page.half);
        return page.halved;
    }

    // The leaf's picture and warp (null when no picture can be had: that frame is left out).
    LeafWarp* Plan(Leaf& plan, const gfx::Image* source) {
        if (GivenUp()) return nullptr;
        std::shared_ptr<gfx::Image> warped;
        {
            std::lock_guard lock(s.frameLock);
            warped = State::Take(s.spareLeaves, plan.pictureW, plan.pictureH);
        }
        if (!warped) {
            auto made = gfx::Image::create_unfilled(plan.pictureW, plan.pictureH, gfx::PixelFormat::Argb32);
            if (!made) return nullptr;
            warped = std::make_shared<gfx::Image>(std::move(made).value());
        }
        // Resized across the binding and warped in one pass.
        std::unique_ptr<LeafWarp> warp = PlanLeaf(source, job.mode == 7, plan.kind, plan.pictureInset, std::move(warped));
        warp->forward = plan.forward;
        warp->frame = plan.frame;
        warp->made = plan.made;
        LeafWarp* leaf = warp.get();
        std::lock_guard lock(lock_);
        warps.push_back(std::move(warp));
        return leaf;
    }

    // A leaf without a page (its white back): its rows shared out.
    void Blank(Leaf& plan) {
        LeafWarp* leaf = Plan(plan, nullptr);
        if (!leaf) return;
        const int rows = leaf->out->height();
        for (int row = 0; row < rows; row += kRowsPerShare)
            crew.Post([this, leaf, row] {
                if (GivenUp()) {
                    leaf->dropped = true;
                    return;
                }
                WarpLeafRows(*leaf, row, row + kRowsPerShare);
            }, false);
    }

    State& s;
    const CurlJob& job;
    Crew& crew;
    std::deque<Page> pages;  // references to them stay good
    std::vector<Leaf> leafPlans;
    std::mutex lock_;
    int shownLeft = 0;  // pages shown not drawn yet (under lock_)
    std::vector<std::unique_ptr<LeafWarp>> warps;  // under lock_ while the build runs
    std::atomic<bool> abandoned{false};
    bool finished = false;
};

CCurlPrerenderer::CCurlPrerenderer(ICurlPageRenderer* renderer) : m_state(std::make_shared<State>()) {
    m_state->renderer = renderer;
}

CCurlPrerenderer::~CCurlPrerenderer() { Stop(4000); }

void CCurlPrerenderer::Start() {
    if (m_started) return;
    m_started = true;
    m_state->thread = std::thread(&CCurlPrerenderer::Loop, m_state);
}

bool CCurlPrerenderer::Stop(int waitMs) {
    State& s = *m_state;
    if (!m_started) {
        std::lock_guard lock(s.renderLock);
        s.renderer = nullptr;
        return true;
    }
    m_started = false;
    {
        std::lock_guard lock(s.stateLock);
        s.stop = true;
    }
    s.wake.Set();
    if (s.done.Wait(waitMs)) {
        s.thread.join();
        return true;
    }
    // A render is bounded work: once the one going on has ended, the thread never calls the
    // view again, whenever it ends.
    {
        std::lock_guard lock(s.renderLock);
        s.renderer = nullptr;
    }
    s.thread.detach();
    LogPrintf("reflow page view: the page-turn pre-render thread did not end in %d ms; left to end on its own", waitMs);
    return false;
}

bool CCurlPrerenderer::IsIdle() const {
    std::lock_guard lock(m_state->stateLock);
    return m_state->idle;
}

void CCurlPrerenderer::Cancel() {
    std::lock_guard lock(m_state->stateLock);
    if (!m_state->idle) m_state->cancel = true;
}

bool CCurlPrerenderer::WaitIdle(int waitMs) {
    if (!m_started) return true;
    std::unique_lock lock(m_state->stateLock);
    return m_state->idleChanged.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return m_state->idle; });
}

bool CCurlPrerenderer::Reset(int waitMs) {
    Cancel();
    if (!WaitIdle(waitMs)) return false;
    std::lock_guard lock(m_state->frameLock);
    m_state->ClearMapsLocked();
    for (State::Slot& slot : m_state->slots)
        if (slot.picture.use_count() == 1) State::Keep(m_state->spare, std::move(slot.picture), kSlots);
    m_state->slots.clear();
    m_state->page = m_state->mode = -1;
    return true;
}

bool CCurlPrerenderer::Wake(const CurlJob& job) {
    if (!m_started) return false;
    {
        std::lock_guard lock(m_state->stateLock);
        if (!m_state->idle) return false;
        m_state->idle = false;
        m_state->cancel = false;
        m_state->job = job;
    }
    m_state->wake.Set();
    return true;
}

void CCurlPrerenderer::SetAnimating(bool on) {
    std::lock_guard lock(m_state->stateLock);
    m_state->animating = on;
}

int CCurlPrerenderer::PrerenderedPage() const {
    std::lock_guard lock(m_state->frameLock);
    return m_state->page;
}

int CCurlPrerenderer::PrerenderedMode() const {
    std::lock_guard lock(m_state->frameLock);
    return m_state->mode;
}

bool CCurlPrerenderer::Complete(bool forward, int screenPage, int mode) const {
    std::lock_guard lock(m_state->frameLock);
    const CurlMap& map = forward ? m_state->forward : m_state->backward;
    return m_state->page == screenPage && m_state->mode == mode && map.size() >= kCurlCompleteFrames;
}

std::optional<CurlFrame> CCurlPrerenderer::Frame(bool forward, int frame) const {
    std::lock_guard lock(m_state->frameLock);
    const CurlMap& map = forward ? m_state->forward : m_state->backward;
    auto found = map.find(frame);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

std::shared_ptr<const gfx::Image> CCurlPrerenderer::Page(int mode, int screenPage, bool left, int width,
                                                         int height) const {
    std::lock_guard lock(m_state->frameLock);
    for (const State::Slot& slot : m_state->slots)
        if (!slot.drawing && slot.mode == mode && slot.screenPage == screenPage && slot.left == left && slot.width == width &&
            slot.height == height)
            return slot.picture;
    return nullptr;
}

int CCurlPrerenderer::Renders() const { return m_state->renders.load(); }

// --- the thread -------------------------------------------------------------------------------------------

void CCurlPrerenderer::Loop(std::shared_ptr<State> state) {
    State& s = *state;
    {
        Crew crew;  // ended (its helpers joined) before the thread says it is done
        for (;;) {
            {
                std::lock_guard lock(s.stateLock);
                s.idle = true;
                s.idleChanged.notify_all();
            }
            s.wake.Wait();
            CurlJob job;
            {
                std::lock_guard lock(s.stateLock);
                s.idle = false;
                if (s.stop) break;
                job = s.job;
                if (s.animating || s.cancel) {
                    s.cancel = false;
                    continue;
                }
            }
            if (s.Closing()) break;
            {
                std::lock_guard lock(s.frameLock);
                s.ClearMapsLocked();
                s.page = job.screenPage;
                s.mode = job.mode;
            }
            if (job.screenPage < 0 || (job.mode != 6 && job.mode != 7)) continue;
            const bool spread = job.mode == 7;
            const int step = spread ? 2 : 1, e = job.screenPage;
            const bool forward = e + step < job.screenPages, backward = e >= (spread ? 3 : 1);
            // The leaves of both directions are kept only when no cancel came before all were
            // made; a cancel drops what was made, a stop ends the loop.
            bool kept = false;
            {
                Build build(s, job, crew);
                if (forward || backward) {
                    build.Start(forward, backward);
                    build.Run();
                }
                kept = !s.Cancelled();
                build.Finish(kept);
            }
            if (!kept || s.Cancelled()) {
                std::lock_guard lock(s.stateLock);
                s.cancel = false;
                if (s.stop) break;
                s.ClearMaps();
                continue;
            }
            size_t forwardFrames = 0, backwardFrames = 0;
            {
                std::lock_guard lock(s.frameLock);
                forwardFrames = s.forward.size(), backwardFrames = s.backward.size();
            }
            LogPrintf("reflow page view: page-turn frames made for screen page %d (%zu forward, %zu backward)", e,
                      forwardFrames, backwardFrames);
        }
    }
    {
        std::lock_guard lock(s.stateLock);
        s.idle = true;
        s.idleChanged.notify_all();
    }
    s.done.Set();
}

}  // namespace reflow
