// The page view's input in a real window on a real book, played by xdotool on a display of its
// own with a window manager: a click, a key and a held button turn pages, the wheel zooms, a
// drag moves the view, a text drag and a captured area reach the clipboard, an internal link
// leads to its anchor's page and a right click opens the context menu. Screenshots are checked
// by pixel probes.
#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/popupwin.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "doclib/lbf_object.h"
#include "reader/document/tests/doc_test_support.h"
#include "reader/pageview/tests/view_test_support.h"
#include "reader/pageview/tests/window_test_support.h"
#include "reader/ui/wx_clipboard.h"
#include "reader/web/web_service_client.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/kvrfixture/writer.h"
#include "testing/testweb/recording_server.h"
#include "testing/window_test_support.h"

using namespace viewtest;

namespace {

// Its own display with openbox on it, started before wx: focus, stacking and the clipboard
// behave as on a desktop.
ManagedDisplay* g_display = nullptr;
const auto* g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment("reader_pageview_window_tests", [] {
    g_display = new ManagedDisplay("1280x900x24");
    ASSERT_FALSE(g_display->Display().empty()) << g_display->Error();
    setenv("DISPLAY", g_display->Display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
}));

// A point of the view on the screen, for xdotool.
wxPoint On(C2DViewerView* view, int x, int y) { return view->ClientToScreen(wxPoint(x, y)); }

std::string ClipboardText() {
    wxClipboardLocker lock(wxTheClipboard);
    if (!lock) return {};
    wxTextDataObject data;
    if (!wxTheClipboard->GetData(data)) return {};
    return data.GetText().ToStdString(wxConvUTF8);
}

// A popup of the view (the link and page tooltips) is up, or still on the display.
bool TipShown(C2DViewerView* view) {
    for (wxWindow* child : view->GetChildren())
        if (dynamic_cast<wxPopupWindow*>(child) && (child->IsShown() || ShownOnDisplay(child))) return true;
    return false;
}

// How far the shown page is from the book's own rendering of `page` (root mean square, 0-1).
double PageDistance(const gfx::Image& shot, const ViewRect& r, const ViewRect& area, const std::string& book,
                    int page, const std::string& folder) {
    const gfx::Image rendered = RenderPage(book, page, r.width, folder);
    if (rendered.empty()) return 1.0;
    const PageComparison c = ComparePage(shot, rendered, r, area, 20);
    return c.samples > 1000 ? c.rms : 1.0;
}

// The view at rest: no turn or jump playing (they run on the view's timers), and what the
// last step set off handled.
::testing::AssertionResult AtRest(CPageViewCore& core) {
    if (auto ended = PumpUntil([&] { return !core.m_bTurnAnimation && !core.m_bJumpAnimation; }, 15s); !ended)
        return ended << " (an animation still playing)";
    return Settle();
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

    auto recording = std::make_unique<RecordingFrame>();
    recording->settings.nOption[1] = 1;  // pages turn over as they do for a reader
    const RecordingFrame* seen = recording.get();
    BookWindow window;
    ASSERT_TRUE(window.Open(path, "page input", wxSize(640, 480), std::move(recording)));
    C2DViewerView* view = window.view;
    ASSERT_TRUE(window.ShowOpened());
    CPageViewCore& core = window.Core();
    // The text layer is found by the first-page poll.
    ASSERT_TRUE(PumpUntil([&] { return core.m_bFirstPageReady; }, 20s));
    ASSERT_TRUE(window.ThumbnailsIn(8));
    core.GotoPage(0, false);
    ASSERT_TRUE(AtRest(core));
    ASSERT_EQ(core.m_nCurPage, 0);
    const ViewRect page = core.m_mapPageRect.at(0);
    const wxPoint centre = On(view, page.x + page.width / 2, page.y + page.height * 3 / 4);

    // A click on the page turns it; a key turns the next; the pointer stays over the view.
    Xdo({"mousemove", centre, "click", 1});
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntil([&] { return core.m_nCurPage == 1; }, 15s));
    // A key as the window gets it from the keyboard.
    wxKeyEvent next(wxEVT_KEY_DOWN);
    next.m_keyCode = WXK_PAGEDOWN;
    next.SetEventObject(view);
    view->GetEventHandler()->ProcessEvent(next);
    ASSERT_TRUE(PumpUntil([&] { return core.m_nCurPage == 2; }, 15s));
    // Held still: after 2 s pages turn every 100 ms until the button comes up.
    PastDoubleClickTime(clicked);  // this press is a press of its own
    Xdo({"mousedown", 1});
    const bool held = static_cast<bool>(PumpUntil([&] { return core.m_nCurPage >= 4; }, 15s));
    Xdo({"mouseup", 1});
    ASSERT_TRUE(held);
    // The release handled, and the turn it may have found playing ended.
    ASSERT_TRUE(PumpUntil([&] { return !core.m_bLButtonDown; }, 15s));
    ASSERT_TRUE(AtRest(core));
    const int afterHold = core.m_nCurPage;
    // The release stopped the turns: nothing is left to turn another page.
    EXPECT_FALSE(view->IsTimerRunning(pageview::kTimerHoldTurn)) << "the held turns' timer outlived the release";
    ASSERT_TRUE(AtRest(core));
    EXPECT_EQ(core.m_nCurPage, afterHold);

