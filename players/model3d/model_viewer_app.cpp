/*
 * Ties the model, camera, overlay and drawing back end together behind the hooks of
 * CRenderFramework. LoadModel reads pictures and model without GL, so it can run ahead of Create;
 * CreateDeviceObjects uses its result or calls it. RestoreDeviceState then hands the data to the
 * renderer, and each frame draws the scene first and the overlay over it. Messages go to the
 * camera and the overlay, and a finished click comes back as an action that changes the shared
 * overlay state, the scene or the fill.
 */
#include "players/model3d/model_viewer_app.h"

#include "gfx/codec.h"
#include "players/common/player_log.h"
#include "res/resource_library.h"
#include "res/text_format.h"

namespace model3d {
namespace {

// The camera's ball, as a fraction of the half window.
constexpr float kBallRadius = 0.85f;

}  // namespace

std::string LoadFailureText(HResult code) {
    // Not a model by its name; a file that is none or that the reader refused; a reader that
    // could not finish (it did not start, stopped or ran out of time).
    if (code == kInvalidArg) return res::TextOr(40041, "The file is not a .x 3D model.");
    if (code == kFail) return res::TextOr(40043, "The 3D model reader stopped before the model was read.");
    // Codes without a text of their own end here as well.
    return res::TextOr(40042, "The file could not be read as a 3D model.");
}

CModelViewerApp::CModelViewerApp(std::unique_ptr<SceneRenderer> renderer) : m_renderer(std::move(renderer)) {}

// Release has to run here: once the base destructor starts, virtual calls no longer reach this
// class's hooks, and the renderer and scene they use are gone.
CModelViewerApp::~CModelViewerApp() { Release(); }

void CModelViewerApp::SetModelFile(const std::string& fileName, const std::string& folder) {
    // The same model again keeps what a worker read of it (or the failure it met).
    if (m_loadTried && fileName == m_modelFile && folder == m_modelFolder) return;
    m_modelFile = fileName;
    m_modelFolder = folder;
    m_scene.SetModelFile(fileName, folder);
    // With both flags down, the next CreateDeviceObjects calls LoadModel for the new file.
    m_loaded = false;
    m_loadTried = false;
}

HResult CModelViewerApp::LoadPictures() {
    auto library = res::ResourceLibrary::Load("GravimonU");
    if (!library) LogMessage("hModule null");
    // Both pictures pass the same checks, and the first failure ends the load. Without a library
    // the path is empty, so the result is kNotFound for the atlas.
    for (auto [id, picture] : {std::pair {kAtlasPicture, &m_atlas}, std::pair {kHelpPicture, &m_help}}) {
        const std::string path = library ? library->BitmapPath(id) : std::string();
        if (path.empty()) {
            LogMessage("3D viewer: picture %d is missing", id);
            return kNotFound;
        }
        auto image = gfx::read_file(path);
        if (!image || image.value().width() != kOverlayPictureSide || image.value().height() != kOverlayPictureSide) {
            LogMessage("3D viewer: picture %d is no %d x %d picture", id, kOverlayPictureSide, kOverlayPictureSide);
            return kInvalidData;
        }
        *picture = std::move(image).value();
    }
    return kOk;
}

HResult CModelViewerApp::LoadModel() {
    m_loaded = false;
    // Set before anything is read, so that a failure counts as tried too and CreateDeviceObjects
    // can return m_loadResult instead of reading again.
    m_loadTried = true;
    m_loadResult = LoadPictures();
    if (m_loadResult < 0) return m_loadResult;
    m_loadResult = m_scene.Load();
    if (m_loadResult < 0) return m_loadResult;
    // The overlay keeps its own copy of this flag, which has to start out equal to the scene's.
    m_overlay.animationPlaying = m_scene.IsAnimationPlaying();
    m_loaded = true;
    return kOk;
}

HResult CModelViewerApp::InitScene() { return kOk; }

// Three cases decide the load: data already read gives kOk, a remembered failure gives its own
// code, and otherwise LoadModel runs now. The shader program is built only when that went well.
HResult CModelViewerApp::CreateDeviceObjects() {
    m_titleFont = std::make_unique<ViewerFont>("Arial", 12, true);
    m_treeFont = std::make_unique<ViewerFont>("Arial", 9, true);
    // A model that failed to load is not read again (on the window's thread) for the same file.
    HResult result = m_loaded ? kOk : m_loadTried && m_loadResult < 0 ? m_loadResult : LoadModel();
    if (result >= 0) result = m_renderer->CreateProgram();
    if (result < 0) {
        // What this step made goes again: the device layer releases only finished steps.
        DestroyDeviceObjects();
        return result;
    }
    // One past the number of tree items: a tree of 5 items gives 6.
    m_overlay.nextTreeIndex = static_cast<int>(m_scene.Tree().size()) + 1;
    m_overlay.treeDirty = true;
    return kOk;
}

// Runs after a build, after a lost surface and after a resize. The framework stores the new size
// before calling, so the camera window and the renderer get the same current numbers; the radius
// needs the model loaded.
HResult CModelViewerApp::RestoreDeviceState() {
    const int width = BackBufferWidth(), height = BackBufferHeight();
    m_camera.SetWindow(width, height, kBallRadius);
    m_camera.SetTranslationRadius(m_scene.Radius());
    return m_renderer->RestoreDeviceState(m_scene, {&m_atlas, &m_help}, width, height);
}

HResult CModelViewerApp::AdvanceFrame(double elapsedSeconds) {
    m_scene.AdvanceFrame(elapsedSeconds, m_camera);
    return kOk;
}

HResult CModelViewerApp::RenderFrame() {
    SceneDraw draw;
    draw.width = BackBufferWidth();
    draw.height = BackBufferHeight();
    draw.fillMode = m_fillMode;
    if (HResult r = m_renderer->DrawScene(m_scene, draw); r < 0) return r;
    // A painter replaces the overlay altogether. Either one comes after DrawScene, since it has to
    // lie over the scene.
    if (m_overlayPainter) {
        m_overlayPainter();
    } else {
        OverlayView view;
        view.width = draw.width;
        view.height = draw.height;
        view.popup = m_popup;
        view.fullScreen = m_fullScreen;
        view.font = m_treeFont.get();
        DrawOverlay(*m_renderer, m_overlay, m_scene.Tree(), view);
    }
    return kOk;
}

// Pictures and model stay in memory here, which lets RestoreDeviceState bring them back after a
// lost surface without reading files.
HResult CModelViewerApp::ReleaseDeviceState() {
    m_renderer->ReleaseDeviceState();
    return kOk;
}

// Unlike ReleaseDeviceState, this drops the pictures and the model as well, so a rebuild through
// SetWindowMode reads them again. The old m_loadResult no longer counts once m_loadTried is false.
HResult CModelViewerApp::DestroyDeviceObjects() {
    m_renderer->DestroyDeviceObjects();
    m_atlas = gfx::Image();
    m_help = gfx::Image();
    m_scene.Clear();
    m_loaded = false;
    m_loadTried = false;
    return kOk;
}

// The renderer's text textures are keyed by font address; Release has already told it to destroy
// its objects in CleanupEnvironment before the fonts go.
HResult CModelViewerApp::ReleaseScene() {
    m_titleFont.reset();
    m_treeFont.reset();
    return kOk;
}

void CModelViewerApp::SetFillMode(int mode) {
    if (mode < kFillPoint || mode > kFillSolid) return;
    m_fillMode = mode;
    // The toolbar counts the other way round: solid 3 gives index 0, wireframe 2 gives 1, point 1
    // gives 2.
    m_overlay.fillIndex = kFillSolid - mode;
}

// Changes the fill but not the toolbar's index, so ResizeDevice goes back to the toolbar's choice:
// W pressed at index 0 lasts until the next successful resize.
bool CModelViewerApp::HandleKey(int keyCode) {
    if (keyCode == kKeyW) m_fillMode = kFillWireframe;
    else if (keyCode == kKeyS) m_fillMode = kFillSolid;
    else return false;
    return true;
}

bool CModelViewerApp::HandleMessage(const ViewerMessage& message) {
    // Taken before the overlay sees the message, so a message that starts or ends a drag is judged
    // by the state before it. The camera therefore still gets the press that begins a thumb drag.
    const bool thumbDragged = m_overlay.treeShown && (m_overlay.verticalDragging || m_overlay.horizontalDragging);
    if (message.kind == ViewerMessage::Pointer && !thumbDragged) m_camera.HandleMessage(message.pointer);
    switch (message.kind) {
        case ViewerMessage::ContextMenu: return true;
        case ViewerMessage::KeyDown: HandleKey(message.keyCode); break;
        case ViewerMessage::Pointer: {
            const PointerMessage& p = message.pointer;
            const int width = BackBufferWidth();
            if (p.kind == PointerMessage::Move) {
                OverlayPointerMove(m_overlay, p.x, p.y, width);
            } else if (p.kind == PointerMessage::LeftDown) {
                OverlayPointerDown(m_overlay, p.x, p.y, width);
            } else if (p.kind == PointerMessage::LeftUp) {
                // Actions run on release, not on press. The buttons settle afterwards, on the
                // state the action left behind.
                RunOverlayAction(OverlayPointerUp(m_overlay, m_scene.Tree(), p.x, p.y, width));
                SettleButtons(m_overlay, p.x, p.y, width);
            }
            break;
        }
        default: break;
    }
    return false;
}

void CModelViewerApp::RunOverlayAction(OverlayAction action) {
    switch (action) {
        case OverlayAction::None: break;
        case OverlayAction::ToggleTree:
            m_overlay.treeShown = !m_overlay.treeShown;
            m_overlay.panelHeight = BackBufferHeight() - 51;
            m_overlay.panelWidth = TreePanelWidth();
            m_overlay.treeDirty = true;
            break;
        case OverlayAction::FillSolid: SetFillMode(kFillSolid); break;
        case OverlayAction::FillWireframe: SetFillMode(kFillWireframe); break;
        case OverlayAction::FillPoint: SetFillMode(kFillPoint); break;
        case OverlayAction::ResetCamera:
            m_camera.Reset();
            // Going through SetFillMode also brings the toolbar's index back to 0 and undoes a
            // fill set by the W key.
            SetFillMode(kFillSolid);
            break;
        case OverlayAction::ToggleFullScreen:
            // Calling an empty std::function throws, so without a receiver the click does nothing.
            if (m_send) m_send(kToggleFullScreenMessage);
            break;
        case OverlayAction::TogglePopup:
            if (m_send) m_send(kTogglePopupMessage);
            break;
        case OverlayAction::ToggleAnimation:
            m_scene.SetAnimationPlaying(!m_scene.IsAnimationPlaying());
            // Read back from the scene rather than flipped separately, so the overlay cannot drift
            // from what the scene really does.
            m_overlay.animationPlaying = m_scene.IsAnimationPlaying();
            break;
        case OverlayAction::ToggleHelp: m_overlay.helpShown = !m_overlay.helpShown; break;
    }
}

// Measures by rendering each name, so the cost grows with the tree. In a view 1200 wide, names
// needing 200 give 300, names needing 350 give 350, and names needing 900 are held at 400. Without
// a tree font the result is a quarter.
float CModelViewerApp::TreePanelWidth() const {
    // A quarter of the view, wider when the names need it, up to a third.
    const float width = static_cast<float>(BackBufferWidth());
    int needed = 0;
    if (m_treeFont)
        for (const TreeItem& item : m_scene.Tree()) {
            const std::unique_ptr<gfx::Surface> text = m_treeFont->Render(item.name, 0xFF000000);
            needed = std::max(needed, item.depth * kRowHeight + 42 + (text ? text->width() : 0) + 8);
        }
    return std::min(width / 3, std::max(width * 0.25f, static_cast<float>(needed)));
}

// The pause keeps the time spent resizing out of the animation; both ways out undo it, or the
// clock would stay frozen.
int CModelViewerApp::ResizeDevice(int width, int height) {
    Pause(true);
    if (!Resize3DEnvironment(width, height)) {
        Pause(false);
        return 0;
    }
    // The resized device draws solid, as a fresh one does, unless the toolbar chose another fill.
    m_fillMode = m_overlay.fillIndex == 1 ? kFillWireframe : m_overlay.fillIndex == 2 ? kFillPoint : kFillSolid;
    m_overlay.panelWidth = TreePanelWidth();
    // In a view 600 high the panel gets 549, or 584 in a popup, where the 35 are not taken off.
    m_overlay.panelHeight = BackBufferHeight() - 16 - (m_popup ? 0 : 35);
    m_overlay.RestButtons();
    m_overlay.treeDirty = true;
    Pause(false);
    return 1;
}

}  // namespace model3d
