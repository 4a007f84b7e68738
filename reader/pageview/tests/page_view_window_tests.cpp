// The page view's window on a real book under a display: the opening zoom runs on real
// timers, both 15 px bars appear when the page is zoomed past the window and go at fit page,
// and a resize to 100 px changes nothing. Screenshots are checked by pixel probes.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/scrolbar.h>
#include <wx/utils.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "gfx/codec.h"
#include "testing/kvrfixture/variants.h"
#include "platform/clock.h"
#include "platform/ui_call.h"
#include "reader/dialogs/load_progress_dlg.h"
#include "reader/document/tests/doc_test_support.h"
#include "reader/pageview/tests/view_test_support.h"
#include "reader/pageview/viewer_view.h"

namespace {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "reader_pageview_window_tests";
        static char* argv[] = {name, nullptr};
        wxApp::SetInstance(new wxApp());
        ASSERT_TRUE(wxEntryStart(argc, argv));
        wxTheApp->CallOnInit();
        platform::SetUiDispatcher([](platform::UiTask task) { wxTheApp->CallAfter(std::move(task)); });
    }
    void TearDown() override {
        platform::SetUiDispatcher(nullptr);
        wxEntryCleanup();
    }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

void Pump(int ms) {
    const uint64_t until = platform::NowMs() + ms;
    while (platform::NowMs() < until) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        usleep(10000);
    }
}

// The display's pixels under a window, read back from the X server (in device pixels: twice
// the window's size on a screen of content scale 2).
gfx::Image Shot(wxWindow* w) {
    const double scale = w->GetContentScaleFactor();
    const wxPoint at = w->GetScreenPosition() * scale;
    const wxSize size = w->GetSize() * scale;
    const char* folder = std::getenv("QUORVANE_STATE_DIR");
    const std::string file = std::string(folder ? folder : "/tmp") + "/pageview-shot-" + std::to_string(getpid()) + ".png";
    const std::string command = "import -window root -crop " + std::to_string(size.x) + "x" + std::to_string(size.y) +
                                "+" + std::to_string(at.x) + "+" + std::to_string(at.y) + " +repage " + file;
    if (std::system(command.c_str()) != 0) return {};
    auto image = gfx::read_file(file);
    return image ? std::move(image).value() : gfx::Image();
}

int Distance(uint32_t a, uint32_t b) {
    int most = 0;
    for (int shift : {16, 8, 0})
        most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return most;
}

uint32_t At(const gfx::Image& shot, int x, int y) {
    return shot.empty() || x >= shot.width() || y >= shot.height() ? 0xDEADBEEF : gfx::rgb_of(shot.pixel(x, y));
}

// Takes the window and the book down even when a check stops the test early.
struct Teardown {
    C2DViewerView* view;
    wxFrame* frame;
    C2DViewerDoc* doc;
    ~Teardown() {
        view->DetachDocument();
        frame->Destroy();
        Pump(100);
        doc->OnCloseDocument();
    }
};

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
    auto docFrame = std::make_shared<doctest::RecordingFrame>();
    auto doc = std::make_unique<C2DViewerDoc>(docFrame, nullptr);
    doc->SetLoadWindowFactory([](std::shared_ptr<LoadProgressLink> link) {
        return std::make_unique<CLoadProgressDlg>(nullptr, std::move(link));
    });
    ASSERT_TRUE(doc->OnOpenDocument(path));

    auto* frame = new wxFrame(nullptr, wxID_ANY, "page view", wxPoint(40, 40), wxSize(640, 480), wxBORDER_NONE);
    auto* recording = new RecordingFrame;
    auto* view = new C2DViewerView(frame, doc.get(), std::unique_ptr<IViewFrame>(recording));
    gfx::Image skin = gfx::Image::create(8, 8).value();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) skin.set_pixel(x, y, 0xFF000000u | kSkin);
    view->SetBackgroundSource([&skin] { return C2DViewerView::Background{&skin, "red"}; });
    view->SetSize(0, 0, 640, 480);
    Teardown teardown{view, frame, doc.get()};
    frame->Show();
    Pump(300);
    CPageViewCore& core = *view->Core();
    // The opening zoom grows on 200 ms timers and ends at fit page.
    for (int i = 0; i < 40 && core.m_nOpenZoomStep < 6; ++i) Pump(100);
    ASSERT_EQ(core.m_nOpenZoomStep, 6);
    EXPECT_EQ(core.m_nViewMode, 3);
    EXPECT_EQ(core.m_nZoomChoice, 0);
    auto* vbar = dynamic_cast<wxScrollBar*>(view->FindWindow(pageview::kVScrollBarId));
    auto* hbar = dynamic_cast<wxScrollBar*>(view->FindWindow(pageview::kHScrollBarId));
    ASSERT_TRUE(vbar && hbar);
    EXPECT_FALSE(vbar->IsShown() || hbar->IsShown());
    Pump(200);
    gfx::Image fit = Shot(view);
    ASSERT_FALSE(fit.empty());
    EXPECT_GT(Distance(At(fit, 320, 240), kSkin), 30) << std::hex << At(fit, 320, 240);  // the page
    EXPECT_LE(Distance(At(fit, 632, 240), kSkin), 3) << std::hex << At(fit, 632, 240);   // beside it
    EXPECT_LE(Distance(At(fit, 5, 240), kSkin), 3) << std::hex << At(fit, 5, 240);
    EXPECT_LE(Distance(At(fit, 632, 472), kSkin), 3) << std::hex << At(fit, 632, 472);

    // Zoomed past the window: both bars, each 15 px shorter for the other, and the corner.
    core.m_fZoom = 3.0f;
    ASSERT_TRUE(core.SetZoomChoice(5));
    Pump(300);
    ASSERT_TRUE(vbar->IsShown() && hbar->IsShown());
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
    Pump(200);
    EXPECT_FLOAT_EQ(core.m_fZoom, zoom);
    EXPECT_EQ(core.m_wndVScrollBar.nMax, before.nMax);
    EXPECT_EQ(core.m_wndVScrollBar.nPage, before.nPage);

    // Back to the window's size and fit page: the bars go again.
    view->SetSize(0, 0, 640, 480);
    ASSERT_TRUE(core.SetZoomChoice(0));
    Pump(300);
    EXPECT_FALSE(vbar->IsShown() || hbar->IsShown());
    gfx::Image again = Shot(view);
    EXPECT_LE(Distance(At(again, 632, 240), kSkin), 3) << std::hex << At(again, 632, 240);

}

