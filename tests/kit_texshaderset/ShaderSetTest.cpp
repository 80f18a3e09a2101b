// The shader set on the built-in pack: every table against the pack's own technique list, the
// builders' rules, the life cycle and the input attributes.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "EffectPackWriter.h"
#include "ShaderSetFixture.h"
#include "TinyEffect/TinyEffect.h"
#include "ppfxMemoryAllocator.h"
#include "texutil/TexUtilNameSuffixes.h"

namespace {

using PPFX::TEXSHADERSET;

// Names are formed from the library's suffix tables here; ManifestTest spells them out apart.
using texutil::kCastSuffix;
using texutil::kCurveSuffix;
using texutil::kOptionSuffix;
using texutil::kPairSuffix;

// Checks cells against the pack: a cell holds the handle of its name where the pack has the name,
// 0 where it has not.
class Expect {
 public:
  // Keeps a reference to the map, which must therefore outlive this object.
  explicit Expect(const std::map<std::string, uint32_t>& pack) : m_pack(pack) {}
  // A mismatch is reported without ending the test, so one run shows all wrong cells. Names the
  // pack does have are remembered in m_found, from which the caller later works out which
  // techniques no cell reached.
  void Cell(uint32_t cell, const std::string& name) {
    const auto it = m_pack.find(name);
    const uint32_t expected = it == m_pack.end() ? 0 : it->second;
    if (cell != expected) ADD_FAILURE() << name << ": " << cell << " instead of " << expected;
    ++m_cells;
    if (expected != 0) m_found.push_back(name);
  }
  void Row(const uint32_t (&row)[22], const std::string& name) {
    // The column is the index into the suffix table: with tech_MadT1_S16, column 21 stands for
    // tech_MadT1_S16_ALPHA_RGB.
    for (int p = 0; p < 22; ++p) Cell(row[p], name + kPairSuffix[p]);
  }
  // A table by count from 1: the row of n is name less its last character, n.
  template <size_t N>
  void Table(const uint32_t (&table)[N][22], const std::string& name, size_t filled = N) {
    // The last character of name is a placeholder that the count replaces: tech_MadT1_Sn gives
    // tech_MadT1_S12 for n = 12, kept in row 11. Rows beyond filled must be 0 even where the pack
    // has a matching name, because the shader set is expected not to look there.
    for (size_t n = 1; n <= N; ++n) {
      if (n <= filled) {
        Row(table[n - 1], name.substr(0, name.size() - 1) + std::to_string(n));
      } else {
        for (int p = 0; p < 22; ++p) Zero(table[n - 1][p], name);
      }
    }
  }
  template <size_t N>
  void List(const uint32_t (&list)[N], const std::string& name, size_t filled = N) {
    // Follows the same counting as Table, with one cell for each count and no pair suffixes.
    for (size_t n = 1; n <= N; ++n) {
      if (n <= filled) {
        Cell(list[n - 1], name.substr(0, name.size() - 1) + std::to_string(n));
      } else {
        Zero(list[n - 1], name);
      }
    }
  }
  // These cells are not looked up in the pack, so they add nothing to the found names.
  void Zero(uint32_t cell, const std::string& what) {
    if (cell != 0) ADD_FAILURE() << what << ": a cell outside the filled part holds " << cell;
  }
  size_t Cells() const { return m_cells; }
  const std::vector<std::string>& Found() const { return m_found; }

