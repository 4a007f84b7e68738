// The page view's paint on a surface without a display: pictures in both row orders, the
// filler of an odd spread, placeholders, search bands, the fold shade's values, strip frames
// by gap, the request after a strip paint, the cover title's cut and the bars' corner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gfx/dib.h"
#include "platform/log.h"
#include "reader/document/fake/fake_document.h"
#include "reader/document/viewer_doc.h"
#include "reader/pageview/page_view_core.h"
#include "reader/pageview/tests/view_test_support.h"

using namespace pageview;

namespace {

struct Painter {
    TestBook book;
    RecordingFrame frame;
    ManualTimers timers;
    std::unique_ptr<CPageViewCore> core;

    Painter(int mode, int total, int current) {
        book.total = total;
        book.viewMode = book.prevViewMode = mode;
        core = std::make_unique<CPageViewCore>(&book, &frame, &timers);
        core->SetClientSize(1000, 800);
        core->m_nTotalPage = total;
        core->m_nViewMode = mode;
        core->m_nCurPage = current;
        core->m_bZoomStepPending = false;
        core->m_nOpenZoomStep = 6;
        core->m_pBackBuffer = gfx::Surface::create(1000, 800);
    }
    CPageViewCore* operator->() { return core.get(); }
    uint32_t At(int x, int y) {
        core->m_pBackBuffer->flush();
        return core->m_pBackBuffer->pixel(x, y) & 0xFFFFFF;
    }
};

// A picture whose top half is `top` and bottom half `bottom`, rows stored in `rows` order.
PicturePtr TwoColours(int w, int h, uint32_t top, uint32_t bottom, gfx::dib::RowOrder rows) {
    gfx::Image image = gfx::Image::create(w, h).value();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.set_pixel(x, y, 0xFF000000u | (y < h / 2 ? top : bottom));
    return std::make_shared<const gfx::Picture>(gfx::Picture::from_image(image, rows).value());
}

int Channel(uint32_t rgb, int shift) { return static_cast<int>((rgb >> shift) & 0xFF); }

bool Darker(uint32_t rgb, uint32_t than) { return Channel(rgb, 8) + 10 < Channel(than, 8); }

}  // namespace

TEST(PageViewDraw, PicturesInBothRowOrdersAndTheirRefreshMarks) {
    struct Case {
        const char* name;
        int size;  // picture side divided by
        bool substitute;
        int refresh;
        bool incomplete = false;
    };
    // A page decoded only in part comes in the same row order as a whole one.
    for (const Case& c : {Case{"exact", 1, false, 0}, Case{"partial", 1, false, 0, true},
                          Case{"substitute", 1, true, 1}, Case{"half size, scaled", 2, false, 1}}) {
        SCOPED_TRACE(c.name);
        Painter p(3, 10, 3);
        p->m_fZoom = 0.5f;
        p->m_rcPage = ViewBox{0, 0, 300, 400};
        p->LayoutPages(false);
        ASSERT_EQ(p->m_mapPageRect[3], (ViewRect{350, 200, 300, 400}));
        PageImageInfo info;
        info.substitute = c.substitute;
        info.incomplete = c.incomplete;
        p.book.pictures[3] = {TwoColours(300 / c.size, 400 / c.size, 0xC81E1E, 0x1E1EC8,
                                         gfx::dib::RowOrder::BottomUp),
                              info};
        ASSERT_TRUE(p->OnDraw());
        EXPECT_EQ(p.At(500, 250), 0xC81E1Eu);
        EXPECT_EQ(p.At(500, 550), 0x1E1EC8u);
        EXPECT_EQ(p.At(350, 250), 0x000000u);  // the outline
        EXPECT_EQ(p->m_mapRefresh[3], c.refresh);
        // A drawn picture needs no timer: the sharp one's notice repaints the page.
        EXPECT_FALSE(p.timers.IsRunning(kTimerRefresh));
        EXPECT_EQ(p->m_mapDrawnPages.count(3), 1u);
    }
}

// A drawn page showing a media item has its player's library opened, once, on the loader's
// thread; items on pages not drawn, not yet extracted, or of Flash open nothing.
TEST(PageViewDraw, APageShowingMediaOpensItsPlayersLibraryOnce) {
    players::PlayerLoader loader({"libfake_movie_layer_yes.so", "libfake_movie_layer_no.so", "libno-such-3d-viewer.so"});
    Painter p(3, 10, 3);
    p->m_pPlayerLoader = &loader;
    p->m_fZoom = 0.5f;
    p->m_rcPage = ViewBox{0, 0, 300, 400};
    p->LayoutPages(false);
    const auto add = [&](int page, const char* name) {
        tagMediaObject item;
        item.page = page;
        item.name = name;
        p.book.media.push_back(std::make_unique<tagMediaObject>(item));
    };
    const auto within = [](const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    p.book.mediaReady = true;
    add(3, "/work/m/intro.SWF");
    add(7, "/work/m/clip.mpg");
    ASSERT_TRUE(p->OnDraw());
    ASSERT_EQ(p->m_mapDrawnPages.count(3), 1u);
    p.book.mediaReady = false;
    add(3, "/work/m/engine.x");
    ASSERT_TRUE(p->OnDraw());
    EXPECT_EQ(p->m_nPlayersAsked, 0u);
    p.book.mediaReady = true;
    ASSERT_TRUE(p->OnDraw());
    EXPECT_TRUE(within([&] { return !loader.Error(players::PlayerKind::Model3D).empty(); }));
    EXPECT_FALSE(loader.IsOpen(players::PlayerKind::MovieLayer));
    add(3, "/work/m/clip.mpg");
    ASSERT_TRUE(p->OnDraw());
    EXPECT_TRUE(within([&] { return loader.IsOpen(players::PlayerKind::Movie); }));
    EXPECT_TRUE(loader.IsOpen(players::PlayerKind::MovieLayer));
    const unsigned asked = p->m_nPlayersAsked;
    ASSERT_TRUE(p->OnDraw());
    EXPECT_EQ(p->m_nPlayersAsked, asked);
}

// On a buffer of content scale 2 a page is asked for at twice its logical size and such a
// picture is the page's own, drawn pixel for pixel; the fold shade spans the same logical
// columns, twice as many device ones.
TEST(PageViewDraw, AtScaleTwoPagesAreAskedForAndDrawnAtDevicePixels) {
    Painter p(3, 10, 3);
    p->m_pBackBuffer = gfx::Surface::create(1000, 800, 2.0);
    p->m_fZoom = 0.5f;
    p->m_rcPage = ViewBox{0, 0, 300, 400};
    p->LayoutPages(false);
    ASSERT_EQ(p->m_mapPageRect[3], (ViewRect{350, 200, 300, 400}));
    // Stripes one device pixel wide: any resampling would blend them.
    gfx::Image image = gfx::Image::create(600, 800).value();
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 600; ++x) image.set_pixel(x, y, x % 2 ? 0xFF102030u : 0xFFE0D0C0u);
    p.book.pictures[3] = {std::make_shared<const gfx::Picture>(
                              gfx::Picture::from_image(image, gfx::dib::RowOrder::BottomUp).value()),
                          PageImageInfo{}};
    ASSERT_TRUE(p->OnDraw());
    ASSERT_FALSE(p.book.askedPictures.empty());
    EXPECT_EQ(p.book.askedPictures.back(), (std::pair<int, int>{3, 600}));
    EXPECT_EQ(p->m_mapRefresh[3], 0) << "the picture is the page's own, not one to redo";
    EXPECT_FALSE(p.timers.IsRunning(kTimerRefresh));
    gfx::Surface& g = *p->m_pBackBuffer;
    g.flush();
    for (int x = 1000; x < 1010; ++x)
        EXPECT_EQ(g.pixel(x, 1000) & 0xFFFFFF, x % 2 ? 0x102030u : 0xE0D0C0u) << x;
    g.clear(0xFF808080);
    p->DrawPageShade(g, 3, ViewRect{10, 10, 100, 100}, 1);
    g.flush();
    EXPECT_EQ(g.pixel(22, 100) & 0xFFFFFF, 0x5B5B5Bu);  // logical column 11, both device columns
    EXPECT_EQ(g.pixel(23, 100) & 0xFFFFFF, 0x5B5B5Bu);
    EXPECT_EQ(g.pixel(59, 100) & 0xFFFFFF, 0x868686u);  // logical column 29
    EXPECT_EQ(g.pixel(60, 100) & 0xFFFFFF, 0x808080u);  // past the shade
    EXPECT_EQ(g.pixel(22, 21) & 0xFFFFFF, 0x808080u);   // the edge row
}

