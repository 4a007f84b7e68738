// The QuickTime player's window on a desktop of its own (Xvfb, 1280 x 1024, with a window
// manager), playing movies made by GStreamer's encoders when the test starts, served from
// files and by nginx on loopback; the pointer and the keys are the user's, through xdotool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/toplevel.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "media_fixtures.h"
#include "platform/log.h"
#include "players/common/player_log.h"
#include "players/media/gst_media_graph.h"
#include "players/quicktime/qt_player.h"
#include "players/quicktime/qt_player_wnd.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/testweb/fault_server.h"
#include "testing/testweb/nginx_server.h"
#include "players/window/tests/stacking_probe.h"
#include "testing/wx_window_test_support.h"
#include "wx_test_app.h"

using movie_test::PumpUntil;
using movie_test::Settle;

namespace {

// The players' texts are read here as the Korean interface shows them: the process takes the
// Korean language library on its first text.
const bool g_korean = setenv("QUORVANE_LANG", "KOR", 1) == 0;

wintest::ManagedDisplay* g_display = nullptr;

class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* bin = std::getenv("QUORVANE_BIN_DIR"))
            setenv("QUORVANE_RESOURCE_DIR", bin, 0);
        g_display = new wintest::ManagedDisplay("1280x1024x24");
        ASSERT_FALSE(g_display->Display().empty()) << g_display->Error();
        setenv("DISPLAY", g_display->Display().c_str(), 1);
        setenv("GDK_BACKEND", "x11", 1);
        ASSERT_TRUE(movie_test::StartWx());
        ASSERT_EQ(InitQT(), 1);
    }
    void TearDown() override {
        ExitQT();
        movie_test::StopWx();
    }
};
[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

bool Xdo(std::initializer_list<wintest::Arg> args) {
    return static_cast<bool>(wintest::RunXdotool(args));
}

std::string ReadLog() {
    std::ifstream in(platform::log::LogPath("quorvane.log"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string MakeMovie(const std::string& path, const std::string& recipe) {
    const std::string error = movie_test::RunPipeline(recipe);
    return error.empty() ? path : std::string();
}

// The time scale of a movie file: the one of its movie header ("mvhd", version 0 or 1).
uint32_t MovieTimeScale(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = bytes.find("mvhd");
    if (at == std::string::npos || at + 32 > bytes.size()) return 0;
    const size_t field = at + 4 + 4 + (bytes[at + 4] == 1 ? 16 : 8);
    uint32_t scale = 0;
    for (size_t i = 0; i < 4; ++i)
        scale = scale << 8 | static_cast<unsigned char>(bytes[field + i]);
    return scale;
}

// Whether keys typed now reach the top-level window `top`: it is the active one and holds the
// focus.
bool TakesKeys(wxWindow* top) {
    auto* window = dynamic_cast<wxTopLevelWindow*>(top);
    wxWindow* focus = wxWindow::FindFocus();
    return window && window->IsActive() && focus && wxGetTopLevelParent(focus) == top;
}

// The labels of a menu, in order.
std::vector<std::string> Labels(const wxMenu& menu) {
    std::vector<std::string> labels;
    for (const wxMenuItem* item : menu.GetMenuItems())
        labels.push_back(item->GetItemLabel().utf8_string());
    return labels;
}

// How many of a grid of probes differ between two shots of the same region.
int Changed(const gfx::Image& a, const gfx::Image& b, int width, int height) {
    int changed = 0;
    for (int y = 4; y < height; y += 8)
        for (int x = 4; x < width; x += 8)
            if (wintest::Distance(wintest::PixelAt(a, x, y), wintest::PixelAt(b, x, y)) > 24)
                ++changed;
    return changed;
}

const std::string kDetach = "페이지에서 분리(&D)";
const std::string kAttach = "페이지에 결합(&D)";
const std::string kFull = "전체화면(&F)";
const std::string kReturn = "돌아가기(&C)";

class QtPlayerWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new kvrfixture::TempDir;
        // 12 s of a moving ball, 10 frames a second, in a movie whose time scale is 600.
        movie = MakeMovie(folder->path() + "/film.mov",
                          "videotestsrc num-buffers=120 pattern=ball ! "
                          "video/x-raw,width=160,height=120,framerate=10/1 ! jpegenc ! "
                          "qtmux movie-timescale=600 trak-timescale=600 ! filesink location=" +
                              folder->path() + "/film.mov");
        soundOnly = MakeMovie(
            folder->path() + "/sound.mov",
            "audiotestsrc num-buffers=20 ! audio/x-raw,format=S16LE,rate=44100,channels=1 ! "
            "qtmux ! filesink location=" +
                folder->path() + "/sound.mov");
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(movie.empty());
        ASSERT_FALSE(soundOnly.empty());
        movie::SetMediaGraphFactory([] {
            movie::MediaGraphOptions options;
            options.audioSink = "fakesink sync=true";
            options.renderTimeoutMs = 3000;
            return movie::CreateGstMediaGraph(options);
        });
        CQTPlayer::SetMenuHandler([this](wxMenu& menu) {
            menus.push_back(Labels(menu));
            return choose;
        });
        CQTPlayer::SetMessageBoxHandler(
            [this](const wxString& text) { boxes.push_back(text.utf8_string()); });
        // The reader's main window with the page view in it.
        main = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(100, 100), wxSize(800, 600));
        view = new wxWindow(main, wxID_ANY);
        view->SetBackgroundColour(*wxWHITE);
        main->Show();
        ASSERT_TRUE(PumpUntil([&] { return wintest::ShownOnDisplay(main); }, 10000));
        unlink(platform::log::LogPath("quorvane.log").c_str());
        WriteLogEntry("test", true);
        player = new CQTPlayer;
        player->SetWindowTitleInfo("Film", 3, 4);
        ASSERT_TRUE(player->Create(view, wxID_ANY, wxPoint(20, 20), wxSize(320, 260)));
        ASSERT_TRUE(Settle());
    }
    void TearDown() override {
        if (player) player->Destroy();
        EXPECT_TRUE(Settle());
        if (main) main->Destroy();
        EXPECT_TRUE(Settle());
        movie::SetMediaGraphFactory(nullptr);
        CQTPlayer::SetMenuHandler(nullptr);
        CQTPlayer::SetMessageBoxHandler(nullptr);
    }
    bool Open(const std::string& name) {
        if (!player->OpenMovie(name)) return false;
        return PumpUntil([&] { return !player->Movie()->IsOpening(); }, 20000) &&
               player->Movie()->IsOpen();
    }
    wxPoint OnPlayer(int x, int y) { return player->ClientToScreen(wxPoint(x, y)); }
    // Right button over the movie; the menu is looked at by the menu handler.
    // A window the window manager has just moved may miss a click: a second one is given then.
    std::vector<std::string> ContextMenu(int chosen) {
        menus.clear();
        choose = chosen;
        for (int attempt = 0; attempt < 2 && menus.empty(); ++attempt) {
            EXPECT_TRUE(Xdo({"mousemove", OnPlayer(40, 40)}));
            EXPECT_TRUE(Settle());
            EXPECT_TRUE(Xdo({"click", 3}));
            PumpUntil([&] { return !menus.empty(); }, 2000);
        }
        // What the choice sets off.
        EXPECT_TRUE(Settle());
        return menus.empty() ? std::vector<std::string>{} : menus.back();
    }
    // The controller's menu button.
    std::vector<std::string> MenuButton(int chosen) {
        menus.clear();
        choose = chosen;
        const wxSize size = player->GetClientSize();
        for (int attempt = 0; attempt < 2 && menus.empty(); ++attempt) {
            EXPECT_TRUE(Xdo({"mousemove", OnPlayer(size.x - 8, size.y - 8)}));
            EXPECT_TRUE(Settle());
            EXPECT_TRUE(Xdo({"click", 1}));
            PumpUntil([&] { return !menus.empty(); }, 2000);
        }
        // What the choice sets off.
        EXPECT_TRUE(Settle());
        return menus.empty() ? std::vector<std::string>{} : menus.back();
    }
    // The picture once the player has painted what the last step set off.
    gfx::Image MovieShot() {
        EXPECT_TRUE(Settle());
        const wxPoint at = OnPlayer(0, 0);
        return wintest::RegionShot(at.x, at.y, 160, 120);
    }

    static inline kvrfixture::TempDir* folder = nullptr;
    static inline std::string movie, soundOnly;
    wxFrame* main = nullptr;
    wxWindow* view = nullptr;
    CQTPlayer* player = nullptr;
    std::vector<std::vector<std::string>> menus;
    std::vector<std::string> boxes;
    int choose = 0;
};

TEST_F(QtPlayerWindow, PlaysWithItsControllerAndMovesBetweenPagePopupAndFullScreen) {
    EXPECT_EQ(player->GetName(), "QTPlayerWnd");
    // Before a movie: nothing happens and the queries answer 0.
    player->Start();
    player->SetMoviePos(5000);
    player->GoToEnd();
    EXPECT_EQ(player->IsPlaying(), 0);
    EXPECT_EQ(player->GetMoviePos(), 0);
    EXPECT_EQ(player->IsPopupMode(), 0);
    EXPECT_EQ(player->IsFullscreen(), 0);

    ASSERT_EQ(MovieTimeScale(movie), 600u);
    ASSERT_TRUE(Open(movie)) << player->Movie()->OpenFailure();
    EXPECT_EQ(player->Movie()->Name(), movie);
    // The controller fills the window from the open on.
    EXPECT_EQ(player->Movie()->GetController().bounds, (qt::QtRect{0, 0, 320, 260}));
    player->SetSize(20, 20, 320, 260);
    player->SetSize(20, 20, 300, 240);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(player->Movie()->GetController().bounds, (qt::QtRect{0, 0, 300, 240}));

    player->SetMoviePos(10000);
    EXPECT_NEAR(player->GetMoviePos(), 10000, 40);
    player->Stop();
    EXPECT_EQ(player->GetMoviePos(), 0);
    EXPECT_EQ(player->IsPlaying(), 0);

    // The controller's play button plays: the picture moves and so does the time.
    const gfx::Image still = MovieShot();
    ASSERT_TRUE(Xdo({"mousemove", OnPlayer(8, 240 - 8)}));
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(Xdo({"click", 1}));
    ASSERT_TRUE(
        PumpUntil([&] { return player->IsPlaying() && player->GetMoviePos() > 700; }, 5000));
    const gfx::Image moving = MovieShot();
    EXPECT_GT(Changed(still, moving, 160, 120), 4);
    ASSERT_TRUE(Xdo({"click", 1}));
    ASSERT_TRUE(PumpUntil([&] { return !player->IsPlaying(); }, 3000));

    // Keys over the player change nothing.
    const long paused = player->GetMoviePos();
    const gfx::Image before = MovieShot();
    for (const char* key : {"space", "Return", "Right", "End", "Escape", "f"})
        ASSERT_TRUE(Xdo({"key", key}));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(player->IsPlaying(), 0);
    EXPECT_EQ(player->GetMoviePos(), paused);
    EXPECT_EQ(Changed(before, MovieShot(), 160, 120), 0);
    EXPECT_EQ(player->IsPopupMode() + player->IsFullscreen(), 0);

    // The right button offers menu 101 with the detach text of the string table.
    EXPECT_EQ(ContextMenu(0), (std::vector<std::string>{kFull, kDetach}));
    // The controller's menu button detaches the player into a top-level window.
    const wxPoint item = player->GetScreenPosition();
    EXPECT_EQ(MenuButton(2), (std::vector<std::string>{kFull, kDetach}));
    ASSERT_TRUE(PumpUntil(
        [&] { return player->PopupFrameWindow() && player->PopupFrameWindow()->IsShown(); }, 3000));
    players::PopupFrame* popup = player->PopupFrameWindow();
    ASSERT_TRUE(PumpUntil([&] { return wintest::ShownOnDisplay(popup); }, 10000));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(player->IsPopupMode(), 1);
    EXPECT_EQ(player->FocusedAfterPopup(), 1);
    EXPECT_EQ(player->GetParent(), popup);
    // Over the item's place on the page.
    EXPECT_EQ(popup->GetPosition(), item);
    EXPECT_EQ(popup->GetTitle().utf8_string(), "논리적 페이지 : 3 - 물리적 페이지 : 4 - Film");
    EXPECT_EQ(ContextMenu(0), (std::vector<std::string>{kFull, kAttach}));
    EXPECT_EQ(MenuButton(0), (std::vector<std::string>{kFull, kAttach}));

    // Full screen from the popup: the popup itself covers the display, and comes back.
    EXPECT_EQ(ContextMenu(40001), (std::vector<std::string>{kFull, kAttach}));
    ASSERT_TRUE(
        PumpUntil([&] { return player->GetScreenRect() == wxRect(0, 0, 1280, 1024); }, 5000))
        << player->GetScreenRect().x << "," << player->GetScreenRect().y << " "
        << player->GetScreenRect().width;
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(popup->IsFullScreen());
    EXPECT_EQ(player->IsFullscreen(), 1);
    EXPECT_TRUE(main->IsShown());
    EXPECT_EQ(ContextMenu(40001), (std::vector<std::string>{kReturn}));
    ASSERT_TRUE(PumpUntil(
        [&] { return popup->GetPosition() == item && !popup->IsFullScreen(); }, 5000));
    EXPECT_EQ(player->IsFullscreen(), 0);
    EXPECT_EQ(player->IsPopupMode(), 1);
    EXPECT_EQ(player->GetParent(), popup);
    EXPECT_TRUE(popup->IsTopLevel());

    // Closing the popup docks the player back on the page, where the host places it.
    popup->Close();
    ASSERT_TRUE(PumpUntil([&] { return player->PopupFrameWindow() == nullptr; }, 3000));
    EXPECT_EQ(player->GetParent(), view);
    EXPECT_EQ(player->IsPopupMode(), 0);
    EXPECT_EQ(player->FocusedAfterPopup(), 0);
    EXPECT_TRUE(player->IsShown());
    player->SetSize(20, 20, 300, 240);
    ASSERT_TRUE(Settle());

    // Full screen from the page, by the controller's menu: the main window goes, the
    // player covers the display, and both come back.
    EXPECT_EQ(MenuButton(1), (std::vector<std::string>{kFull, kDetach}));
    ASSERT_TRUE(PumpUntil(
        [&] {
            return player->IsFullscreen() && player->GetScreenRect() == wxRect(0, 0, 1280, 1024);
        },
        5000));
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(main->IsShown());
    EXPECT_EQ(player->GetParent(), player->FullScreenHostWindow());
    {
        const gfx::Image shot = wintest::ScreenShot();
        // The picture is fitted between black bands; the bar lies along the bottom.
        EXPECT_TRUE(wintest::Close(wintest::PixelAt(shot, 640, 4), 0x000000, 8));
        EXPECT_TRUE(wintest::Close(wintest::PixelAt(shot, 640, 1024 - 3), 0xD4D0C8, 8));
        EXPECT_FALSE(wintest::Close(wintest::PixelAt(shot, 640, 512), 0x000000, 8));
    }
    EXPECT_EQ(ContextMenu(40001), (std::vector<std::string>{kReturn}));
    ASSERT_TRUE(PumpUntil([&] { return !player->IsFullscreen() && main->IsShown(); }, 5000));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(player->GetParent(), view);
    EXPECT_EQ(player->GetRect(), wxRect(20, 20, 300, 240));
    EXPECT_EQ(player->FullScreenHostWindow(), nullptr);
}

// As in the reader: a maximised main window with a bar floating on it. Esc leaves full screen
// from the page and from the popup; back on the page, the bar stands above the main window,
// also after a click on it.
TEST_F(QtPlayerWindow, EscLeavesFullScreenAndTheMainWindowsBarComesBackOnTop) {
    main->SetTitle("QT test book");
    main->Maximize();
    auto* floating = new wxFrame(main, wxID_ANY, "QT test bar", wxPoint(900, 300), wxSize(160, 40),
                                 wxFRAME_TOOL_WINDOW | wxFRAME_NO_TASKBAR | wxFRAME_FLOAT_ON_PARENT | wxBORDER_NONE);
    floating->Show();
    ASSERT_TRUE(PumpUntil([&] { return playertest::WindowId("QT test bar") != 0 && main->IsMaximized(); }, 10000));
    ASSERT_TRUE(Open(movie));
    player->SetSize(20, 20, 300, 240);
    ASSERT_TRUE(Settle());

    // From the page: the main window goes meanwhile.
    EXPECT_EQ(MenuButton(1), (std::vector<std::string>{kFull, kDetach}));
    ASSERT_TRUE(PumpUntil([&] { return player->IsFullscreen() && !main->IsShown(); }, 5000));
    ASSERT_TRUE(PumpUntil([&] { return player->FullScreenHostWindow()->IsShownOnScreen(); }, 5000));
    ASSERT_TRUE(PumpUntil([&] { return TakesKeys(player->FullScreenHostWindow()); }, 5000));
    ASSERT_TRUE(Xdo({"key", "Escape"}));
    ASSERT_TRUE(PumpUntil([&] { return !player->IsFullscreen() && main->IsShown(); }, 5000));
    EXPECT_EQ(player->GetParent(), view);
    EXPECT_TRUE(PumpUntil([&] { return playertest::StackedAbove("QT test bar", "QT test book"); }, 5000))
        << wintest::RunTool({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).output;
    ASSERT_TRUE(Xdo({"mousemove", view->GetScreenPosition() + wxPoint(600, 500)}));
    ASSERT_TRUE(Xdo({"click", 1}));
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(playertest::StackedAbove("QT test bar", "QT test book"));

    // From the popup, which itself covers the monitor.
    EXPECT_EQ(MenuButton(2), (std::vector<std::string>{kFull, kDetach}));
    ASSERT_TRUE(PumpUntil([&] { return player->PopupFrameWindow() && player->PopupFrameWindow()->IsShown(); }, 3000));
    players::PopupFrame* popup = player->PopupFrameWindow();
    ASSERT_TRUE(PumpUntil([&] { return wintest::ShownOnDisplay(popup); }, 10000));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(ContextMenu(40001), (std::vector<std::string>{kFull, kAttach}));
    ASSERT_TRUE(PumpUntil([&] { return player->IsFullscreen() && popup->IsFullScreen(); }, 5000));
    ASSERT_TRUE(PumpUntil([&] { return TakesKeys(popup); }, 5000));
    ASSERT_TRUE(Xdo({"key", "Escape"}));
    EXPECT_TRUE(PumpUntil([&] { return !player->IsFullscreen() && !popup->IsFullScreen(); }, 5000));
    EXPECT_EQ(player->IsPopupMode(), 1);
}

// After a click on the movie the keys it does not use reach the page it stands on.
TEST_F(QtPlayerWindow, KeysAfterAClickOnTheMovieGoToThePage) {
    std::vector<int> pageKeys;
    view->Bind(wxEVT_KEY_DOWN, [&](wxKeyEvent& event) { pageKeys.push_back(event.GetKeyCode()); });
    ASSERT_TRUE(Open(movie));
    player->SetSize(20, 20, 300, 240);
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(Xdo({"mousemove", OnPlayer(100, 60)}));
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(Xdo({"click", 1}));
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == player; }, 3000));
    for (const char* key : {"Next", "Prior", "Home"}) ASSERT_TRUE(Xdo({"key", key}));
    EXPECT_TRUE(PumpUntil([&] { return pageKeys == std::vector<int>{WXK_PAGEDOWN, WXK_PAGEUP, WXK_HOME}; }, 3000))
        << pageKeys.size();
    EXPECT_EQ(player->IsPlaying(), 0);
}

