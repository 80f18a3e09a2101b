// The post-effect object's camera lens: the thin-lens values the parameter update hands to the
// depth-of-field object, the settings written straight into that object, the optics queries, the
// vignetting forms, lens distortion, image-sensor noise and the aperture's Airy disc.
#include <algorithm>
#include <cmath>

#include "GPUDepthOfField.h"
#include "GPUPostEffectObject.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectLens.cpp"

namespace PPFX {
namespace {

// 45 degrees in radians. It is the reference field of view for the setters that take none, and the
// reference of the single-point lens limit.
constexpr float kQuarterPi = 0.7853982f;
// Stored when a focus range gives a blur reference, so that the aperture is not the 0 that would
// keep depth of field inactive.
constexpr float kDefaultApertureDiameter = 0.02897f;

}  // namespace

// ---- Lens of the depth-of-field model ----

void CPostEffect::StoreLens(float focusDistance, float sensorSize, int32_t apertureInputType, float apertureValue,
                            float apertureScalePower, float referenceFieldOfView) {
  // Raised by the setters of the lens, range and lens-limit sections, so that the next refresh
  // knows the stored values are newer than those handed over.
  m_bParametersChanged = 1;
  m_Lens.FocusDistance = focusDistance;
  // Clearing both references drops a blur reference left by an earlier focus-range call.
  // SetDepthOfFieldFocusRange therefore has to write its own references after calling this method,
  // not before.
  m_Lens.BlurReferenceDistance = 0.0f;
  m_Lens.BlurReferenceSize = 0.0f;
  // A negative size means "keep the sensor already stored". Zero is not negative, so it is stored,
  // and a later call with a negative size then keeps that zero.
  if (sensorSize >= 0.0f) m_Lens.SensorSize = sensorSize;
  m_Lens.ApertureInputType = apertureInputType;
  m_Lens.ApertureValue = apertureValue;
  m_Lens.ApertureScalePower = apertureScalePower;
  m_Lens.ReferenceFieldOfView = referenceFieldOfView;
}

HRESULT CPostEffect::SetDepthOfFieldParameters(float focusDistance, float apertureValue, int32_t apertureInputType,
                                               float apertureScalePower, float referenceFieldOfView, float sensorSize) {
  // The general form: the caller chooses how apertureValue is read. In the shorter forms below,
  // input type 0 goes with an f-number and type 1 with an aperture diameter.
  StoreLens(focusDistance, sensorSize, apertureInputType, apertureValue, apertureScalePower, referenceFieldOfView);
  return S_OK;
}

HRESULT CPostEffect::SetDepthOfFieldParametersEx(float focusDistance, float fNumber, float sensorSize) {
  // Fixes the scale power at 1 and the reference field of view at 45 degrees;
  // SetDepthOfFieldLensParameters differs only in letting the caller choose the power.
  StoreLens(focusDistance, sensorSize, 0, fNumber, 1.0f, kQuarterPi);
  return S_OK;
}

HRESULT CPostEffect::SetDepthOfFieldLensParameters(float focusDistance, float fNumber, float apertureScalePower,
                                                   float sensorSize) {
  StoreLens(focusDistance, sensorSize, 0, fNumber, apertureScalePower, kQuarterPi);
  return S_OK;
}

HRESULT CPostEffect::SetDepthOfFieldFocus(float focusDistance, float apertureDiameter, float sensorSize) {
  // The aperture is given as a diameter here, hence input type 1, and it goes with a scale power
  // of 0.
  StoreLens(focusDistance, sensorSize, 1, apertureDiameter, 0.0f, kQuarterPi);
  return S_OK;
}

HRESULT CPostEffect::SetDepthOfFieldFocusRange(float focusDistance, float blurReferenceDistance,
                                               float blurReferenceSize, float sensorSize) {
  // Without a reference distance, a focus or a sensor the aperture cannot be derived: an aperture
  // of 0 keeps depth of field inactive until a usable lens is set.
  if (blurReferenceDistance == 0.0f || focusDistance == 0.0f || sensorSize == 0.0f) {
    StoreLens(focusDistance, sensorSize, 1, 0.0f, 0.5f, kQuarterPi);
    return S_OK;
  }
  StoreLens(focusDistance, sensorSize, 1, kDefaultApertureDiameter, 0.5f, kQuarterPi);
  // The lens is already stored when this fails: the new focus and the default diameter stay in
  // place with both blur references at 0. A caller that gets E_INVALIDARG must not assume that the
  // previous lens is still set.
  if (focusDistance == blurReferenceDistance) return E_INVALIDARG;
  m_Lens.BlurReferenceDistance = blurReferenceDistance;
  m_Lens.BlurReferenceSize = blurReferenceSize;
  return S_OK;
}

HRESULT CPostEffect::SetDepthOfFieldFocusDistance(float focusDistance) {
  // Moves the focus alone. Unlike StoreLens it leaves the blur references, so a lens set by focus
  // range keeps its reference distance and size while the focus changes.
  m_bParametersChanged = 1;
  m_Lens.FocusDistance = focusDistance;
  return S_OK;
}

// ---- Switch, ranges and scales ----

HRESULT CPostEffect::SetDepthOfFieldEnable(bool enable) {
  m_bParametersChanged = 1;
  // Without a depth-of-field object the flag is forced to 0 whatever was asked. The result 1 is
  // S_FALSE, a success code, so FAILED() does not catch it; many setters below answer the same
  // way.
  if (DepthOfFieldObject() == nullptr) {
    m_bDepthOfFieldEnable = 0;
    return 1;
  }
  m_bDepthOfFieldEnable = enable ? 1 : 0;
  return S_OK;
}

HRESULT CPostEffect::SetDepthOfFieldFocusLimits(float nearZ, float farZ) {
  m_bParametersChanged = 1;
  // The limits are kept even when there is no depth-of-field object, which is why that case
  // returns S_OK here and not 1.
  m_afDepthOfFieldFocusLimits[0] = nearZ;
  m_afDepthOfFieldFocusLimits[1] = farZ;
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof == nullptr) return S_OK;
  // The object's current range is first brought inside its clip planes, then narrowed.
  const float clipNear = dof->m_fNearClip;
  const float clipFar = dof->m_fFarClip;
  float d0 = dof->m_fDepthNear;
  float d1 = dof->m_fDepthFar;
  // Example with clip planes 0.1 and 1000 and a current range of 0 to 0: the near end becomes 0.1
  // and the far end, not being positive, becomes 1000. Limits of 1 and 500 then give 1 to 500.
  if (d0 < clipNear || d0 > clipFar) d0 = clipNear;
  if (d1 > clipFar || d1 <= 0.0f) d1 = clipFar;
  // The result starts from the object's current range, so a range already inside the clip planes
  // can only shrink here. Passing wider limits later does not widen it by itself.
  dof->m_fDepthFar = std::min(d1, farZ);
  dof->m_fDepthNear = d0 < nearZ ? nearZ : d0;
  return S_OK;
}

