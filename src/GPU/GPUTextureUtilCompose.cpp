// The passes that combine several textures, one texture element each: sums, sums with an offset
// and limits, luminance gamma, per-channel maxima, and the one-texture offset pass with its
// vignette.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUTextureUtilCompose.cpp"
#include <cstring>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"

namespace PPFX {

namespace {

constexpr uint32_t kMaxTextures = 16;
constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// Every texture a texture-count pass reads must be given: a null one would read as black and hide
// a caller's fault.
bool AllGiven(uint32_t n, IGPUTexture* const* textures) {
  if (textures == nullptr) return false;
  for (uint32_t j = 0; j < n; ++j) {
    if (textures[j] == nullptr) return false;
  }
  return true;
}

// The current textures of n render textures (n already checked against kMaxTextures); false for a
// null array or a null render texture.
bool Gather(uint32_t n, CRenderTexture* const* renderTextures, IGPUTexture** out) {
  if (renderTextures == nullptr) return false;
  for (uint32_t j = 0; j < n; ++j) {
    if (renderTextures[j] == nullptr) return false;
    out[j] = renderTextures[j]->GetTexture();
  }
  return true;
}

// n colours (white without any) followed by zeros up to the technique's count, so that the
// textures a larger technique adds contribute nothing.
void StageColours(uint32_t n, const float* colors4, uint32_t count, float* staged) {
  std::memset(staged, 0, 4 * sizeof(float) * count);
  for (uint32_t j = 0; j < n; ++j) std::memcpy(staged + 4 * j, colors4 != nullptr ? colors4 + 4 * j : kWhite, sizeof(kWhite));
}

// Textures 0..n-1 on their elements; the elements a larger technique adds are unbound, so that no
// texture of an earlier pass is read through them.
void BindTextures(const CTextureUtil& util, uint32_t n, IGPUTexture* const* textures, uint32_t count) {
  IGPUEffect* effect = util.m_shaderSet.m_pEffect;
  for (uint32_t j = 0; j < count && j < kMaxTextures; ++j) {
    effect->SetTexture(util.m_shaderSet.m_ahsamp2D_Texture[j], j < n ? textures[j] : nullptr);
  }
}

// The technique of n or more textures in column m of `read` (up to 16), selected; 0 when none.
uint32_t SelectTextureCount(CTextureUtil& util, GPUTexUtilTableRead read, uint32_t n, uint32_t m, uint32_t* count) {
  IGPUEffect* effect = util.m_shaderSet.m_pEffect;
  if (effect == nullptr) return 0;
  const uint32_t technique =
      GPUTexUtil_WalkTechniqueTable(util.m_shaderSet, util.GetDevice(), read, n, kMaxTextures, m, count);
  if (technique != 0) effect->SetTechnique(technique);
  return technique;
}

}  // namespace

HRESULT CTextureUtil::DrawRectGPU_MadTn(float x, float y, float width, float height, float left, float top,
                                        float right, float bottom, uint32_t n, IGPUTexture* const* textures,
                                        const float* colors4, uint32_t m, uint32_t flags) {
  if (n < 1 || n > kMaxTextures) return E_NOTIMPL;
  if (!AllGiven(n, textures)) return E_INVALIDARG;
  uint32_t count = 0;
  if (SelectTextureCount(*this, &TEXSHADERSET::GetHandle_tech_MadTn, n, m, &count) == 0) return E_NOTIMPL;
  float colors[4 * kMaxTextures];
  StageColours(n, colors4, count, colors);
  m_shaderSet.m_pEffect->SetVectorArray(GetParameterHandle("afRGBA_Modulate"), colors, count);
  BindTextures(*this, n, textures, count);
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

HRESULT CTextureUtil::DrawRectGPU_MadTn(float x, float y, float width, float height, float left, float top,
                                        float right, float bottom, uint32_t n, CRenderTexture* const* textures,
                                        const float* colors4, uint32_t m, uint32_t flags) {
  if (n < 1 || n > kMaxTextures) return E_NOTIMPL;
  IGPUTexture* gathered[kMaxTextures];
  if (!Gather(n, textures, gathered)) return E_INVALIDARG;
  return DrawRectGPU_MadTn(x, y, width, height, left, top, right, bottom, n, gathered, colors4, m, flags);
}

}  // namespace PPFX
