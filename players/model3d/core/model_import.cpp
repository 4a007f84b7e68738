#include "players/model3d/core/model_import.h"
#include "players/model3d/core/allocation_bound.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>

namespace model3d {
namespace {

Mat4 FromAssimp(const aiMatrix4x4& a) {
    // Assimp keeps column-vector matrices; ours are row-vector, so each is the other's transpose.
    Mat4 r;
    const float src[4][4] = {{a.a1, a.a2, a.a3, a.a4}, {a.b1, a.b2, a.b3, a.b4}, {a.c1, a.c2, a.c3, a.c4},
                             {a.d1, a.d2, a.d3, a.d4}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = src[j][i];
    return r;
}

bool Finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// How many vertices ahead a table slot is asked for: the tables are larger than the caches, and
// a slot fetched this early has arrived when its vertex comes.
constexpr uint32_t kFetchAhead = 16;

// Spreads every bit of a key over the whole word, so the low bits that pick a table slot differ
// between keys that differ anywhere (a model's coordinates often differ only in a few high bits).
uint64_t MixBits(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}


Color ColorOf(const aiMaterial* material, const char* key, unsigned type, unsigned index) {
    aiColor4D c(0, 0, 0, 0);
    if (material->Get(key, type, index, c) != AI_SUCCESS) return {};
    return {c.r, c.g, c.b, c.a};
}

// The vertices of a mesh by position: each distinct position is a group, numbered in the order
// of its first vertex. The reader gives each face corner a vertex of its own, so the corners that
// meet at one point of the model share a group.
struct PositionGroups {
    std::vector<uint32_t> of;  // each vertex's group
    uint32_t count = 0;
};

PositionGroups GroupPositions(const MeshContainer& mesh) {
    const size_t n = mesh.positions.size();
    PositionGroups groups;
    groups.of.resize(n);
    // Groups are found through an open-addressed table on the positions' bits.
    size_t capacity = 16;
    while (capacity < 2 * n) capacity *= 2;
    std::vector<uint32_t> table(capacity, UINT32_MAX);  // first vertex of the group
    auto bits = [](float f) {
        f += 0.0f;  // -0 and 0 are one position
        uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    };
    // The slots are known ahead, so each is fetched from memory while earlier vertices are placed.
    std::vector<uint32_t> slots(n);
    for (uint32_t v = 0; v < n; ++v) {
        const Vec3& p = mesh.positions[v];
        slots[v] = static_cast<uint32_t>(MixBits((uint64_t {bits(p.x)} << 32 | bits(p.y)) ^ MixBits(bits(p.z))) &
                                         (capacity - 1));
    }
    for (uint32_t v = 0; v < n; ++v) {
        if (v + kFetchAhead < n) __builtin_prefetch(&table[slots[v + kFetchAhead]]);
        const Vec3& p = mesh.positions[v];
        const uint32_t x = bits(p.x), y = bits(p.y), z = bits(p.z);
        size_t slot = slots[v];
        for (;;) {
            const uint32_t first = table[slot];
            if (first == UINT32_MAX) {
                table[slot] = v;
                groups.of[v] = groups.count++;
                break;
            }
            const Vec3& q = mesh.positions[first];
            if (bits(q.x) == x && bits(q.y) == y && bits(q.z) == z) {
                groups.of[v] = groups.of[first];
                break;
            }
            slot = (slot + 1) & (capacity - 1);
        }
    }
    return groups;
}

// Normals for a mesh whose file gives none: every vertex gets the mean direction of the faces
// that meet at its position. Degenerate faces add nothing; a vertex on none of the others has no
// normal and draws unlit.
void SmoothNormals(MeshContainer& mesh, const PositionGroups& positions) {
    const size_t n = mesh.positions.size();
    const std::vector<uint32_t>& group = positions.of;
    const uint32_t groups = positions.count;
    std::vector<Vec3> sum(groups);
    for (size_t f = 0; f + 2 < mesh.indices.size(); f += 3) {
        const uint32_t a = mesh.indices[f], b = mesh.indices[f + 1], c = mesh.indices[f + 2];
        const Vec3 cross = (mesh.positions[b] - mesh.positions[a]).Cross(mesh.positions[c] - mesh.positions[a]);
        const float length = cross.Length();
        if (!(length > 0) || !std::isfinite(length)) continue;
        const Vec3 normal = cross * (1.0f / length);
        for (uint32_t v : {a, b, c}) sum[group[v]] = sum[group[v]] + normal;
    }
    for (size_t v = 0; v < n; ++v) {
        const Vec3& s = sum[group[v]];
        const float length = s.Length();
        mesh.normals[v] = length > 1e-6f && std::isfinite(length) ? s * (1.0f / length) : Vec3 {};
    }
}

// The reader gives every face corner its own vertex; corners that agree in everything (position,
// normal, texture coordinates and bone weights) are one vertex again, as in the file. That is a
// third of the vertices to hand over, skin and draw.
void JoinCorners(MeshContainer& mesh, const PositionGroups& byPosition) {
    const size_t n = mesh.positions.size();
    if (n < 2) return;
    // Each vertex's weights, bone by bone.
    std::vector<uint32_t> start(n + 1, 0);
    for (const Bone& bone : mesh.bones)
        for (auto [v, w] : bone.weights) ++start[v + 1];
    for (size_t v = 1; v <= n; ++v) start[v] += start[v - 1];
    std::vector<std::pair<uint32_t, float>> weights(start[n]);
    {
        std::vector<uint32_t> next(start.begin(), start.end() - 1);
        for (uint32_t b = 0; b < mesh.bones.size(); ++b)
            for (auto [v, w] : mesh.bones[b].weights) weights[next[v]++] = {b, w};
    }
    const bool hasUv = !mesh.uvs.empty();
    auto same = [&](uint32_t a, uint32_t b) {
        if (std::memcmp(&mesh.positions[a], &mesh.positions[b], sizeof(Vec3)) != 0 ||
            std::memcmp(&mesh.normals[a], &mesh.normals[b], sizeof(Vec3)) != 0 ||
            (hasUv && std::memcmp(&mesh.uvs[a], &mesh.uvs[b], sizeof mesh.uvs[a]) != 0) ||
            start[a + 1] - start[a] != start[b + 1] - start[b])
            return false;
        for (uint32_t i = 0; i < start[a + 1] - start[a]; ++i)
            if (weights[start[a] + i].first != weights[start[b] + i].first ||
                std::memcmp(&weights[start[a] + i].second, &weights[start[b] + i].second, sizeof(float)) != 0)
                return false;
        return true;
    };
    // Corners that agree share a position, so each is looked for among the kinds of corner
    // already met at its position: a short list, most often of one.
    std::vector<uint32_t> kindAt(byPosition.count, UINT32_MAX);  // the first kind (new index) at each position
    std::vector<uint32_t> nextKind;                             // per kind: the next kind at its position
    nextKind.reserve(n);
    std::vector<uint32_t> remap(n);
    std::vector<uint32_t> kept;  // old index of each new vertex
    kept.reserve(n);
    for (uint32_t v = 0; v < n; ++v) {
        uint32_t kind = kindAt[byPosition.of[v]], last = UINT32_MAX;
        while (kind != UINT32_MAX && !same(kept[kind], v)) {
            last = kind;
            kind = nextKind[kind];
        }
        if (kind != UINT32_MAX) {
            remap[v] = kind;
            continue;
        }
        kind = static_cast<uint32_t>(kept.size());
        if (last == UINT32_MAX) kindAt[byPosition.of[v]] = kind;
        else nextKind[last] = kind;
        remap[v] = kind;
        kept.push_back(v);
        nextKind.push_back(UINT32_MAX);
    }
    if (kept.size() == n) return;

    std::vector<Vec3> positions(kept.size()), normals(kept.size());
    std::vector<std::array<float, 2>> uvs(hasUv ? kept.size() : 0);
    for (size_t i = 0; i < kept.size(); ++i) {
        positions[i] = mesh.positions[kept[i]];
        normals[i] = mesh.normals[kept[i]];
        if (hasUv) uvs[i] = mesh.uvs[kept[i]];
    }
    mesh.positions = std::move(positions);
    mesh.normals = std::move(normals);
    mesh.uvs = std::move(uvs);
    for (uint32_t& index : mesh.indices) index = remap[index];
    // A joined vertex's weights are those of the corner kept for it.
    for (Bone& bone : mesh.bones) {
        std::vector<std::pair<uint32_t, float>> joined;
        for (auto [v, w] : bone.weights)
            if (kept[remap[v]] == v) joined.emplace_back(remap[v], w);
        bone.weights = std::move(joined);
    }
}

int FindFrameIn(const std::vector<Frame>& frames, const std::string& name) {
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].name == name) return static_cast<int>(i);
    return -1;
}

}  // namespace

