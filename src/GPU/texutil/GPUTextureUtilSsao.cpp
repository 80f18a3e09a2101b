// Ambient occlusion: the stratified random disc tables, the occlusion pass with its level wrapper,
// the cross-bilateral filter and the chain that joins them.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUTextureUtil.cpp"
#include <cmath>
#include <cstring>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPUMath.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "GPUTextureUtilArguments.h"
#include "ppfxCheckedConversion.h"

namespace PPFX {

namespace {

constexpr uint32_t kMinSide = 3, kMaxSide = 8, kTableEntries = 64;
constexpr int32_t kModeBilinearClamp = 4;
constexpr int32_t kModeBilinearMirror = 8;
constexpr int32_t kModePointMirror = 9;
constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// The tables live for the process: made on the first occlusion draw, one side renewed per draw
// when asked (the pattern then changes every frame, which the temporal anti-aliasing averages).
struct DiscTables {
  float tables[kMaxSide - kMinSide + 1][kTableEntries * 4] = {};
  bool generated = false;
  uint32_t counter = 1;
};
DiscTables& Tables() {
  static DiscTables tables;
  return tables;
}

struct XorShift128 {
  uint32_t x, y, z, w;
  explicit XorShift128(uint32_t c) {
    x = 1812433253u * (c ^ (c >> 30)) + 1u;
    y = 1812433253u * (x ^ (x >> 30)) + 2u;
    z = 1812433253u * (y ^ (y >> 30)) + 3u;
    w = 1812433253u * (z ^ (z >> 30)) + 4u;
  }
  float Next() {
    const uint32_t t = x ^ (x << 11);
    x = y;
    y = z;
    z = w;
    // t >> 8 is arithmetic (t as a signed word): the sign bit is copied into the top eight bits.
    const uint32_t tShifted = (t >> 8) | ((t & 0x80000000u) != 0 ? 0xFF000000u : 0u);
    w = w ^ (w >> 19) ^ t ^ tShifted;
    return static_cast<float>(w & 0x7FFFFFFFu) * (1.0f / 2147483648.0f);
  }
};

void Generate(uint32_t side) {
  DiscTables& t = Tables();
  ++t.counter;
  GPUTexUtil_BuildSsaoDiscTable(side, t.counter, t.tables[side - kMinSide]);
}

uint32_t FormatOf(const CRenderTexture* texture) {
  return texture->GetTexture() != nullptr ? static_cast<uint32_t>(texture->GetTexture()->GetPixels().Format) : 0u;
}

void Extent(const CRenderTexture* t, float* u, float* v) {
  *u = static_cast<float>(t->GetViewportWidth()) * t->GetTexelWidth() + t->GetViewportOriginU();
  *v = static_cast<float>(t->GetViewportHeight()) * t->GetTexelHeight() + t->GetViewportOriginV();
}

HRESULT BindRenderTexture(CRenderTexture* destination) {
  const HRESULT bound = destination->SetRenderTarget(0, 0, true, 0);
  if (bound < 0) return bound;
  CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
  return bound;
}

}  // namespace

void GPUTexUtil_GetNormalDepthDecode(uint32_t format, float* decode2) {
  switch (format) {
    case 2:
    case 6:
    case 10:
    case 16:
    case 21:
    case 34:
    case 41:
    case 54:
      decode2[0] = 1.0f;
      decode2[1] = 0.0f;
      return;
    default:
      decode2[0] = 2.0f;
      decode2[1] = -1.0f;
      return;
  }
}

bool GPUTexUtil_BuildSsaoDiscTable(uint32_t side, uint32_t seed, float* table) {
  if (side < kMinSide || side > kMaxSide || table == nullptr) return false;
  XorShift128 generator(seed);
  const float s = static_cast<float>(side);
  for (uint32_t e = 0; e < side; ++e) {
    for (uint32_t j = 0; j < side; ++j) {
      const float u1 = generator.Next();
      const float u2 = generator.Next();
      const float r = 0.99f * std::sqrt(u1 / s + static_cast<float>(e) / s) + 0.01f;
      const float theta = (u2 / s + static_cast<float>(j) / s) * 2.0f * 3.141592f;
      float* entry = table + 4 * (e * side + j);
      entry[0] = std::cos(theta) * r;
      entry[1] = std::sin(theta) * r;
      entry[2] = 0.0f;
      entry[3] = 0.0f;
    }
  }
  return true;
}

const float* GPUTexUtil_GetSsaoDiscTable(uint32_t side) {
  if (side < kMinSide || side > kMaxSide || !Tables().generated) return nullptr;
  return Tables().tables[side - kMinSide];
}

uint32_t GPUTexUtil_GetSsaoSeedCounter() { return Tables().counter; }
void GPUTexUtil_ResetSsaoDiscTables() { Tables() = DiscTables{}; }

HRESULT CTextureUtil::DrawRectGPU_AlchemySsao(float x, float y, float width, float height, float left, float top,
                                              float right, float bottom, const float* projection16,
                                              const float* decode2, const float* depthRange2,
                                              IGPUTexture* normalDepth, uint32_t n, float p1, float p2, float p3,
                                              float p4, float p5, uint8_t renew, uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom, p1, p2, p3, p4, p5}) || !AllFinite(projection16, 16) ||
      !AllFinite(decode2, 2) || !AllFinite(depthRange2, 2) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom})) {
    return E_INVALIDARG;
  }
  if (projection16 == nullptr || decode2 == nullptr || depthRange2 == nullptr || normalDepth == nullptr) {
    return E_INVALIDARG;
  }
  // The contrast is the power of a visibility within [0, 1]: a negative one makes a visibility of 0
  // (and a small one, past any float) infinite.
  if (p4 < 0.0f) return E_INVALIDARG;
  // The pass renews the disc tables and sets the texture's sampler mode before it draws.
  if (ReadsBoundTarget(GetDevice(), {normalDepth})) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr) return E_NOTIMPL;
  uint32_t technique = 0;
  uint32_t taps = n < 1 ? 1 : n;
  for (; taps <= kTableEntries; ++taps) {
    technique = m_shaderSet.tech_AlchemySsao_T1_Sn[taps - 1];
    if (technique != 0) break;
  }
  if (technique == 0) return E_NOTIMPL;
  effect->SetTechnique(technique);
  // A found count below 9 would give a side without a table; the pack has none, but hold it anyway.
  uint32_t side = static_cast<uint32_t>(std::sqrt(static_cast<float>(taps)));
  side = side < kMinSide ? kMinSide : (side > kMaxSide ? kMaxSide : side);

  DiscTables& tables = Tables();
  if (!tables.generated) {
    for (uint32_t s = kMinSide; s <= kMaxSide; ++s) Generate(s);
  } else if (renew != 0) {
    Generate(side);
  }
  tables.generated = true;
  // N entries: a table has room for 64, zero past its side x side, so a count that is no square
  // gets centre taps rather than whatever an earlier pass left in the constants.
  effect->SetVectorArray(ParameterHandle("afUV_TexCoordOffsetP32"), tables.tables[side - kMinSide], taps);

  const float offset[4] = {decode2[0], decode2[1], depthRange2[0], depthRange2[1]};
  effect->SetVectorArray(ParameterHandle("afRGBA_Offset"), offset, 1);
  const float scalers[8] = {p1, p4, p5, 0.0f, p1 * p2 / static_cast<float>(taps), p3, 0.0f, 0.0f};
  effect->SetVectorArray(ParameterHandle("afParam_TexCoordScaler8"), scalers, 2);
  float matrices[32];
  std::memcpy(matrices, projection16, 16 * sizeof(float));
  GPUMath_MatrixInverse(matrices + 16, projection16);
  effect->SetMatrixArray(ParameterHandle("am44_TransformMatrix"), matrices, 2);

  normalDepth->SetSamplerStateMode(kModeBilinearClamp);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], normalDepth);
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

