// The background loaders: reflow text extraction against fixture text layers (whole, damaged
// and cut short), the thumbnail partition rule, and the loaders' jobs on real books.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "doclib/data_loader.h"
#include "doclib/doc_loader.h"
#include "doclib/lbf_object.h"
#include "doclib/lbf_page.h"
#include "doclib/page_decoder.h"
#include "doclib/services.h"
#include "doclib/tests/test_support.h"
#include "doclib/text_extract.h"
#include "doclib/thumbnail_loader.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/variants.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace loader_tests {

using doclib_test::BookFile;
namespace kf = kvrfixture;

using doclib_test::WaitFor;

namespace {

std::string ReadLog() {
    std::ifstream in(platform::JoinPath(platform::StateDir(), kLibraryLogName));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

kf::TextObject Obj(uint8_t flags, char16_t code, int16_t x, int16_t y, int16_t w, int16_t h,
                   uint8_t size = 10) {
    kf::TextObject o;
    o.flags = flags;
    o.code = code;
    o.x = x;
    o.y = y;
    o.width = w;
    o.height = h;
    o.font_size = size;
    return o;
}

// Extraction over an inflated layer for pages of the given sizes.
struct Extracted {
    std::vector<tagTEXT_PAGEOBJECT> pages;
    std::vector<tagTEXT_OBJDATA*> objects;
    doclib::TextExtractResult result;
    Extracted(const std::vector<uint8_t>& data, std::vector<tagSIZE> sizes,
              const std::vector<tagMultimediaInfo>* media = nullptr,
              const std::vector<tagLinkInfo>* links = nullptr) {
        doclib::TextExtractInput in;
        in.data = data.data();
        in.size = data.size();
        in.pageCount = static_cast<int>(sizes.size());
        in.pageSize = [sizes](int p) { return sizes.at(static_cast<size_t>(p)); };
        in.media = media;
        in.links = links;
        result = doclib::ExtractReflowText(in, pages, objects);
    }
};

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    out.resize(size);
    return out;
}

}  // namespace

