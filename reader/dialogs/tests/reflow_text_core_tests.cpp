// The reflow text settings dialog's rules without windows: the record handed back, the typed
// fields, the size check at OK, the face kept unless chosen, the defaults, the preview's font,
// its layout by the line finisher and its picture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/surface.h"
#include "reader/dialogs/reflow_text_rules.h"

namespace {

tagReflowSetting Unusual() {
    tagReflowSetting s;
    s.crBack = 0x102030;
    s.crText = 0x405060;
    s.nFontSize = 14;
    s.nFontStyle = 3;
    s.nLineGap = 7;
    s.nAlign = 2;
    s.nIndent = 33;
    SetFace(s, u"Serif Face");
    s.bFixedSize = 1;
    s.bSmoothText = 1;
    return s;
}

std::u16string FaceText(const char16_t* field, size_t n) { return std::u16string(field, n); }

}  // namespace

TEST(ReflowTextCore, GetSettingCopiesEveryFieldAndCutsTheFaceAt63) {
    const tagReflowSetting source = Unusual();
    CReflowTextCore core(&source);
    tagReflowSetting out;
    std::memset(static_cast<void*>(&out), 0x5A, sizeof out);  // every byte differs from the source's
    core.GetSetting(&out);
    EXPECT_EQ(out.crBack, 0x102030u);
    EXPECT_EQ(out.crText, 0x405060);
    EXPECT_EQ(out.nFontSize, 14);
    EXPECT_EQ(out.nFontStyle, 3);
    EXPECT_EQ(out.nLineGap, 7);
    EXPECT_EQ(out.nAlign, 2);
    EXPECT_EQ(out.nIndent, 33);
    EXPECT_EQ(FaceOf(out), u"Serif Face");
    for (size_t i = 10; i < 64; ++i) ASSERT_EQ(out.szFaceName[i], u'\0') << "the field is cleared after the name, unit " << i;
    EXPECT_EQ(out.bFixedSize, 1);
    EXPECT_EQ(out.bSmoothText, 1);
    core.GetSetting(nullptr);  // nowhere to write: nothing happens

    // A face longer than the record holds, chosen in the dialog or carried in by a record
    // without its terminator: 63 units and the terminator.
    const std::u16string longFace(80, u'W');
    CReflowTextCore chosen(&source);
    chosen.ChooseFace(longFace);
    ASSERT_TRUE(chosen.TryOK(longFace, 3, "14", true, true));
    chosen.GetSetting(&out);
    EXPECT_EQ(FaceText(out.szFaceName, 64), std::u16string(63, u'W') + u'\0');
    tagReflowSetting unterminated = source;
    std::fill(std::begin(unterminated.szFaceName), std::end(unterminated.szFaceName), u'K');
    CReflowTextCore carried(&unterminated);
    std::memset(static_cast<void*>(&out), 0x5A, sizeof out);
    carried.GetSetting(&out);
    EXPECT_EQ(FaceText(out.szFaceName, 64), std::u16string(63, u'K') + u'\0');
}

TEST(ReflowTextCore, TypedFieldsAndTheSizeAtOK) {
    // Line gap and indent: the number taken, and whether the field is rewritten.
    const struct {
        const char* text;
        std::optional<int> value;
        bool rewrite;
    } fields[] = {
        {"", std::nullopt, false},   {"abc", std::nullopt, false}, {"-5", std::nullopt, false},
        {"1.5", std::nullopt, false}, {"12a", std::nullopt, false}, {"0", 0, false},
        {"50", 50, false},            {"51", 50, true},             {"99", 50, true},
        {"9999", 50, true},           {"99999999999999999999", std::nullopt, false},
    };
    for (const auto& f : fields) {
        const TypedNumber n = GapOrIndentFromText(f.text);
        EXPECT_EQ(n.value, f.value) << f.text;
        EXPECT_EQ(n.rewrite, f.rewrite) << f.text;
    }
    // A size typed while the dialog is open: strictly between 6 and 72.
    const struct {
        const char* text;
        std::optional<int> value;
    } live[] = {{"6", std::nullopt}, {"7", 7}, {"71", 71}, {"72", std::nullopt}, {"4", std::nullopt}, {"x", std::nullopt}};
    for (const auto& l : live) EXPECT_EQ(LiveSizeFromText(l.text), l.value) << l.text;
    EXPECT_EQ(ListedSize(4), 6);
    EXPECT_EQ(ListedSize(80), 72);
    EXPECT_EQ(ListedSize(20), 20);

    // The size at OK, with and without every character in it.
    const struct {
        const char* text;
        std::optional<int> loose, fixed;
    } sizes[] = {
        {"", -1, -1},         {"4", 4, std::nullopt},  {"1", 1, std::nullopt},  {"5", 5, std::nullopt},
        {"6", 6, 6},          {"72", 72, 72},          {"0", std::nullopt, std::nullopt},
        {"-3", std::nullopt, std::nullopt},            {"abc", std::nullopt, std::nullopt},
        {"12.5", std::nullopt, std::nullopt},          {"73", std::nullopt, std::nullopt},
        {"9999", std::nullopt, std::nullopt},
    };
    for (const auto& s : sizes) {
        EXPECT_EQ(SizeAtOK(s.text, false), s.loose) << s.text;
        EXPECT_EQ(SizeAtOK(s.text, true), s.fixed) << s.text << " with every character in it";
    }
}