TEST(PageViewDraw, MissingAndBrokenPicturesShowAWhitePage) {
    Painter p(3, 10, 3);
    p->m_fZoom = 0.5f;
    p->LayoutPages(false);
    // A block that claims more pixels than it holds, and an empty one.
    PicturePtr good = TwoColours(300, 400, 0xC81E1E, 0xC81E1E, gfx::dib::RowOrder::BottomUp);
    void* block = std::malloc(100);
    std::memcpy(block, good->data(), 100);
    for (PicturePtr broken : {std::make_shared<const gfx::Picture>(gfx::Picture::adopt(block, 100)),
                              std::make_shared<const gfx::Picture>()}) {
        p.book.pictures[3] = {broken, PageImageInfo{}};
        ASSERT_TRUE(p->OnDraw());
        EXPECT_EQ(p.At(360, 300), 0xFFFFFFu);
        EXPECT_EQ(p->m_mapRefresh[3], 1);
    }
}

TEST(PageViewDraw, OddSpreadShowsTheFillerWithoutANumber) {
    Painter p(1, 9, 9);
    p->m_fZoom = 0.5f;
    p->LayoutPages(false);
    ASSERT_EQ(p->m_mapPageRect[8], (ViewRect{200, 200, 300, 400}));
    ASSERT_EQ(p->m_mapPageRect[9], (ViewRect{500, 200, 300, 400}));
    ASSERT_TRUE(p->OnDraw());
    EXPECT_EQ(p.At(650, 400), 0xFFFFE6u);
    // where a number would be: the filler's colour only
    for (int x = 560; x < 740; x += 4)
        for (int y = 333; y < 466; y += 4) ASSERT_EQ(p.At(x, y), 0xFFFFE6u) << x << "," << y;
    EXPECT_EQ(p.At(250, 250), 0xFFFFFFu);  // the left page, white
    // both pages are asked for, the filler by its own index
    EXPECT_EQ(p.book.askedPictures.size(), 2u);
}

// The view asks for its own pages; only the document turns them into the book's (a
// right-to-left spread of an odd count moves every page by its filler there, not here).
TEST(PageViewDraw, RightToLeftOddSpreadAsksForItsViewPages) {
    Painter p(1, 9, 4);
    p.book.leftToRight = false;
    p->m_fZoom = 0.5f;
    p->LayoutPages(false);
    ASSERT_TRUE(p->m_mapPageRect.count(3) && p->m_mapPageRect.count(4));
    ASSERT_TRUE(p->OnDraw());
    std::vector<int> asked;
    for (const auto& [index, width] : p.book.askedPictures) asked.push_back(index);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<int>{3, 4}));
}

TEST(PageViewDraw, PlaceholderNumberBox) {
    Painter p(3, 10, 3);
    gfx::Surface& g = *p->m_pBackBuffer;
    g.clear(0xFFFFFFFF);
    const ViewRect r{100, 100, 300, 300};
    const ViewRect box = p->DrawPageNumber(g, 3, r);
    ASSERT_GT(box.width, 0);
    ASSERT_GT(box.height, 0);
    EXPECT_EQ(box.y, 200);
    EXPECT_EQ(box.x, 100 + (300 - box.width) / 2);
    // nothing drawn outside the box
    g.flush();
    for (int y = 0; y < 800; y += 2)
        for (int x = 0; x < 1000; x += 2) {
            const bool inside = x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
            if (!inside) {
                ASSERT_EQ(g.pixel(x, y) & 0xFFFFFF, 0xFFFFFFu) << x << "," << y;
            }
        }
    EXPECT_EQ(p->DrawPageNumber(g, 10, r), ViewRect{});  // the back cover has none
}

