// The page decoder, its conversions and the per-page state against real DjVu pages made
// by DjVuLibre's encoders from pictures we know pixel by pixel.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "doclib/djvu_convert.h"
#include "doclib/djvu_probe.h"
#include "doclib/lbf_object.h"
#include "doclib/lbf_page.h"
#include "doclib/page_decoder.h"
#include "doclib/services.h"
#include "doclib/tests/test_support.h"
#include "gfx/scale.h"
#include "platform/paths.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/variants.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace decoder_tests {

using doclib_test::BookFile;
namespace kf = kvrfixture;
namespace dj = doclib::djvu;

namespace {

// The source picture of a fixture page: 0x00RRGGBB, rows top-down.
struct Pnm {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Pnm ReadPnm(const std::vector<uint8_t>& b) {
    Pnm p;
    size_t pos = 2;
    auto number = [&] {
        while (pos < b.size() && (isspace(b[pos]) || b[pos] == '#')) {
            if (b[pos] == '#')
                while (pos < b.size() && b[pos] != '\n') ++pos;
            else
                ++pos;
        }
        int v = 0;
        while (pos < b.size() && isdigit(b[pos])) v = v * 10 + (b[pos++] - '0');
        return v;
    };
    const char kind = static_cast<char>(b.at(1));
    p.width = number();
    p.height = number();
    const int maxval = kind == '4' ? 1 : number();
    ++pos;  // the single white space before the pixels
    EXPECT_EQ(maxval == 255 || kind == '4', true);
    p.pixels.resize(static_cast<size_t>(p.width) * p.height);
    const size_t rowBits = (static_cast<size_t>(p.width) + 7) / 8;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            uint32_t v = 0;
            if (kind == '6') {
                const uint8_t* q = &b.at(pos + (static_cast<size_t>(y) * p.width + x) * 3);
                v = (uint32_t{q[0]} << 16) | (uint32_t{q[1]} << 8) | q[2];
            } else if (kind == '5') {
                v = uint32_t{b.at(pos + static_cast<size_t>(y) * p.width + x)} * 0x010101u;
            } else {
                const bool black = (b.at(pos + y * rowBits + x / 8) >> (7 - x % 8)) & 1;
                v = black ? 0 : 0xFFFFFF;
            }
            p.pixels[static_cast<size_t>(y) * p.width + x] = v;
        }
    return p;
}

gfx::Image TopDown(const PicturePtr& picture, gfx::dib::RowOrder rows = gfx::dib::RowOrder::BottomUp) {
    auto image = picture->to_image(rows);
    EXPECT_TRUE(image.ok());
    return image.ok() ? std::move(*image) : gfx::Image();
}

double MeanDiff(const gfx::Image& a, const Pnm& b) {
    double sum = 0;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            const uint32_t p = gfx::rgb_of(a.pixel(x, y)), q = b.at(x, y);
            for (int s = 0; s < 24; s += 8) sum += std::abs(int((p >> s) & 0xFF) - int((q >> s) & 0xFF));
        }
    return sum / (3.0 * b.width * b.height);
}

std::string ReadLog() {
    std::ifstream in(platform::JoinPath(platform::StateDir(), kLibraryLogName));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Calls {
    std::mutex mutex;
    std::vector<std::pair<int, int>> seen;  // (page or position, status)
    static void Record(void* user, int page, int status) {
        auto* calls = static_cast<Calls*>(user);
        std::lock_guard lock(calls->mutex);
        calls->seen.emplace_back(page, status);
    }
    int Count(int page, int status) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(seen.begin(), seen.end(), std::make_pair(page, status)));
    }
};

// An open book with its pages' documents built, as the document loader leaves them.
struct OpenBook {
    explicit OpenBook(const kf::Book& book, bool loadDocs = true) : file(book) {
        doc.SetOpenPause(0);
        EXPECT_EQ(doc.Open(file.path().c_str()), 1);
        pages.Init(static_cast<unsigned>(doc.GetTotalPage()));
        decoder = std::make_unique<CPageDecoder>(&doc, &pages);
        decoder->SetCallback(&Calls::Record, &calls);
        if (loadDocs)
            for (int p = 0; p < doc.GetTotalPage(); ++p) Load(p);
    }
    ~OpenBook() {
        pages.Stop(1);
        decoder.reset();
    }
    void Load(int page) {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(doc.GetImageFromFile(static_cast<unsigned>(page), bytes, 0), 1);
        LoadBytes(page, bytes);
    }
    void LoadBytes(int page, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(pages.CheckAndChangeDocStatus(static_cast<unsigned>(page), DOC_NONE, DOC_LOADING), 1);
        auto d = pages.GetDjVuContext()->OpenDocument(bytes.data(), bytes.size());
        if (d && d->WaitInit(10000))
            pages.SetDjVuDocument(static_cast<unsigned>(page), d);
        else
            pages.ChangeDocStatus(static_cast<unsigned>(page), DOC_FAILED);
    }
    BookFile file;
    CLBFObject doc;
    CLBFPage pages;
    Calls calls;
    std::unique_ptr<CPageDecoder> decoder;
};

