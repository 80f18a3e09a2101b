// The values the post-effect object derives from its stored settings before every frame and every
// stand-alone filter: the scene encoding's filter pair and the resample filters that follow from
// it, the focus range, the depth window of the effects that read depth, the lens hand-over and the
// depth-factor conversion, the light-shaft sources of the glare renderer, the vignetting set-up and
// the destination surface; and the small derived values the passes ask for (glare weight,
// field-of-view term, tone-mapping parameters).
#include <algorithm>
#include <cmath>

#include "GPUDepthOfField.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPUMath.h"
#include "GPUMathColor.h"
#include "GPUPostEffectObject.h"
#include "GPURenderGlare.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectDerived.cpp"

namespace PPFX {

namespace {

constexpr float kTanPiOver8 = 0.41421357f;  // tan(0.3926991)
constexpr float kQuarterPi = 0.7853982f;

constexpr uint32_t LowHalf(uint32_t pair) { return pair & 0xFFFFu; }
constexpr uint32_t HighHalf(uint32_t pair) { return pair >> 16; }

// The window [lower, upper] of a falloff pair (a, b) whose test passed: the near side up to b, or
// b up to the far side, b held inside the camera range.
void FalloffWindow(float a, float b, float nearZ, float farZ, float* lower, float* upper) {
  const float edge = std::clamp(b, nearZ, farZ);
  if (a < b) {
    *lower = std::min(*lower, nearZ);
    *upper = std::max(*upper, edge);
  } else if (a > b) {
    *lower = std::min(*lower, edge);
    *upper = std::max(*upper, farZ);
  }
}

// The ratio of the lens-mix forms of vignetting: 1 at mix 0, tan(pi/8) / T at mix 1.
float LensMixRatio(float tanHalfFov, float mix) {
  return kTanPiOver8 / ((tanHalfFov - kTanPiOver8) * mix + kTanPiOver8);
}

// The tone mapping's pre-tonemap matrix when the colour-space product is not the identity; the
// frames of the process share it (there is one post-effect object).
float s_mtxTonemapColorSpace[16];

}  // namespace

// ---- Scene encoding ----

HRESULT CPostEffect::UpdateParameters_HDRFormat() {
  const PostEffectDerivedSwitches& d = m_Derived;
  uint32_t pair = static_cast<uint32_t>(m_iExposureFilterPair);
  if (m_iExposureFilterPair == -1) {
    if (d.SecondFormEncoding != 0) {
      pair = d.ScaledEncoding != 0 ? 0x30002u : 0x50005u;
    } else if (d.EncodedForm2 != 0) {
      pair = d.ScaledEncoding != 0 ? 0x30002u : 0x50008u;
    } else {
      pair = 2u;
    }
  }
  // The resampled encoding keeps no scene filter of its own: the scene is stored in the family's.
  if (d.ResampledEncoding != 0 && LowHalf(pair) == 8u) pair = (pair & 0xFFFF0000u) | HighHalf(pair);
  m_iExposureFilterPair = static_cast<int32_t>(pair);
  m_iFilterPair = static_cast<int32_t>(pair);

  m_bSceneFormatMatchesWork = LowHalf(pair) == HighHalf(pair) ? 1 : 0;
  m_bFilterPairing = (d.PlainStorageEncoding != 0 && LowHalf(pair) != 8u) ? 1 : 0;
  m_iFilterType = GetEffectResampleFilterTypeFromFilterPair(pair, m_bFilterPairing != 0);

  int32_t level = 0;
  int32_t conversion = 0;
  int32_t viewAverage = 0;
  switch (pair & 0xFFFF0000u) {
    case 0x00000u: break;
    case 0x30000u: level = 2, conversion = 3, viewAverage = 16; break;
    case 0x40000u: level = 5, conversion = 6, viewAverage = 17; break;
    case 0x50000u: level = 8, conversion = 9, viewAverage = 18; break;
    case 0x60000u: level = 11, conversion = 12, viewAverage = 19; break;
    case 0x70000u: level = 14, conversion = 15, viewAverage = 0; break;
    default: break;
  }
  m_iGlareDownsampleFilter = level;
  int32_t sourceCopy = level;
  int32_t depthOfFieldSource = 0;
  if (d.PlainStorageEncoding != 0) {
    sourceCopy = 0;
    depthOfFieldSource = level;
  }
  if (d.EncodedForm2 != 0) {
    if ((pair & 0xFFFF0000u) == 0x70000u) {
      sourceCopy = level;
    } else {
      sourceCopy = depthOfFieldSource = level = conversion = 0;
    }
  }
  if (d.ScaledEncoding != 0) {
    sourceCopy = 3;
    level = 3;
    conversion = 1;
    viewAverage = 0;
  }
  m_iSourceCopyFilter = sourceCopy;
  m_iDepthOfFieldSourceFilter = depthOfFieldSource;
  m_iApertureFilterLevelFilter = level;
  m_iApertureFilterConversion = conversion;
  m_iViewAverageFilter = viewAverage;
  switch (depthOfFieldSource) {
    case 1: case 4: case 7: case 10: case 13: m_iDepthOfFieldLevelFilter = depthOfFieldSource + 1; break;
    default: m_iDepthOfFieldLevelFilter = depthOfFieldSource; break;
  }

  const float ratio = m_fHDREncodingRange / m_fHDREncodingScale;
  m_fHDRRangeRatio = std::clamp(ratio, 0.1f, d.Encoded != 0 ? 16.0f : 32.0f);
  return S_OK;
}

// ---- Depth ----

void CPostEffect::UpdateParameters_FocusRange() {
  const float nearZ = m_Camera.Near;
  const float farZ = m_Camera.Far;
  m_fFocusNear = std::min(std::max(m_afDepthOfFieldFocusLimits[0], nearZ), farZ * 0.99f);
  const float limitedFar = std::min(m_afDepthOfFieldFocusLimits[1], farZ);
  m_fFocusFar = limitedFar > 0.0f ? limitedFar : farZ;
  if (m_fFocusNear >= m_fFocusFar) m_fFocusFar = m_fFocusNear + (farZ - m_fFocusNear) * 0.01f;
}

void CPostEffect::UpdateDepthOfFieldFormats() {
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof == nullptr) return;
  // With the inverted factor the object keeps converting depth even where the formats would let
  // it store the blur factor raw.
  dof->m_bDepthConvertForced = m_bDepthOfFieldInvertedDepthFactor;
  const DXGI_FORMAT formats[3] = {GetRenderBufferFormat(), GetSecondaryRenderBufferFormat(),
                                  dof->m_dofParam.m_eLevelTextureFormat};
  dof->SetDepthPrecisionBits(GetDepthPrecisionBitsFromFormats(formats, 3));
}

