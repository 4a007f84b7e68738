// The paginated reflow view without a window: a book laid out by the real worker (fixed
// measurer: ASCII 8 x 16, space 4 x 16, wider characters 16 x 16), then driven through its
// pages, keys, pointer, search hits and copies, and painted into its back buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "platform/ui_call.h"
#include "reader/document/view_rules.h"
#include "reader/reflow/discrete_view_core.h"
#include "reader/reflow/palette.h"
#include "reader/reflow/tests/reflow_test_support.h"

namespace {

using reflow::CDiscreteReflowViewCore;
using reflow::ReflowKey;
using reflow::TextRect;
using namespace reflow_test;

class Timers : public ITimers {
public:
    void Start(int id, int ms) override { armed[id] = ms; }
    void Kill(int id) override { armed.erase(id); }
    uint64_t Now() const override { return 0; }
    std::map<int, int> armed;
};

class Frame : public IViewFrame {
public:
    void ShowMessage(int id, int, long) override { messages.push_back(id); }
    void ShowPage(int page, int total, int viewMode, bool rtl) override {
        shown = page, shownTotal = total, shownMode = viewMode, shownRtl = rtl;
    }
    void EnablePageButton(int button, bool enable) override { buttons[button] = enable; }
    tagViewModeSetting GetViewModeSetting() const override { return setting; }
    int shown = -1, shownTotal = 0, shownMode = 0;
    bool shownRtl = false;
    std::map<int, bool> buttons;
    std::vector<int> messages;
    tagViewModeSetting setting;
};

// 40 characters a page: "Page NN text" lines, so each of 12 pages fills part of a screen page.
void FillBook(FakeDocument& doc, int pages, bool figures = false, int figurePage = 1) {
    Book book(pages);
    for (int p = 0; p < pages; ++p) {
        std::u16string line = u"Page ";
        line += static_cast<char16_t>(u'A' + p);
        line += u" some words here and more\n";
        book.Text(p, line).Text(p, u"next line of text\n");
        if (figures && p == figurePage) book.Add(p, Figure(60, 40));
    }
    book.Into(doc);
}

class ReflowViewCore : public ::testing::Test {
protected:
    void SetUp() override { m_queue.Install(); }
    void TearDown() override {
        view.reset();
        m_queue.Uninstall();
    }

    // Opens the view on `doc` in a window of w x h and waits for the first layout.
    // The index of the book's last laid-out figure, -1 when it has none.
    int LastFigure() {
        const auto& objects = view->Layout().Objects();
        for (size_t i = objects.size(); i-- > 0;)
            if (reflow::ObjectKind(*objects[i]) == 2) return static_cast<int>(i);
        return -1;
    }
    void Open(int mode, int w = 300, int h = 220, bool withEdge = true) {
        if (withEdge) doc.SetDPI(0, 2400);  // a book edge of some pixels
        doc.SetViewMode(mode);
        view = std::make_unique<CDiscreteReflowViewCore>(&doc, &frame, &timers, measurer, log.Sink());
        auto& a = view->m_actions;
        a.invalidate = [this] { ++invalidations; };
        a.showSliderPages = [this](int count, int current) { sliderCount = count, sliderCurrent = current; };
        a.putText = [this](const std::u16string& text) {
            if (!clipboardOpen) return false;
            clipboard = text;
            return true;
        };
        a.putImage = [this](const gfx::Image& image) {
            if (!clipboardOpen) return false;
            pictureW = image.width(), pictureH = image.height();
            return true;
        };
        a.mouseMode = [this] { return mouseMode; };
        a.annotationTool = [this] { return tool; };
        a.setHasSelection = [this](bool on) { hasSelection = on; };
        a.beginWaitCursor = [this] { ++busyBegun; };
        a.endWaitCursor = [this] { ++busyEnded; };
        a.placeAnnotation = [this](int t, int page, const tagTEXT_OBJDATA*) { placed.push_back({t, page}); };
        view->OnSize(w, h, true);
        view->OnInitialUpdate(mode);
        ASSERT_TRUE(m_queue.DrainUntil(
            [&] {
                if (timers.armed.count(reflow::kTimerEndCalc)) {
                    timers.armed.erase(reflow::kTimerEndCalc);
                    view->OnTimer(reflow::kTimerEndCalc);
                }
                return view->Layout().IsLayoutReady();
            },
            20000));
        view->UpdateGeometry();
    }
    int Screens() { return view->GetScreenPages(); }
    // Runs the posted messages (and the layout's end timer) until a layout run has ended.
    bool DrainLayout() {
        return m_queue.DrainUntil(
            [&] {
                if (timers.armed.count(reflow::kTimerEndCalc)) {
                    timers.armed.erase(reflow::kTimerEndCalc);
                    view->OnTimer(reflow::kTimerEndCalc);
                }
                return view->Layout().IsLayoutReady() && !view->Layout().IsWorkerRunning();
            },
            20000);
    }
    int FirstOf(int screenPage) {
        int first = 0, end = 0;
        view->ScreenPageObjects(screenPage, first, end);
        return first;
    }
    // The client point of laid-out object i on the shown page (mode 6).
    std::pair<int, int> PointOf(int i, bool first = true) {
        const tagTEXT_OBJDATA* o = view->Layout().Objects()[static_cast<size_t>(i)];
        const TextRect t = view->TextRectOf(first);
        return {t.left + o->layoutX + o->layoutWidth / 2, t.top + o->layoutY + o->layoutHeight / 2};
    }

