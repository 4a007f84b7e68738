// The document information sheet's texts and the small dialogs' rules, without windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <string>

#include "reader/dialogs/doc_info_rules.h"
#include "reader/dialogs/small_dialog_rules.h"
#include "testing/kvrfixture/child_process.h"

// Checks the plain functions behind the document information sheet and some small dialogs by
// comparing returned texts, numbers and layouts with fixed expectations. The metadata constant
// feeds two readers, one taking the Dublin Core fields and one building a flat list of elements,
// and the general page test combines those fields with facts about the book and its file. Absent
// values are part of the contract: a missing time is an empty optional, an unreadable zoom is 0,
// and an ended countdown gives nothing. The tests share no changing state, so they can run in any
// order; one of them writes to a temporary folder.
TEST(DocInfoTexts, SizeTextsAndDigitGroups) {
    const struct {
        long long bytes;
        const char* line;
    } cases[] = {
        {0, "0 Byte (0 bytes)"},
        {500, "500 Byte (500 bytes)"},
        {1023, "1023 Byte (1,023 bytes)"},
        {1024, "1.00KB (1,024 bytes)"},
        {15360, "15.0KB (15,360 bytes)"},
        {1023999, "1000KB (1,023,999 bytes)"},  // kilobytes up to 1,024,000, not 1,048,576
        {1024000, "0.98MB (1,024,000 bytes)"},
        {1500000, "1.43MB (1,500,000 bytes)"},
        {52428800, "50.0MB (52,428,800 bytes)"},
        {1073741824, "1024MB (1,073,741,824 bytes)"},
    };
    // Larger amounts keep about three digits: 15360 / 1024 gives 15.0, and 1500000 / 1048576 gives
    // 1.43. There is no step above MB, so 1073741824 reads 1024MB.
    for (const auto& c : cases) EXPECT_EQ(SizeLine(c.bytes), c.line) << c.bytes;
    EXPECT_EQ(GroupDigits(999), "999");
    EXPECT_EQ(GroupDigits(1000), "1,000");
    EXPECT_EQ(GroupDigits(1234567), "1,234,567");
    // Twelve digits do not fit in 32 bits, so this row fails if the parameter is ever narrowed.
    EXPECT_EQ(GroupDigits(123456789012LL), "123,456,789,012");
}

namespace {

// Each oddity serves a check: a repeated title, a name that merely starts like dc:title, markup
// inside the creator, an attribute, an empty element, and text beside a child in the spine.
constexpr const char* kMetadata =
    "<package><metadata><dc-metadata>"
    "<dc:title>First title</dc:title>"
    "<dc:creator>An <b>Author</b></dc:creator>"
    "<dc:subject>Birds</dc:subject>"
    "<dc:title>Second title</dc:title>"
    "<dc:titles>not a title</dc:titles>"
    "</dc-metadata><x-metadata><price currency=\"EUR\">12</price><empty/></x-metadata></metadata>"
    "<spine>text<ref/></spine></package>";

}  // namespace

TEST(DocInfoTexts, DublinCoreFieldsTakeTheLastElementOfTheirName) {
    const DublinCore dc = ReadDublinCore(kMetadata);
    // The later dc:titles element does not replace this value, so names are compared whole and not
    // by prefix.
    EXPECT_EQ(dc.title, "Second title");
    EXPECT_EQ(dc.creator, "An Author") << "all the text under the element";
    EXPECT_EQ(dc.subject, "Birds");
    EXPECT_EQ(dc.identifier, "");

    // Without a dc-metadata element, or XML that does not parse, nothing is read.
    EXPECT_EQ(ReadDublinCore("<package><dc:title>T</dc:title></package>").title, "");
    // The title itself is complete here, but the unclosed outer elements make the parse fail, and
    // nothing is kept from a failed parse.
    EXPECT_EQ(ReadDublinCore("<package><dc-metadata><dc:title>T</dc:title>").title, "");
    EXPECT_EQ(ReadDublinCore("").title, "");
    // Entities of a document type are not expanded.
    const DublinCore entity = ReadDublinCore(
        "<!DOCTYPE p [<!ENTITY a \"AAAAAAAAAA\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
        "<p><dc-metadata><dc:title>&b;</dc:title></dc-metadata></p>");
    // Expanded, &b; would become eight copies of ten letters, 80 in all; finding even four in a
    // row means an entity was replaced.
    EXPECT_EQ(entity.title.find("AAAA"), std::string::npos) << entity.title;
}

