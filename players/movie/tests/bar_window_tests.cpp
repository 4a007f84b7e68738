// The movie bar and the player's windows on a desktop of their own (Xvfb, 1280 x 1024, with a
// window manager), with real media played by GStreamer and the pointer moved by xdotool.
#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "media_fixtures.h"
#include "platform/log.h"
#include "players/common/player_log.h"
#include "players/media/gst_media_graph.h"
#include "players/movie/color_slider.h"
#include "players/movie/mpeg_player.h"
#include "players/movie/shape_button.h"
#include "players/movie/zenvo_sel.h"
#include "players/window/tests/stacking_probe.h"
#include "testing/kvrfixture/child_process.h"
#include "testing/wx_window_test_support.h"
#include "wx_test_app.h"

using movie_test::Media;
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
        g_display = new wintest::ManagedDisplay("1280x1024x24");
        ASSERT_FALSE(g_display->Display().empty()) << g_display->Error();
        setenv("DISPLAY", g_display->Display().c_str(), 1);
        setenv("GDK_BACKEND", "x11", 1);
        ASSERT_TRUE(movie_test::StartWx());
    }
    // The display stays to the end of the program: the toolkit keeps its connection open.
    void TearDown() override { movie_test::StopWx(); }
};
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

bool Xdo(std::initializer_list<wintest::Arg> args) { return static_cast<bool>(wintest::RunXdotool(args)); }

// What a step of input waits for: the program settled, or only the input handled (the
// display's round trip answered and the queue found empty once) while a movie plays at 25
// frames a second, which never leaves the program quiet for long; what the input leads to is
// waited for after it.
enum class After { kSettled, kHandled };
bool Waited(After after) { return Settle(10000, after == After::kSettled ? 40 : 0); }

// Moves the pointer and lets the windows see it.
void PointAt(const wxPoint& p, After after = After::kSettled) {
    ASSERT_TRUE(Xdo({"mousemove", p}));
    ASSERT_TRUE(Waited(after));
}

void ClickAt(const wxPoint& p, After after = After::kSettled) {
    PointAt(p, after);
    ASSERT_TRUE(Xdo({"click", 1}));
    ASSERT_TRUE(Waited(after));
}

// The screen as it is now: for a wait on what it shows.
gfx::Image Shot() { return wintest::ScreenShot(); }
// The screen once the windows have painted what the last step set off.
gfx::Image SettledShot() {
    EXPECT_TRUE(Settle());
    return wintest::ScreenShot();
}

uint32_t Rgb(const wxColour& c) { return static_cast<uint32_t>(c.Red() << 16 | c.Green() << 8 | c.Blue()); }

std::string ReadLog() {
    std::ifstream in(platform::log::LogPath("quorvane.log"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Pixels of each face that its glyph covers (drawn dark on the normal face).
constexpr uint32_t kGlyph = 0x282828;
constexpr uint32_t kThumb = 0x5B5851;

class PlayerWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { folder = new kvrfixture::TempDir; }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    void SetUp() override {
        movie::SetMediaGraphFactory([] {
            movie::MediaGraphOptions options;
            options.audioSink = "fakesink sync=true";
            options.renderTimeoutMs = 5000;
            return movie::CreateGstMediaGraph(options);
        });
        CMpegPlayer::SetMessageBoxHandler([](const wxString&, const wxString&) {});
        // The host's view: a borderless frame at a known place.
        frame = new wxFrame(nullptr, wxID_ANY, "view", wxPoint(200, 300), wxSize(700, 500),
                            wxBORDER_NONE | wxFRAME_NO_TASKBAR);
        frame->SetBackgroundColour(*wxWHITE);
        frame->Show();
        ASSERT_TRUE(PumpUntil([&] { return wintest::ShownOnDisplay(frame); }, 10000));
        Xdo({"mousemove", 1270, 1000});
        unlink(platform::log::LogPath("quorvane.log").c_str());
        WriteLogEntry("test", true);
    }
    void TearDown() override {
        delete player;
        player = nullptr;
        frame->Destroy();
        EXPECT_TRUE(Settle());
        movie::SetMediaGraphFactory(nullptr);
        CMpegPlayer::SetMessageBoxHandler(nullptr);
    }

    // In place of the borderless view: a maximised captioned main window, as the reader's.
    void MakeBookFrame() {
        frame->Destroy();
        frame = new wxFrame(nullptr, wxID_ANY, "Movie test book", wxDefaultPosition, wxSize(700, 500));
        frame->SetBackgroundColour(*wxWHITE);
        // The page view the player stands on fills the frame.
        page = new wxWindow(frame, wxID_ANY);
        page->SetBackgroundColour(*wxWHITE);
        frame->Maximize();
        frame->Show();
    }
    // Made as the host makes it, with its bar.
    void MakePlayer(Media kind, const PlayerRect& rc) {
        player = new CMpegPlayer(&rc);
        player->SetSize(rc);
        player->m_bCreated = 1;
        wxWindow* parent = page ? page : frame;
        player->Create(parent, wxID_ANY, wxPoint(rc.left, rc.top), wxSize(rc.Width(), rc.Height()));
        player->SetParentWnd(parent);
        player->SetWindowTitle("Book", 3, 7);
        player->SetFileName(wxString::FromUTF8(movie_test::MakeMedia(folder->path(), kind)));
        player->InitButton();
        player->ShowButton(true);
    }
    // What the host does when it places the player on its page.
    void Place(const PlayerRect& rc) {
        player->SetSize(rc);
        player->wxWindow::SetSize(rc.left, rc.top, rc.Width(), rc.Height());
        player->Show();
        ASSERT_TRUE(Settle());
    }
    wxPoint Centre(wxWindow* w) { return w->ClientToScreen(wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2)); }
    int64_t PositionMs() {
        int64_t position = 0;
        if (player->Graph()) player->Graph()->GetCurrentPosition(position);
        return position / 10000;
    }
    bool StateIs(int state) {
        return PumpUntil([&] { return player->GetState() == state; }, 5000);
    }

    static kvrfixture::TempDir* folder;
    wxFrame* frame = nullptr;
    wxWindow* page = nullptr;  // the page view on a book's frame, when a test makes one
    CMpegPlayer* player = nullptr;
};
kvrfixture::TempDir* PlayerWindows::folder = nullptr;

}  // namespace