TEST(ReflowTextCore, OkKeepsTheFaceUnlessChosenAndARefusedSizeChangesNothing) {
    tagReflowSetting record;  // no face
    CReflowTextCore core(&record);
    core.TypeLineGap("20");
    ASSERT_TRUE(core.TryOK(u"Abyssinica SIL", -1, "", false, false));
    EXPECT_EQ(FaceOf(core.Working()), u"") << "the list's first family is not taken for an empty face";
    EXPECT_EQ(core.Working().nLineGap, 20);
    EXPECT_EQ(core.Working().nFontSize, -1);

    core.ChooseFace(u"Serif");
    // The list's text at OK, not what was chosen first, decides.
    ASSERT_TRUE(core.TryOK(u"Serif Bold Face", 1, "12", true, true));
    EXPECT_EQ(FaceOf(core.Working()), u"Serif Bold Face");
    EXPECT_EQ(core.Working().nFontStyle, 1);
    EXPECT_EQ(core.Working().nFontSize, 12);
    EXPECT_EQ(core.Working().bFixedSize, 1);
    EXPECT_EQ(core.Working().bSmoothText, 1);

    const tagReflowSetting before = core.Working();
    EXPECT_FALSE(core.TryOK(u"Mono", 2, "4", true, false));
    EXPECT_EQ(std::memcmp(&before, &core.Working(), sizeof before), 0) << "a refused OK changes nothing";
    EXPECT_EQ(record.nLineGap, 15) << "the document's record is never the working copy";
}

TEST(ReflowTextCore, LiveChangesAndDefaults) {
    const tagReflowSetting source = Unusual();
    CReflowTextCore core(&source);
    EXPECT_EQ(core.ChooseListedSize(80), 72);
    EXPECT_TRUE(core.TypeSize("30"));
    EXPECT_FALSE(core.TypeSize("4"));
    EXPECT_EQ(core.Working().nFontSize, 30) << "a size outside 6-72 waits for OK";
    EXPECT_EQ(core.TypeIndent("99"), 50);
    EXPECT_EQ(core.Working().nIndent, 50);
    EXPECT_EQ(core.TypeIndent("-4"), std::nullopt);
    EXPECT_EQ(core.Working().nIndent, 50) << "negative numbers are ignored";
    EXPECT_EQ(core.TypeLineGap("3"), std::nullopt);
    EXPECT_EQ(core.Working().nLineGap, 3);
    core.ChooseAlign(3);
    core.ChooseAlign(7);
    EXPECT_EQ(core.Working().nAlign, 3);
    core.ChooseStyle(9);
    EXPECT_EQ(core.Working().nFontStyle, -1);
    core.SetBackground(0xFF123456);
    core.SetTextColour(0xABCDEF);
    EXPECT_EQ(core.Working().crBack, 0x123456u);
    EXPECT_EQ(core.Working().crText, 0xABCDEF);

    core.m_bAllDocuments = true;
    core.ChooseFace(u"Serif");
    core.Defaults();
    const tagReflowSetting defaults;
    EXPECT_EQ(std::memcmp(&defaults, &core.Working(), sizeof defaults), 0);
    EXPECT_FALSE(core.m_bAllDocuments);
    EXPECT_FALSE(core.FaceChosen());
    EXPECT_EQ(defaults.crBack, 0xFFFFFFu);
    EXPECT_EQ(defaults.nLineGap, 15);
    EXPECT_EQ(defaults.nIndent, 10);
}

TEST(ReflowTextCore, PreviewFont) {
    tagReflowSetting s;
    const struct {
        int size, style, tenths, weight;
        bool italic;
    } rows[] = {{-1, -1, 100, 400, false}, {4, 0, 100, 400, false}, {6, 1, 60, 700, false},
                {12, 2, 120, 400, true},   {72, 3, 720, 700, true}, {73, 0, 100, 400, false}};
    for (const auto& r : rows) {
        s.nFontSize = r.size;
        s.nFontStyle = r.style;
        const gfx::FontSpec f = ReflowPreviewFont(s, "Default Face");
        EXPECT_EQ(f.face, "Default Face");
        EXPECT_EQ(f.size, r.tenths) << r.size;
        EXPECT_EQ(f.weight, r.weight) << r.style;
        EXPECT_EQ(f.italic, r.italic) << r.style;
    }
    SetFace(s, u"Serif");
    EXPECT_EQ(ReflowPreviewFont(s, "Default Face").face, "Serif");
}