kf::Book SmallBookWithCovers() {
    kf::Book b = kf::SmallBook();
    b.covers[3] = kf::MakeDjvuPage(24, 32, kf::PageKind::kColour, 93);
    return b;
}

kf::Book BigPageBook() {
    kf::Book b = kf::SmallBook();
    b.pages.resize(1);
    b.pages[0].djvu = kf::MakeDjvuPage(1200, 1600, kf::PageKind::kColour, 7);
    b.pages[0].width = 1200;
    b.pages[0].height = 1600;
    b.text.reset();
    b.links.clear();
    b.anchors.clear();
    b.media.clear();
    b.annotations = {};
    b.contents.clear();
    b.start_pages.clear();
    return b;
}

struct PageCase {
    int page;
    kf::PageKind kind;
    uint32_t seed;
    unsigned chunks;
};

class DecodePageTest : public ::testing::TestWithParam<PageCase> {};

// Each page of the small book decodes to its source picture, records its chunks, size and
// DPI, and tells the reader once.
TEST_P(DecodePageTest, DecodesToTheSourcePicture) {
    const PageCase c = GetParam();
    OpenBook book(kf::SmallBook());
    const unsigned p = static_cast<unsigned>(c.page);
    EXPECT_EQ(book.pages.GetDecodeStatus(p), kDecodeNotDecoded);
    EXPECT_EQ(book.pages.GetCompletedChunk(p), 0u);
    EXPECT_EQ(book.pages.GetDPI(p), 300);  // nothing decoded yet

    ASSERT_EQ(book.decoder->DecodePage(c.page), dj::kDecoded);
    EXPECT_TRUE(book.pages.GetDecodeStatus(p) & dj::kDecoded);
    EXPECT_EQ(book.pages.GetCompletedChunk(p), c.chunks);
    unsigned w, h;
    book.pages.GetImageSize(p, w, h);
    EXPECT_EQ(w, 48u);
    EXPECT_EQ(h, 64u);
    dj::PageInfo info;
    ASSERT_TRUE(book.pages.GetDjVuImage(p)->GetInfo(info));
    EXPECT_EQ(book.pages.GetDPI(p), info.dpi);
    EXPECT_EQ(book.calls.Count(c.page, 1), 1);
    EXPECT_EQ(book.decoder->TrackedDecodes(), 0u);  // the file map forgets ended decodes
    EXPECT_EQ(book.pages.GetDecodedList(), std::list<int>{c.page});

    // A second request for a decoded page starts nothing.
    EXPECT_EQ(book.decoder->DecodePage(c.page), 0);

    int incomplete = -1;
    PicturePtr picture = book.pages.GetImage(p, GRect(0, 0, 48, 64), 0, &incomplete);
    ASSERT_TRUE(picture);
    EXPECT_EQ(incomplete, 0);
    int pw, ph;
    ASSERT_TRUE(GetPictureSize(*picture, pw, ph));
    EXPECT_EQ(pw, 48);
    EXPECT_EQ(ph, 64);
    EXPECT_EQ(picture->size(), 40u + 4u * 48u * 64u);
    const gfx::Image decoded = TopDown(picture);
    const Pnm source = ReadPnm(kf::MakeNetpbm(48, 64, c.kind, c.seed));
    if (c.kind == kf::PageKind::kBilevel) {
        // JB2 is lossless: black stays black and white stays white.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 48; ++x) ASSERT_EQ(gfx::rgb_of(decoded.pixel(x, y)), source.at(x, y)) << x << "," << y;
        // Scaled down, a 2x2 block of black is still black.
        PicturePtr half = book.pages.GetImage(p, GRect(0, 0, 24, 32), 0, nullptr);
        const gfx::Image small = TopDown(half);
        int blackBlocks = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 24; ++x) {
                const bool allBlack = !source.at(2 * x, 2 * y) && !source.at(2 * x + 1, 2 * y) &&
                                      !source.at(2 * x, 2 * y + 1) && !source.at(2 * x + 1, 2 * y + 1);
                if (!allBlack) continue;
                ++blackBlocks;
                EXPECT_EQ(gfx::rgb_of(small.pixel(x, y)), 0u) << x << "," << y;
            }
        EXPECT_GT(blackBlocks, 0);
    } else {
        EXPECT_LT(MeanDiff(decoded, source), 12.0);  // IW44 at its default quality
        if (c.kind == kf::PageKind::kGrey)
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 48; ++x) {
                    const uint32_t v = gfx::rgb_of(decoded.pixel(x, y));
                    ASSERT_EQ(v, (v & 0xFF) * 0x010101u);
                }
    }
}