HRESULT CPostEffect::SetDepthOfFieldDepthRange(float nearZ, float farZ) {
  CDepthOfField* dof = DepthOfFieldObject();
  m_bParametersChanged = 1;
  if (dof == nullptr) return 1;
  // Must run before m_fFocusNear and m_fFocusFar are read below, since those two bound the
  // requested range. With a focus range of 0.5 to 100, a request for 1 to 1000 ends as 1 to 100.
  UpdateParameters_FocusRange();
  dof->m_fDepthNear = std::max(m_fFocusNear, nearZ);
  dof->m_fDepthFar = std::min(farZ, m_fFocusFar);
  return S_OK;
}

HRESULT CPostEffect::SetDepthOfFieldInvertedDepthFactor(bool inverted) {
  m_bDepthOfFieldInvertedDepthFactor = inverted ? 1 : 0;
  m_bParametersChanged = 1;
  return S_OK;
}

// ---- Lens limit of the depth-of-field object ----

HRESULT CPostEffect::SetDepthOfFieldFNumberStopStep(float step) {
  CDepthOfField* dof = DepthOfFieldObject();
  m_bParametersChanged = 1;
  // The changed flag is raised before this test, so a call without the object still marks the
  // parameters as changed although nothing was stored.
  if (dof == nullptr) return 1;
  dof->m_fFNumberStopStep = step;
  return S_OK;
}

