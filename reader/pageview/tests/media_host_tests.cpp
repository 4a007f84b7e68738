// The media host's decisions with fake players: what is made, placed, hidden, destroyed and
// kept as pages come and go, in the page view and the text views.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "reader/document/fake/fake_document.h"
#include "reader/document/view_rules.h"
#include "platform/ui_call.h"
#include "reader/pageview/media_host.h"
#include "reader/pageview/media_players.h"

using players::HostRect;

namespace {

// What every fake player of a test writes: its calls, in order, tagged with its kind.
struct Journal {
    std::vector<std::string> calls;
    int alive = 0;
    int made = 0;
    bool Has(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
    size_t Count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }
};

template <class Interface>
class FakeWindow : public Interface {
public:
    FakeWindow(std::shared_ptr<Journal> j, std::string tag) : journal(std::move(j)), tag(std::move(tag)) {
        ++journal->alive;
        ++journal->made;
    }
    ~FakeWindow() override {
        --journal->alive;
        Note("destroy");
    }
    void Note(const std::string& call) const { journal->calls.push_back(tag + ":" + call); }

    bool CreateWindowIn(void* view, const HostRect& rect) override {
        Note("create");
        if (refuseWindow) return false;
        hasWindow = true;
        parent = view;
        rc = rect;
        return true;
    }
    bool HasWindow() const override { return hasWindow; }
    bool IsChildOf(void* view) const override { return hasWindow && parent == view && !popup; }
    void Reparent(void* view) override {
        Note("reparent");
        parent = view;
    }
    bool IsShown() const override { return hasWindow && shown; }
    void Show(bool show) override {
        Note(show ? "show" : "hide");
        shown = show;
    }
    HostRect WindowRect() const override { return rc; }
    void MoveTo(const HostRect& rect) override {
        Note("move");
        rc = rect;
    }
    void Raise() override { Note("raise"); }
    int IsPopupMode() const override { return popup; }
    int IsFullScreen() const override { return fullScreen; }
    void SetTitle(const std::string& title, int logical, int physical) override {
        Note("title " + title + " " + std::to_string(logical) + " " + std::to_string(physical));
    }

    std::shared_ptr<Journal> journal;
    std::string tag;
    bool hasWindow = false, shown = false, refuseWindow = false;
    void* parent = nullptr;
    HostRect rc;
    int popup = 0, fullScreen = 0;
};

class FakeMovie : public FakeWindow<players::IHostedMovie> {
public:
    using FakeWindow::FakeWindow;
    void SetSize(const HostRect&) override { Note("setsize"); }
    void SetFileName(const std::string& name) override {
        Note("file " + name);
        file = name;
    }
    int IsFilenameEmpty() const override { return file.empty(); }
    void SetDisplay(void*) override { Note("display"); }
    void InitButton() override { Note("initbutton"); }
    void ShowButton(bool) override { Note("showbutton"); }
    int OpenFile() override {
        Note("open");
        if (throwOnOpen) throw std::runtime_error("graph");
        open = openResult;
        return openResult;
    }
    void Reset() override { Note("reset"); }
    void Play() override { Note("play"); }
    void Pause() override { Note("pause"); }
    void Stop() override { Note("stop"); }
    void SetPosition(int pos) override { Note("setpos " + std::to_string(pos)); }
    int GetCurPosition() const override { return position; }
    void RedrawMovieScreen() override { Note("redraw"); }
    int IsOpen() const override { return open; }
    int IsRenderCompleted() const override { return rendered; }
    int IsCreated() const override { return created; }
    void SetCreated() override { created = 1; }
    std::string file;
    int open = 0, openResult = 1, rendered = 1, position = 0, created = 0;
    bool throwOnOpen = false;
};

class FakeQuickTime : public FakeWindow<players::IHostedQuickTime> {
public:
    using FakeWindow::FakeWindow;
    int OpenMovie(const std::string& name) override {
        Note("openmovie " + name);
        return 1;
    }
    long GetMoviePos() const override { return position; }
    void SetMoviePos(long ms) override { Note("setmoviepos " + std::to_string(ms)); }
    void Pause() override { Note("pause"); }
    int FocusedAfterPopup() const override { return focused; }
    void SetFocusedAfterPopup(int f) override { focused = f; }
    void TakeFocus() override { Note("focus"); }
    long position = 0;
    int focused = 0;
};

class FakeModel : public FakeWindow<players::IHostedModel> {
public:
    using FakeWindow::FakeWindow;
    long LoadModel(const std::string& file, const std::string& folder) override {
        Note("load " + file + " " + folder);
        return loadResult;
    }
    long CreateGravimon(const std::string& file, const std::string& folder) override {
        Note("gravimon " + file + " " + folder);
        return createResult;
    }
    void Activate() override { Note("activate"); }
    void Deactivate() override { Note("deactivate"); }
    long loadResult = 0, createResult = 0;
};

int g_view = 0;
void* const kView = &g_view;

// A host over fake players whose workers and UI posts wait until the test runs them.
struct Rig {
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::vector<std::function<void()>> workers, posts;
    std::vector<std::string> log;
    std::map<std::string, std::pair<bool, std::string>> answers;  // link -> resolver's answer
    int quickTime = 1;
    uint64_t now = 100000;
    int repaints = 0;
    FakeMovie* lastMovie = nullptr;
    FakeQuickTime* lastQuickTime = nullptr;
    FakeModel* lastModel = nullptr;
    std::function<void(FakeMovie&)> tuneMovie;
    std::function<void(FakeModel&)> tuneModel;
    std::shared_ptr<CMediaHost> host;
    FakeDocument doc{20};

