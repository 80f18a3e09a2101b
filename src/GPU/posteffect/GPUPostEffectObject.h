// The post-effect kit's one working object: it owns the device wrapper, the render buffer, the
// effect objects and the intermediate textures, and holds every effect parameter. This file holds
// the object's members by group, its feature switches and the flag word they come from, its small
// accessors and the registration of device resources that the host hands over by handle.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include <d3d11.h>
#include <dxgiformat.h>
#include <windows.h>

#include "GPUPostEffect.h"
#include "GPUPostEffectBuffers.h"
#include "GPUPostEffectPassPlan.h"
#include "ppfxMemoryAllocator.h"

namespace PPFX {

class IGPUDevice;
class IGPUSurface;
class IGPUBaseTexture;
class IGPUTexture;
class IGPUVolumeTexture;
class CRenderTexture;
class CRenderTextureArray;
class CRenderGlare;
class CDepthOfField;
class CTextureLuminanceManage;
struct GLARE_INITPARAM;
struct DOF_INITPARAM;
struct GLAREDEF;
struct GPUResourceDesc;
struct RenderTextureTilingRect;

// The multisample resolve request shared by the whole kit: -1 (none given), 0 or 1.
extern int32_t s_iMultisampleResolveRequest;

// Bits of the init flag word. The effects group shares one bit.
constexpr uint32_t PFXINIT_EFFECTMASK = 0x400;
constexpr uint32_t PFXINIT_RENDERSCENE_EXTERNAL = 0x800;
constexpr uint32_t PFXINIT_GLAREMODULATOR = 0x8000;
constexpr uint32_t PFXINIT_DEPTHTEXTURE = 0x10000;
constexpr uint32_t PFXINIT_DEPTHFACTORSOURCETEXTURE = 0x20000;
constexpr uint32_t PFXINIT_LENSDISTORTION = 0x40000;
constexpr uint32_t PFXINIT_OPTICALVIGNETTING = 0x40000;
constexpr uint32_t PFXINIT_APERTUREAIRYDISC = 0x40000;
constexpr uint32_t PFXINIT_MOTIONBLUR = 0x40000;
constexpr uint32_t PFXINIT_GEOMETRYBLUR = 0x40000;
constexpr uint32_t PFXINIT_GAUSSIANBLUR = 0x40000;
constexpr uint32_t PFXINIT_HEATSHIMMER_PARTICLE = 0x40000;
constexpr uint32_t PFXINIT_CHROMATICABERRATION = 0x40000;
constexpr uint32_t PFXINIT_SOURCEPIXELVALIDATION = 0x40000;
constexpr uint32_t PFXINIT_ANTIALIAS_TEMPORAL = 0x100000;
constexpr uint32_t PFXINIT_MOTIONBLUR_INTERNALVELOCITYTEXTURE = 0x200000;
constexpr uint32_t PFXINIT_FEEDBACK = 0x800000;
constexpr uint32_t PFXINIT_AMBIENTOCCLUSION = 0x4000000;
constexpr uint32_t PFXINIT_ANTIALIAS = 0x8000000;
constexpr uint32_t PFXINIT_ANTIALIAS_DISTANCEFALLOFF = 0x8000000;
constexpr uint32_t PFXINIT_LIGHTSHAFT = 0x10000000;
constexpr uint32_t PFXINIT_COLORGRADINGLUT = 0x80000000u;

// The flag word after its five normalisation steps: one scene encoding bit (0x1 to 0x8), one
// glare precision bit (0x10 to 0x40), bit 0x80 only beside 0x40, and the effect mask with alpha
// output 2.
uint32_t NormalizeInitFlags(uint32_t flags, int32_t alphaOutput);

// The kit-wide freeze of exposure and focus adaptation: nothing sets it, so it stays off.
constexpr bool PFX_KIT_FREEZE = false;

// One byte per optional feature: whether Initialize prepared it. A setter refuses to enable a
// feature whose byte is clear.
struct PostEffectFeatureSwitches {
  uint8_t DepthOfField;
  uint8_t LensDistortion;
  uint8_t OpticalVignetting;
  uint8_t ApertureAiryDisc;
  uint8_t MotionBlur;
  uint8_t MotionBlurInternalVelocityTexture;
  uint8_t AntialiasTemporal;
  uint8_t GeometryBlur;
  uint8_t GaussianBlur;
  uint8_t ImageSensorNoise;
  uint8_t AmbientOcclusion;
  uint8_t AmbientOcclusionNormalDepth;
  uint8_t HeatShimmer;
  uint8_t HeatShimmerParticle;
  uint8_t Feedback;
  uint8_t TonemapResample;
  uint8_t Antialias;
  uint8_t AntialiasDistanceFalloff;
  uint8_t ChromaticAberration;
  uint8_t GlareModulator;
  uint8_t EffectMask;
  uint8_t ColorGradingLut;
  uint8_t EffectMaskWork;
  uint8_t SourcePixelValidation;
  uint8_t RenderSceneExternal;
};

// Switches that follow from the flags alone. Those that also depend on the device or the sizes
// (depth texture, depth needed, separate scene entry) are Initialize's to derive.
struct PostEffectDerivedSwitches {
  uint8_t DepthFactorSource;      // 0x20000
  uint8_t EncodedForm4;           // 0x4
  uint8_t EncodedForm2;           // 0x2
  uint8_t EncodedForm8;           // 0x8
  uint8_t Encoded;                // any of the three
  uint8_t PlainStorageEncoding;   // encoded and not 0x8
  uint8_t SecondFormEncoding;     // encoded and not 0x2
  uint8_t ResampledEncoding;      // 0x8; forces a separate scene entry
  uint8_t ScaledEncoding;         // (0x2 or 0x4) and 0x100: the luminance scale follows the exposure
  uint8_t SrgbEncoding;           // encoded and 0x4000
  int32_t DownsamplePairsRequested;  // -1 with 0x400000 (Initialize puts the chain length), else 0
  uint8_t FeedbackBlend;          // 0x1000000
  uint8_t LightShaft;             // 0x10000000, passed into the glare initialisation
};

// Transform-matrix slots: 0 the tone mapping's colour matrix, 1 its pre-tonemap matrix, 2 and 3
// the feedback pass's colour and position transforms; 4 and 5 are kept but read by no pass.
constexpr int32_t PFXMTX_TONEMAP_COLOR = 0;
constexpr int32_t PFXMTX_TONEMAP_PRECOLOR = 1;
constexpr int32_t PFXMTX_FEEDBACK_COLOR = 2;
constexpr int32_t PFXMTX_FEEDBACK_POSITION = 3;
constexpr int32_t PFXMTX_COUNT = 6;
constexpr int32_t PFXMTX_ALL = -2;  // ResetColorMatrixAt only

// The daylight-locus chromaticity of a colour temperature (clamped to 2000..25000 K), computed in
// double precision and rounded to floats.
void GetColorTemperatureChromaticity(float kelvin, float* x, float* y);
// White-balance gains relative to 6500 K in the colour space, normalised as the colour-temperature
// members describe; `inverse` gives 1 / gains before the normalisation.
void GetColorTemperatureGains(float kelvin, float normalisation, uint32_t colorSpace, bool inverse, float* gains3);

// Nodes of the handle maps come from the kit allocator like everything else the object makes.
template <class T>
struct KitNodeAllocator {
  using value_type = T;
  KitNodeAllocator() = default;
  template <class U>
  KitNodeAllocator(const KitNodeAllocator<U>&) {}
  T* allocate(std::size_t n) {
    void* block = s_pMemoryAllocator->Allocate(sizeof(T) * n, "..\\src\\GPU\\GPUPostEffectObject.h", __LINE__,
                                               "CPostEffect::HandleMapNode");
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* p, std::size_t) { s_pMemoryAllocator->Free(p); }
  template <class U>
  bool operator==(const KitNodeAllocator<U>&) const { return true; }
};

template <class V>
using DeviceHandleMap = std::map<uint64_t, V, std::less<uint64_t>, KitNodeAllocator<std::pair<const uint64_t, V>>>;

class CPostEffect {
 public:
  CPostEffect();
  ~CPostEffect();
  CPostEffect(const CPostEffect&) = delete;
  CPostEffect& operator=(const CPostEffect&) = delete;

  // Initialize's flag step: keeps the requested word, normalises it, clears every feature switch
  // and sets those the flags, the depth-of-field quality and the device's frame count decide.
  // E_INVALIDARG, with every switch left clear, for an external scene with a depth texture.
  HRESULT ApplyInitFlags(uint32_t uiInitFlags, int32_t alphaOutput, int32_t depthOfFieldQuality,
                         uint32_t deviceFrameCount);

  const PostEffectFeatureSwitches& GetFeatureSwitches() const { return m_Switches; }
  const PostEffectDerivedSwitches& GetDerivedSwitches() const { return m_Derived; }
  uint32_t GetInitFlags() const { return m_uiInitFlags; }
  uint32_t GetRequestedInitFlags() const { return m_uiInitFlagsRequested; }
  int32_t GetWorkBufferMinimum() const { return m_nWorkBuffersMinimum; }

  // Accessors.
  CRenderTexture* GetSceneRenderTexture() const;
  CRenderTexture* GetEffectSourceRenderTexture() const;
  // e = exposure x factor with the scaled encoding, else the scene luminance scale; x / e and e / s.
  float GetExposureToLuminanceScaleRatio() const;
  float GetLuminanceScaleToSceneRatio() const;

  // The render buffer's depth texture for the multisample processing index, as a device object;
  // null when there is none.
  ID3D11Resource* GetRenderBufferDepthTexture() const;
  // The device object under the depth-stencil surface of the alternate surface that the entry
  // named by the multisample processing index uses now (-1: the current entry); null when the
  // entry or the surface is missing.
  ID3D11Resource* GetRenderBufferDepthStencilResource() const;
  // The scene entry's processing surface (the processing index's alternate, or the current one
  // when the index is negative): its sample count (0 when missing), its converted quality (-1 when
  // missing) and its quality field as stored (-1 when missing).
  int32_t GetMultisampleCount() const;
  int32_t GetMultisampleQuality() const;
  int32_t GetMultisampleQualityField() const;

  // Device-handle registration: E_FAIL without a device, the device's code when wrapping fails
  // (nothing inserted), else 0. A handle already registered hands out what it was registered as.
  HRESULT RegisterDeviceSurface(uint64_t handle, uint32_t width, uint32_t height, DXGI_FORMAT format,
                                int32_t multisampleCount, int32_t multisampleQuality, IGPUSurface** surface);
  HRESULT RegisterDeviceTexture(uint64_t handle, uint32_t width, uint32_t height, DXGI_FORMAT format,
                                IGPUTexture** texture, CRenderTexture** renderTexture);
  HRESULT RegisterDeviceVolumeTexture(uint64_t handle, uint32_t width, uint32_t height, uint32_t depth,
                                      DXGI_FORMAT format, IGPUVolumeTexture** texture);
  size_t GetRegisteredSurfaceCount() const { return m_mapDeviceSurface.size(); }
  size_t GetRegisteredTextureCount() const { return m_mapDeviceTexture.size(); }
  size_t GetRegisteredRenderTextureCount() const { return m_mapDeviceTextureRenderTexture.size(); }