    // The wheel zooms.
    core.GotoPage(1, false);
    ASSERT_TRUE(AtRest(core));
    const float fit = core.m_fZoom;
    Xdo({"click", 4});
    ASSERT_TRUE(PumpUntil([&] { return core.m_fZoom > fit; }, 15s));
    EXPECT_EQ(core.m_nCurPage, 1);

    // A slow hand drag moves the view by the pointer's way and starts no inertial scroll.
    ASSERT_TRUE(core.OnSetZoom(5, 2.0f));
    view->SyncScrollBars();
    core.m_wndVScrollBar.SetPos(core.m_wndVScrollBar.MaxPos() / 2);
    core.LayoutPages(false);
    view->SyncScrollBars();
    ASSERT_TRUE(Settle());
    const int vpos = core.m_wndVScrollBar.nPos;
    Xdo({"mousemove", On(view, 300, 300), "mousedown", 1});
    ASSERT_TRUE(PumpUntil([&] { return core.m_bLButtonDown; }, 15s));
    for (int i = 1; i <= 4; ++i) {
        Xdo({"mousemove", On(view, 300, 300 - 10 * i)});
        Pump(150);  // paces input like a hand: a slow drag
    }
    ASSERT_TRUE(PumpUntil([&] { return core.m_wndVScrollBar.nPos == vpos + 40; }, 15s))
        << core.m_wndVScrollBar.nPos << " from " << vpos;
    Pump(200);  // paces input like a hand: held still before letting go
    Xdo({"mouseup", 1});
    ASSERT_TRUE(PumpUntil([&] { return !core.m_bLButtonDown; }, 15s));
    EXPECT_FALSE(core.m_bFling);
    EXPECT_EQ(core.m_nCurPage, 1);