    platform::UiQueue m_queue;
    FakeDocument doc{12};
    Frame frame;
    Timers timers;
    gfx::FixedTextMeasurer measurer;
    LogLines log;
    std::unique_ptr<CDiscreteReflowViewCore> view;
    int invalidations = 0, sliderCount = -1, sliderCurrent = -1, mouseMode = 0, tool = 0;
    int busyBegun = 0, busyEnded = 0;
    int pictureW = 0, pictureH = 0;
    bool hasSelection = false, clipboardOpen = true;
    std::u16string clipboard;
    std::vector<std::pair<int, int>> placed;
};

TEST_F(ReflowViewCore, ScreenPagesInModeSixFollowTheTables) {
    FillBook(doc, 12);
    Open(6);
    const int n = Screens();
    ASSERT_GE(n, 4);
    // The first layout shows the document's page 0.
    EXPECT_EQ(view->GetCurScreenPage(), 0);
    view->GoToScreenPage(2, true);
    EXPECT_EQ(view->GetCurScreenPage(), 2);
    EXPECT_EQ(view->GetPrevScreenPage(), 0);
    EXPECT_EQ(view->Layout().GetFirstShownObject(), FirstOf(2));
    const int page = view->Layout().Objects()[static_cast<size_t>(FirstOf(2))]->pageIndex;
    EXPECT_EQ(doc.GetCurrentPage(), page);
    EXPECT_EQ(frame.shown, page);
    EXPECT_EQ(frame.shownMode, 8);
    EXPECT_EQ(sliderCount, n);
    EXPECT_EQ(sliderCurrent, 3);
    // Past the end (the slider's last step, the command line): the last screen page.
    view->GoToScreenPage(n, true);
    EXPECT_EQ(view->GetCurScreenPage(), n - 1);
    view->GoToScreenPage(n + 40, true);
    EXPECT_EQ(view->GetCurScreenPage(), n - 1);
    EXPECT_FALSE(frame.buttons[3]);  // last page: next and last off
    // Keys: Home, End, Page Up/Down; wheel towards the reader is next.
    view->OnKeyDown(ReflowKey::Home);
    EXPECT_EQ(view->GetCurScreenPage(), 0);
    view->OnKeyDown(ReflowKey::PageUp);  // nothing before the first
    EXPECT_EQ(view->GetCurScreenPage(), 0);
    view->OnKeyDown(ReflowKey::PageDown);
    EXPECT_EQ(view->GetCurScreenPage(), 1);
    view->OnMouseWheel(-120);
    EXPECT_EQ(view->GetCurScreenPage(), 2);
    view->OnMouseWheel(120);
    EXPECT_EQ(view->GetCurScreenPage(), 1);
    view->OnKeyDown(ReflowKey::End);
    EXPECT_EQ(view->GetCurScreenPage(), n - 1);
    view->OnKeyDown(ReflowKey::Space);  // next on the last page stays
    EXPECT_EQ(view->GetCurScreenPage(), n - 1);
    // Document pages: the screen page where each begins.
    for (int p = 0; p < 12; ++p) {
        view->Navigate(1126, p);
        EXPECT_EQ(view->GetCurScreenPage(), view->Layout().PageScreenPage()[static_cast<size_t>(p)]) << p;
        EXPECT_EQ(view->GetCurDocPage(), p);
        EXPECT_EQ(view->PageToScreenPage(p), view->GetCurScreenPage());
    }
    view->Navigate(1126, 500);  // past the book: its last page
    EXPECT_EQ(view->GetCurDocPage(), 11);
    view->Navigate(32783, 0);
    EXPECT_EQ(view->GetCurDocPage(), 0);
    view->Navigate(32785, 0);
    EXPECT_EQ(view->GetCurDocPage(), 1);
    view->Navigate(32787, 0);
    EXPECT_EQ(view->GetCurDocPage(), 11);
    view->Navigate(32784, 0);
    EXPECT_EQ(view->GetCurDocPage(), 10);
    EXPECT_EQ(view->Navigate(99999, 0), 0);
}

TEST_F(ReflowViewCore, SpreadsKeepTheOddRightIndex) {
    FillBook(doc, 12);
    Open(7, 500, 220);
    const int n = Screens();
    ASSERT_GE(n, 4);
    EXPECT_EQ(view->GetCurScreenPage(), 1);
    view->GoToScreenPage(2, true);
    EXPECT_EQ(view->GetCurScreenPage(), 3);
    EXPECT_EQ(view->Layout().GetFirstShownObject(), FirstOf(2));
    view->GoToScreenPage(3, true);
    EXPECT_EQ(view->GetCurScreenPage(), 3);
    view->OnKeyDown(ReflowKey::Down);
    EXPECT_EQ(view->GetCurScreenPage(), 5 <= (n % 2 ? n : n - 1) ? 5 : (n % 2 ? n : n - 1));
    view->OnKeyDown(ReflowKey::End);
    const int lastOdd = n % 2 ? n : n - 1;
    EXPECT_EQ(view->GetCurScreenPage(), lastOdd);
    view->GoToScreenPage(n + 5, true);
    EXPECT_EQ(view->GetCurScreenPage(), lastOdd);
    view->OnKeyDown(ReflowKey::Home);
    EXPECT_EQ(view->GetCurScreenPage(), 1);
    view->OnKeyDown(ReflowKey::Left);  // previous needs at least 2
    EXPECT_EQ(view->GetCurScreenPage(), 1);
}

TEST_F(ReflowViewCore, RightToLeftBookPagesInLayoutOrder) {
    doc.SetLeftToRight(false);
    FillBook(doc, 12);
    doc.SetCurrentPage(0);  // layout order: the book's last page comes first
    Open(6);
    EXPECT_EQ(view->GetCurScreenPage(), 0);
    // A book-order page is mirrored once; a reflow page is taken as it is.
    view->Navigate(1126, 11);
    EXPECT_EQ(view->GetCurDocPage(), 0);
    view->Navigate(1146, 3);
    EXPECT_EQ(view->GetCurDocPage(), 3);
    EXPECT_EQ(doc.GetCurrentPage(), 3);
    // Next document page goes on in layout order.
    view->Navigate(32785, 0);
    EXPECT_EQ(view->GetCurDocPage(), 4);
    view->Navigate(32784, 0);
    EXPECT_EQ(view->GetCurDocPage(), 3);
    // Activation takes the document's page as it is (it is already in this mode's order).
    doc.SetCurrentPage(7);
    view->OnActivateView();
    EXPECT_EQ(view->GetCurDocPage(), 7);
}

TEST_F(ReflowViewCore, SearchHitSelectsItsCharactersOnTheRightScreenPage) {
    FillBook(doc, 12);
    Open(7, 500, 220);
    // A hit on page 9 whose text crosses into page 10 (two blocks).
    int first = -1;
    doc.WithTextLayer([&](const DocTextLayer& layer) {
        const tagTEXT_PAGEOBJECT& page = layer.pages[9];
        const tagTEXT_OBJDATA* last = &page.blocks.back().objects.back();
        for (size_t i = 0; i < layer.objects.size(); ++i)
            if (layer.objects[i] == last) first = static_cast<int>(i) - 3;
    });
    ASSERT_GT(first, 0);
    view->SetHighlight(first, 6);
    ASSERT_EQ(view->GetSelKind(), 1);
    EXPECT_EQ(view->GetSelLast() - view->GetSelFirst(), 5);
    const tagTEXT_OBJDATA* o = view->Layout().Objects()[static_cast<size_t>(view->GetSelFirst())];
    EXPECT_EQ(+o->pageIndex, 9);
    EXPECT_TRUE(hasSelection);
    // The spread shown holds the hit's first object.
    const int screenPage = reflow::ScreenPageOfObject(view->GetSelFirst(), view->Layout().ScreenPageStarts());
    EXPECT_EQ(view->GetCurScreenPage(), screenPage % 2 ? screenPage : screenPage + 1);
    // A hit past the list selects nothing and does not fail.
    view->SetHighlight(1 << 20, 4);
    EXPECT_EQ(view->GetSelKind(), 0);
}

TEST_F(ReflowViewCore, DragSelectionThenCopyAndTheCopiesThatPutNothing) {
    FillBook(doc, 12);
    Open(6);
    mouseMode = 1;
    // Drag from the first character to the fourth of the shown page: "Page".
    const int a = FirstOf(0);
    const auto [x0, y0] = PointOf(a);
    const auto [x1, y1] = PointOf(a + 3);
    view->OnLButtonDown(x0, y0);
    view->OnMouseMove(x1, y1);
    view->OnLButtonUp(x1, y1);
    EXPECT_EQ(view->GetSelFirst(), a);
    EXPECT_EQ(view->GetSelLast(), a + 3);
    EXPECT_TRUE(hasSelection);
    ASSERT_TRUE(view->Copy());
    EXPECT_EQ(clipboard, u"Page");
    // A selection over a line end: the break is one LF.
    view->OnLButtonDown(x0, y0);
    const int lineEnd = a + static_cast<int>(std::u16string(u"Page A some words here and more").size());
    const auto [x2, y2] = PointOf(lineEnd + 2);
    view->OnMouseMove(x2, y2);
    view->OnLButtonUp(x2, y2);
    ASSERT_TRUE(view->Copy());
    EXPECT_EQ(clipboard, u"Page A some words here and more\nne");
    // A clipboard that cannot be opened leaves the selection as it was.
    clipboardOpen = false;
    clipboard.clear();
    EXPECT_FALSE(view->Copy());
    EXPECT_EQ(view->GetSelFirst(), a);
    EXPECT_EQ(view->GetSelLast(), lineEnd + 2);
    clipboardOpen = true;
    // A click at the press point clears the selection.
    view->OnLButtonDown(x0, y0);
    view->OnLButtonUp(x0, y0);
    EXPECT_EQ(view->GetSelKind(), 0);
    EXPECT_FALSE(hasSelection);
    EXPECT_FALSE(view->Copy());
    // Only spaces: nothing goes to the clipboard.
    const int space = a + 4;
    ASSERT_EQ(+view->Layout().Objects()[static_cast<size_t>(space)]->code, u' ');
    const auto [xs, ys] = PointOf(space);
    view->OnLButtonDown(xs, ys);
    view->OnMouseMove(xs + 1, ys);
    view->OnLButtonUp(xs + 1, ys);
    ASSERT_EQ(view->GetSelFirst(), space);
    ASSERT_EQ(view->GetSelLast(), space);
    EXPECT_FALSE(view->Copy());
    EXPECT_TRUE(clipboard.empty());
}

// A figure's picture is made by the render threads: a copy of one not made yet waits for the
// figure-picture notice (busy cursor, nothing decoded or slept on the caller's thread), and
// gives up with a message after its bound.
TEST_F(ReflowViewCore, FigureCopyWaitsForItsPictureAndGivesUpAfterTheBound) {
    FillBook(doc, 12, true);
    Open(6, 300, 320);
    mouseMode = 2;
    const auto& objects = view->Layout().Objects();
    const int figure = LastFigure();
    ASSERT_GE(figure, 0);
    const tagTEXT_OBJDATA* f = objects[static_cast<size_t>(figure)];
    // The document: empty while the picture is being made; `made` makes it ready, handed
    // over once.
    int asks = 0;
    bool made = false;
    view->m_actions.figureImage = [&](const tagTEXT_OBJDATA& o) {
        ++asks;
        EXPECT_EQ(&o, f);
        if (!made) return gfx::Image();
        made = false;
        return std::move(gfx::Image::create(200, 150, gfx::PixelFormat::Argb32)).value();
    };
    view->GoToScreenPage(reflow::ScreenPageOfObject(figure, view->Layout().ScreenPageStarts()), true);
    const auto [x, y] = PointOf(figure);
    view->OnLButtonDown(x, y);
    view->OnLButtonUp(x, y);
    ASSERT_EQ(view->GetSelKind(), 2);
    EXPECT_EQ(view->GetSelFirst(), figure);
    busyBegun = busyEnded = 0;

    // Not made yet: the copy waits, bounded by its timer.
    EXPECT_FALSE(view->Copy());
    EXPECT_TRUE(view->IsCopyPending());
    EXPECT_EQ(timers.armed[reflow::kTimerFigureCopy], reflow::kFigureCopyWaitMs);
    EXPECT_EQ(busyBegun, 1);
    // A paint meanwhile asks for no picture of its own; notices without the picture change
    // nothing.
    const int asked = asks;
    view->Paint();
    EXPECT_EQ(asks, asked);
    view->OnPageNotice(1, 1);
    view->OnPageNotice(1, kFigurePictureMade);
    EXPECT_TRUE(view->IsCopyPending());
    // Never there: the bound ends it with a message, nothing copied, the busy cursor gone.
    view->OnTimer(reflow::kTimerFigureCopy);
    EXPECT_FALSE(view->IsCopyPending());
    EXPECT_EQ(pictureW, 0);
    EXPECT_EQ(frame.messages, std::vector<int>{reflow::kStringFigureNotCopied});
    EXPECT_EQ(busyEnded, 1);

    // Copied again; the figure-picture notice brings the picture, which goes to the clipboard
    // at the laid-out size.
    EXPECT_FALSE(view->Copy());
    ASSERT_TRUE(view->IsCopyPending());
    made = true;
    view->OnPageNotice(1, kFigurePictureMade);
    EXPECT_FALSE(view->IsCopyPending());
    EXPECT_EQ(pictureW, +f->layoutWidth);
    EXPECT_EQ(pictureH, +f->layoutHeight);
    EXPECT_EQ(timers.armed.count(reflow::kTimerFigureCopy), 0u);
    EXPECT_EQ(busyBegun, 2);
    EXPECT_EQ(busyEnded, 2);
    EXPECT_EQ(frame.messages.size(), 1u);
    // The picture handed over is kept: the next paint draws it without asking, and another
    // copy takes it at once.
    const int before = asks;
    view->Paint();
    EXPECT_EQ(asks, before);
    pictureW = pictureH = 0;
    EXPECT_TRUE(view->Copy());
    EXPECT_EQ(pictureW, +f->layoutWidth);
    EXPECT_EQ(busyBegun, 2);
    // A click beside the figure clears the pick.
    view->OnLButtonDown(2, 2);
    view->OnLButtonUp(2, 2);
    EXPECT_EQ(view->GetSelKind(), 0);

    // A closing view drops a waiting copy and its busy cursor. (The kept picture goes once its
    // page is not shown.)
    view->OnKeyDown(ReflowKey::End);
    view->Paint();
    view->GoToScreenPage(reflow::ScreenPageOfObject(figure, view->Layout().ScreenPageStarts()), true);
    view->OnLButtonDown(x, y);
    view->OnLButtonUp(x, y);
    ASSERT_EQ(view->GetSelKind(), 2);
    EXPECT_FALSE(view->Copy());
    ASSERT_TRUE(view->IsCopyPending());
    view->Shutdown();
    EXPECT_FALSE(view->IsCopyPending());
    EXPECT_EQ(busyEnded, 3);
}

TEST_F(ReflowViewCore, InfoPanelClosesByItsBoxAndSelectAllTakesEverything) {
    FillBook(doc, 12);
    Open(6);
    frame.setting.nOption[3] = 1;
    int cleared = -1;
    view->m_actions.clearViewSetting = [&](int field) { cleared = field; };
    view->OnLButtonDown(300, 5);  // outside the box: an ordinary press
    view->OnLButtonUp(300, 5);
    EXPECT_EQ(cleared, -1);
    view->OnLButtonDown(380, 6);
    EXPECT_EQ(cleared, 3);
    // Select all switches to the text pointer; with it the whole layout is selected.
    int pointer = -1;
    view->m_actions.updatePointerModeUI = [&](int m) { pointer = m, mouseMode = m; };
    view->SelectAll();
    EXPECT_EQ(pointer, 1);
    EXPECT_EQ(view->GetSelFirst(), 0);
    EXPECT_EQ(view->GetSelLast(), static_cast<int>(view->Layout().Objects().size()) - 1);
    ASSERT_TRUE(view->Copy());
    EXPECT_EQ(clipboard.substr(0, 6), u"Page A");
    EXPECT_NE(clipboard.find(u"Page L"), std::u16string::npos);
}

TEST_F(ReflowViewCore, AnEmptyLayerAndATinyWindowNeverFail) {
    Book(3).Into(doc);  // pages without text
    Open(6, 300, 220, false);
    EXPECT_EQ(Screens(), 1);
    view->OnKeyDown(ReflowKey::End);
    view->OnKeyDown(ReflowKey::PageDown);
    view->GoToScreenPage(5, true);
    view->SetHighlight(0, 3);
    view->OnLButtonDown(50, 50);
    view->OnLButtonUp(50, 50);
    EXPECT_FALSE(view->Copy());
    EXPECT_NE(view->Paint(), nullptr);
    // A window smaller than the insets paints without negative sizes.
    view->OnSize(5, 8, false);
    gfx::Surface* s = view->Paint();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width(), 5);
}

