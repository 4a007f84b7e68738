// The reader's frame with books open, on a display of its own: the closing zoom and the
// close it ends in, the menus as they show with no, one and two books, the messages other
// programs send (hand-over done, start the updater) and the start-up tip.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "companions/common/install_record.h"
#include "companions/common/companion_utils.h"
#include "platform/command_text.h"
#include "platform/encoding.h"
#include "platform/ipc.h"
#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/testweb/nginx_server.h"

namespace {

using namespace frametest;
using kvrfixture::Env;
using kvrfixture::ReadFile;

bool LogHas(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// --- the closing zoom ------------------------------------------------------------------------

class FrameClose : public FrameWithBook {
protected:
    // Screenshots until the document's close is logged; true when one, taken before it,
    // satisfied `seen`.
    template <typename F>
    bool SeenBeforeClose(F seen) {
        bool found = false;
        const bool closed = WaitFor([&] {
            if (LogHas(ReadFile(out), "Close document ")) return true;
            if (!found && seen(Screen())) found = true;
            return false;
        }, 20000);
        EXPECT_TRUE(closed) << ReadFile(out);
        return found;
    }
};

// The page shrinks toward its middle before the book closes: a point just inside the page's
// left edge shows the view's ground while the page's middle still shows the page.
TEST_F(FrameClose, ThePageShrinksAwayThenTheBookCloses) {
    StartWithBook("zoom book");
    const int cy = g.y + g.h / 2, cx = g.x + g.w / 2;
    gfx::Image shot;
    uint32_t ground = 0;
    int left = -1;
    ASSERT_TRUE(WaitFor([&] {
        shot = Screen();
        ground = At(shot, g.x + 20, cy);
        if (shot.empty()) return false;
        for (int x = g.x + 20; x < cx && left < 0; ++x)
            if (!Close(At(shot, x, cy), ground, 8)) left = x;
        return left > 0;
    }, 15000)) << "the page is drawn; ground " << std::hex << ground << " at " << std::dec << g;
    const int probe = left + 8;
    ASSERT_FALSE(Close(At(shot, probe, cy), ground, 8));

    ASSERT_TRUE(SendCommand(57602));
    EXPECT_TRUE(SeenBeforeClose([&](const gfx::Image& s) {
        return Close(At(s, probe, cy), ground, 8) && !Close(At(s, cx, cy), ground, 8);
    })) << "a smaller page was shown before the close";
    ASSERT_TRUE(WaitFor([&] { return !Close(At(Screen(), cx, cy), At(shot, cx, cy), 8); }, 5000))
        << "the book left the frame";
    const std::string log = ReadFile(out);
    EXPECT_FALSE(LogHas(log, "the closing zoom did not finish")) << "the zoom ended the close itself";
}

// A minimised reader paints nothing, so its book closes without the zoom (and without
// waiting for it).
TEST_F(FrameClose, AMinimisedReaderClosesTheBookAtOnce) {
    StartWithBook("hidden close book");
    Xdo({"windowminimize", "--sync", window});
    // The reader has taken in that it is minimised.
    WaitForIdleReader();
    ASSERT_TRUE(SendCommand(57602));
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Close document "); }, 20000)) << ReadFile(out);
    EXPECT_FALSE(LogHas(ReadFile(out), "the closing zoom did not finish"));
}

// A book closed at the largest zoom of a small page shrinks through the closing zoom's steps
// as at any zoom, and the zoom itself ends the close: paints that keep coming (the pictures
// of the large zoom arriving) do not hold its steps back.
TEST_F(FrameClose, AtTheLargestZoomTheClosingStepsEndTheClose) {
    book = Env("QUORVANE_STATE_DIR") + "/small zoom book.kvr";
    ASSERT_TRUE(MakeBook(book, "variant reading_time_flag_only"));
    Start("BGFile=None\n", {book});
    ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);
    // Zoom in until the zoom stops growing (the page's side limit).
    std::string zoom = Field(Command(32772), "zoom"), last;
    for (int i = 0; i < 60 && zoom != last; ++i) {
        last = zoom;
        zoom = Field(Command(32798), "zoom");
    }
    ASSERT_EQ(zoom, last) << "the zoom stopped growing";
    ASSERT_GT(std::atof(zoom.c_str()), 1000.0) << zoom;
    WaitForStillScreen();

    // While the book closes the view paints again and again, as when the pictures of a large
    // zoom keep arriving: the reader's main toolbar goes to and fro over the page.
    const std::string bar = VisibleWindow("Main toolbar");
    ASSERT_FALSE(bar.empty());
    const size_t from = ReadFile(out).size();
    ASSERT_TRUE(SendCommand(57602));
    int moves = 0;
    ASSERT_TRUE(WaitFor([&] {
        ++moves;
        Xdo({"windowmove", bar, g.x + 100 + (moves % 2) * 200, g.y + g.h / 2});
        Wait(30);  // paces the moves as a hand does
        return LogHas(ReadFile(out).substr(from), "Close document ");
    }, 20000)) << ReadFile(out);
    const std::string log = ReadFile(out).substr(from);
    EXPECT_FALSE(LogHas(log, "the closing zoom did not finish")) << log;
    // Every step showed, each once, in order, and the last one closed the book.
    const std::vector<std::string> steps = LinesWith(log, "closing zoom step ");
    ASSERT_EQ(steps.size(), 5u) << log;
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_TRUE(LogHas(steps[i], "closing zoom step " + std::to_string(5 - i) + " ")) << steps[i];
    EXPECT_LT(log.find(steps.back()), log.find("closing zoom done")) << log;
    EXPECT_LT(log.find("closing zoom done"), log.find("Close document ")) << log;
}

// A book closed in a reflow mode goes back to the page view (the white stand-in leaves the
// frame) before it closes.
TEST_F(FrameClose, InAReflowModeThePageViewComesBackFirst) {
    StartWithBook("reflow close book");
    const int cx = g.x + g.w / 2, cy = g.y + g.h / 2;
    Command(32776);
    ASSERT_TRUE(WaitFor([&] { return Close(At(Screen(), cx, cy), 0xFFFFFF); }, 5000)) << "the stand-in shows";
    const size_t switches = LinesWith(ReadFile(out), "switch view:").size();
    ASSERT_TRUE(SendCommand(57602));
    EXPECT_TRUE(SeenBeforeClose([&](const gfx::Image& s) { return !Close(At(s, cx, cy), 0xFFFFFF); }))
        << "the page view showed before the close";
    const std::string log = ReadFile(out);
    const auto lines = LinesWith(log, "switch view:");
    ASSERT_EQ(lines.size(), switches + 1) << log;
    EXPECT_TRUE(LogHas(lines.back(), "C2DViewerView in mode 1")) << lines.back();
    EXPECT_LT(log.find(lines.back()), log.find("Close document ")) << "the switch comes first";
}

// The page view takes the frame's view-mode commands: the first page of two side by side
// starts at the middle and covers the ground right of the single page.
TEST_F(FrameWithBook, ViewModeCommandsLayThePagesOut) {
    StartWithBook("mode book");
    const int cy = g.y + g.h / 2, probe = g.x + g.w / 2 + 250;
    const auto ground = [&](const gfx::Image& s) { return Close(At(s, probe, cy), At(s, g.x + 20, cy), 8); };
    ASSERT_TRUE(WaitFor([&] { return ground(Screen()); }, 5000)) << "one page in the middle";
    Command(32773);
    EXPECT_TRUE(WaitFor([&] { return !ground(Screen()); }, 5000)) << "two pages";
    Command(32772);
    EXPECT_TRUE(WaitFor([&] { return ground(Screen()); }, 5000)) << "one page again";
}

// The page view drives the frame's toolbars: the page edit and the page buttons follow a
// turn, the zoom box follows a zoom command, and the view-mode button follows the mode.
TEST_F(FrameWithBook, ToolbarsFollowTheActiveBooksPageAndZoom) {
    StartWithBook("toolbar book");
    std::string line = Command(32783);  // the front cover
    const std::string cover = Field(line, "page");
    EXPECT_EQ(cover.substr(0, 1), "#") << "the cover shows a word, not a number: " << line;
    EXPECT_EQ(Field(line, "pagebuttons").substr(1, 4), "0011") << "first and previous grey at the start: " << line;

    line = Command(32785);  // the next page
    const std::string first = Field(line, "page");
    ASSERT_NE(first.find('/'), std::string::npos) << line;
    const std::string total = first.substr(first.find('/'));
    EXPECT_EQ(first, "1" + total) << line;
    EXPECT_EQ(Field(line, "pagebuttons").substr(1, 4), "1111") << line;
    line = Command(32785);
    EXPECT_EQ(Field(line, "page"), "2" + total) << line;

    line = Command(32795);  // actual size
    EXPECT_EQ(Field(line, "zoom"), "100.00%") << line;
    line = Command(32798);  // a step in
    std::string zoom = Field(line, "zoom");
    // The step may run a few frames: the box ends at the larger size.
    EXPECT_TRUE(WaitFor([&] {
        zoom = Field(Command(32810), "zoom");
        return std::atof(zoom.c_str()) > 100.0;
    }, 15000)) << zoom;

    line = Command(32773);  // two pages side by side
    EXPECT_EQ(Field(line, "viewslot"), "1") << line;
    EXPECT_EQ(Field(line, "menu-mode"), "0") << line;
}

// Default View shows the book as it opened, from another view and another zoom: the page
// view again, in the book's opening mode and at its opening zoom.
TEST_F(FrameWithBook, DefaultViewShowsTheBookAsItOpened) {
    StartWithBook("default view book");
    const std::string opened = Command(32792);
    const std::string slot = Field(opened, "viewslot"), zoom = Field(opened, "zoom");
    ASSERT_TRUE(slot == "0" || slot == "1") << opened;
    // The view-mode button and the menu's radio item tell of one mode (the menu lists two
    // pages first, then one page).
    const std::string probe = Command(32810);
    EXPECT_EQ(Field(probe, "menu-mode"), slot == "1" ? "0" : "1") << opened << "\n" << probe;
    Command(slot == "0" ? 32773 : 32772);  // the other page mode
    std::string line = Command(zoom == "100.00%" ? 32797 : 32795);  // whole page or actual size
    ASSERT_NE(Field(line, "zoom"), zoom) << line;
    line = Command(32902);  // the group view
    ASSERT_EQ(Field(line, "viewslot"), "4") << line;

    line = Command(32792);
    EXPECT_EQ(Field(line, "viewslot"), slot) << line;
    EXPECT_TRUE(WaitFor([&] { return Field(line = Command(32810), "zoom") == zoom; }, 10000)) << zoom << " " << line;
}

// The feedback command opens the publisher's page for the book in front in the desktop's
// browser (here a script that writes down what it was given), the book's id in its query.
// Without a publisher address it opens nothing.
TEST_F(FrameWithBook, FeedbackOpensThePublishersPageForTheBook) {
    const std::string bin = Env("QUORVANE_STATE_DIR") + "/opener", opened = bin + "/opened";
    ::mkdir(bin.c_str(), 0755);
    std::remove(opened.c_str());
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened << "'\n";
    ASSERT_EQ(::chmod((bin + "/xdg-open").c_str(), 0755), 0);
    extraEnv = {"PATH=" + bin + ":" + Env("PATH")};
    StartWithBook("feedback book", "PublisherAddress=publisher.example/books/\n");
    Command(32908);
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(opened).empty(); }, 10000)) << ReadFile(out);
    const std::string url = ReadFile(opened);
    const std::string prefix = "http://publisher.example/books/feedback.asp?bookguid=";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    const std::string id = url.substr(prefix.size(), url.size() - prefix.size() - 1);
    EXPECT_FALSE(id.empty()) << url;
    EXPECT_EQ(id.find_first_not_of("ABCDEFabcdef0123456789-"), std::string::npos) << "the fixture's id as it is: " << url;
    ASSERT_TRUE(SendCommand(57665));
    ASSERT_TRUE(WaitExit()) << ReadFile(out);

    std::remove(opened.c_str());
    std::remove(out.c_str());  // the new run's log only
    StartWithBook("feedback book", "\n");
    Command(32908);
    EXPECT_TRUE(LogHas(ReadFile(out), "command 32908: no web page opened")) << ReadFile(out);
    EXPECT_TRUE(ReadFile(opened).empty()) << ReadFile(opened);
}

