// The player's logic over a scripted graph: states, scales, messages, the open rules and the
// log. The window is real (under a virtual display); the media are not.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/frame.h>
#include <wx/weakref.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_media_graph.h"
#include "platform/log.h"
#include "players/common/player_log.h"
#include "players/movie/mpeg_player.h"
#include "wx_test_app.h"

using movie_test::FakeGraphScript;
using movie_test::FakeMediaGraph;

namespace {

// The players' texts are read here as the Korean interface shows them: the process takes the
// Korean language library on its first text.
const bool g_korean = setenv("QUORVANE_LANG", "KOR", 1) == 0;

// Gives each test a real frame, a temporary folder and no log file, and puts recorders in the
// place of the media and the message boxes. A test fills script first, because the factory hands
// it over when a graph is made, then makes a player, opens it and reads the calls the fake graph
// noted in order. Changes after the open go through Graph().script.
class PlayerLogic : public ::testing::Test {
protected:
    void SetUp() override {
        // The caller owns the graph it gets here. graphs keeps plain pointers, so an entry dangles
        // once the player has let its graph go, but the number of entries still tells how often a
        // graph was asked for.
        movie::SetMediaGraphFactory([this] {
            auto graph = std::make_unique<FakeMediaGraph>(script);
            graphs.push_back(graph.get());
            return graph;
        });
        // Boxes are noted as caption|text and not shown, since a modal box would hold the test
        // until somebody answered it.
        CMpegPlayer::SetMessageBoxHandler([this](const wxString& text, const wxString& caption) {
            boxes.push_back((caption + "|" + text).utf8_string());
        });
        frame = new wxFrame(nullptr, wxID_ANY, "player", wxPoint(0, 0), wxSize(400, 300));
        unlink(platform::log::LogPath("quorvane.log").c_str());
        // mkdtemp replaces the six X's in place, so the name has to be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/movie-player-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        ASSERT_EQ(mkdir((root + "/media").c_str(), 0700), 0);
    }
    // The player goes first: it is a child window of the frame, which would otherwise delete it
    // and leave player dangling. The factory and the box handler capture this, so both are taken
    // back before the fixture goes.
    void TearDown() override {
        delete player;
        // Destroy only queues the frame for deletion. The weak reference turns null when the
        // window is really gone, which the idle step in PumpUntil brings about.
        const wxWeakRef<wxFrame> gone(frame);
        frame->Destroy();
        EXPECT_TRUE(movie_test::PumpUntil([&] { return !gone; }, 5000));
        movie::SetMediaGraphFactory(nullptr);
        CMpegPlayer::SetMessageBoxHandler(nullptr);
        unlink(platform::log::LogPath("quorvane.log").c_str());
        std::filesystem::remove_all(root);
    }

    // Made as the host makes it: the object, then its window, then the file.
    // Absolute names are made as small files under the test's own folder (the graph is
    // scripted; the player only asks that a file's name names a regular file).
    CMpegPlayer* MakePlayer(const char* name) {
        // The name needs at least one character, as front() is read at once. /media/film.avi
        // becomes root + /media/film.avi and gets a five-byte file; a name without a leading slash
        // is passed on as it stands and no file is made.
        std::string path = name;
        if (path.front() == '/') {
            path = root + path;
            std::ofstream(path) << "media";
        }
        return MakePlayerFor(path);
    }
    CMpegPlayer* MakePlayerFor(const std::string& name) {
        // One player lives at a time. Deleting null does nothing, so the first call needs no
        // check.
        delete player;
        // Left, top, right, bottom: 330 - 10 and 250 - 10 give a window of 320 x 240.
        PlayerRect rc {10, 10, 330, 250};
        player = new CMpegPlayer(&rc);
        player->SetSize(rc);
        player->m_bCreated = 1;
        player->Create(frame, wxID_ANY, wxPoint(rc.left, rc.top), wxSize(rc.Width(), rc.Height()));
        player->SetDisplay(frame);
        player->SetFileName(wxString::FromUTF8(name));
        return player;
    }
    std::string Uri(const char* name) { return "file://" + root + name; }
    // The latest graph made. The factory must have run, as back() on an empty vector is undefined,
    // and the graph must still be held by its player.
    FakeMediaGraph& Graph() { return *graphs.back(); }
    // Compares whole entries, arguments included, so "Seek 0" does not count "Seek 600000000".
    size_t Count(const std::string& call) { return std::count(Graph().calls.begin(), Graph().calls.end(), call); }

