// The toolbar's layout and customisation state without a window: item places in rows and
// columns, wrapping, the floating frame's edges, forwarded keys and the saved state block.
#include <gtest/gtest.h>

#include "reader/shell/bars/toolbar_layout.h"

namespace {

// A width of 0 leaves the width to the metrics: such a button comes out 32 wide in the tests
// below.
ToolItem Button(int command, int width = 0) { return {command, false, width}; }
ToolItem Separator(int width) { return {0, true, width}; }
// A control shares the separator's flag. What sets it apart is the second flag and a height of its
// own, which decides where it stands in its slot.
ToolItem Control(int command, int width, int height) { return {command, true, width, false, true, height}; }
ToolItem Hidden(int command) { return {command, false, 0, true}; }

// The four borders all differ (left 2, top 3, right 4, bottom 5), so a layout that mixes up two
// sides gives a wrong sum. The expected values below spell these numbers out instead of folding
// them.
ToolMetrics Metrics(unsigned version = 0x60000) {
    ToolMetrics m;
    m.button = {32, 28};
    m.borders = {2, 3, 4, 5};
    m.comctlVersion = version;
    return m;
}

// A bar shaped like the reader's: handle, spacer, close, buttons, separator, a combo.
std::vector<ToolItem> Bar() {
    // The slot widths add up to 32 + 5 + 13 + 32 + 32 + 8 + 32 + 100 + 32 = 286. Tests address the
    // items by index, so a change of order here breaks them.
    return {Control(kDragHandleId, 32, 21), Control(32891, 5, 28), Control(32887, 13, 13), Button(57601),
            Button(32810), Separator(8), Button(32797), Control(32876, 100, 30), Button(32837)};
}

TEST(ToolbarLayout, OneRowPlacesEverySlot) {
    const ToolLayout l = LayoutRows(Bar(), Metrics());
    struct Want {
        size_t index;
        RECT rect;
        bool control;
        POINT at;
    };
    // Slots touch: each left is the right of the one before, starting at the left border. A
    // control is centred in its slot's height, so the 13 high close button stands at 3 + (28 - 13)
    // / 2 = 10, the half pixel dropped.
    const Want table[] = {
        {0, {2, 3, 34, 31}, true, {2, 6}},       // handle centred: (28 - 21) / 2
        {1, {34, 3, 39, 31}, true, {34, 3}},
        {2, {39, 3, 52, 31}, true, {39, 10}},
        {3, {52, 3, 84, 31}, false, {}},
        {4, {84, 3, 116, 31}, false, {}},
        {5, {116, 3, 124, 31}, false, {}},
        {6, {124, 3, 156, 31}, false, {}},
        {7, {156, 3, 256, 31}, true, {156, 3}},  // taller than the button: top, never above
        {8, {256, 3, 288, 31}, false, {}},
    };
    for (const Want& w : table) {
        SCOPED_TRACE(w.index);
        EXPECT_EQ(l.places[w.index].rect, w.rect);
        EXPECT_EQ(l.places[w.index].controlShown, w.control);
        // The position of a control means something only where one is shown, so plain slots leave
        // it unchecked.
        if (w.control) {
            EXPECT_EQ(l.places[w.index].control, w.at);
        }
    }
    EXPECT_EQ(l.rows, 1);
    EXPECT_EQ(l.size.cx, 2 + 286 + 4);
    EXPECT_EQ(l.size.cy, 3 + 28 + 5);
}

TEST(ToolbarLayout, HiddenItemsTakeNoRoom) {
    std::vector<ToolItem> items = {Button(1), Hidden(2), Button(3)};
    const ToolLayout l = LayoutRows(items, Metrics());
    // A hidden item keeps its entry in places, so indexes still match the items, but its rectangle
    // is empty and the next button starts where it would have stood.
    EXPECT_EQ(l.places[1].rect, RECT{});
    EXPECT_EQ(l.places[2].rect.left, 2 + 32);
    EXPECT_EQ(l.size.cx, 2 + 64 + 4);
}

TEST(ToolbarLayout, RowsWrapAtSeparatorsWithTheirGap) {
    // Two buttons, a separator, three buttons: 168 wide in one row.
    std::vector<ToolItem> items = {Button(1), Button(2), Separator(8), Button(3), Button(4), Button(5)};
    struct Case {
        unsigned version;
        int gap;
    };
    // The 8 wide separator that ends a row becomes a vertical gap whose size depends on the
    // control library's version. The last two versions are neighbours on either side of a change
    // in that rule.
    for (const Case c : {Case{0x60000, 8}, Case{0x40047, 28}, Case{0x40046, 25}}) {
        SCOPED_TRACE(c.version);
        // Room for all but the last button: the row ends at the separator, not after button 4.
        const ToolLayout l = LayoutRows(items, Metrics(c.version), 2 + 136 + 4);
        EXPECT_EQ(l.rows, 2);
        EXPECT_TRUE(l.places[2].wrap);
        EXPECT_FALSE(l.places[4].wrap);
        // With the gap of 8 the second row runs from 3 + 28 + 8 = 39 to 67. The bar is then as
        // wide as its longest row, the three buttons after the separator, not as the limit it was
        // given.
        EXPECT_EQ(l.places[3].rect, (RECT{2, 3 + 28 + c.gap, 34, 3 + 56 + c.gap}));
        EXPECT_EQ(l.size.cy, 3 + 56 + c.gap + 5);
        EXPECT_EQ(l.size.cx, 2 + 96 + 4);
    }
    // Without a separator in reach the row ends before the first button that does not fit.
    const ToolLayout l = LayoutRows({Button(1), Button(2), Button(3)}, Metrics(), 2 + 70 + 4);
    EXPECT_EQ(l.rows, 2);
    EXPECT_TRUE(l.places[1].wrap);
    EXPECT_EQ(l.places[2].rect, (RECT{2, 31, 34, 59}));
}

// A floating bar over a frame too narrow for its row wraps to the frame's width; with room it
// keeps its own width, and a frame narrower than its narrowest layout leaves that layout.
TEST(ToolbarLayout, AFloatingBarWrapsToAFrameTooNarrowForIt) {
    const std::vector<ToolItem> items = {Button(1), Button(2), Separator(8), Button(3), Button(4), Button(5)};
    // The row needs 2 + 168 + 4 = 174 pixels and the frame adds 4, so 178 is the narrowest frame
    // that leaves the bar in one row.
    const int oneRow = MiniFrameSizeFor(LayoutRows(items, Metrics()).size).cx;
    struct Case {
        const char* what;
        // Here own and want are widths of the bar with its borders, while frame also counts the
        // floating frame's edges. INT_MAX stands for no limit on the row.
        int own, frame, want;
    } cases[] = {
        {"room for the row: its own", INT_MAX, oneRow, INT_MAX},
        {"a user's narrower width stays", 2 + 96 + 4, 2 + 96 + 4 + 4, 2 + 96 + 4},
        {"one pixel short: wraps within the frame", INT_MAX, oneRow - 1, oneRow - 1 - 2 * kMiniFrameEdge},
        {"a user's rows too wide for the frame", 2 + 136 + 4, 100, 100 - 2 * kMiniFrameEdge},
    };
    for (const Case& c : cases) {
        const int got = RowWidthInFrame(items, Metrics(), c.own, c.frame);
        EXPECT_EQ(got, c.want) << c.what;
        // Laid out at that width, the floating frame fits the frame wherever the bar can.
        const int outer = MiniFrameSizeFor(LayoutRows(items, Metrics(), got).size).cx;
        // The frame may come out narrower than allowed, since a row ends at a whole item: one
        // pixel short of 178, the bar breaks at its separator and needs only 2 + 96 + 4 + 4 = 106.
        EXPECT_LE(outer, c.frame) << c.what;
    }
}

TEST(ToolbarLayout, ARowNeverEndsRightAfterAControl) {
    std::vector<ToolItem> items = {Button(1), Control(2, 40, 20), Button(3)};
    // The 80 pixels hold the button and the control (72) but not the last button. A break there
    // would come right after the control, so it moves back to the first button and the control
    // opens the second row.
    const ToolLayout l = LayoutRows(items, Metrics(), 2 + 80 + 4);
    EXPECT_TRUE(l.places[0].wrap);
    EXPECT_FALSE(l.places[1].wrap);
    EXPECT_EQ(l.places[1].rect.top, l.places[2].rect.top);
    EXPECT_EQ(l.places[1].rect.left, 2);
}

TEST(ToolbarLayout, ColumnsHideControlsUnlessTold) {
    ToolMetrics m = Metrics();
    ToolLayout l = LayoutColumn(Bar(), m);
    EXPECT_FALSE(l.places[7].controlShown);
    // A control left out of a column still has its entry, but with no width, so it cannot widen
    // the column.
    EXPECT_EQ(l.places[7].rect.right - l.places[7].rect.left, 0);
    // Four buttons in a column and the separator's gap of 8.
    EXPECT_EQ(l.rows, 4);
    EXPECT_EQ(l.size.cy, 3 + 4 * 28 + 8 + 5);
    EXPECT_EQ(l.size.cx, 2 + 32 + 4);
    m.hideControlsWhenVertical = false;
    l = LayoutColumn(Bar(), m);
    EXPECT_TRUE(l.places[7].controlShown);
    EXPECT_EQ(l.size.cx, 2 + 100 + 4);
    // Once controls are allowed, the four of them take rows beside the four buttons. The separator
    // is a gap and counts as no row, and the 100 wide combo sets the width.
    EXPECT_EQ(l.rows, 8);
}

TEST(ToolbarLayout, FloatingHeightFindsTheNarrowestRows) {
    // Ten equal buttons make the row count depend on the width alone: two rows need at least five
    // buttons, 160 pixels, in each.
    std::vector<ToolItem> items(10, Button(1));
    const ToolMetrics m = Metrics();
    // Two rows fit in 3 + 56 + 5: five buttons a row.
    ToolLayout l = LayoutForHeight(items, m, 64);
    EXPECT_EQ(l.rows, 2);
    EXPECT_EQ(l.size.cx, 2 + 160 + 4);
    // Lower than one row: one row all the same.
    l = LayoutForHeight(items, m, 10);
    EXPECT_EQ(l.rows, 1);
    // Very tall: one button a row.
    l = LayoutForHeight(items, m, 1000);
    EXPECT_EQ(l.rows, 10);
}

TEST(ToolbarLayout, DragHandleIsTheHandleAndItsSpacer) {
    const std::vector<ToolItem> bar = Bar();
    const ToolLayout l = LayoutRows(bar, Metrics());
    EXPECT_TRUE(InDragHandle(bar, l, 2, 10));
    // The handle covers x 2 to 33 and the spacer 34 to 38, so 38 is the last pixel that drags and
    // 39 belongs to the close button. In height the slots end before 31.
    EXPECT_TRUE(InDragHandle(bar, l, 38, 30));
    EXPECT_FALSE(InDragHandle(bar, l, 39, 10));
    EXPECT_FALSE(InDragHandle(bar, l, 10, 31));
    // A button right after the handle stays a button.
    const std::vector<ToolItem> plain = {Control(kDragHandleId, 9, 21), Button(1)};
    const ToolLayout p = LayoutRows(plain, Metrics());
    EXPECT_TRUE(InDragHandle(plain, p, 5, 5));
    EXPECT_FALSE(InDragHandle(plain, p, 12, 5));
    // An empty bar has no first item to look at and must simply answer no.
    EXPECT_FALSE(InDragHandle({}, LayoutRows({}, Metrics()), 5, 5));
}

TEST(MiniFrame, EdgesAndCorners) {
    struct Case {
        int x, y;
        FrameHit want;
    };
    // In a 100 x 40 frame the edges are two pixels thick, and a corner reaches five pixels along
    // each edge: on the right edge y = 4 is still the corner and y = 5 the side. Points outside
    // the frame count as client.
    const Case table[] = {
        {99, 4, FrameHit::TopRight},   {99, 5, FrameHit::Right},     {98, 35, FrameHit::BottomRight},
        {0, 0, FrameHit::TopLeft},     {1, 20, FrameHit::Left},      {0, 39, FrameHit::BottomLeft},
        {4, 38, FrameHit::BottomLeft}, {5, 39, FrameHit::Bottom},    {95, 38, FrameHit::BottomRight},
        {50, 1, FrameHit::Top},        {50, 2, FrameHit::Client},    {97, 20, FrameHit::Client},
        {100, 20, FrameHit::Client},   {-1, 20, FrameHit::Client},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(MiniFrameHitTest(100, 40, c.x, c.y), c.want);
    }
    EXPECT_EQ(MiniFrameSizeFor({292, 36}), (ToolSize{296, 40}));
}

TEST(MiniFrame, ViewKeys) {
    for (int vk : {13, 32, 33, 34, 35, 36, 37, 38, 39, 40}) EXPECT_TRUE(IsViewKey(vk)) << vk;
    // 12, 14, 31 and 41 lie just outside the accepted codes and pin both ends of the range.
    for (int vk : {0, 9, 12, 14, 31, 41, 45, 46, 65}) EXPECT_FALSE(IsViewKey(vk)) << vk;
}

TEST(ToolbarCustomise, ContextMenuRule) {
    EXPECT_EQ(ContextMenuAction(false, 5, 5), ToolbarMenuAction::Nothing);
    // Both numbers must be non-zero before the bar offers its own menu; with either at zero the
    // press is left to the default handling.
    EXPECT_EQ(ContextMenuAction(true, 5, 0), ToolbarMenuAction::Default);
    EXPECT_EQ(ContextMenuAction(true, 0, 5), ToolbarMenuAction::Default);
    EXPECT_EQ(ContextMenuAction(true, 3, 5), ToolbarMenuAction::BarMenu);
}

TEST(ToolbarCustomise, DeleteResetAndText) {
    // Command 0 with the flag set is how Separator() above builds its item, and that may go. The
    // same flag with a real command, as Control() builds it, must stay.
    EXPECT_TRUE(MayDeleteButton(0, true));
    EXPECT_TRUE(MayDeleteButton(5, false));
    EXPECT_FALSE(MayDeleteButton(5, true));

    std::vector<ToolButtonDesc> d(4);
    for (int i = 0; i < 4; ++i) d[i].command = 100 + i;
    d[1].shownByDefault = false;
    std::vector<int> got;
    for (const ToolButtonDesc& b : DefaultButtons(d)) got.push_back(b.command);
    // The default set keeps the order of the descriptors and only leaves out those not shown by
    // default.
    EXPECT_EQ(got, (std::vector<int>{100, 102, 103}));

    struct Case {
        int option;
        bool hasText, selective, labelled, right;
    };
    // Plain labels need only a text, whatever the selective flag says; the selective option needs
    // both the text and the flag. The last column counts only in rows that are labelled.
    const Case table[] = {
        {kTextLabels, true, false, true, false},         {kTextLabels, false, true, false, false},
        {kTextSelectiveRight, true, true, true, true},   {kTextSelectiveRight, true, false, false, true},
        {kTextSelectiveRight, false, true, false, true}, {kTextNone, true, true, false, false},
    };
    for (const Case& c : table) {
        const ButtonText t = TextForOption(c.option, c.hasText, c.selective);
        EXPECT_EQ(t.labelled, c.labelled) << c.option << c.hasText << c.selective;
        if (t.labelled) {
            EXPECT_EQ(t.rightOfImage, c.right);
        }
    }
}

TEST(ToolbarCustomise, StateBlock) {
    // The 0 among the commands has to survive the round trip in its place.
    const ToolbarState state{kIconLarge, kTextSelectiveRight, {32810, 0, 57601}};
    const std::vector<uint8_t> block = EncodeToolbarState(state);
    // Two options of four bytes each, then four bytes for each of the three commands. The size is
    // asserted first because the lines below index into the block.
    ASSERT_EQ(block.size(), 8u + 12u);
    // The 1 in the first byte of each option shows that numbers are stored low byte first.
    EXPECT_EQ(block[0], 1);  // icon option first
    EXPECT_EQ(block[4], 1);
    auto back = DecodeToolbarState(block);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->iconOption, kIconLarge);
    EXPECT_EQ(back->textOption, kTextSelectiveRight);
    EXPECT_EQ(back->commands, state.commands);

