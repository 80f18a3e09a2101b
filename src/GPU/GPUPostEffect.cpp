/*
 * Sorts DXGI formats into channel classes and maps an HDR format pair to the pair that encodes it.
 * The three class tests share IsInSpans, which looks the format number up in a small table of
 * ranges, while the pair lookup reads a table indexed by the pair's own value.
 */
#include "GPUPostEffect.h"

#include <array>

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffect.cpp"

namespace PPFX {
namespace {

struct FormatSpan {
  uint32_t first;
  uint32_t last;
};

constexpr FormatSpan k16BitIntegerSpans[] = {{11, 14}, {35, 38}, {55, 59}};
constexpr FormatSpan k8BitSpans[] = {{28, 32}, {49, 52}, {61, 65}, {87, 88}};
constexpr FormatSpan kFloatSpans[] = {{2, 2},   {6, 6},   {10, 10}, {16, 16}, {20, 21},
                                      {26, 26}, {34, 34}, {40, 41}, {54, 54}, {67, 67}};

// Both ends of a span belong to it, so a single format is written as {n, n}. The sRGB folding
// comes before the lookup, so the tables need only the UNORM numbers.
template <size_t N>
bool IsInSpans(const FormatSpan (&spans)[N], DXGI_FORMAT format) {
  if (format == DXGI_FORMAT_UNKNOWN) return false;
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
  // The sign is tested before the cast, which would turn a negative value into a huge index.
  // Values 4, 5 and 6 all yield HDRFMTPAIR_RGB_REINHARDRGBLUM.
  if (pair < 0 || static_cast<size_t>(pair) >= kEncodePairs.size()) return pair;
  return kEncodePairs[pair];
}

}  // namespace PPFX
