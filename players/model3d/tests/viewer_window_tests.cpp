// The 3D viewer's window on a page of a main window, under a display of its own with a window
// manager and Mesa: xdotool plays the user on the model and the overlay, and pixel probes of
// the screen check what shows; then the popup frame, docking and full screen.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "model_fixtures.h"
#include "players/model3d/wx/gravimon_app.h"
#include "players/model3d/wx/model_gl_canvas.h"
#include "players/window/tests/stacking_probe.h"
#include "res/resource_library.h"
#include "testing/window_test_support.h"
#include "testing/wx_window_test_support.h"

using namespace model3d;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The players' texts are read here as the Korean interface shows them: the process takes the
// Korean language library on its first text.
const bool g_korean = setenv("QUORVANE_LANG", "KOR", 1) == 0;

wintest::ManagedDisplay* g_display = nullptr;
const auto* g_env = ::testing::AddGlobalTestEnvironment(new wintest::WxEnvironment("model3d_viewer_window_tests", [] {
    g_display = new wintest::ManagedDisplay("1280x900x24");
    ASSERT_FALSE(g_display->Display().empty()) << g_display->Error();
    setenv("DISPLAY", g_display->Display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
}));

constexpr uint32_t kBackground = 0xCCC8B8;
constexpr uint32_t kRed = 0xFF0000;

int Red(uint32_t p) { return p >> 16 & 0xFF; }
int Green(uint32_t p) { return p >> 8 & 0xFF; }
int Blue(uint32_t p) { return p & 0xFF; }
bool IsRedBar(uint32_t p) { return Red(p) > 150 && Green(p) < 80 && Blue(p) < 80; }

// An open viewer draws a frame every 16 ms, so the program is never quiet for long while one
// is there: a step waits until the display has answered a round trip and the events it
// brought, the user's input among them, and the work they set off are handled.
::testing::AssertionResult CaughtUp() { return wintest::Settle(10s, 0ms); }

// xdotool on the test's display, the events it makes handled.
void Xdo(std::initializer_list<wintest::Arg> args) {
    EXPECT_TRUE(wintest::RunXdotool(args));
    EXPECT_TRUE(CaughtUp());
}

// Pixels of the shot, inside the frame the overlay draws, that `is` holds for.
template <typename Pred>
int CountWhere(const gfx::Image& shot, Pred is) {
    int n = 0;
    for (int y = 40; y < shot.height() - 5; ++y)
        for (int x = 5; x < shot.width() - 5; ++x) n += is(wintest::PixelAt(shot, x, y));
    return n;
}

class ViewerWindow : public ::testing::Test {
public:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("model3d-viewer-" + std::to_string(getpid()));
        fs::create_directories(folder);
        model3d_test::WriteFile(folder / "model.x", model3d_test::Asymmetric());
        model3d_test::WriteFile(folder / "broken.x", "xof 0303txt 0032\nFrame { Mesh { 3; 1;2;");
        main = new wxFrame(nullptr, wxID_ANY, "Viewer test book", wxPoint(60, 60), wxSize(760, 560));
        page = new wxPanel(main);
        wxTheApp->SetTopWindow(main);
        main->Show();
        ASSERT_TRUE(wintest::PumpUntil([&] { return page->IsShownOnScreen() && page->GetSize().x > 600; }, 10s));
        CGravimonApp::SetWarningHandler([this](const wxString& text) { warnings.push_back(text); });
    }
    void TearDown() override {
        if (viewer) {
            viewer->Deactivate();
            viewer->Destroy();
        }
        viewer = nullptr;
        CGravimonApp::SetWarningHandler({});
        if (main) main->Destroy();
        EXPECT_TRUE(wintest::Settle());
        fs::remove_all(folder);
    }

    // The reader's steps: the object, its caption, the window over the media rectangle, the model.
    HResult Open(const char* name) {
        viewer = new CGravimonApp();
        viewer->SetWindowTitleInfo("Teapot", 3, 5);
        EXPECT_TRUE(viewer->Create(page, kPlace));
        viewer->Show();
        EXPECT_TRUE(wintest::PumpUntil([&] { return viewer->IsShownOnScreen(); }, 10s));
        EXPECT_TRUE(CaughtUp());
        const HResult result = viewer->CreateGravimon(name, folder.string());
        if (ModelGlCanvas* canvas = viewer->Canvas()) {
            canvas->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
                ++paints;
                event.Skip();
            });
            canvas->Bind(wxEVT_MOTION, [this](wxMouseEvent& event) {
                pointerSeen = event.GetPosition();
                event.Skip();
            });
        }
        return result;
    }
    wxPoint OnViewer(int x, int y) const { return viewer->GetScreenPosition() + wxPoint(x, y); }
    // The viewer as the display shows it, once the red bar is at (x, y) (or after a wait).
    gfx::Image ShotWithBarAt(int x, int y) { return wintest::ShotWhen(viewer, x, y, kRed, 60); }
    // Waits until a frame has been drawn after the last step, and has reached the display:
    // the second paint from now begins after the first has drawn.
    ::testing::AssertionResult FrameDrawn() {
        if (auto caught = CaughtUp(); !caught) return caught;
        const int from = paints;
        if (auto drawn = wintest::PumpUntil([&] { return paints >= from + 2; }, 10s); !drawn) return drawn;
        return CaughtUp();
    }
    // The viewer as the display shows it once a frame has been drawn after the last step.
    gfx::Image ShotLater() {
        EXPECT_TRUE(FrameDrawn());
        return wintest::Shot(viewer);
    }
    // Moves the pointer to (x, y) of the viewer, and waits until its canvas has seen it there
    // (the toolkit hands a move on at its next frame, and one after it may take its place).
    void PointAt(int x, int y) {
        EXPECT_TRUE(wintest::RunXdotool({"mousemove", OnViewer(x, y)}));
        EXPECT_TRUE(wintest::PumpUntil([&] { return pointerSeen == wxPoint(x, y); }, 5s))
            << "the canvas saw the pointer at " << pointerSeen.x << "," << pointerSeen.y << ", not " << x << "," << y;
    }
    void Click(int x, int y) {
        Xdo({"mousemove", OnViewer(x, y)});
        Xdo({"click", 1});
    }

    const wxRect kPlace {40, 30, 480, 360};
    fs::path folder;
    wxFrame* main = nullptr;
    wxPanel* page = nullptr;
    CGravimonApp* viewer = nullptr;
    int paints = 0;  // of the open viewer's canvas
    wxPoint pointerSeen {-1, -1};  // where its canvas last saw the pointer move
    std::vector<wxString> warnings;
};

}  // namespace

