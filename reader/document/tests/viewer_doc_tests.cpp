#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "doclib/lbf_object.h"
#include "doclib/lbf_page.h"
#include "doclib/web_lbf_object.h"
#include "reader/document/tests/doc_test_support.h"
#include "testing/kvrfixture/variants.h"
#include "testing/testweb/fault_server.h"
#include "testing/testweb/nginx_server.h"

using doctest::QueueLoadWindow;
using doctest::RecordingFrame;
using doctest::SmallPagesBook;
using doctest::WriteBook;

namespace {

// Stands in for the decode manager: what the document's requests reach, in order.
struct RecordingSink : C2DViewerDoc::IPageRequestSink {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<uint64_t> times;
    void Add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
        times.push_back(platform::NowMs());
    }
    void LoadPage(int page, unsigned mode, int kind) override {
        Add("page " + std::to_string(page) + " mode " + std::to_string(mode) + " kind " + std::to_string(kind));
    }
    void LoadPages(const std::list<int>& pages, int kind) override {
        std::string s = "pages";
        for (int p : pages) s += " " + std::to_string(p);
        Add(s + " kind " + std::to_string(kind));
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
    void Clear() {
        std::lock_guard lock(mutex);
        calls.clear();
        times.clear();
    }
};

// A decoder that takes its first request only when the test lets it.
struct HoldingSink : RecordingSink {
    platform::Event gate{true, false};
    std::atomic<bool> held{false};
    void LoadPage(int page, unsigned mode, int kind) override {
        RecordingSink::LoadPage(page, mode, kind);
        if (!held.exchange(true)) gate.Wait(platform::Event::kInfinite);
    }
};

struct CountingView : IPageNoticeSink {
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    std::vector<std::pair<int, int>> notices;
    void OnPageDecoded(int page, int status) override {
        ++*count;
        notices.emplace_back(page, status);
    }
};

class DocumentTest : public ::testing::Test {
protected:
    platform::UiQueue queue;
    kvrfixture::TempDir dir;
    std::shared_ptr<RecordingFrame> frame = std::make_shared<RecordingFrame>();
    // Owned with the sink's calls: a library thread may still be in the sink as the test ends.
    std::shared_ptr<std::vector<LibraryMessage>> messageStore = std::make_shared<std::vector<LibraryMessage>>();
    std::vector<LibraryMessage>& libraryMessages = *messageStore;

    void SetUp() override {
        queue.Install();
        // As the reader does: library messages reach the UI thread.
        SetLibraryMessageSink([store = messageStore](const LibraryMessage& m) {
            platform::UiPost([store, m] { store->push_back(m); });
        });
    }
    void TearDown() override {
        SetLibraryMessageSink(nullptr);
        queue.Drain();
        queue.Uninstall();
    }
    std::unique_ptr<C2DViewerDoc> MakeDoc(int closeAfterMs = -1) {
        auto doc = std::make_unique<C2DViewerDoc>(frame, nullptr);
        doc->SetLoadWindowFactory([this, closeAfterMs](std::shared_ptr<LoadProgressLink> link) {
            return std::make_unique<QueueLoadWindow>(&queue, std::move(link), closeAfterMs);
        });
        doc->m_onObjectMade = [](CLBFObject& object) {
            object.SetOpenPause(0);
            if (auto* web = dynamic_cast<CWEBLBFObject*>(&object)) {
                WebReadSettings s;
                s.tries = 1;
                s.connectMs = 2000;
                s.stallMs = 2000;
                web->SetWebReadSettings(s);
            }
        };
        return doc;
    }
    // A book of twelve pages in single-page view, its request clock standing at 10 s and its
    // requests going to a decoder that holds the first one.
    struct HeldBook {
        std::shared_ptr<std::atomic<uint64_t>> now = std::make_shared<std::atomic<uint64_t>>(10000);
        std::unique_ptr<C2DViewerDoc> doc;
        std::shared_ptr<HoldingSink> sink = std::make_shared<HoldingSink>();
        std::shared_ptr<CLBFPage> table;
    };
    void OpenHeld(HeldBook& held) {
        held.doc = MakeDoc();
        held.doc->SetRequestClock([now = held.now] { return now->load(); });
        ASSERT_TRUE(held.doc->OnOpenDocument(WriteBook(dir, "held.kvr", SmallPagesBook(12))));
        queue.Drain();
        held.doc->SetViewMode(3);
        held.doc->SetPageRequestSink(held.sink);
        held.table = held.doc->GetLBFPage();
        ASSERT_TRUE(held.table);
    }
    std::unique_ptr<C2DViewerDoc> Open(const std::string& path) {
        auto doc = MakeDoc();
        EXPECT_TRUE(doc->OnOpenDocument(path)) << path;
        queue.Drain();
        return doc;
    }
    // Asks for a page as the page view does while it shows the page undecoded: again and
    // again (a first request may only start fetching the page's document). True once the
    // view heard the page decoded.
    bool AskUntilDecoded(C2DViewerDoc& doc, const CountingView& view, int page, int tries = 20) {
        auto in = [&] {
            return std::any_of(view.notices.begin(), view.notices.end(),
                               [page](auto& n) { return n == std::pair(page, 1); });
        };
        for (int i = 0; i < tries && !in(); ++i) {
            doc.RequestSinglePage(page, 0);
            queue.DrainUntil(in, 1500);  // past the request timer
        }
        return in();
    }
    bool WaitCalls(RecordingSink& sink, size_t n, int ms = 4000) {
        return queue.DrainUntil([&] { return sink.Calls().size() >= n; }, ms);
    }
};

kvrfixture::Book RightToLeftBook(int pages, int mode) {
    kvrfixture::Book b = SmallPagesBook(pages);
    b.default_view.flags = static_cast<uint8_t>(mode);
    b.default_view.reversal = 1;
    return b;
}

}  // namespace

