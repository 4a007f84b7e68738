// The update dialog's figures and its progress bar's state, without windows.
#include <gtest/gtest.h>

#include <string>

#include "companions/common/text_progress_bar_core.h"
#include "companions/common/update_progress.h"

namespace {

// A bar core with a counter in place of a window. The repaint hook captures this, so a Bar must
// stay where it was built: a copy's hook would still count into the original. The hook is set
// before SetWindow, so a repaint asked for during the setup would be counted too.
struct Bar {
    TextProgressBarCore core;
    int repaints = 0;
    Bar(int width, int height = 20, bool vertical = false) {
        core.repaint = [this] { ++repaints; };
        core.SetWindow(true, width, height, vertical);
    }
};

TEST(TextProgressBar, FilledExtentSparesRepaints) {
    Bar bar(201);
    bar.core.SetRange32(0, 1000);
    // The steps run in order on one bar, so each oldPosition is the position before it. The extent
    // is width times position over range, rounded down: 201 * 500 / 1000 = 100.5 gives 100, 501
    // gives 100.7 and still 100, 505 gives 101.5 and so 101.
    struct Step {
        int position;
        int oldPosition;
        int extent;
        int repaints;  // so far
    } steps[] = {
        {500, 0, 100, 1},
        {501, 500, 100, 1},  // less than a pixel further: no repaint
        {505, 501, 101, 2},
        {1000, 505, 201, 3},
        {0, 1000, 0, 4},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(bar.core.SetPos(s.position), s.oldPosition) << s.position;
        EXPECT_EQ(bar.core.FilledExtent(), s.extent) << s.position;
        EXPECT_EQ(bar.repaints, s.repaints) << s.position;
    }
    // A resize forgets the extent, so the same position paints again.
    bar.core.Resized(201, 20);
    EXPECT_EQ(bar.core.FilledExtent(), -1);
    // The extent of 0 differs from the forgotten -1, which brings the fifth repaint. The count
    // also shows that Resized asks for none itself.
    bar.core.SetPos(0);
    EXPECT_EQ(bar.repaints, 5);
}

TEST(TextProgressBar, OperationsAndTheirResults) {
    TextProgressBarCore none;
    EXPECT_EQ(none.SetPos(5), -1);  // no window yet
    Bar bar(100);
    // SetRange takes both limits in one value, the lower in the low 16 bits and the upper in the
    // high 16. Negative limits, as below, go through SetRange32.
    EXPECT_EQ(bar.core.SetRange(20u | 300u << 16), 0);
    BarRange range;
    // GetRange returns the lower limit for true and the upper for false. It fills both fields of
    // the range whichever is asked for, and accepts a null pointer.
    EXPECT_EQ(bar.core.GetRange(true, &range), 20);
    EXPECT_EQ(bar.core.GetRange(false, nullptr), 300);
    EXPECT_EQ(range.lower, 20);
    EXPECT_EQ(range.upper, 300);
    bar.core.SetRange32(-10, 10);
    EXPECT_EQ(bar.core.GetRange(true, nullptr), -10);
    EXPECT_EQ(bar.core.SetStep(4), 1);
    // The setters and movers return the value they replace: the step was 1, StepIt goes from 0 to
    // 4, DeltaPos from 4 to 7. The 0 also shows that the range 20 to 300 did not pull the position
    // up to its lower limit.
    EXPECT_EQ(bar.core.StepIt(), 0);
    EXPECT_EQ(bar.core.DeltaPos(3), 4);
    EXPECT_EQ(bar.core.GetPos(), 7);
    EXPECT_EQ(bar.core.SetTextColor(BarRgb(1, 2, 3)), kBarColorNone);
    EXPECT_EQ(bar.core.SetTextColor(kBarColorNone), BarRgb(1, 2, 3));
    EXPECT_EQ(bar.core.SetBarColor(BarRgb(36, 94, 220)), BarRgb(50, 84, 108));
}

TEST(TextProgressBar, TextAndItsRepaints) {
    Bar bar(200);
    bar.core.SetRange32(0, 1000);
    const uint32_t highlight = BarRgb(0, 0, 255), window = BarRgb(255, 255, 255);
    EXPECT_EQ(bar.core.MakePlan(highlight, window).text, "0%");
    bar.core.SetPos(500);
    TextProgressBarCore::Plan plan = bar.core.MakePlan(highlight, window);
    EXPECT_EQ(plan.text, "50%");
    // Both rectangles meet at 200 * 500 / 1000 = 100, so no pixel column is left out or painted
    // twice.
    EXPECT_EQ(plan.filled.right, 100);
    EXPECT_EQ(plan.empty.left, 100);
    // Inverse colours when no text colour is set; the "none" colours are the system's.
    EXPECT_EQ(plan.barColor, BarRgb(50, 84, 108));
    EXPECT_EQ(plan.background, window);
    EXPECT_EQ(plan.textOnFilled, window);
    EXPECT_EQ(plan.textOnEmpty, BarRgb(50, 84, 108));
    bar.core.SetBarColor(kBarColorNone);
    EXPECT_EQ(bar.core.MakePlan(highlight, window).barColor, highlight);

    // The repaints are counted from here, since the position change above has already asked for
    // some.
    const int before = bar.repaints;
    bar.core.SetText("12 KB / 24 KB");
    EXPECT_EQ(bar.repaints, before + 1);
    bar.core.SetText("12 KB / 24 KB");
    EXPECT_EQ(bar.repaints, before + 1);  // the same text: no repaint
    EXPECT_EQ(bar.core.MakePlan(highlight, window).text, "12 KB / 24 KB");
    bar.core.SetShowText(false);
    EXPECT_FALSE(bar.core.MakePlan(highlight, window).drawText);
    EXPECT_EQ(bar.repaints, before + 2);
    bar.core.SetShowText(false);
    EXPECT_EQ(bar.repaints, before + 2);
}

TEST(TextProgressBar, VerticalBarsAndEmptyRanges) {
    Bar vertical(20, 100, true);
    vertical.core.SetRange32(0, 10);
    vertical.core.SetPos(3);
    TextProgressBarCore::Plan plan = vertical.core.MakePlan(0, 0);
    // A vertical bar fills from the bottom: 3 of 10 on a height of 100 is 30 pixels, so the filled
    // part starts at 100 - 30 = 70.
    EXPECT_EQ(plan.filled.top, 70);
    EXPECT_EQ(plan.empty.bottom, 70);
    EXPECT_FALSE(plan.drawText);

    Bar empty(100);
    // Equal limits leave no span to divide by, so the plan says not to paint.
    empty.core.SetRange32(5, 5);
    EXPECT_FALSE(empty.core.MakePlan(0, 0).paint);
    empty.core.SetPos(3);
    empty.core.SetPos(4);
    EXPECT_EQ(empty.repaints, 1);  // once for the first extent, then never again
}

TEST(TextProgressBar, TextCopiesNeverSplitACharacter) {
    Bar bar(100);
    bar.core.SetText("ab\xED\x95\x9C");  // "ab" and one three-byte character
    char buffer[16];
    // The size counts the terminating zero. Size 6 holds all five bytes; size 5 has room for four,
    // which would cut the three-byte character after its second byte, so the copy stops at "ab".
    // Size 1 has room for the zero alone.
    struct Case {
        size_t size;
        std::string copied;
    } cases[] = {{16, "ab\xED\x95\x9C"}, {6, "ab\xED\x95\x9C"}, {5, "ab"}, {3, "ab"}, {2, "a"}, {1, ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(bar.core.GetText(buffer, c.size), c.copied.size()) << c.size;
        // The buffer is not cleared between cases, so a copy without its terminating zero would
        // show the longer text of an earlier case.
        EXPECT_EQ(std::string(buffer), c.copied) << c.size;
    }
}

TEST(UpdateProgress, FormatDurationTable) {
    const std::string units[4] = {"d", "h", "min", "s"};
    // Leading units that are zero are left out, but those after the first shown unit stay: 3600
    // gives "1h 0min 0s". 90061 is 86400 + 3600 + 60 + 1, one of each unit.
    struct Case {
        int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "0s"},          {59, "59s"},          {60, "1min 0s"},         {3599, "59min 59s"},
        {3600, "1h 0min 0s"}, {86399, "23h 59min 59s"}, {86400, "1d 0h 0min 0s"}, {90061, "1d 1h 1min 1s"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.seconds, units), c.text) << c.seconds;
    // Long unit texts are cut to 255 bytes on a character's start.
    const std::string hangul = "\xEC\xB4\x88";  // three bytes
    std::string longUnit;
    for (int i = 0; i < 100; ++i) longUnit += hangul;
    const std::string longUnits[4] = {longUnit, longUnit, longUnit, longUnit};
    // The limit holds for the whole result, not for each unit. After "1" there are 254 bytes, room
    // for 84 characters of three bytes with two bytes left over, so the text ends at 253 bytes
    // inside the day unit.
    const std::string cut = FormatDuration(90061, longUnits);
    EXPECT_LE(cut.size(), 255u);
    EXPECT_EQ(cut.size(), 1u + 84u * 3u);  // "1" and the 84 whole characters that fit
}

TEST(UpdateProgress, NumbersAndSizes) {
    EXPECT_EQ(FormatGrouped(0), "0");
    EXPECT_EQ(FormatGrouped(999), "999");
    EXPECT_EQ(FormatGrouped(1000), "1,000");
    EXPECT_EQ(FormatGrouped(1234567), "1,234,567");
    // Sizes in KB are rounded down: the 1023 bytes beyond 1500 KB do not show.
    EXPECT_EQ(CurrentFileText(1024 * 1500 + 1023, 1024 * 2048), "1,500 KB / 2,048 KB");
    // From KB on, three digits are shown, and further ones are cut, not rounded: 1023 KB is 0.999
    // MB and reads "0.99 MB". Plain bytes run up to 1023, while KB gives way to MB before 1000 KB
    // would need a fourth digit.
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},          {999, "999 bytes"},        {1023, "1023 bytes"},
        {1024, "1.00 KB"},       {1536, "1.50 KB"},         {10 * 1024 + 512, "10.5 KB"},
        {999 * 1024, "999 KB"},  {1023 * 1024, "0.99 MB"},  {12898508, "12.3 MB"},
        {107374182400ull, "100 GB"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes;
}

TEST(UpdateProgress, PerMilleAndEstimate) {
    // The total adds the current file's bytes to those finished before: (512 + 1024) / 4096 is 375
    // per mille. The estimate is 10 * 1000 / 375 = 26, rounded down, and the remaining time is 26
    // - 10 + 1 = 17.
    ProgressFigures f = ComputeProgress(512, 2048, 1024, 4096, 10);
    EXPECT_EQ(f.currentPerMille, 250);
    EXPECT_EQ(f.totalPerMille, 375);
    EXPECT_EQ(f.estimateSeconds, 26);  // 10 s for 37.5 %
    EXPECT_EQ(f.remainingSeconds, 17);
    // Sizes of zero must give zeros, not a division by zero, even with 5 seconds gone.
    f = ComputeProgress(0, 0, 0, 0, 5);  // nothing known yet
    EXPECT_EQ(f.currentPerMille, 0);
    EXPECT_EQ(f.totalPerMille, 0);
    EXPECT_EQ(f.estimateSeconds, 0);
    EXPECT_EQ(f.remainingSeconds, 0);
    f = ComputeProgress(100, 100, 0, 100, 7);  // done: nothing remains
    EXPECT_EQ(f.estimateSeconds, 7);
    // The added second stays at the end as well: 7 - 7 + 1 = 1.
    EXPECT_EQ(f.remainingSeconds, 1);
}

TEST(UpdateProgress, ManualSetupParameters) {
    const std::string reader = "https://h/ReaderSetup", publisher = "https://h/PublisherSetup";
    // Modes 0 to 2 take the reader's page and mode 3 the publisher's, which stays "mode:update"
    // even when install is set. A mode outside 0 to 3 gives an empty text.
    struct Case {
        int mode;
        bool install;
        std::string parameters;
    } cases[] = {
        {0, false, "filename:" + reader + "|appname:reader|mode:update|"},
        {1, false, "filename:" + reader + "|appname:reader|mode:update|"},
        {1, true, "filename:" + reader + "|appname:reader|mode:install|"},
        {2, true, "filename:" + reader + "|appname:reader|mode:install|"},
        {3, false, "filename:" + publisher + "|appname:publisher|mode:update|"},
        {3, true, "filename:" + publisher + "|appname:publisher|mode:update|"},
        {-1, false, ""},
        {4, true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ManualSetupParameters(c.mode, c.install, reader, publisher), c.parameters) << c.mode << c.install;
}

}  // namespace
