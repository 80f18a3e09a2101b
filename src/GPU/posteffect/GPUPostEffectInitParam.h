// The initialisation record of the post-effect kit and the quality presets that fill it. The record
// travels as bytes inside the bridge's command payloads, so its layout is fixed field by field.
#pragma once

#include <cstddef>
#include <cstdint>

namespace PPFX {

struct PFX_INITPARAM {
  int32_t m_nEffectViews = 1;
  int32_t m_eRenderBufferFormat = 0;     // DXGI number; 0: from the scene format or the engine's choice
  int32_t m_eRenderBufferFormatAlt = 0;  // scene entry's format; 0: the work format
  int32_t m_eDepthStencilFormat = 0;     // 0: the bound depth buffer's
  int32_t m_uiRenderWidth = 0;           // 0: the back buffer's
  int32_t m_uiRenderHeight = 0;
  int32_t m_uiSourceWidth = 0;  // 0: the render size
  int32_t m_uiSourceHeight = 0;
  float m_fAspectRatio = 0.0f;  // 0: render width / height
  float m_fAspectRatioReference = 0.0f;
  float m_fAspectRatioWide = 0.0f;
  float m_fAspectRatioTall = 0.0f;
  uint8_t m_bScaleBuffersByAspect = 1;
  int32_t m_eTonemapResampleFilter = -1;
  int32_t m_nMultisampleCount = 1;
  int32_t m_nMultisampleQuality = 0;
  int32_t m_nRenderBuffers = 0;
  int32_t m_nWorkBuffers = 0;
  int32_t m_uiReferenceWidth = 0;
  float m_fGlareBufferScale = 0.0f;  // 0: the glare preset's
  int32_t m_uiGlareBufferWidth = 0;
  int32_t m_nGlareBloomLevels = 0;  // 0: the glare preset's
  int32_t m_eGlareSourceFormat = 0;
  int32_t m_eGlareResultFormat = 0;
  float m_fGlareUpsampleScale = 0.25f;
  int32_t m_uiGlareUpsampleMaxWidth = 0;
  uint8_t m_bGlareGhost = 1;
  uint8_t m_bGlareAfterimage = 1;
  int32_t m_nGlareMaxStarLines = 8;
  float m_fGlareStarSourceBlend = 0.25f;
  int32_t m_eGlareModulatorFormat = 0;
  int32_t m_nLightShafts = 1;
  float m_fDepthOfFieldBufferScale = 0.0f;  // 0: the depth-of-field preset's
  int32_t m_uiDepthOfFieldBufferWidth = 0;
  int32_t m_nApertureFilterLevels = 0;
  int32_t m_eDepthOfFieldEdgeQuality = -1;
  int32_t m_iApertureLevelCombinationPreset = -1;
  int32_t m_aApertureLevelCombination[14] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int32_t m_eDepthOfFieldLevelFormat = 0;
  int32_t m_eApertureFilterMode = -1;
  float m_fBokehShapeParam0 = 0.85f;
  float m_fBokehShapeParam1 = 0.75f;
  float m_fBokehOpticsParam0 = 0.0f;
  float m_fBokehOpticsParam1 = 1.0f;
  float m_fBokehOpticsParam2 = 1.0f;
  int32_t m_uiHighResolutionGatherSize = 0;
  float m_fHighResolutionGatherRatio = 0.0f;
  uint8_t m_bAlternateLevelTextures = 0;
  float m_fVelocityBufferScale = 0.0f;
  int32_t m_uiVelocityBufferWidth = 0;
  int32_t m_eVelocityBufferFormat = 0;
  float m_fAmbientOcclusionBufferScale = 0.0f;
  int32_t m_uiAmbientOcclusionBufferWidth = 0;
  int32_t m_eAmbientOcclusionNormalDepthFormat = 0;
  int32_t m_eAmbientOcclusionResultFormat = 0;
  int32_t m_nMaxHeatShimmerParticles = 256;
  uint8_t m_bAlphaOutputEnable = 0;  // Initialize sets it from m_eAlphaOutput
  int32_t m_eAlphaOutput = 0;
};

static_assert(sizeof(PFX_INITPARAM) == 280, "the record's size is part of the command format");
#define PFX_INITPARAM_AT(field, offset) \
  static_assert(offsetof(PFX_INITPARAM, field) == (offset), #field " moved")
PFX_INITPARAM_AT(m_nEffectViews, 0);
PFX_INITPARAM_AT(m_eRenderBufferFormat, 4);
PFX_INITPARAM_AT(m_eRenderBufferFormatAlt, 8);
PFX_INITPARAM_AT(m_eDepthStencilFormat, 12);
PFX_INITPARAM_AT(m_uiRenderWidth, 16);
PFX_INITPARAM_AT(m_uiRenderHeight, 20);
PFX_INITPARAM_AT(m_uiSourceWidth, 24);
PFX_INITPARAM_AT(m_uiSourceHeight, 28);
PFX_INITPARAM_AT(m_fAspectRatio, 32);
PFX_INITPARAM_AT(m_fAspectRatioReference, 36);
PFX_INITPARAM_AT(m_fAspectRatioWide, 40);
PFX_INITPARAM_AT(m_fAspectRatioTall, 44);
PFX_INITPARAM_AT(m_bScaleBuffersByAspect, 48);
PFX_INITPARAM_AT(m_eTonemapResampleFilter, 52);
PFX_INITPARAM_AT(m_nMultisampleCount, 56);
PFX_INITPARAM_AT(m_nMultisampleQuality, 60);
PFX_INITPARAM_AT(m_nRenderBuffers, 64);
PFX_INITPARAM_AT(m_nWorkBuffers, 68);
PFX_INITPARAM_AT(m_uiReferenceWidth, 72);
PFX_INITPARAM_AT(m_fGlareBufferScale, 76);
PFX_INITPARAM_AT(m_uiGlareBufferWidth, 80);
PFX_INITPARAM_AT(m_nGlareBloomLevels, 84);
PFX_INITPARAM_AT(m_eGlareSourceFormat, 88);
PFX_INITPARAM_AT(m_eGlareResultFormat, 92);
PFX_INITPARAM_AT(m_fGlareUpsampleScale, 96);
PFX_INITPARAM_AT(m_uiGlareUpsampleMaxWidth, 100);
PFX_INITPARAM_AT(m_bGlareGhost, 104);
PFX_INITPARAM_AT(m_bGlareAfterimage, 105);
PFX_INITPARAM_AT(m_nGlareMaxStarLines, 108);
PFX_INITPARAM_AT(m_fGlareStarSourceBlend, 112);
PFX_INITPARAM_AT(m_eGlareModulatorFormat, 116);
PFX_INITPARAM_AT(m_nLightShafts, 120);
PFX_INITPARAM_AT(m_fDepthOfFieldBufferScale, 124);
PFX_INITPARAM_AT(m_uiDepthOfFieldBufferWidth, 128);
PFX_INITPARAM_AT(m_nApertureFilterLevels, 132);
PFX_INITPARAM_AT(m_eDepthOfFieldEdgeQuality, 136);
PFX_INITPARAM_AT(m_iApertureLevelCombinationPreset, 140);
PFX_INITPARAM_AT(m_aApertureLevelCombination, 144);
PFX_INITPARAM_AT(m_eDepthOfFieldLevelFormat, 200);
PFX_INITPARAM_AT(m_eApertureFilterMode, 204);
PFX_INITPARAM_AT(m_fBokehShapeParam0, 208);
PFX_INITPARAM_AT(m_fBokehShapeParam1, 212);
PFX_INITPARAM_AT(m_fBokehOpticsParam0, 216);
PFX_INITPARAM_AT(m_fBokehOpticsParam1, 220);
PFX_INITPARAM_AT(m_fBokehOpticsParam2, 224);
PFX_INITPARAM_AT(m_uiHighResolutionGatherSize, 228);
PFX_INITPARAM_AT(m_fHighResolutionGatherRatio, 232);
PFX_INITPARAM_AT(m_bAlternateLevelTextures, 236);
PFX_INITPARAM_AT(m_fVelocityBufferScale, 240);
PFX_INITPARAM_AT(m_uiVelocityBufferWidth, 244);
PFX_INITPARAM_AT(m_eVelocityBufferFormat, 248);
PFX_INITPARAM_AT(m_fAmbientOcclusionBufferScale, 252);
PFX_INITPARAM_AT(m_uiAmbientOcclusionBufferWidth, 256);
PFX_INITPARAM_AT(m_eAmbientOcclusionNormalDepthFormat, 260);
PFX_INITPARAM_AT(m_eAmbientOcclusionResultFormat, 264);
PFX_INITPARAM_AT(m_nMaxHeatShimmerParticles, 268);
PFX_INITPARAM_AT(m_bAlphaOutputEnable, 272);
PFX_INITPARAM_AT(m_eAlphaOutput, 276);
#undef PFX_INITPARAM_AT

// ---- Quality presets ----
// A glare quality picks the glare base scale and bloom levels; a depth-of-field quality picks the
// depth-of-field base scale, filter settings and a level-combination row.
struct PfxGlarePreset {
  float m_fGlareBufferScale;
  int32_t m_nGlareBloomLevels;
};
struct PfxDepthOfFieldPreset {
  float m_fDepthOfFieldBufferScale;
  int32_t m_nApertureFilterLevels;
  int32_t m_eDepthOfFieldEdgeQuality;
  int32_t m_eApertureFilterMode;
  int32_t m_iApertureLevelCombinationPreset;
  int32_t m_uiHighResolutionGatherSize;
  float m_fHighResolutionGatherRatio;
};

constexpr int32_t PFX_GLARE_QUALITY_MAX = 7;
constexpr int32_t PFX_DEPTHOFFIELD_QUALITY_MAX = 19;
constexpr int32_t PFX_APERTURE_LEVEL_COMBINATION_MAX = 9;
// The most views (PFX_INITPARAM::m_nEffectViews) an engine is made for: each view has records and
// adaptation textures of its own, and a count far past any screen count would only ask the
// allocator for a block it cannot hold.
constexpr int32_t PFX_EFFECT_VIEWS_MAX = 1024;

extern const PfxGlarePreset g_aGlareQualityPresets[PFX_GLARE_QUALITY_MAX + 1];
extern const PfxDepthOfFieldPreset g_aDepthOfFieldQualityPresets[PFX_DEPTHOFFIELD_QUALITY_MAX + 1];
extern const int32_t g_aApertureLevelCombinationPresets[PFX_APERTURE_LEVEL_COMBINATION_MAX + 1][14];

// Rows by quality, an index above the table taken as its last row; a negative index as row 0.
const PfxGlarePreset& GetGlareQualityPreset(int32_t glareQuality);
const PfxDepthOfFieldPreset& GetDepthOfFieldQualityPreset(int32_t depthOfFieldQuality);
const int32_t* GetApertureLevelCombinationPreset(int32_t row);

int32_t GetGlareQualityMax();
int32_t GetDepthOfFieldQualityMax();
int32_t GetApertureLevelCombinationMax();

// Writes the preset rows the three indices select into the record (a negative index selects
// nothing; a negative combination takes the depth-of-field row's). Null gives null.
PFX_INITPARAM* ApplyQualityPresets(PFX_INITPARAM* param, int32_t glareQuality, int32_t depthOfFieldQuality,
                                   int32_t levelCombination);

}  // namespace PPFX
