// The memo note's rules without a window: layout and hit parts, the move and size rules,
// collapse and expand, font heights typed into the dialog, when a note over flowing text shows,
// the text limit and the one-step undo.
#include <gtest/gtest.h>

#include <climits>

#include "reader/pageview/memo_note_rules.h"

using namespace memonote;

namespace {

TEST(MemoNoteLayout, ButtonsRowAtTheTopRightAndEditUnderTheTitle) {
    const Layout l = LayoutFor(150, 150);
    // Delete at x = 150 - 7 - 10, then collapse and font size 14 pixels further left each.
    EXPECT_EQ(l.buttons[2], (RECT{133, 4, 143, 14}));
    EXPECT_EQ(l.buttons[1], (RECT{119, 4, 129, 14}));
    EXPECT_EQ(l.buttons[0], (RECT{105, 4, 115, 14}));
    EXPECT_EQ(l.edit, (RECT{1, 18, 149, 149}));
    const Layout wide = LayoutFor(300, 80);
    EXPECT_EQ(wide.buttons[2].left, 283);
    EXPECT_EQ(wide.edit, (RECT{1, 18, 299, 79}));
}

TEST(MemoNoteLayout, HitParts) {
    const Layout l = LayoutFor(150, 150);
    struct Case {
        POINT p;
        bool collapsed;
        HitPart part;
    } cases[] = {
        {{5, 5}, false, HitPart::Title},     {{108, 8}, false, HitPart::Button},
        {{136, 4}, false, HitPart::Button},  {{60, 60}, false, HitPart::Edit},
        {{140, 140}, false, HitPart::Grip},  {{135, 135}, false, HitPart::Grip},
        {{134, 134}, false, HitPart::Edit},  {{0, 80}, false, HitPart::Body},
        {{108, 8}, true, HitPart::Title},    {{60, 60}, true, HitPart::Body},
        {{140, 140}, true, HitPart::Body},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HitTest(l, 150, 150, c.collapsed, c.p), c.part) << c.p.x << "," << c.p.y << " " << c.collapsed;
}

TEST(MemoNoteMove, CornerMustStayOnThePage) {
    const RECT page{100, 50, 700, 850};
    const RECT note{200, 200, 350, 350};
    struct Case {
        RECT note, page;
        POINT corner;
        MoveVerdict verdict;
    } cases[] = {
        {note, page, {300, 400}, MoveVerdict::Accept},
        {note, page, {100, 50}, MoveVerdict::Accept},    // the page's own corner
        {note, page, {699, 849}, MoveVerdict::Accept},   // the note may hang over the page's edge
        {note, page, {99, 400}, MoveVerdict::Revert},
        {note, page, {300, 49}, MoveVerdict::Revert},
        {note, page, {700, 400}, MoveVerdict::Revert},
        {note, page, {300, 850}, MoveVerdict::Revert},
        {note, page, {-30000, -30000}, MoveVerdict::Revert},
        {note, page, {INT_MAX, INT_MAX}, MoveVerdict::Revert},
        {RECT{}, page, {300, 400}, MoveVerdict::Ignore},  // not placed yet
        {note, RECT{}, {300, 400}, MoveVerdict::Ignore},  // page not laid out
        {note, RECT{5, 5, 5, 90}, {5, 20}, MoveVerdict::Ignore},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JudgeMove(c.note, c.page, c.corner), c.verdict) << c.corner.x << "," << c.corner.y;
}

TEST(MemoNoteSize, UnderTheMinimumTakesTheSavedRectangleBack) {
    const RECT current{40, 60, 190, 210};
    const RECT saved{40, 60, 240, 180};
    struct Case {
        int w, h;
        RECT saved, expected;
    } cases[] = {
        {200, 90, saved, {40, 60, 240, 150}},
        {100, 50, saved, {40, 60, 140, 110}},  // the minimum itself is kept
        {99, 300, saved, saved},
        {300, 49, saved, saved},
        {0, 0, saved, saved},
        {-20, -20, saved, saved},
        // No saved rectangle: the size before this one stays.
        {20, 20, RECT{}, current},
    };
    for (const Case& c : cases) EXPECT_EQ(SizedRect(current, c.w, c.h, c.saved, current), c.expected) << c.w << "x" << c.h;
    // Not even a usable size before: the size a note is made with, never 0 x 0.
    EXPECT_EQ(SizedRect(RECT{10, 10, 10, 10}, 0, 0, RECT{}, RECT{10, 10, 10, 10}), (RECT{10, 10, 160, 160}));
}

TEST(MemoNoteFold, CollapseThenExpandReturnsTheSizeAtTheCurrentPlace) {
    const RECT open{50, 70, 230, 190};
    const FoldResult folded = Collapse(open, 18, 17);
    EXPECT_EQ(folded.rect, (RECT{50, 70, 68, 87}));
    EXPECT_EQ(folded.saved, open);
    // Dragged while collapsed, then opened: the old size at the new corner.
    const RECT moved{300, 20, 318, 37};
    const FoldResult opened = Expand(moved, folded.saved);
    EXPECT_EQ(opened.rect, (RECT{300, 20, 480, 140}));
    // Nothing saved (loaded collapsed without a size): stays as it is.
    EXPECT_EQ(Expand(moved, RECT{}).rect, moved);
}

TEST(MemoNoteFontSize, TypedHeights) {
    struct Case {
        std::u16string text;
        std::optional<int> height;
    } cases[] = {
        {u"12", 12},       {u" 20 ", 20},        {u"+9", 9},
        {u"0", std::nullopt}, {u"000", std::nullopt}, {u"", std::nullopt},
        {u"  ", std::nullopt}, {u"abc", std::nullopt}, {u"12px", std::nullopt},
        {u"-5", std::nullopt}, {u"1.5", std::nullopt}, {u"+", std::nullopt},
        {u"3", kMinMemoFontHeight},                   // held to the offered range
        {u"500", kMaxMemoFontHeight},
        {u"99999999999999999999999", kMaxMemoFontHeight},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseFontHeight(c.text), c.height) << std::string(c.text.begin(), c.text.end());
}

TEST(MemoNoteReflow, ShownOnlyBetweenTheViewsTopAndBottom) {
    struct Case {
        int y, scroll, client;
        bool shown;
        int top;
    } cases[] = {
        {500, 0, 600, true, 500},         {500, 400, 600, true, 100},
        {500, 500, 600, true, 0},          {500, 501, 600, false, -1},
        {500, -100, 600, true, 600},       {500, -101, 600, false, 601},
        {INT_MAX, INT_MIN, 600, false, INT_MAX},
        {INT_MIN, INT_MAX, 600, false, INT_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReflowNoteShown(c.y, c.scroll, c.client), c.shown) << c.y << " " << c.scroll;
        EXPECT_EQ(ReflowNoteTop(c.y, c.scroll), c.top) << c.y << " " << c.scroll;
    }
}

TEST(MemoNoteText, InsertionsStopAtTheLimit) {
    struct Case {
        std::u16string text;
        size_t from, to;
        std::u16string inserted;
        size_t limit;
        std::u16string expected;
        size_t caret;
        bool fits;
    } cases[] = {
        {u"abcd", 2, 2, u"XY", 10, u"abXYcd", 4, true},
        {u"abcd", 1, 3, u"XY", 10, u"aXYd", 3, true},
        {u"abcdefgh", 8, 8, u"XYZ", 10, u"abcdefghXY", 10, false},
        {u"abcdefghij", 10, 10, u"X", 10, u"abcdefghij", 10, false},
        {u"abcdefghij", 0, 10, u"XY", 10, u"XY", 2, true},        // a selection replaced makes room
        {u"ab", 1, 1, std::u16string(u"X\0Y", 3), 10, u"aXYb", 3, true},  // zeros dropped
        {u"abcdefgh", 8, 8, u"X\U0001F600", 10, u"abcdefghX", 9, false},  // no half pair
        {u"ab", 9, 12, u"X", 10, u"abX", 3, true},                 // positions past the end
    };
    for (const Case& c : cases) {
        const Insertion got = Insert(c.text, c.from, c.to, c.inserted, c.limit);
        EXPECT_EQ(got.text, c.expected);
        EXPECT_EQ(got.caret, c.caret);
        EXPECT_EQ(got.fits, c.fits);
    }
    // A huge paste into an empty note keeps exactly the limit.
    const Insertion huge = Insert(u"", 0, 0, std::u16string(100000, u'x'));
    EXPECT_EQ(huge.text.size(), kTextLimit);
    EXPECT_FALSE(huge.fits);
}

TEST(MemoNoteUndo, OneStepOverTypingRuns) {
    OneStepUndo undo;
    EXPECT_FALSE(undo.CanUndo());
    EXPECT_FALSE(undo.Undo(u"x").has_value());

    // Typed "abc" one character at a time after "hello ": one edit.
    undo.Changed(u"hello ", u"hello a");
    undo.Changed(u"hello a", u"hello ab");
    undo.Changed(u"hello ab", u"hello abc");
    EXPECT_EQ(undo.Undo(u"hello abc"), std::u16string(u"hello "));
    // Undoing again gives the edit back, as the edit's own undo does.
    EXPECT_EQ(undo.Undo(u"hello "), std::u16string(u"hello abc"));

    // A deletion after typing is an edit of its own.
    OneStepUndo second;
    second.Changed(u"", u"a");
    second.Changed(u"a", u"ab");
    second.Changed(u"ab", u"a");
    EXPECT_EQ(second.Undo(u"a"), std::u16string(u"ab"));

    // Typing somewhere else starts a new edit.
    OneStepUndo third;
    third.Changed(u"xyz", u"xyzA");
    third.Changed(u"xyzA", u"BxyzA");
    EXPECT_EQ(third.Undo(u"BxyzA"), std::u16string(u"xyzA"));

    // Text set by the program leaves nothing to undo.
    third.Reset();
    EXPECT_FALSE(third.CanUndo());
    EXPECT_FALSE(third.Undo(u"q").has_value());
}

}  // namespace
