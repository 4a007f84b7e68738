// The player on real GStreamer: media made by encoders at start, served from disk, from memory
// and by a loopback nginx; the window checked on the screen of the virtual display.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/frame.h>
#include <wx/gdicmn.h>
#include <wx/settings.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "testing/wx_window_test_support.h"
#include "testing/kvrfixture/child_process.h"
#include "media_fixtures.h"
#include "platform/log.h"
#include "players/common/player_log.h"
#include "players/media/gst_media_graph.h"
#include "players/movie/mpeg_player.h"
#include "testing/testweb/fault_server.h"
#include "testing/testweb/nginx_server.h"
#include "wx_test_app.h"

using movie_test::Media;

namespace {

constexpr int kRenderBoundMs = 3000;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

double PlaybinVolume(CMpegPlayer* player) {
    GstElement* pipeline = movie::GstPipelineOf(player->Graph());
    if (!pipeline) return -1;
    double volume = -1;
    g_object_get(pipeline, "volume", &volume, nullptr);
    return volume;
}

class MediaPlayback : public ::testing::Test {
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
            options.renderTimeoutMs = kRenderBoundMs;
            return movie::CreateGstMediaGraph(options);
        });
        CMpegPlayer::SetMessageBoxHandler([this](const wxString& text, const wxString&) {
            boxes.push_back(text.utf8_string());
        });
        // In the bottom-right corner of the screen, which other test programs' windows
        // (sharing the display under the test run) leave alone, so screenshots see this one;
        // read from the display, whatever its size.
        const wxSize size(400, 340);
        const wxSize screen = wxGetDisplaySize();
        const wxPoint corner(std::max(0, screen.x - size.x - 20), std::max(0, screen.y - size.y - 20));
        frame = new wxFrame(nullptr, wxID_ANY, "player", corner, size, wxFRAME_NO_TASKBAR | wxBORDER_NONE);
        frame->SetBackgroundColour(*wxWHITE);
        frame->Show();
        unlink(platform::log::LogPath("quorvane.log").c_str());
        WriteLogEntry("test", true);
    }
    void TearDown() override {
        delete player;
        player = nullptr;
        frame->Destroy();
        EXPECT_TRUE(movie_test::Settle());
        movie::SetMediaGraphFactory(nullptr);
        CMpegPlayer::SetMessageBoxHandler(nullptr);
    }

    static std::string Make(Media kind) { return movie_test::MakeMedia(folder->path(), kind); }

    CMpegPlayer* MakePlayer(const std::string& name, PlayerRect rc = {20, 20, 340, 295}) {
        delete player;
        player = new CMpegPlayer(&rc);
        player->SetSize(rc);
        player->m_bCreated = 1;
        player->Create(frame, wxID_ANY, wxPoint(rc.left, rc.top), wxSize(rc.Width(), rc.Height()));
        player->SetFileName(wxString::FromUTF8(name));
        return player;
    }

    int64_t PositionMs() {
        int64_t position = 0;
        player->Graph()->GetCurrentPosition(position);
        return position / 10000;
    }

    // Whether the graph has ended its state changes: a pause reached, a seek's preroll done.
    bool GraphSettled() {
        movie::GraphState state;
        return player->Graph()->GetState(0, state) == movie::kOk;
    }
    // The frame on the display with what the last step set off painted.
    ::testing::AssertionResult FrameShown() {
        if (!movie_test::PumpUntil([&] { return wintest::ShownOnDisplay(frame); }, 10000))
            return ::testing::AssertionFailure() << "the frame is not on the display after 10 s";
        if (!movie_test::Settle()) return ::testing::AssertionFailure() << "the program was still busy after 10 s";
        return ::testing::AssertionSuccess();
    }

    bool PlaysOn(int untilMs) {
        return movie_test::PumpUntil([&] { return PositionMs() >= untilMs; }, 5000);
    }

    static kvrfixture::TempDir* folder;
    wxFrame* frame = nullptr;
    CMpegPlayer* player = nullptr;
    std::vector<std::string> boxes;
};
kvrfixture::TempDir* MediaPlayback::folder = nullptr;

}  // namespace

