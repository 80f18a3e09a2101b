#include "scene/CommonSceneShadow.h"

#include <algorithm>
#include <cmath>

#include "renderpass/framework/MatrixRoutines.h"
#include "renderpass/framework/SceneMatrixRoutines.h"

namespace Qo::Game::Common {

namespace {

using Eva::EmMatrix;
using Eva::EmVector;

float dot3(const EmVector& a, const EmVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
EmVector sub(const EmVector& a, const EmVector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
EmVector cross3(const EmVector& a, const EmVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, a.w};
}
// All four components scaled by the length over x, y, z; a zero vector stays zero.
EmVector normalized(EmVector v) {
  const float length = std::sqrt(dot3(v, v));
  if (length == 0.0f) return v;
  return {v.x / length, v.y / length, v.z / length, v.w / length};
}
EmVector transformPoint(const EmVector& p, const EmMatrix& m) {
  EmVector r;
  r.x = p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + p.w * m.m[3][0];
  r.y = p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + p.w * m.m[3][1];
  r.z = p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + p.w * m.m[3][2];
  r.w = p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + p.w * m.m[3][3];
  return r;
}

// Past this cosine between view and light the warp's up vector degenerates, so the view direction
// is nudged off the light first.
constexpr float kNudgeCosine = 0.9f;
// Below this sine between view and light the orthographic fit's look-at loses its x axis.
constexpr float kDegenerateSine = 0.001f;
constexpr float kMinWarpSine = 0.05f;

}  // namespace

CommonSceneShadow::CommonSceneShadow() = default;
CommonSceneShadow::~CommonSceneShadow() = default;

void CommonSceneShadow::setShadowParameter(const ShadowParam& param) {
  perspective = param.perspective;
  lispsmEnable = param.lispsmEnable;
  movingAABB = param.movingAABB;
  shadowFar = param.shadowFar;
  currentShadowFar = param.shadowFar;
  shadowFarMin = param.shadowFarMin;
  shadowFarBlendExponent = param.shadowFarBlendExponent;
  shadowHeightBase = param.shadowHeightBase;
  shadowHeightRange = param.shadowHeightRange;
  orthoProjScale = param.orthoProjScale;
  adjustNearClipCoeff = param.adjustNearClipCoeff;
  adjustNearClipThreshold = param.adjustNearClipThreshold;
  forceSceneMinY = param.forceSceneMinY;
  forcedSceneMinY = param.forcedSceneMinY;
  sceneAABBEnable = param.sceneAABBEnable;
  sceneAABBMin = param.sceneAABBMin;
  sceneAABBMax = param.sceneAABBMax;
  aabbFloorHeight = param.aabbFloorHeight;
  aabbCeilingHeight = param.aabbCeilingHeight;
}

void CommonSceneShadow::setShadowFar(float farMin, float far, float exponent) {
  shadowFarMin = farMin;
  shadowFar = far;
  currentShadowFar = far;
  shadowFarBlendExponent = exponent;
}

void CommonSceneShadow::setShadowHeight(float base, float range) {
  shadowHeightBase = base;
  shadowHeightRange = range;
}

void CommonSceneShadow::setForce_sceneMin_Y(int enable, float y) {
  forceSceneMinY = enable;
  forcedSceneMinY = y;
}

void CommonSceneShadow::setSceneAABB(int enable, const EmVector& min, const EmVector& max) {
  sceneAABBEnable = enable;
  sceneAABBMin = min;
  sceneAABBMax = max;
}

void CommonSceneShadow::calcBegin(const Eva::EmCamera* camera, const EmVector& light) {
  if (isAvailable() == 0 || camera == nullptr) return;
  nearClipScale = 1.0f;
  lightDirection = normalized(light);
  currentShadowFar = shadowFar;
  cameraPosition = camera->GetPosition();
  viewDirection = normalized(sub(camera->GetInterest(), cameraPosition));
  clipBody.assign(6, PB_LISPSM::Polygon(4));

  // The scene box, or with a moving box a square around the camera wide enough for the far plane.
  EmVector boxMin = sceneAABBMin, boxMax = sceneAABBMax;
  float floor = aabbFloorHeight, ceiling = aabbCeilingHeight;
  const Eva::EmFrustum& frustum = camera->GetFrustum();
  if (movingAABB != 0) {
    const float f = shadowFar, n2 = 2.0f * frustum.GetNear();
    const float halfW = f * frustum.GetNearWidth() / n2, halfH = f * frustum.GetNearHeight() / n2;
    const float radius = std::sqrt(halfW * halfW + halfH * halfH + f * f);
    floor = cameraPosition.y + aabbFloorHeight;
    ceiling = cameraPosition.y + aabbCeilingHeight;
    boxMin = {cameraPosition.x - radius, floor, cameraPosition.z - radius, 0.0f};
    boxMax = {cameraPosition.x + radius, ceiling, cameraPosition.z + radius, 0.0f};
  }
  if (forceSceneMinY != 0 && forcedSceneMinY > boxMin.y) boxMin.y = forcedSceneMinY;
  if (!(boxMin.y > floor)) boxMin.y = floor;
  if (!(boxMax.y < ceiling)) boxMax.y = ceiling;
  const EmVector boxPlanes[6] = {{0, -1, 0, -boxMin.y}, {0, 1, 0, boxMax.y},  {-1, 0, 0, -boxMin.x},
                                 {1, 0, 0, boxMax.x},   {0, 0, -1, -boxMin.z}, {0, 0, 1, boxMax.z}};

  // Far blend: looking across the light, or from high up, the shadow reaches further.
  // Two unit vectors along the same line can give a cosine a rounding above 1; 1 - cosine must not
  // go negative, or a fractional exponent makes the far distance NaN.
  const float alongLight = std::min(std::fabs(dot3(viewDirection, lightDirection)), 1.0f);
  float t = std::pow(1.0f - alongLight, shadowFarBlendExponent);
  const float s = std::clamp(std::max(cameraPosition.y - shadowHeightBase, 0.0f) / (shadowHeightRange + 0.01f), 0.0f,
                             1.0f);
  t = t + (1.0f - t) * s;
  fitFactor = t;
  Eva::EmFrustum fitted = frustum;
  fitted.SetFar(shadowFarMin + (shadowFar - shadowFarMin) * t);
  currentShadowFar = fitted.GetFar();

  EmVector corners[8];
  PB_LISPSM::calcFrustumCorners(corners, fitted, shadowFarMin, shadowFar);
  nearDistance = corners[0].z;
  farDistance = corners[7].z;

  // To world space through the camera's view taken as rigid: transpose the rotation, undo the
  // translation.
  const EmMatrix& view = camera->GetViewMatrix();
  const EmVector r[4] = {{view.m[0][0], view.m[0][1], view.m[0][2], view.m[0][3]},
                         {view.m[1][0], view.m[1][1], view.m[1][2], view.m[1][3]},
                         {view.m[2][0], view.m[2][1], view.m[2][2], view.m[2][3]},
                         {view.m[3][0], view.m[3][1], view.m[3][2], view.m[3][3]}};
  PB_LISPSM::StLV world[8];
  for (int i = 0; i < 8; ++i) {
    const EmVector& p = corners[i];
    float c[3];
    for (int k = 0; k < 3; ++k) c[k] = dot3(p, r[k]) - p.w * dot3(r[3], r[k]);
    world[i].Set(c[0], c[1], c[2], p.x * r[0].w + p.y * r[1].w + p.z * r[2].w + p.w * r[3].w);
  }
  const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}};
  for (int f = 0; f < 6; ++f) {
    for (int i = 0; i < 4; ++i) clipBody[f][i] = world[faces[f][i]];
  }
  if (movingAABB == 0) {
    for (const EmVector& plane : boxPlanes) PB_LISPSM::clipBodyByPlane(clipBody, plane, clipBody);
  }
  if (!clipBody.empty()) PB_LISPSM::calcLightVolumePoints(volumePoints, clipBody, lightDirection, boxMin, boxMax);
  PB_LISPSM::Body().swap(clipBody);

