// Camera motion blur: the quaternion arithmetic of the camera poses, the three planners (pure CPU,
// so that they run without a device) and the directional blur's passes.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUTextureUtilMotion.cpp"
#include <algorithm>
#include <cmath>
#include <cstring>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceTexture.h"
#include "GPUMath.h"
#include "GPUMathKernels.h"
#include "GPUPostEffect.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "GPUTextureUtilArguments.h"

namespace PPFX {

// ---- Quaternions and rigid matrices ----

float* GPUTexUtil_QuaternionFromMatrix(float* q, const float* m) {
  const float m00 = m[0], m01 = m[1], m02 = m[2];
  const float m10 = m[4], m11 = m[5], m12 = m[6];
  const float m20 = m[8], m21 = m[9], m22 = m[10];
  const float t = m00 + m11 + m22 + 1.0f;
  if (t >= 1.0f) {
    const float s = 0.5f / std::sqrt(t);
    q[0] = (m12 - m21) * s;
    q[1] = (m20 - m02) * s;
    q[2] = (m01 - m10) * s;
    q[3] = 0.25f / s;
  } else if (m00 > m11 && m00 > m22) {
    const float f = std::sqrt(m00 - m11 - m22 + 1.0f);
    const float h = 0.5f / f;
    q[0] = f / 2.0f;
    q[1] = (m10 + m01) * h;
    q[2] = (m20 + m02) * h;
    q[3] = (m12 - m21) * h;
  } else if (m11 >= m22) {
    const float f = std::sqrt(m11 - m00 - m22 + 1.0f);
    const float h = 0.5f / f;
    q[0] = (m10 + m01) * h;
    q[1] = f / 2.0f;
    q[2] = (m21 + m12) * h;
    q[3] = (m20 - m02) * h;
  } else {
    const float f = std::sqrt(m22 - m00 - m11 + 1.0f);
    const float h = 0.5f / f;
    q[0] = (m20 + m02) * h;
    q[1] = (m21 + m12) * h;
    q[2] = f / 2.0f;
    q[3] = (m01 - m10) * h;
  }
  return q;
}

float* GPUTexUtil_MatrixFromQuaternion(float* out, const float* q) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  const float m[16] = {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w), 0.0f,
                       2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w), 0.0f,
                       2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y), 0.0f,
                       0.0f, 0.0f, 0.0f, 1.0f};
  std::memcpy(out, m, sizeof(m));
  return out;
}

float* GPUTexUtil_QuaternionNormalize(float* out, const float* q) {
  const float l2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  if (l2 == 0.0f || l2 == 1.0f) {
    std::memmove(out, q, 4 * sizeof(float));
    return out;
  }
  const float r = 1.0f / std::sqrt(l2);
  for (int i = 0; i < 4; ++i) out[i] = q[i] * r;
  return out;
}

float* GPUTexUtil_QuaternionSlerp(float* out, const float* p4, const float* q4, float t) {
  float p[4], q[4];
  GPUTexUtil_QuaternionNormalize(p, p4);
  GPUTexUtil_QuaternionNormalize(q, q4);
  float d = p[0] * q[0] + p[1] * q[1] + p[2] * q[2] + p[3] * q[3];
  if (d < 0.0f) {
    for (float& v : q) v = -v;
    d = -d;
  }
  const float m = std::min(d, 1.0f);
  if (p[0] == q[0] && p[1] == q[1] && p[2] == q[2] && p[3] == q[3]) {
    std::memcpy(out, p, sizeof(p));
    return out;
  }
  // Near-parallel rotations make sin(theta) vanish; the linear blend is exact enough there.
  constexpr float kParallel = 4.0f * 1.1920929e-07f;
  float r[4];
  if (1.0f - m >= kParallel) {
    const float theta = std::acos(m);
    const float s = std::sin(theta);
    const float a = std::sin((1.0f - t) * theta) / s, b = std::sin(t * theta) / s;
    for (int i = 0; i < 4; ++i) r[i] = p[i] * a + q[i] * b;
  } else {
    for (int i = 0; i < 4; ++i) r[i] = p[i] + (q[i] - p[i]) * t;
    GPUTexUtil_QuaternionNormalize(r, r);
  }
  std::memcpy(out, r, sizeof(r));
  return out;
}

float* GPUTexUtil_MatrixRigidInverse(float* out, const float* m) {
  float r[16];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r[4 * i + j] = m[4 * j + i];
    r[4 * i + 3] = 0.0f;
  }
  for (int j = 0; j < 3; ++j) r[12 + j] = -(m[12] * m[4 * j] + m[13] * m[4 * j + 1] + m[14] * m[4 * j + 2]);
  r[15] = 1.0f;
  std::memcpy(out, r, sizeof(r));
  return out;
}

bool GPUTexUtil_IsSignedFloatFormat(DXGI_FORMAT format) {
  // The depth formats, R11G11B10 and the shared-exponent format are read as float but carry no
  // sign: a velocity stored in them must be offset.
  switch (static_cast<uint32_t>(format)) {
    case 0:
    case 20:
    case 26:
    case 40:
    case 45:
    case 55:
    case 67:
      return false;
    default:
      return IsFormatFloat(format);
  }
}

float* GPUTexUtil_AccumulateProbePath(float* path2, const float* positions18) {
  float a[2] = {0.0f, 0.0f};
  for (int j = 1; j <= 8; ++j) {
    const float dx = positions18[2 * j] - positions18[2 * j - 2];
    const float dy = positions18[2 * j + 1] - positions18[2 * j - 1];
    if (dx == 0.0f && dy == 0.0f && j >= 2) {
      // A probe that stopped still counts as moving at its average pace.
      const float stretch = static_cast<float>(j) / static_cast<float>(j - 1);
      a[0] *= stretch;
      a[1] *= stretch;
    } else {
      a[0] += std::fabs(dx);
      a[1] += std::fabs(dy);
    }
  }
  path2[0] = a[0];
  path2[1] = a[1];
  return path2;
}

// ---- Planning ----

namespace {

constexpr uint32_t kRotatePerspectiveRows = 8;
constexpr uint32_t kVelocityRows = 8;
constexpr uint32_t kMadRows = 32;

// The directional blur's source during its draw.
constexpr int32_t kSamplerDirectional = 4;

// The cameras and projections a plan reads: all given, every entry finite.
bool MatricesSound(std::initializer_list<const float*> matrices) {
  return std::all_of(matrices.begin(), matrices.end(), [](const float* m) { return m != nullptr && AllFinite(m, 16); });
}

// A plan that refuses plans no pass and no tap (a plan of no motion keeps its taps), so that a
// pass drawing it refuses rather than copying its source as if nothing moved.
void PlanNothing(int32_t* taps, int32_t* passes, int32_t* lastTaps) {
  if (taps != nullptr) *taps = 0;
  if (passes != nullptr) *passes = 0;
  if (lastTaps != nullptr) *lastTaps = 0;
}

bool PoseFinite(const MBCAMERAPOSE& pose) {
  return AllFinite(pose.afRotation, 4) && AllFinite(pose.afPosition, 3) &&
         AllFinite({pose.fLeft, pose.fRight, pose.fBottom, pose.fTop, pose.fNear, pose.fFar});
}

// Rows 0-2 with unit xyz (their w kept), row 3 kept.
void NormalizeCamera(float* out, const float* m) {
  std::memcpy(out, m, 16 * sizeof(float));
  for (int r = 0; r < 3; ++r) GPUMath_Vec3Normalize(out + 4 * r, m + 4 * r);
}

// The 3 x 3 part alone (no translation, 1 in the corner).
void RotationPart(float* out, const float* m) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out[4 * r + c] = (r < 3 && c < 3) ? m[4 * r + c] : (r == c ? 1.0f : 0.0f);
  }
}

