/*
 * Creates the four kinds of D3D11 view over a ResourceCore, tests two views for overlap and passes
 * buffer views on to shader programs. Each Create resolves the resource and its bind flag, takes
 * the given description or builds a default one, checks format and range, then allocates the view
 * and copies the resolved values into its ViewCore fields. Overlaps and Records read only those
 * fields and the resource, so a view must be filled in before it is handed out. Render-target and
 * depth-stencil views share the layout tables and checks of the unnamed namespace. A failing
 * Create leaves *ppView untouched.
 */
#include "View.h"

#include <algorithm>
#include <new>

#include "Context.h"
#include "Device.h"

namespace d3d11sw {
namespace {

// The D3D11 "-1" count: all the mips, or all the W slices, from the first one named. Each use is
// replaced by a real count before the view is stored.
constexpr UINT kAll = 0xFFFFFFFFu;

bool Is1D(const ResourceCore& r) { return r.dimension == D3D11_RESOURCE_DIMENSION_TEXTURE1D; }
// The sample count must match too: a multisampled texture fails every plain 2D layout, and a
// single-sampled one fails the MS layouts.
bool Is2D(const ResourceCore& r, bool multisample) {
  return r.dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D && (r.sampleCount > 1) == multisample;
}
bool Is3D(const ResourceCore& r) { return r.dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D; }

// Resolves a mip range; kAll levels means every level from the first.
bool MipRange(const ResourceCore& r, UINT first, UINT* levels) {
  // Tested first so that the subtractions below cannot wrap. With 5 levels and first 2, kAll
  // becomes 3, and an explicit count may be 1 to 3. The result is written back through the
  // pointer, so the caller's description ends up holding the real count.
  if (first >= r.mipLevels) return false;
  if (*levels == kAll) *levels = r.mipLevels - first;
  return *levels > 0 && *levels <= r.mipLevels - first;
}

// Compares count with what is left after first instead of adding the two, because a huge count
// could wrap the sum. With 6 slices and first 4, counts 1 and 2 pass, 0 and 3 fail.
bool SliceRange(const ResourceCore& r, UINT first, UINT count) {
  return count > 0 && first < r.arraySize && count <= r.arraySize - first;
}

// The format a view may take: a typed member of the resource's family (the resource's own
// format when that is typed), with the support the view kind needs.
bool ViewFormatAllowed(const ResourceCore& r, DXGI_FORMAT* format, UINT neededSupport) {
  // The substitution goes back to the caller, so the description kept in the view names a concrete
  // format. For a typeless resource it yields the typeless format, which the next test refuses:
  // such a resource needs a description with a typed format.
  if (*format == DXGI_FORMAT_UNKNOWN) *format = r.format;
  const FormatInfo& info = GetFormatInfo(*format);
  if (info.cls == FormatClass::kTypeless || info.cls == FormatClass::kUnsupported) return false;
  // Buffers have no format of their own: the view gives their elements one.
  if (r.IsBuffer()) return (info.support & neededSupport) != 0;
  // A typed resource admits its own format alone; only a typeless one lets the view choose among
  // the members of its family.
  if (r.Format().cls != FormatClass::kTypeless && *format != r.format) return false;
  if (!SameFamily(*format, r.format)) return false;
  return (info.support & neededSupport) != 0;
}

// Counts in whole elements of the format, taking a buffer's width as its size in bytes; a tail
// shorter than one element is out of reach. For 100 bytes and a 16-byte format there are 6
// elements, so first 4 with count 2 passes and count 3 fails.
bool BufferRange(const ResourceCore& r, DXGI_FORMAT format, UINT first, UINT count) {
  const UINT elementBytes = GetFormatInfo(format).bytes;
  if (elementBytes == 0 || count == 0) return false;
  const UINT elements = r.width / elementBytes;
  return first < elements && count <= elements - first;
}

// DXGI_FORMAT_UNKNOWN here means that no default exists: ViewFormatAllowed turns it back into the
// typeless format and refuses it, so Create without a description fails for typeless textures.
DXGI_FORMAT DefaultFormat(const ResourceCore& r) {
  return r.Format().cls == FormatClass::kTypeless ? DXGI_FORMAT_UNKNOWN : r.format;
}

// Render-target and depth-stencil views name the same six texture layouts with their own
// enumerators, through union members of the same shape; one table per kind maps the layouts to
// its enumerators, so one check and one default serve both kinds.
enum TargetLayout { k1D, k1DArray, k2D, k2DArray, k2DMS, k2DMSArray, kTargetLayouts };

// Declared without a body, so using the helpers below with a description type that has no table
// fails to compile.
template <class Desc>
struct TargetDimensions;
template <>
struct TargetDimensions<D3D11_RENDER_TARGET_VIEW_DESC> {
  // Indexed by TargetLayout, so the entries must stay in the order of that enum, here and in the
  // depth-stencil table.
  static constexpr D3D11_RTV_DIMENSION kOf[kTargetLayouts] = {
      D3D11_RTV_DIMENSION_TEXTURE1D,      D3D11_RTV_DIMENSION_TEXTURE1DARRAY, D3D11_RTV_DIMENSION_TEXTURE2D,
      D3D11_RTV_DIMENSION_TEXTURE2DARRAY, D3D11_RTV_DIMENSION_TEXTURE2DMS,    D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY};
};
template <>
struct TargetDimensions<D3D11_DEPTH_STENCIL_VIEW_DESC> {
  static constexpr D3D11_DSV_DIMENSION kOf[kTargetLayouts] = {
      D3D11_DSV_DIMENSION_TEXTURE1D,      D3D11_DSV_DIMENSION_TEXTURE1DARRAY, D3D11_DSV_DIMENSION_TEXTURE2D,
      D3D11_DSV_DIMENSION_TEXTURE2DARRAY, D3D11_DSV_DIMENSION_TEXTURE2DMS,    D3D11_DSV_DIMENSION_TEXTURE2DMSARRAY};
};

// The whole 1D or 2D resource at its first level, as a view made without a description sees it.
template <class Desc>
void DefaultTargetDesc(const ResourceCore& r, Desc& d) {
  // A buffer or 3D resource matches neither branch below and leaves ViewDimension at zero, which
  // is in no layout table, so CheckTargetLayout then refuses the description.
  const auto& dimensionOf = TargetDimensions<Desc>::kOf;
  const bool array = r.arraySize > 1;
  if (Is1D(r)) {
    d.ViewDimension = dimensionOf[array ? k1DArray : k1D];
    // Written through the array member even when the dimension is the plain one: both structs of
    // the union begin with MipSlice, so the plain view reads the same zero. The 2D branch relies
    // on this as well.
    d.Texture1DArray = {0, 0, r.arraySize};
  } else if (r.dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
    if (r.sampleCount > 1) {
      d.ViewDimension = dimensionOf[array ? k2DMSArray : k2DMS];
      d.Texture2DMSArray = {0, r.arraySize};
    } else {
      d.ViewDimension = dimensionOf[array ? k2DArray : k2D];
      d.Texture2DArray = {0, 0, r.arraySize};
    }
  }
}

// The defaults describe mip 0 of slice 0. Layouts that carry no mip or slice fields rely on them,
// so CheckTargetLayout must be given a fresh object.
struct TargetRange {
  UINT firstMip = 0, firstSlice = 0, sliceCount = 1;
};

// Checks a 1D or 2D layout of the description against the resource and gives the subresources
// it spans. False for any other dimension: the caller checks those of its own kind first.
template <class Desc>
bool CheckTargetLayout(const ResourceCore& r, const Desc& d, TargetRange& range) {
  const auto& dimensionOf = TargetDimensions<Desc>::kOf;
  // Linear search for the enumerator. When nothing matches, layout stops at kTargetLayouts and
  // falls into the default case. The range may be filled in even when the result is false, so
  // callers must look at the result first.
  int layout = 0;
  while (layout < kTargetLayouts && dimensionOf[layout] != d.ViewDimension) ++layout;
  switch (layout) {
    case k1D:
      range.firstMip = d.Texture1D.MipSlice;
      return Is1D(r) && r.arraySize == 1 && d.Texture1D.MipSlice < r.mipLevels;
    case k1DArray:
      range = {d.Texture1DArray.MipSlice, d.Texture1DArray.FirstArraySlice, d.Texture1DArray.ArraySize};
      return Is1D(r) && d.Texture1DArray.MipSlice < r.mipLevels &&
             SliceRange(r, d.Texture1DArray.FirstArraySlice, d.Texture1DArray.ArraySize);
    case k2D:
      // The slice fields keep their defaults, so on a texture array this layout covers slice 0
      // only.
      range.firstMip = d.Texture2D.MipSlice;
      return Is2D(r, false) && d.Texture2D.MipSlice < r.mipLevels;
    case k2DArray:
      range = {d.Texture2DArray.MipSlice, d.Texture2DArray.FirstArraySlice, d.Texture2DArray.ArraySize};
      return Is2D(r, false) && d.Texture2DArray.MipSlice < r.mipLevels &&
             SliceRange(r, d.Texture2DArray.FirstArraySlice, d.Texture2DArray.ArraySize);
    case k2DMS:
      // Multisampled layouts have no mip field; the range stays at mip 0, slice 0.
      return Is2D(r, true);
    case k2DMSArray:
      range = {0, d.Texture2DMSArray.FirstArraySlice, d.Texture2DMSArray.ArraySize};
      return Is2D(r, true) && SliceRange(r, d.Texture2DMSArray.FirstArraySlice, d.Texture2DMSArray.ArraySize);
    default:
      return false;
  }
}

}  // namespace

// Symmetric test on half-open ranges: two ranges meet when each begins before the other ends.
// Buffers compare byte ranges, textures compare mips and then slices, and views of different
// resources or with no plane in common never overlap.
bool ViewCore::Overlaps(const ViewCore& other) const {
  if (Resource() != other.Resource() || (planes & other.planes) == 0) return false;
  if (Resource()->IsBuffer()) {
    // Views may cut one buffer into elements of different sizes, so element indices cannot be
    // compared directly. Four 4-byte elements from 0 cover bytes [0, 16); a 16-byte structure at
    // index 1 covers [16, 32), and the two do not overlap.
    const UINT bytes = elementBytes != 0 ? elementBytes : Format().bytes;
    const UINT otherBytes = other.elementBytes != 0 ? other.elementBytes : other.Format().bytes;
    // Widened before multiplying, since an element index times its size may not fit in 32 bits.
    const uint64_t begin = uint64_t{firstElement} * bytes;
    const uint64_t end = begin + uint64_t{elementCount} * bytes;
    const uint64_t otherBegin = uint64_t{other.firstElement} * otherBytes;
    const uint64_t otherEnd = otherBegin + uint64_t{other.elementCount} * otherBytes;
    return begin < otherEnd && otherBegin < end;
  }
  // Mips [0, 2) and [2, 3) only touch and do not overlap; [0, 2) and [1, 3) share mip 1.
  const bool mips = firstMip < other.firstMip + other.mipCount && other.firstMip < firstMip + mipCount;
  // W slices of a 3D view all lie inside one subresource: only the mips decide.
  if (wSlices || other.wSlices || Is3D(*Resource())) return mips;
  const bool slices = firstSlice < other.firstSlice + other.sliceCount && other.firstSlice < firstSlice + sliceCount;
  return mips && slices;
}

// ---------------------------------------------------------------------------------------------------
ShaderResourceView::ShaderResourceView(Device* device, ResourceCore* resource) : RefCounted(device, true) {
  // RefCounted is a virtual base, so the most derived constructor initialises it: the device
  // passed here counts, and the (nullptr, false) initialisers in ViewCore and ViewObject are
  // ignored.
  m_resource.Reset(resource);
}

HRESULT ShaderResourceView::Create(Device* device, ID3D11Resource* resourceInterface,
                                   const D3D11_SHADER_RESOURCE_VIEW_DESC* given, ID3D11ShaderResourceView** ppView) {
  ResourceCore* r = ToResource(resourceInterface, device);
  if (r == nullptr || !(r->bindFlags & D3D11_BIND_SHADER_RESOURCE)) return E_INVALIDARG;
  // Has to come before the format check: structured views keep DXGI_FORMAT_UNKNOWN, which
  // ViewFormatAllowed would replace with the resource's format.
  if (r->IsBuffer() && (r->miscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED)) {
    return CreateStructured(device, r, given, ppView);
  }
  D3D11_SHADER_RESOURCE_VIEW_DESC d{};
  if (given) {
    d = *given;
  } else {
    d.Format = DefaultFormat(*r);
    if (Is1D(*r)) {
      d.ViewDimension = r->arraySize > 1 ? D3D11_SRV_DIMENSION_TEXTURE1DARRAY : D3D11_SRV_DIMENSION_TEXTURE1D;
      // One initialiser serves the plain and the array dimension, because both structs start with
      // MostDetailedMip and MipLevels. kAll is resolved by MipRange in the switch below.
      d.Texture1DArray = {0, kAll, 0, r->arraySize};
    } else if (Is3D(*r)) {
      d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
      d.Texture3D = {0, kAll};
    } else if (r->dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
      if (r->miscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) {
        d.ViewDimension = r->arraySize == 6 ? D3D11_SRV_DIMENSION_TEXTURECUBE : D3D11_SRV_DIMENSION_TEXTURECUBEARRAY;
        d.TextureCubeArray = {0, kAll, 0, r->arraySize / 6};
      } else if (r->sampleCount > 1) {
        d.ViewDimension = r->arraySize > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY : D3D11_SRV_DIMENSION_TEXTURE2DMS;
        d.Texture2DMSArray = {0, r->arraySize};
      } else {
        d.ViewDimension = r->arraySize > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DARRAY : D3D11_SRV_DIMENSION_TEXTURE2D;
        d.Texture2DArray = {0, kAll, 0, r->arraySize};
      }
    }
  }
  if (!ViewFormatAllowed(*r, &d.Format, D3D11_FORMAT_SUPPORT_SHADER_LOAD)) return E_INVALIDARG;
  // These defaults stand for the dimensions that name no mips or slices, such as TEXTURE2DMS.
  UINT firstMip = 0, mipCount = 1, firstSlice = 0, sliceCount = 1;
  bool ok = false;
  switch (d.ViewDimension) {
    case D3D11_SRV_DIMENSION_BUFFER:
      ok = r->IsBuffer() && BufferRange(*r, d.Format, d.Buffer.FirstElement, d.Buffer.NumElements);
      break;
    case D3D11_SRV_DIMENSION_TEXTURE1D:
      // MipRange may rewrite MipLevels inside d, so mipCount has to be read after this call. The
      // same order holds in the other mipmapped cases.
      ok = Is1D(*r) && r->arraySize == 1 && MipRange(*r, d.Texture1D.MostDetailedMip, &d.Texture1D.MipLevels);
      firstMip = d.Texture1D.MostDetailedMip;
      mipCount = d.Texture1D.MipLevels;
      break;
    case D3D11_SRV_DIMENSION_TEXTURE1DARRAY:
      ok = Is1D(*r) && MipRange(*r, d.Texture1DArray.MostDetailedMip, &d.Texture1DArray.MipLevels) &&
           SliceRange(*r, d.Texture1DArray.FirstArraySlice, d.Texture1DArray.ArraySize);
      firstMip = d.Texture1DArray.MostDetailedMip;
      mipCount = d.Texture1DArray.MipLevels;
      firstSlice = d.Texture1DArray.FirstArraySlice;
      sliceCount = d.Texture1DArray.ArraySize;
      break;
    case D3D11_SRV_DIMENSION_TEXTURE2D:
      ok = Is2D(*r, false) && MipRange(*r, d.Texture2D.MostDetailedMip, &d.Texture2D.MipLevels);
      firstMip = d.Texture2D.MostDetailedMip;
      mipCount = d.Texture2D.MipLevels;
      break;
    case D3D11_SRV_DIMENSION_TEXTURE2DARRAY:
      ok = Is2D(*r, false) && MipRange(*r, d.Texture2DArray.MostDetailedMip, &d.Texture2DArray.MipLevels) &&
           SliceRange(*r, d.Texture2DArray.FirstArraySlice, d.Texture2DArray.ArraySize);
      firstMip = d.Texture2DArray.MostDetailedMip;
      mipCount = d.Texture2DArray.MipLevels;
      firstSlice = d.Texture2DArray.FirstArraySlice;
      sliceCount = d.Texture2DArray.ArraySize;
      break;
    case D3D11_SRV_DIMENSION_TEXTURE2DMS:
      ok = Is2D(*r, true);
      break;
    case D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY:
      ok = Is2D(*r, true) && SliceRange(*r, d.Texture2DMSArray.FirstArraySlice, d.Texture2DMSArray.ArraySize);
      firstSlice = d.Texture2DMSArray.FirstArraySlice;
      sliceCount = d.Texture2DMSArray.ArraySize;
      break;
    case D3D11_SRV_DIMENSION_TEXTURE3D:
      ok = Is3D(*r) && MipRange(*r, d.Texture3D.MostDetailedMip, &d.Texture3D.MipLevels);
      firstMip = d.Texture3D.MostDetailedMip;
      mipCount = d.Texture3D.MipLevels;
      break;
    case D3D11_SRV_DIMENSION_TEXTURECUBE:
      ok = Is2D(*r, false) && (r->miscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) &&
           MipRange(*r, d.TextureCube.MostDetailedMip, &d.TextureCube.MipLevels);
      firstMip = d.TextureCube.MostDetailedMip;
      mipCount = d.TextureCube.MipLevels;
      // The description has no slice fields, but the view reads all six faces; recording them lets
      // Overlaps catch a render target bound to any one of slices 0 to 5.
      sliceCount = 6;
      break;
    default:  // cube arrays and extended buffer views are not offered
      ok = false;
      break;
  }
  if (!ok) return E_INVALIDARG;
  // With no place to put the view, the call is a pure validity check: everything above has passed,
  // nothing is allocated, and S_FALSE says so. The other Create methods do the same.
  if (ppView == nullptr) return S_FALSE;
  auto* view = new (std::nothrow) ShaderResourceView(device, r);
  if (view == nullptr) return E_OUTOFMEMORY;
  // Stores the resolved description, so GetDesc reports the concrete format and mip count instead
  // of DXGI_FORMAT_UNKNOWN or kAll.
  view->m_desc = d;
  view->format = d.Format;
  view->firstMip = firstMip;
  view->mipCount = mipCount;
  view->firstSlice = firstSlice;
  view->sliceCount = sliceCount;
  // Description members share a union: for a texture these two fields would be its mip and slice
  // numbers. elementBytes stays 0 for typed views, which makes Overlaps and Records take the size
  // from the format.
  if (r->IsBuffer()) {
    view->firstElement = d.Buffer.FirstElement;
    view->elementCount = d.Buffer.NumElements;
  }
  const FormatClass cls = GetFormatInfo(d.Format).cls;
  // A view that reads only depth gets bit 0 and one that reads only stencil gets bit 1. A
  // depth-only view (1) therefore does not overlap a depth-stencil view with read-only depth,
  // whose planes are 2.
  view->planes = cls == FormatClass::kDepthRead ? 1u : cls == FormatClass::kStencilRead ? 2u : kAllPlanes;
  *ppView = view;
  return S_OK;
}

// A structured buffer is read record by record: its views have no format, their elements are the
// buffer's structures, and nothing samples them.
HRESULT ShaderResourceView::CreateStructured(Device* device, ResourceCore* r, const D3D11_SHADER_RESOURCE_VIEW_DESC* given,
                                             ID3D11ShaderResourceView** ppView) {
  const UINT stride = r->structureByteStride;
  D3D11_SHADER_RESOURCE_VIEW_DESC d{};
  if (given != nullptr) {
    d = *given;
  } else {
    d.Format = DXGI_FORMAT_UNKNOWN;
    d.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
    d.Buffer.FirstElement = 0;
    // A zero stride gives zero elements here and is refused by the check below, which must also
    // precede the division after it.
    d.Buffer.NumElements = stride == 0 ? 0 : r->width / stride;
  }
  if (d.ViewDimension != D3D11_SRV_DIMENSION_BUFFER || d.Format != DXGI_FORMAT_UNKNOWN || stride == 0) {
    return E_INVALIDARG;
  }
  const UINT elements = r->width / stride;
  // With 96 bytes and a stride of 12 there are 8 structures; a view from 6 may hold 1 or 2 of
  // them. Subtracting avoids the wrap that FirstElement + NumElements could suffer.
  if (d.Buffer.NumElements == 0 || d.Buffer.FirstElement >= elements ||
      d.Buffer.NumElements > elements - d.Buffer.FirstElement) {
    return E_INVALIDARG;
  }
  if (ppView == nullptr) return S_FALSE;
  auto* view = new (std::nothrow) ShaderResourceView(device, r);
  if (view == nullptr) return E_OUTOFMEMORY;
  view->m_desc = d;
  view->format = d.Format;
  view->firstElement = d.Buffer.FirstElement;
  view->elementCount = d.Buffer.NumElements;
  // The format is unknown and cannot give a size, so the stride is kept here for Records and
  // Overlaps.
  view->elementBytes = stride;
  *ppView = view;
  return S_OK;
}

// Gives the start address, count and stride of the view's elements. Texture views yield an empty
// BufferView, so callers need not sort views by kind first.
swprog::BufferView ShaderResourceView::Records() const {
  ResourceCore* r = Resource();
  // Typed buffer views read whole elements of their format, raw words included.
  const UINT stride = elementBytes != 0 ? elementBytes : Format().bytes;
  if (stride == 0 || r == nullptr || !r->IsBuffer()) return {};
  return {r->Data(0) + size_t{firstElement} * stride, elementCount, stride};
}

// Slots without a view are overwritten with an empty BufferView, so no records from an earlier
// binding remain there. Slots past the end of stage.views are left as they were.
void BindBufferViews(const StageBindings& stage, swprog::Resources& resources) {
  for (size_t i = 0; i < stage.views.size() && i < swprog::kMaxBufferViews; ++i) {
    const auto* view = Cast<const ShaderResourceView>(stage.views[i].object);
    resources.m_buffers[i] = view != nullptr ? view->Records() : swprog::BufferView{};
  }
}

// ---------------------------------------------------------------------------------------------------
RenderTargetView::RenderTargetView(Device* device, ResourceCore* resource) : RefCounted(device, true) {
  m_resource.Reset(resource);
}

HRESULT RenderTargetView::Create(Device* device, ID3D11Resource* resourceInterface,
                                 const D3D11_RENDER_TARGET_VIEW_DESC* given, ID3D11RenderTargetView** ppView) {
  ResourceCore* r = ToResource(resourceInterface, device);
  if (r == nullptr || !(r->bindFlags & D3D11_BIND_RENDER_TARGET)) return E_INVALIDARG;
  D3D11_RENDER_TARGET_VIEW_DESC d{};
  if (given) {
    d = *given;
  } else {
    d.Format = DefaultFormat(*r);
    if (Is3D(*r)) {
      d.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE3D;
      // All W slices of mip 0; kAll is turned into the real depth in the switch below.
      d.Texture3D = {0, 0, kAll};
    } else {
      DefaultTargetDesc(*r, d);
    }
  }
  if (!ViewFormatAllowed(*r, &d.Format, D3D11_FORMAT_SUPPORT_RENDER_TARGET)) return E_INVALIDARG;
  TargetRange range;
  bool ok = false;
  bool wSlices = false;
  switch (d.ViewDimension) {
    case D3D11_RTV_DIMENSION_BUFFER:
      ok = r->IsBuffer() && BufferRange(*r, d.Format, d.Buffer.FirstElement, d.Buffer.NumElements);
      break;
    case D3D11_RTV_DIMENSION_TEXTURE3D: {
      // The mip is checked before the depth is shifted by it, as a shift by 32 or more is
      // undefined.
      ok = Is3D(*r) && d.Texture3D.MipSlice < r->mipLevels;
      if (ok) {
        // Depth halves per mip but never drops below 1: depth 8 at mip 2 gives 2, depth 5 at mip 3
        // gives 1.
        const UINT depthAtMip = std::max(r->depth >> d.Texture3D.MipSlice, 1u);
        // With 4 slices at this mip and FirstWSlice 1, kAll becomes 3. If the first slice is out
        // of range, kAll stays and the check below refuses it.
        if (d.Texture3D.WSize == kAll && d.Texture3D.FirstWSlice < depthAtMip) {
          d.Texture3D.WSize = depthAtMip - d.Texture3D.FirstWSlice;
        }
        ok = d.Texture3D.WSize > 0 && d.Texture3D.FirstWSlice < depthAtMip &&
             d.Texture3D.WSize <= depthAtMip - d.Texture3D.FirstWSlice;
      }
      range = {d.Texture3D.MipSlice, d.Texture3D.FirstWSlice, d.Texture3D.WSize};
      // Marks the slice range as depth slices, which must not be compared with array slices;
      // Overlaps then decides by mips alone.
      wSlices = true;
      break;
    }
    default:
      ok = CheckTargetLayout(*r, d, range);
      break;
  }
  if (!ok) return E_INVALIDARG;
  if (ppView == nullptr) return S_FALSE;
  auto* view = new (std::nothrow) RenderTargetView(device, r);
  if (view == nullptr) return E_OUTOFMEMORY;
  view->m_desc = d;
  view->format = d.Format;
  view->firstMip = range.firstMip;
  view->firstSlice = range.firstSlice;
  view->sliceCount = range.sliceCount;
  view->wSlices = wSlices;
  if (r->IsBuffer()) {
    view->firstElement = d.Buffer.FirstElement;
    view->elementCount = d.Buffer.NumElements;
  }
  *ppView = view;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------------
DepthStencilView::DepthStencilView(Device* device, ResourceCore* resource) : RefCounted(device, true) {
  m_resource.Reset(resource);
}

HRESULT DepthStencilView::Create(Device* device, ID3D11Resource* resourceInterface,
                                 const D3D11_DEPTH_STENCIL_VIEW_DESC* given, ID3D11DepthStencilView** ppView) {
  ResourceCore* r = ToResource(resourceInterface, device);
  if (r == nullptr || !(r->bindFlags & D3D11_BIND_DEPTH_STENCIL)) return E_INVALIDARG;
  D3D11_DEPTH_STENCIL_VIEW_DESC d{};
  if (given) {
    d = *given;
  } else {
    d.Format = DefaultFormat(*r);
    DefaultTargetDesc(*r, d);
  }
  if (!ViewFormatAllowed(*r, &d.Format, D3D11_FORMAT_SUPPORT_DEPTH_STENCIL)) return E_INVALIDARG;
  // Unknown bits must be refused here, because the flags are later used directly as a plane mask.
  if (d.Flags & ~UINT{D3D11_DSV_READ_ONLY_DEPTH | D3D11_DSV_READ_ONLY_STENCIL}) return E_INVALIDARG;
  if ((d.Flags & D3D11_DSV_READ_ONLY_STENCIL) && !HasStencil(d.Format)) return E_INVALIDARG;
  TargetRange range;
  const bool ok = CheckTargetLayout(*r, d, range);
  if (!ok) return E_INVALIDARG;
  if (ppView == nullptr) return S_FALSE;
  auto* view = new (std::nothrow) DepthStencilView(device, r);
  if (view == nullptr) return E_OUTOFMEMORY;
  view->m_desc = d;
  // The mip count is not set: a target view covers a single mip, the ViewCore default.
  view->format = d.Format;
  view->firstMip = range.firstMip;
  view->firstSlice = range.firstSlice;
  view->sliceCount = range.sliceCount;
  // The flag values equal the plane bits: read-only depth is 1, read-only stencil is 2. A
  // depth-stencil format with read-only depth keeps 3 & ~1 = 2. A depth-only format with read-only
  // depth gets 0 and so overlaps nothing.
  view->depthFlags = d.Flags;
  // The planes the view writes: those of its format that are not read-only.
  view->planes = (HasStencil(d.Format) ? kAllPlanes : 1u) & ~d.Flags;
  *ppView = view;
  return S_OK;
}

// Cast runs first, so the owner is read only from a non-null view; a view made by another Device
// gives null. The other overloads work the same way.
ShaderResourceView* ToView(ID3D11ShaderResourceView* view, const Device* device) {
  auto* v = Cast<ShaderResourceView>(view);
  return (v && v->GetOwner() == device) ? v : nullptr;
}

RenderTargetView* ToView(ID3D11RenderTargetView* view, const Device* device) {
  auto* v = Cast<RenderTargetView>(view);
  return (v && v->GetOwner() == device) ? v : nullptr;
}

DepthStencilView* ToView(ID3D11DepthStencilView* view, const Device* device) {
  auto* v = Cast<DepthStencilView>(view);
  return (v && v->GetOwner() == device) ? v : nullptr;
}

}  // namespace d3d11sw

namespace d3d11sw {

// ---------------------------------------------------------------------------------------------------
UnorderedAccessView::UnorderedAccessView(Device* device, ResourceCore* resource) : RefCounted(device, true) {
  m_resource.Reset(resource);
}

HRESULT UnorderedAccessView::Create(Device* device, ID3D11Resource* resourceInterface,
                                    const D3D11_UNORDERED_ACCESS_VIEW_DESC* given, ID3D11UnorderedAccessView** ppView) {
  ResourceCore* r = ToResource(resourceInterface, device);
  // Only buffers are accepted, so the rest of this method deals in elements and never in mips or
  // slices.
  if (r == nullptr || !r->IsBuffer() || !(r->bindFlags & D3D11_BIND_UNORDERED_ACCESS)) return E_INVALIDARG;
  const bool structured = (r->miscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) != 0;
  D3D11_UNORDERED_ACCESS_VIEW_DESC d{};
  if (given != nullptr) {
    d = *given;
  } else {
    // Only a structured buffer has a whole view without a format: all its structures.
    if (!structured) return E_INVALIDARG;
    d.Format = DXGI_FORMAT_UNKNOWN;
    d.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    d.Buffer = {0, r->width / r->structureByteStride, 0};
  }
  if (d.ViewDimension != D3D11_UAV_DIMENSION_BUFFER) return E_INVALIDARG;
  const UINT flags = d.Buffer.Flags;
  // Of the three known flags, raw excludes both counter flags, and append and counter exclude each
  // other; the tests below enforce this.
  if (flags & ~UINT{D3D11_BUFFER_UAV_FLAG_RAW | D3D11_BUFFER_UAV_FLAG_APPEND | D3D11_BUFFER_UAV_FLAG_COUNTER}) {
    return E_INVALIDARG;
  }
  const bool raw = (flags & D3D11_BUFFER_UAV_FLAG_RAW) != 0;
  const bool counted = (flags & (D3D11_BUFFER_UAV_FLAG_APPEND | D3D11_BUFFER_UAV_FLAG_COUNTER)) != 0;
  if ((flags & D3D11_BUFFER_UAV_FLAG_APPEND) && (flags & D3D11_BUFFER_UAV_FLAG_COUNTER)) return E_INVALIDARG;
  // Each branch below sets the element size for its kind of view: a 4-byte word, the structure
  // stride or the size of the format. The range check and Overlaps both count in this unit.
  UINT elementBytes = 0;
  if (raw) {
    // Raw views see 32-bit words of a buffer that allows them, and keep no counter.
    if (counted || structured || d.Format != DXGI_FORMAT_R32_TYPELESS ||
        !(r->miscFlags & D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS)) {
      return E_INVALIDARG;
    }
    elementBytes = 4;
  } else if (structured) {
    if (d.Format != DXGI_FORMAT_UNKNOWN) return E_INVALIDARG;
    elementBytes = r->structureByteStride;
  } else {
    // A typed view: a typed format of a known element size; counters belong to structures only.
    const FormatInfo& info = GetFormatInfo(d.Format);
    if (counted || d.Format == DXGI_FORMAT_UNKNOWN || info.cls == FormatClass::kTypeless ||
        info.cls == FormatClass::kUnsupported || info.bytes == 0) {
      return E_INVALIDARG;
    }
    elementBytes = info.bytes;
  }
  // A 64-byte buffer seen raw has 16 words, so a view from 12 may hold up to 4 of them, and 5
  // fails.
  const UINT elements = r->width / elementBytes;
  if (d.Buffer.NumElements == 0 || d.Buffer.FirstElement >= elements ||
      d.Buffer.NumElements > elements - d.Buffer.FirstElement) {
    return E_INVALIDARG;
  }
  if (ppView == nullptr) return S_FALSE;
  auto* view = new (std::nothrow) UnorderedAccessView(device, r);
  if (view == nullptr) return E_OUTOFMEMORY;
  view->m_desc = d;
  view->format = d.Format;
  view->firstElement = d.Buffer.FirstElement;
  view->elementCount = d.Buffer.NumElements;
  // Set for typed views too, unlike in ShaderResourceView. The planes keep their default of both
  // bits, so against another view of the same buffer the byte ranges decide.
  view->elementBytes = elementBytes;
  *ppView = view;
  return S_OK;
}

UnorderedAccessView* ToView(ID3D11UnorderedAccessView* view, const Device* device) {
  auto* v = Cast<UnorderedAccessView>(view);
  return (v && v->GetOwner() == device) ? v : nullptr;
}

}  // namespace d3d11sw
