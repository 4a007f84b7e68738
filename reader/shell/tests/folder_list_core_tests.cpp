// The folder list without a window: the library folder, the books it lists with their
// metadata, the order of the list, copies in and deletions, and the session's worker, on real
// books written by the fixture writer into private folders.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui_call.h"
#include "reader/shell/panels/folder_list_core.h"
#include "testing/kvrfixture/book.h"
#include "testing/kvrfixture/variants.h"
#include "testing/kvrfixture/writer.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace folder_list_core_tests {

namespace {

namespace fs = std::filesystem;
namespace kf = kvrfixture;
using folderlist::FolderRow;

class TempDir {
public:
    TempDir() {
        const char* state = std::getenv("QUORVANE_STATE_DIR");
        std::string pattern = std::string(state && *state ? state : "/tmp") + "/folder-list-XXXXXX";
        m_path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A book with this title and author; padded with zeros to `size` bytes when given.
std::string BookBytes(const std::string& title, const std::string& author, size_t size = 0) {
    kf::Book book = kf::SmallBook();
    book.metadata_xml = kf::MetadataXml(title, author);
    const kf::Bytes bytes = kf::WriteKvr(book);
    std::string out(bytes.begin(), bytes.end());
    if (size > out.size()) out.resize(size, '\0');
    return out;
}

// The smallest book that still carries metadata: no pages.
std::string TinyBook(const std::string& title, size_t size) {
    kf::Book book;
    book.metadata_xml = kf::MetadataXml(title, "A");
    const kf::Bytes bytes = kf::WriteKvr(book);
    std::string out(bytes.begin(), bytes.end());
    if (size > out.size()) out.resize(size, '\0');
    return out;
}

std::vector<std::string> Names(const std::vector<FolderRow>& rows) {
    std::vector<std::string> out;
    for (const FolderRow& r : rows) out.push_back(r.name);
    return out;
}

FolderRow Row(const std::string& name, uint64_t bytes, const std::string& title = "", const std::string& author = "") {
    FolderRow r;
    r.name = name;
    r.bytes = bytes;
    r.title = title;
    r.author = author;
    return r;
}

// Runs `body` in a child, as the unprivileged user "nobody" when this process is root; the
// child's exit code.
int AsOtherUser(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(120);
        _exit(body());
    }
    if (pid <= 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FolderListText, SizesAndNames) {
    const struct {
        uint64_t bytes;
        const char* text;
    } sizes[] = {{0, "0KB"}, {1023, "0KB"}, {1024, "1KB"}, {10239, "9KB"}, {10240, "10KB"}, {5ull << 30, "5242880KB"}};
    for (const auto& c : sizes) EXPECT_EQ(folderlist::SizeText(c.bytes), c.text) << c.bytes;

    const struct {
        const char* name;
        bool book;
    } names[] = {{"a.kvr", true}, {"B.KVR", true}, {"c.Kvr", true}, {".kvr", true},  {"kvr", false},
                 {"a.kvra", false}, {"a.kva", false}, {"a.kvr.txt", false}, {"a_kvr", false}};
    for (const auto& c : names) EXPECT_EQ(folderlist::IsBookName(c.name), c.book) << c.name;
}

TEST(FolderListText, DublinCoreOfTheMetadata) {
    const std::string head = "<?xml version=\"1.0\"?><m xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";
    const struct {
        const char* name;
        std::string xml;
        const char* title;
        const char* creator;
    } cases[] = {
        {"both", head + "<dc:title>T</dc:title><dc:creator>C</dc:creator></m>", "T", "C"},
        {"a later one wins", head + "<dc:title>one</dc:title><x><dc:title>two</dc:title></x></m>", "two", ""},
        {"text of everything inside", head + "<dc:creator>A<b>B</b><![CDATA[<C>]]></dc:creator></m>", "", "AB<C>"},
        {"escapes", head + "<dc:title>Tom &amp; Jerry &#xD55C;</dc:title></m>", "Tom & Jerry \xED\x95\x9C", ""},
        {"other prefixes are other names", head + "<title>x</title><DC:title>y</DC:title></m>", "", ""},
        {"broken", head + "<dc:title>T</dc:title><dc:creator>C</m>", "", ""},
        {"not XML", "KVR Version", "", ""},
        {"empty", "", "", ""},
        {"entities are never expanded",
         "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"AAAAAAAAAA\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
         "<m><dc:title>&b;</dc:title></m>",
         "&b;", ""},
    };
    for (const auto& c : cases) {
        const folderlist::DublinCore dc = folderlist::ReadDublinCore(c.xml);
        EXPECT_EQ(dc.title, c.title) << c.name;
        EXPECT_EQ(dc.creator, c.creator) << c.name;
    }
    // A huge title is read whole.
    const std::string big(4 << 20, 'x');
    EXPECT_EQ(folderlist::ReadDublinCore(head + "<dc:title>" + big + "</dc:title></m>").title.size(), big.size());
}

TEST(FolderListSort, ColumnsDirectionsAndTheSizeNumber) {
    const std::vector<FolderRow> rows = {Row("b.kvr", 10 * 1024, "beta", "Zed"), Row("A.kvr", 9 * 1024 + 1000, "Alpha", "yan"),
                                         Row("c.KVR", 1023, "gamma", "Xu"), Row("d.kvr", 100 * 1024, "Delta", "Wu")};
    const auto order = [](const std::vector<FolderRow>& r) {
        std::string s;
        for (const FolderRow& row : r) s += row.name.substr(0, 1);
        return s;
    };
    std::vector<FolderRow> r = rows;
    folderlist::CSortState sort;
    // Sizes as numbers: 0KB, 9KB, 10KB, 100KB (as text 100KB would come before 9KB).
    sort.Click(r, folderlist::kSizeColumn);
    EXPECT_EQ(sort.Direction(), 1);
    EXPECT_EQ(order(r), "cAbd");
    sort.Click(r, folderlist::kSizeColumn);
    EXPECT_EQ(order(r), "dbAc");
    // Every further click reverses, whatever the column: the names now descend.
    sort.Click(r, folderlist::kNameColumn);
    EXPECT_EQ(sort.Direction(), 1);
    sort.Click(r, folderlist::kNameColumn);
    EXPECT_EQ(sort.Direction(), -1);
    EXPECT_EQ(order(r), "dcbA");
    sort.Click(r, folderlist::kTitleColumn);  // ascending, without regard to case
    EXPECT_EQ(order(r), "Abdc");
    sort.Click(r, folderlist::kAuthorColumn);  // descending
    EXPECT_EQ(order(r), "bAcd");

    // Equal sizes ("1KB" both) compare equal; text compares without case.
    EXPECT_EQ(folderlist::CompareRows(Row("x", 1500), Row("y", 2000), folderlist::kSizeColumn), 0);
    EXPECT_EQ(folderlist::CompareRows(Row("ABC", 0), Row("abc", 0), folderlist::kNameColumn), 0);
    EXPECT_LT(folderlist::CompareRows(Row("abc", 0), Row("ABD", 0), folderlist::kNameColumn), 0);
    EXPECT_EQ(folderlist::CompareRows(Row("x", 0, "\xC3\x84rger"), Row("y", 0, "\xC3\xA4RGER"), folderlist::kTitleColumn), 0);
}

TEST(FolderListFolder, FoundMovedOrCreated) {
    struct Case {
        const char* name;
        std::function<void(const std::string& docs)> setUp;
        bool usable;
        bool moved;
        const char* keptFile;  // a file that must be in the library folder afterwards
    };
    const Case cases[] = {
        {"missing: created", [](const std::string&) {}, true, false, nullptr},
        {"the old name alone: renamed with its books",
         [](const std::string& d) {
             fs::create_directory(d + "/Old Books");
             Write(d + "/Old Books/kept.kvr", "x");
         },
         true, true, "kept.kvr"},
        {"both: the new one is used (empty as it is), the old one stays",
         [](const std::string& d) {
             fs::create_directory(d + "/Old Books");
             Write(d + "/Old Books/old.kvr", "x");
             fs::create_directory(d + "/Library");
         },
         true, false, nullptr},
        {"a link to a folder is followed",
         [](const std::string& d) {
             fs::create_directory(d + "/elsewhere");
             Write(d + "/elsewhere/linked.kvr", "x");
             fs::create_directory_symlink(d + "/elsewhere", d + "/Library");
         },
         true, false, "linked.kvr"},
        {"a dangling link is not replaced", [](const std::string& d) { fs::create_symlink(d + "/nowhere", d + "/Library"); },
         false, false, nullptr},
        {"a file under the name", [](const std::string& d) { Write(d + "/Library", "not a folder"); }, false, false,
         nullptr},
    };
    for (const Case& c : cases) {
        TempDir docs;
        c.setUp(docs.path());
        const folderlist::LibraryFolder folder = folderlist::PrepareLibraryFolder(docs.path(), "Library", "Old Books");
        EXPECT_EQ(folder.usable, c.usable) << c.name << ": " << folder.error;
        EXPECT_EQ(folder.moved, c.moved) << c.name;
        EXPECT_EQ(folder.path, docs / "Library/") << c.name;
        EXPECT_EQ(folder.usable, folder.error.empty()) << c.name;
        if (c.usable) {
            EXPECT_TRUE(fs::is_directory(docs / "Library")) << c.name;
        }
        if (c.keptFile) {
            EXPECT_TRUE(fs::exists(docs / "Library" + "/" + c.keptFile)) << c.name;
        }
        if (std::string(c.name).rfind("both", 0) == 0) {
            EXPECT_TRUE(fs::exists(docs / "Old Books/old.kvr")) << c.name;
            EXPECT_TRUE(fs::is_empty(docs / "Library")) << c.name;
        }
        if (std::string(c.name).rfind("a file", 0) == 0) {
            EXPECT_EQ(Read(docs / "Library"), "not a folder");
        }
    }
    // No documents folder, or a documents folder under a file.
    EXPECT_FALSE(folderlist::PrepareLibraryFolder("", "Library", "Old").usable);
    TempDir docs;
    Write(docs / "file", "x");
    const folderlist::LibraryFolder under = folderlist::PrepareLibraryFolder(docs / "file", "Library", "Old");
    EXPECT_FALSE(under.usable);
    EXPECT_FALSE(under.error.empty());
}

TEST(FolderListBooks, OnlyReadableBooksWithTheirMetadata) {
    TempDir dir;
    const std::string book = BookBytes("Sea Stories", "M. Author");
    Write(dir / "upper.KVR", BookBytes("Upper", "Caps"));
    Write(dir / "sea.kvr", book);
    Write(dir / "tiny.kvr", TinyBook("Tiny", 1023));
    Write(dir / "notes.txt", book);                           // a book under another name
    Write(dir / "truncated.kvr", book.substr(0, book.size() / 3));
    Write(dir / "plain.kvr", std::string(4096, 'p'));        // no container
    Write(dir / "empty.kvr", "");
    fs::create_directory(dir / "folder.kvr");
    Write(dir / "folder.kvr/inner.kvr", book);                // never looked into
    fs::create_symlink(dir / "sea.kvr", dir / "link.kvr");     // a link to a book is a book
    fs::create_symlink(dir / "gone", dir / "dangling.kvr");
    kf::Book noMeta = kf::SmallBook();
    noMeta.metadata_xml.reset();
    const kf::Bytes noMetaBytes = kf::WriteKvr(noMeta);
    Write(dir / "nometa.kvr", std::string(noMetaBytes.begin(), noMetaBytes.end()));
    kf::Book broken = kf::SmallBook();
    broken.metadata_xml = "<m><dc:title>Broken</m>";
    const kf::Bytes brokenBytes = kf::WriteKvr(broken);
    Write(dir / "broken.kvr", std::string(brokenBytes.begin(), brokenBytes.end()));

    ASSERT_LT(TinyBook("Tiny", 0).size(), 1023u) << "the tiny book must fit below 1 KB";
    const folderlist::Listing listing = folderlist::ListBooks(dir.path(), 1);
    ASSERT_TRUE(listing.ok) << listing.error;
    EXPECT_EQ(Names(listing.rows), (std::vector<std::string>{"broken.kvr", "link.kvr", "sea.kvr", "tiny.kvr", "upper.KVR"}));
    for (size_t i = 0; i < listing.rows.size(); ++i) EXPECT_EQ(listing.rows[i].index, static_cast<int>(i));
    const auto row = [&](const std::string& name) {
        for (const FolderRow& r : listing.rows)
            if (r.name == name) return r;
        return FolderRow{};
    };
    EXPECT_EQ(row("sea.kvr").title, "Sea Stories");
    EXPECT_EQ(row("sea.kvr").author, "M. Author");
    EXPECT_EQ(row("sea.kvr").bytes, book.size());
    EXPECT_EQ(row("upper.KVR").title, "Upper");
    EXPECT_EQ(row("tiny.kvr").Text(folderlist::kSizeColumn), "0KB");
    EXPECT_EQ(row("tiny.kvr").title, "Tiny");
    EXPECT_EQ(row("broken.kvr").title, "") << "listed, but broken metadata names nothing";

    // A stop request ends the listing before the next file.
    int asked = 0;
    EXPECT_TRUE(folderlist::ListBooks(dir.path(), 1, [&] { return ++asked > 1; }).rows.size() == 1);

    // A folder that cannot be read says why.
    const folderlist::Listing missing = folderlist::ListBooks(dir / "missing", 1);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, std::strerror(ENOENT));
    chmod(dir.path().c_str(), 0);
    EXPECT_EQ(AsOtherUser([&] {
        const folderlist::Listing l = folderlist::ListBooks(dir.path(), 1);
        return !l.ok && l.error == std::strerror(EACCES) ? 0 : 1;
    }), 0);
    chmod(dir.path().c_str(), 0700);
}

TEST(FolderListCopy, NeverOverAnExistingBookAndNothingHalfWritten) {
    TempDir from, library;
    Write(from / "one.kvr", "first");
    Write(from / "two.kvr", "second");
    Write(from / "same.kvr", "new text");
    Write(library / "same.kvr", "kept text");
    const folderlist::CopyResult result = folderlist::CopyIntoFolder(
        library.path(), {from / "one.kvr", from / "same.kvr", from / "two.kvr", from / "missing.kvr"});
    EXPECT_EQ(result.copied, 2);
    EXPECT_EQ(result.failed, (std::vector<std::string>{from / "same.kvr", from / "missing.kvr"}));
    EXPECT_EQ(result.lastError, std::strerror(ENOENT)) << "the last failure's text";
    EXPECT_EQ(Read(library / "one.kvr"), "first");
    EXPECT_EQ(Read(library / "two.kvr"), "second");
    EXPECT_EQ(Read(library / "same.kvr"), "kept text");
    EXPECT_EQ(folderlist::CopyIntoFolder(library.path(), {from / "same.kvr"}).lastError, std::strerror(EEXIST));
    // A link under the name is not written through either.
    fs::create_symlink(from / "target.kvr", library / "linked.kvr");
    Write(from / "linked.kvr", "x");
    EXPECT_EQ(folderlist::CopyIntoFolder(library.path(), {from / "linked.kvr"}).copied, 0);
    EXPECT_FALSE(fs::exists(from / "target.kvr"));

    // A disk that fills up half way: the part written is taken away again.
    Write(from / "big.kvr", std::string(256 * 1024, 'b'));
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        const folderlist::CopyResult full = folderlist::CopyIntoFolder(library.path(), {from / "big.kvr"});
        _exit(full.copied == 0 && full.lastError == std::strerror(EFBIG) ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(library / "big.kvr"));
}

TEST(FolderListDelete, OpenBooksStayAndGoneOnesAreNoFailure) {
    TempDir library;
    for (const char* name : {"a.kvr", "b.kvr", "open.kvr"}) Write(library / name, name);
    fs::create_directory(library / "dir.kvr");
    const folderlist::DeletePlan plan = folderlist::PlanDelete(
        library.path() + "/", {"a.kvr", "open.kvr", "b.kvr"},
        [&](const std::string& path) { return path == library / "open.kvr"; });
    EXPECT_EQ(plan.remove, (std::vector<std::string>{"a.kvr", "b.kvr"}));
    EXPECT_EQ(plan.keep, (std::vector<std::string>{"open.kvr"}));

    fs::remove(library / "b.kvr");  // removed meanwhile
    const folderlist::DeleteResult result =
        folderlist::DeleteFromFolder(library.path(), {"a.kvr", "b.kvr", "dir.kvr", "../escape.kvr"});
    EXPECT_EQ(result.deleted, 1);
    ASSERT_EQ(result.failed.size(), 2u);
    EXPECT_EQ(result.failed[0].first, "dir.kvr");
    EXPECT_FALSE(result.failed[0].second.empty());
    EXPECT_EQ(result.failed[1].first, "../escape.kvr");
    EXPECT_FALSE(fs::exists(library / "a.kvr"));
    EXPECT_TRUE(fs::exists(library / "open.kvr"));
    EXPECT_TRUE(fs::is_directory(library / "dir.kvr"));
}

// The panel as the session sees it.
struct RecordingPanel : folderlist::IFolderListPanel {
    std::vector<std::vector<std::string>> shown;
    std::vector<folderlist::RowsChange> changes;
    std::vector<std::string> events;
    void ShowRows(const std::vector<FolderRow>& rows, folderlist::RowsChange change) override {
        shown.push_back(Names(rows));
        changes.push_back(change);
    }
    void ShowFolderError(const std::string& folder, const std::string& error) override {
        events.push_back("folder " + folder + ": " + error);
    }
    void ShowAddFailure(const std::string& error) override { events.push_back("add: " + error); }
    void ShowDeleteFailure(const std::string& name, const std::string& error) override {
        events.push_back("delete " + name + ": " + error);
    }
};

TEST(FolderListSession, JobsRunOnTheWorkerAndAnswerOnTheUiThread) {
    platform::UiQueue queue;
    queue.Install();
    TempDir docs, from;
    fs::create_directory(docs / "Old");
    Write(docs / "Old/b.kvr", BookBytes("B", "x"));
    Write(from / "a.kvr", BookBytes("A", "y"));
    Write(from / "b.kvr", BookBytes("other B", "z"));

    RecordingPanel panel;
    {
        folderlist::CFolderListSession session(panel, 1);
        session.Refresh();  // nothing before the first show
        EXPECT_FALSE(session.IsBusy());
        session.Open(docs.path(), "Library", "Old");
        session.Open(docs.path(), "Other", "Old");  // once only
        EXPECT_TRUE(session.IsBusy());
        ASSERT_TRUE(queue.DrainUntil([&] { return !session.IsBusy(); }, 20000));
        EXPECT_EQ(session.Folder(), docs / "Library/");
        EXPECT_FALSE(fs::exists(docs / "Other"));
        ASSERT_EQ(panel.shown.size(), 1u);
        EXPECT_EQ(panel.shown.back(), (std::vector<std::string>{"b.kvr"}));

        session.Add({from / "a.kvr", from / "b.kvr"});
        ASSERT_TRUE(queue.DrainUntil([&] { return !session.IsBusy(); }, 20000));
        EXPECT_EQ(panel.shown.back(), (std::vector<std::string>{"a.kvr", "b.kvr"}));
        EXPECT_EQ(panel.changes.back(), folderlist::RowsChange::Listed);
        EXPECT_EQ(panel.events, (std::vector<std::string>{"add: " + std::string(std::strerror(EEXIST))}));
        EXPECT_EQ(session.Rows().at(1).title, "B") << "the book that was there stays";

        session.Sort(folderlist::kTitleColumn);
        session.Sort(folderlist::kTitleColumn);
        EXPECT_EQ(panel.shown.back(), (std::vector<std::string>{"b.kvr", "a.kvr"}));
        EXPECT_EQ(panel.changes.back(), folderlist::RowsChange::Sorted);

        session.Delete({"a.kvr"});
        ASSERT_TRUE(queue.DrainUntil([&] { return !session.IsBusy(); }, 20000));
        EXPECT_EQ(panel.shown.back(), (std::vector<std::string>{"b.kvr"}));
        EXPECT_FALSE(fs::exists(docs / "Library/a.kvr"));
        EXPECT_EQ(panel.changes.back(), folderlist::RowsChange::Deleted);

        // A folder that went away: the list empties and says why.
        fs::rename(docs / "Library", docs / "moved");
        session.Refresh();
        ASSERT_TRUE(queue.DrainUntil([&] { return !session.IsBusy(); }, 20000));
        EXPECT_TRUE(panel.shown.back().empty());
        EXPECT_EQ(panel.events.back(), "folder " + docs / "Library/" + ": " + std::strerror(ENOENT));

        // Going while a listing runs: the destructor waits for the worker, nothing is posted.
        fs::rename(docs / "moved", docs / "Library");
        for (int i = 0; i < 40; ++i) Write(docs / ("Library/n" + std::to_string(i) + ".kvr"), BookBytes("N", "n"));
        session.Refresh();
    }
    const size_t shownBefore = panel.shown.size();
    EXPECT_GT(shownBefore, 0u);
    queue.Drain();
    EXPECT_EQ(panel.shown.size(), shownBefore);
    queue.Uninstall();
}

TEST(FolderListSession, NothingIsWrittenWithoutAUsableLibraryFolder) {
    platform::UiQueue queue;
    queue.Install();
    TempDir docs, from;
    Write(docs / "Library", "a file where the folder would be");
    Write(from / "a.kvr", BookBytes("A", "y"));
    RecordingPanel panel;
    {
        folderlist::CFolderListSession session(panel, 1);
        session.Open(docs.path(), "Library", "Old");
        ASSERT_TRUE(queue.DrainUntil([&] { return !session.IsBusy(); }, 20000));
        ASSERT_EQ(panel.events.size(), 1u);
        EXPECT_EQ(panel.events[0], "folder " + docs / "Library/" + ": " + std::strerror(ENOTDIR));
        session.Add({from / "a.kvr"});
        session.Delete({"a.kvr"});
        ASSERT_TRUE(queue.DrainUntil([&] { return !session.IsBusy(); }, 20000));
        EXPECT_NE(std::find(panel.events.begin(), panel.events.end(), "add: " + std::string(std::strerror(ENOENT))),
                  panel.events.end());
    }
    EXPECT_EQ(Read(docs / "Library"), "a file where the folder would be");
    EXPECT_FALSE(fs::exists("/a.kvr"));
    // Nor with no folder at all.
    EXPECT_EQ(folderlist::CopyIntoFolder("", {from / "a.kvr"}).copied, 0);
    EXPECT_FALSE(folderlist::ListBooks("", 1).ok);
    EXPECT_EQ(folderlist::DeleteFromFolder("", {"a.kvr"}).failed.size(), 1u);
    EXPECT_TRUE(fs::exists(from / "a.kvr"));
    queue.Uninstall();
}

}  // namespace

}  // namespace folder_list_core_tests
