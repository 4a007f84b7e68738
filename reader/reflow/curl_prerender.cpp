#include "reader/reflow/curl_prerender.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/event.h"
#include "reader/common/reader_log.h"
#include "reader/common/warp.h"
#include "reader/reflow/discrete_view_rules.h"

namespace reflow {

// Named rather than unnamed: the leaves of a wake, a member of the pre-renderer, hold these.
namespace curl_leaves {
constexpr size_t kSlots = 6;
constexpr int kLeafFrames[] = {1, 2, 4, 5, 6};
constexpr int kLeafReduction = 2;
// Leaf pictures of the maps dropped, drawn over by the next leaves of their size: a map of
// each direction.
constexpr size_t kSpareLeaves = 2 * std::size(kLeafFrames);

// Four channels of 8 bits at once: the red and blue, or the alpha and green, channels of a
// pixel as two 16-bit lanes.
constexpr uint32_t kLanes = 0x00FF00FFu;

// The picture at half its width and height into `out` (made again only when its size
// differs), each pixel the mean of the 2 x 2 it covers (an odd last row or column is
// dropped); false for a picture too small to halve.
bool HalveInto(const gfx::Image& picture, gfx::Image& out) {
    const int w = picture.width() / 2, h = picture.height() / 2;
    if (w <= 0 || h <= 0) return false;
    if (out.width() != w || out.height() != h || out.format() != picture.format()) {
        auto made = gfx::Image::create_unfilled(w, h, picture.format());
        if (!made) return false;
        out = std::move(made).value();
    }
    for (int y = 0; y < h; ++y) {
        const uint32_t* a = picture.row(2 * y);
        const uint32_t* b = picture.row(2 * y + 1);
        uint32_t* dst = out.row(y);
        int x = 0;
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
    std::optional<gfx::Dpi> dpi = picture.dpi();
    if (dpi) {
        dpi->x /= 2;
        dpi->y /= 2;
    }
    out.set_dpi(dpi);
    return true;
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
    } else if (m.G == 0 && m.A == 0) {
        // The divisor and the source row are the same all along a row.
        leaf->sides = LeafWarp::Sides::Level;
        leaf->colPart.resize(static_cast<size_t>(std::max(cols, 0)));
        for (int col = 0; col < cols; ++col) leaf->colPart[static_cast<size_t>(col)] = m.D * (col * toX);
    }
    leaf->out = std::move(out);
    return leaf;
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

// Rows warped at a time by whoever takes them.
constexpr int kRowsPerShare = 24;
// Threads that warp beside the pre-render thread.
constexpr int kHelpers = 3;
}  // namespace curl_leaves
using namespace curl_leaves;

struct CCurlPrerenderer::State {
    // Held while the renderer is called; the view takes it to take the renderer away.
    std::mutex renderLock;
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
    };
    std::vector<Slot> slots;
    // Page pictures no slot holds any more, drawn over by the next pages of their size.
    std::vector<std::shared_ptr<gfx::Image>> spare;
    // Leaf pictures of maps dropped, likewise (oldest first).
    std::vector<std::shared_ptr<gfx::Image>> spareLeaves;
    uint64_t clock = 0;
    // The halved pages of a build, their memory kept for the next one (the thread's only).
    std::vector<gfx::Image> halves;

    std::atomic<int> renders{0};
    std::thread thread;

