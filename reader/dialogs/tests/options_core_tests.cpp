// The options dialog's rules without windows: the skins found in their folders, the rows
// chosen, the gap limit, the return to the defaults at exit, the previews.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "gfx/image.h"
#include "gfx/surface.h"
#include "reader/common/reader_utils.h"
#include "reader/dialogs/options_rules.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/child_process.h"

namespace {

// The content is no real picture, so the tests that use it can only judge files by their names and
// their place in the folder.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

}  // namespace

TEST(OptionsSkins, CoverSkinsNeedTheirThreeSiblings) {
    kvrfixture::TempDir dir;
    const std::string f = dir.path();
    // Writes the four pictures of one cover under one stem and extension; with all set to false
    // the 2p_front is left out, which makes the set incomplete.
    const auto skin = [&f](const std::string& stem, const std::string& ext, bool all = true) {
        Touch(f + "/" + stem + "1p_back" + ext);
        Touch(f + "/" + stem + "1p_front" + ext);
        Touch(f + "/" + stem + "2p_back" + ext);
        if (all) Touch(f + "/" + stem + "2p_front" + ext);
    };
    skin("BookcoverWood", ".jpg");
    skin("BookcoverSky", ".jpg", false);        // its 2p_front is missing
    skin("BookcoverBasic", ".gif");             // the default's name
    skin("Bookcover", ".jpg");                  // no name
    skin("BookcoverPng", ".png");               // not a skin picture
    skin("Coverless", ".jpg");                  // not a cover
    skin("Bookcover Dune Gr\xc3\xa4s", ".bmp");  // a blank and a letter beyond ASCII
    // Odd case throughout: the title, the extension and the siblings' names.
    Touch(f + "/bookcoverMixed1P_BACK.JPEG");
    // The four odd-case names must be joined into one set and give one row, MIXED, not four
    // separate stems.
    Touch(f + "/BOOKCOVERmixed1p_front.JPEG");
    Touch(f + "/BookCoverMIXED2P_back.JPEG");
    Touch(f + "/bookcovermixed2p_FRONT.JPEG");
    // Siblings of another extension do not count.
    Touch(f + "/BookcoverGlass1p_back.gif");
    // Glass has all four names, but its 1p_back is a gif and the other three are jpg, so no single
    // extension has the full set.
    for (const char* s : {"1p_front", "2p_back", "2p_front"}) Touch(f + "/BookcoverGlass" + s + ".jpg");
    // A folder whose name fits a cover's first picture must not give a row.
    ASSERT_EQ(mkdir((f + "/BookcoverDir1p_back.jpg").c_str(), 0755), 0);
    // A row is the part between Bookcover and 1p_back with its ASCII letters raised:
    // BookcoverWood1p_back.jpg gives WOOD. The two bytes of the letter beyond ASCII stay as they
    // are, and the leading blank is kept. The comparison includes the order, which is sorted, so
    // the name with the blank comes first.
    EXPECT_EQ(FindCoverSkins(f, "Basic"), (std::vector<std::string> {" DUNE GR\xc3\xa4S", "MIXED", "WOOD"}));
    EXPECT_TRUE(FindCoverSkins(f + "/missing", "Basic").empty()) << "no folder: only the fixed rows";
}

TEST(OptionsSkins, BackgroundSkinsAndTheRowsChosen) {
    kvrfixture::TempDir dir;
    const std::string f = dir.path();
    for (const char* name : {"Reader_BGPaper.jpg", "reader_bgStone.JPEG", "Reader_BG.jpg", "Reader_BGleaf.png",
                             "Reader_BGBasic.gif", "Other.jpg"})
        Touch(f + "/" + name);
    // The default's name is skipped only as it is written.
    EXPECT_EQ(FindBackgroundSkins(f, "BASIC"), (std::vector<std::string> {"PAPER", "STONE"}));
    // The gif gives BASIC in capitals. That equals the default's name passed in the call above and
    // is skipped there, but differs from "Basic" and so is listed here.
    EXPECT_EQ(FindBackgroundSkins(f, "Basic"), (std::vector<std::string> {"BASIC", "PAPER", "STONE"}));

    const std::vector<std::string> rows = {"None", "Basic", "PAPER", "STONE"};
    // The last argument is the row returned when no name matches. The comparison ignores case, so
    // "stone" finds STONE at row 3.
    EXPECT_EQ(RowOfName(rows, "stone", 1), 3);
    EXPECT_EQ(RowOfName(rows, "NONE", 1), 0);
    EXPECT_EQ(RowOfName(rows, "Wood", 1), 1) << "a skin that is gone: the default row";

    // Skin files are found whatever the case of their names.
    EXPECT_EQ(FindFileIgnoringCase(f, "READER_BGPAPER.JPG"), f + "/Reader_BGPaper.jpg");
    EXPECT_EQ(FindFileIgnoringCase(f, "Reader_BGPaper.jpg"), f + "/Reader_BGPaper.jpg");
    // The extension belongs to the name: the jpg does not answer for a gif, and the result is then
    // an empty string.
    EXPECT_EQ(FindFileIgnoringCase(f, "Reader_BGPaper.gif"), "");
    // For a folder /tmp/abc this asks for ../abc/Other.jpg, a path that does lead to an existing
    // file. It still finds nothing, because the argument is compared with bare file names and not
    // followed as a path.
    EXPECT_EQ(FindFileIgnoringCase(f, "../" + f.substr(f.rfind('/') + 1) + "/Other.jpg"), "") << "names only";
}

