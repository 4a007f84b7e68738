/*
 * Checks the reader's log writer, its path, address, geometry and text helpers, and the
 * quadrilateral warp of pictures. The log tests share one file, quorvane.log, and get a fresh one
 * from a new-run write before reading it back as raw bytes. The skin tests put marker files beside
 * the program and look them up by name; their fixture activates the resource library first and
 * removes the files afterwards. The warp tests use a picture whose pixels spell out their own
 * position, so a wrong source pixel shows as a wrong value.
 */
#include <gtest/gtest.h>
#include <vector>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/encoding.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "reader/common/reader_log.h"
#include "reader/common/reader_utils.h"
#include "reader/common/warp.h"
#include "res/resource_library.h"

namespace {

// Reads raw bytes, so the carriage returns the log tests look for arrive unchanged. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(ReaderLog, LinesCarryTheReaderStampAndOnlyANewRunCreatesTheFile) {
    std::string path = platform::log::LogPath("quorvane.log");
    // The test needs the file gone: the ordinary write below must fail and leave nothing behind,
    // and only the new-run write may create it.
    unlink(path.c_str());
    EXPECT_FALSE(WriteLog("before any run", false));
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    ASSERT_TRUE(WriteLog("Start Reader", true));
    LogPrintf("page %d of %s", 3, "book");
    LogPrintf("%s", std::string(2000, 'x').c_str());
    LogPrintf("ends in a line feed\n");
    std::string text = ReadFile(path);
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    // Three entries give one line each. The last gives two, because its own line feed splits it
    // from the line end that the log adds.
    ASSERT_EQ(all.size(), 5u) << text;  // the line feed entry keeps its own line end
    // Stops before the fourth line, which ends at the entry's own line feed and so has no carriage
    // return before it.
    for (size_t i = 0; i < 3; ++i) {
        // The stamp takes 22 characters and " : " three more, so the text starts at 25. Even an
        // empty entry has 26 with its carriage return, and the substr calls below rely on that
        // length.
        ASSERT_GE(all[i].size(), 26u);
        EXPECT_EQ(all[i][0], '[');
        EXPECT_EQ(all[i].substr(22, 3), " : ") << all[i];
        EXPECT_EQ(all[i].back(), '\r');
    }
    EXPECT_EQ(all[0].substr(25), "Start Reader\r");
    EXPECT_EQ(all[1].substr(25), "page 3 of book\r");
    EXPECT_EQ(all[2].size(), 25u + 1023u + 1u);  // cut to 1023 characters
}

// A later line neither brings back a removed file nor makes the state folder again.
TEST(ReaderLog, LaterLinesNeverRemakeTheFileOrItsFolder) {
    const std::string path = platform::log::LogPath("quorvane.log");
    const std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_TRUE(WriteLog("Start Reader", true));
    ASSERT_TRUE(WriteLog("kept", false));
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_FALSE(WriteLog("after the file went", false));
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // Only the logs lie in the tests' private state folder (never a user's own).
    ASSERT_NE(std::getenv("QUORVANE_STATE_DIR"), nullptr);
    // The result is ignored because this second log need not exist, but if it does it has to go:
    // rmdir removes only an empty folder.
    unlink((path + ".1").c_str());
    ASSERT_EQ(rmdir(folder.c_str()), 0) << folder;
    EXPECT_FALSE(WriteLog("after the folder went", false));
    EXPECT_NE(access(folder.c_str(), F_OK), 0);
    ASSERT_TRUE(WriteLog("Start Reader", true));  // a new run makes both again
    // Both refused lines contain "after", so this shows that they were dropped and not held back
    // for the next run.
    EXPECT_EQ(ReadFile(path).find("after"), std::string::npos);
}

TEST(ReaderLog, LongEntriesAreCutOnACharacterBoundary) {
    ASSERT_TRUE(WriteLog("Start Reader", true));
    // 400 characters make 1200 bytes, enough to pass the 1023-byte limit on an entry.
    std::string korean;
    for (int i = 0; i < 400; ++i) korean += "한";  // 3 bytes each
    LogPrintf("%s", korean.c_str());
    std::string text = ReadFile(platform::log::LogPath("quorvane.log"));
    // Skips the "Start Reader" line with its two-byte line end, then the 25-character stamp of the
    // second line. This relies on the new run having started an empty log.
    size_t start = text.find("\r\n") + 2 + 25;
    std::string entry = text.substr(start, text.size() - start - 2);
    // The 1023 bytes left are 341 whole characters of three bytes.
    EXPECT_EQ(entry.size(), 1023u - 1023u % 3);
    EXPECT_EQ(platform::Utf8ToUtf16(entry).find(u'\uFFFD'), std::u16string::npos);
}

