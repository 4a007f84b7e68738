// Closing a book: what reaches the book, what the user is asked, and that annotations the
// book cannot take are offered as a file and never dropped silently. Real books from the
// fixture builder, opened through the document's own open road.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "doclib/lbf_object.h"
#include "platform/tests/other_user.h"
#include "reader/document/annotation_xml.h"
#include "reader/document/library_release.h"
#include "reader/document/tests/doc_test_support.h"
#include "res/resource_library.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/kvrfixture/variants.h"
#include "testing/testweb/nginx_server.h"

using doctest::QueueLoadWindow;
using doctest::RecordingFrame;
using doctest::WriteBook;
namespace kf = kvrfixture;

namespace {

constexpr int64_t kStart = 1800000000;

// The frame's side of a close: answers the questions from a script and records the rest.
struct ClosingFrame : RecordingFrame {
    std::vector<bool> answers;  // Yes/No in order; No once they run out
    std::vector<std::pair<std::string, bool>> questions;
    std::vector<std::string> exportPaths;  // chosen in order; empty: the dialog is left
    std::vector<std::string> offeredNames;
    bool choosePages = true;
    bool AskYesNo(const std::string& text, bool yesByDefault) override {
        questions.emplace_back(text, yesByDefault);
        const size_t i = questions.size() - 1;
        return i < answers.size() && answers[i];
    }
    std::string ChooseAnnotationFile(const std::string& defaultPath) override {
        offeredNames.push_back(defaultPath);
        if (exportPaths.empty()) return {};
        std::string path = exportPaths.front();
        exportPaths.erase(exportPaths.begin());
        return path;
    }
    bool ChoosePageRange(int count, std::vector<int>& pages) override {
        for (int p = 1; p <= count; ++p) pages.push_back(p);
        return choosePages;
    }
    void HideSearchBar(bool) override { calls.push_back("hide search"); }
    void RemoveOpenDocMenuItem(int id) override { calls.push_back("menu off " + std::to_string(id)); }
};

// A book of six pages with annotations stored the way older files hold them (bookmark value
// 7, a collapsed memo): any rewrite shows.
kf::Book ClosingBook() {
    kf::Book b = kf::SampleBook(6);
    kf::Annotations a;
    a.bookmarks.push_back({1, u"Kept", {-30, 100, 30, 20}, 1.0f, 7, 0x00FF0000, 0});
    kf::Memo memo;
    memo.page = 0;
    memo.collapsed = 1;
    memo.text = u"memo";
    memo.x = 60, memo.y = 200, memo.width = 200, memo.height = 80;
    a.memos.push_back(memo);
    b.annotations = a;
    b.reading_time = {18, 1700000000, 600, 1};
    return b;
}

// The bytes of a book whose metadata area lies behind the annotation area: the library
// refuses to rewrite annotations there.
kf::Bytes BookWithAreaBehindAnnotations(const kf::Book& b) {
    kf::Layout layout;
    kf::Bytes bytes = kf::WriteKvr(b, &layout);
    for (size_t i = 0; i < layout.areas.size(); ++i) {
        if (layout.areas[i].id != 0xB3) continue;
        const uint32_t from = layout.areas[i].offset, size = layout.areas[i].size;
        const auto moved = static_cast<uint32_t>(bytes.size());
        bytes.insert(bytes.end(), bytes.begin() + from, bytes.begin() + from + size);
        for (int k = 0; k < 4; ++k) bytes[layout.header_size - 5 * layout.areas.size() + 5 * i + 1 + k] =
            static_cast<uint8_t>(moved >> (8 * k));
    }
    return bytes;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::unique_ptr<CLBFObject> Reopen(const std::string& path) {
    auto book = std::make_unique<CLBFObject>(0);
    book->SetOpenPause(0);
    book->SetMessageSink([](const LibraryMessage&) {});
    EXPECT_EQ(book->Open(path.c_str()), 1) << path;
    return book;
}

class CloseTest : public ::testing::Test {
protected:
    platform::UiQueue queue;
    kf::TempDir dir;
    std::shared_ptr<ClosingFrame> frame = std::make_shared<ClosingFrame>();
    std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(kStart);
    int closed = 0;

    void SetUp() override { queue.Install(); }
    void TearDown() override {
        queue.Drain();
        queue.Uninstall();
    }
public:
    // For the writer processes.
    std::unique_ptr<C2DViewerDoc> OpenBook(const std::string& path) { return Open(path); }
    void SetClock(int64_t at) { *now = at; }
    size_t Asked() const { return frame->questions.size(); }
    int Closed() const { return closed; }

protected:
    std::unique_ptr<C2DViewerDoc> Open(const std::string& path) {
        auto doc = std::make_unique<C2DViewerDoc>(frame, nullptr);
        doc->SetLoadWindowFactory([this](std::shared_ptr<LoadProgressLink> link) {
            return std::make_unique<QueueLoadWindow>(&queue, std::move(link), -1);
        });
        doc->m_onObjectMade = [](CLBFObject& object) { object.SetOpenPause(0); };
        doc->SetReadingClock([clock = now] { return clock->load(); });
        EXPECT_TRUE(doc->OnOpenDocument(path)) << path;
        queue.Drain();
        doc->SetViewDrawn();
        // The document manager's close.
        doc->m_onCloseRequest = [this](C2DViewerDoc* d) {
            d->OnCloseDocument();
            ++closed;
        };
        return doc;
    }
};

}  // namespace

TEST_F(CloseTest, ALocalBookGetsItsNewAnnotationAndReadingTimeUnasked) {
    const std::string path = WriteBook(dir, "book.kvr", ClosingBook());
    auto doc = Open(path);
    doc->SetCurrentPage(3);
    auto* line = static_cast<CUnderlineAnnotation*>(doc->AddAnnotation(ANNOT_LINE));
    line->m_nPage = 2;
    line->m_ptStart = {5, 6};
    line->m_ptEnd = {50, 6};
    *now = kStart + 90;
    doc->OnFileClose();
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(frame->questions.empty());
    // The last document: the frame lets go of its document parts.
    EXPECT_NE(std::find(frame->calls.begin(), frame->calls.end(), "bars off"), frame->calls.end());
    EXPECT_NE(std::find(frame->calls.begin(), frame->calls.end(), "hide search"), frame->calls.end());
    EXPECT_EQ(doc->GetAnnotationCount(), 0);

    auto book = Reopen(path);
    ASSERT_EQ(book->GetAnnotations().lines.size(), 1u);
    EXPECT_EQ(book->GetAnnotations().lines[0].x2, 50);
    ASSERT_EQ(book->GetAnnotations().bookmarks.size(), 1u);
    EXPECT_EQ(book->GetTimeInfo()->firstTime, 1700000000);
    EXPECT_EQ(book->GetTimeInfo()->readingSeconds, 690);
    EXPECT_EQ(book->GetTimeInfo()->lastPage, 3);
}

TEST_F(CloseTest, AnUnchangedBookKeepsItsAnnotationAreaAndOtherDocumentsKeepTheBars) {
    const std::string path = WriteBook(dir, "book.kvr", ClosingBook());
    const auto size = ReadAll(path).size();
    frame->others = 1;
    auto doc = Open(path);
    // A memo edit undone and an annotation added then removed leave nothing to write.
    CAnnotation* added = doc->AddAnnotation(ANNOT_LINE);
    added->m_nPage = 1;
    doc->RemoveAnnotation(added);
    doc->OnFileClose();
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(frame->questions.empty());
    EXPECT_EQ(std::find(frame->calls.begin(), frame->calls.end(), "bars off"), frame->calls.end());
    EXPECT_EQ(ReadAll(path).size(), size);
    auto book = Reopen(path);
    // Stored as they were, not in the form a save would give them.
    ASSERT_EQ(book->GetAnnotations().bookmarks.size(), 1u);
    EXPECT_EQ(book->GetAnnotations().bookmarks[0].value, 7);
    ASSERT_EQ(book->GetAnnotations().memos.size(), 1u);
    EXPECT_EQ(book->GetAnnotations().memos[0].collapsed, 1);
}

// The save command, as a save of a copy runs it first: without an edit the book keeps every
// byte and the copy still gets the annotations; with one the book takes it.
TEST_F(CloseTest, TheSaveCommandWritesTheBookOnlyWhenThereAreEdits) {
    const std::string path = WriteBook(dir, "book.kvr", ClosingBook());
    const std::string original = ReadAll(path);
    auto doc = Open(path);
    EXPECT_TRUE(doc->SaveAnnotationsIntoBook());
    EXPECT_EQ(ReadAll(path), original);
    const std::string copy = dir.path() + "/copy.kvr";
    std::filesystem::copy_file(path, copy);
    ASSERT_TRUE(doc->SaveAnnotations(copy.c_str()));
    EXPECT_EQ(ReadAll(path), original);
    EXPECT_EQ(Reopen(copy)->GetAnnotations().memos.size(), 1u);
    EXPECT_EQ(Reopen(copy)->GetAnnotations().bookmarks.size(), 1u);

    auto* line = static_cast<CUnderlineAnnotation*>(doc->AddAnnotation(ANNOT_LINE));
    line->m_nPage = 2;
    line->m_ptStart = {5, 6};
    line->m_ptEnd = {50, 6};
    EXPECT_TRUE(doc->SaveAnnotationsIntoBook());
    EXPECT_EQ(Reopen(path)->GetAnnotations().lines.size(), 1u);
    // The memo nobody touched keeps its stored form.
    ASSERT_EQ(Reopen(path)->GetAnnotations().memos.size(), 1u);
    EXPECT_EQ(Reopen(path)->GetAnnotations().memos[0].collapsed, 1);
    EXPECT_TRUE(frame->questions.empty());
}

TEST_F(CloseTest, ABookThatRefusesTheSaveOffersTheExportUntilItIsWrittenOrDeclined) {
    const kf::Bytes bytes = BookWithAreaBehindAnnotations(ClosingBook());
    const std::string path = dir.path() + "/refusing.kvr";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    auto doc = Open(path);
    auto* s = static_cast<CScribbleAnnotation*>(doc->AddAnnotation(ANNOT_SCRIBBLE));
    s->m_nPage = 4;
    s->m_controlPoints = {{1, 1}, {5, 5}, {9, 2}, {12, 8}};
    s->BuildCurve();
    // Yes, then the file dialog is left: asked again; Yes, and the export is written.
    frame->answers = {true, true};
    frame->exportPaths = {"", dir.path() + "/kept.kva"};
    doc->OnFileClose();
    EXPECT_EQ(closed, 1);
    ASSERT_EQ(frame->questions.size(), 2u);
    // It names the copy kept in the state folder before it asks.
    const std::string& question = frame->questions[0].first;
    const std::string offer = res::LoadString(61680);
    ASSERT_GE(question.size(), offer.size());
    EXPECT_EQ(question.substr(question.size() - offer.size()), offer);
    EXPECT_NE(question.find(kvrfixture::Env("QUORVANE_STATE_DIR") + "/recovery/refusing-"), std::string::npos)
        << question;
    EXPECT_TRUE(frame->questions[0].second);  // Yes by default here
    EXPECT_EQ(frame->offeredNames.front(), dir.path() + "/refusing.kva");
    // The book's annotation area is as it was.
    EXPECT_EQ(ReadAll(path).size(), bytes.size());
    EXPECT_EQ(Reopen(path)->GetAnnotations().scribbles.size(), 0u);

    // The file brings everything into a fresh copy of the book.
    const std::string fresh = WriteBook(dir, "fresh.kvr", [] {
        kf::Book b = ClosingBook();
        b.annotations = {};
        return b;
    }());
    auto copy = Open(fresh);
    EXPECT_EQ(copy->ImportAnnotations(dir.path() + "/kept.kva"), 0);
    EXPECT_EQ(copy->GetAnnotationCount(), 3);  // bookmark, scribble, memo
    EXPECT_EQ(copy->ImportAnnotations(dir.path() + "/kept.kva"), 0);
    EXPECT_EQ(copy->GetAnnotationCount(), 3);
}

namespace {

// What a close in a process of its own ends with when it went as its test wanted (any other
// code, 0 among them, tells that it did not).
constexpr int kClosedAsWanted = 42;

// Closes `book` with a change in a new run of this program (see CloseTest.DISABLED_CloseUnder),
// `under` "full disk" (the book may not grow; the user takes the export into `exportPath`) or
// "another user" (the unprivileged user when this process is root; the user declines the
// export). kClosedAsWanted, another exit code, or -1 when it did not end.
int CloseAnew(const std::string& under, const std::string& book, const std::string& exportPath = {}) {
    return kf::RunTestAnew("CloseTest.DISABLED_CloseUnder",
                           {"QV_CLOSE_UNDER=" + under, "QV_CLOSE_BOOK=" + book, "QV_CLOSE_EXPORT=" + exportPath});
}

}  // namespace

TEST_F(CloseTest, AFullDiskOrAReadOnlyFolderLosesNothingAndAsks) {
    // A full disk: the book may not grow.
    const std::string full = WriteBook(dir, "full.kvr", ClosingBook());
    const std::string before = ReadAll(full);
    EXPECT_EQ(CloseAnew("full disk", full, dir.path() + "/full.kva"), kClosedAsWanted);
    EXPECT_EQ(ReadAll(full).size(), before.size());
    EXPECT_NE(ReadAll(dir.path() + "/full.kva").find(std::string(400, 'x')), std::string::npos);

    // A folder the user may only read: declining the export still closes, the book unchanged.
    const std::string locked = dir.path() + "/locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string book = WriteBook(dir, "locked/book.kvr", ClosingBook());
    chmod(book.c_str(), 0644);
    const std::string original = ReadAll(book);
    EXPECT_EQ(CloseAnew("another user", book), kClosedAsWanted);
    EXPECT_EQ(ReadAll(book), original);
}

// The close of CloseAnew, in its own process: disabled, so it runs only when asked for.
TEST_F(CloseTest, DISABLED_CloseUnder) {
    const std::string under = kf::Env("QV_CLOSE_UNDER"), book = kf::Env("QV_CLOSE_BOOK");
    if (under.empty() || book.empty()) GTEST_SKIP() << "run by CloseAnew only";
    std::filesystem::remove(dir.path());  // this run's own folder is not used (and goes while it may)
    if (under == "another user") {
        const int failed = platform_test::DropRootTo(platform_test::UnprivilegedUid(), platform_test::UnprivilegedGid());
        if (failed) _exit(failed);
    } else if (under == "full disk") {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = ReadAll(book).size();
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    } else {
        _exit(3);
    }
    auto doc = Open(book);
    if (under == "full disk") {
        auto* m = static_cast<CBookmarkAnnotation*>(doc->AddAnnotation(ANNOT_BOOKMARK));
        m->m_nPage = 3;
        m->SetText(std::u16string(400, u'x'));
        frame->answers = {true};
        frame->exportPaths = {kf::Env("QV_CLOSE_EXPORT")};
    } else {
        doc->AddAnnotation(ANNOT_LINE)->m_nPage = 1;
        frame->answers = {false};
    }
    doc->OnFileClose();
    const bool released = library_release::WaitReleased(20000);  // no thread left behind at the end
    // The question says why the book did not take them.
    const std::string why = res::LoadString(under == "full disk" ? 61777 : 61776);
    const bool saysWhy = frame->questions.size() == 1 && !why.empty() && frame->questions[0].first.rfind(why, 0) == 0;
    if (!saysWhy && !frame->questions.empty()) std::printf("question: %s\n", frame->questions[0].first.c_str());
    std::fflush(stdout);
    _exit(frame->questions.size() == 1 && saysWhy && closed == 1 && released ? kClosedAsWanted : 1);
}

TEST_F(CloseTest, AWebBookWithChangedAnnotationsAsksOnceAndIsNeverWritten) {
    const std::string served = WriteBook(dir, "web.kvr", ClosingBook());
    const std::string original = ReadAll(served);
    testweb::NginxOptions options;
    options.root = dir.path();
    testweb::NginxServer server(options);
    {
        // Unchanged: nothing is asked.
        auto doc = Open(server.Url("web.kvr"));
        ASSERT_TRUE(doc->IsWebDocument());
        doc->OnFileClose();
        EXPECT_TRUE(frame->questions.empty());
        EXPECT_EQ(closed, 1);
    }
    {
        auto doc = Open(server.Url("web.kvr"));
        doc->AddAnnotation(ANNOT_LINE)->m_nPage = 2;
        // The page-range dialog is left: the question comes back; then No.
        frame->answers = {true, false};
        frame->exportPaths = {dir.path() + "/web.kva"};
        frame->choosePages = false;
        EXPECT_TRUE(doc->PrepareClose());
        EXPECT_TRUE(doc->PrepareClose());  // asked once, not again
        ASSERT_EQ(frame->questions.size(), 2u);
        EXPECT_FALSE(frame->questions[0].second);  // No by default
        ASSERT_EQ(frame->offeredNames.size(), 1u);
        EXPECT_EQ(frame->offeredNames[0], "web.kva");
        doc->OnFileClose();
        EXPECT_EQ(closed, 2);
    }
    EXPECT_EQ(ReadAll(served), original);
}

namespace {

// The child frame as the close sees it: switches to the page view, then waits for its timer.
struct SwitchingHost : IDocViewHost {
    int timers = 0;
    bool applied = false;
    bool CreateExtraViews(C2DViewerDoc*) override { return true; }
    void SwitchToPageView(C2DViewerDoc* doc) override {
        if (doc->GetViewMode() != 1) doc->SetViewMode(1);
    }
    void ApplyDefaultView(bool withoutFrame) override { applied = withoutFrame; }
    bool StartCloseTimer() override {
        ++timers;
        return true;
    }
};

}  // namespace

TEST_F(CloseTest, AReflowViewIsLeftForThePageViewBeforeTheCloseAndItsNoteEditsAreKept) {
    const std::string path = WriteBook(dir, "reflow.kvr", ClosingBook());
    auto doc = Open(path);
    SwitchingHost host;
    doc->SetViewHost(&host);
    auto* memo = static_cast<CMemoAnnotation*>(doc->GetAnnotations()[1].get());
    ASSERT_EQ(memo->m_type, ANNOT_MEMO);
    doc->SetViewMode(6);
    doc->SwitchMemoWindows(1, 6);
    ASSERT_NE(memo->GetReflowNoteWindow(), nullptr);
    memo->GetReflowNoteWindow()->SetText(u"written in the reflow view");

    doc->OnFileClose();  // the first request waits for the page view
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(doc->GetViewMode(), 1);
    EXPECT_TRUE(host.applied);
    EXPECT_EQ(host.timers, 1);
    EXPECT_EQ(memo->GetNoteWindow()->GetText(), u"written in the reflow view");
    doc->OnFileClose();  // the page view's timer asks again
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(host.timers, 1);
    ASSERT_EQ(Reopen(path)->GetAnnotations().memos.size(), 1u);
    EXPECT_EQ(Reopen(path)->GetAnnotations().memos[0].text, std::u16string(u"written in the reflow view") + u'\0');

    // Back in the page view long before the close: the page note's later edit stays.
    const std::string second = WriteBook(dir, "second.kvr", ClosingBook());
    auto other = Open(second);
    other->SetViewHost(&host);
    auto* note = static_cast<CMemoAnnotation*>(other->GetAnnotations()[1].get());
    other->SetViewMode(6);
    other->SwitchMemoWindows(1, 6);
    other->SetViewMode(1);
    other->SwitchMemoWindows(6, 1);
    note->GetNoteWindow()->SetText(u"later, in the page view");
    other->OnFileClose();
    other->OnFileClose();
    EXPECT_EQ(Reopen(second)->GetAnnotations().memos[0].text, std::u16string(u"later, in the page view") + u'\0');
}

namespace {

// A reader of one book in a process of its own (a new run of this program, see
// CloseTest.DISABLED_Writer): it opens the book, makes the changes of writer `who` ("A" or
// "B", see WriterChanges), says so, and saves when told (by the close, or by the save command
// and then the close).
class WriterProcess {
public:
    WriterProcess(const std::string& path, const std::string& who, bool saveCommandFirst, int64_t closeAt)
        : m_ok(pipe2(m_ready, O_CLOEXEC) == 0 && pipe2(m_go, O_CLOEXEC) == 0) {
        if (!m_ok) return;
        // Only the writer's ends go to the new run.
        m_ok = fcntl(m_ready[1], F_SETFD, 0) == 0 && fcntl(m_go[0], F_SETFD, 0) == 0;
        if (!m_ok) return;
        m_child = kf::StartTestAnew("CloseTest.DISABLED_Writer",
                                    {"QV_WRITER_BOOK=" + path, "QV_WRITER_WHO=" + who,
                                     std::string("QV_WRITER_SAVE_FIRST=") + (saveCommandFirst ? "1" : "0"),
                                     "QV_WRITER_CLOSE_AT=" + std::to_string(closeAt),
                                     "QV_WRITER_READY_FD=" + std::to_string(m_ready[1]),
                                     "QV_WRITER_GO_FD=" + std::to_string(m_go[0])});
        // The child's ends close here: a child that dies before it is ready ends the read.
        close(m_ready[1]);
        close(m_go[0]);
        m_ready[1] = m_go[0] = -1;
        char c = 0;
        m_ok = m_child.Started() && read(m_ready[0], &c, 1) == 1;
    }
    ~WriterProcess() {
        for (int fd : {m_ready[0], m_ready[1], m_go[0], m_go[1]})
            if (fd >= 0) close(fd);
    }
    bool ready() const { return m_ok; }
    // Tells it to save and close; its exit code (kClosedAsWanted when all went as it should).
    int SaveAndClose() {
        char c = 'g';
        if (write(m_go[1], &c, 1) != 1) return -2;
        return m_child.WaitExit(60000) ? m_child.ExitCode() : -1;
    }

private:
    int m_ready[2] = {-1, -1}, m_go[2] = {-1, -1};
    bool m_ok;
    kf::ChildProcess m_child;
};

CMemoAnnotation* FirstMemo(C2DViewerDoc& doc) {
    for (const auto& a : doc.GetAnnotations())
        if (a->m_type == ANNOT_MEMO) return static_cast<CMemoAnnotation*>(a.get());
    return nullptr;
}

std::vector<std::u16string> Texts(const std::vector<tagMemo>& memos) {
    std::vector<std::u16string> texts;
    for (const tagMemo& m : memos) texts.push_back(std::u16string(StoredName(m.text)));
    std::sort(texts.begin(), texts.end());
    return texts;
}

}  // namespace

// Two processes with one book open, saving in either order, by the close or by the save
// command: both keep their marks, removals included, and their reading time adds up.
TEST_F(CloseTest, TwoProcessesSavingOneBookKeepBothSetsOfMarks) {
    struct Case {
        const char* name;
        bool aFirst;
        bool saveCommand;
    };
    const Case cases[] = {{"A closes first", true, false},
                          {"B closes first", false, false},
                          {"A saves first by the command", true, true},
                          {"B saves first by the command", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteBook(dir, std::string("shared ") + c.name + ".kvr", ClosingBook());
        ASSERT_TRUE(library_release::WaitReleased(20000));
        WriterProcess a(path, "A", c.saveCommand, kStart + 100);
        ASSERT_TRUE(a.ready());
        WriterProcess b(path, "B", c.saveCommand, kStart + 50);
        ASSERT_TRUE(b.ready());
        WriterProcess& first = c.aFirst ? a : b;
        WriterProcess& second = c.aFirst ? b : a;
        EXPECT_EQ(first.SaveAndClose(), kClosedAsWanted);
        EXPECT_EQ(second.SaveAndClose(), kClosedAsWanted);

        auto book = Reopen(path);
        const tagAnnotations& all = book->GetAnnotations();
        ASSERT_EQ(all.bookmarks.size(), 1u);
        EXPECT_EQ(StoredName(all.bookmarks[0].text), u"mark of B");
        ASSERT_EQ(all.lines.size(), 1u);
        EXPECT_EQ(all.lines[0].x2, 50);
        EXPECT_EQ(Texts(all.memos), (std::vector<std::u16string>{u"memo of A", u"memo of B"}));
        EXPECT_EQ(book->GetTimeInfo()->readingSeconds, 600 + 100 + 50);
    }
}

namespace {

// The changes of the writers of TwoProcessesSavingOneBookKeepBothSetsOfMarks.
void WriterChanges(const std::string& who, C2DViewerDoc& doc) {
    if (who == "A") {
        // A removes the stored bookmark, underlines page 3 and rewrites the memo.
        for (const auto& x : doc.GetAnnotations())
            if (x->m_type == ANNOT_BOOKMARK) {
                doc.RemoveAnnotation(x.get());
                break;
            }
        auto* line = static_cast<CUnderlineAnnotation*>(doc.AddAnnotation(ANNOT_LINE));
        line->m_nPage = 2;
        line->m_ptStart = {5, 6};
        line->m_ptEnd = {50, 6};
        FirstMemo(doc)->GetNoteWindow()->SetText(u"memo of A");
    } else {
        // B adds a bookmark and rewrites the same memo its own way.
        auto* mark = static_cast<CBookmarkAnnotation*>(doc.AddAnnotation(ANNOT_BOOKMARK));
        mark->m_nPage = 3;
        mark->SetText(u"mark of B");
        FirstMemo(doc)->GetNoteWindow()->SetText(u"memo of B");
    }
}

}  // namespace

// A writer of WriterProcess, in its own process: disabled, so it runs only when asked for.
TEST_F(CloseTest, DISABLED_Writer) {
    const std::string path = kf::Env("QV_WRITER_BOOK"), who = kf::Env("QV_WRITER_WHO");
    const std::string readyFd = kf::Env("QV_WRITER_READY_FD"), goFd = kf::Env("QV_WRITER_GO_FD");
    if (path.empty() || who.empty() || readyFd.empty() || goFd.empty()) GTEST_SKIP() << "run by WriterProcess only";
    const int ready = std::stoi(readyFd), go = std::stoi(goFd);
    std::filesystem::remove(dir.path());  // this run's own folder is not used
    auto doc = OpenBook(path);
    WriterChanges(who, *doc);
    char c = 'r';
    if (write(ready, &c, 1) != 1 || read(go, &c, 1) != 1) _exit(9);
    SetClock(std::stoll(kf::Env("QV_WRITER_CLOSE_AT")));
    if (kf::Env("QV_WRITER_SAVE_FIRST") == "1" && !doc->SaveAnnotationsIntoBook()) _exit(2);
    doc->OnFileClose();
    const bool released = library_release::WaitReleased(20000);
    std::fflush(stdout);
    _exit(Asked() == 0 && Closed() == 1 && released ? kClosedAsWanted : 3);
}

// The book replaced on disk while open: the close writes nothing into the new file, keeps a
// recovery file in the state folder and asks, naming why; the other book now at the path is
// not offered the file, the book back at its path is (No leaves it; Yes imports it, and it
// goes once the book holds its marks).
TEST_F(CloseTest, ABookReplacedWhileOpenIsNotWrittenAndItsMarksAreKeptAndOfferedAgain) {
    const std::string path = WriteBook(dir, "replaced.kvr", ClosingBook());
    // The book as it was, to be put back later (older than the recovery file).
    const std::string original = WriteBook(dir, "original.tmp", ClosingBook());
    const std::string state = kvrfixture::Env("QUORVANE_STATE_DIR");
    ASSERT_FALSE(state.empty());
    std::filesystem::remove_all(state + "/recovery");
    auto doc = Open(path);
    auto* line = static_cast<CUnderlineAnnotation*>(doc->AddAnnotation(ANNOT_LINE));
    line->m_nPage = 2;
    line->m_ptStart = {7, 8};
    line->m_ptEnd = {70, 8};
    // Another book now at the path (a new file, as a copy or a download puts it there).
    kf::Book other = ClosingBook();
    other.document_id[0] = other.document_id[0] == 'A' ? 'B' : 'A';
    const std::string fresh = WriteBook(dir, "fresh.tmp", other);
    ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
    const std::string replacement = ReadAll(path);
    frame->answers = {false};
    doc->OnFileClose();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(ReadAll(path), replacement);
    ASSERT_EQ(frame->questions.size(), 1u);
    const std::string& question = frame->questions[0].first;
    EXPECT_EQ(question.rfind(res::LoadString(61761), 0), 0u) << question;
    EXPECT_NE(question.find(res::LoadString(61680)), std::string::npos) << question;
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(state + "/recovery")) kept.push_back(e.path().string());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(std::filesystem::path(kept[0]).filename().string().rfind("replaced-", 0), 0u) << kept[0];
    EXPECT_NE(question.find(kept[0]), std::string::npos) << question;
    EXPECT_NE(ReadAll(kept[0]).find("ptend=\"70,8\""), std::string::npos);

    // The other book now at the path is not the one the marks are for: nothing is asked.
    frame->questions.clear();
    frame->answers = {true};
    Open(path).reset();
    EXPECT_TRUE(frame->questions.empty());
    EXPECT_TRUE(std::filesystem::exists(kept[0]));

    // The book back at its path: the next open asks once; No leaves the file in place.
    ASSERT_EQ(::rename(original.c_str(), path.c_str()), 0);
    frame->answers = {false};
    auto again = Open(path);
    ASSERT_EQ(frame->questions.size(), 1u);
    EXPECT_NE(frame->questions[0].first.find(kept[0]), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(kept[0]));
    EXPECT_EQ(again->GetAnnotationCount(), 2);
    again.reset();
    // Yes brings the marks in; the file stays until the book holds them.
    frame->questions.clear();
    frame->answers = {true};
    auto taken = Open(path);
    EXPECT_EQ(frame->questions.size(), 1u);
    EXPECT_EQ(taken->GetAnnotationCount(), 3);
    EXPECT_TRUE(taken->AreAnnotationsChanged());
    EXPECT_TRUE(std::filesystem::exists(kept[0]));
    taken->OnFileClose();
    EXPECT_EQ(Reopen(path)->GetAnnotations().lines.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(kept[0]));
}

// A recovery file of one book is never offered to another book of the same file name, nor to
// a copy of the book elsewhere; its own book is offered it. The question of the refused save
// names it as before.
TEST_F(CloseTest, ARecoveryFileIsOfferedToItsOwnBookOnly) {
    const std::string state = kvrfixture::Env("QUORVANE_STATE_DIR");
    ASSERT_FALSE(state.empty());
    std::filesystem::remove_all(state + "/recovery");
    for (const char* folder : {"/a", "/b", "/c"}) std::filesystem::create_directory(dir.path() + folder);
    const kf::Bytes refusing = BookWithAreaBehindAnnotations(ClosingBook());
    const std::string own = dir.path() + "/a/same.kvr", copy = dir.path() + "/c/same.kvr";
    for (const std::string& p : {own, copy})
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(refusing.data()),
                                                 static_cast<std::streamsize>(refusing.size()));
    kf::Book other = ClosingBook();
    other.document_id[0] = other.document_id[0] == 'A' ? 'B' : 'A';
    const std::string another = WriteBook(dir, "b/same.kvr", other);