  // ---- Colour matrices ----
  // Each multiplying member sets M = M x F (F applied after what M holds) and the slot's valid
  // flag. The forms without an index work on slot 0; an index outside 0..5 is E_INVALIDARG and
  // changes nothing.
  HRESULT MultiplyColorMatrix(const float* matrix) { return MultiplyColorMatrixAt(0, matrix); }
  HRESULT MultiplyColorMatrixAt(int32_t index, const float* matrix);
  HRESULT MultiplyColorMatrixHueRotation(float angle) { return MultiplyColorMatrixHueRotationAt(0, angle, true); }
  HRESULT MultiplyColorMatrixHueRotationAt(int32_t index, float angle, bool preserveLuminance);
  HRESULT MultiplyColorMatrixMonochrome() { return MultiplyColorMatrixMonochromeAt(0); }
  HRESULT MultiplyColorMatrixMonochromeAt(int32_t index);
  HRESULT MultiplyColorMatrixNegative() { return MultiplyColorMatrixNegativeAt(0); }
  HRESULT MultiplyColorMatrixNegativeAt(int32_t index);
  HRESULT MultiplyColorMatrixSaturation(float s) { return MultiplyColorMatrixSaturationAt(0, s); }
  HRESULT MultiplyColorMatrixSaturationAt(int32_t index, float s) { return MultiplyColorMatrixSaturationRGBAt(index, s, s, s); }
  HRESULT MultiplyColorMatrixSaturationRGB(float r, float g, float b) { return MultiplyColorMatrixSaturationRGBAt(0, r, g, b); }
  HRESULT MultiplyColorMatrixSaturationRGBAt(int32_t index, float r, float g, float b);
  HRESULT MultiplyColorMatrixBrightness(float b) { return MultiplyColorMatrixBrightnessAt(0, b); }
  HRESULT MultiplyColorMatrixBrightnessAt(int32_t index, float b) { return MultiplyColorMatrixBrightnessRGBAt(index, b, b, b); }
  HRESULT MultiplyColorMatrixBrightnessRGB(float r, float g, float b) { return MultiplyColorMatrixBrightnessRGBAt(0, r, g, b); }
  HRESULT MultiplyColorMatrixBrightnessRGBAt(int32_t index, float r, float g, float b);
  HRESULT MultiplyColorMatrixContrast(float k) { return MultiplyColorMatrixContrastAt(0, k); }
  HRESULT MultiplyColorMatrixContrastAt(int32_t index, float k) { return MultiplyColorMatrixContrastRGBAt(index, k, k, k); }
  HRESULT MultiplyColorMatrixContrastRGB(float r, float g, float b) { return MultiplyColorMatrixContrastRGBAt(0, r, g, b); }
  HRESULT MultiplyColorMatrixContrastRGBAt(int32_t index, float r, float g, float b);
  HRESULT MultiplyColorMatrixTint(float t) { return MultiplyColorMatrixTintAt(0, t, 0.0f); }
  HRESULT MultiplyColorMatrixTintAt(int32_t index, float t, float amount) {
    return MultiplyColorMatrixTintRGBAt(index, t, t, t, amount);
  }
  HRESULT MultiplyColorMatrixTintRGB(float r, float g, float b) { return MultiplyColorMatrixTintRGBAt(0, r, g, b, 0.0f); }
  HRESULT MultiplyColorMatrixTintRGBAt(int32_t index, float r, float g, float b, float amount);
  HRESULT MultiplyColorMatrixHueSaturation(float angle, float s, float b) {
    return MultiplyColorMatrixHueSaturationAt(0, angle, s, b, true);
  }
  HRESULT MultiplyColorMatrixHueSaturationAt(int32_t index, float angle, float s, float b, bool preserveLuminance);
  HRESULT MultiplyColorMatrixToning(float r, float g, float b, float a) { return MultiplyColorMatrixToningAt(0, r, g, b, a); }
  HRESULT MultiplyColorMatrixToningAt(int32_t index, float r, float g, float b, float a) {
    return MultiplyColorMatrixToningExAt(index, r, g, b, 1.0f - a, a);
  }
  HRESULT MultiplyColorMatrixToningEx(float r, float g, float b, float w1, float w2) {
    return MultiplyColorMatrixToningExAt(0, r, g, b, w1, w2);
  }
  HRESULT MultiplyColorMatrixToningExAt(int32_t index, float r, float g, float b, float w1, float w2);
  HRESULT MultiplyColorMatrixSepia(float a) { return MultiplyColorMatrixSepiaAt(0, a); }
  HRESULT MultiplyColorMatrixSepiaAt(int32_t index, float a) {
    return MultiplyColorMatrixToningAt(index, 0.941f, 0.784f, 0.569f, a);
  }
  HRESULT MultiplyColorMatrixColorFilter(float r, float g, float b, float a) {
    return MultiplyColorMatrixColorFilterAt(0, r, g, b, a);
  }
  HRESULT MultiplyColorMatrixColorFilterAt(int32_t index, float r, float g, float b, float a);
  HRESULT MultiplyColorMatrixRotationRedAt(int32_t index, float angle);
  HRESULT MultiplyColorMatrixRotationGreenAt(int32_t index, float angle);
  HRESULT MultiplyColorMatrixRotationBlueAt(int32_t index, float angle);
  HRESULT MultiplyColorMatrixRotationAxisAt(int32_t index, const float* axis3, float angle);
  HRESULT MultiplyColorMatrixRotationAxisRGBAt(int32_t index, float x, float y, float z, float angle);
  HRESULT MultiplyColorMatrixScaleAt(int32_t index, float s) { return MultiplyColorMatrixBrightnessRGBAt(index, s, s, s); }
  HRESULT MultiplyColorMatrixScaleRGBAt(int32_t index, float r, float g, float b) {
    return MultiplyColorMatrixBrightnessRGBAt(index, r, g, b);
  }
  HRESULT MultiplyColorMatrixOffsetAt(int32_t index, float r, float g, float b);
  HRESULT MultiplyColorMatrixHueTintAt(int32_t index, float angle, float level, float third, float amount);
  HRESULT MultiplyColorMatrixWhiteBalanceEx2At(int32_t index, float angle, float a2, float w1, float t, bool hueFlag);
  HRESULT MultiplyColorMatrixWhiteBalanceExAt(int32_t index, float angle, float c, float t, bool hueFlag) {
    return MultiplyColorMatrixWhiteBalanceEx2At(index, angle, 1.0f - (1.0f - c) * t, 1.0f - t, t, hueFlag);
  }
  HRESULT MultiplyColorMatrixWhiteBalanceAt(int32_t index, float angle, float t, float b, bool hueFlag);
  HRESULT MultiplyColorMatrixColorTemperatureAt(int32_t index, float kelvin, float normalisation);
  HRESULT MultiplyColorMatrixColorTemperatureExAt(int32_t index, float kelvin, float normalisation);

  HRESULT ResetColorMatrix() { return ResetColorMatrixAt(0); }
  HRESULT SetColorMatrix(const float* matrix) { return SetColorMatrixAt(0, matrix); }
  HRESULT GetColorMatrix(float* out) const { return GetColorMatrixAt(0, out); }
  // -2 resets all six.
  HRESULT ResetColorMatrixAt(int32_t index);
  HRESULT SetColorMatrixAt(int32_t index, const float* matrix);
  HRESULT GetColorMatrixAt(int32_t index, float* out) const;
  // A slot outside 0..5 reads as the identity.
  std::array<float, 16> GetColorMatrixValueAt(int32_t index) const;
  bool IsColorMatrixValidAt(int32_t index) const { return IsMatrixIndex(index) && m_abTransformMatrixValid[index] != 0; }
  // The 3x3 block, column by column.
  HRESULT SetInputColorMatrix(float m00, float m10, float m20, float m01, float m11, float m21, float m02, float m12,
                              float m22);
  HRESULT SetInputColorSpace(int32_t type) { m_iInputColorSpace = type; return S_OK; }
  HRESULT SetOutputColorSpace(int32_t type) { m_iOutputColorSpace = type; return S_OK; }
  const float* GetInputColorMatrix() const { return m_mtxInputColorMatrix; }
  // The input colour matrix followed by the conversion from the input to the output colour space.
  void GetInputColorMatrixWithConversion(float* out) const;

  // ---- Views and sources ----
  // Results: 0 done; 1 stored without effect (feature not initialised); E_INVALIDARG refused
  // argument; E_FAIL wrong state (in a scene); E_NOTIMPL unsupported combination. Every refusal
  // leaves the previous value in place unless noted.
  HRESULT SetActiveView(int32_t view);
  int32_t GetActiveView() const { return m_iActiveView; }
  HRESULT SetEffectSource(CRenderTexture* source, int32_t mode);
  HRESULT SetEffectSource(uint64_t handle, uint32_t width, uint32_t height, DXGI_FORMAT format, int32_t mode);
  HRESULT SetTonemapDestination(CRenderTexture* destination);
  HRESULT SetTonemapDestination(uint64_t handle, uint32_t width, uint32_t height, DXGI_FORMAT format,
                                int32_t multisampleCount, int32_t multisampleQuality);
  // Source type 9 and channel kind 5 choose automatically. Scale 0 is refused: its reciprocal is
  // part of what the passes read.
  HRESULT SetDepthFactorSource(int32_t type, CRenderTexture* renderTexture, IGPUTexture* texture, int32_t channel,
                               float scale, float offset);
  HRESULT SetDepthFactorSource(int32_t type, uint64_t handle, uint32_t width, uint32_t height, DXGI_FORMAT format,
                               int32_t channel, float scale, float offset);
  HRESULT SetDepthOfFieldDepthRemapLutSource(CRenderTexture* source);
  HRESULT SetDepthOfFieldDepthRemapLutSource(uint64_t handle, uint32_t width, uint32_t height, DXGI_FORMAT format);
  HRESULT SetDepthOfFieldDepthRemapLutOption(uint8_t option);
  HRESULT SetDepthOfFieldDepthRemapLutParameters(int32_t inputSpace, int32_t outputSpace, int32_t reserved,
                                                 int32_t row);
  HRESULT SetGlareModulatorSource(int32_t kind, CRenderTexture* source);
  HRESULT SetGlareModulatorSource(int32_t kind, uint64_t handle, uint32_t width, uint32_t height, DXGI_FORMAT format);
  HRESULT SetEffectMaskColorSource(int32_t kind, CRenderTexture* source);
  HRESULT SetEffectMaskColorSource(int32_t kind, uint64_t handle, uint32_t width, uint32_t height, DXGI_FORMAT format);
  HRESULT SetEffectMaskAlphaSource(int32_t kind, CRenderTexture* source);
  HRESULT SetEffectMaskAlphaSource(int32_t kind, uint64_t handle, uint32_t width, uint32_t height, DXGI_FORMAT format);
  HRESULT SetAmbientOcclusionMaskSource(int32_t kind, CRenderTexture* source, const float* vector0,
                                        const float* vector1);
  HRESULT SetAmbientOcclusionMaskSource(int32_t kind, uint64_t handle, uint32_t width, uint32_t height,
                                        DXGI_FORMAT format, const float* vector0, const float* vector1);
  HRESULT SetColorGradingLutSource(IGPUBaseTexture* lut);
  HRESULT SetColorGradingLutSource(uint64_t handle, uint32_t size, DXGI_FORMAT format);
  HRESULT SetColorGradingLutEnable(bool enable);
  // Type -1: the type given at initialisation; a larger type than that is refused.
  HRESULT SetAlphaOutputParameters(int32_t type, float value);
  // Replaces the static scene texture; width or height 0 leaves none (result 1). Format 0 is
  // R8G8B8A8_UNORM. A 4-byte format gets its whole mip chain built from the pixels.
  HRESULT SetStaticSceneSource(uint32_t width, uint32_t height, int32_t format, const void* pixels);
  IGPUTexture* GetStaticSceneSource() const { return m_pGPUTexture_StaticSceneSourceTexture; }
  // Refused (E_INVALIDARG, with a message naming the binding) while the resource is bound.
  HRESULT UnregisterDeviceSurface(uint64_t handle);
  HRESULT UnregisterDeviceTexture(uint64_t handle);

  // ---- Device and frames ----
  // The device and the shared texture utility draw through the context (null: the device's own)
  // from now on; the object keeps the pointer. The device's previous context, or null in a scene
  // or without a device.
  ID3D11DeviceContext* SetDeviceContext(ID3D11DeviceContext* context);
  // E_FAIL without a device, or in a scene; else the device steps to its next alternate frame.
  HRESULT UpdateAlternateFrame();
  // The device frame counter modulo the alternate-frame count; -1 without a device.
  int32_t GetAlternateFrameIndex() const;
  // The alternate-frame count the device was given, below 2 reading as 1; -1 without a device.
  int32_t GetAlternateFrameCount() const;
  bool IsDeviceLost() const { return m_pLostDevice != nullptr; }

  // ---- Effects that carry state from frame to frame (view: -1 active, INT_MAX every view) ----
  // Feedback, then temporal anti-aliasing; the latter's result with 1 reported as 0. The glare
  // renderer's continuous effects join when that renderer exists.
  HRESULT InitializeContinuousEffects(int32_t view);
  // The glare renderer's afterimage history; 0 while there is no glare renderer.
  HRESULT InitializeAfterimage(int32_t view);
  // Clears the view's feedback entries; 1 without feedback buffers.
  HRESULT InitializeFeedback(int32_t view);
  // History weights 1, the luminance-scale snapshot from the scene, the history record zeroed;
  // 1 without temporal anti-aliasing.
  HRESULT InitializeTemporalAntialias(int32_t view);

