// Page turns without a display: the frame geometry, the warped trapezoid, which frames are
// usable, a whole turn and a whole jump played on hand-fired timers with the makers on their
// threads, cancelled jobs, bad input, and closing the view in every state of its makers. The
// book's thumbnails can be held back so a maker can be caught in the middle of a job.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "gfx/dib.h"
#include "platform/ui_call.h"
#include "reader/pageview/page_view_core.h"
#include "reader/pageview/tests/view_test_support.h"

using namespace pageview;

namespace {

uint32_t Colour(int page) {
    const int p = page + 2;
    return 0xFF000000u | static_cast<uint32_t>((p * 40 + 20) & 0xFF) << 16 | static_cast<uint32_t>((220 - p * 17) & 0xFF) << 8 |
           static_cast<uint32_t>((p * 70) & 0xFF);
}

PicturePtr Solid(int w, int h, uint32_t argb) {
    gfx::Image image = gfx::Image::create(w, h).value();
    image.fill(argb);
    return std::make_shared<const gfx::Picture>(gfx::Picture::from_image(image, gfx::dib::RowOrder::BottomUp).value());
}

// A book whose thumbnails a test can hold back: a maker asking for one waits until released.
class TurnBook : public TestBook {
public:
    std::map<int, PicturePtr> thumbnails;  // set before the makers start
    std::atomic<bool> closingNow{false};
    std::atomic<int> calls{0};

    bool IsClosing() const override { return closingNow.load(); }
    PicturePtr GetThumbnailImage(int page) override {
        auto found = thumbnails.find(page);
        return found == thumbnails.end() ? nullptr : found->second;
    }
    PicturePtr GetThumbnailShared(int page) override {
        ++calls;
        std::unique_lock lock(m_gate);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_held; });
        --m_waiting;
        lock.unlock();
        return GetThumbnailImage(page);
    }
    void Hold() {
        std::lock_guard lock(m_gate);
        m_held = true;
    }
    void Release() {
        std::lock_guard lock(m_gate);
        m_held = false;
        m_changed.notify_all();
    }
    // A maker is waiting for a held thumbnail.
    bool WaitBlocked() {
        std::unique_lock lock(m_gate);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_waiting > 0; });
    }

private:
    std::mutex m_gate;
    std::condition_variable m_changed;
    bool m_held = false;
    int m_waiting = 0;
};

template <typename Pred>
bool WaitFor(Pred pred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct TurnView {
    TurnBook book;
    RecordingFrame frame;
    ManualTimers timers;
    std::unique_ptr<CPageViewCore> core;
    int invalidations = 0;

    TurnView(int mode, int current, int total = 10, int width = 1000, int height = 800, double scale = 1.0) {
        book.total = total;
        book.viewMode = book.prevViewMode = mode;
        for (int p = -1; p <= total + 1; ++p) {
            book.thumbnails[p] = Solid(60, 80, Colour(p));
            book.pictures[p] = {Solid(60, 80, Colour(p)), PageImageInfo{}};
        }
        core = std::make_unique<CPageViewCore>(&book, &frame, &timers);
        core->SetClientSize(width, height);
        core->m_nTotalPage = total;
        core->m_nViewMode = mode;
        core->m_nCurPage = current;
        core->m_bZoomStepPending = false;
        core->m_nOpenZoomStep = 6;
        core->m_fContentScale = scale;
        core->m_pBackBuffer = gfx::Surface::create(width, height, scale);
        core->m_onInvalidate = [this] { ++invalidations; };
        core->SetZoomChoice(0);
        core->LayoutPages(false);
    }
    ~TurnView() { core.reset(); }
    CPageViewCore* operator->() { return core.get(); }

    // Starts the makers and waits until the turn maker waits for work.
    bool Start() {
        core->StartMakers();
        return WaitFor([&] { return MakerIdle(); });
    }
    // Asks the turn maker for the page on screen (timer 1008) and waits for both directions.
    bool MakeTurns(int forward = 4, int backward = 4) {
        if (!Start()) return false;
        core->OnTimer(kTimerMaker);
        return WaitFor([&] { return core->ReadyTurnFrames(true) >= forward && core->ReadyTurnFrames(false) >= backward; });
    }
    bool MakerIdle() const {
        std::lock_guard lock(core->m_turn->csMakerIdle);
        return core->m_turn->makerIdle;
    }
    // The device pixel at the logical point (x, y).
    uint32_t At(int x, int y) {
        gfx::Surface& g = *core->m_pBackBuffer;
        g.flush();
        return g.pixel(static_cast<int>(x * g.scale()), static_cast<int>(y * g.scale())) | 0xFF000000u;
    }
    std::vector<uint32_t> Pixels() {
        gfx::Surface& g = *core->m_pBackBuffer;
        g.flush();
        std::vector<uint32_t> out;
        for (int y = 0; y < g.pixel_height(); ++y) out.insert(out.end(), g.row(y), g.row(y) + g.pixel_width());
        return out;
    }
    // One paint as the window does it.
    bool Paint() {
        const bool drawn = core->OnDraw();
        core->AfterBlit();
        return drawn;
    }
};

bool Near(uint32_t a, uint32_t b) {
    for (int shift : {16, 8, 0})
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 6) return false;
    return true;
}

#define EXPECT_COLOUR(actual, expected) \
    EXPECT_PRED2(Near, actual, expected) << std::hex << (actual) << " vs " << (expected)

}  // namespace

// ---------------------------------------------------------------------------------------------
// Geometry

