#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "reader/document/annotation.h"
#include "reader/document/viewer_doc.h"
#include "reader/groupview/group_view_core.h"
#include "reader/groupview/tests/group_test_support.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace group_view_core_tests {

using namespace groupview;
using grouptest::BlockSpec;
using grouptest::SetBlocks;

namespace {

std::vector<std::pair<UnitKind, int>> KindsAndPages(const std::vector<GroupUnit>& units) {
    std::vector<std::pair<UnitKind, int>> out;
    for (const GroupUnit& u : units) out.emplace_back(u.kind, u.page);
    return out;
}

// A view over a book, sized 800 x 600 (content 790 x 590).
struct View {
    explicit View(int pages, bool ltr = true) : doc(pages, tagSIZE{600, 800}, ltr) {}
    void Open(int width = 800, int height = 600) {
        core = std::make_unique<CGroupViewCore>(&doc, &frame, &timers);
        core->m_actions.invalidate = [this] { ++invalidations; };
        core->OnInitialUpdate();
        core->OnSize(width, height, true);
        core->BuildUnits();
    }
    FakeDocument doc;
    grouptest::Frame frame;
    grouptest::Timers timers;
    std::unique_ptr<CGroupViewCore> core;
    int invalidations = 0;
};

const BlockSpec kTop{100, 100, 500, 200, 10, 10, false, 3};
const BlockSpec kBottom{100, 400, 500, 700, 10, 10, false, 2};

}  // namespace

TEST(GroupUnits, BookWithoutRegionsHasCoversAndPages) {
    struct Case {
        bool ltr;
        std::vector<std::pair<UnitKind, int>> expected;
        std::vector<int> starts;
    };
    const Case cases[] = {
        {true, {{UnitKind::Start, -1}, {UnitKind::Page, 0}, {UnitKind::Page, 1}, {UnitKind::Page, 2}, {UnitKind::End, 3}}, {1, 2, 3}},
        {false, {{UnitKind::Start, 3}, {UnitKind::Page, 2}, {UnitKind::Page, 1}, {UnitKind::Page, 0}, {UnitKind::End, -1}}, {3, 2, 1}},
    };
    for (const Case& c : cases) {
        const UnitList list = BuildPageUnits(3, c.ltr);
        EXPECT_EQ(KindsAndPages(list.units), c.expected) << c.ltr;
        EXPECT_EQ(list.pageStart, c.starts) << c.ltr;
    }
    // A text layer whose pages hold no blocks gives the same n + 2 units.
    View view(4);
    SetBlocks(view.doc, {{}, {}, {}, {}});
    view.Open();
    EXPECT_TRUE(view.core->IsBuilt());
    EXPECT_EQ(view.core->Units().size(), 6u);
}

TEST(GroupUnits, RegionFiltersKeepOnlyVisibleBlocksInsideThePage) {
    struct Case {
        const char* what;
        BlockSpec block;
        bool kept;
    };
    const Case cases[] = {
        {"plain", {10, 10, 100, 100, 5, 5, false, 1}, true},
        {"whole page", {0, 0, 600, 800, 5, 5, false, 1}, true},
        {"hidden objects", {10, 10, 100, 100, 5, 5, true, 1}, false},
        {"unscaled right 0", {10, 10, 100, 100, 0, 5, false, 1}, false},
        {"unscaled bottom negative", {10, 10, 100, 100, 5, -3, false, 1}, false},
        {"right past the page", {10, 10, 601, 100, 5, 5, false, 1}, false},
        {"bottom past the page", {10, 10, 100, 801, 5, 5, false, 1}, false},
        {"negative left", {-20, 10, 100, 100, 5, 5, false, 1}, false},
        {"negative top", {10, -1, 100, 100, 5, 5, false, 1}, false},
        {"no objects", {10, 10, 100, 100, 5, 5, false, 0}, true},
    };
    for (const Case& c : cases) {
        FakeDocument doc(1, tagSIZE{600, 800});
        SetBlocks(doc, {{c.block}});
        UnitList list;
        doc.WithTextLayer([&](const DocTextLayer& layer) { list = BuildRegionUnits(layer, 1, true, 600, 800); });
        EXPECT_EQ(list.units.size(), c.kept ? 4u : 3u) << c.what;
    }
}

