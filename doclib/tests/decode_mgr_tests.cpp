// The decode manager on real books: the decode orders of every reading mode, the keep window,
// the substitute pictures, the synchronous decodes, pages that do not decode, and a close in
// the middle of decoding with several threads at work.
#include <atomic>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "doclib/data_loader.h"
#include "doclib/decode_mgr.h"
#include "doclib/djvu_probe.h"
#include "doclib/djvu_convert.h"
#include "doclib/doc_loader.h"
#include "doclib/lbf_object.h"
#include "doclib/lbf_page.h"
#include "doclib/tests/test_support.h"
#include "doclib/thumbnail_loader.h"
#include "platform/clock.h"
#include "platform/ui_call.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/variants.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace decode_mgr_tests {

using doclib_test::BookFile;
namespace kf = kvrfixture;

using doclib_test::WaitFor;

namespace {

// The decode callback's reports, in order.
struct Reports {
    std::mutex mutex;
    std::vector<std::pair<int, int>> seen;
    static void Record(void* user, int page, int status) {
        auto* r = static_cast<Reports*>(user);
        std::lock_guard lock(r->mutex);
        r->seen.emplace_back(page, status);
    }
    std::vector<int> Decoded() {
        std::lock_guard lock(mutex);
        std::vector<int> pages;
        for (auto [page, status] : seen)
            if (status == 1) pages.push_back(page);
        return pages;
    }
    void Clear() {
        std::lock_guard lock(mutex);
        seen.clear();
    }
};

kf::Page SmallPage(kf::PageKind kind = kf::PageKind::kGrey) {
    kf::Page page;
    page.djvu = kf::MakeDjvuPage(32, 40, kind, 5);
    page.thumbnail = kf::MakeDjvuPage(8, 10, kind, 5);
    page.width = 32;
    page.height = 40;
    return page;
}

kf::Book PlainBook(int count, bool rightToLeft = false) {
    kf::Book b;
    b.pages.assign(static_cast<size_t>(count), SmallPage());
    b.default_view.present = 1;
    b.default_view.reversal = rightToLeft ? 1 : 0;
    return b;
}

CDecodeMgr::Settings ShortBounds() {
    CDecodeMgr::Settings s;
    s.loadPageWaitMs = 5000;
    s.decodeTimeoutMs = 20000;
    s.syncDecodeTimeoutMs = 20000;
    return s;
}

// An open book with its manager, torn down as the reader does it: pages stopped, manager,
// then pages and document.
struct Reader {
    explicit Reader(const kf::Book& book, CDecodeMgr::Settings settings = ShortBounds())
        : file(book) {
        Open(settings);
    }
    explicit Reader(const std::vector<uint8_t>& bytes,
                    CDecodeMgr::Settings settings = ShortBounds())
        : file(bytes) {
        Open(settings);
    }
    void Open(const CDecodeMgr::Settings& settings) {
        doc->SetOpenPause(0);
        EXPECT_EQ(doc->Open(file.path().c_str()), 1);
        pages->Init(static_cast<unsigned>(doc->GetTotalPage()));
        mgr = std::make_unique<CDecodeMgr>(doc, pages, settings);
        mgr->SetDecodeCallback(&Reports::Record, &reports);
    }
    ~Reader() {
        pages->Stop(1);
        mgr.reset();
    }
    void LoadAllDocuments() {
        mgr->LoadDjvuDoc();
        ASSERT_TRUE(WaitFor([&] { return mgr->GetDocLoader().IsFinished(); }));
    }
    // Waits for `count` decoded reports and for the page-loading thread to finish the request.
    std::vector<int> Decoded(size_t count) {
        EXPECT_TRUE(WaitFor([&] { return reports.Decoded().size() >= count; }))
            << reports.Decoded().size();
        EXPECT_TRUE(WaitFor([&] { return !mgr->IsBusy(); }));
        return reports.Decoded();
    }
    BookFile file;
    std::shared_ptr<CLBFObject> doc = std::make_shared<CLBFObject>(0);
    std::shared_ptr<CLBFPage> pages = std::make_shared<CLBFPage>();
    Reports reports;
    std::unique_ptr<CDecodeMgr> mgr;
};

int Width(const gfx::Picture& picture) {
    int w = 0, h = 0;
    GetPictureSize(picture, w, h);
    return w;
}

}  // namespace

