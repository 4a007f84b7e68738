#pragma once
// What the 3D device layer needs of a GL context and the surface it draws into. The canvas of
// the viewer window is one (wx/model_gl_canvas.h), an offscreen framebuffer another
// (gl/offscreen_device.h); tests use fakes. No GL or wx here.
#include <cstdint>

namespace model3d {

// What a context offers, read once it is current.
struct DeviceCaps {
    int major = 0, minor = 0;  // the context's GL version
    bool coreProfile = false;
    int maxViewportWidth = 0, maxViewportHeight = 0;
    int maxTextureSize = 0;
    int subpixelBits = 0;  // precision of screen positions in rasterization, in bits
};

class RenderDevice {
public:
    virtual ~RenderDevice() = default;
    // Makes the context current for this thread; false without a context or a surface.
    virtual bool MakeCurrent() = 0;
    // The context's capabilities; false when they cannot be read (no context).
    virtual bool QueryCaps(DeviceCaps& caps) = 0;
    // Names the native surface the context draws into; 0 while there is none. A new value
    // means the old surface was lost (the canvas was re-parented or hidden and shown anew).
    virtual uint64_t SurfaceId() = 0;
    // Follows a new back-buffer size in device pixels; false when it cannot.
    virtual bool SetBufferSize(int width, int height) = 0;
    // Draws into this device's buffer from now on.
    virtual void BindTarget() = 0;
    // Shows the finished frame (a swap for a window; nothing offscreen).
    virtual void Present() = 0;
};

}  // namespace model3d