TEST(GroupUnits, RegionsFollowTheirPageInReadingOrder) {
    FakeDocument doc(2, tagSIZE{600, 800}, false);
    // Page 1's second block is hidden: it is no unit, but its objects still count.
    SetBlocks(doc, {{kTop, kBottom}, {kTop, BlockSpec{100, 300, 200, 350, 5, 5, true, 4}, kBottom}});
    UnitList list;
    doc.WithTextLayer([&](const DocTextLayer& layer) { list = BuildRegionUnits(layer, 2, false, 600, 800); });
    const std::vector<std::pair<UnitKind, int>> expected = {
        {UnitKind::Start, 2}, {UnitKind::Page, 1}, {UnitKind::Region, 1}, {UnitKind::Region, 1},
        {UnitKind::Page, 0},  {UnitKind::Region, 0}, {UnitKind::Region, 0}, {UnitKind::End, -1}};
    EXPECT_EQ(KindsAndPages(list.units), expected);
    EXPECT_EQ(list.pageStart, (std::vector<int>{4, 1}));
    // First objects index the document's list: page 0 holds 3 + 2, page 1 3 + 4 + 2.
    EXPECT_EQ(list.units[2].firstObject, 5);
    EXPECT_EQ(list.units[3].firstObject, 12);
    EXPECT_EQ(list.units[3].block, 2);
    EXPECT_EQ(list.units[5].firstObject, 0);
    EXPECT_EQ(list.units[6].firstObject, 3);
}

TEST(GroupFit, PagesAndRegionsFitTheContentArea) {
    struct Case {
        const char* what;
        int cw, ch, w, h;
        bool region;
        GroupUnit unit;
        UnitFit expected;
    };
    auto region = [](int l, int t, int r, int b) {
        GroupUnit u;
        u.kind = UnitKind::Region;
        u.left = l, u.top = t, u.right = r, u.bottom = b;
        return u;
    };
    const Case cases[] = {
        {"page, height bound", 790, 590, 600, 800, false, {}, {0.7329193f, 175, 2, 439, 586}},
        {"page, zoom at most 1", 1910, 1070, 600, 800, false, {}, {1.0f, 655, 135, 600, 800}},
        {"page, long side at most 2560", 4000, 4000, 100, 3000, false, {}, {0.85191345f, 1957, 722, 85, 2555}},
        {"region, centred", 790, 590, 600, 800, true, region(100, 200, 300, 300), {1.0f, 195, 45, 600, 800}},
        {"region as large as its page: margin 10", 790, 590, 600, 800, true, region(0, 0, 600, 800),
         {0.72839504f, 176, 4, 437, 582}},
        {"region, divisions truncate towards zero", 300, 201, 601, 801, true, region(11, 21, 500, 31),
         {0.6012024f, -2, 85, 361, 481}},
        {"region, zoom capped by the long side", 10000, 10000, 3000, 4000, true, region(0, 0, 5, 5),
         {0.64f, 4999, 4999, 1920, 2560}},
    };
    for (const Case& c : cases) {
        const UnitFit fit = c.region ? FitRegion(c.cw, c.ch, c.w, c.h, c.unit) : FitPage(c.cw, c.ch, c.w, c.h);
        EXPECT_FLOAT_EQ(fit.zoom, c.expected.zoom) << c.what;
        EXPECT_EQ(fit.offsetX, c.expected.offsetX) << c.what;
        EXPECT_EQ(fit.offsetY, c.expected.offsetY) << c.what;
        EXPECT_EQ(fit.width, c.expected.width) << c.what;
        EXPECT_EQ(fit.height, c.expected.height) << c.what;
    }
    // A page of no size divides by nothing and leaves a placeholder's room.
    const UnitFit none = FitPage(790, 590, 0, 0);
    EXPECT_EQ(none.width, 780);
    EXPECT_EQ(none.height, 580);
}

TEST(GroupView, CountersShowUnitAndRegion) {
    View view(3);
    SetBlocks(view.doc, {{kTop, kBottom}, {}, {kTop}});
    view.Open();
    ASSERT_EQ(view.core->Units().size(), 8u);  // cover, p0, r, r, p1, p2, r, cover
    EXPECT_EQ(view.core->UnitCounter().text, "1 / 8");
    view.core->NextUnit();
    view.core->NextUnit();  // the first region of page 0
    EXPECT_EQ(view.core->UnitCounter().text, "3 / 8");
    EXPECT_EQ(view.core->UnitCounter().pos, 3);
    EXPECT_EQ(view.core->RegionCounter(), (CounterState{0, 2, 1, "1 / 2"}));
    view.core->NextUnit();
    EXPECT_EQ(view.core->RegionCounter(), (CounterState{0, 2, 0, "2 / 2"}));
    view.core->NextUnit();  // page 1
    EXPECT_EQ(view.core->RegionCounter(), (CounterState{0, 1, 0, "1 / 1"}));
    ASSERT_FALSE(view.frame.shown.empty());
    EXPECT_EQ(view.frame.shown.back().page, 1);
    EXPECT_EQ(view.frame.shown.back().mode, 9);

    // Right to left the bar runs from the other end.
    View rtl(3, false);
    rtl.Open();
    rtl.core->Navigate(kCmdLastPage, 0);  // the back cover: the first unit in reading order
    EXPECT_EQ(rtl.core->UnitCounter().text, "1 / 5");
    EXPECT_EQ(rtl.core->UnitCounter().pos, 4);
    EXPECT_TRUE(rtl.frame.shown.back().rtl);
}