namespace {

// Reads a model with read (which hands the importer a file or bytes) into out.
HResult ImportWith(Assimp::Importer& importer, const std::function<const aiScene*()>& read, ImportedModel& out,
                   std::string& reason) {
    out = ImportedModel {};
    auto fail = [&](HResult code, const std::string& why) {
        reason = why;
        out = ImportedModel {};
        return code;
    };
    // The X importer turns the file's left-handed data right-handed; converting back keeps the
    // file's own numbers, which the viewer's row-vector, left-handed matrices expect.
    const aiScene* scene = nullptr;
    try {
        scene = read();
        // The structure is checked before any other step touches it; a model with no mesh at
        // all (frames only) is valid here though the check would refuse it.
        if (scene && scene->mNumMeshes > 0) scene = importer.ApplyPostProcessing(aiProcess_ValidateDataStructure);
        if (scene)
            scene = importer.ApplyPostProcessing(aiProcess_ConvertToLeftHanded | aiProcess_Triangulate);
    } catch (const std::exception& e) {
        return fail(kInvalidData, e.what());
    }
    if (!scene || !scene->mRootNode) return fail(kInvalidData, importer.GetErrorString());

    // Frames in pre-order. A synthesised root stands for the file's list of top-level frames.
    std::function<HResult(const aiNode*, int)> addFrame;
    std::vector<std::pair<int, const aiNode*>> meshOwners;
    addFrame = [&](const aiNode* node, int parent) -> HResult {
        Frame frame;
        frame.name = node->mName.C_Str();
        if (frame.name == "$dummy_node") frame.name.clear();
        frame.local = FromAssimp(node->mTransformation);
        if (!frame.local.IsFinite()) return kInvalidData;
        frame.parent = parent;
        const int index = static_cast<int>(out.frames.size());
        out.frames.push_back(std::move(frame));
        if (parent < 0) out.topLevel.push_back(index);
        if (node->mNumMeshes) meshOwners.emplace_back(index, node);
        int previous = -1;
        for (unsigned i = 0; i < node->mNumChildren; ++i) {
            const int child = static_cast<int>(out.frames.size());
            if (HResult r = addFrame(node->mChildren[i], index); r < 0) return r;
            if (previous < 0) out.frames[index].firstChild = child;
            else out.frames[previous].nextSibling = child;
            previous = child;
        }
        return kOk;
    };
    const aiNode* root = scene->mRootNode;
    HResult built = kOk;
    if (std::string(root->mName.C_Str()) == "$dummy_root") {
        for (unsigned i = 0; i < root->mNumChildren && built >= 0; ++i) built = addFrame(root->mChildren[i], -1);
        if (built >= 0 && root->mNumMeshes) {
            // Meshes outside any frame: one unnamed top-level frame.
            out.topLevel.push_back(static_cast<int>(out.frames.size()));
            out.frames.push_back(Frame {});
            meshOwners.emplace_back(static_cast<int>(out.frames.size()) - 1, root);
        }
    } else {
        built = addFrame(root, -1);
    }
    if (built < 0) return fail(built, "a frame transform is not a finite number");
    for (size_t i = 1; i < out.topLevel.size(); ++i) out.frames[out.topLevel[i - 1]].nextSibling = out.topLevel[i];

    for (auto [frameIndex, node] : meshOwners) {
        for (unsigned k = 0; k < node->mNumMeshes; ++k) {
            const aiMesh* source = scene->mMeshes[node->mMeshes[k]];
            if (source->mPrimitiveTypes & (aiPrimitiveType_POINT | aiPrimitiveType_LINE))
                return fail(kInvalidData, "a mesh has point or line faces");
            MeshContainer mesh;
            mesh.name = source->mName.C_Str();
            mesh.frame = frameIndex;
            mesh.positions.reserve(source->mNumVertices);
            mesh.normals.reserve(source->mNumVertices);
            if (source->mTextureCoords[0]) mesh.uvs.reserve(source->mNumVertices);
            for (unsigned v = 0; v < source->mNumVertices; ++v) {
                const aiVector3D& p = source->mVertices[v];
                mesh.positions.push_back({p.x, p.y, p.z});
                if (!Finite(mesh.positions.back())) return fail(kInvalidData, "a vertex is not a finite number");
                const aiVector3D n = source->mNormals ? source->mNormals[v] : aiVector3D(0, 0, 0);
                mesh.normals.push_back(std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z)
                                           ? Vec3 {n.x, n.y, n.z}
                                           : Vec3 {});
                if (source->mTextureCoords[0])
                    mesh.uvs.push_back({source->mTextureCoords[0][v].x, source->mTextureCoords[0][v].y});
            }
            mesh.indices.reserve(static_cast<size_t>(source->mNumFaces) * 3);
            for (unsigned f = 0; f < source->mNumFaces; ++f) {
                const aiFace& face = source->mFaces[f];
                if (face.mNumIndices != 3) return fail(kInvalidData, "a face is no triangle");
                for (unsigned j = 0; j < 3; ++j) {
                    if (face.mIndices[j] >= source->mNumVertices) return fail(kInvalidData, "a face names no vertex");
                    mesh.indices.push_back(face.mIndices[j]);
                }
            }
            const PositionGroups positions = GroupPositions(mesh);
            if (!source->mNormals) SmoothNormals(mesh, positions);

            const aiMaterial* material =
                source->mMaterialIndex < scene->mNumMaterials ? scene->mMaterials[source->mMaterialIndex] : nullptr;
            aiString materialName;
            if (material) material->Get(AI_MATKEY_NAME, materialName);
            const std::string nameText = materialName.C_Str();
            if (!material || nameText.empty() || nameText == AI_DEFAULT_MATERIAL_NAME) {
                // A mesh without materials is grey. (The importer names every material of the
                // file; the one it makes up for a mesh without any has no name.)
                mesh.material.diffuse = mesh.material.specular = {0.5f, 0.5f, 0.5f, 0.0f};
            } else {
                mesh.material.diffuse = ColorOf(material, AI_MATKEY_COLOR_DIFFUSE);
                mesh.material.ambient = ColorOf(material, AI_MATKEY_COLOR_AMBIENT);
                mesh.material.specular = ColorOf(material, AI_MATKEY_COLOR_SPECULAR);
                mesh.material.emissive = ColorOf(material, AI_MATKEY_COLOR_EMISSIVE);
                material->Get(AI_MATKEY_SHININESS, mesh.material.power);
                aiString texture;
                if (material->GetTexture(aiTextureType_DIFFUSE, 0, &texture) == AI_SUCCESS)
                    mesh.material.textureName = texture.C_Str();
            }

            for (unsigned b = 0; b < source->mNumBones; ++b) {
                const aiBone* sourceBone = source->mBones[b];
                Bone bone;
                bone.name = sourceBone->mName.C_Str();
                bone.offset = FromAssimp(sourceBone->mOffsetMatrix);
                bone.frame = FindFrameIn(out.frames, bone.name);
                if (bone.frame < 0) return fail(kNotFound, "bone " + bone.name + " names no frame");
                if (!bone.offset.IsFinite()) return fail(kInvalidData, "a bone offset is not a finite number");
                bone.weights.reserve(sourceBone->mNumWeights);
                for (unsigned w = 0; w < sourceBone->mNumWeights; ++w) {
                    const aiVertexWeight& weight = sourceBone->mWeights[w];
                    if (weight.mVertexId >= source->mNumVertices || !std::isfinite(weight.mWeight))
                        return fail(kInvalidData, "a bone weight names no vertex");
                    bone.weights.emplace_back(weight.mVertexId, weight.mWeight);
                }
                mesh.bones.push_back(std::move(bone));
            }
            JoinCorners(mesh, positions);
            out.frames[frameIndex].meshes.push_back(static_cast<int>(out.meshes.size()));
            out.meshes.push_back(std::move(mesh));
        }
    }

