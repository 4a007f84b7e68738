// The package export over a book in memory: the entries of the package read back with the
// unpacker, the figure and cover sizes, the ebk compared as an XML tree, media resolution,
// filtering and the extraction wait, progress, cancel at every stage, failures that leave
// nothing, and the package's arithmetic.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pugixml.hpp>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "coding/memory_file.h"
#include "coding/unpacker.h"
#include "gfx/codec.h"
#include "platform/encoding.h"
#include "platform/paths.h"
#include "platform/tests/other_user.h"
#include "reader/document/fake/fake_document.h"
#include "reader/export/export_job.h"
#include "reader/export/package_export.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/child_process.h"

// Named, not anonymous: the other export tests share this build unit and their helpers' names.
namespace package_tests {

namespace fs = std::filesystem;

// Runs whole exports of a small in-memory book through CExportJob, and drives CTempFileList and
// the sizing, naming and percent functions directly. PackageBook supplies the pages, text layer,
// cover, metadata and media; RecordingSink keeps what the job reports, and its hooks let a test
// cancel or close the book at a chosen title or percent. The finished package is then unpacked and
// its ebk decoded from the legacy code page, parsed and compared. The fixture holds the output
// folder and the cancel flag, so a test that runs several exports must empty the one and reset the
// other between them. Checks that need lost privileges or a file size limit run in a child process
// and come back as an exit code.
constexpr uint32_t kPage = 0x2050A0u, kFigure = 0xD02020u;

// Colours are given as plain RGB; the alpha byte is set here so that the picture is opaque.
gfx::Image Filled(int w, int h, uint32_t colour) {
    gfx::Result<gfx::Image> image = gfx::Image::create(w, h);
    EXPECT_TRUE(image);
    image->fill(0xFF000000u | colour);
    return std::move(*image);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Looks in both places a private work folder may be, skipping one that is unset or not yet
// created. It counts by the "export-" prefix alone, so a folder left by an earlier test or another
// process counts too.
int WorkFoldersLeft() {
    int n = 0;
    for (const std::string& base : {platform::WorkDir(), platform::RuntimeDir()}) {
        if (base.empty() || !fs::exists(base)) continue;
        for (const auto& entry : fs::directory_iterator(base))
            n += entry.path().filename().string().rfind("export-", 0) == 0;
    }
    return n;
}

// In this text layer flags 1 marks a character and flags 2, in FigureAt, a picture area of the
// page.
tagTEXT_OBJDATA Char(char16_t c) {
    tagTEXT_OBJDATA o;
    o.flags = 1;
    o.code = c;
    return o;
}

// Position and size are narrowed to 16 bits, so each number must stay within 32767.
tagTEXT_OBJDATA FigureAt(int x, int y, int w, int h) {
    tagTEXT_OBJDATA o;
    o.flags = 2;
    o.x = static_cast<int16_t>(x);
    o.y = static_cast<int16_t>(y);
    o.width = static_cast<int16_t>(w);
    o.height = static_cast<int16_t>(h);
    return o;
}

// The counts are stored beside the vectors and must agree with them, so both are set here from the
// same list.
tagTEXT_PAGEOBJECT PageOf(const std::vector<tagTEXT_OBJDATA>& objects) {
    tagTEXT_PAGEOBJECT page;
    tagTEXT_BLOCK block;
    block.objects = objects;
    block.objectCount = static_cast<int32_t>(objects.size());
    page.blocks.push_back(block);
    page.blockCount = 1;
    return page;
}

// Two pages of 1200 x 1600: "Hi" on the first, one 1000 x 500 figure on the second.
class PackageBook : public FakeDocument {
public:
    // The file path gives the exports their name: atlas.kvr becomes atlas.vask with atlas.ebk
    // inside. The rectangle painted on the second page uses the same four numbers as its FigureAt,
    // so a correct crop holds only kFigure, and a wrong one picks up kPage.
    PackageBook() : FakeDocument(2, tagSIZE{1200, 1600}) {
        SetFilePath("/books/atlas.kvr");
        gfx::Image second = Filled(1200, 1600, kPage);
        second.fill(gfx::Rect{100, 200, 1000, 500}, 0xFF000000u | kFigure);
        SetPagePicture(0, Filled(1200, 1600, kPage));
        SetPagePicture(1, std::move(second));
        SetDPI(0, 300);
        SetDPI(1, 300);
        // At 600 x 800 this cover differs in size from the 1200 x 1600 pages, so the width of
        // cover.jpg shows whether it was taken as it is or scaled.
        SetCover(true, Filled(600, 800, 0x10A010u));
        SetTextLayer({PageOf({Char(u'H'), Char(u'i')}), PageOf({FigureAt(100, 200, 1000, 500)})}, {});
    }
    // Replaced by tests that need missing, broken or unusual metadata; an empty string makes
    // GetXmlMetaData return 0.
    std::string meta =
        "<dc-metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Atlas of Things</dc:title>"
        "<dc:creator>Ann</dc:creator></dc-metadata>";
    // Chooses how cover.jpg is made: with false the tests expect the 600 x 800 picture untouched
    // by the largest side, with true a cover scaled down to it.
    bool ownCovers = false;
    // Media item `lateIndex` is extracted after the export has asked once.
    int lateIndex = -1;
    // Counts the questions asked about the late item. It is mutable because IsMediaReady is const,
    // and a test reads it to see that the export asked again after the first refusal.
    mutable int lateAsks = 0;
    bool HasCoverPage() const override { return ownCovers; }
    bool IsMediaReady(const tagMediaObject& item) const override {
        // The first ask raises the count to 1 and answers false, the second raises it to 2 and
        // answers true.
        if (item.index == lateIndex) return ++lateAsks > 1;
        return FakeDocument::IsMediaReady(item);
    }
    int GetXmlMetaData(std::u16string& out) const override {
        // The length returned is in UTF-16 units, not in the bytes of the UTF-8 text held by the
        // test.
        out = platform::Utf8ToUtf16(meta);
        return static_cast<int>(out.size());
    }
};

// Each call is recorded before its hook runs, so a hook sees the current title or percent already
// in the list. The cancel tests depend on this order: titles.size() == 1 means the first title is
// being shown now.
struct RecordingSink : IExportSink {
    std::vector<std::string> titles;
    std::vector<int> percents;
    std::vector<std::string> applied;
    std::function<void()> onTitle, onProgress;
    void SetTitle(const std::string& title) override {
        titles.push_back(title);
        if (onTitle) onTitle();
    }
    void SetProgress(int percent) override {
        percents.push_back(percent);
        if (onProgress) onProgress();
    }
    bool AskImageSize(int, int, int&, int&) override { return false; }
    void ApplyMediaPath(size_t index, const std::string& was, const std::string& now) override {
        applied.push_back(std::to_string(index) + " " + was + " -> " + now);
    }
};

// The package's entries, in order, unpacked into `into`.
std::vector<std::string> Unpack(const std::string& package, const std::string& into) {
    const std::string bytes = ReadAll(package);
    // One byte more than the package, so the size asked for is above zero even when the package is
    // missing and ReadAll returned an empty string.
    CMemoryFile memory(static_cast<int>(bytes.size()) + 1);
    EXPECT_TRUE(memory.Write(bytes.data(), static_cast<unsigned>(bytes.size())));
    // Writing leaves the position at the end; the directory is read from the start, and so is the
    // unpacking below, which is why the rewind is done twice.
    memory.SeekToBegin();
    CWinUnpacker unpacker;
    std::vector<std::string> names;
    // An unreadable directory gives an empty list, so the caller's comparison of names fails with
    // a clear message instead of the unpacking going on.
    if (!unpacker.ReadDirectory(&memory)) return names;
    for (unsigned i = 0; i < unpacker.ShowFileNumber(); ++i) names.push_back(unpacker.GetFileName(i));
    memory.SeekToBegin();
    fs::create_directories(into);
    EXPECT_TRUE(unpacker.MemFileUnpackingTo(&memory, into));
    return names;
}

// Two XML trees are equal: the same elements, attributes and non-blank text, in order.
testing::AssertionResult SameTree(const pugi::xml_node& a, const pugi::xml_node& b, const std::string& where) {
    // Blank text needs no handling here because pugixml's default parsing already drops text of
    // white space only, along with the XML declaration and the document type.
    if (a.type() != b.type() || std::string(a.name()) != b.name() || std::string(a.value()) != b.value())
        return testing::AssertionFailure() << where << ": <" << a.name() << "> '" << a.value() << "' against <" << b.name()
                                           << "> '" << b.value() << "'";
    // Attributes are compared as ordered pairs, so the same attributes in another order count as a
    // difference.
    std::vector<std::pair<std::string, std::string>> aa, ba;
    for (pugi::xml_attribute at : a.attributes()) aa.emplace_back(at.name(), at.value());
    for (pugi::xml_attribute at : b.attributes()) ba.emplace_back(at.name(), at.value());
    if (aa != ba) return testing::AssertionFailure() << where << "/" << a.name() << ": attributes differ";
    // Both child lists are walked in step until one ends. If either still has a node then, the
    // counts differ: with three children against two, the loop compares two pairs and ca is left
    // on the third. The index i goes into the path, so a failure deep in the tree names the place.
    pugi::xml_node ca = a.first_child(), cb = b.first_child();
    int i = 0;
    for (; ca && cb; ca = ca.next_sibling(), cb = cb.next_sibling(), ++i) {
        testing::AssertionResult same = SameTree(ca, cb, where + "/" + a.name() + "[" + std::to_string(i) + "]");
        if (!same) return same;
    }
    if (ca || cb) return testing::AssertionFailure() << where << "/" << a.name() << ": child counts differ";
    return testing::AssertionSuccess();
}

// Each test gets a new fixture, and with it an empty output folder and a cleared cancel flag. The
// resources and the code page belong to the whole process and are set again for each test.
class PackageExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("QUORVANE_BIN_DIR");
        // The expected titles and error texts are Korean, so they hold only with this resource
        // library. Without the environment variable it is looked for in the current folder.
        res::SetActive(res::ResourceLibrary::Load("Resource2DKOR", bin ? bin : "."));
        // The ebk is written in the legacy code page; ParseEbk and the raw bytes in the file list
        // test both count on CP949.
        platform::SetLegacyCodePage("CP949");
        out = dir.path() + "/out";
        fs::create_directories(out);
    }
    // Pages are numbered from 1 here, while the page of a media object counts from 0. A largest
    // side of 0 keeps the pictures at their own size.
    ExportSettings Settings(int largestSide, bool covers = true) {
        ExportSettings s;
        s.folder = out;
        s.pages = {1, 2};
        s.format = kExportPackage;
        s.covers = covers;
        s.largestSide = largestSide;
        // No link resolves unless a test puts in its own resolver.
        s.resolveLink = [](const std::string&, std::string&) { return false; };
        return s;
    }
    // The ebk of a package, from the legacy code page, parsed.
    void ParseEbk(const std::string& path, pugi::xml_document& doc) {
        std::string bytes = ReadAll(path);
        // Guards the substr below, which would throw if fewer than three bytes were there.
        ASSERT_GE(bytes.size(), 3u);
        EXPECT_EQ(bytes.substr(bytes.size() - 3), std::string(3, '\0')) << "the text, its zero and two more";
        // The text ends at its first zero byte; the rest is the padding checked above and must not
        // reach the decoder.
        bytes.resize(bytes.find('\0'));
        std::string utf8;
        ASSERT_TRUE(platform::LegacyToUtf8(bytes, utf8));
        ASSERT_TRUE(doc.load_string(utf8.c_str())) << utf8;
    }
    kvrfixture::TempDir dir;
    std::string out;
    // Shared by all the jobs of one test. A test that has set it must clear it before the next
    // run, or that run is cancelled from the start.
    std::atomic<bool> cancel{false};
};