void Frustum(MBCAMERAPOSE* pose, const float* projection) {
  GPUMath_DecomposePerspectiveMatrix(projection, false, nullptr, &pose->fLeft, &pose->fRight, &pose->fBottom,
                                     &pose->fTop, &pose->fNear, &pose->fFar, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
}

// The pose at t between a and b: slerped rotation, linear position and frustum.
MBCAMERAPOSE Interpolate(const MBCAMERAPOSE& a, const MBCAMERAPOSE& b, float t) {
  MBCAMERAPOSE r;
  GPUTexUtil_QuaternionSlerp(r.afRotation, a.afRotation, b.afRotation, t);
  for (int i = 0; i < 3; ++i) r.afPosition[i] = a.afPosition[i] + (b.afPosition[i] - a.afPosition[i]) * t;
  const float* fa = &a.fLeft;
  const float* fb = &b.fLeft;
  float* fr = &r.fLeft;
  for (int i = 0; i < 6; ++i) fr[i] = fa[i] + (fb[i] - fa[i]) * t;
  return r;
}

// view x projection of a pose: the rigid inverse of its rotation and position, then its frustum.
void PoseViewProjection(float* out, const MBCAMERAPOSE& pose) {
  float world[16];
  GPUTexUtil_MatrixFromQuaternion(world, pose.afRotation);
  std::memcpy(world + 12, pose.afPosition, 3 * sizeof(float));
  float view[16], projection[16];
  GPUTexUtil_MatrixRigidInverse(view, world);
  GPUMath_MatrixPerspectiveOffCenter(projection, false, true, pose.fLeft, pose.fRight, pose.fBottom, pose.fTop,
                                     pose.fNear, pose.fFar);
  GPUMath_MatrixMultiply(out, view, projection);
}

// K = inverse(PA) x (A's normalised rotation).
void BaseMatrix(float* out, const float* normalizedA, const float* projectionA) {
  // A singular projection leaves the identity in place of its inverse.
  float inverse[16];
  for (int i = 0; i < 16; ++i) inverse[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  GPUMath_MatrixInverse(inverse, projectionA);
  float rotation[16];
  RotationPart(rotation, normalizedA);
  GPUMath_MatrixMultiply(out, inverse, rotation);
}

uint32_t TableEntry(const TechRow* table, uint32_t rows, int32_t n, uint32_t m) {
  if (n < 1 || static_cast<uint32_t>(n) > rows || m >= TEXSHADERSET_PAIRS) return 0;
  return table[n - 1][m];
}

// The starting tap count of the walks: the limit, or `fallback` when it is below 2, held to the
// rows the tables have.
int32_t StartTaps(int32_t limit, int32_t fallback, int32_t rows) {
  return std::min(limit < 2 ? fallback : limit, rows);
}

}  // namespace

float* CTextureUtil::CalcCameraMotionBlurVector(float* out2, const float* cameraA, const float* cameraB,
                                                const float* projection, float amount, float maxLength) {
  if (out2 == nullptr || !MatricesSound({cameraA, cameraB, projection}) || !AllFinite({amount, maxLength})) {
    return nullptr;
  }
  float a[16], b[16], rt[16];
  NormalizeCamera(a, cameraA);
  NormalizeCamera(b, cameraB);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) rt[4 * r + c] = (r < 3 && c < 3) ? a[4 * c + r] : (r == c ? 1.0f : 0.0f);
  }
  // B's position is taken relative to A's: a camera that does not move has no motion to blur,
  // wherever it stands.
  for (int i = 0; i < 3; ++i) b[12 + i] -= a[12 + i];
  float m[16];
  GPUMath_MatrixMultiply(m, b, rt);
  GPUMath_MatrixMultiply(m, m, projection);
  const float forward[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  float v[4];
  GPUMath_Vec4Transform(v, forward, m);
  const float x = v[0] / v[3], y = v[1] / v[3];
  float tx = 1.0f, ty = 1.0f;
  GPUMath_GetProjectionTanHalfFov(projection, &tx, &ty);
  const float s = std::sqrt((x * tx) * (x * tx) + (y * ty) * (y * ty));
  const float k = s > 0.0f ? std::atan(s) / s : 1.0f;
  const float aspect = tx / ty;
  float q[2] = {k * amount * x * aspect, k * amount * y};
  const float length = std::sqrt(q[0] * q[0] + q[1] * q[1]);
  if (2.0f * maxLength > 0.0f && length > 2.0f * maxLength) {
    const float f = 2.0f * maxLength / length;
    q[0] *= f;
    q[1] *= f;
  }
  const float out[2] = {-0.5f * q[0] / aspect, 0.5f * q[1]};
  // A camera B that looks away from A's forward point (w = 0) or a singular projection has no
  // vector on the screen.
  if (!AllFinite(out, 2)) return nullptr;
  out2[0] = out[0];
  out2[1] = out[1];
  return out2;
}

void CTextureUtil::PlanMotionBlurDirectional(const CRenderTexture* renderTexture, const float* vector2,
                                             int32_t maxPasses, float minStep, uint32_t m, int32_t* taps,
                                             int32_t* passes, int32_t* lastTaps, float* step2) const {
  if (renderTexture == nullptr || vector2 == nullptr || !AllFinite(vector2, 2) || !std::isfinite(minStep)) {
    PlanNothing(taps, passes, lastTaps);
    return;
  }
  const float w = static_cast<float>(renderTexture->GetViewportWidth());
  const float h = static_cast<float>(renderTexture->GetViewportHeight());
  const float d[2] = {w * -vector2[0], h * -vector2[1]};
  const float length = std::sqrt(d[0] * d[0] + d[1] * d[1]);
  if (!std::isfinite(length)) {
    PlanNothing(taps, passes, lastTaps);
    return;
  }
  int32_t n = StartTaps(m_nMotionBlurSampleLimit, 4, static_cast<int32_t>(kMadRows));
  while (n > 1 && TableEntry(m_shaderSet.tech_MadT1_Sn, kMadRows, n, m) == 0) --n;
  int count = 0, last = 0;
  float scale = 0.0f;
  GPUMath_SplitBlurIntoPasses(length, n, 0, maxPasses, minStep, &count, &last, &scale);
  if (taps != nullptr) *taps = n;
  if (passes != nullptr) *passes = count;
  if (lastTaps != nullptr) *lastTaps = last;
  if (step2 != nullptr) {
    // A zero vector plans no pass; its step is zero rather than 0/0.
    const float f = length > 0.0f ? scale / length : 0.0f;
    step2[0] = f * d[0];
    step2[1] = f * d[1];
  }
}

void CTextureUtil::CalcMotionBlurDirectional(const CRenderTexture* renderTexture, const float* cameraA,
                                             const float* cameraB, const float* projection, float amount,
                                             float maxLength, int32_t maxPasses, float minStep, uint32_t m,
                                             int32_t* taps, int32_t* passes, int32_t* lastTaps, float* vector2,
                                             float* step2) const {
  float v[2];
  if (CalcCameraMotionBlurVector(v, cameraA, cameraB, projection, amount, maxLength) == nullptr) {
    PlanNothing(taps, passes, lastTaps);
    return;
  }
  int32_t counts[3] = {0, 0, 0};
  float step[2] = {0.0f, 0.0f};
  PlanMotionBlurDirectional(renderTexture, v, maxPasses, minStep, m, &counts[0], &counts[1], &counts[2], step);
  if (taps != nullptr) *taps = counts[0];
  if (passes != nullptr) *passes = counts[1];
  if (lastTaps != nullptr) *lastTaps = counts[2];
  // A refused plan leaves the vector and the step as they were.
  if (counts[0] == 0) return;
  if (vector2 != nullptr) std::memcpy(vector2, v, sizeof(v));
  if (step2 != nullptr) std::memcpy(step2, step, sizeof(step));
}