// The loader tells the loading window of each new percentage by a call on the UI thread, up
// to the 100 of a finished open, so the window need not wait for its next poll to show it.
TEST_F(DocumentTest, TheLoadingWindowHearsTheLoaderOnTheUiThread) {
    struct Heard {
        std::vector<int> percents;
        bool offThread = false;
    };
    struct HearingWindow : ILoadWindow {
        platform::UiQueue* queue;
        std::shared_ptr<LoadProgressLink> link;
        std::shared_ptr<Heard> heard;
        HearingWindow(platform::UiQueue* q, std::shared_ptr<LoadProgressLink> l, std::shared_ptr<Heard> h)
            : queue(q), link(std::move(l)), heard(std::move(h)) {
            link->onPercent = [link = link.get(), heard = heard, ui = std::this_thread::get_id()] {
                heard->percents.push_back(link->percent.load());
                if (std::this_thread::get_id() != ui) heard->offThread = true;
            };
        }
        void SetFileName(const std::string&) override {}
        int RunModal() override {
            // Only what the calls bring: the link's percentage is not polled.
            queue->DrainUntil([&] { return !heard->percents.empty() && heard->percents.back() == 100; }, 30000);
            link->onPercent = nullptr;
            link->windowClosed = true;
            return 1;
        }
    };
    auto heard = std::make_shared<Heard>();
    auto doc = std::make_unique<C2DViewerDoc>(frame, nullptr);
    doc->SetLoadWindowFactory([this, heard](std::shared_ptr<LoadProgressLink> link) {
        return std::make_unique<HearingWindow>(&queue, std::move(link), heard);
    });
    ASSERT_TRUE(doc->OnOpenDocument(WriteBook(dir, "heard.kvr", SmallPagesBook(3))));
    ASSERT_FALSE(heard->percents.empty());
    EXPECT_EQ(heard->percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(heard->percents.begin(), heard->percents.end()));
    EXPECT_FALSE(heard->offThread);
    doc->OnCloseDocument();
}

TEST_F(DocumentTest, OpensTheSampleBookAndDecodesWhereReadingStarts) {
    const std::string path = WriteBook(dir, "sample.kvr", kvrfixture::SampleBook(6));
    auto doc = MakeDoc();
    CountingView view;
    doc->RegisterView(DocViewSlot::Page, &view);  // the page view comes before the open
    ASSERT_TRUE(doc->OnOpenDocument(path));
    EXPECT_EQ(doc->GetTotalPage(), 6);
    EXPECT_EQ(doc->GetViewMode(), 1);
    EXPECT_EQ(doc->GetStartPage(), -1);
    EXPECT_EQ(doc->GetBackCoverIndex(), 6);
    EXPECT_TRUE(doc->IsLoaded());
    EXPECT_TRUE(doc->IsOpenDone());
    EXPECT_TRUE(doc->HasCoverPage());
    EXPECT_TRUE(doc->HasPageRequestThread());
    EXPECT_EQ(doc->GetDocTitle(), "Quorvane sample book");  // the metadata's title
    EXPECT_EQ(doc->GetFileBaseName(), "sample");
    EXPECT_EQ(doc->GetOpenDocMenuId(), 4242);
    EXPECT_EQ(frame->calls, (std::vector<std::string>{"zoom on", "menu Quorvane sample book", "bars on"}));
    EXPECT_EQ(doc->FindAnchorPage("page-4"), 3);
    ASSERT_EQ(doc->GetLinks().count(0), 1u);
    EXPECT_EQ(doc->GetLinks().at(0)[0]->m_colour, 0xFFC04020u);
    ASSERT_NE(doc->GetLinks().at(0)[0]->m_pAnchor, nullptr);
    EXPECT_EQ(doc->GetLinks().at(0)[0]->m_pAnchor->m_nPage, 1);
    // The cover's neighbours decode and the page view hears of it on the UI thread.
    auto decoded = [&] {
        return std::any_of(view.notices.begin(), view.notices.end(), [](auto& n) { return n.second == 1; });
    };
    EXPECT_TRUE(queue.DrainUntil(decoded, 20000));
    doc->UnregisterView(DocViewSlot::Page, &view);
    doc->OnCloseDocument();
    EXPECT_FALSE(doc->HasPageRequestThread());
}

