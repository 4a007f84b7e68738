// The model core on hand-written .x files and textures written by the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "gfx/codec.h"
#include "players/model3d/core/arcball_camera.h"
#include "players/model3d/core/model_import.h"
#include "players/model3d/core/model_scene.h"

#include <chrono>
#include <functional>
#include <thread>

using namespace model3d;
namespace fs = std::filesystem;

namespace {

std::string Translation(float x, float y, float z) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "FrameTransformMatrix { 1.0,0.0,0.0,0.0, 0.0,1.0,0.0,0.0, 0.0,0.0,1.0,0.0, %.3f,%.3f,%.3f,1.0;; }\n", x,
                  y, z);
    return buf;
}

// A one-triangle mesh; material is a MeshMaterialList block or empty.
std::string Triangle(const std::string& name, const std::string& material = "", float x0 = 0, float x1 = 1) {
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "Mesh %s {\n 3;\n %.3f;0.0;0.0;,\n %.3f;0.0;0.0;,\n 0.0;1.0;0.0;;\n 1;\n 3;0,1,2;;\n", name.c_str(), x0,
                  x1);
    return buf + material + "}\n";
}

std::string TexturedMaterial(const std::string& texture) {
    return "MeshMaterialList { 1; 1; 0;;\n Material { 1.0;0.0;0.0;1.0;; 10.0; 1.0;1.0;1.0;; 0.0;0.0;0.0;;\n"
           "  TextureFilename { \"" + texture + "\"; }\n }\n}\n";
}

const char* kHeader = "xof 0303txt 0032\n";

class ModelCore : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("model3d-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder / "sub");
    }
    void TearDown() override { fs::remove_all(folder); }

    HResult Load(const std::string& text, const std::string& name = "model.x", fs::path where = {}) {
        if (where.empty()) where = folder;
        std::ofstream(where / name, std::ios::binary) << text;
        scene.SetModelFile(name, where.string() + "/");
        return scene.Load();
    }
    void WritePng(const fs::path& path) {
        auto image = gfx::Image::create(2, 2);
        ASSERT_TRUE(image.ok());
        ASSERT_TRUE(gfx::write_file(image.value(), path, gfx::ImageFormat::Png).ok());
    }

    fs::path folder;
    ModelScene scene;
};

void ExpectVec(const Vec3& v, float x, float y, float z, float tolerance = 1e-4f) {
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

}  // namespace

TEST_F(ModelCore, TheTreeListsEveryFrameInPreOrder) {
    const std::string model = std::string(kHeader) + "Frame Root {\n" + Translation(1, 0, 0) + "Frame Body {\n" +
                              Translation(0, 2, 0) + Triangle("BodyMesh") + "Frame Hat {\n" + Translation(0, 0, 3) +
                              Triangle("HatMesh") + "}\n}\nFrame {\n" + Triangle("Loose") + "}\n}\nFrame Second {\n" +
                              Triangle("SecondMesh") + "}\n";
    ASSERT_EQ(Load(model), kOk);
    struct Row {
        const char* name;
        int shown, hasChildren, hasNext, depth, parent;
    };
    const Row rows[] = {
        {"Root", 1, 1, 1, 0, 0}, {"Body", 0, 1, 1, 1, 1}, {"Hat", 0, 0, 0, 2, 2},
        {"No Frame Name", 0, 0, 0, 1, 1}, {"Second", 1, 0, 0, 0, 0},
    };
    const auto& tree = scene.Tree();
    ASSERT_EQ(tree.size(), std::size(rows));
    for (size_t i = 0; i < tree.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(tree[i].index, static_cast<int>(i) + 1);
        EXPECT_EQ(tree[i].name, rows[i].name);
        EXPECT_EQ(tree[i].shown, rows[i].shown);
        EXPECT_EQ(tree[i].hasChildren, rows[i].hasChildren);
        EXPECT_EQ(tree[i].hasNextSibling, rows[i].hasNext);
        EXPECT_EQ(tree[i].depth, rows[i].depth);
        EXPECT_EQ(tree[i].parentIndex, rows[i].parent);
        EXPECT_EQ(tree[i].expansion, 1);
        EXPECT_EQ(tree[i].check, 1);
        EXPECT_EQ(scene.Frames()[i].treeIndex, tree[i].index);
    }
    // A leaf's combined transform sums its chain's translations.
    const Frame& hat = scene.Frames()[scene.FindFrame("Hat")];
    EXPECT_NEAR(hat.combined.m[3][0], 1, 1e-6);
    EXPECT_NEAR(hat.combined.m[3][1], 2, 1e-6);
    EXPECT_NEAR(hat.combined.m[3][2], 3, 1e-6);
    // Normals were missing and are made.
    ExpectVec(scene.Meshes()[0].normals[0], 0, 0, scene.Meshes()[0].normals[0].z);
    EXPECT_NEAR(std::abs(scene.Meshes()[0].normals[0].z), 1, 1e-5);
}