    if (scene->mNumAnimations > 0) {
        // The file's animation sets come in file order; the one the viewer plays is the last.
        const aiAnimation* source = scene->mAnimations[scene->mNumAnimations - 1];
        auto animation = std::make_unique<Animation>();
        if (source->mTicksPerSecond > 0 && std::isfinite(source->mTicksPerSecond))
            animation->ticksPerSecond = source->mTicksPerSecond;
        for (unsigned c = 0; c < source->mNumChannels; ++c) {
            const aiNodeAnim* sourceChannel = source->mChannels[c];
            AnimationChannel channel;
            channel.frame = FindFrameIn(out.frames, sourceChannel->mNodeName.C_Str());
            if (channel.frame < 0) continue;
            const aiNode* node = scene->mRootNode->FindNode(sourceChannel->mNodeName);
            if (node) {
                aiVector3D s, p;
                aiQuaternion q;
                node->mTransformation.Decompose(s, q, p);
                channel.baseScaling = {s.x, s.y, s.z};
                channel.basePosition = {p.x, p.y, p.z};
                channel.baseRotation = {q.x, q.y, q.z, q.w};
            }
            bool finite = true;
            auto time = [&](double t) {
                finite = finite && std::isfinite(t);
                animation->duration = std::max(animation->duration, t);
                return t;
            };
            for (unsigned k = 0; k < sourceChannel->mNumPositionKeys; ++k) {
                const aiVectorKey& key = sourceChannel->mPositionKeys[k];
                channel.positions.emplace_back(time(key.mTime), Vec3 {key.mValue.x, key.mValue.y, key.mValue.z});
                finite = finite && Finite(channel.positions.back().second);
            }
            for (unsigned k = 0; k < sourceChannel->mNumRotationKeys; ++k) {
                const aiQuatKey& key = sourceChannel->mRotationKeys[k];
                channel.rotations.emplace_back(time(key.mTime), Quat {key.mValue.x, key.mValue.y, key.mValue.z, key.mValue.w});
                const Quat& q = channel.rotations.back().second;
                finite = finite && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
            }
            for (unsigned k = 0; k < sourceChannel->mNumScalingKeys; ++k) {
                const aiVectorKey& key = sourceChannel->mScalingKeys[k];
                channel.scalings.emplace_back(time(key.mTime), Vec3 {key.mValue.x, key.mValue.y, key.mValue.z});
                finite = finite && Finite(channel.scalings.back().second);
            }
            if (!finite) return fail(kInvalidData, "an animation key is not a finite number");
            auto byTime = [](const auto& a, const auto& b) { return a.first < b.first; };
            std::stable_sort(channel.positions.begin(), channel.positions.end(), byTime);
            std::stable_sort(channel.rotations.begin(), channel.rotations.end(), byTime);
            std::stable_sort(channel.scalings.begin(), channel.scalings.end(), byTime);
            animation->channels.push_back(std::move(channel));
        }
        if (!animation->channels.empty()) out.animation = std::move(animation);
    }

