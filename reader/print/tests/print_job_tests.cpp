#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "gfx/codec.h"
#include "platform/event.h"
#include "reader/document/annotation.h"
#include "reader/document/fake/fake_document.h"
#include "reader/print/print_job.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace print_job_tests {

using namespace print;

namespace {

// Page i of the book is a plain picture whose blue channel says i.
uint32_t PageColour(int book) { return 0xFF000000u | static_cast<uint32_t>(book + 1) * 10; }
constexpr uint32_t kFrontCover = 0xFF00FF00u, kBackCover = 0xFF00FFFFu;

gfx::Image Plain(int w, int h, uint32_t colour) {
    gfx::Image image = std::move(*gfx::Image::create(w, h));
    image.fill(colour);
    return image;
}

std::unique_ptr<FakeDocument> Book(int pages, bool leftToRight, tagSIZE size = {600, 800}) {
    auto doc = std::make_unique<FakeDocument>(pages, size, leftToRight);
    for (int i = 0; i < pages; ++i) doc->SetPagePicture(i, Plain(size.cx, size.cy, PageColour(i)));
    doc->SetCover(true, Plain(300, 400, kFrontCover));
    doc->SetCover(false, Plain(300, 400, kBackCover));
    return doc;
}

struct Recorder : IPrintProgressSink {
    std::mutex mutex;
    std::vector<std::pair<int, int>> progress;
    int ends = 0;
    bool cancelled = false;
    void OnPrintProgress(int done, int total) override {
        std::lock_guard lock(mutex);
        progress.emplace_back(done, total);
    }
    void OnPrintThreadEnd(bool wasCancelled) override {
        std::lock_guard lock(mutex);
        ++ends;
        cancelled = wasCancelled;
    }
};

// How long the printer's side waits for one sheet: a bound for a thread that hangs, not a
// speed check (a sheet under the thread sanitizer on a busy machine takes seconds).
constexpr int kSheetWaitMs = 60000;

// The printer's side: takes every sheet until the thread has none.
std::vector<std::shared_ptr<PrintedSheet>> TakeAll(CPrintJob& job) {
    std::vector<std::shared_ptr<PrintedSheet>> sheets;
    for (;;) {
        bool ended = false;
        auto sheet = job.Sheets().Take(kSheetWaitMs, &ended);
        if (sheet) sheets.push_back(sheet);
        else if (ended) break;
        else ADD_FAILURE() << "no sheet within " << kSheetWaitMs / 1000 << " s";
    }
    job.Wait();
    return sheets;
}

CPrintJob::Options Options(int first, int last, bool covers = false, PrintArea area = {300, 400, 72, 72}) {
    CPrintJob::Options o;
    o.range = {first, last};
    o.covers = covers;
    o.area = area;
    return o;
}

uint32_t Centre(const PrintedSheet& s) { return s.picture.pixel(s.picture.width() / 2, s.picture.height() / 2) | 0xFF000000u; }

}  // namespace

TEST(PrintJob, PrintsTheRangeInTheBooksOrderWithProgressAndCovers) {
    struct Case {
        const char* what;
        bool leftToRight;
        int mode;
        bool covers;
        std::vector<uint32_t> colours;
    } cases[] = {
        {"left to right, pages 2-4", true, 1, false, {PageColour(1), PageColour(2), PageColour(3)}},
        {"right to left in the spread: the book's pages 9, 8, 7", false, 1, false,
         {PageColour(8), PageColour(7), PageColour(6)}},
        {"right to left in a mode counting forward", false, 3, false, {PageColour(1), PageColour(2), PageColour(3)}},
        {"with covers after the pages", true, 1, true,
         {PageColour(1), PageColour(2), PageColour(3), kFrontCover, kBackCover}},
    };
    for (const Case& c : cases) {
        auto doc = Book(10, c.leftToRight);
        doc->SetViewMode(c.mode);
        CPrintJob job(doc.get(), 1.0f);
        Recorder sink;
        ASSERT_TRUE(job.StartPrintThread(Options(2, 4, c.covers), &sink)) << c.what;
        auto sheets = TakeAll(job);
        ASSERT_EQ(sheets.size(), c.colours.size()) << c.what;
        for (size_t i = 0; i < sheets.size(); ++i) {
            EXPECT_EQ(Centre(*sheets[i]), c.colours[i]) << c.what << " sheet " << i;
            EXPECT_EQ(sheets[i]->number, static_cast<int>(i + 1));
            EXPECT_EQ(sheets[i]->cover, i >= 3) << c.what;
        }
        const int total = static_cast<int>(c.colours.size());
        ASSERT_EQ(sink.progress.size(), c.colours.size()) << c.what;
        for (int i = 0; i < total; ++i) EXPECT_EQ(sink.progress[i], std::make_pair(i + 1, total)) << c.what;
        EXPECT_EQ(sink.ends, 1);
        EXPECT_FALSE(sink.cancelled);
        EXPECT_FALSE(job.IsBusy());
        EXPECT_EQ(job.SheetCount(Options(2, 4, c.covers)), total);
    }
}

