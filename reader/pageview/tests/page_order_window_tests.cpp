// A right-to-left book on the screen, under a window manager: the keys turn its pages in the
// book's own order (its page 1 first, on the right of a spread), and every page shown is the
// one the book's own rendering (kvrdump --render) says it is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include <wx/listctrl.h>

#include "reader/dialogs/annotation_list_dlg.h"
#include "reader/document/tests/doc_test_support.h"
#include "reader/pageview/tests/view_test_support.h"
#include "reader/pageview/tests/window_test_support.h"
#include "testing/window_test_support.h"

using namespace viewtest;

namespace {

// Its own display with openbox on it, started before wx.
ManagedDisplay* g_display = nullptr;
const auto* g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment("reader_page_order_window_tests", [] {
    g_display = new ManagedDisplay("1280x900x24");
    ASSERT_FALSE(g_display->Display().empty()) << g_display->Error();
    setenv("DISPLAY", g_display->Display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
}));

constexpr uint32_t kFiller = 0xFFFFE6;

// A right-to-left book of `pages` colour pages, each with its own shapes and number; with
// `stroke`, a thick green pen stroke across the middle of the book's page 2.
std::string RightToLeftBook(kvrfixture::TempDir& dir, int pages, bool stroke = false) {
    kvrfixture::Book book;
    for (int i = 0; i < pages; ++i) {
        kvrfixture::Page page;
        page.djvu = kvrfixture::MakeDjvuPage(300, 400, kvrfixture::PageKind::kColour, 21 + i);
        page.thumbnail = kvrfixture::MakeDjvuPage(75, 100, kvrfixture::PageKind::kColour, 21 + i);
        page.width = 300, page.height = 400;
        book.pages.push_back(page);
    }
    book.default_view.present = 1;
    book.default_view.flags = 0x81;  // spread, reflow allowed
    book.default_view.reversal = 1;  // right to left
    if (stroke) book.annotations.scribbles.push_back({2, {{20, 200}, {100, 200}, {180, 200}, {280, 200}}, 1.0f, 0x00FF00, 10});
    return doctest::WriteBook(dir, "rtl" + std::to_string(pages) + ".kvr", book);
}

class Screen {
public:
    Screen(BookWindow& window, const std::string& book, const std::string& folder)
        : m_window(window), m_book(book), m_folder(folder) {}

    void Press(int code) {
        wxKeyEvent e(wxEVT_KEY_DOWN);
        e.m_keyCode = code;
        e.SetEventObject(m_window.view);
        m_window.view->GetEventHandler()->ProcessEvent(e);
        EXPECT_TRUE(Settle());
    }

    // The view page shows the book's page `bookPage` (its own rendering, root mean square of
    // the channels within 0.03) and looks like none of the book's other pages.
    ::testing::AssertionResult Shows(int viewPage, int bookPage, int pages) {
        CPageViewCore& core = m_window.Core();
        if (!m_window.ShowsSharp(viewPage)) return ::testing::AssertionFailure() << "view page " << viewPage << " never sharp";
        if (auto settled = Settle(); !settled) return settled;  // that paint is on the screen
        const ViewRect r = core.m_mapPageRect[viewPage];
        const gfx::Image shot = Shot(m_window.view);
        if (shot.empty()) return ::testing::AssertionFailure() << "no shot";
        for (int page = 0; page < pages; ++page) {
            const std::string key = std::to_string(page) + "@" + std::to_string(r.width);
            if (!m_rendered.count(key)) m_rendered[key] = RenderPage(m_book, page, r.width, m_folder);
            if (m_rendered[key].empty()) return ::testing::AssertionFailure() << "no rendering of page " << page;
            const PageComparison c = ComparePage(shot, m_rendered[key], r, core.GetViewRect(true), 30);
            if (c.samples <= 1000) return ::testing::AssertionFailure() << "view page " << viewPage << " is hardly on the screen";
            if (page == bookPage && c.rms > 0.03)
                return ::testing::AssertionFailure() << "view page " << viewPage << " is " << c.rms << " from book page " << page;
            if (page != bookPage && c.rms <= 0.03)
                return ::testing::AssertionFailure() << "view page " << viewPage << " looks like book page " << page;
        }
        return ::testing::AssertionSuccess();
    }

    // The colour at the middle of a view page's slot.
    uint32_t Middle(int viewPage) {
        CPageViewCore& core = m_window.Core();
        const ViewRect r = core.m_mapPageRect[viewPage];
        return At(ShotWhen(m_window.view, r.x + r.width / 2, r.y + r.height / 2, kFiller), r.x + r.width / 2, r.y + r.height / 2);
    }

private:
    BookWindow& m_window;
    std::string m_book, m_folder;
    std::map<std::string, gfx::Image> m_rendered;
};

}  // namespace