void CTextureUtil::CalcMotionBlurCameraRotatePerspective(
    const CRenderTexture* renderTexture, const float* cameraA, const float* cameraB, const float* projectionA,
    const float* projectionB, const float* falloff2, float amount, float maxLength, int32_t maxPasses, float minStep,
    uint32_t m, int32_t* taps, int32_t* passes, int32_t* lastTaps, float* length, float* stepScale,
    MBCAMERAPOSE* startPose, MBCAMERAPOSE* endPose) const {
  if (renderTexture == nullptr || !MatricesSound({cameraA, cameraB, projectionA, projectionB}) ||
      !AllFinite(falloff2, 2) || !AllFinite({amount, maxLength, minStep})) {
    PlanNothing(taps, passes, lastTaps);
    return;
  }
  const bool falloff = falloff2 != nullptr && falloff2[0] != 0.0f;
  float a[16], b[16];
  NormalizeCamera(a, cameraA);
  NormalizeCamera(b, cameraB);
  MBCAMERAPOSE start{}, target{};
  GPUTexUtil_QuaternionFromMatrix(start.afRotation, a);
  GPUTexUtil_QuaternionFromMatrix(target.afRotation, b);
  // This mode only turns the view and morphs the frustum; it never translates.
  Frustum(&start, projectionA);
  Frustum(&target, projectionB);
  float tx = 1.0f, ty = 1.0f;
  GPUMath_GetProjectionTanHalfFov(projectionA, &tx, &ty);
  const float r = tx / ty;
  float k[16];
  BaseMatrix(k, a, projectionA);

  // The probes in clip space at the depth u = 2nf / (n + f) of the first projection.
  const float u = 2.0f * start.fNear * start.fFar / (start.fNear + start.fFar);
  float probes[17][4];
  probes[0][0] = probes[0][1] = 0.0f;
  const float rings[4] = {1.0f, 0.5f, 0.375f, 0.25f};
  const float signs[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  for (int g = 0; g < 4; ++g) {
    for (int c = 0; c < 4; ++c) {
      probes[1 + 4 * g + c][0] = signs[c][0] * rings[g];
      probes[1 + 4 * g + c][1] = signs[c][1] * rings[g];
    }
  }
  float positions[17][9][2];
  for (int p = 0; p < 17; ++p) {
    positions[p][0][0] = probes[p][0];
    positions[p][0][1] = probes[p][1];
    probes[p][0] *= u;
    probes[p][1] *= u;
    probes[p][2] = u / 2.0f;
    probes[p][3] = u;
  }
  for (int j = 1; j <= 8; ++j) {
    const MBCAMERAPOSE pose = Interpolate(start, target, static_cast<float>(j) * amount / 8.0f);
    float vp[16], t[16], inverse[16];
    PoseViewProjection(vp, pose);
    GPUMath_MatrixMultiply(t, k, vp);
    for (int i = 0; i < 16; ++i) inverse[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    GPUMath_MatrixInverse(inverse, t);
    for (int p = 0; p < 17; ++p) {
      float q[4];
      GPUMath_Vec4Transform(q, probes[p], inverse);
      const float c = std::max({std::fabs(q[0]), std::fabs(q[1]), q[3]});
      positions[p][j][0] = q[0] / c;
      positions[p][j][1] = q[1] / c;
    }
  }
  float path[17][2];
  for (int p = 0; p < 17; ++p) GPUTexUtil_AccumulateProbePath(path[p], &positions[p][0][0]);
  const float w = static_cast<float>(renderTexture->GetViewportWidth());
  const float h = static_cast<float>(renderTexture->GetViewportHeight());
  float lmax1 = 0.0f, lmax2 = 0.0f;
  for (const auto& a2 : path) {
    lmax1 = std::max(lmax1, std::sqrt(a2[1] * a2[1] + (a2[0] * r) * (a2[0] * r)));
    lmax2 = std::max(lmax2, std::sqrt((a2[1] * h / 2.0f) * (a2[1] * h / 2.0f) + (a2[0] * w / 2.0f) * (a2[0] * w / 2.0f)));
  }
  float g = amount;
  if (2.0f * maxLength > 0.0f && 2.0f * maxLength < lmax1) {
    const float f = 2.0f * maxLength / lmax1;
    lmax2 *= f;
    g *= f;
  }
  const TechRow* sm3 = falloff ? m_shaderSet.tech_MotionBlurCameraRotatePerspectiveFalloff_SM3_T1_Sn
                               : m_shaderSet.tech_MotionBlurCameraRotatePerspective_SM3_T1_Sn;
  const TechRow* plain = falloff ? m_shaderSet.tech_MotionBlurCameraRotatePerspectiveFalloffT1_Sn
                                 : m_shaderSet.tech_MotionBlurCameraRotatePerspectiveT1_Sn;
  int32_t n = StartTaps(m_nMotionBlurSampleLimit, 4, static_cast<int32_t>(kRotatePerspectiveRows));
  while (n > 1 && TableEntry(sm3, kRotatePerspectiveRows, n, m) == 0 &&
         TableEntry(plain, kRotatePerspectiveRows, n, m) == 0) {
    --n;
  }
  int count = 0, last = 0;
  float scale = 0.0f;
  GPUMath_SplitBlurIntoPasses(lmax2, n, 0, maxPasses, minStep, &count, &last, &scale);
  const MBCAMERAPOSE end = Interpolate(start, target, g);
  const float step = lmax2 > 0.0f ? scale / lmax2 : 0.0f;
  // A singular projection or a turn past what a float holds has no poses to follow.
  if (!AllFinite({lmax2, step}) || !PoseFinite(start) || !PoseFinite(end)) {
    PlanNothing(taps, passes, lastTaps);
    return;
  }
  if (taps != nullptr) *taps = n;
  if (passes != nullptr) *passes = count;
  if (lastTaps != nullptr) *lastTaps = last;
  if (length != nullptr) *length = lmax2;
  if (stepScale != nullptr) *stepScale = step;
  if (startPose != nullptr) *startPose = start;
  if (endPose != nullptr) *endPose = end;
}

void CTextureUtil::CalcMotionBlurVelocity(const CRenderTexture* renderTexture, const float* cameraA,
                                          const float* cameraB, const float* projectionA, const float* projectionB,
                                          float fraction, float lengthFactor, bool clamp, int32_t maxPasses,
                                          float minStep, uint32_t m, int32_t* taps, int32_t* passes,
                                          int32_t* lastTaps, float* length, float* rotatePerspectiveLength,
                                          float* stepScale, MBCAMERAPOSE* startPose, MBCAMERAPOSE* endPose) const {
  if (renderTexture == nullptr || !MatricesSound({cameraA, cameraB, projectionA, projectionB}) ||
      !AllFinite({fraction, lengthFactor, minStep})) {
    PlanNothing(taps, passes, lastTaps);
    return;
  }
  // The rotation-only reach of the same motion, uncapped, reported beside the velocity plan. It
  // follows 17 probes through 8 poses, the dearest part of the plan, so it is measured only for a
  // caller that asks for it (the drawing pass does not).
  float rotateLength = 0.0f;
  if (rotatePerspectiveLength != nullptr) {
    CalcMotionBlurCameraRotatePerspective(renderTexture, cameraA, cameraB, projectionA, projectionB, nullptr,
                                          fraction, 0.0f, maxPasses, minStep, m, nullptr, nullptr, nullptr,
                                          &rotateLength, nullptr, nullptr, nullptr);
  }
  float a[16], b[16];
  NormalizeCamera(a, cameraA);
  NormalizeCamera(b, cameraB);
  MBCAMERAPOSE start{}, target{};
  GPUTexUtil_QuaternionFromMatrix(start.afRotation, a);
  GPUTexUtil_QuaternionFromMatrix(target.afRotation, b);
  std::memcpy(start.afPosition, a + 12, 3 * sizeof(float));
  std::memcpy(target.afPosition, b + 12, 3 * sizeof(float));
  Frustum(&start, projectionA);
  Frustum(&target, projectionB);

  const int32_t parity = m_nMotionBlurSampleParity;
  // The limit with its parity, which the largest limits keep without overflowing.
  int32_t n = GetMotionBlurSampleCount(true);
  const int32_t stride = (parity == 1 || parity == 2) ? 2 : 1;
  // Counts past the tables have no technique: the walk starts at the largest count of the same
  // parity the tables hold, where walking down from the limit would arrive.
  const auto rows = static_cast<int32_t>(kVelocityRows);
  if (n > rows) n -= stride * ((n - rows + stride - 1) / stride);
  const auto& tables = m_shaderSet.tech_MotionBlurVelocityT2_Sn[clamp ? 1 : 0];
  // [SM3][DirDepth][Innerscreen]: the only variant the velocity pass draws.
  const TechRow* sm3 = tables[1][2][1];
  const TechRow* plain = tables[0][2][1];
  while (n > 1 && TableEntry(sm3, kVelocityRows, n, m) == 0 && TableEntry(plain, kVelocityRows, n, m) == 0) {
    // An even walk ends at 2: a step below 1 would leave no tap.
    if (n - stride < 1) break;
    n -= stride;
  }
  const float q = static_cast<float>(renderTexture->GetViewportHeight()) * (lengthFactor > 0.0f ? lengthFactor : 1.0f);
  int count = 0, last = 0;
  float scale = 0.0f;
  GPUMath_SplitBlurIntoPasses(q, n, (parity == 1 || parity == 2) ? parity : 0, maxPasses, minStep, &count, &last,
                              &scale);
  const MBCAMERAPOSE end = Interpolate(start, target, fraction);
  if (!AllFinite({q, rotateLength}) || !PoseFinite(start) || !PoseFinite(end)) {
    PlanNothing(taps, passes, lastTaps);
    return;
  }
  if (taps != nullptr) *taps = n;
  if (passes != nullptr) *passes = count;
  if (lastTaps != nullptr) *lastTaps = last;
  if (length != nullptr) *length = q;
  if (rotatePerspectiveLength != nullptr) *rotatePerspectiveLength = rotateLength;
  if (stepScale != nullptr) *stepScale = q > 0.0f ? scale / q : 0.0f;
  if (startPose != nullptr) *startPose = start;
  if (endPose != nullptr) *endPose = end;
}

uint32_t CTextureUtil::GetMotionBlurVelocityTechnique(uint32_t n, bool innerScreen, bool clamp, bool direction,
                                                      bool depth, uint32_t m) const {
  const uint32_t kind = depth ? 2 : (direction ? 1 : 0);
  const auto& tables = m_shaderSet.tech_MotionBlurVelocityT2_Sn[clamp ? 1 : 0];
  const int32_t row = static_cast<int32_t>(std::min(n, kVelocityRows + 1));
  const uint32_t first = TableEntry(tables[1][kind][innerScreen ? 1 : 0], kVelocityRows, row, m);
  return first != 0 ? first : TableEntry(tables[0][kind][innerScreen ? 1 : 0], kVelocityRows, row, m);
}

// ---- Directional blur passes ----

namespace {

void SourceExtent(const CRenderTexture* source, float* u, float* v) {
  *u = static_cast<float>(source->GetViewportWidth()) * source->GetTexelWidth() + source->GetViewportOriginU();
  *v = static_cast<float>(source->GetViewportHeight()) * source->GetTexelHeight() + source->GetViewportOriginV();
}

}  // namespace

HRESULT CTextureUtil::MotionBlurDirectionalPasses(CRenderTexture* source, CRenderTexture* destination,
                                                  CRenderTexture* temporary, const float* vector2, int32_t maxPasses,
                                                  float minStep, uint32_t m, const float* color4, bool reset) {
  if (source == nullptr || destination == nullptr || vector2 == nullptr || source->GetTexture() == nullptr) {
    return E_INVALIDARG;
  }
  int32_t taps = 0, passes = 0, lastTaps = 0;
  float step[2] = {0.0f, 0.0f};
  PlanMotionBlurDirectional(source, vector2, maxPasses, minStep, m, &taps, &passes, &lastTaps, step);
  // A refused plan (a vector or step that is not finite) has no taps; no motion still has some.
  if (taps == 0) return E_INVALIDARG;
  if (passes == 0) {
    if (source == destination) return 0;
    // Nothing to blur: a plain copy of one tap.
    passes = 1;
    lastTaps = 1;
    taps = 1;
    step[0] = step[1] = 0.0f;
  }
  if (passes == 1 && lastTaps == 1) m = 0;
  // Between passes the picture lives in the temporary and in the source itself; without a
  // temporary those passes would read and write one texture.
  if (passes > 1 && (temporary == nullptr || temporary->GetTexture() == nullptr || temporary == source)) {
    return E_INVALIDARG;
  }
  // A pass that would read what it writes (the source as the destination of its last pass, the
  // temporary as either) is refused before anything is bound or set.
  {
    CRenderTexture* reads = source;
    for (int32_t i = 0; i < passes; ++i) {
      CRenderTexture* writes = i == passes - 1 ? destination : (i % 2 == 0 ? temporary : source);
      if (SameTexture(reads->GetTexture(), writes->GetTexture())) return E_INVALIDARG;
      reads = writes;
    }
  }
  if (reset) ResetDeviceStates();
  BindingKeeper keeper(GetDevice());
  const float texelX = source->GetTexelWidth(), texelY = source->GetTexelHeight();
  float u = 0.0f, v = 0.0f;
  SourceExtent(source, &u, &v);
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float offsets[4 * kMadRows];
  float colors[4 * kMadRows];
  CRenderTexture* current = source;
  HRESULT result = 0;
  for (int32_t i = 0; i < passes; ++i) {
    const bool lastPass = i == passes - 1;
    CRenderTexture* target = lastPass ? destination : (i % 2 == 0 ? temporary : source);
    result = target->SetRenderTarget(0, 0, true, 0);
    if (result < 0) break;
    CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
    const int32_t n = std::clamp(lastPass ? lastTaps : taps, 1, static_cast<int32_t>(kMadRows));
    const float* colour = lastPass && color4 != nullptr ? color4 : white;
    for (int32_t k = 0; k < n; ++k) {
      offsets[4 * k] = static_cast<float>(k) * texelX * step[0];
      offsets[4 * k + 1] = static_cast<float>(k) * texelY * step[1];
      offsets[4 * k + 2] = offsets[4 * k + 3] = 0.0f;
      for (int c = 0; c < 4; ++c) colors[4 * k + c] = colour[c] / static_cast<float>(n);
    }
    IGPUTexture* texture = current->GetTexture();
    const int32_t mode = texture->GetSamplerStateMode();
    texture->SetSamplerStateMode(kSamplerDirectional);
    result = DrawRectGPU_MadT1_Sn(0.0f, 0.0f, static_cast<float>(target->GetViewportWidth()),
                                  static_cast<float>(target->GetViewportHeight()), 0.0f, 0.0f, u, v,
                                  static_cast<uint32_t>(n), offsets, colors, texture, m, 0);
    texture->SetSamplerStateMode(mode);
    if (result < 0) break;
    current = target;
    step[0] *= static_cast<float>(taps);
    step[1] *= static_cast<float>(taps);
  }
  return keeper.Settle(result);
}

HRESULT CTextureUtil::MotionBlurDirectional(CRenderTexture* source, CRenderTexture* destination,
                                            CRenderTexture* temporary, const float* cameraA, const float* cameraB,
                                            const float* projection, float amount, float maxLength, int32_t maxPasses,
                                            float minStep, uint32_t m, const float* color4, bool reset) {
  if (cameraA == nullptr || cameraB == nullptr || projection == nullptr) return E_INVALIDARG;
  float v[2];
  if (CalcCameraMotionBlurVector(v, cameraA, cameraB, projection, amount, maxLength) == nullptr) return E_INVALIDARG;
  const HRESULT result = MotionBlurDirectionalPasses(source, destination, temporary, v, maxPasses, minStep, m, color4,
                                                     reset);
  return result < 0 ? result : 0;
}

// ---- Rotate-perspective blur ----

namespace {

constexpr uint32_t kMaxBlurTaps = 8;
constexpr int32_t kSamplerBilinearMirror = 8;
constexpr int32_t kSamplerPointMirror = 9;
constexpr int32_t kSamplerAddressMirror = 2;

// Colours 0..n-1 (1/n each without any) and their sum as entry n.
// The step between two codes of a velocity buffer's channels: 1/255 for bytes, 1/65535 for 16-bit
// channels, 0 for the others. A still camera's velocity is the middle of the range, which such a
// buffer cannot hold: 0.5 lands on the code below or above it by the rounding of the slightest
// reprojection error, and the blur reads the two codes about the middle as no motion.
float VelocityCodeStep(IGPUTexture* velocity) {
  if (velocity == nullptr) return 0.0f;
  switch (velocity->GetDesc().Format) {
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8_TYPELESS:
    case DXGI_FORMAT_R8G8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      return 1.0f / 255.0f;
    case DXGI_FORMAT_R16G16B16A16_TYPELESS:
    case DXGI_FORMAT_R16G16B16A16_UNORM:
    case DXGI_FORMAT_R16G16_TYPELESS:
    case DXGI_FORMAT_R16G16_UNORM:
      return 1.0f / 65535.0f;
    default:
      return 0.0f;
  }
}

// The texel size of a blur's colour source, (1/W, 1/H, 0, 0), for the kernels that decode an
// encoded source's texels before they interpolate them; zeros without a source.
void SourceTexelSize(IGPUTexture* texture, float* out4) {
  out4[0] = out4[1] = out4[2] = out4[3] = 0.0f;
  if (texture == nullptr) return;
  const auto desc = texture->GetDesc();
  if (desc.Width == 0 || desc.Height == 0) return;
  out4[0] = 1.0f / static_cast<float>(desc.Width);
  out4[1] = 1.0f / static_cast<float>(desc.Height);
}

void StageBlurColors(float* out, uint32_t n, const float* colors4) {
  const float even = 1.0f / static_cast<float>(n);
  float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (uint32_t k = 0; k < n; ++k) {
    for (int c = 0; c < 4; ++c) {
      out[4 * k + c] = colors4 != nullptr ? colors4[4 * k + c] : even;
      sum[c] += out[4 * k + c];
    }
  }
  std::memcpy(out + 4 * n, sum, sizeof(sum));
}

}  // namespace

HRESULT CTextureUtil::DrawRectGPU_MotionBlurCameraRotatePerspective(float x, float y, float width, float height,
                                                                    float left, float top, float right, float bottom,
                                                                    uint32_t n, const float* matrices16,
                                                                    const float* falloff2, const float* colors4,
                                                                    IGPUTexture* texture, uint32_t m, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom}) || !AllFinite(falloff2, 2) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (n < 1 || n > kMaxBlurTaps) return E_NOTIMPL;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr || matrices16 == nullptr) return E_INVALIDARG;
  // A matrix whose w column is all zero puts every pixel at w = 0, where the tap's position is a
  // division by zero.
  for (uint32_t j = 0; j < n; ++j) {
    const float* w = matrices16 + 16 * j;
    if (w[3] == 0.0f && w[7] == 0.0f && w[11] == 0.0f && w[15] == 0.0f) return E_INVALIDARG;
  }
  const bool falloff = falloff2 != nullptr && falloff2[0] != 0.0f;
  const TechRow* sm3 = falloff ? m_shaderSet.tech_MotionBlurCameraRotatePerspectiveFalloff_SM3_T1_Sn
                               : m_shaderSet.tech_MotionBlurCameraRotatePerspective_SM3_T1_Sn;
  const TechRow* plain = falloff ? m_shaderSet.tech_MotionBlurCameraRotatePerspectiveFalloffT1_Sn
                                 : m_shaderSet.tech_MotionBlurCameraRotatePerspectiveT1_Sn;
  const int32_t row = static_cast<int32_t>(n);
  uint32_t technique = TableEntry(sm3, kRotatePerspectiveRows, row, m);
  if (technique == 0) technique = TableEntry(plain, kRotatePerspectiveRows, row, m);
  // Selecting handle 0 would draw with whatever technique was current.
  if (technique == 0) return E_NOTIMPL;
  // Each tap's matrix moves a unit position by its gain: one that overflows has no position.
  for (uint32_t j = 0; j < n; ++j) {
    if (!GainDrawable({MatrixGain(matrices16 + 16 * j)})) return E_INVALIDARG;
  }
  if (!TapsDrawable(n, nullptr, colors4)) return E_INVALIDARG;
  effect->SetTechnique(technique);
  effect->SetMatrixArray(ParameterHandle("am44_TransformMatrix"), matrices16, n);
  float colors[4 * (kMaxBlurTaps + 1)];
  StageBlurColors(colors, n, colors4);
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), colors, n + 1);
  // A null texture is bound too, so that the pass reads zero rather than an earlier pass's texture.
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], texture);
  float vectors[12] = {(right - left) / 2.0f, -(bottom - top) / 2.0f, left + (right - left) / 2.0f,
                       top + (bottom - top) / 2.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  SourceTexelSize(texture, vectors + 8);
  if (falloff) {
    const float a = falloff2[0] / 0.99609375f, b = falloff2[1] - 0.00390625f;
    vectors[4] = a;
    vectors[5] = b;
    vectors[6] = 1.0f / a;
    vectors[7] = -b / a;
  }
  effect->SetVectorArray(ParameterHandle("afUVWQ_TexCoordScaleOffset"), vectors, 3);
  const float perspective[4] = {1.0f, 1000.0f, 0.0f, 0.0f};
  effect->SetVector(ParameterHandle("fParam_PerspectiveFactor"), perspective);
  return DrawRect2D_Tex2D1(x, y, width, height, -1.0f, 1.0f, 1.0f, -1.0f, flags);
}

