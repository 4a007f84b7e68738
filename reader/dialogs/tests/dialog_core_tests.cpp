#include <gtest/gtest.h>

#include <algorithm>

#include "reader/dialogs/annotation_rows.h"
#include "reader/dialogs/navigation_rules.h"
#include "reader/document/fake/fake_document.h"
#include "res/resource_library.h"

namespace {

class WithTexts : public ::testing::Test {
protected:
    void SetUp() override {
        auto eng = res::ResourceLibrary::Load("Resource2DENG");
        ASSERT_TRUE(eng);
        res::SetActive(eng);
    }
};

class AnnotationRows : public WithTexts {
protected:
    CAnnotation* Add(int type, int page) {
        CAnnotation* a = m_doc.AddAnnotation(type);
        a->m_nPage = static_cast<int16_t>(page);
        return a;
    }
    CBookmarkAnnotation* Bookmark(int page, const std::u16string& text) {
        auto* b = static_cast<CBookmarkAnnotation*>(Add(ANNOT_BOOKMARK, page));
        if (!text.empty()) b->SetText(text);
        return b;
    }
    CMemoAnnotation* Memo(int page, const std::u16string& text) {
        auto* m = static_cast<CMemoAnnotation*>(Add(ANNOT_MEMO, page));
        m->m_strText = text;
        return m;
    }
    std::vector<AnnotationRow> Rows(const AnnotationFilter& filter = {}) {
        return BuildAnnotationRows(m_doc.GetAnnotations(), filter);
    }

    FakeDocument m_doc{12};
};

std::string Line(const AnnotationRow& r) {
    return r.columns[0] + "|" + r.columns[1] + "|" + r.columns[2] + "|" + std::to_string(r.image);
}

}  // namespace

// Rows come kind by kind and page by page: strokes and underlines count per page, a page's
// bookmarks make one row with the first one's text, every memo a row of its own.
TEST_F(AnnotationRows, OneRowPerPageAndKindAndOnePerMemo) {
    CAnnotation* pen9a = Add(ANNOT_LIGHTPEN, 9);
    Add(ANNOT_SCRIBBLE, 2);
    CMemoAnnotation* memoLate = Memo(5, u"");
    CBookmarkAnnotation* first = Bookmark(4, u"Chapter one");
    CAnnotation* pen9b = Add(ANNOT_LIGHTPEN, 9);
    Bookmark(4, u"Second");
    Bookmark(4, u"");
    Add(ANNOT_LIGHTPEN, 1);
    Add(ANNOT_LINE, 10);
    Add(ANNOT_LINE, 10);
    Add(ANNOT_LINE, 3);
    CMemoAnnotation* memo0 = Memo(0, u"Look again at the figure");
    Bookmark(11, u"");  // a bookmark without text

    const std::vector<AnnotationRow> rows = Rows();
    std::vector<std::string> lines;
    for (const AnnotationRow& r : rows) lines.push_back(Line(r));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Highlighter|2|1 mark(s)|3", "Highlighter|10|2 mark(s)|3",
                         "Underline|4|1 mark(s)|2", "Underline|11|2 mark(s)|2",
                         "Pen|3|1 mark(s)|4",
                         "Bookmark|5|Chapter one|0", "Bookmark|12||0",
                         "Memo|1|Look again at the figure|1", "Memo|6||1"}));
    // What each row stands for: the page's list of its kind, or the memo alone.
    EXPECT_EQ(rows[1].annotations, (std::vector<CAnnotation*>{pen9a, pen9b}));
    ASSERT_EQ(rows[5].annotations.size(), 3u);
    EXPECT_EQ(rows[5].Target(), first);
    EXPECT_EQ(rows[7].annotations, (std::vector<CAnnotation*>{memo0}));
    EXPECT_EQ(rows[8].Target(), memoLate);
}

