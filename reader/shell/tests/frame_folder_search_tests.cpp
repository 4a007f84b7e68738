// Find in files and metadata search from the frame's commands over a folder tree of books the
// test writes: text layers with known words on known pages, a nested folder, a link loop, a
// FIFO, a folder named like a book, broken books. xdotool plays the user; the dialogs' lists are
// read back from the reader's log and the opened hit from the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/kvrfixture/variants.h"
#include "testing/kvrfixture/writer.h"

namespace {

using namespace frametest;
using kvrfixture::ReadFile;
namespace fs = std::filesystem;
namespace kf = kvrfixture;

// A three-page book whose pages hold these lines (16 x 28 pixel characters from (40, 60)).
kf::Book TextBook(const std::vector<std::string>& pages, const std::string& creators = "") {
    kf::Book book = kf::SampleBook(static_cast<int>(pages.size()));
    for (size_t i = 0; i < pages.size(); ++i) {
        book.text->pages[i].blocks = {kf::MakeTextBlock(kf::Utf8ToUtf16(pages[i]), 40, 60, 16, 28, 20)};
    }
    if (!creators.empty())
        book.metadata_xml = "<?xml version=\"1.0\"?><dc-metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                            "<dc:title>A book</dc:title>" + creators + "</dc-metadata>";
    return book;
}

void Write(const std::string& path, const kf::Book& book) {
    fs::create_directories(fs::path(path).parent_path());
    const kf::Bytes bytes = kf::WriteKvr(book);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// `count` names for one book, by hard links in folders of 100.
void Links(const std::string& book, const std::string& root, int count) {
    // A file takes some tens of thousands of names at most: copies of it take the rest.
    constexpr int kNamesOfOne = 50000;
    std::string source = book;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && i % kNamesOfOne == 0) {
            source = book + "." + std::to_string(i / kNamesOfOne);
            ASSERT_TRUE(fs::copy_file(book, source));
        }
        const std::string folder = root + "/f" + std::to_string(i / 100);
        fs::create_directories(folder);
        ASSERT_EQ(link(source.c_str(), (folder + "/b" + std::to_string(i) + ".kvr").c_str()), 0);
    }
}

// Pixels of the search highlight (half-transparent blue over the page) in a rectangle.
int BluePixels(const gfx::Image& shot, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint32_t p = At(shot, x, y);
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (b > 200 && r < 170 && g < 170 && b - r > 60) ++n;
        }
    return n;
}

class FolderSearch : public Frame {
protected:
    bool Logged(const std::string& what, size_t after = 0, int ms = 20000) {
        return WaitFor([&] { return ReadFile(out).find(what, after) != std::string::npos; }, ms);
    }
    // The dialog titled `title` once it shows.
    std::string Dialog(const std::string& title) {
        std::string id;
        WaitFor([&] { return !(id = VisibleWindow(title)).empty(); }, 10000);
        return id;
    }
    void KeysTo(const std::string& id, const std::string& keys) {
        Xdo({"windowactivate", "--sync", id});
        WaitFor([&] { return Shell("xdotool getwindowfocus") == id + "\n"; }, 5000);
        wintest::RunTool(Words("xdotool key --clearmodifiers --delay 60", keys), g_display);
        // The keys were taken; a search they started is still going.
        WaitForReaderAnswer();
    }
    // The first two text edits of a dialog: white runs down a column of its window (from a
    // little above it, as the window manager may count its frame in or out).
    std::vector<int> EditRows(const std::string& id, int x) {
        const Geometry d = WindowGeometry(id);
        const gfx::Image shot = Screen();
        std::vector<int> rows;
        int run = 0;
        for (int y = std::max(0, d.y - 40); y < d.y + d.h / 2 && rows.size() < 2; ++y) {
            if ((At(shot, d.x + x, y) & 0xFFFFFF) == 0xFFFFFF) {
                if (++run == 8) rows.push_back(y);
            } else {
                run = 0;
            }
        }
        return rows;
    }
    // Replaces the text of the edit at (x, y) of the dialog with `text`.
    void TypeInto(const std::string& id, int x, int y, const std::string& text) {
        const Geometry d = WindowGeometry(id);
        // The press waits for the reader to have seen the pointer arrive: one that came with
        // the move could be let go, and the typing go to the edit that had the keyboard.
        Click(d.x + x, y);
        wintest::RunTool(Words("xdotool key --clearmodifiers ctrl+a BackSpace"), g_display);
        wintest::RunTool({"xdotool", "type", "--delay", "15", text}, g_display);
        WaitForStillScreen();  // the text shows
    }
    // The rows of the search that ended last (after `from` in the log).
    std::vector<std::string> Rows(const std::string& prefix, size_t from) {
        std::vector<std::string> rows;
        for (const std::string& line : LinesWith(ReadFile(out).substr(from), prefix + ": row "))
            rows.push_back(line.substr(line.find(": row ") + 6));
        return rows;
    }
};

