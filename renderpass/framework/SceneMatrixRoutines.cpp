/*
 * Builds view and box projection matrices, the view from cross products of normalised directions,
 * and chains them with an in-place product whose left operand is overwritten.
 */
#include "renderpass/framework/SceneMatrixRoutines.h"

#include <cmath>

namespace Qo::Game::Common {

namespace {

float dot3(const Eva::EmVector& a, const Eva::EmVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The cross product over x, y, z; w is the first operand's.
Eva::EmVector cross3(const Eva::EmVector& a, const Eva::EmVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, a.w};
}

// Zero-length axes stay as they are: a degenerate look-at gives a degenerate matrix, not NaNs.
void normalizeIfNonZero(Eva::EmVector& v) {
  const float length = std::sqrt(dot3(v, v));
  if (length == 0.0f) return;
  v.x /= length;
  v.y /= length;
  v.z /= length;
  v.w /= length;
}

}  // namespace

Eva::EmMatrix& mulMatrixInPlace(Eva::EmMatrix& a, const Eva::EmMatrix& b) {
  const Eva::EmMatrix right = b;  // b may be a
  for (auto& row : a.m) {
    // The old row is held here because every column of the result needs all four of its values
    // while row[j] is being overwritten.
    const float r0 = row[0], r1 = row[1], r2 = row[2], r3 = row[3];
    for (int j = 0; j < 4; ++j) {
      row[j] = r0 * right.m[0][j] + r1 * right.m[1][j] + r2 * right.m[2][j] + r3 * right.m[3][j];
    }
  }
  return a;
}

void makeLookAtMatrix(Eva::EmMatrix& out, const Eva::EmVector& eye, const Eva::EmVector& target,
                      const Eva::EmVector& up) {
  Eva::EmVector z{target.x - eye.x, target.y - eye.y, target.z - eye.z, target.w - eye.w};
  normalizeIfNonZero(z);
  Eva::EmVector x = cross3(up, z);
  normalizeIfNonZero(x);
  // Unless degenerate, z and x are perpendicular unit vectors here, so y has unit length without
  // normalising.
  const Eva::EmVector y = cross3(z, x);
  // The last row sends eye to the origin.
  out = {{{x.x, y.x, z.x, 0.0f},
          {x.y, y.y, z.y, 0.0f},
          {x.z, y.z, z.z, 0.0f},
          {-dot3(x, eye), -dot3(y, eye), -dot3(z, eye), 1.0f}}};
}

void makeOrthoOffCenterMatrix(Eva::EmMatrix& out, float left, float right, float bottom, float top, float zNear,
                              float zFar) {
  out = Eva::EmMathConst::mIdentity;
  // With left 2 and right 6 the scale is 0.5 and the offset -2, so 2 maps to -1 and 6 to 1; equal
  // bounds on an axis divide by zero.
  out.m[0][0] = 2.0f / (right - left);
  out.m[1][1] = 2.0f / (top - bottom);
  out.m[2][2] = 1.0f / (zFar - zNear);
  out.m[3][0] = -(left + right) / (right - left);
  out.m[3][1] = -(top + bottom) / (top - bottom);
  out.m[3][2] = -zNear / (zFar - zNear);
}

}  // namespace Qo::Game::Common