  // ---- Render-scene camera, depth conversion ----
  // Near <= 0 reads as 1, far <= 0 as 1000, a tan of half the field of view <= 0 as tan(pi/8).
  HRESULT SetRenderScenePerspective(float nearZ, float farZ, float fovY);
  HRESULT SetRenderScenePerspectiveOffCenter(float nearZ, float farZ, float tanHalfFovY, float offsetX, float offsetY);
  HRESULT SetRenderScenePrevPerspective(float nearZ, float farZ, float fovY);
  HRESULT SetRenderScenePrevPerspectiveOffCenter(float nearZ, float farZ, float tanHalfFovY, float offsetX,
                                                 float offsetY);
  // The perspective and frame time are stored even when the luminance scale is refused.
  HRESULT SetRenderSceneParameters(float nearZ, float farZ, float fovY, float frameTime, float luminanceScale);
  float GetRenderSceneNear() const { return m_Camera.Near; }
  float GetRenderSceneFar() const { return m_Camera.Far; }
  float GetRenderSceneFieldOfView() const { return m_Camera.FieldOfView; }
  float GetRenderScenePrevNear() const { return m_PrevCamera.Near; }
  float GetRenderScenePrevFar() const { return m_PrevCamera.Far; }
  float GetRenderScenePrevFieldOfView() const { return m_PrevCamera.FieldOfView; }
  // kitHandedness false: the matrix is flipped in z first. Null: identity.
  HRESULT SetRenderSceneViewMatrix(const float* matrix, bool kitHandedness);
  HRESULT SetRenderSceneInverseViewMatrix(const float* inverse, bool kitHandedness);
  HRESULT SetRenderScenePrevViewMatrix(const float* matrix, bool kitHandedness);
  HRESULT SetRenderScenePrevInverseViewMatrix(const float* inverse, bool kitHandedness);
  HRESULT SetRenderSceneLuminanceScale(float scale);
  HRESULT SetRenderSceneLuminanceScaleFactor(float factor);
  // Offsets other than 0 are not supported.
  HRESULT SetRenderSceneViewportScale(float scaleX, float scaleY, float offsetX, float offsetY, bool clear);
  HRESULT SetRenderSceneViewport(int32_t width, int32_t height, int32_t x, int32_t y, bool clear);
  HRESULT SetTonemapViewportScale(float width, float height, float x, float y);
  HRESULT SetRenderSceneHeightReverse_Gcm(bool reverse);
  HRESULT SetDepthReversed(bool reversed, bool applyToViewports);
  HRESULT SetMultisampleMode(int32_t mode);
  int32_t GetMultisampleMode(bool ofBuffer) const;
  // 0, 1 and -1 are kept, anything else reads as 0; the request is the kit's, not this object's.
  HRESULT SetMultisampleResolveMode(int32_t mode);
  // ofBuffer: whether the processing surface of the current entry can be resolved as requested
  // (1 or 0), -2 without such a surface.
  int32_t GetMultisampleResolveMode(bool ofBuffer) const;
  // Factors (s, o, 1 / s, -o / s) with to = s from + o, after the pending parameter update. A
  // conversion that would divide by zero (a space-3 step without a lens, or k = 0) gives the
  // identity (1, 0, 1, 0).
  HRESULT GetDepthConvertFactors(float* out4, int32_t from, int32_t to, float inScale, float inOffset);
  HRESULT GetDepthFactorSourceConvertFactors(float* out4, bool fromDeviceDepth, bool fromSpace2, int32_t to);
  // Raw, or a depth format: the format's cast type. Otherwise the depth-factor source type when it
  // is 0..3 (3 with forceAlpha), else -1.
  int32_t GetDepthCastType(const CRenderTexture* texture, bool raw, bool forceAlpha) const;
  // 1 and nothing written while the depth of field gives no lens; else the vector (A, B, C, D).
  HRESULT GetDepthFactorConvertVector(float* out4);
  float* GetDepthFactorConvertVectorValue(float* out4) {
    GetDepthFactorConvertVector(out4);
    return out4;
  }
  // The vector whatever the lens.
  HRESULT CopyDepthFactorConvertVector(float* out4);
  float* GetDepthFactorConvertVectorAlways(float* out4) {
    CopyDepthFactorConvertVector(out4);
    return out4;
  }
  float GetDepthFactorReferenceDistance();
  // The derived depth values the getters above read: focus range, depth window of the active
  // effects and the depth-factor conversion. Clears the pending-update byte.
  HRESULT UpdateParameters_DepthOfField();
  void UpdateParameters_FocusRange();

  // ---- Queries ----
  // The scene entry's format, or the scene format kept at initialisation without that entry.
  DXGI_FORMAT GetRenderBufferFormat() const;
  // The work entry's format; DXGI_FORMAT_UNKNOWN when it names no entry.
  DXGI_FORMAT GetSecondaryRenderBufferFormat() const;
  int32_t GetRenderBufferDepthFormat() const;
  // The scene entry's viewport; 0 without it.
  int32_t GetRenderBufferViewportWidth() const;
  int32_t GetRenderBufferViewportHeight() const;
  // 0 without a back buffer.
  uint32_t GetBackBufferWidth() const;
  uint32_t GetBackBufferHeight() const;
  bool HasRenderBufferTiling() const;
  uint32_t GetRenderBufferTilingCount() const;
  const RenderTextureTilingRect* GetRenderBufferTilingRects() const;
  int32_t GetRenderBufferTilingMaxWidth() const;
  int32_t GetRenderBufferTilingMaxHeight() const;
  // The shared texture utility's answers; null or 0 when it cannot be made.
  const char* GetTechniqueNames(uint32_t state) const;
  uint32_t GetTechniqueCount(uint32_t state) const;
  const char* GetVertexProgramNames(uint32_t state) const;
  uint32_t GetVertexProgramCount(uint32_t state) const;
  const char* GetFragmentProgramNames(uint32_t state) const;
  uint32_t GetFragmentProgramCount(uint32_t state) const;
  // Whether the destination may be bound again after a frame or a stand-alone effect.
  bool IsRestoreTargetSupported() const;
  // Ends the bound colour targets of the mask; flag bit 0 asks for a resolve outside a scene.
  HRESULT ResolveRenderTargets(uint32_t mask, uint32_t flags) const;

  // ---- Effect-pass parameters ----
  // Enables: stored only when the feature was initialised; otherwise false, result 1 and a warning
  // when true was asked (unless quiet).
  HRESULT SetMotionBlurEnable(bool enable);
  HRESULT SetAmbientOcclusionEnable(bool enable);
  HRESULT SetAntialiasEnable(bool enable, bool quiet = false);
  HRESULT SetTemporalAntialiasEnable(bool enable);
  HRESULT SetGaussianBlurEnable(bool enable);
  HRESULT SetSourcePixelValidationEnable(bool enable);
  HRESULT SetChromaticAberrationEnable(bool enable, bool quiet = false);
  HRESULT SetHeatShimmerParticleEnable(bool enable);
  HRESULT SetFeedbackEnable(bool enable);
  HRESULT SetMotionBlurMode(int32_t mode);
  HRESULT SetMotionBlurParameters(float amount1, float amount2, int32_t sampleLimit, int32_t recurrenceLimit,
                                  float tapThreshold);
  HRESULT SetMotionBlurThresholds(float lengthThreshold, float jumpDistance, uint8_t option);
  HRESULT SetMotionBlurFalloffDistance(float a, float b);
  HRESULT SetMotionBlurDepthParameters(float a, float b, float c);
  HRESULT SetMotionBlurVelocitySource(int32_t source, CRenderTexture* texture, int32_t index, const float* scale2,
                                      uint8_t option);
  HRESULT SetMotionBlurVelocitySource(int32_t source, uint64_t handle, uint32_t width, uint32_t height,
                                      DXGI_FORMAT format, int32_t index, const float* scale2, uint8_t option);
  HRESULT SetAmbientOcclusionParameters(int32_t mode, float p1, float p2, float p3, float p4, float p5,
                                        const float* vector4);
  HRESULT SetAmbientOcclusionBlurParameters(float b1, float b2, float b3, int32_t setting);
  HRESULT SetAmbientOcclusionNormalSource(int32_t source, CRenderTexture* texture, int32_t encoding, uint8_t yFlip,
                                          int32_t space, const float* matrix);
  HRESULT SetAmbientOcclusionNormalSource(int32_t source, uint64_t handle, uint32_t width, uint32_t height,
                                          DXGI_FORMAT format, int32_t encoding, uint8_t yFlip, int32_t space,
                                          const float* matrix);
  HRESULT SetAntialiasFalloffDistance(float a, float b, bool quiet);
  HRESULT SetTemporalAntialiasParameters(float t1, float t2, float t3, float t4, float t5);
  HRESULT SetTemporalAntialiasSharpness(float sharpness);
  HRESULT SetTemporalAntialiasJitterMode(int32_t mode);
  HRESULT SetTemporalAntialiasHistoryMode(uint8_t option);
  HRESULT SetGaussianBlurParameters(const float* sigma4, float scale, uint8_t largeBlur, uint8_t flip);
  // -1 stores 2; 0..3 stored; anything else refused.
  HRESULT SetGaussianBlurMode(int32_t mode);
  HRESULT SetSourcePixelValidationParameters(float s1, float s2, const float* colour1, const float* colour2,
                                             const float* colour3, const float* limit);
  HRESULT SetChromaticAberrationParameters(int32_t mode, uint8_t copyOption, const float* pair1, const float* pair2,
                                           const float* pair3);
  HRESULT SetChromaticAberrationParameters2(const float* pair4, const float* pair5, float c1, float c2, float c3,
                                            uint8_t option);
  HRESULT SetFeedbackParameters(float base, float weight, float timeConstant);

  // Draws T over the render buffer's current-target entry (one multiply tap with the colour c and
  // the encoding pair f), unless T already renders into that entry's surface.
  HRESULT PrepareTemporaryFilterTarget(CRenderTexture* texture, uint32_t filter, const float* color4);

  // Zeroes which of its two feedback entries every view reads.
  void ResetFeedbackParity();

  // Hands in a device without Initialize, for members that need nothing else of it; the object
  // keeps a reference, which Uninitialize(null) gives up.
  void SetGPUDevice(IGPUDevice* device);
  IGPUDevice* GetGPUDevice() const { return m_pGPUDevice; }

  // ---- Scene state ----
  uint8_t m_bInScene = 0;
  uint8_t m_bInTemporaryFilter = 0;
  uint8_t m_bRestoreTarget = 0;
  uint8_t m_bRenderSceneHeightReverse = 0;

  // ---- Device ----
  ID3D11DeviceContext* m_pDeviceContext = nullptr;  // borrowed
  IGPUDevice* m_pGPUDevice = nullptr;
  IGPUDevice* m_pLostDevice = nullptr;  // borrowed copy of m_pGPUDevice
  IGPUSurface* m_pBackBufferSurface = nullptr;
  IGPUSurface* m_pDepthStencilSurface = nullptr;
  GPUResourceDesc* m_pBackBufferDesc = nullptr;
  GPUResourceDesc* m_pDepthStencilDesc = nullptr;

  // ---- Init flags and switches ----
  uint32_t m_uiInitFlagsRequested = 0;
  uint32_t m_uiInitFlags = 0;
  PostEffectFeatureSwitches m_Switches{};
  PostEffectDerivedSwitches m_Derived{};
  int32_t m_nWorkBuffersMinimum = 0;  // what the flags ask of the ping-pong entries

  // ---- Render buffer ----
  CRenderTextureArray* m_pRenderBuffer = nullptr;
  int32_t m_iSceneEntryIndex = 0;
  int32_t m_iExtraEntryBase = 0;
  int32_t m_iWorkEntryIndex = 0;
  int32_t m_iFirstPingPongIndex = 0;
  int32_t m_iCurrentTargetIndex = 0;

  // ---- Effects (made by Initialize) ----
  CRenderGlare* m_pRenderGlare = nullptr;
  CDepthOfField* m_pDepthOfField = nullptr;
  // Set when Initialize made the depth-of-field object without depth of field (a negative
  // quality): that object is never initialised nor attached, and nothing may act on it.
  uint8_t m_bDepthOfFieldIdle = 0;
  // The depth-of-field object when the kit has depth of field, else null: what every "with depth
  // of field" branch of the settings and the parameter update asks.
  CDepthOfField* DepthOfFieldObject() const { return m_bDepthOfFieldIdle != 0 ? nullptr : m_pDepthOfField; }
  CRenderTextureArray* m_pGlareModulatorWork = nullptr;
  CRenderTextureArray* m_pEffectColorAlphaDestinationWork = nullptr;
  CRenderTexture* m_pMotionBlurInternalVelocityTexture = nullptr;
  CRenderTexture* m_pAmbientOcclusion_NormalDepthTexture = nullptr;
  CRenderTexture* m_pAmbientOcclusion_NormalDepthTexture_ReducedVertical = nullptr;
  CRenderTexture* m_pAmbientOcclusion_NormalDepthTexture_Reduced = nullptr;
  CRenderTexture* m_pAmbientOcclusion_Result_Reduced = nullptr;
  CRenderTexture* m_pAmbientOcclusion_Result_Reduced2 = nullptr;
  CRenderTexture* m_pAmbientOcclusion_Result_Reduced3 = nullptr;  // never made
  CRenderTexture* m_pAmbientOcclusion_Result_ReducedVertical = nullptr;
  CRenderTexture* m_pAmbientOcclusion_Result = nullptr;  // never made