TEST_F(PlayerWindows, TheBarShowsItsControlsByWidthAndDrivesThePlayer) {
    MakePlayer(Media::OggTheoraVorbis, {20, 20, 420, 320});
    ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
    const uint32_t face = Rgb(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));

    // Where each control shows, by its glyph or its thumb, at 191 and at 190 pixels.
    struct Probe {
        const char* what;
        movie::BarControl control;
        int dx, dy;          // from the control's place
        uint32_t colour;
        bool narrowToo;      // shows at 190 too
    };
    const Probe probes[] = {
        {"play", movie::kBarPlay, 7, 5, kGlyph, true},
        {"pause", movie::kBarPause, 7, 5, kGlyph, true},
        {"stop", movie::kBarStop, 7, 5, kGlyph, true},
        {"full screen", movie::kBarFullScreen, 7, 5, kGlyph, true},
        {"detach", movie::kBarDetach, 4, 5, kGlyph, true},
        {"mute", movie::kBarMute, 4, 5, kGlyph, false},
        {"seek thumb", movie::kBarSeek, 5, 10, kThumb, false},        // at 0
        {"volume thumb", movie::kBarVolume, 58, 10, kThumb, false},  // at 100
    };
    for (int width : {191, 190}) {
        SCOPED_TRACE(width);
        const PlayerRect rc {20, 20, 20 + width, 320};
        Place(rc);
        const movie::BarLayout layout = movie::LayoutBar(0, 0, width, 300, false);
        const gfx::Image s = SettledShot();
        ASSERT_FALSE(s.empty());
        const wxPoint origin = player->GetScreenPosition();
        for (const Probe& p : probes) {
            const movie::BarBox& box = layout.box[p.control];
            const int x = origin.x + box.x + p.dx, y = origin.y + box.y + p.dy;
            const bool shown = width > 190 || p.narrowToo;
            EXPECT_TRUE(wintest::Near(s, x, y, shown ? p.colour : face, 24)) << p.what;
        }
        // The time text writes dark over the band only when the bar is wide.
        int dark = 0;
        // Left of play, which sits over the text's box at 190.
        const movie::BarBox& text = layout.box[movie::kBarTimeText];
        for (int y = 0; y < text.height; ++y)
            for (int x = 0; x < 80; ++x)
                if (wintest::Distance(wintest::PixelAt(s, origin.x + text.x + x, origin.y + text.y + y), face) > 80) ++dark;
        if (width > 190) EXPECT_GT(dark, 5);
        else EXPECT_EQ(dark, 0);
    }
    // No width at all, or one pixel, leaves only buttons outside the player.
    for (int width : {1, 0}) {
        Place({20, 20, 20 + width, 320});
        EXPECT_FALSE(player->GetSeekSlider()->IsShown()) << width;
    }
    Place({20, 20, 420, 320});
    EXPECT_EQ(player->GetBarButton(movie::kBarPlay)->GetPosition(), wxPoint(295, 267));  // R - 105 for a video

    // Resting on play shows its tooltip 24 pixels below the pointer, not before 700 ms.
    CShapeBtn* play = player->GetBarButton(movie::kBarPlay);
    const wxPoint on = Centre(play);
    auto tooltip = [&]() -> CZenvoSel* {
        for (wxWindow* child : play->GetChildren())
            if (auto* tip = dynamic_cast<CZenvoSel*>(child); tip && tip->IsShown()) return tip;
        return nullptr;
    };
    const auto start = std::chrono::steady_clock::now();
    PointAt(on);
    ASSERT_TRUE(PumpUntil([&] { return tooltip() != nullptr; }, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(650));
    EXPECT_EQ(play->GetFace(), 1);  // hover face
    CZenvoSel* tip = tooltip();
    ASSERT_TRUE(PumpUntil([&] { return !tip->IsUnfolding(); }, 3000));
    EXPECT_EQ(tip->GetScreenPosition(), wxPoint(on.x, on.y + 24));
    EXPECT_EQ(tip->GetPopupRect().top, on.y + 24);
    // Leaving the button closes it.
    PointAt(wxPoint(on.x, on.y - 60));
    EXPECT_TRUE(PumpUntil([&] { return tooltip() == nullptr; }, 3000));
    EXPECT_TRUE(PumpUntil([&] { return play->GetFace() == 0; }, 3000));

    // Play, pause and stop by clicks on the screen.
    ClickAt(Centre(play), After::kHandled);
    EXPECT_TRUE(StateIs(PLAYER_PLAYING));
    ClickAt(Centre(player->GetBarButton(movie::kBarPause)), After::kHandled);
    EXPECT_TRUE(StateIs(PLAYER_PAUSED));
    ClickAt(Centre(player->GetBarButton(movie::kBarStop)), After::kHandled);
    EXPECT_TRUE(StateIs(PLAYER_RESET));
    ClickAt(Centre(play), After::kHandled);
    ASSERT_TRUE(StateIs(PLAYER_PLAYING));

    // Dragging the seek thumb to three quarters seeks there, once the movie is seen to play
    // (a loaded machine can take a while to start it again after the stop).
    CColorSliderCtrl* seek = player->GetSeekSlider();
    ASSERT_TRUE(PumpUntil([&] { return seek->IsEnabled(); }, 3000));
    ASSERT_TRUE(PumpUntil([&] { return PositionMs() > 0; }, 10000)) << "the movie does not play";
    const wxRect thumb = seek->GetThumbRect();
    const wxPoint grip = seek->ClientToScreen(wxPoint(thumb.x + thumb.width / 2, thumb.y + thumb.height / 2));
    PointAt(grip, After::kHandled);
    ASSERT_TRUE(Xdo({"mousedown", 1}));
    ASSERT_TRUE(PumpUntil([&] { return seek->IsDragging(); }, 3000));
    // To three quarters of the track wherever the thumb stood when it was taken: the movie
    // has played on meanwhile, longer on a loaded machine.
    const int span = seek->GetClientSize().x - CColorSliderCtrl::kThumbWidth;
    const int move = span * 3 / 4 - thumb.x;
    for (int step = 1; step <= 5; ++step) {
        const wxPoint to(grip.x + move * step / 5, grip.y);
        PointAt(to, After::kHandled);
        // The thumb, held where it was taken, follows the pointer.
        ASSERT_TRUE(PumpUntil(
            [&] {
                const wxRect t = seek->GetThumbRect();
                const int x = seek->ScreenToClient(to).x;
                return t.x <= x && x <= t.GetRight();
            },
            3000))
            << step << ": the thumb at " << seek->GetThumbRect().x;
    }
    ASSERT_TRUE(Xdo({"mouseup", 1}));
    // A flushing seek makes the pipeline preroll again, which a loaded machine can take its time over.
    EXPECT_TRUE(PumpUntil([&] { return std::abs(PositionMs() - 7500) < 700; }, 15000)) << PositionMs();
    EXPECT_NEAR(player->GetCurPosition(), 750, 60);
    EXPECT_TRUE(PumpUntil([&] { return player->IsPositionTimerRunning(); }, 2000));
}

