#include "reader/pageview/motion_filter.h"

namespace {

// One block of the model: the new position is 2.5 x1 - 2 x2 + 0.5 x3; older ones shift by one.
constexpr double kA[3][3] = {{2.5, -2.0, 0.5}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}};

// Entry (i, j) of F = diag(A, A).
double F(int i, int j) {
    if ((i < 3) != (j < 3)) return 0.0;
    return kA[i % 3][j % 3];
}

}  // namespace

void CMotionFilter::Init(double x, double y, double p0, double q_, double R_) {
    s[0] = s[1] = s[2] = x;
    s[3] = s[4] = s[5] = y;
    for (auto& row : P)
        for (double& v : row) v = p0;
    q = q_;
    R = R_;
}

void CMotionFilter::Update(double x, double y) {
    zx = x;
    zy = y;
    det = R * (P[0][0] + P[3][3] + R) + P[0][0] * P[3][3] - P[0][3] * P[3][0];
    if (det == 0.0) return;  // only with R = 0 and a singular covariance: keep the prediction
    for (int i = 0; i < 6; ++i) {
        K[i][0] = ((P[3][3] + R) * P[i][0] - P[i][3] * P[3][0]) / det;
        K[i][1] = ((R + P[0][0]) * P[i][3] - P[i][0] * P[0][3]) / det;
    }
    const double ex = zx - s[0], ey = zy - s[3];
    for (int i = 0; i < 6; ++i) u[i] = s[i] + K[i][0] * ex + K[i][1] * ey;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) U[i][j] = P[i][j] - K[i][0] * P[0][j] - K[i][1] * P[3][j];

    s[0] = 2.5 * u[0] - 2.0 * u[1] + 0.5 * u[2];
    s[1] = u[0];
    s[2] = u[1];
    s[3] = 2.5 * u[3] - 2.0 * u[4] + 0.5 * u[5];
    s[4] = u[3];
    s[5] = u[4];

    // P = F U F^T + q I.
    double FU[6][6];
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            double sum = 0;
            for (int k = 0; k < 6; ++k) sum += F(i, k) * U[k][j];
            FU[i][j] = sum;
        }
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            double sum = 0;
            for (int k = 0; k < 6; ++k) sum += FU[i][k] * F(j, k);
            P[i][j] = sum + (i == j ? q : 0.0);
        }
}