// The first frame of a movie opened in a placed window fills it, with the controller at its
// foot: a green movie of the item's proportions is green at the picture's corners.
TEST_F(QtPlayerWindow, TheFirstFrameFillsTheItem) {
    const std::string green = MakeMovie(folder->path() + "/green.mov",
                                        "videotestsrc num-buffers=20 pattern=green ! "
                                        "video/x-raw,width=160,height=120,framerate=10/1 ! jpegenc ! "
                                        "qtmux ! filesink location=" + folder->path() + "/green.mov");
    ASSERT_FALSE(green.empty());
    // At its own proportions, and small (a page of three players at 58 %).
    for (const int width : {320, 184}) {
        SCOPED_TRACE(width);
        const int picture = width * 3 / 4, height = picture + qt::kBarHeight;
        player->SetSize(20, 20, width, height);
        ASSERT_TRUE(Settle());
        ASSERT_TRUE(Open(green));
        const struct {
            int x, y;
            uint32_t colour;
        } probes[] = {
            {3, 3, 0x00FF00}, {width - 4, 3, 0x00FF00}, {3, picture - 4, 0x00FF00}, {width - 4, picture - 4, 0x00FF00},
            {width / 2, picture / 2, 0x00FF00}, {width / 2, height - 2, 0xD4D0C8},
        };
        auto shows = [&] {
            const wxPoint at = OnPlayer(0, 0);
            const gfx::Image shot = wintest::RegionShot(at.x, at.y, width, height);
            for (const auto& p : probes)
                if (!wintest::Close(wintest::PixelAt(shot, p.x, p.y), p.colour, 40)) return false;
            return true;
        };
        EXPECT_TRUE(PumpUntil(shows, 5000));
        EXPECT_EQ(player->Movie()->GetController().bounds, (qt::QtRect{0, 0, width, height}));
    }
}

