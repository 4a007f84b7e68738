// Applying the book's reflow text settings: what each change starts (a size and position
// run, a position run or nothing) and what the layout keeps of them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "reader/reflow/tests/reflow_test_support.h"

namespace {

using reflow::CDiscreteReflowLayout;
using namespace reflow_test;

// Expected results of GetRunningPhase(). Zero is a real run, the sizing one, so only -1 means that
// nothing was started.
constexpr int kNone = -1, kSize = 0, kPosition = 1;

// Clears the whole array first, so a shorter name leaves no tail of a longer one and an empty
// string clears the face. At most 63 characters are copied; the rest of a longer name is dropped.
void SetFace(tagReflowSetting& s, const std::u16string& face) {
    std::memset(s.szFaceName, 0, sizeof s.szFaceName);
    for (size_t i = 0; i < face.size() && i < 63; ++i) s.szFaceName[i] = face[i];
}

// The two colours have different "unset" values: crText is signed and uses -1, while crBack starts
// as plain white. Size and style also start at -1, meaning the book's own.
TEST(ReflowSettings, TheRecordsDefaults) {
    const tagReflowSetting s;
    EXPECT_EQ(s.crBack, 0xFFFFFFu);
    EXPECT_EQ(s.crText, -1);
    EXPECT_EQ(s.nFontSize, -1);
    EXPECT_EQ(s.nFontStyle, -1);
    EXPECT_EQ(s.nLineGap, 15);
    EXPECT_EQ(s.nAlign, 0);
    EXPECT_EQ(s.nIndent, 10);
    EXPECT_EQ(s.szFaceName[0], u'\0');
    EXPECT_EQ(s.bFixedSize, 0);
    EXPECT_EQ(s.bSmoothText, 0);
    FakeDocument doc(1);
    // Compares every byte, so the document's record must also match in the part of szFaceName
    // after the terminator, not just in the fields checked above.
    EXPECT_EQ(std::memcmp(doc.GetReflowSetting(), &s, sizeof s), 0);
}

// Each case starts from a book laid out once with its own settings (smallest size 10), then
// changes the record and applies it.
TEST(ReflowSettings, WhatAChangeStarts) {
    // One change to the record. The phase and scale are those expected right after the second
    // apply, and a null check means that these two say enough.
    struct Case {
        const char* name;
        std::function<void(tagReflowSetting&)> before;  // applied and laid out first
        std::function<void(tagReflowSetting&)> change;
        bool force;
        int phase;
        float scale;
        std::function<void(const CDiscreteReflowLayout&, const tagReflowSetting&)> check;
    };
    auto none = [](tagReflowSetting&) {};
    const Case cases[] = {
        {"nothing", none, none, false, kNone, 1.0f, nullptr},
        {"nothing, forced", none, none, true, kPosition, 1.0f, nullptr},
        {"line gap, indent and alignment, forced", none,
         [](tagReflowSetting& s) { s.nLineGap = 30, s.nIndent = 0, s.nAlign = 2; }, true, kPosition, 1.0f, nullptr},
        {"size", none, [](tagReflowSetting& s) { s.nFontSize = 12; }, false, kSize, 1.2f, nullptr},
        {"size with fixed size on", none, [](tagReflowSetting& s) { s.nFontSize = 14, s.bFixedSize = 1; }, false,
         kSize, 1.0f, nullptr},
        {"face", none, [](tagReflowSetting& s) { SetFace(s, u"Serif"); }, false, kSize, 1.0f,
         [](const CDiscreteReflowLayout& l, const tagReflowSetting&) { EXPECT_TRUE(l.IsFaceOverride()); }},
        {"the same face in other capitals", [](tagReflowSetting& s) { SetFace(s, u"Serif"); },
         [](tagReflowSetting& s) { SetFace(s, u"sERIF"); }, false, kNone, 1.0f, nullptr},
        {"face cleared", [](tagReflowSetting& s) { SetFace(s, u"Serif"); },
         [](tagReflowSetting& s) { SetFace(s, u""); }, false, kSize, 1.0f,
         [](const CDiscreteReflowLayout& l, const tagReflowSetting&) { EXPECT_FALSE(l.IsFaceOverride()); }},
        {"style", none, [](tagReflowSetting& s) { s.nFontStyle = 1; }, false, kSize, 1.0f,
         [](const CDiscreteReflowLayout& l, const tagReflowSetting&) { EXPECT_TRUE(l.IsStyleOverride()); }},
        {"style back to the book's", [](tagReflowSetting& s) { s.nFontStyle = 2; },
         [](tagReflowSetting& s) { s.nFontStyle = -1; }, false, kSize, 1.0f, nullptr},
        // Any toggle of fixed size re-measures, also when the size and scale stay.
        {"fixed size on, size unchanged", none, [](tagReflowSetting& s) { s.bFixedSize = 1; }, false, kSize, 1.0f,
         nullptr},
        {"fixed size off again", [](tagReflowSetting& s) { s.nFontSize = 15, s.bFixedSize = 1; },
         [](tagReflowSetting& s) { s.bFixedSize = 0; }, false, kSize, 1.5f, nullptr},
        {"fixed size on with a scale", [](tagReflowSetting& s) { s.nFontSize = 15; },
         [](tagReflowSetting& s) { s.bFixedSize = 1; }, false, kSize, 1.0f, nullptr},
        // -1 takes the book's smallest size again and writes it back.
        {"size back to the book's", [](tagReflowSetting& s) { s.nFontSize = 20; },
         [](tagReflowSetting& s) { s.nFontSize = -1; }, false, kSize, 1.0f,
         [](const CDiscreteReflowLayout& l, const tagReflowSetting& s) {
             // The earlier size 20 gave a scale of 20 / 10 = 2. Taking the smallest size again
             // brings the scale back to 1, and the record holds 10 instead of the -1 that was put
             // in.
             EXPECT_EQ(s.nFontSize, 10);
             EXPECT_EQ(l.GetFontSize(), 10);
         }},
        {"text colour", none, [](tagReflowSetting& s) { s.crText = 0x123456; }, false, kNone, 1.0f,
         [](const CDiscreteReflowLayout& l, const tagReflowSetting&) {
             EXPECT_TRUE(l.IsColorOverride());
             EXPECT_EQ(l.GetTextColor(), 0x123456u);
         }},
        {"text colour back to the objects'", [](tagReflowSetting& s) { s.crText = 0x123456; },
         [](tagReflowSetting& s) { s.crText = -1; }, false, kNone, 1.0f,
         [](const CDiscreteReflowLayout& l, const tagReflowSetting&) {
             // With the override gone the layout reports colour 0, not the record's -1, so callers
             // have to ask IsColorOverride() before using the colour.
             EXPECT_FALSE(l.IsColorOverride());
             EXPECT_EQ(l.GetTextColor(), 0u);
         }},
        {"background -1 and smooth text", none, [](tagReflowSetting& s) { s.crBack = 0xFFFFFFFFu, s.bSmoothText = 1; },
         false, kNone, 1.0f,
         [](const CDiscreteReflowLayout& l, const tagReflowSetting& s) {
             // The -1 is replaced by white in the record itself as well as in the layout. Neither
             // this nor smooth text alters any measurement, so no run starts.
             EXPECT_EQ(s.crBack, 0xFFFFFFu);
             EXPECT_EQ(l.GetBackground(), 0xFFFFFFu);
             EXPECT_TRUE(l.IsSmoothText());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDocument doc(1);
        // Every expected scale in the table rests on this 10: size 12 gives 1.2 and size 15 gives
        // 1.5, unless fixed size holds the scale at 1.
        doc.SetDefaultTextMinSize(10);
        Book(1).Text(0, u"ab cd").Into(doc);
        FakePort port;
        gfx::FixedTextMeasurer measurer;
        // Declared after the document, port and measurer it is given, so it is destroyed before
        // them.
        CDiscreteReflowLayout layout(&doc, &port, measurer, [](const std::string&) {});
        layout.InitialUpdate();
        layout.SetClientSize(150, 149);
        // A reference to the document's own record, not a copy: before and change edit in place
        // what ApplyTextSetting then reads.
        tagReflowSetting& s = *doc.GetReflowSetting();
        c.before(s);
        layout.ApplyTextSetting(false);
        // Ends whatever run the first apply started, so that the two passes below run on this
        // thread, sizes before positions. The change is then judged against a finished layout.
        layout.StopWorker();
        ASSERT_EQ(layout.CalcObjSize(), 1);
        ASSERT_EQ(layout.CalcObjPosition(), 1);

        c.change(s);
        layout.ApplyTextSetting(c.force);
        // Read before StopWorker(), while the run started by the apply still counts as the running
        // one.
        EXPECT_EQ(layout.GetRunningPhase(), c.phase);
        EXPECT_FLOAT_EQ(layout.GetFontScale(), c.scale);
        if (c.check) c.check(layout, s);
        // Expected to succeed for the kNone cases too, where the apply started no run to stop.
        EXPECT_TRUE(layout.StopWorker());
    }
}

TEST(ReflowSettings, TheBooksSmallestSize) {
    struct Case {
        int smallest;
        int taken;
    };
    // No sized characters (2147483647) or none at all (0) count as 10.
    for (const Case& c : {Case{7, 7}, Case{2147483647, 10}, Case{0, 10}}) {
        SCOPED_TRACE(c.smallest);
        FakeDocument doc(1);
        doc.SetDefaultTextMinSize(c.smallest);
        Book(1).Text(0, u"a").Into(doc);
        FakePort port;
        gfx::FixedTextMeasurer measurer;
        CDiscreteReflowLayout layout(&doc, &port, measurer, [](const std::string&) {});
        layout.InitialUpdate();
        EXPECT_EQ(layout.GetMinTextSize(), c.taken);
        // The record started with nFontSize -1; InitialUpdate() has filled in the size taken,
        // without any apply.
        EXPECT_EQ(doc.GetReflowSetting()->nFontSize, c.taken);
        // Scale = chosen size over the smallest, in floating point.
        doc.GetReflowSetting()->nFontSize = 21;
        layout.ApplyTextSetting(false);
        layout.StopWorker();
        // The float literal matters: 21 / 10 must give 2.1, where integer division would give 2.
        // For a smallest size of 7 the scale is 3.
        EXPECT_FLOAT_EQ(layout.GetFontScale(), 21.0f / c.taken);
    }
}

// Both conditions are set after InitialUpdate(), so they have to be looked at on each start and
// not just once at set-up.
TEST(ReflowSettings, NothingStartsWithoutReflowOrWhileClosing) {
    for (int variant = 0; variant < 2; ++variant) {
        FakeDocument doc(1);
        Book(1).Text(0, u"a").Into(doc);
        FakePort port;
        gfx::FixedTextMeasurer measurer;
        CDiscreteReflowLayout layout(&doc, &port, measurer, [](const std::string&) {});
        layout.InitialUpdate();
        if (variant == 0) doc.SetReflowViewEnable(false);
        if (variant == 1) doc.SetClosing(true);
        layout.StartCalcThread(0);
        // Forced on purpose: with an unchanged record this would otherwise start a position run,
        // as the "nothing, forced" case shows.
        layout.ApplyTextSetting(true);
        EXPECT_EQ(layout.GetRunningPhase(), kNone);
        // No text was measured at any point, which also covers a run that started and ended before
        // the phase was read.
        EXPECT_EQ(measurer.Calls(), 0);
    }
}

// Needs no layout: the settings go into the document's record, and the document is told once,
// although two fields differ.
TEST(ReflowSettings, TheDialogsApplyGoesToTheActiveReflowView) {
    FakeDocument doc(1);
    tagReflowSetting s;
    s.nFontSize = 18;
    s.nAlign = 3;
    reflow::ApplyReflowSettingTo(doc, s);
    EXPECT_EQ(doc.GetReflowSetting()->nFontSize, 18);
    EXPECT_EQ(doc.GetReflowSetting()->nAlign, 3);
    EXPECT_EQ(doc.TextSettingCount(), 1);
}

}  // namespace
