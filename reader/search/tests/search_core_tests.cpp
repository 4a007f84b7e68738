// The search panel's matcher, its walk through a book's text layer and the session that runs
// it on a worker, against hand-built text layers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/ui_call.h"
#include "reader/document/fake/fake_document.h"
#include "reader/search/search_core.h"

namespace {

using search::HitKind;
using search::SearchRow;

tagTEXT_OBJDATA Object(char16_t c, uint8_t flags = 1) {
    tagTEXT_OBJDATA o;
    o.code = c;
    o.flags = flags;
    return o;
}

// Feeds `text` (one object a character, all of kind 1) through a matcher for `query`.
std::vector<SearchRow> Match(const std::u16string& query, const std::u16string& text) {
    search::CTextMatcher matcher(search::PrepareQuery(query));
    std::vector<SearchRow> rows;
    for (size_t i = 0; i < text.size(); ++i)
        if (auto row = matcher.Feed(Object(text[i]), static_cast<int>(i), 0)) rows.push_back(*row);
    if (auto row = matcher.Finish()) rows.push_back(*row);
    return rows;
}

struct Found {
    std::u16string excerpt;
    int first;
};

struct MatchCase {
    const char* name;
    std::u16string query;
    std::u16string text;
    std::vector<Found> found;
};

TEST(SearchMatcher, FindsEveryMatchWithItsExcerpt) {
    const std::u16string thirty = u"abcdefghijklmnopqrstuvwxyz0123";
    const MatchCase cases[] = {
        {"excerpt runs to twenty characters of the line", u"ab", u"xabyCDEFGHIJKLMNOPQRSTUVW",
         {{u"abyCDEFGHIJKLMNOPQRS", 1}}},
        {"restart after a mismatch, three a", u"aab", u"aaab", {{u"aab", 1}}},
        {"restart after a mismatch, two a", u"ab", u"aab", {{u"ab", 1}}},
        {"restart deep in the query", u"abab", u"abaabab", {{u"abab", 3}}},
        {"restart over a shorter border", u"aabaab", u"aabaaabaab", {{u"aabaab", 4}}},
        {"line feed ends the excerpt unadded", u"ab", u"ab\ncd", {{u"ab", 0}}},
        {"long match ends with the next object", thirty, thirty + u"Z" + u"tail", {{thirty + u"Z", 0}}},
        {"long match followed by a line feed", thirty, thirty + u"\nZ", {{thirty, 0}}},
        {"match at the very end", u"ab", u"xxab", {{u"ab", 2}}},
        {"match at the very end while collecting", u"ab", u"xxabc", {{u"abc", 2}}},
        {"hits do not overlap; matching resumes after the excerpt", u"ab", u"ab ab\nab",
         {{u"ab ab", 0}, {u"ab", 6}}},
        {"case is ignored, the book's characters kept", u"Ab", u"xaB", {{u"aB", 1}}},
        {"accented letters fold too", u"\u00e9t\u00e9", u"L'\u00c9T\u00c9", {{u"\u00c9T\u00c9", 2}}},
        {"cyrillic", u"\u043c\u0438\u0440", u"\u041c\u0418\u0420", {{u"\u041c\u0418\u0420", 0}}},
        {"nothing", u"zz", u"abc", {}},
        {"half a match at the end", u"abc", u"xab", {}},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SearchRow> rows = Match(c.query, c.text);
        ASSERT_EQ(rows.size(), c.found.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].excerpt, c.found[i].excerpt);
            EXPECT_EQ(rows[i].hit.first, c.found[i].first);
            EXPECT_EQ(rows[i].hit.count, static_cast<int>(search::PrepareQuery(c.query).size()));
        }
    }
}