TEST_F(ViewerWindow, DragsTurnAndZoomTheModelAndTheToolbarSwitchesTreeAndFill) {
    ASSERT_EQ(Open("model.x"), kOk);
    ASSERT_TRUE(viewer->Is3DAvailable());
    EXPECT_TRUE(viewer->IsActive());
    const int cx = kPlace.width / 2, cy = kPlace.height / 2;
    const wxPoint bar(cx + kPlace.width / 6, cy);
    const gfx::Image start = ShotWithBarAt(bar.x, bar.y);
    ASSERT_TRUE(IsRedBar(wintest::PixelAt(start, bar.x, bar.y)));
    // The toolbar band is drawn over the model's background.
    EXPECT_FALSE(wintest::Close(wintest::PixelAt(start, 20, 20), kBackground, 6));
    const int redAtStart = CountWhere(start, IsRedBar);
    ASSERT_GT(redAtStart, 500);

    // A left drag turns the model: the bar leaves its place.
    PointAt(cx, cy + 60);
    Xdo({"mousedown", 1});
    for (int step = 1; step <= 6; ++step) PointAt(cx + step * 10, cy + 60 - step * 15);
    Xdo({"mouseup", 1});
    const gfx::Image turned = ShotLater();
    EXPECT_GT(std::abs(CountWhere(turned, IsRedBar) - redAtStart) + !IsRedBar(wintest::PixelAt(turned, bar.x, bar.y)),
              0);
    EXPECT_LT(viewer->Scene().Camera().GetRotationQuat().w, 0.999f);

    // The reset button brings the first picture back; a right drag upwards zooms.
    Click(150, 18);
    EXPECT_NEAR(viewer->Scene().Camera().GetRotationQuat().w, 1.0f, 1e-4);
    ShotWithBarAt(bar.x, bar.y);
    PointAt(cx, cy + 100);
    Xdo({"mousedown", 3});
    for (int step = 1; step <= 5; ++step) PointAt(cx, cy + 100 - step * 20);
    Xdo({"mouseup", 3});
    const gfx::Image zoomed = ShotLater();
    const int redZoomed = CountWhere(zoomed, IsRedBar);
    EXPECT_TRUE(redZoomed < redAtStart * 3 / 4 || redZoomed > redAtStart * 4 / 3)
        << redAtStart << " then " << redZoomed;
    Click(150, 18);

    // The tree button shows the panel; clearing the box of the bar's frame hides its mesh.
    Click(20, 18);
    ASSERT_TRUE(viewer->Scene().Overlay().treeShown);
    const gfx::Image withTree = ShotWithBarAt(bar.x, bar.y);
    EXPECT_EQ(viewer->Scene().Scene().Tree()[0].name, "Right");
    // The first row's check box at (25, 38), ticked.
    EXPECT_FALSE(wintest::Close(wintest::PixelAt(withTree, 31, 44), wintest::PixelAt(start, 31, 44), 10));
    Click(31, 44);
    EXPECT_EQ(viewer->Scene().Scene().Tree()[0].check, 2);
    const gfx::Image hidden = ShotLater();
    EXPECT_EQ(CountWhere(hidden, IsRedBar), 0);
    EXPECT_TRUE(wintest::Close(wintest::PixelAt(hidden, bar.x, bar.y), kBackground, 6));
    Click(31, 44);
    const gfx::Image shownAgain = ShotWithBarAt(bar.x, bar.y);
    EXPECT_TRUE(IsRedBar(wintest::PixelAt(shownAgain, bar.x, bar.y)));
    Click(20, 18);
    EXPECT_FALSE(viewer->Scene().Overlay().treeShown);

    // Wireframe, then point fill leave less of the bar red; solid brings it back.
    const int solid = CountWhere(ShotWithBarAt(bar.x, bar.y), IsRedBar);
    Click(85, 18);
    EXPECT_EQ(viewer->Scene().FillMode(), kFillWireframe);
    const int wire = CountWhere(ShotLater(), IsRedBar);
    Click(115, 18);
    EXPECT_EQ(viewer->Scene().FillMode(), kFillPoint);
    const int points = CountWhere(ShotLater(), IsRedBar);
    EXPECT_LT(wire, solid / 2);
    EXPECT_LT(points, wire);
    Click(55, 18);
    EXPECT_GT(CountWhere(ShotWithBarAt(bar.x, bar.y), IsRedBar), solid * 9 / 10);
}

