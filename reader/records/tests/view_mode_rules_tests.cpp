// What activating a document's frame changes, the view-mode radio items, the page-turn texts
// and the child rectangle kept at close.
#include <gtest/gtest.h>

#include "reader/records/view_mode_rules.h"

namespace {

using Slider = ActivationPlan::SliderDocument;

// Modes 6, 7 and 8 appear with field 12 both on and off: the field decides whether the slider
// shows, while the slider's document follows from the mode alone. Mode 9 also appears twice, and
// there the field changes nothing. The button column must agree with
// CViewModeToolBarState::SlotOfMode, and the menu column with that toolbar's command table: mode 4
// gives slot 3 and 32774 in both.
TEST(ActivationPlan, FollowsTheModeTable) {
    struct Case {
        int mode;
        bool field12;
        bool slider;
        Slider sliderDoc;
        bool nonPage, menusPageView, historyForce;
        int button, menu;
    } cases[] = {
        {1, true, false, Slider::None, false, true, false, 1, 32773},
        {3, true, false, Slider::None, false, true, false, 0, 32772},
        {4, true, false, Slider::None, false, true, true, 3, 32774},
        {5, false, false, Slider::None, false, true, true, 2, 32775},
        {6, true, true, Slider::ScreenPages, true, false, true, 5, 32899},
        {6, false, false, Slider::ScreenPages, true, false, true, 5, 32899},
        {7, true, true, Slider::ScreenPages, true, false, true, 6, 32900},
        {7, false, false, Slider::ScreenPages, true, false, true, 6, 32900},
        {8, true, true, Slider::BookPages, true, false, true, 7, 32776},
        {8, false, false, Slider::BookPages, true, false, true, 7, 32776},
        {9, true, false, Slider::None, true, false, true, 4, 32902},
        {9, false, false, Slider::None, true, false, true, 4, 32902},
    };
    for (const Case& c : cases) {
        const ActivationPlan plan = PlanActivation(c.mode, true, true, true, c.field12);
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " field 12 " << c.field12);
        EXPECT_TRUE(plan.hasRow);
        EXPECT_EQ(plan.showSlider, c.slider);
        EXPECT_EQ(plan.sliderDocument, c.sliderDoc);
        EXPECT_EQ(plan.nonPage, c.nonPage);
        EXPECT_EQ(plan.menusPageView, c.menusPageView);
        EXPECT_EQ(plan.historyWhich, 2);
        EXPECT_EQ(plan.historyForce, c.historyForce);
        EXPECT_TRUE(plan.showPage);
        EXPECT_EQ(plan.viewModeButton, c.button);
        EXPECT_EQ(plan.viewModeMenuItem, c.menu);
    }
}

// The second and third arguments must both be true for the reflow buttons to be enabled. A false
// fourth argument turns on right-to-left navigation.
TEST(ActivationPlan, ReflowButtonsDirectionAndBadModes) {
    EXPECT_TRUE(PlanActivation(1, true, true, true, false).enableReflowButtons);
    EXPECT_FALSE(PlanActivation(1, true, false, true, false).enableReflowButtons);
    EXPECT_FALSE(PlanActivation(1, false, true, true, false).enableReflowButtons);
    EXPECT_FALSE(PlanActivation(3, true, true, true, false).navigationRightToLeft);
    EXPECT_TRUE(PlanActivation(3, true, true, false, false).navigationRightToLeft);
    // These modes have no row, so no button (-1) and no menu item (0) is chosen. Mode 2 still asks
    // for the page to be shown, which is why showPage is compared with the mode rather than with
    // false.
    for (int mode : {0, 2, 10, -1}) {
        const ActivationPlan plan = PlanActivation(mode, true, true, true, true);
        EXPECT_FALSE(plan.hasRow) << mode;
        EXPECT_EQ(plan.viewModeButton, -1) << mode;
        EXPECT_EQ(plan.viewModeMenuItem, 0) << mode;
        EXPECT_EQ(plan.showPage, mode == 2) << mode;
    }
}

// Mode to menu command and back must give the same mode. A command that selects no view mode gives
// 0, which is itself not a usable mode.
TEST(ViewModeRules, CommandsAndNavigationTexts) {
    for (int mode : {1, 3, 4, 5, 6, 7, 8, 9}) EXPECT_EQ(ViewModeOfCommand(ViewModeMenuItem(mode)), mode);
    EXPECT_EQ(ViewModeOfCommand(32791), 0);
    // Right-to-left order swaps the outer menu texts only in modes 1, 5 and 9: 61663 and 61666
    // change places. Modes 3 and 8 keep the left-to-right texts even for a right-to-left book.
    // Modes 0 and 2 report no change and leave the ids at 0, so a caller has to look at changed
    // before using them.
    struct Case {
        int mode;
        bool rtl;
        bool changed;
        int first, last, tipFirst;
    } cases[] = {
        {1, true, true, 61666, 61663, 61674}, {5, true, true, 61666, 61663, 61674}, {9, true, true, 61666, 61663, 61674},
        {1, false, true, 61663, 61666, 61671}, {9, false, true, 61663, 61666, 61671},
        {3, true, true, 61663, 61666, 61671},  {8, true, true, 61663, 61666, 61671},
        {2, false, false, 0, 0, 0},            {0, true, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const NavigationTexts t = NavigationTextsFor(c.mode, c.rtl);
        EXPECT_EQ(t.changed, c.changed) << c.mode << " " << c.rtl;
        EXPECT_EQ(t.menu[0], c.first) << c.mode << " " << c.rtl;
        EXPECT_EQ(t.menu[3], c.last) << c.mode << " " << c.rtl;
        EXPECT_EQ(t.tooltips[0], c.tipFirst) << c.mode << " " << c.rtl;
    }
}

// A top of 100 loses 46 and the bottom moves with it, 400 to 354, so the height stays 300. Tops of
// 46, 30 and -5 are kept as they are, and left and right do not move in these cases.
TEST(ViewModeRules, StoredChildRectangle) {
    const RECT cases[][2] = {
        {{0, 30, 500, 400}, {0, 30, 500, 400}},
        {{0, 46, 500, 400}, {0, 46, 500, 400}},
        {{10, 100, 500, 400}, {10, 54, 500, 354}},
        {{0, -5, 500, 400}, {0, -5, 500, 400}},
    };
    for (const auto& c : cases) EXPECT_EQ(StoredChildRect(c[0]), c[1]) << c[0].top;
}

}  // namespace