TEST(SearchMatcher, QueryIsCutToFortyEightCharacters) {
    const std::u16string query(60, u'q');
    EXPECT_EQ(search::PrepareQuery(query).size(), 48u);
    // 48 q's match; the 49th and later ones the user typed are not looked for.
    const std::vector<SearchRow> rows = Match(query, std::u16string(48, u'Q') + u"\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].hit.count, 48);
}

TEST(SearchMatcher, KindColumnFollowsTheFirstObjectAndTheExcludedFlags) {
    struct KindCase {
        const char* name;
        uint8_t first, second;
        HitKind kind;
    };
    const KindCase cases[] = {
        {"plain characters", 1, 1, HitKind::None},
        {"marked first object", 3, 1, HitKind::Text},
        {"marked and excluded first object", 3 | 0x10, 1, HitKind::Excluded},
        {"every object excluded", 1 | 0x10, 1 | 0x10, HitKind::Excluded},
        {"only some excluded", 1 | 0x10, 1, HitKind::None},
        {"marked second object only", 1, 3, HitKind::None},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        search::CTextMatcher matcher(u"AB");
        EXPECT_FALSE(matcher.Feed(Object(u'a', c.first), 0, 4));
        EXPECT_FALSE(matcher.Feed(Object(u'b', c.second), 1, 4));
        // Objects after the match do not count for the kind.
        EXPECT_FALSE(matcher.Feed(Object(u'c', 3), 2, 4));
        auto row = matcher.Feed(Object(u'\n'), 3, 4);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->kind, c.kind);
        EXPECT_EQ(row->page, 5);
        EXPECT_EQ(row->hit.page, 4);
    }
}

// A book whose pages each hold one block of `text`'s characters; '#' stands for a figure
// (whose character is a 'b').
void SetPages(FakeDocument& doc, const std::vector<std::u16string>& pages) {
    std::vector<tagTEXT_PAGEOBJECT> layer;
    std::vector<tagTEXT_OBJDATA> objects;
    for (size_t p = 0; p < pages.size(); ++p) {
        tagTEXT_PAGEOBJECT page;
        tagTEXT_BLOCK block;
        block.pageIndex = static_cast<int>(p);
        for (char16_t c : pages[p]) block.objects.push_back(c == u'#' ? Object(u'b', 2) : Object(c));
        block.objectCount = static_cast<int>(block.objects.size());
        objects.insert(objects.end(), block.objects.begin(), block.objects.end());
        page.blocks.push_back(block);
        page.blockCount = 1;
        layer.push_back(page);
    }
    doc.SetTextLayer(std::move(layer), std::move(objects));
}

std::vector<SearchRow> Walk(const IViewerDocument& doc, const std::u16string& query, search::WalkEnd* end = nullptr,
                            const std::function<bool()>& stop = [] { return false; }) {
    std::vector<SearchRow> rows;
    const search::WalkEnd e = search::SearchDocument(doc, search::PrepareQuery(query), stop,
                                                     [&rows](std::vector<SearchRow>&& more) {
                                                         for (SearchRow& r : more) rows.push_back(r);
                                                     });
    if (end) *end = e;
    return rows;
}

TEST(SearchWalk, WalksPagesSkipsFiguresAndCountsEveryObject) {
    FakeDocument doc(3);
    // The figure is stepped over (matched, it would end the hit's excerpt as "abb") but
    // keeps its place in the object list.
    SetPages(doc, {u"xa#", u"b\nz", u"zab"});
    search::WalkEnd end{};
    const std::vector<SearchRow> rows = Walk(doc, u"ab", &end);
    EXPECT_EQ(end, search::WalkEnd::Finished);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].hit.first, 1);
    EXPECT_EQ(rows[0].page, 1);
    EXPECT_EQ(rows[0].excerpt, u"ab");
    EXPECT_EQ(rows[1].hit.first, 7);
    EXPECT_EQ(rows[1].hit.page, 2);
    EXPECT_EQ(rows[1].page, 3);
}

TEST(SearchWalk, MatchRunsAcrossPageEnds) {
    FakeDocument doc(2);
    SetPages(doc, {u"xxa", u"bc"});
    const std::vector<SearchRow> rows = Walk(doc, u"ab");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].excerpt, u"abc");
    EXPECT_EQ(rows[0].page, 1);  // where its first object stands
    EXPECT_EQ(rows[0].hit.first, 2);
}

