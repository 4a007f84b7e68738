// The curl's frames made ahead on their own thread, over a renderer that paints each page in a
// colour of its own (and can be held inside a render): what is built for which page, what is
// kept when the reader steps back and forth, and how a build gives way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "reader/common/warp.h"
#include "reader/reflow/curl_prerender.h"
#include "reader/reflow/discrete_view_rules.h"

namespace {

using reflow::CCurlPrerenderer;
using reflow::CurlJob;
using reflow::TextRect;

uint32_t ColourOf(int screenPage, bool left) {
    return 0xFF000000u | (static_cast<uint32_t>(screenPage * 16 + 8) << 16) | (left ? 0x80u : 0x10u);
}
// The colour of a page's far part when the renderer splits its pages.
uint32_t FarColourOf(int screenPage, bool left) { return 0xFF000000u | (~ColourOf(screenPage, left) & 0xFFFFFFu); }
// The colour of rows 2 pair and 2 pair + 1 of a page when the renderer paints pairs of rows:
// the page at half its size has it in its row `pair`.
uint32_t PairColourOf(int screenPage, bool left, int pair) {
    return 0xFF000000u | (static_cast<uint32_t>(screenPage * 16 + (left ? 8 : 0)) << 16) | (static_cast<uint32_t>(pair & 0xFF) << 8) |
           static_cast<uint32_t>(pair >> 8);
}
int PairOf(uint32_t colour) { return static_cast<int>(((colour >> 8) & 0xFFu) | ((colour & 0xFFu) << 8)); }

class PageRenderer : public reflow::ICurlPageRenderer {
public:
    bool RenderPage(int screenPage, bool left, gfx::Image& into, gfx::Image*, bool&) override {
        std::unique_lock lock(m_lock);
        ++m_calls[{screenPage, left}];
        ++m_total;
        if (m_total == m_holdAt) m_hold = true;
        m_entered.notify_all();
        m_released.wait(lock, [&] { return !m_hold; });
        if (m_fail) return false;
        for (int y = 0; y < into.height(); ++y) {
            if (rowPairs) {
                std::fill_n(into.row(y), into.width(), PairColourOf(screenPage, left, y / 2));
                continue;
            }
            // Columns from splitX and rows from splitY on (when set) are of the far colour.
            const bool farRow = splitY > 0 && y >= splitY;
            for (int x = 0; x < into.width(); ++x)
                into.row(y)[x] = farRow || (splitX > 0 && x >= splitX) ? FarColourOf(screenPage, left) : ColourOf(screenPage, left);
        }
        m_pictures.insert(into.row(0));
        return true;
    }
    bool Closing() override { return m_closing; }

    void Hold() {
        std::lock_guard lock(m_lock);
        m_hold = true;
    }
    // Holds the `render`th render (counted from the start) until released.
    void HoldAt(int render) {
        std::lock_guard lock(m_lock);
        m_holdAt = render;
    }
    void Release() {
        std::lock_guard lock(m_lock);
        m_hold = false;
        m_released.notify_all();
    }
    bool WaitEntered(int total, int ms) {
        std::unique_lock lock(m_lock);
        return m_entered.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_total >= total; });
    }
    int Total() {
        std::lock_guard lock(m_lock);
        return m_total;
    }
    int Calls(int screenPage, bool left = false) {
        std::lock_guard lock(m_lock);
        return m_calls[{screenPage, left}];
    }
    std::atomic<bool> m_closing{false}, m_fail{false};
    int splitX = 0, splitY = 0;  // set before the thread starts
    bool rowPairs = false;       // likewise: each pair of rows in a colour of its own

private:
    std::mutex m_lock;
    std::condition_variable m_entered, m_released;
    bool m_hold = false;
    int m_total = 0, m_holdAt = 0;
    std::map<std::pair<int, bool>, int> m_calls;

public:
    std::set<const uint32_t*> m_pictures;  // the pictures drawn into, by their pixels
};

CurlJob Page(int screenPage, int screenPages) {
    CurlJob job;
    job.mode = 6;
    job.screenPage = screenPage;
    job.screenPages = screenPages;
    job.page = {20, 30, 220, 330};
    return job;
}