TEST(PageViewDraw, SearchHitsOnOneLineMerge) {
    Painter p(3, 10, 3);
    gfx::Surface& g = *p->m_pBackBuffer;
    g.clear(0xFFFFFFFF);
    p->m_fZoom = 1.0f;
    std::vector<tagTEXT_OBJDATA> hits(4);
    auto hit = [](tagTEXT_OBJDATA& h, int page, int x, int y) {
        h.pageIndex = page;
        h.scaledX = static_cast<int16_t>(x), h.scaledY = static_cast<int16_t>(y);
        h.scaledWidth = 50, h.scaledHeight = 20;
    };
    hit(hits[0], 3, 10, 10);
    hit(hits[1], 3, 70, 10);
    hit(hits[2], 3, 10, 40);
    hit(hits[3], 4, 200, 10);  // another page
    for (auto& h : hits) p->m_vecHighlight.push_back(&h);
    p->DrawSearchHits(g, 3, PageFit(ViewRect{100, 100, 600, 800}));
    g.flush();
    const uint32_t gap = g.pixel(165, 120) & 0xFFFFFF;  // between the two hits of the first line
    EXPECT_LE(std::abs(Channel(gap, 16) - 0x7F), 2);
    EXPECT_EQ(Channel(gap, 0), 0xFF);
    EXPECT_EQ(g.pixel(115, 120) & 0xFFFFFF, gap);        // one band, one tint
    EXPECT_EQ(g.pixel(165, 150) & 0xFFFFFF, 0xFFFFFFu);  // the second line has its own
    EXPECT_EQ(g.pixel(115, 150) & 0xFFFFFF, gap);
    EXPECT_EQ(g.pixel(305, 120) & 0xFFFFFF, 0xFFFFFFu);  // the other page's hit
}

TEST(PageViewDraw, FoldShadeValues) {
    for (int kind : {1, 3}) {
        SCOPED_TRACE(kind);
        Painter p(3, 10, 3);
        gfx::Surface& g = *p->m_pBackBuffer;
        g.clear(0xFF808080);
        p->DrawPageShade(g, 3, ViewRect{10, 10, 100, 100}, kind);
        g.flush();
        auto at = [&](int i, int j) { return g.pixel(kind == 1 ? 11 + i : 50 + j, kind == 1 ? 50 + j : 11 + i) & 0xFFFFFF; };
        EXPECT_EQ(at(0, 0), 0x5B5B5Bu);   // (128 + 127) x 0.360784
        EXPECT_EQ(at(5, 0), 0xBFBFBFu);   // (128 + 127 x 0.705357) x 0.878431
        EXPECT_EQ(at(18, 0), 0x868686u);  // 128 + 127 x 0.05098
        EXPECT_EQ(at(19, 0), 0x808080u);  // past the shade
        EXPECT_EQ(g.pixel(kind == 1 ? 11 : 10, kind == 1 ? 10 : 11) & 0xFFFFFF, 0x808080u);  // the edge row or column
    }
    // Covers get none.
    Painter cover(3, 10, -1);
    gfx::Surface& g = *cover->m_pBackBuffer;
    g.clear(0xFF808080);
    cover->DrawPageShade(g, -1, ViewRect{10, 10, 100, 100}, 1);
    g.flush();
    EXPECT_EQ(g.pixel(11, 50) & 0xFFFFFF, 0x808080u);
}

TEST(PageViewDraw, StripFramesAndShadowsByGap) {
    for (int mode : {4, 5})
        for (int gap = 0; gap <= 3; ++gap) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " gap " << gap);
            Painter p(mode, 20, 0);
            p.book.pageW = 100, p.book.pageH = 150;
            p->m_nGapV = p->m_nGapH = gap;
            p->m_nZoomChoice = 3;
            p->m_fZoom = 1.0f;
            p->m_rcPage = ViewBox{0, 0, 100, 150};
            p->RecalcScrollLayout();
            p->LayoutPages(false);
            ASSERT_TRUE(p->OnDraw());
            const int current = p->m_nCurPage;
            ASSERT_GT(current, 0);
            ASSERT_TRUE(p->m_mapPageRect.count(current));
            const ViewRect r = p->m_mapPageRect[current];
            const int x = r.x, y = r.y, w = r.width, h = r.height;
            const uint32_t background = 0x5A5A5A;
            if (mode == 4) {
                EXPECT_EQ(p.At(x, y + h / 2), 0u);  // the left side
                EXPECT_TRUE(Darker(p.At(x + w + 2, y + h / 2), background));  // shadow on the right
                // a top side except where pages touch
                EXPECT_EQ(p.At(x + w / 2, y), gap == 0 ? 0xFFFFFFu : 0u);
            } else {
                EXPECT_EQ(p.At(x + w / 2, y), 0u);  // the top side
                EXPECT_TRUE(Darker(p.At(x + w / 2, y + h + 2), background));  // shadow below
                EXPECT_EQ(p.At(x, y + h / 2), gap == 0 ? 0xFFFFFFu : 0u);
            }
            // The request: the drawn run, the current page, one beyond each end; full pages.
            ASSERT_FALSE(p.book.pageSetRequests.empty());
            const auto& [pages, kind] = p.book.pageSetRequests.back();
            ASSERT_GE(pages.size(), 4u);
            const std::vector<int> run(pages.begin(), pages.end() - 3);
            EXPECT_EQ(pages[pages.size() - 3], current);
            EXPECT_EQ(pages[pages.size() - 2], *std::max_element(run.begin(), run.end()) + 1);
            EXPECT_EQ(pages.back(), *std::min_element(run.begin(), run.end()) - 1);
            EXPECT_EQ(kind, 0);
        }
}

TEST(PageViewDraw, CoverTitleIsCutAt99Characters) {
    Painter p(3, 10, -1);
    gfx::Surface& g = *p->m_pBackBuffer;
    p.book.title = std::string(120, 'a');
    p->DrawCoverTitle(g, ViewRect{100, 100, 300, 400}, true);
    EXPECT_EQ(p->m_strDrawnTitle.size(), 99u);
    std::string korean;
    for (int i = 0; i < 120; ++i) korean += "\xEA\xB0\x80";  // one 3-byte character
    p.book.title = korean;
    p->DrawCoverTitle(g, ViewRect{100, 100, 300, 400}, false);
    EXPECT_EQ(p->m_strDrawnTitle, korean.substr(0, 99 * 3));
    p.book.title = "ab\xEA\xB0";  // a cut character at the end is left out
    p->DrawCoverTitle(g, ViewRect{100, 100, 300, 400}, false);
    EXPECT_EQ(p->m_strDrawnTitle, "ab");
    // Drawn on the front cover of a book without one of its own: white over black.
    Painter cover(3, 10, -1);
    cover.book.title = "Title";
    cover->m_fZoom = 1.0f;
    cover->LayoutPages(false);
    ASSERT_TRUE(cover->OnDraw());
    EXPECT_EQ(cover->m_strDrawnTitle, "Title");
}

