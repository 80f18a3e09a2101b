// The image-based bokeh blur: one full-screen pass that gathers a hexagonal ring pattern of taps,
// shaped by a bokeh image, around every pixel. It is the filter of the scatter shape's high-quality
// levels and the composite's scatter pre-pass. docs/dof-bokeh-blur-programs.md says what the
// kernels make of every uploaded value.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "GPUDepthOfField.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceTexture.h"
#include "GPUMathKernels.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "GPUTextureUtilArguments.h"
#include "ppfxLog.h"
#include "ppfxCheckedConversion.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUDepthOfField.cpp"

namespace PPFX {

namespace {

constexpr int32_t kMaxRings = 5;
constexpr uint32_t kMaxTaps = 3 * kMaxRings * (kMaxRings + 1) + 1;
constexpr int32_t kSamplerBilinearMirror = 8;
constexpr int32_t kFilterPoint = 1;

// Words 1 to 4 of the Mersenne Twister state seeded with 1: a fixed, well-mixed start.
uint32_t g_auiBokehJitterState[4] = {0x6C078966u, 0xDD5254A5u, 0xB9523B81u, 0x03DF95B3u};

// Restores a texture's whole sampler mode at the end of a scope.
class SavedSamplerMode {
 public:
  explicit SavedSamplerMode(CRenderTexture* t) : m_pTexture(t != nullptr ? t->GetTexture() : nullptr) {
    if (m_pTexture != nullptr) m_iSaved = m_pTexture->GetSamplerStateMode();
  }
  ~SavedSamplerMode() {
    if (m_pTexture != nullptr) m_pTexture->SetSamplerStateMode(m_iSaved);
  }
  SavedSamplerMode(const SavedSamplerMode&) = delete;
  SavedSamplerMode& operator=(const SavedSamplerMode&) = delete;
  IGPUTexture* Texture() const { return m_pTexture; }