// A record numbered 3 while index 1 is read: index 1 has no text and the same record is read
// again for index 2. Line breaks become kind 5 and widen nothing; boxes are scaled to page 0.
TEST(TextExtract, RecordsFlagsBoxesAndScaling) {
    kf::TextLayer layer;
    kf::TextPage first;
    first.page_number = 1;
    first.blocks.push_back(kf::MakeTextBlock(u"ab\ncd", 10, 20, 8, 14, 12));
    layer.pages.push_back(first);
    kf::TextPage third;
    third.page_number = 3;
    kf::TextBlock block;
    block.objects = {Obj(1, u'x', 40, 50, 20, 30, 9), Obj(2, 0, 100, 120, 60, 40),
                     Obj(1, u'y', 0, 0, 0, 10), Obj(1, 0, 5, 5, 10, 10)};
    third.blocks.push_back(block);
    layer.pages.push_back(third);
    // Page 2 is twice page 0's size: its boxes are halved in page-0 units.
    const Extracted e(kf::InflatedTextLayer(layer), {{200, 300}, {400, 600}, {400, 600}});
    ASSERT_EQ(e.result.outcome, doclib::TextExtractResult::kDone);

    ASSERT_EQ(e.pages.size(), 3u);
    EXPECT_EQ(e.pages[1].blockCount, 0);  // the record numbered 3 is not page index 1's
    EXPECT_TRUE(e.pages[1].blocks.empty());
    EXPECT_EQ(e.pages[1].right, 0);
    ASSERT_EQ(e.pages[2].blockCount, 1);  // ... but page index 2's

    const tagTEXT_BLOCK& b0 = e.pages[0].blocks.at(0);
    ASSERT_EQ(b0.objectCount, 5);
    EXPECT_EQ(+b0.objects[2].code, 10);  // packed fields are read by value
    EXPECT_EQ(+b0.objects[2].flags & 0x07, 5);  // a line break, outside every box
    EXPECT_EQ(+b0.objects[0].flags, 1);
    // "ab" then "cd" on the next line: the break (at x 26) would have widened the box to 34.
    EXPECT_EQ(b0.left, 10);
    EXPECT_EQ(b0.right, 26);
    EXPECT_EQ(b0.top, 20);
    EXPECT_EQ(b0.bottom, 20 + 21 + 14);
    EXPECT_EQ(e.pages[0].left, 10);
    EXPECT_EQ(e.pages[0].right, 26);
    EXPECT_EQ(e.pages[0].scaledRight, 26);  // page 0 scales by 1

    const tagTEXT_PAGEOBJECT& p2 = e.pages[2];
    const tagTEXT_BLOCK& b2 = p2.blocks.at(0);
    EXPECT_EQ(b2.pageIndex, 2);
    EXPECT_EQ(+b2.objects[0].scaledX, 20);
    EXPECT_EQ(+b2.objects[0].scaledWidth, 10);
    EXPECT_EQ(+b2.objects[0].pageIndex, 2);
    EXPECT_EQ(+b2.objects[2].flags & 0x07, 4);  // no width: an empty object
    EXPECT_EQ(+b2.objects[3].flags & 0x07, 4);  // a character with code 0
    EXPECT_EQ(+b2.objects[2].scaledHeight, 0);
    EXPECT_EQ(p2.left, 40);
    EXPECT_EQ(p2.top, 50);
    EXPECT_EQ(p2.right, 160);
    EXPECT_EQ(p2.bottom, 160);
    EXPECT_EQ(p2.scaledLeft, 20);
    EXPECT_EQ(p2.scaledRight, 80);
    EXPECT_EQ(p2.scaledBottom, 80);
    EXPECT_EQ(b2.scaledTop, 25);

    // Every object in reading order, empty ones too; counts of those with an extent.
    ASSERT_EQ(e.objects.size(), 9u);
    EXPECT_EQ(e.objects[0], &b0.objects[0]);
    EXPECT_EQ(e.objects[8], &b2.objects[3]);
    EXPECT_EQ(e.result.characters, 5);  // a, b, c, d, x
    EXPECT_EQ(e.result.objects, 6);     // and the figure
    EXPECT_EQ(e.result.smallestSize, 9);
    EXPECT_TRUE(e.result.reflowContent);
}

// A stored break (kind 5) whatever its character: a plain line break, in no box and no count.
TEST(TextExtract, StoredBreaksAreLineBreaks) {
    kf::TextLayer layer;
    kf::TextPage page;
    page.page_number = 1;
    kf::TextBlock block;
    block.objects = {Obj(1, u'a', 0, 0, 10, 10, 10), Obj(5, u'Q', 300, 300, 50, 50, 12),
                     Obj(0x15, u'R', 200, 200, 10, 10, 12), Obj(5, 10, 400, 400, 5, 5, 12)};
    page.blocks.push_back(block);
    layer.pages.push_back(page);
    const Extracted e(kf::InflatedTextLayer(layer), {{500, 500}});
    ASSERT_EQ(e.result.outcome, doclib::TextExtractResult::kDone);
    const tagTEXT_BLOCK& b = e.pages.at(0).blocks.at(0);
    for (int i : {1, 2, 3}) {
        EXPECT_EQ(+b.objects[i].code, 10) << i;
        EXPECT_EQ(+b.objects[i].flags & 0x07, 5) << i;
    }
    EXPECT_EQ(+b.objects[2].flags & 0x10, 0x10);  // still kept out of reflow
    EXPECT_EQ(b.right, 10);
    EXPECT_EQ(b.bottom, 10);
    EXPECT_EQ(e.result.characters, 1);
    EXPECT_EQ(e.result.objects, 1);
    EXPECT_EQ(e.result.smallestSize, 10);
}