HRESULT CTextureUtil::DrawRectGPU_MotionBlurVelocity(float x, float y, float width, float height, float left,
                                                     float top, float right, float bottom, uint32_t n,
                                                     const float* v4, const float* s2, float e0, float e1, float e2,
                                                     float e3, bool innerScreen, const float* colors4,
                                                     IGPUTexture* velocity, IGPUTexture* color, uint32_t m,
                                                     uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom, e0, e1, e2, e3}) || !AllFinite(v4, 4) ||
      !AllFinite(s2, 2) || !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (n < 1 || n > kMaxBlurTaps) return E_NOTIMPL;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr || v4 == nullptr || s2 == nullptr) return E_INVALIDARG;
  // The velocity is a coded vector image sampled in its own mode: a colour picture read as one
  // moves every tap by its colours.
  if (SameTexture(velocity, color)) return E_INVALIDARG;
  const uint32_t technique = GetMotionBlurVelocityTechnique(n, innerScreen, e1 > 0.0f, true, true, m);
  // Selecting handle 0 would draw with whatever technique was current.
  if (technique == 0) return E_NOTIMPL;
  if (!TapsDrawable(n, nullptr, colors4)) return E_INVALIDARG;
  float offsets[24] = {v4[0],
                             v4[1],
                             v4[2],
                             v4[3],
                             s2[0] * v4[0],
                             s2[1] * v4[1],
                             s2[0] * v4[2],
                             s2[1] * v4[3],
                             s2[0],
                             s2[1],
                             e0,
                             e1,
                             e2,
                             e3,
                             0.0f,
                             0.0f,
                             2.0f / (right - left),
                             2.0f / (bottom - top),
                             -1.0f - 2.0f * left / (right - left),
                             -1.0f - 2.0f * top / (bottom - top)};
  SourceTexelSize(color, offsets + 20);
  offsets[22] = VelocityCodeStep(velocity);
  // The velocity's scale and offset, the texel step and their products move the taps' coordinates.
  if (!WithinReach(offsets, 10)) return E_INVALIDARG;
  effect->SetTechnique(technique);
  float colors[4 * (kMaxBlurTaps + 1)];
  StageBlurColors(colors, n, colors4);
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), colors, n + 1);
  effect->SetVectorArray(ParameterHandle("afRGBA_Offset"), offsets, 6);
  // Null textures are bound too, so that the pass reads zero rather than an earlier pass's textures.
  int32_t mode = 0;
  if (velocity != nullptr) {
    mode = velocity->GetSamplerStateMode();
    velocity->SetSamplerStateMode(kSamplerDirectional);
  }
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], velocity);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[1], color);
  const HRESULT drawn = DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
  ReleasePassTextures(1, 1);
  if (velocity != nullptr) velocity->SetSamplerStateMode(mode);
  return drawn;
}

