// The paginated reflow layout's tables and rectangles, laid out on the test's thread with the
// fixed measurer (ASCII 8 x 16, space 4 x 16, wider characters 16 x 16).
#include <gtest/gtest.h>

#include <set>

#include "reader/reflow/palette.h"
#include "reader/reflow/tests/reflow_test_support.h"

namespace {

using reflow::CDiscreteReflowLayout;
using reflow::PlacedChar;
using reflow::TextRect;
using namespace reflow_test;

// A layout of `doc` in a window of w x h after both phases. With the book's DPI 0 the book
// edge is 0: mode 6 in 150 x 149 gives one 80 x 50 column, mode 7 in 300 x 149 a left
// column of 78 x 70 and a right one of 80 x 70.
struct Laid {
    FakePort port;
    LogLines log;
    gfx::FixedTextMeasurer measurer;
    std::unique_ptr<CDiscreteReflowLayout> layout;
    Laid(FakeDocument& doc, int mode, int w, int h, int align = reflow::kAlignLeft, int indent = 10, int gap = 15) {
        tagReflowSetting* s = doc.GetReflowSetting();
        s->nAlign = align;
        s->nIndent = indent;
        s->nLineGap = gap;
        layout = std::make_unique<CDiscreteReflowLayout>(&doc, &port, measurer, log.Sink());
        layout->InitialUpdate();
        layout->SetViewMode(mode);
        layout->SetClientSize(w, h);
        EXPECT_EQ(layout->CalcObjSize(), 1);
        EXPECT_EQ(layout->CalcObjPosition(), 1);
    }
    Rect At(size_t i) const { return LayoutOf(layout->Objects().at(i)); }
};

TEST(ReflowPalette, CubeLevelsAndTheIndicesPastIt) {
    const struct {
        int index;
        uint32_t rgb;
    } cases[] = {
        {0, 0x000000},   {1, 0x00002B},   {5, 0x0000D7},   {6, 0x002B00},   {35, 0xD7D7D7 & 0x00FFFF},
        {36, 0x2B0000},  {215, 0xD7D7D7}, {129, 0x818181}, {216, 0x020000}, {251, 0x02D7D7},
        {252, 0x2D0000}, {255, 0x2D0081},
    };
    for (const auto& c : cases) EXPECT_EQ(reflow::PaletteColor(c.index), c.rgb) << c.index;
}

// --- finishing a line ---------------------------------------------------------------------------------

std::vector<PlacedChar> Line(const std::u16string& text, int x0 = 0) {
    std::vector<PlacedChar> line;
    int x = x0;
    for (char16_t c : text) {
        const int w = c == u' ' ? 4 : 8;
        line.push_back({x, 0, w, c == u'T' ? 20 : 16, c});
        x += w;
    }
    return line;
}

TEST(ReflowLineFinish, AlignmentsTable) {
    struct Case {
        const char* name;
        std::u16string text;
        int x0, align;
        bool last;
        std::vector<int> xs, widths;
    };
    const Case cases[] = {
        // 64 px of letters in 80: 16 px over three interior spaces, the first one a pixel more.
        {"justified with remainder", u"aa aa aa aa", 0, 0, false,
         {0, 8, 16, 22, 30, 38, 43, 51, 59, 64, 72}, {8, 8, 6, 8, 8, 5, 8, 8, 5, 8, 8}},
        // Leading and trailing spaces take no room; the line starts at its first x (indent).
        {"justified from the indent", u" ab cd ", 10, 0, false,
         {10, 10, 18, 26, 64, 72, 80}, {0, 8, 8, 38, 8, 8, 0}},
        {"last line stays", u"aa aa", 0, 0, true, {0, 8, 16, 20, 28}, {8, 8, 4, 8, 8}},
        {"no interior space stays", u"aaa ", 0, 0, false, {0, 8, 16, 24}, {8, 8, 8, 4}},
        {"only spaces stay", u"   ", 0, 0, false, {0, 4, 8}, {4, 4, 4}},
        {"spaces side by side share alike", u"a  b", 0, 0, false, {0, 8, 40, 72}, {8, 32, 32, 8}},
        {"several leading and trailing spaces", u"  a b  ", 0, 0, false, {0, 0, 0, 8, 72, 80, 80},
         {0, 0, 8, 64, 8, 0, 0}},
        {"left", u"ab c", 10, 1, false, {10, 18, 26, 30}, {8, 8, 4, 8}},
        {"centre", u"ab c", 10, 2, true, {26, 34, 42, 46}, {8, 8, 4, 8}},
        {"right", u"ab c", 10, 3, false, {52, 60, 68, 72}, {8, 8, 4, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PlacedChar> line = Line(c.text, c.x0);
        reflow::FinishLine(line, 31, 16, 80, c.align, c.last);
        std::vector<int> xs, widths;
        for (const PlacedChar& p : line) {
            xs.push_back(p.x);
            widths.push_back(p.width);
            EXPECT_EQ(p.y, 31);
        }
        EXPECT_EQ(xs, c.xs);
        EXPECT_EQ(widths, c.widths);
    }
}

TEST(ReflowLineFinish, BoxesSitOnTheLinesBottom) {
    std::vector<PlacedChar> line = Line(u"aTa");
    reflow::FinishLine(line, 100, 20, 80, 1, true);
    EXPECT_EQ(line[0].y, 104);
    EXPECT_EQ(line[1].y, 100);
    EXPECT_EQ(line[2].y, 104);
}

// --- text rectangles ----------------------------------------------------------------------------------

TEST(ReflowTextRect, SinglePagesSpreadsAndTheBookEdge) {
    struct Case {
        const char* name;
        reflow::TextRectInput in;
        bool first;
        TextRect rect;
        float edge;
    };
    // 1000 x 800 client, A-sized page 600 x 800 at 100 dpi: c = N x dpi x rect width / (635 x
    // page width) in mode 6 (edge 2c), half the area in mode 7 (edge c).
    const Case cases[] = {
        {"mode 6, 300 pages", {6, 1000, 800, 600, 800, 100, 300}, true, {35, 54, 808, 755}, 156.535f},
        {"mode 7 left, 300 pages", {7, 1000, 800, 600, 800, 100, 300}, true, {74, 34, 463, 755}, 39.134f},
        {"mode 7 right, 300 pages", {7, 1000, 800, 600, 800, 100, 300}, false, {532, 34, 922, 755}, 39.134f},
        // A huge book: the edge stops at a quarter of the width, half the text width stays.
        {"mode 6, edge capped", {6, 1000, 800, 600, 800, 100, 100000}, true, {35, 54, 468, 755}, 497.0f},
        {"mode 7, edge capped", {7, 1000, 800, 600, 800, 100, 100000}, false, {532, 34, 713, 755}, 248.5f},
        // A page 0 of no area: no edge, no division by zero.
        {"page 0 without size", {6, 1000, 800, 0, 0, 100, 300}, true, {35, 54, 965, 755}, 0.0f},
        {"no dpi", {6, 150, 149, 600, 800, 0, 3}, true, {35, 54, 115, 104}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const reflow::TextRectResult r = reflow::GetTextRect(c.in, c.first);
        EXPECT_EQ(r.rect, c.rect) << r.rect.left << "," << r.rect.top << "," << r.rect.right << "," << r.rect.bottom;
        EXPECT_NEAR(r.bookEdge, c.edge, 0.01);
    }
    EXPECT_NEAR(reflow::GetTextRect({6, 1000, 800, 600, 800, 100, 300}, true).areaRatio, 1.64838f, 0.0001);
    EXPECT_NEAR(reflow::GetTextRect({7, 1000, 800, 600, 800, 100, 300}, true).areaRatio, 0.82419f, 0.0001);
}

// --- the position phase's tables -----------------------------------------------------------------------

Book ThreePages() {
    Book book(3);
    book.Text(0, u"abcdefghijklm").Text(1, u"\nno").Text(2, u"pq");
    return book;
}

TEST(ReflowLayout, LeftToRightTables) {
    FakeDocument doc(3);
    ThreePages().Into(doc);
    Laid l(doc, 6, 150, 149);
    const CDiscreteReflowLayout& r = *l.layout;
    ASSERT_EQ(r.Objects().size(), 18u);
    // Ten letters fill the 80-pixel line; the third line would pass the 50-pixel column.
    EXPECT_EQ(r.ScreenPageStarts(), (std::vector<int>{0, 14}));
    EXPECT_EQ(r.GetScreenPages(), 2);
    EXPECT_EQ(r.PageScreenPage(), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(r.PageFirstObject(), (std::vector<int>{0, 13, 16}));
    EXPECT_EQ(l.At(0), (Rect{0, 0, 8, 16}));
    EXPECT_EQ(l.At(9), (Rect{72, 0, 8, 16}));
    EXPECT_EQ(l.At(10), (Rect{0, 31, 8, 16}));
    EXPECT_EQ(l.At(12), (Rect{16, 31, 8, 16}));
    EXPECT_EQ(l.At(13), (Rect{0, 0, 0, 0}));    // the break
    EXPECT_EQ(l.At(14), (Rect{10, 0, 8, 16}));  // a paragraph starts at the indent
    EXPECT_EQ(l.At(17), (Rect{34, 0, 8, 16}));
    EXPECT_EQ(+r.Objects()[14]->code, u'n');
}

TEST(ReflowLayout, RightToLeftBooksLayTheLastPageFirst) {
    FakeDocument doc(3, tagSIZE{600, 800}, false);
    ThreePages().Into(doc);
    Laid l(doc, 6, 150, 149);
    const CDiscreteReflowLayout& r = *l.layout;
    ASSERT_EQ(r.Objects().size(), 18u);
    EXPECT_EQ(+r.Objects()[0]->code, u'p');
    EXPECT_EQ(+r.Objects()[0]->pageIndex, 2);
    EXPECT_EQ(r.PageFirstObject(), (std::vector<int>{0, 2, 5}));  // layout order: pages 2, 1, 0
    EXPECT_EQ(r.PageScreenPage(), (std::vector<int>{0, 0, 0}));
    // After "pq", the break and "no" the letters start at 26; six fit, "g" opens screen page 1.
    EXPECT_EQ(r.ScreenPageStarts(), (std::vector<int>{0, 11}));
    EXPECT_EQ(l.At(3), (Rect{10, 31, 8, 16}));
    EXPECT_EQ(l.At(5), (Rect{26, 31, 8, 16}));
    EXPECT_EQ(l.At(11), (Rect{0, 0, 8, 16}));
    EXPECT_EQ(+r.Objects()[11]->code, u'g');
}

TEST(ReflowLayout, BreaksAndEmptyLines) {
    FakeDocument doc(1);
    Book(1).Text(0, u"ab\n\ncd").Into(doc);
    {
        // A 150-pixel column: an empty line advances by 10 (scale 1 x 10) + the gap.
        Laid l(doc, 6, 150, 249);
        EXPECT_EQ(l.At(4), (Rect{10, 56, 8, 16}));
        EXPECT_EQ(l.layout->ScreenPageStarts(), (std::vector<int>{0}));
    }
    {
        // In 50 pixels the second break passes the bottom: the next screen page starts after it.
        Laid l(doc, 6, 150, 149);
        EXPECT_EQ(l.layout->ScreenPageStarts(), (std::vector<int>{0, 4}));
        EXPECT_EQ(l.At(4), (Rect{10, 0, 8, 16}));
    }
}

TEST(ReflowLayout, JustifiedLinesEndAtTheColumnEdgeAndLastLinesStay) {
    FakeDocument doc(1);
    Book(1).Text(0, u"aa aa aa aaaa\nx").Into(doc);
    Laid l(doc, 6, 150, 249, reflow::kAlignJustify);
    // "aaaa" does not fit after "aa aa aa " in the 80 pixels and goes whole to the next line:
    // 32 spare pixels over the two spaces inside the line; the space before the wrap takes none.
    EXPECT_EQ(l.At(2), (Rect{16, 0, 16, 16}));
    EXPECT_EQ(l.At(5), (Rect{48, 0, 16, 16}));
    EXPECT_EQ(l.At(7), (Rect{72, 0, 8, 16}));
    EXPECT_EQ(l.At(8).w, 0);
    // The word ended by the break is not stretched.
    EXPECT_EQ(l.At(9), (Rect{0, 31, 8, 16}));
    EXPECT_EQ(l.At(12), (Rect{24, 31, 8, 16}));
    EXPECT_EQ(l.At(14), (Rect{10, 62, 8, 16}));
}

TEST(ReflowLayout, LinesBreakBetweenWordsInEveryScript) {
    // Mode 6 in 190 pixels: a column of 120, wider than any word of the paragraphs.
    for (const std::u16string& text : kScriptParagraphs) {
        FakeDocument doc(1);
        Book(1).Text(0, text).Into(doc);
        Laid l(doc, 6, 190, 2000);
        ASSERT_EQ(l.layout->ScreenPageStarts(), (std::vector<int>{0}));
        std::vector<LaidLine> lines;
        for (size_t i = 0; i < text.size(); ++i) {
            const Rect r = l.At(i);
            if (lines.empty() || r.y != l.At(lines.back().first).y) lines.push_back({i, 0});
            lines.back().right = r.x + r.w;
        }
        ExpectBreaksBetweenWords(text, lines, 120, FixedAdvance);
    }
}

TEST(ReflowLayout, AWordWiderThanTheLineIsBrokenInside) {
    FakeDocument doc(1);
    Book(1).Text(0, u"ab abcdefghijklmnopqrstuvwxyz cd").Into(doc);
    Laid l(doc, 6, 150, 249);
    // The long word starts a line of its own and fills the 80 pixels ten letters at a time.
    EXPECT_EQ(l.At(3), (Rect{0, 31, 8, 16}));
    EXPECT_EQ(l.At(12), (Rect{72, 31, 8, 16}));
    EXPECT_EQ(l.At(13), (Rect{0, 62, 8, 16}));
    for (size_t i = 0; i < 32; ++i) EXPECT_LE(l.At(i).x + l.At(i).w, 80) << i;
}

// Characters 8 pixels wide and as tall as their font: 16 pixels at 10 points, 32 at 20.
class TallerBySizeMeasurer final : public gfx::TextMeasurer {
public:
    gfx::TextExtent Measure(const gfx::FontSpec& font, char16_t, char16_t = 0) override {
        return {8, font.size * 16 / 100};
    }
};

// A line is as tall as its tallest character, wherever that stands in it: every box sits on
// the line's bottom and the next line starts below it.
TEST(ReflowLayout, ALineIsAsTallAsItsTallestCharacter) {
    FakeDocument doc(1);
    Book(1).Text(0, u"ab").Text(0, u"c", 20).Text(0, u"defghijk").Into(doc);
    FakePort port;
    LogLines log;
    TallerBySizeMeasurer measurer;
    doc.GetReflowSetting()->nAlign = reflow::kAlignLeft;
    CDiscreteReflowLayout layout(&doc, &port, measurer, log.Sink());
    layout.InitialUpdate();
    layout.SetViewMode(6);
    layout.SetClientSize(150, 249);
    ASSERT_EQ(layout.CalcObjSize(), 1);
    ASSERT_EQ(layout.CalcObjPosition(), 1);
    ASSERT_EQ(layout.Objects().size(), 11u);
    auto at = [&](size_t i) { return LayoutOf(layout.Objects()[i]); };
    EXPECT_EQ(at(0), (Rect{0, 16, 8, 16}));
    EXPECT_EQ(at(2), (Rect{16, 0, 8, 32}));
    EXPECT_EQ(at(9), (Rect{72, 16, 8, 16}));
    EXPECT_EQ(at(10), (Rect{0, 47, 8, 16}));  // 32 + the 15-pixel gap
}

TEST(ReflowLayout, FigureCases) {
    struct Case {
        const char* name;
        int clientW, clientH;
        std::u16string before;
        tagMediaObject* media;
        int figureW, figureH;
        Rect figure;
        std::vector<int> starts;
    };
    tagMediaObject small;
    small.page = 0;
    small.right = 8;
    small.bottom = 10;
    const Case cases[] = {
        // Fits beside the text; sits on the line's bottom.
        {"fits on the line", 150, 149, u"ab", nullptr, 20, 10, {16, 6, 20, 10}, {0}},
        {"wraps to the next line", 150, 149, u"abcdefgh", nullptr, 20, 10, {0, 31, 20, 10}, {0}},
        // Shrunk to the 50-pixel column (aspect kept) and too tall for the rest: next screen page.
        {"opens a screen page after content", 150, 149, u"ab\ncd", nullptr, 30, 60, {0, 0, 25, 50}, {0, 5}},
        // Nothing on the line after a media block: squeezed into the room left, at x 0.
        {"squeezed below a media block", 150, 199, u"", &small, 30, 60, {0, 50, 25, 50}, {0}},
        // An 8-pixel column where not even 10 pixels are left beside the pen: below, squeezed.
        {"squeezed on the next line", 78, 179, u"", &small, 30, 300, {0, 65, 1, 15}, {0}},
        {"to the next screen page", 78, 159, u"", &small, 30, 300, {0, 0, 6, 60}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDocument doc(1);
        if (c.media) doc.AddMedia(*c.media);
        Book book(1);
        book.Text(0, c.before).Add(0, Figure(c.figureW, c.figureH));
        book.Into(doc);
        Laid l(doc, 6, c.clientW, c.clientH);
        const auto& objects = l.layout->Objects();
        ASSERT_FALSE(objects.empty());
        EXPECT_EQ(LayoutOf(objects.back()), c.figure);
        EXPECT_EQ(l.layout->ScreenPageStarts(), c.starts);
    }
}

// Measures a space by its font's size (the fixed measurer gives every font the same space).
class SizedSpaceMeasurer final : public gfx::TextMeasurer {
public:
    gfx::TextExtent Measure(const gfx::FontSpec& font, char16_t unit, char16_t low = 0) override {
        if (unit == u' ' && !low) return {std::max(1, font.size / 25), 16};
        return fixed.Measure(font, unit, low);
    }
    gfx::FixedTextMeasurer fixed;
};

// Every position run gives a space the width of a space in its own font, whatever an earlier
// run's justification made of it; a figure scales by the last character before it that is
// not a space, full stop or comma.
TEST(ReflowLayout, SpacesTakeTheirFontsSpaceAndFiguresScaleByTheLastLetter) {
    FakeDocument doc(1);
    Book book(1);
    book.Text(0, u"aa aa aa ", 10).Text(0, u"bb bb bb", 20);
    book.Add(0, reflow_test::Char(u'c'));
    tagTEXT_OBJDATA tallSpace = reflow_test::Char(u' ');
    tallSpace.height = 32;  // either would halve the figure were it taken for the scale
    tagTEXT_OBJDATA tallStop = reflow_test::Char(u'.');
    tallStop.height = 32;
    book.Add(0, tallSpace).Add(0, tallStop).Add(0, Figure(20, 10));
    book.Into(doc);
    FakePort port;
    LogLines log;
    SizedSpaceMeasurer measurer;
    tagReflowSetting* s = doc.GetReflowSetting();
    s->nAlign = reflow::kAlignJustify;
    CDiscreteReflowLayout layout(&doc, &port, measurer, log.Sink());
    layout.InitialUpdate();
    layout.SetViewMode(6);
    const reflow::ReflowFontRules rules = layout.Fonts().Rules();
    auto naturalSpace = [&](const tagTEXT_OBJDATA* o) {
        return measurer.Measure(reflow::MakeFontSpec(layout.FontKeyOf(*o), rules), u' ').width;
    };
    // Narrow: the lines are justified and their spaces stretched. Wide (a position run alone,
    // as after a resize): one last line, whose spaces have their natural widths again.
    layout.SetClientSize(150, 999);
    ASSERT_EQ(layout.CalcObjSize(), 1);
    for (int width : {150, 2000}) {
        SCOPED_TRACE(width);
        layout.SetClientSize(width, 999);
        ASSERT_EQ(layout.CalcObjPosition(), 1);
        const auto& objects = layout.Objects();
        ASSERT_EQ(objects.size(), 21u);
        std::set<int> widths;
        int stretched = 0;
        for (size_t i : {2u, 5u, 8u, 11u, 14u, 18u}) {
            ASSERT_EQ(+objects[i]->code, u' ');
            const int laidOut = objects[i]->layoutWidth;  // a packed field: copied first
            if (width == 2000) {
                EXPECT_EQ(laidOut, naturalSpace(objects[i])) << i;
            }
            stretched += laidOut > naturalSpace(objects[i]);
            widths.insert(laidOut);
        }
        if (width == 150) {
            EXPECT_GT(stretched, 0);
        }
        if (width == 2000) {
            EXPECT_EQ(widths.size(), 2u);  // the two sizes' spaces differ
            EXPECT_EQ(+objects[20]->layoutWidth, 20);
            EXPECT_EQ(+objects[20]->layoutHeight, 10);
        }
    }
}

// A space's width depends on its font's size (a tenth of it) and weight (bold 3 more).
class WeightedSpaceMeasurer final : public gfx::TextMeasurer {
public:
    gfx::TextExtent Measure(const gfx::FontSpec& font, char16_t unit, char16_t low = 0) override {
        if (unit == u' ' && !low) return {font.size / 10 + (font.weight >= 700 ? 3 : 0), 16};
        return fixed.Measure(font, unit, low);
    }
    gfx::FixedTextMeasurer fixed;
};

// Each space takes the space of its own font, the one fixed size standing for every size
// when the size is fixed (while the style still counts), from the text's first space on.
TEST(ReflowLayout, SpacesTakeTheSpaceOfTheirFontWithTheSizeFixedOrNot) {
    struct Case {
        bool fixedSize;
        std::vector<int> spaceWidths;  // of "a a" at 10 points, "b b" at 20, bold "c c" at 20
    } cases[] = {
        {false, {10, 20, 23}},
        {true, {10, 10, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixedSize ? "fixed size" : "sizes of the book");
        FakeDocument doc(1);
        Book book(1);
        book.Text(0, u"a a", 10).Text(0, u"b b", 20);
        for (char16_t code : std::u16string(u"c c")) {
            tagTEXT_OBJDATA bold = Char(code, 20);
            bold.style = 4;
            book.Add(0, bold);
        }
        book.Into(doc);
        doc.SetDefaultTextMinSize(10);  // the fixed size the view starts with
        doc.GetReflowSetting()->bFixedSize = c.fixedSize ? 1 : 0;
        FakePort port;
        LogLines log;
        WeightedSpaceMeasurer measurer;
        CDiscreteReflowLayout layout(&doc, &port, measurer, log.Sink());
        layout.InitialUpdate();
        layout.SetViewMode(6);
        layout.SetClientSize(2000, 999);
        ASSERT_EQ(layout.CalcObjSize(), 1);
        ASSERT_EQ(layout.CalcObjPosition(), 1);
        const auto& objects = layout.Objects();
        ASSERT_EQ(objects.size(), 9u);
        std::vector<int> widths;
        for (size_t i : {1u, 4u, 7u}) {
            ASSERT_EQ(+objects[i]->code, u' ');
            widths.push_back(+objects[i]->layoutWidth);  // a copy: the record is packed
        }
        EXPECT_EQ(widths, c.spaceWidths);
    }
}

// A figure scales by the last letter placed before it, however many figures, spaces and
// stops came since, and never by the text's first object. Every letter is laid out 16 high,
// so a letter stored 8 high doubles a figure and one stored 32 high halves it.
TEST(ReflowLayout, FiguresScaleByTheLastLetterBeforeThem) {
    auto letter = [](char16_t c, int height) {
        tagTEXT_OBJDATA o = reflow_test::Char(c);
        o.height = static_cast<int16_t>(height);
        return o;
    };
    FakeDocument doc(2);
    Book book(2);
    // Page 0: the first object alone before a figure gives no scale.
    book.Add(0, letter(u'z', 8)).Add(0, Figure(20, 10));
    // Page 1: doubled twice (a space, a stop and a figure between), then halved.
    book.Add(1, letter(u'a', 16)).Add(1, letter(u'b', 8)).Add(1, Figure(20, 10));
    book.Add(1, letter(u' ', 32)).Add(1, letter(u'.', 32)).Add(1, Figure(20, 10));
    book.Add(1, letter(u'c', 32)).Add(1, Figure(20, 10));
    book.Into(doc);
    FakePort port;
    LogLines log;
    gfx::FixedTextMeasurer measurer;
    CDiscreteReflowLayout layout(&doc, &port, measurer, log.Sink());
    layout.InitialUpdate();
    layout.SetViewMode(6);
    layout.SetClientSize(2000, 999);
    ASSERT_EQ(layout.CalcObjSize(), 1);
    ASSERT_EQ(layout.CalcObjPosition(), 1);
    const auto& objects = layout.Objects();
    ASSERT_EQ(objects.size(), 10u);
    const struct {
        size_t at;
        int w, h;
    } figures[] = {{1, 20, 10}, {4, 40, 20}, {7, 40, 20}, {9, 10, 5}};
    for (const auto& f : figures) {
        SCOPED_TRACE(f.at);
        ASSERT_EQ(objects[f.at]->flags & 7, 2);
        EXPECT_EQ(+objects[f.at]->layoutWidth, f.w);
        EXPECT_EQ(+objects[f.at]->layoutHeight, f.h);
    }
}

TEST(ReflowLayout, MediaBlocks) {
    struct Case {
        const char* name;
        int left, top, right, bottom;
        bool placed;
        reflow::tagMediaPlace place;
        std::vector<int> starts;
    };
    const Case cases[] = {
        // After "ab": y advances by the line and the gap to 31; 40 x 10 fits there.
        {"fits", 100, 100, 140, 110, true, {0, 31, 40, 41, 0}, {0, 2}},
        // 40 x 40 does not fit below 31: it opens screen page 1 at the top.
        {"opens a screen page", 100, 100, 140, 140, true, {0, 0, 40, 40, 1}, {0, 2, 2}},
        // A rectangle with right < left has no width and is not placed.
        {"no width", 140, 100, 100, 140, false, {}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDocument doc(2);
        tagMediaObject m;
        m.page = 1;
        m.left = c.left, m.top = c.top, m.right = c.right, m.bottom = c.bottom;
        doc.AddMedia(m);
        Book(2).Text(0, u"ab").Text(1, u"c").Into(doc);
        Laid l(doc, 6, 150, 149);
        const auto& places = l.layout->MediaPlaces();
        ASSERT_EQ(places.size(), c.placed ? 1u : 0u);
        if (c.placed) {
            EXPECT_EQ(places.begin()->second, c.place);
        }
        EXPECT_EQ(l.layout->ScreenPageStarts(), c.starts);
    }
}

TEST(ReflowLayout, SpreadsAlternateLeftAndRightColumns) {
    FakeDocument doc(1);
    Book(1).Text(0, std::u16string(40, u'a')).Into(doc);
    Laid l(doc, 7, 300, 149);
    // The left column (78 px) holds 9 letters a line, the right one (80 px) 10; two lines each.
    EXPECT_EQ(l.layout->ScreenPageStarts(), (std::vector<int>{0, 18, 38}));
    EXPECT_EQ(l.At(8), (Rect{64, 0, 8, 16}));
    EXPECT_EQ(l.At(17), (Rect{64, 31, 8, 16}));
    EXPECT_EQ(l.At(27), (Rect{72, 0, 8, 16}));
    EXPECT_EQ(l.At(28), (Rect{0, 31, 8, 16}));
    EXPECT_EQ(l.At(38), (Rect{0, 0, 8, 16}));
}

TEST(ReflowLayout, BooksWithoutText) {
    struct Case {
        const char* name;
        Book book;
        std::vector<int> pageFirst;
        size_t objects;
    };
    Book onlyFigures(2);
    onlyFigures.Add(0, Figure(20, 10)).Add(1, Figure(-5, 0)).Add(1, Figure(0, 30));
    Book empty(3);
    tagTEXT_OBJDATA noExtent = Char(u'x');
    noExtent.flags = 4;  // no extent on the page: measured, never placed
    Book extentless(1);
    extentless.Add(0, noExtent);
    const Case cases[] = {
        {"pages without records", empty, {0, 0, 0}, 0},
        {"only figures, some without extent", onlyFigures, {0, 1}, 3},
        {"objects without extent", extentless, {0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDocument doc(static_cast<int>(c.pageFirst.size()));
        c.book.Into(doc);
        Laid l(doc, 6, 150, 149);
        EXPECT_EQ(l.layout->ScreenPageStarts(), (std::vector<int>{0}));
        EXPECT_EQ(l.layout->PageFirstObject(), c.pageFirst);
        EXPECT_EQ(l.layout->Objects().size(), c.objects);
    }
    // No text layer at all: both phases fail and nothing is laid out.
    FakeDocument none(2);
    FakePort port;
    gfx::FixedTextMeasurer measurer;
    CDiscreteReflowLayout layout(&none, &port, measurer, [](const std::string&) {});
    layout.InitialUpdate();
    layout.SetClientSize(150, 149);
    EXPECT_EQ(layout.CalcObjSize(), 0);
    EXPECT_EQ(layout.CalcObjPosition(), 0);
    EXPECT_TRUE(layout.Objects().empty());
}

TEST(ReflowLayout, TinyWindowsAndAZeroSizedPageEndWithoutHanging) {
    FakeDocument doc(2, tagSIZE{0, 0});
    Book(2).Text(0, u"ab cd\nef").Add(1, Figure(40, 40)).Into(doc);
    for (auto [w, h] : {std::pair{0, 0}, {10, 10}, {70, 99}, {-5, 20}}) {
        Laid l(doc, 6, w, h);
        EXPECT_EQ(l.layout->GetBookEdge(), 0.0f);
        EXPECT_EQ(l.layout->Objects().size(), 9u);
        EXPECT_LE(l.layout->ScreenPageStarts().size(), 10u);
    }
}

// --- the size phase -------------------------------------------------------------------------------------

class RecordingMeasurer : public gfx::TextMeasurer {
public:
    gfx::TextExtent Measure(const gfx::FontSpec& font, char16_t unit, char16_t low) override {
        units.push_back(unit);
        sizes.push_back(font.size);
        return fixed.Measure(font, unit, low);
    }
    std::vector<char16_t> units;
    std::vector<int> sizes;
    gfx::FixedTextMeasurer fixed;
};

TEST(ReflowSizePhase, EachCharacterIsMeasuredOnceInItsOwnGlyph) {
    FakeDocument doc(2);
    // Latin, Greek, Hangul, a repeated letter, a character of another size and a surrogate pair.
    Book(2).Text(0, u"\u00E9a\u03A9\uAC00aa\u00E9").Text(1, u"a", 20).Text(1, u"\U0001D11E").Into(doc);
    RecordingMeasurer m;
    FakePort port;
    CDiscreteReflowLayout layout(&doc, &port, m, [](const std::string&) {});
    layout.InitialUpdate();
    layout.SetClientSize(300, 300);
    ASSERT_EQ(layout.CalcObjSize(), 1);
    EXPECT_EQ(m.units, (std::vector<char16_t>{0xE9, u'a', 0x3A9, 0xAC00, u'a', 0xD834}));
    EXPECT_EQ(m.sizes, (std::vector<int>{100, 100, 100, 100, 200, 100}));
    ASSERT_EQ(layout.CalcObjPosition(), 1);
    const auto& o = layout.Objects();
    ASSERT_EQ(o.size(), 10u);
    EXPECT_EQ(+o[0]->layoutWidth, 16);  // é: its own glyph (wide in the fixed measurer)
    EXPECT_EQ(+o[1]->layoutWidth, 8);
    EXPECT_EQ(+o[8]->layoutWidth, 16);  // the pair: one glyph on its first unit
    EXPECT_EQ(+o[9]->layoutWidth, 0);
    EXPECT_EQ(+o[8]->layoutX, 96);
    EXPECT_EQ(+o[9]->layoutX, 112);
}

TEST(ReflowSizePhase, FixedSizeUsesTheChosenSizeAndTheDefaultFace) {
    FakeDocument doc(1);
    doc.SetReflowFonts({u"Book Face One", u"Book Face Two"});
    doc.SetDefaultTextMinSize(8);
    tagTEXT_OBJDATA big = Char(u'B', 30);
    big.fontFace = 2;
    Book(1).Text(0, u"a", 8).Add(0, big).Into(doc);
    RecordingMeasurer m;
    FakePort port;
    CDiscreteReflowLayout layout(&doc, &port, m, [](const std::string&) {});
    layout.InitialUpdate();
    ASSERT_EQ(layout.CalcObjSize(), 1);
    EXPECT_EQ(m.sizes, (std::vector<int>{80, 300}));
    EXPECT_EQ(layout.GetReflowFont(layout.FontKeyOf(big))->Spec().face, "Book Face Two");

    doc.GetReflowSetting()->bFixedSize = 1;
    doc.GetReflowSetting()->nFontSize = 12;
    layout.ApplyTextSetting(false);
    layout.StopWorker();
    m.sizes.clear();
    ASSERT_EQ(layout.CalcObjSize(), 1);
    EXPECT_EQ(m.sizes, (std::vector<int>{120, 120}));
    EXPECT_EQ(layout.FontKeyOf(big), (reflow::tagReflowFontKey{12, 0, 0}));
    EXPECT_EQ(layout.GetReflowFont(layout.FontKeyOf(big))->Spec().face, "Sans");
}

TEST(ReflowFonts, FontSpecTable) {
    reflow::ReflowFontRules plain;
    plain.faceNames = {"Sans", "Face One"};
    reflow::ReflowFontRules scaled = plain;
    scaled.scale = 1.25f;
    reflow::ReflowFontRules huge = plain;
    huge.scale = 50;
    reflow::ReflowFontRules override = plain;
    override.faceOverride = true;
    override.faceName = "A Face Name Longer Than Thirty-One Characters";
    override.styleOverride = true;
    override.fontStyle = 3;
    struct Case {
        const char* name;
        reflow::tagReflowFontKey key;
        const reflow::ReflowFontRules& rules;
        gfx::FontSpec spec;
    };
    const Case cases[] = {
        {"own face and bits", {10, 1, 0x0F}, plain, {"Face One", 100, 700, true, true, true}},
        {"scaled, truncated", {9, 0, 0x04}, scaled, {"Sans", 112, 700, false, false, false}},
        {"face past the table", {10, 7, 0}, plain, {"Sans", 100, 400, false, false, false}},
        {"held to 1000 points", {255, 0, 0}, huge, {"Sans", 10000, 400, false, false, false}},
        {"held to 1 point", {0, 0, 0}, plain, {"Sans", 10, 400, false, false, false}},
        {"override face and style", {10, 1, 0x03}, override, {"A Face Name Longer Than Thirty-", 100, 700, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reflow::MakeFontSpec(c.key, c.rules), c.spec);
    }
    // Names from the book are fixed fields: cut at their zero, at most 64 units.
    EXPECT_EQ(reflow::FaceNameFromBook(std::u16string(u"Face\0junk", 9)), "Face");
    EXPECT_EQ(reflow::FaceNameFromBook(std::u16string(80, u'x')).size(), 64u);
}

}  // namespace
