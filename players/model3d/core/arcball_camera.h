#pragma once
// CArcBallCamera: pointer drags on the viewer become the model's rotation (left drag on a
// virtual ball), pan (left drag with Ctrl) and zoom (right drag). The window shell turns its
// pointer events into PointerMessage records.
#include "players/model3d/core/math3d.h"

namespace model3d {

struct PointerMessage {
    enum Kind { LeftDown, LeftUp, RightDown, RightUp, Move, Other };
    Kind kind = Other;
    int x = 0, y = 0;  // client position
    bool left = false, right = false;  // buttons held
    bool ctrl = false;
};

class CArcBallCamera {
public:
    CArcBallCamera();

    // The viewer's client size and the ball's radius as a fraction of the half window.
    void SetWindow(int width, int height, float radius);
    void SetTranslationRadius(float radius) { m_translationRadius = radius; }
    // True when the message was the camera's. Without a window size nothing is handled.
    bool HandleMessage(const PointerMessage& message);
    // Back to no rotation and no translation; the drag, window and radii stay.
    void Reset();

    const Quat& GetRotationQuat() const { return m_current; }
    // The rotation matrix of the current rotation (refreshed by the scene each frame).
    const Mat4& GetRotationMatrix();
    const Mat4& GetTranslationMatrix() const { return m_translation; }
    const Mat4& GetStepMatrix() const { return m_step; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    float GetRadius() const { return m_radius; }
    float GetTranslationRadius() const { return m_translationRadius; }
    bool IsDragging() const { return m_dragging; }

    // The ball point of a client position.
    Vec3 BallPoint(int x, int y) const;
    static Quat ArcRotation(const Vec3& from, const Vec3& to);

private:
    Mat4 m_rotation;
    Mat4 m_translation;
    Mat4 m_step;
    int m_width = 0, m_height = 0;
    float m_centerX = 0, m_centerY = 0;
    float m_radius = 0.9f;
    float m_translationRadius = 1.0f;
    Quat m_down;
    Quat m_current;
    bool m_dragging = false;
    int m_lastX = 0, m_lastY = 0;
    Vec3 m_downPoint;
    Vec3 m_currentPoint;
};

}  // namespace model3d
