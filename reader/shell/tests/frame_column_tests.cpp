// The reflow column of view mode 8 in a real reader on a display of its own: a book with a
// text layer read as one scrolled column beside the strip of its page pictures, moved by
// keys, the wheel and the scroll bar, and by clicks in the strip; memo notes shown, placed
// and written in over the column, their text saved into the book.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/codec.h"
#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/test_env.h"

namespace {

using namespace frametest;
using kvrfixture::ReadFile;

class FrameColumn : public FrameWithBook {
protected:
    struct Column {
        int page = -1, pos = -1, max = -1, size = -1;
    };
    // What the column last reported: its page, scroll position and range.
    Column Last() {
        const auto lines = LinesWith(ReadFile(out), "reflow column: page ");
        Column c;
        if (lines.empty()) return c;
        const std::string& l = lines.back();
        std::sscanf(l.c_str() + l.find("reflow column: page "), "reflow column: page %d position %d of %d by %d",
                    &c.page, &c.pos, &c.max, &c.size);
        return c;
    }
    // Where the strip last drew item `index` (screen pixels); false when it did not.
    bool Item(int index, int& x, int& y, int& w, int& h) {
        const auto lines = LinesWith(ReadFile(out), "reflow strip: items ");
        if (lines.empty()) return false;
        std::istringstream in(lines.back().substr(lines.back().find("items ") + 6));
        std::string item;
        while (in >> item && item != "button") {
            int k = -1;
            if (std::sscanf(item.c_str(), "%d:%d,%d,%d,%d", &k, &x, &y, &w, &h) == 5 && k == index) return true;
        }
        return false;
    }
    int Framed() {
        const auto lines = LinesWith(ReadFile(out), "reflow strip: framed page ");
        if (lines.empty()) return -1;
        return std::stoi(lines.back().substr(lines.back().find("framed page ") + 12));
    }
    // Text pixels (dark) in a part of the window, every second pixel.
    int Ink(const gfx::Image& shot, int x0, int x1, int y0, int y1) {
        int ink = 0;
        for (int y = y0; y < y1; y += 2)
            for (int x = x0; x < x1; x += 2) {
                const uint32_t c = At(shot, x, y);
                ink += ((c >> 16) & 0xFF) < 110 && ((c >> 8) & 0xFF) < 110 && (c & 0xFF) < 110;
            }
        return ink;
    }
    // Pixels of the strip's frame colour in a part of the window.
    int FrameBlue(const gfx::Image& shot, int x0, int x1, int y0, int y1) {
        int blue = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) blue += Close(At(shot, x, y), 0x0064FF, 12);
        return blue;
    }
    void Keep(const gfx::Image& shot, const char* name) {
        (void)gfx::write_file(shot, kvrfixture::Env("QUORVANE_STATE_DIR") + "/" + name + ".png", gfx::ImageFormat::Png, {});
    }
    struct Client {
        int x = 0, y = 0, w = 0, h = 0;
    };
    // Where the column's client area stands (screen pixels), from its log.
    bool ColumnClient(Client& c) {
        const auto lines = LinesWith(ReadFile(out), "reflow column: client at ");
        if (lines.empty()) return false;
        const std::string& l = lines.back();
        return std::sscanf(l.c_str() + l.find("client at "), "client at %d,%d size %dx%d", &c.x, &c.y, &c.w, &c.h) == 4 &&
               c.w > 100;
    }
};

