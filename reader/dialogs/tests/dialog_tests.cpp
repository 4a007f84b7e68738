/*
 * Runs the loading window, the bookmark dialog and the page range dialog as real wx windows and
 * checks what they show, refuse and give back. Opening a book or calling ShowModal blocks the test
 * body, so a timer does the looking and pressing from inside the event loop that runs meanwhile.
 * The timer's callback shares locals with the test by reference, and most checks on them come
 * after the blocking call has returned. The loading window is made by the document, so the tests
 * look it up by type among the top-level windows.
 */
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/msgdlg.h>  // ahead of the generic box, whose base it declares

#include <wx/generic/msgdlgg.h>
#include <wx/image.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <functional>

#include "platform/ui_call.h"
#include "reader/dialogs/bookmark_dlg.h"
#include "reader/dialogs/load_progress_dlg.h"
#include "reader/dialogs/page_range_dlg.h"
#include "reader/document/tests/doc_test_support.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/variants.h"
#include "testing/testweb/fault_server.h"
#include "testing/testweb/nginx_server.h"
#include "testing/wx_window_test_support.h"

namespace {

// The pointer exists for its initialiser: registration has to happen before the tests run, and
// googletest then owns the environment and deletes it.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new wintest::WxEnvironment("reader_dialog_tests"));

// Calls `probe` every 20 ms while a modal loop runs.
class Prober : public wxTimer {
public:
    // The timer starts in the constructor, so whatever the probe captures must be declared before
    // the Prober. It stops when the Prober leaves scope, because a wxTimer stops on destruction.
    explicit Prober(std::function<void()> probe) : m_probe(std::move(probe)) { Start(20); }
    void Notify() override { m_probe(); }

private:
    std::function<void()> m_probe;
};

template <class T>
T* FindTopLevel() {
    // The list also holds windows that are not shown, so a caller that cares must ask IsShown.
    // Null means that no window of this type is left, which is how the tests see that the loading
    // window is gone.
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* found = dynamic_cast<T*>(w)) return found;
    return nullptr;
}

// What the loading window showed while a book opened.
struct Seen {
    std::string name;
    // The bar is in pixels and the shown value is the model's. Both are maxima over all looks, so
    // a late look cannot lower them.
    int maxBar = 0;
    int maxShown = 0;
    bool sawWindow = false;
};

std::unique_ptr<C2DViewerDoc> MakeDoc(std::shared_ptr<doctest::RecordingFrame> frame) {
    auto doc = std::make_unique<C2DViewerDoc>(frame, nullptr);
    // The document calls this factory itself while it opens a book, so the test gets no pointer to
    // the window.
    doc->SetLoadWindowFactory([](std::shared_ptr<LoadProgressLink> link) {
        return std::make_unique<CLoadProgressDlg>(nullptr, std::move(link));
    });
    return doc;
}

// Returns what the open returned and fills `seen` on the way. With closeAfterMs at 0 or more the
// window is closed at the first look after that many milliseconds, counted from before the open;
// the default of -1 leaves it alone.
bool OpenWatched(C2DViewerDoc& doc, const std::string& path, Seen& seen, int closeAfterMs = -1) {
    const uint64_t start = platform::NowMs();
    CLoadProgressDlg* hooked = nullptr;
    Prober prober([&] {
        auto* dlg = FindTopLevel<CLoadProgressDlg>();
        // A window that climbs within a frame or two may close between two looks: what it
        // drew last is taken as it closes too.
        if (dlg && dlg != hooked) {
            // Remembering the window keeps the close handler from being bound again on each 20 ms
            // look.
            hooked = dlg;
            dlg->Bind(wxEVT_CLOSE_WINDOW, [&seen, dlg](wxCloseEvent& e) {
                seen.maxBar = std::max(seen.maxBar, dlg->LastBarPixels());
                seen.maxShown = std::max(seen.maxShown, dlg->Model().Shown());
                // Without Skip the event would end here and the dialog's own close handling would
                // not run.
                e.Skip();
            });
        }
        // The window can be in the list before it is shown; sawWindow counts only a visible one.
        if (!dlg || !dlg->IsShown()) return;
        seen.sawWindow = true;
        seen.name = dlg->Model().FileName();
        seen.maxBar = std::max(seen.maxBar, dlg->LastBarPixels());
        seen.maxShown = std::max(seen.maxShown, dlg->Model().Shown());
        if (closeAfterMs >= 0 && platform::NowMs() - start > static_cast<uint64_t>(closeAfterMs)) dlg->Close();
    });
    return doc.OnOpenDocument(path);
}

}  // namespace

