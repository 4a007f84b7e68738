// The folder list panel in the reader on a display of its own, with the user's documents
// folder in the test's folder: the old-named library folder is renamed when the panel first
// shows; only books are listed, with their titles, authors and sizes; the size column sorts by
// number and a second click reverses; Delete asks first and asks nothing without a selection;
// an added book whose name exists is refused with a warning after the others were copied; a
// book open in the reader is not deleted; a drag from the title picture keeps the panel and a
// click hides it. One reader session, as a user would go through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/book.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/kvrfixture/variants.h"
#include "testing/kvrfixture/writer.h"

// Compiled in one batch with other tests' files: this file's own names stay apart.
namespace frame_folder_list_tests {

namespace {

using namespace frametest;
using kvrfixture::Env;
using kvrfixture::ReadFile;
namespace fs = std::filesystem;

constexpr int kFolderListCommand = 32777;

// A book carrying a title and an author, padded with zeros to `size` bytes: without pages,
// or with the small book's three (then unpadded) when `size` is 0.
void WriteBook(const std::string& path, const std::string& title, const std::string& author, size_t size) {
    kvrfixture::Book book = size ? kvrfixture::Book{} : kvrfixture::SmallBook();
    book.metadata_xml = kvrfixture::MetadataXml(title, author);
    const kvrfixture::Bytes bytes = kvrfixture::WriteKvr(book);
    std::string out(bytes.begin(), bytes.end());
    ASSERT_LE(out.size(), size ? size : out.size());
    if (size) out.resize(size, '\0');
    std::ofstream(path, std::ios::binary) << out;
}

// The panel's left edge on the screen: its five grip lines on the row `y`.
int FindGrip(const gfx::Image& shot, int fromX, int toX, int y) {
    const uint32_t grip[5] = {0xB9B9B9, 0xE7E7E7, 0xE7E7E7, 0xD4D4D4, 0xB9B9B9};
    for (int x = fromX; x + 5 <= toX; ++x) {
        bool all = true;
        for (int i = 0; i < 5 && all; ++i) all = Close(At(shot, x + i, y) & 0xFFFFFF, grip[i], 2);
        if (all) return x;
    }
    return -1;
}

bool Selected(uint32_t p) {
    const int r = (p >> 16) & 0xFF, b = p & 0xFF;
    return b - r > 60;  // the selection's blue
}

class FrameFolderList : public FrameWithBook {
protected:
    void SetUp() override {
        FrameWithBook::SetUp();
        const std::string root = Env("QUORVANE_STATE_DIR") + "/folder-list";
        fs::remove_all(root);
        docs = root + "/documents";
        src = root + "/to add";
        const std::string xdg = root + "/xdg";
        fs::create_directories(docs + "/Quorvane Books");
        fs::create_directories(src);
        fs::create_directories(xdg);
        std::ofstream(xdg + "/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << docs << "\"\n";
        extraEnv = {"XDG_CONFIG_HOME=" + xdg};
        library = docs + "/Quorvane Library/";
        const std::string old = docs + "/Quorvane Books/";
        WriteBook(old + "nine.kvr", "Nine Tales", "Ann Nine", 9 * 1024 + 100);
        WriteBook(old + "ten.kvr", "Ten Tales", "Ben Ten", 10 * 1024 + 100);
        WriteBook(old + "LOUD.KVR", "Loud Songs", "Cy Loud", 20 * 1024 + 100);
        WriteBook(old + "tiny.kvr", "Tiny", "Di Tiny", 1023);
        fs::copy_file(old + "ten.kvr", old + "notes.txt");
        WriteBook(src + "/added.kvr", "Added", "Eve", 0);  // one to open
        WriteBook(src + "/nine.kvr", "Another Nine", "Fay", 4096);
    }

    // The rows the panel logged last ("name|size|title|author; ..."), once there are more
    // than `before` such lines.
    std::string RowsAfter(size_t before, size_t* count = nullptr) {
        std::string rows;
        WaitFor([&] {
            const auto lines = LinesWith(ReadFile(out), "folder list: ");
            std::vector<std::string> listed;
            for (const std::string& l : lines)
                if (l.find(" rows: ") != std::string::npos) listed.push_back(l);
            if (listed.size() <= before) return false;
            if (count) *count = listed.size();
            rows = listed.back().substr(listed.back().find(" rows: ") + 7);
            return true;
        }, 15000);
        return rows;
    }
    size_t RowLines() {
        size_t n = 0;
        for (const std::string& l : LinesWith(ReadFile(out), "folder list: "))
            if (l.find(" rows: ") != std::string::npos) ++n;
        return n;
    }
    size_t Boxes() { return LinesWith(ReadFile(out), "MessageBox: ").size(); }
    std::string FolderState() { return Field(Command(32772), "folder"); }

    std::string docs, src, library;
};

TEST_F(FrameFolderList, ListsSortsAddsAndDeletesTheLibrarysBooks) {
    StartWithBook("reading");
    ASSERT_TRUE(fs::exists(docs + "/Quorvane Books")) << "nothing moves before the panel shows";
    Command(kFolderListCommand);
    size_t lines = 0;
    std::string rows = RowsAfter(0, &lines);
    EXPECT_EQ(rows,
              "LOUD.KVR|20KB|Loud Songs|Cy Loud; nine.kvr|9KB|Nine Tales|Ann Nine; ten.kvr|10KB|Ten Tales|Ben Ten; "
              "tiny.kvr|0KB|Tiny|Di Tiny")
        << ReadFile(out);
    EXPECT_FALSE(fs::exists(docs + "/Quorvane Books")) << "the old-named folder was renamed";
    EXPECT_TRUE(fs::exists(library + "notes.txt"));
    EXPECT_EQ(FolderState().substr(0, 2), "1/");

    // The panel: its grip, the three buttons from (5, 34) one pixel apart (a row is selected).
    gfx::Image shot = Screen();
    const int midY = g.y + g.h / 2;
    const int px = FindGrip(shot, g.x + g.w / 3, g.x + g.w, midY);
    ASSERT_GT(px, 0) << "no panel grip on the screen";
    // The panel's top: 23 pixels above the line under its title band (the toolbars may
    // cover the grip's top).
    int py = -1;
    for (int y = g.y; y < g.y + 100 && py < 0; ++y)
        if (Close(At(shot, px + 12, y) & 0xFFFFFF, 0xC8C8C8, 2) && Close(At(shot, px + 150, y) & 0xFFFFFF, 0xC8C8C8, 2))
            py = y - 23;
    ASSERT_GT(py, 0) << "no title band";
    const int buttonW = 28, buttonY = py + 34;
    const auto buttonsShow = [&](int open, int add, int del) {
        return WaitFor([&] {
            const gfx::Image s = Screen();
            return PictureMatch(s, open, px + 5, buttonY) >= 95 && PictureMatch(s, add, px + 6 + buttonW, buttonY) >= 95 &&
                   PictureMatch(s, del, px + 7 + 2 * buttonW, buttonY) >= 95;
        }, 5000);
    };
    EXPECT_TRUE(buttonsShow(1247, 1239, 1243)) << "open, add and delete at " << px + 5 << "," << buttonY;
    // The list framed one pixel outside, 10 pixels below the buttons.
    const int listX = px + 10, listY = buttonY + 24 + 10;
    EXPECT_TRUE(Close(At(shot, listX - 1, listY + 40) & 0xFFFFFF, 0x99A0A8)) << "list frame";
    EXPECT_TRUE(Close(At(shot, listX + 100, listY - 1) & 0xFFFFFF, 0x99A0A8)) << "list frame";

    // The size column: numbers, not text (9KB before 10KB); a second click reverses.
    const int headerY = listY + 10, sizeX = listX + 120 + 35;
    Click(sizeX, headerY);
    rows = RowsAfter(lines, &lines);
    EXPECT_EQ(rows.substr(0, rows.find(';')), "tiny.kvr|0KB|Tiny|Di Tiny") << rows;
    EXPECT_LT(rows.find("nine.kvr"), rows.find("ten.kvr")) << rows;
    EXPECT_LT(rows.find("ten.kvr"), rows.find("LOUD.KVR")) << rows;
    Click(sizeX, headerY);
    rows = RowsAfter(lines, &lines);
    EXPECT_EQ(rows.substr(0, rows.find('|')), "LOUD.KVR") << rows;
    EXPECT_LT(rows.find("ten.kvr"), rows.find("nine.kvr")) << rows;

    // The selected row (LOUD.KVR, first now) taken off with Ctrl+click: the open and delete
    // buttons give way to their pictures, and Delete asks nothing.
    shot = Screen();
    int rowY = -1;
    for (int y = listY + 15; y < listY + 120 && rowY < 0; ++y)
        if (Selected(At(shot, listX + 40, y))) rowY = y + 4;
    ASSERT_GT(rowY, 0) << "no selected row in the list";
    Xdo({"mousemove", listX + 40, rowY, "keydown", "ctrl", "click", 1, "keyup", "ctrl"});
    Xdo({"mousemove", 1270, 890});
    EXPECT_TRUE(buttonsShow(1248, 1239, 1244)) << "hidden open and delete buttons";
    const size_t boxes = Boxes();
    Key("Delete");
    WaitForIdleReader();
    EXPECT_EQ(Boxes(), boxes) << "asked without a selection:\n" << ReadFile(out);
    EXPECT_EQ(RowLines(), lines);

    // The last row (tiny.kvr) chosen by the keyboard and deleted: asked first.
    Key("End");
    WaitForIdleReader();
    Key("Delete");
    rows = RowsAfter(lines, &lines);
    EXPECT_EQ(rows.find("tiny.kvr"), std::string::npos) << rows;
    EXPECT_FALSE(fs::exists(library + "tiny.kvr"));
    const std::string log = ReadFile(out);
    EXPECT_NE(log.find("MessageBox: Do you want to delete the selected documents from the library?"), std::string::npos)
        << log;

    // Two books added, one of them under a name the library has: the other is copied, the
    // list shows it, then the warning comes; the book that was there is unchanged.
    const std::string nineBefore = ReadFile(library + "nine.kvr");
    Click(px + 6 + buttonW + buttonW / 2, buttonY + 10);
    std::string dialog;
    ASSERT_TRUE(WaitFor([&] { return !(dialog = VisibleWindow("Select a file")).empty(); }, 10000));
    // Each step waits for the dialog to have drawn what the one before brought up.
    WaitForStillScreen();
    Xdo({"windowactivate", "--sync", dialog});
    Xdo({"key", "--clearmodifiers", "ctrl+l"});
    WaitForStillScreen();
    Xdo({"type", "--delay", 10, src + "/"});
    WaitForStillScreen();
    Xdo({"key", "Return"});
    WaitForStillScreen();  // the folder's files listed
    Xdo({"key", "--clearmodifiers", "ctrl+a"});
    WaitForStillScreen();
    Xdo({"key", "Return"});
    rows = RowsAfter(lines, &lines);
    const std::string addedRow = "added.kvr|" + std::to_string(fs::file_size(src + "/added.kvr") / 1024) + "KB|Added|Eve";
    EXPECT_EQ(rows.substr(0, rows.find(';')), addedRow) << rows << "\n" << ReadFile(out);
    EXPECT_TRUE(WaitFor([&] { return ReadFile(out).find("MessageBox: Some documents could not be added") != std::string::npos; },
                        5000));
    const std::string added = ReadFile(out);
    EXPECT_LT(added.rfind(addedRow), added.find("MessageBox: Some documents could not be added")) << added;
    EXPECT_NE(added.find("Error : File exists"), std::string::npos) << added;
    EXPECT_EQ(ReadFile(library + "nine.kvr"), nineBefore);

    // A book opened from the list (Enter on its row) is kept by a deletion of every row.
    Click(listX + 40, rowY);  // the first row: added.kvr
    Key("Return");
    ASSERT_TRUE(WaitFor([&] { return ReadFile(out).find("folder list: open added.kvr") != std::string::npos; }, 5000));
    ASSERT_TRUE(WaitFor([&] { return LinesWith(ReadFile(out), "Open document ").size() >= 2; }, 20000)) << ReadFile(out);
    // The book's first page is shown and the screen settles (the loading window gone, the
    // opening zoom ended) before the list is clicked again: a busy machine can keep the screen
    // still for a while during the load, with the bars not yet where they end up.
    ASSERT_TRUE(WaitFor([&] { return LinesWith(ReadFile(out), "first page ready").size() >= 2; }, 30000)) << ReadFile(out);
    WaitForStillScreen(400, 8000);
    Click(listX + 40, rowY);
    Key("ctrl+a");
    WaitForIdleReader();
    Key("Delete");
    rows = RowsAfter(lines, &lines);
    EXPECT_EQ(rows, addedRow) << rows;
    EXPECT_TRUE(fs::exists(library + "added.kvr"));
    EXPECT_FALSE(fs::exists(library + "nine.kvr"));
    EXPECT_FALSE(fs::exists(library + "LOUD.KVR"));
    EXPECT_NE(ReadFile(out).find("MessageBox: These documents are open in the reader and were not deleted:\nadded.kvr"),
              std::string::npos)
        << ReadFile(out);

    // A drag that starts on the title picture keeps the panel; a click on it hides it.
    shot = Screen();
    int best = 0, picX = 0, picY = 0;
    for (int y = py; y < py + 14; ++y)
        for (int x = px; x < g.x + g.w; ++x) {
            const int match = PictureMatch(shot, 1168, x, y);
            if (match > best) best = match, picX = x, picY = y;
        }
    ASSERT_GE(best, 95) << "no title picture; best " << best << "% at " << picX << "," << picY;
    EXPECT_NEAR(picY, py + 7, 2);
    Xdo({"mousemove", picX + 6, picY + 5, "mousedown", 1});
    Xdo({"mousemove", picX - 60, picY + 5});
    Xdo({"mousemove", picX - 60, picY + 5, "mouseup", 1});
    WaitForIdleReader();
    EXPECT_EQ(FolderState().substr(0, 2), "1/");
    Click(picX + 6, picY + 5);
    std::string state;
    EXPECT_TRUE(WaitFor([&] { return (state = FolderState()).substr(0, 2) == "0/"; }, 5000)) << state;
}

// Without a documents folder named by the desktop's settings, the library lies in the home
// folder, as the desktop's own tools have it.
TEST_F(FrameFolderList, WithoutANamedDocumentsFolderTheHomeFolderHoldsTheLibrary) {
    const std::string home = Env("QUORVANE_STATE_DIR") + "/folder-list/home";
    fs::create_directories(home + "/Quorvane Books");
    WriteBook(home + "/Quorvane Books/old.kvr", "Old", "Gus", 1500);
    extraEnv = {"XDG_CONFIG_HOME=" + home + "/no-config", "HOME=" + home};
    StartWithBook("reading");
    Command(kFolderListCommand);
    EXPECT_EQ(RowsAfter(0), "old.kvr|1KB|Old|Gus") << ReadFile(out);
    EXPECT_TRUE(fs::exists(home + "/Quorvane Library/old.kvr"));
}

}  // namespace

}  // namespace frame_folder_list_tests
