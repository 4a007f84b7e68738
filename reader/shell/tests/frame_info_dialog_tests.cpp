// The document information sheet, the notices, the information topics and the zoom dialog
// opened by the frame on a real book, on a book from a web server and without a book, over
// three starts that share one vs.ini: the notice popup's box stops it at the next start, the
// notice before the switch to the 3D reader stops for good. xdotool plays the user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/testweb/nginx_server.h"

namespace {

using namespace frametest;
using kvrfixture::Env;
using kvrfixture::ReadFile;

// The reader's default view-mode settings with the notice popup (field 13) on and the
// start-up tip off.
constexpr const char* kViewModeWithNotice =
    "ViewMode=00000000010000000000000000000000"
    "0A000000000000000000000000000000"
    "BF000000010000000100000001000000"
    "010000000100000000000000CF\n";

// Field `n` of the ViewMode line of a vs.ini; -1 when there is none.
int ViewModeField(const std::string& ini, int n) {
    const size_t at = ini.find("ViewMode=");
    if (at == std::string::npos || ini.size() < at + 9 + 8 * (n + 1)) return -1;
    const std::string hex = ini.substr(at + 9 + 8 * n, 8);
    int value = 0;
    for (int i = 3; i >= 0; --i) value = value * 256 + std::stoi(hex.substr(2 * i, 2), nullptr, 16);
    return value;
}

std::string Grouped(long long n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// "x,y WxH" after `key` in a log line, as numbers.
std::vector<int> Numbers(const std::string& line, const std::string& key) {
    std::vector<int> out;
    const size_t at = line.find(key);
    if (at == std::string::npos) return out;
    const char* p = line.c_str() + at + key.size();
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        out.push_back(static_cast<int>(std::strtol(p, &end, 10)));
        p = end + 1;  // past ",", " " or "x"
    }
    return out;
}

class FrameInfoDialogs : public FrameWithBook {
protected:
    std::string WaitWindow(const std::string& title) {
        std::string id;
        EXPECT_TRUE(WaitFor([&] { return !(id = VisibleWindow(title)).empty(); }, 10000)) << title << "\n" << ReadFile(out);
        return id;
    }
    void KeysTo(const std::string& title, const std::string& keys) {
        const std::string id = WaitWindow(title);
        if (id.empty()) return;
        Xdo({"windowactivate", "--sync", id});
        WaitFor([&] { return Shell("xdotool getwindowfocus") == id + "\n"; }, 5000);
        wintest::RunTool(Words("xdotool key --clearmodifiers --delay 60", keys), g_display);
        WaitForReaderAnswer();  // the keys were taken
    }
    bool Logged(const std::string& what, int ms = 10000) {
        return WaitFor([&] { return ReadFile(out).find(what) != std::string::npos; }, ms);
    }
    // The General page's texts, read back from its controls, by control id.
    std::string InfoText(int control) {
        const auto lines = LinesWith(ReadFile(out), "document information " + std::to_string(control) + ": ");
        if (lines.empty()) return "?";
        const std::string& line = lines.back();
        return line.substr(line.find(": ", line.find("document information")) + 2);
    }
    // Red pixels of the warning inside the window.
    int RedPixels(const std::string& id) {
        const Geometry d = WindowGeometry(id);
        const gfx::Image shot = Screen();
        int red = 0;
        for (int y = d.y; y < d.y + d.h; ++y)
            for (int x = d.x; x < d.x + d.w; ++x)
                if (Close(At(shot, x, y), 0xFF0000, 60)) ++red;
        return red;
    }
    // Waits for the notice popup and gives its place and its controls' places (popup x, y,
    // w, h, then box and OK, each x, y, w, h relative to it).
    std::vector<int> NoticePopup() {
        std::vector<int> all;
        EXPECT_TRUE(Logged("notice popup shown")) << ReadFile(out);
        const auto lines = LinesWith(ReadFile(out), "notice popup at ");
        if (lines.empty()) return all;
        for (const char* key : {"notice popup at ", ", box ", ", OK "}) {
            const std::vector<int> n = Numbers(lines.back(), key);
            all.insert(all.end(), n.begin(), n.end());
        }
        return all;
    }
    void Exit() {
        ASSERT_TRUE(SendCommand(57665));
        ASSERT_TRUE(WaitExit()) << ReadFile(out);
    }
};

}  // namespace

