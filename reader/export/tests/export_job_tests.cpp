// The export worker's picture formats over a book in memory: the files it writes and their
// sizes and resolution, covers, the smaller-size question, cancel, a closing book and writes
// that fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gfx/codec.h"
#include "platform/tests/other_user.h"
#include "reader/document/fake/fake_document.h"
#include "reader/export/export_job.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/child_process.h"

namespace {

namespace fs = std::filesystem;

// Loads the English texts from the folder named by QUORVANE_BIN_DIR, or from the working directory
// when the variable is unset. ASSERT_TRUE returns from this helper alone, but googletest sees the
// fatal failure during SetUp and does not run the test body, so no test compares texts against a
// library that did not load.
void UseEnglish() {
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    res::SetActive(res::ResourceLibrary::Load("Resource2DENG", bin ? bin : "."));
    ASSERT_TRUE(res::Active());
}

// Adds a pattern of 0 to 63 to the colour so that neighbouring pixels differ and a shifted picture
// shows. At (5, 9) the pattern is 35 + 27 = 62, so 0x203040 becomes 0xFF20307E. It is a sum, so a
// low byte above 0xC0 can carry into green.
gfx::Image Filled(int w, int h, uint32_t colour) {
    gfx::Result<gfx::Image> image = gfx::Image::create(w, h);
    EXPECT_TRUE(image);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image->row(y)[x] = 0xFF000000u | (colour + static_cast<uint32_t>((x * 7 + y * 3) & 0x3F));
    return std::move(*image);
}

// A sink that answers as the test says and keeps what it was told.
struct RecordingSink : IExportSink {
    std::vector<std::string> titles;
    std::vector<int> percents;
    std::vector<std::pair<int, int>> asked;
    // By default a smaller size is declined, which makes the job skip the picture. Tests that want
    // another size replace this function.
    std::function<bool(int&, int&)> answer = [](int&, int&) { return false; };
    std::function<void()> onTitle;
    void SetTitle(const std::string& title) override {
        titles.push_back(title);
        // The hook runs after the title is stored, so titles.size() inside it is already the
        // number of the item now starting.
        if (onTitle) onTitle();
    }
    void SetProgress(int percent) override { percents.push_back(percent); }
    bool AskImageSize(int fullWidth, int fullHeight, int& width, int& height) override {
        // The question is recorded before it is answered, so declined ones count too. The answer
        // writes its chosen size straight into width and height.
        asked.emplace_back(fullWidth, fullHeight);
        return answer(width, height);
    }
};

// A book whose pages decode only up to `limit` pixels wide, and that may have covers of its own.
class ExportBook : public FakeDocument {
public:
    // Each page gets its own colour, so a file made from the wrong page has other pixels: page
    // index 2 gets 0x203040 + 2 x 0x050505 = 0x2A3A4A. The pages' 300 DPI differs from the 150 of
    // the book's own covers, which shows where a file's resolution came from.
    ExportBook(int pages, tagSIZE size) : FakeDocument(pages, size) {
        SetFilePath("/books/atlas.kvr");
        for (int p = 0; p < pages; ++p) {
            SetPagePicture(p, Filled(size.cx, size.cy, 0x203040u + static_cast<uint32_t>(p) * 0x050505u));
            SetDPI(p, 300);
        }
        SetCover(true, Filled(size.cx, size.cy, 0x600000u));
        SetCover(false, Filled(size.cx, size.cy, 0x006000u));
    }
    // Far wider than the pictures used here, so nothing is refused until a test lowers it.
    int limit = 1 << 30;
    bool ownCovers = false;
    // Has an effect only together with ownCovers, because GetCoverPicture reads it after the
    // branch for books without covers of their own.
    bool ownCoversMissing = false;
    std::vector<std::pair<int, GRect>> decodes;
    std::function<void(int)> onDecode;