TEST_F(DocumentTest, LinksMatchWhatTheBookInspectorReads) {
    kvrfixture::Book b = kvrfixture::SampleBook(4);
    b.links.push_back({u"out", u"HTTP://Example.org/", 5, 6, 7, 8, {1, 2, 3, 4}, 2});
    const std::string path = WriteBook(dir, "links.kvr", b);
    auto doc = Open(path);
    std::ostringstream mine;
    mine << "[";
    bool first = true;
    for (const auto& [page, links] : doc->GetLinks())
        for (const auto& l : links) {
            mine << (first ? "" : ",") << "{\"name\":\"" << l->m_strName << "\",\"target\":\"" << l->m_strTarget
                 << "\",\"page\":" << l->m_nPage << ",\"x\":" << l->m_nX << ",\"y\":" << l->m_nY
                 << ",\"width\":" << l->m_nWidth << ",\"height\":" << l->m_nHeight << "}";
            first = false;
        }
    mine << "]";
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    kvrfixture::ProgramResult dump = kvrfixture::RunProgram({std::string(bin) + "/kvrdump", path});
    ASSERT_EQ(dump.exit_code, 0) << dump.output;
    std::string compact;
    bool inString = false;
    for (size_t i = 0; i < dump.output.size(); ++i) {
        char c = dump.output[i];
        if (c == '"' && (i == 0 || dump.output[i - 1] != '\\')) inString = !inString;
        if (inString || (c != ' ' && c != '\n')) compact += c;
    }
    size_t at = compact.find("\"links\":");
    ASSERT_NE(at, std::string::npos) << compact;
    EXPECT_EQ(compact.substr(at + 8, mine.str().size()), mine.str());
    const CPageLink& out = *doc->GetLinks().at(2)[0];
    EXPECT_TRUE(out.m_bExternal);
    EXPECT_EQ(out.m_colour, 0x04030201u);  // stored blue, green, red, fourth
}

TEST_F(DocumentTest, ViewModeReadingTimeAndCoversAtOpen) {
    struct Case {
        uint8_t storedMode;
        int pages;
        kvrfixture::ReadingTime time;
        int mode, start, seconds, backCover;
        time_t firstRead;  // 0: the time of the open
    };
    const Case cases[] = {
        {0, 4, {}, 1, -1, 0, 4, 0},
        {2, 4, {}, 3, -1, 0, 4, 0},
        {3, 5, {}, 3, -1, 0, 5, 0},
        {4, 4, {}, 4, -1, 0, 4, 0},
        {5, 4, {}, 5, -1, 0, 4, 0},
        {6, 4, {}, 1, -1, 0, 4, 0},
        {9, 4, {}, 1, -1, 0, 4, 0},
        {1, 5, {}, 1, -1, 0, 6, 0},  // odd count in mode 1: the back cover one further
        {1, 6, {18, 0, 50, 3}, 1, -1, 0, 6, 0},  // first time 0: from the front cover
        {1, 6, {18, 1000000, -5, 2}, 1, 2, 0, 6, 1000000},
        {1, 6, {18, 1000000, 77, 5}, 1, 5, 77, 6, 1000000},
        {1, 6, {18, 1000000, 77, 6}, 1, -1, 77, 6, 1000000},  // past the last page
        {1, 6, {18, 1000000, 77, -3}, 1, -1, 77, 6, 1000000},
        {1, 6, {0, 1000000, 77, 4}, 1, -1, 0, 6, 0},  // no record
    };
    int i = 0;
    for (const Case& c : cases) {
        kvrfixture::Book b = SmallPagesBook(c.pages);
        b.default_view.flags = c.storedMode;
        b.reading_time = c.time;
        const std::string name = "case" + std::to_string(i++) + ".kvr";
        const time_t before = std::time(nullptr);
        auto doc = Open(WriteBook(dir, name, b));
        SCOPED_TRACE(name);
        EXPECT_EQ(doc->GetViewMode(), c.mode);
        EXPECT_EQ(doc->GetStartPage(), c.start);
        EXPECT_EQ(doc->GetCurrentPage(), c.start);
        EXPECT_EQ(doc->GetSecondsRead(), c.seconds);
        EXPECT_EQ(doc->GetBackCoverIndex(), c.backCover);
        if (c.firstRead) EXPECT_EQ(doc->GetFirstReadTime(), c.firstRead);
        else EXPECT_GE(doc->GetFirstReadTime(), before);
    }
    EXPECT_EQ(C2DViewerDoc::OpenViewMode(8), 1);
    EXPECT_EQ(C2DViewerDoc::BackCoverIndex(9, 3), 9);
}

TEST_F(DocumentTest, BrokenAndMissingBooksFailWithOneMessage) {
    std::vector<std::string> paths = {dir.path() + "/missing.kvr"};
    for (const kvrfixture::Variant& v : kvrfixture::Variants())
        if (v.broken && !v.opens) {
            kvrfixture::Bytes bytes = v.make();
            std::string path = dir.path() + "/" + v.name + ".kvr";
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
            paths.push_back(path);
        }
    ASSERT_GT(paths.size(), 3u);
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        libraryMessages.clear();
        frame->calls.clear();
        frame->others = i % 2;  // another book open, or none
        auto doc = MakeDoc();
        EXPECT_FALSE(doc->OnOpenDocument(paths[i]));
        queue.Drain();
        ASSERT_EQ(libraryMessages.size(), 1u);
        EXPECT_NE(libraryMessages[0].stringId, 0u);
        EXPECT_FALSE(libraryMessages[0].text.empty());
        EXPECT_FALSE(doc->HasPageRequestThread());
        EXPECT_EQ(doc->GetLBFObject(), nullptr);
        EXPECT_EQ(doc->GetDecodeMgr(), nullptr);
        if (frame->others) EXPECT_TRUE(frame->calls.empty());  // the other book's bars stay
        else EXPECT_EQ(frame->calls, (std::vector<std::string>{"zoom off", "bars off"}));
    }
}

