// The glare, light-shaft, exposure and tone-mapping settings: what the object keeps for the frame,
// what it writes into the glare renderer, and what each refuses.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>

#include "GPUGlareDef.h"
#include "GPUPostEffectObject.h"
#include "GPURenderGlare.h"
#include "PostEffectSettingsFixture.h"

// Drives the glare, light-shaft, exposure and tone-mapping setters of a post-effect object and
// compares the return code, the stored fields and, where it matters, the debug message. Many
// checks run from tables that put the value asked for beside the value expected in storage, so
// clamping, fallback and NaN handling can be read off the rows. Settings that live in the glare
// renderer first need AttachGlare, which gives the object a renderer built from chosen parameters.
// State carries over between calls on the same object, so a refused call is judged against what
// the last accepted call left, and the order of calls and rows matters.
#define PPFX_SOURCE_FILE "GlareSettingsTest.cpp"

namespace glare_settings_test {

namespace {

using PPFX::CPostEffect;
using posteffect::PostEffectSettings;

// Flags of an encoded scene (the 0x2 form) and of a plain one.
constexpr uint32_t kEncoded = 0x2;
constexpr uint32_t kPlain = 0x1;

TEST_F(PostEffectSettings, GlareParametersAndThresholdMode) {
  Quiet();
  // The factor 0.0005 is positive and so accepted, but it is stored as the floor 0.001; only zero,
  // negative and NaN factors are refused outright.
  EXPECT_EQ(effect.SetGlareParameters(2.0f, 0.5f, 0, 0.0005f), S_OK);
  EXPECT_FLOAT_EQ(effect.m_fGlareRemapFactor, 0.001f);
  EXPECT_FLOAT_EQ(effect.m_fGlareStrength, 2.0f);
  EXPECT_EQ(effect.m_iGlareRemapMode, 0);
  for (float refused : {0.0f, -1.0f, NAN}) {
    SCOPED_TRACE(refused);
    Win32Testing::ClearDebugOutput();
    // The strength 9 and mode 1 are valid on their own, so a setter that stored them before
    // checking the factor would be caught by the strength no longer being 2.
    EXPECT_EQ(effect.SetGlareParameters(9.0f, 9.0f, 1, refused), E_FAIL);
    EXPECT_TRUE(Logged("CPostEffect::SetGlareParameters(): GlareRemapFactor must be greater than 0.0.\n"));
    EXPECT_FLOAT_EQ(effect.m_fGlareStrength, 2.0f);
    EXPECT_FLOAT_EQ(effect.m_fGlareRemapFactor, 0.001f);
  }
  EXPECT_EQ(effect.SetGlareParameters(1.0f, 0.0f, 1, 3.0f), S_OK);
  EXPECT_FLOAT_EQ(effect.m_fGlareRemapFactor, 3.0f);

  // A plain scene gets option 1 whatever the mode; an encoded scene gets it for mode 0 only, and
  // 1, -1 and 7 give 0.
  const struct {
    uint32_t flags;
    int32_t mode;
    uint8_t option;
  } modes[] = {{kPlain, 0, 1}, {kPlain, 1, 1}, {kPlain, -1, 1}, {kEncoded, 0, 1}, {kEncoded, 1, 0}, {kEncoded, -1, 0},
               {kEncoded, 7, 0}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    effect.ApplyInitFlags(m.flags, 0, 0, 1);
    // The value 2 is neither expected result, so the check passes only if SetGlareThresholdMode
    // itself writes the field.
    effect.m_bGlareThresholdScaling = 2;
    EXPECT_EQ(effect.SetGlareThresholdMode(m.mode), S_OK);
    EXPECT_EQ(effect.m_bGlareThresholdScaling, m.option);
  }
}

TEST_F(PostEffectSettings, UserDefinitionAndPresetDefinitions) {
  CPostEffect::USERGLAREDEF user{};
  user.fGlareLuminance = 0.7f;
  user.nStarLines = 6;
  user.bStarSpectral = 1;
  EXPECT_EQ(effect.SetGlareUserDefinition(nullptr), E_INVALIDARG);
  EXPECT_EQ(effect.m_iGlareType, 1);
  EXPECT_EQ(effect.SetGlareUserDefinition(&user), S_OK);
  // Type -1 selects the user's own definition; the null call above had to leave the earlier type 1
  // alone.
  EXPECT_EQ(effect.m_iGlareType, -1);
  EXPECT_FLOAT_EQ(effect.m_UserGlareDef.fGlareLuminance, 0.7f);
  EXPECT_EQ(effect.m_UserGlareDef.nStarLines, 6);

  // The run-time presets exist while a glare renderer holds them.
  AttachGlare(GlareParams());
  ASSERT_NE(PPFX::g_pGlareDefs, nullptr);
  CPostEffect::USERGLAREDEF out{};
  // These are the first preset, one between and the last; 14 is the first index refused below.
  for (uint32_t index : {0u, 5u, 13u}) {
    SCOPED_TRACE(index);
    const PPFX::GLAREDEF& d = PPFX::g_pGlareDefs[index];
    // On success the caller's own pointer comes back, and null marks a refusal, so the result
    // doubles as the status.
    ASSERT_EQ(effect.GetGlareDefinition(index, &out), &out);
    EXPECT_EQ(out.fGlareLuminance, d.fGlareLuminance);
    EXPECT_EQ(out.fBloomChromaticSpread, d.fBloomChromaticSpread);
    EXPECT_EQ(out.bGhostDistanceScale, d.bGhostDistanceScale);
    EXPECT_EQ(out.nStarLines, d.starDef.nStarLines);
    EXPECT_EQ(out.fStreakLength, d.starDef.fStreakLength);
    EXPECT_EQ(out.bRotateWithView, d.starDef.bRotateWithView);
    EXPECT_EQ(out.fAfterimageTime, d.fAfterimageTime);
  }
  EXPECT_EQ(effect.GetGlareDefinition(14, &out), nullptr);
  EXPECT_EQ(effect.GetGlareDefinition(UINT32_MAX, &out), nullptr);
  EXPECT_EQ(effect.GetGlareDefinition(3, nullptr), nullptr);
}

// No renderer is attached here, so these setters answer 1, which is S_FALSE. That is a success
// code: SUCCEEDED() accepts it, and a caller who wants to know that nothing was set must compare
// with S_OK.
TEST_F(PostEffectSettings, GlareRendererSettingsNeedTheRenderer) {
  const float colour[4] = {1, 0, 0, 0};
  // One entry captures the colour array, and a capturing lambda does not convert to a plain
  // function pointer, hence std::function.
  const std::function<HRESULT(CPostEffect&)> setters[] = {
      [](CPostEffect& e) { return e.SetGlareUpsampleWeight(0.5f); },
      [](CPostEffect& e) { return e.SetGlareStarSourceBlend(0.5f); },
      [](CPostEffect& e) { return e.SetGlareStarSizeExponent(0.5f); },
      [](CPostEffect& e) { return e.SetGlareBloomSizeScale(2.0f); },
      [](CPostEffect& e) { return e.SetGlareBloomGaussianCutoff(0.1f); },
      [](CPostEffect& e) { return e.SetGlareStarAttenuationThreshold(0.1f); },
      [](CPostEffect& e) { return e.SetGlareAnamorphicFlareEnable(true); },
      [](CPostEffect& e) { return e.SetAnamorphicFlareParameters(1, 1, 1); },
      [&colour](CPostEffect& e) { return e.SetAnamorphicFlareColors(colour, colour); },
      [](CPostEffect& e) { return e.SetGlareGhostSizeVariation(2.0f); },
  };
  for (size_t i = 0; i < std::size(setters); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(setters[i](effect), 1);
  }
  // The bloom level count differs from the setters above: without a renderer it answers a real
  // failure code.
  EXPECT_EQ(effect.SetGlareBloomLevelCount(2), E_NOTIMPL);
  EXPECT_FALSE(effect.IsGlareResultUpsampleAvailable());
  EXPECT_FALSE(effect.GetGlareAnamorphicFlareEnable());
  EXPECT_EQ(effect.GetGlareGhostSizeVariation(), 0.0f);
}

TEST_F(PostEffectSettings, GlareRendererSettingsAreHeldToWhatItWasMadeWith) {
  PPFX::GLARE_INITPARAM p = GlareParams();
  // These two starting values are what a negative argument restores further down: 0.4 for the
  // upsample weight and 0.3 for the star source blend.
  p.fUpsampleScale = 0.4f;
  p.fStarSourceBlend = 0.3f;
  PPFX::CRenderGlare* g = AttachGlare(p);
  ASSERT_TRUE(effect.IsGlareResultUpsampleAvailable());
  const int32_t levels = g->m_Param.nBloomLevels;
  // The first row below asks for 2 levels, which shows a reduction only if the renderer has more
  // than 2.
  ASSERT_GT(levels, 2);

  // Bloom levels: only up to those initialised; 0, negative or too many give all of them.
  const struct {
    int32_t asked;
    int32_t used;
  } bloom[] = {{2, 2}, {0, levels}, {-3, levels}, {levels + 1, levels}, {levels, levels}};
  for (const auto& b : bloom) {
    EXPECT_EQ(effect.SetGlareBloomLevelCount(b.asked), S_OK);
    EXPECT_EQ(g->m_nBloomLevels, b.used) << b.asked;
  }

  // Weights above 1 are cut to 1, while -1 brings back the initial 0.4 instead of being clamped to
  // 0. NaN ends at 0.
  const struct {
    float asked;
    float stored;
  } upsample[] = {{2.0f, 1.0f}, {0.25f, 0.25f}, {0.0f, 0.0f}, {-1.0f, 0.4f}, {NAN, 0.0f}};
  for (const auto& u : upsample) {
    EXPECT_EQ(effect.SetGlareUpsampleWeight(u.asked), S_OK);
    EXPECT_FLOAT_EQ(g->m_fUpsampleWeight, u.stored) << u.asked;
  }

  // This threshold is held between about 0.00001 and 0.9999, so neither 0 nor 1 is ever stored. A
  // negative value is clamped to the lower end here, not taken as a request for the initial value,
  // and NaN lands there too.
  const struct {
    float asked;
    float stored;
  } star[] = {{1.0f, 0.9999f}, {0.0f, 9.999999747e-6f}, {0.5f, 0.5f}, {-2.0f, 9.999999747e-6f}, {NAN, 9.999999747e-6f}};
  for (const auto& s : star) {
    EXPECT_EQ(effect.SetGlareStarAttenuationThreshold(s.asked), S_OK);
    EXPECT_FLOAT_EQ(g->m_fStarAttenuationThreshold, s.stored) << s.asked;
  }

  // The initial 0.3 is not an upper limit: 0.8 is kept as given, and -1 returns to 0.3.
  EXPECT_EQ(effect.SetGlareStarSourceBlend(0.8f), S_OK);
  EXPECT_FLOAT_EQ(g->m_fStarSourceBlend, 0.8f);
  EXPECT_EQ(effect.SetGlareStarSourceBlend(-1.0f), S_OK);
  EXPECT_FLOAT_EQ(g->m_fStarSourceBlend, 0.3f);

  const float flare[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  const float ghost[4] = {0.5f, 0.6f, 0.7f, 0.8f};
  EXPECT_EQ(effect.SetAnamorphicFlareColors(flare, ghost), S_OK);
  EXPECT_FLOAT_EQ(g->m_afFlareGhostColor[2], 0.7f);
  EXPECT_EQ(effect.SetGlareAnamorphicFlareEnable(true), S_OK);
  EXPECT_TRUE(effect.GetGlareAnamorphicFlareEnable());
  EXPECT_EQ(effect.SetGlareGhostSizeVariation(1.5f), S_OK);
  EXPECT_FLOAT_EQ(effect.GetGlareGhostSizeVariation(), 1.5f);

  // A renderer made without upsampling or star blend keeps neither.
  p.fUpsampleScale = 0.0f;
  p.fStarSourceBlend = 0.0f;
  g = AttachGlare(p);
  EXPECT_FALSE(effect.IsGlareResultUpsampleAvailable());
  // A nonzero weight is planted so that the next call can be seen to do two things: answer 1 and
  // still reset the weight to 0.
  g->m_fUpsampleWeight = 0.5f;
  EXPECT_EQ(effect.SetGlareUpsampleWeight(0.7f), 1);
  EXPECT_EQ(g->m_fUpsampleWeight, 0.0f);
  EXPECT_EQ(effect.SetGlareStarSourceBlend(0.8f), 1);
  EXPECT_EQ(g->m_fStarSourceBlend, 0.0f);
}

TEST_F(PostEffectSettings, LightShaftRecordsAndSelectors) {
  Quiet();
  // Without the light-shaft option there are no records and nothing to select.
  EXPECT_EQ(effect.SetLightShaftEnableAt(INT_MAX, true), S_OK);
  // Switching off, or addressing all records when there are none, counts as success and logs
  // nothing; only the request to switch on is answered with 1 and a message.
  EXPECT_EQ(Win32Testing::GetDebugOutputCallCount(), 0u);
  EXPECT_EQ(effect.SetLightShaftEnable(false), S_OK);
  EXPECT_EQ(Win32Testing::GetDebugOutputCallCount(), 0u);
  EXPECT_EQ(effect.SetLightShaftEnable(true), 1);
  EXPECT_TRUE(Logged(
      "CPostEffect::SetLightShaftEnable(): Initialize() with PFXINIT_LIGHTSHAFT flag for light shafts.\n"));
  EXPECT_FALSE(effect.GetLightShaftEnable());
  EXPECT_EQ(effect.SetLightShaftIndex(0), E_INVALIDARG);
  EXPECT_EQ(effect.SetLightShaftScreenPosition(0.1f, 0.2f), S_OK);

  PPFX::GLARE_INITPARAM p = GlareParams();
  p.bLightShaft = 1;
  p.nLightShafts = 3;
  p.eLightShaftFormat = DXGI_FORMAT_R16G16B16A16_FLOAT;
  AttachGlare(p);
  // The object keeps its own record count, set here to match the three shafts the renderer was
  // made with.
  effect.m_nLightShafts = 3;
  // The values -1 and INT_MAX are selectors for the setters ending in At, but they are not valid
  // as a current index. A refused index leaves the current one at 0.
  for (int32_t index : {3, -1, INT_MAX}) {
    EXPECT_EQ(effect.SetLightShaftIndex(index), E_INVALIDARG) << index;
    EXPECT_EQ(effect.GetLightShaftIndex(), 0);
  }
  EXPECT_EQ(effect.SetLightShaftIndex(2), S_OK);
  EXPECT_EQ(effect.SetLightShaftEnable(true), S_OK);
  EXPECT_TRUE(effect.GetLightShaftEnable());
  // SetLightShaftEnable acts on the current record, 2, so record 1 stays off.
  EXPECT_EQ(effect.m_aLightShafts[1].Enable, 0);

  // Selectors: -1 the current record, INT_MAX all, an index that record; the current index stays.
  EXPECT_EQ(effect.SetLightShaftScreenPositionAt(0, 0.25f, 0.75f), S_OK);
  EXPECT_EQ(effect.GetLightShaftIndex(), 2);
  EXPECT_FLOAT_EQ(effect.m_aLightShafts[0].ScreenPosition[1], 0.75f);
  EXPECT_FLOAT_EQ(effect.m_aLightShafts[2].ScreenPosition[1], 0.5f);
  const float mask[4] = {0, 1, 0, 1};
  EXPECT_EQ(effect.SetLightShaftMaskVectorAt(-1, mask), S_OK);
  // Selector -1 reached record 2, the current one, while record 1 keeps its 1.
  EXPECT_EQ(effect.m_aLightShafts[2].MaskVector[0], 0.0f);
  EXPECT_EQ(effect.m_aLightShafts[1].MaskVector[0], 1.0f);
  const float colour[4] = {2, 0, 0, 1};
  EXPECT_EQ(effect.SetLightShaftSourceAt(INT_MAX, colour, 3.0f, 0.5f, 20.0f, 7, 0.1f, 0.2f, 0.3f), S_OK);
  for (const auto& r : effect.m_aLightShafts) {
    // The array has more entries than the count of 3, so the loop stops by position; record 3 is
    // checked separately to be untouched.
    if (&r - effect.m_aLightShafts >= 3) break;
    EXPECT_EQ(r.Color[0], 2.0f);
    EXPECT_EQ(r.DepthKind, 7);
    // The last three arguments do not land in letter order: the first of them, 0.1, goes to C and
    // the third, 0.3, to B.
    EXPECT_FLOAT_EQ(r.MaskParameterC, 0.1f);
    EXPECT_FLOAT_EQ(r.MaskParameterB, 0.3f);
  }
  EXPECT_EQ(effect.m_aLightShafts[3].DepthKind, 0);  // beyond the count
  const float tint[4] = {0.5f, 0.5f, 0.5f, 1};
  EXPECT_EQ(effect.SetLightShaftShapeAt(1, 0.9f, 0.3f, 0.4f, 0.6f, tint), S_OK);
  EXPECT_FLOAT_EQ(effect.m_aLightShafts[1].CoronaParameter3, 0.3f);
  EXPECT_FLOAT_EQ(effect.m_aLightShafts[1].CoronaParameter2, 0.6f);
  EXPECT_EQ(effect.SetLightShaftEnableAt(INT_MAX, false), S_OK);
  EXPECT_FALSE(effect.GetLightShaftEnable());
  // An index past the count is answered with S_OK here, where SetLightShaftIndex answers
  // E_INVALIDARG, so the result does not tell whether a record was written.
  EXPECT_EQ(effect.SetLightShaftEnableAt(5, true), S_OK);  // no such record: nothing
  EXPECT_EQ(effect.GetLightShaftIndex(), 2);
  EXPECT_EQ(effect.GetLightShaftCount(), 3);
}

TEST_F(PostEffectSettings, ExposureKeepsItsRangesAndRefusesAnEmptyHDRRange) {
  // A plain scene stores the range itself with scale 1. An encoded scene stores range 1 and the
  // reciprocal as scale: 32 gives 1 / 32 = 0.03125 and 4 gives 0.25.
  const struct {
    uint32_t flags;
    float range;
    float storedRange;
    float storedScale;
  } ranges[] = {{kPlain, 32.0f, 32.0f, 1.0f}, {kEncoded, 32.0f, 1.0f, 0.03125f}, {kEncoded, 4.0f, 1.0f, 0.25f},
                {kPlain, 8.0f, 8.0f, 1.0f}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.range);
    CPostEffect e;
    e.ApplyInitFlags(r.flags, 0, 0, 1);
    EXPECT_EQ(e.SetExposureParameters(2.0f, 0.5f, 3, r.range, 0.25f), S_OK);
    EXPECT_FLOAT_EQ(e.m_fHDREncodingRange, r.storedRange);
    EXPECT_FLOAT_EQ(e.m_fHDREncodingScale, r.storedScale);
    // A range that is not positive keeps the pair, also on an encoded scene whose scale is 1 / r.
    for (float refused : {0.0f, -2.0f, NAN}) {
      // The filter pair is stored even though the call reports E_INVALIDARG.
      // SetExposureParameters, given the same bad range, reports S_OK and stores the rest, so only
      // the range and scale are protected in both.
      EXPECT_EQ(e.SetExposureMode(9, refused), E_INVALIDARG);
      EXPECT_EQ(e.m_iExposureFilterPair, 9);
      EXPECT_EQ(e.SetExposureParameters(3.0f, 1.0f, 7, refused, 0.5f), S_OK);
      EXPECT_EQ(e.m_iExposureFilterPair, 7);
      EXPECT_FLOAT_EQ(e.m_fExposure, 3.0f);
      EXPECT_FLOAT_EQ(e.m_fHDREncodingRange, r.storedRange);
      EXPECT_FLOAT_EQ(e.m_fHDREncodingScale, r.storedScale);
    }
    EXPECT_EQ(e.SetExposureMode(-1, 16.0f), S_OK);
    EXPECT_EQ(e.m_iExposureFilterPair, -1);
  }

  // Exposure never falls below FLT_MIN, which also replaces zero, negatives and NaN. Bias has a
  // floor of 0. The dither step is capped at half of FLT_MAX, about 1.7e38, but has no matching
  // lower limit, as -FLT_MAX passes unchanged.
  const struct {
    float exposure, bias, dither;
    float storedExposure, storedBias, storedDither;
  } values[] = {
      {0.0f, -1.0f, FLT_MAX, FLT_MIN, 0.0f, 1.7014117e38f},
      {-5.0f, 2.0f, -FLT_MAX, FLT_MIN, 2.0f, -FLT_MAX},
      {NAN, NAN, 0.5f, FLT_MIN, 0.0f, 0.5f},
      {1.5f, 0.0f, 0.0f, 1.5f, 0.0f, 0.0f},
  };
  for (const auto& v : values) {
    SCOPED_TRACE(v.exposure);
    EXPECT_EQ(effect.SetExposureParameters(v.exposure, v.bias, -1, 32.0f, v.dither), S_OK);
    EXPECT_EQ(effect.m_fExposure, v.storedExposure);
    EXPECT_EQ(effect.m_fExposureBias, v.storedBias);
    EXPECT_EQ(effect.m_fDitherStep, v.storedDither);
    // The single setters must apply the same limits as the combined call above.
    EXPECT_EQ(effect.SetExposure(v.exposure), S_OK);
    EXPECT_EQ(effect.m_fExposure, v.storedExposure);
    EXPECT_EQ(effect.SetExposureBias(v.bias, v.dither), S_OK);
    EXPECT_EQ(effect.m_fExposureBias, v.storedBias);
    EXPECT_EQ(effect.m_fDitherStep, v.storedDither);
  }
}

TEST_F(PostEffectSettings, ToneMappingSettings) {
  Quiet();
  const struct {
    float asked;
    float stored;
  } levels[] = {{-1.0f, 0.0f}, {0.3f, 0.3f}, {2.0f, 1.0f}, {NAN, 0.0f}};
  for (const auto& l : levels) {
    EXPECT_EQ(effect.SetOutputLevel(l.asked), S_OK);
    EXPECT_EQ(effect.m_fOutputLevel, l.stored) << l.asked;
  }
  // Nonzero values are stored first so that SetTonemapTint can be seen to clear component 0 and
  // the scalar while putting its amount in component 3.
  EXPECT_EQ(effect.SetTonemapTintParameters(1, 2, 3, 4, 5), S_OK);
  EXPECT_EQ(effect.SetTonemapTint(0.5f), S_OK);
  EXPECT_EQ(effect.m_vToneCurve[0], 0.0f);
  EXPECT_EQ(effect.m_vToneCurve[3], 0.5f);
  EXPECT_EQ(effect.m_fToneCurveScalar, 0.0f);

  // The scale loses its sign and is then capped at 1: -3 becomes 3 and then 1, -0.5 becomes 0.5.
  // Row order matters, because the refused filter 1 must leave the 2 and 0.25 of the row before
  // it.
  const struct {
    int32_t filter;
    float scale;
    HRESULT result;
    int32_t storedFilter;
    float storedScale;
  } filters[] = {{2, -3.0f, S_OK, 2, 1.0f}, {2, 0.25f, S_OK, 2, 0.25f}, {1, 0.5f, E_INVALIDARG, 2, 0.25f},
                 {-1, -0.5f, S_OK, -1, 0.5f}, {7, 1.0f, S_OK, 7, 1.0f}};
  for (const auto& f : filters) {
    SCOPED_TRACE(f.filter);
    Win32Testing::ClearDebugOutput();
    EXPECT_EQ(effect.SetTonemapResampleFilter(f.filter, f.scale), f.result);
    EXPECT_EQ(effect.m_iTonemapResampleFilter, f.storedFilter);
    EXPECT_FLOAT_EQ(effect.m_fTonemapResampleScale, f.storedScale);
    // Comparing the two truth values demands the message on a refusal and its absence on success.
    EXPECT_EQ(Logged("CPostEffect::SetTonemapResampleFilter(): Specified filter could not be used on this context.\n"
                     "\tPFX_INITPARAM::m_eTonemapResampleFilter must be set at Initialize().\n"),
              f.result == E_INVALIDARG);
  }
  // With this switch set, filter 1, refused in the table above, is accepted.
  effect.m_Switches.TonemapResample = 1;
  EXPECT_EQ(effect.SetTonemapResampleFilter(1, 0.5f), S_OK);
  EXPECT_EQ(effect.m_iTonemapResampleFilter, 1);
}

}  // namespace

#undef PPFX_SOURCE_FILE

}  // namespace glare_settings_test
