// The HDR colour encodings of the texture utility: what a multiply-add kernel decodes its taps
// from and encodes its sum into, for each of the 22 encoding pairs (the column order of
// TexUtilNameSuffixes.h). Plain inline functions, so that the kernels and the tests' CPU
// references run the very same arithmetic. Header only; depends on nothing but <cmath>.
//
// The factor vectors are those the utility sets with its HDR range a and scale b (g = a / b,
// f the LOGRGB exponent): L = (f, 1/f, (e^f - 1)/a, a/(e^f - 1)), A = (b, 1/b, g - 1, 1/(g - 1)),
// R = (4/g^2 - 2, 1/b, 1/g^2, a^2/(2b)). Every curve maps [0, a] onto [0, 1] and its decoder is the
// exact inverse of its encoder there.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace texutil {

enum class HdrEncoding : uint8_t {
  kNone,  // pair 0: no conversion
  kRGB,
  kRGBFAST,
  kREINHARDRGB,
  kREINHARDRGBLUM,
  kLOGRGB,
  kLOGRGBLUM,
  kRGBALUM,
  kALPHA  // source only: the texel's alpha on all four channels
};

inline constexpr uint32_t kHdrPairCount = 22;

struct HdrFactors {
  float logRGB[4];       // L
  float rgbaLum[4];      // A
  float reinhardRGB[4];  // R
};

// The three vectors for the range a, the (already clamped) scale b and the LOGRGB exponent f.
inline HdrFactors MakeHdrFactors(float a, float b, float f) {
  const float g = a / b;
  const float ef = std::exp(f) - 1.0f;
  return HdrFactors{{f, 1.0f / f, ef / a, a / ef},
                    {b, 1.0f / b, g - 1.0f, 1.0f / (g - 1.0f)},
                    {4.0f / (g * g) - 2.0f, 1.0f / b, 1.0f / (g * g), a * a / (2.0f * b)}};
}

namespace detail {
inline constexpr HdrEncoding kEncodedForms[5] = {HdrEncoding::kREINHARDRGB, HdrEncoding::kREINHARDRGBLUM,
                                                 HdrEncoding::kLOGRGB, HdrEncoding::kLOGRGBLUM, HdrEncoding::kRGBALUM};
}  // namespace detail

// The encoding a pair reads (its source) and the one it writes (its destination).
constexpr HdrEncoding PairSource(uint32_t pair) {
  if (pair == 0 || pair >= kHdrPairCount) return HdrEncoding::kNone;
  if (pair == 21) return HdrEncoding::kALPHA;
  if (pair >= 16) return detail::kEncodedForms[pair - 16];
  return (pair - 1) % 3 == 2 ? HdrEncoding::kRGB : detail::kEncodedForms[(pair - 1) / 3];
}
constexpr HdrEncoding PairDestination(uint32_t pair) {
  if (pair == 0 || pair >= kHdrPairCount) return HdrEncoding::kNone;
  if (pair == 21) return HdrEncoding::kRGB;
  if (pair >= 16) return detail::kEncodedForms[pair - 16];
  switch ((pair - 1) % 3) {
    case 0:
      return HdrEncoding::kRGB;
    case 1:
      return HdrEncoding::kRGBFAST;
    default:
      return detail::kEncodedForms[(pair - 1) / 3];
  }
}

// The pair that decodes `encoding` and encodes its result into the same form (16..20), or 0 for a
// form that has none: the pair of a pass that averages light in a picture it keeps encoded.
constexpr uint32_t SameFormPair(HdrEncoding encoding) {
  for (uint32_t i = 0; i < 5; ++i) {
    if (detail::kEncodedForms[i] == encoding) return 16 + i;
  }
  return 0;
}

inline constexpr float kLumWeights[3] = {0.2126f, 0.7152f, 0.0722f};

// The scalar curves, c >= 0 in, [0, 1] out for c in [0, a], and back.
// log1p and expm1: near g = 1.01 the exponent is tiny and ln(1 + x) would lose the digits of x.
inline float EncodeLogCurve(float c, const float* L) { return std::log1p(c * L[2]) * L[1]; }
inline float DecodeLogCurve(float y, const float* L) { return std::expm1(y * L[0]) * L[3]; }
inline float EncodeReinhardCurve(float c, const float* R) {
  const float s = c * R[1];
  return s * (1.0f + s * R[2]) / (1.0f + s);
}
// R.w (y - 1 + sqrt((R.x + y) y + 1)), written as y (R.x + 2) / (sqrt(...) + 1 - y): the same value
// without the cancellation of y - 1 against the root, which at large ranges costs most digits.
inline float DecodeReinhardCurve(float y, const float* R) {
  const float root = std::sqrt(std::max((R[0] + y) * y + 1.0f, 0.0f));
  return R[3] * y * (R[0] + 2.0f) / (root + 1.0f - y);
}