CurlJob Spread(int rightPage, int screenPages) {
    CurlJob job;
    job.mode = 7;
    job.screenPage = rightPage;
    job.screenPages = screenPages;
    job.left = {20, 30, 220, 330};
    job.right = {220, 30, 420, 330};
    return job;
}

// Wakes the thread for `job` and waits for the build to end.
::testing::AssertionResult Build(CCurlPrerenderer& pre, const CurlJob& job) {
    if (!pre.WaitIdle(5000)) return ::testing::AssertionFailure() << "not idle";
    if (!pre.Wake(job)) return ::testing::AssertionFailure() << "not woken";
    if (!pre.WaitIdle(10000)) return ::testing::AssertionFailure() << "the build did not end";
    return ::testing::AssertionSuccess();
}

// The colour at the middle of a frame's leaf picture.
uint32_t Middle(const reflow::CurlFrame& frame) {
    const gfx::Image& p = *frame.picture;
    return p.pixel(p.width() / 2, p.height() / 2) | 0xFF000000u;
}

TEST(CurlPrerender, BuildsBothStepsOfAPageFromItsNeighbours) {
    PageRenderer renderer;
    CCurlPrerenderer pre(&renderer);
    pre.Start();
    ASSERT_TRUE(Build(pre, Page(3, 10)));
    EXPECT_EQ(pre.PrerenderedPage(), 3);
    EXPECT_EQ(pre.PrerenderedMode(), 6);
    EXPECT_TRUE(pre.Complete(true, 3, 6));
    EXPECT_TRUE(pre.Complete(false, 3, 6));
    EXPECT_FALSE(pre.Complete(true, 4, 6)) << "made for page 3 only";
    EXPECT_FALSE(pre.Complete(true, 3, 7)) << "made for mode 6 only";
    for (bool forward : {true, false}) {
        for (int frame = 0; frame <= reflow::kCurlLastFrame; ++frame)
            EXPECT_EQ(pre.Frame(forward, frame).has_value(), reflow::CurlFrameHasLeaf(frame)) << forward << " " << frame;
    }
    // Forward, the page left hangs from the top edge, then its white back stands above it;
    // backward the other way round, with the page turned to.
    EXPECT_EQ(Middle(*pre.Frame(true, 1)), ColourOf(3, false));
    EXPECT_EQ(Middle(*pre.Frame(true, 5)), 0xFFFFFFFFu);
    EXPECT_EQ(Middle(*pre.Frame(false, 2)), 0xFFFFFFFFu);
    EXPECT_EQ(Middle(*pre.Frame(false, 4)), ColourOf(2, false));
    // The leaf's box across the binding is its band; the shortening is the band's inset.
    const reflow::CurlFrame f1 = *pre.Frame(true, 1);
    EXPECT_EQ(f1.width, 200);
    EXPECT_EQ(f1.height, reflow::CurlBand(1, 300));
    EXPECT_EQ(f1.insetAlong, reflow::CurlInset(300, f1.height));
    // Each page was composed once and is kept.
    EXPECT_EQ(renderer.Total(), 3);
    ASSERT_NE(pre.Page(6, 4, false, 200, 300), nullptr);
    EXPECT_EQ(pre.Page(6, 4, false, 200, 300)->pixel(5, 5) | 0xFF000000u, ColourOf(4, false));
    EXPECT_EQ(pre.Page(6, 4, false, 100, 300), nullptr) << "kept at the size it was made";
}