TEST_F(MediaPlayback, AClipOpensPlaysPausesSeeksAndEnds) {
    MakePlayer(Make(Media::OggTheoraVorbis));
    ASSERT_EQ(movie_test::OpenAndWait(*player), 1) << ReadFile(platform::log::LogPath("quorvane.log"));
    EXPECT_NEAR(player->GetDuration(), 10000, 150);
    EXPECT_EQ(player->GetVolumeSliderPos(), 100);
    player->Reset();
    ASSERT_EQ(player->GetState(), PLAYER_RESET);
    player->Play();
    ASSERT_EQ(player->GetState(), PLAYER_PLAYING);
    ASSERT_TRUE(PlaysOn(400));
    player->Pause();
    EXPECT_EQ(player->GetState(), PLAYER_PAUSED);
    const int64_t paused = PositionMs();
    // A paused clip keeps its place: the graph has reached its pause, and the clip stands
    // where it was paused.
    ASSERT_TRUE(movie_test::PumpUntil([&] { return GraphSettled(); }, 5000));
    ASSERT_TRUE(movie_test::Settle());
    movie::GraphState state;
    ASSERT_EQ(player->Graph()->GetState(0, state), movie::kOk);
    EXPECT_EQ(state, movie::GraphState::Paused);
    EXPECT_NEAR(PositionMs(), paused, 60);

    EXPECT_EQ(player->SetPosition(500), 0);
    EXPECT_EQ(player->GetCurPosition(), 500);
    EXPECT_TRUE(movie_test::PumpUntil([&] { return std::abs(PositionMs() - 5000) < 300; }, 3000)) << PositionMs();

    // -49.5 dB as a linear factor; a mute silences, and the remembered level comes back.
    player->SetVolume(1);
    EXPECT_NEAR(PlaybinVolume(player), std::pow(10.0, -4950 / 2000.0), 1e-5);
    player->WindowProc(WM_PLAYER_MUTE_COMMAND, ID_PLAYER_MUTE, 0);
    EXPECT_EQ(PlaybinVolume(player), 0.0);
    player->WindowProc(WM_PLAYER_MUTE_COMMAND, ID_PLAYER_UNMUTE, 0);
    EXPECT_NEAR(PlaybinVolume(player), std::pow(10.0, -4950 / 2000.0), 1e-5);

    // The end of the stream rewinds through the posted graph event.
    EXPECT_EQ(player->SetPosition(970), 0);
    player->Play();
    EXPECT_TRUE(movie_test::PumpUntil([&] { return player->GetState() == PLAYER_RESET; }, 5000));
    EXPECT_TRUE(movie_test::PumpUntil([&] { return PositionMs() < 200; }, 2000)) << PositionMs();
    EXPECT_EQ(player->Reset(), 0);  // reset already
}

