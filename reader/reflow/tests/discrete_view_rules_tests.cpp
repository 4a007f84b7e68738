// The paginated reflow view's rules without a window: pages, book edges and their hit test,
// landing screen pages, the gutter shade, the footer title and the selection's rectangles.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "gfx/surface.h"
#include "reader/reflow/discrete_view_rules.h"

namespace {

using reflow::BookEdge;
using reflow::TextRect;

void PrintRect(const TextRect& r, std::ostream* os) { *os << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")"; }
}  // namespace

namespace reflow {
inline void PrintTo(const TextRect& r, std::ostream* os) { PrintRect(r, os); }
}  // namespace reflow

namespace {

TEST(ReflowViewPages, ModesSixAndSevenAndTinyWindows) {
    // Mode 6: x 3, y 22, W - 6 - E wide, H - 24 high; the previous page's strip ends at 22.
    reflow::PageRects six = reflow::ComputePageRects(6, 400, 300, 20.6f);
    EXPECT_EQ(six.page, (TextRect{3, 22, 376, 298}));  // 373.4 wide, truncated
    EXPECT_EQ(six.previous, (TextRect{3, -254, 376, 22}));
    // Mode 7: e = trunc(E + 3); the right page starts a pixel left of the middle.
    reflow::PageRects seven = reflow::ComputePageRects(7, 400, 300, 10.9f);
    EXPECT_EQ(seven.left, (TextRect{13, 2, 200, 298}));
    EXPECT_EQ(seven.right, (TextRect{199, 2, 386, 298}));
    // Smaller than the insets: empty rectangles, never negative sizes.
    for (int mode : {6, 7}) {
        reflow::PageRects tiny = reflow::ComputePageRects(mode, 4, 10, 20);
        for (const TextRect& r : {tiny.page, tiny.previous, tiny.left, tiny.right}) {
            EXPECT_GE(r.Width(), 0) << mode;
            EXPECT_GE(r.Height(), 0) << mode;
        }
    }
}

TEST(ReflowViewBookEdge, WidthsAndLengthsForPagesCountsAndModes) {
    struct Case {
        int mode, page, count;
        float edge;
        int read, remaining;
        TextRect readRect, remainingRect;
    };
    const reflow::PageRects six = reflow::ComputePageRects(6, 400, 300, 20);
    const reflow::PageRects seven = reflow::ComputePageRects(7, 400, 300, 20);
    const Case cases[] = {
        // The first page current: the read edge is E x 1 / N wide.
        {6, 0, 10, 20, 2, 18, {377, -254, 379, 22}, {377, 22, 395, 298}},
        {6, 4, 10, 20, 10, 10, {377, -254, 387, 22}, {377, 22, 387, 298}},
        // The last page: nothing left to read, that edge is not drawn.
        {6, 9, 10, 20, 20, 0, {377, -254, 397, 22}, {377, 22, 377, 22}},
        // A page past the book counts as its last; fractions truncate.
        {7, 12, 10, 20, 20, 0, {3, 2, 23, 298}, {376, 2, 376, 2}},
        {7, 0, 3, 7.5f, 2, 5, {21, 2, 23, 298}, {376, 2, 381, 298}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " page " << c.page << " of " << c.count);
        EXPECT_EQ(reflow::ReadEdgeWidth(c.page, c.count, c.edge), c.read);
        EXPECT_EQ(reflow::RemainingEdgeWidth(c.page, c.count, c.edge), c.remaining);
        const bool spread = c.mode == 7;
        const BookEdge read = reflow::PlaceBookEdge(spread ? seven.left : six.previous, spread ? 1 : 0, c.page, c.count, c.edge);
        const BookEdge rest = reflow::PlaceBookEdge(spread ? seven.right : six.page, spread ? 2 : 3, c.page, c.count, c.edge);
        EXPECT_EQ(read.rect, c.readRect);
        EXPECT_EQ(rest.rect, c.remainingRect);
        EXPECT_EQ(read.texture, spread ? 8 : 4);
        EXPECT_EQ(rest.texture, spread ? 9 : 5);
        EXPECT_TRUE(read.read);
        EXPECT_FALSE(rest.read);
    }
    // u and v: texture 40 x 600 on an edge of 20 (scale 2): 300, and (600 - 2 x 3) / 2.
    EXPECT_EQ(reflow::ComputeEdgeLengths(40, 600, 20).u, 300);
    EXPECT_EQ(reflow::ComputeEdgeLengths(40, 600, 20).v, 297);
    EXPECT_EQ(reflow::ComputeEdgeLengths(36, 500, 7.5f).u, 104);  // 500 / 4.8
    EXPECT_EQ(reflow::ComputeEdgeLengths(36, 500, 7.5f).v, 102);  // (500 - 2 x 3) / 4.8
    EXPECT_EQ(reflow::ComputeEdgeLengths(0, 500, 20).u, 0);
}

TEST(ReflowViewBookEdge, HitTestMapsPointsBackToPages) {
    const reflow::PageRects six = reflow::ComputePageRects(6, 400, 300, 20);
    const reflow::PageRects seven = reflow::ComputePageRects(7, 400, 300, 20);
    // Page 4 of 10, edge 20: both edges 10 wide.
    std::vector<BookEdge> edges6{reflow::PlaceBookEdge(six.previous, 0, 4, 10, 20), reflow::PlaceBookEdge(six.page, 3, 4, 10, 20)};
    std::vector<BookEdge> edges7{reflow::PlaceBookEdge(seven.left, 1, 4, 10, 20), reflow::PlaceBookEdge(seven.right, 2, 4, 10, 20)};
    struct Case {
        const char* name;
        bool spread, textured;
        int x, y, page;
    };
    const Case cases[] = {
        // Read edge beside the strip: d from the outer (right) end, page N x d / E.
        {"read, outer end", false, false, 386, 0, 0},
        {"read, inner end", false, false, 377, 0, 4},
        // Remaining edge: N x (E - d) / E; the outer end is the last page (N becomes N - 1).
        {"remaining, outer end", false, false, 386, 100, 9},
        {"remaining, inner end", false, false, 377, 100, 5},
        {"off the edges", false, false, 300, 100, -1},
        {"below the page", false, false, 380, 298, -1},
        // Mode 7's read edge is left of the left page: d = x - left.
        {"spread read, outer end", true, false, 13, 50, 0},
        {"spread read, inner end", true, false, 22, 50, 4},
        {"spread remaining, outer", true, false, 385, 50, 9},
        {"spread remaining, inner", true, false, 376, 50, 5},
        // With u 300 and v 297 the slant moves d: (9 x 300 - 3 x 10) / 297 = 8, page 10 x 12 / 20.
        {"remaining, slant", false, true, 377, 100, 6},
        // At the outer end the slant gives a negative d, taken as 0.
        {"read, slant outer", false, true, 386, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<BookEdge> edges = c.spread ? edges7 : edges6;
        if (c.textured)
            for (BookEdge& e : edges) e.lengths = reflow::ComputeEdgeLengths(40, 600, 20);
        EXPECT_EQ(reflow::HitTestBookEdge(edges, c.x, c.y, 10, 20), c.page) << c.name;
    }
    // No edge at all, no book.
    EXPECT_EQ(reflow::HitTestBookEdge(edges6, 380, 100, 10, 0), -1);
    EXPECT_EQ(reflow::HitTestBookEdge(edges6, 380, 100, 0, 20), -1);
    // Every point of the remaining edge lands at or after the current page, ascending to the outer end.
    int last = -1;
    for (int x = edges6[1].rect.left; x < edges6[1].rect.right; ++x) {
        const int page = reflow::HitTestBookEdge(edges6, x, 100, 10, 20);
        EXPECT_GE(page, 4);
        EXPECT_GE(page, last);
        last = page;
    }
}

TEST(ReflowViewScreenPages, LandingRulesAndTheClamp) {
    struct Case {
        int mode, n, count, landing;
    };
    const Case cases[] = {
        {6, 0, 5, 0}, {6, 4, 5, 4},
        // One past the end (the slider's last step) and far past it show the last page.
        {6, 5, 5, 4}, {6, 99, 5, 4},
        {6, -1, 5, -1}, {6, 0, 0, -1},
        // Mode 7: the odd right index of the spread.
        {7, 4, 7, 5}, {7, 5, 7, 5}, {7, 0, 7, 1},
        // An odd count: the last spread (6, 7) with an empty right page.
        {7, 6, 7, 7}, {7, 7, 7, 7}, {7, 8, 7, 7}, {7, 20, 7, 7},
        // An even count: the last odd index is the last page.
        {7, 6, 6, 5}, {7, 9, 6, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reflow::LandingScreenPage(c.mode, c.n, c.count), c.landing) << c.mode << " " << c.n << " of " << c.count;
    const std::vector<int> starts{0, 10, 20, 30, 40, 50, 60};
    EXPECT_EQ(reflow::FirstShownObjectOf(6, 4, starts, 70), 40);
    EXPECT_EQ(reflow::FirstShownObjectOf(7, 5, starts, 70), 40);  // the even left page
    EXPECT_EQ(reflow::FirstShownObjectOf(7, 7, starts, 70), 60);  // (6, 7): page 6's first
    EXPECT_EQ(reflow::FirstShownObjectOf(6, 6, {0, 10, 20, 30, 40, 50, 99}, 70), 69);  // held to the last object
    EXPECT_EQ(reflow::FirstShownObjectOf(6, 0, starts, 0), -1);
    EXPECT_EQ(reflow::ScreenPageOfObject(45, starts), 4);
    EXPECT_EQ(reflow::ScreenPageOfObject(99, starts), 6);
    // Home and End.
    EXPECT_EQ(reflow::HomeScreenPage(6), 0);
    EXPECT_EQ(reflow::HomeScreenPage(7), 1);
    EXPECT_EQ(reflow::EndScreenPage(6, 7), 6);
    EXPECT_EQ(reflow::EndScreenPage(7, 7), 7);
    EXPECT_EQ(reflow::EndScreenPage(7, 6), 5);
}

TEST(ReflowViewShade, ChannelFormulaOnAKnownColour) {
    // 0xC08040: m = 192, so L[i] x 63 is added before K[i] scales.
    struct Case {
        int i, r, g, b, white;
    };
    const Case cases[] = {
        {0, 92, 69, 46, 92}, {1, 103, 76, 50, 106}, {5, 208, 151, 95, 224}, {10, 222, 158, 94, 255}, {18, 195, 131, 67, 255},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reflow::ShadeChannel(192, 192, c.i), c.r) << c.i;
        EXPECT_EQ(reflow::ShadeChannel(128, 192, c.i), c.g) << c.i;
        EXPECT_EQ(reflow::ShadeChannel(64, 192, c.i), c.b) << c.i;
        EXPECT_EQ(reflow::ShadeChannel(255, 255, c.i), c.white) << c.i;
    }
    // Outside the band nothing changes.
    EXPECT_EQ(reflow::ShadeChannel(100, 200, 19), 100);
}

TEST(ReflowViewShade, GutterRowsAndColumnsOnASurface) {
    auto s = gfx::Surface::create(60, 60);
    ASSERT_TRUE(s);
    auto channels = [&](int x, int y) {
        s->flush();
        const uint32_t p = s->pixel(x, y);
        return std::array<int, 3>{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
    };
    // Kind 3: rows from the top, starting one pixel inside.
    s->clear(0xFFC08040);
    reflow::DrawShade(*s, {5, 5, 55, 55}, 3);
    EXPECT_EQ(channels(30, 5), (std::array<int, 3>{192, 128, 64}));  // the edge row itself
    EXPECT_EQ(channels(30, 6), (std::array<int, 3>{92, 69, 46}));    // i = 0
    EXPECT_EQ(channels(30, 7), (std::array<int, 3>{103, 76, 50}));   // i = 1
    EXPECT_EQ(channels(30, 24), (std::array<int, 3>{195, 131, 67})); // i = 18
    EXPECT_EQ(channels(30, 25), (std::array<int, 3>{192, 128, 64})); // past the band
    EXPECT_EQ(channels(2, 6), (std::array<int, 3>{192, 128, 64}));   // left of the rectangle
    EXPECT_EQ(s->pixel(30, 6) >> 24, 0xFFu);                         // alpha kept
    // Kind 2: columns from the left.
    s->clear(0xFFC08040);
    reflow::DrawShade(*s, {5, 5, 55, 55}, 2);
    EXPECT_EQ(channels(6, 30), (std::array<int, 3>{92, 69, 46}));
    EXPECT_EQ(channels(11, 30), (std::array<int, 3>{208, 151, 95}));  // i = 5
    EXPECT_EQ(channels(30, 6), (std::array<int, 3>{192, 128, 64}));
    // A pixel of another colour in the band takes its own shade, and the paper after it the
    // paper's again.
    const uint32_t white = static_cast<uint32_t>(reflow::ShadeChannel(255, 255, 0));
    const uint32_t shadedWhite = 0xFF000000u | white << 16 | white << 8 | white;
    struct OddPixel {
        int kind, x, y;
        std::vector<std::array<int, 2>> paperAfter;  // paper pixels of the same step beside it
    };
    for (const OddPixel& c : {OddPixel{2, 6, 30, {{6, 29}, {6, 31}}}, OddPixel{3, 30, 6, {{31, 6}}}}) {
        SCOPED_TRACE(c.kind);
        s->clear(0xFFC08040);
        s->fill_rect(c.x, c.y, 1, 1, 0xFFFFFFFF);
        reflow::DrawShade(*s, {5, 5, 55, 55}, c.kind);
        s->flush();
        EXPECT_EQ(s->pixel(c.x, c.y), shadedWhite);
        for (const auto& [x, y] : c.paperAfter) EXPECT_EQ(channels(x, y), (std::array<int, 3>{92, 69, 46}));
    }
    // Kind 0: the bottom 8 rows are 0x4C black over white, the gradient above fades out.
    s->clear(0xFFFFFFFF);
    reflow::DrawShade(*s, {0, 0, 60, 60}, 0);
    EXPECT_NEAR(channels(30, 55)[0], 255 - 0x4C, 1);
    EXPECT_EQ(channels(30, 20)[0], 255);                 // above the band
    EXPECT_GT(channels(30, 33)[0], channels(30, 50)[0]); // darker towards the bottom
    // Kind 1: the same along the right side.
    s->clear(0xFFFFFFFF);
    reflow::DrawShade(*s, {0, 0, 60, 60}, 1);
    EXPECT_NEAR(channels(55, 30)[0], 255 - 0x4C, 1);
    EXPECT_EQ(channels(20, 30)[0], 255);
    // An empty rectangle draws nothing (and does not fail).
    s->clear(0xFFFFFFFF);
    reflow::DrawShade(*s, {10, 10, 10, 40}, 2);
    EXPECT_EQ(channels(11, 20)[0], 255);
}

TEST(ReflowViewFooter, TitleCutWithEllipsis) {
    // 10 pixels a character (a surrogate pair is one).
    auto measure = [](std::u16string_view run) {
        int n = 0;
        for (char16_t c : run) n += !(c >= 0xDC00 && c <= 0xDFFF);
        return n * 10;
    };
    struct Case {
        const char* name;
        std::u16string title;
        int width;
        std::u16string shown;
    };
    const Case cases[] = {
        {"fits whole", u"ABCDEFGHIJ", 100, u"ABCDEFGHIJ"},
        {"five fit: three and dots", u"ABCDEFGHIJ", 55, u"ABC..."},
        {"two fit: only dots", u"ABCDEFGHIJ", 25, u"..."},
        {"one fits: nothing", u"ABCDEFGHIJ", 15, u""},
        {"no room", u"ABCDEFGHIJ", -5, u""},
        {"empty title", u"", 100, u""},
        {"pair kept whole", u"A\U0001F600BCDEFG", 45, u"A\U0001F600..."},
        {"pair not split", u"A\U0001F600BCDEFG", 35, u"A..."},
    };
    for (const Case& c : cases) EXPECT_EQ(reflow::CutFooterTitle(c.title, c.width, measure), c.shown) << c.name;
}

// Objects laid out on lines: (x, y, w, h, code or kind).
struct Obj {
    int x, y, w, h;
    char16_t code;
    int kind = 1;
};
std::vector<tagTEXT_OBJDATA> Make(const std::vector<Obj>& in) {
    std::vector<tagTEXT_OBJDATA> out;
    for (const Obj& o : in) {
        tagTEXT_OBJDATA d;
        d.flags = static_cast<uint8_t>(o.kind);
        d.code = o.code;
        d.layoutX = o.x, d.layoutY = o.y, d.layoutWidth = o.w, d.layoutHeight = o.h;
        out.push_back(d);
    }
    return out;
}
std::vector<tagTEXT_OBJDATA*> Pointers(std::vector<tagTEXT_OBJDATA>& v) {
    std::vector<tagTEXT_OBJDATA*> p;
    for (auto& o : v) p.push_back(&o);
    return p;
}

TEST(ReflowViewSelection, RunsOnASharedBottomLine) {
    // Line 1 (bottom 16): "ab cd" with a taller 'c'; a break; line 2 (bottom 40): "ef"; a figure.
    std::vector<tagTEXT_OBJDATA> objects = Make({
        {0, 0, 8, 16, u'a'}, {8, 0, 8, 16, u'b'}, {16, 0, 4, 16, u' '}, {20, -4, 8, 20, u'c'}, {28, 0, 8, 16, u'd'},
        {36, 0, 0, 16, 10, 5}, {0, 24, 8, 16, u'e'}, {8, 24, 8, 16, u'f'}, {0, 50, 30, 20, 0, 2},
    });
    const auto p = Pointers(objects);
    struct Case {
        const char* name;
        int from, to, first, last, kind;
        std::vector<TextRect> rects;
    };
    const Case cases[] = {
        {"two lines", 0, 9, 1, 7, 1, {{8, -4, 36, 16}, {0, 24, 16, 40}}},
        // A space does not start a run: the run starts at 'c'.
        {"from a space", 0, 9, 2, 4, 1, {{20, -4, 36, 16}}},
        // A break after the line does not start one either.
        {"break and next line", 0, 9, 5, 6, 1, {{0, 24, 8, 40}}},
        // Only the shown objects are painted (a selection over two screen pages).
        {"clipped to the page", 6, 9, 0, 7, 1, {{0, 24, 16, 40}}},
        {"figure selection", 0, 9, 8, 8, 2, {{0, 50, 30, 70}}},
        {"none", 0, 9, -1, -1, 0, {}},
        {"past the objects", 0, 20, 7, 30, 1, {{8, 24, 16, 40}, {0, 50, 30, 70}}},
    };
    for (const Case& c : cases) EXPECT_EQ(reflow::SelectionRects(p, c.from, c.to, c.first, c.last, c.kind), c.rects) << c.name;
}

TEST(ReflowViewSelection, SearchHitRangeWithBoundsAcrossBlocks) {
    // The book's list: [0] kind 4 (no extent, not laid out), [1] excluded, [2..7] laid out
    // characters of two blocks, [8] laid out.
    std::vector<tagTEXT_OBJDATA> book = Make({
        {0, 0, 0, 0, u'x', 4}, {0, 0, 8, 16, u'y'}, {0, 0, 8, 16, u'a'}, {8, 0, 8, 16, u'b'}, {16, 0, 8, 16, u'c'},
        {0, 20, 8, 16, u'd'}, {8, 20, 8, 16, u'e'}, {16, 20, 8, 16, u'f'}, {24, 20, 8, 16, u'g'},
    });
    book[1].flags |= 0x10;
    const auto all = Pointers(book);
    const std::vector<tagTEXT_OBJDATA*> laid(all.begin() + 2, all.end());  // 7 objects
    struct Case {
        const char* name;
        int first, count;
        bool found;
        int selFirst, selLast;
    };
    const Case cases[] = {
        // A hit spanning the blocks: "cde" from entry 4.
        {"across blocks", 4, 3, true, 2, 4},
        // The excluded object is skipped; the rest of the hit follows the found one.
        {"skips excluded", 1, 4, true, 0, 2},
        // A count past the laid-out objects is held to the last one.
        {"held to the end", 7, 50, true, 5, 6},
        {"object not laid out", 0, 3, false, -1, -1},
        {"past the list", 9, 2, false, -1, -1},
        {"negative", -3, 5, false, -1, -1},
        {"no count", 3, 0, false, -1, -1},
    };
    for (const Case& c : cases) {
        int a = 99, b = 99;
        EXPECT_EQ(reflow::HighlightRange(all, c.first, c.count, laid, a, b), c.found) << c.name;
        EXPECT_EQ(a, c.selFirst) << c.name;
        EXPECT_EQ(b, c.selLast) << c.name;
    }
}

}  // namespace

namespace reflow {
inline void PrintTo(const RollPiece& p, std::ostream* os) {
    *os << (p.fromNew ? "new " : "old ");
    PrintTo(p.source, os);
    *os << " -> ";
    PrintTo(p.dest, os);
    *os << (p.outlined ? " outlined" : "");
}
}  // namespace reflow

namespace {

// --- page-turn animation ------------------------------------------------------------------------------

TEST(ReflowViewTurn, JumpsRollStepsCurl) {
    using reflow::TurnAnimation;
    const struct {
        int mode, from, to;
        bool option;
        TurnAnimation want;
    } cases[] = {
        {6, 3, 4, true, TurnAnimation::Curl}, {6, 4, 3, true, TurnAnimation::Curl},
        {6, 3, 5, true, TurnAnimation::Roll},  // a jump of exactly two in mode 6 rolls
        {6, 9, 0, true, TurnAnimation::Roll},  {7, 1, 3, true, TurnAnimation::Curl},  // one spread in mode 7 curls
        {7, 5, 3, true, TurnAnimation::Curl},  {7, 1, 5, true, TurnAnimation::Roll},
        {7, 7, 1, true, TurnAnimation::Roll},  {6, 3, 5, false, TurnAnimation::None},
        {7, 1, 5, false, TurnAnimation::None}, {6, 3, 3, true, TurnAnimation::None},
        {6, -1, 4, true, TurnAnimation::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reflow::ChooseTurnAnimation(c.mode, c.from, c.to, c.option), c.want)
            << "mode " << c.mode << " " << c.from << " -> " << c.to << " option " << c.option;
}

// Band sizes and places of each roll frame for modes 6 and 7, forward and backward: the page
// squeezed into a band at its binding (outlined), the other picture's part of the page one
// pixel past the band, unscaled.
TEST(ReflowViewTurn, RollFramesPlaceTheirBands) {
    using reflow::RollPiece;
    EXPECT_EQ(reflow::RollBand(0, 200), 200);
    EXPECT_EQ(reflow::RollBand(1, 200), 133);  // trunc(2 x 200 x 0.33333334)
    EXPECT_EQ(reflow::RollBand(2, 200), 66);
    EXPECT_EQ(reflow::RollBand(3, 200), 0);
    EXPECT_EQ(reflow::RollBand(5, 91), 60);
    EXPECT_EQ(reflow::RollBand(6, 601), 601);

    // Mode 6: the page bound at its top; both pictures cover the page.
    const TextRect page{3, 22, 203, 222};
    auto six = [&](bool forward, int frame) { return reflow::RollFrame(6, forward, frame, page, {}, page); };
    const TextRect all{0, 0, 200, 200};
    const struct {
        bool forward;
        int frame;
        std::vector<RollPiece> want;
    } sixCases[] = {
        {true, 0, {{false, all, page, true}}},
        {true, 1, {{false, all, {3, 22, 203, 155}, true}, {true, {0, 134, 200, 200}, {3, 156, 203, 222}, false}}},
        {true, 2, {{false, all, {3, 22, 203, 88}, true}, {true, {0, 67, 200, 200}, {3, 89, 203, 222}, false}}},
        {true, 3, {{true, all, page, false}}},
        {true, 4, {{true, all, page, false}}},
        {true, 6, {{true, all, page, false}}},
        {false, 0, {{false, all, page, false}}},
        {false, 3, {{false, all, page, false}}},
        {false, 4, {{true, all, {3, 22, 203, 88}, true}, {false, {0, 67, 200, 200}, {3, 89, 203, 222}, false}}},
        {false, 5, {{true, all, {3, 22, 203, 155}, true}, {false, {0, 134, 200, 200}, {3, 156, 203, 222}, false}}},
        {false, 6, {{true, all, page, true}}},
    };
    for (const auto& c : sixCases) EXPECT_EQ(six(c.forward, c.frame), c.want) << "mode 6 forward " << c.forward << " frame " << c.frame;

    // Mode 7: the pages bound at the gutter; the pictures cover both pages (90 and 91 wide).
    const TextRect left{10, 2, 100, 202}, right{99, 2, 190, 202}, area{10, 2, 190, 202};
    const TextRect leftPart{0, 0, 90, 200}, rightPart{89, 0, 180, 200};
    auto seven = [&](bool forward, int frame) { return reflow::RollFrame(7, forward, frame, left, right, area); };
    const struct {
        bool forward;
        int frame;
        std::vector<RollPiece> want;
    } sevenCases[] = {
        // Forward: the old right page rolls into the gutter, then the new left page unrolls.
        {true, 0, {{false, leftPart, left, false}, {false, rightPart, right, true}}},
        {true, 1, {{false, leftPart, left, false}, {false, rightPart, {99, 2, 159, 202}, true}, {true, {150, 0, 180, 200}, {160, 2, 190, 202}, false}}},
        {true, 3, {{false, leftPart, left, false}, {true, rightPart, right, false}}},
        {true, 4, {{true, rightPart, right, false}, {true, leftPart, {70, 2, 100, 202}, true}, {false, {0, 0, 59, 200}, {10, 2, 69, 202}, false}}},
        {true, 6, {{true, rightPart, right, false}, {true, leftPart, left, true}}},
        // Backward: the old left page rolls into the gutter, then the new right page unrolls.
        {false, 2, {{false, rightPart, right, false}, {false, leftPart, {70, 2, 100, 202}, true}, {true, {0, 0, 59, 200}, {10, 2, 69, 202}, false}}},
        {false, 3, {{false, rightPart, right, false}, {true, leftPart, left, false}}},
        {false, 4, {{true, leftPart, left, false}, {true, rightPart, {99, 2, 129, 202}, true}, {false, {120, 0, 180, 200}, {130, 2, 190, 202}, false}}},
        {false, 5, {{true, leftPart, left, false}, {true, rightPart, {99, 2, 159, 202}, true}, {false, {150, 0, 180, 200}, {160, 2, 190, 202}, false}}},
    };
    for (const auto& c : sevenCases) EXPECT_EQ(seven(c.forward, c.frame), c.want) << "mode 7 forward " << c.forward << " frame " << c.frame;
}

// Which page each curl frame's leaf shows and how it is warped: forward the page left lifts
// from the binding and its back (mode 6) or the next left page (mode 7) lands.
TEST(ReflowViewTurn, CurlLeavesByModeDirectionAndFrame) {
    using P = reflow::CurlLeaf::Picture;
    const struct {
        int mode;
        bool forward;
        int frame;
        reflow::CurlLeaf want;
    } cases[] = {
        {6, true, 1, {P::Current, false, 1}},  {6, true, 2, {P::Current, false, 1}},  {6, true, 4, {P::Blank, false, 3}},
        {6, true, 6, {P::Blank, false, 3}},    {6, false, 1, {P::Blank, false, 3}},   {6, false, 2, {P::Blank, false, 3}},
        {6, false, 4, {P::Target, false, 1}},  {6, false, 6, {P::Target, false, 1}},  {7, true, 1, {P::Current, false, 0}},
        {7, true, 2, {P::Current, false, 0}},  {7, true, 4, {P::Target, true, 2}},    {7, true, 6, {P::Target, true, 2}},
        {7, false, 1, {P::Current, true, 2}},  {7, false, 2, {P::Current, true, 2}},  {7, false, 5, {P::Target, false, 0}},
        {7, false, 6, {P::Target, false, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reflow::CurlLeafOf(c.mode, c.forward, c.frame), c.want)
            << "mode " << c.mode << " forward " << c.forward << " frame " << c.frame;
    for (int frame = 0; frame <= 7; ++frame)
        EXPECT_EQ(reflow::CurlFrameHasLeaf(frame), frame == 1 || frame == 2 || frame == 4 || frame == 5 || frame == 6) << frame;
    EXPECT_TRUE(reflow::CurlShadowOnFreeSide(true, 2));
    EXPECT_FALSE(reflow::CurlShadowOnFreeSide(true, 4));
    EXPECT_TRUE(reflow::CurlShadowOnFreeSide(false, 5));
    EXPECT_FALSE(reflow::CurlShadowOnFreeSide(false, 1));
}

// Band, inset, scale and place of curl leaves on a 200 x 300 page: the binding side, shortened
// by the inset at both ends, covers the page's extent after scaling, and the leaf starts two
// pixels past the page edge less the scaled inset.
TEST(ReflowViewTurn, CurlLeavesLieOnTheBinding) {
    const TextRect single{10, 20, 210, 320}, left{100, 20, 300, 320}, right{300, 20, 500, 320};
    const struct {
        int kind, frame;
        TextRect page;
        int band, inset;
        reflow::CurlPlacement want;  // scale checked apart
    } cases[] = {
        // Mode 6: bound at the top edge, the band across it is a share of the height.
        {1, 1, single, 200, 8, {0, 3, 20, 217, 217}},
        {1, 2, single, 100, 16, {0, -7, 20, 238, 119}},
        {3, 4, single, 100, 16, {0, -7, 20 - 119, 238, 119}},  // above the top edge
        {3, 6, single, 300, 0, {0, 12, 20 - 300, 200, 300}},
        // Mode 7: bound at the gutter, the band is a share of a page's width.
        {0, 1, right, 133, 5, {0, 300, 16, 137, 310}},
        {2, 4, left, 66, 11, {0, 300 - 71, 10, 71, 323}},
        {0, 6, right, 200, 0, {0, 300, 22, 200, 300}},
    };
    for (const auto& c : cases) {
        const bool vertical = c.kind == 1 || c.kind == 3;
        const int extent = vertical ? c.page.Height() : c.page.Width();
        const int along = vertical ? c.page.Width() : c.page.Height();
        const int band = reflow::CurlBand(c.frame, extent);
        EXPECT_EQ(band, c.band) << "kind " << c.kind << " frame " << c.frame;
        EXPECT_EQ(reflow::CurlInset(extent, band), c.inset) << "kind " << c.kind << " frame " << c.frame;
        const reflow::CurlPlacement at = reflow::PlaceCurlLeaf(c.kind, c.page, band, along, c.inset);
        EXPECT_DOUBLE_EQ(at.scale, static_cast<double>(along) / (along - 2 * c.inset));
        reflow::CurlPlacement want = c.want;
        want.scale = at.scale;
        EXPECT_EQ(at, want) << "kind " << c.kind << " frame " << c.frame << ": " << at.x << "," << at.y << " " << at.width
                            << "x" << at.height;
        // The shortened binding side spans the page's extent along the binding.
        EXPECT_NEAR((along - 2 * c.inset) * at.scale, along, 1e-9);
    }
    // A leaf whose binding side would vanish is not placed.
    EXPECT_EQ(reflow::PlaceCurlLeaf(0, right, 10, 20, 10).width, 0);
}

}  // namespace