HRESULT CPostEffect::UpdateParameters_DepthOfField() {
  m_bParametersChanged = 0;
  m_bDepthOfFieldLens = 0;
  UpdateParameters_FocusRange();
  const float nearZ = m_Camera.Near;
  const float farZ = m_Camera.Far;

  // Falloff tests of the effects that blend out with distance.
  const bool motionBlurFalloff = m_MotionBlur.Enable != 0 && (m_MotionBlur.Mode == 1 || m_MotionBlur.Mode == 2) &&
                                 GPUTexUtil_IsDistanceFalloffActive(nearZ, farZ, m_MotionBlur.Falloff[0],
                                                                    m_MotionBlur.Falloff[1]);
  const bool antialiasFalloff =
      m_bAntialiasEnable != 0 &&
      GPUTexUtil_IsDistanceFalloffActive(nearZ, farZ, m_afAntialiasFalloff[0], m_afAntialiasFalloff[1]);
  const bool heatShimmerConfigured = IsHeatShimmerConfigured();
  const bool heatShimmerFalloff =
      heatShimmerConfigured && m_HeatShimmer.FalloffOn != 0 &&
      GPUTexUtil_IsDistanceFalloffActive(nearZ, farZ, m_HeatShimmer.Falloff[0], m_HeatShimmer.Falloff[1]);

  // Whether a light shaft needs depth decides the window; its depth is converted below, once this
  // update's conversion is known.
  UpdateLightShaftSources();
  UpdateDepthOfFieldFormats();

  m_CameraMotionBlur.Mode = (m_MotionBlur.Enable != 0 && m_bDepthOfFieldFilterOnly == 0) ? m_MotionBlur.Mode : -1;

  // The depth window: the smallest range holding every active falloff; the whole camera range
  // when an effect needs depth without a falloff of its own.
  float lower = farZ;
  float upper = nearZ;
  bool window = false;
  if (motionBlurFalloff && m_MotionBlur.Mode != 2) {
    FalloffWindow(m_MotionBlur.Falloff[0], m_MotionBlur.Falloff[1], nearZ, farZ, &lower, &upper);
    window = true;
  }
  if (heatShimmerFalloff) {
    FalloffWindow(m_HeatShimmer.Falloff[0], m_HeatShimmer.Falloff[1], nearZ, farZ, &lower, &upper);
    window = true;
  }
  if (antialiasFalloff) {
    FalloffWindow(m_afAntialiasFalloff[0], m_afAntialiasFalloff[1], nearZ, farZ, &lower, &upper);
    window = true;
  }
  if (!window) {
    const bool ownDepth = m_pDepthFactorSource != nullptr || m_bDepthTextureInUse != 0;
    const bool ambientOcclusion = m_AmbientOcclusion.Enable != 0 && m_AmbientOcclusion.P[0] > 0.0f &&
                                  m_AmbientOcclusion.P[1] > 0.0f && m_AmbientOcclusion.P[2] > 0.0f;
    const bool temporal = m_bTemporalAntialiasEnable != 0 && m_iTemporalAntialiasMode == 2;
    if ((m_MotionBlur.Enable != 0 && m_MotionBlur.Mode == 2) || heatShimmerConfigured ||
        m_bLightShaftSourcesPresent != 0 || (!ownDepth && (ambientOcclusion || temporal))) {
      lower = nearZ;
      upper = farZ;
      window = true;
    }
  }
  if (window) {
    lower = std::max(lower, m_fFocusNear);
    upper = std::min(upper, m_fFocusFar);
  }

  // The lens: the depth-of-field object derives it, and depth of field runs only on a valid one.
  // Without depth of field no lens is handed over: the lens stays invalid and the optics answer 0.
  HRESULT result = S_OK;
  m_bApplyDepthOfField = 0;
  m_fAiryRadiusFactor = 0.0f;
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof != nullptr) {
    result = HandOverLens(dof, window ? lower : 0.0f);
    m_bDepthOfFieldLens = dof->IsLensValid() ? 1 : 0;
    m_fDepthOfFieldDepthScale = dof->m_fCocScaleRelative;
    // The relative diameter is one picture height per unit; the factor is half of its radius.
    if (m_bDepthOfFieldLens != 0) {
      m_fAiryRadiusFactor = dof->GetAiryDiscDiameterRelative(m_AiryDisc.Wavelength, 1.0f) * 0.25f;
    }
    m_bApplyDepthOfField = (m_Lens.ApertureValue > 0.0f && nearZ > 0.0f && nearZ < farZ && m_bDepthOfFieldLens != 0 &&
                            m_bDepthOfFieldEnable != 0)
                               ? 1
                               : 0;
  }
  if (m_bApplyDepthOfField != 0) {
    const float* factor = dof->GetDepthConvertFactor();
    m_fDepthFactorReferenceDistance = m_Lens.FocusDistance;
    std::copy(factor, factor + 4, m_vDepthFactorConvertVector);
  } else {
    // The depth-factor conversion without a lens: depth measured from the window's near end.
    float reference = lower;
    float scale = 1.0f;
    float offset = 0.0f;
    if (m_pRenderBuffer != nullptr) {
      const CRenderTexture* scene = m_pRenderBuffer->GetRenderTexture(m_iSceneEntryIndex);
      const CRenderTexture* work = m_pRenderBuffer->GetRenderTexture(m_iWorkEntryIndex);
      if (scene != nullptr && work != nullptr && IsFormatFloat(scene->GetDesc().Format) &&
          IsFormatFloat(work->GetDesc().Format)) {
        if (m_bDepthOfFieldInvertedDepthFactor != 0) {
          // An empty window would divide by zero; the plain factor then stands.
          if (upper != lower) {
            offset = -64000.0f;
            scale = upper / (upper - lower) * 64000.0f;
          }
        } else {
          reference = std::min(upper, nearZ * 64000.0f);
        }
      }
    }
    m_fDepthFactorReferenceDistance = reference;
    m_vDepthFactorConvertVector[0] = scale;
    m_vDepthFactorConvertVector[1] = offset;
    m_vDepthFactorConvertVector[2] = 1.0f / scale;
    m_vDepthFactorConvertVector[3] = -offset / scale;
  }

  // The sources were handed over with the previous conversion; their depths must use this one.
  if (m_bLightShaftSourcesPresent != 0) UpdateLightShaftSources();
  return result;
}

