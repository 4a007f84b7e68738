// The inspection tool run as people and scripts run it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "gfx/codec.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/variants.h"
#include "testing/kvrfixture/writer.h"
#include "testing/testweb/nginx_server.h"

namespace {

// QUORVANE_BIN_DIR must be set in the environment, as a null from getenv can't be turned into a
// string.
std::string Bin(const std::string& name) { return std::string(std::getenv("QUORVANE_BIN_DIR")) + "/" + name; }

}  // namespace

TEST(KvrDump, PrintsTheRecordsOfASampleBook) {
    kvrfixture::TempDir dir;
    const std::string book = dir.path() + "/sample.kvr";
    // ASSERT here, so a book that could not be made ends the test before the tool is blamed for
    // it.
    ASSERT_EQ(kvrfixture::RunProgram({Bin("kvrfixture"), "shapes", book, "--pages", "4"}).exit_code, 0);
    const kvrfixture::ProgramResult r = kvrfixture::RunProgram({Bin("kvrdump"), book});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // Plain substring checks, so they also pin the compact form of the JSON: no space after a
    // colon, and level and name as the first keys of their entries.
    for (const char* expected : {"\"version\":\"KVR Version 1.01\"", "\"pageCount\":4", "\"title\":\"Quorvane sample book\"",
                                 "\"width\":600", "\"height\":800", "\"contents\":[{\"level\":1", "\"media\":[{\"name\":"})
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
}

TEST(KvrDump, ReportsABrokenBook) {
    kvrfixture::TempDir dir;
    const std::string book = dir.path() + "/broken.kvr";
    ASSERT_EQ(kvrfixture::RunProgram({Bin("kvrfixture"), "variant", "wrong_marker_byte", book}).exit_code, 0);
    const kvrfixture::ProgramResult r = kvrfixture::RunProgram({Bin("kvrdump"), book});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("kvrdump: " + book + ": "), std::string::npos) << r.output;
    // No book given is a usage error with exit code 2, kept apart from the 1 for a book that can't
    // be read. Scripts can tell the two by the code alone.
    EXPECT_EQ(kvrfixture::RunProgram({Bin("kvrdump")}).exit_code, 2);
}

TEST(KvrDump, TellsAMissingPathAndAFolderApartFromADamagedBook) {
    kvrfixture::TempDir dir;
    const std::string folder = dir.path() + "/shelf.kvr";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string damaged = dir.path() + "/damaged.kvr";
    // The unnamed stream is destroyed at the end of the statement, which writes out and closes the
    // file before the tool opens it.
    std::ofstream(damaged) << "not a book at all";
    struct Case {
        std::string path, says;
    } cases[] = {
        {dir.path() + "/missing.kvr", ": no such file"},
        {folder, ": is a folder, not a book"},
        {damaged, ": The document could not be opened."},
    };
    // EXPECT in the loop lets the remaining cases run after one fails, and the path in the message
    // tells which it was.
    for (const Case& c : cases) {
        const kvrfixture::ProgramResult r = kvrfixture::RunProgram({Bin("kvrdump"), c.path});
        EXPECT_EQ(r.exit_code, 1) << c.path;
        // rfind with position 0 matches at the very start or nowhere, so nothing may be printed
        // ahead of the message.
        EXPECT_EQ(r.output.rfind("kvrdump: " + c.path + c.says, 0), 0u) << r.output;
    }
}

TEST(KvrDump, ReadsABookFromAWebServer) {
    kvrfixture::TempDir dir;
    // The space in the file name is deliberate input: it can't stand raw in a URL, so this also
    // covers names that need escaping.
    ASSERT_EQ(kvrfixture::RunProgram({Bin("kvrfixture"), "shapes", dir.path() + "/web book.kvr", "--pages", "3"}).exit_code, 0);
    testweb::NginxOptions options;
    options.root = dir.path();
    // Declared after dir, so it is destroyed first, while the folder it serves still exists.
    testweb::NginxServer server(options);
    const kvrfixture::ProgramResult r = kvrfixture::RunProgram({Bin("kvrdump"), server.Url("web book.kvr")});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("\"pageCount\":3"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"title\":\"Quorvane sample book\""), std::string::npos) << r.output;
}