TEST(TextExtract, ExcludedObjectsAndWidening) {
    kf::TextLayer layer;
    kf::TextPage only;
    only.page_number = 1;
    kf::TextBlock block;
    block.objects = {Obj(0x11, u'q', 30, 30, 10, 10, 4), Obj(0x12, 0, 50, 60, 10, 10)};
    only.blocks.push_back(block);
    layer.pages.push_back(only);
    kf::TextPage empty;
    empty.page_number = 2;  // a record with no blocks
    layer.pages.push_back(empty);
    std::vector<tagMultimediaInfo> media(1);
    media[0].page = 0;
    media[0].x = 150;
    media[0].y = 5;
    media[0].width = 100;  // runs past the page's width of 200
    media[0].height = 10;
    std::vector<tagLinkInfo> links(2);
    links[0].page = 1;
    links[0].x = -5;  // a negative x keeps the left edge
    links[0].y = 10;
    links[0].width = 20;
    links[0].height = 400;
    links[1].page = 7;  // not in the document
    links[1].width = links[1].height = 5;
    const Extracted e(kf::InflatedTextLayer(layer), {{200, 300}, {200, 300}}, &media, &links);
    ASSERT_EQ(e.result.outcome, doclib::TextExtractResult::kDone);

    // Only objects kept out of the page box: the page box is the whole page.
    const tagTEXT_PAGEOBJECT& p0 = e.pages[0];
    EXPECT_EQ(p0.left, 0);
    EXPECT_EQ(p0.top, 0);
    EXPECT_EQ(p0.right, 200);
    EXPECT_EQ(p0.bottom, 300);
    const tagTEXT_BLOCK& b = p0.blocks.at(0);
    EXPECT_EQ(b.hasExcluded, 1);
    EXPECT_EQ(b.left, 30);
    EXPECT_EQ(b.right, 60);
    EXPECT_EQ(e.result.smallestSize, 2147483647);  // excluded characters do not count
    // The media rectangle widens the scaled box up to the page's width.
    EXPECT_EQ(p0.scaledTop, 0);
    EXPECT_EQ(p0.scaledRight, 200);

    const tagTEXT_PAGEOBJECT& p1 = e.pages[1];
    EXPECT_EQ(p1.blockCount, 0);
    EXPECT_EQ(p1.right, 200);  // page 0's size
    EXPECT_EQ(p1.left, 0);
    EXPECT_EQ(p1.scaledBottom, 300);  // the link is cut at the page's height
}

// A layer whose records run past their data gives no text at all; one that ends at a record
// boundary leaves the remaining pages without text.
TEST(TextExtract, CutLayers) {
    kf::TextLayer layer;
    kf::TextPage a;
    a.page_number = 1;
    a.blocks.push_back(kf::MakeTextBlock(u"Hello", 0, 0, 8, 14, 10));
    layer.pages.push_back(a);
    kf::TextPage b = a;
    b.page_number = 2;
    layer.pages.push_back(b);
    const std::vector<uint8_t> whole = kf::InflatedTextLayer(layer);
    const size_t firstPage = 2 + 2 + 2 + 5 * 17;
    ASSERT_EQ(whole.size(), 2 * firstPage);
    const std::vector<tagSIZE> sizes = {{100, 100}, {100, 100}, {100, 100}};

    for (size_t cut : {size_t{1}, size_t{3}, size_t{5}, size_t{6 + 17 * 2 + 4}, firstPage + 1,
                       whole.size() - 1}) {
        std::vector<uint8_t> data(whole.begin(), whole.begin() + static_cast<long>(cut));
        const Extracted e(data, sizes);
        EXPECT_EQ(e.result.outcome, doclib::TextExtractResult::kTruncated) << cut;
        EXPECT_TRUE(e.objects.empty()) << cut;
        for (const auto& page : e.pages)
            EXPECT_TRUE(page.blocks.empty() && page.blockCount == 0) << cut;
    }
    std::vector<uint8_t> data(whole.begin(), whole.begin() + static_cast<long>(firstPage));
    const Extracted e(data, sizes);
    EXPECT_EQ(e.result.outcome, doclib::TextExtractResult::kDone);
    EXPECT_EQ(e.pages[0].blockCount, 1);
    EXPECT_EQ(e.pages[1].blockCount, 0);
    EXPECT_EQ(e.objects.size(), 5u);

    // An object count with the top bit set is a large count, not a negative one.
    const std::vector<uint8_t> big = {1, 0, 1, 0, 0x01, 0x80, 1, 2, 3};
    const Extracted large(big, sizes);
    EXPECT_EQ(large.result.outcome, doclib::TextExtractResult::kTruncated);
}

