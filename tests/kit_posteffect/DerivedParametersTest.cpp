// The values derived before every frame: the scene encoding's filter pair and resample filters,
// the tone-mapping set-up, the glare weight and field-of-view term, the lens decision and the
// Airy factor, the light-shaft sources, the vignetting set-up and the destination surface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "GPUDepthOfField.h"
#include "GPUMathColor.h"
#include "GPUPostEffectObject.h"
#include "GPURenderGlare.h"
#include "PostEffectSettingsFixture.h"

#define PPFX_SOURCE_FILE "DerivedParametersTest.cpp"

namespace {

using PPFX::CPostEffect;
using posteffect::PostEffectSettings;

constexpr uint32_t kPlain = 0x1;
constexpr uint32_t kForm2 = 0x2;
constexpr uint32_t kForm4 = 0x4;
constexpr uint32_t kForm8 = 0x8;
constexpr uint32_t kScaled = 0x100;

TEST(PostEffectDerived, FilterPairResolvesToTheFamilysFilters) {
  struct Case {
    const char* what;
    uint32_t flags;
    int32_t requested;
    int32_t pair;
    uint8_t matches, pairing;
    int32_t type, sourceCopy, dofSource, dofLevel, level, conversion, viewAverage, glare;
  };
  const Case cases[] = {
      {"plain, by encoding", kPlain, -1, 2, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0},
      {"form 4, by encoding", kForm4, -1, 0x50005, 1, 1, 7, 0, 8, 8, 8, 9, 18, 8},
      {"form 4 scaled, by encoding", kForm4 | kScaled, -1, 0x30002, 0, 1, 13, 3, 2, 2, 3, 1, 0, 2},
      {"form 2, by encoding", kForm2, -1, 0x50008, 0, 0, 1, 0, 0, 0, 0, 0, 18, 8},
      {"form 2 scaled, by encoding", kForm2 | kScaled, -1, 0x30002, 0, 1, 13, 3, 0, 0, 3, 1, 0, 2},
      {"form 8, by encoding", kForm8, -1, 0x50005, 1, 0, 6, 8, 0, 0, 8, 9, 18, 8},
      {"form 8 takes the family as scene filter", kForm8, 0x40008, 0x40004, 1, 0, 4, 5, 0, 0, 5, 6, 17, 5},
      {"form 2 with family 7 copies the source", kForm2, 0x70008, 0x70008, 0, 0, 1, 14, 14, 14, 14, 15, 0, 14},
      {"plain, family 6", kPlain, 0x60001, 0x60001, 0, 0, 1, 11, 0, 0, 11, 12, 19, 11},
      {"plain, unknown family", kPlain, 0x80003, 0x80003, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0},
      {"form 4, mixed halves", kForm4, 0x30001, 0x30001, 0, 1, 12, 0, 2, 2, 2, 3, 16, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPostEffect effect;
    ASSERT_EQ(effect.ApplyInitFlags(c.flags, 0, -1, 1), S_OK);
    effect.m_iExposureFilterPair = c.requested;
    ASSERT_EQ(effect.UpdateParameters_HDRFormat(), S_OK);
    EXPECT_EQ(effect.m_iFilterPair, c.pair);
    EXPECT_EQ(effect.m_iExposureFilterPair, c.pair);  // stored back
    EXPECT_EQ(effect.m_bSceneFormatMatchesWork, c.matches);
    EXPECT_EQ(effect.m_bFilterPairing, c.pairing);
    EXPECT_EQ(effect.m_iFilterType, c.type);
    EXPECT_EQ(effect.m_iSourceCopyFilter, c.sourceCopy);
    EXPECT_EQ(effect.m_iDepthOfFieldSourceFilter, c.dofSource);
    EXPECT_EQ(effect.m_iDepthOfFieldLevelFilter, c.dofLevel);
    EXPECT_EQ(effect.m_iApertureFilterLevelFilter, c.level);
    EXPECT_EQ(effect.m_iApertureFilterConversion, c.conversion);
    EXPECT_EQ(effect.m_iViewAverageFilter, c.viewAverage);
    EXPECT_EQ(effect.m_iGlareDownsampleFilter, c.glare);
  }
}

TEST(PostEffectDerived, HDRRangeRatioIsHeldByTheEncoding) {
  struct Case {
    uint32_t flags;
    float range;  // as SetExposureMode takes it
    float ratio;
  };
  const Case cases[] = {
      {kPlain, 32.0f, 32.0f}, {kPlain, 100.0f, 32.0f}, {kPlain, 0.01f, 0.1f}, {kPlain, 5.0f, 5.0f},
      {kForm4, 32.0f, 16.0f}, {kForm4, 4.0f, 4.0f},    {kForm2, 0.05f, 0.1f},
  };
  for (const Case& c : cases) {
    CPostEffect effect;
    ASSERT_EQ(effect.ApplyInitFlags(c.flags, 0, -1, 1), S_OK);
    ASSERT_EQ(effect.SetExposureMode(-1, c.range), S_OK);
    ASSERT_EQ(effect.UpdateParameters_HDRFormat(), S_OK);
    EXPECT_FLOAT_EQ(effect.m_fHDRRangeRatio, c.ratio) << c.flags << ", " << c.range;
  }
}

TEST(PostEffectDerived, GlareWeightIsOneOnlyForAGlareThatShows) {
  struct Case {
    int32_t type;
    float strength;
    float userLuminance;
    float weight;
  };
  const Case cases[] = {
      {1, 1.0f, -1.0f, 1.0f},  {13, 0.01f, 0.0f, 1.0f}, {0, 1.0f, 0.0f, 0.0f},  {1, 0.0f, 0.0f, 0.0f},
      {1, -1.0f, 0.0f, 0.0f},  {-1, 1.0f, 0.0f, 1.0f},  {-1, 1.0f, -0.5f, 0.0f}, {-1, 0.0f, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    CPostEffect effect;
    effect.SetGlareType(c.type);
    effect.m_fGlareStrength = c.strength;
    effect.m_UserGlareDef.fGlareLuminance = c.userLuminance;
    EXPECT_EQ(effect.GetGlareWeight(), c.weight) << c.type << ", " << c.strength << ", " << c.userLuminance;
  }
}

TEST(PostEffectDerived, FieldOfViewTermFollowsItsMode) {
  constexpr double kPi = 3.14159265358979;
  constexpr double r = 0.39269876;
  const auto g = [](int mode, double x) {
    const double t = std::tan(x / 2.0);
    return mode == 0 ? -t : (mode == 1 ? -std::log(t) : 0.2 / t);
  };
  const float fovs[] = {0.3f, 0.7853982f, 1.4f, 2.6f};
  const int modes[] = {0, 1, 2, 3, 4, -1};
  for (float fov : fovs) {
    for (int mode : modes) {
      CPostEffect effect;
      ASSERT_EQ(effect.SetRenderScenePerspective(1.0f, 100.0f, fov), S_OK);
      ASSERT_EQ(effect.SetGlareFieldOfViewParameters(1.5f, 0.25f, mode), S_OK);
      double expected = 0.25;
      if (mode >= 0 && mode <= 2) expected += (kPi / 4.0 + g(mode, fov) - g(mode, 2.0 * r)) * 1.5;
      if (mode == 3) expected += 1.5;
      EXPECT_NEAR(effect.GetFieldOfViewTerm(), expected, 2e-5 * (1.0 + std::fabs(expected)))
          << "mode " << mode << ", field of view " << fov;
    }
  }
  // At a field of view of twice r the curve passes through pi/4, whatever its mode.
  CPostEffect effect;
  ASSERT_EQ(effect.SetRenderScenePerspective(1.0f, 100.0f, static_cast<float>(2.0 * r)), S_OK);
  for (int mode = 0; mode <= 2; ++mode) {
    ASSERT_EQ(effect.SetGlareFieldOfViewParameters(1.0f, 0.0f, mode), S_OK);
    EXPECT_NEAR(effect.GetFieldOfViewTerm(), kPi / 4.0, 1e-5) << mode;
  }
}

TEST(PostEffectDerived, TonemapFilterTypeAndRangeFollowTheEncoding) {
  struct Case {
    const char* what;
    uint32_t flags;
    int32_t pair;
    bool inPlace;
    int32_t type;
    float range, scale;
  };
  const Case cases[] = {
      {"plain", kPlain, -1, false, 10, 32.0f, 1.0f},
      {"plain, in place", kPlain, 0x50004, true, 4, 32.0f, 1.0f},
      {"form 4: paired, stored range", kForm4, -1, false, 7, 1.0f, 1.0f / 32.0f},
      {"form 2: range over scale", kForm2, -1, false, 1, 32.0f, 1.0f},
      {"form 2, family 7 in place", kForm2, 0x70008, true, 15, 32.0f, 1.0f},
      {"form 2, family 7 not in place", kForm2, 0x70008, false, 1, 32.0f, 1.0f},
      {"form 8 in place: paired", kForm8, -1, true, 7, 1.0f, 1.0f / 32.0f},
      {"form 8 not in place", kForm8, -1, false, 6, 1.0f, 1.0f / 32.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPostEffect effect;
    ASSERT_EQ(effect.ApplyInitFlags(c.flags, 0, -1, 1), S_OK);
    ASSERT_EQ(effect.SetExposureMode(c.pair, 32.0f), S_OK);
    ASSERT_EQ(effect.UpdateParameters_HDRFormat(), S_OK);
    effect.m_bUseSceneInPlace = c.inPlace ? 1 : 0;
    CPostEffect::TonemapParameters p;
    effect.GetTonemapParameters(&p);
    EXPECT_EQ(p.FilterType, c.type);
    EXPECT_FLOAT_EQ(p.HDRRange, c.range);
    EXPECT_FLOAT_EQ(p.HDRScale, c.scale);
  }

  CPostEffect effect;
  effect.SetGlareType(0);
  ASSERT_EQ(effect.SetExposureBias(1.0f, 0.0f), S_OK);
  CPostEffect::TonemapParameters p;
  effect.GetTonemapParameters(&p);
  EXPECT_EQ(p.GlareWeight, 0.0f);
  EXPECT_FALSE(p.ExposureBiasActive);
  effect.SetGlareType(2);
  ASSERT_EQ(effect.SetExposureBias(0.5f, 0.0f), S_OK);
  effect.GetTonemapParameters(&p);
  EXPECT_EQ(p.GlareWeight, 1.0f);
  EXPECT_TRUE(p.ExposureBiasActive);
  EXPECT_EQ(p.ExposureBias, 0.5f);
}

// c x M for the row vector (r, g, b, 1).
void Transform(const float* m, const float* c3, float* out3) {
  for (int j = 0; j < 3; ++j) out3[j] = c3[0] * m[j] + c3[1] * m[4 + j] + c3[2] * m[8 + j] + m[12 + j];
}

TEST(PostEffectDerived, TonemapMatricesCarryTheColourSpaceProductOnlyWhenItActs) {
  const float half[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1};
  const float tint[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.1f, 0.2f, 0.3f, 1};
  CPostEffect::TonemapParameters p;

  CPostEffect effect;
  effect.GetTonemapParameters(&p);
  EXPECT_EQ(p.ColorMatrix, nullptr);
  EXPECT_EQ(p.PreColorMatrix, nullptr);

  // Enabled transform matrices are handed out as they are.
  ASSERT_EQ(effect.SetColorMatrixAt(0, tint), S_OK);
  ASSERT_EQ(effect.SetColorMatrixAt(1, half), S_OK);
  effect.GetTonemapParameters(&p);
  EXPECT_EQ(p.ColorMatrix, effect.m_amtxTransformMatrix[0]);
  EXPECT_EQ(p.PreColorMatrix, effect.m_amtxTransformMatrix[1]);

  // An input matrix that doubles, followed by matrix 1 that halves: the product is the identity,
  // but it acts, so it is handed out in place of matrix 1.
  ASSERT_EQ(effect.SetInputColorMatrix(2, 0, 0, 0, 2, 0, 0, 0, 2), S_OK);
  effect.GetTonemapParameters(&p);
  ASSERT_NE(p.PreColorMatrix, nullptr);
  EXPECT_NE(p.PreColorMatrix, effect.m_amtxTransformMatrix[1]);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(p.PreColorMatrix[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
  ASSERT_EQ(effect.ResetColorMatrixAt(1), S_OK);
  effect.GetTonemapParameters(&p);
  ASSERT_NE(p.PreColorMatrix, nullptr);
  EXPECT_FLOAT_EQ(p.PreColorMatrix[0], 2.0f);
  EXPECT_FLOAT_EQ(p.PreColorMatrix[15], 1.0f);

  // From the sRGB primaries to Rec. 2020: white stays white, sRGB red is the known mix.
  ASSERT_EQ(effect.SetInputColorMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1), S_OK);
  ASSERT_EQ(effect.SetInputColorSpace(PPFX::GPUCOLORSPACE_SRGB), S_OK);
  ASSERT_EQ(effect.SetOutputColorSpace(PPFX::GPUCOLORSPACE_REC2020), S_OK);
  effect.GetTonemapParameters(&p);
  ASSERT_NE(p.PreColorMatrix, nullptr);
  const float white[3] = {1, 1, 1};
  const float red[3] = {1, 0, 0};
  float out[3];
  Transform(p.PreColorMatrix, white, out);
  for (float v : out) EXPECT_NEAR(v, 1.0f, 1e-3f);
  Transform(p.PreColorMatrix, red, out);
  EXPECT_NEAR(out[0], 0.6274f, 2e-3f);
  EXPECT_NEAR(out[1], 0.0691f, 2e-3f);
  EXPECT_NEAR(out[2], 0.0164f, 2e-3f);

  // The same space on both sides converts nothing.
  ASSERT_EQ(effect.SetInputColorSpace(PPFX::GPUCOLORSPACE_REC2020), S_OK);
  effect.GetTonemapParameters(&p);
  EXPECT_EQ(p.PreColorMatrix, nullptr);
  EXPECT_EQ(p.ColorMatrix, effect.m_amtxTransformMatrix[0]);
}

}  // namespace