TEST(SearchWalk, BookWithoutTextLayerFinishesEmpty) {
    FakeDocument doc(5);
    search::WalkEnd end{};
    EXPECT_TRUE(Walk(doc, u"a", &end).empty());
    EXPECT_EQ(end, search::WalkEnd::Finished);
}

// Takes the text lock once a call and counts the calls; closes after `closeAfter` checks.
class CountingDocument : public FakeDocument {
public:
    using FakeDocument::FakeDocument;
    bool WithTextLayer(const std::function<void(const DocTextLayer&)>& use) const override {
        ++locks;
        return FakeDocument::WithTextLayer(use);
    }
    bool IsClosing() const override { return ++checks > closeAfter; }
    mutable int locks = 0;
    mutable int checks = 0;
    int closeAfter = 1 << 30;
};

TEST(SearchWalk, TakesTheTextLockOnePageAtATime) {
    CountingDocument doc(4);
    SetPages(doc, {u"ab\n", u"ab\n", u"ab\n", u"ab\n"});
    EXPECT_EQ(Walk(doc, u"b").size(), 4u);
    EXPECT_EQ(doc.locks, 1 + 4);  // the page count, then each page
}

TEST(SearchWalk, ClosingOrStopEndsTheWalkWithTheRowsSoFar) {
    CountingDocument doc(3);
    SetPages(doc, {u"ab\n", u"ab\n", u"ab\n"});
    doc.closeAfter = 1;  // page 0's block, then closing at page 1's
    search::WalkEnd end{};
    std::vector<SearchRow> rows = Walk(doc, u"ab", &end);
    EXPECT_EQ(end, search::WalkEnd::Closing);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].page, 1);
    EXPECT_EQ(doc.checks, 2);

    FakeDocument open(4);
    SetPages(open, {u"ab\n", u"ab\n", u"abc", u"d\n"});
    int asked = 0;
    rows = Walk(open, u"ab", &end, [&asked] { return ++asked > 3; });
    EXPECT_EQ(end, search::WalkEnd::Stopped);
    // Stopped while collecting the last hit's excerpt: that hit is not listed.
    EXPECT_EQ(rows.size(), 2u);
}

// A long block is not walked to its end once a stop is asked: the checks come every
// kObjectsPerCheck objects inside it too.
TEST(SearchWalk, StopIsHeardInsideALongBlock) {
    const size_t n = 3 * search::kObjectsPerCheck;
    std::u16string text;
    while (text.size() < n) text += u"ab\n";
    FakeDocument doc(1);
    SetPages(doc, {text});
    const size_t all = Walk(doc, u"ab").size();
    EXPECT_EQ(all, n / 3);
    search::WalkEnd end{};
    int asked = 0;
    const std::vector<SearchRow> rows = Walk(doc, u"ab", &end, [&asked] { return ++asked > 1; });
    EXPECT_EQ(end, search::WalkEnd::Stopped);
    EXPECT_EQ(rows.size(), search::kObjectsPerCheck / 3);  // the hits of the first stretch
    EXPECT_EQ(asked, 2);
}