// The sample with the fixed measurer (Korean 16, ASCII 8, space 4 pixels wide, all 16 high)
// in a 200-pixel column: the first paragraph (160 pixels) ends at its break, the second
// wraps after "가나다 AaBbCcYyZz 123 가" (20 characters, 168 pixels of ink).
TEST(ReflowTextCore, PreviewLaidOutByTheLineFinisher) {
    gfx::FixedTextMeasurer measurer;
    tagReflowSetting s;
    const gfx::FontSpec font;
    auto lay = [&](int height = 200) { return LayoutReflowPreview(ReflowSampleText(), s, font, measurer, 200, height); };
    ASSERT_EQ(ReflowSampleText().size(), 75u);

    std::vector<reflow::PlacedChar> laid = lay();
    ASSERT_GE(laid.size(), 42u);
    // Line 1 starts at the indent and, ended by the break, is not stretched.
    EXPECT_EQ(laid[0].x, 10);
    EXPECT_EQ(laid[0].y, 0);
    EXPECT_EQ(laid[17].x + laid[17].width, 170);
    EXPECT_EQ(laid[18].code, u'\n');
    // Line 2: indent again, justified: the 22 pixels left after the ink shared by its 3 spaces.
    EXPECT_EQ(laid[19].x, 10);
    EXPECT_EQ(laid[19].y, 31) << "line gap 15 after a line 16 high";
    EXPECT_EQ(laid[22].width, 8);
    EXPECT_EQ(laid[33].width, 7);
    EXPECT_EQ(laid[37].width, 7);
    EXPECT_EQ(laid[38].code, u'가');
    EXPECT_EQ(laid[38].x + laid[38].width, 200) << "the justified line ends at the column's edge";
    // Line 3 starts at the left edge.
    EXPECT_EQ(laid[39].x, 0);
    EXPECT_EQ(laid[39].y, 62);

    // The indent moves the first glyph by as much.
    s.nIndent = 50;
    EXPECT_EQ(lay()[0].x, 50);
    s.nIndent = 10;
    // Right and centre place the first line by its width (160).
    s.nAlign = reflow::kAlignRight;
    EXPECT_EQ(lay()[0].x, 40);
    s.nAlign = reflow::kAlignCentre;
    EXPECT_EQ(lay()[0].x, 20);
    // Left keeps the second line unstretched.
    s.nAlign = reflow::kAlignLeft;
    EXPECT_EQ(lay()[22].width, 4);
    s.nAlign = reflow::kAlignJustify;
    // The layout stops at the bottom: an area 80 high holds three lines (y 0, 31, 62).
    laid = lay(80);
    EXPECT_EQ(laid.back().y, 62);
    EXPECT_LT(laid.size(), ReflowSampleText().size());
    EXPECT_TRUE(lay(10).empty()) << "not even one line fits";
}

TEST(ReflowTextCore, PreviewBreaksLinesBetweenWords) {
    gfx::FixedTextMeasurer measurer;
    tagReflowSetting s;
    s.nAlign = reflow::kAlignLeft;
    const std::u16string text = u"The capital letters stand in a thin wet layer of ink on the page.";
    const std::vector<reflow::PlacedChar> laid = LayoutReflowPreview(text, s, gfx::FontSpec(), measurer, 100, 400);
    ASSERT_EQ(laid.size(), text.size());
    int lines = 1;
    for (size_t i = 1; i < laid.size(); ++i) {
        if (laid[i].y == laid[i - 1].y) continue;
        ++lines;
        EXPECT_TRUE(text[i - 1] == u' ' || text[i] == u' ') << "a line starts inside a word at " << i;
        EXPECT_LE(laid[i - 1].x + laid[i - 1].width, 100);
    }
    EXPECT_GE(lines, 4);
}

TEST(ReflowTextCore, PreviewPicture) {
    auto surface = gfx::Surface::create(220, 60);
    ASSERT_TRUE(surface);
    tagReflowSetting s;
    s.crBack = 0x20C040;
    s.crText = 0xE00000;
    gfx::FixedTextMeasurer measurer;
    gfx::FontSpec font = ReflowPreviewFont(s, "DejaVu Sans");
    font.size = 240;  // large glyphs, easy to find
    const std::vector<reflow::PlacedChar> laid = {{0, 0, 30, 30, u'H'}};
    DrawReflowPreview(*surface, 0, 0, 220, 60, s, font, laid);
    surface->flush();
    EXPECT_EQ(surface->pixel(0, 0) & 0xFFFFFF, kReflowPreviewBorder);
    EXPECT_EQ(surface->pixel(219, 59) & 0xFFFFFF, kReflowPreviewBorder);
    EXPECT_EQ(surface->pixel(1, 1) & 0xFFFFFF, 0x20C040u);
    EXPECT_EQ(surface->pixel(200, 40) & 0xFFFFFF, 0x20C040u);
    // The glyph in red 5 pixels in from the border; nothing red left of it.
    auto reds = [&](int x0, int x1) {
        int n = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint32_t p = surface->pixel(x, y);
                n += ((p >> 16) & 0xFF) > 0xA0 && ((p >> 8) & 0xFF) < 0x60;
            }
        return n;
    };
    EXPECT_GT(reds(5, 40), 20);
    EXPECT_EQ(reds(0, 5), 0);
    // Smooth text goes through the supersampling drawer: red ink as well.
    s.bSmoothText = 1;
    DrawReflowPreview(*surface, 0, 0, 220, 60, s, font, laid);
    surface->flush();
    EXPECT_GT(reds(5, 40), 20);
}
