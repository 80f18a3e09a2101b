// What the built-in pack must hold, written from the statements about it (not from the family
// table that generates it): names stated present or absent, the stated row and column sets of the
// tables, first and last names, the effect name and its global parameters, and one present and one
// absent tone-map word for each clause of the tone-map existence rule.
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "../kit_device/KitDeviceFixture.h"
#include "GPUBuiltInEffectPack.h"
#include "GPUInterfaceEffect.h"
#include "TinyEffect/TinyEffect.h"

namespace {

const char* const kPairs[22] = {"",
                                "_REINHARDRGB_RGB",
                                "_REINHARDRGB_RGBFAST",
                                "_RGB_REINHARDRGB",
                                "_REINHARDRGBLUM_RGB",
                                "_REINHARDRGBLUM_RGBFAST",
                                "_RGB_REINHARDRGBLUM",
                                "_LOGRGB_RGB",
                                "_LOGRGB_RGBFAST",
                                "_RGB_LOGRGB",
                                "_LOGRGBLUM_RGB",
                                "_LOGRGBLUM_RGBFAST",
                                "_RGB_LOGRGBLUM",
                                "_RGBALUM_RGB",
                                "_RGBALUM_RGBFAST",
                                "_RGB_RGBALUM",
                                "_REINHARDRGB_REINHARDRGB",
                                "_REINHARDRGBLUM_REINHARDRGBLUM",
                                "_LOGRGB_LOGRGB",
                                "_LOGRGBLUM_LOGRGBLUM",
                                "_RGBALUM_RGBALUM",
                                "_ALPHA_RGB"};

using Set = std::set<int>;
Set Range(int first, int last) {
  Set s;
  for (int i = first; i <= last; ++i) s.insert(i);
  return s;
}
Set Join(Set a, const Set& b) {
  a.insert(b.begin(), b.end());
  return a;
}

struct Manifest : KitDeviceTest {
  void SetUp() override {
    KitDeviceTest::SetUp();
    uint8_t* pack = PPFX::AllocateBuiltInEffectPack();
    ASSERT_NE(pack, nullptr);
    const HRESULT hr =
        PPFX::IGPUEffect::CreateEffect(kit, pack, PPFX::GetBuiltInEffectPackSize(), 0, &effect, nullptr, false);
    PPFX::FreeBuiltInEffectPack(pack);
    ASSERT_EQ(hr, S_OK);
    PPFX::GPUEffectDesc desc = {};
    effect->GetDesc(&desc);
    for (uint32_t h = 1; h <= desc.uiTechniques; ++h) names.insert(effect->GetTechniqueName(h));
  }
  void TearDown() override {
    effect.Reset();
    KitDeviceTest::TearDown();
  }

  void Present(const std::string& name) { EXPECT_EQ(names.count(name), 1u) << name << " should be in the pack"; }
  void Absent(const std::string& name) { EXPECT_EQ(names.count(name), 0u) << name << " should not be in the pack"; }
  // A table by count and pair: present exactly where rows[n] lists the column.
  void Table(const std::string& prefix, int rowCount, const std::vector<std::pair<Set, Set>>& rows) {
    for (int n = 1; n <= rowCount; ++n) {
      Set columns;
      for (const auto& [ns, cs] : rows) {
        if (ns.count(n) != 0) columns = Join(columns, cs);
      }
      for (int p = 0; p < 22; ++p) {
        const std::string name = prefix + std::to_string(n) + kPairs[p];
        columns.count(p) != 0 ? Present(name) : Absent(name);
      }
    }
  }

