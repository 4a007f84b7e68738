// Embedded media extraction from a local container: copies, packages, refused names, bad
// sizes, stops, and the clean-up of the copied files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "doclib/lbf_object.h"
#include "doclib/tests/test_support.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "platform/paths.h"
#include "testing/kvrfixture/ex_package.h"
#include "testing/kvrfixture/variants.h"

using doclib_test::BookFile;
namespace kf = kvrfixture;
namespace fs = std::filesystem;

namespace {

kf::MediaItem Item(const std::u16string& name, kf::Bytes bytes) {
    kf::MediaItem m;
    m.name = name;
    m.width = 10;
    m.height = 10;
    m.bytes = std::move(bytes);
    return m;
}

kf::Bytes Pattern(size_t n, uint8_t seed) {
    kf::Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return b;
}

std::unique_ptr<CLBFObject> OpenBook(const BookFile& file) {
    auto doc = std::make_unique<CLBFObject>(0);
    doc->SetOpenPause(0);
    doc->SetMessageSink([](const LibraryMessage&) {});
    EXPECT_EQ(doc->Open(file.path().c_str()), 1);
    return doc;
}

// Waits (bounded) for the background extraction to end.
bool WaitExtraction(CLBFObject& doc, int ms = 20000) {
    const uint64_t end = platform::NowMs() + static_cast<uint64_t>(ms);
    while (doc.IsExtractingMedia() && platform::NowMs() < end) platform::SleepMs(10);
    return !doc.IsExtractingMedia();
}

std::string Name(const CLBFObject& doc, int i) {
    std::u16string n = doc.GetMultimediaName(i);
    while (!n.empty() && n.back() == u'\0') n.pop_back();
    return platform::Utf16ToUtf8(n);
}

// Every regular file under a folder, relative names.
std::set<std::string> FilesUnder(const std::string& folder) {
    std::set<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), folder).string());
    return out;
}

}  // namespace

TEST(MediaExtraction, CopiesItemsUnpacksPackagesAndCleansUp) {
    kf::Book book = kf::SmallBook();
    // Sizes on both sides of the first block, a package with a legacy-code-page name, a
    // name in upper case and a link.
    book.media = {Item(u"a32768.bin", Pattern(32768, 1)),
                  Item(u"b32769.bin", Pattern(32769, 2)),
                  Item(u"big.bin", Pattern(1234567, 3)),
                  Item(u"Model.EX", kf::MakeExPackage({{"model.x", Pattern(4000, 4)},
                                                       {"caf\xe9.png", Pattern(250001, 5)}})),
                  Item(u"urn:quorvane:movie", {}),
                  Item(u"empty.bin", {})};
    BookFile file(book);
    auto doc = OpenBook(file);
    const std::string folder = doc->GetMMPath();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.rfind(platform::WorkDir(), 0), 0u);  // inside the private work folder

    doc->ExtractMM();
    ASSERT_TRUE(WaitExtraction(*doc));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(doc->GetMultimediaResult(i), 1) << i;
    EXPECT_EQ(doclib_test::ReadFile(folder + "/a32768.bin"), book.media[0].bytes);
    EXPECT_EQ(doclib_test::ReadFile(folder + "/b32769.bin"), book.media[1].bytes);
    EXPECT_EQ(doclib_test::ReadFile(folder + "/big.bin"), book.media[2].bytes);
    EXPECT_EQ(doclib_test::ReadFile(folder + "/model.x"), Pattern(4000, 4));
    EXPECT_EQ(doclib_test::ReadFile(folder + "/café.png"), Pattern(250001, 5));
    EXPECT_EQ(Name(*doc, 3), "model.x");  // the players open the model file
    EXPECT_EQ(Name(*doc, 4), "urn:quorvane:movie");
    EXPECT_EQ(FilesUnder(folder),
              (std::set<std::string>{"a32768.bin", "b32769.bin", "big.bin", "model.ex", "model.x",
                                     "café.png", "empty.bin"}));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    doc.reset();
    EXPECT_TRUE(FilesUnder(folder).empty());  // every copied file is deleted with the document
    EXPECT_FALSE(fs::exists(folder));         // and the folder with them
}

