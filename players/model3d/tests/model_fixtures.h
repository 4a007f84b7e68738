#pragma once
// Hand-written .x models for the scene's tests and benchmark, in the file's own left-handed
// numbers: x to the right, y up, z away from the viewer; faces wound clockwise as seen.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace model3d_test {

inline const char* kHeader = "xof 0303txt 0032\n";

inline std::string Matrix(const float (&m)[16]) {
    std::string text = "FrameTransformMatrix { ";
    char buf[32];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(buf, sizeof buf, "%.4f%s", m[i], i == 15 ? ";; }\n" : ",");
        text += buf;
    }
    return text;
}

inline std::string Material(float r, float g, float b, const std::string& texture = "") {
    char buf[200];
    // One material for every face.
    std::snprintf(buf, sizeof buf, "MeshMaterialList { 1; 1; 0;;\n Material { %.3f;%.3f;%.3f;1.0;; 0.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;;\n",
                  r, g, b);
    std::string text = buf;
    if (!texture.empty()) text += "  TextureFilename { \"" + texture + "\"; }\n";
    return text + " }\n}\n";
}

// A quad in the z = 0 plane from (x0, y0) to (x1, y1), facing the viewer; with uvs, v = 0 at
// its top edge.
inline std::string Quad(const std::string& name, float x0, float y0, float x1, float y1, const std::string& material,
                        bool uvs = false) {
    char buf[600];
    std::snprintf(buf, sizeof buf,
                  "Mesh %s {\n 4;\n %.3f;%.3f;0.0;,\n %.3f;%.3f;0.0;,\n %.3f;%.3f;0.0;,\n %.3f;%.3f;0.0;;\n"
                  " 2;\n 3;0,1,2;,\n 3;0,2,3;;\n",
                  name.c_str(), x0, y0, x0, y1, x1, y1, x1, y0);
    std::string text = buf;
    text += material;
    if (uvs) text += " MeshTextureCoords { 4; 0.0;1.0;, 0.0;0.0;, 1.0;0.0;, 1.0;1.0;; }\n";
    return text + "}\n";
}