  Kit<PPFX::IGPUEffect> effect;
  std::set<std::string> names;
};

TEST_F(Manifest, EffectNameParametersAndTheEnds) {
  PPFX::CTinyEffect* tiny = effect->GetTinyEffect();
  EXPECT_STREQ(tiny->GetEffectName().GetBuffer(), "TexUtil_D3D11");
  EXPECT_EQ(tiny->GetGlobalParameterCount(), 259u);
  EXPECT_EQ(effect->GetTechniqueByName("tech_AlchemySsao_T1_S16"), 1u);
  EXPECT_EQ(effect->GetTechniqueByName("tech_ValidatePixelEx"), tiny->GetTechniqueCount());
  EXPECT_EQ(*names.begin(), "tech_AlchemySsao_T1_S16");
  EXPECT_EQ(*names.rbegin(), "tech_ValidatePixelEx");
  EXPECT_EQ(effect->GetTechniqueByName("TECH_FEEDBACK"), 0u);
  EXPECT_NE(effect->GetParameterByName(0, "m44_ModelViewProject"), 0u);
}

TEST_F(Manifest, MultiplyAddTablesHoldTheStatedRowsAndColumns) {
  const Set full = Join(Join(Range(0, 15), Range(16, 20)), {21});
  Table("tech_MadT1_S", 32,
        {{{1, 2, 3, 4, 5, 6, 7, 9, 16, 20, 24, 25}, full},
         {{8, 10, 28}, {0, 21}},
         {{11, 13, 14, 15, 17, 18, 19}, {0}},
         {{12}, Range(0, 15)}});
  // The two misspelt column-21 forms.
  Present("tech_MadT1_S12_ALHA_RGB");
  Present("tech_MadT1_S15_APLHA_RGB");
  Table("tech_MadScalarWeightT1_S", 32, {{Range(21, 32), {0}}});
  Table("tech_MadT2_S", 32, {{{5}, {0}}});
  Table("tech_TexCoordOffsetMadT", 16, {{{1, 2}, {0}}});
  Table("tech_MadT", 16,
        {{{1, 2, 5}, Join({0, 3}, Range(16, 20))},
         {{3, 4}, Join({0, 3, 6, 9, 12}, Range(16, 20))},
         {Range(6, 16), Join({0}, Range(16, 20))}});
  Table("tech_MadLumGammaT", 16, {{Join(Range(1, 12), {16}), {0}}});
  Table("tech_MaxColorLumGammaT", 16, {{Join(Range(1, 12), {16}), {0}}});
  Table("tech_MadOffsetT", 16, {{{1}, Range(0, 15)}, {{2}, {0}}});
  Table("tech_MadOffsetVignetteT", 16, {{{1}, {0, 1, 4, 7, 10, 13}}});
  Table("tech_MadOffsetVignetteSimulateT", 16, {{{1}, {0, 1, 4, 7, 10, 13}}});
  Table("tech_MaxColorT", 16, {{{2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 16}, {0}}});
  Table("tech_MadColorGradingLutT1_S", 7, {{{1, 4}, {0}}});
  Table("tech_MadCocT2_S", 25, {{{3, 4, 5, 7, 8, 9, 15, 19}, {0}}});
  Table("tech_MadAlphaT1_S", 32, {});  // no pass reads it
  for (const char* channel : {"R", "G", "B", "A"}) {
    Table(std::string("tech_MadAlphaColorT2_") + channel + "_S", 16, {{{1}, {0, 1, 2, 4, 5, 7, 8, 10, 11, 13, 14}}});
  }
}

TEST_F(Manifest, DepthOfFieldTablesHoldTheStatedCells) {
  for (const char* layer : {"Background", "Foreground"}) {
    for (const char* range : {"", "_USNORM"}) {
      Table(std::string("tech_DepthOfField_") + layer + "LayerMaskT1" + range + "_S", 25,
            {{{1, 2, 4, 6, 8, 9, 12, 16, 20, 25}, {0, 1, 2, 4, 5, 7, 8, 10, 11}}});
      for (const char* mask : {"", "Mask"}) {
        for (const char* density : {"", "Dense"}) {
          const bool dense = density[0] != '\0';
          const Set taps = dense ? Set{9, 17, 25, 33} : Set{5, 9, 13, 17};
          for (int n = 1; n <= (dense ? 33 : 17); ++n) {
            const std::string name = std::string("tech_DepthOfField_") + layer + "LayerMaskMakeColor" + density + mask +
                                     "T1" + range + "_S" + std::to_string(n);
            taps.count(n) != 0 ? Present(name) : Absent(name);
            Absent(name + "_LOGRGB_RGB");
          }
        }
      }
    }
  }
  // Level pairs: every cell of column 0, no other column.
  for (const char* table : {"CompositeBlurLevelsFrontBlur_", "CompositeBlurLevelsFrontBlur_USNORM_",
                            "CompositeMaskedBlurLevels_", "CompositeMaskedBlurLevels_USNORM_"}) {
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 8; ++j) {
        const std::string name =
            std::string("tech_DepthOfField_") + table + "TS" + std::to_string(i) + "_" + std::to_string(j);
        Present(name);
        for (int p = 1; p < 22; ++p) Absent(name + kPairs[p]);
      }
    }
  }
  // Blur factor from depth: the T1 tables casts 0-4 in the stated columns (both ranges), the
  // [7][2] blocks casts 0-4 in the plain range only.
  const char* casts[7] = {"_RVALUE", "_GVALUE", "_BVALUE", "_AVALUE", "_RGBA8", "_ARGB8", "_ABGR8"};
  const Set columns = {0, 1, 2, 3, 4, 5, 7, 8, 10, 11, 13, 14, 21};
  for (const char* lut : {"", "Lut"}) {
    const std::string base = std::string("tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCast") + lut;
    for (int c = 0; c < 7; ++c) {
      c <= 4 ? Present(base + casts[c]) : Absent(base + casts[c]);
      Absent(base + "_USNORM" + casts[c]);
      for (const char* range : {"", "_USNORM"}) {
        for (int p = 0; p < 22; ++p) {
          const std::string name = base + "T1_S1" + range + casts[c] + kPairs[p];
          c <= 4 && columns.count(p) != 0 ? Present(name) : Absent(name);
        }
        Absent(base + "T1_S2" + range + casts[c]);
      }
    }
  }
}