HRESULT CPostEffect::SetDepthOfFieldLensLimit(float fNumber1) {
  m_bParametersChanged = 1;
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof == nullptr) return 1;
  // Sets a limit with one point: the minimum f-number applies at a reference of 45 degrees with
  // exponent 1. Points 2 and 3 are zeroed so that none remain from an earlier three-point call,
  // and the reference is marked as a field of view, not a focal length.
  dof->m_fLensMinFNumber1 = fNumber1;
  dof->m_fLensReference1 = kQuarterPi;
  dof->m_fLensLimitExponent = 1.0f;
  dof->m_fLensMinFNumber2 = dof->m_fLensReference2 = 0.0f;
  dof->m_fLensMinFNumber3 = dof->m_fLensReference3 = 0.0f;
  dof->m_bLensReferencesAreFocalLengths = 0;
  return S_OK;
}

HRESULT CPostEffect::SetDepthOfFieldLensLimitEx(float fNumber1, float exponent, float reference1) {
  m_bParametersChanged = 1;
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof == nullptr) return 1;
  // The same one-point limit, with the exponent and the reference left to the caller. The
  // reference is still taken as a field of view, because the focal-length mark is cleared below.
  dof->m_fLensMinFNumber1 = fNumber1;
  dof->m_fLensLimitExponent = exponent;
  dof->m_fLensReference1 = reference1;
  dof->m_fLensMinFNumber2 = dof->m_fLensReference2 = 0.0f;
  dof->m_fLensMinFNumber3 = dof->m_fLensReference3 = 0.0f;
  dof->m_bLensReferencesAreFocalLengths = 0;
  return S_OK;
}

namespace {

// Shared by the two three-point setters, which differ only in whether r1 to r3 are focal lengths
// or fields of view. The mark and the references must be written together, or the stored numbers
// would be read in the wrong unit. The exponent returns to 1, replacing one set by
// SetDepthOfFieldLensLimitEx.
void StoreLensLimitPoints(CDepthOfField* dof, float n1, float r1, float n2, float r2, float n3, float r3,
                          bool focalLengths) {
  dof->m_fLensMinFNumber1 = n1;
  dof->m_fLensReference1 = r1;
  dof->m_fLensMinFNumber2 = n2;
  dof->m_fLensReference2 = r2;
  dof->m_fLensMinFNumber3 = n3;
  dof->m_fLensReference3 = r3;
  dof->m_fLensLimitExponent = 1.0f;
  dof->m_bLensReferencesAreFocalLengths = focalLengths ? 1 : 0;
}

}  // namespace

HRESULT CPostEffect::SetDepthOfFieldLensLimitsByFocalLength(float n1, float r1, float n2, float r2, float n3,
                                                            float r3) {
  m_bParametersChanged = 1;
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof == nullptr) return 1;
  // Here the references are focal lengths, hence true; the field-of-view form below passes false
  // with otherwise equal arguments.
  StoreLensLimitPoints(dof, n1, r1, n2, r2, n3, r3, true);
  return S_OK;
}

HRESULT CPostEffect::SetDepthOfFieldLensLimitsByFieldOfView(float n1, float r1, float n2, float r2, float n3,
                                                            float r3) {
  m_bParametersChanged = 1;
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof == nullptr) return 1;
  StoreLensLimitPoints(dof, n1, r1, n2, r2, n3, r3, false);
  return S_OK;
}

HRESULT CPostEffect::SetDepthOfFieldClampToLensLimit(bool clamp) {
  CDepthOfField* dof = DepthOfFieldObject();
  m_bParametersChanged = 1;
  if (dof == nullptr) return 1;
  dof->m_bClampToMinimumFNumber = clamp ? 1 : 0;
  return S_OK;
}

// ---- Further settings of the depth-of-field object ----

HRESULT CPostEffect::SetDepthOfFieldBlurScale(float scale) {
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof == nullptr) return 1;
  // This setter and the others in this section write to the object directly and do not raise
  // m_bParametersChanged. Without the object the value is not remembered, so it has to be set
  // again once one exists.
  dof->m_fLevelBlurScale = scale;
  return S_OK;
}

HRESULT CPostEffect::SetDepthOfFieldLayerMaskParameters(float threshold, int32_t quality) {
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof == nullptr) return 1;
  dof->m_fLevelBlurScale = threshold;
  dof->m_iLayerMaskQuality = quality;
  return S_OK;
}

HRESULT CPostEffect::SetApertureFilterLevelVisualize(bool visualize) {
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof == nullptr) return 1;
  dof->m_bApertureFilterLevelVisualize = visualize ? 1 : 0;
  return S_OK;
}

HRESULT CPostEffect::SetDepthOfFieldMaxLevels(int32_t front, int32_t back) {
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof == nullptr) return 1;
  dof->m_iMaxFrontLevels = front;
  dof->m_iMaxBackLevels = back;
  return S_OK;
}