 private:
  const std::map<std::string, uint32_t>& m_pack;
  size_t m_cells = 0;
  std::vector<std::string> m_found;
};

// Spells out three option bits in a fixed order: 5 gives RadSeparateXY and 3 gives
// EclipseSeparateXY. An index of 0 gives an empty string, so callers must leave out the joining
// underscore themselves.
std::string Words(uint32_t index) {
  return std::string((index & 4) ? "Rad" : "") + ((index & 2) ? "Eclipse" : "") + ((index & 1) ? "SeparateXY" : "");
}

// Compares the handles that CreateEffect stored with names formed here from each cell's indices.
// The expected handles come from walking the effect's technique list, not from the lookup that
// filled the tables. At the end the found names are set against the pack, which also reveals
// techniques that no cell holds.
TEST_F(ShaderSetTest, CreateEffectFillsEveryTableFromThePack) {
  ASSERT_EQ(set.CreateEffect(kit), S_OK);
  ASSERT_NE(set.m_pEffect, nullptr);
  const auto pack = TechniqueHandles(set.m_pEffect);
  Expect e(pack);

  e.Table(set.tech_MadT1_Sn, "tech_MadT1_Sn");
  e.Table(set.tech_MadScalarWeightT1_Sn, "tech_MadScalarWeightT1_Sn");
  e.Table(set.tech_MadAlphaT1_Sn, "tech_MadAlphaT1_Sn");
  e.Table(set.tech_MadT2_Sn, "tech_MadT2_Sn");
  // The trailing 1 means that only the first row is looked up; the remaining rows of these four
  // tables must be 0.
  e.Table(set.tech_MadAlphaColorT2_R_Sn, "tech_MadAlphaColorT2_R_Sn", 1);
  e.Table(set.tech_MadAlphaColorT2_G_Sn, "tech_MadAlphaColorT2_G_Sn", 1);
  e.Table(set.tech_MadAlphaColorT2_B_Sn, "tech_MadAlphaColorT2_B_Sn", 1);
  e.Table(set.tech_MadAlphaColorT2_A_Sn, "tech_MadAlphaColorT2_A_Sn", 1);
  e.Cell(set.tech_Alpha_R, "tech_Alpha_R");
  e.Cell(set.tech_Alpha_G, "tech_Alpha_G");
  e.Cell(set.tech_Alpha_B, "tech_Alpha_B");
  e.Cell(set.tech_Alpha_A, "tech_Alpha_A");
  e.Table(set.tech_TexCoordOffsetMadTn, "tech_TexCoordOffsetMadTn");
  e.Table(set.tech_MadTn, "tech_MadTn");
  e.Table(set.tech_MadLumGammaTn, "tech_MadLumGammaTn");
  e.Table(set.tech_MadOffsetTn, "tech_MadOffsetTn");
  e.Table(set.tech_MadOffsetVignetteTn, "tech_MadOffsetVignetteTn", 1);
  e.Table(set.tech_MadOffsetVignetteSimulateTn, "tech_MadOffsetVignetteSimulateTn", 1);
  e.Table(set.tech_MaxColorTn, "tech_MaxColorTn");
  e.Table(set.tech_MaxColorLumGammaTn, "tech_MaxColorLumGammaTn");
  e.Table(set.tech_MadColorGradingLutT1_Sn, "tech_MadColorGradingLutT1_Sn", 4);
  const char* thresholds[3] = {"THRESHOLD", "THRESHOLD_LUMINANCE", "THRESHOLD_LUMINANCE_REMAP"};
  const char* vignettes[3] = {"", "Vignette_", "VignetteSimulate_"};
  for (int t = 0; t < 3; ++t) {
    for (int v = 0; v < 3; ++v) {
      // The indices run threshold first, but the name has the vignette first: [1][1] is
      // tech_BrightPassT1_Vignette_THRESHOLD_LUMINANCE_S1.
      e.Row(set.tech_BrightPassT1_Sn[t][v], std::string("tech_BrightPassT1_") + vignettes[v] + thresholds[t] + "_S1");
    }
  }
  e.Cell(set.tech_LightShaftMask, "tech_LightShaftMask");
  e.Cell(set.tech_LightShaftMask_SM3, "tech_LightShaftMask_SM3");
  e.Cell(set.tech_Corona, "tech_Corona");
  e.Row(set.tech_GlareGhost_PointSymmetryT4_S8_TrimT1_S8, "tech_GlareGhost_PointSymmetryT4_S8_TrimT1_S8");
  e.Row(set.tech_GlareGhost_PointSymmetryDistScaleT4_S8_TrimT1_S8,
        "tech_GlareGhost_PointSymmetryDistScaleT4_S8_TrimT1_S8");
  e.Row(set.tech_GlareGhost_PointSymmetryT3_S8, "tech_GlareGhost_PointSymmetryT3_S8");
  e.Cell(set.tech_ValidatePixel, "tech_ValidatePixel");
  e.Cell(set.tech_ValidatePixelEx, "tech_ValidatePixelEx");
  e.Cell(set.tech_MedianFilter_Separablex3x3, "tech_MedianFilter_Separablex3x3");
  const char* depths[5] = {"R", "G", "B", "A", "RGBA8"};
  const char* modes[3] = {"NormGen", "NormRGB", "NormGenMan"};
  for (int d = 0; d < 5; ++d) {
    for (int m = 0; m < 3; ++m) {
      // Here too the index order differs from the name: [4][1] is depth RGBA8 with mode NormRGB,
      // that is tech_GenerateNormalDepth_NormRGB_DepthRGBA8.
      e.Cell(set.tech_GenerateNormalDepth[d][m], std::string("tech_GenerateNormalDepth_") + modes[m] + "_Depth" + depths[d]);
    }
  }
  e.List(set.tech_AlchemySsao_T1_Sn, "tech_AlchemySsao_T1_Sn");
  e.List(set.tech_CrossBilateralForSsao_Sn, "tech_CrossBilateralForSsao_Sn");
  e.List(set.tech_CrossBilateralForSsao_MC_Sn, "tech_CrossBilateralForSsao_MC_Sn");
  e.List(set.tech_CrossBilateralForSsao_MC_R_Sn, "tech_CrossBilateralForSsao_MC_R_Sn");
  e.List(set.tech_CrossBilateralForSsao_MC_G_Sn, "tech_CrossBilateralForSsao_MC_G_Sn");
  e.List(set.tech_CrossBilateralForSsao_MC_B_Sn, "tech_CrossBilateralForSsao_MC_B_Sn");
  e.List(set.tech_CrossBilateralForSsao_MC_A_Sn, "tech_CrossBilateralForSsao_MC_A_Sn");
  e.List(set.tech_CrossBilateralForSsao_MC_RGB_Sn, "tech_CrossBilateralForSsao_MC_RGB_Sn");
  const char* forms[7] = {"", "_DynamicPixel", "_DynamicPixel_DepthR", "_DynamicPixel_DepthG", "_DynamicPixel_DepthB",
                          "_DynamicPixel_DepthA", "_DynamicPixel_DepthRGBA8"};
  // Both arrays use the same seven endings, so a form's index means the same with and without tone
  // mapping.
  for (int f = 0; f < 7; ++f) {
    e.Cell(set.tech_TemporalAntialias[f], std::string("tech_TemporalAntialias") + forms[f]);
    e.Cell(set.tech_TemporalAntialias_Tonemap[f], std::string("tech_TemporalAntialias_Tonemap") + forms[f]);
  }
  e.Table(set.tech_DepthOfField_CompositeBlurredLevels_Tn, "tech_DepthOfField_CompositeBlurredLevels_Tn");
  e.Table(set.tech_DepthOfField_CompositeBlurredLevels_USNORM_Tn, "tech_DepthOfField_CompositeBlurredLevels_USNORM_Tn");
  e.Table(set.tech_DepthOfField_CompositeBlurredLevelsFrontBlur_Tn, "tech_DepthOfField_CompositeBlurredLevelsFrontBlur_Tn");
  e.Table(set.tech_DepthOfField_CompositeBlurredLevelsFrontBlur_USNORM_Tn,
          "tech_DepthOfField_CompositeBlurredLevelsFrontBlur_USNORM_Tn");
  const std::pair<const PPFX::TechRow(*)[8], const char*> levelPairs[4] = {
      {set.tech_DepthOfField_CompositeBlurLevelsFrontBlur_TSn_n, "tech_DepthOfField_CompositeBlurLevelsFrontBlur_TS"},
      {set.tech_DepthOfField_CompositeBlurLevelsFrontBlur_USNORM_TSn_n,
       "tech_DepthOfField_CompositeBlurLevelsFrontBlur_USNORM_TS"},
      {set.tech_DepthOfField_CompositeMaskedBlurLevels_TSn_n, "tech_DepthOfField_CompositeMaskedBlurLevels_TS"},
      {set.tech_DepthOfField_CompositeMaskedBlurLevels_USNORM_TSn_n,
       "tech_DepthOfField_CompositeMaskedBlurLevels_USNORM_TS"}};
  // Both level numbers start at 0, unlike the counted tables, so cell [0][1] belongs to the name
  // ending in TS0_1. Each table has 8 * 8 rows of 22 cells, 1408 in all.
  for (const auto& [table, base] : levelPairs) {
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 8; ++j) e.Row(table[i][j], base + std::to_string(i) + "_" + std::to_string(j));
    }
  }
  e.Table(set.tech_DepthOfField_BackgroundLayerMaskT1_Sn, "tech_DepthOfField_BackgroundLayerMaskT1_Sn");
  e.Table(set.tech_DepthOfField_BackgroundLayerMaskT1_USNORM_Sn, "tech_DepthOfField_BackgroundLayerMaskT1_USNORM_Sn");
  e.Table(set.tech_DepthOfField_ForegroundLayerMaskT1_Sn, "tech_DepthOfField_ForegroundLayerMaskT1_Sn");
  e.Table(set.tech_DepthOfField_ForegroundLayerMaskT1_USNORM_Sn, "tech_DepthOfField_ForegroundLayerMaskT1_USNORM_Sn");
  for (int mask = 0; mask < 2; ++mask) {
    for (int layer = 0; layer < 2; ++layer) {
      for (int dense = 0; dense < 2; ++dense) {
        for (int range = 0; range < 2; ++range) {
          // The four indices are mask, layer, dense and range, while the name puts layer and dense
          // before mask. For [1][0][1][1] it is
          // tech_DepthOfField_BackgroundLayerMaskMakeColorDenseMaskT1_USNORM_Sn. Dense lists are
          // filled up to 33 taps and the others up to 17; what lies beyond must be 0.
          e.List(set.tech_DepthOfField_LayerMaskMakeColorT1_Sn[mask][layer][dense][range],
                 std::string("tech_DepthOfField_") + (layer ? "Foreground" : "Background") + "LayerMaskMakeColor" +
                     (dense ? "Dense" : "") + (mask ? "Mask" : "") + "T1" + (range ? "_USNORM" : "") + "_Sn",
                 dense ? 33 : 17);
        }
      }
    }
  }
  for (int c = 0; c < 7; ++c) {
    for (int r = 0; r < 2; ++r) {
      // Only some combinations are looked up: casts 0 to 4 in the plain form and cast 6 alone in
      // the _USNORM form. The other cells are reserved and must read 0.
      const bool looked = (r == 0 && c <= 4) || (r == 1 && c == 6);
      const std::string cast = std::string(r ? "_USNORM" : "") + kCastSuffix[c];
      if (looked) {
        e.Cell(set.tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCast[c][r],
               "tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCast" + cast);
      } else {
        e.Zero(set.tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCast[c][r], "reserved blur-factor cell");
      }
      // The lookup-table variant is narrower still: it has casts 0 to 4 in the plain form and
      // nothing in the _USNORM form.
      if (r == 0 && c <= 4) {
        e.Cell(set.tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastLut[c][r],
               "tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastLut" + cast);
      } else {
        e.Zero(set.tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastLut[c][r], "reserved lookup cell");
      }
    }
  }
  for (int lut = 0; lut < 2; ++lut) {
    // Both tables have the same type, so the conditional binds a reference to one of them and
    // copies nothing.
    const auto& table = lut ? set.tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastLutT1_Sn
                            : set.tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastT1_Sn;
    const std::string base =
        std::string("tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCast") + (lut ? "Lut" : "") + "T1_S";
    for (int n = 1; n <= 16; ++n) {
      for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 7; ++c) {
          // Only the one-tap rows are looked up, for both ranges and all seven casts. The tables
          // have room for 16 tap counts, and the rows for 2 to 16 must stay 0.
          if (n == 1) {
            e.Row(table[n - 1][r][c], base + "1" + (r ? "_USNORM" : "") + kCastSuffix[c]);
          } else {
            for (int p = 0; p < 22; ++p) e.Zero(table[n - 1][r][c][p], base);
          }
        }
      }
    }
  }
  e.Cell(set.tech_DepthOfField_NormalizeBackgroundBlurFactor, "tech_DepthOfField_NormalizeBackgroundBlurFactor");
  e.Cell(set.tech_DepthOfField_NormalizeBackgroundBlurFactor_USNORM,
         "tech_DepthOfField_NormalizeBackgroundBlurFactor_USNORM");
  e.Cell(set.tech_DepthOfField_FrontBlurBlendFactor, "tech_DepthOfField_FrontBlurBlendFactor");
  e.Cell(set.tech_DepthOfField_FrontBlurBlendFactorDilation, "tech_DepthOfField_FrontBlurBlendFactorDilation");
  e.Cell(set.tech_DepthOfField_FrontBlurBlendFactorMask, "tech_DepthOfField_FrontBlurBlendFactorMask");
  e.Cell(set.tech_DepthOfField_FrontBlurBlendFactorDilationMask, "tech_DepthOfField_FrontBlurBlendFactorDilationMask");
  e.Table(set.tech_MadCocT2_Sn, "tech_MadCocT2_Sn");
  const char* scatterKinds[3] = {"tech_ScatterCoc", "tech_ScatterCocLevel", "tech_ScatterCocLevelClamp"};
  const uint32_t* scatter[3] = {set.tech_ScatterCoc, set.tech_ScatterCocLevel, set.tech_ScatterCocLevelClamp};
  for (int k = 0; k < 3; ++k) {
    // The underscore belongs to the option words, so index 0 has neither: it is plain
    // tech_ScatterCoc, while index 6 is tech_ScatterCoc_RadEclipse.
    for (uint32_t i = 0; i < 8; ++i) e.Cell(scatter[k][i], scatterKinds[k] + (i ? "_" + Words(i) : std::string()));
  }
  for (uint32_t i = 0; i < 4; ++i) {
    // The interpolating forms exist only together with Rad, so bit 4 is implied and these arrays
    // need just four cells. Cell 1 stands for index 5, tech_ScatterCocLevel_RadSeparateXY_Lerp.
    e.Cell(set.tech_ScatterCocLevel_Lerp[i], "tech_ScatterCocLevel_" + Words(4 | i) + "_Lerp");
    e.Cell(set.tech_ScatterCocLevelClamp_Lerp[i], "tech_ScatterCocLevelClamp_" + Words(4 | i) + "_Lerp");
  }
  // The null entries mark indices 2 and 3, which have no name and must hold 0.
  const char* composites[8] = {"", "_Eclipse", nullptr, nullptr, "_Blur", "_BlurEclipse", "_BlurRad", "_BlurRadEclipse"};
  for (int i = 0; i < 8; ++i) {
    if (composites[i] == nullptr) {
      e.Zero(set.tech_DepthOfField_CompositeScatteredLevels[i], "reserved scatter composite");
    } else {
      e.Cell(set.tech_DepthOfField_CompositeScatteredLevels[i],
             std::string("tech_DepthOfField_CompositeScatteredLevels") + composites[i]);
    }
  }
  const char* bokeh[5] = {"BokehBlur", "BokehBlurConditional", "BokehBlurSmallAlpha", "BokehBlurSmallAlphaConditional",
                          "BokehBlurCenterAlpha"};
  const int taps[5] = {7, 19, 37, 61, 91};
  for (int column = 0; column < 5; ++column) {
    for (uint32_t v = 0; v < 40; ++v) {
      // The row number packs the kind of blur and the option bits as kind * 8 + options. Row 13 is
      // kind 1 with options 5, so its first column is tech_BokehBlurConditional_RadSeparateXY_S7.
      const uint32_t kind = v / 8;
      const std::string words = Words(v % 8);
      const std::string name = std::string("tech_") + bokeh[kind] + "_" + (words.empty() ? "" : words + "_") + "S" +
                               std::to_string(taps[column]);
      // The centre-alpha kind stops at 37 taps. The pack has two such techniques with more taps,
      // and both turn up in the list of unreached names at the end.
      if (kind == 4 && column >= 3) {
        e.Zero(set.tech_BokehBlur[v][column], name);  // never formed, even where the pack has the name
      } else {
        e.Cell(set.tech_BokehBlur[v][column], name);
      }
    }
  }
  e.Cell(set.tech_GradientMaskT1_S4, "tech_GradientMaskT1_S4");
  e.Cell(set.tech_DilateScatteredColorT1_S37, "tech_DilateScatteredColorT1_S37");
  for (int c = 0; c < 7; ++c) {
    // Of the seven depth casts only 0 and 4 are looked up for encoding.
    if (c == 0 || c == 4) {
      e.Cell(set.tech_DepthEncode[c], std::string("tech_DepthEncode") + kCastSuffix[c]);
    } else {
      e.Zero(set.tech_DepthEncode[c], "depth encode not looked up");
    }
  }
  const char* channels[5] = {"R", "G", "B", "A", "RGB"};
  for (int c = 0; c < 4; ++c) {
    e.Cell(set.tech_DepthFromDofFactor[c], std::string("tech_DepthFromDofFactor_") + channels[c]);
    // The second half of the array repeats the four channels in the _USNORM form, so channel G is
    // cell 1 plain and cell 5 here.
    e.Cell(set.tech_DepthFromDofFactor[4 + c], std::string("tech_DepthFromDofFactor_USNORM_") + channels[c]);
  }
  e.Cell(set.tech_LensDistortion, "tech_LensDistortion");
  e.Cell(set.tech_LensDistortionConv, "tech_LensDistortionConv");
  e.Cell(set.tech_LensDistortionFalloff, "tech_LensDistortionFalloff");
  e.Cell(set.tech_LensDistortion_Noise, "tech_LensDistortion_Noise");
  e.Cell(set.tech_LensDistortionConv_Noise, "tech_LensDistortionConv_Noise");
  e.Cell(set.tech_LensDistortion_Noise_Additive, "tech_LensDistortion_Noise_Additive");
  e.Cell(set.tech_LensDistortionConv_Noise_Additive, "tech_LensDistortionConv_Noise_Additive");
  e.Cell(set.tech_ImageSensorNoise, "tech_ImageSensorNoise");
  e.Cell(set.tech_ImageSensorNoise_Additive, "tech_ImageSensorNoise_Additive");
  e.List(set.tech_LateralChromaticAberration_Sn, "tech_LateralChromaticAberration_Sn");
  e.List(set.tech_ChromaticAberrationWithMask_Sn, "tech_ChromaticAberrationWithMask_Sn");
  e.List(set.tech_ChromaticAberrationWithMask_Noise_Sn, "tech_ChromaticAberrationWithMask_Noise_Sn");
  e.List(set.tech_TransformMadT1_Sn, "tech_TransformMadT1_Sn");
  e.List(set.tech_TexCoordMadT1_Sn, "tech_TexCoordMadT1_Sn");
  e.Cell(set.tech_Feedback, "tech_Feedback");
  e.Cell(set.tech_Feedback_Matrix, "tech_Feedback_Matrix");
  e.Cell(set.tech_Feedback_Blend, "tech_Feedback_Blend");
  e.Cell(set.tech_Feedback_Blend_Matrix, "tech_Feedback_Blend_Matrix");
  e.Table(set.tech_MotionBlurCameraRotatePerspectiveT1_Sn, "tech_MotionBlurCameraRotatePerspectiveT1_Sn");
  e.Table(set.tech_MotionBlurCameraRotatePerspectiveFalloffT1_Sn, "tech_MotionBlurCameraRotatePerspectiveFalloffT1_Sn");
  e.Table(set.tech_MotionBlurCameraRotatePerspective_SM3_T1_Sn, "tech_MotionBlurCameraRotatePerspective_SM3_T1_Sn");
  e.Table(set.tech_MotionBlurCameraRotatePerspectiveFalloff_SM3_T1_Sn,
          "tech_MotionBlurCameraRotatePerspectiveFalloff_SM3_T1_Sn");
  e.Table(set.tech_MotionBlurCameraRotatePerspectiveFalloffBiLinearT1_Sn,
          "tech_MotionBlurCameraRotatePerspectiveFalloffBiLinearT1_Sn");
  e.Table(set.tech_MotionBlurCameraRotatePerspectiveFalloffBiLinear_SM3_T1_Sn,
          "tech_MotionBlurCameraRotatePerspectiveFalloffBiLinear_SM3_T1_Sn");
  const char* velocityKinds[4] = {"", "Falloff", "Overwrite", "OverwriteFalloff"};
  for (int k = 0; k < 4; ++k) {
    for (int c = 0; c < 7; ++c) {
      if (c < 5) {
        // The fifth cell is RGBA8 and not the RGB that the shared channel list has in that place,
        // so it is spelled out. Cells 5 and 6 are reserved.
        e.Cell(set.tech_MotionBlurMakeCameraVelocity[k][c], std::string("tech_MotionBlurMakeCameraVelocity") +
                                                                 velocityKinds[k] + "_" + (c == 4 ? "RGBA8" : channels[c]));
      } else {
        e.Zero(set.tech_MotionBlurMakeCameraVelocity[k][c], "reserved camera velocity");
      }
    }
  }
  const char* blurKinds[3] = {"", "Dir", "DirDepth"};
  for (int clamp = 0; clamp < 2; ++clamp) {
    for (int sm3 = 0; sm3 < 2; ++sm3) {
      for (int k = 0; k < 3; ++k) {
        for (int inner = 0; inner < 2; ++inner) {
          // Note the uneven underscore: the SM3 names have _SM3_T2_Sn where the others have T2_Sn
          // straight after the words. Indices [1][0][1][1] give
          // tech_MotionBlurVelocityDirInnerscreenClampT2_Sn.
          e.Table(set.tech_MotionBlurVelocityT2_Sn[clamp][sm3][k][inner],
                  std::string("tech_MotionBlurVelocity") + blurKinds[k] + (inner ? "Innerscreen" : "") +
                      (clamp ? "Clamp" : "") + (sm3 ? "_SM3_T2_Sn" : "T2_Sn"));
        }
      }
    }
  }
  for (uint32_t word = 0; word < 128; ++word) {
    // Both vignette bits hold what the simulated form holds.
    const uint32_t source = (word & 0x0C) == 0x0C ? word & ~0x04u : word;
    // Suffixes are appended from the lowest bit up, so a name lists its options in bit order. Word
    // 0x1E has bits 2 and 3 both set, loses bit 2 and is checked against the names of 0x1A.
    std::string options;
    for (int bit = 0; bit < 7; ++bit) {
      if ((source >> bit) & 1u) options += kOptionSuffix[bit];
    }
    for (int k = 0; k < 16; ++k) e.Cell(set.tech_TonemapHDR[word][k], "tech_TonemapHDR" + options + kCurveSuffix[k]);
  }
  e.Cell(set.tech_UpdateWaterHeight, "tech_UpdateWaterHeight");
  e.Cell(set.tech_GenerateNormalMap, "tech_GenerateNormalMap");
  e.Cell(set.tech_ConstantColor, "tech_ConstantColor");
  // The first cell repeats the plain technique, as a single target has no number in its name; the
  // names with a number start at O2.
  e.Cell(set.tech_ConstantColorOn[0], "tech_ConstantColor");
  for (int n = 2; n <= 4; ++n) e.Cell(set.tech_ConstantColorOn[n - 1], "tech_ConstantColorO" + std::to_string(n));
  e.Cell(set.tech_AnalyzeIntensity, "tech_AnalyzeIntensity");
  e.Cell(set.tech_AnalyzeIntensityTest, "tech_AnalyzeIntensityTest");
  e.Cell(set.tech_Fxaa2, "tech_Fxaa2");
  e.Cell(set.tech_Fxaa2_Falloff, "tech_Fxaa2_Falloff");
  e.Cell(set.tech_Fxaa2_Tonemap, "tech_Fxaa2_Tonemap");
  e.Cell(set.tech_Fxaa2_Tonemap_Falloff, "tech_Fxaa2_Tonemap_Falloff");
  for (int c = 0; c < 5; ++c) e.Cell(set.tech_ColorModulateByChannel[c], std::string("tech_ColorModulateByChannel_") + channels[c]);
  for (int c = 0; c < 4; ++c) {
    const std::string base = std::string("tech_CompositeColorAndAlphaEffectsMask_") + channels[c];
    // Column 0 is the name without an alpha channel, which moves the four alpha channels to
    // columns 1 to 4: [2][4] is tech_CompositeColorAndAlphaEffectsMask_B_A.
    e.Cell(set.tech_CompositeColorAndAlphaEffectsMask[c][0], base);
    for (int a = 0; a < 4; ++a) e.Cell(set.tech_CompositeColorAndAlphaEffectsMask[c][1 + a], base + "_" + channels[a]);
  }
  e.Cell(set.tech_RenderSceneRect, "tech_RenderSceneRect");
  e.Cell(set.tech_RenderSceneRect_OutReinhard, "tech_RenderSceneRect_OutReinhard");
  e.Cell(set.tech_RenderSceneRect_InLinearDepth, "tech_RenderSceneRect_InLinearDepth");
  e.Cell(set.tech_RenderSceneRect_InLinearDepth_OutReinhard, "tech_RenderSceneRect_InLinearDepth_OutReinhard");
  e.List(set.tech_HeatShimmerParticle_Sn, "tech_HeatShimmerParticle_Sn");
  e.List(set.tech_HeatShimmerParticle_SM3_Sn, "tech_HeatShimmerParticle_SM3_Sn");
  e.List(set.tech_HeatShimmerParticle_BlendAlpha_Sn, "tech_HeatShimmerParticle_BlendAlpha_Sn");
  e.List(set.tech_HeatShimmerParticle_SM3_BlendAlpha_Sn, "tech_HeatShimmerParticle_SM3_BlendAlpha_Sn");
  e.Cell(set.tech_OptoElectronicTransfer_PQ, "tech_OptoElectronicTransfer_PQ");
  e.Cell(set.tech_OptoElectronicTransfer_HLG, "tech_OptoElectronicTransfer_HLG");
  e.Cell(set.tech_OptoElectronicTransfer_CLAMP, "tech_OptoElectronicTransfer_CLAMP");

  // Every technique of the pack lands in some cell, except the names the shader set never forms.
  std::map<std::string, int> reached;
  // Several cells can hold the same technique, so the found names are reduced to one entry each.
  for (const std::string& name : e.Found()) reached[name] = 1;
  std::vector<std::string> unreached;
  for (const auto& [name, handle] : pack) {
    if (reached.count(name) == 0) unreached.push_back(name);
  }
  // The order is that of the sorted map the names come from. The two bokeh names belong to cells
  // required to be 0 above. The two MadT1 names spell their ending differently from the _ALPHA_RGB
  // suffix, so no cell's name matches them, and they must keep that spelling here.
  EXPECT_EQ(unreached, (std::vector<std::string>{"tech_BokehBlurCenterAlpha_SeparateXY_S61",
                                                 "tech_BokehBlurCenterAlpha_SeparateXY_S91",
                                                 "tech_MadT1_S12_ALHA_RGB", "tech_MadT1_S15_APLHA_RGB"}));
}