TEST_F(DocumentTest, WebBookOverNginx) {
    WriteBook(dir, "web book.kvr", SmallPagesBook(3));
    testweb::NginxServer server({dir.path()});
    const std::string url = server.Url("web%20book.kvr");
    // The view is there before the open: the pages beside the cover may be decoded while the
    // book opens, and a view that came later would never hear of them.
    CountingView view;
    auto doc = MakeDoc();
    doc->RegisterView(DocViewSlot::Page, &view);
    ASSERT_TRUE(doc->OnOpenDocument(url)) << url;
    queue.Drain();
    EXPECT_TRUE(doc->IsWebDocument());
    EXPECT_EQ(doc->GetTotalPage(), 3);
    EXPECT_EQ(doc->GetDocTitle(), "web%20book");
    EXPECT_EQ(doc->GetWebServer(), "127.0.0.1");
    EXPECT_EQ(doc->GetWebPort(), server.port());
    EXPECT_GT(doc->GetWebFileSize(), 0);
    EXPECT_TRUE(AskUntilDecoded(*doc, view, 1));
    doc->UnregisterView(DocViewSlot::Page, &view);
}

// Bytes nginx logged as sent (the field after the status).
long long NginxBytesSent(const testweb::NginxServer& server) {
    std::ifstream in(server.folder() + "/access.log");
    long long total = 0;
    for (std::string line; std::getline(in, line);) {
        const size_t q = line.find("\" ");
        int status = 0;
        long long bytes = 0;
        if (q != std::string::npos && std::sscanf(line.c_str() + q + 2, "%d %lld", &status, &bytes) == 2)
            total += bytes;
    }
    return total;
}

TEST_F(DocumentTest, WebBookFetchesThePageReadBeforeTheRest) {
    const std::string path = WriteBook(dir, "many.kvr", SmallPagesBook(40, 200, 260));
    const auto size = static_cast<long long>(std::filesystem::file_size(path));
    testweb::NginxServer server({dir.path()});
    auto doc = Open(server.Url("many.kvr"));
    ASSERT_EQ(doc->GetTotalPage(), 40);
    // At the cover, with the pages beside it decoded: the directory and those pages only.
    queue.DrainUntil([] { return false; }, 1500);
    EXPECT_LT(NginxBytesSent(server), size / 5);
    // The reader goes to a page; once it is in, every page's document follows.
    CountingView view;
    doc->RegisterView(DocViewSlot::Page, &view);
    ASSERT_TRUE(AskUntilDecoded(*doc, view, 20));
    EXPECT_TRUE(queue.DrainUntil([&] { return NginxBytesSent(server) >= size * 3 / 4; }, 15000)) << NginxBytesSent(server) << " of " << size;
    doc->UnregisterView(DocViewSlot::Page, &view);
}

TEST_F(DocumentTest, FailingServersFailTheOpenCleanly) {
    kvrfixture::Bytes body = kvrfixture::WriteKvr(SmallPagesBook(2));
    for (testweb::Fault fault : {testweb::Fault::kWrongStatus, testweb::Fault::kReset, testweb::Fault::kTruncatedBody}) {
        SCOPED_TRACE(testweb::FaultName(fault));
        testweb::FaultServer server(body, fault, 404);
        libraryMessages.clear();
        auto doc = MakeDoc();
        EXPECT_FALSE(doc->OnOpenDocument(server.Url()));
        queue.Drain();
        EXPECT_EQ(libraryMessages.size(), 1u);
        EXPECT_FALSE(doc->HasPageRequestThread());
    }
}

TEST_F(DocumentTest, ClosingTheWindowDuringASlowWebOpenEndsIt) {
    kvrfixture::Bytes body = kvrfixture::WriteKvr(SmallPagesBook(2));
    // A server that never answers the size question, and one that stalls in the body.
    for (testweb::Fault fault : {testweb::Fault::kStall, testweb::Fault::kStallMidBody}) {
        SCOPED_TRACE(testweb::FaultName(fault));
        testweb::FaultServer server(body, fault);
        auto doc = MakeDoc(300);
        C2DViewerDoc::Timing timing;
        timing.loaderGiveUpMs = 60000;  // the loader must end by itself, not be left behind
        doc->SetTiming(timing);
        doc->m_onObjectMade = [](CLBFObject& object) {
            WebReadSettings s;
            s.stallMs = 60000;  // only the close may end this open
            s.connectMs = 60000;
            static_cast<CWEBLBFObject&>(object).SetWebReadSettings(s);
        };
        const uint64_t start = platform::NowMs();
        EXPECT_FALSE(doc->OnOpenDocument(server.Url()));
        EXPECT_LT(platform::NowMs() - start, 8000u);
        EXPECT_FALSE(doc->HasPageRequestThread());
        EXPECT_EQ(doc->GetLBFObject(), nullptr);
        queue.Drain();
        EXPECT_TRUE(libraryMessages.empty());  // the user closed it: no message follows
        server.Stop();
    }
}

// --- page requests ---------------------------------------------------------------------