HRESULT CPostEffect::SetDepthOfFieldScatterSourceSelect(float value) {
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof == nullptr) return 1;
  const HRESULT hr = dof->SetScatterSourceSelect(value);
  // Failures pass through, while other success codes are folded into S_OK. A result of 1 from this
  // method therefore means only that there is no depth-of-field object.
  return FAILED(hr) ? hr : S_OK;
}

namespace {

// The edge-quality marker: the initial flags stand.
constexpr uint32_t kEdgeQualityInitial = 0x10000000u;

}  // namespace

// Tells whether an edge quality can be used now. The answer depends on the object's method:
// scatter mode accepts only type 6 or the initial marker, while the other mode compares flag bits
// with those the object was initialised with.
bool CPostEffect::IsDepthOfFieldEdgeQualitySupported(int32_t quality) const {
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof == nullptr) return false;
  // -1 is accepted before any conversion, in both modes, as long as the object exists.
  if (quality == -1) return true;
  const uint32_t type = GetEffectDofEdgeQualityTypeFromEdgeQualityType(quality);
  if (dof->IsScatterMethodMode()) return type == kEdgeQualityInitial || type == 6;
  // The type passes when it has no bit outside the initial flags. With flags 6, type 2 passes
  // since 2 & ~6 is 0; with flags 2, type 6 fails since bit 4 is left over.
  return type == kEdgeQualityInitial || (type & ~dof->m_dofParam.m_uiEdgeQualityFlags) == 0;
}

HRESULT CPostEffect::SetDepthOfFieldEdgeQuality(int32_t quality) {
  CDepthOfField* dof = DepthOfFieldObject();
  // No object counts as success here, unlike in the neighbouring setters, which return 1. A caller
  // cannot tell from S_OK that a quality was stored.
  if (dof == nullptr) return S_OK;
  // In scatter mode the flags are left alone, so this comes before the support test and no error
  // is logged for that case.
  if (dof->IsScatterMethodMode()) return 1;
  if (!IsDepthOfFieldEdgeQualitySupported(quality)) {
    PPFX_ERROR("CPostEffect::SetDepthOfFieldEdgeQuality(): Specified edge quality could not be used on this context.\n");
    return E_INVALIDARG;
  }
  const uint32_t type = GetEffectDofEdgeQualityTypeFromEdgeQualityType(quality);
  // The marker itself is never stored: it is replaced by the flags from initialisation. This makes
  // it a way back to the initial state after another quality was chosen.
  dof->m_uiEdgeQualityFlags =
      type == kEdgeQualityInitial ? dof->m_dofParam.m_uiEdgeQualityFlags : type;
  return S_OK;
}

// Maps the object's type back to a quality number: 0 gives 1, 2 gives 2 and 6 gives 3. The value
// -2 stands both for a missing object and for a type outside these three, so it does not prove
// that the object is absent.
int32_t CPostEffect::GetDepthOfFieldEdgeQuality() const {
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof == nullptr) return -2;
  switch (dof->GetEdgeQualityType()) {
    case 0:
      return 1;
    case 2:
      return 2;
    case 6:
      return 3;
    default:
      return -2;
  }
}

bool CPostEffect::IsDepthOfFieldScatterEnabled() const {
  CDepthOfField* dof = DepthOfFieldObject();
  return dof != nullptr && dof->IsScatterMethodMode();
}

HRESULT CPostEffect::SetDepthOfFieldBokehLutShape(int32_t shape) {
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof == nullptr) return 1;
  // Zero or a negative shape turns the parameters off and leaves the last table shape in place.
  dof->m_bBokehParametersEnabled = shape > 0 ? 1 : 0;
  // Shapes 1 to 4 share table 0, shapes 5 to 8 give 0 to 3, and anything above 8 stays at 3. Shape
  // 6, for example, gives 1.
  if (shape > 0) dof->m_iScatterLutShape = shape <= 4 ? 0 : (shape <= 8 ? shape - 5 : 3);
  return S_OK;
}

HRESULT CPostEffect::SetDepthOfFieldScatterLutPosition(float position, int32_t manual) {
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof == nullptr) return 1;
  // The position picks the row of the scatter table: one that is not a number picks none.
  if (!std::isfinite(position)) return E_INVALIDARG;
  dof->m_fScatterLutPosition = position;
  dof->m_bScatterLutManual = manual != 0 ? 1 : 0;
  return S_OK;
}