TEST(GroupView, NavigateEveryCommandBothWays) {
    // 3 pages; page 1 has two regions. LTR units: 0 cover(-1), 1 p0, 2 p1, 3 r, 4 r, 5 p2,
    // 6 cover(3). RTL units: 0 cover(3), 1 p2, 2 p1, 3 r, 4 r, 5 p0, 6 cover(-1).
    struct Case {
        bool ltr;
        int from;
        int command, page;
        int to;
    };
    const Case cases[] = {
        {true, 0, kCmdGotoPage, 1, 2},  {true, 0, kCmdGotoPage, 3, 6},   {true, 4, kCmdGotoPage, -1, 0},
        {true, 0, kCmdGotoPage, 99, 6}, {true, 2, kCmdGotoPage, -7, 0},  {true, 4, kCmdFirstPage, 0, 0},
        {true, 1, kCmdLastPage, 0, 6},  {true, 4, kCmdPrevPage, 0, 1},   {true, 1, kCmdPrevPage, 0, 0},
        {true, 0, kCmdPrevPage, 0, 0},  {true, 3, kCmdNextPage, 0, 5},   {true, 5, kCmdNextPage, 0, 6},
        {true, 6, kCmdNextPage, 0, 6},  {true, 3, 32786, 0, 3},
        {false, 2, kCmdGotoPage, 3, 0}, {false, 2, kCmdGotoPage, -1, 6}, {false, 0, kCmdGotoPage, 0, 5},
        {false, 3, kCmdFirstPage, 0, 6}, {false, 3, kCmdLastPage, 0, 0}, {false, 4, kCmdPrevPage, 0, 5},
        {false, 5, kCmdPrevPage, 0, 6}, {false, 4, kCmdNextPage, 0, 1},  {false, 1, kCmdNextPage, 0, 0},
        {false, 0, kCmdNextPage, 0, 0},
    };
    for (const Case& c : cases) {
        View view(3, c.ltr);
        SetBlocks(view.doc, {{}, {kTop, kBottom}, {}});
        view.Open();
        ASSERT_EQ(view.core->Units().size(), 7u);
        view.core->Navigate(kCmdGotoPage, -1);
        while (view.core->CurrentUnit() < c.from) view.core->NextUnit();
        while (view.core->CurrentUnit() > c.from) view.core->PrevUnit();
        view.core->Navigate(c.command, c.page);
        EXPECT_EQ(view.core->CurrentUnit(), c.to) << (c.ltr ? "ltr " : "rtl ") << c.from << " " << c.command << " " << c.page;
    }
}

TEST(GroupView, KeysAndWheelStepUnitsAndPages) {
    struct Case {
        bool ltr;
        GroupKey key;
        int to;  // from unit 3 (a region of page 1, see above)
    };
    const Case cases[] = {
        {true, GroupKey::Enter, 4},    {true, GroupKey::Space, 4},  {true, GroupKey::Right, 4},
        {true, GroupKey::Down, 4},     {true, GroupKey::Left, 2},   {true, GroupKey::Up, 2},
        {true, GroupKey::PageUp, 1},   {true, GroupKey::PageDown, 5}, {true, GroupKey::Home, 0},
        {true, GroupKey::End, 6},      {true, GroupKey::Other, 3},
        {false, GroupKey::PageUp, 1},  {false, GroupKey::PageDown, 5}, {false, GroupKey::Home, 0},
        {false, GroupKey::End, 6},
    };
    for (const Case& c : cases) {
        View view(3, c.ltr);
        SetBlocks(view.doc, {{}, {kTop, kBottom}, {}});
        view.Open();
        view.core->Navigate(kCmdGotoPage, 1);
        view.core->NextUnit();
        ASSERT_EQ(view.core->CurrentUnit(), 3);
        view.core->OnKeyDown(c.key);
        EXPECT_EQ(view.core->CurrentUnit(), c.to) << c.ltr << " " << static_cast<int>(c.key);
    }
    View view(3);
    view.Open();
    view.core->OnMouseWheel(-120);
    view.core->OnMouseWheel(-120);
    EXPECT_EQ(view.core->CurrentUnit(), 2);
    view.core->OnMouseWheel(120);
    EXPECT_EQ(view.core->CurrentUnit(), 1);
}

TEST(GroupView, FlickOnTheClock) {
    struct Case {
        const char* what;
        bool ltr;
        int dx;
        uint64_t afterMove;  // ms from the last move to the release
        int to;              // from unit 2
    };
    const Case cases[] = {
        {"quick left drag goes on", true, -40, 50, 3},    {"quick right drag goes back", true, 40, 50, 1},
        {"299 ms still a flick", true, -40, 299, 3},      {"300 ms is too slow", true, -40, 300, 2},
        {"5 pixels is no flick", true, -5, 10, 2},        {"6 pixels is", true, 6, 10, 1},
        {"right to left: right drag goes on", false, 40, 10, 3}, {"right to left: left drag goes back", false, -40, 10, 1},
    };
    for (const Case& c : cases) {
        View view(4, c.ltr);
        view.Open();
        view.core->Navigate(kCmdGotoPage, c.ltr ? 1 : 2);
        ASSERT_EQ(view.core->CurrentUnit(), 2);
        view.core->OnLButtonDown(400, 300);
        view.timers.now += 1000;
        view.core->OnMouseMove(400 + c.dx, 302, true);
        view.timers.now += c.afterMove;
        view.core->OnLButtonUp(400 + c.dx, 302);
        EXPECT_EQ(view.core->CurrentUnit(), c.to) << c.what;
    }
}

