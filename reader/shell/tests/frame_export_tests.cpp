// The export command played by the user at the keyboard: the options dialog, the folder
// dialog, then the files the export leaves in the chosen folder, read back by `file` and
// `identify`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "coding/memory_file.h"
#include "coding/unpacker.h"
#include "platform/encoding.h"
#include "reader/shell/tests/frame_harness.h"
#include "res/resource_library.h"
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
        WaitFor([&] { return Shell("xdotool getwindowfocus") == id + "\n"; }, 5000);
        wintest::RunTool(Words("xdotool key --clearmodifiers --delay 80", keys), g_display);
        WaitForReaderAnswer();  // the keys were taken
    }
    void TypeTo(const std::string& title, const std::string& text) {
        std::string id;
        ASSERT_TRUE(WaitFor([&] { return !(id = VisibleWindow(title)).empty(); }, 15000)) << title << "\n" << ReadFile(out);
        Xdo({"windowactivate", "--sync", id});
        WaitFor([&] { return Shell("xdotool getwindowfocus") == id + "\n"; }, 5000);
        wintest::RunTool({"xdotool", "type", "--clearmodifiers", "--delay", "10", text}, g_display);
        WaitForReaderAnswer();  // the text was taken
    }
    bool Logged(const std::string& what, int ms = 20000) {
        return WaitFor([&] { return ReadFile(out).find(what) != std::string::npos; }, ms);
    }
    // Opens the book and exports pages 3 and 12 with the covers as PNG into `folder`, at the
    // keyboard.
    void ExportPng(const std::string& bookPath, const std::string& folder) { Export(bookPath, folder, "3,12", 2, 2); }
    // The same with a range text and the kind `downs` entries below JPEG; a package's largest
    // side is typed into its number dialog.
    void Export(const std::string& bookPath, const std::string& folder, const std::string& range, int downs, int pages,
                const std::string& largestSide = "") {
        ChooseExport(bookPath, folder, range, downs, pages);
        if (HasFatalFailure()) return;
        if (!largestSide.empty()) {
            TypeTo("Largest picture side", largestSide);
            KeysTo("Largest picture side", "Return");
        }
        ASSERT_TRUE(Logged("export dialog: ended done", 30000)) << ReadFile(out);
    }
    // The export's options and its folder, up to where the folder is taken.
    void ChooseExport(const std::string& bookPath, const std::string& folder, const std::string& range, int downs,
                      int pages) {
        Start("BGFile=None\n", {bookPath});
        ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);
        ASSERT_TRUE(SendCommand(32812));
        // The book shows its front cover, so the current-page option is grey: the range option
        // is one down from all pages and takes the focus to its edit. Two tabs on to the
        // format list, PNG two below JPEG; a tab to the covers box; Enter for OK.
        KeysTo("Export", "Down");
        // A book that opens on a page offers the current page first, one more down.
        if (!Logged("export options: option 1040", 3000)) KeysTo("Export", "Down");
        ASSERT_TRUE(Logged("export options: option 1040")) << ReadFile(out);
        TypeTo("Export", range);
        KeysTo("Export", "Tab Tab space");
        std::string keys;
        for (int i = 0; i < downs; ++i) keys += "Down ";
        KeysTo("Export", keys + "Return");
        const std::string kind = std::to_string(downs);
        ASSERT_TRUE(Logged("export options: kind " + kind)) << ReadFile(out);
        KeysTo("Export", "Tab space");
        ASSERT_TRUE(Logged("export options: covers 1")) << ReadFile(out);
        KeysTo("Export", "Return");
        ASSERT_TRUE(Logged("export options: " + std::to_string(pages) + " page(s), kind " + kind + ", quality 75, covers 1"))
            << ReadFile(out);

        // The folder dialog: its location typed in. The chooser may complete the name or only
        // go into the folder on the first Enter; its Open button then takes the folder shown.
        KeysTo("Choose a folder", "ctrl+l");
        TypeTo("Choose a folder", folder + "/");
        KeysTo("Choose a folder", "End Return");
        for (const char* more : {"Return", "alt+o"})
            if (!Logged("export: folder " + folder, 3000)) KeysTo("Choose a folder", more);
        ASSERT_TRUE(Logged("export: folder " + folder)) << ReadFile(out);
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
        // The fixture's own covers: its front and its back.
        {"a book with cover pages", {}, {"atlas0003.png", "atlas0012.png", "atlas_FrontCover.png", "atlas_BackCover.png"}},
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

