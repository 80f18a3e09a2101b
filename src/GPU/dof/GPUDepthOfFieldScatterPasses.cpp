// The scatter method's per-frame passes: one bokeh sprite per texel of each scatter level, drawn
// additively into the level's stacked background and foreground viewports, the dilation that
// closes the gaps between sprites, and the merge of the result into the gather levels before the
// composite (with the composite's pre-pass in front of it).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "GPUDepthOfField.h"
#include "GPUInterfaceBuffer.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderTexture.h"
#include "GPUTextureUtil.h"
#include "ppfx.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUDepthOfField.cpp"

namespace PPFX {

namespace {

constexpr float kOne[4] = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr float kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
constexpr float kVisualizeColors[8][4] = {
    {0.25f, 1.0f, 0.25f, 1.0f}, {1.0f, 0.25f, 1.0f, 1.0f}, {1.0f, 1.0f, 0.25f, 1.0f}, {0.25f, 0.25f, 1.0f, 1.0f},
    {1.0f, 0.25f, 0.25f, 1.0f}, {0.25f, 1.0f, 0.75f, 1.0f}, {0.25f, 1.0f, 0.25f, 1.0f}, {1.0f, 0.25f, 1.0f, 1.0f},
};
constexpr int32_t kFilterPoint = 1;
constexpr int32_t kAddressClamp = 1;
constexpr int32_t kSamplerTrilinearBorder = 3;
constexpr int32_t kSamplerTrilinearClamp = 7;
constexpr int32_t kSamplerBilinearMirror = 8;
constexpr int32_t kBlendAdd = 2;
constexpr int32_t kBlendNone = 0;
constexpr int32_t kWriteColour = 1;
constexpr int32_t kWriteAlpha = 2;
constexpr int32_t kWriteAll = 0;

void Extent(const CRenderTexture* t, float* r4) {
  r4[0] = t->GetViewportOriginU();
  r4[1] = t->GetViewportOriginV();
  r4[2] = static_cast<float>(t->GetViewportWidth()) * t->GetTexelWidth() + r4[0];
  r4[3] = static_cast<float>(t->GetViewportHeight()) * t->GetTexelHeight() + r4[1];
}
uint32_t Width(const CRenderTexture* t) { return t->GetDesc().Width; }
uint32_t Height(const CRenderTexture* t) { return t->GetDesc().Height; }

// A texture's whole sampler mode for the length of a scope.
class ScopedSamplerMode {
 public:
  ScopedSamplerMode(IGPUTexture* t, int32_t mode) : m_pTexture(t) {
    if (m_pTexture == nullptr) return;
    m_iSaved = m_pTexture->GetSamplerStateMode();
    m_pTexture->SetSamplerStateMode(mode);
  }
  ScopedSamplerMode(CRenderTexture* t, int32_t mode) : ScopedSamplerMode(t != nullptr ? t->GetTexture() : nullptr, mode) {}
  ~ScopedSamplerMode() {
    if (m_pTexture != nullptr) m_pTexture->SetSamplerStateMode(m_iSaved);
  }
  ScopedSamplerMode(const ScopedSamplerMode&) = delete;
  ScopedSamplerMode& operator=(const ScopedSamplerMode&) = delete;

 private:
  IGPUTexture* m_pTexture;
  int32_t m_iSaved = 0;
};

// Point filtering and clamp addressing for a scope: the sprites read their texel exactly.
class ScopedPointClamp {
 public:
  explicit ScopedPointClamp(CRenderTexture* t) : m_pTexture(t != nullptr ? t->GetTexture() : nullptr) {
    if (m_pTexture == nullptr) return;
    m_iSaved = m_pTexture->GetSamplerStateMode();
    m_pTexture->SetSamplerStateMode_Filter(kFilterPoint);
    m_pTexture->SetSamplerStateMode_Address(kAddressClamp);
  }
  ~ScopedPointClamp() {
    if (m_pTexture != nullptr) m_pTexture->SetSamplerStateMode(m_iSaved);
  }
  ScopedPointClamp(const ScopedPointClamp&) = delete;
  ScopedPointClamp& operator=(const ScopedPointClamp&) = delete;