TEST(GroupView, ClickOnADrawnPageGoesToTheNextUnit) {
    View view(3);
    view.Open();
    view.core->Navigate(kCmdGotoPage, 1);
    ASSERT_NE(view.core->Paint(), nullptr);
    const GroupRect r = view.core->PageRects().at(1);
    view.core->OnLButtonDown(r.x + 10, r.y + 10);
    view.core->OnLButtonUp(r.x + 10, r.y + 10);
    EXPECT_EQ(view.core->CurrentUnit(), 3);
    // Off every page (below the row) nothing happens.
    ASSERT_NE(view.core->Paint(), nullptr);
    EXPECT_EQ(view.core->HitPage(100, 589), -999);
    EXPECT_EQ(view.core->HitPage(100, 500), 1);  // the left neighbour
    view.core->OnLButtonDown(100, 589);
    view.core->OnLButtonUp(100, 589);
    EXPECT_EQ(view.core->CurrentUnit(), 3);
}

TEST(GroupView, BookmarkMarkClickGoesToItsPage) {
    View view(5);
    view.Open(1900, 700);  // wide enough for neighbours
    auto* bookmark = static_cast<CBookmarkAnnotation*>(view.doc.AddAnnotation(ANNOT_BOOKMARK));
    POINT at{10, 10};
    RECT page{0, 0, 600, 800};
    bookmark->Place(3, 1.0f, 0xFFFFFF, at, page);
    view.core->Navigate(kCmdGotoPage, 2);
    ASSERT_NE(view.core->Paint(), nullptr);
    ASSERT_EQ(view.core->BookmarkMarks().size(), 1u);
    const GroupRect mark = view.core->BookmarkMarks()[0].second;
    view.core->OnLButtonDown(mark.x + 1, mark.y + 1);
    view.core->OnLButtonUp(mark.x + 1, mark.y + 1);
    EXPECT_EQ(view.core->CurrentPage(), 3);
    EXPECT_EQ(view.core->CurrentUnit(), view.core->UnitStarts()[3]);
    // Removed elsewhere while pressed, the mark is gone from the view's lists at once and
    // the release does not follow it.
    view.core->Navigate(kCmdGotoPage, 2);
    ASSERT_NE(view.core->Paint(), nullptr);
    view.core->OnLButtonDown(mark.x + 1, mark.y + 1);
    view.doc.RemoveAnnotation(bookmark);
    view.core->OnAnnotationRemoved(bookmark);
    EXPECT_TRUE(view.core->BookmarkMarks().empty());
    view.core->Navigate(kCmdGotoPage, 0);
    view.core->OnLButtonUp(mark.x + 1, mark.y + 1);
    EXPECT_LE(view.core->CurrentPage(), 1);
}

TEST(GroupView, ProvisionalUnitsGiveWayToFullOnesKeepingThePage) {
    View view(3);
    view.Open();
    ASSERT_TRUE(view.core->IsProvisional());
    EXPECT_FALSE(view.core->IsBuilt());
    EXPECT_EQ(view.timers.running.count(kTimerBuild), 1u);
    EXPECT_EQ(view.timers.running[kTimerBuild], 1000);
    view.core->Navigate(kCmdGotoPage, 2);
    ASSERT_EQ(view.core->CurrentUnit(), 3);
    // A tick without text changes nothing.
    view.core->OnTimer(kTimerBuild);
    EXPECT_TRUE(view.core->IsProvisional());
    // Page 0 gets two regions and page 1 one: the old index 3 is now a region of page 0.
    SetBlocks(view.doc, {{kTop, kBottom}, {kTop}, {}});
    const int before = view.invalidations;
    view.core->OnTimer(kTimerBuild);
    EXPECT_TRUE(view.core->IsBuilt());
    EXPECT_FALSE(view.core->IsProvisional());
    EXPECT_EQ(view.core->Units().size(), 8u);
    EXPECT_EQ(view.core->CurrentPage(), 2);
    EXPECT_EQ(view.core->CurrentUnit(), view.core->UnitStarts()[2]);
    EXPECT_GT(view.invalidations, before);
    // Built: the timer stops.
    EXPECT_EQ(view.timers.running.count(kTimerBuild), 0u);
}