    FakeGraphScript script;
    std::vector<FakeMediaGraph*> graphs;
    std::vector<std::string> boxes;
    wxFrame* frame = nullptr;
    CMpegPlayer* player = nullptr;
    std::string root;
};

// A missing log gives an empty string, not an error.
std::string ReadLog() {
    std::ifstream in(platform::log::LogPath("quorvane.log"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// Takes one player through its states and, by counting the graph's calls, shows that asking again
// for the state it is already in does not reach the graph.
TEST_F(PlayerLogic, OpensOncePlaysPausesAndResetsOnce) {
    MakePlayer("/media/film.avi");
    EXPECT_EQ(player->GetPosRect().right, 330);
    ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
    EXPECT_EQ(player->m_bOpen, 1);
    EXPECT_EQ(player->IsRenderCompleted(), 1);
    EXPECT_EQ(player->GetDuration(), 120000);
    EXPECT_TRUE(player->IsSeekSliderEnabled());
    EXPECT_TRUE(player->IsVolumeEnabled());
    EXPECT_EQ(Graph().calls.front(), "Render " + Uri("/media/film.avi"));
    // The picture is as wide as the player but 205 high out of 240; the other 35 pixels lie below
    // it.
    EXPECT_EQ(player->VideoRect(), wxRect(0, 0, 320, 205));

    const size_t calls = Graph().calls.size();
    EXPECT_EQ(movie_test::OpenAndWait(*player), 1);  // the second open leaves the graph alone
    EXPECT_EQ(Graph().calls.size(), calls);

    player->Reset();
    player->Reset();
    EXPECT_EQ(player->GetState(), PLAYER_RESET);
    // Both resets are over by now, so a single seek and a single state query show that the second
    // found nothing to do.
    EXPECT_EQ(Count("Seek 0"), 1u);
    EXPECT_EQ(Count("GetState 500"), 1u);

    player->Play();
    EXPECT_EQ(player->GetState(), PLAYER_PLAYING);
    EXPECT_TRUE(player->IsPositionTimerRunning());
    player->Play();
    EXPECT_EQ(Count("Run"), 1u);

    player->Pause();
    EXPECT_EQ(player->GetState(), PLAYER_PAUSED);
    EXPECT_FALSE(player->IsPositionTimerRunning());
    EXPECT_EQ(Count("GetState 3000"), 1u);
    player->Pause();  // only a playing graph pauses
    EXPECT_EQ(Count("Pause"), 1u);

    player->Stop();
    EXPECT_EQ(player->GetState(), PLAYER_STOPPED);
    player->Stop();
    EXPECT_EQ(Count("Stop"), 1u);
}

TEST_F(PlayerLogic, AFailedOpenStaysFailedAndDisablesTheBar) {
    struct Case {
        const char* name;
        movie::Result render;
        bool video;
    };
    // Two ways to fail: rendering reports an error, or it succeeds for a name that promises
    // pictures while the graph has none.
    const Case cases[] = {
        {"/media/broken.avi", movie::kFail, true},
        {"/media/sound-only.avi", movie::kOk, false},  // a movie name without pictures
    };
    for (const Case& c : cases) {
        script.renderResult = c.render;
        script.video = c.video;
        MakePlayer(c.name);
        EXPECT_EQ(movie_test::OpenAndWait(*player), 0) << c.name;
        // Set for a failed open as well, so the flag tells that an open was made, not that there
        // is something to play.
        EXPECT_EQ(player->m_bOpen, 1) << c.name;
        EXPECT_FALSE(player->IsSeekSliderEnabled()) << c.name;
        EXPECT_FALSE(player->IsVolumeEnabled()) << c.name;
        EXPECT_NE(player->GetOpenFailure().utf8_string().find(c.name), std::string::npos) << c.name;
        // The factory adds an entry for each graph, so an unchanged size shows that the second
        // open answered from the kept failure.
        const size_t made = graphs.size();
        EXPECT_EQ(movie_test::OpenAndWait(*player), 0) << c.name;  // not retried, and not reported as success
        EXPECT_EQ(graphs.size(), made);
        player->Play();
        EXPECT_EQ(player->GetState(), PLAYER_STOPPED) << c.name;
        EXPECT_EQ(player->Reset(), 0) << c.name;
        // 1 says that the position was not set; the reading stays at 0.
        EXPECT_EQ(player->SetPosition(500), 1) << c.name;
        EXPECT_EQ(player->GetCurPosition(), 0);
        delete player;
        player = nullptr;
    }
    // A sound name without pictures is fine.
    script = {};
    // Only the pictures are missing and the rest of the script is at its defaults, so the name
    // alone turns the failure above into a success.
    script.video = false;
    MakePlayer("/media/tone.MP3");
    // Told from the name before the open, and without regard to the case of the extension.
    EXPECT_TRUE(player->IsAudioOnly());
    EXPECT_EQ(movie_test::OpenAndWait(*player), 1);
}

TEST_F(PlayerLogic, OnlyRegularFilesReachTheGraphAndTheFailureShowsInThePlayer) {
    ASSERT_EQ(mkfifo((root + "/media/fifo.avi").c_str(), 0600), 0);
    // The log has to be started first: the player does not create one, and the reason looked for
    // at the end would be lost.
    ASSERT_TRUE(WriteLogEntry("start", true));
    const std::string cases[] = {root + "/media/fifo.avi", root + "/media", root + "/media/missing.avi"};
    for (const std::string& name : cases) {
        // MakePlayer would not do here. It writes a file to the name, so missing.avi would exist,
        // and opening the FIFO for writing would wait for a reader.
        MakePlayerFor(name);
        EXPECT_EQ(player->OpenFile(), 0) << name;  // at once: a FIFO without a writer never answers
        EXPECT_FALSE(player->IsOpening()) << name;
        // Only the factory fills the list, so an empty one proves that the name was turned down
        // before a graph was asked for.
        EXPECT_TRUE(graphs.empty()) << name;
        EXPECT_FALSE(player->IsSeekSliderEnabled()) << name;
        EXPECT_NE(player->GetOpenFailure().utf8_string().find(name), std::string::npos) << name;
        player->Play();
        EXPECT_EQ(player->GetState(), PLAYER_STOPPED) << name;
        delete player;
        player = nullptr;
    }
    EXPECT_NE(ReadLog().find("Failed to RenderFile. hresult(0x80004005), Not a regular file"), std::string::npos);
}

TEST_F(PlayerLogic, TheGraphIsBuiltWithoutKeepingTheCaller) {
    // The delay leaves time to look at the player between the start of the open and its answer.
    script.renderDelayMs = 300;
    MakePlayer("/media/slow.avi");
    ASSERT_EQ(player->OpenFile(), 1);
    EXPECT_TRUE(player->IsOpening());
    EXPECT_EQ(player->IsRenderCompleted(), 0);
    EXPECT_EQ(player->GetState(), PLAYER_STOPPED);
    EXPECT_EQ(player->OpenFile(), 1);  // still the one open
    // The graph is expected in the list as soon as OpenFile returns: the factory has run by then,
    // and the rendering is what goes on.
    EXPECT_EQ(graphs.size(), 1u);
    player->Play();  // asked while the graph is built: it plays once it is there
    EXPECT_EQ(player->GetState(), PLAYER_STOPPED);
    ASSERT_TRUE(movie_test::PumpUntil([&] { return player->GetState() == PLAYER_PLAYING; }, 5000));
    EXPECT_EQ(Count("Run"), 1u);
    EXPECT_TRUE(player->IsSeekSliderEnabled());

    // A pause asked before the graph answers cancels the play.
    MakePlayer("/media/slow2.avi");
    ASSERT_EQ(player->OpenFile(), 1);
    player->Play();
    player->Pause();
    ASSERT_TRUE(movie_test::PumpUntil([&] { return player->IsRenderCompleted() == 1; }, 5000));
    // A play set off by the answer could still be queued when rendering is complete, so the queue
    // is emptied before claiming that no Run came.
    ASSERT_TRUE(movie_test::Settle());
    EXPECT_EQ(player->GetState(), PLAYER_STOPPED);
    EXPECT_EQ(Count("Run"), 0u);

    // A player closed while its graph is built drops the answer, and the graph goes with it.
    MakePlayer("/media/slow3.avi");
    ASSERT_EQ(player->OpenFile(), 1);
    // Graph() cannot be asked once the player is deleted, as its pointer may dangle. The weak
    // pointer can, and it expires when the graph lets go of its lifetime.
    const std::weak_ptr<int> building = Graph().lifetime;
    delete player;
    player = nullptr;
    EXPECT_TRUE(movie_test::PumpUntil([&] { return building.expired(); }, 5000));
}

TEST_F(PlayerLogic, ARunThatFailsDoesNotShowAsPlaying) {
    script.runResult = movie::kFail;
    MakePlayer("/media/film.avi");
    ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
    player->Play();
    // Only playing is ruled out; which state a failed Run does leave is not fixed here.
    EXPECT_NE(player->GetState(), PLAYER_PLAYING);
}

TEST_F(PlayerLogic, PauseAndStopFailuresShowTheirBoxAndKeepTheState) {
    // The highest bit is set, so the signed result is negative, and a value below zero is how
    // Pause and Stop report failure.
    script.pauseResult = static_cast<movie::Result>(0x80004005);
    script.stopResult = static_cast<movie::Result>(0x80004005);
    MakePlayer("/media/film.avi");
    ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
    player->Play();
    EXPECT_LT(player->Pause(), 0);
    EXPECT_EQ(player->GetState(), PLAYER_PLAYING);
    EXPECT_LT(player->Stop(), 0);
    EXPECT_EQ(player->GetState(), PLAYER_PLAYING);
    // Nothing stands before the bar because these boxes have no caption. One box per failure, in
    // the order of the calls.
    EXPECT_EQ(boxes, (std::vector<std::string> {"|\r\n*** Failed(80004005) in Pause()!\r\n",
                                                "|\r\n*** Failed(80004005) in Stop()!\r\n"}));
}

TEST_F(PlayerLogic, VolumeLevelsMuteAndTheRememberedLevel) {
    // Below the slider's range: -6000 shows as slider 0 and is remembered as -5000.
    script.level = -6000;
    MakePlayer("/media/film.avi");
    ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
    EXPECT_EQ(player->GetVolumeSliderPos(), 0);
    EXPECT_EQ(player->GetLastVolume(), -5000);

    // From 1 to 100 the level is (slider - 100) * 50, so 1 gives -4950 and 60 gives -2000; 0
    // leaves that line and goes to -10000. 60 stands last because the unmute below has to bring
    // back -2000.
    const std::pair<int, long> levels[] = {{0, -10000}, {1, -4950}, {100, 0}, {60, -2000}};
    for (auto [slider, level] : levels) {
        player->SetVolume(slider);
        EXPECT_EQ(Graph().calls.back(), "Volume " + std::to_string(level));
        EXPECT_EQ(player->GetLastVolume(), level);
        EXPECT_EQ(player->GetVolumeSliderPos(), slider);
    }

    // Muting sends -10000 to the graph but leaves the remembered level alone, and that level is
    // what unmuting sends again. The message is posted, so the change shows only after pumping.
    PostPlayerMessage(player, WM_PLAYER_MUTE_COMMAND, ID_PLAYER_MUTE);
    EXPECT_TRUE(movie_test::PumpUntil([&] { return player->IsMuted(); }, 2000));
    EXPECT_EQ(Graph().calls.back(), "Volume -10000");
    EXPECT_EQ(player->GetLastVolume(), -2000);

    // Moving the seek slider changes neither the volume nor the muted state.
    player->SetSeekSliderPos(250);
    // Called directly, WindowProc has handled the message when it returns, so no pumping is needed
    // before the checks.
    player->WindowProc(WM_PLAYER_SEEK_SLIDER, PLAYER_SLIDER_JUMP, 0);
    EXPECT_TRUE(player->IsMuted());
    EXPECT_EQ(Graph().script.level, -10000);

    PostPlayerMessage(player, WM_PLAYER_MUTE_COMMAND, ID_PLAYER_UNMUTE);
    EXPECT_TRUE(movie_test::PumpUntil([&] { return !player->IsMuted(); }, 2000));
    EXPECT_EQ(Graph().calls.back(), "Volume -2000");

    // The volume slider ends a mute.
    player->WindowProc(WM_PLAYER_MUTE_COMMAND, ID_PLAYER_MUTE, 0);
    // (80 - 100) * 50 is -1000, so the graph gets the slider's level and not the -2000 remembered
    // from before the mute.
    player->SetVolumeSliderPos(80);
    player->WindowProc(WM_PLAYER_VOLUME_SLIDER, PLAYER_SLIDER_END, 0);
    EXPECT_FALSE(player->IsMuted());
    EXPECT_EQ(Graph().calls.back(), "Volume -1000");
}

TEST_F(PlayerLogic, VolumeCallsWithoutSoundDoNothing) {
    script.audio = false;
    MakePlayer("/media/silent.avi");
    ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
    EXPECT_EQ(player->GetCurVolume(), 0);
    // Where the slider starts does not matter here, only that the calls below leave it there.
    const int slider = player->GetVolumeSliderPos();
    player->SetVolume(30);
    player->MuteAudio();
    player->WindowProc(WM_PLAYER_VOLUME_SLIDER, PLAYER_SLIDER_MOVE, 0);
    EXPECT_EQ(player->GetVolumeSliderPos(), slider);
    EXPECT_EQ(player->ResumeAudio(), 0);
    // rfind with position 0 matches at the start only, so this turns down a call that begins with
    // Volume, whatever its level.
    for (const std::string& call : Graph().calls) EXPECT_EQ(call.rfind("Volume", 0), std::string::npos) << call;
}

TEST_F(PlayerLogic, PositionsInThousandthsOfTheDuration) {
    MakePlayer("/media/film.avi");
    ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
    // 500 thousandths of 120000 ms are 60000 ms. The graph counts in units of 100 ns, 10000 to the
    // millisecond, which gives 600000000. The return value is 0 when the position moved.
    EXPECT_EQ(player->SetPosition(500), 0);
    EXPECT_EQ(Graph().calls.back(), "Seek 600000000");
    EXPECT_EQ(player->GetCurPosition(), 500);
    EXPECT_EQ(player->GetTimeText(), "00:01:00 / 00:02:00");

    // A source that cannot seek moves nothing.
    Graph().script.seekResult = movie::kFalse;
    EXPECT_EQ(player->SetPosition(100), 1);
    EXPECT_EQ(Graph().calls.back(), "Seek 600000000");
    EXPECT_EQ(player->GetCurPosition(), 500);

    // Slider codes: a drag stops the position timer, its end starts it again.
    Graph().script.seekResult = movie::kOk;
    player->Play();
    player->SetSeekSliderPos(250);
    player->WindowProc(WM_PLAYER_SEEK_SLIDER, PLAYER_SLIDER_MOVE, 0);
    EXPECT_FALSE(player->IsPositionTimerRunning());
    // 250 thousandths of 120000 ms are 30000 ms, or 300000000 units. The seek is made during the
    // drag, not only at its end.
    EXPECT_EQ(Graph().calls.back(), "Seek 300000000");
    player->WindowProc(WM_PLAYER_SEEK_SLIDER, PLAYER_SLIDER_END, 0);
    EXPECT_TRUE(player->IsPositionTimerRunning());

    // The timer follows the media.
    Graph().position = 90LL * 10000000;
    // 90 s of 120 s are 750 thousandths. The player is not told of the new position, so the loop
    // must run until the position timer reads it.
    EXPECT_TRUE(movie_test::PumpUntil([&] { return player->GetCurPosition() == 750; }, 2000));
    EXPECT_EQ(player->GetTimeText(), "00:01:30 / 00:02:00");
}

TEST_F(PlayerLogic, CommandsAndMessagesGoToTheirHandlers) {
    MakePlayer("/media/film.avi");
    ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
    struct Step {
        unsigned message;
        unsigned wParam;
        int state;
    };
    // Each step starts from the state the one before it left, so the order matters. The stop
    // command ends in PLAYER_RESET, unlike Stop() itself, which ends in PLAYER_STOPPED.
    const Step steps[] = {
        // Popup, docking and full screen of a playing clip open windows: they are tried on a
        // desktop of their own (bar_window_tests), not on the display the tests share.
        {WM_PLAYER_COMMAND, ID_PLAYER_PLAY, PLAYER_PLAYING},
        {WM_PLAYER_COMMAND, ID_PLAYER_DOCKING, PLAYER_PLAYING},  // docked already: nothing
        {WM_PLAYER_MUTE_COMMAND, ID_PLAYER_PLAY, PLAYER_PLAYING},  // a command id on the mute message
        {WM_PLAYER_COMMAND, ID_PLAYER_PAUSE, PLAYER_PAUSED},
        {WM_PLAYER_COMMAND, ID_PLAYER_FULLSCREEN, PLAYER_PAUSED},  // only while playing
        {WM_PLAYER_COMMAND, ID_PLAYER_STOP, PLAYER_RESET},
    };
    // Counted as each reaches the player, before its own handler runs.
    size_t handled = 0;
    // A handler bound later runs before the earlier ones. Without Skip the event would end here
    // and the player would not act on it.
    player->Bind(wxEVT_PLAYER_MESSAGE, [&](PlayerMessageEvent& event) {
        ++handled;
        event.Skip();
    });
    for (const Step& s : steps) {
        const size_t before = handled;
        PostPlayerMessage(player, s.message, s.wParam);
        // handled goes up before the player acts, but PumpUntil looks at it between dispatches,
        // when the player's handler has returned too. Waiting for the count and not for a state
        // lets steps that change nothing be checked as well.
        ASSERT_TRUE(movie_test::PumpUntil([&] { return handled == before + 1; }, 2000));
        EXPECT_EQ(player->GetState(), s.state) << std::hex << s.message << " " << s.wParam;
    }
    EXPECT_FALSE(player->IsPopupMode());
    EXPECT_FALSE(player->IsFullScreen());
    // False tells that the message number was not handled.
    EXPECT_FALSE(player->WindowProc(0x0200, 0, 0));
}

TEST_F(PlayerLogic, CompletionFromTheMediaThreadRewindsOnTheUiThread) {
    MakePlayer("/media/film.avi");
    ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
    player->Play();
    // The join makes the order certain: the event has been raised in full, and since nothing has
    // pumped the loop yet, the player must still be playing.
    std::thread([&] { Graph().Raise(movie::kEventComplete); }).join();
    EXPECT_EQ(player->GetState(), PLAYER_PLAYING);  // posted, not called
    EXPECT_TRUE(movie_test::PumpUntil([&] { return player->GetState() == PLAYER_RESET; }, 2000));

    // A post that arrives after the player is gone is dropped.
    player->Play();
    // The join puts the raise before the delete, so the message is already waiting when its player
    // goes.
    std::thread([&] { Graph().Raise(movie::kEventComplete); }).join();
    delete player;
    player = nullptr;
    EXPECT_TRUE(movie_test::Settle());
}

TEST_F(PlayerLogic, MemoryRouteTypesAndBoxes) {
    static const uint8_t bytes[64] = {};
    struct Case {
        const char* name;
        const char* box;  // caption|text, as the Korean interface shows them
        const char* render;
        // False leaves out SetMpegFilePoint, which makes the case of a player opened without
        // bytes.
        bool memory = true;
    };
    const Case cases[] = {
        {"noextension", "동영상 플레이어 메시지|잘못된 파일 형식입니다.", nullptr},
        {"clip.ogg", "동영상 플레이어 메시지|알 수 없는 파일 형식입니다: ogg\n", nullptr},
        {"clip.mpg", "동영상 플레이어 메시지|필터를 만들 수 없습니다. HRESULT 0x80004005\n", nullptr, false},
        {"clip.AVI", nullptr, "RenderMemory 64 video/x-msvideo"},
        {"tone.wav", nullptr, "RenderMemory 64 audio/x-wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        // Earlier cases left pointers to graphs that went with their players. Clearing them makes
        // the size below count this case alone.
        graphs.clear();
        // None of these names begins with a slash, so no file is written and the bytes are the
        // only source.
        MakePlayer(c.name);
        if (c.memory) player->SetMpegFilePoint(bytes, sizeof bytes);
        player->Open();
        if (c.box) {
            EXPECT_EQ(boxes, std::vector<std::string> {c.box});
            if (c.memory) EXPECT_TRUE(graphs.empty());  // a graph without the bytes is made and let go
            // Unlike OpenFile, which sets the flag when rendering fails too, Open leaves it at 0
            // after a failure.
            EXPECT_EQ(player->m_bOpen, 0);
        } else {
            EXPECT_TRUE(boxes.empty());
            ASSERT_EQ(graphs.size(), 1u);
            EXPECT_EQ(Graph().calls.front(), c.render);
            EXPECT_EQ(player->m_bOpen, 1);
            player->Open();  // once only
            EXPECT_EQ(graphs.size(), 1u);
        }
        delete player;
        player = nullptr;
    }
}

TEST_F(PlayerLogic, TitleAndLogLines) {
    MakePlayer("/media/film.avi");
    player->SetWindowTitle("Book", 3, 7);
    EXPECT_EQ(player->m_strTitle.utf8_string(), "논리적 페이지 : 3 - 물리적 페이지 : 7 - Book");

    ASSERT_TRUE(WriteLogEntry("start", true));
    ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
    player->MoveEvent();
    // The destructor writes the last line, so the player goes before the log is read.
    delete player;
    player = nullptr;
    const std::string log = ReadLog();
    std::vector<std::string> texts;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("] : ");
        // Keeps what follows the four characters of the mark and drops the line's last character,
        // the one left before the newline. For "x] : start" plus that character, at is 1 and the
        // size 11, so 11 - 1 - 5 = 5 characters are taken: start.
        if (at != std::string::npos) texts.push_back(line.substr(at + 4, line.size() - at - 5));
    }
    EXPECT_EQ(texts, (std::vector<std::string> {"start", "OpenFile Start", "OpenFile : successed to get GB",
                                                " OpenFile End", "MoveEvent Start", "MoveEvent End",
                                                "MpegPlayer Destroyer"}));
}

TEST_F(PlayerLogic, WithoutTheLogFileNothingIsCreated) {
    MakePlayer("/media/film.avi");
    ASSERT_EQ(movie_test::OpenAndWait(*player), 1);
    player->Play();
    // SetUp removed the log and nothing here started one, so access has to fail: opening and
    // playing must not make the file themselves.
    EXPECT_NE(access(platform::log::LogPath("quorvane.log").c_str(), F_OK), 0);
}
