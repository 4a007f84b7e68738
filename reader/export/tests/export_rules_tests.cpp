// The export dialogs' decisions as tables: the pages the options name, the largest-side
// number, the size dialogs' arithmetic and checks, item and step counts and file names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/export/export_rules.h"

namespace {

using Pages = std::vector<int>;

}  // namespace

// Items keep their order and their duplicates, so 5,1-3,2 gives 5, 1, 2, 3, 2. A backward range is
// turned round, 8-3 giving 3 to 8, and a range is cut to the book, 9-12 of 10 pages giving 9 and
// 10. A text that names no page of the book, or holds a stray character, is refused as a whole.
TEST(ExportPages, RangeTextsAsTheOptionsDialogReadsThem) {
    struct Case {
        const char* text;
        int total;
        bool ok;
        Pages pages;
    };
    const Case cases[] = {
        {"5,1-3,2", 10, true, {5, 1, 2, 3, 2}},
        {"8-3", 10, true, {3, 4, 5, 6, 7, 8}},
        {"0-2", 10, true, {1, 2}},
        {"9-12", 10, true, {9, 10}},
        {"1,2,", 10, true, {1, 2}},
        {"3,12", 12, true, {3, 12}},
        // The shared page-list reader skips empty items.
        {"1,,2", 10, true, {1, 2}},
        {",3", 10, true, {3}},
        // A blank is a stray character here, though the shared reader would drop it.
        {"1, 2", 10, false, {}},
        {" 1", 10, false, {}},
        {"", 10, false, {}},
        {"0", 10, false, {}},
        {"a", 10, false, {}},
        {"1;2", 10, false, {}},
        {"11-20", 10, false, {}},  // names no page of the book
        {"-3", 10, false, {}},
        {"1----2", 10, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The 99 shows that an accepted text replaces the list instead of adding to it. After a
        // refusal the list is not checked, so nothing here promises what it holds.
        Pages pages{99};
        EXPECT_EQ(ChooseExportPages(ExportPageChoice::Range, c.text, c.total, 1, false, pages), c.ok);
        if (c.ok) {
            EXPECT_EQ(pages, c.pages);
        }
    }
}

TEST(ExportPages, AllPagesAndTheCurrentPageAloneOrWithItsSpreadPartner) {
    Pages pages;
    // The range text has no say when all pages are chosen. The same list is passed to the later
    // calls too, so each of them must start it afresh.
    ASSERT_TRUE(ChooseExportPages(ExportPageChoice::All, "ignored", 4, 2, false, pages));
    EXPECT_EQ(pages, (Pages{1, 2, 3, 4}));

    struct Case {
        int current;
        bool spread;
        Pages pages;
    };
    // In a spread the current page is joined by the one before it: 3 gives 2 and 3, and 10 gives 9
    // and 10. Without the spread, 3 stands alone.
    const Case cases[] = {
        {1, true, {0}},        // the first spread: the front cover's place and page 1
        {3, true, {2, 3}},
        {3, false, {3}},
        {11, true, {11}},      // past the end: only the partner that is a page
        {10, true, {9, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "current " << c.current << (c.spread ? " spread" : ""));
        ASSERT_TRUE(ChooseExportPages(ExportPageChoice::Current, "", 10, c.current, c.spread, pages));
        EXPECT_EQ(pages, c.pages);
    }
    // The current page can be chosen from 1 up to and including the page count.
    EXPECT_FALSE(CurrentPageChoosable(0, 10));
    EXPECT_FALSE(CurrentPageChoosable(11, 10));
    EXPECT_TRUE(CurrentPageChoosable(10, 10));
}

// Both ends, 0 and 10240, are accepted. The whole text must be digits, so 12a and a leading blank
// are refused, and a number too large for an int is refused instead of wrapping round.
TEST(ExportNumbers, LargestSideTakesWholeNumbersUpTo10240) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    const Case cases[] = {{"10240", true, 10240}, {"0", true, 0}, {"400", true, 400}, {"10241", false, 0},
                          {"", false, 0},         {"abc", false, 0}, {"12a", false, 0}, {"-1", false, 0},
                          {"99999999999", false, 0}, {" 5", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The -7 stands for the caller's earlier value, which a refused text must leave untouched.
        int number = -7;
        EXPECT_EQ(ReadLargestSide(c.text, number), c.ok);
        EXPECT_EQ(number, c.ok ? c.value : -7);
    }
}

TEST(ExportNumbers, TypedSideDrivesTheOtherByTheRatio) {
    // The arguments are the typed side, its full length and the other full length: 1000 x 3000 /
    // 2000 = 1500. The quotients here come out whole, so these rows do not settle how a fraction
    // is rounded.
    EXPECT_EQ(OtherSide(1000, 2000, 3000), 1500);
    EXPECT_EQ(OtherSide(1500, 3000, 2000), 1000);
    EXPECT_EQ(OtherSide(500, 1000, 1414), 707);
    EXPECT_EQ(OtherSide(0, 1000, 1414), 0);
    // A full length of 0 gives 0 instead of a division by zero.
    EXPECT_EQ(OtherSide(7, 0, 1414), 0);
    EXPECT_EQ(OtherSideSingle(500, 1000, 1414), 707);
    EXPECT_EQ(OtherSideSingle(707, 1414, 1000), 500);
    // Unlike ReadLargestSide, this takes the leading number and drops the rest, gives 0 when there
    // is none, and holds a value that is too large at the highest int.
    EXPECT_EQ(IntegerValue("12ab"), 12);
    EXPECT_EQ(IntegerValue("-5"), -5);
    EXPECT_EQ(IntegerValue("x"), 0);
    EXPECT_EQ(IntegerValue("99999999999"), 2147483647);
}

TEST(ExportNumbers, SmallerSizeDialogRefusesEmptyTooLargeAndBelowOne) {
    // The 8 is widened before the shift, because 8 GiB does not fit a 32-bit int.
    const int64_t plenty = int64_t(8) << 30;
    struct Case {
        const char* w;
        const char* h;
        int64_t available;
        ImageSizeVerdict verdict;
    };
    // The full picture is 2000 x 3000, and each side must be at least 1 and below its full length.
    // An empty field has a verdict of its own. The memory limit is inclusive: 1000 x 1500 needs
    // 6,000,000 bytes, which passes with exactly that much available and is refused with one byte
    // less.
    const Case cases[] = {
        {"1000", "1500", plenty, ImageSizeVerdict::Ok},
        {"1000", "", plenty, ImageSizeVerdict::Empty},
        {"", "1500", plenty, ImageSizeVerdict::Empty},
        {"2000", "1500", plenty, ImageSizeVerdict::Refused},  // not smaller than the full width
        {"1000", "3000", plenty, ImageSizeVerdict::Refused},
        {"0", "0", plenty, ImageSizeVerdict::Refused},
        {"-5", "10", plenty, ImageSizeVerdict::Refused},
        {"abc", "10", plenty, ImageSizeVerdict::Refused},
        // 4 x 1000 x 1500 bytes must fit in what the system has.
        {"1000", "1500", 4LL * 1000 * 1500, ImageSizeVerdict::Ok},
        {"1000", "1500", 4LL * 1000 * 1500 - 1, ImageSizeVerdict::Refused},
        {"1000", "1500", 0, ImageSizeVerdict::Ok},  // the system did not say
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " in " << c.available);
        int w = -1, h = -1;
        EXPECT_EQ(CheckImageSize(c.w, c.h, 2000, 3000, c.available, w, h), c.verdict);
        if (c.verdict == ImageSizeVerdict::Ok) {
            EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), std::string(c.w) + "x" + c.h);
        }
    }
}