    bool HasCoverPage() const override { return ownCovers; }
    gfx::Image GetDecodedImage(int page, const GRect& rect, bool* incomplete) override {
        // Refused calls are recorded as well, and so are those a test makes itself. A test that
        // counts decodes must do so before it decodes a page for comparison.
        decodes.emplace_back(page, rect);
        if (onDecode) onDecode(page);
        // Stands for a page too large to decode: an empty picture that is not marked incomplete,
        // which leads the job to ask for a smaller size. The pointer may be null, as when a test
        // decodes a page itself.
        if (rect.width() > limit) {
            if (incomplete) *incomplete = false;
            return gfx::Image();
        }
        return FakeDocument::GetDecodedImage(page, rect, incomplete);
    }
    gfx::Image GetCoverPicture(int kind, const GRect& rect, int* dpi) override {
        if (!ownCovers) {
            gfx::Image cover = FakeDocument::GetCoverPicture(kind, rect, dpi);
            // When the fake's cover does not have the asked size, a new picture of that size takes
            // its place, in the same colour for each kind. A rectangle without width keeps the
            // cover as it came. Both returns apply the limit, so a cover can be too large just as
            // a page can.
            if (!cover.empty() && rect.width() > 0 && (rect.width() != cover.width() || rect.height() != cover.height()))
                return rect.width() > limit ? gfx::Image() : Filled(rect.width(), rect.height(), 0x600000u);
            return rect.width() > limit ? gfx::Image() : std::move(cover);
        }
        // The book's own covers come at their own size and DPI, whatever size is asked.
        if (dpi) *dpi = 150;
        // The resolution is already set at this point, so a missing cover shows in the empty image
        // and not in the DPI.
        if (ownCoversMissing) return gfx::Image();
        // The kind is built into the width, 90, 91 and 92 for kinds 0, 1 and 2, so a test can tell
        // which cover it received.
        return Filled(90 + kind, 120, 0x000060u * static_cast<uint32_t>(kind + 1));
    }
};

// Returns bare names in a sorted set, so a test compares the whole folder whatever order the
// directory gives, and an unexpected extra file fails it too. The iterator throws if the folder
// does not exist.
std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class ExportJobTest : public ::testing::Test {
protected:
    // Loading before each test also replaces the altered library that the last test of this
    // fixture makes active.
    void SetUp() override { UseEnglish(); }
    kvrfixture::TempDir dir;
    std::atomic<bool> cancel{false};

    // Pages are numbered from 1. The folder is the fixture's own; a test that runs several exports
    // with the same file names gives each a new folder, so that files from an earlier run cannot
    // satisfy its checks.
    ExportSettings Settings(std::vector<int> pages, int format, bool covers, int quality = 75) {
        ExportSettings s;
        s.folder = dir.path();
        s.pages = std::move(pages);
        s.format = format;
        s.covers = covers;
        s.quality = quality;
        return s;
    }
};

}  // namespace

// The first page is 124 x 175, so an export that used its size for the whole book would fail on
// the 256 x 192 plate and the 678 x 915 map. The three formats share the same expectations.
TEST_F(ExportJobTest, PagesOfOtherSizesComeAtTheirOwnSizes) {
    // A portrait book with a landscape plate and a large fold-out map.
    ExportBook book(3, tagSIZE{124, 175});
    const tagSIZE sizes[] = {{124, 175}, {256, 192}, {678, 915}};
    for (int p = 0; p < 3; ++p) {
        book.SetPageSize(p, sizes[p]);
        book.SetPagePicture(p, Filled(sizes[p].cx, sizes[p].cy, 0x405060u));
    }
    for (const int format : {kExportPng, kExportBmp, kExportJpeg}) {
        SCOPED_TRACE(format);
        kvrfixture::TempDir out;
        ExportSettings settings = Settings({1, 2, 3}, format, false);
        settings.folder = out.path();
        RecordingSink sink;
        CExportJob job(&book, settings, sink, cancel);
        ASSERT_EQ(job.Run(), ExportEnd::Done);
        // This check is fatal because the loop below indexes the list by page and would read past
        // the end of a shorter one.
        ASSERT_EQ(job.WrittenFiles().size(), 3u);
        for (int p = 0; p < 3; ++p) {
            gfx::Result<gfx::Image> picture = gfx::read_file(job.WrittenFiles()[static_cast<size_t>(p)].path);
            ASSERT_TRUE(picture) << picture.message();
            EXPECT_EQ(picture->width(), sizes[p].cx) << "page " << p + 1;
            EXPECT_EQ(picture->height(), sizes[p].cy) << "page " << p + 1;
        }
    }
}

