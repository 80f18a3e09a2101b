// The thin-lens model of the depth-of-field object: the lens update, the lens limit and F-number
// steps, blur radii, the read-only lens quantities and the scatter lookup position. Single
// precision throughout, as the passes that consume these values.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <tuple>

#include "GPUDepthOfField.h"
#include "GPUMath.h"
#include "ppfxCheckedConversion.h"

namespace PPFX {
namespace {

// NaN fails both comparisons and yields 0, just as 0 does.
float Sign(float x) { return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f); }

// Exponent of the power law through two (focal length, widest F-number) points; false when the
// focal lengths cannot carry one.
bool PowerLawExponent(float f1, float n1, float f2, float n2, float* exponent) {
  // The tests are written as negated comparisons so that a NaN focal length is refused too. Equal
  // focal lengths would divide by ln 1 = 0. With F2.8 at 50 and F5.6 at 200 the exponent is ln 2 /
  // ln 4 = 0.5.
  if (!(f1 > 0.0f) || !(f2 > 0.0f) || f1 == f2) return false;
  *exponent = std::log(n2 / n1) / std::log(f2 / f1);
  // A ratio n2 / n1 that overflows or is not positive has no finite logarithm; the caller then
  // answers -1 instead of a limit.
  return std::isfinite(*exponent);
}

}  // namespace

// Averages a clamped falloff curve over the radius range 0 to 1.4 r by the midpoint rule with 100
// samples. At r = 0 the samples are all 1, so the result is 1; at r = 1 it is about 0.62.
// GetEffectiveFNumber() divides by this value, which stays above 0 for the ratios of 0 to 1 it
// passes in.
float GetApertureTransmittance(float r) {
  float sum = 0.0f;
  for (int32_t i = 0; i < 100; ++i) {
    // The 0.5 takes the middle of the sample's interval: for r = 1 the first x is 0.007 and the
    // last 1.393, where the curve is still about 0.05 and the clamp does not act yet.
    const float x = 1.4f * r * (static_cast<float>(i) + 0.5f) / 100.0f;
    sum += std::clamp(1.02f * std::exp(-(x * x * x)) - 0.02f, 0.0f, 1.0f);
  }
  return sum / 100.0f;
}

// Snaps an F-number to the nearest multiple of stopStep, counted in stops. One stop is a factor of
// sqrt(2), hence log2(N) * 2. For N = 3 and a step of 1 that is 3.17 stops, which rounds to 3 and
// gives 2^1.5 = 2.83. A step of 0 or below turns the snapping off.
float CDepthOfField::QuantizeFNumber(float fNumber, float stopStep) {
  // A step that is not a number has no stops to snap to; an F-number that is not positive has no
  // stop to be snapped (its logarithm is not a number) and stays as it is.
  if (std::isnan(stopStep)) return stopStep;
  if (!(stopStep > 0.0f) || !(fNumber > 0.0f)) return fNumber;
  // Adding 0.49999 instead of 0.5 makes a value exactly halfway between two stops fall to the
  // lower one, the wider aperture.
  return std::exp2(std::floor(std::log2(fNumber) * 2.0f / stopStep + 0.49999f) * stopStep / 2.0f);
}

// Finds the smallest F-number the lens limit allows at the current focal length, from one to three
// (reference, F-number) points. It answers 0 when point 1 is unset, n1 itself when point 1 has no
// reference, and -1 when the inputs give no limit. DeriveLens() turns the -1 into 0, so both mean
// unlimited there.
float CDepthOfField::CalcMinimumFNumber(float fieldOfView, float focusDistance, float sensorSize) const {
  const float n1 = m_fLensMinFNumber1;
  if (!(n1 > 0.0f)) return 0.0f;
  if (!(m_fLensReference1 > 0.0f)) return n1;
  if (!(fieldOfView > 0.0f) || !(focusDistance > 0.0f) || !(sensorSize > 0.0f)) return -1.0f;
  // References may be stored as fields of view. Those are converted with the same sensor size and
  // focus distance as the current view, so that the quotients f / f1 and f / f2 compare like with
  // like.
  auto focalLengthOf = [&](float reference) {
    if (m_bLensReferencesAreFocalLengths != 0) return reference;
    return GetFocalLengthFromFieldOfView(&reference, &sensorSize, &focusDistance);
  };
  const float f = GetFocalLengthFromFieldOfView(&fieldOfView, &sensorSize, &focusDistance);
  const float f1 = focalLengthOf(m_fLensReference1);
  if (!(f1 > 0.0f)) return -1.0f;
  const float n2 = m_fLensMinFNumber2;
  // With a single point the exponent setting shapes the limit: 1 keeps n1 at each focal length,
  // while 0 makes it grow with f and so keeps the widest opening f1 / n1. For n1 = 2.8 at 50 and f
  // = 100, exponent 0 gives 5.6.
  if (!(n2 > 0.0f)) return n1 * std::pow(f / f1, 1.0f - m_fLensLimitExponent);
  const float f2 = focalLengthOf(m_fLensReference2);
  const float n3 = m_fLensMinFNumber3;
  float exponent = 0.0f;
  // With a third point, the segment is the one whose ends enclose the current focal length: the
  // first when f lies on point 1's side of point 2.
  if (n3 > 0.0f && (f < f2) != (f1 < f2)) {
    // With points at 24, 70 and 200, f = 100 is not below 70 while 24 is, so the second segment
    // applies. Past point 3 its power law simply runs on; at f = f2 both segments give n2.
    const float f3 = focalLengthOf(m_fLensReference3);
    if (!PowerLawExponent(f2, n2, f3, n3, &exponent)) return -1.0f;
    return n2 * std::pow(f / f2, exponent);
  }
  if (!PowerLawExponent(f1, n1, f2, n2, &exponent)) return -1.0f;
  // The curve passes through both points: with F2.8 at 50 and F5.6 at 200 (exponent 0.5), f = 100
  // gives 2.8 * sqrt(2) = 3.96, and f = 200 gives 5.6.
  return n1 * std::pow(f / f1, exponent);
}