TEST(CurlPrerender, SteppingBackAndForthReusesThePagesKept) {
    PageRenderer renderer;
    CCurlPrerenderer pre(&renderer);
    pre.Start();
    ASSERT_TRUE(Build(pre, Page(3, 10)));
    ASSERT_TRUE(Build(pre, Page(4, 10)));
    EXPECT_EQ(renderer.Total(), 4) << "only page 5 is new";
    ASSERT_TRUE(Build(pre, Page(3, 10)));
    EXPECT_EQ(renderer.Total(), 4) << "back on page 3: everything is kept";
    // Six slots: stepping on makes room by dropping the pages no step from here can want.
    for (int e = 4; e <= 8; ++e) ASSERT_TRUE(Build(pre, Page(e, 10)));
    EXPECT_EQ(renderer.Total(), 8);
    for (int n = 7; n <= 9; ++n) EXPECT_NE(pre.Page(6, n, false, 200, 300), nullptr) << n;
    EXPECT_EQ(pre.Page(6, 2, false, 200, 300), nullptr);
    for (int n = 2; n <= 9; ++n) EXPECT_EQ(renderer.Calls(n), 1) << n;
    EXPECT_LE(renderer.m_pictures.size(), 6u) << "pages dropped from the slots are drawn over, not made anew";
    // Spreads keep their left pages apart from the right ones.
    ASSERT_TRUE(Build(pre, Spread(5, 10)));
    EXPECT_EQ(renderer.Calls(4, true), 1);
    EXPECT_EQ(renderer.Calls(5, false), 2) << "a spread's right page is not the single page of the same number";
    EXPECT_EQ(Middle(*pre.Frame(true, 1)), ColourOf(5, false)) << "the right page lifts from the gutter";
    EXPECT_EQ(Middle(*pre.Frame(true, 4)), ColourOf(6, true)) << "and lands as the next left page";
    EXPECT_EQ(Middle(*pre.Frame(false, 1)), ColourOf(4, true));
    EXPECT_EQ(Middle(*pre.Frame(false, 5)), ColourOf(3, false));
}

TEST(CurlPrerender, NoStepsPastTheEnds) {
    struct Case {
        CurlJob job;
        bool forward, backward;
    };
    const Case cases[] = {
        {Page(0, 10), true, false},     // the first page has nothing before it
        {Page(9, 10), false, true},     // nor the last after it
        {Page(0, 1), false, false},     // a book of one screen page
        {Spread(1, 10), true, false},   // the first spread
        {Spread(3, 10), true, true},
        {Spread(9, 10), false, true},   // the last spread
        {Spread(9, 9), false, true},    // a last spread whose right page is empty
        {Spread(7, 9), false, true},    // the next spread would have only its left page
    };
    for (const Case& c : cases) {
        PageRenderer renderer;
        CCurlPrerenderer pre(&renderer);
        pre.Start();
        ASSERT_TRUE(Build(pre, c.job));
        const std::string which = "mode " + std::to_string(c.job.mode) + " page " + std::to_string(c.job.screenPage);
        EXPECT_EQ(pre.Complete(true, c.job.screenPage, c.job.mode), c.forward) << which;
        EXPECT_EQ(pre.Complete(false, c.job.screenPage, c.job.mode), c.backward) << which;
    }
}

TEST(CurlPrerender, ACancelEndsTheBuildAndDropsWhatItMade) {
    PageRenderer renderer;
    CCurlPrerenderer pre(&renderer);
    pre.Start();
    ASSERT_TRUE(pre.WaitIdle(5000));
    renderer.Hold();
    ASSERT_TRUE(pre.Wake(Page(3, 10)));
    ASSERT_TRUE(renderer.WaitEntered(1, 5000));
    EXPECT_FALSE(pre.IsIdle());
    EXPECT_FALSE(pre.Wake(Page(4, 10))) << "a busy thread is not woken";
    pre.Cancel();
    renderer.Release();
    ASSERT_TRUE(pre.WaitIdle(5000));
    EXPECT_FALSE(pre.Complete(true, 3, 6));
    EXPECT_FALSE(pre.Complete(false, 3, 6));
    EXPECT_EQ(renderer.Total(), 1) << "nothing rendered after the cancel";
    // The next wake builds as usual.
    ASSERT_TRUE(Build(pre, Page(3, 10)));
    EXPECT_TRUE(pre.Complete(true, 3, 6));
}

TEST(CurlPrerender, TheNeighboursPagesAreDrawnSideBySideOnceThePageShownIs) {
    // Page 3 shown, its neighbours 4 and 2: the second draw is held, and the third starts
    // while it is.
    PageRenderer renderer;
    CCurlPrerenderer pre(&renderer);
    pre.Start();
    ASSERT_TRUE(pre.WaitIdle(5000));
    renderer.HoldAt(2);
    ASSERT_TRUE(pre.Wake(Page(3, 10)));
    const bool sideBySide = renderer.WaitEntered(3, 10000);
    const int shownDraws = renderer.Calls(3);
    renderer.Release();  // before any check can end the test with a draw held
    EXPECT_TRUE(sideBySide) << "the neighbours are drawn one after the other";
    EXPECT_EQ(shownDraws, 1) << "the page shown was drawn first";
    ASSERT_TRUE(pre.WaitIdle(10000));
    EXPECT_TRUE(pre.Complete(true, 3, 6));
    EXPECT_TRUE(pre.Complete(false, 3, 6));
    EXPECT_EQ(renderer.Total(), 3);
}

