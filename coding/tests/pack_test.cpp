/*
 * Tests the packer and unpacker against each other and against a pack format written out by hand.
 * A pack is a 32-bit little-endian count, then one header per entry (length byte, name, 32-bit
 * size), then the bodies in the same order. Build makes such bytes independently of the packer, so
 * an error shared by packing and unpacking still shows. The tests go from exact bytes and round
 * trips to name conversion, small outputs, damaged packs and hostile names. The code page for
 * names is shared state, which the fixture puts back after each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "coding/pack_names.h"
#include "coding/packer.h"
#include "coding/tests/test_files.h"
#include "coding/unpacker.h"

using namespace coding_test;
namespace fs = std::filesystem;

namespace {

// GoogleTest creates a new fixture for each test, so each one gets its own temporary folder,
// removed when the fixture is destroyed.
class PackTest : public ::testing::Test {
protected:
    // The code page outlives a single test. Without this, a test that chose Cp1252 would change
    // the stored names in whichever test runs next.
    void TearDown() override { SetPackNameCodePage(PackNameCodePage::Cp949); }

    // Creates the parent folders too, so a relative name such as "a/x.txt" works at once. Returns
    // the full path, ready to hand to the packer.
    std::string MakeFile(const std::string& relative, const Bytes& data) {
        const std::string path = dir / relative;
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path, data);
        return path;
    }

    // Packs files from disk into a buffer of 1 MiB unless told otherwise, and also checks that the
    // packer leaves its output rewound. The returned bytes run up to the length, not the capacity.
    Bytes Pack(const std::vector<std::string>& paths, int capacity = 1 << 20) {
        CMemoryFile out(capacity);
        EXPECT_TRUE(CWinPacker().FilePackingMem(paths, &out, "unused"));
        EXPECT_EQ(out.GetPosition(), 0u);
        return Contents(out);
    }

    TempDir dir;
};

// Pack bytes: count, then {name, size} headers, then bodies.
Bytes Build(const std::vector<std::pair<std::string, Bytes>>& entries) {
    Bytes b;
    // Lowest byte first, whatever the host's byte order: 100 becomes 64 00 00 00.
    auto le32 = [&b](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    le32(static_cast<uint32_t>(entries.size()));
    for (const auto& [name, body] : entries) {
        // The cast keeps the low eight bits but the full name follows, so names given to Build
        // have to be shorter than 256 bytes to make a well-formed header.
        b.push_back(static_cast<uint8_t>(name.size()));
        b.insert(b.end(), name.begin(), name.end());
        le32(static_cast<uint32_t>(body.size()));
    }
    for (const auto& e : entries) b.insert(b.end(), e.second.begin(), e.second.end());
    return b;
}

// Unpacks into fresh memory files. They start with capacity 0, so any entry with a body forces the
// unpacker to enlarge its output. The result goes through ok instead of an assertion, because many
// callers expect failure, and the input must be back at position 0 in either case.
std::vector<CMemoryFile> Unpack(const Bytes& pack, bool* ok, unsigned slots = 8) {
    CMemoryFile in = MakeMemoryFile(pack);
    std::vector<CMemoryFile> outputs;
    for (unsigned i = 0; i < slots; ++i) outputs.emplace_back(0);
    *ok = CWinUnpacker().MemFileUnpackingMem(&in, outputs.data(), slots);
    EXPECT_EQ(in.GetPosition(), 0u);
    return outputs;
}

}  // namespace

// An empty list still gives a valid pack, a zero count. With two files, the folder parts "a/" and
// "b/" are dropped and both headers come before the first body, so "abc" (61 62 63) closes the
// pack.
TEST_F(PackTest, GoldenPacks) {
    EXPECT_EQ(Hex(Pack({})), "00 00 00 00");
    const std::string x = MakeFile("a/x.txt", ToBytes("abc"));
    const std::string y = MakeFile("b/y.bin", {});
    EXPECT_EQ(Hex(Pack({x, y})),
              "02 00 00 00 05 78 2e 74 78 74 03 00 00 00 05 79 2e 62 69 6e 00 00 00 00 61 62 63");
}

TEST_F(PackTest, UnreadablePathsBecomeEmptyEntries) {
    const std::string x = MakeFile("x.txt", ToBytes("abc"));
    const std::string z = MakeFile("z.txt", ToBytes("zz"));
    // A folder and a FIFO (which must not block the packer) count as unreadable too.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // Bad paths keep their place with size 0 rather than failing the whole pack, so entry numbers
    // still match the order of the list. The readable file at the end proves that packing went on
    // after them.
    const Bytes pack = Pack({x, dir / "missing.bin", dir.path(), dir / "pipe", z});
    EXPECT_EQ(pack, Build({{"x.txt", ToBytes("abc")},
                           {"missing.bin", {}},
                           {fs::path(dir.path()).filename().string(), {}},
                           {"pipe", {}},
                           {"z.txt", ToBytes("zz")}}));
}

// /proc files claim size 0 yet hold bytes: the header must carry what was really copied.
TEST_F(PackTest, SizeComesFromCopiedBytes) {
    const std::string x = MakeFile("x.txt", ToBytes("abc"));
    const Bytes pack = Pack({"/proc/version", x});
    bool ok;
    // If the header held the claimed size 0, the second entry's body would start at the wrong
    // offset. That is why x.txt is packed after the /proc file and checked as well.
    auto out = Unpack(pack, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Contents(out[0]), ReadFile("/proc/version"));
    EXPECT_FALSE(Contents(out[0]).empty());
    EXPECT_EQ(out[1].GetName(), "x.txt");
    EXPECT_EQ(Contents(out[1]), ToBytes("abc"));
}

// The inputs cover text, a real DjVu page, an empty file, a single byte and all 256 byte values,
// so any text-mode translation or stop at a zero byte would show.
TEST_F(PackTest, DiskRoundTrip) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    const Bytes djvu = DjvuPage(dir);
    ASSERT_FALSE(djvu.empty()) << "c44 (djvulibre-bin) made no page";
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"sources.txt", ProjectSources()},
        {"page.djvu", djvu},
        {"empty", {}},
        {"one", {0x7f}},
        {"all.bin", all},
    };
    std::vector<std::string> paths;
    for (const auto& [name, data] : files) paths.push_back(MakeFile("in/" + name, data));
    CMemoryFile pack(1 << 22);
    ASSERT_TRUE(CWinPacker().FilePackingMem(paths, &pack));

    CWinUnpacker unpacker;
    fs::create_directory(dir / "out");
    // The same pack is unpacked again below without a seek, which works because unpacking starts
    // from the beginning each time.
    ASSERT_TRUE(unpacker.MemFileUnpackingTo(&pack, dir / "out"));
    EXPECT_EQ(unpacker.ShowFileNumber(), files.size());
    for (const auto& [name, data] : files) EXPECT_EQ(ReadFile(dir / ("out/" + name)), data) << name;

    // The current-folder form writes to the working directory.
    fs::create_directory(dir / "cwd");
    const fs::path previous = fs::current_path();
    fs::current_path(dir / "cwd");
    // The result is kept and asserted after the working directory is restored. An ASSERT that
    // failed here would leave the function at once, and later tests would run in a folder that is
    // about to be deleted.
    const bool ok = unpacker.MemFileUnpacking(&pack, "unused");
    fs::current_path(previous);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ReadFile(dir / "cwd/page.djvu"), djvu);
    EXPECT_TRUE(unpacker.Reset());
    EXPECT_EQ(unpacker.ShowFileNumber(), 0u);
}

TEST_F(PackTest, MemoryRoundTripKeepsNamesAndBodies) {
    std::vector<CMemoryFile> files;
    const std::vector<std::pair<std::string, Bytes>> entries = {
        {"cover.jpg", ToBytes("jpeg bytes")}, {"empty.txt", {}}, {"book.ebk", ToBytes("<x/>")}};
    for (const auto& [name, data] : entries) {
        files.push_back(MakeMemoryFile(data));
        files.back().SetName(name);
    }
    CMemoryFile pack(1000);
    ASSERT_TRUE(CWinPacker().MemPackingMem(files.data(), 3, &pack));
    EXPECT_EQ(Contents(pack), Build(entries));

    bool ok;
    // Exactly as many outputs as entries, the smallest number that is accepted.
    auto out = Unpack(Contents(pack), &ok, 3);
    ASSERT_TRUE(ok);
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(out[i].GetName(), entries[i].first);
        EXPECT_EQ(Contents(out[i]), entries[i].second);
    }
}

// Names of memory files take another route than names on disk: each UTF-16 unit is cut to its low
// byte, with no code page involved. U+00E9 gives e9 and U+D55C gives 5c, so with ".t" the length
// byte is 4, although the UTF-8 name is longer.
TEST_F(PackTest, MemoryNamesKeepLowByteOfEachUtf16Unit) {
    CMemoryFile file = MakeMemoryFile(ToBytes("x"));
    file.SetName("é한.t");  // U+00E9, U+D55C
    CMemoryFile pack(100);
    ASSERT_TRUE(CWinPacker().MemPackingMem(&file, 1, &pack));
    EXPECT_EQ(Hex(Contents(pack)), "01 00 00 00 04 e9 5c 2e 74 01 00 00 00 78");
}

// The length byte keeps the name's length modulo 256, and exactly that many bytes follow.
TEST_F(PackTest, LongNamesAreCutToTheirLengthModulo256) {
    CMemoryFile file = MakeMemoryFile(ToBytes("z"));
    // 300 modulo 256 is 44, so 44 letters are expected. Storing all 300 behind a length byte of 44
    // would make a reader take the rest of the name for the size and the next header.
    file.SetName(std::string(300, 'n'));
    CMemoryFile pack(1000);
    ASSERT_TRUE(CWinPacker().MemPackingMem(&file, 1, &pack));
    EXPECT_EQ(Contents(pack), Build({{std::string(44, 'n'), ToBytes("z")}}));
}

TEST_F(PackTest, NamesUseTheChosenCodePage) {
    const std::string korean = MakeFile("한글.txt", ToBytes("k"));
    Bytes pack = Pack({korean});
    // Nine bytes from offset 4, just after the count: the length 8, two bytes for each Hangul
    // syllable, then the four of ".txt".
    EXPECT_EQ(Hex(Bytes(pack.begin() + 4, pack.begin() + 13)), "08 c7 d1 b1 db 2e 74 78 74");
    fs::create_directory(dir / "out");
    CMemoryFile in = MakeMemoryFile(pack);
    ASSERT_TRUE(CWinUnpacker().MemFileUnpackingTo(&in, dir / "out"));
    // The unpacker turns the CP949 bytes back into UTF-8, so the file appears under its first
    // name.
    EXPECT_EQ(ReadFile(dir / "out/한글.txt"), ToBytes("k"));

    SetPackNameCodePage(PackNameCodePage::Cp1252);
    const std::string french = MakeFile("café.txt", ToBytes("f"));
    pack = Pack({french});
    // In CP1252 é takes one byte, e9, so the length is 3 + 1 + 4 = 8. The last byte shown, 01,
    // already belongs to the size field.
    EXPECT_EQ(Hex(Bytes(pack.begin() + 4, pack.begin() + 14)), "08 63 61 66 e9 2e 74 78 74 01");
}

// A replacement stands for a whole character, not for a byte: the four-byte emoji becomes one
// question mark. In the malformed name, ff and fe give one each and the cut-off sequence e2 82
// gives one together, three in all.
TEST_F(PackTest, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    struct Case {
        PackNameCodePage page;
        std::string name;  // as the file system holds it
        std::string stored;
    } cases[] = {
        {PackNameCodePage::Cp1252, "한글.txt", "??.txt"},           // no Hangul in CP1252
        {PackNameCodePage::Cp1252, "caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xe9 \x80.txt"},  // é and € are there
        {PackNameCodePage::Cp949, "a\xf0\x9f\x98\x80" "b.txt", "a?b.txt"},  // an emoji is in neither
        {PackNameCodePage::Cp949, "\xff\xfe\xe2\x82.bin", "???.bin"},  // bytes that are no UTF-8
    };
    int n = 0;
    for (const Case& c : cases) {
        SetPackNameCodePage(c.page);
        // The numbered folder keeps the cases apart on disk without entering the stored name.
        const std::string path = MakeFile(std::to_string(n++) + "/" + c.name, ToBytes("body"));
        const Bytes pack = Pack({path});
        EXPECT_EQ(pack, Build({{c.stored, ToBytes("body")}})) << c.stored;
    }
}

TEST_F(PackTest, OutputTooSmallFailsWithoutOverflow) {
    const std::string x = MakeFile("x.txt", Bytes(100, 'x'));
    // These capacities run out at different stages: 0 and 3 inside the count, 4 right after it, 10
    // after the name, 13 inside the size field (which ends at 14), and 112 near the end of the
    // body.
    for (int capacity : {0, 3, 4, 10, 13, 112}) {
        CMemoryFile out(capacity);
        EXPECT_FALSE(CWinPacker().FilePackingMem({x}, &out)) << capacity;
    }
    // The pack needs 4 + (1 + 5 + 4) + 100 = 114 bytes.
    CMemoryFile oneShort(113);
    EXPECT_FALSE(CWinPacker().FilePackingMem({x}, &oneShort));
    CMemoryFile enough(114);
    EXPECT_TRUE(CWinPacker().FilePackingMem({x}, &enough));

    CMemoryFile mem = MakeMemoryFile(Bytes(50, 'm'));
    mem.SetName("m");
    // This pack needs 4 + (1 + 1 + 4) + 50 = 60 bytes, so 40 holds the header but not the body.
    CMemoryFile small(40);
    EXPECT_FALSE(CWinPacker().MemPackingMem(&mem, 1, &small));
}

// The full pack has 4 + 2 * 10 + 11 = 35 bytes, and each shorter prefix from 0 to 34 bytes must be
// refused. The uncut pack is tried last, to show that the failures come from the cuts.
TEST_F(PackTest, TruncatedPacksFail) {
    const Bytes pack = Build({{"a.txt", ToBytes("hello")}, {"b.txt", ToBytes("world!")}});
    for (size_t cut = 0; cut < pack.size(); ++cut) {
        bool ok;
        Unpack(Bytes(pack.begin(), pack.begin() + cut), &ok);
        EXPECT_FALSE(ok) << "cut at " << cut;
    }
    bool ok;
    Unpack(pack, &ok);
    EXPECT_TRUE(ok);
}

TEST_F(PackTest, BadDirectoriesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        Bytes pack;
    } cases[] = {
        {"huge count", {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0}},
        {"count past data", Build({{"a", ToBytes("1")}, {"b", ToBytes("2")}})},
        {"size past data", Build({{"a", ToBytes("1")}})},
        {"parent", Build({{"ok.txt", ToBytes("1")}, {"../x", ToBytes("2")}})},
        {"dots", Build({{"..", {}}})},
        {"inner dots", Build({{"a..b", {}}})},
        {"slash", Build({{"a/b", {}}})},
        {"absolute", Build({{"/etc/x", {}}})},
        {"backslash", Build({{"a\\b", {}}})},
        {"colon", Build({{"c:x", {}}})},
        {"empty", Build({{"", ToBytes("1")}})},
        {"nul", Build({{std::string("a\0b", 3), {}}})},
        {"bad CP949", Build({{"\xff\xff", {}}})},
    };
    // Claims three entries where there are two. The pack has 18 bytes, and (18 - 4) / 5 allows at
    // most 2 headers, so the count check refuses it.
    cases[1].pack[0] = 3;
    // Offset 6 is the low byte of the size, after the count (4), the length byte (1) and the name
    // "a" (1). The header now claims 9 body bytes where one exists.
    cases[2].pack[4 + 1 + 1] = 9;
    for (const Case& c : cases) {
        const std::string target = dir / (std::string("t-") + c.what);
        fs::create_directory(target);
        CMemoryFile in = MakeMemoryFile(c.pack);
        CWinUnpacker unpacker;
        EXPECT_FALSE(unpacker.MemFileUnpackingTo(&in, target)) << c.what;
        EXPECT_EQ(unpacker.ShowFileNumber(), 0u) << c.what;
        // In the "parent" case a good entry comes before the bad one. An empty folder shows that
        // all names are checked before the first file is created.
        EXPECT_TRUE(fs::is_empty(target)) << c.what;
        bool ok;
        // Unpacking to memory applies the same name rules, though no path is built there.
        Unpack(c.pack, &ok);
        EXPECT_FALSE(ok) << c.what;
    }
    // From the folder "t-parent", the name "../x" would have landed here.
    EXPECT_FALSE(fs::exists(dir / "x"));
}

// The link has the entry's own name. Opening it normally would truncate and overwrite the file it
// points to, outside the target folder.
TEST_F(PackTest, LinksInTheTargetFolderAreNotFollowed) {
    const std::string outside = MakeFile("outside.txt", ToBytes("keep"));
    fs::create_directory(dir / "out");
    fs::create_symlink(outside, dir / "out/x.txt");
    CMemoryFile in = MakeMemoryFile(Build({{"x.txt", ToBytes("overwrite")}}));
    EXPECT_FALSE(CWinUnpacker().MemFileUnpackingTo(&in, dir / "out"));
    EXPECT_EQ(ReadFile(outside), ToBytes("keep"));
}

TEST_F(PackTest, TooFewOutputsAreRefused) {
    const Bytes pack = Build({{"a", ToBytes("1")}, {"b", ToBytes("2")}, {"c", ToBytes("3")}});
    bool ok;
    Unpack(pack, &ok, 2);
    EXPECT_FALSE(ok);
    auto out = Unpack(pack, &ok, 3);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Contents(out[2]), ToBytes("3"));

    CMemoryFile in = MakeMemoryFile(pack);
    CMemoryFile a(1), b(1);
    // A null among the outputs, or the input used as its own output, must be refused before
    // writing starts; otherwise the pack would be overwritten while its bodies are still being
    // copied. The last check compares the input's bytes to prove that.
    CMemoryFile* withNull[3] = {&a, nullptr, &b};
    EXPECT_FALSE(CWinUnpacker().MemFileUnpackingMem(&in, withNull, 3));
    CMemoryFile* self[3] = {&a, &in, &b};
    EXPECT_FALSE(CWinUnpacker().MemFileUnpackingMem(&in, self, 3));
    EXPECT_EQ(Contents(in), pack);
}

// The directory can be read alone, without unpacking a body, and the names and sizes then stay
// available by entry number.
TEST_F(PackTest, ReadDirectoryDescribesThePack) {
    CMemoryFile in = MakeMemoryFile(Build({{"a.jpg", ToBytes("123")}, {"b.ebk", {}}}));
    CWinUnpacker unpacker;
    ASSERT_TRUE(unpacker.ReadDirectory(&in));
    ASSERT_EQ(unpacker.ShowFileNumber(), 2u);
    EXPECT_EQ(unpacker.GetFileName(1), "b.ebk");
    EXPECT_EQ(unpacker.GetFileSize(0), 3u);
}
