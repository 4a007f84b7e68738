// The 3D scene drawn by GL on Mesa under a display of its own, checked by pixel probes: into
// an offscreen buffer read back, and on the canvas itself while it moves between windows.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <sys/resource.h>

#include "gfx/codec.h"
#include "model_fixtures.h"
#include "platform/log.h"
#include "players/model3d/gl/gl_driver_warmup.h"
#include "players/model3d/gl/gl_scene_renderer.h"
#include "players/model3d/gl/offscreen_device.h"
#include "players/model3d/model_viewer_app.h"
#include "players/model3d/wx/model_gl_canvas.h"
#include "testing/wx_window_test_support.h"

using namespace model3d;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

wintest::ManagedDisplay* g_display = nullptr;
const auto* g_env = ::testing::AddGlobalTestEnvironment(new wintest::WxEnvironment("model3d_render_tests", [] {
    g_display = new wintest::ManagedDisplay("1280x900x24");
    ASSERT_FALSE(g_display->Display().empty()) << g_display->Error();
    setenv("DISPLAY", g_display->Display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
}));

constexpr uint32_t kBackground = 0xCCC8B8;  // RGB(204, 200, 184)

int Red(uint32_t p) { return p >> 16 & 0xFF; }
int Green(uint32_t p) { return p >> 8 & 0xFF; }
int Blue(uint32_t p) { return p & 0xFF; }

uint32_t Pixel(const gfx::Image& image, int x, int y) {
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) {
        ADD_FAILURE() << "no pixel " << x << "," << y << " in " << image.width() << "x" << image.height();
        return 0xFF000000;  // matches no colour of these tests
    }
    return image.row(y)[x] & 0xFFFFFF;
}

bool Near(uint32_t a, uint32_t b, int tolerance = 2) {
    return std::abs(Red(a) - Red(b)) <= tolerance && std::abs(Green(a) - Green(b)) <= tolerance &&
           std::abs(Blue(a) - Blue(b)) <= tolerance;
}

int CountNot(const gfx::Image& image, uint32_t colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += !Near(Pixel(image, x, y), colour);
    return n;
}

