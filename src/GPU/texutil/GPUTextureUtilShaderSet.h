// The texture utility's shader set: the one effect "TexUtil_D3D11" made from the built-in pack,
// the handles of its samplers and global parameters, a handle for every technique a utility pass
// can run (in tables by tap count, HDR pair, depth cast type, tone-map curve and option bits), and
// the vertex layouts that the drawing primitives make on first use.
//
// Handles are 1-based; 0 means the pack has no such technique or parameter, or the technique failed
// validation, so a pass never validates again. A tap-count or texture-count dimension holds the
// count 1 at index 0; the level-pair indices start at 0.
#pragma once

#include <cstdint>
#include <string_view>

#include <windows.h>

#include "GPUUtil.h"

namespace PPFX {

class IGPUDevice;
class IGPUEffect;
class IGPUInputAttribute;

// Depth cast types: which channels of a depth texture hold the depth, and how.
enum FXDCT : int32_t {
  FXDCT_RVALUE = 0,
  FXDCT_GVALUE = 1,
  FXDCT_BVALUE = 2,
  FXDCT_AVALUE = 3,
  FXDCT_RGBA8 = 4,
  FXDCT_ARGB8 = 5,
  FXDCT_ABGR8 = 6,
  FXDCT_NUM = 7,
};

constexpr uint32_t TEXSHADERSET_PAIRS = 22;
constexpr uint32_t TEXSHADERSET_CURVES = 16;
constexpr uint32_t TEXSHADERSET_TONEMAP_WORDS = 128;
constexpr uint32_t TEXSHADERSET_PARAMETERS = 31;
constexpr uint32_t TEXSHADERSET_INPUT_ATTRIBUTES = 11;
// The tap counts of the bokeh blur columns.
constexpr uint32_t TEXSHADERSET_BOKEH_TAPS[5] = {7, 19, 37, 61, 91};

// The global parameter names of TEXSHADERSET::m_ahParameter, in field order.
inline constexpr const char* kTexShaderSetParameterNames[TEXSHADERSET_PARAMETERS] = {
    "fParam_ScreenSpaceScale",
    "fParam_PerspectiveFactor",
    "fParam_DepthOfFieldConvertDepthFactor",
    "fParam_FocusDistance",
    "fParam_DepthOfFieldFactorScaleOffset",
    "afXY_DepthOfFieldLevelBlendFactor16",
    "fParam_DepthOfFieldLayerMaskThreshold",
    "fParam_DepthOfFieldFactorThreshold",
    "fParam_DepthCastScaleOffset",
    "afUV_TexCoordOffsetV16",
    "afUV_TexCoordOffsetP32",
    "afParam_TexCoordScaler8",
    "afRGBA_Modulate",
    "afRGBA_Offset",
    "fRGBA_Constant",
    "afRGBA_Constant",
    "afUVWQ_TexCoordScaleOffset",
    "vParam_LensDistortion",
    "fParam_VignetteSimulate",
    "fParam_VignettePowerOfCosine",
    "fParam_HDRFormatFactor_LOGRGB",
    "fParam_HDRFormatFactor_RGBALUM",
    "fParam_HDRFormatFactor_REINHARDRGB",
    "fParam_BrightPassRemapFactor",
    "fParam_GammaCorrection",
    "fParam_DitherOffsetScale",
    "fParam_TonemapMaxMappingLuminance",
    "m44_ColorTransformMatrix",
    "m44_PreTonemapColorTransformMatrix",
    "m44_PreTonemapGlareColorTransformMatrix",
    "am44_TransformMatrix",
};

// A parameter's place in TEXSHADERSET::m_ahParameter, from a name written into a pass: the place
// is found when the kit is compiled, and a name that is not in the list does not compile.
struct TEXSHADERSET_PARAMETER {
  consteval TEXSHADERSET_PARAMETER(const char* name) : index(IndexOf(name)) {}
  uint32_t index;