    auto doc = Open(own);
    auto* line = static_cast<CUnderlineAnnotation*>(doc->AddAnnotation(ANNOT_LINE));
    line->m_nPage = 1;
    line->m_ptStart = {5, 6};
    line->m_ptEnd = {50, 6};
    frame->answers = {false};
    doc->OnFileClose();
    ASSERT_EQ(frame->questions.size(), 1u);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(state + "/recovery")) files.push_back(e.path().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(frame->questions[0].first.find(files[0]), std::string::npos);

    for (const std::string& p : {another, copy}) {
        SCOPED_TRACE(p);
        frame->questions.clear();
        frame->answers = {true};
        auto opened = Open(p);
        EXPECT_TRUE(frame->questions.empty());
        EXPECT_EQ(opened->GetAnnotationCount(), 2);
        opened.reset();
        EXPECT_TRUE(std::filesystem::exists(files[0]));
    }
    frame->questions.clear();
    frame->answers = {false};
    Open(own).reset();
    ASSERT_EQ(frame->questions.size(), 1u);
    EXPECT_NE(frame->questions[0].first.find(files[0]), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(files[0]));
    // By hand it imports into any book, as every annotation file does.
    auto byHand = Open(another);
    EXPECT_EQ(byHand->ImportAnnotations(files[0]), 0);
    EXPECT_EQ(byHand->GetAnnotationCount(), 3);
}