TEST(PageViewDraw, CornerBetweenTwoBarsIsGrey) {
    Painter p(3, 10, 3);
    gfx::Image red = gfx::Image::create(10, 10).value();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) red.set_pixel(x, y, 0xFFC81E1E);
    p->m_pBackgroundPicture = &red;
    p->m_strBackgroundFile = "red.png";
    p->m_nZoomChoice = 5;
    p->m_fZoom = 2.0f;
    p->m_rcPage = ViewBox{0, 0, 1200, 1600};
    p->RecalcScrollLayout();
    p->LayoutPages(false);
    ASSERT_TRUE(p->m_bHScrollVisible && p->m_bVScrollVisible);
    ASSERT_TRUE(p->OnDraw());
    EXPECT_EQ(p.At(995, 795), 0x5A5A5Au);
    EXPECT_EQ(p.At(50, 400), 0xFFFFFFu);  // the page
    // Without bars no corner, nor with one bar.
    p->SetZoomChoice(0);
    ASSERT_TRUE(p->OnDraw());
    EXPECT_EQ(p.At(995, 795), 0xC81E1Eu);
    p.book.pageW = 2000, p.book.pageH = 200;
    p->m_fZoom = 1.0f;
    p->m_rcPage = ViewBox{0, 0, 2000, 200};
    p->m_nZoomChoice = 5;
    p->RecalcScrollLayout();
    p->LayoutPages(false);
    ASSERT_TRUE(p->m_bHScrollVisible && !p->m_bVScrollVisible);
    ASSERT_TRUE(p->OnDraw());
    EXPECT_EQ(p.At(995, 795), 0xC81E1Eu);
}

// The skin stretched by the window behind the view is taken as it is when it is the same
// opaque picture at the view's size and scale, and is then what the view's own stretch would
// have made; anything else is stretched by the view itself.
TEST(PageViewDraw, BackgroundStretchedBehindTheViewIsTakenWhenItFits) {
    // A picture with a gradient, so the stretch's filter shows in every pixel.
    auto skin = [](gfx::PixelFormat format) {
        gfx::Image image = gfx::Image::create(40, 30, format).value();
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                image.set_pixel(x, y, 0xFF000000u | static_cast<uint32_t>(x * 6) << 16 | static_cast<uint32_t>(y * 8) << 8 | 0x40);
        return image;
    };
    const gfx::Image opaque = skin(gfx::PixelFormat::Rgb24), alpha = skin(gfx::PixelFormat::Argb32);
    // The view with no page in it, so its whole buffer shows the background.
    auto paint = [](const gfx::Image& picture, std::shared_ptr<gfx::Surface> stretched, double scale) {
        auto p = std::make_unique<Painter>(3, 10, 3);
        (*p)->m_pBackBuffer = gfx::Surface::create(1000, 800, scale);
        (*p)->m_pBackgroundPicture = &picture;
        (*p)->m_strBackgroundFile = "skin.jpg";
        (*p)->m_pBackgroundStretched = stretched;
        EXPECT_TRUE((*p)->OnDraw());
        (*p)->m_pBackBuffer->flush();
        return p;
    };
    auto pixels = [](gfx::Surface& s) {
        s.flush();
        std::vector<uint32_t> all;
        for (int y = 0; y < s.pixel_height(); ++y) all.insert(all.end(), s.row(y), s.row(y) + s.pixel_width());
        return all;
    };
    // Stretched as the container stretches an opaque picture.
    auto stretchedBehind = [](const gfx::Image& picture, int w, int h, double scale) {
        std::shared_ptr<gfx::Surface> s = gfx::Surface::create(w, h, scale);
        s->clear(0xFF969696);
        s->draw_pixels(picture.row(0), picture.width(), picture.height(), static_cast<int>(picture.stride()), 0, 0, w, h);
        return s;
    };
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        auto own = paint(opaque, nullptr, scale);
        auto behind = stretchedBehind(opaque, 1000, 800, scale);
        auto taken = paint(opaque, behind, scale);
        EXPECT_EQ(pixels(*taken->core->m_pBackBuffer), pixels(*own->core->m_pBackBuffer));
    }
    // A sentinel colour tells whether the surface behind was taken.
    struct Case {
        const char* what;
        const gfx::Image* picture;
        int w, h;
        double scale;
        bool taken;
    };
    const Case cases[] = {
        {"same picture, size and scale", &opaque, 1000, 800, 1.0, true},
        {"wider", &opaque, 1001, 800, 1.0, false},
        {"taller", &opaque, 1000, 801, 1.0, false},
        {"another scale", &opaque, 1000, 800, 2.0, false},
        {"a picture with alpha", &alpha, 1000, 800, 1.0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::shared_ptr<gfx::Surface> sentinel = gfx::Surface::create(k.w, k.h, k.scale);
        sentinel->clear(0xFF123456);
        auto p = paint(*k.picture, sentinel, 1.0);
        EXPECT_EQ(p->At(500, 400) == 0x123456u, k.taken);
        EXPECT_EQ(p->At(0, 0) == 0x123456u, k.taken);
        // Taken as it is, never written: no window-sized copy is made for the view.
        EXPECT_EQ((*p)->m_pBgCache == sentinel, k.taken);
        sentinel->flush();
        EXPECT_EQ(sentinel->pixel(0, 0) & 0xFFFFFF, 0x123456u);
    }
}