  // Looking along the light or straight into it, (L x V) x L vanishes and a look-at along the
  // light with V as up has no x axis; the view is nudged off the light first.
  auto nudged = [this](const EmVector& v) {
    const EmVector& axis = std::fabs(lightDirection.y) > 0.9f ? Eva::EmMathConst::vX : Eva::EmMathConst::vY;
    return normalized({v.x + 0.01f * axis.x, v.y + 0.01f * axis.y, v.z + 0.01f * axis.z, v.w + 0.01f * axis.w});
  };
  EmVector up = viewDirection;
  float sinGamma = 0.0f;
  if (perspective == 0) {
    const EmVector across = cross3(lightDirection, viewDirection);
    if (std::sqrt(dot3(across, across)) < kDegenerateSine) up = nudged(viewDirection);
  } else {
    EmVector v = viewDirection;
    float c = dot3(v, lightDirection);
    if (c > kNudgeCosine || c < -kNudgeCosine) {
      v = nudged(v);
      c = dot3(v, lightDirection);
    }
    if (c > adjustNearClipThreshold) {
      nearClipScale += (c - adjustNearClipThreshold) * adjustNearClipCoeff / (1.0f - adjustNearClipThreshold);
    }
    sinGamma = std::sqrt(std::max(0.0f, 1.0f - c * c));
    fitFactor = sinGamma;
    lispsmUp = normalized(cross3(cross3(lightDirection, v), lightDirection));
    up = lispsmUp;
  }
  const EmVector target{cameraPosition.x + lightDirection.x, cameraPosition.y + lightDirection.y,
                        cameraPosition.z + lightDirection.z, cameraPosition.w + lightDirection.w};
  makeLookAtMatrix(lightLookAt, cameraPosition, target, up);
  PB_LISPSM::calcPointsBounds(volumePoints, boundsMin, boundsMax, &lightLookAt);

