// The 3D scene's device layer and rules with a fake GL device and a fake drawing back end:
// the order of the hooks, failure codes and log markers, pause and clock, resizing, fill
// modes and keys, and the road of a lost surface.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model_fixtures.h"
#include "platform/log.h"
#include "players/model3d/model_viewer_app.h"

using namespace model3d;
namespace fs = std::filesystem;

namespace {

// Both fakes write into the same journal, so device calls and drawing calls form one sequence, and
// a test can check how the two sides interleave with a single string comparison.
struct Journal {
    std::vector<std::string> calls;
    // A semicolon closes every entry, the last one too: the calls "release" and "destroy" give
    // "release;destroy;", so an expected string must end with one as well.
    std::string Text() const {
        std::string text;
        for (const std::string& c : calls) text += c + ";";
        return text;
    }
};

// The public flags choose which step fails. MakeCurrent, QueryCaps, SurfaceId and BindTarget leave
// no entry in the journal; recording them would break the tests that compare its whole text.
class FakeDevice : public RenderDevice {
public:
    explicit FakeDevice(Journal& journal) : journal(journal) {}
    bool MakeCurrent() override { return current; }
    bool QueryCaps(DeviceCaps& out) override {
        // The limits are filled in even when the query is set to fail, so the caller can learn of
        // the failure from the return value alone.
        out = caps;
        return answers;
    }
    uint64_t SurfaceId() override { return surface; }
    bool SetBufferSize(int width, int height) override {
        // The entry is made before the answer is given, so a refused size shows in the journal
        // too.
        journal.calls.push_back("buffer " + std::to_string(width) + "x" + std::to_string(height));
        return acceptsSize;
    }
    // The values repeat the member initialisers below and must stay equal to them, or a table case
    // would start from another device than a fresh test does. The journal is not cleared here.
    void Reset() {
        current = answers = acceptsSize = true;
        surface = 7;
        caps = {4, 5, true, 16384, 16384, 8192};
    }
    void BindTarget() override {}
    void Present() override { journal.calls.push_back("present"); }

    Journal& journal;
    bool current = true, answers = true, acceptsSize = true;
    uint64_t surface = 7;
    DeviceCaps caps {4, 5, true, 16384, 16384, 8192};
};

// programResult and restoreResult are returned as they stand when the hook runs, so a test can
// change them between two frames to make one fail and the next succeed.
class FakeRenderer : public SceneRenderer {
public:
    explicit FakeRenderer(Journal& journal) : journal(journal) {}
    HResult CreateProgram() override {
        journal.calls.push_back("program");
        // A slow build, as a large model's load is.
        const auto until = std::chrono::steady_clock::now() + buildTime;
        // Spins on the monotonic clock. With the default build time of zero the first check
        // already fails and the hook returns at once.
        while (std::chrono::steady_clock::now() < until) {
        }
        return programResult;
    }
    HResult RestoreDeviceState(const ModelScene& scene, const OverlayPictures& pictures, int width, int height) override {
        // Checked at every restore, so resizing and the return of a lost surface must also hand
        // over both pictures, not just creation.
        EXPECT_TRUE(pictures.atlas && pictures.atlas->width() == 256);
        EXPECT_TRUE(pictures.help && pictures.help->width() == 256);
        journal.calls.push_back("restore " + std::to_string(width) + "x" + std::to_string(height));
        return restoreResult;
    }
    HResult DrawScene(const ModelScene& scene, const SceneDraw& draw) override {
        journal.calls.push_back("draw fill " + std::to_string(draw.fillMode));
        // Keeps a copy of the last request, so a test can read after Render what was really asked
        // of the back end.
        lastDraw = draw;
        return kOk;
    }
    void DrawSprite(SpritePicture, const SpriteCell&, int, int, uint32_t) override { journal.calls.push_back("sprite"); }
    // The entry differs from that of a single sprite, but it begins with the same letters, so a
    // prefix check for "sprite" accepts either.
    void DrawSpriteRepeated(SpritePicture, const SpriteCell&, int, int, int, int, uint32_t) override {
        journal.calls.push_back("sprites");
    }
    void DrawText(const ViewerFont&, const std::string&, int, int, uint32_t, int) override {}
    void ReleaseDeviceState() override { journal.calls.push_back("release"); }
    void DestroyDeviceObjects() override { journal.calls.push_back("destroy"); }

