// The settings of the optional scene passes: enables with their warnings, clamps and sources.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "GPUPostEffectObject.h"
#include "GPURenderTexture.h"
#include "win32_testing.h"

namespace {

using PPFX::CPostEffect;

// Silences the echo of debug output for one scope and starts with an empty capture; the text is
// still recorded and can be searched. It must be a named local, as a temporary would end at once.
// The destructor also runs when an ASSERT leaves the test early, and it switches the echo on
// whatever its state was before.
struct Quiet {
  Quiet() {
    Win32Testing::SetDebugOutputEcho(false);
    Win32Testing::ClearDebugOutput();
  }
  ~Quiet() { Win32Testing::SetDebugOutputEcho(true); }
};

// Drives each enable through two effects, one initialised without flags and one with the row's
// flag, and reads the stored byte directly so that the return code and the state are checked
// apart.
TEST(PostEffectPassParameters, EnablesFollowTheirFeatureSwitches) {
  Quiet quiet;
  struct Enable {
    const char* warning;
    // Five rows share 0x40000; the other four name their own constant.
    uint32_t flag;
    std::function<HRESULT(CPostEffect&, bool)> set;
    std::function<uint8_t(const CPostEffect&)> stored;
  };
  const Enable enables[] = {
      {"CPostEffect::SetMotionBlurEnable(): Initialize() with PFXINIT_MOTIONBLUR flag for motion blur.\n", 0x40000,
       [](CPostEffect& e, bool v) { return e.SetMotionBlurEnable(v); },
       [](const CPostEffect& e) { return e.m_MotionBlur.Enable; }},
      {"CPostEffect::SetAmbientOcclusionEnable(): Initialize() with PFXINIT_AMBIENTOCCLUSION flag for screen space "
       "ambient occlusion.\n",
       PPFX::PFXINIT_AMBIENTOCCLUSION, [](CPostEffect& e, bool v) { return e.SetAmbientOcclusionEnable(v); },
       [](const CPostEffect& e) { return e.m_AmbientOcclusion.Enable; }},
      {"CPostEffect::SetAntialiasEnable(): Initialize() with PFXINIT_ANTIALIAS flag for post-process antialias.\n",
       PPFX::PFXINIT_ANTIALIAS, [](CPostEffect& e, bool v) { return e.SetAntialiasEnable(v); },
       [](const CPostEffect& e) { return e.m_bAntialiasEnable; }},
      {"CPostEffect::SetTemporalAntialiasEnable(): Initialize() with PFXINIT_ANTIALIAS_TEMPORAL flag for temporal "
       "anti-alias.\n",
       PPFX::PFXINIT_ANTIALIAS_TEMPORAL, [](CPostEffect& e, bool v) { return e.SetTemporalAntialiasEnable(v); },
       [](const CPostEffect& e) { return e.m_bTemporalAntialiasEnable; }},
      {"CPostEffect::SetGaussianBlurEnable(): Initialize() with PFXINIT_GAUSSIANBLUR flag for feedback.\n", 0x40000,
       [](CPostEffect& e, bool v) { return e.SetGaussianBlurEnable(v); },
       [](const CPostEffect& e) { return e.m_bGaussianBlurEnable; }},
      {"CPostEffect::SetSourcePixelValidationEnable(): Initialize() with PFXINIT_SOURCEPIXELVALIDATION flag for "
       "validating source.\n",
       0x40000, [](CPostEffect& e, bool v) { return e.SetSourcePixelValidationEnable(v); },
       [](const CPostEffect& e) { return e.m_bSourcePixelValidationEnable; }},
      {"CPostEffect::SetChromaticAberrationEnable(): Initialize() with PFXINIT_CHROMATICABERRATION flag for chromatic "
       "aberration.\n",
       0x40000, [](CPostEffect& e, bool v) { return e.SetChromaticAberrationEnable(v); },
       [](const CPostEffect& e) { return e.m_bChromaticAberrationEnable; }},
      {"CPostEffect::SetHeatShimmerParticleEnable(): Initialize() with PFXINIT_HEATSHIMMER_PARTICLE flag for heat "
       "shimmer particle.\n",
       0x40000, [](CPostEffect& e, bool v) { return e.SetHeatShimmerParticleEnable(v); },
       [](const CPostEffect& e) { return e.m_bHeatShimmerParticleEnable; }},
      {"CPostEffect::SetFeedbackEnable(): Initialize() with PFXINIT_FEEDBACK flag for feedback.\n",
       PPFX::PFXINIT_FEEDBACK, [](CPostEffect& e, bool v) { return e.SetFeedbackEnable(v); },
       [](const CPostEffect& e) { return e.m_bFeedbackEnable; }},
  };
  for (const Enable& enable : enables) {
    SCOPED_TRACE(enable.warning);
    CPostEffect off;
    ASSERT_EQ(off.ApplyInitFlags(0, 0, -1, 1), S_OK);
    // Drops anything written during initialisation, because the next check wants the output to be
    // exactly empty.
    Win32Testing::ClearDebugOutput();
    // Without the feature even switching off is answered with 1; only the warning depends on the
    // requested value.
    EXPECT_EQ(enable.set(off, false), 1);
    EXPECT_EQ(Win32Testing::GetDebugOutput(), "");  // disabling is silent
    EXPECT_EQ(enable.set(off, true), 1);
    // Searched for rather than compared, so other text around the warning does not matter.
    EXPECT_NE(Win32Testing::GetDebugOutput().find(enable.warning), std::string::npos);
    EXPECT_EQ(enable.stored(off), 0);

    CPostEffect on;
    ASSERT_EQ(on.ApplyInitFlags(enable.flag, 0, -1, 1), S_OK);
    EXPECT_EQ(enable.set(on, true), S_OK);
    EXPECT_EQ(enable.stored(on), 1);
    // Switching off after switching on shows that the setter writes the value it is given and does
    // not merely set the byte.
    EXPECT_EQ(enable.set(on, false), S_OK);
    EXPECT_EQ(enable.stored(on), 0);
  }

  // The quiet byte holds the warning back but not the refusal.
  CPostEffect off;
  ASSERT_EQ(off.ApplyInitFlags(0, 0, -1, 1), S_OK);
  Win32Testing::ClearDebugOutput();
  // The second argument asks for quiet. Both calls run before the output is checked, so one
  // comparison covers the two.
  EXPECT_EQ(off.SetAntialiasEnable(true, true), 1);
  EXPECT_EQ(off.SetChromaticAberrationEnable(true, true), 1);
  EXPECT_EQ(Win32Testing::GetDebugOutput(), "");
  EXPECT_EQ(off.m_bAntialiasEnable, 0);
}

// These setters are called on an effect that never went through ApplyInitFlags and still answer
// S_OK.
TEST(PostEffectPassParameters, ClampedSettings) {
  CPostEffect effect;
  // Out of range input is corrected, not refused: amount -1 becomes 0, sample limit 2 becomes 3
  // and tap threshold 0.5 becomes 1, while 2.0 and 5 pass unchanged.
  ASSERT_EQ(effect.SetMotionBlurParameters(-1.0f, 2.0f, 2, 5, 0.5f), S_OK);
  EXPECT_EQ(effect.m_MotionBlur.Amount1, 0.0f);
  EXPECT_EQ(effect.m_MotionBlur.Amount2, 2.0f);
  EXPECT_EQ(effect.m_MotionBlur.SampleLimit, 3);
  EXPECT_EQ(effect.m_MotionBlur.RecurrenceLimit, 5);
  EXPECT_EQ(effect.m_MotionBlur.TapThreshold, 1.0f);
  struct Limit {
    int32_t in, out;
  };
  // Negative limits go through as they are, here -4; the others are held to 3..8, so 0 gives 3, 12
  // gives 8 and 5 stays.
  for (const Limit& l : {Limit{-4, -4}, Limit{12, 8}, Limit{5, 5}, Limit{0, 3}}) {
    ASSERT_EQ(effect.SetMotionBlurParameters(1.0f, 1.0f, l.in, -1, 2.0f), S_OK);
    EXPECT_EQ(effect.m_MotionBlur.SampleLimit, l.out) << l.in;
  }
  ASSERT_EQ(effect.SetMotionBlurThresholds(-1.0f, 3.0f, 7), S_OK);
  EXPECT_EQ(effect.m_MotionBlur.LengthThreshold, 0.0f);
  EXPECT_EQ(effect.m_MotionBlur.JumpDistance, 3.0f);
  EXPECT_EQ(effect.m_MotionBlur.ThresholdOption, 7);

  ASSERT_EQ(effect.SetTemporalAntialiasParameters(1.5f, 3.0f, 3.0f, -1.0f, 2.0f), S_OK);
  // The first and last values are cut to 1 and the fourth is raised to 0. The two 3.0 values pass,
  // so they do not share the upper bound of 1.
  const float want[5] = {1.0f, 3.0f, 3.0f, 0.0f, 1.0f};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(effect.m_afTemporalAntialias[i], want[i]) << i;
  ASSERT_EQ(effect.SetTemporalAntialiasSharpness(-0.5f), S_OK);
  EXPECT_EQ(effect.m_fTemporalAntialiasSharpness, 0.0f);
  ASSERT_EQ(effect.SetTemporalAntialiasSharpness(1.5f), S_OK);
  EXPECT_EQ(effect.m_fTemporalAntialiasSharpness, 1.0f);

  struct Mode {
    int32_t in;
    HRESULT result;
    int32_t stored;
  };
  // One effect serves the whole sequence, so a refused mode must show the mode of the row before:
  // 4 leaves 2 and -2 leaves 1. Mode -1 is accepted and stored as 2.
  for (const Mode& m : {Mode{0, S_OK, 0}, Mode{3, S_OK, 3}, Mode{-1, S_OK, 2}, Mode{4, E_INVALIDARG, 2},
                        Mode{1, S_OK, 1}, Mode{-2, E_INVALIDARG, 1}}) {
    EXPECT_EQ(effect.SetGaussianBlurMode(m.in), m.result) << m.in;
    EXPECT_EQ(effect.m_iGaussianBlurMode, m.stored) << m.in;
  }

  // Feedback values are stored even without the feature.
  EXPECT_EQ(effect.SetFeedbackParameters(0.25f, -1.0f, 2.0f), 1);
  EXPECT_EQ(effect.m_afFeedback[0], 0.25f);
  EXPECT_EQ(effect.m_afFeedback[2], 2.0f);
}

// Covers how the requested velocity source is resolved against the flags, then how the normal
// matrix and its inverse are stored.
TEST(PostEffectPassParameters, VelocityAndNormalSources) {
  PPFX::CRenderTexture velocity;
  struct Case {
    uint32_t flags;
    int32_t source;
    int32_t storedSource;
    // The texture is kept only when the stored source is 1 or 2; with -1 or 0 the pointer must be
    // null even though a texture was passed. A request of -2 resolves to 0 with the internal
    // velocity flag and to 2 without it.
    bool keepsTexture;
  };
  const Case cases[] = {
      {0, 2, -1, false},                                                  // no motion blur: -1 whatever is asked
      {0x40000 | PPFX::PFXINIT_MOTIONBLUR_INTERNALVELOCITYTEXTURE, -2, 0, false},
      {0x40000, -2, 2, true},
      {0x40000, 0, 0, false},
      {0x40000, 1, 1, true},
  };
  for (const Case& c : cases) {
    CPostEffect effect;
    ASSERT_EQ(effect.ApplyInitFlags(c.flags, 0, -1, 1), S_OK);
    const float scale[2] = {0.5f, 2.0f};
    ASSERT_EQ(effect.SetMotionBlurVelocitySource(c.source, &velocity, 3, scale, 1), S_OK);
    EXPECT_EQ(effect.m_MotionBlur.VelocitySource, c.storedSource) << c.source;
    EXPECT_EQ(effect.m_MotionBlur.VelocityTexture, c.keepsTexture ? &velocity : nullptr) << c.source;
    // Index and scale are stored in each row, including the one without motion blur.
    EXPECT_EQ(effect.m_MotionBlur.VelocityIndex, 3);
    EXPECT_EQ(effect.m_MotionBlur.VelocityScale[1], 2.0f);
  }

  CPostEffect effect;
  // Scale 2, 4, 8 with a translation row of 1, 1, 1. The inverse therefore has 1 / 4 = 0.25 at
  // index 5 and -1 * 0.5 = -0.5 at index 12.
  const float matrix[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 1, 1, 1};
  ASSERT_EQ(effect.SetAmbientOcclusionNormalSource(1, &velocity, 1, 0, 1, matrix), S_OK);
  EXPECT_EQ(effect.m_AmbientOcclusion.NormalMatrix[5], 4.0f);
  EXPECT_FLOAT_EQ(effect.m_AmbientOcclusion.InverseNormalMatrix[5], 0.25f);
  EXPECT_FLOAT_EQ(effect.m_AmbientOcclusion.InverseNormalMatrix[12], -0.5f);
  // A null matrix stands for identity. Both matrices hold other values from the call above, so
  // this also shows that they are overwritten.
  ASSERT_EQ(effect.SetAmbientOcclusionNormalSource(0, nullptr, 0, 1, 0, nullptr), S_OK);
  for (int i = 0; i < 16; ++i) {
    // Indices 0, 5, 10 and 15 form the diagonal of a 4x4 matrix.
    const float identity = (i % 5 == 0) ? 1.0f : 0.0f;
    EXPECT_EQ(effect.m_AmbientOcclusion.NormalMatrix[i], identity) << i;
    EXPECT_EQ(effect.m_AmbientOcclusion.InverseNormalMatrix[i], identity) << i;
  }
}

// Without its flag the falloff is refused with 1 in both calls, but only a non-zero pair brings
// the warning.
TEST(PostEffectPassParameters, AntialiasFalloffWithoutItsSwitch) {
  Quiet quiet;
  CPostEffect effect;
  ASSERT_EQ(effect.ApplyInitFlags(0, 0, -1, 1), S_OK);
  EXPECT_EQ(effect.SetAntialiasFalloffDistance(0.0f, 0.0f, false), 1);
  EXPECT_EQ(Win32Testing::GetDebugOutput(), "");  // a zero pair is no active falloff
  // Raised although the call was answered with 1.
  EXPECT_EQ(effect.m_bParametersChanged, 1);
  EXPECT_EQ(effect.SetAntialiasFalloffDistance(10.0f, 100.0f, false), 1);
  EXPECT_NE(Win32Testing::GetDebugOutput().find("CPostEffect::SetAntialiasFalloffDistance(): Initialize() with "
                                                "PFXINIT_ANTIALIAS_DISTANCEFALLOFF flag for distance-falloff "
                                                "antialias.\n"),
            std::string::npos);
  // The refused 10 and 100 are not kept, unlike the feedback values, which are stored despite the
  // same answer.
  EXPECT_EQ(effect.m_afAntialiasFalloff[0], 0.0f);
  EXPECT_EQ(effect.m_afAntialiasFalloff[1], 0.0f);

  CPostEffect on;
  ASSERT_EQ(on.ApplyInitFlags(PPFX::PFXINIT_ANTIALIAS_DISTANCEFALLOFF, 0, -1, 1), S_OK);
  EXPECT_EQ(on.SetAntialiasFalloffDistance(10.0f, 100.0f, false), S_OK);
  EXPECT_EQ(on.m_afAntialiasFalloff[1], 100.0f);
}

}  // namespace
