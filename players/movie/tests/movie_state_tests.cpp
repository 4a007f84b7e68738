// The movie player's playback without a window: sequences of the user's commands and the
// graph's events over the fake media graph, and the state, the bar's values and what the
// window was asked for after each.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fake_media_graph.h"
#include "platform/ui_call.h"
#include "players/movie/mpeg_movie.h"
#include "testing/kvrfixture/child_process.h"

namespace {

using movie_test::FakeGraphScript;
using movie_test::FakeMediaGraph;

// Records what the movie asks of its window, for the tests to compare afterwards. Calls are
// counted and texts kept in order, while the timer is a flag that holds only the last request, so
// starting it twice looks like starting it once.
class FakeView : public movie::MpegMovieView {
public:
    void Redraw() override { ++redraws; }
    void ControlsChanged() override { ++controls; }
    void StartPositionTimer() override { timer = true; }
    void StopPositionTimer() override { timer = false; }
    void LeaveFullScreen() override { ++leftFullScreen; }
    void NewFrame() override { ++frames; }
    void Box(const std::string& text) override { boxes.push_back(text); }
    void Message(const std::string& text) override { messages.push_back(text); }
    std::string Title() const override { return "page 3"; }

    int redraws = 0, controls = 0, leftFullScreen = 0, frames = 0;
    bool timer = false;
    std::vector<std::string> boxes, messages;
};

// Runs a movie on fake graphs and a queue the test drains itself. What the worker or the graph
// posts takes effect only inside Settle or a Drain, which lets a test look at the movie between a
// command and its outcome.
class MovieStates : public ::testing::Test {
protected:
    void SetUp() override {
        queue.Install();
        movie::SetMediaGraphFactory([this]() -> std::unique_ptr<movie::MediaGraph> {
            // The script is read when the factory is called, so a test must fill it in before the
            // movie opens.
            auto graph = std::make_unique<FakeMediaGraph>(script);
            last = graph.get();
            return graph;
        });
        // The file has to exist because a missing one is refused before a graph is asked to render
        // it. Its content does not matter to the fake.
        file = dir.path() + "/film.avi";
        std::ofstream(file) << "movie";
    }
    void TearDown() override {
        movie::SetMediaGraphFactory(nullptr);
        queue.Uninstall();
    }
    // Runs what the worker and the graph posted until the open has come back.
    bool Settle(CMpegMovie& m) { return queue.DrainUntil([&] { return !m.IsOpening(); }, 5000); }
    // The cast holds because the factories in these tests make only FakeMediaGraph or a class
    // derived from it. It gives null while there is no graph, so steps that need one check first.
    FakeMediaGraph* Graph(CMpegMovie& m) { return static_cast<FakeMediaGraph*>(m.Graph()); }

    // One step of a sequence: a command of the user or an event of the graph.
    void Step(CMpegMovie& m, const std::string& step) {
        SCOPED_TRACE(step);
        if (step == "open") {
            ASSERT_EQ(m.OpenFile(), 1);
            ASSERT_TRUE(Settle(m));
        } else if (step == "open fails") {
            EXPECT_EQ(m.OpenFile(), 1);  // the failure comes from the worker
            ASSERT_TRUE(Settle(m));
        } else if (step == "play") {
            m.Play();
        } else if (step == "settle") {
            // Waits for an open that an earlier step set off, such as a play given before the
            // graph was there.
            ASSERT_TRUE(Settle(m));
        } else if (step == "pause") {
            m.Pause();
        } else if (step == "stop") {
            m.Stop();
        } else if (step == "reset") {
            m.Reset();
        } else if (step == "seek half") {
            m.SetPosition(500);
        } else if (step == "end of stream" || step == "error") {
            ASSERT_NE(Graph(m), nullptr);
            // Draining after the event lets the movie handle what was posted before the next step
            // or check.
            Graph(m)->Raise(step == "error" ? movie::kEventErrorAbort : movie::kEventComplete);
            queue.Drain();
        } else if (step == "tick at 30 s") {
            ASSERT_NE(Graph(m), nullptr);
            // Positions count units of 100 ns, so 30 s is 30 * 1000 * 10000 = 300,000,000. The
            // tick is called by hand, as no real timer runs; with a duration of 120 s it puts the
            // slider at 30 / 120 * 1000 = 250.
            Graph(m)->position = 30LL * 1000 * 10000;
            m.OnPositionTick();
        } else {
            // Keeps a misspelt step in a table from passing as one that does nothing.
            FAIL() << "no such step";
        }
    }