    Rig() {
        CMediaHost::Services s;
        s.makeMovie = [this](const HostRect&) {
            lastMovie = new FakeMovie(journal, "movie");
            if (tuneMovie) tuneMovie(*lastMovie);
            return lastMovie;
        };
        s.makeQuickTime = [this] { return lastQuickTime = new FakeQuickTime(journal, "qt"); };
        s.makeModel = [this] {
            lastModel = new FakeModel(journal, "3d");
            if (tuneModel) tuneModel(*lastModel);
            return lastModel;
        };
        s.quickTimeStarted = [this] { return quickTime; };
        s.resolveUrn = [this](const std::string& link, std::string& url) {
            auto it = answers.find(link);
            if (it == answers.end()) return false;
            url = it->second.second;
            return it->second.first;
        };
        s.runWorker = [this](std::function<void()> job) { workers.push_back(std::move(job)); };
        s.postUi = [this](std::function<void()> job) {
            posts.push_back(std::move(job));
            return true;
        };
        s.nowMs = [this] { return now; };
        s.log = [this](const std::string& line) { log.push_back(line); };
        host = std::make_shared<CMediaHost>(s);
        doc.SetTitle("Book");
    }
    void RunWorkers() {
        auto jobs = std::move(workers);
        workers.clear();
        for (auto& job : jobs) job();
    }
    void RunPosts() {
        auto jobs = std::move(posts);
        posts.clear();
        for (auto& job : jobs) job();
    }
    void RunAll() {
        while (!workers.empty() || !posts.empty()) {
            RunWorkers();
            RunPosts();
        }
    }
    tagMediaObject& Add(int page, const std::string& name, ViewBox r = ViewBox{10, 20, 110, 80}, bool ready = true) {
        tagMediaObject item;
        item.page = page;
        item.logicalPage = page + 1;
        item.name = name;
        item.left = r.left;
        item.top = r.top;
        item.right = r.right;
        item.bottom = r.bottom;
        doc.AddMedia(item, ready);
        return *doc.GetMediaList().back();
    }

    // The page view's state of one paint: `drawn` pages laid out side by side from x = 100.
    std::map<int, ViewRect> rects;
    std::vector<int> drawnPages;
    CMediaHost::PageFrame Frame(int current, std::vector<int> drawn, double zoom = 1.0, bool turning = false) {
        rects.clear();
        drawnPages = drawn;
        for (size_t i = 0; i < drawn.size(); ++i) rects[drawn[i]] = ViewRect{100 + 600 * static_cast<int>(i), 50, 600, 800};
        CMediaHost::PageFrame f;
        f.view = kView;
        f.viewMode = 3;
        f.totalPages = 20;
        f.currentPage = current;
        f.zoom = zoom;
        f.pageRects = &rects;
        f.drawn = [this](int index) { return std::count(drawnPages.begin(), drawnPages.end(), index) > 0; };
        f.turning = turning;
        f.repaint = [this] { ++repaints; };
        return f;
    }
    void Paint(int current, std::vector<int> drawn, double zoom = 1.0, bool turning = false) {
        host->ShowPageMedia(doc, Frame(current, std::move(drawn), zoom, turning));
    }
    void ClearCalls() { journal->calls.clear(); }
    // A movie, a QuickTime movie and a 3D model on page 5, made and shown on the page; how
    // many players stand made.
    int ShowThreePlayers() {
        Add(5, "/m/clip.mpg");
        Add(5, "/m/trailer.mov", ViewBox{200, 200, 300, 300});
        Add(5, "/m/engine.x", ViewBox{300, 300, 400, 400});
        Paint(5, {5});
        RunAll();
        Paint(5, {5});
        return journal->alive;
    }
};

}  // namespace

TEST(MediaHostNames, ClassifiedByTheLastSegmentsExtension) {
    const struct {
        const char* name;
        MediaKind kind;
    } cases[] = {
        {"/home/alex.xu/clip.mpg", MediaKind::Movie},  // ".x" in a folder name
        {"http://www.example.com/a.mpg", MediaKind::Movie},  // ".ex" in a host name
        {"/m/foo.xml", MediaKind::Movie},
        {"/m/engine.x", MediaKind::Model},
        {"/m/ENGINE.EX", MediaKind::Model},
        {"/m/intro.SWF", MediaKind::Flash},
        {"/m/trailer.mov", MediaKind::QuickTime},
        {"http://host/trailer.mov?x=1.mpg#t.x", MediaKind::QuickTime},
        {"http://host/get?file=model.x", MediaKind::Movie},
        {"mms://host/stream", MediaKind::Movie},
        {"/m/noextension", MediaKind::Movie},
        {"/m.mov/clip", MediaKind::Movie},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyMediaName(c.name), c.kind) << c.name;
    EXPECT_TRUE(IsUrnName("URN://abc"));
    EXPECT_FALSE(IsUrnName("urn:abc"));
}