TEST_F(PlayerWindows, DetachDockAndFullScreen) {
    MakePlayer(Media::SolidGreenLong, {20, 20, 340, 295});
    ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
    Place({20, 20, 340, 295});

    // Full screen is asked only of a playing clip: not of a stopped or a paused one.
    player->WindowProc(WM_PLAYER_COMMAND, ID_PLAYER_FULLSCREEN, 0);
    EXPECT_FALSE(player->IsFullScreen());
    player->Play();
    ASSERT_TRUE(StateIs(PLAYER_PLAYING));
    player->Pause();
    player->WindowProc(WM_PLAYER_COMMAND, ID_PLAYER_FULLSCREEN, 0);
    EXPECT_FALSE(player->IsFullScreen());
    EXPECT_EQ(player->GetFullScreenWindow(), nullptr);
    player->Reset();

    // Detached: a captioned top-level frame over the item's place holding the player.
    const wxPoint item = player->GetScreenPosition();
    ClickAt(Centre(player->GetBarButton(movie::kBarDetach)));
    ASSERT_TRUE(PumpUntil([&] { return player->IsPopupMode() != 0; }, 3000));
    players::PopupFrame* popup = player->GetPopupFrame();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->IsTopLevel());
    EXPECT_EQ(player->GetParent(), popup);
    EXPECT_EQ(popup->GetTitle().utf8_string(), "논리적 페이지 : 3 - 물리적 페이지 : 7 - Book");
    // Pressed only once the display shows it: until then a press falls on the desktop beneath.
    ASSERT_TRUE(PumpUntil([&] { return wintest::ShownOnDisplay(popup); }, 10000));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(popup->GetPosition(), item);
    EXPECT_EQ(popup->GetClientSize(), wxSize(320, 275));
    EXPECT_TRUE(player->GetBarButton(movie::kBarAttach)->IsShown());
    EXPECT_FALSE(player->GetBarButton(movie::kBarDetach)->IsShown());

    // A press on the picture drags the frame.
    const wxPoint before = popup->GetPosition();
    const wxPoint grab = player->ClientToScreen(wxPoint(100, 100));
    PointAt(grab);
    ASSERT_TRUE(Xdo({"mousedown", 1}));
    ASSERT_TRUE(PumpUntil([&] { return popup->IsDragging(); }, 3000));
    PointAt(wxPoint(grab.x + 20, grab.y + 15));
    PointAt(wxPoint(grab.x + 40, grab.y + 30));
    ASSERT_TRUE(Xdo({"mouseup", 1}));
    EXPECT_TRUE(PumpUntil([&] { return popup->GetPosition() == before + wxPoint(40, 30); }, 3000))
        << popup->GetPosition().x << "," << popup->GetPosition().y;
    EXPECT_TRUE(PumpUntil([&] { return !popup->IsDragging(); }, 3000));
    // Pressed again only once the window manager has put it there.
    ASSERT_TRUE(PumpUntil([&] { return wintest::OnScreen(popup) == before + wxPoint(40, 30); }, 5000))
        << wintest::OnScreen(popup).x << "," << wintest::OnScreen(popup).y;

    // Esc during a drag ends the drag and docks; so does Esc alone.
    player->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == player && popup->IsActive(); }, 5000));
    // Pressed away from the first press: one at the same place of the window this soon after
    // it would be the toolkit's double click, which starts no drag.
    const wxPoint regrab = player->ClientToScreen(wxPoint(120, 120));
    PointAt(regrab);
    ASSERT_TRUE(Xdo({"mousedown", 1}));
    ASSERT_TRUE(PumpUntil([&] { return popup->IsDragging(); }, 3000));
    PointAt(regrab + wxPoint(20, 10));
    ASSERT_TRUE(Xdo({"key", "Escape"}));
    ASSERT_TRUE(PumpUntil([&] { return player->IsPopupMode() == 0; }, 3000));
    ASSERT_TRUE(Xdo({"mouseup", 1}));
    EXPECT_FALSE(player->HasCapture());
    EXPECT_EQ(player->GetParent(), frame);
    Place({20, 20, 340, 295});
    player->WindowProc(WM_PLAYER_COMMAND, ID_PLAYER_POPUP, 0);
    ASSERT_TRUE(player->IsPopupMode());
    popup = player->GetPopupFrame();
    ASSERT_TRUE(PumpUntil([&] { return wintest::ShownOnDisplay(popup); }, 10000));

    // Esc docks it back into the view, hidden until the host places it again.
    player->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == player && popup->IsActive(); }, 5000));
    ASSERT_TRUE(Xdo({"key", "Escape"}));
    ASSERT_TRUE(PumpUntil([&] { return player->IsPopupMode() == 0; }, 3000));
    EXPECT_EQ(player->GetParent(), frame);
    EXPECT_EQ(player->GetPopupFrame(), nullptr);
    EXPECT_FALSE(player->IsShown());
    Place({20, 20, 340, 295});
    EXPECT_TRUE(player->IsShownOnScreen());
    EXPECT_TRUE(player->GetBarButton(movie::kBarDetach)->IsShown());
    EXPECT_FALSE(player->GetBarButton(movie::kBarAttach)->IsShown());

    // Its close button docks it too; a close request while docked changes nothing.
    player->WindowProc(WM_PLAYER_COMMAND, ID_PLAYER_POPUP, 0);
    ASSERT_TRUE(player->IsPopupMode());
    player->GetPopupFrame()->Close();
    ASSERT_TRUE(PumpUntil([&] { return player->IsPopupMode() == 0; }, 3000));
    EXPECT_EQ(player->GetParent(), frame);
    // A close that cannot be refused (the program ends) still hands the player back.
    player->WindowProc(WM_PLAYER_COMMAND, ID_PLAYER_POPUP, 0);
    ASSERT_TRUE(player->IsPopupMode());
    wxWeakRef<CMpegPlayer> alive(player);
    player->GetPopupFrame()->Close(true);
    ASSERT_TRUE(PumpUntil([&] { return wxTopLevelWindows.GetCount() == 1u; }, 3000));
    ASSERT_TRUE(alive);
    EXPECT_EQ(player->IsPopupMode(), 0);
    EXPECT_EQ(player->GetParent(), frame);
    Place({20, 20, 340, 295});
    player->Close();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(player->GetParent(), frame);
    EXPECT_TRUE(player->IsShown());
    EXPECT_TRUE(PumpUntil([&] { return wxTopLevelWindows.GetCount() == 1u; }, 3000));  // the view only

    // Full screen of the playing clip covers the monitor with the green picture fitted at
    // (0, 32) 1280 x 960 between black bars; a click, Esc and the clip's end each return it.
    const uint32_t green = 0x00FF00;
    auto fullScreenShows = [&] {
        CPlayerWnd* wnd = player->GetFullScreenWindow();
        if (!wnd || !wnd->IsShownOnScreen()) return false;
        const gfx::Image s = Shot();
        return wintest::Close(wintest::PixelAt(s, 640, 512), green, 40) &&
               wintest::Close(wintest::PixelAt(s, 2, 34), green, 40) &&
               wintest::Close(wintest::PixelAt(s, 1277, 990), green, 40) &&
               wintest::Close(wintest::PixelAt(s, 640, 28), 0, 16) &&
               wintest::Close(wintest::PixelAt(s, 640, 996), 0, 16);
    };
    const struct {
        const char* how;
        std::function<void()> leave;
    } ways[] = {
        {"a click", [&] { ClickAt(wxPoint(640, 512)); }},
        {"Esc", [&] { ASSERT_TRUE(Xdo({"key", "Escape"})); }},
        // Destroyed from outside, the window hands the video back on its way out.
        {"the window going", [&] { player->GetFullScreenWindow()->Destroy(); }},
        {"the end of the clip", [&] { player->SetPosition(980); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        player->Play();
        ASSERT_TRUE(StateIs(PLAYER_PLAYING));
        ClickAt(Centre(player->GetBarButton(movie::kBarFullScreen)));
        ASSERT_TRUE(PumpUntil([&] { return player->IsFullScreen(); }, 3000));
        EXPECT_EQ(player->FullScreenVideoRect(), wxRect(0, 32, 1280, 960));
        EXPECT_TRUE(PumpUntil(fullScreenShows, 5000));
        way.leave();
        EXPECT_TRUE(PumpUntil([&] { return !player->IsFullScreen() && player->GetFullScreenWindow() == nullptr; }, 12000));
        EXPECT_TRUE(PumpUntil([&] { return wxTopLevelWindows.GetCount() == 1u; }, 3000));
        player->Reset();
    }
    EXPECT_NE(ReadLog().find("Best Resolution = monw:1280, monh:1024, w:320, h:240, bw:1280.000000, bh:960.000000, "
                             "bx:0, by:32"),
              std::string::npos);
    // The picture is back on the page.
    player->Play();
    ASSERT_TRUE(StateIs(PLAYER_PLAYING));
    const wxPoint origin = player->GetScreenPosition();
    EXPECT_TRUE(PumpUntil([&] { return wintest::Near(Shot(), origin.x + 160, origin.y + 120, green, 40); }, 5000));
}

// As in the reader: the player on a maximised captioned main window. After a click on the
// bar's full-screen button Esc leaves full screen.
TEST_F(PlayerWindows, EscLeavesFullScreenEnteredFromTheBarOfAMaximisedWindow) {
    MakeBookFrame();
    ASSERT_TRUE(PumpUntil([&] { return wintest::ShownOnDisplay(frame) && frame->IsMaximized(); }, 10000));
    MakePlayer(Media::SolidGreenLong, {20, 20, 340, 295});
    ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
    Place({20, 20, 340, 295});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        player->Play();
        ASSERT_TRUE(StateIs(PLAYER_PLAYING));
        ClickAt(Centre(player->GetBarButton(movie::kBarFullScreen)));
        ASSERT_TRUE(PumpUntil(
            [&] {
                wxWindow* focus = wxWindow::FindFocus();
                return player->IsFullScreen() && player->GetFullScreenWindow()->IsShownOnScreen() && focus &&
                       wxGetTopLevelParent(focus) == player->GetFullScreenWindow();
            },
            3000));
        ASSERT_TRUE(Xdo({"key", "Escape"}));
        EXPECT_TRUE(PumpUntil([&] { return !player->IsFullScreen() && player->GetFullScreenWindow() == nullptr; }, 5000));
        player->Reset();
    }
}