// A damaged recovery file is refused with a message and stays where it is.
TEST_F(CloseTest, ADamagedRecoveryFileIsRefusedAndLeftInPlace) {
    const std::string path = WriteBook(dir, "damaged.kvr", ClosingBook());
    const std::string folder = kvrfixture::Env("QUORVANE_STATE_DIR") + "/recovery";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/damaged-20990101-000000.kva";
    // Cut short after the book it names.
    std::ofstream(file) << "<Annotation><Book id=\"" << Reopen(path)->GetDocumentId() << "\" path=\""
                        << std::filesystem::canonical(path).string() << "\" /><Memo page=\"1\"";
    frame->answers = {true};
    auto doc = Open(path);
    ASSERT_EQ(frame->questions.size(), 1u);
    ASSERT_EQ(frame->messages.size(), 1u);
    EXPECT_NE(frame->messages[0].find(file), std::string::npos) << frame->messages[0];
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(doc->GetAnnotationCount(), 2);
    std::filesystem::remove(file);
}

// Where the state folder takes no file the recovery file goes to the cache; where neither
// does, the question says that nothing could be kept. The folders come from the environment,
// which no test changes while threads of earlier tests may read it: each case closes the book
// in a new run of this program (CloseTest.DISABLED_RecoveryUnder) given its folders there.
TEST_F(CloseTest, TheRecoveryFileFallsBackToTheCacheOrTheQuestionSaysNothingWasKept) {
    const kf::Bytes bytes = BookWithAreaBehindAnnotations(ClosingBook());
    const std::string path = dir.path() + "/refusing.kvr";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const std::string cache = dir.path() + "/cache";
    struct Case {
        const char* name;
        std::string state, cache;
        std::string keptUnder;  // empty: nothing kept
    };
    // A folder below a plain file can be made by nobody, root included.
    const Case cases[] = {{"state folder unusable", "/dev/null/state", cache, cache + "/quorvane/recovery/"},
                          {"neither usable", "/dev/null/state", "/dev/null/cache", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kf::RunTestAnew("CloseTest.DISABLED_RecoveryUnder",
                                  {"QUORVANE_STATE_DIR=" + c.state, "XDG_CACHE_HOME=" + c.cache,
                                   "QV_RECOVERY_BOOK=" + path, "QV_RECOVERY_KEPT_UNDER=" + c.keptUnder}),
                  kClosedAsWanted);
    }
    int kept = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(cache + "/quorvane/recovery", ec))
        kept += entry.path().filename().string().rfind("refusing-", 0) == 0;
    EXPECT_EQ(kept, 1);
}