TEST(OptionsRules, GapLimitAndTheReturnToDefaults) {
    // 1000 is the last number accepted. Empty text, trailing letters, a minus sign and a number
    // too large for a 32-bit int all give nullopt, not a clamped or partly read value.
    const struct {
        const char* text;
        std::optional<int> gap;
    } gaps[] = {{"0", 0}, {"10", 10}, {"1000", 1000}, {"1001", std::nullopt}, {"", std::nullopt},
                {"12a", std::nullopt}, {"-1", std::nullopt}, {"99999999999", std::nullopt}};
    for (const auto& g : gaps) EXPECT_EQ(GapFromText(g.text), g.gap) << g.text;

    // A freshly constructed tagViewModeSetting holds the defaults, so each of the two altered ones
    // differs from them in a single field.
    tagViewModeSetting defaults, changed;
    changed.nOption[8] = 120;
    tagViewModeSetting tipOff;
    tipOff.nOption[14] = 0;  // a field the dialog does not edit counts too
    // All three conditions must hold: Defaults pressed, every field at its default, no skin chosen
    // afterwards. The lines below each break one of them.
    EXPECT_TRUE(SettingsGoBackToDefaults(true, defaults, false));
    EXPECT_FALSE(SettingsGoBackToDefaults(false, defaults, false)) << "no Defaults pressed";
    EXPECT_FALSE(SettingsGoBackToDefaults(true, changed, false)) << "a field changed after Defaults";
    EXPECT_FALSE(SettingsGoBackToDefaults(true, tipOff, false));
    EXPECT_FALSE(SettingsGoBackToDefaults(true, defaults, true)) << "a skin chosen after Defaults stays";
}

TEST(OptionsPreviews, PicturesScaledCentredAndTheGreyOfNoBackground) {
    auto surface = gfx::Surface::create(100, 80);
    ASSERT_TRUE(surface);
    // A colour that is neither black, white nor the picture's red, so that a pixel the preview
    // left alone can be told from one it drew.
    surface->clear(0xFF102030);
    auto picture = std::make_shared<gfx::Image>(std::move(*gfx::Image::create(30, 10)));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 30; ++x) picture->set_pixel(x, y, 0xFFE01010);
    // 60 x 40 at (10, 10): the picture doubles to 60 x 20 and stands at (10, 20).
    DrawPreview(*surface, 10, 10, 60, 40, {picture, {}});
    surface->flush();
    // The box covers x 10 to 69 and y 10 to 49. The probes at (9,9) and (70,50) hit the black
    // frame one pixel outside it, and (8,8) lies beyond the frame. The picture fills y 20 to 39,
    // so y 18 and 45 fall in the white bands above and below it.
    const struct {
        int x, y;
        uint32_t colour;
    } probes[] = {{9, 9, 0xFF000000},  {70, 50, 0xFF000000}, {8, 8, 0xFF102030}, {10, 10, 0xFFFFFFFF},
                  {69, 18, 0xFFFFFFFF}, {10, 21, 0xFFE01010}, {69, 38, 0xFFE01010}, {40, 45, 0xFFFFFFFF}};
    for (const auto& p : probes) EXPECT_EQ(surface->pixel(p.x, p.y), p.colour) << p.x << "," << p.y;

    // Without a picture the fill colour covers the whole box, up to its far corner at (69,49), and
    // the frame stays black.
    DrawPreview(*surface, 10, 10, 60, 40, {nullptr, kNoBackgroundGrey});
    surface->flush();
    EXPECT_EQ(surface->pixel(10, 10), kNoBackgroundGrey);
    EXPECT_EQ(surface->pixel(69, 49), kNoBackgroundGrey);
    EXPECT_EQ(surface->pixel(70, 50), 0xFF000000u);
    // Drawn over the grey of the step before: empty content paints the box white and does not
    // leave the old preview standing.
    DrawPreview(*surface, 10, 10, 60, 40, {});
    surface->flush();
    EXPECT_EQ(surface->pixel(40, 30), 0xFFFFFFFFu) << "nothing to show: white";
}

TEST(OptionsPreviews, MarkersOfTheSkinLookups) {
    // Must come first, as the names passed to the previews are strings loaded by number.
    res::SetActive(res::ResourceLibrary::Load("Resource2DENG"));
    const PreviewContent none = BackgroundPreview(res::LoadString(61699));
    EXPECT_EQ(none.fill, kNoBackgroundGrey);
    EXPECT_FALSE(none.picture);
    EXPECT_TRUE(BackgroundPreview(res::LoadString(61698)).picture) << "the built-in background";
    EXPECT_TRUE(BackgroundPreview("").picture) << "no choice: the default";
    // Neither picture nor fill is the empty content that DrawPreview paints white. Covers differ:
    // an unknown cover name falls back to the built-in picture.
    const PreviewContent missing = BackgroundPreview("NO SUCH SKIN");
    EXPECT_FALSE(missing.picture || missing.fill) << "a missing file shows nothing";
    EXPECT_TRUE(CoverPreview(res::LoadString(61697)).picture) << "the built-in cover";
    EXPECT_TRUE(CoverPreview("NO SUCH SKIN").picture) << "a missing cover skin shows the built-in one";
}