class FindInFiles : public FolderSearch {};

TEST_F(FindInFiles, ListsHitsOfTheTreeOpensOneAtItsPageAndStops) {
    kf::TempDir dir;
    const std::string root = dir.path() + "/books", big = dir.path() + "/big";
    Write(root + "/one.kvr", TextBook({"Nothing here", "the Quorvane reader\nand more", "quorvane at the end"}));
    Write(root + "/sub/two.kvr", TextBook({"QUORVANE deep"}));
    Write(root + "/x.kvr/three.kvr", TextBook({"Quorvane inside"}));
    Write(root + "/plain.kvr", TextBook({"no such word"}));
    fs::create_directory_symlink(root, root + "/sub/loop");
    ASSERT_EQ(mkfifo((root + "/sub/fifo.kvr").c_str(), 0600), 0);
    for (const kf::Variant& v : kf::Variants())
        if (v.broken) {
            const kf::Bytes bytes = v.make();
            fs::create_directories(root + "/broken");
            std::ofstream(root + "/broken/" + v.name + ".kvr", std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
    // A long search: many names of one book of three pages of 60,000 characters without the word.
    Write(dir.path() + "/long.kvr", TextBook({std::string(60000, 'x'), std::string(60000, 'y'), std::string(60000, 'z')}));
    Links(dir.path() + "/long.kvr", big, 1500);

    Start("BGFile=None\n");
    ASSERT_TRUE(SendCommand(32844));
    const std::string dlg = Dialog("Find in Files");
    ASSERT_FALSE(dlg.empty()) << ReadFile(out);
    std::vector<int> edits;
    ASSERT_TRUE(WaitFor([&] { return (edits = EditRows(dlg, 200)).size() == 2; }, 5000)) << edits.size();

    // With subfolders: every hit of the tree, in name order; the FIFO, the loop and the
    // broken books pass quietly.
    size_t from = ReadFile(out).size();
    TypeInto(dlg, 200, edits[0] + 4, root);
    TypeInto(dlg, 200, edits[1] + 4, "Quorvane");
    KeysTo(dlg, "alt+u alt+s");
    ASSERT_TRUE(Logged("find in files: ended complete", from)) << ReadFile(out).substr(from);
    const std::vector<std::string> all = {
        "Quorvane reader|  2|" + root + "/one.kvr|17",
        "quorvane at the end|  3|" + root + "/one.kvr|41",
        "QUORVANE deep|  1|" + root + "/sub/two.kvr|1",
        "Quorvane inside|  1|" + root + "/x.kvr/three.kvr|1",
    };
    EXPECT_EQ(Rows("find in files", from), all) << ReadFile(out).substr(from);

    // Without them: the top level only.
    from = ReadFile(out).size();
    KeysTo(dlg, "alt+u alt+s");
    ASSERT_TRUE(Logged("find in files: ended complete, 2 rows", from)) << ReadFile(out).substr(from);
    EXPECT_EQ(Rows("find in files", from), std::vector<std::string>(all.begin(), all.begin() + 2));

    // A double click on the first row (selected) opens the book at page 2 with the word marked.
    // The dialog is first dragged low, off the top of the page where the word stands.
    Xdo({"windowmove", dlg, 260, 430});
    Geometry d;
    ASSERT_TRUE(WaitFor([&] { return (d = WindowGeometry(dlg)).y >= 400; }, 5000)) << d;
    WaitForStillScreen();
    gfx::Image shot = Screen();
    int rowY = -1;
    for (int y = d.y + 100; y < std::min(900, d.y + d.h) && rowY < 0; ++y) {
        const uint32_t p = At(shot, d.x + 60, y);
        const int r = (p >> 16) & 0xFF, b = p & 0xFF;
        if (b - r > 40) rowY = y + 4;  // the selection's colour
    }
    ASSERT_GT(rowY, 0) << "no selected row in the list";
    from = ReadFile(out).size();
    Xdo({"mousemove", d.x + 60, rowY, "click", "--repeat", 2, "--delay", 80, 1});
    ASSERT_TRUE(Logged("find in files: open " + root + "/one.kvr at page 2, item 17", from)) << ReadFile(out).substr(from);
    ASSERT_TRUE(Logged("Open document ", from));
    window = VisibleWindow("Quorvane Reader");
    g = WindowGeometry(window);
    std::string page;
    EXPECT_TRUE(WaitFor([&] {
        SendCommand(32772);
        const auto lines = LinesWith(ReadFile(out), "after command 32772:");
        page = lines.empty() ? "" : Field(lines.back(), "page");
        return page == "2/3";
    }, 10000)) << page;
    // The highlight over the word, in the frame above the dialog.
    int blue = 0;
    EXPECT_TRUE(WaitFor([&] {
        blue = BluePixels(Screen(), g.x + 10, g.y + 40, g.x + g.w - 10, d.y - 40);
        return blue > 30;
    }, 10000)) << "highlight pixels: " << blue;

    // Stop during a long search: the controls come back and a new search starts clean.
    // The command brings the dialog to the front with the keyboard.
    ASSERT_TRUE(SendCommand(32844));
    ASSERT_FALSE(Dialog("Find in Files").empty());
    ASSERT_TRUE(WaitFor([&] { return (edits = EditRows(dlg, 200)).size() == 2; }, 5000)) << edits.size();
    from = ReadFile(out).size();
    TypeInto(dlg, 200, edits[0] + 4, big);
    KeysTo(dlg, "alt+u alt+s");
    ASSERT_TRUE(Logged("find in files: searching", from));
    WaitForReaderAnswer();  // the dialog has taken in that the search is going
    KeysTo(dlg, "alt+t");
    ASSERT_TRUE(Logged("find in files: ended stopped, 0 rows; search on, stop off", from)) << ReadFile(out).substr(from);
    from = ReadFile(out).size();
    TypeInto(dlg, 200, edits[0] + 4, root);
    KeysTo(dlg, "alt+s");
    ASSERT_TRUE(Logged("find in files: ended complete", from)) << ReadFile(out).substr(from);
    EXPECT_EQ(Rows("find in files", from), all) << ReadFile(out).substr(from);

    // The frame closed during a long search ends the search first.
    TypeInto(dlg, 200, edits[0] + 4, big);
    from = ReadFile(out).size();
    KeysTo(dlg, "alt+s");
    ASSERT_TRUE(Logged("find in files: searching", from));
    WaitForReaderAnswer();  // the dialog has taken in that the search is going
    Key("alt+F4");
    ASSERT_TRUE(WaitExit(20000)) << ReadFile(out).substr(from);
    const std::string log = ReadFile(out).substr(from);
    const size_t ended = log.find("find in files: worker ended"), destroyed = log.find("destroy");
    EXPECT_NE(ended, std::string::npos) << log;
    EXPECT_LT(ended, destroyed) << log;
}

class MetaSearch : public FolderSearch {};

TEST_F(MetaSearch, FindsBooksByCreatorOnceEachAndClosesOnlyAfterTheSearch) {
    kf::TempDir dir;
    const std::string root = dir.path() + "/books", big = dir.path() + "/big";
    Write(root + "/a.kvr", TextBook({"a"}, "<dc:creator>Ann Quorvane</dc:creator><dc:creator>Quorvane Two</dc:creator>"));
    Write(root + "/b.kvr", TextBook({"b"}, "<dc:creator>Bob</dc:creator><dc:title>Quorvane</dc:title>"));
    Write(root + "/sub/c.kvr", TextBook({"c"}, "<dc:creator>Cy <i>Quorvane</i></dc:creator>"));
    Write(root + "/d.kvr", TextBook({"d"}, "<dc:creator>quorvane lower</dc:creator>"));
    kf::Book dtd = TextBook({"e"});
    dtd.metadata_xml = "<!DOCTYPE m SYSTEM \"http://127.0.0.1:9/m.dtd\"><m><dc:creator>Dee Quorvane</dc:creator></m>";
    Write(root + "/dtd.kvr", dtd);
    Write(root + "/bare.kvr", [] {
        kf::Book bare = TextBook({"f"});
        bare.metadata_xml.reset();
        return bare;
    }());
    Write(root + "/bad.kvr", [] {
        kf::Book bad = TextBook({"g"});
        bad.metadata_xml = "<m><dc:creator>Quorvane</m>";
        return bad;
    }());
    ASSERT_EQ(mkfifo((root + "/fifo.kvr").c_str(), 0600), 0);
    std::ofstream(root + "/notes.txt") << "<dc:creator>Quorvane</dc:creator>";
    fs::create_directory_symlink(root, root + "/sub/loop");
    Write(dir.path() + "/long.kvr", TextBook({"l"}, "<dc:creator>Long</dc:creator>"));
    // Long enough that the close comes while it goes, also on a loaded machine.
    Links(dir.path() + "/long.kvr", big, 120000);

    Start("BGFile=None\n");
    ASSERT_TRUE(SendCommand(32828));
    const std::string dlg = Dialog("Metadata Search");
    ASSERT_FALSE(dlg.empty()) << ReadFile(out);
    std::vector<int> edits;
    ASSERT_TRUE(WaitFor([&] { return (edits = EditRows(dlg, 200)).size() == 2; }, 5000)) << edits.size();
    const int choiceY = (edits[0] + edits[1]) / 2 + 2;
    // The element choice's list opens as a window of its own; a loaded machine can take a
    // while, and a click that came too early is made again.
    const auto openChoice = [&] {
        const Geometry at = WindowGeometry(dlg);
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::string before = VisibleWindowsOf(reader);
            Xdo({"mousemove", at.x + 120, choiceY, "click", 1});
            if (WaitFor([&] { return VisibleWindowsOf(reader) != before; }, 4000)) {
                WaitForStillScreen();
                return true;
            }
        }
        return false;
    };
    // Picks from the open list with keys and waits for the list to go; keys that reached a
    // list still being opened are lost, and the list is then closed with Escape.
    const auto pick = [&](const std::string& keys) {
        const std::string closed = VisibleWindowsOf(reader);
        if (!openChoice()) return false;
        wintest::RunTool(Words("xdotool key --clearmodifiers --delay 100 " + keys), g_display);
        if (WaitFor([&] { return VisibleWindowsOf(reader) == closed; }, 4000)) return true;
        wintest::RunTool(Words("xdotool key --clearmodifiers Escape"), g_display);
        WaitFor([&] { return VisibleWindowsOf(reader) == closed; }, 4000);
        return false;
    };
    // Picks an element, types the folder and the text (which leaves the keyboard in the text)
    // and starts the search; a search with another element (a pick lost on a loaded machine)
    // is let end and the pick made again. `from` is left at the search's start.
    const auto searchFor = [&](const std::string& keys, const std::string& element, const std::string& folder,
                               const std::string& text, size_t& from) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!pick(keys)) continue;
            TypeInto(dlg, 200, edits[0] + 4, folder);
            TypeInto(dlg, 200, edits[1] + 4, text);
            from = ReadFile(out).size();
            KeysTo(dlg, "alt+s");
            if (!Logged("meta search: searching ", from)) continue;
            if (ReadFile(out).find("meta search: searching " + element + " ", from) != std::string::npos) return true;
            Logged("meta search: ended", from);
        }
        return false;
    };

    // dc:creator holding "Quorvane", with subfolders: a.kvr once though two elements match.
    size_t from = ReadFile(out).size();
    KeysTo(dlg, "alt+u");
    ASSERT_TRUE(searchFor("Home Down Return", "dc:creator", root, "Quorvane", from)) << ReadFile(out).substr(from);
    ASSERT_TRUE(Logged("meta search: ended complete", from)) << ReadFile(out).substr(from);
    EXPECT_EQ(Rows("meta search", from),
              (std::vector<std::string>{"a.kvr|" + root + "/a.kvr|dc:creator|Ann Quorvane",
                                        "dtd.kvr|" + root + "/dtd.kvr|dc:creator|Dee Quorvane",
                                        "c.kvr|" + root + "/sub/c.kvr|dc:creator|Cy Quorvane"}))
        << ReadFile(out).substr(from);

    // The same text in another case finds nothing, which is said.
    from = ReadFile(out).size();
    TypeInto(dlg, 200, edits[1] + 4, "QUORVANE");
    KeysTo(dlg, "alt+s");
    ASSERT_TRUE(Logged("meta search: ended complete, 0 rows", from)) << ReadFile(out).substr(from);
    EXPECT_TRUE(Logged("MessageBox: Nothing was found.", from));

    // The last choice with no name of its own does nothing.
    from = ReadFile(out).size();
    ASSERT_TRUE(pick("Home Down Down Down Down Down Down Down Down Down Down Down Down Down Down Return"));
    KeysTo(dlg, "alt+s");
    EXPECT_TRUE(Logged("meta search: nothing to search for", from, 5000)) << ReadFile(out).substr(from);

    // Closed during a long search: the dialog goes only once the worker has ended.
    ASSERT_TRUE(searchFor("Home Down Return", "dc:creator", big, "Nobody", from)) << ReadFile(out).substr(from);
    KeysTo(dlg, "Escape");
    ASSERT_TRUE(Logged("meta search: dialog gone", from)) << ReadFile(out).substr(from);
    const std::string log = ReadFile(out).substr(from);
    const size_t closing = log.find("meta search: closing once the search has ended"),
                 ended = log.find("meta search: ended stopped"), gone = log.find("meta search: dialog gone");
    ASSERT_NE(closing, std::string::npos) << "the search had ended before the close\n" << log;
    EXPECT_LT(closing, ended) << log;
    EXPECT_LT(ended, gone) << log;
    EXPECT_EQ(log.find("MessageBox:"), std::string::npos) << "no message when the dialog closes\n" << log;
}

}  // namespace