TEST(GroupView, SearchHitsGoToTheirRegionWithBounds) {
    View view(2);
    // Page 1: a hidden block (objects 5..7) then a visible one (objects 8..10).
    SetBlocks(view.doc, {{kTop, kBottom}, {BlockSpec{10, 10, 50, 50, 5, 5, true, 3}, kTop}});
    view.Open();
    // A hit in page 0's second block.
    view.core->GoToUnit(DocSearchHit{0, 4, 1});
    EXPECT_EQ(view.core->CurrentUnit(), 3);
    EXPECT_EQ(view.core->HighlightUnit(), 3);
    EXPECT_EQ(view.core->Highlight(), std::vector<int>{4});
    // A hit running past the list's end stops there.
    view.core->GoToUnit(DocSearchHit{1, 9, 50});
    EXPECT_EQ(view.core->CurrentUnit(), view.core->UnitStarts()[1] + 1);
    EXPECT_EQ(view.core->Highlight(), (std::vector<int>{9, 10}));
    // A hit in the hidden block: its page is shown.
    view.core->GoToUnit(DocSearchHit{1, 6, 1});
    EXPECT_EQ(view.core->CurrentUnit(), view.core->UnitStarts()[1]);
    // Past every page: nothing moves.
    view.core->GoToUnit(DocSearchHit{7, 0, 1});
    EXPECT_EQ(view.core->CurrentUnit(), view.core->UnitStarts()[1]);
    // Highlights pass over pictures and objects without a character.
    view.core->SetHighlight(-3, 2);
    EXPECT_TRUE(view.core->Highlight().empty());
}

TEST(GroupRow, KeptPagesAndTheirRequestOrder) {
    struct Case {
        const char* what;
        int page, x, width, gap, contentWidth, count;
        std::vector<int> drawn;
        std::vector<int> kept;
    };
    const Case cases[] = {
        {"one beside each", 5, 200, 300, 10, 800, 10, {5, 4, 6}, {5, 4, 3, 6, 7}},
        {"two left, one right", 5, 400, 300, 10, 1000, 10, {5, 4, 3, 6}, {5, 4, 3, 2, 6, 7}},
        {"front cover: nothing to its left", -1, 200, 300, 10, 800, 10, {-1, 0}, {-1, 0, 1}},
        {"first page: the cover left, nothing beyond", 0, 200, 300, 10, 800, 10, {0, -1, 1}, {0, -1, 1, 2}},
        {"last page: the back cover right", 9, 200, 300, 10, 800, 10, {9, 8, 10}, {9, 8, 7, 10}},
        {"no gap", 5, 300, 300, 0, 900, 10, {5, 4, 6}, {5, 4, 3, 6, 7}},
        {"too narrow for neighbours", 5, 5, 300, 10, 310, 10, {5}, {5, 4, 6}},
    };
    for (const Case& c : cases) {
        const PageRow row = PlanRow(c.page, GroupRect{c.x, 10, c.width, 400}, c.gap, c.contentWidth, c.count);
        std::vector<int> drawn;
        for (const DrawnPage& d : row.drawn) drawn.push_back(d.page);
        EXPECT_EQ(drawn, c.drawn) << c.what;
        EXPECT_EQ(row.kept, c.kept) << c.what;
    }
    const PageRow row = PlanRow(5, GroupRect{200, 10, 300, 400}, 10, 800, 10);
    EXPECT_EQ(row.drawn[1].rect, (GroupRect{-110, 10, 300, 400}));
    EXPECT_EQ(row.drawn[2].rect, (GroupRect{510, 10, 300, 400}));

    // Decoded pages are asked for once the current page is drawn larger than its thumbnail
    // along the thumbnail's longer side; thumbnails only while it is not.
    struct KindCase {
        int thumbW, thumbH;
        GroupRect current;
        int kind;
    };
    const KindCase kinds[] = {
        {150, 200, GroupRect{0, 0, 100, 200}, 1}, {150, 200, GroupRect{0, 0, 100, 201}, 0},
        {150, 200, GroupRect{0, 0, 450, 600}, 0}, {200, 150, GroupRect{0, 0, 201, 10}, 0},
        {200, 150, GroupRect{0, 0, 200, 900}, 1}, {0, 0, GroupRect{0, 0, 10, 10}, 0},  // no thumbnail known
    };
    for (const KindCase& k : kinds)
        EXPECT_EQ(RequestKind(k.thumbW, k.thumbH, k.current), k.kind) << k.thumbW << "x" << k.thumbH;

    // A paint asks for the kept pages in that order and keeps only their pictures.
    // Drawn with a long side above 800, the current page takes the high-resolution picture.
    View view(10);
    view.doc.SetPageSize(0, tagSIZE{1200, 1600});
    view.Open(1200, 1000);
    view.doc.SetPagePicture(5, *gfx::Image::create(60, 80));
    view.core->Navigate(kCmdGotoPage, 5);
    view.doc.ClearRecords();
    ASSERT_NE(view.core->Paint(), nullptr);
    ASSERT_FALSE(view.doc.Requests().empty());
    const FakeDocument::Request& request = view.doc.Requests().back();
    std::vector<int> asked(request.pages.begin(), request.pages.end());
    std::vector<int> expected{5};
    expected.insert(expected.end(), view.core->LastRow().kept.begin(), view.core->LastRow().kept.end());
    EXPECT_EQ(asked, expected);
    // What the document decodes of that list: the current page first, then the others
    // outwards from it, every kept page once.
    const std::list<int> decoded = C2DViewerDoc::PageSetOrder(asked);
    EXPECT_EQ(std::vector<int>(decoded.begin(), decoded.end()), (std::vector<int>{5, 4, 6, 3, 7}));
    EXPECT_EQ(request.kind, 0);  // drawn larger than a thumbnail (none here), if smaller than the book's page
    EXPECT_EQ(view.core->CachedPictures(), (std::map<int, bool>{{5, true}}));
    EXPECT_EQ(view.doc.GetCurrentPage(), 5);
    // Far away, the picture leaves the cache.
    view.core->Navigate(kCmdGotoPage, 9);
    view.core->Paint();
    EXPECT_EQ(view.core->CachedPictures().count(5), 0u);
}