TEST(DecodeMgr, DecodeOrders) {
    struct Case {
        const char* what;
        int pages;
        bool rightToLeft;
        int page;
        unsigned mode;
        std::vector<int> order;
    } cases[] = {
        {"spread, mode 3", 24, false, 10, 3, {10, 9, 11}},
        {"mode 2", 24, true, 10, 2, {10, 9, 11}},
        {"left to right, mode 1", 24, false, 10, 1, {10, 9, 11, 12, 8}},
        // A right-to-left book keeps its pages in reading order: ahead is forward, and the
        // page asked for is the book's own, whatever the count.
        {"right to left, even count", 24, true, 10, 1, {10, 11, 12, 13, 9}},
        {"right to left, mode 0", 24, true, 10, 0, {10, 11, 12, 13, 9}},
        {"right to left, 7 pages: page 0 stays page 0", 7, true, 0, 1, {0, 1, 2, 3}},
        {"right to left, 7 pages: the last page", 7, true, 6, 1, {6, 5}},
        {"first page", 24, false, 0, 1, {0, 1, 2}},
        {"an unknown mode decodes nothing", 24, false, 3, 11, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reader r(PlainBook(c.pages, c.rightToLeft));
        r.LoadAllDocuments();
        r.mgr->LoadPage(c.page, c.mode, 0);
        if (c.order.empty()) {
            // Nothing to wait for: an unknown mode ends the request at once.
            ASSERT_TRUE(WaitFor([&] { return !r.mgr->IsBusy(); }));
            platform::SleepMs(50);
        }
        EXPECT_EQ(r.Decoded(c.order.size()), c.order);
    }
}

// A page list is decoded in its order, loading documents on demand, and the thumbnails of the
// highest page's partition come first.
TEST(DecodeMgr, PageList) {
    Reader r(PlainBook(12));
    r.mgr->LoadPage(std::list<int>{3, 9, -1, 4}, 0);
    EXPECT_EQ(r.Decoded(3), (std::vector<int>{3, 9, 4}));
    const ThumbnailPartitions p = r.mgr->GetThumbnailLoader().Partitions();
    EXPECT_EQ(r.mgr->GetThumbnailLoader().CurrentPosition(), p.PositionOf(9));
    ASSERT_TRUE(WaitFor([&] { return r.mgr->GetThumbnailLoader().RunningThreads() == 0; }));
    int w, h;
    EXPECT_TRUE(r.pages->GetThumbnailSize(9, w, h));
}

// A listed page whose document another loader takes between the page-loading thread's look
// at it and the instant loader's own is decoded all the same, whether that loader has the
// document ready by then or is still building it.
TEST(DecodeMgr, AListedPageIsDecodedWhenAnotherLoaderTakesItsDocumentMeanwhile) {
    for (const bool ready : {true, false}) {
        SCOPED_TRACE(ready ? "document ready" : "document being built");
        Reader r(PlainBook(6));
        struct Joined {
            std::thread thread;
            ~Joined() {
                if (thread.joinable()) thread.join();
            }
        } loader;  // the other loader, building page 2's document (ends before the book goes)
        r.mgr->SetStatusReadHook([&](int page) {
            if (page != 2) return;
            if (ready) {
                EXPECT_EQ(CDjVuDocLoader::LoadDoc(r.doc.get(), r.pages.get(), 2), DOC_LOADED);
                return;
            }
            // Claimed here as a loader claims it, and built on: the instant loader finds it loading.
            ASSERT_EQ(r.pages->CheckAndChangeDocStatus(2, DOC_NONE, DOC_LOADING), 1);
            loader.thread = std::thread([&] {
                std::vector<uint8_t> bytes;
                ASSERT_TRUE(r.doc->GetImageFromFile(2, bytes, 0));
                DjVuDocumentPtr doc = r.pages->GetDjVuContext()->OpenDocument(bytes.data(), bytes.size());
                ASSERT_TRUE(doc && doc->WaitInit(CDjVuDocLoader::kInitTimeoutMs));
                r.pages->SetDjVuDocument(2, doc);
            });
        });
        r.mgr->LoadPage(std::list<int>{2, 4}, 0);
        // Page 4 comes after page 2 in the list: once it is decoded, page 2 was decoded or dropped.
        ASSERT_TRUE(WaitFor([&] {
            const std::vector<int> decoded = r.reports.Decoded();
            return std::find(decoded.begin(), decoded.end(), 4) != decoded.end();
        }));
        EXPECT_TRUE(WaitFor([&] { return !r.mgr->IsBusy(); }));
        EXPECT_EQ(r.reports.Decoded(), (std::vector<int>{2, 4}));
    }
}

// A request for page 20 while page 12 decodes for an old request: 12 lies outside 17..22, its
// decode is stopped and its pictures freed, and decoding starts at 20.
TEST(DecodeMgr, KeepWindow) {
    kf::Book book = PlainBook(24);
    book.pages[12].djvu = kf::MakeDjvuPage(1800, 2400, kf::PageKind::kColour, 12);
    book.pages[12].width = 1800;
    book.pages[12].height = 2400;
    Reader r(book);
    r.LoadAllDocuments();
    // Page 14 decoded and drawn earlier: it lies outside the new window too.
    r.mgr->LoadPage(14, 3, 0);
    ASSERT_EQ(r.Decoded(3), (std::vector<int>{14, 13, 15}));
    int sub = -1;
    ASSERT_TRUE(r.mgr->GetImage(14, GRect(0, 0, 640, 800), 0, 1, sub, nullptr));
    ASSERT_EQ(sub, 0);
    r.reports.Clear();

    r.mgr->LoadPage(12, 3, 0);  // 12, 11, 13: 12 first
    ASSERT_TRUE(
        WaitFor([&] { return r.pages->GetDecodeStatus(12) & (1 | kDecodeRequested | 2); }, 20000));
    const bool caughtDecoding = !(r.pages->GetDecodeStatus(12) & 2);
    r.mgr->LoadPage(20, 3, 0);
    const std::vector<int> decoded = r.Decoded(3);
    ASSERT_GE(decoded.size(), 3u);
    EXPECT_EQ(std::vector<int>(decoded.end() - 3, decoded.end()), (std::vector<int>{20, 19, 21}));
    // The old request went no further than page 12.
    EXPECT_EQ(std::count(decoded.begin(), decoded.end(), 11), 0);
    EXPECT_EQ(std::count(decoded.begin(), decoded.end(), 13), 0);
    ASSERT_TRUE(WaitFor([&] { return r.pages->GetDecodeStatus(12) == kDecodeNotDecoded; }));
    EXPECT_FALSE(r.pages->GetDjVuImage(12));
    EXPECT_FALSE(r.pages->GetOldImage(12));
    EXPECT_EQ(r.pages->GetDecodeStatus(14), kDecodeNotDecoded);
    EXPECT_FALSE(r.pages->GetOldImage(14));
    if (caughtDecoding && r.pages->GetLastDecodeEnd(12) == 8) {
        EXPECT_EQ(std::count(decoded.begin(), decoded.end(), 12), 0);
    }
    // A page requested again decodes again.
    r.reports.Clear();
    r.mgr->LoadPage(std::list<int>{12}, 0);
    EXPECT_EQ(r.Decoded(1), std::vector<int>{12});
}

// Small rectangles always get the thumbnail; a page not decoded gets its substitute with the
// thumbnail lock held; a decoded page its own picture.
TEST(DecodeMgr, SubstitutePictures) {
    Reader r(PlainBook(4));
    r.mgr->LoadPage(std::list<int>{1}, 0);  // loads the thumbnails too
    ASSERT_EQ(r.Decoded(1), std::vector<int>{1});
    ASSERT_TRUE(WaitFor([&] { return r.mgr->GetThumbnailLoader().RunningThreads() == 0; }));
    r.pages->SetThumbnailImg(3, nullptr);  // a page without a thumbnail
    const int limit = r.doc->GetMaxLowResImgSize();

    struct Case {
        int page;
        GRect rect;
        int substitute;
        int width;  // of the picture; 0 for none
        bool locked;
    } cases[] = {
        {1, GRect(0, 0, limit - 1, limit - 1), 1, 8, true},  // decoded, but small: the thumbnail
        {0, GRect(0, 0, limit - 1, 100), 1, 8, true},
        {0, GRect(0, 0, 600, 750), 1, 8, true},     // not decoded: the thumbnail
        {1, GRect(0, 0, 600, 750), 0, 600, false},  // decoded: its own picture
        {3, GRect(0, 0, 600, 750), 1, 0, false},    // nothing to draw
        {9, GRect(0, 0, 600, 750), 0, 0, false},    // not a page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        int sub = -1;
        CLBFPage::PictureLock picture = r.mgr->GetImage(c.page, c.rect, 0, 1, sub, nullptr);
        EXPECT_EQ(sub, c.substitute);
        EXPECT_EQ(picture ? Width(*picture.Picture()) : 0, c.width);
        EXPECT_EQ(picture.HoldsLock(), c.locked);
    }
    // A picture handed out stays valid after the page lets it go.
    int sub = -1;
    CLBFPage::PictureLock kept = r.mgr->GetImage(1, GRect(0, 0, 600, 750), 0, 1, sub, nullptr);
    r.mgr->RemovePageImage(1);
    r.pages->DeleteImage(1);
    ASSERT_TRUE(kept);
    EXPECT_EQ(Width(*kept.Picture()), 600);
    // Not decoded any more: the substitute is the thumbnail again, and a part of the page comes
    // from the thumbnail.
    EXPECT_EQ(Width(*r.mgr->GetImage(1, GRect(0, 0, 600, 750), 0, 1, sub, nullptr).Picture()), 8);
    EXPECT_EQ(sub, 1);
    int isThumbnail = -1;
    gfx::Image part;
    PicturePtr partPicture;
    EXPECT_EQ(r.mgr->GetPartialImage(1, GRect(0, 0, 100, 50), GRect(0, 0, 400, 500), isThumbnail,
                                     &part, &partPicture),
              1);
    EXPECT_EQ(isThumbnail, 1);
    EXPECT_EQ(part.width(), 100);
    EXPECT_FALSE(partPicture);
}

// The synchronous decodes work on the caller's thread, apart from the picture cache.
TEST(DecodeMgr, SynchronousDecodes) {
    kf::Book book = kf::SmallBook();
    Reader r(book);
    int dpi = 0;
    gfx::Picture whole = r.mgr->GetDecodedImage(2, GRect(0, 0, 24, 32), dpi);
    EXPECT_EQ(Width(whole), 24);
    EXPECT_GT(dpi, 0);
    EXPECT_EQ(r.pages->GetDocStatus(2), DOC_LOADED);            // its document was built on the way
    EXPECT_EQ(r.pages->GetDecodeStatus(2), kDecodeNotDecoded);  // but the page is not decoded
    gfx::Image image = r.mgr->GetDecodedImage(0, GRect(0, 0, 0, 0));
    EXPECT_EQ(image.width(), 48);  // its own size
    gfx::Picture part;
    EXPECT_EQ(r.mgr->GetDecodedPartImg(1, GRect(0, 0, 10, 5), GRect(0, 0, 96, 128), &part), 1);
    EXPECT_EQ(Width(part), 10);
    EXPECT_EQ(r.mgr->GetDecodedImage(7, GRect(0, 0, 10, 10), &part), 0);
    int coverDpi = 0;
    EXPECT_EQ(r.mgr->GetDecodedCoverImage(0, &coverDpi).width(), 24);
    EXPECT_TRUE(r.mgr->GetDecodedCoverImage(5, nullptr).empty());  // no bytes

    tagSIZE size;
    EXPECT_EQ(r.mgr->GetPageSize(1, size, 0), 0);  // not decoded, no wait
    EXPECT_EQ(r.mgr->GetPageSize(1, size, 1), 1);
    EXPECT_EQ(size.cx, 48);
    EXPECT_EQ(size.cy, 64);
    EXPECT_EQ(r.mgr->GetPageSize(-1, size, 1), 0);
    EXPECT_EQ(size.cx, 0);

}

// Loading page 0 records its DPI from its image; until then the map answers 300.
TEST(DecodeMgr, LoadZeroPageRecordsTheDpi) {
    kf::Book book = kf::SmallBook();
    doclib::djvu::PageInfo info;
    auto context = doclib::djvu::Context::Create();
    ASSERT_TRUE(doclib::djvu::ProbePage(*context, book.pages[0].djvu.data(), book.pages[0].djvu.size(), info));
    ASSERT_NE(info.dpi, 300);  // so a recorded DPI differs from the default answer
    Reader r(book);
    EXPECT_EQ(r.pages->GetDPI(0), 300);
    r.mgr->LoadZeroPage();
    EXPECT_EQ(r.pages->GetDocStatus(0), DOC_LOADED);
    EXPECT_EQ(r.pages->GetDPI(0), info.dpi);
}

// A page whose bytes are not DjVu is skipped and the pages around it still decode, in page
// modes and in page lists; its synchronous decode gives nothing.
TEST(DecodeMgr, PageThatDoesNotDecode) {
    kf::Book book = PlainBook(5);
    book.pages[2].djvu = kf::Bytes(400, 0x55);
    {
        Reader r(book);
        r.mgr->LoadPage(std::list<int>{2, 1, 3}, 0);
        EXPECT_EQ(r.Decoded(2), (std::vector<int>{1, 3}));
        EXPECT_EQ(r.pages->GetDocStatus(2), DOC_FAILED);
        int dpi = 0;
        EXPECT_TRUE(r.mgr->GetDecodedImage(2, GRect(0, 0, 10, 10), dpi).empty());
        tagSIZE size;
        EXPECT_EQ(r.mgr->GetPageSize(2, size, 1), 0);
    }
    {
        Reader r(book);
        r.LoadAllDocuments();
        r.mgr->LoadPage(2, 1, 0);
        EXPECT_EQ(r.Decoded(4), (std::vector<int>{1, 3, 4, 0}));
        int sub = -1;
        r.mgr->GetImage(2, GRect(0, 0, 600, 750), 0, 1, sub, nullptr);
        EXPECT_EQ(sub, 1);
    }
}

// Closing while pages, documents, thumbnails and text are at work on several threads: the
// manager goes without stopping the pages first, then the pages and the document; every
// thread lets them go soon after, and nothing touches freed memory (the sanitizer build).
TEST(DecodeMgr, CloseInTheMiddle) {
    kf::Book book = PlainBook(16);
    for (int p : {3, 4, 5}) {
        book.pages[static_cast<size_t>(p)].djvu =
            kf::MakeDjvuPage(1200, 1600, kf::PageKind::kColour, 30 + p);
        book.pages[static_cast<size_t>(p)].width = 1200;
        book.pages[static_cast<size_t>(p)].height = 1600;
    }
    book.text = kf::TextLayer();
    for (uint16_t n = 1; n <= 16; ++n) {
        kf::TextPage page;
        page.page_number = n;
        page.blocks.push_back(kf::MakeTextBlock(u"Some words on a page\nand more", 4, 4, 6, 10, 9));
        book.text->pages.push_back(page);
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        BookFile file(book);
        auto doc = std::make_shared<CLBFObject>(0);
        doc->SetOpenPause(0);
        ASSERT_EQ(doc->Open(file.path().c_str()), 1);
        auto pages = std::make_shared<CLBFPage>();
        pages->Init(16);
        Reports reports;
        auto mgr = std::make_unique<CDecodeMgr>(doc, pages, ShortBounds());
        mgr->SetDecodeCallback(&Reports::Record, &reports);
        mgr->LoadDjvuDoc();
        mgr->LoadText();
        mgr->LoadCover();
        mgr->LoadFrustumTexture();
        mgr->LoadThumbnail(0);
        std::atomic<bool> go{true};
        std::vector<std::thread> users;
        users.emplace_back([&] {
            for (int i = 0; go; ++i) {
                mgr->LoadPage(3 + i % 3, 1, 0);
                platform::SleepMs(3);
            }
        });
        users.emplace_back([&] {
            for (int i = 0; go; ++i) mgr->LoadPage(std::list<int>{4, 5, 3, i % 16}, 0);
        });
        users.emplace_back([&] {
            for (int i = 0; go; ++i) {
                int sub = 0;
                CLBFPage::PictureLock picture =
                    mgr->GetImage(3 + i % 3, GRect(0, 0, 900, 1200), 0, 1, sub, nullptr);
                if (picture) {
                    EXPECT_GT(picture->size(), 40u);
                }
            }
        });
        users.emplace_back([&] {
            int dpi;
            while (go) mgr->GetDecodedImage(4, GRect(0, 0, 300, 400), dpi);
        });
        ASSERT_TRUE(WaitFor([&] { return pages->GetDecodingList().size() > 0; }, 20000));
        platform::SleepMs(20 * round);
        go = false;
        for (auto& t : users) t.join();
        const std::weak_ptr<CLBFPage> pagesGone = pages;
        const std::weak_ptr<CLBFObject> docGone = doc;
        if (round == 2) pages->Stop(1);  // the reader's own order once
        mgr.reset();
        pages.reset();
        doc.reset();
        EXPECT_TRUE(WaitFor([&] { return pagesGone.expired() && docGone.expired(); }, 30000));
    }
}

namespace {

// The offset of the body of the second chunk named `id` of a single-page DjVu file.
size_t SecondChunkBody(const kf::Bytes& bytes, const char* id) {
    size_t pos = 4 + 12;  // "AT&T", then FORM, its size and DJVU
    int seen = 0;
    while (pos + 8 <= bytes.size()) {
        const size_t size = (size_t{bytes[pos + 4]} << 24) | (size_t{bytes[pos + 5]} << 16) |
                            (size_t{bytes[pos + 6]} << 8) | bytes[pos + 7];
        if (std::equal(id, id + 4, bytes.begin() + static_cast<long>(pos)) && ++seen == 2)
            return pos + 8;
        pos += 8 + size + (size & 1);
    }
    return 0;
}

double MeanDiff(const gfx::Image& a, const gfx::Image& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int s = 0; s < 24; s += 8)
                sum += std::abs(int((a.pixel(x, y) >> s) & 0xFF) - int((b.pixel(x, y) >> s) & 0xFF));
    return sum / (3.0 * a.width() * a.height());
}

}  // namespace