TEST(PageTurnGeometry, FramesByModeDirectionAndStep) {
    struct Case {
        const char* name;
        bool spread;
        int from, to, i, frames;
        TurnFrameGeometry g;
    };
    // Pages of 60 x 80 in 1000 x 800: the spread's fold at x 500, pages from y 360; the single
    // page at x 470. Widths a x (half - i) / half, raised by (a - width) / 12 at each end.
    const Case cases[] = {
        {"spread forward 1", true, 3, 5, 1, 6, {500, 359, 40, 82, kWarpFoldLeft, 540, 1, 3}},
        {"spread forward 2", true, 3, 5, 2, 6, {500, 357, 20, 86, kWarpFoldLeft, 520, 3, 3}},
        {"spread forward 4", true, 3, 5, 4, 6, {480, 357, 20, 86, kWarpFoldRight, 480, 3, 4}},
        {"spread forward 5", true, 3, 5, 5, 6, {460, 359, 40, 82, kWarpFoldRight, 460, 1, 4}},
        {"spread backward 1", true, 5, 3, 1, 6, {460, 359, 40, 82, kWarpFoldRight, 460, 1, 4}},
        {"spread backward 5", true, 5, 3, 5, 6, {500, 359, 40, 82, kWarpFoldLeft, 540, 1, 3}},
        {"single forward 1", false, 3, 4, 1, 6, {468, 360, 64, 53, kWarpFoldTop, 413, 2, 3}},
        {"single forward 4", false, 3, 4, 4, 6, {466, 334, 68, 26, kWarpFoldBottom, 334, 4, kWhiteBack}},
        {"single backward 2", false, 4, 3, 2, 6, {466, 334, 68, 26, kWarpFoldBottom, 334, 4, kWhiteBack}},
        {"single backward 5", false, 4, 3, 5, 6, {468, 360, 64, 53, kWarpFoldTop, 413, 2, 3}},
        {"four frames, 1", true, 3, 5, 1, 4, {500, 358, 30, 84, kWarpFoldLeft, 530, 2, 3}},
        {"the half", true, 3, 5, 3, 6, {}},
        {"frame 0", true, 3, 5, 0, 6, {}},
        {"the end", true, 3, 5, 6, 6, {}},
        {"two frames", true, 3, 5, 1, 2, {}},
        {"no frames", false, 3, 4, 1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TurnFrameGeometry g = TurnGeometry(c.spread, c.from, c.to, c.i, c.frames, 60, 80, 1000, 800);
        EXPECT_EQ(g.x, c.g.x);
        EXPECT_EQ(g.y, c.g.y);
        EXPECT_EQ(g.width, c.g.width);
        EXPECT_EQ(g.height, c.g.height);
        if (c.g.width == 0) continue;
        EXPECT_EQ(g.kind, c.g.kind);
        EXPECT_EQ(g.skewEdge, c.g.skewEdge);
        EXPECT_EQ(g.skewDepth, c.g.skewDepth);
        EXPECT_EQ(g.sourcePage, c.g.sourcePage);
    }
    // Jump frames are only scaled: the same places without the raise.
    const TurnFrameGeometry jump = JumpGeometry(true, 3, 9, 1, 6, 60, 80, 1000, 800);
    EXPECT_EQ((std::array{jump.x, jump.y, jump.width, jump.height, jump.skewDepth, jump.sourcePage}),
              (std::array{500, 360, 40, 80, 0, 3}));
    // The jump's pages shrink to fit a small client (the spread's width or the height).
    int w = 0, h = 0;
    JumpPageSize(true, 60, 80, 90, 800, w, h);
    EXPECT_EQ((std::array{w, h}), (std::array{45, 60}));
    JumpPageSize(false, 60, 80, 1000, 40, w, h);
    EXPECT_EQ((std::array{w, h}), (std::array{30, 40}));
}

TEST(PageTurnGeometry, TurnFramesAreTrapezoidsWithTheFreeEdgeRaised) {
    gfx::Image red = gfx::Image::create(60, 80).value();
    red.fill(0xFFFF0000);
    struct Case {
        const char* name;
        TurnFrameGeometry g;
        // A corner on the fold edge (outside the trapezoid) and one on the free edge.
        int foldX, foldY, freeX, freeY;
    };
    const Case cases[] = {
        {"fold left", {0, 0, 40, 90, kWarpFoldLeft, 40, 5, 3}, 0, 1, 37, 1},
        {"fold right", {0, 0, 40, 90, kWarpFoldRight, 0, 5, 3}, 39, 1, 2, 1},
        {"fold top", {0, 0, 70, 50, kWarpFoldTop, 50, 5, 3}, 1, 0, 1, 47},
        {"fold bottom", {0, 0, 70, 50, kWarpFoldBottom, 0, 5, kWhiteBack}, 1, 49, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = MakeTurnPicture(&red, c.g);
        ASSERT_TRUE(picture);
        ASSERT_EQ(picture->format(), gfx::PixelFormat::Argb32);
        // Made at twice the frame's size, for the enlargement.
        ASSERT_EQ((std::array{picture->width(), picture->height()}), (std::array{2 * c.g.width, 2 * c.g.height}));
        EXPECT_EQ(picture->pixel(2 * c.foldX, 2 * c.foldY) >> 24, 0u);
        EXPECT_EQ(picture->pixel(2 * c.freeX, 2 * c.freeY), 0xFFFF0000u);
        EXPECT_EQ(picture->pixel(c.g.width, c.g.height), 0xFFFF0000u);
    }
    // No thumbnail: no picture (a white frame).
    EXPECT_FALSE(MakeTurnPicture(nullptr, cases[0].g));
}

// ---------------------------------------------------------------------------------------------
// Playing

TEST(PageTurnPlay, UsableOnlyForThePageLeftTheModeAndEnoughFrames) {
    struct Case {
        const char* name;
        int madePage, madeMode, frames;
        bool usable;
    };
    const Case cases[] = {
        {"made for the page left", 3, 1, 4, true},
        {"made for another page", 1, 1, 4, false},
        {"made for another mode", 3, 3, 4, false},
        {"too few frames", 3, 1, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TurnView v(1, 3);
        {
            std::lock_guard lock(v->m_turn->csFrames);
            TurnFrameSet& set = v->m_turn->nextFrames;
            set.page = c.madePage, set.toPage = 5, set.viewMode = c.madeMode;
            set.pageW = 60, set.pageH = 80;
            for (int i : {1, 2, 4, 5})
                if (static_cast<int>(set.frames.size()) < c.frames) set.frames[i] = TurnFrame{nullptr, 500, 360, 20, 80};
        }
        EXPECT_EQ(v->ReadyTurnFrames(true) >= 4, c.usable);
        v->m_nPrevPage = 3, v->m_nCurPage = 5;
        v->m_bTurnAnimation = true;
        EXPECT_EQ(v->DrawTurnFrame(*v->m_pBackBuffer), c.usable);
        EXPECT_EQ(v->m_bTurnAnimation, c.usable);
    }
}

TEST(PageTurnPlay, SpreadTurnShowsFramesOverTheStaticPagesThenThePlainPaint) {
    // At scale 2 the frames and the composed pages are drawn in the same logical places.
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        TurnView v(1, 3, 10, 1000, 800, scale);
        ASSERT_TRUE(v.MakeTurns());
        v->GotoPage(5, true);
        ASSERT_TRUE(v->m_bTurnAnimation);
        const ViewRect right = v->m_mapPageRect[5];
        const int fold = right.x, y = right.y + right.height / 2, w = right.width;
        ASSERT_GT(w, 300);
        struct Probe {
            int dx, page;
        };
        // Frames 1, 2: the leaving right page (3) narrows toward the fold over the new right page
        // (5); 3: the static pages alone; 4, 5: the arriving left page (4) widens over the old
        // left page (2).
        const std::vector<std::vector<Probe>> frames = {
            {{40, 3}, {w * 2 / 3 - 30, 3}, {w * 2 / 3 + 30, 5}, {-40, 2}},
            {{40, 3}, {w / 3 - 30, 3}, {w / 3 + 30, 5}, {-40, 2}},
            {{40, 5}, {-40, 2}},
            {{-40, 4}, {-w / 3 + 30, 4}, {-w / 3 - 30, 2}, {40, 5}},
            {{-40, 4}, {-w * 2 / 3 + 30, 4}, {-w * 2 / 3 - 30, 2}, {40, 5}},
        };
        for (size_t f = 0; f < frames.size(); ++f) {
            SCOPED_TRACE(testing::Message() << "frame " << f + 1);
            ASSERT_TRUE(v.Paint());
            ASSERT_TRUE(v->m_bTurnAnimation);
            EXPECT_EQ(v->m_nAniFrame, static_cast<int>(f) + 1);
            for (const Probe& p : frames[f]) EXPECT_COLOUR(v.At(fold + p.dx, y), Colour(p.page));
            // One 16 ms timer for the whole animation; a tick before the next paint waits for it.
            EXPECT_EQ(v.timers.running[kTimerTurn], 16);
            v->OnTimer(kTimerTurn);
            v->OnTimer(kTimerTurn);
            EXPECT_EQ(v->m_nAniFrame, static_cast<int>(f) + 2);
        }
        // The end: the plain paint of the new pages, bars back, the timer gone.
        ASSERT_TRUE(v.Paint());
        EXPECT_FALSE(v->m_bTurnAnimation);
        EXPECT_FALSE(v.timers.IsRunning(kTimerTurn));
        const std::vector<uint32_t> end = v.Pixels();
        ASSERT_TRUE(v.Paint());
        EXPECT_TRUE(end == v.Pixels());
        EXPECT_COLOUR(v.At(fold + 40, y), Colour(5));
        EXPECT_COLOUR(v.At(fold - 40, y), Colour(4));
    }
}

// Between two frames the view asks the window to repaint the rectangles of the frame leaving
// and the frame coming, and the frame is drawn into that area alone: the rest of the buffer
// is not touched, and what is drawn is what a whole frame shows there.
TEST(PageTurnPlay, FramesDrawOnlyThePaintArea) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        TurnView v(1, 3, 10, 1000, 800, scale);
        std::vector<ViewRect> asked;
        v->m_onInvalidateRect = [&](const ViewRect& r) { asked.push_back(r); };
        ASSERT_TRUE(v.MakeTurns());
        v->GotoPage(5, true);
        ASSERT_TRUE(v->m_bTurnAnimation);
        ASSERT_TRUE(v.Paint());
        asked.clear();
        v->OnTimer(kTimerTurn);
        ASSERT_EQ(v->m_nAniFrame, 2);
        ASSERT_FALSE(asked.empty());
        int left = 1000, top = 800, right = 0, bottom = 0;
        for (const ViewRect& r : asked) {
            left = std::max(0, std::min(left, r.x));
            top = std::max(0, std::min(top, r.y));
            right = std::min(1000, std::max(right, r.x + r.width));
            bottom = std::min(800, std::max(bottom, r.y + r.height));
        }
        const ViewRect area{left, top, right - left, bottom - top};
        ASSERT_LT(area.width * area.height, 1000 * 800 / 2);

        const uint32_t marker = 0xFFFF00FFu;
        v->m_pBackBuffer->clear(marker);
        v->m_rcPaintArea = area;
        ASSERT_TRUE(v->OnDraw());
        const std::vector<uint32_t> part = v.Pixels();
        v->m_pBackBuffer->clear(marker);
        v->m_rcPaintArea = ViewRect{};
        ASSERT_TRUE(v->OnDraw());
        const std::vector<uint32_t> whole = v.Pixels();
        ASSERT_EQ(part.size(), whole.size());
        const int W = v->m_pBackBuffer->pixel_width();
        size_t inside = 0, outside = 0;
        for (size_t i = 0; i < part.size(); ++i) {
            const int x = static_cast<int>(i % W), y = static_cast<int>(i / W);
            const bool in = x >= area.x * scale && x < (area.x + area.width) * scale && y >= area.y * scale &&
                            y < (area.y + area.height) * scale;
            if (in) {
                inside += part[i] == whole[i];
            } else {
                outside += part[i] == marker && whole[i] != marker;
            }
        }
        const size_t areaPixels = static_cast<size_t>(area.width * scale) * static_cast<size_t>(area.height * scale);
        EXPECT_EQ(inside, areaPixels);
        EXPECT_EQ(outside, part.size() - areaPixels);
    }
}