TEST(GroupDim, OnlyTheCurrentPageOrRegionShowsUndimmed) {
    struct Case {
        int page, current;
        bool region;
        DimChoice expected;
    };
    const Case cases[] = {
        {3, 3, false, {false, false}},
        {3, 3, true, {true, true}},
        {2, 3, false, {true, false}},
        {4, 3, true, {true, false}},
        {-1, -1, false, {false, false}},
    };
    for (const Case& c : cases) EXPECT_EQ(ChooseDim(c.page, c.current, c.region), c.expected) << c.page << c.region;
}

namespace {

// A picture of one colour.
gfx::Image Solid(int w, int h, uint32_t rgb) {
    auto image = gfx::Image::create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image->row(y)[x] = 0xFF000000u | rgb;
    return std::move(*image);
}

uint32_t Rgb(gfx::Surface& s, int x, int y) { return s.pixel(x, y) & 0xFFFFFF; }

}  // namespace

TEST(GroupPaint, RegionUndimmedOverItsDimmedPage) {
    View view(3);
    SetBlocks(view.doc, {{}, {BlockSpec{100, 100, 300, 200, 5, 5, false, 3}}, {}});
    view.doc.SetPagePicture(1, Solid(600, 800, 0xE0C040));
    view.doc.SetThumbnail(1, Solid(60, 80, 0xE0C040));
    view.Open();
    view.core->Navigate(kCmdGotoPage, 1);
    gfx::Surface* s = view.core->Paint();
    ASSERT_NE(s, nullptr);
    // The page unit: the current page in its own colour.
    const UnitFit page = view.core->Fit();
    EXPECT_EQ(Rgb(*s, page.offsetX + page.width / 2, page.offsetY + page.height / 2), 0xE0C040u);
    view.core->NextUnit();
    s = view.core->Paint();
    ASSERT_NE(s, nullptr);
    const UnitFit fit = view.core->Fit();
    // The region's centre is the content's centre and keeps the page's colour.
    EXPECT_EQ(Rgb(*s, 395, 295), 0xE0C040u);
    // The page beside it, inside the page but outside the region, is dimmed over the grey.
    const int x = fit.offsetX + 50, y = fit.offsetY + 50;
    const uint32_t dimmed = Rgb(*s, x, y);
    EXPECT_NE(dimmed, 0xE0C040u);
    const auto mix = [](int c, int bg) { return (c * 150 + bg * 105) / 255; };
    EXPECT_NEAR(static_cast<int>(dimmed >> 16), mix(0xE0, 0x5A), 2);
    EXPECT_NEAR(static_cast<int>((dimmed >> 8) & 0xFF), mix(0xC0, 0x5A), 2);
    EXPECT_NEAR(static_cast<int>(dimmed & 0xFF), mix(0x40, 0x5A), 2);
}

// In a window too small for pages above 800 pixels, pages drawn larger than their thumbnails
// are drawn from their decoded pictures, asked for as decoded pages; pages no larger than the
// thumbnail still come from it.
TEST(GroupPaint, PagesLargerThanTheirThumbnailsAreSharp) {
    constexpr uint32_t kPage = 0xE0C040, kThumb = 0x4060E0;
    struct Case {
        int thumbW, thumbH;
        uint32_t shown;
        int kind;
    };
    const Case cases[] = {{60, 80, kPage, 0}, {600, 800, kThumb, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thumbW);
        View view(5);
        for (int p = 0; p < 5; ++p) {
            view.doc.SetPagePicture(p, Solid(600, 800, kPage));
            view.doc.SetThumbnail(p, Solid(c.thumbW, c.thumbH, kThumb));
        }
        view.Open(1000, 700);
        view.core->Navigate(kCmdGotoPage, 2);
        view.doc.ClearRecords();
        gfx::Surface* s = view.core->Paint();
        ASSERT_NE(s, nullptr);
        const UnitFit fit = view.core->Fit();
        ASSERT_GT(std::max(fit.width, fit.height), 80) << "the page is drawn larger than the small thumbnail";
        ASSERT_LE(std::max(fit.width, fit.height), 800);
        EXPECT_EQ(Rgb(*s, fit.offsetX + fit.width / 2, fit.offsetY + fit.height / 2), c.shown);
        ASSERT_FALSE(view.doc.Requests().empty());
        EXPECT_EQ(view.doc.Requests().back().kind, c.kind);
    }
}