// --- painting -------------------------------------------------------------------------------------------

struct Probe {
    gfx::Surface& s;
    uint32_t At(int x, int y) {
        s.flush();
        return s.pixel(x, y) & 0xFFFFFF;
    }
    // Pixels in the rectangle that are dark (text, numbers, outlines).
    int Dark(const TextRect& r, uint32_t limit = 0x60) {
        s.flush();
        int n = 0;
        for (int y = std::max(0, r.top); y < std::min(s.height(), r.bottom); ++y)
            for (int x = std::max(0, r.left); x < std::min(s.width(), r.right); ++x) {
                const uint32_t p = s.pixel(x, y);
                n += ((p >> 16) & 0xFF) < limit && ((p >> 8) & 0xFF) < limit && (p & 0xFF) < limit;
            }
        return n;
    }
};

TEST_F(ReflowViewCore, PaintShowsTextFooterEdgesAndSelection) {
    auto red = std::move(gfx::Image::create(48, 600, gfx::PixelFormat::Argb32)).value();
    red.fill(0xFFE01010);
    doc.SetFrustumTexture(4, red);
    doc.SetFrustumTexture(5, red);
    doc.SetTitle("A rather long title of the fixture book that never fits the footer");
    FillBook(doc, 12);
    Open(6, 300, 220);
    view->GoToScreenPage(1, true);
    view->ForceSmoothText(0);
    gfx::Surface* s = view->Paint();
    ASSERT_NE(s, nullptr);
    Probe probe{*s};
    const TextRect text = view->TextRectOf(true);
    const reflow::PageRects pages = view->Pages();
    // The window background above the strip's edge... and the paper inside the page.
    EXPECT_EQ(probe.At(1, 100), 0x5A5A5Au);
    EXPECT_EQ(probe.At(text.left + 5, text.bottom - 2), 0xFFFFFFu);
    // Text in the column.
    EXPECT_GT(probe.Dark({text.left, text.top, text.right, text.top + 20}), 20);
    // The footer: the number right-aligned 15 pixels below the text, the title left of it.
    EXPECT_GT(probe.Dark({text.right - 12, text.bottom + 15, text.right, text.bottom + 28}), 3);
    EXPECT_GT(probe.Dark({text.left, text.bottom + 15, text.left + 60, text.bottom + 28}), 3);
    // Book edges: the read one beside the strip, the remaining one beside the page.
    const auto& edges = view->Edges();
    ASSERT_EQ(edges.size(), 2u);
    ASSERT_GT(edges[1].rect.Width(), 0);
    const uint32_t edge = probe.At(edges[1].rect.left + edges[1].rect.Width() / 2, (edges[1].rect.top + edges[1].rect.bottom) / 2);
    EXPECT_GT((edge >> 16) & 0xFF, 0xA0u) << std::hex << edge;
    EXPECT_LT((edge >> 8) & 0xFF, 0x40u) << std::hex << edge;
    EXPECT_EQ(edges[1].lengths, reflow::ComputeEdgeLengths(48, 600, view->Layout().GetBookEdge()));
    // The top gutter darkens the page's first rows.
    EXPECT_LT(probe.At(text.left + 5, pages.page.top + 1) & 0xFF, 0x70u);
    // A selection paints blue-tinted runs over the selected characters.
    mouseMode = 1;
    const int a = FirstOf(1);
    const auto [x0, y0] = PointOf(a);
    const auto [x1, y1] = PointOf(a + 3);
    view->OnLButtonDown(x0, y0);
    view->OnMouseMove(x1, y1);
    view->OnLButtonUp(x1, y1);
    s = view->Paint();
    Probe after{*s};
    const uint32_t sel = after.At(x0 + 2, y0 + 6);
    EXPECT_GT(sel & 0xFF, ((sel >> 16) & 0xFF) + 0x40) << std::hex << sel;
    // Timer 1008 is armed after a paint.
    EXPECT_EQ(timers.armed[reflow::kTimerPrerender], reflow::kPrerenderDelayMs);
}