 private:
  static consteval uint32_t IndexOf(const char* name) {
    const std::string_view key(name);
    for (uint32_t i = 0; i < TEXSHADERSET_PARAMETERS; ++i) {
      if (key == kTexShaderSetParameterNames[i]) return i;
    }
    // Reached only for an unknown name, where it ends the compile-time evaluation.
    throw "not a global parameter of the utility effect";
  }
};

// Suffix tables of the name arithmetic, in column order.
const char* GetHDRFormatPairSuffix(uint32_t pair);       // 0..21
const char* GetDepthCastTypeSuffix(uint32_t cast);       // 0..6
const char* GetRangeSuffix(uint32_t range);              // 0..1
const char* GetTonemapCurveSuffix(uint32_t curve);       // 0..15
const char* GetTonemapOptionSuffix(uint32_t bit);        // 0..6
// Null past the table.

using TechRow = uint32_t[TEXSHADERSET_PAIRS];

struct TEXSHADERSET {
  // 1
  IGPUEffect* m_pEffect;
  // 2: samplers
  uint32_t m_hsamp2D_Texture0;
  uint32_t m_hsamp2D_Texture1;
  uint32_t m_ahsamp2D_Texture[16];
  uint32_t m_ahsamp3D_Texture[16];
  uint32_t m_ahsamp2D_VertexTexture[4];
  // 3: global parameters, in the order of GetParameterName
  uint32_t m_ahParameter[TEXSHADERSET_PARAMETERS];
  // 4-8
  TechRow tech_MadT1_Sn[32];
  TechRow tech_MadScalarWeightT1_Sn[32];
  TechRow tech_MadAlphaT1_Sn[32];
  TechRow tech_MadT2_Sn[32];
  TechRow tech_MadAlphaColorT2_R_Sn[16];
  TechRow tech_MadAlphaColorT2_G_Sn[16];
  TechRow tech_MadAlphaColorT2_B_Sn[16];
  TechRow tech_MadAlphaColorT2_A_Sn[16];
  // 9
  uint32_t tech_Alpha_R, tech_Alpha_G, tech_Alpha_B, tech_Alpha_A;
  // 10-13
  TechRow tech_TexCoordOffsetMadTn[16];
  TechRow tech_MadTn[16];
  TechRow tech_MadLumGammaTn[16];
  TechRow tech_MadOffsetTn[16];
  TechRow tech_MadOffsetVignetteTn[16];
  TechRow tech_MadOffsetVignetteSimulateTn[16];
  TechRow tech_MaxColorTn[16];
  TechRow tech_MaxColorLumGammaTn[16];
  TechRow tech_MadColorGradingLutT1_Sn[7];
  // 14: [threshold type][vignette mode][pair]
  TechRow tech_BrightPassT1_Sn[3][3];
  // 15
  uint32_t tech_LightShaftMask, tech_LightShaftMask_SM3, tech_Corona;
  // 16
  TechRow tech_GlareGhost_PointSymmetryT4_S8_TrimT1_S8;
  TechRow tech_GlareGhost_PointSymmetryDistScaleT4_S8_TrimT1_S8;
  TechRow tech_GlareGhost_PointSymmetryT3_S8;
  // 17
  uint32_t tech_ValidatePixel, tech_ValidatePixelEx, tech_MedianFilter_Separablex3x3;
  // 18: [depth channel R, G, B, A, RGBA8][normal mode NormGen, NormRGB, NormGenMan]
  uint32_t tech_GenerateNormalDepth[5][3];
  // 19
  uint32_t m_auiReservedSsao0[6];
  uint32_t tech_AlchemySsao_T1_Sn[64];
  uint32_t tech_CrossBilateralForSsao_Sn[8];
  uint32_t tech_CrossBilateralForSsao_MC_Sn[8];
  uint32_t m_auiReservedSsao1[8];
  uint32_t tech_CrossBilateralForSsao_MC_R_Sn[8];
  uint32_t tech_CrossBilateralForSsao_MC_G_Sn[8];
  uint32_t tech_CrossBilateralForSsao_MC_B_Sn[8];
  uint32_t tech_CrossBilateralForSsao_MC_A_Sn[8];
  uint32_t tech_CrossBilateralForSsao_MC_RGB_Sn[8];
  // 20
  uint32_t tech_TemporalAntialias[7];
  uint32_t m_auiReservedTemporalAntialias[2];
  uint32_t tech_TemporalAntialias_Tonemap[7];
  // 21
  uint32_t m_auiReservedCompositeBlurredLevels[2];
  TechRow tech_DepthOfField_CompositeBlurredLevels_Tn[8];
  TechRow tech_DepthOfField_CompositeBlurredLevels_USNORM_Tn[8];
  TechRow tech_DepthOfField_CompositeBlurredLevelsFrontBlur_Tn[8];
  TechRow tech_DepthOfField_CompositeBlurredLevelsFrontBlur_USNORM_Tn[8];
  // 22
  TechRow tech_DepthOfField_CompositeBlurLevelsFrontBlur_TSn_n[8][8];
  TechRow tech_DepthOfField_CompositeBlurLevelsFrontBlur_USNORM_TSn_n[8][8];
  TechRow tech_DepthOfField_CompositeMaskedBlurLevels_TSn_n[8][8];
  TechRow tech_DepthOfField_CompositeMaskedBlurLevels_USNORM_TSn_n[8][8];
  // 23
  TechRow tech_DepthOfField_BackgroundLayerMaskT1_Sn[25];
  TechRow tech_DepthOfField_BackgroundLayerMaskT1_USNORM_Sn[25];
  TechRow tech_DepthOfField_ForegroundLayerMaskT1_Sn[25];
  TechRow tech_DepthOfField_ForegroundLayerMaskT1_USNORM_Sn[25];
  // 24: [mask][layer: background, foreground][density: normal, dense][range][taps]
  uint32_t tech_DepthOfField_LayerMaskMakeColorT1_Sn[2][2][2][2][33];
  // 25: [cast][range]
  uint32_t tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCast[FXDCT_NUM][2];
  // 26: [taps][range][cast][pair]
  TechRow tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastT1_Sn[16][2][FXDCT_NUM];
  // 27
  uint32_t tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastLut[FXDCT_NUM][2];
  TechRow tech_DepthOfField_BlurFactorAlphaFromDepthTextureTypeCastLutT1_Sn[16][2][FXDCT_NUM];
  // 28
  uint32_t tech_DepthOfField_NormalizeBackgroundBlurFactor;
  uint32_t tech_DepthOfField_NormalizeBackgroundBlurFactor_USNORM;
  uint32_t tech_DepthOfField_FrontBlurBlendFactor;
  uint32_t tech_DepthOfField_FrontBlurBlendFactorDilation;
  uint32_t tech_DepthOfField_FrontBlurBlendFactorMask;
  uint32_t tech_DepthOfField_FrontBlurBlendFactorDilationMask;
  // 29
  TechRow tech_MadCocT2_Sn[25];
  // 30: indexed Rad x 4 + Eclipse x 2 + SeparateXY; the Lerp forms Eclipse x 2 + SeparateXY
  uint32_t tech_ScatterCoc[8];
  uint32_t tech_ScatterCocLevel[8];
  uint32_t tech_ScatterCocLevelClamp[8];
  uint32_t tech_ScatterCocLevel_Lerp[4];
  uint32_t tech_ScatterCocLevelClamp_Lerp[4];
  // 31: indexed Blur x 4 + Rad x 2 + Eclipse
  uint32_t tech_DepthOfField_CompositeScatteredLevels[8];
  // 32: [kind x 8 + Rad x 4 + Eclipse x 2 + SeparateXY][tap column of TEXSHADERSET_BOKEH_TAPS]
  uint32_t tech_BokehBlur[40][5];
  // 33
  uint32_t tech_GradientMaskT1_S4, tech_DilateScatteredColorT1_S37;
  // 34
  uint32_t tech_DepthEncode[FXDCT_NUM];
  // 35: R, G, B, A, then the USNORM forms
  uint32_t tech_DepthFromDofFactor[8];
  // 36
  uint32_t tech_LensDistortion, tech_LensDistortionConv, tech_LensDistortionFalloff, tech_LensDistortion_Noise,
      tech_LensDistortionConv_Noise, tech_LensDistortion_Noise_Additive, tech_LensDistortionConv_Noise_Additive,
      tech_ImageSensorNoise, tech_ImageSensorNoise_Additive;
  // 37
  uint32_t tech_LateralChromaticAberration_Sn[8];
  uint32_t tech_ChromaticAberrationWithMask_Sn[8];
  uint32_t tech_ChromaticAberrationWithMask_Noise_Sn[8];
  // 38
  uint32_t tech_TransformMadT1_Sn[8];
  uint32_t tech_TexCoordMadT1_Sn[4];
  // 39
  uint32_t tech_Feedback, tech_Feedback_Matrix, tech_Feedback_Blend, tech_Feedback_Blend_Matrix;
  // 40
  TechRow tech_MotionBlurCameraRotatePerspectiveT1_Sn[8];
  TechRow tech_MotionBlurCameraRotatePerspectiveFalloffT1_Sn[8];
  TechRow tech_MotionBlurCameraRotatePerspective_SM3_T1_Sn[8];
  TechRow tech_MotionBlurCameraRotatePerspectiveFalloff_SM3_T1_Sn[8];
  TechRow tech_MotionBlurCameraRotatePerspectiveFalloffBiLinearT1_Sn[8];
  TechRow tech_MotionBlurCameraRotatePerspectiveFalloffBiLinear_SM3_T1_Sn[8];
  // 41: [kind: none, Falloff, Overwrite, OverwriteFalloff][channel R, G, B, A, RGBA8, two reserved]
  uint32_t tech_MotionBlurMakeCameraVelocity[4][7];
  // 42: [clamp][SM3][kind: none, Dir, DirDepth][innerscreen][taps]
  TechRow tech_MotionBlurVelocityT2_Sn[2][2][3][2][8];
  // 43: [option word][curve]
  uint32_t tech_TonemapHDR[TEXSHADERSET_TONEMAP_WORDS][TEXSHADERSET_CURVES];
  // 44
  uint32_t tech_UpdateWaterHeight, tech_GenerateNormalMap, tech_ConstantColor;
  // 45: by target count 1..4
  uint32_t tech_ConstantColorOn[4];
  // 46
  uint32_t tech_AnalyzeIntensity, tech_AnalyzeIntensityTest;
  // 47
  uint32_t tech_Fxaa2, tech_Fxaa2_Falloff, tech_Fxaa2_Tonemap, tech_Fxaa2_Tonemap_Falloff;
  uint32_t m_uiReservedFxaa2;
  // 48: R, G, B, A, RGB
  uint32_t tech_ColorModulateByChannel[5];
  uint32_t m_auiReservedColorModulate[5];
  // 49: [colour-mask channel][alpha-mask channel: none, R, G, B, A]
  uint32_t tech_CompositeColorAndAlphaEffectsMask[4][5];
  // 50
  uint32_t tech_RenderSceneRect, tech_RenderSceneRect_OutReinhard, tech_RenderSceneRect_InLinearDepth,
      tech_RenderSceneRect_InLinearDepth_OutReinhard;
  // 51
  uint32_t tech_HeatShimmerParticle_Sn[4];
  uint32_t tech_HeatShimmerParticle_SM3_Sn[4];
  uint32_t tech_HeatShimmerParticle_BlendAlpha_Sn[4];
  uint32_t tech_HeatShimmerParticle_SM3_BlendAlpha_Sn[4];
  // 52
  uint32_t tech_OptoElectronicTransfer_PQ, tech_OptoElectronicTransfer_HLG, tech_OptoElectronicTransfer_CLAMP;
  // 53: in the order of the creators below
  IGPUInputAttribute* m_apInputAttribute[TEXSHADERSET_INPUT_ATTRIBUTES];

