// The page view's window on a real book under a display: the opening zoom runs on real
// timers, both 15 px bars appear when the page is zoomed past the window and go at fit page,
// and a resize to 100 px changes nothing. Screenshots are checked by pixel probes.
#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/scrolbar.h>

#include <cstdlib>
#include <string>

#include "doclib/djvu_convert.h"
#include "testing/kvrfixture/variants.h"
#include "reader/document/tests/doc_test_support.h"
#include "reader/pageview/tests/view_test_support.h"
#include "reader/pageview/tests/window_test_support.h"
#include "reader/ui/wx_paint.h"

namespace {

using namespace viewtest;
// A page picture made on the UI thread stops these tests there (set before any thread runs).
const bool g_strictRenderThread = setenv("QUORVANE_RENDER_THREAD_CHECK", "abort", 0) == 0;
const auto* g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment("reader_pageview_window_tests"));

constexpr uint32_t kSkin = 0xC81E1E, kCorner = 0x5A5A5A;

// How many device pixels, on average, lie between solid ink (black) and solid ground (white)
// along the rows of a box of the shot: about 1 where a page is drawn at the screen's
// resolution, 2 or more where a picture of half that resolution was stretched. -1: no edges.
double MeanEdgeWidthIn(const gfx::Image& shot, const ViewRect& box) {
    long steps = 0, width = 0;
    for (int y = std::max(0, box.y); y < std::min(shot.height(), box.y + box.height); ++y) {
        int lastSolid = -1, lastKind = 0;  // 1 ink, 2 ground
        for (int x = std::max(0, box.x); x < std::min(shot.width(), box.x + box.width); ++x) {
            const int green = static_cast<int>((gfx::rgb_of(shot.pixel(x, y)) >> 8) & 0xFF);
            const int kind = green < 40 ? 1 : green > 215 ? 2 : 0;
            if (!kind) continue;
            if (lastKind && kind != lastKind) ++steps, width += x - lastSolid - 1;
            lastSolid = x;
            lastKind = kind;
        }
    }
    return steps ? static_cast<double>(width) / static_cast<double>(steps) : -1.0;
}

}  // namespace

TEST(PageViewWindow, BarsFollowTheZoomAndSmallSizesAreIgnored) {
    kvrfixture::TempDir dir;
    kvrfixture::Book book = doctest::SmallPagesBook(6, 300, 400);
    book.default_view.flags = 3;  // single page, fit page
    const std::string path = doctest::WriteBook(dir, "view.kvr", book);
    BookWindow window;
    ASSERT_TRUE(window.Open(path, "page view", wxSize(640, 480), std::make_unique<RecordingFrame>()));
    C2DViewerView* view = window.view;
    window.UseSkin(kSkin, "red");
    // The opening zoom grows on 200 ms timers and ends at fit page.
    ASSERT_TRUE(window.ShowOpened());
    CPageViewCore& core = window.Core();
    EXPECT_EQ(core.m_nViewMode, 3);
    EXPECT_EQ(core.m_nZoomChoice, 0);
    auto* vbar = dynamic_cast<wxScrollBar*>(view->FindWindow(pageview::kVScrollBarId));
    auto* hbar = dynamic_cast<wxScrollBar*>(view->FindWindow(pageview::kHScrollBarId));
    ASSERT_TRUE(vbar && hbar);
    EXPECT_FALSE(vbar->IsShown() || hbar->IsShown());
    ASSERT_TRUE(Settle());  // the last step's paint is on the screen
    gfx::Image fit = Shot(view);
    ASSERT_FALSE(fit.empty());
    EXPECT_GT(Distance(At(fit, 320, 240), kSkin), 30) << std::hex << At(fit, 320, 240);  // the page
    EXPECT_LE(Distance(At(fit, 632, 240), kSkin), 3) << std::hex << At(fit, 632, 240);   // beside it
    EXPECT_LE(Distance(At(fit, 5, 240), kSkin), 3) << std::hex << At(fit, 5, 240);
    EXPECT_LE(Distance(At(fit, 632, 472), kSkin), 3) << std::hex << At(fit, 632, 472);

    // Zoomed past the window: both bars, each 15 px shorter for the other, and the corner.
    core.m_fZoom = 3.0f;
    ASSERT_TRUE(core.SetZoomChoice(5));
    ASSERT_TRUE(PumpUntil([&] { return vbar->IsShown() && hbar->IsShown(); }, 10s));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(vbar->GetRect(), wxRect(625, 0, 15, 465));
    EXPECT_EQ(hbar->GetRect(), wxRect(0, 465, 625, 15));
    EXPECT_EQ(vbar->GetRange(), core.m_wndVScrollBar.nMax + 1);
    EXPECT_EQ(vbar->GetThumbPosition(), core.m_wndVScrollBar.nPos);
    gfx::Image zoomed = Shot(view);
    EXPECT_GT(Distance(At(zoomed, 320, 240), kSkin), 30);  // the page fills the view
    EXPECT_GT(Distance(At(zoomed, 632, 240), kSkin), 30) << std::hex << At(zoomed, 632, 240);  // a bar
    EXPECT_GT(Distance(At(zoomed, 320, 472), kSkin), 30) << std::hex << At(zoomed, 320, 472);
    EXPECT_LE(Distance(At(zoomed, 632, 472), kCorner), 3) << std::hex << At(zoomed, 632, 472);

    // A resize to 100 px is ignored: zoom and bars stay as they were.
    const float zoom = core.m_fZoom;
    const ScrollBarModel before = core.m_wndVScrollBar;
    view->SetSize(0, 0, 100, 100);
    ASSERT_TRUE(Settle());
    EXPECT_FLOAT_EQ(core.m_fZoom, zoom);
    EXPECT_EQ(core.m_wndVScrollBar.nMax, before.nMax);
    EXPECT_EQ(core.m_wndVScrollBar.nPage, before.nPage);

    // Back to the window's size and fit page: the bars go again.
    view->SetSize(0, 0, 640, 480);
    ASSERT_TRUE(core.SetZoomChoice(0));
    EXPECT_TRUE(PumpUntil([&] { return !vbar->IsShown() && !hbar->IsShown(); }, 10s));
    ASSERT_TRUE(Settle());
    gfx::Image again = Shot(view);
    EXPECT_LE(Distance(At(again, 632, 240), kSkin), 3) << std::hex << At(again, 632, 240);
}

