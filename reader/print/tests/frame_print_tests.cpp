// Printing through the whole reader: a right-to-left book with a red scribble and a bookmark
// is opened, the print command brings up the desktop's print dialog, the user picks "Print to
// File", types pages 2-4 and presses Print; the PDF the print system writes is read back with
// pdfinfo and pdftoppm and compared with the book's own pages drawn by kvrdump.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "gfx/codec.h"
#include "gfx/scale.h"
#include "platform/ini.h"
#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/kvrfixture/variants.h"
#include "testing/kvrfixture/writer.h"

namespace {

using namespace frametest;
using kvrfixture::Env;
using kvrfixture::ReadFile;
namespace fs = std::filesystem;

constexpr int kPages = 10;
constexpr int kPageW = 600, kPageH = 800;  // the sample book's page size
constexpr int kScribblePage = 8;           // the book's page 9, the first one printed
constexpr int kScribbleY = 400;            // a straight stroke across the middle
constexpr int kSheetDpi = 50;

// The book: the sample's ten pages read right to left, each cover a page of its own, a red
// scribble and a bookmark on page 9.
bool WriteBook(const std::string& path) {
    kvrfixture::Book book = kvrfixture::SampleBook(kPages);
    book.default_view.reversal = 1;
    book.covers[2] = kvrfixture::MakeDjvuPage(300, 400, kvrfixture::PageKind::kColour, 77);
    kvrfixture::Stroke red;
    red.page = kScribblePage;
    red.colour = 0x0000FF;  // red, as the reader stores colours (blue in the high byte)
    red.thickness = 40;
    for (int x = 60; x <= 540; x += 40) red.points.push_back({static_cast<int16_t>(x), static_cast<int16_t>(kScribbleY)});
    book.annotations.scribbles.push_back(red);
    kvrfixture::Bookmark mark;
    mark.page = kScribblePage;
    mark.colour = 0x00FF00;
    mark.rect = {-30, 120, 30, 20};
    book.annotations.bookmarks.push_back(mark);
    const kvrfixture::Bytes bytes = kvrfixture::WriteKvr(book);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The reader's settings with printing of annotations (field 5) and covers (field 6) on, the
// tip off.
std::string ViewModeLine() {
    const int32_t fields[15] = {0, 1, 0, 0, 10, 1, 1, 0, 191, 1, 1, 1, 1, 0, 0};
    uint8_t bytes[sizeof fields];
    for (size_t i = 0; i < 15; ++i)
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(static_cast<uint32_t>(fields[i]) >> (8 * b));
    return "ViewMode=" + platform::IniFile::EncodeStruct(bytes, sizeof bytes) + "\n";
}

int Channel(uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

// Mean difference per channel of two pictures of one size.
double MeanDifference(const gfx::Image& a, const gfx::Image& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int shift : {16, 8, 0}) sum += std::abs(Channel(a.pixel(x, y), shift) - Channel(b.pixel(x, y), shift));
    return sum / (3.0 * a.width() * a.height());
}

struct Box {
    int left = -1, top = -1, right = -1, bottom = -1;
    int Width() const { return right - left + 1; }
    int Height() const { return bottom - top + 1; }
};

// Where a sheet is not paper white.
Box Printed(const gfx::Image& sheet) {
    Box box;
    for (int y = 0; y < sheet.height(); ++y)
        for (int x = 0; x < sheet.width(); ++x) {
            const uint32_t p = sheet.pixel(x, y);
            if (Channel(p, 16) > 245 && Channel(p, 8) > 245 && Channel(p, 0) > 245) continue;
            if (box.left < 0 || x < box.left) box.left = x;
            if (x > box.right) box.right = x;
            if (box.top < 0) box.top = y;
            box.bottom = y;
        }
    return box;
}

gfx::Image Crop(const gfx::Image& sheet, const Box& box) {
    gfx::Image out = std::move(*gfx::Image::create(box.Width(), box.Height()));
    for (int y = 0; y < box.Height(); ++y)
        for (int x = 0; x < box.Width(); ++x) out.set_pixel(x, y, sheet.pixel(box.left + x, box.top + y));
    return out;
}

class FramePrint : public Frame {
protected:
    void SetUp() override {
        Frame::SetUp();
        // No print system runs here: the desktop's dialog offers its file printer alone, and
        // that writes into the documents folder the harness gives the reader.
        const std::string gtk = Env("QUORVANE_STATE_DIR") + "/xdg-config/gtk-3.0";
        fs::create_directories(gtk);
        std::ofstream(gtk + "/settings.ini") << "[Settings]\ngtk-print-backends=file\n";
        output = Env("QUORVANE_STATE_DIR") + "/documents/output.pdf";
        fs::remove(output);
        book = Env("QUORVANE_STATE_DIR") + "/printed book.kvr";
        ASSERT_TRUE(WriteBook(book));
    }
    bool Logged(const std::string& what, int ms) {
        return WaitFor([&] { return ReadFile(out).find(what) != std::string::npos; }, ms);
    }
    // The book's page `index` drawn by kvrdump at `width` pixels.
    gfx::Image BookPage(int index, int width) {
        const std::string png = Env("QUORVANE_STATE_DIR") + "/book-page-" + std::to_string(index) + ".png";
        const auto run = wintest::RunTool({Env("QUORVANE_BIN_DIR") + "/kvrdump", book, "--render", std::to_string(index),
                                           "--width", std::to_string(width), "--out", png});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        gfx::Result<gfx::Image> image = gfx::read_file(png);
        return image ? std::move(*image) : gfx::Image();
    }

    std::string book, output;
};

}  // namespace

TEST_F(FramePrint, PagesTwoToFourOfARightToLeftBookPrintToAPdfWithTheScribbleAndTheCovers) {
    Start("BGFile=None\n" + ViewModeLine(), {book});
    ASSERT_TRUE(WaitFor([] { return !VisibleWindow("Quorvane Reader").empty(); }, 15000)) << ReadFile(out);

    // The print command; its answer comes once the print run is over, so it waits aside.
    auto command = std::async(std::launch::async, [] { return SendCommand(57607); });
    std::string dialog;
    ASSERT_TRUE(WaitFor([&] { return !(dialog = VisibleWindow("Print")).empty(); }, 20000)) << ReadFile(out);
    // The user picks the file printer (the dialog lists it a moment after it shows: the keys
    // are pressed again until the reader hears of the choice), types the pages and presses
    // Print.
    const bool chosen = WaitFor(
        [&] {
            Xdo({"windowactivate", "--sync", dialog});
            WaitFor([&] { return Shell("xdotool getwindowfocus") == dialog + "\n"; }, 5000);
            wintest::RunTool(Words("xdotool key --clearmodifiers --delay 150 Down alt+e ctrl+a"), g_display);
            wintest::RunTool({"xdotool", "type", "--clearmodifiers", "--delay", "60", "2-4"}, g_display);
            WaitForStillScreen();  // the pages show in their field
            wintest::RunTool(Words("xdotool key --clearmodifiers Return"), g_display);
            return Logged("print: printer \"Print to File\", pages 2-4", 3000);
        },
        40000);
    ASSERT_TRUE(chosen) << ReadFile(out);
    ASSERT_TRUE(Logged("print: 5 of 5 sheets drawn", 120000)) << ReadFile(out);
    EXPECT_TRUE(command.get()) << "the command ran in the page view";
    EXPECT_EQ(ReadFile(out).find(", aborted"), std::string::npos) << ReadFile(out);
    ASSERT_TRUE(fs::exists(output)) << ReadFile(out);

    // Five A4 portrait sheets: the three pages and the two covers after them.
    const std::string info = wintest::RunTool({"pdfinfo", output}).output;
    EXPECT_NE(info.find("Pages:           5\n"), std::string::npos) << info;
    EXPECT_NE(info.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info;
    // Each sheet's picture went in as the print thread's JPEG, not recompressed on the way.
    const std::string images = wintest::RunTool({"pdfimages", "-list", output}).output;
    size_t jpegs = 0;
    for (size_t at = images.find(" jpeg "); at != std::string::npos; at = images.find(" jpeg ", at + 1)) ++jpegs;
    EXPECT_EQ(jpegs, 5u) << images;
    const std::string prefix = Env("QUORVANE_STATE_DIR") + "/sheet";
    ASSERT_EQ(wintest::RunTool({"pdftoppm", "-r", std::to_string(kSheetDpi), "-png", output, prefix}).exit_code, 0);
    std::vector<gfx::Image> sheets;
    for (int i = 1; i <= 5; ++i) {
        gfx::Result<gfx::Image> sheet = gfx::read_file(prefix + "-" + std::to_string(i) + ".png");
        ASSERT_TRUE(sheet) << "sheet " << i;
        EXPECT_GT(sheet->height(), sheet->width()) << "portrait";
        sheets.push_back(std::move(*sheet));
    }

    // The page fills the printable width between equal side margins, in the page's shape.
    // (Page 9 is a colour page reaching its edges, so what is not white is the page.)
    const Box page = Printed(sheets[0]);
    ASSERT_GE(page.left, 0);
    const int paperW = sheets[0].width();
    EXPECT_NEAR(page.left, paperW - 1 - page.right, 2) << "centred across";
    EXPECT_NEAR(page.left, 0.25 * kSheetDpi, 2) << "the desktop's side margin of A4";
    EXPECT_NEAR(static_cast<double>(page.Width()) / page.Height(), static_cast<double>(kPageW) / kPageH, 0.02);
    EXPECT_GT(page.top, page.left) << "blank bands above and below the page";

    // Each page sheet shows the book's pages 9, 8 and 7 in that order: of the ten pages drawn by
    // kvrdump, the expected one is by far the closest.
    std::vector<gfx::Image> pages;
    for (int i = 0; i < kPages; ++i) {
        gfx::Image drawn = BookPage(i, kPageW);
        ASSERT_FALSE(drawn.empty()) << "page " << i;
        pages.push_back(std::move(*gfx::scale(drawn, page.Width(), page.Height())));
    }
    const int expected[] = {8, 7, 6};
    for (int s = 0; s < 3; ++s) {
        const gfx::Image printed = Crop(sheets[s], page);
        int best = -1;
        double bestDifference = 1e9, second = 1e9;
        for (int i = 0; i < kPages; ++i) {
            const double d = MeanDifference(printed, pages[i]);
            if (d < bestDifference) {
                second = bestDifference;
                bestDifference = d;
                best = i;
            } else if (d < second) {
                second = d;
            }
        }
        EXPECT_EQ(best, expected[s]) << "sheet " << s + 1;
        EXPECT_LT(bestDifference, 8.0) << "sheet " << s + 1;
        EXPECT_GT(second, 2 * bestDifference) << "sheet " << s + 1;
    }

    // The scribble on paper: along its middle line the first sheet is the page blended half
    // and half with red (drawn at alpha 128), where the page is flat enough to compare.
    const gfx::Image first = Crop(sheets[0], page);
    const gfx::Image& plain = pages[kScribblePage];
    const int y = kScribbleY * page.Height() / kPageH;
    int compared = 0;
    for (int x = page.Width() * 15 / 100; x < page.Width() * 85 / 100; ++x) {
        const uint32_t under = plain.pixel(x, y);
        bool flat = true;
        for (int dx = -2; dx <= 2 && flat; ++dx)
            for (int shift : {16, 8, 0})
                flat = flat && std::abs(Channel(plain.pixel(x + dx, y), shift) - Channel(under, shift)) < 6;
        if (!flat) continue;
        ++compared;
        const uint32_t got = first.pixel(x, y);
        EXPECT_NEAR(Channel(got, 16), (Channel(under, 16) + 255) / 2, 16) << "x " << x;
        EXPECT_NEAR(Channel(got, 8), Channel(under, 8) / 2, 16) << "x " << x;
        EXPECT_NEAR(Channel(got, 0), Channel(under, 0) / 2, 16) << "x " << x;
    }
    EXPECT_GT(compared, page.Width() / 4);
    // Only there: the second sheet (page 8) is the plain page along the same line.
    const gfx::Image second = Crop(sheets[1], page);
    for (int x = page.Width() * 15 / 100; x < page.Width() * 85 / 100; x += 7) {
        EXPECT_LT(Channel(second.pixel(x, y), 16) - Channel(pages[7].pixel(x, y), 16), 40) << "x " << x;
    }

    // The covers come last, front then back, each fitted and centred like the pages.
    for (int s = 3; s < 5; ++s) {
        const Box cover = Printed(sheets[s]);
        ASSERT_GE(cover.left, 0) << "sheet " << s + 1;
        EXPECT_NEAR(cover.left, paperW - 1 - cover.right, 2) << "sheet " << s + 1;
        EXPECT_NEAR(cover.Width(), page.Width(), 2) << "sheet " << s + 1;
    }
    EXPECT_GT(MeanDifference(Crop(sheets[3], page), Crop(sheets[4], page)), 10.0) << "two different covers";

    // Only the PDF was written there.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(fs::path(output).parent_path())) files.push_back(e.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"output.pdf"});
}
