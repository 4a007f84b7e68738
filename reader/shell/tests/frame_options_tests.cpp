// The options dialog opened by the frame of a reader installed in a folder of its own, whose
// Cover and Background folders hold skins: the lists, the previews on the screen, the gap's
// limit, the slider undone by Cancel, OK written to vs.ini and found at the next start, and
// Defaults that remove the reader's settings at exit unless a skin is chosen after them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/codec.h"
#include "gfx/image.h"
#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/test_env.h"

namespace {

using namespace frametest;
using kvrfixture::Env;
using kvrfixture::ReadFile;

constexpr uint32_t kWoodFront = 0x2E9A4C;  // the two-page front picture of the Wood skin

// The default view-mode settings, the start-up tip on: what Defaults gives back.
constexpr const char* kDefaultViewMode =
    "ViewMode=00000000010000000000000000000000"
    "0A000000000000000000000000000000"
    "BF000000010000000100000001000000"
    "010000000000000001000000CF\n";

bool SolidJpeg(const std::string& path, int w, int h, uint32_t rgb) {
    auto image = gfx::Image::create(w, h);
    if (!image) return false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image->set_pixel(x, y, 0xFF000000 | rgb);
    return static_cast<bool>(gfx::write_file(*image, path, gfx::ImageFormat::Jpeg));
}

class FrameOptions : public FrameWithBook {
protected:
    void SetUp() override {
        FrameWithBook::SetUp();
        folder = Env("QUORVANE_STATE_DIR") + "/installed-options";
        std::system(("rm -rf '" + folder + "'").c_str());
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const std::string bin = Env("QUORVANE_BIN_DIR");
        // The program is copied (its folder is where it finds its skins); the rest is linked.
        ASSERT_EQ(std::system(("cp '" + bin + "/QuorvaneReader' '" + folder + "/'").c_str()), 0);
        DIR* dir = opendir(bin.c_str());
        ASSERT_TRUE(dir);
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == "QuorvaneReader" || name == "Cover" || name == "Background") continue;
            ASSERT_EQ(symlink((bin + "/" + name).c_str(), (folder + "/" + name).c_str()), 0) << name;
        }
        closedir(dir);
        const std::string covers = folder + "/Cover", backgrounds = folder + "/Background";
        ASSERT_EQ(mkdir(covers.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(backgrounds.c_str(), 0755), 0);
        const std::pair<const char*, uint32_t> wood[] = {
            {"1p_front", 0x3060C0}, {"1p_back", 0x804020}, {"2p_front", kWoodFront}, {"2p_back", 0xC0A020}};
        for (const auto& [kind, colour] : wood)
            ASSERT_TRUE(SolidJpeg(covers + "/BookcoverWood" + kind + ".jpg", 200, 100, colour));
        for (const char* kind : {"1p_front", "1p_back", "2p_back"})  // Sky lacks its 2p_front
            ASSERT_TRUE(SolidJpeg(covers + "/BookcoverSky" + std::string(kind) + ".jpg", 200, 100, 0x80C0F0));
        ASSERT_TRUE(SolidJpeg(backgrounds + "/Reader_BGPaper.jpg", 64, 64, 0xF0E8D0));
        ASSERT_TRUE(SolidJpeg(backgrounds + "/Reader_BGStone.jpg", 64, 64, 0x707070));
        program = folder + "/QuorvaneReader";
        book = Env("QUORVANE_STATE_DIR") + "/options book.kvr";
        ASSERT_TRUE(MakeBook(book, "variant dublin_core"));
    }
    void TearDown() override {
        FrameWithBook::TearDown();
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    bool Logged(const std::string& what, size_t count = 1, int ms = 10000) {
        return WaitFor([&] { return LinesWith(ReadFile(out), what).size() >= count; }, ms);
    }
    std::string LastLine(const std::string& what) {
        const auto lines = LinesWith(ReadFile(out), what);
        return lines.empty() ? std::string() : lines.back();
    }
    // Opens the dialog and learns where its parts stand on the screen.
    void OpenOptions() {
        const size_t before = LinesWith(ReadFile(out), "options layout:").size();
        ASSERT_TRUE(SendCommand(32802));
        ASSERT_TRUE(Logged("options layout:", before + 1)) << ReadFile(out);
        ASSERT_TRUE(WaitFor([&] { return !(dialog = VisibleWindow("Options")).empty(); }, 10000));
        // The dialog takes its place over the frame: its parts are read once their place has
        // stayed the same for a while (it is told again whenever it changes).
        std::string layout = LastLine("options layout:");
        auto told = std::chrono::steady_clock::now();
        WaitFor([&] {
            const std::string now = LastLine("options layout:");
            if (now != layout) layout = now, told = std::chrono::steady_clock::now();
            return std::chrono::steady_clock::now() - told >= std::chrono::milliseconds(700);
        }, 10000);
        const Geometry d = ClientOrigin(dialog);
        std::istringstream in(LastLine("options layout:").substr(LastLine("options layout:").find(':') + 1));
        for (std::string part; in >> part;) {
            const size_t eq = part.find('=');
            int x = 0, y = 0, w = 0, h = 0;
            std::sscanf(part.c_str() + eq + 1, "%d,%d,%d,%d", &x, &y, &w, &h);
            parts[part.substr(0, eq)] = Geometry {d.x + x, d.y + y, w, h};
        }
    }
    void Keys(const std::string& keys) {
        Xdo({"windowactivate", "--sync", dialog});
        WaitFor([&] { return Shell("xdotool getwindowfocus") == dialog + "\n"; }, 5000);
        wintest::RunTool(Words("xdotool key --clearmodifiers --delay 80", keys), g_display);
        WaitForIdleReader();  // the keys were taken and their effect drawn
    }
    void ClickAt(int x, int y) {
        Xdo({"mousemove", x, y, "click", 1});
        WaitForIdleReader();  // the click was taken and its effect drawn
    }
    // The ini's value of `key`, "" when the key is not there.
    std::string IniValue(const std::string& key) {
        const std::string text = ReadFile(ini);
        const size_t at = text.find("\n" + key + "=");
        if (at == std::string::npos) return "";
        const size_t from = at + key.size() + 2;
        return text.substr(from, text.find_first_of("\r\n", from) - from);
    }
    // The start-up tip (which the default settings show) goes with its OK.
    void CloseTip() {
        auto picture = gfx::read_file(Env("QUORVANE_BIN_DIR") + "/Resource2DENG/bitmaps/1486.png");
        ASSERT_TRUE(picture);
        const int w = picture->width() + 36, h = picture->height() + 77;
        std::string tipId;
        Geometry tip;
        ASSERT_TRUE(WaitFor([&] {
            for (const std::string& id : Words(VisibleWindowsOf(reader))) {
                const Geometry at = WindowGeometry(id);
                if (at.w == w && at.h == h) {
                    tip = at;
                    tipId = id;
                    return true;
                }
            }
            return false;
        }, 10000)) << "no tip";
        Click(tip.x + 340, tip.y + picture->height() + 24);
        ASSERT_TRUE(WaitFor([&] { return VisibleWindowsOf(reader).find(tipId) == std::string::npos; }, 10000));
    }
    void Exit() {
        ASSERT_TRUE(SendCommand(57665));
        ASSERT_TRUE(WaitExit()) << ReadFile(out);
    }

    std::string folder, dialog;
    std::map<std::string, Geometry> parts;
};

}  // namespace

