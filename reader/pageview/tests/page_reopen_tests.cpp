// The page a book reopens at: real books from the fixture builder, opened through the
// document's open road, read in the page view's core in every page mode and both reading
// directions, closed the way the reader closes them (the page view comes back, re-applies the
// book's default view and runs its closing zoom) and opened again. The page on screen at the
// close is the page kept, the page its reading time went to and the page the book opens at.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "doclib/lbf_object.h"
#include "reader/document/tests/doc_test_support.h"
#include "reader/document/view_rules.h"
#include "reader/pageview/page_view_core.h"
#include "reader/pageview/tests/view_test_support.h"
#include "testing/kvrfixture/test_env.h"

using namespace pageview;
namespace kf = kvrfixture;

namespace {

constexpr int64_t kStart = 1800000000;

// The child frame as the close sees it: the page view comes back in a page mode, re-applies
// the default view and then plays its closing zoom, whose last step asks for the close again.
struct CoreHost : IDocViewHost {
    CPageViewCore* core = nullptr;
    bool zoomStarted = false;
    bool CreateExtraViews(C2DViewerDoc*) override { return true; }
    void SwitchToPageView(C2DViewerDoc* doc) override {
        if (!IsPageViewMode(doc->GetViewMode()) && core) core->OnViewModeCommand(1);
    }
    void ApplyDefaultView(bool withoutFrame) override {
        if (core) core->ApplyDefaultView(withoutFrame);
    }
    bool StartCloseTimer() override {
        if (!core) return false;
        core->StartClosingEffect();
        zoomStarted = true;
        return true;
    }
};

// One opening of a book: the document and its page view's core.
struct Opened {
    CoreHost host;
    std::shared_ptr<doctest::RecordingFrame> docFrame = std::make_shared<doctest::RecordingFrame>();
    RecordingFrame viewFrame;
    ManualTimers timers;
    std::unique_ptr<C2DViewerDoc> doc;
    std::unique_ptr<CPageViewCore> core;
    int closed = 0;

    Opened(platform::UiQueue& queue, const std::string& path, std::shared_ptr<std::atomic<int64_t>> clock,
           std::shared_ptr<doctest::RecordingFrame> frame = nullptr) {
        if (frame) docFrame = std::move(frame);
        doc = std::make_unique<C2DViewerDoc>(docFrame, &host);
        doc->SetLoadWindowFactory([&queue](std::shared_ptr<LoadProgressLink> link) {
            return std::make_unique<doctest::QueueLoadWindow>(&queue, std::move(link), -1);
        });
        doc->m_onObjectMade = [](CLBFObject& object) { object.SetOpenPause(0); };
        doc->SetReadingClock([clock] { return clock->load(); });
        EXPECT_TRUE(doc->OnOpenDocument(path)) << path;
        queue.Drain();
        doc->m_onCloseRequest = [this](C2DViewerDoc* d) {
            d->OnCloseDocument();
            ++closed;
        };
        core = std::make_unique<CPageViewCore>(doc.get(), &viewFrame, &timers);
        host.core = core.get();
        C2DViewerDoc* d = doc.get();
        core->m_docActions.accumulatePageTime = [d](int64_t now) { d->AccumulatePageTime(now); };
        core->m_docActions.isOpenDone = [] { return true; };
        core->m_docActions.closeDocument = [d] { d->OnFileClose(); };
        core->SetClientSize(1000, 800);
        core->m_bZoomStepPending = false;
        core->m_nOpenZoomStep = 6;
        core->OnInitialUpdate();
        doc->SetViewDrawn();
    }
    ~Opened() {
        if (core) core->DetachDocument();
    }

    // The book pages on the screen: a spread's two (covers and the filler left out), else the
    // page the view stands at.
    std::set<int> Shown() const {
        const int total = doc->GetTotalPage(), mode = core->m_nViewMode, c = core->m_nCurPage;
        const bool ltr = doc->IsPageLeftToRight();
        std::set<int> pages;
        for (int view : mode == 1 ? std::vector<int>{c - 1, c} : std::vector<int>{c}) {
            const int book = view_rules::ToBookOrder(view, total, mode, ltr);
            if (view >= -1 && book >= 0 && book < total) pages.insert(book);
        }
        return pages;
    }