 private:
  IGPUTexture* m_pTexture;
  int32_t m_iSaved = 0;
};

void Rotation(float angle, float* m16) {
  const float c = std::cos(angle), s = std::sin(angle);
  const float m[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(m16, m, sizeof(m));
}

// (2 sx, -2 sy, 2 ox - 1, 1 - 2 oy): a point (u, v) of a viewport, both 0..1 with v down, lands
// at clip (u x + z, v y + w) of the whole target.
void ViewportVector(const float* rect4, float* out4) {
  out4[0] = 2.0f * rect4[0];
  out4[1] = -2.0f * rect4[1];
  out4[2] = 2.0f * rect4[2] - 1.0f;
  out4[3] = 1.0f - 2.0f * rect4[3];
}

// Adds a level's scattered sprites onto a texture, stretched over it (blurred over the upper half
// of their range, so bilinear sampling carries their light at any of these sizes).
HRESULT AddSprites(CTextureUtil* util, IGPUDevice* device, CRenderTexture* onto, CRenderTexture* sprites,
                   const float* colour) {
  if (onto == nullptr || sprites == nullptr) return E_FAIL;
  HRESULT hr = onto->SetRenderTarget(0);
  if (FAILED(hr)) return hr;
  if (device != nullptr) {
    device->SetRenderStateMode_Blend(kBlendAdd);
    device->SetRenderStateMode_WriteMask(kWriteColour);
  }
  float rect[4];
  Extent(sprites, rect);
  {
    ScopedSamplerMode bilinear(sprites, kSamplerTrilinearClamp);
    hr = util->DrawRectGPU_MadT1_Sn(0.0f, 0.0f, static_cast<float>(onto->GetViewportWidth()),
                                    static_cast<float>(onto->GetViewportHeight()), rect[0], rect[1], rect[2], rect[3],
                                    1, nullptr, colour, sprites->GetTexture(), 0, 0);
  }
  if (device != nullptr) {
    device->SetRenderStateMode_Blend(kBlendNone);
    device->SetRenderStateMode_WriteMask(kWriteAll);
  }
  return hr;
}

}  // namespace

void CDepthOfField::BuildScatterPassConstants(int32_t k, ScatterPassConstants* out) const {
  std::memset(out, 0, sizeof(*out));
  if (k < 0 || k >= m_nScatterLevels || m_aScatterBackLayout == nullptr || m_aScatterFrontLayout == nullptr) return;
  const ScatterLayout& back = m_aScatterBackLayout[k];
  const ScatterLayout& front = m_aScatterFrontLayout[k];
  const bool lens = m_bBokehParametersEnabled != 0;
  const bool optics = TestOpticsFeatureEnabled();
  const bool eclipse = m_bBokehMode != 0 && 2.0f * m_fBokehIntensity != 0.0f;
  const float E = eclipse ? 2.0f * m_fBokehIntensity : 0.0f;
  const float c = 0.5f * m_fCocScaleRelative;
  const float baseW = static_cast<float>(m_dofParam.m_uiBaseWidth);
  const float baseH = static_cast<float>(m_dofParam.m_uiBaseHeight);
  const float rho = baseH > baseW && baseH > 0.0f ? baseW / baseH : 1.0f;
  const float rMin = back.m_vRadiusRange[0] * rho * 0.5f;
  const float rMax = back.m_vRadiusRange[1] * rho * 0.5f;
  float a = m_dofParam.m_fAspectRatio;
  if (m_dofParam.m_bScatterOption == 0 && m_dofParam.m_fAspectScale != 1.0f && baseH > 0.0f) a = baseW / baseH;
  float bright = 0.0f, second = 0.0f;
  GetBokehBrightness(lens, &bright, &second);
  // With the lens off and no user picture the defaults are 0; 1 stands in for them so that the
  // sprites keep their texel's light instead of dividing by zero.
  float d = lens ? GetScatterBokehRadiusScale(true, m_iScatterOpticsShape) : m_fScatterBokehRadiusScaleDefault;
  float lut = GetScatterBokehLutValue(lens);
  if (d == 0.0f) d = 1.0f;
  if (lut == 0.0f) lut = 1.0f;

  float(*V)[4] = out->V;
  ViewportVector(back.m_vViewportRect, V[0]);
  ViewportVector(back.m_vViewportRect2, V[1]);
  ViewportVector(front.m_vViewportRect, V[2]);
  ViewportVector(front.m_vViewportRect2, V[3]);
  // A pixel of radius at the base, in blur-factor units: the least spread of one depth layer.
  const float side = std::min(baseW, baseH);
  V[4][1] = c > 0.0f && side > 0.0f ? 1.0f / (c * side) : 0.0f;
  V[5][0] = c;
  V[5][2] = bright;
  V[5][3] = second;
  V[6][0] = c;
  V[6][1] = c;
  V[6][2] = -0.002f * E;
  V[6][3] = 0.002f * E;
  V[7][0] = 1.0f / d;
  V[7][1] = 1.0f / lut;
  V[8][0] = a;
  V[8][1] = 1.0f;
  V[8][2] = a != 0.0f ? 1.0f / a : 0.0f;
  V[8][3] = 1.0f;
  if (optics) {
    float limit = 0.0f, blur = 0.0f;
    GetOpticalBlurLimits(&limit, &blur);
    const float aspect2 = m_dofParam.m_fAspectScale != 0.0f ? m_dofParam.m_fAspectRatio / m_dofParam.m_fAspectScale
                                                             : m_dofParam.m_fAspectRatio;
    const float s2 = m_dofParam.m_bScatterOption != 0 ? m_dofParam.m_fAspectScale : 1.0f;
    const float blur2 = m_dofParam.m_bScatterOption != 0 && aspect2 != m_dofParam.m_fAspectRatio
                            ? blur / m_dofParam.m_fAspectScale
                            : blur;
    V[9][0] = s2 * limit;
    V[9][1] = limit;
    V[9][2] = std::fabs(blur2) * (lens ? 1.05f : 1.15f);
    V[9][3] = blur2 < 0.0f ? -1.0f : 1.0f;
    V[10][0] = 1.0f;
    V[10][1] = 1.0f;
    V[10][2] = aspect2;
    V[10][3] = 1.0f;
  }
  if (k == 0 && rMax != rMin) {
    V[11][0] = -1.0f / (rMax - rMin);
    V[11][1] = rMin / (rMax - rMin);
  }
  const CRenderTexture* target = m_apScatterMultiViewportsTexture != nullptr ? m_apScatterMultiViewportsTexture[k]
                                                                              : nullptr;
  if (target != nullptr) {
    V[12][0] = 0.5f / static_cast<float>(Width(target));
    V[12][1] = 0.5f / static_cast<float>(Height(target));
  }
  const float bw = static_cast<float>(back.m_uiWidth), bh = static_cast<float>(back.m_uiHeight);
  const float fw = static_cast<float>(front.m_uiWidth), fh = static_cast<float>(front.m_uiHeight);
  out->C[0][0] = 2.0f * bw;
  out->C[0][1] = 2.0f * bh;
  out->C[0][2] = back.m_vRadiusRange[0] * 0.5f * rho;
  if (k > 0) {
    // The finer level's source, which the floors and the factor form read texel by texel.
    out->C[1][0] = 2.0f * static_cast<float>(m_aScatterBackLayout[k - 1].m_uiWidth);
    out->C[1][1] = 2.0f * static_cast<float>(m_aScatterBackLayout[k - 1].m_uiHeight);
  }
  out->C[2][0] = 2.0f * fw;
  out->C[2][1] = 2.0f * fh;
  out->C[2][2] = front.m_vRadiusRange[0] * 0.5f * rho;
  if (eclipse) V[12][2] = 0.002f * E * 2.0f * std::max(out->C[0][0], out->C[0][1]);
  // The sprites of the last level are not handed on to a larger one: the kernel keeps those above
  // its range (the vertex program has no variant to tell it).
  V[12][3] = k == m_nScatterLevels - 1 ? 1.0f : 0.0f;
  // A finer level's mask is bound beside this level's (every level but the first).
  V[4][2] = k > 0 ? 1.0f : 0.0f;
  const float f = k == 0 ? 3.0f : 2.2f;
  V[13][0] = rMax;
  V[13][1] = 0.5f * rMax;
  V[13][2] = rMin * f;
  V[13][3] = 0.5f * rMin;
  if (bw > 0.0f && bh > 0.0f) {
    V[14][0] = 1.0f / bw;
    V[14][1] = 1.0f / bh;
    V[14][2] = -0.5f / bw;
    V[14][3] = -0.5f / bh;
  }
  // An unset rotation (the lowest float) turns nothing.
  const float angle = m_fApertureRotation == -FLT_MAX ? 0.0f : m_fApertureRotation;
  Rotation(angle, out->M[0]);
  Rotation(-angle, out->M[1]);
  std::copy(m_vDepthConvertFactor, m_vDepthConvertFactor + 4, out->depthFactor);

  if (lens) {
    const float t = (1.0f - GetScatterLutPosition()) * static_cast<float>(m_nScatterLutLevels) * 0.9999f;
    SplitScatterLutPosition(t, m_nScatterLutLevels, &out->lutLevel, &out->modulate[0]);
  }
}

void CDepthOfField::SplitScatterLutPosition(float t, int32_t levels, int32_t* level, float* blend) {
  const float whole = std::trunc(t);
  // Clamped while still a float: a position far outside [0, 1] gives a t no integer holds, and
  // converting that is undefined. A NaN takes the first level.
  const float top = static_cast<float>(std::max(levels - 1, 0));
  *level = whole >= 0.0f ? static_cast<int32_t>(std::min(whole, top)) : 0;
  *blend = t > 1.0f ? t - whole : (t < 0.0f ? t + 1.0f - whole : t);
}

HRESULT CDepthOfField::ApplyDepthOfField_Scatter2(int32_t k) {
  CRenderTexture* target = m_apScatterMultiViewportsTexture != nullptr && k >= 0 && k < m_nScatterLevels
                               ? m_apScatterMultiViewportsTexture[k]
                               : nullptr;
  return DrawScatterQuads(k, target, ScatterDraw::kSprites);
}

bool CDepthOfField::IsScatterSource(const CRenderTexture* t) const {
  if (t == nullptr || m_apScatterSourceTexture == nullptr) return false;
  for (int32_t k = 0; k <= m_nScatterLevels; ++k) {
    if (m_apScatterSourceTexture[k] == t) return true;
  }
  return false;
}

HRESULT CDepthOfField::ClearScatteredTexels(CRenderTexture* target) {
  // The sprites read the scatter sources after this: one of them cleared would lose its light.
  if (target == nullptr || IsScatterSource(target)) return E_FAIL;
  HRESULT result = S_OK;
  for (int32_t k = 0; k < m_nScatterLevels; ++k) {
    const HRESULT hr = DrawScatterQuads(k, target, ScatterDraw::kClearing);
    if (FAILED(hr)) result = hr;
  }
  return result;
}

CRenderTexture* CDepthOfField::ComposeSharpPicture(CRenderTexture* source) {
  if (m_dofParam.m_bScatterMethodMode == 0 || m_nScatterLevels <= 0 || m_pTextureUtil == nullptr ||
      source == nullptr) {
    return source;
  }
  CRenderTexture* sharp = m_pScatterSharpTexture;
  if (sharp == nullptr || sharp == source || Width(sharp) != Width(source) || Height(sharp) != Height(source) ||
      sharp->GetDesc().Format != source->GetDesc().Format) {
    return source;
  }
  if (m_pScatterSharpOf == source) return sharp;
  m_pScatterSharpOf = nullptr;
  m_pScatterFrame = source;
  HRESULT hr;
  {
    ScopedPointClamp exact(source);
    hr = m_pTextureUtil->Resample(source, sharp, 0, kOne);
  }
  if (SUCCEEDED(hr)) hr = ClearScatteredTexels(sharp);
  if (FAILED(hr)) return source;
  m_pScatterSharpOf = source;
  return sharp;
}

HRESULT CDepthOfField::DrawScatterQuads(int32_t k, CRenderTexture* target, ScatterDraw form,
                                        CRenderTexture* finerSource) {
  if (m_pTextureUtil == nullptr || m_pGPUDevice == nullptr || k < 0 || k >= m_nScatterLevels ||
      m_apScatterSourceTexture == nullptr || m_apScatterQuadVertexBuffer == nullptr ||
      m_apScatterQuadIndexBuffer == nullptr) {
    return E_FAIL;
  }
  CTextureUtil* util = m_pTextureUtil;
  IGPUEffect* effect = util->m_shaderSet.m_pEffect;
  CRenderTexture* source = m_apScatterSourceTexture[k];
  CRenderTexture* mask = m_apScatterGradiantMaskTexture != nullptr ? m_apScatterGradiantMaskTexture[k] : nullptr;
  // The finer level's mask decides for the texels whose light this level shares with that level.
  CRenderTexture* finer =
      k > 0 && m_apScatterGradiantMaskTexture != nullptr ? m_apScatterGradiantMaskTexture[k - 1] : nullptr;
  // The finer level's source: the floors of the texels the finer mask decides for, and the blur
  // factors of the factor form, come from the four texels of it each texel is the mean of.
  if (finerSource == nullptr && k > 0) finerSource = m_apScatterSourceTexture[k - 1];
  IGPUVertexBuffer* vertices = m_apScatterQuadVertexBuffer[k];
  IGPUIndexBuffer* indices = m_apScatterQuadIndexBuffer[k];
  if (effect == nullptr || target == nullptr || source == nullptr || vertices == nullptr || indices == nullptr) {
    return E_FAIL;
  }
  const bool clearing = form == ScatterDraw::kClearing;
  const bool factor = form == ScatterDraw::kFactor;
  const bool carried = form == ScatterDraw::kCarried;
  const bool kept = form == ScatterDraw::kKept;
  // The sprites read the light each texel carries, which the carried form wrote into the level's
  // back dilation texture (free until the sprites are dilated into it), in place of the source.
  CRenderTexture* carriedLight =
      m_apScatterDilationBackTexture != nullptr ? m_apScatterDilationBackTexture[k] : nullptr;
  if (form == ScatterDraw::kSprites && (carriedLight == nullptr || carriedLight == target)) return E_FAIL;
  if (carried && carriedLight != target) return E_FAIL;
  // The kept form reads the level's source while it draws onto the composited frame.
  if (form == ScatterDraw::kKept && IsScatterSource(target)) return E_FAIL;
  if (form == ScatterDraw::kSprites) source = carriedLight;
  // The factor form draws into the level's own source, which is then no input; its finer source
  // must be there to read.
  if (factor && (target != source || finerSource == nullptr)) return E_FAIL;
  ScopedPointClamp pointSource(factor ? nullptr : source);
  ScopedPointClamp pointFinerSource(finerSource);
  if (target->GetTexture() != nullptr && form == ScatterDraw::kSprites) {
    target->GetTexture()->SetSamplerStateMode_Address(kAddressClamp);
  }

  // The clearing and factor draws shape nothing: the plain form serves them whatever the lens.
  const bool sprites = form == ScatterDraw::kSprites;
  const bool lens = sprites && m_bBokehParametersEnabled != 0;
  const bool optics = sprites && TestOpticsFeatureEnabled();
  const bool eclipse = sprites && m_bBokehMode != 0 && 2.0f * m_fBokehIntensity != 0.0f;
  const bool last = k == m_nScatterLevels - 1;

  HRESULT hr = target->SetRenderTarget(0);
  if (FAILED(hr)) return hr;
  IGPUDevice* device = m_pGPUDevice;
  // The clearing and the carried form read the frame's pixels (their light and blur factors),
  // which must be there and be another texture than the target.
  const bool layered = clearing || carried || kept;
  CRenderTexture* frame = layered ? m_pScatterFrame : nullptr;
  if (layered && (frame == nullptr || frame == target || frame->GetTexture() == nullptr)) return E_FAIL;
  ScopedPointClamp pointFrame(frame);
  // Where the target has about as many pixels as the level has texels (the carried form's own
  // texture, the frame at a first level as large as it), one quad over the whole target, each of
  // whose pixels makes the choice for its texel in the pixel program, costs the device far less
  // than a quad for every texel of the level, most of which draw nothing.
  const ScatterLayout* layout = m_aScatterBackLayout != nullptr ? &m_aScatterBackLayout[k] : nullptr;
  const double levelTexels =
      layout != nullptr ? static_cast<double>(layout->m_uiWidth) * static_cast<double>(layout->m_uiHeight) : 0.0;
  const bool overTarget = (layered || factor) &&
                          static_cast<double>(Width(target)) * static_cast<double>(Height(target)) <= 2.0 * levelTexels;
  if (clearing || kept) {
    // What the sprites carry leaves the picture by an additive draw of its negative, so that the
    // clearings of two levels sharing a texel's light each take their own share; the blur factor
    // in alpha stays for the gather.
    device->SetRenderStateMode_Blend(kBlendAdd);
    device->SetRenderStateMode_WriteMask(kWriteColour);
  } else if (carried) {
    // Each texel's carried light and blur factor; the texels that carry none stay black.
    target->Clear(kZero, 0);
    device->SetRenderStateMode_Blend(kBlendNone);
    device->SetRenderStateMode_WriteMask(kWriteAll);
  } else if (factor) {
    // The blur factor alone: the colour stays the footprint's mean.
    device->SetRenderStateMode_Blend(kBlendNone);
    device->SetRenderStateMode_WriteMask(kWriteAlpha);
  } else {
    target->Clear(kZero, 0);
    device->SetRenderStateMode_Blend(kBlendAdd);
  }

  TEXSHADERSET& set = util->m_shaderSet;
  const uint32_t technique =
      SelectScatterTechnique(set.tech_ScatterCocLevel, set.tech_ScatterCocLevelClamp, set.tech_ScatterCocLevel_Lerp,
                             set.tech_ScatterCocLevelClamp_Lerp, lens, optics, eclipse, last, true);
  effect->SetTechnique(technique);

  ScatterPassConstants constants;
  BuildScatterPassConstants(k, &constants);
  if (finerSource != nullptr) {
    constants.C[1][0] = 2.0f * static_cast<float>(Width(finerSource));
    constants.C[1][1] = 2.0f * static_cast<float>(Height(finerSource));
  }
  if (!sprites) {
    // Both sides land on the whole target, texel for texel.
    const float whole[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    ViewportVector(whole, constants.V[0]);
    ViewportVector(whole, constants.V[2]);
    constants.V[4][0] = clearing ? 1.0f : (factor ? 2.0f : (kept ? 4.0f : 3.0f));
  }
  if (overTarget) {
    // The pixel program finds each pixel's texel from the target's size, half a pixel of it here.
    constants.V[4][3] = 1.0f;
    constants.V[12][0] = 0.5f / static_cast<float>(Width(target));
    constants.V[12][1] = 0.5f / static_cast<float>(Height(target));
  }
  if (frame != nullptr) {
    // The frame's pixels each target pixel holds, across and down, and the frame's size.
    const float fw = static_cast<float>(Width(frame)), fh = static_cast<float>(Height(frame));
    constants.V[14][0] = fw / static_cast<float>(Width(target));
    constants.V[14][1] = fh / static_cast<float>(Height(target));
    constants.V[14][2] = fw;
    constants.V[14][3] = fh;
  }
  effect->SetVectorArray(util->ParameterHandle("fParam_DepthOfFieldFactorScaleOffset"), constants.depthFactor, 1);
  if (optics) {
    float limit = 0.0f, blur = 0.0f;
    GetOpticalBlurLimits(&limit, &blur);
    const float aspect2 = m_dofParam.m_fAspectScale != 0.0f ? m_dofParam.m_fAspectRatio / m_dofParam.m_fAspectScale
                                                             : m_dofParam.m_fAspectRatio;
    const float blur2 = m_dofParam.m_bScatterOption != 0 && aspect2 != m_dofParam.m_fAspectRatio
                            ? blur / m_dofParam.m_fAspectScale
                            : blur;
    util->SetVignetteSimulateParameters(0.0f, limit, std::fabs(blur2), m_fTanHalfFieldOfView);
  }
  effect->SetVectorArray(util->ParameterHandle("afUV_TexCoordOffsetV16"), &constants.V[0][0], 15);
  effect->SetVectorArray(util->ParameterHandle("afParam_TexCoordScaler8"), &constants.C[0][0], 5);
  effect->SetMatrixArray(util->ParameterHandle("am44_TransformMatrix"), &constants.M[0][0], 2);

  effect->SetTexture(set.m_ahsamp2D_VertexTexture[0], factor ? nullptr : source->GetTexture());
  effect->SetTexture(set.m_ahsamp2D_VertexTexture[1], finer != nullptr && !factor ? finer->GetTexture() : nullptr);
  effect->SetTexture(set.m_ahsamp2D_VertexTexture[2], mask != nullptr && !factor ? mask->GetTexture() : nullptr);
  effect->SetTexture(set.m_ahsamp2D_VertexTexture[3], finerSource != nullptr ? finerSource->GetTexture() : nullptr);
  IGPUTexture* shape = nullptr;
  IGPUTexture* lookup = nullptr;
  if (lens) {
    if (m_iScatterOpticsShape >= 0 && m_iScatterOpticsShape < kScatterOpticsShapes) {
      shape = m_apGPUScatterBokehOpticsTexture[m_iScatterOpticsShape];
    }
    if (m_iScatterLutShape >= 0 && m_iScatterLutShape < kScatterLutShapes) {
      lookup = m_aapGPUScatterBokehLutTexture[m_iScatterLutShape][constants.lutLevel];
    }
    if (shape != nullptr) shape->SetSamplerStateMode(kSamplerTrilinearClamp);
    if (lookup != nullptr) lookup->SetSamplerStateMode(kSamplerTrilinearClamp);
  } else {
    shape = m_pGPUScatterBokehTexture;
    if (shape != nullptr) shape->SetSamplerStateMode(kSamplerTrilinearBorder);
  }
  IGPUTexture* ring = nullptr;
  if (optics) {
    ring = m_pGPUScatterEclipseTexture;
    if (!lens) lookup = ring;
    if (ring != nullptr) ring->SetSamplerStateMode(kSamplerTrilinearBorder);
  }
  // A missing picture is bound as empty; the pass still draws. The clearing and the carried form
  // read the frame there.
  if (layered) shape = frame->GetTexture();
  effect->SetTexture(set.m_ahsamp2D_Texture[0], shape);
  effect->SetTexture(set.m_ahsamp2D_Texture[1], lookup);
  effect->SetTexture(set.m_ahsamp2D_Texture[2], ring);
  // The whole-target forms choose their texels in the pixel program: it reads what the vertices
  // would, past its own textures.
  if (overTarget) {
    // The factor form draws into the level's source and reads only the finer one.
    effect->SetTexture(set.m_ahsamp2D_Texture[4], !factor ? source->GetTexture() : nullptr);
    effect->SetTexture(set.m_ahsamp2D_Texture[5], finer != nullptr && !factor ? finer->GetTexture() : nullptr);
    effect->SetTexture(set.m_ahsamp2D_Texture[6], mask != nullptr && !factor ? mask->GetTexture() : nullptr);
    effect->SetTexture(set.m_ahsamp2D_Texture[7], finerSource != nullptr ? finerSource->GetTexture() : nullptr);
  }
  if (lens) effect->SetVectorArray(util->ParameterHandle("afRGBA_Modulate"), constants.modulate, 1);

  device->ApplyRenderStateMode(-1, 1);
  uint32_t passes = 0;
  hr = effect->Begin(&passes, 0);
  if (SUCCEEDED(hr)) {
    HRESULT drawn = effect->BeginPass(0);
    if (SUCCEEDED(drawn)) {
      set.CreateInputAttribute_PointR16G16();
      drawn = effect->ApplyVertexInput(set.m_apInputAttribute[7], vertices, 0, 0, 0, 1);
      if (SUCCEEDED(drawn)) drawn = device->SetIndexBuffer(indices, 0);
      if (SUCCEEDED(drawn)) {
        // Over the whole target one quad (the first texel's) spans it.
        const uint32_t count =
            overTarget ? std::min<uint32_t>(6, m_anScatterQuadIndices[k]) : m_anScatterQuadIndices[k];
        drawn = device->DrawIndices(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, count, 0);
      }
      effect->EndPass();
    }
    hr = effect->End();
    if (FAILED(drawn)) hr = drawn;
  }
  device->SetRenderStateMode_Blend(kBlendNone);
  if (!sprites) device->SetRenderStateMode_WriteMask(kWriteAll);
  // The vertex textures are let go: the next pass may draw into one of them.
  for (uint32_t slot = 0; slot < 4; ++slot) effect->SetTexture(set.m_ahsamp2D_VertexTexture[slot], nullptr);
  if (layered) effect->SetTexture(set.m_ahsamp2D_Texture[0], nullptr);
  for (uint32_t slot = 4; slot < 8 && overTarget; ++slot) effect->SetTexture(set.m_ahsamp2D_Texture[slot], nullptr);
  return hr;
}

HRESULT CDepthOfField::ApplyDepthOfField_ScatterDilation(int32_t k) {
  if (m_pTextureUtil == nullptr || k < 0 || k >= m_nScatterLevels || m_apScatterMultiViewportsTexture == nullptr ||
      m_apScatterDilationBackTexture == nullptr || m_apScatterDilationFrontTexture == nullptr ||
      m_aScatterBackLayout == nullptr || m_aScatterFrontLayout == nullptr) {
    return E_FAIL;
  }
  const float offset[2] = {0.0f, 0.0f};
  m_pTextureUtil->DilateScatteredColor(m_apScatterMultiViewportsTexture[k], m_apScatterDilationBackTexture[k], offset,
                                       m_aScatterBackLayout[k].m_vViewportRect);
  return m_pTextureUtil->DilateScatteredColor(m_apScatterMultiViewportsTexture[k], m_apScatterDilationFrontTexture[k],
                                              offset, m_aScatterFrontLayout[k].m_vViewportRect);
}

HRESULT CDepthOfField::ApplyDepthOfField_ScatterLevel(int32_t k) {
  const HRESULT drawn = ApplyDepthOfField_Scatter2(k);
  const HRESULT dilated = ApplyDepthOfField_ScatterDilation(k);
  return FAILED(dilated) ? dilated : drawn;
}

HRESULT CDepthOfField::ApplyDepthOfField_Composite_Scatter() {
  if (m_dofParam.m_bScatterMethodMode == 0 || m_pTextureUtil == nullptr || m_pDOFLevelParam == nullptr ||
      m_nScatterLevels <= 0) {
    return S_OK;
  }
  CTextureUtil* util = m_pTextureUtil;
  IGPUDevice* device = m_pGPUDevice;
  // Behind the focus every level of the background chain gets every scatter level's sprites: the
  // composite blends those levels by weights that add up to 1 wherever the background is blurred,
  // so a sprite's light reaches the frame once, and fades out only over the pixels in focus, which
  // hide what lies behind them. The gather's picture has no light of the texels the sprites carry
  // (ClearScatteredTexels), so nothing of it is counted twice.
  const int32_t back = std::min({m_nBackLevels, m_nDOFLevelParams, 7});
  for (int32_t i = 0; i < back; ++i) {
    DOF_LEVELPARAM& L = m_pDOFLevelParam[i];
    CRenderTexture* result = L.m_pResultMaskedBackground;
    CRenderTexture* merged = L.m_pResultMergedScatterBackground;
    if (result == nullptr) continue;
    CRenderTexture* onto = result;
    if (merged != nullptr && merged != result) {
      ScopedSamplerMode bilinear(result, kSamplerBilinearMirror);
      util->Resample(result, merged, 0, kOne);
      onto = merged;
    }
    const float* colour = m_bApertureFilterLevelVisualize != 0 ? kVisualizeColors[i & 7] : kOne;
    for (int32_t s = 0; s < m_nScatterLevels; ++s) {
      AddSprites(util, device, onto, m_apScatterDilationBackTexture[s], colour);
    }
  }

  // In front of the focus the sprites go onto the composited frame instead
  // (ApplyDepthOfField_CompositeFrontSprites): the front layer is laid over the background by its
  // coverage, which would weigh a sprite's light by anything from 0 to more than 1. The front
  // levels that have a merge target still fill it, enlarged through the larger textures of the
  // levels before them to the size of their paired scatter level, as the composite reads it.
  const float a = std::clamp(m_fFrameToBaseRatio - 1.0f, 1.0f, 2.0f);
  const int32_t levels = std::min({m_nFrontLevels, m_nDOFLevelParams, 7});
  for (int32_t i = 2; i < levels; ++i) {
    const int32_t s = std::min((i - 2) / 2, m_nScatterLevels - 1);
    DOF_LEVELPARAM& L = m_pDOFLevelParam[i];
    CRenderTexture* S = m_apScatterDilationFrontTexture[s];
    CRenderTexture* result = L.m_pResult;
    CRenderTexture* merged = L.m_pResultMergedScatter;
    if (S == nullptr || result == nullptr || merged == nullptr || merged == result) continue;
    CRenderTexture* cur = result;
    while ((Width(cur) < Width(S) || Height(cur) < Height(S)) &&
           std::abs(static_cast<int32_t>(Width(cur)) - static_cast<int32_t>(Width(S))) > 2) {
      const int32_t twice = 2 * static_cast<int32_t>(Width(cur));
      // Each step must widen the picture: at widths of one or two texels "about twice" also holds
      // for a texture no wider than the current one, and two such would be picked in turn forever.
      const auto wider = [&](const CRenderTexture* t) { return Width(t) > Width(cur); };
      CRenderTexture* pick = nullptr;
      if (std::abs(static_cast<int32_t>(Width(merged)) - twice) <= 2 && wider(merged)) pick = merged;
      for (int32_t j = i - 1; j >= 0 && pick == nullptr; --j) {
        const DOF_LEVELPARAM& P = m_pDOFLevelParam[j];
        CRenderTexture* candidate = P.m_nPasses > 0 && P.m_apPassTexture != nullptr ? P.m_apPassTexture[0] : nullptr;
        if (candidate == nullptr || !wider(candidate)) continue;
        if (static_cast<int32_t>(Width(candidate)) < twice - 2) continue;
        pick = candidate;
      }
      if (pick == nullptr) break;
      {
        ScopedSamplerMode bilinear(cur, kSamplerBilinearMirror);
        util->Resample(cur, pick, 0, kOne, 0, false, false, 0.0f, 0.0f, 1, 1.0f);
      }
      cur = pick;
    }
    if (cur != merged) {
      const float soften = std::clamp((L.m_fHighResolutionWeight * 0.25f + 0.25f) * a, 0.0f, 1.0f);
      ScopedSamplerMode bilinear(cur, kSamplerBilinearMirror);
      util->Resample(cur, merged, 0, kOne, 0, false, false, 0.0f, 0.0f, 1, soften);
    }
  }
  return S_OK;
}

HRESULT CDepthOfField::ApplyDepthOfField_CompositeFrontSprites(CRenderTexture* destination) {
  if (m_dofParam.m_bScatterMethodMode == 0 || m_nScatterLevels <= 0) return S_OK;
  if (m_pTextureUtil == nullptr || destination == nullptr) return E_FAIL;
  // Behind the focus, the light a sprite would spread over nearer surface in focus is hidden by the
  // composite, and the clearing took it from the sharp picture: it goes back onto the frame at the
  // pixels it came from, the point seen sharp through the ground around it. Only where the sharp
  // picture was cleared this frame, and never into the frame or a scatter source (the frame buffer
  // at full size), which the draw reads.
  HRESULT kept = S_OK;
  if (m_pScatterFrame != nullptr && m_pScatterSharpOf == m_pScatterFrame && m_pScatterFrame != destination &&
      !IsScatterSource(destination)) {
    for (int32_t k = 0; k < m_nScatterLevels; ++k) {
      const HRESULT hr = DrawScatterQuads(k, destination, ScatterDraw::kKept);
      if (FAILED(hr)) kept = hr;
    }
  }
  if (m_apScatterDilationFrontTexture == nullptr) return kept;
  // Nothing lies in front of these sprites to hide them, and no level of the gather keeps the light
  // they carry (ClearScatteredTexels takes it out of the sharp picture, the front sources and the
  // background chain): added once, unweighted, onto the frame, each texel's light arrives once. Every level's
  // texture is stretched over the frame in one additive draw, which costs the frame's pixels once.
  constexpr int32_t kMaxLevels = 4;
  CRenderTexture* sprites[kMaxLevels] = {};
  float weights[4 * kMaxLevels];
  uint32_t n = 0;
  for (int32_t s = 0; s < std::min(m_nScatterLevels, kMaxLevels); ++s) {
    if (m_apScatterDilationFrontTexture[s] == nullptr) continue;
    const float* colour = m_bApertureFilterLevelVisualize != 0 ? kVisualizeColors[(2 + 2 * s) & 7] : kOne;
    std::copy(colour, colour + 4, weights + 4 * n);
    sprites[n++] = m_apScatterDilationFrontTexture[s];
  }
  if (n == 0) return kept;
  IGPUDevice* device = m_pGPUDevice;
  if (device != nullptr) {
    device->SetRenderStateMode_Blend(kBlendAdd);
    device->SetRenderStateMode_WriteMask(kWriteColour);
  }
  const HRESULT hr = m_pTextureUtil->CompositeWeightedTextures(destination, n, sprites, weights, 1.0f, 1.0f, 0, false);
  if (device != nullptr) {
    device->SetRenderStateMode_Blend(kBlendNone);
    device->SetRenderStateMode_WriteMask(kWriteAll);
  }
  return FAILED(hr) ? hr : kept;
}

HRESULT CDepthOfField::ApplyDepthOfField_CompositeScatterPrePass(CRenderTexture** source, CRenderTexture* work) {
  if (source == nullptr || *source == nullptr || m_pTextureUtil == nullptr) return E_FAIL;
  if (m_dofParam.m_bScatterMethodMode == 0) return S_OK;
  // The blurred or vignetted picture goes to the work texture; without one the frame keeps its
  // source and only the merge runs, instead of losing the whole composite.
  const bool bokehBlur = m_dofParam.m_iScatterQuality >= 1;
  if ((bokehBlur || TestOpticsFeatureEnabled()) && work == nullptr) {
    PPFX_ERROR("CDepthOfField::ApplyDepthOfField_Composite(): no work texture for the scatter pre-pass.\n");
    return ApplyDepthOfField_Composite_Scatter();
  }
  HRESULT hr = S_OK;
  if (bokehBlur) {
    const float limit = m_nDOFLevelParams > 0 ? m_pDOFLevelParam[0].m_fRelativeRadius : 0.0f;
    hr = ImageBasedBokehBlur(2, 2, *source, work, nullptr, kOne, 0.0f, limit, true, m_dofParam.m_iScatterQuality < 2,
                             static_cast<uint32_t>(-1));
  } else if (TestOpticsFeatureEnabled()) {
    float limit = 0.0f, blur = 0.0f;
    GetOpticalBlurLimits(&limit, &blur);
    const float aspect = m_dofParam.m_fAspectScale != 0.0f ? m_dofParam.m_fAspectRatio / m_dofParam.m_fAspectScale
                                                           : m_dofParam.m_fAspectRatio;
    hr = m_pTextureUtil->OpticalVignetting(*source, work, limit, blur, 0.0f, m_fFieldOfView, aspect, kOne, 0, 0);
  } else {
    return ApplyDepthOfField_Composite_Scatter();
  }
  // A refused pre-pass costs the frame only its contribution: the composite reads the source and
  // the merge runs, instead of the whole depth of field being dropped and the destination keeping
  // an old frame. A failure that repeats every frame is logged when it starts.
  if (FAILED(hr)) {
    if (m_bScatterPrePassFailureLogged == 0) {
      PPFX_ERROR(
          "CDepthOfField::ApplyDepthOfField_Composite(): the scatter pre-pass failed (0x%x: %s); composited "
          "without it.\n",
          static_cast<unsigned>(hr), GetErrorCodeName(hr));
      m_bScatterPrePassFailureLogged = 1;
    }
  } else {
    m_bScatterPrePassFailureLogged = 0;
    *source = work;
  }
  return ApplyDepthOfField_Composite_Scatter();
}

}  // namespace PPFX
