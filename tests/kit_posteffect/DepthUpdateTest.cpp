// The derived depth values: the focus range, the depth window of the effects that read depth,
// and the depth-factor conversion the depth getters refresh before they answer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "GPURenderTextureArray.h"
#include "PostEffectFixture.h"

// Each test puts settings on a CPostEffect, runs one update or getter and compares the depth
// values it derives. The focus range is tested on its own. For the depth window, Apply turns a
// WindowSetup into object state, and UpdateParameters_DepthOfField reduces the enabled effects to
// one reference distance plus a scale and offset for the factor. The buffer test adds a render
// buffer, whose format decides that scale and offset. The last test relies on
// m_bParametersChanged: setters raise it, and the depth getters run the pending update and clear
// it.
#define PPFX_SOURCE_FILE "DepthUpdateTest.cpp"

namespace {

using PPFX::CPostEffect;

// Shared by the tests that switch effects on, so that differences between cases come from their
// settings and not from the features present.
constexpr uint32_t kEffects = 0x40000 | PPFX::PFXINIT_ANTIALIAS | PPFX::PFXINIT_ANTIALIAS_TEMPORAL |
                              PPFX::PFXINIT_AMBIENTOCCLUSION;

// The near end is held at 99 % of the camera's far distance, and a far end that is not beyond near
// is put 1 % of the remaining depth behind it. Near 2000 becomes 990, and far becomes 990 + 0.01 *
// (1000 - 990) = 990.1. For 300 and 300, far becomes 300 + 0.01 * 700 = 307.
TEST(PostEffectDepthUpdate, FocusRangeStaysInsideTheCamera) {
  struct Case {
    float requestedNear, requestedFar;
    float focusNear, focusFar;
  };
  // Camera 1 .. 1000.
  const Case cases[] = {
      {0.0f, 0.0f, 1.0f, 1000.0f},       // nothing asked: the camera's range
      {5.0f, 200.0f, 5.0f, 200.0f},      // inside
      {-3.0f, 5000.0f, 1.0f, 1000.0f},   // beyond both ends
      {2000.0f, 10.0f, 990.0f, 990.1f},  // near beyond far: far just past near, 1 % of what remains
      {300.0f, 300.0f, 300.0f, 307.0f},  // an empty range opens by 1 % of what remains
  };
  for (const Case& c : cases) {
    CPostEffect effect;
    // The camera has to be set before the update, because its near and far distances are the
    // limits the request is held to.
    ASSERT_EQ(effect.SetRenderScenePerspective(1.0f, 1000.0f, 1.0f), S_OK);
    effect.m_afDepthOfFieldFocusLimits[0] = c.requestedNear;
    effect.m_afDepthOfFieldFocusLimits[1] = c.requestedFar;
    effect.UpdateParameters_FocusRange();
    EXPECT_NEAR(effect.m_fFocusNear, c.focusNear, 1e-3f) << c.requestedNear << ", " << c.requestedFar;
    EXPECT_NEAR(effect.m_fFocusFar, c.focusFar, 1e-3f) << c.requestedNear << ", " << c.requestedFar;
  }
}

// The parts of the object the depth window looks at.
struct WindowSetup {
  bool motionBlur = false;
  int32_t motionBlurMode = 1;
  // The order of a falloff pair gives its direction. With the first value larger, the effect
  // starts at the second: {100, 10} opens the window at 10. With the first smaller, as in {10,
  // 100}, it starts at the camera's near distance.
  float motionBlurFalloff[2] = {0.0f, 0.0f};
  bool antialias = false;
  float antialiasFalloff[2] = {0.0f, 0.0f};
  bool heatShimmer = false;
  bool heatShimmerFalloff = false;
  float heatShimmerFalloffPair[2] = {0.0f, 0.0f};
  bool ambientOcclusion = false;
  bool temporal = false;
  // Goes to m_bDepthTextureInUse. With it set, ambient occlusion no longer opens a depth window.
  bool ownDepth = false;
  float focusNear = 0.0f;
};

// Returns void because the ASSERT macros of gtest can only be used in a void function.
void Apply(CPostEffect& effect, const WindowSetup& s) {
  ASSERT_EQ(effect.ApplyInitFlags(kEffects, 0, -1, 1), S_OK);
  ASSERT_EQ(effect.SetRenderScenePerspective(1.0f, 1000.0f, 1.0f), S_OK);
  ASSERT_EQ(effect.SetMotionBlurMode(s.motionBlurMode), S_OK);
  ASSERT_EQ(effect.SetMotionBlurEnable(s.motionBlur), S_OK);
  ASSERT_EQ(effect.SetMotionBlurFalloffDistance(s.motionBlurFalloff[0], s.motionBlurFalloff[1]), S_OK);
  ASSERT_EQ(effect.SetAntialiasEnable(s.antialias), S_OK);
  ASSERT_EQ(effect.SetAntialiasFalloffDistance(s.antialiasFalloff[0], s.antialiasFalloff[1], false), S_OK);
  ASSERT_EQ(effect.SetHeatShimmerParticleEnable(s.heatShimmer), S_OK);
  // The object keeps a pointer to these particles after Apply has returned, so the array must be
  // static.
  static const int kParticles[4] = {};
  // Particles are present in every case, even with heat shimmer off, so only its enable switch
  // decides whether it opens a window.
  effect.m_HeatShimmer.ParticleCount = 4;
  effect.m_HeatShimmer.Particles = kParticles;
  effect.m_HeatShimmer.FalloffOn = s.heatShimmerFalloff ? 1 : 0;
  effect.m_HeatShimmer.Falloff[0] = s.heatShimmerFalloffPair[0];
  effect.m_HeatShimmer.Falloff[1] = s.heatShimmerFalloffPair[1];
  ASSERT_EQ(effect.SetAmbientOcclusionEnable(s.ambientOcclusion), S_OK);
  ASSERT_EQ(effect.SetTemporalAntialiasEnable(s.temporal), S_OK);
  effect.m_bDepthTextureInUse = s.ownDepth ? 1 : 0;
  // Only the lower focus limit is varied; 0 asks for nothing and leaves the camera's near distance
  // in force.
  effect.m_afDepthOfFieldFocusLimits[0] = s.focusNear;
}

// The windows of all enabled effects are joined and then cut by the focus range, and the reference
// is the lower end of what remains. Anti-aliasing from 50 and motion blur from 20 give 20; a
// window from 1 with a focus limit of 40 gives 40.
TEST(PostEffectDepthUpdate, DepthIsMeasuredFromTheNearEndOfTheWindow) {
  struct Case {
    const char* what;
    WindowSetup setup;
    float reference;  // the window's lower end; the far distance without a window
  };
  // Starts from the default WindowSetup, in which every effect is off, so a case names only what
  // it changes.
  const auto with = [](auto change) {
    WindowSetup s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"nothing reads depth", WindowSetup{}, 1000.0f},
      {"velocity motion blur", with([](WindowSetup& s) { s.motionBlur = true, s.motionBlurMode = 2; }), 1.0f},
      {"motion blur fading in beyond 10",
       with([](WindowSetup& s) { s.motionBlur = true, s.motionBlurFalloff[0] = 100.0f, s.motionBlurFalloff[1] = 10.0f; }),
       10.0f},
      {"motion blur falloff disabled by mode 0",
       with([](WindowSetup& s) {
         // The same pair gives 10 in the case above; mode 0 does not read depth, so the reference
         // falls back to the far distance.
         s.motionBlur = true, s.motionBlurMode = 0, s.motionBlurFalloff[0] = 100.0f, s.motionBlurFalloff[1] = 10.0f;
       }),
       1000.0f},
      {"anti-aliasing fading in beyond 50",
       with([](WindowSetup& s) { s.antialias = true, s.antialiasFalloff[0] = 300.0f, s.antialiasFalloff[1] = 50.0f; }),
       50.0f},
      {"anti-aliasing fading out towards 100",
       with([](WindowSetup& s) { s.antialias = true, s.antialiasFalloff[0] = 10.0f, s.antialiasFalloff[1] = 100.0f; }),
       1.0f},
      {"two windows joined",
       with([](WindowSetup& s) {
         s.antialias = true, s.antialiasFalloff[0] = 300.0f, s.antialiasFalloff[1] = 50.0f;
         s.motionBlur = true, s.motionBlurFalloff[0] = 100.0f, s.motionBlurFalloff[1] = 20.0f;
       }),
       20.0f},
      {"heat shimmer with its falloff",
       with([](WindowSetup& s) {
         s.heatShimmer = true, s.heatShimmerFalloff = true, s.heatShimmerFalloffPair[0] = 400.0f,
         s.heatShimmerFalloffPair[1] = 200.0f;
       }),
       200.0f},
      {"heat shimmer without falloff", with([](WindowSetup& s) { s.heatShimmer = true; }), 1.0f},
      {"ambient occlusion without own depth", with([](WindowSetup& s) { s.ambientOcclusion = true; }), 1.0f},
      {"ambient occlusion with own depth",
       with([](WindowSetup& s) { s.ambientOcclusion = true, s.ownDepth = true; }), 1000.0f},
      {"temporal anti-aliasing without own depth", with([](WindowSetup& s) { s.temporal = true; }), 1.0f},
      {"focus range cuts the window",
       with([](WindowSetup& s) { s.motionBlur = true, s.motionBlurMode = 2, s.focusNear = 40.0f; }), 40.0f},
  };
  for (const Case& c : cases) {
    CPostEffect effect;
    Apply(effect, c.setup);
    ASSERT_EQ(effect.UpdateParameters_DepthOfField(), S_OK);
    EXPECT_EQ(effect.m_bParametersChanged, 0) << c.what;
    EXPECT_FLOAT_EQ(effect.m_fDepthFactorReferenceDistance, c.reference) << c.what;
    // Without floating-point buffers the factor is used as it is.
    EXPECT_EQ(effect.m_vDepthFactorConvertVector[0], 1.0f) << c.what;
    EXPECT_EQ(effect.m_vDepthFactorConvertVector[1], 0.0f) << c.what;
  }
}