// Every page mode shows the page sharp once decoded: its area on the screen matches the
// book's own rendering of that page at that width.
TEST(PageViewWindow, PagesMatchTheBooksRenderingInEveryMode) {
    kvrfixture::TempDir dir;
    const std::string path = doctest::WriteBook(dir, "sample.kvr", kvrfixture::SampleBook(6));
    BookWindow window;
    ASSERT_TRUE(window.Open(path, "pages", wxSize(900, 700)));
    C2DViewerView* view = window.view;
    ASSERT_TRUE(window.ShowOpened());
    CPageViewCore& core = window.Core();
    ASSERT_TRUE(std::getenv("QUORVANE_BIN_DIR"));
    // The book's thumbnails are in (the loader fetches them in the background).
    ASSERT_TRUE(window.ThumbnailsIn(6));
    // Page changes without the turn animation: its first frames show the pages being left.
    core.m_viewSetting.nOption[1] = 0;
    for (int mode : {3, 1, 4, 5}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        core.SetViewMode(mode);
        core.SetZoomChoice(0);
        core.GotoPage(2, false);
        const int page = core.m_nCurPage;
        ASSERT_GE(page, 0);
        // At once: the first paint after the change shows a picture (thumbnail or decoded),
        // not the white placeholder; compared with the book's rendering below.
        view->Refresh(false);
        view->Update();
        const gfx::Image first = Shot(view);
        const ViewRect firstRect = core.m_mapPageRect[page];
        // Sharp: drawn from the page's own picture at its size.
        ASSERT_TRUE(window.ShowsSharp(page));
        ASSERT_TRUE(Settle());  // that paint is on the screen
        const ViewRect r = core.m_mapPageRect[page];
        const gfx::Image rendered = RenderPage(path, page, r.width, dir.path());
        ASSERT_FALSE(rendered.empty());
        const gfx::Image shot = Shot(view);
        ASSERT_FALSE(shot.empty());
        // The page's inner part on the screen (clear of the fold shade and the outline).
        const ViewRect area = core.GetViewRect(true);
        const PageComparison same = ComparePage(shot, rendered, r, area, 30);
        ASSERT_GT(same.samples, 3000);
        EXPECT_LE(same.rms, 0.03);
        // The first paint already showed as much ink as the page has (within a half).
        int inkFirst = 0, inkBook = 0, samples = 0;
        for (int y = std::max(firstRect.y, area.y) + 30; y < std::min(firstRect.y + firstRect.height, area.y + area.height) - 30; y += 3)
            for (int x = std::max(firstRect.x, area.x) + 30; x < std::min(firstRect.x + firstRect.width, area.x + area.width) - 30; x += 3) {
                const int px = x - firstRect.x, py = y - firstRect.y;
                if (px >= rendered.width() || py >= rendered.height()) continue;
                ++samples;
                if (Distance(At(first, x, y), 0xFFFFFF) > 20) ++inkFirst;
                if (Distance(gfx::rgb_of(rendered.pixel(px, py)), 0xFFFFFF) > 20) ++inkBook;
            }
        ASSERT_GT(samples, 1000);
        ASSERT_GT(inkBook, 0);
        EXPECT_GE(inkFirst * 2, inkBook) << inkFirst << " vs " << inkBook << " of " << samples;
    }
}