TEST_F(FrameInfoDialogs, InformationNoticesTopicsAndZoomOverThreeStarts) {
    kvrfixture::TempDir web;
    // --- a book on the disk, the notice popup asked for --------------------------------------
    book = Env("QUORVANE_STATE_DIR") + "/Shore Birds.kvr";
    ASSERT_TRUE(MakeBook(book, "variant dublin_core"));
    Start(std::string(kViewModeWithNotice) + "BGFile=None\n", {book});

    // The popup stands on the frame's bottom-left corner, showing its picture, also once the
    // window manager has put the frame in its place after the popup showed.
    std::vector<int> popup;
    EXPECT_TRUE(WaitFor([&] {
        popup = NoticePopup();
        return popup.size() == 12u && popup[0] == g.x && popup[1] + popup[3] == g.y + g.h;
    }, 10000)) << ReadFile(out);
    ASSERT_EQ(popup.size(), 12u) << ReadFile(out);
    EXPECT_EQ(popup[0], g.x);
    EXPECT_EQ(popup[1] + popup[3], g.y + g.h) << "its bottom on the frame's bottom";
    // It follows the frame when the frame moves.
    ASSERT_TRUE(Xdo({"windowmove", "--sync", window, g.x + 40, g.y + 30}));
    EXPECT_TRUE(WaitFor([&] {
        popup = NoticePopup();
        return popup.size() == 12u && popup[0] == g.x + 40 && popup[1] + popup[3] == g.y + 30 + g.h;
    }, 10000)) << "the popup stayed where the frame was";
    ASSERT_TRUE(Xdo({"windowmove", "--sync", window, g.x, g.y}));
    ASSERT_TRUE(WaitFor([&] {
        popup = NoticePopup();
        return WindowGeometry(window) == g && popup.size() == 12u && popup[0] == g.x && popup[1] + popup[3] == g.y + g.h;
    }, 10000)) << WindowGeometry(window);
    EXPECT_EQ(popup[2], 360) << "as wide as its picture";
    EXPECT_EQ(popup[5], 150 + 6) << "the box 6 pixels under the picture";
    EXPECT_EQ(popup[8], popup[4] + popup[6] + 10) << "OK 10 pixels right of the box";
    EXPECT_EQ(popup[9], popup[5] - 3) << "and 3 pixels higher";
    EXPECT_EQ(popup[3], popup[9] + popup[11] + 35);
    EXPECT_TRUE(WaitFor([&] { return PictureMatch(Screen(), 1403, g.x, g.y + g.h - popup[3]) >= 95; }, 10000))
        << "the picture at " << g.x << "," << g.y + g.h - popup[3] << ": "
        << PictureMatch(Screen(), 1403, g.x, g.y + g.h - popup[3]) << "%";
    const gfx::Image shot = Screen();
    for (const auto& [dx, dy] : {std::pair {0, 0}, {359, 0}, {0, 149}, {359, 149}})
        EXPECT_TRUE(Close(At(shot, g.x + dx, g.y + g.h - popup[3] + dy), 0x1E3C78, 8)) << "corner " << dx << "," << dy;
    // The notice before the switch to the 3D reader opens with its box ticked; Escape
    // cancels the switch.
    ASSERT_TRUE(SendCommand(32771));
    KeysTo("Switch to the 3D reader", "Escape");
    ASSERT_TRUE(Logged("the switch to the 3D reader was cancelled at its notice")) << ReadFile(out);
    EXPECT_TRUE(Logged("the notice before the switch shows, its box ticked"));

    // The information sheet of the book: its name, the Dublin Core texts (the second title),
    // its folder, size, pages, times, version and page size.
    ASSERT_TRUE(SendCommand(32814));
    ASSERT_TRUE(Logged("document information 1065: ")) << ReadFile(out);
    struct stat st {};
    ASSERT_EQ(stat(book.c_str(), &st), 0);
    const struct {
        int control;
        std::string text;
    } local[] = {{1057, "Shore Birds.kvr"},
                 {1054, "Shore Birds"},
                 {1055, "Ada Quill"},
                 {1044, "Birds of the coast"},
                 {1056, "urn:isbn:0-000-00000-0"},
                 {1058, Env("QUORVANE_STATE_DIR") + "/"},
                 {1060, "3"},
                 {1065, "48 x 64 Pixels"}};
    for (const auto& e : local) EXPECT_EQ(InfoText(e.control), e.text) << e.control;
    EXPECT_NE(InfoText(1059).find("(" + Grouped(st.st_size) + " bytes)"), std::string::npos) << InfoText(1059);
    EXPECT_NE(InfoText(1059).find("KB"), std::string::npos) << InfoText(1059);
    char year[8];
    std::strftime(year, sizeof year, "%Y", std::localtime(&st.st_mtime));
    EXPECT_NE(InfoText(1062).find(year), std::string::npos) << "the last write, in the locale's format: " << InfoText(1062);
    EXPECT_NE(InfoText(1061), "?");
    const std::string version = InfoText(1064);
    EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << version;
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 3) << version;
    // The metadata page's tree, read back from it in its order.
    ASSERT_TRUE(Logged("metadata tree: 8 items")) << ReadFile(out);
    // The items are logged after their count.
    EXPECT_TRUE(WaitFor([&] { return LinesWith(ReadFile(out), "metadata item: ").size() >= 8; }, 5000)) << ReadFile(out);
    std::string tree;
    for (const std::string& line : LinesWith(ReadFile(out), "metadata item: ")) tree += line.substr(line.find("metadata item: ") + 15) + "\n";
    EXPECT_EQ(tree,
              "0 dc-metadata|\n1 dc:title|Draft title\n1 dc:creator|Ada Quill\n1 dc:subject|Birds of the coast\n"
              "1 dc:identifier|urn:isbn:0-000-00000-0\n1 dc:title|Shore Birds\n0 x-metadata|\n1 price|12\n");
    KeysTo("Document Information", "Escape");

    // The information topics: the first at opening, the second by its radio button.
    ASSERT_TRUE(SendCommand(32819));
    ASSERT_TRUE(Logged("information topic 0: Reading books")) << ReadFile(out);
    KeysTo("Information", "alt+a");
    EXPECT_TRUE(Logged("information topic 1: Annotations")) << ReadFile(out);
    KeysTo("Information", "alt+r");
    EXPECT_EQ(LinesWith(ReadFile(out), "information topic 0: Reading books").size(), 2u);
    KeysTo("Information", "Escape");
    EXPECT_TRUE(WaitFor([] { return VisibleWindow("Information").empty(); }, 5000));

    // Zoom: letters and Tab never reach the edit; 0 shows the red warning and the dialog
    // stays; 150 zooms the page view to 1.5 and the zoom box follows.
    ASSERT_TRUE(SendCommand(32800));
    const std::string zoom = WaitWindow("Zoom");
    WaitForStillScreen();  // the dialog is drawn
    EXPECT_EQ(RedPixels(zoom), 0) << "no warning at first";
    KeysTo("Zoom", "a Tab 0 Return");
    ASSERT_TRUE(Logged("zoom dialog: \"0\" refused")) << ReadFile(out);
    EXPECT_TRUE(Logged("zoom dialog: key 65 kept from the edit"));
    EXPECT_TRUE(Logged("zoom dialog: key 9 kept from the edit"));
    EXPECT_TRUE(WaitFor([&] { return RedPixels(zoom) >= 10; }, 5000)) << "the red warning shows";
    EXPECT_FALSE(VisibleWindow("Zoom").empty()) << "the dialog stays";
    KeysTo("Zoom", "1 5 0 Return");
    ASSERT_TRUE(Logged("zoom dialog: 1.50 taken by the page view (zoom 1.50)")) << ReadFile(out);
    std::string after;
    EXPECT_TRUE(WaitFor([&] {
        const auto lines = LinesWith(ReadFile(out), "after command 32800:");
        return !lines.empty() && Field(after = lines.back(), "zoom").rfind("150", 0) == 0;
    }, 5000)) << after;

    // OK without the popup's box keeps it for the next start.
    popup = NoticePopup();
    Click(g.x + popup[8] + popup[10] / 2, g.y + g.h - popup[3] + popup[9] + popup[11] / 2);
    ASSERT_TRUE(Logged("notice popup closed")) << ReadFile(out);
    Exit();
    EXPECT_EQ(ViewModeField(ReadFile(ini), 13), 1) << ReadFile(ini);

    // --- the book from a web server, the same settings ----------------------------------------
    ASSERT_TRUE(MakeBook(web.path() + "/web book.kvr", "variant dublin_core"));
    ASSERT_EQ(stat((web.path() + "/web book.kvr").c_str(), &st), 0);
    testweb::NginxOptions options;
    options.root = web.path();
    testweb::NginxServer server(options);
    ASSERT_TRUE(server.running());
    writeIni = false;
    Start("", {server.Url("web%20book.kvr")});
    popup = NoticePopup();
    ASSERT_EQ(popup.size(), 12u);
    // The box ticked, then OK: no popup at the next start.
    const int popupTop = g.y + g.h - popup[3];
    Click(g.x + popup[4] + 8, popupTop + popup[5] + popup[7] / 2);
    Click(g.x + popup[8] + popup[10] / 2, popupTop + popup[9] + popup[11] / 2);
    ASSERT_TRUE(Logged("notice popup: not shown at later starts")) << ReadFile(out);

    ASSERT_TRUE(SendCommand(32814));
    ASSERT_TRUE(Logged("document information 1065: ")) << ReadFile(out);
    EXPECT_EQ(InfoText(1057), "web%20book.kvr");
    EXPECT_EQ(InfoText(1058), "On the web");
    EXPECT_NE(InfoText(1059).find("(" + Grouped(st.st_size) + " bytes)"), std::string::npos) << InfoText(1059);
    EXPECT_EQ(InfoText(1054), "Shore Birds");
    KeysTo("Document Information", "Escape");

    // The notice before the switch opens with its box ticked: a plain OK stops it for good.
    ASSERT_TRUE(SendCommand(32771));
    KeysTo("Switch to the 3D reader", "Return");
    ASSERT_TRUE(Logged("the notice before the switch is not shown again")) << ReadFile(out);
    Exit();
    EXPECT_EQ(ViewModeField(ReadFile(ini), 13), 0) << ReadFile(ini);
    EXPECT_NE(ReadFile(ini).find("ToggleDlg=0"), std::string::npos) << ReadFile(ini);
    server.Stop();

    // --- no book, no popup ------------------------------------------------------------------------
    Start();
    WaitForIdleReader();
    EXPECT_EQ(ReadFile(out).find("notice popup shown"), std::string::npos) << "the box stopped it";
    ASSERT_TRUE(SendCommand(32814));
    ASSERT_TRUE(Logged("document information 1065: ")) << ReadFile(out);
    for (int control : {1057, 1054, 1055, 1044, 1056, 1058, 1059, 1060, 1061, 1062, 1064, 1065})
        EXPECT_EQ(InfoText(control), "unknown") << control;
    EXPECT_TRUE(Logged("metadata tree: 0 items"));
    KeysTo("Document Information", "Escape");
    // The switch goes on without its notice (and stops at the 3D reader's missing programs).
    ASSERT_TRUE(SendCommand(32771));
    WaitForIdleReader();
    EXPECT_EQ(ReadFile(out).find("the notice before the switch shows"), std::string::npos);
    Exit();
}