TEST_F(FrameOptions, SkinsPreviewsLimitsAndTheirWayToTheNextStart) {
    Start("BGFile=None\n", {book});

    // The slider moves the bars' opacity at once; Cancel puts it back.
    OpenOptions();
    const Geometry slider = parts["slider"];
    ClickAt(slider.x + slider.w - 10, slider.y + slider.h / 2);
    Keys("Right Right");
    ASSERT_TRUE(WaitFor([&] {
        const std::string line = LastLine("bar alpha: ");
        return !line.empty() && line.substr(line.rfind(' ') + 1) != "191";
    }, 5000)) << ReadFile(out);
    Keys("Escape");
    ASSERT_TRUE(Logged("options cancelled: bar alpha 191, field 8 191")) << ReadFile(out);

    // The lists hold the complete skins, the current ones chosen.
    OpenOptions();
    EXPECT_TRUE(Logged("options lists: covers Basic|WOOD; backgrounds None|Basic|PAPER|STONE")) << ReadFile(out);
    EXPECT_NE(LastLine("options opened:").find("cover Basic, background None"), std::string::npos) << LastLine("options opened:");
    // No background: the grey.
    const Geometry bgPreview = parts["background-preview"];
    EXPECT_TRUE(WaitFor([&] { return Close(At(Screen(), bgPreview.x + bgPreview.w / 2, bgPreview.y + bgPreview.h / 2), 0x5A5A5A); },
                        5000))
        << std::hex << At(Screen(), bgPreview.x + bgPreview.w / 2, bgPreview.y + bgPreview.h / 2);
    // WOOD: its two-page front picture scaled into the preview and centred, white above and
    // below it, the black border around.
    const Geometry covers = parts["covers"];
    ClickAt(covers.x + 30, covers.y + 8);
    Keys("End");
    ASSERT_TRUE(Logged("options: cover WOOD")) << ReadFile(out);
    const Geometry p = parts["cover-preview"];
    // A 200 x 100 picture in the preview's inner width: its height and the margins.
    const int inner = p.w - 2, pictureH = 100 * inner / 200, margin = (p.h - 2 - pictureH) / 2;
    EXPECT_TRUE(WaitFor([&] {
        const gfx::Image shot = Screen();
        return Close(At(shot, p.x + p.w / 2, p.y + p.h / 2), kWoodFront, 12) &&
               Close(At(shot, p.x + 5, p.y + p.h / 2), kWoodFront, 12) &&
               Close(At(shot, p.x + p.w / 2, p.y + 1 + margin / 2), 0xFFFFFF) &&
               Close(At(shot, p.x + p.w / 2, p.y + p.h - 2 - margin / 2), 0xFFFFFF) && Close(At(shot, p.x, p.y), 0x000000);
    }, 5000)) << std::hex << At(Screen(), p.x + p.w / 2, p.y + p.h / 2) << " " << At(Screen(), p.x + p.w / 2, p.y + 1 + margin / 2);

    // 1001 is refused with the red warning; 1000 is taken.
    const Geometry gap = parts["gap"];
    ClickAt(gap.x + gap.w / 2, gap.y + gap.h / 2);
    Keys("ctrl+a 1 0 0 1 Return");
    ASSERT_TRUE(Logged("options: the gap \"1001\" is refused")) << ReadFile(out);
    EXPECT_FALSE(VisibleWindow("Options").empty()) << "the dialog stays";
    const Geometry d = ClientOrigin(dialog);
    EXPECT_TRUE(WaitFor([&] {
        const gfx::Image shot = Screen();
        int red = 0;
        for (int y = d.y; y < d.y + d.h; ++y)
            for (int x = d.x; x < d.x + d.w; ++x) red += Close(At(shot, x, y), 0xFF0000, 60) ? 1 : 0;
        return red >= 10;
    }, 5000)) << "the red warning";
    ClickAt(gap.x + gap.w / 2, gap.y + gap.h / 2);
    Keys("ctrl+a 1 0 0 0 Return");
    ASSERT_TRUE(Logged("options taken: bar alpha 191")) << ReadFile(out);
    EXPECT_NE(LastLine("options OK:").find("fields 0,1,0,0,1000,0,0,0,191,0, cover WOOD, background None, delete settings 0"),
              std::string::npos)
        << LastLine("options OK:");
    Exit();
    EXPECT_EQ(IniValue("CoverFile"), "WOOD") << ReadFile(ini);
    EXPECT_EQ(IniValue("BGFile"), "None");
    EXPECT_NE(IniValue("ViewMode").find("E8030000"), std::string::npos) << "the gap 1000: " << IniValue("ViewMode");

    // The next start chooses WOOD.
    writeIni = false;
    Start("", {book});
    OpenOptions();
    EXPECT_NE(LastLine("options opened:").find("cover WOOD"), std::string::npos) << LastLine("options opened:");
    Keys("Escape");
    Exit();
}