TEST(CurlPrerender, LeavesStillBeingMadeWhenACancelComesAreNotKept) {
    // The leaves of the page shown are handed out while the next page is drawn; a cancel
    // while that draw is held drops them with the rest, in either mode.
    for (const CurlJob& job : {Page(3, 10), Spread(5, 10)}) {
        SCOPED_TRACE(job.mode);
        PageRenderer renderer;
        CCurlPrerenderer pre(&renderer);
        pre.Start();
        ASSERT_TRUE(pre.WaitIdle(5000));
        const int target = job.mode == 7 ? 3 : 2;  // the first render of the next page(s)
        renderer.HoldAt(target);
        ASSERT_TRUE(pre.Wake(job));
        ASSERT_TRUE(renderer.WaitEntered(target, 5000));
        pre.Cancel();
        renderer.Release();
        ASSERT_TRUE(pre.WaitIdle(5000));
        for (int frame = 0; frame <= reflow::kCurlLastFrame; ++frame) {
            EXPECT_FALSE(pre.Frame(true, frame)) << "forward frame " << frame;
            EXPECT_FALSE(pre.Frame(false, frame)) << "backward frame " << frame;
        }
        // Nothing was lost for the next wake.
        ASSERT_TRUE(Build(pre, job));
        EXPECT_TRUE(pre.Complete(true, job.screenPage, job.mode));
        EXPECT_TRUE(pre.Complete(false, job.screenPage, job.mode));
    }
}

TEST(CurlPrerender, NothingIsBuiltWhileAnAnimationPlaysOrTheBookCloses) {
    PageRenderer renderer;
    CCurlPrerenderer pre(&renderer);
    pre.Start();
    pre.SetAnimating(true);
    ASSERT_TRUE(Build(pre, Page(3, 10)));
    EXPECT_EQ(renderer.Total(), 0);
    EXPECT_EQ(pre.PrerenderedPage(), -1);
    pre.SetAnimating(false);
    ASSERT_TRUE(Build(pre, Page(3, 10)));
    EXPECT_TRUE(pre.Complete(true, 3, 6));
    // Pages that cannot be made leave their frames out: no curl for that step.
    renderer.m_fail = true;
    ASSERT_TRUE(pre.Reset(5000));
    EXPECT_EQ(pre.PrerenderedPage(), -1);
    EXPECT_EQ(pre.Page(6, 3, false, 200, 300), nullptr) << "a reset drops the pages kept";
    ASSERT_TRUE(Build(pre, Page(3, 10)));
    EXPECT_FALSE(pre.Complete(true, 3, 6)) << "only the blank leaves were made";
    renderer.m_fail = false;
    renderer.m_closing = true;
    ASSERT_TRUE(pre.WaitIdle(5000));
    pre.Wake(Page(3, 10));
    EXPECT_TRUE(pre.Stop(5000)) << "a closing book ends the thread";
}

TEST(CurlPrerender, AStopThatTimesOutTakesTheRendererAwayFirst) {
    PageRenderer renderer;
    auto pre = std::make_unique<CCurlPrerenderer>(&renderer);
    pre->Start();
    ASSERT_TRUE(pre->WaitIdle(5000));
    renderer.Hold();
    ASSERT_TRUE(pre->Wake(Page(3, 10)));
    ASSERT_TRUE(renderer.WaitEntered(1, 5000));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        renderer.Release();
    });
    EXPECT_FALSE(pre->Stop(50)) << "the render held past the bound";
    release.join();
    const int calls = renderer.Total();
    pre.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(renderer.Total(), calls) << "the thread left on its own never renders again";
}

