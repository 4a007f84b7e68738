// The QuickTime player's movie over the fake media graph, in a fake window: opening and its
// failures, the position, the controller's bar and its menu button.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "fake_media_graph.h"
#include "platform/ui_call.h"
#include "players/quicktime/qt_movie.h"
#include "testing/kvrfixture/child_process.h"

namespace {

using movie_test::FakeGraphScript;
using movie_test::FakeMediaGraph;

// Every Render of every graph made, in order.
struct RenderLog {
    // Opens render on a worker thread while the test reads the list on its own, so both sides take
    // this lock.
    std::mutex mutex;
    std::vector<std::string> uris;
};

// Notes the address before handing it to the fake, so a render scripted to fail is counted too.
// The log is held by shared pointer and stays valid for as long as a graph uses it.
class LoggedGraph : public FakeMediaGraph {
public:
    LoggedGraph(FakeGraphScript script, std::shared_ptr<RenderLog> log)
        : FakeMediaGraph(script), m_log(log) {}
    movie::Result Render(const std::string& uri) override {
        {
            // The inner block releases the lock before the base call, so Renders() is not held up
            // while a slow render runs.
            std::lock_guard lock(m_log->mutex);
            m_log->uris.push_back(uri);
        }
        return FakeMediaGraph::Render(uri);
    }

private:
    std::shared_ptr<RenderLog> m_log;
};

// Records what the movie asks of its window instead of drawing. With frame, menu and caption
// heights of 0, the window rectangle the tests expect is simply the client area, 400 x 300.
class FakeWindow : public qt::QtMovieWindow {
public:
    void InvalidateRect(const qt::QtRect& rect) override { invalidated.push_back(rect); }
    qt::QtRect ClientRect() const override { return {0, 0, 400, 300}; }
    int FrameHeight() const override { return 0; }
    int MenuHeight() const override { return 0; }
    int CaptionHeight() const override { return 0; }
    void PostPlayerMessage(unsigned message) override { posted.push_back(message); }
    // Answers at once with the item set in `choose`, counted from 1; 0 stands for a menu closed
    // without a choice.
    int TrackTextMenu(const std::vector<std::string>& items) override {
        menus.push_back(items);
        return choose;
    }
    std::vector<qt::QtRect> invalidated;
    std::vector<unsigned> posted;
    std::vector<std::vector<std::string>> menus;
    int choose = 0;
};

class FakeOwner : public CQTPlayerState {
public:
    int IsFullscreen() const override { return fullScreen; }
    int IsPopupMode() const override { return popup; }
    // Turns a string id into a readable text, so id 3 gives "s3" and a menu can be checked by its
    // ids without a language library.
    std::string LibraryString(int id) const override { return "s" + std::to_string(id); }
    int fullScreen = 0, popup = 0;
};

class QtMovie : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before any open, because the worker's result comes back through this queue.
        queue.Install();
        log = std::make_shared<RenderLog>();
        movie::SetMediaGraphFactory([this]() -> std::unique_ptr<movie::MediaGraph> {
            // The script is copied when a graph is made, so a test must change it before it calls
            // OpenFile or OpenURL.
            auto graph = std::make_unique<LoggedGraph>(script, log);
            std::lock_guard lock(graphMutex);
            last = graph.get();
            return graph;
        });
        file = dir.path() + "/film.mov";
        std::ofstream(file) << "movie";
        hosted.SetOwner(&owner);
        hosted.Attach(&window);
    }
    void TearDown() override {
        // Detaches the movie from its window first, then drops the factory, whose lambda holds a
        // pointer to this fixture and must not outlive it.
        hosted.Detach();
        movie::SetMediaGraphFactory(nullptr);
        queue.Uninstall();
    }
    // Waits for the open on its worker to come back.
    bool Settle(CQTMovie& m) {
        // The limit keeps an open that never comes back from hanging the test.
        return queue.DrainUntil([&] { return !m.IsOpening(); }, 5000);
    }
    std::vector<std::string> Renders() {
        // Returns a copy made under the lock, which the caller can then compare while a worker
        // adds to the log.
        std::lock_guard lock(log->mutex);
        return log->uris;
    }
    // The cast relies on the factory in SetUp, which makes only graphs derived from
    // FakeMediaGraph. With no movie open the result is null.
    FakeMediaGraph* Graph() { return static_cast<FakeMediaGraph*>(hosted.Movie()); }

    platform::UiQueue queue;
    FakeGraphScript script;
    std::shared_ptr<RenderLog> log;
    std::mutex graphMutex;
    FakeMediaGraph* last = nullptr;
    kvrfixture::TempDir dir;
    std::string file;
    FakeWindow window;
    FakeOwner owner;
    // Declared last and so destroyed first, while the window, the owner and the queue it works
    // with still exist.
    CQTHostedMovie hosted;
};