namespace detail {
template <typename Curve>
inline void ScaleByLuminance(float* rgba, Curve curve) {
  const float l = rgba[0] * kLumWeights[0] + rgba[1] * kLumWeights[1] + rgba[2] * kLumWeights[2];
  const float k = l > 0.0f ? curve(l) / l : 0.0f;
  for (int i = 0; i < 3; ++i) rgba[i] *= k;
}
inline void ClampNegative(float* rgba) {
  for (int i = 0; i < 4; ++i) rgba[i] = std::max(rgba[i], 0.0f);
}
}  // namespace detail

// Decodes one texel (rgba, in place) from `encoding` to linear colour.
inline void DecodeHdr(HdrEncoding encoding, const HdrFactors& k, float* rgba) {
  switch (encoding) {
    case HdrEncoding::kNone:
    case HdrEncoding::kRGB:
    case HdrEncoding::kRGBFAST:
      return;
    case HdrEncoding::kREINHARDRGB:
      for (int i = 0; i < 3; ++i) rgba[i] = DecodeReinhardCurve(rgba[i], k.reinhardRGB);
      return;
    case HdrEncoding::kREINHARDRGBLUM:
      detail::ScaleByLuminance(rgba, [&](float l) { return DecodeReinhardCurve(l, k.reinhardRGB); });
      return;
    case HdrEncoding::kLOGRGB:
      for (int i = 0; i < 3; ++i) rgba[i] = DecodeLogCurve(rgba[i], k.logRGB);
      return;
    case HdrEncoding::kLOGRGBLUM:
      detail::ScaleByLuminance(rgba, [&](float l) { return DecodeLogCurve(l, k.logRGB); });
      return;
    case HdrEncoding::kRGBALUM: {
      // Alpha carries the multiplier; the form keeps no alpha of its own, so it decodes as opaque.
      const float m = 1.0f + rgba[3] * k.rgbaLum[2];
      for (int i = 0; i < 3; ++i) rgba[i] *= m * k.rgbaLum[0];
      rgba[3] = 1.0f;
      return;
    }
    case HdrEncoding::kALPHA:
      rgba[0] = rgba[1] = rgba[2] = rgba[3];
      return;
  }
}

// Encodes one linear colour (rgba, in place) into `encoding`. The encoded forms take no negative
// channel (their curves are undefined there); the linear forms keep them.
inline void EncodeHdr(HdrEncoding encoding, const HdrFactors& k, float* rgba) {
  switch (encoding) {
    case HdrEncoding::kNone:
    case HdrEncoding::kRGB:
    case HdrEncoding::kRGBFAST:
    case HdrEncoding::kALPHA:
      return;
    case HdrEncoding::kREINHARDRGB:
      detail::ClampNegative(rgba);
      for (int i = 0; i < 3; ++i) rgba[i] = EncodeReinhardCurve(rgba[i], k.reinhardRGB);
      return;
    case HdrEncoding::kREINHARDRGBLUM:
      detail::ClampNegative(rgba);
      detail::ScaleByLuminance(rgba, [&](float l) { return EncodeReinhardCurve(l, k.reinhardRGB); });
      return;
    case HdrEncoding::kLOGRGB:
      detail::ClampNegative(rgba);
      for (int i = 0; i < 3; ++i) rgba[i] = EncodeLogCurve(rgba[i], k.logRGB);
      return;
    case HdrEncoding::kLOGRGBLUM:
      detail::ClampNegative(rgba);
      detail::ScaleByLuminance(rgba, [&](float l) { return EncodeLogCurve(l, k.logRGB); });
      return;
    case HdrEncoding::kRGBALUM: {
      detail::ClampNegative(rgba);
      const float top = std::max(rgba[0], std::max(rgba[1], rgba[2]));
      const float m = std::clamp(top * k.rgbaLum[1], 1.0f, k.rgbaLum[2] + 1.0f);
      for (int i = 0; i < 3; ++i) rgba[i] = rgba[i] * k.rgbaLum[1] / m;
      rgba[3] = (m - 1.0f) * k.rgbaLum[3];
      return;
    }
  }
}

// A pair's whole conversion of one texel: what a one-tap, unit-weight pass writes.
inline void DecodePair(uint32_t pair, const HdrFactors& k, float* rgba) { DecodeHdr(PairSource(pair), k, rgba); }
inline void EncodePair(uint32_t pair, const HdrFactors& k, float* rgba) { EncodeHdr(PairDestination(pair), k, rgba); }

}  // namespace texutil