HRESULT CPostEffect::SetDepthOfFieldBokehShape(int32_t mode, float scale, float a, float b, float c) {
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof == nullptr) return 1;
  return dof->SetBokehShape(mode, scale, a, b, c);
}

HRESULT CPostEffect::SetDepthOfFieldBokehAperture(float a, float b, float c) {
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof == nullptr) return 1;
  // Held so that 1 / h stays finite: a value that is not a number takes the lower bound.
  const float h = a / 2.0f;
  // Examples: a = 0.5 gives h = 0.25 and an inverse of 4; a = 2 gives h = 1, held at 0.5, and an
  // inverse of 2; a = 0 takes the lower bound and an inverse of about 65000.
  const float heldH = h > 0.5f ? 0.5f : (h >= 1.5384616e-5f ? h : 1.5384616e-5f);
  const float inverse = std::clamp(1.0f / heldH, 2.0f, 65000.0f);
  // Both are written as comparisons because std::clamp would hand a value that is not a number
  // straight through. Here such a b becomes 0 and such a c becomes 1.
  dof->m_vBokehAperture[0] = b > 1.0f ? 1.0f : (b >= 0.0f ? b : 0.0f);
  dof->m_vBokehAperture[1] = c > 65000.0f ? 65000.0f : (c >= 1.0f ? c : 1.0f);
  dof->m_vBokehAperture[2] = inverse;
  // The three values are stored in either case. The result 1 outside scatter mode reports the
  // mode, not a refused write.
  return dof->IsScatterMethodMode() ? S_OK : 1;
}

HRESULT CPostEffect::SetDepthOfFieldBokehMode(bool mode) {
  CDepthOfField* dof = DepthOfFieldObject();
  // In contrast to the bokeh aperture, nothing is written outside scatter mode, so the choice has
  // to be made again after a change to that mode.
  if (dof == nullptr || !dof->IsScatterMethodMode()) return 1;
  dof->m_bBokehMode = mode ? 1 : 0;
  return S_OK;
}

HRESULT CPostEffect::SetDepthOfFieldBokehIntensity(float intensity) {
  CDepthOfField* dof = DepthOfFieldObject();
  if (dof == nullptr) return 1;
  dof->m_fBokehIntensity = intensity;
  return S_OK;
}

// ---- Optics queries ----

CDepthOfField* CPostEffect::GetValidLensObject() {
  RefreshParameters();
  return m_bDepthOfFieldLens != 0 ? DepthOfFieldObject() : nullptr;
}

HRESULT CPostEffect::GetDepthOfFieldParameters(float* focusDistance, float* focalLength, float* fNumber,
                                               float* apertureDiameter, float* sensorSize, float* cocScale,
                                               float* cocScaleRelative, float* depthConvertFactor4) {
  const CDepthOfField* dof = GetValidLensObject();
  // On this path none of the output pointers is written, so the caller's variables keep what they
  // held before.
  if (dof == nullptr) return 1;
  dof->GetDepthOfFieldParameters(focusDistance, focalLength, fNumber, apertureDiameter, sensorSize, cocScale,
                                 cocScaleRelative, depthConvertFactor4);
  return S_OK;
}

namespace {

// Turns a missing lens into 0 for the queries below and runs the callable only on an existing
// object. A result of 0 may thus mean "no valid lens" as well as a true zero;
// GetDepthOfFieldParameters tells the two apart by its return code.
template <class Ask>
float AskLens(const CDepthOfField* dof, Ask ask) {
  return dof != nullptr ? ask(*dof) : 0.0f;
}

}  // namespace

