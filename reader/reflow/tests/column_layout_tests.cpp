// The reflow column's layout: positions, line index and page starts of a pass over a book in
// memory with the fixed measurer (ASCII 8 x 16, a space 4 x 16), wrapping, pictures, media
// blocks, alignment, the visible-index searches and the worker's restarts.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ui_call.h"
#include "reader/reflow/column_layout.h"
#include "reader/reflow/tests/reflow_test_support.h"

namespace {

using namespace reflow;
using namespace reflow_test;

struct Box {
    int x, y, w, h;
    bool operator==(const Box&) const = default;
};
void PrintTo(const Box& b, std::ostream* os) { *os << "(" << b.x << "," << b.y << " " << b.w << "x" << b.h << ")"; }
Box BoxOf(const ColumnItem& i) { return {i.x, i.y, i.width, i.height}; }

void Configure(FakeDocument& doc, int align, int indent, int gap) {
    tagReflowSetting* s = doc.GetReflowSetting();
    s->nAlign = align;
    s->nIndent = indent;
    s->nLineGap = gap;
}

// Lays the book out once at the client size; the settings as Configure left them.
ColumnLayoutPtr LayOut(FakeDocument& doc, gfx::TextMeasurer& measurer, int clientWidth, int clientHeight = 400) {
    CReflowColumnLayout layout(&doc, nullptr, measurer, [](const std::string&) {});
    layout.InitialUpdate("Sans");
    layout.SetClientSize(clientWidth, clientHeight);
    EXPECT_TRUE(layout.LayoutNow());
    return layout.Published();
}

TEST(ColumnLayout, PositionsLineIndexAndPageStarts) {
    FakeDocument doc(2);
    Book(2).Text(0, u"ab cd\nef").Text(1, u"gh").Into(doc);
    Configure(doc, kAlignLeft, 50, 10);
    gfx::FixedTextMeasurer measurer;
    ColumnLayoutPtr set = LayOut(doc, measurer, 315);
    ASSERT_TRUE(set);
    const std::vector<Box> expected = {
        {99, 15, 8, 16}, {107, 15, 8, 16}, {115, 15, 4, 16}, {119, 15, 8, 16}, {127, 15, 8, 16},
        // The break keeps the pen's place and takes no room.
        {135, 15, 0, 0},
        {99, 41, 8, 16}, {107, 41, 8, 16}, {115, 41, 8, 16}, {123, 41, 8, 16}};
    ASSERT_EQ(set->items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(BoxOf(set->items[i]), expected[i]) << i;
    EXPECT_EQ(set->lines, (std::vector<ColumnLine>{{0, 15}, {0, 31}}));
    EXPECT_EQ(set->pageStarts, (std::vector<int>{0, 8}));
    EXPECT_EQ(set->penY, 41);
    // The book's own layout fields stay as they were.
    doc.WithTextLayer([](const DocTextLayer& layer) {
        for (const tagTEXT_OBJDATA* o : layer.objects) {
            const int x = o->layoutX;  // a packed field: copied first
            EXPECT_EQ(x, 0);
        }
    });
}

TEST(ColumnLayout, WrapMovesTheWordToTheLeftMarginNotTheIndent) {
    struct Case {
        int indent;
        int perLine;  // characters on the first line
    };
    // W - 20 = 100: from 49 six 8-pixel characters fit, from 69 three.
    for (const Case c : {Case{0, 6}, Case{20, 3}}) {
        FakeDocument doc(1);
        Book(1).Text(0, u"aaaaaaaaaa").Into(doc);
        Configure(doc, kAlignLeft, c.indent, 10);
        gfx::FixedTextMeasurer measurer;
        ColumnLayoutPtr set = LayOut(doc, measurer, 135);
        const ColumnItem& wrapped = set->items[static_cast<size_t>(c.perLine)];
        EXPECT_EQ(BoxOf(wrapped), (Box{49, 41, 8, 16})) << "indent " << c.indent;
        EXPECT_EQ(set->items[static_cast<size_t>(c.perLine) - 1].y, 15);
        ASSERT_GE(set->lines.size(), 2u);
        EXPECT_EQ(set->lines[1], (ColumnLine{0, 31}));
    }
}

TEST(ColumnLayout, EmptyLineIsAsHighAsTheWideSample) {
    FakeDocument doc(1);
    Book(1).Text(0, u"a\n\nb").Into(doc);
    Configure(doc, kAlignLeft, 0, 10);
    gfx::FixedTextMeasurer measurer;
    ColumnLayoutPtr set = LayOut(doc, measurer, 315);
    // 15 + (16 + 10) for the first line, then the empty one: 16 (the sample) + 10.
    EXPECT_EQ(set->items[3].y, 67);
    EXPECT_EQ(set->lines, (std::vector<ColumnLine>{{0, 15}, {0, 31}, {2, 57}}));
}

TEST(ColumnLayout, AlignmentOfEachKindWithAnIndent) {
    // W - 20 = 180. The first line from 99 holds "aaaa aaaa " (the third word does not fit
    // and goes whole to the next line); the second, "aaaa aaaa", ends the paragraph.
    struct Case {
        int align;
        std::vector<int> firstLine;  // x of items 0, 4 (space), 5, 9 (the space before the wrap)
        std::vector<int> spaceWidths;
        std::vector<int> secondLine;  // x of items 10, 14 (space), 15
    };
    const Case cases[] = {
        // Justified from the line's own start to the wrap limit: the 17 spare pixels go to the
        // space inside the line; the one before the wrap takes none.
        {kAlignJustify, {99, 131, 148, 180}, {17, 0}, {49, 81, 85}},
        {kAlignLeft, {99, 131, 135, 167}, {4, 4}, {49, 81, 85}},
        // Centred in the client (215): (215 - 72) / 2 and (215 - 68) / 2.
        {kAlignCentre, {71, 103, 107, 139}, {4, 4}, {73, 105, 109}},
        // Ending 20 pixels before the client's edge.
        {kAlignRight, {123, 155, 159, 191}, {4, 4}, {127, 159, 163}},
    };
    for (const Case& c : cases) {
        FakeDocument doc(1);
        Book(1).Text(0, u"aaaa aaaa aaaa aaaa\nb").Into(doc);
        Configure(doc, c.align, 50, 10);
        gfx::FixedTextMeasurer measurer;
        ColumnLayoutPtr set = LayOut(doc, measurer, 215);
        const auto& items = set->items;
        EXPECT_EQ((std::vector<int>{items[0].x, items[4].x, items[5].x, items[9].x}), c.firstLine) << "align " << c.align;
        EXPECT_EQ((std::vector<int>{items[4].width, items[9].width}), c.spaceWidths) << "align " << c.align;
        EXPECT_EQ((std::vector<int>{items[10].x, items[14].x, items[15].x}), c.secondLine) << "align " << c.align;
        EXPECT_EQ(items[10].y, items[18].y) << "the second line holds the last two words";
        EXPECT_LE(items[18].x + items[18].width, c.align == kAlignRight ? 195 : 180) << "align " << c.align;
    }
}

TEST(ColumnLayout, LinesBreakBetweenWordsInEveryScript) {
    for (const std::u16string& text : kScriptParagraphs) {
        FakeDocument doc(1);
        Book(1).Text(0, text).Into(doc);
        Configure(doc, kAlignLeft, 0, 10);
        gfx::FixedTextMeasurer measurer;
        // Lines wrap at 205 - 15 - 20 = 170, 121 pixels from the left margin: wider than any word.
        ColumnLayoutPtr set = LayOut(doc, measurer, 205);
        ASSERT_TRUE(set);
        std::vector<LaidLine> lines;
        for (size_t i = 0; i < text.size(); ++i) {
            const ColumnItem& item = set->items.at(i);
            if (lines.empty() || item.y != set->items[lines.back().first].y) lines.push_back({i, 0});
            lines.back().right = item.x + item.width;
        }
        ExpectBreaksBetweenWords(text, lines, 205 - kColumnScrollBarWidth - kColumnWrapMargin, FixedAdvance);
    }
}

TEST(ColumnLayout, JustifiedLineWithoutInteriorSpacesKeepsItsPositions) {
    FakeDocument doc(1);
    // Leading and trailing spaces only, then a wrap.
    Book(1).Text(0, u" aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa ").Into(doc);
    Configure(doc, kAlignJustify, 0, 10);
    gfx::FixedTextMeasurer measurer;
    ColumnLayoutPtr set = LayOut(doc, measurer, 215);
    EXPECT_EQ(set->items[0].width, 4);
    EXPECT_EQ(set->items[1].x, 53);
}

TEST(ColumnLayout, PicturesTakeTheirRatioAndAreCapped) {
    struct Case {
        const char* name;
        std::vector<tagTEXT_OBJDATA> before;
        tagTEXT_OBJDATA picture;
        Box expected;
    };
    tagTEXT_OBJDATA small = Char(u'a');
    small.height = 8;  // laid out 16 high: ratio 2
    tagTEXT_OBJDATA stop = Char(u'.');
    stop.height = 4;  // would give ratio 4, but a full stop is no reference
    const Case cases[] = {
        // W - 69 = 131: 300 x 150 becomes 131 x 65 (131 / 300 x 150 = 65.5).
        {"capped at the start", {}, Figure(300, 150), {49, 15, 131, 65}},
        {"fits at the start", {}, Figure(100, 40), {49, 15, 100, 40}},
        {"ratio of the letter before the full stop", {small, stop}, Figure(20, 10), {65, 15, 40, 20}},
        // 2 x 100 = 200 is capped: 131 wide, 131 / 100 x 30 = 39 high; it wraps to 49.
        {"ratio then cap", {small}, Figure(100, 30), {49, 41, 131, 39}},
    };
    for (const Case& c : cases) {
        FakeDocument doc(1);
        Book book(1);
        for (const auto& o : c.before) book.Add(0, o);
        book.Add(0, c.picture).Into(doc);
        Configure(doc, kAlignLeft, 0, 10);
        gfx::FixedTextMeasurer measurer;
        ColumnLayoutPtr set = LayOut(doc, measurer, 215);
        EXPECT_EQ(BoxOf(set->items.back()), c.expected) << c.name;
    }
}

TEST(ColumnLayout, MediaBlocks) {
    struct Case {
        const char* name;
        tagMediaObject media;
        bool placed;
        ColumnRect column;
        int nextX, nextY;  // where the first character after the block stands
    };
    auto media = [](int page, int left, int top, int right, int bottom) {
        tagMediaObject m;
        m.page = page, m.left = left, m.top = top, m.right = right, m.bottom = bottom;
        return m;
    };
    // W = 200, W - 89 = 111. Page 0 holds "ab": the block on page 1 starts at 15 + 16 + 10.
    const Case cases[] = {
        {"narrower keeps its size", media(1, 0, 0, 100, 40), true, {49, 41, 149, 81}, 49, 91},
        {"exactly W - 89 is scaled (by 1)", media(1, 0, 0, 111, 40), true, {49, 41, 160, 81}, 49, 91},
        {"wider is scaled down", media(1, 10, 10, 232, 110), true, {49, 41, 160, 91}, 49, 101},
        {"negative width is no block", media(1, 100, 0, 50, 40), false, {}, 65, 15},
        {"negative height is flat", media(1, 0, 40, 100, 0), true, {49, 41, 149, 41}, 49, 51},
    };
    for (const Case& c : cases) {
        FakeDocument doc(2);
        Book(2).Text(0, u"ab").Text(1, u"c").Into(doc);
        doc.AddMedia(c.media);
        Configure(doc, kAlignLeft, 0, 10);
        gfx::FixedTextMeasurer measurer;
        ColumnLayoutPtr set = LayOut(doc, measurer, 215);
        ASSERT_EQ(set->media.size(), c.placed ? 1u : 0u) << c.name;
        if (c.placed) {
            EXPECT_EQ(set->media.begin()->second.column, c.column) << c.name;
        }
        EXPECT_EQ(BoxOf(set->items.back()), (Box{c.nextX, c.nextY, 8, 16})) << c.name;
    }
}

TEST(ColumnLayout, MediaBlockFollowsTheTallestObjectOfTheOpenLine) {
    // The measurer's glyphs are as high as twice the point size: a 20-point letter, then a
    // 10-point one, then the block.
    FakeDocument doc(2);
    Book(2).Add(0, Char(u'A', 20)).Add(0, Char(u'b', 10)).Text(1, u"c").Into(doc);
    tagMediaObject m;
    m.page = 1, m.right = 50, m.bottom = 20;
    doc.AddMedia(m);
    Configure(doc, kAlignLeft, 0, 10);
    GateMeasurer measurer(0);
    ColumnLayoutPtr set = LayOut(doc, measurer, 215);
    ASSERT_EQ(set->media.size(), 1u);
    EXPECT_EQ(set->media.begin()->second.column.top, 15 + 40 + 10);
    // The line before the block is set on its bottom and not justified.
    EXPECT_EQ(set->items[1].y, 15 + 40 - 20);
}

TEST(ColumnLayout, RightToLeftBookStartsWithItsLastPage) {
    FakeDocument doc(3, tagSIZE{600, 800}, false);
    Book(3).Text(0, u"a").Text(1, u"bb").Text(2, u"ccc").Into(doc);
    Configure(doc, kAlignLeft, 0, 10);
    gfx::FixedTextMeasurer measurer;
    ColumnLayoutPtr set = LayOut(doc, measurer, 315);
    EXPECT_EQ(set->pageStarts, (std::vector<int>{0, 3, 5}));
    const char16_t first = set->items[0].object->code, last = set->items[5].object->code;  // packed fields
    EXPECT_EQ(first, u'c');
    EXPECT_EQ(last, u'a');
}

TEST(ColumnLayout, ExcludedAndOtherKindsAreSkipped) {
    FakeDocument doc(1);
    tagTEXT_OBJDATA hidden = Char(u'x');
    hidden.flags |= 0x10;
    tagTEXT_OBJDATA empty = Char(u'y');
    empty.flags = 4;
    Book(1).Text(0, u"a").Add(0, hidden).Add(0, empty).Text(0, u"b").Into(doc);
    Configure(doc, kAlignLeft, 0, 10);
    gfx::FixedTextMeasurer measurer;
    ColumnLayoutPtr set = LayOut(doc, measurer, 315);
    ASSERT_EQ(set->items.size(), 2u);
    EXPECT_EQ(BoxOf(set->items[1]), (Box{57, 15, 8, 16}));
}

TEST(ColumnLayout, VeryNarrowWindowGivesNoNegativeSizes) {
    FakeDocument doc(1);
    Book(1).Text(0, u"ab").Add(0, Figure(50, 50)).Into(doc);
    tagMediaObject m;
    m.right = 40, m.bottom = 40;
    doc.AddMedia(m);
    Configure(doc, kAlignJustify, 10, 10);
    gfx::FixedTextMeasurer measurer;
    ColumnLayoutPtr set = LayOut(doc, measurer, 20, 5);
    for (const ColumnItem& i : set->items) {
        EXPECT_GE(i.width, 0);
        EXPECT_GE(i.height, 0);
    }
    EXPECT_GE(set->media.begin()->second.column.Width(), 0);
    EXPECT_GE(set->media.begin()->second.column.Height(), 0);
}

// A set made by hand: 12 items on four lines.
ColumnLayoutSet FixedSet(std::vector<tagTEXT_OBJDATA>& objects) {
    ColumnLayoutSet set;
    objects.assign(12, Char(u'a'));
    const int ys[] = {15, 15, 15, 41, 41, 41, 67, 67, 67, 93, 93, 93};
    for (int i = 0; i < 12; ++i) set.items.push_back({&objects[static_cast<size_t>(i)], 49, ys[i], 8, 16});
    set.lines = {{0, 15}, {3, 31}, {6, 57}, {9, 83}};
    return set;
}

TEST(ColumnLayout, FirstVisibleIndex) {
    std::vector<tagTEXT_OBJDATA> objects;
    const ColumnLayoutSet set = FixedSet(objects);
    const std::pair<int, int> cases[] = {{0, 0}, {15, 0}, {16, 3}, {31, 3}, {32, 6}, {83, 9}, {84, 9}, {5000, 9}};
    for (auto [y, index] : cases) EXPECT_EQ(FirstVisibleIndex(set, y), index) << "y " << y;
    EXPECT_EQ(FirstVisibleIndex(ColumnLayoutSet{}, 100), 0);
}

TEST(ColumnLayout, LastVisibleIndex) {
    std::vector<tagTEXT_OBJDATA> objects;
    const ColumnLayoutSet set = FixedSet(objects);
    struct Case {
        int pos, height, index;
    };
    const Case cases[] = {
        {0, 100, 11},  // the last item starts above the bottom
        {0, 93, 11},
        {0, 40, 6},    // the line after {3, 31}
        {0, 57, 9},
        {0, 90, 8},    // no line after {9, 83}: its first - 1
        {0, 10, 0},    // no line above the bottom: the first line's
        {40, 20, 9},
    };
    for (const Case& c : cases) EXPECT_EQ(LastVisibleIndex(set, c.pos, c.height), c.index) << c.pos << "+" << c.height;
    EXPECT_EQ(LastVisibleIndex(ColumnLayoutSet{}, 0, 100), -1);
}

TEST(ColumnLayout, PageScrollTargets) {
    // Page 1 has nothing, page 2 only a line break of kind 5, page 4 nothing and is last.
    FakeDocument doc(5);
    Book(5).Text(0, u"ab").Text(2, u"\n").Text(3, u"cd").Into(doc);
    Configure(doc, kAlignLeft, 0, 10);
    gfx::FixedTextMeasurer measurer;
    ColumnLayoutPtr set = LayOut(doc, measurer, 315);
    ASSERT_EQ(set->pageStarts, (std::vector<int>{0, 2, 2, 3, 5}));
    const int cY = set->items[3].y;
    EXPECT_EQ(cY, 41);
    const std::pair<int, int> cases[] = {{0, 15}, {1, cY}, {2, cY}, {3, cY}, {4, cY}, {99, cY}, {-3, 15}};
    for (auto [page, y] : cases) EXPECT_EQ(PageScrollTarget(*set, page), y) << "page " << page;
    EXPECT_EQ(PageScrollTarget(ColumnLayoutSet{}, 0), 15);

    // A line break of kind 1 is a positioned object: its own line's y.
    FakeDocument doc2(2);
    tagTEXT_OBJDATA br = Char(10);
    br.flags = 1;
    Book(2).Text(0, u"ab\nc").Add(1, br).Text(1, u"d").Into(doc2);
    Configure(doc2, kAlignLeft, 0, 10);
    ColumnLayoutPtr set2 = LayOut(doc2, measurer, 315);
    EXPECT_EQ(PageScrollTarget(*set2, 1), 41);
    EXPECT_EQ(set2->items[4].x, 57);
}

TEST(ColumnLayout, FontCacheKeyedByTheFontMade) {
    ColumnSettings s;
    s.defaultFace = "Sans";
    s.faceTable = {"Serif"};
    ColumnFontCache cache;
    // Default-face characters with bold or italic bits are set in the settings' style: one
    // font for all of them, however often they are measured.
    for (int style : {0, 4, 8, 12, 4, 8})
        for (int round = 0; round < 3; ++round) {
            tagTEXT_OBJDATA o = Char(u'a');
            o.style = static_cast<uint8_t>(style);
            cache.Get(ColumnFontSpec(s, ColumnObjectSize(s, o), &o, ColumnObjectFace(s, o)));
        }
    EXPECT_EQ(cache.Size(), 1u);
    // A book face takes the bits, underline and strike-out included.
    for (int style : {0, 1, 2, 4, 8, 1}) {
        tagTEXT_OBJDATA o = Char(u'a');
        o.fontFace = 1;
        o.style = static_cast<uint8_t>(style);
        const gfx::FontSpec spec = ColumnFontSpec(s, 10, &o, ColumnObjectFace(s, o));
        EXPECT_EQ(spec.face, "Serif");
        EXPECT_EQ(spec.underline, style == 1);
        EXPECT_EQ(spec.strikeOut, style == 2);
        cache.Get(spec);
    }
    EXPECT_EQ(cache.Size(), 6u);
    // An index past the table takes the reader's face.
    s.faceTable = {"One", "Two"};
    tagTEXT_OBJDATA far = Char(u'a');
    far.fontFace = 9;
    EXPECT_EQ(ColumnObjectFace(s, far), "Sans");
    far.fontFace = 2;
    EXPECT_EQ(ColumnObjectFace(s, far), "Two");
}

TEST(ColumnLayout, TakingTheSettingsOver) {
    ColumnSettings s;
    tagReflowSetting r;
    r.crBack = 0xFFFFFFFFu;
    r.crText = 0;  // black of its own
    r.nFontSize = -1;
    EXPECT_TRUE(TakeTextSetting(s, r, 12).fonts);
    EXPECT_EQ(r.crBack, 0xFFFFFFu);
    EXPECT_EQ(r.nFontSize, 12);
    EXPECT_TRUE(s.colourOverride);
    EXPECT_EQ(s.scale, 1.0f);
    // The same again changes no font.
    EXPECT_FALSE(TakeTextSetting(s, r, 12).fonts);
    r.nFontSize = 18;
    EXPECT_TRUE(TakeTextSetting(s, r, 12).fonts);
    EXPECT_FLOAT_EQ(s.scale, 1.5f);
    // Fixed size with the same number changes every font.
    r.bFixedSize = 1;
    EXPECT_TRUE(TakeTextSetting(s, r, 12).fonts);
    EXPECT_EQ(s.scale, 1.0f);
    r.crText = -1;
    r.nFontStyle = 3;
    EXPECT_TRUE(TakeTextSetting(s, r, 12).fonts);
    EXPECT_FALSE(s.colourOverride);
    EXPECT_TRUE(s.styleOverride);
}

// --- the worker ------------------------------------------------------------------------------------

class RecordingPort : public IReflowColumnPort {
public:
    void OnLayoutPublished(int maxPos, int pageSize) override {
        ++published;
        lastMax = maxPos;
        lastPage = pageSize;
    }
    int published = 0, lastMax = 0, lastPage = 0;
};

class ColumnWorker : public ::testing::Test {
protected:
    void SetUp() override { m_queue.Install(); }
    void TearDown() override { m_queue.Uninstall(); }
    platform::UiQueue m_queue;
};

TEST_F(ColumnWorker, PassPublishesAndPostsTheScrollRange) {
    FakeDocument doc(2);
    Book(2).Text(0, u"ab\ncd").Text(1, u"ef").Into(doc);
    Configure(doc, kAlignLeft, 0, 10);
    gfx::FixedTextMeasurer measurer;
    RecordingPort port;
    std::vector<std::string> log;
    std::mutex logLock;
    {
        CReflowColumnLayout layout(&doc, &port, measurer, [&](const std::string& l) {
            std::lock_guard lock(logLock);
            log.push_back(l);
        });
        layout.InitialUpdate("Sans");
        layout.SetClientSize(315, 300);
        ASSERT_TRUE(m_queue.DrainUntil([&] { return port.published > 0; }, 20000));
        EXPECT_TRUE(layout.IsLayoutDone());
        ColumnLayoutPtr set = layout.Published();
        ASSERT_TRUE(set);
        EXPECT_EQ(set->penY, 41);
        EXPECT_EQ(port.lastMax, 300 + 41 - 1);
        EXPECT_EQ(port.lastPage, 300);
        ASSERT_TRUE(m_queue.DrainUntil([&] { return layout.IsWaiting(); }, 20000));
    }
    EXPECT_EQ(CReflowColumnLayout::RunningWorkers(), 0);
    std::lock_guard lock(logLock);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().rfind("reflow view Calc end : ", 0), 0u);
}

TEST_F(ColumnWorker, SettingsChangeDuringAPassRestartsIt) {
    FakeDocument doc(4);
    Book book(4);
    for (int p = 0; p < 4; ++p) book.Text(p, u"abcdefgh ijklmnop\n");
    book.Into(doc);
    Configure(doc, kAlignLeft, 0, 10);
    doc.SetDefaultTextMinSize(10);
    GateMeasurer measurer(0);
    RecordingPort port;
    CReflowColumnLayout layout(&doc, &port, measurer, [](const std::string&) {});
    measurer.SetOpen(false);
    layout.InitialUpdate("Sans");
    layout.SetClientSize(400, 300);
    ASSERT_TRUE(measurer.WaitCalls(1));
    // The pass is held inside a measurement; the new size arrives meanwhile.
    doc.GetReflowSetting()->nFontSize = 20;
    layout.ApplyTextSetting();
    EXPECT_FALSE(layout.IsWaiting());
    measurer.SetOpen(true);
    ASSERT_TRUE(m_queue.DrainUntil([&] { return port.published > 0 && layout.IsWaiting(); }, 20000));
    m_queue.Drain();
    EXPECT_GE(layout.PassesAbandoned(), 1);
    EXPECT_EQ(port.published, 1);
    ColumnLayoutPtr set = layout.Published();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->pass, 1u);
    // Every character in the new size: 20 points at scale 2 are 40 pixels high.
    for (const ColumnItem& i : set->items) {
        if (i.object->code != 10) {
            EXPECT_EQ(i.height, 40) << static_cast<int>(i.object->code);
        }
    }
}

