#include <gtest/gtest.h>

#include <cmath>

#include "qocore/Camera.h"

namespace {

using Qo::Eva::EmCamera;
using Qo::Eva::EmCameraCreateDesc;
using Qo::Eva::EmFrustum;
using Qo::Eva::EmMatrix;
using Qo::Eva::EmVector;

constexpr float kPi = 3.14159265f;

EmVector Transform(const EmVector& p, const EmMatrix& m) {
  EmVector r{};
  float* out = &r.x;
  for (int c = 0; c < 4; ++c) out[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + p.w * m.m[3][c];
  return r;
}

struct CameraPtr {
  EmCamera* camera;
  ~CameraPtr() {
    if (camera != nullptr) camera->Release();
  }
};

EmCamera* MakeCamera() {
  const EmCameraCreateDesc desc{1};
  return EmCamera::Instantiate(nullptr, -1, nullptr, &desc);
}

TEST(CameraTest, InstantiateAcceptsOnlyThePerspectiveKind) {
  const EmCameraCreateDesc other{2};
  EXPECT_EQ(EmCamera::Instantiate(nullptr, -1, nullptr, nullptr), nullptr);
  EXPECT_EQ(EmCamera::Instantiate(nullptr, -1, nullptr, &other), nullptr);
  CameraPtr camera{MakeCamera()};
  EXPECT_NE(camera.camera, nullptr);
}

// Left-handed look-at: the eye goes to the origin, the interest point onto +z, world up onto +y
// and the camera's right (up x view) onto +x.
TEST(CameraTest, ViewMatrixIsALeftHandedLookAt) {
  CameraPtr holder{MakeCamera()};
  EmCamera& camera = *holder.camera;
  camera.SetPosition({10.0f, 2.0f, 0.0f, 1.0f});
  camera.SetInterest({0.0f, 2.0f, 0.0f, 1.0f});  // looking along -x
  camera.SetUpVector({0.0f, 1.0f, 0.0f, 0.0f});
  ASSERT_TRUE(camera.Calculate());
  const EmMatrix& view = camera.GetViewMatrix();

  const struct {
    EmVector world, expected;
  } cases[] = {
      {{10.0f, 2.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}},  // eye
      {{0.0f, 2.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 10.0f, 1.0f}},  // interest, 10 ahead
      {{10.0f, 5.0f, 0.0f, 1.0f}, {0.0f, 3.0f, 0.0f, 1.0f}},  // above the eye
      {{10.0f, 2.0f, 4.0f, 1.0f}, {4.0f, 0.0f, 0.0f, 1.0f}},  // left-handed: +z is on the right looking along -x
  };
  for (const auto& c : cases) {
    const EmVector v = Transform(c.world, view);
    EXPECT_NEAR(v.x, c.expected.x, 1e-5f);
    EXPECT_NEAR(v.y, c.expected.y, 1e-5f);
    EXPECT_NEAR(v.z, c.expected.z, 1e-5f);
    EXPECT_NEAR(v.w, c.expected.w, 1e-6f);
  }
}

TEST(CameraTest, RollTurnsThePictureClockwise) {
  CameraPtr holder{MakeCamera()};
  EmCamera& camera = *holder.camera;
  camera.SetPosition({0.0f, 0.0f, 0.0f, 1.0f});
  camera.SetInterest({0.0f, 0.0f, 1.0f, 1.0f});
  camera.SetRoll(0.5f * kPi);
  ASSERT_TRUE(camera.Calculate());
  // With the picture turned a quarter clockwise, a point above the camera appears on the right.
  const EmVector v = Transform({0.0f, 1.0f, 5.0f, 1.0f}, camera.GetViewMatrix());
  EXPECT_NEAR(v.x, 1.0f, 1e-5f);
  EXPECT_NEAR(v.y, 0.0f, 1e-5f);
}

// The projection maps the near plane to depth 0, the far plane to 1, and the edges of the field
// of view to the edges of clip space.
TEST(CameraTest, ProjectionMapsTheFrustumToClipSpace) {
  CameraPtr holder{MakeCamera()};
  EmCamera& camera = *holder.camera;
  camera.SetPosition({0.0f, 0.0f, 0.0f, 1.0f});
  camera.SetInterest({0.0f, 0.0f, 1.0f, 1.0f});
  camera.SetFovY(0.5f * kPi);
  camera.SetAspect(2.0f);
  camera.SetNearClip(1.0f);
  camera.SetFarClip(100.0f);
  ASSERT_TRUE(camera.Calculate());
  const EmMatrix& p = camera.GetProjectionMatrix();

  const struct {
    EmVector view;
    float x, y, depth;  // depth < 0: not checked
  } cases[] = {
      {{0.0f, 0.0f, 1.0f, 1.0f}, 0.0f, 0.0f, 0.0f},
      {{0.0f, 0.0f, 100.0f, 1.0f}, 0.0f, 0.0f, 1.0f},
      {{0.0f, 10.0f, 10.0f, 1.0f}, 0.0f, 1.0f, -1.0f},  // tan(45 degrees) = 1: the top edge
      {{20.0f, 0.0f, 10.0f, 1.0f}, 1.0f, 0.0f, -1.0f},  // aspect 2: the right edge
  };
  for (const auto& c : cases) {
    const EmVector clip = Transform(c.view, p);
    ASSERT_NEAR(clip.w, c.view.z, 1e-5f);
    EXPECT_NEAR(clip.x / clip.w, c.x, 1e-5f);
    EXPECT_NEAR(clip.y / clip.w, c.y, 1e-5f);
    if (c.depth >= 0.0f) {
      EXPECT_NEAR(clip.z / clip.w, c.depth, 1e-5f);
    }
  }
  float nearClip = 0.0f, farClip = 0.0f;
  camera.GetClip(nearClip, farClip);
  EXPECT_EQ(nearClip, 1.0f);
  EXPECT_EQ(farClip, 100.0f);
  const EmFrustum& frustum = camera.GetFrustum();
  EXPECT_NEAR(frustum.GetNearHeight(), 2.0f, 1e-5f);
  EXPECT_NEAR(frustum.GetNearWidth(), 4.0f, 1e-5f);
  EXPECT_EQ(frustum.GetFar(), 100.0f);
}

TEST(CameraTest, SettingsThatDescribeNoCameraKeepThePreviousMatrices) {
  CameraPtr holder{MakeCamera()};
  EmCamera& camera = *holder.camera;
  ASSERT_TRUE(camera.Calculate());
  const EmMatrix view = camera.GetViewMatrix();
  const EmMatrix projection = camera.GetProjectionMatrix();
  const struct {
    const char* what;
    void (*spoil)(EmCamera&);
  } cases[] = {
      {"eye at the interest point", [](EmCamera& c) { c.SetPosition(c.GetInterest()); }},
      {"up along the view",
       [](EmCamera& c) {
         c.SetUpVector({0.0f, 0.0f, 1.0f, 0.0f});
       }},
      {"far before near", [](EmCamera& c) { c.SetFarClip(0.01f); }},
      {"no field of view", [](EmCamera& c) { c.SetFovY(0.0f); }},
      {"no aspect", [](EmCamera& c) { c.SetAspect(0.0f); }},
  };
  for (const auto& c : cases) {
    CameraPtr spoiled{MakeCamera()};
    c.spoil(*spoiled.camera);
    EXPECT_FALSE(spoiled.camera->Calculate()) << c.what;
    EXPECT_EQ(spoiled.camera->GetViewMatrix(), view) << c.what;
    EXPECT_EQ(spoiled.camera->GetProjectionMatrix(), projection) << c.what;
  }
}

TEST(FrustumTest, TakesItsShapeFromAPerspectiveProjection) {
  EmMatrix projection;
  ASSERT_TRUE(EmCamera::BuildPerspectiveFovLH(1.0f, 1.5f, 0.5f, 250.0f, projection));
  EmFrustum frustum;
  ASSERT_TRUE(frustum.SetPerspectiveLH(projection));
  EXPECT_NEAR(frustum.GetFovY(), 1.0f, 1e-5f);
  EXPECT_NEAR(frustum.GetAspect(), 1.5f, 1e-5f);
  EXPECT_NEAR(frustum.GetNear(), 0.5f, 1e-4f);
  EXPECT_NEAR(frustum.GetFar(), 250.0f, 0.05f);

  // A sphere straight ahead is inside; behind the camera, beyond the far plane or far to the side
  // it is not.
  EXPECT_TRUE(frustum.IntersectsSphere({0.0f, 0.0f, 10.0f, 1.0f}, 1.0f));
  EXPECT_FALSE(frustum.IntersectsSphere({0.0f, 0.0f, -10.0f, 1.0f}, 1.0f));
  EXPECT_FALSE(frustum.IntersectsSphere({0.0f, 0.0f, 300.0f, 1.0f}, 1.0f));
  EXPECT_FALSE(frustum.IntersectsSphere({100.0f, 0.0f, 10.0f, 1.0f}, 1.0f));
  EXPECT_TRUE(frustum.IntersectsSphere({100.0f, 0.0f, 10.0f, 1.0f}, 95.0f));
}

TEST(FrustumTest, RefusesMatricesThatAreNoPerspective) {
  EmFrustum frustum;
  const EmFrustum before = frustum;
  EmMatrix orthographic = Qo::Eva::EmMathConst::mIdentity;
  EXPECT_FALSE(frustum.SetPerspectiveLH(orthographic));
  EmMatrix flat{};
  EXPECT_FALSE(frustum.SetPerspectiveLH(flat));
  EXPECT_EQ(frustum.GetFovY(), before.GetFovY());
  EXPECT_EQ(frustum.GetNear(), before.GetNear());
  EXPECT_EQ(frustum.GetFar(), before.GetFar());
}

}  // namespace
