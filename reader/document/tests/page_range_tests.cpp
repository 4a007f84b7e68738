/*
 * Runs ParsePageRange over a table of page texts and checks both its verdict and the pages it
 * appends. The two are judged apart: a text can be accepted and still yield no page, as "0" or
 * "12" does in a book of ten. Page numbers count from one, and repeats are kept in the order
 * written.
 */
#include <gtest/gtest.h>

#include "reader/document/page_range.h"

namespace {

struct RangeCase {
    const char* text;
    int count;
    bool accepted;
    std::vector<int> pages;
};

}  // namespace

TEST(ParsePageRange, TableOfTexts) {
    const RangeCase cases[] = {
        {"1, 3-5", 10, true, {1, 3, 4, 5}},
        {"5-3", 10, true, {3, 4, 5}},
        {"1,,3", 10, true, {1, 3}},  // an empty item between commas is passed over
        {",2,", 10, true, {2}},
        {"0", 10, true, {}},
        {"", 10, true, {}},
        {"   ", 10, true, {}},
        {"12", 10, true, {}},
        {"8-12", 10, true, {8, 9, 10}},
        {"2,2", 10, true, {2, 2}},
        {"1-2--3", 10, false, {}},
        {"-3-5", 5, true, {1, 2, 3, 4, 5}},
        {"3a", 10, false, {}},
        {"1,3a", 10, false, {}},
        {"-4", 10, true, {}},
        {"--4", 10, false, {}},
        {"4--", 10, false, {}},
        {"6--2", 10, true, {1, 2, 3, 4, 5, 6}},  // "--" inside: split at the first minus
        {"1-2-3", 10, true, {1, 2, 3}},           // split at the second minus: "1-2" reads 1
        {"-1--3", 10, true, {}},
        {"-2-3-", 10, false, {}},
        {"1---3", 10, false, {}},
        {"1-2-3-4-5", 10, false, {}},
        {"4,x", 10, false, {}},
        // Huge numbers and ranges are clamped before the walk.
        {"99999999999999999999", 3, true, {}},
        {"1-99999999999999999999", 3, true, {1, 2, 3}},
        {"2147483647-2147483646", 3, true, {}},
        {"7", 0, true, {}},
    };
    // A range is clipped to the book while a lone number outside it is dropped: with ten pages
    // "8-12" gives 8, 9, 10. A reversed range is walked upwards, so "5-3" gives 3, 4, 5.
    for (const RangeCase& c : cases) {
        std::vector<int> pages{99};  // appended to, not replaced
        EXPECT_EQ(ParsePageRange(c.text, pages, c.count), c.accepted) << c.text;
        std::vector<int> expected{99};
        expected.insert(expected.end(), c.pages.begin(), c.pages.end());
        EXPECT_EQ(pages, expected) << c.text;
    }
}

// Items are handled from left to right: 2, 4 and 5 are in the list before "--1" is refused, and 7
// is never reached.
TEST(ParsePageRange, PagesBeforeARefusalStay) {
    std::vector<int> pages;
    EXPECT_FALSE(ParsePageRange("2,4-5,--1,7", pages, 10));
    EXPECT_EQ(pages, (std::vector<int>{2, 4, 5}));
}