TEST_F(ColumnWorker, PaintingAndScrollingWhilePassesRestart) {
    // Reads of published sets and fonts on this thread while the worker restarts again and
    // again: the thread sanitizer run of this test is what guards the hand-over.
    FakeDocument doc(20);
    Book book(20);
    for (int p = 0; p < 20; ++p) book.Text(p, u"The quick brown fox jumps over the lazy dog.\n");
    book.Into(doc);
    Configure(doc, kAlignJustify, 20, 10);
    gfx::FixedTextMeasurer measurer;
    RecordingPort port;
    CReflowColumnLayout layout(&doc, &port, measurer, [](const std::string&) {});
    layout.InitialUpdate("Sans");
    layout.SetClientSize(300, 200);
    // A first set is in before the restarts begin, so every round reads one, however slowly
    // the passes run (under the thread sanitizer on a busy machine few of them end).
    ASSERT_TRUE(m_queue.DrainUntil([&] { return layout.Published() != nullptr; }, 20000));
    long walked = 0;
    for (int round = 0; round < 200; ++round) {
        if (round % 3 == 0) layout.SetClientSize(300 + round % 50, 200);
        if (round % 7 == 0) {
            doc.GetReflowSetting()->nFontSize = 10 + round % 5;
            layout.ApplyTextSetting();
        }
        if (ColumnLayoutPtr set = layout.Published()) {
            const int pos = round * 7 % std::max(1, set->penY);
            const int first = FirstVisibleIndex(*set, pos);
            const int last = LastVisibleIndex(*set, pos, 200);
            for (int i = first; i <= last && i < set->ItemCount(); ++i) {
                const ColumnItem& item = set->items[static_cast<size_t>(i)];
                walked += item.x + item.width + layout.FontOf(*item.object)->Spec().size;
            }
            walked += PageScrollTarget(*set, round % 20);
        }
        m_queue.Drain();
        // Some passes end between the requests, most are turned over.
        std::this_thread::sleep_for(std::chrono::microseconds(round % 4 == 0 ? 2000 : 200));
    }
    // The passes settle on a set of the last settings and size. (The worker may still look
    // idle for a moment after the last request, before it wakes for it.)
    const auto settled = [&] {
        ColumnLayoutPtr set = layout.Published();
        return layout.IsWaiting() && set && set->clientWidth == layout.ClientWidth();
    };
    EXPECT_TRUE(m_queue.DrainUntil(settled, 20000))
        << "published width " << (layout.Published() ? layout.Published()->clientWidth : -1) << ", client width "
        << layout.ClientWidth();
    EXPECT_GT(walked, 0);
}

