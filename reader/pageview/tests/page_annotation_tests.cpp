// Annotation editing on the page view's core with a book in memory: which pages take
// annotations and which book page they land on, strokes across the fold, the eraser, bookmark
// tabs on the book edges, dragging a tab, clicks that leave nothing, memos in the in-memory
// note host, the bookmark menu, the tool commands, and a removed annotation let go of by the
// view before it is freed (run under the address sanitizer too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "reader/document/annotation_list.h"
#include "reader/document/fake/fake_document.h"
#include "reader/pageview/page_view_core.h"
#include "res/resource_library.h"
#include "reader/pageview/tests/view_test_support.h"

using namespace pageview;
namespace annotation_tests {

using PE = CPageViewCore::PointerEvent;

constexpr uint32_t kPageColours[] = {0xC81E1E, 0x1EC81E, 0x1E1EC8, 0xC8C81E, 0xC81EC8, 0x1EC8C8};
constexpr uint32_t kRedRef = 0x0000FF;  // red as the frame stores colours (red in the low byte)

gfx::Image Plain(uint32_t colour) {
    gfx::Image image = gfx::Image::create(60, 80).value();
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 60; ++x) image.set_pixel(x, y, 0xFF000000u | colour);
    return image;
}

// The frame as annotation editing sees it: toolbar checks, the tool it was handed, the
// colour and pen, and a bookmark dialog answering as told.
class AnnotFrame : public RecordingFrame {
public:
    std::set<int> checked;
    std::vector<int> tools;  // what SetAnnotationTool was given
    int captureEnds = 0;
    CPageViewCore* view = nullptr;
    // The dialog: whether it says OK, what it gives, what it was shown.
    bool dialogOk = true;
    std::u16string dialogText = u"Chapter";
    uint32_t dialogColour = 0x00FF00;  // green
    std::vector<int> dialogPages;
    std::vector<std::u16string> dialogShownText;

    bool IsToolButtonChecked(int slot) const override { return checked.count(slot) != 0; }
    void CheckToolButton(int slot) override { checked = {slot}; }
    void SetAnnotationTool(int tool) override {
        tools.push_back(tool);
        if (view) view->SetAnnotationTool(tool);
    }
    void EndCaptureMode() override { ++captureEnds; }
    uint32_t colour = kRedRef;
    uint32_t AnnotationColour() const override { return colour; }
    int PenWidth() const override { return 5; }
    bool RunBookmarkDialog(int page, std::u16string& text, uint32_t& colour, bool edit) override {
        dialogPages.push_back(page);
        dialogShownText.push_back(edit ? text : u"");
        if (!edit) {
            EXPECT_TRUE(text.empty() && colour == 0xFFFFFF) << "a new bookmark starts empty and white";
        }
        if (!dialogOk) return false;
        text = dialogText;
        colour = dialogColour;
        return true;
    }
};

// The view's notice of removals, as the window passes it on.
class Sink : public IPageNoticeSink {
public:
    CPageViewCore* view = nullptr;
    void OnPageDecoded(int, int) override {}
    void OnAnnotationRemoved(const CAnnotation* a) override { view->ForgetAnnotation(a); }
};

struct Annotator {
    FakeDocument book;
    AnnotFrame frame;
    ManualTimers timers;
    CPageViewCore view;
    MemoryNoteHost notes;
    Sink sink;
    int total;

    Annotator(int pages, int mode, bool ltr = true, int current = 1)
        : book(pages, tagSIZE{600, 800}, ltr), view(&book, &frame, &timers), total(pages) {
        for (int k = 0; k < pages; ++k) book.SetPagePicture(k, Plain(kPageColours[k % 6]));
        book.SetViewMode(mode);
        frame.view = &view;
        sink.view = &view;
        book.RegisterView(DocViewSlot::Page, &sink);
        view.SetClientSize(1000, 800);
        view.m_nTotalPage = pages;
        view.m_nViewMode = mode;
        view.m_bZoomStepPending = false;
        view.m_nOpenZoomStep = 6;
        view.m_bViewActive = true;
        view.m_pNoteHost = &notes;
        view.m_pBackBuffer = gfx::Surface::create(1000, 800);
        EXPECT_TRUE(view.OnSetZoom(5, 0.4f));  // pages of 240 x 320
        Show(current);
    }
    ~Annotator() { book.UnregisterView(DocViewSlot::Page, &sink); }

