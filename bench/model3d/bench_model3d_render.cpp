// The 3D scene drawn on GL (Mesa's software renderer on a virtual display) against the bare
// cost of its back buffer, measured in one run: a generated 50,000-vertex skinned, animated
// model drawn offscreen at 640 x 480 for 200 frames (CPU skinning, upload, draw, read back),
// beside 200 clears and read-backs of the same buffer. Two shapes of it: a strip two
// vertices high (50,000 triangles, each a sliver across many pixel rows) and a sheet of
// 250 x 200 vertices (99,000 triangles of a few pixels each).
#include <epoxy/gl.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bench/bench_bound.h"
#include "players/model3d/gl/gl_scene_renderer.h"
#include "players/model3d/gl/offscreen_device.h"
#include "players/model3d/model_viewer_app.h"
#include "players/model3d/tests/model_fixtures.h"
#include "players/model3d/wx/model_gl_canvas.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 640, kHeight = 480, kFrames = 200;
const char* const kName = "model3d_render_50k_skinned";

double MsPerFrame(Clock::time_point since, int frames) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count() / frames;
}

// One model's frames against the bare buffer's; false when it could not measure.
bool MeasureModel(model3d::ModelGlCanvas* canvas, const std::string& folder, const std::string& name,
                  const std::string& model) {
    model3d_test::WriteFile(std::filesystem::path(folder) / "model.x", model);
    model3d::OffscreenDevice offscreen(*canvas);
    model3d::CModelViewerApp app(std::make_unique<model3d::GlSceneRenderer>());
    app.SetModelFile("model.x", folder);
    if (app.CreateEnvironment(&offscreen, kWidth, kHeight) < 0 || app.Scene().Meshes().empty() ||
        app.Scene().Meshes().front().positions.size() != 50000) {
        bench::CannotMeasure(name, "the model did not load");
        return false;
    }
    bool ok = true;
    // One frame of each first, so neither measures a first use.
    app.Render();
    offscreen.ReadBack();
    auto start = Clock::now();
    for (int i = 0; i < kFrames && ok; ++i) ok = app.Render() >= 0 && !offscreen.ReadBack().empty();
    const double frameMs = MsPerFrame(start, kFrames);

    start = Clock::now();
    for (int i = 0; i < kFrames && ok; ++i) {
        offscreen.MakeCurrent();
        offscreen.BindTarget();
        glClearColor(0.8f, 0.78f, 0.72f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ok = !offscreen.ReadBack().empty();
    }
    const double bareMs = MsPerFrame(start, kFrames);
    if (ok)
        std::printf("BENCH %s %.3f ms ref=%.3f ratio=%.2f\n", name.c_str(), frameMs, bareMs, frameMs / bareMs);
    else
        bench::CannotMeasure(name, "a frame failed");
    app.ReleaseEnvironment();
    return ok;
}

int Measure() {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(160, 120));
    model3d::ModelGlCanvas* canvas = model3d::ModelGlCanvas::Create(frame);
    if (!canvas) {
        bench::CannotMeasure(kName, "the display offers no GL");
        return 1;
    }
    frame->Show();
    // The canvas has a context once it is on the screen.
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!canvas->MakeCurrent() && Clock::now() < until) {
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        if (loop) loop->DispatchTimeout(10);
        wxTheApp->ProcessPendingEvents();
        wxYield();
    }
    if (!canvas->MakeCurrent()) {
        bench::CannotMeasure(kName, "no GL context on the display");
        return 1;
    }

    bench::WorkFolder folder;
    const std::string base = kName;
    const bool strip = MeasureModel(canvas, folder.Path(), base + "_strip_640x480", model3d_test::SkinnedStrip(50000));
    const bool sheet = MeasureModel(canvas, folder.Path(), base + "_sheet_640x480", model3d_test::SkinnedSheet(250, 200));
    frame->Destroy();
    return strip && sheet ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    bench::BoundRun("bench_model3d_render", 240);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        bench::CannotMeasure(kName, "no display");
        return 1;
    }
    const int status = Measure();
    wxEntryCleanup();
    return status;
}