// The help commands' web pages come from the settings: with an address set a command is
// enabled, the page opens in the desktop's browser (here a script that writes down what it
// was given) and a help book opens in the reader from its web server; with none set they stay
// greyed and open nothing.
TEST_F(FrameWithBook, HelpWebPagesOpenTheAddressesOfTheSettingsAndStayGreyedWithout) {
    const std::string bin = Env("QUORVANE_STATE_DIR") + "/opener", opened = bin + "/opened";
    ::mkdir(bin.c_str(), 0755);
    std::remove(opened.c_str());
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened << "'\n";
    ASSERT_EQ(::chmod((bin + "/xdg-open").c_str(), 0755), 0);
    extraEnv = {"PATH=" + bin + ":" + Env("PATH")};
    kvrfixture::TempDir dir;
    ASSERT_TRUE(MakeBook(dir.path() + "/guide.kvr"));
    testweb::NginxOptions options;
    options.root = dir.path();
    testweb::NginxServer server(options);
    ASSERT_TRUE(server.running());
    const std::string guide = server.Url("guide.kvr");
    StartWithBook("help pages book", "BGFile=None\nHelpPageAddress=help.example/reader/\nHelpBookAddress=" + guide + "\n");
    // 32861 and 32862 have their addresses; 32898 has none.
    std::string line = Command(32862);
    EXPECT_EQ(Field(line, "help"), "101") << line;
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(opened).empty(); }, 10000)) << ReadFile(out);
    EXPECT_EQ(ReadFile(opened), "http://help.example/reader/\n");
    line = Command(32898);
    EXPECT_EQ(Field(line, "help"), "101") << line;
    EXPECT_TRUE(LogHas(ReadFile(out), "command 32898: no address")) << ReadFile(out);
    Command(32861);
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Open document " + guide); }, 20000)) << ReadFile(out);
    EXPECT_EQ(ReadFile(opened), "http://help.example/reader/\n") << "the book opens in the reader, not the browser";
    ASSERT_TRUE(SendCommand(57665));
    ASSERT_TRUE(WaitExit()) << ReadFile(out);

    // Without addresses (or with one that is no web address) all three stay greyed.
    std::remove(opened.c_str());
    std::remove(out.c_str());  // the new run's log only
    StartWithBook("help pages book", "BGFile=None\nHelpPageAddress=file:///etc/passwd\n");
    line = Command(32862);
    EXPECT_EQ(Field(line, "help"), "000") << line;
    EXPECT_TRUE(LogHas(ReadFile(out), "command 32862: no web page opened")) << ReadFile(out);
    EXPECT_EQ(Field(Command(32861), "help"), "000");
    EXPECT_TRUE(LogHas(ReadFile(out), "command 32861: no address")) << ReadFile(out);
    EXPECT_TRUE(ReadFile(opened).empty()) << ReadFile(opened);
}

// Help opens the guide, and the release notes command its notes, from the language library of
// the interface in the desktop's opener (here a script that writes down what it was given).
TEST_F(FrameWithBook, HelpOpensTheGuideOfTheInterfacesLanguage) {
    const std::string bin = Env("QUORVANE_STATE_DIR") + "/opener", opened = bin + "/opened";
    ::mkdir(bin.c_str(), 0755);
    std::remove(opened.c_str());
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened << "'\n";
    ASSERT_EQ(::chmod((bin + "/xdg-open").c_str(), 0755), 0);
    extraEnv = {"PATH=" + bin + ":" + Env("PATH"), "QUORVANE_LANG=KOR"};
    StartWithBook("help book");
    for (const auto& [command, file] : {std::pair{32815, "Resource2DKOR/help/QuorvaneReader.html"},
                                        std::pair{32897, "Resource2DKOR/help/Quorvane Reader Release Note.txt"}}) {
        std::remove(opened.c_str());
        Command(command);
        ASSERT_TRUE(WaitFor([&] { return !ReadFile(opened).empty(); }, 10000)) << command << ReadFile(out);
        std::string path = ReadFile(opened);
        path.resize(path.size() - 1);
        EXPECT_NE(path.find(file), std::string::npos) << path;
        EXPECT_GT(ReadFile(path).size(), 200u) << path;
    }
}

// Keys typed on the display reach the page view inside the frame: Page Down turns from the
// front cover to the first page, Home goes back to the cover, and Ctrl+W, as the menu shows
// beside Close, closes the book.
TEST_F(FrameWithBook, KeysTypedOnTheDisplayTurnThePagesAndCloseTheBook) {
    StartWithBook("key book");
    const std::string cover = Field(Command(32783), "page");
    ASSERT_EQ(cover.substr(0, 1), "#") << cover;
    std::string page;
    const auto pageBecomes = [&](const std::function<bool(const std::string&)>& want) {
        return WaitFor([&] {
            page = Field(Command(32810), "page");
            return want(page);
        }, 10000);
    };
    Key("Next");
    EXPECT_TRUE(pageBecomes([](const std::string& p) { return p.rfind("1/", 0) == 0; })) << page;
    Key("Home");
    EXPECT_TRUE(pageBecomes([&](const std::string& p) { return p == cover; })) << page;
    Key("ctrl+w");
    EXPECT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Close document "); }, 20000)) << ReadFile(out);
}