TEST_F(AnnotationRows, AnEmptyBookHasNoRowsAndThousandsMakeOneRowAPage) {
    EXPECT_TRUE(Rows().empty());
    for (int i = 0; i < 5000; ++i) Add(ANNOT_SCRIBBLE, i % 12);
    Memo(3, std::u16string(20000, u'x'));
    const std::vector<AnnotationRow> rows = Rows();
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(rows[0].columns[2], "417 mark(s)");
    EXPECT_EQ(rows[12].columns[2].size(), 20000u);
}

// The all box sets every kind; a kind turned off clears it; rows follow the kinds.
TEST_F(AnnotationRows, FiltersDecideTheKindsShown) {
    Add(ANNOT_LIGHTPEN, 0);
    Add(ANNOT_LINE, 0);
    Add(ANNOT_SCRIBBLE, 0);
    Bookmark(0, u"b");
    Memo(0, u"m");
    const auto kinds = [&](const AnnotationFilter& f) {
        std::string out;
        for (const AnnotationRow& r : Rows(f)) out += std::to_string(r.type);
        return out;
    };
    AnnotationFilter f;
    EXPECT_EQ(kinds(f), "34215");
    f.Click(IDC_ANNOTLIST_LIGHTPEN, false);
    EXPECT_FALSE(f.Checked(IDC_ANNOTLIST_ALL));
    EXPECT_FALSE(f.Checked(IDC_ANNOTLIST_LIGHTPEN));
    EXPECT_TRUE(f.Checked(IDC_ANNOTLIST_MEMO));
    EXPECT_EQ(kinds(f), "4215");
    f.Click(IDC_ANNOTLIST_LIGHTPEN, true);
    EXPECT_FALSE(f.Checked(IDC_ANNOTLIST_ALL)) << "turning a kind on leaves the all box as it is";
    EXPECT_EQ(kinds(f), "34215");
    f.Click(IDC_ANNOTLIST_ALL, false);
    EXPECT_EQ(kinds(f), "");
    f.Click(IDC_ANNOTLIST_MEMO, true);
    f.Click(IDC_ANNOTLIST_UNDERLINE, true);
    EXPECT_EQ(kinds(f), "45");
    f.Click(IDC_ANNOTLIST_ALL, true);
    for (int id = IDC_ANNOTLIST_ALL; id <= IDC_ANNOTLIST_SCRIBBLE; ++id) EXPECT_TRUE(f.Checked(id)) << id;
}

// Go to: a right-to-left book's spread view counts from the other end, the filler page of
// an odd total leading; other views and left-to-right books take the page as it is.
TEST(AnnotationGoTo, MirrorsOnlyWhereTheViewsCountFromTheOtherEnd) {
    struct Case {
        int page, total, mode;
        bool leftToRight;
        int expected;
    } cases[] = {
        {2, 10, 1, false, 7}, {2, 9, 1, false, 7}, {0, 10, 1, false, 9}, {8, 9, 1, false, 1},
        {2, 10, 5, false, 7}, {2, 10, 3, false, 2}, {2, 10, 4, false, 2}, {2, 10, 8, false, 2},
        {2, 10, 1, true, 2},  {2, 9, 1, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page << " of " << c.total << " mode " << c.mode << " ltr " << c.leftToRight);
        EXPECT_EQ(AnnotationGoToPage(c.page, c.total, c.mode, c.leftToRight), c.expected);
    }
    FakeDocument rtl(9, tagSIZE{600, 800}, false);
    CAnnotation* a = rtl.AddAnnotation(ANNOT_SCRIBBLE);
    a->m_nPage = 2;
    rtl.SetViewMode(1);
    EXPECT_EQ(AnnotationGoToPage(rtl, *a), 7);
    rtl.SetViewMode(3);
    EXPECT_EQ(AnnotationGoToPage(rtl, *a), 2);
}