    void Show(int page) {
        view.m_nCurPage = page;
        view.m_mapPageRect.clear();
        view.LayoutPages(false);
    }
    void Tool(int tool) { view.m_nAnnotationTool = tool; }
    ViewRect Rect(int page) { return view.m_mapPageRect.at(page); }
    std::pair<int, int> At(int page, double fx = 0.5, double fy = 0.5) {
        const ViewRect r = Rect(page);
        return {r.x + static_cast<int>(r.width * fx), r.y + static_cast<int>(r.height * fy)};
    }
    PE Ev(int x, int y, unsigned buttons = CPageViewCore::kButtonLeft) {
        PE e;
        e.x = x, e.y = y, e.buttons = buttons, e.time = timers.now;
        return e;
    }
    void Press(int x, int y) { view.OnLButtonDown(Ev(x, y)); }
    void Move(int x, int y) { view.OnMouseMove(Ev(x, y)); }
    void Release(int x, int y) { view.OnLButtonUp(Ev(x, y, 0)); }
    void Click(int x, int y) { Press(x, y), Release(x, y); }
    // A drag in `steps` moves from one point to another.
    void Drag(std::pair<int, int> from, std::pair<int, int> to, int steps = 10) {
        Press(from.first, from.second);
        for (int i = 1; i <= steps; ++i)
            Move(from.first + (to.first - from.first) * i / steps, from.second + (to.second - from.second) * i / steps);
        Release(to.first, to.second);
    }
    void Paint() {
        ASSERT_TRUE(view.OnDraw());
        view.m_pBackBuffer->flush();
    }
    uint32_t Pixel(int x, int y) { return view.m_pBackBuffer->pixel(x, y) & 0xFFFFFF; }
    std::vector<CAnnotation*> All(int type = 0) {
        std::vector<CAnnotation*> out;
        for (const auto& a : book.GetAnnotations())
            if (!type || a->m_type == type) out.push_back(a.get());
        return out;
    }
    // Adds a finished stroke of `type` on a book page through the points given in view units.
    CStrokeAnnotation* Stroke(int type, int record, std::vector<POINT> points) {
        auto* s = static_cast<CStrokeAnnotation*>(book.AddAnnotation(type));
        s->m_nPage = static_cast<int16_t>(record);
        s->m_colour = kRedRef;
        s->m_fRatio = view.m_fZoom;
        s->SetPoints(points, points);
        return s;
    }
};

// ---------------------------------------------------------------------------------------------
// Pages

TEST(PageAnnotations, OnlyTheBooksPagesTakeAnnotations) {
    struct Case {
        bool ltr;
        int mode, total, page;
        bool valid;
    } cases[] = {
        {true, 1, 4, -1, false},  {true, 1, 4, 0, true},    {true, 1, 4, 3, true},    {true, 1, 4, 4, false},
        {true, 3, 5, 4, true},    {true, 3, 5, 5, false},   {true, 4, 5, -1, false},
        // Right to left, even count: every view page of the spread is a book page.
        {false, 1, 4, -1, false}, {false, 1, 4, 0, true},   {false, 1, 4, 3, true},   {false, 1, 4, 4, false},
        // Odd count: the filler leads the spreads, so view page 0 is no page and the count is.
        {false, 1, 5, 0, false},  {false, 1, 5, 1, true},   {false, 1, 5, 5, true},   {false, 1, 5, 6, false},
        {false, 3, 5, -1, false}, {false, 3, 5, 0, true},   {false, 3, 5, 4, true},   {false, 3, 5, 5, false},
        {false, 3, 4, 4, false},  {false, 5, 5, 5, false},  {false, 5, 5, 4, true},
    };
    for (const Case& c : cases) {
        Annotator a(c.total, c.mode, c.ltr);
        EXPECT_EQ(a.view.IsAnnotationPage(c.page), c.valid)
            << "ltr " << c.ltr << " mode " << c.mode << " count " << c.total << " page " << c.page;
    }
}

// An annotation lands on the book page whose picture is under the pointer, in every page mode
// and direction (a right-to-left book's view pages run the other way in some modes).
TEST(PageAnnotations, AStrokeIsStoredOnTheBookPageShownUnderThePointer) {
    struct Case {
        bool ltr;
        int mode, total, current, viewPage, bookPage;
    } cases[] = {
        {true, 3, 5, 2, 2, 2},   {true, 1, 4, 1, 0, 0},   {true, 1, 4, 1, 1, 1},
        {false, 3, 5, 1, 1, 1},  {false, 3, 4, 3, 3, 3},
        {false, 1, 4, 1, 0, 3},  {false, 1, 4, 1, 1, 2},  {false, 1, 4, 3, 2, 1},
        {false, 1, 5, 1, 1, 4},  {false, 1, 5, 5, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ltr " << c.ltr << " mode " << c.mode << " count " << c.total << " view page "
                                        << c.viewPage);
        Annotator a(c.total, c.mode, c.ltr, c.current);
        a.Tool(2);
        const auto p = a.At(c.viewPage);
        a.Paint();
        const uint32_t under = a.Pixel(p.first, p.second);
        a.Press(p.first, p.second);
        a.Release(p.first, p.second);
        const auto strokes = a.All(2);
        ASSERT_EQ(strokes.size(), 1u);
        EXPECT_EQ(strokes[0]->m_nPage, c.bookPage);
        EXPECT_EQ(under, kPageColours[c.bookPage]) << "the picture under the pointer is that book page's";
    }
}

TEST(PageAnnotations, APressOutsideThePagesOrWithoutABookAddsNothing) {
    Annotator a(4, 1);
    for (int tool : {1, 2, 3, 4, 5}) {
        a.Tool(tool);
        a.Click(2, 2);  // the background
        a.Drag({2, 2}, {20, 20});
    }
    EXPECT_TRUE(a.All().empty());
    EXPECT_TRUE(a.frame.dialogPages.empty());
    // A tool chosen after the book went.
    a.Tool(2);
    a.view.DetachDocument();
    EXPECT_EQ(a.view.StartAnnotation(1, a.At(1).first, a.At(1).second), nullptr);
    a.view.ContinueToolDrag(a.At(1).first, a.At(1).second);
    a.Tool(6);
    a.view.ContinueToolDrag(a.At(1).first, a.At(1).second);
}

// ---------------------------------------------------------------------------------------------
// Strokes and underlines