// Whether every channel of `c` lies strictly between those of `a` and `b` where they differ.
bool Between(uint32_t c, uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16}) {
        const int x = (c >> shift) & 0xFF, lo = std::min((a >> shift) & 0xFF, (b >> shift) & 0xFF),
                  hi = std::max((a >> shift) & 0xFF, (b >> shift) & 0xFF);
        if (lo != hi && !(x > static_cast<int>(lo) && x < static_cast<int>(hi))) return false;
    }
    return true;
}

TEST(CurlPrerender, ALeafIsItsPageSqueezedAcrossTheBindingByAreasAndWarped) {
    // Pages of 200 x 300 whose part past x = 90 (a spread's pages, bound at the side) or
    // y = 130 (single pages, bound at the top) is of another colour: across the binding, the
    // leaf shows both parts in order with a mixed column or row where they meet; along it,
    // its binding side is shortened at both ends (transparent corners).
    struct Case {
        const char* name;
        CurlJob job;
        int splitX, splitY;
        bool spread;
    };
    const Case cases[] = {
        {"a spread's right page, lifting from the gutter", Spread(5, 10), 90, 0, true},
        {"a single page, hanging from its top", Page(3, 10), 0, 130, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageRenderer renderer;
        renderer.splitX = c.splitX, renderer.splitY = c.splitY;
        CCurlPrerenderer pre(&renderer);
        pre.Start();
        ASSERT_TRUE(Build(pre, c.job));
        const std::optional<reflow::CurlFrame> leaf = pre.Frame(true, 1);
        ASSERT_TRUE(leaf && leaf->picture);
        const gfx::Image& p = *leaf->picture;
        const int across = c.spread ? 200 : 300, along = c.spread ? 300 : 200;
        const int band = reflow::CurlBand(1, across);
        EXPECT_EQ(c.spread ? leaf->width : leaf->height, band);
        EXPECT_EQ(c.spread ? leaf->height : leaf->width, along);
        // At half the resolution.
        ASSERT_EQ(c.spread ? p.width() : p.height(), band / 2);
        ASSERT_EQ(c.spread ? p.height() : p.width(), along / 2);
        const int n = c.job.screenPage;
        const uint32_t near = ColourOf(n, false), far = FarColourOf(n, false);
        // Along the leaf's middle line across the binding: the near part, then mixes, then the far part.
        const auto at = [&](int a) { return p.pixel(c.spread ? a : p.width() / 2, c.spread ? p.height() / 2 : a) | 0xFF000000u; };
        const int count = band / 2;
        EXPECT_EQ(at(1), near);
        EXPECT_EQ(at(count - 2), far);
        // (The free edge's last line is left transparent by the warp.)
        int mixed = 0, changes = 0;
        for (int a = 0; a < count - 1; ++a) {
            const uint32_t v = at(a);
            mixed += v != near && v != far && Between(v, near, far);
            changes += a > 0 && v != at(a - 1);
            EXPECT_TRUE(v == near || v == far || Between(v, near, far)) << a << " " << std::hex << v;
        }
        // The boundary falls inside one pixel of the squeezed page, of a colour between both
        // (the warp may show that pixel twice).
        EXPECT_GE(mixed, 1);
        EXPECT_LE(mixed, 2);
        EXPECT_EQ(changes, 2);
        // The boundary sits where it sits on the page (90 of 200 columns, 130 of 300 rows), at
        // the scale of the squeeze; the warp moves it by less than the inset.
        int first = 0;
        while (first < count - 1 && at(first) == near) ++first;
        const double expected = (c.spread ? 90.0 / 200 : 130.0 / 300) * count;
        EXPECT_NEAR(first, expected, reflow::CurlInset(across, band) / 2 + 1);
        // The corners of the shortened binding side are transparent, the free side's (one
        // pixel in from the fringe) opaque.
        const int w = p.width() - 1, h = p.height() - 1;
        if (c.spread) {  // bound at the left side
            EXPECT_EQ(p.pixel(0, 0) >> 24, 0u);
            EXPECT_EQ(p.pixel(0, h) >> 24, 0u);
            EXPECT_EQ(p.pixel(w - 1, 1) >> 24, 0xFFu);
            EXPECT_EQ(p.pixel(w - 1, h - 2) >> 24, 0xFFu);
        } else {  // bound at the top
            EXPECT_EQ(p.pixel(0, 0) >> 24, 0u);
            EXPECT_EQ(p.pixel(w, 0) >> 24, 0u);
            EXPECT_EQ(p.pixel(1, h - 1) >> 24, 0xFFu);
            EXPECT_EQ(p.pixel(w - 1, h - 1) >> 24, 0xFFu);
        }
    }
}

TEST(CurlPrerender, TheLastLeafIsItsHalvedPageWarpedPixelForPixel) {
    // The leaf of a step's last frame is as wide as its page, so each of its pixels is one
    // pixel of the page at half its size: the leaf is that half warped as WarpBitmap warps a
    // picture. The pages' rows from 130 on are of their far colour, so a row taken from the
    // wrong place shows.
    struct Case {
        const char* name;
        bool forward;
        int page;
        bool left;
        int kind;
    };
    const Case cases[] = {
        {"forward: the left page turned to, bound at its right side", true, 6, true, 2},
        {"backward: the right page turned to, bound at its left side", false, 3, false, 0},
    };
    PageRenderer renderer;
    renderer.splitY = 130;
    CCurlPrerenderer pre(&renderer);
    pre.Start();
    ASSERT_TRUE(Build(pre, Spread(5, 10)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<reflow::CurlFrame> leaf = pre.Frame(c.forward, reflow::kCurlLastFrame);
        ASSERT_TRUE(leaf && leaf->picture);
        const gfx::Image& p = *leaf->picture;
        ASSERT_EQ(p.width(), 100);
        ASSERT_EQ(p.height(), 150);
        ASSERT_EQ(leaf->insetAlong, 0);
        auto made = gfx::Image::create_unfilled(100, 150, gfx::PixelFormat::Argb32);
        ASSERT_TRUE(made);
        gfx::Image half = std::move(made).value();
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 100; ++x) half.row(y)[x] = y >= 65 ? FarColourOf(c.page, c.left) : ColourOf(c.page, c.left);
        const gfx::Image expected = WarpBitmap(&half, c.kind, 0, 0, 100, 150);
        ASSERT_EQ(expected.width(), 100);
        ASSERT_EQ(expected.height(), 150);
        int differ = 0, far = 0;
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 100; ++x) {
                differ += p.row(y)[x] != expected.row(y)[x];
                far += p.row(y)[x] == FarColourOf(c.page, c.left);
            }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(far, 100 * 70) << "both parts are shown";
    }
}