// Every page mode shows the page sharp once decoded: its area on the screen matches the
// book's own rendering of that page at that width.
TEST(PageViewWindow, PagesMatchTheBooksRenderingInEveryMode) {
    kvrfixture::TempDir dir;
    const std::string path = doctest::WriteBook(dir, "sample.kvr", kvrfixture::SampleBook(6));
    auto docFrame = std::make_shared<doctest::RecordingFrame>();
    auto doc = std::make_unique<C2DViewerDoc>(docFrame, nullptr);
    doc->SetLoadWindowFactory([](std::shared_ptr<LoadProgressLink> link) {
        return std::make_unique<CLoadProgressDlg>(nullptr, std::move(link));
    });
    ASSERT_TRUE(doc->OnOpenDocument(path));
    auto* frame = new wxFrame(nullptr, wxID_ANY, "pages", wxPoint(40, 40), wxSize(900, 700), wxBORDER_NONE);
    auto* view = new C2DViewerView(frame, doc.get());
    view->SetSize(0, 0, 900, 700);
    Teardown teardown{view, frame, doc.get()};
    frame->Show();
    Pump(300);
    CPageViewCore& core = *view->Core();
    for (int i = 0; i < 40 && core.m_nOpenZoomStep < 6; ++i) Pump(100);
    ASSERT_EQ(core.m_nOpenZoomStep, 6);
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    ASSERT_TRUE(bin);
    // The book's thumbnails are in (the loader fetches them in the background).
    bool thumbnails = false;
    for (int i = 0; i < 100 && !thumbnails; ++i) {
        thumbnails = true;
        for (int p = 0; p < 6; ++p) thumbnails = thumbnails && doc->GetThumbnailImage(p) != nullptr;
        if (!thumbnails) Pump(100);
    }
    ASSERT_TRUE(thumbnails);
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
        Pump(100);
        // Sharp: drawn from the page's own picture at its size.
        bool sharp = false;
        for (int i = 0; i < 100 && !sharp; ++i) {
            Pump(100);
            std::lock_guard lock(core.m_csRefresh);
            auto it = core.m_mapRefresh.find(page);
            sharp = core.m_mapDrawnPages.count(page) && it != core.m_mapRefresh.end() && it->second == 0;
        }
        ASSERT_TRUE(sharp);
        Pump(200);
        const ViewRect r = core.m_mapPageRect[page];
        const std::string out = dir.path() + "/page" + std::to_string(mode) + ".png";
        const std::string command = std::string(bin) + "/kvrdump " + path + " --render " + std::to_string(page) +
                                    " --width " + std::to_string(r.width) + " --out " + out + " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        auto rendered = gfx::read_file(out);
        ASSERT_TRUE(rendered);
        const gfx::Image shot = Shot(view);
        ASSERT_FALSE(shot.empty());
        // The page's inner part on the screen (clear of the fold shade and the outline).
        const ViewRect area = core.GetViewRect(true);
        double sum = 0;
        long count = 0;
        for (int y = std::max(r.y, area.y) + 30; y < std::min(r.y + r.height, area.y + area.height) - 30; y += 2)
            for (int x = std::max(r.x, area.x) + 30; x < std::min(r.x + r.width, area.x + area.width) - 30; x += 2) {
                const int px = x - r.x, py = y - r.y;
                if (py >= rendered.value().height()) continue;
                const uint32_t a = At(shot, x, y), b = gfx::rgb_of(rendered.value().pixel(px, py));
                for (int shift : {16, 8, 0}) {
                    const double d = (static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) / 255.0;
                    sum += d * d;
                    ++count;
                }
            }
        ASSERT_GT(count, 3000);
        EXPECT_LE(std::sqrt(sum / count), 0.03);
        // The first paint already showed as much ink as the page has (within a half).
        int inkFirst = 0, inkBook = 0, samples = 0;
        for (int y = std::max(firstRect.y, area.y) + 30; y < std::min(firstRect.y + firstRect.height, area.y + area.height) - 30; y += 3)
            for (int x = std::max(firstRect.x, area.x) + 30; x < std::min(firstRect.x + firstRect.width, area.x + area.width) - 30; x += 3) {
                const int px = x - firstRect.x, py = y - firstRect.y;
                if (px >= rendered.value().width() || py >= rendered.value().height()) continue;
                ++samples;
                if (Distance(At(first, x, y), 0xFFFFFF) > 20) ++inkFirst;
                if (Distance(gfx::rgb_of(rendered.value().pixel(px, py)), 0xFFFFFF) > 20) ++inkBook;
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
    auto docFrame = std::make_shared<doctest::RecordingFrame>();
    auto doc = std::make_unique<C2DViewerDoc>(docFrame, nullptr);
    doc->SetLoadWindowFactory([](std::shared_ptr<LoadProgressLink> link) {
        return std::make_unique<CLoadProgressDlg>(nullptr, std::move(link));
    });
    ASSERT_TRUE(doc->OnOpenDocument(path));
    auto* frame = new wxFrame(nullptr, wxID_ANY, "print", wxPoint(40, 40), wxSize(640, 480), wxBORDER_NONE);
    auto* view = new C2DViewerView(frame, doc.get());
    view->SetSize(0, 0, 640, 480);
    Teardown teardown{view, frame, doc.get()};
    frame->Show();
    Pump(300);
    const double scale = view->GetContentScaleFactor();
    if (const char* forced = std::getenv("GDK_SCALE")) ASSERT_EQ(scale, std::atof(forced));
    CPageViewCore& core = *view->Core();
    for (int i = 0; i < 40 && core.m_nOpenZoomStep < 6; ++i) Pump(100);
    ASSERT_EQ(core.m_nOpenZoomStep, 6);
    core.GotoPage(2, false);
    const int shown = core.m_nCurPage;
    bool sharp = false;
    for (int i = 0; i < 150 && !sharp; ++i) {
        Pump(100);
        std::lock_guard lock(core.m_csRefresh);
        auto it = core.m_mapRefresh.find(shown);
        sharp = core.m_mapDrawnPages.count(shown) && it != core.m_mapRefresh.end() && it->second == 0;
    }
    ASSERT_TRUE(sharp) << "the page was never drawn from its own picture";
    ASSERT_TRUE(core.m_pBackBuffer);
    EXPECT_EQ(core.m_pBackBuffer->pixel_width(), static_cast<int>(640 * scale));
    Pump(200);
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
    auto docFrame = std::make_shared<doctest::RecordingFrame>();
    auto doc = std::make_unique<C2DViewerDoc>(docFrame, nullptr);
    doc->SetLoadWindowFactory([](std::shared_ptr<LoadProgressLink> link) {
        return std::make_unique<CLoadProgressDlg>(nullptr, std::move(link));
    });
    ASSERT_TRUE(doc->OnOpenDocument(path));
    auto* frame = new wxFrame(nullptr, wxID_ANY, "turn", wxPoint(40, 40), wxSize(1000, 700), wxBORDER_NONE);
    auto* view = new C2DViewerView(frame, doc.get());
    constexpr uint32_t kTurnSkin = 0xC81EC8;
    gfx::Image skin = gfx::Image::create(8, 8).value();
    skin.fill(0xFF000000u | kTurnSkin);
    view->SetBackgroundSource([&skin] { return C2DViewerView::Background{&skin, "magenta"}; });
    view->SetSize(0, 0, 1000, 700);
    Teardown teardown{view, frame, doc.get()};
    frame->Show();
    Pump(300);
    CPageViewCore& core = *view->Core();
    for (int i = 0; i < 40 && core.m_nOpenZoomStep < 6; ++i) Pump(100);
    ASSERT_EQ(core.m_nOpenZoomStep, 6);
    bool thumbnails = false;
    for (int i = 0; i < 100 && !thumbnails; ++i) {
        thumbnails = true;
        for (int p = 0; p < 8; ++p) thumbnails = thumbnails && doc->GetThumbnailImage(p) != nullptr;
        if (!thumbnails) Pump(100);
    }
    ASSERT_TRUE(thumbnails);
    core.m_viewSetting.nOption[1] = 1;
    for (int mode : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        core.SetViewMode(mode);
        core.SetZoomChoice(3);  // actual size: room around the pages for the raised edges
        core.GotoPage(1, false);
        // The makers prepare the turns of the page on screen once it has painted.
        bool ready = false;
        for (int i = 0; i < 150 && !ready; ++i) {
            Pump(100);
            ready = core.ReadyTurnFrames(true) >= 4;
        }
        ASSERT_TRUE(ready);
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
        for (int i = 0; i < 100 && core.m_bTurnAnimation; ++i) Pump(50);
        EXPECT_FALSE(core.m_bTurnAnimation);
    }
}