TEST_F(FrameColumn, ReadsScrollsAndFollowsTheStrip) {
    book = kvrfixture::Env("QUORVANE_STATE_DIR") + "/column.kvr";
    ASSERT_TRUE(MakeBook(book, "variant mixed_scripts"));
    Start("BGFile=None\n", {book});
    ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);

    Command(32776);
    ASSERT_TRUE(WaitFor([&] { return Last().max > 0; }, 15000)) << ReadFile(out);
    // The strip frames the page the book was on, the column shows it.
    ASSERT_TRUE(WaitFor([&] { return Framed() >= 0 && Framed() == Last().page; }, 5000)) << ReadFile(out);
    // The strip takes the left third, the column the rest.
    const int stripRight = g.x + g.w / 3, columnLeft = stripRight + 10;
    gfx::Image shot;
    ASSERT_TRUE(WaitFor([&] {
        shot = Screen();
        return Ink(shot, columnLeft, g.x + g.w - 30, g.y + 80, g.y + g.h - 20) > 100 &&
               FrameBlue(shot, g.x, stripRight, g.y + 60, g.y + g.h) > 40;
    }, 10000)) << "text in the column and the framed page in the strip";
    Keep(shot, "column-first");

    // Page Down scrolls the column; the page controls follow the first visible object.
    const Column before = Last();
    Click(g.x + g.w * 2 / 3, g.y + g.h / 2);
    Key("Next");
    ASSERT_TRUE(WaitFor([&] { return Last().pos > before.pos; }, 5000)) << ReadFile(out);
    const Column paged = Last();

    // Three notches of the wheel scroll three lines (a line is an eighth of the page).
    Xdo({"mousemove", g.x + g.w * 2 / 3, g.y + g.h / 2});
    Xdo({"click", "--repeat", "3", "--delay", "50", "5"});
    const int line = paged.size / 8;
    ASSERT_GT(line, 0);
    EXPECT_TRUE(WaitFor([&] { return Last().pos == std::min(paged.pos + 3 * line, paged.max - paged.size + 1); }, 5000))
        << "three lines of " << line << " from " << paged.pos << "\n" << ReadFile(out);

    // At the end of the column the page toolbar shows the last page (asked through the mode
    // the book is in already, which changes nothing).
    Key("End");
    ASSERT_TRUE(WaitFor([&] { return Last().page > paged.page && Last().pos > paged.pos; }, 5000)) << ReadFile(out);
    WaitForIdleReader();
    const std::string last = std::to_string(Last().page + 1);
    EXPECT_EQ(Field(Command(32776), "page"), last + "/" + last) << ReadFile(out);

    // Back to the top: the strip frames the first page; a click on another item frames it and
    // brings the column to that page.
    Key("Home");
    ASSERT_TRUE(WaitFor([&] { return Last().page == 0 && Last().pos <= 15 && Framed() == 0; }, 5000)) << ReadFile(out);
    // The strip's drawing after the move: its first item is the first page's.
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(WaitFor([&] { return Item(0, x, y, w, h) && Item(1, x, y, w, h); }, 5000)) << ReadFile(out);
    WaitForStillScreen();
    ASSERT_TRUE(Item(0, x, y, w, h) && Item(1, x, y, w, h)) << ReadFile(out);
    Click(x + w / 2, y + std::min(h / 2, 40));
    ASSERT_TRUE(WaitFor([&] { return Framed() == 1; }, 5000)) << ReadFile(out);
    EXPECT_TRUE(WaitFor([&] { return Last().page == 1 && Last().pos > 0; }, 5000)) << ReadFile(out);
    shot = Screen();
    Keep(shot, "column-strip-click");
    EXPECT_GT(FrameBlue(shot, x - 3, x + w + 3, y - 3, y + std::min(h, 200)), 40) << "the clicked item is framed";

    // The header button stands at the header band's right end (greyed while the frame has no
    // text settings dialog to open).
    const auto lines = LinesWith(ReadFile(out), "reflow strip: items ");
    ASSERT_FALSE(lines.empty());
    int bx = 0, by = 0, bw = 0, bh = 0;
    ASSERT_EQ(std::sscanf(lines.back().c_str() + lines.back().find(" button ") + 8, "%d,%d,%d,%d", &bx, &by, &bw, &bh), 4)
        << lines.back();
    EXPECT_EQ(bw, 26);
    EXPECT_LE(by + bh, y - 30) << "inside the header band";
    int face = 0;
    for (int py = by + 2; py < by + bh - 2; ++py)
        for (int px = bx + 2; px < bx + bw - 2; ++px) face += !Close(At(shot, px, py), 0xE7E7E7, 4);
    EXPECT_GT(face, bw * bh / 2) << "the button's face over the band";
}


// The colours of a memo note: its title strip and the ground of its edit.
constexpr uint32_t kNoteTitle = 0x2C3C69, kNoteEdit = 0x9AAACD;
constexpr int kNoteSize = 150;

// The top-left corners of the notes shown within `c` above the page slider that floats over
// its bottom: where a row of the title strip's colour at least 60 pixels long begins a note
// not seen on the rows above.
struct NoteAt {
    int x = 0, y = 0;
};
std::string Describe(const std::vector<NoteAt>& notes) {
    std::string text;
    for (const NoteAt& n : notes) text += " " + std::to_string(n.x) + "," + std::to_string(n.y);
    return text;
}
template <typename C>
std::vector<NoteAt> FindNotes(const gfx::Image& shot, const C& c) {
    std::vector<NoteAt> notes;
    for (int y = c.y; y < c.y + c.h - 100; ++y)
        for (int x = c.x; x < c.x + c.w;) {
            int run = 0;
            while (x + run < c.x + c.w && Close(At(shot, x + run, y), kNoteTitle, 6)) ++run;
            if (run >= 60 && std::none_of(notes.begin(), notes.end(), [&](const NoteAt& n) {
                    return std::abs(n.x - x) < 40 && y - n.y <= kNoteSize;  // its frame's foot too
                }))
                notes.push_back({x, y});
            x += std::max(run, 1);
        }
    return notes;
}