// The red box of a model that cannot be read names it and says why in the user's language,
// whatever the parser said (that goes to the log): a file the parser refuses, one that is gone,
// one not named as a .x model, in English and in Korean.
TEST_F(ViewerWindow, AModelThatCannotBeReadSaysWhyInTheUsersLanguage) {
    const struct {
        const char* name;
        const char* english;
        const char* korean;
    } cases[] = {
        {"broken.x", "The file could not be read as a 3D model.", "파일을 3D 모델로 읽을 수 없습니다."},
        {"gone.x", "The file could not be read as a 3D model.", "파일을 3D 모델로 읽을 수 없습니다."},
        {"model.obj", "The file is not a .x 3D model.", "X 형식의 3D 모델 파일이 아닙니다."},
    };
    for (const bool korean : {false, true}) {
        res::SetActive(res::ResourceLibrary::Load(korean ? "Resource2DKOR" : "Resource2DENG"));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (korean ? " in Korean" : " in English"));
            EXPECT_LT(Open(c.name), 0);
            const std::string why = viewer->Scene().Scene().LoadFailure();
            EXPECT_FALSE(why.empty());
            const wxString text = viewer->FailureText();
            EXPECT_EQ(text.utf8_string(), std::string(c.name) + "\n" + (korean ? c.korean : c.english));
            // The parser's own words stay out of the box.
            EXPECT_EQ(text.utf8_string().find(why), std::string::npos) << why;
            viewer->Deactivate();
            viewer->Destroy();
            viewer = nullptr;
            EXPECT_TRUE(wintest::Settle());
        }
    }
    res::SetActive(res::ResourceLibrary::Load("Resource2DKOR"));
}

