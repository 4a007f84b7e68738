/*
 * Builds, runs and takes down a drawing environment by calling the scene's hooks in a fixed order.
 * Separate flags record how far a build got, so cleanup calls the hooks only for steps that were
 * reached. Each frame compares the device's surface id with the one remembered; a difference
 * releases and restores the device state before drawing. The pause count and the running flag
 * decide whether the time between frames reaches AdvanceFrame.
 */
#include "players/model3d/render_framework.h"

#include "players/common/player_log.h"

namespace model3d {

// The minor version counts only when the major one is equal: 4.0 passes, 3.2 does not. Limits of 0
// or less are refused too.
HResult CRenderFramework::CheckDevice(const DeviceCaps& caps) {
    const bool recentEnough = caps.major > kMinGlMajor || (caps.major == kMinGlMajor && caps.minor >= kMinGlMinor);
    if (!recentEnough || !caps.coreProfile || caps.maxViewportWidth <= 0 || caps.maxViewportHeight <= 0 ||
        caps.maxTextureSize <= 0)
        return kDeviceRefused;
    return kOk;
}

HResult CRenderFramework::Create(RenderDevice* device, int width, int height) {
    // The old environment goes while m_device still names its own device, because cleanup needs
    // that context current.
    Release();
    m_device = device;
    if (!m_device) return kNoDevice;
    // Nothing moves while the environment is being built.
    m_pauseCount = 1;
    m_width = width;
    m_height = height;
    m_lastTick = std::chrono::steady_clock::now();
    m_running = true;
    HResult result = InitScene();
    if (result >= 0) {
        // Set before the environment is built, so that a failed build still reaches ReleaseScene
        // through Release. When InitScene itself fails, ReleaseScene is not called.
        m_sceneInitialised = true;
        result = BuildEnvironment();
    }
    m_pauseCount = 0;
    if (result < 0) {
        Release();
        m_device = device;  // kept, so SetWindowMode can try again
        return result;
    }
    return kOk;
}

HResult CRenderFramework::BuildEnvironment() {
    if (m_width <= 0 || m_height <= 0) {
        LogMessage("3D device: the window has no area (%d x %d)", m_width, m_height);
        return kBadSize;
    }
    if (!m_device->MakeCurrent()) {
        LogMessage("3D device: no GL context to draw with");
        return kNoDevice;
    }
    DeviceCaps caps;
    if (!m_device->QueryCaps(caps)) {
        LogMessage("3D device: the GL context does not answer");
        return kNoDevice;
    }
    if (HResult r = CheckDevice(caps); r < 0) {
        LogMessage("3D device: GL %d.%d%s is refused; the viewer needs %d.%d core", caps.major, caps.minor,
                   caps.coreProfile ? " core" : "", kMinGlMajor, kMinGlMinor);
        return r;
    }
    m_caps = caps;
    // The limits come first, so the device is not asked for a buffer the context could not draw
    // to.
    if (m_width > caps.maxViewportWidth || m_height > caps.maxViewportHeight || !m_device->SetBufferSize(m_width, m_height)) {
        LogMessage("3D device: a back buffer of %d x %d is refused", m_width, m_height);
        return kBadSize;
    }
    // The surface this environment belongs to; Render3DEnvironment takes any other id for a loss.
    m_surface = m_device->SurfaceId();
    m_lost = false;

    LogDeviceMessage("Init3denv10");
    HResult result = CreateDeviceObjects();
    if (result >= 0) {
        // Set before RestoreDeviceState, so a failed restore still releases the objects. If
        // CreateDeviceObjects fails, the flag stays false and neither release hook runs, so that
        // hook must undo its own partial work.
        m_objectsCreated = true;
        result = RestoreDeviceState();
        if (result >= 0) m_stateRestored = true;
    }
    if (result < 0) {
        LogDeviceMessage("Init3denv11");
        CleanupEnvironment();
        LogDeviceMessage("Init3denv12");
        return result;
    }
    m_deviceExists = true;
    return kOk;
}

void CRenderFramework::CleanupEnvironment() {
    if (m_device && (m_stateRestored || m_objectsCreated)) m_device->MakeCurrent();
    // Device state goes with the objects even when restoring it failed halfway.
    if (m_objectsCreated) ReleaseDeviceState();
    // Data a scene read before its first Create survives the Release that Create begins with,
    // because nothing was created yet and this hook is skipped.
    if (m_objectsCreated) DestroyDeviceObjects();
    m_stateRestored = false;
    m_objectsCreated = false;
    m_deviceExists = false;
    m_lost = false;
}

// Can be called repeatedly: the flags are cleared, so a second call runs no hooks. The size is
// kept.
void CRenderFramework::Release() {
    CleanupEnvironment();
    if (m_sceneInitialised) ReleaseScene();
    m_sceneInitialised = false;
    m_device = nullptr;
    m_running = false;
    m_pauseCount = 0;
}

HResult CRenderFramework::SetWindowMode() {
    if (!m_device) return kNoDevice;
    Pause(true);
    CleanupEnvironment();
    HResult result = kOk;
    // True after a failed Create, whose Release also ended the scene. Otherwise the scene's own
    // state is carried over and only the environment is rebuilt.
    if (!m_sceneInitialised) {
        result = InitScene();
        if (result >= 0) m_sceneInitialised = true;
    }
    if (result >= 0) result = BuildEnvironment();
    Pause(false);
    return result;
}

void CRenderFramework::Pause(bool pause) {
    if (pause) {
        ++m_pauseCount;
        return;
    }
    // A surplus Pause(false) is ignored. After two Pause(true) calls, the first Pause(false)
    // leaves the count at 1; only the second restarts the clock from now, which leaves the paused
    // time out.
    if (m_pauseCount == 0) return;
    if (--m_pauseCount == 0) m_lastTick = std::chrono::steady_clock::now();
}

void CRenderFramework::Run() {
    // Calling Run while already running must not move the tick, or the time since the last frame
    // would be lost.
    if (!m_running) m_lastTick = std::chrono::steady_clock::now();
    m_running = true;
}

void CRenderFramework::Stop() { m_running = false; }

double CRenderFramework::TakeElapsed() {
    const auto now = std::chrono::steady_clock::now();
    double seconds = 0;
    if (m_running && m_pauseCount == 0) seconds = std::chrono::duration<double>(now - m_lastTick).count();
    // Moves even while paused or stopped, so frozen time is not handed out later. Frames at 2.00 s
    // and 2.02 s give 0.02 to the second one.
    m_lastTick = now;
    return seconds;
}

HResult CRenderFramework::RestoreAfterLoss() {
    // The surface went away (or is another one now): what lived on it is released, and is
    // restored once a surface is there again.
    if (m_stateRestored) {
        m_device->MakeCurrent();
        ReleaseDeviceState();
        m_stateRestored = false;
    }
    // Stays set through each early return below, so the next frame tries again; with
    // m_stateRestored already false, that retry does not release the state twice.
    m_lost = true;
    const uint64_t surface = m_device->SurfaceId();
    if (surface == 0 || !m_device->MakeCurrent()) return kDeviceLost;
    m_device->SetBufferSize(m_width, m_height);
    if (HResult r = RestoreDeviceState(); r < 0) {
        ReleaseDeviceState();
        return r;
    }
    m_stateRestored = true;
    // The new id is accepted only after a full restore.
    m_surface = surface;
    m_lost = false;
    return kOk;
}

HResult CRenderFramework::Render3DEnvironment() {
    if (!m_deviceExists || !m_device) return kNoDevice;
    if (m_lost || m_device->SurfaceId() != m_surface) {
        if (HResult r = RestoreAfterLoss(); r < 0) return r;
    }
    if (!m_device->MakeCurrent()) return kDeviceLost;
    // Binding comes before the hooks, so what RenderFrame draws lands in this device's buffer. A
    // hook that fails ends the frame without presenting it.
    m_device->BindTarget();
    if (HResult r = AdvanceFrame(TakeElapsed()); r < 0) return r;
    if (HResult r = RenderFrame(); r < 0) return r;
    m_device->Present();
    return kOk;
}

bool CRenderFramework::Resize3DEnvironment(int width, int height) {
    if (!m_deviceExists || !m_device) return false;
    if (width <= 0 || height <= 0 || width > m_caps.maxViewportWidth || height > m_caps.maxViewportHeight) {
        LogMessage("3D device: a back buffer of %d x %d is refused", width, height);
        return false;
    }
    if (!m_device->MakeCurrent() || !m_device->SetBufferSize(width, height)) return false;
    // Stored before RestoreDeviceState, which reads the size through BackBufferWidth and
    // BackBufferHeight. While the surface is lost only the size is kept, and RestoreAfterLoss uses
    // it later.
    m_width = width;
    m_height = height;
    // Size-dependent state (viewport, camera window) follows the new size.
    if (m_stateRestored && RestoreDeviceState() < 0) return false;
    return true;
}

}  // namespace model3d
