#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "reader/common/reader_utils.h"
#include "gfx/surface.h"
#include "reader/shell/dib_surface.h"
#include "reader/shell/skin_image.h"
#include "res/resource_library.h"

namespace {

class SkinImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        res::SetActive(res::ResourceLibrary::Load("Resource2DENG"));
        dir = GetModuleFolder() + "/Background";
        mkdir(dir.c_str(), 0700);
        std::ofstream(dir + "/Reader_BGSky.jpg") << "x";
        skin.Configure([this] { return setting; },
                       [this](const std::string& path) {
                           loads.push_back(path);
                           return std::make_shared<gfx::Image>(gfx::Image::create(2, 2).value());
                       });
    }
    void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
    std::string dir, setting = "Sky";
    std::vector<std::string> loads;
    CSkinImage skin;
};

TEST_F(SkinImageTest, PictureIsCachedUntilTheSettingChanges) {
    skin.LoadBackground();
    const gfx::Image* first = skin.GetBackgroundImage();
    ASSERT_TRUE(first);
    EXPECT_EQ(skin.GetBackgroundImage(), first);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0], dir + "/Reader_BGSky.jpg");
    setting = res::LoadString(61699);  // no background
    EXPECT_EQ(skin.GetBackgroundImage(), nullptr);
    setting = "Missing";
    EXPECT_EQ(skin.GetBackgroundImage(), nullptr);
    EXPECT_EQ(loads.size(), 1u);
}

TEST_F(SkinImageTest, DefaultBackgroundComesFromTheLanguageLibrary) {
    setting = "";
    skin.LoadBackground();
    // The English library ships its default background; a missing one is a fault here.
    std::string expected = ImageResourcePath(kDefaultBackgroundResource, "JPEG");
    ASSERT_FALSE(expected.empty()) << "the library has no default background picture";
    EXPECT_NE(skin.GetBackgroundImage(), nullptr);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0], expected);
}

TEST_F(SkinImageTest, LibraryWithoutTheDefaultBackgroundGivesNoPicture) {
    // A copy of the English library without its pictures.
    const std::string resources = dir + "/resources";
    std::system(("mkdir -p " + resources + "/Resource2DENG && cp " + GetModuleFolder() +
                 "/Resource2DENG/strings.tsv " + resources + "/Resource2DENG/")
                    .c_str());
    auto bare = res::ResourceLibrary::Load("Resource2DENG", resources);
    ASSERT_TRUE(bare);
    res::SetActive(bare);
    setting = "";
    skin.LoadBackground();
    EXPECT_EQ(ImageResourcePath(kDefaultBackgroundResource, "JPEG"), "");
    EXPECT_EQ(skin.GetBackgroundImage(), nullptr);
    EXPECT_TRUE(loads.empty());
    res::SetActive(res::ResourceLibrary::Load("Resource2DENG"));
}

TEST_F(SkinImageTest, OpenTitleMatchesThePathWithoutCase) {
    EXPECT_EQ(skin.GetOpenTitle("/b/Book.kvr"), "/b/Book.kvr");
    skin.SetOpenTitle("/b/Book.kvr", "My Book");
    EXPECT_EQ(skin.GetOpenTitle("/B/BOOK.KVR"), "My Book");
    EXPECT_EQ(skin.GetOpenTitle("/b/Other.kvr"), "/b/Other.kvr");
    skin.ClearOpenTitle();
    EXPECT_EQ(skin.GetOpenTitle("/b/Book.kvr"), "/b/Book.kvr");
}

TEST(DibSurface, LayoutPaletteAndPixels) {
    CDibSurface dib;
    const uint8_t* block = dib.Create(10, 4, 8);
    ASSERT_TRUE(block);
    EXPECT_EQ(dib.GetLineWidth(), 12);
    EXPECT_EQ(dib.GetPaletteSize(), 1024u);
    EXPECT_EQ(dib.GetSize(), 40u + 1024u + 48u);
    EXPECT_EQ(dib.GetBits(), block + 40 + 1024);
    CDibSurface one;
    ASSERT_TRUE(one.Create(33, 1, 1));
    EXPECT_EQ(one.GetLineWidth(), 8);
    EXPECT_EQ(one.GetPaletteSize(), 8u);
    CDibSurface rgb;
    ASSERT_TRUE(rgb.Create(3, 3, 24));
    EXPECT_EQ(rgb.GetPaletteSize(), 0u);
    EXPECT_FALSE(rgb.Create(0, 3, 8));
    EXPECT_EQ(rgb.GetBits(), nullptr);

    dib.SetPaletteIndex(1, 200, 100, 0);
    dib.SetPaletteIndex(300, 1, 1, 1);  // beyond the table: ignored
    dib.BlendPalette(0x000000FF, 150);  // red, limited to 100 percent
    EXPECT_EQ(dib.PaletteColour(1), 0xFF0000u);
    dib.SetPaletteIndex(2, 100, 0, 0);
    dib.BlendPalette(0x00FF0000, 50);  // half blue
    EXPECT_EQ(dib.PaletteColour(2), (50u << 16) | 127u);

    dib.Clear(0);
    dib.SetPixelIndex(0, 0, 2);
    dib.SetPixelIndex(10, 0, 2);  // outside
    EXPECT_EQ(dib.GetBits()[3 * 12], 2);  // top row is the last row of the block
    auto target = gfx::Surface::create(20, 10);
    ASSERT_TRUE(target);
    target->clear(0xFFFFFFFF);
    dib.Draw(*target, 5, 5);
    EXPECT_EQ(target->pixel(5, 5), 0xFF000000u | dib.PaletteColour(2));
    EXPECT_EQ(target->pixel(6, 5), 0xFF000000u | dib.PaletteColour(0));
    EXPECT_EQ(target->pixel(4, 5), 0xFFFFFFFFu);
    CDibSurface empty;
    empty.Draw(*target, 0, 0);
    EXPECT_EQ(target->pixel(0, 0), 0xFFFFFFFFu);
}

}  // namespace