    return kOk;
}

HResult ImportBytes(Assimp::Importer& importer, const uint8_t* data, size_t size, ImportedModel& out,
                    std::string& reason) {
    HResult result;
    bool refused;
    {
        AllocationBound bound(AllocationBoundFor(size));
        result = ImportWith(importer, [&] { return importer.ReadFileFromMemory(data, size, 0, "x"); }, out, reason);
        refused = bound.Refused();
    }
    if (refused) {
        out = ImportedModel {};
        reason = "the model asks for more memory than a file of its size can need";
        return kInvalidData;
    }
    return result;
}

// The file's bytes, read only from a regular file: a FIFO or a device named like a model is
// refused at once rather than waited for.
HResult ReadModelFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = std::string("the model file cannot be opened: ") + std::strerror(errno);
        return kNotFound;
    }
    struct stat st {};
    HResult result = kOk;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "the model is not a regular file";
        result = kInvalidData;
    } else if (static_cast<uint64_t>(st.st_size) > kMaxModelFileBytes) {
        reason = "the model file is too large";
        result = kInvalidData;
    } else {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        bytes.resize(done);
        if (bytes.empty()) {
            reason = "the model file is empty";
            result = kInvalidData;
        }
    }
    close(fd);
    return result;
}

HResult ImportFile(Assimp::Importer& importer, const std::string& path, ImportedModel& out, std::string& reason) {
    out = ImportedModel {};
    std::vector<uint8_t> bytes;
    if (HResult r = ReadModelFile(path, bytes, reason); r < 0) return r;
    return ImportBytes(importer, bytes.data(), bytes.size(), out, reason);
}

