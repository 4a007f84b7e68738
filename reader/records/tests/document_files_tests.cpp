// Export names, the target check and the whole-file copy of save-a-copy, on real files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "reader/records/document_files.h"
#include "testing/kvrfixture/test_env.h"

namespace {

namespace fs = std::filesystem;
using kvrfixture::ReadFile;

// Emptied on each run so that leftovers can't affect a result, such as the file count in the last
// test. The whole named folder is deleted, so the state directory must be one meant for tests.
std::string Folder(const std::string& name) {
    const std::string folder = kvrfixture::Env("QUORVANE_STATE_DIR") + "/" + name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// The rows cover each step down from name to title to "document". "?q=1" leaves nothing once the
// query is cut, so the title is used; "a%2Fb" stays undecoded and so holds no separator, while a
// backslash counts as one. The title is checked the same way: "../up" gives "document".
TEST(ExportNames, WebAndLocalNamesBecomePlainFileNames) {
    struct Case {
        const char* path;
        bool web;
        const char* title;
        const char* expected;
    } cases[] = {
        {"/home/a/Book One.kvr", false, "T", "Book One"},
        {"http://h/books/x.kvr", true, "T", "x"},
        {"http://h/books/x?q=1", true, "T", "x"},
        {"http://h/books/x.KVR#p2", true, "T", "x"},
        {"http://h/books/a%2Fb", true, "T", "a%2Fb"},
        {"http://h/books/..", true, "Title", "Title"},
        {"http://h/books/", true, "Title", "Title"},
        {"http://h/books/?q=1", true, "Title", "Title"},
        {"http://h/books/a\\..\\b", true, "Title", "Title"},
        {"http://h/", true, "../up", "document"},
        {"http://h/", true, "", "document"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExportBaseName(c.path, c.web, c.title), c.expected) << c.path;
    EXPECT_EQ(ExportTargetPath("/out", "x", 3), "/out/x.pdf");
    // A folder that already ends in a slash doesn't get a second one.
    EXPECT_EQ(ExportTargetPath("/out/", "x", 4), "/out/x.vask");
    EXPECT_EQ(ExportTargetPath("/out", "x", 1), "");
}

TEST(ExportNames, TargetCheckLeavesTheFileAlone) {
    const std::string folder = Folder("target-check");
    const std::string existing = folder + "/old.pdf";
    std::ofstream(existing) << "old contents";
    std::string error;
    EXPECT_TRUE(TargetWritable(existing, &error)) << error;
    EXPECT_EQ(ReadFile(existing), "old contents") << "neither truncated nor deleted";
    EXPECT_TRUE(TargetWritable(folder + "/new.pdf", &error));
    EXPECT_FALSE(fs::exists(folder + "/new.pdf")) << "nothing made by the check";
    EXPECT_FALSE(TargetWritable(folder, &error)) << "a folder is no target";
    EXPECT_FALSE(TargetWritable(folder + "/missing/new.pdf", &error));
    EXPECT_FALSE(error.empty());
}

TEST(SaveACopy, CopiesWholeAndRefusesItsOwnFile) {
    const std::string folder = Folder("save-copy");
    const std::string book = folder + "/book.kvr", target = folder + "/copy.kvr";
    std::string bytes(300000, '\0');
    // 7 is odd, so i * 7 runs through all 256 byte values, zero and line ends included; a copy
    // that treated the book as text would show.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    std::ofstream(book, std::ios::binary) << bytes;
    std::ofstream(target) << "older copy";
    int code = 0;
    std::string error;
    ASSERT_TRUE(CopyDocumentFile(book, target, &code, &error)) << error;
    EXPECT_EQ(ReadFile(target), bytes);
    EXPECT_FALSE(CopyDocumentFile(book, book, &code, &error)) << "the book onto itself";
    EXPECT_EQ(ReadFile(book), bytes);
    EXPECT_FALSE(CopyDocumentFile(folder + "/none.kvr", target, &code, &error));
    EXPECT_NE(code, 0);
    // The missing source must not cost the target its contents from the first copy.
    EXPECT_EQ(ReadFile(target), bytes);
}

// A file-size limit stands in for a full disk: the copy fails and the old target stays whole.
TEST(SaveACopy, AFailedCopyKeepsTheOldTarget) {
    const std::string folder = Folder("save-limit");
    const std::string book = folder + "/big.kvr", target = folder + "/target.kvr";
    std::ofstream(book, std::ios::binary) << std::string(1 << 20, 'k');
    std::ofstream(target) << "the old copy";
    // The size limit is set in a child process so that it can't hamper the test program's own
    // writing.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process; ignored, it lets the write fail with EFBIG,
        // which the copy can report.
        signal(SIGXFSZ, SIG_IGN);
        // 64 KiB against a book of 1 MiB, so the copy breaks off partway.
        rlimit limit {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        int code = 0;
        std::string error;
        const bool copied = CopyDocumentFile(book, target, &code, &error);
        // 0 means failed with the expected error, 1 copied after all, 2 another error. _exit skips
        // the exit handlers and buffers inherited from the parent.
        _exit(copied ? 1 : code == EFBIG ? 0 : 2);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy fails with the size limit's error";
    EXPECT_EQ(ReadFile(target), "the old copy");
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file();
    // The book and the old target.
    EXPECT_EQ(files, 2u) << "no temporary file left";
}

}  // namespace
