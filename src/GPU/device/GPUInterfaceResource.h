// The base of every object the kit device hands out: reference counting through the kit allocator,
// the resource base with its Direct3D resource and description, the pixel container that surfaces
// and textures share, and the read-back of Direct3D resource and view descriptions.
#pragma once

#include <cstdint>

#include <d3d11.h>

#include "GPUUtil.h"
#include "ppfxMemoryAllocator.h"

namespace PPFX {

class IGPUDevice;

class IGPUBaseInterface {
 public:
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
  virtual ~IGPUBaseInterface() = default;
};

// Reference count 1 at construction. The last Release destroys the object and gives its block back
// to the allocator that was installed when that Release was entered.
class IGPUInterface : public IGPUBaseInterface {
 public:
  int32_t AddRef() override;
  int32_t Release() override;
  int32_t GetRefCount() const { return m_iRefCount; }

 protected:
  IGPUInterface() = default;
  IGPUInterface(const IGPUInterface&) = delete;
  IGPUInterface& operator=(const IGPUInterface&) = delete;
  ~IGPUInterface() override = default;

  int32_t m_iRefCount = 1;
};

enum GPURESOURCETYPE : int32_t {
  GPURESOURCETYPE_BASE = 0,
  GPURESOURCETYPE_PIXELCONTAINER = 1,
  GPURESOURCETYPE_TEXTUREBASE = 2,
  GPURESOURCETYPE_TEXTURE = 3,
  GPURESOURCETYPE_CUBETEXTURE = 4,
  GPURESOURCETYPE_VOLUMETEXTURE = 5,
  GPURESOURCETYPE_SURFACE = 6,
  GPURESOURCETYPE_BUFFER = 7,
  GPURESOURCETYPE_VERTEXBUFFER = 8,
  GPURESOURCETYPE_INDEXBUFFER = 9,
  GPURESOURCETYPE_EFFECT = 10,
};

// How an object came by its Direct3D objects.
enum GPURESOURCEORIGIN : int32_t {
  GPURESOURCEORIGIN_NONE = -1,
  GPURESOURCEORIGIN_TEXTURE_FROM_VIEW = 0,
  GPURESOURCEORIGIN_SURFACE_FROM_VIEW = 1,
  GPURESOURCEORIGIN_SURFACE_FROM_RESOURCE = 2,
  GPURESOURCEORIGIN_BACKBUFFER = 3,
  GPURESOURCEORIGIN_TEXTURE_LEVEL = 5,
  GPURESOURCEORIGIN_VERTEXBUFFER = 6,
  GPURESOURCEORIGIN_INDEXBUFFER = 7,
};

enum GPUVIEWKIND : uint32_t {
  GPUVIEWKIND_NONE = 0,
  GPUVIEWKIND_RENDERTARGET = 1,
  GPUVIEWKIND_DEPTHSTENCIL = 2,
  GPUVIEWKIND_SHADERRESOURCE = 3,
};

// One dimension list for all three view kinds.
enum GPUVIEWDIMENSION : uint32_t {
  GPUVIEWDIMENSION_NONE = 0,
  GPUVIEWDIMENSION_BUFFER = 1,
  GPUVIEWDIMENSION_TEXTURE1D = 2,
  GPUVIEWDIMENSION_TEXTURE1DARRAY = 3,
  GPUVIEWDIMENSION_TEXTURE2D = 4,
  GPUVIEWDIMENSION_TEXTURE2DARRAY = 5,
  GPUVIEWDIMENSION_TEXTURE2DMS = 6,
  GPUVIEWDIMENSION_TEXTURE2DMSARRAY = 7,
  GPUVIEWDIMENSION_TEXTURE3D = 8,
  GPUVIEWDIMENSION_TEXTURECUBE = 9,
};

// A render-target, depth-stencil or shader-resource view as the kit reads it back.
struct GPUViewDesc {
  uint32_t ViewKind;
  uint32_t Format;
  uint32_t Dimension;
  uint32_t SRVDimension;
  uint32_t DSVDimension;
  uint32_t RTVDimension;
  uint32_t FirstElement;
  uint32_t ElementCount;
  uint32_t FirstArraySlice;  // first W slice of a 3D view
  uint32_t ArraySize;        // W size of a 3D view
  uint32_t MipSlice;         // most detailed mip of a shader-resource view
  uint32_t MipLevels;
};

// A Direct3D resource with one view of it.
struct GPUResourceDesc {
  uint32_t Format;
  uint32_t Width;  // byte size of a buffer
  uint32_t Height;
  uint32_t ArraySize;  // depth of a 3D texture
  uint32_t MipLevels;
  uint32_t Usage;
  uint32_t BindFlags;
  uint32_t CPUAccessFlags;
  uint32_t MiscFlags;
  uint32_t SampleCount;
  uint32_t SampleQuality;
  uint32_t Dimension;  // D3D11_RESOURCE_DIMENSION
  GPUViewDesc View;
  // The sizes at the view's mip slice.
  uint32_t LevelWidth;
  uint32_t LevelHeight;
  uint32_t LevelDepth;
};

// Every builder starts from a cleared record: zeros, height 1 and array size 1.
void ResetResourceDesc(GPUResourceDesc* desc);
HRESULT DescribeResource(GPUResourceDesc* desc, ID3D11Resource* resource);
HRESULT DescribeRenderTargetView(GPUResourceDesc* desc, ID3D11RenderTargetView* view);
HRESULT DescribeDepthStencilView(GPUResourceDesc* desc, ID3D11DepthStencilView* view);
// The offsets shift the view's mip slice and first array slice before the level sizes are taken.
HRESULT DescribeShaderResourceView(GPUResourceDesc* desc, ID3D11ShaderResourceView* view, uint32_t mipOffset,
                                   uint32_t arrayOffset);
// A render-target or depth-stencil view, told apart by the bind flags of its resource.
HRESULT DescribeTargetView(GPUResourceDesc* desc, ID3D11View* view);

// E_INVALIDARG for a dimension the kit has no common form for (unknown, cube arrays, extended
// buffers, a 3D depth view).
HRESULT ConvertViewDesc(GPUViewDesc* out, const D3D11_RENDER_TARGET_VIEW_DESC& desc);
HRESULT ConvertViewDesc(GPUViewDesc* out, const D3D11_DEPTH_STENCIL_VIEW_DESC& desc);
HRESULT ConvertViewDesc(GPUViewDesc* out, const D3D11_SHADER_RESOURCE_VIEW_DESC& desc);

// What CreateRenderTargetOrDepthStencilView* attempted. The view itself may still be null when
// Direct3D refused it.
enum GPUTARGETVIEWKIND : int32_t {
  GPUTARGETVIEWKIND_NONE = 0,
  GPUTARGETVIEWKIND_RENDERTARGET = 1,
  GPUTARGETVIEWKIND_DEPTHSTENCIL = 2,
};

int32_t CreateRenderTargetOrDepthStencilView(ID3D11View** view, ID3D11Device* device, ID3D11Resource* resource,
                                             DXGI_FORMAT format, uint32_t mipSlice, uint32_t firstSlice,
                                             uint32_t sliceCount);
int32_t CreateRenderTargetOrDepthStencilViewFromShaderResource(ID3D11View** view, ID3D11Device* device,
                                                               ID3D11ShaderResourceView* shaderResource,
                                                               DXGI_FORMAT format, uint32_t mipOffset,
                                                               uint32_t sliceOffset, uint32_t sliceCount);

// Resource usage bits of the kit, beside GPUUSAGE_RENDERTARGET and GPUUSAGE_DEPTHSTENCIL.
constexpr uint32_t GPUUSAGE_DYNAMIC = 0x200;
constexpr uint32_t GPUUSAGE_IMMUTABLE = 0x800;

// The target usage bits of a resource the kit did not make, read from its Direct3D bind flags.
constexpr uint32_t GetUsageFromBindFlags(uint32_t bindFlags) {
  return ((bindFlags & D3D11_BIND_RENDER_TARGET) != 0 ? GPUUSAGE_RENDERTARGET : 0u) |
         ((bindFlags & D3D11_BIND_DEPTH_STENCIL) != 0 ? GPUUSAGE_DEPTHSTENCIL : 0u);
}

class IGPUResource : public IGPUInterface {
 public:
  explicit IGPUResource(IGPUDevice* device);