TEST_F(ColumnWorker, BookWithoutTextLayerLeavesTheColumnEmpty) {
    FakeDocument doc(3);
    gfx::FixedTextMeasurer measurer;
    RecordingPort port;
    CReflowColumnLayout layout(&doc, &port, measurer, [](const std::string&) {});
    layout.InitialUpdate("Sans");
    layout.SetClientSize(300, 200);
    m_queue.DrainUntil([] { return false; }, 200);
    EXPECT_TRUE(layout.IsWaiting());
    EXPECT_FALSE(layout.Published());
    EXPECT_EQ(port.published, 0);
}

TEST_F(ColumnWorker, CloseDuringAPassEndsTheWorker) {
    FakeDocument doc(4);
    Book book(4);
    for (int p = 0; p < 4; ++p) book.Text(p, u"abcdefgh\n");
    book.Into(doc);
    GateMeasurer measurer(0);
    {
        CReflowColumnLayout layout(&doc, nullptr, measurer, [](const std::string&) {});
        measurer.SetOpen(false);
        layout.InitialUpdate("Sans");
        layout.SetClientSize(300, 200);
        ASSERT_TRUE(measurer.WaitCalls(1));
        EXPECT_EQ(CReflowColumnLayout::RunningWorkers(), 1);
        measurer.SetOpen(true);
    }
    EXPECT_EQ(CReflowColumnLayout::RunningWorkers(), 0);
}

}  // namespace
