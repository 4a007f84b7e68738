#pragma once
// CModelViewerApp: the 3D viewer's scene on the device layer. It owns the model (ModelScene),
// the camera, the overlay's pictures, fonts and state, and a drawing back end; the viewer
// window creates it on its canvas, draws a frame when it paints, resizes it with the window
// and routes the keys here. No GL and no wx: the back end draws.
#include <functional>
#include <memory>
#include <string>

#include "gfx/image.h"
#include "players/model3d/core/arcball_camera.h"
#include "players/model3d/core/model_scene.h"
#include "players/model3d/render_framework.h"
#include "players/model3d/scene_renderer.h"
#include "players/model3d/viewer_font.h"
#include "players/model3d/viewer_overlay.h"
#include "players/model3d/viewer_state.h"

namespace model3d {

// Resource ids of the viewer's library pictures.
constexpr int kAtlasPicture = 16011;
constexpr int kHelpPicture = 16006;
constexpr int kOverlayPictureSide = 256;
constexpr int kKeyW = 0x57, kKeyS = 0x53;
// The keys the viewer uses: W and S switch between wireframe and solid.
constexpr bool IsViewerKey(int keyCode) { return keyCode == kKeyW || keyCode == kKeyS; }
// What the overlay's full-screen and popup buttons send to the viewer window, at once.
// What the box of a model that could not be read says of why, by the code the read failed
// with, in the user's language; the reader's own words (a parser's among them) go to the log.
std::string LoadFailureText(HResult code);

constexpr int kToggleFullScreenMessage = 2028;
constexpr int kTogglePopupMessage = 2029;

// A window message of the viewer as the scene takes it.
struct ViewerMessage {
    enum Kind { Pointer, KeyDown, Wheel, ContextMenu, Other };
    Kind kind = Other;
    PointerMessage pointer;  // Pointer: the camera's record (client position, buttons, Ctrl)
    int keyCode = 0;         // KeyDown: the key's virtual code
};

class CModelViewerApp : public CRenderFramework {
public:
    explicit CModelViewerApp(std::unique_ptr<SceneRenderer> renderer);
    ~CModelViewerApp() override;

    // The model's file name and its folder (with or without a trailing separator).
    void SetModelFile(const std::string& fileName, const std::string& folder);
    // Reads the library's pictures and the model: disk and a helper process, no GL, so the
    // viewer runs it on a worker before Create. Create does it itself when it was not done.
    HResult LoadModel();

    // The environment on a device whose surface is width x height device pixels.
    HResult CreateEnvironment(RenderDevice* device, int width, int height) { return Create(device, width, height); }
    HResult Render() { return Render3DEnvironment(); }
    // 3 solid, 2 wireframe, 1 point: the fill and the toolbar's index (0 to 2) follow.
    void SetFillMode(int mode);
    // The fill drawn now (the W and S keys change it without the index).
    int FillMode() const { return m_fillMode; }
    // Follows the window's new size; 1 when the device took it, 0 when not (nothing changed).
    int ResizeDevice(int width, int height);
    // The structure tree's panel: wide enough for its names, from a quarter to a third of the view.
    float TreePanelWidth() const;
    void ReleaseEnvironment() { Release(); }
    // W and S switch the fill between wireframe and solid; true when the key was one of them.
    bool HandleKey(int keyCode);

    // Every message of the viewer while it has 3D: the camera (not while a scroll thumb of the
    // shown tree is dragged), the W and S keys, the pointer to the overlay, whose clicks run
    // here. True when the message is consumed (the context menu).
    bool HandleMessage(const ViewerMessage& message);
    // Where the overlay's full-screen and popup buttons send their messages; called at once,
    // inside HandleMessage.
    void SetWindowRequest(std::function<void(int message)> send) { m_send = std::move(send); }

    void SetFullScreen(bool fullScreen) { m_fullScreen = fullScreen; }
    bool IsFullScreen() const { return m_fullScreen; }
    // Draws something else than the overlay over each frame's scene, through Renderer()'s
    // sprite; an empty one brings the overlay back.
    void SetOverlayPainter(std::function<void()> paint) { m_overlayPainter = std::move(paint); }
    void SetPopup(bool popup) { m_popup = popup; }
    bool IsPopup() const { return m_popup; }

    ModelScene& Scene() { return m_scene; }
    const ModelScene& Scene() const { return m_scene; }
    CArcBallCamera& Camera() { return m_camera; }
    OverlayState& Overlay() { return m_overlay; }
    const OverlayState& Overlay() const { return m_overlay; }
    const gfx::Image& AtlasPicture() const { return m_atlas; }
    const gfx::Image& HelpPicture() const { return m_help; }
    const ViewerFont* TitleFont() const { return m_titleFont.get(); }
    const ViewerFont* TreeFont() const { return m_treeFont.get(); }
    SceneRenderer& Renderer() { return *m_renderer; }

protected:
    HResult InitScene() override;
    HResult CreateDeviceObjects() override;
    HResult RestoreDeviceState() override;
    HResult AdvanceFrame(double elapsedSeconds) override;
    HResult RenderFrame() override;
    HResult ReleaseDeviceState() override;
    HResult DestroyDeviceObjects() override;
    HResult ReleaseScene() override;

private:
    HResult LoadPictures();
    void RunOverlayAction(OverlayAction action);

    std::unique_ptr<SceneRenderer> m_renderer;
    ModelScene m_scene;
    CArcBallCamera m_camera;
    OverlayState m_overlay;
    gfx::Image m_atlas, m_help;
    std::unique_ptr<ViewerFont> m_titleFont, m_treeFont;
    std::function<void()> m_overlayPainter;
    std::function<void(int)> m_send;
    bool m_loaded = false;  // pictures and model read, waiting for Create
    bool m_loadTried = false;  // LoadModel ran for the model file named now
    HResult m_loadResult = kOk;
    std::string m_modelFile, m_modelFolder;
    bool m_popup = false;
    bool m_fullScreen = false;
    int m_fillMode = kFillSolid;
};

}  // namespace model3d