TEST_F(ExportJobTest, PagesAndCoversBecomeFilesAtTheLayoutSizeWithThePagesDpi) {
    ExportBook book(12, tagSIZE{124, 175});
    RecordingSink sink;
    // Four items: pages 3 and 12, then the front and back covers. The book has no covers of its
    // own, so no spine is expected. Page 12 is the last page and checks the upper end of the
    // numbering from 1.
    CExportJob job(&book, Settings({3, 12}, kExportPng, true), sink, cancel);
    ASSERT_EQ(job.Run(), ExportEnd::Done);

    EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"atlas0003.png", "atlas0012.png", "atlas_FrontCover.png",
                                                          "atlas_BackCover.png"}));
    // Page n is the document's page n - 1, asked at page 0's layout size.
    ASSERT_EQ(book.decodes.size(), 2u);
    EXPECT_EQ(book.decodes[0].first, 2);
    EXPECT_EQ(book.decodes[1].first, 11);
    for (const auto& [page, rect] : book.decodes) EXPECT_EQ(std::make_pair(rect.width(), rect.height()), std::make_pair(124, 175));

    gfx::Result<gfx::Image> page3 = gfx::read_file(dir.path() + "/atlas0003.png");
    ASSERT_TRUE(page3) << page3.message();
    EXPECT_EQ(page3->width(), 124);
    EXPECT_EQ(page3->height(), 175);
    ASSERT_TRUE(page3->dpi());
    // PNG stores whole pixels per metre, so 300 DPI becomes 11811 and reads back as slightly less
    // than 300. Hence the tolerance.
    EXPECT_NEAR(page3->dpi()->x, 300, 0.5);
    // PNG is lossless, so the pixel in the file must equal a fresh decode of the same page. This
    // call adds to book.decodes, which was counted above.
    EXPECT_EQ(page3->pixel(5, 9), book.GetDecodedImage(2, GRect(0, 0, 124, 175), nullptr).pixel(5, 9));

    // The list holds the pages alone, so 2 and not 4. Covers are looked up by kind, and a kind
    // that was not exported has an empty path.
    ASSERT_EQ(job.WrittenFiles().size(), 2u);
    EXPECT_EQ(job.WrittenFiles()[1].page, 12);
    EXPECT_EQ(job.WrittenFiles()[1].dpi, 300);
    EXPECT_EQ(job.Cover(0).path, dir.path() + "/atlas_FrontCover.png");
    EXPECT_TRUE(job.Cover(1).path.empty());

    // Title and bar per item: 61571 with (count, items), 100 x count / steps.
    EXPECT_EQ(sink.titles, (std::vector<std::string>{"Exporting 1 of 4", "Exporting 2 of 4", "Exporting 3 of 4",
                                                     "Exporting 4 of 4"}));
    // With four steps the first item gives 100 x 1 / 4 = 25 and the last one 100.
    EXPECT_EQ(sink.percents, (std::vector<int>{25, 50, 75, 100}));
    EXPECT_TRUE(sink.asked.empty());
}

