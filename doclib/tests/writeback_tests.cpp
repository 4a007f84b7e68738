// Annotations and the reading time written back into containers, including saves cut
// short by a crash or a full disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "doclib/lbf_object.h"
#include "doclib/tests/test_support.h"
#include "platform/tests/other_user.h"
#include "testing/kvrfixture/variants.h"

using doclib_test::BookFile;
namespace kf = kvrfixture;

namespace {

std::unique_ptr<CLBFObject> Open(const std::string& path) {
    auto doc = std::make_unique<CLBFObject>(0);
    doc->SetOpenPause(0);
    doc->SetMessageSink([](const LibraryMessage&) {});
    EXPECT_EQ(doc->Open(path.c_str()), 1) << path;
    return doc;
}

// A set of annotations different from the fixture's.
struct NewAnnotations {
    tagBookmark bookmark;
    tagLightPen pen;
    tagScribble scribble;
    tagLine line;
    tagMemo memo;
    tagMemo emptyMemo;
    NewAnnotations() {
        bookmark.page = 2;
        bookmark.text = u"새 책갈피";
        bookmark.text.push_back(u'\0');
        bookmark.rect[0] = 1; bookmark.rect[1] = 2; bookmark.rect[2] = 30; bookmark.rect[3] = 40;
        bookmark.ratio = 0.75f;
        bookmark.value = 3;
        bookmark.colour = 0x00112233;
        bookmark.position = 2;
        pen.page = 1;
        pen.points = {{1, 1}, {2, 2}, {300, -4}};
        pen.ratio = 1.25f;
        pen.colour = 0x0000FFFF;
        pen.thickness = 12;
        scribble.page = 0;
        for (int i = 0; i < 500; ++i) scribble.points.push_back({static_cast<int16_t>(i), static_cast<int16_t>(-i)});
        scribble.thickness = 3;
        line.page = 1;
        line.x1 = -5; line.y1 = 6; line.x2 = 700; line.y2 = 8;
        line.ratio = 2.0f;
        line.lineValue = 9;
        memo.page = 2;
        memo.collapsed = 1;
        memo.text = std::u16string(u"A longer note\nwith two lines") + u'\0';
        memo.x = 10; memo.y = 11; memo.width = 120; memo.height = 80;
        memo.fontHeight = 14;
        memo.colour = 0x00FFFF80;
        emptyMemo.page = 0;
    }
    int Save(CLBFObject& doc, const char* path = nullptr) {
        return doc.SaveAnnotation({&bookmark}, {&pen}, {&scribble}, {&line}, {&memo, &emptyMemo}, path);
    }
    void ExpectIn(const CLBFObject& doc) const {
        const tagAnnotations& a = doc.GetAnnotations();
        ASSERT_EQ(a.bookmarks.size(), 1u);
        ASSERT_EQ(a.lightPens.size(), 1u);
        ASSERT_EQ(a.scribbles.size(), 1u);
        ASSERT_EQ(a.lines.size(), 1u);
        ASSERT_EQ(a.memos.size(), 2u);
        EXPECT_EQ(a.bookmarks[0].text, bookmark.text);
        EXPECT_EQ(a.bookmarks[0].rect[3], 40);
        EXPECT_EQ(a.bookmarks[0].ratio, 0.75f);
        EXPECT_EQ(a.bookmarks[0].position, 2);
        EXPECT_EQ(a.lightPens[0].points.size(), 3u);
        EXPECT_EQ(a.lightPens[0].points[2].x, 300);
        EXPECT_EQ(a.lightPens[0].points[2].y, -4);
        EXPECT_EQ(a.scribbles[0].points.size(), 500u);
        EXPECT_EQ(a.scribbles[0].points[499].y, -499);
        EXPECT_EQ(a.lines[0].x1, -5);
        EXPECT_EQ(a.lines[0].lineValue, 9);
        EXPECT_EQ(a.memos[0].text, memo.text);
        EXPECT_EQ(a.memos[0].collapsed, 1);
        EXPECT_EQ(a.memos[0].colour, 0x00FFFF80u);
        EXPECT_TRUE(a.memos[1].text.empty());
    }
};

// Runs `body` in a child process and returns its exit status.
int InChild(const std::function<void()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// A save that dies at `stage` (1: journal written, 2: half the area written, 3: all of it),
// in a fresh run of this test program: a forked copy of a process whose library threads may
// be in the middle of something could crash on their half-changed state instead. Returns
// the saver's exit code (42 when it died where asked), 128 + signal, or -1.
int CrashedSave(const std::string& path, int stage) {
    const std::string book = "QV_CRASH_BOOK=" + path, wanted = "QV_CRASH_STAGE=" + std::to_string(stage);
    std::vector<std::string> env = {book, wanted};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "QV_CRASH_", 9) != 0) env.emplace_back(*e);
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", all = "--gtest_also_run_disabled_tests",
                filter = "--gtest_filter=SaveAnnotationChild.DISABLED_CrashAtStage";
    argv = {self.data(), all.data(), filter.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    kvrfixture::ChildProcess child(pid);
    if (!child.WaitExit(60000)) return -1;
    const int status = child.Status();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(SaveAnnotation, RoundTripsEveryKind) {
    BookFile file(kf::SmallBook());
    auto doc = Open(file.path());
    NewAnnotations a;
    ASSERT_EQ(a.Save(*doc), 1);
    // The object keeps what it read until the container is opened again.
    EXPECT_EQ(doc->GetAnnotationCnt(ANNOT_MEMO), static_cast<int>(kf::SmallBook().annotations.memos.size()));
    auto reopened = Open(file.path());
    a.ExpectIn(*reopened);
    EXPECT_FALSE(Exists(AnnotationJournalPath(file.path())));
    // Everything before the annotation area is as it was.
    const uint32_t area = file.layout().At(mkAnnotationInfo);
    const auto now = file.current();
    EXPECT_TRUE(std::equal(file.original().begin(), file.original().begin() + area + 1, now.begin()));
}

TEST(SaveAnnotation, EmptySaveWritesTwentyZeroBytesAndCutsTheFile) {
    BookFile file(kf::SmallBook());
    auto doc = Open(file.path());
    ASSERT_EQ(doc->SaveAnnotation({}, {}, {}, {}, {}), 1);
    const uint32_t area = file.layout().At(mkAnnotationInfo);
    const auto now = file.current();
    ASSERT_EQ(now.size(), area + 5 + 20u);
    EXPECT_EQ(now[area + 1], 20);
    for (size_t i = area + 2; i < now.size(); ++i) EXPECT_EQ(now[i], 0) << i;
}

TEST(SaveAnnotation, MemoWithoutTextTakesTwentyFiveBytes) {
    BookFile file(kf::SmallBook());
    auto doc = Open(file.path());
    tagMemo memo;
    ASSERT_EQ(doc->SaveAnnotation({}, {}, {}, {}, {&memo}), 1);
    EXPECT_EQ(file.current().size(), file.layout().At(mkAnnotationInfo) + 5 + 20 + 25u);
}

TEST(SaveAnnotation, OtherPathsUseTheirOwnMarkerTable) {
    BookFile own(kf::SmallBook());
    auto doc = Open(own.path());
    NewAnnotations a;

    // A container of another layout: its own table places its annotation area.
    BookFile other(kf::SampleBook(2), "other.kvr");
    ASSERT_NE(other.layout().At(mkAnnotationInfo), own.layout().At(mkAnnotationInfo));
    ASSERT_EQ(a.Save(*doc, other.path().c_str()), 1);
    a.ExpectIn(*Open(other.path()));

    // A file that is no container is refused and left as it was.
    std::vector<uint8_t> junk(own.original().size(), 0x20);
    BookFile notBook(junk, "junk.kvr");
    EXPECT_EQ(a.Save(*doc, notBook.path().c_str()), 0);
    EXPECT_EQ(notBook.current(), junk);
    EXPECT_EQ(a.Save(*doc, (own.folder() + "/missing.kvr").c_str()), 0);
}

TEST(SaveAnnotation, ContainerThatLostItsMarkerByteIsLeftAlone) {
    BookFile file(kf::SmallBook());
    auto doc = Open(file.path());
    std::vector<uint8_t> changed = file.original();
    changed[file.layout().At(mkAnnotationInfo)] = 0x00;
    doclib_test::WriteFile(file.path(), changed);
    NewAnnotations a;
    EXPECT_EQ(a.Save(*doc), 0);
    EXPECT_EQ(file.current(), changed);
}

TEST(SaveAnnotation, CrashAtAnyStepLeavesOldOrNewAnnotations) {
    for (int stage = 1; stage <= 3; ++stage) {
        SCOPED_TRACE(stage);
        BookFile file(kf::SmallBook());
        ASSERT_EQ(CrashedSave(file.path(), stage), 42);
        EXPECT_TRUE(Exists(AnnotationJournalPath(file.path())));
        // The next open repairs the container from the journal: the old annotations are back.
        auto doc = Open(file.path());
        EXPECT_EQ(file.current(), file.original());
        EXPECT_FALSE(Exists(AnnotationJournalPath(file.path())));
        EXPECT_EQ(doc->GetAnnotationCnt(ANNOT_MEMO), static_cast<int>(kf::SmallBook().annotations.memos.size()));
        // And a save after it goes through.
        NewAnnotations a;
        ASSERT_EQ(a.Save(*doc), 1);
        a.ExpectIn(*Open(file.path()));
    }
}

TEST(SaveAnnotation, TornJournalIsDiscardedAndTheContainerKept) {
    BookFile file(kf::SmallBook());
    const std::string journal = AnnotationJournalPath(file.path());
    ASSERT_EQ(CrashedSave(file.path(), 1), 42);
    ASSERT_TRUE(Exists(journal));
    const auto full = doclib_test::ReadFile(journal);
    doclib_test::WriteFile(journal, std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(full.size() / 2)));
    auto doc = Open(file.path());
    EXPECT_FALSE(Exists(journal));
    EXPECT_EQ(file.current(), file.original());
}

TEST(SaveAnnotation, FullDiskFailsCleanly) {
    BookFile file(kf::SmallBook());
    const int status = InChild([&] {
        auto doc = Open(file.path());
        signal(SIGXFSZ, SIG_IGN);
        // The file may not grow: the larger annotation area cannot be written.
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = file.original().size();
        setrlimit(RLIMIT_FSIZE, &limit);
        NewAnnotations a;
        _exit(a.Save(*doc) == 0 ? 7 : 8);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(file.current(), file.original());
    auto doc = Open(file.path());
    EXPECT_EQ(doc->GetAnnotationCnt(ANNOT_BOOKMARK), static_cast<int>(kf::SmallBook().annotations.bookmarks.size()));
}

TEST(TimeInfo, SaveAndReset) {
    BookFile file(kf::SmallBook());
    auto doc = Open(file.path());
    ASSERT_EQ(doc->SaveTimeInfo(1800000000, 4321, 2), 1);
    EXPECT_EQ(doc->GetTimeInfo()->present, 18);
    {
        auto reopened = Open(file.path());
        EXPECT_EQ(reopened->GetTimeInfo()->present, 18);
        EXPECT_EQ(reopened->GetTimeInfo()->firstTime, 1800000000);
        EXPECT_EQ(reopened->GetTimeInfo()->readingSeconds, 4321);
        EXPECT_EQ(reopened->GetTimeInfo()->lastPage, 2);
    }
    EXPECT_EQ(file.current().size(), file.original().size());

    ASSERT_EQ(doc->ResetTimeInfo(file.path().c_str()), 1);
    EXPECT_EQ(doc->GetTimeInfo()->readingSeconds, 4321);  // the object keeps its own record
    auto reset = Open(file.path());
    EXPECT_EQ(reset->GetTimeInfo()->present, 18);
    EXPECT_EQ(reset->GetTimeInfo()->readingSeconds, 0);
    EXPECT_EQ(reset->GetTimeInfo()->lastPage, 0);
    EXPECT_EQ(doc->ResetTimeInfo(nullptr), 0);
}

// Two readers of one book each add the seconds they read to the record as it is now.
TEST(TimeInfo, TwoReadersAddTheirSeconds) {
    BookFile file(kf::SmallBook());
    auto a = Open(file.path());
    auto b = Open(file.path());
    const long start = a->GetTimeInfo()->readingSeconds;
    ASSERT_EQ(start, 3600);
    ASSERT_EQ(a->SaveTimeInfo(1700000000, start + 100, 1), 1);
    ASSERT_EQ(b->SaveTimeInfo(1700000000, start + 50, 2), 1);
    EXPECT_EQ(Open(file.path())->GetTimeInfo()->readingSeconds, start + 150);
    ASSERT_EQ(a->SaveTimeInfo(1700000000, start + 130, 1), 1);
    auto now = Open(file.path());
    EXPECT_EQ(now->GetTimeInfo()->readingSeconds, start + 180);
    EXPECT_EQ(now->GetTimeInfo()->lastPage, 1);
    EXPECT_EQ(now->GetTimeInfo()->firstTime, 1700000000);
}

TEST(TimeInfo, ShortAreaIsNeverOverrun) {
    BookFile file(kf::FindVariant("reading_time_flag_only")->make());
    auto doc = Open(file.path());
    EXPECT_EQ(doc->SaveTimeInfo(1800000000, 60, 1), 0);
    EXPECT_EQ(doc->GetTimeInfo()->readingSeconds, 60);  // the object's record is updated
    EXPECT_EQ(doc->ResetTimeInfo(file.path().c_str()), 0);
    EXPECT_EQ(file.current(), file.original());
    Open(file.path());  // and the book still opens
}

TEST(TimeInfo, ContainerWithoutTheAreaUpdatesOnlyTheObject) {
    BookFile file(kf::FindVariant("empty_marker_table")->make());
    auto doc = Open(file.path());
    EXPECT_EQ(doc->SaveTimeInfo(5, 6, 7), 0);
    EXPECT_EQ(doc->GetTimeInfo()->lastPage, 7);
    EXPECT_EQ(file.current(), file.original());
}

namespace {

// Journals (current and set aside) in a folder, by file name.
std::vector<std::string> JournalsIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.find(".journal") != std::string::npos) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A save of NewAnnotations in a child that dies at `stage`, as a kill would.

}  // namespace

namespace {

// What a reader of the book found in its annotation area, as a child's exit code.
enum Seen { kSawOld = 10, kSawNew = 11, kSawNone = 12, kSawOther = 13, kRefusedDamaged = 14, kRefusedBusy = 15, kNotOpened = 16 };

// A save paused halfway through writing the area, in a child: it tells `paused` when it got
// there and goes on when told. Records in `a` (or none at all when `empty`).
class PausedSave {
public:
    PausedSave(const std::string& path, bool empty) {
        if (pipe(m_toParent) != 0 || pipe(m_toSaver) != 0) return;
        const pid_t pid = fork();
        if (pid == 0) {
            static int in, out;
            in = m_toSaver[0];
            out = m_toParent[1];
            auto doc = Open(path);
            doclib::g_annotationSaveStageHook = [](int s) {
                if (s != 2) return;
                char c = 'p';
                if (write(out, &c, 1) != 1 || read(in, &c, 1) != 1) _exit(5);
            };
            NewAnnotations a;
            const int saved = empty ? doc->SaveAnnotation({}, {}, {}, {}, {}) : a.Save(*doc);
            _exit(saved == 1 ? 0 : 3);
        }
        m_child = kvrfixture::ChildProcess(pid);
        char c = 0;
        m_paused = m_child.Started() && read(m_toParent[0], &c, 1) == 1;
    }
    ~PausedSave() {
        Resume();
        for (int fd : {m_toParent[0], m_toParent[1], m_toSaver[0], m_toSaver[1]}) close(fd);
    }
    bool paused() const { return m_paused; }
    void Resume() {
        if (!m_paused) return;
        m_paused = false;
        char c = 'c';
        if (write(m_toSaver[1], &c, 1) != 1) ADD_FAILURE() << "saver gone";
    }
    // The saver's exit code once it ended, -1 otherwise.
    int Finish() {
        Resume();
        return m_child.WaitExit(20000) ? m_child.ExitCode() : -1;
    }

private:
    int m_toParent[2] = {-1, -1}, m_toSaver[2] = {-1, -1};
    kvrfixture::ChildProcess m_child;
    bool m_paused = false;
};

// Opens the book and says which set of annotations it holds; `told` is written to when the
// open finds the book held by a save and starts to wait.
int OpenAndLook(const std::string& path, int told, int waitMs) {
    static int tellFd;
    tellFd = told;
    doclib::g_annotationReadWaitHook = [] {
        char c = 'w';
        if (tellFd >= 0 && write(tellFd, &c, 1) != 1) _exit(6);
    };
    CLBFObject doc;
    doc.SetOpenPause(0);
    doc.SetAreaLockWait(waitMs);
    unsigned message = 0;
    doc.SetMessageSink([&](const LibraryMessage& m) { message = m.stringId; });
    if (doc.Open(path.c_str()) != 1)
        return message == 61760 ? kRefusedBusy : message == 61450 ? kRefusedDamaged : kNotOpened;
    const tagAnnotations& a = doc.GetAnnotations();
    const size_t total = a.bookmarks.size() + a.lightPens.size() + a.scribbles.size() + a.lines.size() + a.memos.size();
    NewAnnotations fresh;
    if (a.memos.size() == 2 && a.memos[0].text == fresh.memo.text && a.scribbles.size() == 1 &&
        a.scribbles[0].points.size() == 500)
        return kSawNew;
    if (a.memos.size() == 1 && a.memos[0].text == std::u16string(u"Remember this") + u'\0' && total == 5)
        return kSawOld;
    return total == 0 ? kSawNone : kSawOther;
}

}  // namespace

// A reader opening the book while a save elsewhere is halfway through its area waits for the
// save and reads the new set: never a torn area, never a refusal of a valid book.
TEST(SaveAnnotation, AnOpenElsewhereLeavesARunningSaveAlone) {
    struct Case {
        const char* name;
        bool empty;  // the save shrinks the area to no records, else grows it
        int seen;    // what the reader finds once the save is through
    };
    for (const Case& c : {Case{"growing", false, kSawNew}, Case{"shrinking", true, kSawNone}}) {
        SCOPED_TRACE(c.name);
        BookFile file(kf::SmallBook());
        PausedSave save(file.path(), c.empty);
        ASSERT_TRUE(save.paused());
        ASSERT_TRUE(Exists(AnnotationJournalPath(file.path())));
        int waiting[2];
        ASSERT_EQ(pipe(waiting), 0);
        const pid_t pid = fork();
        if (pid == 0) _exit(OpenAndLook(file.path(), waiting[1], 30000));
        kvrfixture::ChildProcess reader(pid);
        close(waiting[1]);  // a reader that ends without waiting ends the read below
        // The reader finds the book held and waits; only then does the save go on.
        char w = 0;
        ASSERT_EQ(read(waiting[0], &w, 1), 1) << "the reader did not wait for the save";
        EXPECT_TRUE(Exists(AnnotationJournalPath(file.path())));  // not replayed under the saver
        EXPECT_EQ(save.Finish(), 0);
        ASSERT_TRUE(reader.WaitExit(30000));
        EXPECT_EQ(reader.ExitCode(), c.seen);
        close(waiting[0]);
        EXPECT_FALSE(Exists(AnnotationJournalPath(file.path())));
        // A later open reads the same.
        EXPECT_EQ(doclib_test::RunInChild([&] { return OpenAndLook(file.path(), -1, 1000); }), c.seen);
    }
}

// A reader that cannot wait as long as the save takes says that the book is being saved
// elsewhere; it never reads the half-written area nor calls the book damaged.
TEST(SaveAnnotation, AnOpenThatCannotWaitForASaveSaysSo) {
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "shrinking" : "growing");
        BookFile file(kf::SmallBook());
        PausedSave save(file.path(), empty);
        ASSERT_TRUE(save.paused());
        EXPECT_EQ(doclib_test::RunInChild([&] { return OpenAndLook(file.path(), -1, 200); }), kRefusedBusy);
        EXPECT_EQ(save.Finish(), 0);
        EXPECT_EQ(doclib_test::RunInChild([&] { return OpenAndLook(file.path(), -1, 1000); }),
                  empty ? kSawNone : kSawNew);
    }
}