INSTANTIATE_TEST_SUITE_P(SmallBook, DecodePageTest,
                         ::testing::Values(PageCase{0, kf::PageKind::kColour, 1, kChunkInfo | kChunkWavelet},
                                           PageCase{1, kf::PageKind::kBilevel, 2, kChunkInfo | kChunkShape},
                                           PageCase{2, kf::PageKind::kGrey, 3, kChunkInfo | kChunkWavelet}));

TEST(PageDecoder, ChunkClasses) {
    const std::pair<const char*, unsigned> cases[] = {
        {"INFO", kChunkInfo}, {"BG44", kChunkWavelet}, {"FG44", kChunkWavelet}, {"BM44", kChunkWavelet},
        {"PM44", kChunkWavelet}, {"Sjbz", kChunkShape}, {"Smmr", kChunkShape}, {"FGbz", kChunkShape},
        {"ANTz", 0u}, {"TXTz", 0u}, {"", 0u}};
    for (auto [id, bit] : cases) EXPECT_EQ(CPageDecoder::ClassifyChunk(id), bit) << id;
}

// Cached pictures: same size returns the same picture, force renders anew; a picture
// handed out stays readable after the page frees it.
TEST(PageDecoder, PictureCacheAndLifetime) {
    OpenBook book(kf::SmallBook());
    ASSERT_EQ(book.decoder->DecodePage(0), dj::kDecoded);
    PicturePtr a = book.pages.GetImage(0, GRect(0, 0, 30, 40), 0, nullptr);
    ASSERT_TRUE(a);
    EXPECT_EQ(book.pages.GetImage(0, GRect(0, 0, 30, 40), 0, nullptr), a);
    EXPECT_EQ(book.pages.GetOldImage(0), a);
    PicturePtr b = book.pages.GetImage(0, GRect(0, 0, 30, 40), 1, nullptr);
    ASSERT_TRUE(b);
    EXPECT_NE(a, b);
    EXPECT_EQ(std::memcmp(a->data(), b->data(), a->size()), 0);
    book.pages.DeleteImage(0);
    EXPECT_EQ(book.pages.GetDecodeStatus(0), kDecodeNotDecoded);
    EXPECT_EQ(book.pages.GetCompletedChunk(0), 0u);
    EXPECT_FALSE(book.pages.GetImage(0, GRect(0, 0, 30, 40), 0, nullptr));
    // Still ours to read.
    int w, h;
    ASSERT_TRUE(GetPictureSize(*a, w, h));
    EXPECT_EQ(w * h, 1200);
    // And the page decodes again.
    EXPECT_EQ(book.decoder->DecodePage(0), dj::kDecoded);
}

struct PartCase {
    GRect all;
    GRect part;
};

// A partial rendering equals the same rectangle of the whole rendering at that scale,
// also where the rectangle runs past the page.
TEST(PageDecoder, PartialRenderMatchesWholeRender) {
    OpenBook book(kf::SmallBook());
    const PartCase cases[] = {
        {GRect(0, 0, 48, 64), GRect(0, 0, 48, 64)},   {GRect(0, 0, 96, 128), GRect(10, 20, 50, 70)},
        {GRect(0, 0, 96, 128), GRect(0, 0, 96, 10)},  {GRect(0, 0, 96, 128), GRect(80, 100, 120, 160)},
        {GRect(0, 0, 30, 40), GRect(5, 0, 25, 40)},   {GRect(0, 0, 400, 600), GRect(0, 0, 100, 50)},
    };
    for (int page : {0, 1}) {
        ASSERT_EQ(book.decoder->DecodePage(page), dj::kDecoded);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "page " << page << " part " << c.part.xmin << "," << c.part.ymin);
            PicturePtr whole = book.pages.GetImage(static_cast<unsigned>(page), c.all, 0, nullptr);
            ASSERT_TRUE(whole);
            const gfx::Image w = TopDown(whole);
            PicturePtr part = book.pages.GetPartialImage(static_cast<unsigned>(page), c.part, c.all);
            ASSERT_TRUE(part);
            const gfx::Image p = TopDown(part, gfx::dib::RowOrder::TopDown);
            const int cw = std::min(c.part.xmax, c.all.xmax) - c.part.xmin;
            const int ch = std::min(c.part.ymax, c.all.ymax) - c.part.ymin;
            ASSERT_EQ(p.width(), cw);
            ASSERT_EQ(p.height(), ch);
            int worst = 0;
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x) {
                    const uint32_t a = gfx::rgb_of(p.pixel(x, y));
                    const uint32_t b = gfx::rgb_of(w.pixel(c.part.xmin + x, c.part.ymin + y));
                    for (int s = 0; s < 24; s += 8)
                        worst = std::max(worst, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
                }
            // DjVuLibre's wavelet interpolation rounds a region's edge a level or two apart;
            // a misplaced or flipped rectangle differs by far more.
            EXPECT_LE(worst, page == 1 ? 0 : 3);
        }
    }
}

