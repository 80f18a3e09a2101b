#include "GPUPostEffectObject.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <new>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPUPostEffectNames.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectObject.cpp"

namespace PPFX {

uint32_t NormalizeInitFlags(uint32_t flags, int32_t alphaOutput) {
  constexpr uint32_t kEncoding = 0xF;
  constexpr uint32_t kPrecision = 0x70;
  if ((flags & kEncoding) == 0) flags |= kEncoding;
  const uint32_t encoding = flags & kEncoding & (0u - (flags & kEncoding));  // lowest set bit
  flags = (flags & ~kEncoding) | encoding;

  const bool precisionDefaulted = (flags & kPrecision) == 0;
  if (precisionDefaulted) flags |= kPrecision;
  uint32_t precision = flags & kPrecision;
  if (encoding == 0x1) {
    precision &= 0u - precision;  // the lowest: 0x10 before 0x20 before 0x40
  } else {
    precision = (precision & 0x40) ? 0x40 : (precision & 0x20) ? 0x20 : 0x10;
  }
  flags = (flags & ~kPrecision) | precision;

  if (precision != 0x40) {
    flags &= ~0x80u;
  } else if (precisionDefaulted) {
    flags |= 0x80u;
  }
  if (alphaOutput == 2) flags |= PFXINIT_EFFECTMASK;
  return flags;
}

CPostEffect::CPostEffect() {
  ResetColorMatrixAt(PFXMTX_ALL);
  SetInputColorMatrix(1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
  StoreViewMatrix(m_mtxView, m_mtxInverseView, nullptr, false, true);
  StoreViewMatrix(m_mtxPrevView, m_mtxPrevInverseView, nullptr, false, true);
  SetAmbientOcclusionNormalSource(0, nullptr, 0, 1, 0, nullptr);
}

CPostEffect::~CPostEffect() {
  // A scene left open cannot keep anything alive past the object.
  m_bInScene = 0;
  Uninitialize(nullptr);
}

void CPostEffect::SetGPUDevice(IGPUDevice* device) { ReplaceRef(m_pGPUDevice, device); }

HRESULT CPostEffect::ApplyInitFlags(uint32_t uiInitFlags, int32_t alphaOutput, int32_t depthOfFieldQuality,
                                    uint32_t deviceFrameCount) {
  m_uiInitFlagsRequested = uiInitFlags;
  m_eAlphaOutputInit = alphaOutput;
  m_eAlphaOutput = alphaOutput;
  m_Switches = PostEffectFeatureSwitches{};
  m_Derived = PostEffectDerivedSwitches{};
  m_nWorkBuffersMinimum = 0;
  uint32_t flags = NormalizeInitFlags(uiInitFlags, alphaOutput);
  m_uiInitFlags = flags;

  if ((flags & PFXINIT_RENDERSCENE_EXTERNAL) != 0 && (flags & PFXINIT_DEPTHTEXTURE) != 0) {
    PPFX_WARNING("CPostEffect::Initialize(): PFXINIT_DEPTHTEXTURE cannot be set with PFXINIT_RENDERSCENE_EXTERNAL\n");
    return E_INVALIDARG;
  }

  const auto on = [&flags](uint32_t bit) -> uint8_t { return (flags & bit) != 0 ? 1 : 0; };
  const uint8_t effects = on(0x40000);
  PostEffectFeatureSwitches& s = m_Switches;
  s.DepthOfField = depthOfFieldQuality >= 0 ? 1 : 0;
  s.LensDistortion = effects;
  s.OpticalVignetting = effects;
  s.ApertureAiryDisc = effects;
  s.MotionBlur = effects;
  s.MotionBlurInternalVelocityTexture = effects & on(PFXINIT_MOTIONBLUR_INTERNALVELOCITYTEXTURE);
  // Temporal anti-aliasing reads last frame's history, which several frames in flight would race.
  s.AntialiasTemporal = deviceFrameCount <= 1 ? on(PFXINIT_ANTIALIAS_TEMPORAL) : 0;
  s.GeometryBlur = effects;
  s.GaussianBlur = effects;
  s.ImageSensorNoise = 1;
  s.AmbientOcclusion = on(PFXINIT_AMBIENTOCCLUSION);
  s.AmbientOcclusionNormalDepth = on(PFXINIT_AMBIENTOCCLUSION);
  s.HeatShimmer = effects;
  s.HeatShimmerParticle = effects;
  s.Feedback = on(PFXINIT_FEEDBACK);
  // Initialize adds the case of a resolved resample filter of 1 or more.
  s.TonemapResample = on(PFXINIT_COLORGRADINGLUT);
  s.Antialias = on(PFXINIT_ANTIALIAS);
  s.AntialiasDistanceFalloff = on(PFXINIT_ANTIALIAS_DISTANCEFALLOFF);
  s.ChromaticAberration = effects;
  s.GlareModulator = on(PFXINIT_GLAREMODULATOR);
  s.EffectMask = on(PFXINIT_EFFECTMASK);
  s.ColorGradingLut = on(PFXINIT_COLORGRADINGLUT);
  s.EffectMaskWork = on(PFXINIT_EFFECTMASK);
  s.SourcePixelValidation = effects;
  s.RenderSceneExternal = on(PFXINIT_RENDERSCENE_EXTERNAL);

  // Every pass of the frame's plan draws the picture it reads into the next entry; with no
  // ping-pong entry that entry is the one it reads. Beside the effects group, the ambient
  // occlusion and both anti-aliasing passes are such passes (the depth of field has the entries
  // its filter needs made whatever the flags).
  if (effects || s.AmbientOcclusion || s.AntialiasTemporal || s.Antialias) m_nWorkBuffersMinimum = 1;
  if (flags & 0x80000) m_nWorkBuffersMinimum = 2;

  PostEffectDerivedSwitches& d = m_Derived;
  d.DepthFactorSource = on(PFXINIT_DEPTHFACTORSOURCETEXTURE);
  d.EncodedForm4 = on(0x4);
  d.EncodedForm2 = on(0x2);
  d.EncodedForm8 = on(0x8);
  d.Encoded = d.EncodedForm4 | d.EncodedForm2 | d.EncodedForm8;
  d.PlainStorageEncoding = d.Encoded && !d.EncodedForm8;
  d.SecondFormEncoding = d.Encoded && !d.EncodedForm2;
  d.ResampledEncoding = d.EncodedForm8;
  d.ScaledEncoding = (d.EncodedForm2 | d.EncodedForm4) & on(0x100);
  if (d.ScaledEncoding) flags |= 0x4000;
  m_uiInitFlags = flags;
  d.SrgbEncoding = d.Encoded & on(0x4000);
  d.DownsamplePairsRequested = (flags & 0x400000) ? -1 : 0;
  d.FeedbackBlend = on(0x1000000);
  d.LightShaft = on(PFXINIT_LIGHTSHAFT);
  return S_OK;
}

CRenderTexture* CPostEffect::GetSceneRenderTexture() const {
  if (m_pRenderBuffer == nullptr) return nullptr;
  if (m_iSceneEntryIndex >= m_pRenderBuffer->m_iCount) return nullptr;
  return m_pRenderBuffer->GetRenderTexture(m_iSceneEntryIndex);
}

CRenderTexture* CPostEffect::GetEffectSourceRenderTexture() const {
  return m_pEffectSource != nullptr ? m_pEffectSource : GetSceneRenderTexture();
}

float CPostEffect::GetExposureToLuminanceScaleRatio() const {
  const float effective = m_Derived.ScaledEncoding ? m_fExposure * m_fRenderSceneLuminanceScaleFactor
                                                   : m_fRenderSceneLuminanceScale;
  return m_fExposure / effective;
}

float CPostEffect::GetLuminanceScaleToSceneRatio() const {
  const float effective = m_Derived.ScaledEncoding ? m_fExposure * m_fRenderSceneLuminanceScaleFactor
                                                   : m_fRenderSceneLuminanceScale;
  return effective / m_fRenderSceneLuminanceScale;
}

HRESULT CPostEffect::RegisterDeviceSurface(uint64_t handle, uint32_t width, uint32_t height, DXGI_FORMAT format,
                                           int32_t multisampleCount, int32_t multisampleQuality,
                                           IGPUSurface** surface) {
  if (m_pGPUDevice == nullptr) return E_FAIL;
  const auto found = m_mapDeviceSurface.find(handle);
  if (found != m_mapDeviceSurface.end()) {
    if (surface != nullptr) *surface = found->second;
    return S_OK;
  }
  int32_t count = multisampleCount;
  if (count < 0 || count > 64) {
    count = 64;
  } else if (count < 2) {
    count = 0;
  }
  IGPUSurface* made = nullptr;
  const HRESULT hr = m_pGPUDevice->CreateSurface(width, height, format, static_cast<GPUMULTISAMPLE_TYPE>(count),
                                                 multisampleQuality, reinterpret_cast<ID3D11View*>(handle), &made);
  if (FAILED(hr)) return hr;
  try {
    m_mapDeviceSurface.emplace(handle, made);
  } catch (const std::bad_alloc&) {
    made->Release();
    return E_OUTOFMEMORY;
  }
  if (surface != nullptr) *surface = made;
  return S_OK;
}

HRESULT CPostEffect::RegisterDeviceTexture(uint64_t handle, uint32_t width, uint32_t height, DXGI_FORMAT format,
                                           IGPUTexture** texture, CRenderTexture** renderTexture) {
  if (m_pGPUDevice == nullptr) return E_FAIL;
  IGPUTexture* wrapped = nullptr;
  const auto found = m_mapDeviceTexture.find(handle);
  if (found != m_mapDeviceTexture.end()) {
    wrapped = dynamic_cast<IGPUTexture*>(found->second);
    if (wrapped == nullptr) return E_INVALIDARG;  // the handle was registered as a volume texture
  } else {
    const HRESULT hr = m_pGPUDevice->CreateTexture(width, height, 1, 0, format,
                                                   reinterpret_cast<ID3D11ShaderResourceView*>(handle), &wrapped);
    if (FAILED(hr)) return hr;
    try {
      m_mapDeviceTexture.emplace(handle, wrapped);
    } catch (const std::bad_alloc&) {
      wrapped->Release();
      return E_OUTOFMEMORY;
    }
  }

  CRenderTexture* wrapper = nullptr;
  const auto foundWrapper = m_mapDeviceTextureRenderTexture.find(handle);
  if (foundWrapper != m_mapDeviceTextureRenderTexture.end()) {
    wrapper = foundWrapper->second;
  } else {
    const PostEffectName name = MakePostEffectName("CRenderTexture::m_mapDeviceTextureRenderTexture[%llu:%s]",
                                                   static_cast<unsigned long long>(handle), GetFormatName(format));
    wrapper = PFX_NEW("CPostEffect::m_mapDeviceTextureRenderTexture") CRenderTexture(name.c_str());
    if (wrapper == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = wrapper->AttachTexture(m_pGPUDevice, wrapped);
    if (FAILED(hr)) {
      // The texture stays registered; only its wrapper is given up.
      wrapper->Release();
      return hr;
    }
    try {
      m_mapDeviceTextureRenderTexture.emplace(handle, wrapper);
    } catch (const std::bad_alloc&) {
      wrapper->Release();
      return E_OUTOFMEMORY;
    }
  }
  if (texture != nullptr) *texture = wrapped;
  if (renderTexture != nullptr) *renderTexture = wrapper;
  return S_OK;
}

HRESULT CPostEffect::RegisterDeviceVolumeTexture(uint64_t handle, uint32_t width, uint32_t height, uint32_t depth,
                                                 DXGI_FORMAT format, IGPUVolumeTexture** texture) {
  if (m_pGPUDevice == nullptr) return E_FAIL;
  const auto found = m_mapDeviceTexture.find(handle);
  if (found != m_mapDeviceTexture.end()) {
    IGPUVolumeTexture* volume = dynamic_cast<IGPUVolumeTexture*>(found->second);
    if (volume == nullptr) return E_INVALIDARG;  // registered as a two-dimensional texture
    if (texture != nullptr) *texture = volume;
    return S_OK;
  }
  IGPUVolumeTexture* made = nullptr;
  const HRESULT hr = m_pGPUDevice->CreateVolumeTexture(width, height, depth, 1, 0, format,
                                                       reinterpret_cast<ID3D11ShaderResourceView*>(handle), &made);
  if (FAILED(hr)) return hr;
  try {
    m_mapDeviceTexture.emplace(handle, made);
  } catch (const std::bad_alloc&) {
    made->Release();
    return E_OUTOFMEMORY;
  }
  if (texture != nullptr) *texture = made;
  return S_OK;
}

void CPostEffect::ReleaseHandleMaps() {
  // Every binding that holds one of the registered objects lets it go first: the next frame would
  // otherwise write into, or sample, an object released below. The bindings made through the
  // object's own render textures stay; the defaults Initialize sets replace them in turn.
  // A registered texture is bound only through its wrapper, and the bindings are borrowed: a
  // binding that is not one of the wrappers may name an object the host has freed already, so it is
  // compared, never read.
  const auto registered = [this](const CRenderTexture* bound) {
    if (bound == nullptr) return false;
    for (const auto& entry : m_mapDeviceTextureRenderTexture) {
      if (entry.second == bound) return true;
    }
    return false;
  };
  if (registered(m_pDepthFactorSource)) {
    SetDepthFactorSource(9, static_cast<CRenderTexture*>(nullptr), nullptr, 5, 1.0f, 0.0f);
  }
  if (registered(m_pEffectSource)) m_pEffectSource = nullptr;
  if (registered(m_pDepthRemapLutSource)) m_pDepthRemapLutSource = nullptr;
  if (registered(m_pGlareModulatorSource)) {
    m_eGlareModulatorSource = 0;
    m_pGlareModulatorSource = nullptr;
  }
  if (m_pColorGradingLut != nullptr) {
    for (const auto& entry : m_mapDeviceTexture) {
      if (entry.second == m_pColorGradingLut) m_pColorGradingLut = nullptr;
    }
  }
  if (registered(m_pEffectMaskColorSource)) {
    m_eEffectMaskColorSource = 0;
    m_pEffectMaskColorSource = nullptr;
  }
  if (registered(m_pEffectMaskAlphaSource)) {
    m_eEffectMaskAlphaSource = 0;
    m_pEffectMaskAlphaSource = nullptr;
  }
  if (registered(m_AmbientOcclusion.NormalTexture)) {
    m_AmbientOcclusion.NormalSource = 0;
    m_AmbientOcclusion.NormalTexture = nullptr;
  }
  if (registered(m_MotionBlur.VelocityTexture)) m_MotionBlur.VelocityTexture = nullptr;
  // The tone-map destination and the ambient-occlusion mask are left to no other default, so they
  // go back to theirs here whatever they hold: the device back buffer, and no mask.
  m_pTonemapDestination = nullptr;
  m_pTonemapDestinationSurface = nullptr;
  m_pTonemapDestinationResolved = nullptr;
  m_eOcclusionMaskSource = 0;
  m_pOcclusionMaskSource = nullptr;
  static constexpr float kOnes[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  std::copy(std::begin(kOnes), std::end(kOnes), m_vOcclusionMaskVector0);
  std::fill(std::begin(m_vOcclusionMaskVector1), std::end(m_vOcclusionMaskVector1), 0.0f);

  // The wrappers first: each holds a reference on its texture. The maps hold the only other
  // reference on what registration made, so forgetting an entry without releasing it would leak it.
  for (auto& entry : m_mapDeviceTextureRenderTexture) ReleaseRef(entry.second);
  m_mapDeviceTextureRenderTexture.clear();
  for (auto& entry : m_mapDeviceTexture) ReleaseRef(entry.second);
  m_mapDeviceTexture.clear();
  for (auto& entry : m_mapDeviceSurface) ReleaseRef(entry.second);
  m_mapDeviceSurface.clear();
}

HRESULT CPostEffect::PrepareTemporaryFilterTarget(CRenderTexture* texture, uint32_t filter, const float* color4) {
  if (texture == nullptr || m_pRenderBuffer == nullptr) return E_INVALIDARG;
  CRenderTexture* target = m_pRenderBuffer->GetRenderTexture(m_iCurrentTargetIndex);
  if (target == nullptr) return E_INVALIDARG;
  if (texture->GetAlternateSurface(0) == target->GetAlternateSurface(0)) return S_OK;
  IGPUTexture* source = texture->GetTexture();
  if (source == nullptr) return E_INVALIDARG;
  CTextureUtil* util = CSingleTextureUtil::Acquire();
  if (util == nullptr) return E_OUTOFMEMORY;
  const float right = static_cast<float>(texture->GetViewportWidth()) * texture->GetTexelWidth() +
                      texture->GetViewportOriginU();
  const float bottom = static_cast<float>(texture->GetViewportHeight()) * texture->GetTexelHeight() +
                       texture->GetViewportOriginV();
  // Equal sizes map texel to texel: point sampling keeps the copy exact.
  const bool sameSize = texture->GetDesc().Width == target->GetDesc().Width &&
                        texture->GetDesc().Height == target->GetDesc().Height;
  if (sameSize) source->SetSamplerStateMode_Filter(1);
  const float offset[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  static constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const HRESULT hr = util->DrawRectGPU_MadT1_Sn(
      0.0f, 0.0f, static_cast<float>(target->GetDesc().Width), static_cast<float>(target->GetDesc().Height), 0.0f,
      0.0f, right, bottom, 1, offset, color4 != nullptr ? color4 : kWhite, source, filter, 0);
  if (sameSize) source->SetSamplerStateMode_Filter(0);
  CSingleTextureUtil::Release();
  if (FAILED(hr)) return hr;
  return S_OK;
}

void CPostEffect::ResetFeedbackParity() {
  if (m_piFeedbackParity == nullptr) return;
  const uint64_t count = reinterpret_cast<const uint64_t*>(m_piFeedbackParity)[-1];
  for (uint64_t i = 0; i < count; ++i) m_piFeedbackParity[i] = 0;
}

}  // namespace PPFX