TEST(CurlPrerender, EveryLeafOfASpreadTakesEachRowFromItsPlaceInItsHalvedPage) {
    // Pages whose rows come in pairs of colours of their own, every row of the page at half
    // its size different: a leaf is then that half squeezed across the binding (which changes
    // no row's colour) and warped, row for row as WarpBitmap warps a picture of those rows. A
    // second build draws other pages into the memory of the first one's, so a row read before
    // it was made shows as another page's colour.
    PageRenderer renderer;
    renderer.rowPairs = true;
    CCurlPrerenderer pre(&renderer);
    pre.Start();
    for (int right : {5, 7}) {
        SCOPED_TRACE(right);
        ASSERT_TRUE(Build(pre, Spread(right, 10)));
        for (bool forward : {true, false})
            for (int frame = 1; frame <= reflow::kCurlLastFrame; ++frame) {
                if (!reflow::CurlFrameHasLeaf(frame)) continue;
                SCOPED_TRACE(::testing::Message() << (forward ? "forward" : "backward") << " frame " << frame);
                const reflow::CurlLeaf which = reflow::CurlLeafOf(7, forward, frame);
                const int shows = (which.picture == reflow::CurlLeaf::Picture::Current ? right : right + (forward ? 2 : -2)) -
                                  (which.leftPage ? 1 : 0);
                const std::optional<reflow::CurlFrame> leaf = pre.Frame(forward, frame);
                ASSERT_TRUE(leaf && leaf->picture);
                const gfx::Image& p = *leaf->picture;
                ASSERT_EQ(p.height(), 150);
                auto made = gfx::Image::create_unfilled(p.width(), 150, gfx::PixelFormat::Argb32);
                ASSERT_TRUE(made);
                gfx::Image flat = std::move(made).value();
                for (int y = 0; y < 150; ++y) std::fill_n(flat.row(y), p.width(), PairColourOf(shows, which.leftPage, y));
                const gfx::Image expected = WarpBitmap(&flat, which.kind, 0, leaf->insetAlong / 2, p.width(), 150);
                ASSERT_EQ(expected.width(), p.width());
                ASSERT_EQ(expected.height(), 150);
                // WarpBitmap divides where the leaf multiplies by the divisor's reciprocal: a
                // point that lies on the border between two rows may fall in the other one.
                int wrong = 0, nextRow = 0, shown = 0;
                for (int y = 0; y < 150; ++y)
                    for (int x = 0; x < p.width(); ++x) {
                        const uint32_t got = p.row(y)[x], want = expected.row(y)[x];
                        shown += want != 0;
                        if (got == want) continue;
                        if (want != 0 && (got & 0xFFFF0000u) == (want & 0xFFFF0000u) && std::abs(PairOf(got) - PairOf(want)) == 1)
                            ++nextRow;
                        else
                            ++wrong;
                    }
                EXPECT_EQ(wrong, 0);
                EXPECT_LE(nextRow, 2);
                EXPECT_GT(shown, p.width() * 100) << "most of the leaf shows its page";
            }
    }
}