HRESULT CPostEffect::HandOverLens(CDepthOfField* dof, float windowLower) {
  const CameraParameters& camera = m_Camera;
  const HRESULT result = dof->SetLensParameters(
      camera.Near, camera.Far, camera.TanHalfFovY, camera.OffsetX, camera.OffsetY, m_Lens.FocusDistance,
      m_Lens.SensorSize, m_Lens.ApertureValue, GetEffectIdentityType4(m_Lens.ApertureInputType),
      m_Lens.ApertureScalePower, m_Lens.ReferenceFieldOfView, m_Lens.BlurReferenceDistance, m_Lens.BlurReferenceSize,
      windowLower, m_fFocusNear, m_fFocusFar);
  // The optical blur of the vignetting forms that blur towards the image edge.
  const VignettingParameters& v = m_Vignetting;
  const float t = kTanPiOver8;
  const float T = camera.TanHalfFovY;
  const float lensMixRatio = LensMixRatio(T, v.ShapeOrLensMix);
  if (v.Mode == 2) {
    const float c = v.LensScale != 0 ? m_Lens.SensorSize : 1.0f;
    dof->SetOpticalBlurParameters(std::fabs(v.Falloff) * c * v.ImageCircleSize,
                                  (c * v.Radius2 + dof->GetFocalLength() * v.Radius1) * v.Falloff);
  } else if (v.Mode == 3) {
    const float g = std::pow(t / T, v.ApertureExponent);
    const float angle = std::atan(g * T);
    const float r = lensMixRatio * v.ApertureScale;
    dof->SetOpticalBlurParametersFromAperture(r, r * v.ApertureRatio, angle * 2.0f);
  } else if (v.Mode == 4) {
    if (v.ManualValue < 0.0f) {
      dof->SetManualBlurRadii(0.0f, -1.0f);
    } else {
      const float sign = v.NearSide != 0 ? -1.0f : 1.0f;
      const float nearRadius = (v.ManualValue * lensMixRatio - lensMixRatio * v.Spread) * sign * 0.5f;
      const float farRadius = (v.ManualValue * lensMixRatio + lensMixRatio * v.Spread) * 0.5f;
      dof->SetManualBlurRadii(farRadius, nearRadius);
    }
  }
  return result;
}