// An inverted factor in a float buffer is spread over -64000 to 0. For the window [50, 1000] the
// factor 1 - 50 / z runs from 0 to 0.95; times 1000 / 950 * 64000 and less 64000, that gives
// -64000 at the near end and 0 at the far end. The other formats and settings keep scale 1 and
// offset 0.
TEST_F(PostEffectHandleTest, FloatBuffersKeepTheFactorInRange) {
  struct Case {
    const char* what;
    DXGI_FORMAT format;
    bool inverted;
    float antialiasFalloff[2];
    float focusNear;
    float reference, scale, offset;
  };
  const Case cases[] = {
      // Window [50, 1000].
      {"float, plain", DXGI_FORMAT_R16G16B16A16_FLOAT, false, {300.0f, 50.0f}, 0.0f, 1000.0f, 1.0f, 0.0f},
      {"float, inverted", DXGI_FORMAT_R16G16B16A16_FLOAT, true, {300.0f, 50.0f}, 0.0f, 50.0f,
       1000.0f / 950.0f * 64000.0f, -64000.0f},
      {"8-bit, inverted", DXGI_FORMAT_R8G8B8A8_UNORM, true, {300.0f, 50.0f}, 0.0f, 50.0f, 1.0f, 0.0f},
      // Window [1, 100] cut by the focus range to [100, 100]: nothing to spread over.
      {"float, inverted, empty window", DXGI_FORMAT_R16G16B16A16_FLOAT, true, {10.0f, 100.0f}, 100.0f, 100.0f, 1.0f,
       0.0f},
  };
  for (const Case& c : cases) {
    CPostEffect effect;
    effect.SetGPUDevice(kit);
    WindowSetup setup;
    setup.antialias = true;
    setup.antialiasFalloff[0] = c.antialiasFalloff[0];
    setup.antialiasFalloff[1] = c.antialiasFalloff[1];
    setup.focusNear = c.focusNear;
    Apply(effect, setup);
    effect.m_bDepthOfFieldInvertedDepthFactor = c.inverted ? 1 : 0;
    // The format of this buffer is what separates the float cases from the 8-bit one, so it must
    // exist before the update runs.
    effect.m_pRenderBuffer = PFX_NEW("test render buffer") PPFX::CRenderTextureArray("RenderBuffer");
    ASSERT_NE(effect.m_pRenderBuffer, nullptr);
    ASSERT_EQ(effect.m_pRenderBuffer->InitializeWith(1, 0, 8, 8, c.format, 1, 0, 0, DXGI_FORMAT_UNKNOWN, 0, 0), S_OK);
    ASSERT_EQ(effect.m_pRenderBuffer->InitializeDevice(kit), S_OK);

    ASSERT_EQ(effect.UpdateParameters_DepthOfField(), S_OK);
    const float* v = effect.m_vDepthFactorConvertVector;
    EXPECT_FLOAT_EQ(effect.m_fDepthFactorReferenceDistance, c.reference) << c.what;
    EXPECT_FLOAT_EQ(v[0], c.scale) << c.what;
    EXPECT_FLOAT_EQ(v[1], c.offset) << c.what;
    // The last two entries undo the first two: factor = stored * v[2] + v[3]. In the inverted case
    // v[3] is 64000 / 67368.4 = 0.95, the factor that was stored as 0.
    EXPECT_FLOAT_EQ(v[2], 1.0f / c.scale) << c.what;
    EXPECT_FLOAT_EQ(v[3], -c.offset / c.scale) << c.what;
    // The test created the buffer, so it gives the reference back while the object still exists.
    PPFX::ReleaseRef(effect.m_pRenderBuffer);
  }
}

