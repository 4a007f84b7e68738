// The reader's navigation dialogs opened by their frame commands on a real book: the
// annotation list shows the book's marks, go to page refuses a page the book lacks and goes
// to one it has, the contents go to a chapter's page (staying open on Enter in the tree, closing
// on OK). xdotool plays the user at the keyboard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/test_env.h"

namespace {

using namespace frametest;
using kvrfixture::ReadFile;

class FrameDialogs : public FrameWithBook {
protected:
    // Keys to the dialog titled `title` once it shows.
    void KeysTo(const std::string& title, const std::string& keys) {
        std::string id;
        ASSERT_TRUE(WaitFor([&] { return !(id = VisibleWindow(title)).empty(); }, 10000)) << title << "\n" << ReadFile(out);
        Xdo({"windowactivate", "--sync", id});
        WaitFor([&] { return Shell("xdotool getwindowfocus") == id + "\n"; }, 5000);
        wintest::RunTool(Words("xdotool key --clearmodifiers --delay 60", keys), g_display);
        WaitForReaderAnswer();  // the keys were taken
    }
    bool Logged(const std::string& what, int ms = 10000) {
        return WaitFor([&] { return ReadFile(out).find(what) != std::string::npos; }, ms);
    }
    std::string AfterCommand(int id) {
        std::string line;
        WaitFor([&] {
            const auto lines = LinesWith(ReadFile(out), "after command " + std::to_string(id) + ":");
            if (!lines.empty()) line = lines.back();
            return !line.empty();
        }, 10000);
        return line;
    }
};

}  // namespace

TEST_F(FrameDialogs, AnnotationListGoToPageAndContentsFromTheFrame) {
    StartWithBook("dialog book");  // six pages: a memo, an underline and a pen stroke on the first, a bookmark on the last

    // The annotation list: a row a kind and page, a row a memo; Escape closes it.
    ASSERT_TRUE(SendCommand(32832));
    ASSERT_TRUE(Logged("annotation list: 4 rows")) << ReadFile(out);
    // The rows are logged one by one after their count.
    ASSERT_TRUE(Logged("annotation list row 3: ")) << ReadFile(out);
    const std::string log = ReadFile(out);
    for (const char* row : {"row 0: Underline|1|1 mark(s)|2", "row 1: Pen|1|1 mark(s)|4", "row 2: Bookmark|6|Last page|0",
                            "row 3: Memo|1|A memo on the first page|1"})
        EXPECT_NE(log.find(std::string("annotation list ") + row), std::string::npos) << row;
    KeysTo("Annotations", "Escape");
    EXPECT_FALSE(AfterCommand(32832).empty()) << "the list closed";

    // Go to page: a page the book lacks is refused and the dialog stays; page 3 is gone to.
    ASSERT_TRUE(SendCommand(32786));
    KeysTo("Go to Page", "9 9 9 9 9 Return");
    ASSERT_TRUE(Logged("go to page: \"99999\" refused")) << ReadFile(out);
    EXPECT_TRUE(Logged("MessageBox: This book has pages 0 to 6 (0 is the front cover). Type a page number in that range."))
        << ReadFile(out);
    EXPECT_EQ(ReadFile(out).find("MessageBox: Please type the page number in digits."), std::string::npos)
        << "a number is no slip of the keys";
    KeysTo("Go to Page", "ctrl+a 3 Return");
    ASSERT_TRUE(Logged("go to page: \"3\" gives page 3")) << ReadFile(out);
    const std::string gone = AfterCommand(32786);
    EXPECT_EQ(Field(gone, "page"), "3/6") << gone;

    // Contents: Page 1 has the other pages under it, so Enter there opens it and goes nowhere;
    // Enter on Page 2 goes to its page and the dialog stays until Escape.
    ASSERT_TRUE(SendCommand(32846));
    ASSERT_TRUE(Logged("contents: 6 entries")) << ReadFile(out);
    // Over the middle of the reader's window, wherever the window manager first put it.
    std::string dialog;
    ASSERT_TRUE(WaitFor([&] { return !(dialog = VisibleWindow("Contents")).empty(); }, 10000));
    EXPECT_TRUE(WaitFor([&] {
        const Geometry d = WindowGeometry(dialog);
        return std::abs(d.x + d.w / 2 - (g.x + g.w / 2)) <= 40 && std::abs(d.y + d.h / 2 - (g.y + g.h / 2)) <= 60;
    }, 5000)) << WindowGeometry(dialog) << " over " << g;
    KeysTo("Contents", "Down Return");
    WaitForIdleReader();
    EXPECT_EQ(ReadFile(out).find("contents: entry"), std::string::npos) << "an entry with entries under it is not gone to";
    KeysTo("Contents", "Down Return");
    ASSERT_TRUE(Logged("contents: entry 1, anchor page-2, page 1")) << ReadFile(out);
    EXPECT_FALSE(VisibleWindow("Contents").empty()) << "the dialog stays";
    KeysTo("Contents", "Escape");
    const std::string after = AfterCommand(32846);
    EXPECT_EQ(Field(after, "page"), "2/6") << after;

    // Opened again: Page 3 chosen and the OK button pressed (Tab to it, Return) goes to its page
    // and closes the dialog.
    ASSERT_TRUE(SendCommand(32846));
    KeysTo("Contents", "Down Right Down Down Tab Return");
    ASSERT_TRUE(Logged("contents: entry 2, anchor page-3, page 2")) << ReadFile(out);
    std::string closed;
    ASSERT_TRUE(WaitFor([&] {
        const auto lines = LinesWith(ReadFile(out), "after command 32846:");
        if (lines.size() >= 2) closed = lines.back();
        return !closed.empty();
    }, 10000)) << "OK ended the dialog\n" << ReadFile(out);
    EXPECT_TRUE(VisibleWindow("Contents").empty()) << "the dialog is gone";
    EXPECT_EQ(Field(closed, "page"), "3/6") << closed;
}

