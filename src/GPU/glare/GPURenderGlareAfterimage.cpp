// The afterimage: per view, a decaying history of the bright image, so that bright lights leave a
// trail when the view moves. Two entries per view take turns as the previous and the new frame.
#include <algorithm>
#include <cmath>

#include "GPURenderGlare.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "GPUUtil.h"
#include "ppfx.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPURenderGlareAfterimage.cpp"

namespace PPFX {

void GlarePlanAfterimage(float timeStep, float afterimageTime, bool highPrecision, int32_t resultFormat,
                         float baseLuminance, float afterimageLuminance, GlareAfterimagePlan* plan) {
  const float k = highPrecision ? 1.6f : 1.2f;
  const float r = timeStep / afterimageTime;
  float a = 1.0f - std::pow(0.5f, k * k * r / 0.05f);
  float b = std::pow(0.5f, (r / k) / 0.05f);
  if (!(a > 0.0f && a < 1.0f)) a = 1.0f;
  if (!(b > 0.0f && b < 1.0f)) b = 0.0f;
  // However long the time, the trail fades and the new image shows.
  a = std::max(a, highPrecision ? 0.01f : 0.1f);
  b = std::min(b, 0.999f);
  plan->fA = a;
  plan->fB = b;
  plan->fWeight = a * baseLuminance * afterimageLuminance * 0.125f;
  // One step below zero in the result format, so that a fading trail reaches 0 instead of
  // stopping on the last step.
  const int32_t f = static_cast<int32_t>(GetUnormFormatFromSrgbFormat(static_cast<DXGI_FORMAT>(resultFormat)));
  if (f == 24 || f == 25) {
    plan->fOffset = -0.0009775171f;
  } else if (GlareGetRemapClass(f, false) == GlareRemapClass::k8Bit) {
    plan->fOffset = -0.003921569f;
  } else {
    plan->fOffset = -0.000030518509f;
  }
}

HRESULT CRenderGlare::GenerateGlare_Afterimage(CTextureUtil* util) {
  if (!IsAfterimageActive() || m_iActiveView < 0 || m_iActiveView >= m_nAfterimageArrays) return S_OK;
  CRenderTextureArray* history = m_ppAfterimageGeneration[m_iActiveView];
  if (history == nullptr || history->m_iCount < 2 || m_pLevels == nullptr || m_nBloomLevels <= 0) return S_OK;
  CRenderTexture* previous = history->GetRenderTexture(RENDERTEXTUREARRAY_INDEX_CURRENT);
  history->m_iCurrentIndex = 1 - history->m_iCurrentIndex;
  CRenderTexture* current = history->GetRenderTexture(RENDERTEXTUREARRAY_INDEX_CURRENT);
  GlareAfterimagePlan plan;
  GlarePlanAfterimage(m_fAfterimageTimeStep, m_pActiveDef->fAfterimageTime, IsResultFormatHighPrecision(),
                      m_Param.eResultFormat, GetBaseGlareLuminance(), m_pActiveDef->fAfterimageLuminance, &plan);
  HRESULT hr = current->SetRenderTarget(0, 0, true, 0);
  if (hr >= 0) {
    CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
    CRenderTexture* inputs[2] = {m_pLevels[0].pEntry0, previous};
    const float w = plan.fWeight, b = plan.fB, o = plan.fOffset;
    const float colours[8] = {w, w, w, w, b, b, b, b};
    const float block[12] = {o, o, o, o, 0.0f, 0.0f, 0.0f, 0.0f, 64512.0f, 64512.0f, 64512.0f, 64512.0f};
    const float u = static_cast<float>(current->GetViewportWidth()) * current->GetTexelWidth() +
                    current->GetViewportOriginU();
    const float v = static_cast<float>(current->GetViewportHeight()) * current->GetTexelHeight() +
                    current->GetViewportOriginV();
    hr = util->DrawRectGPU_MadOffsetTn(0.0f, 0.0f, static_cast<float>(current->GetViewportWidth()),
                                       static_cast<float>(current->GetViewportHeight()), 0.0f, 0.0f, u, v, 2, inputs,
                                       colours, block, static_cast<uint32_t>(m_aiDownsampleFilter[1]), 0);
  }
  if (hr < 0) {
    PPFX_ERROR("CRenderGlare::GenerateGlare_Afterimage(): pTexUtil->DrawRectGPU_MadOffsetTn() failed (0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
  }
  CRenderTexture::ResolveCurrentRenderTargets(1);
  return hr < 0 ? hr : S_OK;
}

}  // namespace PPFX
