// Where a page of its own shape shows in its slot, and the mapping of stored coordinates
// (slot units) to the screen and back.
#include <gtest/gtest.h>

#include "reader/records/page_geometry.h"

TEST(PageFit, PagesOfAnotherShapeAreFittedAndCentredInTheirSlot) {
    struct Case {
        const char* name;
        ViewRect slot;
        int pageW, pageH;
        ViewRect shown;
    };
    const ViewRect portrait{100, 50, 600, 800};
    for (const Case& c : {
             Case{"the same size", portrait, 600, 800, portrait},
             Case{"the same shape, larger", portrait, 2400, 3200, portrait},
             Case{"a pixel off the shape", portrait, 601, 800, portrait},
             Case{"landscape in portrait", portrait, 800, 600, ViewRect{100, 225, 600, 450}},
             Case{"square in portrait", portrait, 1000, 1000, ViewRect{100, 150, 600, 600}},
             Case{"tall and narrow in portrait", portrait, 300, 800, ViewRect{250, 50, 300, 800}},
             Case{"portrait in landscape", ViewRect{0, 0, 800, 600}, 600, 800, ViewRect{175, 0, 450, 600}},
             Case{"size unknown", portrait, 0, 0, portrait},
             Case{"negative size", portrait, -800, 600, portrait},
             Case{"empty slot", ViewRect{10, 10, 0, 0}, 800, 600, ViewRect{10, 10, 0, 0}},
             Case{"very wide page keeps a pixel", ViewRect{0, 0, 100, 100}, 100000, 1, ViewRect{0, 49, 100, 1}},
         }) {
        SCOPED_TRACE(c.name);
        const PageFit fit(c.slot, c.pageW, c.pageH);
        EXPECT_EQ(fit.Slot(), c.slot);
        EXPECT_EQ(fit.Shown(), c.shown);
        EXPECT_EQ(fit.FillsSlot(), c.shown == c.slot);
    }
}

TEST(PageFit, StoredPointsMapOntoTheShownPageAndBack) {
    const ViewRect slot{100, 50, 600, 800};
    // Identity: a page of the slot's shape maps every point onto itself, even outside it.
    const PageFit same(slot, 600, 800);
    for (int v : {-20, 100, 333, 700, 1000}) {
        EXPECT_EQ(same.ShownX(v), v);
        EXPECT_EQ(same.ShownY(v), v);
        EXPECT_EQ(same.SlotX(v), v);
        EXPECT_EQ(same.SlotY(v), v);
    }
    EXPECT_EQ(same.ShownRect(ViewRect{120, 70, 33, 44}), (ViewRect{120, 70, 33, 44}));

    // A landscape page shows at 600 x 450 from y 225: the slot's corners land on its corners,
    // its middle on its middle, a quarter of the way down on a quarter of the way down.
    const PageFit landscape(slot, 800, 600);
    struct Point {
        int slotX, slotY, shownX, shownY;
    };
    for (const Point& p : {Point{100, 50, 100, 225}, Point{700, 850, 700, 675}, Point{400, 450, 400, 450},
                           Point{250, 250, 250, 338}}) {
        SCOPED_TRACE(testing::Message() << p.slotX << "," << p.slotY);
        EXPECT_EQ(landscape.ShownX(p.slotX), p.shownX);
        EXPECT_EQ(landscape.ShownY(p.slotY), p.shownY);
        // And back, within the rounding of one screen pixel.
        EXPECT_NEAR(landscape.SlotX(p.shownX), p.slotX, 1);
        EXPECT_NEAR(landscape.SlotY(p.shownY), p.slotY, 2);
    }
    // A word laid out 80 x 40 half way down the slot: the same share of the page, as high as the page is squeezed.
    EXPECT_EQ(landscape.ShownRect(ViewRect{300, 450, 80, 40}), (ViewRect{300, 450, 80, 23}));

    // A square page in a landscape slot: squeezed across, not down.
    const PageFit square(ViewRect{0, 0, 800, 600}, 500, 500);
    EXPECT_EQ(square.Shown(), (ViewRect{100, 0, 600, 600}));
    EXPECT_EQ(square.ShownX(400), 400);
    EXPECT_EQ(square.ShownX(0), 100);
    EXPECT_EQ(square.ShownX(800), 700);
    EXPECT_EQ(square.ShownY(300), 300);
    EXPECT_EQ(square.SlotX(100), 0);
    EXPECT_EQ(square.SlotX(700), 800);
}

// Slots are the first page's size zoomed; a slot of another shape (a zoom step, rounding)
// keeps a page of the first page's shape filling it; another page keeps its own shape.
TEST(PageFit, TheShareIsTakenOfTheLaidOutPage) {
    const ViewRect slot{0, 0, 500, 800};  // laid out for 600 x 800, drawn narrower
    EXPECT_TRUE(PageFit(slot, 600, 800, 600, 800).FillsSlot());
    EXPECT_TRUE(PageFit(slot, 1200, 1600, 600, 800).FillsSlot());
    EXPECT_FALSE(PageFit(slot, 600, 800).FillsSlot());  // against the slot's own shape
    EXPECT_EQ(PageFit(slot, 800, 600, 600, 800).Shown(), (ViewRect{0, 212, 500, 375}));
    // A slot rounded to 514 x 686 (not quite 3:4): a 16:10 page shows 514 x 321, its own shape.
    EXPECT_EQ(PageFit(ViewRect{0, 0, 514, 686}, 640, 400, 300, 400).Shown(), (ViewRect{0, 182, 514, 321}));
    // Without a layout size, the slot's own shape.
    EXPECT_EQ(PageFit(ViewRect{0, 0, 600, 800}, 800, 600, 0, 0).Shown(), (ViewRect{0, 175, 600, 450}));
}
