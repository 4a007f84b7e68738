#pragma once
// A back buffer of its own in another device's GL context: the 3D scene draws into a
// framebuffer of a given size, and its pixels are read back (tests, benchmarks), without any
// window showing it.
#include "gfx/image.h"
#include "players/model3d/render_device.h"

namespace model3d {

class OffscreenDevice final : public RenderDevice {
public:
    // Borrows the context (and the surface it lives on) of `context`, which outlives this.
    explicit OffscreenDevice(RenderDevice& context);
    ~OffscreenDevice() override;

    bool MakeCurrent() override { return m_context.MakeCurrent(); }
    bool QueryCaps(DeviceCaps& caps) override;
    uint64_t SurfaceId() override { return m_context.SurfaceId(); }
    bool SetBufferSize(int width, int height) override;
    void BindTarget() override;
    void Present() override;

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // The buffer as it stands, top row first; empty when there is none.
    gfx::Image ReadBack();
    // The framebuffer objects go (the context must still be there).
    void ReleaseBuffers();

private:
    RenderDevice& m_context;
    unsigned m_framebuffer = 0, m_colour = 0, m_depth = 0;
    int m_width = 0, m_height = 0;
};

}  // namespace model3d