// The close of the test above in its own process: exits with kClosedAsWanted when the close
// asked one question and that named the recovery file under QV_RECOVERY_KEPT_UNDER, or, with
// that empty, said that nothing could be kept.
TEST_F(CloseTest, DISABLED_RecoveryUnder) {
    const std::string book = kf::Env("QV_RECOVERY_BOOK"), keptUnder = kf::Env("QV_RECOVERY_KEPT_UNDER");
    if (book.empty()) GTEST_SKIP() << "run by TheRecoveryFileFallsBackToTheCacheOrTheQuestionSaysNothingWasKept only";
    std::filesystem::remove(dir.path());  // this run's own folder is not used
    auto doc = Open(book);
    doc->AddAnnotation(ANNOT_LINE)->m_nPage = 1;
    doc->OnFileClose();
    bool asked = closed == 1 && frame->questions.size() == 1;
    if (asked) {
        const std::string& question = frame->questions[0].first;
        asked = keptUnder.empty() ? question.rfind(res::LoadString(61767), 0) == 0
                                  : question.find(keptUnder + "refusing-") != std::string::npos;
        if (!asked) std::printf("question: %s\n", question.c_str());
    }
    const bool released = library_release::WaitReleased(20000);
    std::fflush(stdout);
    _exit(asked && released ? kClosedAsWanted : 1);
}