HRESULT CTextureUtil::MotionBlurCameraRotatePerspective(CRenderTexture* source, CRenderTexture* destination,
                                                        CRenderTexture* temporary, const float* cameraA,
                                                        const float* cameraB, const float* projectionA,
                                                        const float* projectionB, const float* falloff2, float amount,
                                                        float maxLength, int32_t maxPasses, float minStep, uint32_t m,
                                                        const float* color4, bool reset) {
  if (source == nullptr || destination == nullptr || source->GetTexture() == nullptr ||
      destination->GetTexture() == nullptr || cameraA == nullptr || cameraB == nullptr || projectionA == nullptr ||
      projectionB == nullptr) {
    return E_INVALIDARG;
  }
  int32_t taps = 0, passes = 0, lastTaps = 0;
  float length = 0.0f, scale = 0.0f;
  MBCAMERAPOSE start{}, end{};
  CalcMotionBlurCameraRotatePerspective(source, cameraA, cameraB, projectionA, projectionB, falloff2, amount,
                                        maxLength, maxPasses, minStep, m, &taps, &passes, &lastTaps, &length, &scale,
                                        &start, &end);
  if (taps == 0) return E_INVALIDARG;
  if (passes == 0) {
    if (source == destination) return 0;
    passes = 1;
    lastTaps = 1;
    taps = 1;
    scale = 0.0f;
  }
  if (passes == 1 && lastTaps == 1) m = 0;
  if (passes > 1 && (temporary == nullptr || temporary->GetTexture() == nullptr || temporary == source)) {
    return E_INVALIDARG;
  }
  // A pass that would read what it writes (the source as the destination of its last pass, the
  // temporary as either) is refused before anything is bound or set.
  {
    CRenderTexture* reads = source;
    for (int32_t i = 0; i < passes; ++i) {
      CRenderTexture* writes = i == passes - 1 ? destination : (i % 2 == 0 ? temporary : source);
      if (SameTexture(reads->GetTexture(), writes->GetTexture())) return E_INVALIDARG;
      reads = writes;
    }
  }
  if (reset) ResetDeviceStates();
  const bool falloff = falloff2 != nullptr && falloff2[0] != 0.0f;
  CRenderTexture* const textures[3] = {source, destination, temporary};
  int32_t modes[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (textures[i] != nullptr && textures[i]->GetTexture() != nullptr) {
      modes[i] = textures[i]->GetTexture()->GetSamplerStateMode();
    }
  }
  for (CRenderTexture* t : textures) {
    if (t != nullptr && t->GetTexture() != nullptr) {
      t->GetTexture()->SetSamplerStateMode(falloff ? kSamplerPointMirror : kSamplerBilinearMirror);
    }
  }
  BindingKeeper keeper(GetDevice());
  float a[16], k[16];
  NormalizeCamera(a, cameraA);
  BaseMatrix(k, a, projectionA);
  float u = 0.0f, v = 0.0f;
  SourceExtent(source, &u, &v);
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float matrices[16 * kMaxBlurTaps];
  float colors[4 * kMaxBlurTaps];
  CRenderTexture* current = source;
  HRESULT result = 0;
  for (int32_t i = 0; i < passes; ++i) {
    const bool lastPass = i == passes - 1;
    CRenderTexture* target = lastPass ? destination : (i % 2 == 0 ? temporary : source);
    result = target->SetRenderTarget(0, 0, true, 0);
    if (result < 0) break;
    CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
    const int32_t n = std::clamp(lastPass ? lastTaps : taps, 1, static_cast<int32_t>(kMaxBlurTaps));
    const float* colour = lastPass && color4 != nullptr ? color4 : white;
    for (int32_t j = 0; j < n; ++j) {
      const MBCAMERAPOSE pose = Interpolate(start, end, static_cast<float>(j) * scale);
      float vp[16], t[16];
      PoseViewProjection(vp, pose);
      GPUMath_MatrixMultiply(t, k, vp);
      float* inverse = matrices + 16 * j;
      for (int e = 0; e < 16; ++e) inverse[e] = (e % 5 == 0) ? 1.0f : 0.0f;
      GPUMath_MatrixInverse(inverse, t);
      for (int c = 0; c < 4; ++c) colors[4 * j + c] = colour[c] / static_cast<float>(n);
    }
    result = DrawRectGPU_MotionBlurCameraRotatePerspective(
        0.0f, 0.0f, static_cast<float>(target->GetViewportWidth()), static_cast<float>(target->GetViewportHeight()),
        0.0f, 0.0f, u, v, static_cast<uint32_t>(n), matrices, falloff2, colors, current->GetTexture(), m, 0);
    if (result < 0) break;
    current = target;
    scale *= static_cast<float>(taps);
  }
  // A drawn blur leaves its textures in mode 0; a refused one as the caller had them.
  for (int i = 0; i < 3; ++i) {
    if (textures[i] != nullptr && textures[i]->GetTexture() != nullptr) {
      textures[i]->GetTexture()->SetSamplerStateMode(result < 0 ? modes[i] : 0);
    }
  }
  return keeper.Settle(result);
}