    Journal& journal;
    HResult programResult = kOk, restoreResult = kOk;
    std::chrono::milliseconds buildTime {0};
    SceneDraw lastDraw;
};

// Reads the whole log afresh at each call. A file that cannot be opened gives an empty string, and
// so a count of zero.
std::string ReadLog() {
    std::ifstream in(platform::log::LogPath("quorvane.log"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The members are public because the case tables reach them through a SceneRules reference, which
// protected access from the derived test classes would not allow. The journal is declared before
// the device and the app, so it is destroyed after them.
class SceneRules : public ::testing::Test {
public:
    void SetUp() override {
        // The process id and the test's name keep the folders of tests running side by side apart.
        folder = fs::temp_directory_path() / ("model3d-scene-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
        // The device layer's markers go only into a log that exists.
        const fs::path log = platform::log::LogPath("quorvane.log");
        fs::create_directories(log.parent_path());
        // Truncating creates the file and also empties it, so the marker counts in a test start
        // from zero.
        std::ofstream(log, std::ios::trunc).flush();
        auto owned = std::make_unique<FakeRenderer>(journal);
        // Ownership moves to the app on the next line; this plain pointer is kept to steer the
        // fake and must not be used once the app is reset.
        renderer = owned.get();
        app = std::make_unique<CModelViewerApp>(std::move(owned));
        // The overlay's sprites stay out of the journals (the overlay has tests of its own).
        app->SetOverlayPainter([] {});
        Model(model3d_test::GreyCube(30));
    }
    void TearDown() override {
        // The app goes before its model folder does, and while the fake device it was given is
        // still alive.
        app.reset();
        fs::remove_all(folder);
    }
    // Writing under the same name replaces the earlier file, so a test can swap the default cube
    // for its own model before creation. The folder is passed with a closing slash here and
    // without one in some tests; both forms have to work.
    void Model(const std::string& text, const std::string& name = "model.x") {
        model3d_test::WriteFile(folder / name, text);
        app->SetModelFile(name, folder.string() + "/");
    }

    fs::path folder;
    Journal journal;
    FakeDevice device {journal};
    FakeRenderer* renderer = nullptr;
    std::unique_ptr<CModelViewerApp> app;
};

}  // namespace

TEST_F(SceneRules, CreationRunsTheHooksInOrderAndLeavesADevice) {
    // A folder past the 259 characters of a fixed path buffer loads as well.
    fs::path deep = folder;
    // Seven levels of 40 characters and a separator add 287 characters to the path, past 259
    // however short the temporary folder is, while each single name stays short enough for the
    // file system.
    for (int i = 0; i < 7; ++i) deep /= std::string(40, static_cast<char>('a' + i));
    fs::create_directories(deep);
    model3d_test::WriteFile(deep / "cube.x", model3d_test::GreyCube(30));
    app->SetModelFile("cube.x", deep.string());
    ASSERT_GT(deep.string().size(), 259u);

    ASSERT_EQ(app->CreateEnvironment(&device, 320, 240), kOk);
    EXPECT_TRUE(app->DeviceExists());
    // The size is settled before the program is built, and the state is restored last, at that
    // same size.
    EXPECT_EQ(journal.Text(), "buffer 320x240;program;restore 320x240;");
    EXPECT_EQ(app->BackBufferWidth(), 320);
    EXPECT_EQ(app->BackBufferHeight(), 240);
    EXPECT_EQ(app->PauseCount(), 0);
    // The camera spans the back buffer and pans by the model's radius (a cube of side 2).
    EXPECT_EQ(app->Camera().GetWidth(), 320);
    EXPECT_EQ(app->Camera().GetHeight(), 240);
    EXPECT_FLOAT_EQ(app->Camera().GetRadius(), 0.85f);
    // A cube of side 2 has its corners 1 away from the centre on each axis, so the radius is the
    // square root of 1 + 1 + 1, about 1.732.
    EXPECT_NEAR(app->Camera().GetTranslationRadius(), std::sqrt(3.0f), 1e-3);
    // Pictures and fonts are there for the overlay.
    EXPECT_EQ(app->AtlasPicture().width(), 256);
    EXPECT_EQ(app->HelpPicture().height(), 256);
    ASSERT_NE(app->TitleFont(), nullptr);
    EXPECT_EQ(app->TitleFont()->Points(), 12);
    EXPECT_EQ(app->TreeFont()->Points(), 9);
    EXPECT_TRUE(app->TreeFont()->Bold());
    EXPECT_EQ(app->Overlay().nextTreeIndex, static_cast<int>(app->Scene().Tree().size()) + 1);
    EXPECT_EQ(Count(ReadLog(), "Init3denv10"), 1);
    EXPECT_EQ(Count(ReadLog(), "Init3denv11"), 0);

    journal.calls.clear();
    // An empty painter brings back the overlay's own drawing, which the fixture had replaced with
    // one that does nothing.
    app->SetOverlayPainter({});
    EXPECT_EQ(app->Render(), kOk);
    // The overlay draws after the scene, before the frame is shown.
    EXPECT_EQ(journal.Text().rfind("draw fill 3;sprite", 0), 0u) << journal.Text();
    // Just the start and the last entry are compared, which leaves the number of sprites in
    // between free.
    EXPECT_EQ(journal.calls.back(), "present");
    // Another painter takes the overlay's place.
    app->SetOverlayPainter([&] { app->Renderer().DrawSprite(SpritePicture::Atlas, {14, 0, 44, 26}, 5, 5, 0xFFFFFFFF); });
    journal.calls.clear();
    EXPECT_EQ(app->Render(), kOk);
    EXPECT_EQ(journal.Text(), "draw fill 3;sprite;present;");
    app->SetOverlayPainter({});

    journal.calls.clear();
    app->ReleaseEnvironment();
    EXPECT_FALSE(app->DeviceExists());
    // The device state is released before the objects are destroyed, and each happens once.
    EXPECT_EQ(journal.Text(), "release;destroy;");
    EXPECT_EQ(app->TitleFont(), nullptr);
    EXPECT_FALSE(app->Scene().IsLoaded());
    // After the release a frame is turned away with a code and does not reach the renderer.
    EXPECT_EQ(app->Render(), kNoDevice);
}

TEST_F(SceneRules, FailuresReturnTheirCodeAndLeaveNoDevice) {
    // A case first changes the fixture through arrange, then creates the environment at the given
    // size. In this table kFail stands for any negative result, since a model that cannot be read
    // brings a code of its own.
    struct Case {
        const char* what;
        std::function<void(SceneRules&)> arrange;
        int width, height;
        HResult code;
        bool reachedHooks;  // the markers are written once the hooks are reached
    };
    // The first nine cases fail on the context, its version or the size, before the hooks, and so
    // leave no marker. The others fail while the model is loaded or in a renderer hook. The limits
    // are tested just past their edge, as with width 1001 against a viewport of 1000.
    const Case cases[] = {
        {"no context", [](SceneRules& t) { t.device.current = false; }, 320, 240, kNoDevice, false},
        {"context mute", [](SceneRules& t) { t.device.answers = false; }, 320, 240, kNoDevice, false},
        {"GL 3.2", [](SceneRules& t) { t.device.caps.minor = 2, t.device.caps.major = 3; }, 320, 240, kDeviceRefused, false},
        {"GL 2.1", [](SceneRules& t) { t.device.caps.major = 2, t.device.caps.minor = 1; }, 320, 240, kDeviceRefused, false},
        {"compatibility profile", [](SceneRules& t) { t.device.caps.coreProfile = false; }, 320, 240, kDeviceRefused, false},
        {"zero size", [](SceneRules&) {}, 0, 0, kBadSize, false},
        {"no height", [](SceneRules&) {}, 1, 0, kBadSize, false},
        {"beyond the viewport", [](SceneRules& t) { t.device.caps.maxViewportWidth = 1000; }, 1001, 240, kBadSize, false},
        {"buffer refused", [](SceneRules& t) { t.device.acceptsSize = false; }, 320, 240, kBadSize, false},
        {"broken model", [](SceneRules& t) { t.Model("xof 0303txt 0032\nFrame F { Mesh M { 3; 0.0;0.0;"); }, 320, 240,
         kFail, true},
        {"truncated model", [](SceneRules& t) { t.Model(model3d_test::GreyCube(0).substr(0, 200)); }, 320, 240, kFail, true},
        {"huge model", [](SceneRules& t) { t.Model("xof 0303txt 0032\nFrame F {\nMesh M {\n 4000000000;\n 0.0;0.0;0.0;;\n}\n}\n"); },
         320, 240, kFail, true},
        {"missing model", [](SceneRules& t) { t.app->SetModelFile("none.x", t.folder.string()); }, 320, 240, kFail, true},
        {"program does not build", [](SceneRules& t) { t.renderer->programResult = kProgramFailed; }, 320, 240,
         kProgramFailed, true},
        {"state not restored", [](SceneRules& t) { t.renderer->restoreResult = kGlError; }, 320, 240, kGlError, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework has already run SetUp once for this test, so every round first takes down
        // the previous fixture, and the framework takes down the last. The device and journal are
        // not rebuilt by SetUp, which is why they are put back by hand; the renderer is new each
        // time.
        TearDown();
        journal.calls.clear();
        device.Reset();
        SetUp();
        c.arrange(*this);
        const HResult result = app->CreateEnvironment(&device, c.width, c.height);
        if (c.code == kFail) {
            EXPECT_LT(result, 0);  // the model's own code
        } else {
            EXPECT_EQ(result, c.code);
        }
        EXPECT_FALSE(app->DeviceExists());
        EXPECT_EQ(app->Render(), kNoDevice);
        EXPECT_EQ(app->ResizeDevice(300, 200), 0);
        const std::string log = ReadLog();
        // SetUp emptied the log, so the counts belong to this case alone: a failure past the hooks
        // writes each of the three markers once, an earlier one none.
        EXPECT_EQ(Count(log, "Init3denv10"), c.reachedHooks ? 1 : 0) << log;
        EXPECT_EQ(Count(log, "Init3denv11"), c.reachedHooks ? 1 : 0) << log;
        EXPECT_EQ(Count(log, "Init3denv12"), c.reachedHooks ? 1 : 0) << log;
        // What was built is released again: a program made is dropped with the objects.
        if (c.reachedHooks && journal.Text().find("program") != std::string::npos) {
            // The fake records "program" before it returns its result, so a build that fails is
            // held to this as well. Models that do not load never get that far and are left out by
            // the condition.
            EXPECT_NE(journal.Text().find("destroy;"), std::string::npos) << journal.Text();
        }
        EXPECT_FALSE(app->Scene().IsLoaded());
    }
}

TEST_F(SceneRules, WithoutItsLibraryTheLoadFailsAtTheFirstPicture) {
    const fs::path empty = folder / "no-resources";
    fs::create_directories(empty);
    const char* old = getenv("QUORVANE_RESOURCE_DIR");
    // The value is copied because the pointer from getenv may no longer hold it after setenv.
    const std::string saved = old ? old : "";
    setenv("QUORVANE_RESOURCE_DIR", empty.c_str(), 1);
    const HResult result = app->CreateEnvironment(&device, 320, 240);
    // The variable is put back before any check, so later tests in this process find their
    // resources whatever the result was.
    if (old) setenv("QUORVANE_RESOURCE_DIR", saved.c_str(), 1);
    else
        unsetenv("QUORVANE_RESOURCE_DIR");
    EXPECT_EQ(result, kNotFound);
    const std::string log = ReadLog();
    EXPECT_NE(log.find("hModule null"), std::string::npos) << log;
    EXPECT_NE(log.find("picture 16011 is missing"), std::string::npos) << log;
    // The pictures are loaded before the program is built, so a missing one ends creation without
    // a call to that hook.
    EXPECT_EQ(journal.Text().find("program"), std::string::npos);
}

TEST_F(SceneRules, ALoadOnAWorkerIsUsedByCreation) {
    ASSERT_EQ(app->LoadModel(), kOk);
    // The file is gone, yet creation finds the model it read before.
    fs::remove(folder / "model.x");
    // Reading the file again would fail here, as the missing model does in the failure table, so
    // success shows that the scene already in memory was taken.
    EXPECT_EQ(app->CreateEnvironment(&device, 320, 240), kOk);
    EXPECT_TRUE(app->Scene().IsLoaded());
}

TEST_F(SceneRules, FillModesAndKeys) {
    ASSERT_EQ(app->CreateEnvironment(&device, 320, 240), kOk);
    // fill is the mode drawn and index the toolbar's choice. They count in opposite directions:
    // modes 3, 2 and 1 belong to indices 0, 1 and 2.
    struct Step {
        const char* what;
        std::function<void(CModelViewerApp&)> act;
        int fill, index;
    };
    // The steps build on one another, so their order matters. Modes 0 and 4 leave point fill in
    // place. The keys change what is drawn but not the toolbar: after key S the fill is solid
    // while the index stays 2, until SetFillMode(3) brings the two together again.
    const Step steps[] = {
        {"start", [](CModelViewerApp&) {}, kFillSolid, 0},
        {"wireframe", [](CModelViewerApp& a) { a.SetFillMode(2); }, kFillWireframe, 1},
        {"point", [](CModelViewerApp& a) { a.SetFillMode(1); }, kFillPoint, 2},
        {"no such mode", [](CModelViewerApp& a) { a.SetFillMode(0); }, kFillPoint, 2},
        {"nor this", [](CModelViewerApp& a) { a.SetFillMode(4); }, kFillPoint, 2},
        {"key S", [](CModelViewerApp& a) { EXPECT_TRUE(a.HandleKey(0x53)); }, kFillSolid, 2},
        {"key W", [](CModelViewerApp& a) { EXPECT_TRUE(a.HandleKey(0x57)); }, kFillWireframe, 2},
        {"another key", [](CModelViewerApp& a) { EXPECT_FALSE(a.HandleKey('X')); }, kFillWireframe, 2},
        {"solid", [](CModelViewerApp& a) { a.SetFillMode(3); }, kFillSolid, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act(*app);
        EXPECT_EQ(app->FillMode(), s.fill);
        EXPECT_EQ(app->Overlay().fillIndex, s.index);
        ASSERT_EQ(app->Render(), kOk);
        // The mode must also reach the draw request, not just the app's own state.
        EXPECT_EQ(renderer->lastDraw.fillMode, s.fill);
    }
}

TEST_F(SceneRules, ResizingFollowsTheSizeAndLaysOutThePanel) {
    ASSERT_EQ(app->CreateEnvironment(&device, 640, 480), kOk);
    app->SetFillMode(kFillWireframe);
    app->HandleKey(kKeyS);  // solid drawn, the wireframe button still on
    // This value and the next are planted so that the checks below can see the resize change them.
    app->Overlay().buttons[kResetButton] = 1;
    app->Overlay().treeDirty = false;
    journal.calls.clear();

    ASSERT_EQ(app->ResizeDevice(300, 200), 1);
    // There is no "program" or "destroy" here: a resize keeps the built objects and only sets the
    // size and the state anew.
    EXPECT_EQ(journal.Text(), "buffer 300x200;restore 300x200;");
    EXPECT_EQ(app->BackBufferWidth(), 300);
    EXPECT_EQ(app->BackBufferHeight(), 200);
    EXPECT_EQ(app->Camera().GetWidth(), 300);
    // The toolbar's fill comes back after the device's state was restored.
    EXPECT_EQ(app->FillMode(), kFillWireframe);
    // A quarter of the width, or what the tree's names need up to a third: this model's
    // names need more than the quarter's 75 pixels.
    EXPECT_GT(app->Overlay().panelWidth, 75.0f);
    EXPECT_LE(app->Overlay().panelWidth, 100.0f);
    // 200 - 16 - 35 leaves 149. In the popup below the 35 is not taken off, so a height of 300
    // gives 284.
    EXPECT_EQ(app->Overlay().panelHeight, 200 - 16 - 35);
    EXPECT_EQ(app->Overlay().buttons[kResetButton], 0);
    EXPECT_EQ(app->Overlay().buttons[kWireframeButton], 2);
    EXPECT_TRUE(app->Overlay().treeDirty);
    EXPECT_EQ(app->PauseCount(), 0);

    app->SetPopup(true);
    ASSERT_EQ(app->ResizeDevice(400, 300), 1);
    EXPECT_EQ(app->Overlay().panelHeight, 300 - 16);

    // Sizes the device cannot take change nothing and leave it running.
    device.caps.maxViewportWidth = 4096;
    ASSERT_EQ(app->SetWindowMode(), kOk);  // the environment reads the context's limits anew
    // 4097 is one past the width limit just set; the other pairs have a side of zero or less. The
    // pause count is checked because a refused resize must not leave the app paused.
    for (auto [w, h] : {std::pair {0, 0}, {1, 0}, {0, 1}, {-5, 10}, {4097, 100}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        EXPECT_EQ(app->ResizeDevice(w, h), 0);
        EXPECT_EQ(app->BackBufferWidth(), 400);
        EXPECT_EQ(app->PauseCount(), 0);
    }
    EXPECT_EQ(app->ResizeDevice(1, 1), 1);
    // The limit itself is still accepted.
    EXPECT_EQ(app->ResizeDevice(4096, 100), 1);
    device.acceptsSize = false;
    EXPECT_EQ(app->ResizeDevice(500, 100), 0);
    // This size passes the limits but the device refuses it, so the stored width must stay at the
    // last one that was taken.
    EXPECT_EQ(app->BackBufferWidth(), 4096);
}

TEST_F(SceneRules, PausesNestAndTheClockStopsAndRuns) {
    // The default cube is replaced by a model with an animation, whose time shows whether the
    // clock runs.
    Model(model3d_test::SkinnedStrip(40));
    renderer->buildTime = std::chrono::milliseconds(300);
    ASSERT_EQ(app->CreateEnvironment(&device, 320, 240), kOk);
    ASSERT_NE(app->Scene().GetAnimation(), nullptr);
    // The time creation took is not played: the clock starts when it is done.
    ASSERT_EQ(app->Render(), kOk);
    // The build alone spins for 300 ms. Had that been counted, the time would be at least 0.3
    // seconds, so the bound of 0.2 tells the two apart and leaves room for a slow first frame.
    EXPECT_LT(app->Scene().AnimationTime(), 0.2);
    // Waits for the monotonic clock to move on (a few nanoseconds), without sleeping.
    auto tick = [] {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() == start) {
        }
    };
    // Tells whether one frame moves the animation on. The tick comes between the two readings
    // because the clock could otherwise give the same value twice, and a running animation would
    // look stopped.
    auto frameMoves = [&] {
        const double before = app->Scene().AnimationTime();
        tick();
        EXPECT_EQ(app->Render(), kOk);
        return app->Scene().AnimationTime() > before;
    };
    EXPECT_TRUE(frameMoves());
    app->Pause(true);
    app->Pause(true);
    EXPECT_EQ(app->PauseCount(), 2);
    EXPECT_FALSE(frameMoves());
    // One of two pauses is lifted, so the clock must still stand; it runs again when the count is
    // back at zero.
    app->Pause(false);
    EXPECT_FALSE(frameMoves());
    app->Pause(false);
    EXPECT_EQ(app->PauseCount(), 0);
    app->Pause(false);  // one too many is ignored
    EXPECT_EQ(app->PauseCount(), 0);
    EXPECT_TRUE(frameMoves());

    // Stopping holds the animation without a pause, and frames are still drawn with success
    // meanwhile.
    app->Stop();
    EXPECT_FALSE(app->IsRunning());
    EXPECT_FALSE(frameMoves());
    app->Run();
    EXPECT_TRUE(frameMoves());
}

TEST_F(SceneRules, ALostSurfaceIsReleasedAndRestoredWhenItComesBack) {
    ASSERT_EQ(app->CreateEnvironment(&device, 320, 240), kOk);
    journal.calls.clear();
    // An id of 0 means that there is no surface to draw on.
    device.surface = 0;  // the canvas is between two parents
    EXPECT_EQ(app->Render(), kDeviceLost);
    EXPECT_EQ(app->Render(), kDeviceLost);
    // Two frames fail but the state is released once, on the way into the lost state. The device
    // still exists, so it can be restored without a new creation.
    EXPECT_EQ(journal.Text(), "release;");
    EXPECT_TRUE(app->DeviceExists());
    EXPECT_TRUE(app->IsDeviceLost());

    journal.calls.clear();
    device.surface = 9;  // shown again, on a new window
    EXPECT_EQ(app->Render(), kOk);
    // The size from before the loss is used again, and the program is not rebuilt because the
    // objects were kept.
    EXPECT_EQ(journal.Text(), "buffer 320x240;restore 320x240;draw fill 3;present;");
    EXPECT_FALSE(app->IsDeviceLost());

    // A surface swapped for another between two frames takes the same road.
    journal.calls.clear();
    device.surface = 11;
    EXPECT_EQ(app->Render(), kOk);
    // The loss is noticed by the changed id alone, so release, restore and drawing all happen
    // within one frame.
    EXPECT_EQ(journal.Text(), "release;buffer 320x240;restore 320x240;draw fill 3;present;");

    // A restore that fails leaves the device lost, and a later frame tries again.
    journal.calls.clear();
    device.surface = 12;
    renderer->restoreResult = kGlError;
    EXPECT_EQ(app->Render(), kGlError);
    renderer->restoreResult = kOk;
    // The surface id has not changed since the failed frame, so the new attempt comes from the
    // device still being marked lost.
    EXPECT_EQ(app->Render(), kOk);
}

TEST_F(SceneRules, AWindowModeChangeRebuildsTheEnvironment) {
    ASSERT_EQ(app->CreateEnvironment(&device, 320, 240), kOk);
    journal.calls.clear();
    ASSERT_EQ(app->SetWindowMode(), kOk);
    // Unlike a resize or a lost surface, this drops the objects too and runs the creation hooks
    // again at the old size.
    EXPECT_EQ(journal.Text(), "release;destroy;buffer 320x240;program;restore 320x240;");
    EXPECT_TRUE(app->DeviceExists());
    // One marker is from the creation above and one from the rebuild.
    EXPECT_EQ(Count(ReadLog(), "Init3denv10"), 2);

    // The app keeps the same renderer through the rebuild, so the flag set here takes effect in
    // the next one.
    renderer->programResult = kProgramFailed;
    EXPECT_EQ(app->SetWindowMode(), kProgramFailed);
    EXPECT_FALSE(app->DeviceExists());
    // A rebuild that fails must give back any pause it took, or a later environment would start
    // with its clock stopped.
    EXPECT_EQ(app->PauseCount(), 0);
    EXPECT_EQ(Count(ReadLog(), "Init3denv12"), 1);
}
