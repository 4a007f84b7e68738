// The document's pictures over real books: pages while they decode, covers by mode and
// direction, figures, the cover picture with the book's name, book edges and bad input.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "doclib/decode_mgr.h"
#include "doclib/djvu_convert.h"
#include "doclib/lbf_object.h"
#include "gfx/codec.h"
#include "gfx/scale.h"
#include "platform/paths.h"
#include "reader/common/reader_utils.h"
#include "reader/common/warp.h"
#include "reader/document/tests/doc_test_support.h"
#include "reader/records/settings.h"
#include "testing/kvrfixture/variants.h"

using doctest::RecordingFrame;
using doctest::SmallPagesBook;
using doctest::WriteBook;

namespace {

gfx::Image ToImage(const PicturePtr& picture) {
    if (!picture) return gfx::Image();
    auto image = picture->to_image(gfx::dib::RowOrder::BottomUp);
    return image ? std::move(*image) : gfx::Image();
}

gfx::Image ReadBuiltIn(int id) {
    const std::string path = ImageResourcePath(id, "JPEG");
    EXPECT_FALSE(path.empty()) << "no built-in picture " << id;
    auto image = gfx::read_file(path);
    return image ? std::move(*image) : gfx::Image();
}

// Largest difference of one colour channel between two images of one size; 256 when the
// sizes differ.
int MaxDifference(const gfx::Image& a, const gfx::Image& b) {
    if (a.empty() || a.width() != b.width() || a.height() != b.height()) return 256;
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int shift : {0, 8, 16}) {
                const int d = static_cast<int>((a.pixel(x, y) >> shift) & 0xFF) -
                              static_cast<int>((b.pixel(x, y) >> shift) & 0xFF);
                most = std::max(most, std::abs(d));
            }
    return most;
}

// Records the full-page requests the document serves, then lets the decode manager do them.
struct ForwardingSink : C2DViewerDoc::IPageRequestSink {
    std::mutex mutex;
    std::vector<int> pages;
    std::weak_ptr<CDecodeMgr> manager;
    void LoadPage(int page, unsigned mode, int kind) override {
        {
            std::lock_guard lock(mutex);
            pages.push_back(page);
        }
        if (auto m = manager.lock()) m->LoadPage(page, mode, kind);
    }
    void LoadPages(const std::list<int>& list, int kind) override {
        if (auto m = manager.lock()) m->LoadPage(list, kind);
    }
    size_t Count(int page) {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(std::count(pages.begin(), pages.end(), page));
    }
};

class DocPicturesTest : public ::testing::Test {
protected:
    platform::UiQueue queue;
    kvrfixture::TempDir dir;
    int made = 0;
    void SetUp() override { queue.Install(); }
    void TearDown() override {
        queue.Drain();
        queue.Uninstall();
    }
    std::unique_ptr<C2DViewerDoc> Open(const kvrfixture::Book& book, const std::string& name = "",
                                       const std::function<void(C2DViewerDoc&)>& beforeOpen = {}) {
        auto doc = std::make_unique<C2DViewerDoc>(std::make_shared<RecordingFrame>(), nullptr);
        doc->m_onObjectMade = [](CLBFObject& o) { o.SetOpenPause(0); };
        if (beforeOpen) beforeOpen(*doc);
        const std::string file = name.empty() ? "book" + std::to_string(made++) + ".kvr" : name;
        EXPECT_TRUE(doc->OnOpenDocument(WriteBook(dir, file, book)));
        return doc;
    }
    template <class F>
    bool WaitFor(F ready, int ms = 15000) {
        const uint64_t end = platform::NowMs() + static_cast<uint64_t>(ms);
        while (platform::NowMs() < end) {
            queue.Drain();
            if (ready()) return true;
            platform::SleepMs(20);
        }
        return ready();
    }
};

kvrfixture::Book WithDirection(kvrfixture::Book b, int mode, bool rightToLeft) {
    b.default_view.present = 1;
    b.default_view.flags = static_cast<uint8_t>(mode);
    b.default_view.reversal = rightToLeft ? 1 : 0;
    return b;
}

}  // namespace