TEST(LoadingWindow, BooksOpenBehindItAndReportWhereReadingStarts) {
    kvrfixture::TempDir dir;
    auto frame = std::make_shared<doctest::RecordingFrame>();
    struct Case {
        std::string file;
        kvrfixture::Book book;
        int pages, mode, start;
    };
    kvrfixture::Book big = doctest::SmallPagesBook(300);
    // These stored values must come back from the document: flags 3 as view mode 3, and the 150 in
    // reading_time as the start page. The sample book is expected to give mode 1 and start page
    // -1.
    big.default_view.flags = 3;
    big.reading_time = {18, 1000000, 60, 150};
    Case cases[] = {{"sample.kvr", kvrfixture::SampleBook(6), 6, 1, -1}, {"three hundred.kvr", big, 300, 3, 150}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = doctest::WriteBook(dir, c.file, c.book);
        auto doc = MakeDoc(frame);
        Seen seen;
        ASSERT_TRUE(OpenWatched(*doc, path, seen));
        EXPECT_TRUE(seen.sawWindow);
        EXPECT_EQ(seen.name, c.file);
        EXPECT_GT(seen.maxBar, 0);
        EXPECT_LE(seen.maxBar, 272);
        EXPECT_EQ(FindTopLevel<CLoadProgressDlg>(), nullptr);  // gone once the book is open
        EXPECT_EQ(doc->GetTotalPage(), c.pages);
        EXPECT_EQ(doc->GetViewMode(), c.mode);
        EXPECT_EQ(doc->GetStartPage(), c.start);
        doc->OnCloseDocument();
    }
}

TEST(LoadingWindow, AWebBookShowsTheLastSegmentOfItsAddress) {
    kvrfixture::TempDir dir;
    doctest::WriteBook(dir, "remote.kvr", doctest::SmallPagesBook(3));
    testweb::NginxServer server({dir.path()});
    auto doc = MakeDoc(std::make_shared<doctest::RecordingFrame>());
    Seen seen;
    ASSERT_TRUE(OpenWatched(*doc, server.Url("remote.kvr"), seen));
    // The window keeps the extension of the served file, while the document title drops it.
    EXPECT_EQ(seen.name, "remote.kvr");
    EXPECT_EQ(doc->GetDocTitle(), "remote");
    doc->OnCloseDocument();
}

TEST(LoadingWindow, ClosingItDuringASlowWebOpenLeavesNoDocument) {
    // The server stalls within the body, so the close at about 400 ms is what should end the open.
    // The open must then fail well before 8 seconds and leave neither a page request thread nor a
    // book object.
    testweb::FaultServer server(kvrfixture::WriteKvr(doctest::SmallPagesBook(2)), testweb::Fault::kStallMidBody);
    auto doc = MakeDoc(std::make_shared<doctest::RecordingFrame>());
    Seen seen;
    const uint64_t start = platform::NowMs();
    EXPECT_FALSE(OpenWatched(*doc, server.Url(), seen, 400));
    EXPECT_TRUE(seen.sawWindow);
    EXPECT_LT(platform::NowMs() - start, 8000u);
    EXPECT_FALSE(doc->HasPageRequestThread());
    EXPECT_EQ(doc->GetLBFObject(), nullptr);
    server.Stop();
}

