// The camera values the frame's passes share: the projections, the change test, the motion blur's
// pass limit and the depth-factor falloff pair.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "GPUPostEffectObject.h"
#include "win32_testing.h"

namespace {

// A point (row vector) through a row-vector 4 x 4 matrix, divided by w.
void Project(const float* m, const float* p3, float* out3) {
  float r[4];
  for (int c = 0; c < 4; ++c) r[c] = p3[0] * m[c] + p3[1] * m[4 + c] + p3[2] * m[8 + c] + m[12 + c];
  for (int c = 0; c < 3; ++c) out3[c] = r[c] / r[3];
}

void Identity(float* m) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

TEST(PostEffectCameraMotion, ProjectionIsLeftHandedWithDepthZeroToOne) {
  PPFX::CPostEffect effect;
  effect.m_Camera.Near = 2.0f;
  effect.m_Camera.Far = 500.0f;
  effect.m_Camera.TanHalfFovY = 0.5f;
  effect.m_initParam.m_fAspectRatio = 1.5f;
  effect.m_PrevCamera = effect.m_Camera;
  effect.m_PrevCamera.TanHalfFovY = 0.25f;
  float current[16];
  float previous[16];
  effect.GetCameraProjectionMatrices(current, previous);

  float out[3];
  const float nearPoint[3] = {0.0f, 0.0f, 2.0f};
  const float farPoint[3] = {0.0f, 0.0f, 500.0f};
  Project(current, nearPoint, out);
  EXPECT_NEAR(out[2], 0.0f, 1e-6f);
  Project(current, farPoint, out);
  EXPECT_NEAR(out[2], 1.0f, 1e-6f);

  // A CPU left-handed projection of a point at depth d before and after the camera moves +z by t
  // (the point moves to d - t in view space).
  const float d = 40.0f;
  const float t = 3.0f;
  const auto cpuDepth = [](float z, float n, float f) { return f / (f - n) - n * f / ((f - n) * z); };
  const float before[3] = {1.0f, 2.0f, d};
  const float after[3] = {1.0f, 2.0f, d - t};
  float a[3];
  float b[3];
  Project(current, before, a);
  Project(current, after, b);
  EXPECT_NEAR(b[2] - a[2], cpuDepth(d - t, 2.0f, 500.0f) - cpuDepth(d, 2.0f, 500.0f), 1e-6f);
  // x / (z tan aspect): the horizontal bound is the aspect times the vertical one.
  EXPECT_NEAR(a[0], 1.0f / (d * 0.5f * 1.5f), 1e-6f);
  EXPECT_NEAR(a[1], 2.0f / (d * 0.5f), 1e-6f);
  // The previous camera keeps its own field of view but the current clip range.
  Project(previous, before, a);
  EXPECT_NEAR(a[1], 2.0f / (d * 0.25f), 1e-5f);
  Project(previous, farPoint, out);
  EXPECT_NEAR(out[2], 1.0f, 1e-6f);
}

TEST(PostEffectCameraMotion, ChangeStateSeparatesMotionRotationAndProjection) {
  struct Case {
    const char* name;
    float move[3];
    bool rotate;
    float prevTan;
    float jump;
    bool beyond, moved, projection, rotation, anything;
  };
  const Case cases[] = {
      {"still", {0, 0, 0}, false, 0.5f, 0.0f, false, false, false, false, false},
      {"moved within the jump distance", {0, 3, 4}, false, 0.5f, 5.0f, false, true, false, false, true},
      {"moved beyond the jump distance", {0, 3, 4.1f}, false, 0.5f, 5.0f, true, true, false, false, true},
      {"rotated only", {0, 0, 0}, true, 0.5f, 0.0f, false, false, false, true, true},
      {"zoomed only", {0, 0, 0}, false, 0.4f, 0.0f, false, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PPFX::CPostEffect effect;
    effect.m_Camera.TanHalfFovY = 0.5f;
    effect.m_PrevCamera = effect.m_Camera;
    effect.m_PrevCamera.TanHalfFovY = c.prevTan;
    effect.m_MotionBlur.JumpDistance = c.jump;
    Identity(effect.m_mtxView);
    Identity(effect.m_mtxPrevView);
    for (int i = 0; i < 3; ++i) effect.m_mtxView[12 + i] = c.move[i];
    if (c.rotate) {
      effect.m_mtxView[0] = 0.0f;
      effect.m_mtxView[2] = -1.0f;
      effect.m_mtxView[8] = 1.0f;
      effect.m_mtxView[10] = 0.0f;
    }
    bool beyond = !c.beyond, moved = !c.moved, projection = !c.projection, rotation = !c.rotation,
         anything = !c.anything;
    EXPECT_EQ(effect.GetCameraChangeState(&beyond, &moved, &projection, &rotation, &anything), S_OK);
    EXPECT_EQ(beyond, c.beyond);
    EXPECT_EQ(moved, c.moved);
    EXPECT_EQ(projection, c.projection);
    EXPECT_EQ(rotation, c.rotation);
    EXPECT_EQ(anything, c.anything);
    // Every out pointer is optional.
    EXPECT_EQ(effect.GetCameraChangeState(nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  }
  // A near distance that is not a number counts as a projection change.
  PPFX::CPostEffect effect;
  effect.m_Camera.Near = std::nanf("");
  effect.m_PrevCamera.Near = std::nanf("");
  bool projection = false;
  effect.GetCameraChangeState(nullptr, nullptr, &projection, nullptr, nullptr);
  EXPECT_TRUE(projection);
}

TEST(PostEffectCameraMotion, RecurrenceLimitFollowsTheFreeWorkEntries) {
  const char* kError = "PFXINIT_MOTIONBLUR_INTERNALVELOCITYTEXTURE must be set at Initialize()";
  struct Case {
    int32_t workBuffers;
    int32_t mode;
    bool internalSwitch;
    int32_t requested;
    int32_t expected;
    bool logs;
  };
  const Case cases[] = {
      {3, 1, false, 7, 7, false},    // more than one free entry: the request stands
      {3, 1, false, -1, -1, false},  // ... also unlimited
      {1, 1, false, -1, 2, false},   // one free entry: at most 2 passes
      {1, 1, false, 5, 2, false},
      {1, 1, false, 1, 1, false},
      {2, 2, false, -1, 2, true},    // velocity mode without a velocity texture takes one entry
      {1, 2, false, 4, 0, true},     // ... leaving none
      {2, 2, true, 4, 2, false},     // the internal texture is asked for but was not made
  };
  Win32Testing::SetDebugOutputEcho(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.workBuffers << " entries, mode " << c.mode << ", request " << c.requested);
    PPFX::CPostEffect effect;
    effect.m_BufferPlan.WorkBuffers = c.workBuffers;
    effect.m_MotionBlur.Mode = c.mode;
    effect.m_MotionBlur.RecurrenceLimit = c.requested;
    effect.m_Switches.MotionBlurInternalVelocityTexture = c.internalSwitch ? 1 : 0;
    Win32Testing::ClearDebugOutput();
    EXPECT_EQ(effect.GetMaxMotionBlurCameraRecurrences(), c.expected);
    EXPECT_EQ(Win32Testing::GetDebugOutput().find(kError) != std::string::npos, c.logs);
  }
  // The configuration error is logged on every call, not once.
  PPFX::CPostEffect effect;
  effect.m_MotionBlur.Mode = 2;
  Win32Testing::ClearDebugOutput();
  effect.GetMaxMotionBlurCameraRecurrences();
  effect.GetMaxMotionBlurCameraRecurrences();
  const std::string output = Win32Testing::GetDebugOutput();
  const size_t first = output.find(kError);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(output.find(kError, first + 1), std::string::npos);
  Win32Testing::SetDebugOutputEcho(true);
}

TEST(PostEffectCameraMotion, FalloffPairRunsFromZeroAtTheEndToOneAtTheStart) {
  PPFX::CPostEffect effect;
  effect.m_Camera.Near = 0.5f;
  effect.m_Camera.Far = 800.0f;
  effect.m_bParametersChanged = 0;
  const float nearZ = 0.5f;
  const float farZ = 800.0f;
  const float end = 120.0f;
  const float start = 30.0f;
  const auto deviceDepth = [&](float x) { return (x - nearZ) * farZ / ((farZ - nearZ) * x); };
  // Kept: the pair reads device depth.
  float pair[2];
  const float ba = effect.GetDepthFactorFalloff(pair, end, start, true);
  EXPECT_NEAR(pair[0] * deviceDepth(end) + pair[1], 0.0f, 1e-4f);
  EXPECT_NEAR(pair[0] * deviceDepth(start) + pair[1], 1.0f, 1e-4f);
  EXPECT_NEAR(ba, pair[0] * deviceDepth(end), 1e-3f);

  // Not kept: the pair reads the depth factor ((x - reference) / x) x scale + offset.
  const float reference = 12.0f;
  const float scale = 3.0f;
  const float offset = -0.25f;
  effect.m_fDepthFactorReferenceDistance = reference;
  effect.m_vDepthFactorConvertVector[0] = scale;
  effect.m_vDepthFactorConvertVector[1] = offset;
  effect.m_vDepthFactorConvertVector[2] = 1.0f / scale;
  effect.m_vDepthFactorConvertVector[3] = -offset / scale;
  const auto factor = [&](float x) { return (x - reference) / x * scale + offset; };
  effect.GetDepthFactorFalloff(pair, end, start, false);
  EXPECT_NEAR(pair[0] * factor(end) + pair[1], 0.0f, 1e-3f);
  EXPECT_NEAR(pair[0] * factor(start) + pair[1], 1.0f, 1e-3f);
  EXPECT_NEAR(pair[0] * factor(75.0f) + pair[1],
              (deviceDepth(75.0f) - deviceDepth(end)) / (deviceDepth(start) - deviceDepth(end)), 1e-3f);
}

}  // namespace