// A cube of side 2 about the origin, without materials (grey), turned by `degrees` about x
// so that its bottom tilts towards the viewer.
inline std::string GreyCube(float degrees) {
    const float a = degrees * 3.14159265f / 180, c = std::cos(a), s = std::sin(a);
    const float turn[16] = {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
    // Each face's four corners, clockwise as seen from outside.
    return std::string(kHeader) + "Frame Cube {\n" + Matrix(turn) +
           "Mesh Box {\n 24;\n"
           " -1;-1;-1;, -1;1;-1;, 1;1;-1;, 1;-1;-1;,\n"     // front (z = -1)
           " 1;-1;1;, 1;1;1;, -1;1;1;, -1;-1;1;,\n"         // back
           " -1;1;-1;, -1;1;1;, 1;1;1;, 1;1;-1;,\n"         // top
           " -1;-1;1;, -1;-1;-1;, 1;-1;-1;, 1;-1;1;,\n"     // bottom
           " -1;-1;1;, -1;1;1;, -1;1;-1;, -1;-1;-1;,\n"     // left
           " 1;-1;-1;, 1;1;-1;, 1;1;1;, 1;-1;1;;\n"         // right
           " 12;\n"
           " 3;0,1,2;, 3;0,2,3;, 3;4,5,6;, 3;4,6,7;, 3;8,9,10;, 3;8,10,11;,\n"
           " 3;12,13,14;, 3;12,14,15;, 3;16,17,18;, 3;16,18,19;, 3;20,21,22;, 3;20,22,23;;\n"
           // Flat faces: one normal a face.
           " MeshNormals { 6; 0;0;-1;, 0;0;1;, 0;1;0;, 0;-1;0;, -1;0;0;, 1;0;0;;\n"
           "  12; 3;0,0,0;, 3;0,0,0;, 3;1,1,1;, 3;1,1,1;, 3;2,2,2;, 3;2,2,2;,\n"
           "  3;3,3,3;, 3;3,3,3;, 3;4,4,4;, 3;4,4,4;, 3;5,5,5;, 3;5,5,5;; }\n"
           "}\n}\n";
}

// A red bar on the +x side in frame Right, and a green bar on the +y side in frame Top, a
// child of Right.
inline std::string Asymmetric() {
    return std::string(kHeader) + "Frame Right {\n" + Quad("RedBar", 0.3f, -0.2f, 1.5f, 0.2f, Material(1, 0, 0)) +
           "Frame Top {\n" + Quad("GreenBar", -0.2f, 0.3f, 0.2f, 1.5f, Material(0, 1, 0)) + "}\n}\n" +
           // A small blue mark on -x and -y keeps the model's centre at the origin.
           "Frame Mark {\n" + Quad("BlueMark", -1.5f, -1.5f, -1.3f, -1.3f, Material(0, 0, 1)) + "}\n";
}

// A white quad carrying `texture`.
inline std::string TexturedQuad(const std::string& texture) {
    return std::string(kHeader) + "Frame Card {\n" + Quad("Card", -1, -1, 1, 1, Material(1, 1, 1, texture), true) + "}\n";
}

// A sheet of columns x rows vertices, 2 units wide and 0.5 high about the origin, on two
// bones: the left half follows Bone1, the right half Bone2, which an animation of one second
// lifts by one unit.
inline std::string SkinnedSheet(int columns, int rows) {
    std::string out = std::string(kHeader) + "AnimTicksPerSecond { 4800; }\nFrame Bone1 {\n Frame Bone2 {\n }\n}\n"
                      "Frame Skin {\nMesh Sheet {\n" + std::to_string(columns * rows) + ";\n";
    out.reserve(static_cast<size_t>(columns) * rows * 60);
    char buf[96];
    // Vertex c * rows + r: column c from the left, row r from the bottom.
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r) {
            std::snprintf(buf, sizeof buf, "%.5f;%.5f;0.0;%s", -1 + 2.0f * c / (columns - 1),
                          0.5f * r / (rows - 1) - 0.25f, c + 1 == columns && r + 1 == rows ? ";\n" : ",\n");
            out += buf;
        }
    const int quads = (columns - 1) * (rows - 1);
    out += std::to_string(quads * 2) + ";\n";
    int written = 0;
    for (int c = 0; c + 1 < columns; ++c)
        for (int r = 0; r + 1 < rows; ++r) {
            const int a = c * rows + r, up = a + 1, right = a + rows, both = right + 1;
            ++written;
            // Clockwise as seen: bottom left, top left, top right; then bottom left, top right, bottom right.
            out += "3;" + std::to_string(a) + "," + std::to_string(up) + "," + std::to_string(both) + ";,\n3;" +
                   std::to_string(a) + "," + std::to_string(both) + "," + std::to_string(right) +
                   (written == quads ? ";;\n" : ";,\n");
        }
    out += Material(0.9f, 0.6f, 0.2f);
    out += " XSkinMeshHeader { 1; 1; 2; }\n";
    for (int bone = 1; bone <= 2; ++bone) {
        std::string indices, weights;
        int count = 0;
        for (int v = 0; v < columns * rows; ++v) {
            const bool right = v / rows >= columns / 2;
            if (right != (bone == 2)) continue;
            indices += (count ? "," : "") + std::to_string(v);
            weights += count ? ",1.0" : "1.0";
            ++count;
        }
        out += " SkinWeights { \"Bone" + std::to_string(bone) + "\"; " + std::to_string(count) + ";\n" + indices + ";\n" +
               weights + ";\n 1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;; }\n";
    }
    out += "}\n}\nAnimationSet Lift {\n Animation {\n  { Bone2 }\n  AnimationKey { 2; 2; 0;3;0.0,0.0,0.0;;, 4800;3;0.0,1.0,0.0;;; }\n }\n}\n";
    return out;
}

// The sheet two vertices high: a strip of quads along x.
inline std::string SkinnedStrip(int vertices) { return SkinnedSheet(vertices / 2, 2); }

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace model3d_test
