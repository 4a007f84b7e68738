// The page view's input in a real window on a real book, played by xdotool under the display:
// a click, a key and a held button turn pages, the wheel zooms, a drag moves the view, a text
// drag and a captured area reach the clipboard, an internal link leads to its anchor's page
// and a right click opens the context menu. Screenshots are checked by pixel probes.
#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include <cmath>
#include <string>

#include "reader/dialogs/load_progress_dlg.h"
#include "reader/document/tests/doc_test_support.h"
#include "reader/pageview/tests/view_test_support.h"
#include "reader/pageview/tests/window_test_support.h"
#include "reader/shell/wx_clipboard.h"
#include "testing/kvrfixture/writer.h"

using namespace viewtest;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);


void Xdo(const std::string& args) {
    const std::string command = "xdotool " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << args;
}

std::string At(C2DViewerView* view, int x, int y) {
    const wxPoint p = view->ClientToScreen(wxPoint(x, y));
    return std::to_string(p.x) + " " + std::to_string(p.y);
}

std::string ClipboardText() {
    wxClipboardLocker lock(wxTheClipboard);
    if (!lock) return {};
    wxTextDataObject data;
    if (!wxTheClipboard->GetData(data)) return {};
    return data.GetText().ToStdString(wxConvUTF8);
}

// How far the shown page is from the book's own rendering of `page` (root mean square, 0-1).
double PageDistance(const gfx::Image& shot, const ViewRect& r, const ViewRect& area, const std::string& book,
                    int page, const std::string& folder) {
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    if (!bin) return 1.0;
    const std::string out = folder + "/render" + std::to_string(page) + ".png";
    const std::string command = std::string(bin) + "/kvrdump " + book + " --render " + std::to_string(page) +
                                " --width " + std::to_string(r.width) + " --out " + out + " >/dev/null";
    if (std::system(command.c_str()) != 0) return 1.0;
    auto rendered = gfx::read_file(out);
    if (!rendered) return 1.0;
    double sum = 0;
    long count = 0;
    for (int y = std::max(r.y, area.y) + 20; y < std::min(r.y + r.height, area.y + area.height) - 20; y += 2)
        for (int x = std::max(r.x, area.x) + 20; x < std::min(r.x + r.width, area.x + area.width) - 20; x += 2) {
            const int px = x - r.x, py = y - r.y;
            if (px >= rendered.value().width() || py >= rendered.value().height()) continue;
            const uint32_t a = viewtest::At(shot, x, y), b = gfx::rgb_of(rendered.value().pixel(px, py));
            for (int shift : {16, 8, 0}) {
                const double d = (static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) / 255.0;
                sum += d * d;
                ++count;
            }
        }
    return count > 1000 ? std::sqrt(sum / count) : 1.0;
}

}  // namespace