    // The close as the reader runs it: the request, the page view's closing zoom (a second
    // long on the reading clock) and the request its last step makes.
    void Close(std::atomic<int64_t>& clock) {
        doc->OnFileClose();
        ASSERT_TRUE(host.zoomStarted);
        for (int tick = 0; tick < 12 && !closed; ++tick) {
            if (!timers.IsRunning(kTimerCloseZoom)) break;
            timers.now += 200;
            if (tick == 2) clock += 1;
            core->OnTimer(kTimerCloseZoom);
            if (!closed) core->AfterPaint();
        }
        ASSERT_EQ(closed, 1);
    }
};

kf::Book ReopenBook(int total, bool leftToRight, int defaultMode) {
    kf::Book b = doctest::SmallPagesBook(total);
    b.default_view.flags = static_cast<uint8_t>(defaultMode);
    b.default_view.reversal = leftToRight ? 0 : 1;
    return b;
}

// The pages the reading time went to, with their seconds (none of 0 seconds).
std::map<int, int> TimedPages(const std::string& xml) {
    std::map<int, int> timed;
    const std::regex line("page=\"(-?[0-9]+)\" duration=\"([0-9]+)\"");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), line); it != std::sregex_iterator(); ++it) {
        const int seconds = std::stoi((*it)[2]);
        if (seconds > 0) timed[std::stoi((*it)[1])] += seconds;
    }
    return timed;
}

std::string Names(const std::set<int>& pages) {
    std::string out;
    for (int p : pages) out += (out.empty() ? "" : " ") + std::to_string(p + 1);
    return out.empty() ? "covers" : out;
}

class Reopen : public ::testing::Test {
protected:
    platform::UiQueue queue;
    kf::TempDir dir;
    std::shared_ptr<std::atomic<int64_t>> clock = std::make_shared<std::atomic<int64_t>>(kStart);
    void SetUp() override { queue.Install(); }
    void TearDown() override {
        queue.Drain();
        queue.Uninstall();
    }
};

}  // namespace

// Books of 3 and 4 pages, both directions, opening by default in each page mode, read in each
// view mode up to each page (in the reflow and group views after the page view) and closed
// there: the book opens again showing that page, and the
// ten seconds read before the close and the second of the closing zoom went to a page on the
// screen at the close, and to that page alone.
TEST_F(Reopen, EveryModeDirectionAndPageReopensWhereTheBookWasClosed) {
    for (int total : {3, 4}) {
        for (bool ltr : {true, false}) {
            for (int defaultMode : {1, 3, 4, 5}) {
                const std::string path = doctest::WriteBook(
                    dir, "book" + std::to_string(total) + (ltr ? "l" : "r") + std::to_string(defaultMode) + ".kvr",
                    ReopenBook(total, ltr, defaultMode));
                for (int mode : {1, 3, 4, 5, 6, 7, 8, 9}) {
                    for (int page = 0; page < total; ++page) {
                        SCOPED_TRACE(testing::Message() << total << " pages, " << (ltr ? "left to right" : "right to left")
                                                        << ", default mode " << defaultMode << ", read in mode " << mode
                                                        << " up to page " << page + 1);
                        std::set<int> atClose;
                        {
                            Opened first(queue, path, clock);
                            ASSERT_EQ(first.core->m_nViewMode, defaultMode);
                            if (IsPageViewMode(mode)) {
                                if (mode != defaultMode) first.core->OnViewModeCommand(mode);
                                first.core->GotoPage(view_rules::FromBookOrder(page, total, mode, ltr), true);
                                atClose = first.Shown();
                                ASSERT_EQ(atClose.count(page), 1u) << "shown: " << Names(atClose);
                            } else {
                                // Read up to the page in the page view, then on in another view: the
                                // frame's switch remaps the page, the view takes it as it is.
                                first.core->GotoPage(view_rules::FromBookOrder(page, total, defaultMode, ltr), true);
                                const std::set<int> before = first.Shown();
                                first.doc->RemapPageForViewMode(defaultMode, mode);
                                first.doc->SetViewMode(mode);
                                atClose = {first.doc->ReadPage()};
                                ASSERT_EQ(before.count(*atClose.begin()), 1u)
                                    << "page view at " << Names(before) << ", then page " << *atClose.begin() + 1;
                            }
                            *clock += 10;
                            first.Close(*clock);
                            // The seconds went to the page read, on the screen at the close.
                            const std::map<int, int> timed = TimedPages(first.doc->GetPageTimeXml());
                            EXPECT_EQ(timed.size(), 1u) << first.doc->GetPageTimeXml();
                            for (const auto& [timedPage, seconds] : timed) {
                                EXPECT_EQ(atClose.count(timedPage), 1u)
                                    << "time on page " << timedPage + 1 << ", shown: " << Names(atClose);
                                EXPECT_EQ(seconds, 11);
                            }
                        }
                        Opened again(queue, path, clock);
                        EXPECT_EQ(again.core->m_nViewMode, defaultMode);
                        // A page of the screen at the close shows again: the page itself, or for a
                        // spread closed, its later page where the book opens one page at a time
                        // (as a switch from the spread to the single page shows).
                        const std::set<int> shown = again.Shown();
                        const int expected = (mode == 1 && defaultMode != 1) || !IsPageViewMode(mode) ? *atClose.rbegin() : page;
                        EXPECT_EQ(shown.count(expected), 1u) << "reopened at " << Names(shown) << ", closed at "
                                                             << Names(atClose);
                        again.doc->PrepareClose();
                        again.doc->SetCloseBegun();
                        again.doc->OnCloseDocument();
                    }
                }
            }
        }
    }
}