// A right-to-left book keeps its pages in reading order: the single page counts forward as the
// book does, the spread (laid out left to right on the screen) mirrors.
TEST_F(DocumentTest, SingleRequestsAskForTheBooksOwnPageOfARightToLeftBook) {
    auto doc = Open(WriteBook(dir, "rtl.kvr", RightToLeftBook(10, 3)));
    ASSERT_EQ(doc->GetViewMode(), 3);
    EXPECT_FALSE(doc->IsPageLeftToRight());
    auto sink = std::make_shared<RecordingSink>();
    doc->SetPageRequestSink(sink);

    doc->RequestSinglePage(2, 0);
    ASSERT_TRUE(WaitCalls(*sink, 1));
    EXPECT_EQ(sink->Calls(), (std::vector<std::string>{"page 2 mode 3 kind 0"}));

    // Covers are never asked for.
    sink->Clear();
    doc->RequestSinglePage(-1, 0);
    doc->RequestSinglePage(doc->GetBackCoverIndex(), 0);
    queue.DrainUntil([] { return false; }, 1500);
    EXPECT_TRUE(sink->Calls().empty());

    // Mode 1 mirrors; the drawing kind is served as stored.
    doc->SetViewMode(1);
    EXPECT_EQ(doc->GetBackCoverIndex(), 10);
    doc->RequestSinglePage(2, 1);
    ASSERT_TRUE(WaitCalls(*sink, 1));
    EXPECT_EQ(sink->Calls(), (std::vector<std::string>{"page 7 mode 1 kind 1"}));
}

TEST_F(DocumentTest, ABurstOfRequestsIsServedOnceForTheLast) {
    // On the request clock, moved by hand (kept by the book's threads, which may end later).
    auto now = std::make_shared<std::atomic<uint64_t>>(0);
    auto doc = MakeDoc();
    doc->SetRequestClock([now] { return now->load(); });
    ASSERT_TRUE(doc->OnOpenDocument(WriteBook(dir, "burst.kvr", SmallPagesBook(24))));
    queue.Drain();
    auto sink = std::make_shared<RecordingSink>();
    doc->SetPageRequestSink(sink);
    auto moveTo = [&](uint64_t ms) {
        *now = ms;
        doc->RequestClockMoved();
    };
    // Ten pages turned 30 ms apart, far from the pages the open decodes (a request after a
    // decoded page goes out at once): the first goes out at once, each later one starts the
    // second's delay afresh.
    doc->RequestSinglePage(12, 0);
    ASSERT_TRUE(WaitCalls(*sink, 1));
    for (int i = 1; i < 10; ++i) {
        moveTo(static_cast<uint64_t>(i) * 30);
        doc->RequestSinglePage(12 + i, 0);
    }
    const uint64_t last = 9 * 30;
    moveTo(last + 999);
    queue.DrainUntil([] { return false; }, 200);
    EXPECT_EQ(sink->Calls().size(), 1u) << "served before the last request's delay ran out";
    moveTo(last + 1000);
    ASSERT_TRUE(WaitCalls(*sink, 2));
    moveTo(last + 5000);
    queue.DrainUntil([] { return false; }, 200);
    EXPECT_EQ(sink->Calls(), (std::vector<std::string>{"page 12 mode 1 kind 0", "page 21 mode 1 kind 0"}));
}

TEST_F(DocumentTest, ARequestAskedAgainKeepsItsTimeWhileANewOneStartsItsDelayAfresh) {
    // The request timer's clock, moved by hand. The book's threads may end after the test
    // (on the release thread), so the clock keeps what it reads.
    auto now = std::make_shared<std::atomic<uint64_t>>(0);
    auto doc = MakeDoc();
    doc->SetRequestClock([now] { return now->load(); });
    ASSERT_TRUE(doc->OnOpenDocument(WriteBook(dir, "clock.kvr", SmallPagesBook(12))));
    queue.Drain();
    auto sink = std::make_shared<RecordingSink>();
    doc->SetPageRequestSink(sink);
    auto moveTo = [&](uint64_t ms) {
        *now = ms;
        doc->RequestClockMoved();
    };
    auto nothingServed = [&] {
        queue.DrainUntil([] { return false; }, 200);
        return sink->Calls().empty();
    };

    // A lone request goes out at once; what follows while its page decodes is gathered.
    doc->RequestSinglePage(8, 1);
    ASSERT_TRUE(WaitCalls(*sink, 1));
    sink->Clear();
    // A view that repaints every 400 ms asks for its page each time; the first request's
    // half second still holds.
    doc->RequestSinglePage(2, 1);
    moveTo(400);
    doc->RequestSinglePage(2, 1);
    moveTo(499);
    EXPECT_TRUE(nothingServed());
    moveTo(500);
    ASSERT_TRUE(WaitCalls(*sink, 1)) << "a repeated request put the decode off";
    EXPECT_EQ(sink->Calls(), (std::vector<std::string>{"page 2 mode 1 kind 1"}));

    // Another page starts the delay afresh: a page only passed through is never decoded.
    sink->Clear();
    doc->RequestSinglePage(3, 1);
    moveTo(900);
    doc->RequestSinglePage(4, 1);
    moveTo(1000);
    EXPECT_TRUE(nothingServed());
    moveTo(1400);
    ASSERT_TRUE(WaitCalls(*sink, 1));
    EXPECT_EQ(sink->Calls(), (std::vector<std::string>{"page 4 mode 1 kind 1"}));

    // Page sets alike; the served request asked again waits a delay of its own.
    sink->Clear();
    doc->SetViewMode(5);
    doc->RequestPages({6, 5, 6, 7}, 0);
    moveTo(2000);
    doc->RequestPages({6, 5, 6, 7}, 0);
    moveTo(2400);
    ASSERT_TRUE(WaitCalls(*sink, 1));
    EXPECT_EQ(sink->Calls(), (std::vector<std::string>{"pages 6 5 7 kind 0"}));
    sink->Clear();
    doc->RequestPages({6, 5, 6, 7}, 0);
    moveTo(3399);
    EXPECT_TRUE(nothingServed());
    moveTo(3400);
    ASSERT_TRUE(WaitCalls(*sink, 1));
    EXPECT_EQ(sink->Calls(), (std::vector<std::string>{"pages 6 5 7 kind 0"}));
}