TEST(TextExtract, ZeroPageSizesScaleByOne) {
    kf::TextLayer layer;
    kf::TextPage a;
    a.page_number = 2;
    a.blocks.push_back(kf::MakeTextBlock(u"Hi", 10, 10, 8, 14, 10));
    layer.pages.push_back(a);
    const Extracted e(kf::InflatedTextLayer(layer), {{0, 0}, {0, 0}});
    ASSERT_EQ(e.result.outcome, doclib::TextExtractResult::kDone);
    EXPECT_EQ(+e.pages[1].blocks.at(0).objects[1].scaledX, 18);
    EXPECT_EQ(e.pages[1].right, 26);
}

TEST(TextExtract, InflateBounds) {
    std::vector<uint8_t> raw(50000);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> packed = Deflate(raw);
    std::vector<uint8_t> out;
    struct Case {
        uint32_t said;
        bool inflates;
    } cases[] = {
        {50000, true},       {30000, true},  // too small: tried again at twice the size
        {20000, false},                      // twice is still too small
        {0xFFFFFFFFu, true},                 // a huge figure is capped by what the bytes can give
        {0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(doclib::InflateTextLayer(packed, c.said, out), c.inflates) << c.said;
        if (c.inflates) {
            EXPECT_EQ(out, raw) << c.said;
        }
    }
    std::vector<uint8_t> corrupt = packed;
    corrupt[2] = 0xFF;
    bool tooLarge = true;
    EXPECT_FALSE(doclib::InflateTextLayer(corrupt, 50000, out, &tooLarge));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(tooLarge);  // broken, not too large

    // The absolute limit: a layer larger than it is not taken, whatever size is said.
    struct Limited {
        uint32_t said;
        uint64_t limit;
        bool inflates;
    } limited[] = {
        {50000, 50000, true},
        {50000, 49999, false},
        {30000, 40000, false},       // tried at the limit, and still more came
        {0xFFFFFFFFu, 40000, false},  // refused before anything is inflated
    };
    for (const Limited& c : limited) {
        SCOPED_TRACE(std::to_string(c.said) + " " + std::to_string(c.limit));
        EXPECT_EQ(doclib::InflateTextLayer(packed, c.said, out, &tooLarge, c.limit), c.inflates);
        EXPECT_EQ(tooLarge, !c.inflates);
        EXPECT_EQ(out.size(), c.inflates ? raw.size() : 0u);
    }
}

// The partition rule with 100 pages and 10 thumbnails a partition.
TEST(ThumbnailPartitions, PositionsAndRanges) {
    const ThumbnailPartitions p = ThumbnailPartitions::WithPerPartition(100, 10);
    EXPECT_EQ(p.partitionCount, 10);
    EXPECT_EQ(p.pagesPerPartition, 10);
    EXPECT_EQ(p.pagesPerSixth, 1);
    struct Case {
        int page, partition, sixth, first, last;
    } cases[] = {
        {21, 3, 2, 20, 22}, {22, 3, 3, 20, 25}, {25, 3, 6, 23, 32},  {29, 3, 6, 23, 32},
        {0, 1, 1, 0, 2},    {10, 2, 1, 3, 12},  {99, 10, 6, 93, 99}, {150, 10, 6, 93, 99},
    };
    for (const Case& c : cases) {
        const auto pos = p.PositionOf(c.page);
        EXPECT_EQ(pos.partition, c.partition) << c.page;
        EXPECT_EQ(pos.sixth, c.sixth) << c.page;
        EXPECT_EQ(p.RangeFor(pos), std::make_pair(c.first, c.last)) << c.page;
    }
}

// T from the memory figure; small figures never make sixths of no page, and every page's
// range holds the page.
TEST(ThumbnailPartitions, MemoryFigures) {
    const int64_t file = 3 * 1024 * 1024;
    auto memoryFor = [&](int n, int t) {  // available bytes that give T = t
        return static_cast<int64_t>((65535.5 + file / 1024.0 - 30.0 * n + 2304.0 * t + 100.0) *
                                    1024.0);
    };
    EXPECT_EQ(ThumbnailPartitions::Compute(100, file, memoryFor(100, 10)).perPartition, 10);
    EXPECT_EQ(ThumbnailPartitions::Compute(100, file, 0).perPartition, 12);  // nothing free: 12
    EXPECT_EQ(ThumbnailPartitions::Compute(100, file, int64_t{64} << 30).partitionCount, 1);
    for (int n : {1, 5, 6, 7, 13, 100, 1000})
        for (int t : {1, 2, 3, 5, 6, 7, 10, 12}) {
            const ThumbnailPartitions p = ThumbnailPartitions::Compute(n, file, memoryFor(n, t));
            ASSERT_GE(p.pagesPerSixth, 1) << n << " " << t;
            for (int page = 0; page < n; ++page) {
                const auto [first, last] = p.RangeFor(p.PositionOf(page));
                ASSERT_LE(first, page) << n << " " << t << " " << page;
                ASSERT_GE(last, page) << n << " " << t << " " << page;
                ASSERT_GE(first, 0);
                ASSERT_LT(last, n);
            }
        }
}

namespace {

kf::Book PlainBook(int count) {
    kf::Book b;
    kf::Page page;
    page.djvu = kf::MakeDjvuPage(32, 40, kf::PageKind::kGrey, 5);
    page.thumbnail = kf::MakeDjvuPage(8, 10, kf::PageKind::kGrey, 5);
    page.width = 32;
    page.height = 40;
    b.pages.assign(static_cast<size_t>(count), page);
    return b;
}

struct Shared {
    explicit Shared(const kf::Book& book) : file(book) {
        doc->SetOpenPause(0);
        EXPECT_EQ(doc->Open(file.path().c_str()), 1);
        pages->Init(static_cast<unsigned>(doc->GetTotalPage()));
    }
    explicit Shared(const std::vector<uint8_t>& bytes) : file(bytes) {
        doc->SetOpenPause(0);
        EXPECT_EQ(doc->Open(file.path().c_str()), 1);
        pages->Init(static_cast<unsigned>(doc->GetTotalPage()));
    }
    ~Shared() { pages->Stop(1); }
    std::vector<int> Thumbnails() {
        std::vector<int> have;
        for (int p = 0; p < doc->GetTotalPage(); ++p) {
            int w, h;
            if (pages->GetThumbnailSize(static_cast<unsigned>(p), w, h)) have.push_back(p);
        }
        return have;
    }
    BookFile file;
    std::shared_ptr<CLBFObject> doc = std::make_shared<CLBFObject>(0);
    std::shared_ptr<CLBFPage> pages = std::make_shared<CLBFPage>();
};

std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int p = first; p <= last; ++p) v.push_back(p);
    return v;
}

}  // namespace

