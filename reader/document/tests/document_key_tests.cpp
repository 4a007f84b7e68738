// One book, one document: every spelling of a book's path names the same file, and books
// whose names differ only in case are two.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "reader/document/document_key.h"
#include "testing/kvrfixture/child_process.h"

namespace {

// One path to compare with the test's reference key; same says whether the two keys must be equal,
// and what names the case in a failure message.
struct Spelling {
    const char* what;
    std::string path;
    bool same;
};

}  // namespace

TEST(DocumentKey, EverySpellingOfALocalBookIsOneBook) {
    kvrfixture::TempDir dir;
    const std::string book = dir.path() + "/book.kvr";
    std::ofstream(book) << "one";
    // The test relies on a file system that tells case apart; elsewhere this line would write over
    // the first book.
    std::ofstream(dir.path() + "/Book.kvr") << "two";
    ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink(book.c_str(), (dir.path() + "/link.kvr").c_str()), 0);
    // A hard link has no target to resolve, so it matches only if the key goes by the file's
    // identity and not by its path.
    ASSERT_EQ(link(book.c_str(), (dir.path() + "/hard.kvr").c_str()), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The working folder belongs to the whole process. It is changed for the relative spelling
    // "../book.kvr" and put back at the end, before the temporary folder is removed and other
    // tests run.
    ASSERT_EQ(chdir((dir.path() + "/sub").c_str()), 0);

    const DocumentKey key = DocumentKey::Of(book);
    const Spelling spellings[] = {
        {"the same path", book, true},
        {"relative", "../book.kvr", true},
        {"with ./", dir.path() + "/./book.kvr", true},
        {"through a folder and back", dir.path() + "/sub/../book.kvr", true},
        {"doubled slash", dir.path() + "//book.kvr", true},
        {"symbolic link", dir.path() + "/link.kvr", true},
        {"hard link", dir.path() + "/hard.kvr", true},
        {"another book differing in case", dir.path() + "/Book.kvr", false},
        {"a missing file", dir.path() + "/BOOK.kvr", false},
    };
    // BOOK.kvr was not created, so its key must differ even though two existing books differ from
    // it only in case.
    for (const Spelling& s : spellings) EXPECT_EQ(DocumentKey::Of(s.path) == key, s.same) << s.what;
    // Two spellings of a missing file are compared by name.
    EXPECT_EQ(DocumentKey::Of("/none/x.kvr"), DocumentKey::Of("/none/x.kvr"));
    EXPECT_NE(DocumentKey::Of("/none/x.kvr"), DocumentKey::Of("/none/X.kvr"));
    ASSERT_EQ(chdir(cwd), 0);
}

// Only scheme and host ignore case; path and query are compared exactly. A local path equal to the
// path part of the address stays a different book.
TEST(DocumentKey, AWebBookIsItsAddressWithSchemeAndHostWithoutCase) {
    const DocumentKey key = DocumentKey::Of("http://books.example/a/Book.kvr?x=1");
    const Spelling spellings[] = {
        {"the same", "http://books.example/a/Book.kvr?x=1", true},
        {"host in capitals", "http://BOOKS.Example/a/Book.kvr?x=1", true},
        {"scheme in capitals", "HTTP://books.example/a/Book.kvr?x=1", true},
        {"path in another case", "http://books.example/a/book.kvr?x=1", false},
        {"another query", "http://books.example/a/Book.kvr?x=2", false},
        {"a local file of that name", "/a/Book.kvr", false},
    };
    for (const Spelling& s : spellings) EXPECT_EQ(DocumentKey::Of(s.path) == key, s.same) << s.what;
    // The user name before the host keeps its case, while the host after it does not.
    EXPECT_NE(DocumentKey::Of("http://User@host/b.kvr"), DocumentKey::Of("http://user@host/b.kvr"));
    EXPECT_EQ(DocumentKey::Of("http://User@HOST/b.kvr"), DocumentKey::Of("http://User@host/b.kvr"));
}