  virtual uint32_t GetResourceHint();

  // A null out does nothing; E_UNEXPECTED without a device; else the device with a reference.
  HRESULT GetDevice(IGPUDevice** device) const;
  IGPUDevice* GetDevicePointer() const { return m_pGPUDevice; }
  uint32_t GetSubresourceIndex() const;

  GPURESOURCETYPE GetResourceType() const { return m_eResourceType; }
  GPURESOURCEORIGIN GetOrigin() const { return m_eOrigin; }
  uint32_t GetUsage() const { return m_uiUsage; }
  uint32_t GetFlags() const { return m_uiFlags; }
  bool IsMemoryCounted() const { return m_bMemoryCounted; }
  bool IsValid() const { return m_bValid; }
  ID3D11Resource* GetD3DResource() const { return m_pD3DResource; }
  const GPUResourceDesc& GetDesc() const { return m_Desc; }

 protected:
  ~IGPUResource() override;
  // Keeps a counted reference; null releases the held one.
  void SetD3DResource(ID3D11Resource* resource);
  // Keeps a counted reference to the resource behind the view.
  void SetD3DResourceOfView(ID3D11View* view);

  GPURESOURCETYPE m_eResourceType = GPURESOURCETYPE_BASE;
  GPURESOURCEORIGIN m_eOrigin = GPURESOURCEORIGIN_NONE;
  IGPUDevice* m_pGPUDevice;  // not counted: the device outlives its objects
  bool m_bMemoryCounted = false;
  uint32_t m_uiUsage = 0;
  uint32_t m_uiFlags = 0;
  ID3D11Resource* m_pD3DResource = nullptr;
  GPUResourceDesc m_Desc;
  bool m_bValid = true;
};

// What a surface or texture level looks like to the kit.
struct GPUPixelDesc {
  DXGI_FORMAT Format;
  int32_t Kind;  // -1 until described, then 6
  uint32_t Width;
  uint32_t Height;
  GPUMULTISAMPLE_TYPE MultisampleType;
  int32_t MultisampleQuality;
};

class IGPUPixelContainer : public IGPUResource {
 public:
  explicit IGPUPixelContainer(IGPUDevice* device);