// An item goes to the view page whose slot shows its book page, as the page's links do: a
// right-to-left book's spread and horizontal strip lay its pages out mirrored (an odd spread
// with the filler first), every other mode in the book's order. A 3-page right-to-left book's
// movie of page 1 lies over page 1, not over page 3.
TEST(MediaHostPageView, PageIndexByModeAndReadingDirection) {
    const struct {
        int mode;
        bool leftToRight;  // the book's direction
        int total, page, index;
    } cases[] = {
        {1, true, 9, 4, 4},   {1, true, 10, 0, 0},  {1, false, 3, 0, 3},  {1, false, 3, 2, 1},
        {1, false, 9, 4, 5},  {1, false, 10, 4, 5}, {1, false, 10, 0, 9}, {3, false, 10, 2, 2},
        {3, true, 10, 2, 2},  {4, false, 10, 0, 0}, {4, true, 10, 9, 9},  {5, false, 10, 2, 7},
        {5, false, 3, 0, 2},  {5, true, 10, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.leftToRight ? " ltr " : " rtl ") << c.total
                                        << " pages, book page " << c.page);
        CMediaHost::PageFrame f;
        f.viewMode = c.mode;
        // What the page view passes: the direction of the mode shown, and the book's own.
        f.leftToRightSpread = c.leftToRight || c.mode == 3 || c.mode == 4;
        f.leftToRightSingle = c.leftToRight;
        f.totalPages = c.total;
        const int index = CMediaHost::PageIndexFor(c.page, f);
        EXPECT_EQ(index, c.index);
        // The slot drawn at that index holds the item's page, where its links are drawn too.
        EXPECT_EQ(view_rules::ToBookOrder(index, c.total, c.mode, c.leftToRight), c.page);
    }
}

// The player lies over the item's rectangle at the zoom (truncated), moved by its page's place;
// a zoom change moves it; an empty or inverted rectangle shows nothing.
TEST(MediaHostPageView, PlacesOverTheItemAtTheZoom) {
    Rig r;
    tagMediaObject& item = r.Add(2, "/m/clip.mpg", ViewBox{10, 21, 110, 81});
    r.Add(2, "/m/empty.mpg", ViewBox{50, 50, 50, 90});
    r.Add(2, "/m/inverted.mpg", ViewBox{90, 50, 10, 90});
    r.Paint(2, {2}, 0.5);
    ASSERT_EQ(r.journal->made, 1);
    FakeMovie* movie = r.lastMovie;
    EXPECT_EQ(movie->rc, (HostRect{105, 60, 155, 90}));
    EXPECT_TRUE(movie->shown);
    EXPECT_EQ(item.mediaCode, 0);
    EXPECT_EQ(item.player != nullptr, true);
    EXPECT_TRUE(r.journal->Has("movie:title Book 3 3"));
    EXPECT_TRUE(r.journal->Has("movie:file /m/clip.mpg"));
    EXPECT_TRUE(r.journal->Has("movie:open"));
    EXPECT_TRUE(r.journal->Has("movie:reset"));
    EXPECT_FALSE(r.journal->Has("movie:play"));  // nothing to restore
    r.ClearCalls();
    r.Paint(2, {2}, 1.5);
    EXPECT_EQ(movie->rc, (HostRect{115, 81, 265, 171}));
    EXPECT_TRUE(r.journal->Has("movie:move"));
    EXPECT_TRUE(r.journal->Has("movie:redraw"));
    EXPECT_TRUE(r.journal->Has("movie:raise"));  // moved: above whatever it now overlaps
    EXPECT_EQ(r.journal->made, 1);
    r.ClearCalls();
    r.Paint(2, {2}, 1.5);
    EXPECT_FALSE(r.journal->Has("movie:move"));
    // A player left where it stands is not raised again: the raise would draw the view anew.
    EXPECT_FALSE(r.journal->Has("movie:raise"));
}

// A sound's player keeps room for its play and pause buttons at any zoom: lower than them it
// stands centred on the item's line, narrower it grows to the right; a movie's stays the item's.
TEST(MediaHostPageView, ASoundKeepsRoomForItsButtonsAtAnyZoom) {
    const struct {
        const char* name;
        ViewBox item;
        double zoom;
        HostRect want;
    } cases[] = {
        {"/m/tone.wav", ViewBox{40, 60, 240, 76}, 0.1, HostRect{104, 49, 148, 64}},     // 20 x 1
        {"/m/tone.MP3", ViewBox{40, 60, 240, 70}, 1.0, HostRect{140, 108, 340, 123}},   // 200 x 10
        {"/m/tone.wma", ViewBox{40, 60, 60, 160}, 1.0, HostRect{140, 110, 184, 210}},   // 20 x 100
        {"/m/tone.wav", ViewBox{40, 60, 240, 110}, 1.0, HostRect{140, 110, 340, 160}},  // room enough
        {"/m/clip.mpg", ViewBox{40, 60, 240, 76}, 0.1, HostRect{104, 56, 124, 57}},     // a movie as it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " at " << c.zoom);
        Rig r;
        r.Add(2, c.name, c.item);
        r.Paint(2, {2}, c.zoom);
        ASSERT_EQ(r.journal->made, 1);
        EXPECT_EQ(r.lastMovie->rc, c.want);
        // Placed once: the next paint leaves it where it stands.
        r.ClearCalls();
        r.Paint(2, {2}, c.zoom);
        EXPECT_FALSE(r.journal->Has("movie:move"));
    }
    EXPECT_TRUE(IsSoundName("http://host/a.wav?x=1"));
    EXPECT_FALSE(IsSoundName("/m/wav/clip.mpg"));
}