// Print and export decode on the caller's thread: a page that decodes only in part gives what
// was decoded of it and says so; a blank page (its size and nothing to draw) is white at its
// size, on that road and on the background one.
TEST(DecodeMgr, PartlyDecodedAndBlankPages) {
    const kf::Bytes colour = kf::MakeDjvuPage(240, 320, kf::PageKind::kColour, 21);
    const size_t damaged = SecondChunkBody(colour, "BG44");
    ASSERT_GT(damaged, 0u);
    kf::Book book = PlainBook(4);
    for (int p : {1, 2}) {
        book.pages[static_cast<size_t>(p)].djvu = colour;
        book.pages[static_cast<size_t>(p)].width = 240;
        book.pages[static_cast<size_t>(p)].height = 320;
    }
    // Page 2's second slice of picture data is damaged: DjVuLibre decodes the first and fails.
    for (size_t i = damaged + 4; i < damaged + 300 && i < colour.size(); ++i) book.pages[2].djvu[i] ^= 0x5A;
    book.pages[3].djvu = kf::MakeBlankDjvuPage(300, 400, 150);
    ASSERT_EQ(book.pages[3].djvu.size(), 34u);  // as scanned books store a blank page
    book.pages[3].width = 300;
    book.pages[3].height = 400;
    Reader r(book);

    int incomplete = -1;
    const gfx::Image whole = r.mgr->GetDecodedImage(1, GRect(0, 0, 120, 160), &incomplete);
    ASSERT_EQ(whole.width(), 120);
    EXPECT_EQ(incomplete, 0);
    incomplete = -1;
    const gfx::Image part = r.mgr->GetDecodedImage(2, GRect(0, 0, 120, 160), &incomplete);
    ASSERT_EQ(part.width(), 120);
    EXPECT_EQ(incomplete, 1);
    EXPECT_LT(MeanDiff(part, whole), 25.0);  // the first slices of the same picture
    incomplete = -1;
    gfx::Picture partPicture;
    EXPECT_EQ(r.mgr->GetDecodedPartImg(2, GRect(0, 0, 60, 40), GRect(0, 0, 120, 160), &partPicture, &incomplete), 1);
    EXPECT_EQ(Width(partPicture), 60);
    EXPECT_EQ(incomplete, 1);

    int dpi = 0;
    incomplete = -1;
    const gfx::Picture blank = r.mgr->GetDecodedImage(3, GRect(0, 0, 300, 400), dpi, &incomplete);
    ASSERT_EQ(blank.size(), 40u + 4u * 300u * 400u);
    EXPECT_EQ(incomplete, 0);
    EXPECT_EQ(dpi, 150);
    auto white = [](const gfx::Picture& picture) {
        const auto* px = reinterpret_cast<const uint32_t*>(picture.data() + 40);
        return std::all_of(px, px + (picture.size() - 40) / 4, [](uint32_t v) { return v == 0x00FFFFFFu; });
    };
    EXPECT_TRUE(white(blank));
    const gfx::Image blankImage = r.mgr->GetDecodedImage(3, GRect());
    EXPECT_EQ(blankImage.width(), 300);
    EXPECT_EQ(blankImage.height(), 400);
    EXPECT_EQ(blankImage.pixel(150, 200), 0xFFFFFFFFu);

    // The background road: the blank page decodes and draws as a white page.
    r.mgr->LoadPage(std::list<int>{3}, 0);
    ASSERT_EQ(r.Decoded(1), std::vector<int>{3});
    int sub = -1;
    CLBFPage::PictureLock drawn = r.mgr->GetImage(3, GRect(0, 0, 600, 800), 0, 1, sub, nullptr);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(sub, 0);
    EXPECT_EQ(Width(*drawn.Picture()), 600);
    EXPECT_TRUE(white(*drawn.Picture()));
}