  // The global parameter names of m_ahParameter, in field order; null past the table.
  static const char* GetParameterName(uint32_t index);
  // The index of a global parameter name in that order (the first of equal names), or -1.
  static int32_t FindParameterIndex(const char* name);

  // Creates the utility effect from a copy of the built-in pack and fills every handle; 0 at once
  // when the effect exists.
  HRESULT CreateEffect(IGPUDevice* device);
  // Looks up every parameter and technique handle on m_pEffect (steps after the effect exists).
  void FillHandles();
  HRESULT InitializeDevice(IGPUDevice* device, bool keepEffect);
  HRESULT UninitializeDevice(IGPUDevice* device);
  // Nulls the effect and zeroes every handle and input-attribute pointer, releasing nothing.
  HRESULT Clear();
  HRESULT Reserved() { return 0; }

  // Table builders; "base" is the name without its last character.
  HRESULT BuildTechniqueRow_HDRFormatPairs(uint32_t (&out)[TEXSHADERSET_PAIRS], const char* name);
  HRESULT BuildTechniqueTable_HDRFormatPairs(TechRow* out, const char* name, uint32_t count);
  HRESULT BuildTechniqueTable_LevelPairs(TechRow (*out)[8], const char* name);
  HRESULT BuildTechniqueRow_DepthCastTypes(TechRow* out, const char* name);
  HRESULT BuildTechniqueRow_RangeDepthCastTypes(TechRow (*out)[FXDCT_NUM], const char* name);
  HRESULT BuildTechniqueTable_RangeDepthCastTypes(TechRow (*out)[2][FXDCT_NUM], const char* name, uint32_t count);
  HRESULT BuildTechniqueRow_TonemapCurves(uint32_t (&out)[TEXSHADERSET_CURVES], const char* name);
  HRESULT BuildTechniqueTable_TonemapOptions(uint32_t (*out)[TEXSHADERSET_CURVES], const char* name);
  HRESULT BuildTechniqueList(uint32_t* out, const char* name, uint32_t count);
  HRESULT GetSamplerHandles(uint32_t* out, uint32_t count, const char* name);