TEST(SaveAnnotation, AJournalIsReplayedOnlyIntoItsOwnBook) {
    // Books that later took the crashed book's name: another book, and one of the very same
    // layout that differs only in its document id.
    kf::Book sameLayout = kf::SmallBook();
    sameLayout.document_id[0] = sameLayout.document_id[0] == 'A' ? 'B' : 'A';
    const std::vector<uint8_t> replacements[] = {kf::WriteKvr(kf::SampleBook(2)), kf::WriteKvr(sameLayout)};
    for (const std::vector<uint8_t>& replacement : replacements) {
        BookFile file(kf::SmallBook());
        ASSERT_EQ(CrashedSave(file.path(), 2), 42);
        ASSERT_TRUE(Exists(AnnotationJournalPath(file.path())));
        const std::string fresh = file.folder() + "/fresh.tmp";
        doclib_test::WriteFile(fresh, replacement);
        ASSERT_EQ(::rename(fresh.c_str(), file.path().c_str()), 0);

        auto doc = Open(file.path());
        EXPECT_EQ(file.current(), replacement);  // byte for byte as it came
        EXPECT_FALSE(Exists(AnnotationJournalPath(file.path())));
        const auto journals = JournalsIn(file.folder());
        ASSERT_EQ(journals.size(), 1u);  // kept under another name, for whoever wants it
        EXPECT_EQ(journals[0].rfind("book.kvr.journal.unmatched-", 0), 0u) << journals[0];
        // Saves go on as usual, and the set-aside journal stays out of their way.
        NewAnnotations a;
        ASSERT_EQ(a.Save(*doc), 1);
        EXPECT_EQ(JournalsIn(file.folder()), journals);
        EXPECT_EQ(Open(file.path())->GetAnnotationCnt(ANNOT_MEMO), 2);
    }
}