// The passes find a parameter's place by its name on every draw: every name of the list finds
// its own place, and texts that are not in the list, however near one that is, find none.
TEST(ShaderSetNames, EveryParameterNameFindsItsOwnPlaceAndNoOtherTextDoes) {
  for (uint32_t i = 0; i < PPFX::TEXSHADERSET_PARAMETERS; ++i) {
    const std::string name = TEXSHADERSET::GetParameterName(i);
    // A round trip from index to name and back, which also fails if two places share a name.
    EXPECT_EQ(TEXSHADERSET::FindParameterIndex(name.c_str()), static_cast<int32_t>(i)) << name;
    // Near misses: one character short, one more, the last one changed, the first one's case.
    const std::string nearMisses[] = {name.substr(0, name.size() - 1), name + "_", name + name.back(),
                                      name.substr(0, name.size() - 1) + static_cast<char>(name.back() ^ 1),
                                      static_cast<char>(name[0] ^ 0x20) + name.substr(1)};
    for (const std::string& text : nearMisses) EXPECT_EQ(TEXSHADERSET::FindParameterIndex(text.c_str()), -1) << text;
  }
  // The list is narrower than what the effect knows: m44_ModelViewProject and the texture samplers
  // are real parameters of the effect, yet they have no place here.
  for (const char* text : {"", "asamp2D_Texture[0]", "m44_ModelViewProject", "f", "afRGBA_Modulate[0]"}) {
    EXPECT_EQ(TEXSHADERSET::FindParameterIndex(text), -1) << text;
  }
  // A null name is allowed and answers -1 like an unknown one.
  EXPECT_EQ(TEXSHADERSET::FindParameterIndex(nullptr), -1);
}