TEST_F(FrameExport, PagesAndCoversBecomeOnePdfAndNothingElseReachesTheFolder) {
    const std::string state = kvrfixture::Env("QUORVANE_STATE_DIR");
    const std::string bin = kvrfixture::Env("QUORVANE_BIN_DIR");
    const std::string bookPath = state + "/atlas.kvr";
    ASSERT_EQ(wintest::RunTool({bin + "/kvrfixture", "shapes", bookPath, "--pages", "6", "--no-covers"}).exit_code, 0);
    const std::string folder = state + "/export-pdf";
    fs::remove_all(folder);
    fs::create_directories(folder);
    // A picture export's file already there is neither overwritten nor removed.
    Shell("printf 'earlier' > '" + folder + "/atlas0001.jpg'");
    Export(bookPath, folder, "1-3", 3, 3);
    if (HasFatalFailure()) return;
    EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"atlas.pdf", "atlas0001.jpg"}));
    EXPECT_EQ(Shell("cat '" + folder + "/atlas0001.jpg'"), "earlier");

    const std::string pdf = folder + "/atlas.pdf";
    EXPECT_NE(Shell("qpdf --check '" + pdf + "'; echo status=$?").find("status=0"), std::string::npos);
    const std::string info = "\n" + Shell("pdfinfo -f 1 -l 5 '" + pdf + "'");
    const auto field = [&](const std::string& key) {
        const size_t at = info.find("\n" + key + ":");
        if (at == std::string::npos) return std::string();
        const size_t start = info.find_first_not_of(' ', at + key.size() + 2);
        return info.substr(start, info.find('\n', start) - start);
    };
    EXPECT_EQ(field("Pages"), "5") << info;
    EXPECT_EQ(field("Title"), "Quorvane sample book");
    EXPECT_EQ(field("Author"), "Fixture writer");
    EXPECT_EQ(field("Creator"), "Quorvane Reader(TM)");
    // Each page is its picture's width x 72 / DPI: 600 x 800 pixels at the fixture encoders'
    // 100 or 300 dpi (the stand-in covers at the first page's).
    std::istringstream images(Shell("pdfimages -list '" + pdf + "' | tail -n +3"));
    std::string row;
    int pages = 0;
    while (std::getline(images, row)) {
        int page = 0, num = 0, w = 0, h = 0, xppi = 0, yppi = 0;
        char type[16], colour[16], enc[16], interp[16];
        int comp = 0, bpc = 0, object = 0, id = 0;
        ASSERT_EQ(std::sscanf(row.c_str(), "%d %d %15s %d %d %15s %d %d %15s %15s %d %d %d %d", &page, &num, type, &w, &h, colour,
                              &comp, &bpc, enc, interp, &object, &id, &xppi, &yppi),
                  14)
            << row;
        ++pages;
        EXPECT_EQ(w, 600) << row;
        EXPECT_EQ(h, 800) << row;
        EXPECT_TRUE(xppi == 100 || xppi == 300) << row;
        EXPECT_EQ(xppi, yppi) << row;
        EXPECT_EQ(field("Page " + std::string(4 - std::to_string(page).size(), ' ') + std::to_string(page) + " size"),
                  std::to_string(600 * 72 / xppi) + " x " + std::to_string(800 * 72 / xppi) + " pts")
            << row;
    }
    EXPECT_EQ(pages, 5);
    // The PDF's second page is the book's first, as the book renders it (JPEG tolerance).
    Shell("pdftoppm -f 2 -l 2 -png -scale-to-x 600 -scale-to-y 800 '" + pdf + "' '" + state + "/pdfpage'");
    Shell(bin + "/kvrdump '" + bookPath + "' --render 0 --width 600 --out '" + state + "/rendered.png'");
    gfx::Result<gfx::Image> shown = gfx::read_file(state + "/pdfpage-2.png");
    gfx::Result<gfx::Image> want = gfx::read_file(state + "/rendered.png");
    ASSERT_TRUE(shown) << shown.message();
    ASSERT_TRUE(want) << want.message();
    ASSERT_EQ(shown->width(), want->width());
    for (int y : {100, 400, 700})
        for (int x : {100, 300, 500})
            for (int shift : {0, 8, 16})
                EXPECT_NEAR(static_cast<int>((shown->pixel(x, y) >> shift) & 0xFF),
                            static_cast<int>((want->pixel(x, y) >> shift) & 0xFF), 40)
                    << x << "," << y;
}