// A copy of the very book (same header, marker table and id) put back after a killed save,
// with annotations of its own of the same length: the journal is set aside, the copy kept.
TEST(SaveAnnotation, ARestoredCopyOfTheBookIsNeverReplayedInto) {
    kf::Book copy = kf::SmallBook();
    copy.annotations.memos[0].text = u"Rememb3r th1z";
    const std::vector<uint8_t> restored = kf::WriteKvr(copy);
    ASSERT_EQ(restored.size(), kf::WriteKvr(kf::SmallBook()).size());
    for (int stage = 1; stage <= 3; ++stage) {
        SCOPED_TRACE(stage);
        BookFile file(kf::SmallBook());
        ASSERT_NE(restored, file.original());
        ASSERT_EQ(CrashedSave(file.path(), stage), 42);
        ASSERT_TRUE(Exists(AnnotationJournalPath(file.path())));
        const std::string fresh = file.folder() + "/fresh.tmp";
        doclib_test::WriteFile(fresh, restored);
        ASSERT_EQ(::rename(fresh.c_str(), file.path().c_str()), 0);

        auto doc = Open(file.path());
        EXPECT_EQ(file.current(), restored);
        ASSERT_EQ(doc->GetAnnotations().memos.size(), 1u);
        EXPECT_EQ(doc->GetAnnotations().memos[0].text, std::u16string(u"Rememb3r th1z") + u'\0');
        const auto journals = JournalsIn(file.folder());
        ASSERT_EQ(journals.size(), 1u);
        EXPECT_EQ(journals[0].rfind("book.kvr.journal.unmatched-", 0), 0u) << journals[0];
    }
}