    bool Cancelled() {
        std::lock_guard lock(stateLock);
        return cancel || stop;
    }
    bool Closing() {
        std::lock_guard lock(renderLock);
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

// The leaves of one wake: the thread plans each leaf as soon as its page is drawn, and helper
// threads warp its rows while the thread draws the next pages. The leaves go into the maps
// only once all are made, by the thread; a cancel drops them.
struct CCurlPrerenderer::Leaves {
    explicit Leaves(State& state) : s(state) {}
    Leaves(const Leaves&) = delete;
    Leaves& operator=(const Leaves&) = delete;
    ~Leaves() { Finish(false); }

    // The page at half its size, halved once for all the leaves of the wake that show it,
    // into the memory of the last wake's halves. The page is held while its half is: a page
    // let go could be drawn over by another while helpers read it.
    const gfx::Image& HalfOf(const std::shared_ptr<const gfx::Image>& page) {
        for (Half& h : halves)
            if (h.page == page) return h.made ? h.picture : *page;
        Half& h = halves.emplace_back();
        h.page = page;
        if (!s.halves.empty()) {
            h.picture = std::move(s.halves.back());
            s.halves.pop_back();
        }
        h.made = HalveInto(*page, h.picture);
        return h.made ? h.picture : *page;
    }

    // Shares out the rows of the leaf; helpers start with the first leaf.
    void Add(std::unique_ptr<LeafWarp> leaf) {
        const int rows = leaf->out->height();
        {
            std::lock_guard lock(queueLock);
            for (int row = 0; row < rows; row += kRowsPerShare) queue.push_back(Share{leaf.get(), row, row + kRowsPerShare});
            leaves.push_back(std::move(leaf));
        }
        more.notify_all();
        if (helpers.empty())
            for (int i = 0; i < kHelpers; ++i) helpers.emplace_back([this] { Help(); });
    }

    // Warps the rows still waiting on this thread too, waits for the helpers, then puts the
    // leaves made into the maps (with `keep`; a cancel seen by a share leaves its leaf out).
    // The memory of the halves and of leaves not kept is kept for the next wake.
    void Finish(bool keep) {
        if (finished) return;
        finished = true;
        if (!keep) abandoned = true;
        {
            std::lock_guard lock(queueLock);
            closed = true;
        }
        more.notify_all();
        while (RunOne()) {
        }
        for (std::thread& t : helpers) t.join();
        helpers.clear();
        {
            std::lock_guard lock(s.frameLock);
            for (auto& leaf : leaves) {
                if (keep && !leaf->dropped.load()) {
                    leaf->made.picture = std::move(leaf->out);
                    (leaf->forward ? s.forward : s.backward)[leaf->frame] = std::move(leaf->made);
                } else {
                    State::Keep(s.spareLeaves, std::move(leaf->out), kSpareLeaves);
                }
            }
        }
        leaves.clear();
        for (Half& h : halves)
            if (h.made) s.halves.push_back(std::move(h.picture));
        halves.clear();
    }

private:
    struct Share {
        LeafWarp* leaf;
        int first, end;
    };
    struct Half {
        std::shared_ptr<const gfx::Image> page;
        gfx::Image picture;
        bool made = false;
    };

    void Help() {
        for (;;) {
            {
                std::unique_lock lock(queueLock);
                more.wait(lock, [&] { return closed || !queue.empty(); });
                if (queue.empty()) return;
            }
            RunOne();
        }
    }
    // False when no share waits.
    bool RunOne() {
        Share share{};
        {
            std::lock_guard lock(queueLock);
            if (queue.empty()) return false;
            share = queue.front();
            queue.pop_front();
        }
        if (abandoned.load() || s.Cancelled()) {
            share.leaf->dropped = true;
            return true;
        }
        WarpLeafRows(*share.leaf, share.first, share.end);
        return true;
    }

    State& s;
    std::deque<Half> halves;  // references to them stay good
    std::vector<std::unique_ptr<LeafWarp>> leaves;
    std::mutex queueLock;
    std::condition_variable more;
    std::deque<Share> queue;
    bool closed = false;
    std::atomic<bool> abandoned{false};
    bool finished = false;
    std::vector<std::thread> helpers;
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
        if (slot.mode == mode && slot.screenPage == screenPage && slot.left == left && slot.width == width && slot.height == height)
            return slot.picture;
    return nullptr;
}

int CCurlPrerenderer::Renders() const { return m_state->renders.load(); }

// --- the thread -------------------------------------------------------------------------------------------

void CCurlPrerenderer::Loop(std::shared_ptr<State> state) {
    State& s = *state;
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
        // After each direction: a cancel drops what was made, a stop ends the loop.
        enum class After { Go, Dropped, Stop };
        const auto after = [&s] {
            if (!s.Cancelled()) return After::Go;
            std::lock_guard lock(s.stateLock);
            s.cancel = false;
            if (s.stop) return After::Stop;
            s.ClearMaps();
            return After::Dropped;
        };
        // The leaves of both directions are warped by helpers while the pages are drawn, and
        // kept only when no cancel came before all were made.
        Leaves leaves(s);
        if (e + step < job.screenPages) Build(s, job, e, e + step, true, leaves);
        After next = after();
        if (next == After::Go && e >= (spread ? 3 : 1)) Build(s, job, e, e - step, false, leaves);
        leaves.Finish(next == After::Go);
        if (next == After::Go) next = after();
        if (next == After::Stop) break;
        if (next == After::Dropped) continue;
        size_t forward = 0, backward = 0;
        {
            std::lock_guard lock(s.frameLock);
            forward = s.forward.size(), backward = s.backward.size();
        }
        LogPrintf("reflow page view: page-turn frames made for screen page %d (%zu forward, %zu backward)", e, forward,
                  backward);
    }
    {
        std::lock_guard lock(s.stateLock);
        s.idle = true;
        s.idleChanged.notify_all();
    }
    s.done.Set();
}

std::shared_ptr<const gfx::Image> CCurlPrerenderer::Slot(State& s, const CurlJob& job, int screenPage, bool left) {
    const TextRect& rect = job.mode == 7 ? (left ? job.left : job.right) : job.page;
    const int width = rect.Width(), height = rect.Height();
    if (screenPage < 0 || width <= 0 || height <= 0) return nullptr;
    {
        std::lock_guard lock(s.frameLock);
        for (State::Slot& slot : s.slots)
            if (slot.mode == job.mode && slot.screenPage == screenPage && slot.left == left && slot.width == width && slot.height == height) {
                slot.used = ++s.clock;
                return slot.picture;
            }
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
    // first), and its picture is drawn over when nobody else holds it: fresh memory costs
    // more to fill than the page costs to draw.
    std::shared_ptr<gfx::Image> picture;
    {
        std::lock_guard lock(s.frameLock);
        if (s.slots.size() >= kSlots) {
            auto victim = std::min_element(s.slots.begin(), s.slots.end(), [&](const State::Slot& a, const State::Slot& b) {
                const bool aw = wanted(a), bw = wanted(b);
                return aw != bw ? !aw : a.used < b.used;
            });
            if (victim->picture && victim->picture.use_count() == 1 && victim->picture->width() == width &&
                victim->picture->height() == height)
                picture = std::move(victim->picture);
            s.slots.erase(victim);
        }
        if (!picture) picture = State::Take(s.spare, width, height);
    }
    if (!picture) {
        auto made = gfx::Image::create_unfilled(width, height);
        if (!made) return nullptr;
        picture = std::make_shared<gfx::Image>(std::move(made).value());
    }
    bool drawn = false;
    {
        std::lock_guard lock(s.renderLock);
        if (!s.renderer) return nullptr;
        drawn = s.renderer->RenderPage(screenPage, left, *picture);
    }
    ++s.renders;
    if (!drawn) return nullptr;
    std::lock_guard lock(s.frameLock);
    s.slots.push_back(State::Slot{job.mode, screenPage, left, width, height, picture, ++s.clock});
    return picture;
}

void CCurlPrerenderer::Build(State& s, const CurlJob& job, int from, int to, bool forward, Leaves& leaves) {
    const bool spread = job.mode == 7;
    // Every page the frames show: the leaf's and the ones under it, and the first and last
    // frames' whole pages. The leaves of the page(s) shown now are handed to the helpers
    // before the target's pages are drawn, so they are warped meanwhile.
    for (bool target : {false, true}) {
        const int n = target ? to : from;
        if (s.Cancelled() || s.Closing()) return;
        Slot(s, job, n, false);
        if (spread) Slot(s, job, n - 1, true);
        PlanLeaves(s, job, from, to, forward, target, leaves);
    }
}

void CCurlPrerenderer::PlanLeaves(State& s, const CurlJob& job, int from, int to, bool forward, bool target,
                                  Leaves& leaves) {
    const bool spread = job.mode == 7;
    for (int frame : kLeafFrames) {
        if (s.Cancelled() || s.Closing()) break;
        const CurlLeaf leaf = CurlLeafOf(job.mode, forward, frame);
        if ((leaf.picture == CurlLeaf::Picture::Target) != target) continue;
        const TextRect& page = spread ? (leaf.kind == 0 ? job.right : job.left) : job.page;
        const int across = spread ? page.Width() : page.Height();
        const int along = spread ? page.Height() : page.Width();
        const int band = CurlBand(frame, across);
        if (band <= 0 || along <= 0) continue;
        const int inset = CurlInset(across, band);
        // The leaf's box, and its picture at half the resolution: a frame shows for a moment
        // and is stretched to its box when drawn.
        const int flatW = spread ? band : along, flatH = spread ? along : band;
        const int pictureW = std::max(1, flatW / kLeafReduction), pictureH = std::max(1, flatH / kLeafReduction);
        const int pictureInset = inset / kLeafReduction;
        std::shared_ptr<const gfx::Image> picture;
        if (leaf.picture != CurlLeaf::Picture::Blank) {
            const int n = (leaf.picture == CurlLeaf::Picture::Current ? from : to) - (spread && leaf.leftPage ? 1 : 0);
            picture = Slot(s, job, n, spread && leaf.leftPage);
            if (!picture) continue;  // that frame is left out
        }
        std::shared_ptr<gfx::Image> warped;
        {
            std::lock_guard lock(s.frameLock);
            warped = State::Take(s.spareLeaves, pictureW, pictureH);
        }
        if (!warped) {
            auto made = gfx::Image::create_unfilled(pictureW, pictureH, gfx::PixelFormat::Argb32);
            if (!made) continue;
            warped = std::make_shared<gfx::Image>(std::move(made).value());
        }
        // Leaves are made from the page at half its size, then resized across the binding and
        // warped in one pass.
        std::unique_ptr<LeafWarp> warp =
            PlanLeaf(picture ? &leaves.HalfOf(picture) : nullptr, spread, leaf.kind, pictureInset, std::move(warped));
        warp->forward = forward;
        warp->frame = frame;
        warp->made = CurlFrame{nullptr, flatW, flatH, 0, inset};
        leaves.Add(std::move(warp));
    }
}

}  // namespace reflow
