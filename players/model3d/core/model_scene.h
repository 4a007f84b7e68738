#pragma once
// The 3D viewer's model: a .x file's frame hierarchy, meshes (one container per material),
// materials and textures, skin and animation, the structure tree of its frames, and the
// transforms of each frame. No window and no GL: the renderer draws what this holds.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "players/model3d/core/math3d.h"

namespace gfx {
class Image;
}

namespace model3d {

class CArcBallCamera;

using HResult = int32_t;
constexpr HResult kOk = 0;
constexpr HResult kFail = static_cast<HResult>(0x80004005);
constexpr HResult kInvalidArg = static_cast<HResult>(0x80070057);
constexpr HResult kInvalidData = static_cast<HResult>(0x88760B59);
constexpr HResult kNotFound = static_cast<HResult>(0x80070002);

struct Color {
    float r = 0, g = 0, b = 0, a = 0;
};

struct Material {
    Color diffuse, ambient, specular, emissive;
    float power = 0;
    std::string textureName;                // as the file names it
    std::shared_ptr<gfx::Image> texture;    // null when there is none or it did not load
};

struct Bone {
    std::string name;
    Mat4 offset;                 // mesh space to the bone's space
    int frame = -1;              // the frame whose combined transform moves the bone
    std::vector<std::pair<uint32_t, float>> weights;  // vertex, weight
};

// One bone's share in a vertex.
struct Influence {
    uint32_t bone = 0;
    float weight = 0;
};

struct MeshContainer {
    std::string name;
    int frame = -1;
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<std::array<float, 2>> uvs;  // empty without texture coordinates
    std::vector<uint32_t> indices;          // triangles
    Material material;
    std::vector<Bone> bones;                // empty for a mesh without skin
    // The bones' weights by vertex, so skinning walks the vertices in order: vertex v's
    // influences are influences[influenceStart[v] .. influenceStart[v + 1]). A vertex without
    // any stays with its frame.
    std::vector<uint32_t> influenceStart;
    std::vector<Influence> influences;
};

struct Frame {
    std::string name;
    Mat4 local;
    Mat4 combined;
    int treeIndex = 0;
    int parent = -1;
    int firstChild = -1;
    int nextSibling = -1;
    std::vector<int> meshes;
};

// One row of the structure tree, in pre-order from 1.
// How far from the model's centre the viewer looks, for a model of `radius` in a window of
// width x height: the whole bounding sphere stays in view.
float ViewDistance(float radius, int width, int height);

struct TreeItem {
    int index = 0;
    int shown = 0;          // 1 for top-level frames
    int hasChildren = 0;
    int hasNextSibling = 0;
    int expansion = 1;      // 1 collapsed, 2 expanded
    int check = 1;          // 1 drawn, 2 hidden
    int depth = 0;
    std::string name;
    std::array<int, 4> expandBox {};
    std::array<int, 4> checkBox {};
    int parentIndex = 0;
    int reserved1 = 0;
    int reserved2 = 0;
};

struct AnimationChannel {
    int frame = -1;
    std::vector<std::pair<double, Vec3>> positions;
    std::vector<std::pair<double, Quat>> rotations;
    std::vector<std::pair<double, Vec3>> scalings;
    // The frame's own pose, for key kinds the channel lacks.
    Vec3 basePosition, baseScaling {1, 1, 1};
    Quat baseRotation;
};

struct Animation {
    double ticksPerSecond = 4800;  // a file without AnimTicksPerSecond runs at 4800
    double duration = 0;           // ticks
    std::vector<AnimationChannel> channels;
};

// The field of view and the planes of the scene's projection.
Mat4 SceneProjection(float radius, int width, int height);
float NearPlane(float radius);
float FarPlane(float radius);

class ModelScene {
public:
    // The model's file name and its folder (with or without a trailing separator).
    void SetModelFile(const std::string& fileName, const std::string& folder);
    // Loads folder + file name; a negative code when the file is no model this viewer can show
    // (the reason goes to the players' log). The scene is empty then.
    HResult Load();
    void Clear();

    // One frame: world from the camera, view, the animation by elapsed seconds while playing,
    // then every frame's combined transform.
    void AdvanceFrame(double elapsedSeconds, CArcBallCamera& camera);
    // Combined transforms with this world matrix, animation as it stands.
    void UpdateTransforms(const Mat4& world);

    // Positions and normals of a skinned container after its bones (world space); a container
    // without skin gets its frame's combined transform. Normals are left unnormalised: the
    // renderer normalises them, as the scene's render state asks.
    void SkinMesh(const MeshContainer& mesh, std::vector<Vec3>& positions, std::vector<Vec3>& normals) const;

    bool IsLoaded() const { return !m_frames.empty(); }
    const std::vector<Frame>& Frames() const { return m_frames; }
    const std::vector<int>& TopLevel() const { return m_topLevel; }
    const std::vector<MeshContainer>& Meshes() const { return m_meshes; }
    const std::vector<TreeItem>& Tree() const { return m_tree; }
    std::vector<TreeItem>& Tree() { return m_tree; }
    const Animation* GetAnimation() const { return m_animation.get(); }
    bool IsAnimationPlaying() const { return m_playing; }
    void SetAnimationPlaying(bool playing) { m_playing = playing; }
    double AnimationTime() const { return m_animTime; }
    const Vec3& Center() const { return m_center; }
    float Radius() const { return m_radius; }
    const Mat4& World() const { return m_world; }
    const Mat4& View() const { return m_view; }
    int FindFrame(const std::string& name) const;
    // Why the last Load failed (empty after a load that did not fail), and the model's name.
    const std::string& LoadFailure() const { return m_failure; }
    // The code the last failed Load returned (kOk after a load that did not fail).
    HResult LoadFailureCode() const { return m_failureCode; }
    const std::string& FileName() const { return m_fileName; }

private:
    HResult Fail(HResult code, const std::string& reason);
    void LoadTexture(Material& material) const;
    static void IndexInfluences(MeshContainer& mesh);
    void ApplyAnimation();
    void ComputeBoundingSphere();
    void BuildTree();

    std::string m_fileName;
    std::string m_folder;
    std::string m_failure;
    HResult m_failureCode = kOk;
    std::vector<Frame> m_frames;
    std::vector<int> m_topLevel;
    std::vector<MeshContainer> m_meshes;
    std::vector<TreeItem> m_tree;
    std::unique_ptr<Animation> m_animation;
    bool m_playing = true;
    double m_animTime = 0;  // seconds since the animation began
    Vec3 m_center;
    float m_radius = 1;
    Mat4 m_world;
    Mat4 m_view;
};

}  // namespace model3d