// Plain text is drawn a run at a time; every character lands where drawing it alone at its
// laid-out place in its own font and colour puts it: Latin, Hangul, a surrogate pair, a bold
// word, coloured words and a line that wraps. The inked pixels of the page's text may differ
// from those of the characters drawn alone on at most 3% of them.
TEST_F(ReflowViewCore, PlainTextRunsPutEveryCharacterWhereItAloneGoes) {
    Book book(2);
    auto put = [&](const std::u16string& text, int style, int colour) { book.Styled(0, text, 12, colour, style); };
    put(u"Runs of 가나다 ", 0, 0);
    put(u"bold", 4, 0);
    put(u" then", 0, 0);
    put(u"red", 0, 180);
    put(u"blue\n", 0, 5);
    put(u"a long line of plain words x𝄞y that wraps at the page's edge 라마바 and goes on", 0, 0);
    book.Text(1, u"the next page\n");
    book.Into(doc);
    Open(6, 420, 260);
    view->ForceSmoothText(0);
    gfx::Surface* s = view->Paint();
    ASSERT_NE(s, nullptr);
    s->flush();
    const TextRect text = view->TextRectOf(true);
    auto alone = gfx::Surface::create(s->width(), s->height());
    ASSERT_TRUE(alone);
    alone->clear(0xFFFFFFFF);
    int first = 0, end = 0;
    view->ScreenPageObjects(view->GetCurScreenPage(), first, end);
    const auto& objects = view->Layout().Objects();
    int drawn = 0;
    for (int i = first; i < end; ++i) {
        const tagTEXT_OBJDATA& o = *objects[static_cast<size_t>(i)];
        if ((o.flags & 7) != 1 || o.code == 10 || o.code == u' ' || (o.code >= 0xDC00 && o.code <= 0xDFFF)) continue;
        std::u16string one(1, static_cast<char16_t>(o.code));
        if (o.code >= 0xD800 && o.code <= 0xDBFF && i + 1 < end) one += static_cast<char16_t>(objects[static_cast<size_t>(i) + 1]->code);
        reflow::ReflowFontPtr font = view->Layout().GetReflowFont(view->Layout().FontKeyOf(o));
        ASSERT_TRUE(font);
        alone->draw_text(one, font->Spec(), 0xFF000000u | reflow::PaletteColor(o.colour), text.left + o.layoutX,
                         text.top + o.layoutY);
        ++drawn;
    }
    ASSERT_GE(drawn, 40);
    alone->flush();
    auto inked = [](uint32_t p) { return ((p >> 16) & 0xFF) < 0x90 || ((p >> 8) & 0xFF) < 0x90 || (p & 0xFF) < 0x90; };
    int ink = 0, differing = 0;
    for (int y = std::max(0, text.top); y < std::min(s->height(), text.bottom); ++y)
        for (int x = std::max(0, text.left); x < std::min(s->width(), text.right); ++x) {
            const bool want = inked(alone->pixel(x, y)), got = inked(s->pixel(x, y));
            ink += want;
            differing += want != got;
        }
    EXPECT_GT(ink, 300);
    EXPECT_LE(differing, ink * 3 / 100) << "of " << ink << " inked pixels";
    // The red and blue words keep their colours.
    int red = 0, blue = 0;
    for (int y = std::max(0, text.top); y < std::min(s->height(), text.bottom); ++y)
        for (int x = std::max(0, text.left); x < std::min(s->width(), text.right); ++x) {
            const uint32_t p = s->pixel(x, y);
            red += ((p >> 16) & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) < 0x40 && (p & 0xFF) < 0x40;
            blue += (p & 0xFF) > 0xC0 && ((p >> 16) & 0xFF) < 0x40 && ((p >> 8) & 0xFF) < 0x40;
        }
    EXPECT_GT(red, 20);
    EXPECT_GT(blue, 5);
}

// Smooth text made off the UI thread: a jump shows the spread at once with plain text (the
// pixels of a plain paint), the worker's sheets bring a repaint with the pixels of a paint that
// composes smooth text itself, and the spreads a turn shows are made ahead, so that the turn
// composes nothing on this thread.
TEST_F(ReflowViewCore, SmoothTextIsMadeOffThisThreadAndAhead) {
    FillBook(doc, 12);
    auto shot = [&] {
        gfx::Surface* s = view->Paint();
        std::vector<uint32_t> pixels;
        if (!s) return pixels;
        s->flush();
        for (int y = 0; y < s->pixel_height(); ++y) pixels.insert(pixels.end(), s->row(y), s->row(y) + s->pixel_width());
        return pixels;
    };
    Open(7, 500, 260);
    ASSERT_GE(Screens(), 7);
    view->GoToScreenPage(3, true);
    view->ForceSmoothText(0);
    const std::vector<uint32_t> plain = shot();
    view->ForceSmoothText(1);
    const std::vector<uint32_t> smooth = shot();
    ASSERT_FALSE(plain.empty());
    ASSERT_TRUE(plain != smooth) << "smooth text looks the same as plain";

    Open(7, 500, 260);
    view->ComposeSmoothTextAhead(true);
    view->ForceSmoothText(1);
    view->GoToScreenPage(3, true);
    const int repaints = invalidations;
    EXPECT_TRUE(shot() == plain) << "not the plain text at once";
    ASSERT_TRUE(view->WaitSmoothSheets(20000));
    EXPECT_EQ(view->SheetsComposedAhead(), 2);
    EXPECT_TRUE(m_queue.DrainUntil([&] { return invalidations > repaints; }, 5000)) << "no repaint asked for";
    EXPECT_TRUE(shot() == smooth) << "not the smooth text of a paint that composes it";
    // The spreads on either side, asked for once the page stands.
    view->OnTimer(reflow::kTimerPrerender);
    ASSERT_TRUE(view->WaitSmoothSheets(20000));
    EXPECT_EQ(view->SheetsComposedAhead(), 6);
    const int composed = view->SheetsComposed();
    view->OnKeyDown(ReflowKey::PageDown);
    const std::vector<uint32_t> turned = shot();
    EXPECT_EQ(view->SheetsComposed(), composed) << "the turn composed its pages on this thread";
    EXPECT_TRUE(turned != smooth);
    view->OnKeyDown(ReflowKey::PageUp);
    view->OnKeyDown(ReflowKey::PageUp);
    shot();
    EXPECT_EQ(view->SheetsComposed(), composed) << "the turn back composed its pages on this thread";
    // A new layout gives up what was asked for and keeps nothing made for the old one.
    view->OnSize(520, 260, true);
    ASSERT_TRUE(DrainLayout());
    ASSERT_TRUE(view->WaitSmoothSheets(20000));
}

// A spread's two new pages composed at once (one on the helper thread, with its own fonts) look
// as they do composed one after the other here, on every spread of a book of Latin and Korean
// text, turned forward and jumped back.
TEST_F(ReflowViewCore, ASpreadComposedAtOnceLooksAsOneComposedPageByPage) {
    FillBook(doc, 12);
    auto spreads = [&](bool atOnce) {
        Open(7, 500, 260);
        view->ForceSmoothText(0);
        view->ComposeSpreadSheetsAtOnce(atOnce);
        std::vector<std::vector<uint32_t>> shots;
        for (int page : {1, 3, 5, 1}) {
            view->GoToScreenPage(page, true);
            const int before = view->SheetsComposed();
            gfx::Surface* s = view->Paint();
            if (!s) break;
            s->flush();
            std::vector<uint32_t> pixels;
            for (int y = 0; y < s->pixel_height(); ++y) pixels.insert(pixels.end(), s->row(y), s->row(y) + s->pixel_width());
            shots.push_back(std::move(pixels));
            // Both pages composed anew, but for the jump back to a spread still kept.
            EXPECT_EQ(view->SheetsComposed() - before, shots.size() < 4 ? 2 : 0) << "spread at " << page;
        }
        return shots;
    };
    const auto atOnce = spreads(true);
    ASSERT_GE(Screens(), 6);
    const auto oneByOne = spreads(false);
    ASSERT_EQ(atOnce.size(), 4u);
    ASSERT_EQ(oneByOne.size(), 4u);
    for (size_t i = 0; i < atOnce.size(); ++i) EXPECT_TRUE(atOnce[i] == oneByOne[i]) << "spread " << i << " differs";
    EXPECT_TRUE(atOnce[0] != atOnce[1]);
}