// Four threads write 200 lines each. Every thread repeats a letter of its own, so text from
// another thread inside a line would break the run of 100 equal letters.
TEST(ReaderLog, ThreadsNeverMixTheirLines) {
    ASSERT_TRUE(WriteLog("Start Reader", true));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) LogPrintf("thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
        });
    for (auto& th : threads) th.join();
    std::istringstream lines(ReadFile(platform::log::LogPath("quorvane.log")));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        if (line.find("thread") == std::string::npos) continue;
        ++count;
        // The last character is the carriage return, so the thread's letter is the one before it
        // and the run of 100 starts 101 characters from the end.
        char c = line[line.size() - 2];
        EXPECT_EQ(line.substr(line.size() - 101, 100), std::string(100, c));
    }
    EXPECT_EQ(count, 800);
}

TEST(ReaderUtils, DistanceToRectCases) {
    // 100 wide and 50 high, with its centre at (60, 45). The left and top edges belong to it, the
    // right edge does not: (110, 40) gives 20, its gap to the top edge, which is less than the 30
    // to the bottom.
    RECT rc {10, 20, 110, 70};
    struct Case {
        POINT pt;
        bool centre;
        float expected;
    } cases[] = {
        {{50, 40}, false, 0},         // inside
        {{10, 20}, false, 0},         // top-left corner is inside
        {{110, 40}, false, 20},       // right edge: distance to the nearer horizontal edge
        {{50, 0}, false, 20},         // above
        {{0, 40}, false, 10},         // left
        {{0, 0}, false, std::sqrt(10.f * 10 + 20 * 20)},
        {{200, 100}, false, std::sqrt(90.f * 90 + 30 * 30)},
        {{0, 45}, true, 60},          // to the centre (60, 45)
    };
    for (const Case& c : cases)
        EXPECT_NEAR(DistanceToRect(c.pt, rc, c.centre), c.expected, 1e-4) << c.pt.x << "," << c.pt.y;
}

TEST(ReaderUtils, RectangleConversionsAndDistance) {
    // In the xywh form the right and bottom fields hold the width and height: 25 - 5 = 20 and 46 -
    // 6 = 40.
    RECT r {5, 6, 25, 46}, xywh, back;
    RectToXYWH(r, xywh);
    EXPECT_EQ(xywh, (RECT {5, 6, 20, 40}));
    XYWHToRect(xywh, back);
    EXPECT_EQ(back, r);
    EXPECT_DOUBLE_EQ(PointDistance(0, 0, 3, 4), 5.0);
}

// Book names as menu labels: "&" shows as itself, and a legacy name's bytes that are no
// UTF-8 still give a label (the toolkit shows nothing for invalid text).
TEST(ReaderUtils, MenuItemTextEscapesAmpersandsAndKeepsLegacyNamesReadable) {
    struct Case {
        std::string name, label;
    };
    // A single "&" in a label marks the shortcut letter, so it is doubled. Bytes that are no UTF-8
    // become one U+FFFD apiece, while valid sequences in the same name stay as they are.
    const Case cases[] = {
        {"Colour & line primer", "Colour && line primer"},
        {"&&", "&&&&"},
        {"plain.kvr", "plain.kvr"},
        {"\xEC\xB1\x85.kvr", "\xEC\xB1\x85.kvr"},          // UTF-8 Hangul stays
        {"\xC3\xA5 \xB1\xE5.kvr", "\xC3\xA5 \xEF\xBF\xBD\xEF\xBF\xBD.kvr"},  // CP949 bytes
    };
    for (const Case& c : cases) EXPECT_EQ(MenuItemText(c.name), c.label) << c.name;
}

TEST(ReaderUtils, PlainWebAddressTakesOnlyHttpAndHttpsAddressesWithAHost) {
    const std::pair<const char*, const char*> cases[] = {
        {"help.example/reader/", "http://help.example/reader/"},
        {"https://help.example/a?b=c", "https://help.example/a?b=c"},
        {"HTTP://help.example", "HTTP://help.example"},
        {"", ""},
        {"http://", ""},
        {"https:///x", ""},
        {"/local/page.html", ""},
        {"file:///etc/passwd", ""},
        {"javascript://x", ""},
        {"help.example/a b", ""},
        {"help.example\t", ""},
    };
    for (const auto& [address, url] : cases) EXPECT_EQ(PlainWebAddress(address), url) << address;
}

