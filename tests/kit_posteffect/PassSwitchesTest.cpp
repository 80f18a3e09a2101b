// The per-frame pass switches and the frame's pre-process: switches from their settings on a bare
// object, the camera motion-blur decision and the pre-process (counters, viewport, in-place use of
// the scene, extra-entry averaging read back in pixels) on an initialised object.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "GPUInterfaceDevice.h"
#include "GPUPostEffectObject.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "PostEffectFixture.h"
#include "PostEffectSettingsFixture.h"
#include "TestImage.h"
#include "ppfxMemoryAllocator.h"
#include "texutil/TexUtilPrograms.h"
#include "win32_testing.h"
#include "TextureReadBack.h"

namespace {

using PPFX::CPostEffect;

// The diagonal of a 4 x 4 matrix stored as 16 floats sits at 0, 5, 10 and 15, which are the
// multiples of 5. It is the same for row and column order.
void Identity(float* m) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// A camera turned by `angle` about the vertical axis (rows are the camera's axes).
void Yaw(float* m, float angle) {
  // Yaw writes four elements only, so the middle row and column and the last row and column have
  // to be the identity's already.
  Identity(m);
  m[0] = std::cos(angle);
  // The angle's sign shows in m[2] and m[8] alone, because the cosine is even. Yaw with -angle is
  // therefore the transpose of Yaw with angle, and for a rotation that is its inverse; YawPrevious
  // relies on it.
  m[2] = -std::sin(angle);
  m[8] = std::sin(angle);
  m[10] = std::cos(angle);
}

// ---- Switches from their settings (bare object) ----

struct PassSwitches : ::testing::Test {
  void SetUp() override {
    // The member effect is constructed before SetUp runs and destroyed after TearDown, so whatever
    // it allocates in its constructor is counted on both sides. The check in TearDown sees only
    // what a test leaves behind.
    start = PPFX::s_iMemoryAllocationCount;
    Win32Testing::ClearDebugOutput();
    Win32Testing::SetDebugOutputEcho(false);
    // This height reaches the fixture's own object only. Tests that build a local CPostEffect
    // start from its constructor's values and set the height themselves where they need it.
    effect.m_BufferPlan.RenderHeight = 64;
  }
  void TearDown() override {
    Win32Testing::SetDebugOutputEcho(true);
    // Objects made inside a test body are gone by now, so an equal count means that they and the
    // updates run on them gave back what they allocated.
    EXPECT_EQ(PPFX::s_iMemoryAllocationCount, start);
  }
  int64_t start = 0;
  CPostEffect effect;
};

// Each row applies its settings to a new object, runs UpdateParameters_Base once and compares one
// switch. Rows come mostly in pairs that differ in one setting, so a changed rule shows up as the
// row on one side of its limit.
TEST_F(PassSwitches, EachSwitchFollowsItsSettings) {
  using Switch = uint8_t CPostEffect::*;
  // The switch under test is held as a pointer to member, which lets one loop check different
  // uint8_t members of CPostEffect. The settings are a std::function because the helpers below
  // return lambdas with captures.
  struct Case {
    const char* name;
    std::function<void(CPostEffect&)> set;
    Switch which;
    uint8_t expected;
  };
  // One of the two values below 1 is enough to turn the pass on: (1.0, 0.999) and (0.999, 1.0)
  // give 1, while (1.0, 1.0) and (2.0, 1.0) give 0.
  const auto taa = [](float t1, float t2, int32_t mode) {
    // The captures must be copies. The returned lambda runs in the loop at the end of the test,
    // long after the parameters of this call are gone.
    return [=](CPostEffect& e) {
      e.m_bTemporalAntialiasEnable = 1;
      e.m_afTemporalAntialias[0] = t1;
      e.m_afTemporalAntialias[1] = t2;
      e.m_iTemporalAntialiasMode = mode;
    };
  };
  // The first two values stay at 0.5, so p3 alone decides: 0.5 turns ambient occlusion on, 0 turns
  // it off.
  const auto ao = [](float p3) {
    return [=](CPostEffect& e) {
      e.m_AmbientOcclusion.Enable = 1;
      e.m_AmbientOcclusion.P[0] = 0.5f;
      e.m_AmbientOcclusion.P[1] = 0.5f;
      e.m_AmbientOcclusion.P[2] = p3;
    };
  };
  // Wraps another setter and adds filter-only mode to it. The same settings can then be shown to
  // turn a pass on without the mode and off with it, as ao(0.5f) does.
  const auto filterOnly = [](std::function<void(CPostEffect&)> f) {
    return [=](CPostEffect& e) {
      f(e);
      e.m_bDepthOfFieldFilterOnly = 1;
    };
  };
  static int lut = 0;  // only its address matters: the switch asks whether a table is set
  // The remap needs three things at once: a table, depth of field, and source type 8. Type 3 or a
  // missing depth of field gives 0 with the table still set.
  const auto remap = [](int32_t sourceType, bool dof) {
    return [=](CPostEffect& e) {
      e.m_bDepthRemapLutOption = 1;
      e.m_bApplyDepthOfField = dof ? 1 : 0;
      // The pointer is never a real texture, so it may only be compared with null. A switch update
      // that read through it would break these rows.
      e.m_pDepthRemapLutSource = reinterpret_cast<PPFX::CRenderTexture*>(&lut);
      e.m_eDepthFactorSourceType = sourceType;
    };
  };
  // m_bApplyDepthOfField is input and result at once: it goes in as 1 and the update may clear it.
  // Pair 0x70004 with plain storage encoding comes back as 0, while 0x60004 with the same encoding
  // stays 1.
  const auto family = [](int32_t pair, uint8_t plain) {
    return [=](CPostEffect& e) {
      e.m_bApplyDepthOfField = 1;
      e.m_iFilterPair = pair;
      e.m_Derived.PlainStorageEncoding = plain;
    };
  };
  const Case cases[] = {
      {"TAA t1 1.0, t2 1.0", taa(1.0f, 1.0f, 2), &CPostEffect::m_bApplyTemporalAntialias, 0},
      {"TAA t1 2.0, t2 1.0", taa(2.0f, 1.0f, 2), &CPostEffect::m_bApplyTemporalAntialias, 0},
      {"TAA t1 1.0, t2 0.999", taa(1.0f, 0.999f, 2), &CPostEffect::m_bApplyTemporalAntialias, 1},
      {"TAA t1 0.999, t2 1.0", taa(0.999f, 1.0f, 2), &CPostEffect::m_bApplyTemporalAntialias, 1},
      {"TAA in filter-only mode", filterOnly(taa(0.5f, 0.5f, 2)), &CPostEffect::m_bApplyTemporalAntialias, 0},
      {"TAA mode 2 uses velocity", taa(0.5f, 0.5f, 2), &CPostEffect::m_bTemporalAntialiasVelocity, 1},
      {"TAA mode 1 not the velocity switch", taa(0.5f, 0.5f, 1), &CPostEffect::m_bTemporalAntialiasVelocity, 0},
      {"TAA mode 1 needs the camera velocity", taa(0.5f, 0.5f, 1), &CPostEffect::m_bCameraVelocityNeeded, 1},
      {"TAA mode 0 needs no camera velocity", taa(0.5f, 0.5f, 0), &CPostEffect::m_bCameraVelocityNeeded, 0},
      {"AO with three positive values", ao(0.5f), &CPostEffect::m_bApplyAmbientOcclusion, 1},
      {"AO with p3 0", ao(0.0f), &CPostEffect::m_bApplyAmbientOcclusion, 0},
      {"normals follow AO", ao(0.5f), &CPostEffect::m_bApplyNormalAndLinearDepth, 1},
      {"AO in filter-only mode", filterOnly(ao(0.5f)), &CPostEffect::m_bApplyAmbientOcclusion, 0},
      {"Gaussian, sigmas 0", [](CPostEffect& e) { e.m_bGaussianBlurEnable = 1; },
       &CPostEffect::m_bApplyGaussianBlur, 0},
      {"Gaussian, fourth sigma only",
       [](CPostEffect& e) {
         e.m_bGaussianBlurEnable = 1;
         // Index 3 is not looked at when the switch is decided: 2.0 here gives 0, and the same
         // value at index 2 in the next row gives 1.
         e.m_afGaussianBlurSigma[3] = 2.0f;
       },
       &CPostEffect::m_bApplyGaussianBlur, 0},
      {"Gaussian, third sigma",
       [](CPostEffect& e) {
         e.m_bGaussianBlurEnable = 1;
         e.m_afGaussianBlurSigma[2] = 2.0f;
       },
       &CPostEffect::m_bApplyGaussianBlur, 1},
      {"chromatic aberration, coefficients 0", [](CPostEffect& e) { e.m_bChromaticAberrationEnable = 1; },
       &CPostEffect::m_bApplyChromaticAberration, 0},
      {"chromatic aberration, pair 3 only",
       [](CPostEffect& e) {
         e.m_bChromaticAberrationEnable = 1;
         // The pairs count from 0, so this is the third one, which does not turn the pass on by
         // itself. In the next row the second pair does, with no more than 0.01 in its y.
         e.m_afChromaticAberrationPairs[2][0] = 1.0f;
       },
       &CPostEffect::m_bApplyChromaticAberration, 0},
      {"chromatic aberration, pair 2 y",
       [](CPostEffect& e) {
         e.m_bChromaticAberrationEnable = 1;
         e.m_afChromaticAberrationPairs[1][1] = 0.01f;
       },
       &CPostEffect::m_bApplyChromaticAberration, 1},
      {"chromatic-aberration copy needs no coefficient",
       [](CPostEffect& e) {
         e.m_bChromaticAberrationEnable = 1;
         e.m_bChromaticAberrationCopy = 1;
         // Filter-only mode turns the other passes of this table off, but the copy keeps running
         // in it, and with all coefficients left unset.
         e.m_bDepthOfFieldFilterOnly = 1;
       },
       &CPostEffect::m_bApplyChromaticAberrationCopy, 1},
      {"lens distortion in filter-only mode",
       [](CPostEffect& e) {
         e.m_LensDistortion.Enable = 1;
         e.m_bDepthOfFieldFilterOnly = 1;
       },
       &CPostEffect::m_bApplyLensDistortion, 0},
      {"colour grading without a table", [](CPostEffect& e) { e.m_bColorGradingLutEnable = 1; },
       &CPostEffect::m_bApplyColorGradingLut, 0},
      {"depth remap from the depth buffer", remap(8, true), &CPostEffect::m_bApplyDepthRemapLut, 1},
      {"depth remap from scene alpha", remap(3, true), &CPostEffect::m_bApplyDepthRemapLut, 0},
      {"depth remap without depth of field", remap(8, false), &CPostEffect::m_bApplyDepthRemapLut, 0},
      {"depth of field first with the remap", remap(8, true), &CPostEffect::m_bApplyDepthOfField, 1},
      {"family 0x70000 in plain storage", family(0x70004, 1), &CPostEffect::m_bApplyDepthOfField, 0},
      {"family 0x70000 otherwise", family(0x70004, 0), &CPostEffect::m_bApplyDepthOfField, 1},
      {"family 0x60000 in plain storage", family(0x60004, 1), &CPostEffect::m_bApplyDepthOfField, 1},
      {"heat shimmer without particles", [](CPostEffect& e) { e.m_bHeatShimmerParticleEnable = 1; },
       &CPostEffect::m_bHeatShimmerParticlesPrepared, 0},
      {"nothing on", [](CPostEffect&) {}, &CPostEffect::m_bSceneEffectsActive, 0},
      {"anti-aliasing makes scene effects active", [](CPostEffect& e) { e.m_bAntialiasEnable = 1; },
       &CPostEffect::m_bSceneEffectsActive, 1},
      {"the copy alone makes scene effects active",
       [](CPostEffect& e) {
         e.m_bChromaticAberrationEnable = 1;
         e.m_bChromaticAberrationCopy = 1;
       },
       &CPostEffect::m_bSceneEffectsActive, 1},
      {"vignetting alone leaves the scene usable", [](CPostEffect& e) { e.m_bApplyOpticalVignetting = 1; },
       &CPostEffect::m_bSceneEffectsActive, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object per row keeps the settings and switches of one row out of the next, since the
    // setters only write what they need and never reset the rest.
    CPostEffect e;
    c.set(e);
    EXPECT_EQ(e.UpdateParameters_Base(), S_OK);
    EXPECT_EQ(e.*c.which, c.expected);
  }
}

// Five switches are compared per row because they depend on each other: whether a pass needs the
// depth factor, whether it is applied, whether it comes from the depth texture, whether it counts
// as written already, and whether the depth texture must be resolved.
TEST_F(PassSwitches, DepthFactorSwitchesFollowWhereTheDepthComesFrom) {
  struct Case {
    const char* name;
    std::function<void(CPostEffect&)> set;
    uint8_t needed, apply, fromDepthTexture, written, resolve;
  };
  // The same pass with the two depth sources: without the depth texture in use it asks for the
  // depth factor (needed and apply 1), with it the factor is not needed and the texture is
  // resolved instead.
  const auto aoWith = [](bool depthTexture) {
    return [=](CPostEffect& e) {
      e.m_AmbientOcclusion.Enable = 1;
      e.m_bDepthTextureInUse = depthTexture ? 1 : 0;
    };
  };
  const Case cases[] = {
      {"nothing", [](CPostEffect&) {}, 0, 0, 0, 0, 0},
      // Without own depth the scene's alpha holds the depth factor: nothing is left to write.
      {"AO without own depth", aoWith(false), 1, 1, 0, 1, 0},
      {"AO with the depth texture", aoWith(true), 0, 0, 0, 0, 1},
      {"TAA velocity without own depth",
       [](CPostEffect& e) {
         e.m_bTemporalAntialiasEnable = 1;
         e.m_iTemporalAntialiasMode = 2;
       },
       1, 1, 0, 1, 0},
      {"light-shaft sources", [](CPostEffect& e) { e.m_bLightShaftSourcesPresent = 1; }, 1, 1, 0, 1, 0},
      {"anti-aliasing with an active falloff",
       [](CPostEffect& e) {
         e.m_bAntialiasEnable = 1;
         // A falloff from 10 to 100 makes anti-aliasing depend on distance and so on the depth
         // factor. The next row leaves the falloff alone and expects all five switches at 0.
         e.m_afAntialiasFalloff[0] = 10.0f;
         e.m_afAntialiasFalloff[1] = 100.0f;
       },
       1, 1, 0, 1, 0},
      {"anti-aliasing without a falloff", [](CPostEffect& e) { e.m_bAntialiasEnable = 1; }, 0, 0, 0, 0, 0},
      {"depth of field from the depth buffer",
       [](CPostEffect& e) {
         e.m_bApplyDepthOfField = 1;
         // Source type 8 reads the depth texture, so the factor is not written yet and a resolve
         // is due. Type 3 in the next row finds it in the scene's alpha: written stays 1 and
         // nothing is resolved.
         e.m_eDepthFactorSourceType = 8;
       },
       0, 1, 1, 0, 1},
      {"depth of field from scene alpha",
       [](CPostEffect& e) {
         e.m_bApplyDepthOfField = 1;
         e.m_eDepthFactorSourceType = 3;
       },
       0, 1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPostEffect e;
    // Ambient occlusion needs three positive values; with them set before the row's own settings,
    // aoWith only has to enable it.
    e.m_AmbientOcclusion.P[0] = e.m_AmbientOcclusion.P[1] = e.m_AmbientOcclusion.P[2] = 1.0f;
    e.m_Camera.Near = 1.0f;
    e.m_Camera.Far = 1000.0f;
    c.set(e);
    // Both flags start at 1 after the row's settings, so an expected 0 proves that the update
    // cleared them. Starting at 0, a missing clear would go unnoticed.
    e.m_bDepthFactorWritten = 1;
    e.m_bNormalAndLinearDepthMade = 1;
    EXPECT_EQ(e.UpdateParameters_Base(), S_OK);
    EXPECT_EQ(e.m_bDepthFactorNeeded, c.needed);
    EXPECT_EQ(e.m_bApplyDepthFactor, c.apply);
    EXPECT_EQ(e.m_bDepthFactorFromDepthTexture, c.fromDepthTexture);
    EXPECT_EQ(e.m_bDepthFactorWritten, c.written);
    EXPECT_EQ(e.m_bResolveDepthTexture, c.resolve);
    EXPECT_EQ(e.m_bNormalAndLinearDepthMade, 0);
  }
}

TEST_F(PassSwitches, AiryDiscNeedsMoreThanItsMinimumRadiusInPixels) {
  // The work entry is 64 pixels high, so a factor of p / 64 gives exactly p pixels.
  constexpr float kMinimum = 0.7259524f;
  // The chromatic option widens the radius by this ratio, about 1.191, before it is compared with
  // the minimum.
  const float ratio = 7e-7f / 5.8756e-7f;
  // Besides the radius, the pass needs a valid lens, must not be in filter-only mode, and must
  // either be independent of depth of field or run together with it. Each row below the radius
  // rows breaks or meets one of these.
  struct Case {
    const char* name;
    float pixels;
    uint8_t chromatic, independent, lens, dof, filterOnly;
    uint8_t expected;
  };
  const Case cases[] = {
      {"exactly the minimum", kMinimum, 0, 1, 1, 0, 0, 0},
      {"just above", std::nextafter(kMinimum, 1.0f), 0, 1, 1, 0, 0, 1},
      {"chromatic widens a radius below the minimum", 0.7f, 1, 1, 1, 0, 0, 1},
      {"the same radius without the chromatic option", 0.7f, 0, 1, 1, 0, 0, 0},
      {"chromatic, still below", 0.6f, 1, 1, 1, 0, 0, 0},
      {"no valid lens", 2.0f, 0, 1, 0, 1, 0, 0},
      {"tied to depth of field, which is off", 2.0f, 0, 0, 1, 0, 0, 0},
      {"tied to depth of field, which is on", 2.0f, 0, 0, 1, 1, 0, 1},
      {"filter-only mode", 2.0f, 0, 1, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPostEffect e;
    e.m_BufferPlan.RenderHeight = 64;
    e.m_AiryDisc.Enable = 1;
    e.m_AiryDisc.Chromatic = c.chromatic;
    e.m_AiryDisc.DepthOfFieldIndependent = c.independent;
    e.m_bDepthOfFieldLens = c.lens;
    e.m_bApplyDepthOfField = c.dof;
    e.m_bDepthOfFieldFilterOnly = c.filterOnly;
    // Dividing by 64, a power of two, is exact in floating point, and so is multiplying back. That
    // is what keeps the minimum itself (off) apart from the next float above it (on).
    e.m_fAiryRadiusFactor = c.pixels / 64.0f;
    EXPECT_EQ(e.UpdateParameters_Base(), S_OK);
    EXPECT_EQ(e.m_bApplyApertureAiryDisc, c.expected);
  }
  // The chromatic case sits where it does because of the ratio, not by accident.
  EXPECT_GT(0.7f * ratio, kMinimum);
  // With the ratio of about 1.191, 0.7 becomes about 0.834 and passes the minimum of about 0.726,
  // while 0.6 becomes about 0.715 and stays below it.
  EXPECT_LT(0.6f * ratio, kMinimum);
}

TEST_F(PassSwitches, DepthTextureWithAnEffectSourceIsRefusedKeepingTheLastSwitches) {
  PPFX::CRenderTexture source;
  // The texture is a local and the fixture's effect outlives it, so the pointers to it are set
  // back to null at the end of the test.
  effect.m_pEffectSource = &source;
  effect.m_bApplyDepthOfField = 1;
  effect.m_eDepthFactorSourceType = 8;
  effect.m_bTemporalAntialiasEnable = 1;
  effect.m_iTemporalAntialiasMode = 0;
  // Switches of the last two steps, as an earlier frame left them.
  effect.m_bDepthFactorWritten = 1;
  // The values are the opposite of what a full update would leave: it clears the made flag and,
  // with these settings, sets scene effects and resolve to 1, as the second run below shows.
  // Unchanged values therefore prove that the update stopped before its last two steps.
  effect.m_bNormalAndLinearDepthMade = 1;
  effect.m_bSceneEffectsActive = 0;
  effect.m_bResolveDepthTexture = 0;
  // The refusal takes all of these together: an effect source, depth of field from source type 8,
  // no separate depth-factor texture, and not being in the second run. The rest of the test lifts
  // the last two conditions in turn.
  EXPECT_EQ(effect.UpdateParameters_Base(), E_FAIL);
  EXPECT_NE(Win32Testing::GetDebugOutput().find(
                "CPostEffect::UpdateParameters_Base(): If SetEffectSource() is called, depth texture cannot be used as "
                "dpeth factor source.\n"),
            std::string::npos);
  EXPECT_EQ(effect.m_bDepthFactorWritten, 1);
  EXPECT_EQ(effect.m_bNormalAndLinearDepthMade, 1);
  EXPECT_EQ(effect.m_bSceneEffectsActive, 0);
  EXPECT_EQ(effect.m_bResolveDepthTexture, 0);
  // The switches of the earlier steps are this frame's.
  EXPECT_EQ(effect.m_bApplyTemporalAntialias, 1);
  // The depth-source decision is already made when the update refuses, so callers see a mix: new
  // values from the early steps and the last frame's values from the late ones.
  EXPECT_EQ(effect.m_bDepthFactorFromDepthTexture, 1);

  // The dual output's second run reads the scene entry it rendered itself.
  Win32Testing::ClearDebugOutput();
  // Nothing but this flag changes, and the debug output was cleared first, so a message found now
  // could only come from this call.
  effect.m_bDualOutputSecondRun = 1;
  EXPECT_EQ(effect.UpdateParameters_Base(), S_OK);
  EXPECT_EQ(Win32Testing::GetDebugOutput().find("UpdateParameters_Base"), std::string::npos);
  EXPECT_EQ(effect.m_bSceneEffectsActive, 1);
  EXPECT_EQ(effect.m_bResolveDepthTexture, 1);
  // A depth-factor source texture is read instead of the depth texture.
  effect.m_bDualOutputSecondRun = 0;
  effect.m_pDepthFactorSource = &source;
  EXPECT_EQ(effect.UpdateParameters_Base(), S_OK);
  EXPECT_EQ(effect.m_bDepthFactorFromDepthTexture, 0);
  effect.m_pEffectSource = nullptr;
  effect.m_pDepthFactorSource = nullptr;
}

TEST_F(PassSwitches, TemporalVelocityRaisesTheVelocityBlurLength) {
  effect.m_bTemporalAntialiasEnable = 1;
  // The fifth value is the blur length that the velocity modes 1 and 2 bring along. Mode 0 ignores
  // it and leaves the length at 0 and the scale at 1.
  effect.m_afTemporalAntialias[4] = 0.3f;
  for (const int32_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    effect.m_iTemporalAntialiasMode = mode;
    effect.m_MotionBlur.VelocitySource = 0;
    EXPECT_EQ(effect.UpdateParameters_Base(), S_OK);
    EXPECT_FLOAT_EQ(effect.m_CameraMotionBlur.VelocityBlurLength, mode == 0 ? 0.0f : 0.3f);
    // Velocity source 0 scales the made velocity by that length.
    EXPECT_FLOAT_EQ(effect.m_Velocity.Scale[0], mode == 0 ? 1.0f : 0.3f);
    EXPECT_FLOAT_EQ(effect.m_Velocity.Scale[1], mode == 0 ? 1.0f : 0.3f);
    EXPECT_EQ(effect.m_bApplyCameraMotionBlur, 0);
    // A velocity length above 0 does not mean that motion blur runs: the velocity is made for
    // temporal anti-aliasing, while the blur's mode stays -1, its value for off.
    EXPECT_EQ(effect.m_CameraMotionBlur.Mode, -1);
  }
  // Other sources keep the stored scale; an application velocity texture counts as made.
  PPFX::CRenderTexture velocity;
  // The mode is still 2 from the loop. With source 2 the application's texture becomes the target
  // itself, with its index 3, and there is no separate input to convert.
  effect.m_MotionBlur.VelocitySource = 2;
  effect.m_MotionBlur.VelocityTexture = &velocity;
  effect.m_MotionBlur.VelocityIndex = 3;
  effect.m_MotionBlur.VelocityScale[0] = 2.0f;
  EXPECT_EQ(effect.UpdateParameters_Base(), S_OK);
  EXPECT_FLOAT_EQ(effect.m_Velocity.Scale[0], 2.0f);
  EXPECT_EQ(effect.m_Velocity.TextureIndex, 3);
  EXPECT_EQ(effect.m_bCameraVelocityMade, 1);
  EXPECT_EQ(effect.m_Velocity.Target, &velocity);
  EXPECT_EQ(effect.m_Velocity.ApplicationInput, nullptr);
  // Source 1 writes the application's velocity into the internal texture.
  PPFX::CRenderTexture internal;
  effect.m_pMotionBlurInternalVelocityTexture = &internal;
  // The same application texture is now an input instead of the target. Made goes back to 0
  // because the internal texture still has to be written, and the index returns to -1.
  effect.m_MotionBlur.VelocitySource = 1;
  EXPECT_EQ(effect.UpdateParameters_Base(), S_OK);
  EXPECT_EQ(effect.m_bCameraVelocityMade, 0);
  EXPECT_EQ(effect.m_Velocity.TextureIndex, -1);
  EXPECT_EQ(effect.m_Velocity.Target, &internal);
  EXPECT_EQ(effect.m_Velocity.ApplicationInput, &velocity);
  // Both textures are locals that end before the fixture's effect does, so the effect must not
  // keep their addresses.
  effect.m_MotionBlur.VelocityTexture = nullptr;
  effect.m_pMotionBlurInternalVelocityTexture = nullptr;
}

// The plan cycles through every ping-pong entry that was made, so that a scattering depth of
// field, for which Initialize makes a second one, never writes its result over its source.
using PassPlanOnObject = posteffect::PostEffectSettings;

TEST_F(PassPlanOnObject, ScatterDepthOfFieldResultIsNeverItsSource) {
  // The layout has scene and work entry in one, entry 0, followed by ping-pong entries 1 and 2.
  // The switches are set by hand because UpdateParameters_Base is not run here.
  effect.m_iSceneEntryIndex = 0;
  effect.m_iWorkEntryIndex = 0;
  effect.m_iFirstPingPongIndex = 1;
  effect.m_BufferPlan.WorkBuffers = 1;
  // The count is larger than WorkBuffers on purpose. Scatter steps 0, 1, 2; a cycle built on one
  // work buffer would step 0, 1, 0 and put the result on the source.
  effect.m_BufferPlan.PingPongCount = 2;
  effect.m_bSceneEffectsActive = 1;
  effect.m_bApplyDepthOfField = 1;
  for (const bool scatter : {false, true}) {
    SCOPED_TRACE(scatter ? "scatter" : "gather");
    AttachDepthOfField(scatter, 0);
    ASSERT_EQ(effect.EndPostEffectScene_PreProcess(0, 0), S_OK);
    const PPFX::PostEffectPassPlan& plan = effect.m_PassPlan;
    EXPECT_EQ(plan.DepthOfFieldSource, 0);
    EXPECT_EQ(plan.DepthOfFieldWork, 1);
    EXPECT_EQ(plan.DepthOfFieldResult, scatter ? 2 : 1);
  }
}

// ---- On an initialised object ----

struct PassSwitchesInit : PostEffectInitTest {
  void SetUp() override {
    PostEffectInitTest::SetUp();
    // The averaging draws with the utility's kernels.
    ASSERT_TRUE(texutil::RegisterKernels(&d3d11sw::RegisterVertexKernel, &d3d11sw::RegisterPixelKernel));
  }
  void TearDown() override {
    // The check covers tests that ended before a render buffer was made. It also reads through
    // effect, so a test that destroys the object has to put a new one in its place.
    if (effect->m_pRenderBuffer != nullptr) PPFX::CRenderTexture::ResolveCurrentRenderTargets(31);
    PostEffectInitTest::TearDown();
  }

  // The width and height size the bound targets; param can give the effect other render and source
  // sizes. An ASSERT in a helper leaves only the helper, so a failed set-up is recorded while the
  // test body goes on.
  void InitializeWith(uint32_t flags, UINT width, UINT height, const PPFX::PFX_INITPARAM* param = nullptr) {
    BindTargets(width, height);
    ASSERT_EQ(Initialize(flags, 3, -1, param), S_OK);
  }

  // A camera-motion set-up: motion blur on in the mode, both cameras identical.
  void MotionBlur(int32_t mode, float lengthThreshold) {
    CPostEffect& e = *effect;
    e.m_MotionBlur.Enable = 1;
    e.m_MotionBlur.Mode = mode;
    e.m_MotionBlur.Amount1 = 1.0f;
    e.m_MotionBlur.Amount2 = 10.0f;
    e.m_MotionBlur.LengthThreshold = lengthThreshold;
    e.m_Camera.TanHalfFovY = 0.5f;
    // Copied after TanHalfFovY is set, so the two cameras agree and there is no zoom. Tests change
    // one thing afterwards (previous tangent, previous pose or position), and calling MotionBlur
    // again wipes that change.
    e.m_PrevCamera = e.m_Camera;
    Identity(e.m_mtxView);
    Identity(e.m_mtxPrevView);
    Identity(e.m_mtxInverseView);
    Identity(e.m_mtxPrevInverseView);
  }
  // The camera moved back along its axis: the view matrix and the camera's pose, as the view
  // setters store them.
  void MoveBack(float distance) {
    // Element 14 is the z of the translation. Negating it gives the inverse only while the rest is
    // the identity, so MotionBlur has to run first.
    effect->m_mtxView[14] = distance;
    effect->m_mtxInverseView[14] = -distance;
  }
  // The previous camera turned about the vertical axis (the pose is the view's transpose).
  void YawPrevious(float angle) {
    Yaw(effect->m_mtxPrevView, angle);
    Yaw(effect->m_mtxPrevInverseView, -angle);
  }
  // The parameter update hands the requested mode to the switches.
  HRESULT Decide() {
    // The update writes its verdict into this same field, -1 when the blur does not run. Without
    // setting it again, one case that ends with the blur off would hold it off in all that follow.
    effect->m_CameraMotionBlur.Mode = effect->m_MotionBlur.Enable != 0 ? effect->m_MotionBlur.Mode : -1;
    return effect->UpdateParameters_Base();
  }

  std::vector<uint32_t> Texels(int32_t entry) {
    PPFX::CRenderTexture* t = effect->m_pRenderBuffer->GetRenderTexture(entry);
    return readback::Texels32(context.Get(), t->GetTexture()->GetD3DResource());
  }

  void Fill(int32_t entry, const float* colour) {
    ASSERT_EQ(effect->m_pRenderBuffer->ClearTexture(colour, entry, -1), S_OK);
  }
};

TEST_F(PassSwitchesInit, DirectionalBlurOfAKnownYawAgainstTheLengthThreshold) {
  InitializeWith(0x40000, 64, 64);
  // A yaw of t under amount a reaches 0.5 a t / tan(fovY / 2) picture heights: 0.2 here.
  constexpr float kYaw = 0.2f;
  // 0.5 * 0.2 / 0.5 = 0.2, with the amount 1 and the tangent 0.5 that MotionBlur sets. The cases
  // put the threshold at 0.204 (off) and 0.196 (on).
  const float reach = 0.5f * kYaw / 0.5f;
  struct Case {
    const char* name;
    float threshold;
    bool rotate;
    uint8_t expected;
  };
  const Case cases[] = {
      {"below the threshold", reach * 1.02f, true, 0},
      {"above the threshold", reach * 0.98f, true, 1},
      {"no rotation", 0.0f, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This also resets the previous pose, so the last case has no yaw left from the one before.
    // Its reach of 0 does not start the blur even at threshold 0.
    MotionBlur(0, c.threshold);
    if (c.rotate) YawPrevious(kYaw);
    ASSERT_EQ(Decide(), S_OK);
    EXPECT_EQ(effect->m_bApplyCameraMotionBlur, c.expected);
    EXPECT_EQ(effect->m_CameraMotionBlur.Mode, c.expected != 0 ? 0 : -1);
    EXPECT_EQ(effect->m_CameraMotionBlur.Passes > 0, c.expected != 0);
    EXPECT_EQ(effect->m_CameraMotionBlur.VelocityBlurLength, 0.0f);
    EXPECT_EQ(effect->m_bApplyMotionBlurEarly, 0);
    // Motion blur is the only pass enabled here, so this switch has to follow it exactly.
    EXPECT_EQ(effect->m_bSceneEffectsActive, c.expected);
  }
  // One work buffer holds the directional blur to two passes, however far the camera turned.
  MotionBlur(0, 0.0f);
  // By the formula above the reach is now 1.2 picture heights. The recurrence limit would allow 8
  // passes, so the bound of 2 checked below has to come from elsewhere than this setting.
  effect->m_MotionBlur.RecurrenceLimit = 8;
  effect->m_MotionBlur.TapThreshold = 1.0f;
  YawPrevious(1.2f);
  ASSERT_EQ(Decide(), S_OK);
  EXPECT_EQ(effect->m_bApplyCameraMotionBlur, 1);
  EXPECT_GE(effect->m_CameraMotionBlur.Passes, 1);
  EXPECT_LE(effect->m_CameraMotionBlur.Passes, 2);
}

TEST_F(PassSwitchesInit, RotatePerspectiveBlurFollowsAZoom) {
  InitializeWith(0x40000, 64, 64);
  struct Case {
    const char* name;
    float previousTan;
    float threshold;
    bool falloff;
    uint8_t expected, early;
  };
  const Case cases[] = {
      {"zoom", 0.4f, 0.0f, false, 1, 0},
      {"zoom with a distance falloff blurs early", 0.4f, 0.0f, true, 1, 1},
      {"zoom shorter than the threshold", 0.4f, 10.0f, false, 0, 0},
      {"still camera", 0.5f, 0.0f, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MotionBlur(1, c.threshold);
    // Set after MotionBlur, which has just copied the current camera with its 0.5 over the
    // previous one. Going from 0.4 to 0.5 is the zoom; the case with 0.5 is a still camera.
    effect->m_PrevCamera.TanHalfFovY = c.previousTan;
    // MotionBlur does not touch the falloff, so it is written in every case; otherwise the second
    // case would make the later ones blur early.
    effect->m_MotionBlur.Falloff[0] = c.falloff ? 10.0f : 0.0f;
    effect->m_MotionBlur.Falloff[1] = c.falloff ? 100.0f : 0.0f;
    ASSERT_EQ(Decide(), S_OK);
    EXPECT_EQ(effect->m_bApplyCameraMotionBlur, c.expected);
    EXPECT_EQ(effect->m_CameraMotionBlur.Mode, c.expected != 0 ? 1 : -1);
    EXPECT_EQ(effect->m_bApplyMotionBlurEarly, c.early);
    EXPECT_EQ(effect->m_CameraMotionBlur.VelocityBlurLength, 0.0f);
  }
  // Filter-only mode and a zero amount leave the blur off.
  MotionBlur(1, 0.0f);
  effect->m_PrevCamera.TanHalfFovY = 0.4f;
  // The first case ran the blur for the same zoom with Amount2 at 10, so the 0 expected here is
  // down to the amount.
  effect->m_MotionBlur.Amount2 = 0.0f;
  ASSERT_EQ(Decide(), S_OK);
  EXPECT_EQ(effect->m_bApplyCameraMotionBlur, 0);
}

TEST_F(PassSwitchesInit, VelocityBlurRunsOnAJumpOrWithASourceUnlessTheLengthIsTested) {
  InitializeWith(0x40000 | 0x200000, 64, 64);
  // Each row combines the blur mode, the velocity source, whether the length is tested (option 1)
  // and how far the camera moved.
  struct Case {
    const char* name;
    int32_t mode;
    int32_t source;
    uint8_t option;
    float move;
    uint8_t expected;
  };
  // A pure translation never turns the view, so its measured reach is 0 and only the jump rule
  // or an unmeasured source can start the blur.
  const Case cases[] = {
      {"moved within the jump distance", 2, 0, 1, 4.0f, 0},
      {"jumped", 2, 0, 1, 6.0f, 1},
      {"jumped in directional mode", 0, 0, 1, 6.0f, 0},
      {"still, application velocity, untested length", 2, 1, 0, 0.0f, 1},
      {"still, application velocity, tested length", 2, 1, 1, 0.0f, 0},
      {"still, internal velocity", 2, 0, 0, 0.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MotionBlur(c.mode, 0.5f);
    effect->m_MotionBlur.Amount2 = 0.05f;
    // Moves of 4 and 6 lie on either side of this distance. The third row moves 6 as well, but in
    // mode 0 the jump does not count.
    effect->m_MotionBlur.JumpDistance = 5.0f;
    effect->m_MotionBlur.VelocitySource = c.source;
    effect->m_MotionBlur.ThresholdOption = c.option;
    MoveBack(c.move);
    ASSERT_EQ(Decide(), S_OK);
    EXPECT_EQ(effect->m_bApplyCameraMotionBlur, c.expected);
    if (c.expected != 0) {
      EXPECT_EQ(effect->m_CameraMotionBlur.Mode, 2);
      EXPECT_EQ(effect->m_bApplyMotionBlurEarly, 1);
      EXPECT_EQ(effect->m_bCameraVelocityNeeded, 1);
      // The velocity blur reaches its length factor in target heights.
      EXPECT_NEAR(effect->m_CameraMotionBlur.VelocityBlurLength, 0.05f, 1e-6f);
    }
  }
  // The jump counts only when the blur was in velocity mode when the frame began.
  MotionBlur(2, 0.5f);
  effect->m_MotionBlur.JumpDistance = 5.0f;
  effect->m_MotionBlur.VelocitySource = 0;
  effect->m_MotionBlur.ThresholdOption = 1;
  MoveBack(6.0f);
  // Decide would put the requested mode 2 back, so the update is called directly. Apart from the
  // amount, the settings match the row that jumped and ran, yet the blur stays off.
  effect->m_CameraMotionBlur.Mode = -1;
  ASSERT_EQ(effect->UpdateParameters_Base(), S_OK);
  EXPECT_EQ(effect->m_bApplyCameraMotionBlur, 0);
}

TEST_F(PassSwitchesInit, VelocityEntryOfThePlanServesWithoutAVelocityTexture) {
  PPFX::PFX_INITPARAM param;
  // Two work buffers give the cycle three entries. A one-pass blur then reads the first, makes the
  // velocity in the second and writes to the third; with only two in the cycle, the destination
  // would land on the source again.
  param.m_nWorkBuffers = 2;
  InitializeWith(0x40000 | 0x80000, 32, 32, &param);
  ASSERT_EQ(effect->m_pMotionBlurInternalVelocityTexture, nullptr);
  MotionBlur(2, 0.0f);
  effect->m_MotionBlur.VelocitySource = 1;
  ASSERT_EQ(Decide(), S_OK);
  ASSERT_EQ(effect->m_bApplyCameraMotionBlur, 1);
  // The switches leave the target to the plan, which the pre-process makes.
  EXPECT_EQ(effect->m_Velocity.Target, nullptr);
  // The plan is made here from the switches that Decide has just set, and the velocity target is
  // filled in from it. Before this call the target is null.
  ASSERT_EQ(effect->EndPostEffectScene_PreProcess(0, 0), S_OK);
  const PPFX::PostEffectPassPlan& plan = effect->m_PassPlan;
  EXPECT_NE(plan.MotionBlurVelocity, plan.MotionBlurSource);
  EXPECT_NE(plan.MotionBlurVelocity, plan.MotionBlurDestination);
  EXPECT_EQ(effect->m_Velocity.Target, effect->m_pRenderBuffer->GetRenderTexture(plan.MotionBlurVelocity));
}

TEST_F(PassSwitchesInit, HeatShimmerRunsOnlyWithAVisibleParticle) {
  InitializeWith(0x40000, 32, 32);
  // Prepared and apply are separate results: prepared says that the particles were gone through,
  // apply that at least one survived the culling. An empty list is prepared but not applied, and
  // filter-only mode skips both.
  struct Case {
    const char* name;
    float z;  // view space
    int32_t count;
    uint8_t filterOnly;
    uint8_t prepared, apply;
    float falloff[2];  // as SetHeatShimmerFalloffDistance stores it
  };
  const Case cases[] = {
      {"in front of the camera", 10.0f, 1, 0, 1, 1, {0.0f, 0.0f}},
      {"behind the camera", -10.0f, 1, 0, 1, 0, {0.0f, 0.0f}},
      {"beyond the far plane", 2000.0f, 1, 0, 1, 0, {0.0f, 0.0f}},
      {"an empty list", 10.0f, 0, 0, 1, 0, {0.0f, 0.0f}},
      {"filter-only mode", 10.0f, 1, 1, 0, 0, {0.0f, 0.0f}},
      // A fading particle nearer than the pass's fade start (the falloff's second value) is culled
      // here as the pass itself would cull it; the first value is the fade end and culls nothing.
      {"nearer than the fade start", 10.0f, 1, 0, 1, 0, {0.0f, 20.0f}},
      {"nearer than the fade end only", 10.0f, 1, 0, 1, 1, {20.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only z differs between the rows; with the identity view it is the view-space depth. Against
    // near 1 and far 1000, the rows use 10, -10 and 2000.
    PPFX::HeatShimmerParticle particle;
    particle.afPosition[2] = c.z;
    CPostEffect& e = *effect;
    e.m_Camera.Near = 1.0f;
    e.m_Camera.Far = 1000.0f;
    Identity(e.m_mtxView);
    e.m_bHeatShimmerParticleEnable = 1;
    e.m_HeatShimmer.ParticleFlag = 1;
    e.m_HeatShimmer.ParticleCount = c.count;
    e.m_HeatShimmer.Particles = &particle;
    e.m_HeatShimmer.Falloff[0] = c.falloff[0];
    e.m_HeatShimmer.Falloff[1] = c.falloff[1];
    e.m_bDepthOfFieldFilterOnly = c.filterOnly;
    ASSERT_EQ(e.UpdateParameters_Base(), S_OK);
    EXPECT_EQ(e.m_bHeatShimmerParticlesPrepared, c.prepared);
    EXPECT_EQ(e.m_bApplyHeatShimmerParticles, c.apply);
    // The shimmer reads the depth factor and keeps the scene from being drawn on in place.
    EXPECT_EQ(e.m_bDepthFactorNeeded, c.apply);
    EXPECT_EQ(e.m_bSceneEffectsActive, c.apply);
    // The particle ends with this iteration while the effect lives on, so the list must not keep
    // pointing at it.
    e.m_HeatShimmer.Particles = nullptr;
  }
  effect->m_bDepthOfFieldFilterOnly = 0;
}

TEST_F(PassSwitchesInit, PreProcessStepsTheActiveViewsCounterAndSetsTheTargetsViewport) {
  PPFX::PFX_INITPARAM param;
  // Three views give three counters, enough to tell the active view from its neighbours and from
  // the case that steps all of them.
  param.m_nEffectViews = 3;
  InitializeWith(0x40000, 48, 32, &param);
  int32_t* counters = effect->m_piFeedbackParity;
  ASSERT_NE(counters, nullptr);
  struct Case {
    const char* name;
    int32_t activeView;
    uint8_t noAdvance, dofRunning;
    int32_t expected[3];
  };
  const Case cases[] = {
      {"active view 1", 1, 0, 0, {0, 1, 0}},
      {"every view", INT_MAX, 0, 0, {1, 1, 1}},
      {"no temporal advance", INT_MAX, 1, 0, {0, 0, 0}},
      {"depth-of-field filter running", 0, 0, 1, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counters live on between frames, so each case starts them from 0 to make the expected
    // values independent of the order of the rows.
    counters[0] = counters[1] = counters[2] = 0;
    effect->m_iActiveView = c.activeView;
    effect->m_bNoTemporalAdvance = c.noAdvance;
    effect->m_bDepthOfFieldRunning = c.dofRunning;
    // Every field differs from the one expected afterwards, so a viewport that the pre-process
    // left alone would fail on all six checks.
    const PPFX::GPUViewport other{3, 4, 5, 6, 0.25f, 0.5f};
    ASSERT_EQ(effect->m_pGPUDevice->SetViewport(&other), S_OK);
    ASSERT_EQ(effect->EndPostEffectScene_PreProcess(0, 0), S_OK);
    for (int v = 0; v < 3; ++v) EXPECT_EQ(counters[v], c.expected[v]) << "view " << v;
    PPFX::GPUViewport viewport{};
    effect->m_pGPUDevice->GetViewport(&viewport);
    EXPECT_EQ(viewport.X, 0u);
    EXPECT_EQ(viewport.Y, 0u);
    EXPECT_EQ(viewport.Width, 48u);
    EXPECT_EQ(viewport.Height, 32u);
    EXPECT_EQ(viewport.MinZ, 0.0f);
    EXPECT_EQ(viewport.MaxZ, 1.0f);
  }
  effect->m_iActiveView = 0;
  // The last row leaves this flag at 1; it is cleared so that the tear-down does not meet an
  // object that believes a filter is running.
  effect->m_bDepthOfFieldRunning = 0;
}

TEST_F(PassSwitchesInit, SceneIsUsedInPlaceOnlyWhenNothingReadsItAndTheWorkEntryHoldsIt) {
  struct Case {
    const char* name;
    int32_t sceneSize;  // the work entry is 32 x 32
    std::function<void(CPostEffect&)> set;
    uint8_t expected;
  };
  PPFX::CRenderTexture source;
  const Case cases[] = {
      {"nothing runs", 32, [](CPostEffect&) {}, 1},
      {"vignetting alone", 32, [](CPostEffect& e) { e.m_bApplyOpticalVignetting = 1; }, 1},
      {"scene larger than the work entry", 64, [](CPostEffect&) {}, 0},
      {"an effect source", 32, [&source](CPostEffect& e) { e.m_pEffectSource = &source; }, 0},
      {"anti-aliasing", 32, [](CPostEffect& e) { e.m_bAntialiasEnable = 1; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Initialize is run once per row with another scene size, so each row needs an object of its
    // own.
    effect = std::make_unique<CPostEffect>();
    PPFX::PFX_INITPARAM param;
    param.m_uiRenderWidth = param.m_uiRenderHeight = 32;
    // The source size sets the scene entry and the render size the work entry, both apart from the
    // 64 x 64 targets. At 64 the scene no longer fits the 32 x 32 work entry, so the frame starts
    // from the work entry.
    param.m_uiSourceWidth = param.m_uiSourceHeight = c.sceneSize;
    InitializeWith(0x40000, 64, 64, &param);
    c.set(*effect);
    ASSERT_EQ(effect->UpdateParameters_Base(), S_OK);
    EXPECT_EQ(effect->EndPostEffectScene_PreProcess(0, 0), S_OK);
    EXPECT_EQ(effect->m_bUseSceneInPlace, c.expected);
    const int32_t start = c.expected != 0 ? effect->m_iSceneEntryIndex : effect->m_iWorkEntryIndex;
    EXPECT_EQ(effect->m_PassPlan.ValidationSource, start);
    // Vignetting may read the scene in place but writes its result to another entry, so the
    // tonemap source moves on from the start. With no pass running, it is the starting entry
    // itself.
    if (c.expected != 0 && effect->m_bApplyOpticalVignetting == 0) {
      EXPECT_EQ(effect->m_PassPlan.TonemapSource, start);
    }
    // The order matters: the pointer to the local texture goes first, then the current targets are
    // dealt with while the object still exists, and only then is it destroyed.
    effect->m_pEffectSource = nullptr;
    PPFX::CRenderTexture::ResolveCurrentRenderTargets(31);
    effect.reset();
  }
  // The loop leaves effect empty, and TearDown reads through it.
  effect = std::make_unique<CPostEffect>();
}

TEST_F(PassSwitchesInit, ExtraEntriesAreAveragedIntoTheSceneEntry) {
  PPFX::PFX_INITPARAM param;
  param.m_nRenderBuffers = 2;
  param.m_eRenderBufferFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
  InitializeWith(0x40000, 16, 16, &param);
  CPostEffect& e = *effect;
  const int32_t scene = e.m_iSceneEntryIndex;
  const int32_t first = e.m_iExtraEntryBase;
  // The expected texels are packed as four 8-bit channels, so a scene entry in another format
  // would make every comparison below meaningless.
  ASSERT_EQ(e.m_pRenderBuffer->GetRenderTexture(scene)->GetDesc().Format, DXGI_FORMAT_R8G8B8A8_UNORM);
  const float sceneColour[4] = {1.0f, 0.0f, 1.0f, 1.0f};
  const float colourA[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  const float colourB[4] = {0.6f, 0.0f, 0.2f, 0.5f};
  // Rounds to the nearest byte, halves away from zero: colourB's alpha of 0.5 is 127.5 and becomes
  // 128.
  const auto byte = [](float v) { return static_cast<uint32_t>(std::lround(v * 255.0f)); };
  const auto texel = [&](const float* c) { return Rgba8(byte(c[0]), byte(c[1]), byte(c[2]), byte(c[3])); };
  // The average is taken on the floats and rounded once. For the two colours it is (0.4, 0.2, 0.4,
  // 0.75), which packs to the bytes 102, 51, 102 and 191.
  const auto mean = [&](const float* a, const float* b) {
    const float m[4] = {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2, (a[3] + b[3]) / 2};
    return texel(m);
  };
  // Within one 8-bit step per channel of the CPU reference.
  const auto near = [](uint32_t got, uint32_t want) {
    for (int c = 0; c < 4; ++c) {
      // The bytes are made signed before subtracting; as unsigned values, a result one step too
      // low would wrap to a huge difference.
      const int d = static_cast<int>((got >> (8 * c)) & 0xFF) - static_cast<int>((want >> (8 * c)) & 0xFF);
      if (std::abs(d) > 1) return false;
    }
    return true;
  };
  // A count above 0 averages that many entries from the first one on, held to the number there
  // are, so 5 acts like 2. -1 takes the current target alone, and 0 leaves the scene entry as it
  // is.
  struct Case {
    const char* name;
    int32_t count;
    int32_t currentTarget;  // relative to the first extra entry; -1 the scene entry
    uint32_t expected;
  };
  const Case cases[] = {
      {"both extra entries", 2, 0, mean(colourA, colourB)},
      {"more than there are", 5, 0, mean(colourA, colourB)},
      {"one", 1, 1, texel(colourA)},
      {"only the current target", -1, 1, texel(colourB)},
      {"the current target is the scene entry", -1, -1, texel(sceneColour)},
      {"none", 0, 1, texel(sceneColour)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three entries are filled again per row, because each run may overwrite the scene entry.
    // Its colour differs from the other expected results, so a skipped average is noticed.
    Fill(scene, sceneColour);
    Fill(first, colourA);
    Fill(first + 1, colourB);
    // In the row with count 1 the current target is the second extra entry, yet colourA is
    // expected: a positive count starts at the first entry whatever the current target is.
    e.m_iCurrentTargetIndex = c.currentTarget < 0 ? scene : first + c.currentTarget;
    ASSERT_EQ(e.UpdateParameters_Base(), S_OK);
    EXPECT_EQ(e.EndPostEffectScene_PreProcess(0, c.count), S_OK);
    PPFX::CRenderTexture::ResolveCurrentRenderTargets(31);
    const std::vector<uint32_t> got = Texels(scene);
    ASSERT_EQ(got.size(), 256u);
    size_t wrong = 0;
    for (uint32_t t : got) wrong += near(t, c.expected) ? 0 : 1;
    EXPECT_EQ(wrong, 0u) << std::hex << "first texel 0x" << got[0] << ", expected 0x" << c.expected;
    // After averaging, later drawing goes on in the scene entry. With count 0 nothing is averaged,
    // and the index is not checked.
    if (c.count != 0) {
      EXPECT_EQ(e.m_iCurrentTargetIndex, scene);
    }
    // The extra entries themselves are left as they were.
    EXPECT_TRUE(near(Texels(first)[0], texel(colourA)));
    if (c.count == 2) {
      EXPECT_TRUE(testimage::WritePng("extra_average_got", reinterpret_cast<const uint8_t*>(got.data()), 16, 16, 8));
    }
  }
}

}  // namespace
