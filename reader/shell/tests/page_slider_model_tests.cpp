// The page slider's rules without a window: counts and arrows, markers, clicks both ways,
// hover texts and the marker menu against a document whose bookmarks change.
#include <gtest/gtest.h>

#include <map>

#include "reader/shell/bars/page_slider_model.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace page_slider_model_tests {

namespace {

class FakeDoc : public ISliderDocument {
public:
    int total = 10;
    int mode = 6;
    bool leftToRight = true;
    std::map<int, Bookmark> bookmarks;
    int TotalPages() const override { return total; }
    int ViewMode() const override { return mode; }
    bool IsLeftToRight() const override { return leftToRight; }
    std::vector<Bookmark> Bookmarks() const override {
        std::vector<Bookmark> out;
        for (const auto& [id, b] : bookmarks) out.push_back(b);
        return out;
    }
    std::optional<Bookmark> FindBookmark(int id) const override {
        auto it = bookmarks.find(id);
        if (it == bookmarks.end()) return std::nullopt;
        return it->second;
    }
    int ScreenPageOf(int page) const override { return page * 3; }
    void Add(int id, int page, std::string text) { bookmarks[id] = {id, page, std::move(text)}; }
};

CPageSliderModel Slider(const FakeDoc& doc, bool screen = false) {
    CPageSliderModel s;
    s.SetTrackSize(200, 8);
    s.SetMarkerSize(10, 12);
    s.SetDocument(&doc, screen);
    return s;
}

TEST(PageSlider, CountsAndArrows) {
    struct Case {
        const char* name;
        int total, mode;
        bool ltr, screen;
        int screenCount;  // SetPageCount in screen-page mode, 0 for none
        int page;
        bool prevDisabled, nextDisabled;
        const char* text;
    };
    const Case table[] = {
        {"one page", 1, 6, true, false, 0, 1, true, true, "1/1"},
        {"two screen pages in mode 7", 10, 7, true, true, 2, 2, true, true, "2/2"},
        {"first reflow page", 10, 6, true, false, 0, 1, true, false, "1/10"},
        {"first spread", 10, 7, true, true, 6, 2, true, false, "2/6"},
        {"middle", 10, 8, true, false, 0, 5, false, false, "5/10"},
        {"last", 10, 6, true, false, 0, 10, false, true, "10/10"},
        {"right to left page 3", 10, 3, false, false, 0, 3, false, false, "8/10"},
        {"right to left first", 10, 3, false, false, 0, 1, true, false, "10/10"},
        {"right to left first in mode 8", 10, 8, false, false, 0, 10, false, true, "1/10"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        FakeDoc doc;
        doc.total = c.total;
        doc.mode = c.mode;
        doc.leftToRight = c.ltr;
        CPageSliderModel s = Slider(doc, c.screen);
        if (c.screenCount) s.SetPageCount(c.screenCount);
        s.SetCurrentPage(c.page);
        EXPECT_EQ(s.PreviousDisabled(), c.prevDisabled);
        EXPECT_EQ(s.NextDisabled(), c.nextDisabled);
        EXPECT_EQ(s.CountText(), c.text);
    }
}

TEST(PageSlider, ScreenPageCountsAndIgnoredInput) {
    FakeDoc doc;
    for (int mode : {6, 7}) {
        doc.mode = mode;
        CPageSliderModel s = Slider(doc, true);
        EXPECT_EQ(s.Count(), 1);
        s.SetPageCount(5);
        EXPECT_EQ(s.Count(), mode == 7 ? 6 : 5);
    }
    // Page mode keeps the document's count; zero and negative pages change nothing.
    CPageSliderModel s = Slider(doc);
    s.SetPageCount(3);
    EXPECT_EQ(s.Count(), 10);
    s.SetCurrentPage(4);
    s.SetCurrentPage(0);
    s.SetCurrentPage(-2);
    EXPECT_EQ(s.CurrentPage(), 4);
    // No document: nothing attached, nothing to click.
    CPageSliderModel empty;
    empty.SetDocument(nullptr, false);
    EXPECT_EQ(empty.Document(), nullptr);
    EXPECT_FALSE(empty.ClickTarget(20, 33));
}

// The number, the bar, the tooltip's page (PageAt) and the markers count one thing: the pages
// of the view showing the book, even when the slider was attached while a view of the other
// kind (the column's book pages, the paginated view's screen pages) was up.
TEST(PageSlider, NumberBarAndTooltipCountTheViewsPages) {
    struct Case {
        const char* name;
        int attachedMode, mode;
        int count, current;
        const char* text;
        int countShown;  // what the bar and the tooltip count
    };
    const Case table[] = {
        {"column, then screen pages of mode 6", 8, 6, 120, 8, "8/120", 120},
        {"column, then spreads of mode 7", 8, 7, 217, 96, "96/218", 218},
        {"mode 6, then the column's book pages", 6, 8, 115, 62, "62/115", 115},
        {"mode 6 on and on", 6, 6, 120, 65, "65/120", 120},
        {"mode 7, then mode 6", 7, 6, 120, 65, "65/120", 120},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        FakeDoc doc;
        doc.total = 115;
        doc.mode = c.attachedMode;
        doc.Add(1, 10, "ten");
        CPageSliderModel s = Slider(doc, c.attachedMode != 8);
        doc.mode = c.mode;
        s.ShowPages(c.mode != 8, c.count, c.current);
        EXPECT_EQ(s.CountText(), c.text);
        EXPECT_EQ(s.Count(), c.countShown);
        EXPECT_EQ(s.ProgressWidth(), 200 * c.current / c.countShown);
        // The tooltip names the page under the pointer: the middle one at the track's middle.
        EXPECT_EQ(s.PageAt(CPageSliderModel::kTrackLeft + 100, 33), c.countShown / 2);
        EXPECT_EQ(s.ClickTarget(CPageSliderModel::kTrackLeft + 100, 33)->screenPage, c.mode != 8);
        ASSERT_EQ(s.Markers().size(), 1u);
        EXPECT_EQ(s.Markers()[0].page, c.mode == 8 ? 10 : 30);  // FakeDoc: screen page 3 x page
    }
}

TEST(PageSlider, ProgressAndMarkers) {
    FakeDoc doc;
    doc.leftToRight = false;
    doc.mode = 3;
    doc.Add(7, 6, "seven");
    doc.Add(3, 6, "three");
    doc.Add(5, 1, "five");
    CPageSliderModel s = Slider(doc);
    s.SetCurrentPage(3);
    EXPECT_EQ(s.CountText(), "8/10");
    EXPECT_EQ(s.ProgressWidth(), 200 * 3 / 10);
    ASSERT_EQ(s.Markers().size(), 3u);
    // Sorted by stored page; right to left, page 6 of 10 stands at 3, page 1 at 8.
    EXPECT_EQ(s.Markers()[0].id, 5);
    EXPECT_EQ(s.Markers()[0].page, 8);
    EXPECT_EQ(s.Markers()[0].rect, (RECT{180 - 5 + 11, 39, 180 - 5 + 11 + 10, 51}));
    EXPECT_EQ(s.Markers()[1].page, 3);
    EXPECT_EQ(s.Markers()[1].rect.left, s.Markers()[2].rect.left);  // same page, same x
    EXPECT_EQ(s.Markers()[1].rect.left, 80 - 5 + 11);

    doc.leftToRight = true;
    s.RebuildMarkers();
    EXPECT_EQ(s.Markers()[0].rect.left, 40 - 5 + 11);
    // Screen pages map the bookmark's page first.
    CPageSliderModel screen = Slider(doc, true);
    screen.SetPageCount(30);
    EXPECT_EQ(screen.Markers()[0].page, 3);
}

TEST(PageSlider, ClicksBothWays) {
    FakeDoc doc;
    CPageSliderModel s = Slider(doc);
    struct Case {
        bool ltr, screen;
        int x, want;
    };
    const Case table[] = {
        {true, false, 11, 0}, {false, false, 11, 9}, {true, false, 210, 9}, {false, false, 210, 0},
        {false, true, 11, 0}, {true, false, 71, 3},  {false, false, 71, 6},
    };
    for (const Case& c : table) {
        doc.leftToRight = c.ltr;
        CPageSliderModel t = Slider(doc, c.screen);
        if (c.screen) t.SetPageCount(10);
        const auto jump = t.ClickTarget(c.x, 33);
        ASSERT_TRUE(jump) << c.ltr << c.x;
        EXPECT_EQ(jump->page, c.want) << c.ltr << c.x;
        EXPECT_EQ(jump->screenPage, c.screen);
    }
    // Outside the track and the markers: nothing; a track without width takes no clicks.
    EXPECT_FALSE(s.ClickTarget(5, 33));
    EXPECT_FALSE(s.ClickTarget(20, 10));
    CPageSliderModel noTrack;
    noTrack.SetDocument(&doc, false);
    EXPECT_FALSE(noTrack.ClickTarget(11, 31));
    EXPECT_FALSE(noTrack.PageAt(11, 31));
}

TEST(PageSlider, MarkersCheckedAgainstTheDocument) {
    FakeDoc doc;
    doc.Add(4, 4, "chapter two");
    CPageSliderModel s = Slider(doc);
    const RECT r = s.Markers()[0].rect;
    EXPECT_TRUE(s.SetHover(r.left + 1, r.top + 1));
    EXPECT_FALSE(s.SetHover(r.left + 2, r.top + 1));
    EXPECT_EQ(s.HoverText(), "[P5]chapter two");
    const auto click = s.ClickTarget(r.left + 1, r.top + 1);
    ASSERT_TRUE(click);
    EXPECT_EQ(click->page, 4);
    EXPECT_TRUE(s.SelectForMenu(r.left + 1, r.top + 1));
    EXPECT_EQ(s.MenuBookmark(), 4);
    ASSERT_TRUE(s.MenuGoTo());
    EXPECT_EQ(s.MenuGoTo()->page, 4);

    // Deleted elsewhere: the marker stays until rebuilt, but nothing uses it.
    doc.bookmarks.clear();
    EXPECT_EQ(s.HoverText(), "");
    EXPECT_FALSE(s.MenuBookmark());
    EXPECT_FALSE(s.MenuGoTo());
    EXPECT_FALSE(s.ClickTarget(r.left + 1, r.top + 1));
    // A press elsewhere selects nothing.
    EXPECT_FALSE(s.SelectForMenu(1, 1));

    // Right to left: the go-to jump is the bookmark's own page, not the mirrored place.
    doc.Add(9, 2, "two");
    doc.leftToRight = false;
    s.RebuildMarkers();
    const RECT m = s.Markers()[0].rect;
    ASSERT_TRUE(s.SelectForMenu(m.left, m.top));
    EXPECT_EQ(s.MenuGoTo()->page, 2);
    EXPECT_TRUE(s.SetHover(m.left, m.top));
    EXPECT_EQ(s.HoverText(), "[P3]two");
}

TEST(PageSlider, ArrowCommands) {
    FakeDoc doc;
    CPageSliderModel s = Slider(doc);
    s.SetCurrentPage(5);
    EXPECT_EQ(s.PreviousCommand(), 32784);
    EXPECT_EQ(s.NextCommand(), 32785);
    s.SetCurrentPage(10);
    EXPECT_EQ(s.NextCommand(), 0);
    CPageSliderModel screen = Slider(doc, true);
    screen.SetPageCount(8);
    screen.SetCurrentPage(4);
    EXPECT_EQ(screen.PreviousCommand(), 42779);
    EXPECT_EQ(screen.NextCommand(), 42778);
    doc.leftToRight = false;
    doc.mode = 3;
    CPageSliderModel rtl = Slider(doc);
    rtl.SetCurrentPage(3);  // shown as 8 of 10
    EXPECT_EQ(rtl.PreviousCommand(), 32784);
    EXPECT_EQ(rtl.NextCommand(), 32785);
}

}  // namespace

}  // namespace page_slider_model_tests