float CPostEffect::GetDepthOfFieldFocusDistance() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.m_fFocusDistance; });
}
float CPostEffect::GetDepthOfFieldFocalLength() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.m_fFocalLength; });
}
float CPostEffect::GetDepthOfFieldSensorSize() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.m_fSensorSize; });
}
float CPostEffect::GetDepthOfFieldFNumber() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.m_fFNumber; });
}
float CPostEffect::GetDepthOfFieldApertureDiameter() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.m_fApertureDiameter; });
}
float CPostEffect::GetDepthOfFieldCocScale() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.m_fCocScale; });
}
float CPostEffect::GetDepthOfFieldCocScaleRelative() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.m_fCocScaleRelative; });
}
float CPostEffect::GetDepthOfFieldEffectiveFNumber() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.GetEffectiveFNumber(); });
}
float CPostEffect::GetDepthOfFieldCircleOfConfusion(float distance) {
  return AskLens(GetValidLensObject(), [distance](const CDepthOfField& d) { return d.GetCircleOfConfusion(distance, true); });
}
float CPostEffect::GetDepthOfFieldCircleOfConfusionRelative(float distance) {
  return AskLens(GetValidLensObject(),
                 [distance](const CDepthOfField& d) { return d.GetCircleOfConfusionRelative(distance); });
}
float CPostEffect::GetDepthOfFieldPermissibleCircleOfConfusion() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.GetPermissibleCircleOfConfusion(); });
}
float CPostEffect::GetDepthOfFieldInverseCocDivisor() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.GetInverseCocDivisor(); });
}
float CPostEffect::GetDepthOfFieldHyperfocalDistance() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.GetHyperfocalDistance(); });
}
float CPostEffect::GetDepthOfFieldFrontDepth() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.GetFrontDepthOfField(); });
}
float CPostEffect::GetDepthOfFieldRearDepth() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.GetRearDepthOfField(); });
}
float CPostEffect::GetDepthOfFieldNearFocusLimit() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.GetNearFocusLimit(); });
}
float CPostEffect::GetDepthOfFieldFarFocusLimit() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.GetFarFocusLimit(); });
}
float CPostEffect::GetDepthOfFieldScaledWorkingFNumber() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.GetScaledWorkingFNumber(); });
}
float CPostEffect::GetDepthOfFieldWorkingFNumber() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.GetWorkingFNumber(); });
}
float CPostEffect::GetDepthOfFieldEffectiveWorkingFNumber() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.GetEffectiveWorkingFNumber(); });
}
float CPostEffect::GetDepthOfFieldImageDistance() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.GetImageDistance(); });
}
float CPostEffect::GetDepthOfFieldMagnification() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.GetMagnification(); });
}
float CPostEffect::GetDepthOfFieldMinimumFNumber() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.GetMinimumFNumber(); });
}
float CPostEffect::GetDepthOfFieldApertureOpeningRatio() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.GetApertureOpeningRatio(); });
}
float CPostEffect::GetDepthOfFieldScatterLutPosition() {
  return AskLens(GetValidLensObject(), [](const CDepthOfField& d) { return d.GetScatterLutPosition(); });
}
// Asks for a focal length given by the caller, but still needs a valid lens: without one the
// answer is 0 whatever the argument.
float CPostEffect::GetDepthOfFieldApertureRadius(float focalLength) {
  return AskLens(GetValidLensObject(),
                 [focalLength](const CDepthOfField& d) { return d.GetApertureRadiusForFocalLength(focalLength); });
}
float CPostEffect::GetDepthOfFieldAiryDiscDiameter(float wavelength, float unit) {
  return AskLens(GetValidLensObject(),
                 [wavelength, unit](const CDepthOfField& d) { return d.GetAiryDiscDiameter(wavelength, unit); });
}
float CPostEffect::GetDepthOfFieldAiryDiscDiameterRelative(float wavelength, float unit) {
  return AskLens(GetValidLensObject(), [wavelength, unit](const CDepthOfField& d) {
    return d.GetAiryDiscDiameterRelative(wavelength, unit);
  });
}
// The optical blur is set by the lens hand-over, so these answer after a pending update; they
// do not ask for a valid lens.
float CPostEffect::GetDepthOfFieldOpticalBlurScale() {
  // Reads the object directly after the refresh, so it can return a stored blur scale even when
  // m_bDepthOfFieldLens is 0, where the queries above would return 0.
  RefreshParameters();
  const CDepthOfField* dof = DepthOfFieldObject();
  return dof != nullptr ? dof->m_fOpticalBlurScale : 0.0f;
}
float CPostEffect::GetDepthOfFieldOpticalBlurDistance() {
  RefreshParameters();
  const CDepthOfField* dof = DepthOfFieldObject();
  return dof != nullptr ? dof->m_fOpticalBlurDistance : 0.0f;
}

// ---- Vignetting ----

namespace {

// The depth-of-field object's optics switch, which every vignetting form writes when the kit has
// depth of field.
void SetOpticsSwitch(CDepthOfField* dof, uint8_t on) {
  if (dof != nullptr) dof->m_bOpticsEnabled = on;
}

}  // namespace

