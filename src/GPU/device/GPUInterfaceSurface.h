// Render targets, depth buffers and plain 2D images of the kit. A render-target surface owns a
// framebuffer, the colour views (up to 8) and the depth view that IGPUDevice::SetRenderTarget binds
// in one call; other surfaces attach their views to it to be drawn together.
#pragma once

#include <cstdint>

#include "GPUInterfaceResource.h"

namespace PPFX {

class IGPUTexture;

// Framebuffer attachment indices: 0-7 colour, 8 depth, 9 held without a view.
constexpr int32_t GPUFRAMEBUFFER_COLOR_COUNT = 8;
constexpr int32_t GPUFRAMEBUFFER_DEPTH = 8;
constexpr int32_t GPUFRAMEBUFFER_ATTACHMENT_COUNT = 10;

class IGPUSurface : public IGPUPixelContainer {
 public:
  // A new Direct3D texture with a surface around it; usage bits GPUUSAGE_RENDERTARGET and
  // GPUUSAGE_DEPTHSTENCIL choose the views. Null on failure.
  static IGPUSurface* CreateSurface(IGPUDevice* device, uint32_t width, uint32_t height, DXGI_FORMAT format,
                                    uint32_t usage, GPUMULTISAMPLE_TYPE multisampleType, int32_t multisampleQuality,
                                    uint32_t flags, const char* tag);
  // A surface around an existing view (or, without one, a resource). Null on failure.
  static IGPUSurface* CreateSurface_D3DSurface(IGPUDevice* device, ID3D11View* view, uint32_t usage, uint32_t flags,
                                               ID3D11Resource* resource, bool srgb, const char* tag);
  // The surface of one mip level and slice of a texture; null when its target view was refused.
  static IGPUSurface* CreateLevelSurface(IGPUDevice* device, IGPUTexture* texture, uint32_t level, uint32_t slice);

  HRESULT ValidateLock(const void* data, int32_t readFlag, int32_t writeFlag) override;
  // Uploads a whole image of the surface's size, rows of width x bytes per pixel.
  virtual HRESULT SetImage2D(const void* pixels, int32_t readFlag, int32_t writeFlag, uint8_t byteOption);
  virtual HRESULT RegisterD3DSurface(ID3D11View* view, uint32_t usage, ID3D11Resource* resource, bool srgb,
                                     uint32_t flags);
  // Describes the surface as one level of a shader-readable texture, without views.
  virtual HRESULT RegisterD3DShaderResourceLevel(ID3D11ShaderResourceView* view, uint32_t mipOffset,
                                                 uint32_t sliceOffset);
  // On the framebuffer surface: whatever is attached at the index is detached first.
  virtual HRESULT AttachFramebuffer(int32_t index, IGPUSurface* surface);
  virtual HRESULT DetachFramebuffer(int32_t index);
  virtual HRESULT ReleaseFramebuffer();
  // On the attached surface. Sizes and multisampling must match the framebuffer's; a framebuffer
  // entry holds a reference on every surface but its own.
  virtual HRESULT AttachToOtherSurfaceFramebuffer(IGPUSurface* framebuffer, int32_t index);
  // Null framebuffer and index -1 match every attachment.
  virtual HRESULT DetachFromOtherSurfaceFramebuffer(IGPUSurface* framebuffer, int32_t index);

  ID3D11View* GetD3DView() const { return m_pD3DView; }
  ID3D11RenderTargetView* GetD3DRenderTargetView() const { return m_pD3DRenderTargetView; }
  ID3D11DepthStencilView* GetD3DDepthStencilView() const { return m_pD3DDepthStencilView; }
  // The framebuffer as SetRenderTarget binds it.
  uint32_t GetFramebufferColorViewCount() const { return m_uiFramebufferColorViewCount; }
  ID3D11RenderTargetView* const* GetFramebufferColorViews() const { return m_apD3DFramebufferColorViews; }
  ID3D11DepthStencilView* GetFramebufferDepthView() const { return m_pD3DFramebufferDepthView; }
  IGPUSurface* GetFramebufferAttachment(int32_t index) const;
  int32_t GetOwnAttachmentIndex() const { return m_iOwnAttachmentIndex; }
  IGPUTexture* GetOwnerTexture() const { return m_pOwnerTexture; }
  int32_t GetMipLevel() const { return m_iMipLevel; }
  int32_t GetArraySlice() const { return m_iArraySlice; }
  uint32_t GetPixelBytes() const;
  // The device's wrappers of the buffers it was created on.
  void MarkAsDeviceBuffer() { m_eOrigin = GPURESOURCEORIGIN_BACKBUFFER; }

 protected:
  explicit IGPUSurface(IGPUDevice* device);
  ~IGPUSurface() override;

 private:
  friend class IGPUTexture;

  // One framebuffer this surface is attached to.
  struct Attachment {
    int32_t index;
    IGPUSurface* framebuffer;
    Attachment* next;
  };

  HRESULT CheckFramebufferMatch(const IGPUSurface* framebuffer) const;
  void UpdateFramebufferColorViewCount();
  void ReleaseViews();

  IGPUTexture* m_pOwnerTexture = nullptr;  // level surfaces only; not counted
  int32_t m_iMipLevel = -1;
  int32_t m_iArraySlice = 0;
  IGPUSurface** m_apFramebufferAttachment = nullptr;  // render targets only
  int32_t m_iOwnAttachmentIndex = -1;
  Attachment* m_pAttachmentList = nullptr;
  ID3D11View* m_pD3DView = nullptr;
  ID3D11RenderTargetView* m_pD3DRenderTargetView = nullptr;
  ID3D11DepthStencilView* m_pD3DDepthStencilView = nullptr;
  uint32_t m_uiFramebufferColorViewCount = 0;
  ID3D11RenderTargetView* m_apD3DFramebufferColorViews[GPUFRAMEBUFFER_COLOR_COUNT] = {};
  ID3D11DepthStencilView* m_pD3DFramebufferDepthView = nullptr;
};

}  // namespace PPFX