TEST(DocInfoTexts, MetadataTreeMirrorsTheElements) {
    // The root element gets no item: metadata and spine, directly under package, have parent -1.
    // Attributes are dropped, so price shows just 12.
    const std::vector<MetaItem> items = BuildMetaTree(kMetadata);
    // name, parent's name, text
    std::vector<std::string> lines;
    for (const MetaItem& i : items)
        lines.push_back(i.name + "<" + (i.parent < 0 ? std::string("-") : items[i.parent].name) + ">" + i.text);
    // Sorting makes this comparison independent of the order of items, which the loop further down
    // checks separately.
    std::sort(lines.begin(), lines.end());
    const std::vector<std::string> expected = {
        "b<dc:creator>Author",   "dc-metadata<metadata>", "dc:creator<dc-metadata>An Author",
        "dc:subject<dc-metadata>Birds", "dc:title<dc-metadata>First title", "dc:title<dc-metadata>Second title",
        "dc:titles<dc-metadata>not a title", "empty<x-metadata>", "metadata<->", "price<x-metadata>12",
        "ref<spine>", "spine<->text", "x-metadata<metadata>"};
    EXPECT_EQ(lines, expected);
    // Siblings keep their order under their parent, and parents come first.
    std::vector<std::string> underDc;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].parent >= 0) {
            // With parents at smaller indexes, a consumer can create tree nodes in one forward
            // pass, since the parent's node already exists.
            EXPECT_LT(items[i].parent, static_cast<int>(i));
        }
        // The sign test must come first, because a top-level item's parent of -1 is no valid
        // index.
        if (items[i].parent >= 0 && items[items[i].parent].name == "dc-metadata") underDc.push_back(items[i].text);
    }
    EXPECT_EQ(underDc, (std::vector<std::string> {"First title", "An Author", "Birds", "Second title", "not a title"}));

    EXPECT_TRUE(BuildMetaTree("<a><b>").empty());
    EXPECT_TRUE(BuildMetaTree("").empty());
}

TEST(DocInfoTexts, DeepAndWideMetadataIsWalkedWithoutRecursion) {
    std::string deep = "<root>";
    // Far deeper than a real book needs, so that a walk using one stack frame per level would risk
    // running out of stack.
    constexpr int kDepth = 50000;
    for (int i = 0; i < kDepth; ++i) deep += "<d>";
    deep += "x";
    for (int i = 0; i < kDepth; ++i) deep += "</d>";
    deep += "</root>";
    const std::vector<MetaItem> items = BuildMetaTree(deep);
    // The root has no item, which leaves exactly the 50000 nested elements. The innermost sits at
    // index 49999 and its parent at 49998, that is kDepth - 2.
    ASSERT_EQ(items.size(), static_cast<size_t>(kDepth));
    EXPECT_EQ(items.back().text, "x");
    EXPECT_EQ(items.back().parent, kDepth - 2);
    EXPECT_EQ(items.front().text, "") << "only an element with text of its own shows text";
    std::string wide = "<root><dc-metadata>";
    // Twenty thousand siblings test width as well as the rule that the last title wins: the loop
    // ends at 19999.
    for (int i = 0; i < 20000; ++i) wide += "<dc:title>t" + std::to_string(i) + "</dc:title>";
    wide += "</dc-metadata></root>";
    EXPECT_EQ(ReadDublinCore(wide).title, "t19999");
}

TEST(DocInfoTexts, GeneralPageTexts) {
    // No book: every text "unknown", no times.
    const GeneralTexts none = MakeGeneralTexts(DocFacts {}, FileFacts {1, 2, 3}, "on the web");
    // File facts were passed in, yet none of them shows, so the missing book decides before the
    // file is considered.
    for (int control : kGeneralInfoControls) EXPECT_EQ(none.Of(control), "unknown") << control;
    EXPECT_FALSE(none.created || none.modified);

    DocFacts local;
    local.present = true;
    // The line break in the folder name is deliberate: the folder text expected below has it
    // removed.
    local.path = "/home/reader/books\n/Birds of the North.kvr";
    local.pages = 12;
    local.version = {1, 2, 0, 7};
    local.layoutWidth = 600;
    local.layoutHeight = 800;
    local.metadata = kMetadata;
    const GeneralTexts t = MakeGeneralTexts(local, FileFacts {1500000, 100, 200}, "on the web");
    const struct {
        int control;
        const char* text;
    } expected[] = {{IDC_INFO_NAME, "Birds of the North.kvr"},
                    {IDC_INFO_TITLE, "Second title"},
                    {IDC_INFO_CREATOR, "An Author"},
                    {IDC_INFO_SUBJECT, "Birds"},
                    {IDC_INFO_IDENTIFIER, ""},
                    {IDC_INFO_FOLDER, "/home/reader/books/"},
                    {IDC_INFO_SIZE, "1.43MB (1,500,000 bytes)"},
                    {IDC_INFO_PAGES, "12"},
                    {IDC_INFO_CREATED, "unknown"},
                    {IDC_INFO_MODIFIED, "unknown"},
                    {IDC_INFO_VERSION, "1.2.0.7"},
                    {IDC_INFO_PAGE_SIZE, "600 x 800 Pixels"}};
    for (const auto& e : expected) EXPECT_EQ(t.Of(e.control), e.text) << e.control;
    // The times come back as numbers beside the texts, while the two time controls still read
    // "unknown" in the table above. Code that shows the page has to format them itself.
    EXPECT_EQ(t.created, 100);
    EXPECT_EQ(t.modified, 200);

    // A file gone since it opened: size and times stay unknown; metadata that does not parse
    // leaves the four fields empty.
    local.metadata = "<dc-metadata><dc:title>T";
    const GeneralTexts gone = MakeGeneralTexts(local, FileFacts {}, "on the web");
    EXPECT_EQ(gone.Of(IDC_INFO_SIZE), "unknown");
    EXPECT_FALSE(gone.created || gone.modified);
    // An open book with unreadable metadata gives an empty title, not the "unknown" used when
    // there is no book.
    EXPECT_EQ(gone.Of(IDC_INFO_TITLE), "");

    // A web book: the address's last segment, the web folder text and the container's size;
    // the file's facts are not asked for.
    DocFacts web = local;
    web.path = "http://127.0.0.1:8080/shelf/web%20book.kvr";
    web.web = true;
    web.webSize = 500;
    const GeneralTexts w = MakeGeneralTexts(web, FileFacts {1, 2, 3}, "on the web");
    // The name is taken from the address as written; %20 is not decoded to a space.
    EXPECT_EQ(w.Of(IDC_INFO_NAME), "web%20book.kvr");
    EXPECT_EQ(w.Of(IDC_INFO_FOLDER), "on the web");
    EXPECT_EQ(w.Of(IDC_INFO_SIZE), "500 Byte (500 bytes)");
    EXPECT_FALSE(w.created || w.modified);
}

