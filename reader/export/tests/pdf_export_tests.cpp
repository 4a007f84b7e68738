// The PDF kind of the export over a book in memory: the pages and covers in order at their
// paper sizes, the book's Dublin Core metadata, and what a cancel, a page without resolution
// or an unwritable destination leaves (nothing but the PDF, or nothing at all). The PDF is read
// back by qpdf and pdfinfo.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "platform/paths.h"
#include "platform/tests/other_user.h"
#include "reader/document/fake/fake_document.h"
#include "reader/export/export_job.h"
#include "pdfwriter/pdf_converter.h"
#include "reader/export/pdf_export.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/child_process.h"

namespace {

namespace fs = std::filesystem;

gfx::Image Solid(int w, int h, uint32_t colour) {
    gfx::Result<gfx::Image> image = gfx::Image::create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image->row(y)[x] = 0xFF000000u | colour;
    return std::move(*image);
}

struct QuietSink : IExportSink {
    std::vector<std::string> titles;
    std::function<void()> onTitle;
    void SetTitle(const std::string& title) override {
        titles.push_back(title);
        if (onTitle) onTitle();
    }
    void SetProgress(int percent) override { EXPECT_LE(percent, 100); }
    bool AskImageSize(int, int, int&, int&) override { return false; }
};

class MetadataBook : public FakeDocument {
public:
    explicit MetadataBook(int pages) : FakeDocument(pages, tagSIZE{120, 160}) {
        SetFilePath("/books/atlas.kvr");
        for (int p = 0; p < pages; ++p) {
            SetPagePicture(p, Solid(120, 160, 0x203040u + static_cast<uint32_t>(p) * 0x101010u));
            SetDPI(p, p == 1 ? 150 : 300);
        }
        SetCover(true, Solid(120, 160, 0x800000u));
        SetCover(false, Solid(120, 160, 0x008000u));
    }
    std::string xml;
    int GetXmlMetaData(std::u16string& out) const override {
        out = platform::Utf8ToUtf16(xml);
        return static_cast<int>(out.size());
    }
};

std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::string ToolOutput(const std::vector<std::string>& argv) { return kvrfixture::RunProgram(argv).output; }

// "Key:   value" of pdfinfo's answer.
std::string InfoField(const std::string& answer, const std::string& key) {
    const std::string info = "\n" + answer;
    const size_t at = info.find("\n" + key + ":");
    if (at == std::string::npos) return {};
    size_t start = info.find_first_not_of(' ', at + key.size() + 2);
    return info.substr(start, info.find('\n', start) - start);
}

// The export's private folders that are still there.
int WorkFoldersLeft() {
    int n = 0;
    for (const std::string& base : {platform::WorkDir(), platform::RuntimeDir()}) {
        if (base.empty() || !fs::exists(base)) continue;
        for (const auto& entry : fs::directory_iterator(base))
            n += entry.path().filename().string().rfind("export-", 0) == 0;
    }
    return n;
}

class PdfExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("QUORVANE_BIN_DIR");
        res::SetActive(res::ResourceLibrary::Load("Resource2DENG", bin ? bin : "."));
        ASSERT_TRUE(res::Active());
    }
    kvrfixture::TempDir dir;
    std::atomic<bool> cancel{false};

    ExportSettings Settings(std::vector<int> pages, bool covers) {
        ExportSettings s;
        s.folder = dir.path();
        s.pages = std::move(pages);
        s.format = kExportPdf;
        s.covers = covers;
        s.quality = 80;
        return s;
    }
};

}  // namespace