namespace {

// EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a function
// that returns one. After a failure the path still comes back and the caller's own checks fail
// next.
std::string SampleBook(const kvrfixture::TempDir& dir, int pages) {
    const std::string book = dir.path() + "/sample.kvr";
    EXPECT_EQ(kvrfixture::RunProgram({Bin("kvrfixture"), "shapes", book, "--pages", std::to_string(pages)}).exit_code, 0);
    return book;
}

}  // namespace

// Page 1 of the shapes book is bilevel (JB2, lossless): rendered at its own width it is the
// source picture pixel for pixel; at half the width it keeps the page's aspect.
TEST(KvrDump, RendersAPage) {
    kvrfixture::TempDir dir;
    const std::string book = SampleBook(dir, 3);
    const std::string full = dir.path() + "/full.png", half = dir.path() + "/half.png";
    kvrfixture::ProgramResult r =
        kvrfixture::RunProgram({Bin("kvrdump"), book, "--render", "1", "--width", "600", "--out", full});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // The whole output is compared, so a stray warning or a missing final newline fails too.
    EXPECT_EQ(r.output, "{\"page\":1,\"width\":600,\"height\":800,\"out\":\"" + full + "\"}\n");
    auto image = gfx::read_file(full);
    ASSERT_TRUE(image.ok());
    // This picture must stay the same as the one the shapes command puts on page 1, or the
    // comparison below loses its meaning.
    const kvrfixture::Bytes pbm = kvrfixture::MakeNetpbm(600, 800, kvrfixture::PageKind::kBilevel, 2);
    // P4 header "P4\n600 800\n", then rows of 75 bytes, a set bit is black.
    const size_t start = pbm.size() - 75 * 800;
    int differ = 0;
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 600; ++x) {
            // The leftmost pixel is the highest bit. For x = 10 that is byte 1 of the row, shifted
            // right by 5.
            const bool black = (pbm[start + static_cast<size_t>(y) * 75 + x / 8] >> (7 - x % 8)) & 1;
            const uint32_t rgb = image->pixel(x, y) & 0xFFFFFF;
            // Differences are counted and checked once, so a bad render gives one failure instead
            // of up to 480000.
            differ += rgb != (black ? 0u : 0xFFFFFFu);
        }
    EXPECT_EQ(differ, 0);

    r = kvrfixture::RunProgram({Bin("kvrdump"), book, "--render", "0", "--width", "300", "--out", half});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    auto small = gfx::read_file(half);
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(small->width(), 300);
    // 800 * 300 / 600 = 400.
    EXPECT_EQ(small->height(), 400);
}