// ---- Light shafts ----

void CPostEffect::GetLensDistortionProjection(LensDistortionProjection* out) const {
  const LensDistortionParameters& l = m_LensDistortion;
  out->FieldOfView = l.Mode == 0 ? l.FixedFieldOfView : m_Camera.FieldOfView;
  out->Aspect = m_initParam.m_fAspectRatio * m_initParam.m_fAspectRatioReference;
  out->Amount = l.Amount;
  out->Angles[0] = l.Mode == 2 ? l.Shape[0] : 0.0f;
  out->Angles[1] = l.Shape[1];
  out->Angles[2] = l.Shape[2];
  out->Angles[3] = l.Shape[3];
  out->Axis = l.FittingMode;
  out->Zoom = l.FittingValue;
}

bool CPostEffect::UpdateLightShaftSources() {
  RefreshParameters();
  m_bLightShaftSourcesPresent = 0;
  CRenderGlare* glare = m_pRenderGlare;
  if (glare == nullptr) return false;
  glare->m_nActiveLightShafts = 0;
  if (m_bDepthOfFieldFilterOnly != 0 || !(m_fGlareStrength > 0.0f)) return false;

  const int32_t records = std::min(m_nLightShafts, kMaxLightShafts);
  const float k = m_fDepthFactorReferenceDistance;
  const float* conversion = m_vDepthFactorConvertVector;
  int32_t filled = 0;
  for (int32_t i = 0; i < records && filled < glare->m_nLightShafts; ++i) {
    const LightShaftRecord& r = m_aLightShafts[i];
    const bool lit = r.Color[0] > 0.0f || r.Color[1] > 0.0f || r.Color[2] > 0.0f || r.Color[3] > 0.0f;
    if (r.Enable == 0 || !lit) continue;
    float depth = 0.0f;
    if (r.DepthKind == 7) {
      depth = (r.Depth - k) / r.Depth * conversion[0] + conversion[1];
    } else {
      float factors[4];
      GetDepthConvertFactors(factors, r.DepthKind, 2, 1.0f, 0.0f);
      depth = r.Depth * factors[0] + factors[1];
    }
    // The encoding scale turns scene colour into stored values; the fourth value is no colour but
    // the weight of the shaft's alpha, which carries the mask's depth term and which the tone
    // mapping never adds to the picture, so it keeps its own scale.
    float color[4] = {r.Color[0], r.Color[1], r.Color[2], r.Color[3]};
    if (m_Derived.Encoded != 0) {
      for (int c = 0; c < 3; ++c) color[c] *= m_fHDREncodingScale;
    }
    float position[2] = {r.ScreenPosition[0], r.ScreenPosition[1]};
    if (m_LensDistortion.Enable != 0) {
      LensDistortionProjection p;
      GetLensDistortionProjection(&p);
      TransformTexCoordByLensDistortion(position, 0, r.ScreenPosition, p.FieldOfView, p.Aspect, p.Amount,
                                        p.Angles[0], p.Angles[1], p.Angles[2], p.Angles[3], p.Axis, p.Zoom);
    }
    glare->SetLightShaftSource(filled, color, r.StreakLength, r.MaskThreshold, depth, r.MaskParameterC,
                               r.MaskParameterA, r.MaskParameterB);
    glare->SetLightShaftShape(filled, r.CoronaStrength, r.CoronaParameter3, r.CoronaParameter1, r.CoronaParameter2,
                              r.Tint);
    glare->SetLightShaftMaskVector(filled, r.MaskVector);
    glare->SetLightShaftScreenPosition(filled, position);
    ++filled;
  }
  glare->m_nActiveLightShafts = filled;
  m_bLightShaftSourcesPresent = filled > 0 ? 1 : 0;
  return filled > 0;
}