// A window moved to a screen of another scale keeps its size: the turn's composed pages are
// made again at the new scale rather than enlarged from the old ones.
TEST(PageTurnPlay, ScaleChangeMidTurnComposesThePagesAtTheNewScale) {
    TurnView v(1, 3);
    ASSERT_TRUE(v.MakeTurns());
    v->GotoPage(5, true);
    ASSERT_TRUE(v->m_bTurnAnimation);
    ASSERT_TRUE(v.Paint());
    ASSERT_TRUE(v->m_pAniBase);
    EXPECT_EQ(v->m_pAniBase->scale(), 1.0);
    v->m_fContentScale = 2.0;
    v->OnSize(1000, 800);
    ASSERT_EQ(v->m_pBackBuffer->scale(), 2.0);
    v->OnTimer(kTimerTurn);
    ASSERT_TRUE(v.Paint());
    ASSERT_TRUE(v->m_bTurnAnimation);
    ASSERT_TRUE(v->m_pAniBase);
    EXPECT_EQ(v->m_pAniBase->scale(), 2.0);
    const ViewRect right = v->m_mapPageRect[5];
    EXPECT_COLOUR(v.At(right.x - 40, right.y + right.height / 2), Colour(2));
}

// The paint that ends a turn draws the plain pages and asks for no other paint, which would
// only show the same; a turn that stops in a paint of part of the window (its frames gone)
// has the whole window painted again.
TEST(PageTurnEnd, TheEndingPaintAsksForNoSecondOne) {
    {
        TurnView v(1, 3);
        ASSERT_TRUE(v.MakeTurns());
        v->GotoPage(5, true);
        ASSERT_TRUE(v->m_bTurnAnimation);
        for (int tick = 0; tick < 20 && v->m_nAniFrame < v->m_nAniFrames; ++tick) {
            v.Paint();
            v->OnTimer(kTimerTurn);
        }
        ASSERT_EQ(v->m_nAniFrame, v->m_nAniFrames);
        const int before = v.invalidations;
        v->m_rcPaintArea = ViewRect{};
        ASSERT_TRUE(v.Paint());
        EXPECT_FALSE(v->m_bTurnAnimation);
        EXPECT_EQ(v.invalidations, before);
    }
    {
        TurnView v(1, 3);
        ASSERT_TRUE(v.MakeTurns());
        v->GotoPage(5, true);
        ASSERT_TRUE(v.Paint());
        v->OnTimer(kTimerTurn);
        v->ClearFrames();
        const int before = v.invalidations;
        v->m_rcPaintArea = ViewRect{400, 0, 200, 800};
        v.Paint();
        EXPECT_FALSE(v->m_bTurnAnimation);
        EXPECT_GT(v.invalidations, before);
    }
}