// A page turn to a page that is decoded returns at once, even while the page-loading thread
// is held in another page's decode.
TEST(DecodeMgr, LoadPageOfADecodedPageDoesNotWaitForAnotherDecode) {
    CDecodeMgr::Settings settings = ShortBounds();
    settings.loadPageWaitMs = 60000;
    Reader r(PlainBook(16), settings);
    r.LoadAllDocuments();
    r.mgr->LoadPage(9, 3, 0);
    ASSERT_EQ(r.Decoded(3), (std::vector<int>{9, 8, 10}));

    std::mutex gateMutex;
    std::condition_variable gateOpened;
    bool open = false;
    std::atomic<bool> held{false};
    r.mgr->GetPageDecoder().SetStartHook([&](int page) {
        if (page != 12) return;
        held = true;
        std::unique_lock lock(gateMutex);
        gateOpened.wait(lock, [&] { return open; });
    });
    auto openGate = [&] {
        {
            std::lock_guard lock(gateMutex);
            open = true;
        }
        gateOpened.notify_all();
    };
    r.mgr->LoadPage(11, 3, 0);  // 11, then 10 (decoded), then 12, which the gate holds
    if (!WaitFor([&] { return held.load(); })) {
        openGate();
        FAIL() << "page 12's decode never started";
    }
    std::atomic<bool> returned{false};
    std::thread turn([&] {
        r.mgr->LoadPage(10, 3, 0);
        returned = true;
    });
    const bool returnedWhileHeld = WaitFor([&] { return returned.load(); }, 5000);
    openGate();
    turn.join();
    EXPECT_TRUE(returnedWhileHeld);
    EXPECT_TRUE(held.load());
    // The held page still decodes once let go, and the new request is served after it.
    EXPECT_TRUE(WaitFor([&] { return (r.pages->GetDecodeStatus(12) & 2) != 0; }));
    EXPECT_TRUE(WaitFor([&] { return !r.mgr->IsBusy(); }));
    for (unsigned p : {9u, 10u, 11u}) EXPECT_TRUE(r.pages->GetDecodeStatus(p) & 2) << p;
}

