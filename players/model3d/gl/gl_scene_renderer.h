#pragma once
// The 3D scene drawn with GL 3.3 core: one program lights the vertices as the scene's
// fixed lighting does (a directional light and an ambient level, specular off) and modulates
// each material's texture; skinned positions come from the CPU every frame. Every call
// expects the device's context to be current.
#include <map>
#include <memory>
#include <vector>

#include "players/model3d/scene_renderer.h"

namespace model3d {

class GlSceneRenderer final : public SceneRenderer {
public:
    GlSceneRenderer();
    ~GlSceneRenderer() override;

    HResult CreateProgram() override;
    HResult RestoreDeviceState(const ModelScene& scene, int width, int height) override;
    HResult DrawScene(const ModelScene& scene, const SceneDraw& draw) override;
    void ReleaseDeviceState() override;
    void DestroyDeviceObjects() override;

    // Tests: sources that do not compile, to check the failure road.
    void SetProgramSources(std::string vertex, std::string fragment);
    // Tests: the largest texture side accepted, below what the context allows.
    void SetTextureLimit(int side) { m_textureLimit = side; }
    // Textures that were uploaded; materials whose picture was refused draw without one.
    int TextureCount() const { return static_cast<int>(m_textures.size()); }

private:
    struct GpuMesh;
    struct Uniforms;
    HResult BuildProgram();
    HResult UploadMesh(const ModelScene& scene, size_t index);
    unsigned TextureFor(const Material& material, int maxSide);
    void DropGpuObjects();

    std::string m_vertexSource, m_fragmentSource;
    unsigned m_program = 0;
    std::unique_ptr<Uniforms> m_uniforms;
    std::vector<GpuMesh> m_meshes;
    std::map<const gfx::Image*, unsigned> m_textures;
    const ModelScene* m_uploadedScene = nullptr;
    int m_textureLimit = 0;
    // Scratch for the skinned vertices of one container.
    std::vector<Vec3> m_positions, m_normals;
};

}  // namespace model3d