// The loader decodes exactly the pages of a position's range, and small memory figures give
// partitions of their own.
TEST(ThumbnailLoader, LoadsThePartitionAroundAPage) {
    Shared s(PlainBook(100));
    const int64_t file = s.doc->GetFileSize();
    const int64_t memory =
        static_cast<int64_t>((65535.5 + file / 1024.0 - 3000.0 + 2304.0 * 10 + 100.0) * 1024.0);
    CThumbnailLoader loader(s.doc, s.pages, memory);
    ASSERT_EQ(loader.Partitions().partitionCount, 10);

    loader.LoadThumbnail(21);
    ASSERT_TRUE(WaitFor([&] { return loader.RunningThreads() == 0; }));
    EXPECT_EQ(s.Thumbnails(), Range(20, 22));
    loader.LoadThumbnail(21);  // the same position starts nothing
    EXPECT_EQ(loader.RunningThreads(), 0);

    loader.LoadThumbnail(25);
    ASSERT_TRUE(WaitFor([&] { return loader.RunningThreads() == 0; }));
    EXPECT_EQ(s.Thumbnails(), Range(20, 32));
    loader.LoadThumbnail(100);  // past the last page
    EXPECT_EQ(loader.CurrentPosition().sixth, 6);

    // No memory at all: 12 thumbnails a partition, 8 partitions of 12 pages, sixths of 2.
    loader.SetFreeMemory(0);
    const ThumbnailPartitions p = loader.Partitions();
    EXPECT_EQ(p.partitionCount, 9);
    EXPECT_EQ(p.pagesPerPartition, 11);
    loader.LoadThumbnail(60);
    ASSERT_TRUE(WaitFor([&] { return loader.RunningThreads() == 0; }));
    const auto [first, last] = p.RangeFor(p.PositionOf(60));
    for (int page = first; page <= last; ++page) {
        int w, h;
        EXPECT_TRUE(s.pages->GetThumbnailSize(static_cast<unsigned>(page), w, h)) << page;
    }
}