TEST(PageAnnotations, AScribbleDraggedAcrossTheFoldBecomesTwoStrokesOnTwoPages) {
    Annotator a(6, 1, true, 3);  // pages 2 (left) and 3 (right)
    a.Tool(2);
    a.Drag(a.At(2, 0.5, 0.5), a.At(3, 0.5, 0.5), 20);
    const auto strokes = a.All(2);
    ASSERT_EQ(strokes.size(), 2u);
    EXPECT_EQ(strokes[0]->m_nPage, 2);
    EXPECT_EQ(strokes[1]->m_nPage, 3);
    for (CAnnotation* s : strokes) {
        auto* stroke = static_cast<CStrokeAnnotation*>(s);
        EXPECT_GE(stroke->m_controlPoints.size(), 2u);
        EXPECT_EQ(static_cast<CScribbleAnnotation*>(s)->m_nThickness, 5) << "the frame's pen";
        EXPECT_EQ(s->m_colour, kRedRef) << "the frame's colour";
        EXPECT_FLOAT_EQ(s->m_fRatio, a.view.m_fZoom);
        // Finished: the drawn points are the smoothed curve through the control points.
        EXPECT_EQ(stroke->DrawnPoints().front().x, stroke->m_controlPoints.front().x);
        EXPECT_GT(stroke->DrawnPoints().size(), stroke->m_controlPoints.size() >= 4 ? stroke->m_controlPoints.size() : 0u);
    }
    // The first stroke ends at the fold, the second starts right of it (page units).
    const auto& first = static_cast<CStrokeAnnotation*>(strokes[0])->m_controlPoints;
    const auto& second = static_cast<CStrokeAnnotation*>(strokes[1])->m_controlPoints;
    EXPECT_GT(first.back().x, 500);
    EXPECT_LT(second.front().x, 100);
    EXPECT_EQ(a.view.m_pEditAnnotation, nullptr);
}

TEST(PageAnnotations, AStrokeLeavingThePagesEndsThere) {
    Annotator a(4, 3, true, 1);
    a.Tool(3);
    const auto from = a.At(1);
    a.Press(from.first, from.second);
    a.Move(from.first + 20, from.second);
    a.Move(2, 2);  // off the pages
    EXPECT_EQ(a.view.m_pEditAnnotation, nullptr);
    EXPECT_EQ(a.view.m_nCursorKind, 13);
    a.Move(from.first + 30, from.second);  // back on: no new stroke without a press
    a.Release(from.first + 30, from.second);
    ASSERT_EQ(a.All(3).size(), 1u);
    EXPECT_EQ(static_cast<CStrokeAnnotation*>(a.All(3)[0])->m_controlPoints.size(), 2u);
}

TEST(PageAnnotations, ALightPenClickLeavesNothingAndAStrokeIsPainted) {
    Annotator a(4, 3, true, 1);
    a.Tool(3);
    const auto p = a.At(1);
    a.Click(p.first, p.second);
    EXPECT_TRUE(a.All().empty()) << "a click with the light pen draws no dot";
    // A drawn one is painted along its path, 10 px wide at zoom 1 and ratio 1, as a band the
    // page shows through: half its colour, half the page's.
    a.Drag({p.first - 60, p.second}, {p.first + 60, p.second});
    ASSERT_EQ(a.All(3).size(), 1u);
    a.Paint();
    const uint32_t pen = 0xFF0000;
    for (int dx : {0, -30}) {
        const uint32_t pixel = a.Pixel(p.first + dx, p.second + 3);
        for (int shift : {0, 8, 16}) {
            const int half = static_cast<int>(((pen >> shift) & 0xFF) + ((kPageColours[1] >> shift) & 0xFF)) / 2;
            EXPECT_NEAR(static_cast<int>((pixel >> shift) & 0xFF), half, 2) << "the pen is wide and translucent at " << dx;
        }
    }
    EXPECT_EQ(a.Pixel(p.first, p.second + 40), kPageColours[1]);
    EXPECT_EQ(a.view.m_vecDrawnAnnotations.size(), 1u);
}

// The words under a light pen stay readable whatever its colour: the page's dark text stays
// darker than the band drawn over the paper beside it. The stored stroke keeps its colour.
TEST(PageAnnotations, ALightPenLeavesTheTextUnderItReadable) {
    auto luma = [](uint32_t c) { return ((c >> 16) & 0xFF) * 3 + ((c >> 8) & 0xFF) * 6 + (c & 0xFF); };
    for (uint32_t colour : {0x000000u /* the default */, kRedRef, 0x00FFFFu /* yellow */}) {
        SCOPED_TRACE(colour);
        Annotator a(4, 3, true, 1);
        // Page 1's picture: light paper with a line of black "text" (picture rows 40-47, view
        // rows 160-191 at 4 view pixels a picture pixel).
        gfx::Image page = Plain(0xF0F0E0);
        for (int y = 40; y < 48; ++y)
            for (int x = 0; x < 60; ++x) page.set_pixel(x, y, 0xFF000000u);
        a.book.SetPagePicture(1, std::move(page));
        a.frame.colour = colour;
        a.Tool(3);
        const ViewRect r = a.Rect(1);
        const int x = r.x + r.width / 2, y = r.y + 160;  // the text's top edge: the band's middle
        a.Drag({x - 60, y}, {x + 60, y});
        ASSERT_EQ(a.All(3).size(), 1u);
        EXPECT_EQ(a.All(3)[0]->m_colour, colour);
        a.Paint();
        const uint32_t text = a.Pixel(x, y + 3), paper = a.Pixel(x, y - 3), bare = a.Pixel(x, y + 20);
        EXPECT_EQ(bare, 0u) << "text away from the pen is untouched";
        EXPECT_NE(paper, 0xF0F0E0u) << "the band shows on the paper";
        EXPECT_LT(luma(text), luma(paper)) << "the text under the band stays darker than the band";
        EXPECT_LT(luma(text), luma(0xF0F0E0) / 2);
    }
}

