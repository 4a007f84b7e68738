/*
 * Checks the resource libraries from two sides. Some tests load the built Resource2DENG and
 * Resource2DKOR and hold their strings, menus, toolbars, cursors and pictures to the same ids,
 * shapes and sizes, so a change made in one language alone shows up here. Others write small
 * libraries, XML texts or tip files and pin down what the loaders, the parsers and the tip tool
 * accept and refuse. Environment variables and the active library belong to the whole process, so
 * what one test sets there stays for the next unless it is undone.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "gfx/codec.h"
#include "res/menu_resource.h"
#include "res/resource_library.h"

using res::ResourceLibrary;

TEST(Resources, BothLanguagesCarryTheSameNonEmptyStrings) {
    // The test binary lies in the build's program folder, beside the copied libraries.
    auto eng = ResourceLibrary::Load("Resource2DENG");
    auto kor = ResourceLibrary::Load("Resource2DKOR");
    ASSERT_TRUE(eng);
    ASSERT_TRUE(kor);
    EXPECT_FALSE(eng->IsKorean());
    EXPECT_TRUE(kor->IsKorean());
    ASSERT_FALSE(eng->Strings().empty());
    for (const auto& [id, text] : eng->Strings()) {
        EXPECT_FALSE(text.empty()) << id;
        // String gives an optional, so a missing id and an empty text fail separately. The
        // presence check has to be an ASSERT, because other is dereferenced right after it.
        auto other = kor->String(id);
        ASSERT_TRUE(other.has_value()) << "Korean library lacks " << id;
        EXPECT_FALSE(other->empty()) << id;
    }
    // The loop walks the English ids only, so a string that the Korean library has alone would
    // slip past it. Equal sizes close that gap: if 500 English ids are all found and the Korean
    // library also holds 500, there is no room for an extra one.
    EXPECT_EQ(eng->Strings().size(), kor->Strings().size());
}

TEST(Resources, LaunchNoticeNamesTheDesktopsApplicationMenu) {
    struct Case {
        const char* library;
        const char* names;
        const char* never;  // there is no Start menu on this desktop
    } cases[] = {
        {"Resource2DENG", "application menu", "Start menu"},
        {"Resource2DKOR", "응용 프로그램 메뉴", "시작 메뉴"},
    };
    for (const Case& c : cases) {
        auto library = ResourceLibrary::Load(c.library);
        ASSERT_TRUE(library) << c.library;
        // A missing notice becomes empty text. The first check below then fails, while the second
        // would pass on its own, so the two belong together.
        const std::string notice = library->String(61561).value_or("");
        EXPECT_NE(notice.find(c.names), std::string::npos) << c.library << ": " << notice;
        EXPECT_EQ(notice.find(c.never), std::string::npos) << c.library << ": " << notice;
        // The application's title, which captions boxes and the main window.
        EXPECT_EQ(library->String(57344).value_or(""), "Quorvane Reader") << c.library;
    }
}

TEST(Resources, StringTableFormat) {
    // mkdtemp writes the final name over the X letters, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/qv-res-XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::string lib = dir + "/TestKOR";
    ASSERT_EQ(system(("mkdir -p " + lib).c_str()), 0);
    // The stream is a temporary that closes at the end of the statement, so the table is complete
    // on disk before Load reads it. Of the six lines three survive: 100 without its carriage
    // return, 101 with its escapes turned into real characters, and 102 with an empty text.
    std::ofstream(lib + "/strings.tsv") << "# comment\n"
                                           "100\tone line\r\n"
                                           "101\ttwo\\nlines\\tand tab \\\\ back\n"
                                           "junk line without tab\n"
                                           "12x\tbad id\n"
                                           "102\t\n";
    auto l = ResourceLibrary::Load("TestKOR", dir);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->String(100).value_or("?"), "one line");
    EXPECT_EQ(l->String(101).value_or("?"), "two\nlines\tand tab \\ back");
    // The "?" default tells the two cases apart: an entry with nothing after its tab is present
    // and empty, whereas a dropped line would give "?".
    EXPECT_EQ(l->String(102).value_or("?"), "");
    // The line "12x" must not be taken as id 12 by reading just its leading digits.
    EXPECT_FALSE(l->String(12).has_value());
    EXPECT_EQ(l->Strings().size(), 3u);
    // The table says nothing of a code page, yet a library called TestKOR has to report the Korean
    // one.
    EXPECT_EQ(l->LegacyCodePage(), "CP949");

    EXPECT_FALSE(ResourceLibrary::Load("Missing", dir));
    EXPECT_FALSE(ResourceLibrary::Load("../TestKOR", dir));  // names never leave the folder
}

// The rows fix an order of precedence. QUORVANE_LANG beats everything else, then LANGUAGE beats
// LANG, with its first entry deciding: "en_GB:ko" gives English under a Korean LANG. LANGUAGE has
// no say when LANG is "C", so "ko" still gives English there. With nothing set at all the choice
// is English.
TEST(Resources, LanguageChoice) {
    struct Case {
        const char* forced;
        const char* lang;
        const char* language;  // $LANGUAGE
        const char* library;
    } cases[] = {
        {nullptr, "ko_KR.UTF-8", nullptr, "Resource2DKOR"}, {nullptr, "en_US.UTF-8", nullptr, "Resource2DENG"},
        {nullptr, "C", nullptr, "Resource2DENG"},           {"KOR", "en_US.UTF-8", nullptr, "Resource2DKOR"},
        {"ENG", "ko_KR.UTF-8", nullptr, "Resource2DENG"},   {nullptr, nullptr, nullptr, "Resource2DENG"},
        {nullptr, "en_US.UTF-8", "ko:en", "Resource2DKOR"}, {nullptr, "ko_KR.UTF-8", "en_GB:ko", "Resource2DENG"},
        {nullptr, "C", "ko", "Resource2DENG"},              {nullptr, "en_US.UTF-8", "", "Resource2DENG"},
        {"ENG", "en_US.UTF-8", "ko", "Resource2DENG"},
    };
    for (const Case& c : cases) {
        // Both variables may be inherited from the shell that runs the tests, and LC_ALL would
        // override the LANG of each row.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        // Each variable is either overwritten (the final 1) or removed, so no row sees what the
        // row before it left behind.
        c.forced ? setenv("QUORVANE_LANG", c.forced, 1) : unsetenv("QUORVANE_LANG");
        c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
        c.language ? setenv("LANGUAGE", c.language, 1) : unsetenv("LANGUAGE");
        EXPECT_EQ(res::DefaultLibraryName(), c.library)
            << (c.lang ? c.lang : "(none)") << " / " << (c.language ? c.language : "(none)");
    }
    // The last row leaves LANGUAGE at "ko" and QUORVANE_LANG at "ENG". The first could give Korean
    // without any help from LC_ALL and the second would force English, so both are cleared before
    // LC_ALL is tried against LANG.
    unsetenv("LANGUAGE");
    setenv("LANG", "en_US.UTF-8", 1);
    setenv("LC_ALL", "ko_KR.UTF-8", 1);  // LC_ALL wins over LANG
    unsetenv("QUORVANE_LANG");
    // A name passed in replaces the Resource2D part, while the language ending is chosen in the
    // same way.
    EXPECT_EQ(res::DefaultLibraryName("ResStart"), "ResStartKOR");
    // Left set, LC_ALL would go on choosing Korean for later tests in this process. LANG stays at
    // en_US.UTF-8.
    unsetenv("LC_ALL");
}

TEST(Resources, ActiveLibraryServesStringsAndCodePage) {
    auto kor = ResourceLibrary::Load("Resource2DKOR");
    auto eng = ResourceLibrary::Load("Resource2DENG");
    ASSERT_TRUE(kor && eng);
    res::SetActive(kor);
    // value() throws when the library lacks the id, so the check cannot pass by comparing two
    // empty texts.
    EXPECT_EQ(res::LoadString(61450), kor->String(61450).value());
    // SetActive changes more than the strings: the code page that the platform layer reports
    // follows the active library too, and has to switch back with the next call.
    EXPECT_EQ(platform::LegacyCodePage(), "CP949");
    res::SetActive(eng);
    EXPECT_EQ(res::LoadString(61450), eng->String(61450).value());
    EXPECT_EQ(platform::LegacyCodePage(), "CP1252");
    // An unknown id gives an empty text and no error. TextOr and FormatString depend on this to
    // know when to use their fallback.
    EXPECT_EQ(res::LoadString(1), "");
}

namespace {

using res::MenuItem;

// Follows child indexes down from menu: {0, 1} is the second item of the first item, and an empty
// path is menu itself. A step into something that is not a popup, or past its last item, gives
// nullptr. The result points into the menu's own vectors, so the loaded menu has to outlive it.
const MenuItem* At(const MenuItem& menu, std::initializer_list<size_t> path) {
    const MenuItem* m = &menu;
    for (size_t i : path) {
        if (m->kind != MenuItem::Kind::Popup || i >= m->items.size()) return nullptr;
        m = &m->items[i];
    }
    return m;
}

// Looks at the direct items only and does not enter submenus, so a hit proves that the command
// sits at exactly this level.
bool HasCommand(const MenuItem& menu, int id) {
    for (const MenuItem& item : menu.items)
        if (item.kind == MenuItem::Kind::Command && item.id == id) return true;
    return false;
}

// Same kinds and ids at every position.
void ExpectSameShape(const MenuItem& a, const MenuItem& b, const std::string& where) {
    // An ASSERT in a void helper leaves just this call. The subtree is given up, but the callers
    // go on and still compare its siblings.
    ASSERT_EQ(a.kind, b.kind) << where;
    EXPECT_EQ(a.id, b.id) << where;
    EXPECT_EQ(a.radio, b.radio) << where;
    EXPECT_EQ(a.checkable, b.checkable) << where;
    // Has to stop the call on a difference, because the loop below indexes b by the size of a.
    ASSERT_EQ(a.items.size(), b.items.size()) << where;
    // The label grows with the depth, so a failure marked "1307/0/2" points at the third item of
    // the first item of menu 1307.
    for (size_t i = 0; i < a.items.size(); ++i) ExpectSameShape(a.items[i], b.items[i], where + "/" + std::to_string(i));
}

}  // namespace

TEST(Resources, ShellMenusAtTheirPositionsInBothLanguages) {
    auto eng = ResourceLibrary::Load("Resource2DENG");
    auto kor = ResourceLibrary::Load("Resource2DKOR");
    ASSERT_TRUE(eng && kor);
    for (int id : {1306, 1307}) {
        auto e = res::LoadMenu(*eng, id), k = res::LoadMenu(*kor, id);
        ASSERT_TRUE(e && k) << id;
        ExpectSameShape(*e, *k, std::to_string(id));
    }
    auto nodoc = res::LoadMenu(*eng, 1306);
    // A fresh path is needed for each menu: the popup holding 32887 is at {0, 1} here, but at {0,
    // 2} in menu 1307 below.
    const MenuItem* bars = At(*nodoc, {0, 1});
    ASSERT_TRUE(bars);
    EXPECT_TRUE(HasCommand(*bars, 32887));
    auto doc = res::LoadMenu(*eng, 1307);
    // Pairs a popup's position with one command that must be a direct item of it. For instance {0,
    // 2} has to hold 32887 itself, while its item 18 has to be a popup of its own that holds
    // 32785.
    struct Place {
        std::initializer_list<size_t> path;
        int command;
    } places[] = {
        {{0, 0}, 32777},    {{0, 1}, 32811},    {{0, 2}, 32887},    {{0, 2, 18}, 32785},
        {{0, 2, 20}, 32776}, {{0, 2, 22}, 32858}, {{0, 3, 0}, 32808}, {{0, 3, 7}, 32842},
        {{0, 4}, 32853},
    };
    for (const Place& p : places) {
        const MenuItem* m = At(*doc, p.path);
        ASSERT_TRUE(m && m->kind == MenuItem::Kind::Popup) << p.command;
        EXPECT_TRUE(HasCommand(*m, p.command)) << p.command;
    }
    // The pointer can be followed without a check, since the loop has already asserted that {0, 3,
    // 7} is a popup.
    EXPECT_EQ(At(*doc, {0, 3, 7})->items.size(), 4u) << "four pen widths";
    // Two different failures give the same empty result: XML that is never closed, and sound XML
    // that has no menu of that id.
    EXPECT_FALSE(res::ParseMenu("<resource>", 1306));
    EXPECT_FALSE(res::ParseMenu("<resource/>", 1306));
}

TEST(Resources, CaptionButtonPicturesKeyedInBothLanguages) {
    const int ids[] = {1329, 1330, 1332, 1333, 1334, 1335, 1336, 1337, 1338, 1339, 1340, 1341, 1342, 1344,
                       1349, 1351, 1352, 1369, 1370, 1372, 1373, 1374, 1376, 1443, 1444, 1445, 1447, 1448,
                       1449, 1451, 1452, 1453, 1455, 1456, 1457, 1459, 1460, 1461, 1462, 1463, 1464, 1465,
                       1466, 1467, 1468, 1469};
    for (const char* name : {"Resource2DENG", "Resource2DKOR"}) {
        auto lib = ResourceLibrary::Load(name);
        ASSERT_TRUE(lib);
        for (int id : ids) {
            std::string path = lib->BitmapPath(id);
            // An empty path is how BitmapPath reports a picture that is not there, so it is ruled
            // out before the file is read.
            ASSERT_FALSE(path.empty()) << name << " " << id;
            auto image = gfx::read_file(path);
            ASSERT_TRUE(image) << path;
            EXPECT_EQ(image->width(), 22) << path;
            EXPECT_EQ(image->height(), 20) << path;
        }
        // The restored set rounds its corners with the exact key colour.
        auto menu = gfx::read_file(lib->BitmapPath(1330));
        ASSERT_TRUE(menu);
        // The comparison is exact, so a corner of 0xFE00FF would fail. The pixel one step in along
        // the diagonal must differ, which shows that the key colour stops at the corner and does
        // not fill the button.
        EXPECT_EQ(gfx::rgb_of(menu->pixel(0, 0)), 0xFF00FFu);
        EXPECT_NE(gfx::rgb_of(menu->pixel(1, 1)), 0xFF00FFu);
    }
}

// The frame toolbars' item lists are the same in both languages, start with the drag handle
// and its spacer, and every button picture is there with the toolbar key colour around it.
TEST(Resources, ToolbarItemsAndPicturesInBothLanguages) {
    auto eng = ResourceLibrary::Load("Resource2DENG");
    auto kor = ResourceLibrary::Load("Resource2DKOR");
    ASSERT_TRUE(eng && kor);
    // Toolbar id and the number of items it must have, separators included.
    const std::pair<int, size_t> bars[] = {{1310, 38}, {1313, 13}, {1364, 12}};
    for (auto [id, count] : bars) {
        auto e = res::LoadToolBar(*eng, id), k = res::LoadToolBar(*kor, id);
        ASSERT_TRUE(e && k) << id;
        EXPECT_EQ(*e, *k) << id;
        // Asserted before items 0 and 1 are read, since a shorter list would be indexed past its
        // end.
        ASSERT_EQ(e->size(), count) << id;
        EXPECT_EQ((*e)[0], 32879) << id;
        EXPECT_EQ((*e)[1], 32891) << id;
    }
    EXPECT_EQ((*res::LoadToolBar(*eng, 1313))[12], 32888);
    auto zoom = res::LoadMenu(*eng, 1305);
    ASSERT_TRUE(zoom && !zoom->items.empty());
    // Seven entries whose first and last ids are 32867 and 32873 fit an unbroken run, as 32873 -
    // 32867 + 1 = 7.
    ASSERT_EQ(zoom->items[0].items.size(), 7u);
    EXPECT_EQ(zoom->items[0].items[0].id, 32867);
    EXPECT_EQ(zoom->items[0].items[6].id, 32873);
    EXPECT_FALSE(res::ParseToolBar("<resource>", 1310));
    // The id matches but the class is wxMenu, so a match by name alone is not enough.
    EXPECT_FALSE(res::ParseToolBar("<resource><object class=\"wxMenu\" name=\"1310\"/></resource>", 1310));
    // A separator takes a place in the list as 0, and the tool named "x" leaves no gap, so three
    // objects give two entries.
    EXPECT_EQ(res::ParseToolBar("<resource><object class=\"wxToolBar\" name=\"7\"><object class=\"tool\" name=\"x\"/>"
                                "<object class=\"separator\"/><object class=\"tool\" name=\"5\"/></object></resource>",
                                7),
              (std::vector<int> {0, 5}))
        << "a tool without a numeric id is left out";

    // Pictures that share one size, so each group needs its width and height only once.
    struct Set {
        std::vector<int> ids;
        int width, height;
    } sets[] = {
        {{1019, 1018, 1021, 1155, 1166, 1165, 1160, 1302, 1297, 1304, 1303, 1103, 1104, 1105, 1110, 1115, 1118,
          1117, 1116, 1179, 1178, 1181, 1180, 1207, 1209, 1206, 1208, 1261, 1256, 1255, 1262, 1478, 1479, 1480,
          1481, 1279, 1278, 1281, 1280},
         32, 28},
        {{1346, 1345, 1348, 1347}, 13, 13},
        {{1067, 1072, 1068, 1084, 1058, 1060, 1059, 1081, 1061, 1063, 1062, 1082}, 24, 22},
        {{1042, 1044, 1043, 1360, 1406, 1405, 1408, 1407, 1124, 1123, 1125, 1138}, 24, 21},
    };
    for (auto* lib : {eng.get(), kor.get()})
        for (const Set& set : sets)
            for (int id : set.ids) {
                auto image = gfx::read_file(lib->BitmapPath(id));
                ASSERT_TRUE(image) << id;
                EXPECT_EQ(image->width(), set.width) << id;
                EXPECT_EQ(image->height(), set.height) << id;
                EXPECT_EQ(gfx::rgb_of(image->pixel(0, 0)), 0xEFEFEFu) << id << ": the corner shows the bar";
                // The middle pixel, (16, 14) in a 32 x 28 picture, must not have the bar's colour,
                // or a picture filled with nothing but background would pass.
                EXPECT_NE(gfx::rgb_of(image->pixel(set.width / 2, set.height / 2)), 0xEFEFEFu) << id;
            }
}

TEST(Resources, CursorHotspotTable) {
    char pattern[] = "/tmp/qv-cur-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string lib = dir + "/TestENG";
    ASSERT_EQ(system(("mkdir -p " + lib + "/cursors").c_str()), 0);
    std::ofstream(lib + "/strings.tsv") << "1\tone\n";
    // Width and height differ on purpose-built rows below: the hotspot 31, 23 is the last one
    // inside, and mixing up the two limits would let row 4 with its y of 24 through.
    auto picture = gfx::Image::create(32, 24, gfx::PixelFormat::Argb32);
    ASSERT_TRUE(picture);
    // Ids 3 to 11 get sound pictures, so when they are refused it is the table row that is at
    // fault. Ids 13 and 16 have a picture but no row.
    for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16})
        ASSERT_TRUE(gfx::write_file(*picture, lib + "/cursors/" + std::to_string(id) + ".png", gfx::ImageFormat::Png));
    std::ofstream(lib + "/cursors/14.png") << "not a picture at all, only words";
    // These eight bytes are the whole PNG signature with no header after them, so recognising the
    // signature is not enough to accept the file.
    std::ofstream(lib + "/cursors/15.png") << std::string("\x89PNG\r\n\x1A\n", 8);  // cut after its signature
    // A row needs exactly three whole numbers. Row 9 fails for the blank after its id, row 10 for
    // the empty fourth field that its last tab opens, and row 11 for a number too large for an
    // integer type of 64 bits. The carriage return at the end of row 2 does no harm.
    std::ofstream(lib + "/cursors.tsv") << "# id\thotspot x\thotspot y\n"
                                           "1\t0\t0\n"
                                           "2\t31\t23\r\n"
                                           "3\t32\t0\n"       // one past the right edge
                                           "4\t0\t24\n"       // one past the bottom
                                           "5\t-1\t3\n"
                                           "6\t4\n"
                                           "7\t4\t5\t6\n"
                                           "8\tx\t5\n"
                                           "9 \t4\t5\n"
                                           "10\t4\t5\t\n"
                                           "11\t99999999999999999999\t1\n"
                                           "12\t7\t8\n"
                                           "12\t9\t10\n"      // the later line counts
                                           "14\t1\t1\n"
                                           "15\t1\t1\n"
                                           "17\t1\t1\n";      // no picture
    auto l = ResourceLibrary::Load("TestENG", dir);
    ASSERT_TRUE(l);
    struct Case {
        int id;
        bool found;
        int x, y;
    } cases[] = {
        {1, true, 0, 0},   {2, true, 31, 23}, {3, false, 0, 0},  {4, false, 0, 0},  {5, false, 0, 0},
        {6, false, 0, 0},  {7, false, 0, 0},  {8, false, 0, 0},  {9, false, 0, 0},  {10, false, 0, 0},
        {11, false, 0, 0}, {12, true, 9, 10}, {13, false, 0, 0}, {14, false, 0, 0}, {15, false, 0, 0},
        {16, false, 0, 0}, {17, false, 0, 0},
    };
    for (const Case& c : cases) {
        auto cursor = l->Cursor(c.id);
        // Compares presence with what the row expects and stops on a difference, so after the next
        // line the cursor can be dereferenced.
        ASSERT_EQ(cursor.has_value(), c.found) << c.id;
        if (!cursor) continue;
        EXPECT_EQ(cursor->path, lib + "/cursors/" + std::to_string(c.id) + ".png");
        EXPECT_EQ(cursor->width, 32) << c.id;
        EXPECT_EQ(cursor->height, 24) << c.id;
        EXPECT_EQ(cursor->hotspotX, c.x) << c.id;
        EXPECT_EQ(cursor->hotspotY, c.y) << c.id;
    }
    // A library without a table has no cursors, though its pictures are there.
    ASSERT_EQ(system(("rm " + lib + "/cursors.tsv").c_str()), 0);
    // Loaded anew, so that the result reflects the folder without its table and not what l found
    // earlier.
    auto bare = ResourceLibrary::Load("TestENG", dir);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->Cursor(1));
    system(("rm -rf " + dir).c_str());
}

TEST(Resources, PageViewCursorsInBothLanguages) {
    const int ids[] = {1093, 1092, 1130, 1188, 1190, 1195, 1201, 1214, 1215, 1203, 1219};
    auto eng = ResourceLibrary::Load("Resource2DENG");
    auto kor = ResourceLibrary::Load("Resource2DKOR");
    ASSERT_TRUE(eng);
    ASSERT_TRUE(kor);
    for (int id : ids) {
        auto cursor = eng->Cursor(id);
        ASSERT_TRUE(cursor) << id;
        auto other = kor->Cursor(id);
        ASSERT_TRUE(other) << id;
        // The hotspots must agree between the languages. The pixel checks further down read the
        // English picture only.
        EXPECT_EQ(other->hotspotX, cursor->hotspotX) << id;
        EXPECT_EQ(other->hotspotY, cursor->hotspotY) << id;
        auto image = gfx::read_file(cursor->path);
        ASSERT_TRUE(image) << cursor->path;
        EXPECT_EQ(image->width(), 32) << id;
        EXPECT_EQ(image->height(), 32) << id;
        // The hotspot lies on the drawing or close by (a cross keeps its centre clear), and the
        // picture has a clear ground around a dark rim, so the cursor reads on any page.
        int nearHotspot = 0, clear = 0, rim = 0;
        // Sorts the 1024 pixels by their alpha, which is the top byte. 0xFF202020 counts as rim,
        // since it is nearly opaque and each colour is below 64; opaque white counts as neither
        // rim nor clear.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const uint32_t p = image->pixel(x, y);
                const uint32_t alpha = p >> 24;
                if (alpha == 0) ++clear;
                if (alpha >= 192 && ((p >> 16) & 0xFF) < 64 && ((p >> 8) & 0xFF) < 64 && (p & 0xFF) < 64) ++rim;
                // A square of 7 x 7 pixels around the hotspot. The loop visits pixels of the
                // picture only, so for a hotspot at 0, 0 just the 16 pixels inside it are looked
                // at.
                if (alpha >= 128 && std::abs(x - cursor->hotspotX) <= 3 && std::abs(y - cursor->hotspotY) <= 3)
                    ++nearHotspot;
            }
        EXPECT_GT(nearHotspot, 0) << id;
        EXPECT_GT(clear, 200) << id;
        EXPECT_GT(rim, 30) << id;
    }
}

namespace {

// Rows of a picture that hold letters: dark pixels in many separate runs (a bar or a rule
// has one run). Returns the number of bands of such rows, top to bottom.
int LinesOfLetters(const gfx::Image& picture) {
    // Counts the changes from light to dark along each row, and a row with at least 12 of them is
    // taken for letters. Neighbouring rows of that kind form one band. A line of text whose middle
    // rows drop below 12 makes two bands, so the result suits a minimum and not an exact count.
    int bands = 0;
    bool inBand = false;
    for (int y = 0; y < picture.height(); ++y) {
        int runs = 0;
        bool dark = false;
        // Four columns are left out on either side, so a frame drawn there adds no runs.
        for (int x = 4; x < picture.width() - 4; ++x) {
            const uint32_t p = gfx::rgb_of(picture.pixel(x, y));
            // The weights add up to 1000, which keeps the result between 0 and 255. Pure red gives
            // 76 and counts as dark, pure green gives 149 and does not.
            const int luma = (((p >> 16) & 0xFF) * 299 + ((p >> 8) & 0xFF) * 587 + (p & 0xFF) * 114) / 1000;
            if (luma < 128 && !dark) ++runs;
            dark = luma < 128;
        }
        const bool letters = runs >= 12;
        if (letters && !inBand) ++bands;
        inBand = letters;
    }
    return bands;
}

// Runs the tool through the shell and returns all that it printed. status receives its exit code,
// or -1 when it could not be started or did not exit by itself. QUORVANE_BIN_DIR has to be set
// beforehand.
std::string RunTipTool(const std::vector<std::string>& args, int* status) {
    std::string command = std::string(std::getenv("QUORVANE_BIN_DIR")) + "/make_tip_picture";
    // The quotes keep "DejaVu Sans" together as one argument. An argument must not contain a
    // single quote itself.
    for (const std::string& a : args) command += " '" + a + "'";
    // popen passes on standard output only, so error messages are joined to it here for the caller
    // to search.
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
    // pclose waits for the tool and returns a wait status, not the exit code, so it has to be
    // unpacked with the macros below.
    const int raw = pipe ? pclose(pipe) : -1;
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

}  // namespace

// The start-up tip card says something, in the library's language.
TEST(Resources, TipPictureCarriesLinesOfWordsInEachLanguage) {
    std::vector<gfx::Image> pictures;
    for (const char* name : {"Resource2DENG", "Resource2DKOR"}) {
        auto lib = ResourceLibrary::Load(name);
        ASSERT_TRUE(lib);
        auto picture = gfx::read_file(lib->BitmapPath(1486));
        ASSERT_TRUE(picture) << name;
        EXPECT_EQ(picture->width(), 340) << name;
        EXPECT_EQ(picture->height(), 200) << name;
        EXPECT_GE(LinesOfLetters(*picture), 6) << name << ": a heading and the tips' lines";
        // The image is moved out, so picture must not be used after this line.
        pictures.push_back(std::move(picture.value()));
    }
    int differ = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 340; ++x) differ += pictures[0].pixel(x, y) != pictures[1].pixel(x, y);
    // The limit is 1360 pixels, two percent of the card. A few stray differences are not enough;
    // the words themselves have to differ.
    EXPECT_GT(differ, 340 * 200 / 50) << "the two libraries show the same card";
}

// The build's tool refuses a card it cannot draw truly, so the build stops instead of
// shipping empty boxes or cut-off tips.
TEST(Resources, TipPictureToolRefusesWhatItCannotDraw) {
    char folder[] = "/tmp/tip-tool-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder, out = dir + "/tip.png";
    // The texts aim at separate checks of the tool. \xCD\xB8 is a well-formed UTF-8 sequence and
    // so gets as far as the fonts, while \xE9 opens a sequence of three bytes that the blank after
    // it cannot continue.
    struct Case {
        const char* name;
        std::string text;
        const char* says;  // empty: drawn
    } cases[] = {
        {"fine", "Tips\nPageDown turns the page.\n", ""},
        {"letter no font has", "Tips\nA sign \xCD\xB8 that no script has.\n", "has no letters"},
        {"too many tips", "Tips\n" + [] {
             std::string many;
             for (int i = 0; i < 14; ++i) many += "Another tip that takes up its own line.\n";
             return many;
         }(), "the tips need"},
        {"heading only", "Tips\n", "holds no tips"},
        {"not UTF-8", "Tips\nCaf\xE9 au lait.\n", "is not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves a picture behind. Without this removal the refused cases would
        // find it and seem to have drawn one.
        std::remove(out.c_str());
        const std::string tips = dir + "/tips.txt";
        std::ofstream(tips, std::ios::binary) << c.text;
        int status = -1;
        const std::string said = RunTipTool({tips, "DejaVu Sans", out}, &status);
        const bool drawn = std::ifstream(out).good();
        if (*c.says == '\0') {
            EXPECT_EQ(status, 0) << said;
            EXPECT_TRUE(drawn);
        } else {
            // Exactly 1 is wanted: a tool killed by a signal gives -1 and one the shell cannot
            // find gives 127, and neither counts as a refusal.
            EXPECT_EQ(status, 1) << said;
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
            EXPECT_FALSE(drawn) << "no picture from a refused card";
        }
    }
    std::remove(out.c_str());
    std::remove((dir + "/tips.txt").c_str());
    // rmdir takes only an empty folder, so both files have to go first.
    rmdir(folder);
}

// The memo note's pictures: its nine 10 x 10 buttons keyed with 0xFF00FF around their glyph,
// its title picture, and the font-size dialog whose combo box offers heights the note takes.
TEST(Resources, MemoNotePicturesAndFontSizeDialogInBothLanguages) {
    for (const char* name : {"Resource2DENG", "Resource2DKOR"}) {
        auto lib = ResourceLibrary::Load(name);
        ASSERT_TRUE(lib);
        for (int id = 130; id <= 138; ++id) {
            auto image = gfx::read_file(lib->BitmapPath(id));
            ASSERT_TRUE(image) << name << " " << id;
            EXPECT_EQ(image->width(), 10) << id;
            EXPECT_EQ(image->height(), 10) << id;
            // Each of the 100 pixels raises one of the two counters. Both must end above zero,
            // which rules out a blank button as well as one without any key colour.
            int keyed = 0, drawn = 0;
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 10; ++x) (gfx::rgb_of(image->pixel(x, y)) == 0xFF00FFu ? keyed : drawn)++;
            EXPECT_GT(keyed, 0) << id;
            EXPECT_GT(drawn, 0) << id;
        }
        auto title = gfx::read_file(lib->BitmapPath(139));
        ASSERT_TRUE(title);
        EXPECT_EQ(title->width(), 18);
        EXPECT_EQ(title->height(), 17);

        auto dialog = res::LoadDialog(*lib, 140);
        ASSERT_TRUE(dialog) << name;
        EXPECT_FALSE(dialog->title.empty());
        const res::DialogControl* combo = dialog->Control(1001);
        ASSERT_TRUE(combo);
        EXPECT_EQ(combo->cls, "wxComboBox");
        ASSERT_FALSE(combo->items.empty());
        for (const std::string& item : combo->items) {
            // atoi gives 0 for an entry that does not start with a number, and the range check
            // then rejects it.
            const int v = std::atoi(item.c_str());
            EXPECT_TRUE(v >= 6 && v <= 72) << item;
        }
    }
    EXPECT_FALSE(res::ParseDialog("<resource>", 140));
    EXPECT_FALSE(res::ParseDialog("<resource><object class=\"wxMenu\" name=\"140\"/></resource>", 140));
    // The controls are expected in document order. The text keeps its id of -1 and the combo box
    // its items, so the two kinds are read by one parser without losing either part.
    auto parsed = res::ParseDialog("<resource><object class=\"wxDialog\" name=\"9\"><title>T</title>"
                                   "<object class=\"wxStaticText\" name=\"-1\"><label>L</label></object>"
                                   "<object class=\"wxComboBox\" name=\"5\"><content><item>1</item><item>2</item>"
                                   "</content></object></object></resource>", 9);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->title, "T");
    ASSERT_EQ(parsed->controls.size(), 2u);
    EXPECT_EQ(parsed->controls[0].id, -1);
    EXPECT_EQ(parsed->controls[0].label, "L");
    EXPECT_EQ(parsed->controls[1].items, (std::vector<std::string>{"1", "2"}));
    // An id that no control has gives a null pointer, which is why the combo box above is asserted
    // before use.
    EXPECT_EQ(parsed->Control(7), nullptr);
}