TEST_F(Manifest, OtherStatedNames) {
  // Ambient occlusion: the square tap counts, and the bilateral filters for 4 to 8 taps.
  for (int n = 1; n <= 64; ++n) {
    const std::string name = "tech_AlchemySsao_T1_S" + std::to_string(n);
    (n == 9 || n == 16 || n == 25 || n == 36 || n == 49 || n == 64) ? Present(name) : Absent(name);
  }
  for (const char* form : {"", "MC_", "MC_R_", "MC_G_", "MC_B_", "MC_A_", "MC_RGB_"}) {
    for (int n = 1; n <= 8; ++n) {
      const std::string name = std::string("tech_CrossBilateralForSsao_") + form + "S" + std::to_string(n);
      n >= 4 ? Present(name) : Absent(name);
    }
  }
  // Heat shimmer, light shafts, camera and velocity blur: only the shader-model-3 forms.
  for (int n = 1; n <= 4; ++n) {
    Present("tech_HeatShimmerParticle_SM3_S" + std::to_string(n));
    Present("tech_HeatShimmerParticle_SM3_BlendAlpha_S" + std::to_string(n));
    Absent("tech_HeatShimmerParticle_S" + std::to_string(n));
    Absent("tech_HeatShimmerParticle_BlendAlpha_S" + std::to_string(n));
  }
  Absent("tech_LightShaftMask");
  Present("tech_LightShaftMask_SM3");
  for (const char* table : {"tech_MotionBlurCameraRotatePerspectiveT1_S", "tech_MotionBlurCameraRotatePerspectiveFalloffT1_S",
                            "tech_MotionBlurCameraRotatePerspectiveFalloffBiLinearT1_S"}) {
    Table(table, 8, {});
  }
  for (const char* kind : {"", "Dir", "DirDepth"}) {
    for (const char* inner : {"", "Innerscreen"}) {
      for (const char* clamp : {"", "Clamp"}) {
        Table(std::string("tech_MotionBlurVelocity") + kind + inner + clamp + "T2_S", 8, {});
      }
    }
  }
  // Constant colour by target count: only four targets have a technique of their own.
  Present("tech_ConstantColor");
  Present("tech_ConstantColorO4");
  for (const char* absent : {"tech_ConstantColorO1", "tech_ConstantColorO2", "tech_ConstantColorO3"}) Absent(absent);
  // Bokeh: CenterAlpha is formed for 7, 19 and 37 taps; two further forms exist and are never formed.
  Present("tech_BokehBlur_S7");
  Present("tech_BokehBlurConditional_RadEclipseSeparateXY_S91");
  Present("tech_BokehBlurCenterAlpha_RadEclipseSeparateXY_S37");
  Present("tech_BokehBlurCenterAlpha_SeparateXY_S61");
  Present("tech_BokehBlurCenterAlpha_SeparateXY_S91");
  // The transform pass's tap counts.
  for (const char* family : {"tech_TransformMadT1_S", "tech_ChromaticAberrationWithMask_S",
                             "tech_ChromaticAberrationWithMask_Noise_S"}) {
    for (int n : {3, 5, 7}) Present(family + std::to_string(n));
  }
  // Single names the shader set looks up.
  for (const char* name :
       {"tech_Alpha_R", "tech_Alpha_A", "tech_Corona", "tech_ValidatePixel", "tech_ValidatePixelEx",
        "tech_MedianFilter_Separablex3x3", "tech_GenerateNormalDepth_NormGen_DepthR",
        "tech_GenerateNormalDepth_NormGenMan_DepthRGBA8", "tech_TemporalAntialias",
        "tech_TemporalAntialias_Tonemap_DynamicPixel_DepthRGBA8", "tech_DepthOfField_NormalizeBackgroundBlurFactor",
        "tech_DepthOfField_FrontBlurBlendFactorDilationMask", "tech_ScatterCoc", "tech_ScatterCocLevel_RadEclipseSeparateXY",
        "tech_ScatterCocLevelClamp_RadEclipseSeparateXY_Lerp", "tech_DepthOfField_CompositeScatteredLevels_BlurRadEclipse",
        "tech_GradientMaskT1_S4", "tech_DilateScatteredColorT1_S37", "tech_DepthEncode_RVALUE", "tech_DepthEncode_RGBA8",
        "tech_DepthFromDofFactor_USNORM_A", "tech_LensDistortionConv_Noise_Additive", "tech_ImageSensorNoise_Additive",
        "tech_Feedback_Blend_Matrix", "tech_MotionBlurMakeCameraVelocity_R",
        "tech_MotionBlurMakeCameraVelocityOverwriteFalloff_RGBA8", "tech_UpdateWaterHeight", "tech_GenerateNormalMap",
        "tech_AnalyzeIntensity", "tech_AnalyzeIntensityTest", "tech_Fxaa2_Tonemap_Falloff",
        "tech_ColorModulateByChannel_RGB", "tech_CompositeColorAndAlphaEffectsMask_R",
        "tech_CompositeColorAndAlphaEffectsMask_A_A", "tech_RenderSceneRect_InLinearDepth_OutReinhard",
        "tech_OptoElectronicTransfer_PQ", "tech_OptoElectronicTransfer_HLG", "tech_OptoElectronicTransfer_CLAMP"}) {
    Present(name);
  }
}