TEST(MediaExtraction, NamesThatLeaveTheFolderAreRefused) {
    kf::Book book = kf::SmallBook();
    book.media = {Item(u"../escape.bin", Pattern(10, 1)),
                  Item(u"sub/inner.bin", Pattern(10, 2)),
                  Item(u"..\\back.bin", Pattern(10, 3)),
                  Item(u"c:drive.bin", Pattern(10, 4)),
                  Item(u"/tmp/absolute.bin", Pattern(10, 5)),
                  Item(u"..", Pattern(10, 6)),
                  Item(u"pack.ex", kf::MakeExPackage({{"../up.x", Pattern(10, 7)},
                                                      {"/tmp/abs.x", Pattern(10, 8)},
                                                      {"ok.x", Pattern(10, 9)}}))};
    BookFile file(book);
    const std::string outside = file.folder();
    auto before = FilesUnder(outside);
    auto doc = OpenBook(file);
    const std::string folder = doc->GetMMPath();
    doc->ExtractMM();
    ASSERT_TRUE(WaitExtraction(*doc));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(doc->GetMultimediaResult(i), 0) << i;
    EXPECT_EQ(doc->GetMultimediaResult(6),
              1);  // the package itself is fine; its bad entries are skipped
    EXPECT_EQ(FilesUnder(folder), (std::set<std::string>{"pack.ex", "ok.x"}));
    EXPECT_EQ(FilesUnder(outside), before);
    EXPECT_FALSE(fs::exists(fs::path(folder).parent_path() / "escape.bin"));
    EXPECT_FALSE(fs::exists(fs::path(folder).parent_path() / "up.x"));
    EXPECT_FALSE(fs::exists("/tmp/absolute.bin"));
    EXPECT_FALSE(fs::exists("/tmp/abs.x"));
}

TEST(MediaExtraction, DamagedSizesEndWithAnErrorNotAHang) {
    // Item 0 claims more bytes than the container holds; item 1 is a package whose directory
    // and entries promise more than it has; item 2 is sound and is still copied.
    kf::Bytes shortPack = kf::MakeExPackage({{"one.x", Pattern(5000, 1)}});
    shortPack[0] = 0xF0;  // directory offset past the package
    kf::Bytes truncatedEntry = kf::MakeExPackage({{"two.x", Pattern(5000, 2)}});
    // The entry's data size field is the last 4 bytes: promise far more than is there.
    const size_t sizeField = truncatedEntry.size() - 4;
    truncatedEntry[sizeField + 2] = 0x10;
    kf::Book book = kf::SmallBook();
    book.media = {Item(u"huge.bin", Pattern(100, 3)), Item(u"bad.ex", shortPack),
                  Item(u"short.ex", truncatedEntry), Item(u"fine.bin", Pattern(300, 4))};
    kf::Layout layout;
    kf::Bytes bytes = kf::WriteKvr(book, &layout);
    const uint32_t field = layout.media_offset_fields.at(0) + 4;  // the size after the offset
    const uint32_t huge = 0x7FFFFF00;
    std::memcpy(bytes.data() + field, &huge, 4);
    BookFile file(bytes);
    auto doc = OpenBook(file);
    doc->ExtractMM();
    ASSERT_TRUE(WaitExtraction(*doc));
    EXPECT_EQ(doc->GetMultimediaResult(0), 0);
    EXPECT_EQ(doc->GetMultimediaResult(1), 0);
    EXPECT_EQ(doc->GetMultimediaResult(2), 0);
    EXPECT_EQ(doc->GetMultimediaResult(3), 1);
    EXPECT_FALSE(fs::exists(doc->GetMMPath() + "/huge.bin"));
    EXPECT_EQ(doclib_test::ReadFile(doc->GetMMPath() + "/fine.bin"), Pattern(300, 4));
}

