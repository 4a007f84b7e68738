/*
 * Turns pointer drags into a rotation quaternion and a translation matrix. A press stores where
 * the drag began, each move updates the result, and a left release makes the current rotation the
 * base of the next drag. SetWindow has to come first, because pointer offsets are divided by the
 * window size.
 */
#include "players/model3d/core/arcball_camera.h"

namespace model3d {

// The window is unknown until the viewer has its size: 0 x 0, and no message is handled.
CArcBallCamera::CArcBallCamera() = default;

void CArcBallCamera::SetWindow(int width, int height, float radius) {
    m_width = width;
    m_height = height;
    m_radius = radius;
    m_centerX = width / 2.0f;
    m_centerY = height / 2.0f;
}

void CArcBallCamera::Reset() {
    m_rotation = m_translation = m_step = Mat4::Identity();
    // m_downPoint is kept, so a Reset in mid-drag lets the next move apply the whole arc since the
    // press, now from no rotation.
    m_down = m_current = Quat {};
}

const Mat4& CArcBallCamera::GetRotationMatrix() {
    m_rotation = Mat4::Rotation(m_current);
    return m_rotation;
}

Vec3 CArcBallCamera::BallPoint(int x, int y) const {
    // Width 200 and radius 0.9 put the ball's edge 90 pixels from the centre: x = 190 gives bx =
    // -1.
    const float bx = -static_cast<float>(x - m_width / 2) / (m_radius * m_width / 2.0f);
    const float by = static_cast<float>(y - m_height / 2) / (m_radius * m_height / 2.0f);
    const float mag = bx * bx + by * by;
    if (mag > 1.0f) {
        const float scale = 1.0f / std::sqrt(mag);
        return {bx * scale, by * scale, 0.0f};
    }
    return {bx, by, std::sqrt(1.0f - mag)};
}

Quat CArcBallCamera::ArcRotation(const Vec3& a, const Vec3& b) {
    const Vec3 axis = a.Cross(b);
    // For unit vectors this is a unit quaternion turning by twice the angle between them: points
    // 90 degrees apart give w = 0, a half turn.
    return {axis.x, axis.y, axis.z, a.Dot(b)};
}

bool CArcBallCamera::HandleMessage(const PointerMessage& msg) {
    if (m_width <= 0 || m_height <= 0) return false;
    switch (msg.kind) {
    case PointerMessage::LeftDown:
        m_dragging = true;
        m_downPoint = BallPoint(msg.x, msg.y);
        m_lastX = msg.x;
        m_lastY = msg.y;
        return true;
    case PointerMessage::RightDown:
        m_lastX = msg.x;
        m_lastY = msg.y;
        return true;
    case PointerMessage::LeftUp:
        m_dragging = false;
        m_down = m_current;
        return true;
    case PointerMessage::Move: {
        const float dy = (m_lastY - msg.y) * m_translationRadius / m_height;
        if (msg.left && !msg.ctrl) {
            if (m_dragging) {
                m_currentPoint = BallPoint(msg.x, msg.y);
                // Starting from m_down rather than the last m_current keeps rounding from piling
                // up, and returning to the press point restores the rotation held there.
                m_current = QuatThen(m_down, ArcRotation(m_downPoint, m_currentPoint));
            }
        } else if (msg.left && msg.ctrl) {
            const float dx = -2.0f * (m_lastX - msg.x) * m_translationRadius / m_width;
            m_step = Mat4::Translation(dx, 2.0f * dy, 0.0f);
            m_translation = m_translation * m_step;
        } else if (msg.right) {
            m_step = Mat4::Translation(0.0f, 0.0f, -5.0f * dy);
            m_translation = m_translation * m_step;
        }
        m_lastX = msg.x;
        m_lastY = msg.y;
        return true;
    }
    default:
        return false;
    }
}

}  // namespace model3d