// ---- Camera velocity ----

namespace {

constexpr int32_t kVelocityChannels = 5;
constexpr int32_t kVelocityAlternate = 1;
constexpr uint32_t kAllColorTargets = 31;

// Inverse of a matrix, the identity when it has none.
void InverseOrIdentity(float* out, const float* m) {
  for (int i = 0; i < 16; ++i) out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  GPUMath_MatrixInverse(out, m);
}

float SafeReciprocal(float v) { return v != 0.0f ? 1.0f / v : 0.0f; }

// True when the render texture and the view it is sampled through both hold signed floats.
bool HoldsSignedFloats(const CRenderTexture* t) {
  const DXGI_FORMAT format = t->GetDesc().Format;
  const DXGI_FORMAT view = t->GetViewFormat() != DXGI_FORMAT_UNKNOWN ? t->GetViewFormat() : format;
  return GPUTexUtil_IsSignedFloatFormat(format) && GPUTexUtil_IsSignedFloatFormat(view);
}

}  // namespace

uint32_t CTextureUtil::GetMakeCameraVelocityTechnique(int32_t channel, bool falloff, bool overwrite) const {
  if (channel < 0 || channel >= kVelocityChannels) return 0;
  const uint32_t kind = (overwrite ? 2u : 0u) + (falloff ? 1u : 0u);
  return m_shaderSet.tech_MotionBlurMakeCameraVelocity[kind][channel];
}

void CTextureUtil::DrawRectGPU_MakeCameraVelocity(float x, float y, float width, float height, float left, float top,
                                                  float right, float bottom, const float* rect4,
                                                  const MBCAMERAPOSE* pose, const float* matrix16, const float* a2,
                                                  const float* b2, int32_t channel, const float* c2,
                                                  const float* falloff2, IGPUTexture* depth, IGPUTexture* previous,
                                                  uint32_t flags) {
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr || pose == nullptr || matrix16 == nullptr || a2 == nullptr || b2 == nullptr) return;
  if (previous != nullptr && rect4 == nullptr) return;
  // Every value reaches the velocity written: one that is not finite has none to write.
  if (!AllFinite({x, y, width, height, left, top, right, bottom}) || !AllFinite(rect4, 4) || !PoseFinite(*pose) ||
      !AllFinite(matrix16, 16) || !AllFinite(a2, 2) || !AllFinite(b2, 2) || !AllFinite(c2, 2) ||
      !AllFinite(falloff2, 2) || !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom}) ||
      (rect4 != nullptr && !Placeable(GetDevice(), x, y, width, height, {rect4[0], rect4[1], rect4[2], rect4[3]}))) {
    return;
  }
  // The depth and the previous velocity are read where the velocity is written.
  if (ReadsBoundTarget(GetDevice(), {depth, previous})) return;
  const bool falloff = falloff2 != nullptr && falloff2[0] != 0.0f;
  const uint32_t technique = GetMakeCameraVelocityTechnique(channel, falloff, previous != nullptr);
  // Selecting handle 0 would draw with whatever technique was current.
  if (technique == 0) return;
  effect->SetTechnique(technique);
  const float n = pose->fNear, f = pose->fFar;
  const float perspective[4] = {n, f, n * f, f - n};
  effect->SetVector(ParameterHandle("fParam_PerspectiveFactor"), perspective);
  const float vectors[12] = {a2[0],
                             a2[1],
                             b2[0],
                             b2[1],
                             c2 != nullptr ? c2[0] : 0.0f,
                             c2 != nullptr ? c2[1] : 0.0f,
                             falloff ? falloff2[0] / 0.99609375f : 0.0f,
                             falloff ? falloff2[1] - 0.00390625f : 0.0f,
                             SafeReciprocal(a2[0]),
                             SafeReciprocal(a2[1]),
                             SafeReciprocal(b2[0]),
                             -b2[1] * SafeReciprocal(b2[0])};
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), vectors, 3);
  effect->SetMatrixArray(ParameterHandle("am44_TransformMatrix"), matrix16, 1);
  const float cast[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  effect->SetVector(ParameterHandle("fParam_DepthCastScaleOffset"), cast);
  // Bound also when null: a missing depth reads nothing, never what an earlier pass left bound.
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], depth);
  if (previous != nullptr) {
    effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[1], previous);
    DrawRect2D_Tex2D3(x, y, width, height, left, top, right, bottom, -1.0f, 1.0f, 1.0f, -1.0f, rect4[0], rect4[1],
                      rect4[2], rect4[3], flags);
    ReleasePassTextures(1, 1);
  } else {
    DrawRect2D_Tex2D2(x, y, width, height, left, top, right, bottom, -1.0f, 1.0f, 1.0f, -1.0f, flags);
  }
}