// On a maximised captioned main window, as in the reader: the popup opens over the item's
// place and stays above the main window, also after a click on it; docked back, the bar
// shows its buttons again.
TEST_F(PlayerWindows, APopupOpensOverItsItemAboveTheMainWindowAndDocksWithItsBar) {
    MakeBookFrame();
    ASSERT_TRUE(PumpUntil([&] { return wintest::ShownOnDisplay(frame) && frame->IsMaximized(); }, 10000));
    const PlayerRect rc {300, 200, 620, 475};
    MakePlayer(Media::SolidGreenLong, rc);
    ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
    Place(rc);
    ASSERT_TRUE(PumpUntil([&] { return player->GetScreenPosition() == page->ClientToScreen(wxPoint(rc.left, rc.top)); }, 5000));
    const wxPoint item = player->GetScreenPosition();
    // Found by an ASCII title: the display's lookup reads titles in the C locale.
    const std::string caption = "Movie test popup";

    ClickAt(Centre(player->GetBarButton(movie::kBarDetach)));
    ASSERT_TRUE(PumpUntil([&] { return player->IsPopupMode() != 0; }, 3000));
    players::PopupFrame* popup = player->GetPopupFrame();
    ASSERT_TRUE(PumpUntil([&] { return wintest::ShownOnDisplay(popup); }, 10000));
    popup->SetTitle(caption);
    EXPECT_TRUE(PumpUntil([&] { return wintest::OnScreen(popup) == item; }, 5000))
        << wintest::OnScreen(popup).x << "," << wintest::OnScreen(popup).y << " item " << item.x << "," << item.y;
    EXPECT_TRUE(PumpUntil([&] { return playertest::StackedAbove(caption, "Movie test book"); }, 5000))
        << wintest::RunTool({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).output;
    // The main window is clicked and brought forward.
    ClickAt(frame->ClientToScreen(wxPoint(60, 60)));
    frame->Raise();
    EXPECT_TRUE(PumpUntil([&] { return frame->IsActive(); }, 5000));
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(playertest::StackedAbove(caption, "Movie test book"))
        << wintest::RunTool({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).output;

    ClickAt(Centre(player->GetBarButton(movie::kBarAttach)));
    ASSERT_TRUE(PumpUntil([&] { return player->IsPopupMode() == 0; }, 3000));
    // Placed as the page's host places it: the window first, then the player's rectangle.
    player->Show();
    player->wxWindow::SetSize(rc.left, rc.top, rc.Width(), rc.Height());
    player->SetSize(rc);
    const movie::BarLayout layout = movie::LayoutBar(0, 0, rc.Width(), rc.Height(), false);
    for (movie::BarControl control : {movie::kBarPlay, movie::kBarStop, movie::kBarFullScreen}) {
        const movie::BarBox& box = layout.box[control];
        const wxPoint at = player->GetScreenPosition() + wxPoint(box.x + 7, box.y + 5);
        EXPECT_TRUE(PumpUntil([&] { return wintest::Close(wintest::PixelAt(Shot(), at.x, at.y), kGlyph, 24); }, 3000))
            << control << " shows " << std::hex << wintest::PixelAt(Shot(), at.x, at.y);
    }
}

// After a click on a bar button the keys the player does not use reach the page it stands on
// (PageDown turns the page), from the button and from the player's picture alike.
TEST_F(PlayerWindows, KeysAfterAClickOnTheBarGoToThePage) {
    MakeBookFrame();
    ASSERT_TRUE(PumpUntil([&] { return wintest::ShownOnDisplay(frame) && frame->IsMaximized(); }, 10000));
    std::vector<int> pageKeys;
    page->Bind(wxEVT_KEY_DOWN, [&](wxKeyEvent& event) { pageKeys.push_back(event.GetKeyCode()); });
    const PlayerRect rc {300, 200, 620, 475};
    MakePlayer(Media::SolidGreenLong, rc);
    ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
    Place(rc);
    ASSERT_TRUE(PumpUntil([&] { return player->GetScreenPosition() == page->ClientToScreen(wxPoint(rc.left, rc.top)); }, 5000));
    const struct {
        const char* what;
        wxPoint at;
    } clicks[] = {
        {"the play button", Centre(player->GetBarButton(movie::kBarPlay))},
        {"the stop button", Centre(player->GetBarButton(movie::kBarStop))},
        {"the picture", player->ClientToScreen(wxPoint(100, 100))},
    };
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.what);
        ClickAt(click.at);
        ASSERT_TRUE(PumpUntil([&] { return frame->IsActive(); }, 5000));
        pageKeys.clear();
        ASSERT_TRUE(Xdo({"key", "Next"}));
        EXPECT_TRUE(PumpUntil([&] { return pageKeys == std::vector<int>{WXK_PAGEDOWN}; }, 3000)) << pageKeys.size();
    }
    player->Reset();
}