// QuickTime: three pages away paused and hidden, four away destroyed with its time kept, and
// made again on return seeking to that time.
TEST(MediaHostPageView, QuickTimeKeptWithinThreePagesAndResumedFromItsTime) {
    Rig r;
    tagMediaObject& item = r.Add(5, "/m/trailer.mov");
    r.Paint(5, {5});
    ASSERT_NE(r.lastQuickTime, nullptr);
    EXPECT_TRUE(r.journal->Has("qt:openmovie /m/trailer.mov"));
    EXPECT_EQ(item.mediaCode, 2);
    FakeQuickTime* qt = r.lastQuickTime;
    qt->position = 4200;
    r.ClearCalls();
    r.Paint(8, {8});
    EXPECT_EQ(r.journal->calls, (std::vector<std::string>{"qt:pause", "qt:hide"}));
    EXPECT_EQ(r.journal->alive, 1);
    r.ClearCalls();
    r.Paint(9, {9});
    EXPECT_EQ(r.journal->alive, 0);
    EXPECT_EQ(item.savedPosition, 4200);
    EXPECT_EQ(item.player, nullptr);
    r.ClearCalls();
    r.Paint(5, {5});
    EXPECT_EQ(r.journal->alive, 1);
    EXPECT_TRUE(r.journal->Has("qt:setmoviepos 4200"));
    EXPECT_EQ(item.savedPosition, 0);
}

// Movie: destroyed beyond three pages with its position kept only once its graph rendered;
// otherwise stopped and hidden. Made again, it plays, pauses and seeks to the kept place.
TEST(MediaHostPageView, MovieDestroyedFarAwayOnlyWhenRendered) {
    const struct {
        int open, rendered, leaveTo;
        bool destroyed;
    } cases[] = {
        {1, 1, 9, true}, {1, 0, 9, false}, {0, 1, 9, false}, {1, 1, 8, false}, {1, 1, 1, true},
    };
    for (const auto& c : cases) {
        Rig r;
        tagMediaObject& item = r.Add(5, "/m/clip.mpg");
        r.Paint(5, {5});
        ASSERT_NE(r.lastMovie, nullptr);
        r.lastMovie->open = c.open;
        r.lastMovie->rendered = c.rendered;
        r.lastMovie->position = 640;
        r.ClearCalls();
        r.Paint(c.leaveTo, {c.leaveTo});
        EXPECT_TRUE(r.journal->Has("movie:stop"));
        EXPECT_TRUE(r.journal->Has("movie:hide"));
        EXPECT_EQ(r.journal->alive == 0, c.destroyed) << c.open << c.rendered << c.leaveTo;
        EXPECT_EQ(item.savedPosition, c.destroyed ? 640 : 0);
        if (!c.destroyed) continue;
        r.ClearCalls();
        r.Paint(5, {5});
        const std::vector<std::string> restore{"movie:reset", "movie:play", "movie:pause", "movie:setpos 640"};
        auto at = std::search(r.journal->calls.begin(), r.journal->calls.end(), restore.begin(), restore.end());
        EXPECT_NE(at, r.journal->calls.end());
        EXPECT_EQ(item.savedPosition, 640);  // kept as it was
    }
}

// A book of very many items: players are made only for the items shown near the current
// page, a few in each paint with another paint asked for the rest, and never more than the
// cap at once; leaving the pages lets new ones be made.
TEST(MediaHostPageView, ManyItemsMakeFewPlayersAFewAtATime) {
    Rig r;
    for (int i = 0; i < 1500; ++i) r.Add(i % 20, "/m/clip" + std::to_string(i) + ".mpg");  // 75 a page
    std::vector<int> drawn;
    for (int page = 0; page < 20; ++page) drawn.push_back(page);  // every page on the screen
    const auto standing = [&] {
        std::vector<int> pages;
        for (const auto& item : r.doc.GetMediaList())
            if (r.host->PlayerOf(*item)) pages.push_back(item->page);
        return pages;
    };
    for (int current : {5, 15}) {
        SCOPED_TRACE(current);
        size_t before = r.host->PlayerCount();
        int paints = 0;
        do {
            r.repaints = 0;
            r.Paint(current, drawn);
            EXPECT_LE(r.host->PlayerCount(), before + CMediaHost::kPlayersPerPaint);
            before = r.host->PlayerCount();
            r.RunPosts();  // the paint asked for the next one
        } while (r.repaints > 0 && ++paints < 100);
        EXPECT_LT(paints, 100);
        EXPECT_LE(r.host->PlayerCount(), CMediaHost::kMaxPlayers);
        for (int page : standing()) EXPECT_LE(std::abs(page - current), CMediaHost::kKeepPages) << page;
    }
    EXPECT_EQ(r.host->PlayerCount(), CMediaHost::kMaxPlayers);  // the far ones went, new ones came
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "16 players stand: no more are made until some go"), 1);
}

// A failed or throwing open: no reset and no restore; the player stays.
TEST(MediaHostPageView, FailedMovieOpenRestoresNothing) {
    for (bool throws : {false, true}) {
        Rig r;
        r.tuneMovie = [throws](FakeMovie& m) {
            m.openResult = 0;
            m.throwOnOpen = throws;
        };
        tagMediaObject& item = r.Add(5, "/m/broken.mpg");
        item.savedPosition = 300;
        r.Paint(5, {5});
        EXPECT_TRUE(r.journal->Has("movie:open"));
        EXPECT_FALSE(r.journal->Has("movie:reset"));
        EXPECT_FALSE(r.journal->Has("movie:setpos 300"));
        EXPECT_EQ(r.journal->alive, 1);
    }
}