TEST_F(ModelCore, MadeNormalsAreTheMeanOfTheFacesAtAPosition) {
    // Two faces meeting along the edge (0,0,0)-(0,1,0); front faces are clockwise, so the
    // first faces -z and the second (1, 0, -1) / sqrt 2.
    ASSERT_EQ(Load(std::string(kHeader) + "Frame F {\nMesh Tent {\n 4;\n 0.0;0.0;0.0;,\n 0.0;1.0;0.0;,\n"
                   " 1.0;0.0;0.0;,\n -1.0;0.0;-1.0;;\n 2;\n 3;0,1,2;,\n 3;1,0,3;;\n}\n}\n"),
              kOk);
    const float h = std::sqrt(0.5f);
    const Vec3 shared = Vec3 {h, 0, -1 - h}.Normalized();
    struct Row {
        Vec3 position, normal;
    };
    const Row rows[] = {{{0, 0, 0}, shared}, {{0, 1, 0}, shared}, {{1, 0, 0}, {0, 0, -1}}, {{-1, 0, -1}, {h, 0, -h}}};
    const MeshContainer& mesh = scene.Meshes().at(0);
    // The corners at one position agree, so they are one vertex again.
    ASSERT_EQ(mesh.positions.size(), 4u);
    for (size_t v = 0; v < mesh.positions.size(); ++v) {
        const Vec3& p = mesh.positions[v];
        const Row* row = std::find_if(std::begin(rows), std::end(rows), [&](const Row& r) {
            return (r.position - p).Length() < 1e-6f;
        });
        ASSERT_NE(row, std::end(rows)) << v;
        SCOPED_TRACE(v);
        ExpectVec(mesh.normals[v], row->normal.x, row->normal.y, row->normal.z);
    }

    // Normals the file gives per face corner keep corners apart where they differ.
    ASSERT_EQ(Load(std::string(kHeader) + "Frame F {\nMesh Tent {\n 4;\n 0.0;0.0;0.0;,\n 0.0;1.0;0.0;,\n"
                   " 1.0;0.0;0.0;,\n -1.0;0.0;-1.0;;\n 2;\n 3;0,1,2;,\n 3;1,0,3;;\n"
                   " MeshNormals { 2; 0.0;0.0;-1.0;, 0.0;0.0;1.0;; 2; 3;0,0,0;, 3;1,1,1;; }\n}\n}\n"),
              kOk);
    const MeshContainer& split = scene.Meshes().at(0);
    ASSERT_EQ(split.positions.size(), 6u);
    ASSERT_EQ(split.indices.size(), 6u);
    for (size_t corner = 0; corner < 6; ++corner)
        EXPECT_EQ(split.normals[split.indices[corner]].z, corner < 3 ? -1.0f : 1.0f) << corner;

    // Three kinds of corner at one position, each met twice: every repeat is one of the three.
    ASSERT_EQ(Load(std::string(kHeader) + "Frame F {\nMesh Corner {\n 4;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;,\n"
                   " 0.0;1.0;0.0;,\n 0.0;0.0;1.0;;\n 6;\n 3;0,1,2;,\n 3;0,2,3;,\n 3;0,3,1;,\n"
                   " 3;0,1,2;,\n 3;0,2,3;,\n 3;0,3,1;;\n"
                   " MeshNormals { 3; 0.0;0.0;-1.0;, -1.0;0.0;0.0;, 0.0;-1.0;0.0;; 6; 3;0,0,0;, 3;1,1,1;, 3;2,2,2;,"
                   " 3;0,0,0;, 3;1,1,1;, 3;2,2,2;; }\n}\n}\n"),
              kOk);
    const MeshContainer& corner = scene.Meshes().at(0);
    // The shared point three times, each other point twice.
    EXPECT_EQ(corner.positions.size(), 9u);
    ASSERT_EQ(corner.indices.size(), 18u);
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(corner.indices[i + 9], corner.indices[i]) << i;
}