std::string ReadLog() {
    std::ifstream in(platform::log::LogPath("quorvane.log"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A picture of 16 x 16 in four quarters: red, green over blue, yellow.
void WriteQuarters(const fs::path& path) {
    auto image = gfx::Image::create(16, 16);
    ASSERT_TRUE(image.ok());
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.value().row(y)[x] = y < 8 ? (x < 8 ? 0xFFFF0000u : 0xFF00FF00u) : (x < 8 ? 0xFF0000FFu : 0xFFFFFF00u);
    ASSERT_TRUE(gfx::write_file(image.value(), path, gfx::ImageFormat::Png).ok());
}

class GlScene : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        frame = new wxFrame(nullptr, wxID_ANY, "Offscreen host", wxPoint(40, 40), wxSize(200, 150));
        canvas = ModelGlCanvas::Create(frame);
        ASSERT_NE(canvas, nullptr);
        frame->Show();
        ASSERT_TRUE(wintest::PumpUntil([] { return canvas->MakeCurrent(); }, 10s));
    }
    static void TearDownTestSuite() {
        frame->Destroy();
        EXPECT_TRUE(wintest::Settle());
    }

    void SetUp() override {
        folder = fs::temp_directory_path() / ("model3d-gl-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
        const fs::path log = platform::log::LogPath("quorvane.log");
        fs::create_directories(log.parent_path());
        std::ofstream(log, std::ios::trunc).flush();
        auto owned = std::make_unique<GlSceneRenderer>();
        renderer = owned.get();
        app = std::make_unique<CModelViewerApp>(std::move(owned));
        // The scene's own picture: the overlay over it is probed by the viewer's tests.
        app->SetOverlayPainter([] {});
        offscreen = std::make_unique<OffscreenDevice>(*canvas);
    }
    void TearDown() override {
        app.reset();  // its GL objects go while the context is there
        offscreen.reset();
        fs::remove_all(folder);
    }

    HResult Create(const std::string& model, int width = 320, int height = 240) {
        model3d_test::WriteFile(folder / "model.x", model);
        app->SetModelFile("model.x", folder.string());
        return app->CreateEnvironment(offscreen.get(), width, height);
    }
    // One frame with the clock stopped, read back.
    gfx::Image Draw() {
        app->Stop();
        EXPECT_EQ(app->Render(), kOk);
        return offscreen->ReadBack();
    }
    // Where a point of a frame of the model lands in the back buffer, by the scene's own
    // matrices (x to the right, y down).
    std::pair<int, int> Project(const char* frameName, Vec3 point) {
        const ModelScene& scene = app->Scene();
        const int f = scene.FindFrame(frameName);
        EXPECT_GE(f, 0) << frameName;
        const Vec3 world = f >= 0 ? scene.Frames()[f].combined.TransformPoint(point) : point;
        const int w = app->BackBufferWidth(), h = app->BackBufferHeight();
        const Vec4 clip = (scene.View() * SceneProjection(scene.Radius(), w, h)).Transform({world.x, world.y, world.z, 1});
        return {static_cast<int>((clip.x / clip.w + 1) / 2 * w), static_cast<int>((1 - clip.y / clip.w) / 2 * h)};
    }

    static wxFrame* frame;
    static ModelGlCanvas* canvas;
    fs::path folder;
    GlSceneRenderer* renderer = nullptr;
    std::unique_ptr<CModelViewerApp> app;
    std::unique_ptr<OffscreenDevice> offscreen;
};

wxFrame* GlScene::frame = nullptr;
ModelGlCanvas* GlScene::canvas = nullptr;

}  // namespace

TEST_F(GlScene, TheLitFaceIsBrighterAndTheOtherNeverBlack) {
    // Turned by 30 degrees, the cube shows its front face (towards the light) above its
    // bottom face (away from it).
    ASSERT_EQ(Create(model3d_test::GreyCube(30)), kOk);
    EXPECT_NE(ReadLog().find("Init3denv10"), std::string::npos);
    const gfx::Image picture = Draw();
    ASSERT_EQ(picture.width(), 320);
    ASSERT_EQ(picture.height(), 240);
    for (auto [x, y] : {std::pair {0, 0}, {319, 0}, {0, 239}, {319, 239}})
        EXPECT_TRUE(Near(Pixel(picture, x, y), kBackground, 1)) << std::hex << Pixel(picture, x, y);

    const auto [fx, fy] = Project("Cube", {0, 0, -1});
    const auto [bx, by] = Project("Cube", {0, -1, 0});
    ASSERT_LT(fy, by);  // the front face is the upper one
    const uint32_t lit = Pixel(picture, fx, fy), unlit = Pixel(picture, bx, by);
    // Grey: 0.5 x (0.2 ambient + N.L of about 0.97) and 0.5 x 0.2 of ambient alone.
    EXPECT_NEAR(Red(lit), 149, 6) << std::hex << lit;
    EXPECT_NEAR(Red(unlit), 26, 6) << std::hex << unlit;
    for (uint32_t p : {lit, unlit}) {
        EXPECT_EQ(Red(p), Green(p));
        EXPECT_EQ(Red(p), Blue(p));
    }
}

// A viewer's first frame drawn ahead on a worker (the driver readied there over a display
// connection of its own) leaves the viewer as it was: its device then draws the very picture
// of a viewer never drawn ahead.
TEST_F(GlScene, AFrameDrawnAheadOnAWorkerLeavesTheViewersPictureAsItWas) {
    ASSERT_EQ(Create(model3d_test::GreyCube(30)), kOk);
    const gfx::Image reference = Draw();
    app.reset();

    auto owned = std::make_unique<GlSceneRenderer>();
    renderer = owned.get();
    app = std::make_unique<CModelViewerApp>(std::move(owned));
    app->SetOverlayPainter([] {});
    app->SetModelFile("model.x", folder.string());
    ASSERT_EQ(app->LoadModel(), kOk);
    bool driver = false, drawn = false;
    std::thread::id worker;
    std::thread([&] {
        worker = std::this_thread::get_id();
        driver = WarmGlDriver();
        drawn = WarmFirstFrame(*app);
    }).join();
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_TRUE(driver);
    EXPECT_TRUE(drawn);

    ASSERT_EQ(app->CreateEnvironment(offscreen.get(), 320, 240), kOk);
    const gfx::Image picture = Draw();
    ASSERT_EQ(picture.width(), reference.width());
    ASSERT_EQ(picture.height(), reference.height());
    int differing = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) differing += Pixel(picture, x, y) != Pixel(reference, x, y);
    EXPECT_EQ(differing, 0);
}