TEST_F(DocPicturesTest, PageShowsItsThumbnailAsksOnceThenTheDecodedPage) {
    // The request timer runs on a clock the test moves, so that however slowly the paints
    // below come (a sanitizer's build), none of them outlasts the request's delay.
    auto now = std::make_shared<std::atomic<uint64_t>>(0);
    auto doc = Open(kvrfixture::SampleBook(9), "",
                    [now](C2DViewerDoc& d) { d.SetRequestClock([now] { return now->load(); }); });
    auto sink = std::make_shared<ForwardingSink>();
    sink->manager = doc->GetDecodeMgr();
    doc->SetPageRequestSink(sink);
    struct Notices : IPageNoticeSink {
        std::vector<int> decoded;  // pages whose decode ended
        void OnPageDecoded(int page, int status) override {
            if (status == 1) decoded.push_back(page);
        }
    } view;
    doc->RegisterView(DocViewSlot::Page, &view);
    const int page = 7;  // far from the opening pages, so nothing decodes it unasked
    const GRect rect(0, 0, 600, 800);
    ASSERT_GT(600, doc->GetMaxLowResImgSize());

    // The thumbnail is awaited without asking for the page itself: a page asked for meanwhile
    // may be decoded before a slow thumbnail comes, and would then be shown instead.
    ASSERT_TRUE(WaitFor([&] {
        doc->LoadThumbnail(page);
        return doc->GetThumbnailImage(page) != nullptr;
    })) << "no thumbnail arrived";
    PageImageInfo info;
    PicturePtr substitute = doc->GetPageImage(page, rect, 0, &info);
    ASSERT_NE(substitute, nullptr);
    ASSERT_TRUE(info.substitute);
    tagSIZE thumb;
    ASSERT_TRUE(doc->GetThumbnailSize(page, thumb));
    EXPECT_EQ(ToImage(substitute).width(), thumb.cx);

    // Paints while the request waits for its timer ask for the page once.
    for (int i = 0; i < 20; ++i) {
        doc->GetPageImage(page, rect, 0, nullptr);
        platform::SleepMs(10);
    }
    ASSERT_TRUE(WaitFor([&] { return sink->Count(page) > 0; })) << "the page was never asked for";
    platform::SleepMs(300);
    EXPECT_EQ(sink->Count(page), 1u);

    // A picture made while the page still decoded is drawn in part; once the page's decode
    // notice came, the page view asks for it once more, forced, and the whole page is made.
    PicturePtr decoded;
    bool redone = false;
    ASSERT_TRUE(WaitFor([&] {
        *now += 100;  // time goes on from here, 100 ms a look
        doc->RequestClockMoved();
        const bool redo = !redone && std::count(view.decoded.begin(), view.decoded.end(), page) > 0;
        redone = redone || redo;
        decoded = doc->GetPageImage(page, rect, redo ? 1 : 0, &info);
        return decoded && !info.substitute && !info.incomplete;
    })) << "the page never decoded whole (substitute " << info.substitute << ", in part " << info.incomplete << ")";
    EXPECT_EQ(ToImage(decoded).width(), 600);
    EXPECT_EQ(ToImage(decoded).height(), 800);
    doc->UnregisterView(DocViewSlot::Page, &view);
}