// Names the shader set looks up that no pass draws: present by name, without a kernel (the family
// table marks them not drawn; ProgramsTest keeps them off the pending list).
TEST_F(Manifest, NamesNoPassDrawsArePresent) {
  for (const char* name :
       {"tech_DepthOfField_CompositeScatteredLevels", "tech_DepthOfField_CompositeScatteredLevels_Eclipse",
        "tech_DepthOfField_CompositeScatteredLevels_Blur", "tech_DepthOfField_CompositeScatteredLevels_BlurEclipse",
        "tech_DepthOfField_CompositeScatteredLevels_BlurRad", "tech_DepthOfField_CompositeScatteredLevels_BlurRadEclipse",
        "tech_ValidatePixel", "tech_LensDistortion", "tech_LensDistortion_Noise", "tech_LensDistortion_Noise_Additive"}) {
    Present(name);
  }
}

TEST_F(Manifest, ToneMapWordsFollowTheExistenceRule) {
  // Present: a word the builder looks up and a pass requests.
  Present("tech_TonemapHDR_Dither_Exposure_Gamma_LINEAR");
  Present("tech_TonemapHDR_Exposure");  // curve 10 has no suffix
  Present("tech_TonemapHDR_PreMatrix_LINEARSAT");
  // Both vignette bits: the builder copies the simulated form there.
  Present("tech_TonemapHDR_Dither_VignetteSim_Exposure_LINEAR");
  Absent("tech_TonemapHDR_Dither_Vignette_VignetteSim_Exposure_LINEAR");
  // A simulated vignette comes with dither.
  Present("tech_TonemapHDR_Dither_VignetteSim_Exposure_LOG");
  Absent("tech_TonemapHDR_VignetteSim_Exposure_LOG");
  // A pre-matrix is never requested with exposure.
  Present("tech_TonemapHDR_PreMatrix_REINHARD_PREMAP");
  Absent("tech_TonemapHDR_PreMatrix_Exposure_REINHARD_PREMAP");
  // A curve that is not PREMAP needs a pre-matrix or exposure; a PREMAP curve does not.
  Present("tech_TonemapHDR_REINHARD_PREMAP");
  Absent("tech_TonemapHDR_LINEAR");
  Absent("tech_TonemapHDR_Gamma_LOG");
  Absent("tech_TonemapHDR");
  size_t toneForms = 0;
  for (const std::string& name : names) toneForms += name.rfind("tech_TonemapHDR", 0) == 0 ? 1 : 0;
  EXPECT_EQ(toneForms, 760u);
}

}  // namespace
