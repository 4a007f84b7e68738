// The document object: the open road, its messages, byte-range reads and accessors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "doclib/lbf_object.h"
#include "doclib/tests/test_support.h"
#include "platform/encoding.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/variants.h"

using doclib_test::BookFile;
namespace kf = kvrfixture;

namespace {

// Collects what the library would have shown.
struct Messages {
    // Kept in order of arrival, so the tests can check both how many messages came and what the
    // first one said.
    std::vector<LibraryMessage> seen;
    void Attach(CLBFObject& doc) {
        // The sink captures a plain pointer to this object, so it must neither move nor go away
        // while the document can still report something.
        doc.SetMessageSink([this](const LibraryMessage& m) { seen.push_back(m); });
    }
};

// Attaches the sink before Open, so that messages of a failing open are caught too. The document
// is returned whether or not the open worked, which lets callers look at its state after a
// refusal; the answer itself goes to result.
std::unique_ptr<CLBFObject> Opened(const std::string& path, Messages& messages, int* result) {
    auto doc = std::make_unique<CLBFObject>(0);
    // No pause keeps the many opens here quick; the SetFail test sets one instead, to have time to
    // interrupt.
    doc->SetOpenPause(0);
    messages.Attach(*doc);
    *result = doc->Open(path.c_str());
    return doc;
}

class DocumentTest : public ::testing::Test {
protected:
    // Runs before each test, so the English library is active again even after the test that
    // switches to the Korean one.
    void SetUp() override { res::SetActive(res::ResourceLibrary::Load("Resource2DENG")); }
};

}  // namespace

// Walks through every fixture variant, sound and broken, and lets the variant's own opens flag
// decide which set of expectations applies.
TEST_F(DocumentTest, BrokenContainersFailWithTheirMessageAndAreNotTouched) {
    for (const kf::Variant& v : kf::Variants()) {
        SCOPED_TRACE(v.name);
        BookFile file(v.make());
        Messages messages;
        int result = -1;
        auto doc = Opened(file.path(), messages, &result);
        EXPECT_EQ(result, v.opens ? 1 : 0);
        EXPECT_EQ(doc->IsStopped(), v.opens ? 0 : 1);
        if (!v.opens) {
            // Must be an ASSERT, since seen[0] is read below. A failure here ends the whole test,
            // so the variants after this one are not tried.
            ASSERT_EQ(messages.seen.size(), 1u);
            // An unknown version string has its own message; every other fault is damage.
            const bool badVersion = v.name == "version_bad" || v.name == "version_099";
            EXPECT_EQ(messages.seen[0].stringId, badVersion ? 61573u : 61450u);
            EXPECT_FALSE(messages.seen[0].text.empty());  // English users get a real text
            EXPECT_EQ(messages.seen[0].caption, "Quorvane Reader(TM)");
            EXPECT_EQ(doc->GetTotalPage(), 0);
        } else {
            EXPECT_TRUE(messages.seen.empty());
        }
        // The document goes away before the bytes are compared, so a change made while closing
        // would show up as well as one made while opening.
        doc.reset();
        EXPECT_EQ(file.current(), file.original());
    }
}

