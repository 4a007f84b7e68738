// "Save a copy" of a book read from a slow web server: the download window's bar fills as the
// bytes come, the copy ends complete with the book's annotations, and a Cancel mid-way leaves
// no file and no message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/testweb/nginx_server.h"

namespace {

using namespace frametest;
using kvrfixture::Env;
using kvrfixture::ReadFile;

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }


class FrameDownload : public Frame {
protected:
    // Types `path` into the save dialog that "Save a copy" brings up.
    void SaveCopyTo(const std::string& path) {
        const std::string before = VisibleWindowsOf(reader);
        ASSERT_TRUE(SendCommand(32813));
        std::string dialog;
        ASSERT_TRUE(WaitFor([&] { return !(dialog = NewWindow(before)).empty(); }, 15000)) << ReadFile(out);
        WaitForStillScreen();  // the dialog is drawn
        Xdo({"windowactivate", "--sync", dialog});
        Xdo({"key", "--clearmodifiers", "ctrl+a"});
        Xdo({"type", "--delay", 10, path});
        WaitForStillScreen();  // the name shows in its field
        Xdo({"key", "Return"});
    }
    // A window of the reader's that was not among `before`.
    std::string NewWindow(const std::string& before) {
        const std::string now = VisibleWindowsOf(reader);
        size_t at = 0;
        while (at < now.size()) {
            const size_t end = now.find('\n', at);
            const std::string id = now.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!id.empty() && before.find(id) == std::string::npos) return id;
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return {};
    }
    // How many pixels of `window` differ between two looks `ms` apart: the counts and the bar
    // change while bytes come.
    // Pixels of the window that change within `ms` (0 when it stays as it was that long).
    int ChangesIn(const std::string& window, int ms) {
        const Geometry d = WindowGeometry(window);
        const gfx::Image first = Screen();
        int changed = 0;
        WaitFor([&] {
            const gfx::Image now = Screen();
            changed = 0;
            for (int y = d.y; y < d.y + d.h; ++y)
                for (int x = d.x; x < d.x + d.w; ++x) changed += !Close(At(first, x, y), At(now, x, y));
            return changed > 0;
        }, ms);
        return changed;
    }
    std::string Dump(const std::string& path) {
        return wintest::RunTool({Env("QUORVANE_BIN_DIR") + "/kvrdump", path}).output;
    }
};

}  // namespace

TEST_F(FrameDownload, ACopyComesWholeWithItsMarksAndACancelLeavesNothing) {
    kvrfixture::TempDir served, saved;
    const std::string book = served.path() + "/web book.kvr";
    ASSERT_TRUE(MakeBook(book, "sample"));
    testweb::NginxOptions options;
    options.root = served.path();
    options.limit_rate = "32k";  // about five seconds for the whole book
    testweb::NginxServer server(options);
    ASSERT_TRUE(server.running());
    Start("BGFile=None\n", {server.Url("web%20book.kvr")});

    // The whole copy: the bar fills while the bytes come, then the box says it is done.
    const std::string copy = saved.path() + "/copy.kvr";
    SaveCopyTo(copy);
    std::string download;
    ASSERT_TRUE(WaitFor([&] { return !(download = VisibleWindow("Download")).empty(); }, 20000)) << ReadFile(out);
    EXPECT_GT(ChangesIn(download, 4000), 0) << "the counts and the bar move while the bytes come";
    ASSERT_TRUE(WaitFor([&] { return Has(ReadFile(out), "MessageBox: The book has been downloaded."); }, 20000)) << ReadFile(out);
    ASSERT_TRUE(WaitFor([&] { return VisibleWindow("Download").empty(); }, 5000));
    const std::string original = Dump(book), copied = Dump(copy);
    ASSERT_FALSE(copied.empty());
    EXPECT_EQ(copied, original) << "pages, contents, links, media and marks as the book has them";
    EXPECT_TRUE(Has(copied, "\"bookmarks\":1")) << copied;
    EXPECT_FALSE(Has(ReadFile(out), "annotations not written into the copy")) << ReadFile(out);

    // A Cancel mid-way: the window goes without a word and nothing is left at the target.
    const std::string cancelled = saved.path() + "/cancelled.kvr";
    SaveCopyTo(cancelled);
    // At once: the whole book takes about five seconds, and a loaded machine is slow to type.
    ASSERT_TRUE(WaitFor([&] { return !(download = VisibleWindow("Download")).empty(); }, 20000)) << ReadFile(out);
    Xdo({"windowactivate", "--sync", download});
    Xdo({"key", "Escape"});
    ASSERT_TRUE(WaitFor([&] { return VisibleWindow("Download").empty(); }, 3000)) << "a stop takes a second at most";
    // The download's worker has ended (its temporary file gone with it).
    WaitFor([&] { return ReadFile(out).find("FileDownload - stopped after") != std::string::npos; }, 5000);
    WaitForIdleReader();
    EXPECT_FALSE(std::filesystem::exists(cancelled));
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(saved.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1) << "no partial file beside the copy";
    EXPECT_FALSE(Has(ReadFile(out), "The book could not be downloaded.")) << ReadFile(out);
    EXPECT_FALSE(Has(ReadFile(out), cancelled)) << "nothing was saved into the cancelled copy";
}
