// Which triangles may colour a pixel: a table of triangles on a 4 x 4 target whose pixel
// centres sit at -0.75, -0.25, 0.25 and 0.75 on both axes of the projected square.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "players/model3d/covering_triangles.h"

using namespace model3d;

namespace {

constexpr int kSide = 4;
// One pixel of the target in projected units.
constexpr float kPixel = 2.0f / kSide;

// w = 1 everywhere unless the case asks for perspective, where w = z.
Mat4 Orthographic() { return Mat4::Identity(); }
Mat4 WIsZ() {
    Mat4 m = Mat4::Identity();
    m.m[2][3] = 1;
    m.m[3][3] = 0;
    return m;
}

struct Case {
    const char* what;
    std::vector<Vec3> triangle;
    Mat4 viewProj;
    bool kept;
    int subpixelBits = 8;
};

TEST(CoveringTriangles, KeepsWhatMayCoverACentreAndLeavesOutWhatCannot) {
    const float c = -0.25f;  // a pixel centre on both axes
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"a triangle over a centre", {{c - 0.1f, c - 0.1f, 1}, {c + 0.3f, c - 0.1f, 1}, {c, c + 0.3f, 1}}, Orthographic(), true},
        {"a sliver between two columns of centres",
         {{c + 0.1f * kPixel, -1, 1}, {c + 0.2f * kPixel, -1, 1}, {c + 0.15f * kPixel, 1, 1}}, Orthographic(), false},
        {"a sliver between two rows of centres",
         {{-1, c + 0.1f * kPixel, 1}, {1, c + 0.2f * kPixel, 1}, {0, c + 0.15f * kPixel, 1}}, Orthographic(), false},
        {"a sliver a 1/200 pixel beside a column of centres",
         {{c + 0.005f * kPixel, -1, 1}, {c + 0.1f * kPixel, -1, 1}, {c + 0.05f * kPixel, 1, 1}}, Orthographic(), true},
        // How far beside still counts follows the precision of the rasterizer's positions;
        // without one, GL's coarsest (4 bits) is assumed.
        {"a sliver 1/50 pixel beside a column of centres, 8 sub-pixel bits",
         {{c + 0.02f * kPixel, -1, 1}, {c + 0.1f * kPixel, -1, 1}, {c + 0.05f * kPixel, 1, 1}}, Orthographic(), false, 8},
        {"a sliver 1/50 pixel beside a column of centres, 4 sub-pixel bits",
         {{c + 0.02f * kPixel, -1, 1}, {c + 0.1f * kPixel, -1, 1}, {c + 0.05f * kPixel, 1, 1}}, Orthographic(), true, 4},
        {"a sliver 1/50 pixel beside a column of centres, precision unknown",
         {{c + 0.02f * kPixel, -1, 1}, {c + 0.1f * kPixel, -1, 1}, {c + 0.05f * kPixel, 1, 1}}, Orthographic(), true, 0},
        {"a sliver through a column of centres",
         {{c - 0.01f * kPixel, -1, 1}, {c + 0.01f * kPixel, -1, 1}, {c, 1, 1}}, Orthographic(), true},
        {"a small triangle between four centres",
         {{-0.1f, -0.1f, 1}, {0.1f, -0.1f, 1}, {0, 0.1f, 1}}, Orthographic(), false},
        {"a triangle left of the target", {{-3, -1, 1}, {-1.3f, -1, 1}, {-2, 1, 1}}, Orthographic(), false},
        {"a triangle above the target", {{-1, 1.3f, 1}, {1, 1.3f, 1}, {0, 3, 1}}, Orthographic(), false},
        {"a triangle reaching over the last column's centre", {{0.7f, -1, 1}, {2, -1, 1}, {1.5f, 1, 1}}, Orthographic(), true},
        {"a triangle reaching to just short of the first column's centre",
         {{-3, -1, 1}, {-0.8f, -1, 1}, {-2, 1, 1}}, Orthographic(), false},
        // Under perspective the positions are divided by w = z: the same sliver twice as far
        // away is half as wide and still between the columns.
        {"a sliver between columns, under perspective",
         {{2 * (c + 0.1f * kPixel), -2, 2}, {2 * (c + 0.2f * kPixel), -2, 2}, {2 * (c + 0.15f * kPixel), 2, 2}}, WIsZ(), false},
        {"a sliver over a centre only once divided by w",
         {{2 * c - 0.01f, -2, 2}, {2 * c + 0.01f, -2, 2}, {2 * c, 2, 2}}, WIsZ(), true},
        {"a vertex on the eye's plane", {{0.1f, 0.1f, 0}, {0.11f, 0.1f, 1}, {0.1f, 0.11f, 1}}, WIsZ(), true},
        {"a vertex behind the eye", {{0.1f, 0.1f, -1}, {0.11f, 0.1f, 1}, {0.1f, 0.11f, 1}}, WIsZ(), true},
        {"a vertex that is not a number", {{nan, 0.1f, 1}, {0.11f, 0.1f, 1}, {0.1f, 0.11f, 1}}, Orthographic(), true},
    };
    for (const Case& k : cases) {
        ProjectedVertices scratch;
        std::vector<uint32_t> out;
        const size_t dropped = KeepCoveringTriangles(k.triangle, {0, 1, 2}, k.viewProj, kSide, kSide, k.subpixelBits,
                                                     scratch, out);
        EXPECT_EQ(out.size(), k.kept ? 3u : 0u) << k.what;
        EXPECT_EQ(dropped, k.kept ? 0u : 1u) << k.what;
    }
}

// Kept triangles stay whole and in their order; an index beyond the vertices keeps its
// triangle (GL refuses or ignores it, not this test); a last, incomplete triangle is not drawn.
TEST(CoveringTriangles, KeepsTheOrderOfWhatItKeeps) {
    const std::vector<Vec3> positions = {
        {-0.5f, -0.5f, 1}, {0.5f, -0.5f, 1}, {0, 0.5f, 1},     // 0-2: over the middle centres
        {0.01f, -1, 1}, {0.02f, -1, 1}, {0.015f, 1, 1},          // 3-5: a sliver between columns
    };
    const std::vector<uint32_t> indices = {3, 4, 5, 2, 1, 0, 3, 5, 4, 0, 1, 9, 1, 2, 0, 0, 1};
    ProjectedVertices scratch;
    std::vector<uint32_t> out = {7, 7, 7};
    EXPECT_EQ(KeepCoveringTriangles(positions, indices, Orthographic(), kSide, kSide, 8, scratch, out), 2u);
    EXPECT_EQ(out, (std::vector<uint32_t> {2, 1, 0, 0, 1, 9, 1, 2, 0}));
    // The scratch is reused for a smaller mesh and a larger target.
    EXPECT_EQ(KeepCoveringTriangles({positions.begin() + 3, positions.end()}, {0, 1, 2}, Orthographic(), 400, 4, 8,
                                    scratch, out),
              0u);
    EXPECT_EQ(out, (std::vector<uint32_t> {0, 1, 2}));
}

}  // namespace