// The bar's time text shows the whole "current / total", at the narrowest wide bar too.
TEST_F(PlayerWindows, TheTimeTextShowsTheTotalTime) {
    MakePlayer(Media::OggTheoraVorbis, {20, 20, 420, 320});
    ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
    for (int width : {400, 191}) {
        SCOPED_TRACE(width);
        Place({20, 20, 20 + width, 320});
        player->Play();
        ASSERT_TRUE(StateIs(PLAYER_PLAYING));
        wxStaticText* text = player->GetTimeTextControl();
        ASSERT_TRUE(PumpUntil([&] { return text->GetLabel().StartsWith("00:00:01"); }, 5000));
        player->Pause();
        EXPECT_EQ(text->GetLabel(), "00:00:01 / 00:00:10");
        ASSERT_TRUE(text->IsShown());
        // The label fits its box, which ends before the play button.
        wxClientDC dc(text);
        dc.SetFont(text->GetFont());
        EXPECT_LE(dc.GetTextExtent(text->GetLabel()).x, text->GetSize().x) << text->GetSize().x;
        EXPECT_LE(text->GetRect().GetRight(), player->GetBarButton(movie::kBarPlay)->GetPosition().x);
        player->Reset();
    }
}

// A book's sound item at a small zoom (86 x 13 for 320 x 48) keeps a play button whose click
// starts it, a pause button, and its time; taller ones keep the whole bar.
TEST_F(PlayerWindows, ASoundItemKeepsItsButtonAndTimeAtEverySize) {
    const struct {
        int width, height;
        bool whole;  // the time shows "current / total"
    } sizes[] = {{86, 13, false}, {160, 24, true}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.width);
        const PlayerRect rc {20, 20, 20 + size.width, 20 + size.height};
        MakePlayer(Media::Wav, rc);
        ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
        Place(rc);
        for (movie::BarControl control : {movie::kBarPlay, movie::kBarPause}) {
            CShapeBtn* button = player->GetBarButton(control);
            EXPECT_TRUE(button->IsShownOnScreen());
            EXPECT_TRUE(wxRect(player->GetClientSize()).Contains(button->GetRect())) << control;
        }
        wxStaticText* text = player->GetTimeTextControl();
        ASSERT_TRUE(text->IsShown());
        EXPECT_TRUE(wxRect(player->GetClientSize()).Contains(text->GetRect()));
        EXPECT_EQ(text->GetLabel().Contains("/"), size.whole) << text->GetLabel();
        EXPECT_TRUE(text->GetLabel().StartsWith("00:00:00")) << text->GetLabel();
        wxClientDC dc(text);
        dc.SetFont(text->GetFont());
        EXPECT_LE(dc.GetTextExtent(text->GetLabel()).x, text->GetSize().x);
        // The play button's glyph shows, and its click starts the sound.
        const wxRect play = player->GetBarButton(movie::kBarPlay)->GetScreenRect();
        EXPECT_TRUE(PumpUntil([&] { return wintest::Close(wintest::PixelAt(Shot(), play.x + 7, play.y + 5), kGlyph, 24); }, 3000));
        ClickAt(Centre(player->GetBarButton(movie::kBarPlay)));
        EXPECT_TRUE(StateIs(PLAYER_PLAYING));
        player->Reset();
        delete player;
        player = nullptr;
    }
}

