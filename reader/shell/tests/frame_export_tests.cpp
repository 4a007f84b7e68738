// The export command played by the user at the keyboard: the options dialog, the folder
// dialog, then the files the export leaves in the chosen folder, read back by `file` and
// `identify`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/test_env.h"

namespace {

using namespace frametest;
using kvrfixture::ReadFile;
namespace fs = std::filesystem;

class FrameExport : public FrameWithBook {
protected:
    // Keys to the dialog titled `title` once it shows.
    void KeysTo(const std::string& title, const std::string& keys) {
        std::string id;
        ASSERT_TRUE(WaitFor([&] { return !(id = VisibleWindow(title)).empty(); }, 15000)) << title << "\n" << ReadFile(out);
        Xdo({"windowactivate", "--sync", id});
        Wait(300);
        wintest::RunTool(Words("xdotool key --clearmodifiers --delay 80", keys), g_display);
        Wait(300);
    }
    void TypeTo(const std::string& title, const std::string& text) {
        std::string id;
        ASSERT_TRUE(WaitFor([&] { return !(id = VisibleWindow(title)).empty(); }, 15000)) << title << "\n" << ReadFile(out);
        Xdo({"windowactivate", "--sync", id});
        Wait(200);
        wintest::RunTool({"xdotool", "type", "--clearmodifiers", "--delay", "10", text}, g_display);
        Wait(300);
    }
    bool Logged(const std::string& what, int ms = 20000) {
        return WaitFor([&] { return ReadFile(out).find(what) != std::string::npos; }, ms);
    }
    // Opens the book and exports pages 3 and 12 with the covers as PNG into `folder`, at the
    // keyboard.
    void ExportPng(const std::string& bookPath, const std::string& folder) {
        Start("BGFile=None\n", {bookPath});
        ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);
        ASSERT_TRUE(SendCommand(32812));
        // The book shows its front cover, so the current-page option is grey: the range option
        // is one down from all pages and takes the focus to its edit. Two tabs on to the
        // format list, PNG two below JPEG; a tab to the covers box; Enter for OK.
        KeysTo("Export", "Down");
        ASSERT_TRUE(Logged("export options: option 1040")) << ReadFile(out);
        TypeTo("Export", "3,12");
        KeysTo("Export", "Tab Tab space");
        KeysTo("Export", "Down Down Return");
        ASSERT_TRUE(Logged("export options: kind 2")) << ReadFile(out);
        KeysTo("Export", "Tab space");
        ASSERT_TRUE(Logged("export options: covers 1")) << ReadFile(out);
        KeysTo("Export", "Return");
        ASSERT_TRUE(Logged("export options: 2 page(s), kind 2, quality 75, covers 1")) << ReadFile(out);

        // The folder dialog: its location typed in. The chooser may complete the name or only
        // go into the folder on the first Enter; its Open button then takes the folder shown.
        KeysTo("Choose a folder", "ctrl+l");
        TypeTo("Choose a folder", folder + "/");
        KeysTo("Choose a folder", "End Return");
        for (const char* more : {"Return", "alt+o"})
            if (!Logged("export: folder " + folder, 3000)) KeysTo("Choose a folder", more);
        ASSERT_TRUE(Logged("export: folder " + folder)) << ReadFile(out);
        ASSERT_TRUE(Logged("export dialog: ended done", 30000)) << ReadFile(out);
    }
    // Every file in the folder is a PNG; the pages carry the layout size and the page's DPI.
    void ExpectPngPages(const std::string& folder) {
        for (const std::string& name : FilesIn(folder)) {
            const std::string kind = Shell("file -b '" + folder + "/" + name + "'");
            EXPECT_EQ(kind.rfind("PNG image data", 0), 0u) << name << ": " << kind;
        }
        for (const char* name : {"atlas0003.png", "atlas0012.png"}) {
            const std::string info = Shell("identify -format '%w %h %x %y %U' '" + folder + "/" + name + "'");
            int w = 0, h = 0;
            double x = 0, y = 0;
            char unit[40] = {};
            ASSERT_EQ(std::sscanf(info.c_str(), "%d %d %lf %lf %39s", &w, &h, &x, &y, unit), 5) << info;
            // PNG keeps pixels per metre, shown per centimetre; the fixture's pages are
            // encoded at 300 dpi.
            const double dpi = std::string(unit) == "PixelsPerCentimeter" ? x * 2.54 : x;
            EXPECT_NEAR(dpi, 300, 0.5) << info;
            EXPECT_NEAR(x, y, 0.01) << info;
            EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), "600x800") << info;
        }
    }
    static std::set<std::string> FilesIn(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }
};

}  // namespace

TEST_F(FrameExport, PagesAndCoversExportAsPngFilesIntoTheChosenFolder) {
    const std::string state = kvrfixture::Env("QUORVANE_STATE_DIR");
    const std::string tool = kvrfixture::Env("QUORVANE_BIN_DIR") + "/kvrfixture";
    struct Run {
        const char* what;
        std::vector<std::string> flags;
        std::set<std::string> files;
    };
    const Run runs[] = {
        {"a book without cover pages", {"--no-covers"},
         {"atlas0003.png", "atlas0012.png", "atlas_FrontCover.png", "atlas_BackCover.png"}},
        // The fixture's own covers are its front and its spine.
        {"a book with cover pages", {}, {"atlas0003.png", "atlas0012.png", "atlas_FrontCover.png", "atlas_SideCover.png"}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        const std::string bookPath = state + "/atlas.kvr";
        std::vector<std::string> make{tool, "shapes", bookPath, "--pages", "12"};
        make.insert(make.end(), run.flags.begin(), run.flags.end());
        ASSERT_EQ(wintest::RunTool(make).exit_code, 0);
        const std::string folder = state + "/export-out";
        fs::remove_all(folder);
        fs::create_directories(folder);
        ExportPng(bookPath, folder);
        if (HasFatalFailure()) return;
        EXPECT_EQ(FilesIn(folder), run.files);
        ExpectPngPages(folder);
        Stop(reader);
    }
}
