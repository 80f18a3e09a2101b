// The post-effect object's six transform matrices, its input colour matrix and the white balance.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "GPUMath.h"
#include "GPUMathColor.h"
#include "GPUPostEffectObject.h"

namespace PPFX {
namespace {

void Identity(float* m) {
  std::memset(m, 0, sizeof(float) * 16);
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// Scales red, green and blue only; m[15] stays 1 and the offset elements 12 to 14 stay 0, so alpha
// passes through unchanged.
void Diagonal(float* m, float r, float g, float b) {
  Identity(m);
  m[0] = r;
  m[5] = g;
  m[10] = b;
}

// Chromaticity x on the CIE daylight locus, whose two standard polynomials meet at 7000 K. The
// locus is only defined from 4000 K, so a logarithmic curve covers warmer light; it joins with a
// tiny step, about 0.3825 against 0.3823 at 4000 K.
double DaylightX(double t) {
  if (t < 4000.0) return 1.208 - 0.012 * std::log(t) * std::log(t);
  if (t <= 7000.0) return 2967800.0 / (t * t) - 4.607e9 / (t * t * t) + 99.11 / t + 0.244063;
  return 1901800.0 / (t * t) - 2.0064e9 / (t * t * t) + 247.48 / t + 0.23704;
}

void TemperatureRgb(float kelvin, const float* xyzToRgb, float* rgb) {
  float x = 0.0f;
  float y = 0.0f;
  GetColorTemperatureChromaticity(kelvin, &x, &y);
  // Turns x, y into XYZ at luminance 1, so that only the hue of the light differs between
  // temperatures. For 6500 K, x = 0.3128 and y = 0.3292 give about (0.950, 1, 1.088).
  const float xyz[3] = {x / y, 1.0f, (1.0f - x - y) / y};
  GPUMath_TransformPoint3(rgb, xyz, xyzToRgb);
}

}  // namespace

void GetColorTemperatureChromaticity(float kelvin, float* x, float* y) {
  // The clamp keeps the curves within their range and y above 0.25, which TemperatureRgb relies on
  // when it divides by y.
  const double t = std::clamp(static_cast<double>(kelvin), 2000.0, 25000.0);
  const double cx = DaylightX(t);
  *x = static_cast<float>(cx);
  *y = static_cast<float>(2.87 * cx - 3.0 * cx * cx - 0.275);
}

// Gains are the RGB of the light at kelvin relative to that at 6500 K, or the reciprocals when
// inverse is set. The sign of normalisation picks the scaling: positive makes the weighted
// luminance of the gains equal it, negative makes the largest gain equal its magnitude, and 0
// leaves the gains raw.
void GetColorTemperatureGains(float kelvin, float normalisation, uint32_t colorSpace, bool inverse, float* gains3) {
  // At the reference temperature every ratio is 1, so the result is known without the matrix work.
  // The luminance weights add up to 1, so both scalings would give the magnitude of normalisation
  // here too.
  if (kelvin == 6500.0f) {
    const float n = normalisation == 0.0f ? 1.0f : std::fabs(normalisation);
    gains3[0] = gains3[1] = gains3[2] = n;
    return;
  }
  // An unknown colour space leaves the matrix as it was: start from the identity, not garbage.
  float xyzToRgb[16];
  Identity(xyzToRgb);
  GPUMath_GetXYZToColorSpaceMatrix(xyzToRgb, static_cast<GPUCOLORSPACE>(colorSpace));
  float rgb[3];
  float reference[3];
  TemperatureRgb(kelvin, xyzToRgb, rgb);
  TemperatureRgb(6500.0f, xyzToRgb, reference);
  for (int i = 0; i < 3; ++i) {
    const float g = rgb[i] / reference[i];
    gains3[i] = inverse ? 1.0f / g : g;
  }
  if (normalisation == 0.0f) return;
  // Negative gains are cut only when scaling follows; with a normalisation of 0 they reach the
  // caller as they are.
  for (int i = 0; i < 3; ++i) gains3[i] = std::max(gains3[i], 0.0f);
  if (normalisation > 0.0f) {
    const float luminance = 0.2126f * gains3[0] + 0.7152f * gains3[1] + 0.0722f * gains3[2];
    // If no gain is left above 0 there is nothing to scale, and the zeros are returned instead of
    // dividing by zero.
    if (luminance == 0.0f) return;
    for (int i = 0; i < 3; ++i) gains3[i] *= normalisation / luminance;
  } else {
    const int largest = static_cast<int>(std::max_element(gains3, gains3 + 3) - gains3);
    if (gains3[largest] == 0.0f) return;
    // With gains (1.25, 1.0, 0.5) and normalisation -1 the scale is 0.8, giving (1.0, 0.8, 0.4).
    const float scale = -normalisation / gains3[largest];
    for (int i = 0; i < 3; ++i) gains3[i] *= scale;
    // Written directly so that rounding in the product cannot move the largest gain off the
    // requested value.
    gains3[largest] = -normalisation;
  }
}

// The common end of the Multiply members. The stored matrix is the left operand and colours are
// row vectors (offsets sit in elements 12 to 14), so a new factor acts after those already present
// and the order of calls matters. The product uses the stored matrix whatever its valid flag says,
// which is why a reset has to write the identity as well as clear the flag.
HRESULT CPostEffect::MultiplyFactorAt(int32_t index, const float* factor) {
  if (!IsMatrixIndex(index)) return E_INVALIDARG;
  GPUMath_MatrixMultiply(m_amtxTransformMatrix[index], m_amtxTransformMatrix[index], factor);
  m_abTransformMatrixValid[index] = 1;
  return S_OK;
}

HRESULT CPostEffect::MultiplyColorMatrixAt(int32_t index, const float* matrix) {
  if (matrix == nullptr) return E_INVALIDARG;
  return MultiplyFactorAt(index, matrix);
}

HRESULT CPostEffect::MultiplyColorMatrixHueRotationAt(int32_t index, float angle, bool preserveLuminance) {
  float f[16];
  GPUMath_ColorMatrixHueRotation(f, angle, preserveLuminance);
  return MultiplyFactorAt(index, f);
}

HRESULT CPostEffect::MultiplyColorMatrixMonochromeAt(int32_t index) {
  float f[16];
  GPUMath_MakeLuminanceMatrix(f, false);
  return MultiplyFactorAt(index, f);
}

// A negative is a contrast of -1 on each channel, so it mirrors about the same pivot as the
// contrast members.
HRESULT CPostEffect::MultiplyColorMatrixNegativeAt(int32_t index) {
  float f[16];
  GPUMath_MakeContrastMatrix(f, -1.0f, -1.0f, -1.0f);
  return MultiplyFactorAt(index, f);
}

HRESULT CPostEffect::MultiplyColorMatrixSaturationRGBAt(int32_t index, float r, float g, float b) {
  float f[16];
  GPUMath_ColorMatrixSaturation(f, r, g, b, false);
  return MultiplyFactorAt(index, f);
}

HRESULT CPostEffect::MultiplyColorMatrixBrightnessRGBAt(int32_t index, float r, float g, float b) {
  float f[16];
  Diagonal(f, r, g, b);
  return MultiplyFactorAt(index, f);
}

HRESULT CPostEffect::MultiplyColorMatrixContrastRGBAt(int32_t index, float r, float g, float b) {
  float f[16];
  GPUMath_MakeContrastMatrix(f, r, g, b);
  return MultiplyFactorAt(index, f);
}

HRESULT CPostEffect::MultiplyColorMatrixTintRGBAt(int32_t index, float r, float g, float b, float amount) {
  float f[16];
  GPUMath_MakeTintMatrix(f, r, g, b, amount);
  return MultiplyFactorAt(index, f);
}

// Multi-factor members check the index once, before any factor lands.
HRESULT CPostEffect::MultiplyColorMatrixHueSaturationAt(int32_t index, float angle, float s, float b,
                                                        bool preserveLuminance) {
  if (!IsMatrixIndex(index)) return E_INVALIDARG;
  MultiplyColorMatrixHueRotationAt(index, angle, preserveLuminance);
  MultiplyColorMatrixSaturationRGBAt(index, s, s, s);
  return MultiplyColorMatrixBrightnessRGBAt(index, b, b, b);
}

HRESULT CPostEffect::MultiplyColorMatrixToningExAt(int32_t index, float r, float g, float b, float w1, float w2) {
  if (!IsMatrixIndex(index)) return E_INVALIDARG;
  MultiplyColorMatrixSaturationRGBAt(index, w1, w1, w1);
  float f[16];
  // Each gain is blended from 1 towards the toning colour by w2: r = 0.6 with w2 = 0.5 gives 0.8,
  // and w2 = 0 leaves only the saturation step.
  Diagonal(f, 1.0f + w2 * (r - 1.0f), 1.0f + w2 * (g - 1.0f), 1.0f + w2 * (b - 1.0f));
  return MultiplyFactorAt(index, f);
}

HRESULT CPostEffect::MultiplyColorMatrixColorFilterAt(int32_t index, float r, float g, float b, float a) {
  if (!IsMatrixIndex(index)) return E_INVALIDARG;
  // The picture is scaled down before the tint is applied, and the filter colour is weighted by a
  // beforehand: a = 0.25 and r = 0.8 keep 0.75 of the picture and pass 0.2 as the red tint.
  const float keep = 1.0f - a;
  MultiplyColorMatrixBrightnessRGBAt(index, keep, keep, keep);
  return MultiplyColorMatrixTintRGBAt(index, a * r, a * g, a * b, 0.0f);
}

// Treats RGB as a 3D vector, with red, green and blue as the x, y and z axes. Only the axis
// pointer is tested here; a bad index is refused by MultiplyFactorAt.
HRESULT CPostEffect::MultiplyColorMatrixRotationAxisAt(int32_t index, const float* axis3, float angle) {
  if (axis3 == nullptr) return E_INVALIDARG;
  float f[16];
  GPUMath_MatrixRotationAxis(f, axis3, &angle);
  return MultiplyFactorAt(index, f);
}

HRESULT CPostEffect::MultiplyColorMatrixRotationRedAt(int32_t index, float angle) {
  const float axis[3] = {1.0f, 0.0f, 0.0f};
  return MultiplyColorMatrixRotationAxisAt(index, axis, angle);
}

HRESULT CPostEffect::MultiplyColorMatrixRotationGreenAt(int32_t index, float angle) {
  const float axis[3] = {0.0f, 1.0f, 0.0f};
  return MultiplyColorMatrixRotationAxisAt(index, axis, angle);
}

HRESULT CPostEffect::MultiplyColorMatrixRotationBlueAt(int32_t index, float angle) {
  const float axis[3] = {0.0f, 0.0f, 1.0f};
  return MultiplyColorMatrixRotationAxisAt(index, axis, angle);
}

HRESULT CPostEffect::MultiplyColorMatrixRotationAxisRGBAt(int32_t index, float x, float y, float z, float angle) {
  const float axis[3] = {x, y, z};
  return MultiplyColorMatrixRotationAxisAt(index, axis, angle);
}

HRESULT CPostEffect::MultiplyColorMatrixOffsetAt(int32_t index, float r, float g, float b) {
  float f[16];
  Identity(f);
  // Elements 12 to 14 are the translation row, so the values are added to the colour rather than
  // scaling it.
  f[12] = r;
  f[13] = g;
  f[14] = b;
  return MultiplyFactorAt(index, f);
}

HRESULT CPostEffect::MultiplyColorMatrixHueTintAt(int32_t index, float angle, float level, float third, float amount) {
  float f[16];
  GPUMath_MakeHueTintMatrix(f, angle, level, third, amount);
  return MultiplyFactorAt(index, f);
}

HRESULT CPostEffect::MultiplyColorMatrixWhiteBalanceEx2At(int32_t index, float angle, float a2, float w1, float t,
                                                          bool hueFlag) {
  float f[16];
  MakeHueTintSaturationMatrix(f, angle, a2, w1, t, hueFlag, false);
  return MultiplyFactorAt(index, f);
}

HRESULT CPostEffect::MultiplyColorMatrixWhiteBalanceAt(int32_t index, float angle, float t, float b, bool hueFlag) {
  if (!IsMatrixIndex(index)) return E_INVALIDARG;
  MultiplyColorMatrixWhiteBalanceEx2At(index, angle, 0.0f, 0.0f, t, hueFlag);
  return MultiplyColorMatrixBrightnessRGBAt(index, b, b, b);
}

// The gains are worked out in the input colour space set at the time of the call; changing that
// space later does not update a factor already multiplied in.
HRESULT CPostEffect::MultiplyColorMatrixColorTemperatureAt(int32_t index, float kelvin, float normalisation) {
  if (!IsMatrixIndex(index)) return E_INVALIDARG;
  float gains[3];
  GetColorTemperatureGains(kelvin, normalisation, static_cast<uint32_t>(m_iInputColorSpace), false, gains);
  return MultiplyColorMatrixBrightnessRGBAt(index, gains[0], gains[1], gains[2]);
}

// Uses the reciprocal gains. With a normalisation of 0 this undoes
// MultiplyColorMatrixColorTemperatureAt for the same kelvin, up to rounding; any other value
// rescales after the reciprocal, so the two then cancel only up to a common factor.
HRESULT CPostEffect::MultiplyColorMatrixColorTemperatureExAt(int32_t index, float kelvin, float normalisation) {
  if (!IsMatrixIndex(index)) return E_INVALIDARG;
  float gains[3];
  GetColorTemperatureGains(kelvin, normalisation, static_cast<uint32_t>(m_iInputColorSpace), true, gains);
  return MultiplyColorMatrixBrightnessRGBAt(index, gains[0], gains[1], gains[2]);
}

HRESULT CPostEffect::ResetColorMatrixAt(int32_t index) {
  // PFXMTX_ALL is handled before the index test and must lie outside 0 to PFXMTX_COUNT - 1, or the
  // recursion would never end.
  if (index == PFXMTX_ALL) {
    for (int32_t i = 0; i < PFXMTX_COUNT; ++i) ResetColorMatrixAt(i);
    return S_OK;
  }
  if (!IsMatrixIndex(index)) return E_INVALIDARG;
  Identity(m_amtxTransformMatrix[index]);
  // A cleared flag means no matrix: GetTonemapParameters then hands out a null pointer instead of
  // the identity.
  m_abTransformMatrixValid[index] = 0;
  return S_OK;
}

HRESULT CPostEffect::SetColorMatrixAt(int32_t index, const float* matrix) {
  if (!IsMatrixIndex(index) || matrix == nullptr) return E_INVALIDARG;
  CopyMatrixRecord(m_amtxTransformMatrix[index], matrix);
  m_abTransformMatrixValid[index] = 1;
  return S_OK;
}

// Ignores the valid flag, so a matrix that has been reset reads as the identity. On an error, out
// is not written.
HRESULT CPostEffect::GetColorMatrixAt(int32_t index, float* out) const {
  if (!IsMatrixIndex(index) || out == nullptr) return E_INVALIDARG;
  CopyMatrixRecord(out, m_amtxTransformMatrix[index]);
  return S_OK;
}

// Has no way to report an error, so a bad index yields the identity, which leaves colours
// unchanged.
std::array<float, 16> CPostEffect::GetColorMatrixValueAt(int32_t index) const {
  std::array<float, 16> value{};
  if (IsMatrixIndex(index)) {
    CopyMatrixRecord(value.data(), m_amtxTransformMatrix[index]);
  } else {
    Identity(value.data());
  }
  return value;
}

// The arguments run by output channel: the first three are the shares of input red, green and blue
// in output red. With 0.5, 0.3, 0.2 they land in m[0], m[4] and m[8], and white keeps a red of 1.
HRESULT CPostEffect::SetInputColorMatrix(float m00, float m10, float m20, float m01, float m11, float m21, float m02,
                                         float m12, float m22) {
  float* m = m_mtxInputColorMatrix;
  Identity(m);
  m[0] = m00;
  m[4] = m10;
  m[8] = m20;
  m[1] = m01;
  m[5] = m11;
  m[9] = m21;
  m[2] = m02;
  m[6] = m12;
  m[10] = m22;
  return S_OK;
}

void CPostEffect::GetInputColorMatrixWithConversion(float* out) const {
  if (out == nullptr) return;
  CopyMatrixRecord(out, m_mtxInputColorMatrix);
  // With equal spaces the matrix is returned exactly as stored; a round trip through XYZ could
  // leave rounding errors that make the identity test in GetTonemapParameters fail.
  if (m_iInputColorSpace == m_iOutputColorSpace) return;
  float toXyz[16];
  float fromXyz[16];
  float conversion[16];
  // Preset because the colour-space helpers may leave the matrix unwritten for an unknown space;
  // that side of the conversion then does nothing.
  Identity(toXyz);
  Identity(fromXyz);
  GPUMath_GetColorSpaceToXYZMatrix(toXyz, static_cast<GPUCOLORSPACE>(m_iInputColorSpace));
  GPUMath_GetXYZToColorSpaceMatrix(fromXyz, static_cast<GPUCOLORSPACE>(m_iOutputColorSpace));
  GPUMath_MatrixMultiply(conversion, toXyz, fromXyz);
  // The input matrix acts first, in the input colour space, and the conversion through XYZ to the
  // output space follows.
  GPUMath_MatrixMultiply(out, out, conversion);
}

}  // namespace PPFX