TEST(ExportNumbers, PageImageDialogRefusesPagesOutsideTheBookAndSizesBelowOneOrPastMemory) {
    const int64_t plenty = int64_t(8) << 30;
    struct Case {
        bool current;
        const char* page;
        const char* w;
        const char* h;
        PageImageVerdict verdict;
        int chosen;
    };
    // With the current page chosen the page text is ignored, so "0" passes and kCurrentPageChoice
    // comes back. Otherwise the page must lie between 1 and 120, both included.
    const Case cases[] = {
        {true, "0", "600", "800", PageImageVerdict::Ok, kCurrentPageChoice},
        {false, "1", "600", "800", PageImageVerdict::Ok, 1},
        {false, "120", "600", "800", PageImageVerdict::Ok, 120},
        {false, "0", "600", "800", PageImageVerdict::BadPage, 0},
        {false, "121", "600", "800", PageImageVerdict::BadPage, 0},
        {false, "", "600", "800", PageImageVerdict::BadPage, 0},
        {false, "5", "0", "800", PageImageVerdict::BadSize, 0},
        {false, "5", "600", "-1", PageImageVerdict::BadSize, 0},
        // 9999 x 9999 x 4 bytes is about 400 MB: refused on a machine that has 256 MB to give.
        {false, "5", "9999", "9999", PageImageVerdict::BadSize, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page << " " << c.w << "x" << c.h);
        int page = 0, w = 0, h = 0;
        // The width text picks the memory figure: only the 9999 row gets 256 MiB, or 268,435,456
        // bytes, against the 399,920,004 it needs.
        const int64_t available = std::string(c.w) == "9999" ? int64_t(256) << 20 : plenty;
        EXPECT_EQ(CheckPageImage(c.current, c.page, 120, c.w, c.h, available, page, w, h), c.verdict);
        if (c.verdict == PageImageVerdict::Ok) {
            EXPECT_EQ(page, c.chosen);
            EXPECT_EQ(w, 600);
            EXPECT_EQ(h, 800);
        }
    }
}