TEST(PackageRules, MediaFilterSizesProgressAndParseErrors) {
    struct Keep {
        const char* path;
        bool kept;
    };
    for (const Keep& k : std::vector<Keep>{{"/m/clip.mp4", true},
                                           {"/m/Clip.MOV", false},
                                           {"/m/setup.EXE", false},
                                           {"/m/model.x", false},
                                           {"/m/model.xyz", true},
                                           {"/m/some.x.folder/clip.mp4", true},
                                           {"http://www.example.com/a.mp3", true},
                                           {"http://host/a.x?b=1", false},
                                           {"http://host/a.mp4?f=b.exe", true},
                                           {"https://host.exe/", true},
                                           {"urn://abc", true}})
        EXPECT_EQ(PackageKeepsMedia(k.path), k.kept) << k.path;
    // Entries take the last part of the path in lower case, whatever the book calls the file.
    EXPECT_EQ(PackageMediaEntryName("/Media/Folder/Clip.MP4"), "clip.mp4");
    // The scheme is matched without regard to case, but only at the very start. The outside test
    // is wider: mms and urn addresses pass it too.
    EXPECT_TRUE(IsWebMediaPath("HTTPS://x"));
    EXPECT_FALSE(IsWebMediaPath("/http://x"));
    EXPECT_TRUE(IsOutsideMediaPath("mms://x/y"));
    EXPECT_TRUE(IsOutsideMediaPath("urn://id"));
    EXPECT_FALSE(IsOutsideMediaPath("/m/clip.mp4"));

    struct Sized {
        int w, h;
        double scale;
        int n;
        int outW, outH;
    };
    // The page scale is applied first, then the largest side n, where 0 means no limit. 2000 x
    // 1000 at 0.5 is 1000 x 500, and with n = 400 it shrinks by 0.4 to 400 x 200. Nothing is
    // enlarged: 300 x 100 stays. A thin side does not vanish, so 1000 x 1 becomes 400 x 1 and not
    // 400 x 0, but a width that was already 0 stays 0.
    for (const Sized& c : std::vector<Sized>{{1000, 500, 1, 400, 400, 200},
                                             {1000, 500, 1, 0, 1000, 500},
                                             {500, 1000, 1, 400, 200, 400},
                                             {300, 100, 1, 400, 300, 100},
                                             {1000, 1, 1, 400, 400, 1},
                                             {2000, 1000, 0.5, 0, 1000, 500},
                                             {2000, 1000, 0.5, 400, 400, 200},
                                             {0, 50, 1, 400, 0, 50}}) {
        const PackageSize s = PackageFigureSize(c.w, c.h, c.scale, c.n);
        EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(c.outW, c.outH)) << c.w << "x" << c.h << " N " << c.n;
    }
    struct Cover {
        int w, h, n, outW, outH;
    };
    // The longer side is brought down to n and the other follows: 1600 to 400 is a quarter, so
    // 1200 becomes 300. A cover already at n, or with n at 0, keeps its size.
    for (const Cover& c : std::vector<Cover>{{1200, 1600, 400, 300, 400},
                                             {1600, 1200, 400, 400, 300},
                                             {1200, 1600, 0, 1200, 1600},
                                             {300, 400, 400, 300, 400},
                                             {1000, 1000, 500, 500, 500}}) {
        const PackageSize s = PackageCoverSize(c.w, c.h, c.n);
        EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(c.outW, c.outH)) << c.w << "x" << c.h << " N " << c.n;
    }
    // Pages are scaled only when the longer side is over 2560: 2560 itself still gives 1, and 5120
    // gives 2560 / 5120 = 0.5.
    EXPECT_DOUBLE_EQ(PackagePageScale(1200, 1600), 1.0);
    EXPECT_DOUBLE_EQ(PackagePageScale(2560, 100), 1.0);
    EXPECT_DOUBLE_EQ(PackagePageScale(3000, 5120), 0.5);

    // Media take the first 30 percent, so two of three items give 20. The steps share what lies
    // between their start and 80, rounded down: from 0, one of three is 80 / 3 = 26; from 30, two
    // of three is 30 + 50 * 2 / 3 = 63.
    EXPECT_EQ(PackageMediaPercent(0, 3), 0);
    EXPECT_EQ(PackageMediaPercent(2, 3), 20);
    EXPECT_EQ(PackageStepPercent(0, 1, 3), 26);
    EXPECT_EQ(PackageStepPercent(30, 2, 3), 63);
    EXPECT_EQ(PackageStepPercent(30, 3, 3), 80);

    EXPECT_EQ(XmlParseErrorText("Start-end tags mismatch", 0, "<a>"), "Start-end tags mismatch (filepos:0, line:1, linepos:1)");
    EXPECT_EQ(XmlParseErrorText("bad", 9, "<a>\n<bb>\nx</a>"), "bad (filepos:9, line:3, linepos:1)");
    EXPECT_EQ(XmlParseErrorText("bad", 7, "<a>\n<bb>\nx</a>"), "bad (filepos:7, line:2, linepos:4)");
}