TEST_F(GlScene, PlusXIsRightPlusYIsUpAndAHiddenFrameKeepsItsChildren) {
    ASSERT_EQ(Create(model3d_test::Asymmetric()), kOk);
    gfx::Image picture = Draw();
    const int cx = 160, cy = 120;
    const auto [rx, ry] = Project("Right", {1.0f, 0, 0});
    const auto [gx, gy] = Project("Top", {0, 1.0f, 0});
    // The projection itself is checked by where the colours are, not by the numbers above.
    const int dx = std::abs(rx - cx), dy = std::abs(gy - cy);
    ASSERT_GT(dx, 20);
    ASSERT_GT(dy, 20);
    const uint32_t right = Pixel(picture, cx + dx, cy), top = Pixel(picture, cx, cy - dy);
    EXPECT_GT(Red(right), 200) << std::hex << right;
    EXPECT_LT(Green(right), 10);
    EXPECT_GT(Green(top), 200) << std::hex << top;
    EXPECT_LT(Red(top), 10);
    // Mirrored places show the background.
    EXPECT_TRUE(Near(Pixel(picture, cx - dx, cy), kBackground));
    EXPECT_TRUE(Near(Pixel(picture, cx, cy + dy), kBackground));

    // The red bar's frame is hidden in the tree: its child, the green bar, is still drawn.
    std::vector<TreeItem>& tree = app->Scene().Tree();
    ASSERT_GE(tree.size(), 2u);
    ASSERT_EQ(tree[0].name, "Right");
    tree[0].check = 2;
    picture = Draw();
    EXPECT_TRUE(Near(Pixel(picture, cx + dx, cy), kBackground)) << std::hex << Pixel(picture, cx + dx, cy);
    EXPECT_GT(Green(Pixel(picture, cx, cy - dy)), 200);
}

TEST_F(GlScene, ATexturedQuadShowsItsPictureAndATooLargeOneIsLeftOut) {
    WriteQuarters(folder / "quarters.png");
    ASSERT_EQ(Create(model3d_test::TexturedQuad("quarters.png")), kOk);
    EXPECT_EQ(renderer->TextureCount(), 1);
    gfx::Image picture = Draw();
    struct Probe {
        float x, y;
        int r, g, b;
    };
    // White lit at 0.2 + N.L (0.71): each colour at about 231.
    const Probe probes[] = {{-0.5f, 0.5f, 231, 0, 0}, {0.5f, 0.5f, 0, 231, 0}, {-0.5f, -0.5f, 0, 0, 231}, {0.5f, -0.5f, 231, 231, 0}};
    for (const Probe& p : probes) {
        const auto [x, y] = Project("Card", {p.x, p.y, 0});
        const uint32_t got = Pixel(picture, x, y);
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        EXPECT_NEAR(Red(got), p.r, 8) << std::hex << got;
        EXPECT_NEAR(Green(got), p.g, 8) << std::hex << got;
        EXPECT_NEAR(Blue(got), p.b, 8) << std::hex << got;
    }

    // A context that takes textures of 8 pixels at most draws the quad without it.
    app->ReleaseEnvironment();
    renderer->SetTextureLimit(8);
    ASSERT_EQ(app->CreateEnvironment(offscreen.get(), 320, 240), kOk);
    picture = Draw();
    const auto [x, y] = Project("Card", {-0.5f, 0.5f, 0});
    const uint32_t plain = Pixel(picture, x, y);
    EXPECT_NEAR(Red(plain), 231, 8) << std::hex << plain;
    EXPECT_NEAR(Blue(plain), 231, 8) << std::hex << plain;
    EXPECT_NE(ReadLog().find("larger than"), std::string::npos) << ReadLog();
}

