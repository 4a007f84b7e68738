/*
 * Implements the vector, quaternion and matrix operations behind the camera and the model's
 * frames. Rotations are combined or blended as quaternions and become matrices through
 * Mat4::Rotation. Translation sits in row 3, so a product of matrices carries points through its
 * factors from left to right.
 */
#include "players/model3d/core/math3d.h"

namespace model3d {

Vec3 Vec3::Normalized() const {
    const float len = Length();
    // A zero vector comes back unchanged instead of being divided by zero, so callers cannot count
    // on unit length.
    return len > 0 ? *this * (1.0f / len) : *this;
}

Quat QuatThen(const Quat& a, const Quat& b) {
    // Hamilton product b * a: a is applied first.
    return {b.w * a.x + b.x * a.w + b.y * a.z - b.z * a.y, b.w * a.y - b.x * a.z + b.y * a.w + b.z * a.x,
            b.w * a.z + b.x * a.y - b.y * a.x + b.z * a.w, b.w * a.w - b.x * a.x - b.y * a.y - b.z * a.z};
}

Quat QuatSlerp(const Quat& a, const Quat& b, float t) {
    float cosom = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    Quat end = b;
    if (cosom < 0) {  // the short way round
        cosom = -cosom;
        end = {-b.x, -b.y, -b.z, -b.w};
    }
    float s0 = 1 - t, s1 = t;
    // Nearly equal rotations keep the linear weights, as sin(omega) would approach zero. This also
    // keeps a cosom rounded above 1 away from acos. At 90 degrees and t = 0.5 both weights are
    // about 0.707.
    if (1 - cosom > 1e-4f) {
        const float omega = std::acos(cosom), sinom = std::sin(omega);
        s0 = std::sin((1 - t) * omega) / sinom;
        s1 = std::sin(t * omega) / sinom;
    }
    Quat q {s0 * a.x + s1 * end.x, s0 * a.y + s1 * end.y, s0 * a.z + s1 * end.z, s0 * a.w + s1 * end.w};
    // Linear weights give a slightly short quaternion, and Rotation needs unit length.
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (len > 0) q = {q.x / len, q.y / len, q.z / len, q.w / len};
    return q;
}

Mat4 Mat4::Translation(float x, float y, float z) {
    Mat4 r;
    r.m[3] = {x, y, z, 1};
    return r;
}

Mat4 Mat4::Scaling(float x, float y, float z) {
    Mat4 r;
    r.m[0][0] = x;
    r.m[1][1] = y;
    r.m[2][2] = z;
    return r;
}

// Expects a unit quaternion. A quarter turn about z, (0, 0, 0.707, 0.707), has zz = wz = 0.5, so
// row 0 is (0, 1, 0) and the x axis lands on y.
Mat4 Mat4::Rotation(const Quat& q) {
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    Mat4 r;
    r.m[0] = {1 - 2 * (yy + zz), 2 * (xy + wz), 2 * (xz - wy), 0};
    r.m[1] = {2 * (xy - wz), 1 - 2 * (xx + zz), 2 * (yz + wx), 0};
    r.m[2] = {2 * (xz + wy), 2 * (yz - wx), 1 - 2 * (xx + yy), 0};
    return r;
}

Mat4 Mat4::operator*(const Mat4& o) const {
    Mat4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j] + m[i][3] * o.m[3][j];
    return r;
}

// Takes w as 1 and drops the resulting w, so a projection has to go through Transform, whose
// caller divides by w.
Vec3 Mat4::TransformPoint(const Vec3& v) const {
    return {v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0] + m[3][0],
            v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1] + m[3][1],
            v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2] + m[3][2]};
}

Vec3 Mat4::TransformNormal(const Vec3& v) const {
    return {v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0], v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
            v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]};
}

Vec4 Mat4::Transform(const Vec4& v) const {
    Vec4 r;
    float* out[] = {&r.x, &r.y, &r.z, &r.w};
    for (int j = 0; j < 4; ++j) *out[j] = v.x * m[0][j] + v.y * m[1][j] + v.z * m[2][j] + v.w * m[3][j];
    return r;
}

bool Mat4::IsFinite() const {
    for (const auto& row : m)
        for (float v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

Mat4 LookAtLH(const Vec3& eye, const Vec3& at, const Vec3& up) {
    // The eye must differ from at, and up must not be parallel to the view direction; otherwise an
    // axis becomes zero and the matrix flattens space.
    const Vec3 z = (at - eye).Normalized();
    const Vec3 x = up.Cross(z).Normalized();
    const Vec3 y = z.Cross(x);
    Mat4 r;
    r.m[0] = {x.x, y.x, z.x, 0};
    r.m[1] = {x.y, y.y, z.y, 0};
    r.m[2] = {x.z, y.z, z.z, 0};
    // Moves the eye to the origin, measured along the new axes.
    r.m[3] = {-x.Dot(eye), -y.Dot(eye), -z.Dot(eye), 1};
    return r;
}

Mat4 PerspectiveFovLH(float fovY, float aspect, float zNear, float zFar) {
    const float yScale = 1.0f / std::tan(fovY / 2), xScale = yScale / aspect;
    Mat4 r;
    r.m[0] = {xScale, 0, 0, 0};
    r.m[1] = {0, yScale, 0, 0};
    // The 1 copies view depth into w. With near 1 and far 101 the terms are 1.01 and -1.01: z = 1
    // gives 0, and z = 101 gives 101 / 101 = 1.
    r.m[2] = {0, 0, zFar / (zFar - zNear), 1};
    r.m[3] = {0, 0, -zNear * zFar / (zFar - zNear), 0};
    return r;
}

}  // namespace model3d