    platform::UiQueue queue;
    FakeGraphScript script;
    FakeMediaGraph* last = nullptr;
    kvrfixture::TempDir dir;
    std::string file;
};

// Each row gets a fresh script, view and movie, runs its steps in order and is then compared with
// the expected values. Only the end of a sequence is checked, so a state on the way needs a
// shorter row of its own.
TEST_F(MovieStates, SequencesOfCommandsAndEventsEndInTheirStates) {
    struct Case {
        const char* name;
        // Changes the default script for this row; null leaves it as it is.
        std::function<void(FakeGraphScript&)> script;
        std::vector<std::string> steps;
        int state;
        bool timer;        // the position timer runs
        bool enabled;      // the bar's sliders are enabled
        int seekSlider;    // the seek slider's position, thousandths of the duration
        std::string time;  // the bar's time text
        size_t boxes;      // boxes shown
    };
    const std::string start = "00:00:00 / 00:02:00";
    // The timer column does not simply mirror the state. Stop and rewind leave the timer running,
    // and a pause ends it. A pause the graph refuses therefore ends as playing, with the timer off
    // and one box, while a refused stop keeps the timer on. A failed open disables the sliders and
    // empties the time text without a box. In "pause before the graph is there" the pause cancels
    // the waiting play, so the open ends stopped.
    const Case cases[] = {
        {"open", nullptr, {"open"}, PLAYER_STOPPED, false, true, 0, start, 0},
        {"play", nullptr, {"open", "play"}, PLAYER_PLAYING, true, true, 0, start, 0},
        {"play twice", nullptr, {"open", "play", "play"}, PLAYER_PLAYING, true, true, 0, start, 0},
        {"pause", nullptr, {"open", "play", "pause"}, PLAYER_PAUSED, false, true, 0, start, 0},
        {"pause, play", nullptr, {"open", "play", "pause", "play"}, PLAYER_PLAYING, true, true, 0, start, 0},
        {"pause while stopped", nullptr, {"open", "pause"}, PLAYER_STOPPED, false, true, 0, start, 0},
        {"stop", nullptr, {"open", "play", "stop"}, PLAYER_STOPPED, true, true, 0, start, 0},
        {"rewind", nullptr, {"open", "play", "reset"}, PLAYER_RESET, true, true, 0, start, 0},
        {"rewind, play", nullptr, {"open", "reset", "play"}, PLAYER_PLAYING, true, true, 0, start, 0},
        {"seek", nullptr, {"open", "seek half"}, PLAYER_STOPPED, false, true, 500, "00:01:00 / 00:02:00", 0},
        {"seek while playing", nullptr, {"open", "play", "seek half"}, PLAYER_PLAYING, true, true, 500,
         "00:01:00 / 00:02:00", 0},
        {"seek refused", [](FakeGraphScript& s) { s.seekResult = movie::kFalse; }, {"open", "seek half"},
         PLAYER_STOPPED, false, true, 0, start, 0},
        {"the position follows the media", nullptr, {"open", "play", "tick at 30 s"}, PLAYER_PLAYING, true, true,
         250, "00:00:30 / 00:02:00", 0},
        {"a stopped movie's position stays", nullptr, {"open", "tick at 30 s"}, PLAYER_STOPPED, false, true, 0, start,
         0},
        {"end of stream", nullptr, {"open", "play", "end of stream"}, PLAYER_RESET, true, true, 0, start, 0},
        {"end of stream, play", nullptr, {"open", "play", "end of stream", "play"}, PLAYER_PLAYING, true, true, 0,
         start, 0},
        {"an error event changes nothing", nullptr, {"open", "play", "error"}, PLAYER_PLAYING, true, true, 0, start,
         0},
        {"play before the graph is there", nullptr, {"play", "settle"}, PLAYER_PLAYING, true, true, 0, start, 0},
        {"pause before the graph is there", nullptr, {"play", "pause", "settle"}, PLAYER_STOPPED, false, true, 0,
         start, 0},
        {"open fails", [](FakeGraphScript& s) { s.renderResult = movie::kFail; }, {"open fails", "play"},
         PLAYER_STOPPED, false, false, 0, "", 0},
        {"no video in a movie", [](FakeGraphScript& s) { s.video = false; }, {"open fails"}, PLAYER_STOPPED, false,
         false, 0, "", 0},
        {"run fails", [](FakeGraphScript& s) { s.runResult = movie::kFail; }, {"open", "play"}, PLAYER_STOPPED, true,
         true, 0, start, 0},
        {"pause fails", [](FakeGraphScript& s) { s.pauseResult = movie::kFail; }, {"open", "play", "pause"},
         PLAYER_PLAYING, false, true, 0, start, 1},
        {"stop fails", [](FakeGraphScript& s) { s.stopResult = movie::kFail; }, {"open", "play", "stop"},
         PLAYER_PLAYING, true, true, 0, start, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = FakeGraphScript();
        if (c.script) c.script(script);
        // Declared before the movie, so it is destroyed after it; the movie holds a pointer to it.
        FakeView view;
        CMpegMovie m(&view);
        m.SetFileName(file);
        for (const std::string& step : c.steps) {
            Step(m, step);
            // A fatal assertion inside Step returns only from Step, so the test has to stop itself
            // here.
            if (::testing::Test::HasFatalFailure()) return;
        }
        EXPECT_EQ(m.State(), c.state);
        EXPECT_EQ(view.timer, c.timer);
        EXPECT_EQ(m.IsSeekEnabled(), c.enabled);
        EXPECT_EQ(m.IsVolumeEnabled(), c.enabled);
        EXPECT_EQ(m.SeekSliderPos(), c.seekSlider);
        EXPECT_EQ(m.TimeText(), c.time);
        EXPECT_EQ(view.boxes.size(), c.boxes);
    }
}

// What a sequence leaves in the graph and in the window beyond the state.
TEST_F(MovieStates, TheGraphAndTheWindowFollowTheStates) {
    FakeView view;
    CMpegMovie m(&view);
    m.SetFileName(file);
    Step(m, "open");
    FakeMediaGraph* graph = Graph(m);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->calls.front(), "Render file://" + file);
    EXPECT_TRUE(m.IsGraphBuilt());
    // In milliseconds: the two minutes that the time texts above show as 00:02:00.
    EXPECT_EQ(m.GetDuration(), 120000);
    // A second open leaves the graph alone.
    const size_t calls = graph->calls.size();
    EXPECT_EQ(m.OpenFile(), 1);
    EXPECT_EQ(graph->calls.size(), calls);

    Step(m, "play");
    Step(m, "seek half");
    // 500 thousandths of 120 s is 60 s, here in units of 100 ns.
    EXPECT_EQ(graph->position, 60LL * 1000 * 10000);
    // The end of the media returns the video from full screen, then rewinds to the start.
    Step(m, "end of stream");
    EXPECT_EQ(view.leftFullScreen, 1);
    EXPECT_EQ(graph->position, 0);
    EXPECT_EQ(graph->calls.back(), "StopWhenReady");
    // A rewound movie is rewound once; another end leaves it as it is.
    const size_t afterRewind = graph->calls.size();
    // The state is already PLAYER_RESET, so neither this call nor the next end of stream may reach
    // the graph; the unchanged number of calls proves it.
    m.Reset();
    Step(m, "end of stream");
    EXPECT_EQ(graph->calls.size(), afterRewind);
    EXPECT_EQ(m.State(), PLAYER_RESET);
}

// Covers the two moments an open can fail. A path that is missing or no regular file is refused by
// OpenFile itself with 0. What the graph finds out comes later from the worker, after OpenFile has
// answered 1.
TEST_F(MovieStates, FailuresSayWhyAndLeaveNoGraph) {
    const std::string fifo = dir.path() + "/pipe.avi";
    ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
    struct Case {
        const char* name;
        std::string file;
        std::function<void(FakeGraphScript&)> script;
        int opened;           // OpenFile's answer
        // Empty means the open succeeds; the checks on the graph below are derived from this.
        std::string failure;  // what the window shows
    };
    // The last two rows use the same script without video and differ in the file: film.avi fails
    // for want of a picture, song.mp3 opens.
    const Case cases[] = {
        {"not a regular file", fifo, nullptr, 0, fifo + "\nNot a regular file"},
        {"missing", dir.path() + "/none.avi", nullptr, 0, dir.path() + "/none.avi\nNo such file or directory"},
        {"the graph refuses", file, [](FakeGraphScript& s) { s.renderResult = movie::kFail; }, 1,
         file + "\nscripted failure"},
        {"no picture", file, [](FakeGraphScript& s) { s.video = false; }, 1, file + "\nThe media holds no video stream"},
        {"a sound needs none", dir.path() + "/song.mp3", [](FakeGraphScript& s) { s.video = false; }, 1, ""},
    };
    std::ofstream(dir.path() + "/song.mp3") << "sound";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = FakeGraphScript();
        if (c.script) c.script(script);
        FakeView view;
        CMpegMovie m(&view);
        m.SetFileName(c.file);
        EXPECT_EQ(m.OpenFile(), c.opened);
        ASSERT_TRUE(Settle(m));
        EXPECT_EQ(m.OpenFailure(), c.failure);
        EXPECT_EQ(m.IsGraphBuilt(), c.failure.empty());
        EXPECT_EQ(m.Graph() != nullptr, c.failure.empty());
        // Holds after a failed open too, so it does not tell whether there is a graph;
        // IsGraphBuilt does.
        EXPECT_TRUE(m.IsOpen());
        EXPECT_GT(view.redraws, 0);
    }
}