TEST_F(ViewerWindow, AModelThatFailsToLoadPaintsRedAndIgnoresTheToolbar) {
    const char* bin = std::getenv("QUORVANE_BIN_DIR");
    const auto korean = res::ResourceLibrary::Load("Resource2DKOR", bin ? bin : ".");
    ASSERT_TRUE(korean);
    ASSERT_TRUE(korean->String(40042).has_value());
    const auto before = res::Active();
    res::SetActive(korean);
    EXPECT_LT(Open("broken.x"), 0);
    EXPECT_FALSE(viewer->Is3DAvailable());
    gfx::Image shot = wintest::ShotWhen(viewer, kPlace.width / 2, kPlace.height / 2, kRed, 3);
    EXPECT_TRUE(wintest::Near(shot, 10, 10, kRed));
    EXPECT_TRUE(wintest::Near(shot, kPlace.width - 3, kPlace.height - 3, kRed));
    // The red box says which model and why, in white over its upper half; the log says why too.
    EXPECT_FALSE(viewer->Scene().Scene().LoadFailure().empty());
    // The words are the model's file name and the language library's reason, never what the
    // reading met (that stays in the log).
    const wxString shown = viewer->FailureText();
    res::SetActive(before);
    EXPECT_EQ(shown.BeforeFirst('\n'), "broken.x");
    EXPECT_EQ(shown.AfterFirst('\n').utf8_string(), *korean->String(40042));
    EXPECT_EQ(shown.Find(wxString::FromUTF8(viewer->Scene().Scene().LoadFailure())), wxNOT_FOUND);
    int white = 0;
    for (int y = 4; y < kPlace.height / 2; ++y)
        for (int x = 4; x < kPlace.width - 4; ++x) white += wintest::Close(wintest::PixelAt(shot, x, y), 0xFFFFFF, 60);
    EXPECT_GT(white, 40);
    // Its popup and full-screen buttons do nothing: the messages never reach a scene.
    Click(220, 18);
    Click(190, 18);
    EXPECT_EQ(viewer->IsPopupMode(), 0);
    EXPECT_EQ(viewer->IsFullScreen(), 0);
    EXPECT_EQ(viewer->GetParent(), page);
    EXPECT_TRUE(wintest::Near(wintest::Shot(viewer), 10, 10, kRed));
}

TEST_F(ViewerWindow, PopupGivesACaptionedFrameWhoseCloseButtonDocksTheView) {
    ASSERT_EQ(Open("model.x"), kOk);
    const wxPoint bar(kPlace.width / 2 + kPlace.width / 6, kPlace.height / 2);
    ShotWithBarAt(bar.x, bar.y);
    const wxRect before = viewer->GetScreenRect();
    Click(220, 18);
    CPopupFrameWnd* frame = viewer->PopupFrameWindow();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(wintest::PumpUntil([&] { return frame->IsShownOnScreen(); }, 10s));
    EXPECT_EQ(viewer->IsPopupMode(), 1);
    EXPECT_TRUE(viewer->Scene().IsPopup());
    EXPECT_EQ(viewer->GetParent(), frame);
    EXPECT_EQ(frame->Owner(), viewer);
    EXPECT_EQ(frame->GetTitle(), wxString::FromUTF8("논리적 페이지 : 3 - 물리적 페이지 : 5 - Teapot"));
    EXPECT_EQ(frame->GetClientSize(), before.GetSize());
    // The view fills the frame and draws there; the page no longer holds it.
    EXPECT_EQ(viewer->GetSize(), frame->GetClientSize());
    EXPECT_TRUE(IsRedBar(wintest::PixelAt(ShotWithBarAt(bar.x, bar.y), bar.x, bar.y)));
    EXPECT_EQ(page->GetChildren().GetCount(), 0u);
    // It stays above the main window when that is clicked and brought forward (found by an
    // ASCII title: the display's lookup reads titles in the C locale).
    frame->SetTitle("Viewer test popup");
    main->Raise();
    EXPECT_TRUE(wintest::PumpUntil([&] { return main->IsActive(); }, 5s));
    EXPECT_TRUE(wintest::PumpUntil([&] { return playertest::StackedAbove("Viewer test popup", "Viewer test book"); }, 5s))
        << wintest::RunTool({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).output;

    // The frame's close request (its caption's button) docks the view; the frame only hides.
    frame->Close();
    ASSERT_TRUE(wintest::PumpUntil([&] { return viewer->IsPopupMode() == 0; }, 10s));
    EXPECT_EQ(viewer->PopupFrameWindow(), frame);
    EXPECT_FALSE(frame->IsShown());
    EXPECT_EQ(viewer->GetParent(), page);
    EXPECT_FALSE(viewer->Scene().IsPopup());
    // The reader places it on its next layout pass; it draws again there.
    viewer->SetSize(kPlace);
    EXPECT_TRUE(viewer->Is3DAvailable());
    EXPECT_TRUE(IsRedBar(wintest::PixelAt(ShotWithBarAt(bar.x, bar.y), bar.x, bar.y)));
    EXPECT_EQ(viewer->GetScreenRect(), before);
}

TEST_F(ViewerWindow, FullScreenTwiceReturnsToTheSameParentAndPlaceAndHidesTheMainWindowMeanwhile) {
    ASSERT_EQ(Open("model.x"), kOk);
    const wxPoint bar(kPlace.width / 2 + kPlace.width / 6, kPlace.height / 2);
    ShotWithBarAt(bar.x, bar.y);
    const wxRect before = viewer->GetScreenRect();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 0) Click(190, 18);
        else viewer->SendViewerMessage(kToggleFullScreenMessage);
        ASSERT_EQ(viewer->IsFullScreen(), 1);
        wxWindow* host = viewer->FullScreenHostWindow();
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(viewer->GetParent(), host);
        EXPECT_TRUE(viewer->Scene().IsFullScreen());
        EXPECT_EQ(viewer->GetSize(), wxSize(1280, 900));
        EXPECT_TRUE(wintest::PumpUntil([&] { return !main->IsShown(); }, 5s));
        // It draws over the whole monitor (the bar moved with the larger picture).
        const int fx = 640 + 1280 / 6, fy = 450;
        ASSERT_TRUE(wintest::PumpUntil([&] { return host->IsShownOnScreen(); }, 10s));
        EXPECT_TRUE(IsRedBar(wintest::PixelAt(wintest::ShotWhen(viewer, fx, fy, kRed, 60), fx, fy)));
        // Leaving by the same button, now on the full-screen view.
        Click(190, 18);
        ASSERT_EQ(viewer->IsFullScreen(), 0);
        EXPECT_EQ(viewer->FullScreenHostWindow(), nullptr);
        EXPECT_EQ(viewer->GetParent(), page);
        EXPECT_FALSE(viewer->Scene().IsFullScreen());
        EXPECT_TRUE(main->IsShown());
        EXPECT_TRUE(wintest::PumpUntil([&] { return viewer->GetScreenRect() == before; }, 5s))
            << viewer->GetScreenRect().x << "," << viewer->GetScreenRect().y;
        EXPECT_TRUE(IsRedBar(wintest::PixelAt(ShotWithBarAt(bar.x, bar.y), bar.x, bar.y)));
    }
    EXPECT_TRUE(warnings.empty());
}