  // The light-space bounds as a world-space box, and its six inward planes for culling.
  EmMatrix lightToWorld;
  invertMatrix(lightToWorld, lightLookAt);
  const EmVector& a = boundsMin;
  const EmVector& b = boundsMax;
  const EmVector boxCorners[8] = {{a.x, a.y, a.z, 1}, {b.x, a.y, a.z, 1}, {b.x, b.y, a.z, 1}, {a.x, b.y, a.z, 1},
                                  {a.x, a.y, b.z, 1}, {b.x, a.y, b.z, 1}, {b.x, b.y, b.z, 1}, {a.x, b.y, b.z, 1}};
  for (int i = 0; i < 8; ++i) boundsCorners[i] = transformPoint(boxCorners[i], lightToWorld);
  const EmVector* c = boundsCorners;
  const int planeCorners[6][3] = {{0, 3, 4}, {6, 2, 5}, {0, 4, 1}, {6, 7, 2}, {0, 1, 3}, {6, 5, 7}};
  for (int i = 0; i < 6; ++i) {
    const EmVector& base = c[planeCorners[i][0]];
    const EmVector n =
        normalized(cross3(sub(c[planeCorners[i][1]], base), sub(c[planeCorners[i][2]], base)));
    cullingPlanes[i] = {n.x, n.y, n.z, -dot3(n, base)};
  }

  if (perspective != 0) {
    fitPerspective(sinGamma);
  } else {
    fitOrthographic();
  }
}

void CommonSceneShadow::fitPerspective(float sinGamma) {
  // Even nudged, a view along or against the light leaves sin(gamma) near 0.01, which puts the
  // warp's eye some 20000 units back; single-precision matrices then lose about 1e-4 of the unit
  // box. Below kMinWarpSine the warp is already all but orthographic, so the distances use it.
  sinGamma = std::max(sinGamma, kMinWarpSine);
  const float dy = std::fabs(boundsMax.y - boundsMin.y);
  const float z0 = nearDistance / sinGamma * nearClipScale;
  float n = (z0 + std::sqrt(z0 * (z0 + dy * sinGamma))) / sinGamma;
  n = std::max(n, 0.02f * dy);
  const float f = n + dy;

  const float back = n - nearDistance;
  const EmVector eye{cameraPosition.x - lispsmUp.x * back, cameraPosition.y - lispsmUp.y * back,
                     cameraPosition.z - lispsmUp.z * back, cameraPosition.w - lispsmUp.w * back};
  const EmVector target{eye.x + lightDirection.x, eye.y + lightDirection.y, eye.z + lightDirection.z,
                        eye.w + lightDirection.w};
  makeLookAtMatrix(viewMatrix, eye, target, lispsmUp);

  // A perspective along the light view's y axis, from n to f.
  EmMatrix warp = Eva::EmMathConst::mIdentity;
  warp.m[1][1] = f / (f - n);
  warp.m[1][3] = 1.0f;
  warp.m[3][1] = -f * n / (f - n);
  warp.m[3][3] = 0.0f;
  EmMatrix viewWarp = viewMatrix;
  mulMatrixInPlace(viewWarp, warp);
  const EmVector& min = boundsMin;
  const EmVector& max = boundsMax;
  PB_LISPSM::calcPointsBounds(volumePoints, boundsMin, boundsMax, &viewWarp);
  EmMatrix ortho;
  makeOrthoOffCenterMatrix(ortho, min.x, max.x, min.y, max.y, min.z, max.z);
  projectionMatrix = warp;
  mulMatrixInPlace(projectionMatrix, ortho);

  PB_LISPSM::calcPointsBounds(volumePoints, boundsMin, boundsMax, nullptr);
  cullingCenter = {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f, (min.w + max.w) * 0.5f};
  frustumCenter = transformPoint({cullingCenter.x, cullingCenter.y, cullingCenter.z, 1.0f}, viewMatrix);
  const EmVector diagonal = sub(max, min);
  frustumRadius = 0.5f * std::sqrt(dot3(diagonal, diagonal));
  PB_LISPSM::PointList().swap(volumePoints);
}

