#include "players/model3d/gl/gl_driver_warmup.h"

#include <mutex>
#include <vector>

#include "players/model3d/gl/gl_scene_renderer.h"
#include "players/model3d/model_viewer_app.h"
#include "players/model3d/render_framework.h"
#include "players/model3d/viewer_font.h"
#include "players/model3d/viewer_overlay.h"

// Last: Xlib's macros (None, Status, ...) would clash with names above.
#include <epoxy/gl.h>
#include <epoxy/glx.h>

namespace model3d {
namespace {

// The buffer drawn into: the size of a model on a page, so that the overlay shows all it shows
// there (its texts and panels compile states of their own).
constexpr int kWidth = 400, kHeight = 300;

// The warm-up's own connection, the configuration the canvas asks for (same attributes, so
// the same pixel formats and the same compiled states), and a lock: one thread at a time
// uses the connection.
struct Warm {
    Display* display = nullptr;
    GLXFBConfig config = nullptr;
    bool ready = false;
    std::mutex lock;
};

Warm& State() {
    static Warm warm;
    return warm;
}

// A throwaway core context over a small buffer, current on this thread while it lives.
class BufferContext {
public:
    BufferContext(Display* display, GLXFBConfig config) : m_display(display) {
        const int contextAttributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, kMinGlMajor, GLX_CONTEXT_MINOR_VERSION_ARB,
                                         kMinGlMinor, GLX_CONTEXT_PROFILE_MASK_ARB,
                                         GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
        m_context = glXCreateContextAttribsARB(display, config, nullptr, True, contextAttributes);
        const int bufferAttributes[] = {GLX_PBUFFER_WIDTH, kWidth, GLX_PBUFFER_HEIGHT, kHeight, None};
        if (m_context) m_buffer = glXCreatePbuffer(display, config, bufferAttributes);
        m_current = m_buffer && glXMakeContextCurrent(display, m_buffer, m_buffer, m_context);
    }
    ~BufferContext() {
        if (m_current) glXMakeContextCurrent(m_display, None, None, nullptr);
        if (m_buffer) glXDestroyPbuffer(m_display, m_buffer);
        if (m_context) glXDestroyContext(m_display, m_context);
        XSync(m_display, False);
    }
    BufferContext(const BufferContext&) = delete;
    BufferContext& operator=(const BufferContext&) = delete;
    bool Current() const { return m_current; }
    uint64_t Surface() const { return m_buffer; }

private:
    Display* m_display;
    GLXContext m_context = nullptr;
    GLXPbuffer m_buffer = 0;
    bool m_current = false;
};

bool OpenDriver(Warm& warm) {
    // Kept open: closing it would unload the driver again with the display's last screen.
    warm.display = XOpenDisplay(nullptr);
    if (!warm.display) return false;
    const int screen = DefaultScreen(warm.display);
    int major = 0, minor = 0;
    if (!glXQueryVersion(warm.display, &major, &minor)) return false;
    // The canvas's attributes (RGBA, double-buffered, 24-bit depth), drawable off the screen too.
    const int configAttributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT | GLX_PBUFFER_BIT,
                                    GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True, GLX_DEPTH_SIZE, 24,
                                    None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(warm.display, screen, configAttributes, &count);
    if (configs && count > 0) warm.config = configs[0];
    if (configs) XFree(configs);
    if (!warm.config || !epoxy_has_glx_extension(warm.display, screen, "GLX_ARB_create_context_profile"))
        return false;
    BufferContext context(warm.display, warm.config);
    if (!context.Current()) return false;
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFinish();
    return true;
}

}  // namespace

bool WarmGlDriver() {
    Warm& warm = State();
    std::lock_guard lock(warm.lock);
    static bool tried = false;
    if (!tried) {
        tried = true;
        warm.ready = OpenDriver(warm);
    }
    return warm.ready;
}

bool WarmFirstFrame(const CModelViewerApp& viewer) {
    if (!WarmGlDriver()) return false;
    Warm& warm = State();
    std::lock_guard lock(warm.lock);
    BufferContext context(warm.display, warm.config);
    if (!context.Current()) return false;
    bool drawn = false;
    {
        // The viewer's first frame as it draws it: the scene, then the overlay over it (with
        // copies of what drawing the overlay updates).
        GlSceneRenderer renderer;
        const ModelScene& scene = viewer.Scene();
        const OverlayPictures pictures{&viewer.AtlasPicture(), &viewer.HelpPicture()};
        if (renderer.CreateProgram() >= 0 && renderer.RestoreDeviceState(scene, pictures, kWidth, kHeight) >= 0) {
            SceneDraw draw;
            draw.width = kWidth;
            draw.height = kHeight;
            draw.fillMode = viewer.FillMode();
            if (renderer.DrawScene(scene, draw) >= 0) {
                ViewerFont font("Arial", 9, true);
                OverlayState overlay = viewer.Overlay();
                std::vector<TreeItem> tree = scene.Tree();
                OverlayView view;
                view.width = kWidth;
                view.height = kHeight;
                view.font = &font;
                DrawOverlay(renderer, overlay, tree, view);
                glFinish();
                drawn = true;
            }
        }
        renderer.ReleaseDeviceState();
        renderer.DestroyDeviceObjects();
    }
    return drawn;
}

}  // namespace model3d