// Two readers of one book: a save writes only over the area its reader read; another
// writer's area comes back to the caller to merge; another book at the path is not written.
TEST(SaveAnnotation, ASaveNeverOverwritesWhatItDidNotRead) {
    BookFile file(kf::SmallBook());
    auto a = Open(file.path());
    auto b = Open(file.path());
    NewAnnotations mine;
    ASSERT_EQ(mine.Save(*a), 1);
    EXPECT_EQ(a->GetLastSaveOutcome(), CLBFObject::SaveOutcome::Saved);
    const std::vector<uint8_t> afterA = file.current();

    EXPECT_EQ(b->SaveAnnotation({}, {}, {}, {}, {}), 0);
    EXPECT_EQ(b->GetLastSaveOutcome(), CLBFObject::SaveOutcome::AreaChanged);
    EXPECT_EQ(file.current(), afterA);
    ASSERT_EQ(b->GetChangedAreaRecords().memos.size(), 2u);
    EXPECT_EQ(b->GetChangedAreaRecords().memos[0].text, mine.memo.text);
    // Once the caller took the other writer's area in, its save goes through, and so do the
    // ones after it (the area it wrote is the one it knows).
    b->AcceptChangedArea();
    tagMemo memo = mine.memo;
    ASSERT_EQ(b->SaveAnnotation({}, {}, {}, {}, {&memo}), 1);
    ASSERT_EQ(b->SaveAnnotation({}, {}, {}, {}, {&memo, &memo}), 1);
    EXPECT_EQ(Open(file.path())->GetAnnotations().memos.size(), 2u);
    // The first reader now meets the second's area.
    EXPECT_EQ(mine.Save(*a), 0);
    EXPECT_EQ(a->GetLastSaveOutcome(), CLBFObject::SaveOutcome::AreaChanged);

    // An area that cannot be read is not written over.
    auto c = Open(file.path());
    std::vector<uint8_t> damaged = file.current();
    const size_t length = file.layout().At(mkAnnotationInfo) + 1;
    damaged[length + 3] = 0x7F;  // the block's length runs far past the file
    doclib_test::WriteFile(file.path(), damaged);
    EXPECT_EQ(mine.Save(*c), 0);
    EXPECT_EQ(c->GetLastSaveOutcome(), CLBFObject::SaveOutcome::AreaUnreadable);
    EXPECT_EQ(file.current(), damaged);
}