// Against the shared in-memory book: page numbers cross in the view's order and the book
// alone turns them into its own, so a right-to-left book's single page (which counts forward,
// as the book keeps its pages) shows, asks for and fits the right page.
TEST(PageViewWithFakeDocument, RightToLeftPagesAreTurnedOnceByTheDocument) {
    FakeDocument doc(10, tagSIZE{600, 800}, false);
    doc.SetViewMode(3);
    RecordingFrame frame;
    ManualTimers timers;
    CPageViewCore core(&doc, &frame, &timers);
    core.SetClientSize(1000, 800);
    core.m_nTotalPage = 10;
    core.m_nViewMode = 3;
    core.m_nCurPage = 0;
    core.m_bZoomStepPending = false;
    core.m_pBackBuffer = gfx::Surface::create(1000, 800);
    gfx::Image green = gfx::Image::create(600, 800).value();
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 600; ++x) green.set_pixel(x, y, 0xFF1EC81E);
    doc.SetPagePicture(2, green);  // book page 2 is view page 2
    doc.SetPagePicture(7, gfx::Image::create(600, 800).value());
    core.m_fZoom = 1.0f;
    core.m_rcPage = ViewBox{0, 0, 600, 800};
    doc.ClearRecords();
    core.GotoPage(2, true);
    EXPECT_EQ(core.m_nCurPage, 2);
    bool askedBookPage2 = false;
    for (const auto& request : doc.Requests())
        if (request.what == FakeDocument::RequestKind::Page || request.what == FakeDocument::RequestKind::Thumbnail)
            askedBookPage2 |= request.pages == std::list<int>{2};
    EXPECT_TRUE(askedBookPage2);
    core.m_fZoom = 0.5f;
    core.m_rcPage = ViewBox{0, 0, 300, 400};
    core.LayoutPages(false);
    ASSERT_TRUE(core.OnDraw());
    core.m_pBackBuffer->flush();
    EXPECT_EQ(core.m_pBackBuffer->pixel(500, 400) & 0xFFFFFF, 0x1EC81Eu);
    // Text fit reads the text record of the book's page 2.
    std::vector<tagTEXT_PAGEOBJECT> text(10);
    text[2].scaledLeft = 100, text[2].scaledTop = 100, text[2].scaledRight = 500, text[2].scaledBottom = 500;
    doc.SetTextLayer(text, {});
    core.m_bFirstPageReady = core.m_bTextFit = true;
    ASSERT_TRUE(core.ApplyZoomChoice(1));
    EXPECT_NEAR(core.m_fZoom, 800.0f / 400, 1e-5);
}

// The strips ask for their drawn run so that the document decodes every drawn page, the
// first one too when it is not the current page (a page two-thirds in view at the left after
// a page-down): the document decodes the entries after the list's first, around it.
TEST(PageViewWithFakeDocument, TheStripsHaveEveryDrawnPageDecoded) {
    for (int mode : {VIEWMODE_HSCROLL, VIEWMODE_VSCROLL}) {
        SCOPED_TRACE(mode);
        FakeDocument doc(20, tagSIZE{600, 800}, true);
        doc.SetViewMode(mode);
        RecordingFrame frame;
        ManualTimers timers;
        CPageViewCore core(&doc, &frame, &timers);
        core.SetClientSize(1000, 800);
        core.m_nTotalPage = 20;
        core.m_nViewMode = mode;
        core.m_bZoomStepPending = false;
        core.m_pBackBuffer = gfx::Surface::create(1000, 800);
        core.m_fZoom = 0.5f;
        core.m_rcPage = ViewBox{0, 0, 300, 400};
        core.GotoPage(6, false);
        core.LayoutPages(false);
        ASSERT_GE(core.m_mapPageRect.size(), 2u);
        // The current page is the second one drawn: the first is only partly in view.
        const int firstDrawn = core.m_mapPageRect.begin()->first;
        core.m_nCurPage = std::next(core.m_mapPageRect.begin())->first;
        doc.ClearRecords();
        ASSERT_TRUE(core.OnDraw());
        const FakeDocument::Request* asked = nullptr;
        for (const auto& request : doc.Requests())
            if (request.what == FakeDocument::RequestKind::Pages) asked = &request;
        ASSERT_NE(asked, nullptr);
        EXPECT_EQ(asked->kind, 0);
        const std::list<int> decoded =
            C2DViewerDoc::PageSetOrder(std::vector<int>(asked->pages.begin(), asked->pages.end()));
        EXPECT_EQ(decoded.front(), core.m_nCurPage) << "decoding starts at the current page";
        for (const auto& [slot, rc] : core.m_mapPageRect) {
            const ViewRect client{0, 0, 1000, 800};
            const bool inView = rc.x < client.width && rc.x + rc.width > 0 && rc.y < client.height && rc.y + rc.height > 0;
            if (!inView) continue;
            EXPECT_NE(std::find(decoded.begin(), decoded.end(), slot), decoded.end()) << "page " << slot << " not decoded";
        }
        EXPECT_NE(std::find(decoded.begin(), decoded.end(), firstDrawn), decoded.end());
    }
}

TEST(PageViewDraw, BookEdgeBandsAndTheirStoredGeometry) {
    struct Case {
        int mode, kind, placement, texture;
        ViewRect band;
    };
    // page (300, 300, 200, 300); 40 px of stack, page 24 of 100: 10 px read, 30 px to read
    const Case cases[] = {
        {1, 1, 0, 7, {300, 270, 200, 30}}, {1, 1, 1, 9, {501, 300, 30, 300}}, {1, 1, 2, 11, {300, 601, 200, 30}},
        {1, 0, 0, 6, {300, 290, 200, 10}}, {1, 0, 1, 8, {290, 300, 10, 300}}, {1, 0, 2, 10, {300, 601, 200, 10}},
        {3, 3, 0, 1, {270, 300, 30, 300}}, {3, 3, 1, 3, {300, 601, 200, 30}}, {3, 3, 2, 5, {501, 300, 30, 300}},
        {3, 2, 0, 0, {290, 300, 10, 300}}, {3, 2, 1, 2, {300, 289, 200, 10}}, {3, 2, 2, 4, {501, 300, 10, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " kind " << c.kind << " placement " << c.placement);
        Painter p(c.mode, 100, 24);
        for (int i = 0; i < 12; ++i) {
            auto texture = std::make_shared<gfx::Image>(gfx::Image::create(120, 48).value());
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 120; ++x) texture->set_pixel(x, y, 0xFF000000u | static_cast<uint32_t>(i * 20 + 10) << 16 | 0x3C);
            p.book.textures[i] = texture;
        }
        gfx::Surface& g = *p->m_pBackBuffer;
        g.clear(0xFF5A5A5A);
        p->m_fEdgeThickness = 40.0f;
        p->m_rcPage = ViewBox{0, 0, 200, 300};
        p->m_nFitPlacement = p->m_nAlignPlacement = c.placement;
        p->DrawBookEdges(g, 24, ViewRect{300, 300, 200, 300}, c.kind);
        const bool right = c.kind == 1 || c.kind == 3;
        const int t = right ? 30 : 10;
        EXPECT_EQ(right ? p->m_rcEdgeRight : p->m_rcEdgeLeft, c.band);
        EXPECT_EQ(right ? p->m_nEdgeRightW : p->m_nEdgeLeftW, t);
        const EdgeGeometry& e = right ? p->m_edgeRight : p->m_edgeLeft;
        const int length = c.band.width == t ? 300 : 200;
        EXPECT_EQ(e.length, length);
        EXPECT_EQ(e.reduced, length - t / 6);
        EXPECT_EQ(e.thickness, t);
        EXPECT_EQ(p.At(c.band.x + c.band.width / 2, c.band.y + c.band.height / 2),
                  static_cast<uint32_t>(c.texture * 20 + 10) << 16 | 0x3C);
    }
    // Off the view the band counts nothing; without its picture nothing is painted.
    Painter p(1, 100, 24);
    gfx::Surface& g = *p->m_pBackBuffer;
    g.clear(0xFF5A5A5A);
    p->m_fEdgeThickness = 40.0f;
    p->m_rcPage = ViewBox{0, 0, 200, 300};
    p->m_nFitPlacement = 1;
    p->DrawBookEdges(g, 24, ViewRect{1200, 300, 200, 300}, 1);
    EXPECT_EQ(p->m_nEdgeRightW, 0);
    p->DrawBookEdges(g, 24, ViewRect{300, 300, 200, 300}, 1);
    EXPECT_EQ(p->m_nEdgeRightW, 30);
    EXPECT_EQ(p.At(515, 450), 0x5A5A5Au);
}