// One DjVu context serves a document: the open measured its thumbnail in it and the pages
// decode in it. Closing the document leaves no folder behind in the work folder.
TEST(DecodeMgr, OneContextPerDocumentAndNoFolderLeft) {
    std::string folder;
    {
        Reader r(PlainBook(3));
        EXPECT_EQ(r.pages->GetDjVuContext(), r.doc->GetDjVuContext());
        folder = r.doc->GetMMPath();
        ASSERT_FALSE(folder.empty());
        struct stat st {};
        EXPECT_EQ(::stat(folder.c_str(), &st), 0);
        r.mgr->LoadPage(std::list<int>{1}, 0);
        EXPECT_EQ(r.Decoded(1), std::vector<int>{1});
    }
    // A worker that was still letting go of the document when the manager went (its stop
    // waits are bounded) drops the last hold on it a moment later.
    EXPECT_TRUE(WaitFor([&] {
        struct stat st {};
        return ::stat(folder.c_str(), &st) != 0;
    }, 5000)) << folder;
}

// The paint's road: what is ready comes at once and the picture at the asked size is made on
// a render thread, whose notice says so; nothing is rendered on the thread that asks (the UI
// thread here), whose renders the render road counts.
TEST(DecodeMgr, ReadyPicturesAreMadeOnTheRenderThreads) {
    Reader r(PlainBook(4));
    r.mgr->LoadPage(std::list<int>{1}, 0);
    ASSERT_EQ(r.Decoded(1), std::vector<int>{1});
    ASSERT_TRUE(WaitFor([&] { return r.mgr->GetThumbnailLoader().RunningThreads() == 0; }));
    platform::UiQueue ui;
    ui.Install();  // this thread is the UI thread now
    const uint64_t uiRenders = RendersOnUiThread();
    auto made = [&](int page) {
        std::lock_guard lock(r.reports.mutex);
        return std::count(r.reports.seen.begin(), r.reports.seen.end(),
                          std::pair<int, int>{page, CDecodeMgr::kPictureMade});
    };
    struct Step {
        int width, height;
        int standIn;  // the width of what comes before the picture is made
    } steps[] = {{600, 750, 8}, {300, 375, 600}, {600, 750, 300}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.width);
        const long before = made(1);
        int sub = -1, incomplete = -1;
        PicturePtr ready = r.mgr->GetReadyImage(1, GRect(0, 0, step.width, step.height), 0, sub, &incomplete);
        EXPECT_EQ(sub, 1);
        ASSERT_TRUE(ready);
        EXPECT_EQ(Width(*ready), step.standIn);
        ASSERT_TRUE(WaitFor([&] { return made(1) > before; }));
        ready = r.mgr->GetReadyImage(1, GRect(0, 0, step.width, step.height), 0, sub, &incomplete);
        EXPECT_EQ(sub, 0);
        EXPECT_EQ(incomplete, 0);
        ASSERT_TRUE(ready);
        EXPECT_EQ(Width(*ready), step.width);
    }
    // A page with nothing decoded gives its thumbnail and says so; its picture is not made
    // (its decode notice brings the asker back).
    int sub = -1;
    PicturePtr thumbnail = r.mgr->GetReadyImage(0, GRect(0, 0, 600, 750), 0, sub, nullptr);
    EXPECT_EQ(sub, 2);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(Width(*thumbnail), 8);
    ASSERT_TRUE(WaitFor([&] { return r.mgr->PendingImageRequests() == 0; }));
    EXPECT_EQ(made(0), 0);
    EXPECT_EQ(RendersOnUiThread(), uiRenders);

    // The check itself: a render on this thread is counted.
    r.pages->GetImage(1, GRect(0, 0, 200, 250), 1, nullptr);
    EXPECT_EQ(RendersOnUiThread(), uiRenders + 1);
    ui.Uninstall();
}