// The caption strip follows a moved frame without taking the keyboard from it: the frame
// stays the active window, and a key typed without aiming at any window turns its page.
TEST_F(FrameWithBook, TheFrameKeepsTheKeyboardWhileItsCaptionStripFollowsIt) {
    StartWithBook("follow book");
    const std::string cover = Field(Command(32783), "page");
    ASSERT_EQ(cover.substr(0, 1), "#") << cover;
    const auto active = [] { return Shell("xdotool getactivewindow"); };
    ASSERT_TRUE(Xdo({"windowactivate", "--sync", window}));
    ASSERT_TRUE(WaitFor([&] { return active() == window + "\n"; }, 5000)) << active();

    ASSERT_TRUE(Xdo({"windowmove", "--sync", window, g.x + 60, g.y + 40}));
    // The manager's move can reach the geometry a moment after the request was answered.
    Geometry moved = WindowGeometry(window);
    ASSERT_TRUE(WaitFor([&] {
        moved = WindowGeometry(window);
        return moved.x == g.x + 60 && moved.y == g.y + 40;
    }, 5000)) << moved;
    ASSERT_TRUE(WaitForCaptionStrip(moved.x - kCaptionW, moved.y, {1330, 1374, 1349, 1342}, 10000))
        << "the strip follows the frame";
    // A window manager acts on an activation request at once; the strip has been placed.
    WaitForIdleReader();
    EXPECT_EQ(active(), window + "\n") << "the frame keeps the keyboard";

    Shell("xdotool key --clearmodifiers Next");
    std::string page;
    EXPECT_TRUE(WaitFor([&] { return (page = Field(Command(32810), "page")).rfind("1/", 0) == 0; }, 10000))
        << page;
}

// A bookmark imported from an annotation file goes into the book when it closes in a page
// mode, without a question; the library reads it back from the file.
TEST_F(FrameClose, AnImportedAnnotationIsInTheBookAfterTheClose) {
    const std::string state = Env("QUORVANE_STATE_DIR");
    book = state + "/plain book.kvr";
    ASSERT_TRUE(MakeBook(book, "variant empty_optional_areas"));
    const std::string kva = state + "/one bookmark.kva";
    std::ofstream(kva) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Annotation>\n"
                          "<Bookmark page=\"0\" color=\"65280\" ratio=\"1.000000\" position=\"0\" "
                          "size=\"-30,120,30,20\" >kept</Bookmark>\n</Annotation>\n";
    const auto bookmarks = [&] {
        const std::string json = wintest::RunTool({Env("QUORVANE_BIN_DIR") + "/kvrdump", book}).output;
        const size_t at = json.find("\"bookmarks\":");
        return at == std::string::npos ? -1 : std::atoi(json.c_str() + at + 12);
    };
    ASSERT_EQ(bookmarks(), 0);
    Start("BGFile=None\n", {book});
    ASSERT_TRUE(WaitFor([this] { return Field(Command(32772), "viewslot") == "0"; }, 15000)) << ReadFile(out);

    // The open dialog takes a typed path.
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
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "after command 32864:"); }, 10000)) << ReadFile(out);
    ASSERT_TRUE(LogHas(ReadFile(out), "annotations imported from " + kva + ": 0")) << ReadFile(out);
    // The import says it is done, naming the file.
    EXPECT_TRUE(LogHas(ReadFile(out), "MessageBox: The annotations of one bookmark.kva were added to the book."))
        << ReadFile(out);
    const size_t closeFrom = ReadFile(out).size();

    ASSERT_TRUE(SendCommand(57602));
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Close document "); }, 20000)) << ReadFile(out);
    // The close is logged as it begins; the book is written a moment later.
    EXPECT_TRUE(WaitFor([&] { return bookmarks() == 1; }, 10000)) << "bookmarks in the book: " << bookmarks();
    EXPECT_FALSE(LogHas(ReadFile(out).substr(closeFrom), "MessageBox:")) << "nothing asked at the close";
}

// --- menus by the number of books ------------------------------------------------------------

// A menu as the reader logs it when it pops up: per position a command id with "c" when
// checked and "g" when greyed, a submenu as its contents in brackets followed by its own
// flags, "|" for a separator.
struct MenuNode {
    std::string token;  // id and flags; for a submenu only its flags
    bool submenu = false;
    std::vector<MenuNode> items;
};

std::vector<MenuNode> ParseMenu(const std::string& text, size_t& i) {
    std::vector<MenuNode> items;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
        } else if (text[i] == ']') {
            ++i;
            return items;
        } else if (text[i] == '[') {
            MenuNode node;
            node.submenu = true;
            node.items = ParseMenu(text, ++i);
            while (i < text.size() && (text[i] == 'c' || text[i] == 'g')) node.token += text[i++];
            items.push_back(std::move(node));
        } else {
            MenuNode node;
            while (i < text.size() && text[i] != ' ' && text[i] != ']') node.token += text[i++];
            items.push_back(std::move(node));
        }
    }
    return items;
}

class FrameMenus : public FrameWithBook {
protected:
    // Pops the caption menu, reads what it showed and closes it again.
    MenuNode PopMenu() {
        const size_t before = LinesWith(ReadFile(out), "menu shown: ").size();
        std::string line;
        // A busy display may lose the first click.
        for (int attempt = 0; attempt < 3 && line.empty(); ++attempt) {
            Click(g.x - kCaptionW / 2, g.y + kCaptionH / 2);
            WaitFor([&] {
                const auto lines = LinesWith(ReadFile(out), "menu shown: ");
                if (lines.size() > before) line = lines.back();
                return !line.empty();
            }, 5000);
        }
        Xdo({"key", "Escape"});
        // The menu has closed once the reader answers again.
        WaitForIdleReader();
        EXPECT_FALSE(line.empty()) << ReadFile(out);
        MenuNode root;
        root.submenu = true;
        size_t i = line.find("menu shown: ");
        if (i == std::string::npos) return root;
        i += std::string("menu shown: ").size();
        root.items = ParseMenu(line, i);
        return root;
    }
    static const MenuNode* Item(const MenuNode& menu, std::initializer_list<size_t> path) {
        const MenuNode* node = &menu;
        for (size_t pos : path) {
            if (pos >= node->items.size()) return nullptr;
            node = &node->items[pos];
        }
        return node;
    }
    // The id and flags at a position ("?" when there is none; a submenu gives "[" + flags).
    static std::string At(const MenuNode& menu, std::initializer_list<size_t> path) {
        const MenuNode* node = Item(menu, path);
        if (!node) return "?";
        return node->submenu ? "[" + node->token : node->token;
    }
    static size_t Count(const MenuNode& menu, std::initializer_list<size_t> path) {
        const MenuNode* node = Item(menu, path);
        return node ? node->items.size() : 0;
    }
    // Opens another book through a second start, which hands it to the running reader;
    // `settle`: and waits for its loading window to leave the screen.
    void OpenAnother(const std::string& name, const std::string& kind, bool settle = true) {
        const std::string second = Env("QUORVANE_STATE_DIR") + "/" + name + ".kvr";
        ASSERT_TRUE(MakeBook(second, kind));
        pid_t starter = Spawn({Env("QUORVANE_BIN_DIR") + "/QuorvaneReader", "quorvanereader", second},
                              Env("QUORVANE_STATE_DIR") + "/second-start.out",
                              {"DISPLAY=" + g_display, "GDK_BACKEND=x11", "QUORVANE_NO_MODAL=1"});
        ASSERT_GT(starter, 0);
        ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Open document " + second); }, 30000)) << ReadFile(out);
        Stop(starter);
        if (settle) WaitForStillScreen(400, 8000);  // the loading window leaves the screen
    }
};