// As in the reader: a maximised main window with a bar floating on it. Esc leaves full screen
// (the keys are the canvas's), the model is drawn again in place, and the bar stands above the
// main window, also after a click on the main window.
TEST_F(ViewerWindow, EscLeavesFullScreenWithTheModelDrawnAndTheMainWindowsBarOnTop) {
    main->Maximize();
    auto* floating = new wxFrame(main, wxID_ANY, "Viewer test bar", wxPoint(700, 200), wxSize(160, 40),
                                 wxFRAME_TOOL_WINDOW | wxFRAME_NO_TASKBAR | wxFRAME_FLOAT_ON_PARENT | wxBORDER_NONE);
    floating->Show();
    ASSERT_TRUE(wintest::PumpUntil([&] { return wintest::ShownOnDisplay(floating) && main->IsMaximized(); }, 10s));
    ASSERT_EQ(Open("model.x"), kOk);
    const wxPoint bar(kPlace.width / 2 + kPlace.width / 6, kPlace.height / 2);
    ASSERT_TRUE(IsRedBar(wintest::PixelAt(ShotWithBarAt(bar.x, bar.y), bar.x, bar.y)));
    EXPECT_TRUE(wintest::PumpUntil([&] { return playertest::StackedAbove("Viewer test bar", "Viewer test book"); }, 5s));
    const wxRect before = viewer->GetScreenRect();
    Click(190, 18);
    ASSERT_EQ(viewer->IsFullScreen(), 1);
    ASSERT_TRUE(wintest::PumpUntil([&] { return viewer->FullScreenHostWindow()->IsShownOnScreen() && !main->IsShown(); }, 10s));
    wintest::ShotWhen(viewer, 640 + 1280 / 6, 450, kRed, 60);
    // The keys go where the pointer last clicked: the canvas.
    Xdo({"key", "Escape"});
    ASSERT_TRUE(wintest::PumpUntil([&] { return viewer->IsFullScreen() == 0 && main->IsShown(); }, 10s));
    EXPECT_EQ(viewer->GetParent(), page);
    EXPECT_TRUE(wintest::PumpUntil([&] { return viewer->GetScreenRect() == before; }, 5s));
    EXPECT_TRUE(IsRedBar(wintest::PixelAt(ShotWithBarAt(bar.x, bar.y), bar.x, bar.y)));
    EXPECT_TRUE(viewer->GetChildren().front()->IsShown()) << "the view shows its red of no 3D";
    EXPECT_TRUE(wintest::PumpUntil([&] { return playertest::StackedAbove("Viewer test bar", "Viewer test book"); }, 5s))
        << wintest::RunTool({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).output;
    // A click on the main window keeps the bar above it.
    Xdo({"mousemove", page->GetScreenPosition() + wxPoint(600, 500)});
    Xdo({"click", 1});
    EXPECT_TRUE(wintest::PumpUntil([&] { return main->IsActive(); }, 5s));
    EXPECT_TRUE(CaughtUp());
    EXPECT_TRUE(playertest::StackedAbove("Viewer test bar", "Viewer test book"));
    EXPECT_TRUE(warnings.empty());
}

// After a click on the model the keys the viewer does not use reach the page it stands on.
TEST_F(ViewerWindow, KeysTheViewerDoesNotUseGoToThePage) {
    std::vector<int> pageKeys;
    page->Bind(wxEVT_KEY_DOWN, [&](wxKeyEvent& event) { pageKeys.push_back(event.GetKeyCode()); });
    ASSERT_EQ(Open("model.x"), kOk);
    const wxPoint bar(kPlace.width / 2 + kPlace.width / 6, kPlace.height / 2);
    ShotWithBarAt(bar.x, bar.y);
    Click(kPlace.width / 2, kPlace.height - 60);
    ASSERT_TRUE(wintest::PumpUntil([&] { return wxWindow::FindFocus() == viewer->Canvas(); }, 5s));
    for (const char* key : {"Next", "w", "Prior"}) Xdo({"key", key});
    EXPECT_TRUE(wintest::PumpUntil([&] { return pageKeys == std::vector<int>{WXK_PAGEDOWN, WXK_PAGEUP}; }, 5s))
        << pageKeys.size();
}

// The structure tree's panel is a quarter of the view, wider for long names, at most a third.
TEST_F(ViewerWindow, TheTreePanelIsAsWideAsItsNamesNeedUpToAThird) {
    std::string longNames = model3d_test::Asymmetric();
    for (size_t at = longNames.find("Frame Right"); at != std::string::npos; at = std::string::npos)
        longNames.replace(at, 11, "Frame RobotArmShoulderJointRight");
    model3d_test::WriteFile(folder / "long.x", longNames);
    const struct {
        const char* model;
        float low, high;
    } cases[] = {
        {"model.x", 120, 120},
        {"long.x", 121, 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        ASSERT_EQ(Open(c.model), kOk);
        const wxPoint bar(kPlace.width / 2 + kPlace.width / 6, kPlace.height / 2);
        ShotWithBarAt(bar.x, bar.y);
        Click(20, 18);
        ASSERT_TRUE(viewer->Scene().Overlay().treeShown);
        EXPECT_GE(viewer->Scene().Overlay().panelWidth, c.low);
        EXPECT_LE(viewer->Scene().Overlay().panelWidth, c.high);
        viewer->Deactivate();
        viewer->Destroy();
        viewer = nullptr;
        EXPECT_TRUE(wintest::Settle());
    }
}

TEST_F(ViewerWindow, FromThePopupFullScreenReturnsToTheFrame) {
    ASSERT_EQ(Open("model.x"), kOk);
    viewer->SendViewerMessage(kTogglePopupMessage);
    CPopupFrameWnd* frame = viewer->PopupFrameWindow();
    ASSERT_TRUE(wintest::PumpUntil([&] { return frame->IsShownOnScreen(); }, 10s));
    viewer->SendViewerMessage(kToggleFullScreenMessage);
    EXPECT_EQ(viewer->GetParent(), viewer->FullScreenHostWindow());
    EXPECT_EQ(viewer->IsPopupMode(), 1);
    viewer->SendViewerMessage(kToggleFullScreenMessage);
    EXPECT_EQ(viewer->GetParent(), frame);
    EXPECT_EQ(viewer->GetSize(), frame->GetClientSize());
    EXPECT_TRUE(main->IsShown());
    // Docking from full screen leaves it first.
    viewer->SendViewerMessage(kToggleFullScreenMessage);
    viewer->SendViewerMessage(kTogglePopupMessage);
    EXPECT_EQ(viewer->IsFullScreen(), 0);
    EXPECT_EQ(viewer->IsPopupMode(), 0);
    EXPECT_EQ(viewer->GetParent(), page);
    EXPECT_EQ(viewer->FullScreenHostWindow(), nullptr);
    EXPECT_TRUE(main->IsShown());
}

TEST_F(ViewerWindow, AViewerDestroyedWhileFullScreenLeavesTheMainWindowShown) {
    ASSERT_EQ(Open("model.x"), kOk);
    viewer->SendViewerMessage(kToggleFullScreenMessage);
    ASSERT_EQ(viewer->IsFullScreen(), 1);
    wxWeakRef<wxWindow> host = viewer->FullScreenHostWindow();
    EXPECT_TRUE(wintest::PumpUntil([&] { return !main->IsShown(); }, 5s));
    // The book closes: the reader deactivates and destroys its viewer.
    viewer->Deactivate();
    viewer->Destroy();
    viewer = nullptr;
    EXPECT_TRUE(wintest::PumpUntil([&] { return main->IsShown() && !host; }, 5s));
}

TEST_F(ViewerWindow, SmallViewersStillTakeClicksAndOneWithoutAreaGoesRedUntilPlacedAgain) {
    ASSERT_EQ(Open("model.x"), kOk);
    struct Case {
        int width, height;
        wxPoint click;  // in the viewer
    } cases[] = {{250, 200, {230, 18}}, {99, 99, {20, 18}}, {1, 1, {0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        viewer->SetSize(kPlace.x, kPlace.y, c.width, c.height);
        // The frame timer resizes the device to the canvas.
        EXPECT_TRUE(wintest::PumpUntil([&] { return viewer->Scene().BackBufferWidth() == c.width; }, 5s))
            << viewer->Scene().BackBufferWidth();
        EXPECT_TRUE(viewer->Is3DAvailable());
        // The toolbar's buttons are placed as a frame is drawn.
        EXPECT_TRUE(FrameDrawn());
        const bool playing = viewer->Scene().Scene().IsAnimationPlaying();
        PointAt(c.click.x, c.click.y);
        Xdo({"mousedown", 1});
        PointAt(c.click.x + 30, c.click.y + 30);
        PointAt(c.click.x, c.click.y);
        Xdo({"mouseup", 1});
        // At 250 pixels the animation button is not drawn, yet its click at width - 20 toggles it.
        if (c.width == 250) EXPECT_NE(viewer->Scene().Scene().IsAnimationPlaying(), playing);
        if (c.width == 99) EXPECT_TRUE(viewer->Scene().Overlay().treeShown);
    }
    viewer->SetSize(kPlace.x, kPlace.y, 0, 0);
    EXPECT_TRUE(wintest::PumpUntil([&] { return !viewer->Is3DAvailable(); }, 5s));
    viewer->SetSize(kPlace);
    EXPECT_TRUE(viewer->Is3DAvailable());
    const wxPoint bar(kPlace.width / 2 + kPlace.width / 6, kPlace.height / 2);
    EXPECT_TRUE(IsRedBar(wintest::PixelAt(ShotWithBarAt(bar.x, bar.y), bar.x, bar.y)));
}

TEST_F(ViewerWindow, APopupFrameClosedForGoodHandsTheViewBackFirst) {
    ASSERT_EQ(Open("model.x"), kOk);
    viewer->SendViewerMessage(kTogglePopupMessage);
    wxWeakRef<wxWindow> frame = viewer->PopupFrameWindow();
    ASSERT_TRUE(wintest::PumpUntil([&] { return frame && frame->IsShownOnScreen(); }, 10s));
    // As the program's end closes every top-level window: not to be refused.
    frame->Close(true);
    ASSERT_TRUE(wintest::PumpUntil([&] { return !frame; }, 5s));
    EXPECT_EQ(viewer->GetParent(), page);
    EXPECT_EQ(viewer->IsPopupMode(), 0);
    EXPECT_EQ(viewer->PopupFrameWindow(), nullptr);
    // Without its frame the popup button changes nothing; the viewer still goes cleanly.
    viewer->SendViewerMessage(kTogglePopupMessage);
    EXPECT_EQ(viewer->GetParent(), page);
}