TEST_F(PackageExportTest, PagesWithCoversPackCoverFiguresAndEbkInOrderAndNothingIsLeft) {
    struct Run {
        const char* what;
        int largestSide;
        bool media;
        std::vector<std::string> entries;
        int figureW, figureH;
    };
    // The entries are compared in order: cover, media, figures, and the ebk last. The web item of
    // the last run adds no entry, only a link in the ebk.
    const Run runs[] = {
        {"largest side 400", 400, false, {"cover.jpg", "0000.jpg", "atlas.ebk"}, 400, 200},
        {"own sizes", 0, false, {"cover.jpg", "0000.jpg", "atlas.ebk"}, 1000, 500},
        {"a media file on page 1 and a web item", 400, true, {"cover.jpg", "clip.mp4", "0000.jpg", "atlas.ebk"}, 400, 200},
    };
    const std::string mediaFolder = dir.path() + "/Media";
    fs::create_directories(mediaFolder);
    WriteAll(mediaFolder + "/Clip.MP4", "the clip's bytes");
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        fs::remove_all(out);
        fs::create_directories(out);
        PackageBook book;
        if (run.media) {
            tagMediaObject clip;
            clip.page = 0;
            // An area of 800 x 600 appears in the ebk as 400 x 300, since the largest side of 400
            // applies to a movie's area as it does to a figure.
            clip.right = 800;
            clip.bottom = 600;
            clip.name = mediaFolder + "/Clip.MP4";
            book.AddMedia(clip);
            tagMediaObject song;
            song.page = 0;
            song.name = "http://Example.com/Song.mp3";
            book.AddMedia(song);
        }
        RecordingSink sink;
        CExportJob job(&book, Settings(run.largestSide), sink, cancel);
        ASSERT_EQ(job.Run(), ExportEnd::Done) << job.ErrorText();
        EXPECT_EQ(NamesIn(out), std::set<std::string>{"atlas.vask"});
        EXPECT_EQ(WorkFoldersLeft(), 0);

        const std::string unpacked = dir.path() + "/unpacked";
        // Files unpacked by the run before would otherwise still be there and could hide a missing
        // entry.
        fs::remove_all(unpacked);
        EXPECT_EQ(Unpack(out + "/atlas.vask", unpacked), run.entries);
        gfx::Result<gfx::Image> figure = gfx::read_file(unpacked + "/0000.jpg");
        ASSERT_TRUE(figure) << figure.message();
        EXPECT_EQ(figure->width(), run.figureW);
        EXPECT_EQ(figure->height(), run.figureH);
        // The figure's own pixels, not the page around it (JPEG tolerance).
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(static_cast<int>((figure->pixel(figure->width() / 2, figure->height() / 2) >> shift) & 0xFF),
                        static_cast<int>((kFigure >> shift) & 0xFF), 24);
        gfx::Result<gfx::Image> cover = gfx::read_file(unpacked + "/cover.jpg");
        ASSERT_TRUE(cover) << cover.message();
        EXPECT_EQ(cover->width(), 600) << "a stand-in cover comes at the size the book gives it";

        // Only the tree matters, so the golden text need not match the ebk byte for byte. The
        // title and author come from the book's metadata, and the media elements are added between
        // the chapter's start and its text.
        std::string golden =
            "<?xml version=\"1.0\"?><book><extended_version/><bookinfo><cover><coverimg src=\"cover.jpg\"/><nextpage/><p></p>"
            "<p></p><title><p align=\"center\"><font size=\"15\"><b>Atlas of Things</b></font></p></title><authgrp>"
            "<author role=\"지음\"><p align=\"center\"><font size=\"15\"><b>Ann</b></font></p></author></authgrp></cover>"
            "<nextpage/><front></front></bookinfo><nextpage/><contents><chapter>";
        if (run.media)
            golden += "<p/><movie src=\"clip.mp4\" width=\"400\" height=\"300\"></movie><p/>"
                      "<a href=\"http://Example.com/Song.mp3\">mp3</a>";
        // The text of page 1 and the figure of page 2 share one paragraph: the page break does not
        // close it.
        golden += "<p>Hi<img src=\"0000.jpg\"/></p></chapter></contents></book>";
        pugi::xml_document want, got;
        ASSERT_TRUE(want.load_string(golden.c_str()));
        ParseEbk(unpacked + "/atlas.ebk", got);
        // An ASSERT inside ParseEbk returns from that helper only, so the test has to stop here
        // itself or it would compare an empty document.
        if (HasFatalFailure()) return;
        EXPECT_TRUE(SameTree(want, got, ""));
        if (run.media) {
            EXPECT_EQ(ReadAll(unpacked + "/clip.mp4"), "the clip's bytes");
            EXPECT_TRUE(fs::exists(mediaFolder + "/Clip.MP4")) << "the book's media file stays";
        }
    }
}