// The surface a turn's static pages are composed into is made, and written whole, by the turn
// maker before the first turn: the first drawing into a fresh window-sized block waits on its
// memory pages, which the first frame would otherwise do on the UI thread. The first frame takes
// it, and the turns after it compose into the same surface; a window of another size has one of
// its size made ready.
TEST(PageTurnPlay, TheBaseSurfaceIsMadeAheadByTheMakerAndKeptForLaterTurns) {
    TurnView v(1, 3);
    auto spare = [&]() -> const gfx::Surface* {
        std::lock_guard lock(v->m_turn->csFrames);
        return v->m_turn->spareBase.get();
    };
    auto playOut = [&] {
        for (int tick = 0; tick < 20 && v->m_bTurnAnimation; ++tick) {
            v->OnTimer(kTimerTurn);
            v.Paint();
        }
        return !v->m_bTurnAnimation;
    };
    ASSERT_TRUE(v.MakeTurns());
    ASSERT_TRUE(WaitFor([&] { return v.MakerIdle() && spare(); }));
    const gfx::Surface* made = spare();
    EXPECT_EQ(made->width(), 1000);
    EXPECT_EQ(made->height(), 800);
    EXPECT_FALSE(v->m_pAniBase);

    v->GotoPage(5, true);
    ASSERT_TRUE(v->m_bTurnAnimation);
    ASSERT_TRUE(v.Paint());
    EXPECT_EQ(v->m_pAniBase.get(), made);
    EXPECT_EQ(spare(), nullptr);
    ASSERT_TRUE(playOut());
    EXPECT_EQ(v->m_pAniBase.get(), made);

    // The next turn: frames for the new page, no second surface, the same one composed anew.
    v->OnTimer(kTimerMaker);
    ASSERT_TRUE(WaitFor([&] { return v.MakerIdle() && v->ReadyTurnFrames(true) >= 4; }));
    EXPECT_EQ(spare(), nullptr);
    v->GotoPage(7, true);
    ASSERT_TRUE(v->m_bTurnAnimation);
    ASSERT_TRUE(v.Paint());
    EXPECT_EQ(v->m_pAniBase.get(), made);
    const ViewRect right = v->m_mapPageRect[7];
    const int y = right.y + right.height / 2;
    EXPECT_COLOUR(v.At(right.x - 40, y), Colour(4));                     // the old left page
    EXPECT_COLOUR(v.At(right.x + right.width * 2 / 3 + 30, y), Colour(7));  // the new right page
    EXPECT_COLOUR(v.At(right.x + 40, y), Colour(5));                     // the leaving page
    ASSERT_TRUE(playOut());
    v->OnTimer(kTimerMaker);
    ASSERT_TRUE(WaitFor([&] { return v.MakerIdle() && v->ReadyTurnFrames(true) >= 4; }));

    // Another window size, the page unchanged: the maker makes one of that size ready.
    v->m_pBackBuffer = gfx::Surface::create(900, 700, 1.0);
    v->OnSize(900, 700);
    v.Paint();
    v->OnTimer(kTimerMaker);
    ASSERT_TRUE(WaitFor([&] { return v.MakerIdle() && spare(); }));
    EXPECT_EQ(spare()->width(), 900);
    EXPECT_EQ(spare()->height(), 700);
}

