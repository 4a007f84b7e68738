#pragma once
// CMotionFilter: smooths the pointer positions of a hand drag and predicts the next one, so a
// quick drag can go on as an inertial scroll in its direction and at its speed. A Kalman
// filter on three successive x and three successive y positions; its model extrapolates each
// coordinate quadratically from the last three. Fixed arithmetic per move, no allocation.
class CMotionFilter {
public:
    // Nothing is set up until Init.
    CMotionFilter() = default;
    // State (x, x, x, y, y, y); every entry of the covariance is p0 (a full matrix).
    void Init(double x, double y, double p0, double q, double R);
    // One measurement, then one prediction.
    void Update(double x, double y);
    // The predicted next position, truncated toward zero.
    int GetX() const { return static_cast<int>(s[0]); }
    int GetY() const { return static_cast<int>(s[3]); }

private:
    double s[6] = {};
    double u[6] = {};
    double P[6][6] = {};
    double U[6][6] = {};
    double q = 0, R = 0;
    double K[6][2] = {};
    double det = 0;
    double zx = 0, zy = 0;
};