// A small model of our own that passes through every part of reading (frames, a mesh with
// normals, texture coordinates, a textured material, skin weights, an animation). A spare child
// reads it before any file, so that the code and tables reading needs are in its memory.
constexpr char kWarmUpModel[] =
    "xof 0303txt 0032\n"
    "Frame Bone1 {\n FrameTransformMatrix { 1.0,0.0,0.0,0.0, 0.0,1.0,0.0,0.0, 0.0,0.0,1.0,0.0, 0.0,0.5,0.0,1.0;; }\n"
    " Frame Bone2 {\n }\n}\n"
    "Frame Skin {\n Mesh Strip {\n  4;\n  0.0;0.0;0.0;,\n  1.0;0.0;0.0;,\n  1.0;1.0;0.0;,\n  0.0;1.0;0.0;;\n"
    "  2;\n  3;0,1,2;,\n  4;0,1,2,3;;\n"
    "  MeshNormals { 1; 0.0;0.0;1.0;; 2; 3;0,0,0;, 4;0,0,0,0;; }\n"
    "  MeshTextureCoords { 4; 0.0;0.0;, 1.0;0.0;, 1.0;1.0;, 0.0;1.0;; }\n"
    "  MeshMaterialList { 1; 2; 0, 0;;\n"
    "   Material { 1.0;1.0;1.0;1.0;; 10.0; 1.0;1.0;1.0;; 0.0;0.0;0.0;; TextureFilename { \"t.png\"; } }\n  }\n"
    "  XSkinMeshHeader { 2; 2; 2; }\n"
    "  SkinWeights { \"Bone1\"; 2; 0,1; 1.0,0.5; "
    "1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;; }\n"
    "  SkinWeights { \"Bone2\"; 3; 1,2,3; 0.5,1.0,1.0; "
    "1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;; }\n }\n}\n"
    "AnimationSet Move {\n Animation {\n  { Bone2 }\n"
    "  AnimationKey { 0; 2; 0;4;1.0,0.0,0.0,0.0;;, 4800;4;0.0,0.0,1.0,0.0;;; }\n"
    "  AnimationKey { 1; 2; 0;3;1.0,1.0,1.0;;, 4800;3;2.0,2.0,2.0;;; }\n"
    "  AnimationKey { 2; 2; 0;3;0.0,0.0,0.0;;, 4800;3;0.0,4.0,0.0;;; }\n }\n}\n";