// While a page turns, every shown player hides and none is made; after it they come back.
TEST(MediaHostPageView, DuringATurnPlayersHideAndNoneIsMade) {
    Rig r;
    r.Add(5, "/m/clip.mpg");
    r.Add(5, "/m/trailer.mov", ViewBox{200, 200, 300, 300});
    r.Add(6, "/m/other.mpg");
    r.Paint(5, {5});
    r.RunAll();
    ASSERT_EQ(r.journal->alive, 2);
    r.ClearCalls();
    r.Paint(5, {5, 6}, 1.0, true);
    EXPECT_EQ(r.journal->calls, (std::vector<std::string>{"movie:hide", "qt:hide"}));
    EXPECT_EQ(r.journal->made, 2);
    r.Paint(5, {5, 6});
    EXPECT_EQ(r.journal->made, 3);
    EXPECT_TRUE(r.lastQuickTime->shown);
}

// A view that leaves the screen takes its players' sound with it: movies pause and every
// docked player hides; a popped-up or full-screen player goes on as it was.
TEST(MediaHostPageView, ALeavingViewPausesAndHidesItsDockedPlayers) {
    Rig r;
    ASSERT_EQ(r.ShowThreePlayers(), 3);
    r.ClearCalls();
    r.host->PauseDockedPlayers();
    for (const char* call : {"movie:pause", "movie:hide", "qt:pause", "qt:hide"})
        EXPECT_TRUE(r.journal->Has(call)) << call;
    EXPECT_FALSE(r.lastModel->shown);
    EXPECT_FALSE(r.lastMovie->shown);
    EXPECT_EQ(r.journal->alive, 3);
    // Coming back, the view's paint shows them again where they stood.
    r.Paint(5, {5});
    EXPECT_TRUE(r.lastMovie->shown);
    EXPECT_TRUE(r.lastQuickTime->shown);
    r.lastMovie->popup = 1;
    r.lastQuickTime->fullScreen = 1;
    r.ClearCalls();
    r.host->PauseDockedPlayers();
    EXPECT_FALSE(r.journal->Has("movie:pause"));
    EXPECT_FALSE(r.journal->Has("qt:pause"));
    EXPECT_TRUE(r.lastMovie->shown);
    EXPECT_TRUE(r.lastQuickTime->shown);
    EXPECT_FALSE(r.lastModel->shown);
}

// Popped-up players stay whatever page shows; a popped-up QuickTime player gets the focus back
// once; one in full screen is left alone.
TEST(MediaHostPageView, PoppedUpPlayersStay) {
    Rig r;
    ASSERT_EQ(r.ShowThreePlayers(), 3);
    r.lastMovie->popup = 1;
    r.lastModel->popup = 1;
    r.lastQuickTime->popup = 1;
    r.lastQuickTime->focused = 1;
    r.ClearCalls();
    r.Paint(15, {15});
    r.Paint(16, {16});
    EXPECT_EQ(r.journal->calls, (std::vector<std::string>{"qt:focus"}));
    EXPECT_EQ(r.lastQuickTime->focused, 0);
    r.lastQuickTime->popup = 0;
    r.lastQuickTime->fullScreen = 1;
    r.ClearCalls();
    r.Paint(17, {17});
    EXPECT_TRUE(r.journal->calls.empty());
    EXPECT_EQ(r.journal->alive, 3);
    // The book's close takes every player, popped up and full screen too.
    r.host->DestroyAllPlayers();
    EXPECT_EQ(r.journal->alive, 0);
    for (const auto& item : r.doc.GetMediaList()) EXPECT_EQ(item->player, nullptr);
}

// The model is read on a worker before the viewer's window exists; the window comes at the
// paint after the read. A viewer let go of during the read goes when the read ends.
TEST(MediaHostPageView, ModelReadOffThePaintBeforeItsWindow) {
    Rig r;
    tagMediaObject& item = r.Add(5, "/m/parts/engine.x");
    r.Paint(5, {5});
    ASSERT_NE(r.lastModel, nullptr);
    EXPECT_FALSE(r.lastModel->hasWindow);
    EXPECT_EQ(r.log, (std::vector<std::string>{"URL= /m/parts/engine.x"}));
    EXPECT_EQ(item.mediaCode, 3);
    r.Paint(5, {5});
    EXPECT_EQ(r.journal->made, 1);
    EXPECT_FALSE(r.lastModel->hasWindow);  // still being read
    r.RunWorkers();
    EXPECT_TRUE(r.journal->Has("3d:load engine.x /m/parts/"));
    r.RunPosts();
    EXPECT_EQ(r.repaints, 1);
    r.Paint(5, {5});
    EXPECT_TRUE(r.lastModel->hasWindow);
    EXPECT_TRUE(r.journal->Has("3d:gravimon engine.x /m/parts/"));
    r.ClearCalls();
    r.Paint(6, {6});
    EXPECT_EQ(r.journal->calls, (std::vector<std::string>{"3d:deactivate", "3d:destroy"}));

    // Left during the read: the viewer outlives the page until its worker is done.
    r.Paint(5, {5});
    r.Paint(6, {6});
    EXPECT_EQ(item.player, nullptr);
    EXPECT_EQ(r.journal->alive, 1);
    r.RunWorkers();
    EXPECT_EQ(r.journal->alive, 1);
    r.RunPosts();
    EXPECT_EQ(r.journal->alive, 0);
}

TEST(MediaHostPageView, ModelFailureIsLoggedAndTheWindowStays) {
    Rig r;
    r.tuneModel = [](FakeModel& m) { m.createResult = static_cast<long>(0x80004005u) - 0x100000000L; };
    r.Add(5, "/m/bad.x");
    r.Paint(5, {5});
    r.RunAll();
    r.Paint(5, {5});
    EXPECT_TRUE(r.lastModel->hasWindow);
    EXPECT_EQ(r.log.back(), "FCEX[0x80004005]:bad.x,/m/");
    EXPECT_EQ(r.journal->alive, 1);
}

