/*
 * Takes an imported model and keeps it ready to draw. Loading runs once per model: the import
 * result is moved in, textures are decoded, bone weights are regrouped by vertex, and the tree
 * rows and bounding sphere are worked out. After that each frame goes one way: the elapsed time
 * sets the animated frames' local matrices, those are chained into combined matrices, and skinning
 * reads the combined ones. Centre and radius, measured once in the loaded pose, steer the camera
 * distance and the clip planes. A failed load leaves the scene empty, with the reason kept for the
 * caller.
 */
#include "players/model3d/core/model_scene.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

#include "gfx/codec.h"
#include "players/common/player_log.h"
#include "players/model3d/core/arcball_camera.h"
#include "players/model3d/core/model_import.h"

namespace model3d {
namespace {

// Four floats that the compiler keeps in one vector register.
using Float4 = float __attribute__((vector_size(16)));

// Larger pictures are refused as textures.
constexpr int64_t kMaxTexturePixels = 8192LL * 8192;

// Changes ASCII letters only; other bytes, such as those of UTF-8 names, pass through whatever the
// locale.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// One component of a name in a folder, exactly or else without regard to case.
std::string FindEntry(const std::string& folder, const std::string& name, bool last) {
    const std::string exact = folder + "/" + name;
    struct stat st {};
    // An exact hit returns here without a look at its type; the regular-file or directory test
    // below applies only to the scan.
    if (stat(exact.c_str(), &st) == 0) return exact;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return {};
    std::string found;
    const std::string wanted = Lower(name);
    while (dirent* entry = readdir(dir)) {
        // When several entries differ only in case, the first of the right type wins, in whatever
        // order readdir gives them.
        if (Lower(entry->d_name) != wanted) continue;
        const std::string candidate = folder + "/" + entry->d_name;
        if (stat(candidate.c_str(), &st) != 0) continue;
        if (last ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode)) {
            found = candidate;
            break;
        }
    }
    closedir(dir);
    return found;
}

// The texture file for a name in the model file: always inside the model's folder. Names may
// use "\" or "/"; a ".." component refuses the name.
std::string ResolveTexture(const std::string& folder, const std::string& name, bool& refused) {
    refused = false;
    std::vector<std::string> parts;
    std::string part;
    // The added "/" closes the last component, so it needs no code after the loop. Empty and "."
    // components drop out: "/a//b.png" gives "a" and "b.png", looked up below the folder.
    for (char c : name + "/") {
        if (c == '\\' || c == '/') {
            // Refused wherever it stands, even in "a/../b.png", which would end up back inside the
            // folder.
            if (part == "..") {
                refused = true;
                return {};
            }
            if (!part.empty() && part != ".") parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (parts.empty()) return {};
    std::string path = folder.empty() ? "." : folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Each path found becomes the folder for the next component, so case is corrected level by
    // level. Only the last component has to be a file.
    for (size_t i = 0; i < parts.size(); ++i) {
        path = FindEntry(path, parts[i], i + 1 == parts.size());
        if (path.empty()) return {};
    }
    return path;
}

// Keys must be in ascending time. Times outside them hold the first or last value. Keys at 0 and
// 4800 with values 0 and 2 give f = 0.5 at t = 2400, hence 1. After the first key, two keys at one
// time make a jump, and the later one wins.
template <class T, class Lerp>
T Sample(const std::vector<std::pair<double, T>>& keys, double t, const T& base, Lerp lerp) {
    if (keys.empty()) return base;
    if (t <= keys.front().first) return keys.front().second;
    for (size_t i = 1; i < keys.size(); ++i) {
        if (t < keys[i].first) {
            const double span = keys[i].first - keys[i - 1].first;
            const float f = span > 0 ? static_cast<float>((t - keys[i - 1].first) / span) : 0.0f;
            return lerp(keys[i - 1].second, keys[i].second, f);
        }
    }
    return keys.back().second;
}

}  // namespace

// Both planes scale with the radius, so far over near is 12800 for a model of any size.
float NearPlane(float radius) { return radius / 64.0f; }
float FarPlane(float radius) { return radius * 200.0f; }

Mat4 SceneProjection(float radius, int width, int height) {
    // The angle below is the full vertical field of view, 45 degrees. ViewDistance works from half
    // of it, so the two must change together.
    const float aspect = height > 0 ? static_cast<float>(width) / height : 1.0f;
    return PerspectiveFovLH(std::numbers::pi_v<float> / 4, aspect, NearPlane(radius), FarPlane(radius));
}

void ModelScene::SetModelFile(const std::string& fileName, const std::string& folder) {
    m_fileName = fileName;
    m_folder = folder;
    for (char& c : m_folder)
        if (c == '\\') c = '/';
}

// Names and failure fields stay, so Fail can call this and the reason can still be read. Radius 1
// keeps the clip planes apart in an empty scene.
void ModelScene::Clear() {
    m_frames.clear();
    m_topLevel.clear();
    m_meshes.clear();
    m_tree.clear();
    m_animation.reset();
    m_animTime = 0;
    m_playing = true;
    m_center = {};
    m_radius = 1;
}

HResult ModelScene::Fail(HResult code, const std::string& reason) {
    LogMessage("3D model %s: %s", m_fileName.c_str(), reason.c_str());
    Clear();
    m_failure = reason.empty() ? "the model could not be read" : reason;
    m_failureCode = code;
    return code;
}

// The lowest index wins when names repeat; -1 means no match.
int ModelScene::FindFrame(const std::string& name) const {
    for (size_t i = 0; i < m_frames.size(); ++i)
        if (m_frames[i].name == name) return static_cast<int>(i);
    return -1;
}

HResult ModelScene::Load() {
    Clear();
    m_failure.clear();
    m_failureCode = kOk;
    std::string folder = m_folder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const std::string path = folder + m_fileName;
    const size_t dot = m_fileName.rfind('.');
    // Only the last extension counts: "A.X" passes and "a.x.bak" does not.
    if (dot == std::string::npos || Lower(m_fileName.substr(dot)) != ".x") return Fail(kInvalidArg, "not a .x model");

    ImportedModel model;
    std::string reason;
    if (HResult r = ImportModelInHelper(path, model, reason); r < 0) return Fail(r, reason);
    m_frames = std::move(model.frames);
    m_topLevel = std::move(model.topLevel);
    m_meshes = std::move(model.meshes);
    m_animation = std::move(model.animation);
    for (MeshContainer& mesh : m_meshes) {
        LoadTexture(mesh.material);
        IndexInfluences(mesh);
    }

    // The order matters: the pose at time 0 sets the local matrices, these make the combined ones,
    // and the sphere reads those. The identity world keeps the centre in model space, where
    // AdvanceFrame subtracts it.
    BuildTree();
    ApplyAnimation();
    UpdateTransforms(Mat4::Identity());
    ComputeBoundingSphere();
    return kOk;
}

// Each failure is only logged and leaves the material untextured, so a bad picture does not fail
// the model.
void ModelScene::LoadTexture(Material& material) const {
    if (material.textureName.empty()) return;
    bool refused = false;
    const std::string file = ResolveTexture(m_folder, material.textureName, refused);
    if (refused) {
        LogMessage("3D model %s: texture %s is outside the model's folder", m_fileName.c_str(),
                   material.textureName.c_str());
        return;
    }
    if (file.empty()) {
        LogMessage("3D model %s: texture %s not found", m_fileName.c_str(), material.textureName.c_str());
        return;
    }
    gfx::DecodeOptions options;
    options.max_pixels = kMaxTexturePixels;
    auto image = gfx::read_file(file, options);
    if (image) material.texture = std::make_shared<gfx::Image>(std::move(image).value());
    else
        LogMessage("3D model %s: texture %s: %s", m_fileName.c_str(), material.textureName.c_str(),
                   image.message().c_str());
}

void ModelScene::BuildTree() {
    m_tree.clear();
    // Siblings are walked by the loop and children by recursion, so only nesting uses stack. A
    // firstChild of -1 ends the inner call at once.
    std::function<void(int, int, int)> visit = [&](int frame, int depth, int parentIndex) {
        for (int f = frame; f >= 0; f = m_frames[f].nextSibling) {
            TreeItem item;
            // Numbers start at 1, so a parentIndex of 0 means a top-level row. The row is stored
            // before its children are visited, which makes the number its position plus one.
            item.index = static_cast<int>(m_tree.size()) + 1;
            item.shown = depth == 0 ? 1 : 0;
            item.hasChildren = m_frames[f].firstChild >= 0;
            item.hasNextSibling = m_frames[f].nextSibling >= 0;
            item.depth = depth;
            item.name = m_frames[f].name.empty() ? "No Frame Name" : m_frames[f].name;
            item.parentIndex = parentIndex;
            m_frames[f].treeIndex = item.index;
            m_tree.push_back(item);
            visit(m_frames[f].firstChild, depth + 1, item.index);
        }
    };
    // The other top-level frames are reached through nextSibling, so they must be linked to the
    // first.
    if (!m_topLevel.empty()) visit(m_topLevel.front(), 0, 0);
}

void ModelScene::ComputeBoundingSphere() {
    // The centroid of every vertex placed by its frame, and the farthest vertex from it.
    Vec3 sum;
    size_t count = 0;
    // The centre is the mean of the vertices, not that of the smallest sphere: points at x = 0, 0
    // and 6 give centre 2 and radius 4. Skinned meshes are placed by their frame alone here,
    // without their bones.
    for (const MeshContainer& mesh : m_meshes) {
        for (const Vec3& p : mesh.positions) {
            sum = sum + m_frames[mesh.frame].combined.TransformPoint(p);
            ++count;
        }
    }
    if (count == 0) {
        m_center = {};
        m_radius = 1;
        return;
    }
    m_center = sum * (1.0f / count);
    float radius = 0;
    for (const MeshContainer& mesh : m_meshes)
        for (const Vec3& p : mesh.positions)
            radius = std::max(radius, (m_frames[mesh.frame].combined.TransformPoint(p) - m_center).Length());
    // Vertices that all coincide give 0, which would put both clip planes at 0.
    m_radius = radius > 0 && std::isfinite(radius) ? radius : 1.0f;
}

void ModelScene::ApplyAnimation() {
    if (!m_animation) return;
    // With 4800 ticks a second and a duration of 4800, 1.25 s is 6000 ticks, which wraps to 1200,
    // a quarter of the way through.
    double ticks = m_animTime * m_animation->ticksPerSecond;
    // Keys that all share one time hold that pose.
    ticks = m_animation->duration > 0 ? std::fmod(ticks, m_animation->duration) : 0.0;
    for (const AnimationChannel& channel : m_animation->channels) {
        const Vec3 s = Sample(channel.scalings, ticks, channel.baseScaling,
                              [](const Vec3& a, const Vec3& b, float f) { return a + (b - a) * f; });
        const Quat q = Sample(channel.rotations, ticks, channel.baseRotation, QuatSlerp);
        const Vec3 p = Sample(channel.positions, ticks, channel.basePosition,
                              [](const Vec3& a, const Vec3& b, float f) { return a + (b - a) * f; });
        // Vectors are rows, so the leftmost matrix acts first; with translation last, the position
        // is neither scaled nor rotated. The whole local matrix is replaced, while frames without
        // a channel keep theirs.
        m_frames[channel.frame].local = Mat4::Scaling(s.x, s.y, s.z) * Mat4::Rotation(q) * Mat4::Translation(p.x, p.y, p.z);
    }
}

// Combined matrices are rebuilt from the local ones, so a call with another world simply replaces
// the last result.
void ModelScene::UpdateTransforms(const Mat4& world) {
    // Pre-order: a parent always comes before its children.
    for (Frame& frame : m_frames)
        frame.combined = frame.local * (frame.parent >= 0 ? m_frames[frame.parent].combined : world);
}

float ViewDistance(float radius, int width, int height) {
    // Twice the radius, or further when the bounding sphere would leave the quarter-turn's-half
    // field of view (across it too, in a window taller than wide).
    const double halfView = std::atan(1.0) / 2;
    double half = halfView;
    if (width > 0 && height > 0 && width < height) half = std::atan(std::tan(halfView) * width / height);
    // The sine, not the tangent, because the view's edge touches the sphere's side rather than its
    // middle. Half of 45 degrees gives about 2.61 radii; a 300x900 window gives about 7.31.
    return std::max(2 * radius, static_cast<float>(radius / std::sin(half)));
}

void ModelScene::AdvanceFrame(double elapsedSeconds, CArcBallCamera& camera) {
    // The centre goes to the origin first, so the camera turns the model about its own middle and
    // pans or zooms it afterwards.
    m_world = Mat4::Translation(-m_center.x, -m_center.y, -m_center.z) * camera.GetRotationMatrix() *
              camera.GetTranslationMatrix();
    m_view = LookAtLH({0, 0, -ViewDistance(m_radius, camera.GetWidth(), camera.GetHeight())}, {0, 0, 0}, {0, 1, 0});
    if (m_animation && m_playing && std::isfinite(elapsedSeconds) && elapsedSeconds > 0) {
        m_animTime += elapsedSeconds;
        ApplyAnimation();
    }
    // Runs even when paused, since the camera may have moved.
    UpdateTransforms(m_world);
}

void ModelScene::SkinMesh(const MeshContainer& mesh, std::vector<Vec3>& positions, std::vector<Vec3>& normals) const {
    const size_t n = mesh.positions.size();
    const Mat4& frameMatrix = m_frames[mesh.frame].combined;
    positions.resize(n);
    normals.resize(n);
    if (mesh.bones.empty()) {
        for (size_t v = 0; v < n; ++v) {
            positions[v] = frameMatrix.TransformPoint(mesh.positions[v]);
            normals[v] = frameMatrix.TransformNormal(mesh.normals[v]);
        }
        return;
    }
    // Each matrix takes a vertex from mesh space to its bone's space and on to where the bone's
    // frame is now. Built once per bone, it serves every vertex.
    std::vector<Mat4> boneMatrices(mesh.bones.size());
    for (size_t b = 0; b < mesh.bones.size(); ++b)
        boneMatrices[b] = mesh.bones[b].offset * m_frames[mesh.bones[b].frame].combined;
    // Blending the bones' matrices first and transforming once gives the same weighted sum as
    // transforming by every bone, at a fraction of the work; rows go four floats at a time.
    auto row = [](const Mat4& m, int r) {
        Float4 v;
        std::memcpy(&v, m.m[r].data(), sizeof v);
        return v;
    };
    for (size_t v = 0; v < n; ++v) {
        const uint32_t begin = mesh.influenceStart[v], end = mesh.influenceStart[v + 1];
        const Vec3& p = mesh.positions[v];
        const Vec3& q = mesh.normals[v];
        Float4 r0 {}, r1 {}, r2 {}, r3 {};
        if (begin == end) {
            r0 = row(frameMatrix, 0), r1 = row(frameMatrix, 1), r2 = row(frameMatrix, 2), r3 = row(frameMatrix, 3);
        }
        for (uint32_t i = begin; i < end; ++i) {
            const Mat4& m = boneMatrices[mesh.influences[i].bone];
            const float w = mesh.influences[i].weight;
            r0 += row(m, 0) * w;
            r1 += row(m, 1) * w;
            r2 += row(m, 2) * w;
            r3 += row(m, 3) * w;
        }
        // Leaving out r3 keeps translation away from normals, while the position adds it once.
        // Weights are used as given, so a vertex whose weights sum to less than 1 is drawn towards
        // the origin.
        const Float4 normal = r0 * q.x + r1 * q.y + r2 * q.z;
        const Float4 position = r0 * p.x + r1 * p.y + r2 * p.z + r3;
        // Copies the first three floats and drops the fourth, which relies on Vec3 being x, y, z
        // without gaps.
        std::memcpy(static_cast<void*>(&positions[v]), &position, sizeof(Vec3));
        std::memcpy(static_cast<void*>(&normals[v]), &normal, sizeof(Vec3));
    }
}

void ModelScene::IndexInfluences(MeshContainer& mesh) {
    mesh.influenceStart.clear();
    mesh.influences.clear();
    if (mesh.bones.empty()) return;
    // Counting, then placing: weights of zero move nothing and are left out.
    std::vector<uint32_t>& start = mesh.influenceStart;
    // Counts go one slot up so that the running sum turns them into starts. Four vertices with 1,
    // 2, 1 and 0 influences count as 0,1,2,1,0 and sum to 0,1,3,4,4; the last vertex gets an empty
    // range. Vertex numbers must be below the vertex count.
    start.assign(mesh.positions.size() + 1, 0);
    for (const Bone& bone : mesh.bones)
        for (auto [v, w] : bone.weights)
            if (w != 0.0f) ++start[v + 1];
    for (size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
    mesh.influences.resize(start.back());
    // A moving write position per vertex, copied so that the starts stay intact. The loop below
    // must skip the same weights as the count, or the ranges would no longer fit.
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (uint32_t b = 0; b < mesh.bones.size(); ++b)
        for (auto [v, w] : mesh.bones[b].weights)
            if (w != 0.0f) mesh.influences[next[v]++] = {b, w};
}

}  // namespace model3d