TEST_F(FrameMenus, GreysAndChecksFollowTheBooksOpen) {
    struct Row {
        std::initializer_list<size_t> path;
        const char* shown;
    };
    StartWithBook("menu book one");
    // One book in the single-page mode.
    MenuNode one = PopMenu();
    ASSERT_EQ(Count(one, {}), 7u);
    EXPECT_EQ(At(one, {5}), "|");
    EXPECT_EQ(At(one, {6}), "57664");
    const Row oneBook[] = {
        {{0, 0}, "57601"},  {{0, 3}, "32813"},  {{0, 4}, "32812"},   // save a copy, export
        {{0, 6}, "32864"},  {{0, 7}, "32863"},                       // the sample holds annotations
        {{0, 9}, "57607"},                                           // print, in the page mode
        {{0, 11}, "57602"}, {{0, 12}, "32854"},
        {{1, 3}, "32811"},                                           // the search bar, hidden
        {{2, 1}, "32887c"}, {{2, 2}, "32888c"}, {{2, 4}, "32901g"},  // no slider outside reflow
        {{2, 5}, "32907"},  {{2, 7}, "32798"},  {{2, 9}, "32800"},   // the zoom dialog
        {{2, 15}, "32792"},                                          // default view
        {{2, 17}, "32786"},                                           // go to page
        {{2, 18}, "["},                                              // page turning
        {{2, 20, 0}, "32773"}, {{2, 20, 1}, "32772c"},               // the view mode by position
        {{2, 22}, "["},                                              // placement in mode 3
        {{2, 23}, "|"},
        {{2, 24}, "33000"},                                          // text fit, off
        {{2, 25}, "32795"},                                          // actual size
        {{2, 26}, "32796g"},  // document size: the book's default view is no zoom choice 4
        {{3, 0, 0}, "32810c"}, {{3, 7, 0}, "32839c"},                // hand pointer, pen width 1
        {{4, 0}, "32853"},
    };
    for (const Row& row : oneBook) EXPECT_EQ(At(one, row.path), row.shown) << "one book, item " << row.path.size();
    EXPECT_EQ(Count(one, {4}), 2u) << "next document and the book";
    EXPECT_EQ(Count(one, {2, 20}), 8u);
    EXPECT_EQ(Count(one, {2, 18}), 4u);

    // Text fit from the menu carries its check; the view mode's check and the placement keep
    // their submenus.
    Command(33000);
    MenuNode fitted = PopMenu();
    EXPECT_EQ(At(fitted, {2, 24}), "33000c");
    EXPECT_EQ(At(fitted, {2, 20, 1}), "32772c");
    Command(33000);
    EXPECT_EQ(At(PopMenu(), {2, 24}), "33000");

    // Ctrl+P prints, as the menu says: the print dialog comes up and is closed again.
    Key("ctrl+p");
    std::string dialog;
    ASSERT_TRUE(WaitFor([&] { return !(dialog = VisibleWindow("Print")).empty(); }, 20000)) << ReadFile(out);
    // Escape once the dialog has the keyboard; given again while the dialog stays.
    ASSERT_TRUE(WaitFor([&] {
        Xdo({"windowactivate", "--sync", dialog});
        Xdo({"key", "Escape"});
        return WaitFor([&] { return VisibleWindow("Print").empty(); }, 2000);
    }, 20000)) << ReadFile(out);

    // Two books, the second (without annotations) in the continuous mode.
    OpenAnother("menu book two", "variant empty_optional_areas");
    Command(32774);
    MenuNode two = PopMenu();
    EXPECT_EQ(Count(two, {4}), 3u) << "both books in the window menu";
    const Row twoBooks[] = {
        {{2, 20, 1}, "32772"}, {{2, 20, 2}, "32774c"},
        {{2, 22}, "[g"},                              // no placement in the continuous mode
        {{2, 24}, "33000"},   {{2, 25}, "32795"},     // a page view: the zooms take their rules
        {{2, 4}, "32901g"},   {{0, 3}, "32813"},
        {{0, 7}, "32863g"},                           // nothing to export in this one
    };
    for (const Row& row : twoBooks) EXPECT_EQ(At(two, row.path), row.shown);
    // The group view has none of the page view's zooms.
    Command(32902);
    MenuNode group = PopMenu();
    for (size_t pos : {24, 25, 26}) EXPECT_EQ(At(group, {2, pos}).back(), 'g') << At(group, {2, pos});
    EXPECT_EQ(At(group, {2, 20, 7}), "32902c");

    // None: the short menu.
    Command(32854);
    ASSERT_TRUE(WaitFor([&] { return LinesWith(ReadFile(out), "Close document ").size() == 2; }, 20000)) << ReadFile(out);
    MenuNode none = PopMenu();
    ASSERT_EQ(Count(none, {}), 7u);
    const Row noBook[] = {
        {{0}, "57601"}, {{1, 0}, "32887c"}, {{3}, "|"}, {{4}, "57664"}, {{6}, "57665"},
    };
    for (const Row& row : noBook) EXPECT_EQ(At(none, row.path), row.shown);
}

// With two books open the shared toolbars show the book in front: its page, its zoom and
// its page and history buttons. The book behind keeps working (its first page comes ready a
// second after it opened and lays its pages out again) and leaves them alone.
TEST_F(FrameMenus, TheBookBehindLeavesTheToolbarsAlone) {
    StartWithBook("front book");
    // Its opening zoom (which applies the book's own view at each step) and its first page
    // are done before the view is changed.
    ASSERT_TRUE(WaitFor([&] {
        const std::string log = ReadFile(out);
        return LogHas(log, "opening zoom done") && LogHas(log, "first page ready");
    }, 15000)) << ReadFile(out);
    Command(32772);  // one page
    Command(32795);  // actual size
    Command(32785);  // two pages on: the back button comes on
    Command(32785);
    const std::string front = Command(32810);
    ASSERT_EQ(Field(front, "zoom"), "100.00%") << front;
    ASSERT_EQ(Field(front, "pagebuttons").substr(0, 1), "1") << "back after a jump: " << front;
    const auto same = [&front](const std::string& line) {
        for (const char* key : {"page", "pagebuttons", "zoom"})
            EXPECT_EQ(Field(line, key), Field(front, key)) << key << ": " << line;
    };

    // The second book opens in front; the first comes back to the front at once, before the
    // second's first page is ready.
    const size_t ready = LinesWith(ReadFile(out), "first page ready").size();
    OpenAnother("behind book", "shapes", false);
    same(Command(32895));
    ASSERT_TRUE(WaitFor([&] { return LinesWith(ReadFile(out), "first page ready").size() > ready; }, 15000))
        << ReadFile(out);
    const std::string log = ReadFile(out);
    const auto switched = LinesWith(log, "after command 32895:");
    ASSERT_FALSE(switched.empty());
    ASSERT_LT(log.find(switched.back()), log.rfind("first page ready"))
        << "the second book's first page came ready while it was still in front";
    same(Command(32810));

    // Each book in front shows its own.
    const std::string behind = Command(32895);
    EXPECT_EQ(Field(behind, "page").substr(0, 1), "#") << "the second book is at its cover: " << behind;
    EXPECT_NE(Field(behind, "zoom"), "100.00%") << behind;
    EXPECT_EQ(Field(behind, "pagebuttons").substr(0, 1), "0") << "no jumps in the second book: " << behind;
    same(Command(32895));
}

// The pointer mode and the annotation tool are each book's own: bringing a book to the front
// gives the frame back the ones it was left with.
TEST_F(FrameMenus, EachBookKeepsItsPointerModeAndTool) {
    StartWithBook("text pointer book");
    Command(32808);  // text selection
    const std::string first = Command(32823);  // highlighter
    ASSERT_EQ(Field(first, "pointer"), "1") << first;
    ASSERT_EQ(Field(first, "tool"), "3") << first;
    OpenAnother("hand pointer book", "shapes");
    for (int round = 0; round < 2; ++round) {
        const std::string front = Command(32895);
        EXPECT_EQ(Field(front, "pointer"), "1") << front;
        EXPECT_EQ(Field(front, "tool"), "3") << front;
        EXPECT_EQ(Field(front, "slots"), "5,14") << "the highlighter's button: " << front;
        const std::string other = Command(32895);
        EXPECT_EQ(Field(other, "pointer"), "0") << other;
        EXPECT_EQ(Field(other, "tool"), "0") << other;
        EXPECT_EQ(Field(other, "slots"), "1,5") << "the hand's button: " << other;
    }
}

// A book of three pages that run right to left, two pages side by side: the page toolbar
// names each spread the view shows as the pages are turned from the back cover (left end) to
// the front cover (right end) — words for the covers and for the spread of one page, "2/3"
// for the pair — with the buttons on the side that still has pages.
TEST_F(FrameWithBook, RightToLeftBookShowsItsSpreadsInTheToolbar) {
    book = Env("QUORVANE_STATE_DIR") + "/right to left book.kvr";
    ASSERT_TRUE(MakeBook(book, "variant right_to_left"));
    Start("BGFile=None\n", {book});
    std::string line;
    ASSERT_TRUE(WaitFor([&] {
        line = Command(32810);
        return Field(line, "viewslot") == "1" && Field(line, "page") != "-";
    }, 15000)) << ReadFile(out);
    // The book keeps page 2 as the page last read: it opens at the spread [2|1].
    EXPECT_EQ(Field(line, "page"), "2/3") << "opens at the page it keeps: " << line;
    struct Step {
        int command;
        const char* page;
        const char* buttons;  // first, previous, next, last
    } steps[] = {
        {32784, "#61487", "1111"},
        {32784, "#61485", "0011"}, {32785, "#61487", "1111"}, {32785, "2/3", "1111"},
        {32785, "#61484", "1100"}, {32783, "#61485", "0011"}, {32787, "#61484", "1100"},
    };
    for (const Step& step : steps) {
        line = Command(step.command);
        EXPECT_EQ(Field(line, "page"), step.page) << step.command << ": " << line;
        EXPECT_EQ(Field(line, "pagebuttons").substr(1, 4), step.buttons) << step.command << ": " << line;
    }
}

