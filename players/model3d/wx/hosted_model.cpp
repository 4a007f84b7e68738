// The 3D viewer as a view's media host drives it.
#include "players/model3d/gl/gl_driver_warmup.h"
#include "players/model3d/wx/gravimon_app.h"
#include "players/window/hosted_window.h"

namespace {

using model3d::CGravimonApp;

class HostedModel final : public players::HostedWindow<players::IHostedModel, CGravimonApp> {
public:
    explicit HostedModel(CGravimonApp* viewer) : HostedWindow(viewer) {}

    bool CreateWindowIn(void* view, const players::HostRect& rect) override {
        CGravimonApp* v = Window();
        if (!v || !view || HasWindow()) return HasWindow();
        return v->Create(static_cast<wxWindow*>(view), Rect(rect));
    }
    int IsPopupMode() const override { return Window() ? Window()->IsPopupMode() : 0; }
    int IsFullScreen() const override { return Window() ? Window()->IsFullScreen() : 0; }
    void SetTitle(const std::string& title, int logicalPage, int physicalPage) override {
        if (Window()) Window()->SetWindowTitleInfo(Text(title), logicalPage, physicalPage);
    }
    // On a worker, before the window exists: the scene's model and pictures are read, and a
    // frame of them drawn off the screen so that the window's first frame finds its shaders
    // compiled.
    long LoadModel(const std::string& fileName, const std::string& folder) override {
        CGravimonApp* v = Window();
        if (!v) return model3d::kInvalidArg;
        v->Scene().SetModelFile(fileName, folder);
        const long result = v->Scene().LoadModel();
        if (result >= 0) model3d::WarmFirstFrame(v->Scene());
        return result;
    }
    long CreateGravimon(const std::string& fileName, const std::string& folder) override {
        return Window() ? Window()->CreateGravimon(fileName, folder) : model3d::kInvalidArg;
    }
    void Activate() override {
        if (Window()) Window()->Activate();
    }
    void Deactivate() override {
        if (Window()) Window()->Deactivate();
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) players::IHostedModel* QuorvaneCreateHostedModel() {
    return new HostedModel(new CGravimonApp());
}

extern "C" __attribute__((visibility("default"))) void QuorvanePrepareHostedModel() { model3d::WarmGlDriver(); }