TEST_F(ExportJobTest, GreyPagesBecomeGreyJpegsAndColourPagesStayInColour) {
    ExportBook book(2, tagSIZE{64, 80});
    // Filled only supplies an image of the right size here, as the loop overwrites each pixel with
    // equal red, green and blue: at (10, 5) v is 45, giving 0xFF2D2D2D. Page 2 keeps its coloured
    // fill, so a single run has to choose the colour space page by page.
    gfx::Image grey = Filled(64, 80, 0);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint32_t v = static_cast<uint32_t>((x * 4 + y) & 0xFF);
            grey.row(y)[x] = 0xFF000000u | v << 16 | v << 8 | v;
        }
    book.SetPagePicture(0, grey);
    RecordingSink sink;
    CExportJob job(&book, Settings({1, 2}, kExportJpeg, false), sink, cancel);
    ASSERT_EQ(job.Run(), ExportEnd::Done);
    ASSERT_EQ(job.WrittenFiles().size(), 2u);
    // ImageMagick's identify reads the colour space, so the check does not rest on the project's
    // own decoder. The program must be installed where the tests run.
    const auto space = [](const std::string& path) {
        return kvrfixture::RunProgram({"identify", "-format", "%[colorspace]", path}).output;
    };
    EXPECT_EQ(space(job.WrittenFiles()[0].path), "Gray");
    EXPECT_EQ(space(job.WrittenFiles()[1].path), "sRGB");
}

TEST_F(ExportJobTest, JpegFollowsTheQualityAndBmpIgnoresIt) {
    ExportBook book(2, tagSIZE{160, 200});
    std::map<std::string, uintmax_t> sizes;
    std::map<std::string, std::string> bytes;
    for (int format : {kExportJpeg, kExportBmp})
        for (int quality : {20, 90}) {
            // Both qualities produce the same file name, so each run needs its own folder.
            kvrfixture::TempDir out;
            ExportSettings s = Settings({1}, format, false, quality);
            s.folder = out.path();
            RecordingSink sink;
            CExportJob job(&book, s, sink, cancel);
            ASSERT_EQ(job.Run(), ExportEnd::Done);
            const std::string path = out.path() + (format == kExportJpeg ? "/atlas0001.jpg" : "/atlas0001.bmp");
            // The checks after the loop spell these keys with 0 for JPEG and 1 for BMP and so
            // depend on the values of the format constants. A key that matched nothing would not
            // fail by itself, since operator[] inserts an empty entry.
            const std::string key = std::to_string(format) + "@" + std::to_string(quality);
            sizes[key] = fs::file_size(path);
            if (format == kExportJpeg) {
                const kvrfixture::ProgramResult q = kvrfixture::RunProgram({"identify", "-format", "%Q", path});
                EXPECT_EQ(q.output, std::to_string(quality)) << "the file says the quality it was made at";
            }
            std::ifstream in(path, std::ios::binary);
            bytes[key].assign(std::istreambuf_iterator<char>(in), {});
        }
    EXPECT_LT(sizes["0@20"], sizes["0@90"]);
    // The whole files must match byte for byte. Two missing entries would also be equal, which the
    // signature check on the next line rules out.
    EXPECT_EQ(bytes["1@20"], bytes["1@90"]);
    EXPECT_EQ(bytes["1@20"].substr(0, 2), "BM");
}