// The page column sorts by number, the others by text without case; two clicks on one
// header sort it up, then down.
TEST_F(AnnotationRows, HeaderClicksSortUpThenDown) {
    Memo(9, u"banana");
    Memo(8, u"Apple");
    Memo(1, u"cherry");
    std::vector<AnnotationRow> rows = Rows();
    const auto column = [&](int c) {
        std::string out;
        for (const AnnotationRow& r : rows) out += r.columns[c] + ",";
        return out;
    };
    AnnotationSort sort;
    const auto click = [&](int c) {
        sort.Click(c);
        std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return sort.Before(a, b); });
    };
    click(1);
    EXPECT_EQ(column(1), "2,9,10,");
    click(1);
    EXPECT_EQ(column(1), "10,9,2,");
    click(2);
    EXPECT_EQ(column(2), "Apple,banana,cherry,");
    click(2);
    EXPECT_EQ(column(2), "cherry,banana,Apple,");
}

// 1, 2, 3, 2, 1: depth three, the fourth beside the second, the fifth at the root; jumps
// deeper go one level down; climbs past the root stop there.
TEST(ContentsTree, EntriesFindTheirParentsByTheClimbRule) {
    struct Case {
        std::vector<int> levels;
        std::vector<int> parents;
    } cases[] = {
        {{1, 2, 3, 2, 1}, {-1, 0, 1, 0, -1}},
        {{1, 4, 4, 1}, {-1, 0, 0, -1}},
        {{1, 2, 3, 3, 1, 2}, {-1, 0, 1, 1, -1, 4}},
        {{2, 1}, {-1, -1}},
        {{2, 2, 3, 1}, {-1, -1, 1, -1}},
        {{3, 2, 1, 2}, {-1, -1, -1, 2}},
        {{1, 2, 3, 4, 2}, {-1, 0, 1, 2, 0}},
        {{1, 2, 3, 4, 1}, {-1, 0, 1, 2, -1}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.levels));
        EXPECT_EQ(PlanContentsTree(c.levels), c.parents);
    }
}

// Contents texts end at their stored zero.
TEST(ContentsTree, TextsEndAtTheirZero) {
    EXPECT_EQ(ContentsText(std::u16string(u"page-2\0", 7)), "page-2");
    EXPECT_EQ(ContentsText(std::u16string(u"Chapter \u00e9\0\0x", 12)), "Chapter \u00e9");
    EXPECT_EQ(ContentsText(u"plain"), "plain");
    EXPECT_EQ(ContentsText(u""), "");
}

// What OK accepts by index and by printed number (page 4 bears the printed number 7; the
// numbers 1 and 2 are borne by no page).
TEST(GoToPage, TypedNumbersLeadToPagesOfTheBookOrAreRefused) {
    const auto printed = [](int n) { return n == 7 ? 4 : n >= 3 && n <= 10 && n != 4 ? n : -999; };
    // A refusal names its fault: no number in digits, or a page the book lacks.
    constexpr auto kDigits = GoToPageAnswer::kNotANumber;
    constexpr auto kOutside = GoToPageAnswer::kOutsideBook;
    constexpr auto kNone = GoToPageAnswer::kNone;
    struct Case {
        const char* text;
        bool byPrinted;
        bool ok;
        int page;
        GoToPageAnswer::Fault fault;
    } cases[] = {
        {"0", false, true, 0, kNone},         {"1", false, true, 1, kNone},
        {"10", false, true, 10, kNone},       {" 5 ", false, true, 5, kNone},
        {"11", false, false, 0, kOutside},    {"-5", false, false, 0, kOutside},
        {"99999", false, false, 0, kOutside}, {"", false, false, 0, kDigits},
        {"abc", false, false, 0, kDigits},    {"3a", false, false, 0, kDigits},
        {"-", false, false, 0, kDigits},      {"12345678901", false, false, 0, kOutside},
        {"7", true, true, 4, kNone},          {"2", true, true, 2, kNone},
        {"0", true, false, 0, kOutside},      {"99999", true, false, 0, kOutside},
        {"", true, false, 0, kDigits},        {"x", true, false, 0, kDigits},
        {"-3", true, false, 0, kOutside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" printed " << c.byPrinted);
        const GoToPageAnswer answer = CheckGoToPage(c.text, c.byPrinted, 10, printed);
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.fault, c.fault);
        if (c.ok) {
            EXPECT_EQ(answer.page, c.page);
        }
    }
}