  // E_INVALIDARG for null data, E_NOTIMPL for multisampled pixels, E_INVALIDARG for a view-backed
  // surface asked to read or write and for anything but default Direct3D usage.
  virtual HRESULT ValidateLock(const void* data, int32_t readFlag, int32_t writeFlag);
  virtual HRESULT GetPixelDesc(GPUPixelDesc* desc);

  const GPUPixelDesc& GetPixels() const { return m_PixelDesc; }
  uint32_t GetFormatCaps() const { return m_uiFormatCaps; }
  uint32_t GetD3DFormatSupport() const { return m_uiD3DFormatSupport; }

 protected:
  ~IGPUPixelContainer() override = default;
  void DescribePixels(const GPUResourceDesc& desc);
  HRESULT UpdateFormatCaps();

  GPUPixelDesc m_PixelDesc;
  uint32_t m_uiFormatCaps = 0;
  uint32_t m_uiD3DFormatSupport = 0;
};

// Drops a counted reference, a Direct3D object's or a kit object's, and clears the pointer.
template <class T>
void ReleaseRef(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Replaces a counted reference, a Direct3D object's or a kit object's.
template <class T>
void ReplaceRef(T*& slot, T* object) {
  if (slot == object) return;
  if (object != nullptr) object->AddRef();
  ReleaseRef(slot);
  slot = object;
}

}  // namespace PPFX