TEST_F(DocumentTest, PathChecks) {
    BookFile upper(kf::SmallBook(), "BOOK.KVR");
    Messages m1;
    int result = 0;
    Opened(upper.path(), m1, &result);
    EXPECT_EQ(result, 1);  // the extension is compared in lower case

    // The same bytes that opened a moment ago under the other name, so only the extension can be
    // the reason for the refusal.
    BookFile renamed(upper.original(), "book.pdf");
    Messages m2;
    auto doc = Opened(renamed.path(), m2, &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(m2.seen.size(), 1u);
    EXPECT_EQ(m2.seen[0].stringId, 61627u);
    EXPECT_EQ(m2.seen[0].document, renamed.path()) << "the box names the book";

    // A missing file gets the same message number as a damaged container, and the message still
    // carries the path that was asked for.
    Messages m3;
    Opened(upper.folder() + "/missing.kvr", m3, &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(m3.seen.size(), 1u);
    EXPECT_EQ(m3.seen[0].stringId, 61450u);
    EXPECT_EQ(m3.seen[0].document, upper.folder() + "/missing.kvr");

    Messages m4;
    // Opened takes a std::string, which cannot be made from a null pointer, so this document is
    // set up by hand.
    CLBFObject nullDoc;
    m4.Attach(nullDoc);
    EXPECT_EQ(nullDoc.Open(static_cast<const char*>(nullptr)), 0);
    ASSERT_EQ(m4.seen.size(), 1u);
    // This text is Korean even though SetUp made the English library active, and its caption lacks
    // the (TM) that the damage messages carry.
    EXPECT_EQ(m4.seen[0].text, "파일명 오류");
    EXPECT_EQ(m4.seen[0].caption, "Quorvane Reader");
    EXPECT_EQ(m4.seen[0].icon, LibraryMessage::Information);

    Messages m5;
    Opened(upper.folder(), m5, &result);  // a folder is no container
    EXPECT_EQ(result, 0);
    EXPECT_EQ(m5.seen.size(), 1u);
}

TEST_F(DocumentTest, SetFailDuringTheOpenStopsWithoutAMessage) {
    BookFile file(kf::SmallBook());
    CLBFObject doc;
    Messages messages;
    messages.Attach(doc);
    // Stretches the open so that SetFail can arrive while it is still running.
    doc.SetOpenPause(30);
    // Written by the opener thread and polled by this one, hence atomic; -1 means that Open has
    // not returned yet.
    std::atomic<int> result{-1};
    std::thread opener([&] { result = doc.Open(file.path().c_str()); });
    while (doc.GetPercent() == 0 && result == -1) std::this_thread::yield();
    // Reached once progress has left 0 or Open has returned. The second condition keeps the wait
    // from spinning forever if the open ends without moving the percentage.
    doc.SetFail();
    // After the join no other thread uses the document or the messages, which have no lock of
    // their own, so the checks below can read them.
    opener.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(doc.IsStopped(), 1);
    EXPECT_TRUE(messages.seen.empty());
    EXPECT_EQ(doc.GetTotalPage(), 0);
}

TEST_F(DocumentTest, ProgressReachesNinety) {
    BookFile file(kf::SmallBook());
    Messages messages;
    int result = 0;
    auto doc = Opened(file.path(), messages, &result);
    ASSERT_EQ(result, 1);
    // A completed open leaves the figure at 90, not 100, so 100 is no test for whether Open is
    // done.
    EXPECT_EQ(doc->GetPercent(), 90);
}

TEST_F(DocumentTest, ByteRangeReads) {
    const kf::Book book = kf::SmallBook();
    BookFile file(book);
    Messages messages;
    int result = 0;
    auto doc = Opened(file.path(), messages, &result);
    ASSERT_EQ(result, 1);
    const unsigned pages = static_cast<unsigned>(book.pages.size());
    ASSERT_EQ(doc->GetTotalPage(), static_cast<int>(pages));
    for (unsigned k = 0; k < pages; ++k) {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(doc->GetImageFromFile(k, bytes, 0), 1) << k;
        EXPECT_EQ(bytes, book.pages[k].djvu) << k;
        // The vector still holds the page image from the call above, so equality also shows that
        // old contents are replaced and not appended to.
        ASSERT_EQ(doc->GetLowResImg(k, bytes), 1) << k;
        EXPECT_EQ(bytes, book.pages[k].thumbnail) << k;
    }
    std::vector<uint8_t> bytes;
    // Pages count from 0, so the page count itself is the first index past the end.
    EXPECT_EQ(doc->GetImageFromFile(pages, bytes, 0), 0);
    EXPECT_TRUE(bytes.empty());
    // Offsets reach one index further than images do: with 3 pages, index 3 still has an offset
    // and index 4 gives -1.
    EXPECT_EQ(doc->GetPageOffset(pages + 1, 0), -1);
    // Table entries are relative to image_base, and there is one more of them than there are
    // pages.
    EXPECT_EQ(doc->GetPageOffset(pages, 0), file.layout().image_base + static_cast<int64_t>(file.layout().page_entries[pages]));

    // The largest thumbnail side comes from thumbnail 0's DjVu size.
    EXPECT_EQ(doc->GetMaxLowResImgSize(), std::max(std::max(8, book.pages[0].width / 8), std::max(8, book.pages[0].height / 8)));

    std::vector<uint8_t> text;
    ASSERT_EQ(doc->GetTextData(text), 1);
    // The object hands out the text layer still compressed, as stored; the static
    // GetTextDataFromFile returns it inflated.
    EXPECT_EQ(text.size(), file.layout().text_compressed_size);

    const uint8_t* cover = nullptr;
    int size = 0;
    ASSERT_EQ(doc->GetCoverImage(0, cover, size), 1);
    EXPECT_EQ(size, static_cast<int>(book.covers[0].size()));
    EXPECT_EQ(doc->GetCoverImage(6, cover, size), 0);
    // The pointer was set by the successful call for cover 0, so null here shows that a refused
    // index clears it.
    EXPECT_EQ(cover, nullptr);
    EXPECT_EQ(doc->GetFrustumTextureImage(9, cover, size), 0);

    doc->Stop();  // later reads fail at once
    // Page 0 was read without trouble above, so only the Stop can explain this refusal.
    EXPECT_EQ(doc->GetImageFromFile(0, bytes, 0), 0);
}

TEST_F(DocumentTest, AccessorsAndPageNumbers) {
    kf::Book book = kf::SmallBook();
    // Pages 3 and 12 of a longer book both carry logical page 5.
    book.start_pages = {{3, 5}, {12, 5}, {4, 7}};
    BookFile file(book);
    Messages messages;
    int result = 0;
    auto doc = Opened(file.path(), messages, &result);
    ASSERT_EQ(result, 1);
    // The second argument settles which of several pages with the same number is meant. From 10
    // the next page carrying 5 is 12; from 20 there is none ahead, so the answer goes back to 3.
    EXPECT_EQ(doc->GetPhysicalPage(5, 10), 12);
    EXPECT_EQ(doc->GetPhysicalPage(5, 20), 3);
    EXPECT_EQ(doc->GetPhysicalPage(1, 0), 1);     // a page without a number of its own
    EXPECT_EQ(doc->GetPhysicalPage(3, 0), -999);  // page 3 carries logical 5
    EXPECT_EQ(doc->GetPhysicalPage(99, 0), -999);
    EXPECT_EQ(doc->GetLogicalPage(4), 7);
    // Page 2 has no entry in start_pages, and 0 stands for having no number.
    EXPECT_EQ(doc->GetLogicalPage(2), 0);

    EXPECT_EQ(doc->GetAnnotationCnt(7), 0);
    // An index equal to the count is one past the last annotation and must give null.
    EXPECT_EQ(doc->GetAnnotation(ANNOT_SCRIBBLE, doc->GetAnnotationCnt(ANNOT_SCRIBBLE)), nullptr);
    ASSERT_GT(doc->GetAnnotationCnt(ANNOT_MEMO), 0);
    // The kind passed in decides what the pointer refers to, so it has to match the type in the
    // cast.
    const auto* memo = static_cast<const tagMemo*>(doc->GetAnnotation(ANNOT_MEMO, 0));
    ASSERT_NE(memo, nullptr);
    // The record keeps its terminating zero, which the fixture's text does not have, so one is
    // added before comparing.
    EXPECT_EQ(memo->text, book.annotations.memos[0].text + u'\0');

    EXPECT_EQ(doc->GetLBFVersion(3), book.version == "1.01" ? 1 : 0);
    EXPECT_EQ(doc->GetID(), book.document_id);
    EXPECT_EQ(doc->GetMMDir().size(), 36u);

    std::u16string xml;
    EXPECT_GT(doc->GetXmlMetaData(xml), 0);
    EXPECT_EQ(platform::Utf16ToUtf8(xml), *book.metadata_xml);

    // With 1 as second argument the page's own size comes back, with 0 that of page 0. A page that
    // does not exist also falls back to page 0.
    EXPECT_EQ(doc->GetImageSize(1, 1).cx, book.pages[1].width);
    EXPECT_EQ(doc->GetImageSize(1, 0).cx, book.pages[0].width);
    EXPECT_EQ(doc->GetImageSize(99, 1).cy, book.pages[0].height);
}

TEST_F(DocumentTest, MetadataIsAbsentWithoutItsArea) {
    kf::Book book = kf::SmallBook();
    // Without this optional the fixture writes a book that has no metadata, which must still open
    // normally; both the object and the static then answer 0.
    book.metadata_xml.reset();
    BookFile file(book);
    Messages messages;
    int result = 0;
    auto doc = Opened(file.path(), messages, &result);
    ASSERT_EQ(result, 1);
    std::u16string xml;
    EXPECT_EQ(doc->GetXmlMetaData(xml), 0);
    EXPECT_TRUE(xml.empty());
    EXPECT_EQ(CLBFObject::GetMetaDataFromFile(platform::Utf8ToUtf16(file.path()), xml), 0);
}

TEST_F(DocumentTest, StaticsReadWithoutAnObject) {
    const kf::Book book = kf::SmallBook();
    BookFile file(book);
    const std::u16string path = platform::Utf8ToUtf16(file.path());
    std::u16string xml;
    ASSERT_EQ(CLBFObject::GetMetaDataFromFile(path, xml), 1);
    EXPECT_EQ(platform::Utf16ToUtf8(xml), *book.metadata_xml);
    std::vector<uint8_t> text;
    int pages = 0;
    ASSERT_EQ(CLBFObject::GetTextDataFromFile(path, text, pages), 1);
    EXPECT_EQ(pages, static_cast<int>(book.pages.size()));
    EXPECT_EQ(text, kf::InflatedTextLayer(*book.text));

    // The statics also read the old version the open refuses.
    BookFile old(kf::FindVariant("version_099")->make());
    EXPECT_EQ(CLBFObject::GetTextDataFromFile(platform::Utf8ToUtf16(old.path()), text, pages), 1);

    BookFile corrupt(kf::FindVariant("text_zlib_corrupt")->make());
    EXPECT_EQ(CLBFObject::GetTextDataFromFile(platform::Utf8ToUtf16(corrupt.path()), text, pages), 0);
    // The same vector was handed to the successful calls above, so this shows that a failure
    // leaves no earlier text behind.
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(CLBFObject::GetTextDataFromFile(u"/nonexistent/x.kvr", text, pages), 0);
}

TEST_F(DocumentTest, KoreanMessagesComeFromTheKoreanLibrary) {
    // Replaces the English library from SetUp before the open, since the message text is looked up
    // in the active library.
    res::SetActive(res::ResourceLibrary::Load("Resource2DKOR"));
    BookFile file(kf::FindVariant("wrong_marker_byte")->make());
    Messages messages;
    int result = 0;
    Opened(file.path(), messages, &result);
    ASSERT_EQ(messages.seen.size(), 1u);
    // The expected text is taken from the library itself, so rewording it does not break the test.
    // If string 61450 were absent, value() would throw and fail the test.
    EXPECT_EQ(messages.seen[0].text, res::ResourceLibrary::Load("Resource2DKOR")->String(61450).value());
}

TEST_F(DocumentTest, ContentsAndLinkTargetsFindTheirAnchors) {
    const kf::Book book = kf::SmallBook();
    BookFile file(book);
    Messages messages;
    int result = 0;
    auto doc = Opened(file.path(), messages, &result);
    ASSERT_EQ(result, 1);
    // Contents targets are stored with their terminating zero, anchor names without one.
    ASSERT_FALSE(doc->GetTOCInfo().empty());
    for (const tagTOCInfo& entry : doc->GetTOCInfo()) {
        SCOPED_TRACE(platform::Utf16ToUtf8(entry.target));
        ASSERT_EQ(entry.target.back(), u'\0');  // the record keeps its stored bytes
        // The target is passed with its zero still attached, so the lookup has to match it against
        // a name without one.
        const tagAnchorInfo* anchor = doc->FindAnchor(entry.target);
        ASSERT_NE(anchor, nullptr);
        // Compared directly, the two would differ by the terminating zero, so both go through
        // StoredName first.
        EXPECT_EQ(std::u16string(StoredName(anchor->name)), std::u16string(StoredName(entry.target)));
    }
    const tagAnchorInfo* three = doc->FindAnchor(doc->GetLinkInfo()[1].target);
    ASSERT_NE(three, nullptr);
    // Pages count from 0 here, so this is the third page.
    EXPECT_EQ(three->page, 2);
    EXPECT_EQ(doc->FindAnchor(u"page-9"), nullptr);
    EXPECT_EQ(doc->FindAnchor(u"page-"), nullptr);  // a prefix is no match
}

TEST_F(DocumentTest, SpecialFilesNamedLikeABookFailAtOnce) {
    // A FIFO with no writer, a device and a folder, each under a book's name. Every road that
    // opens a book by name is tried in a child, so a road that blocks fails the test instead
    // of hanging it.
    kf::TempDir dir;
    const std::string fifo = dir.path() + "/x.kvr", device = dir.path() + "/dev.kvr",
                      folder = dir.path() + "/folder.kvr";
    // Opening a FIFO for reading normally blocks until a writer appears. Mode 0600 lets the owner
    // open it, so permissions are not what stops the attempt.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Reading /dev/zero never reaches an end, so a road that reads until end of file would not
    // return.
    ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    BookFile good(kf::SmallBook());
    for (const std::string& path : {fifo, device, folder}) {
        SCOPED_TRACE(path);
        // Each road returns its own number on failure, so the result names the culprit: 3, for
        // example, means the static text read accepted the special file.
        const int result = doclib_test::RunInChild(
            [&] {
                Messages messages;
                int opened = -1;
                auto doc = Opened(path, messages, &opened);
                // The size is tested before seen[0] is read, so an empty list returns 1 and is
                // never indexed.
                if (opened != 0 || messages.seen.size() != 1 || messages.seen[0].stringId != 61450u) return 1;
                const std::u16string path16 = platform::Utf8ToUtf16(path);
                std::u16string xml;
                std::vector<uint8_t> text;
                int pages = 0;
                if (CLBFObject::GetMetaDataFromFile(path16, xml) != 0) return 2;
                if (CLBFObject::GetTextDataFromFile(path16, text, pages) != 0) return 3;
                // The writers and media extraction of a sound book pointed at it.
                auto book = Opened(good.path(), messages, &opened);
                // Makes sure the sound book really opened, so that a 0 from the two writers below
                // comes from the target path and not from a failed open.
                if (opened != 1) return 4;
                if (book->SaveAnnotation({}, {}, {}, {}, {}, path.c_str()) != 0) return 5;
                if (book->ResetTimeInfo(path.c_str()) != 0) return 6;
                return 0;
            },
            5000);
        EXPECT_EQ(result, 0);  // -1: a road waited on the special file
    }
}