HRESULT CPostEffect::SetVignetteByLens(float value, float shape) {
  // Switched off before the value is looked at, so that optics enabled by an earlier vignetting
  // form do not stay on, even when this call only turns vignetting off.
  SetOpticsSwitch(DepthOfFieldObject(), 0);
  // Only an exact 0 turns the effect off, and the previous value and shape stay stored. A negative
  // value is accepted and selects mode 1.
  if (value == 0.0f) {
    m_Vignetting.Mode = 0;
    return S_OK;
  }
  m_Vignetting.Value = value;
  m_Vignetting.ShapeOrLensMix = shape;
  m_Vignetting.Mode = 1;
  return S_OK;
}

HRESULT CPostEffect::SetVignetteByOptics(float amount, float imageCircleSize, float radius1, float radius2,
                                         float falloff, uint8_t lensScale, uint8_t opticsBlur, uint8_t opticsSwitch) {
  VignettingParameters& v = m_Vignetting;
  // Mode starts at 0 and is set to 2 only at the end, so both early returns leave vignetting off
  // and the optics switch cleared. The parameters are stored on those paths too.
  v.Mode = 0;
  SetOpticsSwitch(DepthOfFieldObject(), 0);
  // A usable image circle needs a positive size, a falloff other than 0 and at least one radius
  // other than 0. Size 1, falloff 2 and radii 0.5 and 0 qualify; with both radii 0 it does not.
  const bool usable = imageCircleSize > 0.0f && falloff != 0.0f && (radius1 != 0.0f || radius2 != 0.0f);
  v.Amount = amount;
  v.ImageCircleSize = imageCircleSize;
  v.Radius1 = radius1;
  v.Radius2 = radius2;
  v.Falloff = falloff;
  v.LensScale = lensScale;
  v.OpticsBlur = opticsBlur;
  // Either a positive amount or a usable circle is enough to go on. Coming before the switch test,
  // a request for neither succeeds without a warning even when optical vignetting was not
  // initialised.
  if (amount <= 0.0f && !usable) return S_OK;
  if (m_Switches.OpticalVignetting == 0) {
    PPFX_WARNING(
        "CPostEffect::SetVignetteByOptics(): Initialize() with PFXINIT_OPTICALVIGNETTING flag for optical "
        "vignetting.\n");
    return 1;
  }
  SetOpticsSwitch(DepthOfFieldObject(), opticsSwitch);
  v.Mode = 2;
  return S_OK;
}

HRESULT CPostEffect::SetVignetteByOpticsImageCircle(float amount, float apertureScale, float apertureRatio,
                                                    float lensMix, float apertureExponent, uint8_t opticsBlur,
                                                    uint8_t opticsSwitch) {
  VignettingParameters& v = m_Vignetting;
  // Follows the same order as SetVignetteByOptics: off first, then store, then test, with mode 3
  // set last. Here a positive aperture scale alone makes the second part usable.
  v.Mode = 0;
  SetOpticsSwitch(DepthOfFieldObject(), 0);
  const bool usable = apertureScale > 0.0f;
  v.Amount = amount;
  v.ApertureScale = apertureScale;
  v.ApertureRatio = apertureRatio;
  // This field is shared with the shape of mode 1 and the lens mix of mode 4, so whichever form
  // was called last owns its value. Amount is shared in the same way by modes 2, 3 and 4.
  v.ShapeOrLensMix = lensMix;
  v.ApertureExponent = apertureExponent;
  v.OpticsBlur = opticsBlur;
  if (amount <= 0.0f && !usable) return S_OK;
  if (m_Switches.OpticalVignetting == 0) {
    PPFX_WARNING(
        "CPostEffect::SetVignetteByOpticsImageCircle(): Initialize() with PFXINIT_OPTICALVIGNETTING flag for optical "
        "vignetting.\n");
    return 1;
  }
  SetOpticsSwitch(DepthOfFieldObject(), opticsSwitch);
  v.Mode = 3;
  return S_OK;
}