TEST_F(ModelCore, TexturesComeFromTheModelFolderOnly) {
    WritePng(folder / "sub" / "t.png");
    WritePng(folder / "t.png");
    WritePng(folder.parent_path() / "t.png");
    struct Case {
        const char* name;
        bool textured;
    };
    const Case cases[] = {{"sub\\\\t.png", true}, {"T.PNG", true}, {"SUB/T.png", true}, {"..\\\\t.png", false},
                          {"missing.png", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Load(std::string(kHeader) + "Frame F {\n" + Triangle("M", TexturedMaterial(c.name)) + "}\n"), kOk);
        const Material& material = scene.Meshes().at(0).material;
        EXPECT_EQ(material.texture != nullptr, c.textured);
        EXPECT_NEAR(material.diffuse.r, 1.0f, 1e-6);
    }
    fs::remove(folder.parent_path() / "t.png");

    // No picture at all: untextured, and the model still loads.
    std::ofstream(folder / "bad.png") << "not a picture";
    ASSERT_EQ(Load(std::string(kHeader) + "Frame F {\n" + Triangle("M", TexturedMaterial("bad.png")) + "}\n"), kOk);
    EXPECT_EQ(scene.Meshes().at(0).material.texture, nullptr);

    // No materials: grey.
    ASSERT_EQ(Load(std::string(kHeader) + "Frame F {\n" + Triangle("M") + "}\n"), kOk);
    const Material& grey = scene.Meshes().at(0).material;
    EXPECT_EQ(grey.diffuse.r, 0.5f);
    EXPECT_EQ(grey.diffuse.a, 0.0f);
    EXPECT_EQ(grey.specular.g, 0.5f);
}

