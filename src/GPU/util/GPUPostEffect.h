// The post-effect pipeline's format classes and HDR pair helper: passes pick their shader variants
// and value ranges from the class of their render texture's format.
#pragma once

#include "GPUUtil.h"

namespace PPFX {

// sRGB formats are classed by their UNORM twin; DXGI_FORMAT_UNKNOWN is in no class.
bool IsFormat16BitIntegerChannels(DXGI_FORMAT format);  // 16-bit UNORM, UINT, SNORM and SINT, D16 included
bool IsFormat8BitChannels(DXGI_FORMAT format);
bool IsFormatFloat(DXGI_FORMAT format);  // float colour and depth formats, R11G11B10 and shared-exponent

// For a pair that reads or writes one encoding, the pair that encodes linear RGB into it. The plain
// pair and the pairs past the decode/encode groups come back unchanged.
HDRFMTPAIR GetEncodeHDRFormatPair(HDRFMTPAIR pair);

// ---- Converters from the kit's public enumerations to the effect objects' codes ----
// A value outside a converter's listed inputs gives -1 (no code), except where noted.

// -1 gives 0x10000000 (no edge handling); 0 and 1 give 0, 2 gives 2, 3 and 4 give 6. Any other
// value is warned about and converted as the nearest listed one (below -1 as -1, above 4 as 4).
uint32_t GetEffectDofEdgeQualityTypeFromEdgeQualityType(int32_t edgeQuality);
// Resample filters 0..8.
int32_t GetEffectResampleFilterTypeFromResampleFilter(int32_t filter);
// Two 16-bit filters packed in one word (low half first). Paired halves that differ name one of
// the two mixed types; otherwise the low half is converted and, when paired, moved to its pairing.
int32_t GetEffectResampleFilterTypeFromFilterPair(uint32_t pair, bool paired);
// The pairing twin of a resample filter type; types without one come back unchanged.
int32_t GetEffectResampleFilterTypeForPairing(int32_t type);
// The paired resample type a resample type falls into; 0 for none.
int32_t GetPairedEffectResampleFilterType(int32_t type);
// Aperture filter modes 0..7; the three scatter modes share the last code.
int32_t GetEffectApertureFilterModeFromApertureFilterMode(int32_t mode);
int32_t GetEffectIdentityType14(int32_t value);  // 0..13 and -1
int32_t GetEffectIdentityType4(int32_t value);   // 0..3
// 0, 1, 0x301, 0x501, 0x801 and 0x60101; anything else -1.
int32_t GetEffectOutputTransferType(int32_t transfer);
// The depth precision that the narrowest of the formats allows: 8 for 8-bit channels, 16 for
// 16-bit integer ones, 24 for other fixed-point ones; float formats and DXGI_FORMAT_UNKNOWN do not
// limit it. 0 when nothing limits it or for no formats.
int32_t GetDepthPrecisionBitsFromFormats(const DXGI_FORMAT* formats, int32_t count);

// ---- Colour matrices (4 x 4, row vectors: c' = c x M, row 3 the offset) ----
// Saturation, then a channel scale blended in by t: S x (I + t (diag(r, g, b, 1) - I)).
// The luma flag picks the Rec. 601 weights over the Rec. 709 ones for the saturation.
float* MakeColorScaleSaturationMatrix(float* out, float r, float g, float b, float saturation, float t,
                                      bool lumaRec601);
// Saturation, then a hue tint blended in by t: the tint scales each channel by where the hue
// rotation (luminance-keeping with hueFlag) takes a pure red of unit luma, moved by `amount`.
float* MakeHueTintSaturationMatrix(float* out, float hueAngle, float amount, float saturation, float t, bool hueFlag,
                                   bool lumaRec601);
// Plain copy of a 16-float record.
void CopyMatrixRecord(float* out, const float* in);

}  // namespace PPFX
