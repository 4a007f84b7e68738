// A book with a landscape page among portrait ones, in the page view's window on a screen
// managed by a window manager: every slot keeps the first page's size, and the landscape page
// shows at its own shape, fitted and centred in its slot with the skin around it, drawn from
// its own picture at that size. The screen is compared with the book's own rendering of the
// page (kvrdump --render) and probed at the fitted rectangle's corners.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "reader/pageview/tests/view_test_support.h"
#include "reader/pageview/tests/window_test_support.h"
#include "testing/kvrfixture/djvu_page.h"

namespace {

using namespace viewtest;

const bool g_strictRenderThread = setenv("QUORVANE_RENDER_THREAD_CHECK", "abort", 0) == 0;
const auto* g_screen = ::testing::AddGlobalTestEnvironment(new ManagedScreen);
const auto* g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment("reader_pageview_sizes_window_tests"));

constexpr uint32_t kSkin = 0x1E1EC8;

kvrfixture::Page MakePage(int width, int height, uint32_t seed) {
    kvrfixture::Page page;
    page.djvu = kvrfixture::MakeDjvuPage(width, height, kvrfixture::PageKind::kColour, seed);
    page.thumbnail = kvrfixture::MakeDjvuPage(width / 4, height / 4, kvrfixture::PageKind::kColour, seed);
    page.width = static_cast<uint16_t>(width);
    page.height = static_cast<uint16_t>(height);
    return page;
}

}  // namespace

TEST(PageViewSizesWindow, ALandscapePageAmongPortraitOnesIsDrawnUnsquashed) {
    ASSERT_TRUE(WindowManagerRunning());
    kvrfixture::TempDir dir;
    kvrfixture::Book book;
    for (int p = 0; p < 6; ++p) book.pages.push_back(p == 2 ? MakePage(640, 400, 11) : MakePage(300, 400, 5 + p));
    book.default_view.present = 1;
    book.default_view.flags = 3;  // single page, fit page
    const std::string path = doctest::WriteBook(dir, "plates.kvr", book);
    BookWindow window;
    ASSERT_TRUE(window.Open(path, "plates", wxSize(900, 700)));
    window.UseSkin(kSkin, "blue");
    C2DViewerView* view = window.view;
    ASSERT_TRUE(window.ShowOpened());
    CPageViewCore& core = window.Core();
    ASSERT_TRUE(window.ThumbnailsIn(6));
    core.m_viewSetting.nOption[1] = 0;  // page changes without the turn animation
    for (int mode : {3, 1}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        core.SetViewMode(mode);
        core.SetZoomChoice(0);
        core.GotoPage(2, false);
        ASSERT_TRUE(core.m_mapPageRect.count(2));
        // Drawn from its own picture at the fitted size, not a stand-in stretched.
        ASSERT_TRUE(window.ShowsSharp(2));
        ASSERT_TRUE(Settle());  // that paint is on the screen
        const PageFit fit = core.FitOf(2);
        const ViewRect slot = fit.Slot(), r = fit.Shown();
        // The slot is the first page's shape; the page shows at its own 16:10.
        EXPECT_NEAR(static_cast<double>(slot.width) / slot.height, 0.75, 0.01);
        ASSERT_FALSE(fit.FillsSlot());
        EXPECT_EQ(r.width, slot.width);
        EXPECT_NEAR(static_cast<double>(r.width) / r.height, 1.6, 0.02);
        const gfx::Image shot = Shot(view);
        ASSERT_FALSE(shot.empty());
        const gfx::Image rendered = RenderPage(path, 2, r.width, dir.path());
        ASSERT_FALSE(rendered.empty());
        EXPECT_NEAR(rendered.height(), r.height, 1);
        // The page's inner part matches the book's rendering at the page's own shape: an RMS of
        // the channels' differences of at most 3 %.
        const PageComparison same = ComparePage(shot, rendered, r, core.GetViewRect(true), 30);
        ASSERT_GT(same.samples, 3000);
        EXPECT_LE(same.rms, 0.03);
        // At each fitted corner, just inside: the page (its own pixels, within 40 a channel
        // where no fold shade lies over them); just outside, above or below: the skin.
        struct Corner {
            int x, y, outsideY;
        };
        const int in = 4;
        for (const Corner& c : {Corner{r.x + in, r.y + in, r.y - 6}, Corner{r.x + r.width - 1 - in, r.y + in, r.y - 6},
                                Corner{r.x + in, r.y + r.height - 1 - in, r.y + r.height + 6},
                                Corner{r.x + r.width - 1 - in, r.y + r.height - 1 - in, r.y + r.height + 6}}) {
            SCOPED_TRACE(testing::Message() << "corner " << c.x << "," << c.y);
            EXPECT_GT(Distance(At(shot, c.x, c.y), kSkin), 60) << std::hex << At(shot, c.x, c.y);
            // The fold shade: along the top of a single page, along the inner side in a spread.
            const bool rightPage = core.m_nCurPage == 2;
            const bool shaded = mode == 3 ? c.y < r.y + 20 : rightPage ? c.x < r.x + 20 : c.x > r.x + r.width - 30;
            if (!shaded) {
                EXPECT_LE(Distance(At(shot, c.x, c.y), gfx::rgb_of(rendered.pixel(c.x - r.x, c.y - r.y))), 40)
                    << std::hex << At(shot, c.x, c.y) << " vs " << gfx::rgb_of(rendered.pixel(c.x - r.x, c.y - r.y));
            }
            ASSERT_GT(c.outsideY, slot.y);
            ASSERT_LT(c.outsideY, slot.y + slot.height);
            EXPECT_LE(Distance(At(shot, c.x, c.outsideY), kSkin), 3) << std::hex << At(shot, c.x, c.outsideY);
        }
        // A portrait page still fills its slot.
        const int other = mode == 1 ? (core.m_mapPageRect.count(1) ? 1 : 3) : -999;
        if (other != -999) {
            ASSERT_TRUE(core.m_mapPageRect.count(other));
            const ViewRect s = core.m_mapPageRect[other];
            EXPECT_TRUE(core.FitOf(other).FillsSlot());
            EXPECT_GT(Distance(At(shot, s.x + s.width / 2, s.y + 8), kSkin), 60);
        }
    }
}