// --- messages from the launcher and the updater ----------------------------------------------

std::vector<uint8_t> Le64(int64_t v) {
    std::vector<uint8_t> out(8);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    return out;
}

// The 3D reader reports the hand-over of a command line: taken (1) closes this reader, not
// taken (0) leaves it.
TEST_F(FrameWithBook, HandOverDoneClosesOnlyWhenTaken) {
    StartWithBook("handover book");
    auto answer = platform::MessageChannel::Send(kReaderWindowClass, {1125, 47993, Le64(0)}, 5000);
    ASSERT_TRUE(answer && *answer == 1);
    WaitForIdleReader();
    EXPECT_FALSE(WaitExit(500)) << "not taken: the reader stays";
    answer = platform::MessageChannel::Send(kReaderWindowClass, {1125, 47993, Le64(1)}, 5000);
    ASSERT_TRUE(answer && *answer == 1);
    EXPECT_TRUE(WaitExit()) << ReadFile(out);
    EXPECT_TRUE(LogHas(ReadFile(out), "the 3D reader took over the documents"));
    EXPECT_TRUE(LogHas(ReadFile(out), "Close document ")) << "the book closed on the way out";
}

// A copy-data payload handed to the running reader: its answer.
bool HandOverPayload(const std::vector<uint8_t>& payload) {
    auto answer = platform::MessageChannel::Send(kReaderWindowClass, {0x4A, 47993, payload}, 5000);
    return answer && *answer == 1;
}

// A command line handed over as a second start hands it: the reader's answer.
bool HandOver(const std::string& path) {
    auto payload = platform::MakeCopyDataCommandLine("quorvanereader \"" + path + "\"");
    return payload && HandOverPayload(*payload);
}

// A second start of the reader with these arguments, on the test display: what it printed
// once it ended (empty when it did not end in time).
std::string SecondStart(const std::vector<std::string>& args) {
    const std::string printed = Env("QUORVANE_STATE_DIR") + "/second-start.out";
    std::vector<std::string> argv = {Env("QUORVANE_BIN_DIR") + "/QuorvaneReader", "quorvanereader"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = Spawn(argv, printed,
                      {"DISPLAY=" + g_display, "GDK_BACKEND=x11", "QUORVANE_NO_MODAL=1", "QUORVANE_DEBUG_OUTPUT=1"});
    int status = 0;
    if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000)) {
        Stop(pid);
        return std::string();
    }
    return ReadFile(printed);
}

// A book that cannot open says so in a box naming it, whether it came on the command line or
// in a hand-over, and the reader goes on taking books and commands.
TEST_F(Frame, BooksThatCannotOpenSayWhyAndTheReaderGoesOn) {
    kvrfixture::TempDir dir;
    Start("BGFile=None\n");
    const std::string missing = dir.path() + "/missing.kvr";
    ASSERT_TRUE(HandOver(missing));
    const std::string missingBox = "MessageBox: The document \"" + missing + "\" does not exist.";
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), missingBox); }, 20000)) << ReadFile(out);

    const std::string other = dir.path() + "/book.kvx", book = dir.path() + "/book.kvr";
    ASSERT_TRUE(MakeBook(other));
    ASSERT_TRUE(MakeBook(book));
    ASSERT_TRUE(HandOver(other));
    // The library's box names the book on its second line.
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "MessageBox: This is not a KVR document."); }, 20000))
        << ReadFile(out);
    EXPECT_TRUE(LogHas(ReadFile(out), "must end in \".kvr\".\n" + other)) << ReadFile(out);
    ASSERT_TRUE(HandOver(book));
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Open document " + book); }, 20000)) << ReadFile(out);
    // The menus still answer: closing the book that opened.
    ASSERT_TRUE(SendCommand(57602));
    EXPECT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Close document "); }, 20000)) << ReadFile(out);
    EXPECT_EQ(LinesWith(ReadFile(out), missingBox).size(), 1u) << ReadFile(out);
}

// A hand-over that comes while the reader's UI thread is busy for longer than the channel
// waits for it is not dropped: the sender hears it was taken, and the book opens once the UI
// thread comes round.
TEST_F(Frame, AHandOverToABusyReaderOpensItsBookWhenTheReaderComesRound) {
    kvrfixture::TempDir dir;
    const std::string book = dir.path() + "/late book.kvr";
    ASSERT_TRUE(MakeBook(book));
    Start("BGFile=None\n");
    // The reader's UI thread (its main thread) is held for 6 s, its other threads (the
    // channel's among them) running on: the busy spell itself, not a wait.
    ASSERT_GT(reader, 0);
    ASSERT_EQ(ptrace(PTRACE_SEIZE, reader, nullptr, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(ptrace(PTRACE_INTERRUPT, reader, nullptr, nullptr), 0) << std::strerror(errno);
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, __WALL), reader);
    ASSERT_TRUE(WIFSTOPPED(status));
    const auto held = std::chrono::steady_clock::now();
    std::future<bool> handed = std::async(std::launch::async, [&] { return HandOver(book); });
    std::this_thread::sleep_until(held + std::chrono::seconds(6));
    ASSERT_EQ(ptrace(PTRACE_DETACH, reader, nullptr, nullptr), 0) << std::strerror(errno);
    EXPECT_TRUE(handed.get()) << "the sender hears the hand-over was taken\n" << ReadFile(out);
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Open document " + book); }, 20000)) << ReadFile(out);
    EXPECT_FALSE(LogHas(ReadFile(out), "was dropped")) << ReadFile(out);
    // The reader goes on taking commands.
    ASSERT_TRUE(SendCommand(57602));
    EXPECT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Close document "); }, 20000)) << ReadFile(out);
}

// Every spelling of one book's path finds the book already open; two books whose names differ
// only in case are two books.
TEST_F(Frame, EverySpellingOfABookFindsTheOpenOneAndCaseMakesAnother) {
    kvrfixture::TempDir dir;
    const std::string book = dir.path() + "/Book.kvr", other = dir.path() + "/book.kvr";
    ASSERT_TRUE(MakeBook(book));
    ASSERT_TRUE(MakeBook(other, "sample"));
    ASSERT_EQ(::symlink(book.c_str(), (dir.path() + "/link.kvr").c_str()), 0);
    ASSERT_EQ(::mkdir((dir.path() + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::link(book.c_str(), (dir.path() + "/sub/hard.kvr").c_str()), 0);
    Start("BGFile=None\n");
    ASSERT_TRUE(HandOver(book));
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Open document " + book); }, 20000)) << ReadFile(out);
    for (const std::string& spelling : {dir.path() + "/./Book.kvr", dir.path() + "//Book.kvr",
                                        dir.path() + "/sub/../Book.kvr", dir.path() + "/link.kvr",
                                        dir.path() + "/sub/hard.kvr"})
        ASSERT_TRUE(HandOver(spelling)) << spelling;
    ASSERT_TRUE(HandOver(other));
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Open document " + other); }, 20000)) << ReadFile(out);
    // An open can run inside another's loading window, so the opens are counted once the
    // reader's log has stood still for two seconds.
    WaitForStillFile(out, 2000, 30000);
    EXPECT_EQ(LinesWith(ReadFile(out), "COPYDATA command line").size(), 7u) << ReadFile(out);
    EXPECT_EQ(LinesWith(ReadFile(out), "Open document ").size(), 2u) << ReadFile(out);
    EXPECT_FALSE(LogHas(ReadFile(out), "MessageBox:")) << ReadFile(out);
}

// A file name that is no UTF-8 (a legacy name from an old archive) opens from the command
// line as the bytes the file system has.
TEST_F(Frame, ALegacyFileNameOpensFromTheCommandLine) {
    kvrfixture::TempDir dir;
    const std::string book = dir.path() + "/\xB1\xE5\xC8\xAD.kvr";  // a Korean name in CP949
    ASSERT_TRUE(MakeBook(book));
    Start("BGFile=None\n", {book});
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Open document " + dir.path()); }, 20000)) << ReadFile(out);
    EXPECT_FALSE(LogHas(ReadFile(out), "MessageBox:")) << ReadFile(out);
    ASSERT_TRUE(SendCommand(57602));
    EXPECT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Close document "); }, 20000)) << ReadFile(out);
}

// A second start hands its book over as the bytes the file system has: a legacy name opens
// in the running reader, unlike a name made readable on the way.
TEST_F(Frame, ASecondStartHandsALegacyFileNameOverAsItsBytes) {
    kvrfixture::TempDir dir;
    const std::string book = dir.path() + "/\xB1\xE5\xC8\xAD.kvr";  // a Korean name in CP949
    ASSERT_TRUE(MakeBook(book));
    Start("BGFile=None\n");
    const std::string printed = SecondStart({"/page=2", book});
    EXPECT_TRUE(LogHas(printed, "Already Exist")) << printed;
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Open document " + book); }, 20000)) << ReadFile(out);
    EXPECT_FALSE(LogHas(ReadFile(out), "MessageBox:")) << ReadFile(out);
    ASSERT_TRUE(SendCommand(57602));
    EXPECT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Close document "); }, 20000)) << ReadFile(out);
}

// A command line longer than a hand-over carries is never cut into another path: the second
// start says so in a box naming the book, and a peer's text that runs on past the limit is
// refused by the running reader in a box; nothing opens, and the reader goes on.
TEST_F(Frame, OverLongHandOversAreRefusedInABox) {
    kvrfixture::TempDir dir;
    std::string folder = dir.path();
    while (folder.size() < 1100) {
        folder += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
    }
    const std::string book = folder + "/long.kvr";
    ASSERT_TRUE(MakeBook(book));
    Start("BGFile=None\n");

    const std::string printed = SecondStart({book});
    EXPECT_TRUE(LogHas(printed, "MessageBox: The document \"")) << printed;
    EXPECT_TRUE(LogHas(printed, "long.kvr\" cannot be handed to the running reader")) << printed;

    // The same line sent whole by a peer: more than 999 units with no terminator among them.
    std::string units = platform::Utf16ToLeBytes(platform::Utf8ToUtf16("quorvanereader \"" + book + "\""));
    ASSERT_GT(units.size(), 2u * 1000u);
    ASSERT_TRUE(HandOverPayload(std::vector<uint8_t>(units.begin(), units.end())));
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "MessageBox: A document handed to the reader was not opened"); },
                        20000))
        << ReadFile(out);

    // Neither opened anything, and a book that fits still opens.
    const std::string fits = dir.path() + "/fits.kvr";
    ASSERT_TRUE(MakeBook(fits));
    ASSERT_TRUE(HandOver(fits));
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Open document " + fits); }, 20000)) << ReadFile(out);
    EXPECT_EQ(LinesWith(ReadFile(out), "Open document ").size(), 1u) << ReadFile(out);
}

