/*
 * Turns small quality indices into concrete post-effect settings. Constant tables hold the preset
 * rows, the getters clamp an index into its table, and ApplyQualityPresets copies the selected
 * rows into the caller's record. A depth-of-field row also names a row of the combination table,
 * so one quality index can fill both its own fields and the level-combination array. The tables
 * are constant and no other state is kept, so the result depends only on the arguments and on what
 * the record already held.
 */
#include "GPUPostEffectInitParam.h"

#include <algorithm>
#include <cstring>

namespace PPFX {

const PfxGlarePreset g_aGlareQualityPresets[PFX_GLARE_QUALITY_MAX + 1] = {
    {0.125f, 2}, {0.15f, 3}, {0.2f, 4}, {0.25f, 5}, {0.375f, 6}, {0.5f, 7}, {0.75f, 8}, {1.0f, 9},
};

// The buffer scale does not rise steadily with the index: row 10 has 1.0 with filter mode 0, while
// row 11 drops to 0.5 with mode 6. The fifth column is a row index into the combination table.
const PfxDepthOfFieldPreset g_aDepthOfFieldQualityPresets[PFX_DEPTHOFFIELD_QUALITY_MAX + 1] = {
    {0.25f, 1, 1, 1, 1, 128, 0.125f},  {0.25f, 2, 1, 1, 3, 160, 0.125f}, {0.375f, 2, 2, 0, 3, 160, 0.125f},
    {0.5f, 3, 2, 0, 2, 160, 0.125f},   {0.5f, 3, 2, 0, 3, 320, 0.25f},   {0.5f, 3, 3, 0, 2, 320, 0.25f},
    {0.5f, 3, 3, 0, 3, 320, 0.25f},    {0.5f, 4, 3, 0, 4, 320, 0.25f},   {0.5f, 5, 3, 0, 4, 320, 0.4f},
    {0.75f, 6, 4, 0, 4, 384, 0.4f},    {1.0f, 7, 4, 0, 4, 384, 0.4f},    {0.5f, 7, 4, 6, 5, 384, 0.4f},
    {0.5f, 7, 4, 7, 5, 384, 0.4f},     {0.5f, 7, 4, 5, 5, 384, 0.4f},    {0.75f, 7, 4, 6, 5, 384, 0.4f},
    {0.75f, 7, 4, 7, 5, 384, 0.4f},    {0.75f, 7, 4, 5, 5, 384, 0.5f},   {1.0f, 7, 4, 6, 5, 384, 0.5f},
    {1.0f, 7, 4, 7, 5, 384, 0.5f},     {1.0f, 7, 4, 5, 5, 384, 0.5f},
};

// -1 fills the tail of a row that uses fewer than 14 entries.
const int32_t g_aApertureLevelCombinationPresets[PFX_APERTURE_LEVEL_COMBINATION_MAX + 1][14] = {
    {0, 0, 1, 1, 2, 1, 2, 2, -1, -1, -1, -1, -1, -1}, {0, 0, 1, 1, 1, 2, 2, 2, -1, -1, -1, -1, -1, -1},
    {0, 0, 0, 1, 1, 1, 1, 2, -1, -1, -1, -1, -1, -1}, {0, 0, 0, 2, 1, 2, 2, 2, -1, -1, -1, -1, -1, -1},
    {0, 0, 0, 1, 0, 2, 1, 2, -1, -1, -1, -1, -1, -1}, {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 2, 3, 3},
    {0, 0, 0, 1, 0, 2, 1, 2, 2, 2, 3, 2, 3, 3},       {0, 0, 0, 1, 0, 2, 1, 2, 2, 2, 2, 3, -1, -1},
    {0, 0, 0, 1, 0, 2, 1, 2, 1, 3, -1, -1, -1, -1},   {0, 0, 0, 1, 0, 2, 0, 3, -1, -1, -1, -1, -1, -1},
};

const PfxGlarePreset& GetGlareQualityPreset(int32_t glareQuality) {
  return g_aGlareQualityPresets[std::clamp(glareQuality, 0, PFX_GLARE_QUALITY_MAX)];
}

const PfxDepthOfFieldPreset& GetDepthOfFieldQualityPreset(int32_t depthOfFieldQuality) {
  return g_aDepthOfFieldQualityPresets[std::clamp(depthOfFieldQuality, 0, PFX_DEPTHOFFIELD_QUALITY_MAX)];
}

const int32_t* GetApertureLevelCombinationPreset(int32_t row) {
  return g_aApertureLevelCombinationPresets[std::clamp(row, 0, PFX_APERTURE_LEVEL_COMBINATION_MAX)];
}

int32_t GetGlareQualityMax() { return PFX_GLARE_QUALITY_MAX; }
int32_t GetDepthOfFieldQualityMax() { return PFX_DEPTHOFFIELD_QUALITY_MAX; }
int32_t GetApertureLevelCombinationMax() { return PFX_APERTURE_LEVEL_COMBINATION_MAX; }

PFX_INITPARAM* ApplyQualityPresets(PFX_INITPARAM* param, int32_t glareQuality, int32_t depthOfFieldQuality,
                                   int32_t levelCombination) {
  if (param == nullptr) return nullptr;
  if (glareQuality >= 0) {
    const PfxGlarePreset& glare = GetGlareQualityPreset(glareQuality);
    param->m_fGlareBufferScale = glare.m_fGlareBufferScale;
    param->m_nGlareBloomLevels = glare.m_nGlareBloomLevels;
  }
  if (depthOfFieldQuality >= 0) {
    const PfxDepthOfFieldPreset& dof = GetDepthOfFieldQualityPreset(depthOfFieldQuality);
    param->m_fDepthOfFieldBufferScale = dof.m_fDepthOfFieldBufferScale;
    param->m_nApertureFilterLevels = dof.m_nApertureFilterLevels;
    param->m_eDepthOfFieldEdgeQuality = dof.m_eDepthOfFieldEdgeQuality;
    param->m_eApertureFilterMode = dof.m_eApertureFilterMode;
    param->m_iApertureLevelCombinationPreset = dof.m_iApertureLevelCombinationPreset;
    param->m_uiHighResolutionGatherSize = dof.m_uiHighResolutionGatherSize;
    param->m_fHighResolutionGatherRatio = dof.m_fHighResolutionGatherRatio;
    // Depth-of-field quality 4 with combination -1 takes row 3 here. With both negative, the
    // combination stays negative and the record's array is left as it was.
    if (levelCombination < 0) levelCombination = dof.m_iApertureLevelCombinationPreset;
  }
  if (levelCombination >= 0) {
    // The byte count comes from the record's array, 14 integers or 56 bytes, so the table's row
    // width and that array must change together.
    std::memcpy(param->m_aApertureLevelCombination, GetApertureLevelCombinationPreset(levelCombination),
                sizeof(param->m_aApertureLevelCombination));
  }
  return param;
}

}  // namespace PPFX