TEST_F(ExportJobTest, BookCoversComeAtTheirOwnSizeWithTheSpineAndAreSkippedWithoutAQuestionWhenMissing) {
    ExportBook book(3, tagSIZE{124, 175});
    book.ownCovers = true;
    RecordingSink sink;
    CExportJob job(&book, Settings({1}, kExportJpeg, true), sink, cancel);
    ASSERT_EQ(job.Run(), ExportEnd::Done);
    EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"atlas0001.jpg", "atlas_FrontCover.jpg", "atlas_SideCover.jpg",
                                                          "atlas_BackCover.jpg"}));
    // One page and three covers: with HasCoverPage true the spine joins the front and back.
    EXPECT_EQ(job.Counts().items, 4);
    // The book's cover of kind 1 is 91 wide while the layout is 124, so this shows that a book's
    // own cover is not scaled to the page. Likewise 150 DPI is the cover's resolution and not the
    // pages' 300.
    EXPECT_EQ(job.Cover(1).width, 91);
    EXPECT_EQ(job.Cover(2).dpi, 150);
    gfx::Result<gfx::Image> side = gfx::read_file(dir.path() + "/atlas_SideCover.jpg");
    ASSERT_TRUE(side);
    EXPECT_EQ(side->width(), 91);
    EXPECT_NEAR(side->dpi()->x, 150, 0.5);

    // Without a picture there is no smaller size to ask for: skipped, nobody asked.
    kvrfixture::TempDir other;
    book.ownCoversMissing = true;
    ExportSettings s = Settings({1}, kExportJpeg, true);
    s.folder = other.path();
    RecordingSink quiet;
    // This sink would accept a question with 1 x 1, so an unwanted question could end in a cover
    // file as well as an entry in asked.
    quiet.answer = [](int& w, int& h) {
        w = h = 1;
        return true;
    };
    CExportJob again(&book, s, quiet, cancel);
    // Three skipped covers do not turn the result into a failure, and the page is still written.
    ASSERT_EQ(again.Run(), ExportEnd::Done);
    EXPECT_TRUE(quiet.asked.empty());
    EXPECT_EQ(FilesIn(other.path()), (std::set<std::string>{"atlas0001.jpg"}));
}

TEST_F(ExportJobTest, APageTooLargeAsksForASmallerSizeAndCancelSkipsOnlyThatPage) {
    ExportBook book(4, tagSIZE{2000, 3000});
    // The layout is 2000 wide, so at full size all four pictures, two pages and two covers, come
    // back empty.
    book.limit = 1500;
    RecordingSink sink;
    int asked = 0;
    // The first question (page 2) is answered with 1000 x 1500, the covers' with Cancel.
    sink.answer = [&](int& w, int& h) {
        // The first question passes and the other three, for page 3 and the two covers, are
        // declined. The width of 1000 is within the limit of 1500, so page 2 decodes at the second
        // attempt.
        if (++asked > 1) return false;
        w = 1000;
        h = 1500;
        return true;
    };
    CExportJob job(&book, Settings({2, 3}, kExportJpeg, true), sink, cancel);
    ASSERT_EQ(job.Run(), ExportEnd::Done);
    // Each picture has its own question, always from the full layout size.
    EXPECT_EQ(sink.asked, (std::vector<std::pair<int, int>>(4, {2000, 3000})));
    gfx::Result<gfx::Image> page = gfx::read_file(dir.path() + "/atlas0002.jpg");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width(), 1000);
    EXPECT_EQ(page->height(), 1500);
    // A declined picture leaves no file and no entry in the list, yet the run ended as Done:
    // declining a size skips one item and does not cancel the export.
    EXPECT_EQ(FilesIn(dir.path()), std::set<std::string>{"atlas0002.jpg"});
    ASSERT_EQ(job.WrittenFiles().size(), 1u);
    EXPECT_EQ(job.WrittenFiles()[0].width, 1000);
}

TEST_F(ExportJobTest, CancelOrAClosingBookStopsAfterTheCurrentItem) {
    for (bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "closing book" : "cancel");
        kvrfixture::TempDir out;
        ExportBook book(10, tagSIZE{60, 80});
        // A new flag for each pass, so that the cancel of one cannot stop the other. The fixture's
        // own flag stays false until the part after the loop.
        std::atomic<bool> flag{false};
        RecordingSink sink;
        // During the third item.
        sink.onTitle = [&] {
            // The title is set before the page is decoded, so the stop arrives while the third
            // picture is still to come. That is why the two cases differ in whether its file
            // exists.
            if (sink.titles.size() == 3) {
                if (closing) book.SetClosing(true);
                else flag = true;
            }
        };
        book.onDecode = [&](int) {};
        ExportSettings s = Settings({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, kExportPng, true);
        s.folder = out.path();
        CExportJob job(&book, s, sink, flag);
        EXPECT_EQ(job.Run(), ExportEnd::Cancelled);
        // A closing book gives no picture for the third page; a cancel still writes it.
        std::set<std::string> want{"atlas0001.png", "atlas0002.png"};
        if (!closing) want.insert("atlas0003.png");
        EXPECT_EQ(FilesIn(out.path()), want);
        // Ten pages and two covers make twelve items. That the third title is the last shows that
        // the stop is noticed before a fourth item is announced.
        EXPECT_EQ(sink.titles.size(), 3u);
        EXPECT_TRUE(sink.asked.empty()) << "a closing book asks nobody about sizes";
    }
    // Set before the start: nothing at all.
    ExportBook book(2, tagSIZE{60, 80});
    RecordingSink sink;
    cancel = true;
    CExportJob job(&book, Settings({1, 2}, kExportPng, true), sink, cancel);
    EXPECT_EQ(job.Run(), ExportEnd::Cancelled);
    EXPECT_TRUE(FilesIn(dir.path()).empty());
}