TEST_F(ShaderSetTest, TheParameterAndSamplerHandlesAreFound) {
  ASSERT_EQ(set.CreateEffect(kit), S_OK);
  for (uint32_t i = 0; i < PPFX::TEXSHADERSET_PARAMETERS; ++i) {
    EXPECT_EQ(set.m_ahParameter[i], set.m_pEffect->GetParameterByName(0, TEXSHADERSET::GetParameterName(i)));
    // The comparison above would also hold if both sides were 0, so each handle must be non-zero
    // as well.
    EXPECT_NE(set.m_ahParameter[i], 0u) << TEXSHADERSET::GetParameterName(i);
  }
  std::vector<uint32_t> samplers = {set.m_hsamp2D_Texture0, set.m_hsamp2D_Texture1};
  samplers.insert(samplers.end(), std::begin(set.m_ahsamp2D_Texture), std::end(set.m_ahsamp2D_Texture));
  samplers.insert(samplers.end(), std::begin(set.m_ahsamp3D_Texture), std::end(set.m_ahsamp3D_Texture));
  samplers.insert(samplers.end(), std::begin(set.m_ahsamp2D_VertexTexture), std::end(set.m_ahsamp2D_VertexTexture));
  // Two single handles, 16 two-dimensional, 16 three-dimensional and 4 vertex textures make 38.
  ASSERT_EQ(samplers.size(), 38u);
  for (uint32_t h : samplers) EXPECT_NE(h, 0u);
  // Elements of one array have consecutive handles.
  EXPECT_EQ(set.m_hsamp2D_Texture0, set.m_ahsamp2D_Texture[0]);
  // The two single handles are not separate samplers: they name the first two elements of the 2D
  // array.
  EXPECT_EQ(set.m_hsamp2D_Texture1, set.m_ahsamp2D_Texture[0] + 1);
  EXPECT_EQ(set.m_ahsamp3D_Texture[15], set.m_ahsamp3D_Texture[0] + 15);
  EXPECT_EQ(set.m_pEffect->GetParameterByName(0, "m44_ModelViewProject") != 0, true);
}

