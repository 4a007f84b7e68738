#include "players/model3d/covering_triangles.h"

#include <algorithm>
#include <cmath>

namespace model3d {
namespace {

// The GPU snaps screen positions to 1/256 of a pixel (half of that either way) and rounds its
// own float products on the way there; a sixty-fourth of a pixel covers the snapping four
// times over, and the rounding is bounded below from the sizes of the terms that were summed.
constexpr float kSnapMargin = 1.0f / 64;
// Relative error allowed for each float sum, the GPU's and ours together: sixteen times the
// float's rounding step of the largest term, far above what a four-term dot product loses.
constexpr float kRelative = 16 * 1.2e-7f;

// Whether [lo, hi] holds an integer of [0, last].
bool HoldsCentre(float lo, float hi, int last) {
    lo = std::max(lo, 0.0f);
    hi = std::min(hi, static_cast<float>(last));
    if (!(hi >= lo)) return false;
    int first = static_cast<int>(lo);  // lo >= 0: truncation is floor
    if (static_cast<float>(first) < lo) ++first;
    return static_cast<float>(first) <= hi;
}

}  // namespace

size_t KeepCoveringTriangles(const std::vector<Vec3>& positions, const std::vector<uint32_t>& indices,
                             const Mat4& viewProj, int width, int height, ProjectedVertices& scratch,
                             std::vector<uint32_t>& out) {
    out.clear();
    const size_t count = positions.size();
    scratch.x.resize(count);
    scratch.y.resize(count);
    scratch.margin.resize(count);
    scratch.kept.resize(count);
    const auto& m = viewProj.m;
    const float halfWidth = 0.5f * static_cast<float>(width), halfHeight = 0.5f * static_cast<float>(height);
    // Rounding of the viewport's own scale and offset, in pixels.
    const float viewportError = kRelative * static_cast<float>(std::max(width, height));
    for (size_t i = 0; i < count; ++i) {
        const Vec3& p = positions[i];
        const float cx = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
        const float cy = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
        const float cw = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3];
        const float sx = std::fabs(p.x * m[0][0]) + std::fabs(p.y * m[1][0]) + std::fabs(p.z * m[2][0]) + std::fabs(m[3][0]);
        const float sy = std::fabs(p.x * m[0][1]) + std::fabs(p.y * m[1][1]) + std::fabs(p.z * m[2][1]) + std::fabs(m[3][1]);
        const float sw = std::fabs(p.x * m[0][3]) + std::fabs(p.y * m[1][3]) + std::fabs(p.z * m[2][3]) + std::fabs(m[3][3]);
        if (!(cw > 0) || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(cw) || !std::isfinite(sw)) {
            scratch.kept[i] = 1;
            continue;
        }
        const float inverse = 1.0f / cw;
        const float nx = cx * inverse, ny = cy * inverse;
        // Window positions less half a pixel, so that pixel centres fall on whole numbers.
        scratch.x[i] = (nx + 1) * halfWidth - 0.5f;
        scratch.y[i] = (ny + 1) * halfHeight - 0.5f;
        // Error of x/w: each sum's error over w, and w's error carried through the quotient.
        const float errorX = kRelative * (sx + std::fabs(nx) * sw) * inverse * halfWidth;
        const float errorY = kRelative * (sy + std::fabs(ny) * sw) * inverse * halfHeight;
        const float margin = kSnapMargin + viewportError + std::max(errorX, errorY);
        scratch.margin[i] = margin;
        scratch.kept[i] = std::isfinite(scratch.x[i]) && std::isfinite(scratch.y[i]) && std::isfinite(margin) ? 0 : 1;
    }
    out.reserve(indices.size());
    const int lastColumn = width - 1, lastRow = height - 1;
    size_t dropped = 0;
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        bool keep = a >= count || b >= count || c >= count;
        if (!keep) keep = scratch.kept[a] | scratch.kept[b] | scratch.kept[c];
        if (!keep) {
            const float margin = std::max({scratch.margin[a], scratch.margin[b], scratch.margin[c]});
            const float* x = scratch.x.data();
            const float* y = scratch.y.data();
            keep = HoldsCentre(std::min({x[a], x[b], x[c]}) - margin, std::max({x[a], x[b], x[c]}) + margin, lastColumn) &&
                   HoldsCentre(std::min({y[a], y[b], y[c]}) - margin, std::max({y[a], y[b], y[c]}) + margin, lastRow);
        }
        if (keep) {
            out.push_back(a);
            out.push_back(b);
            out.push_back(c);
        } else {
            ++dropped;
        }
    }
    return dropped;
}

}  // namespace model3d
