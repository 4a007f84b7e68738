// The toolbars' check groups, page buttons, page texts and tooltips, without windows.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "reader/records/control_rules.h"
#include "reader/records/toolbar_state.h"

namespace {

std::string CheckedSlots(const CMainToolBarState& bar) {
    std::string out;
    for (int i = 0; i < CMainToolBarState::kSlots; ++i)
        if (bar.Checked(i)) out += std::to_string(i) + " ";
    return out;
}

TEST(MainToolBarState, CheckGroups) {
    struct Case {
        std::vector<int> checks;
        std::string expected;
    } cases[] = {
        {{1}, "1 "},
        {{1, 11}, "11 "},
        {{11, 15}, "15 "},                 // the pen stands in the tool group
        {{13, 4}, "4 13 "},                // text fit leaves the tools alone
        {{4, 5}, "5 "},
        {{5, 4}, "4 "},
        {{20, 2}, "2 20 "},                // search is checked alone
        {{17, 20, 6}, "20 "},              // a slot outside the groups clears the radio group only
        {{3, 4, 18}, "4 "},
        {{12, -1, 26}, "12 "},             // out of range: nothing
    };
    for (const Case& c : cases) {
        CMainToolBarState bar;
        for (int slot : c.checks) bar.CheckButton(slot);
        EXPECT_EQ(CheckedSlots(bar), c.expected) << c.checks.front();
    }
}

TEST(MainToolBarState, UncheckAndAskOnlyTheirSlots) {
    CMainToolBarState bar;
    bar.CheckButton(2);
    bar.UncheckButton(2);  // pointer modes cannot be unchecked this way
    EXPECT_TRUE(bar.Checked(2));
    EXPECT_FALSE(bar.IsButtonChecked(2));  // nor asked
    for (int slot : {11, 12, 13, 14, 15, 16}) {
        bar.CheckButton(slot);
        EXPECT_TRUE(bar.IsButtonChecked(slot)) << slot;
        bar.UncheckButton(slot);
        EXPECT_FALSE(bar.IsButtonChecked(slot)) << slot;
    }
    bar.CheckButton(17);
    EXPECT_FALSE(bar.IsButtonChecked(17));
    bar.UncheckButton(17);
    EXPECT_FALSE(bar.Checked(17));
    bar.CheckButton(20);
    EXPECT_TRUE(bar.IsButtonChecked(20));
}

// A German number locale, made in the test's own folder when the system has none.
bool UseGermanNumbers() {
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return true;
    const char* state = std::getenv("QUORVANE_STATE_DIR");
    const std::string folder = std::string(state ? state : "/tmp") + "/locales";
    const std::string make = "mkdir -p '" + folder + "' && localedef -i de_DE -f UTF-8 '" + folder +
                             "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return false;
    setenv("LOCPATH", folder.c_str(), 1);
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

// The zoom box reads the same under a locale with a decimal comma, and refuses what is no
// usable zoom.
TEST(MainToolBarState, ZoomTextUnderAGermanLocale) {
    ASSERT_TRUE(UseGermanNumbers()) << "no de_DE locale could be made";
    ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
    const std::pair<const char*, float> cases[] = {
        {"150%", 150.f}, {"12.5%", 12.5f}, {" 75 % ", 75.f}, {"%75", 75.f}, {"100", 100.f},
        {"abc", 0.f},    {"0", 0.f},        {"-50", 0.f},    {"inf", 0.f},  {"nan", 0.f},
        {"1e40", 0.f},   {"", 0.f},         {"%", 0.f},      {"12,5", 0.f}, {"150%%", 0.f},
        {"50abc", 0.f},
    };
    for (auto [text, value] : cases) EXPECT_FLOAT_EQ(CMainToolBarState::ZoomValueOf(text), value) << text;
    CMainToolBarState bar;
    bar.SetZoomText("150%");
    EXPECT_FLOAT_EQ(bar.GetZoomValue() * 0.01f, 1.5f);
    std::setlocale(LC_NUMERIC, "C");
}

TEST(MainToolBarState, PenZoomColourAndTooltip) {
    CMainToolBarState bar;
    EXPECT_EQ(bar.PenWidth(), 1);
    const int widths[][2] = {{32839, 1}, {32840, 3}, {32841, 5}, {32842, 10}};
    for (auto [command, width] : widths) {
        bar.CheckButton(11);
        EXPECT_EQ(bar.SelectPenCommand(command), width);
        EXPECT_EQ(bar.PenWidth(), width);
        EXPECT_EQ(bar.PenMenuItem(), command - 32839);
        EXPECT_TRUE(bar.IsButtonChecked(15));
        EXPECT_FALSE(bar.IsButtonChecked(11));
    }
    EXPECT_EQ(bar.SelectPenCommand(32843), 0);
    EXPECT_EQ(bar.PenWidth(), 10);

    const std::pair<const char*, float> zooms[] = {{"150%", 150.f}, {"abc", 0.f}, {"", 0.f}, {"%75", 75.f}, {"12.5%", 12.5f}};
    for (auto [text, value] : zooms) EXPECT_FLOAT_EQ(CMainToolBarState::ZoomValueOf(text), value) << text;

    bar.EnableZoomBox(true);
    bar.SetZoomText("100%");
    bar.SetNonPageView(true);
    EXPECT_FALSE(bar.ZoomBoxEnabled());
    EXPECT_EQ(bar.ZoomText(), "");
    bar.SetNonPageView(false);
    EXPECT_TRUE(bar.ZoomBoxEnabled());

    bar.SetAnnotationColor(0x123456);
    EXPECT_EQ(bar.SwatchColours(true, 1).fill, 0x123456u);
    EXPECT_EQ(bar.SwatchColours(true, 1).frame, 0xB99D7Fu);
    EXPECT_EQ(bar.SwatchColours(false, 1).fill, 0xC8C8C8u);
    bar.SetNonPageView(true);
    EXPECT_EQ(bar.SwatchColours(true, 8).fill, 0xC8C8C8u);
    EXPECT_EQ(bar.SwatchColours(true, 9).fill, 0x123456u);

    EXPECT_EQ(bar.FullScreenTooltip(), 61474);
    bar.SetFullScreenTooltip(true);
    EXPECT_EQ(bar.FullScreenTooltip(), 61646);
    bar.SetFullScreenTooltip(false);
    EXPECT_EQ(bar.FullScreenTooltip(), 61474);
    EXPECT_EQ(CMainToolBarState::SlotOfCommand(32830), 15);
    EXPECT_EQ(CMainToolBarState::SlotOfCommand(0), -1);
}

std::string Buttons(const CPageToolBarState& bar) {
    std::string out;
    for (int i = 1; i <= 4; ++i) out += bar.IsButtonEnabled(i) ? '1' : '0';
    return out;
}

TEST(PageToolBarState, PageButtons) {
    struct Case {
        int page, total, mode;
        bool rtl;
        const char* expected;  // first, previous, next, last
    } cases[] = {
        {-1, 1, 3, false, "0011"},  // one page, single-page mode, on its cover: next and last stay
        {0, 1, 3, false, "1100"},   // on the page itself: back to the cover only
        {-1, 1, 7, false, "0000"},  // one page in a spread-like mode: all four
        {-1, 10, 1, false, "0011"},
        {0, 10, 8, false, "0011"},
        {0, 10, 3, false, "1111"},
        {9, 10, 3, false, "1100"},
        {9, 10, 4, false, "1111"},
        {10, 10, 1, false, "1100"},
        {9, 9, 1, false, "1111"},   // spread rounds 9 up to 10: page 9 is not past it
        {10, 10, 1, true, "1100"},
        {2, 1, 1, true, "1100"},    // past the end of a one-page book shown as a spread
        {1, 1, 3, true, "0000"},    // past the end of a single page
        {-1, 10, 1, true, "0011"},
        {9, 10, 8, true, "1100"},
        {5, 10, 5, true, "1111"},
    };
    for (const Case& c : cases) {
        CPageToolBarState bar;
        bar.UpdatePageButtons(c.page, c.total, c.mode, c.rtl);
        EXPECT_EQ(Buttons(bar), c.expected) << c.page << "/" << c.total << " mode " << c.mode << " rtl " << c.rtl;
    }
}

TEST(PageToolBarState, HistoryButtonsStartGreyedAndFollowDisable) {
    CPageToolBarState bar;
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(bar.IsButtonEnabled(i));
    bar.UpdatePageButtons(3, 10, 3, false);
    EXPECT_FALSE(bar.IsButtonEnabled(0));
    EXPECT_FALSE(bar.IsButtonEnabled(5));
    bar.DisableButton(0, false);
    EXPECT_TRUE(bar.IsButtonEnabled(0));
    bar.EnableButton(0, true);  // the same call: TRUE greys
    EXPECT_FALSE(bar.IsButtonEnabled(0));
    bar.DisableButton(6, false);
    EXPECT_FALSE(bar.IsButtonEnabled(6));
}

TEST(PageToolBarState, ShowPageTexts) {
    // Labels of a book whose printed numbers start at 3; page 0 has none.
    auto label = [](int page) { return page <= 1 ? 0 : page + 2; };
    struct Case {
        int page, total, mode;
        bool rtl;
        const char* label;
        int labelId;
        const char* pageText;
        int pageId;
    } cases[] = {
        {4, 10, 3, false, "7", 0, "5/10", 0},
        // A right-to-left book counts its own pages: single page 0 is its page 1.
        {0, 10, 3, true, "1", 0, "1/10", 0},
        {0, 10, 3, false, "1", 0, "1/10", 0},   // no label: the page edit's number
        {-1, 10, 3, false, "", IDS_PAGE_BEFORE_FIRST, "", IDS_PAGE_BEFORE_FIRST},
        // Its spread [2|3] shows book pages [8|7] and counts its later (left) page.
        {3, 10, 1, true, "10", 0, "8/10", 0},
        {9, 10, 1, true, "4", 0, "2/10", 0},    // the first spread [2|1]
        {11, 10, 1, true, "", IDS_PAGE_BEFORE_FIRST, "", IDS_PAGE_BEFORE_FIRST},  // the front cover
        {-1, 10, 1, true, "14", 0, "", IDS_PAGE_AFTER_LAST},  // the back cover
        {1, 9, 1, true, "12", 0, "", IDS_PAGE_BACK_COVER},    // [filler|9], as [9|filler] left to right
        {5, 9, 1, true, "8", 0, "6/9", 0},      // [4|5] of 9 shows book pages [6|5]
        {0, 10, 5, true, "12", 0, "10/10", 0},  // the strip's first view page is the book's last
    };
    for (const Case& c : cases) {
        CPageToolBarState bar;
        bar.ShowPage(c.page, c.total, c.mode, c.rtl, label);
        EXPECT_EQ(bar.LabelText(), c.label) << c.page << " rtl " << c.rtl;
        EXPECT_EQ(bar.LabelTextId(), c.labelId) << c.page;
        EXPECT_EQ(bar.PageText(), c.pageText) << c.page;
        EXPECT_EQ(bar.PageTextId(), c.pageId) << c.page;
    }
}

TEST(PageToolBarState, TooltipsAndGotoTargets) {
    CPageToolBarState bar;
    bar.UpdateDirectionTooltips(1, true);
    EXPECT_EQ(bar.ButtonTooltip(1), 61461);
    EXPECT_EQ(bar.ButtonTooltip(2), 61460);
    EXPECT_EQ(bar.ButtonTooltip(3), 61459);
    EXPECT_EQ(bar.ButtonTooltip(4), 61458);
    bar.UpdateDirectionTooltips(1, false);  // the next book runs left to right
    EXPECT_EQ(bar.ButtonTooltip(1), 61458);
    EXPECT_EQ(bar.ButtonTooltip(4), 61461);
    bar.UpdateDirectionTooltips(3, true);
    EXPECT_EQ(bar.ButtonTooltip(2), 61459);
    bar.SetButtonTooltip(2, 61672);
    EXPECT_EQ(bar.ButtonTooltip(2), 61672);

    auto physical = [](int label) { return label == 7 ? 5 : -999; };
    EXPECT_EQ(CPageToolBarState::GotoTarget(false, 7, physical), 6);
    EXPECT_EQ(CPageToolBarState::GotoTarget(true, 7, physical), 4);
    EXPECT_EQ(CPageToolBarState::GotoTarget(true, 8, physical), 7);
}

TEST(ViewModeToolBarState, SlotsAndReflowButtons) {
    const int slots[][2] = {{1, 1}, {3, 0}, {4, 3}, {5, 2}, {6, 5}, {7, 6}, {8, 7}, {9, 4}, {2, -1}, {0, -1}, {10, -1}};
    for (auto [mode, slot] : slots) EXPECT_EQ(CViewModeToolBarState::SlotOfMode(mode), slot) << mode;
    CViewModeToolBarState bar;
    EXPECT_EQ(bar.CheckedSlot(), -1);
    bar.CheckButton(5);
    bar.CheckButton(2);
    EXPECT_TRUE(bar.IsChecked(2));
    EXPECT_FALSE(bar.IsChecked(5));
    bar.CheckButton(9);
    EXPECT_EQ(bar.CheckedSlot(), 2);
    for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(bar.IsSlotEnabled(slot), slot < 5) << slot;
    bar.EnableReflowButtons(true);
    for (int slot = 0; slot < 8; ++slot) EXPECT_TRUE(bar.IsSlotEnabled(slot)) << slot;
    EXPECT_EQ(CViewModeToolBarState::SlotOfCommand(32776), 7);
}

}  // namespace
