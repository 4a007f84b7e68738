#pragma once
// Vectors, quaternions and 4x4 matrices in the viewer's convention: row vectors multiplied on
// the left (v' = v x M), left-handed coordinates, depth 0..1, so A x B applies A first. The GL
// renderer converts at its boundary.
#include <array>
#include <cmath>

namespace model3d {

struct Vec3 {
    float x = 0, y = 0, z = 0;
    Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    float Dot(const Vec3& o) const { return x * o.x + y * o.y + z * o.z; }
    Vec3 Cross(const Vec3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    float Length() const { return std::sqrt(Dot(*this)); }
    Vec3 Normalized() const;
};

struct Vec4 {
    float x = 0, y = 0, z = 0, w = 0;
};

// x, y, z, w; (0, 0, 0, 1) is no rotation.
struct Quat {
    float x = 0, y = 0, z = 0, w = 1;
};
// The rotation a followed by b.
Quat QuatThen(const Quat& a, const Quat& b);
Quat QuatSlerp(const Quat& a, const Quat& b, float t);

struct Mat4 {
    std::array<std::array<float, 4>, 4> m {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    static Mat4 Identity() { return {}; }
    static Mat4 Translation(float x, float y, float z);
    static Mat4 Scaling(float x, float y, float z);
    static Mat4 Rotation(const Quat& q);
    Mat4 operator*(const Mat4& o) const;
    Vec3 TransformPoint(const Vec3& v) const;
    Vec3 TransformNormal(const Vec3& v) const;  // the 3x3 part only
    Vec4 Transform(const Vec4& v) const;
    bool IsFinite() const;
};

// Camera at eye looking at `at`, left-handed.
Mat4 LookAtLH(const Vec3& eye, const Vec3& at, const Vec3& up);
// Perspective with a vertical field of view, left-handed, depth 0..1.
Mat4 PerspectiveFovLH(float fovY, float aspect, float zNear, float zFar);

}  // namespace model3d