// A page once composed is blitted when it is painted again or turned back to; anything its
// pixels come from (the text's smoothing and colour, a new layout) composes it anew.
TEST_F(ReflowViewCore, ComposedPagesAreKeptUntilWhatTheyShowChanges) {
    FillBook(doc, 12);
    Open(7, 500, 260);
    ASSERT_GE(Screens(), 4);
    view->ForceSmoothText(0);
    auto shot = [&] {
        gfx::Surface* s = view->Paint();
        std::vector<uint32_t> pixels;
        if (!s) return pixels;
        s->flush();
        for (int y = 0; y < s->pixel_height(); ++y) pixels.insert(pixels.end(), s->row(y), s->row(y) + s->pixel_width());
        return pixels;
    };
    auto composedBy = [&](const std::function<void()>& change) {
        const int before = view->SheetsComposed();
        change();
        return view->SheetsComposed() - before;
    };
    std::vector<uint32_t> first, again, turned, back;
    EXPECT_EQ(composedBy([&] { first = shot(); }), 2);  // both pages of the spread
    EXPECT_EQ(composedBy([&] { again = shot(); }), 0);
    EXPECT_TRUE(again == first) << "other pixels";
    EXPECT_EQ(composedBy([&] { view->OnKeyDown(ReflowKey::PageDown), turned = shot(); }), 2);
    EXPECT_TRUE(turned != first) << "the same pixels";
    EXPECT_EQ(composedBy([&] { view->OnKeyDown(ReflowKey::PageUp), back = shot(); }), 0);
    EXPECT_TRUE(back == first) << "other pixels";
    // Smooth text, then plain again (that sheet is still kept).
    EXPECT_EQ(composedBy([&] { view->ForceSmoothText(1), again = shot(); }), 2);
    EXPECT_TRUE(again != first) << "the same pixels";
    EXPECT_EQ(composedBy([&] { view->ForceSmoothText(0), again = shot(); }), 0);
    EXPECT_TRUE(again == first) << "other pixels";
    // A text colour set over the book's colours.
    doc.GetReflowSetting()->crText = 0x0000C0;
    EXPECT_EQ(composedBy([&] { view->Layout().ApplyTextSetting(false), again = shot(); }), 2);
    EXPECT_TRUE(again != first) << "the same pixels";
    doc.GetReflowSetting()->crText = -1;
    view->Layout().ApplyTextSetting(false);
    EXPECT_TRUE(shot() == first) << "other pixels";
    // A new layout: of wider line gaps in the same window, then of a taller window. Its pages
    // are composed anew.
    auto relayout = [&](const std::function<void()>& start) {
        start();
        return DrainLayout();
    };
    doc.GetReflowSetting()->nLineGap += 20;
    ASSERT_TRUE(relayout([&] { view->Layout().ApplyTextSetting(true); }));
    view->GoToScreenPage(1, true);
    EXPECT_EQ(composedBy([&] { again = shot(); }), 2);
    EXPECT_TRUE(again != first) << "the same pixels";
    ASSERT_TRUE(relayout([&] { view->OnSize(500, 276, true); }));
    view->GoToScreenPage(1, true);
    EXPECT_EQ(composedBy([&] { shot(); }), 2);
}

// With the page-turn option a jump rolls: frame by frame on timer 1000 the page left is
// squeezed into a band at the top (outlined) over the target, whose area shows below it;
// the book edges show the page left until the last frame. A step, the option off, a new
// layout and the loss of focus play no roll.
TEST_F(ReflowViewCore, AJumpRollsFrameByFrame) {
    FillBook(doc, 12);
    Open(6);
    ASSERT_GE(Screens(), 4);
    view->ForceSmoothText(0);
    frame.setting.nOption[1] = 1;
    auto shot = [&] {
        gfx::Surface* s = view->Paint();
        std::vector<uint32_t> pixels;
        s->flush();
        for (int y = 0; y < s->pixel_height(); ++y) pixels.insert(pixels.end(), s->row(y), s->row(y) + s->pixel_width());
        return pixels;
    };
    const int last = Screens() - 1;
    // The pictures of both pages as a paint shows them without animation.
    frame.setting.nOption[1] = 0;
    view->GoToScreenPage(last, true);
    const std::vector<uint32_t> target = shot();
    view->GoToScreenPage(0, true);
    const std::vector<uint32_t> start = shot();
    const int readBefore = view->Edges()[0].rect.Width();
    EXPECT_FALSE(view->IsRolling());

    frame.setting.nOption[1] = 1;
    view->OnKeyDown(ReflowKey::End);
    ASSERT_TRUE(view->IsRolling());
    const reflow::PageRects pages = view->Pages();
    const TextRect& page = pages.page;
    const int w = view->BackBuffer()->pixel_width();
    auto at = [&](const std::vector<uint32_t>& pixels, int x, int y) { return pixels[static_cast<size_t>(y * w + x)] & 0xFFFFFF; };
    // Frame 0: the page left, whole, with the edges it had.
    std::vector<uint32_t> f = shot();
    EXPECT_EQ(timers.armed[reflow::kTimerRoll], reflow::kRollPeriodMs);
    EXPECT_EQ(view->Edges()[0].rect.Width(), readBefore);
    int same = 0, inside = 0;
    for (int y = page.top + 2; y < page.bottom - 2; y += 3)
        for (int x = page.left + 2; x < page.right - 2; x += 3) ++inside, same += at(f, x, y) == at(start, x, y);
    EXPECT_GT(same, inside * 95 / 100) << "frame 0 shows the page left";
    // Frame 1: a band of two thirds at the top, outlined; the target below it.
    view->OnTimer(reflow::kTimerRoll);
    EXPECT_EQ(view->GetAniFrame(), 1);
    f = shot();
    const int band = reflow::RollBand(1, page.Height());
    EXPECT_EQ(at(f, (page.left + page.right) / 2, page.top + band - 1), 0u) << "the band's outline";
    same = inside = 0;
    for (int y = page.top + band + 2; y < page.bottom - 2; y += 2)
        for (int x = page.left + 2; x < page.right - 2; x += 2) ++inside, same += at(f, x, y) == at(target, x, y);
    EXPECT_EQ(same, inside) << "the target below the band";
    EXPECT_EQ(view->Edges()[0].rect.Width(), readBefore);
    // Frames up to 6, then the roll ends: no timer, the target as painted without animation.
    for (int i = 2; i <= reflow::kRollLastFrame; ++i) {
        view->OnTimer(reflow::kTimerRoll);
        shot();
        EXPECT_TRUE(view->IsRolling());
    }
    EXPECT_GT(view->Edges()[0].rect.Width(), readBefore) << "the last frame shows the new edges";
    view->OnTimer(reflow::kTimerRoll);
    EXPECT_FALSE(view->IsRolling());
    timers.armed.erase(reflow::kTimerRoll);
    EXPECT_TRUE(shot() == target);
    EXPECT_EQ(timers.armed.count(reflow::kTimerRoll), 0u);

    // A step: no roll (the curl needs frames built ahead). The option off: none either.
    view->OnKeyDown(ReflowKey::PageUp);
    EXPECT_FALSE(view->IsRolling());
    frame.setting.nOption[1] = 0;
    view->OnKeyDown(ReflowKey::Home);
    EXPECT_FALSE(view->IsRolling());
    // Losing the focus stops a roll.
    frame.setting.nOption[1] = 1;
    view->Paint();
    view->OnKeyDown(ReflowKey::End);
    ASSERT_TRUE(view->IsRolling());
    view->OnKillFocus();
    EXPECT_FALSE(view->IsRolling());
    EXPECT_EQ(timers.armed.count(reflow::kTimerRoll), 0u);
    // A new layout lands on the page's new screen page without a roll.
    view->OnKeyDown(ReflowKey::Home);
    view->OnKeyDown(ReflowKey::End);
    view->OnKeyDown(ReflowKey::PageUp);
    view->OnKillFocus();
    view->Paint();
    const int before = view->GetCurScreenPage();
    doc.GetReflowSetting()->nLineGap += 20;
    view->Layout().ApplyTextSetting(true);
    ASSERT_TRUE(DrainLayout());
    EXPECT_GT(view->GetCurScreenPage(), before + 1) << "the same text lies further on";
    EXPECT_FALSE(view->IsRolling());
}

// The check after a paint wakes the pre-render thread for the page shown; true once the
// frames of both steps (where there are any) were made for it.
bool MakeCurlFrames(CDiscreteReflowViewCore& view, Timers& timers) {
    view.Paint();
    if (!timers.armed.count(reflow::kTimerPrerender)) return false;
    view.OnTimer(reflow::kTimerPrerender);
    reflow::CCurlPrerenderer* pre = view.Prerenderer();
    return pre && pre->WaitIdle(20000) && pre->PrerenderedPage() == view.GetCurScreenPage() &&
           pre->PrerenderedMode() == view.GetViewMode();
}