TEST(KvrDump, RenderFailures) {
    kvrfixture::TempDir dir;
    const std::string book = SampleBook(dir, 2);
    const std::string out = dir.path() + "/out.png";
    // Exit code 2 goes with arguments that make no sense whatever the book holds (zero width, no
    // output, a page that isn't a number); 1 goes with a request that fails on this book or this
    // output path. Pages count from 0, so page 2 of a two-page book is the first one missing.
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string says;
    } cases[] = {
        {{"--render", "2", "--width", "100", "--out", out}, 1, "no page 2 (the book has 2)"},
        {{"--render", "0", "--width", "0", "--out", out}, 2, "usage"},
        {{"--render", "0", "--width", "100"}, 2, "usage"},
        {{"--render", "x", "--width", "100", "--out", out}, 2, "usage"},
        {{"--render", "0", "--width", "100", "--out", dir.path() + "/no such folder/out.png"}, 1, "no such folder"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {Bin("kvrdump"), book};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const kvrfixture::ProgramResult r = kvrfixture::RunProgram(argv);
        EXPECT_EQ(r.exit_code, c.exit) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    // None of the failed runs may leave a picture behind. This must come before the next run,
    // which is given the same output path.
    EXPECT_FALSE(std::ifstream(out).good());

    // A page whose bytes are not DjVu.
    kvrfixture::Book broken;
    kvrfixture::Page page;
    page.djvu = kvrfixture::Bytes(300, 0x21);
    // The thumbnail is built as a proper page, which confines the damage to the page's own data.
    page.thumbnail = kvrfixture::MakeDjvuPage(8, 8, kvrfixture::PageKind::kGrey, 1);
    page.width = page.height = 64;
    broken.pages = {page};
    const std::string path = dir.path() + "/broken.kvr";
    const kvrfixture::Bytes bytes = kvrfixture::WriteKvr(broken);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    const kvrfixture::ProgramResult r =
        kvrfixture::RunProgram({Bin("kvrdump"), path, "--render", "0", "--width", "64", "--out", out});
    EXPECT_EQ(r.exit_code, 1);
    // The book itself opens; the failure shows up at the page, so the message names the page by
    // its index.
    EXPECT_NE(r.output.find("page 0 does not decode"), std::string::npos) << r.output;
}

TEST(KvrDump, RendersAPageOfAWebBook) {
    kvrfixture::TempDir dir;
    // The returned path isn't needed, but the file name SampleBook chooses is: the URL below has
    // to ask for the same sample.kvr.
    SampleBook(dir, 2);
    testweb::NginxOptions options;
    options.root = dir.path();
    testweb::NginxServer server(options);
    const std::string out = dir.path() + "/web.png";
    const kvrfixture::ProgramResult r = kvrfixture::RunProgram(
        {Bin("kvrdump"), server.Url("sample.kvr"), "--render", "1", "--width", "120", "--out", out});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    auto image = gfx::read_file(out);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image->width(), 120);
    // 800 * 120 / 600 = 160, the same aspect rule as for a local book.
    EXPECT_EQ(image->height(), 160);
}

TEST(KvrDump, TextsThatAreNotUnicodeStillGiveValidJson) {
    // A lone UTF-16 surrogate in the metadata title (as a character reference) and in a
    // contents entry: neither may break the JSON.
    kvrfixture::TempDir dir;
    // The fixture library's SampleBook, which gives a Book in memory to alter, not the helper
    // above that writes a file.
    kvrfixture::Book b = kvrfixture::SampleBook(2);
    std::string xml = kvrfixture::MetadataXml("Broken MARK title", "Fixture writer");
    // Swapped into the finished XML, so the reference reaches the book exactly as written here.
    // MARK must occur in the title, since replace throws when find comes back with npos.
    xml.replace(xml.find("MARK"), 4, "&#xD800;");
    b.metadata_xml = xml;
    b.contents = {{1, u"Chapter \xD800 one", u"1"}};
    const std::string book = dir.path() + "/broken-title.kvr";
    const kvrfixture::Bytes bytes = kvrfixture::WriteKvr(b);
    std::ofstream(book, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const kvrfixture::ProgramResult r = kvrfixture::RunProgram({Bin("kvrdump"), book});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    nlohmann::json parsed;
    // The parser rejects strings that are not valid UTF-8, so parsing alone already shows that no
    // raw surrogate bytes got through.
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(r.output)) << r.output;
    // Each byte of the unpaired surrogate's encoding is replaced.
    EXPECT_EQ(parsed["title"], "Broken \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD title");
    // One replacement here, not three: the contents text is UTF-16 and the surrogate is a single
    // unit of it.
    EXPECT_EQ(parsed["contents"][0]["title"], "Chapter \xEF\xBF\xBD one");
    EXPECT_EQ(parsed["pageCount"], 2);
}
