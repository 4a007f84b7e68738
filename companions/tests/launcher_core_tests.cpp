/*
 * Calls the launcher's helpers directly, without starting a program: command line splitting, the
 * agent setting in vs.ini, the splash outline, the log and the table of program names. The
 * settings and log tests work on real files and delete them first, so leftovers of an earlier run
 * cannot change the result. Order matters inside those two tests, since each step reads what the
 * step before it wrote.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "companions/common/companion_utils.h"
#include "companions/launcher/launcher_core.h"
#include "companions/launcher/launcher_log.h"
#include "platform/log.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace launcher_core_tests {

namespace {

// Binary mode keeps the \r\n pairs the tests look for. A file that cannot be opened gives an empty
// string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(LauncherCommandLine, TestPrefixComesOffTheFirstArgument) {
    // The prefix counts only at the very start of the first argument after the program name, in
    // upper or lower case. What follows it in the same argument becomes an argument of its own:
    // "@testbook.kvr" gives "book.kvr". The raw line keeps the prefix as typed, and quotes an
    // argument that holds a blank.
    struct Case {
        std::vector<std::string> argv;
        bool test;
        std::vector<std::string> working;
        std::string raw;
    } cases[] = {
        {{"Ambrolinth", "@TEST", "/b/other.kvr"}, true, {"/b/other.kvr"}, "@TEST /b/other.kvr"},
        {{"Ambrolinth", "@test /b/my book.kvr"}, true, {"/b/my book.kvr"}, "@test \"/b/my book.kvr\""},
        {{"Ambrolinth", "@testbook.kvr"}, true, {"book.kvr"}, "@test book.kvr"},
        {{"Ambrolinth", "@Test"}, true, {}, "@Test"},
        {{"Ambrolinth", "/b/@test.kvr"}, false, {"/b/@test.kvr"}, "/b/@test.kvr"},
        {{"Ambrolinth", "/b/x.kvr", "@test"}, false, {"/b/x.kvr", "@test"}, "/b/x.kvr @test"},
        {{"Ambrolinth"}, false, {}, ""},
        {{"Ambrolinth", "toggle_solidleaf"}, false, {"toggle_solidleaf"}, "toggle_solidleaf"},
    };
    for (const Case& c : cases) {
        LauncherCommandLine l = SplitLauncherCommandLine(c.argv);
        EXPECT_EQ(l.testMode, c.test) << c.raw;
        EXPECT_EQ(l.working, c.working) << c.raw;
        EXPECT_EQ(l.raw, c.raw);
    }
    // The second element is a fixed word, and the caller's arguments follow it. The blank in "/b/a
    // b.kvr" needs no quotes here, because each element is already a separate argument.
    EXPECT_EQ(ReaderArguments("/opt/q/QuorvaneReader", {"/b/a b.kvr", "/page=3"}),
              (std::vector<std::string> {"/opt/q/QuorvaneReader", "quorvanereader", "/b/a b.kvr", "/page=3"}));
}

// A running reader reads a relative path against its own folder: the launcher hands over, and
// starts a reader with, the book's path made absolute against the folder it was started in.
TEST(LauncherCommandLine, RelativeBookPathsAreTheCallersBooks) {
    // Only relative book names get the folder; options, the toggle word and absolute paths pass
    // unchanged. Quotes go round the finished path, as in "/caller/my book.kvr".
    struct Case {
        std::vector<std::string> argv;
        std::vector<std::string> working;
        std::string raw;
    } cases[] = {
        {{"Ambrolinth", "x.kvr"}, {"/caller/x.kvr"}, "/caller/x.kvr"},
        {{"Ambrolinth", "@test books/s7.kvr"}, {"/caller/books/s7.kvr"}, "@test /caller/books/s7.kvr"},
        {{"Ambrolinth", "/page=2", "my book.kvr"}, {"/page=2", "/caller/my book.kvr"}, "/page=2 \"/caller/my book.kvr\""},
        {{"Ambrolinth", "/b/x.kvr"}, {"/b/x.kvr"}, "/b/x.kvr"},
        {{"Ambrolinth", "toggle_solidleaf"}, {"toggle_solidleaf"}, "toggle_solidleaf"},
    };
    for (const Case& c : cases) {
        LauncherCommandLine l = SplitLauncherCommandLine(c.argv, "/caller");
        EXPECT_EQ(l.working, c.working) << c.raw;
        EXPECT_EQ(l.raw, c.raw);
    }
}

TEST(LauncherSettings, UseAgentStringKeepsTheRestOfTheFile) {
    // The variable must be set, as a std::string cannot be built from a null pointer.
    std::string ini = std::string(std::getenv("QUORVANE_CONFIG_DIR")) + "/vs.ini";
    unlink(ini.c_str());
    EXPECT_EQ(ReadUseAgentString(), 1);  // no file
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // next read.
    std::ofstream(ini) << "[Flatleaf]\r\nStartX=5\r\n[Connect]\r\nUseAgentString=0\r\nOther=x\r\n";
    EXPECT_EQ(ReadUseAgentString(), 0);
    // 7 shows that the number itself is stored, not just on or off.
    ASSERT_TRUE(WriteUseAgentString(7));
    EXPECT_EQ(ReadUseAgentString(), 7);
    std::string text = ReadFile(ini);
    for (const char* kept : {"[Flatleaf]", "StartX=5", "Other=x", "UseAgentString=7"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
}

TEST(SplashShape, KeyColourRunsFromTheBottomUp) {
    // 5 x 3 picture: K = key colour, o = picture.
    const char* rows[] = {"KKKKK", "KooKo", "KoooK"};
    std::vector<uint8_t> rgb;
    for (const char* row : rows)
        for (const char* p = row; *p; ++p) {
            if (*p == 'K') rgb.insert(rgb.end(), {255, 0, 255});
            else rgb.insert(rgb.end(), {10, 20, 30});
        }
    // 15 is the length of one row in bytes: 5 pixels of 3 bytes.
    auto runs = KeyColourRuns(rgb.data(), 5, 3, 15, 255, 0, 255);
    // A run is x, y, width. The bottom row "KoooK" gives {1, 2, 3}; "KooKo" is split by its inner
    // K into {1, 1, 2} and {4, 1, 1}, left to right; the top row is all key colour and gives none.
    EXPECT_EQ(runs, (std::vector<SplashRun> {{1, 2, 3}, {1, 1, 2}, {4, 1, 1}}));
    // Another key colour: every row whole.
    EXPECT_EQ(KeyColourRuns(rgb.data(), 5, 3, 15, 1, 2, 3).size(), 3u);
    // A picture that is all key colour has no shape at all.
    std::vector<uint8_t> key(4 * 3 * 2, 0);
    // Only red and blue are set; green stays 0 from the vector's fill, which makes each pixel 255,
    // 0, 255.
    for (size_t i = 0; i < key.size(); i += 3) key[i] = 255, key[i + 2] = 255;
    EXPECT_TRUE(KeyColourRuns(key.data(), 4, 2, 12, 255, 0, 255).empty());
    EXPECT_TRUE(KeyColourRuns(nullptr, 4, 2, 12, 255, 0, 255).empty());
}

TEST(SplashShape, KeyColourBorderGivesThePictureWithoutIt) {
    // 40 x 30 with a 3-pixel key border and a key pixel inside the picture.
    const int w = 40, h = 30;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            // The single key pixel at (20, 15) splits its row into two runs, 17 and 16 pixels
            // wide.
            bool border = x < 3 || y < 3 || x >= w - 3 || y >= h - 3 || (x == 20 && y == 15);
            p[0] = border ? 255 : 90, p[1] = border ? 0 : 90, p[2] = border ? 255 : 90;
        }
    auto runs = KeyColourRuns(rgb.data(), w, h, w * 3, 255, 0, 255);
    int area = 0;
    for (const SplashRun& r : runs) {
        EXPECT_GE(r.x, 3);
        EXPECT_LE(r.x + r.width, w - 3);
        EXPECT_GE(r.y, 3);
        EXPECT_LT(r.y, h - 3);
        area += r.width;
    }
    // 34 x 24 pixels lie inside the border; less the one key pixel, that makes 815.
    EXPECT_EQ(area, (w - 6) * (h - 6) - 1);
    EXPECT_EQ(runs.front().y, h - 4);  // bottom row first
    EXPECT_EQ(runs.back().y, 3);
}

TEST(LauncherLog, LinesCarryTheTimeStampAndTheFirstStartsAnew) {
    std::string log = platform::log::LogPath("ambl.log");
    unlink(log.c_str());
    ASSERT_TRUE(WriteLauncherLog("appended first", false));  // a missing file is made
    // True drops what the file held, so the line written just before must be gone from the text
    // read below.
    ASSERT_TRUE(WriteLauncherLog("ambrolinth", true));
    LauncherLogf("started %s %d", "/x/QuorvaneReader", 2);
    std::string text = ReadFile(log);
    std::regex lines(
        "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} ambrolinth\r\n"
        "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} started /x/QuorvaneReader 2\r\n");
    // regex_match must cover the whole text, so a leftover or extra line fails the test too.
    EXPECT_TRUE(std::regex_match(text, lines)) << text;
    LauncherLogf("%s", std::string(2000, 'z').c_str());
    text = ReadFile(log);
    // Starting at size - 3 skips the \r\n that ends the text and finds the one before the last
    // line. With "ab\r\ncd\r\n" that is 2, and 8 - 2 - 2 leaves the 4 bytes of "cd\r\n". The limit
    // therefore covers the time stamp but not the line end.
    size_t last = text.rfind("\r\n", text.size() - 3);
    EXPECT_EQ(text.size() - last - 2, platform::log::kMaxLineBytes + 2);  // cut to one line's room
}

TEST(CompanionNames, ListedNamesMapToOurFiles) {
    // Names match in any mix of case, and two listed names lead to the same reader. An unlisted
    // name, or a listed one with a path before it, gives an empty string.
    EXPECT_EQ(ProgramFileName("QuorvaneReader.exe"), "QuorvaneReader");
    EXPECT_EQ(ProgramFileName("flatleaf.EXE"), "QuorvaneReader");
    EXPECT_EQ(ProgramFileName("Ambrolinth.exe"), "Ambrolinth");
    EXPECT_EQ(ProgramFileName("Solidleaf.exe"), "Solidleaf");
    EXPECT_EQ(ProgramFileName("../Ambrolinth.exe"), "");
    EXPECT_EQ(ProgramFileName("cmd.exe"), "");
    EXPECT_EQ(GetOSMajorVersion(), 5);
}

}  // namespace

}  // namespace launcher_core_tests
