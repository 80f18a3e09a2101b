/*
 * Vector, matrix and projection arithmetic on flat float arrays, where a vector is a row
 * multiplied from the left, so A times B applies A first and the translation sits in elements 12
 * to 14. Transforms go through one row-times-matrix helper, and both camera builders share one
 * routine for their axes. The projection converters take a matrix apart into its near-plane
 * frustum and depth distances, then build a new one through the off-centre builder, which
 * therefore has to stay the exact inverse of that reader. Results are formed in local storage or
 * copied with memmove, so a matrix can be changed in place.
 */
#include "GPUMath.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace PPFX {

namespace {

constexpr float kPi = 3.1415927f;

// Takes pointers of mixed types, so one call can cover a function's whole argument list.
template <typename... T>
bool AnyNull(const T*... pointers) {
  return ((pointers == nullptr) || ...);
}

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Row vector v (four components) times M; the first `count` components of the product are written.
// The output may alias v.
void RowTimesMatrix(float* pOut, const float v[4], const float* pM, int count = 4) {
  float r[4];
  for (int c = 0; c < 4; ++c) {
    r[c] = v[0] * pM[c] + v[1] * pM[4 + c] + v[2] * pM[8 + c] + v[3] * pM[12 + c];
  }
  // Copying only the requested components keeps callers with two- or three-float outputs from
  // being written past their end.
  std::memcpy(pOut, r, count * sizeof(float));
}

// A vector so short that its squared length underflows to 0 counts as a zero vector and is copied
// unchanged.
template <typename T, int N>
void NormalizeN(T* out, const T* v) {
  T q = v[0] * v[0];
  for (int i = 1; i < N; ++i) q += v[i] * v[i];
  // Exactly 0 or 1: copying keeps zero vectors from turning into NaN and unit vectors bit-exact.
  if (q == T{0} || q == T{1}) {
    std::memmove(out, v, N * sizeof(T));
    return;
  }
  const T k = T{1} / std::sqrt(q);
  // Each component depends only on itself and k, so out may be the same array as v.
  for (int i = 0; i < N; ++i) out[i] = v[i] * k;
}

void Normalize3(float out[3], const float v[3]) { NormalizeN<float, 3>(out, v); }

void Cross(float out[3], const float a[3], const float b[3]) {
  const float r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  std::memcpy(out, r, sizeof(r));
}

float Dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The camera basis shared by the view and camera-to-world builders.
void CameraAxes(float x[3], float y[3], float z[3], bool bLeftHanded, const float* pEye, const float* pTarget,
                const float* pUp) {
  float d[3];
  // The z axis runs from eye to target when left-handed and from target to eye when right-handed;
  // x and y then follow from the same cross products. With eye (0,0,-5), target at the origin and
  // up (0,1,0), left-handed, z is (0,0,1), x is (1,0,0) and y is (0,1,0).
  for (int i = 0; i < 3; ++i) d[i] = bLeftHanded ? pTarget[i] - pEye[i] : pEye[i] - pTarget[i];
  Normalize3(z, d);
  float side[3];
  Cross(side, pUp, z);
  // An up vector parallel to the view direction gives a zero side vector, which stays zero here
  // and makes y zero too, so callers must pass an up vector that is not parallel.
  Normalize3(x, side);
  // z and x are perpendicular unit vectors, so y has unit length without another normalization.
  Cross(y, z, x);
}

// The near-plane frustum and depth distances of a perspective projection.
struct Frustum {
  // Edges, width and height are measured on the near plane; zNear and zFar are distances along the
  // view direction, positive for either handedness.
  bool leftHanded;
  float left, right, bottom, top, zNear, zFar, width, height;
};

// Solves the equations of GPUMath_MatrixPerspectiveOffCenter backwards, so it expects a matrix of
// that layout and the depth range it was built with. An orthographic matrix does not fit these
// formulas.
Frustum ReadFrustum(const float* pM, bool bMinusOneToOne) {
  Frustum f;
  // The builder stores +1 or -1 in element 11, the factor that turns view z into a positive w, so
  // its sign alone gives the handedness.
  f.leftHanded = pM[11] > 0.0f;
  const float s = f.leftHanded ? 1.0f : -1.0f;
  const float v = s * pM[10];
  // With near 1 and far 5, the 0 to 1 form has v = 1.25 and element 14 = -1.25, giving 1.25 / 1.25
  // = 1. The -1 to 1 form has v = 1.5 and element 14 = -2.5, giving 2.5 / 2.5 = 1.
  f.zNear = bMinusOneToOne ? -pM[14] / (v + 1.0f) : -pM[14] / v;
  // One formula fits both depth ranges: for near 1 and far 5, -1.25 / -0.25 and -2.5 / -0.5 both
  // give 5.
  f.zFar = pM[14] / (1.0f - v);
  f.width = 2.0f * f.zNear / pM[0];
  f.height = 2.0f * f.zNear / pM[5];
  // Element 8 times s equals -(left + right) / width. For left -1 and right 3 the width is 4 and
  // that term -0.5, so this line gives -0.5 * 4 / 2 = -1 and the next 1.5 * 4 / 2 = 3.
  f.left = -(s * pM[8] + 1.0f) * f.width / 2.0f;
  f.right = (1.0f - s * pM[8]) * f.width / 2.0f;
  f.bottom = -(s * pM[9] + 1.0f) * f.height / 2.0f;
  f.top = (1.0f - s * pM[9]) * f.height / 2.0f;
  return f;
}

// Makes an output optional: callers pass null for the values they do not want.
template <typename T>
void Put(T* p, T value) {
  if (p != nullptr) *p = value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Vectors and points

float* GPUMath_Vec4Transform(float* pOut4, const float* pV4, const float* pM) {
  if (AnyNull(pOut4, pV4, pM)) return pOut4;
  RowTimesMatrix(pOut4, pV4, pM);
  return pOut4;
}

float* GPUMath_Vec4TransformCoord(float* pOut3, const float* pV4, const float* pM) {
  if (AnyNull(pOut3, pV4, pM)) return pOut3;
  float r[4];
  RowTimesMatrix(r, pV4, pM);
  // The perspective divide. The transformed w must not be 0, as it is for a point in the camera
  // plane of a perspective matrix, or the result is infinite or NaN.
  const float invW = 1.0f / r[3];
  for (int i = 0; i < 3; ++i) pOut3[i] = r[i] * invW;
  return pOut3;
}

float* GPUMath_TransformCoord3(float* pOut3, const float* pP3, const float* pM) {
  if (AnyNull(pOut3, pP3, pM)) return pOut3;
  const float v[4] = {pP3[0], pP3[1], pP3[2], 1.0f};
  return GPUMath_Vec4TransformCoord(pOut3, v, pM);
}

// Leaves out the divide by w, so it suits affine matrices; a projection needs
// GPUMath_TransformCoord3.
float* GPUMath_TransformPoint3(float* pOut3, const float* pP3, const float* pM) {
  if (AnyNull(pOut3, pP3, pM)) return pOut3;
  const float v[4] = {pP3[0], pP3[1], pP3[2], 1.0f};
  RowTimesMatrix(pOut3, v, pM, 3);
  return pOut3;
}

float* GPUMath_TransformPoint3ToVec4(float* pOut4, const float* pP3, const float* pM) {
  if (AnyNull(pOut4, pP3, pM)) return pOut4;
  const float v[4] = {pP3[0], pP3[1], pP3[2], 1.0f};
  RowTimesMatrix(pOut4, v, pM);
  // Overwrites the computed w, so whatever the matrix's fourth column contributes is dropped.
  pOut4[3] = 1.0f;
  return pOut4;
}

float* GPUMath_TransformPoint2(float* pOut2, const float* pP2, const float* pM) {
  if (AnyNull(pOut2, pP2, pM)) return pOut2;
  const float v[4] = {pP2[0], pP2[1], 0.0f, 1.0f};
  RowTimesMatrix(pOut2, v, pM, 2);
  return pOut2;
}

float* GPUMath_TransformPoint2ToVec4(float* pOut4, const float* pP2, const float* pM) {
  if (AnyNull(pOut4, pP2, pM)) return pOut4;
  const float v[4] = {pP2[0], pP2[1], 0.0f, 1.0f};
  RowTimesMatrix(pOut4, v, pM);
  // The 2D result is put back into the z = 0 plane even if the matrix moves or tilts it out.
  pOut4[2] = 0.0f;
  pOut4[3] = 1.0f;
  return pOut4;
}

float* GPUMath_TransformNormal3(float* pOut3, const float* pV3, const float* pM) {
  if (AnyNull(pOut3, pV3, pM)) return pOut3;
  // A w of 0 cancels the translation row. The result is not normalized, so a scale in the matrix
  // changes its length.
  const float v[4] = {pV3[0], pV3[1], pV3[2], 0.0f};
  RowTimesMatrix(pOut3, v, pM, 3);
  return pOut3;
}

float* GPUMath_TransformNormal3Transposed(float* pOut3, const float* pV3, const float* pM) {
  if (AnyNull(pOut3, pV3, pM)) return pOut3;
  // Dotting with the rows multiplies by the transpose of the upper 3 x 3 part. For a pure rotation
  // this undoes GPUMath_TransformNormal3; given an inverse matrix, it applies the inverse
  // transpose that surface normals need under uneven scaling.
  const float r[3] = {Dot3(pV3, pM), Dot3(pV3, pM + 4), Dot3(pV3, pM + 8)};
  std::memcpy(pOut3, r, sizeof(r));
  return pOut3;
}

float* GPUMath_Vec3Normalize(float* pOut3, const float* pV3) {
  if (AnyNull(pOut3, pV3)) return pOut3;
  Normalize3(pOut3, pV3);
  return pOut3;
}

double* GPUMath_Vec4dNormalize(double* pOut4, const double* pV4) {
  if (AnyNull(pOut4, pV4)) return pOut4;
  NormalizeN<double, 4>(pOut4, pV4);
  return pOut4;
}

// ---------------------------------------------------------------------------------------------------
// Matrices

float* GPUMath_MatrixMultiply(float* pOut, const float* pA, const float* pB) {
  if (AnyNull(pOut, pA, pB)) return pOut;
  float r[16];
  for (int row = 0; row < 4; ++row) RowTimesMatrix(r + 4 * row, pA + 4 * row, pB);
  // Written only after all rows are done, because pOut may be pA or pB and their rows are read
  // until the last pass.
  std::memcpy(pOut, r, sizeof(r));
  return pOut;
}

// Gauss-Jordan elimination with partial pivoting: the row operations that turn a into a permuted
// identity turn b into the equally permuted inverse.
float* GPUMath_MatrixInverse(float* pOut, const float* pA) {
  if (AnyNull(pOut, pA)) return pOut;
  float a[4][4];
  float b[4][4];
  std::memcpy(a, pA, sizeof(a));
  std::memcpy(b, kIdentity, sizeof(b));
  // Rows stay where they are; perm[k] names the row that served as the k-th pivot.
  int perm[4] = {0, 1, 2, 3};
  for (int k = 0; k < 4; ++k) {
    int best = k;
    for (int i = k + 1; i < 4; ++i) {
      // Taking the largest remaining entry of the column as pivot limits rounding error and gets
      // past a zero on the diagonal.
      if (std::fabs(a[perm[i]][k]) > std::fabs(a[perm[best]][k])) best = i;
    }
    const int p = perm[best];
    const float pivot = a[p][k];
    // No usable pivot means the matrix is singular. pOut is returned as it was, so a caller who
    // must detect this has to compare the contents, not the pointer.
    if (pivot == 0.0f) return pOut;
    perm[best] = perm[k];
    perm[k] = p;
    for (int r = 0; r < 4; ++r) {
      // Clears the column in all other rows, including those that already served as pivots, so no
      // back substitution is needed afterwards.
      if (r == p) continue;
      const float factor = a[r][k] / pivot;
      if (factor == 0.0f) continue;
      for (int c = 0; c < 4; ++c) {
        a[r][c] -= factor * a[p][c];
        b[r][c] -= factor * b[p][c];
      }
    }
    const float invPivot = 1.0f / pivot;
    for (int c = 0; c < 4; ++c) {
      a[p][c] *= invPivot;
      b[p][c] *= invPivot;
    }
  }
  // Undoes the row order. For a matrix that swaps x and y, perm ends as {1, 0, 2, 3}, so output
  // row 0 comes from b[1] and row 1 from b[0], which gives the same swap, its own inverse.
  for (int k = 0; k < 4; ++k) std::memcpy(pOut + 4 * k, b[perm[k]], 4 * sizeof(float));
  return pOut;
}

bool GPUMath_MatrixIsIdentity(const float* pM) {
  if (pM == nullptr) return false;
  for (int i = 0; i < 16; ++i) {
    // The comparison is exact: a rounding error of one bit or a NaN fails it, while -0 counts as
    // 0.
    if (!(pM[i] == kIdentity[i])) return false;
  }
  return true;
}

float* GPUMath_MatrixScaleTranslation(float* pOut, const float* pScale3, const float* pTranslation3) {
  if (pOut == nullptr) return pOut;
  float r[16] = {};
  for (int i = 0; i < 3; ++i) {
    // A null scale means 1 and a null translation 0, so either part can be left out; 5 * i steps
    // along the diagonal.
    r[5 * i] = pScale3 != nullptr ? pScale3[i] : 1.0f;
    r[12 + i] = pTranslation3 != nullptr ? pTranslation3[i] : 0.0f;
  }
  r[15] = 1.0f;
  std::memcpy(pOut, r, sizeof(r));
  return pOut;
}

float* GPUMath_MatrixRotationAxis(float* pOut, const float* pAxis3, const float* pAngle) {
  if (AnyNull(pOut, pAxis3, pAngle)) return pOut;
  float n[3];
  // The terms below assume a unit axis. A zero axis stays zero and would leave only the cosine on
  // the diagonal, so the caller must pass a nonzero one.
  Normalize3(n, pAxis3);
  const float x = n[0], y = n[1], z = n[2];
  const float c = std::cos(*pAngle);
  // The angle is in radians. A quarter turn about +z puts the sine, 1, in element 1, so (1,0,0)
  // becomes (0,1,0).
  const float s = std::sin(*pAngle);
  const float t = 1.0f - c;
  // The diagonal in the form (1 - x x) c + x x keeps an exact 1 on the rotation axis.
  // clang-format off
  const float r[16] = {
      (1.0f - x * x) * c + x * x, x * y * t + z * s,          x * z * t - y * s,          0.0f,
      x * y * t - z * s,          (1.0f - y * y) * c + y * y, y * z * t + x * s,          0.0f,
      x * z * t + y * s,          y * z * t - x * s,          (1.0f - z * z) * c + z * z, 0.0f,
      0.0f,                       0.0f,                       0.0f,                       1.0f,
  };
  // clang-format on
  std::memcpy(pOut, r, sizeof(r));
  return pOut;
}

float* GPUMath_MatrixRotationEuler(float* pOut, float yaw, float pitch, float roll) {
  if (pOut == nullptr) return pOut;
  static constexpr float kAxisX[3] = {1, 0, 0};
  static constexpr float kAxisY[3] = {0, 1, 0};
  static constexpr float kAxisZ[3] = {0, 0, 1};
  float rz[16], rx[16], ry[16];
  GPUMath_MatrixRotationAxis(rz, kAxisZ, &roll);
  GPUMath_MatrixRotationAxis(rx, kAxisX, &pitch);
  GPUMath_MatrixRotationAxis(ry, kAxisY, &yaw);
  // The product order makes a row vector roll about z first, then pitch about x, then yaw about y.
  // GPUMath_MatrixToEulerAngles relies on exactly this order.
  GPUMath_MatrixMultiply(rz, rz, rx);
  return GPUMath_MatrixMultiply(pOut, rz, ry);
}

void GPUMath_MatrixToEulerAngles(const float* pM, float* pYaw, float* pPitch, float* pRoll) {
  if (pM == nullptr) return;
  // In the roll, pitch, yaw product, elements 8 and 10 are the sine and cosine of yaw, both times
  // cos(pitch), which cancels in the arctangent; elements 1 and 5 do the same for roll. Element 9
  // is -sin(pitch), so the matrix must be a rotation without scale.
  float yaw = std::atan2(pM[8], pM[10]);
  const float pitch = std::asin(-pM[9]);
  float roll = std::atan2(pM[1], pM[5]);
  // At a right-angle pitch the single-precision cosine is a tiny value whose sign flips both
  // arctangents to the opposite quadrant; turning them back by half a turn recovers the angles.
  if (std::fabs(std::cos(pitch)) < 1e-6f) {
    roll += pM[1] > 0.0f ? kPi : -kPi;
    yaw += pM[8] > 0.0f ? kPi : -kPi;
  }
  Put(pYaw, yaw);
  Put(pPitch, pitch);
  Put(pRoll, roll);
}

float* GPUMath_MatrixFlipZ(float* pOut, const float* pA) {
  if (AnyNull(pOut, pA)) return pOut;
  std::memmove(pOut, pA, 16 * sizeof(float));
  // Negates the third column and the third row, the same as mirroring z before and after the
  // matrix. Element 10 belongs to both and keeps its sign, which is why it is not listed; applying
  // the function twice restores the input.
  for (int i : {2, 6, 14, 8, 9, 11}) pOut[i] = -pOut[i];
  return pOut;
}

float* GPUMath_MatrixLookAt(float* pOut, bool bLeftHanded, const float* pEye3, const float* pTarget3,
                            const float* pUp3) {
  if (AnyNull(pOut, pEye3, pTarget3, pUp3)) return pOut;
  float x[3], y[3], z[3];
  // The axes become columns because the inverse of a rotation is its transpose, and the last row
  // moves the eye to the origin. For eye (0,0,-5) looking at the origin, left-handed, element 14
  // is 5, so the target lands at z = 5.
  CameraAxes(x, y, z, bLeftHanded, pEye3, pTarget3, pUp3);
  // clang-format off
  const float r[16] = {
      x[0],             y[0],             z[0],             0.0f,
      x[1],             y[1],             z[1],             0.0f,
      x[2],             y[2],             z[2],             0.0f,
      -Dot3(x, pEye3),  -Dot3(y, pEye3),  -Dot3(z, pEye3),  1.0f,
  };
  // clang-format on
  std::memcpy(pOut, r, sizeof(r));
  return pOut;
}

float* GPUMath_MatrixCameraWorld(float* pOut, bool bLeftHanded, const float* pEye3, const float* pTarget3,
                                 const float* pUp3) {
  if (AnyNull(pOut, pEye3, pTarget3, pUp3)) return pOut;
  float x[3], y[3], z[3];
  // Axes as rows and the eye as translation give the inverse of GPUMath_MatrixLookAt for the same
  // arguments, without a general inversion.
  CameraAxes(x, y, z, bLeftHanded, pEye3, pTarget3, pUp3);
  // clang-format off
  const float r[16] = {
      x[0],     x[1],     x[2],     0.0f,
      y[0],     y[1],     y[2],     0.0f,
      z[0],     z[1],     z[2],     0.0f,
      pEye3[0], pEye3[1], pEye3[2], 1.0f,
  };
  // clang-format on
  std::memcpy(pOut, r, sizeof(r));
  return pOut;
}

// ---------------------------------------------------------------------------------------------------
// Projections

float* GPUMath_MatrixPerspectiveOffCenter(float* pOut, bool bMinusOneToOne, bool bLeftHanded, float left, float right,
                                          float bottom, float top, float zNear, float zFar) {
  if (pOut == nullptr) return pOut;
  const float s = bLeftHanded ? 1.0f : -1.0f;
  float r[16] = {};
  // Opposite edges must differ, as must zNear and zFar, since their differences are divisors; zFar
  // must also be finite.
  r[0] = 2.0f * zNear / (right - left);
  r[5] = 2.0f * zNear / (top - bottom);
  r[8] = s * (left + right) / (left - right);
  r[9] = s * (bottom + top) / (bottom - top);
  // Makes the output w equal to s * z, the positive distance in front of the camera for either
  // handedness.
  r[11] = s;
  // After the divide by w, near and far map to -1 and 1 here and to 0 and 1 in the other branch.
  // With near 1 and far 5, distance 5 gives (1.5 * 5 - 2.5) / 5 = 1, and distance 1 gives 1.5 -
  // 2.5 = -1.
  if (bMinusOneToOne) {
    r[10] = s * (zNear + zFar) / (zFar - zNear);
    r[14] = -2.0f * zFar * zNear / (zFar - zNear);
  } else {
    r[10] = s * zFar / (zFar - zNear);
    r[14] = -zFar * zNear / (zFar - zNear);
  }
  std::memcpy(pOut, r, sizeof(r));
  return pOut;
}

float* GPUMath_MatrixPerspectiveFov(float* pOut, bool bMinusOneToOne, bool bLeftHanded, float fovY, float aspect,
                                    float zNear, float zFar) {
  // Half the window height on the near plane, with fovY the full vertical angle in radians. At 90
  // degrees, near 1 and aspect 2, the window runs from -2 to 2 across and from -1 to 1 up.
  const float h = std::tan(fovY / 2.0f) * zNear;
  const float w = h * aspect;
  return GPUMath_MatrixPerspectiveOffCenter(pOut, bMinusOneToOne, bLeftHanded, -w, w, -h, h, zNear, zFar);
}

float* GPUMath_MatrixPerspectiveFovOffset(float* pOut, bool bMinusOneToOne, bool bLeftHanded, float fovY, float aspect,
                                          float zNear, float zFar, float width, float height, float offsetX,
                                          float offsetY) {
  const float h = std::tan(fovY / 2.0f) * zNear;
  const float w = h * aspect;
  // The offset is in the units of width, so an offset of the full width moves the window by its
  // whole extent 2 * w. Moving the window right moves the image left, opposite to
  // GPUMath_OffsetProjectionMatrix for the same sign.
  const float dx = 2.0f * w * offsetX / width;
  const float dy = 2.0f * h * offsetY / height;
  return GPUMath_MatrixPerspectiveOffCenter(pOut, bMinusOneToOne, bLeftHanded, dx - w, dx + w, dy - h, dy + h, zNear,
                                            zFar);
}

float* GPUMath_OffsetProjectionMatrix(float* pOut, const float* pSource, bool bKeepYSign, float width, float height,
                                      float offsetX, float offsetY) {
  if (AnyNull(pOut, pSource)) return pOut;
  std::memmove(pOut, pSource, 16 * sizeof(float));
  const float s = pOut[11] > 0.0f ? 1.0f : -1.0f;
  // Without bKeepYSign the vertical offset is negated, for offsets that count downward while
  // projected y points up.
  const float k = bKeepYSign ? 1.0f : -1.0f;
  // View z multiplies this element and the divide by w = s * z cancels s, so the image shifts by 2
  // * offsetX / width at every depth. An offset of 1 at width 1920 is 1/960 of a half screen.
  pOut[8] += s * 2.0f * offsetX / width;
  pOut[9] += k * s * 2.0f * offsetY / height;
  return pOut;
}

float* GPUMath_ProjectionFlipHandedness(float* pOut, const float* pSourceZeroToOne) {
  if (AnyNull(pOut, pSourceZeroToOne)) return pOut;
  // The source is read completely before pOut is written, so both may be the same matrix.
  const Frustum f = ReadFrustum(pSourceZeroToOne, false);
  return GPUMath_MatrixPerspectiveOffCenter(pOut, false, !f.leftHanded, f.left, f.right, f.bottom, f.top, f.zNear,
                                            f.zFar);
}

float* GPUMath_ProjectionToMinusOneToOne(float* pOut, const float* pSourceZeroToOne, bool bForceRightHanded) {
  if (AnyNull(pOut, pSourceZeroToOne)) return pOut;
  const Frustum f = ReadFrustum(pSourceZeroToOne, false);
  // Forcing makes the result right-handed whatever the source is; otherwise the handedness is
  // kept. Only the depth mapping and that sign change, as the frustum itself is passed on.
  return GPUMath_MatrixPerspectiveOffCenter(pOut, true, f.leftHanded && !bForceRightHanded, f.left, f.right, f.bottom,
                                            f.top, f.zNear, f.zFar);
}

float* GPUMath_ProjectionToZeroToOne(float* pOut, const float* pSourceMinusOneToOne, bool bForceLeftHanded) {
  if (AnyNull(pOut, pSourceMinusOneToOne)) return pOut;
  const Frustum f = ReadFrustum(pSourceMinusOneToOne, true);
  // The counterpart of GPUMath_ProjectionToMinusOneToOne, except that forcing here selects the
  // left-handed form.
  return GPUMath_MatrixPerspectiveOffCenter(pOut, false, bForceLeftHanded || f.leftHanded, f.left, f.right, f.bottom,
                                            f.top, f.zNear, f.zFar);
}

void GPUMath_DecomposePerspectiveMatrix(const float* pM, bool bMinusOneToOne, bool* pbLeftHanded, float* pLeft,
                                        float* pRight, float* pBottom, float* pTop, float* pNear, float* pFar,
                                        float* pTanHalfFovX, float* pTanHalfFovY, float* pFovX, float* pFovY,
                                        float* pAspect, float* pWidth, float* pHeight) {
  if (pM == nullptr) return;
  const Frustum f = ReadFrustum(pM, bMinusOneToOne);
  Put(pbLeftHanded, f.leftHanded);
  Put(pLeft, f.left);
  Put(pRight, f.right);
  Put(pBottom, f.bottom);
  Put(pTop, f.top);
  Put(pNear, f.zNear);
  Put(pFar, f.zFar);
  Put(pTanHalfFovX, 1.0f / pM[0]);
  Put(pTanHalfFovY, 1.0f / pM[5]);
  // Exact only for a centred frustum, because 1 / pM[0] is half the width over the near distance.
  // With left -1, right 3 and near 1 it is 2, giving about 126.9 degrees, while the edges really
  // span about 116.6.
  Put(pFovX, 2.0f * std::atan(1.0f / pM[0]));
  Put(pFovY, 2.0f * std::atan(1.0f / pM[5]));
  Put(pAspect, pM[5] / pM[0]);
  Put(pWidth, f.width);
  Put(pHeight, f.height);
}

void GPUMath_GetProjectionParameters(const float* pM, bool bMinusOneToOne, float* pNear, float* pFar,
                                     float* pTanHalfFovX, float* pTanHalfFovY, float* pCentreX, float* pCentreY) {
  if (pM == nullptr) return;
  const Frustum f = ReadFrustum(pM, bMinusOneToOne);
  Put(pNear, f.zNear);
  Put(pFar, f.zFar);
  Put(pTanHalfFovX, 1.0f / pM[0]);
  Put(pTanHalfFovY, 1.0f / pM[5]);
  // The window's centre in units of its half width, 0 when symmetric. Left -1 and right 3 give 2 /
  // 4 = 0.5.
  Put(pCentreX, (f.left + f.right) / f.width);
  Put(pCentreY, (f.bottom + f.top) / f.height);
}

float GPUMath_GetPerspectiveNearFarFov(const float* pM, bool bMinusOneToOne, float* pNear, float* pFar, float* pFovY) {
  // A null matrix returns 0 and leaves the outputs unwritten; otherwise the angle is returned in
  // radians even when every output pointer is null.
  if (pM == nullptr) return 0.0f;
  const Frustum f = ReadFrustum(pM, bMinusOneToOne);
  const float fovY = 2.0f * std::atan(1.0f / pM[5]);
  Put(pNear, f.zNear);
  Put(pFar, f.zFar);
  Put(pFovY, fovY);
  return fovY;
}

float GPUMath_GetPerspectiveNearFarFovZeroToOne(const float* pM, float* pNear, float* pFar, float* pFovY) {
  return GPUMath_GetPerspectiveNearFarFov(pM, false, pNear, pFar, pFovY);
}

float GPUMath_GetPerspectiveNearFarFovMinusOneToOne(const float* pM, float* pNear, float* pFar, float* pFovY) {
  return GPUMath_GetPerspectiveNearFarFov(pM, true, pNear, pFar, pFovY);
}

float GPUMath_GetProjectionTanHalfFov(const float* pM, float* pTanHalfFovX, float* pTanHalfFovY) {
  if (pM == nullptr) return 1.0f;
  Put(pTanHalfFovX, 1.0f / pM[0]);
  Put(pTanHalfFovY, 1.0f / pM[5]);
  // The horizontal tangent is returned only when its pointer is given; with a null pTanHalfFovX
  // the answer is 1 whatever the matrix.
  return pTanHalfFovX != nullptr ? *pTanHalfFovX : 1.0f;
}

// ---------------------------------------------------------------------------------------------------
// Scalars

int32_t GPUMath_RoundToPowerOfTwo(int32_t value, bool bUpward, int32_t bitCount) {
  // 2^31 already exceeds every value, so more bits change nothing.
  const int32_t count = bitCount < 32 ? bitCount : 32;
  // The candidates are 1 up to 2^(bitCount - 1), tried in rising order. For 100 the first larger
  // one is 128, so upward gives 128 and downward 64; a value of 0 or less stops at 1 and gives 1
  // or 0.
  for (int32_t i = 0; i < count; ++i) {
    // 64 bits, because 2^31 does not fit a signed 32-bit integer.
    const int64_t p = int64_t{1} << i;
    if (p == value) return value;
    if (p > value) {
      const int64_t result = bUpward ? p : p / 2;
      // 2^31 upward is the one power that the signed result cannot hold.
      return result <= INT32_MAX ? static_cast<int32_t>(result) : 0;
    }
  }
  // Reached when the value exceeds the largest candidate, such as 9 with a bitCount of 4, or when
  // bitCount is not positive.
  return 0;
}

float GPUMath_FresnelReflectance(float cosine, float index) {
  const float k = std::fabs(cosine);
  // Total internal reflection, possible only for a relative index below 1. It has to be settled
  // first, since beyond the critical angle the square root below would get a negative argument.
  if (index < 1.0f && std::sin(std::acos(k)) / index >= 1.0f) return 1.0f;
  // Equal media reflect nothing; returning here also avoids 0 / 0 at a cosine of 0.
  if (index == 1.0f) return 0.0f;
  const float g = std::sqrt(index * index - 1.0f + k * k);
  const float a = (g - k) / (g + k);
  const float b = ((g + k) * k - 1.0f) / ((g - k) * k + 1.0f);
  // The Fresnel term for unpolarized light. At cosine 1 and index 1.5, g is 1.5, a is 0.2 and b is
  // 1, so the result is 0.5 * 0.04 * 2 = 0.04.
  return 0.5f * a * a * (1.0f + b * b);
}

float GetFocalLengthFromFieldOfView(const float* pFov, const float* pSize, const float* pDistance) {
  if (AnyNull(pFov, pSize, pDistance)) return 0.0f;
  const float t = std::tan(*pFov / 2.0f);
  const float d = *pDistance;
  // A distance of 0 or less stands for focus at infinity, where the focal length equals the image
  // distance: size 24 at 90 degrees gives 12.
  if (d <= 0.0f) return *pSize / (2.0f * t);
  // The thin-lens equation solved for the focal length, with the image distance size / (2 * t).
  // Size 24, 90 degrees and distance 12 give 144 / 24 = 6, and growing distances approach the
  // infinity result of 12. Size and distance must share a unit.
  return (*pSize * d / 2.0f) / (t * d + *pSize / 2.0f);
}

}  // namespace PPFX
