// Ambient occlusion: the stratified random disc tables and the occlusion pass with its level
// wrapper.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUTextureUtil.cpp"
#include <cmath>
#include <cstring>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceTexture.h"
#include "GPUMath.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"

namespace PPFX {

namespace {

// Six tables cover sides 3 to 8. The 64 entries equal 8 * 8, so the largest side fills its table
// and smaller sides use a prefix. The same 64 also bounds the technique search in the draw.
constexpr uint32_t kMinSide = 3, kMaxSide = 8, kTableEntries = 64;
constexpr int32_t kModeBilinearClamp = 4;

// The tables live for the process: made on the first occlusion draw, one side renewed per draw
// when asked (the pattern then changes every frame, which the temporal anti-aliasing averages).
struct DiscTables {
  // Indexed by side - kMinSide, four floats per entry. Side 3 fills the first 9 entries and leaves
  // the rest zero.
  float tables[kMaxSide - kMinSide + 1][kTableEntries * 4] = {};
  bool generated = false;
  // Generate raises the counter before using it, so the first draw seeds sides 3 to 8 with 2 to 7,
  // and no two builds in a row share a seed.
  uint32_t counter = 1;
};
DiscTables& Tables() {
  static DiscTables tables;
  return tables;
}

struct XorShift128 {
  uint32_t x, y, z, w;
  // Each word is derived from the one before it. The added 1 to 4 rule out an all-zero state, in
  // which the generator would return zero forever: if x comes out as 0, y is 2.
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
    // The low 31 bits scaled by 2^-31 give 0 to 1. The very largest values round up to exactly 1.0
    // in the float conversion.
    return static_cast<float>(w & 0x7FFFFFFFu) * (1.0f / 2147483648.0f);
  }
};

// The side must already lie in 3 to 8, because the table index is formed here before any check.
// The draw guarantees it by its loop bounds and its clamp.
void Generate(uint32_t side) {
  DiscTables& t = Tables();
  ++t.counter;
  GPUTexUtil_BuildSsaoDiscTable(side, t.counter, t.tables[side - kMinSide]);
}

uint32_t FormatOf(const CRenderTexture* texture) {
  return texture->GetTexture() != nullptr ? static_cast<uint32_t>(texture->GetTexture()->GetPixels().Format) : 0u;
}

}  // namespace

// Yields a scale and a bias for stored values. The listed formats pass through unchanged with 1
// and 0; the others map 0..1 to -1..1, so 0.25 becomes -0.5. Format 0, which FormatOf gives
// without a texture, takes the default.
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
      // Each entry gets its own ring e and sector j, jittered inside that cell. The square root
      // gives the rings equal area, so taps do not crowd the centre, and the radius stays within
      // 0.01 to 1. Side 3, ring 1, u1 = 0.5 gives sqrt(0.5) * 0.99 + 0.01 = 0.71.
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

HRESULT CTextureUtil::DrawRectGPU_AlchemySsao(float x, float y, float width, float height, float left, float top,
                                              float right, float bottom, const float* projection16,
                                              const float* decode2, const float* depthRange2,
                                              IGPUTexture* normalDepth, uint32_t n, float p1, float p2, float p3,
                                              float p4, float p5, uint8_t renew, uint32_t flags) {
  if (projection16 == nullptr || decode2 == nullptr || depthRange2 == nullptr || normalDepth == nullptr) {
    return E_INVALIDARG;
  }
  IGPUEffect* effect = m_shaderSet.m_pEffect;
  if (effect == nullptr) return E_NOTIMPL;
  uint32_t technique = 0;
  // Rounds the request up to the next tap count that has a technique, with 0 treated as 1. A
  // request above 64 never enters the loop and ends in E_NOTIMPL.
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
  // The first draw fills all sides whatever renew says; later draws rebuild just the side in use,
  // leaving the other tables as they were.
  if (!tables.generated) {
    for (uint32_t s = kMinSide; s <= kMaxSide; ++s) Generate(s);
  } else if (renew != 0) {
    Generate(side);
  }
  tables.generated = true;
  // Entries beyond side * side were never generated for this side. 12 taps give side 3, so 9
  // entries are uploaded.
  const uint32_t uploaded = taps < side * side ? taps : side * side;
  effect->SetVectorArray(GetParameterHandle("afUV_TexCoordOffsetP32"), tables.tables[side - kMinSide], uploaded);

  const float offset[4] = {decode2[0], decode2[1], depthRange2[0], depthRange2[1]};
  effect->SetVectorArray(GetParameterHandle("afRGBA_Offset"), offset, 1);
  // Two four-float registers. The strength term is divided by the tap count found above, not by
  // the requested n.
  const float scalers[8] = {p1, p4, p5, 0.0f, p1 * p2 / static_cast<float>(taps), p3, 0.0f, 0.0f};
  effect->SetVectorArray(GetParameterHandle("afParam_TexCoordScaler8"), scalers, 2);
  float matrices[32];
  std::memcpy(matrices, projection16, 16 * sizeof(float));
  GPUMath_MatrixInverse(matrices + 16, projection16);
  effect->SetMatrixArray(GetParameterHandle("am44_TransformMatrix"), matrices, 2);

  normalDepth->SetSamplerStateMode(kModeBilinearClamp);
  effect->SetTexture(m_shaderSet.m_ahsamp2D_Texture[0], normalDepth);
  return DrawRect2D_Tex2D1(x, y, width, height, left, top, right, bottom, flags);
}

HRESULT CTextureUtil::AlchemySsaoLevel(CRenderTexture* source, CRenderTexture* destination, const float* projection16,
                                       float nearZ, float farZ, uint32_t n, float p1, float p2, float p3, float p4,
                                       float p5, uint8_t renew, uint8_t reset) {
  if (GetDevice() == nullptr) return E_FAIL;
  if (source == nullptr || destination == nullptr || projection16 == nullptr) return E_INVALIDARG;
  if (reset != 0) ResetDeviceStates();
  float decode[2];
  GPUTexUtil_GetNormalDepthDecode(FormatOf(source), decode);
  // Span first, then start, the same scale-and-bias order as the decode pair.
  const float range[2] = {farZ - nearZ, nearZ};
  const HRESULT bound = destination->SetRenderTarget(0, 0, true, 0);
  if (bound < 0) return bound;
  CRenderTexture::SetDepthStencilSurface(nullptr, nullptr);
  // Right edge of the source viewport in texture coordinates: 960 pixels at a texel width of
  // 1/1920 and origin 0 give 0.5.
  const float u =
      static_cast<float>(source->GetViewportWidth()) * source->GetTexelWidth() + source->GetViewportOriginU();
  const float v =
      static_cast<float>(source->GetViewportHeight()) * source->GetTexelHeight() + source->GetViewportOriginV();
  const HRESULT drawn = DrawRectGPU_AlchemySsao(
      0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
      static_cast<float>(destination->GetViewportHeight()), 0.0f, 0.0f, u, v, projection16, decode, range,
      source->GetTexture(), n, p1, p2, p3, p4, p5, renew, 0);
  // Positive success codes collapse to 0; failures pass through.
  return drawn < 0 ? drawn : 0;
}

}  // namespace PPFX