// A view may take the piece and ask again as soon as the notice comes, while the render thread
// is still on its way out of the piece it made: that ask is put in work, and its notice comes.
TEST(DecodeMgr, AFigureAskRightAfterItsNoticeIsNotLost) {
    Reader r(PlainBook(4));
    r.mgr->LoadPage(std::list<int>{1}, 0);
    ASSERT_EQ(r.Decoded(1), std::vector<int>{1});
    const GRect part(100, 200, 250, 320), all(0, 0, 600, 750);
    struct Asker {
        CDecodeMgr* mgr = nullptr;
        GRect part, all;
        std::atomic<int> notices{0}, taken{0};
        static void OnNotice(void* user, int page, int status) {
            auto* a = static_cast<Asker*>(user);
            if (status != CDecodeMgr::kPartMade || page != 1) return;
            int isThumbnail = 0;
            gfx::Image bitmap;
            PicturePtr picture;
            // Taken and asked again at once, from the notice itself, for the first two pieces.
            if (++a->notices <= 2 &&
                a->mgr->GetReadyPartialImage(1, a->part, a->all, false, isThumbnail, &bitmap, &picture)) {
                ++a->taken;
                a->mgr->GetReadyPartialImage(1, a->part, a->all, false, isThumbnail, &bitmap, &picture);
            }
        }
    } asker;
    asker.mgr = r.mgr.get();
    asker.part = part;
    asker.all = all;
    r.mgr->SetDecodeCallback(&Asker::OnNotice, &asker);
    int isThumbnail = 0;
    gfx::Image bitmap;
    PicturePtr picture;
    EXPECT_FALSE(r.mgr->GetReadyPartialImage(1, part, all, false, isThumbnail, &bitmap, &picture));
    EXPECT_TRUE(WaitFor([&] { return asker.notices.load() >= 3; })) << asker.notices.load() << " notices";
    EXPECT_EQ(asker.taken.load(), 2);
    r.mgr->SetDecodeCallback(&Reports::Record, &r.reports);
}