// The walk passes over objects that cannot begin a match without feeding them; what it finds
// is what feeding every object finds, with the same indexes, in text that mixes cases, line
// feeds, figures and characters beyond ASCII that upper-case to ASCII letters.
TEST(SearchWalk, SkippingFindsWhatFeedingEveryObjectFinds) {
    const char16_t alphabet[] = {u'a', u'A', u'b', u's', u'S', u'\u0131' /* dotless i */, u'i',
                                 u'\u017F' /* long s */, u'\n', u'#', u'x', u'\u00E9', u'\uAC00'};
    uint32_t seed = 7;
    std::vector<std::u16string> pages(40);
    for (std::u16string& page : pages)
        for (int i = 0; i < 700; ++i) {
            seed = seed * 1664525u + 1013904223u;
            page += alphabet[(seed >> 16) % (sizeof alphabet / sizeof alphabet[0])];
        }
    FakeDocument doc(static_cast<int>(pages.size()));
    SetPages(doc, pages);
    for (const std::u16string query : {u"is", u"a", u"SAS", u"aab", u"\u00C9I", u"\uAC00s"}) {
        SCOPED_TRACE(std::string(query.begin(), query.end()));
        // Every object fed in turn, figures left out, as the matcher's own contract says.
        std::vector<SearchRow> expected;
        search::CTextMatcher matcher(search::PrepareQuery(query));
        int index = 0;
        for (size_t p = 0; p < pages.size(); ++p)
            for (char16_t c : pages[p]) {
                const int at = index++;
                if (c == u'#') continue;
                if (auto row = matcher.Feed(Object(c), at, static_cast<int>(p))) expected.push_back(*row);
            }
        if (auto row = matcher.Finish()) expected.push_back(*row);
        const std::vector<SearchRow> rows = Walk(doc, query);
        EXPECT_GT(expected.size(), 3u);
        ASSERT_EQ(rows.size(), expected.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].hit.first, expected[i].hit.first) << i;
            EXPECT_EQ(rows[i].hit.page, expected[i].hit.page) << i;
            EXPECT_TRUE(rows[i].excerpt == expected[i].excerpt) << i;
        }
    }
}

// The panel as the session sees it: what it was told, in order.
class RecordingPanel : public search::ISearchPanel {
public:
    void SetBusy(bool b) override {
        busy = b;
        busyChanges.push_back(b);
    }
    void ClearList() override { ++clears; }
    void RowsAdded(size_t first) override {
        EXPECT_EQ(first, shown);
        shown = session->Rows().size();
    }
    void ShowNothingFound() override { ++nothing; }
    void SelectFirstRow() override { ++selected; }

    search::CSearchSession* session = nullptr;
    bool busy = false;
    std::vector<bool> busyChanges;
    int clears = 0, nothing = 0, selected = 0;
    size_t shown = 0;
};

class SearchSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue.Install();
        panel.session = &session;
    }
    void TearDown() override { queue.Uninstall(); }
    bool WaitIdle() {
        return queue.DrainUntil([this] { return !session.IsBusy(); }, 20000);
    }

    platform::UiQueue queue;
    RecordingPanel panel;
    search::CSearchSession session{panel};
};

TEST_F(SearchSessionTest, SearchListsHitsAndSelectsTheFirst) {
    FakeDocument doc(2);
    SetPages(doc, {u"one word\n", u"another word"});
    ASSERT_TRUE(session.Start(&doc, u"WORD"));
    EXPECT_TRUE(panel.busy);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(panel.busy);
    ASSERT_EQ(session.Rows().size(), 2u);
    EXPECT_EQ(panel.shown, 2u);
    EXPECT_EQ(session.Rows()[1].excerpt, u"word");  // at the book's very end
    EXPECT_EQ(panel.selected, 1);
    EXPECT_EQ(panel.nothing, 0);

    EXPECT_TRUE(session.ShowHit(1));
    EXPECT_EQ(doc.ActivateCount(), 1);
    ASSERT_EQ(doc.SearchHitsVisited().size(), 1u);
    EXPECT_EQ(doc.SearchHitsVisited()[0].page, 1);
    ASSERT_EQ(doc.SearchHitsShown().size(), 1u);
    EXPECT_EQ(doc.SearchHitsShown()[0], std::make_pair(17, 4));
    EXPECT_FALSE(session.ShowHit(2));
}