// ---- Vignetting and destination ----

void CPostEffect::UpdateVignetting() {
  const VignettingParameters& v = m_Vignetting;
  float strength = v.Value;
  if (strength < 0.0f) {
    if (m_Derived.Encoded == 0) {
      strength = 1.0f;
    } else {
      strength = LowHalf(static_cast<uint32_t>(m_iFilterPair)) == 8u ? 0.0f : 0.85f;
    }
  }
  m_bApplyOpticalVignetting = 0;
  CRenderGlare* glare = m_pRenderGlare;
  if (glare != nullptr) {
    glare->SetVignettePerspective(m_Camera.TanHalfFovY, m_Camera.OffsetX, m_Camera.OffsetY);
    glare->m_bVignette = v.Mode != 0 ? 1 : 0;
    // Only the optical forms below switch the optics vignette on; a frame after one of them must
    // not keep it.
    glare->m_bOpticalVignetting = 0;
  }
  const CDepthOfField* dof = DepthOfFieldObject();
  const bool dofOptics = m_bApplyDepthOfField != 0 && dof != nullptr && dof->TestOpticsFeatureEnabled();
  switch (v.Mode) {
    case 1:
      if (glare != nullptr) glare->SetVignetteIntensity(strength, v.ShapeOrLensMix);
      break;
    case 2:
    case 3: {
      if (m_bDepthOfFieldLens == 0) {
        PPFX_WARNING(
            "SetVignetteByOptics() requires proper SetDepthOfFieldParameters() and SetRenderScenePerspective() "
            "settings.\n");
        if (glare != nullptr) glare->m_bVignette = 0;
        break;
      }
      const bool wanted =
          v.Mode == 2 ? (v.ImageCircleSize > 0.0f && v.Falloff != 0.0f && (v.Radius1 != 0.0f || v.Radius2 != 0.0f))
                      : v.ApertureScale > 0.0f;
      if (wanted && !dofOptics) m_bApplyOpticalVignetting = 1;
      if (glare != nullptr) {
        glare->m_bOpticalVignetting = 1;
        glare->SetVignetteOptics(v.Amount, 0.0f, -1.0f);
      }
      break;
    }
    case 4: {
      float inner = -1.0f;
      float outer = 0.0f;
      if (v.ManualValue >= 0.0f || dofOptics) {
        const float r = LensMixRatio(m_Camera.TanHalfFovY, v.ShapeOrLensMix);
        inner = (v.ManualValue * r - r * v.Spread) * 0.5f;
        outer = (v.ManualValue * r + r * v.Spread) * 0.5f;
      }
      if (glare != nullptr) {
        glare->m_bOpticalVignetting = 1;
        glare->SetVignetteOptics(v.Amount, outer, inner);
      }
      break;
    }
    default:
      break;
  }
}