void CommonSceneShadow::fitOrthographic() {
  viewMatrix = lightLookAt;
  const EmVector& min = boundsMin;
  const EmVector& max = boundsMax;
  if (orthoProjScale > 0.0f) {
    projectionMatrix = Eva::EmMathConst::mIdentity;
    projectionMatrix.m[0][0] = projectionMatrix.m[1][1] = 2.0f / orthoProjScale;
    projectionMatrix.m[2][2] = 1.0f / (max.z - min.z);
    projectionMatrix.m[3][2] = -min.z / (max.z - min.z);
  } else {
    makeOrthoOffCenterMatrix(projectionMatrix, min.x, max.x, min.y, max.y, min.z, max.z);
  }
  // The culling sphere follows this fit in both cases: with the fixed square, one left from an
  // earlier fit (or the zero sphere before any) would cull the casters inside the volume.
  const EmVector diagonal = sub(max, min);
  frustumRadius = 0.5f * std::sqrt(dot3(diagonal, diagonal));
  // As in the perspective fit: the culling centre in world space (culling compares it with
  // world-space spheres), the frustum centre its image in light view space.
  frustumCenter = {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f, 1.0f};
  EmMatrix lightToWorld;
  invertMatrix(lightToWorld, lightLookAt);
  cullingCenter = transformPoint(frustumCenter, lightToWorld);
}

int CommonSceneShadow::isCullingShadow(const EmVector& center, const float& radius) const {
  const EmVector offset = sub(center, cullingCenter);
  if (std::sqrt(dot3(offset, offset)) > radius + frustumRadius) return 1;
  for (const EmVector& plane : cullingPlanes) {
    if (!(dot3(plane, center) + plane.w + radius > 0.0f)) return 1;
  }
  return 0;
}

void CommonSceneShadow::calcFrustumConvex(EmVector* points, EmVector* hull, int& count) {
  if (points == nullptr || hull == nullptr) return;
  // Sort by z ascending, x descending among equal z; of points equal in both the last one stays.
  constexpr int kPoints = 8;
  EmVector placed[kPoints];
  bool filled[kPoints] = {};
  for (int i = 0; i < kPoints; ++i) {
    int place = 0;
    for (int j = 0; j < kPoints; ++j) {
      if (points[j].z < points[i].z || (points[j].z == points[i].z && points[j].x > points[i].x)) ++place;
    }
    placed[place] = points[i];
    filled[place] = true;
  }
  EmVector sorted[kPoints];
  int m = 0;
  for (int i = 0; i < kPoints; ++i) {
    if (filled[i]) sorted[m++] = placed[i];
  }
  if (m < 2) return;

  auto turn = [](const EmVector& a, const EmVector& b, const EmVector& q) {
    return (b.x - a.x) * (q.z - a.z) - (b.z - a.z) * (q.x - a.x);
  };
  // One monotone chain: points turning the wrong way are dropped, collinear ones replace the last.
  auto chain = [&](EmVector* out, int first, int second, int step) {
    int length = 0;
    out[length++] = sorted[first];
    out[length++] = sorted[second];
    for (int i = second + step; i >= 0 && i < m; i += step) {
      const EmVector& q = sorted[i];
      float k = turn(out[length - 2], out[length - 1], q);
      bool appended = false;
      while (k > 0.0f) {
        --length;
        if (length < 2) {
          out[length++] = q;
          appended = true;
          break;
        }
        k = turn(out[length - 2], out[length - 1], q);
      }
      if (appended) continue;
      if (k == 0.0f) {
        out[length - 1] = q;
      } else {
        out[length++] = q;
      }
    }
    return length;
  };
  EmVector forward[kPoints], backward[kPoints];
  const int forwardLength = chain(forward, 0, 1, 1);
  const int backwardLength = chain(backward, m - 1, m - 2, -1);
  count = 0;
  count += forwardLength - 1;
  count += backwardLength - 1;
  int written = 0;
  for (int i = 0; i < forwardLength && written < count; ++i) hull[written++] = forward[i];
  for (int i = 1; i < backwardLength && written < count; ++i) hull[written++] = backward[i];
}

}  // namespace Qo::Game::Common