// The delay only gathers: a request with nothing waiting and nothing being decoded (a jump,
// a page not read ahead) goes out at once, in every kind of view; requests that follow it
// within the delay are gathered, and only the last of them is served.
TEST_F(DocumentTest, ALoneRequestGoesOutAtOnceWhileQuickOnesAreGathered) {
    auto now = std::make_shared<std::atomic<uint64_t>>(0);
    auto doc = MakeDoc();
    doc->SetRequestClock([now] { return now->load(); });
    ASSERT_TRUE(doc->OnOpenDocument(WriteBook(dir, "lone.kvr", SmallPagesBook(12))));
    queue.Drain();
    auto sink = std::make_shared<RecordingSink>();
    doc->SetPageRequestSink(sink);
    auto moveTo = [&](uint64_t ms) {
        *now = ms;
        doc->RequestClockMoved();
    };
    struct Case {
        int mode;
        std::function<void(int page)> ask;  // a request for `page`
        const char* lone;                   // what the lone request for page 3 serves
        const char* gathered;               // what 4 then 5 (100 ms apart) serve
        int delayMs;                        // of the gathered ones
    } cases[] = {
        {1, [&](int p) { doc->RequestSinglePage(p, 0); }, "page 3 mode 1 kind 0", "page 5 mode 1 kind 0", 1000},
        {3, [&](int p) { doc->RequestSinglePage(p, 1); }, "page 3 mode 3 kind 1", "page 5 mode 3 kind 1", 500},
        {5, [&](int p) { doc->RequestPages({p, p - 1, p}, 0); }, "pages 3 2 kind 0", "pages 5 4 kind 0", 1000},
    };
    uint64_t t = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lone);
        t += 5000;  // long after anything before
        moveTo(t);
        doc->SetViewMode(c.mode);
        sink->Clear();
        c.ask(3);
        // Served with the clock standing still: no delay at all.
        ASSERT_TRUE(WaitCalls(*sink, 1)) << "a lone request waited for the timer";
        EXPECT_EQ(sink->Calls(), (std::vector<std::string>{c.lone}));
        sink->Clear();
        moveTo(t + 100);
        c.ask(4);
        moveTo(t + 200);
        c.ask(5);
        moveTo(t + 200 + c.delayMs - 1);
        queue.DrainUntil([] { return false; }, 200);
        EXPECT_TRUE(sink->Calls().empty()) << "a request that came while another decoded was not gathered";
        moveTo(t + 200 + c.delayMs);
        ASSERT_TRUE(WaitCalls(*sink, 1));
        EXPECT_EQ(sink->Calls(), (std::vector<std::string>{c.gathered}));
        t += 200 + c.delayMs;
    }
}

// A request that comes once the page asked for before has decoded is a lone one too: two
// pages turned at once onto a page read ahead, or a jump right after a page came up sharp,
// are not held back. The page table is marked as the decoder marks a decoded page.
TEST_F(DocumentTest, ARequestAfterTheLastPageDecodedGoesOutAtOnce) {
    auto now = std::make_shared<std::atomic<uint64_t>>(0);
    auto doc = MakeDoc();
    doc->SetRequestClock([now] { return now->load(); });
    ASSERT_TRUE(doc->OnOpenDocument(WriteBook(dir, "turns.kvr", SmallPagesBook(12))));
    queue.Drain();
    doc->SetViewMode(3);
    auto sink = std::make_shared<RecordingSink>();
    doc->SetPageRequestSink(sink);
    std::shared_ptr<CLBFPage> table = doc->GetLBFPage();
    ASSERT_TRUE(table);
    *now = 10000;
    doc->RequestSinglePage(8, 0);
    ASSERT_TRUE(WaitCalls(*sink, 1));
    ASSERT_FALSE(table->GetDecodeStatus(8) & 2);
    // Page 8 still decoding: the next page waits.
    *now = 10100;
    doc->RequestSinglePage(9, 0);
    queue.DrainUntil([] { return false; }, 200);
    EXPECT_EQ(sink->Calls().size(), 1u) << "a request while the last page decoded was not gathered";
    *now = 11100;
    doc->RequestClockMoved();
    ASSERT_TRUE(WaitCalls(*sink, 2));
    // Page 9 decoded: the next goes out with the clock standing still.
    table->ChangeDecodeStatus(9, 2);
    *now = 11200;
    doc->RequestSinglePage(10, 0);
    EXPECT_TRUE(WaitCalls(*sink, 3)) << "a request after a decoded page waited for the timer";
    EXPECT_EQ(sink->Calls(), (std::vector<std::string>{"page 8 mode 3 kind 0", "page 9 mode 3 kind 0",
                                                       "page 10 mode 3 kind 0"}));
}