HRESULT CPostEffect::UpdateDestinationSurface() {
  if (m_pTonemapDestinationSurface != nullptr) {
    m_pDestinationSurface = m_pTonemapDestinationSurface;
    return S_OK;
  }
  if (m_pTonemapDestination != nullptr) {
    m_pDestinationSurface = m_pTonemapDestination->GetAlternateSurface(0);
    return S_OK;
  }
  m_pDestinationSurface = nullptr;
  if (m_pGPUDevice == nullptr) return S_OK;
  // The device keeps the back buffer; the frame only borrows it.
  IGPUSurface* backBuffer = nullptr;
  const HRESULT hr = m_pGPUDevice->GetBackBuffer(&backBuffer);
  m_pDestinationSurface = backBuffer;
  ReleaseRef(backBuffer);
  return FAILED(hr) ? hr : S_OK;
}

// ---- The frame's update ----

HRESULT CPostEffect::UpdateParameters() {
  UpdateParameters_HDRFormat();
  UpdateParameters_DepthOfField();
  UpdateParameters_Base();
  UpdateVignetting();
  const HRESULT result = UpdateDestinationSurface();
  if (CTextureUtil* util = CSingleTextureUtil::GetInstance(); util != nullptr) util->ResetVignetteByOpticsFlag();
  return result;
}

// ---- Values the passes ask for ----

float CPostEffect::GetGlareWeight() const {
  const bool userDefinitionOn = m_iGlareType != -1 || m_UserGlareDef.fGlareLuminance >= 0.0f;
  return (m_iGlareType != 0 && m_fGlareStrength > 0.0f && userDefinitionOn) ? 1.0f : 0.0f;
}

float CPostEffect::GetFieldOfViewTerm() const {
  const int32_t mode = m_iGlareFieldOfViewMode;
  const auto g = [mode](float x) {
    const float t = std::tan(x * 0.5f);
    switch (mode) {
      case 0: return -t;
      case 1: return -std::log(t);
      default: return 0.2f / t;
    }
  };
  constexpr float r = 0.39269876f;
  float term = 0.0f;
  if (mode >= 0 && mode <= 2) {
    term = (kQuarterPi + g(m_Camera.FieldOfView) - g(2.0f * r)) * m_fGlareFieldOfViewScale;
  } else if (mode == 3) {
    term = m_fGlareFieldOfViewScale;
  }
  return term + m_fGlareFieldOfViewOffset;
}

void CPostEffect::GetTonemapParameters(TonemapParameters* out) {
  if (out == nullptr) return;
  const PostEffectDerivedSwitches& d = m_Derived;
  const uint32_t pair = static_cast<uint32_t>(m_iFilterPair);
  int32_t type = m_iFilterType;
  if (m_bUseSceneInPlace != 0 && d.Encoded != 0 && d.ResampledEncoding != 0) {
    type = GetEffectResampleFilterTypeForPairing(type);
  }
  if (m_bFilterPairing != 0) type = GetEffectResampleFilterTypeForPairing(type);
  out->HDRRange = m_fHDREncodingRange;
  out->HDRScale = m_fHDREncodingScale;
  if (d.PlainStorageEncoding != 0 && m_bFilterPairing == 0) {
    out->HDRRange = m_fHDREncodingRange / m_fHDREncodingScale;
    out->HDRScale = 1.0f;
    if ((pair & 0xFFFF0000u) == 0x70000u && m_bUseSceneInPlace != 0) type = 15;
  }
  out->FilterType = type;
  out->GlareWeight = GetGlareWeight();
  out->ExposureBiasActive = m_fExposureBias != 1.0f;
  out->ExposureBias = m_fExposureBias;
  out->ColorMatrix = m_abTransformMatrixValid[PFXMTX_TONEMAP_COLOR] != 0 ? m_amtxTransformMatrix[PFXMTX_TONEMAP_COLOR]
                                                                         : nullptr;
  const float* second =
      m_abTransformMatrixValid[PFXMTX_TONEMAP_PRECOLOR] != 0 ? m_amtxTransformMatrix[PFXMTX_TONEMAP_PRECOLOR] : nullptr;
  float colorSpace[16];
  GetInputColorMatrixWithConversion(colorSpace);
  if (GPUMath_MatrixIsIdentity(colorSpace)) {
    out->PreColorMatrix = second;
    return;
  }
  if (second != nullptr) {
    GPUMath_MatrixMultiply(s_mtxTonemapColorSpace, colorSpace, second);
  } else {
    std::copy(colorSpace, colorSpace + 16, s_mtxTonemapColorSpace);
  }
  out->PreColorMatrix = s_mtxTonemapColorSpace;
}

}  // namespace PPFX
