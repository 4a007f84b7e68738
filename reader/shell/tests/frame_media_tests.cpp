// A book's movie, QuickTime movie, 3D model and sound played by the reader itself, on its own
// display with a window manager: each player's popup over its item and above the frame after a
// click on the frame, Esc out of the movie's, QuickTime's and the 3D viewer's full screen with
// the floating bars above the frame again (stacking order read from the X server), the model
// drawn after full screen, QuickTime's first frame over its whole item, and the sound item's
// button at the smallest zoom. Where each player stands comes from the reader's state line;
// screenshots are checked by pixel probes.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "players/model3d/tests/model_fixtures.h"
#include "players/model3d/viewer_overlay.h"
#include "players/movie/bar_rules.h"
#include "players/quicktime/qt_rules.h"
#include "players/window/fit_rule.h"
#include "reader/shell/tests/frame_harness.h"
#include "testing/kvrfixture/book.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/kvrfixture/djvu_page.h"
#include "testing/kvrfixture/test_env.h"
#include "testing/kvrfixture/writer.h"

namespace {

using namespace frametest;
using kvrfixture::Env;
using kvrfixture::ReadFile;

constexpr int kCmdNextPage = 32785, kCmdSingle = 32772, kCmdFitPage = 32797, kCmdZoomOut = 32799, kCmdHand = 32810;
constexpr uint32_t kGreen = 0x00FF00, kRed = 0xFF0000, kClear3D = 0xCCC8B8;

// Runs a pipeline description to its end; empty on success, else why not.
std::string Encode(const std::string& description) {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        std::string why = error ? error->message : "no pipeline";
        if (error) g_error_free(error);
        return why;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    std::string why = !msg ? "no end in 60 s" : GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR ? "encoder error" : "";
    if (msg) gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return why;
}

kvrfixture::Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return kvrfixture::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

kvrfixture::MediaItem Item(const char16_t* name, int page, int height, kvrfixture::Bytes bytes) {
    kvrfixture::MediaItem m;
    m.name = name;
    m.page = static_cast<int16_t>(page);
    m.x = 40;
    m.y = 60;
    m.width = 200;
    m.height = static_cast<int16_t>(height);
    m.bytes = std::move(bytes);
    return m;
}

// The book all the cases read, made once: a green AVI movie on page 1, a red QuickTime movie on
// page 2, a grey cube on page 3 and a sound item lower than the bar on page 4; two empty pages
// after them.
const std::string& MediaBook() {
    static kvrfixture::TempDir dir;
    static std::string path;
    if (!path.empty()) return path;
    const std::string green = dir.path() + "/green.avi", red = dir.path() + "/red.mov", tone = dir.path() + "/tone.wav";
    const std::string why =
        Encode("videotestsrc num-buffers=300 pattern=solid-color foreground-color=0xff00ff00 ! "
               "video/x-raw,width=320,height=240,framerate=5/1 ! jpegenc quality=95 ! avimux ! filesink location=\"" +
               green + "\"") +
        Encode("videotestsrc num-buffers=100 pattern=solid-color foreground-color=0xffff0000 ! "
               "video/x-raw,width=320,height=240,framerate=5/1 ! jpegenc quality=95 ! qtmux ! filesink location=\"" +
               red + "\"") +
        Encode("audiotestsrc num-buffers=400 ! audio/x-raw,rate=22050,channels=1 ! wavenc ! filesink location=\"" +
               tone + "\"");
    if (!why.empty()) {
        ADD_FAILURE() << why;
        return path;
    }
    kvrfixture::Book book;
    kvrfixture::Page page;
    page.djvu = kvrfixture::MakeDjvuPage(300, 400, kvrfixture::PageKind::kColour, 7);
    page.thumbnail = kvrfixture::MakeDjvuPage(75, 100, kvrfixture::PageKind::kColour, 7);
    page.width = 300;
    page.height = 400;
    book.pages.assign(6, page);
    book.default_view.present = 1;
    book.default_view.flags = 3;  // single page, fit page
    const std::string cube = model3d_test::GreyCube(30.0f);
    book.media = {Item(u"green.avi", 0, 150, ReadAll(green)), Item(u"red.mov", 1, 150, ReadAll(red)),
                  Item(u"cube.x", 2, 150, kvrfixture::Bytes(cube.begin(), cube.end())),
                  Item(u"tone.wav", 3, 16, ReadAll(tone))};
    const kvrfixture::Bytes bytes = kvrfixture::WriteKvr(book);
    const std::string written = dir.path() + "/media.kvr";
    std::ofstream(written, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    path = written;
    return path;
}

// One player as the reader's state line gives it.
struct Player {
    int left = 0, top = 0, right = 0, bottom = 0;
    std::string flags;  // s shown, p popped up, f full screen
    int position = -1;  // a movie's, 0..1000
    bool Shown() const { return flags.find('s') != std::string::npos; }
    bool Has(char flag) const { return flags.find(flag) != std::string::npos; }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// The "media=" field: item number to player.
std::map<int, Player> Players(const std::string& line) {
    std::map<int, Player> out;
    const std::string field = Field(line, "media");
    std::istringstream in(field);
    for (std::string entry; std::getline(in, entry, ';');) {
        Player p;
        int index = -1;
        char flags[8] = {};
        if (std::sscanf(entry.c_str(), "%d:%d,%d,%d,%d:%7[spf]:%d", &index, &p.left, &p.top, &p.right, &p.bottom, flags,
                        &p.position) == 7 ||
            std::sscanf(entry.c_str(), "%d:%d,%d,%d,%d::%d", &index, &p.left, &p.top, &p.right, &p.bottom, &p.position) == 6) {
            p.flags = flags;
            out[index] = p;
        }
    }
    return out;
}

// How many probes of a grid over the rectangle show `colour`, and how many there were.
std::pair<int, int> CountNear(const gfx::Image& shot, int left, int top, int right, int bottom, uint32_t colour,
                              int tolerance) {
    int n = 0, all = 0;
    for (int y = top + 4; y < bottom - 4; y += 6)
        for (int x = left + 4; x < right - 4; x += 6, ++all)
            if (Close(At(shot, x, y), colour, tolerance)) ++n;
    return {n, all};
}

class FrameMedia : public FrameWithBook {
protected:
    void SetUp() override {
        FrameWithBook::SetUp();
        ASSERT_FALSE(MediaBook().empty());
    }

    // Starts the reader on the media book in the single page at fit-page zoom.
    void StartOnBook() {
        book = Env("QUORVANE_STATE_DIR") + "/media.kvr";
        std::ifstream in(MediaBook(), std::ios::binary);
        std::ofstream(book, std::ios::binary | std::ios::trunc) << in.rdbuf();
        Start("BGFile=None\n", {book});
        ASSERT_TRUE(WaitFor([this] { return Field(Command(kCmdHand), "viewslot") == "0"; }, 15000)) << ReadFile(out);
        Command(kCmdSingle);
        Command(kCmdFitPage);
    }

    // Waits (bounded) until item `index` has a shown player on the page; its place.
    ::testing::AssertionResult ShownOnPage(int index, Player& player, int ms = 60000) {
        std::string line;
        if (WaitFor([&] {
                line = Command(kCmdHand);
                auto players = Players(line);
                auto it = players.find(index);
                if (it == players.end() || !it->second.Shown() || it->second.Has('p') || it->second.Has('f')) return false;
                player = it->second;
                return player.Width() > 0 && player.Height() > 0;
            }, ms))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "item " << index << " has no player shown on the page: " << line;
    }

    // Turns page by page with the next-page command until the page toolbar shows page `index`
    // (0-based) of the six.
    void TurnTo(int index) {
        const std::string want = std::to_string(index + 1) + "/6";
        std::string page = Field(Command(kCmdHand), "page");
        for (int i = 0; i < 8 && page != want; ++i) page = Field(Command(kCmdNextPage), "page");
        ASSERT_EQ(page, want);
    }

    // The shown window of the reader that covers the whole screen; empty when none does.
    std::string FullScreenWindow() {
        for (const std::string& id : Words(VisibleWindowsOf(reader))) {
            const Geometry w = WindowGeometry(id);
            if (w.x <= 0 && w.y <= 0 && w.w >= 1280 && w.h >= 900) return id;
        }
        return {};
    }

    // The shown window of the reader whose title starts with `prefix`; empty when none does.
    std::string WindowTitled(const std::string& prefix) {
        for (const std::string& id : Words(VisibleWindowsOf(reader)))
            if (Shell("xdotool getwindowname " + id).rfind(prefix, 0) == 0) return id;
        return {};
    }

    // Where a window stands among the managed windows, bottom first (-1 when not listed).
    static int StackingPlace(const std::string& id) {
        if (id.empty()) return -1;
        const std::string list = Shell("xprop -root _NET_CLIENT_LIST_STACKING");
        const unsigned long want = std::stoul(id);
        int place = 0;
        for (size_t at = list.find("0x"); at != std::string::npos; at = list.find("0x", at + 2), ++place)
            if (std::stoul(list.substr(at), nullptr, 16) == want) return place;
        return -1;
    }

    // The frame is shown and the floating bars are stacked above it.
    ::testing::AssertionResult BarsAboveFrame() {
        const int frame = StackingPlace(window);
        const int pageBar = StackingPlace(VisibleWindow("Page toolbar"));
        const int viewBar = StackingPlace(VisibleWindow("View-mode toolbar"));
        if (frame >= 0 && pageBar > frame && viewBar > frame) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "frame " << frame << ", page toolbar " << pageBar
                                             << ", view-mode toolbar " << viewBar << " in "
                                             << Shell("xprop -root _NET_CLIENT_LIST_STACKING");
    }

    // The popup titled from `caption` on stands where the item `item` stood, its client area of
    // the item's size (its caption over the item's top), and stays above the frame after a click
    // on the frame beside the page.
    ::testing::AssertionResult PopupOverItemAndAboveFrame(const std::string& caption, const Player& item) {
        std::string popup;
        if (!WaitFor([&] { return !(popup = WindowTitled(caption)).empty(); }, 15000))
            return ::testing::AssertionFailure() << "no popup titled " << caption;
        Geometry client;
        int frameLeft = 0, frameTop = 0;
        const bool placed = WaitFor([&] {
            client = ClientOrigin(popup);
            int left = 0, right = 0, top = 0, bottom = 0;
            const std::string extents = Shell("xprop -id " + popup + " _NET_FRAME_EXTENTS");
            const size_t eq = extents.find('=');
            if (eq == std::string::npos ||
                std::sscanf(extents.c_str() + eq + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom) != 4)
                return false;
            frameLeft = client.x - left;
            frameTop = client.y - top;
            return std::abs(frameLeft - item.left) <= 2 && std::abs(frameTop - item.top) <= 2 &&
                   std::abs(client.w - item.Width()) <= 2 && std::abs(client.h - item.Height()) <= 2;
        }, 10000);
        if (!placed)
            return ::testing::AssertionFailure() << caption << " at " << frameLeft << "," << frameTop << ", client "
                                                 << client << ", not over the item at " << item.left << "," << item.top
                                                 << " " << item.Width() << "x" << item.Height();
        const Geometry frame = ClientOrigin(window);
        Click(frame.x + 20, frame.y + frame.h / 2);
        if (!WaitFor([&] { return StackingPlace(popup) > StackingPlace(window) && StackingPlace(window) >= 0; }, 10000))
            return ::testing::AssertionFailure() << caption << " went under the frame: "
                                                 << Shell("xprop -root _NET_CLIENT_LIST_STACKING");
        return ::testing::AssertionSuccess();
    }

    // Types keys at whichever window has the keyboard now.
    void TypeKeys(const std::string& keys) { wintest::RunTool(Words("xdotool key --clearmodifiers", keys), g_display); }

    // The centre of a control of the movie bar of a player of this size, on the screen.
    static std::pair<int, int> BarControl(const Player& p, movie::BarControl control, bool audioOnly) {
        const movie::BarLayout layout = movie::LayoutBar(0, 0, p.Width(), p.Height(), audioOnly);
        const movie::BarBox& box = layout.box[control];
        return {p.left + box.x + box.width / 2, p.top + box.y + box.height / 2};
    }
};

// The movie: its bar's full-screen button, then Esc, brings the frame back under its bars; its
// detach button opens the popup over the item, and a click on the frame leaves the popup above.
TEST_F(FrameMedia, MovieFullScreenAndPopup) {
    StartOnBook();
    TurnTo(0);
    Player movie;
    ASSERT_TRUE(ShownOnPage(0, movie));
    // Played from its bar's button.
    const auto [px, py] = BarControl(movie, movie::kBarPlay, false);
    Click(px, py);
    ASSERT_TRUE(WaitFor([&] {
        return CountNear(Screen(), movie.left, movie.top, movie.right, movie.bottom - movie::kBarBand, kGreen, 60).first > 10;
    }, 30000)) << "no green movie over " << movie.left << "," << movie.top;
    ASSERT_TRUE(BarsAboveFrame());

    // Full screen from the bar's button; Esc leaves it.
    const auto [fx, fy] = BarControl(movie, movie::kBarFullScreen, false);
    Click(fx, fy);
    std::string full;
    ASSERT_TRUE(WaitFor([&] { return !(full = FullScreenWindow()).empty(); }, 15000)) << ReadFile(out);
    TypeKeys("Escape");
    ASSERT_TRUE(WaitFor([&] { return FullScreenWindow().empty(); }, 15000)) << "Esc left the movie in full screen";
    Player back;
    ASSERT_TRUE(ShownOnPage(0, back, 15000));
    EXPECT_EQ(back.left, movie.left);
    EXPECT_EQ(back.top, movie.top);
    EXPECT_TRUE(WaitFor([&] { return static_cast<bool>(BarsAboveFrame()); }, 10000)) << BarsAboveFrame().message();

    // The popup: over the item, and above the frame after a click on the frame.
    const auto [dx, dy] = BarControl(movie, movie::kBarDetach, false);
    Click(dx, dy);
    EXPECT_TRUE(PopupOverItemAndAboveFrame("Logical page : 1 - Physical page : 1", movie));
}

// The QuickTime movie fills its item from its first frame; its full screen and the 3D viewer's,
// left with Esc, bring the frame back under its bars, and the model is drawn in its item again.
TEST_F(FrameMedia, QuickTimeFillsItsItemAndBothLeaveFullScreenWithEscape) {
    StartOnBook();
    TurnTo(1);
    Player qt;
    ASSERT_TRUE(ShownOnPage(1, qt));
    // The first frame fills the item above the controller: the largest picture of the movie's
    // shape, red to its corners, the controller along the item's foot.
    const players::FittedVideo fit = players::FitVideo(320, 240, qt.Width(), qt.Height() - qt::kBarHeight);
    const int pl = qt.left + fit.x, pt = qt.top + fit.y;
    const int pr = pl + static_cast<int>(fit.width), pb = pt + static_cast<int>(fit.height);
    const int probes[][3] = {{pl + 3, pt + 3, kRed},  {pr - 4, pt + 3, kRed},        {pl + 3, pb - 4, kRed},
                             {pr - 4, pb - 4, kRed},  {qt.left + qt.Width() / 2, qt.bottom - 2, 0xD4D0C8}};
    gfx::Image shot;
    const auto fills = [&] {
        shot = Screen();
        for (const auto& p : probes)
            if (!Close(At(shot, p[0], p[1]), static_cast<uint32_t>(p[2]), 60)) return false;
        return true;
    };
    EXPECT_GE(fit.width, qt.Width() - 30) << "the item's shape is far from the movie's";
    EXPECT_TRUE(WaitFor(fills, 30000)) << "QuickTime's picture does not fill its item at " << qt.left << "," << qt.top
                                       << " " << qt.Width() << "x" << qt.Height() << ": " << std::hex
                                       << At(shot, pl + 3, pt + 3) << " " << At(shot, pr - 4, pt + 3) << " "
                                       << At(shot, pl + 3, pb - 4) << " " << At(shot, pr - 4, pb - 4) << " "
                                       << At(shot, qt.left + qt.Width() / 2, qt.bottom - 2) << std::dec;

    // Full screen from its menu (the right button), left with Esc: the frame is back under its
    // bars.
    const std::string before = VisibleWindowsOf(reader);
    Xdo({"mousemove", qt.left + qt.Width() / 2, qt.top + qt.Height() / 3, "click", 3});
    ASSERT_TRUE(WaitFor([&] { return VisibleWindowsOf(reader) != before; }, 10000)) << "no menu";
    TypeKeys("f");
    ASSERT_TRUE(WaitFor([&] { return !FullScreenWindow().empty(); }, 15000)) << ReadFile(out);
    TypeKeys("Escape");
    ASSERT_TRUE(WaitFor([&] { return FullScreenWindow().empty(); }, 15000)) << "Esc left QuickTime in full screen";
    Player back;
    ASSERT_TRUE(ShownOnPage(1, back, 15000));
    EXPECT_EQ(back.left, qt.left);
    EXPECT_EQ(back.top, qt.top);
    EXPECT_TRUE(WaitFor([&] { return static_cast<bool>(BarsAboveFrame()); }, 10000)) << BarsAboveFrame().message();

    TurnTo(2);
    Player model;
    ASSERT_TRUE(ShownOnPage(2, model));
    // Drawn: the viewer's clear colour under its band, no red of a viewer without 3D.
    const auto drawn = [&] {
        const gfx::Image shot = Screen();
        const auto clear = CountNear(shot, model.left, model.top + model3d::kBandHeight, model.right, model.bottom, kClear3D, 12);
        const auto red = CountNear(shot, model.left, model.top, model.right, model.bottom, kRed, 40);
        return clear.first > clear.second / 4 && red.first == 0;
    };
    ASSERT_TRUE(WaitFor(drawn, 60000)) << "the model is not drawn before full screen";
    ASSERT_TRUE(BarsAboveFrame());

    int fullX = -1;
    for (int x = 0; x < model.Width() && fullX < 0; ++x)
        if (model3d::ActionOf(model3d::HitButton(x, 18, model.Width())) == model3d::OverlayAction::ToggleFullScreen)
            fullX = x + 8;
    ASSERT_GE(fullX, 0) << "no full-screen button at width " << model.Width();
    // The pointer over the band first, so the toolbar shows its buttons.
    Xdo({"mousemove", model.left + model.Width() / 2, model.top + 18});
    Click(model.left + fullX, model.top + 18);
    ASSERT_TRUE(WaitFor([&] { return !FullScreenWindow().empty(); }, 15000)) << ReadFile(out);
    TypeKeys("Escape");
    ASSERT_TRUE(WaitFor([&] { return FullScreenWindow().empty(); }, 15000)) << "Esc left the 3D viewer in full screen";
    ASSERT_TRUE(ShownOnPage(2, back, 15000));
    EXPECT_EQ(back.left, model.left);
    EXPECT_EQ(back.top, model.top);
    EXPECT_TRUE(WaitFor([&] { return static_cast<bool>(BarsAboveFrame()); }, 10000)) << BarsAboveFrame().message();
    EXPECT_TRUE(WaitFor(drawn, 20000)) << "the model is not drawn after full screen";

    // Its popup button: the popup over the item, above the frame after a click on the frame.
    int popupX = -1;
    for (int x = 0; x < model.Width() && popupX < 0; ++x)
        if (model3d::ActionOf(model3d::HitButton(x, 18, model.Width())) == model3d::OverlayAction::TogglePopup)
            popupX = x + 8;
    ASSERT_GE(popupX, 0) << "no popup button at width " << model.Width();
    Xdo({"mousemove", model.left + model.Width() / 2, model.top + 18});
    Click(model.left + popupX, model.top + 18);
    EXPECT_TRUE(PopupOverItemAndAboveFrame("Logical page : 3 - Physical page : 3", model));
}

// QuickTime's popup, from its menu: over the item, and above the frame after a click on it.
TEST_F(FrameMedia, QuickTimePopupStaysAboveTheFrame) {
    StartOnBook();
    TurnTo(1);
    Player qt;
    ASSERT_TRUE(ShownOnPage(1, qt));
    const std::string before = VisibleWindowsOf(reader);
    Xdo({"mousemove", qt.left + qt.Width() / 2, qt.top + qt.Height() / 3, "click", 3});
    ASSERT_TRUE(WaitFor([&] { return VisibleWindowsOf(reader) != before; }, 10000)) << "no menu";
    TypeKeys("d");
    EXPECT_TRUE(PopupOverItemAndAboveFrame("Logical page : 2 - Physical page : 2", qt));
}

// At the book's smallest zoom the sound item, lower than the bar, still has its play button,
// and a click on it starts the sound.
TEST_F(FrameMedia, SoundItemAtTheSmallestZoomPlaysFromItsButton) {
    StartOnBook();
    TurnTo(3);
    Player sound;
    ASSERT_TRUE(ShownOnPage(3, sound));
    // Zoom out until the zoom stays.
    std::string zoom = Field(Command(kCmdHand), "zoom"), last;
    for (int i = 0; i < 40 && zoom != last; ++i) {
        last = zoom;
        zoom = Field(Command(kCmdZoomOut), "zoom");
    }
    ASSERT_EQ(zoom, last) << "the zoom still shrinks";
    Player small;
    ASSERT_TRUE(WaitFor([&] { return ShownOnPage(3, small, 2000) && small.Width() < sound.Width(); }, 30000));
    ASSERT_LT(small.Height(), movie::kBarBand);
    ASSERT_EQ(small.position, 0);
    const movie::BarLayout layout = movie::LayoutBar(0, 0, small.Width(), small.Height(), true);
    ASSERT_TRUE(layout.compact);
    // The button's face is on the screen where the bar puts it.
    const movie::BarBox& play = layout.box[movie::kBarPlay];
    EXPECT_TRUE(WaitFor([&] {
        const gfx::Image shot = Screen();
        auto picture = gfx::read_file(Env("QUORVANE_BIN_DIR") + "/MirovelleU/bitmaps/31036.png");
        if (!picture) return false;
        int total = 0, same = 0;
        for (int y = 0; y < picture->height(); ++y)
            for (int x = 0; x < picture->width(); ++x) {
                const uint32_t p = gfx::rgb_of(picture->pixel(x, y));
                if (p == 0xFF00FF) continue;
                ++total;
                if (Close(p, At(shot, small.left + play.x + x, small.top + play.y + y), 24)) ++same;
            }
        return total > 0 && same * 100 >= total * 80;
    }, 10000)) << "no play button at " << small.left + play.x << "," << small.top + play.y;
    const auto [px, py] = BarControl(small, movie::kBarPlay, true);
    Click(px, py);
    Player playing;
    EXPECT_TRUE(WaitFor([&] {
        const auto players = Players(Command(kCmdHand));
        const auto it = players.find(3);
        return it != players.end() && (playing = it->second).position > 0;
    }, 20000)) << "the sound did not start: " << Command(kCmdHand);
}

}  // namespace