TEST_F(DocPicturesTest, CoverChoiceByModeAndDirection) {
    struct Case {
        int mode;
        bool leftToRight;
        int frontKind, frontId, backKind, backId;
    } cases[] = {
        {1, true, 2, 1095, 3, 1097}, {1, false, 3, 1097, 2, 1095}, {5, true, 2, 1095, 3, 1097},
        {5, false, 3, 1097, 2, 1095}, {9, false, 3, 1097, 2, 1095}, {3, true, 0, 1139, 3, 1097},
        {3, false, 0, 1139, 3, 1097}, {4, true, 0, 1139, 1, 1146}, {6, false, 2, 1095, 3, 1097},
        {8, true, 2, 1095, 3, 1097},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.leftToRight ? " ltr" : " rtl"));
        auto front = C2DViewerDoc::ChooseCover(true, c.mode, c.leftToRight);
        auto back = C2DViewerDoc::ChooseCover(false, c.mode, c.leftToRight);
        EXPECT_EQ(front.kind, c.frontKind);
        EXPECT_EQ(front.resourceId, c.frontId);
        EXPECT_EQ(back.kind, c.backKind);
        EXPECT_EQ(back.resourceId, c.backId);
    }

    // The road through a real book without covers of its own: the built-in pictures.
    for (bool rightToLeft : {false, true}) {
        auto doc = Open(WithDirection(SmallPagesBook(4), 1, rightToLeft));
        doc->SetViewMode(4);
        doc->SetViewMode(1);
        ASSERT_FALSE(doc->HasCoverPage());
        const gfx::Image front = ToImage(doc->GetCoverImage(-1, nullptr, 0));
        const gfx::Image back = ToImage(doc->GetCoverImage(doc->GetBackCoverIndex(), nullptr, 0));
        EXPECT_EQ(MaxDifference(front, ReadBuiltIn(rightToLeft ? 1097 : 1095)), 0);
        EXPECT_EQ(MaxDifference(back, ReadBuiltIn(rightToLeft ? 1095 : 1097)), 0);
        doc->SetViewMode(4);
        EXPECT_EQ(MaxDifference(ToImage(doc->GetCoverImage(doc->GetBackCoverIndex(), nullptr, 0)), ReadBuiltIn(1146)),
                  0);
        EXPECT_EQ(doc->GetCoverImage(0, nullptr, 0), nullptr);  // not a cover
    }

    // A skin's own cover file wins over the built-in one; a skin without that file falls back.
    const std::string skin = "DocPictureTest" + std::to_string(::getpid());
    const std::filesystem::path file = platform::JoinPath(platform::DataDir(), "Cover/Bookcover" + skin + "2p_front.bmp");
    std::filesystem::create_directories(file.parent_path());
    auto skinPicture = gfx::Image::create(30, 40);
    ASSERT_TRUE(skinPicture);
    skinPicture->fill(0xFF00FF00);
    ASSERT_TRUE(gfx::write_file(*skinPicture, file, gfx::ImageFormat::Bmp));
    CSettingsHolder settings(1920, 1080, (dir.path() + "/settings.dat"));
    settings.SetCoverFile(skin);
    auto doc = Open(WithDirection(SmallPagesBook(4), 1, false));
    doc->SetSettings(&settings);
    EXPECT_EQ(MaxDifference(ToImage(doc->GetCoverImage(-1, nullptr, 0)), *skinPicture), 0);
    EXPECT_EQ(MaxDifference(ToImage(doc->GetCoverImage(doc->GetBackCoverIndex(), nullptr, 0)), ReadBuiltIn(1097)), 0);
    std::filesystem::remove(file);

    // Covers of the book's own are shown once decoded, never a skin's in their place.
    auto own = Open(kvrfixture::SampleBook(4));
    ASSERT_TRUE(own->HasCoverPage());
    own->SetSettings(&settings);
    for (int i = 0; i < 3; ++i) {
        const gfx::Image cover = ToImage(own->GetCoverImage(-1, nullptr, 0));
        EXPECT_TRUE(cover.empty() || MaxDifference(cover, ReadBuiltIn(1095)) != 0);
    }
}

