// The post-effect object's views, external sources and destinations, and the unregistering of
// device resources handed over by handle.
#include <cstring>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceSurface.h"
#include "GPUInterfaceTexture.h"
#include "GPUPostEffectObject.h"
#include "GPURenderGlare.h"
#include "GPURenderTexture.h"
#include "GPURenderTextureArray.h"
#include "GPUTextureUtil.h"
#include "ppfxLog.h"

// Stores what the application hands the post effect to read from and write to: the active view,
// the effect source, the tonemap destination, the depth, mask, modulator and table textures, and
// the static scene image. Most inputs come in two forms: one takes an object and stores its
// pointer, the other registers a device handle first and passes the result to the object form. The
// frame's passes pick the stored members up later, so a setter draws nothing. Registered objects
// stay in maps keyed by handle, and unregistering refuses while a stored binding still points at
// the object, so a binding has to be replaced or cleared first.
#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUPostEffectSources.cpp"

namespace PPFX {
namespace {

// Matches the typed depth formats only. A depth buffer exposed under a typeless or colour format,
// such as DXGI_FORMAT_R32_FLOAT, gives false, and SetDepthFactorSource then resolves its automatic
// type and channel as for a colour texture.
bool IsDepthFormat(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT || format == DXGI_FORMAT_D32_FLOAT ||
         format == DXGI_FORMAT_D24_UNORM_S8_UINT || format == DXGI_FORMAT_D16_UNORM;
}

}  // namespace

// Returns true when the call must be refused, so the caller has to return its own error at once.
// The member name goes into the log text and must match the public method. In this file
// SetActiveView and the two unregister calls are guarded by it.
bool CPostEffect::RefuseInScene(const char* member) const {
  if (m_bInScene == 0) return false;
  PPFX_ERROR("CPostEffect::%s(): Cannot be called between BeginPostEffectScene() and EndPostEffectScene().\n", member);
  return true;
}

// Stores an on/off request only if the feature was switched on. Otherwise the stored flag is
// forced to 0, so a pass testing the flag never runs without its resources. The result is then 1,
// a success code: FAILED() does not catch it, and a caller that cares has to compare with S_OK.
HRESULT CPostEffect::ApplyFeatureEnable(uint8_t featureSwitch, bool requested, uint8_t* stored, const char* warning,
                                        bool quiet) {
  if (featureSwitch != 0) {
    *stored = requested ? 1 : 0;
    return S_OK;
  }
  *stored = 0;
  // Asking to turn off a feature that is absent is no mistake, so only an enabling request warns.
  if (requested && !quiet) PPFX_WARNING("%s", warning);
  return 1;
}

// The output is cleared before registering, so a failed registration cannot leave the caller
// holding an older pointer.
HRESULT CPostEffect::LookUpTextureHandle(uint64_t handle, uint32_t width, uint32_t height, DXGI_FORMAT format,
                                         CRenderTexture** renderTexture) {
  *renderTexture = nullptr;
  return RegisterDeviceTexture(handle, width, height, format, nullptr, renderTexture);
}

HRESULT CPostEffect::SetActiveView(int32_t view) {
  if (RefuseInScene("SetActiveView")) return E_FAIL;
  // Valid views are 0 to m_nEffectViews - 1; with two views, 0 and 1 pass and 2 is refused.
  // Per-view arrays, such as the temporal history and its weights, are indexed by this value.
  if (view < 0 || view >= m_nEffectViews) return E_INVALIDARG;
  m_iActiveView = view;
  // The glare object keeps its own copy of the index, and both must name the same view. Changing
  // one alone would mix the state of two views in one frame.
  if (m_pRenderGlare != nullptr) m_pRenderGlare->m_iActiveView = view;
  return S_OK;
}

HRESULT CPostEffect::SetEffectSource(CRenderTexture* source, int32_t mode) {
  // The frame's first pass copies the source into the work entry: a source stored in that entry
  // (the render buffer handed back) would be read and written by one draw.
  const IGPUTexture* work = m_pRenderBuffer != nullptr ? m_pRenderBuffer->GetEntryTexture(m_iWorkEntryIndex) : nullptr;
  if (source != nullptr && work != nullptr && source->GetTexture() == work) {
    PPFX_ERROR("CPostEffect::SetEffectSource(): The source is the work entry the frame copies it into.\n");
    return E_INVALIDARG;
  }
  m_pEffectSource = source;
  // Mode 1 makes ReduceSourceTexture treat the copy as one of the alpha, so the source is averaged
  // as stored, with no colour conversion.
  m_iEffectSourceMode = mode;
  return S_OK;
}

HRESULT CPostEffect::SetEffectSource(uint64_t handle, uint32_t width, uint32_t height, DXGI_FORMAT format,
                                     int32_t mode) {
  CRenderTexture* source = nullptr;
  const HRESULT hr = LookUpTextureHandle(handle, width, height, format, &source);
  if (FAILED(hr)) return hr;
  return SetEffectSource(source, mode);
}

// A destination is either a render texture or a bare surface, never both: each overload clears the
// other's member. The resolved destination is cleared too, since it belongs to the previous
// choice. Passing null here therefore also unbinds a registered surface, which
// UnregisterDeviceSurface needs before it will release it.
HRESULT CPostEffect::SetTonemapDestination(CRenderTexture* destination) {
  m_pTonemapDestination = destination;
  m_pTonemapDestinationSurface = nullptr;
  m_pTonemapDestinationResolved = nullptr;
  return S_OK;
}

HRESULT CPostEffect::SetTonemapDestination(uint64_t handle, uint32_t width, uint32_t height, DXGI_FORMAT format,
                                           int32_t multisampleCount, int32_t multisampleQuality) {
  IGPUSurface* surface = nullptr;
  // Registration comes before any member changes, so on failure the previous destination stays in
  // force.
  const HRESULT hr =
      RegisterDeviceSurface(handle, width, height, format, multisampleCount, multisampleQuality, &surface);
  if (FAILED(hr)) return hr;
  m_pTonemapDestination = nullptr;
  m_pTonemapDestinationSurface = surface;
  m_pTonemapDestinationResolved = nullptr;
  return S_OK;
}

// Type 9 and channel 5 ask for an automatic choice, made from the texture's format or, with no
// texture, from whether the depth texture is in use. The stored type then steers the passes:
// GetPassDepthSource takes 8 as the device depth, otherwise the stored source, and with neither
// the alpha of the work entry.
HRESULT CPostEffect::SetDepthFactorSource(int32_t type, CRenderTexture* renderTexture, IGPUTexture* texture,
                                          int32_t channel, float scale, float offset) {
  m_bParametersChanged = 1;
  const bool given = renderTexture != nullptr || texture != nullptr;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  if (renderTexture != nullptr) {
    format = renderTexture->GetDesc().Format;
    // A render texture's description may leave the format unknown; the texture behind it then
    // supplies the format for the automatic choice.
    if (format == DXGI_FORMAT_UNKNOWN && renderTexture->GetTexture() != nullptr) {
      format = renderTexture->GetTexture()->GetPixels().Format;
    }
  } else if (texture != nullptr) {
    format = texture->GetPixels().Format;
  }
  // A given D32_FLOAT texture resolves to type 0 and an R16G16B16A16_FLOAT one to type 3. With no
  // texture the result is 8 if the depth texture is in use, else 3. The type has to be settled
  // before the channel, because the next line tests it for 8.
  if (type == 9) type = given ? (IsDepthFormat(format) ? 0 : 3) : (m_bDepthTextureInUse ? 8 : 3);
  if (channel == 5) channel = given ? (IsDepthFormat(format) ? 0 : 2) : (type == 8 ? 0 : 2);
  // Only a call that brings a texture needs the feature; clearing the source or choosing the
  // device depth without one passes.
  if (given && m_Derived.DepthFactorSource == 0) {
    PPFX_ERROR(
        "CPostEffect::SetDepthFactorSource(): Initialize() with PFXINIT_DEPTHFACTORSOURCETEXTURE flag for user depth "
        "factor texture.\n");
    return E_NOTIMPL;
  }
  CRenderTexture* stored = nullptr;
  // The scale and offset describe the application's own texture, so without one, or with the
  // device depth, they become neutral. This also keeps the division below defined when such a call
  // passes a zero scale.
  if (type == 8 || !given) {
    scale = 1.0f;
    offset = 0.0f;
  } else {
    // 1 / scale is what the passes multiply by: a zero scale would hand them inf and NaN.
    if (scale == 0.0f) return E_INVALIDARG;
    stored = renderTexture;
  }
  // From here nothing can fail, so a refused call leaves the previous source, type, channel and
  // conversion together as one consistent set.
  m_pDepthFactorSource = stored;
  m_eDepthFactorChannel = channel;
  m_eDepthFactorSourceType = type;
  m_vDepthFactorConversion[0] = scale;
  m_vDepthFactorConversion[1] = offset;
  // The second pair is the inverse of the first: if y = x * scale + offset, then x = y * [2] +
  // [3]. With scale 2 and offset -1 the vector is 2, -1, 0.5, 0.5, and x = 0.75 gives y = 0.5,
  // which the second pair takes back to 0.75.
  m_vDepthFactorConversion[2] = 1.0f / scale;
  m_vDepthFactorConversion[3] = -(offset / scale);
  return S_OK;
}

HRESULT CPostEffect::SetDepthFactorSource(int32_t type, uint64_t handle, uint32_t width, uint32_t height,
                                          DXGI_FORMAT format, int32_t channel, float scale, float offset) {
  CRenderTexture* source = nullptr;
  const HRESULT hr = LookUpTextureHandle(handle, width, height, format, &source);
  if (FAILED(hr)) return hr;
  return SetDepthFactorSource(type, source, nullptr, channel, scale, offset);
}

// Null is a valid value: the depth factor pass then converts without a table.
HRESULT CPostEffect::SetDepthOfFieldDepthRemapLutSource(CRenderTexture* source) {
  m_pDepthRemapLutSource = source;
  return S_OK;
}

HRESULT CPostEffect::SetDepthOfFieldDepthRemapLutSource(uint64_t handle, uint32_t width, uint32_t height,
                                                        DXGI_FORMAT format) {
  CRenderTexture* source = nullptr;
  const HRESULT hr = LookUpTextureHandle(handle, width, height, format, &source);
  if (FAILED(hr)) return hr;
  return SetDepthOfFieldDepthRemapLutSource(source);
}

HRESULT CPostEffect::SetDepthOfFieldDepthRemapLutOption(uint8_t option) {
  m_bDepthRemapLutOption = option;
  return S_OK;
}

// ApplyEffects_DepthFactor hands these four values on in this order. An input space of 6 also
// folds the depth source's own scale and offset into the table coordinate. The row matters only
// for a table more than one texel high.
HRESULT CPostEffect::SetDepthOfFieldDepthRemapLutParameters(int32_t inputSpace, int32_t outputSpace, int32_t reserved,
                                                            int32_t row) {
  if (reserved != 0) return E_INVALIDARG;
  m_aiDepthRemapLutParameters[0] = inputSpace;
  m_aiDepthRemapLutParameters[1] = outputSpace;
  m_aiDepthRemapLutParameters[2] = 0;
  m_aiDepthRemapLutParameters[3] = row;
  return S_OK;
}

// Shared body of the setters that pair a source kind with a texture. A kind out of range leaves
// the stored pair untouched, while a missing feature resets it to kind 0 with no texture and
// returns 1, which FAILED() does not catch. The texture is kept as a plain pointer, with no
// reference taken, so it must outlive the binding.
HRESULT CPostEffect::SetKindSource(int32_t kind, int32_t maxKind, CRenderTexture* source, uint8_t featureSwitch,
                                   const char* invalidText, const char* warningText, int32_t* storedKind,
                                   CRenderTexture** storedSource) {
  if (kind < 0 || kind > maxKind) {
    PPFX_ERROR("%s", invalidText);
    return E_INVALIDARG;
  }
  // Kind 0 skips this test, so a source can be cleared without a warning even when the feature is
  // off.
  if (kind > 0 && featureSwitch == 0) {
    PPFX_WARNING("%s", warningText);
    *storedKind = 0;
    *storedSource = nullptr;
    return 1;
  }
  *storedKind = kind;
  *storedSource = kind == 0 ? nullptr : source;
  return S_OK;
}

HRESULT CPostEffect::SetGlareModulatorSource(int32_t kind, CRenderTexture* source) {
  return SetKindSource(kind, 5, source, m_Switches.GlareModulator,
                       "CPostEffect::SetGlareModulatorSource(): Argument eGlareModulatorSource is invalid.\n",
                       "CPostEffect::SetGlareModulatorSource(): Initialize() with PFXINIT_GLAREMODULATOR flag for "
                       "glare modulation.\n",
                       &m_eGlareModulatorSource, &m_pGlareModulatorSource);
}

HRESULT CPostEffect::SetGlareModulatorSource(int32_t kind, uint64_t handle, uint32_t width, uint32_t height,
                                             DXGI_FORMAT format) {
  // Kind 0 means no source, so the handle is ignored and nothing is registered for it.
  if (kind == 0) return SetGlareModulatorSource(0, nullptr);
  CRenderTexture* source = nullptr;
  const HRESULT hr = LookUpTextureHandle(handle, width, height, format, &source);
  if (FAILED(hr)) return hr;
  return SetGlareModulatorSource(kind, source);
}

HRESULT CPostEffect::SetEffectMaskColorSource(int32_t kind, CRenderTexture* source) {
  return SetKindSource(kind, 4, source, m_Switches.EffectMask,
                       "CPostEffect::SetEffectMaskColorSource(): Argument eEffectMaskColorSource is invalid.\n",
                       "CPostEffect::SetEffectMaskColorSource(): Initialize() with PFXINIT_EFFECTMASK flag for effect "
                       "mask.\n",
                       &m_eEffectMaskColorSource, &m_pEffectMaskColorSource);
}

HRESULT CPostEffect::SetEffectMaskColorSource(int32_t kind, uint64_t handle, uint32_t width, uint32_t height,
                                              DXGI_FORMAT format) {
  if (kind == 0) return SetEffectMaskColorSource(0, nullptr);
  CRenderTexture* source = nullptr;
  const HRESULT hr = LookUpTextureHandle(handle, width, height, format, &source);
  if (FAILED(hr)) return hr;
  return SetEffectMaskColorSource(kind, source);
}

HRESULT CPostEffect::SetEffectMaskAlphaSource(int32_t kind, CRenderTexture* source) {
  return SetKindSource(kind, 4, source, m_Switches.EffectMask,
                       "CPostEffect::SetEffectMaskAlphaSource(): Argument eEffectMaskAlphaSource is invalid.\n",
                       "CPostEffect::SetEffectMaskAlphaSource(): Initialize() with PFXINIT_EFFECTMASK flag for effect "
                       "mask.\n",
                       &m_eEffectMaskAlphaSource, &m_pEffectMaskAlphaSource);
}

HRESULT CPostEffect::SetEffectMaskAlphaSource(int32_t kind, uint64_t handle, uint32_t width, uint32_t height,
                                              DXGI_FORMAT format) {
  if (kind == 0) {
    m_eEffectMaskAlphaSource = 0;
    m_pEffectMaskAlphaSource = nullptr;
  }
  CRenderTexture* source = nullptr;
  const HRESULT hr = LookUpTextureHandle(handle, width, height, format, &source);
  if (FAILED(hr)) return hr;
  return SetEffectMaskAlphaSource(kind, source);
}

// Stores the mask that the ambient occlusion pass receives with its two vectors. The kind is set
// early and put back to 0 on each later refusal, so a non-zero kind never remains without a
// texture.
HRESULT CPostEffect::SetAmbientOcclusionMaskSource(int32_t kind, CRenderTexture* source, const float* vector0,
                                                   const float* vector1) {
  if (kind < 0 || kind > 5) {
    PPFX_ERROR("CPostEffect::SetAmbientOcclusionMaskSource(): Argument eOcclusionMaskSource is invalid.\n");
    return E_INVALIDARG;
  }
  // A null vector keeps the values of an earlier call. The copies come before the feature and
  // source checks, so the vectors change even when one of those refuses the mask.
  if (vector0 != nullptr) std::memcpy(m_vOcclusionMaskVector0, vector0, sizeof(m_vOcclusionMaskVector0));
  if (vector1 != nullptr) std::memcpy(m_vOcclusionMaskVector1, vector1, sizeof(m_vOcclusionMaskVector1));
  m_eOcclusionMaskSource = kind;
  m_pOcclusionMaskSource = nullptr;
  if (kind == 0) return S_OK;
  if (m_Switches.AmbientOcclusion == 0) {
    PPFX_WARNING(
        "CPostEffect::SetAmbientOcclusionMaskSource(): Initialize() with PFXINIT_AMBIENTOCCLUSION flag for screen "
        "space ambient occlusion.\n");
    m_eOcclusionMaskSource = 0;
    return 1;
  }
  if (source == nullptr) {
    PPFX_ERROR(
        "CPostEffect::SetAmbientOcclusionMaskSource(): pOcclusionMaskSource must be set for specified source "
        "channel.\n");
    m_eOcclusionMaskSource = 0;
    return E_INVALIDARG;
  }
  m_pOcclusionMaskSource = source;
  return S_OK;
}

HRESULT CPostEffect::SetAmbientOcclusionMaskSource(int32_t kind, uint64_t handle, uint32_t width, uint32_t height,
                                                   DXGI_FORMAT format, const float* vector0, const float* vector1) {
  // Turning the mask off by handle also resets the vectors to ones and zeros, whatever the caller
  // passed; the pointer form keeps them when given null.
  if (kind == 0) {
    static constexpr float kOnes[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    static constexpr float kZeros[4] = {};
    return SetAmbientOcclusionMaskSource(0, nullptr, kOnes, kZeros);
  }
  CRenderTexture* source = nullptr;
  const HRESULT hr = LookUpTextureHandle(handle, width, height, format, &source);
  if (FAILED(hr)) return hr;
  return SetAmbientOcclusionMaskSource(kind, source, vector0, vector1);
}

HRESULT CPostEffect::SetColorGradingLutSource(IGPUBaseTexture* lut) {
  m_pColorGradingLut = lut;
  return S_OK;
}

HRESULT CPostEffect::SetColorGradingLutSource(uint64_t handle, uint32_t size, DXGI_FORMAT format) {
  IGPUVolumeTexture* lut = nullptr;
  // The table is a cube: one size serves all three axes, so 32 means 32 x 32 x 32 texels.
  const HRESULT hr = RegisterDeviceVolumeTexture(handle, size, size, size, format, &lut);
  if (FAILED(hr)) return hr;
  return SetColorGradingLutSource(lut);
}

HRESULT CPostEffect::SetColorGradingLutEnable(bool enable) {
  return ApplyFeatureEnable(
      m_Switches.ColorGradingLut, enable, &m_bColorGradingLutEnable,
      "CPostEffect::SetColorGradingLutEnable(): Initialize() with PFXINIT_COLORGRADINGLUT flag for color grading lut.\n");
}

HRESULT CPostEffect::SetAlphaOutputParameters(int32_t type, float value) {
  // The types are ordered, and the one chosen at initialisation is the upper limit. If that was 1,
  // then -1 resolves to 1, 0 and 1 are accepted, and 2 is refused.
  if (type == -1) type = m_eAlphaOutputInit;
  if (type > m_eAlphaOutputInit) {
    PPFX_ERROR(
        "CPostEffect::SetAlphaOutputParameters(): Specified alpha output type could not be used on this context.\n"
        "\tPFX_INITPARAM::m_eAlphaOutput must be set at Initialize().\n");
    return E_INVALIDARG;
  }
  m_eAlphaOutput = type;
  m_fAlphaOutputValue = value;
  return S_OK;
}

HRESULT CPostEffect::SetStaticSceneSource(uint32_t width, uint32_t height, int32_t format, const void* pixels) {
  // The old image goes first, before any check, so a zero width or height serves as the way to
  // remove it; that case returns 1 rather than an error.
  ReleaseRef(m_pGPUTexture_StaticSceneSourceTexture);
  if (width == 0 || height == 0) return 1;
  if (m_pGPUDevice == nullptr) return E_FAIL;
  const DXGI_FORMAT dxgiFormat = format == 0 ? DXGI_FORMAT_R8G8B8A8_UNORM : static_cast<DXGI_FORMAT>(format);
  // Decides both the level count and the upload path, which must agree. A 256 x 256 image with a
  // chain gets 9 levels, from 256 down to 1.
  const bool chain = GPUTexUtil_IsMipmapBuildableFormat(dxgiFormat);
  // An image of four unsigned bytes is uploaded with its mip chain, so the texture is made with the
  // full chain (0 levels: as many as the size gives); one level would drop every level but the top.
  // Any other format (a float or signed texel cannot be averaged bytewise) is set as one level.
  HRESULT hr = m_pGPUDevice->CreateTexture(width, height, chain ? 0 : 1, 0, dxgiFormat, GPUMULTISAMPLE_NONE, 0,
                                           &m_pGPUTexture_StaticSceneSourceTexture, 0);
  if (FAILED(hr)) {
    PPFX_ERROR(
        "CPostEffect::SetStaticSceneSource(): m_pGPUDevice->CreateTexture(&m_pGPUTexture_StaticSceneSourceTexture) "
        "failed (0x%x: %s).\n",
        static_cast<unsigned>(hr), GetErrorCodeName(hr));
    m_pGPUTexture_StaticSceneSourceTexture = nullptr;
    return hr;
  }
  // Without pixels the texture is still created, with its contents left unset.
  if (pixels == nullptr) return S_OK;
  if (chain) {
    hr = GPUTexUtil_Build2DMipmaps(m_pGPUTexture_StaticSceneSourceTexture, pixels, 2.2f, 1, 1, nullptr);
    if (FAILED(hr)) {
      PPFX_ERROR(
          "CPostEffect::SetStaticSceneSource(): GPUTexUtil_Build2DMipmaps(&m_pGPUTexture_StaticSceneSourceTexture) "
          "failed (0x%x: %s).\n",
          static_cast<unsigned>(hr), GetErrorCodeName(hr));
    }
    return hr;
  }
  hr = m_pGPUTexture_StaticSceneSourceTexture->SetImage2D(pixels, 0, 1, 0);
  if (FAILED(hr)) {
    PPFX_ERROR("CPostEffect::SetStaticSceneSource(): m_pGPUTexture_StaticSceneSourceTexture->SetImage2D() failed "
               "(0x%x: %s).\n",
               static_cast<unsigned>(hr), GetErrorCodeName(hr));
  }
  return hr;
}

HRESULT CPostEffect::UnregisterDeviceSurface(uint64_t handle) {
  if (RefuseInScene("UnregisterDeviceSurface")) return E_FAIL;
  const auto found = m_mapDeviceSurface.find(handle);
  if (found == m_mapDeviceSurface.end()) return E_INVALIDARG;
  if (found->second == m_pTonemapDestinationSurface) {
    PPFX_ERROR(
        "CPostEffect::UnregisterDeviceSurface(): The resource is currently bound for SetTonemapDestination().\n"
        "Unbind the resource before unregister.\n");
    return E_INVALIDARG;
  }
  // The reference is released through the map's own slot, so the entry can be erased only
  // afterwards.
  ReleaseRef(found->second);
  m_mapDeviceSurface.erase(found);
  return S_OK;
}

HRESULT CPostEffect::UnregisterDeviceTexture(uint64_t handle) {
  if (RefuseInScene("UnregisterDeviceTexture")) return E_FAIL;
  const auto found = m_mapDeviceTexture.find(handle);
  if (found == m_mapDeviceTexture.end()) return E_INVALIDARG;
  IGPUBaseTexture* texture = found->second;
  const auto foundWrapper = m_mapDeviceTextureRenderTexture.find(handle);
  CRenderTexture* wrapper = foundWrapper != m_mapDeviceTextureRenderTexture.end() ? foundWrapper->second : nullptr;
  // A binding counts as holding the texture if it is the wrapper registered for this handle or any
  // other render texture around the same device texture. Comparing wrappers alone would miss the
  // second case.
  const auto holds = [texture, wrapper](const CRenderTexture* bound) {
    return bound != nullptr && (bound == wrapper || bound->GetTexture() == texture);
  };
  // Every binding that keeps a registered object for a later frame; releasing one of them would
  // leave the next frame reading a freed texture.
  struct Binding {
    bool bound;
    const char* setter;
  };
  const Binding bindings[] = {
      {holds(m_pDepthFactorSource), "SetDepthFactorSource"},
      {holds(m_pEffectSource), "SetEffectSource"},
      {holds(m_pDepthRemapLutSource), "SetDepthOfFieldDepthRemapLutSource"},
      {holds(m_pGlareModulatorSource), "SetGlareModulatorSource"},
      {m_pColorGradingLut != nullptr && m_pColorGradingLut == texture, "SetColorGradingLutSource"},
      {holds(m_pEffectMaskColorSource), "SetEffectMaskColorSource"},
      {holds(m_pEffectMaskAlphaSource), "SetEffectMaskAlphaSource"},
      {holds(m_pOcclusionMaskSource), "SetAmbientOcclusionMaskSource"},
      {holds(m_AmbientOcclusion.NormalTexture), "SetAmbientOcclusionNormalSource"},
      {holds(m_MotionBlur.VelocityTexture), "SetMotionBlurVelocitySource"},
  };
  // Stops at the first binding found, so a texture bound in two places is reported one setter at a
  // time, in the order of the table.
  for (const Binding& binding : bindings) {
    if (!binding.bound) continue;
    PPFX_ERROR(
        "CPostEffect::UnregisterDeviceTexture(): The resource is currently bound for %s().\nUnbind the resource before "
        "unregister.\n",
        binding.setter);
    return E_INVALIDARG;
  }
  // A handle may have been registered without a wrapper, so this step is optional. Both map
  // entries go together; a wrapper left behind would be found under a handle whose texture is
  // gone.
  if (wrapper != nullptr) {
    ReleaseRef(foundWrapper->second);
    m_mapDeviceTextureRenderTexture.erase(foundWrapper);
  }
  ReleaseRef(found->second);
  m_mapDeviceTexture.erase(found);
  return S_OK;
}

}  // namespace PPFX
