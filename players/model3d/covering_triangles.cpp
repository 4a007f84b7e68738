#include "players/model3d/covering_triangles.h"

#include <algorithm>
#include <cmath>

namespace model3d {
namespace {

// The GPU snaps screen positions to its sub-pixel steps (half a step either way) and rounds
// its own float products on the way there; two steps cover the snapping four times over,
// and the rounding is bounded below from the sizes of the terms that were summed.
float SnapMargin(int subpixelBits) { return std::ldexp(2.0f, -std::clamp(subpixelBits, 4, 16)); }
// Relative error allowed for each float sum, the GPU's and ours together: sixteen times the
// float's rounding step of the largest term, far above what a four-term dot product loses.
constexpr float kRelative = 16 * 1.2e-7f;
// Beyond this a screen position is not trusted to be what the GPU gets.
constexpr float kFar = 1e7f;

// The first whole number at or after v, and the last at or before it, both within
// [-1, limit] (v is finite and below kFar).
inline int32_t FirstAtOrAfter(float v, int32_t limit) {
    v = std::min(std::max(v, -1.0f), static_cast<float>(limit));
    int32_t i = static_cast<int32_t>(v);  // towards zero
    i += static_cast<float>(i) < v;
    return i;
}
inline int32_t LastAtOrBefore(float v, int32_t limit) {
    v = std::min(std::max(v, -1.0f), static_cast<float>(limit));
    int32_t i = static_cast<int32_t>(v);
    i -= static_cast<float>(i) > v;
    return i;
}

inline int32_t Min3(int32_t a, int32_t b, int32_t c) { return std::min(std::min(a, b), c); }
inline int32_t Max3(int32_t a, int32_t b, int32_t c) { return std::max(std::max(a, b), c); }

}  // namespace

size_t KeepCoveringTriangles(const std::vector<Vec3>& positions, const std::vector<uint32_t>& indices,
                             const Mat4& viewProj, int width, int height, int subpixelBits,
                             ProjectedVertices& scratch, std::vector<uint32_t>& out) {
    const size_t count = positions.size();
    scratch.resize(count);
    const auto& m = viewProj.m;
    const float halfWidth = 0.5f * static_cast<float>(width), halfHeight = 0.5f * static_cast<float>(height);
    // Rounding of the viewport's own scale and offset, in pixels.
    const float baseMargin = SnapMargin(subpixelBits) + kRelative * static_cast<float>(std::max(width, height));
    const float lastX = static_cast<float>(width - 1), lastY = static_cast<float>(height - 1);
    for (size_t i = 0; i < count; ++i) {
        const Vec3& p = positions[i];
        const float cx = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
        const float cy = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
        const float cw = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3];
        const float sx = std::fabs(p.x * m[0][0]) + std::fabs(p.y * m[1][0]) + std::fabs(p.z * m[2][0]) + std::fabs(m[3][0]);
        const float sy = std::fabs(p.x * m[0][1]) + std::fabs(p.y * m[1][1]) + std::fabs(p.z * m[2][1]) + std::fabs(m[3][1]);
        const float sw = std::fabs(p.x * m[0][3]) + std::fabs(p.y * m[1][3]) + std::fabs(p.z * m[2][3]) + std::fabs(m[3][3]);
        const float inverse = 1.0f / cw;
        const float nx = cx * inverse, ny = cy * inverse;
        // Window positions less half a pixel, so that pixel centres fall on whole numbers.
        const float x = (nx + 1) * halfWidth - 0.5f;
        const float y = (ny + 1) * halfHeight - 0.5f;
        // Error of x/w: each sum's error over w, and w's error carried through the quotient.
        const float errorX = kRelative * (sx + std::fabs(nx) * sw) * inverse * halfWidth;
        const float errorY = kRelative * (sy + std::fabs(ny) * sw) * inverse * halfHeight;
        const float margin = baseMargin + std::max(errorX, errorY);
        // Behind or on the eye's plane, far out or not a number (every comparison with NaN
        // fails): the vertex keeps its triangles. Selected without branches, so that the
        // loop runs on vector lanes.
        const bool trusted = (cw > 0) & (std::fabs(x) < kFar) & (std::fabs(y) < kFar) & (margin < kFar);
        ProjectedVertex& v = scratch[i];
        v.firstColumn = FirstAtOrAfter(trusted ? x - margin : 0.0f, width);
        v.lastColumn = LastAtOrBefore(trusted ? x + margin : lastX, width);
        v.firstRow = FirstAtOrAfter(trusted ? y - margin : 0.0f, height);
        v.lastRow = LastAtOrBefore(trusted ? y + margin : lastY, height);
    }
    // A triangle's screen rectangle, widened by its vertices' margins, holds a pixel centre
    // when a whole column and a whole row of the target fall within it.
    out.resize(indices.size());
    uint32_t* kept = out.data();
    const int32_t lastColumn = width - 1, lastRow = height - 1;
    const ProjectedVertex* vertices = scratch.data();
    size_t dropped = 0;
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        bool keep = true;
        if (a < count && b < count && c < count) [[likely]] {
            const ProjectedVertex &va = vertices[a], &vb = vertices[b], &vc = vertices[c];
            const int32_t firstColumn = std::max(Min3(va.firstColumn, vb.firstColumn, vc.firstColumn), 0);
            const int32_t lastColumnReached = std::min(Max3(va.lastColumn, vb.lastColumn, vc.lastColumn), lastColumn);
            const int32_t firstRow = std::max(Min3(va.firstRow, vb.firstRow, vc.firstRow), 0);
            const int32_t lastRowReached = std::min(Max3(va.lastRow, vb.lastRow, vc.lastRow), lastRow);
            // Half the triangles of a fine mesh go either way at random: no branches.
            keep = (firstColumn <= lastColumnReached) & (firstRow <= lastRowReached);
        }
        // Written either way; only a kept triangle moves on.
        kept[0] = a;
        kept[1] = b;
        kept[2] = c;
        kept += keep ? 3 : 0;
        dropped += keep ? 0 : 1;
    }
    out.resize(static_cast<size_t>(kept - out.data()));
    return dropped;
}

}  // namespace model3d