// Pictures of pages keep their rows the right way up whether or not their page had finished
// decoding when they were made: the current page and both neighbours show their dark top
// half above their light bottom half.
TEST(GroupPaint, PicturesOfPagesStillDecodingAreUpright) {
    View view(5);
    auto halves = gfx::Image::create(600, 800);
    ASSERT_TRUE(halves);
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 600; ++x) halves->row(y)[x] = y < 400 ? 0xFF202020u : 0xFFE0E0E0u;
    for (int p = 0; p < 5; ++p) {
        // Pages larger than a thumbnail is drawn for.
        view.doc.SetPageSize(p, tagSIZE{1200, 1600});
        view.doc.SetPagePicture(p, *halves);
        view.doc.SetPagePictureIncomplete(p, p != 3);
    }
    // Large enough for the current page to be drawn from its full picture, not its thumbnail.
    view.Open(1400, 1000);
    view.core->Navigate(kCmdGotoPage, 2);
    gfx::Surface* s = view.core->Paint();
    ASSERT_NE(s, nullptr);
    for (int page : {1, 2, 3}) {
        auto found = view.core->PageRects().find(page);
        ASSERT_NE(found, view.core->PageRects().end()) << page;
        const GroupRect& r = found->second;
        // Inside the part of the page on the screen.
        const int x = page == 1 ? r.x + r.width - 20 : page == 3 ? r.x + 20 : r.x + r.width / 2;
        ASSERT_GT(x, 0);
        ASSERT_LT(x, s->width());
        const uint32_t top = Rgb(*s, x, r.y + r.height / 4), bottom = Rgb(*s, x, r.y + r.height * 3 / 4);
        EXPECT_LT((top & 0xFF) + 60, bottom & 0xFF) << "page " << page << std::hex << " top " << top << " bottom " << bottom;
    }
}

// The current page's picture is asked for anew (the library told to draw it again) after the
// page's decode ended, also when a picture still comes incomplete after that end; a bounded
// number of times, so a page whose decode never completes does not keep the view drawing.
TEST(GroupPaint, IncompletePicturesAfterTheDecodeEndAreAskedForAgainBoundedly) {
    View view(5);
    for (int p = 0; p < 5; ++p) view.doc.SetPageSize(p, tagSIZE{1200, 1600});
    view.doc.SetPagePicture(2, Solid(600, 800, 0x808080));
    view.doc.SetPagePictureIncomplete(2, true);
    view.Open(1400, 1000);
    view.core->Navigate(kCmdGotoPage, 2);
    ASSERT_NE(view.core->Paint(), nullptr);
    EXPECT_EQ(view.doc.ForcedPictureAsks(), 0);
    // A picture made before the end: nothing asked anew.
    view.core->OnPageDecoded(2, kPagePictureMade);
    view.core->Paint();
    EXPECT_EQ(view.doc.ForcedPictureAsks(), 0);
    // The end: asked anew; each picture that still comes incomplete, again, up to the bound.
    view.core->OnPageDecoded(2, 1);
    view.core->Paint();
    EXPECT_EQ(view.doc.ForcedPictureAsks(), 1);
    for (int i = 0; i < kRedosAfterDecodeEnd + 2; ++i) {
        view.core->OnPageDecoded(2, kPagePictureMade);
        view.core->Paint();
    }
    EXPECT_EQ(view.doc.ForcedPictureAsks(), 1 + kRedosAfterDecodeEnd);
    // Once complete, the kept picture serves and nothing is asked anew.
    view.doc.SetPagePictureIncomplete(2, false);
    view.core->OnPageDecoded(2, 1);
    view.core->Paint();
    const int asks = view.doc.ForcedPictureAsks();
    EXPECT_EQ(view.core->CachedPictures()[2], true);
    view.core->OnPageDecoded(2, kPagePictureMade);
    view.core->Paint();
    EXPECT_EQ(view.doc.ForcedPictureAsks(), asks);
}