TEST_F(GlScene, WireframeAndPointFillLeaveTheBackgroundBetween) {
    ASSERT_EQ(Create(std::string(model3d_test::kHeader) + "Frame Card {\n" +
                     model3d_test::Quad("Card", -1, -1, 1, 1, model3d_test::Material(1, 1, 1)) + "}\n"),
              kOk);
    const gfx::Image solid = Draw();
    const auto [ix, iy] = Project("Card", {-0.5f, 0.4f, 0});  // inside one triangle, off its edges
    EXPECT_FALSE(Near(Pixel(solid, ix, iy), kBackground));
    app->SetFillMode(kFillWireframe);
    const gfx::Image wire = Draw();
    EXPECT_TRUE(Near(Pixel(wire, ix, iy), kBackground));
    app->SetFillMode(kFillPoint);
    const gfx::Image points = Draw();
    const int solidCount = CountNot(solid, kBackground), wireCount = CountNot(wire, kBackground),
              pointCount = CountNot(points, kBackground);
    EXPECT_GT(wireCount, 100);
    EXPECT_LT(wireCount, solidCount / 4);
    // Four corners, a pixel or a few each.
    EXPECT_GE(pointCount, 4);
    EXPECT_LE(pointCount, 16);
    for (auto [mx, my] : {std::pair {-1.0f, -1.0f}, {-1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}}) {
        const auto [x, y] = Project("Card", {mx, my, 0});
        bool found = false;
        for (int yy = y - 1; yy <= y + 1; ++yy)
            for (int xx = x - 1; xx <= x + 1; ++xx) found |= !Near(Pixel(points, xx, yy), kBackground);
        EXPECT_TRUE(found) << mx << "," << my;
    }
    // W draws wireframe again without moving the toolbar's index; S goes back to solid.
    app->HandleKey(kKeyW);
    EXPECT_EQ(CountNot(Draw(), kBackground), wireCount);
    EXPECT_EQ(app->Overlay().fillIndex, 2);
    app->HandleKey(kKeyS);
    EXPECT_EQ(CountNot(Draw(), kBackground), solidCount);
}

TEST_F(GlScene, TheSkinnedStripsEndMovesWithTheAnimation) {
    ASSERT_EQ(Create(model3d_test::SkinnedStrip(200)), kOk);
    const gfx::Image before = Draw();
    app->Scene().AdvanceFrame(0.5, app->Camera());  // half a second: the end is half a unit up
    const gfx::Image after = Draw();
    const auto [ex, ey] = Project("Skin", {0.8f, 0, 0});
    const auto [lx, ly] = Project("Skin", {0.8f, 0.5f, 0});
    const auto [sx, sy] = Project("Skin", {-0.8f, 0, 0});
    EXPECT_FALSE(Near(Pixel(before, ex, ey), kBackground));
    EXPECT_TRUE(Near(Pixel(before, lx, ly), kBackground));
    EXPECT_TRUE(Near(Pixel(after, ex, ey), kBackground)) << std::hex << Pixel(after, ex, ey);
    EXPECT_FALSE(Near(Pixel(after, lx, ly), kBackground));
    // The other end stays.
    EXPECT_EQ(Pixel(before, sx, sy), Pixel(after, sx, sy));
    EXPECT_FALSE(Near(Pixel(after, sx, sy), kBackground));
}