// The paint takes what is ready and never waits: a stand-in shows stretched until the sharp
// picture's notice repaints the page, with no timer meanwhile; a decode notice asks for the
// picture anew once; notices of pages off the screen repaint nothing.
TEST(PageViewDraw, NoticesBringTheSharpPicture) {
    Painter p(3, 10, 3);
    int invalidated = 0;
    p->m_onInvalidate = [&] { ++invalidated; };
    p->m_fZoom = 0.5f;
    p->m_rcPage = ViewBox{0, 0, 300, 400};
    p->LayoutPages(false);
    ASSERT_EQ(p->m_mapPageRect[3], (ViewRect{350, 200, 300, 400}));
    PageImageInfo standIn;
    standIn.substitute = true;
    p.book.pictures[3] = {TwoColours(30, 40, 0xC81E1E, 0x1E1EC8, gfx::dib::RowOrder::BottomUp), standIn};
    ASSERT_TRUE(p->OnDraw());
    EXPECT_EQ(p.At(500, 250), 0xC81E1Eu) << "the stand-in, stretched";
    EXPECT_EQ(p->m_mapRefresh[3], 1);
    EXPECT_FALSE(p.timers.IsRunning(kTimerRefresh));
    EXPECT_EQ(p.book.askedForces.back(), 0);

    // The picture is made: its notice repaints, and the sharp picture is drawn as it is.
    p.book.pictures[3] = {TwoColours(300, 400, 0x1EC81E, 0x1EC81E, gfx::dib::RowOrder::BottomUp), PageImageInfo{}};
    p->OnRefreshImg(3, kPagePictureMade);
    EXPECT_EQ(invalidated, 1);
    ASSERT_TRUE(p->OnDraw());
    EXPECT_EQ(p.At(500, 250), 0x1EC81Eu);
    EXPECT_EQ(p->m_mapRefresh[3], 0);
    EXPECT_FALSE(p.timers.IsRunning(kTimerRefresh));

    // The page's decode went on: asked anew once, not at every paint.
    p->OnRefreshImg(3, 1);
    EXPECT_EQ(invalidated, 2);
    p.book.askedForces.clear();
    p.book.askedPictures.clear();
    ASSERT_TRUE(p->OnDraw());
    ASSERT_TRUE(p->OnDraw());
    std::vector<int> forces;
    for (size_t i = 0; i < p.book.askedPictures.size(); ++i)
        if (p.book.askedPictures[i].first == 3) forces.push_back(p.book.askedForces[i]);
    EXPECT_EQ(forces, (std::vector<int>{1, 0}));

    // Pages off the screen: neither their decode nor their pictures repaint.
    for (int status : {1, kPagePictureMade}) p->OnRefreshImg(7, status);
    EXPECT_EQ(invalidated, 2);
    // A cover's picture may be any cover shown.
    p->OnRefreshImg(kCoverPictureNotice, kPagePictureMade);
    EXPECT_EQ(invalidated, 3);
}

// The neighbours are asked for at the size their slot shows, before the key; outdated asks
// are dropped with the pages on screen named.
TEST(PageViewDraw, NeighboursArePreparedAtTheirSlotsSize) {
    struct Case {
        int mode, current;
        std::vector<std::pair<int, int>> ahead;
        std::vector<int> shown;
    };
    for (const Case& c : {Case{1, 4, {{5, 300}, {6, 300}, {1, 300}, {2, 300}}, {3, 4}},
                          Case{3, 4, {{5, 300}, {3, 300}}, {4}},
                          Case{1, 0, {{1, 300}, {2, 300}}, {-1, 0}}}) {
        SCOPED_TRACE(c.mode * 100 + c.current);
        Painter p(c.mode, 10, c.current);
        p->m_fZoom = 0.5f;
        p->m_rcPage = ViewBox{0, 0, 300, 400};
        p->LayoutPages(false);
        ASSERT_TRUE(p->OnDraw());
        EXPECT_EQ(p.book.aheadPictures, c.ahead);
        EXPECT_EQ(p.book.shownPictures, c.shown);
    }
}

// A neighbour whose decode went on while it was off the screen is made anew ahead, once: its
// turn then finds the picture made and asks for nothing more.
TEST(PageViewDraw, NeighbourDecodedOffScreenIsRemadeBeforeItsTurn) {
    Painter p(1, 10, 5);
    int invalidated = 0;
    p->m_onInvalidate = [&] { ++invalidated; };
    p->m_fZoom = 0.5f;
    p->m_rcPage = ViewBox{0, 0, 300, 400};
    p->LayoutPages(false);
    ASSERT_TRUE(p->OnDraw());
    // Decoded with nothing on screen to repaint: asked for at once, without a paint.
    for (int page : {6, 7}) {
        p.book.aheadPictures.clear();
        p->OnRefreshImg(page, 1);
        EXPECT_EQ(p.book.aheadRedo, (std::vector<int>{page}));
        EXPECT_EQ(p.book.aheadPictures.size(), 4u);
    }
    EXPECT_EQ(invalidated, 0);
    ASSERT_TRUE(p->OnDraw());
    EXPECT_TRUE(p.book.aheadRedo.empty()) << "asked anew only once";

    p->OnNextPage();
    p->LayoutPages(false);
    p.book.askedPictures.clear();
    p.book.askedForces.clear();
    ASSERT_TRUE(p->OnDraw());
    std::vector<int> asked;
    for (size_t i = 0; i < p.book.askedPictures.size(); ++i) {
        asked.push_back(p.book.askedPictures[i].first);
        EXPECT_EQ(p.book.askedForces[i], 0) << "page " << p.book.askedPictures[i].first << " made again at its turn";
    }
    EXPECT_EQ(asked, (std::vector<int>{6, 7}));
}

