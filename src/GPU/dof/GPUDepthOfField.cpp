// The depth-of-field object's creation record, the rules that size one aperture-filter level, and
// the object's settings. The lens model itself is in GPUDepthOfFieldLens.cpp.
#include "GPUDepthOfField.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include <d3d11.h>

#include "GPUMathKernels.h"
#include "GPUPostEffect.h"
#include "GPUTextureUtil.h"
#include "ppfxCheckedConversion.h"

namespace PPFX {

// Sizes one aperture-filter level and keeps the depth-of-field object's creation record and
// settings. A level's shape and aperture level pick a tap count from the table;
// SetApertureFilterLevelRadii turns it into radii and stores it in the level.
// SetApertureFilterLevelPasses reads that stored count, so it has to run second. Creation records
// start from one set of defaults, are checked without being changed by ValidateInitParam, and have
// forced and zero fields filled in by NormalizeInitParam. The setters refuse bad input before they
// store anything.
int32_t g_nDiscTapCount = static_cast<int32_t>(GPUMath_BuildHexRingSamplePattern(5, nullptr, 1.0f));

namespace {

// Taps by shape (row) and aperture level (column); the scatter row holds lookup levels.
constexpr int32_t kTapTable[EAPERTUREFM_COUNT][5] = {
    {3, 5, 9, 17, -1}, {2, 3, 5, 9, -1}, {3, 5, 9, 15, -1}, {1, 2, 3, 4, -1},
    {3, 5, 9, 17, -1}, {0, 1, 2, 3, 4},  {3, 5, 9, -1, -1}, {3, 5, 9, -1, -1},
};

// Each lookup level doubles the radius of the one before. The scatter row's fifth column holds
// level 4, which GetScatterApertureRadius reads as the last entry, 25.2.
constexpr float kScatterRadius[4] = {3.15f, 6.3f, 12.6f, 25.2f};

// -1 is not a pair, so a caller that takes -1 as "default" must replace or exempt it before this
// test.
bool IsPair(int32_t value) { return value >= 0 && value < HDRFMTPAIR_NUM; }

}  // namespace

DOF_INITPARAM* InitializeDepthOfFieldInitParam(DOF_INITPARAM* param) {
  if (param == nullptr) return nullptr;
  // Cleared bytewise so that two default records compare equal, padding included.
  std::memset(param, 0, sizeof(*param));
  // A negative preset makes ValidateInitParam read the custom list, whose entries all start as
  // terminators. A gather record therefore fails validation until a preset or a first entry is
  // set; the base size and level count, left at 0, must be filled in too.
  param->m_iApertureLevelCombinationPreset = -1;
  for (DOF_APERTURELEVELCOMBINATION& entry : param->m_aApertureLevelCombination) entry = {-1, -1};
  param->m_iDepthPrecisionBits = -1;
  param->m_uiHighResolutionGatherSize = 160;
  param->m_fHighResolutionGatherRatio = 0.125f;
  param->m_uiFrameBufferLevelReduction = 2;
  param->m_iScatterQuality = 2;
  param->m_fBokehShapeParam0 = 0.75f;
  param->m_fBokehShapeParam1 = 0.75f;
  param->m_bScatterOption = 1;
  param->m_fBokehOpticsParam1 = 1.0f;
  param->m_fBokehOpticsParam2 = 1.0f;
  return param;
}

// ---- Level rules ----

int32_t GetApertureFilterTapCount(int32_t shape, int32_t apertureLevel) {
  // The bounds test comes before the lookup because both values index the table directly. The
  // Gaussian shape at level 3 gives 9.
  if (shape < 0 || shape >= EAPERTUREFM_COUNT || apertureLevel < 0 || apertureLevel > 4) return -1;
  return kTapTable[shape][apertureLevel];
}

float GetScatterApertureRadius(int32_t level) {
  if (level < 0) return 0.0f;
  return kScatterRadius[std::min(level, 3)];
}

void SetApertureFilterLevelRadii(DOF_LEVELPARAM* level) {
  if (level == nullptr) return;
  const int32_t shape = level->m_eApertureFilterMode;
  const int32_t n = GetApertureFilterTapCount(shape, level->m_iApertureLevel);
  const float nf = static_cast<float>(n);
  // Shapes 6 and 7 have no integer radius of their own and leave the record's as it was.
  int32_t radius = level->m_iRadius;
  float filterRadius = 0.0f;
  switch (shape) {
    case EAPERTUREFM_DISC:
      radius = n;
      filterRadius = 1.05f * nf;
      break;
    case EAPERTUREFM_GAUSSIAN:
      // The n taps of one side share the centre: n = 5 spans 9 texels, with a filter radius of
      // 0.95 * 9 = 8.55.
      radius = 2 * n - 1;
      filterRadius = 0.95f * static_cast<float>(radius);
      break;
    case EAPERTUREFM_DIRECTIONAL:
      filterRadius = std::sqrt(2.0f) * nf;
      // Truncated, not rounded: 9 taps give 12.73 and an integer radius of 12.
      radius = static_cast<int32_t>(filterRadius);
      break;
    case EAPERTUREFM_HEXAGONAL:
      // Doubles with each tap step: n = 3 gives 2 * 8 - 1 = 15.
      filterRadius = 2.0f * std::exp2(nf) - 1.0f;
      radius = static_cast<int32_t>(filterRadius);
      break;
    case EAPERTUREFM_HEXAGONAL_BOKEH:
      radius = n;
      filterRadius = nf;
      break;
    case EAPERTUREFM_SCATTER:
      filterRadius = GetScatterApertureRadius(n);
      // Rounds to nearest with exact halves going down: 12.6 becomes 13, 6.3 becomes 6.
      radius = SaturatingCast<int32_t>(filterRadius + 0.49999f);
      break;
    case EAPERTUREFM_SHAPE6:
    case EAPERTUREFM_SHAPE7:
      filterRadius = std::sqrt(2.0f) * nf;
      break;
    default:
      break;
  }
  level->m_nTaps = n;
  level->m_iRadius = radius;
  level->m_fRadius = filterRadius;
  float withMargin = filterRadius;
  // Only gather shapes widen by the high-resolution step; the scatter radius stays the table's
  // value.
  if (level->m_bHighResolution == 1 && shape != EAPERTUREFM_SCATTER) withMargin += level->m_fHighResolutionWeight;
  level->m_fRadiusWithMargin = withMargin;
  level->m_fRelativeRadius = level->m_uiHeight > 0 ? withMargin / static_cast<float>(level->m_uiHeight) : 0.0f;
}

void SetApertureFilterLevelPasses(DOF_LEVELPARAM* level, uint32_t edgeQualityFlags, bool singlePassLargeDisc,
                                  int32_t scatterQuality) {
  if (level == nullptr) return;
  const int32_t taps = level->m_nTaps;
  int32_t passes = 0;
  bool growsWhenReduced = false;
  switch (level->m_eApertureFilterMode) {
    case EAPERTUREFM_DISC:
      // Only the 17-tap disc has passes of its own, two or, with the switch, one. Smaller discs
      // count 0 here and get at least one below when their source has another size.
      passes = taps == 17 ? (singlePassLargeDisc ? 1 : 2) : 0;
      growsWhenReduced = taps >= 17;
      break;
    case EAPERTUREFM_GAUSSIAN:
      passes = taps >= 2 ? 1 : 0;
      growsWhenReduced = true;
      break;
    case EAPERTUREFM_DIRECTIONAL:
      passes = 1;
      growsWhenReduced = true;
      break;
    case EAPERTUREFM_HEXAGONAL:
      // Tap entries 1, 2, 3 and 4 give 0, 1, 2 and 2 passes.
      passes = std::min(taps - 1, 2);
      growsWhenReduced = true;
      break;
    case EAPERTUREFM_HEXAGONAL_BOKEH:
      passes = taps > 3 ? 4 : 0;
      growsWhenReduced = taps >= 9;
      break;
    case EAPERTUREFM_SCATTER:
      passes = scatterQuality < 2 ? 2 : 1;
      growsWhenReduced = true;
      break;
    case EAPERTUREFM_SHAPE6:
      passes = 3;
      break;
    case EAPERTUREFM_SHAPE7:
      passes = 4;
      break;
    default:
      break;
  }
  // A level that gathers from a larger source needs one pass to reach its own size.
  if (level->m_uiWidth != level->m_uiSourceWidth) {
    // Shapes that grow pay an extra pass for the reduction; the others fold it into a pass they
    // already have. A two-pass 17-tap disc goes to 3, a 9-tap disc from 0 to 1, and a 5-tap
    // hexagonal bokeh stays at 4.
    passes = growsWhenReduced ? passes + 1 : std::max(passes, 1);
  }
  // Adds a pass when bit 2 is set and bit 4 is clear. Scatter mode's forced flags of 6 have both
  // set, so they never add it.
  if ((edgeQualityFlags & 6u) == 2u) ++passes;
  level->m_nPasses = passes;
  // NormalizeInitParam sets the quality to -1 in gather mode, so the sign test limits this flag to
  // scatter mode.
  level->m_bHighResolutionGather = (level->m_bHighResolution == 1 && scatterQuality >= 0) ? 1 : 0;
}

void SelectApertureFilterLevelResults(DOF_LEVELPARAM* level, bool second) {
  if (level == nullptr) return;
  CRenderTexture* result = second ? level->m_pResultLarge : level->m_pResultSmall;
  CRenderTexture* masked = second ? level->m_pResultMaskedBackgroundLarge : level->m_pResultMaskedBackgroundSmall;
  // Result and mask are switched independently, so a level with only one alternative changes just
  // that one.
  if (result != nullptr) level->m_pResult = result;
  if (masked != nullptr) level->m_pResultMaskedBackground = masked;
}

// ---- Object ----

CDepthOfField::CDepthOfField(const char* name) : CGPUResourceManage(nullptr) {
  SetName("CDepthOfField", name);
  InitializeDepthOfFieldInitParam(&m_dofInitParam);
  InitializeDepthOfFieldInitParam(&m_dofParam);
  // SubmitDepthConvertFactor hands on element 0, which would otherwise be 0 until something else
  // fills the factor.
  m_vDepthConvertFactor[0] = 1.0f;
  m_vDepthConvertFactor[2] = 1.0f;
  static constexpr float kBoundaryStops[4] = {0.0f, 0.75f, 1.75f, 3.0f};
  // The stops become the factors 1, 1.68, 3.36 and 8.
  for (int32_t i = 0; i < 4; ++i) m_afScatterBokehLutBoundary[i] = std::exp2(kBoundaryStops[i]);
  ResetLensSettings();
}

// Runs here because virtual calls made from the base destructor would no longer reach this class's
// overrides.
CDepthOfField::~CDepthOfField() { Uninitialize(); }

void CDepthOfField::ResetLensSettings() {
  m_eBlurMode = 0;
  m_fOpticalBlurScale = 0.0f;
  m_fOpticalBlurDistance = 0.0f;
  m_fFNumberStopStep = 0.0f;
  m_bClampToMinimumFNumber = 0;
  m_bLensReferencesAreFocalLengths = 0;
  m_fLensLimitExponent = 0.75f;
  m_fLensMinFNumber1 = 0.0f;
  // 45 degrees in radians, since the flag above marks the references as angles, not focal lengths.
  m_fLensReference1 = 0.7853982f;
  m_fLensMinFNumber2 = m_fLensReference2 = 0.0f;
  m_fLensMinFNumber3 = m_fLensReference3 = 0.0f;
  m_fScatterLutPosition = 0.5f;
  m_bScatterLutManual = 0;
  m_iScatterLutShape = 1;
  m_iScatterOpticsShape = 4;
  m_fApertureFalloffScale = 1.0f;
  m_bDepthConvertForced = 0;
}

HRESULT CDepthOfField::ValidateInitParam(const CRenderTexture* frameBuffer, const DOF_INITPARAM* param) {
  if (param == nullptr) return E_INVALIDARG;
  if (param->m_uiBaseWidth < 16 || param->m_uiBaseHeight < 16) return E_INVALIDARG;
  // No level texture can be wider or taller than the device's largest; refused here, the object
  // keeps what it had rather than losing it to a failed build.
  if (param->m_uiBaseWidth > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
      param->m_uiBaseHeight > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION) {
    return E_INVALIDARG;
  }
  // A field that is not a finite number is no setting, and is not read as the 0 of its default.
  const float floats[] = {param->m_fHighResolutionGatherRatio, param->m_fAspectRatio,     param->m_fAspectScale,
                          param->m_fBokehShapeParam0,          param->m_fBokehShapeParam1, param->m_fBokehOpticsParam0,
                          param->m_fBokehOpticsParam1,         param->m_fBokehOpticsParam2};
  // NormalizeInitParam's "not greater than 0" tests would otherwise quietly turn a NaN ratio into
  // its default.
  if (!std::all_of(std::begin(floats), std::end(floats), [](float v) { return std::isfinite(v); })) {
    return E_INVALIDARG;
  }
  // Applies in scatter mode too, although NormalizeInitParam then replaces the count with the
  // maximum.
  if (param->m_nApertureFilterLevels < 1 || param->m_nApertureFilterLevels > EDOF_MAX_APERTURE_FILTER_LEVELS) {
    return E_INVALIDARG;
  }
  if (param->m_bScatterMethodMode != 0 && !CTextureUtil::IsSupported_BokehAperture()) return E_INVALIDARG;
  if (param->m_bScatterMethodMode == 0) {
    // Scatter mode replaces the shape, so only a gather shape must lie in the tap table.
    if (param->m_eApertureFilterMode < 0 || param->m_eApertureFilterMode >= EAPERTUREFM_COUNT) return E_INVALIDARG;
    if (param->m_iApertureLevelCombinationPreset < 0) {
      const DOF_APERTURELEVELCOMBINATION* entries = param->m_aApertureLevelCombination;
      auto inTable = [](const DOF_APERTURELEVELCOMBINATION& e) { return e.m_apertureLevel <= 4; };
      if (entries[0].m_bufferSizeShift < 0 || entries[0].m_apertureLevel < 0 || !inTable(entries[0])) {
        return E_INVALIDARG;
      }
      // Once a terminator is seen, the remaining entries must be terminators too. The whole array
      // is checked, whatever the level count says.
      bool tail = false;
      for (int32_t i = 1; i < EDOF_MAX_APERTURE_FILTER_LEVELS; ++i) {
        const DOF_APERTURELEVELCOMBINATION& e = entries[i];
        const bool shiftNegative = e.m_bufferSizeShift < 0;
        const bool levelNegative = e.m_apertureLevel < 0;
        // A terminator needs both values negative; a pair with just one is refused.
        if (shiftNegative != levelNegative) return E_INVALIDARG;
        if (shiftNegative) {
          tail = true;
          continue;
        }
        if (tail || !inTable(e)) return E_INVALIDARG;
        const DOF_APERTURELEVELCOMBINATION& previous = entries[i - 1];
        // Each entry must raise the shift or the aperture level over the one before: {0, 3} then
        // {1, 1} passes, {1, 1} then {1, 1} does not.
        if (e.m_bufferSizeShift <= previous.m_bufferSizeShift && e.m_apertureLevel <= previous.m_apertureLevel) {
          return E_INVALIDARG;
        }
      }
    }
  }
  if (param->m_bFrameBufferLevels != 0 && frameBuffer == nullptr) return E_INVALIDARG;
  return S_OK;
}

void CDepthOfField::NormalizeInitParam(DOF_INITPARAM* param) {
  if (param == nullptr) return;
  if (param->m_bScatterMethodMode != 0) {
    param->m_eApertureFilterMode = EAPERTUREFM_SCATTER;
    param->m_uiEdgeQualityFlags = 6;
    param->m_nApertureFilterLevels = EDOF_MAX_APERTURE_FILTER_LEVELS;
    // Keeps the quality out of the negative range, which means gather mode to the pass rules.
    param->m_iScatterQuality = std::clamp(param->m_iScatterQuality, 0, 2);
  } else {
    param->m_iScatterQuality = -1;
  }
  if (param->m_nApertureFilterLevels == 0) param->m_nApertureFilterLevels = 2;
  if (param->m_uiHighResolutionGatherSize == 0) param->m_uiHighResolutionGatherSize = 160;
  // Written as a negated comparison so that zero, negative and NaN values all take the default.
  if (!(param->m_fHighResolutionGatherRatio > 0.0f)) param->m_fHighResolutionGatherRatio = 0.125f;
  if (!(param->m_fAspectRatio > 0.0f) && param->m_uiBaseHeight > 0) {
    param->m_fAspectRatio = static_cast<float>(param->m_uiBaseWidth) / static_cast<float>(param->m_uiBaseHeight);
  }
  if (!(param->m_fAspectScale > 0.0f)) param->m_fAspectScale = 1.0f;
}

HRESULT CDepthOfField::SetDepthPrecisionBits(int32_t bits) {
  if (bits < 0) {
    // The sRGB variant is mapped to its plain format first, so that the tests below see one form
    // of it.
    const DXGI_FORMAT format = GetUnormFormatFromSrgbFormat(m_dofParam.m_eLevelTextureFormat);
    if (IsFormat16BitIntegerChannels(format)) {
      bits = 16;
    } else if (IsFormat8BitChannels(format)) {
      bits = 8;
    } else if (IsFormatFloat(format)) {
      bits = 0;
    } else {
      bits = 24;
    }
  }
  m_iDepthPrecisionBits = bits;
  // Zero bits, the choice for float formats, switch the conversion off unless it is forced. The
  // forced flag is read at this moment; changing it later does not by itself update the result.
  m_bDepthConvertActive = (bits != 0 || m_bDepthConvertForced != 0) ? 1 : 0;
  return S_OK;
}

HRESULT CDepthOfField::SetApertureFilterResampleModes(int32_t downFilter, int32_t upFilter, int32_t format) {
  if (downFilter == -1) downFilter = 0;
  if (format == -1) format = 0;
  if (!IsPair(downFilter) || !IsPair(format) || (upFilter != -1 && !IsPair(upFilter))) return E_INVALIDARG;
  m_eApertureFilterDownFilter = static_cast<HDRFMTPAIR>(downFilter);
  // Reads the down filter stored just above, so that assignment must stay first.
  m_eApertureFilterUpFilter =
      upFilter == -1 ? GetEncodeHDRFormatPair(m_eApertureFilterDownFilter) : static_cast<HDRFMTPAIR>(upFilter);
  m_eApertureFilterResampleFormat = static_cast<HDRFMTPAIR>(format);
  return S_OK;
}

HRESULT CDepthOfField::SetScatterSourceSelect(float value) {
  // A NaN would compare unequal to 0 below and select the large results.
  if (!std::isfinite(value)) return E_INVALIDARG;
  m_fScatterSourceSelect = value;
  if (m_dofParam.m_bAlternateLevelTextures != 0 && m_pDOFLevelParam != nullptr) {
    // Any nonzero value, negative included, selects the large alternatives.
    for (int32_t i = 0; i < m_nDOFLevelParams; ++i) SelectApertureFilterLevelResults(&m_pDOFLevelParam[i], value != 0.0f);
  }
  return S_OK;
}

bool CDepthOfField::UsesFullScatterLevel(int32_t level, bool flag) const {
  const int32_t q = m_dofParam.m_iScatterQuality;
  // Quality 2 covers every level, quality 1 only level 1 with the flag set; 0 and gather mode's -1
  // cover none.
  return q >= 2 || (q == 1 && level == 1 && flag);
}

HRESULT CDepthOfField::SubmitDepthConvertFactor() const {
  // Only a utility that already exists can take the factor; acquiring one here would build a
  // fresh, deviceless object just to drop it again.
  if (CSingleTextureUtil::GetInstance() == nullptr) return E_FAIL;
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  if (util == nullptr) return E_FAIL;
  const HRESULT hr = util->SetDepthOfFieldFactorScaleOffset(m_vDepthConvertFactor[0]);
  // Gives back the reference from Acquire whether or not the call succeeded, which is why its
  // result is kept first.
  CSingleTextureUtil::Release();
  return hr;
}

}  // namespace PPFX