// Heap a spare child makes resident before it waits (a 50,000-vertex skinned model needs
// about 40 MB): what it holds while idle, and only for kSpareIdleMs; after that it gives the
// memory back and a model it reads pays for its pages as an unprepared child would.
constexpr size_t kSpareHeapBytes = size_t {48} << 20;
constexpr int kSpareIdleMs = 120000;

#ifdef MODEL3D_SANITIZED_ALLOCATOR
constexpr bool kPlainAllocator = false;  // freed memory is kept aside: nothing to prepare
#else
constexpr bool kPlainAllocator = true;
#endif

// Faults in heap pages the model's arrays will take, then frees them into the allocator, which
// is told to keep them: arrays up to 32 MB come from the heap and freed memory is not returned.
// A request that comes meanwhile ends the preparation: it would only wait for pages it may not need.
void PrepareHeap(int socket) {
    if (!kPlainAllocator) return;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kSpareHeapBytes * 2));
    constexpr size_t kPiece = size_t {4} << 20;
    std::vector<void*> pieces;
    for (size_t made = 0; made < kSpareHeapBytes; made += kPiece) {
        pollfd request {socket, POLLIN, 0};
        if (poll(&request, 1, 0) != 0) break;
        void* piece = std::malloc(kPiece);
        if (!piece) break;
        pieces.push_back(piece);
        if (!MakeResident(piece, kPiece)) std::memset(piece, 0, kPiece);
    }
    for (void* piece : pieces) std::free(piece);
}