namespace {

// The export's frame: the file and every page chosen.
struct ExportFrame : doctest::RecordingFrame {
    std::string path;
    std::string ChooseAnnotationFile(const std::string&) override { return path; }
    bool ChoosePageRange(int count, std::vector<int>& pages) override {
        for (int p = 1; p <= count; ++p) pages.push_back(p);
        return true;
    }
};

}  // namespace

// A right-to-left book of three pages read in spreads with the keys: the front cover, [2|1]
// (page 1 on the right), then [filler|3]. The 44 seconds on [2|1] go to page 2 of that screen and the 10
// seconds on [filler|3] to page 3, none to a page off the screen; the exported annotation file
// names page 3 as the last page read, and a reopen shows it.
TEST_F(Reopen, RightToLeftSpreadsBookTheirTimeToThePagesOnTheScreen) {
    kf::Book book = ReopenBook(3, false, 1);
    kf::Annotations marks;
    marks.bookmarks.push_back({0, u"mark", {-30, 100, 30, 20}, 1.0f, 1, 0x00FF0000, 0});
    book.annotations = marks;
    const std::string path = doctest::WriteBook(dir, "rtl.kvr", book);
    const std::string exported = dir.path() + "/rtl.kva";
    {
        auto frame = std::make_shared<ExportFrame>();
        frame->path = exported;
        Opened first(queue, path, clock, frame);
        ASSERT_EQ(first.core->m_nViewMode, 1);
        first.core->OnKeyDown(CPageViewCore::ViewKey::Home, 0);
        ASSERT_TRUE(first.Shown().empty());
        first.core->OnKeyDown(CPageViewCore::ViewKey::PageDown, 0);
        ASSERT_EQ(Names(first.Shown()), "1 2");
        *clock += 44;
        first.core->OnKeyDown(CPageViewCore::ViewKey::PageDown, 0);
        ASSERT_EQ(Names(first.Shown()), "3");
        *clock += 10;
        first.doc->AccumulatePageTime(first.doc->ReadingNow());
        EXPECT_EQ(TimedPages(first.doc->GetPageTimeXml()), (std::map<int, int>{{1, 44}, {2, 10}}))
            << first.doc->GetPageTimeXml();
        ASSERT_TRUE(first.doc->ExportAnnotations());
        std::ifstream in(exported);
        const std::string kva((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(kva.find("<LastPage>2</LastPage>"), std::string::npos) << kva;
        first.Close(*clock);
    }
    Opened again(queue, path, clock);
    EXPECT_EQ(Names(again.Shown()), "3");
}