  // Input attributes: E_FAIL without an effect, or when the current technique has no vertex
  // program blob; 1 when the attribute exists; else IGPUDevice::CreateInputAttribute's result.
  HRESULT CreateInputAttribute(const GPUINPUTELEMENT* elements, uint32_t count, IGPUInputAttribute** slot);
  HRESULT CreateInputAttribute_2D();
  HRESULT CreateInputAttribute_2D_Tex2D1();
  HRESULT CreateInputAttribute_2D_Tex2D2();
  HRESULT CreateInputAttribute_2D_Tex2D3();
  HRESULT CreateInputAttribute_2D_Tex2D4();
  HRESULT CreateInputAttribute_2D_Tex2D5();
  HRESULT CreateInputAttribute_2D_UByte4();
  HRESULT CreateInputAttribute_PointR16G16();
  HRESULT CreateInputAttribute_PointR16G16_TexR16G16();
  HRESULT CreateInputAttribute_PointR16G16_UByte4();
  HRESULT CreateInputAttribute_HeatShimmerParticle();
  // The element list and count of attribute i (0..10).
  static const GPUINPUTELEMENT* GetInputAttributeElements(uint32_t index, uint32_t* count);

  // Table reads by the passes: the stored handle, 0 outside the table.
  uint32_t GetHandle_tech_MadT1_Sn(int32_t n, int32_t pair) const;
  uint32_t GetHandle_tech_MadScalarWeightT1_Sn(int32_t n, int32_t pair) const;
  uint32_t GetHandle_tech_MadAlphaT1_Sn(int32_t n, int32_t pair) const;
  uint32_t GetHandle_tech_MadT2_Sn(int32_t n, int32_t pair) const;
  uint32_t GetHandle_tech_MadAlphaColorT2_Sn(int32_t channel, int32_t n, int32_t pair) const;
  uint32_t GetHandle_tech_TexCoordOffsetMadTn(int32_t n, int32_t pair) const;
  uint32_t GetHandle_tech_MadTn(int32_t n, int32_t pair) const;
  uint32_t GetHandle_tech_MadLumGammaTn(int32_t n, int32_t pair) const;
  uint32_t GetHandle_tech_MadOffsetTn(int32_t n, int32_t pair) const;
  uint32_t GetHandle_tech_MadOffsetVignetteTn(int32_t n, int32_t pair) const;
  uint32_t GetHandle_tech_MadOffsetVignetteSimulateTn(int32_t n, int32_t pair) const;
  uint32_t GetHandle_tech_MaxColorTn(int32_t n, int32_t pair) const;
  uint32_t GetHandle_tech_MaxColorLumGammaTn(int32_t n, int32_t pair) const;
  uint32_t GetHandle_tech_MadColorGradingLutT1_Sn(int32_t n, int32_t pair) const;
  uint32_t GetHandle_tech_MadCocT2_Sn(int32_t n, int32_t pair) const;
  uint32_t GetHandle_tech_TexCoordMadT1_Sn(int32_t n) const;
  uint32_t GetHandle_tech_DepthOfField_LayerMaskT1_Sn(bool background, bool usnorm, int32_t n, int32_t pair) const;
};

}  // namespace PPFX
