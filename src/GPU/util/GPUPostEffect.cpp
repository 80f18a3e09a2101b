/*
 * Sorts DXGI formats into 8-bit, 16-bit integer and float classes, turns public enumeration values
 * into effect codes and builds 4 x 4 colour matrices. The class tests share one span lookup that
 * folds sRGB to UNORM first, and the depth precision query is built on those tests. The converters
 * keep no state and can be called in any order; the filter pair converter chains the single-filter
 * one with the pairing one. The matrix builders compose in local scratch and write their result
 * through a final multiply.
 */
#include "GPUPostEffect.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "GPUMath.h"
#include "GPUMathColor.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffect.cpp"

namespace PPFX {
namespace {

struct FormatSpan {
  uint32_t first;
  uint32_t last;
};

constexpr FormatSpan k16BitIntegerSpans[] = {{11, 14}, {35, 38}, {55, 59}};
constexpr FormatSpan k8BitSpans[] = {{28, 32}, {49, 52}, {61, 65}, {87, 88}};
// Typeless numbers such as 9, 27 and 60 are in no table, so none of the three class tests accepts
// them.
constexpr FormatSpan kFloatSpans[] = {{2, 2},   {6, 6},   {10, 10}, {16, 16}, {20, 21},
                                      {26, 26}, {34, 34}, {40, 41}, {54, 54}, {67, 67}};

template <size_t N>
bool IsInSpans(const FormatSpan (&spans)[N], DXGI_FORMAT format) {
  if (format == DXGI_FORMAT_UNKNOWN) return false;
  // The sRGB numbers 91 and 93 become 87 and 88 here, which is why k8BitSpans can stop at 88.
  const uint32_t number = static_cast<uint32_t>(GetUnormFormatFromSrgbFormat(format));
  for (const FormatSpan& span : spans) {
    if (number >= span.first && number <= span.last) return true;
  }
  return false;
}

// Decode and encode pairs come in groups of three per encoding (to RGB, to RGBFAST, from RGB); the
// third of each group is the encoding one.
constexpr std::array<HDRFMTPAIR, 16> kEncodePairs = {
    HDRFMTPAIR_NONE,
    HDRFMTPAIR_RGB_REINHARDRGB,
    HDRFMTPAIR_RGB_REINHARDRGB,
    HDRFMTPAIR_RGB_REINHARDRGB,
    HDRFMTPAIR_RGB_REINHARDRGBLUM,
    HDRFMTPAIR_RGB_REINHARDRGBLUM,
    HDRFMTPAIR_RGB_REINHARDRGBLUM,
    HDRFMTPAIR_RGB_LOGRGB,
    HDRFMTPAIR_RGB_LOGRGB,
    HDRFMTPAIR_RGB_LOGRGB,
    HDRFMTPAIR_RGB_LOGRGBLUM,
    HDRFMTPAIR_RGB_LOGRGBLUM,
    HDRFMTPAIR_RGB_LOGRGBLUM,
    HDRFMTPAIR_RGB_RGBALUM,
    HDRFMTPAIR_RGB_RGBALUM,
    HDRFMTPAIR_RGB_RGBALUM,
};

}  // namespace

bool IsFormat16BitIntegerChannels(DXGI_FORMAT format) { return IsInSpans(k16BitIntegerSpans, format); }

bool IsFormat8BitChannels(DXGI_FORMAT format) { return IsInSpans(k8BitSpans, format); }

bool IsFormatFloat(DXGI_FORMAT format) { return IsInSpans(kFloatSpans, format); }

HDRFMTPAIR GetEncodeHDRFormatPair(HDRFMTPAIR pair) {
  // Anything outside the table goes back as it came, which keeps the index below within the 16
  // entries.
  if (pair < 0 || static_cast<size_t>(pair) >= kEncodePairs.size()) return pair;
  return kEncodePairs[pair];
}

uint32_t GetEffectDofEdgeQualityTypeFromEdgeQualityType(int32_t edgeQuality) {
  if (edgeQuality < -1 || edgeQuality > 4) {
    PPFX_WARNING("GetEffectDofEdgeQualityTypeFromEdgeQualityType(): Unsupported EPFX_DOFEDGEQUALITY: %d is specified.\n",
                 edgeQuality);
    edgeQuality = std::clamp(edgeQuality, -1, 4);
  }
  // Entry 0 belongs to quality -1, hence the + 1 below. A quality of 7 is clamped to 4 and reads
  // entry 5, which is 6; without the clamp it would read past the end.
  static constexpr uint32_t kTypes[] = {0x10000000u, 0, 0, 2, 6, 6};
  return kTypes[edgeQuality + 1];
}

int32_t GetEffectResampleFilterTypeFromResampleFilter(int32_t filter) {
  static constexpr int32_t kTypes[] = {0, 1, 10, 2, 4, 6, 8, 14, 1};
  if (filter < 0 || filter >= static_cast<int32_t>(std::size(kTypes))) return -1;
  return kTypes[filter];
}

int32_t GetEffectResampleFilterTypeFromFilterPair(uint32_t pair, bool paired) {
  const uint32_t low = pair & 0xFFFFu;
  const uint32_t high = pair >> 16;
  // A low half of 8 skips the mixed test, so its high half is ignored: 0x30008 becomes type 1,
  // which has no twin. Equal halves such as 0x40004 convert to type 4 and leave as 5.
  if (paired && low != high && low != 8) {
    if (pair == 0x30001u) return 12;
    if (pair == 0x30002u) return 13;
    return -1;
  }
  const int32_t type = GetEffectResampleFilterTypeFromResampleFilter(static_cast<int32_t>(low));
  // A -1 for an unlisted filter passes through the pairing step unchanged.
  return paired ? GetEffectResampleFilterTypeForPairing(type) : type;
}

int32_t GetEffectResampleFilterTypeForPairing(int32_t type) {
  switch (type) {
    case 2: case 4: case 6: case 8: case 10: case 14: return type + 1;
    default: return type;
  }
}

int32_t GetPairedEffectResampleFilterType(int32_t type) {
  switch (type) {
    case 2: case 3: case 12: case 13: return 3;
    case 4: case 5: return 6;
    case 6: case 7: return 9;
    case 8: case 9: return 12;
    case 14: return 15;
    default: return 0;
  }
}

int32_t GetEffectApertureFilterModeFromApertureFilterMode(int32_t mode) {
  if (mode < 0 || mode > 7) return -1;
  return std::min(mode, 5);
}

int32_t GetEffectIdentityType14(int32_t value) { return value >= -1 && value <= 13 ? value : -1; }

int32_t GetEffectIdentityType4(int32_t value) { return value >= 0 && value <= 3 ? value : -1; }

int32_t GetEffectOutputTransferType(int32_t transfer) {
  switch (transfer) {
    case 0: return 0;
    case 1: return 2;
    case 0x301: return 1;
    case 0x501: return 3;
    case 0x801: return 5;
    case 0x60101: return 4;
    default: return -1;
  }
}

int32_t GetDepthPrecisionBitsFromFormats(const DXGI_FORMAT* formats, int32_t count) {
  if (formats == nullptr || count <= 0) return 0;
  int32_t bits = 0;  // 0: nothing has limited it yet
  // The 0 needs its own case because a minimum with it would stay 0. Formats 24, 56 and 29 in turn
  // bring the limit to 24, 16 and 8.
  const auto cap = [&bits](int32_t limit) { bits = bits == 0 ? limit : std::min(bits, limit); };
  for (int32_t i = 0; i < count; ++i) {
    const DXGI_FORMAT format = GetUnormFormatFromSrgbFormat(formats[i]);
    if (format == DXGI_FORMAT_UNKNOWN || IsFormatFloat(format)) continue;
    if (IsFormat8BitChannels(format)) {
      cap(8);
    } else if (IsFormat16BitIntegerChannels(format)) {
      cap(16);
    } else {
      // Whatever no class claimed ends here, typeless numbers included.
      cap(24);
    }
  }
  return bits;
}

namespace {

void SetIdentity(float* m) {
  std::memset(m, 0, sizeof(float) * 16);
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// I + t (diag(d0, d1, d2, 1) - I)
void BlendedDiagonal(float* m, float d0, float d1, float d2, float t) {
  // With d0 = 3 and t = 0.5 the first diagonal entry becomes 2. Nothing clamps t, so values
  // outside 0 to 1 extrapolate.
  SetIdentity(m);
  m[0] = 1.0f + t * (d0 - 1.0f);
  m[5] = 1.0f + t * (d1 - 1.0f);
  m[10] = 1.0f + t * (d2 - 1.0f);
}

}  // namespace

float* MakeColorScaleSaturationMatrix(float* out, float r, float g, float b, float saturation, float t,
                                      bool lumaRec601) {
  float scale[16];
  float saturate[16];
  BlendedDiagonal(scale, r, g, b, t);
  GPUMath_ColorMatrixSaturation(saturate, saturation, saturation, saturation, lumaRec601);
  // Row vectors meet the left factor first; swapping the operands would scale the channels before
  // saturation mixes them.
  return GPUMath_MatrixMultiply(out, saturate, scale);
}

float* MakeHueTintSaturationMatrix(float* out, float hueAngle, float amount, float saturation, float t, bool hueFlag,
                                   bool lumaRec601) {
  float hue[16];
  GPUMath_ColorMatrixHueRotation(hue, hueAngle, hueFlag);
  // Red's luma weight. The same flag selects the saturation weights below, so the two choices have
  // to stay in step.
  const float w = lumaRec601 ? 0.29891f : 0.2126f;
  // The point (1/w, 0, 0) through the hue rotation, offset row included.
  float p[3];
  // Only row 0 counts because green and blue are zero. An identity rotation with w = 0.2126 gives
  // p of about (4.70, 0, 0).
  for (int j = 0; j < 3; ++j) p[j] = hue[j] / w + hue[12 + j];
  float tint[16];
  // The two blends multiply: each channel's scale is 1 + t x amount x (p - 1), so either one at 0
  // leaves the saturation alone.
  BlendedDiagonal(tint, 1.0f + (p[0] - 1.0f) * amount, 1.0f + (p[1] - 1.0f) * amount, 1.0f + (p[2] - 1.0f) * amount,
                  t);
  float saturate[16];
  GPUMath_ColorMatrixSaturation(saturate, saturation, saturation, saturation, lumaRec601);
  return GPUMath_MatrixMultiply(out, saturate, tint);
}

// The two records must not overlap, as memcpy requires.
void CopyMatrixRecord(float* out, const float* in) { std::memcpy(out, in, sizeof(float) * 16); }

}  // namespace PPFX