TEST_F(ModelCore, SphereCameraAndProjectionFollowTheRadius) {
    // Vertices (1,0,0), (5,0,0), (3,0,0) around a centre (3,0,0): radius 2.
    ASSERT_EQ(Load(std::string(kHeader) + "Frame F {\n" +
                   "Mesh M {\n 3;\n 1.0;0.0;0.0;,\n 5.0;0.0;0.0;,\n 3.0;0.0;0.0;;\n 1;\n 3;0,1,2;;\n}\n}\n"),
              kOk);
    ExpectVec(scene.Center(), 3, 0, 0);
    EXPECT_FLOAT_EQ(scene.Radius(), 2.0f);
    EXPECT_FLOAT_EQ(NearPlane(scene.Radius()), 0.03125f);
    EXPECT_FLOAT_EQ(FarPlane(scene.Radius()), 400.0f);
    const Mat4 projection = SceneProjection(scene.Radius(), 800, 600);
    EXPECT_NEAR(projection.m[1][1], 1.0f / std::tan(std::numbers::pi_v<float> / 8), 1e-5);
    EXPECT_NEAR(projection.m[0][0], projection.m[1][1] * 600 / 800, 1e-5);
    // Depth 0 at the near plane and 1 at the far one.
    const Vec4 nearPoint = projection.Transform({0, 0, 0.03125f, 1});
    const Vec4 farPoint = projection.Transform({0, 0, 400, 1});
    EXPECT_NEAR(nearPoint.z / nearPoint.w, 0, 1e-5);
    EXPECT_NEAR(farPoint.z / farPoint.w, 1, 1e-5);

    CArcBallCamera camera;
    scene.AdvanceFrame(0, camera);
    ExpectVec(scene.World().TransformPoint(scene.Center()), 0, 0, 0);
    // The first view frames the whole model: the sphere's extremes across and up project
    // inside the picture, wide or tall; the eye stands at least twice the radius away.
    for (const auto [w, h] : {std::pair{800, 600}, std::pair{600, 800}, std::pair{300, 900}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        camera.SetWindow(w, h, 0.85f);
        scene.AdvanceFrame(0, camera);
        EXPECT_GE(scene.View().TransformPoint({0, 0, 0}).z, 4.0f);
        const Mat4 viewProjection = scene.View() * SceneProjection(scene.Radius(), w, h);
        for (const Vec3& p : {Vec3{2, 0, 0}, Vec3{-2, 0, 0}, Vec3{0, 2, 0}, Vec3{0, -2, 0}}) {
            const Vec4 clip = viewProjection.Transform({p.x, p.y, p.z, 1});
            EXPECT_LE(std::abs(clip.x / clip.w), 1.0f) << p.x << "," << p.y;
            EXPECT_LE(std::abs(clip.y / clip.w), 1.0f) << p.x << "," << p.y;
        }
    }
}

TEST_F(ModelCore, AnimationLoopsByElapsedTimeAndStopsWhenToldTo) {
    const std::string model = std::string(kHeader) + "Frame Root {\n" + Triangle("M") + "}\n" +
                              "AnimationSet Move {\n Animation {\n  { Root }\n"
                              "  AnimationKey { 2; 2; 0;3;0.0,0.0,0.0;;, 4800;3;2.0,0.0,0.0;;; }\n }\n}\n";
    ASSERT_EQ(Load(model), kOk);
    ASSERT_NE(scene.GetAnimation(), nullptr);
    EXPECT_EQ(scene.GetAnimation()->ticksPerSecond, 4800);
    EXPECT_TRUE(scene.IsAnimationPlaying());
    CArcBallCamera camera;
    const int root = scene.FindFrame("Root");
    auto x = [&] { return scene.Frames()[root].local.m[3][0]; };
    scene.AdvanceFrame(0.5, camera);
    EXPECT_NEAR(x(), 1.0f, 1e-5);
    scene.AdvanceFrame(0.75, camera);  // 1.25 s: 6000 ticks, once round and a quarter on
    EXPECT_NEAR(x(), 0.5f, 1e-5);
    scene.SetAnimationPlaying(false);
    scene.AdvanceFrame(0.3, camera);
    EXPECT_NEAR(x(), 0.5f, 1e-5);
}

TEST_F(ModelCore, KeysSharingOneTimeHoldThatPose) {
    const std::string model = std::string(kHeader) + "Frame Root {\n" + Triangle("M") + "}\n" +
                              "AnimationSet Hold {\n Animation {\n  { Root }\n"
                              "  AnimationKey { 2; 2; 0;3;7.0,0.0,0.0;;, 0;3;7.0,0.0,0.0;;; }\n }\n}\n";
    ASSERT_EQ(Load(model), kOk);
    CArcBallCamera camera;
    scene.AdvanceFrame(1.0, camera);
    const Frame& root = scene.Frames()[scene.FindFrame("Root")];
    EXPECT_TRUE(root.local.IsFinite());
    EXPECT_NEAR(root.local.m[3][0], 7.0f, 1e-6);
}

namespace {

// Two triangles on two bones: vertex 0 on Bone1, 1 halfway, 2 on Bone2, 3 on none (it stays
// with its frame, five units along z, though it starts where vertex 2 does). An animation holds
// Bone2 four units up.
std::string SkinnedStrip(const char* secondBone) {
    return std::string(kHeader) + "Frame Bone1 {\n" + Translation(0, 0, 0) + "Frame Bone2 {\n" +
           Translation(0, 0, 0) + "}\n}\nFrame Skin {\n" + Translation(0, 0, 5) +
           "Mesh Strip {\n 4;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;,\n 2.0;1.0;0.0;,\n 2.0;1.0;0.0;;\n"
           " 2;\n 3;0,1,2;,\n 3;1,3,2;;\n"
           " XSkinMeshHeader { 2; 2; 2; }\n"
           " SkinWeights { \"Bone1\"; 2; 0,1; 1.0,0.5; 1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;; }\n"
           " SkinWeights { \"" + secondBone + "\"; 2; 1,2; 0.5,1.0; "
           "1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;; }\n}\n}\n"
           "AnimationSet Up {\n Animation {\n  { Bone2 }\n  AnimationKey { 2; 1; 0;3;0.0,4.0,0.0;;; }\n }\n}\n";
}

}  // namespace

TEST_F(ModelCore, SkinnedVerticesFollowTheirBones) {
    ASSERT_EQ(Load(SkinnedStrip("Bone2")), kOk);
    CArcBallCamera camera;
    scene.AdvanceFrame(0.1, camera);
    scene.UpdateTransforms(Mat4::Identity());
    const MeshContainer& strip = scene.Meshes().at(0);
    ASSERT_EQ(strip.bones.size(), 2u);
    std::vector<Vec3> positions, normals;
    scene.SkinMesh(strip, positions, normals);
    ASSERT_EQ(positions.size(), 4u);
    ExpectVec(positions[0], 0, 0, 0);
    ExpectVec(positions[1], 1, 2, 0);
    ExpectVec(positions[2], 2, 5, 0);
    ExpectVec(positions[3], 2, 1, 5);
    // Moving bones turn normals, never shift them: the flat strip faces along z throughout.
    for (const Vec3& n : normals) {
        EXPECT_NEAR(std::abs(n.z), 1.0f, 1e-5);
        EXPECT_NEAR(n.x * n.x + n.y * n.y, 0.0f, 1e-6);
    }

    EXPECT_EQ(Load(SkinnedStrip("Nobody")), kNotFound);
    EXPECT_FALSE(scene.IsLoaded());
}

TEST_F(ModelCore, EdgeModelsStayFinite) {
    // A model without vertices takes radius 1.
    ASSERT_EQ(Load(std::string(kHeader) + "Frame Empty {\n" + Translation(1, 2, 3) + "}\n"), kOk);
    EXPECT_EQ(scene.Radius(), 1.0f);
    // A folder of more than 300 characters loads.
    fs::path deep = folder;
    for (int i = 0; i < 8; ++i) deep /= std::string(40, static_cast<char>('a' + i));
    fs::create_directories(deep);
    ASSERT_GT(deep.string().size(), 300u);
    ASSERT_EQ(Load(std::string(kHeader) + "Frame F {\n" + Triangle("M") + "}\n", "model.x", deep), kOk);
    EXPECT_EQ(scene.Meshes().size(), 1u);
}

TEST_F(ModelCore, BadModelsFailWithACode) {
    const std::string good = std::string(kHeader) + "Frame F {\n" + Triangle("M") + "}\n";
    struct Case {
        const char* what;
        std::string name;
        std::string text;
    };
    const Case cases[] = {
        {"not .x", "model.obj", good},
        {"empty", "model.x", ""},
        {"truncated", "model.x", good.substr(0, good.size() / 2)},
        {"broken binary", "model.x", std::string("xof 0303bin 0032") + std::string("\x01\x02\xff\xff\x7f\x00\x10", 7)},
        {"broken compressed", "model.x", std::string("xof 0303bzip0032") + std::string(40, '\x5a')},
        {"non-finite", "model.x",
         std::string(kHeader) + "Frame F {\nMesh M {\n 3;\n 1e999;0.0;0.0;,\n 1.0;0.0;0.0;,\n 0.0;1.0;0.0;;\n 1;\n 3;0,1,2;;\n}\n}\n"},
        {"face past the vertices", "model.x",
         std::string(kHeader) + "Frame F {\nMesh M {\n 3;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;,\n 0.0;1.0;0.0;;\n 1;\n 3;0,1,7;;\n}\n}\n"},
        {"four billion vertices", "model.x",
         std::string(kHeader) + "Frame F {\nMesh M {\n 4000000000;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;;\n}\n}\n"},
        // The reading library reads through a null pointer on this one (contained by the helper).
        {"material list without its material", "model.x",
         std::string(kHeader) + "Frame F {\nMesh M {\n 3;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;,\n 0.0;1.0;0.0;;\n 1;\n 3;0,1,2;;\n"
         " MeshMaterialList { 1; 1; 0;;\n Mat]rial { 1.0;0.0;0.0;1.0;; 10.0; 1.0;1.0;1.0;; 0.0;0.0;0.0;; }\n }\n}\n}\n"},
        {"line faces", "model.x",
         std::string(kHeader) + "Frame F {\nMesh M {\n 2;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;;\n 1;\n 2;0,1;;\n}\n}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(Load(c.text, c.name), 0);
        EXPECT_FALSE(scene.IsLoaded());
    }
    // A weight on a vertex the mesh does not have makes the reading library write out of bounds.
    // That happens in the helper process: here either the load fails or the stray weight is gone.
    const HResult stray = Load(std::string(kHeader) + "Frame B {\n}\nFrame F {\nMesh M {\n 3;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;,\n"
                   " 0.0;1.0;0.0;;\n 1;\n 3;0,1,2;;\n SkinWeights { \"B\"; 2; 9,1; 1.0,1.0; "
                   "1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;; }\n}\n}\n");
    if (stray >= 0) {
        for (const Bone& bone : scene.Meshes().at(0).bones)
            for (auto [vertex, weight] : bone.weights) EXPECT_LT(vertex, scene.Meshes().at(0).positions.size());
    }
}

TEST_F(ModelCore, OnlyRegularFilesAreReadAndNoCountAsksForMoreThanTheFileCanHold) {
    // A FIFO, a folder and a device named like models are refused at once, not waited for.
    ASSERT_EQ(mkfifo((folder / "fifo.x").c_str(), 0600), 0);
    fs::create_directories(folder / "folder.x");
    fs::create_symlink("/dev/zero", folder / "zero.x");
    struct Case {
        const char* name;
        HResult code;
    } cases[] = {{"fifo.x", kInvalidData}, {"folder.x", kInvalidData}, {"zero.x", kInvalidData}, {"none.x", kNotFound}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        scene.SetModelFile(c.name, folder.string());
        EXPECT_EQ(scene.Load(), c.code);
        ImportedModel model;
        std::string reason;
        EXPECT_EQ(ImportModel((folder / c.name).string(), model, reason), c.code);
        EXPECT_NE(reason.find(c.code == kNotFound ? "cannot be" : "not a regular file"), std::string::npos) << reason;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }

    // Four billion vertices in a file of a hundred bytes: refused by the helper before any
    // memory is asked for. (In the helper: the reading library leaves behind what it built
    // when the refusal stops it, which only a process of its own may do.)
    std::ofstream(folder / "huge.x", std::ios::binary)
        << std::string(kHeader) + "Frame F {\nMesh M {\n 4000000000;\n 0.0;0.0;0.0;,\n 1.0;0.0;0.0;;\n}\n}\n";
    ImportedModel model;
    std::string reason;
    EXPECT_EQ(ImportModelInHelper((folder / "huge.x").string(), model, reason), kInvalidData);
    EXPECT_NE(reason.find("more memory"), std::string::npos) << reason;
    EXPECT_TRUE(model.frames.empty());
    // The same road reads a good model from its bytes, and the bound grows with the file.
    const std::string good = std::string(kHeader) + "Frame F {\n" + Triangle("M") + "}\n";
    EXPECT_EQ(ImportModelBytes(reinterpret_cast<const uint8_t*>(good.data()), good.size(), model, reason), kOk) << reason;
    EXPECT_EQ(model.meshes.size(), 1u);
    EXPECT_GT(AllocationBoundFor(size_t {100} << 20), AllocationBoundFor(100));
    EXPECT_GE(AllocationBoundFor(SIZE_MAX), AllocationBoundFor(size_t {1} << 30));
}

TEST_F(ModelCore, AHelperThatIsGoneIsStartedAgain) {
    const std::string good = std::string(kHeader) + "Frame F {\n" + Triangle("M") + "}\n";
    ASSERT_EQ(Load(good), kOk);
    const int first = ModelHelperPid();
    ASSERT_GT(first, 0);
    // The helper is kept between models.
    ASSERT_EQ(Load(good), kOk);
    EXPECT_EQ(ModelHelperPid(), first);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    EXPECT_EQ(Load(good), kOk);
    EXPECT_EQ(scene.Meshes().size(), 1u);
    EXPECT_GT(ModelHelperPid(), 0);
    EXPECT_NE(ModelHelperPid(), first);
}

namespace {

// The helper's children: the process waiting to read the next model. Waits (bounded) until
// there is exactly one that is not except.
std::vector<int> HelperChildren() {
    const int helper = ModelHelperPid();
    std::ifstream list("/proc/" + std::to_string(helper) + "/task/" + std::to_string(helper) + "/children");
    std::vector<int> children;
    for (int pid; list >> pid;) children.push_back(pid);
    return children;
}

int NextReader(int except) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        const std::vector<int> children = HelperChildren();
        if (children.size() == 1 && children[0] != except) return children[0];
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Waits (bounded) until a process that is not ours to wait for has ended.
bool Ended(int pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

// A crafted model must not reach the reading of later ones: each model is read by a process
// of its own, made before the request and gone after its answer.
TEST_F(ModelCore, EveryModelIsReadByAProcessOfItsOwn) {
    const std::string good = std::string(kHeader) + "Frame F {\n" + Triangle("M") + "}\n";
    ASSERT_EQ(Load(good), kOk);
    const int first = NextReader(-1);
    ASSERT_GT(first, 0);
    ASSERT_EQ(Load(good), kOk);
    const int second = NextReader(first);
    ASSERT_GT(second, 0);
    EXPECT_NE(kill(first, 0), 0) << "the process that read a model is still there";
    // A waiting reader that is gone is replaced on the spot.
    ASSERT_EQ(kill(second, SIGKILL), 0);
    ASSERT_TRUE(Ended(second));
    ASSERT_EQ(Load(good), kOk);
    EXPECT_EQ(scene.Meshes().size(), 1u);
    EXPECT_GT(NextReader(second), 0);
}

TEST(ModelRecords, AnswersThatNameWhatIsNotThereAreRefused) {
    ImportedModel model;
    model.frames.resize(2);
    model.frames[0].firstChild = 1;
    model.frames[1].parent = 0;
    model.topLevel = {0};
    MeshContainer mesh;
    mesh.frame = 1;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.normals.resize(3);
    mesh.indices = {0, 1, 2};
    model.meshes.push_back(mesh);
    model.frames[1].meshes = {0};

    HResult code = kFail;
    std::string reason;
    ImportedModel back;
    std::vector<uint8_t> bytes = SerializeModel(kOk, "", model);
    ASSERT_TRUE(DeserializeModel(bytes.data(), bytes.size(), code, reason, back));
    EXPECT_EQ(code, kOk);
    ASSERT_EQ(back.meshes.size(), 1u);
    EXPECT_EQ(back.meshes[0].indices, mesh.indices);

    // Every cut of the answer is refused, never read past.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_FALSE(DeserializeModel(bytes.data(), cut, code, reason, back)) << cut;

    struct Breakage {
        const char* what;
        std::function<void(ImportedModel&)> apply;
    };
    const Breakage breakages[] = {
        {"index past the vertices", [](ImportedModel& m) { m.meshes[0].indices[2] = 3; }},
        {"mesh on no frame", [](ImportedModel& m) { m.meshes[0].frame = 2; }},
        {"frame naming no mesh", [](ImportedModel& m) { m.frames[1].meshes = {1}; }},
        {"child before its parent", [](ImportedModel& m) { m.frames[1].firstChild = 0; }},
        {"normals missing", [](ImportedModel& m) { m.meshes[0].normals.pop_back(); }},
        {"weight past the vertices",
         [](ImportedModel& m) {
             Bone bone;
             bone.frame = 0;
             bone.weights = {{5, 1.0f}};
             m.meshes[0].bones.push_back(bone);
         }},
    };
    for (const Breakage& b : breakages) {
        ImportedModel broken;
        bytes = SerializeModel(kOk, "", model);
        ASSERT_TRUE(DeserializeModel(bytes.data(), bytes.size(), code, reason, broken));
        b.apply(broken);
        bytes = SerializeModel(kOk, "", broken);
        EXPECT_FALSE(DeserializeModel(bytes.data(), bytes.size(), code, reason, back)) << b.what;
    }
}