// Pins the gaps in the tables as well as their contents. Code that walks up the tap counts until
// it meets a non-zero cell depends on where the zeros are.
TEST_F(ShaderSetTest, TheTablesKeepTheWalkRulesOfThePack) {
  ASSERT_EQ(set.CreateEffect(kit), S_OK);
  // MadT1 with _ALPHA_RGB: the 11- and 12-tap cells are empty, so a walk lands on 16.
  EXPECT_EQ(set.GetHandle_tech_MadT1_Sn(11, 21), 0u);
  EXPECT_EQ(set.GetHandle_tech_MadT1_Sn(12, 21), 0u);
  EXPECT_NE(set.GetHandle_tech_MadT1_Sn(16, 21), 0u);
  // The accessor takes the tap count itself, starting at 1, and the pair column starting at 0; 21
  // is _ALPHA_RGB.
  EXPECT_EQ(set.GetHandle_tech_MadT1_Sn(16, 21), set.m_pEffect->GetTechniqueByName("tech_MadT1_S16_ALPHA_RGB"));
  // Accessors read 0 outside their tables.
  EXPECT_EQ(set.GetHandle_tech_MadT1_Sn(0, 0), 0u);
  EXPECT_EQ(set.GetHandle_tech_MadT1_Sn(33, 0), 0u);
  EXPECT_EQ(set.GetHandle_tech_MadT1_Sn(1, 22), 0u);
  EXPECT_EQ(set.GetHandle_tech_MadT1_Sn(1, -1), 0u);
  EXPECT_EQ(set.GetHandle_tech_TexCoordMadT1_Sn(5), 0u);
  // Tone map: both vignette bits hold the simulated form's handles; 0x0C and 0x08 are empty.
  for (int k = 0; k < 16; ++k) {
    EXPECT_NE(set.tech_TonemapHDR[0x1A][k], 0u) << k;
    // 0x1E is 0x1A with bit 2 added, and the added bit must make no difference.
    EXPECT_EQ(set.tech_TonemapHDR[0x1E][k], set.tech_TonemapHDR[0x1A][k]) << k;
    EXPECT_EQ(set.tech_TonemapHDR[0x0C][k], 0u) << k;
    EXPECT_EQ(set.tech_TonemapHDR[0x08][k], 0u) << k;
  }
  // Curves 1 and 14 share one name.
  for (int word = 0; word < 128; ++word) EXPECT_EQ(set.tech_TonemapHDR[word][1], set.tech_TonemapHDR[word][14]);
  // Constant colour by target count.
  EXPECT_EQ(set.tech_ConstantColorOn[0], set.m_pEffect->GetTechniqueByName("tech_ConstantColor"));
  EXPECT_NE(set.tech_ConstantColorOn[0], 0u);
  // The targets in between have no technique: one and four are available, two and three are not. A
  // caller can't take a larger count as proof of a smaller one.
  EXPECT_EQ(set.tech_ConstantColorOn[1], 0u);
  EXPECT_EQ(set.tech_ConstantColorOn[2], 0u);
  EXPECT_EQ(set.tech_ConstantColorOn[3], set.m_pEffect->GetTechniqueByName("tech_ConstantColorO4"));
  EXPECT_NE(set.tech_ConstantColorOn[3], 0u);
}