TEST(SaveAnnotation, AnotherBookAtThePathIsNeverWritten) {
    kf::Book sameLayout = kf::SmallBook();
    sameLayout.document_id[0] = sameLayout.document_id[0] == 'A' ? 'B' : 'A';
    for (const std::vector<uint8_t>& replacement : {kf::WriteKvr(kf::SampleBook(2)), kf::WriteKvr(sameLayout)}) {
        BookFile file(kf::SmallBook());
        auto doc = Open(file.path());
        const std::string fresh = file.folder() + "/fresh.tmp";
        doclib_test::WriteFile(fresh, replacement);
        ASSERT_EQ(::rename(fresh.c_str(), file.path().c_str()), 0);
        NewAnnotations a;
        EXPECT_EQ(a.Save(*doc), 0);
        EXPECT_EQ(doc->GetLastSaveOutcome(), CLBFObject::SaveOutcome::BookReplaced);
        EXPECT_EQ(doc->SaveTimeInfo(1800000000, 99999, 1), 0);
        EXPECT_EQ(file.current(), replacement);
    }
}

TEST(SaveAnnotation, AReadOnlyFolderKeepsItsJournalInTheStateFolder) {
    // Run as the unprivileged user, so the folder's mode applies even when the tests run as root.
    kf::TempDir base;
    ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
    const std::string books = base.path() + "/books", state = base.path() + "/state",
                      lockedState = base.path() + "/locked-state";
    ASSERT_EQ(mkdir(books.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(lockedState.c_str(), 0555), 0);
    const std::string path = books + "/book.kvr";
    const std::vector<uint8_t> original = kf::WriteKvr(kf::SmallBook());
    doclib_test::WriteFile(path, original);
    ASSERT_TRUE(platform_test::GiveToUnprivileged(path));
    ASSERT_TRUE(platform_test::GiveToUnprivileged(books));
    ASSERT_TRUE(platform_test::GiveToUnprivileged(state));
    ASSERT_EQ(chmod(books.c_str(), 0555), 0);
    auto asUser = [&](const std::string& stateDir, const std::function<int()>& body) {
        return platform_test::RunUnprivileged([&] {
            setenv("QUORVANE_STATE_DIR", stateDir.c_str(), 1);
            return body();
        });
    };

    // A save killed halfway leaves its journal in the state folder, none beside the book.
    EXPECT_EQ(asUser(state, [&] { return CrashedSave(path, 2); }), 42);
    EXPECT_TRUE(JournalsIn(books).empty());
    ASSERT_EQ(JournalsIn(state + "/journals").size(), 1u);
    EXPECT_NE(doclib_test::ReadFile(path), original);
    // The next open finds it there and puts the book back.
    EXPECT_EQ(asUser(state, [&] { return Open(path)->GetTotalPage() == 3 ? 0 : 1; }), 0);
    EXPECT_EQ(doclib_test::ReadFile(path), original);
    EXPECT_TRUE(JournalsIn(state + "/journals").empty());
    // A whole save goes through the state folder.
    EXPECT_EQ(asUser(state, [&] {
                  NewAnnotations a;
                  if (a.Save(*Open(path)) != 1) return 1;
                  a.ExpectIn(*Open(path));
                  return ::testing::Test::HasFailure() ? 2 : 0;
              }),
              0);
    EXPECT_TRUE(JournalsIn(state + "/journals").empty());
    // With no folder to take a journal, the save is refused and the book left as it is.
    const std::vector<uint8_t> saved = doclib_test::ReadFile(path);
    EXPECT_EQ(asUser(lockedState, [&] {
                  NewAnnotations a;
                  a.memo.text = u"never written";
                  return a.Save(*Open(path));
              }),
              0);
    EXPECT_EQ(doclib_test::ReadFile(path), saved);
    chmod(books.c_str(), 0755);
}

// The crashed saver's own process (see CrashedSave): disabled, so it runs only when asked for.
TEST(SaveAnnotationChild, DISABLED_CrashAtStage) {
    const char* book = std::getenv("QV_CRASH_BOOK");
    const char* stage = std::getenv("QV_CRASH_STAGE");
    if (!book || !stage) GTEST_SKIP() << "run by CrashedSave only";
    static int wanted;
    wanted = std::atoi(stage);
    auto doc = Open(book);
    doclib::g_annotationSaveStageHook = [](int s) {
        if (s == wanted) _exit(42);  // as a kill would: no clean-up runs
    };
    NewAnnotations a;
    a.Save(*doc);
    _exit(1);
}