// The figure copy's piece of a page is made on a render thread too: the first ask gives
// nothing, the notice tells it is made, the next ask takes it (once); a page not decoded gives
// a piece of its thumbnail.
TEST(DecodeMgr, FigurePiecesAreMadeOnTheRenderThreads) {
    Reader r(PlainBook(4));
    r.mgr->LoadPage(std::list<int>{1}, 0);
    ASSERT_EQ(r.Decoded(1), std::vector<int>{1});
    ASSERT_TRUE(WaitFor([&] { return r.mgr->GetThumbnailLoader().RunningThreads() == 0; }));
    platform::UiQueue ui;
    ui.Install();
    const uint64_t uiRenders = RendersOnUiThread();
    auto notices = [&](int page) {
        std::lock_guard lock(r.reports.mutex);
        return std::count(r.reports.seen.begin(), r.reports.seen.end(),
                          std::pair<int, int>{page, CDecodeMgr::kPartMade});
    };
    struct Case {
        int page;
        bool thumbnailOnly;
        int isThumbnail;
    } cases[] = {{1, false, 0}, {1, true, 1}, {0, false, 1}};
    const GRect part(100, 200, 250, 320), all(0, 0, 600, 750);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page * 10 + c.thumbnailOnly);
        const long before = notices(c.page);
        int isThumbnail = -1;
        gfx::Image bitmap;
        PicturePtr picture;
        EXPECT_FALSE(r.mgr->GetReadyPartialImage(c.page, part, all, c.thumbnailOnly, isThumbnail, &bitmap, &picture));
        ASSERT_TRUE(WaitFor([&] { return notices(c.page) > before; }));
        ASSERT_TRUE(r.mgr->GetReadyPartialImage(c.page, part, all, c.thumbnailOnly, isThumbnail, &bitmap, &picture));
        EXPECT_EQ(isThumbnail, c.isThumbnail);
        if (c.isThumbnail) {
            EXPECT_EQ(bitmap.width(), 150);
            EXPECT_EQ(bitmap.height(), 120);
        } else {
            ASSERT_TRUE(picture);
            EXPECT_EQ(Width(*picture), 150);
        }
        // Handed over once: the next ask is a new one (its notice is awaited, so that it is
        // not taken for the next case's).
        EXPECT_FALSE(r.mgr->GetReadyPartialImage(c.page, part, all, c.thumbnailOnly, isThumbnail, &bitmap, &picture));
        ASSERT_TRUE(WaitFor([&] { return notices(c.page) > before + 1; }));
    }
    // Asked at the size it is shown at, the piece comes scaled to it, as top-down rows, from
    // the render thread (the first ask gives nothing; the notice brings it).
    for (const bool thumbnailOnly : {false, true}) {
        SCOPED_TRACE(thumbnailOnly);
        const long before = notices(1);
        int isThumbnail = -1;
        gfx::Image bitmap;
        PicturePtr picture;
        EXPECT_FALSE(r.mgr->GetReadyPartialImage(1, part, all, thumbnailOnly, isThumbnail, &bitmap, &picture, 75, 60));
        ASSERT_TRUE(WaitFor([&] { return notices(1) > before; }));
        EXPECT_FALSE(r.mgr->GetReadyPartialImage(1, part, all, thumbnailOnly, isThumbnail, &bitmap, &picture, 76, 60))
            << "a piece made at another size is not this ask's";
        ASSERT_TRUE(WaitFor([&] { return notices(1) > before + 1; }));
        ASSERT_TRUE(r.mgr->GetReadyPartialImage(1, part, all, thumbnailOnly, isThumbnail, &bitmap, &picture, 76, 60));
        EXPECT_FALSE(picture);
        EXPECT_EQ(bitmap.width(), 76);
        EXPECT_EQ(bitmap.height(), 60);
    }
    // A newer ask replaces a waiting piece that no one took (the one at work, if any, is
    // finished), and an ask outside the book asks for nothing: the piece made last is the
    // newest ask's.
    int isThumbnail = -1;
    EXPECT_FALSE(r.mgr->GetReadyPartialImage(1, GRect(0, 0, 50, 50), all, false, isThumbnail, nullptr, nullptr));
    EXPECT_FALSE(r.mgr->GetReadyPartialImage(1, part, all, false, isThumbnail, nullptr, nullptr));
    EXPECT_FALSE(r.mgr->GetReadyPartialImage(9, part, all, false, isThumbnail, nullptr, nullptr));
    EXPECT_LE(r.mgr->PendingImageRequests(), 2u);
    ASSERT_TRUE(WaitFor([&] { return r.mgr->PendingImageRequests() == 0; }));
    gfx::Image newest;
    PicturePtr newestPicture;
    EXPECT_TRUE(r.mgr->GetReadyPartialImage(1, part, all, false, isThumbnail, &newest, &newestPicture));
    EXPECT_EQ(RendersOnUiThread(), uiRenders);
    ui.Uninstall();
}

