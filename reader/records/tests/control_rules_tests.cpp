// The small controls' rules without a window: the page edit's texts and input check, and the
// text progress bar's messages and arithmetic.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "reader/records/control_rules.h"

namespace {

// Pages count from 0, so page 4 of 9 reads "5/9". Beyond either end the text is empty and a string
// id takes its place; right-to-left swaps the ids, page -1 giving 61484 normally and 61485 with
// rtl. In mode 1 the total matters too: with rtl, page 5 reads "5/10" of ten but "4/9" of nine.
TEST(PageEdit, Texts) {
    struct Case {
        int page, total, mode;
        bool rtl;
        int id;
        const char* text;
    } cases[] = {
        {0, 10, 0, false, 0, "1/10"},          {-1, 10, 0, false, 61484, ""},
        {11, 10, 0, false, 61485, ""},          {10, 10, 1, false, 61485, ""},
        {9, 9, 1, false, 61487, ""},            {9, 9, 0, false, 61485, ""},
        {4, 9, 0, false, 0, "5/9"},             {-1, 10, 0, true, 61485, ""},
        {10, 10, 0, true, 61484, ""},           {1, 9, 1, true, 61487, ""},
        {5, 10, 1, true, 0, "5/10"},            {5, 9, 1, true, 0, "4/9"},
        {5, 9, 0, true, 0, "6/9"},              {0, 10, 1, true, 0, "1/10"},
    };
    for (const Case& c : cases) {
        PageEditText t = PageEditTextFor(c.page, c.total, c.mode, c.rtl);
        EXPECT_EQ(t.stringId, c.id) << c.page << "/" << c.total << " mode " << c.mode << " rtl " << c.rtl;
        EXPECT_EQ(t.text, c.text) << c.page << "/" << c.total << " mode " << c.mode << " rtl " << c.rtl;
    }
}

TEST(PageEdit, Input) {
    // Empty input counts as 0, but a sign, a space or a letter is refused. The largest number
    // taken is 2147483647; the twenty-digit row would overflow even 64 bits and must be refused,
    // not wrapped.
    struct Case {
        const char* text;
        bool ok;
        long number;
    } cases[] = {
        {"12", true, 12}, {"", true, 0},          {"12a", false, 0},         {"-3", false, 0},
        {" 4", false, 0}, {"2147483647", true, 2147483647}, {"2147483648", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        PageInput in = ParsePageInput(c.text);
        EXPECT_EQ(in.ok, c.ok) << c.text;
        // The number in a refused row is only a filler and isn't compared.
        if (c.ok) {
            EXPECT_EQ(in.number, c.number) << c.text;
        }
    }
}

TEST(TextProgress, MessagesAndArithmetic) {
    // One model runs through all the steps, so each expected value rests on the calls before it.
    CTextProgressModel p;
    bool repaint = false;
    // Setting a position returns the one before it. Half of the starting range fills 100 of the
    // 200 pixels.
    EXPECT_EQ(p.Handle(PBM_SETPOS, 50, 0, nullptr, 200, &repaint), 0);
    EXPECT_TRUE(repaint);
    EXPECT_EQ(p.FilledWidth(200), 100);
    EXPECT_EQ(p.BarText(), "50%");
    // Cleared first, or the true left by the previous call would hide a missing check.
    repaint = false;
    EXPECT_EQ(p.Handle(PBM_SETPOS, 50, 0, nullptr, 200, &repaint), 50);
    EXPECT_FALSE(repaint) << "same width: no repaint";
    EXPECT_EQ(p.Handle(PBM_SETPOS, 10, 0, nullptr, -1, nullptr), -1) << "no window";
    p.Handle(PBM_SETPOS, 20, 0, nullptr, 200, nullptr);
    // Returns the former step, 1. The step call then returns the old position 20 and moves to 30,
    // and the delta of 5 makes it 35.
    EXPECT_EQ(p.Handle(PBM_SETSTEP, 10, 0, nullptr, 200, nullptr), 1);
    EXPECT_EQ(p.Handle(PBM_STEPIT, 0, 0, nullptr, 200, nullptr), 20);
    EXPECT_EQ(p.Handle(PBM_GETPOS, 0, 0, nullptr, 200, nullptr), 30);
    p.Handle(PBM_DELTAPOS, 5, 0, nullptr, 200, nullptr);
    EXPECT_EQ(p.Pos(), 35);
    // The low half of the value is the lower limit and the high half the upper one, so this sets
    // 100 to 300.
    p.Handle(PBM_SETRANGE, 0, (300 << 16) | 100, nullptr, 200, nullptr);
    CTextProgressModel::Range range;
    // A first argument of 1 asks for the lower limit, 0 for the upper; the range pointer may be
    // null.
    EXPECT_EQ(p.Handle(PBM_GETRANGE, 1, 0, &range, 200, nullptr), 100);
    EXPECT_EQ(p.Handle(PBM_GETRANGE, 0, 0, nullptr, 200, nullptr), 300);
    EXPECT_EQ(range.low, 100);
    EXPECT_EQ(range.high, 300);
    // Empty and reversed ranges: nothing painted, no division.
    for (auto [lo, hi] : {std::pair {0, 0}, std::pair {50, 10}}) {
        p.Handle(PBM_SETRANGE32, lo, hi, nullptr, 200, nullptr);
        EXPECT_FALSE(p.Paints());
        p.Handle(PBM_SETPOS, 70, 0, nullptr, 200, nullptr);
        EXPECT_EQ(p.FilledWidth(200), 0);
        EXPECT_EQ(p.BarText(), "0%");
    }
    // Positions outside the range stay inside the bar.
    p.Handle(PBM_SETRANGE32, 0, 100, nullptr, 200, nullptr);
    // 150 in a range of 0 to 100 fills the 200 pixels and no more, and -10 fills none.
    p.Handle(PBM_SETPOS, 150, 0, nullptr, 200, nullptr);
    EXPECT_EQ(p.FilledWidth(200), 200);
    p.Handle(PBM_SETPOS, -10, 0, nullptr, 200, nullptr);
    EXPECT_EQ(p.FilledWidth(200), 0);
    // Text, colours, alignment.
    EXPECT_TRUE(p.SetText("Saving"));
    EXPECT_EQ(p.BarText(), "Saving");
    EXPECT_FALSE(p.SetText("Saving"));
    EXPECT_EQ(p.Handle(PBM_SETTEXTCOLOUR, 0, 0x112233, nullptr, 200, nullptr), static_cast<long>(CLR_DEFAULT));
    EXPECT_EQ(p.SetBarColour(0x445566), 0x32536Cu);
    EXPECT_FALSE(p.SetTextAlign(3));
    EXPECT_TRUE(p.SetTextAlign(2));
    EXPECT_EQ(p.TextAlign(), 2);
    repaint = false;
    p.Handle(PBM_SHOWTEXT, 0, 0, nullptr, 200, &repaint);
    EXPECT_TRUE(repaint);
    EXPECT_FALSE(p.ShowText());
}

}  // namespace