// A SIGTERM while hand-overs' boxes stand one inside the other (a logout while the reader
// asks): every box's loop ends, the open book is closed and kept, and the reader exits.
TEST_F(FrameWithBook, ASignalEndsNestedBoxesAndTheReaderExits) {
    extraEnv = {"QUORVANE_NO_MODAL=0"};
    StartWithBook("signal book");
    const auto windows = [this] {
        const std::string ids = VisibleWindowsOf(reader);
        return static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
    };
    const int before = windows();
    const std::string missing = Env("QUORVANE_STATE_DIR") + "/gone-one.kvr";
    const std::string other = Env("QUORVANE_STATE_DIR") + "/gone-two.kvr";
    ASSERT_TRUE(HandOver(missing));
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "MessageBox: The document \"" + missing); }, 20000))
        << ReadFile(out);
    // The second hand-over's open runs in the first box's loop: a box over the box.
    ASSERT_TRUE(HandOver(other));
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "MessageBox: The document \"" + other); }, 20000))
        << ReadFile(out);
    ASSERT_TRUE(WaitFor([&] { return windows() >= before + 2; }, 10000))
        << "both boxes show: " << before << " windows before, " << windows() << " now";
    ASSERT_GT(reader, 0);
    ASSERT_EQ(kill(reader, SIGTERM), 0);
    EXPECT_TRUE(WaitExit()) << ReadFile(out);
    EXPECT_TRUE(LogHas(ReadFile(out), "Close document ")) << "the book closed on the way out: " << ReadFile(out);
}

// A SIGTERM while the box about the start's own book stands (the reader is still starting):
// the reader ends.
TEST_F(Frame, ASignalAtTheStartsBoxEndsTheReader) {
    extraEnv = {"QUORVANE_NO_MODAL=0"};
    const std::string missing = Env("QUORVANE_STATE_DIR") + "/not-here.kvr";
    writeIni = true;
    std::ofstream(ini) << "[Flatleaf]\nStartX=200\nStartY=100\nWidth=1000\nHeight=700\nBGFile=None\n"
                       << kvrfixture::ViewModeWithoutTip() << "\n";
    out = Env("QUORVANE_STATE_DIR") + "/frame-reader.out";
    reader = Spawn({Env("QUORVANE_BIN_DIR") + "/QuorvaneReader", "quorvanereader", missing}, out,
                   {"DISPLAY=" + g_display, "GDK_BACKEND=x11", "QUORVANE_NO_MODAL=0", "QUORVANE_DEBUG_OUTPUT=1"});
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "MessageBox: The document \"" + missing); }, 30000))
        << ReadFile(out);
    // The box is on the screen, its loop running, when the signal comes.
    ASSERT_TRUE(WaitFor([&] { return !VisibleWindowsOf(reader).empty(); }, 10000)) << ReadFile(out);
    WaitForStillScreen();
    ASSERT_GT(reader, 0);
    ASSERT_EQ(kill(reader, SIGTERM), 0);
    EXPECT_TRUE(WaitExit()) << ReadFile(out);
}

// The box about the start's own book comes up while the frame itself is still reaching the
// screen: it must show above the frame and take the keyboard, or the reader sits behind a box
// nobody can see, its frame dead to the user.
TEST_F(Frame, TheStartsBoxShowsAboveTheFrameAndTakesTheKeyboard) {
    const std::string missing = Env("QUORVANE_STATE_DIR") + "/not-there.kvr";
    for (bool noToken : {false, true}) {
        SCOPED_TRACE(noToken ? "started without the launch token" : "started on a missing book");
        std::ofstream(ini) << "[Flatleaf]\nStartX=200\nStartY=100\nWidth=1000\nHeight=700\nBGFile=None\n"
                           << kvrfixture::ViewModeWithoutTip() << "\n";
        out = Env("QUORVANE_STATE_DIR") + "/frame-reader.out";
        std::vector<std::string> argv = {Env("QUORVANE_BIN_DIR") + "/QuorvaneReader"};
        if (!noToken) argv.insert(argv.end(), {"quorvanereader", missing});
        reader = Spawn(argv, out, {"DISPLAY=" + g_display, "GDK_BACKEND=x11", "QUORVANE_NO_MODAL=0", "QUORVANE_DEBUG_OUTPUT=1"});
        ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "MessageBox: "); }, 30000)) << ReadFile(out);
        ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "first background"); }, 30000)) << ReadFile(out);
        std::string frame, box;
        ASSERT_TRUE(WaitFor([&] {
            // The frame is the largest window (the box bears its title too), the box the next.
            std::istringstream ids(VisibleWindowsOf(reader));
            std::vector<std::pair<int, std::string>> large;
            for (std::string id; ids >> id;)
                if (const Geometry g = WindowGeometry(id); g.w > 200) large.push_back({g.w * g.h, id});
            std::sort(large.rbegin(), large.rend());
            frame = large.size() > 1 ? large[0].second : "";
            box = large.size() > 1 ? large[1].second : "";
            return !frame.empty() && !box.empty();
        }, 10000)) << ReadFile(out);
        WaitForStillScreen();
        // Above the frame on the screen: the box's rectangle is not the frame's plain colour.
        const Geometry b = WindowGeometry(box);
        const gfx::Image shot = Screen();
        const Geometry f = WindowGeometry(frame);
        const uint32_t frameColour = At(shot, f.x + 20, f.y + f.h - 20);
        int other = 0, all = 0;
        for (int y = b.y + 2; y < b.y + b.h - 2; y += 3)
            for (int x = b.x + 2; x < b.x + b.w - 2; x += 3, ++all)
                if (!Close(At(shot, x, y), frameColour, 8)) ++other;
        EXPECT_GT(other, all / 2) << "the box at " << b << " does not show over the frame";
        // Its Return, without a click to find it first, answers it.
        Shell("xdotool key Return");
        EXPECT_TRUE(WaitFor([&] { return VisibleWindowsOf(reader).find(box) == std::string::npos; }, 5000))
            << "the box did not take the keyboard";
        if (noToken) EXPECT_TRUE(WaitExit()) << ReadFile(out);
        Stop(reader);
    }
}

// A floating bar's window lies on the frame's rectangle.
::testing::AssertionResult BarOnFrame(const std::string& title, const Geometry& frame) {
    const std::string id = VisibleWindow(title);
    if (id.empty()) return ::testing::AssertionFailure() << title << " is not shown";
    const Geometry bar = WindowGeometry(id);
    if (bar.x >= frame.x && bar.y >= frame.y && bar.x + bar.w <= frame.x + frame.w && bar.y + bar.h <= frame.y + frame.h)
        return ::testing::AssertionSuccess() << title << " at " << bar << " on the frame " << frame;
    return ::testing::AssertionFailure() << title << " at " << bar << " lies off the frame " << frame;
}