// A loader that is done before the window first paints (a small local book): that paint
// already starts the climb, rather than the progress poll after it, and the climb runs to
// the close.
TEST(LoadingWindow, ALoaderDoneBeforeTheFirstPaintIsClimbedFromThatPaint) {
    auto link = std::make_shared<LoadProgressLink>();
    // Set before the dialog exists, so its first paint already finds the loader finished.
    link->percent = 100;
    auto* dlg = new CLoadProgressDlg(nullptr, link);
    // What each paint found: whether the climb's target was known, and the bar the paint
    // before it drew.
    struct Before {
        bool known;
        int bar;
    };
    std::vector<Before> paints;
    dlg->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
        // This handler is bound last and so runs before the dialog draws. Each entry therefore
        // holds the result of the paint before it: paints[1].bar is what the first paint drew.
        // Skip then lets the real painting happen.
        paints.push_back({dlg->Model().Known(), dlg->LastBarPixels()});
        e.Skip();
    });
    dlg->Show();
    ASSERT_TRUE(wintest::PumpUntil([&] { return paints.size() >= 2; }, std::chrono::seconds(30)));
    // A target known at the first paint means that the poll got there earlier. The other checks
    // still run in that case, and the test is marked as skipped at its end.
    const bool polledFirst = paints[0].known;
    EXPECT_GT(paints[1].bar, 0) << "the first paint drew no climb";
    ASSERT_TRUE(wintest::PumpUntil([&] { return !dlg->IsShown(); }, std::chrono::seconds(30)));
    EXPECT_EQ(dlg->Model().Shown(), 100);
    // Destroy on a top-level window only schedules its deletion, so the event loop has to run once
    // more before the test ends.
    dlg->Destroy();
    EXPECT_TRUE(wintest::Settle());
    // A machine slow enough for the poll to come before the first paint says nothing about
    // the paint.
    if (polledFirst) GTEST_SKIP() << "the progress poll came before the first paint";
}

// The bookmark dialog shows the page it is for, stays open on OK without a name, and gives
// back the name and colour; an edited bookmark starts with its own.
TEST(BookmarkDialog, ShowsItsPageRefusesNoNameAndGivesNameAndColour) {
    for (const bool edit : {false, true}) {
        SCOPED_TRACE(edit ? "edit" : "new");
        // The constructor takes a page index from 0 and the label counts from 1, so 4 is shown as
        // 5.
        CBookmarkDlg dlg(4, nullptr);
        if (edit) dlg.SetBookmark(u"Old \u00e9t\u00e9", 0x0000FF);
        EXPECT_EQ(static_cast<wxStaticText*>(dlg.FindWindow(IDC_BOOKMARK_PAGE))->GetLabel(), "5");
        EXPECT_EQ(dlg.TextEdit()->GetValue().ToStdString(wxConvUTF8), edit ? "Old \u00e9t\u00e9" : "");
        // Step 0 presses OK without a name, and a later tick finds out whether the dialog survived
        // it. Had it closed, IsModal would be false, step 1 would not run and stayedOpen would
        // stay false.
        int step = 0;
        bool stayedOpen = false;
        Prober prober([&] {
            if (!dlg.IsModal()) return;
            wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
            ok.SetEventObject(dlg.FindWindow(wxID_OK));
            if (step == 0) {
                dlg.TextEdit()->ChangeValue("");
                dlg.GetEventHandler()->ProcessEvent(ok);
                step = 1;
            } else if (step == 1) {
                stayedOpen = dlg.IsModal();
                dlg.TextEdit()->ChangeValue(wxString::FromUTF8("Chapter \u00e9"));
                dlg.GetEventHandler()->ProcessEvent(ok);
                step = 2;
            }
        });
        EXPECT_EQ(dlg.ShowModal(), wxID_OK);
        EXPECT_TRUE(stayedOpen) << "no name: the dialog stays";
        std::u16string text;
        // Starts at a value that neither case expects, so a GetBookmark that left it untouched
        // would fail.
        uint32_t colour = 1;
        dlg.GetBookmark(text, colour);
        EXPECT_EQ(text, u"Chapter \u00e9");
        EXPECT_EQ(colour, edit ? 0x0000FFu : 0xFFFFFFu) << "a new bookmark is white";
    }
}