TEST(ExportCounting, ItemsAndStepsForEachKindWithAndWithoutCovers) {
    struct Case {
        int pages;
        bool covers, coverPages;
        int format;
        int items, steps;
    };
    // Covers add two items, or three when the book has cover pages, and cover pages count for
    // nothing while covers are off. Picture and package exports take one step per item. The PDF
    // rows take two per item, less one when covers are included: 10 items give 20 steps, 12 give
    // 23 and 13 give 25.
    const Case cases[] = {
        {10, false, false, kExportJpeg, 10, 10},  {10, true, false, kExportPng, 12, 12},
        {10, true, true, kExportBmp, 13, 13},     {10, false, true, kExportJpeg, 10, 10},
        {10, false, false, kExportPdf, 10, 20},   {10, true, false, kExportPdf, 12, 23},
        {10, true, true, kExportPdf, 13, 25},     {3, true, false, kExportPackage, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pages << " pages, covers " << c.covers << ", cover pages "
                                        << c.coverPages << ", kind " << c.format);
        const ExportCounts counts = CountExport(c.pages, c.covers, c.coverPages, c.format);
        EXPECT_EQ(counts.items, c.items);
        EXPECT_EQ(counts.steps, c.steps);
    }
    // The share is a whole number, so 1 of 3 gives 33. Ten of nine steps would be 111 and is held
    // at 100, and zero steps count as finished instead of dividing by zero.
    EXPECT_EQ(ExportPercent(3, 10), 30);
    EXPECT_EQ(ExportPercent(1, 3), 33);
    EXPECT_EQ(ExportPercent(2 * 3 + 4, 2 * 3 + 3), 100);  // never past the bar's end
    EXPECT_EQ(ExportPercent(0, 0), 100);
}

TEST(ExportNames, PageAndCoverFilesByKind) {
    // Page numbers are padded to at least four digits and longer ones are kept whole, so 12345 is
    // not cut.
    EXPECT_EQ(ExportPagePath("/out", "atlas", 3, kExportPng), "/out/atlas0003.png");
    EXPECT_EQ(ExportPagePath("/out", "atlas", 12345, kExportJpeg), "/out/atlas12345.jpg");
    // For the PDF kind the page file is a JPEG.
    EXPECT_EQ(ExportPagePath("/out", "atlas", 7, kExportPdf), "/out/atlas0007.jpg");
    // Kinds 0, 1 and 2 are the front, side and back covers, the same numbering that
    // CExportJob::Cover takes.
    EXPECT_EQ(ExportCoverPath("/out", "atlas", 0, kExportBmp), "/out/atlas_FrontCover.bmp");
    EXPECT_EQ(ExportCoverPath("/out", "atlas", 1, kExportPng), "/out/atlas_SideCover.png");
    EXPECT_EQ(ExportCoverPath("/out", "atlas", 2, kExportJpeg), "/out/atlas_BackCover.jpg");
}
