// Shader-resource, render-target and depth-stencil views: a resource seen through a format and a
// range of its subresources.
#pragma once

#include "Object.h"
#include "Resource.h"
#include "SwProgram.h"

namespace d3d11sw {

class ViewCore : public virtual RefCounted {
 public:
  ViewCore() : RefCounted(nullptr, false) {}

  ResourceCore* Resource() const { return m_resource.Get(); }
  const FormatInfo& Format() const { return GetFormatInfo(format); }

  // Both views reach a common subresource in a common plane (the hazard test). A depth view
  // takes part only with the planes it writes, a shader view with the planes it reads, so a
  // read-only depth plane may be sampled while it is bound for testing.
  bool Overlaps(const ViewCore& other) const;

  // The subresources the view covers: mips [firstMip, firstMip + mipCount) of the array slices
  // [firstSlice, firstSlice + sliceCount); for a 3D render-target view the slices are W slices
  // of its one mip. Buffer views cover elements instead.
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  UINT firstMip = 0;
  UINT mipCount = 1;
  UINT firstSlice = 0;
  UINT sliceCount = 1;
  UINT firstElement = 0;
  UINT elementCount = 0;
  UINT elementBytes = 0;  // buffer views whose format gives no size (structured and raw views)
  UINT depthFlags = 0;
  bool wSlices = false;
  UINT planes = kAllPlanes;  // bit 0 depth (or colour), bit 1 stencil

  static constexpr UINT kAllPlanes = 3;

 protected:
  InternalRef<ResourceCore> m_resource;
};

template <class Interface, class Desc>
class ViewObject : public DeviceChild<Interface>, public ViewCore {
 public:
  ViewObject() : RefCounted(nullptr, false) {}
  void STDMETHODCALLTYPE GetResource(ID3D11Resource** ppResource) override {
    if (ppResource == nullptr) return;
    ResourceCore* resource = Resource();
    resource->AsResource()->AddRef();
    *ppResource = resource->AsResource();
  }
  void STDMETHODCALLTYPE GetDesc(Desc* pDesc) override {
    if (pDesc) *pDesc = m_desc;
  }

 protected:
  Desc m_desc{};
};

class ShaderResourceView final : public ViewObject<ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC> {
 public:
  static HRESULT Create(Device* device, ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                        ID3D11ShaderResourceView** ppView);
  // The records of a buffer view (structures or typed elements); empty for texture views.
  swprog::BufferView Records() const;

 private:
  ShaderResourceView(Device* device, ResourceCore* resource);
  static HRESULT CreateStructured(Device* device, ResourceCore* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                  ID3D11ShaderResourceView** ppView);
};

class RenderTargetView final : public ViewObject<ID3D11RenderTargetView, D3D11_RENDER_TARGET_VIEW_DESC> {
 public:
  static HRESULT Create(Device* device, ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                        ID3D11RenderTargetView** ppView);

 private:
  RenderTargetView(Device* device, ResourceCore* resource);
};

class DepthStencilView final : public ViewObject<ID3D11DepthStencilView, D3D11_DEPTH_STENCIL_VIEW_DESC> {
 public:
  static HRESULT Create(Device* device, ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                        ID3D11DepthStencilView** ppView);

 private:
  DepthStencilView(Device* device, ResourceCore* resource);
};

// A buffer seen for unordered access. Append and counter views carry the hidden counter that
// compute binding sets and CopyStructureCount reads.
class UnorderedAccessView final : public ViewObject<ID3D11UnorderedAccessView, D3D11_UNORDERED_ACCESS_VIEW_DESC> {
 public:
  static HRESULT Create(Device* device, ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                        ID3D11UnorderedAccessView** ppView);
  bool HasCounter() const {
    return (m_desc.Buffer.Flags & (D3D11_BUFFER_UAV_FLAG_APPEND | D3D11_BUFFER_UAV_FLAG_COUNTER)) != 0;
  }
  UINT counter = 0;

 private:
  UnorderedAccessView(Device* device, ResourceCore* resource);
};

// The device's own view behind an interface pointer; null for null and for foreign objects.
ShaderResourceView* ToView(ID3D11ShaderResourceView* view, const Device* device);
RenderTargetView* ToView(ID3D11RenderTargetView* view, const Device* device);
DepthStencilView* ToView(ID3D11DepthStencilView* view, const Device* device);
UnorderedAccessView* ToView(ID3D11UnorderedAccessView* view, const Device* device);

}  // namespace d3d11sw