TEST_F(DocPicturesTest, FigureIsCutFromItsPageAtThePagesOwnSize) {
    auto doc = Open(kvrfixture::SampleBook(3));
    struct Notices : IPageNoticeSink {
        std::vector<int> figures;  // pages of the figure notices
        void OnPageDecoded(int page, int status) override {
            if (status == kFigurePictureMade) figures.push_back(page);
        }
    } view;
    doc->RegisterView(DocViewSlot::Page, &view);
    const gfx::Image page = doc->GetDecodedImage(1, GRect(0, 0, 600, 800), nullptr);
    ASSERT_EQ(page.width(), 600);
    struct Case {
        DocFigure figure;
    } cases[] = {
        {DocFigure{1, 100, 200, 150, 120, 600, 800}},  // layer units are page pixels
        {DocFigure{1, 50, 100, 75, 60, 300, 400}},     // a layer at half the page's size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.figure.refWidth));
        auto expected = page.copy_rect(gfx::Rect{100, 200, 150, 120});
        ASSERT_TRUE(expected);
        bool fromThumbnail = true;
        const gfx::Image figure = doc->GetFigureImage(c.figure, true, &fromThumbnail);
        EXPECT_FALSE(fromThumbnail);
        EXPECT_LE(MaxDifference(figure, *expected), 2);
        // Undecoded road: the render threads make the figure's part (or the thumbnail stands
        // in); the first ask gives nothing, the piece comes once its notice did.
        // The page view that shows the figure asked for its page as it painted it. The
        // opening's own decodes do not always cover that page: where they reach it before its
        // document was read, they only start the read and leave the decode to the next
        // request, which only a view makes. The decoded road above read the page's document,
        // so this one request decodes it.
        doc->RequestSinglePage(c.figure.page, 0);
        view.figures.clear();
        const uint64_t uiRenders = RendersOnUiThread();
        gfx::Image partial = doc->GetFigureImage(c.figure, false, &fromThumbnail);
        EXPECT_TRUE(partial.empty());
        // Nothing is made while neither the page nor its thumbnail is ready (a loaded machine
        // can be slow to decode the page); the view asks again at its next repaint, as here.
        ASSERT_TRUE(WaitFor([&] {
            if (view.figures.empty() && partial.empty() && doc->GetDecodeMgr()->PendingImageRequests() == 0)
                partial = doc->GetFigureImage(c.figure, false, &fromThumbnail);
            return !view.figures.empty();
        }, 60000)) << "no figure notice";
        EXPECT_EQ(view.figures.front(), 1);
        if (partial.empty()) partial = doc->GetFigureImage(c.figure, false, &fromThumbnail);
        EXPECT_EQ(RendersOnUiThread(), uiRenders);
        ASSERT_EQ(partial.width(), 150);
        ASSERT_EQ(partial.height(), 120);
        if (!fromThumbnail) {
            EXPECT_LE(MaxDifference(partial, *expected), 2);
        }
    }
    // Figures with no size, no reference or off the book give nothing.
    for (DocFigure bad : {DocFigure{1, 0, 0, 0, 0, 600, 800}, DocFigure{1, 10, 10, 50, 50, 0, 800},
                          DocFigure{7, 10, 10, 50, 50, 600, 800}, DocFigure{-1, 10, 10, 50, 50, 600, 800},
                          DocFigure{1, 700, 900, 50, 50, 600, 800}})
        EXPECT_TRUE(doc->GetFigureImage(bad, true, nullptr).empty());
    doc->UnregisterView(DocViewSlot::Page, &view);
}

TEST_F(DocPicturesTest, CoverPictureCarriesTheBooksNameOverItsShadow) {
    for (bool rightToLeft : {false, true}) {
        SCOPED_TRACE(rightToLeft ? "right to left" : "left to right");
        auto doc = Open(WithDirection(SmallPagesBook(2), 1, rightToLeft), "Travels of a name.kvr");
        const GRect rect(0, 0, 400, 600);
        int dpi = -1;
        const gfx::Image named = doc->GetCoverPicture(rightToLeft ? 2 : 0, rect, &dpi);
        const gfx::Image plain = doc->GetCoverPicture(rightToLeft ? 0 : 2, rect, nullptr);
        ASSERT_EQ(named.width(), 400);
        ASSERT_EQ(named.height(), 600);
        EXPECT_GE(dpi, 0);
        EXPECT_TRUE(doc->GetCoverPicture(1, rect, nullptr).empty());

        auto scaledPlain = gfx::scale(ReadBuiltIn(rightToLeft ? 1095 : 1097), 400, 600);
        auto scaledNamed = gfx::scale(ReadBuiltIn(rightToLeft ? 1097 : 1095), 400, 600);
        ASSERT_TRUE(scaledPlain && scaledNamed);
        EXPECT_EQ(MaxDifference(plain, *scaledPlain), 0);  // the closing cover has no name

        // White letters where the cover had none and a black copy of them 2 px down-right:
        // the centres of the new white and the new black pixels lie 2 px apart, all in the
        // band below a fifth of the height.
        double whiteX = 0, whiteY = 0, darkX = 0, darkY = 0;
        int white = 0, dark = 0, outside = 0;
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 400; ++x) {
                const uint32_t p = gfx::rgb_of(named.pixel(x, y));
                if (p == gfx::rgb_of(scaledNamed->pixel(x, y))) continue;
                if (y < 115 || y > 160) ++outside;
                if (p == 0xFFFFFF) ++white, whiteX += x, whiteY += y;
                if (p == 0) ++dark, darkX += x, darkY += y;
            }
        ASSERT_GT(white, 100);
        ASSERT_GT(dark, 100);
        EXPECT_NEAR(darkX / dark - whiteX / white, 2.0, 1.5);  // the letters hide part of it
        EXPECT_NEAR(darkY / dark - whiteY / white, 2.0, 1.5);
        EXPECT_NEAR(whiteX / white, 200, 20);  // centred
        EXPECT_EQ(outside, 0);
    }
}

