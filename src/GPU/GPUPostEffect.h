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

}  // namespace PPFX
