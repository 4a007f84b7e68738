#pragma once
// The 3D scene drawn with GL 3.3 core: one program lights the vertices as the scene's
// fixed lighting does (a directional light and an ambient level, specular off) and modulates
// each material's texture; skinned positions come from the CPU every frame. A second, small
// program is the overlay's sprite: cells of its pictures and rendered texts as quads in
// back-buffer pixels, alpha blended. Every call expects the device's context to be current.
#include <map>
#include <string>
#include <tuple>
#include <memory>
#include <vector>

#include "players/model3d/covering_triangles.h"
#include "players/model3d/scene_renderer.h"

namespace model3d {

class GlSceneRenderer final : public SceneRenderer {
public:
    GlSceneRenderer();
    ~GlSceneRenderer() override;

    HResult CreateProgram() override;
    HResult RestoreDeviceState(const ModelScene& scene, const OverlayPictures& pictures, int width,
                               int height) override;
    HResult DrawScene(const ModelScene& scene, const SceneDraw& draw) override;
    void DrawSprite(SpritePicture picture, const SpriteCell& cell, int x, int y, uint32_t colour) override;
    void DrawSpriteRepeated(SpritePicture picture, const SpriteCell& cell, int x, int y, int width, int height,
                            uint32_t colour) override;
    void DrawText(const ViewerFont& font, const std::string& utf8, int x, int y, uint32_t argb, int clipRight) override;
    void ReleaseDeviceState() override;
    void DestroyDeviceObjects() override;

    // Tests: sources that do not compile, to check the failure road.
    void SetProgramSources(std::string vertex, std::string fragment);
    // Tests: the largest texture side accepted, below what the context allows.
    void SetTextureLimit(int side) { m_textureLimit = side; }
    // Tests: whether filled triangles that cover no pixel centre are left out of the draw
    // (they are unless told otherwise), to compare the pictures drawn either way.
    void SetDropUncoveringTriangles(bool drop) { m_dropUncovering = drop; }
    // Tests: the triangles left out of the last frame drawn.
    size_t DroppedTriangles() const { return m_dropped; }
    // Textures that were uploaded; materials whose picture was refused draw without one.
    int TextureCount() const { return static_cast<int>(m_textures.size()); }

private:
    struct GpuMesh;
    struct Uniforms;
    struct SpriteTexture {
        unsigned texture = 0;
        int width = 0, height = 0;
    };
    HResult BuildProgram();
    HResult BuildSprite();
    void DrawQuad(const SpriteTexture& texture, const SpriteCell& cell, int x, int y, int width, int height,
                  uint32_t colour);
    HResult UploadMesh(const ModelScene& scene, size_t index);
    unsigned TextureFor(const Material& material, int maxSide);
    static unsigned Upload(const gfx::Image& image);
    static unsigned UploadPixels(const uint8_t* data, size_t stride, int width, int height, bool alpha);
    void DropGpuObjects();

    std::string m_vertexSource, m_fragmentSource;
    unsigned m_program = 0;
    std::unique_ptr<Uniforms> m_uniforms;
    std::vector<GpuMesh> m_meshes;
    std::map<const gfx::Image*, unsigned> m_textures;
    const ModelScene* m_uploadedScene = nullptr;
    // The sprite: its program, a unit quad, the pictures and the texts drawn so far.
    unsigned m_spriteProgram = 0, m_spriteQuad = 0, m_spriteBuffer = 0;
    int m_spriteTarget = -1, m_spriteCell = -1, m_spriteSource = -1, m_spriteColour = -1, m_spriteViewport = -1;
    SpriteTexture m_atlas, m_help;
    std::map<std::tuple<const ViewerFont*, std::string, uint32_t>, SpriteTexture> m_texts;
    int m_width = 0, m_height = 0;
    int m_textureLimit = 0;
    bool m_dropUncovering = true;
    int m_subpixelBits = 0;  // the context's; until known, the fewest GL allows
    size_t m_dropped = 0;
    // Scratch for the skinned vertices of one container and the triangles of it drawn.
    std::vector<Vec3> m_positions, m_normals;
    ProjectedVertices m_projected;
    std::vector<uint32_t> m_drawnIndices;
};

}  // namespace model3d