TEST_F(PackageExportTest, ABooksOwnCoverIsScaledToTheLargestSideAndProgressFollowsTheSteps) {
    PackageBook book;
    book.ownCovers = true;
    tagMediaObject clip;
    // A web address leaves nothing to extract, yet its presence is enough to bring in the media
    // title and the media share of the progress.
    clip.page = 1;
    clip.name = "http://example.com/a.mp3";
    book.AddMedia(clip);
    RecordingSink sink;
    CExportJob job(&book, Settings(400), sink, cancel);
    ASSERT_EQ(job.Run(), ExportEnd::Done) << job.ErrorText();
    const std::string unpacked = dir.path() + "/unpacked";
    EXPECT_EQ(Unpack(out + "/atlas.vask", unpacked), (std::vector<std::string>{"cover.jpg", "0000.jpg", "atlas.ebk"}));
    gfx::Result<gfx::Image> cover = gfx::read_file(unpacked + "/cover.jpg");
    ASSERT_TRUE(cover);
    // Scaled from the page's proportions, 1200 x 1600, with the longer side at 400.
    EXPECT_EQ(std::make_pair(cover->width(), cover->height()), std::make_pair(300, 400));

    EXPECT_EQ(sink.titles, (std::vector<std::string>{"멀티미디어 데이터를 추출합니다.", "Cover 페이지를 추출합니다.",
                                                     "1 페이지를 추출합니다.", "2 페이지를 추출합니다.", "관련정보 작성중..."}));
    // 0 is the media step. The cover and two pages are three steps from 30 to 80: 30 + 50 / 3 =
    // 46, then 63, then 80. The last four values belong to the book information and the packing.
    EXPECT_EQ(sink.percents, (std::vector<int>{0, 46, 63, 80, 90, 92, 97, 100}));

    // Without media the pages share 0 to 80.
    fs::remove_all(out);
    fs::create_directories(out);
    PackageBook plain;
    RecordingSink quiet;
    CExportJob again(&plain, Settings(0), quiet, cancel);
    ASSERT_EQ(again.Run(), ExportEnd::Done);
    // The cover still counts as a step, so one step is 80 / 3 = 26 and two are 53; there is no
    // leading 0 because no media step runs.
    EXPECT_EQ(quiet.percents, (std::vector<int>{26, 53, 80, 90, 92, 97, 100}));
}