TEST_F(MediaPlayback, EachRoutePlaysItsFile) {
    struct Case {
        Media kind;
        enum { File, Memory, WindowsMedia } route;
    };
    const Case cases[] = {
        {Media::MjpegAvi, Case::File},     {Media::MjpegQuickTime, Case::File}, {Media::Wmv, Case::File},
        {Media::Wav, Case::File},          {Media::Mp3, Case::File},            {Media::Wmv, Case::WindowsMedia},
        {Media::MjpegAvi, Case::Memory},   {Media::Wav, Case::Memory},          {Media::MjpegQuickTime, Case::Memory},
    };
    for (const Case& c : cases) {
        const std::string path = Make(c.kind);
        SCOPED_TRACE(path + " route " + std::to_string(c.route));
        const std::string bytes = ReadFile(path);
        MakePlayer(path);
        switch (c.route) {
        case Case::File:
            ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
            break;
        case Case::Memory:
            player->SetMpegFilePoint(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            player->Open();
            ASSERT_EQ(player->m_bOpen, 1);
            break;
        case Case::WindowsMedia:
            ASSERT_TRUE(CMpegPlayer::IsWindowsMediaFile(wxString::FromUTF8(path)));
            ASSERT_EQ(player->OpenWindowsMediaFile(wxString::FromUTF8(path)), 0);
            break;
        }
        EXPECT_TRUE(boxes.empty());
        player->Play();
        EXPECT_TRUE(PlaysOn(300));
        EXPECT_NEAR(player->GetDuration(), 3000, 150);
        player->Stop();
        delete player;  // the caller's bytes outlive the player
        player = nullptr;
    }
}

TEST_F(MediaPlayback, BadMediaFailToOpenWithTheirLogLine) {
    const std::string dir = folder->path();
    const std::string ogg = ReadFile(Make(Media::OggTheoraVorbis));
    std::ofstream(dir + "/empty.avi").close();
    std::ofstream(dir + "/cut.ogg", std::ios::binary) << ogg.substr(0, 3000);
    std::ofstream(dir + "/text.avi") << "this is no movie at all\n";
    unlink((dir + "/fifo.avi").c_str());
    ASSERT_EQ(mkfifo((dir + "/fifo.avi").c_str(), 0600), 0);  // opened blocking, it would never answer
    // Damaged clips keep the media graph busy up to its bound; the caller is not kept.
    const std::string wmv = ReadFile(Make(Media::Wmv));
    const std::string mov = ReadFile(Make(Media::MjpegQuickTime));
    std::ofstream(dir + "/cut.wmv", std::ios::binary) << wmv.substr(0, wmv.size() / 3);
    std::ofstream(dir + "/cut.mov", std::ios::binary) << mov.substr(0, mov.size() / 3);
    std::string garbled = mov;
    for (size_t i = 64; i < garbled.size(); i += 7) garbled[i] = static_cast<char>(garbled[i] ^ 0x5A);
    std::ofstream(dir + "/garbled.mov", std::ios::binary) << garbled;
    const std::string cases[] = {
        dir + "/missing.avi", dir + "/fifo.avi", dir + "/empty.avi", dir + "/cut.ogg", dir + "/text.avi",
        Make(Media::SoundOnlyAvi),  // a movie name without a picture
        "mms://127.0.0.1/live.wmv", dir + "/cut.wmv", dir + "/cut.mov", dir + "/garbled.mov",
    };
    for (const std::string& name : cases) {
        WriteLogEntry("test", true);
        MakePlayer(name);
        const int started = player->OpenFile();
        // Refused at once, or left to the graph's thread: nothing is open yet either way.
        EXPECT_EQ(player->IsRenderCompleted(), 0) << name;
        if (started == 1) {
            EXPECT_TRUE(player->IsOpening()) << name;
        }
        EXPECT_TRUE(movie_test::PumpUntil([&] { return !player->IsOpening(); }, 30000)) << name;
        EXPECT_EQ(player->IsRenderCompleted(), 0) << name;
        EXPECT_EQ(player->OpenFile(), 0) << name;
        // The player says what failed, naming the media.
        EXPECT_NE(player->GetOpenFailure().utf8_string().find(name), std::string::npos) << name;
        EXPECT_FALSE(player->IsSeekSliderEnabled()) << name;
        EXPECT_FALSE(player->IsVolumeEnabled()) << name;
        player->Play();
        EXPECT_EQ(player->GetState(), PLAYER_STOPPED);
        const std::string log = ReadFile(platform::log::LogPath("quorvane.log"));
        EXPECT_NE(log.find("] : Failed to RenderFile. hresult(0x"), std::string::npos) << name << "\n" << log;
    }
}

TEST_F(MediaPlayback, WebClipsSeekOnlyWhenTheServerServesRanges) {
    Make(Media::MjpegAvi);
    for (bool ranges : {true, false}) {
        SCOPED_TRACE(ranges ? "ranges" : "no ranges");
        testweb::NginxOptions options;
        options.root = folder->path();
        options.ranges = ranges;
        testweb::NginxServer server(options);
        MakePlayer(server.Url("clip.avi"));
        ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
        player->Play();
        ASSERT_TRUE(PlaysOn(200));
        player->Pause();
        const int64_t before = PositionMs();
        const long result = player->SetPosition(600);
        if (ranges) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(movie_test::PumpUntil([&] { return std::abs(PositionMs() - 1800) < 200; }, 3000));
        } else {
            EXPECT_EQ(result, 1);
            // Nothing moves: no state change of the graph is under way.
            EXPECT_TRUE(movie_test::PumpUntil([&] { return GraphSettled(); }, 5000));
            ASSERT_TRUE(movie_test::Settle());
            EXPECT_LT(PositionMs(), before + 300);
            EXPECT_EQ(player->GetCurPosition(), 0);
        }
        delete player;
        player = nullptr;
    }

    testweb::NginxOptions options;
    options.root = folder->path();
    testweb::NginxServer server(options);
    MakePlayer(server.Url("nothing-here.ogg"));
    EXPECT_EQ(movie_test::OpenAndWait(*player), 0);
}

