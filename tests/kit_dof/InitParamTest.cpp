// The creation record: its defaults, what validation refuses, and the working copy's normalisation.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "GPUDepthOfField.h"
#include "GPURenderTexture.h"
#include "LensProbe.h"

using namespace PPFX;

namespace {

// EXPECT is used here rather than ASSERT because the fatal form can only stand in a function that
// returns void. A failed check is therefore recorded and the record is still handed back.
DOF_INITPARAM Defaults() {
  DOF_INITPARAM p;
  std::memset(&p, 0x5a, sizeof(p));  // every field must be written, not left as found
  EXPECT_EQ(InitializeDepthOfFieldInitParam(&p), &p);
  return p;
}

// A record that passes: 1280 x 720, one level, the first built-in combination.
DOF_INITPARAM Valid() {
  // The defaults fail validation on their own: the base is 0 x 0, there are 0 levels, and preset
  // -1 points at a custom table whose first entry is negative. The four assignments below repair
  // exactly those points, so a test can then break one thing at a time.
  DOF_INITPARAM p = Defaults();
  p.m_uiBaseWidth = 1280;
  p.m_uiBaseHeight = 720;
  p.m_nApertureFilterLevels = 1;
  p.m_iApertureLevelCombinationPreset = 0;
  return p;
}

// Preset -1 makes validation read the custom table. Entries beyond the list keep what the record
// already held, which after Valid() is -1/-1, so a short list ends in the negative tail that
// validation expects. The list must not be longer than the array.
void Combination(DOF_INITPARAM& p, std::initializer_list<DOF_APERTURELEVELCOMBINATION> entries) {
  p.m_iApertureLevelCombinationPreset = -1;
  int i = 0;
  for (const auto& e : entries) p.m_aApertureLevelCombination[i++] = e;
}

}  // namespace

// The fields were filled with 0x5a bytes beforehand, so one that the initialiser skips shows up
// here as a wrong value. Exact comparison is fine for the floats, since 0.125, 0.75 and 1 have
// exact binary forms.
TEST(DofInitParam, DefaultsAreTheDocumentedOnes) {
  const DOF_INITPARAM p = Defaults();
  EXPECT_EQ(p.m_uiTextureFlags, 0u);
  EXPECT_EQ(p.m_uiBaseWidth, 0u);
  EXPECT_EQ(p.m_uiBaseHeight, 0u);
  EXPECT_EQ(p.m_uiEdgeQualityFlags, 0u);
  EXPECT_EQ(p.m_nApertureFilterLevels, 0);
  EXPECT_EQ(p.m_eLevelTextureFormat, DXGI_FORMAT_UNKNOWN);
  EXPECT_EQ(p.m_eApertureFilterMode, 0);
  EXPECT_EQ(p.m_iApertureLevelCombinationPreset, -1);
  // An all-negative table is an empty one. Together with preset -1 it means that a caller has to
  // choose a combination before the record can pass.
  for (const auto& e : p.m_aApertureLevelCombination) {
    EXPECT_EQ(e.m_bufferSizeShift, -1);
    EXPECT_EQ(e.m_apertureLevel, -1);
  }
  EXPECT_EQ(p.m_iDepthPrecisionBits, -1);
  EXPECT_EQ(p.m_uiHighResolutionGatherSize, 160u);
  EXPECT_EQ(p.m_fHighResolutionGatherRatio, 0.125f);
  EXPECT_EQ(p.m_bAlternateLevelTextures, 0);
  EXPECT_EQ(p.m_bFrameBufferLevels, 0);
  EXPECT_EQ(p.m_uiFrameBufferLevelReduction, 2u);
  EXPECT_EQ(p.m_bSinglePassLargeDisc, 0);
  EXPECT_EQ(p.m_bScatterMethodMode, 0);
  EXPECT_EQ(p.m_iScatterQuality, 2);
  EXPECT_EQ(p.m_fAspectRatio, 0.0f);
  EXPECT_EQ(p.m_fAspectScale, 0.0f);
  EXPECT_EQ(p.m_fBokehShapeParam0, 0.75f);
  EXPECT_EQ(p.m_fBokehShapeParam1, 0.75f);
  EXPECT_EQ(p.m_bScatterOption, 1);
  EXPECT_EQ(p.m_fBokehOpticsParam0, 0.0f);
  EXPECT_EQ(p.m_fBokehOpticsParam1, 1.0f);
  EXPECT_EQ(p.m_fBokehOpticsParam2, 1.0f);
  // The function returns its argument, and null comes back as null instead of being written
  // through.
  EXPECT_EQ(InitializeDepthOfFieldInitParam(nullptr), nullptr);
}