TEST_F(FrameOptions, DefaultsRemoveTheReadersSettingsUnlessASkinFollows) {
    for (const bool chooseSkin : {false, true}) {
        SCOPED_TRACE(chooseSkin ? "Defaults, then a background" : "Defaults alone");
        // The launcher's section shares the file.
        Start(std::string(kDefaultViewMode) + "CoverFile=WOOD\n[Connect]\nUseAgentString=0\n");
        CloseTip();
        OpenOptions();
        Keys("alt+d");
        ASSERT_TRUE(Logged("options defaults:")) << ReadFile(out);
        if (chooseSkin) {
            const Geometry bg = parts["backgrounds"];
            ClickAt(bg.x + 30, bg.y + 8);
            Keys("End");
            ASSERT_TRUE(Logged("options: background STONE")) << ReadFile(out);
        }
        const Geometry ok = parts["ok"];
        ClickAt(ok.x + ok.w / 2, ok.y + ok.h / 2);
        ASSERT_TRUE(Logged("options taken:")) << ReadFile(out);
        Exit();
        const std::string text = ReadFile(ini);
        EXPECT_NE(text.find("UseAgentString=0"), std::string::npos) << "the launcher's value stays:\n" << text;
        if (!chooseSkin) {
            for (const char* key : {"ViewMode", "StartX", "CoverFile", "BGFile"})
                EXPECT_EQ(IniValue(key), "") << key << " is gone:\n" << text;
        } else {
            EXPECT_EQ(IniValue("BGFile"), "STONE") << text;
            EXPECT_EQ(IniValue("CoverFile"), "WOOD") << text;
        }
    }
}
