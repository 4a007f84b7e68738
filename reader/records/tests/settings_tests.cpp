/*
 * Runs the settings holder against a real settings file and checks both what it hands out and what
 * ends up on disk. The fixture deletes the file before each test, so a test starts from defaults
 * or from text it writes itself. Results are mostly read through a second holder or a separate
 * IniFile, so that values still held in memory by the first holder cannot satisfy the check. The
 * window is replaced by a fake, which makes saving window state testable without a display.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/ini.h"
#include "platform/paths.h"
#include "reader/records/settings.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = SettingsFilePath();
        // Without this, values saved by the previous test would be loaded as this test's starting
        // state. A missing file only makes the call fail, which is harmless here.
        unlink(path.c_str());
    }
    std::string Read() {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The stream is a temporary, so it is flushed and closed by the end of the statement and a
    // holder loaded next sees the whole text. Binary mode keeps the \r\n pairs as given, and
    // opening truncates what was there before.
    void Write(const std::string& t) { std::ofstream(path, std::ios::binary) << t; }
    std::string path;
};

// Both restore calls swap in the restored rectangle, so a stored {10, 20, 810, 620} proves that
// the window was restored before its rectangle was read.
struct FakeWindow : IWindowStateSource {
    int show = 1;
    RECT rect {100, 100, 900, 700};
    RECT restored {10, 20, 810, 620};
    int restores = 0;
    int ShowCommand() override { return show; }
    void RestoreFromMaximised() override { rect = restored, ++restores; }
    void RestoreFromMinimised() override { rect = restored, ++restores; }
    RECT WindowRect() override { return rect; }
};

TEST_F(SettingsTest, WithoutAFileTheDefaultsAreWrittenAtOnce) {
    CSettingsHolder holder(1920, 1080);
    ASSERT_TRUE(holder.Load());
    EXPECT_EQ(*holder.GetStartRect(), (RECT {50, 50, 1820, 980}));
    EXPECT_EQ(*holder.GetChildWndRect(), (RECT {100, 246, 1770, 830}));
    EXPECT_EQ(holder.Settings().m_ViewMode, tagViewModeSetting {});
    // Nothing has been saved explicitly at this point, so whatever this separate reader finds was
    // written by Load itself.
    platform::IniFile ini(path);
    ASSERT_EQ(ini.Load(), platform::IniFile::LoadResult::Loaded);
    EXPECT_EQ(ini.GetInt("Viewer", "Type", 0), 2);
    EXPECT_EQ(ini.GetInt("Flatleaf", "Width", 0), 1820);
    auto block = ini.GetStruct("Flatleaf", "ViewMode", 60);
    ASSERT_TRUE(block);
    EXPECT_EQ((*block)[32], 191);  // field 8 at byte 32
}

// The block is 15 fields of four bytes, low byte first. Field 0 holds -2 and becomes FE FF FF FF.
// Field 14 starts at byte 56, so 0x01020304 puts 04 there and 01 at byte 59. A 56-byte block lacks
// that last field and is refused as a whole.
TEST_F(SettingsTest, ViewModeBlockIsSerialisedFieldByField) {
    tagViewModeSetting v;
    v.nOption[0] = -2;
    v.nOption[14] = 0x01020304;
    auto bytes = v.Serialize();
    EXPECT_EQ(bytes[0], 0xFE);
    EXPECT_EQ(bytes[3], 0xFF);
    EXPECT_EQ(bytes[56], 0x04);
    EXPECT_EQ(bytes[59], 0x01);
    tagViewModeSetting back;
    ASSERT_TRUE(tagViewModeSetting::Deserialize(bytes.data(), 60, back));
    EXPECT_EQ(back, v);
    EXPECT_FALSE(tagViewModeSetting::Deserialize(bytes.data(), 56, back));
}

// The help commands take their web addresses from the settings; a command without one, or
// with a setting that is no web address, has none (and stays greyed).
TEST_F(SettingsTest, HelpCommandsTakeTheirWebAddressesFromTheSettings) {
    struct Case {
        const char* ini;
        const char* book;    // 32861
        const char* second;  // 32898
        const char* page;    // 32862
    } cases[] = {
        {"", "", "", ""},
        {"HelpBookAddress=http://books.example/guide.kvr\r\nSecondHelpBookAddress=books.example/news.kvr\r\n"
         "HelpPageAddress=https://help.example/\r\n",
         "http://books.example/guide.kvr", "http://books.example/news.kvr", "https://help.example/"},
        {"HelpPageAddress=file:///etc/passwd\r\nHelpBookAddress=\r\n", "", "", ""},
        {"PublisherAddress=publisher.example\r\n", "", "", ""},
    };
    for (const Case& c : cases) {
        Write(std::string("[Flatleaf]\r\n") + c.ini);
        CSettingsHolder holder(1280, 1024);
        holder.Load();
        const CReaderSettings& s = holder.Settings();
        EXPECT_EQ(s.HelpAddressFor(32861), c.book) << c.ini;
        EXPECT_EQ(s.HelpAddressFor(32898), c.second) << c.ini;
        EXPECT_EQ(s.HelpAddressFor(32862), c.page) << c.ini;
        EXPECT_EQ(s.HelpAddressFor(32908), "") << c.ini;  // the publisher's page is the book's own
    }
}

// Each bad key falls back alone: StartX, StartY and Width give 36, 50 and 1024, while the valid
// Height of 700 is kept. The four hex digits of ViewMode are far too short for a 60-byte block, so
// the default block stands. A 300-character name is cut to 259 rather than dropped.
TEST_F(SettingsTest, BrokenValuesFallBackPerKeyAndOtherSectionsSurvive) {
    Write("[Connect]\r\nUseAgentString=0\r\n[Launcher]\r\nMine=kept\r\n[Flatleaf]\r\n"
          "StartX=-32000\r\nStartY=abc\r\nWidth=-1\r\nHeight=700\r\nViewMode=0011\r\n"
          "WndStatus=16777216\r\nCoverFile=" + std::string(300, 'c') + "\r\n\x7f\x80 junk\r\n");
    CSettingsHolder holder(1280, 1024);
    holder.Load();
    EXPECT_EQ(*holder.GetStartRect(), (RECT {36, 50, 1024, 700}));
    EXPECT_EQ(holder.Settings().m_ViewMode, tagViewModeSetting {});
    EXPECT_EQ(holder.Settings().m_nWndStatus, 0x01000000);
    EXPECT_EQ(holder.GetCoverFile().size(), 259u);
    EXPECT_EQ(ReadUseAgentString(), 0);
    std::string text = Read();
    EXPECT_NE(text.find("[Launcher]\r\nMine=kept"), std::string::npos);
    EXPECT_NE(text.find("UseAgentString=0"), std::string::npos);
    EXPECT_NE(text.find("\x7f\x80 junk"), std::string::npos);
}

// Show command 3 is maximised, 6 and 2 are minimised. For these the restored rectangle is stored
// and the status remembers the state; a normal window keeps its current rectangle with status 0.
TEST_F(SettingsTest, WindowStateIsStoredAsItWas) {
    struct Case {
        int show;
        int status;
        RECT stored;
    } cases[] = {{1, 0, {100, 100, 900, 700}},
                 {3, 0x01000000, {10, 20, 810, 620}},
                 {6, 0x20000000, {10, 20, 810, 620}},
                 {2, 0x20000000, {10, 20, 810, 620}}};
    for (const Case& c : cases) {
        CSettingsHolder holder(1920, 1080);
        holder.Load();
        FakeWindow w;
        w.show = c.show;
        ASSERT_TRUE(holder.SaveWindowState(w));
        CSettingsHolder next(1920, 1080);
        next.Load();
        EXPECT_EQ(next.Settings().m_nWndStatus, c.status) << c.show;
        EXPECT_EQ(*next.GetStartRect(), c.stored) << c.show;
    }
    // Width and Height hold the right and bottom edges.
    platform::IniFile ini(path);
    // The file survives the loop, so these are the values of the last case, whose stored rectangle
    // is {10, 20, 810, 620}.
    ini.Load();
    EXPECT_EQ(ini.GetInt("Flatleaf", "Width", 0), 810);
    EXPECT_EQ(ini.GetInt("Flatleaf", "Height", 0), 620);
}

TEST_F(SettingsTest, EverythingRoundTripsThroughTheFile) {
    CSettingsHolder holder(1920, 1080);
    holder.Load();
    holder.SetBarPositions(1, 2, 3, 4, -5, 6, 7, 8);
    RECT child {11, 12, 13, 14};
    holder.SetChildWndRect(&child);
    holder.SetCoverFile("Wood");
    holder.SetBackgroundFile("한글 Sky");
    holder.Settings().SetLastPath("/home/u/My Books/a.kvr");
    holder.Settings().SetLastTitle("A title");
    holder.Settings().m_ViewMode.nOption[8] = 75;
    holder.Settings().m_rcStart = {900, 700, 100, 100};  // normalised on write
    ASSERT_TRUE(holder.Settings().Write());
    // A 1 x 1 screen differs from the first holder's, so defaults worked out from the screen size
    // are unlikely to pass for values read from the file.
    CSettingsHolder back(1, 1);
    back.Load();
    POINT m, p, v, s;
    back.GetBarPositions(&m, &p, &v, &s);
    EXPECT_EQ(v, (POINT {-5, 6}));
    EXPECT_EQ(s, (POINT {7, 8}));
    // Each output pointer may be null; the caller then just doesn't receive that position.
    back.GetBarPositions(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(*back.GetChildWndRect(), child);
    EXPECT_EQ(back.GetBackgroundFile(), "한글 Sky");
    EXPECT_EQ(back.Settings().GetLastPath(), "/home/u/My Books/a.kvr");
    EXPECT_EQ(back.Settings().m_ViewMode.nOption[8], 75);
    EXPECT_EQ(*back.GetStartRect(), (RECT {100, 100, 900, 700}));
}

TEST_F(SettingsTest, ResetClearsOnlyTheReadersOwnValues) {
    Write("[Connect]\r\nUseAgentString=0\r\n");
    CSettingsHolder holder(1920, 1080);
    holder.Load();
    // The flag is global to the process, so it is put back right after the write; left set, it
    // would turn later writes into resets too.
    g_bDeleteSettingsOnSave = 1;
    EXPECT_TRUE(holder.Settings().Write());
    g_bDeleteSettingsOnSave = 0;
    platform::IniFile ini(path);
    ini.Load();
    EXPECT_FALSE(ini.Has("Flatleaf", "StartX"));
    EXPECT_FALSE(ini.Has("Flatleaf", "ViewMode"));
    EXPECT_EQ(ini.GetInt("Connect", "UseAgentString", 1), 0);
    CSettingsHolder next(1920, 1080);
    next.Load();
    EXPECT_EQ(*next.GetStartRect(), (RECT {50, 50, 1820, 980}));
}

}  // namespace