// A movie that goes while its graph is still built drops the result, which takes the graph
// with it.
TEST_F(MovieStates, AMovieGoneBeforeItsGraphDropsIt) {
    // Reports its own destruction through a flag that outlives it. The flag is atomic because the
    // graph may be destroyed on another thread than the one waiting.
    struct GoneGraph : FakeMediaGraph {
        GoneGraph(FakeGraphScript s, std::atomic<bool>& flag) : FakeMediaGraph(s), gone(flag) {}
        ~GoneGraph() override { gone = true; }
        std::atomic<bool>& gone;
    };
    std::atomic<bool> gone {false};
    // Keeps the graph rendering for 200 ms, long enough for the movie to leave its scope first.
    script.renderDelayMs = 200;
    movie::SetMediaGraphFactory([&]() -> std::unique_ptr<movie::MediaGraph> {
        return std::make_unique<GoneGraph>(script, gone);
    });
    FakeView view;
    {
        CMpegMovie m(&view);
        m.SetFileName(file);
        ASSERT_EQ(m.OpenFile(), 1);
        // Without this the movie might already have its graph, and the test would not reach the
        // case it is for.
        EXPECT_TRUE(m.IsOpening());
    }
    // Taken after the movie is gone, so redraws from the opening itself do not count against it.
    const int redraws = view.redraws;
    // The worker's post arrives after the movie went and finds nobody.
    EXPECT_TRUE(queue.DrainUntil([&] { return gone.load(); }, 5000));
    EXPECT_EQ(view.redraws, redraws);
    EXPECT_EQ(view.controls, 0);
}

}  // namespace