// Two pages turned at once: the second request comes while the decoder is still taking the
// first. The first page was decoded already (read ahead), so the second goes out as soon as
// the decoder has taken the first, without the delay.
TEST_F(DocumentTest, ARequestWhileADecodedPageIsHandedOnGoesOutAtOnce) {
    HeldBook held;
    OpenHeld(held);
    if (HasFatalFailure()) return;
    auto& [now, doc, sink, table] = held;
    table->ChangeDecodeStatus(8, 2);
    doc->RequestSinglePage(8, 0);
    ASSERT_TRUE(WaitCalls(*sink, 1));
    doc->RequestSinglePage(9, 0);
    sink->gate.Set();
    // The clock stands still: only a request that did not wait for the timer is served.
    EXPECT_TRUE(WaitCalls(*sink, 2)) << "a request while a decoded page was handed on waited for the timer";
    EXPECT_EQ(sink->Calls(), (std::vector<std::string>{"page 8 mode 3 kind 0", "page 9 mode 3 kind 0"}));
    sink->gate.Set();
}

// Pages turned while the request thread is busy handing a page on: a request that went out
// at once and was not yet taken is passed by the next one, which goes out at once in its
// place (the page passed is never decoded) instead of waiting for the delay.
TEST_F(DocumentTest, ARequestPassingOneNotYetTakenGoesOutAtOnceInItsPlace) {
    HeldBook held;
    OpenHeld(held);
    if (HasFatalFailure()) return;
    auto& [now, doc, sink, table] = held;
    for (int page : {7, 8}) table->ChangeDecodeStatus(page, 2);
    doc->RequestSinglePage(7, 0);
    ASSERT_TRUE(WaitCalls(*sink, 1));  // held while handed on
    doc->RequestSinglePage(8, 0);      // goes out at once, not taken yet
    doc->RequestSinglePage(9, 0);
    sink->gate.Set();
    // The clock stands still: only requests that did not wait for the timer are served.
    EXPECT_TRUE(WaitCalls(*sink, 2)) << "the request passing one not yet taken waited for the timer";
    queue.DrainUntil([] { return false; }, 200);
    EXPECT_EQ(sink->Calls(), (std::vector<std::string>{"page 7 mode 3 kind 0", "page 9 mode 3 kind 0"}));
}

TEST_F(DocumentTest, PageSetRequestsDecodeOutwardFromTheFocus) {
    auto doc = Open(WriteBook(dir, "set.kvr", SmallPagesBook(12)));
    doc->SetViewMode(5);
    auto sink = std::make_shared<RecordingSink>();
    doc->SetPageRequestSink(sink);
    struct Case {
        std::list<int> pages;
        const char* served;  // null: nothing
    } cases[] = {
        {{6, 4, 5, 6, 7, 8, 9}, "pages 6 5 7 4 8 9 kind 0"},
        {{3}, nullptr},
        {{3, 3}, "pages 3 kind 0"},
        {{2, 5, 5, 1, 1, 5}, "pages 1 5 kind 0"},
        {{0, 11, 0}, "pages 0 11 kind 0"},
    };
    for (const Case& c : cases) {
        sink->Clear();
        doc->RequestPages(c.pages, 0);
        if (c.served) {
            ASSERT_TRUE(WaitCalls(*sink, 1));
            EXPECT_EQ(sink->Calls(), (std::vector<std::string>{c.served}));
        } else {
            queue.DrainUntil([] { return false; }, 1300);
            EXPECT_TRUE(sink->Calls().empty());
        }
    }
    // A right-to-left book's vertical strip counts forward as the book does; its horizontal
    // strip, laid out left to right, mirrors every page of the set.
    auto rtl = Open(WriteBook(dir, "rtlset.kvr", RightToLeftBook(10, 4)));
    auto rtlSink = std::make_shared<RecordingSink>();
    rtl->SetPageRequestSink(rtlSink);
    rtl->RequestPages({2, 1, 2, 3}, 0);
    ASSERT_TRUE(WaitCalls(*rtlSink, 1));
    EXPECT_EQ(rtlSink->Calls(), (std::vector<std::string>{"pages 2 1 3 kind 0"}));
    rtlSink->Clear();
    rtl->SetViewMode(5);
    rtl->RequestPages({2, 1, 2, 3}, 0);
    ASSERT_TRUE(WaitCalls(*rtlSink, 1));
    EXPECT_EQ(rtlSink->Calls(), (std::vector<std::string>{"pages 7 6 8 kind 0"}));
}

TEST_F(DocumentTest, WithoutTheTimerRequestsGoStraightToTheDecoder) {
    auto doc = Open(WriteBook(dir, "direct.kvr", SmallPagesBook(6)));
    doc->SetViewMode(5);
    auto sink = std::make_shared<RecordingSink>();
    doc->SetPageRequestSink(sink);
    doc->StopPageRequestThread();
    doc->StopPageRequestThread();  // twice is harmless
    EXPECT_FALSE(doc->HasPageRequestThread());
    doc->RequestPages({1, 1, 2}, 1);  // a drawing request without its timer is dropped
    EXPECT_TRUE(sink->Calls().empty());
    doc->RequestPages({1, 1, 2}, 0);  // any other kind is asked for at once
    EXPECT_EQ(sink->Calls(), (std::vector<std::string>{"pages 1 1 2 kind 0"}));
    sink->Clear();
    doc->RequestSinglePage(3, 0);
    EXPECT_EQ(sink->Calls(), (std::vector<std::string>{"page 3 mode 5 kind 0"}));
    EXPECT_FALSE(doc->RearmPendingRequest());
}

