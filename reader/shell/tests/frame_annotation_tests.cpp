// A book the reader cannot write (on a read-only mount): the save command says so, "Save a
// copy" gives a copy holding the unsaved marks, and a SIGTERM at the close's question keeps
// them in a recovery file that the next open offers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/test_env.h"

namespace {

using namespace frametest;
using kvrfixture::Env;
using kvrfixture::ReadFile;

bool InLog(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

std::vector<std::string> RecoveryFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Env("QUORVANE_STATE_DIR") + "/recovery", ec))
        files.push_back(e.path().string());
    return files;
}

class FrameReadOnlyBook : public FrameWithBook {
protected:
    void SetUp() override {
        FrameWithBook::SetUp();
        const std::string state = Env("QUORVANE_STATE_DIR");
        folder = state + "/read-only";
        std::filesystem::create_directories(folder);
        book = folder + "/marked.kvr";
        ASSERT_TRUE(MakeBook(book, "variant empty_optional_areas"));
        kva = state + "/one bookmark.kva";
        std::ofstream(kva) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Annotation>\n"
                              "<Bookmark page=\"0\" color=\"65280\" ratio=\"1.000000\" position=\"0\" "
                              "size=\"-30,120,30,20\" >kept</Bookmark>\n</Annotation>\n";
        // The reader runs in a mount namespace of its own where the book's folder is mounted
        // read-only (as root, which the window tests run as in CI).
        if (wintest::RunTool({"unshare", "-m", "--propagation", "private", "sh", "-c",
                              "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\"", folder})
                .exit_code != 0)
            GTEST_SKIP() << "no private read-only mount here (needs root)";
        program = state + "/read-only-reader";
        std::ofstream(program) << "#!/bin/sh\n"
                                  "exec unshare -m --propagation private sh -c 'mount --bind \"$QV_RO\" \"$QV_RO\" && "
                                  "mount -o remount,bind,ro \"$QV_RO\" && exec \"$QV_READER\" \"$@\"' sh \"$@\"\n";
        chmod(program.c_str(), 0755);
        baseEnv = {"QV_RO=" + folder, "QV_READER=" + Env("QUORVANE_BIN_DIR") + "/QuorvaneReader"};
        std::filesystem::remove_all(state + "/recovery");
    }
    void StartOnBook(bool modal) {
        extraEnv = baseEnv;
        if (modal) extraEnv.push_back("QUORVANE_NO_MODAL=0");
        Start("BGFile=None\n", {book});
        ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);
    }
    // The import command with the bookmark file typed into its dialog.
    void Import() {
        ASSERT_TRUE(SendCommand(32864));
        std::string dialog;
        ASSERT_TRUE(WaitFor([&] { return !(dialog = VisibleWindow("Import Annotations")).empty(); }, 10000));
        // Each step waits for the dialog to have drawn what the one before brought up.
        WaitForStillScreen();
        Xdo({"windowactivate", "--sync", dialog});
        Xdo({"key", "--clearmodifiers", "ctrl+l"});
        WaitForStillScreen();
        Xdo({"type", "--delay", 10, kva});
        WaitForStillScreen();
        Xdo({"key", "Return"});
        ASSERT_TRUE(WaitFor([&] { return InLog(ReadFile(out), "annotations imported from " + kva + ": 0"); }, 10000))
            << ReadFile(out);
    }
    int Bookmarks(const std::string& path) {
        const std::string json = wintest::RunTool({Env("QUORVANE_BIN_DIR") + "/kvrdump", path}).output;
        const size_t at = json.find("\"bookmarks\":");
        return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + 12);
    }

    std::string folder, kva;
    std::vector<std::string> baseEnv;
};

}  // namespace