// The opening zoom's steps ask for the page once, at the size the zoom ends at.
TEST(PageViewDraw, ZoomStepsAskAtTheFinalSize) {
    Painter p(1, 10, 3);
    p.book.pageW = 600;
    p.book.pageH = 800;
    p->m_fZoom = 0.5f;
    p->m_nOpenZoomStep = 0;
    p->m_bZoomStepPending = true;
    ASSERT_TRUE(p->ApplyZoomChoice(5));
    const int stepped = p->m_rcPage.Width();
    ASSERT_GT(stepped, 0);
    ASSERT_GT(p->m_szSteppedFrom.Width(), stepped);
    p->LayoutPages(false);
    p.book.askedPictures.clear();
    ASSERT_TRUE(p->OnDraw());
    ASSERT_FALSE(p.book.askedPictures.empty());
    for (const auto& [page, width] : p.book.askedPictures)
        EXPECT_NEAR(width, p->m_szSteppedFrom.Width(), 1) << page;
    EXPECT_TRUE(p.book.aheadPictures.empty());
}

// The first step of the opening zoom whose paint shows every shown page's own picture is logged
// once (the start's benchmark times it): not while a page shows its placeholder or a stand-in,
// not again at later steps, and not for pages shown after the zoom has ended.
TEST(PageViewDraw, TheOpeningZoomLogsTheFirstStepThatShowsThePages) {
    const std::string logPath = platform::log::LogPath("quorvane.log");
    const auto logged = [&] {
        std::ifstream in(logPath);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t count = 0;
        for (size_t at = text.find("shows the pages"); at != std::string::npos; at = text.find("shows the pages", at + 1))
            ++count;
        return std::make_pair(count, text.find("opening zoom step 1 shows the pages") != std::string::npos);
    };
    PageImageInfo standIn;
    standIn.substitute = true;
    const PicturePtr picture = TwoColours(300, 400, 0xC81E1E, 0x1E1EC8, gfx::dib::RowOrder::BottomUp);
    // What each paint of the spread at the zoom's step 1 finds for pages 2 and 3.
    enum Found { kNothing, kStandIn, kOwn };
    struct Paint {
        Found left, right;
        bool shown;
    };
    const Paint paints[] = {{kNothing, kNothing, false}, {kStandIn, kStandIn, false}, {kOwn, kStandIn, false},
                            {kOwn, kNothing, false},     {kOwn, kOwn, true},          {kOwn, kOwn, true}};
    std::ofstream(logPath, std::ios::trunc).put('\n');
    Painter p(1, 10, 3);
    p->m_fZoom = 0.5f;
    p->m_rcPage = ViewBox{0, 0, 300, 400};
    p->m_nOpenZoomStep = 1;
    p->LayoutPages(false);
    int i = 0;
    for (const Paint& paint : paints) {
        SCOPED_TRACE(i++);
        for (const auto& [page, found] : {std::make_pair(2, paint.left), std::make_pair(3, paint.right)}) {
            if (found == kNothing) p.book.pictures.erase(page);
            else p.book.pictures[page] = {picture, found == kStandIn ? standIn : PageImageInfo{}};
        }
        ASSERT_TRUE(p->OnDraw());
        EXPECT_EQ(p->m_bOpenZoomShowedPages, paint.shown);
        EXPECT_EQ(logged(), std::make_pair(size_t{paint.shown ? 1u : 0u}, paint.shown));
    }
    // A view whose zoom has ended logs nothing for its pages.
    std::ofstream(logPath, std::ios::trunc).put('\n');
    Painter ended(1, 10, 3);
    ended->m_fZoom = 0.5f;
    ended->m_rcPage = ViewBox{0, 0, 300, 400};
    ended->LayoutPages(false);
    for (int page : {2, 3}) ended.book.pictures[page] = {picture, PageImageInfo{}};
    ASSERT_TRUE(ended->OnDraw());
    EXPECT_FALSE(ended->m_bOpenZoomShowedPages);
    EXPECT_EQ(logged().first, 0u);
}

// Slots keep the first page's size; a page of another shape is drawn at its own, fitted and
// centred in its slot with the background around it, asked for at that size (so it is
// sharp), in the single page, the spread, the strips and the static pages of a turn.
TEST(PageViewDraw, APageOfAnotherShapeIsDrawnFittedInItsSlot) {
    const uint32_t background = 0x5A5A5A, top = 0xC81E1E, bottom = 0x1E1EC8;
    struct Case {
        const char* name;
        int mode, current, page;  // the page of another shape
        tagSIZE own;
    };
    for (const Case& c : {Case{"single, landscape", 3, 3, 3, {800, 600}}, Case{"single, square", 3, 3, 3, {1000, 1000}},
                          Case{"spread, landscape on the left", 1, 4, 3, {800, 600}},
                          Case{"spread, narrow on the right", 1, 4, 4, {300, 800}},
                          Case{"vertical strip, landscape", 4, 0, 0, {1600, 1200}},
                          Case{"horizontal strip, landscape", 5, 0, 0, {800, 600}}}) {
        SCOPED_TRACE(c.name);
        Painter p(c.mode, 10, c.current);
        p->m_fZoom = 0.5f;
        p->m_rcPage = ViewBox{0, 0, 300, 400};
        if (c.mode == 4 || c.mode == 5) {
            p->m_nZoomChoice = 3;
            p->RecalcScrollLayout();
        }
        p->LayoutPages(false);
        ASSERT_TRUE(p->m_mapPageRect.count(c.page));
        const ViewRect slot = p->m_mapPageRect[c.page];
        ASSERT_EQ(slot.width, 300);
        ASSERT_EQ(slot.height, 400);
        p.book.ownSizes[c.page] = c.own;
        const PageFit fit(slot, c.own.cx, c.own.cy);
        const ViewRect r = fit.Shown();
        ASSERT_FALSE(fit.FillsSlot());
        // The view asks for the page at its shown size first; a picture of that size follows.
        ASSERT_TRUE(p->OnDraw());
        ASSERT_TRUE(p.book.askedSizes.count(c.page));
        EXPECT_EQ(p.book.askedSizes[c.page], std::make_pair(r.width, r.height));
        p.book.pictures[c.page] = {TwoColours(r.width, r.height, top, bottom, gfx::dib::RowOrder::BottomUp), {}};
        ASSERT_TRUE(p->OnDraw());
        EXPECT_EQ(p->m_mapRefresh[c.page], 0);  // drawn pixel for pixel: nothing to sharpen
        // Inside the fitted rectangle, towards each corner (clear of the fold shade, which
        // reaches 28 px into a page): the page's own colours.
        const int in = 30;
        EXPECT_EQ(p.At(r.x + in, r.y + in), top);
        EXPECT_EQ(p.At(r.x + r.width - in, r.y + in), top);
        EXPECT_EQ(p.At(r.x + in, r.y + r.height - in), bottom);
        EXPECT_EQ(p.At(r.x + r.width - in, r.y + r.height - in), bottom);
        // The slot's parts outside it: the view's background, not the page stretched.
        if (r.height < slot.height) {
            EXPECT_EQ(p.At(r.x + r.width / 2, slot.y + 2), background);
            EXPECT_EQ(p.At(r.x + r.width / 2, slot.y + slot.height - 4), background);
        } else {
            EXPECT_EQ(p.At(slot.x + 2, r.y + r.height / 2), background);
            EXPECT_EQ(p.At(slot.x + slot.width - 4, r.y + r.height / 2), background);
        }
        // Without a picture, the white stand-in takes the fitted rectangle only.
        p.book.pictures.erase(c.page);
        ASSERT_TRUE(p->OnDraw());
        EXPECT_EQ(p.At(r.x + r.width / 2, r.y + r.height - 10), 0xFFFFFFu);
        if (r.height < slot.height) EXPECT_EQ(p.At(r.x + r.width / 2, slot.y + 2), background);
        else EXPECT_EQ(p.At(slot.x + 2, r.y + r.height / 2), background);
    }
}