TEST_F(PackageExportTest, MediaAreResolvedToWebAddressesOnlyFilteredAndWaitedForUntilReadyOrFailed) {
    const std::string mediaFolder = dir.path() + "/media";
    fs::create_directories(mediaFolder);
    for (const char* name : {"late.mp4", "broken.mp4", "setup.exe"}) WriteAll(mediaFolder + "/" + name, name);
    PackageBook book;
    // Items are indexed in the order they are added, which the calls below rely on: late.mp4 is 3
    // and broken.mp4 is 4.
    const auto add = [&](const std::string& name, bool ready) {
        tagMediaObject item;
        item.page = 0;
        item.right = 40;
        item.bottom = 30;
        item.name = name;
        book.AddMedia(item, ready);
    };
    add("urn://good", true);
    add("urn://local", true);
    add("urn://down", true);
    add(mediaFolder + "/late.mp4", false);
    add(mediaFolder + "/broken.mp4", false);
    add(mediaFolder + "/setup.exe", true);
    add("http://www.example.com/a.mp3", true);
    book.SetMediaFailed(4);
    ExportSettings s = Settings(0, false);
    int asked = 0;
    // Three outcomes for a urn link: a web address, an answer that is a local path, and no answer.
    // Only the first may replace the link; a local path must not be taken, or a resolver could
    // have the export pack a file from the disk.
    s.resolveLink = [&](const std::string& link, std::string& address) {
        ++asked;
        if (link == "urn://good") address = "http://Cdn.Example.com/Movie.MP4";
        else if (link == "urn://local") address = "/etc/passwd";
        else return false;
        return true;
    };
    // The late file is extracted while the export waits for it.
    book.lateIndex = 3;
    RecordingSink sink;
    CExportJob job(&book, s, sink, cancel);
    ASSERT_EQ(job.Run(), ExportEnd::Done) << job.ErrorText();
    // One question for each urn link, and none for the files or the http address.
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(book.lateAsks, 2);
    EXPECT_EQ(sink.applied, std::vector<std::string>{"0 urn://good -> http://Cdn.Example.com/Movie.MP4"});

    const std::string unpacked = dir.path() + "/unpacked";
    // Of the local files only late.mp4 is packed: broken.mp4 never became ready and setup.exe is
    // filtered out. There is no cover because Settings was asked for none.
    EXPECT_EQ(Unpack(out + "/atlas.vask", unpacked), (std::vector<std::string>{"late.mp4", "0000.jpg", "atlas.ebk"}));
    pugi::xml_document ebk;
    ParseEbk(unpacked + "/atlas.ebk", ebk);
    std::vector<std::string> refs;
    for (pugi::xpath_node n : ebk.select_nodes("//movie/@src | //a/@href")) refs.push_back(n.attribute().value());
    // Links that were not replaced keep their own address, and the failed file is still named in
    // the ebk though it has no entry. The filtered setup.exe is missing here as well.
    EXPECT_EQ(refs, (std::vector<std::string>{"http://Cdn.Example.com/Movie.MP4", "urn://local", "urn://down", "late.mp4",
                                              "broken.mp4", "http://www.example.com/a.mp3"}));
}

