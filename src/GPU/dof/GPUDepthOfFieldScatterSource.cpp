// The scatter method's share of the per-frame downsampling: the chain of scatter sources and, per
// scatter level, the gradient mask that splits the picture between scattered sprites and the
// gather filters.
#include <algorithm>
#include <cmath>

#include "GPUDepthOfField.h"
#include "GPUInterfaceEffect.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "texutil/HdrEncoding.h"

namespace PPFX {

namespace {

// A light level (in units of the encoding's scale) as the decoding pair's encoding stores it, with
// the HDR factors the texture utility's kernels decode with now; the light itself without a pair,
// or when the factors are not there to read.
float StoredLevel(CTextureUtil* util, HDRFMTPAIR decode, float light) {
  const texutil::HdrEncoding encoding = texutil::PairSource(static_cast<uint32_t>(decode));
  IGPUEffect* effect = util->m_shaderSet.m_pEffect;
  if (encoding == texutil::HdrEncoding::kNone || effect == nullptr) return light;
  texutil::HdrFactors k{};
  if (FAILED(effect->GetVector(util->ParameterHandle("fParam_HDRFormatFactor_LOGRGB"), k.logRGB)) ||
      FAILED(effect->GetVector(util->ParameterHandle("fParam_HDRFormatFactor_RGBALUM"), k.rgbaLum)) ||
      FAILED(effect->GetVector(util->ParameterHandle("fParam_HDRFormatFactor_REINHARDRGB"), k.reinhardRGB)) ||
      !(k.reinhardRGB[1] > 0.0f) || !std::isfinite(k.reinhardRGB[1])) {
    return light;
  }
  // R.y is 1 over the encoding's scale.
  float rgba[4] = {light / k.reinhardRGB[1], light / k.reinhardRGB[1], light / k.reinhardRGB[1], 1.0f};
  texutil::EncodeHdr(encoding, k, rgba);
  return std::isfinite(rgba[0]) ? rgba[0] : light;
}

}  // namespace

HRESULT CDepthOfField::ApplyDepthOfField_ScatterSource(CRenderTexture* source) {
  if (m_pTextureUtil == nullptr || source == nullptr) return E_FAIL;
  if (m_nScatterLevels <= 0 || m_apScatterSourceTexture == nullptr) return S_OK;
  CTextureUtil* util = m_pTextureUtil;
  m_pScatterFrame = source;
  static constexpr float kOne[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  static constexpr float kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  HRESULT result = S_OK;
  auto keep = [&](HRESULT hr) {
    if (FAILED(hr)) result = hr;
  };

  CRenderTexture* previous = source;
  for (int32_t i = 0; i <= m_nScatterLevels; ++i) {
    CRenderTexture* t = m_apScatterSourceTexture[i];
    if (t == nullptr || t == previous) continue;
    keep(util->Resample(previous, t, 0, kOne));
    // A mean would dilute a lone light's blur factor by its neighbours' (a quarter of it beside a
    // ground in focus): a reduced level's texels take the factor of the brightest of the four they
    // are the mean of, so the level's mask and sprites see that light blurred as it is.
    // (The first level only where it is a reduction: a frame no larger than it has no blocks.)
    const bool reduced = i > 0 ? previous == m_apScatterSourceTexture[i - 1]
                               : previous->GetDesc().Width > t->GetDesc().Width &&
                                     previous->GetDesc().Height > t->GetDesc().Height;
    if (i < m_nScatterLevels && reduced) keep(DrawScatterQuads(i, t, ScatterDraw::kFactor, previous));
    previous = t;
  }

  const float x = m_vBokehAperture[0], y = m_vBokehAperture[1], z = m_vBokehAperture[2];
  const uint32_t baseW = m_dofParam.m_uiBaseWidth, baseH = m_dofParam.m_uiBaseHeight;
  // The radius ranges are relative to the base height; a portrait base measures them across the
  // width, as the circle of confusion does.
  const float aspect = baseH > baseW ? static_cast<float>(baseW) / static_cast<float>(baseH) : 1.0f;
  auto factor = [&](float radius) {
    const float relative = radius * aspect * 0.5f / m_fCocScaleRelative;
    return relative * m_vDepthConvertFactor[0] + m_vDepthConvertFactor[1];
  };
  for (int32_t k = 0; k < m_nScatterLevels; ++k) {
    CRenderTexture* from = m_apScatterSourceTexture[k];
    CRenderTexture* mask = m_apScatterGradiantMaskTexture[k];
    if (from == nullptr || mask == nullptr) continue;
    const float radius = std::clamp(std::pow(0.5f, static_cast<float>(k)) * (z - 1.5f) + 1.5f, 2.0f, 65000.0f);
    const float contrast = x / m_fSourceScale;
    // The coarsest level has spread a point over four times the area already.
    const float brightness =
        StoredLevel(util, m_eScatterSourceDecode, (k == m_nScatterLevels - 1 ? 0.5f : 1.0f) * y / m_fSourceScale);
    const float front = factor(m_aScatterFrontLayout[k].m_vRadiusRange[0]);
    const float back = factor(m_aScatterBackLayout[k].m_vRadiusRange[0]);
    keep(util->GradientMask(from, mask, radius, contrast, brightness, kOne, kZero, front, back));
  }
  // The light each texel's sprite carries, worked out once from the frame for the sprites to read.
  // A level whose draw is refused draws no sprites rather than last frame's.
  for (int32_t k = 0; k < m_nScatterLevels; ++k) {
    CRenderTexture* carried = m_apScatterDilationBackTexture != nullptr ? m_apScatterDilationBackTexture[k] : nullptr;
    if (carried == nullptr) continue;
    const HRESULT hr = DrawScatterQuads(k, carried, ScatterDraw::kCarried);
    if (FAILED(hr)) {
      carried->Clear(kZero, 0);
      keep(hr);
    }
  }
  return result;
}

}  // namespace PPFX