TEST_F(DocPicturesTest, BookEdgeIsItsTextureTurnedSkewedAndDarkened) {
    kvrfixture::Book book = kvrfixture::SampleBook(2);
    book.textures[3] = kvrfixture::MakeDjvuPage(24, 300, kvrfixture::PageKind::kColour, 93);
    auto doc = Open(book);
    ASSERT_TRUE(WaitFor([&] { return doc->GetFrustumTextureImage(3) != nullptr; })) << "texture 3 never loaded";

    auto source = doc->GetFrustumTextureImage(3)->to_image(gfx::dib::RowOrder::BottomUp);
    ASSERT_TRUE(source);
    auto turned = gfx::Image::create(source->width(), source->height());
    ASSERT_TRUE(turned);
    for (int y = 0; y < source->height(); ++y)
        for (int x = 0; x < source->width(); ++x)
            turned->set_pixel(source->width() - 1 - x, source->height() - 1 - y, source->pixel(x, y));
    gfx::Image expected = SkewBitmap(&*turned, 2, 0, turned->width(), 0, turned->height());
    ASSERT_FALSE(expected.empty());

    std::shared_ptr<const gfx::Image> edge = doc->GetFrustumTexture(4);
    ASSERT_TRUE(edge);
    ASSERT_EQ(edge->width(), expected.width());
    ASSERT_EQ(edge->height(), expected.height());
    int mismatches = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const uint32_t e = expected.pixel(x, y);
            const uint32_t want = (e & 0xFF000000u) | ((((e >> 16) & 0xFF) * 3 / 4) << 16) |
                                  ((((e >> 8) & 0xFF) * 3 / 4) << 8) | ((e & 0xFF) * 3 / 4);
            mismatches += edge->pixel(x, y) != want;
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(doc->GetFrustumTexture(4), edge);  // built once
    EXPECT_NE(doc->GetFrustumTexture(5), nullptr);
    EXPECT_EQ(doc->GetFrustumTexture(8), nullptr);  // texture 8 missing
    EXPECT_EQ(doc->GetFrustumTexture(12), nullptr);
    EXPECT_EQ(doc->GetFrustumTexture(-1), nullptr);
}