TEST(PostEffectDepthUpdate, GettersRefreshWhatASetterChanged) {
  CPostEffect effect;
  ASSERT_EQ(effect.ApplyInitFlags(kEffects, 0, -1, 1), S_OK);
  ASSERT_EQ(effect.SetRenderScenePerspective(2.0f, 500.0f, 1.0f), S_OK);
  // The setter only marks the values as out of date; the getter below does the work.
  EXPECT_EQ(effect.m_bParametersChanged, 1);
  // No effect reads depth: the factor is measured from the far end.
  EXPECT_EQ(effect.GetDepthFactorReferenceDistance(), 500.0f);
  EXPECT_EQ(effect.m_bParametersChanged, 0);

  // Enabling velocity motion blur asks for an update; the conversion getter sees its k = near.
  ASSERT_EQ(effect.SetMotionBlurMode(2), S_OK);
  ASSERT_EQ(effect.SetMotionBlurEnable(true), S_OK);
  float factors[4];
  ASSERT_EQ(effect.GetDepthConvertFactors(factors, 0, 1, 1.0f, 0.0f), S_OK);
  EXPECT_FLOAT_EQ(effect.m_fDepthFactorReferenceDistance, 2.0f);
  // Device depth d has the factor 1 - k / near + d * k * (far - near) / (far * near). With k =
  // near = 2 and far = 500 the slope is 0.996 and the offset 0, so d = 1 gives 1 - 2 / 500.
  EXPECT_FLOAT_EQ(factors[0], (500.0f - 2.0f) * 2.0f / (500.0f * 2.0f));
  EXPECT_FLOAT_EQ(factors[1], 1.0f - 2.0f / 2.0f);

  // The vector getter answers only with a lens; the copying forms always.
  ASSERT_EQ(effect.SetRenderScenePerspective(1.0f, 100.0f, 1.0f), S_OK);
  float vector[4] = {9.0f, 9.0f, 9.0f, 9.0f};
  // Without a lens the getter returns 1 and leaves the caller's array untouched, which is why it
  // was filled with 9.
  EXPECT_EQ(effect.GetDepthFactorConvertVector(vector), 1);
  EXPECT_EQ(vector[0], 9.0f);
  EXPECT_EQ(effect.m_bParametersChanged, 0);  // refreshed all the same
  EXPECT_EQ(effect.CopyDepthFactorConvertVector(vector), S_OK);
  EXPECT_EQ(vector[0], 1.0f);
  EXPECT_EQ(vector[1], 0.0f);
  float always[4] = {};
  EXPECT_EQ(effect.GetDepthFactorConvertVectorAlways(always), always);
  EXPECT_EQ(always[2], 1.0f);
  effect.m_bDepthOfFieldLens = 1;
  // Nothing is marked as changed at this point, so no refresh overwrites the 3 before the getter
  // copies it.
  effect.m_vDepthFactorConvertVector[0] = 3.0f;
  float value[4] = {};
  EXPECT_EQ(effect.GetDepthFactorConvertVectorValue(value), value);
  EXPECT_EQ(value[0], 3.0f);
  EXPECT_EQ(effect.CopyDepthFactorConvertVector(nullptr), E_INVALIDARG);
}

}  // namespace