TEST(PageAnnotations, AnUnderlineFollowsThePointerAndIsPaintedWhenComplete) {
    Annotator a(4, 3, true, 1);
    a.Tool(4);
    const auto p = a.At(1);
    a.Press(p.first - 50, p.second);
    auto* line = static_cast<CUnderlineAnnotation*>(a.view.m_pEditAnnotation);
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->IsComplete());
    a.Paint();
    EXPECT_EQ(a.Pixel(p.first, p.second), kPageColours[1]) << "nothing before its end";
    a.Move(p.first + 50, p.second);
    a.Release(p.first + 50, p.second);
    ASSERT_TRUE(line->IsComplete());
    EXPECT_NEAR(line->m_ptEnd.x - line->m_ptStart.x, 100 / a.view.m_fZoom, 3);
    a.Paint();
    EXPECT_EQ(a.Pixel(p.first, p.second), 0xFF0000u);
}

// ---------------------------------------------------------------------------------------------
// The eraser

TEST(PageAnnotations, TheEraserRemovesStrokesAndUnderlinesItMeetsButNeverBookmarksOrMemos) {
    Annotator a(4, 3, true, 1);
    const float z = a.view.m_fZoom;
    // In page units: a scribble at y 100, a light pen at y 300, an underline at y 500 whose
    // ends lie far left and right of where the eraser passes, and one far away at y 700.
    a.Stroke(2, 1, {{100, 100}, {200, 100}});
    a.Stroke(3, 1, {{100, 300}, {200, 300}});
    auto* line = static_cast<CUnderlineAnnotation*>(a.book.AddAnnotation(4));
    line->m_nPage = 1, line->m_fRatio = z, line->m_ptStart = {10, 500}, line->m_ptEnd = {590, 500};
    auto* far = static_cast<CUnderlineAnnotation*>(a.book.AddAnnotation(4));
    far->m_nPage = 1, far->m_fRatio = z, far->m_ptStart = {10, 700}, far->m_ptEnd = {590, 700};
    auto* bookmark = static_cast<CBookmarkAnnotation*>(a.book.AddAnnotation(1));
    bookmark->m_nPage = 1;
    bookmark->PlaceAt({300, 400}, {0, 0, 600, 800}, 1.0f, false);
    a.Tool(5);
    const ViewRect r = a.Rect(1);
    auto* memo = a.view.StartAnnotation(1, r.x + static_cast<int>(300 * z), r.y + static_cast<int>(400 * z));
    ASSERT_NE(memo, nullptr);
    a.Paint();
    ASSERT_EQ(a.view.m_vecDrawnAnnotations.size(), 4u);

    // Down the page at page x 300 (every annotation but the strokes lies there), then along
    // y 100 and 300 close to the strokes' ends without touching them, then onto them.
    a.Tool(6);
    auto vx = [&](int x) { return r.x + static_cast<int>(x * z); };
    auto vy = [&](int y) { return r.y + static_cast<int>(y * z); };
    a.Press(vx(300), vy(20));
    for (int y = 20; y <= 640; y += 10) a.Move(vx(300), vy(y));
    EXPECT_EQ(a.All(4).size(), 1u) << "the underline under the sweep";
    EXPECT_EQ(a.All(4)[0], far);
    a.Move(vx(200) + 17, vy(100));
    a.Move(vx(200) + 17, vy(300));
    EXPECT_EQ(a.All(2).size() + a.All(3).size(), 2u) << "17 px from a stroke's end is outside the box";
    a.Move(vx(200) + 14, vy(100));
    a.Move(vx(200) + 14, vy(300) + 14);
    a.Release(vx(200) + 14, vy(300) + 14);
    EXPECT_TRUE(a.All(2).empty());
    EXPECT_TRUE(a.All(3).empty());
    EXPECT_EQ(a.All(1).size(), 1u) << "bookmarks are never erased";
    EXPECT_EQ(a.All(5).size(), 1u) << "memos are never erased";
    EXPECT_EQ(a.view.m_vecDrawnAnnotations.size(), 1u) << "the erased ones were let go of at once";
}

// Moves come faster than paints: each erased annotation is freed at once, and the moves that
// follow before the next paint must not reach it (the address sanitizer checks this run).
TEST(PageAnnotations, EraserMovesBeforeTheRepaintNeverTouchAFreedAnnotation) {
    Annotator a(4, 1, true, 1);
    for (int i = 0; i < 20; ++i) a.Stroke(i % 2 ? 2 : 3, i % 2, {{100 + 20 * i, 400}, {110 + 20 * i, 420}});
    a.Paint();
    ASSERT_EQ(a.view.m_vecDrawnAnnotations.size(), 20u);
    a.Tool(6);
    const ViewRect left = a.Rect(0), right = a.Rect(1);
    a.Press(left.x + 5, left.y + left.height / 2);
    for (int pass = 0; pass < 3; ++pass)
        for (int x = left.x; x < right.x + right.width; x += 3) a.Move(x, left.y + static_cast<int>(405 * a.view.m_fZoom));
    a.Release(right.x + 5, right.y + 5);
    EXPECT_TRUE(a.All().empty());
    EXPECT_TRUE(a.view.m_vecDrawnAnnotations.empty());
    a.Paint();
}