TEST_F(QtPlayerWindow, BadMoviesLeaveItBlackWithAnEmptyName) {
    const std::string empty = folder->path() + "/empty.mov";
    std::ofstream(empty).close();
    const std::string text = folder->path() + "/text.mov";
    std::ofstream(text) << "this is no movie at all\n";
    std::string whole;
    {
        std::ifstream in(movie, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        whole = ss.str();
    }
    const std::string truncated = folder->path() + "/truncated.mov";
    std::ofstream(truncated, std::ios::binary) << whole.substr(0, whole.size() / 3);
    std::filesystem::create_directories(folder->path() + "/web");
    std::filesystem::copy_file(movie, folder->path() + "/web/film.mov",
                               std::filesystem::copy_options::overwrite_existing);
    testweb::NginxServer nginx({folder->path() + "/web"});
    testweb::FaultServer stall(std::vector<uint8_t>(whole.begin(), whole.end()),
                               testweb::Fault::kStall);

    const std::string cases[] = {folder->path() + "/missing.mov",
                                 empty,
                                 text,
                                 truncated,
                                 soundOnly,
                                 nginx.Url("missing.mov"),
                                 stall.Url("film.mov")};
    for (const std::string& name : cases) {
        SCOPED_TRACE(name);
        player->OpenMovie(name);
        ASSERT_TRUE(PumpUntil([&] { return !player->Movie()->IsOpening(); }, 20000));
        EXPECT_FALSE(player->Movie()->IsOpen());
        EXPECT_EQ(player->Movie()->Name(), "");
        player->Start();
        player->SetMoviePos(3000);
        EXPECT_EQ(player->IsPlaying(), 0);
        EXPECT_EQ(player->GetMoviePos(), 0);
        const gfx::Image shot = MovieShot();
        EXPECT_TRUE(wintest::Close(wintest::PixelAt(shot, 80, 60), 0x000000, 4));
    }
    EXPECT_NE(ReadLog().find("could not be opened"), std::string::npos);

    // Served by address, and a name with the scheme in its middle is a file.
    ASSERT_TRUE(Open(nginx.Url("film.mov"))) << player->Movie()->OpenFailure();
    EXPECT_EQ(player->Movie()->Name(), nginx.Url("film.mov"));
    player->SetMoviePos(-50);
    EXPECT_EQ(player->GetMoviePos(), 0);
    player->SetMoviePos(60000);
    EXPECT_NEAR(player->GetMoviePos(), 12000, 120);
    std::filesystem::create_directories(folder->path() + "/http:");
    const std::string odd = folder->path() + "/http://film.mov";
    std::filesystem::copy_file(movie, folder->path() + "/http:/film.mov",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(Open(odd)) << player->Movie()->OpenFailure();
    EXPECT_EQ(player->Movie()->Name(), odd);

    // A player destroyed while away from its page takes its windows with it and gives the
    // main window back.
    const size_t windows = wxTopLevelWindows.GetCount();
    ASSERT_TRUE(player->WindowProc(qt::WM_QT_TOGGLE_FULLSCREEN));
    ASSERT_TRUE(PumpUntil([&] { return player->IsFullscreen() && !main->IsShown(); }, 3000));
    player->Destroy();
    player = nullptr;
    ASSERT_TRUE(PumpUntil(
        [&] { return wxTopLevelWindows.GetCount() == windows && main->IsShown(); }, 3000));
    player = new CQTPlayer;
    ASSERT_TRUE(player->Create(view, wxID_ANY, wxPoint(20, 20), wxSize(200, 150)));
    player->PopUp();
    ASSERT_TRUE(PumpUntil(
        [&] { return player->PopupFrameWindow() && player->PopupFrameWindow()->IsShown(); }, 3000));
    EXPECT_EQ(wxTopLevelWindows.GetCount(), windows + 1);
    player->Destroy();
    player = nullptr;
    EXPECT_TRUE(PumpUntil([&] { return wxTopLevelWindows.GetCount() == windows; }, 3000));

    // A failed creation is shown.
    CQTPlayer orphan;
    EXPECT_FALSE(orphan.CreateWin("QTPlayerWnd", "", 0, wxRect(0, 0, 10, 10), nullptr, wxID_ANY));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("QTPlayer CreateWin Err = ", 0), 0u);
}

}  // namespace
