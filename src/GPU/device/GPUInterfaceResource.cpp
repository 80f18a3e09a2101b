/*
 * Counts references on kit objects, reads Direct3D resources and views back into one common
 * description, and creates target views from a resource or a shader view. Reading back runs in two
 * steps: the resource part is filled first, which clears the whole record, then the view's own
 * description is converted through a layout table and the level sizes follow from its mip slice.
 * View creation starts from that description, picks render target or depth stencil by the
 * resource's bind flags, and sends both through one dimension mapping. The resource and pixel
 * container classes keep such a description beside a counted Direct3D resource and derive
 * subresource index, pixel format and lock checks from it.
 */
#include "GPUInterfaceResource.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "GPUInterfaceDevice.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUInterfaceResource.cpp"

namespace PPFX {

// The count is a plain integer, not an interlocked one, so callers must not add or release
// references to one object from several threads at once.
int32_t IGPUInterface::AddRef() { return ++m_iRefCount; }

int32_t IGPUInterface::Release() {
  // The allocator is taken before the destructor runs: a destructor may release the last kit
  // object and let the host install another allocator before this block goes back.
  CPfxMemoryAllocator* allocator = s_pMemoryAllocator;
  const int32_t count = --m_iRefCount;
  if (count != 0) return count;
  // The cast yields the start of the most derived object, which can differ from this under
  // multiple inheritance. It has to happen before the destructor, because afterwards the object
  // has no dynamic type left to ask.
  void* block = dynamic_cast<void*>(this);
  // The destructor is virtual, so this explicit call runs the derived destructors too. It does not
  // free memory; the block goes back through the allocator on the next line.
  this->~IGPUInterface();
  allocator->Free(block);
  return 0;
}

namespace {

using ViewField = uint32_t GPUViewDesc::*;

// How one Direct3D view dimension maps onto the common description: the common dimension and the
// fields that the words of the Direct3D description's union fill, in union order.
struct ViewLayout {
  uint32_t dimension;
  // Entries not listed in a table row are null member pointers, and the first null ends the copy.
  // A row must therefore list its fields without gaps, in the order of the union's words.
  ViewField fields[4];
};

// Short names for the member pointers, so that a table row reads like the union it describes.
constexpr ViewField kMip = &GPUViewDesc::MipSlice;
constexpr ViewField kLevels = &GPUViewDesc::MipLevels;
constexpr ViewField kFirst = &GPUViewDesc::FirstArraySlice;
constexpr ViewField kSize = &GPUViewDesc::ArraySize;
constexpr ViewField kFirstElement = &GPUViewDesc::FirstElement;
constexpr ViewField kElementCount = &GPUViewDesc::ElementCount;

// Indexed by D3D11_RTV_DIMENSION.
constexpr ViewLayout kRenderTargetLayouts[] = {
    {GPUVIEWDIMENSION_NONE, {}},
    {GPUVIEWDIMENSION_BUFFER, {kFirstElement, kElementCount}},
    {GPUVIEWDIMENSION_TEXTURE1D, {kMip}},
    {GPUVIEWDIMENSION_TEXTURE1DARRAY, {kMip, kFirst, kSize}},
    {GPUVIEWDIMENSION_TEXTURE2D, {kMip}},
    {GPUVIEWDIMENSION_TEXTURE2DARRAY, {kMip, kFirst, kSize}},
    {GPUVIEWDIMENSION_TEXTURE2DMS, {}},
    {GPUVIEWDIMENSION_TEXTURE2DMSARRAY, {kFirst, kSize}},
    {GPUVIEWDIMENSION_TEXTURE3D, {kMip, kFirst, kSize}},
};

// Indexed by D3D11_DSV_DIMENSION: depth views have no buffer and no 3D form.
constexpr ViewLayout kDepthStencilLayouts[] = {
    {GPUVIEWDIMENSION_NONE, {}},
    {GPUVIEWDIMENSION_TEXTURE1D, {kMip}},
    {GPUVIEWDIMENSION_TEXTURE1DARRAY, {kMip, kFirst, kSize}},
    {GPUVIEWDIMENSION_TEXTURE2D, {kMip}},
    {GPUVIEWDIMENSION_TEXTURE2DARRAY, {kMip, kFirst, kSize}},
    {GPUVIEWDIMENSION_TEXTURE2DMS, {}},
    {GPUVIEWDIMENSION_TEXTURE2DMSARRAY, {kFirst, kSize}},
};

// Indexed by D3D11_SRV_DIMENSION; cube arrays and extended buffers have no common form.
constexpr ViewLayout kShaderResourceLayouts[] = {
    {GPUVIEWDIMENSION_NONE, {}},
    {GPUVIEWDIMENSION_BUFFER, {kFirstElement, kElementCount}},
    {GPUVIEWDIMENSION_TEXTURE1D, {kMip, kLevels}},
    {GPUVIEWDIMENSION_TEXTURE1DARRAY, {kMip, kLevels, kFirst, kSize}},
    {GPUVIEWDIMENSION_TEXTURE2D, {kMip, kLevels}},
    {GPUVIEWDIMENSION_TEXTURE2DARRAY, {kMip, kLevels, kFirst, kSize}},
    {GPUVIEWDIMENSION_TEXTURE2DMS, {}},
    {GPUVIEWDIMENSION_TEXTURE2DMSARRAY, {kFirst, kSize}},
    {GPUVIEWDIMENSION_TEXTURE3D, {kMip, kLevels}},
    {GPUVIEWDIMENSION_TEXTURECUBE, {kMip, kLevels}},
    {GPUVIEWDIMENSION_NONE, {}},
    {GPUVIEWDIMENSION_NONE, {}},
};

// The union of every Direct3D view description follows its dimension field (and the depth view's
// flags); its words are read in order.
template <class D3DDesc, size_t N>
HRESULT ConvertWithLayout(GPUViewDesc* out, const D3DDesc& desc, uint32_t d3dDimension, size_t unionOffset,
                          GPUVIEWKIND kind, uint32_t GPUViewDesc::*dimensionField, uint32_t defaultMipLevels,
                          const ViewLayout (&layouts)[N]) {
  if (out == nullptr) return E_INVALIDARG;
  *out = GPUViewDesc{};
  // These defaults stand for layouts whose union does not carry the field: a plain 2D view has no
  // array size, so it reads as one slice.
  out->ArraySize = 1;
  out->MipLevels = defaultMipLevels;
  out->ViewKind = kind;
  out->Format = static_cast<uint32_t>(desc.Format);
  // The untranslated Direct3D dimension goes into the field of its own view kind, even when the
  // conversion is refused below. View creation from a shader view later switches on this raw
  // value, not on the common one.
  out->*dimensionField = d3dDimension;
  // The range test must come first, since the dimension indexes the table. Rows marked NONE cover
  // values that are in range but have no common form. On this failure the kind, format and raw
  // dimension are already written.
  if (d3dDimension >= N || layouts[d3dDimension].dimension == GPUVIEWDIMENSION_NONE) return E_INVALIDARG;
  const ViewLayout& layout = layouts[d3dDimension];
  uint32_t words[4] = {};
  // The copy is bounded by what is left of the description after the union's offset. The shader
  // view union has four words, while the render-target and depth unions have three, so without the
  // bound the read would run past their end; the fourth word then stays zero.
  std::memcpy(words, reinterpret_cast<const uint8_t*>(&desc) + unionOffset,
              std::min(sizeof(words), sizeof(D3DDesc) - unionOffset));
  out->Dimension = layout.dimension;
  // For a 2D array shader view with the words 2, 3, 6, 1 this sets MipSlice 2, MipLevels 3,
  // FirstArraySlice 6 and ArraySize 1. A multisampled 2D view has an empty row, so nothing is
  // copied and the defaults remain.
  for (size_t i = 0; i < 4 && layout.fields[i] != nullptr; ++i) out->*layout.fields[i] = words[i];
  return S_OK;
}

// Combines the full size from the resource part with the mip slice from the view part, so both
// must be in place, offsets included, before this runs.
void SetLevelSizes(GPUResourceDesc* desc) {
  const auto level = static_cast<int32_t>(desc->View.MipSlice);
  desc->LevelWidth = GetMipLevelSize(desc->Width, level);
  desc->LevelHeight = GetMipLevelSize(desc->Height, level);
  desc->LevelDepth = GetMipLevelSize(desc->ArraySize, level);
}

// Describes the resource behind a view; the view's extra reference is dropped at once, since the
// view itself keeps the resource alive.
HRESULT DescribeViewResource(GPUResourceDesc* desc, ID3D11View* view) {
  // Both pointers are checked here because the view is dereferenced before DescribeResource gets
  // to make its own checks.
  if (desc == nullptr || view == nullptr) return E_INVALIDARG;
  ID3D11Resource* resource = nullptr;
  view->GetResource(&resource);
  const HRESULT hr = DescribeResource(desc, resource);
  ReleaseRef(resource);
  return hr;
}

// Fills the view part of a description whose resource part is already read. The offsets shift the
// view's mip slice and first array slice before the level sizes are taken.
template <class View, class D3DDesc>
HRESULT DescribeViewPart(GPUResourceDesc* desc, View* view, uint32_t mipOffset, uint32_t arrayOffset) {
  D3DDesc viewDesc{};
  view->GetDesc(&viewDesc);
  // Overload resolution on the description type picks the matching conversion. When it fails, the
  // offsets are not applied and the level sizes stay those of the whole resource.
  const HRESULT hr = ConvertViewDesc(&desc->View, viewDesc);
  if (FAILED(hr)) return hr;
  // The offsets are relative to the view: a view that starts at mip 1, read with an offset of 2,
  // is described at mip 3, and its level sizes are taken there.
  desc->View.MipSlice += mipOffset;
  desc->View.FirstArraySlice += arrayOffset;
  SetLevelSizes(desc);
  return S_OK;
}

// For views whose interface type is known at compile time. The resource part has to be read first,
// because DescribeResource clears the whole record and would wipe a view part filled earlier.
template <class View, class D3DDesc>
HRESULT DescribeTypedView(GPUResourceDesc* desc, View* view, uint32_t mipOffset = 0, uint32_t arrayOffset = 0) {
  const HRESULT hr = DescribeViewResource(desc, view);
  if (FAILED(hr)) return hr;
  return DescribeViewPart<View, D3DDesc>(desc, view, mipOffset, arrayOffset);
}

// The resource part is read already. Asking the view itself for the expected kind keeps a view of
// another kind handed in by mistake from being read as this one.
template <class View, class D3DDesc>
HRESULT DescribeQueriedView(GPUResourceDesc* desc, ID3D11View* view, const IID& iid) {
  View* typed = nullptr;
  const HRESULT hr = view->QueryInterface(iid, reinterpret_cast<void**>(&typed));
  // Whatever the reason for the failed query, the caller sees E_INVALIDARG, the same code as for a
  // null view.
  if (FAILED(hr) || typed == nullptr) return E_INVALIDARG;
  const HRESULT described = DescribeViewPart<View, D3DDesc>(desc, typed, 0, 0);
  // QueryInterface added a reference of its own. It is dropped on success and on failure of the
  // description alike, so the caller's count on the view is unchanged.
  typed->Release();
  return described;
}

// DescribeResource fills the sample count for 2D textures and leaves it 0 for the other kinds, so
// both 0 and 1 mean not multisampled.
bool IsMultisampledResource(const GPUResourceDesc& desc) { return desc.SampleCount > 1; }

// The depth view format of a resource when the caller gives none.
DXGI_FORMAT ChooseDepthViewFormat(DXGI_FORMAT requested, const GPUResourceDesc& desc) {
  // An explicit request wins. Otherwise a typeless resource needs a concrete depth format, because
  // a view cannot be typeless; when the lookup has no answer, the resource's own format is used.
  if (requested != DXGI_FORMAT_UNKNOWN) return requested;
  const auto resourceFormat = static_cast<DXGI_FORMAT>(desc.Format);
  const DXGI_FORMAT depth = GetDepthFormatFromTypelessFormat(resourceFormat);
  return depth != DXGI_FORMAT_UNKNOWN ? depth : resourceFormat;
}

// The render-target and depth-stencil descriptions name the same layouts with their own
// enumerators; the traits let one dimension mapping fill either kind.
template <typename ViewDesc>
struct TargetViewTraits;

template <>
struct TargetViewTraits<D3D11_RENDER_TARGET_VIEW_DESC> {
  using View = ID3D11RenderTargetView;
  static constexpr D3D11_RTV_DIMENSION kTexture1D = D3D11_RTV_DIMENSION_TEXTURE1D;
  static constexpr D3D11_RTV_DIMENSION kTexture1DArray = D3D11_RTV_DIMENSION_TEXTURE1DARRAY;
  static constexpr D3D11_RTV_DIMENSION kTexture2D = D3D11_RTV_DIMENSION_TEXTURE2D;
  static constexpr D3D11_RTV_DIMENSION kTexture2DArray = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
  static constexpr D3D11_RTV_DIMENSION kTexture2DMS = D3D11_RTV_DIMENSION_TEXTURE2DMS;
  static constexpr D3D11_RTV_DIMENSION kTexture2DMSArray = D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY;
  static constexpr D3D11_RTV_DIMENSION kTexture3D = D3D11_RTV_DIMENSION_TEXTURE3D;
  static constexpr bool kHasVolume = true;
  // A face of a cube is a slice of a 2D array, so a cube source can be drawn into face by face.
  static constexpr bool kCubeAsArray = true;
  // Gives the two differently named device calls one name and signature, so that CreateTargetView
  // can be written once for both kinds.
  static HRESULT Create(ID3D11Device* device, ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                        View** created) {
    return device->CreateRenderTargetView(resource, desc, created);
  }
};

template <>
struct TargetViewTraits<D3D11_DEPTH_STENCIL_VIEW_DESC> {
  using View = ID3D11DepthStencilView;
  static constexpr D3D11_DSV_DIMENSION kTexture1D = D3D11_DSV_DIMENSION_TEXTURE1D;
  static constexpr D3D11_DSV_DIMENSION kTexture1DArray = D3D11_DSV_DIMENSION_TEXTURE1DARRAY;
  static constexpr D3D11_DSV_DIMENSION kTexture2D = D3D11_DSV_DIMENSION_TEXTURE2D;
  static constexpr D3D11_DSV_DIMENSION kTexture2DArray = D3D11_DSV_DIMENSION_TEXTURE2DARRAY;
  static constexpr D3D11_DSV_DIMENSION kTexture2DMS = D3D11_DSV_DIMENSION_TEXTURE2DMS;
  static constexpr D3D11_DSV_DIMENSION kTexture2DMSArray = D3D11_DSV_DIMENSION_TEXTURE2DMSARRAY;
  // Depth views have no volume layout.
  static constexpr bool kHasVolume = false;
  // Depth views of cube sources are not offered: the caller gets the kind back with no view.
  static constexpr bool kCubeAsArray = false;
  static HRESULT Create(ID3D11Device* device, ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                        View** created) {
    return device->CreateDepthStencilView(resource, desc, created);
  }
};

// Names a whole resource's layout the way a shader view would, so that views made from a
// resource and views made from a shader view go through one mapping.
D3D11_SRV_DIMENSION ShaderViewDimensionOf(uint32_t dimension, bool array, bool multisampled) {
  switch (dimension) {
    case D3D11_RESOURCE_DIMENSION_TEXTURE1D:
      return array ? D3D11_SRV_DIMENSION_TEXTURE1DARRAY : D3D11_SRV_DIMENSION_TEXTURE1D;
    // A cube texture is a 2D texture with six slices, so when described as a resource it comes out
    // as a 2D array. The cube dimension reaches the mapping below only from a shader view.
    case D3D11_RESOURCE_DIMENSION_TEXTURE2D:
      if (multisampled) return array ? D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY : D3D11_SRV_DIMENSION_TEXTURE2DMS;
      return array ? D3D11_SRV_DIMENSION_TEXTURE2DARRAY : D3D11_SRV_DIMENSION_TEXTURE2D;
    case D3D11_RESOURCE_DIMENSION_TEXTURE3D:
      // The array flag is ignored here: a volume keeps its depth in ArraySize, so the flag is set
      // for any depth other than 1.
      return D3D11_SRV_DIMENSION_TEXTURE3D;
    default:
      // Buffers end up here too. FillTargetViewDimension has no case for the unknown dimension, so
      // no view is made for them.
      return D3D11_SRV_DIMENSION_UNKNOWN;
  }
}

// False when the view kind has no layout for the dimension; the description is then left unused.
template <typename ViewDesc>
bool FillTargetViewDimension(ViewDesc& view, D3D11_SRV_DIMENSION dimension, uint32_t mip, uint32_t first,
                             uint32_t count) {
  using Traits = TargetViewTraits<ViewDesc>;
  switch (dimension) {
    case D3D11_SRV_DIMENSION_TEXTURE1D:
      view.ViewDimension = Traits::kTexture1D;
      view.Texture1D = {mip};
      return true;
    case D3D11_SRV_DIMENSION_TEXTURE1DARRAY:
      view.ViewDimension = Traits::kTexture1DArray;
      view.Texture1DArray = {mip, first, count};
      return true;
    case D3D11_SRV_DIMENSION_TEXTURE2D:
      view.ViewDimension = Traits::kTexture2D;
      view.Texture2D = {mip};
      return true;
    case D3D11_SRV_DIMENSION_TEXTURECUBE:
      // The cube case shares the array code below, with first and count selecting faces. For depth
      // views it stops here, before the description is touched.
      if (!Traits::kCubeAsArray) return false;
      [[fallthrough]];
    case D3D11_SRV_DIMENSION_TEXTURE2DARRAY:
      view.ViewDimension = Traits::kTexture2DArray;
      view.Texture2DArray = {mip, first, count};
      return true;
    case D3D11_SRV_DIMENSION_TEXTURE2DMS:
      // A multisampled 2D view has neither a mip nor a slice to choose, so mip, first and count
      // are dropped. The array form below drops the mip alone.
      view.ViewDimension = Traits::kTexture2DMS;
      return true;
    case D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY:
      view.ViewDimension = Traits::kTexture2DMSArray;
      view.Texture2DMSArray = {first, count};
      return true;
    case D3D11_SRV_DIMENSION_TEXTURE3D:
      // This must be a compile-time branch: the depth traits have no kTexture3D and the depth
      // description has no Texture3D member, so an ordinary if would not compile for depth views.
      if constexpr (Traits::kHasVolume) {
        view.ViewDimension = Traits::kTexture3D;
        // For a volume, first and count are depth slices, not array slices.
        view.Texture3D = {mip, first, count};
        return true;
      } else {
        return false;
      }
    default:
      return false;
  }
}

// Leaves *view untouched when the layout is unsupported or the device refuses the view.
template <typename ViewDesc>
void CreateTargetView(ID3D11View** view, ID3D11Device* device, ID3D11Resource* resource, ViewDesc desc,
                      D3D11_SRV_DIMENSION dimension, uint32_t mip, uint32_t first, uint32_t count) {
  using Traits = TargetViewTraits<ViewDesc>;
  // The description arrives by value with its format already set by the caller; the dimension and
  // the union are filled in here.
  if (!FillTargetViewDimension(desc, dimension, mip, first, count)) return;
  typename Traits::View* created = nullptr;
  // The creation reference passes to the caller, who must release the view. Going through a local
  // pointer keeps a failed creation from writing to *view.
  if (SUCCEEDED(Traits::Create(device, resource, &desc, &created))) *view = created;
}

// Buffers and every kind of texture describe usage and binding alike.
template <typename D3DDesc>
void CopyUsageFields(GPUResourceDesc* desc, const D3DDesc& d) {
  desc->Usage = d.Usage;
  desc->BindFlags = d.BindFlags;
  desc->CPUAccessFlags = d.CPUAccessFlags;
  desc->MiscFlags = d.MiscFlags;
}

// A volume's depth stands where the other textures keep their slice count, so the caller says
// which of the two it is.
template <typename D3DDesc>
void CopyTextureFields(GPUResourceDesc* desc, const D3DDesc& d, uint32_t arraySize) {
  // Height is not copied, because a 1D texture has none. The 2D and 3D callers set it afterwards,
  // and a 1D texture keeps the 1 from the reset.
  desc->Format = d.Format;
  desc->Width = d.Width;
  desc->ArraySize = arraySize;
  desc->MipLevels = d.MipLevels;
  CopyUsageFields(desc, d);
}

}  // namespace

// Clears the view part as well. A height and array size of 1 give buffers and 1D textures usable
// sizes without special cases. The pointer must not be null.
void ResetResourceDesc(GPUResourceDesc* desc) {
  *desc = GPUResourceDesc{};
  desc->Height = 1;
  desc->ArraySize = 1;
}

HRESULT DescribeResource(GPUResourceDesc* desc, ID3D11Resource* resource) {
  if (desc == nullptr) return E_INVALIDARG;
  // The reset comes before the resource check, so a null resource still leaves the caller a
  // cleared record instead of old values.
  ResetResourceDesc(desc);
  if (resource == nullptr) return E_INVALIDARG;
  D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
  resource->GetType(&dimension);
  desc->Dimension = dimension;
  switch (dimension) {
    case D3D11_RESOURCE_DIMENSION_BUFFER: {
      D3D11_BUFFER_DESC d{};
      // The casts in this switch rely on GetType, which has just named the concrete interface.
      static_cast<ID3D11Buffer*>(resource)->GetDesc(&d);
      // A buffer has no format and no mip levels, so those fields stay zero and Width carries the
      // byte size.
      desc->Width = d.ByteWidth;
      CopyUsageFields(desc, d);
      break;
    }
    case D3D11_RESOURCE_DIMENSION_TEXTURE1D: {
      D3D11_TEXTURE1D_DESC d{};
      static_cast<ID3D11Texture1D*>(resource)->GetDesc(&d);
      CopyTextureFields(desc, d, d.ArraySize);
      break;
    }
    case D3D11_RESOURCE_DIMENSION_TEXTURE2D: {
      D3D11_TEXTURE2D_DESC d{};
      static_cast<ID3D11Texture2D*>(resource)->GetDesc(&d);
      CopyTextureFields(desc, d, d.ArraySize);
      desc->Height = d.Height;
      desc->SampleCount = d.SampleDesc.Count;
      desc->SampleQuality = d.SampleDesc.Quality;
      break;
    }
    case D3D11_RESOURCE_DIMENSION_TEXTURE3D: {
      D3D11_TEXTURE3D_DESC d{};
      static_cast<ID3D11Texture3D*>(resource)->GetDesc(&d);
      // The depth goes in as the array size: a volume of 64 x 64 x 16 is described with ArraySize
      // 16.
      CopyTextureFields(desc, d, d.Depth);
      desc->Height = d.Height;
      break;
    }
    default:
      // The record has been reset and holds the dimension, but no sizes.
      return E_UNEXPECTED;
  }
  // Without a view the description stands for mip 0. DescribeViewPart overwrites these three when
  // a view is read as well.
  desc->LevelWidth = desc->Width;
  desc->LevelHeight = desc->Height;
  desc->LevelDepth = desc->ArraySize;
  return S_OK;
}

HRESULT ConvertViewDesc(GPUViewDesc* out, const D3D11_RENDER_TARGET_VIEW_DESC& desc) {
  // Buffer is a member of the union, and union members share one offset, so it marks where the
  // words start. Render-target views carry no level count, hence the default of 0.
  return ConvertWithLayout(out, desc, desc.ViewDimension, offsetof(D3D11_RENDER_TARGET_VIEW_DESC, Buffer),
                           GPUVIEWKIND_RENDERTARGET, &GPUViewDesc::RTVDimension, 0, kRenderTargetLayouts);
}

HRESULT ConvertViewDesc(GPUViewDesc* out, const D3D11_DEPTH_STENCIL_VIEW_DESC& desc) {
  // The depth description has no Buffer member, so Texture1D marks the start of the union. Using
  // the member's offset also skips the Flags field that stands before it.
  return ConvertWithLayout(out, desc, desc.ViewDimension, offsetof(D3D11_DEPTH_STENCIL_VIEW_DESC, Texture1D),
                           GPUVIEWKIND_DEPTHSTENCIL, &GPUViewDesc::DSVDimension, 0, kDepthStencilLayouts);
}

HRESULT ConvertViewDesc(GPUViewDesc* out, const D3D11_SHADER_RESOURCE_VIEW_DESC& desc) {
  // The default of 1 mip level applies to buffer and multisampled views, whose unions have no
  // level count; the other layouts overwrite it.
  return ConvertWithLayout(out, desc, desc.ViewDimension, offsetof(D3D11_SHADER_RESOURCE_VIEW_DESC, Buffer),
                           GPUVIEWKIND_SHADERRESOURCE, &GPUViewDesc::SRVDimension, 1, kShaderResourceLayouts);
}

HRESULT DescribeRenderTargetView(GPUResourceDesc* desc, ID3D11RenderTargetView* view) {
  return DescribeTypedView<ID3D11RenderTargetView, D3D11_RENDER_TARGET_VIEW_DESC>(desc, view);
}

HRESULT DescribeDepthStencilView(GPUResourceDesc* desc, ID3D11DepthStencilView* view) {
  return DescribeTypedView<ID3D11DepthStencilView, D3D11_DEPTH_STENCIL_VIEW_DESC>(desc, view);
}

HRESULT DescribeShaderResourceView(GPUResourceDesc* desc, ID3D11ShaderResourceView* view, uint32_t mipOffset,
                                   uint32_t arrayOffset) {
  return DescribeTypedView<ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC>(desc, view, mipOffset,
                                                                                      arrayOffset);
}

HRESULT DescribeTargetView(GPUResourceDesc* desc, ID3D11View* view) {
  // The view's static type does not tell its kind, so the resource is read first and its bind
  // flags choose the interface to ask for.
  const HRESULT hr = DescribeViewResource(desc, view);
  if (FAILED(hr)) return hr;
  // The resource's bind flags say which kind of view to expect.
  if ((desc->BindFlags & D3D11_BIND_RENDER_TARGET) != 0) {
    return DescribeQueriedView<ID3D11RenderTargetView, D3D11_RENDER_TARGET_VIEW_DESC>(desc, view,
                                                                                      IID_ID3D11RenderTargetView);
  }
  if ((desc->BindFlags & D3D11_BIND_DEPTH_STENCIL) != 0) {
    return DescribeQueriedView<ID3D11DepthStencilView, D3D11_DEPTH_STENCIL_VIEW_DESC>(desc, view,
                                                                                      IID_ID3D11DepthStencilView);
  }
  // The resource can be bound neither as render target nor as depth stencil. The resource part of
  // the description is filled all the same.
  return E_INVALIDARG;
}

int32_t CreateRenderTargetOrDepthStencilView(ID3D11View** view, ID3D11Device* device, ID3D11Resource* resource,
                                             DXGI_FORMAT format, uint32_t mipSlice, uint32_t firstSlice,
                                             uint32_t sliceCount) {
  // The result names the kind that was attempted, not success, so callers must test *view as well.
  // It is cleared up front, so it is null on every path that creates nothing.
  if (view == nullptr) return GPUTARGETVIEWKIND_NONE;
  *view = nullptr;
  GPUResourceDesc desc;
  if (device == nullptr || FAILED(DescribeResource(&desc, resource))) return GPUTARGETVIEWKIND_NONE;
  // With an array size of 1 the plain layout is chosen and firstSlice and sliceCount are ignored;
  // with 6 the array layout is chosen and they select the slices.
  const bool array = desc.ArraySize != 1;
  const bool multisampled = IsMultisampledResource(desc);
  const D3D11_SRV_DIMENSION dimension = ShaderViewDimensionOf(desc.Dimension, array, multisampled);

  if ((desc.BindFlags & D3D11_BIND_RENDER_TARGET) != 0) {
    D3D11_RENDER_TARGET_VIEW_DESC rtv{};
    // An unknown format is passed on as it is; Direct3D then gives the view the format of the
    // resource.
    rtv.Format = format;
    CreateTargetView(view, device, resource, rtv, dimension, mipSlice, firstSlice, sliceCount);
    return GPUTARGETVIEWKIND_RENDERTARGET;
  }

  if ((desc.BindFlags & D3D11_BIND_DEPTH_STENCIL) != 0) {
    D3D11_DEPTH_STENCIL_VIEW_DESC dsv{};
    // Unlike the render-target branch, an unknown format is resolved here, since depth resources
    // are often typeless and Direct3D could not derive a view format from them.
    dsv.Format = ChooseDepthViewFormat(format, desc);
    CreateTargetView(view, device, resource, dsv, dimension, mipSlice, firstSlice, sliceCount);
    return GPUTARGETVIEWKIND_DEPTHSTENCIL;
  }
  return GPUTARGETVIEWKIND_NONE;
}

int32_t CreateRenderTargetOrDepthStencilViewFromShaderResource(ID3D11View** view, ID3D11Device* device,
                                                               ID3D11ShaderResourceView* shaderResource,
                                                               DXGI_FORMAT format, uint32_t mipOffset,
                                                               uint32_t sliceOffset, uint32_t sliceCount) {
  if (view == nullptr) return GPUTARGETVIEWKIND_NONE;
  *view = nullptr;
  GPUResourceDesc desc;
  // Also rejects a null shader view, which is why it can be dereferenced further down without
  // another check.
  if (device == nullptr || FAILED(DescribeShaderResourceView(&desc, shaderResource, mipOffset, sliceOffset))) {
    return GPUTARGETVIEWKIND_NONE;
  }
  // Both values already include the offsets. A view starting at mip 2 and slice 3, with offsets 1
  // and 2, gives mip 3 and slice 5. A cube view has no first slice of its own, so there the slice
  // offset is the face number.
  const uint32_t mip = desc.View.MipSlice;
  const uint32_t first = desc.View.FirstArraySlice;
  const auto srvDimension = static_cast<D3D11_SRV_DIMENSION>(desc.View.SRVDimension);
  ID3D11Resource* resource = nullptr;
  shaderResource->GetResource(&resource);

  int32_t kind = GPUTARGETVIEWKIND_NONE;
  if ((desc.BindFlags & D3D11_BIND_RENDER_TARGET) != 0) {
    kind = GPUTARGETVIEWKIND_RENDERTARGET;
    D3D11_RENDER_TARGET_VIEW_DESC rtv{};
    rtv.Format = format;
    // A typeless resource gives Direct3D no format to fall back on, so the shader view's concrete
    // format is borrowed. For a typed resource the format stays unknown and the resource's own
    // applies.
    if (format == DXGI_FORMAT_UNKNOWN && IsFormatTypeless(static_cast<DXGI_FORMAT>(desc.Format))) {
      rtv.Format = static_cast<DXGI_FORMAT>(desc.View.Format);
    }
    CreateTargetView(view, device, resource, rtv, srvDimension, mip, first, sliceCount);
  } else if ((desc.BindFlags & D3D11_BIND_DEPTH_STENCIL) != 0) {
    kind = GPUTARGETVIEWKIND_DEPTHSTENCIL;
    D3D11_DEPTH_STENCIL_VIEW_DESC dsv{};
    // The format is derived from the resource and not from the shader view, because a shader view
    // reads depth through a colour format that a depth view cannot use.
    dsv.Format = ChooseDepthViewFormat(format, desc);
    CreateTargetView(view, device, resource, dsv, srvDimension, mip, first, sliceCount);
  }
  // Drops the reference taken by GetResource. A view that was created holds its own reference to
  // the resource.
  ReleaseRef(resource);
  return kind;
}

// The description has no initializer in the class, so it must be reset here before anything reads
// it. The device is stored without adding a reference.
IGPUResource::IGPUResource(IGPUDevice* device) : m_pGPUDevice(device) { ResetResourceDesc(&m_Desc); }

IGPUResource::~IGPUResource() { ReleaseRef(m_pD3DResource); }

// ReplaceRef takes the new reference before it drops the old one, and does nothing when the
// pointer is already held.
void IGPUResource::SetD3DResource(ID3D11Resource* resource) { ReplaceRef(m_pD3DResource, resource); }

// GetResource hands out one reference and SetD3DResource takes another; dropping the first leaves
// exactly one for this object. The view must not be null.
void IGPUResource::SetD3DResourceOfView(ID3D11View* view) {
  ID3D11Resource* resource = nullptr;
  view->GetResource(&resource);
  SetD3DResource(resource);
  ReleaseRef(resource);
}

// Packs type, usage and flags into one bit mask. A 2D texture with render-target usage gives 0x4 |
// 0x10 = 0x14; volume textures and surfaces do not get the 0x4 bit.
uint32_t IGPUResource::GetResourceHint() {
  uint32_t hint = 0;
  if (m_eResourceType == GPURESOURCETYPE_TEXTURE || m_eResourceType == GPURESOURCETYPE_CUBETEXTURE) hint |= 0x4;
  if ((m_uiUsage & GPUUSAGE_RENDERTARGET) != 0) hint |= 0x10;
  if ((m_uiUsage & GPUUSAGE_DEPTHSTENCIL) != 0) hint |= 0x20;
  if ((m_uiFlags & 0x100) != 0) hint |= 0x40;
  if ((m_uiFlags & 0x10000000) != 0) hint |= 0x80;
  return hint;
}

HRESULT IGPUResource::GetDevice(IGPUDevice** device) const {
  if (device == nullptr) return S_OK;
  *device = m_pGPUDevice;
  // The out pointer has been set to null by now, so a caller that overlooks the error does not
  // keep an old pointer. On success the caller owns a reference and must release it.
  if (m_pGPUDevice == nullptr) return E_UNEXPECTED;
  m_pGPUDevice->AddRef();
  return S_OK;
}

uint32_t IGPUResource::GetSubresourceIndex() const {
  // Direct3D numbers the subresources of an array slice by slice, with the mips of a slice
  // together. With 5 mip levels, slice 2 and mip 3 give 2 * 5 + 3 = 13. The factor is the level
  // count of the resource, not of the view.
  return m_Desc.View.FirstArraySlice * m_Desc.MipLevels + m_Desc.View.MipSlice;
}

IGPUPixelContainer::IGPUPixelContainer(IGPUDevice* device) : IGPUResource(device) {
  m_eResourceType = GPURESOURCETYPE_PIXELCONTAINER;
  m_PixelDesc = GPUPixelDesc{DXGI_FORMAT_UNKNOWN, -1, 0, 0, GPUMULTISAMPLE_NONE, 0};
}

void IGPUPixelContainer::DescribePixels(const GPUResourceDesc& desc) {
  // The view's format wins when there is one, since the resource behind it may be typeless. Zero
  // is DXGI_FORMAT_UNKNOWN, which is what a description without a view holds.
  m_PixelDesc.Format = static_cast<DXGI_FORMAT>(desc.View.Format != 0 ? desc.View.Format : desc.Format);
  m_PixelDesc.Kind = 6;
  // The size is that of the described mip level, not of the whole resource.
  m_PixelDesc.Width = desc.LevelWidth;
  m_PixelDesc.Height = desc.LevelHeight;
  m_PixelDesc.MultisampleType =
      static_cast<GPUMULTISAMPLE_TYPE>(ClampSampleCount(static_cast<int32_t>(desc.SampleCount)));
  m_PixelDesc.MultisampleQuality = static_cast<int32_t>(desc.SampleQuality);
}

// Works on the pixel format, so DescribePixels has to run first. Without a device both stored
// masks keep their former values.
HRESULT IGPUPixelContainer::UpdateFormatCaps() {
  if (m_pGPUDevice == nullptr || m_pGPUDevice->GetD3DDevice() == nullptr) return E_UNEXPECTED;
  m_uiFormatCaps = m_pGPUDevice->CheckDeviceFormat(m_eResourceType, m_PixelDesc.Format);
  UINT support = 0;
  const HRESULT hr = m_pGPUDevice->GetD3DDevice()->CheckFormatSupport(m_PixelDesc.Format, &support);
  // A failed query clears the mask, so support bits of an earlier format do not linger. The kit's
  // own caps from the line above are kept even then.
  m_uiD3DFormatSupport = SUCCEEDED(hr) ? support : 0;
  return hr;
}

// The order of the tests decides the error: a multisampled surface made from a view reports
// E_NOTIMPL, whatever the flags say.
HRESULT IGPUPixelContainer::ValidateLock(const void* data, int32_t readFlag, int32_t writeFlag) {
  if (data == nullptr) return E_INVALIDARG;
  if (m_PixelDesc.MultisampleType != GPUMULTISAMPLE_NONE || m_PixelDesc.MultisampleQuality != 0) return E_NOTIMPL;
  // With both flags zero a view-backed surface passes this test and goes on to the usage check.
  if (m_eOrigin == GPURESOURCEORIGIN_SURFACE_FROM_VIEW && (readFlag != 0 || writeFlag != 0)) return E_INVALIDARG;
  if (m_Desc.Usage != D3D11_USAGE_DEFAULT) return E_INVALIDARG;
  return S_OK;
}

HRESULT IGPUPixelContainer::GetPixelDesc(GPUPixelDesc* desc) {
  if (desc == nullptr) return E_INVALIDARG;
  *desc = m_PixelDesc;
  return S_OK;
}

}  // namespace PPFX