// Any removal — the bookmark menu, a memo's delete, the annotation list — reaches the view
// through the document before the annotation is freed.
TEST(PageAnnotations, ARemovedAnnotationIsLetGoOfByTheViewBeforeItIsFreed) {
    Annotator a(4, 1, true, 1);
    a.Stroke(2, 1, {{100, 100}, {300, 100}});
    auto* bookmark = static_cast<CBookmarkAnnotation*>(a.book.AddAnnotation(1));
    bookmark->m_nPage = 1;
    bookmark->PlaceAt({590, 400}, {0, 0, 600, 800}, 1.0f, false);
    a.Paint();
    ASSERT_EQ(a.view.m_vecBookmarkAreas.size(), 1u);
    ASSERT_EQ(a.view.m_vecDrawnAnnotations.size(), 1u);
    // The tab grabbed, then deleted by another caller (as the annotation list does).
    const ViewRect tab = a.view.m_vecBookmarkAreas[0].second;
    a.Tool(0);
    a.Press(tab.x + tab.width / 2, tab.y + tab.height / 2);
    ASSERT_EQ(a.view.m_pMenuAnnotation, bookmark);
    a.book.RemoveAnnotation(bookmark);
    EXPECT_EQ(a.view.m_pMenuAnnotation, nullptr);
    EXPECT_TRUE(a.view.m_vecBookmarkAreas.empty());
    a.Move(tab.x + tab.width / 2 + 5, tab.y + tab.height / 2);  // a drag of the tab that went
    a.Release(tab.x + tab.width / 2 + 5, tab.y + tab.height / 2);
    a.Press(tab.x + 2, tab.y + 2);  // a press where it was before the repaint
    a.Release(tab.x + 2, tab.y + 2);
    // The stroke being drawn, removed from elsewhere mid-drag.
    a.Show(1);
    a.Tool(2);
    const auto p = a.At(1);
    a.Press(p.first, p.second);
    CAnnotation* drawing = a.view.m_pEditAnnotation;
    ASSERT_NE(drawing, nullptr);
    a.book.RemoveAnnotation(drawing);
    EXPECT_EQ(a.view.m_pEditAnnotation, nullptr);
    a.Move(p.first + 10, p.second);
    a.Release(p.first + 10, p.second);
    a.book.RemoveAnnotation(a.All(2)[0]);
    EXPECT_TRUE(a.view.m_vecDrawnAnnotations.empty());
}

// ---------------------------------------------------------------------------------------------
// Bookmarks

TEST(PageAnnotations, ABookmarkIsPlacedThroughTheDialogOnceAPage) {
    Annotator a(4, 3, true, 2);
    a.Tool(1);
    const auto p = a.At(2, 0.98, 0.5);
    a.frame.dialogOk = false;
    a.Click(p.first, p.second);
    EXPECT_TRUE(a.All().empty()) << "a cancelled dialog adds nothing";
    a.frame.dialogOk = true;
    a.Press(p.first, p.second);
    EXPECT_TRUE(a.All().empty()) << "a bookmark is placed on the click, not the press";
    a.Release(p.first, p.second);
    ASSERT_EQ(a.All(1).size(), 1u);
    auto* bookmark = static_cast<CBookmarkAnnotation*>(a.All(1)[0]);
    EXPECT_EQ(a.frame.dialogPages, (std::vector<int>{2, 2}));
    EXPECT_EQ(bookmark->m_nPage, 2);
    EXPECT_EQ(bookmark->GetText(), u"Chapter");
    EXPECT_EQ(bookmark->m_colour, 0x00FF00u);
    EXPECT_EQ(bookmark->m_nEdge, 2) << "placed at the right edge, where it was clicked";
    EXPECT_TRUE(a.frame.messages.empty());
    a.Click(a.At(2, 0.3, 0.3).first, a.At(2, 0.3, 0.3).second);
    EXPECT_EQ(a.frame.dialogPages.size(), 2u) << "a second click on that page opens no dialog";
    EXPECT_EQ(a.All(1).size(), 1u);
    // ... and says why, naming the page as the dialog does.
    ASSERT_EQ(a.frame.messages.size(), 1u) << "the second click is not silent";
    EXPECT_EQ(a.frame.messages[0].id, 61842);
    EXPECT_EQ(a.frame.messages[0].argument, 3);
    for (const char* library : {"Resource2DENG", "Resource2DKOR"}) {
        const char* bin = std::getenv("QUORVANE_BIN_DIR");
        auto texts = res::ResourceLibrary::Load(library, bin ? bin : ".");
        ASSERT_TRUE(texts) << library;
        const std::string text = texts->String(61842).value_or("");
        EXPECT_NE(text.find("%d"), std::string::npos) << library << ": " << text;
    }

    // Painted: bit 31 set on the stored colour, the fill its colour at half alpha over the page.
    a.Paint();
    EXPECT_EQ(bookmark->m_colour, 0x8000FF00u);
    ASSERT_EQ(a.view.m_vecBookmarkAreas.size(), 1u);
    const ViewRect tab = a.view.m_vecBookmarkAreas[0].second;
    // Where the tab reaches into its page (left of its text): half green over the page's blue.
    const uint32_t fill = a.Pixel(tab.x + 2, tab.y + tab.height / 2);
    EXPECT_NEAR(static_cast<int>(fill >> 16), 0x1E / 2, 3) << std::hex << fill;
    EXPECT_NEAR(static_cast<int>((fill >> 8) & 0xFF), 0x1E / 2 + 0xFF / 2, 3) << std::hex << fill;
    EXPECT_NEAR(static_cast<int>(fill & 0xFF), 0xC8 / 2, 3) << std::hex << fill;
}