TEST_F(ShaderSetTest, ASecondCreateEffectChangesNothing) {
  ASSERT_EQ(set.CreateEffect(kit), S_OK);
  std::vector<uint8_t> before(sizeof(TEXSHADERSET));
  // Takes a byte image of the whole object, so a later change to a handle or pointer stored in it
  // shows up, not just a change to the few that a test would name.
  std::memcpy(before.data(), static_cast<const void*>(&set), before.size());
  // The reference count lives in the effect, outside the byte image, so it is compared separately.
  const int32_t references = set.m_pEffect->GetRefCount();
  EXPECT_EQ(set.CreateEffect(kit), S_OK);
  EXPECT_EQ(std::memcmp(before.data(), static_cast<const void*>(&set), before.size()), 0);
  EXPECT_EQ(set.m_pEffect->GetRefCount(), references);
}

TEST_F(ShaderSetTest, CreateEffectWithoutADeviceFailsAndTouchesNoHandle) {
  // A made-up handle that must survive: a failed creation has to return before it fills the
  // tables.
  set.tech_MadT1_Sn[0][0] = 77;
  const HRESULT hr = set.CreateEffect(nullptr);
  EXPECT_LT(hr, 0);
  EXPECT_EQ(set.m_pEffect, nullptr);
  EXPECT_EQ(set.tech_MadT1_Sn[0][0], 77u);
  EXPECT_NE(Win32Testing::GetDebugOutput().find("TEXSHADERSET::CreateEffect(): IGPUEffect::CreateEffectFromFile() failed"),
            std::string::npos);
}