HRESULT CTextureUtil::MakeCameraVelocity(CRenderTexture* depthSource, CRenderTexture* destination,
                                         CRenderTexture* application, const float* cameraA, const float* cameraB,
                                         const float* projectionA, const float* previousProjection, int32_t channel,
                                         const float* falloffC2, const float* falloff2, int32_t encoding,
                                         const float* scale2, float scale, bool reset, int32_t* encodingUsed) {
  if (depthSource == nullptr || destination == nullptr || depthSource->GetTexture() == nullptr ||
      destination->GetTexture() == nullptr || cameraA == nullptr || cameraB == nullptr || projectionA == nullptr ||
      previousProjection == nullptr || channel < 0 || channel >= kVelocityChannels ||
      (encoding != 0 && encoding != 1 && encoding != -2)) {
    return E_INVALIDARG;
  }
  if (application != nullptr && (application->GetTexture() == nullptr || scale2 == nullptr)) return E_INVALIDARG;
  if (!MatricesSound({cameraA, cameraB, projectionA, previousProjection}) || !AllFinite(falloffC2, 2) ||
      !AllFinite(falloff2, 2) || !AllFinite(scale2, 2) || !std::isfinite(scale)) {
    return E_INVALIDARG;
  }
  // The pass writes the destination while it reads the depth and the previous velocity.
  if (SameTexture(depthSource->GetTexture(), destination->GetTexture()) ||
      (application != nullptr && SameTexture(application->GetTexture(), destination->GetTexture()))) {
    return E_INVALIDARG;
  }
  const float m = application != nullptr ? scale2[0] : scale;
  const float l = application != nullptr ? scale2[1] : scale;
  // The stored velocity is divided by the scale: a zero scale has no stored form.
  if (m == 0.0f || l == 0.0f || projectionA[0] == 0.0f || projectionA[5] == 0.0f) return E_INVALIDARG;
  const bool falloff = falloff2 != nullptr && falloff2[0] != 0.0f;
  if (GetMakeCameraVelocityTechnique(channel, falloff, application != nullptr) == 0) return E_NOTIMPL;
  if (reset) ResetDeviceStates();

  float a[16], b[16];
  NormalizeCamera(a, cameraA);
  NormalizeCamera(b, cameraB);
  MBCAMERAPOSE start{};
  GPUTexUtil_QuaternionFromMatrix(start.afRotation, a);
  std::memcpy(start.afPosition, a + 12, 3 * sizeof(float));
  Frustum(&start, projectionA);
  if (encoding == -2) encoding = HoldsSignedFloats(destination) ? 0 : 1;

  float inversePA[16], inverseB[16], t0[16], t1[16], t2[16], matrix[16];
  InverseOrIdentity(inversePA, projectionA);
  InverseOrIdentity(inverseB, b);
  GPUMath_MatrixMultiply(t0, inversePA, a);
  GPUMath_MatrixMultiply(t1, t0, inverseB);
  GPUMath_MatrixMultiply(t2, t1, previousProjection);
  InverseOrIdentity(matrix, t2);
  // tx / ty of the tangents of the half fields of view (1/P00, 1/P11).
  const float aspect = projectionA[5] / projectionA[0];
  const float scaleVector[2] = {0.5f / m * aspect, -0.5f / l};
  const float pair[2] = {encoding == 1 ? 0.5f : 1.0f, encoding == 1 ? 0.5f : 0.0f};

  const int32_t alternate = destination->GetCurrentAlternate();
  HRESULT result = destination->SetCurrentAlternate(kVelocityAlternate);
  if (result >= 0) result = destination->SetRenderTarget(0, 0, true, 0);
  if (result >= 0) {
    CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
    float u = 0.0f, v = 0.0f;
    SourceExtent(depthSource, &u, &v);
    float rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    IGPUTexture* applicationTexture = application != nullptr ? application->GetTexture() : nullptr;
    int32_t applicationMode = 0;
    if (applicationTexture != nullptr) {
      SourceExtent(application, &rect[2], &rect[3]);
      // Mirrored at its edges (with the caller's filter), as the blur reads the velocity buffer: the
      // default border addressing blends zeros into the edge texels, which the (0.5, 0.5) encoding
      // reads as the largest motion to the left and up, and the overwrite would carry that into a
      // still camera's edge pixels.
      applicationMode = applicationTexture->GetSamplerStateMode();
      applicationTexture->SetSamplerStateMode_Address(kSamplerAddressMirror);
    }
    DrawRectGPU_MakeCameraVelocity(0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
                                   static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, u, v, rect,
                                   &start, matrix, scaleVector, pair, channel, falloffC2, falloff2,
                                   depthSource->GetTexture(), applicationTexture, 0);
    if (applicationTexture != nullptr) applicationTexture->SetSamplerStateMode(applicationMode);
    result = CRenderTexture::ResolveCurrentRenderTargets(kAllColorTargets);
  }
  destination->SetCurrentAlternate(alternate);
  if (result < 0) return result;
  if (encodingUsed != nullptr) *encodingUsed = encoding;
  return 0;
}