    // A text drag over "Hello" is copied as its text.
    ASSERT_TRUE(core.SetZoomChoice(0));
    view->SyncScrollBars();
    ASSERT_TRUE(Settle());
    const ViewRect textPage = core.m_mapPageRect.at(1);
    auto charAt = [&](int index) {
        return On(view, textPage.x + static_cast<int>((40 + 16 * index + 8) * core.m_fZoom),
                  textPage.y + static_cast<int>((60 + 12) * core.m_fZoom));
    };
    core.m_nPointerMode = 1;
    Xdo({"mousemove", charAt(0), "mousedown", 1});
    ASSERT_TRUE(PumpUntil([&] { return core.m_bLButtonDown; }, 15s));
    Xdo({"mousemove", charAt(2)});
    ASSERT_TRUE(Settle());  // the move handled
    Xdo({"mousemove", charAt(4)});
    ASSERT_TRUE(Settle());
    Xdo({"mouseup", 1});
    ASSERT_TRUE(PumpUntil([&] { return !core.m_bLButtonDown; }, 15s));
    EXPECT_EQ(core.SelectedText(), u"Hello");
    ASSERT_TRUE(view->OnViewCommand(57634));
    EXPECT_EQ(ClipboardText(), "Hello");
    // The selection is drawn as a translucent blue band.
    ASSERT_TRUE(Settle());
    const gfx::Image selected = Shot(view);
    const int bx = textPage.x + static_cast<int>((40 + 16 * 2 + 8) * core.m_fZoom);
    const int by = textPage.y + static_cast<int>((60 + 12) * core.m_fZoom);
    const uint32_t inBand = At(selected, bx, by);
    EXPECT_GT(static_cast<int>(inBand & 0xFF), static_cast<int>((inBand >> 16) & 0xFF) + 30) << std::hex << inBand;
    core.m_nPointerMode = 0;
    core.ClearSelection();

    // A captured area goes to the clipboard as a picture of its size.
    core.m_bCaptureMode = true;
    Xdo({"mousemove", On(view, 100, 100), "mousedown", 1});
    ASSERT_TRUE(PumpUntil([&] { return core.m_bLButtonDown; }, 15s));
    Xdo({"mousemove", On(view, 160, 140)});
    ASSERT_TRUE(Settle());  // the move handled
    Xdo({"mousemove", On(view, 220, 180)});
    ASSERT_TRUE(Settle());
    Xdo({"mouseup", 1});
    ASSERT_TRUE(PumpUntil([&] { return !seen->messages.empty() && seen->messages.back().id == 61569; }, 15s));
    core.m_bCaptureMode = false;
    const gfx::Image area = ReadClipboardImage();
    EXPECT_EQ(area.width(), 120);
    EXPECT_EQ(area.height(), 80);

