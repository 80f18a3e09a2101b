#include "renderpass/framework/MatrixRoutines.h"

namespace Qo::Game::Common {

namespace {

// The signed 3 x 3 minor of m without row `row` and column `column`.
float cofactor(const Eva::EmMatrix& m, int row, int column) {
  float sub[3][3];
  for (int r = 0, sr = 0; r < 4; ++r) {
    if (r == row) continue;
    for (int c = 0, sc = 0; c < 4; ++c) {
      if (c == column) continue;
      sub[sr][sc++] = m.m[r][c];
    }
    ++sr;
  }
  const float minor = sub[0][0] * (sub[1][1] * sub[2][2] - sub[1][2] * sub[2][1]) -
                      sub[0][1] * (sub[1][0] * sub[2][2] - sub[1][2] * sub[2][0]) +
                      sub[0][2] * (sub[1][0] * sub[2][1] - sub[1][1] * sub[2][0]);
  return ((row + column) % 2 == 0) ? minor : -minor;
}

}  // namespace

float matrixDeterminant(const Eva::EmMatrix& m) {
  // Laplace expansion along rows 0 and 1: each 2 x 2 minor of the top rows times the
  // complementary minor of the bottom rows.
  auto top = [&m](int i, int j) { return m.m[0][i] * m.m[1][j] - m.m[0][j] * m.m[1][i]; };
  auto bottom = [&m](int i, int j) { return m.m[2][i] * m.m[3][j] - m.m[2][j] * m.m[3][i]; };
  return top(0, 1) * bottom(2, 3) - top(0, 2) * bottom(1, 3) + top(0, 3) * bottom(1, 2) + top(1, 2) * bottom(0, 3) -
         top(1, 3) * bottom(0, 2) + top(2, 3) * bottom(0, 1);
}

void invertMatrix(Eva::EmMatrix& dst, const Eva::EmMatrix& src) {
  const Eva::EmMatrix source = src;  // dst may be src
  const float reciprocal = 1.0f / matrixDeterminant(source);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) dst.m[i][j] = reciprocal * cofactor(source, j, i);
  }
}

void makeReflectionMatrix(Eva::EmMatrix& out, const Eva::EmVector& plane) {
  const float nx = plane.x, ny = plane.y, nz = plane.z, d = plane.w;
  out = {{{1.0f - 2.0f * nx * nx, -2.0f * nx * ny, -2.0f * nx * nz, 0.0f},
          {-2.0f * nx * ny, 1.0f - 2.0f * ny * ny, -2.0f * ny * nz, 0.0f},
          {-2.0f * nx * nz, -2.0f * ny * nz, 1.0f - 2.0f * nz * nz, 0.0f},
          {-2.0f * nx * d, -2.0f * ny * d, -2.0f * nz * d, 1.0f}}};
}

}  // namespace Qo::Game::Common