TEST_F(DocumentTest, TwoOpenBooksBothGetTheirRequestsServed) {
    auto a = Open(WriteBook(dir, "a.kvr", SmallPagesBook(6)));
    auto b = Open(WriteBook(dir, "b.kvr", SmallPagesBook(6)));
    auto sa = std::make_shared<RecordingSink>(), sb = std::make_shared<RecordingSink>();
    a->SetPageRequestSink(sa);
    b->SetPageRequestSink(sb);
    a->RequestSinglePage(2, 0);
    b->RequestSinglePage(4, 0);
    ASSERT_TRUE(WaitCalls(*sa, 1));
    ASSERT_TRUE(WaitCalls(*sb, 1));
    EXPECT_EQ(sa->Calls(), (std::vector<std::string>{"page 2 mode 1 kind 0"}));
    EXPECT_EQ(sb->Calls(), (std::vector<std::string>{"page 4 mode 1 kind 0"}));
}

TEST_F(DocumentTest, NoticesGoToTheViewOfTheMode) {
    auto doc = Open(WriteBook(dir, "modes.kvr", SmallPagesBook(12)));
    std::map<DocViewSlot, CountingView> views;
    for (DocViewSlot slot : {DocViewSlot::Page, DocViewSlot::Reflow, DocViewSlot::ReflowLeft,
                             DocViewSlot::DiscreteReflow, DocViewSlot::Group})
        doc->RegisterView(slot, &views[slot]);
    queue.DrainUntil([] { return false; }, 300);
    for (auto& [slot, view] : views) *view.count = 0, view.notices.clear();
    // The opening pages' notices may still come on a slow machine; they too go to the view of
    // the mode set when they come, so each step looks for its own page's notice.
    auto got = [&](DocViewSlot slot, std::pair<int, int> notice) {
        const auto& seen = views[slot].notices;
        return std::find(seen.begin(), seen.end(), notice) != seen.end();
    };

    doc->SetViewMode(9);
    doc->RequestPages({8, 8}, 0);
    EXPECT_TRUE(queue.DrainUntil([&] { return got(DocViewSlot::Group, {8, 1}); }, 20000));
    EXPECT_EQ(views[DocViewSlot::Page].count->load(), 0);

    doc->SetViewMode(8);
    doc->RequestPages({10, 10}, 0);
    EXPECT_TRUE(queue.DrainUntil(
        [&] { return got(DocViewSlot::ReflowLeft, {10, 0}) && got(DocViewSlot::Reflow, {10, 1}); }, 20000));
    EXPECT_EQ(views[DocViewSlot::DiscreteReflow].count->load(), 0);
    for (auto& [slot, view] : views) doc->UnregisterView(slot, &view);
}

TEST_F(DocumentTest, ANoticeAfterTheCloseChangesNothing) {
    auto doc = MakeDoc();
    auto view = std::make_unique<CountingView>();
    std::shared_ptr<std::atomic<int>> count = view->count;
    doc->RegisterView(DocViewSlot::Group, view.get());
    ASSERT_TRUE(doc->OnOpenDocument(WriteBook(dir, "late.kvr", SmallPagesBook(12))));
    queue.Drain();
    const int before = count->load();
    // A page far from the opening ones, which nothing decodes unasked: its notice comes only
    // for this request, which goes out at once, and queues up without running.
    doc->SetViewMode(9);
    doc->RequestPages({8, 8}, 0);
    const uint64_t until = platform::NowMs() + 20000;
    while (queue.Pending() == 0 && platform::NowMs() < until) platform::SleepMs(10);
    ASSERT_GT(queue.Pending(), 0u);
    doc->OnCloseDocument();
    // The queued notices run while the view is still there: the closing guard drops them.
    queue.Drain();
    EXPECT_EQ(count->load(), before);
    doc->UnregisterView(DocViewSlot::Group, view.get());
    view.reset();
    queue.Drain();
    doc.reset();
    queue.Drain();
}

TEST_F(DocumentTest, AnnotationsLoadAtOpenAndSaveBackIntoTheBook) {
    const std::string path = WriteBook(dir, "annotated.kvr", kvrfixture::SampleBook(6));
    auto doc = Open(path);
    ASSERT_TRUE(doc->IsLoaded());
    // The sample's bookmark, scribble, underline and memo, in the library's order.
    ASSERT_EQ(doc->GetAnnotationCount(), 4);
    const int types[] = {ANNOT_BOOKMARK, ANNOT_SCRIBBLE, ANNOT_LINE, ANNOT_MEMO};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(doc->GetAnnotations()[static_cast<size_t>(i)]->m_type, types[i]);
    EXPECT_FALSE(doc->AreAnnotationsChanged());
    auto* memo = static_cast<CMemoAnnotation*>(doc->GetAnnotations()[3].get());
    ASSERT_NE(memo->GetNoteWindow(), nullptr);
    EXPECT_FALSE(memo->GetNoteWindow()->IsVisible());
    memo->GetNoteWindow()->SetText(u"Edited");
    doc->AddAnnotation(ANNOT_LINE)->m_nPage = 2;
    EXPECT_TRUE(doc->AreAnnotationsChanged());
    EXPECT_TRUE(doc->SaveAnnotations());

    CLBFObject reopened(0);
    reopened.SetOpenPause(0);
    ASSERT_EQ(reopened.Open(path.c_str()), 1);
    EXPECT_EQ(reopened.GetAnnotations().lines.size(), 2u);
    ASSERT_EQ(reopened.GetAnnotations().memos.size(), 1u);
    EXPECT_EQ(reopened.GetAnnotations().memos[0].text, std::u16string(u"Edited") + u'\0');
    EXPECT_EQ(reopened.GetAnnotations().memos[0].colour, 13478554u);
}
