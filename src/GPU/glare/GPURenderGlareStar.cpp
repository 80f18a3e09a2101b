// Star streaks and the anamorphic flare: each line is a one-sided directional blur grown in passes
// whose step quadruples, attenuated geometrically and fringed with colour; the lines of a set are
// then combined by a per-texel maximum.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "GPUInterfaceTexture.h"
#include "GPUPostEffect.h"
#include "GPURenderGlare.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "GPUUtil.h"
#include "ppfxCheckedConversion.h"

// Plans and draws streak sets, with the star and the anamorphic flare sharing one path.
// DrawStarSet first lets BlendStarSource prepare the source, then PlanStar collects the renderer's
// state and GlarePlanStar turns it into passes without touching the device. Each line is drawn
// from the source through two ping-pong textures into its own entry of m_pStarGeneration, and
// MaxColorLumGamma joins the entries into the result. Both effects reuse the same entries, so one
// set must be combined before the next is drawn.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPURenderGlareStar.cpp"

namespace PPFX {

namespace {

constexpr float kPi = 3.14159265358979f;

// The right edge of the viewport in texture coordinates, origin included; ExtentV does the same
// for the bottom edge.
float ExtentU(const CRenderTexture* t) {
  return static_cast<float>(t->GetViewportWidth()) * t->GetTexelWidth() + t->GetViewportOriginU();
}
float ExtentV(const CRenderTexture* t) {
  return static_cast<float>(t->GetViewportHeight()) * t->GetTexelHeight() + t->GetViewportOriginV();
}

// Passes needed for a tap need u, held to 1..8 in floating point: a zero spacing makes u infinite
// and a very short decay makes it 1 or less, and either would leave no pass (a stale line entry)
// or an undefined conversion.
int32_t HoldPasses(float passes) {
  if (!(passes >= 1.0f)) return 1;  // also NaN
  if (passes > static_cast<float>(GLARE_MAX_STAR_PASSES)) return GLARE_MAX_STAR_PASSES;
  return static_cast<int32_t>(passes);
}

}  // namespace

// Raises the threshold to the smallest step an integer format can store, since a fainter tail
// would be lost there anyway: 0.001 becomes 1/255 on an 8-bit target. The float formats listed in
// the switch keep the threshold as given.
float GlarePlanStarThreshold(float threshold, int32_t format) {
  const int32_t f = static_cast<int32_t>(GetUnormFormatFromSrgbFormat(static_cast<DXGI_FORMAT>(format)));
  switch (f) {
    case 2: case 6: case 10: case 16: case 20: case 21: case 26: case 34: case 40: case 41: case 54: case 67:
      return threshold;
    default:
      break;
  }
  switch (GlareGetRemapClass(f, false)) {
    case GlareRemapClass::k16Bit:
      return std::max(threshold, 1.0f / 65535.0f);
    case GlareRemapClass::k10Bit:
      return std::max(threshold, 1.0f / 1023.0f);
    case GlareRemapClass::k8Bit:
      return std::max(threshold, 1.0f / 255.0f);
    case GlareRemapClass::kDefault:
      break;
  }
  return threshold;
}

// Leaves nLines at 0 when there is no set or no line allowed, which PlanStar reports as false. The
// picture and ping-pong sizes and fTanHalfFov must not be 0, because they are divisors.
void GlarePlanStar(const GlareStarInput& in, GlareStarPlan* plan) {
  std::memset(plan, 0, sizeof(*plan));
  const GLARESTARDEF* set = in.pSet;
  if (set == nullptr || set->nStarLines <= 0 || in.nMaxStarLines <= 0) return;
  const int32_t n = std::min({set->nStarLines, in.nMaxStarLines, GLARE_MAX_STAR_LINES});
  plan->nLines = n;

  // Passes after the first multiply by this fifth root, and the line weight divides by it again. A
  // luminance of 32 gives 2, so a three-pass line ends with a weight of 1/4.
  const float lp = std::pow(in.fLuminance, 0.2f);
  plan->fPassLuminance = lp;
  const bool spectral = in.bSpectral && !in.bFlare;
  const float W = static_cast<float>(in.uiPingPongWidth), H = static_cast<float>(in.uiPingPongHeight);
  const float M = std::max(W, H);

  // The flare is fixed at a quarter turn, where the sine is 1 and the cosine 0, so its streaks run
  // horizontally.
  float a0 = in.bFlare ? kPi * 0.5f : in.fInclination;
  // An inclination of a full turn or more asks for an automatic one, minus half the gap between
  // lines: -45 degrees for four lines.
  if (std::fabs(a0) >= 2.0f * kPi) a0 = -0.5f * 2.0f * kPi / static_cast<float>(n);
  if (set->bRotateWithView != 0) a0 -= in.fViewRotation;
  plan->fInclination = a0;
  // Corrects the vertical step when the ping-pong textures have another aspect ratio than the
  // picture; with equal ratios it is 1.
  const float r = (static_cast<float>(in.uiWidth) / static_cast<float>(in.uiHeight)) / (W / H);
  plan->fAspect = r;
  const float focal = 1.0f / (2.0f * in.fTanHalfFov);
  // Streaks scale with the picture width and, through the exponent, with the zoom. Width 640 and a
  // half-angle tangent of 0.5 give focal 1 and q = 2.
  const float q = static_cast<float>(in.uiWidth) * 0.003125f *
                  (in.fSizeExponent == 1.0f ? focal : std::pow(focal, in.fSizeExponent));
  plan->fSizeScale = q;
  const float t = GlarePlanStarThreshold(in.fAttenuationThreshold, in.ePingPongFormat);
  plan->fThreshold = t;

  // Block k (1..8) moves the three fringe colours (1 - k/8) of the way toward the table; pass p
  // uses block 8 - p, so the first pass is white and the fringes grow along the streak.
  const float c = in.bFlare ? 0.0f : std::fabs(in.fChromatic) * 1.5f;
  for (int32_t k = 1; k <= GLARE_MAX_STAR_PASSES; ++k) {
    float(*block)[4] = plan->afBlock[k - 1];
    for (int ch = 0; ch < 4; ++ch) block[0][ch] = 1.0f;
    for (int32_t j = 1; j < 4; ++j) {
      for (int ch = 0; ch < 4; ++ch) {
        block[j][ch] = 1.0f + c * (1.0f - static_cast<float>(k) / 8.0f) * (in.pColors[j][ch] - 1.0f);
      }
    }
  }

  for (int32_t i = 0; i < n; ++i) {
    GlareStarLinePlan& line = plan->aLine[i];
    float s, l, b;
    // A set either lists its lines one by one or describes them by shared values, spread evenly
    // over the circle.
    if (set->pStarLines != nullptr) {
      s = set->pStarLines[i].fSampleSpacing;
      l = set->pStarLines[i].fStreakLength;
      b = set->pStarLines[i].fAngleOffset;
    } else {
      s = set->fSampleSpacing;
      l = set->fOddStreakLength > 0.0f && (i & 1) != 0 ? set->fOddStreakLength : set->fStreakLength;
      // Divides by the set's own line count and not by n, so a set cut short by the limit keeps
      // its angles.
      b = (360.0f / static_cast<float>(set->nStarLines)) * kPi / 180.0f * static_cast<float>(i);
    }
    if (in.bFlare) l *= in.fFlareLengthScale;
    // The length divides the decay below, so 0 or a negative length is held just above 0.
    l = std::max(l, 1e-5f);
    const float angle = a0 - b;
    line.fAngle = angle;
    line.fSpacing = s;
    line.fLength = l;
    // Angle 0 steps along v and a quarter turn along u, by s ping-pong texels.
    const float dx0 = std::sin(angle) * s / W, dy0 = std::cos(angle) * s / H * r;
    // Tap j is weighted by 0.5^(j * d), so a longer streak means a smaller d. With s = 1, q = 2
    // and l = 1, d is 1/12.
    float d = s / (6.0f * q * l);
    // Taken before the spectral division of d. A spacing of 0 makes it infinite, but the spectral
    // last pass that uses it requires s > 0.
    const float z = 1.5f / d;
    if (spectral) d /= 1.5f;
    line.fDecay = d;
    float v = 1.0f;

    int32_t passes, lastTaps;
    if (s <= 0.0f) {
      // Without a spacing the taps would all land on the light: one tap copies it.
      line.fTapNeed = 0.0f;
      passes = 1;
      lastTaps = 1;
    } else {
      // The number of spacings until the streak fades to the threshold. With t = 1/255 and d =
      // 1/12 that is about 8 halvings of 12 taps each, so u is 95.9.
      const float u = (std::log(t) / std::log(0.5f)) / d;
      line.fTapNeed = u;
      const float log4u = std::log(u) / std::log(4.0f);
      if (spectral) {
        // Spectral lines keep four taps in the last pass for their four colours, so they round the
        // pass count differently and do not trim the last pass.
        passes = HoldPasses(std::floor(log4u + 1.0f));
        lastTaps = 4;
      } else {
        passes = HoldPasses(std::ceil(log4u));
        // P passes of four taps cover 4^P positions, and the last one is cut to what u needs. For
        // u = 95.9 there are 4 passes, and 4 * 95.9 / 256 rounds up to 2 taps, which reach 128
        // positions.
        const float last = std::ceil(4.0f * u / std::pow(4.0f, static_cast<float>(passes)));
        lastTaps = last >= 1.0f && last <= 4.0f ? static_cast<int32_t>(last) : 4;
      }
    }
    line.nLastTaps = lastTaps;

    float dx = dx0, dy = dy0;
    int32_t pingPong = 0;
    int32_t p = 0;
    for (; p < passes; ++p) {
      GlareStarPassPlan& pass = line.aPass[p];
      const bool lastPass = p == passes - 1;
      // This 3/16 is undone by the factor 16/3 in DrawStarSet.
      float base = 0.1875f;
      if (p > 0) {
        base = lp;
        v /= lp;
      }
      // Read as written: the last-pass count limits the last pass. In spectral mode that count is
      // 4 and all four taps are available, so every spectral pass has four taps.
      int32_t available = 4;
      if (!spectral && s > 0.0f) {
        const float step = std::pow(4.0f, static_cast<float>(p)) * s;
        // Drops taps that would step past the longer side of the texture. With M = 256 and a step
        // of 256 the quotient is 511/256, so 2 taps remain. A tiny spacing can make it too large
        // for an integer, hence the saturating cast.
        available = std::min(4, SaturatingCast<int32_t>(std::ceil(((step - 1.0f) + M) / step)));
      }
      int32_t taps = std::min(available, lastPass ? lastTaps : 4);
      if (s <= 0.0f) taps = 1;
      pass.nTaps = taps;
      // A pass short of four taps ends the line early, so it must write the line entry itself;
      // otherwise the result would stay in a ping-pong texture.
      const bool toLine = lastPass || taps < 4;
      pass.iDestination = toLine ? -1 : pingPong;
      // Alternating the two textures keeps a pass from reading the one it writes.
      pingPong ^= 1;
      const bool spectralLast = spectral && lastPass && s > 0.0f;
      const float* block = &plan->afBlock[GLARE_MAX_STAR_PASSES - 1 - p][0][0];
      for (int32_t j = 0; j < taps; ++j) {
        const float fj = static_cast<float>(j);
        float weight;
        if (spectralLast) {
          weight = base * std::pow(0.5f, fj * 0.25f);
        } else if (spectral) {
          weight = base * std::pow(0.5f, 4.0f * fj * d);
        } else {
          weight = base * std::pow(0.5f, fj * d);
        }
        // The spectral last pass places its taps from the first step times z, not from the grown
        // step, and colours them straight from the table with the first tap white. The result is
        // four widely spaced copies of the streak.
        const float ox = spectralLast ? dx0 * z : dx, oy = spectralLast ? dy0 * z : dy;
        pass.afOffset[j][0] = ox * fj * in.fSourceExtentU;
        pass.afOffset[j][1] = oy * fj * in.fSourceExtentV;
        for (int ch = 0; ch < 4; ++ch) {
          const float colour = spectralLast ? (j == 0 ? 1.0f : in.pColors[j][ch]) : block[4 * j + ch];
          pass.afColor[j][ch] = weight * colour;
        }
      }
      dx *= 4.0f;
      dy *= 4.0f;
      // Step and decay grow together, so tap j of pass p fades as if it were tap j * 4^p of one
      // long blur.
      d *= 4.0f;
      if (taps < 4) {
        ++p;
        break;
      }
    }
    // Counts the passes really planned, including one that ended the line early.
    line.nPasses = p;
    line.fWeight = v;
  }
}

// Without an active definition the star contributes 0.
float CRenderGlare::GetStarLuminance() const {
  const float star = m_pActiveDef != nullptr ? m_pActiveDef->fStarLuminance : 0.0f;
  return GetBaseGlareLuminance() * (m_Param.bLowDynamicRangeSource != 0 ? 0.1f : 0.04f) * star;
}

float CRenderGlare::GetFlareLuminance() const {
  const float* c = m_afFlareColor;
  // The brightest channel sets the level. The tiny floor keeps this factor above 0, because
  // GlarePlanStar divides by the fifth root of the luminance.
  const float D = std::max(std::max({c[0], c[1], c[2], c[3]}) * m_fFlareIntensity, std::ldexp(1.0f, -24));
  return GetBaseGlareLuminance() * (m_Param.bLowDynamicRangeSource != 0 ? 0.05f : 0.02f) * D;
}

// Entry 3 holds the blended source and is preferred when the init parameters enable blending and
// the entry exists; otherwise the streaks start from entry 2.
CRenderTexture* CRenderGlare::GetStarSource() const {
  if (m_pGlareSource == nullptr) return nullptr;
  CRenderTexture* blended = m_Param.fStarSourceBlend > 0.0f ? m_pGlareSource->GetRenderTexture(3) : nullptr;
  return blended != nullptr ? blended : m_pGlareSource->GetRenderTexture(2);
}

// Returns false with a zeroed plan when a texture, the set or the active definition is missing, so
// the caller draws nothing.
bool CRenderGlare::PlanStar(bool flare, const GLARESTARDEF* set, GlareStarPlan* plan) const {
  std::memset(plan, 0, sizeof(*plan));
  // The ping-pong textures follow the line entries, so the first one has index nMaxStarLines; its
  // size and format stand for both.
  const CRenderTexture* pingPong =
      m_pStarGeneration != nullptr ? m_pStarGeneration->GetRenderTexture(m_Param.nMaxStarLines) : nullptr;
  const CRenderTexture* source = GetStarSource();
  if (set == nullptr || pingPong == nullptr || source == nullptr || m_pActiveDef == nullptr) return false;
  const bool negative = !flare && m_pActiveDef->fStarChromatic < 0.0f;
  GlareStarInput in{};
  in.pSet = set;
  in.nMaxStarLines = m_Param.nMaxStarLines;
  in.bFlare = flare;
  in.fLuminance = flare ? GetFlareLuminance() : GetStarLuminance();
  in.bSpectral = m_pActiveDef->bStarSpectral != 0;
  in.fChromatic = m_pActiveDef->fStarChromatic;
  in.pColors = negative ? g_afGlareStarColorsNegative : g_afGlareStarColors;
  in.fInclination = m_pActiveDef->fStarInclination;
  in.fViewRotation = m_fViewRotation;
  in.fFlareLengthScale = m_fFlareLengthScale;
  in.uiWidth = m_Param.uiWidth;
  in.uiHeight = m_Param.uiHeight;
  in.uiPingPongWidth = static_cast<uint32_t>(pingPong->GetViewportWidth());
  in.uiPingPongHeight = static_cast<uint32_t>(pingPong->GetViewportHeight());
  in.ePingPongFormat = static_cast<int32_t>(pingPong->GetDesc().Format);
  in.fSourceExtentU = ExtentU(source);
  in.fSourceExtentV = ExtentV(source);
  in.fTanHalfFov = m_fTanHalfFov;
  in.fSizeExponent = m_fStarSizeExponent;
  in.fAttenuationThreshold = m_fStarAttenuationThreshold;
  GlarePlanStar(in, plan);
  return plan->nLines > 0;
}

void CRenderGlare::BlendStarSource(CTextureUtil* util) {
  // Star and flare both call this, and the flag limits the blend to one run until it is cleared.
  // It is set before the checks, so a blend that is not wanted is not tried again either.
  if (m_bStarSourceReady != 0) return;
  m_bStarSourceReady = 1;
  const float w = m_fStarSourceBlend;
  if (!(m_Param.fStarSourceBlend > 0.0f && w > 0.0f) || m_pLevels == nullptr || m_nBloomLevels <= 0) return;
  CRenderTexture* destination = m_pGlareSource->GetRenderTexture(3);
  if (destination == nullptr) return;
  CRenderTexture* sources[3] = {m_pGlareSource->GetRenderTexture(2), m_pLevels[0].pEntry0, nullptr};
  float weights[3][4];
  // The weights sum to 1, which keeps the brightness: w = 0.5 gives 0.5, 0.25 and 0.25, or 0.5 and
  // 0.5 when there is a single bloom level.
  const float k[3] = {1.0f - w, m_nBloomLevels >= 2 ? w * (1.0f - w) : w, w * w};
  uint32_t count = 2;
  if (m_nBloomLevels >= 2) {
    sources[2] = m_pLevels[1].pEntry0;
    count = 3;
  }
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 4; ++c) weights[i][c] = k[i];
  }
  util->CompositeWeightedTextures(destination, count, sources, &weights[0][0], 1.0f, 1.0f,
                                  static_cast<uint32_t>(m_aiDownsampleFilter[1]), false);
}

