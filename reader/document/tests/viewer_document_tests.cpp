// The document interface the views use: the in-memory book answers as the real one does, and
// records what is asked of it.
#include <gtest/gtest.h>

#include <sstream>

#include "doclib/lbf_object.h"
#include "reader/document/fake/fake_document.h"
#include "reader/document/tests/doc_test_support.h"
#include "testing/kvrfixture/variants.h"

using doctest::QueueLoadWindow;
using doctest::RecordingFrame;
using doctest::WriteBook;

namespace {

// A view that notes each call the document makes of it, with its slot.
struct RecordingView : IViewNavigator {
    std::string name;
    std::vector<std::string>* log;
    RecordingView(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
    void Note(const std::string& what) { log->push_back(name + " " + what); }
    int Navigate(int command, int value) override {
        Note("navigate " + std::to_string(command) + " " + std::to_string(value));
        return 1;
    }
    void ShowSearchHit(int first, int count) override {
        Note("hit " + std::to_string(first) + " " + std::to_string(count));
    }
    void GoToUnit(const DocSearchHit& hit) override { Note("unit " + std::to_string(hit.page)); }
    void TakeFocus() override { Note("focus"); }
    void ClearSelection() override { Note("clear"); }
    void ApplyTextSetting(bool force) override { Note(force ? "text forced" : "text"); }
    void RefreshView() override { Note("refresh"); }
};

struct Views {
    std::vector<std::string> log;
    RecordingView page{"page", &log}, reflow{"reflow", &log}, left{"left", &log}, discrete{"discrete", &log},
        group{"group", &log};
    void Register(IViewerDocument& doc) {
        doc.RegisterNavigator(DocViewSlot::Page, &page);
        doc.RegisterNavigator(DocViewSlot::Reflow, &reflow);
        doc.RegisterNavigator(DocViewSlot::ReflowLeft, &left);
        doc.RegisterNavigator(DocViewSlot::DiscreteReflow, &discrete);
        doc.RegisterNavigator(DocViewSlot::Group, &group);
    }
    void Unregister(IViewerDocument& doc) {
        doc.UnregisterNavigator(DocViewSlot::Page, &page);
        doc.UnregisterNavigator(DocViewSlot::Reflow, &reflow);
        doc.UnregisterNavigator(DocViewSlot::ReflowLeft, &left);
        doc.UnregisterNavigator(DocViewSlot::DiscreteReflow, &discrete);
        doc.UnregisterNavigator(DocViewSlot::Group, &group);
    }
};

std::string Size(const tagSIZE& s, bool ok) {
    return ok ? std::to_string(s.cx) + "x" + std::to_string(s.cy) : "none";
}

// Everything a view may ask that does not depend on decoding, as lines of text.
std::vector<std::string> Answers(IViewerDocument& doc) {
    std::vector<std::string> out;
    Views views;
    views.Register(doc);
    const int total = doc.GetTotalPage();
    out.push_back("total " + std::to_string(total) + " front " + std::to_string(doc.GetFrontCoverIndex()));
    for (int mode : {1, 3, 4, 5, 6, 7, 8, 9}) {
        doc.SetViewMode(mode);
        std::ostringstream line;
        line << "mode " << mode << " ltr " << doc.IsLeftToRight(-1) << " back " << doc.GetBackCoverIndex()
             << " numbers";
        for (int p : {-1, 0, 1, total - 1}) line << ' ' << doc.GetDisplayPageNumber(p);
        tagSIZE s;
        for (int p : {-1, 0, total - 1, total}) {
            const bool ok = doc.GetPageImageSize(p, s);
            line << " page " << p << ' ' << Size(s, ok);
        }
        bool ok = doc.GetLayoutPageSize(total - 1, s);
        line << " layout " << Size(s, ok);
        out.push_back(line.str());

        doc.NavigateActiveView(kCmdNextPage, 0);
        doc.NavigateActiveView(2);
        doc.GotoSearchHit(DocSearchHit{4, 3, 2});
        doc.ShowSearchHit(0, 1);
        doc.ShowSearchHit(-1, 0);
        out.push_back("shown at 0: " + std::to_string(doc.ShowSearchHitAt(0, 1)));
        doc.ClearSelection();
        doc.ApplyTextSetting();
    }
    doc.RefreshAllViews();
    size_t objects = 0;
    doc.WithTextLayer([&objects](const DocTextLayer& layer) { objects = layer.objects.size(); });
    doc.SetViewMode(1);
    const int last = static_cast<int>(objects);
    out.push_back("shown at last: " + std::to_string(doc.ShowSearchHitAt(last, 1)) +
                  " past: " + std::to_string(doc.ShowSearchHitAt(last + 1, 1)));
    for (auto [from, to] : {std::pair{1, 6}, {1, 3}, {6, 1}, {3, 7}, {9, 3}, {8, 9}, {5, 6}}) {
        doc.SetCurrentPage(2);
        doc.RemapPageForViewMode(from, to);
        out.push_back("remap " + std::to_string(from) + ">" + std::to_string(to) + " " +
                      std::to_string(doc.GetCurrentPage()));
    }
    doc.SetCurrentPage(-7);
    out.push_back("current " + std::to_string(doc.GetCurrentPage()));
    views.Unregister(doc);
    out.insert(out.end(), views.log.begin(), views.log.end());
    return out;
}

// Extraction holds the text layer's lock from start to end, so objects seen mean it is done.
bool TextObjectsArrive(IViewerDocument& doc) {
    const uint64_t end = platform::NowMs() + 10000;
    for (;;) {
        size_t objects = 0;
        doc.WithTextLayer([&objects](const DocTextLayer& layer) { objects = layer.objects.size(); });
        if (objects > 0) return true;
        if (platform::NowMs() >= end) return false;
        platform::SleepMs(10);
    }
}

class ViewerDocumentTest : public ::testing::Test {
protected:
    platform::UiQueue queue;
    kvrfixture::TempDir dir;
    void SetUp() override { queue.Install(); }
    void TearDown() override {
        queue.Drain();
        queue.Uninstall();
    }
    std::unique_ptr<C2DViewerDoc> Open(const kvrfixture::Book& book, const std::string& name) {
        auto doc = std::make_unique<C2DViewerDoc>(std::make_shared<RecordingFrame>(), nullptr);
        doc->m_onObjectMade = [](CLBFObject& o) { o.SetOpenPause(0); };
        EXPECT_TRUE(doc->OnOpenDocument(WriteBook(dir, name, book)));
        return doc;
    }
};

}  // namespace

// One check, two documents: a view tested against the fake meets the same rules in the reader.
TEST_F(ViewerDocumentTest, FakeAnswersAsTheRealDocument) {
    for (bool rightToLeft : {false, true}) {
        for (int pages : {9, 10}) {
            SCOPED_TRACE(std::to_string(pages) + (rightToLeft ? " right to left" : " left to right"));
            kvrfixture::Book book = kvrfixture::SampleBook(pages);
            book.default_view.reversal = rightToLeft ? 1 : 0;
            auto real = Open(book, "sample" + std::to_string(pages) + (rightToLeft ? "r" : "l") + ".kvr");
            ASSERT_TRUE(real->HasTextLayer());
            // The text layer is extracted in the background; the fake is given it whole.
            ASSERT_TRUE(TextObjectsArrive(*real));

            FakeDocument fake(pages, tagSIZE{600, 800}, !rightToLeft);
            fake.SetMaxLowResImgSize(real->GetMaxLowResImgSize());
            real->WithTextLayer([&fake](const DocTextLayer& layer) {
                std::vector<tagTEXT_OBJDATA> objects;
                for (const tagTEXT_OBJDATA* o : layer.objects) objects.push_back(*o);
                fake.SetTextLayer(layer.pages, objects);
            });

            const std::vector<std::string> fromReal = Answers(*real);
            const std::vector<std::string> fromFake = Answers(fake);
            EXPECT_EQ(fromReal.size(), fromFake.size());
            for (size_t i = 0; i < std::min(fromReal.size(), fromFake.size()); ++i)
                EXPECT_EQ(fromReal[i], fromFake[i]) << "line " << i;

            // And the answers are the right ones, not merely equal.
            auto has = [&fromReal](const std::string& line) {
                return std::find(fromReal.begin(), fromReal.end(), line) != fromReal.end();
            };
            EXPECT_TRUE(has("current -1"));
            EXPECT_TRUE(has("discrete focus"));
            EXPECT_TRUE(has("page navigate 32785 0"));
            EXPECT_TRUE(has("group unit 4"));
            EXPECT_TRUE(has("shown at 0: 0"));
            EXPECT_TRUE(has("shown at last: 1 past: 0"));
            EXPECT_TRUE(has("page hit -1 0"));  // cleared results reach the page view
            EXPECT_TRUE(has("reflow hit -1 0"));
            if (rightToLeft) {
                // The spread at view page 2 shows book pages 7 and 8 (8 the later); the
                // paginated reflow view lays the book out from its last page, so page 8 is its
                // page 1 (0 of nine); the single page counts as the book does.
                EXPECT_TRUE(has(pages == 10 ? "remap 1>6 1" : "remap 1>6 0"));
                EXPECT_TRUE(has("remap 1>3 8"));
                if (pages == 9) {
                    // Page 0 of a right-to-left spread of nine pages shows as 10; a hit on
                    // page 4 goes to page 5.
                    EXPECT_TRUE(has("page navigate 1126 5"));
                    EXPECT_NE(fromReal[1].find("numbers 12 10 10 2"), std::string::npos) << fromReal[1];
                }
            } else {
                EXPECT_TRUE(has("remap 1>6 2"));
                EXPECT_TRUE(has("page navigate 1126 4"));
                EXPECT_NE(fromReal[1].find("numbers 0 1 2 " + std::to_string(pages)), std::string::npos)
                    << fromReal[1];
            }
            EXPECT_NE(fromReal[1].find("page -1 600x800"), std::string::npos) << fromReal[1];
        }
    }
}

TEST(FakeDocumentTest, SubstituteAsksForThePageOnceThenGivesTheDecodedPicture) {
    FakeDocument doc(4, tagSIZE{600, 800});
    doc.SetMaxLowResImgSize(100);
    auto thumb = gfx::Image::create(75, 100);
    auto page = gfx::Image::create(600, 800);
    ASSERT_TRUE(thumb && page);
    thumb->fill(0xFF112233);
    page->fill(0xFF445566);
    doc.SetThumbnail(2, *thumb, 72);

    PageImageInfo info;
    PicturePtr first = doc.GetPageImage(2, GRect(0, 0, 300, 400), 0, &info);
    ASSERT_TRUE(first);
    EXPECT_TRUE(info.substitute);
    doc.GetPageImage(2, GRect(0, 0, 300, 400), 0, &info);
    ASSERT_EQ(doc.Requests().size(), 1u);
    EXPECT_EQ(doc.Requests()[0].what, FakeDocument::RequestKind::PageOnce);
    EXPECT_EQ(doc.Requests()[0].pages, std::list<int>{2});

    doc.SetPagePicture(2, *page);
    PicturePtr decoded = doc.GetPageImage(2, GRect(0, 0, 300, 400), 0, &info);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(info.substitute);
    EXPECT_EQ(doc.Requests().size(), 1u);

    tagSIZE size;
    ASSERT_TRUE(doc.GetThumbnailSize(2, size));
    EXPECT_EQ(size.cx, 75);
    EXPECT_EQ(size.cy, 100);
    ASSERT_TRUE(doc.GetThumbnailSize(1, size));  // none yet: the page scaled to the limit
    EXPECT_EQ(size.cx, 75);
    EXPECT_EQ(size.cy, 100);

    // A right-to-left book keeps its pages in reading order: its single page counts forward,
    // its spread (laid out from the right) shows book page 2 of 4 at view page 1.
    doc.SetLeftToRight(false);
    doc.SetViewMode(3);
    EXPECT_EQ(doc.GetPageImage(2, GRect(0, 0, 300, 400), 0, nullptr), decoded);
    doc.SetViewMode(1);
    EXPECT_EQ(doc.GetPageImage(1, GRect(0, 0, 300, 400), 0, nullptr), decoded);
    EXPECT_EQ(doc.GetPageImage(2, GRect(0, 0, 300, 400), 0, nullptr), nullptr);
}

TEST_F(ViewerDocumentTest, ActivationGoesToTheFrameWithTheBooksMenuCommand) {
    struct Frame : RecordingFrame {
        std::vector<int> posted;
        void PostCommand(int id) override { posted.push_back(id); }
    };
    auto frame = std::make_shared<Frame>();
    C2DViewerDoc doc(frame, nullptr);
    doc.m_onObjectMade = [](CLBFObject& o) { o.SetOpenPause(0); };
    doc.PostActivateCommand();  // not open: no menu entry, nothing to activate
    EXPECT_TRUE(frame->posted.empty());
    ASSERT_TRUE(doc.OnOpenDocument(WriteBook(dir, "activate.kvr", kvrfixture::SampleBook(2))));
    doc.PostActivateCommand();
    EXPECT_EQ(frame->posted, std::vector<int>{4242});
}

// Reading time and annotations through the interface: the fake keeps the real document's rules.
TEST_F(ViewerDocumentTest, ReadingTimeAndAnnotationsAnswerAsTheRealDocument) {
    constexpr int64_t kNow = 1800000000;
    kvrfixture::Book book = kvrfixture::SampleBook(6);
    book.reading_time = {18, 1700000000, 7200, 2};
    auto real = std::make_unique<C2DViewerDoc>(std::make_shared<RecordingFrame>(), nullptr);
    real->m_onObjectMade = [](CLBFObject& o) { o.SetOpenPause(0); };
    real->SetReadingClock([] { return kNow; });
    ASSERT_TRUE(real->OnOpenDocument(WriteBook(dir, "timed.kvr", book)));
    FakeDocument fake(6);
    fake.SetReadingClock([] { return kNow; });
    tagUserTimeInfo record;
    record.present = 18, record.firstTime = 1700000000, record.readingSeconds = 7200, record.lastPage = 2;
    fake.ReadingTime().ReadRecord(&record, 6, -1);

    auto answers = [](IViewerDocument& doc) {
        std::vector<std::string> out;
        doc.SetCurrentPage(3);
        doc.AccumulatePageTime(doc.ReadingNow() + 30);
        doc.SetCurrentPage(-1);  // a cover is not charged
        doc.AccumulatePageTime(doc.ReadingNow() + 50);
        doc.SetCurrentPage(3);
        doc.AccumulatePageTime(doc.ReadingNow() + 70);
        out.push_back(doc.GetPageTimeXml());
        int64_t left = 0;
        const bool estimated = doc.GetReadingEstimate(2, 1, left);
        out.push_back(std::to_string(estimated) + " " + std::to_string(left));
        doc.SetReadingTime(100, 50, 6);  // not a page of the book: no navigation
        int64_t first = 0, seconds = 0, opened = 0;
        doc.GetReadingTime(first, seconds, opened);
        out.push_back(std::to_string(first) + " " + std::to_string(seconds));
        out.push_back(std::to_string(doc.AreAnnotationsChanged()));
        const int before = doc.GetAnnotationCount();
        doc.AddAnnotation(ANNOT_LINE)->m_nPage = 1;
        out.push_back(std::to_string(doc.AreAnnotationsChanged()) + " " +
                      std::to_string(doc.GetAnnotationCount() - before));
        return out;
    };
    const std::vector<std::string> fromReal = answers(*real), fromFake = answers(fake);
    EXPECT_EQ(fromReal, fromFake);
    ASSERT_EQ(fromReal.size(), 5u);
    EXPECT_EQ(fromReal[0], "\t\t<PageTime page=\"3\" duration=\"70\"/>\n");  // the cover's 40 s too
    EXPECT_EQ(fromReal[1], "1 7200");  // three pages read in 7,200 s, three left
    EXPECT_EQ(fromReal[2], "100 50");
    EXPECT_TRUE(fake.Navigations().empty());
}

// Leaving a page by navigation or by a search hit keeps the time spent on it, in both documents.
TEST_F(ViewerDocumentTest, NavigationChargesThePageBeingLeft) {
    int64_t now = 1800000000;
    auto real = std::make_unique<C2DViewerDoc>(std::make_shared<RecordingFrame>(), nullptr);
    real->m_onObjectMade = [](CLBFObject& o) { o.SetOpenPause(0); };
    real->SetReadingClock([&now] { return now; });
    ASSERT_TRUE(real->OnOpenDocument(WriteBook(dir, "navigated.kvr", kvrfixture::SampleBook(6))));
    FakeDocument fake(6);
    fake.SetReadingClock([&now] { return now; });
    auto answers = [&now](IViewerDocument& doc) {
        doc.SetCurrentPage(5);
        doc.AccumulatePageTime(now);  // page 5 left now, whenever it was entered
        doc.SetCurrentPage(1);
        now += 20;
        doc.NavigateActiveView(4);
        doc.SetCurrentPage(4);
        now += 15;
        doc.GotoSearchHit(DocSearchHit{2, 0, 1});
        return doc.GetPageTimeXml();
    };
    for (const std::string& xml : {answers(*real), answers(fake)}) {
        EXPECT_NE(xml.find("<PageTime page=\"1\" duration=\"20\"/>"), std::string::npos) << xml;
        EXPECT_NE(xml.find("<PageTime page=\"4\" duration=\"15\"/>"), std::string::npos) << xml;
    }
}

// The views hand their note windows to the book through the interface: a memo's note switched
// to the reflow view is made in the host that view gave, and hosts taken back leave the book's
// own, in both documents.
TEST_F(ViewerDocumentTest, MemoNotesGoIntoTheHostsTheViewsGiveThroughTheInterface) {
    auto real = Open(kvrfixture::SampleBook(6), "notes.kvr");
    FakeDocument fake(6);
    for (IViewerDocument* doc : {static_cast<IViewerDocument*>(real.get()), static_cast<IViewerDocument*>(&fake)}) {
        SCOPED_TRACE(doc == &fake ? "fake" : "real");
        NoteWindowHost* const ownPage = doc->PageNoteHost();
        NoteWindowHost* const ownReflow = doc->ReflowNoteHost();
        ASSERT_NE(ownPage, nullptr);
        ASSERT_NE(ownReflow, nullptr);
        EXPECT_NE(ownPage, ownReflow);

        MemoryNoteHost pageView, reflowView;
        doc->SetNoteWindowHosts(&pageView, &reflowView);
        EXPECT_EQ(doc->PageNoteHost(), &pageView);
        EXPECT_EQ(doc->ReflowNoteHost(), &reflowView);
        auto* memo = static_cast<CMemoAnnotation*>(doc->AddAnnotation(ANNOT_MEMO));
        ASSERT_NE(memo, nullptr);
        memo->m_nPage = 1;
        ASSERT_TRUE(memo->CreateNoteWindow(0, 0, 0, 0, 600, 800, doc->PageNoteHost()));
        memo->GetNoteWindow()->SetText(u"on the page");
        EXPECT_EQ(pageView.Made().size(), 1u);

        // The sample book's own memos move along with it.
        doc->SwitchMemoWindows(1, 6);
        const std::vector<MemoryNoteWindow*>& made = reflowView.Made();
        ASSERT_NE(memo->GetReflowNoteWindow(), nullptr);
        EXPECT_NE(std::find(made.begin(), made.end(), memo->GetReflowNoteWindow()), made.end());
        EXPECT_EQ(memo->GetReflowNoteWindow()->GetText(), u"on the page");

        // The reflow view goes: its notes come back to the book's own host.
        doc->SetNoteWindowHosts(&pageView, nullptr);
        EXPECT_EQ(doc->ReflowNoteHost(), ownReflow);
        doc->SetNoteWindowHosts(nullptr, nullptr);
        EXPECT_EQ(doc->PageNoteHost(), ownPage);
        EXPECT_EQ(doc->ReflowNoteHost(), ownReflow);
        doc->RemoveAnnotation(memo);
    }
}