 private:
  IGPUTexture* m_pTexture;
  int32_t m_iSaved = 0;
};

}  // namespace

void CDepthOfField::GetBokehJitterState(uint32_t* state4) {
  if (state4 != nullptr) std::memcpy(state4, g_auiBokehJitterState, sizeof(g_auiBokehJitterState));
}

void CDepthOfField::AdvanceBokehJitter(uint32_t* s, float* u, float* v) {
  if (s == nullptr) return;
  // The shifts by 8 sign-extend, as on 32-bit signed words; the shifts by 19 do not.
  auto sar8 = [](uint32_t x) { return static_cast<uint32_t>(static_cast<int32_t>(x) >> 8); };
  const uint32_t t1 = s[0] ^ (s[0] << 11);
  const uint32_t y1 = s[3] ^ (s[3] >> 19) ^ t1 ^ sar8(t1);
  const uint32_t t2 = s[1] ^ (s[1] << 11);
  const uint32_t y2 = y1 ^ (y1 >> 19) ^ t2 ^ sar8(t2);
  s[0] = s[2];
  s[1] = s[3];
  s[2] = y1;
  s[3] = y2;
  constexpr float kScale = 1.0f / 2147483648.0f;
  if (u != nullptr) *u = static_cast<float>(y1 & 0x7FFFFFFFu) * kScale;
  if (v != nullptr) *v = static_cast<float>(y2 & 0x7FFFFFFFu) * kScale;
}

uint32_t CDepthOfField::BuildBokehBlurTaps(int32_t rings, float* taps4) const {
  static_assert(kBokehTapMaxRings == kMaxRings && kBokehTapMaxTaps == kMaxTaps);
  if (rings < 1 || rings > kMaxRings) return 0;
  const uint32_t n = GPUMath_BuildHexRingSamplePattern(static_cast<UINT>(rings), nullptr, 0.0f);
  if (taps4 == nullptr) return n;

  float a = m_dofParam.m_fAspectRatio;
  if (m_dofParam.m_bScatterOption == 0 && m_dofParam.m_fAspectScale != 1.0f && m_dofParam.m_uiBaseHeight != 0) {
    a = static_cast<float>(m_dofParam.m_uiBaseWidth) / static_cast<float>(m_dofParam.m_uiBaseHeight);
  }
  if (!(a > 0.0f)) a = 1.0f;
  const bool shaped = m_bBokehParametersEnabled != 0;
  float h = 1.0f;
  const POLYGONAPERTURE_PARAM* polygon = nullptr;
  if (shaped) {
    const int32_t level = SaturatingCast<int32_t>((1.0f - GetScatterLutPosition()) *
                                               static_cast<float>(m_nScatterLutLevels) * 0.9999f);
    if (m_iScatterLutShape >= 0 && m_iScatterLutShape < kScatterLutShapes && level >= 0 && level < 4) {
      // Without a lookup chain (the gather method builds none) the inradius is unknown: the taps
      // keep the full radius rather than collapsing onto the centre.
      const float inradius = m_aafScatterBokehLutInradius[m_iScatterLutShape][level];
      if (inradius > 0.0f) h = inradius;
      // A record the lookup chain has not filled has no blades and shapes nothing.
      const POLYGONAPERTURE_PARAM& record = m_aScatterBokehPolygon[m_iScatterLutShape][level];
      if (record.nBlades >= 3) polygon = &record;
    }
  }
  // The lowest float is the "unset" rotation of the other shapes; it means no turn here.
  const float rotation = m_fApertureRotation == -FLT_MAX ? 0.0f : m_fApertureRotation;

  // Everything the table below is made from.
  uint32_t key[kBokehTapKeyWords] = {};
  static_assert(sizeof(POLYGONAPERTURE_PARAM) == 6 * sizeof(uint32_t), "the key holds the record's six words");
  std::memcpy(&key[0], &a, sizeof(float));
  key[1] = shaped ? 1u : 0u;
  std::memcpy(&key[2], &h, sizeof(float));
  std::memcpy(&key[3], &rotation, sizeof(float));
  key[4] = polygon != nullptr ? 1u : 0u;
  if (polygon != nullptr) std::memcpy(&key[5], polygon, sizeof(POLYGONAPERTURE_PARAM));
  BokehTapTable& table = m_aBokehTapTable[rings - 1];
  if (table.m_bValid != 0 && std::memcmp(table.m_auiKey, key, sizeof(key)) == 0) {
    std::memcpy(taps4, table.m_afTaps, sizeof(float) * 4 * n);
    return n;
  }

  float pattern[2 * kMaxTaps];
  GPUMath_BuildHexRingSamplePattern(static_cast<UINT>(rings), pattern,
                                    static_cast<float>(rings) / static_cast<float>(rings + 1));
  const float sx = h / a, sy = h;
  const float c = std::cos(rotation), s = std::sin(rotation);
  auto transform = [&](float x, float y, float* out2) {
    out2[0] = (c * x - s * y) * sx;
    out2[1] = (s * x + c * y) * sy;
  };

  for (uint32_t i = 0; i < n; ++i) {
    const float x = pattern[2 * i], y = pattern[2 * i + 1];
    float* t = taps4 + 4 * i;
    if (!shaped) {
      transform(x, y, t);
      t[2] = 0.5f - 0.5f * x;
      t[3] = 0.5f - 0.5f * y;
      continue;
    }
    const float r = std::sqrt(x * x + y * y);
    float scale = 1.0f;
    if (r > 0.0f && polygon != nullptr) {
      POLYGONAPERTURE_PARAM record = *polygon;
      const float uv[2] = {0.5f - 0.5f * x, 0.5f - 0.5f * y};
      const float texel[2] = {1.0f / 128.0f, 1.0f / 128.0f};
      float value[4];
      GPUTexUtil_FillPolygonAperture(value, uv, texel, &record);
      const float g = std::clamp(value[0], 0.0f, 1.0f);
      // A tap on the very edge of the polygon would be pushed to infinity; it stays on the edge.
      const float inside = std::max(1.0f - g, 1e-6f);
      scale = r / inside / (record.fEdgeFactor > 0.0f ? record.fEdgeFactor : 1.0f);
    }
    transform(scale * x, scale * y, t);
    t[2] = r;
    t[3] = 1.0f - r;
  }
  std::memcpy(table.m_auiKey, key, sizeof(key));
  std::memcpy(table.m_afTaps, taps4, sizeof(float) * 4 * n);
  table.m_bValid = 1;
  return n;
}

HRESULT CDepthOfField::ImageBasedBokehBlur(int32_t rings, int32_t kind, CRenderTexture* source,
                                           CRenderTexture* destination, CRenderTexture* maskSource,
                                           const float* colour4, float radius, float limit, bool background, bool,
                                           uint32_t) {
  if (m_pTextureUtil == nullptr || m_pGPUDevice == nullptr) return E_FAIL;
  if (source == nullptr || destination == nullptr || source->GetTexture() == nullptr || kind < 0 || kind > 2) {
    return E_INVALIDARG;
  }
  // The one pass reads the source and the mask while it draws the destination.
  if (source == destination || maskSource == destination || destination->GetTexture() == nullptr) return E_INVALIDARG;
  // A count past the table by more than the one ring it may fall back by has no technique.
  if (rings < 0 || rings > kMaxRings + 1) return E_INVALIDARG;
  // Radius and limit are distances in picture heights; the colour multiplies the gathered picture.
  if (!AllFinite({radius, limit}) || radius < 0.0f || limit < 0.0f || !AllFinite(colour4, 4) ||
      !GainDrawable({WeightGain(colour4, 1)})) {
    return E_INVALIDARG;
  }
  CTextureUtil* util = m_pTextureUtil;
  IGPUEffect* effect = util->m_shaderSet.m_pEffect;
  if (effect == nullptr) return E_FAIL;

  const bool optics = TestOpticsFeatureEnabled();
  const bool shaped = m_bBokehParametersEnabled != 0;
  const float E = m_bBokehMode != 0 ? 2.0f * m_fBokehIntensity : 0.0f;
  const bool eclipse = E != 0.0f;
  uint32_t technique = SelectLevelTechnique(&util->m_shaderSet, rings, shaped, optics, background, eclipse, kind);
  if (technique == 0) {
    --rings;
    technique = SelectLevelTechnique(&util->m_shaderSet, rings, shaped, optics, background, eclipse, kind);
  }
  if (technique == 0 || rings < 1 || rings > kMaxRings) {
    // Drawing anyway would run whatever technique the effect held last.
    PPFX_ERROR("CDepthOfField::ImageBasedBokehBlur(): no bokeh-blur technique for %d rings.\n", rings);
    return E_NOTIMPL;
  }

  SavedSamplerMode sourceMode(source);
  sourceMode.Texture()->SetSamplerStateMode(kSamplerBilinearMirror);
  SavedSamplerMode maskMode(maskSource);
  if (maskMode.Texture() != nullptr) maskMode.Texture()->SetSamplerStateMode_Filter(kFilterPoint);

  HRESULT hr = destination->SetRenderTarget(0);
  if (FAILED(hr)) return hr;
  effect->SetTechnique(technique);
  effect->SetVector(util->ParameterHandle("fParam_DepthOfFieldFactorScaleOffset"), m_vDepthConvertFactor);

  const float c = 0.5f * m_fCocScaleRelative;
  float bright = 0.0f, second = 0.0f;
  GetBokehBrightness(shaped, &bright, &second);
  float d = GetScatterBokehRadiusScale(shaped, -1);
  // Without lens parameters and without a user picture the default radius scale is 0.
  if (d == 0.0f) d = 1.0f;
  const float k = shaped ? 2.0f : 1.5707964f;
  float* vectors = CTextureUtil::GetScratchVectors();
  float offsets[4][4] = {{c, 1.0f / d / k, bright, second}, {c, c, -0.002f * E, 0.002f * E}, {}, {}};
  if (m_dofParam.m_bScatterMethodMode != 0 && m_aScatterBackLayout != nullptr) {
    const float b0 = 0.5f * m_aScatterBackLayout[0].m_vRadiusRange[0];
    if (b0 > 0.0f) {
      offsets[2][2] = -2.0f / b0;
      offsets[2][3] = 3.0f;
    }
  }
  std::memcpy(vectors, offsets, sizeof(offsets));
  effect->SetVectorArray(util->ParameterHandle("afRGBA_Offset"), vectors, 4);

  float taps[4 * kMaxTaps];
  const uint32_t n = BuildBokehBlurTaps(rings, taps);
  std::memcpy(vectors, taps, sizeof(float) * 4 * n);
  effect->SetVectorArray(util->ParameterHandle("afUV_TexCoordOffsetP32"), vectors, n);

  float g0 = 0.1f, g1 = 0.2f;
  if (kind != 2) {
    const float B = m_fLevelBlurScale;
    g0 = background ? B + 0.25f : 2.0f * B + 0.5f;
    g1 = background ? 2.0f * B + 0.5f : 4.0f * B + 1.0f;
  }
  const float G = -1.0f / (g1 - g0);
  const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float* q = colour4 != nullptr ? colour4 : one;
  const float modulate[3][4] = {
      {eclipse ? limit + 0.002f * E : limit, 0.0f, 0.0f, eclipse ? std::max(radius - 0.002f * E, 0.0f) : radius},
      {G, 1.0f - G * g0, 0.0f, 0.0f},
      {q[0], q[1], q[2], q[3]}};
  std::memcpy(vectors, modulate, sizeof(modulate));
  effect->SetVectorArray(util->ParameterHandle("afRGBA_Modulate"), vectors, 3);

  const float aspect = m_dofParam.m_fAspectScale != 0.0f ? m_dofParam.m_fAspectRatio / m_dofParam.m_fAspectScale
                                                         : m_dofParam.m_fAspectRatio;
  if (optics) {
    float blurLimit = 0.0f, blur = 0.0f;
    GetOpticalBlurLimits(&blurLimit, &blur);
    const float s = m_dofParam.m_bScatterOption != 0 ? m_dofParam.m_fAspectScale : 1.0f;
    const float blurPrime = m_dofParam.m_bScatterOption != 0 && aspect != m_dofParam.m_fAspectRatio &&
                                    m_dofParam.m_fAspectScale != 0.0f
                                ? blur / m_dofParam.m_fAspectScale
                                : blur;
    util->SetVignetteSimulateParameters(0.0f, blurLimit, std::fabs(blurPrime), m_fTanHalfFieldOfView);
    const float side = blurPrime < 0.0f ? 1.0f : -1.0f;
    const float scalers[5][4] = {{s * blurLimit, blurLimit, std::fabs(blurPrime) * (shaped ? 1.05f : 1.15f), side},
                                 {1.0f, 1.0f, aspect, 1.0f},
                                 {2.0f * aspect, 2.0f, -aspect, -1.0f},
                                 {0.5f / aspect, 0.5f, 0.5f, 0.5f},
                                 {2.0f * side, 0.0f, 0.0f, 0.0f}};
    std::memcpy(vectors, scalers, sizeof(scalers));
    effect->SetVectorArray(util->ParameterHandle("afParam_TexCoordScaler8"), vectors, 5);
  }

  const uint32_t* slot = util->m_shaderSet.m_ahsamp2D_Texture;
  effect->SetTexture(slot[0], source->GetTexture());
  effect->SetTexture(slot[1], maskSource != nullptr && maskSource->GetTexture() != nullptr ? maskSource->GetTexture()
                                                                                          : source->GetTexture());
  effect->SetTexture(slot[2], m_pGPUScatterBokehMinTexture);
  const bool opticsShape = m_iScatterOpticsShape >= 0 && m_iScatterOpticsShape < kScatterOpticsShapes;
  effect->SetTexture(slot[3], opticsShape ? m_apGPUScatterBokehOpticsMinTexture[m_iScatterOpticsShape] : nullptr);

  float u = 0.0f, v = 0.0f;
  AdvanceBokehJitter(g_auiBokehJitterState, &u, &v);

  const float l0 = source->GetViewportOriginU(), t0 = source->GetViewportOriginV();
  const float r0 = static_cast<float>(source->GetViewportWidth()) * source->GetTexelWidth() + l0;
  const float b0 = static_cast<float>(source->GetViewportHeight()) * source->GetTexelHeight() + t0;
  const float ox = optics ? aspect : 0.0f, oy = optics ? 1.0f : 0.0f;
  hr = util->DrawRect2D_Tex2D3(0.0f, 0.0f, static_cast<float>(destination->GetViewportWidth()),
                               static_cast<float>(destination->GetViewportHeight()), l0, t0, r0, b0, u, v, u + 1.0f,
                               v + 1.0f, -ox, -oy, ox, oy, 0);
  // The bokeh images belong to this object and a new user picture releases them: the effect must
  // not keep them for whichever pass binds its textures next.
  effect->SetTexture(slot[2], nullptr);
  effect->SetTexture(slot[3], nullptr);
  return hr;
}

}  // namespace PPFX
