// Page-turn animation: the two frame makers and the playing of their frames.
//
// The makers run on their own threads and work only on TurnShared. A turning page is a
// trapezoid (its free edge rises toward the reader), a projective picture that an affine
// transform cannot draw, so the makers warp it per pixel, from thumbnails and ahead of time.
// Playing is affine: a frame is painted scaled over a picture of the static pages composed
// once per animation, one frame per tick of a 16 ms timer.
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "doclib/services.h"
#include "gfx/dib.h"
#include "gfx/scale.h"
#include "reader/common/reader_log.h"
#include "reader/common/warp.h"
#include "reader/pageview/page_view_core.h"
#include "reader/pageview/draw_util.h"

using namespace pageview;

namespace {

constexpr uint32_t kPageOutline = 0xFF000000;
constexpr uint32_t kShadowNear = 0x80000000;
constexpr uint32_t kShadowFar = 0x33000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kViewBackground = 0xFF5A5A5A;
constexpr int kFramePeriodMs = 16;   // one frame a tick: the display's rate
constexpr int kJumpWaitMs = 100;     // while the jump frames are made
constexpr int kJumpWaitsMax = 5;
constexpr int kRemakesMax = 10;      // jobs made again for thumbnails that were missing
constexpr int kMakerCheckMs = 50;    // timer 1008 again while a maker finishes
constexpr int kWarpOversample = 2;

using pageview::Intersect;
using pageview::SetColour;

bool PageModes(int mode) { return mode == VIEWMODE_SPREAD || mode == VIEWMODE_SINGLE; }

bool SurfaceFits(const gfx::Surface& surface, int width, int height, double scale) {
    return surface.width() == width && surface.height() == height && surface.scale() == scale;
}

TurnFrameGeometry FrameGeometry(bool spread, int from, int to, int i, int frames, int a, int b, int W, int H,
                                bool raise) {
    const int half = frames / 2;
    if (frames <= 2 || i <= 0 || i >= frames || i == half || a <= 0 || b <= 0) return {};
    const bool forward = from < to;
    const bool before = i < half;
    const int steps = before ? half - i : i - half;
    TurnFrameGeometry g;
    if (spread) {
        const int left = (W - 2 * a) / 2, fold = left + a, top = (H - b) / 2;
        const int fw = static_cast<int>(static_cast<long long>(a) * steps / half);
        const int r = raise ? (a - fw) / 12 : 0;
        g.width = fw;
        g.y = top - r;
        g.height = b + 2 * r;
        g.skewDepth = r;
        // The leaving page of a forward turn and the arriving page of a backward one lie right
        // of the fold.
        if (forward == before) {
            g.x = fold, g.kind = kWarpFoldLeft, g.skewEdge = fold + fw;
        } else {
            g.x = fold - fw, g.kind = kWarpFoldRight, g.skewEdge = fold - fw;
        }
        g.sourcePage = forward ? (before ? from : to - 1) : (before ? from - 1 : to);
    } else {
        // A single page turns over its top edge: its face hangs below it, its blank back
        // rises above it.
        const int x = (W - a) / 2, top = (H - b) / 2;
        const int fh = static_cast<int>(static_cast<long long>(b) * steps / half);
        const int r = raise ? (b - fh) / 12 : 0;
        g.x = x - r;
        g.width = a + 2 * r;
        g.height = fh;
        g.skewDepth = r;
        if (forward == before) {
            g.y = top, g.kind = kWarpFoldTop, g.skewEdge = top + fh;
            g.sourcePage = forward ? from : to;
        } else {
            g.y = top - fh, g.kind = kWarpFoldBottom, g.skewEdge = top - fh;
            g.sourcePage = kWhiteBack;
        }
    }
    if (g.width <= 0 || g.height <= 0) return {};
    return g;
}

// A thumbnail as an image (null: missing or unreadable).
std::shared_ptr<const gfx::Image> ThumbnailImage(const PicturePtr& picture) {
    if (!picture || picture->empty()) return nullptr;
    auto image = picture->to_image(gfx::dib::RowOrder::BottomUp);
    if (!image) return nullptr;
    return std::make_shared<const gfx::Image>(std::move(image).value());
}

// The picture of a frame's page, asked once per job (null for the blank back or a missing one).
std::shared_ptr<const gfx::Image> FrameSource(TurnShared& s, std::map<int, std::shared_ptr<const gfx::Image>>& sources,
                                              int page) {
    if (page == kWhiteBack) return nullptr;
    auto found = sources.find(page);
    if (found == sources.end()) found = sources.emplace(page, ThumbnailImage(s.Thumbnail(page))).first;
    return found->second;
}

// Waits until the UI thread has published the thumbnail size; false when stopped first or
// when the book closes meanwhile.
bool WaitForThumbSize(TurnShared& s, platform::Event& wake) {
    bool woken = false;
    while (!s.stopMakers.load()) {
        if (s.thumbW.load() > 0 && s.thumbH.load() > 0) {
            // A job that came meanwhile is not lost.
            if (woken) wake.Set();
            return true;
        }
        if (s.DocumentClosing()) {
            LogPrintf("makeani: the book closed before its thumbnail size was known");
            return false;
        }
        if (wake.Wait(TurnShared::kSizePollMs)) woken = true;
    }
    return false;
}

// Sets a maker's ended flag on every way out.
struct EndedMark {
    std::atomic<bool>& flag;
    ~EndedMark() { flag = true; }
};

// Frames i = 1 .. frames - 1 of one turn into `set`; false when the job was dropped.
template <typename Cancelled>
bool MakeTurnFrames(TurnShared& s, const TurnJob& job, int from, int to, TurnFrameSet TurnShared::*which,
                    const Cancelled& cancelled) {
    const bool spread = job.viewMode == VIEWMODE_SPREAD;
    const int a = job.thumbW, b = job.thumbH, W = job.clientW, H = job.clientH;
    {
        std::lock_guard lock(s.csFrames);
        TurnFrameSet& set = s.*which;
        set.toPage = to;
        set.pageW = a, set.pageH = b;
        set.originX = spread ? (W - 2 * a) / 2 : (W - a) / 2;
        set.originY = (H - b) / 2;
    }
    std::map<int, std::shared_ptr<const gfx::Image>> sources;
    int missing = 0;
    for (int i = 1; i < job.frames; ++i) {
        if (cancelled()) return false;
        const TurnFrameGeometry g = TurnGeometry(spread, from, to, i, job.frames, a, b, W, H);
        if (g.width <= 0) continue;
        std::shared_ptr<const gfx::Image> source = FrameSource(s, sources, g.sourcePage);
        if (!source && g.sourcePage != kWhiteBack) ++missing;
        TurnFrame frame{MakeTurnPicture(source.get(), g, job.FitOn(g.sourcePage, a, b)), g.x, g.y, g.width, g.height,
                        g.kind, g.skewEdge, g.skewDepth};
        std::lock_guard lock(s.csFrames);
        if (cancelled()) return false;
        (s.*which).frames[i] = std::move(frame);
        s.turnMissing += missing;
        missing = 0;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Geometry and pictures

TurnFrameGeometry TurnGeometry(bool spread, int from, int to, int i, int frames, int a, int b, int W, int H) {
    return FrameGeometry(spread, from, to, i, frames, a, b, W, H, true);
}

TurnFrameGeometry JumpGeometry(bool spread, int from, int to, int i, int frames, int w, int h, int W, int H) {
    return FrameGeometry(spread, from, to, i, frames, w, h, W, H, false);
}

void JumpPageSize(bool spread, int thumbW, int thumbH, int W, int H, int& w, int& h) {
    w = thumbW, h = thumbH;
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return;
    if (W < 2 * w || H < h) {
        const double f = std::min(static_cast<double>(W) / (spread ? 2 * w : w), static_cast<double>(H) / h);
        w = std::max(1, static_cast<int>(w * f));
        h = std::max(1, static_cast<int>(h * f));
    }
}

PageFit TurnJob::FitOn(int page, int w, int h) const {
    auto found = shapes.find(page);
    if (found == shapes.end()) return PageFit();
    return PageFit(ViewRect{0, 0, w, h}, found->second.first, found->second.second, layoutW, layoutH);
}

std::shared_ptr<const gfx::Image> MakeTurnPicture(const gfx::Image* source, const TurnFrameGeometry& g,
                                                  const PageFit& fit) {
    if (!source || source->empty() || g.width <= 0 || g.height <= 0) return nullptr;
    // Warped frames are made at twice their size: the view enlarges them, and their slanted
    // edges would show the steps of single pixels.
    const int k = g.skewDepth > 0 ? kWarpOversample : 1;
    // A page of another shape (a landscape plate among portrait pages) keeps its own: at its
    // share of the frame, on a clear ground, so the pages behind show around it.
    const ViewRect frameRect{0, 0, g.width * k, g.height * k};
    const bool own = !fit.FillsSlot() && fit.Slot().width > 0 && fit.Slot().height > 0;
    ViewRect shown = frameRect;
    if (own) {
        const double sx = static_cast<double>(frameRect.width) / fit.Slot().width;
        const double sy = static_cast<double>(frameRect.height) / fit.Slot().height;
        const ViewRect s = fit.Shown();
        const int l = static_cast<int>(std::lround(s.x * sx)), t = static_cast<int>(std::lround(s.y * sy));
        shown = ViewRect{l, t, std::clamp(static_cast<int>(std::lround((s.x + s.width) * sx)) - l, 1, frameRect.width - l),
                         std::clamp(static_cast<int>(std::lround((s.y + s.height) * sy)) - t, 1, frameRect.height - t)};
    }
    auto scaled = gfx::scale(*source, shown.width, shown.height, gfx::ScaleFilter::Bilinear);
    if (!scaled) return nullptr;
    gfx::Image fitted;
    if (own) {
        auto canvas = gfx::Image::create(frameRect.width, frameRect.height, gfx::PixelFormat::Argb32);
        if (!canvas) return nullptr;
        fitted = std::move(canvas).value();
        const uint32_t opaque = scaled.value().format() == gfx::PixelFormat::Rgb24 ? 0xFF000000u : 0u;
        for (int y = 0; y < shown.height; ++y) {
            const uint32_t* src = scaled.value().row(y);
            uint32_t* dst = fitted.row(shown.y + y) + shown.x;
            for (int x = 0; x < shown.width; ++x) dst[x] = src[x] | opaque;
        }
    }
    const gfx::Image& flat = fitted.empty() ? scaled.value() : fitted;
    if (g.skewDepth <= 0) {
        // Jump frames are only scaled; kept opaque so they paint as ARGB too.
        auto out = gfx::Image::create_unfilled(g.width, g.height, gfx::PixelFormat::Argb32);
        if (!out) return nullptr;
        const uint32_t opaque = flat.format() == gfx::PixelFormat::Rgb24 ? 0xFF000000u : 0u;
        for (int y = 0; y < g.height; ++y) {
            const uint32_t* src = flat.row(y);
            uint32_t* dst = out.value().row(y);
            for (int x = 0; x < g.width; ++x) dst[x] = src[x] | opaque;
        }
        return std::make_shared<const gfx::Image>(std::move(out).value());
    }
    // The fold edge keeps the page's length; the free edge is the frame's full length.
    const int r = g.skewDepth * k, W = g.width * k, H = g.height * k;
    gfx::Image warped;
    switch (g.kind) {
    case kWarpFoldLeft: warped = WarpBitmap(&flat, 0, 0, r, W, H); break;
    case kWarpFoldTop: warped = WarpBitmap(&flat, 1, r, 0, W, H); break;
    case kWarpFoldRight: warped = WarpBitmap(&flat, 2, 0, r, W, H); break;
    default: warped = WarpBitmap(&flat, 3, r, 0, W, H); break;
    }
    if (warped.empty()) return nullptr;
    return std::make_shared<const gfx::Image>(std::move(warped));
}

// ---------------------------------------------------------------------------------------------
// What the makers share

PicturePtr TurnShared::Thumbnail(int page) {
    std::lock_guard lock(csDocument);
    return document ? document->GetThumbnailShared(page) : nullptr;
}

bool TurnShared::DocumentClosing() {
    std::lock_guard lock(csDocument);
    return !document || document->IsClosing();
}

void TurnShared::PrepareSpareBase(const TurnJob& job) {
    if (job.baseW <= 0 || job.baseH <= 0) return;
    {
        std::lock_guard lock(csFrames);
        if (spareBase && SurfaceFits(*spareBase, job.baseW, job.baseH, job.baseScale)) return;
    }
    std::unique_ptr<gfx::Surface> made = gfx::Surface::create(job.baseW, job.baseH, job.baseScale);
    if (!made) return;
    // Written whole here, so its pages are there before the view draws into it.
    made->clear(kViewBackground);
    std::lock_guard lock(csFrames);
    spareBase = std::move(made);
}

std::unique_ptr<gfx::Surface> TurnShared::TakeSpareBase(int width, int height, double scale) {
    std::lock_guard lock(csFrames);
    if (!spareBase || !SurfaceFits(*spareBase, width, height, scale)) return nullptr;
    return std::move(spareBase);
}

void TurnShared::ClearFrames() {
    std::lock_guard lock(csFrames);
    nextFrames = TurnFrameSet{};
    prevFrames = TurnFrameSet{};
    jumpFrames = TurnFrameSet{};
    turnMissing = 0;
}

// ---------------------------------------------------------------------------------------------
// The makers

void MakeAnimation(const std::shared_ptr<TurnShared>& shared) {
    TurnShared& s = *shared;
    EndedMark ended{s.turnMakerEnded};
    LogPrintf("MakeAnimation");
    if (!WaitForThumbSize(s, s.makeAni)) return;
    for (;;) {
        {
            std::lock_guard lock(s.csMakerIdle);
            s.makerIdle = true;
        }
        s.makeAni.Wait();
        {
            std::lock_guard lock(s.csMakerIdle);
            s.makerIdle = false;
        }
        if (s.stopMakers.load()) return;
        TurnJob job;
        {
            std::lock_guard lock(s.csJob);
            job = s.turnJob;
        }
        // Only the newest job counts, and only while the view stays in its mode.
        auto cancelled = [&] {
            return s.stopMakers.load() || s.turnJobNumber.load() != job.number || s.viewMode.load() != job.viewMode;
        };
        LogPrintf("Start Making Animation");
        s.ClearFrames();
        {
            std::lock_guard lock(s.csFrames);
            for (TurnFrameSet* set : {&s.nextFrames, &s.prevFrames}) {
                set->page = job.page;
                set->viewMode = job.viewMode;
            }
        }
        if (job.frames == 0 || job.frames == 2 || !PageModes(job.viewMode) || job.thumbW <= 0 || job.thumbH <= 0 ||
            cancelled())
            continue;
        const bool spread = job.viewMode == VIEWMODE_SPREAD;
        const int c = job.page;
        const int ahead = spread ? c + 2 : c + 1;
        if ((spread ? ahead <= job.back + 1 : ahead < job.total) &&
            !MakeTurnFrames(s, job, c, ahead, &TurnShared::nextFrames, cancelled)) {
            s.ClearFrames();
            continue;
        }
        const int behind = spread ? c - 2 : c - 1;
        if (behind >= job.front && !MakeTurnFrames(s, job, c, behind, &TurnShared::prevFrames, cancelled)) {
            s.ClearFrames();
            continue;
        }
        s.PrepareSpareBase(job);
        LogPrintf("end making ani");
    }
}

void MakeAnimation2(const std::shared_ptr<TurnShared>& shared) {
    TurnShared& s = *shared;
    EndedMark ended{s.jumpMakerEnded};
    LogPrintf("MakeAnimation");
    if (!WaitForThumbSize(s, s.makeAni2)) return;
    for (;;) {
        {
            std::lock_guard lock(s.csMakerIdle);
            s.jumpMakerIdle = true;
        }
        s.makeAni2.Wait();
        {
            std::lock_guard lock(s.csMakerIdle);
            s.jumpMakerIdle = false;
        }
        if (s.stopMakers.load()) return;
        TurnJob job;
        {
            std::lock_guard lock(s.csJob);
            job = s.jumpJob;
        }
        auto cancelled = [&] {
            return s.stopMakers.load() || s.jumpJobNumber.load() != job.number || s.viewMode.load() != job.viewMode;
        };
        LogPrintf("Start Making Animation2");
        s.ClearFrames();
        if (job.frames == 0 || job.frames == 2 || !PageModes(job.viewMode) || job.thumbW <= 0 || job.thumbH <= 0)
            continue;
        const bool spread = job.viewMode == VIEWMODE_SPREAD;
        const int W = job.clientW, H = job.clientH;
        int w = 0, h = 0;
        JumpPageSize(spread, job.thumbW, job.thumbH, W, H, w, h);
        {
            std::lock_guard lock(s.csFrames);
            TurnFrameSet& set = s.jumpFrames;
            set.page = job.prevPage, set.toPage = job.page, set.viewMode = job.viewMode;
            set.pageW = w, set.pageH = h;
            set.originX = spread ? (W - 2 * w) / 2 : (W - w) / 2;
            set.originY = (H - h) / 2;
        }
        std::map<int, std::shared_ptr<const gfx::Image>> sources;
        bool dropped = false;
        for (int i = 1; i < job.frames && !dropped; ++i) {
            if (cancelled()) {
                dropped = true;
                break;
            }
            const TurnFrameGeometry g = JumpGeometry(spread, job.prevPage, job.page, i, job.frames, w, h, W, H);
            if (g.width <= 0) continue;
            std::shared_ptr<const gfx::Image> source = FrameSource(s, sources, g.sourcePage);
            TurnFrame frame{MakeTurnPicture(source.get(), g, job.FitOn(g.sourcePage, w, h)), g.x, g.y, g.width, g.height,
                            g.kind, g.skewEdge, 0};
            std::lock_guard lock(s.csFrames);
            if (cancelled()) dropped = true;
            else s.jumpFrames.frames[i] = std::move(frame);
        }
        if (dropped) {
            s.ClearFrames();
            continue;
        }
        // The view repaints on the UI thread (dropped there once the view has gone).
        s.view.Post([](CPageViewCore& view) { view.OnJumpFramesMade(); });
        LogPrintf("end making ani");
    }
}

// ---------------------------------------------------------------------------------------------
// The view's side: starting, stopping and waking the makers

void CPageViewCore::StartMakers() {
    if (m_turnMaker.Valid() || !m_pDocument || m_turn->stopMakers.load()) return;
    TurnShared& s = *m_turn;
    {
        std::lock_guard lock(s.csDocument);
        s.document = m_pDocument;
    }
    s.view.Set(this);
    s.viewMode = m_nViewMode;
    PublishThumbSize();
    std::shared_ptr<TurnShared> shared = m_turn;
    m_turnMaker = StartThread([shared] { MakeAnimation(shared); });
    m_jumpMaker = StartThread([shared] { MakeAnimation2(shared); });
}

void CPageViewCore::StopMakers() {
    if (!m_turn) return;
    TurnShared& s = *m_turn;
    s.stopMakers = true;
    s.makeAni.Set();
    s.makeAni2.Set();
    // Each maker on its own: one that already ended is joined at once.
    auto join = [this](platform::Thread& maker, const char* name) {
        if (!maker.Valid()) return;
        if (!maker.Wait(TurnShared::kJoinBoundMs)) {
            LogPrintf("%s did not stop in time; it ends alone", name);
            maker.Detach();
            ++m_nDetachedMakers;
        }
        maker = platform::Thread();
    };
    join(m_turnMaker, "turn-frame maker");
    join(m_jumpMaker, "jump-frame maker");
    {
        // A maker still inside the document finishes that call first.
        std::lock_guard lock(s.csDocument);
        s.document = nullptr;
    }
    s.view.Clear();
    s.ClearFrames();
}

void CPageViewCore::ClearFrames() { m_turn->ClearFrames(); }

void CPageViewCore::NoteViewModeForTurns(int mode) { m_turn->viewMode = mode; }

bool CPageViewCore::PublishThumbSize() {
    if ((m_szThumb.cx <= 0 || m_szThumb.cy <= 0) && m_pDocument) {
        tagSIZE size{};
        if (m_pDocument->GetThumbnailSize(0, size) && size.cx > 0 && size.cy > 0) m_szThumb = size;
    }
    if (m_szThumb.cx <= 0 || m_szThumb.cy <= 0) return false;
    m_turn->thumbW = m_szThumb.cx;
    m_turn->thumbH = m_szThumb.cy;
    return true;
}

TurnJob CPageViewCore::MakeJob() const {
    TurnJob job;
    job.page = m_nCurPage;
    job.prevPage = m_nPrevPage;
    job.viewMode = m_nViewMode;
    job.frames = m_nAniFrames;
    job.clientW = m_pBackBuffer ? m_pBackBuffer->width() : m_nClientW;
    job.clientH = m_pBackBuffer ? m_pBackBuffer->height() : m_nClientH;
    job.thumbW = m_szThumb.cx;
    job.thumbH = m_szThumb.cy;
    job.total = m_nTotalPage;
    // With the animation on, the turn's base surface is made ready before the first turn
    // (and again after the window changed its size).
    const gfx::Surface* buffer = m_pBackBuffer.get();
    if (buffer && m_viewSetting.nOption[1] &&
        !(m_pAniBase && SurfaceFits(*m_pAniBase, buffer->width(), buffer->height(), buffer->scale()))) {
        job.baseW = buffer->width();
        job.baseH = buffer->height();
        job.baseScale = buffer->scale();
    }
    if (m_pDocument) {
        job.front = m_pDocument->GetFrontCoverIndex();
        job.back = m_pDocument->GetBackCoverIndex();
        // The pages a turn or a jump from here pictures, at their own shapes where it differs.
        if (LayoutSize(0, job.layoutW, job.layoutH))
            for (int around : {m_nCurPage, m_nPrevPage})
                for (int p = around - 4; p <= around + 4; ++p) {
                    int w = 0, h = 0;
                    if (!job.shapes.count(p) && OwnPageSize(p, w, h) &&
                        !PageFit(ViewRect{0, 0, job.layoutW, job.layoutH}, w, h, job.layoutW, job.layoutH).FillsSlot())
                        job.shapes[p] = {w, h};
                }
    }
    return job;
}

bool CPageViewCore::AllShownSharp() {
    std::lock_guard lock(m_csRefresh);
    bool any = false;
    for (const auto& [page, drawn] : m_mapDrawnPages) {
        auto found = m_mapRefresh.find(page);
        if (found == m_mapRefresh.end() || found->second != 0) return false;
        any = true;
    }
    return any;
}

int CPageViewCore::ReadyTurnFrames(bool forward) {
    // The page change asks this before it hides the bars for an animation.
    m_bBarsBeforeH = m_bHScrollVisible;
    m_bBarsBeforeV = m_bVScrollVisible;
    std::lock_guard lock(m_turn->csFrames);
    const TurnFrameSet& set = forward ? m_turn->nextFrames : m_turn->prevFrames;
    if (set.page != m_nCurPage || set.viewMode != m_nViewMode) return 0;
    return static_cast<int>(set.frames.size());
}

bool CPageViewCore::JumpAnimationAvailable() {
    m_bBarsBeforeH = m_bHScrollVisible;
    m_bBarsBeforeV = m_bVScrollVisible;
    return m_jumpMaker.Valid() && !m_turn->jumpMakerEnded.load() && m_nAniFrames != 0 && m_nAniFrames != 2 &&
           PageModes(m_nViewMode) && PublishThumbSize();
}

void CPageViewCore::WakeJumpMaker() {
    TurnShared& s = *m_turn;
    m_nJumpWaits = 0;
    m_bJumpWaiting = false;
    m_nAniPainted = -1;
    {
        std::lock_guard lock(s.csJob);
        TurnJob job = MakeJob();
        job.number = s.jumpJobNumber.load() + 1;
        s.jumpJob = job;
        s.jumpJobNumber = job.number;
    }
    s.makeAni2.Set();
    // The pages being left stay on screen while the frames are made.
    Invalidate();
}

// The thumbnails of the pages a turn from here shows.
void CPageViewCore::LoadNeighbourThumbnails() {
    if (!m_pDocument) return;
    const bool spread = m_nViewMode == VIEWMODE_SPREAD;
    const int front = m_pDocument->GetFrontCoverIndex(), back = m_pDocument->GetBackCoverIndex();
    for (int p = m_nCurPage - (spread ? 2 : 1); p <= m_nCurPage + (spread ? 1 : 0); ++p)
        if (p >= 0 && p < m_nTotalPage && p >= front && p <= back) m_pDocument->LoadThumbnail(p);
}

void CPageViewCore::WakeTurnMaker() {
    // Frames are never remade under a playing animation (the jump's would go with them).
    if (m_bTurnAnimation || m_bJumpAnimation || !m_turnMaker.Valid() || m_turn->turnMakerEnded.load()) return;
    if (!PageModes(m_nViewMode) || !m_pTimers) return;
    // The frames wait until the book's first page is on the screen (the opening zoom over and
    // the pages drawn sharp, or a bound passed for pages that never come sharp): until then
    // the processors belong to that page.
    if (!m_bFirstPageShown) {
        if (m_nOpenZoomStep > 5 && (AllShownSharp() || Now() - m_dwOpenTick >= kFirstPageBoundMs))
            m_bFirstPageShown = true;
        else {
            m_pTimers->Start(kTimerMaker, 100);
            return;
        }
    }
    // With the animation off no turn plays: no frames are made, and nothing is asked again
    // until the next paint.
    if (!m_viewSetting.nOption[1]) {
        LoadNeighbourThumbnails();
        return;
    }
    TurnShared& s = *m_turn;
    if (!PublishThumbSize()) {
        // The makers wait for it; the view asks the book again shortly.
        m_pTimers->Start(kTimerMaker, 100);
        return;
    }
    bool idle = false;
    {
        std::lock_guard lock(s.csMakerIdle);
        idle = s.makerIdle;
    }
    TurnJob last;
    {
        std::lock_guard lock(s.csJob);
        last = s.turnJob;
    }
    const TurnJob wanted = MakeJob();
    const bool askedForThis = last.number == s.turnJobNumber.load() && last.page == m_nCurPage &&
                              last.viewMode == m_nViewMode && last.frames == m_nAniFrames &&
                              last.baseW == wanted.baseW && last.baseH == wanted.baseH &&
                              last.baseScale == wanted.baseScale;
    if (!idle) {
        // A job for another page stops at its next frame; the view looks again soon, never
        // waiting here.
        if (!askedForThis) ++s.turnJobNumber;
        m_pTimers->Start(kTimerMaker, askedForThis ? 100 : kMakerCheckMs);
        return;
    }
    bool made = false, missing = false;
    {
        std::lock_guard lock(s.csFrames);
        made = s.nextFrames.page == m_nCurPage && s.nextFrames.viewMode == m_nViewMode;
        missing = s.turnMissing > 0;
    }
    if (askedForThis && made) {
        // Made with white stand-ins: again once the thumbnails may have come, a few times.
        if (!missing || m_nTurnRemakes >= kRemakesMax) return;
        ++m_nTurnRemakes;
    } else if (!askedForThis) {
        m_nTurnRemakes = 0;
    }
    LoadNeighbourThumbnails();
    {
        std::lock_guard lock(s.csJob);
        TurnJob job = wanted;
        job.number = s.turnJobNumber.load() + 1;
        s.turnJob = job;
        s.turnJobNumber = job.number;
    }
    s.makeAni.Set();
    m_pTimers->Start(kTimerMaker, 100);
}

// ---------------------------------------------------------------------------------------------
// Playing

void CPageViewCore::StartAnimationTimer(int id, int ms, bool periodic) {
    if (!m_pTimers || (periodic && m_bAniPeriodic)) return;
    m_pTimers->Start(id, ms);
    m_bAniPeriodic = periodic;
}

void CPageViewCore::EndAnimation(bool relayout) {
    const bool playing = m_bTurnAnimation || m_bJumpAnimation || m_bAniPeriodic || m_bJumpWaiting;
    if (m_pTimers) {
        m_pTimers->Kill(kTimerTurn);
        m_pTimers->Kill(kTimerJump);
    }
    m_bAniPeriodic = false;
    m_bJumpWaiting = false;
    m_bTurnAnimation = m_bJumpAnimation = false;
    m_nAniFrame = 0;
    m_nAniPainted = -1;
    m_nJumpWaits = 0;
    // The base's surface stays for the next turn (its memory ready); only what it shows goes.
    m_aniBaseKey = AniBaseKey{};
    m_bBarsBeforeH = m_bBarsBeforeV = false;
    if (!playing || !relayout) return;
    // The bars the animation hid come back as the view stands now: a zoom, a resize or a new
    // mode during the animation decides them, not the layout it started from.
    RecalcScrollLayout();
    LayoutPages(false);
    BarsChanged();
    // Ended by a paint of the whole window (played out, or not playable): that paint draws the
    // pages as they are laid out now, and another one would show the same.
    if (!m_bPaintingWhole) Invalidate();
}

void CPageViewCore::OnAnimationTimer(int id) {
    const bool turn = id == kTimerTurn;
    if (!(turn ? m_bTurnAnimation : m_bJumpAnimation)) {
        if (m_pTimers) m_pTimers->Kill(id);
        m_bAniPeriodic = false;
        return;
    }
    if (!turn && m_bJumpWaiting) {
        ++m_nJumpWaits;
        Invalidate();
        return;
    }
    // One frame a tick, and only once the last one is on the screen.
    if (m_nAniPainted < m_nAniFrame) return;
    ++m_nAniFrame;
    // Between two frames of a turn only the turning page moves over the same base: the screen
    // gets the rectangles of the frame leaving and the frame coming. The first frame (the base
    // replaces the still pages) and the end (the plain paint) take the whole window.
    if (turn && m_nAniFrame > 1 && m_nAniFrame < m_nAniFrames && m_rcAniFrameDrawn.width >= 0) {
        const ViewRect next = TurnFrameRect(m_nAniFrame);
        const bool any = (next.width > 0 && next.height > 0) ||
                         (m_rcAniFrameDrawn.width > 0 && m_rcAniFrameDrawn.height > 0);
        if (next.width >= 0 && any) {
            InvalidateRect(m_rcAniFrameDrawn);
            InvalidateRect(next);
            return;
        }
    }
    Invalidate();
}

ViewRect CPageViewCore::TurnFrameRect(int frame) {
    const bool forward = m_nPrevPage < m_nCurPage;
    TurnFrameSet set;
    {
        std::lock_guard lock(m_turn->csFrames);
        set = forward ? m_turn->nextFrames : m_turn->prevFrames;
    }
    const ViewRect unknown{0, 0, -1, -1};
    if (set.page != m_nPrevPage || set.toPage != m_nCurPage || set.pageW <= 0 || set.pageH <= 0) return unknown;
    if (frame == m_nAniFrames / 2) return ViewRect{};
    auto found = set.frames.find(frame);
    if (found == set.frames.end()) return unknown;
    const ViewRect layout = AnimationLayout();
    if (layout.width <= 0) return unknown;
    const TurnFrame& f = found->second;
    const double sx = static_cast<double>(layout.width) / set.pageW, sy = static_cast<double>(layout.height) / set.pageH;
    const double x = layout.x + (f.x - set.originX) * sx, y = layout.y + (f.y - set.originY) * sy;
    // With the outline and the two shadow lines around it.
    constexpr int kMargin = 4;
    const int left = static_cast<int>(std::floor(x)) - kMargin, top = static_cast<int>(std::floor(y)) - kMargin;
    return ViewRect{left, top, static_cast<int>(std::ceil(x + f.width * sx)) + kMargin - left,
                    static_cast<int>(std::ceil(y + f.height * sy)) + kMargin - top};
}

void CPageViewCore::OnJumpFramesMade() {
    if (m_bJumpAnimation) Invalidate();
}

ViewRect CPageViewCore::AnimationLayout() const {
    const bool spread = m_nViewMode == VIEWMODE_SPREAD;
    const int W = m_pBackBuffer ? m_pBackBuffer->width() : m_nClientW;
    const int H = m_pBackBuffer ? m_pBackBuffer->height() : m_nClientH;
    int w = m_rcPage.Width(), h = m_rcPage.Height();
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return {};
    const int need = spread ? 2 * w : w;
    if (need > W || h > H) {
        const double f = std::min(static_cast<double>(W) / need, static_cast<double>(H) / h);
        w = std::max(1, static_cast<int>(w * f));
        h = std::max(1, static_cast<int>(h * f));
        return ViewRect{spread ? (W - 2 * w) / 2 : (W - w) / 2, (H - h) / 2, w, h};
    }
    // Where the new page lies, so that the last frame meets the plain paint.
    auto found = m_mapPageRect.find(m_nCurPage);
    if (found != m_mapPageRect.end()) {
        const ViewRect& r = found->second;
        const ViewRect at{spread ? r.x - r.width : r.x, r.y, r.width, r.height};
        if (r.width > 0 && r.height > 0 && at.x >= 0 && at.y >= 0 && at.x + (spread ? 2 : 1) * r.width <= W &&
            at.y + r.height <= H)
            return at;
    }
    return ViewRect{spread ? (W - 2 * w) / 2 : (W - w) / 2, (H - h) / 2, w, h};
}

void CPageViewCore::DrawStaticPage(gfx::Surface& g, int page, const ViewRect& slot, int kind) {
    const int front = m_pDocument->GetFrontCoverIndex(), back = m_pDocument->GetBackCoverIndex();
    if (page < front || page > back || slot.width <= 0 || slot.height <= 0) return;
    // A page of another shape keeps it during the turn, as in the plain paint.
    const ViewRect r = kind == 2 ? slot : FitOf(page, slot).Shown();
    const ViewRect client{0, 0, g.width(), g.height()};
    if (kind == 2) {
        // The blank back of the page before, above a single page.
        g.fill_rect(r.x, r.y, r.width, r.height, kWhite);
    } else {
        PicturePtr picture = m_pDocument->GetThumbnailImage(page);
        if (!picture || picture->empty() || !PaintPicture(g, *picture, false, r, Intersect(r, client), false)) {
            g.fill_rect(r.x, r.y, r.width, r.height, kWhite);
            if (page >= 0 && page < m_nTotalPage) DrawPageNumber(g, page, r);
        }
    }
    DrawPageShade(g, page, r, kind);
    DrawBookEdges(g, page, r, kind);
    g.stroke_rect(r.x + 0.5, r.y + 0.5, r.width, r.height, 1.0, kPageOutline);
    // The drop shadow along the bottom and the outer side.
    const bool leftSide = kind == 0;
    for (int step = 1; step <= 2; ++step) {
        const uint32_t colour = step == 1 ? kShadowNear : kShadowFar;
        g.fill_rect(r.x, r.y + r.height + step, r.width, 1, colour);
        g.fill_rect(leftSide ? r.x - step : r.x + r.width + step, r.y, 1, r.height, colour);
    }
}

bool CPageViewCore::PaintAnimationBase(gfx::Surface& g, int kind, int from, int to, const ViewRect& layout) {
    const AniBaseKey key{kind,          from,      to,         m_nViewMode, layout.x, layout.y, layout.width,
                         layout.height, g.width(), g.height(), g.scale()};
    if (!m_pAniBase || !SurfaceFits(*m_pAniBase, g.width(), g.height(), g.scale())) {
        // The one the turn maker made ready, else a new one.
        m_pAniBase = m_turn->TakeSpareBase(g.width(), g.height(), g.scale());
        if (!m_pAniBase) m_pAniBase = gfx::Surface::create(g.width(), g.height(), g.scale());
        m_aniBaseKey = AniBaseKey{};
        if (!m_pAniBase) return false;
    }
    if (!(m_aniBaseKey == key)) {
        gfx::Surface& base = *m_pAniBase;
        if (m_pBgCache && m_pBgCache->width() == g.width() && m_pBgCache->height() == g.height() &&
            m_pBgCache->scale() == g.scale()) {
            cairo_t* cr = base.context();
            cairo_save(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_surface(cr, m_pBgCache->native(), 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
        } else {
            base.clear(kViewBackground);
        }
        const bool forward = from < to;
        const int left = (kind == 2 ? from : forward ? from : to) - 1;
        const int right = kind == 2 ? from : forward ? to : from;
        const ViewRect page{layout.x, layout.y, layout.width, layout.height};
        if (m_nViewMode == VIEWMODE_SPREAD) {
            DrawStaticPage(base, left, page, 0);
            DrawStaticPage(base, right, ViewRect{layout.x + layout.width, layout.y, layout.width, layout.height}, 1);
        } else {
            DrawStaticPage(base, left, ViewRect{layout.x, layout.y - layout.height, layout.width, layout.height}, 2);
            DrawStaticPage(base, right, page, 3);
        }
        base.flush();
        m_aniBaseKey = key;
    }
    cairo_t* cr = g.context();
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, m_pAniBase->native(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    return true;
}

void CPageViewCore::DrawFrameRecord(gfx::Surface& g, const TurnFrame& frame, const TurnFrameSet& set,
                                    const ViewRect& layout, bool beforeHalf) {
    if (set.pageW <= 0 || set.pageH <= 0 || frame.width <= 0 || frame.height <= 0) return;
    // The maker placed the frame for thumbnail-sized pages; the view's pages are larger.
    const double sx = static_cast<double>(layout.width) / set.pageW, sy = static_cast<double>(layout.height) / set.pageH;
    const double x = layout.x + (frame.x - set.originX) * sx, y = layout.y + (frame.y - set.originY) * sy;
    const double w = frame.width * sx, h = frame.height * sy;
    const bool acrossFold = frame.kind == kWarpFoldLeft || frame.kind == kWarpFoldRight;
    const double r = frame.skewDepth * (acrossFold ? sy : sx);
    double px[4], py[4];
    switch (frame.kind) {
    case kWarpFoldLeft:
        px[0] = x, py[0] = y + r, px[1] = x + w, py[1] = y, px[2] = x + w, py[2] = y + h, px[3] = x, py[3] = y + h - r;
        break;
    case kWarpFoldRight:
        px[0] = x, py[0] = y, px[1] = x + w, py[1] = y + r, px[2] = x + w, py[2] = y + h - r, px[3] = x, py[3] = y + h;
        break;
    case kWarpFoldTop:
        px[0] = x + r, py[0] = y, px[1] = x + w - r, py[1] = y, px[2] = x + w, py[2] = y + h, px[3] = x, py[3] = y + h;
        break;
    default:
        px[0] = x, py[0] = y, px[1] = x + w, py[1] = y, px[2] = x + w - r, py[2] = y + h, px[3] = x + r, py[3] = y + h;
        break;
    }
    cairo_t* cr = g.context();
    cairo_save(cr);
    auto trace = [&](double dx, double dy) {
        cairo_new_path(cr);
        cairo_move_to(cr, px[0] + dx, py[0] + dy);
        for (int k = 1; k < 4; ++k) cairo_line_to(cr, px[k] + dx, py[k] + dy);
        cairo_close_path(cr);
    };
    const gfx::Image* picture = frame.picture.get();
    if (picture && !picture->empty()) {
        // The picture itself, scaled: never copied.
        cairo_surface_t* s = cairo_image_surface_create_for_data(
            const_cast<uint8_t*>(picture->data()),
            picture->format() == gfx::PixelFormat::Argb32 ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, picture->width(),
            picture->height(), static_cast<int>(picture->stride()));
        cairo_save(cr);
        cairo_rectangle(cr, x, y, w, h);
        cairo_clip(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, w / picture->width(), h / picture->height());
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(s);
    } else {
        trace(0, 0);
        SetColour(cr, kWhite);
        cairo_fill(cr);
    }
    // Shadow lines along the lower edge and, while the page leaves, along its free edge.
    cairo_set_line_width(cr, 1.0);
    auto edge = [&](int a, int b, double dx, double dy) {
        for (int step = 1; step <= 2; ++step) {
            cairo_new_path(cr);
            cairo_move_to(cr, px[a] + dx * step + 0.5, py[a] + dy * step + 0.5);
            cairo_line_to(cr, px[b] + dx * step + 0.5, py[b] + dy * step + 0.5);
            SetColour(cr, step == 1 ? kShadowNear : kShadowFar);
            cairo_stroke(cr);
        }
    };
    edge(3, 2, 0, 1);
    if (beforeHalf) {
        switch (frame.kind) {
        case kWarpFoldLeft: edge(1, 2, 1, 0); break;
        case kWarpFoldRight: edge(0, 3, -1, 0); break;
        case kWarpFoldBottom: edge(0, 1, 0, -1); break;
        default: break;  // the free edge of a hanging page is its lower edge
        }
    }
    cairo_translate(cr, 0.5, 0.5);
    trace(0, 0);
    SetColour(cr, kPageOutline);
    cairo_stroke(cr);
    cairo_restore(cr);
}

bool CPageViewCore::DrawTurnFrame(gfx::Surface& g) {
    const bool forward = m_nPrevPage < m_nCurPage;
    TurnFrameSet set;
    bool usable = false;
    {
        std::lock_guard lock(m_turn->csFrames);
        const TurnFrameSet& made = forward ? m_turn->nextFrames : m_turn->prevFrames;
        const int count = static_cast<int>(made.frames.size());
        usable = made.page == m_nPrevPage && made.toPage == m_nCurPage && made.viewMode == m_nViewMode && count > 0 &&
                 count >= m_nAniFrames - 2;
        if (usable) set = made;  // records only; the pictures are shared
    }
    const ViewRect layout = usable ? AnimationLayout() : ViewRect{};
    if (m_nAniFrame <= 0) m_nAniFrame = 1;
    if (!usable || layout.width <= 0 || m_nAniFrame >= m_nAniFrames) {
        // Over (the end state is the plain paint of the new pages) or not playable.
        EndAnimation();
        return false;
    }
    LogPrintf("Animation - %d", m_nAniFrame);
    PaintAnimationBase(g, 0, m_nPrevPage, m_nCurPage, layout);
    const int half = m_nAniFrames / 2;
    m_rcAniFrameDrawn = ViewRect{};
    if (m_nAniFrame != half) {
        auto found = set.frames.find(m_nAniFrame);
        if (found != set.frames.end()) {
            DrawFrameRecord(g, found->second, set, layout, m_nAniFrame < half);
            m_rcAniFrameDrawn = TurnFrameRect(m_nAniFrame);
        }
    }
    m_nAniPainted = m_nAniFrame;
    StartAnimationTimer(kTimerTurn, kFramePeriodMs, true);
    return true;
}

bool CPageViewCore::DrawJumpFrame(gfx::Surface& g) {
    TurnFrameSet set;
    bool ready = false;
    {
        std::lock_guard lock(m_turn->csFrames);
        const TurnFrameSet& made = m_turn->jumpFrames;
        const int count = static_cast<int>(made.frames.size());
        ready = made.page == m_nPrevPage && made.toPage == m_nCurPage && made.viewMode == m_nViewMode && count > 0 &&
                count >= m_nAniFrames - 2;
        if (ready) set = made;
    }
    const ViewRect layout = AnimationLayout();
    if (layout.width <= 0 || (!ready && m_nJumpWaits >= kJumpWaitsMax) || (ready && m_nAniFrame >= m_nAniFrames)) {
        EndAnimation();
        return false;
    }
    if (!ready) {
        // The pages being left, while the frames are made; a timer looks again.
        PaintAnimationBase(g, 2, m_nPrevPage, m_nPrevPage, layout);
        if (!m_bJumpWaiting) {
            m_bJumpWaiting = true;
            StartAnimationTimer(kTimerJump, kJumpWaitMs, false);
        }
        return true;
    }
    m_bJumpWaiting = false;
    if (m_nAniFrame == 0) {
        PaintAnimationBase(g, 2, m_nPrevPage, m_nPrevPage, layout);
    } else {
        LogPrintf("Animation - %d", m_nAniFrame);
        PaintAnimationBase(g, 1, m_nPrevPage, m_nCurPage, layout);
        const int half = m_nAniFrames / 2;
        auto found = set.frames.find(m_nAniFrame);
        if (m_nAniFrame != half && found != set.frames.end())
            DrawFrameRecord(g, found->second, set, layout, m_nAniFrame < half);
    }
    m_nAniPainted = m_nAniFrame;
    StartAnimationTimer(kTimerJump, kFramePeriodMs, true);
    return true;
}