  // ---- Per view (kit arrays, one element per view) ----
  int32_t m_nEffectViews = 1;
  CRenderTexture** m_ppTemporalAntialias_History = nullptr;
  // Temporal anti-aliasing state of each view: two history weights, the scene luminance scale
  // the history was made with, and a 16-byte history record.
  float* m_pfTemporalAntialiasWeight0 = nullptr;
  float* m_pfTemporalAntialiasWeight1 = nullptr;
  float* m_pfTemporalAntialiasLuminanceScale = nullptr;
  struct TemporalAntialiasRecord {
    float Values[4];
  };
  TemporalAntialiasRecord* m_pTemporalAntialiasRecord = nullptr;
  CRenderTextureArray** m_ppFeedbackBuffer = nullptr;
  int32_t* m_piFeedbackParity = nullptr;
  int32_t m_iActiveView = 0;

  // ---- Pooled ----
  CRenderTexture* m_pFeedbackTonemapTexture = nullptr;
  CRenderTexture* m_pTonemapConvolutionTexture = nullptr;

  // ---- Sources (borrowed; the setters keep them) ----
  uint8_t m_bParametersChanged = 0;  // the pending-update byte
  uint8_t m_bDepthTextureInUse = 0;  // a usable device depth texture (Initialize decides)
  int32_t m_eAlphaOutputInit = 0;    // the alpha output type given at initialisation
  CRenderTexture* m_pEffectSource = nullptr;
  int32_t m_iEffectSourceMode = 0;
  CRenderTexture* m_pTonemapDestination = nullptr;
  IGPUSurface* m_pTonemapDestinationSurface = nullptr;
  IGPUSurface* m_pTonemapDestinationResolved = nullptr;
  CRenderTexture* m_pDepthFactorSource = nullptr;
  int32_t m_eDepthFactorSourceType = 3;
  int32_t m_eDepthFactorChannel = 2;
  float m_vDepthFactorConversion[4] = {1.0f, 0.0f, 1.0f, 0.0f};  // scale, offset, 1 / scale, -offset / scale
  CRenderTexture* m_pDepthRemapLutSource = nullptr;
  uint8_t m_bDepthRemapLutOption = 0;
  int32_t m_aiDepthRemapLutParameters[4] = {0, 2, 0, 0};
  CRenderTexture* m_pGlareModulatorSource = nullptr;
  int32_t m_eGlareModulatorSource = 0;
  CRenderTexture* m_pEffectMaskColorSource = nullptr;
  int32_t m_eEffectMaskColorSource = 0;
  CRenderTexture* m_pEffectMaskAlphaSource = nullptr;
  int32_t m_eEffectMaskAlphaSource = 0;
  CRenderTexture* m_pOcclusionMaskSource = nullptr;
  int32_t m_eOcclusionMaskSource = 0;
  float m_vOcclusionMaskVector0[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float m_vOcclusionMaskVector1[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  IGPUBaseTexture* m_pColorGradingLut = nullptr;
  uint8_t m_bColorGradingLutEnable = 0;
  IGPUTexture* m_pGPUTexture_StaticSceneSourceTexture = nullptr;  // owned
  int32_t m_eAlphaOutput = 0;
  float m_fAlphaOutputValue = 1.0f;

  // ---- Luminance scales read by the ratio accessors ----
  float m_fExposure = 1.0f;
  float m_fRenderSceneLuminanceScaleFactor = 1.0f;
  float m_fRenderSceneLuminanceScale = 1.0f;

  // ---- Colour matrices ----
  float m_amtxTransformMatrix[PFXMTX_COUNT][16];
  uint8_t m_abTransformMatrixValid[PFXMTX_COUNT] = {};
  float m_mtxInputColorMatrix[16];
  int32_t m_iInputColorSpace = 0;
  int32_t m_iOutputColorSpace = 0;

  // ---- Render-scene camera ----
  struct CameraParameters {
    float Near = 1.0f;
    float Far = 1000.0f;
    float TanHalfFovY = 0.41421357f;
    float FieldOfView = 0.78539819f;
    float OffsetX = 0.0f;
    float OffsetY = 0.0f;
  };
  CameraParameters m_Camera;
  CameraParameters m_PrevCamera;
  float m_mtxView[16];
  float m_mtxInverseView[16];
  float m_mtxPrevView[16];
  float m_mtxPrevInverseView[16];
  float m_fFrameTime = 1.0f / 60.0f;
  float m_afTonemapViewportScale[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  uint8_t m_bDepthReversed = 0;
  int32_t m_eMultisampleMode = 0;
  int32_t m_iMultisampleProcessingIndex = 0;
  // Derived by the per-frame parameter update: the depth-factor reference distance k, the vector
  // (A, B, C, D), and the depth-of-field depth scale G with its lens flag.
  float m_fDepthFactorReferenceDistance = 1.0f;
  float m_vDepthFactorConvertVector[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  float m_fDepthOfFieldDepthScale = 0.0f;
  uint8_t m_bDepthOfFieldLens = 0;
  // The requested focus range (0, 0: the camera's) and the range derived from it.
  float m_afDepthOfFieldFocusLimits[2] = {0.0f, 0.0f};
  float m_fFocusNear = 1.0f;
  float m_fFocusFar = 1000.0f;
  uint8_t m_bDepthOfFieldInvertedDepthFactor = 0;
  // The scene format Initialize kept, for a render buffer without its scene entry.
  DXGI_FORMAT m_eRenderBufferFormat = DXGI_FORMAT_UNKNOWN;

  // ---- Effect passes ----
  struct MotionBlurParameters {
    uint8_t Enable = 0;
    int32_t Mode = 1;
    uint8_t FinePrecision = 1;
    float Amount1 = 1.0f;
    float Amount2 = 0.1f;
    int32_t SampleLimit = -1;
    int32_t RecurrenceLimit = -1;
    float TapThreshold = 1.0f;
    float LengthThreshold = 0.0f;
    float JumpDistance = 0.0f;
    uint8_t ThresholdOption = 0;
    float Falloff[2] = {0.0f, 0.0f};
    float Depth[3] = {0.15f, -0.01f, 0.0f};
    int32_t VelocitySource = -1;
    CRenderTexture* VelocityTexture = nullptr;
    int32_t VelocityIndex = -2;
    float VelocityScale[2] = {1.0f, 1.0f};
    uint8_t VelocityOption = 0;
  } m_MotionBlur;
  struct AmbientOcclusionParameters {
    uint8_t Enable = 0;
    int32_t Mode = 16;
    float P[5] = {1.0f, 1.0f, 1.0f, 0.0f, 0.0001f};
    float Vector[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    float Blur[3] = {1.0f, 1.0f, 4.0f};
    int32_t BlurSetting = 0;
    int32_t NormalSource = 0;
    CRenderTexture* NormalTexture = nullptr;
    int32_t NormalEncoding = 0;
    uint8_t NormalYFlip = 1;
    int32_t NormalSpace = 0;
    float NormalMatrix[16];
    float InverseNormalMatrix[16];
  } m_AmbientOcclusion;
  uint8_t m_bAntialiasEnable = 0;
  float m_afAntialiasFalloff[2] = {0.0f, 0.0f};
  uint8_t m_bTemporalAntialiasEnable = 0;
  float m_afTemporalAntialias[5] = {0.05f, 0.0f, 0.1f, 0.001f, 0.1f};
  float m_fTemporalAntialiasSharpness = 0.0f;
  int32_t m_iTemporalAntialiasMode = 2;
  uint8_t m_bTemporalAntialiasHistory = 0;
  uint8_t m_bGaussianBlurEnable = 0;
  float m_afGaussianBlurSigma[4] = {};
  float m_fGaussianBlurScale = 0.005f;
  uint8_t m_bGaussianBlurLarge = 1;
  uint8_t m_bGaussianBlurFlip = 1;
  int32_t m_iGaussianBlurMode = 2;
  uint8_t m_bSourcePixelValidationEnable = 0;
  float m_afSourcePixelValidation[2] = {0.0f, 64512.0f};
  float m_avSourcePixelValidation[4][4] = {};
  uint8_t m_bChromaticAberrationEnable = 0;
  int32_t m_iChromaticAberrationMode = 5;
  uint8_t m_bChromaticAberrationCopy = 0;
  float m_afChromaticAberrationPairs[5][2] = {};
  float m_afChromaticAberrationScalars[3] = {1.0f, 0.0f, 0.25f};
  uint8_t m_bChromaticAberrationScalarOption = 1;
  uint8_t m_bHeatShimmerParticleEnable = 0;
  uint8_t m_bFeedbackEnable = 0;
  float m_afFeedback[3] = {0.0f, -3.402823466e+38f, 0.0f};
  // Stored by the flat interface directly. The particle records stay the caller's.
  struct HeatShimmerParameters {
    int32_t ParticleCount = 0;
    const void* Particles = nullptr;
    uint8_t ParticleFlag = 1;
    float A = 1.0f;
    float B = 1.0f;
    float Strengths[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float Pair[2] = {1.0f, 1.0f};
    float Triple[3] = {0.0f, 0.0f, 0.0f};
    int32_t NoiseSetting = 3;
    float Noise[2] = {2.7f, 0.28f};
    float Color[3] = {1.0f, 1.0f, 1.0f};
    uint8_t Debug = 0;
    float DebugValue = 1.0f;
    float Falloff[2] = {0.0f, 0.0f};
    uint8_t FalloffOn = 0;
  } m_HeatShimmer;
  float m_fFeedbackAspectRatio = 0.0f;  // 0 or less: the picture's

  // ---- Handle maps ----
  DeviceHandleMap<IGPUSurface*> m_mapDeviceSurface;
  DeviceHandleMap<IGPUBaseTexture*> m_mapDeviceTexture;
  DeviceHandleMap<CRenderTexture*> m_mapDeviceTextureRenderTexture;


  // ---- init param (region, public) ----
  // The record as Initialize was given it, and as Initialize resolved it.
  PFX_INITPARAM m_initParamRequested;
  PFX_INITPARAM m_initParam;
  // Every size, format and layout decision of the last Initialize.
  PostEffectBufferPlan m_BufferPlan;
  // The scene entry's view format, kept beside m_eRenderBufferFormat for when the entry is gone.
  DXGI_FORMAT m_eRenderBufferViewFormat = DXGI_FORMAT_UNKNOWN;
  // Textures of the shared pool: the reduction chain from the scene entry's size down to the
  // work entry's, and the downsample pair chain below the work entry (two textures a level).
  static constexpr int32_t kMaxBufferChainLevels = 32;
  CRenderTexture* m_apReductionChain[kMaxBufferChainLevels] = {};
  int32_t m_nReductionChainLevels = 0;
  CRenderTexture* m_apDownsamplePairChain[kMaxBufferChainLevels][2] = {};
  int32_t m_nDownsamplePairLevels = 0;

  // Creation members, in the order Initialize calls them. Each HRESULT member logs its own
  // failure line ("CPostEffect::Initialize(): <member>->Initialize() failed (0x%x: %s).\n" or the
  // pool's allocation line) and returns the code; the caller then uninitialises and returns it.
  // Objects that Initialize has not yet constructed are constructed here under their own tags.
  // The device answers of the plan: back-buffer and depth surfaces and the format tests.
  PostEffectDeviceAnswers GetDeviceAnswers() const;
  // Sizes, qualities, aspect ratios, switches (depth of field, depth texture) and the tone-map
  // filter, from m_initParam and m_uiInitFlags; needs the back-buffer description.
  void PlanBuffers(int32_t glareQuality, int32_t depthOfFieldQuality);
  // Formats and layout, then m_pRenderBuffer's entries; after the texture utilities are ready.
  HRESULT CreateRenderBuffer();
  // Every view's history textures and records (ANTIALIAS_TEMPORAL switch); E_OUTOFMEMORY when the
  // per-view arrays cannot be allocated, else 0 (the histories' own results are not examined).
  HRESULT CreateTemporalAntialiasHistories();
  // The reduction and downsample pair chains from the shared pool; results are not examined.
  void AllocateBufferChains();
  // Gives the chains back to the shared pool (before the pool goes with the texture utility);
  // the second also gives back the feedback tone-map copy and the convolution texture.
  void ReleaseBufferChains();
  void ReleasePooledTextures();
  HRESULT CreateGlareModulatorWork();         // GLAREMODULATOR switch; after the glare object
  HRESULT CreateEffectMaskWork();             // effect-mask work switch
  HRESULT CreateMotionBlurVelocityTexture();  // MOTIONBLUR_INTERNALVELOCITYTEXTURE switch
  HRESULT CreateAmbientOcclusionTextures();   // normal/depth and AMBIENTOCCLUSION switches
  // Every view's two feedback entries and, unless init bit 0x1000000, the pooled tone-map copy.
  HRESULT CreateFeedbackBuffers();
  // The tone-map resample and colour-grading switches and the pooled convolution texture.
  HRESULT CreateTonemapResampleTexture();
  // (end of init param region)

  // ---- initialize (region, public) ----
  // What the host hands to Initialize about its device.
  struct DeviceParam {
    ID3D11DeviceContext* pDeviceContext;     // must be an immediate context
    uint32_t uiFrameCount;                   // frames the GPU works on at once
    ID3D11RenderTargetView* pTargetSurface;  // the final pass's target; null: the bound one
  };
  // Called in the middle of Initialize with the stage reached: 1 device ready, 2 texture utilities
  // ready, 4 everything created (not yet attached), 8 defaults set (textures not yet cleared).
  using InitializeStageCallback = void (*)(uint32_t stage, void* userData);
  // The process-wide callback, its stage mask and user data; the kit context stores them.
  static void SetInitializeStageCallback(InitializeStageCallback callback, uint32_t stageMask, void* userData);

  // Builds everything for the device. 0, or the code of the step that failed: E_FAIL inside a
  // scene and E_INVALIDARG for a record of more than PFX_EFFECT_VIEWS_MAX views (nothing changed in
  // both), E_INVALIDARG for other refused arguments, E_ABORT when no device wrapper
  // could be made, E_OUTOFMEMORY when the kit allocator has no block, else the failing object's
  // code (everything released again, as by Uninitialize(null)).
  HRESULT Initialize(const DeviceParam* deviceParam, int32_t iGlareQuality, int32_t depthOfFieldQuality,
                     uint32_t uiInitFlags, const PFX_INITPARAM* initParam);
  // Releases what Initialize made. With the object's own device the device and the per-view
  // records are kept for the next Initialize (device loss); with null (or another device)
  // everything goes. E_FAIL inside a scene, else 0.
  HRESULT Uninitialize(IGPUDevice* device);
  HRESULT OnLostDevice() { return Uninitialize(m_pGPUDevice); }
  bool IsInitialized() const { return m_pRenderBuffer != nullptr && m_pGPUDevice != nullptr && m_pLostDevice == nullptr; }

  // Each view's adaptation records. The luminance managers are Initialize's; the values survive a
  // device loss.
  struct AutoExposureParam {
    uint8_t m_bEnable;
    float m_fKey;
    float m_fGlareWeight;
    float m_afArea[4];
    float m_fFixedLuminance;
    int32_t m_iIntervalMode;
    float m_fInterval;
    float m_fMinExposure;
    float m_fMaxExposure;
    float m_fReferenceExposure;
    float m_afDarken[3];    // smoothing, compression, maximum speed
    float m_afBrighten[3];  // smoothing, compression, maximum speed
    int32_t m_iFrameCounter;
    float m_fVelocity;
    float m_fAdaptedLuminance;
    float m_fAdaptedExposure;
    uint8_t m_bPrevEnable;
    CTextureLuminanceManage* m_pQuerySceneLuminance;
  };
  struct AutoFocusParam {
    uint8_t m_bEnable;
    int32_t m_iIntervalMode;
    float m_fInterval;
    float m_fMinDistance;
    float m_fMaxDistance;
    float m_afPoint[2];
    float m_fFixedDistance;
    float m_fSmoothing;
    uint8_t m_bStopAtTarget;
    float m_fMaxSpeed;
    int32_t m_iFrameCounter;
    float m_fVelocity;
    float m_fAdaptedDistance;
    float m_fFocusDistance;
    uint8_t m_bPrevEnable;
    CTextureLuminanceManage* m_pQuerySceneDepth;
  };
  // A record's defaults, keeping its manager; a null record is left alone (as by the other).
  static void SetAutoExposureDefaults(AutoExposureParam* record);
  // The records Initialize hands to the glare renderer and the depth-of-field object, from the
  // buffer plan, the initialisation record and the quality presets.
  void FillGlareInitParam(GLARE_INITPARAM* param) const;
  void FillDepthOfFieldInitParam(DOF_INITPARAM* param) const;
  static void SetAutoFocusDefaults(AutoFocusParam* record);
  AutoExposureParam* m_pAutoExposureParam = nullptr;  // kit array, one per view
  AutoFocusParam* m_pAutoFocusParam = nullptr;        // kit array, one per view
  // The quality arguments as Initialize clamped them.
  int32_t m_iGlareQuality = 0;
  int32_t m_iDepthOfFieldQuality = -1;
  // Per-frame texture pointers and the output surface, borrowed during a frame.
  CRenderTexture* m_pFrameTextures[3] = {};
  IGPUSurface* m_pOutputSurface = nullptr;
  uint8_t m_bDepthOfFieldRunning = 0;
  uint8_t m_bDepthOfFieldFilterOnly = 0;
  uint8_t m_bHoldsTextureUtil = 0;  // the object's own reference on the shared utilities
  // The one user-defined glare definition of the process, which the frame pipeline fills; its
  // star lines are freed at process exit.
  static GLAREDEF& GetUserGlareDef();
  // (end of initialize region)

  // ---- lens and glare settings (region, public) ----
  // The user glare definition as the host hands it over: 32-bit fields, the flags one byte each.
  struct USERGLAREDEF {
    float fGlareLuminance;
    float fBloomLuminance;
    float fBloomChromaticSpread;
    int32_t nBloomChromaticLevel;
    float fGhostLuminance;
    float fGhostLevelGain;
    float fGhostDistanceScale;
    uint8_t bGhostDistanceScale;
    float fStarLuminance;
    int32_t nStarLines;
    float fStreakLength;
    float fOddStreakLength;
    uint8_t bRotateWithView;
    float fStarInclination;
    float fStarChromatic;
    uint8_t bStarSpectral;
    float fAfterimageLuminance;
    float fAfterimageTime;
  };
  // Lens of the depth-of-field model: every form stores the focus distance, clears the blur
  // reference pair and keeps the previous sensor size for a negative one. Results 0 unless noted.
  HRESULT SetDepthOfFieldParameters(float focusDistance, float apertureValue, int32_t apertureInputType,
                                    float apertureScalePower, float referenceFieldOfView, float sensorSize);
  HRESULT SetDepthOfFieldParametersEx(float focusDistance, float fNumber, float sensorSize);
  HRESULT SetDepthOfFieldLensParameters(float focusDistance, float fNumber, float apertureScalePower, float sensorSize);
  HRESULT SetDepthOfFieldFocus(float focusDistance, float apertureDiameter, float sensorSize);
  // E_INVALIDARG when the focus distance equals the blur reference distance (the rest is stored).
  HRESULT SetDepthOfFieldFocusRange(float focusDistance, float blurReferenceDistance, float blurReferenceSize,
                                    float sensorSize);
  HRESULT SetDepthOfFieldFocusDistance(float focusDistance);
  // 1, with false stored, without a depth-of-field object.
  HRESULT SetDepthOfFieldEnable(bool enable);
  HRESULT SetDepthOfFieldFocusLimits(float nearZ, float farZ);
  HRESULT SetDepthOfFieldDepthRange(float nearZ, float farZ);
  HRESULT SetDepthOfFieldInvertedDepthFactor(bool inverted);
  HRESULT SetDepthOfFieldIntensityScale(float scale) { m_fDepthOfFieldIntensityScale = scale; return S_OK; }
  float GetDepthOfFieldIntensityScale() const { return m_fDepthOfFieldIntensityScale; }
  // Written straight into the depth-of-field object; 1 and nothing written without it.
  HRESULT SetDepthOfFieldFNumberStopStep(float step);
  HRESULT SetDepthOfFieldLensLimit(float fNumber1);
  HRESULT SetDepthOfFieldLensLimitEx(float fNumber1, float exponent, float reference1);
  HRESULT SetDepthOfFieldLensLimitsByFocalLength(float n1, float r1, float n2, float r2, float n3, float r3);
  HRESULT SetDepthOfFieldLensLimitsByFieldOfView(float n1, float r1, float n2, float r2, float n3, float r3);
  HRESULT SetDepthOfFieldClampToLensLimit(bool clamp);
  HRESULT SetDepthOfFieldBlurScale(float scale);
  HRESULT SetDepthOfFieldLayerMaskParameters(float threshold, int32_t quality);
  HRESULT SetApertureFilterLevelVisualize(bool visualize);
  HRESULT SetDepthOfFieldMaxLevels(int32_t front, int32_t back);
  HRESULT SetDepthOfFieldScatterSourceSelect(float value);
  // Edge qualities -1 and 0..4 (the kit's enumeration).
  HRESULT SetDepthOfFieldEdgeQuality(int32_t quality);
  bool IsDepthOfFieldEdgeQualitySupported(int32_t quality) const;
  // 1, 2 or 3 for the object's current flags; -2 for other flags or without the object.
  int32_t GetDepthOfFieldEdgeQuality() const;
  bool IsDepthOfFieldScatterEnabled() const;
  HRESULT SetDepthOfFieldBokehLutShape(int32_t shape);
  HRESULT SetDepthOfFieldScatterLutPosition(float position, int32_t manual);
  HRESULT SetDepthOfFieldBokehShape(int32_t mode, float scale, float a, float b, float c);
  // Stores (b in [0, 1], c in [1, 65000], 1 / h in [2, 65000]) with h = a / 2 in [1/65000, 0.5];
  // 1 outside scatter mode, the values stored all the same.
  HRESULT SetDepthOfFieldBokehAperture(float a, float b, float c);
  HRESULT SetDepthOfFieldBokehMode(bool mode);
  HRESULT SetDepthOfFieldBokehIntensity(float intensity);

  // Optics queries: refreshed, then 0 (GetDepthOfFieldParameters: 1, nothing written) unless the
  // last update found a valid lens.
  HRESULT GetDepthOfFieldParameters(float* focusDistance, float* focalLength, float* fNumber, float* apertureDiameter,
                                    float* sensorSize, float* cocScale, float* cocScaleRelative,
                                    float* depthConvertFactor4);
  float GetDepthOfFieldFocusDistance();
  float GetDepthOfFieldFocalLength();
  float GetDepthOfFieldSensorSize();
  float GetDepthOfFieldFNumber();
  float GetDepthOfFieldApertureDiameter();
  float GetDepthOfFieldCocScale();
  float GetDepthOfFieldCocScaleRelative();
  float GetDepthOfFieldEffectiveFNumber();
  float GetDepthOfFieldCircleOfConfusion(float distance);
  float GetDepthOfFieldCircleOfConfusionRelative(float distance);
  float GetDepthOfFieldPermissibleCircleOfConfusion();
  float GetDepthOfFieldInverseCocDivisor();
  float GetDepthOfFieldHyperfocalDistance();
  float GetDepthOfFieldFrontDepth();
  float GetDepthOfFieldRearDepth();
  float GetDepthOfFieldNearFocusLimit();
  float GetDepthOfFieldFarFocusLimit();
  float GetDepthOfFieldScaledWorkingFNumber();
  float GetDepthOfFieldWorkingFNumber();
  float GetDepthOfFieldEffectiveWorkingFNumber();
  float GetDepthOfFieldImageDistance();
  float GetDepthOfFieldMagnification();
  float GetDepthOfFieldMinimumFNumber();
  float GetDepthOfFieldApertureOpeningRatio();
  float GetDepthOfFieldScatterLutPosition();
  float GetDepthOfFieldApertureRadius(float focalLength);
  float GetDepthOfFieldAiryDiscDiameter(float wavelength, float unit);
  float GetDepthOfFieldAiryDiscDiameterRelative(float wavelength, float unit);
  // Without the lens test; 0 without the object.
  float GetDepthOfFieldOpticalBlurScale();
  float GetDepthOfFieldOpticalBlurDistance();

  // Vignetting: mode 0 none, 1 by lens, 2 by optics, 3 by optics with image circle, 4 simple.
  HRESULT SetVignetteByLens(float value, float shape);
  HRESULT SetVignetteByOptics(float amount, float imageCircleSize, float radius1, float radius2, float falloff,
                              uint8_t lensScale, uint8_t opticsBlur, uint8_t opticsSwitch);
  HRESULT SetVignetteByOpticsImageCircle(float amount, float apertureScale, float apertureRatio, float lensMix,
                                         float apertureExponent, uint8_t opticsBlur, uint8_t opticsSwitch);
  HRESULT SetVignetteByOpticsSimple(float amount, float spread, float manualValue, float lensMix, uint8_t opticsSwitch,
                                    uint8_t nearSide);
  HRESULT SetLensDistortionEnable(bool enable);
  bool GetLensDistortionEnable() const { return m_LensDistortion.Enable != 0; }
  HRESULT SetLensDistortionScale(float amount, float fixedFieldOfView);
  HRESULT SetLensDistortionCoefficient(float amount);
  HRESULT SetLensDistortionParameters(float amount, float a, float b, float c, float d);
  HRESULT SetLensDistortionFitting(int32_t mode, float value);
  HRESULT SetLensDistortionFieldOfView(float lower, float upper);
  HRESULT SetImageSensorNoiseEnable(bool enable);
  bool GetImageSensorNoiseEnable() const { return m_ImageSensorNoise.Enable != 0; }
  HRESULT SetImageSensorNoiseParameters(float v0, float v1, float v2, float v3, float v4);
  HRESULT SetApertureAiryDiscEnable(bool enable);
  bool GetApertureAiryDiscEnable() const { return m_AiryDisc.Enable != 0; }
  HRESULT SetApertureAiryDiscParameters(float wavelength, uint8_t chromatic, uint8_t depthOfFieldIndependent);

  // Glare.
  // E_FAIL, nothing stored, for a remap factor <= 0; factors up to 0.001 are raised to it.
  HRESULT SetGlareParameters(float strength, float threshold, int32_t remapMode, float remapFactor);
  HRESULT SetGlareType(int32_t type) { m_iGlareType = type; return S_OK; }
  HRESULT SetGlareUserDefinition(const USERGLAREDEF* definition);
  // Null for an index above 13 or no record.
  USERGLAREDEF* GetGlareDefinition(uint32_t index, USERGLAREDEF* out) const;
  HRESULT SetGlareThresholdMode(int32_t mode);
  HRESULT SetGlareFieldOfViewParameters(float scale, float offset, int32_t mode);
  // Written into the glare renderer (1, or as noted, without it).
  HRESULT SetGlareBloomLevelCount(int32_t levels);
  bool IsGlareResultUpsampleAvailable() const;
  HRESULT SetGlareUpsampleWeight(float weight);
  HRESULT SetGlareStarSourceBlend(float blend);
  HRESULT SetGlareStarSizeExponent(float exponent);
  HRESULT SetGlareBloomSizeScale(float scale);
  HRESULT SetGlareBloomGaussianCutoff(float cutoff);
  HRESULT SetGlareStarAttenuationThreshold(float threshold);
  HRESULT SetGlareAnamorphicFlareEnable(bool enable);
  bool GetGlareAnamorphicFlareEnable() const;
  HRESULT SetAnamorphicFlareParameters(float intensity, float ghostIntensity, float lengthScale);
  HRESULT SetAnamorphicFlareColors(const float* color4, const float* ghostColor4);
  HRESULT SetGlareGhostSizeVariation(float variation);
  float GetGlareGhostSizeVariation() const;

  // Light shafts: the plain forms act on the current record; the At forms on a record selector
  // (-1 the current record, INT_MAX every record).
  HRESULT SetLightShaftIndex(int32_t index);
  int32_t GetLightShaftIndex() const { return m_iLightShaftIndex; }
  int32_t GetLightShaftCount() const { return m_nLightShafts; }
  HRESULT SetLightShaftEnable(bool enable);
  bool GetLightShaftEnable() const;
  HRESULT SetLightShaftSource(const float* color4, float streakLength, float maskThreshold, float depth,
                              int32_t depthKind, float maskParameterC, float maskParameterA, float maskParameterB);
  HRESULT SetLightShaftShape(float coronaStrength, float coronaParameter3, float coronaParameter1,
                             float coronaParameter2, const float* tint4);
  HRESULT SetLightShaftMaskVector(const float* vector4);
  HRESULT SetLightShaftScreenPosition(float x, float y);
  HRESULT SetLightShaftEnableAt(int32_t selector, bool enable);
  HRESULT SetLightShaftSourceAt(int32_t selector, const float* color4, float streakLength, float maskThreshold,
                                float depth, int32_t depthKind, float maskParameterC, float maskParameterA,
                                float maskParameterB);
  HRESULT SetLightShaftShapeAt(int32_t selector, float coronaStrength, float coronaParameter3, float coronaParameter1,
                               float coronaParameter2, const float* tint4);
  HRESULT SetLightShaftMaskVectorAt(int32_t selector, const float* vector4);
  HRESULT SetLightShaftScreenPositionAt(int32_t selector, float x, float y);

  // Exposure and tone mapping. An HDR range r <= 0 keeps the previous range and scale: its
  // reciprocal would be the encoded scene's scale.
  HRESULT SetExposureParameters(float exposure, float bias, int32_t filterPair, float hdrRange, float ditherStep);
  HRESULT SetExposure(float exposure);
  HRESULT SetExposureMode(int32_t filterPair, float hdrRange);
  HRESULT SetExposureBias(float bias, float ditherStep);
  HRESULT SetOutputLevel(float level);
  HRESULT SetTonemapTint(float t);
  HRESULT SetTonemapTintParameters(float x, float y, float z, float w, float s);
  HRESULT SetTonemapResampleFilter(int32_t filter, float scale);

  // Lens of the depth-of-field model, handed to the object by the parameter update.
  struct LensParameters {
    float FocusDistance = 0.0f;
    float SensorSize = 0.024f;
    int32_t ApertureInputType = 1;
    float ApertureValue = 0.02897f;
    float ApertureScalePower = 0.0f;
    float ReferenceFieldOfView = 0.7853982f;
    float BlurReferenceDistance = 0.0f;
    float BlurReferenceSize = 0.0f;
  } m_Lens;
  uint8_t m_bDepthOfFieldEnable = 0;
  float m_fDepthOfFieldIntensityScale = 1.0f;
  struct VignettingParameters {
    int32_t Mode = 0;
    float Value = 0.0f;
    float ShapeOrLensMix = 0.0f;
    float Amount = 0.0f;
    float ImageCircleSize = 0.0f;
    float Radius1 = 0.0f;
    float Radius2 = 0.0f;
    float Falloff = 0.0f;
    uint8_t LensScale = 0;
    uint8_t OpticsBlur = 0;
    float ApertureScale = 0.0f;
    float ApertureRatio = 0.0f;
    float ApertureExponent = 0.0f;
    float Spread = 0.0f;
    float ManualValue = 0.0f;
    uint8_t NearSide = 0;
  } m_Vignetting;
  struct LensDistortionParameters {
    uint8_t Enable = 0;
    int32_t Mode = 1;
    float Amount = 1.0f;
    float FixedFieldOfView = 0.7853982f;
    float Shape[4] = {0.3490659f, 0.0f, 3.14159265f, 0.3490659f};
    float Range[2] = {0.05f, 1.0f};
    int32_t FittingMode = 1;
    float FittingValue = 1.0f;
  } m_LensDistortion;
  struct ImageSensorNoiseParameters {
    uint8_t Enable = 0;
    float Values[5] = {1.0f, 1.0f, 0.0f, 0.5f, 0.5f};
  } m_ImageSensorNoise;
  struct AiryDiscParameters {
    uint8_t Enable = 0;
    float Wavelength = 5.8756e-7f;
    uint8_t Chromatic = 1;
    uint8_t DepthOfFieldIndependent = 1;
  } m_AiryDisc;

  // Glare values the frame hands to the glare renderer.
  int32_t m_iGlareType = 1;
  USERGLAREDEF m_UserGlareDef{};
  float m_fGlareStrength = 1.0f;
  float m_fGlareThreshold = 0.0f;
  int32_t m_iGlareRemapMode = 1;
  float m_fGlareRemapFactor = 1.0f;
  uint8_t m_bGlareThresholdScaling = 1;
  int32_t m_iGlareFieldOfViewMode = 1;
  float m_fGlareFieldOfViewScale = 1.0f;
  float m_fGlareFieldOfViewOffset = 0.0f;
  float m_fGlareRemapDivisor = 1.0f;
  float m_fGlareBloomLuminanceGamma = 1.0f;
  float m_fGlareBloomLevelFalloffBase = 1.0f;

  // Light-shaft records: Initialize sets the count (the initialisation's, 1 to 16, with
  // PFXINIT_LIGHTSHAFT; 0 without).
  static constexpr int32_t kMaxLightShafts = 16;
  struct LightShaftRecord {
    float Color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float MaskThreshold = 0.25f;
    float MaskParameterA = 1.0f;
    float MaskParameterB = 1.0f;
    float StreakLength = 1.0f;
    float MaskParameterC = 1.0f;
    float CoronaStrength = 0.5f;
    float CoronaParameter1 = 0.5f;
    float CoronaParameter2 = 1.0f;
    float CoronaParameter3 = 0.2617994f;
    float Tint[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float ScreenPosition[2] = {0.5f, 0.5f};
    float MaskVector[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float Depth = 0.999f;
    uint8_t Enable = 0;
    int32_t DepthKind = 0;
  };
  LightShaftRecord m_aLightShafts[kMaxLightShafts];
  int32_t m_nLightShafts = 0;
  int32_t m_iLightShaftIndex = 0;

  // Exposure and tone mapping.
  float m_fExposureBias = 1.0f;
  int32_t m_iExposureFilterPair = -1;
  float m_fHDREncodingRange = 32.0f;
  float m_fHDREncodingScale = 1.0f;
  float m_fDitherStep = -3.402823466e+38f;
  float m_vToneCurve[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  float m_fToneCurveScalar = 0.0f;
  float m_fOutputLevel = 0.5f;
  int32_t m_iTonemapResampleFilter = -1;
  float m_fTonemapResampleScale = 1.0f;
  // (end of lens and glare settings region)

  // ---- frame hand-overs (region, public) ----
  // True while the device does not let a pass read the target it still has bound (the
  // depth-factor pass then ends the target first); true without a device.
  bool IsDeviceCapabilityMissing() const;
  bool IsDeviceCapabilityMissing2() const { return IsDeviceCapabilityMissing(); }
  bool IsDeviceCapabilityMissing3() const { return IsDeviceCapabilityMissing(); }
  // The depth-of-field edge quality and aperture-filter mode the initialisation settled on.
  int32_t GetDepthOfFieldQualityValue() const;
  int32_t GetDepthOfFieldQualityValue2() const;
  // Whether depth of field runs this frame: a positive aperture, a camera with near below far, a
  // valid lens and the enable on (the parameter update decides).
  uint8_t m_bApplyDepthOfField = 0;
  // (end of frame hand-overs region)
  // ---- frame flags (region, public) ----
  // Per-frame bytes of the frame pipeline, which the passes read and set.
  uint8_t m_bNoTemporalAdvance = 0;     // this frame does not advance temporal state
  uint8_t m_bDualOutputSecondRun = 0;   // the second run of a dual-output frame
  uint8_t m_bDepthResolved = 0;         // the depth buffer was resolved this frame
  uint8_t m_bAutoFocusDone = 0;         // the auto-focus pass ran this frame
  uint8_t m_bDepthOfFieldDone = 0;      // the depth-of-field pass ran this frame
  uint8_t m_bTonemappedFeedbackWritten = 0;
  uint8_t m_bGlareRefused = 0;          // the glare generation failed this frame: no glare is shown
  uint8_t m_bTilingActive = 0;          // the render-texture layer's tiling switch, copied per frame
  // The current and previous camera's projections: off-centre perspective, left-handed, depth 0 to
  // 1, from the stored field of view, projection offset, near, far and picture aspect ratio (the
  // previous camera keeps its own field of view and offset, the current near, far and aspect).
  void GetCameraProjectionMatrices(float* current16, float* previous16) const;
  // The picture aspect ratio Initialize stored back; 1 before Initialize.
  float GetPictureAspectRatio() const;
  // (end of frame flags region)

  // ---- derived parameters (region, public) ----
  // Values the parameter update derives from the stored settings before every frame and every
  // stand-alone filter; never set by the host.
  int32_t m_iFilterPair = 2;          // the resolved pair: high half the family, low half the scene filter
  uint8_t m_bSceneFormatMatchesWork = 0;
  uint8_t m_bFilterPairing = 0;       // the filter type moves to its paired twin
  int32_t m_iFilterType = 0;          // the tone mapping's resample filter type
  int32_t m_iSourceCopyFilter = 0;
  int32_t m_iDepthOfFieldSourceFilter = 0;
  int32_t m_iDepthOfFieldLevelFilter = 0;
  int32_t m_iApertureFilterLevelFilter = 0;
  int32_t m_iApertureFilterConversion = 0;
  int32_t m_iViewAverageFilter = 0;
  int32_t m_iGlareDownsampleFilter = 0;
  float m_fHDRRangeRatio = 1.0f;      // HDR encoding range / scale, held to 0.1 .. 16 or 32
  float m_fAiryRadiusFactor = 0.0f;   // half the lens's Airy-disc radius, per pixel of height
  uint8_t m_bApplyOpticalVignetting = 0;
  uint8_t m_bLightShaftSourcesPresent = 0;
  IGPUSurface* m_pDestinationSurface = nullptr;  // the frame's destination (borrowed)
  // The tone-mapping set-up of a frame: the tone curve's filter type with its two parameters
  // (the HDR range and scale), whether glare is on (1 or 0), the exposure bias and the two colour
  // matrices. The matrices point into the object's (or one process-wide) storage and stay valid
  // until the next call.
  struct TonemapParameters {
    int32_t FilterType = 0;
    float HDRRange = 1.0f;
    float HDRScale = 1.0f;
    float GlareWeight = 0.0f;
    bool ExposureBiasActive = false;
    float ExposureBias = 1.0f;
    // The pre-tonemap matrix: the input colour matrix with its colour-space conversion, times
    // transform matrix 1 when that one is enabled; transform matrix 1 alone (or none) when the
    // conversion is the identity.
    const float* PreColorMatrix = nullptr;
    const float* ColorMatrix = nullptr;  // transform matrix 0 when enabled, else none
  };
  HRESULT UpdateParameters();
  HRESULT UpdateParameters_HDRFormat();
  void UpdateDepthOfFieldFormats();
  // Hands the active light-shaft sources to the glare renderer; whether there is one.
  bool UpdateLightShaftSources();
  HRESULT UpdateDestinationSurface();
  // The vignetting set-up of the frame update: hands the glare renderer the frame's vignette and
  // decides whether the optical-vignetting pass runs; warns when vignetting by optics has no valid
  // lens.
  void UpdateVignetting();
  // The depth-factor falloff pair for the falloff distances (end first); returns B x A.
  float GetDepthFactorFalloff(float* out2, float end, float start, bool keep);
  float GetGlareWeight() const;
  float GetFieldOfViewTerm() const;
  void GetTonemapParameters(TonemapParameters* out);
  // (end of derived parameters region)

  // ---- pass switches and plan (region, public) ----
  // Per-frame pass switches (1 on, 0 off), rewritten by UpdateParameters_Base every frame.
  uint8_t m_bApplySourcePixelValidation = 0;
  uint8_t m_bApplyApertureAiryDisc = 0;
  uint8_t m_bApplyAmbientOcclusion = 0;
  uint8_t m_bApplyTemporalAntialias = 0;
  uint8_t m_bTemporalAntialiasVelocity = 0;
  uint8_t m_bApplyGaussianBlur = 0;
  uint8_t m_bApplyChromaticAberration = 0;
  uint8_t m_bApplyChromaticAberrationCopy = 0;
  uint8_t m_bApplyAntialias = 0;
  uint8_t m_bHeatShimmerParticlesPrepared = 0;
  uint8_t m_bApplyHeatShimmerParticles = 0;
  uint8_t m_bApplyLensDistortion = 0;
  uint8_t m_bApplyColorGradingLut = 0;
  uint8_t m_bApplyDepthRemapLut = 0;
  uint8_t m_bApplyCameraMotionBlur = 0;
  uint8_t m_bApplyMotionBlurEarly = 0;
  uint8_t m_bDepthFactorNeeded = 0;
  uint8_t m_bApplyDepthFactor = 0;
  uint8_t m_bApplyNormalAndLinearDepth = 0;
  uint8_t m_bCameraVelocityNeeded = 0;
  uint8_t m_bCameraVelocityMade = 0;
  uint8_t m_bDepthFactorFromDepthTexture = 0;
  uint8_t m_bNormalAndLinearDepthMade = 0;
  uint8_t m_bDepthFactorWritten = 0;
  uint8_t m_bSceneEffectsActive = 0;
  uint8_t m_bResolveDepthTexture = 0;
  uint8_t m_bUseSceneInPlace = 0;
  uint8_t m_bDepthOfFieldFirst = 0;
  // The camera motion blur of the frame: mode 0 directional, 1 rotate-perspective, 2 velocity, -1
  // none; its pass count; the velocity blur length in target heights.
  struct CameraMotionBlurState {
    int32_t Mode = -1;
    int32_t Passes = 0;
    float VelocityBlurLength = 0.0f;
  } m_CameraMotionBlur;
  // What the velocity pass reads and writes this frame.
  struct VelocityState {
    float Scale[2] = {1.0f, 1.0f};
    int32_t TextureIndex = -1;
    CRenderTexture* Target = nullptr;            // borrowed
    CRenderTexture* ApplicationInput = nullptr;  // borrowed
  } m_Velocity;
  CRenderTexture* m_pFrameGlareModulator = nullptr;  // the frame pipeline chooses it
  PostEffectPassPlan m_PassPlan;
  HRESULT UpdateParameters_Base();
  HRESULT EndPostEffectScene_PreProcess(uint32_t flags, int32_t extraEntries);
  // Each out pointer may be null. Returns 0.
  HRESULT GetCameraChangeState(bool* movedBeyondThreshold, bool* moved, bool* projectionChanged,
                               bool* rotationChanged, bool* anythingChanged) const;
  // The motion blur's pass limit for the work entries there are; logs the velocity set-up error.
  int32_t GetMaxMotionBlurCameraRecurrences() const;
  // How the pre-process averages the extra entries: -1 what Initialize chooses (the view-average
  // filter unless the scene has the encoded form 0x2), 0 the view-average filter, anything else
  // filter 0. A scene that is not encoded always takes the view-average filter.
  int32_t m_iRenderBufferAverageFilterMode = -1;
  bool IsRenderBufferAverageFilterOn() const;
  // (end of pass switches and plan region)

  // ---- scene preparation passes (region, public) ----
  // The source reduced through the reduction chain to the working size (none: the scene entry).
  CRenderTexture* ReduceSourceTexture(CRenderTexture* source);
  // filter < 0 writes the depth factor in place (alpha only).
  HRESULT ApplyEffects_DepthFactorAlpha(int32_t filter, bool setDefaultStates, CRenderTexture* source,
                                        CRenderTexture* destination, bool keepBoundTarget, CRenderTexture* remapLut,
                                        int32_t inputSpace, int32_t outputSpace, int32_t reserved, int32_t row);
  HRESULT ApplyEffects_DepthFactor(bool remap);
  HRESULT ApplyEffects_GenerateNormalAndLinearDepth();
  // kind: 0 in the frame, 1 stand-alone; force runs it with the switch off.
  HRESULT ApplyEffects_AmbientOcclusion(CRenderTexture* colorSource, IGPUSurface* surface, int32_t kind, bool force);
  HRESULT ApplyEffects_MakeCameraVelocity();
  HRESULT ApplyEffects_TemporalAntialias();
  // The depth a pass reads (the normals, velocity and temporal passes and the velocity blur): the
  // render buffer's depth texture when the depth-factor source type is 8, else the depth-factor
  // source texture, else the work entry whose alpha holds the depth factor (the alpha case); its
  // cast type and its conversion (s, o, 1 / s, -o / s) to device depth.
  struct PassDepthSource {
    CRenderTexture* Texture = nullptr;  // borrowed
    bool DepthTexture = false;
    bool AlphaCase = false;
    int32_t CastType = -1;
    float Conversion[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  };
  // E_FAIL, with the rest of the record still filled, when the chosen texture does not exist.
  HRESULT GetPassDepthSource(PassDepthSource* out);
  // (end of scene preparation passes region)

  // ---- blur and feedback passes (region, public) ----
  // Render textures, not entries, so that the stand-alone filters can hand in their own.
  // scale < 0: the stored blur scale; samplerMode < 0: from the Gaussian-blur mode.
  HRESULT ApplyEffects_BlurFilter(CRenderTexture* source, CRenderTexture* firstTarget,
                                  CRenderTexture* secondIntermediate, CRenderTexture* destination,
                                  const float* sigma4, float scale, int32_t samplerMode, bool largeBlur, bool flip);
  HRESULT ApplyEffects_GaussianBlur();
  HRESULT ApplyEffects_ApertureAiryDisc();
  HRESULT ApplyEffects_MotionBlur();
  HRESULT ApplyEffects_DepthOfField();
  HRESULT ApplyEffects_Feedback(int32_t tonemapSource);
  HRESULT ApplyEffects_FeedbackTonemap(int32_t tonemapSource);
  // The sampler mode the blur takes for a Gaussian-blur mode; INT_MAX (no mode a texture takes,
  // so every texture keeps its own) for a mode outside 0..3.
  static int32_t GetBlurSamplerMode(int32_t gaussianBlurMode);
  // (end of blur and feedback passes region)

  // ---- auto exposure and focus (region, public) ----
  // Each view's exposure and focus adaptation (view: -1 active, INT_MAX every view). The setters
  // return 1 when a selected view has no luminance manager (the values are stored all the same),
  // else 0; a refused argument is E_INVALIDARG with nothing stored.
  // Without a manager false is stored and the result is 1.
  HRESULT SetAutoExposureEnable(int32_t view, bool enable);
  // 0 < key < 1.
  HRESULT SetAutoExposureKey(int32_t view, float key, float glareWeight);
  // Normalised into the render buffer: a negative extent is turned round, the rest clipped to 0..1.
  HRESULT SetAutoExposureArea(int32_t view, float width, float height, float x, float y);
  // Above 0 it replaces the measured scene luminance; always 0.
  HRESULT SetAutoExposureLuminance(int32_t view, float luminance);
  // Mode 0 seconds (negative: 0.5 s), 1 frames, other modes no interval.
  HRESULT SetAutoExposureInterval(int32_t view, int32_t mode, float interval);
  HRESULT SetAutoExposureRange(int32_t view, float minimum, float maximum);
  // Smoothings 0..1, compressions and speeds (EV per second) at least 0; a negative brighten value
  // takes the darken one; the reference exposure must be positive.
  HRESULT SetAutoExposureParameters(int32_t view, float darkenSmoothing, float darkenCompression, float darkenSpeed,
                                    float brightenSmoothing, float brightenCompression, float brightenSpeed,
                                    float referenceExposure);
  // Fills the measurement history with the luminance and restarts the adaptation at the exposure.
  HRESULT ResetAutoExposure(int32_t view, float luminance, float exposure);
  HRESULT InitializeAutoExposure(int32_t view);
  float GetAutoExposureLuminance(int32_t view) const;
  // The luminance the view has adapted to, or the one fixed for it, read from its record: unlike
  // GetAutoExposureLuminance it answers while the view's luminance manager is released (device loss).
  float GetAutoExposureRecordLuminance(int32_t view) const;
  bool GetAutoExposureEnable(int32_t view) const;
  float GetAutoExposureValue(int32_t view) const;  // the adapted exposure
  // Whether the active view's luminance read-back never waits for the GPU.
  bool IsAutoExposureReadbackAsync() const;
  HRESULT SetAutoFocusEnable(int32_t view, bool enable);
  HRESULT SetAutoFocusInterval(int32_t view, int32_t mode, float interval);
  // A minimum <= FLT_MIN means twice the focal length, a maximum of FLT_MAX the hyperfocal limit.
  HRESULT SetAutoFocusRange(int32_t view, float minimum, float maximum);
  HRESULT SetAutoFocusPoint(int32_t view, float x, float y);
  // Above 0 it replaces the measured distance; always 0.
  HRESULT SetAutoFocusDistance(int32_t view, float distance);
  // Speed in focal lengths of image distance per second.
  HRESULT SetAutoFocusParameters(int32_t view, int32_t stopAtTarget, float smoothing, float maximumSpeed);
  // A distance <= 0 starts between the camera's near and far distances.
  HRESULT ResetAutoFocus(int32_t view, float distance);
  HRESULT InitializeAutoFocus(int32_t view);
  float GetAutoFocusDistance(int32_t view) const;
  bool GetAutoFocusEnable(int32_t view) const;
  float GetAutoFocusValue(int32_t view) const;  // the adapted focus distance
  // The frame's two adaptation passes on the active view; scene is what the exposure is measured
  // on. Failures of the measurement are not reported: the schedule retries next frame.
  HRESULT ApplyEffects_AutoExposure(CRenderTexture* scene);
  HRESULT ApplyEffects_AutoFocus();
  // (end of auto exposure and focus region)
  // ---- frame pipeline (region, public) ----
  // clearDepth < 0: 1.0, or 0.0 with reversed depth. extraEntry -1: the scene entry.
  HRESULT BeginPostEffectScene(uint32_t clearFlags, const float* clearColor, float clearDepth, uint32_t clearStencil,
                               int32_t extraEntry);
  // Flags: 0x1 bind the destination again afterwards, 0x2 end without effects, 0x10 do not
  // advance temporal state. extraEntries: entries to average (-1 only the current one).
  HRESULT EndPostEffectScene(uint32_t flags, int32_t extraEntries);
  HRESULT ApplyEffects(uint32_t flags);
  HRESULT EndPostEffectScene_Process(uint32_t flags, int32_t extraEntries);
  HRESULT EndPostEffectScene_InternalProcess();
  HRESULT EndPostEffectScene_PostProcess();
  HRESULT BeginTemporaryFilter(uint32_t flags);
  // 0 when a restore of the destination was pending, 1 when none was.
  HRESULT EndTemporaryFilter(CRenderTexture* result, float clearDepth, uint32_t clearStencil, bool clear,
                             bool depthOfFieldOff);
  HRESULT DrawDebugBuffers();
  uint32_t m_uiClearFlags = 0;
  float m_fClearDepth = 1.0f;
  uint32_t m_uiClearStencil = 0;
  int32_t m_iSavedExtraEntry = -1;  // of the temporary-filter bracket
  int32_t m_iOutputTransfer = 0;    // the flat interface's output-transfer code
  // The opto-electronic transfer's colour spaces and option, stored by the flat interface.
  uint32_t m_uiOutputTransferSourceSpace = 0;       // sRGB
  uint32_t m_uiOutputTransferDestinationSpace = 1;  // Rec. 2020
  uint32_t m_uiOutputTransferOption = 0;
  // Single effects. Outside a scene, from the effect source into the destination; flag 0x1 binds
  // the destination again afterwards.
  HRESULT BeginStandAloneEffect(uint32_t flags);
  HRESULT EndStandAloneEffect();
  HRESULT ApplyAmbientOcclusion(int32_t type, uint32_t flags);
  HRESULT ApplyGaussianBlur(uint32_t flags);
  HRESULT ApplyOptoElectronicTransfer(int32_t type, float a, float b, int32_t c, int32_t d, uint32_t flags);
  // Inside a scene, back into the scene through the temporary-filter bracket.
  HRESULT ApplyApertureFilter(float value, int32_t mode, uint32_t flags, float clearDepth, uint32_t clearStencil,
                              bool clear);
  HRESULT ApplyDepthOfFieldFilter(int32_t frontCap, int32_t backCap, uint32_t flags, float clearDepth,
                                  uint32_t clearStencil, bool clear);
  HRESULT ApplyGaussianBlurFilter(const float* sigma4, const float* color4, float scale, uint32_t flags,
                                  float clearDepth, uint32_t clearStencil, bool clear);
  HRESULT SetFramebuffer(IGPUSurface* surface, uint32_t clearFlags, const float* clearColor);
  // (end of frame pipeline region)

  // ---- flat interface support (region, public) ----
  // Runs the whole effect chain once over the static scene texture in place of a rendered scene.
  HRESULT ApplyStaticSceneEffects(int32_t depthSpace, float depthScale, float depthOffset, bool unscaledLuminance,
                                  uint32_t applyFlags);
  // (end of flat interface support region)
 private:
  static bool IsMatrixIndex(int32_t index) { return index >= 0 && index < PFXMTX_COUNT; }
  HRESULT MultiplyFactorAt(int32_t index, const float* factor);
  // True (after logging the member's error) while between the scene's begin and end.
  bool RefuseInScene(const char* member) const;
  // The render texture registered for a handle, registering it on first use.
  HRESULT LookUpTextureHandle(uint64_t handle, uint32_t width, uint32_t height, DXGI_FORMAT format,
                              CRenderTexture** renderTexture);
  // Stores the request only when the feature was initialised; otherwise stores false, returns 1
  // and warns when true was asked.
  static HRESULT ApplyFeatureEnable(uint8_t featureSwitch, bool requested, uint8_t* stored, const char* warning,
                                    bool quiet = false);
  // The kind setters of the glare modulator and the effect masks.
  HRESULT SetKindSource(int32_t kind, int32_t maxKind, CRenderTexture* source, uint8_t featureSwitch,
                        const char* invalidText, const char* warningText, int32_t* storedKind,
                        CRenderTexture** storedSource);
  void ReleaseHandleMaps();
  void ReleasePerViewObjects();
  // The processing surface of an entry: the alternate the processing index selects, or the
  // entry's current one when the index is negative.
  IGPUSurface* GetProcessingSurface(int32_t entry) const;
  // Whether the heat-shimmer particles would draw anything.
  bool IsHeatShimmerConfigured() const;
  // Runs the parameter update when a setter has asked for one.
  void RefreshParameters() {
    if (m_bParametersChanged) UpdateParameters_DepthOfField();
  }
  static void StorePerspective(CameraParameters* camera, float nearZ, float farZ, float tanHalfFovY, float offsetX,
                               float offsetY);
  static void StoreViewMatrix(float* matrix, float* inverse, const float* given, bool isInverse, bool kitHandedness);

  // ---- init param (region, private) ----
  // (end of init param region)

  // ---- initialize (region, private) ----
  // Calls the stored stage callback when its mask has the stage.
  static void CallInitializeStage(uint32_t stage);
  // Steps of Initialize after the device is ready; each logs its failure line.
  HRESULT InitializeObjects(int32_t glareQuality, int32_t depthOfFieldQuality);
  HRESULT CreateOwnedObjects();
  HRESULT CreatePerViewRecords();
  HRESULT InitializeGlare();
  HRESULT InitializeDepthOfField();
  HRESULT InitializeLuminanceManagers();
  void ResetViewAdaptation();
  HRESULT AttachToDevice();
  void ClearCreatedTextures();
  void SetInitialDefaults();
  // Binds the host's render target and depth surface again.
  void RestoreHostTargets();
  // Unbinds everything of the kit from a context the device draws through besides its own.
  static void UnbindContext(ID3D11DeviceContext* context);
  void UnbindForeignContext();
  // (end of initialize region)

  // ---- lens and glare settings (region, private) ----
  // The lens record every lens setter writes; a negative sensor size keeps the previous one.
  void StoreLens(float focusDistance, float sensorSize, int32_t apertureInputType, float apertureValue,
                 float apertureScalePower, float referenceFieldOfView);
  // The HDR encoding range and scale an HDR range r gives; false, nothing stored, for r <= 0.
  bool StoreHDRRange(float hdrRange);
  // Refreshes, then the depth-of-field object when the last update found its lens valid.
  CDepthOfField* GetValidLensObject();
  // Runs `apply` on each record the selector names with that record made current, restoring the
  // current index afterwards; the last non-zero result.
  template <class Apply>
  HRESULT ForEachLightShaft(int32_t selector, Apply apply);
  // (end of lens and glare settings region)

  // ---- frame hand-overs (region, private) ----
  // Hands the lens record, the camera and the vignetting blur to the depth-of-field object; the
  // lens hand-over's result.
  HRESULT HandOverLens(CDepthOfField* dof, float windowLower);
  // (end of frame hand-overs region)

  // ---- derived parameters (region, private) ----
  // The lens-distortion projection the lens-distortion values give: field of view (the fixed one
  // in mode 0, else the camera's), aspect, amount, the four projection angles (the first only in
  // mode 2), the fitting axis and zoom.
  struct LensDistortionProjection {
    float FieldOfView;
    float Aspect;
    float Amount;
    float Angles[4];
    int32_t Axis;
    float Zoom;
  };
  void GetLensDistortionProjection(LensDistortionProjection* out) const;
  // (end of derived parameters region)

  // ---- pass switches and plan (region, private) ----
  // The work entry's height in pixels: its viewport's, or the planned render height before the
  // render buffer exists.
  int32_t GetWorkEntryHeight() const;
  // The camera motion-blur decision of a frame (mode, passes and velocity blur length).
  void UpdateCameraMotionBlur();
  // The velocity pass's inputs; the target may still be left for the plan to give.
  void UpdateVelocityState();
  // The plan's inputs from this frame's switches and the render buffer's layout.
  PostEffectPassPlanInput GetPassPlanInput() const;
  // The extra entries averaged into the scene entry; the averaging's result.
  HRESULT AverageExtraEntries(int32_t count);
  // (end of pass switches and plan region)

  // (end of scene preparation passes region)

  // ---- blur and feedback passes (region, private) ----
  // Ends colour target 0 and points every render-buffer entry at the processing alternate, so
  // that a pass reads what the previous one drew.
  void ResolvePassTargets();
  // The render-buffer entry a plan slot names (-1: the current entry); null without one.
  CRenderTexture* GetPassEntry(int32_t entry) const;
  // The frame's tone mapping of a render-buffer entry into the whole of a render texture, as the
  // final tone mapping draws it but without the colour-grading table and the output transfer.
  HRESULT TonemapEntryInto(CRenderTexture* target, int32_t sourceEntry);
  // The feedback entries of the active view: the one this frame writes and the one it blends in.
  bool GetFeedbackEntries(CRenderTexture** current, CRenderTexture** previous) const;
  // The velocity form of the camera motion blur (the pass itself reports nothing).
  void ApplyMotionBlurVelocity(CRenderTexture* source, CRenderTexture* destination, CRenderTexture* intermediate,
                               const float* projection, const float* previousProjection, int32_t limit,
                               bool falloffActive);
  // (end of blur and feedback passes region)

  // ---- auto exposure and focus (region, private) ----
  // A frame that must not advance temporal state: no adaptation runs.
  bool IsAdaptationFrozen() const;
  // The views a selector names, as [first, last); none before Initialize.
  void SelectAdaptationViews(int32_t view, int32_t* first, int32_t* last) const;
  // Frames between measurements that the interval asks for.
  int32_t GetAdaptationIntervalFrames(int32_t mode, float interval, bool focus) const;
  // The counter step and the enable memory at the end of each pass.
  void AdvanceAdaptationSchedule(int32_t* counter, uint8_t* previousEnable, uint8_t enable) const;
  // Draws strip `counter` of the measurement image into the manager's target.
  void DrawAutoExposureStrip(AutoExposureParam& record, CRenderTexture* scene, const TonemapParameters& tonemap);
  // Draws the depth under the focus point into the manager's target; false when nothing was drawn.
  bool DrawAutoFocusDepth(AutoFocusParam& record);
  // (end of auto exposure and focus region)

  // ---- frame pipeline (region, private) ----
  void ClearFrameMarkers();
  void RunDualOutputSecondPass();
  HRESULT CompositeEffectsMask();
  void RunSourceCopy(bool glareModulatorFromScene);
  void RunHeatShimmer();
  void RunChromaticAberration(CRenderTexture* source, CRenderTexture* destination);
  void RunLensDistortion(CRenderTexture* source, CRenderTexture* destination);
  HRESULT RunGlare(float fieldOfViewTerm);
  HRESULT RunTonemap(const TonemapParameters& tonemap, CRenderTexture* source, int32_t resampleFilter);

 public:
  // The tone-mapped texture the frame's last tone mapping reads instead of the scene, or null.
  CRenderTexture* GetTonemapFeedbackTexture() const;
  // The anti-aliasing pass's depth-factor falloff pair; false when the distance falloff is off.
  bool GetAntialiasFalloffFactors(float* out2);

 private:
  void PrepareGlareModulator();
  // The filter a temporary filter's result is drawn back into the scene with.
  int32_t GetTemporaryFilterResampleFilter() const;
  // (end of frame pipeline region)

  // ---- flat interface support (region, private) ----
  // (end of flat interface support region, private)
};

}  // namespace PPFX