TEST_F(ReflowViewCore, AStepCurlsWithFramesMadeAhead) {
    FillBook(doc, 12);
    Open(6);
    ASSERT_GE(Screens(), 4);
    view->ForceSmoothText(0);  // the frames are made with plain text, like this view's paints now
    auto shot = [&] {
        gfx::Surface* s = view->Paint();
        std::vector<uint32_t> pixels;
        s->flush();
        for (int y = 0; y < s->pixel_height(); ++y) pixels.insert(pixels.end(), s->row(y), s->row(y) + s->pixel_width());
        return pixels;
    };
    frame.setting.nOption[1] = 0;
    view->GoToScreenPage(2, true);
    const std::vector<uint32_t> target = shot();
    view->GoToScreenPage(1, true);
    const std::vector<uint32_t> start = shot();
    // The option off: the frames are made all the same, and a step shows at once.
    ASSERT_TRUE(MakeCurlFrames(*view, timers));
    EXPECT_TRUE(view->Prerenderer()->Complete(true, 1, 6));
    EXPECT_TRUE(view->Prerenderer()->Complete(false, 1, 6));
    view->OnKeyDown(ReflowKey::PageDown);
    EXPECT_FALSE(view->IsCurling());
    view->OnKeyDown(ReflowKey::PageUp);

    frame.setting.nOption[1] = 1;
    ASSERT_TRUE(MakeCurlFrames(*view, timers));
    view->OnKeyDown(ReflowKey::PageDown);
    ASSERT_TRUE(view->IsCurling());
    EXPECT_FALSE(view->IsRolling());
    const TextRect page = view->Pages().page;
    const int w = view->BackBuffer()->pixel_width();
    auto at = [&](const std::vector<uint32_t>& pixels, int x, int y) { return pixels[static_cast<size_t>(y * w + x)] & 0xFFFFFF; };
    auto share = [&](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int top, int bottom) {
        int same = 0, inside = 0;
        for (int y = top; y < bottom; y += 2)
            for (int x = page.left + 2; x < page.right - 2; x += 2) ++inside, same += at(a, x, y) == at(b, x, y);
        return inside ? 100 * same / inside : 0;
    };
    // Frame 0: the page left, as the thread composed it.
    std::vector<uint32_t> f = shot();
    EXPECT_EQ(timers.armed[reflow::kTimerCurl], reflow::kCurlPeriodMs);
    EXPECT_GE(share(f, start, page.top + 2, page.bottom - 2), 95) << "frame 0 shows the page left";
    // Frame 1: the leaf hangs from the top edge over the page turned to; its box is outlined
    // and shadowed along its free side.
    view->OnTimer(reflow::kTimerCurl);
    EXPECT_EQ(view->GetAniFrame(), 1);
    f = shot();
    const int band = reflow::CurlBand(1, page.Height());
    const int inset = reflow::CurlInset(page.Height(), band);
    const reflow::CurlPlacement leaf = reflow::PlaceCurlLeaf(1, page, band, page.Width(), inset);
    EXPECT_EQ(at(f, (page.left + page.right) / 2, leaf.y + leaf.height - 1), 0u) << "the leaf's outline";
    EXPECT_NE(at(f, (page.left + page.right) / 2, leaf.y + leaf.height), at(target, (page.left + page.right) / 2, leaf.y + leaf.height))
        << "the shadow below its free side";
    EXPECT_GE(share(f, target, leaf.y + leaf.height + 4, page.bottom - 2), 95) << "the page turned to below the leaf";
    EXPECT_LT(share(f, target, page.top + 2, leaf.y + leaf.height - 2), 90) << "the leaf covers the page's top";
    // Frame 3 (the leaf edge-on) shows only the page turned to; past frame 6 the curl ends.
    view->OnTimer(reflow::kTimerCurl);
    view->OnTimer(reflow::kTimerCurl);
    EXPECT_EQ(view->GetAniFrame(), 3);
    EXPECT_GE(share(shot(), target, page.top + 2, page.bottom - 2), 95);
    for (int i = 4; i <= reflow::kCurlLastFrame; ++i) {
        view->OnTimer(reflow::kTimerCurl);
        shot();
        EXPECT_TRUE(view->IsCurling()) << i;
    }
    view->OnTimer(reflow::kTimerCurl);
    EXPECT_FALSE(view->IsCurling());
    timers.armed.erase(reflow::kTimerCurl);
    EXPECT_TRUE(shot() == target);
    EXPECT_EQ(timers.armed.count(reflow::kTimerCurl), 0u);

    // Two quick steps: the second leaves a page the frames were not made for, and shows at once.
    ASSERT_TRUE(MakeCurlFrames(*view, timers));
    view->OnKeyDown(ReflowKey::PageDown);
    EXPECT_TRUE(view->IsCurling());
    view->OnKeyDown(ReflowKey::PageDown);
    EXPECT_FALSE(view->IsCurling());
    EXPECT_EQ(view->GetCurScreenPage(), 4);
    // A step back curls with the backward frames.
    ASSERT_TRUE(MakeCurlFrames(*view, timers));
    view->OnKeyDown(ReflowKey::PageUp);
    EXPECT_TRUE(view->IsCurling());
    // A new layout drops the frames: no curl until they are made again.
    view->OnKillFocus();
    view->StopAnimation();
    ASSERT_TRUE(MakeCurlFrames(*view, timers));
    doc.GetReflowSetting()->nLineGap += 20;
    view->Layout().ApplyTextSetting(true);
    EXPECT_EQ(view->Prerenderer()->PrerenderedPage(), -1);
}

TEST_F(ReflowViewCore, SpreadsCurlAgainstTheGutter) {
    FillBook(doc, 12);
    Open(7, 500, 260);
    ASSERT_GE(Screens(), 6);
    view->ForceSmoothText(0);
    frame.setting.nOption[1] = 1;
    view->GoToScreenPage(3, true);
    ASSERT_TRUE(MakeCurlFrames(*view, timers));
    view->OnKeyDown(ReflowKey::PageDown);
    ASSERT_TRUE(view->IsCurling());
    EXPECT_EQ(view->GetCurScreenPage(), 5);
    view->Paint();
    view->OnTimer(reflow::kTimerCurl);
    gfx::Surface* s = view->Paint();
    s->flush();
    const TextRect right = view->Pages().right;
    const int band = reflow::CurlBand(1, right.Width());
    const reflow::CurlPlacement leaf =
        reflow::PlaceCurlLeaf(0, right, band, right.Height(), reflow::CurlInset(right.Width(), band));
    EXPECT_EQ(leaf.x, right.left) << "bound at the gutter";
    const int midY = (right.top + right.bottom) / 2;
    EXPECT_EQ(s->pixel(leaf.x + leaf.width - 1, midY) & 0xFFFFFF, 0u) << "the leaf's outline on its free side";
    EXPECT_GT(leaf.height, right.Height()) << "the free side overhangs the page";
}

// The pages shown were composed for the window's last paint. With plain text the thread copies
// them (the figures' boxes drawn over the copy) instead of composing them again: the same
// pictures as the ones it composes when the window's pages have smooth text.
TEST_F(ReflowViewCore, FramesCopyThePagesShownFromTheWindowsPlainPages) {
    FillBook(doc, 12, true, 5);  // on a left page with a step back
    Open(7, 500, 320);
    const int figure = LastFigure();
    ASSERT_GE(figure, 0);
    const int onPage = reflow::ScreenPageOfObject(figure, view->Layout().ScreenPageStarts());
    const bool onLeft = onPage % 2 == 0;
    const int right = onLeft ? onPage + 1 : onPage;
    view->GoToScreenPage(right, true);
    ASSERT_EQ(view->GetCurScreenPage(), right);
    // The two pages shown, as the thread keeps them (empty when it keeps none).
    auto shownPages = [&] {
        std::vector<std::vector<uint32_t>> out;
        for (const bool left : {true, false}) {
            const TextRect& r = left ? view->Pages().left : view->Pages().right;
            std::shared_ptr<const gfx::Image> picture =
                view->Prerenderer()->Page(7, left ? right - 1 : right, left, r.Width(), r.Height());
            if (!picture) return std::vector<std::vector<uint32_t>>{};
            std::vector<uint32_t> pixels;
            for (int y = 0; y < picture->height(); ++y) pixels.insert(pixels.end(), picture->row(y), picture->row(y) + picture->width());
            out.push_back(std::move(pixels));
        }
        return out;
    };
    // The leaves of both steps: those of the pages shown are made from the halves made as
    // the pages are copied.
    auto leaves = [&] {
        std::vector<std::vector<uint32_t>> out;
        for (const bool forward : {true, false})
            for (int k = 1; k <= reflow::kCurlLastFrame; ++k) {
                const std::optional<reflow::CurlFrame> leaf = view->Prerenderer()->Frame(forward, k);
                if (!leaf || !leaf->picture) continue;
                std::vector<uint32_t> pixels;
                for (int y = 0; y < leaf->picture->height(); ++y)
                    pixels.insert(pixels.end(), leaf->picture->row(y), leaf->picture->row(y) + leaf->picture->width());
                out.push_back(std::move(pixels));
            }
        return out;
    };
    view->ForceSmoothText(1);
    ASSERT_TRUE(MakeCurlFrames(*view, timers));
    EXPECT_EQ(view->SheetsCopied(), 0) << "the window's pages have smooth text";
    const auto composed = shownPages();
    ASSERT_EQ(composed.size(), 2u);
    const auto composedLeaves = leaves();
    ASSERT_GE(composedLeaves.size(), 5u) << "a step's leaves at least";

    view->ForceSmoothText(0);
    ASSERT_TRUE(view->Prerenderer()->Reset(5000));
    ASSERT_TRUE(MakeCurlFrames(*view, timers));
    EXPECT_EQ(view->SheetsCopied(), 2);
    const auto copied = shownPages();
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_TRUE(copied[0] == composed[0]) << "left page";
    EXPECT_TRUE(copied[1] == composed[1]) << "right page";
    const auto copiedLeaves = leaves();
    ASSERT_EQ(copiedLeaves.size(), composedLeaves.size());
    for (size_t i = 0; i < copiedLeaves.size(); ++i) EXPECT_TRUE(copiedLeaves[i] == composedLeaves[i]) << "leaf " << i;
    // The figure's box is on the copy: white inside, its outline dark.
    const TextRect page = onLeft ? view->Pages().left : view->Pages().right;
    const TextRect text = view->TextRectOf(onLeft);
    const tagTEXT_OBJDATA* f = view->Layout().Objects()[static_cast<size_t>(figure)];
    const int x = text.left - page.left + f->layoutX, y = text.top - page.top + f->layoutY;
    const std::vector<uint32_t>& pixels = copied[onLeft ? 0 : 1];
    const auto at = [&](int px, int py) { return pixels[static_cast<size_t>(py * page.Width() + px)] & 0xFFFFFF; };
    EXPECT_EQ(at(x + f->layoutWidth / 2, y + f->layoutHeight / 2), 0xFFFFFFu);
    EXPECT_EQ(at(x + f->layoutWidth / 2, y), 0u);
}

