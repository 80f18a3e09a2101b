// The values derived before every frame: the scene encoding's filter pair and resample filters,
// the tone-mapping set-up, the glare weight and field-of-view term, the lens decision and the
// Airy factor, the light-shaft sources, the vignetting set-up and the destination surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "GPUDepthOfField.h"
#include "GPUMathColor.h"
#include "GPUPostEffectObject.h"
#include "GPURenderGlare.h"
#include "GPUInterfaceDevice.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "PostEffectFixture.h"
#include "PostEffectSettingsFixture.h"

// Each test sets the inputs of one derivation, runs that step and checks the members it leaves for
// the frame. The scene encoding comes first: UpdateParameters_HDRFormat resolves the filter pair
// that the tone-mapping set-up and the default vignette strength depend on.
// UpdateParameters_DepthOfField settles the lens, the camera motion blur and the depth conversion,
// which the light-shaft and vignetting steps then use to fill the glare renderer. Several steps
// store results back into their own inputs or leave state from the previous frame, so some tests
// reset or spoil members first. The last test runs UpdateParameters as a whole.
#define PPFX_SOURCE_FILE "DerivedParametersTest.cpp"

namespace {

using PPFX::CPostEffect;
using posteffect::PostEffectSettings;

// These flags select the scene encoding through ApplyInitFlags. kScaled is not used alone; it is
// combined with form 2 or form 4.
constexpr uint32_t kPlain = 0x1;
constexpr uint32_t kForm2 = 0x2;
constexpr uint32_t kForm4 = 0x4;
constexpr uint32_t kForm8 = 0x8;
constexpr uint32_t kScaled = 0x100;

// A pair holds two halves of 16 bits, the family in the upper one. A request of -1 lets the
// encoding choose; any other request is kept, except that form 8 copies the family into the lower
// half, so 0x40008 becomes 0x40004. The remaining filters are then derived from the resolved pair
// and the encoding.
TEST(PostEffectDerived, FilterPairResolvesToTheFamilysFilters) {
  struct Case {
    const char* what;
    uint32_t flags;
    int32_t requested;
    int32_t pair;
    // matches is compared with m_bSceneFormatMatchesWork and pairing with m_bFilterPairing. The
    // two are independent: form 8 by encoding matches without pairing, and scaled form 4 pairs
    // without matching.
    uint8_t matches, pairing;
    // The filter numbers stand in the order of the expectations at the end of the loop, so a new
    // column has to be added in both places.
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
    // Written after the init flags and before the update, which reads the request and replaces it
    // with the resolved pair. A later update therefore sees that pair and not -1, unless the
    // request is set again.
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

// The ratio is held between 0.1 and a top that depends on the encoding: 32 for plain and 16 for
// form 4. A range of 100 becomes 32 in plain, 32 becomes 16 in form 4, and 0.01 becomes 0.1;
// values in between pass unchanged.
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
    // The -1 leaves the filter pair to the encoding, so only the range differs between cases of
    // the same form.
    ASSERT_EQ(effect.SetExposureMode(-1, c.range), S_OK);
    ASSERT_EQ(effect.UpdateParameters_HDRFormat(), S_OK);
    EXPECT_FLOAT_EQ(effect.m_fHDRRangeRatio, c.ratio) << c.flags << ", " << c.range;
  }
}

// The weight is a switch and not a scale: a strength of 0.01 already gives 1. Type 0 or a strength
// of 0 or less gives 0. Type -1 also looks at the user definition's luminance, where 0 still
// counts as showing and a negative value does not; the other types ignore it, as the first case
// shows.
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

// The term is offset + slope * (pi / 4 + g(fov) - g(2r)), with g chosen by the mode. Mode 3 adds
// the bare slope, and modes outside 0 to 3 leave the offset alone. For mode 0 at a field of view
// of 0.3, g is -0.151 and g(2r) is -0.414, so the result is 0.25 + 1.5 * 1.048 = 1.82.
TEST(PostEffectDerived, FieldOfViewTermFollowsItsMode) {
  constexpr double kPiDouble = 3.14159265358979;
  constexpr double r = 0.39269876;
  // All three curves fall as the field of view grows, so with a positive slope a wider view lowers
  // the term. Callers pass only modes 0 to 2, because any other number would land in the last
  // branch.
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
      if (mode >= 0 && mode <= 2) expected += (kPiDouble / 4.0 + g(mode, fov) - g(mode, 2.0 * r)) * 1.5;
      if (mode == 3) expected += 1.5;
      // The tolerance grows with the expected value but never drops below 2e-5, so results near
      // zero can still be compared.
      EXPECT_NEAR(effect.GetFieldOfViewTerm(), expected, 2e-5 * (1.0 + std::fabs(expected)))
          << "mode " << mode << ", field of view " << fov;
    }
  }
  // At a field of view of twice r the curve passes through pi/4, whatever its mode.
  CPostEffect effect;
  ASSERT_EQ(effect.SetRenderScenePerspective(1.0f, 100.0f, static_cast<float>(2.0 * r)), S_OK);
  for (int mode = 0; mode <= 2; ++mode) {
    ASSERT_EQ(effect.SetGlareFieldOfViewParameters(1.0f, 0.0f, mode), S_OK);
    EXPECT_NEAR(effect.GetFieldOfViewTerm(), kPiDouble / 4.0, 1e-5) << mode;
  }
}

