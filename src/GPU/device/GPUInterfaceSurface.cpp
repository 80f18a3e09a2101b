/*
 * Wraps Direct3D 11 resources and their views as reference-counted surfaces and keeps the
 * framebuffer links between them. The creation functions end in one of two register methods, which
 * take description, pixel layout and usage from the Direct3D object and not from the caller's
 * arguments. An attachment is stored on both sides: the framebuffer surface has the pointer and
 * the view at an index, and the attached surface has a list record naming that framebuffer and
 * index. Attach and detach change both sides together, so neither side may be edited alone. A
 * framebuffer holds a reference on an attached surface unless that surface is itself.
 */
#include "GPUInterfaceSurface.h"

#include <algorithm>

#include "GPUInterfaceDevice.h"
#include "GPUInterfaceTexture.h"
#include "ppfxLog.h"

#define PPFX_SOURCE_FILE "..\\src\\GPU\\GPUInterfaceSurface.cpp"

namespace PPFX {

namespace {

// Never below 1, so a type that reports no samples still gives a usable SampleDesc and does not
// turn a byte count into zero.
uint32_t SampleCountOf(GPUMULTISAMPLE_TYPE type) {
  return static_cast<uint32_t>(std::max<int32_t>(GetSampleCountFromMultisampleType(type), 1));
}

// The Direct3D usage of a plain surface, first rule that applies.
D3D11_USAGE ChoosePlainUsage(uint32_t usage, uint32_t flags, uint32_t* cpuAccess) {
  *cpuAccess = 0;
  if ((usage & GPUUSAGE_IMMUTABLE) != 0) return D3D11_USAGE_IMMUTABLE;
  if ((usage & GPUUSAGE_DYNAMIC) != 0) return D3D11_USAGE_DYNAMIC;
  // Read-back needs bit 0 with bits 1 and 2 clear: flags 0x1 give a staging texture, while 0x3 or
  // 0x5 fall through to the default usage.
  if ((flags & 0x1) != 0 && (flags & 0x6) == 0) {
    *cpuAccess = D3D11_CPU_ACCESS_READ;
    return D3D11_USAGE_STAGING;
  }
  return D3D11_USAGE_DEFAULT;
}

}  // namespace

IGPUSurface::IGPUSurface(IGPUDevice* device) : IGPUPixelContainer(device) { m_eResourceType = GPURESOURCETYPE_SURFACE; }

IGPUSurface::~IGPUSurface() {
  ReleaseFramebuffer();
  ReleaseViews();
  // Gives back the bytes that CreateSurface added. GetPixelBytes must yield the same number here
  // as it did then. A level surface has another origin and is skipped, because its texture counts
  // the whole chain.
  if ((m_eOrigin == GPURESOURCEORIGIN_SURFACE_FROM_VIEW || m_eOrigin == GPURESOURCEORIGIN_SURFACE_FROM_RESOURCE) &&
      m_bMemoryCounted && m_pGPUDevice != nullptr) {
    m_pGPUDevice->DecreaseGPUAllocatedMemorySizeInBytes(GetPixelBytes());
  }
  // Frees only the records. ReleaseFramebuffer above has already removed the one for the surface's
  // own framebuffer, and any other framebuffer holds a reference that keeps this destructor from
  // running.
  while (m_pAttachmentList != nullptr) {
    Attachment* next = m_pAttachmentList->next;
    s_pMemoryAllocator->Free(m_pAttachmentList);
    m_pAttachmentList = next;
  }
}

// A 1920 x 1080 surface with 4 bytes per pixel and 4 samples gives 33,177,600 bytes. The result
// has to fit in 32 bits.
uint32_t IGPUSurface::GetPixelBytes() const {
  return static_cast<uint32_t>(GetFormatBytesPerPixel(m_PixelDesc.Format)) * m_PixelDesc.Width * m_PixelDesc.Height *
         SampleCountOf(m_PixelDesc.MultisampleType);
}

// Drops only this surface's own pointers. The view slots of the framebuffers it is attached to are
// separate and are emptied by detaching.
void IGPUSurface::ReleaseViews() {
  ReleaseRef(m_pD3DView);
  ReleaseRef(m_pD3DRenderTargetView);
  ReleaseRef(m_pD3DDepthStencilView);
}

// The returned pointer carries no added reference. Null stands for a bad index, an empty entry or
// a surface without a framebuffer.
IGPUSurface* IGPUSurface::GetFramebufferAttachment(int32_t index) const {
  if (m_apFramebufferAttachment == nullptr || index < 0 || index >= GPUFRAMEBUFFER_ATTACHMENT_COUNT) return nullptr;
  return m_apFramebufferAttachment[index];
}

IGPUSurface* IGPUSurface::CreateSurface(IGPUDevice* device, uint32_t width, uint32_t height, DXGI_FORMAT format,
                                        uint32_t usage, GPUMULTISAMPLE_TYPE multisampleType, int32_t multisampleQuality,
                                        uint32_t flags, const char* tag) {
  if (device == nullptr || device->GetD3DDevice() == nullptr) return nullptr;
  ID3D11Device* d3dDevice = device->GetD3DDevice();
  const uint32_t sampleCount = SampleCountOf(multisampleType);
  const bool target = (usage & (GPUUSAGE_RENDERTARGET | GPUUSAGE_DEPTHSTENCIL)) != 0;

  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  // Typeless storage lets views with different concrete formats share one texture; the view made
  // below gets the concrete one.
  desc.Format = GetTypelessFormat(format);
  desc.SampleDesc = {sampleCount, static_cast<UINT>(multisampleQuality)};
  desc.Usage = D3D11_USAGE_DEFAULT;
  if ((usage & GPUUSAGE_RENDERTARGET) != 0) desc.BindFlags |= D3D11_BIND_RENDER_TARGET;
  if ((usage & GPUUSAGE_DEPTHSTENCIL) != 0) desc.BindFlags |= D3D11_BIND_DEPTH_STENCIL;
  // The flag is added only when the format reports sampling support, since Direct3D refuses a
  // shader-bound texture whose format lacks it. The question is put for the concrete format, not
  // the typeless one.
  if (sampleCount == 1) {
    UINT support = 0;
    if (SUCCEEDED(d3dDevice->CheckFormatSupport(format, &support)) &&
        (support & D3D11_FORMAT_SUPPORT_SHADER_SAMPLE) != 0) {
      desc.BindFlags |= D3D11_BIND_SHADER_RESOURCE;
    }
  }
  // Overrides the choices above. A plain surface keeps its exact format and has no bind flags,
  // which Direct3D demands of a staging texture.
  if (!target) {
    desc.Format = format;
    desc.BindFlags = 0;
    desc.Usage = ChoosePlainUsage(usage, flags, &desc.CPUAccessFlags);
  }

  ID3D11Texture2D* texture = nullptr;
  if (FAILED(d3dDevice->CreateTexture2D(&desc, nullptr, &texture))) {
    PPFX_ERROR("IGPUSurface::CreateSurface(): pD3DDevice->CreateTexture2D() failed.\n");
    return nullptr;
  }
  ID3D11View* view = nullptr;
  CreateRenderTargetOrDepthStencilView(&view, d3dDevice, texture, format, 0, 0, 1);
  // A plain surface has no bind flags and so may end up without a view; only a requested target
  // makes a missing view an error.
  if (target && view == nullptr) {
    PPFX_ERROR("IGPUSurface::CreateSurface(): CreateRenderTargetOrDepthStencilViewFromShaderResource() failed.\n");
    texture->Release();
    return nullptr;
  }
  // When there is a view, registration takes the resource from it, so the texture argument matters
  // only for surfaces without one.
  IGPUSurface* surface = CreateSurface_D3DSurface(device, view, usage, flags, texture, IsFormatSrgb(format), tag);
  // The surface took its own references; a failed one leaves nothing behind either way.
  ReleaseRef(view);
  texture->Release();
  if (surface == nullptr) return nullptr;
  // Counted only once registration has succeeded. A surface that failed was released before this
  // flag was set, so its destructor subtracts nothing.
  surface->m_bMemoryCounted = true;
  device->IncreaseGPUAllocatedMemorySizeInBytes(surface->GetPixelBytes());
  return surface;
}

IGPUSurface* IGPUSurface::CreateSurface_D3DSurface(IGPUDevice* device, ID3D11View* view, uint32_t usage, uint32_t flags,
                                                   ID3D11Resource* resource, bool srgb, const char* tag) {
  IGPUSurface* surface = PFX_NEW(tag) IGPUSurface(device);
  if (surface == nullptr) return nullptr;
  // On failure the new object is released, and its destructor clears whatever part of the
  // registration was already done.
  if (FAILED(surface->RegisterD3DSurface(view, usage, resource, srgb, flags))) {
    surface->Release();
    return nullptr;
  }
  return surface;
}

IGPUSurface* IGPUSurface::CreateLevelSurface(IGPUDevice* device, IGPUTexture* texture, uint32_t level, uint32_t slice) {
  if (device == nullptr || texture == nullptr) return nullptr;
  IGPUSurface* surface = PFX_NEW("IGPUTexture::m_apGPUSurfaceMipmap") IGPUSurface(device);
  if (surface == nullptr) return nullptr;
  ID3D11View* view = nullptr;
  const int32_t kind = CreateRenderTargetOrDepthStencilViewFromShaderResource(
      &view, device->GetD3DDevice(), texture->GetD3DShaderResourceView(), DXGI_FORMAT_UNKNOWN, level, slice, 1);
  HRESULT hr = S_OK;
  // There are three outcomes: a target kind without a view is a failure, a view is registered as a
  // target, and a texture that is no target is described as a shader-readable level without views.
  if (kind != GPUTARGETVIEWKIND_NONE && view == nullptr) {
    hr = E_FAIL;
  } else if (view != nullptr) {
    // The usage argument can be 0 because registration derives usage from the bind flags. A
    // render-target level also gets its own framebuffer here, so a single mip level can be bound
    // like any other target.
    hr = surface->RegisterD3DSurface(view, 0, nullptr, IsFormatSrgb(texture->GetPixels().Format), texture->GetFlags());
  } else {
    hr = surface->RegisterD3DShaderResourceLevel(texture->GetD3DShaderResourceView(), level, slice);
  }
  ReleaseRef(view);
  if (FAILED(hr)) {
    surface->Release();
    return nullptr;
  }
  // Must follow registration, which writes an origin of its own.
  surface->m_eOrigin = GPURESOURCEORIGIN_TEXTURE_LEVEL;
  // A counted pointer would form a cycle, since the texture already owns its level surfaces. The
  // texture clears this pointer when a surface outlives it.
  surface->m_pOwnerTexture = texture;
  surface->m_iMipLevel = static_cast<int32_t>(level);
  surface->m_iArraySlice = static_cast<int32_t>(slice);
  return surface;
}

HRESULT IGPUSurface::ValidateLock(const void* data, int32_t readFlag, int32_t writeFlag) {
  return IGPUPixelContainer::ValidateLock(data, readFlag, writeFlag);
}

HRESULT IGPUSurface::SetImage2D(const void* pixels, int32_t readFlag, int32_t writeFlag, uint8_t /*byteOption*/) {
  const HRESULT hr = ValidateLock(pixels, readFlag, writeFlag);
  if (FAILED(hr)) return hr;
  if (m_pD3DResource == nullptr || m_pGPUDevice == nullptr || m_pGPUDevice->GetD3DDeviceContext() == nullptr) {
    return E_UNEXPECTED;
  }
  // Source rows must be packed without padding: 256 pixels at 4 bytes each make a pitch of 1024.
  const auto rowPitch = static_cast<UINT>(m_PixelDesc.Width * GetFormatBytesPerPixel(m_PixelDesc.Format));
  // The null box means the whole subresource, and the index limits the write to this surface's own
  // level and slice. UpdateSubresource returns no result, so S_OK says only that the upload was
  // issued.
  m_pGPUDevice->GetD3DDeviceContext()->UpdateSubresource(m_pD3DResource, GetSubresourceIndex(), nullptr, pixels,
                                                         rowPitch, 0);
  return S_OK;
}

HRESULT IGPUSurface::RegisterD3DSurface(ID3D11View* view, uint32_t /*usage*/, ID3D11Resource* resource, bool /*srgb*/,
                                        uint32_t flags) {
  // A view brings its own resource and wins when both are given. With the resource cleared, the
  // rest of the method can use it to tell the two cases apart.
  if (view != nullptr) resource = nullptr;
  if (view == nullptr && resource == nullptr) return E_INVALIDARG;
  // The caller must hold its own reference on the view, because this may drop the surface's
  // reference on that same object. A failure further down leaves the surface without its former
  // views.
  ReleaseViews();

  HRESULT hr;
  if (resource != nullptr) {
    m_eOrigin = GPURESOURCEORIGIN_SURFACE_FROM_RESOURCE;
    hr = DescribeResource(&m_Desc, resource);
  } else {
    m_eOrigin = GPURESOURCEORIGIN_SURFACE_FROM_VIEW;
    hr = DescribeTargetView(&m_Desc, view);
  }
  if (FAILED(hr)) return hr;
  DescribePixels(m_Desc);
  m_uiUsage = GetUsageFromBindFlags(m_Desc.BindFlags);
  UpdateFormatCaps();

  if (resource != nullptr) {
    SetD3DResource(resource);
  } else {
    ReplaceRef(m_pD3DView, view);
    SetD3DResourceOfView(view);
    // A view is of one kind only, so one of these two queries is expected to fail and leave its
    // pointer null. The other returns a reference that ReleaseViews gives back.
    view->QueryInterface(IID_ID3D11RenderTargetView, reinterpret_cast<void**>(&m_pD3DRenderTargetView));
    view->QueryInterface(IID_ID3D11DepthStencilView, reinterpret_cast<void**>(&m_pD3DDepthStencilView));
  }

  // A render target becomes colour 0 of its own framebuffer, so it can be bound without further
  // calls. An array from an earlier registration is kept, and the attach below replaces the old
  // view at index 0.
  if ((m_uiUsage & GPUUSAGE_RENDERTARGET) != 0) {
    if (m_apFramebufferAttachment == nullptr) {
      m_apFramebufferAttachment = AllocateKitArray<IGPUSurface*>(GPUFRAMEBUFFER_ATTACHMENT_COUNT, PPFX_SOURCE_FILE,
                                                                 __LINE__, "IGPUSurface::m_apFramebufferAttachment");
      if (m_apFramebufferAttachment == nullptr) return E_OUTOFMEMORY;
    }
    // Index 0 needs a colour view, so a render-target resource registered without a view fails
    // here.
    hr = AttachFramebuffer(0, this);
    if (FAILED(hr)) {
      PPFX_ERROR("IGPUSurface::RegisterD3DSurface(): AttachFramebuffer() failed (0x%x: %s).\n",
                 static_cast<unsigned>(hr), GetErrorCodeName(hr));
      PPFX_INFO("==== IGPUSurface::RegisterD3DSurface() failed. ====\n");
      return hr;
    }
  }
  m_uiFlags = flags;
  return S_OK;
}

HRESULT IGPUSurface::RegisterD3DShaderResourceLevel(ID3D11ShaderResourceView* view, uint32_t mipOffset,
                                                    uint32_t sliceOffset) {
  if (view == nullptr) return E_INVALIDARG;
  m_eOrigin = GPURESOURCEORIGIN_SURFACE_FROM_VIEW;
  const HRESULT hr = DescribeShaderResourceView(&m_Desc, view, mipOffset, sliceOffset);
  if (FAILED(hr)) return hr;
  DescribePixels(m_Desc);
  m_uiUsage = GetUsageFromBindFlags(m_Desc.BindFlags);
  m_uiFlags = 0;
  UpdateFormatCaps();
  // The old views go only after the new description has succeeded. No framebuffer is set up on
  // this path.
  ReleaseViews();
  SetD3DResourceOfView(view);
  return S_OK;
}

// Logs every mismatch before returning, so one call reports them all: a 1024 x 512 surface against
// a 1024 x 1024 framebuffer logs the height alone. The framebuffer must not be null.
HRESULT IGPUSurface::CheckFramebufferMatch(const IGPUSurface* framebuffer) const {
  if (framebuffer == this) return S_OK;
  const GPUPixelDesc& fb = framebuffer->m_PixelDesc;
  HRESULT hr = S_OK;
  if (fb.Width != m_PixelDesc.Width) {
    PPFX_ERROR(
        "IGPUSurface::AttachToOtherSurfaceFramebuffer(): Surface width is not match. (framebuffer: %d != "
        "surface: %d).\n",
        static_cast<int>(fb.Width), static_cast<int>(m_PixelDesc.Width));
    hr = E_INVALIDARG;
  }
  if (fb.Height != m_PixelDesc.Height) {
    PPFX_ERROR(
        "IGPUSurface::AttachToOtherSurfaceFramebuffer(): Surface height is not match. (framebuffer: %d != "
        "surface: %d).\n",
        static_cast<int>(fb.Height), static_cast<int>(m_PixelDesc.Height));
    hr = E_INVALIDARG;
  }
  if (fb.MultisampleType != m_PixelDesc.MultisampleType) {
    PPFX_ERROR(
        "IGPUSurface::AttachToOtherSurfaceFramebuffer(): Surface multisample type is not match. (framebuffer: "
        "%d != surface: %d).\n",
        static_cast<int>(fb.MultisampleType), static_cast<int>(m_PixelDesc.MultisampleType));
    hr = E_INVALIDARG;
  }
  if (fb.MultisampleQuality != m_PixelDesc.MultisampleQuality) {
    PPFX_ERROR(
        "IGPUSurface::AttachToOtherSurfaceFramebuffer(): Surface multisample quality is not match. "
        "(framebuffer: %d != surface: %d).\n",
        fb.MultisampleQuality, m_PixelDesc.MultisampleQuality);
    hr = E_INVALIDARG;
  }
  return hr;
}

HRESULT IGPUSurface::AttachFramebuffer(int32_t index, IGPUSurface* surface) {
  if (m_apFramebufferAttachment == nullptr || index < 0 || index >= GPUFRAMEBUFFER_ATTACHMENT_COUNT) {
    return E_INVALIDARG;
  }
  // A refused attachment must leave the current one in place, so the match is tested before the
  // index is emptied.
  if (surface == nullptr) return DetachFramebuffer(index);
  if (FAILED(surface->CheckFramebufferMatch(this))) return E_INVALIDARG;
  // Held across the detach: the index may hold the only other reference to the same surface.
  surface->AddRef();
  DetachFramebuffer(index);
  const HRESULT hr = surface->AttachToOtherSurfaceFramebuffer(this, index);
  surface->Release();
  return hr;
}

// Works through the attached surface, because that one owns the record. Without a framebuffer the
// call succeeds before the index is even checked.
HRESULT IGPUSurface::DetachFramebuffer(int32_t index) {
  if (m_apFramebufferAttachment == nullptr) return S_OK;
  if (index < 0 || index >= GPUFRAMEBUFFER_ATTACHMENT_COUNT) return E_INVALIDARG;
  IGPUSurface* attached = m_apFramebufferAttachment[index];
  if (attached == nullptr) return S_OK;
  const HRESULT hr = attached->DetachFromOtherSurfaceFramebuffer(this, index);
  // The call above may have destroyed the attached surface, so it must not be used from here on.
  m_apFramebufferAttachment[index] = nullptr;
  return FAILED(hr) ? hr : S_OK;
}

HRESULT IGPUSurface::ReleaseFramebuffer() {
  if (m_apFramebufferAttachment == nullptr) return S_OK;
  HRESULT result = S_OK;
  // Carries on past a failure so that no entry keeps its reference, and returns the last error.
  // The array may be freed only afterwards, since detaching looks the surfaces up in it.
  for (int32_t index = 0; index < GPUFRAMEBUFFER_ATTACHMENT_COUNT; ++index) {
    const HRESULT hr = DetachFramebuffer(index);
    if (FAILED(hr)) result = hr;
  }
  FreeKitArray(m_apFramebufferAttachment);
  return result;
}

// The highest filled slot plus one, not the number of views: with slots 0 and 2 filled the count
// is 3, and slot 1 is bound as null.
void IGPUSurface::UpdateFramebufferColorViewCount() {
  m_uiFramebufferColorViewCount = 0;
  for (uint32_t i = 0; i < GPUFRAMEBUFFER_COLOR_COUNT; ++i) {
    if (m_apD3DFramebufferColorViews[i] != nullptr) m_uiFramebufferColorViewCount = i + 1;
  }
}

// The caller must hold a reference on this surface, since emptying the index may release the one
// held by the framebuffer.
HRESULT IGPUSurface::AttachToOtherSurfaceFramebuffer(IGPUSurface* framebuffer, int32_t index) {
  if (framebuffer == nullptr || framebuffer->m_apFramebufferAttachment == nullptr || index < 0 ||
      index >= GPUFRAMEBUFFER_ATTACHMENT_COUNT) {
    return E_INVALIDARG;
  }
  // Tested here as well because this method can be called without going through AttachFramebuffer.
  if (FAILED(CheckFramebufferMatch(framebuffer))) return E_INVALIDARG;
  // An occupied index is emptied first; overwriting it would strand the occupant's reference.
  if (framebuffer->m_apFramebufferAttachment[index] != nullptr) framebuffer->DetachFramebuffer(index);

  // Allocated before the views change, so running out of memory leaves the index empty and not
  // half filled.
  Attachment* record = static_cast<Attachment*>(
      s_pMemoryAllocator->Allocate(sizeof(Attachment), PPFX_SOURCE_FILE, __LINE__, "IGPUSurface::Attachment"));
  if (record == nullptr) return E_OUTOFMEMORY;

  HRESULT hr = S_OK;
  // Index 3 sets colour slot 3 and index 8 the depth view. Index 9 matches neither branch, so the
  // surface is only recorded and kept alive.
  if (index < GPUFRAMEBUFFER_COLOR_COUNT) {
    if (m_pD3DRenderTargetView == nullptr) hr = E_INVALIDARG;
    ReplaceRef(framebuffer->m_apD3DFramebufferColorViews[index], m_pD3DRenderTargetView);
  } else if (index == GPUFRAMEBUFFER_DEPTH) {
    if (m_pD3DDepthStencilView == nullptr) hr = E_INVALIDARG;
    ReplaceRef(framebuffer->m_pD3DFramebufferDepthView, m_pD3DDepthStencilView);
  }
  framebuffer->UpdateFramebufferColorViewCount();

  *record = Attachment{index, framebuffer, nullptr};
  Attachment** tail = &m_pAttachmentList;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = record;
  framebuffer->m_apFramebufferAttachment[index] = this;
  // A reference on itself would keep the count from ever reaching zero, so the own attachment is
  // remembered by index instead.
  if (framebuffer == this) {
    m_iOwnAttachmentIndex = index;
  } else {
    AddRef();
  }
  return hr;
}

// Handles every matching record in one pass. For a surface at index 1 of framebuffer A and index 0
// of framebuffer B, a call with A and -1 removes the first record and gives up one reference.
HRESULT IGPUSurface::DetachFromOtherSurfaceFramebuffer(IGPUSurface* framebuffer, int32_t index) {
  int32_t heldReferences = 0;
  // Points at the link and not at the record, so the first record is unlinked in the same way as a
  // later one.
  Attachment** link = &m_pAttachmentList;
  while (*link != nullptr) {
    Attachment* record = *link;
    const bool match =
        (framebuffer == nullptr || record->framebuffer == framebuffer) && (index == -1 || record->index == index);
    if (!match) {
      link = &record->next;
      continue;
    }
    // Still alive here: a framebuffer detaches its entries before it is destroyed, which removes
    // the records naming it.
    IGPUSurface* fb = record->framebuffer;
    if (record->index < GPUFRAMEBUFFER_COLOR_COUNT) {
      ReleaseRef(fb->m_apD3DFramebufferColorViews[record->index]);
    } else if (record->index == GPUFRAMEBUFFER_DEPTH) {
      // Index 9 holds a surface without a view: the depth view belongs to index 8 alone.
      ReleaseRef(fb->m_pD3DFramebufferDepthView);
    }
    fb->UpdateFramebufferColorViewCount();
    // Cleared only if the entry still names this surface, so another occupant is not wiped out.
    if (fb->m_apFramebufferAttachment != nullptr && fb->m_apFramebufferAttachment[record->index] == this) {
      fb->m_apFramebufferAttachment[record->index] = nullptr;
    }
    // Mirrors the attach: the own attachment took no reference, so none is given back.
    if (fb == this) {
      m_iOwnAttachmentIndex = -1;
    } else {
      ++heldReferences;
    }
    *link = record->next;
    // The link already points to the next record, so the loop goes on from there without touching
    // the freed one.
    s_pMemoryAllocator->Free(record);
  }
  // The framebuffers' references go last: the final one may destroy this surface.
  for (int32_t i = 0; i < heldReferences; ++i) Release();
  return S_OK;
}

}  // namespace PPFX