TEST(ReaderUtils, FeedbackPageUrlKeepsTheIdOneQueryValueAndTakesOnlyWebAddresses) {
    // The page name is joined with one slash whether or not the address ends in one. Characters
    // such as "&", "=" and "#" in the id are percent-encoded, since otherwise they would start
    // another parameter or a fragment. An empty id gives no URL.
    const struct {
        const char* address;
        const char* id;
        const char* url;
    } cases[] = {
        {"publisher.example", "7D2E-31C4", "http://publisher.example/feedback.asp?bookguid=7D2E-31C4"},
        {"https://publisher.example/books/", "{7D2E}", "https://publisher.example/books/feedback.asp?bookguid=%7B7D2E%7D"},
        {"HTTP://publisher.example", "a b&c=d#e", "HTTP://publisher.example/feedback.asp?bookguid=a%20b%26c%3Dd%23e"},
        {"publisher.example", "", ""},
        {"", "7D2E", ""},
        {"/", "7D2E", ""},
        {"file:///etc", "7D2E", ""},
        {"javascript://x", "7D2E", ""},
        {"publisher.example/a b", "7D2E", ""},
        {"publisher.example\n", "7D2E", ""},
        {"http://", "7D2E", ""},
        {"https:///x", "7D2E", ""},
        {"//", "7D2E", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FeedbackPageUrl(c.address, c.id), c.url) << c.address << " | " << c.id;
}

TEST(ReaderUtils, CatmullRomSamplesRunFromTheSecondToTheThirdValue) {
    double four[] = {0, 10, 20, 40};
    std::vector<double> out;
    // n values have n - 3 segments, because the outer two only shape the curve. With k steps that
    // makes (n - 3) * k + 1 samples: 11 here, and 3 * 5 + 1 = 16 for the six values below.
    ASSERT_EQ(SampleCatmullRom(four, 4, 10, out), 11u);
    EXPECT_DOUBLE_EQ(out.front(), 10);
    EXPECT_NEAR(out.back(), 20, 1e-9);
    double six[] = {0, 1, 4, 9, 16, 25};
    ASSERT_EQ(SampleCatmullRom(six, 6, 5, out), 16u);
    EXPECT_NEAR(out[5], 4, 1e-9);  // the joint is the next segment's start
    EXPECT_NEAR(out[15], 16, 1e-9);
    // Fewer than four values hold no full segment, so there is nothing to sample.
    EXPECT_EQ(SampleCatmullRom(six, 3, 5, out), 0u);
    // Values on a straight line stay on it.
    EXPECT_NEAR(CatmullRomPoint(0, 1, 2, 3, 0.25), 1.25, 1e-12);
}

TEST(ReaderUtils, TextHelpers) {
    EXPECT_EQ(FindLastSubstring("abcabc", "bc"), 4);
    // An empty search text is found at the end, so the result is the length of the string.
    EXPECT_EQ(FindLastSubstring("abc", ""), 3);
    EXPECT_EQ(FindLastSubstring("", "a"), -1);
    EXPECT_EQ(FindLastSubstring("ab", "abc"), -1);
    EXPECT_EQ(FindLastSubstring("abc", "x"), -1);
    EXPECT_EQ(GetEncoderClsid("image/png"), 2);
    EXPECT_EQ(GetEncoderClsid("image/PNG"), -1);
    EXPECT_EQ(GetEncoderClsid("image/gif"), -1);
    // Must come before the conversion below: the two UTF-8 bytes of the last letter become the
    // single byte 0xE9 in this code page.
    platform::SetLegacyCodePage("CP1252");
    auto ansi = CStringToAnsi("caf\xC3\xA9");
    // Four characters and two zero bytes. An empty string gives an empty result, without the
    // zeros.
    ASSERT_EQ(ansi.size(), 6u);
    EXPECT_EQ(static_cast<unsigned char>(ansi[3]), 0xE9);
    EXPECT_EQ(ansi[4], 0);
    EXPECT_EQ(ansi[5], 0);
    EXPECT_TRUE(CStringToAnsi("").empty());
    EXPECT_FALSE(GetProductVersion().empty());
}

TEST(ReaderUtils, ModuleAndWorkFolders) {
    std::string dir = GetModuleFolder();
    EXPECT_EQ(dir, platform::ProgramDir());
    // The argument counts the terminator too, so a limit equal to the length is one short and
    // gives an empty string.
    EXPECT_EQ(GetModuleFolder(dir.size()), "");       // no room for the terminator
    EXPECT_EQ(GetModuleFolder(dir.size() + 1), dir);
    std::string work;
    ASSERT_TRUE(GetWorkFolder(work));
    struct stat st {};
    ASSERT_EQ(stat(work.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must let only the owner in.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string small;
    EXPECT_FALSE(GetWorkFolder(small, 4));
    EXPECT_TRUE(FileExists(work));
    EXPECT_FALSE(FileExists(work + "/none"));
}

class SkinPaths : public ::testing::Test {
protected:
    void SetUp() override {
        // The library has to be active before LoadString, which the tests also use for their
        // marker names.
        res::SetActive(res::ResourceLibrary::Load("Resource2DENG"));
        ASSERT_TRUE(res::Active());
        def = res::LoadString(61697);
        ASSERT_FALSE(def.empty());
        // The skin folders beside the program are shared by every run of a test in the build
        // tree: this run's skins have names of their own, and only its files are removed.
        cover = GetModuleFolder() + "/Cover";
        bg = GetModuleFolder() + "/Background";
        // A failure is ignored, since another run may already have made the folder.
        mkdir(cover.c_str(), 0700);
        mkdir(bg.c_str(), 0700);
        own = std::to_string(getpid());
    }
    void TearDown() override {
        for (const std::string& file : touched) std::remove(file.c_str());
        rmdir(cover.c_str());  // once no other run's file is left in them
        rmdir(bg.c_str());
    }
    // Creates a one-byte file and notes it for TearDown, which removes only what is listed here.
    void Touch(const std::string& p) {
        std::ofstream(p) << "x";
        touched.push_back(p);
    }
    // def is the resource string that the cover lookup treats as the default cover. own is the
    // process id, put into the skin names to keep parallel runs apart.
    std::string def, cover, bg, own;
    std::vector<std::string> touched;
};

TEST_F(SkinPaths, CoverLookupTriesTheExtensionsInOrder) {
    EXPECT_EQ(GetCoverFilePath("", 0), kDefaultCover);
    EXPECT_EQ(GetCoverFilePath(def, 2), kDefaultCover);
    EXPECT_EQ(GetCoverFilePath("Wood" + own, 0), kNotExist);
    Touch(cover + "/BookcoverWood" + own + "1p_front.bmp");
    EXPECT_EQ(GetCoverFilePath("Wood" + own, 0), cover + "/BookcoverWood" + own + "1p_front.bmp");
    // The .bmp file is still there, so the changed answer shows that .jpg is tried first.
    Touch(cover + "/BookcoverWood" + own + "1p_front.jpg");
    EXPECT_EQ(GetCoverFilePath("Wood" + own, 0), cover + "/BookcoverWood" + own + "1p_front.jpg");
    // The second argument selects the name's ending: 3 does not match the "1p_front" files, and 9
    // below matches the plain name without an ending.
    EXPECT_EQ(GetCoverFilePath("Wood" + own, 3), kNotExist);
    Touch(cover + "/BookcoverWood" + own + ".gif");
    EXPECT_EQ(GetCoverFilePath("Wood" + own, 9), cover + "/BookcoverWood" + own + ".gif");
    // Names from the settings file never leave the skin folder.
    Touch(GetModuleFolder() + "/Bookcover" + own + "1p_front.jpg");
    // Joined to the skin folder, this name would lead up to the file just made beside the program,
    // yet the lookup must report nothing.
    EXPECT_EQ(GetCoverFilePath("/../../Bookcover" + own, 0), kNotExist);
}

TEST_F(SkinPaths, BackgroundLookupAndMarkers) {
    EXPECT_EQ(GetBackgroundFilePath(""), kDefaultBg);
    EXPECT_EQ(GetBackgroundFilePath(res::LoadString(61699)), kNoBg);
    std::string none = res::LoadString(61699);
    // The no-background marker is matched without regard to letter case, so its upper-case copy
    // must give the same answer.
    for (char& c : none) c = static_cast<char>(toupper(c));
    EXPECT_EQ(GetBackgroundFilePath(none), kNoBg);
    EXPECT_EQ(GetBackgroundFilePath("Sky" + own), kNotExist);
    Touch(bg + "/Reader_BGSky" + own + ".jpeg");
    EXPECT_EQ(GetBackgroundFilePath("Sky" + own), bg + "/Reader_BGSky" + own + ".jpeg");
}

// Puts the column in the green byte and the row in the blue one: pixel (5, 3) is 0xFF000503.
// Pixels stay distinct as long as neither side exceeds 256.
std::unique_ptr<gfx::Image> Gradient(int w, int h) {
    auto b = std::make_unique<gfx::Image>(gfx::Image::create(w, h).value());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->set_pixel(x, y, 0xFF000000u | (x << 8) | y);
    return b;
}

TEST(Warp, IdentityQuadMapsEveryPixelToItself) {
    const int W = 40, H = 30;
    // Corners run top left, bottom left, bottom right, top right, as fractions of the width and
    // height.
    double x[4] = {0, 0, 1, 1}, y[4] = {0, 1, 1, 0};
    auto table = MakeQuadMappingTable(W, H, x, y);
    ASSERT_EQ(table.size(), size_t(W * H));
    // The table goes column by column, and an entry holds the source pixel's index in the same
    // layout. With H = 30, pixel (2, 3) is entry 63 and must hold 63.
    int same = 0;
    for (int c = 0; c < W; ++c)
        for (int r = 0; r < H; ++r) same += table[c * H + r] == c * H + r;
    EXPECT_EQ(same, W * H);
}

TEST(Warp, PointsJustOutsideTheTopAndLeftTakeTheEdgePixel) {
    // The quad moved 1.2 pixels right and down: destination pixel 0 lies 1.2 pixels before
    // the source's first one, which still rounds onto it; 2.0 pixels before does not.
    const int W = 40, H = 30;
    const double t = 1.2;
    // The shift is divided by the size because corners are fractions: 1.2 pixels are 0.03 of the
    // width 40.
    double x[4] = {t / W, t / W, 1 + t / W, 1 + t / W}, y[4] = {t / H, 1 + t / H, 1 + t / H, t / H};
    auto table = MakeQuadMappingTable(W, H, x, y);
    ASSERT_EQ(table.size(), size_t(W * H));
    struct Case {
        int col, row, entry;
    } cases[] = {
        {0, 0, 0},          // -0.7 after rounding: truncated to the first pixel
        {0, 5, 4},          // left edge, row 5 - 1.2 + 0.5 = 4.3
        {5, 0, 4 * H},      // top edge
        {1, 1, 0},          // -0.2 + 0.5
        {2, 2, 1 * H + 1},  // 0.8 + 0.5
        {W - 1, H - 1, (W - 2) * H + (H - 2)},
    };
    for (const Case& c : cases) EXPECT_EQ(table[c.col * H + c.row], c.entry) << c.col << "," << c.row;
    const double far = 2.0;
    double fx[4] = {far / W, far / W, 1 + far / W, 1 + far / W}, fy[4] = {far / H, 1 + far / H, 1 + far / H, far / H};
    auto shifted = MakeQuadMappingTable(W, H, fx, fy);
    // -2.0 + 0.5 truncates to -1, which fails the range check, so the entry keeps its initial -1.
    EXPECT_EQ(shifted[0], -1);  // -1.5: a whole pixel away from the source
}

TEST(Warp, KindsShapeTheResult) {
    auto src = Gradient(100, 80);
    src->set_dpi(gfx::Dpi{150, 150});
    // Kinds 2 and 3 cut the result to the smaller of c and the width, and of d and the height.
    // Kind 0 keeps the source size.
    gfx::Image k2 = WarpBitmap(src.get(), 2, 0, 10, 60, 200);
    ASSERT_FALSE(k2.empty());
    EXPECT_EQ(k2.width(), 60);   // c smaller than the width
    EXPECT_EQ(k2.height(), 80);  // d larger than the height
    ASSERT_TRUE(k2.dpi().has_value());
    EXPECT_EQ(k2.dpi()->x, 150);
    gfx::Image k3 = WarpBitmap(src.get(), 3, 10, 0, 500, 500);
    ASSERT_FALSE(k3.empty());
    EXPECT_EQ(k3.width(), 100);
    EXPECT_EQ(k3.height(), 80);
    // Kind 0 pinches the left edge: its corners are transparent, the right edge is not.
    gfx::Image k0 = WarpBitmap(src.get(), 0, 0, 20, 100, 0);
    ASSERT_FALSE(k0.empty());
    EXPECT_EQ(k0.format(), gfx::PixelFormat::Argb32);
    EXPECT_EQ(k0.pixel(0, 0), 0u);
    EXPECT_EQ(k0.pixel(0, 79), 0u);
    EXPECT_NE(k0.pixel(0, 40), 0u);
    EXPECT_EQ(k0.pixel(90, 40) >> 24, 0xFFu);
    // The upper edge falls from row 20 at column 0 to row 0 at column 99, so at column 90 it lies
    // near row 1.8 and row 2 is just inside.
    EXPECT_EQ(k0.pixel(90, 2) >> 24, 0xFFu);  // the right edge keeps (almost) its full height
    EXPECT_TRUE(WarpBitmap(nullptr, 0, 0, 0, 0, 0).empty());
    // With all corners in one point the divisor w is 0 for every pixel, so the result has full
    // size but stays transparent.
    gfx::Image other = WarpBitmap(src.get(), 7, 1, 2, 3, 4);  // every corner at the origin
    ASSERT_FALSE(other.empty());
    EXPECT_EQ(other.width(), 100);
}

TEST(Warp, EveryKindPicksThePixelsItsMappingTableNames) {
    // The warp reads its source straight from the projective mapping; each destination pixel
    // must be the one the mapping table of the same corners names (transparent where none).
    auto src = Gradient(97, 61);
    // a to d go to the warp. x and y are the corners it derives from them, written out in pixels
    // for the table.
    struct Case {
        int kind, a, b, c, d;
        double x[4], y[4];
    } cases[] = {
        {0, 7, 13, 97, 0, {7, 7, 96, 96}, {13, 61 - 13, 60, 0}},
        {1, 11, 0, 0, 61, {11, 0, 96, 97 - 11 - 1}, {0, 60, 60, 0}},
        {2, 0, 9, 80, 50, {0, 0, 79, 79}, {0, 60, 61 - 9 - 1, 9}},
        {3, 5, 0, 97, 40, {0, 5, 97 - 5 - 1, 96}, {0, 39, 39, 0}},
    };
    for (Case& c : cases) {
        gfx::Image warped = WarpBitmap(src.get(), c.kind, c.a, c.b, c.c, c.d);
        ASSERT_FALSE(warped.empty()) << c.kind;
        for (int i = 0; i < 4; ++i) c.x[i] /= 97, c.y[i] /= 61;
        const std::vector<int32_t> table = MakeQuadMappingTable(97, 61, c.x, c.y);
        int differing = 0, named = 0;
        for (int col = 0; col < warped.width(); ++col)
            for (int row = 0; row < warped.height(); ++row) {
                // The stride is the source height 61 even where the result is lower, as with kind
                // 2, which is 80 x 50.
                const int32_t e = table[static_cast<size_t>(col) * 61 + row];
                const uint32_t want = e < 0 ? 0u : src->pixel(e / 61, e % 61);
                named += e >= 0;
                differing += warped.pixel(col, row) != want;
            }
        EXPECT_EQ(differing, 0) << "kind " << c.kind;
        // Guards against an empty success: if no pixel were mapped, a wholly transparent picture
        // would agree with the table.
        EXPECT_GT(named, warped.width() * warped.height() / 2) << "kind " << c.kind;
    }
}

TEST(Warp, SkewRewritesOnlyTheRegion) {
    auto src = Gradient(60, 48);
    // The region is 40 x 32 at (10, 8). The inset is 40 / 12 cut to 3, so the region's first three
    // rows lie above the quadrilateral and take the transparent fill.
    gfx::Image out = SkewBitmap(src.get(), 0, 10, 40, 8, 32);
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.width(), 60);
    EXPECT_EQ(out.pixel(5, 5), src->pixel(5, 5));  // outside the region
    EXPECT_EQ(out.pixel(10, 8), 0u);               // pinched corner: transparent fill
    EXPECT_NE(out.pixel(45, 20), 0u);
    // A width and height of 0 stand for the whole picture, here 60 x 48. Kind 1 takes its inset
    // from the height.
    gfx::Image whole = SkewBitmap(src.get(), 1, 0, 0, 0, 0);
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(whole.pixel(0, 0), 0u);  // top edge pinched by s = 4
    EXPECT_TRUE(SkewBitmap(nullptr, 0, 0, 0, 0, 0).empty());
    // A region reaching past the picture is clipped, not read out of bounds.
    EXPECT_FALSE(SkewBitmap(src.get(), 2, 50, 40, 40, 40).empty());
}

}  // namespace