// Each row changes a fresh valid record, so the expected code can be put down to that one change.
// The pairs around a limit fix it from both sides: 15 and 16 for the size, 7 and 8 for the levels,
// 4 and 5 for the aperture level.
TEST(DofInitParam, ValidationTable) {
  CRenderTexture frameBuffer("frame");
  struct Case {
    const char* what;
    std::function<void(DOF_INITPARAM&)> change;
    const CRenderTexture* frame;
    HRESULT expected;
  };
  const Case cases[] = {
      {"defaults: base 0", [](DOF_INITPARAM& p) { p = Defaults(); }, nullptr, E_INVALIDARG},
      {"custom combination with a negative first entry",
       [](DOF_INITPARAM& p) { p.m_iApertureLevelCombinationPreset = -1; }, nullptr, E_INVALIDARG},
      {"preset 0", [](DOF_INITPARAM&) {}, nullptr, S_OK},
      {"width 15", [](DOF_INITPARAM& p) { p.m_uiBaseWidth = 15; }, nullptr, E_INVALIDARG},
      {"height 15", [](DOF_INITPARAM& p) { p.m_uiBaseHeight = 15; }, nullptr, E_INVALIDARG},
      {"16 x 16", [](DOF_INITPARAM& p) { p.m_uiBaseWidth = p.m_uiBaseHeight = 16; }, nullptr, S_OK},
      {"0 levels", [](DOF_INITPARAM& p) { p.m_nApertureFilterLevels = 0; }, nullptr, E_INVALIDARG},
      {"7 levels", [](DOF_INITPARAM& p) { p.m_nApertureFilterLevels = 7; }, nullptr, S_OK},
      {"8 levels", [](DOF_INITPARAM& p) { p.m_nApertureFilterLevels = 8; }, nullptr, E_INVALIDARG},
      {"custom ascending", [](DOF_INITPARAM& p) { Combination(p, {{0, 0}, {1, 1}, {2, 1}, {2, 2}}); }, nullptr, S_OK},
      {"custom repeating", [](DOF_INITPARAM& p) { Combination(p, {{0, 0}, {0, 0}}); }, nullptr, E_INVALIDARG},
      {"custom entry after the tail", [](DOF_INITPARAM& p) { Combination(p, {{0, 0}, {-1, -1}, {1, 1}}); }, nullptr,
       E_INVALIDARG},
      {"custom half-negative entry", [](DOF_INITPARAM& p) { Combination(p, {{0, 0}, {1, -1}}); }, nullptr,
       E_INVALIDARG},
      {"custom negative first", [](DOF_INITPARAM& p) { Combination(p, {{-1, 0}, {1, 1}}); }, nullptr, E_INVALIDARG},
      {"custom shrinking shift, growing level", [](DOF_INITPARAM& p) { Combination(p, {{1, 0}, {0, 1}}); }, nullptr,
       S_OK},
      {"custom aperture level 4", [](DOF_INITPARAM& p) { Combination(p, {{0, 3}, {1, 4}}); }, nullptr, S_OK},
      {"custom aperture level 5", [](DOF_INITPARAM& p) { Combination(p, {{0, 3}, {1, 5}}); }, nullptr, E_INVALIDARG},
      {"custom first aperture level 5", [](DOF_INITPARAM& p) { Combination(p, {{0, 5}}); }, nullptr, E_INVALIDARG},
      {"bad custom with a preset",
       [](DOF_INITPARAM& p) {
         // The repeated pair is refused when the custom table is in use, as the row "custom
         // repeating" shows. With a preset chosen the table is not looked at.
         Combination(p, {{0, 0}, {0, 0}});
         // This must come after Combination(), which sets the preset back to -1.
         p.m_iApertureLevelCombinationPreset = 9;
       },
       nullptr, S_OK},
      {"bad custom in scatter mode",
       [](DOF_INITPARAM& p) {
         // The same table is refused outside scatter mode. Here the preset stays -1, so it is the
         // mode alone that turns the table check off.
         Combination(p, {{0, 0}, {-1, -1}, {1, 1}});
         p.m_bScatterMethodMode = 1;
       },
       nullptr, S_OK},
      {"shape 7", [](DOF_INITPARAM& p) { p.m_eApertureFilterMode = 7; }, nullptr, S_OK},
      {"shape 8", [](DOF_INITPARAM& p) { p.m_eApertureFilterMode = 8; }, nullptr, E_INVALIDARG},
      {"shape -1", [](DOF_INITPARAM& p) { p.m_eApertureFilterMode = -1; }, nullptr, E_INVALIDARG},
      {"shape 8 in scatter mode (replaced there)",
       [](DOF_INITPARAM& p) {
         // Validation can let this through because NormalizeInitParam later overwrites the shape
         // with EAPERTUREFM_SCATTER in this mode.
         p.m_eApertureFilterMode = 8;
         p.m_bScatterMethodMode = 1;
       },
       nullptr, S_OK},
      {"frame-buffer levels without a frame buffer", [](DOF_INITPARAM& p) { p.m_bFrameBufferLevels = 1; }, nullptr,
       E_INVALIDARG},
      {"frame-buffer levels with a frame buffer", [](DOF_INITPARAM& p) { p.m_bFrameBufferLevels = 1; }, &frameBuffer,
       S_OK},
  };
  for (const Case& c : cases) {
    // Built anew on every pass, so that no change leaks into the next row.
    DOF_INITPARAM p = Valid();
    c.change(p);
    EXPECT_EQ(CDepthOfField::ValidateInitParam(c.frame, &p), c.expected) << c.what;
  }
  // A missing record is an invalid argument, whether or not a frame buffer is given.
  EXPECT_EQ(CDepthOfField::ValidateInitParam(&frameBuffer, nullptr), E_INVALIDARG);
}

