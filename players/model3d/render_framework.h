#pragma once
// CRenderFramework: the 3D viewer's device layer. It builds the drawing environment on a GL
// context (RenderDevice), keeps the back-buffer size, a nestable pause count and a frame
// clock on the monotonic clock, notices a lost surface, and calls the scene's hooks in their
// order. It holds no GL and no wx itself, so its rules are tested with a fake device.
#include <chrono>
#include <cstdint>

#include "players/model3d/core/model_scene.h"
#include "players/model3d/render_device.h"

namespace model3d {

// Codes of the device layer (failures are negative, as every HResult here).
constexpr HResult kNoDevice = static_cast<HResult>(0x82000001);       // no usable context or surface
constexpr HResult kDeviceRefused = static_cast<HResult>(0x82000003);  // the context fails CheckDevice
constexpr HResult kBadSize = static_cast<HResult>(0x82000010);        // a zero or oversized back buffer
constexpr HResult kDeviceLost = static_cast<HResult>(0x82000011);     // no surface to draw on just now
constexpr HResult kGlError = static_cast<HResult>(0x82000012);        // GL reported an error
constexpr HResult kProgramFailed = static_cast<HResult>(0x82000013);  // the drawing program did not build

// The oldest GL the renderer draws with: every feature it uses is core there.
constexpr int kMinGlMajor = 3, kMinGlMinor = 3;

class CRenderFramework {
public:
    CRenderFramework() = default;
    virtual ~CRenderFramework() = default;
    CRenderFramework(const CRenderFramework&) = delete;
    CRenderFramework& operator=(const CRenderFramework&) = delete;

    // Builds everything on a device whose surface is width x height device pixels: the frame
    // clock starts, InitScene, then the environment. Any failure releases what was built and
    // returns its code.
    HResult Create(RenderDevice* device, int width, int height);
    // Draws one frame (moving the clock while running and not paused) and presents it.
    HResult Render3DEnvironment();
    // Follows a new surface size; false (nothing changed) for a size of 0 or beyond the
    // context's viewport limits, or when there is no device.
    bool Resize3DEnvironment(int width, int height);
    // Releases the environment and builds it again (a failed build returns its code).
    HResult SetWindowMode();
    // Everything goes: device objects, device state, then the scene's own.
    void Release();

    // Pauses nest: each Pause(true) needs its Pause(false). The clock does not move while
    // paused and does not jump when the pause ends.
    void Pause(bool pause);
    int PauseCount() const { return m_pauseCount; }
    // Run starts the frame clock; Stop freezes it (frames still draw, without time passing).
    void Run();
    void Stop();
    bool IsRunning() const { return m_running; }
    bool DeviceExists() const { return m_deviceExists; }
    bool IsDeviceLost() const { return m_lost; }
    int BackBufferWidth() const { return m_width; }
    int BackBufferHeight() const { return m_height; }
    const DeviceCaps& Caps() const { return m_caps; }

protected:
    // The scene's hooks, in the order they are called.
    virtual HResult CheckDevice(const DeviceCaps& caps);
    virtual HResult InitScene() { return kOk; }
    virtual HResult CreateDeviceObjects() { return kOk; }
    virtual HResult RestoreDeviceState() { return kOk; }
    virtual HResult AdvanceFrame(double elapsedSeconds) { return kOk; }
    virtual HResult RenderFrame() { return kOk; }
    virtual HResult ReleaseDeviceState() { return kOk; }
    virtual HResult DestroyDeviceObjects() { return kOk; }
    virtual HResult ReleaseScene() { return kOk; }

    RenderDevice* Device() const { return m_device; }
    // The seconds the frame clock moved since the last frame.
    double TakeElapsed();

private:
    HResult BuildEnvironment();
    void CleanupEnvironment();
    HResult RestoreAfterLoss();

    RenderDevice* m_device = nullptr;
    DeviceCaps m_caps;
    int m_width = 0, m_height = 0;
    int m_pauseCount = 0;
    bool m_running = false;
    bool m_deviceExists = false;   // objects created and state restored
    bool m_objectsCreated = false;
    bool m_stateRestored = false;
    bool m_sceneInitialised = false;
    bool m_lost = false;
    uint64_t m_surface = 0;
    std::chrono::steady_clock::time_point m_lastTick;
};

}  // namespace model3d
