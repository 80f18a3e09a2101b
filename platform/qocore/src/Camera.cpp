/*
 * Turns a camera's placement and lens into left-handed view and projection matrices for row
 * vectors, and into six planes for culling spheres in view space. Calculate builds both matrices
 * in locals and stores them only when both succeed, then passes the same lens values to the
 * frustum so that culling and projection agree. Changed camera values take effect in the matrices
 * and planes at the next successful Calculate.
 */
#include "qocore/Camera.h"

#include <cmath>
#include <new>

namespace Qo::Eva {

namespace {

constexpr float kPi = 3.14159265358979f;

struct V3 {
  float x, y, z;
};
V3 Sub(const EmVector& a, const EmVector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Cross(const V3& a, const V3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(const V3& a) { return std::sqrt(Dot(a, a)); }
V3 Scale(const V3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
V3 Add(const V3& a, const V3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// Angles are in radians. The strict bounds keep tan(fovY / 2) positive and the divisions by aspect
// and by far - near away from zero; the finite checks also refuse NaN.
bool ValidPerspective(float fovY, float aspect, float nearClip, float farClip) {
  return std::isfinite(fovY) && std::isfinite(aspect) && std::isfinite(nearClip) && std::isfinite(farClip) &&
         fovY > 0.0f && fovY < kPi && aspect > 0.0f && nearClip > 0.0f && farClip > nearClip;
}

}  // namespace

// ---- EmFrustum ------------------------------------------------------------------------------

EmFrustum::EmFrustum() { SetPerspective(0.785398163f, 16.0f / 9.0f, 0.1f, 1000.0f); }

// Refused values leave the previous frustum whole. The tangent must be stored before UpdatePlanes,
// which reads it.
bool EmFrustum::SetPerspective(float fovY, float aspect, float nearClip, float farClip) {
  if (!ValidPerspective(fovY, aspect, nearClip, farClip)) return false;
  fovY_ = fovY;
  aspect_ = aspect;
  near_ = nearClip;
  far_ = farClip;
  tanHalfFovY_ = std::tan(0.5f * fovY);
  UpdatePlanes();
  return true;
}

bool EmFrustum::SetPerspectiveLH(const EmMatrix& p) {
  const auto& m = p.m;
  // The shape of a left-handed perspective: w' = z, no shear, no offset of x and y.
  if (m[2][3] != 1.0f || m[3][3] != 0.0f || m[0][3] != 0.0f || m[1][3] != 0.0f) return false;
  // Excludes the zero divisors of the lines below: m22 for near, 1 - m22 for far, m11 and m00 for
  // the angle and aspect.
  if (m[0][0] <= 0.0f || m[1][1] <= 0.0f || m[2][2] == 0.0f || m[2][2] == 1.0f) return false;
  // m22 = f / (f - n) and m32 = -n f / (f - n) give n = -m32 / m22 and f = m32 / (1 - m22).
  const float nearClip = -m[3][2] / m[2][2];
  // With m22 = 1.25 and m32 = -1.25, near is 1 and far is -1.25 / -0.25 = 5. When far is many
  // times near, m22 is close to 1 and the subtraction loses digits, so far comes back only
  // approximately.
  const float farClip = m[3][2] / (1.0f - m[2][2]);
  const float fovY = 2.0f * std::atan(1.0f / m[1][1]);
  const float aspect = m[1][1] / m[0][0];
  return SetPerspective(fovY, aspect, nearClip, farClip);
}

void EmFrustum::UpdatePlanes() {
  // Side planes through the eye: a point is inside the left plane when x >= -z * aspect * tan.
  const float ty = tanHalfFovY_, tx = aspect_ * tanHalfFovY_;
  // Scaling to a unit normal makes the plane equation a true distance, which IntersectsSphere
  // compares with a radius. All normals point inwards; near and far already have unit length.
  const auto plane = [](float x, float y, float z, float d) {
    const float length = std::sqrt(x * x + y * y + z * z);
    return EmVector{x / length, y / length, z / length, d / length};
  };
  planes_[0] = {0.0f, 0.0f, 1.0f, -near_};
  planes_[1] = {0.0f, 0.0f, -1.0f, far_};
  planes_[2] = plane(1.0f, 0.0f, tx, 0.0f);
  planes_[3] = plane(-1.0f, 0.0f, tx, 0.0f);
  planes_[4] = plane(0.0f, 1.0f, ty, 0.0f);
  planes_[5] = plane(0.0f, -1.0f, ty, 0.0f);
}

// Expects the centre in view space. A sphere is rejected only when it lies wholly behind one
// plane, so one near an outside corner may still pass; a touching sphere counts as inside. With
// near 0.1, a centre at z = -1 and radius 1 gives -1.1 < -1 and is rejected.
bool EmFrustum::IntersectsSphere(const EmVector& c, float radius) const {
  for (const EmVector& p : planes_) {
    if (p.x * c.x + p.y * c.y + p.z * c.z + p.w < -radius) return false;
  }
  return true;
}

// ---- EmCamera -------------------------------------------------------------------------------

EmCamera* EmCamera::Instantiate(const char*, int, const char*, const EmCameraCreateDesc* desc) {
  // Of the arguments only the descriptor's kind matters. Null also comes back when memory runs
  // out; otherwise the caller owns the camera and ends it with Release.
  if (desc == nullptr || desc->kind != 1) return nullptr;
  EmCamera* camera = new (std::nothrow) EmCamera();
  return camera;
}

EmCamera::EmCamera() { Calculate(); }

EmCamera::~EmCamera() = default;

// The camera must have come from new, as Instantiate makes it, and must not be touched afterwards.
void EmCamera::Release() { delete this; }

bool EmCamera::BuildLookAtLH(const EmVector& eye, const EmVector& at, const EmVector& up, float roll, EmMatrix& view) {
  V3 z = Sub(at, eye);
  const float zLength = Length(z);
  // Written as a negated comparison so that NaN fails too. An eye equal to the target has no
  // viewing direction.
  if (!(zLength > 0.0f) || !std::isfinite(zLength)) return false;
  z = Scale(z, 1.0f / zLength);
  V3 x = Cross({up.x, up.y, up.z}, z);
  const float xLength = Length(x);
  // This length is |up| times the sine of its angle to z, so an up vector along the view, or a
  // nearly zero one, is refused. Otherwise up need be neither unit nor perpendicular.
  if (!(xLength > 1e-6f) || !std::isfinite(xLength)) return false;
  x = Scale(x, 1.0f / xLength);
  V3 y = Cross(z, x);
  if (roll != 0.0f) {
    // Turning the picture clockwise turns the camera's axes counter-clockwise about z.
    const float c = std::cos(roll), s = std::sin(roll);
    // Both new axes come from the old pair, hence the temporaries. A quarter turn takes x to y and
    // y to -x.
    const V3 rx = Add(Scale(x, c), Scale(y, s));
    const V3 ry = Add(Scale(y, c), Scale(x, -s));
    x = rx;
    y = ry;
  }
  const V3 e{eye.x, eye.y, eye.z};
  // The axes stand in the columns and the last row moves the eye to the origin.
  view = {{{x.x, y.x, z.x, 0.0f},
           {x.y, y.y, z.y, 0.0f},
           {x.z, y.z, z.z, 0.0f},
           {-Dot(x, e), -Dot(y, e), -Dot(z, e), 1.0f}}};
  return true;
}

bool EmCamera::BuildPerspectiveFovLH(float fovY, float aspect, float nearClip, float farClip, EmMatrix& projection) {
  if (!ValidPerspective(fovY, aspect, nearClip, farClip)) return false;
  const float h = 1.0f / std::tan(0.5f * fovY);
  const float w = h / aspect;
  // Maps near to depth 0 and far to 1 after the division by w = z: with near 1 and far 5, q is
  // 1.25, and z = 5 gives (6.25 - 1.25) / 5 = 1.
  const float q = farClip / (farClip - nearClip);
  projection = {
      {{w, 0.0f, 0.0f, 0.0f}, {0.0f, h, 0.0f, 0.0f}, {0.0f, 0.0f, q, 1.0f}, {0.0f, 0.0f, -nearClip * q, 0.0f}}};
  return true;
}

bool EmCamera::Calculate() {
  EmMatrix view, projection;
  if (!BuildLookAtLH(position_, interest_, up_, roll_, view)) return false;
  if (!BuildPerspectiveFovLH(fovY_, aspect_, near_, far_, projection)) return false;
  view_ = view;
  projection_ = projection;
  // Cannot fail here, since BuildPerspectiveFovLH has just passed the same values through the same
  // check.
  frustum_.SetPerspective(fovY_, aspect_, near_, far_);
  return true;
}

}  // namespace Qo::Eva