TEST(PageAnnotations, TheBookmarkMenuGoesEditsAndDeletes) {
    Annotator a(6, 3, true, 1);
    auto* bookmark = static_cast<CBookmarkAnnotation*>(a.book.AddAnnotation(1));
    bookmark->m_nPage = 4;
    bookmark->m_colour = 0x80FFFFFFu;
    bookmark->SetText(u"old");
    bookmark->PlaceAt({590, 400}, {0, 0, 600, 800}, 1.0f, false);
    a.view.m_pMenuAnnotation = bookmark;
    a.frame.dialogText = u"new";
    a.view.OnViewCommand(32821);
    EXPECT_EQ(a.frame.dialogPages, std::vector<int>{4});
    EXPECT_EQ(a.frame.dialogShownText, std::vector<std::u16string>{u"old"});
    EXPECT_EQ(bookmark->GetText(), u"new");
    EXPECT_EQ(bookmark->m_colour, 0x00FF00u);
    a.frame.dialogOk = false;
    a.view.OnViewCommand(32821);
    EXPECT_EQ(bookmark->GetText(), u"new") << "left: unchanged";
    a.view.OnViewCommand(32829);
    EXPECT_EQ(a.view.m_nCurPage, 4);
    a.view.OnViewCommand(32822);
    EXPECT_TRUE(a.All().empty());
    EXPECT_EQ(a.view.m_pMenuAnnotation, nullptr);
    a.view.OnViewCommand(32822);  // nothing under the menu any more
    a.view.OnViewCommand(32821);
    a.view.OnViewCommand(32829);
    // A memo's delete button names its memo; one the book no longer has is left alone.
    a.Tool(5);
    CAnnotation* memo = a.view.StartAnnotation(4, a.At(4).first, a.At(4).second);
    ASSERT_NE(memo, nullptr);
    CMemoAnnotation stranger;
    a.view.OnDeleteAnnotationMessage(&stranger);
    EXPECT_EQ(a.All().size(), 1u);
    a.view.OnDeleteAnnotationMessage(memo);
    EXPECT_TRUE(a.All().empty());
}

// Bookmarks of other pages show on the book's edges: in a spread later pages on the right
// page, earlier ones on the left; in the single page earlier ones on the page above and later
// ones on the page; never in the strips.
TEST(PageAnnotations, BookmarkTabsOfOtherPagesSitOnTheirSideOfTheBook) {
    struct Case {
        int mode, current;
        std::vector<int> pages;     // book pages with a bookmark
        int left, right, above, own;  // tabs expected: of other pages on the left page, the
                                      // right page (the single page), the page above; on their own page
    } cases[] = {
        {1, 3, {0, 1, 4, 5}, 2, 2, 0, 0},
        {1, 3, {2, 3}, 0, 0, 0, 2},
        {1, 1, {3, 5}, 0, 2, 0, 0},
        {3, 3, {0, 1, 4, 5}, 0, 2, 2, 0},  // earlier above, later on the page
        {3, 3, {3}, 0, 0, 0, 1},
        {4, 0, {0, 1, 5}, 0, 0, 0, 2},     // strips: each bookmark only on its own page, when
        {5, 0, {1, 5}, 0, 0, 0, 1},        // that is on the screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " current " << c.current);
        Annotator a(6, c.mode, true, c.current);
        for (int page : c.pages) {
            auto* b = static_cast<CBookmarkAnnotation*>(a.book.AddAnnotation(1));
            b->m_nPage = static_cast<int16_t>(page);
            b->PlaceAt({590, 400}, {0, 0, 600, 800}, 1.0f, false);
        }
        a.Paint();
        int left = 0, right = 0, above = 0, own = 0;
        const ViewRect mid = a.Rect(c.current);
        for (const auto& [annotation, area] : a.view.m_vecBookmarkAreas) {
            const int centreX = area.x + area.width / 2, centreY = area.y + area.height / 2;
            const int page = a.view.ViewPageOfRecord(annotation->m_nPage);
            if (page == c.current || (c.mode == 1 && page == c.current - 1) || c.mode >= 4) {
                ++own;
                continue;
            }
            if (c.mode == 3 && centreY < mid.y) ++above;
            else if (centreX >= mid.x) ++right;
            else ++left;
        }
        EXPECT_EQ(own, c.own);
        if (c.mode >= 4) {
            for (const auto& [annotation, area] : a.view.m_vecBookmarkAreas) {
                const ViewRect page = a.Rect(a.view.ViewPageOfRecord(annotation->m_nPage));
                EXPECT_NEAR(area.y + area.height / 2, page.y + page.height / 2, page.height / 4);
            }
            continue;
        }
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(right, c.right);
        EXPECT_EQ(above, c.above);
    }
}