// Dark pixels of text in the first lines of the note's edit.
int NoteInk(const gfx::Image& shot, const NoteAt& n) {
    int ink = 0;
    for (int y = n.y + 18; y < n.y + 44; ++y)
        for (int x = n.x + 1; x < n.x + kNoteSize - 12; ++x) {
            const uint32_t p = At(shot, x, y);
            ink += ((p >> 16) & 0xFF) < 80 && ((p >> 8) & 0xFF) < 80 && (p & 0xFF) < 80;
        }
    return ink;
}

// True when the edit's ground fills most of the note below its title strip.
bool NoteOpen(const gfx::Image& shot, const NoteAt& n) {
    int ground = 0, probed = 0;
    for (int y = n.y + 60; y < n.y + kNoteSize - 10; y += 5)
        for (int x = n.x + 10; x < n.x + kNoteSize - 10; x += 5) ++probed, ground += Close(At(shot, x, y), kNoteEdit, 6);
    return ground * 10 > probed * 9;
}

// The lines of text (rows with dark pixels between x0 and x1) from y0 to y1, top down.
struct TextLine {
    int top = 0, bottom = 0, left = 0;
};
std::vector<TextLine> TextLines(const gfx::Image& shot, int x0, int x1, int y0, int y1) {
    std::vector<TextLine> lines;
    bool open = false;
    for (int y = y0; y < y1; ++y) {
        int ink = -1;
        for (int x = x0; x < x1 && ink < 0; ++x) {
            const uint32_t p = At(shot, x, y);
            if (((p >> 16) & 0xFF) < 110 && ((p >> 8) & 0xFF) < 110 && (p & 0xFF) < 110) ink = x;
        }
        if (ink >= 0 && !open) lines.push_back({y, y + 1, ink}), open = true;
        if (ink >= 0) lines.back().bottom = y + 1, lines.back().left = std::min(lines.back().left, ink);
        if (ink < 0) open = false;
    }
    return lines;
}

// True when the book file holds `text` as a memo's UTF-16 text.
bool FileHoldsText(const std::string& file, const std::u16string& text) {
    std::string bytes;
    for (char16_t ch : text) bytes += {static_cast<char>(ch & 0xFF), static_cast<char>(ch >> 8)};
    return file.find(bytes) != std::string::npos;
}

