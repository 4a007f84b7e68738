#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/encoding.h"
#include "reader/shell/app/command_line.h"

namespace {

TEST(CommandLine, TokenAndToggle) {
    EXPECT_TRUE(HasLaunchToken({"QuorvaneReader", "quorvanereader"}));
    EXPECT_TRUE(HasLaunchToken({"QuorvaneReader", "xquorvanereaderx"}));
    EXPECT_FALSE(HasLaunchToken({"QuorvaneReader", "QuorvaneReader"}));
    EXPECT_FALSE(HasLaunchToken({"QuorvaneReader"}));
    EXPECT_TRUE(IsToggleFlatleaf({"r", "quorvanereader", "TOGGLE_FLATLEAF"}));
    EXPECT_FALSE(IsToggleFlatleaf({"r", "quorvanereader"}));
}

TEST(CommandLine, SwitchGrammarCases) {
    struct Case {
        std::vector<std::string> argv;
        std::string path;
        int page;
        std::string word, title;
        bool openLast;
    } cases[] = {
        {{"r", "quorvanereader", "/FILE=/home/u/My Books/a.kvr", "/PAGE=12"},
         "/home/u/My Books/a.kvr", 12, "", "", false},
        {{"r", "quorvanereader", "/home/u/My Books/b.kvr"}, "/home/u/My Books/b.kvr", -1, "", "", false},
        {{"r", "quorvanereader", "/openlastkvr=y"}, "", -1, "", "", true},
        {{"r", "quorvanereader", "/OpenLastKVR=N"}, "", -1, "", "", false},
        {{"r", "quorvanereader", "/word=tree", "/title=A Title", "/file=/x.kvr", "/page=3x"},
         "/x.kvr", 3, "tree", "A Title", false},
        {{"r", "quorvanereader", "/file=/a.kvr", "/file=/b.kvr"}, "/b.kvr", -1, "", "", false},
        {{"r", "quorvanereader", "/page=7"}, "", 7, "", "", false},
        {{"r", "quorvanereader", "/tmp/e/x.kvr", "/openlastkvr=y"}, "/tmp/e/x.kvr", -1, "", "", true},
    };
    for (const Case& c : cases) {
        CommandRequest r = ParseCommandLine(c.argv);
        EXPECT_EQ(r.path, c.path) << c.argv.back();
        EXPECT_EQ(r.page, c.page) << c.argv.back();
        EXPECT_EQ(r.word, c.word);
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.openLast, c.openLast) << c.argv.back();
    }
}

TEST(CommandLine, UnclosedQuoteEndsTheParse) {
    CommandRequest r = ParseSwitches("/PAGE=4 /FILE=\"/a b.kvr ", false);
    EXPECT_EQ(r.page, 4);
    EXPECT_EQ(r.path, "");
}

TEST(CopyData, HandOverTextIsStrippedAndParsed) {
    auto bytes = *MakeCopyDataCommandLine("quorvanereader update /PAGE=5 \"/b/My Book.kvr\"");
    EXPECT_EQ(bytes.size() % 2, 0u);
    EXPECT_EQ(bytes[bytes.size() - 1], 0);
    CommandRequest r = ParseCopyDataCommandLine(bytes.data(), bytes.size());
    EXPECT_EQ(r.path, "/b/My Book.kvr");
    EXPECT_EQ(r.page, 5);
    EXPECT_FALSE(r.cut);
    // OPENLASTKVR is no part of a hand-over.
    bytes = *MakeCopyDataCommandLine("quorvanereader /openlastkvr=y");
    EXPECT_FALSE(ParseCopyDataCommandLine(bytes.data(), bytes.size()).openLast);
    // Payloads too short for a character hold nothing.
    uint8_t one = 'x';
    EXPECT_EQ(ParseCopyDataCommandLine(&one, 1).path, "");
    EXPECT_EQ(ParseCopyDataCommandLine(nullptr, 0).path, "");
}