// Thumbnail parts: the thumbnail scaled up resembles the page, a part is the same
// rectangle of the whole, and what lies past the thumbnail is black.
TEST(PageDecoder, PartialThumbnails) {
    OpenBook book(kf::SmallBook());
    std::vector<uint8_t> bytes;
    ASSERT_EQ(book.doc.GetImageFromFile(0, bytes, 1), 1);
    auto thumbDoc = book.pages.GetDjVuContext()->OpenDocument(bytes.data(), bytes.size());
    ASSERT_TRUE(thumbDoc && thumbDoc->WaitInit(10000));
    auto thumbImage = thumbDoc->DecodePageNow(10000);
    ASSERT_TRUE(thumbImage);
    book.pages.SetThumbnailImg(0, std::make_shared<const gfx::Picture>(
                                      MakeDIBFromDjVuImage(thumbImage, nullptr, nullptr, nullptr)));
    int tw, th;
    ASSERT_EQ(book.pages.GetThumbnailSize(0, tw, th), 1);
    EXPECT_EQ(tw, 8);  // SmallBook thumbnails are an eighth, at least 8
    EXPECT_EQ(th, 8);

    const gfx::Image whole = book.pages.GetPartialThumbnailImg(0, GRect(0, 0, 48, 64), GRect(0, 0, 48, 64));
    ASSERT_FALSE(whole.empty());
    EXPECT_LT(MeanDiff(whole, ReadPnm(kf::MakeNetpbm(48, 64, kf::PageKind::kColour, 1))), 60.0);
    const gfx::Image part = book.pages.GetPartialThumbnailImg(0, GRect(30, 50, 60, 80), GRect(0, 0, 48, 64));
    ASSERT_EQ(part.width(), 30);
    ASSERT_EQ(part.height(), 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool inside = 30 + x < 48 && 50 + y < 64;
            EXPECT_EQ(part.pixel(x, y), inside ? whole.pixel(30 + x, 50 + y) : 0xFF000000u) << x << "," << y;
        }
    EXPECT_TRUE(book.pages.GetPartialThumbnailImg(1, GRect(0, 0, 4, 4), GRect(0, 0, 8, 8)).empty());
    // A thumbnail lease keeps its picture even when the page gets a new thumbnail.
    auto lease = book.pages.GetThumbnailImg(0);
    ASSERT_TRUE(lease);
    PicturePtr held = lease.Picture();
    lease.Unlock();
    auto replaced = std::async(std::launch::async, [&] { book.pages.SetThumbnailImg(0, nullptr); });
    ASSERT_EQ(replaced.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(book.pages.GetThumbnailImg(0));
    ASSERT_TRUE(GetPictureSize(*held, tw, th));
    EXPECT_EQ(tw, 8);
}

TEST(PageDecoder, Covers) {
    OpenBook book(SmallBookWithCovers());
    // Front cover 0 decodes asynchronously: the reader hears of its image data.
    EXPECT_EQ(book.decoder->DecodeCover(-1, 0), 1);
    EXPECT_GE(book.calls.Count(-1, 0), 1);
    // Cover 3 decodes synchronously without callbacks.
    EXPECT_EQ(book.decoder->DecodeCover(5, 3), 1);
    EXPECT_EQ(book.calls.Count(5, 0), 0);
    PicturePtr cover = book.pages.GetCoverImage(3, nullptr, 0);
    ASSERT_TRUE(cover);
    int w, h;
    ASSERT_TRUE(GetPictureSize(*cover, w, h));
    EXPECT_EQ(w, 24);
    EXPECT_EQ(h, 32);
    EXPECT_LT(MeanDiff(TopDown(cover), ReadPnm(kf::MakeNetpbm(24, 32, kf::PageKind::kColour, 93))), 20.0);
    // Either side matching keeps the cached picture; neither renders anew.
    GRect widthOnly(0, 0, 24, 99);
    EXPECT_EQ(book.pages.GetCoverImage(3, &widthOnly, 0), cover);
    GRect other(0, 0, 12, 16);
    PicturePtr small = book.pages.GetCoverImage(3, &other, 0);
    ASSERT_TRUE(small);
    EXPECT_NE(small, cover);
    // A cover without bytes gives nothing.
    EXPECT_EQ(book.decoder->DecodeCover(-1, 4), 0);
    EXPECT_FALSE(book.pages.GetCoverImage(4, nullptr, 0));
    // The synchronous cover decode stores nothing.
    auto now = book.decoder->DecodeCoverNow(1);
    ASSERT_TRUE(now);
    dj::PageInfo info;
    ASSERT_TRUE(now->GetInfo(info));
    EXPECT_EQ(info.width, 24);
    EXPECT_FALSE(book.pages.GetCoverImage(1, nullptr, 0));
    EXPECT_FALSE(book.decoder->DecodeCoverNow(5));
    EXPECT_EQ(book.decoder->TrackedDecodes(), 0u);
}

namespace {

// Entries of `dir` whose names start with `prefix`; 0 when there is no such folder.
int CountNamed(const std::string& dir, const std::string& prefix) {
    if (dir.empty()) return 0;
    std::error_code ec;
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
}

}  // namespace

// A page's document is read by DjVuLibre from a copy of its bytes in the work folder, which
// goes with the document; where no work folder can be made the bytes are handed over by
// stream and the page decodes the same. Each run is a process of its own, so the work folder
// is made under the cache folder given, and its normal end takes the folder away.
TEST(PageDocument, ReadsItsPageFromAFileThatGoesWithItOrFromAStreamWithoutOne) {
    kf::TempDir home;
    const std::string child = "PageDocumentChild.DISABLED_OpenDecodeRelease";
    EXPECT_EQ(kf::RunTestAnew(child, {"XDG_CACHE_HOME=" + home.path(), "QV_EXPECT_PAGE_FILE=1"}), 10);
    const std::string cache = home.path() + "/quorvane";
    EXPECT_TRUE(std::filesystem::is_directory(cache));
    EXPECT_EQ(CountNamed(cache, "quorvane-work-"), 0);
    EXPECT_EQ(kf::RunTestAnew(child, {"XDG_CACHE_HOME=/dev/null/none", "QV_EXPECT_PAGE_FILE=0"}), 10);
}

// The run the test above starts: exits with 10 when all held, else with the number of the
// first check that failed.
TEST(PageDocumentChild, DISABLED_OpenDecodeRelease) {
    const char* expect = std::getenv("QV_EXPECT_PAGE_FILE");
    const int expectFiles = expect && std::string(expect) == "1" ? 1 : 0;
    const auto pageFiles = [] { return CountNamed(platform::WorkDir(), "page-"); };
    auto context = dj::Context::Create();
    if (!context) _exit(1);
    const kf::Bytes bytes = kf::MakeDjvuPage(48, 64, kf::PageKind::kColour, 3);
    const int before = pageFiles();
    {
        dj::DocumentPtr doc = context->OpenDocument(bytes.data(), bytes.size());
        if (!doc) _exit(2);
        if (pageFiles() != before + expectFiles) _exit(3);
        dj::ImagePtr image = doc->DecodePageNow(10000);
        if (!image) _exit(4);
        dj::PageInfo info;
        if (!image->GetInfo(info) || info.width != 48 || info.height != 64) _exit(5);
        std::vector<uint32_t> pixels(48 * 64);
        if (!image->Render(GRect(0, 0, 48, 64), GRect(0, 0, 48, 64), pixels.data(), 48 * 4, dj::Image::Rows::TopDown))
            _exit(6);
    }
    if (pageFiles() != before) _exit(7);
    context.reset();
    std::exit(10);  // a normal end, which removes the work folder
}

// Bytes that are not DjVu, or DjVu cut short, end the request as failed with a log line;
// the page returns to not decoded.
// The size read from a page's INFO chunk is the one DjVuLibre reports, for turned pages and
// odd resolutions too; what the reading leaves alone is still measured by DjVuLibre.
TEST(PageProbe, TheInfoChunkTellsWhatDjVuLibreTells) {
    auto context = dj::Context::Create();
    ASSERT_TRUE(context);
    struct Case {
        std::string name;
        kf::Bytes bytes;
        bool read;  // by the INFO chunk alone
    };
    const kf::Bytes colour = kf::MakeDjvuPage(120, 90, kf::PageKind::kColour, 5);
    const size_t info = [&] {
        const std::string text(colour.begin(), colour.end());
        return text.find("INFO") + 8;
    }();
    ASSERT_LT(info + 10, colour.size());
    auto patched = [&](std::initializer_list<std::pair<size_t, uint8_t>> changes) {
        kf::Bytes b = colour;
        for (auto [at, value] : changes) b[info + at] = value;
        return b;
    };
    std::vector<Case> cases = {
        {"colour", colour, true},
        {"bilevel", kf::MakeDjvuPage(64, 200, kf::PageKind::kBilevel, 6), true},
        {"blank", kf::MakeBlankDjvuPage(300, 400, 150), true},
        {"no magic", kf::Bytes(colour.begin() + 4, colour.end()), true},
        {"default resolution", patched({{6, 0x34}, {7, 0xFF}}), true},
        {"resolution too low", patched({{6, 10}, {7, 0}}), true},
        {"resolution too high", patched({{6, 0x70}, {7, 0x17}}), true},
        {"default version", patched({{4, 0x40}, {5, 0xFF}}), true},
        {"newer version", patched({{4, 27}, {5, 0}}), false},
        {"much newer version", patched({{4, 0}, {5, 1}}), false},
        {"no width", patched({{0, 0}, {1, 0}}), false},
        {"cut short", kf::Bytes(colour.begin(), colour.begin() + static_cast<std::ptrdiff_t>(info + 6)), false},
        {"not DjVu", kf::Bytes(400, 0x55), false},
    };
    for (int rotation = 0; rotation < 8; ++rotation)
        cases.push_back({"rotation " + std::to_string(rotation), patched({{9, static_cast<uint8_t>(rotation)}}), true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dj::PageInfo read, probed;
        EXPECT_EQ(dj::ReadInfoChunk(c.bytes.data(), c.bytes.size(), read), c.read);
        const bool measured = dj::ProbePage(*context, c.bytes.data(), c.bytes.size(), probed);
        if (c.read) {
            ASSERT_TRUE(measured);
            EXPECT_EQ(read.width, probed.width);
            EXPECT_EQ(read.height, probed.height);
            EXPECT_EQ(read.dpi, probed.dpi);
        }
        const tagSIZE size = GetDjVuImageSize(context.get(), c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(size.cx, measured ? probed.width : 512);
        EXPECT_EQ(size.cy, measured ? probed.height : 512);
    }
}

TEST(PageDecoder, BadPageBytesFail) {
    const kf::Bytes good = kf::MakeDjvuPage(48, 64, kf::PageKind::kColour, 1);
    const kf::Bytes bilevel = kf::MakeDjvuPage(48, 64, kf::PageKind::kBilevel, 2);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"not djvu", std::vector<uint8_t>(200, 0x41)},
        {"empty", {}},
        {"cut in the header", {good.begin(), good.begin() + 10}},
        {"cut after INFO", {good.begin(), good.begin() + 40}},
        {"cut mid image", {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}},
        {"cut near the end", {good.begin(), good.end() - 5}},
        {"bilevel cut", {bilevel.begin(), bilevel.begin() + static_cast<long>(bilevel.size() * 2 / 3)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenBook book(kf::SmallBook(), false);
        book.LoadBytes(0, c.bytes);
        const int result = book.decoder->DecodePage(0, nullptr, 20000);
        EXPECT_EQ(result, dj::kFailed);
        EXPECT_EQ(book.pages.GetDecodeStatus(0), kDecodeNotDecoded);
        EXPECT_EQ(book.calls.Count(0, 1), 0);
        EXPECT_FALSE(book.pages.GetImage(0, GRect(0, 0, 48, 64), 0, nullptr));
        if (book.pages.GetDocStatus(0) == DOC_LOADED) {
            EXPECT_EQ(book.pages.GetLastDecodeEnd(0), static_cast<unsigned>(dj::kFailed));
            EXPECT_NE(ReadLog().find("Image Decode Failed : 0"), std::string::npos);
        } else {
            EXPECT_NE(ReadLog().find("the document of page 0 failed to load"), std::string::npos);
        }
    }
}

// A port that asks for its own page's stop from inside the first chunk notice, on the
// thread that reports the decode: the decode must end (stopped), not deadlock.
struct StopInsideNotice {
    CPageDecoder* decoder;
    int page;
    std::atomic<bool> asked{false};
    static void Callback(const DjVuImagePtr& source, void* user, int flags, const char* chunk) {
        auto* self = static_cast<StopInsideNotice*>(user);
        if (flags == -1 && !self->asked.exchange(true)) self->decoder->StopDecode(self->page);
        CPageDecoder::ImageDecodeCallback(source, self->decoder, flags, chunk);
    }
};

TEST(PageDecoder, StopFromInsideItsOwnNotification) {
    OpenBook book(BigPageBook());
    StopInsideNotice stopper{book.decoder.get(), 0};
    auto port = std::make_shared<CDecodePort>(&StopInsideNotice::Callback, &stopper);
    EXPECT_EQ(book.decoder->DecodePage(0, port, 30000), dj::kStopped);
    EXPECT_TRUE(stopper.asked.load());
    EXPECT_EQ(book.pages.GetDecodeStatus(0), kDecodeNotDecoded);
    EXPECT_FALSE(book.pages.GetDjVuImage(0));
    EXPECT_EQ(book.calls.Count(0, 1), 0);
    EXPECT_TRUE(book.pages.GetDecodingList().empty());
    EXPECT_EQ(book.decoder->TrackedDecodes(), 0u);
    port->Detach();
    // A stop asked for before the next request does not hold the new decode back.
    book.decoder->StopDecode(0);
    EXPECT_EQ(book.decoder->DecodePage(0), dj::kDecoded);
    EXPECT_EQ(book.calls.Count(0, 1), 1);
    PicturePtr picture = book.pages.GetImage(0, GRect(0, 0, 300, 400), 0, nullptr);
    ASSERT_TRUE(picture);
}

// Many decodes started, stopped and freed from several threads while others read
// pictures. Run under the sanitizers this finds use-after-free and races.
TEST(PageDecoder, ConcurrentDecodeStopAndRead) {
    OpenBook book(kf::SampleBook(8));
    const int total = static_cast<int>(book.pages.GetTotalPage());
    std::atomic<bool> done{false}, holdStops{false};
    std::atomic<int> decoded{0};
    std::thread loader([&] {
        for (int round = 0; round < 6; ++round)
            for (int p = 0; p < total; ++p)
                if (book.decoder->DecodePage(p, nullptr, 20000) == dj::kDecoded) ++decoded;
        // On a slow machine (a sanitizer build under load) the requester can stop every decode
        // of those rounds. The decoder must still decode once the stops pause, with the
        // readers still at it.
        holdStops = true;
        for (int p = 0; p < total; ++p)
            if (book.decoder->DecodePage(p, nullptr, 20000) == dj::kDecoded) ++decoded;
        done = true;
    });
    std::thread requester([&] {
        std::mt19937 rng(1);
        while (!done && !holdStops) {
            std::list<unsigned> still;
            book.pages.DeleteUselessImage(rng() % total, still);
            for (unsigned p : still) book.decoder->StopDecode(static_cast<int>(p));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    auto reader = [&](unsigned seed) {
        std::mt19937 rng(seed);
        uint64_t sum = 0;
        while (!done) {
            const unsigned p = rng() % total;
            const int side = 40 + static_cast<int>(rng() % 3) * 20;
            if (PicturePtr pic = book.pages.GetImage(p, GRect(0, 0, side, side), 0, nullptr))
                for (size_t i = 40; i < pic->size(); i += 64) sum += pic->data()[i];
            if (auto lease = book.pages.GetSubstituteImg(p)) sum += lease->size();
            if (PicturePtr part = book.pages.GetPartialImage(p, GRect(0, 0, 10, 10), GRect(0, 0, 50, 50)))
                sum += part->data()[40];
        }
        return sum;
    };
    auto r1 = std::async(std::launch::async, reader, 2);
    auto r2 = std::async(std::launch::async, reader, 3);
    loader.join();
    requester.join();
    r1.get();
    r2.get();
    EXPECT_GT(decoded.load(), 0);
    book.pages.Stop(1);
    for (int p = 0; p < total; ++p) {
        const unsigned s = book.pages.GetDecodeStatus(static_cast<unsigned>(p));
        EXPECT_TRUE(s == kDecodeNotDecoded || s == dj::kDecoded) << p << " " << s;
    }
    EXPECT_TRUE(book.pages.GetDecodingList().empty());
}

// --- per-page state without decoding ---------------------------------------------------

TEST(LBFPage, DecodeStatusMachine) {
    struct Case {
        const char* name;
        unsigned start;  // reached from not decoded with CheckAndChangeDecodeStatus
        unsigned flags;
        int changed;
        unsigned status;
        bool decoding, decodedList;
    };
    const Case cases[] = {
        {"requested starts decoding", kDecodeRequested, 1, 1, 1, true, false},
        {"decoding ends decoded", 1, 2, 1, 2, false, true},
        {"decoding fails back to not decoded", 1, 4, 1, kDecodeNotDecoded, false, false},
        {"decoding stopped back to not decoded", 1, 8, 1, kDecodeNotDecoded, false, false},
        {"late failure of a page not decoding", kDecodeNotDecoded, 4, 1, 4, false, false},
        {"repeated flags change nothing", 1, 1, 0, 1, true, false},
        {"other flags leave decoding", 1, 0x10, 1, 0x10, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLBFPage pages;
        pages.Init(3);
        if (c.start != kDecodeNotDecoded) {
            ASSERT_EQ(pages.CheckAndChangeDecodeStatus(1, kDecodeNotDecoded, c.start), 1);
        }
        pages.SetCompletedChunk(1, kChunkShape);
        EXPECT_EQ(pages.ChangeDecodeStatus(1, c.flags), c.changed);
        EXPECT_EQ(pages.GetDecodeStatus(1), c.status);
        const auto decoding = pages.GetDecodingList(), decodedList = pages.GetDecodedList();
        EXPECT_EQ(std::count(decoding.begin(), decoding.end(), 1) == 1, c.decoding);
        EXPECT_EQ(std::count(decodedList.begin(), decodedList.end(), 1) == 1, c.decodedList);
        if (c.status == kDecodeNotDecoded) {
            EXPECT_EQ(pages.GetCompletedChunk(1), 0u);
        }
    }
    CLBFPage pages;
    pages.Init(2);
    EXPECT_EQ(pages.GetDecodeStatus(2), 4u);
    EXPECT_EQ(pages.GetDocStatus(2), -1);
    EXPECT_EQ(pages.GetDPI(2), 0);
    EXPECT_EQ(pages.GetDPI(1), 300);
    pages.SetDpi(1, 150);
    EXPECT_EQ(pages.GetDPI(1), 150);
    EXPECT_EQ(pages.ChangeDecodeStatus(7, 1), 0);
    EXPECT_TRUE(IsStopped(nullptr));
    EXPECT_FALSE(IsStopped(&pages));
}

TEST(LBFPage, KeepWindow) {
    CLBFPage pages;
    pages.Init(20);
    for (unsigned p = 5; p <= 13; ++p) ASSERT_EQ(pages.CheckAndChangeDecodeStatus(p, kDecodeNotDecoded, 2), 1);
    ASSERT_EQ(pages.CheckAndChangeDecodeStatus(14, kDecodeNotDecoded, 1), 1);
    std::list<unsigned> still;
    pages.DeleteUselessImage(10, still);
    EXPECT_EQ(pages.GetDecodedList(), (std::list<int>{7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(still, std::list<unsigned>{14});
    for (unsigned p : {5u, 6u, 13u}) EXPECT_EQ(pages.GetDecodeStatus(p), kDecodeNotDecoded);

    still.clear();
    pages.DeleteUselessImage(std::list<int>{8, 9}, still);
    EXPECT_EQ(pages.GetDecodedList(), (std::list<int>{8, 9}));
    EXPECT_EQ(still, std::list<unsigned>{14});
}

TEST(LBFPage, DocumentStatusAndWaits) {
    CLBFPage pages;
    pages.Init(3);
    EXPECT_EQ(pages.CheckAndChangeDocStatus(0, DOC_NONE, DOC_LOADING), 1);
    EXPECT_EQ(pages.CheckAndChangeDocStatus(0, DOC_NONE, DOC_LOADING), 0);  // claimed once
    EXPECT_EQ(pages.ChangeDocStatus(1, DOC_FAILED), 1);
    EXPECT_EQ(pages.ChangeDocStatus(1, DOC_FAILED), 0);
    DjVuDocumentPtr doc;
    EXPECT_EQ(pages.GetDjVuDocument(1, doc), 0);  // failed: at once
    EXPECT_EQ(pages.GetDjVuDocument(2, doc), 0);  // not loaded: at once
    // A reader waiting for a loading page returns when the pages are stopped.
    auto waiting = std::async(std::launch::async, [&] {
        DjVuDocumentPtr d;
        return pages.GetDjVuDocument(0, d, 60000);
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    std::thread([&] { pages.Stop(0); }).join();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_EQ(pages.CheckAndChangeDocStatus(2, DOC_NONE, DOC_LOADING), 0);  // stopped: nothing claims
    EXPECT_TRUE(pages.IsStopped());
    pages.ChangeDocStatus(0, DOC_FAILED);  // the load ends, so the close does not wait for it
}

TEST(LBFPage, TextTableLease) {
    CLBFPage pages;
    pages.Init(4);
    {
        auto text = pages.LockTextData();
        ASSERT_TRUE(text);
        ASSERT_EQ(text.Pages().size(), 4u);
        text.Pages()[2].blockCount = 1;
        text.Pages()[2].blocks.resize(1);
        text.Pages()[2].blocks[0].objects.resize(2);
        for (auto& o : text.Pages()[2].blocks[0].objects) text.Objects().push_back(&o);
    }
    // Released when the lease went: another thread takes it.
    auto other = std::async(std::launch::async, [&] {
        auto text = pages.LockTextData();
        return text.Objects().size();
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(other.get(), 2u);
}

}  // namespace

}  // namespace decoder_tests