HRESULT CDepthOfField::SetLensParameters(float nearClip, float farClip, float tanHalfFov, float perspective0,
                                         float perspective1, float focusDistance, float sensorSize,
                                         float apertureValue, int32_t apertureInputType, float apertureScalePower,
                                         float referenceFov, float blurReferenceDistance, float blurReferenceSize,
                                         float farLimitDistance, float depthNear, float depthFar) {
  // A NaN or an infinity stored here would reach every blur radius and level weight of the frames
  // that follow: such a lens is refused whole, as is one whose derived quantities are not finite
  // (a focus or view so close to 0 that the thin-lens quotients overflow).
  const float inputs[] = {nearClip,       farClip,      tanHalfFov,         perspective0,          perspective1,
                          focusDistance,  sensorSize,   apertureValue,      apertureScalePower,    referenceFov,
                          blurReferenceDistance, blurReferenceSize, farLimitDistance, depthNear, depthFar};
  if (!std::all_of(std::begin(inputs), std::end(inputs), [](float v) { return std::isfinite(v); })) {
    return E_INVALIDARG;
  }
  // References to the members DeriveLens() writes, used both to save and to restore them. A member
  // added to DeriveLens() has to be listed here as well, or a refused lens would leave it changed.
  // m_vDepthConvertFactor is an array and is copied on its own.
  const auto lens = [this] {
    return std::tie(m_fNearClip, m_fFarClip, m_fDepthConvertNear, m_fDepthConvertFar, m_fTanHalfFieldOfView,
                    m_fPerspectiveParam0, m_fPerspectiveParam1, m_fFieldOfView, m_fFocusDistance, m_fSensorSize,
                    m_fMinimumFNumber, m_fFocalLength, m_fFNumber, m_fApertureDiameter, m_fRequestedFNumber,
                    m_fCocScale, m_fCocScaleRelative, m_bLensValid);
  };
  // Taking the references by value makes real copies. Keeping the tied tuple itself would only
  // alias the members, and the restore below would assign them to themselves.
  const auto saved = std::apply([](auto... v) { return std::make_tuple(v...); }, lens());
  float savedFactor[4];
  std::copy(m_vDepthConvertFactor, m_vDepthConvertFactor + 4, savedFactor);
  const HRESULT result = DeriveLens(nearClip, farClip, tanHalfFov, perspective0, perspective1, focusDistance,
                                    sensorSize, apertureValue, apertureInputType, apertureScalePower, referenceFov,
                                    blurReferenceDistance, blurReferenceSize, farLimitDistance, depthNear, depthFar);
  const float derived[] = {m_fFieldOfView,      m_fMinimumFNumber, m_fFocalLength,        m_fFNumber,
                           m_fApertureDiameter, m_fRequestedFNumber, m_fCocScale,         m_fCocScaleRelative,
                           m_vDepthConvertFactor[0], m_vDepthConvertFactor[1], m_vDepthConvertFactor[2],
                           m_vDepthConvertFactor[3]};
  bool finite = std::all_of(std::begin(derived), std::end(derived), [](float v) { return std::isfinite(v); });
  // Both quantities divide by s - f, which can round to 0 although the stored members are finite.
  // They are tested only for S_OK, since S_FALSE means there is no positive focus distance or
  // sensor size to build them from.
  if (finite && result == S_OK) {
    finite = std::isfinite(GetImageDistance()) && std::isfinite(GetWorkingFNumber());
  }
  if (!finite) {
    lens() = saved;
    std::copy(savedFactor, savedFactor + 4, m_vDepthConvertFactor);
    return E_INVALIDARG;
  }
  return result;
}