// Two things vary here. The filter type depends on the pair and on whether the scene is used in
// place: form 8 gives 7 in place and 6 otherwise. The range is 32 with scale 1 for plain and form
// 2, and 1 with scale 1 / 32 for forms 4 and 8, so the range is 32 times the scale in every row.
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
    // Set after the format update, so the difference between the two form 8 rows is made by
    // GetTonemapParameters itself when it is called.
    effect.m_bUseSceneInPlace = c.inPlace ? 1 : 0;
    CPostEffect::TonemapParameters p;
    effect.GetTonemapParameters(&p);
    EXPECT_EQ(p.FilterType, c.type);
    EXPECT_FLOAT_EQ(p.HDRRange, c.range);
    EXPECT_FLOAT_EQ(p.HDRScale, c.scale);
  }

  CPostEffect effect;
  effect.SetGlareType(0);
  // A bias of 1 with a second value of 0 changes nothing and is reported as inactive; 0.5 below is
  // active.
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
  // Vectors are rows, so the translation sits in elements 12 to 14. A matrix written for column
  // vectors would give different results here.
  for (int j = 0; j < 3; ++j) out3[j] = c3[0] * m[j] + c3[1] * m[4 + j] + c3[2] * m[8 + j] + m[12 + j];
}

// Matrix 0 comes out as ColorMatrix and matrix 1 as PreColorMatrix, with null for one that does
// nothing. The input matrix and the colour-space conversion are multiplied into the second one. As
// soon as they act, the pointer leads to the product and no longer to the stored matrix.
TEST(PostEffectDerived, TonemapMatricesCarryTheColourSpaceProductOnlyWhenItActs) {
  const float half[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1};
  // Shifts the colour by (0.1, 0.2, 0.3) through its last row. It only has to differ from the
  // other matrix, since it is compared by address and not by value.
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
  // i % 5 == 0 picks elements 0, 5, 10 and 15, the diagonal of a 4 x 4 matrix.
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(p.PreColorMatrix[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
  // With matrix 1 reset, the input matrix is left alone: 2 on the colour diagonal, while element
  // 15 stays 1 because the 3 x 3 input does not reach it.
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
  // Pure red picks out the first row of the matrix, so a transposed matrix fails here even though
  // its first element would agree.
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


// The setters accept a closed aperture and a camera whose near distance is not below its far
// distance; the update is what decides that the effect does not run. The test then continues with
// a valid lens, because the Airy factor depends on the same decision.
TEST_F(PostEffectSettings, DepthOfFieldRunsOnlyWithAnApertureAndAnOrderedCamera) {
  auto* dof = AttachDepthOfField(false, 0);
  struct Case {
    const char* what;
    float nearZ, farZ;
    float aperture;
    uint8_t applies;
  };
  const Case cases[] = {
      {"open lens", 0.1f, 100.0f, 2.8f, 1},
      {"no aperture", 0.1f, 100.0f, 0.0f, 0},
      {"negative aperture", 0.1f, 100.0f, -2.0f, 0},
      {"near at far", 50.0f, 50.0f, 2.8f, 0},
      {"near beyond far", 80.0f, 20.0f, 2.8f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(effect.SetDepthOfFieldEnable(true), S_OK);
    ASSERT_EQ(effect.SetRenderScenePerspectiveOffCenter(c.nearZ, c.farZ, 0.4f, 0.0f, 0.0f), S_OK);
    ASSERT_EQ(effect.SetDepthOfFieldParameters(3.0f, c.aperture, 0, 1.0f, 0.7853982f, 0.036f), S_OK);
    effect.UpdateParameters_DepthOfField();
    EXPECT_EQ(effect.m_bApplyDepthOfField, c.applies);
    if (c.applies == 0) {
      // 3 is the focus distance set above. When the effect does not run, depth must not be
      // measured from the focus plane.
      EXPECT_NE(effect.GetDepthFactorReferenceDistance(), 3.0f);
    }
  }

  // The Airy factor: a quarter of the Airy disc's diameter (2.4392 wavelengths times the working
  // F-number) relative to the sensor height, and 0 without a valid lens.
  ASSERT_EQ(effect.SetRenderScenePerspectiveOffCenter(0.1f, 100.0f, 0.4f, 0.0f, 0.0f), S_OK);
  ASSERT_EQ(effect.SetDepthOfFieldParameters(3.0f, 8.0f, 0, 1.0f, 0.7853982f, 0.036f), S_OK);
  ASSERT_EQ(effect.SetApertureAiryDiscParameters(5.5e-7f, 0, 1), S_OK);
  effect.UpdateParameters_DepthOfField();
  const double s = 3.0;
  const double f = dof->GetFocalLength();
  // The working F-number grows as the focus comes closer. For a focal length of 0.05 and a focus
  // at 3, F/8 becomes 8 * 3 / 2.95 = 8.14.
  const double workingFNumber = dof->GetFNumber() * s / (s - f);
  // For such a lens the factor is about 7.6e-5, which is why the tolerance has to be as small as
  // 1e-9.
  EXPECT_NEAR(effect.m_fAiryRadiusFactor, workingFNumber * 2.4392 * 5.5e-7 / 0.036 / 4.0, 1e-9);
  EXPECT_NEAR(dof->GetFNumber(), 8.0f, 1e-5f);
  // A focus distance of 0 leaves no valid lens, and the update must clear the factor of the
  // previous one instead of keeping it.
  ASSERT_EQ(effect.SetDepthOfFieldFocusDistance(0.0f), S_OK);
  effect.UpdateParameters_DepthOfField();
  EXPECT_EQ(effect.m_bDepthOfFieldLens, 0);
  EXPECT_EQ(effect.m_fAiryRadiusFactor, 0.0f);
}

// The camera blur copies the mode of the motion blur while that is enabled and gets -1 otherwise.
// Filtering only the depth of field also gives -1, even with the blur switched on.
TEST(PostEffectDerived, CameraMotionBlurTakesTheModeOfAnEnabledBlur) {
  struct Case {
    bool enable;
    int32_t mode;
    bool filterOnly;
    int32_t cameraMode;
  };
  const Case cases[] = {{true, 0, false, 0}, {true, 1, false, 1}, {true, 2, false, 2},
                        {false, 1, false, -1}, {true, 1, true, -1}};
  for (const Case& c : cases) {
    CPostEffect effect;
    ASSERT_EQ(effect.ApplyInitFlags(0x40000, 0, -1, 1), S_OK);
    ASSERT_EQ(effect.SetMotionBlurMode(c.mode), S_OK);
    ASSERT_EQ(effect.SetMotionBlurEnable(c.enable), S_OK);
    effect.m_bDepthOfFieldFilterOnly = c.filterOnly ? 1 : 0;
    // 7 is not among the expected modes, so a value that the update left untouched fails in every
    // case.
    effect.m_CameraMotionBlur.Mode = 7;
    effect.UpdateParameters_DepthOfField();
    EXPECT_EQ(effect.m_CameraMotionBlur.Mode, c.cameraMode) << c.enable << ", " << c.mode << ", " << c.filterOnly;
  }
}

// The scene format and the level format are looked at together. An 8-bit scene gives 8 although
// the levels are float, and 16-bit UNORM levels give 16 although the scene is float. Two float
// formats give 0 bits and need no conversion, unless the depth factor is inverted: then the
// conversion is active with 0 bits.
TEST_F(PostEffectSettings, DepthPrecisionFollowsTheNarrowestFormat) {
  auto* dof = AttachDepthOfField(false, 0);
  struct Case {
    DXGI_FORMAT scene, level;
    bool inverted;
    int32_t bits;
    bool converts;
  };
  const Case cases[] = {
      {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R16G16B16A16_FLOAT, false, 8, true},
      {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_UNORM, false, 16, true},
      {DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R16G16B16A16_FLOAT, false, 24, true},
      {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT, false, 0, false},
      {DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT, true, 0, true},
  };
  for (const Case& c : cases) {
    effect.m_eRenderBufferFormat = c.scene;  // no render buffer: the format Initialize kept
    dof->m_dofParam.m_eLevelTextureFormat = c.level;
    ASSERT_EQ(effect.SetDepthOfFieldInvertedDepthFactor(c.inverted), S_OK);
    effect.UpdateDepthOfFieldFormats();
    EXPECT_EQ(dof->GetDepthPrecisionBits(), c.bits) << c.scene << ", " << c.level;
    EXPECT_EQ(dof->IsDepthConvertActive(), c.converts) << c.scene << ", " << c.level << ", " << c.inverted;
  }
}

// A glare renderer with four light-shaft records and an object with as many.
struct LightShaftTest : PostEffectSettings {
  // The glare renderer and the object keep separate counts of light shafts, and both are set to 4
  // here. The camera runs from 2 to 500, the distances that the expected depth values below are
  // worked out from.
  void SetUp() override {
    PostEffectSettings::SetUp();
    PPFX::GLARE_INITPARAM p = GlareParams();
    p.bLightShaft = 1;
    p.nLightShafts = 4;
    glare = AttachGlare(p);
    ASSERT_EQ(glare->m_nLightShafts, 4);
    effect.m_nLightShafts = 4;
    ASSERT_EQ(effect.SetRenderScenePerspective(2.0f, 500.0f, 1.0f), S_OK);
  }
  // A reference into the object's own array, so writing through it changes the source directly and
  // no setter marks anything as changed.
  CPostEffect::LightShaftRecord& Record(int i) { return effect.m_aLightShafts[i]; }
  PPFX::CRenderGlare* glare = nullptr;
};

// Sources that are off or dark are skipped and the rest are packed without gaps: records 0 and 3
// end up in glare records 0 and 1. The depth is converted to a depth factor on the way; the other
// values are copied, since this object does not scale its colours.
TEST_F(LightShaftTest, LitSourcesFillTheGlareRecordsInOrder) {
  CPostEffect::LightShaftRecord& a = Record(0);
  a = CPostEffect::LightShaftRecord{};
  a.Enable = 1;
  const float color[4] = {1.0f, 0.5f, 0.25f, 1.0f};
  std::copy(color, color + 4, a.Color);
  // Kind 7 gives the depth as a distance from the camera, while kind 0 further down gives a device
  // depth.
  a.DepthKind = 7;
  a.Depth = 100.0f;
  a.StreakLength = 2.0f;
  a.MaskThreshold = 0.3f;
  // Parameters of one group get different values, so that two of them swapped in the copy would
  // show.
  a.MaskParameterA = 0.7f;
  a.MaskParameterB = 0.8f;
  a.MaskParameterC = 0.9f;
  a.CoronaStrength = 0.6f;
  a.CoronaParameter1 = 0.1f;
  a.CoronaParameter2 = 0.2f;
  a.CoronaParameter3 = 0.3f;
  const float tint[4] = {0.5f, 0.6f, 0.7f, 0.8f};
  std::copy(tint, tint + 4, a.Tint);
  const float mask[4] = {0.2f, 0.3f, 0.4f, 0.5f};
  std::copy(mask, mask + 4, a.MaskVector);
  a.ScreenPosition[0] = 0.3f;
  a.ScreenPosition[1] = 0.6f;
  Record(1).Enable = 0;  // off
  Record(2).Enable = 1;  // dark
  for (float& c : Record(2).Color) c = 0.0f;
  Record(3).Enable = 1;  // only its alpha lights it
  // A colour counts as dark only when no component is positive; here the alpha of 0.5 alone keeps
  // the source, and the -1 does not rule it out.
  const float alphaOnly[4] = {0.0f, -1.0f, 0.0f, 0.5f};
  std::copy(alphaOnly, alphaOnly + 4, Record(3).Color);
  Record(3).DepthKind = 0;
  Record(3).Depth = 0.9f;

  // A first update: the sources need depth, so the factor is measured from the near end; their
  // depths already use that conversion, not the one the object started with.
  ASSERT_EQ(effect.UpdateParameters_DepthOfField(), S_OK);
  EXPECT_EQ(effect.m_bLightShaftSourcesPresent, 1);
  EXPECT_EQ(glare->m_nActiveLightShafts, 2);
  EXPECT_FLOAT_EQ(effect.GetDepthFactorReferenceDistance(), 2.0f);
  const PPFX::GlareLightShaftRecord& g0 = glare->m_pLightShafts[0];
  // With the reference at the near distance 2, a distance of 100 gives 1 - 2 / 100 = 0.98.
  EXPECT_FLOAT_EQ(g0.fDepthParameter, (100.0f - 2.0f) / 100.0f);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(g0.afColor[c], color[c]);
    EXPECT_EQ(g0.afTint[c], tint[c]);
    EXPECT_EQ(g0.afMaskVector[c], mask[c]);
  }
  EXPECT_EQ(g0.fStreakLength, 2.0f);
  EXPECT_EQ(g0.fMaskThreshold, 0.3f);
  EXPECT_EQ(g0.fMaskParameterA, 0.7f);
  EXPECT_EQ(g0.fMaskParameterB, 0.8f);
  EXPECT_EQ(g0.fMaskParameterC, 0.9f);
  EXPECT_EQ(g0.fCoronaStrength, 0.6f);
  EXPECT_EQ(g0.fCoronaParameter1, 0.1f);
  EXPECT_EQ(g0.fCoronaParameter2, 0.2f);
  EXPECT_EQ(g0.fCoronaParameter3, 0.3f);
  EXPECT_EQ(g0.afScreenPosition[0], 0.3f);
  EXPECT_EQ(g0.afScreenPosition[1], 0.6f);
  // Device depth 0.9 is the distance n f / (f - (f - n) 0.9); its factor 1 - k / z with k = near.
  const double z = 2.0 * 500.0 / (500.0 - 498.0 * 0.9);
  const PPFX::GlareLightShaftRecord& g1 = glare->m_pLightShafts[1];
  EXPECT_NEAR(g1.fDepthParameter, 1.0 - 2.0 / z, 1e-6);
  EXPECT_EQ(g1.afColor[3], 0.5f);

  // A new near distance moves the distance-kind depth in the same update.
  ASSERT_EQ(effect.SetRenderScenePerspective(4.0f, 500.0f, 1.0f), S_OK);
  effect.UpdateParameters_DepthOfField();
  EXPECT_FLOAT_EQ(glare->m_pLightShafts[0].fDepthParameter, (100.0f - 4.0f) / 100.0f);

  // Nothing is handed over without glare, or while only depth of field is filtered.
  struct Off {
    const char* what;
    float strength;
    uint8_t filterOnly;
  };
  // The second case puts the strength back to 1, so the filter-only switch is the only thing
  // holding the sources back.
  for (const Off& off : {Off{"no glare", 0.0f, 0}, Off{"filter only", 1.0f, 1}}) {
    SCOPED_TRACE(off.what);
    effect.m_fGlareStrength = off.strength;
    effect.m_bDepthOfFieldFilterOnly = off.filterOnly;
    // Raised by hand to show that the pending conversion is worked out even on the path that hands
    // nothing over.
    effect.m_bParametersChanged = 1;
    EXPECT_FALSE(effect.UpdateLightShaftSources());
    EXPECT_EQ(glare->m_nActiveLightShafts, 0);
    EXPECT_EQ(effect.m_bLightShaftSourcesPresent, 0);
    EXPECT_EQ(effect.m_bParametersChanged, 0);  // the conversion was refreshed first
    // Without a source nothing reads depth: the factor is measured from the far end again.
    EXPECT_FLOAT_EQ(effect.GetDepthFactorReferenceDistance(), 500.0f);
  }
}

// With form 4 the stored colours are scaled by 1 / 32, so red 2 becomes 0.0625, but alpha is
// passed on as it is. The position is copied unchanged until lens distortion is enabled, and then
// follows the same mapping as the picture.
TEST_F(LightShaftTest, EncodingScalesTheColourAndLensDistortionMovesThePosition) {
  ASSERT_EQ(effect.ApplyInitFlags(kForm4 | 0x40000, 0, -1, 1), S_OK);
  ASSERT_EQ(effect.SetExposureMode(-1, 32.0f), S_OK);  // encoded: scale 1 / 32
  effect.m_initParam.m_fAspectRatio = 16.0f / 9.0f;
  effect.m_initParam.m_fAspectRatioReference = 1.0f;
  CPostEffect::LightShaftRecord& a = Record(0);
  a.Enable = 1;
  const float color[4] = {2.0f, 4.0f, 8.0f, 0.5f};
  std::copy(color, color + 4, a.Color);
  a.ScreenPosition[0] = 0.8f;
  a.ScreenPosition[1] = 0.3f;
  Record(1).Enable = 1;  // the centre stays where it is
  Record(1).ScreenPosition[0] = 0.5f;
  Record(1).ScreenPosition[1] = 0.5f;
  EXPECT_TRUE(effect.UpdateLightShaftSources());
  const PPFX::GlareLightShaftRecord& g0 = glare->m_pLightShafts[0];
  EXPECT_FLOAT_EQ(g0.afColor[0], 2.0f / 32.0f);
  EXPECT_FLOAT_EQ(g0.afColor[1], 4.0f / 32.0f);
  EXPECT_FLOAT_EQ(g0.afColor[2], 8.0f / 32.0f);
  EXPECT_FLOAT_EQ(g0.afColor[3], 0.5f);
  EXPECT_EQ(g0.afScreenPosition[0], 0.8f);
  EXPECT_EQ(g0.afScreenPosition[1], 0.3f);

  // Lens distortion in its camera mode (fitting along the width): the rectilinear position is
  // drawn towards the equidistant one by the amount.
  ASSERT_EQ(effect.SetLensDistortionEnable(true), S_OK);
  // The amount is an exponent on the radial factor: 1 gives the full equidistant position, and 0.4
  // moves the point only part of the way.
  for (float amount : {1.0f, 0.4f}) {
    ASSERT_EQ(effect.SetLensDistortionCoefficient(amount), S_OK);
    EXPECT_TRUE(effect.UpdateLightShaftSources());
    const double aspect = 16.0 / 9.0;
    // Turns the vertical field of view into the horizontal one, because the distortion is fitted
    // along the width.
    const double F = 2.0 * std::atan(std::tan(effect.GetRenderSceneFieldOfView() / 2.0) * aspect);
    const double eX = 1.0;
    const double eY = 1.0 / aspect;
    // Positions of 0 to 1 become centred coordinates whose half width is 1 and half height 1 /
    // aspect. (0.8, 0.3) becomes (0.6, -0.225), at a radius of about 0.64.
    double X = eX * (2.0 * 0.8 - 1.0);
    double Y = eY * (2.0 * 0.3 - 1.0);
    const double r = std::sqrt(X * X + Y * Y);
    // The factor is 1 at radius 1, so the left and right edge centres stay in place, and above 1
    // inside that radius, which pushes points outwards. It has no value at radius 0, so the
    // centred source is compared with 0.5 directly.
    const double factor = std::pow(std::atan(std::tan(F / 2.0) * r) * (2.0 / F) / r, amount);
    X *= factor;
    Y *= factor;
    EXPECT_NEAR(glare->m_pLightShafts[0].afScreenPosition[0], X / (2.0 * eX) + 0.5, 1e-5) << amount;
    EXPECT_NEAR(glare->m_pLightShafts[0].afScreenPosition[1], Y / (2.0 * eY) + 0.5, 1e-5) << amount;
    EXPECT_NEAR(glare->m_pLightShafts[1].afScreenPosition[0], 0.5f, 1e-6f);
    EXPECT_NEAR(glare->m_pLightShafts[1].afScreenPosition[1], 0.5f, 1e-6f);
  }
}

// The object may hold more sources than the glare renderer has records for. The first four lit
// ones are taken and the others dropped, without writing past the renderer's array.
TEST_F(LightShaftTest, NoMoreSourcesThanTheGlareRendererHolds) {
  effect.m_nLightShafts = 6;
  for (int i = 0; i < 6; ++i) {
    Record(i).Enable = 1;
    // The streak length serves as a label from 1 to 6, which shows which sources came through and
    // in what order.
    Record(i).StreakLength = static_cast<float>(i + 1);
  }
  EXPECT_TRUE(effect.UpdateLightShaftSources());
  EXPECT_EQ(glare->m_nActiveLightShafts, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(glare->m_pLightShafts[i].fStreakLength, static_cast<float>(i + 1));
}


// An object with the optical-vignetting feature, a depth-of-field object with a valid lens and a
// glare renderer, as the frame update finds them.
struct VignettingTest : PostEffectSettings {
  // The lens needs both the camera and the depth-of-field parameters. The view offsets differ in
  // size and sign, so that swapped or negated ones show in the glare renderer.
  void SetUp() override {
    PostEffectSettings::SetUp();
    ASSERT_EQ(effect.ApplyInitFlags(0x40000, 0, -1, 1), S_OK);
    dof = AttachDepthOfField(false, 0);
    glare = AttachGlare(GlareParams());
    ASSERT_EQ(effect.SetDepthOfFieldEnable(true), S_OK);
    ASSERT_EQ(effect.SetRenderScenePerspectiveOffCenter(0.1f, 100.0f, kTan, 0.25f, -0.5f), S_OK);
    ASSERT_EQ(effect.SetDepthOfFieldParameters(3.0f, 2.8f, 0, 1.0f, 0.7853982f, 0.036f), S_OK);
  }
  // The order matters: the depth-of-field update decides whether there is a valid lens, and the
  // vignetting step reads that decision.
  void Update() {
    effect.UpdateParameters_DepthOfField();
    effect.UpdateVignetting();
  }
  static constexpr float kTan = 0.4f;
  posteffect::TestDepthOfField* dof = nullptr;
  PPFX::CRenderGlare* glare = nullptr;
};

// The glare vignette is on in every mode with an effect, the optics switch marks modes 2 to 4, and
// the separate blur pass runs only if there is something to blur: an image circle with a scale and
// radii, or an aperture scale. Modes that compute no radii hand over 0 and -1 in their place.
TEST_F(VignettingTest, EachModeSetsUpTheGlareVignette) {
  const double t = std::tan(3.14159265358979 / 8.0);
  // The lens mix moves the divisor from the lens's own half-angle tangent t towards the camera's.
  // With t = 0.4142, a camera tangent of 0.4 and a mix of 0.5, r is 0.4142 / 0.4071 = 1.017. A mix
  // of 0 gives exactly 1.
  const double r = t / ((kTan - t) * 0.5 + t);  // lens mix 0.5
  struct Case {
    const char* what;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    void (*set)(CPostEffect&);
    // The flags are compared with m_bVignette and m_bOpticalVignetting of the glare renderer and
    // with m_bApplyOpticalVignetting of the object.
    uint8_t vignette, optics, pass;
    float intensity[2];  // mode 1: strength and shape
    float optical[3];    // modes 2 to 4: what the optics vignette is given
  };
  const Case cases[] = {
      {"off", [](CPostEffect& e) { e.SetVignetteByLens(0.0f, 0.3f); }, 0, 0, 0, {}, {}},
      {"by lens", [](CPostEffect& e) { e.SetVignetteByLens(0.7f, 0.2f); }, 1, 0, 0, {0.7f, 0.2f}, {}},
      {"by lens, default strength", [](CPostEffect& e) { e.SetVignetteByLens(-1.0f, 0.2f); }, 1, 0, 0,
       {1.0f, 0.2f}, {}},
      {"by optics with an image circle",
       [](CPostEffect& e) { e.SetVignetteByOptics(0.5f, 2.0f, 0.25f, 0.5f, -1.5f, 1, 1, 0); }, 1, 1, 1, {},
       {0.5f, 0.0f, -1.0f}},
      {"by optics, amount only", [](CPostEffect& e) { e.SetVignetteByOptics(0.6f, 0.0f, 0.25f, 0.5f, -1.5f, 1, 1, 0); },
       1, 1, 0, {}, {0.6f, 0.0f, -1.0f}},
      {"by optics, image circle without radii",
       [](CPostEffect& e) { e.SetVignetteByOptics(0.6f, 2.0f, 0.0f, 0.0f, -1.5f, 1, 1, 0); }, 1, 1, 0, {},
       {0.6f, 0.0f, -1.0f}},
      {"by the aperture", [](CPostEffect& e) { e.SetVignetteByOpticsImageCircle(0.4f, 0.8f, 0.5f, 0.5f, 1.0f, 1, 0); },
       1, 1, 1, {}, {0.4f, 0.0f, -1.0f}},
      {"by the aperture, no scale",
       [](CPostEffect& e) { e.SetVignetteByOpticsImageCircle(0.4f, 0.0f, 0.5f, 0.5f, 1.0f, 1, 0); }, 1, 1, 0, {},
       {0.4f, 0.0f, -1.0f}},
      {"simple", [](CPostEffect& e) { e.SetVignetteByOpticsSimple(0.3f, 0.2f, 0.5f, 0.5f, 0, 0); }, 1, 1, 0, {},
       {0.3f, static_cast<float>((0.5 * r + r * 0.2) * 0.5), static_cast<float>((0.5 * r - r * 0.2) * 0.5)}},
      {"simple, no manual value", [](CPostEffect& e) { e.SetVignetteByOpticsSimple(0.3f, 0.2f, -1.0f, 0.5f, 0, 0); },
       1, 1, 0, {}, {0.3f, 0.0f, -1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a frame whose optics vignette was on.
    ASSERT_EQ(effect.SetVignetteByOpticsImageCircle(0.9f, 0.8f, 0.5f, 0.5f, 1.0f, 1, 0), S_OK);
    Update();
    ASSERT_EQ(glare->m_bOpticalVignetting, 1);
    c.set(effect);
    Update();
    EXPECT_EQ(glare->m_bVignette, c.vignette);
    EXPECT_EQ(glare->m_bOpticalVignetting, c.optics);
    EXPECT_EQ(effect.m_bApplyOpticalVignetting, c.pass);
    EXPECT_FLOAT_EQ(glare->m_fTanHalfFov, kTan);
    EXPECT_EQ(glare->m_afViewOffset[0], 0.25f);
    EXPECT_EQ(glare->m_afViewOffset[1], -0.5f);
    if (c.vignette != 0 && c.optics == 0) {
      EXPECT_FLOAT_EQ(glare->m_fVignetteScale, c.intensity[0]);
      EXPECT_FLOAT_EQ(glare->m_fVignetteFovBlend, c.intensity[1]);
    }
    if (c.optics != 0) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(glare->m_afOpticalVignetting[i], c.optical[i], 1e-6f) << i;
    }
  }
}

TEST_F(VignettingTest, DefaultStrengthFollowsTheSceneEncoding) {
  struct Case {
    uint32_t flags;
    float strength;
  };
  // Not encoded; encoded with its own scene filter (form 4: 0x50005); encoded in the eighth
  // filter (form 2: 0x50008).
  for (const Case& c : {Case{kPlain | 0x40000, 1.0f}, Case{kForm4 | 0x40000, 0.85f}, Case{kForm2 | 0x40000, 0.0f}}) {
    ASSERT_EQ(effect.ApplyInitFlags(c.flags, 0, -1, 1), S_OK);
    // The previous case stored its resolved pair back as the request, so it must be -1 again for
    // the next encoding to choose its own.
    effect.m_iExposureFilterPair = -1;
    ASSERT_EQ(effect.UpdateParameters_HDRFormat(), S_OK);
    // A negative strength asks for the default, which depends on the pair resolved just before.
    ASSERT_EQ(effect.SetVignetteByLens(-0.5f, 0.1f), S_OK);
    Update();
    EXPECT_EQ(glare->m_bVignette, 1);
    EXPECT_FLOAT_EQ(glare->m_fVignetteScale, c.strength) << c.flags;
  }
}

// Modes 2 and 3 need a valid lens. Without one they log a warning and clear all three switches, so
// nothing remains of an earlier frame. Both modes log the same text, which names
// SetVignetteByOptics().
TEST_F(VignettingTest, OpticsWithoutALensWarnAndSwitchTheVignetteOff) {
  Quiet();
  ASSERT_EQ(effect.SetDepthOfFieldFocusDistance(0.0f), S_OK);  // no focus: no lens
  for (int mode = 2; mode <= 3; ++mode) {
    // Cleared in each round, so that the message of mode 2 cannot satisfy the check for mode 3.
    Win32Testing::ClearDebugOutput();
    if (mode == 2) {
      ASSERT_EQ(effect.SetVignetteByOptics(0.5f, 2.0f, 0.25f, 0.5f, -1.5f, 1, 1, 0), S_OK);
    } else {
      ASSERT_EQ(effect.SetVignetteByOpticsImageCircle(0.4f, 0.8f, 0.5f, 0.5f, 1.0f, 1, 0), S_OK);
    }
    Update();
    EXPECT_EQ(effect.m_bDepthOfFieldLens, 0);
    EXPECT_TRUE(Logged("SetVignetteByOptics() requires proper SetDepthOfFieldParameters() and "
                       "SetRenderScenePerspective() settings.\n"))
        << mode;
    EXPECT_EQ(glare->m_bVignette, 0);
    EXPECT_EQ(glare->m_bOpticalVignetting, 0);
    EXPECT_EQ(effect.m_bApplyOpticalVignetting, 0);
  }
  // The simple form needs no lens.
  Win32Testing::ClearDebugOutput();
  ASSERT_EQ(effect.SetVignetteByOpticsSimple(0.3f, 0.2f, 0.5f, 0.5f, 0, 0), S_OK);
  Update();
  EXPECT_FALSE(Logged("requires proper"));
  EXPECT_EQ(glare->m_bOpticalVignetting, 1);
}

// The edge blur can be done by a separate pass or by the depth-of-field object. The last argument
// of SetVignetteByOpticsImageCircle hands it to the object, which turns the separate pass off and
// leaves the darkening in the glare renderer on.
TEST_F(PostEffectSettings, DepthOfFieldOpticsTakeOverTheVignettingBlur) {
  ASSERT_EQ(effect.ApplyInitFlags(0x40000, 0, -1, 1), S_OK);
  auto* dof = AttachDepthOfField(true, 0);  // the optics feature needs the scatter method
  PPFX::CRenderGlare* glare = AttachGlare(GlareParams());
  ASSERT_EQ(effect.SetDepthOfFieldEnable(true), S_OK);
  ASSERT_EQ(effect.SetRenderScenePerspectiveOffCenter(0.1f, 100.0f, 0.4f, 0.0f, 0.0f), S_OK);
  ASSERT_EQ(effect.SetDepthOfFieldParameters(3.0f, 2.8f, 0, 1.0f, 0.7853982f, 0.036f), S_OK);

  // With the optics switch the object blurs the edge itself: no separate pass.
  ASSERT_EQ(effect.SetVignetteByOpticsImageCircle(0.4f, 0.8f, 0.5f, 0.5f, 1.0f, 1, 1), S_OK);
  effect.UpdateParameters_DepthOfField();
  effect.UpdateVignetting();
  ASSERT_EQ(effect.m_bApplyDepthOfField, 1);
  ASSERT_TRUE(dof->TestOpticsFeatureEnabled());
  EXPECT_EQ(effect.m_bApplyOpticalVignetting, 0);
  EXPECT_EQ(glare->m_bOpticalVignetting, 1);
  // The same settings without the optics switch bring the separate pass back, so the switch alone
  // made the difference.
  ASSERT_EQ(effect.SetVignetteByOpticsImageCircle(0.4f, 0.8f, 0.5f, 0.5f, 1.0f, 1, 0), S_OK);
  effect.UpdateParameters_DepthOfField();
  effect.UpdateVignetting();
  EXPECT_EQ(effect.m_bApplyOpticalVignetting, 1);

  // The simple form then computes its radii even without a manual value.
  ASSERT_EQ(effect.SetVignetteByOpticsSimple(0.3f, 0.2f, -1.0f, 0.0f, 1, 0), S_OK);
  dof->SetOpticalBlurParameters(1.0f, 1.0f);  // the object's own blur, as its settings would leave it
  // With nothing marked as changed and no depth-of-field update called, the blur set by hand on
  // the line above is still there when the vignetting step looks at it.
  effect.m_bParametersChanged = 0;
  effect.UpdateVignetting();
  ASSERT_TRUE(dof->TestOpticsFeatureEnabled());
  // The radii are (manual + 0.2) * r / 2 and (manual - 0.2) * r / 2. With manual = -1 and r = 1
  // they are -0.4 and -0.6, where the case without the optics feature hands over 0 and -1.
  EXPECT_NEAR(glare->m_afOpticalVignetting[1], (-1.0f + 0.2f) * 0.5f, 1e-6f);  // lens mix 0: r = 1
  EXPECT_NEAR(glare->m_afOpticalVignetting[2], (-1.0f - 0.2f) * 0.5f, 1e-6f);
}


// Walks through the three sources in turn and then goes back to none, which shows that the choice
// is made anew on each update and no earlier surface sticks.
TEST_F(PostEffectInitTest, DestinationIsTheRegisteredSurfaceThenTheRenderTextureThenTheBackBuffer) {
  BindTargets(64, 32);
  ASSERT_EQ(Initialize(0), S_OK);
  PPFX::IGPUSurface* counted = nullptr;
  ASSERT_EQ(effect->GetGPUDevice()->GetBackBuffer(&counted), S_OK);
  PPFX::IGPUSurface* const backBuffer = counted;
  ASSERT_NE(backBuffer, nullptr);
  // GetBackBuffer hands out a counted reference. It is given back at once, and the plain pointer
  // kept above serves only for comparisons.
  PPFX::ReleaseRef(counted);  // the device keeps it

  EXPECT_EQ(effect->UpdateDestinationSurface(), S_OK);
  EXPECT_EQ(effect->m_pDestinationSurface, backBuffer);

  PPFX::CRenderTexture* texture = effect->GetSceneRenderTexture();
  ASSERT_NE(texture, nullptr);
  ASSERT_EQ(effect->SetTonemapDestination(texture), S_OK);
  EXPECT_EQ(effect->UpdateDestinationSurface(), S_OK);
  ASSERT_NE(texture->GetAlternateSurface(0), nullptr);
  // A render texture is not the destination itself; its alternate surface 0 is what gets drawn to.
  EXPECT_EQ(effect->m_pDestinationSurface, texture->GetAlternateSurface(0));

  ASSERT_EQ(effect->SetTonemapDestination(reinterpret_cast<uint64_t>(backBufferView.Get()), 64, 32,
                                          DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0),
            S_OK);
  PPFX::IGPUSurface* registered = effect->m_pTonemapDestinationSurface;
  ASSERT_NE(registered, nullptr);
  // Written straight to the member to have both destinations set at the same time, which decides
  // the order of precedence.
  effect->m_pTonemapDestination = texture;  // both kinds at once: the registered surface wins
  EXPECT_EQ(effect->UpdateDestinationSurface(), S_OK);
  EXPECT_EQ(effect->m_pDestinationSurface, registered);
  // The pointer was put in without taking a reference, so it is taken out the same way before the
  // setter clears the registered surface.
  effect->m_pTonemapDestination = nullptr;
  ASSERT_EQ(effect->SetTonemapDestination(nullptr), S_OK);
  EXPECT_EQ(effect->UpdateDestinationSurface(), S_OK);
  EXPECT_EQ(effect->m_pDestinationSurface, backBuffer);
}


// Runs the whole update and checks one result from each part: encoding, focus range, depth
// conversion, pixel validation, vignette and destination. The details are left to the tests above.
TEST_F(PostEffectInitTest, FrameUpdateDerivesEverythingTheFrameReads) {
  BindTargets(64, 32);
  ASSERT_EQ(Initialize(0x40000), S_OK);
  ASSERT_EQ(effect->SetSourcePixelValidationEnable(true), S_OK);
  ASSERT_EQ(effect->SetVignetteByLens(0.6f, 0.1f), S_OK);
  ASSERT_EQ(effect->SetRenderScenePerspective(3.0f, 300.0f, 1.0f), S_OK);
  PPFX::CTextureUtil* util = PPFX::CSingleTextureUtil::GetInstance();
  ASSERT_NE(util, nullptr);
  // This and the next two lines plant stale values, so the checks below pass only if the update
  // really writes these members.
  util->m_bVignetteByOptics = true;
  effect->m_iFilterPair = 0;
  effect->m_pDestinationSurface = nullptr;

  EXPECT_EQ(effect->UpdateParameters(), S_OK);
  EXPECT_EQ(effect->m_iFilterPair, 2);  // by the plain encoding
  EXPECT_EQ(effect->m_bParametersChanged, 0);
  // No focus limits were requested, so the range begins at the camera's near distance.
  EXPECT_EQ(effect->m_fFocusNear, 3.0f);
  EXPECT_EQ(effect->m_bApplySourcePixelValidation, 1);
  EXPECT_EQ(effect->m_pRenderGlare->m_bVignette, 1);
  EXPECT_FLOAT_EQ(effect->m_pRenderGlare->m_fVignetteScale, 0.6f);
  EXPECT_NE(effect->m_pDestinationSurface, nullptr);
  // A vignette by lens does not use the optics, so the flag planted on the shared texture utility
  // must be cleared again.
  EXPECT_FALSE(util->m_bVignetteByOptics);
}

}  // namespace