TEST(DofInitParam, NormalisationFillsDefaultsAndWhatScatterForces) {
  // Outside scatter mode, zero or negative values mean "not set" and are replaced, while the shape
  // and the edge flags pass through unchanged.
  DOF_INITPARAM gather = Valid();
  gather.m_nApertureFilterLevels = 0;
  gather.m_uiHighResolutionGatherSize = 0;
  gather.m_fHighResolutionGatherRatio = -1.0f;
  gather.m_fAspectRatio = 0.0f;
  gather.m_fAspectScale = -2.0f;
  gather.m_iScatterQuality = 2;
  gather.m_eApertureFilterMode = 3;
  gather.m_uiEdgeQualityFlags = 8;
  CDepthOfField::NormalizeInitParam(&gather);
  EXPECT_EQ(gather.m_nApertureFilterLevels, 2);
  EXPECT_EQ(gather.m_uiHighResolutionGatherSize, 160u);
  EXPECT_EQ(gather.m_fHighResolutionGatherRatio, 0.125f);
  // The missing ratio is derived from the base size, 1280 / 720 = 1.778, so it depends on width
  // and height being filled in first.
  EXPECT_FLOAT_EQ(gather.m_fAspectRatio, 1280.0f / 720.0f);
  EXPECT_EQ(gather.m_fAspectScale, 1.0f);
  // Scatter quality has no meaning in gather mode, so even the valid value 2 becomes -1.
  EXPECT_EQ(gather.m_iScatterQuality, -1);
  EXPECT_EQ(gather.m_eApertureFilterMode, 3);
  EXPECT_EQ(gather.m_uiEdgeQualityFlags, 8u);

  // Every value here is set and differs from its default, which shows that normalisation fills
  // gaps only and does not override a caller's choice.
  DOF_INITPARAM kept = Valid();
  kept.m_nApertureFilterLevels = 5;
  kept.m_uiHighResolutionGatherSize = 99;
  kept.m_fHighResolutionGatherRatio = 0.3f;
  kept.m_fAspectRatio = 2.5f;
  kept.m_fAspectScale = 0.5f;
  CDepthOfField::NormalizeInitParam(&kept);
  EXPECT_EQ(kept.m_nApertureFilterLevels, 5);
  EXPECT_EQ(kept.m_uiHighResolutionGatherSize, 99u);
  EXPECT_EQ(kept.m_fHighResolutionGatherRatio, 0.3f);
  EXPECT_EQ(kept.m_fAspectRatio, 2.5f);
  EXPECT_EQ(kept.m_fAspectScale, 0.5f);

  // In scatter mode the quality is held to 0..2: -3 rises to 0 and 5 drops to 2.
  const struct {
    int32_t quality, expected;
  } qualities[] = {{-3, 0}, {0, 0}, {1, 1}, {2, 2}, {5, 2}};
  for (const auto& q : qualities) {
    DOF_INITPARAM scatter = Valid();
    scatter.m_bScatterMethodMode = 1;
    scatter.m_iScatterQuality = q.quality;
    // The shape, flags and level count are deliberately not the forced values, so the checks below
    // prove that they were overwritten.
    scatter.m_eApertureFilterMode = 2;
    scatter.m_uiEdgeQualityFlags = 1;
    scatter.m_nApertureFilterLevels = 3;
    CDepthOfField::NormalizeInitParam(&scatter);
    EXPECT_EQ(scatter.m_iScatterQuality, q.expected) << q.quality;
    EXPECT_EQ(scatter.m_eApertureFilterMode, EAPERTUREFM_SCATTER);
    // Flag 1 went in and 6 comes out: the flags are replaced, not merged, which would have given
    // 7.
    EXPECT_EQ(scatter.m_uiEdgeQualityFlags, 6u);
    // Seven is also the largest level count that validation accepts.
    EXPECT_EQ(scatter.m_nApertureFilterLevels, 7);
  }
}