HRESULT CTextureUtil::AlchemySsaoLevel(CRenderTexture* source, CRenderTexture* destination, const float* projection16,
                                       float nearZ, float farZ, uint32_t n, float p1, float p2, float p3, float p4,
                                       float p5, uint8_t renew, uint8_t reset) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (source == nullptr || destination == nullptr || projection16 == nullptr) return E_INVALIDARG;
  // The pass would read what it draws; refused before the destination is bound.
  if (source->GetTexture() == nullptr || SameTexture(source->GetTexture(), destination->GetTexture())) {
    return E_INVALIDARG;
  }
  if (reset != 0) ResetDeviceStates();
  float decode[2];
  GPUTexUtil_GetNormalDepthDecode(FormatOf(source), decode);
  const float range[2] = {farZ - nearZ, nearZ};
  BindingKeeper keeper(GetDevice());
  const HRESULT bound = destination->SetRenderTarget(0, 0, true, 0);
  if (bound < 0) return keeper.Settle(bound);
  CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
  const float u =
      static_cast<float>(source->GetViewportWidth()) * source->GetTexelWidth() + source->GetViewportOriginU();
  const float v =
      static_cast<float>(source->GetViewportHeight()) * source->GetTexelHeight() + source->GetViewportOriginV();
  const HRESULT drawn = DrawRectGPU_AlchemySsao(
      0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
      static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, u, v, projection16, decode, range,
      source->GetTexture(), n, p1, p2, p3, p4, p5, renew, 0);
  return keeper.Settle(drawn);
}