// Copies: collated, the whole run again (covers included); otherwise each sheet again before
// the next. The progress counts every sheet of every copy.
TEST(PrintJob, CopiesRepeatTheRunCollatedOrEachSheetInTurn) {
    const uint32_t p2 = PageColour(1), p3 = PageColour(2);
    struct Case {
        const char* what;
        int copies;
        bool collate, covers;
        std::vector<uint32_t> colours;
    } cases[] = {
        {"two copies collated", 2, true, false, {p2, p3, p2, p3}},
        {"two copies one sheet after the other", 2, false, false, {p2, p2, p3, p3}},
        {"three collated copies with covers", 3, true, true,
         {p2, p3, kFrontCover, kBackCover, p2, p3, kFrontCover, kBackCover, p2, p3, kFrontCover, kBackCover}},
        {"no copy asked is one copy", 0, true, false, {p2, p3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = Book(10, true);
        CPrintJob job(doc.get(), 1.0f);
        Recorder sink;
        CPrintJob::Options options = Options(2, 3, c.covers);
        options.copies = c.copies;
        options.collate = c.collate;
        EXPECT_EQ(job.SheetCount(options), static_cast<int>(c.colours.size()));
        ASSERT_TRUE(job.StartPrintThread(options, &sink));
        auto sheets = TakeAll(job);
        std::vector<uint32_t> colours;
        for (const auto& sheet : sheets) colours.push_back(Centre(*sheet));
        EXPECT_EQ(colours, c.colours);
        const int total = static_cast<int>(c.colours.size());
        ASSERT_EQ(sink.progress.size(), c.colours.size());
        EXPECT_EQ(sink.progress.back(), std::make_pair(total, total));
        EXPECT_FALSE(sink.cancelled);
    }
    // A cancel during the first copy: no sheet of a further copy follows.
    auto doc = Book(10, true);
    CPrintJob job(doc.get(), 1.0f);
    CPrintJob::Options options = Options(2, 3);
    options.copies = 3;
    job.SetBeforeSheet([&](int sheet) {
        if (sheet == 1) job.Cancel();
    });
    ASSERT_TRUE(job.StartPrintThread(options, nullptr));
    EXPECT_EQ(TakeAll(job).size(), 1u);
}

TEST(PrintJob, SheetsAreFittedAndCentredInThePrintableArea) {
    // A square printable area: a portrait page fills the height, a landscape page the width.
    auto portrait = Book(2, true);
    CPrintJob job(portrait.get(), 1.0f);
    ASSERT_TRUE(job.StartPrintThread(Options(1, 1, true, {400, 400, 72, 72}), nullptr));
    auto sheets = TakeAll(job);
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[0]->picture.width(), 300);
    EXPECT_EQ(sheets[0]->picture.height(), 400);
    EXPECT_EQ(sheets[0]->x, 50);
    EXPECT_EQ(sheets[0]->y, 0);
    // The covers (300 x 400 pictures) are fitted and centred the same way.
    EXPECT_EQ(sheets[1]->picture.height(), 400);
    EXPECT_EQ(sheets[1]->x, 50);

    auto landscape = Book(1, true, {800, 400});
    CPrintJob wide(landscape.get(), 1.0f);
    ASSERT_TRUE(wide.StartPrintThread(Options(1, 1, false, {400, 600, 72, 72}), nullptr));
    sheets = TakeAll(wide);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]->picture.width(), 400);
    EXPECT_EQ(sheets[0]->picture.height(), 200);
    EXPECT_EQ(sheets[0]->x, 0);
    EXPECT_EQ(sheets[0]->y, 200);
}

TEST(PrintJob, CancelDuringThePagesStopsBeforeTheNextAndPrintsNoCover) {
    auto doc = Book(5, true);
    CPrintJob job(doc.get(), 1.0f);
    job.SetBeforeSheet([&](int sheet) {
        if (sheet == 3) job.Cancel();
    });
    Recorder sink;
    ASSERT_TRUE(job.StartPrintThread(Options(1, 5, true), &sink));
    auto sheets = TakeAll(job);
    ASSERT_EQ(sheets.size(), 3u);  // the page under way is finished, no further one
    for (const auto& s : sheets) EXPECT_FALSE(s->cover);
    EXPECT_EQ(sink.ends, 1);
    EXPECT_TRUE(sink.cancelled);
    EXPECT_FALSE(job.IsBusy());
}

