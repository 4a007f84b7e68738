#pragma once
// What the 3D scene asks of its drawing back end: one GL program, the scene's buffers and
// textures, and a frame drawn from the scene as it stands. gl/gl_scene_renderer.h is the GL
// one; tests of the scene's rules use a fake. No GL here.
#include <string>

#include "players/model3d/core/model_scene.h"

namespace gfx {
class Image;
}

namespace model3d {

class ViewerFont;

// Fill modes as the viewer numbers them (the toolbar's index is 3 minus these).
constexpr int kFillPoint = 1, kFillWireframe = 2, kFillSolid = 3;

struct SceneDraw {
    int width = 0, height = 0;  // back buffer, device pixels
    int fillMode = kFillSolid;
};

// The overlay's pictures, which the sprite draws from.
enum class SpritePicture { Atlas, Help };

struct OverlayPictures {
    const gfx::Image* atlas = nullptr;
    const gfx::Image* help = nullptr;
};

// A cell of a picture: left, top, right, bottom in the picture's pixels.
struct SpriteCell {
    int left = 0, top = 0, right = 0, bottom = 0;
};

class SceneRenderer {
public:
    virtual ~SceneRenderer() = default;
    // Builds the drawing program; a failed compile or link returns kProgramFailed.
    virtual HResult CreateProgram() = 0;
    // Render state, the program, and the scene's buffers and textures uploaded for a back
    // buffer of this size. Anything already uploaded stays (this runs on every resize).
    virtual HResult RestoreDeviceState(const ModelScene& scene, const OverlayPictures& pictures, int width,
                                       int height) = 0;
    // Clears and draws every frame whose tree item is checked.
    virtual HResult DrawScene(const ModelScene& scene, const SceneDraw& draw) = 0;
    // The overlay's sprite, over the drawn scene in back-buffer pixels with alpha blending: a
    // cell of a picture with its top-left corner at (x, y), its colours and alpha multiplied
    // by colour (0xAARRGGBB); and a text in a font, cut at clipRight.
    virtual void DrawSprite(SpritePicture picture, const SpriteCell& cell, int x, int y, uint32_t colour) = 0;
    // The cell repeated from (x, y) over an area width x height, the last copies cut at its
    // edges (one quad however many copies).
    virtual void DrawSpriteRepeated(SpritePicture picture, const SpriteCell& cell, int x, int y, int width, int height,
                                    uint32_t colour) = 0;
    virtual void DrawText(const ViewerFont& font, const std::string& utf8, int x, int y, uint32_t argb,
                          int clipRight) = 0;
    // Drops what lives on the context (buffers, textures, programs).
    virtual void ReleaseDeviceState() = 0;
    virtual void DestroyDeviceObjects() = 0;
};

}  // namespace model3d