TEST(PageRangeDialog, ARefusedTextSaysWhatIsWrongAndAGoodOneCloses) {
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    // The messages are compared word for word, so the English texts must be active before a dialog
    // is made.
    res::SetActive(res::ResourceLibrary::Load("Resource2DENG", bin ? bin : "."));
    struct Case {
        const char* text;
        std::vector<int> pages;  // empty: refused
        const char* said;        // the box's text when refused
    } cases[] = {
        {"5", {}, "None of these pages is in the book, which has pages 1 to 3."},
        {"4-9", {}, "None of these pages is in the book, which has pages 1 to 3."},
        {"1, 3", {1, 3}, nullptr},
        {"2 ,3", {2, 3}, nullptr},
        {"1;3",
         {},
         "The pages could not be read. Type page numbers and ranges separated by commas, such as "
         "1,3,5-9."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CPageRangeDlg dlg(nullptr);
        dlg.SetPageCount(3);
        dlg.SelectRange(true);
        dlg.RangeEdit()->ChangeValue(c.text);
        wintest::BoxAnswerer boxes;
        bool taken = false;
        bool done = false;
        Prober prober([&] {
            if (done || !dlg.IsModal()) return;
            // Set before TryOK, so a tick that arrived while a refusal box was up would return at
            // once instead of pressing again.
            done = true;
            taken = dlg.TryOK();
            // Both outcomes end in cancel here; the verdict is TryOK's answer, and ShowModal's
            // result is ignored.
            dlg.EndModal(wxID_CANCEL);
        });
        dlg.ShowModal();
        EXPECT_EQ(taken, !c.pages.empty());
        std::vector<int> pages;
        dlg.GetPages(pages);
        EXPECT_EQ(pages, c.pages);
        if (c.said) {
            ASSERT_EQ(boxes.texts.size(), 1u);
            EXPECT_EQ(boxes.texts[0], c.said);
            EXPECT_EQ(boxes.styles[0] & wxICON_MASK, wxICON_EXCLAMATION);
        } else {
            EXPECT_TRUE(boxes.texts.empty());
        }
    }
}

TEST(PageRangeDialog, ReturnsThePagesTypedAndRefusesABadRange) {
    struct Case {
        const char* text;
        int result;
        std::vector<int> pages;
    } cases[] = {{"1-3, 5", wxID_OK, {1, 2, 3, 5}}, {"3a", wxID_CANCEL, {}}, {"0", wxID_CANCEL, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CPageRangeDlg dlg(nullptr);
        dlg.SetPageCount(8);
        wintest::BoxAnswerer boxes;  // a refused text is answered by a box
        int step = 0;
        bool stayedOpen = false;
        // SetValue on a radio button sends no event, so the choice is announced by hand, as a
        // click would do. A good text closes the dialog in step 0. A refused one leaves it modal,
        // and the next tick cancels it, which gives the wxID_CANCEL the table expects.
        Prober prober([&] {
            if (!dlg.IsModal()) return;
            if (step == 0) {
                auto* radio = static_cast<wxRadioButton*>(dlg.FindWindow(IDC_PAGE_RANGE));
                radio->SetValue(true);
                wxCommandEvent pick(wxEVT_RADIOBUTTON, IDC_PAGE_RANGE);
                pick.SetEventObject(radio);
                radio->GetEventHandler()->ProcessEvent(pick);
                dlg.RangeEdit()->ChangeValue(c.text);
                wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
                ok.SetEventObject(dlg.FindWindow(wxID_OK));
                dlg.GetEventHandler()->ProcessEvent(ok);
                step = 1;
            } else if (step == 1) {
                stayedOpen = dlg.IsModal();
                dlg.EndModal(wxID_CANCEL);
                step = 2;
            }
        });
        EXPECT_EQ(dlg.ShowModal(), c.result);
        // The 42 shows that GetPages replaces the content of the vector rather than adding to it.
        std::vector<int> pages{42};
        dlg.GetPages(pages);
        if (c.result == wxID_OK) EXPECT_EQ(pages, c.pages);
        else EXPECT_TRUE(stayedOpen);
    }
    // With no radio button touched, OK means the whole book: a count of 3 gives 1, 2, 3.
    CPageRangeDlg all(nullptr);
    all.SetPageCount(3);
    Prober prober([&] {
        if (!all.IsModal()) return;
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        all.GetEventHandler()->ProcessEvent(ok);
    });
    EXPECT_EQ(all.ShowModal(), wxID_OK);
    std::vector<int> pages;
    all.GetPages(pages);
    EXPECT_EQ(pages, (std::vector<int>{1, 2, 3}));
}