// An effect that refuses the validation of chosen techniques and records the parameter names
// looked up.
class RefusingEffect : public PPFX::IGPUEffect {
 public:
  explicit RefusingEffect(PPFX::IGPUDevice* device) : IGPUEffect(device) {}
  // Refuses the handles in m_refused and leaves the rest to the base class. The list is read at
  // each call, so a test can fill it after the effect is built.
  HRESULT IsValidTechnique(uint32_t technique) override {
    for (uint32_t refused : m_refused) {
      if (refused == technique) return E_FAIL;
    }
    return IGPUEffect::IsValidTechnique(technique);
  }
  // Notes the name before passing the call on, so names that are not found are recorded too, in
  // the order they were asked for.
  uint32_t GetParameterByName(uint32_t parent, const char* name) override {
    m_parameterNames.push_back(name);
    return IGPUEffect::GetParameterByName(parent, name);
  }
  std::vector<uint32_t> m_refused;
  std::vector<std::string> m_parameterNames;
};

// Builds the effect by hand and calls FillHandles directly instead of using CreateEffect, because
// the refusals must be in place before the tables are filled. One technique is refused for each
// way of storing handles, which shows where validation counts and where it does not.
TEST_F(ShaderSetTest, TechniquesFailingValidationLeaveZeroWhereTheBuildersValidate) {
  uint8_t* bytes = PPFX::AllocateBuiltInEffectPack();
  ASSERT_NE(bytes, nullptr);
  PPFX::CTinyEffect* tiny = PPFX::CTinyEffect::CreateFromMemoryNew(bytes, kit->GetD3DDeviceContext(), false,
                                                                   PPFX::GetBuiltInEffectPackSize());
  // The bytes go back before the next assertion, which would leave the test early on failure and
  // skip a later release.
  PPFX::FreeBuiltInEffectPack(bytes);
  ASSERT_NE(tiny, nullptr);
  auto* effect = new (PPFX::s_pMemoryAllocator, __FILE__, __LINE__, "RefusingEffect") RefusingEffect(kit);
  ASSERT_EQ(effect->RegisterTinyEffect(tiny), S_OK);
  tiny->Release();
  const uint32_t mad12 = effect->GetTechniqueByName("tech_MadT1_S12");
  const uint32_t ssao16 = effect->GetTechniqueByName("tech_AlchemySsao_T1_S16");
  const uint32_t tone = effect->GetTechniqueByName("tech_TonemapHDR_Dither_VignetteSim_Exposure_LINEAR");
  const uint32_t colourO4 = effect->GetTechniqueByName("tech_ConstantColorO4");
  const uint32_t corona = effect->GetTechniqueByName("tech_Corona");
  const uint32_t bokeh = effect->GetTechniqueByName("tech_BokehBlur_S7");
  // The names must exist in the pack. Otherwise the zeros expected below would come from a failed
  // lookup and prove nothing about validation.
  for (uint32_t h : {mad12, ssao16, tone, colourO4, corona, bokeh}) ASSERT_NE(h, 0u);
  effect->m_refused = {mad12, ssao16, tone, colourO4, corona, bokeh};
  // The set now owns the effect, and the fixture's TearDown releases it.
  set.m_pEffect = effect;
  set.FillHandles();
  // Builders and numbered lists store 0 for a refused technique ...
  EXPECT_EQ(set.GetHandle_tech_MadT1_Sn(12, 0), 0u);
  // The neighbouring tap count is still filled, so a refusal empties its own cell and does not
  // stop the row builders.
  EXPECT_NE(set.GetHandle_tech_MadT1_Sn(13, 0), 0u);
  // Lists count from 1, so the 16-tap technique is in cell 15.
  EXPECT_EQ(set.tech_AlchemySsao_T1_Sn[15], 0u);
  EXPECT_EQ(set.tech_TonemapHDR[0x1A][0], 0u);
  EXPECT_EQ(set.tech_TonemapHDR[0x1E][0], 0u);  // and the copy finds nothing to copy
  EXPECT_EQ(set.tech_ConstantColorOn[3], 0u);
  // ... single handles and the bokeh block are stored as looked up.
  EXPECT_EQ(set.tech_Corona, corona);
  EXPECT_EQ(set.tech_BokehBlur[0][0], bokeh);
  // Sampler names: "[]" takes the index between the brackets.
  const auto& names = effect->m_parameterNames;
  EXPECT_NE(std::find(names.begin(), names.end(), "asamp2D_Texture[15]"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "asamp2D_VertexTexture[3]"), names.end());
  // A name without "[]" gets the index appended.
  effect->m_parameterNames.clear();
  uint32_t out[3] = {9, 9, 9};
  // None of the three made-up names exists, so the call fails, but only after trying each one: the
  // recorded names show that the first miss does not end the loop.
  EXPECT_EQ(set.GetSamplerHandles(out, 3, "afRGBA_Constant"), E_FAIL);
  EXPECT_EQ(effect->m_parameterNames, (std::vector<std::string>{"afRGBA_Constant0", "afRGBA_Constant1", "afRGBA_Constant2"}));
  EXPECT_EQ(set.GetSamplerHandles(out, 3, "asamp2D_Texture[]"), S_OK);
  // Asking for three elements gives the same handles as the set's own longer array has in its
  // first places.
  EXPECT_EQ(out[2], set.m_ahsamp2D_Texture[2]);
}