// Books that ask for the whole screen (window state 1) or full screen (2), handed to a running
// reader: the page and view-mode toolbars and the caption strip stay on (above) the grown frame;
// when the frame shrinks back, the bars come back with it to where they stood (a bar the user
// dragged, to where it was dragged), and the caption strip with them.
TEST_F(Frame, HandOversThatResizeTheFrameKeepItsBarsOnIt) {
    kvrfixture::TempDir dir;
    const std::string plain = dir.path() + "/plain.kvr", fill = dir.path() + "/fill.kvr",
                      full = dir.path() + "/full.kvr";
    ASSERT_TRUE(MakeBook(plain));
    ASSERT_TRUE(MakeBook(fill, "variant window_state_1"));
    ASSERT_TRUE(MakeBook(full, "variant window_state_2"));
    Start("BGFile=None\n");
    // The first four buttons of the strip (the document buttons' faces follow the books).
    const std::vector<int> restored = {1330, 1374, 1349, 1342};
    const std::vector<int> grown = {1467, 1455, 1447, 1443};
    ASSERT_TRUE(HandOver(plain));
    ASSERT_TRUE(WaitFor([&] { return BarOnFrame("Page toolbar", g) && BarOnFrame("View-mode toolbar", g); }, 20000))
        << BarOnFrame("Page toolbar", g).message() << " " << BarOnFrame("View-mode toolbar", g).message() << "\n"
        << ReadFile(out);
    // The book's opening zoom applies its window state as it goes; the bar is dragged once it
    // has ended, so that no move of the frame comes in the middle of the drag.
    ASSERT_TRUE(WaitFor([&] { return !LinesWith(ReadFile(out), "opening zoom done").empty(); }, 20000)) << ReadFile(out);
    const Geometry pageBar = WindowGeometry(VisibleWindow("Page toolbar"));
    // The user drags the view-mode toolbar up by its handle: it follows the frame from there.
    const Geometry viewBarFirst = WindowGeometry(VisibleWindow("View-mode toolbar"));
    const int hx = viewBarFirst.x + 6, hy = viewBarFirst.y + viewBarFirst.h / 2;
    // The pauses pace the drag as a hand does.
    Xdo({"mousemove", hx, hy, "mousedown", 1});
    Wait(300);
    Xdo({"mousemove", hx - 20, hy - 50});
    Wait(200);
    Xdo({"mousemove", hx - 40, hy - 120, "mouseup", 1});
    ASSERT_TRUE(WaitFor([&] { return WindowGeometry(VisibleWindow("View-mode toolbar")).y == viewBarFirst.y - 120; },
                        15000))
        << WindowGeometry(VisibleWindow("View-mode toolbar"));
    const Geometry viewBar = WindowGeometry(VisibleWindow("View-mode toolbar"));
    const Geometry screen {0, 0, 1280, 900};
    const int pageFromFoot = g.y + g.h - pageBar.y;
    // Every book's view ends its opening zoom once; the books are counted so that a zoom
    // still ending in the book before is not taken for the new one's.
    size_t books = 1;

    struct Step {
        const char* what;
        std::string book;
        int back;  // the command that shrinks the frame again
    } steps[] = {{"filling the screen", fill, 1143}, {"full screen", full, 32791}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The book's opening zoom applies its window state at every step: the frame is
        // shrunk back once it has ended, as a reader would.
        ASSERT_TRUE(HandOver(step.book));
        ++books;
        ASSERT_TRUE(WaitFor([&] { return LinesWith(ReadFile(out), "opening zoom done").size() >= books; }, 20000))
            << ReadFile(out);
        ASSERT_TRUE(WaitFor([&] { return WindowGeometry(window) == screen; }, 20000)) << WindowGeometry(window);
        EXPECT_TRUE(WaitFor([&] { return BarOnFrame("Page toolbar", screen) && BarOnFrame("View-mode toolbar", screen); },
                            10000))
            << BarOnFrame("Page toolbar", screen).message() << " " << BarOnFrame("View-mode toolbar", screen).message();
        EXPECT_TRUE(WaitFor([&] { return screen.h - WindowGeometry(VisibleWindow("Page toolbar")).y == pageFromFoot; },
                            10000))
            << "the page toolbar keeps its place at the frame's foot: " << WindowGeometry(VisibleWindow("Page toolbar"));
        // The caption strip stands on the frame at the screen's corner, not under it.
        EXPECT_TRUE(WaitForCaptionStrip(0, 0, grown)) << "the caption buttons are hidden under the frame";
        ASSERT_TRUE(SendCommand(step.back));
        ASSERT_TRUE(WaitFor([&] { return WindowGeometry(window) == g; }, 10000)) << WindowGeometry(window) << "\n" << ReadFile(out);
        EXPECT_TRUE(WaitForCaptionStrip(g.x - kCaptionW, g.y, restored));
        EXPECT_TRUE(WaitFor([&] {
            return WindowGeometry(VisibleWindow("Page toolbar")) == pageBar &&
                   WindowGeometry(VisibleWindow("View-mode toolbar")) == viewBar;
        }, 10000)) << "back where they stood (" << pageBar << " " << viewBar << "): "
                   << WindowGeometry(VisibleWindow("Page toolbar")) << " "
                   << WindowGeometry(VisibleWindow("View-mode toolbar")) << "\n"
                   << ReadFile(out);
    }
}

// Asked to start the updater, the reader starts the one of the installation its install
// record names (not one beside the program) with its one quoted argument, and closes.
TEST_F(Frame, StartsTheInstalledUpdaterThenCloses) {
    const std::string folder = Env("QUORVANE_STATE_DIR") + "/installed";
    const std::string install = Env("QUORVANE_STATE_DIR") + "/install-record";
    std::system(("rm -rf '" + folder + "' '" + install + "'").c_str());
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(install.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((install + "/bin").c_str(), 0755), 0);
    const std::string bin = Env("QUORVANE_BIN_DIR");
    // A copy of the program (its folder is where it runs from) beside its libraries and
    // language folders.
    ASSERT_EQ(std::system(("cp '" + bin + "/QuorvaneReader' '" + folder + "/'").c_str()), 0);
    if (DIR* dir = opendir(bin.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == "QuorvaneReader" || name == "Updater") continue;
            ASSERT_EQ(symlink((bin + "/" + name).c_str(), (folder + "/" + name).c_str()), 0) << name;
        }
        closedir(dir);
    }
    const std::string args = Env("QUORVANE_STATE_DIR") + "/updater-args";
    const std::string beside = Env("QUORVANE_STATE_DIR") + "/beside-args";
    std::remove(args.c_str());
    std::remove(beside.c_str());
    const auto writeUpdater = [](const std::string& path, const std::string& into) {
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << into << ".tmp'\nmv '" << into << ".tmp' '"
                            << into << "'\n";
        return chmod(path.c_str(), 0755) == 0;
    };
    ASSERT_TRUE(writeUpdater(folder + "/Updater", beside));
    ASSERT_TRUE(writeUpdater(install + "/bin/Updater", args));
    std::ofstream(install + "/bin/Ambrolinth") << "launcher";
    ASSERT_TRUE(WriteInstallRecord(Product::Reader, install, install + "/data"));
    program = folder + "/QuorvaneReader";
    // The countdown runs to 0 first (its steps sped up here), then the updater starts; the
    // second time OK cuts it short, with the same end.
    for (const bool cutShort : {false, true}) {
        SCOPED_TRACE(cutShort ? "cut short" : "to the end");
        std::remove(args.c_str());
        std::remove(beside.c_str());
        extraEnv = {cutShort ? "QUORVANE_COUNTDOWN_MS=1000" : "QUORVANE_COUNTDOWN_MS=150"};
        Start();
        platform::ChannelMessage update;
        update.message = 1138;
        // Sent again while a busy reader refuses it.
        ASSERT_TRUE(WaitFor([&] { return platform::MessageChannel::Send(kReaderWindowClass, update, 5000).value_or(0) == 1; }, 30000));
        ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "update countdown: 10"); }, 10000)) << ReadFile(out);
        if (cutShort) {
            std::string id;
            ASSERT_TRUE(WaitFor([&] { return !(id = VisibleWindow("Update")).empty(); }, 10000));
            Xdo({"windowactivate", "--sync", id});
            Xdo({"key", "--clearmodifiers", "Return"});
        }
        ASSERT_TRUE(WaitFor([&] { return !ReadFile(args).empty(); }, 15000)) << ReadFile(out);
        EXPECT_EQ(ReadFile(args), "1\n\"@app=Flatleaf.exe\"\n");
        EXPECT_TRUE(WaitExit()) << "the reader makes way for the update";
        EXPECT_EQ(ReadFile(beside), "") << "the program folder's updater is not the installation's";
        const std::string log = ReadFile(out);
        EXPECT_TRUE(LogHas(log, "update countdown ended (OK)")) << log;
        for (const char* step : {"update countdown: 5\n", "update countdown: 0\n"})
            EXPECT_EQ(LogHas(log, step), !cutShort) << step;
    }
    std::system(("rm -rf '" + folder + "' '" + install + "'").c_str());
}