    EXPECT_FALSE(DecodeToolbarState({1, 0, 0}));
    std::vector<uint8_t> partial = block;
    // 19 bytes leave the last command incomplete: the whole block is refused, not cut down to two
    // commands.
    partial.pop_back();
    EXPECT_FALSE(DecodeToolbarState(partial));
    std::vector<uint8_t> badOption = block;
    // The low byte of the text option becomes 7, which is no known option, so the length alone
    // does not make a block valid.
    badOption[4] = 7;
    EXPECT_FALSE(DecodeToolbarState(badOption));
    EXPECT_EQ(ToolbarStateSection(3), "ToolBarEx3");
}

TEST(ToolbarCustomise, PicturesTakeTheButtonColours) {
    gfx::Image strip = gfx::Image::create(4, 1).value();
    const uint32_t in[] = {0x000000, 0x808080, 0xC0C0C0, 0x123456};
    for (int x = 0; x < 4; ++x) strip.set_pixel(x, 0, 0xFF000000u | in[x]);
    // The first three colours replace black, mid grey and light grey. A pixel of another colour,
    // like 0x123456, passes through unchanged.
    MapToolbarColours(strip, {0x010101, 0x020202, 0xEFEFEF, 0x040404});
    const uint32_t want[] = {0x010101, 0x020202, 0xEFEFEF, 0x123456};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(gfx::rgb_of(strip.pixel(x, 0)), want[x]) << x;

    gfx::Image source = gfx::Image::create(32, 15).value();
    source.fill(0xFF808080u);
    // Two pictures of 16 x 15 become two of 24 x 24, so the strip is 48 wide. The pixel probed at
    // x = 30 lies in the second picture, and its grey has become the second colour.
    const gfx::Image large = ToolbarStrip(source, 2, kLargeIcon, {0, 0x0000FF, 0, 0});
    ASSERT_EQ(large.width(), 48);
    ASSERT_EQ(large.height(), 24);
    EXPECT_EQ(gfx::rgb_of(large.pixel(30, 12)), 0x0000FFu);
    EXPECT_TRUE(ToolbarStrip(gfx::Image(), 2, kSmallIcon, {}).empty());
}

}  // namespace

