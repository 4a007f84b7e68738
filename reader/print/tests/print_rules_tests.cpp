/*
 * Pins down the arithmetic between a print request and its sheets, using plain numbers with no
 * book or printer. Dialog input becomes a page range counted from 1, the range becomes book
 * indexes counted from 0 in printing order, and each page gets a size and a position on the paper.
 * The tests share no state; the last one runs two of the rules against each other as a round trip.
 */
#include <gtest/gtest.h>

#include "reader/print/print_rules.h"

using namespace print;

TEST(PrintRules, PagesFitThePrintableAreaKeepingTheirShape) {
    struct Case {
        const char* what;
        int w, h, horz, vert;
        // Expected sizes drop the fraction: 600 x 800 at width 2480 would be 3306.67 high and
        // gives 3306. At full width the 400 x 1000 page would be 6200 high, over 3508, so the
        // height decides and the width is 3508 * 400 / 1000 = 1403.
        int fitW, fitH;
    } cases[] = {
        {"portrait wider than A4: full width", 600, 800, 2480, 3508, 2480, 3306},
        {"landscape: full width", 800, 600, 2480, 3508, 2480, 1860},
        {"square: full width", 500, 500, 2480, 3508, 2480, 2480},
        {"tall narrow page: full height", 400, 1000, 2480, 3508, 1403, 3508},
        {"exactly A4's shape", 2480, 3508, 2480, 3508, 2480, 3508},
        {"landscape paper, portrait page", 600, 800, 3508, 2480, 1860, 2480},
        {"no layout size", 0, 800, 2480, 3508, 0, 0},
        {"no printable area", 600, 800, 0, 3508, 0, 0},
    };
    for (const Case& c : cases) {
        const FitSize fit = FitToPrintable(c.w, c.h, c.horz, c.vert);
        EXPECT_EQ(fit.width, c.fitW) << c.what;
        EXPECT_EQ(fit.height, c.fitH) << c.what;
    }
    // Centred: a landscape page leaves equal bands above and below.
    const Placement at = CentreOn(2480, 1860, 2480, 3508);
    EXPECT_EQ(at.x, 0);
    // Half of the free height: (3508 - 1860) / 2.
    EXPECT_EQ(at.y, 824);
    // An odd remainder rounds down: 2480 - 1403 = 1077, half of which is 538.5.
    EXPECT_EQ(CentreOn(1403, 3508, 2480, 3508).x, 538);
}

TEST(PrintRules, TheDialogsChoiceBecomesARangeWithinTheBook) {
    struct Case {
        bool range;
        int from, to, total;
        int first, last;
        bool empty;
    } cases[] = {
        {true, 2, 4, 10, 2, 4, false},
        {true, 0, 5, 10, 1, 5, false},    // from-page 0 becomes 1
        {true, 3, 99, 10, 3, 10, false},  // to-page held to the total
        {false, 7, 8, 10, 1, 10, false},  // all pages
        {true, 0, 0, 10, 1, 0, true},     // 0-0: nothing
        {true, 12, 15, 10, 12, 10, true}, // past the end: nothing
        {false, 1, 1, 0, 1, 0, true},     // no page at all
    };
    for (const Case& c : cases) {
        const PageRange r = ChosenRange(c.range, c.from, c.to, c.total);
        EXPECT_EQ(r.Empty(), c.empty) << c.from << "-" << c.to << " of " << c.total;
        // For an empty range only Empty() is checked, so the first and last given in those rows
        // are not compared.
        if (!c.empty) {
            EXPECT_EQ(r.first, c.first);
            EXPECT_EQ(r.last, c.last);
        }
    }
}

TEST(PrintRules, RightToLeftBooksArePrintedFromTheEndDescending) {
    struct Case {
        int first, last, total;
        bool ltr;
        // Indexes from 0: page n is n - 1 left to right and total - n right to left, so page 2 of
        // 10 becomes 1 or 8.
        std::vector<int> pages;
    } cases[] = {
        {2, 4, 10, true, {1, 2, 3}},
        {2, 4, 10, false, {8, 7, 6}},  // the book's pages 9, 8, 7
        {1, 10, 10, false, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {1, 1, 9, false, {8}},
        {0, 3, 5, true, {0, 1, 2}},  // held to the book
        {4, 9, 5, false, {1, 0}},
        {3, 2, 5, true, {}},
    };
    // The ranges go in unclamped, since PrintOrder has to hold them to the book itself: 4-9 of 5
    // right to left counts as 4-5 and gives 1, 0.
    for (const Case& c : cases)
        EXPECT_EQ(PrintOrder({c.first, c.last}, c.total, c.ltr), c.pages) << c.first << "-" << c.last << " ltr " << c.ltr;
}

TEST(PrintRules, ProgressCountsTheCoversWhenTheyArePrinted) {
    EXPECT_EQ(ProgressTotal(3, false), 3);
    EXPECT_EQ(ProgressTotal(3, true), 5);
    // The two covers count even when the range holds no page.
    EXPECT_EQ(ProgressTotal(0, true), 2);
}

// "Current page" in the print dialog: the number it gets for the page read is the one the
// print order turns back into that page, in both reading directions; a cover has none.
TEST(PrintRules, TheCurrentPagesDialogNumberPrintsThatPage) {
    struct Case {
        int book, total;
        bool ltr;
        // Left to right this is book + 1, right to left total - book (10 - 6 = 4); 0 stands for an
        // index outside the book.
        int number;
    } cases[] = {
        {0, 10, true, 1}, {6, 10, true, 7}, {9, 10, true, 10},
        {0, 10, false, 10}, {6, 10, false, 4}, {9, 10, false, 1},
        {-1, 10, true, 0}, {10, 10, false, 0}, {0, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "book page " << c.book << " of " << c.total << " ltr " << c.ltr);
        const int number = DialogPageOfBook(c.book, c.total, c.ltr);
        EXPECT_EQ(number, c.number);
        if (number > 0) {
            EXPECT_EQ(PrintOrder({number, number}, c.total, c.ltr), std::vector<int>{c.book});
        }
    }
}