// A zoom or a resize asks for the page again at another size: the queued request is replaced,
// so of a burst of sizes only the last (and what was already at work) is made; the asks of
// pages left behind are dropped.
TEST(DecodeMgr, NewerRequestsReplaceOutdatedOnes) {
    Reader r(PlainBook(6));
    r.mgr->LoadPage(std::list<int>{1, 2, 3}, 0);
    ASSERT_EQ(r.Decoded(3).size(), 3u);
    r.reports.Clear();
    for (int width = 1000; width <= 2000; width += 50) r.mgr->RequestImage(1, GRect(0, 0, width, width), 0);
    ASSERT_TRUE(WaitFor([&] { return r.mgr->PendingImageRequests() == 0; }));
    size_t notices = 0;
    {
        std::lock_guard lock(r.reports.mutex);
        for (auto [page, status] : r.reports.seen) notices += page == 1 && status == CDecodeMgr::kPictureMade;
    }
    EXPECT_GE(notices, 1u);
    EXPECT_LE(notices, 3u);  // two render threads at work, then the last size
    bool exact = false;
    PicturePtr last = r.pages->GetReadyImage(1, GRect(0, 0, 2000, 2000), exact, nullptr);
    EXPECT_TRUE(exact);

    // Asks of pages no longer shown or prepared go; what is at work ends.
    for (int width = 1000; width <= 2000; width += 100)
        for (int page : {2, 3}) r.mgr->RequestImage(page, GRect(0, 0, width, width), 0, true);
    r.mgr->KeepImageRequests({1});
    EXPECT_LE(r.mgr->PendingImageRequests(), 2u);
}

// Two render threads run in any order: a render of the size asked before a zoom that starts
// or ends after the render of the size asked after it must not replace the newer picture.
TEST(DecodeMgr, AnOutdatedRenderEndingLastKeepsTheNewerPicture) {
    std::mutex m;  // outlives the reader's render threads
    std::condition_variable cv;
    bool held = false, released = false;
    Reader r(PlainBook(3));
    r.mgr->LoadPage(std::list<int>{1}, 0);
    ASSERT_EQ(r.Decoded(1), std::vector<int>{1});
    r.pages->SetRenderHook([&](int key, int width, int) {
        if (key != 1 || width != 700) return;
        std::unique_lock lock(m);
        held = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    });
    r.mgr->RequestImage(1, GRect(0, 0, 700, 875), 0);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
    }
    // The zoom's size is made by the other render thread while the first is held.
    r.mgr->RequestImage(1, GRect(0, 0, 500, 625), 0);
    bool exact = false;
    EXPECT_TRUE(WaitFor([&] {
        r.pages->GetReadyImage(1, GRect(0, 0, 500, 625), exact, nullptr);
        return exact;
    }));
    {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    }
    ASSERT_TRUE(WaitFor([&] { return r.mgr->PendingImageRequests() == 0; }));
    PicturePtr kept = r.pages->GetReadyImage(1, GRect(0, 0, 500, 625), exact, nullptr);
    EXPECT_TRUE(exact);
    ASSERT_TRUE(kept);
    EXPECT_EQ(Width(*kept), 500);
    r.pages->SetRenderHook(nullptr);
}

// An ask made anew because the page's decode went on (forced) remakes only a picture made of
// part of the decode: a picture of the whole decode is not made again, neither when it is
// ready nor when it was still in work on one render thread as the forced ask came (the other
// thread does not make it beside it).
TEST(DecodeMgr, ForcedAsksDoNotRemakeAPictureOfTheWholeDecode) {
    std::mutex m;  // outlives the reader's render threads
    std::condition_variable cv;
    bool hold = true, held = false;
    std::map<int, int> renders;
    Reader r(PlainBook(3));
    r.mgr->LoadPage(std::list<int>{1}, 0);
    ASSERT_EQ(r.Decoded(1), std::vector<int>{1});
    r.pages->SetRenderHook([&](int key, int, int) {
        std::unique_lock lock(m);
        ++renders[key];
        held = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return !hold; });
    });
    auto count = [&](int page) {
        std::lock_guard lock(m);
        return renders[page];
    };
    const GRect size(0, 0, 600, 750);
    int sub = -1, incomplete = -1;
    // The whole page's render is held in work while the forced ask comes.
    r.mgr->GetReadyImage(1, size, 0, sub, &incomplete);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
    }
    r.mgr->GetReadyImage(1, size, 1, sub, &incomplete);
    {
        std::lock_guard lock(m);
        hold = false;
        cv.notify_all();
    }
    ASSERT_TRUE(WaitFor([&] { return r.mgr->PendingImageRequests() == 0; }));
    EXPECT_EQ(count(1), 1);
    PicturePtr ready = r.mgr->GetReadyImage(1, size, 1, sub, &incomplete);
    ASSERT_TRUE(ready);
    EXPECT_EQ(sub, 0);
    EXPECT_EQ(incomplete, 0);
    EXPECT_EQ(r.mgr->PendingImageRequests(), 0u) << "a forced ask of a whole picture asks nothing";
    EXPECT_EQ(count(1), 1);

    r.pages->SetRenderHook(nullptr);
}

// A book closed while renders are queued drops them: the close does not wait for them, and no
// render touches the pages after they went (the sanitizer builds).
TEST(DecodeMgr, CloseWithRendersQueued) {
    for (int round = 0; round < 3; ++round) {
        auto r = std::make_unique<Reader>(PlainBook(6));
        r->mgr->LoadPage(std::list<int>{1, 2, 3}, 0);
        ASSERT_EQ(r->Decoded(3).size(), 3u);
        for (int width = 1000; width <= 2000; width += 100)
            for (int page : {1, 2, 3}) r->mgr->RequestImage(page, GRect(0, 0, width, width), 0, page != 1);
        const uint64_t start = platform::NowMs();
        r.reset();
        EXPECT_LT(platform::NowMs() - start, 3000u);
    }
}

}  // namespace decode_mgr_tests