TEST_F(PlayerWindows, AFailedOpenSaysWhyInThePlayerAndKeepsItsBar) {
    const std::string name = folder->path() + "/notes.avi";
    std::ofstream(name) << "these are notes, not a movie\n";
    const PlayerRect rc {20, 20, 340, 295};
    player = new CMpegPlayer(&rc);
    player->SetSize(rc);
    player->m_bCreated = 1;
    player->Create(frame, wxID_ANY, wxPoint(rc.left, rc.top), wxSize(rc.Width(), rc.Height()));
    player->SetFileName(wxString::FromUTF8(name));
    player->InitButton();
    player->ShowButton(true);
    EXPECT_EQ(movie_test::OpenAndWait(*player), 0);
    Place(rc);
    EXPECT_FALSE(player->GetSeekSlider()->IsEnabled());
    EXPECT_FALSE(player->GetVolumeSlider()->IsEnabled());
    // It names the media, never its folder, and says why in the language library's words.
    EXPECT_EQ(player->GetFailurePlaceholder().title, "notes.avi");
    EXPECT_FALSE(player->GetFailurePlaceholder().reason.empty());
    EXPECT_EQ(player->GetFailurePlaceholder().reason.find(folder->path()), std::string::npos);
    const gfx::Image s = SettledShot();
    const wxPoint origin = player->GetScreenPosition();
    int letters = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            if (wintest::Close(wintest::PixelAt(s, origin.x + x, origin.y + y), 0x505050, 60)) ++letters;
    EXPECT_GT(letters, 30);  // the name and the reason in grey over a light panel, no black box
    EXPECT_TRUE(wintest::Near(s, origin.x + 5, origin.y + 5, 0xEEEEEE, 8));
    EXPECT_TRUE(wintest::Near(s, origin.x, origin.y + 5, 0xA0A0A0, 8));  // its thin frame
    const wxPoint play = player->GetBarButton(movie::kBarPlay)->GetScreenPosition();
    EXPECT_TRUE(wintest::Near(s, play.x + 7, play.y + 5, kGlyph, 24));
}

