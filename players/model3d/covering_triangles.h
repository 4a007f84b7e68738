#pragma once
// Which triangles of a mesh can colour a pixel once projected: a filled triangle shows only
// where it covers a pixel's centre, so one whose screen rectangle holds no centre of the
// target (a sliver between two columns or rows of centres, or one wholly off the target)
// leaves the picture as it is. A software renderer still sets up, bins and walks each such
// triangle, so a finely divided mesh drawn small spends most of its frame on triangles that
// draw nothing; the renderer leaves them out of the indices it draws.
//
// The test errs towards keeping: each vertex's screen position carries a margin for the
// rounding of the GPU's own projection and its snapping to its sub-pixel steps (of
// 2^-subpixelBits pixels; fewer than 4 bits, which GL does not allow, count as 4), and a triangle
// with a vertex on or behind the eye's plane (w <= 0) or not finite is always kept.
#include <cstdint>
#include <vector>

#include "players/model3d/core/math3d.h"

namespace model3d {

// For each vertex of a mesh, one frame: the first and last column and row of pixel centres
// that its screen position, widened by its margin, reaches on either side (columns from
// 0 to width, where width means beyond the last; -1 before the first). A vertex that keeps
// every triangle using it reaches from the first centre to the last.
struct ProjectedVertex {
    int32_t firstColumn = 0, lastColumn = 0, firstRow = 0, lastRow = 0;
};
using ProjectedVertices = std::vector<ProjectedVertex>;

// Appends to `out` (cleared first) the indices of the triangles of `indices` (three a
// triangle, in their order) that may cover a pixel centre of a width x height target when
// `viewProj` (row vectors, clip space as GL's before its depth mapping) projects `positions`.
// Returns the number of triangles left out. Indices beyond `positions` keep their triangle.
size_t KeepCoveringTriangles(const std::vector<Vec3>& positions, const std::vector<uint32_t>& indices,
                             const Mat4& viewProj, int width, int height, int subpixelBits,
                             ProjectedVertices& scratch, std::vector<uint32_t>& out);

}  // namespace model3d