HRESULT CTextureUtil::MotionBlurVelocity(CRenderTexture* source, CRenderTexture* destination,
                                         CRenderTexture* temporary, CRenderTexture* velocityBuffer,
                                         CRenderTexture* application, bool makeVelocity, const float* cameraA,
                                         const float* cameraB, const float* projectionA, const float* projectionB,
                                         CRenderTexture* depthSource, int32_t channel, const float* falloffC2,
                                         const float* falloff2, const float* depthEncoding2, int32_t encoding,
                                         const float* scale2, float fraction, float lengthFactor, float further,
                                         bool innerScreen, bool clamp, const float* depthProbe2, int32_t maxPasses,
                                         float minStep, uint32_t m, const float* color4, bool reset) {
  if (source == nullptr || destination == nullptr || velocityBuffer == nullptr || source->GetTexture() == nullptr ||
      destination->GetTexture() == nullptr || velocityBuffer->GetTexture() == nullptr || cameraA == nullptr ||
      cameraB == nullptr || projectionA == nullptr || projectionB == nullptr ||
      (encoding != 0 && encoding != 1 && encoding != -2) || projectionA[0] == 0.0f || projectionA[5] == 0.0f) {
    return E_INVALIDARG;
  }
  const bool madeHere = makeVelocity && application == nullptr;
  if (!madeHere && scale2 == nullptr) return E_INVALIDARG;
  if (!AllFinite(falloffC2, 2) || !AllFinite(falloff2, 2) || !AllFinite(depthEncoding2, 2) || !AllFinite(scale2, 2) ||
      !AllFinite(depthProbe2, 2) || !AllFinite(color4, 4) || !std::isfinite(further)) {
    return E_INVALIDARG;
  }
  if (depthSource == nullptr) depthSource = source;
  int32_t taps = 0, passes = 0, lastTaps = 0;
  float length = 0.0f, stepScale = 0.0f;
  MBCAMERAPOSE start{};
  CalcMotionBlurVelocity(source, cameraA, cameraB, projectionA, projectionB, fraction, lengthFactor, clamp, maxPasses,
                         minStep, m, &taps, &passes, &lastTaps, &length, nullptr, &stepScale, &start, nullptr);
  // A refused plan (a camera, projection or factor that is not finite) has no taps.
  if (taps == 0) return E_INVALIDARG;
  const float height = static_cast<float>(source->GetViewportHeight());
  const float blur = height > 0.0f ? length / height : 0.0f;
  float d = madeHere ? blur : scale2[0];
  float e = madeHere ? blur : scale2[1];
  if (passes == 0) {
    if (source == destination) return 0;
    CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
    return Resample(source, destination, 0, color4);
  }
  if (passes > 1 && (temporary == nullptr || temporary->GetTexture() == nullptr || temporary == source)) {
    return E_INVALIDARG;
  }
  IGPUTexture* velocity = velocityBuffer->GetTexture();
  // Every texture a pass reads or writes is checked before the velocity is made or a target bound:
  // a pass that would read what it writes (the source as the destination of its last pass, the
  // temporary as either, the velocity as any of them), and a velocity made from itself.
  {
    CRenderTexture* reads = source;
    for (int32_t i = 0; i < passes; ++i) {
      CRenderTexture* writes = i == passes - 1 ? destination : (i % 2 == 0 ? temporary : source);
      if (SameTexture(reads->GetTexture(), writes->GetTexture()) || SameTexture(velocity, reads->GetTexture()) ||
          SameTexture(velocity, writes->GetTexture())) {
        return E_INVALIDARG;
      }
      reads = writes;
    }
    if (makeVelocity && (SameTexture(velocity, depthSource->GetTexture()) ||
                         (application != nullptr && SameTexture(velocity, application->GetTexture())))) {
      return E_INVALIDARG;
    }
  }
  if (encoding == -2) encoding = HoldsSignedFloats(velocityBuffer) ? 0 : 1;
  // The depth range of the depth test: the encoded-depth difference the probe offset makes at the
  // reference depth.
  float w = 0.0f;
  if (depthProbe2 != nullptr && depthEncoding2 != nullptr) {
    const float offset = depthProbe2[0], reference = depthProbe2[1];
    const float n = start.fNear, f = start.fFar;
    if (reference <= 0.0f) {
      w = offset * depthEncoding2[0];
    } else if (offset != 0.0f && f != n) {
      auto encode = [&](float z) { return (z - n) * f / ((f - n) * z) * depthEncoding2[0] + depthEncoding2[1]; };
      const float held = std::clamp(reference, std::min(n, f), std::max(n, f));
      if (held != 0.0f && held + offset != 0.0f) w = encode(held + offset) - encode(held);
    }
  }
  const float clampLength = clamp && !makeVelocity ? blur : 0.0f;
  const float makeScale[2] = {d, e};
  d *= fraction;
  e *= fraction;
  const float ex = encoding == 0 ? 1.0f : 2.0f, ey = encoding == 0 ? 0.0f : -1.0f;
  const float decode[4] = {ex * d, ex * e, ey * d, ey * e};
  const float aspect = projectionA[5] / projectionA[0];
  float u = 0.0f, v = 0.0f;
  SourceExtent(source, &u, &v);
  const float e0 = height > 0.0f ? 2.0f / height : 0.0f;
  // What every pass draws with is judged before the first draws: a refusal in a later pass would
  // leave the velocity made and the earlier passes drawn.
  if (!AllFinite({e0, clampLength, w}) || !AllFinite(decode, 4) ||
      (color4 != nullptr && !GainDrawable({WeightGain(color4, 1)}))) {
    return E_INVALIDARG;
  }
  {
    float step = stepScale;
    for (int32_t i = 0; i < passes; ++i) {
      const int32_t n = std::clamp(i == passes - 1 ? lastTaps : taps, 1, static_cast<int32_t>(kMaxBlurTaps));
      if (GetMotionBlurVelocityTechnique(static_cast<uint32_t>(n), innerScreen, clampLength > 0.0f, true, true, m) ==
          0) {
        return E_NOTIMPL;
      }
      const float s0 = step * u / aspect, s1 = step * v;
      if (!WithinReach({decode[0], decode[1], decode[2], decode[3], s0 * decode[0], s1 * decode[1], s0 * decode[2],
                        s1 * decode[3], s0, s1})) {
        return E_INVALIDARG;
      }
      step *= static_cast<float>(taps);
    }
  }
  if (reset) ResetDeviceStates();
  CRenderTexture* const textures[4] = {source, destination, temporary, velocityBuffer};
  int32_t modes[4] = {};
  for (int i = 0; i < 4; ++i) {
    if (textures[i] != nullptr && textures[i]->GetTexture() != nullptr) {
      modes[i] = textures[i]->GetTexture()->GetSamplerStateMode();
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (textures[i] != nullptr && textures[i]->GetTexture() != nullptr) {
      textures[i]->GetTexture()->SetSamplerStateMode(kSamplerBilinearMirror);
    }
  }
  const bool sameSize = velocity->GetDesc().Width == source->GetTexture()->GetDesc().Width &&
                        velocity->GetDesc().Height == source->GetTexture()->GetDesc().Height;
  velocity->SetSamplerStateMode(sameSize ? kSamplerPointMirror : kSamplerBilinearMirror);
  // A drawn blur leaves its textures in mode 0; a refused one as the caller had them.
  auto settleModes = [&](HRESULT answer) {
    for (int i = 0; i < 4; ++i) {
      if (textures[i] != nullptr && textures[i]->GetTexture() != nullptr) {
        textures[i]->GetTexture()->SetSamplerStateMode(answer < 0 ? modes[i] : 0);
      }
    }
  };
  BindingKeeper keeper(GetDevice());
  HRESULT result = 0;
  if (makeVelocity) {
    result = MakeCameraVelocity(depthSource, velocityBuffer, application, cameraA, cameraB, projectionA, projectionB,
                                channel, falloffC2, falloff2, encoding, makeScale, makeScale[0], false, nullptr);
    if (result < 0) {
      settleModes(result);
      return keeper.Settle(result);
    }
  }
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float colors[4 * kMaxBlurTaps];
  float step = stepScale;
  CRenderTexture* current = source;
  for (int32_t i = 0; i < passes; ++i) {
    const bool lastPass = i == passes - 1;
    CRenderTexture* target = lastPass ? destination : (i % 2 == 0 ? temporary : source);
    result = target->SetRenderTarget(0, 0, true, 0);
    if (result < 0) break;
    CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
    const int32_t n = std::clamp(lastPass ? lastTaps : taps, 1, static_cast<int32_t>(kMaxBlurTaps));
    const float* colour = lastPass && color4 != nullptr ? color4 : white;
    for (int32_t j = 0; j < n; ++j) {
      for (int c = 0; c < 4; ++c) colors[4 * j + c] = colour[c] / static_cast<float>(n);
    }
    const float s[2] = {step * u / aspect, step * v};
    result = DrawRectGPU_MotionBlurVelocity(
        0.0f, 0.0f, static_cast<float>(target->GetViewportWidth()), static_cast<float>(target->GetViewportHeight()),
        0.0f, 0.0f, u, v, static_cast<uint32_t>(n), decode, s, e0, clampLength, w, further, innerScreen, colors,
        velocity, current->GetTexture(), m, 0);
    if (result < 0) break;
    current = target;
    step *= static_cast<float>(taps);
  }
  settleModes(result);
  return keeper.Settle(result);
}

}  // namespace PPFX
