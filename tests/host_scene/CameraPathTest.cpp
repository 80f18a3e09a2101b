// The host camera's path: still at first, a turn from the dim side to the bright one at 40 % of
// the run, and matrices that place what lies ahead at the centre of the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "scene/HostCamera.h"

namespace {

using host::CameraState;
using host::Mat4;
using host::Vec3;

constexpr float kDeg = 3.14159265f / 180.0f;
const int32_t kRunLengths[] = {6, 12, 30, 120};

CameraState At(int32_t frame, int32_t count, int32_t width = 160, int32_t height = 90) {
  CameraState c{};
  EXPECT_TRUE(host::CameraAt(frame, count, width, height, c)) << frame << " of " << count;
  return c;
}

bool SameMatrix(const Mat4& a, const Mat4& b) { return std::memcmp(&a, &b, sizeof(Mat4)) == 0; }

TEST(HostCamera, HoldsStillForThreeFramesThenMoves) {
  for (int32_t n : kRunLengths) {
    SCOPED_TRACE(n);
    const CameraState first = At(0, n);
    EXPECT_TRUE(SameMatrix(first.previousView, first.view));
    for (int32_t f = 1; f < host::kStillFrames; ++f) {
      const CameraState c = At(f, n);
      EXPECT_TRUE(SameMatrix(c.view, first.view)) << f;
      EXPECT_TRUE(SameMatrix(c.previousView, first.view)) << f;
    }
    const CameraState moving = At(host::kStillFrames, n);
    EXPECT_FALSE(SameMatrix(moving.view, first.view));
    // Every frame's previous view is the view the frame before drew with.
    for (int32_t f = 1; f < n; ++f) EXPECT_TRUE(SameMatrix(At(f, n).previousView, At(f - 1, n).view)) << f;
  }
}

TEST(HostCamera, TurnsFromTheDimSideToTheBrightOneAtFortyPercent) {
  for (int32_t n : kRunLengths) {
    SCOPED_TRACE(n);
    const float start = std::max(3.0f, 0.4f * static_cast<float>(n));
    EXPECT_FLOAT_EQ(host::TurnStartFrame(n), start);
    // Outside the turn the yaw only drifts left a little; the turn alone turns right.
    int32_t firstTurning = -1, lastTurning = -1;
    for (int32_t f = 1; f < n; ++f) {
      if (At(f, n).yaw > At(f - 1, n).yaw) {
        if (firstTurning < 0) firstTurning = f;
        lastTurning = f;
      }
    }
    EXPECT_EQ(firstTurning, static_cast<int32_t>(std::floor(start)) + 1);
    EXPECT_LE(static_cast<float>(lastTurning), host::TurnEndFrame(n) + 1.0f);
    const CameraState before = At(static_cast<int32_t>(std::floor(start)), n);
    EXPECT_NEAR(before.yaw, host::kYawDim, 3.5f * kDeg);
    if (host::TurnEndFrame(n) <= static_cast<float>(n - 1)) {
      const CameraState after = At(n - 1, n);
      EXPECT_NEAR(after.yaw, host::kYawBright, 3.5f * kDeg);
    }
  }
}

TEST(HostCamera, MatricesAreLeftHandedAndPutWhatIsAheadAtTheCentre) {
  struct Case {
    int32_t frame, count, width, height;
  };
  const Case cases[] = {{0, 12, 160, 90}, {6, 12, 64, 36}, {11, 12, 1280, 720}, {50, 120, 100, 100}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.frame);
    const CameraState c = At(k.frame, k.count, k.width, k.height);
    EXPECT_FLOAT_EQ(c.aspect, static_cast<float>(k.width) / static_cast<float>(k.height));
    EXPECT_FLOAT_EQ(c.nearClip, 0.1f);
    EXPECT_FLOAT_EQ(c.farClip, 500.0f);
    EXPECT_FLOAT_EQ(c.fovY, host::kCameraFovY);
    // The rotation: orthonormal axes forming a proper (left-handed to left-handed) rotation.
    float r[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r[i][j] = c.view.m[i][j];
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) {
        const float dot = r[0][a] * r[0][b] + r[1][a] * r[1][b] + r[2][a] * r[2][b];
        EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-5f) << a << b;
      }
    }
    const float det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                      r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                      r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    EXPECT_NEAR(det, 1.0f, 1e-5f);
    // The view's z axis is the direction to the interest point; y up stays up (no roll).
    const Vec3 ahead{c.interest.x - c.position.x, c.interest.y - c.position.y, c.interest.z - c.position.z};
    EXPECT_NEAR(r[0][2], ahead.x, 1e-5f);
    EXPECT_NEAR(r[1][2], ahead.y, 1e-5f);
    EXPECT_NEAR(r[2][2], ahead.z, 1e-5f);
    EXPECT_GT(r[1][1], 0.9f);

    const auto project = [&](float distance, float right, float up, float ndc[3]) {
      const Vec3 p{c.position.x + ahead.x * distance + r[0][0] * right + r[0][1] * up,
                   c.position.y + ahead.y * distance + r[1][0] * right + r[1][1] * up,
                   c.position.z + ahead.z * distance + r[2][0] * right + r[2][1] * up};
      float v[4], clip[4];
      host::TransformPoint(p, c.view, v);
      host::TransformPoint({v[0], v[1], v[2]}, c.projection, clip);
      EXPECT_NEAR(clip[3], distance, 1e-3f * distance);
      for (int i = 0; i < 3; ++i) ndc[i] = clip[i] / clip[3];
    };
    float ndc[3];
    project(5.0f, 0.0f, 0.0f, ndc);
    EXPECT_NEAR(ndc[0], 0.0f, 1e-5f);
    EXPECT_NEAR(ndc[1], 0.0f, 1e-5f);
    EXPECT_GT(ndc[2], 0.0f);
    EXPECT_LT(ndc[2], 1.0f);
    project(0.1f, 0.0f, 0.0f, ndc);
    EXPECT_NEAR(ndc[2], 0.0f, 1e-5f);
    project(500.0f, 0.0f, 0.0f, ndc);
    EXPECT_NEAR(ndc[2], 1.0f, 1e-5f);
    // Right and up on the camera show right and up in the picture; the top edge is half the field
    // of view up.
    project(5.0f, 1.0f, 0.0f, ndc);
    EXPECT_GT(ndc[0], 0.0f);
    project(5.0f, 0.0f, 5.0f * std::tan(0.5f * host::kCameraFovY), ndc);
    EXPECT_NEAR(ndc[1], 1.0f, 1e-4f);
  }
}

TEST(HostCamera, RefusesFramesAndSizesOutsideTheRun) {
  struct Case {
    int32_t frame, count, width, height;
  };
  const Case cases[] = {{-1, 10, 16, 9}, {10, 10, 16, 9}, {0, 0, 16, 9}, {0, 10, 0, 9}, {0, 10, 16, -1}};
  for (const Case& k : cases) {
    CameraState c{};
    c.yaw = 123.0f;
    EXPECT_FALSE(host::CameraAt(k.frame, k.count, k.width, k.height, c));
    EXPECT_EQ(c.yaw, 123.0f);
  }
}

}  // namespace