// Paging through a book that is one partition moves between sixths whose ranges are the
// whole book: the loader that has the pages is not started again for each.
TEST(ThumbnailLoader, ASixthWithTheSameRangeStartsNoLoader) {
    Shared s(PlainBook(6));
    CThumbnailLoader loader(s.doc, s.pages, int64_t{8} << 30);
    ASSERT_EQ(loader.Partitions().partitionCount, 1);
    auto starts = [] {
        const std::string log = ReadLog();
        int n = 0;
        for (size_t at = log.find("CThumbnailLoader Start"); at != std::string::npos;
             at = log.find("CThumbnailLoader Start", at + 1))
            ++n;
        return n;
    };
    const int before = starts();
    loader.LoadThumbnail(0);
    ASSERT_TRUE(WaitFor([&] { return loader.RunningThreads() == 0; }));
    ASSERT_EQ(s.Thumbnails(), Range(0, 5));
    ASSERT_EQ(starts(), before + 1);
    for (int page : {2, 5, 1}) {
        loader.LoadThumbnail(page);
        ASSERT_TRUE(WaitFor([&] { return loader.RunningThreads() == 0; }));
        EXPECT_EQ(loader.CurrentPosition(), loader.Partitions().PositionOf(page)) << page;
    }
    EXPECT_EQ(starts(), before + 1);
    EXPECT_EQ(s.Thumbnails(), Range(0, 5));
}

// A damaged thumbnail is logged and skipped; the others of the partition still come.
TEST(ThumbnailLoader, DamagedThumbnailIsSkipped) {
    kf::Book book = PlainBook(5);
    book.pages[2].thumbnail = kf::Bytes(300, 0x41);
    Shared s(book);
    CThumbnailLoader loader(s.doc, s.pages);
    loader.LoadThumbnail(0);
    ASSERT_TRUE(WaitFor([&] { return loader.RunningThreads() == 0; }));
    EXPECT_EQ(s.Thumbnails(), (std::vector<int>{0, 1, 3, 4}));
    EXPECT_NE(ReadLog().find("low res img err.(2)"), std::string::npos);
}