TEST(PdfMetadata, DublinCoreElementsByExactNameTheLaterWinning) {
    const auto meta = DublinCoreForPdf(
        "<metadata xmlns:dc='http://purl.org/dc/elements/1.1/'>"
        "<dc:title>First</dc:title><dc:creator>Ann <b>Writer</b></dc:creator>"
        "<DC:Subject>case counts</DC:Subject><dc:publisher></dc:publisher>"
        "<dc:rights>Free</dc:rights><dc:title>Second &amp; last</dc:title></metadata>");
    EXPECT_EQ(meta, (std::vector<std::pair<int, std::string>>{{0, "Second & last"}, {1, "Ann Writer"}, {14, "Free"}}));
    EXPECT_EQ(DublinCoreForPdf("<m><dc:right>Old name</dc:right></m>"),
              (std::vector<std::pair<int, std::string>>{{14, "Old name"}}));
    EXPECT_TRUE(DublinCoreForPdf("<m><dc:title>open").empty());
    EXPECT_TRUE(DublinCoreForPdf("").empty());
    // A DTD's entity is not read: no file's contents can reach the PDF.
    const auto withDtd = DublinCoreForPdf(
        "<!DOCTYPE m [<!ENTITY secret SYSTEM 'file:///etc/hostname'>]><m><dc:title>a&secret;b</dc:title></m>");
    for (const auto& [index, text] : withDtd) EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

TEST_F(PdfExportTest, PagesAndCoversBecomeOnePdfWithTheBooksMetadataAndNothingElseInTheFolder) {
    // An earlier picture export in the same folder stays as it was.
    const std::string earlier = dir.path() + "/atlas0001.jpg";
    std::ofstream(earlier) << "an earlier export";
    MetadataBook book(6);
    book.xml = "<m><dc:title>Old</dc:title><dc:creator>Ann Writer</dc:creator><dc:title>Sea Atlas</dc:title></m>";
    QuietSink sink;
    CExportJob job(&book, Settings({1, 2, 3}, true), sink, cancel);
    ASSERT_EQ(job.Run(), ExportEnd::Done) << job.ErrorText();
    EXPECT_EQ(job.PdfPath(), dir.path() + "/atlas.pdf");
    EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"atlas.pdf", "atlas0001.jpg"}));
    std::ifstream in(earlier);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an earlier export");
    EXPECT_EQ(WorkFoldersLeft(), 0);

    const std::string pdf = dir.path() + "/atlas.pdf";
    const kvrfixture::ProgramResult check = kvrfixture::RunProgram({"qpdf", "--check", pdf});
    EXPECT_EQ(check.exit_code, 0) << check.output;
    const std::string info = ToolOutput({"pdfinfo", "-f", "1", "-l", "5", pdf});
    EXPECT_EQ(InfoField(info, "Pages"), "5") << info;
    EXPECT_EQ(InfoField(info, "Title"), "Sea Atlas");
    EXPECT_EQ(InfoField(info, "Author"), "Ann Writer");
    EXPECT_EQ(InfoField(info, "Creator"), "Quorvane Reader(TM)");
    // Width x 72 / DPI: the stand-in covers and pages 1 and 3 at 300 dpi, page 2 at 150.
    const char* sizes[] = {"28.8 x 38.4 pts", "28.8 x 38.4 pts", "57.6 x 76.8 pts", "28.8 x 38.4 pts", "28.8 x 38.4 pts"};
    for (int p = 1; p <= 5; ++p) {
        char key[32];
        std::snprintf(key, sizeof key, "Page %4d size", p);
        EXPECT_EQ(InfoField(info, key), sizes[p - 1]) << p << "\n" << info;
    }
    // Items first as pictures, then as PDF pages.
    ASSERT_EQ(sink.titles.size(), 10u);
    EXPECT_EQ(sink.titles[4], "Exporting 5 of 5");
    EXPECT_EQ(sink.titles[5], "Making the PDF: page 1 of 5");
    EXPECT_EQ(sink.titles[9], "Making the PDF: page 5 of 5");
}

// A 600-dpi book whose library knows a page's resolution only while the page is decoded
// (others read as its default of 300), with pages of three sizes: each PDF page has the size
// its own picture and resolution give.
TEST_F(PdfExportTest, EveryPageTakesItsOwnSizeAndTheResolutionItWasDecodedWith) {
    class ForgetfulBook : public MetadataBook {
    public:
        ForgetfulBook() : MetadataBook(3) {}
        int decoded = -1;
        gfx::Image GetDecodedImage(int page, const GRect& rect, bool* incomplete) override {
            decoded = page;
            return MetadataBook::GetDecodedImage(page, rect, incomplete);
        }
        int GetDPI(int page) const override { return page == decoded ? 600 : 300; }
    } book;
    const tagSIZE sizes[] = {{120, 160}, {240, 180}, {600, 900}};
    for (int p = 0; p < 3; ++p) {
        book.SetPageSize(p, sizes[p]);
        book.SetPagePicture(p, Solid(sizes[p].cx, sizes[p].cy, 0x304050u));
    }
    QuietSink sink;
    CExportJob job(&book, Settings({1, 2, 3}, false), sink, cancel);
    ASSERT_EQ(job.Run(), ExportEnd::Done) << job.ErrorText();
    const std::string info = ToolOutput({"pdfinfo", "-f", "1", "-l", "3", dir.path() + "/atlas.pdf"});
    // Width x 72 / 600.
    const char* expected[] = {"14.4 x 19.2 pts", "28.8 x 21.6 pts", "72 x 108 pts"};
    for (int p = 1; p <= 3; ++p) {
        char key[32];
        std::snprintf(key, sizeof key, "Page %4d size", p);
        EXPECT_EQ(InfoField(info, key), expected[p - 1]) << p << "\n" << info;
    }
}

