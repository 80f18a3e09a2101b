// Cameras and view frustums. View space is left-handed (the camera looks along +z), points are row
// vectors (p x M), and projections map depth to 0 at the near and 1 at the far plane.
#pragma once

#include <cstdint>

#include "qocore/Export.h"
#include "qocore/Types.h"

namespace Qo::Eva {

class QOCORE_API EmFrustum {
 public:
  EmFrustum();

  // Takes the frustum of a left-handed perspective projection (row 2 ends in 1, row 3 in 0).
  // False, and nothing changes, for a matrix that is no such projection.
  bool SetPerspectiveLH(const EmMatrix& projection);
  // fovY in radians; false, and nothing changes, unless 0 < fovY < pi, aspect > 0 and
  // 0 < near < far.
  bool SetPerspective(float fovY, float aspect, float nearClip, float farClip);

  float GetFovY() const { return fovY_; }
  float GetAspect() const { return aspect_; }
  float GetNear() const { return near_; }
  float GetFar() const { return far_; }
  void SetFar(float farClip) { far_ = farClip; }
  // Size of the frustum's section at the near plane.
  float GetNearWidth() const { return 2.0f * near_ * aspect_ * tanHalfFovY_; }
  float GetNearHeight() const { return 2.0f * near_ * tanHalfFovY_; }
  // Inward planes (nx, ny, nz, d) in view space, a point p being inside when n.p + d >= 0:
  // near, far, left, right, bottom, top.
  const EmVector& GetPlane(int index) const { return planes_[index < 0 || index > 5 ? 0 : index]; }
  // True when the sphere (view space) reaches into the frustum.
  bool IntersectsSphere(const EmVector& center, float radius) const;

 private:
  void UpdatePlanes();
  float fovY_, aspect_, near_, far_, tanHalfFovY_;
  EmVector planes_[6];
};

// The creation record of a camera; kind 1 is the perspective camera, the only kind there is.
struct EmCameraCreateDesc {
  int32_t kind;
};

class QOCORE_API EmCamera {
 public:
  // A new camera; null for a null record, a kind other than 1, or no memory.
  static EmCamera* Instantiate(const char* file, int line, const char* function, const EmCameraCreateDesc* desc);
  // Deletes the camera.
  virtual void Release();
  virtual ~EmCamera();
  EmCamera(const EmCamera&) = delete;
  EmCamera& operator=(const EmCamera&) = delete;

  // Settings take effect at the next Calculate.
  void SetPosition(const EmVector& position) { position_ = position; }
  const EmVector& GetPosition() const { return position_; }
  void SetInterest(const EmVector& interest) { interest_ = interest; }
  const EmVector& GetInterest() const { return interest_; }
  void SetUpVector(const EmVector& up) { up_ = up; }
  const EmVector& GetUpVector() const { return up_; }
  void SetFovY(float radians) { fovY_ = radians; }
  float GetFovY() const { return fovY_; }
  // Turn about the viewing axis, in radians, clockwise as seen by the viewer.
  void SetRoll(float radians) { roll_ = radians; }
  float GetRoll() const { return roll_; }
  void SetAspect(float aspect) { aspect_ = aspect; }
  float GetAspect() const { return aspect_; }
  void SetNearClip(float nearClip) { near_ = nearClip; }
  void SetFarClip(float farClip) { far_ = farClip; }
  void GetClip(float& nearClip, float& farClip) const {
    nearClip = near_;
    farClip = far_;
  }

  // Builds the view matrix (look-at from the position to the interest point) and the projection
  // and frustum. False when the settings describe no camera (position at the interest point, up
  // along the view, or an invalid projection); the previous matrices then stay.
  bool Calculate();

  const EmMatrix& GetViewMatrix() const { return view_; }
  const EmMatrix& GetProjectionMatrix() const { return projection_; }
  const EmFrustum& GetFrustum() const { return frustum_; }

  static bool BuildLookAtLH(const EmVector& eye, const EmVector& at, const EmVector& up, float roll, EmMatrix& view);
  static bool BuildPerspectiveFovLH(float fovY, float aspect, float nearClip, float farClip, EmMatrix& projection);

 private:
  EmCamera();
  EmVector position_{0.0f, 0.0f, -10.0f, 1.0f};
  EmVector interest_{0.0f, 0.0f, 0.0f, 1.0f};
  EmVector up_{0.0f, 1.0f, 0.0f, 0.0f};
  float fovY_ = 0.785398163f;  // 45 degrees
  float roll_ = 0.0f;
  float aspect_ = 16.0f / 9.0f;
  float near_ = 0.1f, far_ = 1000.0f;
  EmMatrix view_ = EmMathConst::mIdentity;
  EmMatrix projection_ = EmMathConst::mIdentity;
  EmFrustum frustum_;
};

}  // namespace Qo::Eva