TEST_F(DocPicturesTest, BadPagesAndSizesGiveNothingNeverACrash) {
    kvrfixture::Book book = SmallPagesBook(3);
    book.pages[1].width = 0;  // a page the book gives no size
    book.pages[1].height = 0;
    auto doc = Open(book);
    C2DViewerDoc closed;  // no book at all
    const GRect rect(0, 0, 60, 80);
    tagSIZE size;
    for (int page : {-5, -2, 3, 4, 1000, 1 << 30}) {
        SCOPED_TRACE(page);
        for (IViewerDocument* d : {static_cast<IViewerDocument*>(doc.get()), static_cast<IViewerDocument*>(&closed)}) {
            if (page == d->GetBackCoverIndex()) continue;
            EXPECT_EQ(d->GetPageImage(page, rect, 0, nullptr), nullptr);
            EXPECT_EQ(d->GetCoverImage(page, &rect, 0), nullptr);
            EXPECT_EQ(d->GetThumbnailImage(page), nullptr);
            EXPECT_TRUE(d->GetDecodedImage(page, rect, nullptr).empty());
            EXPECT_TRUE(d->GetImageForPrint(page, rect, nullptr).empty());
            EXPECT_FALSE(d->CopyPageToClipboard(page, 60, 80));
            d->LoadThumbnail(page);
        }
    }
    EXPECT_FALSE(closed.GetThumbnailSize(0, size));
    EXPECT_FALSE(closed.GetPageImageSize(0, size));
    EXPECT_FALSE(closed.GetLayoutPageSize(0, size));
    EXPECT_EQ(closed.GetDPI(0), 0);
    EXPECT_EQ(closed.GetFrustumTexture(0), nullptr);

    // The zero-size page: no size, no figure, and the covers ask for the nearest page's size.
    EXPECT_FALSE(doc->GetPageImageSize(1, size));
    EXPECT_TRUE(doc->GetFigureImage(DocFigure{1, 0, 0, 10, 10, 60, 80}, true, nullptr).empty());
    EXPECT_TRUE(doc->GetThumbnailSize(-1, size));
    EXPECT_TRUE(doc->GetPageImage(0, GRect(0, 0, 0, 0), 0, nullptr) == nullptr);
}

TEST_F(DocPicturesTest, ThumbnailsAndDecodedPagesFollowTheViewOrder) {
    // Nine pages read right to left: in spreads each page sits one place on.
    auto doc = Open(WithDirection(kvrfixture::SampleBook(9), 5, true));
    ASSERT_EQ(doc->GetViewMode(), 5);
    std::vector<gfx::Image> thumbs(9);
    for (int p = 0; p < 9; ++p) {
        ASSERT_TRUE(WaitFor([&] { return doc->GetThumbnailImage(p) != nullptr; })) << "no thumbnail " << p;
        thumbs[static_cast<size_t>(p)] = ToImage(doc->GetThumbnailImage(p));
    }
    ASSERT_GT(MaxDifference(thumbs[0], thumbs[1]), 16);
    tagSIZE size;
    ASSERT_TRUE(doc->GetThumbnailSize(3, size));
    EXPECT_EQ(thumbs[3].width(), size.cx);
    EXPECT_EQ(thumbs[3].height(), size.cy);

    doc->SetViewMode(1);
    EXPECT_EQ(MaxDifference(ToImage(doc->GetThumbnailImage(4)), thumbs[3]), 0);
    EXPECT_EQ(doc->GetThumbnailImage(0), nullptr);  // the place before the first page is empty
    doc->SetViewMode(3);
    EXPECT_EQ(MaxDifference(ToImage(doc->GetThumbnailImage(0)), thumbs[8]), 0);
    EXPECT_EQ(MaxDifference(ToImage(doc->GetThumbnailImage(2)), thumbs[6]), 0);

    // A worker thread gets the same pictures, covers included, in every mode.
    for (int mode : {5, 1, 3}) {
        doc->SetViewMode(mode);
        for (int p = -1; p <= 9; ++p) {
            const PicturePtr ui = doc->GetThumbnailImage(p);
            PicturePtr worker;
            std::thread([&] { worker = doc->GetThumbnailShared(p); }).join();
            EXPECT_EQ(worker, ui) << "mode " << mode << ", page " << p;
            if (p >= 0 && p < 9 && mode != 1) {
                EXPECT_TRUE(worker) << "mode " << mode << ", page " << p;
            }
        }
    }

    // Decoded for printing and export: the same order, the page's DPI, no covers to print.
    const GRect rect(0, 0, 150, 200);
    doc->SetViewMode(5);
    const gfx::Image last = doc->GetDecodedImage(8, rect, nullptr);
    ASSERT_EQ(last.width(), 150);
    doc->SetViewMode(4);
    int dpi = 0;
    EXPECT_EQ(MaxDifference(doc->GetImageForPrint(0, rect, &dpi), last), 0);
    EXPECT_GT(dpi, 0);
    EXPECT_EQ(MaxDifference(doc->GetDecodedImage(0, rect, nullptr), last), 0);
    EXPECT_TRUE(doc->GetImageForPrint(-1, rect, nullptr).empty());
}
