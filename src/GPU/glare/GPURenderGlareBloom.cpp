// The bloom: the bright source blurred at every level and summed with the planned level colours.
#include <algorithm>
#include <cmath>

#include "GPUInterfaceTexture.h"
#include "GPURenderGlare.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "ppfxLog.h"

// Blurs the bright source down a chain of levels, with a box or a Gaussian filter as the plan
// says, and adds the levels into the bloom result under the planned colours. After the first, each
// level starts from the blurred image of the one before. The levels and the second falloff base
// stay behind for the ghosts, so this has to run before them.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPURenderGlareBloom.cpp"

namespace PPFX {

namespace {
const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
}  // namespace

HRESULT CRenderGlare::GenerateGlare_Bloom(CTextureUtil* util) {
  if (m_pLevels == nullptr || m_pBloomResult == nullptr || m_nBloomLevels <= 0) return E_FAIL;
  GlareBloomPlan plan;
  PlanBloom(&plan);
  m_fBloomSecondFalloffBase = plan.fSecondBase;
  const int32_t levels = std::min(m_nBloomLevels, GLARE_MAX_BLOOM_LEVELS);
  const int32_t m = std::min(m_Param.nFullSizeLevels, levels);
  const uint32_t secondFilter = static_cast<uint32_t>(m_aiDownsampleFilter[1]);
  CRenderTexture* source = m_pGlareSource->GetRenderTexture(2);

  HRESULT failure = S_OK;
  // The first failure is kept and the passes after it still run, so the sampler filters changed
  // for the composite are put back before the method returns that code.
  auto remember = [&failure](HRESULT hr) {
    if (hr < 0 && failure >= 0) failure = hr;
  };
  for (int32_t i = 0; i < levels; ++i) {
    const GlareLevelRecord& level = m_pLevels[i];
    CRenderTexture* input = source;
    // Below m a level reads the blurred image before it directly; from m on that image is first
    // resampled into the level's own input. With m = 2, level 0 reads the source, level 1 reads
    // level 0, and level 2 reads a resampled level 1.
    if (i >= m) {
      remember(util->Resample(m_pLevels[i - 1].pEntry0, level.pInput, 0, kWhite));
      input = level.pInput;
    } else if (i > 0) {
      input = m_pLevels[i - 1].pEntry0;
    }
    const float k = plan.afScale[i];
    if (plan.abBoxFilter[i]) {
      remember(util->BilinearBoxFilter(input, level.pEntry0, k, secondFilter, kWhite, 1.0f, false, false, 0, 0));
    } else {
      float widths[4];
      GlarePlanBloomWidths(plan.afWidth[i], widths);
      remember(util->GaussianFilter(input, level.pEntry1, level.pEntry0, widths, k, m_fBloomGaussianCutoff,
                                    secondFilter, kWhite, false, false, false, 0, 0));
    }
    if (level.pDoubleSize != nullptr) {
      remember(util->Resample(level.pEntry0, level.pDoubleSize, 0, kWhite, 0, false, false, 0.0f, 0.0f, 1, 0.375f));
    }
  }

  CRenderTexture* inputs[GLARE_MAX_BLOOM_LEVELS];
  for (int32_t i = 0; i < levels; ++i) {
    inputs[i] = m_pLevels[i].pDoubleSize != nullptr ? m_pLevels[i].pDoubleSize : m_pLevels[i].pEntry0;
  }
  for (int32_t i = 0; i < m; ++i) {
    if (inputs[i]->GetTexture() != nullptr) inputs[i]->GetTexture()->SetSamplerStateMode_Filter(1);
  }
  remember(util->CompositeWeightedTextures(m_pBloomResult, static_cast<uint32_t>(levels), inputs, &plan.afColor[0][0],
                                           1.0f, m_fBloomLuminanceGamma, secondFilter, false));
  for (int32_t i = 0; i < m; ++i) {
    if (inputs[i]->GetTexture() != nullptr) inputs[i]->GetTexture()->SetSamplerStateMode_Filter(0);
  }
  CRenderTexture::ResolveCurrentRenderTargets(1);
  return failure;
}

}  // namespace PPFX