    // The link on the first page shows its colour and leads to its anchor's page.
    core.GotoPage(0, false);
    ASSERT_TRUE(PumpUntil([&] { return !core.m_vecLinkAreas.empty(); }, 15s));
    ASSERT_TRUE(AtRest(core));
    const ViewRect linkArea = core.m_vecLinkAreas[0].screen;
    const gfx::Image before = Shot(view);
    const uint32_t tinted = At(before, linkArea.x + linkArea.width / 2, linkArea.y + 3);
    EXPECT_GT(static_cast<int>(tinted & 0xFF), static_cast<int>((tinted >> 16) & 0xFF) + 30) << std::hex << tinted;
    Xdo({"mousemove", On(view, linkArea.x + linkArea.width / 2, linkArea.y + linkArea.height / 2), "click", 1});
    ASSERT_TRUE(PumpUntil([&] { return core.m_nCurPage == 5; }, 15s));
    EXPECT_TRUE(seen->messages.empty() || seen->messages.back().id == 61569);
    // The anchor's page is what the window shows, once decoded sharp.
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard lock(core.m_csRefresh);
        auto it = core.m_mapRefresh.find(5);
        return core.m_mapDrawnPages.count(5) && it != core.m_mapRefresh.end() && it->second == 0;
    }, 15s));
    // The link's tooltip stands over the page for its second after the click; the page is
    // compared once it has gone from the display.
    ASSERT_TRUE(PumpUntil([&] { return !TipShown(view); }, 15s));
    ASSERT_TRUE(Settle());  // the page painted again where the tip stood
    EXPECT_LE(PageDistance(Shot(view), core.m_mapPageRect.at(5), core.GetViewRect(true), path, 5, dir.path()), 0.03);
    EXPECT_GT(PageDistance(Shot(view), core.m_mapPageRect.at(5), core.GetViewRect(true), path, 4, dir.path()), 0.03);

    // A right click opens the context menu.
    std::vector<CPageViewCore::ContextMenu> menus;
    std::atomic<bool> menuAsked = false, menuClosed = false;
    auto track = core.m_inputActions.trackMenu;
    core.m_inputActions.trackMenu = [&](const CPageViewCore::ContextMenu& m, int x, int y) {
        menus.push_back(m);
        menuAsked = true;
        track(m, x, y);
        menuClosed = true;
    };
    // Away from the menu on the desktop beside the window, where a click that comes while the
    // menu does not take clicks yet changes nothing.
    const wxPoint menuAt = On(view, 200, 200), away = OnScreen(window.frame) + wxPoint(640 + 200, 480 + 100);
    const wxPoint corner = view->ClientToScreen(wxPoint(200, 200));
    // How many points below and right of the click differ between the screen and the page.
    const auto differingFrom = [corner](const gfx::Image& screen, const gfx::Image& page) {
        int differing = 0;
        for (int dy = 5; dy < 60; dy += 5)
            for (int dx = 5; dx < 60; dx += 5)
                if (Distance(At(screen, corner.x + dx, corner.y + dy), At(page, 200 + dx, 200 + dy)) > 20)
                    ++differing;
        return differing;
    };
    ASSERT_TRUE(Settle());
    const gfx::Image pageBefore = Shot(view);
    ASSERT_FALSE(pageBefore.empty());
    // While the menu holds the window's events, a second hand shoots the screen once the menu
    // is on it (or after 15 s) and then clicks away from the menu, which closes it again. The
    // toolkit's menu lets a click away pass for a moment after it opens: the hand clicks again
    // until the menu has gone.
    gfx::Image shown;
    std::thread hand([&shown, &menuAsked, &menuClosed, &differingFrom, &pageBefore, away] {
        const auto until = std::chrono::steady_clock::now() + 15s;
        do {
            if (menuAsked) {
                shown = ScreenShot();
                if (differingFrom(shown, pageBefore) > 20) break;
            }
            std::this_thread::sleep_for(20ms);  // between two looks at the screen
        } while (std::chrono::steady_clock::now() < until);
        const auto closing = std::chrono::steady_clock::now() + 30s;
        while (!menuClosed && std::chrono::steady_clock::now() < closing) {
            RunXdotool({"mousemove", away, "click", 1});
            for (int i = 0; i < 15 && !menuClosed; ++i) std::this_thread::sleep_for(20ms);  // a look at the menu
        }
    });
    Xdo({"mousemove", menuAt, "click", 3});
    const bool opened = static_cast<bool>(PumpUntil([&] { return !menus.empty(); }, 15s));
    hand.join();
    ASSERT_TRUE(opened);
    EXPECT_EQ(menus[0].subMenu, 0);
    ASSERT_FALSE(shown.empty());
    ASSERT_TRUE(Settle());  // the menu gone from the page
    const gfx::Image pageOnly = Shot(view);
    // Below and right of the click the menu covers the page.
    EXPECT_GT(differingFrom(shown, pageOnly), 20);
}

