// The init flag word: its normalisation and the feature switches Initialize's flag step sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "GPUPostEffectObject.h"
#include "ppfx.h"
#include "win32_testing.h"

namespace {

using PPFX::CPostEffect;

struct FlagCase {
  uint32_t requested;
  int32_t alphaOutput;
  uint32_t expected;
};

TEST(PostEffectInitFlags, NormalisationTable) {
  const FlagCase cases[] = {
      {0x0, 0, 0x11},        // nothing: plain form, lowest precision
      {0x3, 0, 0x11},        // lowest encoding bit survives
      {0x6, 0, 0xC2},        // encoded: highest defaulted precision, low-range source added
      {0xC, 0, 0xC4},
      {0x8, 0, 0xC8},
      {0x38, 0, 0x28},       // encoded form picks the highest given precision; 0x40 not chosen
      {0x31, 0, 0x11},       // plain form picks the lowest
      {0x80, 0, 0x11},       // 0x80 dropped: 0x40 did not survive
      {0xC2, 0, 0xC2},       // 0x80 kept beside a given 0x40
      {0x18a6800e, 0, 0x18a680c2},
      {0x0, 2, 0x411},       // alpha output 2 turns the effect mask on
      {0x0, 1, 0x11},
  };
  for (const FlagCase& c : cases) {
    CPostEffect effect;
    ASSERT_EQ(effect.ApplyInitFlags(c.requested, c.alphaOutput, -1, 1), S_OK);
    EXPECT_EQ(effect.GetInitFlags(), c.expected) << std::hex << "requested 0x" << c.requested;
    EXPECT_EQ(effect.GetRequestedInitFlags(), c.requested);
  }
}

TEST(PostEffectInitFlags, AlphaOutputTwoSwitchesEffectMask) {
  CPostEffect effect;
  ASSERT_EQ(effect.ApplyInitFlags(0x1, 2, -1, 1), S_OK);
  EXPECT_EQ(effect.GetFeatureSwitches().EffectMask, 1);
  EXPECT_EQ(effect.GetFeatureSwitches().EffectMaskWork, 1);
}

TEST(PostEffectInitFlags, FeatureSwitchesFollowTheirBits) {
  CPostEffect effect;
  ASSERT_EQ(effect.ApplyInitFlags(0, 0, -1, 1), S_OK);
  const PPFX::PostEffectFeatureSwitches& none = effect.GetFeatureSwitches();
  EXPECT_EQ(none.MotionBlur, 0);
  EXPECT_EQ(none.Feedback, 0);
  EXPECT_EQ(none.DepthOfField, 0);
  EXPECT_EQ(none.ImageSensorNoise, 1);  // needs no bit
  EXPECT_EQ(effect.GetWorkBufferMinimum(), 0);

  ASSERT_EQ(effect.ApplyInitFlags(0xFFFFFFFFu & ~PPFX::PFXINIT_RENDERSCENE_EXTERNAL, 0, 0, 1), S_OK);
  const PPFX::PostEffectFeatureSwitches& all = effect.GetFeatureSwitches();
  for (uint8_t on : {all.DepthOfField, all.LensDistortion, all.OpticalVignetting, all.ApertureAiryDisc, all.MotionBlur,
                     all.MotionBlurInternalVelocityTexture, all.AntialiasTemporal, all.GeometryBlur, all.GaussianBlur,
                     all.ImageSensorNoise, all.AmbientOcclusion, all.AmbientOcclusionNormalDepth, all.HeatShimmer,
                     all.HeatShimmerParticle, all.Feedback, all.TonemapResample, all.Antialias,
                     all.AntialiasDistanceFalloff, all.ChromaticAberration, all.GlareModulator, all.EffectMask,
                     all.ColorGradingLut, all.EffectMaskWork, all.SourcePixelValidation}) {
    EXPECT_EQ(on, 1);
  }
  EXPECT_EQ(all.RenderSceneExternal, 0);
  EXPECT_EQ(effect.GetWorkBufferMinimum(), 2);
  EXPECT_EQ(effect.GetDerivedSwitches().DepthFactorSource, 1);
  EXPECT_EQ(effect.GetDerivedSwitches().DownsamplePairsRequested, -1);

  // A second application starts from clear switches.
  ASSERT_EQ(effect.ApplyInitFlags(0x40000, 0, -1, 1), S_OK);
  EXPECT_EQ(effect.GetFeatureSwitches().MotionBlur, 1);
  EXPECT_EQ(effect.GetFeatureSwitches().MotionBlurInternalVelocityTexture, 0);  // needs 0x200000 too
  EXPECT_EQ(effect.GetFeatureSwitches().Feedback, 0);
  EXPECT_EQ(effect.GetFeatureSwitches().DepthOfField, 0);
  EXPECT_EQ(effect.GetWorkBufferMinimum(), 1);
}

// A pass that draws the picture into the next entry of the plan needs a ping-pong entry for that
// entry to be another than the one it reads, whichever flag alone switched it on.
TEST(PostEffectInitFlags, PassesThatMoveThePictureAskForAPingPongEntry) {
  struct Case {
    uint32_t flags;
    uint32_t framesInFlight;
    int32_t minimum;
  };
  const Case cases[] = {
      {0, 1, 0},
      {PPFX::PFXINIT_GAUSSIANBLUR, 1, 1},  // the effects group
      {0x80000, 1, 2},
      {PPFX::PFXINIT_AMBIENTOCCLUSION, 1, 1},
      {PPFX::PFXINIT_ANTIALIAS, 1, 1},
      {PPFX::PFXINIT_ANTIALIAS_TEMPORAL, 1, 1},
      {PPFX::PFXINIT_ANTIALIAS_TEMPORAL, 2, 0},  // switched off by the frames in flight: no pass
      {PPFX::PFXINIT_FEEDBACK | PPFX::PFXINIT_LIGHTSHAFT | PPFX::PFXINIT_COLORGRADINGLUT, 1, 0},
  };
  for (const Case& c : cases) {
    CPostEffect effect;
    ASSERT_EQ(effect.ApplyInitFlags(c.flags, 0, -1, c.framesInFlight), S_OK);
    EXPECT_EQ(effect.GetWorkBufferMinimum(), c.minimum)
        << std::hex << "flags 0x" << c.flags << std::dec << ", " << c.framesInFlight << " frames in flight";
  }
}

TEST(PostEffectInitFlags, TemporalAntialiasNeedsOneFrameInFlight) {
  CPostEffect effect;
  ASSERT_EQ(effect.ApplyInitFlags(PPFX::PFXINIT_ANTIALIAS_TEMPORAL, 0, -1, 1), S_OK);
  EXPECT_EQ(effect.GetFeatureSwitches().AntialiasTemporal, 1);
  ASSERT_EQ(effect.ApplyInitFlags(PPFX::PFXINIT_ANTIALIAS_TEMPORAL, 0, -1, 2), S_OK);
  EXPECT_EQ(effect.GetFeatureSwitches().AntialiasTemporal, 0);
}

TEST(PostEffectInitFlags, EncodingSwitches) {
  struct Case {
    uint32_t flags;
    uint8_t encoded, plain, second, resampled, scaled, srgb;
    uint32_t normalised;
  };
  const Case cases[] = {
      {0x1, 0, 0, 0, 0, 0, 0, 0x11},
      {0x2, 1, 1, 0, 0, 0, 0, 0xC2},
      {0x4, 1, 1, 1, 0, 0, 0, 0xC4},
      {0x8, 1, 0, 1, 1, 0, 0, 0xC8},
      {0x102, 1, 1, 0, 0, 1, 1, 0x41C2},  // scaled encoding adds sRGB
      {0x108, 1, 0, 1, 1, 0, 0, 0x1C8},   // not for the resampled form
      {0x4001, 0, 0, 0, 0, 0, 0, 0x4011}, // sRGB needs an encoded form
      {0x4004, 1, 1, 1, 0, 0, 1, 0x40C4},
  };
  for (const Case& c : cases) {
    CPostEffect effect;
    ASSERT_EQ(effect.ApplyInitFlags(c.flags, 0, -1, 1), S_OK);
    const PPFX::PostEffectDerivedSwitches& d = effect.GetDerivedSwitches();
    SCOPED_TRACE(testing::Message() << std::hex << "flags 0x" << c.flags);
    EXPECT_EQ(d.Encoded, c.encoded);
    EXPECT_EQ(d.PlainStorageEncoding, c.plain);
    EXPECT_EQ(d.SecondFormEncoding, c.second);
    EXPECT_EQ(d.ResampledEncoding, c.resampled);
    EXPECT_EQ(d.ScaledEncoding, c.scaled);
    EXPECT_EQ(d.SrgbEncoding, c.srgb);
    EXPECT_EQ(effect.GetInitFlags(), c.normalised);
  }
}

TEST(PostEffectInitFlags, ExternalSceneWithDepthTextureRefused) {
  Win32Testing::SetDebugOutputEcho(false);
  Win32Testing::ClearDebugOutput();
  CPostEffect effect;
  EXPECT_EQ(effect.ApplyInitFlags(PPFX::PFXINIT_RENDERSCENE_EXTERNAL | PPFX::PFXINIT_DEPTHTEXTURE | 0x40000, 0, 0, 1),
            E_INVALIDARG);
  EXPECT_EQ(effect.GetFeatureSwitches().MotionBlur, 0);
  EXPECT_EQ(effect.GetFeatureSwitches().DepthOfField, 0);
  EXPECT_NE(Win32Testing::GetDebugOutput().find(
                "CPostEffect::Initialize(): PFXINIT_DEPTHTEXTURE cannot be set with PFXINIT_RENDERSCENE_EXTERNAL\n"),
            std::string::npos);

  // The refusal does not depend on the log level.
  const uint32_t warning = PPFX::s_uiMessageWarning;
  PPFX::s_uiMessageWarning = 0;
  EXPECT_EQ(effect.ApplyInitFlags(PPFX::PFXINIT_RENDERSCENE_EXTERNAL | PPFX::PFXINIT_DEPTHTEXTURE, 0, 0, 1),
            E_INVALIDARG);
  PPFX::s_uiMessageWarning = warning;
  Win32Testing::SetDebugOutputEcho(true);
}

}  // namespace