TEST(GroupPaint, MissingPicturesAndCoverTitle) {
    View view(2);
    view.doc.SetTitle("Title");
    view.Open();
    gfx::Surface* s = view.core->Paint();  // the front cover, no picture anywhere
    ASSERT_NE(s, nullptr);
    const UnitFit fit = view.core->Fit();
    // The translucent white over the grey, and a blue frame.
    const uint32_t fill = Rgb(*s, fit.offsetX + 3, fit.offsetY + fit.height - 3);
    EXPECT_NEAR(static_cast<int>(fill >> 16), (0xFF * 0x96 + 0x5A * (255 - 0x96)) / 255, 1);
    EXPECT_EQ(Rgb(*s, fit.offsetX, fit.offsetY + fit.height / 2), 0x0000FFu);
    // The title is drawn in black and white near the top fifth of the cover.
    bool black = false, white = false;
    for (int y = fit.offsetY + fit.height / 5 - 4; y < fit.offsetY + fit.height / 2; ++y)
        for (int x = fit.offsetX + 2; x < fit.offsetX + fit.width - 2; ++x) {
            black = black || Rgb(*s, x, y) == 0;
            white = white || Rgb(*s, x, y) == 0xFFFFFF;
        }
    EXPECT_TRUE(black);
    EXPECT_TRUE(white);
    // A book with its own cover shows no title.
    View own(2);
    own.doc.SetTitle("Title");
    own.doc.SetHasCoverPage(true);
    own.Open();
    s = own.core->Paint();
    ASSERT_NE(s, nullptr);
    bool any = false;
    for (int y = fit.offsetY + fit.height / 5 - 4; y < fit.offsetY + fit.height / 2; ++y)
        for (int x = fit.offsetX + 2; x < fit.offsetX + fit.width - 2; ++x) any = any || Rgb(*s, x, y) == 0;
    EXPECT_FALSE(any);
}

TEST(GroupView, BadSizesAndClosingBooks) {
    // A window smaller than the counters: no back buffer, no paint, no crash.
    View small(3);
    small.Open(8, 8);
    EXPECT_EQ(small.core->Paint(), nullptr);
    small.core->NextUnit();
    EXPECT_EQ(small.core->CurrentUnit(), 1);
    // Pages of no size: the placeholder fills the content area.
    View zero(2, true);
    zero.doc.SetPageSize(0, tagSIZE{0, 0});
    zero.doc.SetPageSize(1, tagSIZE{0, 0});
    zero.Open();
    zero.core->Navigate(kCmdGotoPage, 0);
    EXPECT_NE(zero.core->Paint(), nullptr);
    // A closing book is neither painted nor moved.
    View closing(3);
    closing.Open();
    closing.doc.SetClosing(true);
    EXPECT_EQ(closing.core->Paint(), nullptr);
    EXPECT_EQ(closing.core->Navigate(kCmdNextPage, 0), 0);
    closing.core->OnPageDecoded(1, 1);
}

TEST(GroupView, ResizeWhileAnotherBookIsActiveIsTakenOnActivation) {
    View view(3);
    view.Open();
    ASSERT_NE(view.core->BackBuffer(), nullptr);
    view.core->OnSize(1000, 700, false);
    EXPECT_EQ(view.core->BackBuffer()->width(), 790);
    view.core->OnActivateView();
    ASSERT_NE(view.core->BackBuffer(), nullptr);
    EXPECT_EQ(view.core->BackBuffer()->width(), 990);
    EXPECT_EQ(view.core->BackBuffer()->height(), 690);
    EXPECT_EQ(view.core->Fit(), FitPage(990, 690, 600, 800));
}

TEST(GroupView, PageNoticesRepaintOnlyForTheBooksPages) {
    View view(3);
    view.Open();
    struct Case {
        int page, status;
        bool repaint;
    };
    const Case cases[] = {{-1, 1, true}, {4, 1, true}, {5, 1, false}, {-2, 1, false},
                          {kCoverPictureNotice, kPagePictureMade, true}, {kCoverPictureNotice, 1, false}};
    for (const Case& c : cases) {
        const int before = view.invalidations;
        view.core->OnPageDecoded(c.page, c.status);
        EXPECT_EQ(view.invalidations > before, c.repaint) << c.page << " " << c.status;
    }
}

TEST(GroupView, AreaCopyFromTheBackBuffer) {
    View view(3);
    bool capture = true;
    std::vector<std::pair<int, int>> copies;
    view.Open();
    view.core->m_actions.captureMode = [&] { return capture; };
    view.core->m_actions.putImage = [&](const gfx::Image& image) {
        copies.emplace_back(image.width(), image.height());
        return true;
    };
    view.core->OnLButtonDown(50, 60);
    view.core->OnMouseMove(150, 100, true);
    ASSERT_NE(view.core->Paint(), nullptr);
    EXPECT_TRUE(copies.empty());
    view.core->OnLButtonUp(150, 100);
    ASSERT_NE(view.core->Paint(), nullptr);
    EXPECT_EQ(copies, (std::vector<std::pair<int, int>>{{100, 40}}));
    EXPECT_EQ(view.frame.messages, std::vector<int>{kStringAreaCopied});
    // Copied once; the unit did not move.
    view.core->Paint();
    EXPECT_EQ(copies.size(), 1u);
    EXPECT_EQ(view.core->CurrentUnit(), 0);
}

}  // namespace group_view_core_tests