// Reading time on a clock the test moves: each page keeps the seconds spent on it while keys
// turn the pages (in the document and in an exported annotation file), the panel's texts follow, a pause behind another book adds nothing, and the
// closed book holds the total and its last page.
TEST(PageViewInputWindow, PagesKeepTheirReadingSecondsAndTheBookItsTotal) {
    constexpr int64_t kOpened = 1797000000;
    kvrfixture::TempDir dir;
    kvrfixture::Book book;
    for (int i = 0; i < 6; ++i) {
        kvrfixture::Page page;
        page.djvu = kvrfixture::MakeDjvuPage(300, 400, kvrfixture::PageKind::kColour, 60 + i);
        page.thumbnail = kvrfixture::MakeDjvuPage(75, 100, kvrfixture::PageKind::kColour, 60 + i);
        page.width = 300, page.height = 400;
        book.pages.push_back(page);
    }
    book.default_view.present = 1;
    book.default_view.flags = 3;  // single page, fit page
    // Read before for 100 s, first three days ago; resumes at page 0.
    book.reading_time = {18, static_cast<int32_t>(kOpened - 3 * 86400), 100, 0, true};
    // A bookmark, so the book has annotations to export.
    kvrfixture::Bookmark mark;
    mark.page = 4;
    mark.text = u"mark";
    mark.text.push_back(u'\0');
    mark.rect = {10, 10, 40, 40};
    book.annotations.bookmarks.push_back(mark);
    const std::string path = doctest::WriteBook(dir, "time.kvr", book);
    const std::string exported = dir.path() + "/time.kva";

    // The export's file and page choices, answered as a user would: this file, every page.
    struct ExportingFrame : doctest::RecordingFrame {
        std::string file;
        std::string ChooseAnnotationFile(const std::string&) override { return file; }
        bool ChoosePageRange(int count, std::vector<int>& pages) override {
            for (int p = 1; p <= count; ++p) pages.push_back(p);
            return true;
        }
    };
    auto exportFrame = std::make_shared<ExportingFrame>();
    exportFrame->file = exported;

    auto clock = std::make_shared<std::atomic<int64_t>>(kOpened);
    {
        BookWindow window;
        window.docFrame = exportFrame;
        window.readingClock = [clock] { return clock->load(); };
        ASSERT_TRUE(window.Open(path, "reading time", wxSize(640, 480)));
        C2DViewerView* view = window.view;
        ASSERT_TRUE(window.ShowOpened());
        CPageViewCore& core = window.Core();
        ASSERT_EQ(core.m_nCurPage, 0);
        auto key = [&](int code, int expected) {
            wxKeyEvent e(wxEVT_KEY_DOWN);
            e.m_keyCode = code;
            e.SetEventObject(view);
            view->GetEventHandler()->ProcessEvent(e);
            return PumpUntil([&] { return core.m_nCurPage == expected; }, 15s);
        };
        *clock += 30;
        ASSERT_TRUE(key(WXK_PAGEDOWN, 1));
        *clock += 20;
        ASSERT_TRUE(key(WXK_SPACE, 2));
        *clock += 5;
        ASSERT_TRUE(key(WXK_PAGEUP, 1));
        EXPECT_EQ(window.doc->GetPageTimeXml(),
                  "\t\t<PageTime page=\"0\" duration=\"30\"/>\n"
                  "\t\t<PageTime page=\"1\" duration=\"20\"/>\n"
                  "\t\t<PageTime page=\"2\" duration=\"5\"/>\n");
        // The exported annotation file carries the same seconds, the total and the page.
        ASSERT_TRUE(window.doc->ExportAnnotations()) << ::testing::PrintToString(exportFrame->messages);
        const std::string kva = kvrfixture::ReadFile(exported);
        EXPECT_NE(kva.find("\t<TimeInfo>\n"
                           "\t\t<StartTime>" + std::to_string(kOpened - 3 * 86400) + "</StartTime>\n"
                           "\t\t<Duration>155</Duration>\n"
                           "\t\t<LastPage>1</LastPage>\n"
                           "\t\t<PageTime page=\"0\" duration=\"30\"/>\n"
                           "\t\t<PageTime page=\"1\" duration=\"20\"/>\n"
                           "\t\t<PageTime page=\"2\" duration=\"5\"/>\n"
                           "</TimeInfo>\n"),
                  std::string::npos)
            << kva;
        // The reading panel's three texts are the document's for the page shown.
        const std::array<std::u16string, 3> texts = window.doc->FormatReadingEstimate(1);
        ASSERT_GE(core.m_szReadingText.size(), 300u);
        for (size_t i = 0; i < 3; ++i) {
            ASSERT_FALSE(texts[i].empty());
            EXPECT_EQ(core.m_szReadingText.substr(i * 100, texts[i].size()), texts[i]) << "text " << i;
        }
        // Another book in front for 20 minutes: nothing gained, in all or on the page.
        *clock += 15;
        window.doc->SetReadingPaused(true);
        *clock += 1200;
        window.doc->SetReadingPaused(false);
        *clock += 10;
        EXPECT_EQ(window.doc->SecondsReadNow(), 100 + 80);
        ASSERT_TRUE(window.doc->PrepareClose());
        EXPECT_EQ(window.doc->GetPageTimeXml(),
                  "\t\t<PageTime page=\"0\" duration=\"30\"/>\n"
                  "\t\t<PageTime page=\"1\" duration=\"45\"/>\n"
                  "\t\t<PageTime page=\"2\" duration=\"5\"/>\n");
    }
    // The closed book: the total of both sessions and the page it was left at.
    auto closed = std::make_unique<CLBFObject>(0);
    closed->SetOpenPause(0);
    closed->SetMessageSink([](const LibraryMessage&) {});
    ASSERT_EQ(closed->Open(path.c_str()), 1);
    const tagUserTimeInfo* record = closed->GetTimeInfo();
    EXPECT_EQ(record->readingSeconds, 180);
    EXPECT_EQ(record->lastPage, 1);
    EXPECT_EQ(record->firstTime, kOpened - 3 * 86400);
}