// The pages the thread renders for the curl show a figure cut from its page's thumbnail,
// rendered anew or drawn over a copy of the window's page: the leaf carries the picture, not
// an empty box.
TEST_F(ReflowViewCore, FramesShowFiguresFromTheThumbnail) {
    Book book(12);
    for (int p = 0; p < 12; ++p) book.Text(p, u"Some words on the page\n");
    tagTEXT_OBJDATA figureObject = reflow_test::Figure(60, 40);
    figureObject.x = 100, figureObject.y = 50;
    book.Add(3, figureObject);
    book.Into(doc);
    for (int p : {0, 3}) doc.SetPageSize(p, tagSIZE{600, 800});
    // The thumbnail at a quarter: the figure's rectangle blue, the rest of the page green.
    constexpr uint32_t kBlue = 0x2060C0, kGreen = 0x20C060;
    gfx::Image thumbnail = gfx::Image::create(150, 200).value();
    thumbnail.fill(0xFF000000u | kGreen);
    thumbnail.fill(gfx::Rect{25, 12, 15, 11}, 0xFF000000u | kBlue);
    doc.SetThumbnail(3, thumbnail);
    Open(6, 300, 260);
    const int figure = LastFigure();
    ASSERT_GE(figure, 0);
    const int onPage = reflow::ScreenPageOfObject(figure, view->Layout().ScreenPageStarts());
    const tagTEXT_OBJDATA* f = view->Layout().Objects()[static_cast<size_t>(figure)];
    ASSERT_GT(f->layoutWidth, 8);
    ASSERT_GT(f->layoutHeight, 8);
    for (const int smooth : {1, 0}) {  // composed by the thread, then copied from the window's page
        SCOPED_TRACE(smooth);
        view->ForceSmoothText(smooth);
        ASSERT_TRUE(view->Prerenderer()->Reset(5000));
        view->GoToScreenPage(onPage, true);
        ASSERT_TRUE(MakeCurlFrames(*view, timers));
        const TextRect& page = view->Pages().page;
        std::shared_ptr<const gfx::Image> picture = view->Prerenderer()->Page(6, onPage, false, page.Width(), page.Height());
        ASSERT_TRUE(picture);
        const TextRect text = view->TextRectOf(true);
        const int x = text.left - page.left + f->layoutX, y = text.top - page.top + f->layoutY;
        const auto close = [](uint32_t a, uint32_t b) {
            for (int shift : {0, 8, 16})
                if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 24) return false;
            return true;
        };
        int blue = 0, inside = 0;
        for (int py = y + 2; py < y + f->layoutHeight - 2; ++py)
            for (int px = x + 2; px < x + f->layoutWidth - 2; ++px, ++inside)
                blue += close(picture->row(py)[px] & 0xFFFFFF, kBlue);
        EXPECT_GT(blue, inside * 9 / 10) << "the figure's pixels, not a white box";
    }
}

// The thread composes pages from the layout, or copies the window's, while the window steps,
// paints and changes size: a new layout waits for it (run under ThreadSanitizer).
TEST_F(ReflowViewCore, StepsAndResizesWhileFramesAreMade) {
    FillBook(doc, 12);
    Open(6);
    frame.setting.nOption[1] = 1;
    for (int i = 0; i < 24; ++i) {
        view->ForceSmoothText(i < 12 ? 1 : 0);  // then plain: the pages shown are copied
        view->Paint();
        if (timers.armed.count(reflow::kTimerPrerender)) view->OnTimer(reflow::kTimerPrerender);
        if (i % 4 == 3) {
            view->OnSize(i % 8 == 3 ? 340 : 300, 220, true);
            ASSERT_TRUE(DrainLayout()) << i;
        } else {
            view->OnKeyDown(i % 8 < 4 ? ReflowKey::PageDown : ReflowKey::PageUp);
        }
        while (view->IsCurling()) view->OnTimer(reflow::kTimerCurl), view->Paint();
    }
    ASSERT_TRUE(MakeCurlFrames(*view, timers));
    EXPECT_TRUE(view->Prerenderer()->Complete(true, view->GetCurScreenPage(), 6) ||
                view->Prerenderer()->Complete(false, view->GetCurScreenPage(), 6));
    view->Shutdown();
    EXPECT_EQ(view->Paint(), nullptr);
}

TEST_F(ReflowViewCore, SpreadPaintsTwoColumnsAndMissingPicturesAsWhiteBoxes) {
    FillBook(doc, 12, true);
    Open(7, 500, 320);
    const int figure = LastFigure();
    ASSERT_GE(figure, 0);
    view->GoToScreenPage(reflow::ScreenPageOfObject(figure, view->Layout().ScreenPageStarts()), true);
    view->ForceSmoothText(1);
    gfx::Surface* s = view->Paint();
    ASSERT_NE(s, nullptr);
    Probe probe{*s};
    const TextRect left = view->TextRectOf(true), right = view->TextRectOf(false);
    EXPECT_GT(probe.Dark({left.left, left.top, left.right, left.top + 20}), 10);
    EXPECT_GT(probe.Dark({right.left, right.top, right.right, right.top + 20}), 10);
    // The figure has no picture: a white box with a black outline.
    const tagTEXT_OBJDATA* f = view->Layout().Objects()[static_cast<size_t>(figure)];
    const bool onLeft = reflow::ScreenPageOfObject(figure, view->Layout().ScreenPageStarts()) % 2 == 0;
    const TextRect t = onLeft ? left : right;
    EXPECT_EQ(probe.At(t.left + f->layoutX + f->layoutWidth / 2, t.top + f->layoutY + f->layoutHeight / 2), 0xFFFFFFu);
    EXPECT_GT(probe.Dark({t.left + f->layoutX, t.top + f->layoutY, t.left + f->layoutX + f->layoutWidth, t.top + f->layoutY + 2}), 10);
    // Its page was asked to be decoded.
    EXPECT_FALSE(doc.Requests().empty());
}