TEST_F(SearchSessionTest, NothingFoundIsToldOnce) {
    FakeDocument doc(1);
    SetPages(doc, {u"abc"});
    ASSERT_TRUE(session.Start(&doc, u"zzz"));
    ASSERT_TRUE(WaitIdle());
    queue.Drain();
    EXPECT_EQ(panel.nothing, 1);
    EXPECT_EQ(panel.selected, 0);
    EXPECT_FALSE(session.ShowHit(0));  // the "nothing found" line has no hit

    FakeDocument bare(1);  // no text layer at all
    ASSERT_TRUE(session.Start(&bare, u"a"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(panel.nothing, 2);
}

TEST_F(SearchSessionTest, RefusesWithoutBookEmptyQueryOrWhileBusy) {
    FakeDocument doc(1);
    SetPages(doc, {u"abc"});
    EXPECT_FALSE(session.Start(nullptr, u"a"));
    EXPECT_FALSE(session.Start(&doc, u""));
    EXPECT_TRUE(panel.busyChanges.empty());
    ASSERT_TRUE(session.Start(&doc, u"b"));
    const uint64_t generation = session.Generation();
    EXPECT_FALSE(session.Start(&doc, u"c"));
    EXPECT_EQ(session.Generation(), generation);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(session.Rows().size(), 1u);
    EXPECT_EQ(session.Rows()[0].excerpt, u"bc");
}

// 20,000 pages with a hit on each, each page slow to lock: a search long enough to be
// stopped midway.
class SlowDocument : public FakeDocument {
public:
    SlowDocument() : FakeDocument(20000) {
        std::vector<std::u16string> pages(20000, u"x\n");
        SetPages(*this, pages);
    }
    bool WithTextLayer(const std::function<void(const DocTextLayer&)>& use) const override {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return FakeDocument::WithTextLayer(use);
    }
};

TEST_F(SearchSessionTest, StopSearchLeavesThePanelIdleAndDropsLaterRows) {
    SlowDocument doc;
    ASSERT_TRUE(session.Start(&doc, u"x"));
    // Let some rows arrive first, then let more wait in the queue undelivered.
    ASSERT_TRUE(queue.DrainUntil([this] { return !session.Rows().empty(); }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_GT(queue.Pending(), 0u);
    session.StopSearch();
    EXPECT_FALSE(session.IsBusy());
    EXPECT_FALSE(panel.busy);
    const size_t rows = session.Rows().size();
    EXPECT_LT(rows, 20000u);
    queue.Drain();
    EXPECT_EQ(session.Rows().size(), rows);
    EXPECT_EQ(panel.nothing, 0);
    EXPECT_EQ(panel.selected, 0);
    // The panel takes a new search at once.
    EXPECT_TRUE(session.Start(&doc, u"line"));
    session.StopSearch();
}

TEST_F(SearchSessionTest, StopButtonKeepsTheRowsFound) {
    SlowDocument doc;
    ASSERT_TRUE(session.Start(&doc, u"x"));
    ASSERT_TRUE(queue.DrainUntil([this] { return !session.Rows().empty(); }, 20000));
    session.RequestStop();
    ASSERT_TRUE(WaitIdle());
    EXPECT_GT(session.Rows().size(), 0u);
    EXPECT_LT(session.Rows().size(), 20000u);
    EXPECT_EQ(panel.nothing, 0);  // a stopped walk says nothing
    EXPECT_EQ(panel.selected, 0);
}

TEST_F(SearchSessionTest, ClosedBookForgetsItsResults) {
    FakeDocument doc(1), other(1);
    SetPages(doc, {u"abc"});
    ASSERT_TRUE(session.Start(&doc, u"b"));
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(session.Rows().size(), 1u);
    session.DocumentClosed(&other);
    EXPECT_EQ(session.Rows().size(), 1u);
    EXPECT_EQ(session.ResultsDocument(), &doc);
    session.DocumentClosed(&doc);
    EXPECT_TRUE(session.Rows().empty());
    EXPECT_EQ(session.ResultsDocument(), nullptr);
    EXPECT_FALSE(session.ShowHit(0));
}

TEST(SearchSessionLifetime, DestroyingMidSearchEndsTheWorker) {
    platform::UiQueue queue;
    queue.Install();
    SlowDocument doc;
    RecordingPanel panel;
    {
        search::CSearchSession session(panel);
        panel.session = &session;
        ASSERT_TRUE(session.Start(&doc, u"x"));
    }
    queue.Drain();  // posts of the gone session are dropped
    queue.Uninstall();
}

}  // namespace