// A null and an empty name both give the bare class name; any other name follows it after a space.
TEST(DofObject, ConstructionNamesTheObjectAndStartsFromDefaults) {
  const struct {
    const char* name;
    const char* expected;
  } names[] = {{nullptr, "CDepthOfField"}, {"", "CDepthOfField"}, {"main", "CDepthOfField main"}};
  for (const auto& n : names) {
    CDepthOfField dof(n.name);
    EXPECT_EQ(std::string(dof.GetName().GetBuffer()), n.expected);
  }
  LensProbe dof;
  DOF_INITPARAM defaults;
  InitializeDepthOfFieldInitParam(&defaults);
  // Comparing the whole record as bytes also covers fields that are added later.
  EXPECT_EQ(std::memcmp(&dof.m_dofParam, &defaults, sizeof(defaults)), 0);
  EXPECT_FALSE(dof.IsLensValid());
  EXPECT_EQ(dof.GetFocalLength(), 0.0f);
  EXPECT_EQ(dof.GetFNumber(), 0.0f);
  EXPECT_EQ(dof.GetBlurMode(), 0);
  EXPECT_EQ(dof.m_fLensLimitExponent, 0.75f);
  // This is pi / 4, a view angle in radians: the lens references are read as views unless
  // m_bLensReferencesAreFocalLengths is set.
  EXPECT_EQ(dof.m_fLensReference1, 0.7853982f);
  EXPECT_EQ(dof.m_fScatterLutPosition, 0.5f);
  EXPECT_EQ(dof.m_iScatterLutShape, 1);
  EXPECT_EQ(dof.m_iScatterOpticsShape, 4);
  EXPECT_EQ(dof.m_fApertureFalloffScale, 1.0f);
  // Scale 1 and offset 0, twice over: a conversion and its inverse that both change nothing.
  const float neutral[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  EXPECT_EQ(std::memcmp(dof.GetDepthConvertFactor(), neutral, sizeof(neutral)), 0);
  EXPECT_TRUE(CDepthOfField::IsSupported());
}
