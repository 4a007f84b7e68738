/*
 * Supplies the window surface and GL context that the 3D scene draws through. Create checks the
 * display before any canvas exists. MakeCurrent then builds the context on first use, and
 * QueryCaps goes through it, so whichever runs first on a visible canvas makes the context.
 * BindTarget acts on whatever context is current, so a successful MakeCurrent has to come before
 * it.
 */
#include "players/model3d/wx/model_gl_canvas.h"

#include <epoxy/gl.h>
#include <wx/dcclient.h>

#include "players/common/player_log.h"
#include "players/model3d/gl/gl_caps.h"
#include "players/model3d/render_framework.h"

namespace model3d {
namespace {

wxGLAttributes CanvasAttributes() {
    wxGLAttributes attributes;
    attributes.PlatformDefaults().RGBA().DoubleBuffer().Depth(24).EndList();
    return attributes;
}

}  // namespace

ModelGlCanvas* ModelGlCanvas::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size) {
    const wxGLAttributes attributes = CanvasAttributes();
    if (!wxGLCanvas::IsDisplaySupported(attributes)) {
        LogMessage("3D device: the display offers no GL visual");
        return nullptr;
    }
    return new ModelGlCanvas(parent, attributes, id, pos, size);
}

ModelGlCanvas::ModelGlCanvas(wxWindow* parent, const wxGLAttributes& attributes, wxWindowID id, const wxPoint& pos,
                             const wxSize& size)
    : wxGLCanvas(parent, attributes, id, pos, size, wxFULL_REPAINT_ON_RESIZE | wxWANTS_CHARS) {
    Bind(wxEVT_PAINT, &ModelGlCanvas::OnPaint, this);
    // The scene clears every pixel itself.
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
}

ModelGlCanvas::~ModelGlCanvas() = default;

bool ModelGlCanvas::MakeCurrent() {
    // Leaves before a context is attempted, so a canvas not yet on the screen does not use up its
    // one try.
    if (!IsShownOnScreen() || GetXWindow() == 0) return false;
    // One try per canvas: a failed context sets m_contextRefused, and later calls return false
    // without a second attempt or log line.
    if (!m_context && !m_contextRefused) {
        wxGLContextAttrs attributes;
        attributes.PlatformDefaults().CoreProfile().OGLVersion(kMinGlMajor, kMinGlMinor).EndList();
        auto context = std::make_unique<wxGLContext>(this, nullptr, &attributes);
        if (context->IsOK()) {
            m_context = std::move(context);
        } else {
            LogMessage("3D device: no GL %d.%d core context", kMinGlMajor, kMinGlMinor);
            m_contextRefused = true;
        }
    }
    return m_context && SetCurrent(*m_context);
}

bool ModelGlCanvas::MakeCurrentToRelease() {
    // Unlike MakeCurrent, this makes no context: without one there is nothing to release.
    if (!m_context || !m_context->IsOK() || GetXWindow() == 0) return false;
    // A hidden canvas keeps its native window; it is shown (its parent is going) to be current.
    if (!IsShown()) Show();
    return SetCurrent(*m_context);
}

bool ModelGlCanvas::QueryCaps(DeviceCaps& caps) { return MakeCurrent() && QueryGlCaps(caps); }

uint64_t ModelGlCanvas::SurfaceId() { return IsShownOnScreen() ? GetXWindow() : 0; }

bool ModelGlCanvas::SetBufferSize(int width, int height) {
    // The window's buffer follows the window; only a size with area is taken.
    return width > 0 && height > 0;
}

void ModelGlCanvas::BindTarget() { glBindFramebuffer(GL_FRAMEBUFFER, 0); }

void ModelGlCanvas::Present() { SwapBuffers(); }

// At a content scale of 2, a client area of 200 by 100 gives 400 by 200.
wxSize ModelGlCanvas::DeviceSize() const { return GetClientSize() * GetContentScaleFactor(); }

void ModelGlCanvas::OnPaint(wxPaintEvent&) {
    // Made even when m_paint is empty, because wxWidgets requires a paint DC in every paint
    // handler.
    wxPaintDC dc(this);
    if (m_paint) m_paint();
}

}  // namespace model3d
