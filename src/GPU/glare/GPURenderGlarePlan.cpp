// The glare renderer's plans: the arithmetic of its textures, source pass, bloom and tonemap, kept
// apart from the drawing so that each can be checked by tables.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "GPUGlareDef.h"
#include "GPURenderGlare.h"
#include "GPUUtil.h"

// Turns glare settings into plain numbers: texture sizes and flags, pass scales, level colours and
// rectangles, written into structs or arrays the caller owns. ValidateInitParam accepts or refuses
// the raw parameters, NormalizeInitParam then replaces the values that ask for a default, and
// GlarePlanTextureSet sizes the textures from the result, so these three belong in that order. The
// other functions stand alone and keep no state between calls. The texture, bright pass and bloom
// plans are zeroed first, so a field that a branch skips reads as 0.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPURenderGlarePlan.cpp"

namespace PPFX {

namespace {

// Tangent of 22.5 degrees, the half angle of a 45 degree view; the vignette blends away from it
// toward the real field of view.
constexpr float kTanPiOver8 = 0.41421356f;

bool InList(int32_t value, std::initializer_list<int32_t> list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool InRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

}  // namespace

HRESULT ValidateInitParam(const GLARE_INITPARAM& param) {
  if (param.uiWidth < 16 || param.uiHeight < 16) return E_INVALIDARG;
  // The cast makes a negative count huge, so it is refused here; 0 passes and later becomes the
  // default of 8.
  if (static_cast<uint32_t>(param.nBloomLevels) > 16) return E_INVALIDARG;
  // A negative count passes on purpose of the next step: NormalizeInitParam reads it as a request
  // for 16 lines.
  if (param.nMaxStarLines > 16) return E_INVALIDARG;
  if (param.bSourceDownsampleChain != 0 && (param.uiSourceWidth == 0 || param.uiSourceHeight == 0)) {
    return E_INVALIDARG;
  }
  return S_OK;
}

// Works in place, and later lines read what earlier ones filled in: the level cap needs
// nFullSizeLevels, and the upsample test needs uiUpsampleMaxWidth.
void NormalizeInitParam(GLARE_INITPARAM& p) {
  if (p.nBloomLevels <= 0) p.nBloomLevels = 8;
  if (p.nFullSizeLevels <= 0) p.nFullSizeLevels = 2;
  if (p.nMaxStarLines < 0) p.nMaxStarLines = 16;
  p.nMaxStarLines = std::min(p.nMaxStarLines, 16);
  // The shafts borrow ping-pong textures from the star generation, at index nMaxStarLines and up,
  // so a count of 0 is raised to 1 when they are on.
  if (p.bLightShaft != 0) p.nMaxStarLines = std::max(p.nMaxStarLines, 1);
  if (p.uiWidth > 0) {
    const int32_t log2Width =
        static_cast<int32_t>(std::log(static_cast<double>(p.uiWidth)) / std::log(2.0));
    // Keeps the smallest level at least 4 texels wide before rounding. A width of 480 gives
    // log2Width 8, so with 2 full-size levels the cap is 2 + 8 - 2 = 8 levels, and the last is 480
    // / 64 = 7.5 wide.
    p.nBloomLevels = std::min(p.nBloomLevels, p.nFullSizeLevels + log2Width - 2);
  }
  p.nAfterimageViews = std::max(p.nAfterimageViews, 1);
  p.fUpsampleScale = std::clamp(p.fUpsampleScale, 0.0f, 1.0f);
  if (p.uiUpsampleMaxWidth == 0) p.uiUpsampleMaxWidth = p.uiSourceWidth >> 1;
  // A width already at the limit leaves nothing to upsample, and the zero scale makes
  // GlarePlanTextureSet skip the upsample size.
  if (p.uiWidth >= p.uiUpsampleMaxWidth) p.fUpsampleScale = 0.0f;
  if (p.fAspectNumerator <= 0.0f && p.uiHeight > 0) {
    p.fAspectNumerator = static_cast<float>(p.uiWidth) / static_cast<float>(p.uiHeight);
  }
  if (p.fAspectDenominator <= 0.0f) p.fAspectDenominator = 1.0f;
  if (p.eResultFormat == 0) p.eResultFormat = p.eSourceFormat;
  if (p.eLightShaftFormat == 0) p.eLightShaftFormat = p.eSourceFormat;
}

uint32_t GlarePlanTextureFlags(uint32_t initFlags, GlareTextureKind kind, int32_t index) {
  const uint32_t base = initFlags & 1u;
  const bool alternate = (initFlags & GLARE_INITFLAG_ALTERNATE_ENTRIES) != 0;
  // Neighbouring entries get opposite flags: 0x2000000 for an even index and 0x1000000 for an odd
  // one.
  const uint32_t arrayAlternation = alternate ? ((index & 1) == 0 ? 0x2000000u : 0x1000000u) : 0u;
  switch (kind) {
    case GlareTextureKind::kSourceEntry0:
      return base | arrayAlternation;
    case GlareTextureKind::kSourceEntry:
    case GlareTextureKind::kBloomEntry:
    case GlareTextureKind::kStarEntry:
      return base | 8u | arrayAlternation;
    // The ghost, afterimage and light-shaft arrays make every entry from one description, so
    // their entries cannot alternate.
    case GlareTextureKind::kGhostEntry:
      return base | 8u;
    case GlareTextureKind::kAfterimageEntry:
      return base | 0x408u;
    case GlareTextureKind::kLightShaftEntry:
      return base;
    case GlareTextureKind::kLightShaftBlurSource:
      return base | 8u | (alternate ? 0x1000000u : 0u);
    case GlareTextureKind::kResult:
      return base;
    case GlareTextureKind::kBloomResult:
      return base | (alternate ? 0x1000000u : 0u);
    case GlareTextureKind::kChain:
      // The chain swaps the parity, with 0x1000000 on even entries, and unlike the other kinds it
      // leaves out the base bit.
      return alternate ? ((index & 1) == 0 ? 0x1000000u : 0x2000000u) : 0u;
  }
  return base;
}

void GlarePlanTextureSet(const GLARE_INITPARAM& p, GlareTextureSetPlan* plan) {
  std::memset(plan, 0, sizeof(*plan));
  plan->nLevels = std::clamp(p.nBloomLevels, 0, GLARE_MAX_BLOOM_LEVELS);
  for (int32_t i = 0; i < plan->nLevels; ++i) {
    GlareLevelPlan& level = plan->levels[i];
    // The first nFullSizeLevels levels keep full size. With 2 of them, levels 0, 1, 2 and 3 get F
    // = -1, 0, 1 and 2, hence scales 1, 1, 1/2 and 1/4.
    const int32_t F = i - p.nFullSizeLevels + 1;
    level.nReduction = F;
    level.fScale = F > 0 ? std::ldexp(1.0f, -F) : 1.0f;
    // Doubles across the full-size levels, then stays level because the shrinking texture cancels
    // the growth: 1, 2, 2, 2 for two full-size levels.
    level.fWeightScale = std::ldexp(1.0f, i) * level.fScale;
    // Adding 0.99 before the truncation rounds nearly every fraction up (7.5 becomes 8), and the
    // floor of 3 keeps tiny levels usable.
    level.uiWidth = std::max(3u, static_cast<uint32_t>(static_cast<float>(p.uiWidth) * level.fScale + 0.99f));
    level.uiHeight = std::max(3u, static_cast<uint32_t>(static_cast<float>(p.uiHeight) * level.fScale + 0.99f));
    level.nEntries = 2;
    if (F > 0) {
      level.nEntries = 3;
      // A fourth entry goes to the last level and to reduced levels no wider than a sixteenth of
      // the source, such as 120 texels for a 1920 source.
      if ((p.uiSourceWidth >> 4) >= level.uiWidth || i == plan->nLevels - 1) level.nEntries = 4;
    }
  }
  if (p.bSourceDownsampleChain != 0 && p.uiSourceWidth > 0 && p.uiSourceHeight > 0) {
    // A divisor below 2 would never shrink the source (and 0 divides by zero): it counts as 2.
    const uint32_t divisor = std::max(p.uiSourceDownsampleDivisor, 2u);
    const double rx = static_cast<double>(p.uiWidth + 1) / p.uiSourceWidth;
    const double ry = static_cast<double>(p.uiHeight + 1) / p.uiSourceHeight;
    // Counts the divisions from source to target and leaves the final one out of the chain. From
    // 1920x1080 to 480x270 by 2, the larger ratio is 271/1080 and the logarithm 1.995, so ceil
    // gives 2 and the chain holds one 960x540 entry. The + 1 in the ratios keeps an exact quarter
    // just below 2, where rounding error could add a step.
    const double steps = std::ceil(std::log(std::max(rx, ry)) / std::log(1.0 / divisor)) - 1.0;
    // The clamp comes before the conversion to an integer; a source smaller than the target gives
    // a negative count and so an empty chain.
    plan->nChain = static_cast<int32_t>(std::clamp(steps, 0.0, static_cast<double>(GLARE_MAX_CHAIN)));
    uint32_t w = p.uiSourceWidth, h = p.uiSourceHeight;
    for (int32_t i = 0; i < plan->nChain; ++i) {
      w = static_cast<uint32_t>(static_cast<float>(w) / static_cast<float>(divisor) + 0.99f);
      h = static_cast<uint32_t>(static_cast<float>(h) / static_cast<float>(divisor) + 0.99f);
      plan->chainWidth[i] = w;
      plan->chainHeight[i] = h;
    }
  }
  if (p.fUpsampleScale > 0.0f && p.uiHeight > 0) {
    // Aims at twice the glare width, capped by the limit; the height then follows from the glare's
    // own aspect ratio.
    const uint32_t w = std::min(2 * p.uiWidth, p.uiUpsampleMaxWidth);
    plan->uiUpsampleWidth = w;
    plan->uiUpsampleHeight = static_cast<uint32_t>(
        static_cast<float>(w) / (static_cast<float>(p.uiWidth) / static_cast<float>(p.uiHeight)));
  }
}

// A low dynamic range source counts as 8-bit whatever its format. The numbers are DXGI_FORMAT
// values, and the 16-bit float formats 10, 34 and 54 lie just outside the ranges, so they fall to
// kDefault.
GlareRemapClass GlareGetRemapClass(int32_t format, bool lowDynamicRangeSource) {
  if (lowDynamicRangeSource) return GlareRemapClass::k8Bit;
  const int32_t f = static_cast<int32_t>(GetUnormFormatFromSrgbFormat(static_cast<DXGI_FORMAT>(format)));
  if (InRange(f, 11, 14) || InRange(f, 35, 38) || InRange(f, 55, 59)) return GlareRemapClass::k16Bit;
  if (f == 24 || f == 25) return GlareRemapClass::k10Bit;
  if (InRange(f, 28, 32) || InRange(f, 49, 52) || InRange(f, 61, 65) || f == 87 || f == 88) {
    return GlareRemapClass::k8Bit;
  }
  return GlareRemapClass::kDefault;
}

void GlarePlanBrightPass(const GlareBrightPassInput& in, GlareBrightPassPlan* plan) {
  std::memset(plan, 0, sizeof(*plan));
  int32_t type = in.nThresholdType;
  // This must precede the next test, so that type 3 with a remap of 1 and a threshold of 0 drops
  // to 2 and then to 0.
  if (type == 3 && in.fThresholdRemap == 1.0f) type = 2;
  if ((type == 1 || type == 2) && in.fThreshold == 0.0f) type = 0;
  plan->nType = type;
  const float r = in.fExposureRatio / in.fRemapRange;
  plan->fCopyScale = r;
  plan->fInverseRemapRange = 1.0f / in.fRemapRange;
  const uint32_t f = in.uiFirstFilter;
  // Each of these filters has a plain twin numbered one lower, which takes over when the bright
  // pass does the scaling itself.
  const bool paired = f == 2 || f == 5 || f == 8 || f == 11 || f == 14;
  const uint32_t plainTwin = paired ? f - 1 : f;
  // Without threshold or vignette a scaled copy is enough, unless a paired filter would also need
  // a scale other than 1.
  if ((!paired || r == 1.0f) && type == 0 && !in.bVignette) {
    plan->path = GlareBrightPath::kPlainCopy;
    return;
  }
  if (in.bLargeScene) {
    plan->path = GlareBrightPath::kTwoStep;
    if (paired) {
      plan->uiResampleFilter = 0;
      plan->fResampleScale = 1.0f;
      plan->fBrightScale = in.fExposureRatio;
      plan->uiBrightFilter = plainTwin;
    } else {
      plan->uiResampleFilter = f;
      // The first step scales down by threshold plus range and the second scales back up, so their
      // product stays the exposure ratio. Exposure 2, threshold 1 and range 3 give 0.5 and then 4.
      plan->fResampleScale = in.fExposureRatio / (in.fThreshold + in.fRemapRange);
      plan->fBrightScale = in.fThreshold + in.fRemapRange;
      plan->uiBrightFilter = 0;
    }
    return;
  }
  plan->path = GlareBrightPath::kDirect;
  plan->fBrightScale = in.fExposureRatio;
  plan->uiBrightFilter = plainTwin;
}

void GlarePlanVignetteRect(bool vignette, bool optical, float aspectNumerator, float aspectDenominator,
                           float tanHalfFov, float blend, float scale, float offsetX, float offsetY, float* rect4) {
  if (!vignette) {
    rect4[0] = rect4[1] = rect4[2] = rect4[3] = 0.0f;
    return;
  }
  const float a = aspectNumerator / aspectDenominator;
  // Blend 0 gives the 45 degree view and blend 1 the real one; the optical mode ignores field of
  // view, blend and scale.
  const float b = optical ? 1.0f : ((tanHalfFov - kTanPiOver8) * blend + kTanPiOver8) * scale;
  const float c = b * offsetY;
  const float d = b * a * offsetX;
  // A box of half height b and half width b * a, moved against the offset, which counts in half
  // sizes. With a = 2, b = 1 and offsets 0.5 and 0, the rectangle is -3, -1, 1, 1.
  rect4[0] = -(b * a) - d;
  rect4[1] = -b - c;
  rect4[2] = b * a - d;
  rect4[3] = b - c;
}

// For w = 615 the four widths are 615, -540, -465 and negative zero.
void GlarePlanBloomWidths(float w, float* widths4) {
  widths4[0] = w;
  widths4[1] = -w * 540.0f / 615.0f;
  widths4[2] = -w * 465.0f / 615.0f;
  widths4[3] = -0.0f;
}

// Needs a non-null pDef and a non-zero uiHeight. Each level gets a scale for its blur and a colour
// weight for the composite, and the two are balanced through the second falloff base.
void GlarePlanBloom(const GlareBloomInput& in, GlareBloomPlan* plan) {
  std::memset(plan, 0, sizeof(*plan));
  const int32_t levels = std::clamp(in.nLevels, 0, GLARE_MAX_BLOOM_LEVELS);
  const GLAREDEF& def = *in.pDef;
  const float B = in.fFalloffBase;
  const float c = in.bLowDynamicRangeSource ? 1.8f : 2.2f;
  const int32_t m = std::min(in.nFullSizeLevels, levels);
  plan->fBlurBase = std::ldexp(1.0f, -(m - 1)) * c * in.fBloomSizeScale;

  // The composite's luminance comes first: the second falloff base of integer formats needs it.
  float S = in.fBaseLuminance * def.fBloomLuminance;
  if (B != 1.0f) {
    const float n = static_cast<float>(std::max(levels - 2, 1));
    // Makes up for the brightness that the falloff adds over the levels. With B = 4 and 4 levels,
    // n = 2 and the factor is 2 / (4 + 2 - 2) = 0.5; at B = 1 it would be 1, so skipping it
    // changes nothing.
    S = S * n / (std::pow(B, n / 2.0f) + n - std::sqrt(B));
  }
  bool zeroWeights = false;
  if (in.eSourceClass == GlareFormatClass::kFloat) {
    plan->fSecondBase = 1.0f;
  } else if (in.eSourceClass == GlareFormatClass::kLowPrecision) {
    plan->fSecondBase = 2.0f;
  } else if (S <= 0.0f || levels <= 0) {
    // S^(1/levels) is 0 or NaN here, and the level weights S / B2^i would be 0/0.
    plan->fSecondBase = 1.0f;
    zeroWeights = true;
  } else {
    // Spreads the luminance over the levels: scales grow by B2 per level while weights shrink by
    // it, so it cancels in their product. S = 16 over 8 levels gives about 1.41, and the weights
    // run from 16 down to 1.41.
    plan->fSecondBase = std::min(std::pow(S, 1.0f / static_cast<float>(levels)), 2.0f);
  }
  plan->fLuminance = zeroWeights ? 0.0f : S;
  const float B2 = plan->fSecondBase;

  float g = 1.0f;
  if (B != 1.0f) {
    // Ties the falloff to the picture height. When the height is 512 times c * fBloomSizeScale, e
    // is 9 - 4 = 5, so B's part of the scale starts at B^-5 and reaches 1 at level 5.
    const float e = -std::log2(c * in.fBloomSizeScale / static_cast<float>(in.uiHeight)) - 4.0f;
    g = 1.0f / std::pow(B, e);
  }
  for (int32_t i = 0; i < levels; ++i) {
    plan->afScale[i] = (i > 0 && in.bLowDynamicRangeSource ? 1.5f : 1.0f) * g;
    plan->afWidth[i] = in.afWeightScale[i] * plan->fBlurBase * (i > 0 ? std::sqrt(0.75f) : 1.0f);
    plan->abBoxFilter[i] = i == 0 && in.bLowDynamicRangeSource;
    g = g * B * B2;
  }

  // The sum is taken wide: a definition from the engine's own callers may hold any level, and the
  // tint start only has to say "from this level on" or "never" (negative).
  const int64_t wanted = int64_t{def.nBloomChromaticLevel} + in.nLevelOffset - 1;
  // The upper bound leaves three levels for the three tints: with 8 levels a wanted start of 9
  // becomes 5. Fewer than 3 levels make it negative, which turns the tint off.
  const int32_t t = static_cast<int32_t>(std::clamp<int64_t>(wanted, INT32_MIN, levels - 3));
  plan->nTintStart = t;
  for (int32_t i = 0; i < levels; ++i) {
    const float w = plan->fLuminance / std::pow(B2, static_cast<float>(i));
    float* colour = plan->afColor[i];
    if (def.fBloomChromaticSpread <= 0.0f || i < t || t < 0) {
      colour[0] = colour[1] = colour[2] = colour[3] = w;
      continue;
    }
    const int32_t j = ((i - t) % 3) + 1;
    float cc[4];
    for (int32_t k = 0; k < 4; ++k) cc[k] = 1.0f + (g_afGlareStarColors[j][k] - 1.0f) * def.fBloomChromaticSpread;
    const float sum = std::fabs(cc[0]) + std::fabs(cc[1]) + std::fabs(cc[2]);
    // Scales the tint so its channel magnitudes sum to 3, as white's do, and the level keeps its
    // weight: 1, 0.5, 0.5 becomes 1.5, 0.75, 0.75. A tint that sums to 0 turns black instead of
    // dividing by zero.
    for (int32_t k = 0; k < 4; ++k) colour[k] = sum > 0.0f ? cc[k] * 3.0f / sum * w : 0.0f;
  }
}

void GlarePlanTonemapGamma(bool gammaFlag, float gamma, uint32_t caps, int32_t format, bool deviceSrgbWrite,
                           GlareTonemapGamma* out) {
  float g = gammaFlag ? gamma : 1.0f;
  const bool srgbCaps = (caps & 0x40000u) != 0;
  bool srgb = srgbCaps && InList(format, {29, 72, 75, 78, 91, 93, 99});
  bool setWrite = false;
  // A gamma of 0 asks for the device's own sRGB write, so this test must run before 0 is replaced
  // by 2.2.
  if (srgbCaps && !srgb && g == 0.0f && deviceSrgbWrite) {
    srgb = true;
    setWrite = true;
  }
  if (g == 0.0f) g = 2.2f;
  out->fGamma = g;
  // An sRGB target already encodes by about 2.2, so that part is divided out: a gamma of 2.2
  // becomes 1.
  out->fAdjusted = srgb ? g * 0.45454544f : g;
  out->bSrgbTarget = srgb;
  out->bSetSrgbWrite = setWrite;
}

float GlarePlanTonemapDither(float step, bool hasDestination, int32_t format) {
  // "No dither" reaches here as FLT_MAX or as the half of it the exposure settings keep; a step
  // that large (or infinite) could only saturate every pixel, so all of them mean no dither.
  if (step >= 1.7014117e38f) return 0.0f;
  // The value -FLT_MAX asks for a step from the destination format, one code value of 10, 8 or 5
  // bits (1/1023, 1/255, 1/31); other steps pass through.
  if (step != -FLT_MAX) return step;
  if (!hasDestination) return 0.0f;
  const int32_t f = static_cast<int32_t>(GetUnormFormatFromSrgbFormat(static_cast<DXGI_FORMAT>(format)));
  if (f == 24 || f == 25) return 0.0009775171f;
  if (InRange(f, 28, 32) || InRange(f, 49, 52) || InRange(f, 61, 65) || f == 87 || f == 88) return 0.003921569f;
  if (f == 85 || f == 86) return 0.032258064f;
  return 0.0f;
}

void GlarePlanTonemapRect(float x, float y, float width, float height, float destinationWidth,
                          float destinationHeight, float viewportWidth, float viewportHeight, float* rect4) {
  if (width == 0.0f) width = destinationWidth;
  if (height == 0.0f) height = destinationHeight;
  // A negative width extends to the left, so x = 100 with width -40 covers 60 to 100. A rectangle
  // wholly outside the viewport collapses to an empty one at its edge.
  rect4[0] = std::clamp(std::min(x, x + width), 0.0f, viewportWidth);
  rect4[2] = std::clamp(std::max(x, x + width), 0.0f, viewportWidth);
  rect4[1] = std::clamp(std::min(y, y + height), 0.0f, viewportHeight);
  rect4[3] = std::clamp(std::max(y, y + height), 0.0f, viewportHeight);
}

// crop4 holds the size in its first two values and the offset in the last two, as fractions of the
// old rectangle. The extents are taken first, because the far edges build on the moved near ones:
// offset 0.25 and size 0.5 turn 0..1 into 0.25..0.75.
void GlarePlanTonemapCrop(const float* crop4, float* r) {
  const float du = r[2] - r[0], dv = r[3] - r[1];
  r[0] = r[0] + crop4[2] * du;
  r[2] = r[0] + crop4[0] * du;
  r[1] = r[1] + crop4[3] * dv;
  r[3] = r[1] + crop4[1] * dv;
}

GlareTonemapBlend GlarePlanTonemapBlend(int32_t mode) {
  switch (mode) {
    case 1:
      return {true, 5, 6};
    case 2:
      return {true, 2, 2};
    case 3:
      return {true, 2, 4};
    case 4:
      return {true, 9, 1};
    case 5:
      return {true, 2, 14};
    default:
      return {false, 0, 0};
  }
}

// Returns the tap count and fills four floats per tap, of which the first two are used. At full
// offset the four taps sit half a scene texel from the centre, one in each diagonal direction.
int32_t GlarePlanTonemapTaps(int32_t tapMode, float tapOffset, float sceneUMax, float sceneVMax, float sceneWidth,
                             float sceneHeight, float* offsets16) {
  std::memset(offsets16, 0, 16 * sizeof(float));
  if (tapMode != 1) return 1;
  const float o = std::min(std::fabs(tapOffset), 1.0f);
  const float dx = sceneUMax / sceneWidth * o * 0.5f;
  const float dy = sceneVMax / sceneHeight * o * 0.5f;
  const float taps[4][2] = {{-dx, -dy}, {dx, -dy}, {-dx, dy}, {dx, dy}};
  for (int32_t i = 0; i < 4; ++i) {
    offsets16[4 * i] = taps[i][0];
    offsets16[4 * i + 1] = taps[i][1];
  }
  return 4;
}

}  // namespace PPFX