TEST_F(PlayerWindows, ButtonSliderAndListRules) {
    // A target that records what the controls post.
    std::vector<std::pair<unsigned, uintptr_t>> posted;
    std::vector<int> positionsSeen;
    CColorSliderCtrl* slider = nullptr;
    frame->Bind(wxEVT_PLAYER_MESSAGE, [&](PlayerMessageEvent& e) {
        posted.emplace_back(e.message, e.wParam);
        if (slider) positionsSeen.push_back(slider->GetPos());
    });

    // A button without a pressed face keeps its hover face while pressed; a press let go off
    // the button posts nothing, one let go on it posts (message, id, 0) once.
    auto* button = new CShapeBtn();
    button->Create(frame, wxID_ANY, wxPoint(0, 0), wxSize(1, 1));
    ASSERT_TRUE(button->SetButtons(0x7777, 42, 31036, 31038, 0));
    button->SetTarget(frame);
    button->SetPosition(50, 50);
    button->Locate();
    EXPECT_EQ(button->GetSize(), wxSize(19, 11));
    button->SetSize(100, 100);  // no effect
    EXPECT_EQ(button->GetSize(), wxSize(19, 11));
    ASSERT_TRUE(Settle());
    const wxPoint on = Centre(button);
    PointAt(on);
    EXPECT_TRUE(PumpUntil([&] { return button->GetFace() == 1; }, 2000));
    ASSERT_TRUE(Xdo({"mousedown", 1}));
    EXPECT_TRUE(PumpUntil([&] { return button->IsPressed(); }, 2000));
    EXPECT_EQ(button->GetFace(), 1);
    PointAt(wxPoint(on.x + 60, on.y));
    EXPECT_TRUE(PumpUntil([&] { return button->GetFace() == 0; }, 2000));
    ASSERT_TRUE(Xdo({"mouseup", 1}));
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(posted.empty());
    ClickAt(on);
    EXPECT_TRUE(PumpUntil([&] { return posted.size() == 1; }, 2000));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], (std::pair<unsigned, uintptr_t>(0x7777, 42)));

    // Flash needs a second face.
    EXPECT_EQ(button->Flash(true), 1);
    EXPECT_TRUE(PumpUntil([&] { return button->GetFace() == 1; }, 2000));
    EXPECT_TRUE(PumpUntil([&] { return button->GetFace() == 0; }, 2000));
    EXPECT_EQ(button->Flash(false), 1);
    auto* plain = new CShapeBtn();
    plain->Create(frame, wxID_ANY, wxPoint(0, 0), wxSize(1, 1));
    ASSERT_TRUE(plain->SetButtons(0x7777, 43, 31036, 0, 0));
    EXPECT_EQ(plain->Flash(true), 0);
    PointAt(wxPoint(900, 900));

    // The slider: 200 pixels, range 0..1000, thumb left edge at 19 (position 105). A click at
    // 100 jumps to (100 + 5) * 1000 / 200 and posts code 3; a drag posts 1s and a 2 at its end;
    // an arrow key and the wheel post 1 before the thumb moves, so the report sees it moved.
    posted.clear();
    slider = new CColorSliderCtrl();
    slider->Create(frame, 5124, wxPoint(50, 150), wxSize(200, 20));
    slider->SetRange(0, 1000);
    slider->SetThumbColor(kThumb);
    slider->SetNotifyTarget(frame, WM_PLAYER_SEEK_SLIDER);
    slider->SetPos(105);
    ASSERT_TRUE(Settle());
    ASSERT_EQ(slider->GetThumbRect().x, 19);
    ClickAt(slider->ClientToScreen(wxPoint(100, 10)));
    EXPECT_EQ(slider->GetPos(), 525);
    ASSERT_TRUE(PumpUntil([&] { return posted.size() >= 2; }, 2000));
    EXPECT_EQ(posted[0], (std::pair<unsigned, uintptr_t>(WM_PLAYER_SEEK_SLIDER, 3)));
    EXPECT_EQ(posted[1], (std::pair<unsigned, uintptr_t>(WM_PLAYER_SEEK_SLIDER, 2)));
    // Focused after the click, the thumb is hatched: thumb and dark pixels side by side.
    {
        const gfx::Image s = SettledShot();
        const wxRect t = slider->GetThumbRect();
        const wxPoint at = slider->ClientToScreen(wxPoint(t.x + 3, t.y + 5));
        const uint32_t a = wintest::PixelAt(s, at.x, at.y), b = wintest::PixelAt(s, at.x + 1, at.y);
        EXPECT_GT(wintest::Distance(a, b), 30) << std::hex << a << " " << b;
    }
    posted.clear();
    positionsSeen.clear();
    ASSERT_TRUE(Xdo({"key", "Right"}));
    ASSERT_TRUE(PumpUntil([&] { return !posted.empty(); }, 2000));
    EXPECT_EQ(posted[0].second, 1u);
    EXPECT_EQ(positionsSeen[0], 526);
    EXPECT_EQ(slider->GetPos(), 526);
    posted.clear();
    positionsSeen.clear();
    PointAt(slider->ClientToScreen(wxPoint(150, 10)));
    ASSERT_TRUE(Xdo({"click", 5}));  // the wheel, towards the user
    ASSERT_TRUE(PumpUntil([&] { return !posted.empty(); }, 2000));
    EXPECT_EQ(posted[0].second, 1u);
    EXPECT_EQ(positionsSeen[0], slider->GetPos());
    EXPECT_GT(slider->GetPos(), 526);
    slider = nullptr;

    // A list that cannot be chosen from closes on the first click and hands it to its parent.
    int parentDowns = 0;
    frame->Bind(wxEVT_LEFT_DOWN, [&](wxMouseEvent&) { ++parentDowns; });
    auto* list = new CZenvoSel();
    list->AddEntry("one", 1);
    ASSERT_TRUE(list->Show(frame, 0x6666, wxPoint(400, 400), wxSize(0, 0), false, false, 0, 1, 0, 1, 4));
    wxWeakRef<CZenvoSel> alive(list);
    ASSERT_TRUE(Settle());
    ClickAt(wxPoint(405, 405));
    EXPECT_TRUE(PumpUntil([&] { return !alive; }, 2000));
    EXPECT_TRUE(PumpUntil([&] { return parentDowns == 1; }, 2000));
}
