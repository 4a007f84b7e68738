// Where the keyboard goes after the user worked the frame's satellites: the caption strip's
// menu (a command chosen, or Escape), a floating bar's button, the last book closed, the
// start-up tip. Keys are typed at whatever window the X server gives them to (no window is
// activated first), so a key the frame lost shows as a page that does not turn.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/test_env.h"

namespace {

using namespace frametest;
using kvrfixture::Env;
using kvrfixture::ReadFile;

bool LogHas(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

class FrameFocus : public FrameWithBook {
protected:
    // Keys to whichever window has the keyboard now.
    void TypeKeys(const std::string& keys) { wintest::RunTool(Words("xdotool key --clearmodifiers", keys), g_display); }
    std::string Page() { return Field(Command(32810), "page"); }
    // Types Page Down and waits (bounded) for the page to change from `from`.
    ::testing::AssertionResult PageDownTurnsFrom(const std::string& from) {
        TypeKeys("Next");
        std::string now;
        if (WaitFor([&] { return (now = Page()) != from; }, 8000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "Page Down left the page at " << now << "; the active window is "
                                             << Shell("xdotool getactivewindow") << " (the frame is " << window << ")";
    }
    size_t MenusShown() { return LinesWith(ReadFile(out), "menu shown:").size(); }
    // Clicks the caption strip's menu button and waits until its menu has come up.
    ::testing::AssertionResult OpenCaptionMenu() {
        const size_t before = MenusShown();
        if (!WaitForCaptionStrip(g.x - kCaptionW, g.y, {1330}, 10000))
            return ::testing::AssertionFailure() << "no caption strip beside " << g;
        Xdo({"mousemove", g.x - kCaptionW / 2, g.y + kCaptionH / 2, "click", 1});
        if (WaitFor([&] { return MenusShown() > before; }, 10000)) {
            WaitForStillScreen(300, 3000);
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no menu came up\n" << ReadFile(out);
    }
    // The caption button has been clicked and the menu gone: the pointer leaves the strip.
    void Settle() {
        Xdo({"mousemove", g.x + g.w / 2, g.y + g.h + 60 < 900 ? g.y + g.h + 60 : 890});
        WaitForStillScreen(300, 3000);
    }
};

// The caption menu closed by Escape, and a command chosen from it by the keyboard, leave
// the keyboard with the page view: Page Down turns the page without a click into the view.
TEST_F(FrameFocus, KeysReachTheViewAfterTheCaptionMenu) {
    StartWithBook("menu keys book");
    std::string page = Page();
    ASSERT_TRUE(OpenCaptionMenu());
    TypeKeys("Escape");
    Settle();
    EXPECT_TRUE(PageDownTurnsFrom(page)) << "after Escape on the caption menu";

    // A command chosen with the keyboard: View, its second item (the main toolbar shown or not).
    page = Page();
    const size_t commands = LinesWith(ReadFile(out), "after command 32887:").size();
    ASSERT_TRUE(OpenCaptionMenu());
    TypeKeys("Down Down Down Right Down Return");
    ASSERT_TRUE(WaitFor([&] { return LinesWith(ReadFile(out), "after command 32887:").size() > commands; }, 8000))
        << "the command did not run; " << LinesWith(ReadFile(out), "menu shown:").back();
    Settle();
    EXPECT_TRUE(PageDownTurnsFrom(page)) << "after a command from the caption menu";
    TypeKeys("ctrl+w");
    EXPECT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Close document "); }, 15000))
        << "Ctrl+W after a command from the caption menu";
}

// A click on a floating bar's button leaves the keyboard with the view, Ctrl+W included.
TEST_F(FrameFocus, KeysReachTheViewAfterAFloatingBarsButton) {
    StartWithBook("bar keys book");
    std::string bar;
    ASSERT_TRUE(WaitFor([&] { return !(bar = VisibleWindow("Page toolbar")).empty(); }, 10000));
    const Geometry at = ClientOrigin(bar);
    // The next-page button, found by its picture (the first three are greyed on the cover).
    const gfx::Image shot = Screen();
    int bx = -1, by = -1, best = 0;
    for (int y = at.y; y < at.y + at.h && best < 100; ++y)
        for (int x = at.x; x < at.x + at.w && best < 100; ++x)
            if (const int match = PictureMatch(shot, 1064, x, y); match > best) best = match, bx = x, by = y;
    ASSERT_GE(best, 90) << "no next-page button on the page toolbar at " << at;
    const size_t turns = LinesWith(ReadFile(out), "after command 32785:").size();
    Xdo({"mousemove", bx + 8, by + 8, "click", 1});
    ASSERT_TRUE(WaitFor([&] { return LinesWith(ReadFile(out), "after command 32785:").size() > turns; }, 8000))
        << "the button's command did not run";
    Settle();
    // The frame is the active window again, whatever the window manager made of the click.
    std::string active;
    EXPECT_TRUE(WaitFor([&] { return (active = Shell("xdotool getactivewindow")) == window + "\n"; }, 5000))
        << "the active window is " << active << " (the bar is " << bar << ", the frame " << window << ")";
    const std::string page = Page();
    EXPECT_TRUE(PageDownTurnsFrom(page)) << "after a click on the page toolbar at " << at;
    // Keypad + zooms in: a key the bar does not pass on by itself.
    const std::string zoom = Field(Command(32810), "zoom");
    TypeKeys("KP_Add");
    std::string now;
    EXPECT_TRUE(WaitFor([&] { return (now = Field(Command(32810), "zoom")) != zoom; }, 8000))
        << "keypad + left the zoom at " << now;
    TypeKeys("ctrl+w");
    EXPECT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Close document "); }, 15000)) << "Ctrl+W after a bar click";
}

// Once the last book is closed by the caption strip's close button, Ctrl+O still brings up
// the Open box.
TEST_F(FrameFocus, CtrlOOpensTheOpenBoxOnceTheLastBookIsClosed) {
    StartWithBook("last book");
    ASSERT_TRUE(WaitForStripBesideFrame({1330, 1374, 1349, 1342}));
    Xdo({"mousemove", g.x - kCaptionW / 2, g.y + 5 * kCaptionH + kCaptionH / 2, "click", 1});
    Settle();
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Close document "); }, 15000)) << ReadFile(out);
    WaitForStillScreen(300, 3000);
    TypeKeys("ctrl+o");
    std::string box;
    EXPECT_TRUE(WaitFor([&] { return !(box = Shell("xdotool search --onlyvisible --pid " + std::to_string(reader) +
                                                   " --name 'Open'")).empty(); }, 10000))
        << "no Open box after Ctrl+O\n" << ReadFile(out);
}

// The start-up tip takes the keyboard: Escape closes it, and so does Enter, without turning
// the page behind it.
TEST_F(FrameFocus, TheStartUpTipTakesEscapeAndEnter) {
    const std::string withTip =
        "BGFile=None\n"
        "ViewMode=00000000010000000000000000000000"
        "0A000000000000000000000000000000"
        "BF000000010000000100000001000000"
        "010000000000000001000000CF\n";
    for (const char* key : {"Escape", "Return"}) {
        SCOPED_TRACE(key);
        StartWithBook(std::string("tip book ") + key, withTip);
        ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "tip shown"); }, 10000)) << ReadFile(out);
        const std::string page = Page();
        WaitForStillScreen(300, 3000);
        TypeKeys(key);
        EXPECT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "tip closed"); }, 8000)) << ReadFile(out);
        EXPECT_EQ(Page(), page) << "the key turned the page behind the tip";
        Stop(reader);
    }
}

}  // namespace