TEST_F(PackageExportTest, CancelAtEveryStageAndAClosingBookLeaveNothing) {
    const std::string mediaFolder = dir.path() + "/media";
    fs::create_directories(mediaFolder);
    WriteAll(mediaFolder + "/clip.mp4", "clip");
    // Titles: media, cover, page 1, page 2, book information; then the bar at 92 and 97.
    for (int stage = 0; stage < 7; ++stage) {
        SCOPED_TRACE(stage);
        fs::remove_all(out);
        fs::create_directories(out);
        PackageBook book;
        tagMediaObject clip;
        clip.page = 0;
        clip.name = mediaFolder + "/clip.mp4";
        // At stage 0 the clip is not ready, so the cancel arrives while the export is still
        // waiting for it.
        book.AddMedia(clip, stage != 0);
        cancel = false;
        RecordingSink sink;
        // Stage 0 cancels at the first title and stage 4 at the fifth. Stages 5 and 6 would need a
        // sixth and seventh title, which do not come, so for them the progress hook does the work.
        sink.onTitle = [&] {
            if (static_cast<int>(sink.titles.size()) == stage + 1) cancel = true;
        };
        sink.onProgress = [&] {
            if ((stage == 5 && sink.percents.back() == 92) || (stage == 6 && sink.percents.back() == 97)) cancel = true;
        };
        CExportJob job(&book, Settings(400), sink, cancel);
        EXPECT_EQ(job.Run(), ExportEnd::Cancelled);
        EXPECT_TRUE(NamesIn(out).empty());
        EXPECT_EQ(WorkFoldersLeft(), 0);
        EXPECT_TRUE(fs::exists(mediaFolder + "/clip.mp4"));
    }
    // A book closing during the pages: the export stops, nothing written.
    PackageBook closing;
    RecordingSink sink;
    sink.onTitle = [&] {
        // This book has no media, so the second title is that of page 1.
        if (sink.titles.size() == 2) closing.SetClosing(true);
    };
    // The last stage left the flag set; it must be clear here so that the Cancelled end can come
    // only from the closing book.
    cancel = false;
    CExportJob job(&closing, Settings(400), sink, cancel);
    EXPECT_EQ(job.Run(), ExportEnd::Cancelled);
    EXPECT_TRUE(NamesIn(out).empty());
    EXPECT_EQ(WorkFoldersLeft(), 0);
}

