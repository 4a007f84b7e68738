/*
 * Drives the arc-ball camera with hand-made pointer messages and checks the rotation, translation
 * and drag state that result. Most tests share one set-up, a 400x400 window with ball factor 0.85,
 * so the expected numbers follow from a ball 170 pixels in radius centred on (200, 200). A drag is
 * a button press, moves with the button still held, and a release; leaving out the release keeps
 * the drag open, which the reset test depends on.
 */
#include <gtest/gtest.h>

#include "players/model3d/core/arcball_camera.h"

using namespace model3d;

namespace {

PointerMessage Msg(PointerMessage::Kind kind, int x, int y, bool left = false, bool right = false, bool ctrl = false) {
    PointerMessage m;
    m.kind = kind;
    m.x = x;
    m.y = y;
    m.left = left;
    m.right = right;
    m.ctrl = ctrl;
    return m;
}

// Compares component by component, so the negated quaternion fails although it stands for the same
// rotation.
void ExpectQuat(const Quat& q, float x, float y, float z, float w) {
    EXPECT_NEAR(q.x, x, 1e-4);
    EXPECT_NEAR(q.y, y, 1e-4);
    EXPECT_NEAR(q.z, z, 1e-4);
    EXPECT_NEAR(q.w, w, 1e-4);
}

// Row 3 holds the translation, as vectors are rows.
void ExpectTranslation(const Mat4& m, float x, float y, float z) {
    EXPECT_NEAR(m.m[3][0], x, 1e-5);
    EXPECT_NEAR(m.m[3][1], y, 1e-5);
    EXPECT_NEAR(m.m[3][2], z, 1e-5);
}

CArcBallCamera Camera() {
    CArcBallCamera camera;
    camera.SetWindow(400, 400, 0.85f);
    camera.SetTranslationRadius(2.0f);
    return camera;
}

}  // namespace

TEST(ArcBall, NothingIsHandledBeforeTheWindowIsKnown) {
    CArcBallCamera camera;
    EXPECT_EQ(camera.GetWidth(), 0);
    EXPECT_EQ(camera.GetRadius(), 0.9f);
    EXPECT_EQ(camera.GetTranslationRadius(), 1.0f);
    EXPECT_FALSE(camera.HandleMessage(Msg(PointerMessage::LeftDown, 10, 10, true)));
    EXPECT_FALSE(camera.HandleMessage(Msg(PointerMessage::Move, 30, 10, true)));
    EXPECT_FALSE(camera.IsDragging());
    ExpectQuat(camera.GetRotationQuat(), 0, 0, 0, 1);
}

TEST(ArcBall, BallPointsInsideAndOutsideTheBall) {
    CArcBallCamera camera = Camera();
    const Vec3 centre = camera.BallPoint(200, 200);
    EXPECT_FLOAT_EQ(centre.z, 1.0f);
    // 85 pixels right of the centre is half the ball's radius. The x axis is mirrored, giving
    // -0.5, and z is the square root of 1 - 0.25.
    const Vec3 inside = camera.BallPoint(285, 200);
    EXPECT_NEAR(inside.x, -0.5f, 1e-6);
    EXPECT_NEAR(inside.z, 0.8660254f, 1e-6);
    // 340 pixels out is twice the radius, so the point is pulled back to the rim, where z is 0.
    const Vec3 rim = camera.BallPoint(540, 200);
    EXPECT_NEAR(rim.x, -1.0f, 1e-6);
    EXPECT_NEAR(rim.y, 0.0f, 1e-6);
    EXPECT_EQ(rim.z, 0.0f);
}

TEST(ArcBall, LeftDragRotatesAndTheReleaseKeepsIt) {
    CArcBallCamera camera = Camera();
    EXPECT_TRUE(camera.HandleMessage(Msg(PointerMessage::LeftDown, 200, 200, true)));
    EXPECT_TRUE(camera.HandleMessage(Msg(PointerMessage::Move, 285, 200, true)));
    // The quaternion holds the cross and dot products of the two ball points, so a 30 degree arc
    // on the ball turns the model by 60.
    ExpectQuat(camera.GetRotationQuat(), 0, -0.5f, 0, 0.8660254f);
    EXPECT_TRUE(camera.HandleMessage(Msg(PointerMessage::LeftUp, 285, 200)));
    // A second drag of the same arc continues from there: 120 degrees about -y in all.
    camera.HandleMessage(Msg(PointerMessage::LeftDown, 200, 200, true));
    camera.HandleMessage(Msg(PointerMessage::Move, 285, 200, true));
    ExpectQuat(camera.GetRotationQuat(), 0, -0.8660254f, 0, 0.5f);
    const Mat4& r = camera.GetRotationMatrix();
    EXPECT_NEAR(r.m[0][0], -0.5f, 1e-4);
    EXPECT_NEAR(r.m[0][2], 0.8660254f, 1e-4);
    EXPECT_FALSE(camera.HandleMessage(Msg(PointerMessage::Other, 0, 0)));
}

TEST(ArcBall, CtrlDragPansAndRightDragZooms) {
    CArcBallCamera camera = Camera();
    camera.HandleMessage(Msg(PointerMessage::LeftDown, 200, 200, true, false, true));
    camera.HandleMessage(Msg(PointerMessage::Move, 300, 100, true, false, true));
    // Right and up are both positive, although window y grows downwards.
    ExpectTranslation(camera.GetTranslationMatrix(), 1, 1, 0);
    ExpectTranslation(camera.GetStepMatrix(), 1, 1, 0);
    ExpectQuat(camera.GetRotationQuat(), 0, 0, 0, 1);
    camera.HandleMessage(Msg(PointerMessage::LeftUp, 300, 100));

    camera.HandleMessage(Msg(PointerMessage::RightDown, 200, 200, false, true));
    camera.HandleMessage(Msg(PointerMessage::Move, 200, 100, false, true));
    ExpectTranslation(camera.GetTranslationMatrix(), 1, 1, -2.5f);
    // The step matrix holds the last move alone, while the translation matrix also keeps the
    // earlier pan.
    ExpectTranslation(camera.GetStepMatrix(), 0, 0, -2.5f);
}

TEST(ArcBall, ResetDuringADragRotatesFromNoRotation) {
    CArcBallCamera camera = Camera();
    camera.HandleMessage(Msg(PointerMessage::LeftDown, 200, 200, true));
    camera.HandleMessage(Msg(PointerMessage::Move, 285, 200, true));
    camera.HandleMessage(Msg(PointerMessage::LeftUp, 285, 200));
    camera.HandleMessage(Msg(PointerMessage::LeftDown, 200, 200, true));
    camera.HandleMessage(Msg(PointerMessage::Move, 285, 200, true));
    // Clears rotation and translation but keeps the window, the translation radius and the drag in
    // progress.
    camera.Reset();
    EXPECT_TRUE(camera.IsDragging());
    ExpectQuat(camera.GetRotationQuat(), 0, 0, 0, 1);
    ExpectTranslation(camera.GetTranslationMatrix(), 0, 0, 0);
    EXPECT_EQ(camera.GetWidth(), 400);
    EXPECT_EQ(camera.GetTranslationRadius(), 2.0f);
    // The press point outlives the reset and the earlier turns do not, so the same move gives 60
    // degrees rather than 120.
    camera.HandleMessage(Msg(PointerMessage::Move, 285, 200, true));
    ExpectQuat(camera.GetRotationQuat(), 0, -0.5f, 0, 0.8660254f);
}