// The save command while another writer saved meanwhile: the document merges, the book holds
// both, and the document takes the merged set, its views letting go of what went away.
TEST_F(CloseTest, TheSaveCommandTakesInAnotherWritersMarksAndTheViewsLetGoOfRemovedOnes) {
    const std::string path = WriteBook(dir, "merged.kvr", ClosingBook());
    auto doc = Open(path);
    struct View : IPageNoticeSink {
        std::vector<const CAnnotation*> removed;
        void OnPageDecoded(int, int) override {}
        void OnAnnotationRemoved(const CAnnotation* a) override { removed.push_back(a); }
    } view;
    doc->RegisterView(DocViewSlot::Page, &view);
    auto* line = static_cast<CUnderlineAnnotation*>(doc->AddAnnotation(ANNOT_LINE));
    line->m_nPage = 2;
    line->m_ptStart = {1, 2};
    line->m_ptEnd = {30, 2};
    const CAnnotation* memo = FirstMemo(*doc);
    ASSERT_NE(memo, nullptr);

    // Another writer removes the memo and adds a bookmark of its own.
    {
        auto other = Reopen(path);
        tagAnnotations a = other->GetAnnotations();
        a.memos.clear();
        tagBookmark mark;
        mark.page = 4;
        mark.text = std::u16string(u"theirs") + u'\0';
        a.bookmarks.push_back(mark);
        std::vector<tagBookmark*> b;
        for (auto& x : a.bookmarks) b.push_back(&x);
        ASSERT_EQ(other->SaveAnnotation(b, {}, {}, {}, {}), 1);
    }
    EXPECT_TRUE(doc->SaveAnnotationsIntoBook());
    EXPECT_TRUE(frame->questions.empty());
    EXPECT_EQ(view.removed, std::vector<const CAnnotation*>{memo});
    int lines = 0, bookmarks = 0, memos = 0;
    for (const auto& a : doc->GetAnnotations()) {
        lines += a->m_type == ANNOT_LINE;
        bookmarks += a->m_type == ANNOT_BOOKMARK;
        memos += a->m_type == ANNOT_MEMO;
    }
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(bookmarks, 2);
    EXPECT_EQ(memos, 0);
    EXPECT_FALSE(doc->AnnotationsDifferFromBook());
    auto book = Reopen(path);
    EXPECT_EQ(book->GetAnnotations().bookmarks.size(), 2u);
    EXPECT_EQ(book->GetAnnotations().lines.size(), 1u);
    EXPECT_TRUE(book->GetAnnotations().memos.empty());
    // The close keeps the merged set.
    doc->UnregisterView(DocViewSlot::Page, &view);
    doc->OnFileClose();
    EXPECT_TRUE(frame->questions.empty());
    EXPECT_EQ(Reopen(path)->GetAnnotations().bookmarks.size(), 2u);
}