// Filled triangles that cover no pixel centre are left out of the draw, and the picture is
// the one every triangle gives: a strip of slivers far thinner than a pixel (one in about
// fifty crosses a column of centres) and a sheet of triangles smaller than a pixel, head on
// and turned by the ball so that the slivers lie across rows and columns, at two animation
// times. Wireframe draws every triangle's edges.
TEST_F(GlScene, TrianglesThatCoverNoPixelCentreAreLeftOutWithoutChangingThePicture) {
    struct Model {
        const char* name;
        std::string text;
    };
    const Model models[] = {{"strip", model3d_test::SkinnedStrip(50000)}, {"sheet", model3d_test::SkinnedSheet(250, 200)}};
    for (const Model& model : models) {
        SCOPED_TRACE(model.name);
        ASSERT_EQ(Create(model.text, 640, 480), kOk);
        const auto drag = [this](PointerMessage::Kind kind, int x, int y) {
            PointerMessage message;
            message.kind = kind;
            message.x = x;
            message.y = y;
            message.left = kind != PointerMessage::LeftUp;
            app->Camera().HandleMessage(message);
        };
        for (int view = 0; view < 2; ++view) {
            if (view == 1) {
                // Turn the model about a slanted axis.
                drag(PointerMessage::LeftDown, 320, 240);
                drag(PointerMessage::Move, 380, 300);
                drag(PointerMessage::LeftUp, 380, 300);
            }
            for (int time = 0; time < 2; ++time) {
                app->Scene().AdvanceFrame(time == 0 ? 0.0 : 0.3, app->Camera());
                renderer->SetDropUncoveringTriangles(false);
                const gfx::Image every = Draw();
                EXPECT_EQ(renderer->DroppedTriangles(), 0u);
                renderer->SetDropUncoveringTriangles(true);
                const gfx::Image covering = Draw();
                EXPECT_GT(renderer->DroppedTriangles(), 0u) << "view " << view << " time " << time;
                ASSERT_GT(CountNot(every, kBackground), 1000);
                int differing = 0;
                for (int y = 0; y < every.height(); ++y)
                    for (int x = 0; x < every.width(); ++x) differing += Pixel(every, x, y) != Pixel(covering, x, y);
                EXPECT_EQ(differing, 0) << "view " << view << " time " << time;
            }
        }
        app->SetFillMode(kFillWireframe);
        Draw();
        EXPECT_EQ(renderer->DroppedTriangles(), 0u);
        // The next model on a fresh viewer.
        TearDown();
        SetUp();
    }
}

long MinorFaults() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// A frame of a large skinned model, once the first few have run, draws into memory the
// process already has: a frame that gets its stores from the kernel anew faults in
// thousands of pages each time, which costs more than the drawing. A model opened after
// another one (whose stores went back) is where that happens.
TEST_F(GlScene, LaterFramesOfALargeModelReuseTheirMemory) {
    ASSERT_EQ(Create(model3d_test::SkinnedStrip(50000), 640, 480), kOk);
    for (int i = 0; i < 3; ++i) Draw();
    app->ReleaseEnvironment();
    app = std::make_unique<CModelViewerApp>(std::make_unique<GlSceneRenderer>());
    app->SetOverlayPainter([] {});
    ASSERT_EQ(Create(model3d_test::SkinnedSheet(250, 200), 640, 480), kOk);
    for (int i = 0; i < 3; ++i) Draw();
    constexpr int kFrames = 10;
    const long before = MinorFaults();
    for (int i = 0; i < kFrames; ++i) {
        app->Scene().AdvanceFrame(0.05, app->Camera());
        ASSERT_GT(CountNot(Draw(), kBackground), 0);
    }
    const long perFrame = (MinorFaults() - before) / kFrames;
    // A frame's stores and bins come to about 3,000 pages; a few strays are allowed.
    EXPECT_LT(perFrame, 100) << perFrame << " pages faulted in per frame";
}

TEST_F(GlScene, AResizeGivesABackBufferOfThatSize) {
    ASSERT_EQ(Create(model3d_test::GreyCube(30), 640, 480), kOk);
    ASSERT_EQ(app->ResizeDevice(300, 200), 1);
    const gfx::Image picture = Draw();
    ASSERT_EQ(picture.width(), 300);
    ASSERT_EQ(picture.height(), 200);
    EXPECT_TRUE(Near(Pixel(picture, 0, 0), kBackground, 1));
    EXPECT_TRUE(Near(Pixel(picture, 299, 199), kBackground, 1));
    const auto [fx, fy] = Project("Cube", {0, 0, -1});
    EXPECT_NEAR(Red(Pixel(picture, fx, fy)), 149, 6);
    // Beyond GL's viewport nothing changes.
    EXPECT_EQ(app->ResizeDevice(app->Caps().maxViewportWidth + 1, 100), 0);
    EXPECT_EQ(app->BackBufferWidth(), 300);
    // One pixel still draws.
    ASSERT_EQ(app->ResizeDevice(1, 1), 1);
    const gfx::Image dot = Draw();
    ASSERT_EQ(dot.width(), 1);
}