TEST(PrintJob, ASecondStartWhileBusyStartsNoThread) {
    auto doc = Book(3, true);
    CPrintJob job(doc.get(), 1.0f);
    platform::Event release(true, false);
    std::atomic<int> threadsSeen{0};
    job.SetBeforeSheet([&](int sheet) {
        if (sheet == 1) {
            ++threadsSeen;
            release.Wait(5000);
        }
    });
    ASSERT_TRUE(job.StartPrintThread(Options(1, 3), nullptr));
    EXPECT_TRUE(job.IsBusy());
    EXPECT_FALSE(job.StartPrintThread(Options(1, 3), nullptr));
    release.Set();
    EXPECT_EQ(TakeAll(job).size(), 3u);
    EXPECT_EQ(threadsSeen.load(), 1);
    EXPECT_FALSE(job.IsBusy());
    // Once it has ended, the job takes another run.
    ASSERT_TRUE(job.StartPrintThread(Options(2, 2), nullptr));
    EXPECT_EQ(TakeAll(job).size(), 1u);
    EXPECT_EQ(threadsSeen.load(), 2);
}

TEST(PrintJob, EachMadeSheetCarriesItsPictureAsAJpegForThePrinter) {
    // Two pages of two colours split down the middle, one that cannot be made, and the covers.
    auto doc = Book(3, true);
    gfx::Image split = Plain(600, 800, 0xFF2060A0u);
    split.fill(gfx::Rect{300, 0, 300, 800}, 0xFFE0C040u);
    doc->SetPagePicture(0, split);
    doc->SetPagePicture(1, gfx::Image());
    CPrintJob job(doc.get(), 1.0f);
    ASSERT_TRUE(job.StartPrintThread(Options(1, 3, true), nullptr));
    auto sheets = TakeAll(job);
    ASSERT_EQ(sheets.size(), 5u);
    for (size_t i = 0; i < sheets.size(); ++i) {
        const PrintedSheet& sheet = *sheets[i];
        SCOPED_TRACE(i);
        if (sheet.picture.empty()) {
            EXPECT_TRUE(sheet.jpeg.empty()) << "nothing to print, nothing to embed";
            continue;
        }
        gfx::Result<gfx::Image> decoded = gfx::decode(sheet.jpeg);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->width(), sheet.picture.width());
        ASSERT_EQ(decoded->height(), sheet.picture.height());
        // The same picture within JPEG tolerance, a quarter in from either side.
        for (int x : {sheet.picture.width() / 4, sheet.picture.width() * 3 / 4}) {
            const uint32_t want = sheet.picture.pixel(x, sheet.picture.height() / 2);
            const uint32_t got = decoded->pixel(x, sheet.picture.height() / 2);
            for (int shift : {16, 8, 0})
                EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF), 4) << x;
        }
    }
    EXPECT_TRUE(sheets[1]->picture.empty());
}

TEST(PrintJob, BadPagesAndAClosingBookEndTheRunCalmly) {
    // A page that cannot be made is an empty sheet; the run goes on.
    auto doc = Book(4, true);
    doc->SetPagePicture(2, gfx::Image());
    CPrintJob job(doc.get(), 1.0f);
    ASSERT_TRUE(job.StartPrintThread(Options(1, 4), nullptr));
    auto sheets = TakeAll(job);
    ASSERT_EQ(sheets.size(), 4u);
    EXPECT_TRUE(sheets[2]->picture.empty());
    EXPECT_FALSE(sheets[3]->picture.empty());

    // The book closes while printing: the thread stops after the page under way.
    auto closing = Book(6, true);
    CPrintJob stopped(closing.get(), 1.0f);
    stopped.SetBeforeSheet([&](int sheet) {
        if (sheet == 2) closing->SetClosing(true);
    });
    Recorder sink;
    ASSERT_TRUE(stopped.StartPrintThread(Options(1, 6, true), &sink));
    sheets = TakeAll(stopped);
    EXPECT_EQ(sheets.size(), 2u);
    EXPECT_TRUE(sink.cancelled);
    EXPECT_EQ(sink.ends, 1);

    // An empty range prints nothing and still ends.
    auto small = Book(3, true);
    CPrintJob none(small.get(), 1.0f);
    Recorder quiet;
    ASSERT_TRUE(none.StartPrintThread(Options(5, 9), &quiet));
    EXPECT_TRUE(TakeAll(none).empty());
    EXPECT_EQ(quiet.ends, 1);
}

