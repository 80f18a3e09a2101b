// The depth of field's frame: the level choice, the downsampling into the level sources, the
// gather filter of every aperture shape, the stand-alone fractional filter and the composite.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <initializer_list>

#include "GPUDepthOfField.h"
#include "GPUInterfaceDevice.h"
#include "GPUInterfaceEffect.h"
#include "GPUInterfaceTexture.h"
#include "GPURenderTexture.h"
#include "GPURenderTexturePool.h"
#include "GPUTextureUtil.h"
#include "ppfxLog.h"
#include "texutil/HdrEncoding.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUDepthOfField.cpp"

namespace PPFX {

namespace {

constexpr float kOne[4] = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr float kVisualizeColors[8][4] = {
    {0.25f, 1.0f, 0.25f, 1.0f}, {1.0f, 0.25f, 1.0f, 1.0f}, {1.0f, 1.0f, 0.25f, 1.0f}, {0.25f, 0.25f, 1.0f, 1.0f},
    {1.0f, 0.25f, 0.25f, 1.0f}, {0.25f, 1.0f, 0.75f, 1.0f}, {0.25f, 1.0f, 0.25f, 1.0f}, {1.0f, 0.25f, 1.0f, 1.0f},
};
constexpr int32_t kAddressMirror = 2;
constexpr int32_t kFilterBilinear = 0;
constexpr int32_t kFilterPoint = 1;
constexpr int32_t kSamplerBilinearMirror = 8;
constexpr int32_t kSamplerPointMirror = 9;

void Mirror(CRenderTexture* t) {
  if (t != nullptr && t->GetTexture() != nullptr) t->GetTexture()->SetSamplerStateMode_Address(kAddressMirror);
}
void Filter(CRenderTexture* t, int32_t filter) {
  if (t != nullptr && t->GetTexture() != nullptr) t->GetTexture()->SetSamplerStateMode_Filter(filter);
}
// The valid texture-coordinate rectangle of a render texture (left, top, right, bottom).
void Extent(const CRenderTexture* t, float* r4) {
  r4[0] = t->GetViewportOriginU();
  r4[1] = t->GetViewportOriginV();
  r4[2] = static_cast<float>(t->GetViewportWidth()) * t->GetTexelWidth() + r4[0];
  r4[3] = static_cast<float>(t->GetViewportHeight()) * t->GetTexelHeight() + r4[1];
}
uint32_t Width(const CRenderTexture* t) { return t->GetDesc().Width; }

// Sets a texture's sampler mode for the length of a scope.
class ScopedSamplerMode {
 public:
  ScopedSamplerMode(CRenderTexture* t, int32_t mode) : m_pTexture(t != nullptr ? t->GetTexture() : nullptr) {
    if (m_pTexture == nullptr) return;
    m_iSaved = m_pTexture->GetSamplerStateMode();
    m_pTexture->SetSamplerStateMode(mode);
  }
  ~ScopedSamplerMode() {
    if (m_pTexture != nullptr) m_pTexture->SetSamplerStateMode(m_iSaved);
  }
  ScopedSamplerMode(const ScopedSamplerMode&) = delete;
  ScopedSamplerMode& operator=(const ScopedSamplerMode&) = delete;

 private:
  IGPUTexture* m_pTexture;
  int32_t m_iSaved = 0;
};

// A copy of a picture that a frame reads while it draws into the same texture (the frame buffer
// standing in for both): a texture of the shared pool, made for the call and given back after it,
// so that no texture the object holds between calls is read and drawn at once.
// With a pair and a colour scale, the copy is the picture resampled through them; a texture of the
// picture's size and format alone with copy false.
class InPlaceCopy {
 public:
  InPlaceCopy(CTextureUtil* util, CRenderTexture* picture, uint32_t pair = 0, bool copy = true,
              const float* modulate = kOne) {
    m_pPool = util != nullptr ? util->GetTexturePool() : nullptr;
    if (m_pPool == nullptr || picture == nullptr || picture->GetTexture() == nullptr) return;
    const RenderTextureDesc& desc = picture->GetDesc();
    m_pPool->AllocateTexture(&m_pCopy, desc.Width, desc.Height, desc.Format, false, desc.Flags, 0);
    if (m_pCopy == nullptr) return;
    HRESULT hr = E_FAIL;
    if (m_pCopy->GetTexture() != nullptr) {
      ScopedSamplerMode exact(picture, kSamplerPointMirror);
      hr = copy ? util->Resample(picture, m_pCopy, pair, modulate) : S_OK;
    }
    if (FAILED(hr)) Release();
  }
  ~InPlaceCopy() { Release(); }
  InPlaceCopy(const InPlaceCopy&) = delete;
  InPlaceCopy& operator=(const InPlaceCopy&) = delete;
  // Null when the copy could not be made.
  CRenderTexture* Get() const { return m_pCopy; }

 private:
  void Release() {
    if (m_pCopy != nullptr) m_pPool->ReleaseTexture(m_pCopy);
    m_pCopy = nullptr;
  }
  CRenderTexturePool* m_pPool = nullptr;
  CRenderTexture* m_pCopy = nullptr;
};

// Whether the levels' pairs decode an encoded scene into light (the down pair) and encode it back
// (the up pair): the form of a level filter that converts the scene's encoding. The luminance-in-
// alpha form is not one: its decoding takes alpha, which holds the blur factor.
bool DecodesIntoLight(HDRFMTPAIR down, HDRFMTPAIR up) {
  using texutil::HdrEncoding;
  const HdrEncoding from = texutil::PairSource(static_cast<uint32_t>(down));
  const HdrEncoding to = texutil::PairDestination(static_cast<uint32_t>(down));
  if (from == HdrEncoding::kNone || from == HdrEncoding::kRGB || from == HdrEncoding::kRGBFAST ||
      from == HdrEncoding::kRGBALUM || from == HdrEncoding::kALPHA) {
    return false;
  }
  return (to == HdrEncoding::kRGB || to == HdrEncoding::kRGBFAST) &&
         texutil::PairSource(static_cast<uint32_t>(up)) == HdrEncoding::kRGB &&
         texutil::PairDestination(static_cast<uint32_t>(up)) == from;
}

// The scale of the scene's encoding, in which its decoders count light and the scatter's brightness
// threshold is set, from the factors the utility decodes with now; 1 when they cannot be read.
float EncodingScale(CTextureUtil* util) {
  IGPUEffect* effect = util->m_shaderSet.m_pEffect;
  float reinhard[4] = {};
  if (effect == nullptr ||
      FAILED(effect->GetVector(util->ParameterHandle("fParam_HDRFormatFactor_REINHARDRGB"), reinhard)) ||
      !(reinhard[1] > 0.0f) || !std::isfinite(1.0f / reinhard[1])) {
    return 1.0f;
  }
  return 1.0f / reinhard[1];  // the factor holds 1 over the scale
}

// Whether the scatter's pre-pass draws the composite's source into the work texture.
bool PrePassUsesWork(const DOF_INITPARAM& param, bool optics) {
  return param.m_bScatterMethodMode != 0 && (param.m_iScatterQuality >= 1 || optics);
}

// The object's passes replace what they draw over: a blend or write mask that the caller's last
// pass left must not mix another picture into this one.
void DrawOpaque(IGPUDevice* device) {
  if (device == nullptr) return;
  device->SetRenderStateMode_Blend(GPURENDERSTATEMODE_BLEND_OPAQUE);
  device->SetRenderStateMode_WriteMask(GPURENDERSTATEMODE_WRITEMASK_RGBA);
}

// The sampler modes of a few textures as they were, to be put back on request.
class SavedSamplerModes {
 public:
  explicit SavedSamplerModes(std::initializer_list<CRenderTexture*> textures) {
    for (CRenderTexture* t : textures) {
      if (t != nullptr && t->GetTexture() != nullptr && m_nTextures < kMost) {
        m_apTexture[m_nTextures] = t->GetTexture();
        m_aiMode[m_nTextures++] = t->GetTexture()->GetSamplerStateMode();
      }
    }
  }
  // In reverse, so that a texture named twice ends with its first saved mode.
  void Restore() {
    for (int32_t k = m_nTextures - 1; k >= 0; --k) m_apTexture[k]->SetSamplerStateMode(m_aiMode[k]);
  }