TEST(MediaExtraction, OneItemOnDemandAndSynchronousRun) {
    kf::Book book = kf::SmallBook();
    book.media = {Item(u"one.bin", Pattern(70000, 1)), Item(u"http://example.invalid/a.mpg", {}),
                  Item(u"two.bin", Pattern(10, 2))};
    BookFile file(book);
    auto doc = OpenBook(file);
    doc->ExtractOneMMFile(1);  // a link is done at once
    EXPECT_EQ(doc->GetMultimediaResult(1), 1);
    doc->ExtractOneMMFile(0);
    ASSERT_TRUE(WaitExtraction(*doc));
    EXPECT_EQ(doc->GetMultimediaResult(0), 1);
    EXPECT_EQ(doc->GetMultimediaResult(2), 0);  // only the one asked for
    EXPECT_FALSE(fs::exists(doc->GetMMPath() + "/two.bin"));
    EXPECT_EQ(doc->ProcessExtract(), 1);
    EXPECT_EQ(doc->GetMultimediaResult(2), 1);
    EXPECT_EQ(doc->GetTempFiles().size(), 3u);  // one.bin twice (made anew) and two.bin

    // A container that has gone away cannot be extracted from.
    auto gone = OpenBook(file);
    fs::remove(file.path());
    EXPECT_EQ(gone->ProcessExtract(), 0);
    EXPECT_TRUE(gone->GetTempFiles().empty());
}

TEST(MediaExtraction, StopEndsALongCopyAndTheDocumentCanGo) {
    kf::Book book = kf::SmallBook();
    book.media = {Item(u"first.bin", Pattern(40 << 20, 1)), Item(u"second.bin", Pattern(1000, 2))};
    BookFile file(book);
    auto doc = OpenBook(file);
    doc->ExtractMM();
    doc->StopExtractMM();
    EXPECT_FALSE(doc->IsExtractingMedia());
    // Stopped: the second item was never reached (or, on a fast disk, the first had ended).
    if (doc->GetMultimediaResult(0) == 0) {
        EXPECT_EQ(doc->GetMultimediaResult(1), 0);
    }
    // Names read while another extraction runs are whole, and the document goes while it
    // still runs.
    doc->ExtractMM();
    for (int i = 0; i < 100; ++i) {
        const std::string n = Name(*doc, 0);
        ASSERT_TRUE(n == "first.bin") << n;
    }
    const std::string folder = doc->GetMMPath();
    doc.reset();
    EXPECT_TRUE(FilesUnder(folder).empty());
}

TEST(MediaExtraction, NamesOnDiskAreTheNamesThePlayersOpen) {
    kf::Book book = kf::SmallBook();
    // Dots inside a name are no way out of the folder; package entries are lower-cased on
    // disk as the record names are, so the model and its texture are found by those names.
    book.media = {Item(u"Intro..Final.MPG", Pattern(20, 1)),
                  Item(u"Scene.EX", kf::MakeExPackage({{"Scene.X", Pattern(30, 2)},
                                                       {"Skin..Dark.PNG", Pattern(40, 3)}}))};
    BookFile file(book);
    auto doc = OpenBook(file);
    const std::string folder = doc->GetMMPath();
    doc->ExtractMM();
    ASSERT_TRUE(WaitExtraction(*doc));
    EXPECT_EQ(doc->GetMultimediaResult(0), 1);
    EXPECT_EQ(doc->GetMultimediaResult(1), 1);
    EXPECT_EQ(Name(*doc, 0), "intro..final.mpg");
    EXPECT_EQ(Name(*doc, 1), "scene.x");
    EXPECT_EQ(FilesUnder(folder), (std::set<std::string>{"intro..final.mpg", "scene.ex", "scene.x",
                                                        "skin..dark.png"}));
    EXPECT_EQ(doclib_test::ReadFile(folder + "/" + Name(*doc, 1)), Pattern(30, 2));
    EXPECT_EQ(doclib_test::ReadFile(folder + "/" + Name(*doc, 0)), Pattern(20, 1));
}