TEST(CurlPrerender, AHalvedRowIsTheRoundedMeanOfEach2x2) {
    // Widths around the sizes done at once (2 and 8 pixels), rows of varied pixels with
    // channels at both ends; each channel of the half is the mean of its four, rounded to the
    // nearest (halves up).
    uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t r = seed >> 8;
        return r % 7 == 0 ? 0xFFFFFFFFu : r % 11 == 0 ? 0u : r ^ (seed << 24);
    };
    for (int w : {1, 2, 3, 7, 8, 9, 15, 16, 17, 40}) {
        SCOPED_TRACE(w);
        std::vector<uint32_t> a(static_cast<size_t>(2 * w + 1)), b(a.size()), out(static_cast<size_t>(w) + 1, 0x12345678u);
        for (size_t i = 0; i < a.size(); ++i) a[i] = next(), b[i] = next();
        reflow::HalveRowPair(a.data(), b.data(), out.data(), w);
        int wrong = 0;
        for (int x = 0; x < w; ++x) {
            uint32_t want = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const auto c = [&](uint32_t p) { return (p >> shift) & 0xFFu; };
                const size_t i = static_cast<size_t>(2 * x);
                want |= ((c(a[i]) + c(a[i + 1]) + c(b[i]) + c(b[i + 1]) + 2) / 4) << shift;
            }
            wrong += out[static_cast<size_t>(x)] != want;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(out[static_cast<size_t>(w)], 0x12345678u) << "nothing written past the row";
    }
}

TEST(CurlPrerender, LeafPicturesOfADroppedMapAreDrawnOverUnlessStillHeld) {
    PageRenderer renderer;
    CCurlPrerenderer pre(&renderer);
    pre.Start();
    ASSERT_TRUE(Build(pre, Page(3, 10)));
    // Frame 1 forward is held on to (as a paint holds a frame it draws); frame 2's picture
    // is only watched.
    const reflow::CurlFrame held = *pre.Frame(true, 1);
    const std::weak_ptr<const gfx::Image> watched = pre.Frame(true, 2)->picture;
    ASSERT_TRUE(Build(pre, Page(6, 10)));
    EXPECT_EQ(Middle(held), ColourOf(3, false)) << "a held leaf is never drawn over";
    std::set<const gfx::Image*> now;
    for (bool forward : {true, false})
        for (int frame = 0; frame <= reflow::kCurlLastFrame; ++frame)
            if (auto f = pre.Frame(forward, frame)) now.insert(f->picture.get());
    EXPECT_EQ(now.count(held.picture.get()), 0u);
    const std::shared_ptr<const gfx::Image> reused = watched.lock();
    ASSERT_NE(reused, nullptr) << "the dropped leaf's picture was kept for the next leaves";
    EXPECT_EQ(now.count(reused.get()), 1u) << "and became one of them";
    // The new leaves are the new page's.
    EXPECT_EQ(Middle(*pre.Frame(true, 1)), ColourOf(6, false));
    EXPECT_EQ(Middle(*pre.Frame(false, 4)), ColourOf(5, false));
}

}  // namespace