// Sets up a child of the server that reads one model: it dies with the server, may write no
// more than an answer's largest size, and leaves without tearing down what it read (the process
// ends anyway).
void BecomeReader(pid_t server) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != server) _exit(kHelperExitFailed);
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit {kMaxAnswerBytes, kMaxAnswerBytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

[[noreturn]] void ReadOneModel(Assimp::Importer& importer, const std::string& path, int answer) {
    ImportedModel model;
    std::string reason;
    const HResult code = ImportFile(importer, path, model, reason);
    const int error = SerializeModelToFile(answer, code, reason, model);
    _exit(error == 0 ? 0 : error == EFBIG ? kHelperExitTooLarge : kHelperExitFailed);
}

// A spare child: prepared ahead (it reads the warm-up model and faults in its heap), it waits
// for the one request the server passes on, reads that model and exits. Asleep while it waits.
[[noreturn]] void SpareMain(Assimp::Importer& importer, pid_t server, int socket) {
    BecomeReader(server);
    {
        ImportedModel model;
        std::string reason;
        ImportWith(importer,
                   [&] { return importer.ReadFileFromMemory(kWarmUpModel, sizeof kWarmUpModel - 1, 0, "x"); }, model,
                   reason);
    }
    importer.FreeScene();
    PrepareHeap(socket);
    pollfd p {socket, POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, kSpareIdleMs)) < 0 && errno == EINTR) {
    }
    if (ready == 0) malloc_trim(0);  // idle for long: the prepared heap goes back
    std::vector<char> path(kMaxRequestBytes);
    int answer = -1;
    ssize_t got;
    while ((got = ReceiveRequest(socket, path.data(), path.size(), answer)) < 0 && errno == EINTR) {
    }
    if (got <= 0 || answer < 0) _exit(kHelperExitFailed);
    ReadOneModel(importer, std::string(path.data(), static_cast<size_t>(got)), answer);
}

struct Spare {
    pid_t pid = -1;
    int socket = -1;
};

Spare StartSpare(Assimp::Importer& importer, pid_t server, int readerSocket) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(readerSocket);
        close(fds[0]);
        SpareMain(importer, server, fds[1]);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return {};
    }
    return {pid, fds[0]};
}

void Reap(pid_t pid, int* status) {
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

void EndSpare(Spare& spare) {
    if (spare.socket >= 0) close(spare.socket);
    if (spare.pid > 0) {
        kill(spare.pid, SIGKILL);
        Reap(spare.pid, nullptr);
    }
    spare = {};
}

}  // namespace

HResult ImportModel(const std::string& path, ImportedModel& out, std::string& reason) {
    Assimp::Importer importer;
    return ImportFile(importer, path, out, reason);
}

HResult ImportModelBytes(const uint8_t* data, size_t size, ImportedModel& out, std::string& reason) {
    Assimp::Importer importer;
    return ImportBytes(importer, data, size, out, reason);
}

int ServeModelRequests(int socket) {
    // Made once here and copied into every child by fork, so no request pays for it.
    auto* importer = new Assimp::Importer;
    const pid_t self = getpid();
    // Every model is read by a child of its own, prepared while the reader had nothing to ask.
    Spare spare = StartSpare(*importer, self, socket);
    std::vector<char> path(kMaxRequestBytes);
    for (;;) {
        int answer = -1;
        const ssize_t got = ReceiveRequest(socket, path.data(), path.size(), answer);
        if (got <= 0 && !(got < 0 && errno == EINTR)) {
            EndSpare(spare);
            return got == 0 ? 0 : 1;  // 0: the reader has gone
        }
        if (got < 0) continue;
        int32_t status = -1;
        if (answer >= 0) {
            pid_t child = -1;
            if (spare.pid > 0 && SendRequest(spare.socket, path.data(), static_cast<size_t>(got), answer)) {
                child = spare.pid;
                close(spare.socket);
                spare = {};
            } else {
                // No spare, or it is gone: a child made now reads the model.
                EndSpare(spare);
                child = fork();
                if (child == 0) {
                    close(socket);
                    BecomeReader(self);
                    ReadOneModel(*importer, std::string(path.data(), static_cast<size_t>(got)), answer);
                }
            }
            close(answer);
            int waited = 0;
            if (child > 0) {
                Reap(child, &waited);
                status = waited;
            }
        }
        if (send(socket, &status, sizeof status, MSG_NOSIGNAL) != sizeof status) {
            EndSpare(spare);
            return 1;
        }
        if (spare.pid <= 0) spare = StartSpare(*importer, self, socket);
    }
}

}  // namespace model3d
