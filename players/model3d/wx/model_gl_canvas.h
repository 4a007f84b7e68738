#pragma once
// The 3D viewer's drawing surface: a wxGLCanvas with a GL 3.3 core context of its own, as the
// device the scene's device layer builds on. The context is made when the canvas first shows
// on the screen; while the canvas has no window on the screen (hidden, or between parents)
// it offers no surface, which the device layer takes for a lost device.
#include <wx/glcanvas.h>

#include <functional>
#include <memory>

#include "players/model3d/render_device.h"

namespace model3d {

class ModelGlCanvas final : public wxGLCanvas, public RenderDevice {
public:
    // Null when the display offers no GL visual the canvas can use.
    static ModelGlCanvas* Create(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                                 const wxSize& size = wxDefaultSize);
    ~ModelGlCanvas() override;

    bool MakeCurrent() override;
    bool QueryCaps(DeviceCaps& caps) override;
    uint64_t SurfaceId() override;
    bool SetBufferSize(int width, int height) override;
    void BindTarget() override;
    void Present() override;

    // The client area in device pixels, the size the back buffer follows.
    wxSize DeviceSize() const;
    // Called to paint the canvas (after the toolkit's paint DC is made); without one the
    // canvas paints nothing itself.
    void SetPaintHandler(std::function<void()> paint) { m_paint = std::move(paint); }
    // Makes the context current for dropping what lives on it, whenever the canvas still has a
    // native window (hidden or not); false when it has none or no context.
    bool MakeCurrentToRelease();
    bool HasContext() const { return m_context && m_context->IsOK(); }

private:
    ModelGlCanvas(wxWindow* parent, const wxGLAttributes& attributes, wxWindowID id, const wxPoint& pos,
                  const wxSize& size);
    void OnPaint(wxPaintEvent& event);

    std::unique_ptr<wxGLContext> m_context;
    bool m_contextRefused = false;
    std::function<void()> m_paint;
};

}  // namespace model3d
