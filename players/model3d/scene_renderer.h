#pragma once
// What the 3D scene asks of its drawing back end: one GL program, the scene's buffers and
// textures, and a frame drawn from the scene as it stands. gl/gl_scene_renderer.h is the GL
// one; tests of the scene's rules use a fake. No GL here.
#include "players/model3d/core/model_scene.h"

namespace model3d {

// Fill modes as the viewer numbers them (the toolbar's index is 3 minus these).
constexpr int kFillPoint = 1, kFillWireframe = 2, kFillSolid = 3;

struct SceneDraw {
    int width = 0, height = 0;  // back buffer, device pixels
    int fillMode = kFillSolid;
};

class SceneRenderer {
public:
    virtual ~SceneRenderer() = default;
    // Builds the drawing program; a failed compile or link returns kProgramFailed.
    virtual HResult CreateProgram() = 0;
    // Render state, the program, and the scene's buffers and textures uploaded for a back
    // buffer of this size. Anything already uploaded stays (this runs on every resize).
    virtual HResult RestoreDeviceState(const ModelScene& scene, int width, int height) = 0;
    // Clears and draws every frame whose tree item is checked.
    virtual HResult DrawScene(const ModelScene& scene, const SceneDraw& draw) = 0;
    // Drops what lives on the context (buffers, textures, the program).
    virtual void ReleaseDeviceState() = 0;
    virtual void DestroyDeviceObjects() = 0;
};

}  // namespace model3d