TEST_F(FrameReadOnlyBook, TheSaveSaysSoTheCopyHoldsTheMarksAndASigtermKeepsThem) {
    // The save command on a book the reader cannot write: the refusal is asked about, with a
    // recovery file kept first; the book is unchanged.
    StartOnBook(false);
    Import();
    ASSERT_TRUE(SendCommand(32847));
    // The question's closing words (string 61680 of the English library).
    const std::string offer = "Do you want to export them to an annotation file (.kva) so that they are kept?";
    ASSERT_TRUE(WaitFor([&] { return InLog(ReadFile(out), offer + " (answered No)"); }, 10000)) << ReadFile(out);
    EXPECT_TRUE(InLog(ReadFile(out), "that could not be saved are kept in " + Env("QUORVANE_STATE_DIR") +
                                          "/recovery/marked-"))
        << ReadFile(out);
    EXPECT_EQ(Bookmarks(book), 0);

    // "Save a copy": the copy holds the bookmark the book could not take.
    const std::string copy = Env("QUORVANE_STATE_DIR") + "/copy of marked.kvr";
    const std::string before = VisibleWindowsOf(reader);
    ASSERT_TRUE(SendCommand(32813));
    // The save dialog: the reader's window that was not there before.
    std::string dialog;
    ASSERT_TRUE(WaitFor([&] {
        const std::string now = VisibleWindowsOf(reader);
        size_t at = 0;
        while (at < now.size()) {
            const size_t end = now.find('\n', at);
            const std::string id = now.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!id.empty() && before.find(id) == std::string::npos) {
                dialog = id;
                return true;
            }
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return false;
    }, 15000)) << ReadFile(out);
    WaitForStillScreen();  // the dialog is drawn
    Xdo({"windowactivate", "--sync", dialog});
    Xdo({"key", "--clearmodifiers", "ctrl+a"});
    Xdo({"type", "--delay", 10, copy});
    WaitForStillScreen();  // the name shows in its field
    Xdo({"key", "Return"});
    ASSERT_TRUE(WaitFor([&] { return Bookmarks(copy) == 1; }, 15000)) << ReadFile(out);
    EXPECT_FALSE(InLog(ReadFile(out), "the annotations could not be written into it")) << ReadFile(out);
    Stop(reader);
    std::filesystem::remove_all(Env("QUORVANE_STATE_DIR") + "/recovery");

    // A SIGTERM while the close asks (a logout): the marks stay in the recovery file and the
    // log says where.
    StartOnBook(true);
    Import();
    const std::string windows = VisibleWindowsOf(reader);
    ASSERT_TRUE(SendCommand(57602));
    ASSERT_TRUE(WaitFor([&] { return InLog(ReadFile(out), "MessageBox: ") && InLog(ReadFile(out), offer); }, 20000))
        << ReadFile(out);
    // The box is up: a window of the reader's more, drawn.
    const auto more = [&] {
        std::istringstream now(VisibleWindowsOf(reader));
        for (std::string id; now >> id;) {
            std::istringstream was(windows);
            if (std::find(std::istream_iterator<std::string>(was), std::istream_iterator<std::string>(), id) ==
                std::istream_iterator<std::string>())
                return true;
        }
        return false;
    };
    ASSERT_TRUE(WaitFor(more, 10000)) << VisibleWindowsOf(reader);
    WaitForStillScreen();
    ASSERT_GT(reader, 0);
    ASSERT_EQ(kill(reader, SIGTERM), 0);
    ASSERT_TRUE(WaitExit(20000)) << ReadFile(out);
    const std::vector<std::string> kept = RecoveryFiles();
    ASSERT_FALSE(kept.empty()) << ReadFile(out);
    EXPECT_TRUE(InLog(ReadFile(out), "were not exported; they are kept in " + kept.front())) << ReadFile(out);
    EXPECT_NE(ReadFile(kept.front()).find(">kept</Bookmark>"), std::string::npos);

    // The next open offers it; No leaves it in place.
    StartOnBook(false);
    EXPECT_TRUE(WaitFor([&] { return InLog(ReadFile(out), "recovery files left in place"); }, 10000)) << ReadFile(out);
    bool offered = false;
    for (const std::string& line : LinesWith(ReadFile(out), "MessageBox: "))
        offered = offered || InLog(line, kept.front());
    EXPECT_TRUE(offered) << ReadFile(out);
    EXPECT_EQ(RecoveryFiles(), kept);
}