// Writes the lens members without checking them for overflow; SetLensParameters() does that
// afterwards and rolls back. It turns the view and focus into a focal length, the aperture input
// into a consistent pair of F-number and diameter, and that pair into the blur scales. S_FALSE
// reports a focus distance or sensor size that is not positive.
HRESULT CDepthOfField::DeriveLens(float nearClip, float farClip, float tanHalfFov, float perspective0,
                                  float perspective1, float focusDistance, float sensorSize, float apertureValue,
                                  int32_t apertureInputType, float apertureScalePower, float referenceFov,
                                  float blurReferenceDistance, float blurReferenceSize, float farLimitDistance,
                                  float depthNear, float depthFar) {
  // The fallback half angle is 22.5 degrees, a field of view of 45 degrees.
  if (!(tanHalfFov > 0.0f)) tanHalfFov = std::tan(0.3926991f);
  m_fNearClip = nearClip;
  m_fFarClip = farClip;
  m_fDepthConvertNear = depthNear > 0.0f ? depthNear : nearClip;
  m_fDepthConvertFar = depthFar > 0.0f ? depthFar : farClip;
  m_fTanHalfFieldOfView = tanHalfFov;
  m_fPerspectiveParam0 = perspective0;
  m_fPerspectiveParam1 = perspective1;
  m_fFieldOfView = 2.0f * std::atan(tanHalfFov);
  const float s = focusDistance;
  const float S = sensorSize;
  m_fFocusDistance = s;
  m_fSensorSize = S;

  // The limit is derived before the aperture because the clamps below need it. The max folds the
  // -1 of an unusable limit into 0, which no positive F-number falls under.
  const float nMin = std::max(CalcMinimumFNumber(m_fFieldOfView, s, S), 0.0f);
  m_fMinimumFNumber = nMin;

  const float m = 2.0f * std::tan(m_fFieldOfView / 2.0f);
  // Thin-lens focal length that puts the image plane at S / m, so the field of view holds while
  // the focus moves. For S = 36, m = 1 and s = 1000, f = 18000 / 518 = 34.75, and f stays below s.
  // Without a positive focus distance the lens counts as focused at infinity, where f = S / m.
  const float f = s > 0.0f ? (s * S / 2.0f) / (m * s / 2.0f + S / 2.0f) : S / m;
  const float fr = referenceFov > 0.0f ? S / (2.0f * std::tan(referenceFov / 2.0f)) : 0.0f;

  float h = apertureValue;
  // For the two diameter inputs, a wanted blur size at a reference distance replaces apertureValue
  // altogether. Sign(e - s) cancels the sign of the divisor, so references in front of and behind
  // the focus both give a positive diameter as long as e is beyond f.
  if ((apertureInputType == 1 || apertureInputType == 3) && blurReferenceDistance > 0.0f && blurReferenceSize != 0.0f) {
    const float e = blurReferenceDistance;
    // A reference at the focus plane blurs nothing, whatever its size: no aperture rather than
    // the 0 / 0 of the quotient.
    h = e == s ? 0.0f : Sign(e - s) * std::fabs(blurReferenceSize) * m * (s - f) * (e - f) / (e - s);
  }

  const bool clamp = m_bClampToMinimumFNumber != 0;
  const float step = m_fFNumberStopStep;
  float N = 0.0f, A = 0.0f, N0 = 0.0f;
  const float p = apertureScalePower;
  // Types 0 and 2 take an F-number and types 1 and 3 a diameter. Types 2 and 3 state it for the
  // reference focal length fr and carry it over to f with the power p: p = 1 keeps the F-number
  // and p = 0 keeps the diameter. An unknown type leaves N and A at 0 and ends as the pinhole
  // below.
  switch (apertureInputType) {
    case 0:
    case 2:
      if (apertureInputType == 0) {
        N = h;
      } else {
        N0 = QuantizeFNumber(h, step);
        // For F2 at fr = 50 and f = 100, p = 1 gives N = 2 and p = 0 gives N = 4, which is the
        // same opening of 25 as 50 / 2.
        N = (h / fr) * std::pow(f, 1.0f - p) * std::pow(fr, p);
      }
      if (N > 0.0f) N = QuantizeFNumber(N, step);
      // Clamping after the snap lets the limit win even where it does not lie on a stop. The
      // diameter is computed last so that it agrees with the final N.
      if (clamp) N = std::max(N, nMin);
      A = f / N;
      if (N <= 0.0f) A = 0.0f;
      break;
    case 1:
    case 3:
      A = apertureInputType == 1 ? h : (h / fr) * std::pow(f, p) * std::pow(fr, 1.0f - p);
      if (A > 0.0f) {
        N = f / A;
        if (step > 0.0f) {
          N = QuantizeFNumber(N, step);
          // The snapped F-number moves the diameter with it; otherwise N and A would describe two
          // different lenses.
          A = f / N;
        }
      }
      if (clamp && nMin > N) {
        N = nMin;
        A = f / nMin;
      }
      if (A <= 0.0f) N = 0.0f;
      break;
    default:
      break;
  }
  // The requested F-number is the unscaled input for type 2 and the resulting N for the others.
  // The ratio of the limit to it drives GetScaledApertureRatio() and the scatter lookup.
  if (!(N0 > 0.0f)) N0 = N;
  if (clamp) N0 = std::max(N0, nMin);

  bool valid = s > 0.0f && N > 0.0f && A > 0.0f && S > 0.0f;
  if (!valid && s > 0.0f && S > 0.0f) {
    // No usable aperture: a pinhole that keeps everything sharp, so the lens still counts.
    N = 1e20f;
    A = f / 1e20f;
    valid = true;
  }
  float u = 0.0f, t = 0.0f;
  float factor[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  if (valid) {
    // u is the circle of confusion of a point at infinity, which GetCircleOfConfusion() scales by
    // (d - s) / d; t is the same circle as a fraction of the sensor.
    u = A * f / (s - f);
    t = u / S;
    if (m_bDepthConvertActive != 0) BuildDepthConvertFactor(t, farLimitDistance, factor);
  }
  m_fFocalLength = f;
  m_fFNumber = N;
  m_fApertureDiameter = A;
  m_fRequestedFNumber = N0;
  m_fCocScale = u;
  m_fCocScaleRelative = t;
  std::copy(factor, factor + 4, m_vDepthConvertFactor);
  const HRESULT result = valid ? S_OK : S_FALSE;
  // Stricter than the return value: the view must also lie strictly between 0 and pi.
  m_bLensValid = (result == S_OK && m_fFieldOfView > 0.0f && m_fFieldOfView < 3.1415927f) ? 1 : 0;
  return result;
}

// Fills a linear encoding x * factor[0] + factor[1] and its inverse x * factor[2] + factor[3]. The
// choice depends on the depth precision: a positive bit count squeezes the values into a narrow
// range, any other count spreads them over a wide one.
void CDepthOfField::BuildDepthConvertFactor(float t, float F, float* factor) const {
  const float s = m_fFocusDistance;
  const int32_t P = m_iDepthPrecisionBits;
  if (P > 0) {
    float D = P <= 8 ? 0.2f : (P <= 10 ? 0.4f : 1.0f);
    // A focus beyond the far limit F makes the relative circle at F, (s - F) / F * t, larger than
    // the default; D grows so that it still fits the encoded range.
    if (F > 0.0f && s > F) D = std::max(D, (s - F) / F * t);
    // While the clamp does not act, C maps -D / t to 0 and 1 to 1. For t = 0.05 and 8 bits, D =
    // 0.2 and C = 0.2, giving the factors 0.2, 0.8, 5 and -4. The lower bound keeps 1 / C finite
    // when t is 0.
    const float C = std::clamp(t / (D + t), 1e-4f, 0.5f);
    factor[0] = C;
    factor[1] = 1.0f - C;
    factor[2] = 1.0f / C;
    factor[3] = -(1.0f - C) / C;
  } else {
    float D = m_fDepthConvertNear;
    if (F > 0.0f) D = std::min(D, F);
    // The quotient reduces to 64000 * D / s, so the value (D - s) / D encodes to -64000 and 1
    // encodes to 0. With D = 0.1 and s = 10, C is 640 and -99 becomes 640 * -100.
    const float C = D > 0.0f ? 64000.0f / std::fabs((D - s) / D - 1.0f) : 1.0f;
    factor[0] = C;
    factor[1] = -C;
    factor[2] = 1.0f / C;
    factor[3] = 1.0f;
  }
}

// ---- Blur ----

HRESULT CDepthOfField::SetOpticalBlurParameters(float scale, float distance) {
  // Refused before the mode is switched, so the previous blur setting stays in force. A scale or
  // distance of 0 is accepted and makes CalcBlurRadii() report no blur.
  if (!(scale >= 0.0f) || !std::isfinite(scale) || !std::isfinite(distance)) return E_INVALIDARG;
  m_eBlurMode = 0;
  m_fOpticalBlurScale = scale;
  m_fOpticalBlurDistance = distance;
  return S_OK;
}

// Derives the scale and distance of the optical blur from the current lens, so it has to run after
// SetLensParameters() and again when the lens changes. A size of 0 switches the blur off without
// needing a lens.
HRESULT CDepthOfField::SetOpticalBlurParametersFromAperture(float size, float direction, float angle) {
  if (size == 0.0f) {
    m_eBlurMode = 0;
    m_fOpticalBlurScale = 0.0f;
    m_fOpticalBlurDistance = 0.0f;
    return S_OK;
  }
  // With a direction of exactly 0, Sign(b) and with it t2 would be 0 and the blur would vanish;
  // the tiny positive value puts it on the side of positive directions.
  if (direction == 0.0f) direction = 1.0f / 16777216.0f;
  const float b = -direction / 2.0f;
  const float f = m_fFocalLength;
  const float t2 = f / 2.0f * Sign(b);
  const float S = m_fSensorSize;
  const float g = S * size / GetImageDistance() * std::fabs(t2);
  const float q = std::fabs(std::tan(angle / 2.0f) / m_fTanHalfFieldOfView / GetWorkingFNumber() * S * b /
                            (GetDefocusTerm(t2, true) / 2.0f));
  // A negative direction with an angle of 0 makes q 0 and w infinite, which the check below
  // refuses.
  const float w = b > 0.0f ? 1.0f / (q * f) : 2.0f / (q + 1.0f);
  const float scale = g * w;
  const float distance = w * t2;
  // Without a lens (no image distance, no aperture) the quotients above are not numbers; storing
  // them would poison every radius that follows.
  if (!(scale >= 0.0f) || !std::isfinite(scale) || !std::isfinite(distance)) return E_INVALIDARG;
  m_eBlurMode = 0;
  m_fOpticalBlurScale = scale;
  m_fOpticalBlurDistance = distance;
  return S_OK;
}

// A negative blur is stored as given; GetBlurRadiiManual() and HasEffectiveBlur() read it as
// switched off.
HRESULT CDepthOfField::SetManualBlurRadii(float limit, float blur) {
  if (!std::isfinite(limit) || !std::isfinite(blur)) return E_INVALIDARG;
  m_eBlurMode = 1;
  m_fManualBlurLimit = limit;
  m_fManualBlur = blur;
  return S_OK;
}

// Computes the largest blur radius and the radius for the given distance, in sensor units or, if
// relative, as fractions of half the sensor. Either output may be null; both are written on
// failure too, as 0. S_FALSE means there is no blur to apply, because scale or distance is 0.
HRESULT CDepthOfField::CalcBlurRadii(float scale, float distance, float* limit, float* blur, bool relative) const {
  float outLimit = 0.0f, outBlur = 0.0f;
  HRESULT result = S_FALSE;
  if (std::isnan(scale) || std::isnan(distance)) {
    result = E_INVALIDARG;
  } else if (scale != 0.0f && distance != 0.0f) {
    const float v = GetImageDistance();
    outLimit = std::max(0.0f, v * scale / 2.0f / std::fabs(distance));
    const float d = std::max(distance, -v);
    outBlur = GetCircleOfConfusion(d, false) / 2.0f;
    // The circle is signed, negative in front of the focus, so its magnitude is cut to the limit
    // and its side kept.
    if (std::fabs(outBlur) > outLimit) outBlur = outLimit * Sign(outBlur);
    if (relative) {
      outLimit *= 2.0f / m_fSensorSize;
      outBlur *= 2.0f / m_fSensorSize;
    }
    result = S_OK;
  }
  if (limit != nullptr) *limit = outLimit;
  if (blur != nullptr) *blur = outBlur;
  return result;
}

HRESULT CDepthOfField::GetBlurRadiiManual(float limitValue, float blurValue, float* limit, float* blur,
                                          bool relative) const {
  float outLimit = 0.0f, outBlur = 0.0f;
  HRESULT result = S_FALSE;
  if (std::isnan(limitValue) || std::isnan(blurValue)) {
    result = E_INVALIDARG;
  } else if (!(blurValue < 0.0f)) {
    // Manual values are stored as fractions of half the sensor, so here the absolute radii need
    // the factor: 0.05 on a 36 sensor is 0.9.
    const float k = relative ? 1.0f : m_fSensorSize / 2.0f;
    outLimit = k * limitValue;
    outBlur = k * blurValue;
    result = S_OK;
  }
  if (limit != nullptr) *limit = outLimit;
  if (blur != nullptr) *blur = outBlur;
  return result;
}

HRESULT CDepthOfField::GetBlurRadii(float* limit, float* blur) const {
  if (m_eBlurMode == 0) return CalcBlurRadii(m_fOpticalBlurScale, m_fOpticalBlurDistance, limit, blur, false);
  if (m_eBlurMode == 1) return GetBlurRadiiManual(m_fManualBlurLimit, m_fManualBlur, limit, blur, false);
  // With an unknown mode the outputs are left unwritten.
  return E_UNEXPECTED;
}

HRESULT CDepthOfField::GetBlurRadiiRelative(float* limit, float* blur) const {
  if (m_eBlurMode == 0) return CalcBlurRadii(m_fOpticalBlurScale, m_fOpticalBlurDistance, limit, blur, true);
  if (m_eBlurMode == 1) return GetBlurRadiiManual(m_fManualBlurLimit, m_fManualBlur, limit, blur, true);
  return E_UNEXPECTED;
}

bool CDepthOfField::HasEffectiveBlur() const {
  if (m_eBlurMode == 0) {
    // The radii are not needed, just the S_OK that tells scale and distance are usable.
    return CalcBlurRadii(m_fOpticalBlurScale, m_fOpticalBlurDistance, nullptr, nullptr, true) == S_OK;
  }
  if (m_eBlurMode == 1) return m_fManualBlur >= 0.0f;
  return false;
}

bool CDepthOfField::TestOpticsFeatureEnabled() const {
  return m_bOpticsEnabled != 0 && HasEffectiveBlur() && m_dofParam.m_bScatterMethodMode != 0;
}

// ---- Lens quantities ----

void CDepthOfField::GetDepthOfFieldParameters(float* focusDistance, float* focalLength, float* fNumber,
                                              float* apertureDiameter, float* sensorSize, float* cocScale,
                                              float* cocScaleRelative, float* depthConvertFactor4) const {
  if (focusDistance != nullptr) *focusDistance = m_fFocusDistance;
  if (focalLength != nullptr) *focalLength = m_fFocalLength;
  if (fNumber != nullptr) *fNumber = m_fFNumber;
  if (apertureDiameter != nullptr) *apertureDiameter = m_fApertureDiameter;
  // Each output on its own: asking for the aperture alone must not write through a null sensor.
  if (sensorSize != nullptr) *sensorSize = m_fSensorSize;
  if (cocScale != nullptr) *cocScale = m_fCocScale;
  if (cocScaleRelative != nullptr) *cocScaleRelative = m_fCocScaleRelative;
  if (depthConvertFactor4 != nullptr) std::copy(m_vDepthConvertFactor, m_vDepthConvertFactor + 4, depthConvertFactor4);
}

float CDepthOfField::GetInverseFNumber() const { return m_fFNumber > 0.0f ? 1.0f / m_fFNumber : 0.0f; }

float CDepthOfField::GetImageDistance() const {
  const float f = m_fFocalLength, s = m_fFocusDistance;
  // With the focal length from DeriveLens() this equals S / m: f = 34.75 and s = 1000 give 36
  // again for the 36 sensor. The focus must not coincide with the focal length.
  return f * s / (s - f);
}

// Signed circle diameter: negative in front of the focus, 0 at it, positive behind. With
// m_fCocScale = 0.6, twice the focus distance gives 0.3 and half of it gives -0.6. A negative d is
// a position on the image side; there the circle is 0 at d = -v, and clamp stops d at that point.
float CDepthOfField::GetCircleOfConfusion(float d, bool clamp) const {
  const float v = GetImageDistance();
  if (clamp) d = std::max(d, -v);
  if (d > 0.0f) return (d - m_fFocusDistance) * m_fCocScale / d;
  // At the lens the branch below divides by 0; its finite limit keeps the sign of the front side.
  if (d == 0.0f) return -FLT_MAX;
  return (v + d) * -m_fApertureDiameter / d;
}

// At the lens the circle is the largest float, which a sensor below 1 would carry past it.
float CDepthOfField::GetCircleOfConfusionRelative(float d) const {
  return std::clamp(GetCircleOfConfusion(d, true) / m_fSensorSize, -FLT_MAX, FLT_MAX);
}

float CDepthOfField::GetDefocusTerm(float y, bool clamp) const {
  const float f = m_fFocalLength, A = m_fApertureDiameter;
  if (std::isnan(y)) return y;
  if (clamp) y = std::max(y, -f);
  if (y > 0.0f) return (f * y / (y - f)) * A - f * A;
  if (y < 0.0f) return -((f + y) * A / y);
  return 0.0f;
}

float CDepthOfField::GetDefocusTermRelative(float y) const { return GetDefocusTerm(y, true) / m_fSensorSize; }

// The height of one pixel on the sensor, 24 / 1080 = 0.022 for example. The depth-of-field limits
// below count a circle up to this size as sharp. The frame height is set by
// InitializeSystemObjects() and goes back to 0 on release.
float CDepthOfField::GetPermissibleCircleOfConfusion() const {
  return m_fSensorSize / static_cast<float>(m_uiFrameHeight);
}

float CDepthOfField::GetInverseCocDivisor() const { return 1.0f / static_cast<float>(m_uiFrameHeight); }

float CDepthOfField::GetHyperfocalDistance() const {
  const float c = GetPermissibleCircleOfConfusion();
  // Equals f * f / (N * c) + f, since the diameter is f / N. For f = 50, a diameter of 25 and c =
  // 0.025 it is 50050.
  return (c + m_fApertureDiameter) * m_fFocalLength / c;
}

float CDepthOfField::GetFrontDepthOfField() const {
  const float c = GetPermissibleCircleOfConfusion(), N = m_fFNumber, s = m_fFocusDistance, f = m_fFocalLength;
  return c * N * s * (s - f) / ((s - f) * c * N + f * f);
}

float CDepthOfField::GetRearDepthOfField() const {
  const float c = GetPermissibleCircleOfConfusion(), N = m_fFNumber, s = m_fFocusDistance, f = m_fFocalLength;
  const float d = f * f - c * N * (s - f);
  // The divisor reaches 0 exactly when the focus is at the hyperfocal distance; from there on the
  // sharp range has no far end.
  if (d <= 0.0f) return FLT_MAX;
  return c * N * s * (s - f) / d;
}

float CDepthOfField::GetNearFocusLimit() const {
  const float H = GetHyperfocalDistance(), s = m_fFocusDistance;
  return H * s / (H + s);
}

float CDepthOfField::GetFarFocusLimit() const {
  const float H = GetHyperfocalDistance(), s = m_fFocusDistance;
  if (s >= H) return FLT_MAX;
  return H * s / (H - s);
}

float CDepthOfField::GetWorkingFNumber() const {
  const float s = m_fFocusDistance;
  // The F-number corrected for focusing close, N times 1 plus the magnification: F2 with f = 50
  // and s = 100 works as F4.
  return m_fFNumber * s / (s - m_fFocalLength);
}

float CDepthOfField::GetScaledWorkingFNumber() const { return GetWorkingFNumber() * GetPermissibleCircleOfConfusion(); }

float CDepthOfField::GetMagnification() const { return m_fFocalLength / (m_fFocusDistance - m_fFocalLength); }

// How far the lens is opened compared with its limit, from 0 to 1. Without a limit the ratio
// counts as 1, so the falloff scale alone decides.
float CDepthOfField::GetScaledApertureRatio() const {
  float r = 1.0f;
  if (m_fMinimumFNumber > 0.0f) {
    const float ratio = m_fMinimumFNumber / m_fRequestedFNumber;
    if (ratio > 0.0f) r = ratio;
  }
  return std::max(0.0f, std::min(1.0f, std::fabs(m_fApertureFalloffScale) * r));
}

float CDepthOfField::GetEffectiveFNumber() const {
  if (m_dofParam.m_bScatterMethodMode != 0 && m_iScatterOpticsShape == 5 && m_fMinimumFNumber > 0.0f) {
    // The transmittance is at most 1, so the falloff of this shape raises the F-number: fully
    // opened, F2.8 becomes about F4.5.
    return m_fFNumber / GetApertureTransmittance(GetScaledApertureRatio());
  }
  return m_fFNumber;
}

float CDepthOfField::GetEffectiveWorkingFNumber() const {
  const float s = m_fFocusDistance;
  return GetEffectiveFNumber() * s / (s - m_fFocalLength);
}

float CDepthOfField::GetApertureRadiusForFocalLength(float y) const { return y / (2.0f * GetWorkingFNumber()); }

// A unit of 0 makes any disc endless: the answer is held to the largest float, with its sign.
float CDepthOfField::GetAiryDiscDiameter(float wavelength, float unit) const {
  return std::clamp(GetWorkingFNumber() * (2.4392f * wavelength) / unit, -FLT_MAX, FLT_MAX);
}

float CDepthOfField::GetAiryDiscDiameterRelative(float wavelength, float unit) const {
  return std::clamp(GetAiryDiscDiameter(wavelength, unit) / m_fSensorSize, -FLT_MAX, FLT_MAX);
}

float CDepthOfField::GetApertureOpeningRatio() const {
  // Unlike GetScaledApertureRatio(), this is neither clamped nor scaled, and it is 0 without a
  // limit.
  return m_fMinimumFNumber > 0.0f ? m_fMinimumFNumber / m_fRequestedFNumber : 0.0f;
}

// ---- Scatter lookup ----

float CDepthOfField::GetScatterLutPosition() const {
  if (m_dofParam.m_bScatterMethodMode == 0) return 0.0f;
  float r = 0.0f;
  if (m_fMinimumFNumber > 0.0f) r = std::max(0.0f, std::min(1.0f, m_fMinimumFNumber / m_fRequestedFNumber));
  // A manual position, or a lens without a limit, returns the stored setting unclamped;
  // GetScatterBokehLutValue() holds the result to its table itself.
  if (m_bScatterLutManual != 0 || r <= 0.0f) return m_fScatterLutPosition;
  // The stored position acts as a bias on the ratio: 0.5 leaves r as it is, while 1 raises it to
  // the power 0.1 and 0 to the power 10. For r = 0.5 that gives 0.5, 0.93 and 0.001.
  const float b = std::pow(r, std::pow(10.0f, -(2.0f * m_fScatterLutPosition - 1.0f)));
  const float x = 1.0f / b;
  const float* B = m_afScatterBokehLutBoundary;
  const float count = static_cast<float>(m_nScatterLutLevels);
  for (int32_t i = 0; i + 1 < m_nScatterLutLevels; ++i) {
    if (B[i + 1] > x) {
      // The boundaries are expected in ascending order. Halfway through interval 2 of 8 levels the
      // position is 1 - 2.5 / 8 = 0.69. An x past the last boundary falls out of the loop and gets
      // 0, the other end of the table.
      const float position = 1.0f - ((x - B[i]) / (B[i + 1] - B[i]) + static_cast<float>(i)) / count;
      return std::clamp(position, 0.0f, 1.0f);
    }
  }
  return 0.0f;
}

int32_t CDepthOfField::GetScatterLutIndex() const {
  // The 0.9999 keeps position 0 inside the table: with 8 levels it gives 7.9992 rather than 8.
  return SaturatingCast<int32_t>((1.0f - GetScatterLutPosition()) * static_cast<float>(m_nScatterLutLevels) * 0.9999f);
}

float CDepthOfField::GetScatterBokehLutValue(bool useLens) const {
  if (!useLens) return m_fScatterBokehLutValueDefault;
  if (m_iScatterLutShape < 0 || m_iScatterLutShape >= kScatterLutShapes) return 0.0f;
  const int32_t last = m_nScatterLutLevels - 1;
  if (last < 0) return 0.0f;
  // A manual position outside [0, 1] reads the nearer end of the table rather than running the
  // blend past it (or, far enough out, converting a float no integer holds).
  const float e = std::clamp((1.0f - GetScatterLutPosition()) * static_cast<float>(m_nScatterLutLevels) * 0.9999f,
                             0.0f, static_cast<float>(last));
  const int32_t i = std::clamp(SaturatingCast<int32_t>(e), 0, last);
  const int32_t next = std::min(i + 1, last);
  const float* coverage = m_aafScatterBokehLutCoverage[m_iScatterLutShape];
  const float w = e - static_cast<float>(i);
  // Blends linearly between neighbouring levels: e = 2.25 takes three quarters of level 2 and a
  // quarter of level 3. At the last level both neighbours are the same entry.
  return (coverage[i] + (coverage[next] - coverage[i]) * w) * 0.87890625f;
}

float CDepthOfField::GetScatterBokehRadiusScale(bool useLens, int32_t opticsShape) const {
  if (!useLens) return m_fScatterBokehRadiusScaleDefault;
  // A negative shape stands for the object's current one; a shape outside the table gives 0.
  if (opticsShape < 0) opticsShape = m_iScatterOpticsShape;
  if (opticsShape >= kScatterOpticsShapes || opticsShape < 0) return 0.0f;
  return GetScatterBokehLutValue(true) / 0.7853982f * m_afScatterBokehOpticsEnergy[opticsShape] * 0.87890625f;
}

// Relative radii with zeros for a mode or a manual blur that does not apply, where
// GetBlurRadiiRelative() reports a status instead. Both pointers must be valid.
void CDepthOfField::GetOpticalBlurLimits(float* limit, float* blur) const {
  *limit = *blur = 0.0f;
  if (m_eBlurMode == 0) {
    CalcBlurRadii(m_fOpticalBlurScale, m_fOpticalBlurDistance, limit, blur, true);
  } else if (m_eBlurMode == 1 && m_fManualBlur >= 0.0f) {
    *limit = m_fManualBlurLimit;
    *blur = m_fManualBlur;
  }
}

}  // namespace PPFX