HRESULT CTextureUtil::DrawRectGPU_CrossBilateralForSsao(
    float x, float y, float width, float height, float left, float top, float right, float bottom, float left2,
    float top2, float right2, float bottom2, float nearZ, float farZ, const float* direction2, float sigma1,
    float sigma2, float sigma3, IGPUTexture* t0, IGPUTexture* t1, IGPUTexture* t2, IGPUTexture* t3, int32_t n,
    uint8_t multiChannel, const float* a3, int32_t blendMode, int32_t channel, const float* b3, const float* c3,
    uint32_t flags) {
  if (!AllFinite({x, y, width, height, left, top, right, bottom, left2, top2, right2, bottom2, nearZ, farZ, sigma1,
                  sigma2, sigma3}) ||
      !AllFinite(direction2, 2) || !AllFinite(a3, 3) || !AllFinite(b3, 3) || !AllFinite(c3, 3) ||
      !Placeable(GetDevice(), x, y, width, height, {left, top, right, bottom, left2, top2, right2, bottom2})) {
    return E_INVALIDARG;
  }
  // The channel picks one of six tables; anything else would read past them.
  if (channel < 0 || channel > 5) return E_INVALIDARG;
  if (t0 == nullptr || t1 == nullptr || direction2 == nullptr || a3 == nullptr || b3 == nullptr || c3 == nullptr) {
    return E_INVALIDARG;
  }
  // The multi-channel forms read the colour image from sampler 2 and the per-channel ones the
  // fourth input from sampler 3. An element left unset keeps whatever an earlier draw bound there,
  // so a missing one is refused rather than read.
  if ((multiChannel != 0 && t2 == nullptr) || (channel != 0 && t3 == nullptr)) return E_INVALIDARG;
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  IGPUDevice* device = GetDevice();
  if (effect == nullptr || device == nullptr) return E_NOTIMPL;
  int32_t taps = n;
  if (taps <= 0) taps = SaturatingCast<int32_t>(sigma1 + 0.9999f);
  taps = taps < 4 ? 4 : (taps > 8 ? 8 : taps);
  const uint32_t* table = m_shaderSet.tech_CrossBilateralForSsao_Sn;
  if (multiChannel != 0) {
    const uint32_t* tables[6] = {m_shaderSet.tech_CrossBilateralForSsao_MC_Sn,   m_shaderSet.tech_CrossBilateralForSsao_MC_R_Sn,
                                 m_shaderSet.tech_CrossBilateralForSsao_MC_G_Sn, m_shaderSet.tech_CrossBilateralForSsao_MC_B_Sn,
                                 m_shaderSet.tech_CrossBilateralForSsao_MC_A_Sn, m_shaderSet.tech_CrossBilateralForSsao_MC_RGB_Sn};
    table = tables[channel];
  }
  const uint32_t technique = table[taps - 1];
  if (technique == 0) return E_NOTIMPL;
  effect->SetTechnique(technique);
  float decode[2];
  GPUTexUtil_GetNormalDepthDecode(static_cast<uint32_t>(t1->GetPixels().Format), decode);
  const float offset[4] = {decode[0], decode[1], farZ - nearZ, nearZ};
  effect->SetVectorArray(ParameterHandle("afRGBA_Offset"), offset, 1);
  const float direction[4] = {direction2[0], direction2[1], 0.0f, 0.0f};
  effect->SetVectorArray(ParameterHandle("afUV_TexCoordOffsetP32"), direction, 1);
  const auto g = [](float sigma) { return -1.0f / (2.0f * sigma * sigma); };
  const float scalers[4] = {g(sigma1), g(sigma2), g(sigma3), 0.0f};
  effect->SetVectorArray(ParameterHandle("afParam_TexCoordScaler8"), scalers, 1);
  const float modulate[12] = {a3[0], a3[1], a3[2], 0.0f, b3[0], b3[1], b3[2], 0.0f, c3[0], c3[1], c3[2], 0.0f};
  effect->SetVectorArray(ParameterHandle("afRGBA_Modulate"), modulate, 3);
  IGPUTexture* bound[4] = {t0, t1, t2, t3};
  for (uint32_t k = 0; k < 4; ++k) {
    // Bound also when null: a null input reads nothing, never what an earlier pass left bound.
    effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[k], bound[k]);
  }
  // Same size as the target: point reads hit texel centres; otherwise bilinear does the scaling.
  int32_t saved[3] = {};
  for (uint32_t k = 0; k < 3; ++k) {
    if (bound[k] == nullptr) continue;
    saved[k] = bound[k]->GetSamplerStateMode();
    const GPUResourceDesc& desc = bound[k]->GetDesc();
    const bool sameSize = static_cast<float>(desc.LevelWidth) == width && static_cast<float>(desc.LevelHeight) == height;
    bound[k]->SetSamplerStateMode(sameSize ? kModePointMirror : kModeBilinearMirror);
  }
  const int32_t savedBlend = device->GetRenderStateMode_Blend();
  device->SetRenderStateMode_Blend(blendMode);
  const HRESULT drawn =
      multiChannel != 0
          ? DrawRect2D_Tex2D2(x, y, width, height, left, top, right, bottom, left2, top2, right2, bottom2, flags)
          : DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
  device->SetRenderStateMode_Blend(savedBlend);
  ReleasePassTextures(1, 3);
  // Backwards, so that a texture bound twice (the guide as its own image) gets its first saved
  // mode back, not the one this pass set.
  for (uint32_t k = 3; k-- > 0;) {
    if (bound[k] != nullptr) bound[k]->SetSamplerStateMode(saved[k]);
  }
  return drawn;
}