TEST(DocInfoTexts, FileFactsOfARealFile) {
    kvrfixture::TempDir dir;
    const std::string path = dir.path() + "/book.kvr";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its size is read.
    std::ofstream(path) << std::string(1500, 'x');
    const FileFacts f = ReadFileFacts(path);
    // This has to be an ASSERT, as the lines below dereference both optionals.
    ASSERT_TRUE(f.size && f.modified);
    EXPECT_EQ(*f.size, 1500);
    EXPECT_LE(std::llabs(*f.modified - static_cast<long long>(std::time(nullptr))), 60);
    // Not every file system records a creation time, so its absence is accepted. When present it
    // may be at most one second later than the modification time.
    if (f.created) {
        EXPECT_LE(*f.created, *f.modified + 1);
    }
    const FileFacts missing = ReadFileFacts(dir.path() + "/gone.kvr");
    EXPECT_FALSE(missing.size || missing.modified || missing.created);
    EXPECT_FALSE(ReadFileFacts(dir.path()).size) << "a folder is no book file";
}

TEST(SmallDialogRules, NoticePopupStandsOnTheFramesBottomLeft) {
    // A 300 x 200 picture, OK 80 x 28, a box 120 wide, the frame at (200, 100)-(1000, 700).
    const NoticePopupLayout l = PlanNoticePopup(300, 200, 80, 28, 120, RECT {200, 100, 1000, 700});
    EXPECT_EQ(l.boxX, 40);  // (300 - 80 - 120 - 20) / 2
    EXPECT_EQ(l.boxY, 206);
    EXPECT_EQ(l.okX, 170);
    EXPECT_EQ(l.okY, 203);
    EXPECT_EQ(l.width, 300);
    EXPECT_EQ(l.height, 266);  // 203 + 28 + 35
    EXPECT_EQ(l.x, 200);
    EXPECT_EQ(l.y, 434);
}

TEST(SmallDialogRules, CountdownRunsFromTenToZeroThenCloses) {
    UpdateCountdown c;
    // Start gives the first text, "10", and ten ticks give 9 down to 0. The eleventh tick returns
    // an empty optional, which ends the loop.
    std::string shown = c.Start();
    while (auto step = c.Tick()) shown += " " + *step;
    EXPECT_EQ(shown, "10 9 8 7 6 5 4 3 2 1 0");
    EXPECT_FALSE(c.Tick()) << "stays ended";
}

TEST(SmallDialogRules, ZoomPercentFromTheEdit) {
    const struct {
        const char* text;
        float percent;
    } cases[] = {{"150", 150.0f}, {"112.5", 112.5f}, {" 75 ", 75.0f}, {"", 0.0f},   {"0", 0.0f},    {"-5", 0.0f},
                 {"1e40", 0.0f},  {"abc", 0.0f},     {"12a", 0.0f},   {"nan", 0.0f}, {"inf", 0.0f}, {"..", 0.0f}};
    // Zero stands for every refused input. Surrounding spaces are accepted, but trailing letters
    // are not, and 1e40 is refused because it exceeds the range of a float. Exact comparison works
    // since 112.5 has an exact binary form.
    for (const auto& c : cases) EXPECT_EQ(ZoomDialogPercent(c.text), c.percent) << c.text;
    // Whole percentages are written without a decimal part.
    EXPECT_EQ(ZoomDialogText(150.0f), "150");
    EXPECT_EQ(ZoomDialogText(112.5f), "112.5");
}