TEST(PageViewInputWindow, PointerKeysWheelClipboardLinksAndMenu) {
    kvrfixture::TempDir dir;
    kvrfixture::Book book;
    for (int i = 0; i < 8; ++i) {
        kvrfixture::Page page;
        page.djvu = kvrfixture::MakeDjvuPage(300, 400, kvrfixture::PageKind::kColour, 100 + i);
        page.thumbnail = kvrfixture::MakeDjvuPage(75, 100, kvrfixture::PageKind::kColour, 100 + i);
        page.width = 300, page.height = 400;
        book.pages.push_back(page);
    }
    book.default_view.present = 1;
    book.default_view.flags = 3;  // single page, fit page
    kvrfixture::TextLayer text;
    for (uint16_t number : {2, 3}) {
        kvrfixture::TextPage p;
        p.page_number = number;
        p.blocks.push_back(kvrfixture::MakeTextBlock(u"Hello world", 40, 60, 16, 24, 12));
        text.pages.push_back(p);
    }
    book.text = text;
    kvrfixture::Link link;
    link.target = u"far";
    link.x = 100, link.y = 150, link.width = 100, link.height = 60;
    link.colour_bytes = {255, 0, 0, 0x80};  // blue, half covering
    link.page = 0;
    book.links.push_back(link);
    kvrfixture::Anchor anchor;
    anchor.name = u"far";
    anchor.x = 150, anchor.y = 200;
    anchor.page = 5;
    book.anchors.push_back(anchor);
    const std::string path = doctest::WriteBook(dir, "input.kvr", book);

    auto docFrame = std::make_shared<doctest::RecordingFrame>();
    auto doc = std::make_unique<C2DViewerDoc>(docFrame, nullptr);
    doc->SetLoadWindowFactory([](std::shared_ptr<LoadProgressLink> l) {
        return std::make_unique<CLoadProgressDlg>(nullptr, std::move(l));
    });
    ASSERT_TRUE(doc->OnOpenDocument(path));
    auto* frame = new wxFrame(nullptr, wxID_ANY, "page input", wxPoint(40, 40), wxSize(640, 480), wxBORDER_NONE);
    auto* recording = new RecordingFrame;
    recording->settings.nOption[1] = 1;  // pages turn over as they do for a reader
    auto* view = new C2DViewerView(frame, doc.get(), std::unique_ptr<IViewFrame>(recording));
    view->SetSize(0, 0, 640, 480);
    Teardown teardown{view, frame, doc.get()};
    frame->Show();
    frame->Raise();
    CPageViewCore& core = *view->Core();
    ASSERT_TRUE(PumpUntil([&] { return core.m_nOpenZoomStep >= 6; }, 15000));
    // The text layer is found by the first-page poll.
    ASSERT_TRUE(PumpUntil([&] { return core.m_bFirstPageReady; }, 20000));
    ASSERT_TRUE(PumpUntil([&] {
        for (int p = 0; p < 8; ++p)
            if (!doc->GetThumbnailImage(p)) return false;
        return true;
    }, 15000));
    core.GotoPage(0, false);
    Pump(300);
    ASSERT_EQ(core.m_nCurPage, 0);
    const ViewRect page = core.m_mapPageRect.at(0);
    const std::string centre = At(view, page.x + page.width / 2, page.y + page.height * 3 / 4);

    // A click on the page turns it; a key turns the next; the pointer stays over the view.
    Xdo("mousemove " + centre + " click 1");
    ASSERT_TRUE(PumpUntil([&] { return core.m_nCurPage == 1; }, 15000));
    // A key as the window gets it from the keyboard.
    wxKeyEvent next(wxEVT_KEY_DOWN);
    next.m_keyCode = WXK_PAGEDOWN;
    next.SetEventObject(view);
    view->GetEventHandler()->ProcessEvent(next);
    ASSERT_TRUE(PumpUntil([&] { return core.m_nCurPage == 2; }, 15000));
    // Held still: after 2 s pages turn every 100 ms until the button comes up.
    Pump(1000);  // well past the double-click time: this press is a press of its own
    Xdo("mousedown 1");
    const bool held = PumpUntil([&] { return core.m_nCurPage >= 4; }, 15000);
    Xdo("mouseup 1");
    ASSERT_TRUE(held);
    Pump(200);
    const int afterHold = core.m_nCurPage;
    Pump(400);
    EXPECT_EQ(core.m_nCurPage, afterHold);  // the release stopped the turns

    // The wheel zooms.
    core.GotoPage(1, false);
    Pump(200);
    const float fit = core.m_fZoom;
    Xdo("click 4");
    ASSERT_TRUE(PumpUntil([&] { return core.m_fZoom > fit; }, 15000));
    EXPECT_EQ(core.m_nCurPage, 1);

    // A slow hand drag moves the view by the pointer's way and starts no inertial scroll.
    ASSERT_TRUE(core.OnSetZoom(5, 2.0f));
    view->SyncScrollBars();
    core.m_wndVScrollBar.SetPos(core.m_wndVScrollBar.MaxPos() / 2);
    core.LayoutPages(false);
    view->SyncScrollBars();
    Pump(200);
    const int vpos = core.m_wndVScrollBar.nPos;
    Xdo("mousemove " + At(view, 300, 300) + " mousedown 1");
    Pump(300);
    for (int i = 1; i <= 4; ++i) {
        Xdo("mousemove " + At(view, 300, 300 - 10 * i));
        Pump(150);
    }
    ASSERT_TRUE(PumpUntil([&] { return core.m_wndVScrollBar.nPos == vpos + 40; }, 15000))
        << core.m_wndVScrollBar.nPos << " from " << vpos;
    Pump(200);
    Xdo("mouseup 1");
    ASSERT_TRUE(PumpUntil([&] { return !core.m_bLButtonDown; }, 15000));
    EXPECT_FALSE(core.m_bFling);
    EXPECT_EQ(core.m_nCurPage, 1);

    // A text drag over "Hello" is copied as its text.
    ASSERT_TRUE(core.SetZoomChoice(0));
    view->SyncScrollBars();
    Pump(300);
    const ViewRect textPage = core.m_mapPageRect.at(1);
    auto charAt = [&](int index) {
        return At(view, textPage.x + static_cast<int>((40 + 16 * index + 8) * core.m_fZoom),
                  textPage.y + static_cast<int>((60 + 12) * core.m_fZoom));
    };
    core.m_nPointerMode = 1;
    Xdo("mousemove " + charAt(0) + " mousedown 1");
    Pump(200);
    Xdo("mousemove " + charAt(2));
    Pump(100);
    Xdo("mousemove " + charAt(4));
    Pump(200);
    Xdo("mouseup 1");
    ASSERT_TRUE(PumpUntil([&] { return !core.m_bLButtonDown; }, 15000));
    EXPECT_EQ(core.SelectedText(), u"Hello");
    ASSERT_TRUE(view->OnViewCommand(57634));
    EXPECT_EQ(ClipboardText(), "Hello");
    // The selection is drawn as a translucent blue band.
    Pump(300);
    const gfx::Image selected = Shot(view);
    const int bx = textPage.x + static_cast<int>((40 + 16 * 2 + 8) * core.m_fZoom);
    const int by = textPage.y + static_cast<int>((60 + 12) * core.m_fZoom);
    const uint32_t inBand = viewtest::At(selected, bx, by);
    EXPECT_GT(static_cast<int>(inBand & 0xFF), static_cast<int>((inBand >> 16) & 0xFF) + 30) << std::hex << inBand;
    core.m_nPointerMode = 0;
    core.ClearSelection();

    // A captured area goes to the clipboard as a picture of its size.
    core.m_bCaptureMode = true;
    Xdo("mousemove " + At(view, 100, 100) + " mousedown 1");
    Pump(100);
    Xdo("mousemove " + At(view, 160, 140));
    Pump(100);
    Xdo("mousemove " + At(view, 220, 180));
    Pump(100);
    Xdo("mouseup 1");
    ASSERT_TRUE(PumpUntil([&] { return !recording->messages.empty() && recording->messages.back().id == 61569; }, 15000));
    core.m_bCaptureMode = false;
    const gfx::Image area = ReadClipboardImage();
    EXPECT_EQ(area.width(), 120);
    EXPECT_EQ(area.height(), 80);

    // The link on the first page shows its colour and leads to its anchor's page.
    core.GotoPage(0, false);
    ASSERT_TRUE(PumpUntil([&] { return !core.m_vecLinkAreas.empty(); }, 15000));
    Pump(300);
    const ViewRect linkArea = core.m_vecLinkAreas[0].screen;
    const gfx::Image before = Shot(view);
    const uint32_t tinted = viewtest::At(before, linkArea.x + linkArea.width / 2, linkArea.y + 3);
    EXPECT_GT(static_cast<int>(tinted & 0xFF), static_cast<int>((tinted >> 16) & 0xFF) + 30) << std::hex << tinted;
    Xdo("mousemove " + At(view, linkArea.x + linkArea.width / 2, linkArea.y + linkArea.height / 2) + " click 1");
    ASSERT_TRUE(PumpUntil([&] { return core.m_nCurPage == 5; }, 15000));
    EXPECT_TRUE(recording->messages.empty() || recording->messages.back().id == 61569);
    // The anchor's page is what the window shows, once decoded sharp.
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard lock(core.m_csRefresh);
        auto it = core.m_mapRefresh.find(5);
        return core.m_mapDrawnPages.count(5) && it != core.m_mapRefresh.end() && it->second == 0;
    }, 15000));
    Pump(300);
    EXPECT_LE(PageDistance(Shot(view), core.m_mapPageRect.at(5), core.GetViewRect(true), path, 5, dir.path()), 0.03);
    EXPECT_GT(PageDistance(Shot(view), core.m_mapPageRect.at(5), core.GetViewRect(true), path, 4, dir.path()), 0.03);

    // A right click opens the context menu.
    std::vector<CPageViewCore::ContextMenu> menus;
    auto track = core.m_inputActions.trackMenu;
    core.m_inputActions.trackMenu = [&](const CPageViewCore::ContextMenu& m, int x, int y) {
        menus.push_back(m);
        track(m, x, y);
    };
    const std::string shotFile = dir.path() + "/menu.png";
    const std::string menuAt = At(view, 200, 200);
    // A click away from it closes it again.
    const std::string background =
        "(sleep 1; import -window root " + shotFile + "; xdotool mousemove " + At(view, 600, 20) + " click 1) >/dev/null 2>&1 &";
    ASSERT_EQ(std::system(background.c_str()), 0);
    Xdo("mousemove " + menuAt + " click 3");
    ASSERT_TRUE(PumpUntil([&] { return !menus.empty(); }, 15000));
    EXPECT_EQ(menus[0].subMenu, 0);
    auto shown = gfx::read_file(shotFile);
    ASSERT_TRUE(shown);
    const wxPoint corner = view->ClientToScreen(wxPoint(200, 200));
    const gfx::Image pageOnly = Shot(view);
    // Below and right of the click the menu covers the page.
    int differing = 0;
    for (int dy = 5; dy < 60; dy += 5)
        for (int dx = 5; dx < 60; dx += 5)
            if (Distance(gfx::rgb_of(shown.value().pixel(corner.x + dx, corner.y + dy)), viewtest::At(pageOnly, 200 + dx, 200 + dy)) > 20)
                ++differing;
    EXPECT_GT(differing, 20);
}