// Flash is recognised, given its media code and logged once; nothing is made.
TEST(MediaHostPageView, FlashIsNeverPlayed) {
    Rig r;
    tagMediaObject& item = r.Add(5, "/m/intro.swf");
    item.mediaCode = 0;
    r.Paint(5, {5});
    r.Paint(5, {5});
    EXPECT_EQ(item.mediaCode, 1);
    EXPECT_EQ(r.journal->made, 0);
    EXPECT_EQ(r.log.size(), 1u);
}

// Items not extracted yet, on pages not drawn, or of a closing book make nothing.
TEST(MediaHostPageView, NothingForItemsNotReadyOrBooksClosing) {
    Rig r;
    r.Add(5, "/m/clip.mpg", ViewBox{10, 20, 110, 80}, false);
    r.Add(25, "/m/far.mpg");
    r.Paint(5, {5});
    EXPECT_EQ(r.journal->made, 0);
    Rig closing;
    closing.Add(5, "/m/clip.mpg");
    closing.doc.SetClosing(true);
    closing.Paint(5, {5});
    EXPECT_EQ(closing.journal->made, 0);
}

// The view's turn hides its shown players; a view that goes takes only its own players.
TEST(MediaHostPageView, HidingAndDestroyingByView) {
    Rig r;
    r.Add(5, "/m/clip.mpg");
    r.Add(5, "/m/trailer.mov", ViewBox{200, 200, 300, 300});
    r.Paint(5, {5});
    r.ClearCalls();
    r.host->HideMediaPlayers(kView);
    EXPECT_EQ(r.journal->calls, (std::vector<std::string>{"movie:hide", "qt:hide"}));
    int other = 0;
    r.host->DestroyPlayersOf(&other);
    EXPECT_EQ(r.journal->alive, 2);
    r.host->DestroyPlayersOf(kView);
    EXPECT_EQ(r.journal->alive, 0);
}

// "urn://" names are answered on a worker: the item is absent while pending or failed, a
// failure is asked again no sooner than 10 s later, an answer that is no web address is
// refused, and a success replaces the name and asks for a paint.
TEST(MediaHostUrn, ResolvedOffThePaint) {
    Rig r;
    tagMediaObject& item = r.Add(5, "urn://clip-1");
    r.Paint(4, {4});
    EXPECT_TRUE(r.workers.empty());  // a link on a page not shown is not asked about
    r.Paint(5, {5});
    EXPECT_TRUE(r.host->ResolutionPending(item));
    EXPECT_EQ(r.workers.size(), 1u);
    r.Paint(5, {5});
    EXPECT_EQ(r.workers.size(), 1u);  // one question at a time
    r.RunAll();
    EXPECT_FALSE(r.host->ResolutionPending(item));
    r.Paint(5, {5});
    EXPECT_TRUE(r.workers.empty());  // failed: not asked again yet
    r.now += 9999;
    r.Paint(5, {5});
    EXPECT_TRUE(r.workers.empty());
    r.now += 1;
    r.answers["urn://clip-1"] = {true, "file:///etc/passwd"};
    r.Paint(5, {5});
    ASSERT_EQ(r.workers.size(), 1u);
    r.RunAll();
    EXPECT_EQ(item.name, "urn://clip-1");
    EXPECT_EQ(r.journal->made, 0);
    r.now += 10000;
    r.answers["urn://clip-1"] = {true, "http://127.0.0.1:1/clip.mpg"};
    r.Paint(5, {5});
    EXPECT_EQ(r.repaints, 0);
    r.RunAll();
    EXPECT_EQ(item.name, "http://127.0.0.1:1/clip.mpg");
    EXPECT_EQ(r.repaints, 1);
    r.Paint(5, {5});
    EXPECT_EQ(r.journal->made, 1);
    EXPECT_TRUE(r.journal->Has("movie:file http://127.0.0.1:1/clip.mpg"));
}

// A resolved link: QuickTime only while movies can play here, a model never; the same names
// on disk go to their players whatever the movie layer said.
TEST(MediaHostUrn, ResolvedLinksKeepTheLinksRules) {
    const struct {
        const char* url;
        int quickTime;
        const char* madeTag;
    } cases[] = {
        {"http://h/t.mov", 1, "qt"}, {"http://h/t.mov", 0, nullptr}, {"http://h/m.x", 1, nullptr},
        {"http://h/c.mpg", 0, "movie"},
    };
    for (const auto& c : cases) {
        Rig r;
        r.quickTime = c.quickTime;
        r.answers["urn://a"] = {true, c.url};
        r.Add(5, "urn://a");
        r.Paint(5, {5});
        r.RunAll();
        r.Paint(5, {5});
        r.RunAll();
        r.Paint(5, {5});
        EXPECT_EQ(r.journal->made, c.madeTag ? 1 : 0) << c.url << c.quickTime;
        if (c.madeTag) {
            EXPECT_TRUE(r.journal->Has(std::string(c.madeTag) + ":show")) << c.url;
        }
    }
    Rig plain;
    plain.quickTime = 0;
    plain.Add(5, "/m/t.mov");
    plain.Paint(5, {5});
    EXPECT_NE(plain.lastQuickTime, nullptr);
}

// An answer that comes after the book's players were all destroyed touches nothing.
TEST(MediaHostUrn, LateAnswerAfterTheCloseIsDropped) {
    Rig r;
    r.answers["urn://a"] = {true, "http://h/c.mpg"};
    tagMediaObject& item = r.Add(5, "urn://a");
    r.Paint(5, {5});
    r.RunWorkers();
    r.host->DestroyAllPlayers();
    r.RunPosts();
    EXPECT_EQ(item.name, "urn://a");
    EXPECT_EQ(r.repaints, 0);
}