TEST_F(GlScene, FailuresAreCodesAndLeaveNoDevice) {
    // A program that does not compile.
    renderer->SetProgramSources("#version 330 core\nvoid main() { no such thing; }\n", "#version 330 core\nvoid main() {}\n");
    EXPECT_EQ(Create(model3d_test::GreyCube(0)), kProgramFailed);
    EXPECT_FALSE(app->DeviceExists());
    EXPECT_EQ(app->Render(), kNoDevice);
    std::string log = ReadLog();
    EXPECT_NE(log.find("does not compile"), std::string::npos) << log;
    for (const char* marker : {"Init3denv10", "Init3denv11", "Init3denv12"})
        EXPECT_NE(log.find(marker), std::string::npos) << marker;

    // Models the core refuses.
    TearDown();
    SetUp();
    EXPECT_LT(Create(model3d_test::GreyCube(0).substr(0, 150)), 0);
    EXPECT_LT(Create("xof 0303txt 0032\nFrame F {\nMesh M {\n 4000000000;\n 0.0;0.0;0.0;;\n}\n}\n"), 0);
    EXPECT_FALSE(app->DeviceExists());

    // A back buffer of no area.
    EXPECT_EQ(Create(model3d_test::GreyCube(0), 0, 0), kBadSize);

    // A canvas that never showed has no surface, so no context either.
    wxFrame* hidden = new wxFrame(nullptr, wxID_ANY, "Never shown");
    ModelGlCanvas* unseen = ModelGlCanvas::Create(hidden);
    ASSERT_NE(unseen, nullptr);
    model3d_test::WriteFile(folder / "model.x", model3d_test::GreyCube(0));
    EXPECT_EQ(app->CreateEnvironment(unseen, 100, 100), kNoDevice);
    hidden->Destroy();

    // A model whose every vertex sits at one point has no radius; it draws without NaNs.
    EXPECT_EQ(Create(std::string(model3d_test::kHeader) + "Frame P {\n" +
                     model3d_test::Quad("Dot", 0.5f, 0.5f, 0.5f, 0.5f, model3d_test::Material(1, 0, 0)) + "}\n"),
              kOk);
    const gfx::Image picture = Draw();
    EXPECT_EQ(CountNot(picture, kBackground), 0);
}

TEST_F(GlScene, TheSpriteDrawsCellsAndTextsOverTheScene) {
    ASSERT_EQ(Create(model3d_test::GreyCube(30)), kOk);
    const gfx::Image under = Draw();
    const SpriteCell button {14, 0, 44, 26};  // the tree button's face at rest
    app->SetOverlayPainter([&] {
        renderer->DrawSprite(SpritePicture::Atlas, button, 5, 5, 0xFFFFFFFF);
        renderer->DrawSprite(SpritePicture::Atlas, button, 60, 5, 0x22FFFFFF);
        renderer->DrawText(*app->TreeFont(), "Frame", 120, 5, 0xFF000000, 320);
        renderer->DrawText(*app->TreeFont(), "Frame", 220, 5, 0xFF000000, 220);  // cut away whole
    });
    const gfx::Image picture = Draw();
    const gfx::Image& atlas = app->AtlasPicture();
    int exact = 0, faint = 0;
    const double a = 0x22 / 255.0;
    for (int dy = 0; dy < 26; ++dy)
        for (int dx = 0; dx < 30; ++dx) {
            const uint32_t cell = atlas.row(dy)[14 + dx] & 0xFFFFFF;
            exact += Near(Pixel(picture, 5 + dx, 5 + dy), cell);
            // Over what the scene drew there, at the colour's alpha.
            const uint32_t scene = Pixel(under, 60 + dx, 5 + dy);
            const uint32_t blend = static_cast<uint32_t>(Red(scene) * (1 - a) + Red(cell) * a + 0.5) << 16 |
                                   static_cast<uint32_t>(Green(scene) * (1 - a) + Green(cell) * a + 0.5) << 8 |
                                   static_cast<uint32_t>(Blue(scene) * (1 - a) + Blue(cell) * a + 0.5);
            faint += Near(Pixel(picture, 60 + dx, 5 + dy), blend);
        }
    EXPECT_EQ(exact, 30 * 26);
    EXPECT_EQ(faint, 30 * 26);
    auto darkIn = [&](int left, int right) {
        int n = 0;
        for (int y = 5; y < 25; ++y)
            for (int x = left; x < right; ++x) n += Red(Pixel(picture, x, y)) < 90;
        return n;
    };
    EXPECT_GT(darkIn(120, 200), 20);
    EXPECT_EQ(darkIn(220, 300), 0);
}