// The feedback form from the About box's button and from its own command: it opens with the
// keyboard in the name field (what is typed lands there, so the check goes on to the mail
// address) and Escape closes it.
TEST_F(FrameDialogs, TheAboutBoxButtonAndTheCommandOpenTheFeedbackForm) {
    StartWithBook("feedback book");
    const std::string before = VisibleWindowsOf(reader);
    ASSERT_TRUE(SendCommand(32816));
    std::string about;
    ASSERT_TRUE(WaitFor([&] {
        std::istringstream ids(VisibleWindowsOf(reader));
        for (std::string id; ids >> id;)
            if (before.find(id) == std::string::npos) about = id;
        return !about.empty();
    }, 10000)) << ReadFile(out);
    Geometry box;
    ASSERT_TRUE(WaitFor([&] { return (box = WindowGeometry(about)).w > 0; }, 5000));
    WaitForStillScreen();  // the window manager has placed the box
    box = WindowGeometry(about);
    // The box's image button stands at (327, 251) of its picture.
    Click(box.x + 327 + 6, box.y + 251 + 6);
    const std::string title = "Send Your Opinion";
    ASSERT_TRUE(WaitFor([&] { return !VisibleWindow(title).empty(); }, 10000)) << ReadFile(out);
    KeysTo(title, "K i m alt+o");
    EXPECT_TRUE(Logged("MessageBox: Please enter your e-mail address.")) << ReadFile(out);
    EXPECT_EQ(ReadFile(out).find("MessageBox: Please enter your name."), std::string::npos);
    KeysTo(title, "Escape");
    EXPECT_TRUE(WaitFor([&] { return VisibleWindow(title).empty(); }, 10000));
    // A click off the button closes the box.
    Click(box.x + 10, box.y + 10);
    EXPECT_TRUE(WaitFor([&] { return VisibleWindowsOf(reader).find(about) == std::string::npos; }, 10000));

    ASSERT_TRUE(SendCommand(32878));
    ASSERT_TRUE(WaitFor([&] { return !VisibleWindow(title).empty(); }, 10000)) << ReadFile(out);
    KeysTo(title, "Escape");
    EXPECT_TRUE(WaitFor([&] { return VisibleWindow(title).empty(); }, 10000));
    EXPECT_FALSE(AfterCommand(32878).empty());
}


// "Copy page picture" opens a dialog titled as its command and says, once done, what went to
// the clipboard; "Save a copy" asks for the file in a chooser titled as its command.
TEST_F(FrameDialogs, ThePagePictureCopyAndTheSavedCopySayWhatTheyDo) {
    StartWithBook("picture book");
    ASSERT_TRUE(SendCommand(32818));
    KeysTo("Copy page picture", "Return");
    ASSERT_TRUE(Logged("page image: page 0 at ")) << ReadFile(out);
    EXPECT_TRUE(Logged("MessageBox: Page 1 was copied to the clipboard as a picture of ")) << ReadFile(out);
    EXPECT_FALSE(AfterCommand(32818).empty());

    ASSERT_TRUE(SendCommand(32813));
    std::string chooser;
    ASSERT_TRUE(WaitFor([&] { return !(chooser = VisibleWindow("Save a copy")).empty(); }, 15000)) << ReadFile(out);
    KeysTo("Save a copy", "Escape");
    EXPECT_TRUE(WaitFor([&] { return VisibleWindow("Save a copy").empty(); }, 10000));
}