// A grabbed tab moves on the current page's rectangle (in a spread: the right page for
// bookmarks of it and later pages, the left for earlier ones), mirrored for a page of the
// other side.
TEST(PageAnnotations, DraggingATabUsesThePageAndSideOfTheSpread) {
    struct Case {
        int mode, current, bookPage;
        double fx;  // where on the page the pointer goes (fraction across)
        int pageUsed, edge;
    } cases[] = {
        {1, 3, 3, 0.97, 3, 2},  // its own page, right edge
        {1, 3, 5, 0.97, 3, 2},  // two pages on: same side
        {1, 3, 4, 0.97, 3, 0},  // the facing side of a later spread: mirrored
        {1, 3, 2, 0.03, 2, 0},  // the left page itself
        {1, 3, 1, 0.03, 2, 2},  // one before the left page: mirrored
        {1, 3, 0, 0.03, 2, 0},
        {3, 2, 5, 0.97, 2, 2},  // single page: the current page, never mirrored
        {3, 2, 4, 0.03, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " bookmark on " << c.bookPage);
        Annotator a(6, c.mode, true, c.current);
        auto* b = static_cast<CBookmarkAnnotation*>(a.book.AddAnnotation(1));
        b->m_nPage = static_cast<int16_t>(c.bookPage);
        b->PlaceAt({300, 5}, {0, 0, 600, 800}, 1.0f, false);
        ASSERT_EQ(b->m_nEdge, 1);
        a.view.m_pMenuAnnotation = b;
        const auto p = a.At(c.pageUsed, c.fx, 0.5);
        EXPECT_TRUE(a.view.DragBookmark(p.first, p.second));
        EXPECT_EQ(b->m_nEdge, c.edge);
        EXPECT_NEAR(b->m_nTop, 400, 5) << "at the pointer's height on that page";
    }
    Annotator none(6, 1, true, 3);
    EXPECT_FALSE(none.view.DragBookmark(10, 10)) << "nothing grabbed";
}

// ---------------------------------------------------------------------------------------------
// Memos and the reflow views' placing

TEST(PageAnnotations, AMemoIsStoredAtTheClickedPointWithItsNote) {
    Annotator a(4, 3, true, 1);
    a.Tool(5);
    const ViewRect r = a.Rect(1);
    const int x = r.x + 96, y = r.y + 160;  // page units 240, 400 at zoom 0.4
    a.Click(x, y);
    ASSERT_EQ(a.All(5).size(), 1u);
    auto* memo = static_cast<CMemoAnnotation*>(a.All(5)[0]);
    EXPECT_EQ(memo->m_nPage, 1);
    EXPECT_NEAR(memo->m_ptTopLeft.x, 240, 1);
    EXPECT_NEAR(memo->m_ptTopLeft.y, 400, 1);
    ASSERT_EQ(a.notes.Made().size(), 1u);
    EXPECT_EQ(a.notes.Made()[0]->GetPosition().x, x);
    EXPECT_EQ(a.notes.Made()[0]->GetPosition().y, y);
    EXPECT_TRUE(a.notes.Made()[0]->Focused());
    // Painted while its page is laid out: shown; hidden when the page is not.
    a.Paint();
    EXPECT_TRUE(a.notes.Made()[0]->IsVisible());
    a.Show(3);
    a.Paint();
    EXPECT_FALSE(a.notes.Made()[0]->IsVisible());
    // No note window can be made: no memo either.
    a.Show(1);
    a.notes.Refuse(true);
    a.Click(x + 20, y + 20);
    EXPECT_EQ(a.All(5).size(), 1u);
}

TEST(PageAnnotations, TheReflowViewsPlaceAtATextRecord) {
    Annotator a(4, 3, true, 1);
    int frameTool = 1;
    a.view.m_inputActions.frameTool = [&] { return frameTool; };
    tagTEXT_OBJDATA record;
    record.pageIndex = 2;
    record.scaledX = 580;
    record.scaledY = 300;
    auto* bookmark = static_cast<CBookmarkAnnotation*>(a.view.PlaceAnnotationAt(record));
    ASSERT_NE(bookmark, nullptr);
    EXPECT_EQ(bookmark->m_nPage, 2);
    EXPECT_EQ(bookmark->m_nEdge, 2) << "on the unzoomed page, at the record";
    EXPECT_EQ(bookmark->m_nTop, 300);
    EXPECT_EQ(a.view.PlaceAnnotationAt(record), nullptr) << "one bookmark a page";
    frameTool = 5;
    auto* memo = static_cast<CMemoAnnotation*>(a.view.PlaceAnnotationAt(record));
    ASSERT_NE(memo, nullptr);
    EXPECT_FLOAT_EQ(memo->m_fRatio, 1.0f);
    EXPECT_EQ(memo->m_ptTopLeft.x, static_cast<int>(580 * a.view.m_fZoom));
    frameTool = 2;
    EXPECT_EQ(a.view.PlaceAnnotationAt(record), nullptr);
    record.pageIndex = 9;
    frameTool = 5;
    EXPECT_EQ(a.view.PlaceAnnotationAt(record), nullptr) << "a record of no page";
}

// ---------------------------------------------------------------------------------------------
// Tools and bad annotations

TEST(PageAnnotations, ToolCommandsFollowTheToolbarAndOnlyTheActiveViewTakesATool) {
    Annotator a(4, 3, true, 1);
    struct Case {
        int tool, slot, cursor;
    } cases[] = {{1, 11, 3}, {2, 15, 7}, {3, 14, 4}, {4, 13, 5}, {5, 12, 6}, {6, 16, 8}};
    for (const Case& c : cases) {
        a.frame.checked = {c.slot};
        a.view.m_bCaptureMode = true;
        a.view.OnToolCommand(c.tool);
        EXPECT_FALSE(a.view.m_bCaptureMode);
        EXPECT_EQ(a.frame.tools.back(), c.tool);
        EXPECT_EQ(a.view.m_nAnnotationTool, c.tool);
        EXPECT_EQ(a.view.m_nCursorKind, c.cursor);
        a.frame.checked.clear();  // the button came out again
        a.view.OnToolCommand(c.tool);
        EXPECT_EQ(a.frame.tools.back(), c.tool == 2 ? 2 : 0) << "the pen's command always puts its button in";
    }
    EXPECT_EQ(a.frame.captureEnds, 2);
    // Tool 0 lets go of a stroke being drawn; an inactive view takes no tool.
    a.Tool(2);
    a.Press(a.At(1).first, a.At(1).second);
    ASSERT_NE(a.view.m_pEditAnnotation, nullptr);
    a.view.SetAnnotationTool(0);
    EXPECT_EQ(a.view.m_pEditAnnotation, nullptr);
    EXPECT_EQ(a.view.m_nAnnotationTool, 0);
    a.view.m_bViewActive = false;
    a.view.SetAnnotationTool(4);
    EXPECT_EQ(a.view.m_nAnnotationTool, 0);
    // A book behind keeps its own tool through another book's clearing.
    a.view.m_nAnnotationTool = 3;
    a.view.SetAnnotationTool(0);
    EXPECT_EQ(a.view.m_nAnnotationTool, 3);
}