TEST_F(FrameExport, PagesWithCoversBecomeOnePackageOfCoverFigureAndEbk) {
    const std::string state = kvrfixture::Env("QUORVANE_STATE_DIR");
    const std::string bin = kvrfixture::Env("QUORVANE_BIN_DIR");
    const std::string bookPath = state + "/atlas.kvr";
    // The printed sample's figure is on its fourth page, the third holds only text.
    ASSERT_EQ(wintest::RunTool({bin + "/kvrfixture", "sample", bookPath, "--pages", "6", "--no-covers"}).exit_code, 0);
    const std::string folder = state + "/export-vask";
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Files an earlier picture export left there are neither overwritten nor removed.
    Shell("printf 'earlier' > '" + folder + "/0000.jpg'; printf 'older' > '" + folder + "/atlas.ebk'");
    Export(bookPath, folder, "3-4", 4, 2, "400");
    if (HasFatalFailure()) return;
    EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"atlas.vask", "0000.jpg", "atlas.ebk"}));
    EXPECT_EQ(Shell("cat '" + folder + "/0000.jpg' '" + folder + "/atlas.ebk'"), "earlierolder");

    const std::string bytes = ReadFile(folder + "/atlas.vask");
    CMemoryFile memory(static_cast<int>(bytes.size()) + 1);
    ASSERT_TRUE(memory.Write(bytes.data(), static_cast<unsigned>(bytes.size())));
    memory.SeekToBegin();
    CWinUnpacker unpacker;
    ASSERT_TRUE(unpacker.ReadDirectory(&memory));
    std::vector<std::string> names;
    for (unsigned i = 0; i < unpacker.ShowFileNumber(); ++i) names.push_back(unpacker.GetFileName(i));
    EXPECT_EQ(names, (std::vector<std::string>{"cover.jpg", "0000.jpg", "atlas.ebk"}));
    const std::string unpacked = state + "/vask-unpacked";
    fs::remove_all(unpacked);
    fs::create_directories(unpacked);
    memory.SeekToBegin();
    ASSERT_TRUE(unpacker.MemFileUnpackingTo(&memory, unpacked));

    // The 1120 x 600 figure at a largest side of 400; the stand-in cover at the page's shape.
    EXPECT_EQ(Shell("identify -format '%w %h' '" + unpacked + "/0000.jpg'"), "400 214");
    EXPECT_EQ(Shell("identify -format '%w %h' '" + unpacked + "/cover.jpg'"), "266 400");

    // The ebk in the session's legacy code page: the book's information and its figure.
    res::SetActive(res::ResourceLibrary::Load("Resource2DENG", bin));
    std::string ebk = ReadFile(unpacked + "/atlas.ebk");
    ASSERT_GE(ebk.size(), 3u);
    EXPECT_EQ(ebk.substr(ebk.size() - 3), std::string(3, '\0'));
    ebk.resize(ebk.find('\0'));
    std::string utf8;
    ASSERT_TRUE(platform::LegacyToUtf8(ebk, utf8));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(utf8.c_str())) << utf8;
    EXPECT_EQ(pugi::xpath_query("string(/book/bookinfo/cover/title)").evaluate_string(doc), "Notes on Paper");
    EXPECT_EQ(pugi::xpath_query("string(//author)").evaluate_string(doc), "Fixture writer");
    EXPECT_STREQ(doc.select_node("/book/bookinfo/cover/coverimg").node().attribute("src").value(), "cover.jpg");
    const pugi::xpath_node_set figures = doc.select_nodes("//img");
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_STREQ(figures.first().node().attribute("src").value(), "0000.jpg");
    EXPECT_NE(pugi::xpath_query("string(//chapter)").evaluate_string(doc).find("A sheet is made in a single movement."), std::string::npos);
}

// A package of the name already in the folder: the Yes to replacing it (the unattended run's
// answer) and then a Cancel on the largest-side dialog leave it as it was, byte for byte.
TEST_F(FrameExport, ACancelAfterTheYesToReplaceLeavesTheOldPackage) {
    const std::string state = kvrfixture::Env("QUORVANE_STATE_DIR");
    const std::string bin = kvrfixture::Env("QUORVANE_BIN_DIR");
    const std::string bookPath = state + "/atlas.kvr";
    ASSERT_EQ(wintest::RunTool({bin + "/kvrfixture", "sample", bookPath, "--pages", "6", "--no-covers"}).exit_code, 0);
    const std::string folder = state + "/export-again";
    fs::remove_all(folder);
    fs::create_directories(folder);
    Shell("printf 'an older package' > '" + folder + "/atlas.vask'");
    ChooseExport(bookPath, folder, "3-4", 4, 2);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Logged("MessageBox: ")) << ReadFile(out);
    EXPECT_NE(ReadFile(out).find(folder + "/atlas.vask"), std::string::npos) << "the question names the package";
    KeysTo("Largest picture side", "Escape");
    ASSERT_TRUE(WaitFor([] { return VisibleWindow("Largest picture side").empty(); }, 15000)) << ReadFile(out);
    // The frame answers again once the dialog is gone.
    ASSERT_FALSE(Command(32772).empty()) << ReadFile(out);
    EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"atlas.vask"}));
    EXPECT_EQ(Shell("cat '" + folder + "/atlas.vask'"), "an older package");
    EXPECT_EQ(ReadFile(out).find("export dialog:"), std::string::npos) << ReadFile(out);
}
