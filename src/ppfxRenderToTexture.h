// The render-to-texture object of the kit's public interface: it wraps one kit render texture and
// remembers the kit context it belongs to, so that an application can hand the kit a render
// target of its own or draw into one of the kit's.
#pragma once

#include <cstdint>

#include <d3d11.h>
#include <windows.h>

#include "ppfx.h"

namespace PPFX {

class CPostEffect;
class CRenderTexture;
class IGPUSurface;
class IGPUTexture;
class IPfxContext_Dx11;
class IPfxRenderToTexture_Dx11;
struct RenderTextureTilingRect;

// The factory of the public interface.
class IPfxRenderToTexture {
 public:
  IPfxRenderToTexture() = delete;
  // A new empty wrapper (count 1), or null when the kit allocator has no block.
  static IPfxRenderToTexture_Dx11* Instantiate();
};

// The implementation pointer is the wrapped render texture, which holds one reference for the
// wrapper. The wrapper reads its owner's engine only to warn about work inside an open scene and
// to find the device a new render texture is made on.
class IPfxBaseRenderToTexture : public IPfxInterface {
 public:
  // How a wrapper reaches the engine of the context that owns it. The context installs the
  // accessor; until one is installed (or when it answers null) no owner has an engine, so the
  // create form refuses for want of a device and no scene is ever open.
  typedef CPostEffect* (*PFNOWNERPOSTEFFECT)(IPfxContext_Dx11* owner);
  static void SetOwnerPostEffectAccessor(PFNOWNERPOSTEFFECT accessor);

  IPfxBaseRenderToTexture() = default;
  IPfxBaseRenderToTexture(const IPfxBaseRenderToTexture&) = delete;
  IPfxBaseRenderToTexture& operator=(const IPfxBaseRenderToTexture&) = delete;
  ~IPfxBaseRenderToTexture() override;

  // Creates a render texture on the owner's device and wraps it in place of any earlier one. A
  // sample count of 0 or 1 is single-sampled; a view format of 0 renders in the format itself. A
  // format of 0 is refused (E_INVALIDARG), as a missing owner is, with nothing changed.
  virtual HRESULT Initialize(IPfxContext_Dx11* owner, uint32_t width, uint32_t height, uint32_t levels,
                             int32_t format, int32_t sampleCount, int32_t sampleQuality, int32_t viewFormat);
  // Lets the render texture go; the owner stays recorded. Always 0.
  virtual HRESULT Uninitialize();
  // Wraps an existing render texture (one more reference on it) in place of any earlier one.
  HRESULT Initialize(IPfxContext_Dx11* owner, CRenderTexture* renderTexture);

  CRenderTexture* GetRenderTexture() const { return static_cast<CRenderTexture*>(m_pImplementation); }
  IPfxContext_Dx11* GetOwnerContext() const { return m_pOwnerContext; }

  // The readers answer zero (or null, or false) while nothing is wrapped.
  bool IsContentPersistent() const;
  int32_t GetViewportWidth() const;
  int32_t GetViewportHeight() const;
  int32_t GetFormat() const;
  int32_t GetViewFormat() const;
  uint32_t GetWidth() const;
  uint32_t GetHeight() const;
  int32_t GetSampleCount() const;
  int32_t GetSampleQuality() const;
  IGPUSurface* GetSurface() const;
  IGPUTexture* GetTexture() const;
  IGPUTexture* GetCurrentTexture() const;
  // Pixel p of the texture, and fraction t of the viewport, as texture coordinates; 0 for an
  // argument that is no finite number or a coordinate past the float range.
  float PixelToTexCoordX(float p) const;
  float PixelToTexCoordY(float p) const;
  float ViewportToTexCoordX(float t) const;
  float ViewportToTexCoordY(float t) const;
  bool HasTilingInformation() const;
  uint32_t GetTilingCount() const;
  const RenderTextureTilingRect* GetTilingRects() const;
  int32_t GetTilingMaxWidth() const;
  int32_t GetTilingMaxHeight() const;

 protected:
  IPfxContext_Dx11* m_pOwnerContext = nullptr;

 private:
  // The owner's engine when it exists and is inside a scene.
  bool IsOwnerInScene() const;
  // Releases the wrapped render texture; logs `inSceneMessage` first when the owner's scene is open.
  void ReleaseRenderTexture(const char* inSceneMessage);
};

class IPfxRenderToTexture_Dx11 : public IPfxBaseRenderToTexture {
 public:
  static IPfxRenderToTexture_Dx11* Instantiate();

  IGPUSurface* GetD3DSurface() const { return GetSurface(); }
  IGPUTexture* GetD3DTexture() const { return GetTexture(); }
  IGPUTexture* GetCurrentD3DTexture() const { return GetCurrentTexture(); }
  ID3D11Resource* GetD3DSurfaceResource() const;
  ID3D11Resource* GetCurrentD3DSurfaceResource() const;
  int32_t GetCurrentSampleCount() const { return GetSampleCount(); }
  // The quality value as the current surface stores it, whatever its sample count.
  int32_t GetCurrentSampleQuality() const;
};

}  // namespace PPFX