TEST_F(ExportJobTest, AFolderThatVanishedStopsWithTheErrorNamingTheFile) {
    ExportBook book(3, tagSIZE{60, 80});
    RecordingSink sink;
    ExportSettings s = Settings({1, 2}, kExportPng, false);
    // This subfolder is never created, and the job must not create it either, so writing the first
    // page fails with ENOENT, which is 2 on Linux.
    s.folder = dir.path() + "/gone";
    CExportJob job(&book, s, sink, cancel);
    EXPECT_EQ(job.Run(), ExportEnd::Failed);
    EXPECT_EQ(job.ErrorText(), "Error 2: No such file or directory (" + dir.path() + "/gone/atlas0001.png)");
    EXPECT_EQ(sink.titles.size(), 1u) << "the export stops at the first failure";
    EXPECT_TRUE(job.WrittenFiles().empty());
}

TEST_F(ExportJobTest, AReadOnlyFolderLeavesNoFileBehind) {
    // As an unprivileged user (root writes everywhere): the folder takes no new file.
    ASSERT_TRUE(platform_test::GiveToUnprivileged(dir.path()));
    const std::string folder = dir.path() + "/closed";
    // Mode 0555 lets a folder be listed and entered but takes no new entries, even from its owner.
    // The refusal therefore comes from the mode and not from who owns the folder.
    ASSERT_EQ(mkdir(folder.c_str(), 0555), 0);
    ASSERT_TRUE(platform_test::GiveToUnprivileged(folder));
    // The returned number carries the verdict out: 1 for the wrong end, 2 for the wrong error text
    // and 0 for success, so a failing result tells which check broke. Error 13 is EACCES.
    const int result = platform_test::RunUnprivileged([&] {
        ExportBook book(3, tagSIZE{60, 80});
        RecordingSink sink;
        std::atomic<bool> flag{false};
        ExportSettings s;
        s.folder = folder;
        s.pages = {1, 2};
        s.format = kExportJpeg;
        CExportJob job(&book, s, sink, flag);
        if (job.Run() != ExportEnd::Failed) return 1;
        if (job.ErrorText() != "Error 13: Permission denied (" + folder + "/atlas0001.jpg)") return 2;
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(FilesIn(folder).empty());
}

TEST_F(ExportJobTest, NamesComeFromTheBookOrItsWebAddressMadeSafe) {
    struct Case {
        const char* path;
        const char* title;
        const char* file;
    };
    // The file's base name comes first, without extension or query, and beats the title: atlas and
    // not Atlas. An address ending in a slash has no such name, so the title serves. When the last
    // part is two dots and the title holds a path, neither is used and the name becomes document.
    const Case cases[] = {
        {"/books/atlas.kvr", "Atlas", "atlas0001.png"},
        {"http://example.com/shelf/maps.kvr?x=1", "Maps", "maps0001.png"},
        {"https://example.com/shelf/", "Sea charts", "Sea charts0001.png"},
        {"http://example.com/shelf/..", "../up", "document0001.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        kvrfixture::TempDir out;
        ExportBook book(1, tagSIZE{40, 50});
        book.SetFilePath(c.path);
        book.SetTitle(c.title);
        RecordingSink sink;
        ExportSettings s = Settings({1}, kExportPng, false);
        s.folder = out.path();
        CExportJob job(&book, s, sink, cancel);
        ASSERT_EQ(job.Run(), ExportEnd::Done);
        EXPECT_EQ(FilesIn(out.path()), std::set<std::string>{c.file});
    }
}

TEST_F(ExportJobTest, UnknownKindsWriteNothing) {
    ExportBook book(2, tagSIZE{60, 80});
    // One value below the known formats and one above them. Covers are switched on so that they
    // are shown to be left out too.
    for (int format : {-1, 7}) {
        RecordingSink sink;
        CExportJob job(&book, Settings({1, 2}, format, true), sink, cancel);
        // An unknown format ends as Cancelled and not as Failed, whereas the missing book below
        // ends as Done.
        EXPECT_EQ(job.Run(), ExportEnd::Cancelled);
        EXPECT_TRUE(FilesIn(dir.path()).empty());
    }
    // Without a book nothing is written and the export ends normally.
    RecordingSink sink;
    CExportJob job(nullptr, Settings({1}, kExportPng, true), sink, cancel);
    EXPECT_EQ(job.Run(), ExportEnd::Done);
    EXPECT_TRUE(FilesIn(dir.path()).empty());
}

TEST_F(ExportJobTest, ALibraryWhoseTextsTakeOtherArgumentsStillExportsWithTheBuiltInTexts) {
    // A translation that turned the numbers of the progress titles and the error's number
    // into texts: handed to the C formatter as they are, they read a number as a pointer.
    const std::string libraries = dir.path() + "/libraries";
    fs::create_directories(libraries + "/Resource2DENG");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Load reads the file. Each line is a text's number, a tab and the text.
    std::ofstream(libraries + "/Resource2DENG/strings.tsv") << "61571\tExporting %s of %s\n"
                                                                 "61615\tMaking the PDF: %s%s%s%s\n"
                                                                 "61452\tError %s: %d\n";
    res::SetActive(res::ResourceLibrary::Load("Resource2DENG", libraries));
    ASSERT_TRUE(res::Active());
    // Proves that the altered text is really the active one. Without this the titles below could
    // come out right simply because the usual library was still in place.
    ASSERT_EQ(res::LoadString(61571), "Exporting %s of %s");

    ExportBook book(3, tagSIZE{60, 80});
    const std::string out = dir.path() + "/out";
    // The job does not create its output folder, so it has to exist before the run.
    fs::create_directories(out);
    {
        RecordingSink sink;
        ExportSettings s = Settings({1, 2}, kExportPng, false);
        s.folder = out;
        CExportJob job(&book, s, sink, cancel);
        EXPECT_EQ(job.Run(), ExportEnd::Done);
        EXPECT_EQ(sink.titles, (std::vector<std::string>{"Exporting 1 of 2", "Exporting 2 of 2"}));
    }
    {
        RecordingSink sink;
        ExportSettings s = Settings({1}, kExportPdf, false);
        s.folder = out;
        CExportJob job(&book, s, sink, cancel);
        EXPECT_EQ(job.Run(), ExportEnd::Done);
        // The title is searched for because a PDF run may set others before or after it.
        EXPECT_NE(std::find(sink.titles.begin(), sink.titles.end(), "Making the PDF: page 1 of 1"), sink.titles.end());
    }
    {
        RecordingSink sink;
        ExportSettings s = Settings({1}, kExportPng, false);
        // Leads to the error text. The altered 61452 puts a text first and the number last, so the
        // number-first message expected below cannot have come from it.
        s.folder = dir.path() + "/gone";
        CExportJob job(&book, s, sink, cancel);
        EXPECT_EQ(job.Run(), ExportEnd::Failed);
        EXPECT_EQ(job.ErrorText(), "Error 2: No such file or directory (" + dir.path() + "/gone/atlas0001.png)");
    }
}