// A page of the slot's shape at another resolution, and the covers, fill their slots as before.
TEST(PageViewDraw, PagesOfTheSlotsShapeAndTheCoversFillTheirSlots) {
    Painter p(1, 10, 0);
    p->m_fZoom = 0.5f;
    p->m_rcPage = ViewBox{0, 0, 300, 400};
    p->LayoutPages(false);
    p.book.ownSizes[0] = tagSIZE{1200, 1600};
    p.book.ownSizes[-1] = tagSIZE{800, 600};  // never asked: the covers have no size of their own
    ASSERT_TRUE(p->m_mapPageRect.count(-1) && p->m_mapPageRect.count(0));
    EXPECT_TRUE(p->FitOf(0).FillsSlot());
    EXPECT_TRUE(p->FitOf(-1).FillsSlot());
    EXPECT_EQ(p->FitOf(0).Shown(), p->m_mapPageRect[0]);
    EXPECT_TRUE(p->FitOf(42).Shown() == ViewRect{});  // not laid out
}

// Right to left, in the single page and the spread, with an odd and an even count: the slot
// that shows the book's landscape page (wherever the document's order puts it) is the one
// drawn fitted, and every other slot is filled by its page.
TEST(PageViewWithFakeDocument, TheSlotShowingALandscapePageIsTheFittedOneInEveryOrder) {
    for (int total : {5, 6})
        for (int mode : {3, 1}) {
            SCOPED_TRACE(testing::Message() << total << " pages, mode " << mode);
            FakeDocument doc(total, tagSIZE{600, 800}, false);
            doc.SetViewMode(mode);
            doc.SetPageSize(1, tagSIZE{800, 600});  // book order
            gfx::Image green = gfx::Image::create(400, 300).value();
            green.fill(0xFF1EC81E);
            doc.SetPagePicture(1, green);
            RecordingFrame frame;
            ManualTimers timers;
            CPageViewCore core(&doc, &frame, &timers);
            core.SetClientSize(1000, 800);
            core.m_nTotalPage = total;
            core.m_nViewMode = mode;
            core.m_bZoomStepPending = false;
            core.m_nOpenZoomStep = 6;
            core.m_pBackBuffer = gfx::Surface::create(1000, 800);
            core.m_fZoom = 0.5f;
            core.m_rcPage = ViewBox{0, 0, 300, 400};
            int fittedSeen = 0;
            for (int c = 0; c <= total; ++c) {
                core.m_nCurPage = c;
                core.LayoutPages(false);
                ASSERT_TRUE(core.OnDraw());
                core.m_pBackBuffer->flush();
                for (const auto& [page, slot] : core.m_mapPageRect) {
                    if (page != c && page != c - 1) continue;
                    const PageFit fit = core.FitOf(page);
                    const ViewRect r = fit.Shown();
                    const bool showsGreen = (core.m_pBackBuffer->pixel(r.x + r.width / 2, r.y + r.height / 2) & 0xFFFFFF) == 0x1EC81Eu;
                    EXPECT_EQ(showsGreen, !fit.FillsSlot()) << "view page " << page;
                    if (!fit.FillsSlot()) {
                        ++fittedSeen;
                        EXPECT_EQ(r.width, slot.width);
                        EXPECT_EQ(r.height, slot.width * 3 / 4);
                    }
                }
            }
            EXPECT_GT(fittedSeen, 0);
        }
}

// A page with nothing at all to draw is looked at again a second later. Once a paint draws a
// picture for every page it shows (the page's notice came first), that retry ends: no
// repaint follows a turn that changes nothing. A page still missing keeps it.
TEST(PageViewDraw, TheRetryEndsOnceEveryShownPageHasAPicture) {
    struct Case {
        const char* name;
        int mode;
        std::vector<int> madePages;
        bool retry;
    };
    for (const Case& c : {Case{"spread, both made", 1, {2, 3}, false}, Case{"spread, one made", 1, {3}, true},
                          Case{"single, made", 3, {3}, false}}) {
        SCOPED_TRACE(c.name);
        Painter p(c.mode, 10, 3);
        p->m_fZoom = 0.5f;
        p->m_rcPage = ViewBox{0, 0, 300, 400};
        p->LayoutPages(false);
        ASSERT_TRUE(p->OnDraw());
        ASSERT_TRUE(p.timers.IsRunning(kTimerRefresh)) << "nothing to draw: looked at again";
        for (int page : c.madePages)
            p.book.pictures[page] = {TwoColours(300, 400, 0xC81E1E, 0x1E1EC8, gfx::dib::RowOrder::BottomUp),
                                     PageImageInfo{}};
        ASSERT_TRUE(p->OnDraw());
        EXPECT_EQ(p.timers.IsRunning(kTimerRefresh), c.retry);
    }
}