// When no plan can be made it returns early and leaves result untouched.
void CRenderGlare::DrawStarSet(CTextureUtil* util, const GLARESTARDEF* set, bool flare, CRenderTexture* result) {
  BlendStarSource(util);
  GlareStarPlan plan;
  if (!PlanStar(flare, set, &plan)) return;
  CRenderTexture* source = GetStarSource();
  const int32_t firstPingPong = m_Param.nMaxStarLines;
  const uint32_t filter = static_cast<uint32_t>(m_aiDownsampleFilter[1]);
  CRenderTexture* entries[GLARE_MAX_STAR_LINES];
  float weights[GLARE_MAX_STAR_LINES];
  for (int32_t i = 0; i < plan.nLines; ++i) {
    const GlareStarLinePlan& line = plan.aLine[i];
    entries[i] = m_pStarGeneration->GetRenderTexture(i);
    weights[i] = line.fWeight;
    CRenderTexture* read = source;
    for (int32_t p = 0; p < line.nPasses; ++p) {
      const GlareStarPassPlan& pass = line.aPass[p];
      // A negative destination means the line's own entry; 0 and 1 choose a ping-pong texture.
      CRenderTexture* write = pass.iDestination < 0 ? entries[i]
                                                    : m_pStarGeneration->GetRenderTexture(firstPingPong +
                                                                                          pass.iDestination);
      if (write == nullptr || read == nullptr || read->GetTexture() == nullptr) break;
      if (write->SetRenderTarget(0, 0, true, 0) >= 0) {
        CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
        read->GetTexture()->SetSamplerStateMode(0);
        util->DrawRectGPU_MadT1_Sn(0.0f, 0.0f, static_cast<float>(write->GetViewportWidth()),
                                   static_cast<float>(write->GetViewportHeight()), 0.0f, 0.0f, ExtentU(read),
                                   ExtentV(read), static_cast<uint32_t>(pass.nTaps), &pass.afOffset[0][0],
                                   &pass.afColor[0][0], read->GetTexture(), filter, 0);
      }
      // The next pass blurs what this one wrote, which is how four taps per pass grow into a long
      // streak.
      read = write;
    }
  }
  CRenderTexture::ResolveCurrentRenderTargets(1);
  for (int32_t i = 0; i < plan.nLines; ++i) {
    // The filter mode is changed just for the combining draw and set back to 0 afterwards, because
    // these textures are shared with later draws.
    if (entries[i] != nullptr && entries[i]->GetTexture() != nullptr) entries[i]->GetTexture()->SetSamplerStateMode_Filter(1);
  }
  const float ls = flare ? GetFlareLuminance() : GetStarLuminance();
  // Applies the luminance and cancels the 3/16 of the first pass, while the per-line weights
  // cancel the later passes' factors.
  const float colour[4] = {ls * 16.0f / 3.0f, ls * 16.0f / 3.0f, ls * 16.0f / 3.0f, ls * 16.0f / 3.0f};
  util->MaxColorLumGamma(result, static_cast<uint32_t>(plan.nLines), entries, colour, weights, m_fStarLuminanceGamma,
                         filter, false);
  for (int32_t i = 0; i < plan.nLines; ++i) {
    if (entries[i] != nullptr && entries[i]->GetTexture() != nullptr) entries[i]->GetTexture()->SetSamplerStateMode_Filter(0);
  }
  CRenderTexture::ResolveCurrentRenderTargets(1);
}

// Failures of the star draws end nothing: a missing streak is not worth losing the frame's glare.
HRESULT CRenderGlare::GenerateGlare_Star(CTextureUtil* util) {
  if (!IsStarActive()) return S_OK;
  DrawStarSet(util, &m_pActiveDef->starDef, false, m_pStarResult);
  return S_OK;
}

HRESULT CRenderGlare::GenerateGlare_AnamorphicFlare(CTextureUtil* util) {
  if (!IsAnamorphicFlareActive() || g_pGlareStarDefs == nullptr) return S_OK;
  // Works on a local copy of the shared definition. Release comes after the draw, because planning
  // still reads the set's line list.
  GLARESTARDEF set(g_pGlareStarDefs[GLARE_STAR_ANAMORPHIC]);
  DrawStarSet(util, &set, true, m_pAnamorphicFlareResult);
  set.Release();
  return S_OK;
}

}  // namespace PPFX