// Run by ctest at the display's own scale and once more under GDK_SCALE=2: the page is asked
// for and drawn at the screen's device pixels, so the edges of its print are as sharp at
// scale 2 as at scale 1.
TEST(PageViewWindow, PageIsSharpAtTheScreensContentScale) {
    kvrfixture::TempDir dir;
    kvrfixture::Book book;
    kvrfixture::Page page;
    page.djvu = kvrfixture::MakeDjvuPage(600, 800, kvrfixture::PageKind::kBilevel, 3);
    page.thumbnail = kvrfixture::MakeDjvuPage(75, 100, kvrfixture::PageKind::kBilevel, 3);
    page.width = 600;
    page.height = 800;
    book.pages.assign(4, page);
    book.default_view.present = 1;
    book.default_view.flags = 3;  // single page, fit page
    const std::string path = doctest::WriteBook(dir, "print.kvr", book);
    BookWindow window;
    ASSERT_TRUE(window.Open(path, "print", wxSize(640, 480)));
    C2DViewerView* view = window.view;
    ASSERT_TRUE(window.ShowOpened());
    const double scale = view->GetContentScaleFactor();
    if (const char* forced = std::getenv("GDK_SCALE")) {
        ASSERT_EQ(scale, std::atof(forced));
    }
    CPageViewCore& core = window.Core();
    core.GotoPage(2, false);
    const int shown = core.m_nCurPage;
    ASSERT_TRUE(window.ShowsSharp(shown)) << "the page was never drawn from its own picture";
    ASSERT_TRUE(core.m_pBackBuffer);
    EXPECT_EQ(core.m_pBackBuffer->pixel_width(), static_cast<int>(640 * scale));
    ASSERT_TRUE(Settle());  // that paint is on the screen
    const gfx::Image shot = Shot(view);
    ASSERT_EQ(shot.width(), static_cast<int>(640 * scale));
    // The page's inner part (the whole page shows at fit page), clear of the fold shade and
    // the outline, in device pixels.
    const ViewRect r = core.m_mapPageRect[shown];
    const ViewRect inner{static_cast<int>((r.x + 30) * scale), static_cast<int>((r.y + 30) * scale),
                         static_cast<int>((r.width - 60) * scale), static_cast<int>((r.height - 60) * scale)};
    ASSERT_GT(inner.width, 100);
    const double width = MeanEdgeWidthIn(shot, inner);
    ASSERT_GE(width, 0) << "no print on the page";
    EXPECT_LT(width, 1.4) << "print edges " << width << " px wide at scale " << scale;
}