// A web book whose server goes away: the failed reads show the warning once while the book
// is open and never after it closed.
TEST_F(Frame, WebReadFailureWarnsOnceWhileTheBookIsOpen) {
    kvrfixture::TempDir dir;
    const std::string file = dir.path() + "/web book.kvr";
    ASSERT_EQ(std::system(("'" + Env("QUORVANE_BIN_DIR") + "/kvrfixture' shapes '" + file + "' --pages 40 >/dev/null").c_str()), 0);
    testweb::NginxOptions options;
    options.root = dir.path();
    testweb::NginxServer server(options);
    ASSERT_TRUE(server.running());
    Start("BGFile=None\n", {server.Url("web%20book.kvr")});
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "first page ready"); }, 20000)) << ReadFile(out);
    server.Stop();
    const std::string warning = "MessageBox: The document could not be read from its web server.";
    SendCommand(32787);  // pages far from the ones read
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "oh badbad"); }, 20000)) << ReadFile(out);
    SendCommand(32783);
    SendCommand(32787);
    // The reads those pages asked for have failed once the log stands still.
    WaitForStillFile(out, 2000, 20000);
    EXPECT_EQ(LinesWith(ReadFile(out), warning).size(), 1u) << ReadFile(out);
    ASSERT_TRUE(SendCommand(57602));
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "Close document "); }, 20000)) << ReadFile(out);
    WaitForStillFile(out, 1500, 20000);
    EXPECT_EQ(LinesWith(ReadFile(out), warning).size(), 1u) << "nothing for a closed book";
}

// --- the start-up tip ------------------------------------------------------------------------

// The default view-mode settings with the start-up tip (field 14) on.
constexpr const char* kViewModeWithTip =
    "ViewMode=00000000010000000000000000000000"
    "0A000000000000000000000000000000"
    "BF000000010000000100000001000000"
    "010000000000000001000000CF\n";

// The tip's window among the reader's: the one of its size.
std::string FindWindowOfSize(pid_t pid, int w, int h, Geometry& found) {
    const std::string ids = VisibleWindowsOf(pid);
    size_t from = 0;
    while (from < ids.size()) {
        size_t end = ids.find('\n', from);
        if (end == std::string::npos) end = ids.size();
        const std::string id = ids.substr(from, end - from);
        from = end + 1;
        if (id.empty()) continue;
        const Geometry g = WindowGeometry(id);
        if (g.w == w && g.h == h) {
            found = g;
            return id;
        }
    }
    return {};
}

TEST_F(Frame, TipDragsByItsBodyAndStaysAwayOnceTicked) {
    auto picture = gfx::read_file(Env("QUORVANE_BIN_DIR") + "/Resource2DENG/bitmaps/1486.png");
    ASSERT_TRUE(picture);
    const int w = picture->width() + 36, h = picture->height() + 77;
    Start(kViewModeWithTip);
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "tip shown"); }, 10000));
    Geometry tip;
    std::string id;
    ASSERT_TRUE(WaitFor([&] { return !(id = FindWindowOfSize(reader, w, h, tip)).empty(); }, 10000));
    EXPECT_GE(PictureMatch(Screen(), 1486, tip.x + 5, tip.y + 5), 90) << tip;

    // A drag on the picture moves the box.
    const int px = tip.x + 40, py = tip.y + 40;
    // The pauses pace the drag as a hand does.
    Xdo({"mousemove", px, py, "mousedown", 1});
    Wait(200);
    for (int step = 1; step <= 4; ++step) {
        Xdo({"mousemove", px + 25 * step, py + 15 * step});
        Wait(100);
    }
    Xdo({"mouseup", 1});
    const Geometry moved{tip.x + 100, tip.y + 60, w, h};
    ASSERT_TRUE(WaitFor([&] { return WindowGeometry(id) == moved; }, 5000)) << WindowGeometry(id);
    EXPECT_TRUE(WaitFor([&] { return PictureMatch(Screen(), 1486, moved.x + 5, moved.y + 5) >= 90; }, 10000));

    // Tick "do not show again" and press OK (the box sits left, OK ends at x 360, both in
    // the band under the picture).
    const int band = moved.y + picture->height() + 24;
    Click(moved.x + 35, band);
    Click(moved.x + 340, band);
    ASSERT_TRUE(WaitFor([&] { return VisibleWindowsOf(reader).find(id) == std::string::npos; }, 5000)) << "OK hides the tip";
    ASSERT_TRUE(SendCommand(57665));
    ASSERT_TRUE(WaitExit()) << ReadFile(out);
    const auto lines = LinesWith(ReadFile(ini), "ViewMode=");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(std::string("ViewMode=").size() + 14 * 8, 8), "00000000") << "field 14 cleared";

    // The next start keeps the tip away.
    writeIni = false;
    Start();
    WaitForIdleReader();
    EXPECT_FALSE(LogHas(ReadFile(out), "tip shown"));
    Geometry none;
    EXPECT_TRUE(FindWindowOfSize(reader, w, h, none).empty());
}

// A first start (the tip on) with a book that is not there: the box saying so comes first
// and the tip, stacked over the frame, only once the box is answered; a tip over the box would
// hold the reader in its modal loop with nothing to answer (the tip's own OK dead). After the
// box the tip answers, and a signal still ends the reader.
TEST_F(Frame, AMissingBookAtAFirstStartShowsItsBoxBeforeTheTip) {
    auto picture = gfx::read_file(Env("QUORVANE_BIN_DIR") + "/Resource2DENG/bitmaps/1486.png");
    ASSERT_TRUE(picture);
    const int w = picture->width() + 36, h = picture->height() + 77;
    const std::string missing = Env("QUORVANE_STATE_DIR") + "/first-missing.kvr";
    std::ofstream(ini) << "[Flatleaf]\nStartX=200\nStartY=100\nWidth=1000\nHeight=700\nBGFile=None\n"
                       << kViewModeWithTip;
    out = Env("QUORVANE_STATE_DIR") + "/frame-reader.out";
    reader = Spawn({Env("QUORVANE_BIN_DIR") + "/QuorvaneReader", "quorvanereader", missing}, out,
                   {"DISPLAY=" + g_display, "GDK_BACKEND=x11", "QUORVANE_NO_MODAL=0", "QUORVANE_DEBUG_OUTPUT=1"});
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "MessageBox: The document \"" + missing); }, 30000))
        << ReadFile(out);
    std::string boxId;
    ASSERT_TRUE(WaitFor([&] {
        for (const std::string& id : Words(VisibleWindowsOf(reader)))
            if (Shell("xprop -id " + id + " _NET_WM_STATE").find("_NET_WM_STATE_MODAL") != std::string::npos) {
                boxId = id;
                return true;
            }
        return false;
    }, 10000)) << "no box on the screen";
    EXPECT_FALSE(LogHas(ReadFile(out), "tip shown")) << "the tip came while the box waits";

    // The box goes with its OK (the key goes to it, as it has the focus); then the tip's OK
    // hides the tip.
    Xdo({"windowactivate", "--sync", boxId});
    wintest::RunTool(Words("xdotool key --clearmodifiers Return"), g_display);
    ASSERT_TRUE(WaitFor([&] { return VisibleWindowsOf(reader).find(boxId) == std::string::npos; }, 10000));
    ASSERT_TRUE(WaitFor([&] { return LogHas(ReadFile(out), "tip shown"); }, 10000)) << ReadFile(out);
    Geometry tip;
    std::string tipId;
    ASSERT_TRUE(WaitFor([&] { return !(tipId = FindWindowOfSize(reader, w, h, tip)).empty(); }, 10000));
    // The box's loop has ended once the reader answers again.
    WaitForIdleReader();
    Click(tip.x + 340, tip.y + picture->height() + 24);
    EXPECT_TRUE(WaitFor([&] { return VisibleWindowsOf(reader).find(tipId) == std::string::npos; }, 10000))
        << "the tip's OK does nothing";
    ASSERT_GT(reader, 0);
    ASSERT_EQ(kill(reader, SIGTERM), 0);
    EXPECT_TRUE(WaitExit()) << ReadFile(out);
}

}  // namespace