// Pages changed again while a turn plays (a held key, a click on a link): the next turn starts
// its own timer and plays to its end, instead of waiting on the one the change stopped.
TEST(PageTurnPlay, ATurnAfterAnInterruptedOneRunsItsTimerToTheEnd) {
    TurnView v(1, 3);
    ASSERT_TRUE(v.MakeTurns());
    v->GotoPage(5, true);
    ASSERT_TRUE(v->m_bTurnAnimation);
    ASSERT_TRUE(v.Paint());
    ASSERT_TRUE(v.timers.IsRunning(kTimerTurn));
    v->GotoPage(3, true);  // back before the turn ended
    v.Paint();
    v->GotoPage(5, true);
    ASSERT_TRUE(v->m_bTurnAnimation);
    ASSERT_TRUE(v.Paint());
    EXPECT_TRUE(v.timers.IsRunning(kTimerTurn));
    for (int tick = 0; tick < 20 && v->m_bTurnAnimation; ++tick) {
        v->OnTimer(kTimerTurn);
        v.Paint();
    }
    EXPECT_FALSE(v->m_bTurnAnimation) << "the turn never ended";
    EXPECT_EQ(v->m_nCurPage, 5);
}

// However a turn is cut short, it ends in one way: its 16 ms timer stops and the bars are
// those of the view as it stands at the end (not the ones the turn hid at its start).
TEST(PageTurnEnd, EveryInterruptionStopsTheTimerAndLaysTheBarsOutAnew) {
    struct Case {
        const char* what;
        std::function<void(TurnView&)> interrupt;
        bool barsAfter;  // both bars shown once the turn is over
        bool endsAtOnce;  // the turn is over as soon as the interruption returns
    };
    const Case cases[] = {
        {"focus loss", [](TurnView& v) { v->OnKillFocus(); }, true, true},
        {"zoom to fit", [](TurnView& v) { v->SetZoomChoice(0); }, false, false},
        {"zoom in", [](TurnView& v) { v->ZoomStep(1); }, true, false},
        {"switch to a strip", [](TurnView& v) { v->SetViewMode(VIEWMODE_VSCROLL); }, false, true},
        {"resize past the page", [](TurnView& v) { v->OnSize(3000, 3000); }, false, false},
        {"closing effect", [](TurnView& v) { v->StartClosingEffect(); }, true, true},
        {"close", [](TurnView& v) { v->DetachDocument(); }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TurnView v(3, 3);
        ASSERT_TRUE(v.MakeTurns());
        ASSERT_TRUE(v->OnSetZoom(5, 2.0f));  // larger than the view: both bars
        ASSERT_TRUE(v->m_bHScrollVisible && v->m_bVScrollVisible);
        v->GotoPage(4, true);
        ASSERT_TRUE(v->m_bTurnAnimation);
        EXPECT_FALSE(v->m_bHScrollVisible || v->m_bVScrollVisible);  // a turn plays without bars
        ASSERT_TRUE(v.Paint());
        ASSERT_TRUE(v.timers.IsRunning(kTimerTurn));
        c.interrupt(v);
        if (c.endsAtOnce) {
            EXPECT_FALSE(v->m_bTurnAnimation);
            EXPECT_FALSE(v.timers.IsRunning(kTimerTurn));
        }
        for (int tick = 0; tick < 20 && v.timers.IsRunning(kTimerTurn); ++tick) {
            v->OnTimer(kTimerTurn);
            v.Paint();
        }
        EXPECT_FALSE(v->m_bTurnAnimation);
        EXPECT_FALSE(v.timers.IsRunning(kTimerTurn)) << "the turn's timer outlived it";
        if (c.what == std::string("close")) continue;
        const bool h = v->m_bHScrollVisible, vert = v->m_bVScrollVisible;
        if (v->m_nViewMode == VIEWMODE_SINGLE) {
            EXPECT_EQ(h, c.barsAfter);
            EXPECT_EQ(vert, c.barsAfter);
        } else {
            EXPECT_TRUE(vert);  // the strip's own bar
        }
        // What the view shows is its layout as it stands: laying it out again changes nothing.
        v->RecalcScrollLayout();
        EXPECT_EQ(v->m_bHScrollVisible, h);
        EXPECT_EQ(v->m_bVScrollVisible, vert);
        EXPECT_EQ(v->m_wndHScrollBar.visible, h);
        EXPECT_EQ(v->m_wndVScrollBar.visible, vert);
    }
}

TEST(PageTurnPlay, SinglePageTurnsOverItsTopEdge) {
    // From the front cover, so nothing lies above the page but the background; room above
    // the page for the rising back.
    TurnView v(3, -1, 10, 800, 2000);
    ASSERT_TRUE(v.MakeTurns(4, 0));
    v->GotoPage(0, true);
    ASSERT_TRUE(v->m_bTurnAnimation);
    const ViewRect page = v->m_mapPageRect[0];
    const int x = page.x + page.width / 2, top = page.y, h = page.height;
    ASSERT_TRUE(v.Paint());  // frame 1: the cover hangs from the top edge over page 0
    EXPECT_COLOUR(v.At(x, top + h * 2 / 3 - 30), Colour(-1));
    EXPECT_COLOUR(v.At(x, top + h * 2 / 3 + 30), Colour(0));
    for (int f = 2; f <= 4; ++f) {
        v->OnTimer(kTimerTurn);
        ASSERT_TRUE(v.Paint());
    }
    // Frame 4: its white back rises above the top edge.
    EXPECT_EQ(v->m_nAniFrame, 4);
    ASSERT_GT(top - h / 3 - 10, 0);
    EXPECT_EQ(v.At(x, top - h / 3 + 20), 0xFFFFFFFFu);
    EXPECT_COLOUR(v.At(x, top - h / 3 - 10), 0xFF5A5A5Au);
    EXPECT_COLOUR(v.At(x, top + 40), Colour(0));
}

TEST(PageTurnPlay, LastSpreadTurnsForwardWithoutAnimation) {
    TurnView v(1, 9);
    v->GotoPage(11, true);
    ASSERT_EQ(v->m_nCurPage, 11);
    ASSERT_TRUE(v.MakeTurns(0, 4));
    EXPECT_EQ(v->ReadyTurnFrames(true), 0);
    {
        std::lock_guard lock(v->m_turn->csFrames);
        EXPECT_EQ(v->m_turn->nextFrames.page, 11);
        EXPECT_TRUE(v->m_turn->nextFrames.frames.empty());
    }
    v->GotoPage(9, true);  // backward: animated
    EXPECT_TRUE(v->m_bTurnAnimation);
}

TEST(PageTurnPlay, JumpPlaysWithoutBlockingWhileItsFramesAreMade) {
    platform::UiQueue queue;
    queue.Install();
    {
        TurnView v(1, 3);
        ASSERT_TRUE(v.Start());
        v.book.Hold();
        v->GotoPage(9, true);
        ASSERT_TRUE(v->m_bJumpAnimation);
        ASSERT_TRUE(v.book.WaitBlocked());
        // The maker waits for a thumbnail: the paint shows the pages being left and a 100 ms
        // timer looks again; nothing on this thread waits.
        ASSERT_TRUE(v.Paint());
        const ViewRect right = v->m_mapPageRect[9];
        const int fold = right.x, y = right.y + right.height / 2, w = right.width;
        EXPECT_COLOUR(v.At(fold + 40, y), Colour(3));
        EXPECT_COLOUR(v.At(fold - 40, y), Colour(2));
        EXPECT_EQ(v.timers.running[kTimerJump], 100);
        v->OnTimer(kTimerJump);
        ASSERT_TRUE(v.Paint());
        EXPECT_EQ(v->m_nAniFrame, 0);
        // The frames come; the maker's repaint arrives through the UI queue.
        const int before = v.invalidations;
        v.book.Release();
        ASSERT_TRUE(queue.DrainUntil([&] { return v.invalidations > before; }, 20000));
        ASSERT_TRUE(v.Paint());  // frame 0: the old spread
        EXPECT_EQ(v.timers.running[kTimerJump], 16);
        v->OnTimer(kTimerJump);
        ASSERT_TRUE(v.Paint());  // frame 1: the old right page narrows over the new one
        EXPECT_COLOUR(v.At(fold + 40, y), Colour(3));
        EXPECT_COLOUR(v.At(fold + w - 30, y), Colour(9));
        for (int f = 2; f <= 4; ++f) {
            v->OnTimer(kTimerJump);
            ASSERT_TRUE(v.Paint());
        }
        EXPECT_COLOUR(v.At(fold - 40, y), Colour(8));  // frame 4: the new left page widens
        EXPECT_COLOUR(v.At(fold - w + 30, y), Colour(2));
        v->OnTimer(kTimerJump);
        ASSERT_TRUE(v.Paint());
        v->OnTimer(kTimerJump);
        ASSERT_TRUE(v.Paint());
        EXPECT_FALSE(v->m_bJumpAnimation);
        EXPECT_COLOUR(v.At(fold - 40, y), Colour(8));
        EXPECT_COLOUR(v.At(fold + 40, y), Colour(9));
    }
    queue.Uninstall();
}

TEST(PageTurnPlay, JumpWhoseFramesNeverComeEndsInThePlainPaint) {
    TurnView v(1, 3);
    ASSERT_TRUE(v.Start());
    v.book.Hold();
    v->GotoPage(9, true);
    ASSERT_TRUE(v.book.WaitBlocked());
    for (int wait = 0; wait < 5; ++wait) {
        ASSERT_TRUE(v.Paint());
        ASSERT_TRUE(v->m_bJumpAnimation);
        v->OnTimer(kTimerJump);
    }
    ASSERT_TRUE(v.Paint());
    EXPECT_FALSE(v->m_bJumpAnimation);
    const ViewRect right = v->m_mapPageRect[9];
    EXPECT_COLOUR(v.At(right.x + 40, right.y + right.height / 2), Colour(9));
    v.book.Release();
}

// ---------------------------------------------------------------------------------------------
// Jobs

TEST(PageTurnJobs, PageChangeWhileMakingDropsTheJobBeforeNewFrames) {
    TurnView v(1, 3);
    ASSERT_TRUE(v.Start());
    v.book.Hold();
    v->OnTimer(kTimerMaker);
    ASSERT_TRUE(v.book.WaitBlocked());
    v->GotoPage(5, true);  // no frames yet: drawn directly
    EXPECT_FALSE(v->m_bTurnAnimation);
    ASSERT_TRUE(v.Paint());
    // The maker is busy with page 3: the job is dropped and the view looks again in 50 ms.
    v->OnTimer(kTimerMaker);
    EXPECT_EQ(v.timers.running[kTimerMaker], 50);
    const int calls = v.book.calls.load();
    v.book.Release();
    ASSERT_TRUE(WaitFor([&] { return v.MakerIdle(); }));
    EXPECT_EQ(v.book.calls.load(), calls);  // nothing more asked for the dropped job
    EXPECT_EQ(v->ReadyTurnFrames(true), 0);
    {
        std::lock_guard lock(v->m_turn->csFrames);
        EXPECT_TRUE(v->m_turn->nextFrames.frames.empty() && v->m_turn->prevFrames.frames.empty());
    }
    ASSERT_TRUE(v.MakeTurns());
    std::lock_guard lock(v->m_turn->csFrames);
    EXPECT_EQ(v->m_turn->nextFrames.page, 5);
    EXPECT_EQ(v->m_turn->nextFrames.toPage, 7);
}

// With the animation off a paint's check loads the neighbours' thumbnails and nothing more:
// no frames, and no timer left running while the reader sits still.
TEST(PageTurnJobs, WithTheAnimationOffNoFramesAreMadeAndNoTimerStaysArmed) {
    TurnView v(1, 3);
    v->m_viewSetting.nOption[1] = 0;
    ASSERT_TRUE(v.Start());
    ASSERT_TRUE(v.Paint());
    ASSERT_TRUE(v.timers.IsRunning(kTimerMaker));  // one check after the paint
    v->OnTimer(kTimerMaker);
    EXPECT_FALSE(v.timers.IsRunning(kTimerMaker));
    EXPECT_EQ(v.book.thumbRequests, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(v.MakerIdle());
    EXPECT_EQ(v.book.calls.load(), 0);
    EXPECT_EQ(v->ReadyTurnFrames(true), 0);
    v->GotoPage(5, true);
    EXPECT_FALSE(v->m_bTurnAnimation);

    // Turned on, the next check makes the frames.
    v->m_viewSetting.nOption[1] = 1;
    ASSERT_TRUE(v.MakeTurns());
    EXPECT_GT(v.book.calls.load(), 0);
}

TEST(PageTurnJobs, SwitchToAStripStopsMakingAtTheNextFrame) {
    TurnView v(1, 3);
    ASSERT_TRUE(v.Start());
    v.book.Hold();
    v->OnTimer(kTimerMaker);
    ASSERT_TRUE(v.book.WaitBlocked());
    v->SetViewMode(VIEWMODE_VSCROLL);
    const int calls = v.book.calls.load();
    v.book.Release();
    ASSERT_TRUE(WaitFor([&] { return v.MakerIdle(); }));
    EXPECT_EQ(v.book.calls.load(), calls);
    std::lock_guard lock(v->m_turn->csFrames);
    EXPECT_TRUE(v->m_turn->nextFrames.frames.empty() && v->m_turn->prevFrames.frames.empty());
}

TEST(PageTurnJobs, BadInputPlaysOrDrawsDirectlyWithoutFault) {
    {
        SCOPED_TRACE("missing thumbnails: white frames");
        TurnView v(1, 3);
        v.book.thumbnails.erase(3);
        ASSERT_TRUE(v.MakeTurns());
        v->GotoPage(5, true);
        ASSERT_TRUE(v.Paint());
        const ViewRect right = v->m_mapPageRect[5];
        EXPECT_EQ(v.At(right.x + 40, right.y + right.height / 2), 0xFFFFFFFFu);
    }
    {
        SCOPED_TRACE("thumbnails of other sizes");
        TurnView v(1, 3);
        v.book.thumbnails[3] = Solid(17, 300, Colour(3));
        ASSERT_TRUE(v.MakeTurns());
        v->GotoPage(5, true);
        ASSERT_TRUE(v.Paint());
        const ViewRect right = v->m_mapPageRect[5];
        EXPECT_COLOUR(v.At(right.x + 40, right.y + right.height / 2), Colour(3));
    }
    for (int frames : {0, 2}) {
        SCOPED_TRACE(testing::Message() << frames << " frames");
        TurnView v(1, 3);
        v->m_nAniFrames = frames;
        ASSERT_TRUE(v.Start());
        v->OnTimer(kTimerMaker);
        ASSERT_TRUE(WaitFor([&] { return v.MakerIdle() && v.book.calls.load() == 0; }));
        v->GotoPage(5, true);
        EXPECT_FALSE(v->m_bTurnAnimation);
        v->GotoPage(11, true);
        EXPECT_FALSE(v->m_bJumpAnimation);
    }
    {
        SCOPED_TRACE("a window smaller than the spread");
        TurnView v(1, 3);
        ASSERT_TRUE(v->SetZoomChoice(3));  // actual size: 1200 x 800 in 1000 x 800
        ASSERT_GT(2 * v->m_rcPage.Width(), 1000);
        ASSERT_TRUE(v.MakeTurns());
        v->GotoPage(5, true);
        ASSERT_TRUE(v->m_bTurnAnimation);
        for (int f = 1; f <= 6 && v->m_bTurnAnimation; ++f) {
            ASSERT_TRUE(v.Paint());
            v->OnTimer(kTimerTurn);
        }
        ASSERT_TRUE(v.Paint());
        EXPECT_FALSE(v->m_bTurnAnimation);
    }
    {
        SCOPED_TRACE("a thumbnail size never known");
        TurnView v(1, 3);
        v.book.thumbKnown = false;
        v->StartMakers();
        v->OnTimer(kTimerMaker);
        EXPECT_EQ(v.timers.running[kTimerMaker], 100);  // asked again later, never waited for
        v->GotoPage(9, true);
        EXPECT_FALSE(v->m_bJumpAnimation);
        EXPECT_EQ(v.book.calls.load(), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Closing

TEST(PageTurnClose, EachMakerIsJoinedWithinItsBoundInEveryState) {
    {
        SCOPED_TRACE("while making");
        TurnView v(1, 3);
        ASSERT_TRUE(v.Start());
        v.book.Hold();
        v->OnTimer(kTimerMaker);
        ASSERT_TRUE(v.book.WaitBlocked());
        v.book.Release();
        v->StopMakers();
        EXPECT_EQ(v->m_nDetachedMakers, 0);
        EXPECT_TRUE(v->m_turn->turnMakerEnded && v->m_turn->jumpMakerEnded);
    }
    {
        SCOPED_TRACE("after both makers ended");
        TurnView v(1, 3);
        v.book.thumbKnown = false;
        v->StartMakers();
        v.book.closingNow = true;  // the book closes while they wait for the thumbnail size
        ASSERT_TRUE(WaitFor([&] { return v->m_turn->turnMakerEnded && v->m_turn->jumpMakerEnded; }));
        v->StopMakers();
        EXPECT_EQ(v->m_nDetachedMakers, 0);
    }
    {
        SCOPED_TRACE("while a maker waits for the thumbnail size");
        TurnView v(3, 3);
        v.book.thumbKnown = false;
        v->StartMakers();
        v->StopMakers();
        EXPECT_EQ(v->m_nDetachedMakers, 0);
        EXPECT_TRUE(v->m_turn->turnMakerEnded && v->m_turn->jumpMakerEnded);
        // Stopped makers never start again and never reach the book.
        v->StartMakers();
        EXPECT_FALSE(v->m_turnMaker.Valid());
    }
    {
        SCOPED_TRACE("the view goes with its makers idle");
        TurnView v(1, 3);
        ASSERT_TRUE(v.MakeTurns());
        std::shared_ptr<TurnShared> shared = v->m_turn;
        v.core.reset();
        EXPECT_TRUE(shared->turnMakerEnded && shared->jumpMakerEnded);
    }
}

// A page of another shape turns at its own: its frame pictures it at its share of the page
// (before the page narrows) on a clear ground, so the pages under the turn show around it. The
// thumbnail's own shape decides nothing: without a fit any thumbnail fills the frame.
TEST(PageTurnGeometry, APageOfAnotherShapeTurnsAtItsOwnShape) {
    gfx::Image landscape = gfx::Image::create(80, 60).value();
    landscape.fill(0xFFFF0000);
    // A 60 x 80 page slot; the landscape page takes 60 x 45 of it from y 17.
    const PageFit fit(ViewRect{0, 0, 60, 80}, 800, 600, 600, 800);
    ASSERT_EQ(fit.Shown(), (ViewRect{0, 17, 60, 45}));
    for (const TurnFrameGeometry& g : {TurnFrameGeometry{0, 0, 60, 80, kWarpFoldLeft, 60, 0, 3},  // a jump: scaled only
                                       TurnFrameGeometry{0, 0, 40, 80, kWarpFoldLeft, 40, 4, 3}}) {
        SCOPED_TRACE(g.skewDepth);
        auto picture = MakeTurnPicture(&landscape, g, fit);
        ASSERT_TRUE(picture);
        const int k = picture->height() / g.height;
        // Across the middle the page; above and below its share the frame is clear.
        EXPECT_EQ(picture->pixel(picture->width() / 2, picture->height() / 2), 0xFFFF0000u);
        EXPECT_EQ(picture->pixel(picture->width() / 2, 20 * k), 0xFFFF0000u);
        EXPECT_EQ(picture->pixel(picture->width() / 2, 14 * k) >> 24, 0u);
        EXPECT_EQ(picture->pixel(picture->width() / 2, 66 * k) >> 24, 0u);
        auto filled = MakeTurnPicture(&landscape, g);
        ASSERT_TRUE(filled);
        EXPECT_EQ(filled->pixel(filled->width() / 2, 14 * k), 0xFFFF0000u);
    }
}

TEST(PageTurnPlay, ALandscapePageLeavesAtItsOwnShapeOverTheNextPage) {
    TurnView v(1, 3);
    v.book.ownSizes[3] = tagSIZE{800, 600};
    v.book.thumbnails[3] = Solid(80, 60, Colour(3));
    ASSERT_TRUE(v.MakeTurns());
    v->GotoPage(5, true);
    ASSERT_TRUE(v->m_bTurnAnimation);
    const ViewRect right = v->m_mapPageRect[5];
    ASSERT_TRUE(v.Paint());
    ASSERT_EQ(v->m_nAniFrame, 1);
    // The leaving page 3 across the middle; above and below its fitted height, page 5 under it.
    EXPECT_COLOUR(v.At(right.x + 40, right.y + right.height / 2), Colour(3));
    EXPECT_COLOUR(v.At(right.x + 40, right.y + 12), Colour(5));
    EXPECT_COLOUR(v.At(right.x + 40, right.y + right.height - 12), Colour(5));
}