TEST_F(ShaderSetTest, InitializeDeviceCreatesTheEffectWhenThereIsNoneToKeep) {
  // keepEffect after a creation that never happened (or failed): the effect is made now.
  ASSERT_EQ(set.InitializeDevice(kit, true), S_OK);
  ASSERT_NE(set.m_pEffect, nullptr);
  // The handles must be filled too, not just the effect made.
  EXPECT_NE(set.tech_MadT1_Sn[0][0], 0u);
  float scale[4] = {};
  EXPECT_EQ(set.m_pEffect->GetVector(set.m_ahParameter[0], scale), S_OK);
  // Initialisation leaves the screen scale at x = 1 and y = -1, which turns the downward y of the
  // vertices into the upward y of clip space.
  EXPECT_EQ(scale[0], 1.0f);
  EXPECT_EQ(scale[1], -1.0f);
  // A lost-device cycle keeps the effect; release with null drops it.
  PPFX::IGPUEffect* effect = set.m_pEffect;
  // The argument decides what happens to the effect: with a device it is kept for the next
  // InitializeDevice, with null it is released. The pointer comparison after the second
  // initialisation shows that the same effect came back and not a new one.
  EXPECT_EQ(set.UninitializeDevice(kit), S_OK);
  EXPECT_EQ(set.m_pEffect, effect);
  EXPECT_EQ(set.InitializeDevice(kit, true), S_OK);
  EXPECT_EQ(set.m_pEffect, effect);
  EXPECT_EQ(set.UninitializeDevice(nullptr), S_OK);
  EXPECT_EQ(set.m_pEffect, nullptr);
  EXPECT_NE(set.tech_MadT1_Sn[0][0], 0u);  // handles stay until the next creation
  // Clear is what resets the handles. Until then they keep their old values although the effect is
  // gone, so a non-zero handle does not mean that there is an effect to use it with.
  EXPECT_EQ(set.Clear(), S_OK);
  EXPECT_EQ(set.tech_MadT1_Sn[0][0], 0u);
}

}  // namespace