TEST(RightToLeftWindow, KeysTurnThePagesInTheBooksOrderAsTheBookRendersThem) {
    ASSERT_TRUE(std::getenv("QUORVANE_BIN_DIR"));
    ASSERT_TRUE(WindowManagerRunning());
    for (int pages : {3, 4}) {
        SCOPED_TRACE(testing::Message() << pages << " pages");
        kvrfixture::TempDir dir;
        const std::string path = RightToLeftBook(dir, pages);
        BookWindow window;
        ASSERT_TRUE(window.Open(path, "right to left", wxSize(900, 600)));
        ASSERT_TRUE(window.ShowOpened());
        CPageViewCore& core = window.Core();
        core.m_viewSetting.nOption[1] = 0;  // no turn animation: its frames show the pages left
        Screen screen(window, path, dir.path());

        // The spread opens at the front cover; its first spread holds the book's page 1 on the
        // right and page 2 on the left.
        ASSERT_EQ(core.m_nViewMode, 1);
        const int front = core.m_nCurPage;
        screen.Press(WXK_END);
        screen.Press(WXK_HOME);
        EXPECT_EQ(core.m_nCurPage, front);
        screen.Press(WXK_PAGEDOWN);
        int c = core.m_nCurPage;
        EXPECT_TRUE(screen.Shows(c, 0, pages));
        EXPECT_TRUE(screen.Shows(c - 1, 1, pages));
        screen.Press(WXK_SPACE);
        c = core.m_nCurPage;
        EXPECT_TRUE(screen.Shows(c, 2, pages));
        if (pages == 4) EXPECT_TRUE(screen.Shows(c - 1, 3, pages));
        else EXPECT_TRUE(Close(screen.Middle(c - 1), kFiller)) << std::hex << screen.Middle(c - 1);
        screen.Press(WXK_PAGEUP);
        EXPECT_TRUE(screen.Shows(core.m_nCurPage, 0, pages));

        // The single page counts forward from the front cover to the last page.
        core.SetViewMode(3);
        core.SetZoomChoice(0);
        screen.Press(WXK_HOME);
        screen.Press(WXK_RETURN);
        EXPECT_TRUE(screen.Shows(core.m_nCurPage, 0, pages));
        screen.Press(WXK_END);
        EXPECT_TRUE(screen.Shows(core.m_nCurPage, pages - 1, pages));
        screen.Press(WXK_PAGEUP);
        EXPECT_TRUE(screen.Shows(core.m_nCurPage, pages - 2, pages));
    }
}

// The annotation list's Go to on the stroke of the book's page 2 shows the spread that
// carries it, counted from the other end of the book (view page 7 of 10 pages, and of 9,
// where the filler page leads): the stroke is on the screen in that page's place.
TEST(RightToLeftWindow, AnnotationListGoesToTheSpreadCarryingTheStroke) {
    ASSERT_TRUE(WindowManagerRunning());
    for (int pages : {10, 9}) {
        SCOPED_TRACE(testing::Message() << pages << " pages");
        kvrfixture::TempDir dir;
        const std::string path = RightToLeftBook(dir, pages, true);
        BookWindow window;
        ASSERT_TRUE(window.Open(path, "right to left", wxSize(900, 600)));
        ASSERT_TRUE(window.ShowOpened());
        CPageViewCore& core = window.Core();
        core.m_viewSetting.nOption[1] = 0;  // no turn animation
        ASSERT_EQ(core.m_nViewMode, 1);

        auto* list = new CAnnotationListDlg(window.doc.get(), window.frame);
        ASSERT_EQ(list->List()->GetItemCount(), 1);
        list->List()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxCommandEvent go(wxEVT_BUTTON, IDC_ANNOTLIST_GOTO);
        go.SetEventObject(list->FindWindow(IDC_ANNOTLIST_GOTO));
        list->GetEventHandler()->ProcessEvent(go);
        list->Destroy();

        ASSERT_TRUE(window.ShowsSharp(7)) << "view page 7 is not shown; current " << core.m_nCurPage;
        ASSERT_TRUE(Settle());  // that paint is on the screen
        // Green pixels of the stroke in each shown page's place.
        const gfx::Image shot = Shot(window.view);
        std::map<int, int> green;
        for (const auto& [page, drawn] : core.m_mapDrawnPages) {
            (void)drawn;
            const ViewRect r = core.m_mapPageRect[page];
            int n = 0;
            for (int y = std::max(0, r.y); y < std::min(shot.height(), r.y + r.height); ++y)
                for (int x = std::max(0, r.x); x < std::min(shot.width(), r.x + r.width); ++x) {
                    const uint32_t p = At(shot, x, y);
                    n += ((p >> 16) & 0xFF) < 60 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) < 60;
                }
            green[page] = n;
        }
        EXPECT_GT(green[7], 100) << "no stroke where the book's page 2 shows";
        for (const auto& [page, n] : green)
            if (page != 7) {
                EXPECT_EQ(n, 0) << "stroke on view page " << page;
            }
    }
}