TEST_F(MediaPlayback, AStalledServerEndsTheOpenWithinItsBound) {
    testweb::FaultServer stall({}, testweb::Fault::kStall);
    MakePlayer(stall.Url("clip.ogg"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(movie_test::OpenAndWait(*player), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // A hang guard, not a speed check: the open gives up at its bound.
    EXPECT_LT(took, std::chrono::milliseconds(kRenderBoundMs + 5000));
    const std::string log = ReadFile(platform::log::LogPath("quorvane.log"));
    EXPECT_NE(log.find("Failed to RenderFile"), std::string::npos);
    stall.Stop();
}

namespace {

// The colour of a pixel of a screenshot.
uint32_t At(const gfx::Image& shot, int x, int y) { return wintest::PixelAt(shot, x, y); }

// Within 40 of each channel.
bool Near(uint32_t pixel, int r, int g, int b) {
    return wintest::Close(pixel, static_cast<uint32_t>(r << 16 | g << 8 | b), 40);
}

}  // namespace

TEST_F(MediaPlayback, TheWindowShowsTheVideoAboveTheBarAndBlackElsewhere) {
    const PlayerRect rc {20, 20, 340, 295};  // 320 x 275: video 320 x 240, bar 35
    MakePlayer(Make(Media::SolidGreenAvi), rc);
    frame->Raise();
    ASSERT_TRUE(FrameShown());
    const wxPoint origin = player->GetScreenPosition();

    // Before anything is open the player is black.
    const gfx::Image before = wintest::ScreenShot();
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(Near(At(before, origin.x + 160, origin.y + 120), 0, 0, 0));

    ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
    player->Reset();
    player->Play();
    ASSERT_TRUE(PlaysOn(500));
    player->Pause();
    ASSERT_TRUE(movie_test::PumpUntil([&] { return GraphSettled(); }, 5000));
    ASSERT_TRUE(movie_test::Settle());
    player->Update();

    const gfx::Image s = wintest::ScreenShot();
    ASSERT_FALSE(s.empty());
    const std::pair<int, int> green[] = {{2, 2}, {160, 120}, {317, 2}, {2, 237}, {317, 237}};
    for (auto [x, y] : green)
        EXPECT_TRUE(Near(At(s, origin.x + x, origin.y + y), 0, 255, 0)) << "video at " << x << "," << y;
    // The bar's band, in the desktop's button face colour, where no control of it lies.
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    const std::pair<int, int> band[] = {{2, 242}, {160, 244}, {317, 272}};
    for (auto [x, y] : band)
        EXPECT_TRUE(Near(At(s, origin.x + x, origin.y + y), face.Red(), face.Green(), face.Blue()))
            << "bar at " << x << "," << y;
    // Outside the player the frame's own white shows.
    EXPECT_TRUE(Near(At(s, origin.x - 5, origin.y + 100), 255, 255, 255));
    EXPECT_TRUE(Near(At(s, origin.x + 100, origin.y + 280), 255, 255, 255));
}

TEST_F(MediaPlayback, FramesReachTheScreenWhilePlaying) {
    // A ball moves over the picture: two moments of playback differ on the screen, though
    // nothing but the new frames asks for drawing.
    const PlayerRect rc {20, 20, 340, 295};
    MakePlayer(Make(Media::Vga10s), rc);
    frame->Raise();
    ASSERT_TRUE(FrameShown());
    const wxPoint origin = player->GetScreenPosition();
    ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
    player->Play();
    // Other test programs share the display: a shot counts once it sees this frame's white
    // margin and the player's bar, i.e. nothing covers the player.
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    auto shootVisible = [&] {
        gfx::Image s;
        const auto visible = [&] {
            return !s.empty() && Near(At(s, origin.x - 5, origin.y + 100), 255, 255, 255) &&
                   Near(At(s, origin.x + 160, origin.y + 257), face.Red(), face.Green(), face.Blue());
        };
        // Raised again whenever a shot finds it covered.
        movie_test::PumpUntil(
            [&] {
                s = wintest::ScreenShot();
                if (visible()) return true;
                frame->Raise();
                return false;
            },
            5000);
        if (!visible()) s = gfx::Image();
        return s;
    };
    ASSERT_TRUE(PlaysOn(500));
    const gfx::Image first = shootVisible();
    ASSERT_TRUE(PlaysOn(1500));
    const gfx::Image second = shootVisible();
    ASSERT_FALSE(first.empty()) << "the player stayed covered";
    ASSERT_FALSE(second.empty()) << "the player stayed covered";
    int changed = 0;
    for (int y = 0; y < 240; y += 2)
        for (int x = 0; x < 320; x += 2) {
            const uint32_t a = At(first, origin.x + x, origin.y + y), b = At(second, origin.x + x, origin.y + y);
            int apart = 0;
            for (int shift : {16, 8, 0}) apart += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
            if (apart > 60) ++changed;
        }
    EXPECT_GT(changed, 100);
}
