// The post-effect object's glare, light-shaft, exposure and tone-mapping settings: the values the
// frame hands to the glare renderer and the tone mapping, and those written into the glare
// renderer at once.
#include <cfloat>
#include <climits>
#include <cmath>

#include "GPUGlareDef.h"
#include "GPUPostEffectObject.h"
#include "GPURenderGlare.h"
#include "ppfxLog.h"

// Bounds and stores glare, light-shaft, exposure and tone-mapping settings. Some land in members
// of the post-effect object, while others go straight into m_pRenderGlare; without that renderer
// they are not kept and must be set again once it exists. The light-shaft setters write the record
// that m_iLightShaftIndex selects, and their At forms move that index for the length of the call
// through ForEachLightShaft. Whether the scene is encoded, read from m_Derived at the time of the
// call, decides how the glare threshold mode and the HDR range are stored.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectGlareSettings.cpp"

namespace PPFX {

// ---- Glare ----

HRESULT CPostEffect::SetGlareParameters(float strength, float threshold, int32_t remapMode, float remapFactor) {
  // Written as a negated comparison so that a factor that is not a number is refused along with
  // zero and negative ones. The check comes before the first assignment, so a refused call leaves
  // all four settings as they were.
  if (!(remapFactor > 0.0f)) {
    PPFX_ERROR("CPostEffect::SetGlareParameters(): GlareRemapFactor must be greater than 0.0.\n");
    return E_FAIL;
  }
  m_fGlareStrength = strength;
  m_fGlareThreshold = threshold;
  m_iGlareRemapMode = remapMode;
  // Very small positive factors are accepted but raised to 0.001: 0.0002 is stored as 0.001, and
  // 0.5 stays 0.5.
  m_fGlareRemapFactor = remapFactor <= 0.001f ? 0.001f : remapFactor;
  return S_OK;
}

HRESULT CPostEffect::SetGlareUserDefinition(const USERGLAREDEF* definition) {
  if (definition == nullptr) return E_INVALIDARG;
  // The type is set to -1, which is no preset index, together with the copied definition, so the
  // object does not keep naming a preset while holding the caller's values.
  m_iGlareType = -1;
  m_UserGlareDef = *definition;
  return S_OK;
}

CPostEffect::USERGLAREDEF* CPostEffect::GetGlareDefinition(uint32_t index, USERGLAREDEF* out) const {
  // The run-time presets exist once the glare definitions were built; before that there is
  // nothing to copy.
  if (out == nullptr || index >= static_cast<uint32_t>(GLARE_TYPE_COUNT) || g_pGlareDefs == nullptr) return nullptr;
  // The fields are copied one by one because the two structures differ in shape: the preset keeps
  // its line count, streak lengths and view rotation in a nested starDef, while the user
  // definition holds them flat. A field added to the user definition has to be added here too.
  const GLAREDEF& d = g_pGlareDefs[index];
  out->fGlareLuminance = d.fGlareLuminance;
  out->fBloomLuminance = d.fBloomLuminance;
  out->fBloomChromaticSpread = d.fBloomChromaticSpread;
  out->nBloomChromaticLevel = d.nBloomChromaticLevel;
  out->fGhostLuminance = d.fGhostLuminance;
  out->fGhostLevelGain = d.fGhostLevelGain;
  out->fGhostDistanceScale = d.fGhostDistanceScale;
  out->bGhostDistanceScale = d.bGhostDistanceScale;
  out->fStarLuminance = d.fStarLuminance;
  out->nStarLines = d.starDef.nStarLines;
  out->fStreakLength = d.starDef.fStreakLength;
  out->fOddStreakLength = d.starDef.fOddStreakLength;
  out->bRotateWithView = d.starDef.bRotateWithView;
  out->fStarInclination = d.fStarInclination;
  out->fStarChromatic = d.fStarChromatic;
  out->bStarSpectral = d.bStarSpectral;
  out->fAfterimageLuminance = d.fAfterimageLuminance;
  out->fAfterimageTime = d.fAfterimageTime;
  return out;
}

// Stores 0 only for an encoded scene with a non-zero mode; the other combinations store 1. The
// encoded state is looked at only now, so the choice is not revisited here if that state changes
// later.
HRESULT CPostEffect::SetGlareThresholdMode(int32_t mode) {
  // A scene that is not encoded is always compared in its own scale.
  m_bGlareThresholdScaling = (m_Derived.Encoded == 0 || mode == 0) ? 1 : 0;
  return S_OK;
}

HRESULT CPostEffect::SetGlareFieldOfViewParameters(float scale, float offset, int32_t mode) {
  m_fGlareFieldOfViewScale = scale;
  m_fGlareFieldOfViewOffset = offset;
  m_iGlareFieldOfViewMode = mode;
  return S_OK;
}

// ---- Glare renderer settings ----

HRESULT CPostEffect::SetGlareBloomLevelCount(int32_t levels) {
  if (m_pRenderGlare == nullptr) return E_NOTIMPL;
  // The renderer has textures for its initialised levels only.
  const int32_t initialised = m_pRenderGlare->m_Param.nBloomLevels;
  // With 6 initialised levels, a request for 4 gives 4, while 0, -1 and 9 all give 6. Zero thus
  // means every level and not none.
  m_pRenderGlare->m_nBloomLevels = (levels <= 0 || levels > initialised) ? initialised : levels;
  return S_OK;
}

bool CPostEffect::IsGlareResultUpsampleAvailable() const {
  return m_pRenderGlare != nullptr && m_pRenderGlare->m_pGlareResultUpsample != nullptr;
}

HRESULT CPostEffect::SetGlareUpsampleWeight(float weight) {
  if (m_pRenderGlare == nullptr) return 1;
  // Without the upsample object there is nothing to blend, so the weight is forced to 0 and the
  // result is 1, whatever was asked for.
  if (m_pRenderGlare->m_pGlareResultUpsample == nullptr) {
    m_pRenderGlare->m_fUpsampleWeight = 0.0f;
    return 1;
  }
  float stored = 0.0f;
  // Positive weights are capped at 1, so 2.5 is stored as 1. A negative weight asks for the scale
  // given at initialisation, which is taken without the cap. Zero, or a value that is not a
  // number, matches neither branch and stores 0.
  if (weight > 0.0f) {
    stored = weight < 1.0f ? weight : 1.0f;
  } else if (weight < 0.0f) {
    stored = m_pRenderGlare->m_Param.fUpsampleScale;
  }
  m_pRenderGlare->m_fUpsampleWeight = stored;
  return S_OK;
}

HRESULT CPostEffect::SetGlareStarSourceBlend(float blend) {
  if (m_pRenderGlare == nullptr) return 1;
  // The blended star source exists only when the initialisation asked for a blend.
  const float initial = m_pRenderGlare->m_Param.fStarSourceBlend;
  // A blend that is not positive goes back to the initial value. If the initial value is itself
  // not positive, the request is ignored and the result is 1: an initial 0 with a request of 0.5
  // leaves 0, and an initial 0.3 with the same request gives 0.5.
  m_pRenderGlare->m_fStarSourceBlend = (blend > 0.0f && initial > 0.0f) ? blend : initial;
  return initial > 0.0f ? S_OK : 1;
}

HRESULT CPostEffect::SetGlareStarSizeExponent(float exponent) {
  if (m_pRenderGlare == nullptr) return 1;
  m_pRenderGlare->m_fStarSizeExponent = exponent;
  return S_OK;
}

HRESULT CPostEffect::SetGlareBloomSizeScale(float scale) {
  if (m_pRenderGlare == nullptr) return 1;
  m_pRenderGlare->m_fBloomSizeScale = scale;
  return S_OK;
}

HRESULT CPostEffect::SetGlareBloomGaussianCutoff(float cutoff) {
  if (m_pRenderGlare == nullptr) return 1;
  m_pRenderGlare->m_fBloomGaussianCutoff = cutoff;
  return S_OK;
}

HRESULT CPostEffect::SetGlareStarAttenuationThreshold(float threshold) {
  if (m_pRenderGlare == nullptr) return 1;
  // The stored threshold stays strictly between 0 and 1: a request of 0 becomes about 0.00001 and
  // a request of 2 becomes 0.9999.
  constexpr float kLower = 9.999999747e-6f;
  constexpr float kUpper = 0.9999f;
  // A value that is not a number takes the lower bound like any value below it.
  m_pRenderGlare->m_fStarAttenuationThreshold = threshold > kUpper ? kUpper : (threshold >= kLower ? threshold : kLower);
  return S_OK;
}

HRESULT CPostEffect::SetGlareAnamorphicFlareEnable(bool enable) {
  if (m_pRenderGlare == nullptr) return 1;
  m_pRenderGlare->m_bAnamorphicFlare = enable ? 1 : 0;
  return S_OK;
}

bool CPostEffect::GetGlareAnamorphicFlareEnable() const {
  return m_pRenderGlare != nullptr && m_pRenderGlare->m_bAnamorphicFlare != 0;
}

HRESULT CPostEffect::SetAnamorphicFlareParameters(float intensity, float ghostIntensity, float lengthScale) {
  if (m_pRenderGlare == nullptr) return 1;
  return m_pRenderGlare->SetAnamorphicFlareParameters(intensity, ghostIntensity, lengthScale);
}

HRESULT CPostEffect::SetAnamorphicFlareColors(const float* color4, const float* ghostColor4) {
  if (m_pRenderGlare == nullptr) return 1;
  return m_pRenderGlare->SetAnamorphicFlareColors(color4, ghostColor4);
}

HRESULT CPostEffect::SetGlareGhostSizeVariation(float variation) {
  if (m_pRenderGlare == nullptr) return 1;
  m_pRenderGlare->m_fGhostSizeVariation = variation;
  return S_OK;
}

float CPostEffect::GetGlareGhostSizeVariation() const {
  return m_pRenderGlare != nullptr ? m_pRenderGlare->m_fGhostSizeVariation : 0.0f;
}

// ---- Light shafts ----

HRESULT CPostEffect::SetLightShaftIndex(int32_t index) {
  // This is the one place where a bad index is reported. The setters that use the stored index
  // return S_OK without writing when it is out of range, so check this result before relying on
  // them.
  if (index < 0 || index >= m_nLightShafts) return E_INVALIDARG;
  m_iLightShaftIndex = index;
  return S_OK;
}

namespace {

void Copy4(float* out, const float* in) {
  // A null source leaves the target as it is, so a caller can change a record's other values and
  // keep its colour, tint or mask vector by passing nullptr.
  if (in == nullptr) return;
  for (int32_t i = 0; i < 4; ++i) out[i] = in[i];
}

}  // namespace

HRESULT CPostEffect::SetLightShaftEnable(bool enable) {
  // Light shafts can be enabled only if the glare renderer was initialised for them. Disabling
  // without that support is already satisfied and returns S_OK; enabling warns and returns 1.
  const bool prepared = m_pRenderGlare != nullptr && m_pRenderGlare->m_Param.bLightShaft != 0;
  if (!prepared) {
    if (!enable) return S_OK;
    PPFX_WARNING("CPostEffect::SetLightShaftEnable(): Initialize() with PFXINIT_LIGHTSHAFT flag for light shafts.\n");
    return 1;
  }
  if (m_iLightShaftIndex < 0 || m_iLightShaftIndex >= m_nLightShafts) return S_OK;
  m_aLightShafts[m_iLightShaftIndex].Enable = enable ? 1 : 0;
  return S_OK;
}

bool CPostEffect::GetLightShaftEnable() const {
  if (m_iLightShaftIndex < 0 || m_iLightShaftIndex >= m_nLightShafts) return false;
  return m_aLightShafts[m_iLightShaftIndex].Enable != 0;
}

HRESULT CPostEffect::SetLightShaftSource(const float* color4, float streakLength, float maskThreshold, float depth,
                                         int32_t depthKind, float maskParameterC, float maskParameterA,
                                         float maskParameterB) {
  // The index is checked before the reference is formed, since it would otherwise point outside
  // the records in use. The other record setters repeat the same check.
  if (m_iLightShaftIndex < 0 || m_iLightShaftIndex >= m_nLightShafts) return S_OK;
  LightShaftRecord& r = m_aLightShafts[m_iLightShaftIndex];
  Copy4(r.Color, color4);
  r.StreakLength = streakLength;
  r.MaskThreshold = maskThreshold;
  r.Depth = depth;
  r.DepthKind = depthKind;
  r.MaskParameterC = maskParameterC;
  r.MaskParameterA = maskParameterA;
  r.MaskParameterB = maskParameterB;
  return S_OK;
}

HRESULT CPostEffect::SetLightShaftShape(float coronaStrength, float coronaParameter3, float coronaParameter1,
                                        float coronaParameter2, const float* tint4) {
  if (m_iLightShaftIndex < 0 || m_iLightShaftIndex >= m_nLightShafts) return S_OK;
  LightShaftRecord& r = m_aLightShafts[m_iLightShaftIndex];
  r.CoronaStrength = coronaStrength;
  r.CoronaParameter3 = coronaParameter3;
  r.CoronaParameter1 = coronaParameter1;
  r.CoronaParameter2 = coronaParameter2;
  Copy4(r.Tint, tint4);
  return S_OK;
}

HRESULT CPostEffect::SetLightShaftMaskVector(const float* vector4) {
  if (m_iLightShaftIndex < 0 || m_iLightShaftIndex >= m_nLightShafts) return S_OK;
  Copy4(m_aLightShafts[m_iLightShaftIndex].MaskVector, vector4);
  return S_OK;
}

HRESULT CPostEffect::SetLightShaftScreenPosition(float x, float y) {
  if (m_iLightShaftIndex < 0 || m_iLightShaftIndex >= m_nLightShafts) return S_OK;
  m_aLightShafts[m_iLightShaftIndex].ScreenPosition[0] = x;
  m_aLightShafts[m_iLightShaftIndex].ScreenPosition[1] = y;
  return S_OK;
}

// Runs one of the single-record setters over the records a selector names: INT_MAX for all, -1 for
// the current one, otherwise that index. With 4 records and the current index 2, -1 visits record
// 2 and 7 visits none. A selector that names nothing returns S_OK.
template <class Apply>
HRESULT CPostEffect::ForEachLightShaft(int32_t selector, Apply apply) {
  int32_t first = 0;
  int32_t last = 0;
  if (selector == INT_MAX) {
    last = m_nLightShafts;
  } else {
    const int32_t record = selector == -1 ? m_iLightShaftIndex : selector;
    if (record >= 0 && record < m_nLightShafts) {
      first = record;
      last = record + 1;
    }
  }
  HRESULT result = S_OK;
  // The setters find their record through m_iLightShaftIndex, so the loop has to move the member
  // itself. The caller's choice is saved here and put back after the loop.
  const int32_t previous = m_iLightShaftIndex;
  for (int32_t i = first; i < last; ++i) {
    m_iLightShaftIndex = i;
    const HRESULT hr = apply();
    // A result other than S_OK is remembered but does not stop the loop, so the remaining records
    // are still written. Success codes such as 1 count here too, and the last one seen is
    // returned.
    if (hr != S_OK) result = hr;
  }
  m_iLightShaftIndex = previous;
  return result;
}

// The result of the loop is passed on because SetLightShaftEnable can return 1 when light shafts
// were not prepared. The At forms below return S_OK regardless, as the setters they run have no
// other result.
HRESULT CPostEffect::SetLightShaftEnableAt(int32_t selector, bool enable) {
  return ForEachLightShaft(selector, [&] { return SetLightShaftEnable(enable); });
}

HRESULT CPostEffect::SetLightShaftSourceAt(int32_t selector, const float* color4, float streakLength,
                                           float maskThreshold, float depth, int32_t depthKind, float maskParameterC,
                                           float maskParameterA, float maskParameterB) {
  ForEachLightShaft(selector, [&] {
    return SetLightShaftSource(color4, streakLength, maskThreshold, depth, depthKind, maskParameterC, maskParameterA,
                               maskParameterB);
  });
  return S_OK;
}

HRESULT CPostEffect::SetLightShaftShapeAt(int32_t selector, float coronaStrength, float coronaParameter3,
                                          float coronaParameter1, float coronaParameter2, const float* tint4) {
  ForEachLightShaft(selector, [&] {
    return SetLightShaftShape(coronaStrength, coronaParameter3, coronaParameter1, coronaParameter2, tint4);
  });
  return S_OK;
}

HRESULT CPostEffect::SetLightShaftMaskVectorAt(int32_t selector, const float* vector4) {
  ForEachLightShaft(selector, [&] { return SetLightShaftMaskVector(vector4); });
  return S_OK;
}

HRESULT CPostEffect::SetLightShaftScreenPositionAt(int32_t selector, float x, float y) {
  ForEachLightShaft(selector, [&] { return SetLightShaftScreenPosition(x, y); });
  return S_OK;
}

// ---- Exposure and tone mapping ----

bool CPostEffect::StoreHDRRange(float hdrRange) {
  // An encoded scene holds 1 / r as its scale: a range that is not positive would make it
  // infinite or negative, so the previous pair stays.
  if (!(hdrRange > 0.0f)) return false;
  // One half of the pair is always 1. A range of 4 is stored as range 1 and scale 0.25 for an
  // encoded scene, and as range 4 and scale 1 otherwise.
  if (m_Derived.Encoded != 0) {
    m_fHDREncodingRange = 1.0f;
    m_fHDREncodingScale = 1.0f / hdrRange;
  } else {
    m_fHDREncodingRange = hdrRange;
    m_fHDREncodingScale = 1.0f;
  }
  return true;
}

namespace {

// At least FLT_MIN: the exposure divides. A value that is not a number takes FLT_MIN too.
float HeldExposure(float exposure) { return exposure > FLT_MIN ? exposure : FLT_MIN; }
// Negative values, and values that are not a number, become 0.
float HeldBias(float bias) { return bias > 0.0f ? bias : 0.0f; }
// FLT_MAX is kept as half of it, which the tone mapping can still scale without overflowing.
float HeldDitherStep(float step) { return step == FLT_MAX ? 1.7014117e38f : step; }

}  // namespace

HRESULT CPostEffect::SetExposureParameters(float exposure, float bias, int32_t filterPair, float hdrRange,
                                           float ditherStep) {
  m_fExposure = HeldExposure(exposure);
  m_iExposureFilterPair = filterPair;
  // The result is deliberately not passed on: with a refused range the other four settings are
  // still stored, the earlier range and scale remain, and the caller gets S_OK. SetExposureMode is
  // the call that reports a refused range.
  StoreHDRRange(hdrRange);
  m_fExposureBias = HeldBias(bias);
  m_fDitherStep = HeldDitherStep(ditherStep);
  return S_OK;
}

HRESULT CPostEffect::SetExposure(float exposure) {
  m_fExposure = HeldExposure(exposure);
  return S_OK;
}

HRESULT CPostEffect::SetExposureMode(int32_t filterPair, float hdrRange) {
  m_iExposureFilterPair = filterPair;
  // The filter pair has already been stored by now, so E_INVALIDARG means only that the range was
  // refused.
  return StoreHDRRange(hdrRange) ? S_OK : E_INVALIDARG;
}

HRESULT CPostEffect::SetExposureBias(float bias, float ditherStep) {
  m_fExposureBias = HeldBias(bias);
  m_fDitherStep = HeldDitherStep(ditherStep);
  return S_OK;
}

HRESULT CPostEffect::SetOutputLevel(float level) {
  // Clamps to the range 0 to 1. The lower test is written so that a value that is not a number
  // fails both comparisons and is stored as 0.
  m_fOutputLevel = level > 1.0f ? 1.0f : (level >= 0.0f ? level : 0.0f);
  return S_OK;
}

// Equivalent to SetTonemapTintParameters(0, 0, 0, t, 0): both write the same five values, so
// whichever is called last replaces the other's settings completely.
HRESULT CPostEffect::SetTonemapTint(float t) {
  m_vToneCurve[0] = 0.0f;
  m_vToneCurve[1] = 0.0f;
  m_vToneCurve[2] = 0.0f;
  m_vToneCurve[3] = t;
  m_fToneCurveScalar = 0.0f;
  return S_OK;
}

HRESULT CPostEffect::SetTonemapTintParameters(float x, float y, float z, float w, float s) {
  m_vToneCurve[0] = x;
  m_vToneCurve[1] = y;
  m_vToneCurve[2] = z;
  m_vToneCurve[3] = w;
  m_fToneCurveScalar = s;
  return S_OK;
}

HRESULT CPostEffect::SetTonemapResampleFilter(int32_t filter, float scale) {
  // Filter 1 depends on a switch that initialisation must have turned on. The check precedes both
  // assignments, so a refused call keeps the earlier filter and scale. Other filter values are
  // stored unchecked.
  if (filter == 1 && m_Switches.TonemapResample == 0) {
    PPFX_ERROR(
        "CPostEffect::SetTonemapResampleFilter(): Specified filter could not be used on this context.\n"
        "\tPFX_INITPARAM::m_eTonemapResampleFilter must be set at Initialize().\n");
    return E_INVALIDARG;
  }
  m_iTonemapResampleFilter = filter;
  const float magnitude = std::fabs(scale);
  // The sign is dropped and the size is capped at 1: -0.5 is stored as 0.5 and 3 as 1. A value
  // that is not a number fails the comparison and is stored as 1.
  m_fTonemapResampleScale = magnitude < 1.0f ? magnitude : 1.0f;
  return S_OK;
}

}  // namespace PPFX