// Memo notes over the column: the book's own memo shows; the memo tool places a new note under
// the clicked text, which takes what the reader types; the text reaches the book when the
// reader closes. Opened again, both notes are back over the column; one is dragged elsewhere
// and keeps its place while a third memo is placed, and the other is deleted by its button,
// which the book then no longer holds.
TEST_F(FrameColumn, MemoNotesShowOverTheColumnAndTheirTextIsSaved) {
    book = kvrfixture::Env("QUORVANE_STATE_DIR") + "/column-memo.kvr";
    ASSERT_TRUE(MakeBook(book, "variant mixed_scripts"));
    const std::u16string bookMemo = u"Rag paper outlasts wood pulp";
    ASSERT_TRUE(FileHoldsText(ReadFile(book), bookMemo));
    ASSERT_FALSE(FileHoldsText(ReadFile(book), u"Column words"));
    Client c;
    const auto openInColumn = [&] {
        Start("BGFile=None\n", {book});
        ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);
        Command(32776);
        ASSERT_TRUE(WaitFor([&] { return Last().max > 0 && ColumnClient(c); }, 15000)) << ReadFile(out);
        Click(c.x + c.w * 3 / 4, c.y + c.h / 2);
        Key("Home");
        ASSERT_TRUE(WaitFor([&] { return Last().page == 0 && Last().pos == 0; }, 5000)) << ReadFile(out);
        WaitForStillScreen(400, 5000);  // the column and its notes drawn at the top
    };
    const auto closeReader = [&] {
        ASSERT_TRUE(SendCommand(57665));
        ASSERT_TRUE(WaitExit(20000)) << ReadFile(out);
    };
    // The notes on the screen once `count` of them show, open.
    gfx::Image shot;
    const auto waitForNotes = [&](size_t count) {
        std::vector<NoteAt> notes;
        WaitFor([&] {
            shot = Screen();
            notes = FindNotes(shot, c);
            return notes.size() == count &&
                   std::all_of(notes.begin(), notes.end(), [&](const NoteAt& n) { return NoteOpen(shot, n); });
        }, 8000);
        return notes;
    };

    openInColumn();
    if (HasFatalFailure()) return;
    // The book's memo, on the second page, stands where that page begins: within the first screen.
    std::vector<NoteAt> notes = waitForNotes(1);
    Keep(shot, "column-memo-book");
    ASSERT_EQ(notes.size(), 1u) << "the book's memo over the column\n" << ReadFile(out);
    EXPECT_GT(NoteInk(shot, notes[0]), 40) << "its text shows";
    const NoteAt first = notes[0];

    // The memo tool: a click on the first line of text places a memo on that page; its note
    // stands under the line and has the keyboard.
    Command(32825);
    const std::vector<TextLine> lines = TextLines(shot, c.x + 2, c.x + c.w - 20, c.y + 2, first.y);
    ASSERT_FALSE(lines.empty());
    const int left = lines[0].left, top = lines[0].top, bottom = lines[0].bottom;
    ASSERT_TRUE(top >= 0 && bottom > top && bottom < first.y) << "a line of text above the book's memo";
    Xdo({"mousemove", "--sync", left + 3, (top + bottom) / 2});
    Xdo({"click", "1"});
    ASSERT_TRUE(WaitFor([&] { return !LinesWith(ReadFile(out), "reflow column: place tool 5 on page 0").empty(); }, 5000))
        << ReadFile(out);
    Xdo({"mousemove", "--sync", c.x + c.w - 30, c.y + c.h - 30});
    notes = waitForNotes(2);
    Keep(shot, "column-memo-placed");
    ASSERT_EQ(notes.size(), 2u) << "a second note:" << Describe(notes);
    const NoteAt placed = notes[0].y < notes[1].y ? notes[0] : notes[1];
    // Under the clicked line (the column may have moved by a few pixels meanwhile).
    EXPECT_NEAR(placed.x, left, 12);
    EXPECT_LT(placed.y, first.y);
    EXPECT_GT(placed.y, top - 30);
    EXPECT_LT(NoteInk(shot, placed), 20) << "empty at first";
    Xdo({"type", "--delay", "30", "Column words"});
    int ink = 0;
    EXPECT_TRUE(WaitFor([&] {
        shot = Screen();
        ink = NoteInk(shot, placed);
        return NoteOpen(shot, placed) && ink > 40;
    }, 5000)) << "the typed words in the note where it was placed: " << ink;
    Keep(shot, "column-memo-typed");

    // Closed from the column: the words are in the book.
    closeReader();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(FileHoldsText(ReadFile(book), u"Column words")) << "the note's text saved into the book";
    EXPECT_TRUE(FileHoldsText(ReadFile(book), bookMemo));

    // Opened again and switched to the column: both notes are back.
    openInColumn();
    if (HasFatalFailure()) return;
    notes = waitForNotes(2);
    Keep(shot, "column-memo-again");
    ASSERT_EQ(notes.size(), 2u) << "both memos over the column\n" << ReadFile(out);
    std::sort(notes.begin(), notes.end(), [](const NoteAt& a, const NoteAt& b) { return a.y < b.y; });

    // The first note dragged by its title to the right: it stands there, the other stays.
    const NoteAt moving = notes[0], staying = notes[1];
    Xdo({"mousemove", "--sync", moving.x + 50, moving.y + 5});
    Xdo({"mousedown", "1"});
    for (int i = 1; i <= 10; ++i) {
        Xdo({"mousemove", moving.x + 50 + 18 * i, moving.y + 5});
        Wait(30);  // paces the drag as a hand does
    }
    Xdo({"mouseup", "1"});
    Xdo({"mousemove", "--sync", c.x + c.w - 30, c.y + c.h - 30});
    std::vector<NoteAt> moved;
    EXPECT_TRUE(WaitFor([&] {
        shot = Screen();
        moved = FindNotes(shot, c);
        return moved.size() == 2 && std::any_of(moved.begin(), moved.end(), [&](const NoteAt& n) {
                   return std::abs(n.x - (moving.x + 180)) <= 6 && std::abs(n.y - moving.y) <= 6;
               });
    }, 5000)) << "the note dragged 180 pixels to the right";
    Keep(shot, "column-memo-moved");

    // Another memo placed on a line between the two notes: the dragged note keeps its place.
    int between = -1, betweenLeft = -1;
    for (const TextLine& l : TextLines(shot, c.x + 2, c.x + 150, moving.y + 20, staying.y))
        if (l.bottom + kNoteSize + 5 < staying.y) between = (l.top + l.bottom) / 2, betweenLeft = l.left;
    ASSERT_GE(between, 0) << "a line for a third note";
    Command(32825);
    const int scrolled = Last().pos;
    Xdo({"mousemove", "--sync", betweenLeft + 3, between});
    Xdo({"click", "1"});
    Xdo({"mousemove", "--sync", c.x + c.w - 30, c.y + c.h - 30});
    // The notes go with the text should the column move meanwhile.
    int shift = 0;
    EXPECT_TRUE(WaitFor([&] {
        shot = Screen();
        moved = FindNotes(shot, c);
        shift = Last().pos - scrolled;
        return moved.size() == 3 && std::any_of(moved.begin(), moved.end(), [&](const NoteAt& n) {
                   return std::abs(n.x - (moving.x + 180)) <= 6 && std::abs(n.y + shift - moving.y) <= 6;
               });
    }, 5000)) << "three notes, the dragged one where it was left:" << Describe(moved) << ", column moved by " << shift;
    Keep(shot, "column-memo-third");

    // The other note's delete button (the right one of the three in its title strip).
    Xdo({"mousemove", "--sync", staying.x + kNoteSize - 12, staying.y - shift + 6});
    Xdo({"click", "1"});
    Xdo({"mousemove", "--sync", c.x + c.w - 30, c.y + c.h - 30});
    EXPECT_EQ(waitForNotes(2).size(), 2u) << "two notes left";
    Keep(shot, "column-memo-deleted");
    closeReader();
    if (HasFatalFailure()) return;
    const std::string file = ReadFile(book);
    EXPECT_TRUE(FileHoldsText(file, u"Column words")) << "the moved memo stayed in the book";
    EXPECT_FALSE(FileHoldsText(file, bookMemo)) << "the deleted memo left the book";
}

}  // namespace