HRESULT CTextureUtil::CrossBilateralForSsao(CRenderTexture* source, CRenderTexture* guide, CRenderTexture* destination,
                                            IGPUSurface* destinationSurface, float nearZ, float farZ,
                                            uint8_t horizontal, int32_t n, int32_t blendMode, CRenderTexture* colour,
                                            float sigma1, float sigma2, float sigma3, const float* a3,
                                            int32_t channel, CRenderTexture* fourth, const float* b3,
                                            const float* c3, uint8_t reset) {
  if ((destination == nullptr) == (destinationSurface == nullptr)) return E_INVALIDARG;
  if (source == nullptr || guide == nullptr) return E_INVALIDARG;
  // As the chain: a per-channel form needs its fourth input, and a colour image must hold a texture;
  // refused before the target is bound.
  if (colour != nullptr && colour->GetTexture() == nullptr) return E_INVALIDARG;
  if (channel != 0 && (fourth == nullptr || fourth->GetTexture() == nullptr)) return E_INVALIDARG;
  // No input may be the destination: the pass would read what it draws.
  IGPUTexture* const inputs[4] = {source->GetTexture(), guide->GetTexture(),
                                  colour != nullptr ? colour->GetTexture() : nullptr,
                                  fourth != nullptr ? fourth->GetTexture() : nullptr};
  for (IGPUTexture* input : inputs) {
    if (destination != nullptr && SameTexture(input, destination->GetTexture())) return E_INVALIDARG;
  }
  if (ReadsSurface(destinationSurface, {inputs[0], inputs[1], inputs[2], inputs[3]})) return E_INVALIDARG;
  IGPUDevice* device = GetDevice();
  if (device == nullptr) return E_FAIL;
  if (reset != 0) ResetDeviceStates();
  const float direction[2] = {horizontal != 0 ? guide->GetTexelWidth() : 0.0f,
                              horizontal != 0 ? 0.0f : guide->GetTexelHeight()};
  float width, height;
  if (destinationSurface != nullptr) {
    width = static_cast<float>(destinationSurface->GetDesc().LevelWidth);
    height = static_cast<float>(destinationSurface->GetDesc().LevelHeight);
  } else {
    width = static_cast<float>(destination->GetViewportWidth());
    height = static_cast<float>(destination->GetViewportHeight());
  }
  float u, v, u2 = 0.0f, v2 = 0.0f;
  Extent(source, &u, &v);
  if (colour != nullptr) Extent(colour, &u2, &v2);
  BindingKeeper keeper(device);
  HRESULT bound;
  if (destinationSurface != nullptr) {
    device->SetDepthStencilSurface(nullptr);
    bound = device->SetRenderTarget(0, destinationSurface);
  } else {
    bound = BindRenderTexture(destination);
  }
  if (bound < 0) return keeper.Settle(bound);
  const HRESULT drawn = DrawRectGPU_CrossBilateralForSsao(
      0.0f, 0.0f, width, height, 0.0f, 0.0f, u, v, 0.0f, 0.0f, u2, v2, nearZ, farZ, direction, sigma1, sigma2, sigma3,
      source->GetTexture(), guide->GetTexture(), colour != nullptr ? colour->GetTexture() : nullptr,
      fourth != nullptr ? fourth->GetTexture() : nullptr, n, colour != nullptr ? 1 : 0, a3, blendMode, channel, b3,
      c3, 0);
  return keeper.Settle(drawn);
}