TEST_F(PdfExportTest, APageWithoutResolutionIsLeftOutAndTheRestKeepTheirOrder) {
    MetadataBook book(3);
    book.SetDPI(1, 0);
    QuietSink sink;
    CExportJob job(&book, Settings({1, 2, 3}, false), sink, cancel);
    ASSERT_EQ(job.Run(), ExportEnd::Done) << job.ErrorText();
    const std::string info = ToolOutput({"pdfinfo", dir.path() + "/atlas.pdf"});
    EXPECT_EQ(InfoField(info, "Pages"), "2") << info;
    EXPECT_EQ(InfoField(info, "Title"), "");
}

TEST_F(PdfExportTest, ACancelLeavesNoPdfAndNoPictures) {
    MetadataBook book(6);
    QuietSink sink;
    sink.onTitle = [&] {
        if (sink.titles.size() == 2) cancel = true;
    };
    CExportJob job(&book, Settings({1, 2, 3, 4, 5, 6}, true), sink, cancel);
    EXPECT_EQ(job.Run(), ExportEnd::Cancelled);
    EXPECT_TRUE(NamesIn(dir.path()).empty());
    EXPECT_EQ(WorkFoldersLeft(), 0);
}

// A PDF already at the name stays byte for byte through a cancel, while the pictures are made
// and while the PDF is written; a whole new one takes its place.
TEST_F(PdfExportTest, AnOlderPdfOfTheNameStaysUntilANewOneIsWhole) {
    const std::string pdf = dir.path() + "/atlas.pdf";
    const std::string older = "%PDF-1.4 an older file, kept\n";
    for (size_t at : {2u, 7u}) {
        SCOPED_TRACE(at);
        std::ofstream(pdf, std::ios::binary) << older;
        MetadataBook book(4);
        QuietSink sink;
        cancel = false;
        // Titles: the 4 pages and 2 covers, then the PDF's pages as they are written. The
        // dialog's Cancel sets the flag and stops the writer.
        sink.onTitle = [&] {
            if (sink.titles.size() == at) {
                cancel = true;
                PDFStop();
            }
        };
        CExportJob job(&book, Settings({1, 2, 3, 4}, true), sink, cancel);
        EXPECT_EQ(job.Run(), ExportEnd::Cancelled);
        std::ifstream in(pdf, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), older);
        EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"atlas.pdf"});
    }
    MetadataBook book(2);
    QuietSink sink;
    cancel = false;
    CExportJob job(&book, Settings({1, 2}, false), sink, cancel);
    ASSERT_EQ(job.Run(), ExportEnd::Done) << job.ErrorText();
    EXPECT_EQ(InfoField(ToolOutput({"pdfinfo", pdf}), "Pages"), "2");
}

TEST_F(PdfExportTest, AReadOnlyDestinationFailsWithTheWritersReasonAndLeavesNothing) {
    ASSERT_TRUE(platform_test::GiveToUnprivileged(dir.path()));
    const std::string folder = dir.path() + "/closed";
    ASSERT_EQ(mkdir(folder.c_str(), 0555), 0);
    ASSERT_TRUE(platform_test::GiveToUnprivileged(folder));
    const std::string home = dir.path() + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_TRUE(platform_test::GiveToUnprivileged(home));
    const int result = platform_test::RunUnprivileged([&] {
        // The child's own private folders.
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
        MetadataBook book(2);
        QuietSink sink;
        std::atomic<bool> flag{false};
        ExportSettings s;
        s.folder = folder;
        s.pages = {1, 2};
        s.format = kExportPdf;
        CExportJob job(&book, s, sink, flag);
        if (job.Run() != ExportEnd::Failed) return 1;
        if (job.ErrorText().rfind("Error ", 0) != 0 || job.ErrorText().find(folder + "/atlas.pdf") == std::string::npos)
            return 2;
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(NamesIn(folder).empty());
}