TEST_F(PackageExportTest, BooksWithoutMetadataOrTextStillMakeAPackage) {
    struct Case {
        const char* what;
        std::string meta;
        bool text;
        std::vector<std::string> entries;
        const char* path;  // an element the ebk must hold, or lack (leading '!')
    };
    // Metadata that is empty or broken costs only the bookinfo element, and a missing text layer
    // costs the contents and the figures; the package is made in each case. The metadata with a
    // document type does parse and keeps its bookinfo.
    const Case cases[] = {
        {"no metadata", "", true, {"cover.jpg", "0000.jpg", "atlas.ebk"}, "!//bookinfo"},
        {"metadata that does not parse", "<dc:title>x", true, {"cover.jpg", "0000.jpg", "atlas.ebk"}, "!//bookinfo"},
        {"a document type and an entity", "<!DOCTYPE m [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><m><dc:title>&e;</dc:title></m>",
         true, {"cover.jpg", "0000.jpg", "atlas.ebk"}, "//bookinfo"},
        {"no text layer", "", false, {"cover.jpg", "atlas.ebk"}, "!//contents"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        fs::create_directories(out);
        PackageBook book;
        book.meta = c.meta;
        if (!c.text) book.SetTextLayer({}, {});
        RecordingSink sink;
        CExportJob job(&book, Settings(0), sink, cancel);
        ASSERT_EQ(job.Run(), ExportEnd::Done) << job.ErrorText();
        const std::string unpacked = dir.path() + "/unpacked";
        fs::remove_all(unpacked);
        EXPECT_EQ(Unpack(out + "/atlas.vask", unpacked), c.entries);
        pugi::xml_document ebk;
        ParseEbk(unpacked + "/atlas.ebk", ebk);
        const bool lack = c.path[0] == '!';
        // For "!//contents" the path is passed on without its first character and nothing may be
        // found; for "//bookinfo" it is used whole and must match.
        EXPECT_EQ(static_cast<bool>(ebk.select_node(c.path + (lack ? 1 : 0))), !lack) << ReadAll(unpacked + "/atlas.ebk");
        // The entity points at /etc/passwd, whose root entry would show up as this text if the
        // entity had been read from the file.
        EXPECT_EQ(ReadAll(unpacked + "/atlas.ebk").find("root:"), std::string::npos);
    }
}

TEST_F(PackageExportTest, AReadOnlyDestinationShowsTheErrorAndLeavesNothing) {
    // Permission bits do not stop root, so the export has to run as another user, who must then
    // own or be able to reach the folders used here.
    ASSERT_TRUE(platform_test::GiveToUnprivileged(dir.path()));
    const std::string folder = dir.path() + "/closed";
    ASSERT_EQ(mkdir(folder.c_str(), 0555), 0);
    ASSERT_TRUE(platform_test::GiveToUnprivileged(folder));
    const std::string home = dir.path() + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_TRUE(platform_test::GiveToUnprivileged(home));
    // A failed expectation in the child would not reach this process, so each check returns its
    // own number: 10 or more for a wrong end of the job, 2 for the wrong opening of the error
    // text, 3 for a text without the package's path.
    const int result = platform_test::RunUnprivileged([&] {
        // Points the child's cache and runtime folders at a home it may write to, where the parent
        // can search afterwards; WorkFoldersLeft would look in the parent's own folders.
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
        PackageBook book;
        RecordingSink sink;
        std::atomic<bool> flag{false};
        ExportSettings s = Settings(400);
        s.folder = folder;
        CExportJob job(&book, s, sink, flag);
        const ExportEnd end = job.Run();
        if (end != ExportEnd::Failed) return 10 + static_cast<int>(end);
        if (job.ErrorText().rfind("vask 파일 생성 중 오류가 발생했습니다.\n", 0) != 0) return 2;
        if (job.ErrorText().find(folder + "/atlas.vask") == std::string::npos) return 3;
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(NamesIn(folder).empty());
    int left = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home))
        left += entry.path().filename().string().rfind("export-", 0) == 0;
    EXPECT_EQ(left, 0) << "the child's work folder went with its export";
}

TEST_F(PackageExportTest, TheFileListRewritesTheEbkPacksAndDeletesOnlyItsTemporaries) {
    const std::string work = dir.path() + "/work";
    fs::create_directories(work);
    WriteAll(work + "/keep.bin", "kept");
    WriteAll(work + "/gone.jpg", "jpeg");
    {
        // The inner scope matters: the list deletes its temporary files when it is destroyed, and
        // the folder is checked after that.
        CTempFileList list(work);
        list.SetDestination(out);
        EXPECT_FALSE(list.Add("", 1));
        EXPECT_FALSE(list.PublishPackage(out + "/empty.vask")) << "a package of nothing";
        EXPECT_FALSE(fs::exists(out + "/empty.vask"));
        // The second argument says who owns the file: 0 packs it and leaves it, 1 also makes it a
        // temporary that goes with the list.
        EXPECT_TRUE(list.Add(work + "/keep.bin", 0));
        EXPECT_TRUE(list.Add(work + "/gone.jpg", 1));
        // A text that does not parse is refused; a document type is not read.
        EXPECT_FALSE(list.LoadXML("<book>\n<p>a</b>"));
        WriteAll(work + "/raw.ebk", "<?xml version=\"1.0\"?>\n<!DOCTYPE book [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n"
                                    "<book><p a=\"x&quot;y\">&e; \xC7\xD1</p></book>" + std::string(3, '\0'));
        // The raw ebk is parsed and written anew as Book.ebk in the work folder, then packed last.
        // The new file is a temporary of the list, while raw.ebk is only read and so survives
        // below.
        ASSERT_TRUE(list.MakeVask(work + "/raw.ebk", "Book.vask"));
        EXPECT_EQ(list.TemporaryFiles(), (std::vector<std::string>{work + "/gone.jpg", work + "/Book.ebk"}));
        EXPECT_EQ(Unpack(out + "/Book.vask", dir.path() + "/unpacked"),
                  (std::vector<std::string>{"keep.bin", "gone.jpg", "Book.ebk"}));
        const std::string ebk = ReadAll(dir.path() + "/unpacked/Book.ebk");
        EXPECT_EQ(ebk.find("root:"), std::string::npos);
        EXPECT_EQ(ebk.find("DOCTYPE"), std::string::npos);
        EXPECT_NE(ebk.find("\xC7\xD1"), std::string::npos) << "the legacy code page both ways";
        pugi::xml_document doc;
        std::string utf8;
        ASSERT_TRUE(platform::LegacyToUtf8(ebk.substr(0, ebk.find('\0')), utf8));
        ASSERT_TRUE(doc.load_string(utf8.c_str())) << utf8;
        // The quote must be escaped again when the tree is written, or it would end the attribute
        // early.
        EXPECT_STREQ(doc.child("book").child("p").attribute("a").value(), "x\"y");
    }
    EXPECT_EQ(NamesIn(work), (std::set<std::string>{"keep.bin", "raw.ebk"}));
}

TEST_F(PackageExportTest, APackageTooLargeForThePackFormatOrOneMemoryFileFailsBeforeWriting) {
    // ftruncate sets the length without writing data, so files of gigabytes take next to no space
    // on a file system that supports holes.
    const auto sparse = [&](const std::string& name, off_t size) {
        const std::string path = dir.path() + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        return path;
    };
    struct Case {
        const char* what;
        std::vector<off_t> sizes;
        const char* reason;
    };
    // 1 << 32 is one more than the largest 32-bit length, so a single entry is refused. In the
    // second case each file fits, but 1200 + 1000 MiB is 2,306,867,200 bytes, past the
    // 2,147,483,647 of a signed 32-bit size. The shifts are done in off_t because the first would
    // overflow an int.
    const Case cases[] = {
        {"an entry of 4 GiB", {static_cast<off_t>(1) << 32}, "too large for a package"},
        {"a total past a memory file", {static_cast<off_t>(1200) << 20, static_cast<off_t>(1000) << 20}, "package too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTempFileList list(dir.path());
        int i = 0;
        // Added as temporaries, so each list removes its big files before the next case makes its
        // own.
        for (off_t size : c.sizes) list.Add(sparse("big" + std::to_string(i++) + ".bin", size), 1);
        EXPECT_FALSE(list.PublishPackage(out + "/big.vask"));
        EXPECT_NE(list.FailureText().find(c.reason), std::string::npos) << list.FailureText();
        EXPECT_FALSE(fs::exists(out + "/big.vask"));
    }
}

TEST_F(PackageExportTest, APackageCutShortByAFullDiskLeavesNoPartialFile) {
    // Sixteen times the limit set below, so the write is certain to be cut off.
    WriteAll(dir.path() + "/figure.jpg", std::string(64 * 1024, 'f'));
    const std::string package = out + "/atlas.vask";
    // The child may write files of at most 4 KiB: the package's write stops part way, as on a
    // full disk.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going over the size limit raises SIGXFSZ, which would kill the child; with the signal
        // ignored the write fails with an error, and the clean-up under test can run.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        // The limit holds for the whole process, which is why this is done in a fork: the test
        // program itself must go on writing freely.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
        CTempFileList list(dir.path());
        list.Add(dir.path() + "/figure.jpg", 0);
        if (list.PublishPackage(package)) _exit(11);
        if (list.FailureText().find(package) == std::string::npos) _exit(12);
        // _exit skips the exit handlers and the fixture's destructors, which belong to the parent.
        // The codes 10, 11 and 12 tell which check failed.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(package));
}

// A package already at the name stays byte for byte through a cancel at any stage and through
// a write that fails part way; only a whole new package takes its place.
TEST_F(PackageExportTest, AnOlderPackageOfTheNameStaysUntilANewOneIsWhole) {
    const std::string package = out + "/atlas.vask";
    const std::string older = "an older package, kept\n";
    // Titles: cover, page 1, page 2, book information; then the bar at 92 and 97.
    for (int stage = 0; stage < 6; ++stage) {
        SCOPED_TRACE(stage);
        // Written again for each stage, so every cancel starts from a known older package.
        WriteAll(package, older);
        PackageBook book;
        cancel = false;
        RecordingSink sink;
        // Without media there are four titles, so stages 0 to 3 cancel here and stages 4 and 5 in
        // the progress hook.
        sink.onTitle = [&] {
            if (static_cast<int>(sink.titles.size()) == stage + 1) cancel = true;
        };
        sink.onProgress = [&] {
            if ((stage == 4 && sink.percents.back() == 92) || (stage == 5 && sink.percents.back() == 97)) cancel = true;
        };
        CExportJob job(&book, Settings(400), sink, cancel);
        EXPECT_EQ(job.Run(), ExportEnd::Cancelled);
        EXPECT_EQ(ReadAll(package), older);
        // The name set also shows that no half-written file was left beside the older package.
        EXPECT_EQ(NamesIn(out), std::set<std::string>{"atlas.vask"});
    }
    // A write cut short (the child may write files of at most 4 KiB, as on a full disk).
    WriteAll(dir.path() + "/figure.jpg", std::string(64 * 1024, 'f'));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
        CTempFileList list(dir.path());
        list.Add(dir.path() + "/figure.jpg", 0);
        // Here only the failure is reported; that the older package kept its bytes is checked by
        // the parent.
        _exit(list.PublishPackage(package) ? 11 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll(package), older);
    EXPECT_EQ(NamesIn(out), std::set<std::string>{"atlas.vask"});
    // A whole one replaces it.
    PackageBook book;
    cancel = false;
    RecordingSink sink;
    CExportJob job(&book, Settings(400), sink, cancel);
    ASSERT_EQ(job.Run(), ExportEnd::Done) << job.ErrorText();
    const kvrfixture::TempDir unpacked;
    // The older text is no package, so unpacking and finding the ebk as the last entry shows that
    // the new one took its place completely.
    EXPECT_EQ(Unpack(package, unpacked.path()).back(), "atlas.ebk");
    EXPECT_EQ(NamesIn(out), std::set<std::string>{"atlas.vask"});
}

}  // namespace package_tests