// --- the text views ----------------------------------------------------------------------------

namespace {

struct TextRig : Rig {
    std::vector<HostRect> clips;
    int invalidated = 0;
    CMediaHost::TextFrame Text(CMediaHost::TextView kind, int current = 5) {
        CMediaHost::TextFrame f;
        f.kind = kind;
        f.view = kView;
        f.currentPage = current;
        f.excludeClip = [this](const HostRect& rc) { clips.push_back(rc); };
        f.invalidateView = [this] { ++invalidated; };
        f.repaint = [this] { ++repaints; };
        return f;
    }
};

const HostRect kSpot{40, 60, 240, 210};

}  // namespace

// Clipping: the discrete view clips players that exist (not Flash); the group view every
// shown item; the reflow view none.
TEST(MediaHostTextViews, ClipRegionByView) {
    using V = CMediaHost::TextView;
    const struct {
        V view;
        size_t firstClips, secondClips;
    } cases[] = {{V::DiscreteReflow, 0, 1}, {V::Group, 1, 2}, {V::Reflow, 0, 0}};
    for (const auto& c : cases) {
        TextRig r;
        tagMediaObject& item = r.Add(5, "/m/clip.mpg");
        tagMediaObject& flash = r.Add(5, "/m/intro.swf");
        r.host->ShowTextItem(r.doc, item, kSpot, r.Text(c.view));
        EXPECT_EQ(r.clips.size(), c.firstClips) << static_cast<int>(c.view);
        r.host->ShowTextItem(r.doc, item, kSpot, r.Text(c.view));
        EXPECT_EQ(r.clips.size(), c.secondClips) << static_cast<int>(c.view);
        r.clips.clear();
        r.host->ShowTextItem(r.doc, flash, kSpot, r.Text(c.view));
        EXPECT_EQ(r.clips.size(), c.view == V::Group ? 1u : 0u);
    }
}

// The movie routine: the discrete view nudges a shown player a pixel and back, logs the name,
// resets whatever the open said and restores nothing; the group view restores after a good
// open; the reflow view redraws and raises once more; a zero-width item makes nothing.
TEST(MediaHostTextViews, MovieRoutineDifferences) {
    using V = CMediaHost::TextView;
    for (V view : {V::DiscreteReflow, V::Group, V::Reflow}) {
        TextRig r;
        r.tuneMovie = [](FakeMovie& m) { m.openResult = 0; };
        tagMediaObject& item = r.Add(5, "/m/clip.mpg");
        item.savedPosition = 500;
        r.host->ShowTextItem(r.doc, item, kSpot, r.Text(view));
        EXPECT_EQ(r.journal->Has("movie:reset"), view != V::Group) << static_cast<int>(view);
        EXPECT_EQ(r.log.size(), view == V::DiscreteReflow ? 1u : 0u);
        if (view == V::DiscreteReflow) {
            EXPECT_EQ(r.log[0], "mmcontents : /m/clip.mpg");
        }
        EXPECT_FALSE(r.journal->Has("movie:setpos 500"));
        r.ClearCalls();
        r.host->ShowTextItem(r.doc, item, kSpot, r.Text(view));
        EXPECT_EQ(r.journal->Count("movie:move"), view == V::DiscreteReflow ? 2u : 0u);
        EXPECT_EQ(r.journal->Count("movie:raise"), view == V::DiscreteReflow || view == V::Reflow ? 2u : 1u);

        TextRig good;
        tagMediaObject& kept = good.Add(5, "/m/clip.mpg");
        kept.savedPosition = 500;
        good.host->ShowTextItem(good.doc, kept, kSpot, good.Text(view));
        EXPECT_EQ(good.journal->Has("movie:setpos 500"), view == V::Group) << static_cast<int>(view);

        TextRig flat;
        tagMediaObject& thin = flat.Add(5, "/m/clip.mpg", ViewBox{10, 10, 10, 90});
        EXPECT_FALSE(flat.host->ShowTextItem(flat.doc, thin, HostRect{10, 10, 10, 90}, flat.Text(view)));
        EXPECT_EQ(flat.journal->made, 0);
    }
}

