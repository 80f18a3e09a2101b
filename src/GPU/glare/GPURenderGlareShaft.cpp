// Light shafts: a masked bright source blurred toward each light on the screen in passes whose
// step quadruples, optionally followed by a corona; several shafts are summed.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "GPUInterfaceTexture.h"
#include "GPURenderGlare.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "GPUUtil.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPURenderGlareShaft.cpp"

namespace PPFX {

void GlarePlanShaft(const GlareShaftInput& in, GlareShaftPlan* plan) {
  std::memset(plan, 0, sizeof(*plan));
  const bool eightBit = GlareGetRemapClass(in.eBlurSourceFormat, false) == GlareRemapClass::k8Bit;
  const float t = eightBit ? 1.0f / 255.0f : 0.001f;
  plan->fThreshold = t;
  const float q1 = static_cast<float>(in.uiWidth) * 0.003125f * 1.0f / (2.0f * in.fTanHalfFov);
  // A streak length of 0 or less would make the decay infinite or negative and the pass count
  // undefined; it is held as the star holds its lengths.
  const float length = std::max(in.fStreakLength, 1e-5f);
  float d = 0.0625f / (q1 * length);
  plan->fDecay = d;
  const float u = (std::log(t) / std::log(0.5f)) / d;
  plan->fTapNeed = u;
  // At least one pass, so that the composite and the corona read what this shaft wrote.
  const float passes = std::ceil(std::log(u) / std::log(4.0f));
  const int32_t P = !(passes >= 1.0f) ? 1 : passes > 8.0f ? 8 : static_cast<int32_t>(passes);
  plan->nPasses = P;
  const float last = std::ceil(4.0f * u / std::pow(4.0f, static_cast<float>(P)));
  const int32_t lastTaps = last >= 1.0f && last <= 4.0f ? static_cast<int32_t>(last) : 4;
  plan->nLastTaps = lastTaps;
  const float m = std::pow(0.25f * in.fTanHalfFov, 1.0f / static_cast<float>(P));
  plan->fPassBase = m;

  const bool tinted = in.afTint[0] != 1.0f || in.afTint[1] != 1.0f || in.afTint[2] != 1.0f;
  const bool coronaAsked = in.fCoronaStrength != 0.0f;
  // The corona refuses a K of 0; the last pass then writes the destination itself, or the shaft
  // would be left in a ping-pong texture that nothing copies out.
  plan->bCorona = coronaAsked && std::isfinite(in.fCoronaParameter3) && in.fCoronaParameter3 != 0.0f;
  for (int c = 0; c < 4; ++c) plan->afShaftColor[c] = in.afColor[c];
  if (!coronaAsked && tinted) {
    for (int c = 0; c < 3; ++c) plan->afShaftColor[c] *= in.afTint[c];
  }

  const float cx = in.fSourceWidth * in.afScreenPosition[0] * in.fTexelWidth + in.fOriginU;
  const float cy = in.fSourceHeight * in.afScreenPosition[1] * in.fTexelHeight + in.fOriginV;
  const float uExtent = in.fSourceWidth * in.fTexelWidth + in.fOriginU;
  const float vExtent = in.fSourceHeight * in.fTexelHeight + in.fOriginV;
  plan->afLight[0] = cx;
  plan->afLight[1] = cy;
  int32_t pingPong = 0;
  int32_t p = 0;
  for (; p < P; ++p) {
    GlareShaftPassPlan& pass = plan->aPass[p];
    const bool lastPass = p == P - 1;
    const int32_t taps = lastPass ? lastTaps : 4;
    const bool ends = lastPass || taps < 4;
    pass.nTaps = taps;
    if (ends && !plan->bCorona) {
      pass.iDestination = -1;
    } else {
      pass.iDestination = pingPong;
      pingPong ^= 1;
    }
    const float base = p == 0 ? m * 0.25f : m;
    const float step = static_cast<float>(static_cast<int64_t>(std::pow(4.0f, static_cast<float>(p))));
    for (int32_t j = 0; j < taps; ++j) {
      const float f = 1.0f / (1.0f + static_cast<float>(j) * step / in.fDestinationHeight);
      pass.afLeft[j] = cx + (0.0f - cx) * f;
      pass.afTop[j] = cy + (0.0f - cy) * f;
      pass.afRight[j] = cx + (uExtent - cx) * f;
      pass.afBottom[j] = cy + (vExtent - cy) * f;
      const float weight = base * std::pow(0.5f, static_cast<float>(j) * d);
      for (int c = 0; c < 4; ++c) {
        pass.afColor[j][c] = ends ? weight * plan->afShaftColor[c] * in.fBaseLuminance : weight;
      }
    }
    d *= 4.0f;
    if (ends) {
      ++p;
      break;
    }
  }
  plan->nPasses = p;
}

void CRenderGlare::PlanShaft(int32_t i, GlareShaftPlan* plan) const {
  std::memset(plan, 0, sizeof(*plan));
  if (m_pLightShafts == nullptr || i < 0 || i >= m_nLightShafts || m_pLightShaftBlurSource == nullptr) return;
  const GlareLightShaftRecord& r = m_pLightShafts[i];
  GlareShaftInput in{};
  in.fStreakLength = r.fStreakLength;
  std::memcpy(in.afColor, r.afColor, sizeof(in.afColor));
  std::memcpy(in.afTint, r.afTint, sizeof(in.afTint));
  in.fCoronaStrength = r.fCoronaStrength;
  in.fCoronaParameter3 = r.fCoronaParameter3;
  std::memcpy(in.afScreenPosition, r.afScreenPosition, sizeof(in.afScreenPosition));
  in.uiWidth = m_Param.uiWidth;
  in.fTanHalfFov = m_fTanHalfFov;
  const CRenderTexture* source = m_pLightShaftBlurSource;
  in.eBlurSourceFormat = static_cast<int32_t>(source->GetDesc().Format);
  in.fBaseLuminance = GetBaseGlareLuminance();
  in.fSourceWidth = static_cast<float>(source->GetViewportWidth());
  in.fSourceHeight = static_cast<float>(source->GetViewportHeight());
  in.fTexelWidth = source->GetTexelWidth();
  in.fTexelHeight = source->GetTexelHeight();
  in.fOriginU = source->GetViewportOriginU();
  in.fOriginV = source->GetViewportOriginV();
  const CRenderTexture* destination =
      m_nActiveLightShafts > 1 && m_pLightShaftGeneration != nullptr ? m_pLightShaftGeneration->GetRenderTexture(i)
                                                                     : m_pLightShaftResult;
  in.fDestinationHeight = static_cast<float>(destination != nullptr ? destination->GetViewportHeight() : 1);
  GlarePlanShaft(in, plan);
}

// The composite adds the shaft's destination every frame, so every way out of this draws the
// shaft anew or leaves the destination black: a picture kept from an earlier frame would freeze
// the shaft (and its corona) where the light was. Only a radial draw the device refuses (a second
// downsample filter the pass cannot take) leaves it as it was; the bloom refuses that filter
// first, so no composite follows.
void CRenderGlare::DrawShaft(CTextureUtil* util, int32_t i, CRenderTexture* destination) {
  static const float kBlack[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const GlareLightShaftRecord& r = m_pLightShafts[i];
  CRenderTexture* source = m_pGlareSource->GetRenderTexture(2);
  const float mask[3] = {r.afMaskVector[0], r.afMaskVector[1], r.afMaskVector[2]};
  const float exposure = m_fExposure / m_fCurrentRemapRange;
  if (source == nullptr || m_pLightShaftBlurSource == nullptr ||
      util->LightShaftMask(m_pLightShaftBlurSource, source, r.fDepthParameter, exposure, r.fMaskThreshold,
                           r.fMaskParameterA, r.fMaskParameterB, r.afScreenPosition, mask, m_fFieldOfView,
                           r.fMaskParameterC, false) < 0) {
    destination->ClearAllLevels(kBlack);
    return;
  }
  GlareShaftPlan plan;
  PlanShaft(i, &plan);
  if (plan.nPasses < 1) {
    destination->ClearAllLevels(kBlack);
    return;
  }
  auto pingPong = [&](int32_t k) {
    return m_pStarGeneration != nullptr ? m_pStarGeneration->GetRenderTexture(m_Param.nMaxStarLines + k) : nullptr;
  };
  // Without its ping-pong texture the corona cannot run: the last pass writes the destination.
  GlareShaftPassPlan& last = plan.aPass[plan.nPasses - 1];
  if (plan.bCorona && pingPong(last.iDestination) == nullptr) {
    plan.bCorona = false;
    last.iDestination = -1;
  }
  const uint32_t filter = static_cast<uint32_t>(m_aiDownsampleFilter[1]);
  // 1 drawn, 0 refused by the draw, -1 no target to draw into.
  auto drawPass = [&](const GlareShaftPassPlan& pass, CRenderTexture* read, CRenderTexture* write) {
    if (write == nullptr || read->GetTexture() == nullptr || write->SetRenderTarget(0, 0, true, 0) < 0) return -1;
    CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
    read->GetTexture()->SetSamplerStateMode(0);
    return util->DrawRectGPU_TexCoordMadT1_Sn(
               0.0f, 0.0f, static_cast<float>(write->GetViewportWidth()), static_cast<float>(write->GetViewportHeight()),
               0.0f, 0.0f, 1.0f, 1.0f, pass.afLeft, pass.afTop, pass.afRight, pass.afBottom,
               static_cast<uint32_t>(pass.nTaps), &pass.afColor[0][0], read->GetTexture(), filter, 0) >= 0
               ? 1
               : 0;
  };
  CRenderTexture* read = m_pLightShaftBlurSource;
  CRenderTexture* lastInput = read;
  for (int32_t p = 0; p < plan.nPasses; ++p) {
    const GlareShaftPassPlan& pass = plan.aPass[p];
    CRenderTexture* write = pass.iDestination < 0 ? destination : pingPong(pass.iDestination);
    const int drawn = drawPass(pass, read, write);
    if (drawn < 0) {
      destination->ClearAllLevels(kBlack);
      CRenderTexture::ResolveCurrentRenderTargets(1);
      return;
    }
    if (drawn == 0) {
      CRenderTexture::ResolveCurrentRenderTargets(1);
      return;
    }
    lastInput = read;
    read = write;
  }
  if (plan.bCorona &&
      util->Corona(destination, read, r.fCoronaStrength, r.fCoronaParameter1, r.fCoronaParameter2,
                   r.fCoronaParameter3, r.afTint, r.afScreenPosition, m_fFieldOfView, false) < 0) {
    // The corona refused (no technique, no target): the last pass again, straight into the
    // destination, gives the shaft without its ring.
    if (drawPass(last, lastInput, destination) < 0) destination->ClearAllLevels(kBlack);
  }
  CRenderTexture::ResolveCurrentRenderTargets(1);
}

// No failure of the shafts reaches the frame: a missing shaft is not worth losing the glare.
HRESULT CRenderGlare::GenerateGlare_LightShafts(CTextureUtil* util) {
  const int32_t n = std::min(m_nActiveLightShafts, m_nLightShafts);
  if (n <= 0 || m_pLightShafts == nullptr || m_pLightShaftResult == nullptr) return S_OK;
  if (n > 1 && m_pLightShaftGeneration == nullptr) return S_OK;
  CRenderTexture* entries[16];
  const int32_t drawn = std::min(n, 16);
  for (int32_t i = 0; i < drawn; ++i) {
    CRenderTexture* destination = n > 1 ? m_pLightShaftGeneration->GetRenderTexture(i) : m_pLightShaftResult;
    entries[i] = destination;
    if (destination != nullptr) DrawShaft(util, i, destination);
  }
  if (n > 1) {
    util->CompositeWeightedTextures(m_pLightShaftResult, static_cast<uint32_t>(drawn), entries, nullptr, 1.0f, 1.0f,
                                    static_cast<uint32_t>(m_aiDownsampleFilter[1]), false);
  }
  CRenderTexture::ResolveCurrentRenderTargets(1);
  return S_OK;
}

}  // namespace PPFX