namespace {

TEST(ToolbarDocking, TrackingShapesHoldTheCursor) {
    EXPECT_EQ(ShiftToHold({10, 10, 20, 20}, {15, 15}), (RECT{10, 10, 20, 20}));
    // Right and bottom are exclusive: to hold x = 25 the right side must be 26, a shift of 6,
    // while the top only moves up to 5. The size never changes.
    EXPECT_EQ(ShiftToHold({10, 10, 20, 20}, {25, 5}), (RECT{16, 5, 26, 15}));
    EXPECT_EQ(ShiftToHold({10, 10, 20, 20}, {2, 20}), (RECT{2, 11, 12, 21}));

    std::vector<ToolItem> items(6, Button(1));
    const ToolMetrics m = Metrics();
    // Cursor far right of the origin: every shape is pulled along to hold it.
    const DockTrackRects r = TrackRects(items, m, {100, 100}, {300, 110}, 2 + 64 + 4 + 4);
    // One row is 6 x 32 + 6 wide, ending at 298: moved 3 pixels right.
    EXPECT_EQ(r.horizontal, (RECT{103, 100, 301, 136}));
    EXPECT_EQ(r.vertical.right, 301);
    EXPECT_EQ(r.vertical.bottom - r.vertical.top, 3 + 6 * 28 + 5);
    // The single floating row is the docked row of 198 plus the frame's 4 pixels.
    EXPECT_EQ(r.floatingRow.right - r.floatingRow.left, 202);
    EXPECT_EQ(r.floating.bottom - r.floating.top, 3 + 3 * 28 + 5 + 4);
    for (const RECT& rc : {r.horizontal, r.vertical, r.floatingRow, r.floating})
        EXPECT_TRUE(300 >= rc.left && 300 < rc.right && 110 >= rc.top && 110 < rc.bottom);
}

}  // namespace