HRESULT CPostEffect::SetVignetteByOpticsSimple(float amount, float spread, float manualValue, float lensMix,
                                               uint8_t opticsSwitch, uint8_t nearSide) {
  // Takes the caller's switch before the test below, so it is written even when the mode ends as
  // 0. This form does not ask for the optical vignetting switch either.
  SetOpticsSwitch(DepthOfFieldObject(), opticsSwitch);
  // A negative manual value means none is given. Amount 0 with manual value -1 turns vignetting
  // off, while amount 0 with manual value 0 still selects mode 4.
  if (amount <= 0.0f && manualValue < 0.0f) {
    m_Vignetting.Mode = 0;
    return S_OK;
  }
  m_Vignetting.Amount = amount;
  m_Vignetting.Spread = spread;
  m_Vignetting.ManualValue = manualValue;
  m_Vignetting.ShapeOrLensMix = lensMix;
  m_Vignetting.NearSide = nearSide;
  m_Vignetting.Mode = 4;
  return S_OK;
}

// ---- Lens distortion, image-sensor noise, Airy disc ----

HRESULT CPostEffect::SetLensDistortionEnable(bool enable) {
  // Passes on the feature's initialisation switch, the flag to change and the warning that names
  // the required PFXINIT flag. The distortion setters below store their values without this check
  // and do not enable the effect.
  return ApplyFeatureEnable(m_Switches.LensDistortion, enable, &m_LensDistortion.Enable,
                            "CPostEffect::SetLensDistortionEnable(): Initialize() with PFXINIT_LENSDISTORTION flag for "
                            "lens distortion.\n");
}

HRESULT CPostEffect::SetLensDistortionScale(float amount, float fixedFieldOfView) {
  m_LensDistortion.Amount = amount;
  m_LensDistortion.FixedFieldOfView = fixedFieldOfView;
  // Amount is shared by the three distortion forms, and Mode records which was called last: 0
  // here, 1 for the coefficient and 2 for the four shape values. Values belonging to another mode
  // are left stored.
  m_LensDistortion.Mode = 0;
  return S_OK;
}

HRESULT CPostEffect::SetLensDistortionCoefficient(float amount) {
  m_LensDistortion.Amount = amount;
  m_LensDistortion.Mode = 1;
  return S_OK;
}

HRESULT CPostEffect::SetLensDistortionParameters(float amount, float a, float b, float c, float d) {
  m_LensDistortion.Amount = amount;
  m_LensDistortion.Shape[0] = a;
  m_LensDistortion.Shape[1] = b;
  m_LensDistortion.Shape[2] = c;
  m_LensDistortion.Shape[3] = d;
  m_LensDistortion.Mode = 2;
  return S_OK;
}

HRESULT CPostEffect::SetLensDistortionFitting(int32_t mode, float value) {
  // Fitting and the field-of-view range below leave Mode alone, so they can be set before or after
  // any of the three distortion forms.
  m_LensDistortion.FittingMode = mode;
  m_LensDistortion.FittingValue = value;
  return S_OK;
}

HRESULT CPostEffect::SetLensDistortionFieldOfView(float lower, float upper) {
  m_LensDistortion.Range[0] = lower;
  m_LensDistortion.Range[1] = upper;
  return S_OK;
}

HRESULT CPostEffect::SetImageSensorNoiseEnable(bool enable) {
  // The noise is drawn by passes that always exist, so nothing has to be prepared for it.
  m_ImageSensorNoise.Enable = enable ? 1 : 0;
  return S_OK;
}

HRESULT CPostEffect::SetImageSensorNoiseParameters(float v0, float v1, float v2, float v3, float v4) {
  const float values[5] = {v0, v1, v2, v3, v4};
  // The five values are copied in argument order, so Values must hold at least five elements.
  // Enabling the noise is a separate call.
  std::copy(values, values + 5, m_ImageSensorNoise.Values);
  return S_OK;
}

HRESULT CPostEffect::SetApertureAiryDiscEnable(bool enable) {
  return ApplyFeatureEnable(m_Switches.ApertureAiryDisc, enable, &m_AiryDisc.Enable,
                            "CPostEffect::SetApertureAiryDiscEnable(): Initialize() with PFXINIT_APERTUREAIRYDISC flag "
                            "for airydisc simulation.\n");
}

HRESULT CPostEffect::SetApertureAiryDiscParameters(float wavelength, uint8_t chromatic,
                                                   uint8_t depthOfFieldIndependent) {
  // Stored whether or not the Airy disc was initialised or enabled, so the parameters may be set
  // before SetApertureAiryDiscEnable.
  m_AiryDisc.Wavelength = wavelength;
  m_AiryDisc.Chromatic = chromatic;
  m_AiryDisc.DepthOfFieldIndependent = depthOfFieldIndependent;
  return S_OK;
}

}  // namespace PPFX