// Copy as the system clipboard gives it to another program (xclip): a drag over two words of
// a page, whose space reaches under the second word as real text layers' do, copies both; the
// whole book comes with each page on its own line.
TEST(PageViewInputWindow, CopiedTextReachesOtherProgramsWhole) {
    kvrfixture::TempDir dir;
    kvrfixture::Book book;
    for (int i = 0; i < 2; ++i) {
        kvrfixture::Page page;
        page.djvu = kvrfixture::MakeDjvuPage(300, 400, kvrfixture::PageKind::kColour, 30 + i);
        page.thumbnail = kvrfixture::MakeDjvuPage(75, 100, kvrfixture::PageKind::kColour, 30 + i);
        page.width = 300, page.height = 400;
        book.pages.push_back(page);
    }
    book.default_view.present = 1;
    book.default_view.flags = 3;  // single page, fit page
    kvrfixture::TextLayer text;
    kvrfixture::TextPage first;
    first.page_number = 1;
    first.blocks.push_back(kvrfixture::MakeTextBlock(u"Release Copy", 40, 60, 16, 24, 12));
    first.blocks[0].objects[7].width = 16 * 5;  // the space, under all of "Copy"
    text.pages.push_back(first);
    kvrfixture::TextPage second;
    second.page_number = 2;
    second.blocks.push_back(kvrfixture::MakeTextBlock(u"Next", 40, 60, 16, 24, 12));
    text.pages.push_back(second);
    book.text = text;
    const std::string path = doctest::WriteBook(dir, "copy.kvr", book);

    BookWindow window;
    ASSERT_TRUE(window.Open(path, "copy", wxSize(640, 480)));
    C2DViewerView* view = window.view;
    ASSERT_TRUE(window.ShowOpened());
    CPageViewCore& core = window.Core();
    ASSERT_TRUE(PumpUntil([&] { return core.m_bFirstPageReady; }, 20s));
    core.GotoPage(0, false);
    ASSERT_TRUE(AtRest(core));
    ASSERT_EQ(core.m_nCurPage, 0);
    const ViewRect page = core.m_mapPageRect.at(0);
    auto letter = [&](int index) {
        return On(view, page.x + static_cast<int>((40 + 16 * index + 8) * core.m_fZoom),
                  page.y + static_cast<int>((60 + 12) * core.m_fZoom));
    };
    // What another program reads from the clipboard (the reader answers it meanwhile).
    auto clipboard = [] {
        std::string read;
        bool done = false;
        std::thread reader([&] {
            read = RunTool({"xclip", "-o", "-selection", "clipboard"}, {}, 20s).output;
            done = true;
        });
        PumpUntil([&] { return done; }, 25s);
        reader.join();
        return read;
    };

    core.m_nPointerMode = 1;
    Xdo({"mousemove", letter(0), "mousedown", 1});
    ASSERT_TRUE(PumpUntil([&] { return core.m_bLButtonDown; }, 15s));
    Xdo({"mousemove", letter(3)});
    ASSERT_TRUE(Settle());  // the move handled
    Xdo({"mousemove", letter(11)});
    ASSERT_TRUE(Settle());
    Xdo({"mouseup", 1});
    ASSERT_TRUE(PumpUntil([&] { return !core.m_bLButtonDown; }, 15s));
    ASSERT_TRUE(view->OnViewCommand(57634));
    EXPECT_EQ(clipboard(), "Release Copy");

    ASSERT_TRUE(view->OnViewCommand(57642));  // select all
    ASSERT_TRUE(view->OnViewCommand(57634));
    EXPECT_EQ(clipboard(), "Release Copy\nNext");
    core.m_nPointerMode = 0;
}

