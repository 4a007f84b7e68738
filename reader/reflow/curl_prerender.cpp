#include "reader/reflow/curl_prerender.h"

#include <algorithm>
#include <map>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "gfx/scale.h"
#include "platform/event.h"
#include "reader/common/reader_log.h"
#include "reader/common/warp.h"
#include "reader/reflow/discrete_view_rules.h"

namespace reflow {

namespace {
constexpr size_t kSlots = 6;
constexpr int kLeafFrames[] = {1, 2, 4, 5, 6};
constexpr int kLeafReduction = 2;

// The picture at half its width and height, each pixel the mean of the 2 x 2 it covers (an
// odd last row or column is dropped); empty for a picture too small to halve.
gfx::Image HalveImage(const gfx::Image& picture) {
    const int w = picture.width() / 2, h = picture.height() / 2;
    if (w <= 0 || h <= 0) return gfx::Image();
    auto made = gfx::Image::create_unfilled(w, h, picture.format());
    if (!made) return gfx::Image();
    gfx::Image out = std::move(made).value();
    for (int y = 0; y < h; ++y) {
        const uint32_t* a = picture.row(2 * y);
        const uint32_t* b = picture.row(2 * y + 1);
        uint32_t* dst = out.row(y);
        for (int x = 0; x < w; ++x) {
            const uint32_t p[4] = {a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]};
            uint32_t value = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                uint32_t sum = 2;  // rounded to the nearest
                for (uint32_t q : p) sum += (q >> shift) & 0xFFu;
                value |= (sum / 4) << shift;
            }
            dst[x] = value;
        }
    }
    if (picture.dpi()) {
        gfx::Dpi d = *picture.dpi();
        d.x /= 2;
        d.y /= 2;
        out.set_dpi(d);
    }
    return out;
}
}  // namespace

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
    uint64_t clock = 0;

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
    void ClearMaps() {
        std::lock_guard lock(frameLock);
        forward.clear();
        backward.clear();
    }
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
    m_state->forward.clear();
    m_state->backward.clear();
    for (State::Slot& slot : m_state->slots)
        if (slot.picture.use_count() == 1 && m_state->spare.size() < kSlots) m_state->spare.push_back(std::move(slot.picture));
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
            s.forward.clear();
            s.backward.clear();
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
        if (e + step < job.screenPages) Build(s, job, e, e + step, true);
        After next = after();
        if (next == After::Go && e >= (spread ? 3 : 1)) {
            Build(s, job, e, e - step, false);
            next = after();
        }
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
        if (!picture) {
            auto spare = std::find_if(s.spare.begin(), s.spare.end(), [&](const std::shared_ptr<gfx::Image>& p) {
                return p->width() == width && p->height() == height;
            });
            if (spare != s.spare.end()) {
                picture = std::move(*spare);
                s.spare.erase(spare);
            }
        }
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

void CCurlPrerenderer::Build(State& s, const CurlJob& job, int from, int to, bool forward) {
    const bool spread = job.mode == 7;
    // Every page the frames show: the leaf's and the ones under it, and the first and last
    // frames' whole pages.
    for (int n : {from, to}) {
        if (s.Cancelled() || s.Closing()) return;
        Slot(s, job, n, false);
        if (spread) Slot(s, job, n - 1, true);
    }
    std::map<std::pair<int, bool>, std::pair<const gfx::Image*, gfx::Image>> halves;
    for (int frame : kLeafFrames) {
        if (s.Cancelled() || s.Closing()) return;
        const CurlLeaf leaf = CurlLeafOf(job.mode, forward, frame);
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
        gfx::Image flat;
        if (leaf.picture == CurlLeaf::Picture::Blank) {
            auto white = gfx::Image::create(pictureW, pictureH);
            if (!white) continue;
            flat = std::move(white).value();
            for (int y = 0; y < pictureH; ++y) std::fill_n(flat.row(y), pictureW, 0xFFFFFFFFu);
        } else {
            const int n = (leaf.picture == CurlLeaf::Picture::Current ? from : to) - (spread && leaf.leftPage ? 1 : 0);
            std::shared_ptr<const gfx::Image> picture = Slot(s, job, n, spread && leaf.leftPage);
            if (!picture) continue;  // that frame is left out
            // Leaves are scaled from the page at half its size, halved once for every frame
            // that shows it: a quarter of the pixels to filter for each leaf.
            const auto key = std::make_pair(n, spread && leaf.leftPage);
            auto halved = halves.find(key);
            if (halved == halves.end() || halved->second.first != picture.get())
                halved = halves.insert_or_assign(key, std::make_pair(picture.get(), HalveImage(*picture))).first;
            const gfx::Image& source = halved->second.second.empty() ? *picture : halved->second.second;
            auto scaled = gfx::scale(source, pictureW, pictureH, gfx::ScaleFilter::Bilinear);
            if (!scaled) continue;
            flat = std::move(scaled).value();
        }
        gfx::Image warped;
        switch (leaf.kind) {
        case 0: warped = WarpBitmap(&flat, 0, 0, pictureInset, pictureW, pictureH); break;
        case 1: warped = WarpBitmap(&flat, 1, pictureInset, 0, pictureW, pictureH); break;
        case 2: warped = WarpBitmap(&flat, 2, 0, pictureInset, pictureW, pictureH); break;
        default: warped = WarpBitmap(&flat, 3, pictureInset, 0, pictureW, pictureH); break;
        }
        if (warped.empty()) continue;
        std::lock_guard lock(s.frameLock);
        (forward ? s.forward : s.backward)[frame] =
            CurlFrame{std::make_shared<const gfx::Image>(std::move(warped)), flatW, flatH, 0, inset};
    }
}

}  // namespace reflow