// Documents of every page in the background; a page whose bytes are not DjVu fails alone.
TEST(DocLoaders, LoadAllAndOnDemand) {
    kf::Book book = PlainBook(6);
    book.pages[3].djvu = kf::Bytes(500, 0x33);
    Shared s(book);
    {
        CDjVuDocLoader loader(s.doc, s.pages);
        EXPECT_TRUE(loader.IsFinished());
        ASSERT_EQ(loader.Start(6), 1);
        ASSERT_TRUE(WaitFor([&] { return loader.IsFinished(); }));
        for (int p = 0; p < 6; ++p)
            EXPECT_EQ(s.pages->GetDocStatus(static_cast<unsigned>(p)),
                      p == 3 ? DOC_FAILED : DOC_LOADED);
        EXPECT_EQ(loader.LoadDoc(0), DOC_LOADED);  // claimed already: its status
        EXPECT_NE(ReadLog().find("DjVuDOC를 얻어오는데 오류가 발생했습니다.(3)"),
                  std::string::npos);
    }
    Shared t(PlainBook(3));
    InstantDocLoader instant(t.doc, t.pages);
    EXPECT_EQ(instant.Request(1), InstantDocLoader::kStarted);
    ASSERT_TRUE(instant.WaitIdle(10000));
    EXPECT_EQ(t.pages->GetDocStatus(1), DOC_LOADED);
    EXPECT_EQ(instant.Request(1), InstantDocLoader::kLoadedOrLoading);  // nothing to start
    ASSERT_EQ(t.pages->CheckAndChangeDocStatus(0, DOC_NONE, DOC_LOADING), 1);  // another loader's
    EXPECT_EQ(instant.Request(0), InstantDocLoader::kLoadedOrLoading);
    EXPECT_EQ(instant.Request(7), 0);  // not a page
    t.pages->Stop(0);
    EXPECT_EQ(instant.Request(2), 0);
    EXPECT_EQ(instant.RunningRequests(), 0);
}

// The three jobs on the small book: reflow text, covers with their callbacks, textures.
TEST(DataLoader, Jobs) {
    Shared s(kf::SmallBook());
    auto decoder = std::make_shared<CPageDecoder>(s.doc.get(), s.pages.get());
    struct Calls {
        std::mutex mutex;
        std::vector<std::pair<int, int>> seen;
        static void Record(void* user, int page, int status) {
            auto* c = static_cast<Calls*>(user);
            std::lock_guard lock(c->mutex);
            c->seen.emplace_back(page, status);
        }
    } calls;
    decoder->SetCallback(&Calls::Record, &calls);
    Dataloader loader(s.doc, s.pages);
    loader.SetPageDecoder(decoder);
    for (int job : {Dataloader::kText, Dataloader::kCovers, Dataloader::kTextures})
        loader.Request(job);
    for (int job : {Dataloader::kText, Dataloader::kCovers, Dataloader::kTextures})
        ASSERT_TRUE(loader.Wait(job, 20000));

    EXPECT_EQ(s.pages->IsAvailableReflowView(), 1);
    EXPECT_EQ(s.pages->GetDefaultTextMinSize(), 10);
    {
        CLBFPage::TextLock text = s.pages->LockTextData();
        ASSERT_EQ(text.Pages().size(), 3u);
        EXPECT_EQ(text.Pages()[0].blockCount, 1);
        EXPECT_EQ(text.Pages()[1].blockCount, 0);  // the record numbered 3 waits for page index 2
        EXPECT_EQ(text.Pages()[2].blockCount, 1);
        EXPECT_EQ(text.Objects().size(), 3u + 11u);
        // "One" starts at (4, 4); the media item at (2, 3) and the link at (1, 2) on page 0
        // widen its scaled box.
        EXPECT_EQ(text.Pages()[0].left, 4);
        EXPECT_EQ(text.Pages()[0].scaledLeft, 1);
        EXPECT_EQ(text.Pages()[0].scaledTop, 2);
    }

    // Covers 0 and 1 have bytes: cover 0 is followed with position -1 callbacks; the back
    // position of a 3-page book is 3.
    EXPECT_TRUE(s.pages->GetCoverImage(0, nullptr, 0));
    EXPECT_TRUE(s.pages->GetCoverImage(1, nullptr, 0));
    EXPECT_FALSE(s.pages->GetCoverImage(3, nullptr, 0));
    {
        std::lock_guard lock(calls.mutex);
        EXPECT_NE(std::count(calls.seen.begin(), calls.seen.end(), std::make_pair(-1, 0)), 0);
        EXPECT_NE(std::count(calls.seen.begin(), calls.seen.end(), std::make_pair(3, 0)), 0);
    }
    // Textures 0 and 4 are decoded and their stored bytes freed.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(s.doc->GetFrustumTextureImage(i) != nullptr, i == 0 || i == 4) << i;
    const uint8_t* bytes = nullptr;
    int size = -1;
    EXPECT_EQ(s.doc->GetFrustumTextureImage(0, bytes, size), 1);
    EXPECT_EQ(size, 0);
    decoder->SetCallback(nullptr, nullptr);
}