TEST(PrintJob, TheHandOverHoldsOneSheetAheadAndAnAbortFreesTheThread) {
    auto doc = Book(8, true);
    CPrintJob job(doc.get(), 1.0f);
    Recorder sink;
    ASSERT_TRUE(job.StartPrintThread(Options(1, 8), &sink));
    // A slow printer: the thread renders ahead only as far as the hand-over holds.
    bool ended = false;
    auto first = job.Sheets().Take(kSheetWaitMs, &ended);
    ASSERT_TRUE(first);
    // The next sheet comes to wait in the hand-over (within a bound, however slow the machine).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (job.Sheets().Size() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(job.Sheets().Size(), 1u);
    // The printer gives up (its job aborted): the thread is not left waiting.
    job.Sheets().Abort();
    job.Wait();
    EXPECT_EQ(job.Sheets().HighWater(), 1u);
    EXPECT_EQ(sink.ends, 1);
    EXPECT_TRUE(sink.cancelled);
    EXPECT_FALSE(job.IsBusy());
}

TEST(PrintJob, TheNextPageIsMadeOnlyOnceThePrinterTookTheLastOne) {
    // A slow printer over six pages and the covers: whenever the thread starts a sheet, no
    // finished one still waits in the hand-over (so a waiting sheet never sits beside one
    // being made and the one the printer holds).
    auto doc = Book(6, true);
    CPrintJob job(doc.get(), 1.0f);
    std::atomic<int> started{0}, besideWaiting{0};
    job.SetBeforeSheet([&](int) {
        ++started;
        if (job.Sheets().Size() != 0) ++besideWaiting;
    });
    ASSERT_TRUE(job.StartPrintThread(Options(1, 6, true), nullptr));
    size_t taken = 0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        bool ended = false;
        auto sheet = job.Sheets().Take(kSheetWaitMs, &ended);
        if (!sheet) {
            EXPECT_TRUE(ended) << "no sheet within " << kSheetWaitMs / 1000 << " s";
            break;
        }
        ++taken;
    }
    job.Wait();
    EXPECT_EQ(taken, 8u);
    EXPECT_EQ(started.load(), 8);
    EXPECT_EQ(besideWaiting.load(), 0);
    EXPECT_EQ(job.Sheets().HighWater(), 1u);
}

TEST(PrintJob, AnnotationsMatchThePrintedPageOfAnOddRightToLeftBook) {
    // Nine pages read right to left in the spread mode, whose filler page moves every page on.
    auto doc = Book(9, false, {100, 100});
    doc->SetViewMode(1);
    auto* on8 = static_cast<CScribbleAnnotation*>(doc->AddAnnotation(ANNOT_SCRIBBLE));
    on8->m_nPage = 8;
    on8->m_colour = 0x0000FF;  // red
    on8->m_nThickness = 20;
    on8->SetPoints({}, {{10, 50}, {90, 50}});
    auto* on7 = static_cast<CScribbleAnnotation*>(doc->AddAnnotation(ANNOT_SCRIBBLE));
    on7->m_nPage = 7;
    on7->m_colour = 0x00FF00;
    on7->m_nThickness = 20;
    on7->SetPoints({}, {{50, 10}, {50, 90}});
    CPrintJob job(doc.get(), 1.0f);
    auto options = Options(1, 2, false, {100, 100, 72, 72});
    options.annotations = true;
    ASSERT_TRUE(job.StartPrintThread(options, nullptr));
    auto sheets = TakeAll(job);
    ASSERT_EQ(sheets.size(), 2u);
    // Sheet 1 is the book's page 9 (index 8) with its red stroke only.
    const gfx::Image& p9 = sheets[0]->picture;
    EXPECT_EQ(p9.pixel(5, 5) | 0xFF000000u, PageColour(8));
    EXPECT_GT((p9.pixel(30, 50) >> 16) & 0xFF, 100u);
    EXPECT_EQ(p9.pixel(50, 20) | 0xFF000000u, PageColour(8));
    // Sheet 2 is page 8 (index 7) with its green stroke only.
    const gfx::Image& p8 = sheets[1]->picture;
    EXPECT_EQ(p8.pixel(5, 5) | 0xFF000000u, PageColour(7));
    EXPECT_GT((p8.pixel(50, 30) >> 8) & 0xFF, 100u);
    EXPECT_EQ(p8.pixel(30, 50) | 0xFF000000u, PageColour(7));
}

}  // namespace print_job_tests
