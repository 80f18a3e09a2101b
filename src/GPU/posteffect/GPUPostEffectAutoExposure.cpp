// Each view's automatic exposure and automatic focus: the settings of the two adaptation records
// and the two frame passes that drive their luminance managers. A manager measures a small target
// a few frames after it was asked and keeps a history of what it saw; the passes turn that history
// into an exposure (in EV, toward the key) and a focus distance (in image distance, toward the
// measured depth), each limited in speed so that the picture follows the scene like a camera.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "GPUBoundTargets.h"
#include "GPUDepthOfField.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "GPUMath.h"
#include "GPUPostEffectObject.h"
#include "GPURenderGlare.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureLuminance.h"
#include "GPUTextureUtil.h"

namespace PPFX {

namespace {

constexpr float kPi = 3.14159265f;

int32_t RecordCount(const void* elements) {
  return elements == nullptr ? 0 : static_cast<int32_t>(reinterpret_cast<const uint64_t*>(elements)[-1]);
}

// A float-to-int truncation that stays defined for any input: NaN gives 0, the rest is held to
// what an int can carry.
int32_t TruncateToInt(double value) {
  if (!(value == value)) return 0;
  return static_cast<int32_t>(std::clamp(value, -1.0e9, 1.0e9));
}

bool AnyNaN(std::initializer_list<float> values) {
  for (const float v : values) {
    if (std::isnan(v)) return true;
  }
  return false;
}

// One axis of the measured area: a negative extent is turned round, then the span is clipped to
// 0..1 (what falls outside shortens it).
void NormalizeSpan(float* extent, float* origin) {
  if (*extent < 0.0f) {
    *origin += *extent;
    *extent = -*extent;
  }
  if (*origin < 0.0f) {
    *extent = std::max(*extent + *origin, 0.0f);
    *origin = 0.0f;
  }
  *origin = std::min(*origin, 1.0f);
  *extent = std::min(*extent, 1.0f - *origin);
}

// The views a call names: all of them (INT_MAX), the active one (-1) or one by its index; none
// where that view has no records.
struct ViewRange {
  int32_t first;
  int32_t last;
};
ViewRange SelectedViews(const CPostEffect& effect, int32_t view) {
  const int32_t views =
      std::min(RecordCount(effect.m_pAutoExposureParam), RecordCount(effect.m_pAutoFocusParam));
  if (view == INT_MAX) return {0, views};
  const int32_t selected = view == -1 ? effect.GetActiveView() : view;
  const bool exists = selected >= 0 && selected < views;
  return {exists ? selected : 0, exists ? selected + 1 : 0};
}

// What measures for a record: the scene's luminance for exposure, its depth for focus.
const CTextureLuminanceManage* Manager(const CPostEffect::AutoExposureParam& record) {
  return record.m_pQuerySceneLuminance;
}
const CTextureLuminanceManage* Manager(const CPostEffect::AutoFocusParam& record) {
  return record.m_pQuerySceneDepth;
}
CTextureLuminanceManage* Manager(CPostEffect::AutoExposureParam& record) { return record.m_pQuerySceneLuminance; }
CTextureLuminanceManage* Manager(CPostEffect::AutoFocusParam& record) { return record.m_pQuerySceneDepth; }

// A setting of the selected views' records, each through `apply`. A record without a manager
// keeps the setting but nothing measures with it, which the call reports as 1 (not S_OK).
template <class Record, class Apply>
HRESULT ApplyToViews(const CPostEffect& effect, int32_t view, Record* records, const Apply& apply) {
  const ViewRange views = SelectedViews(effect, view);
  HRESULT result = S_OK;
  for (int32_t i = views.first; i < views.last; ++i) {
    apply(records[i]);
    if (Manager(records[i]) == nullptr) result = 1;
  }
  return result;
}

// A value that stands in for the measurement: kept whether or not anything measures.
template <class Record>
HRESULT SetFixedValue(const CPostEffect& effect, int32_t view, Record* records, float Record::*field, float value) {
  const ViewRange views = SelectedViews(effect, view);
  for (int32_t i = views.first; i < views.last; ++i) records[i].*field = value;
  return S_OK;
}

// Adaptation can be enabled only where something measures.
template <class Record>
HRESULT SetAdaptationEnable(const CPostEffect& effect, int32_t view, Record* records, bool enable) {
  return ApplyToViews(effect, view, records,
                      [&](Record& record) { record.m_bEnable = Manager(record) != nullptr && enable ? 1 : 0; });
}

template <class Record>
HRESULT SetAdaptationInterval(const CPostEffect& effect, int32_t view, Record* records, int32_t mode,
                              float interval) {
  return ApplyToViews(effect, view, records, [&](Record& record) {
    record.m_iIntervalMode = mode;
    record.m_fInterval = interval;
  });
}

// The records start adapting anew from `value`: the managers' history forgotten, the schedule and
// the speed back at rest; `apply` sets what each family adapts.
template <class Record, class Apply>
HRESULT RestartAdaptation(const CPostEffect& effect, int32_t view, Record* records, float value, const float color[4],
                          float exposure, float nearPlane, float farPlane, const Apply& apply) {
  // The managers clear their targets through the device, which binds the previous colour target
  // back without the depth view beside it: whatever was bound (the host's targets, between frames)
  // is bound again afterwards.
  IGPUDevice* device = effect.GetGPUDevice();
  BoundTargets bound(device != nullptr ? device->GetD3DDeviceContext() : nullptr);
  const HRESULT hr = ApplyToViews(effect, view, records, [&](Record& record) {
    if (CTextureLuminanceManage* manager = Manager(record)) {
      manager->ResetAdaptation(value, color, exposure, 1.0f, nearPlane, farPlane, true);
    }
    apply(record);
    record.m_iFrameCounter = 0;
    record.m_fVelocity = 0.0f;
    record.m_bPrevEnable = 0;
  });
  bound.Bind();
  return hr;
}

template <class Record>
HRESULT StopAdaptation(const CPostEffect& effect, int32_t view, Record* records) {
  return ApplyToViews(effect, view, records, [](Record& record) { record.m_fVelocity = 0.0f; });
}

// The record of the view a getter names (INT_MAX, "all", reads none), or null.
template <class Record>
const Record* SelectedRecord(const CPostEffect& effect, int32_t view, const Record* records) {
  const ViewRange views = SelectedViews(effect, view == INT_MAX ? -2 : view);
  return views.first != views.last ? &records[views.first] : nullptr;
}

// A fixed value wins; without one, what was measured, and 0 where nothing can measure.
template <class Record>
float FixedOrMeasured(const Record* record, float Record::*fixed, float Record::*adapted) {
  if (record == nullptr) return 0.0f;
  if (record->*fixed > 0.0f) return record->*fixed;
  return Manager(*record) != nullptr ? record->*adapted : 0.0f;
}

template <class Record>
bool IsAdaptationEnabled(const Record* record) {
  return record != nullptr && record->m_bEnable != 0;
}

// What a record adapted to, 0 without a record.
template <class Record>
float AdaptedValue(const Record* record, float Record::*adapted) {
  return record != nullptr ? record->*adapted : 0.0f;
}

}  // namespace

// ---- Selection and schedule ----

void CPostEffect::SelectAdaptationViews(int32_t view, int32_t* first, int32_t* last) const {
  const ViewRange views = SelectedViews(*this, view);
  *first = views.first;
  *last = views.last;
}

bool CPostEffect::IsAdaptationFrozen() const {
  return !(m_fFrameTime > 0.0f) || PFX_KIT_FREEZE || m_bNoTemporalAdvance != 0 || m_bDualOutputSecondRun != 0;
}

int32_t CPostEffect::GetAdaptationIntervalFrames(int32_t mode, float interval, bool focus) const {
  if (focus && mode == 1 && interval < 0.0f) mode = 0;
  if (mode == 0) {
    const double seconds = interval < 0.0f ? 0.5 : static_cast<double>(interval);
    return TruncateToInt(seconds / static_cast<double>(m_fFrameTime));
  }
  if (mode == 1) {
    const int32_t frames = TruncateToInt(static_cast<double>(interval));
    return focus ? frames : std::max(frames, 0);
  }
  return 0;
}

void CPostEffect::AdvanceAdaptationSchedule(int32_t* counter, uint8_t* previousEnable, uint8_t enable) const {
  // With several frames in flight the counter steps once per round of them, so that the gap is
  // counted in frames the GPU has finished.
  const int32_t frames = GetAlternateFrameCount();
  const bool step = frames < 2 || (m_pGPUDevice != nullptr &&
                                   m_pGPUDevice->GetAlternateFrame() % static_cast<uint32_t>(frames) == 0);
  if (step && *counter < INT_MAX) ++*counter;
  if (*counter < 0) *counter = 0;
  *previousEnable = enable;
}

// ---- Exposure settings ----

HRESULT CPostEffect::SetAutoExposureEnable(int32_t view, bool enable) {
  return SetAdaptationEnable(*this, view, m_pAutoExposureParam, enable);
}

HRESULT CPostEffect::SetAutoExposureKey(int32_t view, float key, float glareWeight) {
  // A NaN key would pass both bounds and leave every later exposure NaN.
  if (!(key > 0.0f && key < 1.0f) || std::isnan(glareWeight)) return E_INVALIDARG;
  return ApplyToViews(*this, view, m_pAutoExposureParam, [&](AutoExposureParam& record) {
    record.m_fKey = key;
    record.m_fGlareWeight = glareWeight;
  });
}

HRESULT CPostEffect::SetAutoExposureArea(int32_t view, float width, float height, float x, float y) {
  if (AnyNaN({width, height, x, y})) return E_INVALIDARG;
  NormalizeSpan(&width, &x);
  NormalizeSpan(&height, &y);
  return ApplyToViews(*this, view, m_pAutoExposureParam, [&](AutoExposureParam& record) {
    float* area = record.m_afArea;
    area[0] = width;
    area[1] = height;
    area[2] = x;
    area[3] = y;
  });
}

HRESULT CPostEffect::SetAutoExposureLuminance(int32_t view, float luminance) {
  return SetFixedValue(*this, view, m_pAutoExposureParam, &AutoExposureParam::m_fFixedLuminance, luminance);
}

HRESULT CPostEffect::SetAutoExposureInterval(int32_t view, int32_t mode, float interval) {
  return SetAdaptationInterval(*this, view, m_pAutoExposureParam, mode, interval);
}

HRESULT CPostEffect::SetAutoExposureRange(int32_t view, float minimum, float maximum) {
  if (AnyNaN({minimum, maximum}) || minimum > maximum) return E_INVALIDARG;
  return ApplyToViews(*this, view, m_pAutoExposureParam, [&](AutoExposureParam& record) {
    record.m_fMinExposure = minimum;
    record.m_fMaxExposure = maximum;
  });
}

HRESULT CPostEffect::SetAutoExposureParameters(int32_t view, float darkenSmoothing, float darkenCompression,
                                               float darkenSpeed, float brightenSmoothing, float brightenCompression,
                                               float brightenSpeed, float referenceExposure) {
  if (AnyNaN({darkenSmoothing, darkenCompression, darkenSpeed, brightenSmoothing, brightenCompression, brightenSpeed,
              referenceExposure})) {
    return E_INVALIDARG;
  }
  // The target is compressed around log2 of the reference: it must have one.
  if (!(referenceExposure > 0.0f) || std::isinf(referenceExposure)) return E_INVALIDARG;
  if (brightenSmoothing < 0.0f) brightenSmoothing = darkenSmoothing;
  if (brightenCompression < 0.0f) brightenCompression = darkenCompression;
  if (brightenSpeed < 0.0f) brightenSpeed = darkenSpeed;
  const float darken[3] = {std::clamp(darkenSmoothing, 0.0f, 1.0f), std::max(darkenCompression, 0.0f),
                           std::max(darkenSpeed, 0.0f)};
  const float brighten[3] = {std::clamp(brightenSmoothing, 0.0f, 1.0f), std::max(brightenCompression, 0.0f),
                             std::max(brightenSpeed, 0.0f)};
  return ApplyToViews(*this, view, m_pAutoExposureParam, [&](AutoExposureParam& record) {
    std::copy(std::begin(darken), std::end(darken), record.m_afDarken);
    std::copy(std::begin(brighten), std::end(brighten), record.m_afBrighten);
    record.m_fReferenceExposure = referenceExposure;
  });
}

HRESULT CPostEffect::ResetAutoExposure(int32_t view, float luminance, float exposure) {
  const float color[4] = {luminance, luminance, luminance, luminance};
  return RestartAdaptation(*this, view, m_pAutoExposureParam, luminance, color, m_fExposure, m_Camera.Near,
                           m_Camera.Far, [&](AutoExposureParam& record) {
                             record.m_fAdaptedLuminance = luminance;
                             record.m_fAdaptedExposure = exposure;
                           });
}

HRESULT CPostEffect::InitializeAutoExposure(int32_t view) { return StopAdaptation(*this, view, m_pAutoExposureParam); }

float CPostEffect::GetAutoExposureLuminance(int32_t view) const {
  return FixedOrMeasured(SelectedRecord(*this, view, m_pAutoExposureParam), &AutoExposureParam::m_fFixedLuminance,
                         &AutoExposureParam::m_fAdaptedLuminance);
}

float CPostEffect::GetAutoExposureRecordLuminance(int32_t view) const {
  const AutoExposureParam* record = SelectedRecord(*this, view, m_pAutoExposureParam);
  if (record == nullptr) return 0.0f;
  return record->m_fFixedLuminance > 0.0f ? record->m_fFixedLuminance : record->m_fAdaptedLuminance;
}

bool CPostEffect::GetAutoExposureEnable(int32_t view) const {
  return IsAdaptationEnabled(SelectedRecord(*this, view, m_pAutoExposureParam));
}

float CPostEffect::GetAutoExposureValue(int32_t view) const {
  return AdaptedValue(SelectedRecord(*this, view, m_pAutoExposureParam), &AutoExposureParam::m_fAdaptedExposure);
}

bool CPostEffect::IsAutoExposureReadbackAsync() const {
  int32_t first = 0, last = 0;
  SelectAdaptationViews(-1, &first, &last);
  if (first == last) return false;
  const CTextureLuminanceManage* manager = m_pAutoExposureParam[first].m_pQuerySceneLuminance;
  if (manager == nullptr || manager->m_pQueryLuminance == nullptr) return false;
  const int32_t mode = manager->m_pQueryLuminance->m_eAnalyzeMode;
  return mode == TLANA_POLLEDREAD || mode == TLANA_QUERYREAD || mode == TLANA_ASYNCPIXELCOUNT;
}

// ---- Focus settings ----

HRESULT CPostEffect::SetAutoFocusEnable(int32_t view, bool enable) {
  return SetAdaptationEnable(*this, view, m_pAutoFocusParam, enable);
}

HRESULT CPostEffect::SetAutoFocusInterval(int32_t view, int32_t mode, float interval) {
  return SetAdaptationInterval(*this, view, m_pAutoFocusParam, mode, interval);
}

HRESULT CPostEffect::SetAutoFocusRange(int32_t view, float minimum, float maximum) {
  if (AnyNaN({minimum, maximum}) || minimum > maximum) return E_INVALIDARG;
  return ApplyToViews(*this, view, m_pAutoFocusParam, [&](AutoFocusParam& record) {
    record.m_fMinDistance = minimum;
    record.m_fMaxDistance = maximum;
  });
}

HRESULT CPostEffect::SetAutoFocusPoint(int32_t view, float x, float y) {
  if (AnyNaN({x, y})) return E_INVALIDARG;
  return ApplyToViews(*this, view, m_pAutoFocusParam, [&](AutoFocusParam& record) {
    record.m_afPoint[0] = std::clamp(x, 0.0f, 1.0f);
    record.m_afPoint[1] = std::clamp(y, 0.0f, 1.0f);
  });
}

HRESULT CPostEffect::SetAutoFocusDistance(int32_t view, float distance) {
  return SetFixedValue(*this, view, m_pAutoFocusParam, &AutoFocusParam::m_fFixedDistance, distance);
}

HRESULT CPostEffect::SetAutoFocusParameters(int32_t view, int32_t stopAtTarget, float smoothing, float maximumSpeed) {
  if (AnyNaN({smoothing, maximumSpeed})) return E_INVALIDARG;
  smoothing = smoothing < 0.0f ? 0.0f : std::min(smoothing, 1.0f);
  maximumSpeed = std::max(maximumSpeed, 0.0f);
  return ApplyToViews(*this, view, m_pAutoFocusParam, [&](AutoFocusParam& record) {
    record.m_bStopAtTarget = stopAtTarget != 0 ? 1 : 0;
    record.m_fSmoothing = smoothing;
    record.m_fMaxSpeed = maximumSpeed;
  });
}

HRESULT CPostEffect::ResetAutoFocus(int32_t view, float distance) {
  if (!(distance > 0.0f)) {
    // Halfway between the harmonic and the arithmetic mean of the camera's range: a start that is
    // neither glued to the near plane nor lost at the far one.
    const float n = m_Camera.Near, f = m_Camera.Far;
    distance = (2.0f * n * f / (n + f) + (n + f) / 2.0f) / 2.0f;
  }
  const float color[4] = {distance, distance, 0.0f, 0.0f};
  return RestartAdaptation(*this, view, m_pAutoFocusParam, distance, color, m_fExposure, m_Camera.Near, m_Camera.Far,
                           [&](AutoFocusParam& record) {
                             record.m_fAdaptedDistance = distance;
                             record.m_fFocusDistance = distance;
                           });
}

HRESULT CPostEffect::InitializeAutoFocus(int32_t view) { return StopAdaptation(*this, view, m_pAutoFocusParam); }

float CPostEffect::GetAutoFocusDistance(int32_t view) const {
  return FixedOrMeasured(SelectedRecord(*this, view, m_pAutoFocusParam), &AutoFocusParam::m_fFixedDistance,
                         &AutoFocusParam::m_fAdaptedDistance);
}

bool CPostEffect::GetAutoFocusEnable(int32_t view) const {
  return IsAdaptationEnabled(SelectedRecord(*this, view, m_pAutoFocusParam));
}

float CPostEffect::GetAutoFocusValue(int32_t view) const {
  return AdaptedValue(SelectedRecord(*this, view, m_pAutoFocusParam), &AutoFocusParam::m_fFocusDistance);
}

// ---- Exposure pass ----

void CPostEffect::DrawAutoExposureStrip(AutoExposureParam& record, CRenderTexture* scene,
                                        const TonemapParameters& tonemap) {
  CRenderTexture* target = record.m_pQuerySceneLuminance->m_pTargetTexture;
  if (target == nullptr || scene == nullptr || m_pRenderGlare == nullptr) return;
  const int32_t strip = record.m_iFrameCounter;
  const float* area = record.m_afArea;
  const float targetWidth = static_cast<float>(target->GetViewportWidth());
  const float targetHeight = static_cast<float>(target->GetViewportHeight());
  // Each strip starts and ends on a whole target row: the tone mapping draws through an integer
  // viewport, and fifths of a height that five does not divide would leave rows undrawn (a target
  // four rows high would stay black). The crop takes the same share of the area.
  const float top = std::floor(0.2f * static_cast<float>(strip) * targetHeight + 0.5f);
  const float bottom = std::floor(0.2f * static_cast<float>(strip + 1) * targetHeight + 0.5f);
  float rows[2] = {top, bottom - top};
  float crop[4] = {area[0], area[1] * rows[1] / targetHeight, area[2], area[3] + area[1] * top / targetHeight};
  // A device that keeps several frames in flight would see a picture assembled from different
  // frames: it draws the whole area at once, on the last strip's frame.
  if (m_pGPUDevice != nullptr && m_pGPUDevice->GetDeviceCaps().m_bMultipleFramesInFlight != 0) {
    if (strip != 4) return;
    crop[1] = area[1];
    crop[3] = area[3];
    rows[0] = 0.0f;
    rows[1] = targetHeight;
  }
  if (!(rows[1] > 0.0f)) return;
  CRenderTexture* const targets[1] = {target};
  if (FAILED(CRenderTexture::SetRenderTargets(1, targets, nullptr, nullptr, 0, nullptr, 1.0f, 0, 0, 0))) return;
  const float outputLevel[4] = {m_fOutputLevel, m_fOutputLevel, m_fOutputLevel, m_fOutputLevel};
  // The measurement sees the scene as it enters the grade: through the input colour matrix and the
  // colour-space conversion, but not through the host's grade in matrix 0 (measuring the grade would
  // let the exposure undo it) nor the pre-tonemap matrix.
  float inputColor[16];
  GetInputColorMatrixWithConversion(inputColor);
  const float* colorMatrix = GPUMath_MatrixIsIdentity(inputColor) ? nullptr : inputColor;
  const uint8_t vignetting = m_pRenderGlare->m_bOpticalVignetting;
  m_pRenderGlare->m_bOpticalVignetting = 0;
  m_pRenderGlare->TonemapToSurface(target->GetSurface(), 0, targetWidth, rows[1], 0.0f, rows[0], scene,
                                   tonemap.GlareWeight * record.m_fGlareWeight, 0, 1.0f, tonemap.FilterType,
                                   tonemap.HDRRange, tonemap.HDRScale, outputLevel, FLT_MAX, nullptr,
                                   colorMatrix, GetExposureToLuminanceScaleRatio(), m_vToneCurve,
                                   m_fToneCurveScalar, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0, crop, 0, -1, 0.6f,
                                   nullptr);
  m_pRenderGlare->m_bOpticalVignetting = vignetting;
  CRenderTexture::ResolveCurrentRenderTargets(31);
}

HRESULT CPostEffect::ApplyEffects_AutoExposure(CRenderTexture* scene) {
  if (IsAdaptationFrozen()) return S_OK;
  int32_t first = 0, last = 0;
  SelectAdaptationViews(-1, &first, &last);
  if (first == last) return S_OK;
  AutoExposureParam& record = m_pAutoExposureParam[first];
  if (record.m_bEnable != record.m_bPrevEnable) record.m_fVelocity = 0.0f;

  TonemapParameters tonemap;
  GetTonemapParameters(&tonemap);
  const int32_t curve = tonemap.FilterType;
  const float dt = m_fFrameTime;
  CTextureLuminanceManage* manager = record.m_pQuerySceneLuminance;
  if (manager != nullptr) {
    manager->SetExposureCurveType(curve);
    const int32_t frames = GetAdaptationIntervalFrames(record.m_iIntervalMode, record.m_fInterval, false);
    manager->m_iInterpolationDelay = std::clamp((frames - 6) / 6, 0, 16);
    manager->m_fAdaptationRate = 1.0f - std::pow(0.05f, dt * 6.0f / 0.1f);
    manager->UpdateAdaptation();
  }

  if (record.m_bEnable != 0 && !(record.m_fFixedLuminance > 0.0f) && manager != nullptr) {
    if (record.m_iFrameCounter < 5) {
      DrawAutoExposureStrip(record, scene, tonemap);
    } else if (manager->CheckMeasurementReady() >= 0 &&
               SUCCEEDED(manager->MeasureLuminance(m_fExposure, m_fHDRRangeRatio, m_Camera.Near, m_Camera.Far,
                                                   false))) {
      record.m_iFrameCounter = -1;
    }
    record.m_fAdaptedLuminance = manager->GetAdaptedValue();
  }

  if (record.m_bEnable != 0) {
    float luminance = 0.0f;
    if (record.m_fFixedLuminance > 0.0f) {
      luminance = record.m_fFixedLuminance;
    } else if (manager != nullptr) {
      luminance = record.m_fAdaptedLuminance;
    }
    const float keyed = manager != nullptr ? manager->ComputeExposure(record.m_fKey, m_fHDRRangeRatio, 1.0f)
                                           : HDRTMAP_InverseTonemap(curve < 0 ? 2 : curve, record.m_fKey,
                                                                    m_fHDRRangeRatio, 1.0f);
    const float exposure = keyed / (luminance + FLT_MIN);
    const float compression =
        record.m_fReferenceExposure > exposure ? record.m_afDarken[1] : record.m_afBrighten[1];
    const float current = std::log2(m_fExposure + FLT_MIN);
    const float reference = std::log2(record.m_fReferenceExposure);
    const float target = (std::log2(exposure) - reference) * compression + reference;
    float next = current;
    if (target > current) {
      const float k = 1.0f - std::pow(1.0f - record.m_afBrighten[0], dt / 0.3f);
      const float step = std::min((target - current) * k, record.m_afBrighten[2] * dt);
      const float v = record.m_fVelocity + (step - record.m_fVelocity) * k;
      record.m_fVelocity = v < 0.0f ? 0.0f : std::min(step, v);
      next = current + record.m_fVelocity;
      if (next >= target) {
        record.m_fVelocity = 0.0f;
        next = target;
      }
    } else {
      const float k = 1.0f - std::pow(1.0f - record.m_afDarken[0], dt / 0.3f);
      const float step = std::max((target - current) * k, -(record.m_afDarken[2] * dt));
      const float v = record.m_fVelocity + (step - record.m_fVelocity) * k;
      record.m_fVelocity = step > v ? step : std::min(0.0f, v);
      next = current + record.m_fVelocity;
      if (next <= target) {
        record.m_fVelocity = 0.0f;
        next = target;
      }
    }
    const float adapted = std::exp2(next);
    record.m_fAdaptedExposure =
        adapted < record.m_fMinExposure ? record.m_fMinExposure : std::min(adapted, record.m_fMaxExposure);
  }

  AdvanceAdaptationSchedule(&record.m_iFrameCounter, &record.m_bPrevEnable, record.m_bEnable);
  return S_OK;
}

// ---- Focus pass ----

bool CPostEffect::DrawAutoFocusDepth(AutoFocusParam& record) {
  CTextureUtil* util = CSingleTextureUtil::GetInstance();
  CRenderTexture* target = record.m_pQuerySceneDepth->m_pTargetTexture;
  if (util == nullptr || target == nullptr || m_pRenderBuffer == nullptr) return false;

  // Where the depth comes from: the host's depth-factor texture, the device depth texture, or the
  // depth factor the frame wrote into the work entry's alpha.
  CRenderTexture* factorSource = m_pDepthFactorSource;
  IGPUTexture* depthTexture = nullptr;
  CRenderTexture* entrySource = nullptr;
  if (factorSource == nullptr) {
    const int32_t alternate = m_iMultisampleProcessingIndex;
    if (m_bDepthTextureInUse != 0 && alternate >= 0 && alternate < static_cast<int32_t>(RENDERTEXTURE_ALTERNATE_COUNT)) {
      depthTexture = m_pRenderBuffer->m_apDepthTexture[alternate];
    }
    if (depthTexture == nullptr) entrySource = m_pRenderBuffer->GetRenderTexture(m_iWorkEntryIndex);
  }
  if (factorSource == nullptr && depthTexture == nullptr && entrySource == nullptr) return false;

  const CRenderTexture* sampleEntry = m_pRenderBuffer->GetRenderTexture(m_iSceneEntryIndex);
  if (sampleEntry == nullptr || sampleEntry->GetTexture() == nullptr) {
    sampleEntry = m_pRenderBuffer->GetRenderTexture(m_iWorkEntryIndex);
  }
  if (sampleEntry == nullptr) return false;

  float point[2] = {record.m_afPoint[0], record.m_afPoint[1]};
  if (m_bApplyLensDistortion != 0) {
    // The focus point names what the viewer sees, which the lens moved: look where it came from.
    const LensDistortionParameters& lens = m_LensDistortion;
    const float fov = lens.Mode == 0 ? lens.FixedFieldOfView : m_Camera.FieldOfView;
    const bool shaped = lens.Mode == 2;
    const float seen[2] = {point[0], point[1]};
    TransformTexCoordByLensDistortion(point, 1, seen, fov, m_BufferPlan.Aspect * m_BufferPlan.AspectReference,
                                      lens.Amount, shaped ? lens.Shape[0] : 0.0f, shaped ? lens.Shape[1] : 0.0f,
                                      shaped ? lens.Shape[2] : kPi, shaped ? lens.Shape[3] : kPi / 3.0f,
                                      lens.FittingMode, lens.FittingValue);
  }
  const float u = static_cast<float>(sampleEntry->GetViewportWidth()) * point[0] * sampleEntry->GetTexelWidth() +
                  sampleEntry->GetViewportOriginU();
  const float v = static_cast<float>(sampleEntry->GetViewportHeight()) * point[1] * sampleEntry->GetTexelHeight() +
                  sampleEntry->GetViewportOriginV();

  CRenderTexture* const targets[1] = {target};
  if (FAILED(CRenderTexture::SetRenderTargets(1, targets, nullptr, nullptr, 0, nullptr, 1.0f, 0, 0, 0))) return false;
  if (m_pDepthOfField != nullptr) m_pDepthOfField->SubmitDepthConvertFactor();
  HRESULT hr = S_OK;
  if (depthTexture != nullptr) {
    hr = util->DrawRectGPU_DepthEncode(0.0f, 0.0f, 1.0f, 1.0f, u, v, u, v, depthTexture, m_bDepthReversed != 0, 0);
  } else {
    CRenderTexture* source = factorSource != nullptr ? factorSource : entrySource;
    const int32_t cast = GetDepthCastType(source, false, factorSource == nullptr);
    // The draw takes the map from a stored factor to device depth: depth = s x factor + o.
    float factors[4] = {1.0f, 0.0f, 1.0f, 0.0f};
    GetDepthConvertFactors(factors, factorSource == nullptr ? 2 : 6, 0, 1.0f, 0.0f);
    float scaleOffset[2] = {factors[0], factors[1]};
    if (factorSource != nullptr) {
      scaleOffset[0] = factors[0] * m_vDepthFactorConversion[0];
      scaleOffset[1] = factors[1] + factors[0] * m_vDepthFactorConversion[1];
      source->GetTexture()->SetSamplerStateMode(1);
    }
    hr = cast < 0 ? E_INVALIDARG
                  : util->DrawRectGPU_DepthFromDofFactor(0.0f, 0.0f, 1.0f, 1.0f, u, v, u, v, scaleOffset,
                                                          source->GetTexture(), static_cast<uint32_t>(cast), 0);
    if (factorSource != nullptr) source->GetTexture()->SetSamplerStateMode(0);
  }
  CRenderTexture::ResolveCurrentRenderTargets(1);
  return SUCCEEDED(hr);
}

HRESULT CPostEffect::ApplyEffects_AutoFocus() {
  m_bAutoFocusDone = 1;
  if (IsAdaptationFrozen() || m_bApplyDepthOfField == 0) return S_OK;
  int32_t first = 0, last = 0;
  SelectAdaptationViews(-1, &first, &last);
  if (first == last) return S_OK;
  AutoFocusParam& record = m_pAutoFocusParam[first];
  if (record.m_bEnable != record.m_bPrevEnable) record.m_fVelocity = 0.0f;

  const float dt = m_fFrameTime;
  CTextureLuminanceManage* manager = record.m_pQuerySceneDepth;
  if (manager != nullptr && manager->m_pQueryLuminance != nullptr) manager->m_pQueryLuminance->SetReadbackLatency(2);
  const int32_t framesInFlight = GetAlternateFrameCount();
  const int32_t gap = std::max(2, 8 / (framesInFlight == 0 ? 1 : framesInFlight)) + 1;
  if (manager != nullptr) {
    const int32_t c = gap + 1;
    const int32_t frames = GetAdaptationIntervalFrames(record.m_iIntervalMode, record.m_fInterval, true);
    manager->m_iInterpolationDelay = std::clamp((frames - c) / c, 0, 16);
    manager->m_fAdaptationRate = 1.0f - std::pow(0.05f, static_cast<float>(c) * dt / 0.1f);
    manager->UpdateAdaptation();
  }

  if (record.m_bEnable != 0 && !(record.m_fFixedDistance > 0.0f) && manager != nullptr) {
    if (record.m_iFrameCounter >= gap && manager->CheckMeasurementReady() >= 0 && DrawAutoFocusDepth(record) &&
        SUCCEEDED(manager->MeasureLuminance(1.0f, 1.0f, m_Camera.Near, m_Camera.Far, false))) {
      record.m_iFrameCounter = -1;
    }
    record.m_fAdaptedDistance = manager->GetAdaptedValue();
  }

  const float f = m_bDepthOfFieldLens != 0 && m_pDepthOfField != nullptr ? m_pDepthOfField->GetFocalLength() : 0.0f;
  // Without a focal length there is no image distance to move: f p / (p - f) would be 0 / 0.
  if (record.m_bEnable != 0 && f > 0.0f) {
    const auto image = [f](float x) { return f * x / (x - f); };
    float measured = 0.0f;
    if (record.m_fFixedDistance > 0.0f) {
      measured = record.m_fFixedDistance;
    } else if (manager != nullptr) {
      measured = record.m_fAdaptedDistance;
    }
    const float subject = std::max(measured, 1.01f * f);
    const float nearZ = m_Camera.Near, farZ = m_Camera.Far;
    const float lo = record.m_fMinDistance <= FLT_MIN ? 2.0f * f : record.m_fMinDistance;
    float hi = record.m_fMaxDistance;
    if (hi == FLT_MAX) {
      const float coc = m_pDepthOfField->GetDepthPrecisionBits() != 0 ? 1e-4f : 1e-6f;
      hi = std::min(m_pDepthOfField->GetApertureDiameter() * f / (coc * m_Lens.SensorSize), 10.0f * farZ);
      if (lo >= hi) hi = 10.0f * farZ;
    }
    const float farImage = image(std::min(hi, farZ));
    const float target =
        farImage > image(subject) ? farImage : std::min(image(std::max(lo, nearZ)), image(subject));
    const float imageLo = image(lo);
    const float imageHi = std::max(image(hi), f);

    const float k = 1.0f - std::pow(1.0f - record.m_fSmoothing, dt / 0.1f);
    const float maxStep = f * record.m_fMaxSpeed * dt;
    const float current = image(m_Lens.FocusDistance);
    const float d = (target - current) * k;
    const float step = std::copysign(std::min(std::fabs(d), maxStep), d);
    float velocity = record.m_fVelocity + (step - record.m_fVelocity) * k;
    velocity = std::clamp(velocity, -maxStep, maxStep);
    float p = current + velocity;
    if (record.m_bStopAtTarget != 0 && ((target >= p && velocity < 0.0f) || (p >= target && velocity > 0.0f))) {
      velocity = 0.0f;
      p = target;
    }
    if ((imageHi >= p && velocity < 0.0f) || (p >= imageLo && velocity > 0.0f)) velocity = 0.0f;
    record.m_fVelocity = velocity;
    p = std::min(std::max(p, imageHi), imageLo);
    const float distance = f * p / (p - f);
    record.m_fFocusDistance = distance < lo ? lo : std::min(distance, hi);
  }

  AdvanceAdaptationSchedule(&record.m_iFrameCounter, &record.m_bPrevEnable, record.m_bEnable);
  return S_OK;
}

}  // namespace PPFX