// Items a text view does not show, by view and player.
TEST(MediaHostTextViews, ItemsNotShown) {
    using V = CMediaHost::TextView;
    const struct {
        V view;
        const char* name;
        int page;  // the movie's distance decides in the group view
        std::vector<std::string> calls;
        bool destroyed;
        int invalidated;
    } cases[] = {
        {V::DiscreteReflow, "/m/c.mpg", 5, {"movie:pause", "movie:hide"}, false, 0},
        {V::Reflow, "/m/c.mpg", 5, {"movie:pause", "movie:hide"}, false, 0},
        {V::Group, "/m/c.mpg", 5, {"movie:stop", "movie:hide"}, false, 0},
        {V::Group, "/m/c.mpg", 9, {"movie:stop", "movie:destroy"}, true, 0},
        {V::DiscreteReflow, "/m/t.mov", 5, {"qt:move", "qt:pause", "qt:hide"}, false, 1},
        {V::Reflow, "/m/t.mov", 5, {"qt:move", "qt:pause", "qt:hide"}, false, 0},
        {V::Group, "/m/t.mov", 5, {"qt:pause", "qt:hide", "qt:destroy"}, true, 1},
        {V::DiscreteReflow, "/m/e.x", 5, {"3d:hide"}, false, 0},
        {V::Group, "/m/e.x", 5, {"3d:deactivate", "3d:destroy"}, true, 0},
    };
    for (const auto& c : cases) {
        TextRig r;
        tagMediaObject& item = r.Add(c.page, c.name);
        r.host->ShowTextItem(r.doc, item, kSpot, r.Text(c.view, c.page));
        r.RunAll();
        r.host->ShowTextItem(r.doc, item, kSpot, r.Text(c.view, c.page));
        if (r.lastMovie) r.lastMovie->position = 700;
        r.ClearCalls();
        r.host->HideTextItem(item, r.Text(c.view, 5 - (c.page - 5)));
        EXPECT_EQ(r.journal->calls, c.calls) << static_cast<int>(c.view) << c.name << c.page;
        EXPECT_EQ(item.player == nullptr, c.destroyed);
        EXPECT_EQ(r.invalidated, c.invalidated) << static_cast<int>(c.view) << c.name;
        if (r.lastQuickTime && c.view != V::Group) {
            EXPECT_EQ(r.lastQuickTime->rc, (HostRect{9999, 9999, 10000, 10000}));
        }
        if (c.destroyed && r.lastMovie) {
            EXPECT_EQ(item.savedPosition, 700);
            EXPECT_EQ(r.log.back(), "mpegPlayer destroy & draw end. page:1");
        }
    }
}

// A link the discrete view cannot resolve yet goes to an empty movie player, which opens the
// answer once it came; the other text views leave the item out meanwhile. QuickTime in the
// text views neither hands the focus back nor seeks.
TEST(MediaHostTextViews, LinksAndQuickTime) {
    using V = CMediaHost::TextView;
    TextRig r;
    tagMediaObject& item = r.Add(5, "urn://c");
    r.host->ShowTextItem(r.doc, item, kSpot, r.Text(V::DiscreteReflow));
    ASSERT_NE(r.lastMovie, nullptr);
    EXPECT_TRUE(r.lastMovie->file.empty());
    EXPECT_FALSE(r.journal->Has("movie:open"));
    r.RunAll();  // no answer yet
    r.answers["urn://c"] = {true, "http://h/c.mpg"};
    r.now += 10000;
    r.host->ShowTextItem(r.doc, item, kSpot, r.Text(V::DiscreteReflow));
    EXPECT_FALSE(r.journal->Has("movie:open"));
    r.RunAll();
    r.host->ShowTextItem(r.doc, item, kSpot, r.Text(V::DiscreteReflow));
    EXPECT_EQ(r.lastMovie->file, "http://h/c.mpg");
    EXPECT_TRUE(r.journal->Has("movie:open"));
    EXPECT_EQ(r.journal->made, 1);

    TextRig g;
    tagMediaObject& link = g.Add(5, "urn://c");
    EXPECT_FALSE(g.host->ShowTextItem(g.doc, link, kSpot, g.Text(V::Group)));
    EXPECT_EQ(g.journal->made, 0);

    TextRig q;
    tagMediaObject& movie = q.Add(5, "/m/t.mov");
    movie.savedPosition = 900;
    q.host->ShowTextItem(q.doc, movie, kSpot, q.Text(V::Reflow));
    EXPECT_FALSE(q.journal->Has("qt:setmoviepos 900"));
    q.lastQuickTime->popup = 1;
    q.lastQuickTime->focused = 1;
    q.ClearCalls();
    q.host->ShowTextItem(q.doc, movie, kSpot, q.Text(V::Reflow));
    EXPECT_TRUE(q.journal->calls.empty());
}

// The 3D viewer's library is opened and prepared (its GL driver readied) once, on a worker,
// before the first player is made: the UI thread is told it is ready only after the
// preparation, and asking again prepares nothing more.
TEST(MediaPlayersFromLibraries, TheViewersLibraryIsPreparedOnceOffTheUiThreadBeforeItIsReady) {
    platform::UiQueue queue;
    queue.Install();
    players::PlayerLoader loader({"libfake_movie_layer_yes.so", "libfake_movie_layer_yes.so", "libfake_model_player.so"});
    CMediaHost::Services services = LoaderMediaServices(loader);
    int readyCalls = 0, preparesWhenReady = -1;
    const auto prepares = [&] {
        auto calls = reinterpret_cast<int (*)()>(loader.Symbol(players::PlayerKind::Model3D, "FakePrepareCalls"));
        return calls ? calls() : -1;
    };
    const auto ready = [&] {
        ++readyCalls;
        preparesWhenReady = prepares();
    };
    EXPECT_FALSE(services.playersReady(MediaKind::Model, ready));
    // A second asker waits for the same load, or finds it done when the worker was quicker.
    const int askers = services.playersReady(MediaKind::Model, ready) ? 1 : 2;
    ASSERT_TRUE(queue.DrainUntil([&] { return readyCalls == askers; }, 20000));
    EXPECT_EQ(preparesWhenReady, 1);
    auto preparedOn = reinterpret_cast<std::thread::id* (*)()>(loader.Symbol(players::PlayerKind::Model3D, "FakePreparedOn"));
    ASSERT_NE(preparedOn, nullptr);
    EXPECT_NE(*preparedOn(), std::thread::id());
    EXPECT_NE(*preparedOn(), std::this_thread::get_id());
    EXPECT_TRUE(services.playersReady(MediaKind::Model, ready));
    EXPECT_EQ(prepares(), 1);
    queue.Drain();
    queue.Uninstall();
}