// Modes 6 and 7: the book's memo shows as a note over the screen page where its page begins,
// in the single page and in the spread, and leaves with that page.
TEST_F(FrameColumn, MemoNotesShowInThePaginatedViews) {
    book = kvrfixture::Env("QUORVANE_STATE_DIR") + "/paged-memo.kvr";
    ASSERT_TRUE(MakeBook(book, "variant mixed_scripts"));
    Start("BGFile=None\n", {book});
    ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);
    const Client c{g.x, g.y, g.w, g.h};
    const auto screenPage = [this] {
        const auto lines = LinesWith(ReadFile(out), "reflow page view: screen page ");
        int current = -1, count = -1;
        if (!lines.empty())
            std::sscanf(lines.back().c_str() + lines.back().find("screen page "), "screen page %d of %d", &current, &count);
        return std::pair{current, count};
    };
    for (const int mode : {32899, 32900}) {
        SCOPED_TRACE(mode);
        Command(mode);
        ASSERT_TRUE(WaitFor([&] { return screenPage().second > 0; }, 15000)) << ReadFile(out);
        Click(g.x + g.w / 2, g.y + g.h / 2);
        Key("Home");
        ASSERT_TRUE(WaitFor([&] { return screenPage().first == (mode == 32899 ? 1 : 2); }, 8000)) << ReadFile(out);
        // Turned page by page until the note shows; it shows on one screen page (a spread) only.
        std::vector<NoteAt> notes;
        gfx::Image shot;
        int shownOn = -1;
        for (int turn = 0; turn < screenPage().second && shownOn < 0; ++turn) {
            WaitForStillScreen(400, 5000);
            if (WaitFor([&] {
                    shot = Screen();
                    notes = FindNotes(shot, c);
                    return notes.size() == 1 && NoteOpen(shot, notes[0]);
                }, 1500))
                shownOn = screenPage().first;
            else
                Key("Next");
        }
        Keep(shot, mode == 32899 ? "paged-memo-single" : "paged-memo-spread");
        ASSERT_GE(shownOn, 1) << "the book's memo over its screen page\n" << ReadFile(out);
        EXPECT_GT(NoteInk(shot, notes[0]), 40) << "its text shows";
        // The next screen page (spread) holds no part of that page: the note leaves with it.
        const int before = screenPage().first;
        Key("Next");
        if (WaitFor([&] { return screenPage().first > before; }, 5000)) {
            EXPECT_TRUE(WaitFor([&] { return FindNotes(Screen(), c).empty(); }, 5000)) << "hidden on another page";
        }
    }
    // The memo tool on the first spread's left page: a memo on the first page, whose note
    // shows there at once.
    Key("Home");
    ASSERT_TRUE(WaitFor([&] { return screenPage().first == 2; }, 8000)) << ReadFile(out);
    WaitForStillScreen(400, 5000);
    const size_t before = FindNotes(Screen(), c).size();
    Command(32825);
    Xdo({"mousemove", "--sync", g.x + g.w / 4, g.y + 60});
    Xdo({"click", "1"});
    ASSERT_TRUE(WaitFor([&] { return !LinesWith(ReadFile(out), "reflow page view: place tool 5 on page").empty(); }, 5000))
        << ReadFile(out);
    Xdo({"mousemove", "--sync", g.x + g.w - 30, g.y + g.h - 30});
    // Once the page is laid out again, the note stands on the page's text, under its first line.
    std::vector<NoteAt> placed;
    EXPECT_TRUE(WaitFor([&] {
        WaitForStillScreen(400, 3000);
        placed = FindNotes(Screen(), c);
        return placed.size() == before + 1 &&
               std::all_of(placed.begin(), placed.end(), [&](const NoteAt& n) { return n.y > g.y + 40; });
    }, 10000)) << "the placed memo's note:" << Describe(placed) << " in " << g;
    Keep(Screen(), "paged-memo-placed");
}