 private:
  static constexpr int32_t kMost = 12;
  IGPUTexture* m_apTexture[kMost] = {};
  int32_t m_aiMode[kMost] = {};
  int32_t m_nTextures = 0;
};

}  // namespace

HRESULT CDepthOfField::ApplyDepthOfField(CRenderTexture* source, CRenderTexture* work, CRenderTexture* destination,
                                         bool resetStates) {
  if (m_pGPUDevice == nullptr || m_pTextureUtil == nullptr) return E_FAIL;
  if (source == nullptr) source = m_pFrameBuffer;
  if (destination == nullptr) destination = m_pFrameBuffer;
  if (source == nullptr || destination == nullptr || source->GetTexture() == nullptr ||
      destination->GetTexture() == nullptr) {
    return E_INVALIDARG;
  }
  // The scatter's pre-pass draws the source into the work texture and the composite reads it from
  // there: a work texture that is the source or the destination would be read while drawn into.
  if (PrePassUsesWork(m_dofParam, TestOpticsFeatureEnabled()) && work != nullptr &&
      (work == source || work == destination)) {
    PPFX_ERROR("CDepthOfField::ApplyDepthOfField(): the work texture is the source or the destination.\n");
    return E_INVALIDARG;
  }
  DrawOpaque(m_pGPUDevice);
  // Drawn in place (the frame buffer standing in for both), the composite would read the picture
  // it draws over: the frame is taken from a copy.
  InPlaceCopy copy(source == destination ? m_pTextureUtil : nullptr, source);
  if (source == destination) {
    if (copy.Get() == nullptr) {
      PPFX_ERROR("CDepthOfField::ApplyDepthOfField(): no copy of the picture drawn in place.\n");
      return E_OUTOFMEMORY;
    }
    source = copy.Get();
  }
  if (resetStates) m_pTextureUtil->SetDefaultStates(16, 1, 2);
  // The levels, the scatter and the composite of `from` into `to`.
  auto once = [&](CRenderTexture* from, CRenderTexture* to) {
    m_pScatterClearedFrontSource = nullptr;
    m_pScatterFrontStart = nullptr;
    m_pTextureUtil->SetDepthOfFieldFactorScaleOffset(m_vDepthConvertFactor[0]);
    UpdateApertureFilterLevelParams();
    if (FAILED(ApplyDepthOfField_Source(from))) {
      PPFX_ERROR("CDepthOfField::ApplyDepthOfField(): ApplyDepthOfField_Source() failed.\n");
    }
    if (FAILED(ApplyDepthOfField_ApertureFilterAllLevels())) {
      PPFX_ERROR("CDepthOfField::ApplyDepthOfField(): ApplyDepthOfField_ApertureFilterAllLevels() failed.\n");
    }
    const HRESULT hr = ApplyDepthOfField_Composite(from, work, to);
    if (FAILED(hr)) PPFX_ERROR("CDepthOfField::ApplyDepthOfField(): ApplyDepthOfField_Composite() failed.\n");
    // The front sources are the reduced copies of the frame that the passes after this one may take
    // (FindLevelTextureForSize: the glare reads its picture there). The scatter took the light its
    // sprites carry out of them for the front layer; done with that, they are reduced again from the
    // frame, unless the frame they came from is the one just drawn over.
    if (m_pScatterClearedFrontSource != nullptr && m_pScatterFrontStart != to) {
      BuildFrontSources(m_pScatterFrontStart, FrontSources::kAsTheyAre);
    }
    m_pScatterSharpOf = nullptr;
    return hr;
  };
  // Levels that decode an encoded scene into light: the scatter's sources are reduced from the frame
  // itself, so its threshold, its sprites and the light they take from the sharp picture would be
  // stored values while the levels they join hold light, and the composite would mix the levels,
  // encoded again, with the sharp picture as stored values. A lone light above the threshold then
  // never scattered, and what the gather blurred lost light. The whole depth of field runs instead
  // on the frame decoded into light, and its result is encoded once at the end. A frame buffer that
  // is the first scatter source takes the decoded frame as the scatter reduces it: unless the
  // result is drawn there, it gets its own picture back afterwards.
  if (m_dofParam.m_bScatterMethodMode != 0 &&
      DecodesIntoLight(m_eApertureFilterDownFilter, m_eApertureFilterUpFilter)) {
    const bool keepFrame = IsScatterSource(m_pFrameBuffer) && m_pFrameBuffer != destination;
    InPlaceCopy kept(keepFrame ? m_pTextureUtil : nullptr, m_pFrameBuffer);
    // The decoded frame counts light in the encoding's scale, as the threshold does.
    const float scale = EncodingScale(m_pTextureUtil);
    const float toUnits[4] = {1.0f / scale, 1.0f / scale, 1.0f / scale, 1.0f};
    const float fromUnits[4] = {scale, scale, scale, 1.0f};
    InPlaceCopy light(m_pTextureUtil, source, m_eApertureFilterDownFilter, true, toUnits);
    InPlaceCopy result(m_pTextureUtil, destination, 0, false);
    if (light.Get() != nullptr && result.Get() != nullptr && (!keepFrame || kept.Get() != nullptr)) {
      const HDRFMTPAIR down = m_eApertureFilterDownFilter, up = m_eApertureFilterUpFilter;
      const HDRFMTPAIR decode = m_eScatterSourceDecode;
      m_eApertureFilterDownFilter = m_eApertureFilterUpFilter = HDRFMTPAIR_NONE;
      m_eScatterSourceDecode = HDRFMTPAIR_NONE;
      HRESULT hr = once(light.Get(), result.Get());
      m_eApertureFilterDownFilter = down;
      m_eApertureFilterUpFilter = up;
      m_eScatterSourceDecode = decode;
      if (SUCCEEDED(hr)) {
        ScopedSamplerMode exact(result.Get(), kSamplerPointMirror);
        hr = m_pTextureUtil->Resample(result.Get(), destination, up, fromUnits);
      }
      if (keepFrame) {
        ScopedSamplerMode exact(kept.Get(), kSamplerPointMirror);
        const HRESULT back = m_pTextureUtil->Resample(kept.Get(), m_pFrameBuffer, 0, kOne);
        if (SUCCEEDED(hr)) hr = back;
      }
      // The reduced pictures the passes after this one take (FindLevelTextureForSize) come from the
      // caller's frame as the levels see it, not from the decoded copy in the encoding's scale: the
      // frame buffer's reduced copies as stored, the front sources through the down pair.
      CRenderTexture* start = source;
      for (int32_t i = 0; i < m_nFrameBufferLevels; ++i) {
        CRenderTexture* t = m_apFrameBufferLevel[i];
        if (t != nullptr && Width(t) < Width(start)) {
          m_pTextureUtil->Resample(start, t, 0, kOne);
          start = t;
        }
      }
      BuildFrontSources(start, FrontSources::kAsTheyAre);
      m_pScatterFrame = nullptr;
      return hr;
    }
  }
  return once(source, destination);
}

void CDepthOfField::BuildFrontSources(CRenderTexture* start, FrontSources scattered) {
  CTextureUtil* util = m_pTextureUtil;
  const uint32_t edge = m_uiEdgeQualityFlags;
  const int32_t q = m_dofParam.m_iScatterQuality;
  auto threshold = [&](int32_t j) {
    return q >= 2 || (q == 1 && j == 1) ? std::max(m_fLevelBlurScale, 1.0f) : m_fLevelBlurScale;
  };
  CRenderTexture* cur = start;
  m_pScatterClearedFrontSource = nullptr;
  const int32_t sourceLevels = (edge & 4u) != 0 ? m_nFrontLevels : m_nLevels;
  for (int32_t j = 0; j < sourceLevels && j < m_nDOFLevelParams; ++j) {
    DOF_LEVELPARAM& L = m_pDOFLevelParam[j];
    CRenderTexture* t = L.m_pSource;
    if (t == nullptr) continue;
    if (t != cur) {
      const uint32_t pair = cur == start ? m_eApertureFilterDownFilter : m_eApertureFilterResampleFormat;
      if ((edge & 8u) != 0) {
        const float blend[2] = {-L.m_vLevelBlendFactorCoc[2], L.m_vLevelBlendFactorCoc[3]};
        const float thresholds[2] = {threshold(j), threshold(j)};
        util->DepthOfFieldLayerMask(cur, t, blend, thresholds, m_bDepthConvertActive, pair, false, false, false, 0.0f,
                                    0.0f, 1);
      } else {
        util->Resample(cur, t, pair, kOne);
      }
      // As in the background chain: the light the scatter's sprites carry leaves the front sources
      // at their first level, so that the front layer, whatever its coverage, keeps none of it; the
      // sprites in front of the focus come onto the composited frame once. A level whose source is
      // a scatter source (the frame buffer at full size) is passed over, as the sprites are still
      // to read it: the first level after it loses the light instead.
      if (scattered == FrontSources::kClearFirst && m_pScatterClearedFrontSource == nullptr &&
          !IsScatterSource(t)) {
        ClearScatteredTexels(t);
        m_pScatterClearedFrontSource = t;
      } else if (scattered == FrontSources::kFromCleared && m_pScatterClearedFrontSource == nullptr) {
        m_pScatterClearedFrontSource = t;
      }
    }
    cur = t;
  }
}

HRESULT CDepthOfField::ApplyDepthOfField_Source(CRenderTexture* source) {
  if (m_pTextureUtil == nullptr || m_pDOFLevelParam == nullptr || source == nullptr) return E_FAIL;
  DrawOpaque(m_pGPUDevice);
  CTextureUtil* util = m_pTextureUtil;
  const int32_t count = m_nDOFLevelParams;
  const float s = m_fFocusDistance;
  const float nearZ = m_fDepthNear >= m_fNearClip && m_fDepthNear <= m_fFarClip ? m_fDepthNear : m_fNearClip;
  const float farZ = m_fDepthFar > 0.0f && m_fDepthFar <= m_fFarClip ? m_fDepthFar : m_fFarClip;
  m_nFrontLevels = m_nBackLevels = 0;
  for (int32_t i = 0; i < count; ++i) {
    const float* f = m_pDOFLevelParam[i].m_vLevelBlendFactorCoc;
    if (!(farZ > 0.0f && s > 0.0f && f[0] * (farZ - s) / farZ + f[1] < 0.0f)) m_nBackLevels = i + 1;
    if (!(nearZ > 0.0f && s > 0.0f && f[3] - f[2] * (nearZ - s) / nearZ < 0.0f)) m_nFrontLevels = i + 1;
  }
  if (m_iMaxFrontLevels >= 0) m_nFrontLevels = std::min(m_nFrontLevels, m_iMaxFrontLevels);
  if (m_iMaxBackLevels >= 0) m_nBackLevels = std::min(m_nBackLevels, m_iMaxBackLevels);
  m_nFrontMaskLevels = m_nFrontLevels;
  m_nBackMaskLevels = m_nBackLevels;
  if ((m_uiEdgeQualityFlags & 0x10u) != 0) {
    m_nFrontMaskLevels = m_nBackMaskLevels = 1;
  } else if ((m_uiEdgeQualityFlags & 0x20u) != 0) {
    m_nFrontMaskLevels = m_nBackMaskLevels = 0;
  }
  m_nLevels = std::max(m_nFrontLevels, m_nBackLevels);

  // The reduced frame-buffer copies stand in for the source once any is written.
  CRenderTexture* start = source;
  for (int32_t i = 0; i < m_nFrameBufferLevels; ++i) {
    CRenderTexture* t = m_apFrameBufferLevel[i];
    if (t != nullptr && Width(t) < Width(start)) {
      util->Resample(start, t, 0, kOne);
      start = t;
    }
  }
  m_pScatterSharpOf = nullptr;
  const bool scatter = m_dofParam.m_bScatterMethodMode != 0;
  if (scatter) ApplyDepthOfField_ScatterSource(source);
  // The light the scatter's sprites carry leaves the gather: where the chains start from the
  // source itself, they start from the composite's sharp picture, which lacks that light already
  // (one clearing serves all three); otherwise the first level of each chain loses it.
  CRenderTexture* chainStart = start;
  if (scatter && start == source) chainStart = ComposeSharpPicture(source);
  const bool startCleared = chainStart != start;

  const uint32_t edge = m_uiEdgeQualityFlags;
  const int32_t q = m_dofParam.m_iScatterQuality;
  auto threshold = [&](int32_t j) {
    return q >= 2 || (q == 1 && j == 1) ? std::max(m_fLevelBlurScale, 1.0f) : m_fLevelBlurScale;
  };
  m_pScatterFrontStart = start;
  BuildFrontSources(chainStart, !scatter       ? FrontSources::kAsTheyAre
                                : startCleared ? FrontSources::kFromCleared
                                               : FrontSources::kClearFirst);
  start = chainStart;
  CRenderTexture* cur = start;

  if ((edge & 4u) != 0) {
    cur = start;
    for (int32_t pass = 0; pass < 2; ++pass) {
      for (int32_t j = 0; j < m_nBackLevels && j < count; ++j) {
        DOF_LEVELPARAM& L = m_pDOFLevelParam[j];
        const bool masked = j < m_nBackMaskLevels;
        const uint32_t pair = cur == start ? static_cast<uint32_t>(m_eApertureFilterDownFilter) : 0u;
        const bool reuse = !masked && Width(cur) == L.m_uiWidth && cur->GetDesc().Height == L.m_uiHeight && pair == 0;
        const float blend[2] = {L.m_vLevelBlendFactorCoc[0], L.m_vLevelBlendFactorCoc[1]};
        if (pass == 0) {
          CRenderTexture* target = L.m_apSourceMaskedBackground[0];
          if (reuse || target == nullptr) continue;
          if (masked) {
            const float thresholds[2] = {threshold(j), threshold(j)};
            util->DepthOfFieldLayerMask(cur, target, blend, thresholds, m_bDepthConvertActive, pair, true, false,
                                        false, 0.0f, 0.0f, 1);
          } else {
            util->Resample(cur, target, pair, kOne);
          }
          // The light the scatter's sprites carry leaves the chain at its first level, so that no
          // level of it keeps any: every level the composite blends at a scattered texel's blur
          // then lacks that light, and the sprites, added to every level, bring it once.
          if (scatter && !startCleared && cur == start) ClearScatteredTexels(target);
          cur = target;
        } else {
          CRenderTexture* input = reuse ? cur : L.m_apSourceMaskedBackground[0];
          CRenderTexture* output = L.m_apSourceMaskedBackground[1];
          if (input == nullptr || output == nullptr) continue;
          if (masked) {
            int32_t kernel = L.m_iRadius;
            if (m_dofParam.m_bScatterMethodMode != 0 && !(q >= 2 || (q == 1 && j == 1))) {
              static constexpr int32_t kKernel[4] = {3, 5, 9, 17};
              if (L.m_nTaps >= 0 && L.m_nTaps <= 3) kernel = kKernel[L.m_nTaps];
            }
            // The scattered texels hold only their floor in the chain already: the layer's colour
            // averages them in as they are rather than refilling them from their neighbours, which
            // would add light the sprites carry.
            util->DepthOfFieldLayerMaskMakeColor(input, output, nullptr, kernel, blend,
                                                 m_bDepthConvertActive, m_iDepthPrecisionBits, true,
                                                 m_iLayerMaskQuality, false);
          } else {
            const float m = m_bDepthConvertActive == 1 ? 0.5f : 1.0f;
            const float normalise[2] = {blend[0] * m_vDepthConvertFactor[2] * m,
                                        (blend[0] * m_vDepthConvertFactor[3] + blend[1]) * m};
            util->NormalizeBackgroundBlurFactor(input, output, normalise, m_bDepthConvertActive, false);
          }
          cur = input;
        }
      }
    }
  }
  return S_OK;
}

CRenderTexture* CDepthOfField::GetLevelGradientTexture(int32_t level) const {
  // Only the scatter method has gradient masks; levels 2 to 6 pair up with scatter levels 0 to 2.
  const int32_t k = ScatterLevelOfLevel(level);
  return k >= 0 && k < m_nScatterLevels && m_apScatterGradiantMaskTexture != nullptr ? m_apScatterGradiantMaskTexture[k]
                                                                                     : nullptr;
}

HRESULT CDepthOfField::ApplyDepthOfField_ApertureFilterAllLevels() {
  DrawOpaque(m_pGPUDevice);
  HRESULT result = S_OK;
  if (m_dofParam.m_bScatterMethodMode != 0) {
    for (int32_t k = 0; k < m_nScatterLevels; ++k) {
      const HRESULT hr = ApplyDepthOfField_ScatterLevel(k);
      if (FAILED(hr)) result = hr;
    }
  }
  for (int32_t i = 0; i < m_nDOFLevelParams; ++i) {
    const int32_t shape = m_pDOFLevelParam[i].m_eApertureFilterMode;
    HRESULT hr = E_NOTIMPL;
    if (shape >= 0 && shape <= EAPERTUREFM_SCATTER) {
      hr = ApplyDepthOfField_ApertureFilterLevel(i);
    } else if (shape == EAPERTUREFM_SHAPE7) {
      hr = ApplyDepthOfField_ApertureFilterLevel_ThreeDirection(i);
    }
    if (FAILED(hr)) result = hr;
  }
  return result;
}

HRESULT CDepthOfField::EnlargeLevel(const DOF_LEVELPARAM& L, CRenderTexture* from, CRenderTexture* to) {
  float soften = 0.0f;
  if (m_fScatterSourceSelect != 0.0f && L.m_bHighResolution != 0) {
    Mirror(Width(from) < Width(to) ? from : to);
    soften = std::clamp((L.m_fHighResolutionWeight * 0.25f + 0.25f) * m_fScatterSourceSelect, 0.0f, 1.0f);
  }
  return m_pTextureUtil->Resample(from, to, m_eApertureFilterUpFilter, kOne, 0, false, false, 0.0f, 0.0f, 1, soften);
}

void CDepthOfField::CopyInPlaceOfFilter(CRenderTexture* input, CRenderTexture* output, uint32_t pair) {
  if (m_pTextureUtil == nullptr || input == nullptr || output == nullptr || input == output) return;
  m_pTextureUtil->Resample(input, output, pair, kOne);
}

HRESULT CDepthOfField::ApplyDepthOfField_ApertureFilterLevel(int32_t i) {
  if (m_pTextureUtil == nullptr || m_pDOFLevelParam == nullptr || i < 0 || i >= m_nDOFLevelParams) return E_FAIL;
  DOF_LEVELPARAM& L = m_pDOFLevelParam[i];
  if (L.m_pResult == nullptr || L.m_pSource == nullptr) return E_FAIL;
  DrawOpaque(m_pGPUDevice);
  const uint32_t edge = m_uiEdgeQualityFlags;
  const bool small = Width(L.m_pResult) == L.m_uiWidth;
  const uint32_t c = small ? m_eApertureFilterUpFilter : m_eApertureFilterResampleFormat;
  // The shape filters index a work set of six; a level with fewer passes leaves the rest null.
  CRenderTexture* work[6] = {};
  for (int32_t k = 0; k < std::min(L.m_nPasses, 6) && L.m_apPassTexture != nullptr; ++k) work[k] = L.m_apPassTexture[k];
  auto pass = [&](int32_t k) -> CRenderTexture* { return k >= 0 && k < 6 ? work[k] : nullptr; };
  // Every step runs, but the level reports its first failure: a later step's success must not
  // hide that the composite will read a side that was not blurred.
  HRESULT first = S_OK;
  HRESULT hr = S_OK;
  auto note = [&](HRESULT result) {
    hr = result;
    if (FAILED(result) && SUCCEEDED(first)) first = result;
  };

  if ((edge & 4u) != 0 && i < m_nBackLevels) {
    CRenderTexture* mask = (edge & 8u) != 0 || i >= m_nFrontLevels ? L.m_apSourceMaskedBackground[0] : L.m_pSource;
    CRenderTexture* input = L.m_apSourceMaskedBackground[1];
    CRenderTexture* destination = small ? L.m_pResultMaskedBackground
                                        : L.m_apSourceMaskedBackground[m_nMaskedSources == 3 ? 2 : 0];
    if (destination == nullptr || input == nullptr) {
      note(E_FAIL);
    } else {
      note(ApplyDepthOfField_ApertureFilterLevel_EAPERTUREFM_DISC_ApplyApertureFilter(i, true, input, destination,
                                                                                      work, mask, c));
      if (FAILED(hr)) CopyInPlaceOfFilter(input, destination, c);
      if (!small) note(EnlargeLevel(L, destination, L.m_pResultMaskedBackground));
    }
  }

  CRenderTexture* filterSource = L.m_pSource;
  if ((edge & 2u) != 0 && i < m_nFrontLevels) {
    // The extra pass texture for this step exists only when the level was built for front blur
    // without the masked background; with the masked background the third masked source (free once
    // the background step above has read it) takes the step, as no pass texture is spare: the last
    // is the main filter's destination or, in a one-pass level, its work texture.
    const bool maskedTextures = (m_dofParam.m_uiEdgeQualityFlags & 4u) != 0;
    CRenderTexture* target = maskedTextures ? L.m_apSourceMaskedBackground[2] : pass(L.m_nPasses - (small ? 1 : 2));
    note(target == nullptr ? E_FAIL : ApplyDepthOfField_FrontBlurSource(i, target));
    // Without its front-blur input the level still blurs this frame's source.
    if (SUCCEEDED(hr)) filterSource = target;
  }

  if (i >= ((edge & 4u) != 0 ? m_nFrontLevels : m_nLevels)) return FAILED(first) ? first : hr;
  CRenderTexture* destination = small ? L.m_pResult : pass(L.m_nPasses - 1);
  if (destination == nullptr) return E_FAIL;
  note(ApplyDepthOfField_ApertureFilterLevel_EAPERTUREFM_DISC_ApplyApertureFilter(i, false, filterSource, destination,
                                                                                  work, L.m_pSource, c));
  if (FAILED(hr)) CopyInPlaceOfFilter(filterSource, destination, c);
  if (!small) note(EnlargeLevel(L, destination, L.m_pResult));
  return FAILED(first) ? first : hr;
}

HRESULT CDepthOfField::ApplyDepthOfField_FrontBlurSource(int32_t i, CRenderTexture* target) {
  DOF_LEVELPARAM& L = m_pDOFLevelParam[i];
  const uint32_t edge = m_uiEdgeQualityFlags;
  HRESULT hr = target->SetRenderTarget(0);
  if (FAILED(hr)) return hr;
  const float fs = L.m_vLevelBlendFactorCoc[2], fo = L.m_vLevelBlendFactorCoc[3];
  const float P[2] = {m_bDepthConvertActive == 1 ? -fs * m_vDepthConvertFactor[2] : -fs,
                      m_bDepthConvertActive == 1 ? fo - fs * m_vDepthConvertFactor[3] : fo};
  {
    ScopedSamplerMode point(L.m_pSource, kSamplerPointMirror);
    if ((edge & 8u) != 0) {
      const float blend[2] = {-fs, fo};
      hr = m_pTextureUtil->DepthOfFieldLayerMaskMakeColor(L.m_pSource, target, GetLevelGradientTexture(i),
                                                          L.m_iRadius, blend, m_bDepthConvertActive,
                                                          m_iDepthPrecisionBits, false, m_iLayerMaskQuality, false);
    } else {
      float r[4];
      Extent(L.m_pSource, r);
      const float multiplier[4] = {1.0f, 1.0f, 1.0f, P[0]};
      const float offset[4] = {0.0f, 0.0f, 0.0f, P[1]};
      CRenderTexture* gradient = GetLevelGradientTexture(i);
      hr = m_pTextureUtil->DrawRectGPU_FrontBlurBlendFactor(
          0.0f, 0.0f, static_cast<float>(target->GetViewportWidth()), static_cast<float>(target->GetViewportHeight()),
          r[0], r[1], r[2], r[3], multiplier, offset, false, L.m_pSource->GetTexture(),
          gradient != nullptr ? gradient->GetTexture() : nullptr, 0);
    }
  }
  return hr;
}

HRESULT CDepthOfField::ApplyDepthOfField_ApertureFilterLevel_EAPERTUREFM_DISC_ApplyApertureFilter(
    int32_t i, bool background, CRenderTexture* source, CRenderTexture* destination, CRenderTexture** W,
    CRenderTexture* maskSource, uint32_t c) {
  if (m_pTextureUtil == nullptr || i < 0 || i >= m_nDOFLevelParams || source == nullptr || destination == nullptr) {
    return E_FAIL;
  }
  CTextureUtil* util = m_pTextureUtil;
  DOF_LEVELPARAM& L = m_pDOFLevelParam[i];
  const int32_t n = L.m_nTaps;
  const float* q = m_bApertureFilterLevelVisualize != 0 ? kVisualizeColors[i & 7] : kOne;
  const float k[4] = {L.m_vLevelRadiusFactor[2], L.m_vLevelRadiusFactor[3], background ? 0.0f : -0.0f,
                      background ? 2.0f : -2.0f};
  const bool unset = m_fApertureRotation == -FLT_MAX;
  // W is a work set of six entries, null where the level has no pass texture.
  auto w = [&](int32_t j) -> CRenderTexture* { return W != nullptr && j >= 0 && j < 6 ? W[j] : nullptr; };
  const uint32_t w0 = 0, h0 = 0;

  // The filters set the mirror addressing of what they read and write before their passes; a
  // refused filter leaves every sampler mode as the caller had it.
  SavedSamplerModes modes({source, destination, maskSource, w(0), w(1), w(2), w(3), w(4), w(5)});
  DrawOpaque(m_pGPUDevice);
  const auto filter = [&]() -> HRESULT {
    switch (L.m_eApertureFilterMode) {
      case EAPERTUREFM_DISC:
        if (n <= 9) {
          Mirror(source);
          Mirror(destination);
          return util->DiscFilter(source, destination, n, 1.0f, c, q, false, false, w0, h0);
        } else {
          // The large disc leaves its sum in work 0, which the box then reads into the destination.
          // In one pass the box part of the sum is drawn into work 0 itself and the disc part added
          // onto it, so the level needs no texture besides work 0; in two passes the scratch texture
          // holding the box part is another work texture. Neither may be the texture the filter
          // reads or the destination, which holds the disc part on the way.
          CRenderTexture* h = nullptr;
          if (m_dofParam.m_bSinglePassLargeDisc) {
            h = w(0);
          } else {
            for (int32_t j = 1; j <= 2 && h == nullptr; ++j) {
              if (w(j) != nullptr && w(j) != destination && w(j) != source) h = w(j);
            }
            if (h == nullptr) h = w(0);
          }
          if (h == nullptr || w(0) == nullptr || h == source || h == destination || w(0) == destination) {
            PPFX_ERROR("CDepthOfField: level %d has no separate scratch texture for the large disc.\n", i);
            return E_NOTIMPL;
          }
          Mirror(source);
          Mirror(destination);
          Mirror(h);
          Mirror(w(0));
          // The box reads work 0: after a refused disc it would pass stale texels on as the level.
          const HRESULT hr =
              util->DiscFilterLarge(source, h, destination, w(0), 1.0f, true, 0, kOne, false, false, w0, h0);
          if (FAILED(hr)) return hr;
          return util->BilinearBoxFilter(w(0), destination, 1.0f, c, q, 0.75f, false, false, w0, h0);
        }
      case EAPERTUREFM_GAUSSIAN: {
        const uint32_t sideFlag = background ? 4u : 8u;
        if ((m_uiEdgeQualityFlags & sideFlag) != 0 || L.m_iRadius != 3) {
          if (w(0) == nullptr) return E_FAIL;
          Mirror(source);
          Mirror(destination);
          Mirror(w(0));
          const float s = static_cast<float>(L.m_iRadius) * 0.5f * 0.4f;
          const float sigma[4] = {s, s, s, s};
          return util->GaussianFilterMax29x29_2Pass(source, w(0), destination, sigma, 1.0f, static_cast<float>(-n), c,
                                                    q, false, false, false, w0, h0);
        }
        Mirror(source);
        Mirror(destination);
        return util->BilinearBoxFilter(source, destination, 1.0f, c, q, 1.0f, false, false, w0, h0);
      }
      case EAPERTUREFM_DIRECTIONAL: {
        if (w(0) == nullptr) return E_FAIL;
        const float a = unset ? 0.3926991f : m_fApertureRotation;
        Mirror(source);
        Mirror(destination);
        Mirror(w(0));
        if (n == 5 || n == 15) {
          return util->DirectionalFilterUniform(source, w(0), destination, n, a, 0.0f, 1.0f, c, q, nullptr, k, false,
                                                w0, h0);
        }
        const int32_t count = static_cast<int32_t>(std::log(static_cast<float>(n)) / std::log(3.0f));
        return util->DirectionalFilterCoc(source, w(0), destination, count, a, 1.0f, c, q, nullptr, k, false, w0, h0);
      }
      case EAPERTUREFM_HEXAGONAL: {
        const float angle = unset ? 0.2617994f : m_fApertureRotation + 0.5235988f;
        Mirror(source);
        Mirror(destination);
        Mirror(w(0));
        Mirror(w(1));
        uint32_t bits = 0x3F2AAAB0u;
        float weight;
        std::memcpy(&weight, &bits, sizeof(weight));
        return util->HexagonalFilter(source, destination, w(0), w(1), n, angle, 1.0f, 1.0f, weight, c, q, nullptr, k,
                                     false, w0, h0);
      }
      case EAPERTUREFM_HEXAGONAL_BOKEH: {
        const float angle = unset ? 0.2617994f : m_fApertureRotation + 0.5235988f;
        Mirror(source);
        Mirror(destination);
        Mirror(w(0));
        Mirror(w(1));
        return util->HexagonalBokehFilter(source, destination, W, n, angle, 1.0f, 1.0f, c, q, nullptr, k, false, w0,
                                          h0);
      }
      case EAPERTUREFM_SCATTER: {
        const int32_t sq = m_dofParam.m_iScatterQuality;
        if (sq >= 2 || (sq == 1 && i == 1 && background)) {
          return ApplyDepthOfField_ImageBasedLevel(i, background, source, destination, w(0), maskSource, q, c);
        }
        const bool optics = TestOpticsFeatureEnabled();
        CRenderTexture* t = optics ? w(0) : destination;
        CRenderTexture* o = optics ? w(1) : w(0);
        if (t == nullptr) return E_FAIL;
        HRESULT hr = S_OK;
        {
          ScopedSamplerMode sourceMode(source, kSamplerBilinearMirror);
          ScopedSamplerMode otherMode(o, kSamplerBilinearMirror);
          int32_t d = L.m_iRadius;
          if (m_dofParam.m_bScatterMethodMode != 0 && !(sq >= 2 || (sq == 1 && i == 1 && background))) {
            d = n == 0 ? 3 : n == 1 ? 5 : 9;
          }
          // The disc filter has diameters 3, 5 and 9 only, while a gather level's own diameter follows
          // the radius table (3, 6, 13): a level whose diameter has no disc blurs by the Gaussian of the
          // deeper levels, sized by its own radius, rather than being left unfiltered.
          const bool disc = n <= 2 && (d == 3 || d == 5 || d == 9);
          if (!disc) {
            if (o == nullptr) return E_FAIL;
            const float s = GetScatterApertureRadius(n) * 0.5f;
            const float sigma[4] = {s, s, s, s};
            hr = util->GaussianFilterMax29x29_2Pass(source, o, t, sigma, 1.0f, 0.02f, 0, q, false, false, false, w0,
                                                    h0);
          } else {
            Mirror(source);
            Mirror(destination);
            hr = util->DiscFilter(source, t, d, 1.0f, c, q, false, false, w0, h0);
          }
        }
        // A failed filter leaves t stale; the vignetting would hide that behind its own result.
        if (FAILED(hr)) return hr;
        if (optics) {
          float limit = 0.0f, blur = 0.0f;
          GetOpticalBlurLimits(&limit, &blur);
          hr = util->OpticalVignetting(t, destination, limit, blur, 0.0f, m_fFieldOfView,
                                       m_dofParam.m_fAspectRatio / m_dofParam.m_fAspectScale, kOne, 0, 0);
        }
        return hr;
      }
      default:
        return E_FAIL;
    }
  };
  const HRESULT result = filter();
  if (FAILED(result)) modes.Restore();
  return result;
}

HRESULT CDepthOfField::ApplyDepthOfField_ImageBasedLevel(int32_t i, bool background, CRenderTexture* source,
                                                         CRenderTexture* destination, CRenderTexture* work,
                                                         CRenderTexture* maskSource, const float* colour4,
                                                         uint32_t pair) {
  DOF_LEVELPARAM& L = m_pDOFLevelParam[i];
  // Level 1 blurs aside and leaves the destination to its median; every level needs the work
  // texture apart from what it reads and writes, or a pass would read the texture it draws into.
  if (work == nullptr || work == destination || work == source) {
    PPFX_ERROR("CDepthOfField: level %d has no separate work texture for the bokeh blur.\n", i);
    return E_FAIL;
  }
  CTextureUtil* util = m_pTextureUtil;
  const bool median = i == 1;
  CRenderTexture* target = median ? work : destination;
  CRenderTexture* other = median ? destination : work;
  const int32_t rings = 2 + std::clamp(L.m_nTaps, 0, 3);

  // A near level beyond the first two spreads twice as far, unless the eclipse (whose own radius
  // widening carries the near bokeh) is on.
  float radius = L.m_fRelativeRadius * 0.25f;
  if (!background && i >= 2 && !(m_bBokehMode != 0 && m_fBokehIntensity != 0.0f)) radius *= 2.0f;
  const float halfAspect =
      m_dofParam.m_uiBaseHeight > m_dofParam.m_uiBaseWidth
          ? 0.5f * static_cast<float>(m_dofParam.m_uiBaseWidth) / static_cast<float>(m_dofParam.m_uiBaseHeight)
          : 0.5f;
  const float limit = std::min(i < 6 ? L.m_fRelativeRadius : FLT_MAX, halfAspect);
  HRESULT hr = ImageBasedBokehBlur(rings, background ? 0 : 1, source, target, maskSource, colour4, radius, limit,
                                   background, m_dofParam.m_iScatterQuality < 2, pair);
  // Each step below reads what the step before wrote: a refused step stops the level with its
  // code instead of passing stale texels on under a later step's success.
  if (FAILED(hr)) return hr;

  // The deepest two levels are enlarged the most; a Gaussian softens their tap pattern.
  if (i >= m_nDOFLevelParams - 2) {
    float s = static_cast<float>(target->GetDesc().Height) / 9.0f * 0.3f;
    if (i != m_nDOFLevelParams - 1) s *= 0.25f;
    const float sigma[4] = {s, s, s, s};
    hr = util->GaussianFilterMax29x29_2Pass(target, other, target, sigma, 1.0f, 0.002f, 0, kOne, false, false, false, 0,
                                            0);
    if (FAILED(hr)) return hr;
  }
  if (median) {
    hr = util->MedianFilter_Separable3x3(target, destination, 0);
    if (FAILED(hr)) return hr;
  }
  if (!background) {
    // The near side's coverage (alpha) gets its own blur so that its edge over the focused scene
    // fades instead of cutting off; the blurred colour stays as drawn.
    IGPUDevice* device = m_pGPUDevice;
    if (device == nullptr) return E_FAIL;
    Mirror(source);
    Mirror(work);
    const float s = static_cast<float>(L.m_uiHeight) * L.m_fRelativeRadius * 0.125f;
    const float sigma[4] = {s, s, s, s};
    device->SetRenderStateMode_WriteMask(GPURENDERSTATEMODE_WRITEMASK_ALPHA);
    hr = util->GaussianFilterMax29x29_2Pass(destination, work, destination, sigma, 1.0f, 0.002f, 0, kOne, false, false,
                                            false, 0, 0);
    device->SetRenderStateMode_WriteMask(GPURENDERSTATEMODE_WRITEMASK_RGBA);
  }
  return hr;
}

HRESULT CDepthOfField::ThreeDirectionFilter(int32_t i, CRenderTexture* input, CRenderTexture* output) {
  DOF_LEVELPARAM& L = m_pDOFLevelParam[i];
  CTextureUtil* util = m_pTextureUtil;
  CRenderTexture** P = L.m_apPassTexture;
  static constexpr float kWeights[9] = {0.71f, 1, 1, 1, 1, 1, 1, 1, 0.71f};
  const float clamp[4] = {1.0f, 0.0f, -FLT_MAX, FLT_MAX};
  const uint32_t pair = m_eApertureFilterResampleFormat;
  HRESULT hr = util->SeparableFilter(input, P[3], P[0], 9, kWeights, true, 1.0f, pair, kOne, false, 0, 0);
  if (SUCCEEDED(hr)) {
    hr = util->DirectionalFilter(input, P[3], P[1], 9, 0.5235988f, kWeights, true, 9.0f, 1.0f, pair, kOne, nullptr,
                                 clamp, false, 0, 0);
  }
  if (SUCCEEDED(hr)) {
    hr = util->DirectionalFilter(input, P[3], P[2], 9, 1.0471976f, kWeights, true, 9.0f, 1.0f, pair, kOne, nullptr,
                                 clamp, false, 0, 0);
  }
  // The average would read a direction that was not drawn this frame.
  if (SUCCEEDED(hr)) {
    hr = util->CompositeWeightedTextures(output, P[0], P[1], P[2], nullptr, 1.0f / 3.0f, 1.0f,
                                         m_eApertureFilterUpFilter, false);
  }
  if (FAILED(hr)) {
    CopyInPlaceOfFilter(input, output, m_eApertureFilterUpFilter);
    return hr;
  }
  if (m_fScatterSourceSelect != 0.0f && L.m_bHighResolution != 0 && L.m_apHighResolutionSource != nullptr) {
    const float s = L.m_fHighResolutionWeight;
    const float sigma[4] = {s, s, s, s};
    hr = util->GaussianFilterMax29x29_2Pass(output, L.m_apHighResolutionSource[0], output, sigma, 1.0f, 0.002f, 0,
                                            kOne, false, false, false, 0, 0);
  }
  return hr;
}

HRESULT CDepthOfField::ApplyDepthOfField_ApertureFilterLevel_ThreeDirection(int32_t i) {
  if (m_pTextureUtil == nullptr || i < 0 || i >= m_nDOFLevelParams) return E_FAIL;
  DOF_LEVELPARAM& L = m_pDOFLevelParam[i];
  if (L.m_apPassTexture == nullptr || L.m_nPasses < 4 || L.m_pResult == nullptr || L.m_pSource == nullptr) {
    return E_FAIL;
  }
  DrawOpaque(m_pGPUDevice);
  const uint32_t edge = m_uiEdgeQualityFlags;
  // As for the other shapes: every step runs and the level reports its first failure.
  HRESULT first = S_OK;
  HRESULT hr = S_OK;
  auto note = [&](HRESULT result) {
    hr = result;
    if (FAILED(result) && SUCCEEDED(first)) first = result;
  };

  // The masked background: the three directions over the level's normalised background source
  // into its masked result, which the masked composites read beside the front results.
  if ((edge & 4u) != 0 && i < m_nBackLevels) {
    CRenderTexture* input = L.m_apSourceMaskedBackground[1];
    CRenderTexture* output = L.m_pResultMaskedBackground;
    note(input == nullptr || output == nullptr ? E_FAIL : ThreeDirectionFilter(i, input, output));
  }

  // Under front blur the directions read the level's front-blur input like every other shape, so
  // that the result carries its spread blend amount in alpha, which the front-blur composites read.
  // Its texture is the masked source or the fifth pass texture that the front-blur flag adds.
  CRenderTexture* input = L.m_pSource;
  if ((edge & 2u) != 0 && i < m_nFrontLevels) {
    CRenderTexture** P = L.m_apPassTexture;
    CRenderTexture* target = (m_dofParam.m_uiEdgeQualityFlags & 4u) != 0 ? L.m_apSourceMaskedBackground[2]
                             : L.m_nPasses >= 5                          ? P[4]
                                                                         : nullptr;
    note(target == nullptr ? E_FAIL : ApplyDepthOfField_FrontBlurSource(i, target));
    if (SUCCEEDED(hr)) input = target;
  }

  // With the masked background only the front levels have a source of this frame.
  if (i >= ((edge & 4u) != 0 ? m_nFrontLevels : m_nLevels)) return FAILED(first) ? first : hr;
  note(ThreeDirectionFilter(i, input, L.m_pResult));
  return FAILED(first) ? first : hr;
}

HRESULT CDepthOfField::ApplyApertureFilter(float x, CRenderTexture* source, CRenderTexture* destination,
                                           int32_t downFilter, int32_t upFilter, bool resetStates) {
  const int32_t count = m_nDOFLevelParams;
  if (std::isnan(x)) return E_INVALIDARG;
  x = std::clamp(x, 0.0f, static_cast<float>(count));
  if (std::ceil(x) < 1.0f) return S_OK;
  if (m_pGPUDevice == nullptr || m_pTextureUtil == nullptr) return E_FAIL;
  if (source == nullptr) source = m_pFrameBuffer;
  if (destination == nullptr) destination = m_pFrameBuffer;
  if (source == nullptr || destination == nullptr) return E_FAIL;
  if (source->GetTexture() == nullptr || destination->GetTexture() == nullptr) return E_INVALIDARG;
  CTextureUtil* util = m_pTextureUtil;
  const int32_t fl = static_cast<int32_t>(std::floor(x));
  const int32_t hi = static_cast<int32_t>(std::ceil(x)) - 1;
  const int32_t lo = fl == 0 ? hi : fl - 1;
  const float f = x - std::floor(x);
  // The picture is reduced in steps of at most eight times, the first into a level at most eight
  // times narrower: without one, no level would hold this picture and the levels would answer
  // with whatever they held from before.
  bool reachable = false;
  for (int32_t j = 0; j <= lo && !reachable; ++j) {
    const CRenderTexture* t = m_pDOFLevelParam[j].m_pSource;
    reachable = t != nullptr && uint64_t{Width(t)} * 8u >= Width(source);
  }
  if (!reachable) {
    PPFX_ERROR("CDepthOfField::ApplyApertureFilter(): the picture is more than eight times wider than the levels.\n");
    return E_INVALIDARG;
  }
  // A fraction of the first level blends the picture itself into the destination: drawn in place,
  // the blend would read what it draws over, so it reads a copy.
  const bool readsSource = f != 0.0f && lo == hi;
  DrawOpaque(m_pGPUDevice);
  InPlaceCopy copy(readsSource && source == destination ? util : nullptr, source);
  if (readsSource && source == destination && copy.Get() == nullptr) {
    PPFX_ERROR("CDepthOfField::ApplyApertureFilter(): no copy of the picture drawn in place.\n");
    return E_OUTOFMEMORY;
  }
  const HDRFMTPAIR savedDown = m_eApertureFilterDownFilter, savedUp = m_eApertureFilterUpFilter;
  HRESULT hr = SetApertureFilterResampleModes(downFilter == -1 ? savedDown : downFilter,
                                              upFilter == -1 ? savedUp : upFilter, m_eApertureFilterResampleFormat);
  if (FAILED(hr)) return hr;
  if (resetStates) util->SetDefaultStates(1, 1, 2);
  DrawOpaque(m_pGPUDevice);

  auto pairFor = [&](const CRenderTexture* cur) {
    return cur == source ? static_cast<uint32_t>(m_eApertureFilterDownFilter)
                         : static_cast<uint32_t>(m_eApertureFilterResampleFormat);
  };
  CRenderTexture* cur = source;
  for (;;) {
    int32_t pick = -1;
    for (int32_t j = lo; j >= 0; --j) {
      const CRenderTexture* t = m_pDOFLevelParam[j].m_pSource;
      if (t != nullptr && Width(t) * 8 >= Width(cur)) {
        pick = j;
        break;
      }
    }
    if (pick < 0) break;
    CRenderTexture* t = m_pDOFLevelParam[pick].m_pSource;
    if (t != cur) util->Resample(cur, t, pairFor(cur), kOne);
    if (pick == lo) break;
    cur = t;
  }
  if (lo != hi && m_pDOFLevelParam[lo].m_pSource != m_pDOFLevelParam[hi].m_pSource) {
    CRenderTexture* from = m_pDOFLevelParam[lo].m_pSource;
    util->Resample(from, m_pDOFLevelParam[hi].m_pSource, pairFor(from), kOne);
  }

  const uint32_t savedFlags = m_uiEdgeQualityFlags;
  const int32_t savedLevels = m_nLevels;
  m_uiEdgeQualityFlags = 0;
  m_nLevels = count;
  // Shape 7 has its own level filter; the shape filter would refuse it and leave the results stale.
  auto filterLevel = [&](int32_t level) {
    if (m_pDOFLevelParam[level].m_eApertureFilterMode == EAPERTUREFM_SHAPE7) {
      ApplyDepthOfField_ApertureFilterLevel_ThreeDirection(level);
    } else {
      ApplyDepthOfField_ApertureFilterLevel(level);
    }
  };
  filterLevel(lo);
  if (hi != lo) filterLevel(hi);
  m_uiEdgeQualityFlags = savedFlags == 0x10000000u ? m_dofParam.m_uiEdgeQualityFlags : savedFlags;
  m_nLevels = savedLevels;

  if (f == 0.0f) {
    // A result smaller than the destination is enlarged; clamped, its edge does not fade into the
    // border colour.
    CRenderTexture* result = m_pDOFLevelParam[lo].m_pResult;
    if (result != nullptr && result->GetTexture() != nullptr) result->GetTexture()->SetSamplerStateMode_Address(1);
    hr = util->Resample(result, destination, 0, kOne);
  } else {
    CRenderTexture* a = lo != hi ? m_pDOFLevelParam[lo].m_pResult : copy.Get() != nullptr ? copy.Get() : source;
    const float weights[8] = {1.0f - f, 1.0f - f, 1.0f - f, 1.0f - f, f, f, f, f};
    hr = util->CompositeWeightedTextures(destination, a, m_pDOFLevelParam[hi].m_pResult, weights, 1.0f, 1.0f, 0,
                                         false);
  }
  m_eApertureFilterDownFilter = savedDown;
  m_eApertureFilterUpFilter = savedUp;
  return hr;
}

HRESULT CDepthOfField::ApplyDepthOfField_Composite(CRenderTexture* source, CRenderTexture* work,
                                                   CRenderTexture* destination) {
  if (source == nullptr) source = m_pFrameBuffer;
  if (destination == nullptr) destination = m_pFrameBuffer;
  if (m_pTextureUtil == nullptr || source == nullptr || destination == nullptr) return E_FAIL;
  // The one pass reads the source (or the work texture the pre-pass drew it into) while it draws
  // the destination; ApplyDepthOfField hands a copy of a frame drawn in place.
  if (source->GetTexture() == nullptr || destination->GetTexture() == nullptr || source == destination ||
      (PrePassUsesWork(m_dofParam, TestOpticsFeatureEnabled()) && work != nullptr &&
       (work == source || work == destination))) {
    return E_INVALIDARG;
  }
  DrawOpaque(m_pGPUDevice);
  // The pre-pass only fails without a usable source; its own passes failing leave the source as it
  // is (logged there) and the composite goes on.
  if (m_dofParam.m_bScatterMethodMode != 0) {
    // The pre-pass blurs the sharp picture without the sprites' light too.
    source = ComposeSharpPicture(source);
    const HRESULT hr = ApplyDepthOfField_CompositeScatterPrePass(&source, work);
    if (FAILED(hr)) return hr;
  }
  CTextureUtil* util = m_pTextureUtil;
  const uint32_t edge = m_uiEdgeQualityFlags;
  constexpr int32_t kMaxTextures = 15;
  CRenderTexture* list[kMaxTextures] = {};
  IGPUTexture* T[kMaxTextures] = {};
  float P[2 * kMaxTextures] = {};
  list[0] = source;
  const int32_t c = std::min(m_nBackLevels, m_nDOFLevelParams), d = std::min(m_nFrontLevels, m_nDOFLevelParams);
  int32_t count = 1;
  if ((edge & 0xCu) != 0) {
    count = std::min(1 + c + d, kMaxTextures);
    for (int32_t e = 0; e < c && 1 + e < count; ++e) {
      const DOF_LEVELPARAM& L = m_pDOFLevelParam[c - 1 - e];
      list[1 + e] = L.m_pResultMergedScatterBackground != nullptr ? L.m_pResultMergedScatterBackground
                                                                  : L.m_pResultMaskedBackground;
      P[2 * (1 + e)] = L.m_vLevelBlendFactorCoc[0];
      P[2 * (1 + e) + 1] = L.m_vLevelBlendFactorCoc[1];
    }
    for (int32_t j = 0; j < d && 1 + c + j < count; ++j) {
      const DOF_LEVELPARAM& L = m_pDOFLevelParam[j];
      list[1 + c + j] = L.m_pResultMergedScatter != nullptr ? L.m_pResultMergedScatter : L.m_pResult;
      P[2 * (1 + c + j)] = L.m_vLevelBlendFactorCoc[2];
      P[2 * (1 + c + j) + 1] = L.m_vLevelBlendFactorCoc[3];
    }
  } else {
    count = std::min((edge & 2u) != 0 ? 1 + c + d : m_nLevels + 1, kMaxTextures);
    for (int32_t k = 1; k < count && k - 1 < std::min(m_nLevels, m_nDOFLevelParams); ++k) {
      const DOF_LEVELPARAM& L = m_pDOFLevelParam[k - 1];
      list[k] = L.m_pResult;
      P[2 * k] = L.m_vLevelBlendFactorCoc[0];
      P[2 * k + 1] = L.m_vLevelBlendFactorCoc[1];
    }
  }
  for (int32_t k = 0; k < count; ++k) {
    T[k] = list[k] != nullptr ? list[k]->GetTexture() : util->m_pGPUTextureZero;
    if (list[k] != nullptr && list[k]->GetTexture() != nullptr) {
      const bool sameSize = Width(list[k]) == Width(destination) &&
                            list[k]->GetDesc().Height == destination->GetDesc().Height;
      list[k]->GetTexture()->SetSamplerStateMode_Address(1);
      list[k]->GetTexture()->SetSamplerStateMode_Filter(sameSize ? kFilterPoint : kFilterBilinear);
    }
  }
  float sourceRect[4], levelRect[4];
  Extent(source, sourceRect);
  Extent(count > 1 && list[1] != nullptr ? list[1] : source, levelRect);

  HRESULT hr = destination->SetRenderTarget(0);
  if (FAILED(hr)) return hr;
  if ((Width(destination) == Width(source) && destination->GetDesc().Height == source->GetDesc().Height) ||
      destination == source) {
    Filter(source, kFilterPoint);
  }
  const float dw = static_cast<float>(destination->GetViewportWidth());
  const float dh = static_cast<float>(destination->GetViewportHeight());
  const uint32_t r = m_bDepthConvertActive;
  switch (edge) {
    case 6:
    case 14:
    case 22: {
      const bool soft = (m_nDOFLevelParams > 0 && m_pDOFLevelParam[0].m_eApertureFilterMode == EAPERTUREFM_GAUSSIAN) ||
                        (m_dofParam.m_bScatterMethodMode != 0 && m_dofParam.m_iScatterQuality < 2);
      const float modulate[2] = {soft ? 1.95f : 1.99f, soft ? 0.9f : 1.0f};
      hr = util->DrawRectGPU_CompositeMaskedBlurLevels(0, 0, dw, dh, sourceRect[0], sourceRect[1], sourceRect[2],
                                                       sourceRect[3], levelRect[0], levelRect[1], levelRect[2],
                                                       levelRect[3], c, d, T, P, modulate, r, 0, 0);
      break;
    }
    case 2:
      hr = util->DrawRectGPU_CompositeBlurLevelsFrontBlur(0, 0, dw, dh, sourceRect[0], sourceRect[1], sourceRect[2],
                                                          sourceRect[3], levelRect[0], levelRect[1], levelRect[2],
                                                          levelRect[3], c, d, T, P, r, 0, 0);
      break;
    case 0:
    case 1:
      hr = util->DrawRectGPU_CompositeBlurredLevels(0, 0, dw, dh, sourceRect[0], sourceRect[1], sourceRect[2],
                                                    sourceRect[3], levelRect[0], levelRect[1], levelRect[2],
                                                    levelRect[3], count, T, P, false, r, 0, 0);
      break;
    default:
      // No composite pass takes this combination of edge flags; the destination is left as it was.
      hr = E_NOTIMPL;
      break;
  }
  Filter(source, kFilterBilinear);
  for (int32_t k = 0; k < count; ++k) Filter(list[k], kFilterBilinear);
  if (SUCCEEDED(hr) && m_dofParam.m_bScatterMethodMode != 0) hr = ApplyDepthOfField_CompositeFrontSprites(destination);
  return hr;
}

}  // namespace PPFX