TEST_F(QtMovie, OpensAFileWithItsControllerFillingItsWindow) {
    // An empty name is refused with 0 at once, and no graph is asked to render.
    EXPECT_EQ(hosted.OpenFile(""), 0);
    EXPECT_TRUE(Renders().empty());

    // The answer 1 only says that the open has begun; success is known after Settle, from IsOpen.
    ASSERT_EQ(hosted.OpenFile(file), 1);
    EXPECT_FALSE(hosted.IsOpen());  // the graph is built on the worker
    ASSERT_TRUE(Settle(hosted));
    EXPECT_TRUE(hosted.IsOpen());
    EXPECT_EQ(hosted.Name(), file);
    EXPECT_EQ(hosted.FilePart(), "film.mov");
    EXPECT_EQ(hosted.Title(), "");
    ASSERT_EQ(Renders().size(), 1u);
    EXPECT_EQ(Renders()[0], "file://" + file);
    ASSERT_TRUE(hosted.HasController());
    // The window is placed already: the controller fills it, not the movie's own box.
    EXPECT_EQ(hosted.GetController().bounds, (qt::QtRect{0, 0, 400, 300}));
    EXPECT_EQ(window.invalidated.back(), hosted.GetController().bounds);
    EXPECT_EQ(hosted.WindowRect(), (qt::QtRect{0, 0, 400, 300}));
    EXPECT_EQ(hosted.CaptionHeight(), 0);

    // Another open closes the first movie.
    const std::string second = dir.path() + "/second.mov";
    std::ofstream(second) << "movie";
    ASSERT_EQ(hosted.OpenFile(second), 1);
    EXPECT_FALSE(hosted.IsOpen());
    // The first movie is gone as soon as the second open begins, not when its result arrives.
    EXPECT_EQ(hosted.Movie(), nullptr);
    ASSERT_TRUE(Settle(hosted));
    EXPECT_EQ(hosted.Name(), second);

    hosted.Close();
    EXPECT_FALSE(hosted.IsOpen());
    EXPECT_EQ(hosted.Name(), "");
    EXPECT_EQ(hosted.Movie(), nullptr);
    EXPECT_FALSE(hosted.HasController());

    // A name longer than any fixed buffer opens whole.
    std::string deep = dir.path();
    // Each turn adds a slash and 120 letters: a 15-character folder passes 600 after five turns,
    // 15 + 5 * 121 = 620. The length is spread over several folders because file systems commonly
    // limit a single name to 255 bytes.
    while (deep.size() < 600) {
        deep += "/" + std::string(120, 'd');
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    }
    const std::string longName = deep + "/film.mov";
    std::ofstream(longName) << "movie";
    ASSERT_EQ(hosted.OpenFile(longName), 1);
    ASSERT_TRUE(Settle(hosted));
    EXPECT_TRUE(hosted.IsOpen());
    EXPECT_EQ(hosted.Name(), longName);
    EXPECT_EQ(Renders().back(), "file://" + longName);
}