// Mode 8 on a real book: every notch of the wheel over the column scrolls it a line, one at
// a time and in a burst.
TEST_F(FrameColumn, EveryWheelNotchScrollsTheColumn) {
    book = kvrfixture::Env("QUORVANE_STATE_DIR") + "/wheel.kvr";
    ASSERT_TRUE(MakeBook(book, "sample"));
    Start("", {book});
    ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);
    Command(32776);
    Client c;
    ASSERT_TRUE(WaitFor([&] { return Last().max > 0 && ColumnClient(c); }, 15000)) << ReadFile(out);
    WaitForStillScreen(400, 5000);
    Xdo({"mousemove", "--sync", c.x + c.w / 2, c.y + c.h / 2});
    const Column start = Last();
    const int line = start.size / 8, bottom = start.max - start.size + 1;
    ASSERT_GT(line, 0);
    ASSERT_GT(bottom, start.pos + 40 * line) << "room for the notches below";
    for (int i = 1; i <= 10; ++i) {
        Xdo({"click", "5"});
        EXPECT_TRUE(WaitFor([&] { return Last().pos == start.pos + i * line; }, 5000))
            << "notch " << i << ": " << Last().pos << " from " << start.pos << " by " << line;
    }
    Xdo({"click", "--repeat", "30", "--delay", "10", "5"});
    EXPECT_TRUE(WaitFor([&] { return Last().pos == start.pos + 40 * line; }, 8000))
        << "a burst of 30: " << Last().pos << " from " << start.pos << " by " << line;
    for (int i = 1; i <= 5; ++i) {
        Xdo({"click", "4"});
        EXPECT_TRUE(WaitFor([&] { return Last().pos == start.pos + (40 - i) * line; }, 5000)) << "back up, notch " << i;
    }
}

// A book left in the column costs next to nothing while nobody reads: once drawn, the column
// (with the book's memo notes over it) is not painted again and again, and the reader's CPU
// time over five seconds stays under 5 % of a core.
TEST_F(FrameColumn, AnIdleColumnLeavesTheProcessAlone) {
    book = kvrfixture::Env("QUORVANE_STATE_DIR") + "/column-idle.kvr";
    ASSERT_TRUE(MakeBook(book, "variant mixed_scripts"));
    Start("BGFile=None\n", {book});
    ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);
    Command(32776);
    Client c;
    ASSERT_TRUE(WaitFor([&] { return Last().max > 0 && ColumnClient(c); }, 15000)) << ReadFile(out);
    WaitForStillScreen(1500, 15000);
    const long long start = wintest::CpuTicksOf(reader);
    ASSERT_GE(start, 0);
    Wait(5000);  // the span measured, not a wait for a state
    const long long spent = wintest::CpuTicksOf(reader) - start;
    EXPECT_LT(spent, sysconf(_SC_CLK_TCK) * 5 / 20) << "CPU ticks in 5 s idle in the column";
}