// Frame 2 of a turn on the screen, in the spread and the single page: the leaving page is
// narrowed toward the fold and its free edge rises past the page at both ends, so the corners
// of the frame's box on the fold side show the skin and those on the free side the page.
TEST(PageViewWindow, TurnFrameTwoIsATrapezoidRaisedAtItsFreeEdge) {
    kvrfixture::TempDir dir;
    const std::string path = doctest::WriteBook(dir, "turn.kvr", doctest::SmallPagesBook(8, 300, 400));
    constexpr uint32_t kTurnSkin = 0xC81EC8;
    BookWindow window;
    ASSERT_TRUE(window.Open(path, "turn", wxSize(1000, 700)));
    C2DViewerView* view = window.view;
    window.UseSkin(kTurnSkin, "magenta");
    ASSERT_TRUE(window.ShowOpened());
    CPageViewCore& core = window.Core();
    ASSERT_TRUE(window.ThumbnailsIn(8));
    core.m_viewSetting.nOption[1] = 1;
    for (int mode : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        core.SetViewMode(mode);
        core.SetZoomChoice(3);  // actual size: room around the pages for the raised edges
        core.GotoPage(1, false);
        // The makers prepare the turns of the page on screen once it has painted.
        ASSERT_TRUE(PumpUntil([&] { return core.ReadyTurnFrames(true) >= 4; }, 15s));
        TurnFrameSet set;
        {
            std::lock_guard lock(core.m_turn->csFrames);
            set = core.m_turn->nextFrames;
        }
        ASSERT_TRUE(set.frames.count(2));
        core.GotoPage(core.m_nCurPage + (mode == 1 ? 2 : 1), false);
        ASSERT_TRUE(core.m_bTurnAnimation);
        core.m_nAniFrame = 2;
        view->Refresh(false);
        view->Update();
        const gfx::Image shot = Shot(view);
        ASSERT_FALSE(shot.empty());
        const ViewRect page = core.m_mapPageRect[core.m_nCurPage];
        ASSERT_GT(page.width, 200);
        const double sx = static_cast<double>(page.width) / set.pageW, sy = static_cast<double>(page.height) / set.pageH;
        const TurnFrame& f = set.frames.at(2);
        auto skinAt = [&](int x, int y) { return Distance(At(shot, x, y), kTurnSkin) <= 3; };
        auto pageAt = [&](int x, int y) { return Distance(At(shot, x, y), kTurnSkin) > 30; };
        if (mode == 1) {
            const int fold = page.x, top = page.y, bottom = page.y + page.height;
            const int free = fold + static_cast<int>(f.width * sx), rise = static_cast<int>(f.skewDepth * sy);
            ASSERT_GT(rise, 10);
            EXPECT_LT(free - fold, page.width / 2);  // narrowed toward the fold
            for (int y : {top - rise / 2, bottom + rise / 2}) {
                EXPECT_TRUE(pageAt(free - 8, y)) << std::hex << At(shot, free - 8, y);  // raised free edge
                EXPECT_TRUE(skinAt(fold + 3, y)) << std::hex << At(shot, fold + 3, y);  // straight fold edge
                EXPECT_TRUE(skinAt(free + 8, y)) << std::hex << At(shot, free + 8, y);  // past the free edge
            }
            EXPECT_TRUE(skinAt(free - 8, top - rise - 6));
            EXPECT_TRUE(skinAt(free - 8, bottom + rise + 6));
        } else {
            const int top = page.y, left = page.x, right = page.x + page.width;
            const int free = top + static_cast<int>(f.height * sy), rise = static_cast<int>(f.skewDepth * sx);
            ASSERT_GT(rise, 10);
            EXPECT_LT(free - top, page.height / 2);  // narrowed toward the top edge
            for (int x : {left - rise / 2, right + rise / 2}) {
                EXPECT_TRUE(pageAt(x, free - 8)) << std::hex << At(shot, x, free - 8);
                EXPECT_TRUE(skinAt(x, top + 3)) << std::hex << At(shot, x, top + 3);
                EXPECT_TRUE(skinAt(x, free + 8)) << std::hex << At(shot, x, free + 8);
            }
            EXPECT_TRUE(skinAt(left - rise - 6, free - 8));
        }
        // The turn runs to its end on the view's own timers.
        EXPECT_TRUE(PumpUntil([&] { return !core.m_bTurnAnimation; }, 15s));
    }
}

// A colour book paged at its opening zoom: every spread ends sharp on the screen (against
// the book's own rendering), and no page picture was made on the UI thread on the way (the
// render road counts any; the window tests run with the check that stops the program there).
TEST(PageViewWindow, ColourBookPagedAtItsOpeningZoomEndsSharpWithoutRendersOnTheUiThread) {
    kvrfixture::TempDir dir;
    kvrfixture::Book book;
    for (int i = 0; i < 8; ++i) {
        kvrfixture::Page page;
        page.djvu = kvrfixture::MakeDjvuPage(1200, 1600, kvrfixture::PageKind::kColour, 40 + i);
        page.thumbnail = kvrfixture::MakeDjvuPage(75, 100, kvrfixture::PageKind::kColour, 40 + i);
        page.width = 1200, page.height = 1600;
        book.pages.push_back(page);
    }
    book.default_view.present = 1;
    book.default_view.flags = 1;  // spread, fit page
    const std::string path = doctest::WriteBook(dir, "colour.kvr", book);
    const uint64_t uiRenders = RendersOnUiThread();
    BookWindow window;
    ASSERT_TRUE(window.Open(path, "colour", wxSize(1000, 760)));
    C2DViewerView* view = window.view;
    ASSERT_TRUE(window.ShowOpened());
    CPageViewCore& core = window.Core();
    ASSERT_TRUE(window.ThumbnailsIn(8));
    core.m_viewSetting.nOption[1] = 0;  // no turn animation: each key is one change
    ASSERT_EQ(core.m_nViewMode, VIEWMODE_SPREAD);
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(step);
        if (step) {
            const int before = core.m_nCurPage;
            core.OnNextPage();
            ASSERT_TRUE(PumpUntil([&] { return core.m_nCurPage != before; }, 15s));
        }
        const int c = core.m_nCurPage;
        for (int page : {c - 1, c}) {
            if (page < 0 || page >= 8) continue;
            SCOPED_TRACE(page);
            ASSERT_TRUE(window.ShowsSharp(page));
        }
        ASSERT_TRUE(Settle());  // those paints are on the screen
        const gfx::Image shot = Shot(view);
        ASSERT_FALSE(shot.empty());
        for (int page : {c - 1, c}) {
            if (page < 0 || page >= 8) continue;
            const ViewRect r = core.m_mapPageRect.at(page);
            const gfx::Image rendered = RenderPage(path, page, r.width, dir.path());
            ASSERT_FALSE(rendered.empty());
            const PageComparison same = ComparePage(shot, rendered, r, core.GetViewRect(true), 30);
            ASSERT_GT(same.samples, 3000);
            EXPECT_LE(same.rms, 0.03) << page;
        }
    }
    EXPECT_EQ(RendersOnUiThread(), uiRenders);
    // The spreads above were painted from the display's own memory.
    ASSERT_TRUE(core.m_pBackBuffer);
    EXPECT_TRUE(core.m_pBackBuffer->shared_with_target());
}

