#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "reader/common/reader_utils.h"
#include "gfx/surface.h"
#include "reader/shell/app/dib_surface.h"
#include "reader/shell/app/skin_image.h"
#include "res/resource_library.h"

namespace {

class SkinImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        res::SetActive(res::ResourceLibrary::Load("Resource2DENG"));
        // The backgrounds' folder beside the program is shared by every run of this test in
        // the build tree: each run's picture has a name of its own, and only it is removed.
        dir = GetModuleFolder() + "/Background";
        mkdir(dir.c_str(), 0700);
        setting = "Sky" + std::to_string(getpid());
        picture = dir + "/Reader_BG" + setting + ".jpg";
        std::ofstream(picture) << "x";
        skin.Configure([this] { return setting; },
                       [this](const std::string& path) {
                           loads.push_back(path);
                           return std::make_shared<gfx::Image>(gfx::Image::create(2, 2).value());
                       });
    }
    void TearDown() override {
        std::remove(picture.c_str());
        rmdir(dir.c_str());  // once no other run's picture is left in it
    }
    std::string dir, setting, picture;
    std::vector<std::string> loads;
    CSkinImage skin;
};

TEST_F(SkinImageTest, PictureIsCachedUntilTheSettingChanges) {
    skin.LoadBackground();
    const gfx::Image* first = skin.GetBackgroundImage();
    ASSERT_TRUE(first);
    EXPECT_EQ(skin.GetBackgroundImage(), first);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0], picture);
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
    char made[] = "/tmp/quorvane-skin-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string resources = made;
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
    std::system(("rm -rf " + resources).c_str());
}

// The start reads the background on a worker: the first paint takes that picture when it is
// read, reads one itself (never waiting) while it is not, and a setting changed meanwhile
// is never answered with the old picture.
class SkinReadAheadTest : public SkinImageTest {
protected:
    void SetUp() override {
        SkinImageTest::SetUp();
        skin.Configure([this] { return setting; },
                       [this](const std::string& path) {
                           const bool onWorker = std::this_thread::get_id() != uiThread;
                           if (onWorker && holdWorker) release.wait_for(std::chrono::seconds(30));
                           std::lock_guard lock(mutex);
                           (onWorker ? workerReads : uiReads).push_back(path);
                           return std::make_shared<gfx::Image>(gfx::Image::create(2, 2).value());
                       });
    }
    std::thread::id uiThread = std::this_thread::get_id();
    bool holdWorker = false;
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    std::mutex mutex;
    std::vector<std::string> workerReads, uiReads;
};

TEST_F(SkinReadAheadTest, ThePictureReadAheadIsTheOneShown) {
    skin.LoadBackgroundAhead();
    auto ahead = skin.PictureAhead();
    ASSERT_TRUE(ahead.valid());
    ASSERT_EQ(ahead.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const gfx::Image* shown = skin.GetBackgroundImage();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown, ahead.get().get());
    EXPECT_EQ(skin.GetBackgroundImage(), shown);
    std::lock_guard lock(mutex);
    EXPECT_EQ(workerReads, std::vector<std::string>{picture});
    EXPECT_TRUE(uiReads.empty());
}

TEST_F(SkinReadAheadTest, APaintBeforeTheReadEndsReadsItselfWithoutWaiting) {
    holdWorker = true;
    skin.LoadBackgroundAhead();
    const gfx::Image* shown = skin.GetBackgroundImage();
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(workerReads.empty()) << "the paint waited for the worker";
        EXPECT_EQ(uiReads.size(), 1u);
    }
    released.set_value();
    ASSERT_TRUE(shown);
    // The worker's picture, when it comes, does not replace the one being shown.
    skin.PictureAhead().wait();
    EXPECT_EQ(skin.GetBackgroundImage(), shown);
    skin.FreeImage();
    std::lock_guard lock(mutex);
    EXPECT_EQ(workerReads.size(), 1u);
}

TEST_F(SkinReadAheadTest, ASettingChangedMeanwhileIsReadAfresh) {
    skin.LoadBackgroundAhead();
    ASSERT_EQ(skin.PictureAhead().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Held here, so the answer cannot be a new picture at the old one's address.
    const std::shared_ptr<gfx::Image> ahead = skin.PictureAhead().get();
    setting = "";
    const gfx::Image* shown = skin.GetBackgroundImage();
    EXPECT_NE(shown, ahead.get());
    std::lock_guard lock(mutex);
    EXPECT_EQ(uiReads, std::vector<std::string>{ImageResourcePath(kDefaultBackgroundResource, "JPEG")});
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