// The canvas itself, moved into another top-level window and back between frames.
TEST(GlCanvas, AReparentedCanvasKeepsDrawingTheSamePicture) {
    const fs::path folder = fs::temp_directory_path() / ("model3d-reparent-" + std::to_string(getpid()));
    fs::create_directories(folder);
    model3d_test::WriteFile(folder / "model.x", model3d_test::Asymmetric());

    wxFrame* home = new wxFrame(nullptr, wxID_ANY, "Canvas home", wxPoint(100, 100), wxSize(400, 300));
    wxFrame* away = new wxFrame(nullptr, wxID_ANY, "Canvas away", wxPoint(600, 200), wxSize(400, 300));
    ModelGlCanvas* canvas = ModelGlCanvas::Create(home);
    ASSERT_NE(canvas, nullptr);
    home->SetSizer(new wxBoxSizer(wxVERTICAL));
    home->GetSizer()->Add(canvas, 1, wxEXPAND);
    home->Show();
    // The window manager may put both windows at one place: only the canvas's holder shows.
    away->SetSizer(new wxBoxSizer(wxVERTICAL));
    // Laid out in its window first: the back buffer takes the canvas's size.
    ASSERT_TRUE(wintest::PumpUntil([&] { return canvas->MakeCurrent() && canvas->GetClientSize().x > 300; }, 10s));

    CModelViewerApp app(std::make_unique<GlSceneRenderer>());
    app.SetOverlayPainter([] {});
    app.SetModelFile("model.x", folder.string());
    const wxSize size = canvas->DeviceSize();
    ASSERT_EQ(app.CreateEnvironment(canvas, size.x, size.y), kOk);
    app.Stop();
    canvas->SetPaintHandler([&] { app.Render(); });

    // The red bar right of the middle, the green one above it, background at the corner.
    auto check = [&](const char* where) {
        SCOPED_TRACE(where);
        const int cx = size.x / 2, cy = size.y / 2;
        // Background in the quarter the model leaves empty (-x, +y).
        const int ex = size.x / 8, ey = size.y / 8;
        gfx::Image shot = wintest::ShotWhen(canvas, ex, ey, kBackground);
        ASSERT_FALSE(shot.empty());
        EXPECT_TRUE(Near(Pixel(shot, ex, ey), kBackground)) << std::hex << Pixel(shot, ex, ey);
        EXPECT_GT(Red(Pixel(shot, cx + size.x / 6, cy)), 200) << std::hex << Pixel(shot, cx + size.x / 6, cy);
        EXPECT_GT(Green(Pixel(shot, cx, cy - size.y / 5)), 200) << std::hex << Pixel(shot, cx, cy - size.y / 5);
    };
    canvas->Refresh();
    check("at home");

    home->GetSizer()->Detach(canvas);
    canvas->Reparent(away);
    away->GetSizer()->Add(canvas, 1, wxEXPAND);
    away->Show();
    home->Hide();
    away->Layout();
    canvas->Refresh();
    ASSERT_TRUE(wintest::PumpUntil([&] { return canvas->IsShownOnScreen() && canvas->GetSize() == size; }, 10s));
    check("away");

    away->GetSizer()->Detach(canvas);
    canvas->Reparent(home);
    home->GetSizer()->Add(canvas, 1, wxEXPAND);
    home->Show();
    away->Hide();
    home->Layout();
    canvas->Refresh();
    ASSERT_TRUE(wintest::PumpUntil([&] { return canvas->IsShownOnScreen() && canvas->GetSize() == size; }, 10s));
    check("back home");
    EXPECT_TRUE(app.DeviceExists());

    canvas->SetPaintHandler({});
    app.ReleaseEnvironment();
    home->Destroy();
    away->Destroy();
    EXPECT_TRUE(wintest::Settle());
    fs::remove_all(folder);
}