HRESULT CTextureUtil::AlchemySsao(CRenderTexture* n0, CRenderTexture* n1, CRenderTexture* n2,
                                  CRenderTexture* occlusion, CRenderTexture* horizontal, CRenderTexture* vertical,
                                  CRenderTexture* upsampled, CRenderTexture* finalTexture, IGPUSurface* finalSurface,
                                  const float* projection16, float nearZ, float farZ, uint32_t taps, float p1,
                                  float p2, float p3, float p4, float p5, uint8_t renew, int32_t blendMode,
                                  CRenderTexture* colour, int32_t bilateralTaps, float sigma1, float sigma2,
                                  float sigma3, const float* a3, int32_t channel, CRenderTexture* fourth,
                                  const float* b3, const float* c3, uint8_t reset) {
  if ((finalTexture == nullptr) == (finalSurface == nullptr)) return E_INVALIDARG;
  if ((channel != 0) != (fourth != nullptr)) return E_INVALIDARG;
  // Checked up front so that a missing image cannot leave the chain half drawn.
  if (n0 == nullptr || n1 == nullptr || n2 == nullptr || occlusion == nullptr || horizontal == nullptr ||
      upsampled == nullptr || projection16 == nullptr || a3 == nullptr || b3 == nullptr || c3 == nullptr ||
      channel < 0 || channel > 5) {
    return E_INVALIDARG;
  }
  if (GetDevice() == nullptr) return E_FAIL;
  // What a pass would refuse half way through the chain, with the earlier passes drawn, is refused
  // here: values without a finite picture and a contrast below zero.
  if (!AllFinite({nearZ, farZ, p1, p2, p3, p4, p5, sigma1, sigma2, sigma3}) || !AllFinite(projection16, 16) ||
      !AllFinite(a3, 3) || !AllFinite(b3, 3) || !AllFinite(c3, 3) || p4 < 0.0f) {
    return E_INVALIDARG;
  }
  // Every image must hold a texture, and each one the chain writes must be no other image (nor the
  // final surface): a pass would read what it or an earlier pass overwrote. Vt made O is the chain
  // without Vt.
  CRenderTexture* const images[10] = {n0,         n1,
                                      n2,         occlusion,
                                      horizontal, vertical == occlusion ? nullptr : vertical,
                                      upsampled,  finalTexture,
                                      colour,     fourth};
  constexpr bool kWritten[10] = {false, true, true, true, true, true, true, true, false, false};
  for (uint32_t i = 0; i < 10; ++i) {
    if (images[i] == nullptr) continue;
    const IGPUTexture* texture = images[i]->GetTexture();
    if (texture == nullptr) return E_INVALIDARG;
    if (finalSurface != nullptr && texture->GetD3DResource() == finalSurface->GetD3DResource()) {
      return E_INVALIDARG;
    }
    for (uint32_t j = 0; j < 10; ++j) {
      if (j != i && (kWritten[i] || kWritten[j]) && images[j] != nullptr &&
          SameTexture(texture, images[j]->GetTexture())) {
        return E_INVALIDARG;
      }
    }
  }
  if (reset != 0) ResetDeviceStates();
  // A pass that still fails (a missing program) leaves the binding as the caller had it.
  BindingKeeper keeper(GetDevice());

  HRESULT result = Resample(n0, n1, 0, kWhite);
  if (result >= 0) result = Resample(n1, n2, 0, kWhite);
  if (result < 0) return keeper.Settle(result);
  const uint32_t held = taps < 9 ? 9 : (taps > 64 ? 64 : taps);
  result = AlchemySsaoLevel(n2, occlusion, projection16, nearZ, farZ, held, p1, p2, p3, p4, p5, renew, 0);
  if (result < 0) return keeper.Settle(result);

  const float zero[3] = {0.0f, 0.0f, 0.0f};
  const float one[3] = {1.0f, 1.0f, 1.0f};
  // One separable pass of the occlusion chain into `target`, read from `image` with `guide`.
  const auto pass = [&](CRenderTexture* target, CRenderTexture* image, CRenderTexture* guide, bool across,
                        float sigma) -> HRESULT {
    const HRESULT bound = target->SetRenderTarget(0, 0, true, 0);
    if (bound < 0) return bound;
    const HRESULT unbound = CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
    if (unbound < 0) return unbound;
    float u, v;
    Extent(image, &u, &v);
    const float direction[2] = {across ? guide->GetTexelWidth() : 0.0f, across ? 0.0f : guide->GetTexelHeight()};
    return DrawRectGPU_CrossBilateralForSsao(
        0.0f, 0.0f, static_cast<float>(target->GetViewportWidth()), static_cast<float>(target->GetViewportHeight()),
        0.0f, 0.0f, u, v, 0.0f, 0.0f, 0.0f, 0.0f, nearZ, farZ, direction, sigma, sigma2, sigma3, image->GetTexture(),
        guide->GetTexture(), nullptr, nullptr, bilateralTaps, 0, zero, 0, 0, one, zero, 0);
  };
  CRenderTexture* blurred = vertical != nullptr ? vertical : occlusion;
  result = pass(horizontal, occlusion, n2, true, sigma1);
  if (result >= 0) result = pass(blurred, horizontal, n2, false, sigma1);
  // The upsampling reads the vertical pass's result wherever it went.
  if (result >= 0) result = pass(upsampled, blurred, n1, true, sigma1 * 0.5f);
  if (result < 0) return keeper.Settle(result);

  if (finalSurface != nullptr) CRenderTexture::ResolveCurrentRenderTargets(1);
  result = CrossBilateralForSsao(upsampled, n0, finalTexture, finalSurface, nearZ, farZ, 0, bilateralTaps, blendMode,
                                 colour, sigma1 * 0.5f, sigma2, sigma3, a3, channel, fourth, b3, c3, 0);
  return keeper.Settle(result);
}

}  // namespace PPFX