// A window's buffer moved into the display's memory keeps every pixel, and what is painted from
// there reaches the screen; a DC that is no window's leaves the buffer where it was.
TEST(DisplayBuffer, AMovedBufferKeepsItsPixelsAndReachesTheScreen) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "display buffer", wxPoint(40, 40), wxSize(320, 240));
    auto* panel = new wxWindow(frame, wxID_ANY);
    panel->SetBackgroundStyle(wxBG_STYLE_PAINT);
    // Each pixel its own colour, so a row copied to the wrong place or with the wrong length shows.
    const auto colourAt = [](int x, int y) { return 0xFF000000u | ((static_cast<uint32_t>(x) * 0x010305u + static_cast<uint32_t>(y) * 0x070B0Du) & 0xFFFFFFu); };
    std::unique_ptr<gfx::Surface> buffer;
    int paints = 0, moves = 0, mismatches = -1;
    panel->Bind(wxEVT_PAINT, [&](wxPaintEvent&) {
        wxPaintDC dc(panel);
        gfx::Surface* surface = BackBufferFor(buffer, *panel);
        if (!surface) return;
        if (paints++ == 0) {
            surface->flush();
            for (int y = 0; y < surface->pixel_height(); ++y)
                for (int x = 0; x < surface->pixel_width(); ++x) surface->row(y)[x] = colourAt(x, y);
            surface->mark_dirty();
        } else if (!surface->shared_with_target()) {
            ShareWithDisplay(dc, buffer);
            ++moves;
            mismatches = 0;
            buffer->flush();
            for (int y = 0; y < buffer->pixel_height(); ++y)
                for (int x = 0; x < buffer->pixel_width(); ++x) mismatches += buffer->row(y)[x] != colourAt(x, y);
        }
        PaintSurface(dc, *buffer, true);
    });
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return paints > 0; }, 10s));
    panel->Refresh(false);
    ASSERT_TRUE(PumpUntil([&] { return moves > 0; }, 10s));
    ASSERT_TRUE(buffer);
    EXPECT_TRUE(buffer->shared_with_target());
    EXPECT_EQ(mismatches, 0);
    // Painted again from the display's memory, the pixels reach the screen as they are.
    panel->Refresh(false);
    const gfx::Image shot = ShotWhen(panel, 150, 100, colourAt(150, 100) & 0xFFFFFF, 0);
    ASSERT_FALSE(shot.empty());
    for (const auto& [x, y] : {std::pair{0, 0}, {150, 100}, {299, 7}, {3, 180}})
        EXPECT_TRUE(Close(PixelAt(shot, x, y), colourAt(x, y) & 0xFFFFFF, 0)) << x << "," << y;
    EXPECT_EQ(moves, 1);

    // A memory DC is no window on the display: the buffer stays as it is.
    wxBitmap bitmap(64, 64, 24);
    wxMemoryDC memory(bitmap);
    std::unique_ptr<gfx::Surface> plain = gfx::Surface::create(64, 64);
    const gfx::Surface* before = plain.get();
    ShareWithDisplay(memory, plain);
    EXPECT_EQ(plain.get(), before);
    EXPECT_FALSE(plain->shared_with_target());
    memory.SelectObject(wxNullBitmap);
    frame->Destroy();
    EXPECT_TRUE(Settle());  // the frame deleted before the next test
}