// The document hands each figure's picture over once and makes one at a time: the view asks
// for the first missing one per paint, draws each once it came, and keeps it for later paints.
TEST_F(ReflowViewCore, FigurePicturesComeOneAtATimeAndAreKept) {
    Book book(3);
    for (int p = 0; p < 3; ++p) book.Text(p, u"Some words on the page\n");
    book.Add(1, Figure(40, 30)).Add(1, Figure(40, 30));
    book.Into(doc);
    std::map<const tagTEXT_OBJDATA*, int> asked;
    const tagTEXT_OBJDATA* made = nullptr;  // the one picture the document has ready
    Open(6, 500, 400);
    view->m_actions.figureImage = [&](const tagTEXT_OBJDATA& o) {
        ++asked[&o];
        if (made != &o) {
            made = &o;  // made by the next paint's time, handed over once
            return gfx::Image();
        }
        made = nullptr;
        gfx::Image red = std::move(gfx::Image::create(40, 30, gfx::PixelFormat::Argb32)).value();
        red.fill(0xFFFF0000u);
        return red;
    };
    std::vector<const tagTEXT_OBJDATA*> figures;
    for (const tagTEXT_OBJDATA* o : view->Layout().Objects())
        if (reflow::ObjectKind(*o) == 2) figures.push_back(o);
    ASSERT_EQ(figures.size(), 2u);
    const int figureIndex = static_cast<int>(std::find(view->Layout().Objects().begin(), view->Layout().Objects().end(),
                                                       figures[0]) - view->Layout().Objects().begin());
    view->GoToScreenPage(reflow::ScreenPageOfObject(figureIndex, view->Layout().ScreenPageStarts()), true);
    const TextRect t = view->TextRectOf(true);
    auto centre = [&](const tagTEXT_OBJDATA* f) {
        Probe probe{*view->Paint()};
        return probe.At(t.left + f->layoutX + f->layoutWidth / 2, t.top + f->layoutY + f->layoutHeight / 2);
    };
    auto paint = [&] { return std::pair{centre(figures[0]), centre(figures[1])}; };
    // Each call of centre() paints; look at the pair painted last.
    EXPECT_EQ(centre(figures[0]), 0xFFFFFFu);  // asked, not ready: a white box
    EXPECT_EQ(asked[figures[1]], 0);           // the second is not asked while the first is made
    EXPECT_EQ(centre(figures[0]), 0xFF0000u);  // handed over
    EXPECT_GE(asked[figures[1]], 1);           // now the second is asked for
    for (int i = 0; i < 3; ++i) paint();
    EXPECT_EQ(centre(figures[0]), 0xFF0000u);
    EXPECT_EQ(centre(figures[1]), 0xFF0000u);
    const int firstAsks = asked[figures[0]], secondAsks = asked[figures[1]];
    paint();
    EXPECT_EQ(asked[figures[0]], firstAsks);  // kept, not asked again
    EXPECT_EQ(asked[figures[1]], secondAsks);
}

// Pages of unlike lengths (one to seven lines): pages begin part-way down screen pages and
// some run over several, so a screen page's first object is seldom the reader's place.
void FillUnevenBook(FakeDocument& doc, int pages) {
    Book book(pages);
    for (int p = 0; p < pages; ++p) {
        const int lines = 1 + (p * 5) % 7;
        for (int l = 0; l < lines; ++l) {
            std::u16string line = u"Page ";
            line += static_cast<char16_t>(u'A' + p);
            line += u" line ";
            line += static_cast<char16_t>(u'0' + l);
            line += u" with a few words more\n";
            book.Text(p, line);
        }
    }
    book.Into(doc);
}

// The reader's place through mode switches and new layouts: the first text of the page read
// in a page mode (1, 3, 4, 5, 9) or in the column (8) is on screen in modes 6 and 7, stays
// there through a resize and back, and the page mode shows that page again afterwards; a
// place found by turning pages in modes 6 and 7 stays on screen through any number of
// switches between them and resizes.
class ReflowPlace : public ReflowViewCore {
protected:
    static constexpr int kW = 300, kH = 220;
    // Objects [first, end) of the screen page(s) shown.
    std::pair<int, int> Shown() {
        const int cur = view->GetCurScreenPage();
        int a = 0, b = 0, c = 0, d = 0;
        ScreenPageObjectsOf(view->GetViewMode() == 7 ? cur - 1 : cur, a, b);
        ScreenPageObjectsOf(cur, c, d);
        return {a, d};
    }
    void ScreenPageObjectsOf(int n, int& first, int& end) { view->ScreenPageObjects(n, first, end); }
    ::testing::AssertionResult OnScreen(int object) {
        const auto [first, end] = Shown();
        if (object >= first && object < end) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "object " << object << " (page "
                                             << view->Layout().Objects()[static_cast<size_t>(object)]->pageIndex
                                             << ") is not among the objects shown, " << first << " to " << end
                                             << " (screen page " << view->GetCurScreenPage() << ")";
    }
    // As the frame switches: the document's page remapped, then the view told.
    bool Enter(int mode, int from) {
        doc.RemapPageForViewMode(from, mode);
        view->SetViewMode(mode, from);
        view->OnActivateView();
        return DrainLayout();
    }
    bool Resize(int w, int h) {
        view->OnSize(w, h, true);
        return DrainLayout();
    }
    void Leave(int mode) {
        doc.RemapPageForViewMode(view->GetViewMode(), mode);
        doc.SetViewMode(mode);
    }
    // The book pages a mode shows at its current page: a spread shows the page before too (the
    // reflow column of a right-to-left book counts from its last page).
    std::vector<int> PagesShownIn(int mode, bool ltr = true) {
        const int total = doc.GetTotalPage(), v = doc.GetCurrentPage();
        if (mode != 1) return {view_rules::ReadBookPage(v, total, mode, ltr)};
        std::vector<int> pages{view_rules::ToBookOrder(v, total, mode, ltr)};
        pages.push_back(view_rules::ToBookOrder(v - 1, total, mode, ltr));
        return pages;
    }
};

TEST_F(ReflowPlace, FirstTextOfThePageReadStaysOnScreenThroughSwitchesAndResizes) {
    for (bool ltr : {true, false}) {
        SCOPED_TRACE(ltr ? "left to right" : "right to left");
        doc.SetLeftToRight(ltr);
        FillUnevenBook(doc, 12);
        Open(6, kW, kH);
        ASSERT_GE(Screens(), 8);
        const int total = doc.GetTotalPage();
        int bookPage = 2;
        for (int to : {6, 7})
            for (int from : {1, 3, 4, 5, 8, 9}) {
                SCOPED_TRACE("from mode " + std::to_string(from) + " into mode " + std::to_string(to));
                bookPage = (bookPage + 3) % (total - 1) + 1;  // a page of the book's middle
                doc.SetViewMode(from);
                doc.SetCurrentPage(view_rules::FromBookOrder(bookPage, total, from, ltr));
                const int read = view_rules::ReadBookPage(doc.GetCurrentPage(), total, from, ltr);
                ASSERT_GE(read, 0);
                // Pages in this view's order: a right-to-left book's last page first.
                const int layoutPage = ltr ? read : total - 1 - read;
                ASSERT_TRUE(Enter(to, from));
                const int place = view->Layout().PageFirstObject()[static_cast<size_t>(layoutPage)];
                // Copied out: the packed record's field cannot be bound to a reference.
                const int placePage = view->Layout().Objects()[static_cast<size_t>(place)]->pageIndex;
                EXPECT_EQ(placePage, read);
                EXPECT_TRUE(OnScreen(place)) << "after the switch";
                EXPECT_EQ(view->GetCurDocPage(), layoutPage);
                ASSERT_TRUE(Resize(kW + 70, kH + 45));
                EXPECT_TRUE(OnScreen(place)) << "after a resize";
                ASSERT_TRUE(Resize(kW, kH));
                EXPECT_TRUE(OnScreen(place)) << "after the resize back";
                EXPECT_EQ(view->GetCurDocPage(), layoutPage);
                Leave(from);
                const std::vector<int> pages = PagesShownIn(from, ltr);
                EXPECT_NE(std::find(pages.begin(), pages.end(), read), pages.end())
                    << "back in mode " << from << " page " << pages.front() << " shows, not " << read;
            }
        view.reset();
    }
}

TEST_F(ReflowPlace, APageTurnedToStaysOnScreenBetweenModesSixAndSeven) {
    FillUnevenBook(doc, 12);
    Open(6, kW, kH);
    ASSERT_GE(Screens(), 8);
    // Pages turned to in either mode: each place is the first object then shown.
    for (int start : {6, 7})
        for (int screenPage : {3, 4, 5}) {
            SCOPED_TRACE("screen page " + std::to_string(screenPage) + " of mode " + std::to_string(start));
            if (view->GetViewMode() != start) ASSERT_TRUE(Enter(start, view->GetViewMode()));
            view->GoToScreenPage(screenPage, true);
            const int place = Shown().first;
            const int page = view->GetCurDocPage();
            ASSERT_TRUE(OnScreen(place));
            const int other = start == 6 ? 7 : 6;
            for (int round = 0; round < 3; ++round) {
                ASSERT_TRUE(Enter(other, start));
                EXPECT_TRUE(OnScreen(place)) << "round " << round << " in mode " << other;
                ASSERT_TRUE(Resize(kW + 50 * (round + 1), kH + 20));
                EXPECT_TRUE(OnScreen(place)) << "round " << round << " resized in mode " << other;
                ASSERT_TRUE(Resize(kW, kH));
                ASSERT_TRUE(Enter(start, other));
                EXPECT_TRUE(OnScreen(place)) << "round " << round << " back in mode " << start;
                ASSERT_TRUE(Resize(kW + 30, kH + 30 * (round + 1)));
                EXPECT_TRUE(OnScreen(place)) << "round " << round << " resized in mode " << start;
                ASSERT_TRUE(Resize(kW, kH));
                EXPECT_TRUE(OnScreen(place)) << "round " << round << " resized back in mode " << start;
            }
            EXPECT_EQ(view->GetCurDocPage(), page) << "the page box keeps its page";
        }
}

}  // namespace