namespace {

// The process's peak resident memory (VmHWM) in bytes, -1 when unknown.
int64_t PeakResident() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
}

// Makes the present resident memory the peak; false where the system cannot.
bool ResetPeakResident() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace

// A text layer and metadata that inflate far beyond any real book's: the book opens without
// them, the log names each cap, and the reader's memory does not take the bombs in.
TEST(DataLoader, InflationBombsAreLeftOutWithinTheirCaps) {
    std::unique_ptr<Shared> s;
    {
        kf::Book book = kf::SmallBook();
        ASSERT_TRUE(book.text.has_value());
        book.text->filler = size_t{256} << 20;
        book.metadata_xml = "<m><dc:title>" + std::string(size_t{96} << 20, 'x') + "</dc:title></m>";
        s = std::make_unique<Shared>(book);
    }  // the fixture's own copies go before the reader is measured
    ASSERT_EQ(s->doc->GetTotalPage(), 3);
    const bool measured = ResetPeakResident();
    const int64_t before = PeakResident();

    std::u16string xml;
    EXPECT_EQ(s->doc->GetXmlMetaData(xml), 0);
    EXPECT_TRUE(xml.empty());
    Dataloader loader(s->doc, s->pages);
    loader.Request(Dataloader::kText);
    ASSERT_TRUE(loader.Wait(Dataloader::kText, 60000));
    EXPECT_EQ(s->pages->IsAvailableReflowView(), 0);
    EXPECT_TRUE(s->pages->LockTextData().Objects().empty());
    const std::string log = ReadLog();
    EXPECT_NE(log.find("the text layer inflates beyond 67108864 bytes"), std::string::npos);
    EXPECT_NE(log.find("the metadata inflates beyond 33554432 bytes"), std::string::npos);
    if (measured && before > 0) {
        EXPECT_LT(PeakResident() - before, int64_t{32} << 20) << "the peak grew by " << (PeakResident() - before);
    }
    // The rest of the book is there.
    std::vector<uint8_t> page;
    EXPECT_EQ(s->doc->GetImageFromFile(0, page, 0), 1);
}

// A text layer that does not inflate leaves the text table empty and says so in the log.
TEST(DataLoader, CorruptTextLayer) {
    const kf::Variant* v = kf::FindVariant("text_zlib_corrupt");
    ASSERT_NE(v, nullptr);
    Shared s(v->make());
    Dataloader loader(s.doc, s.pages);
    loader.Request(Dataloader::kText);
    ASSERT_TRUE(loader.Wait(Dataloader::kText, 20000));
    EXPECT_EQ(s.pages->IsAvailableReflowView(), 0);
    CLBFPage::TextLock text = s.pages->LockTextData();
    for (const auto& page : text.Pages()) EXPECT_EQ(page.blockCount, 0);
    EXPECT_TRUE(text.Objects().empty());
    EXPECT_NE(ReadLog().find("the text layer does not inflate"), std::string::npos);
}

}  // namespace loader_tests