TEST_F(QtMovie, AFailedOpenClearsTheNameAndLeavesNoMovie) {
    struct Case {
        const char* what;
        std::string name;
        movie::Result render;
        bool video;
        bool rendered;  // the graph was asked at all
    } cases[] = {
        {"missing file", dir.path() + "/missing.mov", movie::kOk, true, false},
        {"folder", dir.path(), movie::kOk, true, false},
        {"damaged movie", file, movie::kFail, true, true},
        {"no picture", file, movie::kOk, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script.renderResult = c.render;
        script.video = c.video;
        // The log grows through the whole loop, so each case counts only the renders added after
        // this point.
        const size_t before = Renders().size();
        // The return value is left open here: whether the name is refused at once or fails on the
        // worker, the state checked below must be the same.
        hosted.OpenFile(c.name);
        ASSERT_TRUE(Settle(hosted));
        EXPECT_FALSE(hosted.IsOpen());
        EXPECT_EQ(hosted.Name(), "");
        EXPECT_EQ(hosted.Movie(), nullptr);
        EXPECT_FALSE(hosted.OpenFailure().empty());
        EXPECT_EQ(Renders().size() - before, c.rendered ? 1u : 0u);
        // Every operation does nothing now.
        hosted.Start();
        EXPECT_FALSE(hosted.IsPlaying());
        EXPECT_EQ(hosted.TimeMs(), 0);
        // A position asked for after a failed open is dropped, unlike one asked for while an open
        // is still running, which is kept for the coming movie.
        hosted.SetTimeMs(500);
        EXPECT_EQ(hosted.TimeMs(), 0);
    }
}

TEST_F(QtMovie, OnlyANameBeginningWithTheSchemeIsAnAddressAndItIsTriedTwice) {
    script.renderResult = movie::kFail;
    ASSERT_EQ(hosted.OpenURL("http://127.0.0.1:1/film.mov"), 1);
    ASSERT_TRUE(Settle(hosted));
    // Both tries use the same address, and the name is cleared only once the second has failed
    // too.
    EXPECT_EQ(Renders(), (std::vector<std::string>{"http://127.0.0.1:1/film.mov",
                                                   "http://127.0.0.1:1/film.mov"}));
    EXPECT_EQ(hosted.Name(), "");

    // A name with the scheme inside it is a file: it never reaches a media source by its text.
    script.renderResult = movie::kOk;
    // Builds real folders named "rtsp:" and "x?http:", so the full path holds both schemes but
    // begins with neither, and the file can be found on disk.
    const std::string odd = dir.path() + "/rtsp:";
    ASSERT_EQ(::mkdir(odd.c_str(), 0700), 0);
    const std::string inside = odd + "/x?http:";
    ASSERT_EQ(::mkdir(inside.c_str(), 0700), 0);
    const std::string name = inside + "/film.mov";
    std::ofstream(name) << "movie";
    ASSERT_EQ(hosted.OpenURL(name), 1);
    ASSERT_TRUE(Settle(hosted));
    EXPECT_TRUE(hosted.IsOpen());
    // rfind with position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(Renders().back().rfind("file://", 0), 0u) << Renders().back();
    EXPECT_EQ(hosted.Name(), name);

    EXPECT_EQ(hosted.OpenURL(""), 0);
}

TEST_F(QtMovie, ACloseWhileOpeningDropsTheLateResult) {
    // Keeps the worker busy long enough for Close to come before its result.
    script.renderDelayMs = 200;
    ASSERT_EQ(hosted.OpenFile(file), 1);
    hosted.Close();
    EXPECT_FALSE(hosted.IsOpening());
    // The condition is never true, so the queue is served for the whole 500, well past the 200 ms
    // render, and a late result has its chance to do harm.
    queue.DrainUntil([] { return false; }, 500);
    EXPECT_FALSE(hosted.IsOpen());
    EXPECT_EQ(hosted.Movie(), nullptr);
    EXPECT_EQ(hosted.Name(), "");
}

TEST_F(QtMovie, PositionsAreMillisecondsKeptInsideTheMovie) {
    // The graph counts in units of 100 ns, 10000 to the millisecond, so this is a movie of 12000
    // ms.
    script.duration100ns = 12000LL * 10000;
    ASSERT_EQ(hosted.OpenFile(file), 1);
    // Asked before the movie is there, applied once it is.
    hosted.SetTimeMs(4000);
    hosted.Start();
    // While the open is running, TimeMs answers with the position that is waiting.
    EXPECT_EQ(hosted.TimeMs(), 4000);
    ASSERT_TRUE(Settle(hosted));
    ASSERT_NE(Graph(), nullptr);
    EXPECT_EQ(Graph()->position, 4000LL * 10000);
    EXPECT_TRUE(hosted.IsPlaying());

    // The last position is one millisecond before the length: 99999 is cut to 11999 in a movie of
    // 12000, and -5 is raised to 0.
    struct Case {
        int64_t asked, reached;
    } cases[] = {{10000, 10000}, {-5, 0}, {99999, 11999}, {0, 0}};
    for (const Case& c : cases) {
        hosted.SetTimeMs(c.asked);
        EXPECT_EQ(hosted.TimeMs(), c.reached) << c.asked;
    }
    hosted.GoToEnd();
    EXPECT_EQ(hosted.TimeMs(), 11999);
    // Play at the end starts from the beginning.
    hosted.StopMovie();
    EXPECT_FALSE(hosted.IsPlaying());
    // The position is still 11999 from GoToEnd, so this start rewinds to 0 first.
    hosted.Start();
    EXPECT_EQ(hosted.TimeMs(), 0);
    hosted.GoToBeginning();
    EXPECT_EQ(hosted.TimeMs(), 0);

    // The end of the movie stops the playing flag.
    EXPECT_TRUE(hosted.IsPlaying());
    // The event reaches the movie through the queue, so the flag is checked only after Drain.
    Graph()->Raise(movie::kEventComplete);
    queue.Drain();
    EXPECT_FALSE(hosted.IsPlaying());
}

TEST_F(QtMovie, TheBarPlaysSeeksAndRaisesTheMenuButtonAction) {
    script.duration100ns = 10000LL * 10000;
    ASSERT_EQ(hosted.OpenFile(file), 1);
    ASSERT_TRUE(Settle(hosted));
    hosted.SetControllerBounds({0, 0, 300, 220});
    EXPECT_EQ(window.invalidated.back(), (qt::QtRect{0, 0, 300, 220}));  // action 26
    const qt::BarLayout l = hosted.Layout();
    // The bar takes the lowest 20 pixels of the 220, so this is y = 205, inside it.
    const int barY = l.bar.top + 5;
    using Kind = qt::MovieEvent::Kind;

    EXPECT_TRUE(hosted.DispatchEvent({Kind::LeftDown, 5, barY}));
    EXPECT_TRUE(hosted.IsPlaying());
    // The same button stops a playing movie, so a second press at the same place undoes the first.
    EXPECT_TRUE(hosted.DispatchEvent({Kind::LeftDown, 5, barY}));
    EXPECT_FALSE(hosted.IsPlaying());

    // A drag on the slider follows the pointer until the button is released.
    EXPECT_TRUE(hosted.DispatchEvent({Kind::LeftDown, l.slider.left + l.slider.Width() / 2, barY}));
    // The slider runs from 24 to 276; its middle, 150, is half of 10000 ms.
    EXPECT_EQ(hosted.TimeMs(), 5000);
    // y = 100 lies over the picture, yet the drag still counts. The right end would be 10000 and
    // is cut to 9999.
    EXPECT_TRUE(hosted.DispatchEvent({Kind::Motion, l.slider.right, 100}));
    EXPECT_EQ(hosted.TimeMs(), 9999);
    // The release seeks once more, here to the left end, and then ends the drag, so the next
    // motion is refused.
    EXPECT_TRUE(hosted.DispatchEvent({Kind::LeftUp, l.slider.left, 100}));
    EXPECT_EQ(hosted.TimeMs(), 0);
    EXPECT_FALSE(hosted.DispatchEvent({Kind::Motion, l.slider.right, barY}));
    EXPECT_EQ(hosted.TimeMs(), 0);
    // The picture and other buttons are not the controller's.
    EXPECT_FALSE(hosted.DispatchEvent({Kind::LeftDown, 150, 100}));
    EXPECT_FALSE(hosted.DispatchEvent({Kind::Other, 5, barY}));

    // `choose` picks an item of the menu shown: item 2 detaches a player on its page but docks one
    // that is popped up, and 0 posts nothing.
    struct Case {
        int fullScreen, popup, choose;
        std::vector<std::string> items;
        std::vector<unsigned> posted;
    } cases[] = {
        {0, 0, 2, {"s3", "s1"}, {qt::WM_QT_POPUP}},
        {0, 1, 2, {"s3", "s2"}, {qt::WM_QT_DOCKING}},
        {0, 1, 1, {"s3", "s2"}, {qt::WM_QT_TOGGLE_FULLSCREEN}},
        {1, 0, 1, {"s4"}, {qt::WM_QT_TOGGLE_FULLSCREEN}},
        {0, 0, 0, {"s3", "s1"}, {}},
    };
    for (const Case& c : cases) {
        owner.fullScreen = c.fullScreen;
        owner.popup = c.popup;
        window.choose = c.choose;
        // Cleared for each case, so that exactly one menu must come from one press.
        window.menus.clear();
        window.posted.clear();
        EXPECT_TRUE(hosted.DispatchEvent({Kind::LeftDown, l.menu.left + 2, barY}));
        ASSERT_EQ(window.menus.size(), 1u);
        EXPECT_EQ(window.menus[0], c.items);
        EXPECT_EQ(window.posted, c.posted);
    }
}

TEST_F(QtMovie, NewMovieAndTheUnusedOperations) {
    hosted.NewMovie();
    // No Settle is needed: an empty movie is open as soon as NewMovie returns.
    EXPECT_TRUE(hosted.IsOpen());
    EXPECT_EQ(hosted.Name(), "Untitled");
    EXPECT_TRUE(hosted.HasController());
    EXPECT_EQ(hosted.TimeMs(), 0);
    // None of the editing operations is carried out, and each says so by returning false.
    for (bool done : {hosted.Cut(), hosted.Copy(), hosted.Paste(), hosted.Clear(), hosted.Undo(),
                      hosted.SelectAll()})
        EXPECT_FALSE(done);
    hosted.Close();
    EXPECT_EQ(hosted.Name(), "");
    EXPECT_FALSE(hosted.IsOpen());

    // Without a window the movie still keeps its own state.
    CQTMovie alone;
    // With no window attached the rectangle is empty and the heights are 0, so these calls need no
    // Attach first.
    EXPECT_EQ(alone.WindowRect(), (qt::QtRect{}));
    EXPECT_EQ(alone.FrameHeight(), 0);
    EXPECT_EQ(alone.OpenFile(""), 0);
}

}  // namespace