TEST(PageAnnotations, AnnotationsOfMissingPagesOrAbsurdSizesDrawNothingAndCrashNothing) {
    Annotator a(4, 1, true, 1);
    a.Stroke(2, 40, {{10, 10}, {20, 20}});      // a page the book lacks
    a.Stroke(3, -3, {{10, 10}, {20, 20}});
    auto* zero = a.Stroke(2, 1, {{10, 10}, {30000, 30000}});
    zero->m_fRatio = 0.0f;
    auto* nan = a.Stroke(3, 0, {{std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}, {0, 0}});
    nan->m_fRatio = std::numeric_limits<float>::quiet_NaN();
    auto* line = static_cast<CUnderlineAnnotation*>(a.book.AddAnnotation(4));
    line->m_nPage = 1, line->m_fRatio = 1e-30f;
    line->m_ptStart = {std::numeric_limits<int>::min(), 0}, line->m_ptEnd = {std::numeric_limits<int>::max(), 5};
    auto* tab = static_cast<CBookmarkAnnotation*>(a.book.AddAnnotation(1));
    tab->m_nPage = 33;
    const std::vector<CAnnotation*> aside = {a.All()[0], a.All()[1], tab};
    tab->PlaceAt({590, 400}, {0, 0, 600, 800}, 1.0f, false);
    a.Paint();
    EXPECT_TRUE(a.view.m_vecBookmarkAreas.empty()) << "no tab for a page the book lacks";
    EXPECT_EQ(a.view.m_vecDrawnAnnotations.size(), 3u);
    a.Tool(6);
    a.Drag(a.At(0, 0.1, 0.1), a.At(1, 0.9, 0.9), 40);
    // Those of missing pages were never drawn, so the eraser cannot have met them: kept.
    for (CAnnotation* kept : aside) EXPECT_NE(std::find(a.All().begin(), a.All().end(), kept), a.All().end());
    a.Paint();
}

// What the view does to annotations by painting them — memos resized with the zoom, bit 31
// set on bookmark colours — is no change of the user's: the records to store stay the same,
// so an unchanged book is not rewritten. A note resized by hand is a change.
TEST(PageAnnotations, PaintingAtAnyZoomChangesNoStoredRecord) {
    tagAnnotations stored;
    tagMemo memo;
    memo.page = 0, memo.text = u"note", memo.x = 60, memo.y = 200, memo.width = 200, memo.height = 80;
    memo.ratio = 1.0f, memo.fontHeight = 12, memo.colour = kMemoColour;
    stored.memos.push_back(memo);
    tagBookmark mark;
    mark.page = 3, mark.text = u"Last", mark.rect[2] = 40, mark.rect[3] = 40, mark.ratio = 1.0f, mark.colour = 0xFF0000;
    stored.bookmarks.push_back(mark);
    CAnnotationList list;
    MemoryNoteHost notes;
    list.LoadRecords(stored, 4, &notes);
    const CAnnotationList::Records base = list.MakeRecords(3);
    auto* note = static_cast<CMemoAnnotation*>(list.GetAnnotations()[0]->m_type == ANNOT_MEMO
                                                   ? list.GetAnnotations()[0].get()
                                                   : list.GetAnnotations()[1].get());
    auto* bookmark = list.GetAnnotations()[0].get() == note ? list.GetAnnotations()[1].get() : list.GetAnnotations()[0].get();
    // The opening zoom's steps, then the page at a zoom of its own.
    for (float zoom : {0.2f, 0.4f, 0.6f, 0.6775f, 1.7f, 0.6775f}) note->SetRatio(zoom);
    bookmark->m_colour |= 0x80000000u;
    EXPECT_TRUE(CAnnotationList::SameRecords(base, list.MakeRecords(3)));
    EXPECT_EQ(list.MakeRecords(3).bookmarks[0].colour, 0x80FF0000u) << "saved with the bit when saved";
    ASSERT_NE(note->GetNoteWindow(), nullptr);
    const RECT shown = note->GetNoteWindow()->GetNoteRect();
    EXPECT_NEAR(shown.right - shown.left, 200 * 0.6775, 1) << "the note follows the zoom";
    // Resized by hand to 300 px at this zoom.
    note->GetNoteWindow()->SetNoteRect({shown.left, shown.top, shown.left + 300, shown.bottom});
    const CAnnotationList::Records resized = list.MakeRecords(3);
    EXPECT_FALSE(CAnnotationList::SameRecords(base, resized));
    EXPECT_NEAR(resized.memos[0].width, 300 / 0.6775, 1);
    note->SetRatio(1.0f);
    EXPECT_NEAR(list.MakeRecords(3).memos[0].width, 300 / 0.6775, 1) << "the hand's size kept through the zoom";
}

}  // namespace annotation_tests
