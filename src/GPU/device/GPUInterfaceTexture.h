// Shader-readable textures of the kit. A 2D texture keeps one surface per mip level so that every
// level can be drawn into and bound as a target without making views while drawing.
#pragma once

#include <cstdint>

#include "GPUInterfaceResource.h"

namespace PPFX {

class IGPUSurface;

class IGPUBaseTexture : public IGPUPixelContainer {
 public:
  // The last reference lets go of the level surfaces first, so that one still held elsewhere
  // outlives the texture, marked not valid and without owner.
  int32_t Release() override;

  virtual HRESULT SetImage2D(const void* pixels, int32_t level, int32_t writeFlag, uint8_t byteOption);
  virtual HRESULT CreateLevelSurfacesAttachToTexture() = 0;
  virtual HRESULT ReleaseLevelSurfacesAttachToTexture() = 0;
  virtual HRESULT RegisterD3DTexture(ID3D11ShaderResourceView* view, int32_t unused, uint32_t flags) = 0;
  virtual uint32_t GetLevelCount() { return m_uiLevelCount; }
  virtual HRESULT SetSamplerStateMode(int32_t mode);
  virtual int32_t GetSamplerStateMode() { return m_iSamplerStateMode; }
  virtual HRESULT SetSamplerStateMode_Filter(int32_t filter);
  virtual HRESULT SetSamplerStateMode_Address(int32_t address);
  virtual int32_t GetSamplerStateMode_Filter() { return m_iSamplerStateMode & 3; }
  virtual int32_t GetSamplerStateMode_Address() { return (m_iSamplerStateMode >> 2) & 3; }
  // Binds the texture's sampler mode on a sampler slot of its device (IGPUDevice::ApplySamplerStateMode).
  virtual HRESULT ApplySamplerStateMode(int32_t slot, int32_t useCache);

  ID3D11ShaderResourceView* GetD3DShaderResourceView() const { return m_pD3DShaderResourceView; }

 protected:
  explicit IGPUBaseTexture(IGPUDevice* device);
  ~IGPUBaseTexture() override;
  // Takes the view and describes the texture from it; the caller checks its dimension first.
  HRESULT RegisterShaderResourceView(ID3D11ShaderResourceView* view, uint32_t flags);
  // Bytes of the whole mip chain, as counted on the device.
  uint32_t GetChainBytes(uint32_t depth) const;

  ID3D11ShaderResourceView* m_pD3DShaderResourceView = nullptr;
  int32_t m_iSamplerStateMode = -1;
  uint32_t m_uiLevelCount = 0;
};

class IGPUTexture : public IGPUBaseTexture {
 public:
  // A new 2D texture. Flag 0x1 asks for a staging texture. Null on failure.
  static IGPUTexture* CreateTexture(IGPUDevice* device, uint32_t width, uint32_t height, uint32_t mipLevels,
                                    DXGI_FORMAT format, GPUMULTISAMPLE_TYPE multisampleType, int32_t multisampleQuality,
                                    uint32_t usage, uint32_t flags, const char* tag);
  // A texture around an existing 2D view; without a device, the current one. Null on failure.
  static IGPUTexture* CreateTexture_GPUDEVICETEXTURE(IGPUDevice* device, ID3D11ShaderResourceView* view,
                                                     DXGI_FORMAT format, const char* tag);

  // E_INVALIDARG for a level outside the chain or one without a surface.
  HRESULT SetImage2D(const void* pixels, int32_t level, int32_t writeFlag, uint8_t byteOption) override;
  HRESULT CreateLevelSurfacesAttachToTexture() override;
  HRESULT ReleaseLevelSurfacesAttachToTexture() override;
  HRESULT RegisterD3DTexture(ID3D11ShaderResourceView* view, int32_t unused, uint32_t flags) override;
  // The level surface with a reference added.
  virtual HRESULT GetSurfaceLevel(uint32_t level, IGPUSurface** surface);
  virtual HRESULT GetLevelDesc(uint32_t level, GPUPixelDesc* desc);

 protected:
  explicit IGPUTexture(IGPUDevice* device);
  ~IGPUTexture() override;

 private:
  IGPUSurface** m_apGPUSurfaceMipmap = nullptr;
};

// A cube texture as the resource tree knows it: its level surfaces and registration are left to
// whoever derives from it. The kit itself makes none; the type still shows in resource hints.
class IGPUCubeTexture : public IGPUBaseTexture {
 protected:
  explicit IGPUCubeTexture(IGPUDevice* device) : IGPUBaseTexture(device) {
    m_eResourceType = GPURESOURCETYPE_CUBETEXTURE;
  }
  ~IGPUCubeTexture() override = default;
};

class IGPUVolumeTexture : public IGPUBaseTexture {
 public:
  static IGPUVolumeTexture* CreateVolumeTexture_GPUDEVICETEXTURE(IGPUDevice* device, ID3D11ShaderResourceView* view,
                                                                 DXGI_FORMAT format, const char* tag);

  HRESULT CreateLevelSurfacesAttachToTexture() override { return E_NOTIMPL; }
  HRESULT ReleaseLevelSurfacesAttachToTexture() override { return S_OK; }
  HRESULT RegisterD3DTexture(ID3D11ShaderResourceView* view, int32_t unused, uint32_t flags) override;
  uint32_t GetDepth() const { return m_uiDepth; }

 protected:
  explicit IGPUVolumeTexture(IGPUDevice* device);
  ~IGPUVolumeTexture() override;

 private:
  uint32_t m_uiDepth = 0;
};

}  // namespace PPFX