// A hand-over carries 999 characters. A longer text is never cut into another path: the
// sender makes no payload of it, and a peer's text that runs on past the limit is marked cut.
TEST(CopyData, TextsOverTheLimitAreRefusedNotCut) {
    const std::string emoji = "\xF0\x9F\x93\x96";  // two units
    struct Case {
        std::string text;
        bool fits;
    } cases[] = {
        {"/" + std::string(994, 'a') + ".kvr", true},    // 999 units
        {"/" + std::string(995, 'a') + ".kvr", false},   // 1000
        {std::string(997, 'a') + emoji, true},
        {std::string(998, 'a') + emoji, false},
        {"/" + std::string(994, '\xB1'), true},          // legacy bytes: one unit each
        {"/" + std::string(999, '\xB1'), false},
    };
    for (const Case& c : cases) {
        auto bytes = MakeCopyDataCommandLine(c.text);
        ASSERT_EQ(bytes.has_value(), c.fits) << c.text.size();
        if (!bytes) continue;
        CommandRequest r = ParseCopyDataCommandLine(bytes->data(), bytes->size());
        EXPECT_EQ(r.path, c.text);
        EXPECT_FALSE(r.cut);
    }
    // The receiving side: a peer's text of 1200 characters is read to 999 and marked cut; one
    // whose terminator comes within the limit is whole, whatever follows it.
    const std::string longPath = "/" + std::string(1200, 'a') + ".kvr";
    std::string raw = platform::Utf16ToLeBytes(platform::Utf8ToUtf16(longPath));
    CommandRequest r = ParseCopyDataCommandLine(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    EXPECT_EQ(r.path.size(), 999u);
    EXPECT_TRUE(r.cut);
    raw = platform::Utf16ToLeBytes(platform::Utf8ToUtf16("/b/c.kvr")) + std::string(2, '\0') + raw;
    r = ParseCopyDataCommandLine(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    EXPECT_EQ(r.path, "/b/c.kvr");
    EXPECT_FALSE(r.cut);
}

// A legacy file name (bytes that are no UTF-8) is handed over as the file system has it.
TEST(CopyData, LegacyFileNamesArriveAsTheirBytes) {
    for (const std::string path : {"/b/\xB1\xE5\xC8\xAD.kvr", "/b/\xEC\xB1\x85 \xFF.kvr", "/b/caf\xC3\xA9.kvr"}) {
        std::vector<std::string> argv {"r", "quorvanereader", "/page=3", path};
        auto bytes = MakeCopyDataCommandLine(JoinCommandLine(argv, 1));
        ASSERT_TRUE(bytes);
        CommandRequest r = ParseCopyDataCommandLine(bytes->data(), bytes->size());
        EXPECT_EQ(r.path, path);
        EXPECT_EQ(r.page, 3);
    }
}

TEST(CommandLine, ShowStateAndKvrPaths) {
    EXPECT_EQ(ShowStateFromWndStatus(0x01000000), StartShow::Maximised);
    EXPECT_EQ(ShowStateFromWndStatus(0x01000001), StartShow::Normal);
    EXPECT_EQ(ShowStateFromWndStatus(0x20000000), StartShow::Minimised);
    EXPECT_EQ(ShowStateFromWndStatus(0), StartShow::Normal);
    EXPECT_TRUE(IsKvrPath("/a/B.KVR"));
    EXPECT_FALSE(IsKvrPath("/a/b.kvr.txt"));
    EXPECT_FALSE(IsKvrPath("kvr"));
}

TEST(CommandLine, ArgumentsSurviveTheJoinedLine) {
    // Each argument list goes through the joined text and comes back as the reader reads it.
    struct Case {
        std::vector<std::string> args;
        std::string path, word;
        int page;
    } cases[] = {
        {{"/b/My \"best\" book.kvr", "/page=4"}, "/b/My \"best\" book.kvr", "", 4},
        {{"/FILE=/b/say \"hi\".kvr", "/word=a b"}, "/b/say \"hi\".kvr", "a b", -1},
        {{"/word=say \"x\" now", "/b/c.kvr"}, "/b/c.kvr", "say 'x' now", -1},
        {{"/b/plain.kvr"}, "/b/plain.kvr", "", -1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv {"r", "quorvanereader"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        CommandRequest r = ParseCommandLine(argv);
        EXPECT_EQ(r.path, c.path) << JoinCommandLine(argv, 2);
        EXPECT_EQ(r.word, c.word);
        EXPECT_EQ(r.page, c.page);
        auto bytes = *MakeCopyDataCommandLine(JoinCommandLine(argv, 1));
        EXPECT_EQ(ParseCopyDataCommandLine(bytes.data(), bytes.size()).path, c.path);
    }
}

TEST(CopyData, LauncherTestPrefixIsDropped) {
    for (const char* text : {"@test /b/other.kvr", "@TEST   /b/other.kvr", "quorvanereader @Test /b/other.kvr"}) {
        auto bytes = *MakeCopyDataCommandLine(text);
        EXPECT_EQ(ParseCopyDataCommandLine(bytes.data(), bytes.size()).path, "/b/other.kvr") << text;
    }
    // Only at the front: inside a path it stays.
    auto bytes = *MakeCopyDataCommandLine("/b/@test.kvr");
    EXPECT_EQ(ParseCopyDataCommandLine(bytes.data(), bytes.size()).path, "/b/@test.kvr");
}

TEST(ToggleBlock, PathsEachFollowedBySeparator) {
    auto block = MakeToggleBlock(0x01020304, {"/b/one.kvr", "/b/two words.kvr"});
    EXPECT_EQ(block[0], 0x04);
    EXPECT_EQ(block[3], 0x01);
    std::u16string text = u"/b/one.kvr///b/two words.kvr//";
    EXPECT_EQ(block[4] | block[5] << 8, static_cast<int>(text.size()));
    EXPECT_EQ(std::string(block.begin() + 6, block.end()), platform::Utf16ToLeBytes(text));
    // The reader's side of the other direction has no window token in front.
    std::vector<uint8_t> in(block.begin() + 4, block.end());
    EXPECT_EQ(ReadToggleBlock(in.data(), in.size()),
              (std::vector<std::string> {"/b/one.kvr", "/b/two words.kvr"}));
    // Text after the last separator is no path; N past the block is held to the block.
    std::string tail = platform::Utf16ToLeBytes(u"/a.kvr///rest");
    std::vector<uint8_t> cut {13, 0};
    cut.insert(cut.end(), tail.begin(), tail.end());
    EXPECT_EQ(ReadToggleBlock(cut.data(), cut.size()), (std::vector<std::string> {"/a.kvr"}));
    cut[0] = 0x40, cut[1] = 0x9C;  // N = 40000
    EXPECT_EQ(ReadToggleBlock(cut.data(), cut.size()), (std::vector<std::string> {"/a.kvr"}));
    EXPECT_TRUE(ReadToggleBlock(cut.data(), 1).empty());
    // A list longer than the block keeps whole paths only.
    std::vector<std::string> many(3000, "/" + std::string(20, 'p') + ".kvr");
    auto full = MakeToggleBlock(1, many);
    EXPECT_LE(full.size(), 65536u);
    auto back = ReadToggleBlock(full.data() + 4, full.size() - 4);
    EXPECT_GT(back.size(), 1000u);
    EXPECT_LT(back.size(), many.size());
    EXPECT_EQ(back.back(), many[0]);
}

}  // namespace

// A second start or the launcher makes the book's path absolute against the caller's folder
// before the hand-over: the running reader works in another folder. What the grammar then
// reads is checked in both forms, with everything but the path unchanged.
TEST(HandOver, RelativeBookPathsBecomeTheCallersBooks) {
    char pattern[] = "/tmp/qv-caller-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    std::ofstream(folder + "/notes.txt") << "x";  // a file that is no book
    struct Case {
        std::vector<std::string> args;
        std::string path;  // as the reader reads it
        int page;
        std::string word;
    } cases[] = {
        {{"x.kvr"}, folder + "/x.kvr", -1, ""},
        {{"books/s7.kvr", "/page=3", "x.kvr"}, folder + "/books/s7.kvr /page=3 x.kvr", -1, ""},  // a bare path takes the rest
        {{"books/s7.kvr", "/page=3"}, "books/s7.kvr /page=3", -1, ""},  // which names no book: as it came
        {{"/page=3", "./books/../s7.kvr"}, folder + "/s7.kvr", 3, ""},
        {{"/FILE=my book.kvr", "/word=two words"}, folder + "/my book.kvr", -1, "two words"},
        {{"/file=s.kvr", "/title=T"}, folder + "/s.kvr", -1, ""},
        {{"my", "book.kvr"}, folder + "/my book.kvr", -1, ""},  // unquoted words of one path
        {{"\"quoted\" and blank.kvr"}, folder + "/\"quoted\" and blank.kvr", -1, ""},
        {{"one book.kvr", "/page=2"}, folder + "/one book.kvr", 2, ""},
        {{"notes.txt"}, folder + "/notes.txt", -1, ""},
        // Absolute paths, addresses and words that are no path go over as they came.
        {{"/b/x.kvr"}, "/b/x.kvr", -1, ""},
        {{"http://user:secret@host/b.kvr", "/page=4"}, "http://user:secret@host/b.kvr /page=4", -1, ""},
        {{"toggle_solidleaf"}, "toggle_solidleaf", -1, ""},
        {{"/page=2"}, "", 2, ""},
        {{"update", "x.kvr"}, folder + "/x.kvr", -1, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv {"r", "quorvanereader"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::vector<std::string> handed = platform::WithAbsoluteBookPath(argv, 2, folder);
        const std::string line = JoinCommandLine(handed, 1);
        auto bytes = MakeCopyDataCommandLine(line);
        ASSERT_TRUE(bytes) << line;
        CommandRequest r = ParseCopyDataCommandLine(bytes->data(), bytes->size());
        EXPECT_EQ(r.path, c.path) << line;
        EXPECT_EQ(r.page, c.page) << line;
        EXPECT_EQ(r.word, c.word) << line;
        if (c.args[0] != "update") {
            const CommandRequest own = ParseCommandLine(handed);
            EXPECT_EQ(own.path, c.path) << line;
            EXPECT_EQ(own.page, c.page) << line;
        }
    }
    EXPECT_EQ(platform::WithAbsoluteBookPath({"r", "quorvanereader", "x.kvr"}, 2, ""),
              (std::vector<std::string> {"r", "quorvanereader", "x.kvr"}));
    EXPECT_EQ(platform::AbsoluteBookPath("x.kvr", "/a/b/"), "/a/b/x.kvr");
    EXPECT_EQ(platform::AbsoluteBookPath("../x.kvr", "/a/b"), "/a/x.kvr");
    std::filesystem::remove_all(folder);
}

TEST(HandOver, AnAddressKeepsItsPasswordOutOfRecordsAndTheLog) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://user:secret@host/b.kvr", "http://user@host/b.kvr"},
        {"quorvanereader /page=2 https://u:p@w@host:81/a@b.kvr", "quorvanereader /page=2 https://u@host:81/a@b.kvr"},
        {"http://user@host:8080/b.kvr", "http://user@host:8080/b.kvr"},
        {"http://host:8080/b@c.kvr", "http://host:8080/b@c.kvr"},
        {"/b/a:b@c.kvr", "/b/a:b@c.kvr"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::WithoutPassword(c.in), c.out) << c.in;
}