// A link to "urn://…" on a real page: a click asks the web service (a loopback server here)
// and hands the address it gives to the desktop's opener; with the service gone the click
// shows the refusal once and opens nothing.
TEST(PageViewInputWindow, UrnLinkOpensTheAddressTheServiceGives) {
    kvrfixture::TempDir dir;
    kvrfixture::Book book;
    for (int i = 0; i < 2; ++i) {
        kvrfixture::Page page;
        page.djvu = kvrfixture::MakeDjvuPage(300, 400, kvrfixture::PageKind::kColour, 200 + i);
        page.width = 300, page.height = 400;
        book.pages.push_back(page);
    }
    book.default_view.present = 1;
    book.default_view.flags = 3;  // single page, fit page
    kvrfixture::Link link;
    link.target = u"urn://clip-7";
    link.x = 100, link.y = 150, link.width = 100, link.height = 60;
    link.colour_bytes = {255, 0, 0, 0x80};
    link.page = 0;
    book.links.push_back(link);
    const std::string path = doctest::WriteBook(dir, "urn.kvr", book);

    testweb::RecordingServer service(testweb::Answer::Http(200, "Valid=\"Y\" URL=\"http://127.0.0.1/clip-7.mp4\""));
    auto recording = std::make_unique<RecordingFrame>();
    const RecordingFrame* seen = recording.get();
    BookWindow window;
    ASSERT_TRUE(window.Open(path, "urn link", wxSize(640, 480), std::move(recording)));
    C2DViewerView* view = window.view;
    const std::string host = service.Host();
    view->SetWebClientFactory([host] {
        auto client = std::make_unique<CWebServiceClient>(host, host, false);
        client->SetTimeouts(net::Timeouts{2000, 2000}, 5000);
        return client;
    });
    ASSERT_TRUE(window.ShowOpened());
    CPageViewCore& core = window.Core();
    std::vector<std::string> opened;  // the desktop opener's stand-in
    core.m_inputActions.openWithDesktop = [&opened](const std::string& target) { return opened.push_back(target), true; };
    core.GotoPage(0, false);
    ASSERT_TRUE(PumpUntil([&] { return !core.m_vecLinkAreas.empty(); }, 15s));
    ASSERT_TRUE(AtRest(core));
    const ViewRect area = core.m_vecLinkAreas[0].screen;
    const wxPoint onLink = On(view, area.x + area.width / 2, area.y + area.height / 2);

    Xdo({"mousemove", onLink, "click", 1});
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(PumpUntil([&] { return !opened.empty(); }, 15s));
    EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1/clip-7.mp4"});
    ASSERT_EQ(service.RequestCount(), 1u);
    EXPECT_EQ(service.Requests()[0].body, "guid=clip-7");
    EXPECT_EQ(core.m_nCurPage, 0);  // the click on the link turned no page
    EXPECT_TRUE(seen->messages.empty());

    // The service stopped: both of its hosts refuse.
    service.Stop();
    PastDoubleClickTime(clicked);  // this click is one of its own
    Xdo({"click", 1});
    ASSERT_TRUE(PumpUntil([&] { return !seen->messages.empty(); }, 15s));
    // The click handled whole, and no answer of the service still to come.
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(core.m_bResolvingLink) << "a second ask of the service is under way";
    ASSERT_EQ(seen->messages.size(), 1u);
    EXPECT_EQ(seen->messages[0].id, 61552);
    EXPECT_EQ(opened.size(), 1u);
}
